// A stand-in for the Vertex AI RAG Engine's v1 retrieveContexts method over
// HTTPS on loopback, held to the official message definitions.
//
//   node server.mjs --config FILE --log FILE --cert PEM --key PEM [--port N] [--port-file FILE]
//
// --config is a JSON file:
//   { "tokens": { "allowed": [...], "denied": [...] },   bearer tokens it knows
//     "exhausted": [corpus names],                        answered with 429
//     "corpora": { "projects/P/locations/L/ragCorpora/C": [Context, ...] } }
// where each Context is a google.cloud.aiplatform.v1.RagContexts.Context in
// protobufjs object form. Every request is appended to --log as one JSON line
// {method, path, headers, body, status} before it is answered, so a test can
// read exactly what was sent. Port 0 (the default) picks a free port; the
// port is written to --port-file once the server listens.
import fs from "node:fs";
import https from "node:https";
import { parseArgs } from "node:util";
import { lookup, readRequest, renderMessage } from "./schema.mjs";

const { values: opts } = parseArgs({
  options: {
    config: { type: "string" }, log: { type: "string" }, cert: { type: "string" }, key: { type: "string" },
    port: { type: "string", default: "0" }, "port-file": { type: "string" },
  },
});
for (const need of ["config", "log", "cert", "key"]) {
  if (!opts[need]) {
    console.error(`server.mjs: --${need} is required`);
    process.exit(2);
  }
}
const config = JSON.parse(fs.readFileSync(opts.config, "utf8"));
const allowed = new Set(config.tokens?.allowed ?? []);
const denied = new Set(config.tokens?.denied ?? []);
const exhausted = new Set(config.exhausted ?? []);
const corpora = config.corpora ?? {};

const Request = lookup("RetrieveContextsRequest");
const Response = lookup("RetrieveContextsResponse");
const METHOD = "google.cloud.aiplatform.v1.VertexRagService.RetrieveContexts";
const ROUTE = /^\/v1\/projects\/([^/?#]+)\/locations\/([^/:?#]+):retrieveContexts$/;
// The service's default number of contexts when the request names none.
const DEFAULT_TOP_K = 10;
const MAX_BODY = 1 << 20;

// Google's error answer: google.rpc.Status in JSON.
const STATUS = {
  400: "INVALID_ARGUMENT", 401: "UNAUTHENTICATED", 403: "PERMISSION_DENIED",
  404: "NOT_FOUND", 413: "INVALID_ARGUMENT", 429: "RESOURCE_EXHAUSTED",
};
const failure = (code, message, details) => ({
  status: code,
  json: { error: { code, message, status: STATUS[code], ...(details ? { details } : {}) } },
});
const errorInfo = (reason, domain, metadata) => ({
  "@type": "type.googleapis.com/google.rpc.ErrorInfo", reason, domain, metadata,
});
const CREDENTIAL_HINT =
  "Expected OAuth 2 access token, login cookie or other valid authentication credential. " +
  "See https://developers.google.com/identity/sign-in/web/devconsole-project.";

function answer(method, path, headers, body) {
  const route = method === "POST" ? ROUTE.exec(path) : null;
  if (!route) return failure(404, `Method not found: ${method} ${path.split("?")[0]}`);

  const auth = /^Bearer (\S+)$/.exec(headers.authorization ?? "");
  if (!auth) {
    return failure(401, `Request is missing required authentication credential. ${CREDENTIAL_HINT}`, [
      errorInfo("CREDENTIALS_MISSING", "googleapis.com", { method: METHOD, service: "aiplatform.googleapis.com" }),
    ]);
  }
  const token = auth[1];
  if (!allowed.has(token) && !denied.has(token)) {
    return failure(401, `Request had invalid authentication credentials. ${CREDENTIAL_HINT}`, [
      errorInfo("ACCESS_TOKEN_TYPE_UNSUPPORTED", "googleapis.com", { method: METHOD, service: "aiplatform.googleapis.com" }),
    ]);
  }

  const read = readRequest(Request, body);
  if (read.faults) {
    return failure(400, read.faults.map((f) => f.description).join("\n"), [{
      "@type": "type.googleapis.com/google.rpc.BadRequest",
      fieldViolations: read.faults.map((f) => (f.field ? { field: f.field, description: f.description } : { description: f.description })),
    }]);
  }

  // What the service itself requires once the message has been read.
  const request = read.message;
  const resources = request.vertexRagStore?.ragResources ?? [];
  const topK = request.query?.ragRetrievalConfig?.topK ?? 0;
  if (resources.length !== 1 || !resources[0].ragCorpus || !request.query?.text || topK < 0) {
    return failure(400, "Request contains an invalid argument.");
  }
  const corpus = resources[0].ragCorpus;
  if (denied.has(token)) {
    const resource = `//aiplatform.googleapis.com/${corpus}`;
    return failure(403, `Permission 'aiplatform.ragCorpora.get' denied on resource '${resource}' (or it may not exist).`, [
      errorInfo("IAM_PERMISSION_DENIED", "aiplatform.googleapis.com", { permission: "aiplatform.ragCorpora.get", resource: corpus }),
    ]);
  }
  if (exhausted.has(corpus)) {
    return failure(429, `Quota exceeded for aiplatform.googleapis.com/online_prediction_requests_per_base_model with base model: rag-retrieval. Please submit a quota increase request. https://cloud.google.com/vertex-ai/docs/generative-ai/quotas-genai.`, [
      errorInfo("RATE_LIMIT_EXCEEDED", "aiplatform.googleapis.com", { quota_location: route[2] }),
    ]);
  }
  if (!(corpus in corpora)) return failure(404, `The RagCorpus does not exist: ${corpus}`);

  const contexts = corpora[corpus].slice(0, topK || DEFAULT_TOP_K);
  return { status: 200, json: renderMessage(Response, { contexts: { contexts } }) };
}

const server = https.createServer(
  { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) },
  (req, res) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size <= MAX_BODY) chunks.push(chunk);
    });
    req.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      const reply = size > MAX_BODY ? failure(413, "Request payload size exceeds the limit.") : answer(req.method, req.url, req.headers, body);
      const entry = { method: req.method, path: req.url, headers: req.headers, body, status: reply.status };
      fs.appendFileSync(opts.log, JSON.stringify(entry) + "\n");
      // Google's front end answers in indented JSON.
      const text = JSON.stringify(reply.json, null, 2) + "\n";
      res.writeHead(reply.status, { "Content-Type": "application/json; charset=UTF-8" });
      res.end(text);
    });
  },
);

server.listen(Number(opts.port), "127.0.0.1", () => {
  const { port } = server.address();
  if (opts["port-file"]) {
    fs.writeFileSync(`${opts["port-file"]}.tmp`, `${port}\n`);
    fs.renameSync(`${opts["port-file"]}.tmp`, opts["port-file"]);
  }
  console.log(`vertex stand-in listening on 127.0.0.1:${port}`);
});
for (const signal of ["SIGTERM", "SIGINT"]) {
  process.on(signal, () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  });
}
