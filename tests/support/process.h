// Runs a program as a child process with a given environment and captures
// both output streams and the exit code (tests of the built binary).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tavro::testing {

struct ProcessResult {
  int exit_code = -1;  // 128 + signal number when killed by a signal
  long peak_rss_kib = 0;  // the most resident memory it held (run_process only)
  std::string out;
  std::string err;
};

// Runs `program` (a path) with `args`; the environment is exactly `env`.
// `stdin_text` is fed to standard input. With `stdout_reader_gone`, standard
// output is a pipe whose reading end is already closed.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& stdin_text = "",
                          bool stdout_reader_gone = false);

// How run_session talks to a server that answers while its input stays
// open.
struct SessionSteps {
  // Read standard output until this many lines have come (or 60 s passed),
  // then end the input.
  std::size_t lines = 0;
  // Sent to the server at that point, instead of ending its input.
  int signal = 0;
  // The server's ends of its standard input and output are non-blocking,
  // as launchers built on event loops hand them over.
  bool nonblocking = false;
  // A pause before the input is written, and one after it, before the
  // output is read (the server meanwhile writing into a pipe nobody reads).
  std::chrono::milliseconds input_after{0}, read_after{0};
};

// Runs `program` with `args` (environment exactly `env`), writes `input` to
// it and reads its answers as `steps` say, then waits for it; both output
// streams are captured to the end.
ProcessResult run_session(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input,
                          const SessionSteps& steps);

// Runs `program` with some of its standard descriptors closed: standard
// output alone, or all three. What is still open is captured as above.
enum class ClosedStreams { Output, All };
ProcessResult run_with_closed_streams(const std::string& program, const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env, ClosedStreams closed);

// Starts `program` in the background with its output discarded; returns its
// pid (wait for it with wait_process).
int start_process(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env);
// Waits for a started process; its exit code, or 128 + the signal.
int wait_process(int pid);

// Whether the process no longer exists or is a zombie nobody reaped yet.
bool process_gone(int pid);

// The built tavro-rag binary.
std::string tool_path();

// A minimal environment for the tool: PATH, and HOME pointing at `home`.
std::map<std::string, std::string> base_env(const std::string& home);

// The major version of SurrealDB the tests talk to: $TAVRO_SURREAL_MAJOR,
// "3" (the current line, the default) or "2".
std::string surreal_major();

// The URL of the SurrealDB test engine of that major started for this test
// run.
std::string surreal_peer_url();

// The Joplin Data API started for this test run: its URL, API token and the
// id of its one notebook.
struct JoplinPeer {
  std::string url, token, notebook;
};
JoplinPeer joplin_peer();

// A name unique to this process and call, for namespaces and databases.
std::string unique_name(const std::string& prefix);

}  // namespace tavro::testing
