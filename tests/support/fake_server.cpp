/*
 * Plays the HTTP peer from one background thread, which the constructor starts once the socket
 * listens and the destructor stops. For each connection the thread parses a request, records a
 * copy, asks the handler for a response, sends it in the response's mode and closes the socket.
 * Tests read the recorded requests from their own threads, so that list is guarded by the mutex.
 * The atomic stop flag ends the accept loop and the modes that would otherwise run on.
 */
#include "support/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tavro::testing {
namespace {

std::string status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a client that has left into an error return; a SIGPIPE would
    // kill the whole test process.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one request (head and Content-Length body); false when the client left.
bool read_request(int fd, FakeRequest& req) {
  std::string data;
  char buf[65536];
  std::size_t head_end;
  // A read may end anywhere, even inside the blank line, so the search covers all bytes gathered
  // so far.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // First and last space bound the target: in "GET /a?q=1 HTTP/1.1" they are at 3 and 10, giving 6
  // characters from 4.
  std::size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    // The head was cut before its blank line, so the last header has no line break of its own.
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      req.headers[name] = line.substr(v);
    }
    pos = end + 2;
  }
  std::size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
  // Body bytes that came along with the head are kept; only the rest is still to be received.
  req.body = data.substr(head_end + 4);
  while (req.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

FakeServer::FakeServer(Handler handler, const std::string& address)
    : handler_(std::move(handler)), address_(address) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("fake server: bad address");
  // Port 0 lets the kernel pick a free port, read back below with getsockname.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("fake server: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
  // The socket is closed only after the join, so the thread never polls a descriptor number
  // already released.
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

std::vector<FakeRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets an idle server notice the stop flag.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    FakeRequest req;
    if (read_request(fd, req)) {
      {
        // Recorded before the answer goes out, so a client holding its response finds its request
        // in the list. The lock is released before the handler runs, which may therefore call
        // requests() itself.
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      answer(fd, handler_(req));
    }
    ::close(fd);
  }
}

void FakeServer::answer(int fd, const FakeResponse& resp) {
  using Mode = FakeResponse::Mode;
  if (resp.mode == Mode::Hang) {
    while (!stop_) ::poll(nullptr, 0, 20);
    return;
  }
  if (resp.mode == Mode::Endless) {
    // Without a length, an HTTP/1.0 body lasts until the connection closes, so the client cannot
    // tell that this one has no end.
    std::string head = "HTTP/1.0 " + std::to_string(resp.status) + " " + status_text(resp.status) + "\r\n";
    for (const std::string& h : resp.extra_headers) head += h + "\r\n";
    if (!send_all(fd, head + "\r\n" + resp.body)) return;
    const std::string chunk(65536, 'x');
    while (!stop_ && send_all(fd, chunk)) {
    }
    return;
  }
  std::string out = resp.body;
  if (resp.mode != Mode::Raw) {
    // Announcing 100 for a body of 5 bytes leaves the client 95 short when the connection closes.
    long long length = resp.announced_length >= 0 ? resp.announced_length : static_cast<long long>(resp.body.size());
    out = "HTTP/1.1 " + std::to_string(resp.status) + " " + status_text(resp.status) + "\r\n";
    if (!resp.content_type.empty()) out += "Content-Type: " + resp.content_type + "\r\n";
    for (const std::string& h : resp.extra_headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" + resp.body;
  }
  if (resp.mode != Mode::Drip) {
    send_all(fd, out);
    return;
  }
  // The head drips too: 100 bytes in all at 20 ms each take about 2 s.
  for (char c : out) {
    if (stop_ || !send_all(fd, std::string(1, c))) return;
    ::poll(nullptr, 0, resp.drip_interval_ms);
  }
}

}  // namespace tavro::testing
