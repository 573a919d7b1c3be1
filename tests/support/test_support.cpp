#include "support/test_support.h"

#include <fstream>

namespace tavro::testing {

std::filesystem::path TempDir::write(const std::string& relative, std::string_view text) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  return p;
}

}  // namespace tavro::testing
