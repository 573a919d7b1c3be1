// Helpers shared by the test suites: a fake environment and temporary folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <optional>
#include <string>

#include "config/config.h"

namespace tavro::testing {

// An environment made of a map; every other variable is unset.
inline EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The compact form of a JSON text (no blank outside strings), to compare
// the command line's pretty reports with the server's compact ones.
std::string minified(const std::string& json);

// A fresh folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `text` to `relative` (creating folders) and returns the full path.
  std::filesystem::path write(const std::string& relative, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tavro::testing

namespace tavro::testing {

// Polls `ready` until it holds or `limit` passes; true when it held. For
// peers that make a change visible shortly after it was written.
template <typename Ready>
bool eventually(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace tavro::testing
