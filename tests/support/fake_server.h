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

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::string> extra_headers;  // "Name: value"
};

class FakeServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  explicit FakeServer(Handler handler);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Every request received so far.
  std::vector<FakeRequest> requests() const;

 private:
  void serve();

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<FakeRequest> requests_;
  std::thread thread_;
};

}  // namespace tavro::testing
