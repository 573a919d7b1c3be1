// Reading answer bodies as JSON: simdjson's On-Demand front end indexes the
// text in place and parses only the values a reader asks for; on failure the
// text layer's JSON scanner finds where the text went wrong, so the message
// can point at it. The same scanner checks, by the grammar alone, values a
// reader looks at but does not take (a number of any size is fine there).
#include <functional>

#include <fmt/format.h>

#include "backends/json_read.h"
#include "text/json_scan.h"

namespace tavro {
namespace {

std::string locate(std::string_view text) {
  std::size_t at = scan_json(text);
  if (at == std::string::npos) return {};
  std::size_t line = 1, column = 1, pos = 0;
  std::string_view head = text.substr(0, at);
  while (pos < head.size()) {
    auto b = static_cast<unsigned char>(head[pos]);
    if (b == '\n') {
      ++line;
      column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++column;
    }
    ++pos;
  }
  return fmt::format(" at line {} column {}", line, column);
}

// The error simdjson would name for a scalar that breaks at `raw`.
simdjson::error_code scalar_fault(std::string_view raw) {
  char c = raw.empty() ? ' ' : raw.front();
  if (c == '-' || (c >= '0' && c <= '9')) return simdjson::NUMBER_ERROR;
  if (c == 't') return simdjson::T_ATOM_ERROR;
  if (c == 'f') return simdjson::F_ATOM_ERROR;
  if (c == 'n') return simdjson::N_ATOM_ERROR;
  if (c == '"') return simdjson::STRING_ERROR;
  return simdjson::TAPE_ERROR;
}

// Whole JSON text (a token, a container's text or a document) by the
// grammar alone: a number of any size is fine.
simdjson::error_code check_text(std::string_view raw) {
  return scan_json(raw) == std::string::npos ? simdjson::SUCCESS : scalar_fault(raw);
}

std::string_view trim_ws(std::string_view raw) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  return raw;
}

// The text of a value, containers whole; the value is consumed.
simdjson::error_code raw_text(simdjson::ondemand::value& v, std::string_view& raw) {
  simdjson::ondemand::json_type type;
  if (auto e = v.type().get(type)) return e;
  if (type == simdjson::ondemand::json_type::object) {
    simdjson::ondemand::object obj;
    if (auto e = v.get_object().get(obj)) return e;
    return obj.raw_json().get(raw);
  }
  if (type == simdjson::ondemand::json_type::array) {
    simdjson::ondemand::array arr;
    if (auto e = v.get_array().get(arr)) return e;
    return arr.raw_json().get(raw);
  }
  raw = trim_ws(v.raw_json_token());
  return simdjson::SUCCESS;
}

}  // namespace

std::optional<std::string> read_json(JsonDoc& doc, std::string text) {
  doc.text = std::move(text);
  if (doc.text.capacity() < doc.text.size() + simdjson::SIMDJSON_PADDING) {
    doc.text.reserve(doc.text.size() + simdjson::SIMDJSON_PADDING);
  }
  simdjson::padded_string_view view(doc.text.data(), doc.text.size(), doc.text.capacity());
  simdjson::error_code err = doc.parser.iterate(view).get(doc.root);
  if (err == simdjson::SUCCESS) return std::nullopt;
  return json_fault(doc, err);
}

std::string json_fault(const JsonDoc& doc, simdjson::error_code err) {
  return fmt::format("Failed to read JSON: {}{}", simdjson::error_message(err), locate(doc.text));
}

simdjson::error_code check_unused(simdjson::ondemand::value& v) {
  simdjson::ondemand::json_type type;
  if (auto e = v.type().get(type)) return e;
  if (type == simdjson::ondemand::json_type::object || type == simdjson::ondemand::json_type::array) {
    return simdjson::SUCCESS;  // skipped as a member nobody reads
  }
  return check_text(trim_ws(v.raw_json_token()));
}

simdjson::error_code scalar_ends_element(simdjson::ondemand::value& v) {
  std::string_view token = v.raw_json_token();
  if (token.empty() || token.front() == '{' || token.front() == '[') return simdjson::SUCCESS;
  // The token runs to the next structural character: the one after it.
  // The text is padded, so the byte past its end may be read.
  char next = token.data()[token.size()];
  return next == ',' || next == ']' ? simdjson::SUCCESS : simdjson::TAPE_ERROR;
}

simdjson::error_code as_object(simdjson::ondemand::value& v, simdjson::ondemand::object& out, bool& found) {
  simdjson::ondemand::json_type type;
  if (auto e = v.type().get(type)) return e;
  found = type == simdjson::ondemand::json_type::object;
  return found ? v.get_object().get(out) : check_unused(v);
}

simdjson::error_code as_array(simdjson::ondemand::value& v, simdjson::ondemand::array& out, bool& found) {
  simdjson::ondemand::json_type type;
  if (auto e = v.type().get(type)) return e;
  found = type == simdjson::ondemand::json_type::array;
  return found ? v.get_array().get(out) : check_unused(v);
}

simdjson::error_code get_text(simdjson::ondemand::value& v, std::optional<std::string_view>& out) {
  std::string_view s;
  simdjson::error_code e = v.get_string().get(s);
  if (e == simdjson::SUCCESS) {
    out = s;
    return e;
  }
  if (e != simdjson::INCORRECT_TYPE) return e;
  return check_unused(v);
}

namespace {

// The compact text of `raw`, one whole value, checked by the grammar.
simdjson::error_code compact_text(std::string_view raw, std::string& out) {
  if (auto e = check_text(raw)) return e;
  out.resize(raw.size() + simdjson::SIMDJSON_PADDING);
  std::size_t len = 0;
  if (auto e = simdjson::minify(raw.data(), raw.size(), out.data(), len)) return e;
  out.resize(len);
  return simdjson::SUCCESS;
}

}  // namespace

simdjson::error_code compact_json(simdjson::ondemand::value& v, std::string& out) {
  std::string_view raw;
  if (auto e = raw_text(v, raw)) return e;
  return compact_text(raw, out);
}

std::string_view value_mark(simdjson::ondemand::value& v) { return v.raw_json_token(); }

simdjson::error_code compact_json_at(const JsonDoc& doc, std::string_view mark, std::string& out) {
  const char* begin = doc.text.data();
  const char* end = begin + doc.text.size();
  if (mark.empty() || mark.data() < begin || mark.data() >= end) return simdjson::TAPE_ERROR;
  if (mark.front() != '{' && mark.front() != '[') return compact_text(trim_ws(mark), out);
  // A container runs to where the scanner meets the token after it (npos:
  // to the end of the text); a fault inside cuts it short, and the cut text
  // then fails the check.
  std::string_view rest(mark.data(), static_cast<std::size_t>(end - mark.data()));
  return compact_text(trim_ws(rest.substr(0, scan_json(rest))), out);
}

simdjson::error_code read_root(JsonDoc& doc, const std::function<simdjson::error_code(simdjson::ondemand::object&)>& on_object,
                               const std::function<simdjson::error_code(simdjson::ondemand::array&)>& on_array) {
  simdjson::ondemand::json_type type;
  if (auto e = doc.root.type().get(type)) return e;
  if (type == simdjson::ondemand::json_type::object) {
    simdjson::ondemand::object obj;
    if (auto e = doc.root.get_object().get(obj)) return e;
    if (auto e = on_object ? on_object(obj) : for_members(obj, {}, [](std::size_t, simdjson::ondemand::value&) {
          return simdjson::SUCCESS;
        })) {
      return e;
    }
  } else if (type == simdjson::ondemand::json_type::array) {
    simdjson::ondemand::array arr;
    if (auto e = doc.root.get_array().get(arr)) return e;
    if (auto e = on_array ? on_array(arr) : for_elements(arr, [](simdjson::ondemand::value&) {
          return simdjson::SUCCESS;
        })) {
      return e;
    }
  } else {
    // A lone scalar: the whole text is that one value.
    return check_text(std::string_view(doc.text));
  }
  // Nothing may follow the root value.
  return doc.root.current_location().error() == simdjson::OUT_OF_BOUNDS ? simdjson::SUCCESS
                                                                         : simdjson::TRAILING_CONTENT;
}

}  // namespace tavro
