#!/usr/bin/env python3
"""Checks README.md against the tool: what it shows is what the tool prints,
and what it offers to copy runs.

  python3 scripts/check-readme.py build/release
  python3 scripts/check-readme.py build/release --readme COPY.md   # a changed copy

Every indented block of README.md says what it is in an HTML comment line
right before it (a blank line between the two, so that the block still
renders as code), and that kind decides what is done with it:

  <!-- readme-check: example -->       `$ tavro-rag ARGS` lines, each with its
                                       output below it
  <!-- readme-check: quick-start -->   the Quick start's commands
  <!-- readme-check: synopsis -->      the command synopsis
  <!-- readme-check: surrealql -->     SurrealQL statements (3.x spelling)
  <!-- readme-check: mcp-json -->      a client's whole JSON configuration
  <!-- readme-check: mcp-env -->       the "env" member of a JSON entry alone
  <!-- readme-check: mcp-toml -->      Codex's TOML table
  <!-- readme-check: mcp-command -->   a command line that adds the server
  <!-- readme-check: packages -->      an `apt-get install` of Debian packages
                                       first, then commands not run
  <!-- readme-check: not-run (why) --> commands not run here, and why

A block without a marker, a marker of another kind, or a marker that is not
right before a block fails the check, so that a new block is looked at:
the marker, never the block's first word, says what a block is.

What is checked:

- Every example is what the tool prints with the demo data. An example is
  a line "$ tavro-rag ARGS" and the lines right below it up to the next such
  line or the block's end, its output (standard output and standard error,
  as a terminal shows them). The check starts its own peers on free
  loopback ports, ingests the samples from the demo's fixed place as
  scripts/demo.sh does, runs each example in turn in an empty folder and
  compares byte for byte, once with the SurrealDB 3.x engine and once with
  the 2.x one.
- The Quick start block runs in a folder of its own whose notes/ holds
  copies of the Markdown samples, against the 3.x peer in a namespace and
  database of its own and the Joplin peer, after the examples (its notes
  would otherwise be hits there). `export JOPLIN_TOKEN=...` stands for the
  user's token: the check's own is in its environment. Each command must
  exit 0 without a warning, an ingest must report, and a search must find
  something (Joplin indexes new notes and SurrealDB builds its words
  indexes a moment later, so a search is tried again for a while).
- The words mode's SurrealQL statements run as given on the 3.x peer and,
  with FULLTEXT spelt SEARCH as the README says, on the 2.x peer.
- The literal commands of the synopsis (`tavro-rag --describe`, each side
  of `-h | --help`, ...) exit 0; the lines with placeholders are templates.
- The MCP client configurations parse (JSON, the "env" fragment inside an
  object, Codex's TOML) and start `tavro-rag --mcp`; the `claude mcp add`
  line is only read (see below) for the server command after its `--`.
- The package names of the `apt-get install` command are installed here
  (asked of dpkg, where there is one): scripts/setup.sh installs them for
  the test run.
- The inspector command (the README's one `npx ...` command, quoted in the
  prose) runs word for word from an empty folder, with the built tavro-rag
  first on PATH and the inspector that tests/mcp/install.sh installed: npx
  takes a package from the nearest folder above the working one that holds
  node_modules, so the empty folder sits in one whose node_modules links to
  tests/mcp's. npm runs offline with an empty cache of its own, in a network
  namespace with no route out where one can be made; the tools it lists
  must include search, fetch and ingest. Node older than 20 cannot run the
  inspector (Debian 12's Node 18 lacks CustomEvent): there the check says it
  skipped it.

A README command is never handed to a shell. Its words are split, quoted and
globbed as a shell would (shlex, then glob in the folder it runs in), and a
command that needs more of a shell than that ($, `, ;, |, &, <, >, brackets
or a backslash) fails the check. Two things beyond words are read
explicitly: a Quick start line's trailing `# comment` is left out, and its
`export NAME=...` stands for a setting the check's environment must hold.

Not run here, and why (their markers say so in short):
- `bash scripts/demo.sh`, `bash scripts/demo.sh stop`: the demo installs and
  builds, and its pair lives in the fixed /var/tmp/tavro-rag-demo on the
  fixed ports 9473 and 41184 when free, which a user's own demo or
  SurrealDB may hold; `stop` removes that folder. The check uses the demo's
  own pieces instead (scripts/lib/demo.sh, run by bash with text of this
  file's own: the samples' place and the environment the demo's closing
  block sets).
- `bash scripts/test.sh`: the test run itself, which runs this check.
- What follows the `apt-get install` of the packages block (`cmake --preset
  install && cmake --build --preset install`, `cpack -G DEB`, `apt-get
  install ./build/install/...deb`): a second whole build and an install into
  the system; the test run builds the package from the release tree and
  checks it unpacked (scripts/check-package.sh).
- `curl ... https://install.surrealdb.com | sh`, `surreal start ...`:
  downloads a binary from outside the package registries, and the server
  binds the fixed port 9473 with its data in /var/lib/surrealdb; the test
  peers are SurrealDB's 3.x and 2.x engines behind the same HTTP /sql.
- The Vertex AI block (`gcloud auth login`, the exports, `tavro-rag ...
  --vertex`): needs gcloud, a Google Cloud project and the network; the
  test run covers Vertex against a local stand-in (tests/peers/vertex).
- `claude mcp add ...`: needs Claude Code, which nothing here installs.
- `bash bench/run.sh`: a benchmark taking minutes, not a check.
- Commands quoted inline in the prose (`cmake --install ...`, `apt-get
  remove tavro-rag`, `gcloud ...`, `bash scripts/check-package.sh ...`,
  `bash scripts/fuzz.sh`) are not run either; the test run runs the last
  two.

The peers are stopped at the end, also when the check fails or is
interrupted; the demo's folder goes again when the check made it and nothing
but the samples is in it.
"""

import argparse
import difflib
import glob
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tomllib
import urllib.error
import urllib.request
from dataclasses import dataclass
from pathlib import Path

ME = "check-readme"
ROOT = Path(__file__).resolve().parent.parent

KINDS = {
    "example", "quick-start", "synopsis", "surrealql", "mcp-json", "mcp-env",
    "mcp-toml", "mcp-command", "packages", "not-run",
}
MCP_KINDS = ("mcp-json", "mcp-env", "mcp-toml", "mcp-command")
MARKER = re.compile(r"<!-- readme-check: ([a-z-]+)(?: \((.+)\))? -->")
EXAMPLE_PREFIX = "$ tavro-rag "

# What a README command may hold: anything past words, quotes and globs
# would need a shell, which no README text is given to.
NEEDS_SHELL = re.compile(r"[$`;|&<>()\\]")

# How long a Quick start search is tried again while the stores index.
QUICK_START_PATIENCE = 20.0


class Failure(Exception):
    """Ends the check: a message and, when there is one, the output that
    tells why."""

    def __init__(self, message, log=b""):
        super().__init__(message)
        self.log = log


@dataclass(frozen=True)
class Block:
    """One indented block of README.md: its first line's number, the "## "
    section it is in, its marker's kind and reason, and its lines with the
    four spaces taken off."""

    line: int
    section: str
    kind: str | None
    reason: str | None
    lines: tuple

    @property
    def text(self):
        return "".join(line + "\n" for line in self.lines)

    def name(self):
        return f"README.md line {self.line} ('{self.lines[0].strip()}', section '{self.section}')"


@dataclass(frozen=True)
class Example:
    """One example: its line in README.md, the arguments after `$ tavro-rag `
    and the bytes README.md shows it printing."""

    line: int
    command: str
    expected: bytes


def say(message):
    print(f"{ME}: {message}", flush=True)


def warn(message):
    print(f"{ME}: {message}", file=sys.stderr, flush=True)


# --- README.md's blocks and their markers


def read_blocks(readme_text):
    """README text's indented blocks (four spaces or more, the four taken
    off), each with the marker above it, and the problems with markers found
    on the way (a marker not right before a block, one spelt wrongly)."""
    lines = readme_text.split("\n")
    blocks, problems = [], []
    section = ""
    marker = None  # (line number, kind, reason) waiting for its block
    body, start = [], 0
    for number, line in enumerate(lines + [""], 1):
        if line.startswith("    "):
            if not body:
                start = number
                if marker and marker[0] != number - 2:
                    problems.append(f"README.md line {marker[0]}: put exactly one blank line between the marker and its block")
            body.append(line[4:])
            continue
        if body:
            kind, reason = (marker[1], marker[2]) if marker else (None, None)
            blocks.append(Block(start, section, kind, reason, tuple(body)))
            body, marker = [], None
        stripped = line.strip()
        if not stripped:
            continue
        if marker:
            problems.append(f"README.md line {marker[0]}: the marker is not right before an indented block")
            marker = None
        if stripped.startswith("<!-- readme-check"):
            match = MARKER.fullmatch(stripped)
            if match:
                marker = (number, match[1], match[2])
            else:
                problems.append(f"README.md line {number}: a marker reads <!-- readme-check: KIND --> or <!-- readme-check: not-run (why) -->, not {stripped}")
        elif line.startswith("## "):
            section = line[3:]
    if marker:
        problems.append(f"README.md line {marker[0]}: the marker is not right before an indented block")
    return blocks, problems


def block_problems(block):
    """What is wrong with a block's marker, as lines to show."""
    if block.kind is None:
        return [f"{block.name()} has no <!-- readme-check: KIND --> line before it"]
    if block.kind not in KINDS:
        return [f"{block.name()} is marked '{block.kind}', which is not a kind this check knows ({', '.join(sorted(KINDS))})"]
    if block.kind == "not-run" and not block.reason:
        return [f"{block.name()} is marked not-run without saying why: not-run (why)"]
    if block.kind != "not-run" and block.reason:
        return [f"{block.name()} is marked '{block.kind} ({block.reason})': only not-run takes a reason"]
    problems = []
    if block.kind != "example":
        problems += [f"{block.name()} is marked '{block.kind}' but holds the example line '{line}'"
                     for line in block.lines if line.startswith(EXAMPLE_PREFIX)]
    if block.kind == "example" and not block.lines[0].startswith(EXAMPLE_PREFIX):
        problems.append(f"{block.name()} is marked example but does not start with '{EXAMPLE_PREFIX}'")
    return problems


def marked_blocks(readme_text):
    """The blocks of README text, each with a known kind; fails naming every
    block whose marker is missing or wrong."""
    blocks, problems = read_blocks(readme_text)
    for block in blocks:
        problems += block_problems(block)
    if problems:
        raise Failure("README.md's blocks are not all marked as this check reads them:\n  " + "\n  ".join(problems))
    return blocks


def of_kind(blocks, *kinds):
    return [block for block in blocks if block.kind in kinds]


def read_examples(blocks):
    """The examples of the example blocks, in README.md order."""
    examples = []
    for block in of_kind(blocks, "example"):
        starts = [offset for offset, line in enumerate(block.lines) if line.startswith(EXAMPLE_PREFIX)]
        for start, end in zip(starts, starts[1:] + [len(block.lines)]):
            output = "".join(line + "\n" for line in block.lines[start + 1:end])
            examples.append(Example(block.line + start, block.lines[start][len(EXAMPLE_PREFIX):], output.encode()))
    return examples


def inline_npx_commands(readme_text):
    """The `npx ...` commands quoted inline in README text."""
    return [match[1] for match in re.finditer(r"`(npx [^`]*)`", readme_text)]


# --- Words of a README command


def glob_patterns(command):
    """The command with each glob character inside quotes escaped, so that
    its words, split, are the patterns a shell would glob with."""
    out, quote = [], None
    for char in command:
        if quote and char == quote:
            quote = None
        elif quote and char in "*?[":
            char = glob.escape(char)
        elif not quote and char in "'\"":
            quote = char
        out.append(char)
    return "".join(out)


def split_words(command):
    """A command's words, split and unquoted as a shell does."""
    try:
        return shlex.split(command)
    except ValueError as error:
        raise Failure(f"README.md's '{command}' cannot be split into words: {error}") from None


def shell_words(command, cwd):
    """The words a shell makes of a command run in cwd: split and unquoted,
    each unquoted glob replaced by the sorted names it matches (kept as it is
    when nothing matches). Callers have refused a command that needs more of
    a shell than that."""
    assert not NEEDS_SHELL.search(command), command
    words = []
    for word, pattern in zip(split_words(command), split_words(glob_patterns(command)), strict=True):
        matches = sorted(glob.glob(pattern, root_dir=cwd)) if glob.has_magic(pattern) else []
        words += matches or [word]
    return words


def without_comment(line):
    """A Quick start line without its trailing `# comment`."""
    return re.sub(r"(^|\s+)#.*", "", line).strip()


# --- Checks that need no peer


def mcp_entry(kind, text):
    """The tavro-rag server entry of a client configuration block."""
    if kind == "mcp-toml":
        return tomllib.loads(text)["mcp_servers"]["tavro-rag"]
    if kind == "mcp-env":
        return {"command": "tavro-rag", "args": ["--mcp"], **json.loads("{" + text + "}")}
    document = json.loads(text)
    servers = document.get("mcpServers") or document["servers"]
    entry = servers["tavro-rag"]
    if "servers" in document:
        assert entry["type"] == "stdio", "VS Code wants a type"
    return entry


def check_mcp_config(block):
    """Fails unless a configuration block starts `tavro-rag --mcp`."""
    if block.kind == "mcp-command":
        for line in filter(None, block.lines):
            if NEEDS_SHELL.search(line):
                raise Failure(f"{block.name()}: '{line}' needs a shell feature this check does not read")
            words = split_words(line)
            server = []
            for position, word in enumerate(words):
                if word == "--":
                    server = words[position + 1:]
            if server != ["tavro-rag", "--mcp"]:
                raise Failure(f"{block.name()}: '{line}' does not start tavro-rag --mcp after its --")
        return
    try:
        entry = mcp_entry(block.kind, block.text)
        assert entry["command"] == "tavro-rag", entry["command"]
        assert entry["args"] == ["--mcp"], entry["args"]
        env = entry.get("env", {})
        assert isinstance(env, dict) and all(isinstance(value, str) for value in env.values()), env
    except Exception as error:
        raise Failure(f"{block.name()}: client configuration ({block.kind}) does not parse as one that starts tavro-rag --mcp",
                      f"{type(error).__name__}: {error}\n".encode()) from None


def first_command(lines):
    """The words of the first command of a block: its lines up to one not
    continued by a backslash."""
    words = []
    for line in lines:
        words += line.removesuffix("\\").split()
        if not line.endswith("\\"):
            break
    return words


def check_packages(block):
    """The package names the block's `apt-get install` names, each installed
    here (asked of dpkg, where there is one). Returns how many were asked."""
    words = first_command(block.lines)
    if words[:2] != ["apt-get", "install"]:
        raise Failure(f"{block.name()} is marked packages but does not start with apt-get install")
    if not shutil.which("dpkg-query"):
        return 0
    names = [word for word in words[2:] if not word.startswith("-")]
    for name in names:
        status = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", name],
                                capture_output=True, text=True).stdout
        if status != "installed":
            raise Failure(f"README.md installs '{name}', which is not installed here (scripts/setup.sh should have)")
    return len(names)


# --- The demo's pieces (scripts/lib/demo.sh), run by bash with text of this file's own


def demo_lib(script, *args, env=None):
    """Runs `script` (text of this file, never README text) in bash with
    scripts/lib/demo.sh sourced and args as $1, $2, ...; returns the run."""
    lib = ROOT / "scripts" / "lib" / "demo.sh"
    return subprocess.run(["bash", "-c", f'source "$1" && shift && {script}', "demo.sh", str(lib), *args],
                          env=env, capture_output=True)


def demo_places():
    """The demo's folder and the samples' fixed place in it."""
    run = demo_lib('printf "%s\\0%s\\0" "$DEMO_HOME" "$DEMO_SAMPLES"')
    if run.returncode != 0:
        raise Failure("reading scripts/lib/demo.sh", run.stderr)
    home, samples, _ = run.stdout.decode().split("\0")
    return Path(home), Path(samples)


def demo_copy_samples():
    run = demo_lib('demo_copy_samples "$1"', str(ROOT))
    if run.returncode != 0:
        raise Failure("copying the samples to the demo's place", run.stderr)


def demo_environment(state):
    """This process's environment as the demo's closing block leaves a shell
    that points the tool at the pair whose state is in `state`."""
    run = demo_lib('demo_env "$1" && env -0', str(state))
    if run.returncode != 0:
        raise Failure("setting the demo's environment", run.stderr)
    pairs = (entry.split("=", 1) for entry in run.stdout.decode().split("\0") if "=" in entry)
    return {name: value for name, value in pairs}


def demo_wait_indexed(tool, env):
    if demo_lib('demo_wait_indexed "$1"', str(tool), env=env).returncode != 0:
        raise Failure("Joplin did not index the samples")


# --- The peers


def start_peers(state):
    """Starts the test peers with their state in `state`; returns their
    URLs (surreal: 3.x, surreal2: 2.x, joplin)."""
    run = subprocess.run(["bash", str(ROOT / "tests" / "peers" / "peers.sh"), "start", str(state)],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if run.returncode != 0:
        raise Failure("starting the peers", run.stdout)
    return {peer: (state / f"{peer}.url").read_text().strip() for peer in ("surreal", "surreal2", "joplin")}


def stop_peers(state):
    subprocess.run(["bash", str(ROOT / "tests" / "peers" / "peers.sh"), "stop", str(state)],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ingest_samples(tool, samples, env, what):
    run = subprocess.run([str(tool), "ingest", *sorted(glob.glob(f"{glob.escape(str(samples))}/*"))],
                         env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if run.returncode != 0:
        raise Failure(f"ingesting the samples into {what}", run.stdout)


# --- The examples


def lines_of(output):
    """Output's lines for a diff, each with its line feed (the last one
    without, when the output does not end in one)."""
    return re.findall(r"[^\n]*\n|[^\n]+$", output.decode(errors="replace"))


def example_difference(example, tool, env, cwd):
    """None when the example prints its README output and exits 0, else
    what to show: the exit code and a diff."""
    if NEEDS_SHELL.search(example.command):
        return "needs a shell feature this check does not run"
    try:
        args = shell_words(example.command, cwd)
    except Failure as failure:
        return str(failure)
    run = subprocess.run([str(tool), *args], cwd=cwd, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if run.returncode == 0 and run.stdout == example.expected:
        return None
    diff = "".join(line if line.endswith("\n") else line + "\n\\ No newline at end of file\n"
                   for line in difflib.unified_diff(lines_of(example.expected), lines_of(run.stdout),
                                                    "README.md", "tavro-rag output"))
    return f"(exit {run.returncode}) differs from the demo data:\n{diff}".removesuffix("\n")


def run_examples(examples, tool, env, cwd, major):
    """Runs every example against the SurrealDB engine env points at; says
    what differs and returns how many did."""
    failures = 0
    for example in examples:
        difference = example_difference(example, tool, env, cwd)
        if difference:
            warn(f"README.md line {example.line}: example 'tavro-rag {example.command}' on SurrealDB {major}.x {difference}")
            failures += 1
    return failures


# --- The words mode's SurrealQL statements


def post_sql(url, text, namespace):
    """SurrealDB's answer to statements sent to url's /sql, in a namespace
    and database of their own; None when nothing answers."""
    request = urllib.request.Request(f"{url}/sql", data=text.encode(), method="POST", headers={
        "Accept": "application/json", "surreal-ns": namespace, "surreal-db": namespace})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))  # loopback: no proxy
    try:
        with opener.open(request) as response:
            return response.read()
    except urllib.error.HTTPError as error:
        return error.read()
    except (urllib.error.URLError, OSError):
        return None


def check_statements(url, text, what):
    """Fails unless every statement of text runs with status OK."""
    answer = post_sql(url, text, "readme_statements")
    if answer is None:
        raise Failure(f"README.md's SurrealQL statements: no answer from the {what} peer")
    try:
        results = json.loads(answer)
    except ValueError:
        results = None
    if not (isinstance(results, list) and results
            and all(isinstance(result, dict) and result.get("status") == "OK" for result in results)):
        raise Failure(f"README.md's SurrealQL statements fail on {what}", answer)


# --- The Quick start


def quick_start_verdict(command, args, out):
    """Whether a Quick start command's output found something (True) or
    nothing yet (False); fails on a JSON answer with warnings, or none."""
    if "--json" not in args:
        return bool(out)
    try:
        document = json.loads(out)
        clean = not document["warnings"]
        found = bool(document.get("results", document.get("documents")))
    except (ValueError, TypeError, KeyError, AttributeError):
        clean = False
    if not clean:
        raise Failure(f"README.md's Quick start '{command}' gives no JSON document without warnings", out)
    return found


def run_quick_start_command(command, tool, env, cwd):
    """Runs one Quick start command until it finds something; fails when it
    exits non-zero, warns, or finds nothing for a while."""
    args = shell_words(command.removeprefix("tavro-rag "), cwd)
    deadline = time.monotonic() + QUICK_START_PATIENCE
    while True:
        run = subprocess.run([str(tool), *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True)
        if run.returncode != 0:
            raise Failure(f"README.md's Quick start '{command}' exits {run.returncode}", run.stderr)
        if any(line.startswith(b"warn[") for line in run.stderr.split(b"\n")):
            raise Failure(f"README.md's Quick start '{command}' warns", run.stderr)
        if quick_start_verdict(command, args, run.stdout):
            return
        # Nothing found yet: Joplin indexes new notes, SurrealDB builds a
        # words index, a moment after the ingest.
        if time.monotonic() > deadline:
            raise Failure(f"README.md's Quick start '{command}' gives nothing for copies of the samples", run.stderr)
        time.sleep(0.1)


def run_quick_start(block, tool, env, cwd):
    """Runs a Quick start block's commands in order; returns how many ran."""
    ran = 0
    for line in block.lines:
        command = without_comment(line)
        if not command:
            continue
        export = re.fullmatch(r"export ([A-Z_]+)=\.\.\.", command)
        if export:
            if not env.get(export[1]):
                raise Failure(f"README.md's Quick start sets {export[1]}, which this check's environment lacks")
            continue
        if not command.startswith("tavro-rag "):
            raise Failure(f"README.md's Quick start line '{command}' is not one this check knows how to run")
        if NEEDS_SHELL.search(command):
            raise Failure(f"README.md's Quick start line '{command}' needs a shell feature this check does not run")
        run_quick_start_command(command, tool, env, cwd)
        ran += 1
    return ran


# --- The synopsis


def synopsis_commands(block):
    """The literal commands of a synopsis block, as argument lists: lines
    without a placeholder, each side of an "a | b"."""
    commands = []
    for line in block.lines:
        if line.startswith("tavro-rag ") and not any(char in line for char in "\"[<"):
            commands += [side.split() for side in line.removeprefix("tavro-rag ").split("|")]
    return commands


def check_synopsis_command(args, tool, env):
    run = subprocess.run([str(tool), *args], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if run.returncode != 0:
        raise Failure(f"README.md's synopsis 'tavro-rag {' '.join(args)}' exits {run.returncode}", run.stdout)


# --- The inspector


def node_version():
    """The version of the node on PATH as it prints it ("v20.1.0"), and its
    major number; "none" and 0 when there is none."""
    try:
        version = subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()
        return version, int(version.removeprefix("v").split(".")[0])
    except (OSError, ValueError):
        return "none", 0


def offline_prefix():
    """The command that runs the rest in a network namespace with no route
    out, when one can be made here."""
    if os.geteuid() == 0:
        return ["unshare", "-n"]
    if subprocess.run(["unshare", "-rn", "true"], capture_output=True).returncode == 0:
        return ["unshare", "-rn"]
    return []


def check_inspector(command, build, env, state):
    """Runs the inspector command word for word from an empty folder; fails
    unless it lists search, fetch and ingest."""
    if NEEDS_SHELL.search(command):
        raise Failure(f"README.md's '{command}' needs a shell feature this check does not run")
    if not (ROOT / "tests" / "mcp" / "node_modules" / "@modelcontextprotocol" / "inspector").is_dir():
        raise Failure("no inspector in tests/mcp/node_modules: run bash tests/mcp/install.sh")
    user = state / "inspector"
    (user / "empty").mkdir(parents=True)
    (user / "home").mkdir()
    (user / "node_modules").symlink_to(ROOT / "tests" / "mcp" / "node_modules")
    npm_env = {**env, "PATH": f"{build}:{env.get('PATH', '')}", "HOME": str(user / "home"),
               "npm_config_cache": str(user / "home" / ".npm"), "npm_config_offline": "true",
               "npm_config_update_notifier": "false"}
    run = subprocess.run(["timeout", "120", *offline_prefix(), *shell_words(command, user / "empty")],
                         cwd=user / "empty", env=npm_env, stdin=subprocess.DEVNULL, capture_output=True)
    if run.returncode != 0:
        raise Failure(f"README.md's '{command}' exits {run.returncode}", run.stderr)
    try:
        names = {tool["name"] for tool in json.loads(run.stdout)["tools"]}
    except (ValueError, TypeError, KeyError):
        names = set()
    if not {"search", "fetch", "ingest"} <= names:
        raise Failure(f"README.md's '{command}' does not list search, fetch and ingest", run.stdout)


# --- Start and end


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 scripts/check-readme.py",
                                     description="Checks README.md against the tool built in BUILD_DIR.")
    parser.add_argument("build", metavar="BUILD_DIR", help="a build tree with tavro-rag built")
    parser.add_argument("--readme", type=Path, default=ROOT / "README.md",
                        help="the README to check (default: the tree's own); e.g. a changed copy")
    options = parser.parse_args(argv)
    build = Path(options.build).resolve()
    tool = build / "tavro-rag"
    if not os.access(tool, os.X_OK):
        parser.exit(2, f"{ME}: no {tool}; build it first, e.g. cmake --build --preset release\n")
    return build, tool, options.readme


def clean_up(state, demo_home, made_home):
    """Stops the peers, removes the check's state, and the demo's folder
    when the check made it and it holds nothing but the samples (a demo run
    may have started meanwhile). A second Ctrl-C does not cut this short."""
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, signal.SIG_IGN)
    stop_peers(state)
    shutil.rmtree(state, ignore_errors=True)
    if made_home and demo_home.is_dir() and not set(os.listdir(demo_home)) - {"samples"}:
        shutil.rmtree(demo_home, ignore_errors=True)


def show_failure(failure):
    warn(f"FAILED: {failure}")
    if failure.log:
        tail = b"\n".join(failure.log.rstrip(b"\n").split(b"\n")[-30:]) + b"\n"
        sys.stderr.buffer.write(tail)
        sys.stderr.flush()


def stop_on_signal(signum, _frame):
    sys.exit(128 + signum)


def main(argv):
    build, tool, readme = parse_arguments(argv)
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGHUP, stop_on_signal)
    state = Path(tempfile.mkdtemp(prefix="tavro-check-readme."))
    demo_home, made_home = None, False
    try:
        # The samples' fixed place is the demo's: when there was no demo
        # folder, the one made here goes again at the end.
        demo_home, demo_samples = demo_places()
        made_home = not demo_home.exists()

        # What needs no peer: the markers, the client configurations, the
        # packages, and that there is something to run.
        readme_text = readme.read_text(encoding="utf-8")
        blocks = marked_blocks(readme_text)
        for block in of_kind(blocks, *MCP_KINDS):
            check_mcp_config(block)
        package_names = sum(check_packages(block) for block in of_kind(blocks, "packages"))
        examples = read_examples(blocks)
        npx_commands = inline_npx_commands(readme_text)
        if not of_kind(blocks, *MCP_KINDS):
            raise Failure("no MCP client configuration found in README.md")
        if not of_kind(blocks, "quick-start"):
            raise Failure("no quick-start block in README.md")
        if not examples:
            raise Failure(f"no example (a line starting with '{EXAMPLE_PREFIX}' in an example block) found in README.md")
        if len(npx_commands) != 1:
            raise Failure(f"README.md holds {len(npx_commands)} `npx ...` commands, not the one inspector command")

        # The samples in the demo's place, ingested into the peers as the
        # demo does.
        urls = start_peers(state)
        demo_copy_samples()
        env = demo_environment(state)
        ingest_samples(tool, demo_samples, env, "SurrealDB 3.x")
        demo_wait_indexed(tool, env)

        # A 3.x user (the demo's engine) and a 2.x user see the very same
        # bytes.
        cwd = state / "cwd"
        cwd.mkdir()
        failures = run_examples(examples, tool, env, cwd, 3)
        env_2 = {**env, "SURREAL_URL": urls["surreal2"]}
        ingest_samples(tool, demo_samples, env_2, "SurrealDB 2.x")
        failures += run_examples(examples, tool, env_2, cwd, 2)
        if failures:
            raise Failure(f"{failures} of {2 * len(examples)} README.md example runs differ from the demo data")
        say(f"ok: the {len(examples)} examples in README.md are what the tool prints with the demo data, on SurrealDB 3.x and 2.x")

        statements = of_kind(blocks, "surrealql")
        for block in statements:
            check_statements(urls["surreal"], block.text, "SurrealDB 3.x")
            check_statements(urls["surreal2"], block.text.replace("FULLTEXT", "SEARCH"), "SurrealDB 2.x (FULLTEXT spelt SEARCH)")
        if statements:
            say("ok: README.md's SurrealQL statements run on SurrealDB 3.x and 2.x")

        quick = state / "quick-start"
        (quick / "notes").mkdir(parents=True)
        for sample in sorted((ROOT / "docs" / "samples").glob("*.md")):
            shutil.copy(sample, quick / "notes")
        # The local index of the check's own, never the user's.
        quick_env = {**env, "SURREAL_URL": urls["surreal"],
                     "SURREAL_NS": "readme_quick_start", "SURREAL_DB": "readme_quick_start",
                     "TAVRO_RAG_INDEX": str(quick / "index.sqlite")}
        ran = sum(run_quick_start(block, tool, quick_env, quick) for block in of_kind(blocks, "quick-start"))
        say(f"ok: the {ran} commands of README.md's Quick start run against the peers")

        synopsis = [args for block in of_kind(blocks, "synopsis") for args in synopsis_commands(block)]
        for args in synopsis:
            check_synopsis_command(args, tool, env)
        configs = len(of_kind(blocks, *MCP_KINDS))
        say(f"ok: README.md's {len(synopsis)} literal synopsis commands exit 0; its {configs} MCP client configurations start tavro-rag --mcp")
        if package_names:
            say(f"ok: the {package_names} Debian packages README.md installs are installed here")

        inspector = npx_commands[0]
        version, major = node_version()
        if major < 20:
            say(f"skipped README.md's '{inspector}': the node here ({version}) is older than 20, the oldest that runs it")
        else:
            check_inspector(inspector, build, env, state)
            say(f"ok: README.md's '{inspector}' lists search, fetch and ingest")
        return 0
    except Failure as failure:
        show_failure(failure)
        return 1
    except KeyboardInterrupt:
        return 130
    finally:
        clean_up(state, demo_home, made_home)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
