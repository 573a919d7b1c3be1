#!/usr/bin/env python3
"""What a words search costs beyond the store's own work: the built
tavro-rag against curl sending the very same requests, in interleaved pairs.

  words_vs_curl.py --corpus DIR --state PEERDIR --bin build/release/tavro-rag
                   [--major 3|2] [--backend surreal|joplin] [--queries 20]
                   [--pairs 5]

For each query the tool runs once through a recording proxy on loopback in
front of the peer (not timed): every request it sends (method, path,
headers, body) is kept. Then, in pairs whose order flips each time, the tool
runs against the peer itself (A) and one curl process sends the recorded
requests, one after another on one connection, to the same peer (B). So B
is the store's own time for the tool's requests plus one process start; A/B
is what the tool adds. For --backend joplin a third command (C) sends
Joplin's own "any:1" search of the same words (fields id, title, body, ten
notes, as a user would ask for them), and A/C is reported too.

The peers and the stored corpus are words_run.py's (namespace
"wrun<docs>", database "w"). Only peers on 127.0.0.1 are contacted. Prints
one Markdown table: medians of A, B (and C) and the median of the per-pair
ratios.
"""

import argparse
import http.client
import http.server
import json
import os
import statistics
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pairs  # noqa: E402
import words_forms as wf  # noqa: E402
import words_run as wr  # noqa: E402

KEPT_HEADERS = ("accept", "surreal-ns", "surreal-db", "ns", "db", "content-type", "authorization")


class Recorder(http.server.ThreadingHTTPServer):
    """A proxy that forwards every request to `upstream` and keeps it."""

    daemon_threads = True

    def __init__(self, upstream):
        self.upstream = urllib.parse.urlsplit(upstream)
        self.seen = []
        super().__init__(("127.0.0.1", 0), Forward)


class Forward(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def relay(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length else b""
        kept = [(k, v) for k, v in self.headers.items() if k.lower() in KEPT_HEADERS]
        self.server.seen.append((self.command, self.path, kept, body))
        up = self.server.upstream
        c = http.client.HTTPConnection(up.hostname, up.port, timeout=600)
        c.request(self.command, self.path, body=body or None, headers=dict(kept))
        r = c.getresponse()
        data = r.read()
        self.send_response(r.status)
        for k, v in r.getheaders():
            if k.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(k, v)
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = relay


def curl_argv(base, requests, folder):
    """One curl process sending `requests` in order to `base`."""
    argv = ["curl"]
    for i, (method, path, headers, body) in enumerate(requests):
        if i:
            argv.append("--next")
        argv += ["-s", "-o", "/dev/null", "-X", method]
        for k, v in headers:
            argv += ["-H", "%s: %s" % (k, v)]
        if body:
            name = os.path.join(folder, "body%d" % i)
            with open(name, "wb") as f:
                f.write(body)
            argv += ["--data-binary", "@" + name]
        argv.append(base + path)
    return argv


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--state", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--major", default="3", choices=["2", "3"])
    ap.add_argument("--backend", default="surreal", choices=["surreal", "joplin"])
    ap.add_argument("--queries", type=int, default=20)
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--docs", type=int, default=0, help="the corpus size stored (default: its own)")
    args = ap.parse_args()

    docs, queries = wf.load_corpus(args.corpus, args.queries)
    ndocs = args.docs or len(docs)
    env = wr.environment(argparse.Namespace(state=args.state, major=int(args.major), home="/nonexistent"), ndocs)
    key = "SURREAL_URL" if args.backend == "surreal" else "JOPLIN_URL"
    base = wr.loopback(env[key])
    queries = queries[: args.queries]
    flags = ["--" + args.backend, "--words", "-n", "10"]
    a_s, b_s, c_s, ab, ac = [], [], [], [], []
    with tempfile.TemporaryDirectory() as tmp:
        for n, q in enumerate(queries):
            proxy = Recorder(base)
            threading.Thread(target=proxy.serve_forever, daemon=True).start()
            recorded = dict(env, **{key: "http://127.0.0.1:%d" % proxy.server_address[1]})
            code = pairs.run_once([args.bin, q["query"]] + flags, recorded)[3]
            proxy.shutdown()
            if code != 0 or not proxy.seen:
                sys.exit("words_vs_curl: the tool failed on %r" % q["query"])
            folder = os.path.join(tmp, str(n))
            os.makedirs(folder)
            tool = [args.bin, q["query"]] + flags
            curl = curl_argv(base, proxy.seen, folder)
            own = None
            if args.backend == "joplin":
                words = wf.drop_stop(wf.words_of(q["query"]))
                own = ["curl", "-s", "-o", "/dev/null", base + "/search?query=%s&fields=id,title,body&limit=10&token=%s"
                       % (urllib.parse.quote("any:1 " + " ".join(words)), urllib.parse.quote(env["JOPLIN_TOKEN"]))]
            for i in range(args.pairs + 1):
                order = [tool, curl] + ([own] if own else [])
                if i % 2:
                    order.reverse()
                got = {}
                for argv in order:
                    wall, _, _, code = pairs.run_once(argv, env)
                    if code != 0:
                        sys.exit("words_vs_curl: %s exited %d" % (argv[0], code))
                    got[id(argv)] = wall
                if i == 0:
                    continue  # warm-up
                a, b = got[id(tool)], got[id(curl)]
                a_s.append(a)
                b_s.append(b)
                ab.append(a / b)
                if own:
                    c = got[id(own)]
                    c_s.append(c)
                    ac.append(a / c)
            print("words_vs_curl: %d/%d %s: %d requests" % (n + 1, len(queries), q["query"][:40], len(proxy.seen)),
                  file=sys.stderr, flush=True)

    med = lambda xs: "%.1f ms" % (statistics.median(xs) * 1000)  # noqa: E731
    print("| store | queries x pairs | tool (A) | curl, same requests (B) | A/B |%s" %
          (" Joplin's own any:1 (C) | A/C |" if c_s else ""))
    print("|---|---|---|---|---|%s" % ("---|---|" if c_s else ""))
    store = "SurrealDB %s.x" % args.major if args.backend == "surreal" else "Joplin"
    row = "| %s | %d x %d | %s | %s | %.3f |" % (store, len(queries), args.pairs, med(a_s), med(b_s),
                                               statistics.median(ab))
    if c_s:
        row += " %s | %.3f |" % (med(c_s), statistics.median(ac))
    print(row)


if __name__ == "__main__":
    main()
