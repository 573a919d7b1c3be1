// The tool's single configuration record, read from the environment once per
// run (plus the Joplin desktop settings file for the API token).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "records/records.h"

namespace tavro {

// Looks a variable up and returns its raw bytes, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The real process environment.
std::optional<std::string> process_env(const char* name);

// Reads one variable: unset, empty or non-UTF-8 values count as absent;
// anything else is used verbatim.
std::optional<std::string> env_text(const EnvLookup& env, const char* name);

struct RagConfig {
  std::string joplin_url;
  std::optional<std::string> joplin_token;
  std::optional<std::string> joplin_notebook_id;
  std::string surreal_url;
  std::string surreal_ns;
  std::string surreal_db;
  std::string surreal_table;
  std::optional<std::string> surreal_user;
  std::optional<std::string> surreal_pass;
  std::optional<std::string> vertex_project;
  std::string vertex_location;
  std::optional<std::string> vertex_rag_corpus;
  // The local index file: TAVRO_RAG_INDEX, else index.sqlite in
  // $XDG_DATA_HOME/tavro-rag (an absolute one), else in
  // ~/.local/share/tavro-rag; none when not even HOME is set.
  std::optional<std::string> local_index;
  // JOPLIN_PORT built joplin_url but is not a port number.
  bool joplin_port_invalid = false;
  // How searches match and what ingest prepares for them. Not read by
  // from_env: the command line may override TAVRO_RAG_MATCH, so the runner
  // settles it (match_setting) and sets it here.
  MatchMode match = MatchMode::Phrase;

  // Never fails: absent values fall back to defaults or stay absent, and the
  // backend that needs one reports it when it runs.
  static RagConfig from_env(const EnvLookup& env = process_env);

  friend bool operator==(const RagConfig&, const RagConfig&) = default;
};

// TAVRO_RAG_MATCH: "phrase" (also when unset or empty) or "words"; any other
// value is a configuration error, whose one-line text names the allowed ones.
std::expected<MatchMode, std::string> match_setting(const EnvLookup& env = process_env);

// The "api.token" of a Joplin desktop settings file text, when it holds a
// non-empty string there.
std::optional<std::string> joplin_token_from_settings(std::string_view text);

}  // namespace tavro
