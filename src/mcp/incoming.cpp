#include "mcp/incoming.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "mcp/mend.h"
#include "text/json_scan.h"
#include "text/json_write.h"
#include "text/utf8.h"

namespace tavro::mcp {

std::string echoed(std::string_view text) { return shortened(text, 200); }

namespace {

// Whether `text` is one JSON string or integer token: the ids JSON-RPC allows.
bool id_token(std::string_view text) {
  return !text.empty() && (text.front() == '"' || text.find_first_of(".eE") == std::string_view::npos);
}

// A member name that appears twice in one object anywhere in `root`. JSON
// readers disagree on which of the two values counts (simdjson takes the
// first, JavaScript and Python the last), so a client, or a gateway that
// judges a call by its tool's name, could read another message than the
// server: such a message is refused, never guessed at.
std::optional<std::string> repeated_name(simdjson::dom::element root) {
  std::vector<simdjson::dom::element> pending{root};
  std::vector<std::string_view> names;
  while (!pending.empty()) {
    simdjson::dom::element e = pending.back();
    pending.pop_back();
    simdjson::dom::object object;
    simdjson::dom::array array;
    if (e.get_object().get(object) == simdjson::SUCCESS) {
      names.clear();
      for (auto [key, value] : object) {
        names.push_back(key);
        if (value.is_object() || value.is_array()) pending.push_back(value);
      }
      std::sort(names.begin(), names.end());
      if (auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end()) return std::string(*twice);
    } else if (e.get_array().get(array) == simdjson::SUCCESS) {
      for (simdjson::dom::element value : array) {
        if (value.is_object() || value.is_array()) pending.push_back(value);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_json(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size()) && scan_json(text) == std::string_view::npos;
}

Incoming MessageReader::read(std::string_view line) {
  Incoming in;
  simdjson::dom::element root;
  std::optional<Mended> mended;
  if (parser_.parse(line.data(), line.size(), true).get(root) != simdjson::SUCCESS) {
    // Bytes that are not UTF-8 make no JSON text; valid JSON the reader
    // cannot hold is read again, mended.
    if (simdjson::validate_utf8(line.data(), line.size())) mended = mend_json(line);
    if (!mended) {
      in.code = kParseError;
      in.message = "Parse error: the line is not JSON";
      return in;
    }
    if (parser_.parse(mended->text).get(root) != simdjson::SUCCESS) {
      // Still too much for the reader: a number past a double's range, or
      // nesting deeper than it follows. The client still learns which
      // message it was.
      in.code = kInvalidRequest;
      in.message = "Invalid Request: the message holds a number too large or nesting too deep to read";
      if (mended->raw_id && mended->raw_id->size() <= kMaxId && id_token(*mended->raw_id)) {
        in.id = mended->raw_id;
      }
      return in;
    }
  }
  in.code = kInvalidRequest;
  if (root.is_array()) {
    in.message = "Invalid Request: batches are not supported; send one message per line";
    return in;
  }
  simdjson::dom::object message;
  if (root.get_object().get(message) != simdjson::SUCCESS) {
    in.message = "Invalid Request: a message is a JSON object";
    return in;
  }
  // A name twice in one object: refused before anything is taken from the
  // message, and without an id when the id is what repeats.
  std::optional<std::string> twice = repeated_name(root);
  const std::string twice_text =
      twice ? fmt::format("Invalid Request: the name {} appears twice in one object; send each member once",
                          json_str(echoed(*twice)))
            : std::string();
  std::size_t ids = 0;
  for (auto [key, value] : message) ids += key == "id" ? 1 : 0;
  if (ids > 1) {
    in.message = twice_text;
    return in;
  }
  simdjson::dom::element id;
  bool has_id = message["id"].get(id) == simdjson::SUCCESS;
  if (has_id) {
    if (mended && mended->id_changed && id_token(*mended->raw_id)) {
      // An id that had to be mended (a lone surrogate, an integer past 64
      // bits) is echoed as the client wrote it.
      in.id = mended->raw_id;
    } else if (id.is_string() || id.is_int64() || id.is_uint64()) {
      in.id = simdjson::minify(id);
    } else {
      in.message = "Invalid Request: an id is a string or an integer";
      return in;
    }
    if (in.id->size() > kMaxId) {
      in.id.reset();
      in.message = "Invalid Request: the id is longer than 64 KiB";
      return in;
    }
  }
  if (twice) {
    in.message = twice_text;
    bool answer = message["method"].error() != simdjson::SUCCESS &&
                  (message["result"].error() == simdjson::SUCCESS || message["error"].error() == simdjson::SUCCESS);
    if (answer && has_id) {
      // A client's answer is never answered: one that cannot be read
      // surely counts as a failed answer.
      in.kind = Incoming::Kind::Response;
      in.has_result = false;
    } else if (!has_id) {
      in.kind = Incoming::Kind::Notification;  // a notification is never answered
    }
    return in;
  }
  std::string_view version;
  if (message["jsonrpc"].get(version) != simdjson::SUCCESS || version != "2.0") {
    in.message = "Invalid Request: \"jsonrpc\" must be \"2.0\"";
    return in;
  }
  simdjson::dom::element method;
  if (message["method"].get(method) != simdjson::SUCCESS) {
    bool answer = message["result"].error() == simdjson::SUCCESS || message["error"].error() == simdjson::SUCCESS;
    if (answer && has_id) {
      in.kind = Incoming::Kind::Response;
      in.has_result = message["result"].get(in.result) == simdjson::SUCCESS;
      return in;
    }
    in.message = "Invalid Request: a request names its \"method\"";
    return in;
  }
  std::string_view name;
  if (method.get(name) != simdjson::SUCCESS) {
    in.message = "Invalid Request: \"method\" is a string";
    return in;
  }
  simdjson::dom::element params;
  if (message["params"].get(params) == simdjson::SUCCESS) {
    if (!params.is_object()) {
      in.code = kInvalidParams;
      in.message = "Invalid params: \"params\" is an object";
      if (!has_id) in.kind = Incoming::Kind::Notification;  // a notification is never answered
      return in;
    }
    in.params = params;
    in.has_params = true;
    simdjson::dom::element request_id;
    if (mended && mended->request_id_changed) {
      if (id_token(*mended->raw_request_id)) in.request_id = mended->raw_request_id;
    } else if (params["requestId"].get(request_id) == simdjson::SUCCESS &&
               (request_id.is_string() || request_id.is_int64() || request_id.is_uint64())) {
      in.request_id = simdjson::minify(request_id);
    }
  }
  in.method = std::string(name);
  in.kind = has_id ? Incoming::Kind::Request : Incoming::Kind::Notification;
  in.code = 0;
  return in;
}

}  // namespace tavro::mcp
