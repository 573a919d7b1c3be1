#!/usr/bin/env python3
"""Measures the built tavro-rag on a words_corpus.py corpus, as a user runs
it: every document ingested with `tavro-rag ingest`, every query one fresh
process (a cold search), each configuration on the same queries.

  words_run.py --corpus DIR --state PEERDIR --bin build/release/tavro-rag
               [--major 3|2] [--ingest joplin,surreal,local] [--configs ...]
               [--queries N] [--json FILE]
  words_run.py --corpus DIR --state FOLDER --bin build/release/tavro-rag --no-peers

The local index is the file local.sqlite in the state folder
(TAVRO_RAG_INDEX); --ingest local makes it anew from the corpus folder with
one `tavro-rag ingest --local -r`. --no-peers measures the local index
alone: no peer file is read and no peer contacted, the state folder only
holds the index, and the defaults become --ingest local and
--configs local-words,local-phrase.

PEERDIR is a folder of running test peers (tests/peers/peers.sh start DIR):
--major picks the SurrealDB peer (surreal.url for 3, surreal2.url for 2).
Records go to namespace "wrun<docs>" (database "w") and to the Joplin
peer's notebook; --ingest "" skips the ingest when an earlier run stored
the same corpus there.

Configurations (--configs, comma-separated), each a command line:
  surreal-words   --surreal --words       joplin-words   --joplin --words
  pair-words      --words                 pair-phrase    (the default)
  surreal-phrase  --surreal               joplin-phrase  --joplin
  local-words     --local --words         local-phrase   --local
  joplin-any      not the tool: the Joplin API's own "any:1" search of the
                  query's words (common words left out), alone
  pair-words-joplin-any  not the tool: the merge the tool makes (rank by
                  rank, joplin first) of surreal-words' list with the
                  Joplin API's own "any:1" search of the same words, to
                  weigh that choice for the Joplin adapter; its time is the
                  slower of the two.

--vs-state DIR --vs-docs N times the same configurations against a second
store (the peers in DIR, namespace "wrun<N>", filled by an earlier run), in
interleaved pairs (A B, then B A, query by query) with the first corpus's
queries, and prints the medians and their ratio instead of the quality.

For each it prints one Markdown row: MRR@10 of the relevant file (the same
document found by both backends counts once, at its first place), the share
found in the first ten, the share with any result, and the median and 90th
percentile wall time of one search process. Only peers on 127.0.0.1 are
contacted.
"""

import argparse
import http.client
import json
import os
import statistics
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import words_forms as wf  # noqa: E402  (shares the corpus reader and the scorer)

CONFIGS = {
    "surreal-words": ["--surreal", "--words"],
    "joplin-words": ["--joplin", "--words"],
    "pair-words": ["--words"],
    "pair-phrase": [],
    "surreal-phrase": ["--surreal"],
    "joplin-phrase": ["--joplin"],
    "local-words": ["--local", "--words"],
    "local-phrase": ["--local"],
}

LOCAL_INDEX = "local.sqlite"


def log(msg):
    print("words_run: " + msg, file=sys.stderr, flush=True)


def read(state, name):
    with open(os.path.join(state, name)) as f:
        return f.read().strip()


def loopback(url):
    host = urllib.parse.urlsplit(url).hostname
    if host not in ("127.0.0.1", "localhost", "::1"):
        sys.exit("words_run: only peers on loopback are measured, not %s" % url)
    return url


def environment(args, ndocs, state=None):
    state = state or args.state
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TAVRO_RAG_", "SURREAL_", "JOPLIN_", "VERTEX_"))}
    env.update({
        "HOME": args.home,
        "TAVRO_RAG_INDEX": os.path.join(os.path.abspath(state), LOCAL_INDEX),
        "NO_COLOR": "1",
    })
    if args.no_peers:
        return env
    env.update({
        "JOPLIN_URL": loopback(read(state, "joplin.url")),
        "JOPLIN_TOKEN": read(state, "joplin.token"),
        "JOPLIN_NOTEBOOK_ID": read(state, "joplin.notebook"),
        "SURREAL_URL": loopback(read(state, "surreal.url" if args.major == 3 else "surreal2.url")),
        "SURREAL_NS": "wrun%d" % ndocs,
        "SURREAL_DB": "w",
    })
    return env


def engine(args, config):
    return "local index" if config.startswith("local") else "SurrealDB %d.x" % args.major


def ingest_local(args, env, folder):
    """A fresh local index of the whole folder, in one ingest run, as a user
    makes it; returns the seconds it took."""
    index = env["TAVRO_RAG_INDEX"]
    for leftover in (index, index + "-wal", index + "-shm"):
        if os.path.exists(leftover):
            os.remove(leftover)
    t = time.perf_counter()
    out = subprocess.run([args.bin, "ingest", "--json", "--local", "-r", folder], env=env,
                         capture_output=True, text=True)
    took = time.perf_counter() - t
    if out.returncode != 0:
        sys.exit("words_run: local ingest failed (%d): %s" % (out.returncode, out.stderr[:500]))
    report = json.loads(out.stdout)
    for w in report.get("warnings", []):
        sys.exit("words_run: local ingest warning: %s" % w)
    counts = {}
    for d in report.get("documents", []):
        for o in d.get("outcomes", []):
            key = "%s %s" % (o.get("backend"), o.get("outcome"))
            counts[key] = counts.get(key, 0) + 1
    log("local ingest into %s %.1f s: %s, %d skipped" % (index, took, counts, len(report.get("skipped", []))))
    return took


def ingest(args, env, folder, names, backends):
    flags = ["--words"] + ["--" + b for b in backends]
    t = time.perf_counter()
    counts = {}
    for i in range(0, len(names), args.batch):
        paths = [os.path.join(folder, n) for n in names[i: i + args.batch]]
        out = subprocess.run([args.bin, "ingest", "--json"] + flags + paths, env=env, capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit("words_run: ingest failed (%d): %s" % (out.returncode, out.stderr[:500]))
        report = json.loads(out.stdout)
        for w in report.get("warnings", []):
            sys.exit("words_run: ingest warning: %s" % w)
        for d in report.get("documents", []):
            for o in d.get("outcomes", []):
                key = "%s %s" % (o.get("backend"), o.get("outcome"))
                counts[key] = counts.get(key, 0) + 1
        log("  ingested %d of %d (%.0f s)" % (min(i + args.batch, len(names)), len(names), time.perf_counter() - t))
    log("ingest %.1f s: %s" % (time.perf_counter() - t, counts))
    return time.perf_counter() - t


def joplin_call(env, path):
    u = urllib.parse.urlsplit(env["JOPLIN_URL"])
    c = http.client.HTTPConnection(u.hostname, u.port, timeout=600)
    c.request("GET", path + "&token=" + urllib.parse.quote(env["JOPLIN_TOKEN"]))
    r = c.getresponse()
    body = r.read()
    if r.status != 200:
        raise RuntimeError("HTTP %d %s" % (r.status, body[:200]))
    return json.loads(body)


def wait_joplin(env, last):
    """Joplin indexes new notes in the background: waits for the last one."""
    t = time.perf_counter()
    while time.perf_counter() - t < 3600:
        got = joplin_call(env, "/search?query=%s&fields=id,title&limit=10" % urllib.parse.quote('title:"%s"' % last))
        if any(it.get("title") == last for it in got.get("items", [])):
            return time.perf_counter() - t
        time.sleep(1)
    sys.exit("words_run: Joplin never indexed %s" % last)


def search(args, env, query, flags):
    t = time.perf_counter()
    out = subprocess.run([args.bin, query, "--json", "-n", "10"] + flags, env=env, capture_output=True, text=True)
    dt = time.perf_counter() - t
    if out.returncode != 0:
        raise RuntimeError("exit %d: %s" % (out.returncode, out.stderr[:300]))
    report = json.loads(out.stdout)
    if report["warnings"]:
        raise RuntimeError("warning: %s" % report["warnings"][0])
    return report["results"], dt


def merged(joplin, surreal):
    """The tool's merge: rank by rank, joplin before surreal at each rank."""
    out = []
    for r in range(max(len(joplin), len(surreal))):
        out += [h for h in (joplin[r: r + 1] + surreal[r: r + 1])]
    return out


def timing(args, env_a, env_b, queries, ndocs):
    print("| configuration | engine | %d docs: median ms | %d docs: median ms | ratio |" % (ndocs, args.vs_docs))
    print("|---|---|---|---|---|")
    for config in [c for c in args.configs.split(",") if c]:
        a, b = [], []
        for i, q in enumerate(queries):
            order = [(env_a, a), (env_b, b)] if i % 2 == 0 else [(env_b, b), (env_a, a)]
            for env, out in order:
                out.append(search(args, env, q["query"], CONFIGS[config])[1] * 1000)
        ma, mb = statistics.median(a), statistics.median(b)
        print("| %s | %s | %.1f | %.1f | %.2fx |" % (config, engine(args, config), ma, mb, mb / ma), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--state", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--major", type=int, choices=[2, 3], default=3)
    ap.add_argument("--ingest", help="backends to ingest into first: joplin, surreal, local ('' for none; "
                                     "default joplin,surreal, or local with --no-peers)")
    ap.add_argument("--configs", help="default: surreal-words,joplin-words,pair-words,pair-words-joplin-any,"
                                      "pair-phrase,surreal-phrase,joplin-phrase (local-words,local-phrase with "
                                      "--no-peers)")
    ap.add_argument("--no-peers", action="store_true",
                    help="the local index alone: read no peer file, contact no peer")
    ap.add_argument("--queries", type=int, default=0)
    ap.add_argument("--batch", type=int, default=1000)
    ap.add_argument("--json")
    ap.add_argument("--home", default="/nonexistent")
    ap.add_argument("--vs-state", help="time against the store of these peers too, in interleaved pairs")
    ap.add_argument("--vs-docs", type=int, help="the number of documents that store holds")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    if args.ingest is None:
        args.ingest = "local" if args.no_peers else "joplin,surreal"
    if args.configs is None:
        args.configs = ("local-words,local-phrase" if args.no_peers else
                        "surreal-words,joplin-words,pair-words,pair-words-joplin-any,pair-phrase,surreal-phrase,"
                        "joplin-phrase")
    if args.no_peers:
        wanted = [b for b in args.ingest.split(",") if b] + [c for c in args.configs.split(",") if c]
        if any(w not in ("local", "local-words", "local-phrase") for w in wanted):
            sys.exit("words_run: --no-peers measures the local index alone (--ingest local, local-* configs)")

    docs, queries = wf.load_corpus(args.corpus, args.queries)
    names = [n for n, _ in docs]
    env = environment(args, len(docs))
    backends = [b for b in args.ingest.split(",") if b]
    if "local" in backends:
        backends.remove("local")
        ingest_local(args, env, os.path.abspath(os.path.join(args.corpus, "docs")))
    if backends:
        ingest(args, env, os.path.join(args.corpus, "docs"), names, backends)
        if "joplin" in backends:
            log("Joplin searchable %.1f s after the ingest" % wait_joplin(env, names[-1]))

    if args.vs_state:
        timing(args, env, environment(args, args.vs_docs, args.vs_state), queries, len(docs))
        return
    print("| configuration | engine | docs | MRR@10 | top-10 | any result | median ms | p90 ms | errors |")
    print("|---|---|---|---|---|---|---|---|---|")
    lists = {}
    for config in [c for c in args.configs.split(",") if c]:
        sc = wf.Score()
        for i, q in enumerate(queries):
            try:
                if config == "joplin-any":
                    words = wf.drop_stop(wf.words_of(q["query"]))
                    t = time.perf_counter()
                    got = joplin_call(env, "/search?query=%s&fields=id,title&limit=10"
                                      % urllib.parse.quote("any:1 " + " ".join(words)))
                    sc.add(wf.dedupe(it["title"] for it in got.get("items", [])), q["relevant"],
                           time.perf_counter() - t)
                    continue
                if config == "pair-words-joplin-any":
                    words = wf.drop_stop(wf.words_of(q["query"]))
                    t = time.perf_counter()
                    got = joplin_call(env, "/search?query=%s&fields=id,title&limit=10"
                                      % urllib.parse.quote("any:1 " + " ".join(words)))
                    jt = time.perf_counter() - t
                    st = lists["surreal-words"][i]
                    titles = merged([it["title"] for it in got.get("items", [])], st[0])
                    sc.add(wf.dedupe(titles), q["relevant"], max(jt, st[1]))
                    continue
                hits, dt = search(args, env, q["query"], CONFIGS[config])
            except (RuntimeError, OSError, KeyError) as e:
                sc.fail(q["relevant"], 0, str(e)[:300])
                lists.setdefault(config, []).append(([], 0))
                continue
            titles = [h["title"] for h in hits]
            lists.setdefault(config, []).append(([h["title"] for h in hits if h["backend"] == "surreal"], dt))
            sc.add(wf.dedupe(titles), q["relevant"], dt)
        row = sc.row(config, config, engine(args, config), None, len(docs))
        print("| %s | %s | %d | %.3f | %.3f | %.3f | %.1f | %.1f | %d%s |" % (
            config, engine(args, config), len(docs), row["mrr10"], row["top10"], row["any"], row["median_ms"],
            row["p90_ms"], row["errors"], (" (" + row["first_error"] + ")") if row["first_error"] else ""), flush=True)
        if args.json:
            with open(args.json, "a") as f:
                f.write(json.dumps(row) + "\n")


if __name__ == "__main__":
    main()
