// Reading a tool call's arguments. Every tool checks its arguments through
// here, so a wrong one is named the same way in every tool: which argument,
// what it must be, and what to send instead.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace tavro::mcp {

// An argument that cannot be used: the text, for the caller (a model or a
// person), names the argument and the fix. It becomes a tool error result.
struct ArgumentError {
  std::string text;
};

template <typename T>
using Checked = std::expected<T, ArgumentError>;

class Arguments {
 public:
  // The arguments of a call to `tool`, which takes `names` (in the order its
  // schema lists them); any other member is refused by name.
  static Checked<Arguments> of(simdjson::dom::object args, std::string_view tool,
                               std::initializer_list<std::string_view> names);

  // A non-empty string; `what` says what it holds ("the words to look for").
  Checked<std::string_view> text(std::string_view key, std::string_view what) const;

  // An integer from `low` to `high`, `fallback` when the argument is left
  // out; `range` says which ("from 1 to 1000" when empty).
  Checked<std::uint64_t> integer(std::string_view key, std::uint64_t low, std::uint64_t high, std::uint64_t fallback,
                                 std::string_view range = {}) const;

  // One of `choices`, or nothing when left out; `meaning` says what each
  // choice does.
  Checked<std::optional<std::string_view>> choice(std::string_view key, std::span<const std::string_view> choices,
                                                  std::string_view meaning) const;

  // One backend name; `what` says which backend is meant.
  Checked<BackendId> backend(std::string_view key, std::string_view what) const;

  // A list of distinct backend names out of `allowed` (empty when left out,
  // for the caller's default). A name outside `allowed` is refused with
  // `refusal(name)` when given, else as unknown.
  Checked<std::vector<BackendId>> backends(std::string_view key, std::span<const BackendId> allowed,
                                           std::string (*refusal)(BackendId) = nullptr) const;

  // A list of 1 to `most` non-empty strings without NUL bytes; `what`
  // names what they are ("file paths"). With `optional`, an argument left
  // out is an empty list.
  Checked<std::vector<std::string>> paths(std::string_view key, std::size_t most, std::string_view what = "file paths",
                                          bool optional = false) const;

  // true or false, `fallback` when left out.
  Checked<bool> flag(std::string_view key, bool fallback) const;

 private:
  explicit Arguments(simdjson::dom::object args) : args_(args) {}
  simdjson::dom::object args_;
};

}  // namespace tavro::mcp
