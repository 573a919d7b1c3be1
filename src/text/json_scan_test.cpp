#include "text/json_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace {

constexpr std::size_t kWhole = std::string_view::npos;

TEST(JsonScan, TheFirstFaultOrNone) {
  struct Case {
    std::string text;
    std::size_t fault;
  };
  const Case cases[] = {
      // JSON, with numbers of any size and escapes of half a surrogate pair.
      {R"( {"a" : [1, "x", {"b":2.50}, true, null, -0, 1E+400]} )", kWhole},
      {"123456789012345678901234567890", kWhole},
      {R"(["\ud800", "\udc00\ud83d\ude00", "\u00E4\n\/"])", kWhole},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", kWhole},
      {"{}", kWhole},
      {"[[], {}]", kWhole},
      {std::string(100000, '[') + std::string(100000, ']'), kWhole},  // no stack of the thread's
      // Where a value, a name, a ":" or a "," should be.
      {R"({"a": 1,})", 8},
      {R"({"a" 1})", 5},
      {"{1:2}", 1},
      {"[1,]", 3},
      {"[}", 1},
      {"[1 2]", 3},
      // A text that ends too soon, or holds more than one value.
      {"[1, 2", 5},
      {"", 0},
      {"   ", 3},
      {"{} extra", 3},
      {"1 2", 2},
      // Numbers and literals.
      {"01", 1},
      {"-", 1},
      {"[1.]", 3},
      {"1e", 2},
      {"1e+", 3},
      {"tru", 0},
      {"[nul]", 1},
      {"truex", 4},
      // Strings: a control byte, a bad escape (faulted after its backslash),
      // bytes that are not UTF-8, no closing quote.
      {"\"a\x01\"", 2},
      {R"("\x")", 2},
      {R"("\u12")", 2},
      {R"("\ud800\u12")", 8},
      {"\"\\", 2},
      {"\"caf\xFF\"", 4},
      {"\"\xC3\xA9\xA9\"", 1},
      {"\"\xC3\"", 1},
      {"\"abc", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_json(c.text), c.fault) << c.text.substr(0, 80);
}

TEST(JsonScan, AListenerHearsEveryTokenInOrder) {
  struct Heard : JsonListener {
    std::string text;
    std::vector<std::string> tokens;
    void token(const JsonToken& t) override {
      static constexpr const char* kKinds[] = {"open", "close", "key", "string", "number", "literal"};
      tokens.push_back(std::string(kKinds[static_cast<int>(t.kind)]) + " " + text.substr(t.begin, t.end - t.begin) +
                       (t.lone_surrogate ? " lone" : ""));
    }
  } heard;
  heard.text = R"({ "k\ud800" : [1.5e3, "s\ud83d\ude00", null, {}], "x":"\udc00" })";
  EXPECT_EQ(scan_json(heard.text, &heard), kWhole);
  EXPECT_EQ(heard.tokens, (std::vector<std::string>{"open {", R"(key "k\ud800" lone)", "open [", "number 1.5e3",
                                                    R"(string "s\ud83d\ude00")", "literal null", "open {", "close }",
                                                    "close ]", R"(key "x")", R"(string "\udc00" lone)", "close }"}));
  // Up to the fault only.
  heard.text = R"([1, x])";
  heard.tokens.clear();
  EXPECT_EQ(scan_json(heard.text, &heard), 4u);
  EXPECT_EQ(heard.tokens, (std::vector<std::string>{"open [", "number 1"}));
}

}  // namespace
}  // namespace tavro
