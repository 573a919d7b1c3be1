#include "backends/http.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "backends/curl_api.h"
#include "text/utf8.h"

namespace tavro {
namespace {

std::string_view without_query(std::string_view url) {
  return url.substr(0, url.find('?'));
}

// The failure kind names of the transport failure description.
std::string_view kind_name(CURLcode code, bool connected) {
  switch (code) {
    case CURLE_URL_MALFORMAT: return "Bad URL";
    case CURLE_UNSUPPORTED_PROTOCOL: return "Unknown Scheme";
    case CURLE_COULDNT_RESOLVE_HOST: return "Dns Failed";
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return "Connection Failed";
    case CURLE_OPERATION_TIMEDOUT: return connected ? "Network Error" : "Connection Failed";
    case CURLE_TOO_MANY_REDIRECTS: return "Too Many Redirects";
    case CURLE_WEIRD_SERVER_REPLY: return "Bad Status";
    case CURLE_BAD_CONTENT_ENCODING: return "Bad Header";
    default: return "Network Error";
  }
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

// Collects one response body as libcurl delivers it.
struct ResponseReceiver {
  const CurlApi* api = nullptr;
  std::string body;
  long status = 0;
  CURL* curl = nullptr;
};

namespace {

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<ResponseReceiver*>(user);
  size_t n = size * count;
  if (r->status == 0) r->api->easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &r->status);
  if (r->status >= 400 && r->body.size() + n > kMaxErrorBody) {
    // Stop the transfer: an oversized error body is not worth reading.
    return 0;
  }
  if (r->body.capacity() < r->body.size() + n + simdjson::SIMDJSON_PADDING) {
    curl_off_t length = -1;
    r->api->easy_getinfo(r->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    size_t want = r->body.size() + n;
    if (length > 0 && static_cast<size_t>(length) > want) want = static_cast<size_t>(length);
    want += simdjson::SIMDJSON_PADDING;
    r->body.reserve(std::max(want, r->body.capacity() * 2));
  }
  r->body.append(data, n);
  return n;
}

size_t on_header(char* line, size_t size, size_t count, void* user) {
  // A status line opens a new response (after a redirect or a 100 Continue),
  // whose body starts afresh; other header lines pass through.
  size_t n = size * count;
  if (n >= 5 && std::memcmp(line, "HTTP/", 5) == 0) {
    auto* r = static_cast<ResponseReceiver*>(user);
    r->status = 0;
    r->body.clear();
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
      return std::unexpected(TransportFailure{fmt::format("{}: Network Error: {}", without_query(request.url), why)});
    }
  }
  const CurlApi& api = *handle_->api;
  CURL* c = handle_->curl;
  api.easy_reset(c);  // keeps the connection cache, drops the last request's options
  handle_->error[0] = '\0';

  ResponseReceiver receiver;
  receiver.curl = c;
  receiver.api = &api;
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
  if (code != CURLE_OK && status >= 400) {
    // The error body could not be read whole (too long, or it broke off):
    // the status still counts, with an empty body.
    return std::unexpected(StatusFailure{static_cast<std::uint16_t>(status), {}});
  }
  if (code != CURLE_OK) return std::unexpected(transport_failure(code, request.url, status));
  if (status >= 400) {
    return std::unexpected(StatusFailure{static_cast<std::uint16_t>(status), std::move(receiver.body)});
  }
  return HttpResponse{status, std::move(receiver.body)};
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
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.deadline.count()));
  api.easy_setopt(c, CURLOPT_PROXY, "");  // never a proxy, whatever the environment says
  api.easy_setopt(c, CURLOPT_USERAGENT, "tavro-rag/0.1");
  api.easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &receiver);
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &receiver);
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

TransportFailure HttpAgent::transport_failure(int curl_code, const std::string& url, long status) const {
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
  long os_errno = 0;
  api.easy_getinfo(handle_->curl, CURLINFO_OS_ERRNO, &os_errno);
  curl_off_t connect_time = 0;
  api.easy_getinfo(handle_->curl, CURLINFO_CONNECT_TIME_T, &connect_time);
  std::string text =
      fmt::format("{}: {}: {}", without_query(url), kind_name(code, connect_time > 0), lossy_utf8(detail));
  if (os_errno != 0) {
    std::string cause = std::strerror(static_cast<int>(os_errno));
    if (text.find(cause) == std::string::npos) text += ": " + cause;
  }
  // A response had begun (a status line arrived) and its body broke off;
  // giving up on a redirect chain is not that.
  bool in_body = status != 0 && code != CURLE_TOO_MANY_REDIRECTS;
  return TransportFailure{std::move(text), in_body};
}

}  // namespace tavro
