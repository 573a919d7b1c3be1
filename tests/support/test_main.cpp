// Test entry: the HTTP client is initialised once, before any test thread.
#include <curl/curl.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::InitGoogleTest(&argc, argv);
  int code = RUN_ALL_TESTS();
  curl_global_cleanup();
  return code;
}
