#include "text/mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/many_lines.h"

namespace tavro {
namespace {

using testing::lines;
using testing::lines_for;

TEST(Mask, EchoedSecretsInTrickyPlaces) {
  struct Case {
    std::vector<std::string> secrets;  // masked one after the other
    std::string text, masked;
  };
  const Case cases[] = {
      {{"pw"}, "pw pw,pw", "*** ***,***"},
      // Short secrets: masked as whole words only (a word goes on over a
      // letter, digit, "_" or non-ASCII letter).
      {{"root"}, "login root:root refused for rootfs", "login ***:*** refused for rootfs"},
      {{"pw"}, "pw=pw; pwd, pw", "***=***; pwd, ***"},
      {{"x"}, "x", "***"},
      {{"root"}, "ab_root root2 \u00e9root root.", "ab_root root2 \u00e9root ***."},
      // Long secrets: masked wherever they stand.
      {{"ya29.AbCdEfGhIjKlMnOp"}, "Bearer ya29.AbCdEfGhIjKlMnOp and xya29.AbCdEfGhIjKlMnOpx", "Bearer *** and x***x"},
      // Several secrets, one holding the other.
      {{"cm9vdDpwdw==", "pw"}, "Basic cm9vdDpwdw== root pw", "Basic *** root ***"},
      {{"", "absent"}, "nothing here", "nothing here"},
      // Glued copies: none stands alone until its neighbour is masked, then
      // every copy goes; copies that never stand alone stay.
      {{"a-"}, "a-a-", "******"},
      {{"a-"}, "a-a-a-", "*********"},
      {{"root"}, "rootroot root", "rootroot ***"},
      {{"x"}, "xx", "xx"},
      // Overlapping occurrences: after a mask the search goes on behind it.
      {{"aa"}, "aaa", "aaa"},
      {{"--"}, "---", "***-"},
      {{"--"}, "-----", "******-"},
      {{"aa"}, "aa aaa", "*** aaa"},
      {{"abababababababab"}, "abababababababababab", "***abab"},
      // Secrets made of the mask's own bytes.
      {{"*"}, "a * b", "a ********* b"},
      {{"**"}, "**", "****"},
      {{"***"}, "x***y *** ", "x***y *** "},
  };
  auto masked = [](std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) text = mask_secrets(std::move(text), {s});
    return text;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(masked(c.text, c.secrets), c.masked) << c.secrets[0] << " in " << c.text;
    std::size_t n = lines_for(c.text);
    EXPECT_TRUE(masked(lines(c.text, n), c.secrets) == lines(c.masked, n)) << c.secrets[0] << " in lines of " << c.text;
  }
}

TEST(Mask, EverySpellingAServiceMayEchoIsMasked) {
  struct Case {
    std::string secret, text, masked;
  };
  const Case cases[] = {
      // JSON-escaped, as a service quotes the request it refused.
      {R"(q"uo\te)", R"({"pass":"q\"uo\\te"} and q"uo\te)", R"({"pass":"***"} and ***)"},
      // Non-ASCII as \u escapes, as Python's json module writes them.
      {"\xC3\xA9t\xC3\xA9-pass", R"(bad "\u00e9t\u00e9-pass")", R"(bad "***")"},
      {"x\xF0\x9F\x98\x80y", R"(bad "x\ud83d\ude00y")", R"(bad "***")"},
      // A password written percent-encoded in a URL, echoed decoded, and a
      // token echoed percent-encoded.
      {"Pw%40x", "login Pw@x refused", "login *** refused"},
      {"a token/1", "token=a%20token%2F1", "token=***"},
      // As .NET and Jackson (upper-case hex), PHP ("\/") and Go (HTML
      // characters) write it, everything escaped, every byte encoded.
      {"p\xC3\xA4/ss<w>&rd9", R"(a "p\u00E4/ss<w>&rd9" b)", R"(a "***" b)"},
      {"p\xC3\xA4/ss<w>&rd9", R"(a "pä\/ss<w>&rd9" b)", R"(a "***" b)"},
      {"p\xC3\xA4/ss<w>&rd9", R"(a "pä/ss\u003cw\u003e\u0026rd9" b)", R"(a "***" b)"},
      {"pw/1", R"(a "\u0070\u0077\u002f\u0031" b)", R"(a "***" b)"},
      {"pw/1", "a=%70%77%2f%31&", "a=***&"},
      {"pw/1", "a=pw%2f1&", "a=***&"},
      // Any mix of escaped and plain characters: Gson, .NET, form and URI
      // encodings, HTML entities.
      {"pa=ss'word", R"(x "pa\u003dss\u0027word" y)", R"(x "***" y)"},
      {"pa+ss'w\xC3\xB6rd", R"(x "pa\u002Bss\u0027w\u00F6rd" y)", R"(x "***" y)"},
      {"pass word!", "x=pass+word%21&y", "x=***&y"},
      {"p@ss!word", "x=p%40ss!word&y", "x=***&y"},
      {"pa<ss>&wd\"x", "x pa&lt;ss&gt;&amp;wd&quot;x y", "x *** y"},
      {"pa'ss", "x pa&#39;ss pa&#x27;ss y", "x *** *** y"},
      // The word rule holds for each spelling.
      {"Pw%40x", "Pw@xy stays", "Pw@xy stays"},
      // The last character of an escape, and punctuation beyond ASCII, end
      // no word: a short secret right behind them stands alone.
      {"hunter2Secr99", R"(pw:\nhunter2Secr99 end)", R"(pw:\n*** end)"},
      {"hunter2Secr99", "pw%20hunter2Secr99 pw=%22hunter2Secr99%22", "pw%20*** pw=%22***%22"},
      {"hunter2Secr99", R"(pw \u0022hunter2Secr99\u0022)", R"(pw \u0022***\u0022)"},
      {"hunter2Secr99", "pw \u2018hunter2Secr99\u2019 \u00abhunter2Secr99\u00bb", "pw \u2018***\u2019 \u00ab***\u00bb"},
      {"tok1", "x\u00e9tok1 tok1\u00e9 tok1\u0301", "x\u00e9tok1 tok1\u00e9 tok1\u0301"},  // letters and marks are word
      // Numeric references with leading zeros.
      {"LongPassword_Marker_7", "&#x0000004C;ongPassword_Marker_7 &#0000000076;ongPassword_Marker_7", "*** ***"},
      // Basic credentials echoed without their padding.
      {"cm9vdDpMb25nUGFzc3dvcmRfTWFya2VyXzc=", "auth cm9vdDpMb25nUGFzc3dvcmRfTWFya2VyXzc.", "auth ***."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask_every_spelling(c.text, {c.secret}), c.masked) << c.secret << " in " << c.text;
  }
  // One secret the start of another: the longer is masked whole in every
  // spelling before the shorter could cut it apart.
  EXPECT_EQ(mask_every_spelling("pw Secret_Prefix_Long%5FMoreTail9", {"Secret_Prefix_Long", "Secret_Prefix_Long_MoreTail9"}),
            "pw ***");
}

}  // namespace
}  // namespace tavro
