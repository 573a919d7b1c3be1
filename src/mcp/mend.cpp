#include "mcp/mend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "text/escapes.h"
#include "text/json_scan.h"

namespace tavro::mcp {

namespace {

// Whether a run of digits (with its sign) is past what 64 bits hold.
bool past_64_bits(std::string_view digits, bool negative) {
  std::string_view most = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > most.size() || (digits.size() == most.size() && digits > most);
}

// Whether a number (`whole` digits before any fraction) is past a double's
// range. A short token is read; a long one, which strtod would take long
// over, is judged by its decimal exponent.
bool beyond_double(std::string_view token, std::size_t whole) {
  if (token.size() <= 1024) {
    std::string copy(token);
    return std::isinf(std::strtod(copy.c_str(), nullptr));
  }
  std::int64_t exponent = 0;
  if (std::size_t e = token.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view digits = token.substr(e + 1);
    bool minus = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (minus) exponent = -exponent;
  }
  return static_cast<std::int64_t>(whole) - 1 + exponent > 308;
}

// Copies the line token by token, writing anew the tokens the reader
// cannot hold, and notes the ids on the way.
class Mender final : public JsonListener {
 public:
  explicit Mender(std::string_view in) : in_(in) {}

  std::optional<Mended> run() {
    out_.reserve(in_.size() + 16);
    if (scan_json(in_, this) != std::string_view::npos) return std::nullopt;
    out_.append(in_.substr(copied_));
    return Mended{std::move(out_), std::move(raw_id_), id_changed_, std::move(raw_request_id_), request_id_changed_};
  }

  void token(const JsonToken& t) override {
    std::string_view raw = in_.substr(t.begin, t.end - t.begin);
    switch (t.kind) {
      case JsonToken::Kind::Open:
        ++depth_;
        if (params_next_ && raw == "{") in_params_ = true;  // deeper containers leave it set
        break;
      case JsonToken::Kind::Close:
        if (--depth_ < 2) in_params_ = false;
        break;
      case JsonToken::Kind::Key:
        mend(t, raw);
        named(json_name(raw));
        return;
      case JsonToken::Kind::String:
      case JsonToken::Kind::Number:
        if (bool changed = mend(t, raw); id_next_ || request_id_next_) {
          (id_next_ ? raw_id_ : raw_request_id_) = std::string(raw);
          (id_next_ ? id_changed_ : request_id_changed_) = changed;
        }
        break;
      case JsonToken::Kind::Literal: break;
    }
    id_next_ = params_next_ = request_id_next_ = false;
  }

 private:
  // Writes `t` anew when the reader cannot hold it, after the text before
  // it; whether it did.
  bool mend(const JsonToken& t, std::string_view raw) {
    if (t.kind == JsonToken::Kind::Number) {
      bool negative = raw.front() == '-';
      std::string_view integer_part = raw.substr(negative ? 1 : 0);
      integer_part = integer_part.substr(0, integer_part.find_first_not_of("0123456789"));
      if (beyond_double(raw, integer_part.size())) {
        restart(t).append("null");
      } else if (raw.find_first_of(".eE") == std::string_view::npos && past_64_bits(integer_part, negative)) {
        restart(t).append(raw).append(".0");
      } else {
        return false;
      }
      return true;
    }
    if (!t.lone_surrogate) return false;
    std::string& out = restart(t);
    for (std::size_t at = 0; at < raw.size();) {
      std::size_t escape = std::min(raw.find('\\', at), raw.size());
      out.append(raw.substr(at, escape - at));
      if (escape == raw.size()) break;
      JsonEscape e = json_escape(raw, escape).value();  // the scanner checked it
      out.append(e.lone_surrogate ? std::string_view("\\ufffd") : raw.substr(escape, e.length));
      at = escape + e.length;
    }
    return true;
  }

  // The output with the text before `t` in it, for `t` to be written anew.
  std::string& restart(const JsonToken& t) {
    out_.append(in_.substr(copied_, t.begin - copied_));
    copied_ = t.end;
    return out_;
  }

  // A member name's text where it can name the id, "params" or
  // "params"."requestId"; deeper names name nothing.
  std::string json_name(std::string_view raw) const { return depth_ <= 2 ? json_string_text(raw) : std::string(); }

  void named(const std::string& name) {
    id_next_ = depth_ == 1 && name == "id" && !id_seen_;
    if (id_next_) id_seen_ = true;
    params_next_ = depth_ == 1 && name == "params" && !params_seen_;
    if (params_next_) params_seen_ = true;
    request_id_next_ = in_params_ && depth_ == 2 && name == "requestId" && !request_id_seen_;
    if (request_id_next_) request_id_seen_ = true;
  }

  std::string_view in_;
  std::size_t copied_ = 0;  // `in_` before this is in `out_`, mended
  std::string out_;
  std::size_t depth_ = 0;  // containers open
  std::optional<std::string> raw_id_;
  bool id_changed_ = false;
  bool id_seen_ = false, id_next_ = false;
  std::optional<std::string> raw_request_id_;
  bool request_id_changed_ = false;
  bool request_id_seen_ = false, request_id_next_ = false;
  bool params_seen_ = false, params_next_ = false;
  bool in_params_ = false;  // inside the top-level "params" object
};

}  // namespace

std::optional<Mended> mend_json(std::string_view line) { return Mender(line).run(); }

}  // namespace tavro::mcp
