#!/usr/bin/env python3
"""One MCP session against the real SurrealDB peer, beside the command line
and curl.

1000 searches three ways, interleaved in ten rounds of 100 (A B C A B C ...)
because the machine is shared and noisy: calls of `search` in one
`tavro-rag --mcp` session (each sent after the last answer came), 1000
`tavro-rag QUERY --surreal --json` processes, and 1000 requests of the same
SQL made by one curl process over one kept-alive connection. Prints the time
per search of each and the ratios, round by round and as medians. A
benchmark, not a test: nothing here fails.

    python3 bench/mcp_bench.py [--rounds 10] [--per-round 100]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run import TOOL, Peers, base_env, json_str, surreal_insert  # noqa: E402

QUERY = "meeting"


class Session:
    """A running `tavro-rag --mcp`, spoken to line by line."""

    def __init__(self, env):
        self.proc = subprocess.Popen([TOOL, "--mcp"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.call("initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                                 "clientInfo": {"name": "bench", "version": "1"}})
        self.proc.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
        self.proc.stdin.flush()

    def call(self, method, params):
        self.next_id += 1
        line = json.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        assert answer.get("id") == self.next_id, answer
        return answer["result"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--per-round", type=int, default=100)
    args = parser.parse_args()
    n = args.per_round

    peers = Peers()
    work = Path(tempfile.mkdtemp(prefix="tavro-mcp-bench-"))
    try:
        ns = "mcpbench"
        rows = [json.dumps({"title": f"Record {i}", "body": (
            "Weekly meeting notes and budget review " if i % 50 == 0 else "Plain text about other things ") * 3})
            for i in range(1000)]
        surreal_insert(peers.surreal, ns, rows)
        env = base_env(SURREAL_URL=peers.surreal, SURREAL_NS=ns, SURREAL_DB=ns)
        cli = [TOOL, QUERY, "--surreal", "--json"]
        expected = json.loads(subprocess.run(cli, env=env, capture_output=True, check=True).stdout)

        sql = (f"LET $q = {json_str(QUERY)}; SELECT meta::id(id) AS id, title, body FROM type::table(\"doc_node\") "
               f"WHERE string::lowercase(title ?? '') CONTAINS $q OR string::lowercase(body ?? '') CONTAINS $q "
               f"LIMIT 8;")
        (work / "q.sql").write_text(sql)
        block = (f'url = "{peers.surreal}/sql"\nrequest = "POST"\nheader = "Accept: application/json"\n'
                 f'header = "Surreal-NS: {ns}"\nheader = "Surreal-DB: {ns}"\n'
                 f'data-binary = "@{work / "q.sql"}"\noutput = "/dev/null"\n')
        (work / "curl.cfg").write_text("next\n".join([block] * n))

        session = Session(env)
        got = session.call("tools/call", {"name": "search", "arguments": {"query": QUERY, "backends": ["surreal"]}})
        assert got["structuredContent"] == expected, "the session's answer differs from the command line's"

        per = {"mcp": [], "cli": [], "curl": []}
        for r in range(args.rounds):
            t = time.perf_counter()
            for _ in range(n):
                session.call("tools/call", {"name": "search", "arguments": {"query": QUERY, "backends": ["surreal"]}})
            per["mcp"].append((time.perf_counter() - t) / n)
            t = time.perf_counter()
            for _ in range(n):
                subprocess.run(cli, env=env, stdout=subprocess.DEVNULL, check=True)
            per["cli"].append((time.perf_counter() - t) / n)
            t = time.perf_counter()
            subprocess.run(["curl", "-s", "--config", str(work / "curl.cfg")], env=env, check=True)
            per["curl"].append((time.perf_counter() - t) / n)
            print(f"round {r + 1}: mcp {per['mcp'][-1] * 1000:.2f} ms, cli {per['cli'][-1] * 1000:.2f} ms, "
                  f"curl keep-alive {per['curl'][-1] * 1000:.2f} ms per search", file=sys.stderr, flush=True)
        session.close()

        def med(key):
            return statistics.median(per[key]) * 1000

        mcp_vs_curl = statistics.median(a / b for a, b in zip(per["mcp"], per["curl"]))
        cli_vs_curl = statistics.median(a / b for a, b in zip(per["cli"], per["curl"]))
        mcp_vs_cli = statistics.median(a / b for a, b in zip(per["mcp"], per["cli"]))
        total = args.rounds * n
        print(f"| way ({total} searches, {args.rounds} interleaved rounds) | per search (median of rounds) | "
              f"ratio to curl keep-alive |")
        print("|---|---|---|")
        print(f"| one MCP session, search tool | {med('mcp'):.2f} ms | {mcp_vs_curl:.2f}x |")
        print(f"| command-line processes | {med('cli'):.2f} ms | {cli_vs_curl:.2f}x |")
        print(f"| one curl process, kept-alive connection | {med('curl'):.2f} ms | 1.00x |")
        print(f"\nMCP session vs command-line processes: {mcp_vs_cli:.2f}x")
    finally:
        peers.stop()
        subprocess.run(["rm", "-rf", str(work)])


if __name__ == "__main__":
    main()
