// The two output streams of a run. Commands write through this so tests can
// capture the exact bytes, and so a closed pipe ends output quietly.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

class Streams {
 public:
  // The process's standard output and standard error. A stream that was
  // closed when the process started (its descriptor now holds the null
  // device) takes nothing: writing to it fails, and for standard output that
  // failure is reported like any other (out_error).
  static Streams process(bool out_was_closed = false, bool err_was_closed = false);
  // Captures into strings (tests); `err_terminal` and `out_terminal`
  // pretend the stream is a terminal.
  static Streams capture(bool err_terminal = false, bool out_terminal = false);

  // True when standard error is a terminal, where a progress line may show.
  bool err_is_terminal() const { return err_terminal_; }
  // True when standard error is the process's own (not a capture).
  bool err_is_process() const { return err_.fd >= 0; }

  // Text from notes, files and services: on a terminal, its control codes
  // are shown rather than obeyed; anywhere else it goes byte for byte.
  void out(std::string_view text) { write(out_, text); }
  void err(std::string_view text) { write(err_, text); }
  // The tool's own terminal controls (the progress line), as they are.
  void err_control(std::string_view text) { write_bytes(err_, text); }

  const std::string& captured_out() const { return out_.buffer; }
  const std::string& captured_err() const { return err_.buffer; }

  // The error that stopped writing to standard output, other than a closed
  // reader; 0 when none.
  int out_error() const { return out_.error; }
  // Whether standard output was closed when the process started.
  bool out_absent() const { return out_.absent; }

 private:
  struct Sink {
    int fd = -1;  // -1 captures into `buffer`
    std::string buffer;
    bool closed = false;
    bool absent = false;  // closed at start: every write fails
    bool terminal = false;
    int error = 0;
  };
  static void write(Sink& sink, std::string_view text);
  static void write_bytes(Sink& sink, std::string_view text);

  Sink out_;
  Sink err_;
  bool err_terminal_ = false;
};

// Makes SIGINT, SIGTERM and SIGHUP end the process as they would anyway (its
// parent sees the same signal), but only after the token commands still
// running, each in a process group of its own, have been killed with their
// groups, and, for SIGINT, a progress line has been wiped (InterruptWipe). A
// signal ignored at start stays ignored. Called once, before any thread.
void end_children_on_termination_signals();

// The line that says standard output took no more, with the system's
// reason for `error` (an errno value).
std::string cannot_write_output(int error);

// While one lives, Ctrl-C first wipes the line being rewritten on the
// process's standard error, then ends the process as the interrupt would
// have (the shell sees the signal, exit status 130). Meant for one progress
// line at a time; does nothing unless end_children_on_termination_signals
// took SIGINT over.
class InterruptWipe {
 public:
  InterruptWipe();
  ~InterruptWipe();
  InterruptWipe(const InterruptWipe&) = delete;
  InterruptWipe& operator=(const InterruptWipe&) = delete;
};

}  // namespace tavro
