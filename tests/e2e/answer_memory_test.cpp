// An answer of many tiny elements, within the size an answer may have,
// costs memory for the hits a search can keep, not for every element sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/fake_server.h"
#include "support/process.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace tavro::testing;

// `count` copies of `element`, comma-separated, between `head` and `tail`.
std::string repeated(std::string_view head, std::string_view element, std::size_t count, std::string_view tail) {
  std::string out(head);
  out.reserve(head.size() + count * (element.size() + 1) + tail.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out.push_back(',');
    out.append(element);
  }
  out.append(tail);
  return out;
}

TEST(AnswerMemory, ManyTinyElementsCostWhatIsKept) {
  constexpr std::size_t kElements = 4 * 1024 * 1024;  // 8-12 MiB of answer
  struct Case {
    std::string backend, url_var, answer;
  };
  const Case cases[] = {
      {"joplin", "JOPLIN_URL", repeated(R"({"items":[)", "0", kElements, "]}")},
      {"surreal", "SURREAL_URL", repeated(R"([{"status":"OK","result":[)", "{}", kElements, "]}]")},
  };
  for (const Case& c : cases) {
    FakeServer server([&](const FakeRequest&) { return FakeResponse{200, c.answer}; });
    TempDir home;
    auto env = base_env(home.path().string());
    env[c.url_var] = server.url();
    env["JOPLIN_TOKEN"] = "t";
    ProcessResult r = run_process(tool_path(), {"q", "--" + c.backend, "-n", "3"}, env);
    EXPECT_EQ(r.exit_code, 0) << c.backend << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.backend;
    // Three hits without id or title: one line each.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << c.backend << ": " << r.out.substr(0, 200);
    // One hit per element held over 500 MiB here; the answer, its index
    // and AddressSanitizer's share stay far below. ThreadSanitizer's shadow
    // memory follows every byte touched, so its figure says nothing.
#ifndef __SANITIZE_THREAD__
    EXPECT_LT(r.peak_rss_kib, 320 * 1024) << c.backend;
#endif
  }
}

}  // namespace
}  // namespace tavro
