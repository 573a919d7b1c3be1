/*
 * Compacts JSON text for comparison and fills temporary folders with files.
 */
#include "support/test_support.h"

#include <simdjson.h>

#include <fstream>
#include <stdexcept>

namespace tavro::testing {

std::string minified(const std::string& json) {
  // simdjson may write whole blocks past the final length, hence the padding, cut off below.
  std::string out(json.size() + simdjson::SIMDJSON_PADDING, '\0');
  std::size_t len = 0;
  if (simdjson::minify(json.data(), json.size(), out.data(), len) != simdjson::SUCCESS) {
    throw std::invalid_argument("not JSON: " + json.substr(0, 200));
  }
  out.resize(len);
  return out;
}

std::filesystem::path TempDir::write(const std::string& relative, std::string_view text) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes with this statement, flushing the text before the path is
  // returned.
  std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  return p;
}

}  // namespace tavro::testing
