// Reading answer bodies as JSON. simdjson parses the received text in place;
// a parse failure says what went wrong and, where it can, where.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>

namespace tavro {

// A parsed JSON answer; elements borrow from it.
struct JsonDoc {
  simdjson::dom::parser parser;
  std::string text;
  simdjson::dom::element root;
};

// Parses `text` (taken over, parsed in place) into `doc`. On failure returns
// "Failed to read JSON: " with the parser's message and, when it can be
// located, the line and column of the fault.
std::optional<std::string> read_json(JsonDoc& doc, std::string text);

// The compact JSON text of a parsed value.
std::string compact_json(simdjson::dom::element element);

}  // namespace tavro
