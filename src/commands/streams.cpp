#include "commands/streams.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "text/terminal.h"

namespace tavro {
namespace {

// Only async-signal-safe calls: write(2), then the interrupt again, which
// SA_RESETHAND has already turned back to its default action.
extern "C" void wipe_line_and_reraise(int sig) {
  static constexpr char kWipe[] = "\r\x1b[K";
  int saved = errno;
  ssize_t ignored = ::write(STDERR_FILENO, kWipe, sizeof kWipe - 1);
  (void)ignored;
  errno = saved;
  ::raise(sig);
}

}  // namespace

Streams Streams::process(bool out_was_closed, bool err_was_closed) {
  Streams s;
  s.out_.fd = STDOUT_FILENO;
  s.err_.fd = STDERR_FILENO;
  s.out_.absent = out_was_closed;
  s.err_.absent = err_was_closed;
  s.out_.terminal = !out_was_closed && ::isatty(STDOUT_FILENO) == 1;
  s.err_.terminal = !err_was_closed && ::isatty(STDERR_FILENO) == 1;
  s.err_terminal_ = s.err_.terminal;
  return s;
}

Streams Streams::capture(bool err_terminal, bool out_terminal) {
  Streams s;
  s.err_terminal_ = s.err_.terminal = err_terminal;
  s.out_.terminal = out_terminal;
  return s;
}

void Streams::write(Sink& sink, std::string_view text) {
  if (sink.terminal && has_controls(text)) {
    write_bytes(sink, visible_controls(text));
  } else {
    write_bytes(sink, text);
  }
}

void Streams::write_bytes(Sink& sink, std::string_view text) {
  if (sink.fd < 0) {
    sink.buffer.append(text);
    return;
  }
  if (sink.closed || sink.error != 0) return;
  if (sink.absent) {
    if (!text.empty()) sink.error = EBADF;
    return;
  }
  while (!text.empty()) {
    ssize_t n = ::write(sink.fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {
        sink.closed = true;
      } else {
        sink.error = errno;
      }
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

InterruptWipe::InterruptWipe() {
  if (::sigaction(SIGINT, nullptr, &previous_) != 0 || previous_.sa_handler == SIG_IGN) return;
  struct sigaction wipe {};
  wipe.sa_handler = wipe_line_and_reraise;
  sigemptyset(&wipe.sa_mask);
  wipe.sa_flags = SA_RESETHAND;
  installed_ = ::sigaction(SIGINT, &wipe, nullptr) == 0;
}

InterruptWipe::~InterruptWipe() {
  // The progress line is gone: an interrupt from here on ends the process
  // the ordinary way.
  if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
}

}  // namespace tavro
