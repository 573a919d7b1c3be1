#!/usr/bin/env python3
"""The local index (`--local`, one SQLite file) against SQLite itself, on a
words_corpus.py corpus whose index words_run.py made (`--no-peers`).

  local_vs_sqlite.py weights --corpus DIR --index FILE [--weights 1.0,0.5,0.3]
  local_vs_sqlite.py phrases --corpus DIR --index FILE --bin BIN
                             [--count 300] [--seed 1]
  local_vs_sqlite.py time    --corpus DIR --index FILE --bin BIN
                             [--queries 20] [--pairs 10] [--vs-index FILE2]
                             [--phrase P ...] [--vs-bin BIN2] [--limit 8]
  local_vs_sqlite.py ingest  --corpus DIR --work FOLDER --bin BIN [--pairs 10]

weights  runs the tool's own words query (the same SQL, the same match
         string made of the query's words) through Python's sqlite3 on the
         tool's index file, with each title weight in turn, and prints
         MRR@10, found in the top 10 and any result for each; the row of
         the weight the tool uses must equal words_run.py's local-words row.
phrases  checks that a phrase search (`--local -n 1000000 --json`) returns
         exactly the documents whose title (the file name) or body holds
         the phrase, both lower-cased with Python's str.lower(): random
         substrings of the documents, 1 to 30 characters, their letters'
         case changed at random, a third of them around a non-ASCII
         character (--phrases FILE: the given ones, a JSON string a line).
         Every difference is printed with its phrase.
time     a cold `tavro-rag QUERY --local --words -n 8` (A) against the
         sqlite3 shell running the same SELECT with the same match string
         on the same file (B), in interleaved pairs, for the first
         --queries queries; prints the medians and the median of the
         per-pair ratios A/B. --vs-index times the tool on a second index
         (of a larger corpus) in the same way, for how the time grows.
         --vs-bin BIN2 makes B that other build (an older one) on
         --vs-index (its own file, as its layout may differ) or --index,
         A staying BIN on --index. --phrase P (repeatable) times those
         phrase searches (`--local -n LIMIT`) instead of the queries' words
         searches; a phrase has no sqlite3 side, so it needs --vs-index or
         --vs-bin.
ingest   `tavro-rag ingest --local -r DOCS` into a fresh file (A) against
         the sqlite3 shell reading one script that lays out the same three
         tables and INSERTs the same rows in one transaction (B, the text
         for the trigram index lower-cased as the tool does), each side
         deleting its file first, in interleaved pairs.

Nothing here opens a network connection.
"""

import argparse
import json
import os
import random
import sqlite3
import statistics
import subprocess
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pairs  # noqa: E402
import words_forms as wf  # noqa: E402

# The tool's words query, with its title weight and limit as parameters.
WORDS_SQL = ("SELECT d.n, d.id, d.title, d.body, d.source FROM "
             "(SELECT rowid AS r, bm25(words, ?2, 1.0) AS score FROM words WHERE words MATCH ?1 "
             "ORDER BY score LIMIT ?3) JOIN documents d ON d.n = r ORDER BY score")
TOOL_TITLE_WEIGHT = 1.0

# The common English words the tool leaves out of a words query
# (src/text/words.cpp), unless nothing else is left.
COMMON = set("""a also an and are as at be by can for from has have in into is it its of on or other that the
their this to was were which will with what how does do i my about""".split())
MAX_WORDS = 32

LAYOUT = """PRAGMA journal_mode=WAL;
BEGIN;
CREATE TABLE documents(n INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, title TEXT NOT NULL,
  body TEXT NOT NULL, source TEXT NOT NULL);
CREATE VIRTUAL TABLE words USING fts5(title, body, content='documents', content_rowid='n',
  tokenize='porter unicode61 remove_diacritics 2');
CREATE VIRTUAL TABLE grams USING fts5(title, body, content='', detail=none, tokenize='trigram case_sensitive 1');
"""


def log(msg):
    print("local_vs_sqlite: " + msg, file=sys.stderr, flush=True)


def word_char(c):
    if c < "\x80":
        return c.isascii() and c.isalnum()
    cat = unicodedata.category(c)
    return cat[0] in "LM" or cat == "Nd"


def tool_words(query):
    """The query's words as the tool keeps them: runs of letters, marks and
    digits as typed, repeats (by lower-case form) and common words left
    out, at most 32."""
    seen, kept, word = [], [], []

    def flush():
        if word:
            typed = "".join(word)
            lower = typed.lower()
            if lower not in [s for _, s in seen]:
                seen.append((typed, lower))
            word.clear()

    for c in query:
        if len(seen) >= 4 * MAX_WORDS:
            break
        if word_char(c):
            word.append(c)
        else:
            flush()
    flush()
    kept = [t for t, lower in seen if lower not in COMMON] or [t for t, _ in seen]
    return kept[:MAX_WORDS]


def match_of(words):
    return " OR ".join('"%s"' % w.replace('"', '""') for w in words)


def sql_literal(text):
    return "'" + text.replace("'", "''") + "'"


def fnv1a(data, basis):
    h = basis
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def doc_id(path):
    """The id the tool derives from a document's canonical path."""
    raw = os.fsencode(path)
    return "%016x%016x" % (fnv1a(raw, 0xcbf29ce484222325), fnv1a(raw, 0x55c5e55dfb685f30))


def corpus_rows(corpus):
    """(id, title, body, source) of every document, as the tool ingests it."""
    folder = os.path.realpath(os.path.join(corpus, "docs"))
    rows = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8", newline="") as f:
            rows.append((doc_id(path), name, f.read(), path))
    return rows


def read_only(index):
    return sqlite3.connect("file:%s?mode=ro" % index, uri=True)


# ------------------------------------------------------------------ weights

def cmd_weights(args):
    _, queries = wf.load_corpus(args.corpus, args.queries)
    db = read_only(args.index)
    ndocs = db.execute("SELECT count(*) FROM documents").fetchone()[0]
    print("| title weight | docs | MRR@10 | top-10 | any result |")
    print("|---|---|---|---|---|")
    for weight in [float(w) for w in args.weights.split(",")]:
        sc = wf.Score()
        for q in queries:
            words = tool_words(q["query"])
            got = db.execute(WORDS_SQL, (match_of(words), weight, 10)).fetchall() if words else []
            sc.add([r[2] for r in got], q["relevant"], 0)
        row = sc.row("local", "title %.2f" % weight, "sqlite " + sqlite3.sqlite_version, None, ndocs)
        print("| %.2f%s | %d | %.3f | %.3f | %.3f |" % (
            weight, " (the tool's)" if weight == TOOL_TITLE_WEIGHT else "", ndocs, row["mrr10"], row["top10"],
            row["any"]), flush=True)


# ------------------------------------------------------------------ phrases

def flip_case(text, rng):
    return "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in text)


def make_phrases(rows, count, rng):
    """Random substrings of titles and bodies, 1 to 30 characters, in mixed
    case; a third of them hold a non-ASCII character of the corpus."""
    # (document, field, place) of every non-ASCII character
    foreign = [(i, field, at) for i, r in enumerate(rows) for field in (1, 2)
               for at, c in enumerate(r[field]) if ord(c) > 127]
    out = []
    while len(out) < count:
        length = rng.randint(1, 30)
        if foreign and len(out) % 3 == 0:
            i, field, at = rng.choice(foreign)
            text = rows[i][field]
            start = max(0, min(at - rng.randint(0, length - 1), len(text) - length))
        else:
            i = rng.randrange(len(rows))
            text = rows[i][1] if rng.random() < 0.1 else rows[i][2]
            start = rng.randrange(max(1, len(text) - length + 1))
        phrase = flip_case(text[start: start + length], rng)
        if phrase and phrase not in out:
            out.append(phrase)
    return out


def cmd_phrases(args):
    rows = corpus_rows(args.corpus)
    lowered = [(r[0], r[1].lower(), r[2].lower()) for r in rows]
    rng = random.Random(args.seed)
    if args.phrases:
        with open(args.phrases, encoding="utf-8") as f:
            phrases = [json.loads(line) for line in f if line.strip()]
    else:
        phrases = make_phrases(rows, args.count, rng)
    env = dict(os.environ, TAVRO_RAG_INDEX=os.path.abspath(args.index), NO_COLOR="1", HOME="/nonexistent")
    same = differ = flags = 0
    non_ascii = sum(1 for p in phrases if any(ord(c) > 127 for c in p))
    for phrase in phrases:
        needle = phrase.lower()
        want = sorted(i for i, t, b in lowered if needle in t or needle in b)
        if phrase.startswith("-") and len(phrase) >= 2:
            # Taken for a flag by the command line: no way to ask for it.
            flags += 1
            log("not searchable (read as a flag): %r (%d documents hold it)" % (phrase, len(want)))
            continue
        out = subprocess_run([args.bin, phrase, "--local", "-n", "1000000", "--json"], env)
        if out.returncode != 0:
            differ += 1
            print("MISMATCH %r: exit %d: %s" % (phrase, out.returncode, out.stderr.strip()[:300]))
            continue
        report = json.loads(out.stdout)
        got = [h["id"] for h in report["results"]]
        if report["warnings"] or got != want:
            differ += 1
            extra = sorted(set(got) - set(want))
            missing = sorted(set(want) - set(got))
            print("MISMATCH %r (lowered %r): tool %d, Python %d; only the tool: %s; only Python: %s; "
                  "order same: %s; warnings: %s" % (
                      phrase, needle, len(got), len(want), extra[:5], missing[:5], sorted(got) == got,
                      report["warnings"][:2]))
        else:
            same += 1
    print("phrases: %d checked (%d with a non-ASCII character, %d of 1-2 characters), %d the same, "
          "%d different, %d not searchable (a leading '-')" % (
              len(phrases), non_ascii, sum(1 for p in phrases if len(p) <= 2), same, differ, flags))


def subprocess_run(argv, env):
    return subprocess.run(argv, env=env, capture_output=True, text=True)


# --------------------------------------------------------------------- time

def search_argv(args, index, query, binary=None):
    if args.phrase:
        return [binary or args.bin, query, "--local", "-n", str(args.limit)]
    return [binary or args.bin, query, "--local", "--words", "-n", str(args.limit)]


def sqlite_argv(index, query):
    sql = WORDS_SQL.replace("?1", sql_literal(match_of(tool_words(query)))).replace(
        "?2", repr(TOOL_TITLE_WEIGHT)).replace("?3", "8")
    return ["sqlite3", index, sql]


def timed(a, b, env_a, env_b, npairs):
    """Interleaved pairs of two commands with their own environments."""
    ra, rb = pairs.Runs(), pairs.Runs()
    for i in range(1 + npairs):
        order = ((a, env_a, ra), (b, env_b, rb)) if i % 2 == 0 else ((b, env_b, rb), (a, env_a, ra))
        for argv, env, runs in order:
            wall, cpu, faults, code = pairs.run_once(argv, env)
            if code != 0:
                raise RuntimeError("%s exited with %d" % (" ".join(argv), code))
            if i >= 1:
                runs.add(wall, cpu, faults)
    return ra, rb


def cmd_time(args):
    if args.phrase:
        if not (args.vs_index or args.vs_bin):
            sys.exit("local_vs_sqlite: a phrase is timed against --vs-index or --vs-bin, not sqlite3")
        queries = [{"query": p} for p in args.phrase]
    else:
        _, queries = wf.load_corpus(args.corpus, args.queries)
    base = {k: v for k, v in os.environ.items() if not k.startswith("TAVRO_RAG_")}
    base.update(NO_COLOR="1", HOME="/nonexistent")
    env = dict(base, TAVRO_RAG_INDEX=os.path.abspath(args.index))
    if args.print_commands:
        for q in queries:
            print(json.dumps({"query": q["query"], "tool": search_argv(args, args.index, q["query"]),
                              "sqlite3": sqlite_argv(os.path.abspath(args.index), q["query"])}, ensure_ascii=False))
        return
    a_ms, b_ms, ratios = [], [], []
    if args.phrase:
        print("| phrase | A median | B median | median A/B |")
        print("|---|---|---|---|")
    for q in queries:
        if args.vs_bin:
            other = dict(base, TAVRO_RAG_INDEX=os.path.abspath(args.vs_index or args.index))
            ra, rb = timed(search_argv(args, args.index, q["query"]),
                           search_argv(args, args.vs_index, q["query"], args.vs_bin), env, other, args.pairs)
        elif args.vs_index:
            other = dict(base, TAVRO_RAG_INDEX=os.path.abspath(args.vs_index))
            argv = search_argv(args, args.index, q["query"])
            ra, rb = timed(argv, argv, other, env, args.pairs)
        else:
            ra, rb = timed(search_argv(args, args.index, q["query"]),
                           sqlite_argv(os.path.abspath(args.index), q["query"]), env, env, args.pairs)
        a_ms += [w * 1000 for w in ra.wall]
        b_ms += [w * 1000 for w in rb.wall]
        ratios.append(pairs.pair_ratio(ra.wall, rb.wall))
        log("%-60s A %.1f ms  B %.1f ms  A/B %.2f" % (q["query"][:60], statistics.median(ra.wall) * 1000,
                                                      statistics.median(rb.wall) * 1000, ratios[-1]))
        if args.phrase:
            print("| %r | %.1f ms | %.1f ms | %.2f |" % (q["query"], statistics.median(ra.wall) * 1000,
                                                        statistics.median(rb.wall) * 1000, ratios[-1]), flush=True)
    if args.vs_bin:
        a_name, b_name = "tool", "%s on %s" % (args.vs_bin, args.vs_index or args.index)
    else:
        a_name = "tool on %s" % args.vs_index if args.vs_index else "tool"
        b_name = "tool on %s" % args.index if args.vs_index else "sqlite3"
    print("| A | B | queries x pairs | A median | B median | median of per-query A/B |")
    print("|---|---|---|---|---|---|")
    print("| %s | %s | %d x %d | %.1f ms | %.1f ms | %.2f |" % (
        a_name, b_name, len(queries), args.pairs, statistics.median(a_ms), statistics.median(b_ms),
        statistics.median(ratios)))


# ------------------------------------------------------------------- ingest

def write_script(rows, path):
    """The sqlite3 side of the ingest: the same layout and the same rows."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(LAYOUT)
        for n, (id_, title, body, source) in enumerate(rows, 1):
            t, b = sql_literal(title), sql_literal(body)
            f.write("INSERT INTO documents(n, id, title, body, source) VALUES(%d, '%s', %s, %s, %s);\n"
                    % (n, id_, t, b, sql_literal(source)))
            f.write("INSERT INTO words(rowid, title, body) VALUES(%d, %s, %s);\n" % (n, t, b))
            f.write("INSERT INTO grams(rowid, title, body) VALUES(%d, %s, %s);\n"
                    % (n, sql_literal(title.lower()), sql_literal(body.lower())))
        f.write("PRAGMA application_id=%d;\nPRAGMA user_version=1;\nCOMMIT;\n" % 0x74617672)


def fresh(index, argv):
    """A shell line that deletes the index file (and its log) and runs argv."""
    quoted = " ".join("'%s'" % a.replace("'", "'\\''") for a in argv)
    return ["sh", "-c", "rm -f '%s' '%s-wal' '%s-shm' && exec %s" % (index, index, index, quoted)]


def cmd_ingest(args):
    os.makedirs(args.work, exist_ok=True)
    work = os.path.abspath(args.work)
    script = os.path.join(work, "ingest.sql")
    rows = corpus_rows(args.corpus)
    write_script(rows, script)
    docs = os.path.realpath(os.path.join(args.corpus, "docs"))
    a_file, b_file = os.path.join(work, "tool.sqlite"), os.path.join(work, "sqlite3.sqlite")
    a = fresh(a_file, [args.bin, "ingest", "--local", "-r", docs])
    b = fresh(b_file, ["sqlite3", b_file, ".read " + script])
    env = {k: v for k, v in os.environ.items() if not k.startswith("TAVRO_RAG_")}
    env.update(NO_COLOR="1", HOME="/nonexistent", TAVRO_RAG_INDEX=a_file)
    if args.print_commands:
        print(json.dumps({"tool": a, "sqlite3": b, "TAVRO_RAG_INDEX": a_file}))
        return
    ra, rb = timed(a, b, env, env, args.pairs)
    for f in (a_file, b_file):
        n = sqlite3.connect(f).execute("SELECT count(*) FROM documents").fetchone()[0]
        if n != len(rows):
            sys.exit("local_vs_sqlite: %s holds %d documents, not %d" % (f, n, len(rows)))
    print("| A | B | documents | pairs | A median | B median | median A/B |")
    print("|---|---|---|---|---|---|---|")
    print("| tavro-rag ingest --local -r | sqlite3 .read of the INSERTs | %d | %d | %.2f s | %.2f s | %.2f |" % (
        len(rows), args.pairs, statistics.median(ra.wall), statistics.median(rb.wall),
        pairs.pair_ratio(ra.wall, rb.wall)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    w = sub.add_parser("weights")
    w.add_argument("--corpus", required=True)
    w.add_argument("--index", required=True)
    w.add_argument("--weights", default="1.0,0.5,0.3")
    w.add_argument("--queries", type=int, default=0)
    p = sub.add_parser("phrases")
    p.add_argument("--corpus", required=True)
    p.add_argument("--index", required=True)
    p.add_argument("--bin", required=True)
    p.add_argument("--count", type=int, default=300)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--phrases", help="check these phrases (a JSON string a line) instead of random ones")
    t = sub.add_parser("time")
    t.add_argument("--corpus", required=True)
    t.add_argument("--index", required=True)
    t.add_argument("--bin", required=True)
    t.add_argument("--queries", type=int, default=20)
    t.add_argument("--pairs", type=int, default=10)
    t.add_argument("--vs-index", help="time the tool on this index against --index instead of sqlite3")
    t.add_argument("--vs-bin", help="B is this build, on --vs-index if given, else on --index")
    t.add_argument("--phrase", action="append", help="time this phrase search instead of the queries (repeatable)")
    t.add_argument("--limit", type=int, default=8, help="-n of each search")
    t.add_argument("--print-commands", action="store_true", help="print both command lines of each query, run none")
    g = sub.add_parser("ingest")
    g.add_argument("--corpus", required=True)
    g.add_argument("--work", required=True, help="folder for the two index files and the .sql script")
    g.add_argument("--bin", required=True)
    g.add_argument("--pairs", type=int, default=10)
    g.add_argument("--print-commands", action="store_true", help="write the script, print both commands, run none")
    args = ap.parse_args()
    if hasattr(args, "bin"):
        args.bin = os.path.abspath(args.bin)
    if getattr(args, "vs_bin", None):
        args.vs_bin = os.path.abspath(args.vs_bin)
    {"weights": cmd_weights, "phrases": cmd_phrases, "time": cmd_time, "ingest": cmd_ingest}[args.cmd](args)


if __name__ == "__main__":
    main()
