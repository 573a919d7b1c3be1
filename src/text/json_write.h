// Writing JSON: string literals, and whole texts in either layout. Every
// JSON text the program sends or prints is built here (request bodies, the
// command line's pretty reports, the MCP messages), and every string value
// in an SQL text is quoted by json_str.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// `text` as a JSON string literal: quotes, backslashes and control
// characters escaped, everything else (valid UTF-8 included) as it is.
std::string json_str(std::string_view text);
void append_json_str(std::string& out, std::string_view text);

// How a JSON text is laid out: the command line's two-blank pretty layout,
// or compact (no blank outside strings), as a request body or a protocol
// message carries it.
enum class JsonLayout : std::uint8_t { Pretty, Compact };

// Builds one JSON text token by token. Pretty: two blanks per depth, members
// on their own lines, empty containers as [] or {} on the key's line.
// Compact: the same tokens with no blank between them.
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::Compact, std::size_t reserve = 0);

  // A container: `bracket` is '{' or '['.
  void open(char bracket);
  void close(char bracket);
  // Starts the next member of an object (with its key) or element of an
  // array (no key).
  void item(std::string_view key = {});

  // Values, each after item().
  void string(std::string_view s) { append_json_str(out_, s); }
  void number(std::integral auto n) { out_ += std::to_string(n); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  // JSON text as it stands, e.g. a finished document or a score's text.
  void raw(std::string_view json) { out_ += json; }

  // A member and its value in one call.
  void string_member(std::string_view key, std::string_view s);
  void number_member(std::string_view key, std::integral auto n) {
    item(key);
    number(n);
  }
  void bool_member(std::string_view key, bool b);
  void raw_member(std::string_view key, std::string_view json);
  void open_member(std::string_view key, char bracket);
  // An array of strings.
  void strings_member(std::string_view key, std::initializer_list<std::string_view> values) {
    strings_member<std::initializer_list<std::string_view>>(key, values);
  }
  template <typename Strings>
  void strings_member(std::string_view key, const Strings& values) {
    open_member(key, '[');
    for (std::string_view s : values) {
      item();
      string(s);
    }
    close(']');
  }

  std::string take() { return std::move(out_); }

 private:
  void newline();
  bool pretty_;
  std::string out_;
  std::vector<bool> first_;
};

}  // namespace tavro
