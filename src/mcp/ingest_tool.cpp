#include "mcp/ingest_tool.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "commands/ingest.h"
#include "commands/render.h"
#include "commands/wiring.h"
#include "mcp/incoming.h"
#include "mcp/tool_list.h"
#include "mcp/tools.h"
#include "records/records.h"
#include "text/json_write.h"
#include "text/utf8.h"
#include "text/within.h"

namespace tavro::mcp {
namespace {


std::expected<std::vector<std::string>, std::string> configured_folders(const std::optional<std::string>& setting) {
  std::vector<std::string> roots;
  std::string rest_text = setting.value_or("");
  std::string_view rest = rest_text;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string entry(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (entry.empty()) continue;
    auto real = entry.front() == '/' ? canonical_path(entry) : std::nullopt;
    if (!real || !std::filesystem::is_directory(*real)) {
      return std::unexpected(fmt::format(
          "{} names {}, which is not an absolute path to an existing folder: no ingest is allowed until it is mended",
          kIngestRootsSetting, json_str(lossy_utf8(entry))));
    }
    roots.push_back(std::move(*real));
  }
  return roots;
}

std::string roots_text(const std::vector<std::string>& roots) {
  std::string out;
  for (const std::string& r : roots) out += (out.empty() ? "" : ", ") + lossy_utf8(r);
  return out;
}

std::string outside(const std::string& path, const std::vector<std::string>& roots) {
  return fmt::format("{} is outside the folders ingest may read ({}): allow its folder in {} or among the "
                     "client's roots",
                     echoed(lossy_utf8(path)), roots_text(roots), kIngestRootsSetting);
}

bool inside_any(std::string_view path, const std::vector<std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return within_folder(path, r); });
}

std::string progress_message(std::string_view token, std::size_t done, std::size_t total, std::string_view path) {
  JsonWriter w;
  w.open('{');
  w.string_member("jsonrpc", "2.0");
  w.string_member("method", "notifications/progress");
  w.open_member("params", '{');
  w.raw_member("progressToken", token);
  w.number_member("progress", done);
  w.number_member("total", total);
  w.string_member("message", echoed(lossy_utf8(path)));
  w.close('}');
  w.close('}');
  return w.take();
}

// What an ingest did, counted per backend and outcome, with its first
// warnings: the answer when the full report would not fit in one message.
std::string summary(const IngestReport& report) {
  std::vector<std::pair<std::string, std::size_t>> counts;  // "backend outcome", in order first met
  for (const IngestDocReport& doc : report.documents) {
    for (const IngestBackendOutcome& o : doc.outcomes) {
      std::string key = fmt::format("{} {}", o.backend, o.outcome);
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == key; });
      if (it == counts.end()) {
        counts.emplace_back(std::move(key), 1);
      } else {
        ++it->second;
      }
    }
  }
  std::string out = fmt::format("the ingest of {} files ran, but its report is too large for one message; ingest "
                                "fewer files per call to see each one. Outcomes:",
                                report.documents.size());
  for (const auto& [key, n] : counts) out += fmt::format(" {} {};", key, n);
  if (counts.empty()) out += " none;";
  if (!report.skipped.empty()) out += fmt::format(" {} skipped;", report.skipped.size());
  out += fmt::format(" {} warnings", report.warnings.size());
  for (const Warning& w : report.warnings) out += fmt::format("; {}: {}", w.backend, shortened(w.message, 400));
  return out;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> allowed_folders(
    const std::optional<std::string>& setting,
    const std::function<std::variant<std::string, std::vector<std::string>>()>& client_roots) {
  auto roots = configured_folders(setting);
  if (!roots || !roots->empty()) return roots;
  // Else the folders the client offers as its roots, made canonical too;
  // one that does not exist allows nothing.
  if (client_roots) {
    auto offered = client_roots();
    if (auto* why = std::get_if<std::string>(&offered)) return std::unexpected(*why);
    for (const std::string& folder : std::get<std::vector<std::string>>(offered)) {
      if (auto real = canonical_path(folder); real && std::filesystem::is_directory(*real)) roots->push_back(std::move(*real));
    }
    if (!roots->empty()) return roots;
  }
  return std::unexpected(fmt::format("ingest reads only inside folders you allow: set {} in this server's env to a "
                                     "colon-separated list of absolute folders, or use a client that offers its roots",
                                     kIngestRootsSetting));
}

std::optional<std::string> path_outside(const std::vector<std::string>& paths, const std::vector<std::string>& folders) {
  for (const std::string& path : paths) {
    // A path that climbs with ".." may pass through folders outside and come
    // back, and whether it then reads would tell what lies out there.
    std::string_view rest = path;
    while (!rest.empty()) {
      std::size_t slash = rest.find('/');
      if (rest.substr(0, slash) == "..") {
        return fmt::format("{} climbs with \"..\": give the file's path without it (ingest reads only inside the "
                           "folders you allow)",
                           echoed(lossy_utf8(path)));
      }
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    // Only a path that does not exist is judged by the part of it that
    // does: one that cannot be resolved for another reason (a resolved form
    // too long for the system, a loop) could lead anywhere, so it is outside.
    auto real = canonical_path(path);
    bool missing = !real && (errno == ENOENT || errno == ENOTDIR);
    std::string judged = real ? *real : missing ? resolved_where_it_exists(path) : std::string();
    if (!inside_any(judged, folders)) return outside(path, folders);
  }
  return std::nullopt;
}

Checked<CallWork> ingest_call(simdjson::dom::object given, std::optional<std::string> progress_token) {
  auto args = Arguments::of(given, "ingest", {"paths", "folders", "prune", "dry_run", "backends"});
  if (!args) return std::unexpected(args.error());
  auto paths = args->paths("paths", kMaxPaths, "file paths", true);
  if (!paths) return std::unexpected(paths.error());
  auto folders = args->paths("folders", kMaxPaths, "folder paths", true);
  if (!folders) return std::unexpected(folders.error());
  if (paths->empty() && folders->empty()) {
    return std::unexpected(ArgumentError{"ingest needs paths (files to store) or folders (to store every file in them)"});
  }
  IngestOptions options;
  auto prune = args->flag("prune", false);
  if (!prune) return std::unexpected(prune.error());
  auto dry_run = args->flag("dry_run", false);
  if (!dry_run) return std::unexpected(dry_run.error());
  options = {*prune, *dry_run};
  if (options.prune && folders->empty()) {
    return std::unexpected(ArgumentError{"prune removes what was deleted from folders, so it needs folders"});
  }
  auto chosen = args->backends("backends", kIngestableBackends, [](BackendId) {
    return fmt::format("{}, not this server: use joplin, surreal or local", kVertexIngestRefused);
  });
  if (!chosen) return std::unexpected(chosen.error());
  if (chosen->empty()) chosen->assign(kIngestBackends.begin(), kIngestBackends.end());

  return CallWork([paths = std::move(*paths), folders = std::move(*folders), options, chosen = std::move(*chosen),
                   progress_token](const CallContext& context) {
    Wiring wiring = context.session.for_call(context.cancel);
    auto allowed = allowed_folders(context.session.ingest_roots(), context.client_roots);
    if (!allowed) return error_result(allowed.error());
    // Every path is judged before any is read.
    if (auto why = path_outside(paths, *allowed)) return error_result(*why);
    if (auto why = path_outside(folders, *allowed)) return error_result(*why);
    IngestTargets walk = sort_targets(folders, true);
    if (!walk.files.empty()) {
      return error_result(fmt::format("{} is not a folder: give files in paths", echoed(lossy_utf8(walk.files.front()))));
    }
    // The folders as walked are judged again: a link switched since the
    // check would lead the walk elsewhere.
    for (const std::string& folder : walk.folders) {
      if (!inside_any(folder, *allowed)) return error_result(outside(folder, *allowed));
    }
    auto docs = load_documents(paths, Readable::RegularFiles);
    if (!docs) return error_result(docs.error().display());
    // A link switched between the check and the reading: the file read is
    // judged again, by the path of what was opened.
    for (std::size_t i = 0; i < docs->size(); ++i) {
      // The shown path may be a lossy form of the bytes, which names no
      // file; the id derives from the bytes of the very path opened.
      auto read = canonical_path(paths[i]);
      if (!read || derive_doc_id(*read) != (*docs)[i].doc_id || !inside_any(*read, *allowed)) {
        return error_result(outside(paths[i], *allowed));
      }
    }
    IngestHooks hooks;
    hooks.cancel = &context.cancel;
    if (progress_token) {
      hooks.document_done = [&](std::size_t done, std::size_t total, std::string_view path) {
        context.notify(progress_message(*progress_token, done, total, path));
      };
    }
    // The server's TAVRO_RAG_MATCH says whether stores prepare for words
    // searches, as it does for the command line.
    auto mode = context.session.match(std::nullopt);
    if (!mode) return error_result(mode.error());
    wiring.match = *mode;
    IngestReport report = ingest_report(*docs, chosen, wiring, hooks, walk, options);
    std::string result = structured_result(ingest_json(report, JsonLayout::Compact));
    if (!fits(result)) {
      // As in search, a service that said megabytes about a failure is cut.
      for (Warning& w : report.warnings) w.message = shortened(w.message, kShownChars);
      result = structured_result(ingest_json(report, JsonLayout::Compact));
    }
    // The writes are done whatever the size of their report: a report too
    // large for one message is summed up, never lost to an "Internal error".
    return fits(result) ? result : error_result(summary(report));
  });
}

}  // namespace tavro::mcp
