// Text bound for a terminal. Titles, bodies and error texts come from notes,
// files and services; their control codes must not steer the user's terminal
// (colours, cursor moves, window titles, a cleared screen).
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// `text` (valid UTF-8) with every C0 control other than tab and line feed,
// DEL, and every C1 control (U+0080..U+009F) written as "\u00xx", the JSON
// form, so a JSON document stays valid JSON. Everything else is unchanged.
std::string visible_controls(std::string_view text);

// True when visible_controls would change `text`.
bool has_controls(std::string_view text);

}  // namespace tavro
