#include "text/url_password.h"

#include <gtest/gtest.h>

#include <string>

#include "support/many_lines.h"

namespace tavro {
namespace {

using testing::kLarge;
using testing::lines;
using testing::lines_for;

TEST(UrlPassword, PasswordsAreMaskedWhereverAUrlStands) {
  struct Case {
    std::string text, masked;
  };
  const Case cases[] = {
      {"http://root:pw@127.0.0.1:9/sql: Connection Failed: refused", "http://root:***@127.0.0.1:9/sql: Connection Failed: refused"},
      {"see https://u:p%40ss@h/x and http://a:b@c", "see https://u:***@h/x and http://a:***@c"},
      {"x://u:p@x://u:p@", "x://u:***@x://u:***@"},
      {"http://u:p@ss@h/", "http://u:***@h/"},  // the user part ends at the last "@"
      {"http://u:p:q@h", "http://u:***@h"},
      {"a http://u:p@h b 'https://v:q@k/x'", "a http://u:***@h b 'https://v:***@k/x'"},
      {"\"http://u:p@q@h/\"", "\"http://u:***@h/\""},
      {"http://u:p@h://v:q@k", "http://u:***@h://v:***@k"},
      {"a://a://a://u:p@h", "a://a://a://u:***@h"},
      {"http://u:p@u:p@u:p@", "http://u:***@"},
      {"http://u:@h/ http://:pw@h/", "http://u:@h/ http://:***@h/"},  // an empty user keeps its password masked
      // Nothing to mask: no "@", no password, no URL, an "@" past the authority.
      {"see ://host:80/ and x://a:b", "see ://host:80/ and x://a:b"},
      {"http://u@h:80/ http://u:@h", "http://u@h:80/ http://u:@h"},
      {"http://user@host/x http://host/x?a=b:c@d", "http://user@host/x http://host/x?a=b:c@d"},
      {"rootfs: root:pw is not a URL", "rootfs: root:pw is not a URL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask_url_passwords(c.text), c.masked) << c.text;
    std::size_t n = lines_for(c.text);
    EXPECT_TRUE(mask_url_passwords(lines(c.text, n)) == lines(c.masked, n)) << "lines of " << c.text;
  }
  // One authority without end.
  std::string endless = "http://u:" + std::string(kLarge, '@');
  EXPECT_EQ(mask_url_passwords(endless), "http://u:***@");
}

TEST(UrlPassword, ThePasswordOfAUrlAsWritten) {
  EXPECT_EQ(url_password("http://root:s3@h:1/"), "s3");
  EXPECT_EQ(url_password("http://root:J%40pw@h:1/"), "J%40pw");
  EXPECT_EQ(url_password("http://root@h:1/"), std::nullopt);
  EXPECT_EQ(url_password("http://h:1/a:b@c"), std::nullopt);
}

}  // namespace
}  // namespace tavro
