#include "config/config.h"

#include <simdjson.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "text/utf8.h"

namespace tavro {
namespace {

std::string or_default(std::optional<std::string> v, const char* fallback) {
  return v ? std::move(*v) : std::string(fallback);
}

// A settings file is a few KiB; anything larger is not one worth reading.
constexpr std::size_t kMaxSettingsFile = 1024 * 1024;

// The whole content of a regular file of at most kMaxSettingsFile bytes.
// Opened without blocking and looked at before reading, so a folder, a FIFO,
// a device or a link to one gives nothing instead of an error or a hang.
std::optional<std::string> read_settings_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxSettingsFile) {
    return std::nullopt;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > kMaxSettingsFile) return std::nullopt;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<std::string> token_from_home(const EnvLookup& env) {
  std::optional<std::string> home = env("HOME");
  if (!home) return std::nullopt;
  std::string path = *home;
  if (!path.empty() && path.back() != '/') path += '/';
  path += ".config/joplin-desktop/settings.json";
  std::optional<std::string> text = read_settings_file(path);
  if (!text) return std::nullopt;
  return joplin_token_from_settings(*text);
}

std::optional<std::string> local_index_path(const EnvLookup& env) {
  // A path is bytes: one that is no UTF-8 names a file all the same, and
  // is never swapped for the default.
  if (auto set = env("TAVRO_RAG_INDEX"); set && !set->empty()) return set;
  constexpr std::string_view kUnder = "/tavro-rag/index.sqlite";
  // A relative XDG_DATA_HOME is invalid and ignored, as the base directory
  // rules say.
  if (auto data = env_text(env, "XDG_DATA_HOME"); data && data->front() == '/') return *data + std::string(kUnder);
  if (auto home = env_text(env, "HOME")) {
    std::string path = *home;
    if (path.back() == '/') path.pop_back();
    return path + "/.local/share" + std::string(kUnder);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_text(const EnvLookup& env, const char* name) {
  std::optional<std::string> v = env(name);
  if (!v || v->empty() || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::expected<MatchMode, std::string> match_setting(const EnvLookup& env) {
  std::optional<std::string> v = env("TAVRO_RAG_MATCH");
  if (!v || v->empty() || *v == "phrase") return MatchMode::Phrase;
  if (*v == "words") return MatchMode::Words;
  return std::unexpected("TAVRO_RAG_MATCH must be phrase or words, not " + quoted_form(lossy_utf8(*v)));
}

std::optional<std::string> joplin_token_from_settings(std::string_view text) {
  // simdjson rejects invalid UTF-8 and anything after the value.
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
  std::string_view token;
  if (obj.at_key("api.token").get_string().get(token) != simdjson::SUCCESS) return std::nullopt;
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

RagConfig RagConfig::from_env(const EnvLookup& env) {
  RagConfig c;
  std::string port = or_default(env_text(env, "JOPLIN_PORT"), "41184");
  std::optional<std::string> url = env_text(env, "JOPLIN_URL");
  c.joplin_url = url ? std::move(*url) : "http://127.0.0.1:" + port;
  // The port goes into the URL that carries the token: anything but digits
  // ("1@host:80") would move it to another host.
  c.joplin_port_invalid =
      !url && (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos);
  c.joplin_token = env_text(env, "JOPLIN_TOKEN");
  if (!c.joplin_token) c.joplin_token = token_from_home(env);
  c.joplin_notebook_id = env_text(env, "JOPLIN_NOTEBOOK_ID");
  c.surreal_url = or_default(env_text(env, "SURREAL_URL"), "http://127.0.0.1:9473");
  c.surreal_ns = or_default(env_text(env, "SURREAL_NS"), "rag");
  c.surreal_db = or_default(env_text(env, "SURREAL_DB"), "rag");
  c.surreal_table = or_default(env_text(env, "SURREAL_TABLE"), "doc_node");
  c.surreal_user = env_text(env, "SURREAL_USER");
  c.surreal_pass = env_text(env, "SURREAL_PASS");
  c.vertex_project = env_text(env, "VERTEX_PROJECT");
  if (!c.vertex_project) c.vertex_project = env_text(env, "GOOGLE_CLOUD_PROJECT");
  c.vertex_location = or_default(env_text(env, "VERTEX_LOCATION"), "us-central1");
  c.vertex_rag_corpus = env_text(env, "VERTEX_RAG_CORPUS");
  c.local_index = local_index_path(env);
  return c;
}

}  // namespace tavro
