// ICU's common data, empty. Every ICU call the tool makes (case mapping,
// character types and properties) reads tables compiled into ICU's common
// library, so the data library (over 30 MB) is left out. ICU's code still
// names its data entry point; this is an empty data package in its place,
// the form ICU itself builds as "stubdata". A call that did need the data
// would fail with U_MISSING_RESOURCE_ERROR / U_FILE_ACCESS_ERROR, which
// every caller checks.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace {

struct EmptyCommonData {
  std::uint16_t header_size;
  std::uint8_t magic1, magic2;
  UDataInfo info;
  char padding[8];
  std::uint32_t count;  // of the table of contents' entries
  std::uint32_t toc[2];
};

}  // namespace

extern "C" U_EXPORT const EmptyCommonData U_ICUDATA_ENTRY_POINT alignas(16) = {
    32,
    0xda,
    0x27,
    {sizeof(UDataInfo), 0, U_IS_BIG_ENDIAN, U_CHARSET_FAMILY, U_SIZEOF_UCHAR, 0, {0x43, 0x6d, 0x6e, 0x44},  // "CmnD"
     {1, 0, 0, 0}, {0, 0, 0, 0}},
    {},
    0,
    {0, 0},
};
