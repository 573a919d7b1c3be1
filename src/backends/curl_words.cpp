/*
 * Gives a failed transfer one stable wording: the transport-failure path strips the elapsed time
 * from libcurl's message first, then tests whether what remains is a connect time-out, because
 * that test compares whole phrases and a leftover figure would defeat it.
 */
#include "backends/curl_words.h"

namespace tavro {

std::string_view kind_name(CURLcode code, bool connected) {
  switch (code) {
    case CURLE_URL_MALFORMAT: return "Bad URL";
    case CURLE_UNSUPPORTED_PROTOCOL: return "Unknown Scheme";
    case CURLE_COULDNT_RESOLVE_HOST: return "Dns Failed";
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return "Connection Failed";
    case CURLE_OPERATION_TIMEDOUT: return connected ? "Network Error" : "Connection Failed";
    case CURLE_TOO_MANY_REDIRECTS: return "Too Many Redirects";
    case CURLE_WEIRD_SERVER_REPLY: return "Bad Status";
    case CURLE_BAD_CONTENT_ENCODING: return "Bad Header";
    default: return "Network Error";
  }
}

void drop_elapsed_time(std::string& detail) {
  static constexpr std::string_view kAfter = " after ";
  // After an erase the search resumes one character past the cut; when the cut reached the end of
  // the text, that position is past the end and find simply reports nothing.
  for (std::size_t at = detail.find(kAfter); at != std::string::npos; at = detail.find(kAfter, at + 1)) {
    std::size_t digits = at + kAfter.size();
    std::size_t end = digits;
    while (end < detail.size() && detail[end] >= '0' && detail[end] <= '9') ++end;
    // " after " with no digit behind it is ordinary wording and stays.
    if (end == digits) continue;
    for (std::string_view unit : {" milliseconds", " ms"}) {
      // "port 1 after 0 ms: refused" becomes "port 1: refused"; a number with another unit is left
      // alone.
      if (detail.compare(end, unit.size(), unit) == 0) {
        detail.erase(at, end + unit.size() - at);
        break;
      }
    }
  }
}

bool connect_timeout_text(std::string_view detail) {
  static constexpr std::string_view kFailed = "Failed to connect to ", kReached = ": Timeout was reached";
  return detail == "Connection timed out" || detail == "Connection timeout" ||
         (detail.starts_with(kFailed) && detail.ends_with(kReached));
}

}  // namespace tavro
