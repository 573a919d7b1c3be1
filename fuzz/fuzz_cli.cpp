// The argument grammar: any command line, one argument per NUL-separated
// field of the input. Whatever the words, parsing gives a well-formed
// command or a usage error whose text can be printed as it is.

#include <algorithm>

#include "fuzz_support.h"
#include "main/cli.h"
#include "text/utf8.h"

using namespace tavro;

namespace {

bool distinct(const std::vector<BackendId>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (std::size_t j = i + 1; j < ids.size(); ++j) {
      if (ids[i] == ids[j]) return false;
    }
  }
  return true;
}

// Messages quote what was typed; the quoted form must stay printable text.
void check_quoted(std::string_view raw) {
  std::string q = quoted_form(lossy_utf8(raw));
  FUZZ_CHECK(is_valid_utf8(q));
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = fuzz::split_nul(fuzz::bytes(data, size));
  auto command = parse_command(args);
  for (const std::string& a : args) check_quoted(a);

  if (!command) {
    const RagError& e = command.error();
    FUZZ_CHECK(e.kind == RagError::Kind::Usage);
    FUZZ_CHECK(e.exit_code() == 2);
    FUZZ_CHECK(!e.display().empty());
    FUZZ_CHECK(is_valid_utf8(e.display()));
    return 0;
  }
  if (auto* search = std::get_if<SearchCommand>(&*command)) {
    FUZZ_CHECK(is_valid_utf8(search->query));
    FUZZ_CHECK(search->limit >= 1);
    FUZZ_CHECK(distinct(search->backends));
    check_quoted(search->query);
  } else if (auto* ingest = std::get_if<IngestCommand>(&*command)) {
    FUZZ_CHECK(!ingest->paths.empty());
    FUZZ_CHECK(!ingest->backends.empty());
    FUZZ_CHECK(distinct(ingest->backends));
    FUZZ_CHECK(std::find(ingest->backends.begin(), ingest->backends.end(), BackendId::Vertex) ==
               ingest->backends.end());
    for (const std::string& p : ingest->paths) check_quoted(p);
  }
  return 0;
}
