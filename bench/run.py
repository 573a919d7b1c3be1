#!/usr/bin/env python3
"""Runs every benchmark against the real peers and prints one table.

Each figure is a ratio of two things measured side by side in the same run,
with the median and the spread (min..max) of repeated runs, because the
machine is shared and noisy. Processes are compared in interleaved rounds
(pairs.py), never one batch after the other. Nothing here is a test: no
figure fails a run.
"""

import http.client
import http.server
import json
import os
import platform
import re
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
BUILD = ROOT / "build" / "release"
TOOL = str(BUILD / "tavro-rag")
MICRO = str(BUILD / "tavro_micro_bench")
RESULTS = []  # (figure, ours, theirs, ratio, goal, met)


def log(msg):
    print(f"bench: {msg}", file=sys.stderr, flush=True)


def fmt_s(samples):
    med = statistics.median(samples)
    return f"{med * 1000:.2f} ms [{min(samples) * 1000:.2f}..{max(samples) * 1000:.2f}]"


def record(figure, ours, theirs, ratio, goal, met):
    RESULTS.append((figure, ours, theirs, f"{ratio:.2f}x", goal, "met" if met else ("-" if met is None else "MISSED")))


def side_by_side(commands, env, runs=50, warmup=5, with_cpu=False):
    """All wall-time samples (seconds) of each command, measured in
    interleaved rounds (every command once per round, the order rotating);
    with `with_cpu`, also each command's median CPU time (user + system)."""
    rounds = [pairs.Runs() for _ in commands]
    argvs = [c.split() if isinstance(c, str) else c for c in commands]
    for i in range(warmup + runs):
        k = i % len(argvs)
        for j in list(range(k, len(argvs))) + list(range(k)):
            wall, cpu, faults, code = pairs.run_once(argvs[j], env)
            if code != 0:
                raise RuntimeError(f"{' '.join(argvs[j])} exited with {code}")
            if i >= warmup:
                rounds[j].add(wall, cpu, faults)
    times = [r.wall for r in rounds]
    if with_cpu:
        return times, [statistics.median(r.cpu) for r in rounds]
    return times


def timed(fn, runs):
    samples = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        samples.append(time.perf_counter() - t)
    return samples


def base_env(**extra):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tempfile.gettempdir()}
    env.update(extra)
    return env


class Peers:
    """Both real peers on free loopback ports, stopped at the end."""

    def __init__(self):
        self.state = Path(tempfile.mkdtemp(prefix="tavro-bench-"))
        subprocess.run(["bash", str(ROOT / "tests/peers/peers.sh"), "start", str(self.state)], check=True,
                       stdout=subprocess.DEVNULL)
        self.surreal = (self.state / "surreal.url").read_text().strip()
        self.joplin = (self.state / "joplin.url").read_text().strip()
        self.token = (self.state / "joplin.token").read_text().strip()

    def cpu_seconds(self):
        """CPU time the two peers' processes have used so far."""
        total = 0
        for name in ("surreal.pid", "joplin.pid"):
            pid = (self.state / name).read_text().strip()
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            total += sum(int(f) for f in fields[11:15])  # utime, stime, cutime, cstime
        return total / os.sysconf("SC_CLK_TCK")

    def stop(self):
        subprocess.run(["bash", str(ROOT / "tests/peers/peers.sh"), "stop", str(self.state)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.state, ignore_errors=True)


def surreal_sql(url, ns, sql, conn=None):
    """Runs SQL over a kept-alive connection; returns the parsed answer."""
    host = url.split("//", 1)[1]
    c = conn or http.client.HTTPConnection(host)
    c.request("POST", "/sql", body=sql.encode(), headers={
        "Accept": "application/json", "Surreal-NS": ns, "Surreal-DB": ns})
    answer = json.loads(c.getresponse().read())
    if conn is None:
        c.close()
    return answer


def surreal_insert(url, ns, rows):
    """Stores records (JSON texts) in table doc_node of namespace and database
    `ns`. Both are defined first: the peers' engine is SurrealDB 3.x, which
    makes neither by itself. The rows go in batches, since a server takes at
    most 1 MiB of SQL per request."""
    surreal_sql(url, ns, f"DEFINE NAMESPACE IF NOT EXISTS `{ns}`; DEFINE DATABASE IF NOT EXISTS `{ns}`;")
    for i in range(0, len(rows), 1000):
        surreal_sql(url, ns, f"INSERT INTO doc_node [{','.join(rows[i:i + 1000])}];")


def statement_time(text):
    """A SurrealDB "time" member ("1.2ms", "830.5µs", "2s") in seconds."""
    m = re.fullmatch(r"([0-9.]+)(ns|µs|us|ms|s)", text)
    scale = {"ns": 1e-9, "µs": 1e-6, "us": 1e-6, "ms": 1e-3, "s": 1.0}[m.group(2)]
    return float(m.group(1)) * scale


def json_str(text):
    # The same escapes as the tool's own quoting for these ASCII texts.
    return json.dumps(text, ensure_ascii=False)


# --- the benchmarks ---------------------------------------------------------

def bench_startup():
    t = side_by_side([f"{TOOL} --describe", "/bin/true", "curl --version"], base_env(), runs=300, warmup=20)
    record("start-up: --describe vs /bin/true", fmt_s(t[0]), fmt_s(t[1]), pairs.pair_ratio(t[0], t[1]), "report", None)
    record("start-up: --describe vs curl --version", fmt_s(t[0]), fmt_s(t[2]), pairs.pair_ratio(t[0], t[2]), "report",
           None)


def bench_surreal_search(peers):
    ns = "bench"
    rows = [json.dumps({"title": f"Record {i}", "body": (
        "Weekly meeting notes and budget review " if i % 50 == 0 else "Plain text about other things ") * 3})
        for i in range(10_000)]
    surreal_insert(peers.surreal, ns, rows)
    query = "meeting"  # one word: the commands are split at blanks
    sql = (f"LET $q = {json_str(query)}; SELECT meta::id(id) AS id, title, body FROM type::table(\"doc_node\") "
           f"WHERE string::lowercase(title ?? '') CONTAINS $q OR string::lowercase(body ?? '') CONTAINS $q LIMIT 8;")
    fd, name = tempfile.mkstemp(suffix=".sql")
    os.close(fd)
    sql_file = Path(name)
    sql_file.write_text(sql)
    env = base_env(SURREAL_URL=peers.surreal, SURREAL_NS=ns, SURREAL_DB=ns)
    curl = (f"curl -s -X POST {peers.surreal}/sql -H Accept:application/json -H Surreal-NS:{ns} "
            f"-H Surreal-DB:{ns} --data-binary @{sql_file}")
    t = side_by_side([f"{TOOL} {query} --surreal --json", curl], env, runs=60)
    ratio = pairs.pair_ratio(t[0], t[1])
    record("search --surreal --json, 10 000 records, vs one curl process", fmt_s(t[0]), fmt_s(t[1]), ratio,
           "<= 1.0x", ratio <= 1.0)
    sql_file.unlink()


def joplin_post(peers, note):
    host = peers.joplin.split("//", 1)[1]
    c = http.client.HTTPConnection(host)
    c.request("POST", f"/notes?token={peers.token}", body=json.dumps(note).encode(),
              headers={"Content-Type": "application/json"})
    r = c.getresponse()
    r.read()
    c.close()
    if r.status != 200:
        raise RuntimeError(f"Joplin POST /notes answered {r.status}")


def wait_joplin_search(peers, word, want):
    env = base_env(JOPLIN_URL=peers.joplin, JOPLIN_TOKEN=peers.token)
    deadline = time.time() + 60
    while time.time() < deadline:
        out = subprocess.run([TOOL, word, "--joplin", "-n", "100"], env=env, capture_output=True, text=True).stdout
        if out.count("\n") >= want:
            return
        time.sleep(0.2)
    raise RuntimeError("Joplin did not index the benchmark notes in time")


def bench_default_pair(peers):
    for i in range(200):
        body = ("Weekly meeting notes and budget review. " if i % 10 == 0 else "Plain text about other things. ") * 5
        joplin_post(peers, {"title": f"note {i}", "body": body})
    wait_joplin_search(peers, "meeting", 8)
    ns = "bench"
    env = base_env(SURREAL_URL=peers.surreal, SURREAL_NS=ns, SURREAL_DB=ns, JOPLIN_URL=peers.joplin,
                   JOPLIN_TOKEN=peers.token)
    runs = 60
    before = peers.cpu_seconds()
    t, cpu = side_by_side([f"{TOOL} meeting", f"{TOOL} meeting --joplin", f"{TOOL} meeting --surreal"], env, runs=runs,
                       with_cpu=True)
    # The three commands together asked each peer twice per round (pair and
    # alone): half the peers' CPU per round is what one pair search costs.
    peers_cpu = (peers.cpu_seconds() - before) / (2 * (runs + 5))
    both, joplin, surreal = (statistics.median(x) for x in t)
    slower = max(joplin, surreal)
    ratio = pairs.pair_ratio(t[0], t[1] if joplin >= surreal else t[2])
    record("search, default pair vs the slower backend alone", fmt_s(t[0]),
           fmt_s(t[1] if joplin >= surreal else t[2]), ratio, "<= 1.1x", ratio <= 1.1)
    # On two cores the two peers and the tool compete for the processor: the
    # pair cannot finish before all their work has run on both cores.
    bound = max(slower, (peers_cpu + cpu[0]) / 2)
    RESULTS.append(("  pair vs the machine's limit: max(slower alone, CPU of peers + tool / 2 cores)", fmt_s(t[0]),
                    f"{bound * 1000:.2f} ms (peers' CPU {peers_cpu * 1000:.1f} ms, tool's {cpu[0] * 1000:.1f} ms)",
                    f"{both / bound:.2f}x", "report", "-"))


class DelayHandler(http.server.BaseHTTPRequestHandler):
    """Answers every request after 300 ms with an empty answer of either backend."""

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        time.sleep(0.3)
        body = b'{"items":[]}' if self.path.startswith("/search") else b'[{"status":"OK","result":[]}]'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = _answer

    def log_message(self, *args):
        pass


def bench_fan_out():
    servers = []
    for _ in range(2):
        s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), DelayHandler)
        threading.Thread(target=s.serve_forever, daemon=True).start()
        servers.append(s)
    env = base_env(JOPLIN_URL=f"http://127.0.0.1:{servers[0].server_port}", JOPLIN_TOKEN="t",
                   SURREAL_URL=f"http://127.0.0.1:{servers[1].server_port}")
    t = side_by_side([f"{TOOL} q", f"{TOOL} q --joplin"], env, runs=20, warmup=2)
    ratio = pairs.pair_ratio(t[0], t[1])
    record("fan-out: two 300 ms backends vs one", fmt_s(t[0]), fmt_s(t[1]), ratio, "<= 1.1x", ratio <= 1.1)
    for s in servers:
        s.shutdown()


def make_docs(folder, count, size=64, tag="doc"):
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for i in range(count):
        p = folder / f"{tag}{i:05d}.md"
        p.write_text((f"{tag} {i} about topic {i % 37} " * (size // 24 + 1))[:size])
        paths.append(str(p))
    return paths


def count_connects(cmd, env):
    r = subprocess.run(["strace", "-f", "-e", "trace=connect", "-o", "/dev/stdout", *cmd], env=env,
                       capture_output=True, text=True)
    return sum(1 for line in r.stdout.splitlines() if "connect(" in line and "AF_INET" in line)


def replay_ingest(peers, ns, docs):
    """The requests of an ingest of new documents, replayed over one kept-alive
    connection per peer: the peers' own time plus loopback round trips."""
    s_host = peers.surreal.split("//", 1)[1]
    j_host = peers.joplin.split("//", 1)[1]
    sc, jc = http.client.HTTPConnection(s_host), http.client.HTTPConnection(j_host)
    own = 0.0
    t = time.perf_counter()
    for path in docs:
        body = Path(path).read_text()
        doc_id = os.urandom(16).hex()
        jc.request("GET", f"/notes/{doc_id}?fields=id,body&token={peers.token}")
        jc.getresponse().read()
        jc.request("POST", f"/notes?token={peers.token}", headers={"Content-Type": "application/json"},
                   body=json.dumps({"id": doc_id, "title": Path(path).name, "body": body, "source_url": path}))
        jc.getresponse().read()
        for sql in (f'SELECT body FROM type::record("doc_node", "{doc_id}");',
                    f'UPSERT type::record("doc_node", "{doc_id}") CONTENT '
                    + json.dumps({"title": Path(path).name, "body": body, "source": path,
                                  "ingested_by": "tavro-rag"}) + ";"):
            for statement in surreal_sql(peers.surreal, ns, sql, sc):
                own += statement_time(statement["time"])
    wall = time.perf_counter() - t
    sc.close()
    jc.close()
    return wall, own


def curl_loop(peers, ns, docs, backends=("joplin", "surreal")):
    """One curl process per request, as a shell loop would do it."""
    t = time.perf_counter()
    for path in docs:
        body = Path(path).read_text()
        doc_id = os.urandom(16).hex()
        note = json.dumps({"id": doc_id, "title": Path(path).name, "body": body, "source_url": path})
        upsert = (f'UPSERT type::record("doc_node", "{doc_id}") CONTENT '
                  + json.dumps({"title": Path(path).name, "body": body, "source": path,
                                "ingested_by": "tavro-rag"}) + ";")
        sh = ["-H", "Accept: application/json", "-H", f"Surreal-NS: {ns}", "-H", f"Surreal-DB: {ns}"]
        commands = []
        if "joplin" in backends:
            commands += [["curl", "-s", "-o", "/dev/null", f"{peers.joplin}/notes/{doc_id}?fields=id,body&token={peers.token}"],
                         ["curl", "-s", "-o", "/dev/null", "-X", "POST", "-H", "Content-Type: application/json",
                          "--data-binary", note, f"{peers.joplin}/notes?token={peers.token}"]]
        if "surreal" in backends:
            commands += [["curl", "-s", "-o", "/dev/null", "-X", "POST", *sh, "--data-binary",
                          f'SELECT body FROM type::record("doc_node", "{doc_id}");', f"{peers.surreal}/sql"],
                         ["curl", "-s", "-o", "/dev/null", "-X", "POST", *sh, "--data-binary", upsert,
                          f"{peers.surreal}/sql"]]
        for cmd in commands:
            subprocess.run(cmd, check=True)
    return time.perf_counter() - t


def bench_ingest(peers, work):
    ns = "ingest"
    env = base_env(SURREAL_URL=peers.surreal, SURREAL_NS=ns, SURREAL_DB=ns, JOPLIN_URL=peers.joplin,
                   JOPLIN_TOKEN=peers.token)
    ours = []
    for rep in range(3):
        docs = make_docs(work / f"ingest{rep}", 1000, tag=f"ing{rep}x")
        t = time.perf_counter()
        subprocess.run([TOOL, "ingest", *docs], env=env, check=True, stdout=subprocess.DEVNULL)
        ours.append(time.perf_counter() - t)
    connects = count_connects([TOOL, "ingest", *make_docs(work / "ingest-c", 50, tag="conn")], env)
    replay = [replay_ingest(peers, ns, make_docs(work / f"replay{r}", 1000, tag=f"rep{r}x")) for r in range(3)]
    replay_wall = [w for w, _ in replay]
    curl_docs = make_docs(work / "curl", 100, tag="curlx")
    curl = curl_loop(peers, ns, curl_docs)
    ours_rate = 1000 / statistics.median(ours)
    curl_rate = len(curl_docs) / curl
    record("ingest 1000 files, both peers: docs/s vs a curl loop (100 docs)", f"{ours_rate:.0f} docs/s",
           f"{curl_rate:.0f} docs/s", ours_rate / curl_rate, ">= 10x", ours_rate / curl_rate >= 10)
    ratio = statistics.median(ours) / statistics.median(replay_wall)
    own = statistics.median([o for _, o in replay])
    record("ingest 1000 files vs peers' own time + round trips (one kept-alive connection each)",
           fmt_s(ours), fmt_s(replay_wall) + f" (SurrealDB statements {own * 1000:.0f} ms)", ratio, "<= 1.5x",
           ratio <= 1.5)
    # Per backend: where the time goes.
    for backend in ("joplin", "surreal"):
        t = time.perf_counter()
        docs = make_docs(work / f"only-{backend}", 1000, tag=f"only{backend}x")
        t = time.perf_counter()
        subprocess.run([TOOL, "ingest", *docs, f"--{backend}"], env=env, check=True, stdout=subprocess.DEVNULL)
        rate = 1000 / (time.perf_counter() - t)
        loop_docs = make_docs(work / f"curl-{backend}", 100, tag=f"curl{backend}x")
        loop_rate = len(loop_docs) / curl_loop(peers, ns, loop_docs, (backend,))
        RESULTS.append((f"  ingest --{backend} alone vs a curl loop", f"{rate:.0f} docs/s", f"{loop_rate:.0f} docs/s",
                        f"{rate / loop_rate:.2f}x", ">= 10x", "met" if rate / loop_rate >= 10 else "MISSED"))
    RESULTS.append(("connections opened by an ingest of 50 files into both peers", str(connects), "2", "", "1 per backend",
                    "met" if connects == 2 else "MISSED"))


def bench_micro():
    out = subprocess.run([MICRO, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"], capture_output=True, text=True, check=True)
    data = {b["name"]: b for b in json.loads(out.stdout)["benchmarks"]}
    med = lambda name: data[f"{name}_median"]["real_time"]  # noqa: E731 (milliseconds)
    for snip, base, label in (("BM_SnippetNoMatch", "BM_NormaliseOnly", "snippet, 10 MB body, no match"),
                              ("BM_SnippetAdversarial", "BM_NormaliseOnlyAdversarial",
                               "snippet, 10 MB of 'a', query a{1000}b")):
        ratio = med(snip) / med(base)
        record(f"{label} vs whitespace normalisation alone", f"{med(snip):.1f} ms", f"{med(base):.1f} ms", ratio,
               "<= 3x", ratio <= 3)
    return med("BM_JoplinAnswerEightNotesOf4MB")


def bench_memory(peers, work):
    ns = "memory"
    folder = work / "big"
    folder.mkdir()
    chunk = ("Large document text with words and numbers 12345. " * 200 + "\n").encode()
    paths = []
    for i in range(20):
        p = folder / f"big{i:02d}.txt"
        with open(p, "wb") as f:
            for _ in range((10 << 20) // len(chunk)):
                f.write(chunk)
        paths.append(str(p))
    total = sum(os.path.getsize(p) for p in paths)
    env = base_env(SURREAL_URL=peers.surreal, SURREAL_NS=ns, SURREAL_DB=ns)
    r = subprocess.run(["/usr/bin/time", "-f", "%M", TOOL, "ingest", *paths, "--surreal"], env=env,
                       capture_output=True, text=True, check=True)
    peak = int(r.stderr.strip().splitlines()[-1]) * 1024
    goal = 1.5 * total + (16 << 20)
    record("peak memory, ingest of 200 MB (20 x 10 MB) into SurrealDB", f"{peak / 2**20:.0f} MiB",
           f"{total / 2**20:.0f} MiB of documents", peak / total, "<= 1.5x + 16 MiB", peak <= goal)


def bench_big_answer(peers, micro_ms):
    body = ("Spring plans and meeting notes, written out at length. " * 80 + "\n") * 900  # ~4 MB
    for i in range(8):
        joplin_post(peers, {"title": f"big {i}", "body": f"zqbignote {i} " + body})
    wait_joplin_search(peers, "zqbignote", 8)
    env = base_env(JOPLIN_URL=peers.joplin, JOPLIN_TOKEN=peers.token)
    url = f"{peers.joplin}/search?query=zqbignote&fields=id,title,body&limit=8&token={peers.token}"
    t = side_by_side([f"{TOOL} zqbignote --joplin", f"curl -s -o /dev/null {url}"], env, runs=10, warmup=2)
    transfer = statistics.median(t[1])
    record("search with 8 Joplin notes of 4 MB: whole search vs the transfer alone (curl)", fmt_s(t[0]), fmt_s(t[1]),
           pairs.pair_ratio(t[0], t[1]), "report", None)
    RESULTS.append(("  of which parsing + snippets (micro-benchmark, same shape)", f"{micro_ms:.1f} ms",
                    f"{transfer * 1000:.1f} ms transfer", f"{micro_ms / 1000 / transfer:.2f}x", "report", "-"))


def main():
    if not Path(TOOL).exists() or not Path(MICRO).exists():
        sys.exit("bench: build first (bench/run.sh does)")
    peers = Peers()
    work = Path(tempfile.mkdtemp(prefix="tavro-bench-docs-"))
    try:
        log("start-up")
        bench_startup()
        log("search against SurrealDB with 10 000 records")
        bench_surreal_search(peers)
        log("search with the default pair")
        bench_default_pair(peers)
        log("fan-out against two 300 ms backends")
        bench_fan_out()
        log("ingest of 1000 files")
        bench_ingest(peers, work)
        log("micro-benchmarks")
        micro_ms = bench_micro()
        log("peak memory of a 200 MB ingest")
        bench_memory(peers, work)
        log("search with large Joplin notes")
        bench_big_answer(peers, micro_ms)
    finally:
        peers.stop()
        shutil.rmtree(work, ignore_errors=True)

    header = ("figure", "ours", "comparison", "ratio", "goal", "")
    lines = [f"Run {time.strftime('%Y-%m-%d %H:%M %Z')} on {platform.node()}: {os.cpu_count()} cores, "
             f"{platform.machine()}, {platform.platform()}", "",
             "| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in RESULTS]
    print("\n".join(lines))


if __name__ == "__main__":
    main()
