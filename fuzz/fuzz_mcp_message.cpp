// Lines an MCP client sends: split into lines as the server reads its
// input, each classified; every fault is answered with an error message
// that is itself one line of JSON, only a line that is not JSON is answered
// as one, and a tools/call is checked for its arguments without any work
// being done.

#include "fuzz_support.h"
#include "mcp/incoming.h"
#include "mcp/line_splitter.h"
#include "mcp/outgoing.h"
#include "mcp/tools.h"

using namespace tavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mcp::LineSplitter splitter;
  std::vector<mcp::LineSplitter::Line> lines;
  splitter.feed(fuzz::bytes(data, size), lines);
  splitter.feed("\n", lines);
  static mcp::MessageReader reader;
  static simdjson::dom::parser check;
  for (const auto& line : lines) {
    FUZZ_CHECK(line.text.find('\n') == std::string::npos);
    // The reader's own grammar takes whatever simdjson takes.
    if (check.parse(line.text).error() == simdjson::SUCCESS) FUZZ_CHECK(mcp::is_json(line.text));
    mcp::Incoming in = reader.read(line.text);
    if (in.kind == mcp::Incoming::Kind::Fault) {
      std::string answer = mcp::error_message(in.id, in.code, in.message);
      FUZZ_CHECK(answer.find('\n') == std::string::npos);
      FUZZ_CHECK(mcp::is_json(answer));
      // JSON is never answered as a line that is not JSON.
      if (in.code == mcp::kParseError) FUZZ_CHECK(!mcp::is_json(line.text));
      continue;
    }
    if (in.kind == mcp::Incoming::Kind::Request) {
      FUZZ_CHECK(in.id.has_value());
      FUZZ_CHECK(mcp::is_json(*in.id));
      if (in.method == "tools/call") {
        auto call = mcp::prepare_call(in.params, in.has_params);
        if (auto* wrong = std::get_if<mcp::ArgumentError>(&call)) {
          std::string message = mcp::result_message(*in.id, mcp::error_result(wrong->text));
          FUZZ_CHECK(message.find('\n') == std::string::npos);
          FUZZ_CHECK(mcp::is_json(message));
        }
      }
    }
  }
  return 0;
}
