// Test entry: the HTTP client is initialised once, before any test thread.
#include "backends/curl_api.h"
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  tavro::load_curl();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
