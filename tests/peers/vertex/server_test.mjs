// The Vertex stand-in holds requests to the official v1 definitions the way
// Google's JSON front end does, and answers in Google's shapes.
//   node --test tests/peers/vertex/server_test.mjs
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = JSON.parse(fs.readFileSync(path.join(here, "fixture.json"), "utf8"));
const TOKEN = fixture.tokens.allowed[0];
const DENIED = fixture.tokens.denied[0];
const PATH = "/v1/projects/tavro-test/locations/us-central1:retrieveContexts";
const NOTES = "projects/tavro-test/locations/us-central1/ragCorpora/notes";

// The request body as the tool writes it, and as it was written before.
const body = (topK, corpus = NOTES) =>
  `{"vertexRagStore":{"ragResources":[{"ragCorpus":${JSON.stringify(corpus)}}]},` +
  `"query":{"text":"backup plan","ragRetrievalConfig":{"topK":${topK}}}}`;
const OLD_BODY = `{"vertexRagStore":{"ragResources":[{"ragCorpus":"${NOTES}"}]},"query":{"text":"backup plan","similarityTopK":8}}`;

let dir, server, port, ca;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "vertex-stand-in-"));
  execFileSync("bash", [path.join(here, "make-certs.sh"), path.join(dir, "pki"), "localhost"]);
  ca = fs.readFileSync(path.join(dir, "pki", "ca.pem"));
  server = spawn(process.execPath, [path.join(here, "server.mjs"), "--config", path.join(here, "fixture.json"),
    "--log", path.join(dir, "requests.jsonl"), "--cert", path.join(dir, "pki", "server.pem"),
    "--key", path.join(dir, "pki", "server.key"), "--port-file", path.join(dir, "port")], { stdio: ["ignore", "pipe", "inherit"] });
  // The first line on standard output says it listens.
  await new Promise((resolve, reject) => {
    server.stdout.once("data", resolve);
    server.once("exit", (code) => reject(new Error(`the stand-in exited with ${code}`)));
  });
  port = Number(fs.readFileSync(path.join(dir, "port"), "utf8"));
});

after(() => {
  server?.kill();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function post(text, { token = TOKEN, target = PATH, method = "POST" } = {}) {
  const headers = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  return new Promise((resolve, reject) => {
    const req = https.request({ host: "127.0.0.1", servername: "localhost", port, ca, method, path: target, headers }, (res) => {
      let data = "";
      res.setEncoding("utf8");
      res.on("data", (c) => (data += c));
      res.on("end", () => resolve({ status: res.statusCode, type: res.headers["content-type"], json: JSON.parse(data) }));
    });
    req.on("error", reject);
    req.end(text);
  });
}

const badRequest = (...violations) => ({
  error: {
    code: 400,
    message: violations.map((v) => v.description).join("\n"),
    status: "INVALID_ARGUMENT",
    details: [{ "@type": "type.googleapis.com/google.rpc.BadRequest", fieldViolations: violations }],
  },
});

test("the old body is refused for its similarityTopK member", async () => {
  const got = await post(OLD_BODY);
  assert.equal(got.status, 400);
  assert.deepEqual(got.json, badRequest({
    field: "query",
    description: "Invalid JSON payload received. Unknown name \"similarityTopK\" at 'query': Cannot find field.",
  }));
});

test("the body the tool sends gets a RetrieveContextsResponse in proto3 JSON", async () => {
  const got = await post(body(8));
  assert.equal(got.status, 200);
  assert.equal(got.type, "application/json; charset=UTF-8");
  // Defaults are left out (the empty sourceUri, sourceDisplayName and text);
  // score and chunk, which the tool ignores, are there.
  assert.deepEqual(got.json, {
    contexts: {
      contexts: [
        { sourceUri: "gs://tavro-notes/backup-plan.md", sourceDisplayName: "backup-plan.md",
          text: "Nightly snapshots of the notes database at 02:00, kept for 30 days.", score: 0.83,
          chunk: { text: "Nightly snapshots of the notes database at 02:00, kept for 30 days." } },
        { sourceDisplayName: "meeting-notes.md", text: "Weekly meeting notes: the backup plan is reviewed next week.",
          score: 0.61, chunk: { text: "Weekly meeting notes: the backup plan is reviewed next week." } },
        { sourceUri: "gs://tavro-notes/empty.md", score: 0.12 },
      ],
    },
  });
});

test("topK bounds the answer; numbers as strings and proto field names are read too", async () => {
  const cases = [
    [body(1), 1],
    [body(2147483647), 3],
    [body('"2"'), 2],
    [`{"vertex_rag_store":{"rag_resources":[{"rag_corpus":"${NOTES}"}]},"query":{"text":"x","rag_retrieval_config":{"top_k":2}}}`, 2],
    [`{"vertexRagStore":{"ragResources":[{"ragCorpus":"${NOTES}"}]},"query":{"text":"x","ragRetrievalConfig":null}}`, 3],
  ];
  for (const [text, count] of cases) {
    const got = await post(text);
    assert.equal(got.status, 200, text);
    assert.equal(got.json.contexts.contexts.length, count, text);
  }
});

test("members outside the v1 schema and values of the wrong type are a 400 in Google's words", async () => {
  const store = `"vertexRagStore":{"ragResources":[{"ragCorpus":"${NOTES}"}]}`;
  const RESOURCE = "type.googleapis.com/google.cloud.aiplatform.v1.RetrieveContextsRequest.VertexRagStore.RagResource";
  const cases = [
    [`{${store},"query":{"text":"x","ragRetrievalConfig":{"topK":2147483648}}}`,
      [["query.rag_retrieval_config.top_k", "Invalid value at 'query.rag_retrieval_config.top_k' (TYPE_INT32), 2147483648"]]],
    [`{${store},"query":{"text":"x","ragRetrievalConfig":{"topK":1.5}}}`,
      [["query.rag_retrieval_config.top_k", "Invalid value at 'query.rag_retrieval_config.top_k' (TYPE_INT32), 1.5"]]],
    [`{${store},"query":{"text":5}}`, [["query.text", "Invalid value at 'query.text' (TYPE_STRING), 5"]]],
    [`{${store},"query":{"text":{"a":1}}}`, [["query", "Invalid value at 'query' (text), Starting an object on a scalar field"]]],
    [`{${store},"query":[{"text":"x"}]}`,
      [[null, "Invalid JSON payload received. Unknown name \"query\": Proto field is not repeating, cannot start list."]]],
    [`{"vertexRagStore":{"ragResources":"x"},"query":{"text":"x"}}`,
      [["vertex_rag_store.rag_resources[0]", `Invalid value at 'vertex_rag_store.rag_resources[0]' (${RESOURCE}), "x"`]]],
    [`{${store},"query":{"text":"x","similarity_top_k":3},"topK":3}`, [
      ["query", "Invalid JSON payload received. Unknown name \"similarity_top_k\" at 'query': Cannot find field."],
      [null, "Invalid JSON payload received. Unknown name \"topK\": Cannot find field."]]],
    ["[1]", [[null, "Invalid JSON payload received. Unknown name \"\": Root element must be a message."]]],
    ["{\"query\":", [[null, "Invalid JSON payload received. Unexpected token."]]],
  ];
  for (const [text, faults] of cases) {
    const got = await post(text);
    assert.equal(got.status, 400, text);
    assert.deepEqual(got.json, badRequest(...faults.map(([field, description]) => (field ? { field, description } : { description }))), text);
  }
});

test("credentials, corpus and quota failures come in Google's error shape", async () => {
  const cases = [
    [{ token: null }, body(8), 401, "UNAUTHENTICATED", /^Request is missing required authentication credential\./],
    [{ token: "ya29.unknown" }, body(8), 401, "UNAUTHENTICATED", /^Request had invalid authentication credentials\./],
    [{ token: DENIED }, body(8), 403, "PERMISSION_DENIED", /^Permission 'aiplatform\.ragCorpora\.get' denied on resource '\/\/aiplatform\.googleapis\.com\/projects\/tavro-test\/locations\/us-central1\/ragCorpora\/notes'/],
    [{}, body(8, "projects/tavro-test/locations/us-central1/ragCorpora/nope"), 404, "NOT_FOUND", /^The RagCorpus does not exist: projects\/tavro-test\/locations\/us-central1\/ragCorpora\/nope$/],
    [{}, body(8, "projects/tavro-test/locations/us-central1/ragCorpora/busy"), 429, "RESOURCE_EXHAUSTED", /^Quota exceeded /],
    [{ target: "/v1beta1/projects/tavro-test/locations/us-central1:retrieveContexts" }, body(8), 404, "NOT_FOUND", /^Method not found/],
    [{ method: "GET" }, "", 404, "NOT_FOUND", /^Method not found/],
  ];
  for (const [opts, text, code, status, message] of cases) {
    const got = await post(text, opts);
    assert.equal(got.status, code, JSON.stringify(opts));
    assert.equal(got.json.error.code, code);
    assert.equal(got.json.error.status, status);
    assert.match(got.json.error.message, message);
  }
});

test("every request is logged with its method, path, headers and body", async () => {
  const log = path.join(dir, "requests.jsonl");
  fs.truncateSync(log);
  await post(body(3));
  const lines = fs.readFileSync(log, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  assert.equal(lines.length, 1);
  assert.equal(lines[0].method, "POST");
  assert.equal(lines[0].path, PATH);
  assert.equal(lines[0].headers.authorization, `Bearer ${TOKEN}`);
  assert.equal(lines[0].body, body(3));
  assert.equal(lines[0].status, 200);
});
