#include "commands/streams.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "backends/child.h"
#include "text/terminal.h"

namespace tavro {
namespace {

// Whether a progress line is showing; read by the handler below.
std::atomic<bool> progress_showing{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: kill(2) of the children's groups first (a
// write to a terminal held by flow control could block), write(2), then the
// signal again, which SA_RESETHAND has already turned back to its default
// action; blocked while the handler runs, it ends the process on return.
extern "C" void end_by_signal(int sig) {
  static constexpr char kWipe[] = "\r\x1b[K";
  int saved = errno;
  kill_running_children();
  if (sig == SIGINT && progress_showing.load()) {
    ssize_t ignored = ::write(STDERR_FILENO, kWipe, sizeof kWipe - 1);
    (void)ignored;
  }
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

void end_children_on_termination_signals() {
  struct sigaction ending {};
  ending.sa_handler = end_by_signal;
  // One ending at a time: a second signal waits until the first has ended
  // the process.
  sigemptyset(&ending.sa_mask);
  for (int sig : kTerminationSignals) sigaddset(&ending.sa_mask, sig);
  ending.sa_flags = SA_RESETHAND | SA_RESTART;
  for (int sig : kTerminationSignals) {
    struct sigaction previous {};
    // An ignored signal was meant to be (nohup, a background job's SIGINT).
    if (::sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &ending, nullptr);
  }
}

InterruptWipe::InterruptWipe() { progress_showing.store(true); }

// The progress line is gone: an interrupt from here on has nothing to wipe.
InterruptWipe::~InterruptWipe() { progress_showing.store(false); }

std::string cannot_write_output(int error) {
  return std::string("tavro-rag: cannot write to standard output: ") + std::strerror(error) + "\n";
}

}  // namespace tavro
