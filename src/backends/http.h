// The HTTP agent every backend object owns: one exchange at a time, with the
// connect timeout, deadline and redirect rules of the tool, reporting a
// response, a status failure or a transport failure.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct curl_slist;

namespace tavro {

// Largest error body read for a status failure; longer ones are dropped.
inline constexpr std::size_t kMaxErrorBody = 10 * 1024 * 1024;

// Largest successful answer held. Far above any real answer (eight notes of
// several MiB each fit many times over), yet low enough that an endless or
// lying peer cannot take the machine's memory; past it the exchange fails.
inline constexpr std::size_t kMaxAnswer = 256 * 1024 * 1024;

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds deadline{20000};
  long max_redirects = 5;
  std::size_t max_answer = kMaxAnswer;
  // When set and true, the exchange under way stops at libcurl's next
  // progress check (a caller that no longer wants the answer).
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpRequest {
  std::string_view method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string_view> body;
  std::string_view content_type;  // for `body`; empty sends none
  // Basic credentials, sent only to the first host (never across redirects).
  std::optional<std::string> user;
  std::optional<std::string> password;
  // A response header whose value the caller wants (lower-case name, no
  // colon), from the final answer, good or failed; empty asks for none.
  std::string_view keep_header;
};

// A response with a status below 400. The body keeps simdjson's padding spare
// after its text so it can be parsed in place.
struct HttpResponse {
  long status = 0;
  std::string body;
  std::string kept_header;  // the value of the request's keep_header, trimmed
};

// No usable response. `description` is one line: the URL without its query
// (and without the password of its user part), the failure kind, then detail
// and cause. `in_body` is set when the failure hit after the final answer's
// headers had arrived (a status below 400), so only its body is at fault;
// `too_large` when that body was refused because it passed the agent's
// ceiling or could not be held in memory.
struct TransportFailure {
  std::string description;
  bool in_body = false;
  bool too_large = false;
};

// A status of 400 or more. The body has been read whole, within
// kMaxErrorBody; when reading failed or it was longer, it is empty.
struct StatusFailure {
  std::uint16_t status = 0;
  std::string body;
  std::string kept_header;  // as for HttpResponse
};

using HttpFailure = std::variant<TransportFailure, StatusFailure>;

struct ResponseReceiver;

// One libcurl easy handle with its own connection cache. Used by one thread at
// a time; never shared between backend objects.
class HttpAgent {
 public:
  explicit HttpAgent(HttpSettings settings = {});
  ~HttpAgent();
  HttpAgent(HttpAgent&&) noexcept;
  HttpAgent& operator=(HttpAgent&&) noexcept;

  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request);

 private:
  struct Handle;
  void configure(const HttpRequest& request, ::curl_slist* headers, ResponseReceiver& receiver);
  TransportFailure transport_failure(int curl_code, const std::string& url, const ResponseReceiver& receiver) const;

  HttpSettings settings_;
  std::unique_ptr<Handle> handle_;
};

// True when `value` may go into a request line or header: no control
// character (C0, including CR and LF, or DEL).
bool header_safe(std::string_view value);

}  // namespace tavro
