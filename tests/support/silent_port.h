// A loopback port that takes connections and never answers them: they wait
// in the kernel's listen queue, which nobody empties, so an exchange with it
// runs into its time limit. With the queue full, a connection is not even
// made.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace tavro::testing {

class SilentPort {
 public:
  explicit SilentPort(bool full = false) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A backlog of 0 is a queue of one connection.
    ::listen(listen_fd_, full ? 0 : 256);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    if (full) {
      // Made at once while there is room; the kernel drops every later
      // handshake, so the next client waits in vain.
      filler_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::connect(filler_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
  }
  ~SilentPort() {
    if (filler_fd_ >= 0) ::close(filler_fd_);
    ::close(listen_fd_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // For a test that takes a connection off the queue itself.
  int listen_fd() const { return listen_fd_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  int filler_fd_ = -1;  // the connection that fills the queue
};

}  // namespace tavro::testing
