// JSON string quoting, used for every request body and SQL literal: for UTF-8
// text, the literal parses back to exactly that text. Raw input bytes pass
// through lossy_utf8 so every run checks the round trip.

#include <simdjson.h>

#include "text/json_write.h"
#include "fuzz_support.h"

using namespace tavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = lossy_utf8(fuzz::bytes(data, size));
  std::string literal = json_str(text);

  // Appending to existing text writes the same literal after it.
  std::string appended = "[";
  append_json_str(appended, text);
  FUZZ_CHECK(appended == "[" + literal);

  simdjson::dom::parser parser;
  simdjson::padded_string padded(literal);
  std::string_view parsed;
  FUZZ_CHECK(parser.parse(padded).get_string().get(parsed) == simdjson::SUCCESS);
  FUZZ_CHECK(parsed == text);
  return 0;
}
