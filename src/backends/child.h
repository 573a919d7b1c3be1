// Runs a program to its end with standard input on the null device and both
// output streams captured (the access-token commands), the way a careful
// shell runs a command: default signal handling, no inherited descriptors
// beyond 0-2, its own process group, and a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace tavro {

struct ChildLimits {
  // After this the program's whole process group is killed.
  std::chrono::milliseconds time{30000};
  // Bytes kept of each output stream; the rest is read and dropped, so a
  // flood can neither stall the program nor fill memory.
  std::size_t kept = 64 * 1024;
  // Once the program itself has ended, how long its pipes may still take to
  // deliver: a background process it left behind may hold them open.
  std::chrono::milliseconds grace{100};
};

struct ChildResult {
  bool success = false;    // exited with status 0
  bool timed_out = false;  // killed, with its process group, at the time limit
  bool out_cut = false;    // standard output was longer than `kept`
  std::string out;         // raw bytes, at most `kept`
  std::string err;         // raw bytes, at most `kept`
};

// Starts argv[0] through the executable search path with the inherited
// environment. Fails with the system's description when it cannot start.
std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv,
                                                  const ChildLimits& limits = {});

// Kills, with SIGKILL, the process group of every program run_child is
// running in any thread, for a process about to end by a signal: the groups
// are their own, so nothing else would stop them. Async-signal-safe (no
// locks, no allocation); meant for a termination signal's handler only.
void kill_running_children() noexcept;

}  // namespace tavro
