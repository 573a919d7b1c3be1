// A small HTTP/1.1 server on loopback for what no real peer can show: canned
// answers, odd statuses, broken bodies. One connection at a time, one
// request per connection.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro::testing {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct FakeResponse {
  FakeResponse(int s = 200, std::string b = "") : status(s), body(std::move(b)) {}

  // What the server does with the connection.
  enum class Mode {
    Answer,  // a whole response at once
    Hang,    // accepts the request and never answers
    Drip,    // the response one byte at a time, `drip_interval` apart
    Raw,     // `body` is sent as the whole response, as it stands
    Endless, // an HTTP/1.0 head without length, `body`, then bytes without
             // end until the client leaves
  };

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::string> extra_headers;  // "Name: value"
  Mode mode = Mode::Answer;
  int drip_interval_ms = 20;
  // The Content-Length announced; -1 announces the body's real size.
  long long announced_length = -1;
};

class FakeServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  explicit FakeServer(Handler handler, const std::string& address = "127.0.0.1");
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string url() const { return "http://" + address_ + ":" + std::to_string(port_); }
  int port() const { return port_; }

  // Every request received so far.
  std::vector<FakeRequest> requests() const;

 private:
  void serve();

  void answer(int fd, const FakeResponse& resp);

  Handler handler_;
  std::string address_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<FakeRequest> requests_;
  std::thread thread_;
};

}  // namespace tavro::testing
