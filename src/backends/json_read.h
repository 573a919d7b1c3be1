// Reading answer bodies as JSON. The received text is indexed in place and
// only what a reader asks for is parsed (simdjson On-Demand), so a member
// no adapter reads can never fail an answer, whatever number it holds.
//
// What is checked: the whole text is valid UTF-8, its strings are closed and
// its brackets nest; every value a reader walks, takes or looks at is valid
// JSON (a value of another type than wanted is checked by the grammar alone,
// so a number of any size passes); one value and nothing after it. What is
// not: the inside of members and elements nobody reads is only skipped, so
// text there that breaks the grammar between balanced brackets (a bare word,
// "1.2.3", a bad escape) does not fail the answer.
#pragma once

#include <simdjson.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// A JSON answer being read; values borrow from it and are read once each,
// in text order. Never walk an object or array a second time (no rewind):
// each string decoded takes fresh room in a buffer the parser sized for one
// decoding of the text.
struct JsonDoc {
  simdjson::ondemand::parser parser;
  std::string text;
  simdjson::ondemand::document root;
};

// Indexes `text` (taken over, read in place with simdjson's padding kept
// spare) into `doc`. On failure returns json_fault's description.
std::optional<std::string> read_json(JsonDoc& doc, std::string text);

// "Failed to read JSON: " with the parser's message for `err` and, when it
// can be located, the line and column of the text's first fault.
std::string json_fault(const JsonDoc& doc, simdjson::error_code err);

// Reads the root with `on_object` or `on_array` by its type (a missing one
// skips that kind of root; a scalar root is checked whole), then checks that
// nothing follows it. Returns the first fault met.
simdjson::error_code read_root(JsonDoc& doc,
                               const std::function<simdjson::error_code(simdjson::ondemand::object&)>& on_object,
                               const std::function<simdjson::error_code(simdjson::ondemand::array&)>& on_array);

// A value looked at but not taken: a scalar is checked by the grammar, a
// container is skipped unread.
simdjson::error_code check_unused(simdjson::ondemand::value& v);

// The value as a string, or nothing (after check_unused) when it is another type.
simdjson::error_code get_text(simdjson::ondemand::value& v, std::optional<std::string_view>& out);

// The compact text of a value (checked whole): its text without whitespace
// outside strings; escapes and number spellings stay as sent.
simdjson::error_code compact_json(simdjson::ondemand::value& v, std::string& out);

// The first token of `v` in the answer's text. Taken before the value is
// read, it lets compact_json_at give the value's text after the value was
// walked.
std::string_view value_mark(simdjson::ondemand::value& v);

// compact_json of the value whose first token is `mark` (from value_mark),
// whether or not it has been read since: the text is scanned anew, never
// decoded a second time.
simdjson::error_code compact_json_at(const JsonDoc& doc, std::string_view mark, std::string& out);

// The value as an object or an array; `found` is false (after check_unused)
// when it is another type.
simdjson::error_code as_object(simdjson::ondemand::value& v, simdjson::ondemand::object& out, bool& found);
simdjson::error_code as_array(simdjson::ondemand::value& v, simdjson::ondemand::array& out, bool& found);

// Calls fn(i, value) for the first member named keys[i] (keys compared
// unescaped); every other member is skipped unread. At most 32 keys.
template <class Fn>
simdjson::error_code for_members(simdjson::ondemand::object& obj, std::initializer_list<std::string_view> keys,
                                 Fn&& fn) {
  std::uint32_t seen = 0;
  for (auto field : obj) {
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return e;
    std::size_t i = 0;
    for (std::string_view k : keys) {
      if (k == key) break;
      ++i;
    }
    if (i == keys.size() || (seen & (1u << i)) != 0) continue;
    seen |= 1u << i;
    simdjson::ondemand::value v;
    if (auto e = field.value().get(v)) return e;
    if (auto e = fn(i, v)) return e;
  }
  return simdjson::SUCCESS;
}

// For a scalar element of an array: whether a "," or "]" follows it. A
// scalar left unread is stepped over by its token alone, and a ":" after it
// would then be taken for a member's separator (["a":{…}] read as rows),
// so an answer would pass or fail with how many elements are read.
simdjson::error_code scalar_ends_element(simdjson::ondemand::value& v);

// Calls fn(value) for each element, in order, up to `max` of them: the
// elements after those are left unread (skipped, like members nobody reads,
// when the enclosing value moves on).
template <class Fn>
simdjson::error_code for_elements(simdjson::ondemand::array& arr, Fn&& fn,
                                  std::size_t max = static_cast<std::size_t>(-1)) {
  if (max == 0) return simdjson::SUCCESS;
  std::size_t read = 0;
  for (auto element : arr) {
    simdjson::ondemand::value v;
    if (auto e = element.get(v)) return e;
    if (auto e = scalar_ends_element(v)) return e;
    if (auto e = fn(v)) return e;
    if (++read == max) break;
  }
  return simdjson::SUCCESS;
}

}  // namespace tavro
