// Walking a JSON text (RFC 8259) by its grammar alone, building nothing.
// It answers where a text breaks the grammar, so that a message can point
// at the fault or a container's text be cut where it ends, and it tells a
// listener of every token, so that a text a reader cannot hold can be
// rewritten into one it can. JSON here is what the RFC allows and readers
// often refuse: numbers of any size and escapes of half a surrogate pair.
// Strings must be valid UTF-8. The walk keeps a stack of its own, so no
// nesting can exhaust the thread's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavro {

struct JsonToken {
  enum class Kind : std::uint8_t { Open, Close, Key, String, Number, Literal };
  Kind kind;
  // The token's bytes of the text: a bracket, or a whole member name or
  // string (with its quotes), number or literal.
  std::size_t begin = 0, end = 0;
  // For names and strings: an escape stands for half a surrogate pair.
  bool lone_surrogate = false;
};

class JsonListener {
 public:
  virtual void token(const JsonToken& token) = 0;

 protected:
  ~JsonListener() = default;
};

// The offset of the first byte of `text` that breaks the grammar of one
// JSON value with optional whitespace around it (the text's size when it
// ends too soon), or npos when the whole text is that value. `listener`,
// when given, is told of each token up to the fault, in text order.
std::size_t scan_json(std::string_view text, JsonListener* listener = nullptr);

}  // namespace tavro
