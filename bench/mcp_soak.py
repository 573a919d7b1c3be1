#!/usr/bin/env python3
"""A long MCP session against the real peers: does the server stay flat?

One `tavro-rag --mcp` session answers 10 000 mixed calls in turn: searches
of both peers, fetches of a stored document, ingests of files that are
already stored (unchanged), calls with bad arguments, and searches of a
backend that is down. Every answer is checked. Resident memory is read after
the first 500 calls and after the last, and the server's descriptors and
threads are counted before the first call and after the last. A benchmark,
not a test: nothing here fails the test suite.

    python3 bench/mcp_soak.py [--calls 10000]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run import TOOL, Peers, base_env  # noqa: E402


def status_kib(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def counts(pid):
    return len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=10_000)
    args = parser.parse_args()
    peers = Peers()
    work = Path(tempfile.mkdtemp(prefix="tavro-soak-"))
    try:
        notes = work / "notes"
        notes.mkdir()
        files = []
        for i in range(5):
            f = notes / f"soak{i}.md"
            f.write_text(f"Soak note {i}: quarterly budget and sprint plans, number {i}.\n")
            files.append(str(f))
        env = base_env(SURREAL_URL=peers.surreal, SURREAL_NS="soak", SURREAL_DB="soak", JOPLIN_URL=peers.joplin,
                       JOPLIN_TOKEN=peers.token, TAVRO_RAG_INGEST_ROOTS=str(notes))
        first = json.loads(subprocess.run([TOOL, "ingest", *files, "--json"], env=env, capture_output=True,
                                          check=True).stdout)
        doc_id = first["documents"][0]["doc_id"]

        proc = subprocess.Popen([TOOL, "--mcp"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        next_id = [0]

        def call(method, params):
            next_id[0] += 1
            proc.stdin.write((json.dumps({"jsonrpc": "2.0", "id": next_id[0], "method": method, "params": params})
                              + "\n").encode())
            proc.stdin.flush()
            answer = json.loads(proc.stdout.readline())
            assert answer.get("id") == next_id[0], answer
            return answer

        call("initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                            "clientInfo": {"name": "soak", "version": "1"}})
        fds0, tasks0 = counts(proc.pid)

        def tool(name, arguments):
            return call("tools/call", {"name": name, "arguments": arguments})["result"]

        mix = [
            lambda: tool("search", {"query": "budget", "limit": 3}),
            lambda: tool("fetch", {"backend": "surreal", "id": doc_id, "max_chars": 40}),
            lambda: tool("ingest", {"paths": files[:2], "backends": ["surreal"]}),
            lambda: tool("search", {"query": "budget", "limit": 0}),
            # A backend that fails: Vertex, not configured here (nothing is sent).
            lambda: tool("search", {"query": "budget", "backends": ["vertex"]}),
        ]

        def check(kind, result):
            if kind == 0:
                assert not result["isError"] and result["structuredContent"]["results"], result
            elif kind == 1:
                assert result["structuredContent"]["body"].startswith("Soak note 0"), result
            elif kind == 2:
                outcomes = [o["outcome"] for d in result["structuredContent"]["documents"] for o in d["outcomes"]]
                assert outcomes == ["unchanged", "unchanged"], result
            elif kind == 3:
                assert result["isError"] and "limit must be" in result["content"][0]["text"], result
            elif kind == 4:
                assert result["structuredContent"]["warnings"], result

        rss_500 = None
        start = time.perf_counter()
        for i in range(args.calls):
            kind = i % len(mix)
            check(kind, mix[kind]())
            if i + 1 == 500:
                rss_500 = status_kib(proc.pid, "VmRSS")
        took = time.perf_counter() - start
        rss_end = status_kib(proc.pid, "VmRSS")
        fds1, tasks1 = counts(proc.pid)
        hwm = status_kib(proc.pid, "VmHWM")
        proc.stdin.close()
        code = proc.wait(timeout=5)
        err = proc.stderr.read()
        print(f"| calls | {args.calls} (search, fetch, ingest unchanged, bad arguments, a backend down) |")
        print("|---|---|")
        print(f"| calls per second | {args.calls / took:.0f} |")
        print(f"| resident memory after 500 calls / after the last | {rss_500} KiB / {rss_end} KiB "
              f"({(rss_end - rss_500) / 1024:+.2f} MiB); peak {hwm} KiB |")
        print(f"| descriptors before / after | {fds0} / {fds1} |")
        print(f"| threads before / after | {tasks0} / {tasks1} |")
        print(f"| exit code, standard error | {code}, {len(err)} bytes |")
    finally:
        peers.stop()
        subprocess.run(["rm", "-rf", str(work)])


if __name__ == "__main__":
    main()
