/*
 * Builds each JSON-RPC answer as one compact object, splicing in the id and result as they come
 * and escaping only the error text.
 */
#include "mcp/outgoing.h"

#include "text/json_write.h"

namespace tavro::mcp {

std::string result_message(std::string_view id, std::string_view result_json) {
  JsonWriter out(JsonLayout::Compact, id.size() + result_json.size() + 40);
  out.open('{');
  out.string_member("jsonrpc", "2.0");
  // The id must already be JSON text: a string id brings its own quotes, so "x" stays a string and
  // 12 a number.
  out.raw_member("id", id);
  out.raw_member("result", result_json);
  out.close('}');
  return out.take();
}

std::string error_message(const std::optional<std::string>& id, int code, std::string_view message) {
  JsonWriter out(JsonLayout::Compact, (id ? id->size() : 0) + message.size() + 80);
  out.open('{');
  out.string_member("jsonrpc", "2.0");
  if (id) out.raw_member("id", *id);
  out.open_member("error", '{');
  out.number_member("code", code);
  out.string_member("message", message);
  out.close('}');
  out.close('}');
  return out.take();
}

}  // namespace tavro::mcp
