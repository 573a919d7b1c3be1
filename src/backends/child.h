// Runs a program to its end with standard input on the null device and both
// output streams captured whole (the access-token commands).
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tavro {

struct ChildResult {
  bool success = false;  // exited with status 0
  std::string out;       // raw bytes
  std::string err;       // raw bytes
};

// Starts argv[0] through the executable search path with the inherited
// environment. Fails with the system's description when it cannot start.
std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv);

}  // namespace tavro
