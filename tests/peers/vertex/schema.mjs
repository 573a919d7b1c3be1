// Reads request bodies and writes answers the way Google's JSON front end
// does for the Vertex AI v1 API, from the official message definitions that
// @google-cloud/aiplatform ships (build/protos/protos.json).
//
// Reading follows proto3 JSON as the front end applies it: members are
// matched by their JSON name or their proto field name, an unknown member or
// a value of the wrong type refuses the whole request (HTTP 400), null means
// "not set". Every fault found is reported, in the front end's own words.
// Writing renders a real message in proto3 JSON, where fields without
// presence that hold their default value are left out. (The well-known types
// with their own JSON forms, such as Timestamp, do not occur in the messages
// served here and are read like any other message.)
import { createRequire } from "node:module";
import protobuf from "protobufjs";
import { fromProto3JSON, toProto3JSON } from "proto3-json-serializer";

const require = createRequire(import.meta.url);
const root = protobuf.Root.fromJSON(require("@google-cloud/aiplatform/build/protos/protos.json"));
root.resolveAll();

export const V1 = "google.cloud.aiplatform.v1";
export const lookup = (name) => root.lookupType(`${V1}.${name}`);

// protos.json keeps the JSON (lowerCamel) names; the front end names fields
// in its messages by their proto names.
const protoName = (field) => field.name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);

const SCALAR_KIND = {
  double: "TYPE_DOUBLE", float: "TYPE_FLOAT", int32: "TYPE_INT32", int64: "TYPE_INT64",
  uint32: "TYPE_UINT32", uint64: "TYPE_UINT64", sint32: "TYPE_SINT32", sint64: "TYPE_SINT64",
  fixed32: "TYPE_FIXED32", fixed64: "TYPE_FIXED64", sfixed32: "TYPE_SFIXED32", sfixed64: "TYPE_SFIXED64",
  bool: "TYPE_BOOL", string: "TYPE_STRING", bytes: "TYPE_BYTES",
};

const INT_RANGE = {
  int32: [-(2n ** 31n), 2n ** 31n - 1n], sint32: [-(2n ** 31n), 2n ** 31n - 1n], sfixed32: [-(2n ** 31n), 2n ** 31n - 1n],
  uint32: [0n, 2n ** 32n - 1n], fixed32: [0n, 2n ** 32n - 1n],
  int64: [-(2n ** 63n), 2n ** 63n - 1n], sint64: [-(2n ** 63n), 2n ** 63n - 1n], sfixed64: [-(2n ** 63n), 2n ** 63n - 1n],
  uint64: [0n, 2n ** 64n - 1n], fixed64: [0n, 2n ** 64n - 1n],
};

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const shown = (v) => (typeof v === "string" ? JSON.stringify(v) : String(v));
const at = (path) => (path ? ` at '${path}'` : "");
const join = (path, name) => (path ? `${path}.${name}` : name);

// One fault of the request, as a field violation of google.rpc.BadRequest.
export class Violation {
  constructor(field, description) {
    this.field = field;
    this.description = description;
  }
}

function integer(kind, v) {
  let n;
  if (typeof v === "number") {
    if (!Number.isInteger(v)) return undefined;
    n = BigInt(v);
  } else if (typeof v === "string" && /^-?\d+$/.test(v)) {
    n = BigInt(v);
  } else {
    return undefined;
  }
  const [lo, hi] = INT_RANGE[kind];
  if (n < lo || n > hi) return undefined;
  return kind.endsWith("64") ? n.toString() : Number(n);
}

function floating(kind, v) {
  if (typeof v === "string") {
    if (v === "NaN" || v === "Infinity" || v === "-Infinity") return v;
    if (!/^-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(v)) return undefined;
    v = Number(v);
  }
  if (typeof v !== "number") return undefined;
  if (kind === "float" && Math.abs(v) > 3.4028234663852886e38) return undefined;
  return v;
}

// A single (not repeated) value of `field`; undefined when it does not fit.
function scalar(field, v) {
  const kind = field.type;
  if (field.resolvedType instanceof protobuf.Enum) {
    if (typeof v === "string") return v in field.resolvedType.values ? v : undefined;
    return Number.isInteger(v) && v >= -(2 ** 31) && v < 2 ** 31 ? v : undefined;
  }
  if (kind in INT_RANGE) return integer(kind, v);
  if (kind === "double" || kind === "float") return floating(kind, v);
  if (kind === "bool") return typeof v === "boolean" ? v : undefined;
  if (kind === "string") return typeof v === "string" ? v : undefined;
  if (kind === "bytes") return typeof v === "string" && /^[A-Za-z0-9+/_-]*={0,2}$/.test(v) ? v : undefined;
  return undefined;
}

function kindName(field) {
  if (field.resolvedType instanceof protobuf.Type) return `type.googleapis.com/${field.resolvedType.fullName.slice(1)}`;
  if (field.resolvedType instanceof protobuf.Enum) return "TYPE_ENUM";
  return SCALAR_KIND[field.type];
}

// One value of `field` (an element, when the field is repeated) found at `path`.
function value(field, v, path, parent, faults) {
  if (field.resolvedType instanceof protobuf.Type) {
    if (isObject(v)) return message(field.resolvedType, v, path, faults);
    faults.push(new Violation(path, `Invalid value at '${path}' (${kindName(field)}), ${shown(v)}`));
    return undefined;
  }
  if (isObject(v)) {
    faults.push(new Violation(parent, `Invalid value at '${parent}' (${protoName(field)}), Starting an object on a scalar field`));
    return undefined;
  }
  const got = scalar(field, v);
  if (got === undefined) faults.push(new Violation(path, `Invalid value at '${path}' (${kindName(field)}), ${shown(v)}`));
  return got;
}

function message(type, json, path, faults) {
  const out = {};
  const oneofSet = new Map();
  for (const [key, v] of Object.entries(json)) {
    const field = type.fields[key] ?? type.fieldsArray.find((f) => protoName(f) === key);
    if (!field) {
      faults.push(new Violation(path, `Invalid JSON payload received. Unknown name ${JSON.stringify(key)}${at(path)}: Cannot find field.`));
      continue;
    }
    if (v === null) continue;
    const here = join(path, protoName(field));
    // A real oneof holds one member at most; proto3 optional fields sit alone
    // in a synthetic one.
    const oneof = field.partOf;
    if (oneof && oneof.oneof.length > 1) {
      if (oneofSet.has(oneof.name)) {
        faults.push(new Violation(path, `Invalid JSON payload received. Oneof field '${oneof.name}' is already set. Cannot set '${protoName(field)}'`));
        continue;
      }
      oneofSet.set(oneof.name, field.name);
    }
    if (field.map) {
      if (!isObject(v)) {
        faults.push(new Violation(here, `Invalid value at '${here}' (map), ${shown(v)}`));
        continue;
      }
      out[field.name] = Object.fromEntries(Object.entries(v).map(([k, e]) => [k, value(field, e, `${here}[${JSON.stringify(k)}]`, here, faults)]));
    } else if (field.repeated) {
      const list = Array.isArray(v) ? v : [v];
      out[field.name] = list.map((e, i) => value(field, e, `${here}[${i}]`, path, faults));
    } else if (Array.isArray(v)) {
      faults.push(new Violation(path, `Invalid JSON payload received. Unknown name ${JSON.stringify(key)}${at(path)}: Proto field is not repeating, cannot start list.`));
    } else {
      out[field.name] = value(field, v, here, path, faults);
    }
  }
  return out;
}

// Reads `text` as a message of `type`: { message } or { faults: [Violation] }.
export function readRequest(type, text) {
  let json;
  if (text.trim() === "") {
    json = {};
  } else {
    try {
      json = JSON.parse(text);
    } catch {
      return { faults: [new Violation("", "Invalid JSON payload received. Unexpected token.")] };
    }
  }
  if (!isObject(json)) {
    return { faults: [new Violation("", 'Invalid JSON payload received. Unknown name "": Root element must be a message.')] };
  }
  const faults = [];
  const plain = message(type, json, "", faults);
  if (faults.length) return { faults };
  return { message: fromProto3JSON(type, plain) };
}

// Drops what proto3 JSON leaves out: fields without presence holding their
// default value, and empty repeated fields.
function dropDefaults(type, msg) {
  for (const field of type.fieldsArray) {
    if (!Object.prototype.hasOwnProperty.call(msg, field.name)) continue;
    const v = msg[field.name];
    const sub = field.resolvedType instanceof protobuf.Type ? field.resolvedType : null;
    if (field.repeated || field.map) {
      const items = field.map ? Object.values(v) : v;
      if (items.length === 0) delete msg[field.name];
      else if (sub) items.forEach((e) => dropDefaults(sub, e));
      continue;
    }
    if (sub) {
      if (v) dropDefaults(sub, v);
      continue;
    }
    if (field.partOf) continue;
    const isDefault = v === "" || v === 0 || v === false || (v instanceof Uint8Array && v.length === 0) ||
      (protobuf.util.Long && protobuf.util.Long.isLong(v) && v.isZero());
    if (isDefault) delete msg[field.name];
  }
  return msg;
}

// Renders a message of `type` built from `plain` as the API answers it.
export function renderMessage(type, plain) {
  const problem = type.verify(plain);
  if (problem) throw new Error(`not a ${type.fullName}: ${problem}`);
  return toProto3JSON(dropDefaults(type, type.fromObject(plain)));
}
