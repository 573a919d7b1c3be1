#!/usr/bin/env python3
"""What one tavro-rag process costs against one curl process doing the same
request, in interleaved pairs (see pairs.py).

  python3 bench/startup.py [--pairs N] [--before OLD_BINARY] [--peers DIR]

Cases:
  - one backend against a loopback stand-in that answers at once with a
    fixed SurrealDB answer of 8 hits, against curl sending the very request
    the tool sent (method, path, headers, body, captured by the stand-in);
  - the same against the real SurrealDB peer (with --peers, the state folder
    of `tests/peers/peers.sh start`), 200 records;
  - both backends against two stand-ins, against the slower one alone;
  - --describe against /bin/true and `curl --version`;
  - with --before, every case above plus --help, --version and a rejected
    command line, old binary against new;
  - breakdown: where a one-backend search's time goes, from steps measured
    in pairs: an empty process, the same process loading libcurl, and
    initialising it (a probe compiled here), the tool's --version, the
    search, and curl's request.

Figures: medians of each side and the median of the per-pair ratios, for
wall time, CPU time (user + system) and minor page faults. Benchmarks, not
tests: nothing here fails on a figure.
"""

import argparse
import http.client
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import pairs  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
TOOL = str(ROOT / "build" / "release" / "tavro-rag")

HITS = 8
SURREAL_ANSWER = json.dumps([{"status": "OK", "time": "1ms", "result": [
    {"id": f"r{i}", "title": f"Meeting {i}", "body": "Weekly meeting notes and budget review. " * 6}
    for i in range(HITS)]}]).encode()
JOPLIN_ANSWER = json.dumps({"items": [
    {"id": f"{i:032x}", "title": f"Meeting {i}", "body": "Weekly meeting notes and budget review. " * 6}
    for i in range(HITS)], "has_more": False}).encode()


class StandIn(http.server.BaseHTTPRequestHandler):
    """Answers every request at once with a fixed answer of its backend and
    keeps the last request it saw."""

    protocol_version = "HTTP/1.1"
    last = None

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        type(self).last = (self.command, self.path, dict(self.headers), body)
        answer = JOPLIN_ANSWER if self.path.startswith("/search") else SURREAL_ANSWER
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    do_GET = do_POST = _answer

    def log_message(self, *args):
        pass


def serve():
    handler = type("Handler", (StandIn,), {})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, handler, f"http://127.0.0.1:{server.server_port}"


def base_env(**extra):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tempfile.gettempdir()}
    env.update(extra)
    return env


def curl_like(request, url, work):
    """A curl command line sending `request` (as the stand-in saw it) to `url`."""
    method, path, headers, body = request
    argv = ["curl", "-s", "-o", "/dev/null", "-X", method]
    for name, value in headers.items():
        if name.lower() in ("host", "content-length", "user-agent"):
            continue
        argv += ["-H", f"{name}: {value}"]
    if body:
        f = work / f"body{len(list(work.iterdir()))}"
        f.write_bytes(body)
        argv += ["--data-binary", f"@{f}"]
    return argv + [url + path]


ROWS = []

PROBE = r"""
#include <dlfcn.h>
#include <stdlib.h>
/* probe [LEVEL [skip]]: LEVEL 1 loads libcurl, 2 also initialises it; with
   "skip", GnuTLS does not initialise itself as it is loaded (as in the tool). */
int main(int argc, char** argv) {
  if (argc < 2) return 0;
  if (argc > 2) setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 1);
  void* lib = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return 1;
  if (atoi(argv[1]) >= 2) {
    int (*init)(long) = (int (*)(long))dlsym(lib, "curl_global_init");
    if (!init || init(3) != 0) return 1;
  }
  return 0;
}
"""


def breakdown(tool, search, curl, env, n):
    """Where a one-backend search and curl's request spend their time: each
    step the median of per-pair differences of two processes."""
    work = Path(tempfile.mkdtemp(prefix="tavro-probe-"))
    (work / "probe.c").write_text(PROBE)
    probe = str(work / "probe")
    subprocess.run(["cc", "-O2", "-o", probe, str(work / "probe.c")], check=True)

    def diff(a, b):
        ra, rb = pairs.interleaved(a, b, env, n)
        return [statistics.median(x - y for x, y in zip(getattr(ra, m), getattr(rb, m))) for m in ("cpu", "wall", "faults")]

    alone = pairs.Runs()
    for _ in range(n):
        alone.add(*pairs.run_once(["/bin/true"], env)[:3])
    empty = [statistics.median(getattr(alone, m)) for m in ("cpu", "wall", "faults")]
    own = diff([tool, "--version"], ["/bin/true"])
    load = diff([probe, "1"], [probe])
    gnutls = diff([probe, "1"], [probe, "1", "skip"])
    init = diff([probe, "2", "skip"], [probe, "1", "skip"])
    search_rest = [x - y for x, y in zip(diff(search, [probe, "2", "skip"]), own)]
    curl_rest = diff(curl, [probe, "2"])
    shutil.rmtree(work, ignore_errors=True)

    def cell(v):
        return f"{v[0] * 1000:.2f} ms CPU, {v[1] * 1000:.2f} ms wall, {v[2]:.0f} faults"

    none = [0.0, 0.0, 0.0]
    rows = (
        ("a process that starts and ends (/bin/true)", empty, empty),
        ("the program's own start and end", own, none),
        ("loading libcurl and its libraries", [x - y for x, y in zip(load, gnutls)], load),
        ("  of which GnuTLS initialising itself", none, gnutls),
        ("curl_global_init", init, init),
        ("the rest: arguments, request, answer, output, exit", search_rest, curl_rest),
    )
    print("| step | tavro-rag | curl |")
    print("|---|---|---|")
    for name, ours, theirs in rows:
        print(f"| {name} | {cell(ours)} | {cell(theirs)} |")
    total_ours = [sum(r[1][i] for r in rows if not r[0].startswith("  ")) for i in range(3)]
    total_curl = [sum(r[2][i] for r in rows if not r[0].startswith("  ")) for i in range(3)]
    print(f"| sum of the steps | {cell(total_ours)} | {cell(total_curl)} |")
    print()


def report(name, a_label, b_label, ra, rb):
    d = pairs.describe(ra, rb)
    for measure in ("cpu", "wall", "faults"):
        a, b, ratio = d[measure]
        ROWS.append((name, measure, f"{a_label} {a}", f"{b_label} {b}", f"{ratio:.2f}x"))
    print(f"bench: {name}: CPU {d['cpu'][2]:.2f}x, wall {d['wall'][2]:.2f}x", file=sys.stderr, flush=True)


def peers_at_once(tool, env, n):
    """What the two peers alone cost the pair: the tool's two requests sent
    from kept-alive connections of this process, both at once against each
    alone, so that no process start is in the figure."""
    requests = {}
    for name, setting in (("joplin", "JOPLIN_URL"), ("surreal", "SURREAL_URL")):
        server, handler, url = serve()
        pairs.run_once([tool, "meeting", f"--{name}"], dict(env, **{setting: url}))
        server.shutdown()
        requests[name] = (env[setting].split("//", 1)[1],) + handler.last

    def ask(name):
        host, method, path, headers, body = requests[name]
        c = http.client.HTTPConnection(host)
        c.request(method, path, body=body or None,
                  headers={k: v for k, v in headers.items() if k.lower() not in ("host", "content-length")})
        c.getresponse().read()
        c.close()

    def timed(names):
        t = time.perf_counter()
        threads = [threading.Thread(target=ask, args=(name,)) for name in names]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        return time.perf_counter() - t

    ratios = []
    for _ in range(n):
        j, s, both = timed(["joplin"]), timed(["surreal"]), timed(["joplin", "surreal"])
        ratios.append(both / max(j, s))
    ROWS.append(("the real peers answering both at once vs the slower alone (no tool)", "wall", "", "",
                 f"{statistics.median(ratios):.2f}x"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=40)
    ap.add_argument("--before", help="an older tavro-rag binary to set beside this one")
    ap.add_argument("--peers", help="state folder of tests/peers/peers.sh start")
    ap.add_argument("--tool", default=TOOL)
    ap.add_argument("--cases", default="one,pair,peer,describe,before",
                    help="which cases, of one, pair, peer, describe and before")
    args = ap.parse_args()
    cases = set(args.cases.split(","))
    n = args.pairs
    tool = args.tool
    work = Path(tempfile.mkdtemp(prefix="tavro-startup-"))

    sj, sj_handler, sj_url = serve()
    ss, ss_handler, ss_url = serve()
    one = base_env(SURREAL_URL=ss_url, SURREAL_NS="b", SURREAL_DB="b")
    two = base_env(SURREAL_URL=ss_url, SURREAL_NS="b", SURREAL_DB="b", JOPLIN_URL=sj_url, JOPLIN_TOKEN="t")
    search = [tool, "meeting", "--surreal", "--json"]
    pairs.run_once(search, one)
    curl = curl_like(ss_handler.last, ss_url, work)
    if "one" in cases:
        report("one backend (stand-in) vs curl", "tavro-rag", "curl", *pairs.interleaved(search, curl, one, n))
    if "breakdown" in cases:
        breakdown(tool, search, curl, one, n)

    alone_j = [tool, "meeting", "--joplin"]
    alone_s = [tool, "meeting", "--surreal"]
    both = [tool, "meeting"]
    if "pair" in cases:
        # Which one alone is slower is judged on the same interleaved runs.
        rj, rs = pairs.interleaved(alone_j, alone_s, two, n)
        slower = alone_j if sorted(rj.wall)[n // 2] >= sorted(rs.wall)[n // 2] else alone_s
        report(f"both backends (stand-ins) vs the slower alone ({slower[-1]})", "both", "alone",
               *pairs.interleaved(both, slower, two, n))

    if args.peers and "peer" in cases:
        state = Path(args.peers)
        surreal = (state / "surreal.url").read_text().strip()
        env = base_env(SURREAL_URL=surreal, SURREAL_NS="startup", SURREAL_DB="startup")
        docs = work / "docs"
        docs.mkdir()
        files = []
        for i in range(200):
            p = docs / f"note{i:03d}.md"
            p.write_text(("Weekly meeting notes and budget review. " if i % 25 == 0 else "Plain text. ") * 6)
            files.append(str(p))
        pairs.run_once([tool, "ingest", "--surreal", *files], env)
        sp, sp_handler, sp_url = serve()
        pairs.run_once(search, dict(env, SURREAL_URL=sp_url))
        curl_peer = curl_like(sp_handler.last, surreal, work)
        sp.shutdown()
        report("one backend (SurrealDB peer) vs curl", "tavro-rag", "curl", *pairs.interleaved(search, curl_peer, env, n))

        # Both real peers: the same notes in Joplin too, once its search
        # index has them.
        both_env = dict(env, JOPLIN_URL=(state / "joplin.url").read_text().strip(),
                        JOPLIN_TOKEN=(state / "joplin.token").read_text().strip())
        pairs.run_once([tool, "ingest", "--joplin", *files], both_env)
        deadline = time.time() + 60
        while time.time() < deadline:
            found = subprocess.run([tool, "meeting", "--joplin"], env=both_env, capture_output=True, text=True).stdout
            if found.count("\n") >= 8:
                break
            time.sleep(0.5)
        rj, rs = pairs.interleaved(alone_j, alone_s, both_env, n)
        slower = alone_j if sorted(rj.wall)[n // 2] >= sorted(rs.wall)[n // 2] else alone_s
        report(f"both backends (real peers) vs the slower alone ({slower[-1]})", "both", "alone",
               *pairs.interleaved(both, slower, both_env, n))
        peers_at_once(tool, both_env, n)

    plain = base_env()
    if "describe" in cases:
        report("--describe vs /bin/true", "tavro-rag", "true",
               *pairs.interleaved([tool, "--describe"], ["/bin/true"], plain, n))
        report("--describe vs curl --version", "tavro-rag", "curl",
               *pairs.interleaved([tool, "--describe"], ["curl", "--version"], plain, n))

    if args.before and "before" in cases:
        old = args.before
        for label, argv, env, check in (
                ("--describe", ["--describe"], plain, True),
                ("--help", ["--help"], plain, True),
                ("--version", ["--version"], plain, True),
                ("rejected command line", ["--limit", "0", "x"], plain, False),
                ("search, one backend (stand-in)", ["meeting", "--surreal", "--json"], one, True),
                ("search, both backends (stand-ins)", ["meeting"], two, True)):
            report(f"new vs old: {label}", "new", "old",
                   *pairs.interleaved([tool, *argv], [old, *argv], env, n, check=check))

    for s in (sj, ss):
        s.shutdown()
    for f in work.rglob("*"):
        if f.is_file():
            f.unlink()

    print("| case | measure | A | B | A/B (median of pairs) |")
    print("|---|---|---|---|---|")
    for row in ROWS:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
