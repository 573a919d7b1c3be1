/*
 * Pins the exact text of error and result messages, with and without an id.
 */
#include "mcp/outgoing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp/incoming.h"

namespace tavro::mcp {
namespace {

TEST(McpOutgoing, ErrorsWithoutAKnownIdLeaveItOut) {
  // With no id the member is absent, not null.
  EXPECT_EQ(error_message(std::nullopt, kParseError, "Parse error"),
            R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(error_message(std::string("\"x\""), kMethodNotFound, "no \"m\""),
            R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"no \"m\""}})");
  // An id passed without quotes comes out as a number, and the result is embedded as an object,
  // not as a quoted string.
  EXPECT_EQ(result_message("12", "{}"), R"({"jsonrpc":"2.0","id":12,"result":{}})");
  // One line whatever the message holds.
  EXPECT_EQ(error_message(std::string("7"), kInvalidParams, "a\nb\x01\u00e9"),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"a\nb\u0001é"}})");
}

}  // namespace
}  // namespace tavro::mcp
