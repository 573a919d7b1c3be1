// A SurrealDB /sql endpoint on loopback for integration tests, answering as
// `surreal start` of major 2 (2.6) or of major 3 (3.0) does.
//
// No SurrealDB server binary can be installed on the test machines, but the
// real query engines can: @surrealdb/node embeds one, v2/ pins the 2.6
// engine and v3/ the 3.0 engine. This wraps one in-memory engine in the
// small part of the HTTP server our client talks to: per-statement results
// as JSON, 400 for a query that does not parse, 401 for bad credentials, 403
// for an anonymous request, and the headers and answers that differ between
// the two majors. README.md lists what it does not copy.
//
// Usage: node server.mjs [--major 2|3] [--port N] [--port-file FILE]
//                        [--no-identification-headers]
//   --major      the server major to answer as; also PEER_SURREAL_MAJOR;
//                3 by default
//   --port       0 (the default) picks a free port; also PEER_SURREAL_PORT
//   --port-file  where to write the chosen port once ready; also
//                PEER_SURREAL_PORT_FILE
//   --no-identification-headers
//                leave out the server and surreal-version headers, as
//                `surreal start --no-identification-headers` does; also
//                PEER_SURREAL_NO_IDENTIFICATION_HEADERS=1
// PEER_SURREAL_USER / PEER_SURREAL_PASS turn on a root user: requests must
// then carry its Basic credentials, as on a server started without
// --unauthenticated. Without them every request is allowed.
//
// The 2.6 engine module needs c23_compat.c preloaded on glibc < 2.38;
// start.sh does that.

import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { readFileSync, renameSync, writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const args = process.argv.slice(2);
const arg = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
};
const major = Number(arg("--major") ?? process.env.PEER_SURREAL_MAJOR ?? 3);
if (major !== 2 && major !== 3) {
    console.error(`--major must be 2 or 3, not ${arg("--major") ?? process.env.PEER_SURREAL_MAJOR}`);
    process.exit(2);
}
const port = Number(arg("--port") ?? process.env.PEER_SURREAL_PORT ?? 0);
const portFile = arg("--port-file") ?? process.env.PEER_SURREAL_PORT_FILE;
const identify = !(args.includes("--no-identification-headers") || /^(1|true)$/i.test(process.env.PEER_SURREAL_NO_IDENTIFICATION_HEADERS ?? ""));
const rootUser = process.env.PEER_SURREAL_USER || undefined;
const rootPass = process.env.PEER_SURREAL_PASS ?? "";

// Both engines are installed side by side, each with the SDK it was built
// against, so the modules are loaded from the folder of the chosen major.
// Their entry points are ESM-only (no `require` export), so each is found
// from its package.json the way Node's own import would.
const modules = new URL(`./v${major}/node_modules/`, import.meta.url);
function entryOf(name) {
    const root = new URL(`${name}/`, modules);
    const pkg = JSON.parse(readFileSync(new URL("package.json", root), "utf8"));
    let target = pkg.exports?.["."] ?? pkg.exports ?? pkg.main;
    while (target && typeof target === "object") target = target.node ?? target.import ?? target.default;
    if (typeof target !== "string") throw new Error(`no ESM entry point in ${name}; run install.sh`);
    return new URL(target, root).href;
}
const { CborCodec } = await import(entryOf("surrealdb"));
const { NodeEngine } = await import(entryOf("@surrealdb/node"));

const codec = CborCodec.DEFAULT ?? new CborCodec();

// An error the engine answered a request with. `message` is the core
// error's own text: the 2.x RPC layer throws it wrapped in its
// InternalError, whose Display adds the prefix cut here; the 3.x engine
// answers with an error object that carries the text bare. What the HTTP
// server makes of that text differs between the majors (see DB_PREFIX).
class EngineError extends Error {
    constructor(message, kind) {
        super(message);
        this.kind = kind;
    }
}
const RPC_PREFIX = "There was a problem with the database: ";

// One embedded datastore. It has a single RPC session, so everything sent to
// it goes through a queue: a request's USE and its query must not interleave
// with another request's.
class Engine {
    #engine;
    #queue = Promise.resolve();
    #using = null; // 2.x: [ns, db] the session is set to; null when unknown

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

    // The raw CBOR reply; rejects with an EngineError when the engine
    // answers with an error, whichever of the two ways it does that.
    async rpc(method, params) {
        let bytes;
        try {
            bytes = await this.#engine.send({ method, params });
        } catch (err) {
            const message = String(err?.message ?? err);
            throw new EngineError(message.startsWith(RPC_PREFIX) ? message.slice(RPC_PREFIX.length) : message);
        }
        // Only a map can be an error reply; a query's answer is an array.
        if (bytes.length && bytes[0] >> 5 === 5) {
            const reply = codec.decode(bytes);
            if (reply && typeof reply === "object" && "error" in reply) {
                const error = reply.error ?? {};
                throw new EngineError(String(error.message ?? error), error.kind);
            }
        }
        return bytes;
    }

    async call(method, params) {
        return codec.decode(await this.rpc(method, params));
    }

    // The result of a statement run by the peer itself.
    #resultOf(res, sql) {
        if (res?.status !== "OK") throw new Error(`${sql} failed: ${res?.result}`);
        return res.result;
    }

    // Runs a query the way one HTTP request does: in namespace `ns` and
    // database `db` (undefined for none), with `vars` bound. Resolves to the
    // raw CBOR array of statement results; rejects with an EngineError when
    // the query does not parse. Must be called inside serial().
    async query(ns, db, sql, vars) {
        try {
            if (major === 3) await this.#enter3(ns, db);
            else await this.#enter2(ns, db);
        } catch (err) {
            // Not the request's fault: kept apart from its parse errors.
            throw new Error(`cannot set the session to ${JSON.stringify([ns, db])}: ${err.message}`);
        }
        return this.rpc("query", [sql, vars]);
    }

    // A 2.x server defines the namespace and database a request names once
    // something is written there, and the 2.x engine's `use` defines them at
    // once: nothing to undo, so the session is only switched when it must be.
    async #enter2(ns, db) {
        if (this.#using && this.#using[0] === ns && this.#using[1] === db) return;
        this.#using = null;
        // The RPC `use` keeps a part given as NONE and clears one given as
        // NULL, and changing only one part from a set session can leave
        // the other wrong; from a cleared session it does what it says.
        await this.rpc("use", [null, null]);
        if (ns !== undefined || db !== undefined) await this.rpc("use", [ns, db]);
        this.#using = [ns, db];
    }

    // A 3.x server leaves a namespace or database the headers name but
    // nobody defined undefined: reads of it fail, writes say it does not
    // exist. The 3.x engine's RPC `use` defines both, so whatever it defined
    // is removed again right away; the session keeps pointing at the names,
    // and the engine then answers as the server does. Done on every request,
    // since the request before may have defined or removed either.
    async #enter3(ns, db) {
        // Without a namespace the session stays cleared: the 3.0 engine
        // panics on a `use` that names a database alone, and statements then
        // ask for a namespace either way.
        if (ns === undefined) return this.rpc("use", [null, null]);
        // One round trip finds out what exists. The USE inside it changes
        // only that query's session, not the RPC one; the namespace it may
        // define goes with the REMOVE below.
        const probe = `INFO FOR ROOT; USE NS ${ident(ns)}; INFO FOR NS`;
        const [root, , inNs] = await this.call("query", [probe]);
        const nsExisted = Object.hasOwn(this.#resultOf(root, probe).namespaces ?? {}, ns);
        const dbExisted = db === undefined || (nsExisted && Object.hasOwn(this.#resultOf(inNs, probe).databases ?? {}, db));
        // Setting both parts needs no cleared session; setting one does.
        if (db === undefined) await this.rpc("use", [null, null]);
        await this.rpc("use", [ns, db ?? null]);
        const undo = !nsExisted ? `REMOVE NAMESPACE ${ident(ns)}` : !dbExisted ? `REMOVE DATABASE ${ident(db)}` : null;
        if (undo) this.#resultOf((await this.call("query", [undo]))[0], undo);
    }

    // The server writes a record id as the engine prints it (`doc_node:42`,
    // t:`a-b`, ...); the escaping rules are the engine's own, so let it print
    // them. The cast needs no namespace, so any session will do.
    async printIds(slices) {
        const ids = slices.map((s) => codec.decode(s));
        const print = "RETURN $ids.map(|$x| <string> $x)";
        const [res] = await this.serial(() => this.call("query", [print, { ids }]));
        return this.#resultOf(res, print);
    }
}

// A name as a SurrealQL identifier: in backticks, with backslash and
// backtick escaped.
function ident(name) {
    return `\`${name.replace(/[\\`]/g, (c) => `\\${c}`)}\``;
}

// ---- CBOR reply -> the server's JSON text -------------------------------
//
// Follows the server's JSON output, the same in 2.x and 3.x: NONE as null,
// decimals and durations as strings, datetimes as RFC 3339 in UTC, uuids as
// strings, bytes as arrays of numbers, geometries as GeoJSON, record ids as
// strings, sets (3.x) as arrays, floats as serde_json writes them (1.0,
// 1e16, NaN as null). Both engines tag values alike (surrealdb's CBOR
// tags); a statement object is passed through as the engine builds it, so
// 3.x's "type" and its error "kind"/"details" come along.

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
            default: // table name, set, string uuid/decimal/duration, ...: the payload itself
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
// An anonymous request is refused after its query is found to parse; the
// engine has no way to parse without running, so a second, throw-away
// engine with an empty session runs it, and its answer is dropped.
const scratch = rootUser ? await new Engine().open() : null;
// "surrealdb-2.6.0", "surrealdb-3.0.2": GET /version answers this in both
// majors. The surreal-version header is the same text on 2.x; 3.x joins
// name and version with a slash there instead ("surrealdb/3.0.2").
const version = await engine.call("version", []);
const versionHeader = major === 3 ? version.replace(/^surrealdb-/, "surrealdb/") : version;

const MAX_BODY = 1 << 20; // SURREAL_HTTP_MAX_SQL_BODY_SIZE's default
// A 2.x server hands every error of the engine on through its own
// Error::Db, whose Display puts this in front of the engine's text; 3.x
// writes the engine's text alone.
const DB_PREFIX = major === 2 ? "There was a problem with the database: " : "";
const AUTH_FAILED = "There was a problem with authentication";
// The engine's InvalidPass, which 2.x also wraps in Error::Db.
const BAD_PASSWORD = `${DB_PREFIX}The password did not verify`;
const BAD_ID = "The request body contains invalid data";
const ANONYMOUS = major === 3
    ? "Anonymous access not allowed: Not enough permissions to perform this action"
    : `${DB_PREFIX}IAM error: Not enough permissions to perform this action`;
// 2.x fails a body that is not UTF-8 with its Error::Request; 3.x writes
// the context it adds to the decoding error.
const NOT_UTF8 = major === 3 ? "Non UTF-8 request body" : BAD_ID;
// Spelt as each server spells it.
const REQUEST_PROBLEMS = [major === 3 ? "Request problems dectected" : "Request problems detected", "There is a problem with your request. Refer to the documentation for further information."];

// Every answer carries an x-request-id (the request's own, else a new one);
// all but the auth layer's 401s also name the server, whose header layers
// sit inside the auth layer, unless identification headers are off.
function send(req, res, status, body, type, { insideAuth = true, headers: extra = {} } = {}) {
    const headers = { "content-length": Buffer.byteLength(body) };
    if (insideAuth && identify) Object.assign(headers, { server: "SurrealDB", "surreal-version": versionHeader });
    if (type) headers["content-type"] = type;
    Object.assign(headers, extra);
    headers["x-request-id"] = firstHeader(req, "x-request-id") ?? randomUUID();
    res.writeHead(status, headers);
    res.end(body);
}

const TEXT = "text/plain; charset=utf-8";

function sendError(req, res, code, details, description, information) {
    send(req, res, code, JSON.stringify({ code, details, description, information }), "application/json");
}

// The first value of a header, as the server's typed headers read it (Node
// joins repeated ones).
function firstHeader(req, name) {
    return req.headersDistinct[name]?.[0];
}

// What http's HeaderValue::to_str() accepts: visible ASCII and tab. Node
// hands bytes above 0x7F over as Latin-1 characters.
const VISIBLE_ASCII = /^[\t\x20-\x7e]*$/;

// UUID forms uuid::Uuid::try_parse accepts: hyphenated, simple, braced, URN.
const HYPHENATED = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
const UUID = new RegExp(`^(?:${HYPHENATED}|[0-9a-f]{32}|\\{${HYPHENATED}\\}|urn:uuid:${HYPHENATED})$`, "i");

// The auth layer, run before any route: it reads the session headers, in
// this order, then the credentials. Resolves to "root" or "anonymous", or to
// { refused: text } for its 401.
function authenticate(req) {
    for (const name of ["surreal-id", "surreal-ns", "surreal-db", "surreal-auth-ns", "surreal-auth-db"]) {
        const value = firstHeader(req, name);
        if (value === undefined) continue;
        if (!VISIBLE_ASCII.test(value)) return { refused: `There was a problem parsing the header ${name}: invalid HTTP header (${name})` };
        // Only 3.x insists on a UUID; 2.x takes the session id as it comes.
        if (major === 3 && name === "surreal-id" && !UUID.test(value)) return { refused: BAD_ID };
    }
    if (!rootUser) return "root";
    const header = firstHeader(req, "authorization") ?? "";
    // A scheme it cannot read leaves the request anonymous.
    const basic = /^basic +(.*)$/is.exec(header);
    if (basic) {
        const encoded = basic[1];
        if (encoded.length % 4 === 0 && /^[A-Za-z0-9+/]*={0,2}$/.test(encoded)) {
            let decoded;
            try {
                decoded = new TextDecoder("utf-8", { fatal: true }).decode(Buffer.from(encoded, "base64"));
            } catch {
                decoded = undefined;
            }
            const colon = decoded?.indexOf(":") ?? -1;
            if (colon >= 0) {
                // Credentials with Surreal-Auth-NS/DB name a namespace or
                // database user, and there are none.
                if (firstHeader(req, "surreal-auth-ns") !== undefined || firstHeader(req, "surreal-auth-db") !== undefined) return { refused: AUTH_FAILED };
                if (decoded.slice(0, colon) !== rootUser) return { refused: AUTH_FAILED };
                return decoded.slice(colon + 1) === rootPass ? "root" : { refused: BAD_PASSWORD };
            }
        }
    }
    // This peer hands out no tokens, so none verifies.
    if (/^bearer ./is.test(header)) return { refused: AUTH_FAILED };
    return "anonymous";
}

// Which answer an Accept header asks for: "json", "unsupported" (a format
// the server knows but this peer does not write, or 2.x's 415 for anything
// but JSON) or "invalid" (3.x only: a value its Accept parser rejects).
function acceptOf(req) {
    const value = firstHeader(req, "accept");
    if (major === 2) return value !== undefined && VISIBLE_ASCII.test(value) && value.split(";")[0] === "application/json" ? "json" : "unsupported";
    if (value === undefined) return "json";
    if (!VISIBLE_ASCII.test(value)) return "invalid";
    switch (value.split(";")[0]) {
        case "*/*":
        case "application/json":
            return "json";
        case "text/plain":
        case "application/octet-stream":
        case "application/cbor":
        case "application/vnd.surrealdb.flatbuffers":
            return "unsupported";
        default:
            return "invalid";
    }
}

// The body, or null once it has gone over the limit. A client that waits
// for 100 Continue gets it only now, when the body is wanted, as from hyper:
// an answer given before (401, 413, 400) goes out instead.
async function readBody(req, res) {
    if (req.awaitsContinue) res.writeContinue();
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
        size += chunk.length;
        if (size > MAX_BODY) return null;
        chunks.push(chunk);
    }
    return Buffer.concat(chunks);
}

async function handleSql(req, res, url, auth) {
    // The body limit answers from the announced length before the handler
    // runs; a body sent in chunks is cut off while the handler reads it.
    const tooLarge = "length limit exceeded";
    if (Number(req.headers["content-length"] ?? 0) > MAX_BODY) return send(req, res, 413, tooLarge, TEXT);
    // 3.x rejects an Accept value its parser does not know before reading
    // the body; 2.x reads a bad one as no Accept at all.
    const accept = acceptOf(req);
    if (accept === "invalid") return send(req, res, 400, "invalid HTTP header (accept)", TEXT);
    const bytes = await readBody(req, res);
    if (bytes === null) return send(req, res, 413, `Failed to buffer the request body: ${tooLarge}`, TEXT);
    let sql;
    try {
        sql = utf8.decode(bytes);
    } catch {
        return sendError(req, res, 400, ...REQUEST_PROBLEMS, NOT_UTF8);
    }
    const ns = firstHeader(req, "surreal-ns");
    const db = firstHeader(req, "surreal-db");
    // URL query parameters are bound as string variables, as a 3.x server
    // does (2.x first tries to read each as JSON; README.md).
    const vars = Object.fromEntries(url.searchParams);

    let reply;
    try {
        if (auth === "anonymous") {
            // The datastore parses the query before it turns an anonymous
            // session away, so a parse error is still a 400.
            await scratch.serial(() => scratch.rpc("query", [sql, vars]));
            return sendError(req, res, 403, "Forbidden", "Not allowed to do this.", ANONYMOUS);
        }
        reply = await engine.serial(() => engine.query(ns, db, sql, vars));
    } catch (err) {
        if (!(err instanceof EngineError)) throw err;
        // The query did not parse: the server answers for the whole request.
        return sendError(req, res, 400, ...REQUEST_PROBLEMS, DB_PREFIX + err.message);
    }
    const body = await toJson(engine, reply);
    // The server runs the query before it looks at Accept, and answers
    // only the formats it knows; of those, this peer writes JSON alone.
    if (accept !== "json") {
        return send(req, res, 415, JSON.stringify({ code: 415, details: "Unsupported media type", description: "The request needs to adhere to certain constraints. Refer to the documentation for supported content types." }), "application/json");
    }
    send(req, res, 200, body, "application/json");
}

// GET /sql is the server's WebSocket endpoint: axum's WebSocketUpgrade
// refuses a request that does not ask for an upgrade, checking in this
// order. One that passes every check would be upgraded; this peer speaks
// no WebSocket and says so with a 501 of its own.
function refuseUpgrade(req, res) {
    if (req.method !== "GET") return send(req, res, 405, "Request method must be `GET`", TEXT);
    const connection = firstHeader(req, "connection");
    if (connection === undefined || !connection.toLowerCase().includes("upgrade")) return send(req, res, 400, "Connection header did not include 'upgrade'", TEXT);
    if (firstHeader(req, "upgrade")?.toLowerCase() !== "websocket") return send(req, res, 400, "`Upgrade` header did not include 'websocket'", TEXT);
    if (firstHeader(req, "sec-websocket-version") !== "13") return send(req, res, 400, "`Sec-WebSocket-Version` header did not include '13'", TEXT);
    if (firstHeader(req, "sec-websocket-key") === undefined) return send(req, res, 400, "`Sec-WebSocket-Key` header missing", TEXT);
    send(req, res, 501, "this test peer does not serve WebSocket connections", TEXT);
}

// The routes, each with its handler per method and the Allow header axum
// builds from the methods in the order they were added (GET brings HEAD).
const routes = {
    "/sql": { allow: "OPTIONS,GET,HEAD,POST", POST: (req, res, url, auth) => handleSql(req, res, url, auth), GET: refuseUpgrade, HEAD: refuseUpgrade },
    "/health": { allow: "GET,HEAD", GET: (req, res) => send(req, res, 200, "") },
    "/version": { allow: "GET,HEAD", GET: (req, res) => send(req, res, 200, version, TEXT) },
};
routes["/health"].HEAD = routes["/health"].GET;
routes["/version"].HEAD = routes["/version"].GET;

function handle(req, res) {
    const url = new URL(req.url, "http://127.0.0.1");
    const done = (p) => Promise.resolve(p).catch((err) => {
        console.error(`${req.method} ${req.url}: ${err?.stack ?? err}`);
        if (!res.headersSent) send(req, res, 500, "");
    });
    // The auth layer wraps the whole router, so it answers first, whatever
    // the path or method.
    const auth = authenticate(req);
    if (auth.refused) return send(req, res, 401, auth.refused, undefined, { insideAuth: false });
    // Inside it, the CORS layer answers every OPTIONS request itself, with
    // an empty 200, before any route sees it.
    if (req.method === "OPTIONS") return send(req, res, 200, "");
    const route = routes[url.pathname];
    if (!route) return send(req, res, 404, "");
    const handler = route[req.method];
    if (!handler) return send(req, res, 405, "", undefined, { headers: { allow: route.allow } });
    return done(handler(req, res, url, auth));
}

const server = createServer(handle);
server.on("checkContinue", (req, res) => {
    req.awaitsContinue = true;
    handle(req, res);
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
    console.log(`${version} (answering as a ${major}.x server) in memory, listening on http://127.0.0.1:${chosen}${rootUser ? ` (root user ${rootUser})` : " (no authentication)"}${identify ? "" : " without identification headers"}`);
});

for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(0));
