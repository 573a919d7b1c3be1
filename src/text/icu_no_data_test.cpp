// The ICU calls the tool makes give, without ICU's data library, what the
// full ICU gives: every code point through the per-character calls, and
// texts through the case mapping (whose failure would leave a text
// unchanged, and so differ here). The full ICU is the system's shared
// library, loaded beside the one linked in.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/unorm2.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <string>

namespace tavro {
namespace {

class FullIcu {
 public:
  FullIcu() {
    std::string name = std::string("libicuuc.so.") + U_ICU_VERSION_SHORT;
    int flags = RTLD_NOW | RTLD_LOCAL;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    flags |= RTLD_DEEPBIND;  // its own symbols, not the copies linked into this test
#endif
    handle_ = ::dlopen(name.c_str(), flags);
  }
  ~FullIcu() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  bool loaded() const { return handle_ != nullptr; }
  template <class Fn>
  Fn* get(const char* name) const {
    return reinterpret_cast<Fn*>(::dlsym(handle_, (std::string(name) + "_" + U_ICU_VERSION_SHORT).c_str()));
  }

 private:
  void* handle_ = nullptr;
};

TEST(IcuWithoutData, EveryCallTheToolMakesAnswersAsTheFullIcu) {
  FullIcu full;
  ASSERT_TRUE(full.loaded()) << dlerror();
  auto tolower = full.get<UChar32(UChar32)>("u_tolower");
  auto white = full.get<UBool(UChar32)>("u_isUWhiteSpace");
  auto property = full.get<UBool(UChar32, UProperty)>("u_hasBinaryProperty");
  auto type = full.get<int8_t(UChar32)>("u_charType");
  auto open = full.get<UCaseMap*(const char*, uint32_t, UErrorCode*)>("ucasemap_open");
  auto lower = full.get<int32_t(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*)>(
      "ucasemap_utf8ToLower");
  auto close = full.get<void(UCaseMap*)>("ucasemap_close");
  auto fold = full.get<UChar32(UChar32, uint32_t)>("u_foldCase");
  auto nfd_of = full.get<const UNormalizer2*(UErrorCode*)>("unorm2_getNFDInstance");
  auto decompose = full.get<int32_t(const UNormalizer2*, UChar32, UChar*, int32_t, UErrorCode*)>(
      "unorm2_getDecomposition");
  ASSERT_TRUE(tolower && white && property && type && open && lower && close && fold && nfd_of && decompose);
  UErrorCode nfd_status = U_ZERO_ERROR;
  const UNormalizer2* our_nfd = unorm2_getNFDInstance(&nfd_status);
  ASSERT_TRUE(U_SUCCESS(nfd_status)) << u_errorName(nfd_status);
  const UNormalizer2* full_nfd = nfd_of(&nfd_status);
  ASSERT_TRUE(U_SUCCESS(nfd_status));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Two ICUs: the one linked in without data, and the full one. (Sanitizer
  // builds link the system's shared ICU itself.)
  ASSERT_NE(reinterpret_cast<void*>(tolower), reinterpret_cast<void*>(&u_tolower));
#endif

  int differ = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    bool same = u_tolower(c) == tolower(c) && u_isUWhiteSpace(c) == white(c) &&
                u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) == property(c, UCHAR_GRAPHEME_EXTEND) &&
                u_charType(c) == type(c) && u_foldCase(c, U_FOLD_CASE_DEFAULT) == fold(c, U_FOLD_CASE_DEFAULT);
    // The decomposition that ranking reads to drop accents: the same parts,
    // or none on both sides.
    UChar ours[8], theirs[8];
    UErrorCode a = U_ZERO_ERROR, b = U_ZERO_ERROR;
    int32_t na = unorm2_getDecomposition(our_nfd, c, ours, 8, &a);
    int32_t nb = decompose(full_nfd, c, theirs, 8, &b);
    same = same && na == nb && (na < 0 || std::char_traits<UChar>::compare(ours, theirs, std::min(na, 8)) == 0);
    if (!same && ++differ <= 5) ADD_FAILURE() << "U+" << std::hex << c;
  }
  EXPECT_EQ(differ, 0);

  // Turkish dotted and dotless i, final sigma, capital sharp s, combining
  // marks, full-width and non-BMP letters.
  const std::string texts[] = {"\u0130stanbul I\u0131", "\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3 \u03C3\u03C2",
                               "STRA\u1E9EE", "E\u0301COLE \u1EC6", "\uFF21\uFF22\uFF23", "\U00010400\U0001E900",
                               "plain ASCII"};
  UErrorCode ours_status = U_ZERO_ERROR, full_status = U_ZERO_ERROR;
  UCaseMap* ours = ucasemap_open("", 0, &ours_status);
  UCaseMap* theirs = open("", 0, &full_status);
  ASSERT_TRUE(U_SUCCESS(ours_status)) << u_errorName(ours_status);
  ASSERT_TRUE(U_SUCCESS(full_status));
  for (const std::string& text : texts) {
    char a[256], b[256];
    ours_status = full_status = U_ZERO_ERROR;
    int32_t na = ucasemap_utf8ToLower(ours, a, sizeof a, text.data(), static_cast<int32_t>(text.size()), &ours_status);
    int32_t nb = lower(theirs, b, sizeof b, text.data(), static_cast<int32_t>(text.size()), &full_status);
    ASSERT_TRUE(U_SUCCESS(ours_status)) << text << ": " << u_errorName(ours_status);
    ASSERT_TRUE(U_SUCCESS(full_status));
    EXPECT_EQ(std::string(a, na), std::string(b, nb)) << text;
    EXPECT_NE(std::string(a, na), text) << text;  // each text has capitals to lower
  }
  ucasemap_close(ours);
  close(theirs);
}

}  // namespace
}  // namespace tavro
