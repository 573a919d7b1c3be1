// `tavro-rag --mcp` driven by the official MCP TypeScript SDK client, and by
// raw JSON-RPC lines where the wire itself is under test, against the real
// SurrealDB and Joplin peers of the test run.
//   TAVRO_RAG=build/release/tavro-rag TAVRO_PEER_STATE_DIR=build/release/peers \
//     node --test tests/mcp/client_test.mjs
//   node tests/mcp/client_test.mjs TOOL PEER_STATE_DIR
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { promisify } from "node:util";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { getDefaultEnvironment, StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ListRootsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const TOOL = process.argv[2] ?? process.env.TAVRO_RAG;
const STATE = process.argv[3] ?? process.env.TAVRO_PEER_STATE_DIR;
if (!TOOL || !STATE) {
  throw new Error("usage: node client_test.mjs TOOL PEER_STATE_DIR (or TAVRO_RAG and TAVRO_PEER_STATE_DIR)");
}
const runFile = promisify(execFile);

// One line of a file the peers' start scripts leave in the state folder.
function peerState(file) {
  let line = "";
  try {
    line = fs.readFileSync(path.join(STATE, file), "utf8").split("\n")[0].trim();
  } catch {}
  if (!line) throw new Error(`no test peer state ${file}: start the peers with tests/peers/peers.sh start ${STATE}`);
  return line;
}

const work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "tavro-mcp-")));
const home = path.join(work, "home");
const docs = path.join(work, "docs");
fs.mkdirSync(home);
fs.mkdirSync(docs);
// A namespace and a search word of this run's own, so runs sharing the peers
// never see each other's documents.
const NS = `mcp_${process.pid}_${randomBytes(4).toString("hex")}`;
const WORD = `zq${randomBytes(5).toString("hex")}`;

// The tool's whole environment, pointed at both peers. The SDK adds HOME,
// LOGNAME, PATH, SHELL, TERM and USER of its own process; this object holds
// them too, so the command line runs with exactly what the server gets.
function toolEnv(extra = {}) {
  const env = {
    ...getDefaultEnvironment(),
    PATH: "/usr/local/bin:/usr/bin:/bin",
    HOME: home,
    JOPLIN_URL: peerState("joplin.url"),
    JOPLIN_TOKEN: peerState("joplin.token"),
    // The 3.x engine unless TAVRO_SURREAL_MAJOR asks for the 2.x one.
    SURREAL_URL: peerState(process.env.TAVRO_SURREAL_MAJOR === "2" ? "surreal2.url" : "surreal.url"),
    SURREAL_NS: NS,
    SURREAL_DB: NS,
    TAVRO_RAG_BACKENDS: "joplin,surreal",
    ...extra,
  };
  // A SurrealDB peer started with root credentials needs them.
  if (process.env.PEER_SURREAL_USER && process.env.PEER_SURREAL_PASS) {
    env.SURREAL_USER ??= process.env.PEER_SURREAL_USER;
    env.SURREAL_PASS ??= process.env.PEER_SURREAL_PASS;
  }
  return env;
}

async function cli(args, env = toolEnv()) {
  const { stdout } = await runFile(TOOL, args, { env, encoding: "utf8", maxBuffer: 64 << 20 });
  return stdout;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function eventually(ready, ms = 10_000) {
  const deadline = performance.now() + ms;
  for (;;) {
    if (await ready()) return true;
    if (performance.now() > deadline) return false;
    await sleep(25);
  }
}

// Rejects, saying `what` (a text, or a function giving it), when `promise`
// has not settled within `ms`.
function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    const say = () => (typeof what === "function" ? what() : what);
    timer = setTimeout(() => reject(new Error(`${say()}: nothing within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// A stdio transport that keeps every message the server sent, so tests can
// look at the wire under the SDK.
class TapTransport {
  constructor(inner) {
    this.inner = inner;
    this.received = [];
    this.sent = [];
  }
  async start() {
    this.inner.onmessage = (message) => {
      this.received.push(message);
      this.onmessage?.(message);
    };
    this.inner.onerror = (error) => this.onerror?.(error);
    this.inner.onclose = () => this.onclose?.();
    return this.inner.start();
  }
  async send(message, options) {
    this.sent.push(message);
    return this.inner.send(message, options);
  }
  async close() {
    return this.inner.close();
  }
}

// Servers and clients still running when the tests end (after a failure)
// are ended then, so that the run itself ends.
const running = new Set();
after(async () => {
  for (const end of running) await end();
});

// With `roots` (an object whose `folders` the test may change), the client
// declares the roots capability and answers roots/list with those folders,
// `roots.delay` ms late when that is set.
async function connect(env = toolEnv(), roots) {
  const transport = new TapTransport(new StdioClientTransport({ command: TOOL, args: ["--mcp"], env, stderr: "pipe" }));
  // Read as it comes, so that a server writing there never blocks on it.
  transport.stderr = "";
  transport.inner.stderr.on("data", (chunk) => (transport.stderr += chunk));
  const client = new Client(
    { name: "tavro-rag-tests", version: "0.0.0" },
    roots ? { capabilities: { roots: { listChanged: true } } } : undefined,
  );
  if (roots) {
    client.setRequestHandler(ListRootsRequestSchema, async () => {
      const folders = roots.folders; // as they are when asked
      if (roots.delay) await sleep(roots.delay);
      return { roots: folders.map((folder) => ({ uri: pathToFileURL(folder).href, name: path.basename(folder) })) };
    });
  }
  running.add(() => client.close());
  await client.connect(transport, { timeout: 10_000 });
  // Listing the tools makes the client hold every later result to the
  // tool's outputSchema (callTool throws on a mismatch).
  const { tools } = await client.listTools(undefined, { timeout: 10_000 });
  return { client, transport, tools };
}

// The server as a child process spoken to in lines, for what the SDK hides:
// malformed input, message ids, timing, the end of input.
class Raw {
  constructor(env = toolEnv()) {
    this.child = spawn(TOOL, ["--mcp"], { env, stdio: ["pipe", "pipe", "pipe"] });
    running.add(async () => this.child.exitCode === null && this.child.signalCode === null && this.child.kill("SIGKILL"));
    this.out = "";
    this.err = "";
    this.messages = [];
    this.wake = () => {};
    this.child.stdin.on("error", () => {}); // the server may be gone already
    this.child.stdout.setEncoding("utf8");
    this.child.stderr.setEncoding("utf8");
    let pending = "";
    this.child.stdout.on("data", (text) => {
      this.out += text;
      pending += text;
      for (let nl; (nl = pending.indexOf("\n")) >= 0; pending = pending.slice(nl + 1)) {
        let message;
        try {
          message = JSON.parse(pending.slice(0, nl));
        } catch {
          message = { unparsable: pending.slice(0, nl) };
        }
        this.messages.push(message);
      }
      this.wake();
    });
    this.child.stderr.on("data", (text) => (this.err += text));
    this.exited = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve({ code, signal, at: performance.now() })));
    this.closed = new Promise((resolve) =>
      this.child.once("close", (code, signal) => {
        this.gone = { code, signal };
        this.wake();
        resolve();
      }),
    );
  }
  send(message) {
    this.child.stdin.write((typeof message === "string" ? message : JSON.stringify(message)) + "\n");
  }
  // The first message not yet taken that `match` accepts.
  async take(match = () => true, ms = 10_000, what = "a message") {
    const found = () => {
      for (let i = 0; i < this.messages.length; ++i) {
        if (match(this.messages[i])) {
          const [message] = this.messages.splice(i, 1);
          return message;
        }
      }
    };
    const story = () =>
      `${what} (stdout so far: ${JSON.stringify(this.out.slice(-500))}; stderr: ${JSON.stringify(this.err.slice(-500))})`;
    return within(
      (async () => {
        for (;;) {
          const message = found();
          if (message) return message;
          if (this.gone) throw new Error(`${story()}: the server ended with ${JSON.stringify(this.gone)}`);
          await new Promise((resolve) => (this.wake = resolve));
        }
      })(),
      ms,
      story,
    );
  }
  response(id, ms) {
    return this.take((m) => m.id === id, ms, `the response to ${JSON.stringify(id)}`);
  }
  async request(id, method, params, ms) {
    this.send({ jsonrpc: "2.0", id, method, ...(params === undefined ? {} : { params }) });
    return this.response(id, ms);
  }
  async initialize(protocolVersion = "2025-11-25") {
    const answer = await this.request("init", "initialize", {
      protocolVersion,
      capabilities: {},
      clientInfo: { name: "tavro-rag-raw-tests", version: "0.0.0" },
    });
    this.send({ jsonrpc: "2.0", method: "notifications/initialized" });
    return answer;
  }
  // Ends standard input; how the process ended and how long that took.
  async close(ms = 5_000) {
    const start = performance.now();
    this.child.stdin.end();
    try {
      const end = await within(this.exited, ms, "exit after the end of input");
      await within(this.closed, ms, "the server's streams to close");
      return { ...end, ms: end.at - start };
    } finally {
      if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGKILL");
    }
  }
}

// Standard output is messages only: each line one complete JSON-RPC 2.0
// object, the last one ended too.
function assertOnlyMessages(out) {
  if (out === "") return;
  assert.ok(out.endsWith("\n"), `standard output ends inside a line: ${JSON.stringify(out.slice(-200))}`);
  for (const line of out.slice(0, -1).split("\n")) {
    let message;
    assert.doesNotThrow(() => (message = JSON.parse(line)), `not one JSON value: ${JSON.stringify(line.slice(0, 200))}`);
    assert.ok(message && typeof message === "object" && !Array.isArray(message), line);
    assert.equal(message.jsonrpc, "2.0", line);
    assert.equal(["result", "error", "method"].filter((k) => k in message).length, 1, line);
  }
}

// A peer that accepts connections and never answers: a hung backend.
async function hungPeer() {
  const sockets = new Set();
  let requested;
  const asked = new Promise((resolve) => (requested = resolve));
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("data", () => requested());
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const peer = {
    url: `http://127.0.0.1:${server.address().port}`,
    asked: () => within(asked, 10_000, "a request to the hung peer"),
    // Drops the connections: a request still waiting on them fails at once.
    drop() {
      for (const socket of sockets) socket.destroy();
    },
    close() {
      this.drop();
      if (server.listening) server.close();
    },
  };
  running.add(async () => peer.close());
  return peer;
}

const textOf = (result) => {
  assert.equal(result.content?.[0]?.type, "text", JSON.stringify(result));
  return result.content[0].text;
};

// Two documents with the run's word; the first has non-ASCII text (two-byte
// "é", four-byte emoji) and more than one line, for paging.
const FIRST = `Café ${WORD} 😀 first note\nsecond line: été, naïve 🎉 end\n`;
const SECOND = `Another ${WORD} document, plain ASCII.\n`;
let ids; // doc_id of each file, from the ingest report

before(async () => {
  const files = [path.join(docs, "first.md"), path.join(docs, "second.md")];
  fs.writeFileSync(files[0], FIRST);
  fs.writeFileSync(files[1], SECOND);
  // In the words mode, which also defines SurrealDB's full-text index.
  const report = JSON.parse(await cli(["ingest", ...files, "--json", "--words"]));
  assert.deepEqual(report.warnings, []);
  assert.deepEqual(
    report.documents.map((d) => [d.path, d.outcomes]),
    files.map((f) => [f, [{ backend: "joplin", outcome: "created" }, { backend: "surreal", outcome: "created" }]]),
  );
  ids = report.documents.map((d) => d.doc_id);
  // Joplin indexes a note shortly after it is written.
  const indexed = await eventually(async () => JSON.parse(await cli([WORD, "--joplin", "--json"])).results.length === 2);
  assert.ok(indexed, "Joplin never found both notes");
});

after(() => fs.rmSync(work, { recursive: true, force: true }));

describe("the SDK client", { timeout: 120_000 }, () => {
  let session;
  before(async () => (session = await connect()));
  after(async () => session?.client.close());
  const call = (name, args, options) => session.client.callTool({ name, arguments: args }, undefined, options);

  test("initialize names the server, its version and the 2025-11-25 revision", async () => {
    const { client, transport } = session;
    const init = transport.received.find((m) => m.result?.protocolVersion);
    assert.equal(init.result.protocolVersion, "2025-11-25");
    const version = (await cli(["--version"])).trim().split(/\s+/)[1];
    assert.equal(client.getServerVersion().name, "tavro-rag");
    assert.equal(client.getServerVersion().version, version);
    assert.ok(client.getServerCapabilities().tools, "no tools capability");
    assert.equal(typeof client.getInstructions(), "string");
    assert.notEqual(client.getInstructions().trim(), "");
  });

  test("tools/list has search and fetch, read-only, and ingest, closed-world all", () => {
    const { tools } = session;
    assert.deepEqual(tools.map((t) => t.name).sort(), ["fetch", "ingest", "search"]);
    const required = { search: ["query"], fetch: ["backend", "id"], ingest: [] };  // ingest: paths, folders or both
    for (const tool of tools) {
      assert.ok(tool.title?.trim(), `${tool.name}: no title`);
      assert.ok(tool.description?.trim(), `${tool.name}: no description`);
      assert.equal(tool.inputSchema.type, "object", tool.name);
      assert.deepEqual([...(tool.inputSchema.required ?? [])].sort(), required[tool.name].sort(), tool.name);
      assert.equal(tool.outputSchema?.type, "object", tool.name);
      assert.equal(tool.annotations?.readOnlyHint, tool.name !== "ingest", tool.name);
      assert.equal(tool.annotations?.openWorldHint, false, tool.name);
    }
    // The match mode, by default the server's setting (unset here: phrase).
    const match = tools.find((t) => t.name === "search").inputSchema.properties.match;
    assert.deepEqual(match.enum, ["words", "phrase"]);
    assert.equal(match.default, "phrase");
  });

  // Each row: the tool's arguments and the command line that must print the
  // same document. Vertex is not configured here: its report is a warning.
  const searches = [
    [{ query: WORD, backends: ["surreal"], limit: 3 }, [WORD, "--surreal", "-n", "3"]],
    [{ query: WORD, backends: ["joplin", "surreal"], limit: 3 }, [WORD, "--joplin", "--surreal", "-n", "3"]],
    [{ query: WORD, backends: ["joplin"], limit: 1 }, [WORD, "--joplin", "-n", "1"]],
    [{ query: WORD }, [WORD]],
    [{ query: `${WORD} été` }, [`${WORD} été`]],
    [{ query: WORD, backends: ["vertex"] }, [WORD, "--vertex"]],
    [{ query: `how is ${WORD} noted?`, match: "words" }, [`how is ${WORD} noted?`, "--words"]],
    [{ query: `${WORD} first`, match: "phrase", backends: ["surreal"] }, [`${WORD} first`, "--surreal"]],
  ];
  for (const [args, line] of searches) {
    test(`search ${JSON.stringify(args)} is the report of tavro-rag ${line.join(" ")} --json`, async () => {
      const result = await call("search", args);
      const expected = JSON.parse(await cli([...line, "--json"]));
      assert.equal(result.isError ?? false, false, JSON.stringify(result));
      assert.deepEqual(result.structuredContent, expected);
      assert.deepEqual(JSON.parse(textOf(result)), expected);
    });
  }

  test("search finds both documents in both backends", async () => {
    const { structuredContent } = await call("search", { query: WORD, backends: ["joplin", "surreal"] });
    const found = structuredContent.results.map((hit) => `${hit.backend} ${hit.id}`).sort();
    assert.deepEqual(found, ids.flatMap((id) => [`joplin ${id}`, `surreal ${id}`]).sort());
    // Any of the words: the run's word is in both, the others in none.
    // SurrealDB builds its words index in the background: asked again until it holds both.
    let words;
    for (let i = 0; i < 100; i++) {
      words = await call("search", { query: `how is ${WORD} noted?`, match: "words", backends: ["surreal"] });
      if (words.structuredContent.results.length >= ids.length) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(words.structuredContent.results.map((hit) => hit.id).sort(), [...ids].sort());
    // The words mode lists each document once, naming the stores that hold
    // it; the client checked the result against the output schema.
    const both = await call("search", { query: WORD, match: "words" });
    assert.equal(both.isError ?? false, false, JSON.stringify(both));
    const hits = both.structuredContent.results;
    assert.deepEqual(hits.map((hit) => hit.id).sort(), [...ids].sort());
    for (const hit of hits) {
      assert.deepEqual(hit.backends, ["joplin", "surreal"], JSON.stringify(hit));
      assert.ok(hit.backends.includes(hit.backend), JSON.stringify(hit));
    }
  });

  for (const backend of ["surreal", "joplin"]) {
    test(`fetch from ${backend}: the whole text, pages of Unicode characters, the end and past it`, async () => {
      const fetchDoc = async (extra) => call("fetch", { backend, id: ids[0], ...extra });
      const chars = Array.from(FIRST);
      const whole = await fetchDoc({});
      assert.equal(whole.isError ?? false, false, JSON.stringify(whole));
      assert.deepEqual(whole.structuredContent, { backend, id: ids[0], title: "first.md", body: FIRST, total_chars: chars.length });
      assert.deepEqual(JSON.parse(textOf(whole)), whole.structuredContent);

      for (const size of [1, 7, chars.length - 1, chars.length]) {
        const pages = [];
        for (let offset = 0; ; ) {
          const { structuredContent: page } = await fetchDoc({ offset, max_chars: size });
          const at = `max_chars ${size}, offset ${offset}`;
          assert.equal(page.total_chars, chars.length, at);
          assert.equal(page.body, chars.slice(offset, offset + size).join(""), at);
          pages.push(page.body);
          if (offset + size >= chars.length) {
            assert.ok(!("next_offset" in page), `${at}: next_offset ${page.next_offset} at the end`);
            break;
          }
          assert.equal(page.next_offset, offset + size, at);
          offset = page.next_offset;
        }
        assert.equal(pages.join(""), FIRST, `max_chars ${size}`);
      }

      const end = await fetchDoc({ offset: chars.length });
      assert.equal(end.isError ?? false, false, JSON.stringify(end));
      assert.equal(end.structuredContent.body, "");
      assert.equal(end.structuredContent.total_chars, chars.length);
      assert.ok(!("next_offset" in end.structuredContent), JSON.stringify(end.structuredContent));
      const past = await fetchDoc({ offset: chars.length + 1 });
      assert.equal(past.isError, true, JSON.stringify(past));
    });

    test(`fetch of an unknown id from ${backend}`, async () => {
      const id = randomBytes(16).toString("hex");
      const result = await call("fetch", { backend, id });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(textOf(result), `no document ${id} in ${backend}`);
    });
  }

  // Every argument check is the C++ table over prepare_call; these rows show
  // a real client the refusal as an error result naming the argument. Each
  // row: the tool, its arguments and a text the error must hold.
  const refused = [
    ["search", { query: WORD, limit: 0 }, "limit must be an integer from 1 to 1000"],
    ["fetch", { backend: "mongo", id: "x" }, 'unknown backend "mongo": use joplin, surreal, vertex or local'],
  ];
  for (const [tool, args, message] of refused) {
    test(`${tool} ${JSON.stringify(args)} is refused naming the argument`, async () => {
      const result = await call(tool, args);
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.ok(textOf(result).includes(message), `${JSON.stringify(textOf(result))} lacks ${JSON.stringify(message)}`);
    });
  }

  test("the session ends quietly: nothing on standard error", async () => {
    await session.client.close();
    assert.equal(session.transport.stderr, "");
  });
});

test("fetch from vertex is refused without running a token command", { timeout: 30_000 }, async () => {
  // Stand-ins for the token commands that note being run and give no token,
  // so nothing could leave this machine whatever the server does.
  const bin = path.join(work, "bin");
  const ran = path.join(work, "token-commands-ran");
  fs.mkdirSync(bin);
  for (const name of ["gcloud", "nuv"]) {
    fs.writeFileSync(path.join(bin, name), `#!/bin/sh\necho ${name} >>'${ran}'\nexit 1\n`, { mode: 0o755 });
  }
  const { client } = await connect(toolEnv({ PATH: `${bin}:/usr/bin:/bin`, VERTEX_PROJECT: "tavro-test", VERTEX_RAG_CORPUS: "notes" }));
  try {
    const result = await client.callTool({ name: "fetch", arguments: { backend: "vertex", id: "gs://bucket/notes.md" } });
    assert.equal(result.isError, true, JSON.stringify(result));
    assert.ok(textOf(result).trim(), "no error text");
    assert.ok(!fs.existsSync(ran), `ran ${fs.existsSync(ran) && fs.readFileSync(ran, "utf8")}`);
  } finally {
    await client.close();
  }
});

describe("JSON-RPC on the wire", { timeout: 120_000 }, () => {
  const rpc = (id, method, params) => ({ jsonrpc: "2.0", id, method, ...(params === undefined ? {} : { params }) });

  // Each row: the client's revision and the one the server must answer with.
  const revisions = [
    ["2025-11-25", "2025-11-25"],
    ["2025-06-18", "2025-06-18"],
    ["2024-11-05", "2024-11-05"],
    ["2025-03-26", "2025-11-25"],
    ["2099-01-01", "2025-11-25"],
  ];
  for (const [asked, answered] of revisions) {
    test(`initialize with ${asked} is answered with ${answered}`, async () => {
      const raw = new Raw();
      const answer = await raw.initialize(asked);
      assert.equal(answer.result?.protocolVersion, answered, JSON.stringify(answer));
      assert.equal((await raw.close()).code, 0);
      assertOnlyMessages(raw.out);
      assert.equal(raw.err, "");
    });
  }

  test("before initialize: ping is answered, other requests get an error", async () => {
    const raw = new Raw();
    assert.deepEqual(await raw.request(1, "ping"), { jsonrpc: "2.0", id: 1, result: {} });
    const early = await raw.request(2, "tools/list", {});
    assert.equal(typeof early.error?.code, "number", JSON.stringify(early));
    assert.ok(!("result" in early));
    assert.equal((await raw.initialize()).result?.protocolVersion, "2025-11-25");
    assert.equal((await raw.close()).code, 0);
    assertOnlyMessages(raw.out);
    assert.equal(raw.err, "");
  });

  test("malformed lines, unknown methods and bad tool calls get their error codes; the server goes on", async (t) => {
    const raw = new Raw();
    await raw.initialize();
    // Each row: what to send, the error code, and the id the answer carries
    // (none for a line that is not a request the server could read).
    const rows = [
      ["a line that is not JSON", "{not json", -32700, undefined],
      ["a batch", JSON.stringify([rpc(10, "ping")]), -32600, undefined],
      ["an empty batch", "[]", -32600, undefined],
      ["an unknown method", rpc(11, "nope"), -32601, 11],
      ["server/discover", rpc(12, "server/discover", {}), -32601, 12],
      ["tools/call of an unknown tool", rpc(13, "tools/call", { name: "nope", arguments: {} }), -32602, 13],
      ["tools/call without a name", rpc(14, "tools/call", { arguments: { query: WORD } }), -32602, 14],
      ["tools/call without params", rpc(15, "tools/call"), -32602, 15],
    ];
    for (const [what, line, code, id] of rows) {
      await t.test(what, async () => {
        raw.send(line);
        const answer = await raw.take(undefined, 10_000, what);
        assert.equal(answer.error?.code, code, JSON.stringify(answer));
        assert.equal(typeof answer.error.message, "string");
        if (id === undefined) {
          if (code === -32700) assert.ok(!("id" in answer), JSON.stringify(answer));
        } else {
          assert.equal(answer.id, id, JSON.stringify(answer));
        }
      });
    }
    await t.test("a line over 16 MiB", async () => {
      const pad = "x".repeat((16 << 20) + 64);
      raw.send(rpc(20, "ping", { pad }));
      const answer = await raw.take(undefined, 30_000, "the answer to the long line");
      assert.equal(answer.error?.code, -32600, JSON.stringify(answer).slice(0, 500));
      assert.deepEqual(await raw.request(21, "ping"), { jsonrpc: "2.0", id: 21, result: {} });
    });
    assert.deepEqual(await raw.request(22, "ping"), { jsonrpc: "2.0", id: 22, result: {} });
    assert.equal((await raw.close()).code, 0);
    assertOnlyMessages(raw.out);
    assert.equal(raw.err, "");
  });

  test("a cancelled search is never answered; a ping meanwhile is answered at once", async () => {
    const hung = await hungPeer();
    const { client, transport } = await connect(toolEnv({ SURREAL_URL: hung.url }));
    try {
      const abort = new AbortController();
      const search = client.callTool({ name: "search", arguments: { query: WORD, backends: ["surreal"] } }, undefined, {
        signal: abort.signal,
        timeout: 60_000,
      });
      search.catch(() => {});
      await hung.asked();
      abort.abort("the test cancels");
      await assert.rejects(search);
      const id = transport.sent.find((m) => m.method === "tools/call").id;
      assert.ok(
        transport.sent.some((m) => m.method === "notifications/cancelled" && m.params?.requestId === id),
        "the SDK sent no notifications/cancelled",
      );
      const start = performance.now();
      await client.ping();
      const took = performance.now() - start;
      // Answered at once (the search waits on a backend that never answers);
      // the margin is for a busy machine, not for the server.
      assert.ok(took < 2_000, `ping took ${Math.round(took)} ms`);
      // A search still running would now fail at once and be answered.
      hung.drop();
      await sleep(2_000);
      const late = transport.received.filter((m) => m.id === id);
      assert.deepEqual(late, [], "the cancelled request was answered");
    } finally {
      await client.close();
      hung.close();
    }
  });

  test("a second search against a fast backend is answered while the first hangs", async () => {
    const hung = await hungPeer();
    const env = toolEnv({ SURREAL_URL: hung.url });
    const expected = JSON.parse(await cli([WORD, "--joplin", "-n", "3", "--json"], env));
    const raw = new Raw(env);
    try {
      await raw.initialize();
      raw.send(rpc(2, "tools/call", { name: "search", arguments: { query: WORD, backends: ["surreal"] } }));
      await hung.asked();
      raw.send(rpc(3, "tools/call", { name: "search", arguments: { query: WORD, backends: ["joplin"], limit: 3 } }));
      const first = await raw.take(undefined, 10_000, "the answer to the fast search");
      assert.equal(first.id, 3, JSON.stringify(first));
      assert.deepEqual(first.result?.structuredContent, expected);
      await raw.close();
      assertOnlyMessages(raw.out);
      assert.equal(raw.err, "");
    } finally {
      hung.close();
    }
  });
});

describe("the ingest tool", { timeout: 120_000 }, () => {
  // The folders the client allows and their neighbours.
  const root = path.join(work, "allowed");
  const other = path.join(work, "elsewhere");
  const lookalike = `${root}-old`;
  for (const folder of [root, other, lookalike]) fs.mkdirSync(folder);
  // A file of a name of its own, so nothing refused could be found later.
  const fresh = (folder, text = `${WORD} ingest ${randomBytes(4).toString("hex")}\n`) => {
    const file = path.join(folder, `${randomBytes(6).toString("hex")}.md`);
    fs.writeFileSync(file, text);
    return file;
  };
  const ingest = (client, args, options) => client.callTool({ name: "ingest", arguments: args }, undefined, options);
  const outsideText = (given, roots) =>
    `${given} is outside the folders ingest may read (${roots.join(", ")}): ` +
    "allow its folder in TAVRO_RAG_INGEST_ROOTS or among the client's roots";

  // Stand-ins for both backends that count connections and drop each at
  // once: a refused ingest must make none.
  let recorder;
  before(async () => {
    let connections = 0;
    const server = net.createServer((socket) => {
      connections += 1;
      socket.on("error", () => {});
      socket.destroy();
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const url = `http://127.0.0.1:${server.address().port}`;
    recorder = {
      env: (extra = {}) => toolEnv({ SURREAL_URL: url, JOPLIN_URL: url, ...extra }),
      connections: () => connections,
      close: () => server.listening && server.close(),
    };
    running.add(async () => recorder.close());
  });
  after(() => recorder?.close());

  test("annotations: writes, may overwrite, idempotent", async () => {
    const { client, tools } = await connect();
    try {
      const tool = tools.find((t) => t.name === "ingest");
      assert.equal(tool.annotations?.readOnlyHint, false);
      assert.equal(tool.annotations?.destructiveHint, true);
      assert.equal(tool.annotations?.idempotentHint, true);
    } finally {
      await client.close();
    }
  });

  test("inside a client root: created, then unchanged, as tavro-rag ingest --json reports", async () => {
    const files = [fresh(root), fresh(root, `Été ${WORD} 😀\nsecond line\n`)];
    const { client, transport } = await connect(toolEnv(), { folders: [root] });
    try {
      const first = await ingest(client, { paths: files, backends: ["joplin", "surreal"] });
      assert.equal(first.isError ?? false, false, JSON.stringify(first));
      assert.deepEqual(JSON.parse(textOf(first)), first.structuredContent);
      assert.deepEqual(first.structuredContent.warnings, []);
      const outcomes = (outcome) => files.map((f) => [f, [{ backend: "joplin", outcome }, { backend: "surreal", outcome }]]);
      assert.deepEqual(first.structuredContent.documents.map((d) => [d.path, d.outcomes]), outcomes("created"));

      const second = await ingest(client, { paths: files, backends: ["joplin", "surreal"] });
      assert.equal(second.isError ?? false, false, JSON.stringify(second));
      assert.deepEqual(second.structuredContent.documents.map((d) => [d.path, d.outcomes]), outcomes("unchanged"));
      assert.deepEqual(
        second.structuredContent.documents.map((d) => d.doc_id),
        first.structuredContent.documents.map((d) => d.doc_id),
      );
      const expected = JSON.parse(await cli(["ingest", ...files, "--joplin", "--surreal", "--json"]));
      assert.deepEqual(second.structuredContent, expected);
      assert.deepEqual(JSON.parse(textOf(second)), expected);
      assert.ok(
        transport.received.some((m) => m.method === "roots/list"),
        "the server never asked for the client's roots",
      );
    } finally {
      await client.close();
    }
  });

  test("backends: [surreal] writes to SurrealDB alone", async () => {
    const file = fresh(root);
    const { client } = await connect(toolEnv(), { folders: [root] });
    try {
      const result = await ingest(client, { paths: [file], backends: ["surreal"] });
      assert.equal(result.isError ?? false, false, JSON.stringify(result));
      assert.deepEqual(
        result.structuredContent.documents.map((d) => [d.path, d.outcomes]),
        [[file, [{ backend: "surreal", outcome: "created" }]]],
      );
      const expected = JSON.parse(await cli(["ingest", file, "--surreal", "--json"]));
      const again = await ingest(client, { paths: [file], backends: ["surreal"] });
      assert.deepEqual(again.structuredContent, expected);
    } finally {
      await client.close();
    }
  });

  test("local: stored in the index file, found in both modes and fetched in slices, with no server", async () => {
    const index = path.join(work, `local-${randomBytes(4).toString("hex")}`, "index.sqlite");
    // Both servers closed: the local index needs neither.
    const env = recorder.env({ TAVRO_RAG_INDEX: index });
    const file = fresh(root, `Crème brûlée ${WORD}\nThe custard is baked slowly, then the sugar burnt. ${"x".repeat(50)}\n`);
    const { client } = await connect(env, { folders: [root] });
    try {
      const stored = await ingest(client, { paths: [file], backends: ["local"] });
      assert.equal(stored.isError ?? false, false, JSON.stringify(stored));
      assert.deepEqual(stored.structuredContent.documents.map((d) => d.outcomes), [[{ backend: "local", outcome: "created" }]]);
      assert.deepEqual(stored.structuredContent.warnings, []);
      assert.equal(fs.statSync(index).mode & 0o777, 0o600);
      const id = stored.structuredContent.documents[0].doc_id;

      for (const [match, query] of [["words", "creme bake sugars"], ["phrase", `BRÛLÉE ${WORD.toUpperCase()}`]]) {
        const found = await client.callTool({ name: "search", arguments: { query, match, backends: ["local"] } });
        assert.equal(found.isError ?? false, false, JSON.stringify(found));
        assert.deepEqual(found.structuredContent.results.map((r) => [r.backend, r.id]), [["local", id]], match);
        assert.deepEqual(found.structuredContent.warnings, []);
        assert.deepEqual(found.structuredContent, JSON.parse(await cli([query, "--local", `--${match}`, "--json"], env)));
      }
      const slice = await client.callTool({ name: "fetch", arguments: { backend: "local", id, offset: 6, max_chars: 13 } });
      assert.equal(slice.isError ?? false, false, JSON.stringify(slice));
      assert.equal(slice.structuredContent.body, `brûlée ${WORD}`.slice(0, 13));
      assert.equal(slice.structuredContent.next_offset, 19);
      const missing = await client.callTool({ name: "fetch", arguments: { backend: "local", id: "0".repeat(32) } });
      assert.equal(missing.isError, true);
      assert.equal(recorder.connections(), 0, "the local index made a connection");
    } finally {
      await client.close();
    }
  });

  test("folders: a walked folder, pruned, as tavro-rag ingest -r --prune --json reports", async () => {
    const folder = path.join(root, `walked-${randomBytes(4).toString("hex")}`);
    fs.mkdirSync(path.join(folder, "sub"), { recursive: true });
    const kept = fresh(path.join(folder, "sub"));
    const gone = fresh(folder);
    fs.writeFileSync(path.join(folder, "binary.bin"), Buffer.from([0, 1, 2]));
    const { client } = await connect(toolEnv(), { folders: [root] });
    try {
      const first = await ingest(client, { folders: [folder], backends: ["surreal"] });
      assert.equal(first.isError ?? false, false, JSON.stringify(first));
      assert.deepEqual(first.structuredContent.skipped, [
        { path: path.join(folder, "binary.bin"), reason: "not text: a NUL byte in its first 8 KiB" },
      ]);
      fs.rmSync(gone);
      const dry = await ingest(client, { folders: [folder], prune: true, dry_run: true, backends: ["surreal"] });
      assert.deepEqual(
        dry.structuredContent.documents.map((d) => [d.path, d.outcomes[0].outcome]),
        [[kept, "unchanged"], [gone, "would remove"]],
      );
      const expected = JSON.parse(await cli(["ingest", "-r", "--prune", folder, "--surreal", "--json"]));
      assert.deepEqual(expected.documents.map((d) => [d.path, d.outcomes[0].outcome]), [[kept, "unchanged"], [gone, "removed"]]);
      const again = await ingest(client, { folders: [folder], prune: true, backends: ["surreal"] });
      assert.deepEqual(again.structuredContent.documents.map((d) => [d.path, d.outcomes[0].outcome]), [[kept, "unchanged"]]);
    } finally {
      await client.close();
    }
  });

  // Which paths lie inside a folder is the C++ folder check's table; here,
  // where the folders come from as a real client offers them. Each row:
  // what is tried, the client's roots (none: no roots capability), extra
  // environment, the path to give, and the text of the refusal. The
  // backends are the counting stand-ins: nothing may reach them.
  const escapes = [
    [
      "a client root when TAVRO_RAG_INGEST_ROOTS names other folders",
      [root],
      { TAVRO_RAG_INGEST_ROOTS: `${other}:${lookalike}` },
      () => fresh(root),
      (given) => outsideText(given, [other, lookalike]),
    ],
    [
      "any file from a client without roots and no TAVRO_RAG_INGEST_ROOTS",
      undefined,
      {},
      () => fresh(root),
      () => "ingest reads only inside folders you allow: set TAVRO_RAG_INGEST_ROOTS",
      "contained",
    ],
  ];
  for (const [what, folders, extra, given, message, contained] of escapes) {
    test(`refused, nothing sent: ${what}`, async () => {
      const before = recorder.connections();
      const file = given();
      const { client } = await connect(recorder.env(extra), folders && { folders });
      try {
        const result = await ingest(client, { paths: [file] });
        assert.equal(result.isError, true, JSON.stringify(result));
        if (contained) {
          assert.ok(textOf(result).includes(message(file)), `${JSON.stringify(textOf(result))} lacks ${JSON.stringify(message(file))}`);
        } else {
          assert.equal(textOf(result), message(file));
        }
        assert.equal(recorder.connections(), before, "the refused ingest reached a backend");
      } finally {
        await client.close();
      }
    });
  }

  test("refused, nothing sent: a root the client withdrew by roots/list_changed", async () => {
    const before = recorder.connections();
    const roots = { folders: [root] };
    const { client, transport } = await connect(recorder.env(), roots);
    try {
      assert.ok(await eventually(async () => transport.received.some((m) => m.method === "roots/list")), "no roots/list");
      const asked = () => transport.received.filter((m) => m.method === "roots/list").length;
      const askedBefore = asked();
      // The new answer comes late: an ingest sent right after the notice
      // must wait for it, not go by the old roots.
      roots.folders = [other];
      roots.delay = 700;
      await client.sendRootsListChanged();
      const file = fresh(root);
      const result = await ingest(client, { paths: [file] });
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.equal(textOf(result), outsideText(file, [other]));
      assert.ok(asked() > askedBefore, "the server did not ask for the roots again");
      assert.equal(recorder.connections(), before, "the refused ingest reached a backend");
      // The new root is allowed, and an ingest there does reach the
      // stand-ins: they would have seen the refused one had it been sent.
      roots.delay = 0;
      await ingest(client, { paths: [fresh(other)] });
      assert.ok(recorder.connections() > before, "an allowed ingest never reached the stand-ins");
    } finally {
      await client.close();
    }
  });

  test("progress: one notification per document, 1..N of N, all before the result", async () => {
    const files = [fresh(root), fresh(root), fresh(root)];
    const { client, transport } = await connect(toolEnv(), { folders: [root] });
    try {
      const seen = [];
      const result = await ingest(client, { paths: files }, { onprogress: (p) => seen.push(p) });
      assert.equal(result.isError ?? false, false, JSON.stringify(result));
      const call = transport.sent.find((m) => m.method === "tools/call");
      const token = call.params?._meta?.progressToken;
      assert.notEqual(token, undefined, "the SDK set no progress token");
      await sleep(500); // room for a late notification to show
      const answeredAt = transport.received.findIndex((m) => m.id === call.id);
      const progress = transport.received
        .map((m, at) => [m, at])
        .filter(([m]) => m.method === "notifications/progress");
      assert.equal(progress.length, files.length, JSON.stringify(progress));
      for (const [m, at] of progress) {
        assert.equal(m.params.progressToken, token, JSON.stringify(m));
        assert.ok(at < answeredAt, `progress after the result: ${JSON.stringify(m)}`);
      }
      // Read on the wire: the SDK runs notification handlers a turn later
      // than it settles a result, so onprogress can miss a last notification
      // that came in the same read as the result.
      assert.deepEqual(
        progress.map(([m]) => [m.params.progress, m.params.total]),
        files.map((_, i) => [i + 1, files.length]),
      );
      assert.deepEqual(progress.map(([m]) => m.params.message).sort(), [...files].sort());
      assert.deepEqual(seen, progress.slice(0, seen.length).map(([m]) => {
        const { progressToken, ...rest } = m.params;
        return rest;
      }));
    } finally {
      await client.close();
    }
  });
});
