// A SurrealDB 2.x /sql endpoint on loopback for integration tests.
//
// No SurrealDB server binary can be installed on the test machines, but the
// real 2.x query engine can: @surrealdb/node embeds it. This wraps one
// in-memory engine in the small part of the HTTP server our client talks to,
// answering the way `surreal start` does: per-statement results as JSON,
// 400 for a query that does not parse, 401 for bad credentials.
//
// Usage: node server.mjs [--port N] [--port-file FILE]
//   --port       0 (the default) picks a free port; also PEER_SURREAL_PORT
//   --port-file  where to write the chosen port once ready; also
//                PEER_SURREAL_PORT_FILE
// PEER_SURREAL_USER / PEER_SURREAL_PASS turn on a root user: requests must
// then carry its Basic credentials, as on a server started without
// --unauthenticated. Without them every request is allowed.
//
// The engine module needs c23_compat.c preloaded on glibc < 2.38; start.sh
// does that.

import { createServer } from "node:http";
import { renameSync, writeFileSync } from "node:fs";
import { CborCodec } from "surrealdb";
import { NodeEngine } from "@surrealdb/node";

const args = process.argv.slice(2);
const arg = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
};
const port = Number(arg("--port") ?? process.env.PEER_SURREAL_PORT ?? 0);
const portFile = arg("--port-file") ?? process.env.PEER_SURREAL_PORT_FILE;
const rootUser = process.env.PEER_SURREAL_USER || undefined;
const rootPass = process.env.PEER_SURREAL_PASS ?? "";

const codec = CborCodec.DEFAULT;

// One embedded datastore. It has a single RPC session, so everything sent to
// it goes through a queue: a request's USE and its query must not interleave
// with another request's.
class Engine {
    #engine;
    #queue = Promise.resolve();
    #using = null; // [ns, db] the session is set to; null when unknown

    async open() {
        let id = 0;
        // The SDK's codec encodes requests; replies come back as raw CBOR so
        // toJson() sees ints and floats apart, as the server's JSON does.
        const context = {
            codecs: { cbor: { encode: (v) => codec.encode(v), decode: (bytes) => bytes } },
            uniqueId: () => String(++id),
        };
        // The defaults of `surreal start`: no scripting, no outgoing network.
        this.#engine = new NodeEngine(context, {
            capabilities: { scripting: false, network_targets: false },
        });
        const connected = new Promise((resolve, reject) => {
            this.#engine.subscribe("connected", resolve);
            this.#engine.subscribe("error", reject);
        });
        this.#engine.open({ url: new URL("mem://") });
        await connected;
        return this;
    }

    serial(task) {
        const run = this.#queue.then(task);
        this.#queue = run.catch(() => {});
        return run;
    }

    async rpc(method, params) {
        return this.#engine.send({ method, params });
    }

    // Runs a query the way one HTTP request does: in namespace `ns` and
    // database `db` (undefined for none), with `vars` bound. Resolves to the
    // raw CBOR array of statement results; rejects when the query does not
    // parse. Must be called inside serial().
    async query(ns, db, sql, vars) {
        if (!this.#using || this.#using[0] !== ns || this.#using[1] !== db) {
            this.#using = null;
            // The RPC `use` keeps a part given as NONE and clears one given as
            // NULL, and changing only one part from a set session can leave
            // the other wrong; from a cleared session it does what it says.
            await this.rpc("use", [null, null]);
            if (ns !== undefined || db !== undefined) await this.rpc("use", [ns, db]);
            this.#using = [ns, db];
        }
        return this.rpc("query", [sql, vars]);
    }

    // The server writes a record id as the engine prints it (`doc_node:42`,
    // t:`a-b`, ...); the escaping rules are the engine's own, so let it print
    // them.
    async printIds(slices) {
        const ids = slices.map((s) => codec.decode(s));
        const reply = await this.serial(() => this.rpc("query", ["RETURN $ids.map(|$x| <string> $x)", { ids }]));
        const [res] = codec.decode(reply);
        if (res.status !== "OK") throw new Error(`printing record ids failed: ${res.result}`);
        return res.result;
    }
}

// ---- CBOR reply -> the server's JSON text -------------------------------
//
// Follows the 2.x server's JSON output: NONE as null, decimals and durations
// as strings, datetimes as RFC 3339 in UTC, uuids as strings, bytes as
// arrays of numbers, geometries as GeoJSON, record ids as strings, floats
// as serde_json writes them (1.0, 1e16, NaN as null).

const utf8 = new TextDecoder("utf-8", { fatal: true });

class CborReader {
    constructor(bytes) {
        this.b = bytes;
        this.v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        this.p = 0;
        this.ids = []; // CBOR of each record id met, printed by the engine later
    }

    head() {
        const byte = this.b[this.p++];
        const major = byte >> 5;
        const info = byte & 31;
        let n;
        if (info < 24) n = info;
        else if (info === 24) n = this.b[this.p];
        else if (info === 25) n = this.v.getUint16(this.p);
        else if (info === 26) n = this.v.getUint32(this.p);
        else if (info === 27) {
            n = this.v.getBigUint64(this.p);
            if (n <= BigInt(Number.MAX_SAFE_INTEGER)) n = Number(n);
        } else if (info === 31) n = -1; // indefinite length
        else throw new Error(`bad CBOR head ${byte}`);
        if (major !== 7 && info >= 24 && info <= 27) this.p += 1 << (info - 24);
        return [major, info, n];
    }

    atBreak() {
        if (this.b[this.p] !== 0xff) return false;
        this.p++;
        return true;
    }

    float(info) {
        const at = this.p;
        if (info === 25) {
            this.p += 2;
            const h = this.v.getUint16(at);
            const exp = (h >> 10) & 31;
            const frac = h & 1023;
            const sign = h & 0x8000 ? -1 : 1;
            if (exp === 0) return sign * frac * 2 ** -24;
            if (exp === 31) return frac ? NaN : sign * Infinity;
            return sign * (1 + frac / 1024) * 2 ** (exp - 15);
        }
        if (info === 26) return (this.p += 4), this.v.getFloat32(at);
        return (this.p += 8), this.v.getFloat64(at);
    }

    chunks(major, n) {
        if (n !== -1) return this.b.subarray(this.p, (this.p += Number(n)));
        const parts = [];
        while (!this.atBreak()) {
            const [, , len] = this.head();
            parts.push(this.b.subarray(this.p, (this.p += Number(len))));
        }
        return Buffer.concat(parts);
    }

    // Plain JS value, for the payload of tags that toJson() formats itself.
    raw() {
        const [major, info, n] = this.head();
        switch (major) {
            case 0: return n;
            case 1: return typeof n === "bigint" ? -1n - n : -1 - n;
            case 2: return this.chunks(major, n);
            case 3: return utf8.decode(this.chunks(major, n));
            case 4: {
                const out = [];
                for (let i = 0; n === -1 ? !this.atBreak() : i < n; i++) out.push(this.raw());
                return out;
            }
            case 5: {
                const out = {};
                for (let i = 0; n === -1 ? !this.atBreak() : i < n; i++) out[this.raw()] = this.raw();
                return out;
            }
            case 6: return { tag: n, value: this.raw() };
            default:
                if (info === 20) return false;
                if (info === 21) return true;
                if (info >= 25 && info <= 27) return this.float(info);
                return null; // null, undefined and other simple values
        }
    }

    // JSON text of the next value. A record id becomes "\0<index>\0", filled
    // in once the engine has printed them (JSON text never holds a raw NUL).
    json() {
        const start = this.p;
        const [major, info, n] = this.head();
        switch (major) {
            case 0: return String(n);
            case 1: return String(typeof n === "bigint" ? -1n - n : -1 - n);
            case 2: return `[${Array.from(this.chunks(major, n)).join(",")}]`;
            case 3: return JSON.stringify(utf8.decode(this.chunks(major, n)));
            case 4: {
                const out = [];
                for (let i = 0; n === -1 ? !this.atBreak() : i < n; i++) out.push(this.json());
                return `[${out.join(",")}]`;
            }
            case 5: {
                const out = [];
                for (let i = 0; n === -1 ? !this.atBreak() : i < n; i++) {
                    const key = this.raw();
                    out.push(`${JSON.stringify(String(key))}:${this.json()}`);
                }
                return `{${out.join(",")}}`;
            }
            case 6: return this.tagged(Number(n), start);
            default:
                if (info === 20) return "false";
                if (info === 21) return "true";
                if (info >= 25 && info <= 27) return formatFloat(this.float(info));
                return "null"; // null, undefined and other simple values
        }
    }

    tagged(tag, start) {
        switch (tag) {
            case 6: this.raw(); return "null"; // NONE
            case 8: // record id
                this.raw();
                this.ids.push(this.b.slice(start, this.p));
                return `\0${this.ids.length - 1}\0`;
            case 12: { // datetime as [seconds, nanoseconds]
                const [secs = 0, nanos = 0] = this.raw();
                return JSON.stringify(formatDatetime(Number(secs), Number(nanos)));
            }
            case 14: { // duration as [seconds, nanoseconds]
                const [secs = 0, nanos = 0] = this.raw();
                return JSON.stringify(formatDuration(BigInt(secs), Number(nanos)));
            }
            case 37: return JSON.stringify(formatUuid(this.raw()));
            case 49: return JSON.stringify(formatRange(this.raw()));
            case 88: case 89: case 90: case 91: case 92: case 93: case 94:
                return geoJson({ tag, value: this.raw() });
            default: // table name, string uuid/decimal/duration, ...: the payload itself
                return this.json();
        }
    }
}

// serde_json prints an f64 with ryu: shortest round-trip digits, always with a
// fraction or exponent, exponent form outside 1e-5..1e16, NaN and ±inf as null.
function formatFloat(x) {
    if (!Number.isFinite(x)) return "null";
    if (x === 0) return Object.is(x, -0) ? "-0.0" : "0.0";
    const [mantissa, exp] = Math.abs(x).toExponential().split("e");
    const digits = mantissa.replace(".", "");
    const len = digits.length;
    const kk = Number(exp) + 1; // 10^(kk-1) <= |x| < 10^kk
    let s;
    if (kk >= len && kk <= 16) s = `${digits}${"0".repeat(kk - len)}.0`;
    else if (kk > 0 && kk <= 16) s = `${digits.slice(0, kk)}.${digits.slice(kk)}`;
    else if (kk > -5 && kk <= 0) s = `0.${"0".repeat(-kk)}${digits}`;
    else s = `${digits[0]}${len > 1 ? "." + digits.slice(1) : ""}e${kk - 1}`;
    return x < 0 ? `-${s}` : s;
}

// chrono's RFC 3339 form: UTC with Z, fraction of 0, 3, 6 or 9 digits.
function formatDatetime(secs, nanos) {
    const d = new Date(secs * 1000);
    const y = d.getUTCFullYear();
    const year = y >= 0 && y <= 9999 ? String(y).padStart(4, "0") : (y < 0 ? "-" : "+") + String(Math.abs(y)).padStart(4, "0");
    const two = (v) => String(v).padStart(2, "0");
    let frac = "";
    if (nanos === 0) frac = "";
    else if (nanos % 1e6 === 0) frac = "." + String(nanos / 1e6).padStart(3, "0");
    else if (nanos % 1e3 === 0) frac = "." + String(nanos / 1e3).padStart(6, "0");
    else frac = "." + String(nanos).padStart(9, "0");
    return `${year}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}T${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}${frac}Z`;
}

// SurrealQL's own duration text, e.g. 1h30m, 1y2w3d, 1ms500µs, 0ns.
function formatDuration(secs, nanos) {
    if (secs === 0n && nanos === 0) return "0ns";
    const units = [["y", 31536000n], ["w", 604800n], ["d", 86400n], ["h", 3600n], ["m", 60n], ["s", 1n]];
    let out = "";
    for (const [unit, size] of units) {
        const v = secs / size;
        secs %= size;
        if (v > 0n) out += `${v}${unit}`;
    }
    const parts = [["ms", Math.floor(nanos / 1e6)], ["µs", Math.floor((nanos % 1e6) / 1e3)], ["ns", nanos % 1e3]];
    for (const [unit, v] of parts) if (v > 0) out += `${v}${unit}`;
    return out;
}

function formatUuid(bytes) {
    const hex = Buffer.from(bytes).toString("hex");
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// Ranges are rare in results; written as SurrealQL text (1..5, 1>..=5).
function formatRange([beg, end]) {
    const bound = (b) => (b && b.tag !== undefined ? String(b.value) : "");
    const left = beg && beg.tag === 51 ? ">" : "";
    const right = end && end.tag === 50 ? "=" : "";
    return `${bound(beg)}${left}..${right}${bound(end)}`;
}

const GEO_TYPES = { 88: "Point", 89: "LineString", 90: "Polygon", 91: "MultiPoint", 92: "MultiLineString", 93: "MultiPolygon" };

// GeoJSON as the server writes it: coordinates as f64, keys sorted.
function geoJson({ tag, value }) {
    if (tag === 94) return `{"geometries":[${value.map(geoJson).join(",")}],"type":"GeometryCollection"}`;
    const coords = (g) => {
        const v = g?.tag !== undefined ? g.value : g;
        if (typeof v[0] === "number" || typeof v[0] === "bigint") return `[${v.map((c) => formatFloat(Number(c))).join(",")}]`;
        return `[${v.map(coords).join(",")}]`;
    };
    return `{"coordinates":${coords(value)},"type":"${GEO_TYPES[tag]}"}`;
}

async function toJson(engine, bytes) {
    const reader = new CborReader(bytes);
    let text = reader.json();
    if (reader.ids.length) {
        const printed = await engine.printIds(reader.ids);
        text = text.replace(/\0(\d+)\0/g, (_, i) => JSON.stringify(printed[Number(i)]));
    }
    return text;
}

// ---- HTTP ---------------------------------------------------------------

const engine = await new Engine().open();
// Unauthenticated requests are run against a second, throw-away engine only
// to see how many statements they hold; each is then refused.
const scratch = rootUser ? await new Engine().open() : null;
const version = codec.decode(await engine.rpc("version", []));

const AUTH_FAILED = "There was a problem with authentication";
const NOT_ALLOWED = "IAM error: Not enough permissions to perform this action";

function send(res, status, body, type) {
    const headers = { server: "SurrealDB", "surreal-version": version, "content-length": Buffer.byteLength(body) };
    if (type) headers["content-type"] = type;
    res.writeHead(status, headers);
    res.end(body);
}

function sendError(res, code, details, description, information) {
    send(res, code, JSON.stringify({ code, details, description, information }), "application/json");
}

// "root" when the request may do anything, "anonymous" when it carries no
// usable credentials, "invalid" when its credentials are wrong.
function authenticate(req) {
    if (!rootUser) return "root";
    const header = req.headers.authorization ?? "";
    if (header.startsWith("Bearer ")) return "invalid"; // this peer issues no tokens
    const basic = /^Basic ([A-Za-z0-9+/]+={0,2})$/.exec(header);
    if (!basic) return "anonymous";
    const decoded = Buffer.from(basic[1], "base64").toString("utf8");
    const colon = decoded.indexOf(":");
    if (colon < 0) return "anonymous";
    // Credentials with Surreal-Auth-NS/DB name a namespace or database user,
    // and there are none.
    if (req.headers["surreal-auth-ns"] !== undefined || req.headers["surreal-auth-db"] !== undefined) return "invalid";
    return decoded.slice(0, colon) === rootUser && decoded.slice(colon + 1) === rootPass ? "root" : "invalid";
}

async function handleSql(req, res, url) {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const auth = authenticate(req);
    if (auth === "invalid") return send(res, 401, AUTH_FAILED);
    let sql;
    try {
        sql = utf8.decode(Buffer.concat(chunks));
    } catch {
        return sendError(res, 400, "Request problems detected", "There is a problem with your request. Refer to the documentation for further information.", "The request body contains invalid data");
    }
    const ns = req.headers["surreal-ns"];
    const db = req.headers["surreal-db"];
    // URL query parameters are bound as string variables, as the server does.
    const vars = Object.fromEntries(url.searchParams);

    const runner = auth === "anonymous" ? scratch : engine;
    let reply;
    try {
        reply = await runner.serial(() => runner.query(ns, db, sql, vars));
    } catch (err) {
        // The query did not parse: the server answers for the whole request.
        return sendError(res, 400, "Request problems detected", "There is a problem with your request. Refer to the documentation for further information.", String(err?.message ?? err));
    }
    const body = auth === "anonymous"
        ? JSON.stringify(codec.decode(reply).map((r) => ({ result: NOT_ALLOWED, status: "ERR", time: r.time })))
        : await toJson(engine, reply);
    // The server runs the query before it looks at Accept, and answers
    // only the formats it knows; of those, this peer writes JSON alone.
    const accept = (req.headers.accept ?? "").split(";")[0];
    if (accept !== "application/json") {
        return send(res, 415, JSON.stringify({ code: 415, details: "Unsupported media type", description: "The request needs to adhere to certain constraints. Refer to the documentation for supported content types." }), "application/json");
    }
    send(res, 200, body, "application/json");
}

const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const done = (p) => p.catch((err) => {
        console.error(`${req.method} ${req.url}: ${err?.stack ?? err}`);
        if (!res.headersSent) send(res, 500, "");
    });
    if (url.pathname === "/sql") {
        if (req.method !== "POST") return send(res, 405, "");
        return done(handleSql(req, res, url));
    }
    if (req.method === "GET" && url.pathname === "/health") return send(res, 200, "");
    if (req.method === "GET" && url.pathname === "/version") return send(res, 200, version, "text/plain; charset=utf-8");
    send(res, 404, "");
});
// Like the real server, keep idle keep-alive connections open.
server.keepAliveTimeout = 0;

server.on("error", (err) => {
    console.error(err.code === "EADDRINUSE" ? `port ${port} on 127.0.0.1 is already in use` : `cannot listen: ${err.message}`);
    process.exit(1);
});
server.listen(port, "127.0.0.1", () => {
    const chosen = server.address().port;
    if (portFile) {
        // Written whole, then renamed, so a reader never sees half a number.
        writeFileSync(`${portFile}.tmp`, `${chosen}\n`);
        renameSync(`${portFile}.tmp`, portFile);
    }
    console.log(`${version} in memory, listening on http://127.0.0.1:${chosen}${rootUser ? ` (root user ${rootUser})` : " (no authentication)"}`);
});

for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(0));
