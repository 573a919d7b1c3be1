#!/usr/bin/env python3
"""Builds a seeded known-item corpus from Debian's package descriptions, for
measuring how well a search finds the one document a query was written for.

Source: the English long descriptions of bookworm main, as apt keeps them
after `apt-get update -o Acquire::Languages=en` in
/var/lib/apt/lists/*bookworm_main_i18n_Translation-en* (lz4, xz or gz; read
with lz4cat/xzcat/zcat, or apt-helper cat-file as a fallback). --translation
takes another copy of that file (for instance a Translation-en.xz fetched
from the archive by hand).

Each document is DIR/docs/<package>.md holding the package's long
description (without the one-line synopsis). Each query is a package's
synopsis: a human-written one-line summary of the same package, so the
document it should find first is known. Queries are left out when the
synopsis occurs verbatim (case-insensitive) in its own long description,
which would make a substring search trivially right, and when several
packages of the archive share the synopsis, which would leave more than one
right answer. DIR/queries.jsonl has one {"query": ..., "relevant": ...} a
line; every relevant file is in DIR/docs.

The sample is seeded: the same --seed picks the same packages, and a larger
--docs keeps the smaller corpus as its prefix, so 10000 is inside 40000.
"""

import argparse
import glob
import json
import os
import random
import shutil
import subprocess
import sys

LISTS = "/var/lib/apt/lists"


def find_translation():
    """The main-component Translation-en file apt downloaded for bookworm."""
    hits = sorted(glob.glob(os.path.join(LISTS, "*_dists_bookworm_main_i18n_Translation-en*")))
    if not hits:
        sys.exit("words_corpus: no Translation-en in %s; run: apt-get update -o Acquire::Languages=en" % LISTS)
    return hits[0]


def read_text(path):
    """The decompressed text of a Translation file, whatever apt stored."""
    if path.endswith(".lz4"):
        cmds = [["lz4cat", path], ["/usr/lib/apt/apt-helper", "cat-file", path]]
    elif path.endswith(".xz"):
        cmds = [["xzcat", path], ["/usr/lib/apt/apt-helper", "cat-file", path]]
    elif path.endswith(".gz"):
        cmds = [["zcat", path], ["/usr/lib/apt/apt-helper", "cat-file", path]]
    else:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    for cmd in cmds:
        if shutil.which(cmd[0]) or os.path.exists(cmd[0]):
            out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
            return out.decode("utf-8", errors="replace")
    sys.exit("words_corpus: nothing here decompresses %s" % path)


def parse(text):
    """(package, synopsis, long description) for each stanza, the first
    stanza of a package winning when the file lists it twice. The long
    description loses Debian's one-space indent; a lone '.' is an empty
    line between paragraphs."""
    seen = set()
    out = []
    for stanza in text.split("\n\n"):
        pkg = syn = None
        body = []
        in_desc = False
        for line in stanza.split("\n"):
            if line.startswith("Package:"):
                pkg = line.split(":", 1)[1].strip()
                in_desc = False
            elif line.startswith("Description-en:"):
                syn = line.split(":", 1)[1].strip()
                in_desc = True
            elif in_desc and line.startswith(" "):
                rest = line[1:]
                body.append("" if rest.strip() == "." else rest)
            else:
                in_desc = False
        if not pkg or syn is None or pkg in seen:
            continue
        seen.add(pkg)
        long_desc = "\n".join(body).strip()
        if long_desc:
            out.append((pkg, syn, long_desc))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", type=int, default=10000, help="documents in the corpus (default 10000)")
    ap.add_argument("--queries", type=int, default=500, help="known-item queries (default 500)")
    ap.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    ap.add_argument("--out", required=True, help="output folder (docs/ and queries.jsonl)")
    ap.add_argument("--translation", help="a Translation-en file to read instead of apt's lists")
    args = ap.parse_args()

    src = args.translation or find_translation()
    entries = parse(read_text(src))
    entries.sort(key=lambda e: e[0])  # a fixed order before shuffling, whatever the file's
    if args.docs > len(entries):
        sys.exit("words_corpus: only %d packages have a long description" % len(entries))

    # Synopses that several packages share, counted over the whole archive.
    count = {}
    for _, syn, _ in entries:
        k = syn.casefold()
        count[k] = count.get(k, 0) + 1

    rng = random.Random(args.seed)
    rng.shuffle(entries)
    corpus = entries[: args.docs]

    # Queries come from the corpus in a second seeded order, so the relevant
    # document is always there.
    order = list(range(len(corpus)))
    random.Random(args.seed + 1).shuffle(order)
    queries = []
    skipped_verbatim = skipped_dup = 0
    for i in order:
        pkg, syn, long_desc = corpus[i]
        if count[syn.casefold()] > 1:
            skipped_dup += 1
            continue
        if syn.casefold() in long_desc.casefold():
            skipped_verbatim += 1
            continue
        queries.append({"query": syn, "relevant": pkg + ".md"})
        if len(queries) == args.queries:
            break
    if len(queries) < args.queries:
        sys.exit("words_corpus: only %d usable queries" % len(queries))

    docs_dir = os.path.join(args.out, "docs")
    if os.path.isdir(docs_dir):
        shutil.rmtree(docs_dir)
    os.makedirs(docs_dir)
    for pkg, _, long_desc in corpus:
        with open(os.path.join(docs_dir, pkg + ".md"), "w", encoding="utf-8") as f:
            f.write(long_desc + "\n")
    with open(os.path.join(args.out, "queries.jsonl"), "w", encoding="utf-8") as f:
        for q in queries:
            f.write(json.dumps(q, ensure_ascii=False) + "\n")
    print("words_corpus: %s: %d packages read, %d docs, %d queries (skipped %d shared synopses, %d verbatim in body)"
          % (src, len(entries), len(corpus), len(queries), skipped_dup, skipped_verbatim), file=sys.stderr)


if __name__ == "__main__":
    main()
