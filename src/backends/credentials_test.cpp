#include "backends/credentials.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(Credentials, WhatLibcurlSendsForAUrlsUserPart) {
  EXPECT_EQ(basic_credentials("root", "pw"), "cm9vdDpwdw==");
  // The Basic credentials libcurl builds from a URL's user part: decoded.
  auto [pw, basic] = url_secrets("http://joe:J%40pw@127.0.0.1:1/");
  EXPECT_EQ(pw, "J%40pw");
  EXPECT_EQ(basic, basic_credentials("joe", "J@pw"));
  EXPECT_EQ(url_secrets("http://joe@h/")[1], "");
}

TEST(Credentials, RedactsSecretsFromServiceText) {
  EXPECT_EQ(redact(BackendError::protocol("HTTP 401: bad pass s3cr3t, s3cr3t!"), {"s3cr3t", ""}).message,
            "HTTP 401: bad pass ***, ***!");
  // A short secret inside a word is not that secret; a transport failure
  // carries no service text.
  EXPECT_EQ(redact(BackendError::protocol("HTTP 401: tt"), {"t"}).message, "HTTP 401: tt");
  EXPECT_EQ(redact(BackendError::unreachable("http://h/x: s3cr3t"), {"s3cr3t"}).message, "http://h/x: s3cr3t");
  // The password of a URL's user part goes in every kind.
  EXPECT_EQ(redact(BackendError::unreachable("http://u:pw@h/x: refused"), {}).message, "http://u:***@h/x: refused");
}

}  // namespace
}  // namespace tavro
