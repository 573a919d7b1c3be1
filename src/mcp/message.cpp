#include "mcp/message.h"

#include <vector>

#include "text/json_write.h"
#include "text/utf8.h"

namespace tavro::mcp {

std::string compact(simdjson::dom::element value) { return simdjson::minify(value); }

std::string echoed(std::string_view text) { return shortened(text, 200); }

Incoming MessageReader::read(std::string_view line) {
  Incoming in;
  simdjson::dom::element root;
  if (parser_.parse(line.data(), line.size(), true).get(root) != simdjson::SUCCESS) {
    in.code = kParseError;
    in.message = "Parse error: the line is not JSON";
    return in;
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
  simdjson::dom::element id;
  bool has_id = message["id"].get(id) == simdjson::SUCCESS;
  if (has_id) {
    if (id.is_string() || id.is_int64() || id.is_uint64()) {
      in.id = compact(id);
      if (in.id->size() > kMaxId) {
        in.id.reset();
        in.message = "Invalid Request: the id is longer than 64 KiB";
        return in;
      }
    } else {
      in.message = "Invalid Request: an id is a string or an integer";
      return in;
    }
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
  }
  in.method = std::string(name);
  in.kind = has_id ? Incoming::Kind::Request : Incoming::Kind::Notification;
  in.code = 0;
  return in;
}

std::string result_message(std::string_view id, std::string_view result_json) {
  std::string out;
  out.reserve(id.size() + result_json.size() + 40);
  out.append("{\"jsonrpc\":\"2.0\",\"id\":").append(id).append(",\"result\":").append(result_json).append("}");
  return out;
}

std::string error_message(const std::optional<std::string>& id, int code, std::string_view message) {
  std::string out = "{\"jsonrpc\":\"2.0\",";
  if (id) out.append("\"id\":").append(*id).append(",");
  out.append("\"error\":{\"code\":").append(std::to_string(code)).append(",\"message\":");
  append_json_str(out, message);
  out.append("}}");
  return out;
}

void LineSplitter::feed(std::string_view bytes, std::vector<Line>& out) {
  while (!bytes.empty()) {
    std::size_t nl = bytes.find('\n');
    std::string_view part = bytes.substr(0, nl);
    if (!skipping_) {
      if (pending_.size() + part.size() > kMaxLine) {
        // Too long: nothing of it is kept, and the rest of it is skipped.
        pending_.clear();
        pending_.shrink_to_fit();
        skipping_ = true;
      } else {
        pending_.append(part);
      }
    }
    if (nl == std::string_view::npos) return;
    bytes.remove_prefix(nl + 1);
    if (skipping_) {
      out.push_back({{}, true});
      skipping_ = false;
      continue;
    }
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    out.push_back({std::move(pending_), false});
    pending_.clear();
  }
}

}  // namespace tavro::mcp
