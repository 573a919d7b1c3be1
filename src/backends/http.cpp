#include "backends/http.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "backends/curl_api.h"
#include "backends/curl_words.h"
#include "text/url_password.h"
#include "text/utf8.h"

namespace tavro {
namespace {

// libcurl 8.6 and later report over-large response headers with this code.
constexpr int kCurlTooLarge = 100;

std::string_view without_query(std::string_view url) {
  return url.substr(0, url.find('?'));
}

}  // namespace

struct HttpAgent::Handle {
  const CurlApi* api = nullptr;
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl != nullptr) api->easy_cleanup(curl);
  }
};

HttpAgent::HttpAgent(HttpSettings settings)
    : settings_(settings), handle_(std::make_unique<Handle>()) {}
HttpAgent::~HttpAgent() = default;
HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;

// Collects one response body as libcurl delivers it, and follows the header
// blocks so that a failure can be placed before or after the final answer's
// headers.
struct ResponseReceiver {
  const CurlApi* api = nullptr;
  std::string body;
  std::size_t max_answer = kMaxAnswer;
  long status = 0;              // of the response being received
  bool status_line = false;     // a status line of that response arrived
  bool location = false;        // it carries a Location header
  bool final_headers = false;   // the header block of the final answer ended
  bool too_large = false;       // a successful answer passed max_answer
  bool no_memory = false;       // the body could not be held
  std::string_view keep_header;  // a header the caller wants, lower case
  std::string kept;              // its value in the response being received
  CURL* curl = nullptr;
};

namespace {

// A status that libcurl follows when it carries a Location.
bool followed_redirect(long status) {
  return status >= 300 && status < 400 && status != 304 && status != 305 && status != 306;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<ResponseReceiver*>(user);
  size_t n = size * count;
  if (r->status == 0) r->api->easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &r->status);
  bool error_status = r->status >= 400;
  std::size_t limit = error_status ? kMaxErrorBody : r->max_answer;
  if (n > limit || r->body.size() > limit - n) {
    // Stop the transfer: an oversized error body is not worth reading, and
    // an oversized answer is not held.
    if (!error_status) r->too_large = true;
    return 0;
  }
  // Memory follows the bytes that arrived, never a length the peer
  // announced; growth doubles but never past the ceiling.
  try {
    std::size_t needed = r->body.size() + n + simdjson::SIMDJSON_PADDING;
    if (r->body.capacity() < needed) {
      std::size_t want = std::max(needed, std::min(r->body.capacity() * 2, limit + simdjson::SIMDJSON_PADDING));
      r->body.reserve(want);
    }
    r->body.append(data, n);
  } catch (...) {
    // Nothing may be thrown through libcurl.
    r->no_memory = true;
    return 0;
  }
  return n;
}

// Aborts the transfer once its caller has given up on it.
int on_progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load(std::memory_order_relaxed) ? 1 : 0;
}

bool starts_with_nocase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  // A status line opens a new response (after a redirect or a 100 Continue),
  // whose body starts afresh. The empty line ends its header block: the
  // final answer's headers are complete unless it is an interim response or
  // a redirect that libcurl goes on to follow.
  size_t n = size * count;
  auto* r = static_cast<ResponseReceiver*>(user);
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    r->status = 0;
    r->status_line = true;
    r->location = false;
    r->final_headers = false;
    r->body.clear();
    r->kept.clear();
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long code = 0;
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      r->status = code;
    }
  } else if (starts_with_nocase(line, "location:")) {
    r->location = line.find_first_not_of(" \t\r\n", 9) != std::string_view::npos;
  } else if (!r->keep_header.empty() && starts_with_nocase(line, r->keep_header) &&
             line.size() > r->keep_header.size() && line[r->keep_header.size()] == ':') {
    // Kept whole only when short: a header worth reading is a few words.
    std::string_view value = line.substr(r->keep_header.size() + 1);
    std::size_t from = value.find_first_not_of(" \t");
    std::size_t to = value.find_last_not_of(" \t\r\n");
    if (from != std::string_view::npos && to != std::string_view::npos && to >= from && to - from < 256) {
      try {
        r->kept.assign(value.substr(from, to - from + 1));
      } catch (...) {
        r->kept.clear();  // nothing may be thrown through libcurl
      }
    }
  } else if (line == "\r\n" || line == "\n") {
    bool interim = r->status >= 100 && r->status < 200;
    bool redirect = followed_redirect(r->status) && r->location;
    if (r->status_line && !interim && !redirect) r->final_headers = true;
  }
  return n;
}

// The request's header lines, freed with the request.
class HeaderList {
 public:
  explicit HeaderList(const CurlApi& api) : api_(api) {}
  ~HeaderList() { api_.slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  void add(const std::string& line) { list_ = api_.slist_append(list_, line.c_str()); }
  curl_slist* get() const { return list_; }

 private:
  const CurlApi& api_;
  curl_slist* list_ = nullptr;
};

}  // namespace

std::expected<HttpResponse, HttpFailure> HttpAgent::send(const HttpRequest& request) {
  if (handle_->curl == nullptr) {
    std::string why;
    handle_->api = load_curl(&why);
    if (handle_->api != nullptr) handle_->curl = handle_->api->easy_init();
    if (handle_->curl == nullptr) {
      if (why.empty()) why = "cannot create an HTTP client";
      return std::unexpected(TransportFailure{
          mask_url_passwords(fmt::format("{}: Network Error: {}", without_query(request.url), why))});
    }
  }
  const CurlApi& api = *handle_->api;
  CURL* c = handle_->curl;
  api.easy_reset(c);  // keeps the connection cache, drops the last request's options
  handle_->error[0] = '\0';

  for (const std::string& h : request.headers) {
    // The adapters check what they put into headers; this is the last line
    // against a value that would split the request.
    if (!header_safe(h)) {
      return std::unexpected(TransportFailure{mask_url_passwords(
          fmt::format("{}: Bad Header: a request header holds a control character", without_query(request.url)))});
    }
  }

  ResponseReceiver receiver;
  receiver.curl = c;
  receiver.api = &api;
  receiver.max_answer = settings_.max_answer;
  receiver.keep_header = request.keep_header;
  HeaderList headers(api);
  for (const std::string& h : request.headers) headers.add(h);
  if (request.body) {
    headers.add(request.content_type.empty() ? std::string("Content-Type:")
                                             : fmt::format("Content-Type: {}", request.content_type));
    headers.add("Expect:");  // no 100-continue round trip before a large body
  }
  configure(request, headers.get(), receiver);

  CURLcode code = api.easy_perform(c);
  // Credentials must not outlive the request inside the handle.
  api.easy_setopt(c, CURLOPT_USERNAME, nullptr);
  api.easy_setopt(c, CURLOPT_PASSWORD, nullptr);

  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK && status >= 400 && receiver.final_headers) {
    // The error body could not be read whole (too long, or it broke off):
    // the status still counts, with an empty body.
    return std::unexpected(StatusFailure{static_cast<std::uint16_t>(status), {}, std::move(receiver.kept)});
  }
  if (code != CURLE_OK) return std::unexpected(transport_failure(code, request.url, receiver));
  if (status >= 400) {
    return std::unexpected(
        StatusFailure{static_cast<std::uint16_t>(status), std::move(receiver.body), std::move(receiver.kept)});
  }
  return HttpResponse{status, std::move(receiver.body), std::move(receiver.kept)};
}

void HttpAgent::configure(const HttpRequest& request, curl_slist* headers, ResponseReceiver& receiver) {
  const CurlApi& api = *handle_->api;
  CURL* c = handle_->curl;
  api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, handle_->error);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, settings_.max_redirects);
  // A write that is redirected stays a write: by default libcurl turns a
  // POST into a GET after 301, 302 and 303, which a store answers with a
  // listing, and the document would be reported stored when it was not.
  api.easy_setopt(c, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.deadline.count()));
  api.easy_setopt(c, CURLOPT_PROXY, "");  // never a proxy, whatever the environment says
  api.easy_setopt(c, CURLOPT_USERAGENT, "tavro-rag/0.1");
  api.easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &receiver);
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &receiver);
  if (settings_.cancel != nullptr) {
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, settings_.cancel);
  }
  if (request.user && request.password) {
    api.easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    api.easy_setopt(c, CURLOPT_USERNAME, request.user->c_str());
    api.easy_setopt(c, CURLOPT_PASSWORD, request.password->c_str());
  }
  if (request.body) {
    api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    api.easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method != "GET" && request.method != "POST") {
    api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(request.method).c_str());
  }
}

TransportFailure HttpAgent::transport_failure(int curl_code, const std::string& url,
                                              const ResponseReceiver& receiver) const {
  if (receiver.too_large || receiver.no_memory) {
    constexpr std::size_t kMiB = 1024 * 1024;
    std::string why = !receiver.too_large                 ? std::string("out of memory")
                      : settings_.max_answer % kMiB == 0 ? fmt::format("over {} MiB", settings_.max_answer / kMiB)
                                                         : fmt::format("over {} bytes", settings_.max_answer);
    return TransportFailure{mask_url_passwords(fmt::format("{}: {}", without_query(url), why)), true, true};
  }
  const CurlApi& api = *handle_->api;
  auto code = static_cast<CURLcode>(curl_code);
  std::string detail = handle_->error[0] != '\0' ? handle_->error : api.easy_strerror(code);
  // The query (which may carry a token) never reaches a message.
  if (auto q = url.find('?'); q != std::string::npos) {
    std::string_view query = std::string_view(url).substr(q);
    for (auto at = detail.find(query); at != std::string::npos; at = detail.find(query)) {
      detail.erase(at, query.size());
    }
  }
  drop_elapsed_time(detail);
  long os_errno = 0;
  api.easy_getinfo(handle_->curl, CURLINFO_OS_ERRNO, &os_errno);
  curl_off_t connect_time = 0;
  api.easy_getinfo(handle_->curl, CURLINFO_CONNECT_TIME_T, &connect_time);
  // A request sent on a connection kept from an earlier exchange made no
  // connect of its own (its connect time is 0), yet the connection stood:
  // a time-out then is the service not answering, never a refused connect.
  long request_size = 0;
  api.easy_getinfo(handle_->curl, CURLINFO_REQUEST_SIZE, &request_size);
  bool connected = connect_time > 0 || request_size > 0;
  // A status line arrived but its header block never ended: the headers
  // themselves were at fault.
  bool header_fault = receiver.status_line && !receiver.final_headers &&
                      (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_OUT_OF_MEMORY || curl_code == kCurlTooLarge ||
                       code == CURLE_BAD_CONTENT_ENCODING);
  // The same connect time-out in one text, so that it always reads the same
  // (and warns once); a name lookup or TLS handshake that ran out of time
  // keeps libcurl's own words.
  if (code == CURLE_OPERATION_TIMEDOUT && !connected && !header_fault && connect_timeout_text(detail)) {
    detail = "Connection timed out";
    os_errno = 0;
  }
  std::string_view kind = header_fault ? "Bad Header" : kind_name(code, connected);
  std::string text = fmt::format("{}: {}: {}", without_query(url), kind, lossy_utf8(detail));
  if (os_errno != 0) {
    std::string cause = std::strerror(static_cast<int>(os_errno));
    if (text.find(cause) == std::string::npos) text += ": " + cause;
  }
  // Only a failure after the final answer's headers is the body's fault; a
  // redirect that leads nowhere or a broken header block is not.
  return TransportFailure{mask_url_passwords(std::move(text)), receiver.final_headers};
}

bool header_safe(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

}  // namespace tavro
