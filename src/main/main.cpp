// Process entry: collects the arguments, runs the command, and turns stream
// trouble into the right ending.
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "main/cli.h"

int main(int argc, char** argv) {
  // A closed pipe shows up as EPIPE on write, which ends output quietly.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  tavro::Streams streams = tavro::Streams::process();
  int code = tavro::run(args, streams);
  if (int e = streams.out_error(); e != 0) {
    // A failed write is never reported as success.
    streams.err(std::string("tavro-rag: cannot write to standard output: ") + std::strerror(e) + "\n");
    if (code == 0) code = 1;
  }
  return code;
}
