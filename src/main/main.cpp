// Process entry: collects the arguments, runs the command, and turns stream
// trouble into the right ending.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "main/cli.h"

namespace {

// Opens the null device onto each of descriptors 0-2 that is closed, so that
// no file, pipe or socket of the process can take one of them (a report
// would otherwise go into a socket). Returns which ones were closed; false
// in `ok` when one could not be filled.
std::array<bool, 3> fill_standard_descriptors(bool& ok) {
  std::array<bool, 3> closed{};
  ok = true;
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed[fd] = true;
    // The lowest free descriptor is `fd` itself, as the lower ones are open.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got != fd) {
      if (got >= 0) ::close(got);
      ok = false;
    }
  }
  return closed;
}

}  // namespace

int main(int argc, char** argv) {
  bool filled = false;
  std::array<bool, 3> closed = fill_standard_descriptors(filled);
  if (!filled) return 1;
  // A closed pipe shows up as EPIPE on write, which ends output quietly.
  std::signal(SIGPIPE, SIG_IGN);
  // A launcher may pass SIGCHLD on ignored, and then the kernel reaps each
  // token command as it ends: waitpid finds no status, and every token
  // command would count as failed.
  std::signal(SIGCHLD, SIG_DFL);
  tavro::end_children_on_termination_signals();
  tavro::Streams streams = tavro::Streams::process(closed[1], closed[2]);
  int code = 1;
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    code = tavro::run(args, streams);
  } catch (const std::bad_alloc&) {
    streams.err("tavro-rag: out of memory\n");
    return 1;
  }
  if (int e = streams.out_error(); e != 0) {
    // A failed write is never reported as success.
    streams.err(tavro::cannot_write_output(e));
    if (code == 0) code = 1;
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Everything is written (the streams have no buffer of their own) and no
  // thread or child is left: what exit would still do is tear down libcurl's
  // TLS libraries and run destructors whose memory the kernel frees anyway.
  // The sanitizer builds take the long way, for their leak check.
  ::_exit(code);
#else
  return code;
#endif
}
