/*
 * Walks the text once from left to right with one cursor, pos_, which the reading methods share.
 * run() alternates between reading a value and handling what follows it, while a stack of open
 * brackets stands in for recursion. A method that fails returns false and leaves pos_ on the
 * faulty byte, so run() can return it as it is. A token is told only once it has been read whole,
 * so a broken one is never heard.
 */
#include "text/json_scan.h"

#include <optional>
#include <vector>

#include "text/escapes.h"
#include "text/utf8.h"

namespace tavro {
namespace {

// With kTell, the listener hears every token; without, finding a fault
// pays for nothing else.
template <bool kTell>
class Scanner {
 public:
  Scanner(std::string_view s, JsonListener* listener) : s_(s), listener_(listener) {}

  std::size_t run() {
    std::vector<char> stack;  // '{' or '['
    ws();
    for (;;) {
      if (!value(stack)) return pos_;
      // After a value: close containers or continue with the next element.
      for (;;) {
        ws();
        // Outside all containers only whitespace may remain: "1 2" stops here with pos_ at 2.
        if (stack.empty()) return pos_ < s_.size() ? pos_ : std::string_view::npos;
        if (pos_ >= s_.size()) return pos_;
        char close = stack.back() == '{' ? '}' : ']';
        if (s_[pos_] == close) {
          tell(JsonToken::Kind::Close, pos_, pos_ + 1);
          ++pos_;
          stack.pop_back();
          continue;
        }
        if (s_[pos_] != ',') return pos_;
        ++pos_;
        ws();
        // A comma commits to another element, so {"a": 1,} faults at 8, on the brace. In an array
        // the next value() call refuses the bracket the same way.
        if (stack.back() == '{' && !key()) return pos_;
        break;
      }
    }
  }

 private:
  void tell(JsonToken::Kind kind, std::size_t begin, std::size_t end, bool lone_surrogate = false) {
    if constexpr (kTell) listener_->token(JsonToken{kind, begin, end, lone_surrogate});
  }

  void ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool key() {
    std::size_t from = pos_;
    if (pos_ >= s_.size() || s_[pos_] != '"' || !string()) return false;
    tell(JsonToken::Kind::Key, from, pos_, lone_surrogate_);
    ws();
    if (pos_ >= s_.size() || s_[pos_] != ':') return false;
    ++pos_;
    ws();
    return true;
  }

  // Reads one value; an opened container is pushed and reported as done when
  // it is empty or its first element follows.
  bool value(std::vector<char>& stack) {
    for (;;) {
      if (pos_ >= s_.size()) return false;
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        tell(JsonToken::Kind::Open, pos_, pos_ + 1);
        ++pos_;
        ws();
        char close = c == '{' ? '}' : ']';
        if (pos_ < s_.size() && s_[pos_] == close) {
          tell(JsonToken::Kind::Close, pos_, pos_ + 1);
          ++pos_;
          return true;
        }
        stack.push_back(c);
        if (c == '{' && !key()) return false;
        // Going round again reads the first element without recursion: for "[[1" two brackets are
        // pushed before the 1 ends the call.
        continue;
      }
      std::size_t from = pos_;
      if (c == '"') {
        if (!string()) return false;
        tell(JsonToken::Kind::String, from, pos_, lone_surrogate_);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!number()) return false;
        tell(JsonToken::Kind::Number, from, pos_);
      } else {
        if (!literal()) return false;
        tell(JsonToken::Kind::Literal, from, pos_);
      }
      return true;
    }
  }

  // A string at pos_; lone_surrogate_ tells whether it holds half a pair.
  bool string() {
    lone_surrogate_ = false;
    ++pos_;
    while (pos_ < s_.size()) {
      auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        std::optional<JsonEscape> e = json_escape(s_, pos_);
        ++pos_;  // a bad escape is faulted at the byte after the backslash
        if (!e) return false;
        // Kept across the whole string, since one half pair anywhere in it is enough to mark the
        // token.
        if constexpr (kTell) lone_surrogate_ = lone_surrogate_ || e->lone_surrogate;
        // The length counts the backslash, which is already passed: "\n" has length 2 and moves
        // one byte more.
        pos_ += e->length - 1;
        continue;
      }
      if (b < 0x80) {
        ++pos_;
        continue;
      }
      // Takes the lead byte and up to three continuation bytes, then checks them as one piece. A
      // stray continuation byte after a two-byte character therefore faults at that character's
      // lead, as pos_ has not moved yet.
      std::size_t end = pos_ + 1;
      while (end < s_.size() && end - pos_ < 4 && (static_cast<unsigned char>(s_[end]) & 0xC0) == 0x80) ++end;
      if (!is_valid_utf8(s_.substr(pos_, end - pos_))) return false;
      pos_ = end;
    }
    return false;
  }

  bool number() {
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (s_[pos_] == '-') ++pos_;
    if (!digit()) return false;
    // A leading zero ends the integer part. In "01" the number is just "0", and run() faults at
    // the 1 that follows.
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

  bool literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      // Only the prefix is compared: "truex" passes here and run() faults at 4, while "tru" leaves
      // pos_ at its start.
      if (s_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
    }
    return false;
  }

  std::string_view s_;
  JsonListener* listener_;
  std::size_t pos_ = 0;
  bool lone_surrogate_ = false;  // of the last string read
};

}  // namespace

std::size_t scan_json(std::string_view text, JsonListener* listener) {
  // Without a listener the null pointer is never followed, because tell() compiles to nothing.
  return listener ? Scanner<true>(text, listener).run() : Scanner<false>(text, nullptr).run();
}

}  // namespace tavro
