/*
 * Turns the JSON object of a tool call into typed values, or into an ArgumentError whose text
 * tells the caller what to send. Arguments::of refuses unknown names first, and as the constructor
 * is private, callers get an object to query only through it. The getters then look their key up
 * afresh and change nothing, so they may run in any order. The strings that text and choice hand
 * out are views into the parsed document and last no longer than it does, while paths copies its
 * entries.
 */
#include "mcp/arguments.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "mcp/incoming.h"
#include "text/json_write.h"

namespace tavro::mcp {
namespace {

// "a, b or c"; "a, b and c" with `last` "and".
std::string listed(std::span<const std::string_view> names, std::string_view last) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The word before the final name replaces the comma: three names give "a, b or c", two give "a
    // or b", and a single name stands alone.
    if (i > 0) out += i + 1 == names.size() ? fmt::format(" {} ", last) : ", ";
    out += names[i];
  }
  return out;
}

std::string backend_list(std::span<const BackendId> ids) {
  std::vector<std::string_view> names;
  for (BackendId id : ids) names.push_back(id.name());
  return listed(names, "or");
}

// A name as it goes back into a message: JSON-quoted and cut short.
std::string quoted(std::string_view name) { return json_str(echoed(name)); }

}  // namespace


Checked<Arguments> Arguments::of(simdjson::dom::object args, std::string_view tool,
                                 std::initializer_list<std::string_view> names) {
  for (auto [key, value] : args) {
    // Names are compared exactly, case included, and the first unknown one ends the check, so a
    // call with several learns of them one at a time.
    if (std::find(names.begin(), names.end(), key) == names.end()) {
      return std::unexpected(ArgumentError{
          fmt::format("unknown argument {}: {} takes {}", quoted(key), tool, listed(std::span<const std::string_view>(names.begin(), names.end()), "and"))});
    }
  }
  return Arguments(args);
}

Checked<std::string_view> Arguments::text(std::string_view key, std::string_view what) const {
  std::string_view s;
  // A missing key, a value of another type and an empty string fail alike and share one message. A
  // string of blanks passes.
  if (args_[key].get(s) != simdjson::SUCCESS || s.empty()) {
    return std::unexpected(ArgumentError{fmt::format("{} must be a non-empty string: {}", key, what)});
  }
  return s;
}

Checked<std::uint64_t> Arguments::integer(std::string_view key, std::uint64_t low, std::uint64_t high,
                                          std::uint64_t fallback, std::string_view range) const {
  simdjson::dom::element v;
  // Only a missing key takes the fallback, which is not itself held to the range. An explicit null
  // is a value to simdjson and is refused below.
  if (args_[key].get(v) != simdjson::SUCCESS) return fallback;
  // An integer as JSON Schema counts them: written as one, or as a number
  // with no fraction (3.0, 1e3), as some clients' JSON writers give it.
  std::uint64_t n = 0;
  std::int64_t i = 0;
  double d = 0;
  // Whichever branch succeeds leaves its value in n; the comma expressions store it and yield
  // true. The bound 0x1p64 is tested before the cast, because converting a double outside the
  // target's range is undefined. So 1e3 becomes 1000, 2.5 stops at trunc, and -1 fails every
  // branch.
  bool got = (v.is_uint64() && v.get_uint64().get(n) == simdjson::SUCCESS) ||
             (v.is_int64() && v.get_int64().get(i) == simdjson::SUCCESS && i >= 0 &&
              (n = static_cast<std::uint64_t>(i), true)) ||
             (v.is_double() && v.get_double().get(d) == simdjson::SUCCESS && d >= 0 && d < 0x1p64 &&
              std::trunc(d) == d && (n = static_cast<std::uint64_t>(d), true));
  if (got && n >= low && n <= high) return n;
  std::string which = range.empty() ? fmt::format("from {} to {}", low, high) : std::string(range);
  return std::unexpected(ArgumentError{fmt::format("{} must be an integer {}", key, which)});
}

Checked<std::optional<std::string_view>> Arguments::choice(std::string_view key,
                                                           std::span<const std::string_view> choices,
                                                           std::string_view meaning) const {
  simdjson::dom::element v;
  if (args_[key].get(v) != simdjson::SUCCESS) return std::nullopt;
  std::string_view s;
  // A value of another type and a string not in the list get the same refusal.
  if (v.get(s) == simdjson::SUCCESS && std::find(choices.begin(), choices.end(), s) != choices.end()) return s;
  return std::unexpected(ArgumentError{fmt::format("{} must be {}", key, meaning)});
}

Checked<BackendId> Arguments::backend(std::string_view key, std::string_view what) const {
  std::string_view name;
  // There is no default here: a missing argument is refused with the list of backends.
  if (args_[key].get(name) != simdjson::SUCCESS) {
    return std::unexpected(ArgumentError{fmt::format("{} must be {}: {}", key, what, backend_list(kAllBackends))});
  }
  auto id = BackendId::named(name);
  if (!id) return std::unexpected(ArgumentError{fmt::format("unknown backend {}: use {}", quoted(name), backend_list(kAllBackends))});
  return *id;
}

Checked<std::vector<BackendId>> Arguments::backends(std::string_view key, std::span<const BackendId> allowed,
                                                    std::string (*refusal)(BackendId)) const {
  std::vector<BackendId> chosen;
  simdjson::dom::element v;
  if (args_[key].get(v) != simdjson::SUCCESS) return chosen;
  const std::string names = backend_list(allowed);
  simdjson::dom::array list;
  if (v.get_array().get(list) != simdjson::SUCCESS) {
    return std::unexpected(ArgumentError{fmt::format("{} must be an array of backend names: {}", key, names)});
  }
  for (simdjson::dom::element item : list) {
    std::string_view name;
    if (item.get(name) != simdjson::SUCCESS) {
      return std::unexpected(ArgumentError{fmt::format("{} must be an array of backend names: {}", key, names)});
    }
    auto id = BackendId::named(name);
    // The id is tested first, so it is read only when the name was found.
    if (!id || std::find(allowed.begin(), allowed.end(), *id) == allowed.end()) {
      return std::unexpected(ArgumentError{id && refusal != nullptr
                                               ? refusal(*id)
                                               : fmt::format("unknown backend {}: use {}", quoted(name), names)});
    }
    // Repeats are found by id rather than by spelling, and chosen keeps the caller's order.
    if (std::find(chosen.begin(), chosen.end(), *id) != chosen.end()) {
      return std::unexpected(ArgumentError{
          fmt::format("backend {} is listed twice in {}: list each backend once", quoted(name), key)});
    }
    chosen.push_back(*id);
  }
  // A given but empty list is refused, so an empty result can only mean that the argument was left
  // out.
  if (chosen.empty()) {
    return std::unexpected(
        ArgumentError{fmt::format("{} must name at least one backend: {} (or be left out)", key, names)});
  }
  return chosen;
}

Checked<std::vector<std::string>> Arguments::paths(std::string_view key, std::size_t most, std::string_view what,
                                                  bool optional) const {
  const ArgumentError wrong{fmt::format("{} must be an array of 1 to {} {}", key, most, what)};
  simdjson::dom::element given;
  // Even when optional, a null or an empty array is refused below; only a missing key gives the
  // empty result.
  if (optional && args_[key].get(given) != simdjson::SUCCESS) return std::vector<std::string>{};
  simdjson::dom::array list;
  if (args_[key].get_array().get(list) != simdjson::SUCCESS || list.size() == 0 || list.size() > most) {
    return std::unexpected(wrong);
  }
  std::vector<std::string> out;
  for (simdjson::dom::element item : list) {
    std::string_view path;
    if (item.get(path) != simdjson::SUCCESS || path.empty() || path.find('\0') != std::string_view::npos) {
      return std::unexpected(wrong);
    }
    out.emplace_back(path);
  }
  return out;
}

Checked<bool> Arguments::flag(std::string_view key, bool fallback) const {
  simdjson::dom::element v;
  if (args_[key].get(v) != simdjson::SUCCESS) return fallback;
  bool value = false;
  // Nothing is converted: 1, "true" and null are all refused.
  if (v.get(value) != simdjson::SUCCESS) return std::unexpected(ArgumentError{fmt::format("{} must be true or false", key)});
  return value;
}

}  // namespace tavro::mcp
