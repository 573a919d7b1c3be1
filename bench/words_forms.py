#!/usr/bin/env python3
"""Measures how well, and how fast, several query forms find known items in
a words_corpus.py corpus, so that a words search mode can pick its form on
evidence: SurrealDB's full-text index (3.x and 2.x test peers), the Joplin
Data API, and SQLite FTS5 as a reference ranking.

For every form it prints one Markdown table row: MRR@10 (mean of 1/rank of
the relevant file within the first ten, 0 beyond), the share of queries with
the relevant file in the first ten, the share with any result at all, the
median wall time of one query as the client sees it (HTTP round trip
included), and the time the index took to build. --json appends the same
rows as JSON lines, for collecting runs.

Queries pass words only: the query is split client-side into runs of
letters and digits, lower-cased, duplicates dropped, because the SurrealDB
analyzer's class tokenizer would keep punctuation as tokens of their own.

Systems (--system):
  surreal3, surreal2  a server from tests/peers/surreal/start.sh; --url or
                      --state (reads surreal.url / surreal2.url there)
  joplin              a peer from tests/peers/joplin/start.sh; --state
  sqlite              python's sqlite3 with FTS5, in memory

SurrealDB forms, over records {title: file name, body: text} with an
analyzer (class tokenizer; lowercase, ascii, snowball(english)) and a BM25
full-text index on each field:
  all        title @1@ 'w1 w2' OR body @2@ 'w1 w2' (every word must match
             in one field), ranked by search::score(1) + search::score(2)
  or-preds   one predicate per word and field, OR-ed, ranked by the sum of
             all their search::score(n)
  or-op      3.x only: title @1,OR@ '...' OR body @2,OR@ '...'
  per-term-K one SELECT per word (title or body, LIMIT K) in one request;
             the client sums each file's scores over the words
  FORM+stop  any of these after dropping a short list of very common
             English words from the query (see STOP)
Only the peers on 127.0.0.1 are ever contacted.
"""

import argparse
import http.client
import json
import os
import re
import sqlite3
import statistics
import sys
import time
import urllib.parse

TABLE = "wdoc"
BATCH_BYTES = 600_000  # well under the server's 1 MiB limit on one request body


def log(msg):
    print("words_forms: " + msg, file=sys.stderr, flush=True)


def words_of(query):
    """The query's distinct words (letters and digits), lower-cased, in order."""
    out = []
    for w in re.findall(r"[^\W_]+", query.lower()):
        if w not in out:
            out.append(w)
    return out


# Words that most documents hold: BM25 gives them (almost) no weight (3.x
# scores them 0, 2.6 below 0), yet an any-word query must still walk every
# record that holds them. A form name ending in "+stop" drops these from the
# query first (keeping the query whole when nothing else is left).
STOP = set("""a an and are as at be by for from has have in into is it its of on or
that the their this to was were which will with can also other""".split())


def drop_stop(words):
    kept = [w for w in words if w not in STOP]
    return kept or words


def load_corpus(folder, max_queries):
    docs = []
    names = sorted(os.listdir(os.path.join(folder, "docs")))
    for name in names:
        with open(os.path.join(folder, "docs", name), encoding="utf-8") as f:
            docs.append((name, f.read()))
    queries = []
    with open(os.path.join(folder, "queries.jsonl"), encoding="utf-8") as f:
        for line in f:
            queries.append(json.loads(line))
    if max_queries:
        queries = queries[:max_queries]
    return docs, queries


class Score:
    """Collects the rank of the relevant file and the time of each query."""

    def __init__(self):
        self.rr = []
        self.top10 = 0
        self.any = 0
        self.ms = []
        self.errors = 0
        self.first_error = None

    def add(self, titles, relevant, seconds):
        self.ms.append(seconds * 1000)
        if titles:
            self.any += 1
        top = titles[:10]
        if relevant in top:
            self.top10 += 1
            self.rr.append(1.0 / (top.index(relevant) + 1))
        else:
            self.rr.append(0.0)

    def fail(self, relevant, seconds, msg):
        self.errors += 1
        self.first_error = self.first_error or msg
        self.add([], relevant, seconds)

    def row(self, system, form, engine, build_s, ndocs):
        n = len(self.rr)
        return {
            "system": system, "form": form, "engine": engine, "docs": ndocs, "queries": n,
            "mrr10": round(sum(self.rr) / n, 3), "top10": round(self.top10 / n, 3),
            "any": round(self.any / n, 3), "median_ms": round(statistics.median(self.ms), 1),
            "p90_ms": round(sorted(self.ms)[int(0.9 * (n - 1))], 1),
            "build_s": None if build_s is None else round(build_s, 1), "errors": self.errors,
            "first_error": self.first_error,
        }


def dedupe(titles):
    seen = set()
    out = []
    for t in titles:
        if t not in seen:
            seen.add(t)
            out.append(t)
    return out


# ---------------------------------------------------------------- SurrealDB

class Surreal:
    """POST /sql on one kept-alive connection, as the CLI talks to a server."""

    def __init__(self, url, ns, db, timeout):
        u = urllib.parse.urlsplit(url)
        if u.hostname not in ("127.0.0.1", "localhost", "::1"):
            sys.exit("words_forms: only a server on loopback is measured, not %s" % url)
        self.host, self.port = u.hostname, u.port
        self.headers = {"Accept": "application/json", "Surreal-NS": ns, "Surreal-DB": db,
                        "Content-Type": "text/plain"}
        self.timeout = timeout
        self.conn = None

    def sql(self, text):
        """The list of statement results; raises on an HTTP error or a
        statement whose status is not OK."""
        body = text.encode("utf-8")
        for attempt in (1, 2):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
                self.conn.request("POST", "/sql", body=body, headers=self.headers)
                resp = self.conn.getresponse()
                data = resp.read()
                break
            except (http.client.HTTPException, ConnectionError):
                self.conn = None
                if attempt == 2:
                    raise
        if resp.status != 200:
            raise RuntimeError("HTTP %d: %s" % (resp.status, data[:400].decode("utf-8", "replace")))
        out = json.loads(data)
        for r in out:
            if r.get("status") != "OK":
                raise RuntimeError("statement failed: %s" % str(r.get("result"))[:400])
        return out


def surreal_setup(s, docs, index_first):
    """Loads the corpus into a fresh table and builds the analyzer and the two
    full-text indexes; returns (insert seconds, index seconds, statements)."""
    dialect = s.dialect
    s.sql("DEFINE NAMESPACE IF NOT EXISTS %s; DEFINE DATABASE IF NOT EXISTS %s;"
          % (s.headers["Surreal-NS"], s.headers["Surreal-DB"]))
    s.sql("REMOVE TABLE IF EXISTS %s; REMOVE ANALYZER IF EXISTS wordsan;" % TABLE)
    kind = "FULLTEXT" if dialect == 3 else "SEARCH"
    stmts = [
        "DEFINE ANALYZER IF NOT EXISTS wordsan TOKENIZERS class FILTERS lowercase, ascii, snowball(english);",
        "DEFINE INDEX IF NOT EXISTS wdoc_title ON %s FIELDS title %s ANALYZER wordsan BM25 HIGHLIGHTS;" % (TABLE, kind),
        "DEFINE INDEX IF NOT EXISTS wdoc_body ON %s FIELDS body %s ANALYZER wordsan BM25 HIGHLIGHTS;" % (TABLE, kind),
    ]

    def build():
        t = time.perf_counter()
        for st in stmts:
            s.sql(st)
        wait_built(s)
        return time.perf_counter() - t

    def insert():
        t = time.perf_counter()
        batch, size = [], 0
        for name, body in docs:
            rec = json.dumps({"title": name, "body": body}, ensure_ascii=False)
            if batch and size + len(rec) > BATCH_BYTES:
                s.sql("INSERT INTO %s [%s] RETURN NONE;" % (TABLE, ",".join(batch)))
                batch, size = [], 0
            batch.append(rec)
            size += len(rec.encode("utf-8")) + 1
        if batch:
            s.sql("INSERT INTO %s [%s] RETURN NONE;" % (TABLE, ",".join(batch)))
        return time.perf_counter() - t

    if index_first:
        # The index is then built record by record during the insert, so
        # the build time is the definitions plus the whole insert.
        idx = build()
        ins = insert()
        idx += ins
    else:
        ins = insert()
        idx = build()
    n = s.sql("SELECT count() AS n FROM %s GROUP ALL;" % TABLE)[0]["result"][0]["n"]
    if n != len(docs):
        raise RuntimeError("table holds %d records, not %d" % (n, len(docs)))
    return ins, idx, stmts


def wait_built(s):
    """Waits while INFO FOR INDEX says an index is still building (an engine
    may build it in the background after DEFINE INDEX has answered)."""
    for _ in range(36000):
        busy = False
        for name in ("wdoc_title", "wdoc_body"):
            try:
                info = s.sql("INFO FOR INDEX %s ON %s;" % (name, TABLE))[0]["result"]
            except RuntimeError:
                return
            # 3.x answers {"building": {"status": "ready", ...}}; a 2.x
            # index defined without CONCURRENTLY is built before DEFINE answers.
            status = ((info or {}).get("building") or {}).get("status", "ready")
            if status not in ("ready", "error"):
                busy = True
        if not busy:
            return
        time.sleep(0.1)


def q_all(words):
    q = " ".join(words)
    return ("SELECT title, search::score(1) + search::score(2) AS s FROM %s "
            "WHERE title @1@ '%s' OR body @2@ '%s' ORDER BY s DESC LIMIT 10;" % (TABLE, q, q))


def q_or_preds(words):
    preds, scores = [], []
    for i, w in enumerate(words):
        a, b = 2 * i + 1, 2 * i + 2
        preds.append("title @%d@ '%s' OR body @%d@ '%s'" % (a, w, b, w))
        scores += ["search::score(%d)" % a, "search::score(%d)" % b]
    return ("SELECT title, %s AS s FROM %s WHERE %s ORDER BY s DESC LIMIT 10;"
            % (" + ".join(scores), TABLE, " OR ".join(preds)))


def q_or_op(words):
    q = " ".join(words)
    return ("SELECT title, search::score(1) + search::score(2) AS s FROM %s "
            "WHERE title @1,OR@ '%s' OR body @2,OR@ '%s' ORDER BY s DESC LIMIT 10;" % (TABLE, q, q))


def q_per_term(words, k):
    return " ".join(
        "SELECT title, search::score(1) + search::score(2) AS s FROM %s "
        "WHERE title @1@ '%s' OR body @2@ '%s' ORDER BY s DESC LIMIT %d;" % (TABLE, w, w, k)
        for w in words)


def run_surreal(args, docs, queries):
    url = args.url
    if not url:
        fname = "surreal.url" if args.system == "surreal3" else "surreal2.url"
        with open(os.path.join(args.state, fname)) as f:
            url = f.read().strip()
    s = Surreal(url, args.ns, args.db, args.timeout)
    s.dialect = 3 if args.system == "surreal3" else 2
    version = "?"
    try:
        c = http.client.HTTPConnection(s.host, s.port, timeout=10)
        c.request("GET", "/version")
        version = c.getresponse().read().decode().strip()
    except OSError:
        pass
    log("%s at %s (%s): loading %d docs" % (args.system, url, version, len(docs)))
    ins, idx, stmts = surreal_setup(s, docs, args.index_first)
    log("insert %.1f s, index build %.1f s (%s)" % (ins, idx, "index first" if args.index_first else "index after insert"))
    for st in stmts:
        log("ok: " + st)

    forms = [f for f in args.forms.split(",") if f]
    rows = []
    for form in forms:
        if form == "or-op" and s.dialect != 3:
            try:
                s.sql(q_or_op(["probe"]))
            except RuntimeError as e:
                log("or-op refused by %s: %s" % (version, str(e).splitlines()[0][:200]))
                continue
        sc = Score()
        for q in queries[: args.warmup]:
            try:
                s.sql(make_surreal_query(form, words_of(q["query"])))
            except RuntimeError:
                pass
        for q in queries:
            words = words_of(q["query"])
            text = make_surreal_query(form, words)
            t = time.perf_counter()
            try:
                res = s.sql(text)
            except (RuntimeError, OSError) as e:
                sc.fail(q["relevant"], time.perf_counter() - t, str(e)[:300])
                continue
            dt = time.perf_counter() - t
            if "per-term" in form:
                total = {}
                for r in res:
                    for rec in r["result"]:
                        total[rec["title"]] = total.get(rec["title"], 0.0) + (rec.get("s") or 0.0)
                titles = [t for t, _ in sorted(total.items(), key=lambda kv: -kv[1])]
            else:
                titles = dedupe(rec["title"] for rec in res[0]["result"])
            sc.add(titles, q["relevant"], dt)
        row = sc.row(args.system, form, version, idx, len(docs))
        row["insert_s"] = round(ins, 1)
        rows.append(row)
        emit(row, args)
    return rows


def make_surreal_query(form, words):
    if form.endswith("+stop"):
        form, words = form[: -len("+stop")], drop_stop(words)
    if form == "all":
        return q_all(words)
    if form == "or-preds":
        return q_or_preds(words)
    if form == "or-op":
        return q_or_op(words)
    m = re.fullmatch(r"per-term-(\d+)", form)
    if m:
        return q_per_term(words, int(m.group(1)))
    sys.exit("words_forms: unknown form %s" % form)


# ------------------------------------------------------------------ SQLite

def run_sqlite(args, docs, queries):
    db = sqlite3.connect(":memory:")
    t = time.perf_counter()
    db.execute("CREATE VIRTUAL TABLE d USING fts5(title, body, tokenize='porter unicode61 remove_diacritics 2')")
    db.executemany("INSERT INTO d(title, body) VALUES (?, ?)", docs)
    db.commit()
    build = time.perf_counter() - t
    version = "sqlite " + sqlite3.sqlite_version
    log("%s: FTS5 build %.1f s" % (version, build))
    rows = []
    for form, join in (("fts5-all", " "), ("fts5-any", " OR "), ("fts5-any+stop", " OR ")):
        sc = Score()
        for q in queries:
            words = words_of(q["query"])
            if form.endswith("+stop"):
                words = drop_stop(words)
            match = join.join('"%s"' % w for w in words)
            t = time.perf_counter()
            res = db.execute("SELECT title FROM d WHERE d MATCH ? ORDER BY bm25(d) LIMIT 10", (match,)).fetchall()
            sc.add([r[0] for r in res], q["relevant"], time.perf_counter() - t)
        row = sc.row("sqlite", form, version, build, len(docs))
        rows.append(row)
        emit(row, args)
    return rows


# ------------------------------------------------------------------ Joplin

def run_joplin(args, docs, queries):
    def read(name):
        with open(os.path.join(args.state, name)) as f:
            return f.read().strip()
    url, token, notebook = read("joplin.url"), read("joplin.token"), read("joplin.notebook")
    u = urllib.parse.urlsplit(url)
    if u.hostname not in ("127.0.0.1", "localhost", "::1"):
        sys.exit("words_forms: only a peer on loopback is measured, not %s" % url)
    conn = [http.client.HTTPConnection(u.hostname, u.port, timeout=args.timeout)]

    def call(method, path, body=None):
        for attempt in (1, 2):
            try:
                if conn[0] is None:
                    conn[0] = http.client.HTTPConnection(u.hostname, u.port, timeout=args.timeout)
                data = None if body is None else json.dumps(body).encode()
                conn[0].request(method, path, body=data, headers={"Content-Type": "application/json"})
                r = conn[0].getresponse()
                out = r.read()
                if r.status != 200:
                    raise RuntimeError("HTTP %d %s" % (r.status, out[:200]))
                return json.loads(out)
            except (http.client.HTTPException, ConnectionError):
                conn[0] = None
                if attempt == 2:
                    raise

    tok = urllib.parse.quote(token)
    log("joplin at %s: posting %d notes" % (url, len(docs)))
    t = time.perf_counter()
    for i, (name, body) in enumerate(docs):
        call("POST", "/notes?token=" + tok, {"title": name, "body": body, "parent_id": notebook})
        if i and i % 2000 == 0:
            log("  %d notes, %.0f s" % (i, time.perf_counter() - t))
    ins = time.perf_counter() - t
    # The notes are searchable once the search index has taken in the last one.
    last = docs[-1][0]
    t2 = time.perf_counter()
    while time.perf_counter() - t2 < 3600:
        got = call("GET", "/search?query=%s&fields=id,title&limit=10&token=%s"
                   % (urllib.parse.quote('title:"%s"' % last), tok))
        if any(it.get("title") == last for it in got.get("items", [])):
            break
        time.sleep(1)
    idx = time.perf_counter() - t
    log("joplin: posted in %.1f s, searchable after %.1f s" % (ins, idx))
    rows = []
    for form, prefix in (("joplin-all", ""), ("joplin-any", "any:1 "), ("joplin-any+stop", "any:1 ")):
        sc = Score()
        for q in queries:
            words = words_of(q["query"])
            text = prefix + " ".join(drop_stop(words) if form.endswith("+stop") else words)
            t = time.perf_counter()
            try:
                got = call("GET", "/search?query=%s&fields=id,title&limit=10&token=%s" % (urllib.parse.quote(text), tok))
            except (RuntimeError, OSError) as e:
                sc.fail(q["relevant"], time.perf_counter() - t, str(e)[:300])
                continue
            sc.add(dedupe(it["title"] for it in got.get("items", [])), q["relevant"], time.perf_counter() - t)
        row = sc.row("joplin", form, "joplin peer", idx, len(docs))
        row["insert_s"] = round(ins, 1)
        rows.append(row)
        emit(row, args)
    return rows


def emit(row, args):
    print("| %s | %s | %s | %d | %.3f | %.3f | %.3f | %.1f | %.1f | %s | %s |" % (
        row["system"], row["form"], row["engine"], row["docs"], row["mrr10"], row["top10"], row["any"],
        row["median_ms"], row["p90_ms"], "-" if row["build_s"] is None else "%.1f" % row["build_s"],
        row["errors"]), flush=True)
    if row["first_error"]:
        log("first error of %s/%s: %s" % (row["system"], row["form"], row["first_error"]))
    if args.json:
        with open(args.json, "a", encoding="utf-8") as f:
            f.write(json.dumps(row) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", required=True, help="a folder written by words_corpus.py")
    ap.add_argument("--system", required=True, choices=["surreal3", "surreal2", "sqlite", "joplin"])
    ap.add_argument("--url", help="SurrealDB base URL (default: read from --state)")
    ap.add_argument("--state", help="peer state folder (surreal.url, surreal2.url, joplin.*)")
    ap.add_argument("--ns", default="wbench")
    ap.add_argument("--db", default="words")
    ap.add_argument("--forms", default="all,or-preds,or-op,per-term-10,per-term-50",
                    help="SurrealDB forms, comma-separated (default: %(default)s)")
    ap.add_argument("--queries", type=int, default=0, help="use only the first N queries")
    ap.add_argument("--warmup", type=int, default=5, help="untimed queries before each form")
    ap.add_argument("--index-first", action="store_true",
                    help="define the indexes before inserting (build time then includes the insert)")
    ap.add_argument("--timeout", type=float, default=300, help="seconds one request may take")
    ap.add_argument("--json", help="append each row as a JSON line to this file")
    args = ap.parse_args()

    docs, queries = load_corpus(args.corpus, args.queries)
    print("| system | form | engine | docs | MRR@10 | top-10 | any result | median ms | p90 ms | index build s | errors |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    if args.system.startswith("surreal"):
        if not (args.url or args.state):
            sys.exit("words_forms: --url or --state is needed")
        run_surreal(args, docs, queries)
    elif args.system == "sqlite":
        run_sqlite(args, docs, queries)
    else:
        if not args.state:
            sys.exit("words_forms: --state is needed")
        run_joplin(args, docs, queries)


if __name__ == "__main__":
    main()
