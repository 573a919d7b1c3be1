// Reading answer bodies as JSON: simdjson parses in place; on failure a small
// scanner finds where the text went wrong, so the message can point at it.
#include <cctype>

#include <fmt/format.h>

#include "backends/json_read.h"
#include "text/utf8.h"

namespace tavro {
namespace {

// Offset of the first syntax fault of `s`, or npos when none is found.
// Iterative, so deep nesting cannot exhaust the stack.
class FaultFinder {
 public:
  explicit FaultFinder(std::string_view s) : s_(s) {}

  std::size_t find() {
    std::vector<char> stack;  // '{' or '['
    ws();
    for (;;) {
      if (!value(stack)) return pos_;
      // After a value: close containers or continue with the next element.
      for (;;) {
        ws();
        if (stack.empty()) return pos_ < s_.size() ? pos_ : std::string::npos;
        if (pos_ >= s_.size()) return pos_;
        char close = stack.back() == '{' ? '}' : ']';
        if (s_[pos_] == close) {
          ++pos_;
          stack.pop_back();
          continue;
        }
        if (s_[pos_] != ',') return pos_;
        ++pos_;
        ws();
        if (stack.back() == '{' && !key()) return pos_;
        break;
      }
    }
  }

 private:
  void ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool key() {
    if (pos_ >= s_.size() || s_[pos_] != '"' || !string()) return false;
    ws();
    if (pos_ >= s_.size() || s_[pos_] != ':') return false;
    ++pos_;
    ws();
    return true;
  }

  // Parses one value; an opened container is pushed and reported as done when
  // it is empty or its first element follows.
  bool value(std::vector<char>& stack) {
    for (;;) {
      if (pos_ >= s_.size()) return false;
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        ++pos_;
        ws();
        char close = c == '{' ? '}' : ']';
        if (pos_ < s_.size() && s_[pos_] == close) {
          ++pos_;
          return true;
        }
        stack.push_back(c);
        if (c == '{' && !key()) return false;
        continue;
      }
      if (c == '"') return string();
      if (c == '-' || (c >= '0' && c <= '9')) return number();
      for (std::string_view word : {"true", "false", "null"}) {
        if (s_.substr(pos_, word.size()) == word) {
          pos_ += word.size();
          return true;
        }
      }
      return false;
    }
  }

  bool string() {
    ++pos_;
    while (pos_ < s_.size()) {
      auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        if (++pos_ >= s_.size()) return false;
        char e = s_[pos_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (pos_ + k >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[pos_ + k]))) {
              return false;
            }
          }
          pos_ += 5;
        } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
          ++pos_;
        } else {
          return false;
        }
        continue;
      }
      if (b < 0x80) {
        ++pos_;
        continue;
      }
      std::size_t end = pos_ + 1;
      while (end < s_.size() && end - pos_ < 4 &&
             (static_cast<unsigned char>(s_[end]) & 0xC0) == 0x80) {
        ++end;
      }
      if (!is_valid_utf8(s_.substr(pos_, end - pos_))) return false;
      pos_ = end;
    }
    return false;
  }

  bool number() {
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (s_[pos_] == '-') ++pos_;
    if (!digit()) return false;
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

std::string locate(std::string_view text) {
  std::size_t at = FaultFinder(text).find();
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

}  // namespace

std::optional<std::string> read_json(JsonDoc& doc, std::string text) {
  doc.text = std::move(text);
  if (doc.text.capacity() < doc.text.size() + simdjson::SIMDJSON_PADDING) {
    doc.text.reserve(doc.text.size() + simdjson::SIMDJSON_PADDING);
  }
  simdjson::padded_string_view view(doc.text.data(), doc.text.size(), doc.text.capacity());
  simdjson::error_code err = doc.parser.parse(view).get(doc.root);
  if (err == simdjson::SUCCESS) return std::nullopt;
  return fmt::format("Failed to read JSON: {}{}", simdjson::error_message(err), locate(doc.text));
}

std::string compact_json(simdjson::dom::element element) {
  return simdjson::minify(element);
}

}  // namespace tavro
