"""Side-by-side timing of two commands in interleaved pairs.

Every start-up figure of the benchmarks comes from here: each round runs A
and B one right after the other, the order flipping every round, so that a
noisy stretch of the shared machine falls on both sides of the same ratio.
(Running all of A and then all of B once hid a 1.35x behind a 0.94x.)

For each run the kernel's own accounting is read with wait4: user + system
CPU time and minor page faults of the process and everything it waited for;
wall time is taken around the spawn and the wait.
"""

import os
import statistics
import time


class Runs:
    """The samples of one command: wall and CPU seconds, page faults."""

    def __init__(self):
        self.wall, self.cpu, self.faults = [], [], []

    def add(self, wall, cpu, faults):
        self.wall.append(wall)
        self.cpu.append(cpu)
        self.faults.append(faults)


def run_once(argv, env, stdin_path=None):
    """(wall s, CPU s, minor faults, exit status) of one run, output dropped."""
    devnull = os.open(os.devnull, os.O_RDWR)
    inp = os.open(stdin_path, os.O_RDONLY) if stdin_path else devnull
    try:
        actions = [(os.POSIX_SPAWN_DUP2, inp, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
                   (os.POSIX_SPAWN_DUP2, devnull, 2)]
        t = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, env, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - t
    finally:
        os.close(devnull)
        if stdin_path:
            os.close(inp)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt, os.waitstatus_to_exitcode(status)


def interleaved(a, b, env, pairs=40, warmup=3, check=True):
    """Runs A and B in `pairs` interleaved pairs (after `warmup` unrecorded
    pairs); returns (Runs of A, Runs of B)."""
    ra, rb = Runs(), Runs()
    for i in range(warmup + pairs):
        order = ((a, ra), (b, rb)) if i % 2 == 0 else ((b, rb), (a, ra))
        for argv, runs in order:
            wall, cpu, faults, code = run_once(argv, env)
            if check and code != 0:
                raise RuntimeError(f"{' '.join(argv)} exited with {code}")
            if i >= warmup:
                runs.add(wall, cpu, faults)
    return ra, rb


def pair_ratio(xs, ys):
    """Median of the per-pair ratios x/y (pairs whose y is 0 are skipped)."""
    ratios = [x / y for x, y in zip(xs, ys) if y > 0]
    return statistics.median(ratios) if ratios else float("nan")


def ms(samples):
    return f"{statistics.median(samples) * 1000:.2f} ms"


def describe(a, b):
    """One line per measure: A's median, B's median, the median pair ratio."""
    return {
        "wall": (ms(a.wall), ms(b.wall), pair_ratio(a.wall, b.wall)),
        "cpu": (ms(a.cpu), ms(b.cpu), pair_ratio(a.cpu, b.cpu)),
        "faults": (f"{statistics.median(a.faults):.0f}", f"{statistics.median(b.faults):.0f}",
                   pair_ratio(a.faults, b.faults)),
    }
