#include "commands/streams.h"

#include <unistd.h>

#include <cerrno>

#include "text/terminal.h"

namespace tavro {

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

}  // namespace tavro
