/*
 * Escapes strings and lays out JSON in one growing buffer. JsonWriter keeps a flag per open
 * container in first_, true until its first item, which decides the commas, and the number of
 * flags gives the depth. open() and close() must pair, and item() needs an open container, since
 * both item() and close() read the last flag.
 */
#include "text/json_write.h"

namespace tavro {

void append_json_str(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // Start of the bytes not yet copied, so unescaped runs are appended whole rather than byte by
  // byte.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

std::string json_str(std::string_view text) {
  std::string out;
  append_json_str(out, text);
  return out;
}

JsonWriter::JsonWriter(JsonLayout layout, std::size_t reserve) : pretty_(layout == JsonLayout::Pretty) {
  out_.reserve(reserve);
}

void JsonWriter::open(char bracket) {
  out_.push_back(bracket);
  first_.push_back(true);
}

void JsonWriter::close(char bracket) {
  bool empty = first_.back();
  // Popped before newline(), so that the closing bracket is indented at the outer depth.
  first_.pop_back();
  if (!empty) newline();
  out_.push_back(bracket);
}

void JsonWriter::item(std::string_view key) {
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
  newline();
  if (!key.empty()) {
    append_json_str(out_, key);
    out_ += pretty_ ? ": " : ":";
  }
}

void JsonWriter::string_member(std::string_view key, std::string_view s) {
  item(key);
  string(s);
}

void JsonWriter::bool_member(std::string_view key, bool b) {
  item(key);
  boolean(b);
}

void JsonWriter::raw_member(std::string_view key, std::string_view json) {
  item(key);
  raw(json);
}

void JsonWriter::open_member(std::string_view key, char bracket) {
  item(key);
  open(bracket);
}

void JsonWriter::newline() {
  if (!pretty_) return;
  out_.push_back('\n');
  out_.append(2 * first_.size(), ' ');
}

}  // namespace tavro
