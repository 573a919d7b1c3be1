#!/usr/bin/env python3
"""Peak memory and time of one search against hostile answers.

A loopback server answers every request with the same body; the tool
searches it with the default limit. Each answer of many tiny elements (the
kind that once became one hit per element) is set beside an answer of the
same size whose bytes sit in one member nobody reads, measured alternately
(A B A B ...). Figures: peak resident memory (GNU time's %M) and
wall time. A benchmark, not a test: nothing here fails.

    python3 bench/hostile_answers.py [TOOL] [--sizes 16,64,250] [--runs 3]
"""

import argparse
import http.server
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def answer(kind, backend, size):
    """A body of about `size` bytes: tiny elements, or one unread member."""
    if kind == "elements":
        head, tail, element = ((b'[{"status":"OK","result":[', b"]}]", b"{}") if backend == "surreal"
                               else (b'{"items":[', b"]}", b"0"))
        count = (size - len(head) - len(tail)) // (len(element) + 1)
        return head + b",".join([element] * count) + tail
    head, tail = ((b'[{"x":"', b'","status":"OK","result":[]}]') if backend == "surreal"
                  else (b'{"x":"', b'","items":[]}'))
    return head + b"a" * (size - len(head) - len(tail)) + tail


def serve(body):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_any(self):
            length = int(self.headers.get("Content-Length", "0"))
            if length:
                self.rfile.read(length)
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_GET = do_POST = do_any

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def measure(tool, backend, body):
    """Peak RSS (MiB) and wall time (s) of one search against `body`."""
    server = serve(body)
    url = f"http://127.0.0.1:{server.server_address[1]}"
    env = {"PATH": "/usr/bin:/bin", "HOME": tempfile.gettempdir(), "JOPLIN_TOKEN": "t",
           "JOPLIN_URL" if backend == "joplin" else "SURREAL_URL": url}
    start = time.monotonic()
    # GNU time reports the tool's own peak: a child forked from this large
    # interpreter would count the interpreter's pages too.
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", tool, "q", "--" + backend], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    elapsed = time.monotonic() - start
    err_lines = err.decode(errors="replace").strip().splitlines()
    peak = int(err_lines[-1]) / 1024 if err_lines and err_lines[-1].isdigit() else float("nan")
    err = "\n".join(err_lines[:-1]).encode()
    server.shutdown()
    lines = out.count(b"\n")
    return peak, elapsed, proc.returncode, lines, err.decode(errors="replace").strip()[:100]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool", nargs="?", default=str(ROOT / "build" / "release" / "tavro-rag"))
    parser.add_argument("--sizes", default="16,64,250", help="answer sizes in MiB")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--backends", default="surreal,joplin")
    parser.add_argument("--one", nargs=3, metavar=("KIND", "BACKEND", "MIB"), help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.one:
        kind, backend, mib = args.one
        peak, elapsed, code, lines, err = measure(args.tool, backend, answer(kind, backend, int(mib) << 20))
        print(f"{peak:.0f} {elapsed:.3f} {code} {lines} {err}")
        return

    print(f"tool: {args.tool}")
    print("| backend | answer | tiny elements: peak, time | one unread member: peak, time | memory ratio |")
    print("|---|---|---|---|---|")
    for backend in args.backends.split(","):
        for mib in (int(s) for s in args.sizes.split(",")):
            got = {"elements": [], "member": []}
            for _ in range(args.runs):
                for kind in ("elements", "member"):
                    # A fresh interpreter per run, so ru_maxrss is this run's.
                    out = subprocess.run([sys.executable, __file__, args.tool, "--one", kind, backend, str(mib)],
                                         capture_output=True, text=True).stdout.split(maxsplit=4)
                    got[kind].append(out)
            med = {k: (statistics.median(float(r[0]) for r in v), statistics.median(float(r[1]) for r in v),
                       v[-1][2], v[-1][3], v[-1][4] if len(v[-1]) > 4 else "") for k, v in got.items()}
            e, m = med["elements"], med["member"]
            note = "" if e[2] == "0" and e[4] == "" else f" (exit {e[2]}: {e[4]})"
            print(f"| {backend} | {mib} MiB | {e[0]:.0f} MiB, {e[1]:.2f} s{note} | {m[0]:.0f} MiB, {m[1]:.2f} s "
                  f"| {e[0] / m[0]:.2f}x |", flush=True)


if __name__ == "__main__":
    main()
