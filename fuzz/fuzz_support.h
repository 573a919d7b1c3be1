// Small pieces the fuzz targets share: turning libFuzzer's byte buffer into
// strings, splitting it into fields, the checks every adapter's hits must
// pass, and failing loudly when an invariant breaks, so libFuzzer saves the
// input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/answer.h"
#include "backends/json_read.h"
#include "records/records.h"
#include "text/utf8.h"
#include "text/snippet.h"

namespace tavro::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Everything before the first NUL byte, and everything after it. Without a
// NUL the whole input is the second part: the seeds for answer parsers are
// then plain answer bodies.
inline std::pair<std::string_view, std::string_view> split_first_nul(std::string_view in) {
  std::size_t nul = in.find('\0');
  if (nul == std::string_view::npos) return {{}, in};
  return {in.substr(0, nul), in.substr(nul + 1)};
}

// The input as a command line: one argument per NUL-separated field.
inline std::vector<std::string> split_nul(std::string_view in) {
  std::vector<std::string> fields;
  if (in.empty()) return fields;
  std::size_t pos = 0;
  for (;;) {
    std::size_t nul = in.find('\0', pos);
    if (nul == std::string_view::npos) {
      fields.emplace_back(in.substr(pos));
      return fields;
    }
    fields.emplace_back(in.substr(pos, nul - pos));
    pos = nul + 1;
  }
}

// Code points of valid UTF-8.
inline std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char b : s) n += (b & 0xC0) != 0x80;
  return n;
}

[[noreturn]] inline void broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
  std::abort();
}

// What every adapter promises about a hit it makes from an answer: text
// fields are UTF-8 (simdjson has validated the strings they come from) and
// the snippet fits the excerpt width.
inline bool sound_hit(const RawHit& hit) {
  return is_valid_utf8(hit.id) && is_valid_utf8(hit.title) && is_valid_utf8(hit.snippet) &&
         code_points(hit.snippet) <= kSnippetWidth + 2;
}

// A read_json failure is one printable line of diagnosis.
inline bool sound_json_fault(std::string_view fault) {
  return fault.starts_with("Failed to read JSON: ") && is_valid_utf8(fault) &&
         fault.find('\n') == std::string_view::npos;
}

// The text with every well-formed number replaced by 0, so that the DOM
// parser judges it by the grammar alone (numbers of any size).
inline std::string grammar_json(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) out.push_back(text[++i]);
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < text.size() && std::string_view("-+.eE0123456789").find(text[end]) != std::string_view::npos) ++end;
      // Keep the token's grammar (checked below by strtod-free means): only
      // well-formed numbers become 0.
      std::string_view token = text.substr(i, end - i);
      bool ok = !token.empty();
      std::size_t p = 0;
      auto digit = [&] { return p < token.size() && token[p] >= '0' && token[p] <= '9'; };
      if (p < token.size() && token[p] == '-') ++p;
      if (!digit()) ok = false;
      else if (token[p] == '0') ++p;
      else while (digit()) ++p;
      if (ok && p < token.size() && token[p] == '.') { ++p; if (!digit()) ok = false; while (digit()) ++p; }
      if (ok && p < token.size() && (token[p] == 'e' || token[p] == 'E')) {
        ++p;
        if (p < token.size() && (token[p] == '+' || token[p] == '-')) ++p;
        if (!digit()) ok = false;
        while (digit()) ++p;
      }
      if (ok && p == token.size()) {
        out.push_back('0');
      } else {
        out.append(token);
      }
      i = end - 1;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// The number of elements of the array at `path` (members, first of each
// name) when the whole text is JSON by the grammar: 0 when the path leads
// elsewhere, nothing when the text is not JSON.
inline std::optional<std::size_t> dom_count(std::string_view text, std::initializer_list<const char*> path) {
  std::string plain = grammar_json(text);
  simdjson::dom::parser parser;
  simdjson::dom::element at;
  if (parser.parse(plain).get(at) != simdjson::SUCCESS) return std::nullopt;
  for (const char* key : path) {
    if (at[key].get(at) != simdjson::SUCCESS) return 0;
  }
  simdjson::dom::array list;
  return at.get_array().get(list) == simdjson::SUCCESS ? list.size() : 0;
}

// A fault met while reading: "bad JSON from {service}: " and a sound
// diagnosis, and only for a text that is not JSON.
inline bool sound_bad_json(const BackendError& e, std::string_view service);

// An adapter's answer as it comes off the wire: "query NUL body", or a bare
// body searched with an empty query. The query passes through lossy_utf8
// because the command line only ever hands the adapters UTF-8. The body is
// held as the HTTP agent holds it (simdjson's padding spare behind it) and
// goes through the same read_answer the adapters use; false when it is not
// JSON (after checking the diagnosis).
inline bool read_answer(const std::uint8_t* data, std::size_t size, std::string_view service, std::string& query,
                        JsonDoc& doc);

// The search limit an input asks for: 1 to 16, from the query's length, so
// that answers with more elements than can be kept are explored too.
inline std::uint64_t limit_of(std::string_view query) { return 1 + query.size() % 16; }

}  // namespace tavro::fuzz

// Aborts (and so makes libFuzzer keep the input) when `cond` is false.
#define FUZZ_CHECK(cond) \
  ((cond) ? void(0) : ::tavro::fuzz::broken(#cond, __FILE__, __LINE__))

inline bool tavro::fuzz::sound_bad_json(const BackendError& e, std::string_view service) {
  std::string prefix = "bad JSON from " + std::string(service) + ": ";
  return e.kind == BackendError::Kind::Protocol && e.message.starts_with(prefix) &&
         sound_json_fault(std::string_view(e.message).substr(prefix.size()));
}

inline bool tavro::fuzz::read_answer(const std::uint8_t* data, std::size_t size, std::string_view service,
                                     std::string& query, JsonDoc& doc) {
  auto [raw_query, body] = split_first_nul(bytes(data, size));
  query = lossy_utf8(raw_query);
  HttpResponse response{200, {}, {}};
  response.body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  response.body.append(body);
  auto read = tavro::read_answer(std::move(response), service, {}, doc);
  if (!read) {
    FUZZ_CHECK(sound_bad_json(read.error(), service));
    return false;
  }
  return true;
}
