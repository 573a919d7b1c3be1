#include "mcp/message.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "text/json_write.h"
#include "text/utf8.h"

namespace tavro::mcp {

std::string echoed(std::string_view text) { return shortened(text, 200); }

namespace {

// JSON (RFC 8259) that the reader cannot hold, made into JSON it can: a
// client's library writes a string cut inside an emoji as a lone surrogate
// escape, and a number may be an integer past 64 bits. Such a message is
// still a message, and its answer must carry its id.
struct Mended {
  std::string text;
  // The top-level "id" member as the client wrote it, when it is a string
  // or a number, and whether mending changed it (a lone surrogate in it, an
  // integer past 64 bits).
  std::optional<std::string> raw_id;
  bool id_changed = false;
  // The same for "params"."requestId", by which a cancellation names a call.
  std::optional<std::string> raw_request_id;
  bool request_id_changed = false;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hex4(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  return v;
}

// Whether a run of digits (with its sign) is past what 64 bits hold.
bool past_64_bits(std::string_view digits, bool negative) {
  std::string_view most = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > most.size() || (digits.size() == most.size() && digits > most);
}

class Mender {
 public:
  explicit Mender(std::string_view in) : in_(in) {}

  // The mended text, or nothing when the line is not JSON after all. Works
  // with a stack of its own, so no nesting can exhaust the thread's.
  std::optional<Mended> run() {
    enum class Want { Value, ValueOrClose, Key, KeyOrClose, Colon, CommaOrClose, End };
    Want want = Want::Value;
    std::vector<char> open;  // '{' or '[' of each container entered
    bool id_next = false;    // the value about to be read is the top-level "id"
    out_.reserve(in_.size() + 16);
    for (;;) {
      while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\n' || in_[at_] == '\r')) {
        out_.push_back(in_[at_++]);
      }
      if (at_ == in_.size()) {
        if (want != Want::End) return std::nullopt;
        return Mended{std::move(out_), std::move(raw_id_), id_changed_, std::move(raw_request_id_),
                      request_id_changed_};
      }
      char c = in_[at_];
      auto after_value = [&] { want = open.empty() ? Want::End : Want::CommaOrClose; };
      switch (want) {
        case Want::End: return std::nullopt;
        case Want::Colon:
          if (c != ':') return std::nullopt;
          out_.push_back(in_[at_++]);
          want = Want::Value;
          break;
        case Want::CommaOrClose:
          if (c == ',') {
            out_.push_back(in_[at_++]);
            want = open.back() == '{' ? Want::Key : Want::Value;
          } else if (c == (open.back() == '{' ? '}' : ']')) {
            out_.push_back(in_[at_++]);
            open.pop_back();
            if (open.size() < 2) in_params_ = false;
            after_value();
          } else {
            return std::nullopt;
          }
          break;
        case Want::Key:
        case Want::KeyOrClose: {
          if (c == '}' && want == Want::KeyOrClose) {
            out_.push_back(in_[at_++]);
            open.pop_back();
            if (open.size() < 2) in_params_ = false;
            after_value();
            break;
          }
          std::string key;
          if (c != '"' || !string(&key)) return std::nullopt;
          id_next = open.size() == 1 && key == "id" && !id_seen_;
          if (id_next) id_seen_ = true;
          params_next_ = open.size() == 1 && key == "params" && !params_seen_;
          if (params_next_) params_seen_ = true;
          request_id_next_ = in_params_ && open.size() == 2 && key == "requestId" && !request_id_seen_;
          if (request_id_next_) request_id_seen_ = true;
          want = Want::Colon;
          break;
        }
        case Want::Value:
        case Want::ValueOrClose: {
          if (c == ']' && want == Want::ValueOrClose) {
            out_.push_back(in_[at_++]);
            open.pop_back();
            after_value();
            break;
          }
          std::size_t from = at_, out_from = out_.size();
          bool scalar = c == '"' || c == '-' || (c >= '0' && c <= '9');
          if (c == '{' || c == '[') {
            out_.push_back(in_[at_++]);
            open.push_back(c);
            want = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
            if (params_next_ && c == '{') in_params_ = true;  // deeper containers leave it set
            id_next = params_next_ = request_id_next_ = false;
            break;
          }
          if (c == '"') {
            if (!string(nullptr)) return std::nullopt;
          } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!number()) return std::nullopt;
          } else if (!literal()) {
            return std::nullopt;
          }
          if (scalar && (id_next || request_id_next_)) {
            std::string_view raw = in_.substr(from, at_ - from);
            bool changed = raw != std::string_view(out_).substr(out_from);
            (id_next ? raw_id_ : raw_request_id_) = std::string(raw);
            (id_next ? id_changed_ : request_id_changed_) = changed;
          }
          id_next = params_next_ = request_id_next_ = false;
          after_value();
          break;
        }
      }
    }
  }

 private:
  // A string at at_; its decoded text goes to `decoded` when asked for (lone
  // surrogates as U+FFFD). A lone surrogate escape is written as \ufffd.
  bool string(std::string* decoded) {
    out_.push_back(in_[at_++]);
    for (;;) {
      if (at_ == in_.size()) return false;
      auto c = static_cast<unsigned char>(in_[at_]);
      if (c == '"') {
        out_.push_back(in_[at_++]);
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        out_.push_back(in_[at_++]);
        if (decoded) decoded->push_back(static_cast<char>(c));
        continue;
      }
      if (at_ + 1 == in_.size()) return false;
      char e = in_[at_ + 1];
      if (e != 'u') {
        static constexpr std::string_view kEscapes = "\"\\/bfnrt", kMeaning = "\"\\/\b\f\n\r\t";
        std::size_t which = kEscapes.find(e);
        if (which == std::string_view::npos) return false;
        out_.append(in_.substr(at_, 2));
        if (decoded) decoded->push_back(kMeaning[which]);
        at_ += 2;
        continue;
      }
      if (at_ + 6 > in_.size() || !std::all_of(in_.begin() + at_ + 2, in_.begin() + at_ + 6, is_hex)) return false;
      unsigned unit = hex4(in_.substr(at_ + 2, 4));
      bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
      bool paired = high && at_ + 12 <= in_.size() && in_[at_ + 6] == '\\' && in_[at_ + 7] == 'u' &&
                    std::all_of(in_.begin() + at_ + 8, in_.begin() + at_ + 12, is_hex) &&
                    hex4(in_.substr(at_ + 8, 4)) >= 0xDC00 && hex4(in_.substr(at_ + 8, 4)) <= 0xDFFF;
      std::uint32_t point = unit;
      if (paired) {
        point = 0x10000 + ((unit - 0xD800) << 10) + (hex4(in_.substr(at_ + 8, 4)) - 0xDC00);
        out_.append(in_.substr(at_, 12));
        at_ += 12;
      } else if (high || low) {
        point = 0xFFFD;
        out_.append("\\ufffd");
        at_ += 6;
      } else {
        out_.append(in_.substr(at_, 6));
        at_ += 6;
      }
      if (decoded) append_utf8(*decoded, static_cast<char32_t>(point));
    }
  }

  // A number at at_; an integer past 64 bits is given a fraction, which the
  // reader holds as a double.
  bool number() {
    std::size_t from = at_;
    bool negative = in_[at_] == '-';
    if (negative) ++at_;
    auto digits = [&] {
      std::size_t start = at_;
      while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
      return at_ - start;
    };
    std::size_t int_from = at_;
    std::size_t whole = digits();
    if (whole == 0 || (whole > 1 && in_[int_from] == '0')) return false;
    bool integer = true;
    if (at_ < in_.size() && in_[at_] == '.') {
      ++at_;
      if (digits() == 0) return false;
      integer = false;
    }
    if (at_ < in_.size() && (in_[at_] == 'e' || in_[at_] == 'E')) {
      ++at_;
      if (at_ < in_.size() && (in_[at_] == '+' || in_[at_] == '-')) ++at_;
      if (digits() == 0) return false;
      integer = false;
    }
    std::string_view token = in_.substr(from, at_ - from);
    if (beyond_double(token, whole)) {
      // No double holds it either: it stands as null, which every argument
      // check refuses by the argument's name.
      out_.append("null");
    } else {
      out_.append(token);
      if (integer && past_64_bits(in_.substr(int_from, whole), negative)) out_.append(".0");
    }
    return true;
  }

  // Whether a number (`whole` digits before any fraction) is past a
  // double's range. A short token is read; a long one, which strtod would
  // take long over, is judged by its decimal exponent.
  static bool beyond_double(std::string_view token, std::size_t whole) {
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

  bool literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (in_.substr(at_, word.size()) == word) {
        out_.append(word);
        at_ += word.size();
        return true;
      }
    }
    return false;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::string out_;
  std::optional<std::string> raw_id_;
  bool id_changed_ = false;
  bool id_seen_ = false;
  std::optional<std::string> raw_request_id_;
  bool request_id_changed_ = false;
  bool request_id_seen_ = false, request_id_next_ = false;
  bool params_seen_ = false, params_next_ = false;
  bool in_params_ = false;  // inside the top-level "params" object
};

// Whether `text` is one JSON string or integer token: the ids JSON-RPC allows.
bool id_token(std::string_view text) {
  return !text.empty() && (text.front() == '"' || text.find_first_of(".eE") == std::string_view::npos);
}

// A member name that appears twice in one object anywhere in `root`. JSON
// readers disagree on which of the two values counts (simdjson takes the
// first, JavaScript and Python the last), so a client, or a gateway that
// judges a call by its tool's name, could read another message than the
// server: such a message is refused, never guessed at.
std::optional<std::string> repeated_name(simdjson::dom::element root) {
  std::vector<simdjson::dom::element> pending{root};
  std::vector<std::string_view> names;
  while (!pending.empty()) {
    simdjson::dom::element e = pending.back();
    pending.pop_back();
    simdjson::dom::object object;
    simdjson::dom::array array;
    if (e.get_object().get(object) == simdjson::SUCCESS) {
      names.clear();
      for (auto [key, value] : object) {
        names.push_back(key);
        if (value.is_object() || value.is_array()) pending.push_back(value);
      }
      std::sort(names.begin(), names.end());
      if (auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end()) return std::string(*twice);
    } else if (e.get_array().get(array) == simdjson::SUCCESS) {
      for (simdjson::dom::element value : array) {
        if (value.is_object() || value.is_array()) pending.push_back(value);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_json(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size()) && Mender(text).run().has_value();
}

Incoming MessageReader::read(std::string_view line) {
  Incoming in;
  simdjson::dom::element root;
  std::optional<Mended> mended;
  if (parser_.parse(line.data(), line.size(), true).get(root) != simdjson::SUCCESS) {
    // Bytes that are not UTF-8 make no JSON text; valid JSON the reader
    // cannot hold is read again, mended.
    if (simdjson::validate_utf8(line.data(), line.size())) mended = Mender(line).run();
    if (!mended) {
      in.code = kParseError;
      in.message = "Parse error: the line is not JSON";
      return in;
    }
    if (parser_.parse(mended->text).get(root) != simdjson::SUCCESS) {
      // Still too much for the reader: a number past a double's range, or
      // nesting deeper than it follows. The client still learns which
      // message it was.
      in.code = kInvalidRequest;
      in.message = "Invalid Request: the message holds a number too large or nesting too deep to read";
      if (mended->raw_id && mended->raw_id->size() <= kMaxId && id_token(*mended->raw_id)) {
        in.id = mended->raw_id;
      }
      return in;
    }
  }
  in.code = kInvalidRequest;
  if (root.is_array()) {
    in.message = "Invalid Request: batches are not supported; send one message per line";
    return in;
  }
  simdjson::dom::object message;
  if (root.get_object().get(message) != simdjson::SUCCESS) {
    in.message = "Invalid Request: a message is a JSON object";
    return in;
  }
  // A name twice in one object: refused before anything is taken from the
  // message, and without an id when the id is what repeats.
  std::optional<std::string> twice = repeated_name(root);
  const std::string twice_text =
      twice ? fmt::format("Invalid Request: the name {} appears twice in one object; send each member once",
                          json_str(echoed(*twice)))
            : std::string();
  std::size_t ids = 0;
  for (auto [key, value] : message) ids += key == "id" ? 1 : 0;
  if (ids > 1) {
    in.message = twice_text;
    return in;
  }
  simdjson::dom::element id;
  bool has_id = message["id"].get(id) == simdjson::SUCCESS;
  if (has_id) {
    if (mended && mended->id_changed && id_token(*mended->raw_id)) {
      // An id that had to be mended (a lone surrogate, an integer past 64
      // bits) is echoed as the client wrote it.
      in.id = mended->raw_id;
      if (in.id->size() > kMaxId) {
        in.id.reset();
        in.message = "Invalid Request: the id is longer than 64 KiB";
        return in;
      }
    } else if (id.is_string() || id.is_int64() || id.is_uint64()) {
      in.id = simdjson::minify(id);
      if (in.id->size() > kMaxId) {
        in.id.reset();
        in.message = "Invalid Request: the id is longer than 64 KiB";
        return in;
      }
    } else {
      in.message = "Invalid Request: an id is a string or an integer";
      return in;
    }
  }
  if (twice) {
    in.message = twice_text;
    bool answer = message["method"].error() != simdjson::SUCCESS &&
                  (message["result"].error() == simdjson::SUCCESS || message["error"].error() == simdjson::SUCCESS);
    if (answer && has_id) {
      // A client's answer is never answered: one that cannot be read
      // surely counts as a failed answer.
      in.kind = Incoming::Kind::Response;
      in.has_result = false;
    } else if (!has_id) {
      in.kind = Incoming::Kind::Notification;  // a notification is never answered
    }
    return in;
  }
  std::string_view version;
  if (message["jsonrpc"].get(version) != simdjson::SUCCESS || version != "2.0") {
    in.message = "Invalid Request: \"jsonrpc\" must be \"2.0\"";
    return in;
  }
  simdjson::dom::element method;
  if (message["method"].get(method) != simdjson::SUCCESS) {
    bool answer = message["result"].error() == simdjson::SUCCESS || message["error"].error() == simdjson::SUCCESS;
    if (answer && has_id) {
      in.kind = Incoming::Kind::Response;
      in.has_result = message["result"].get(in.result) == simdjson::SUCCESS;
      return in;
    }
    in.message = "Invalid Request: a request names its \"method\"";
    return in;
  }
  std::string_view name;
  if (method.get(name) != simdjson::SUCCESS) {
    in.message = "Invalid Request: \"method\" is a string";
    return in;
  }
  simdjson::dom::element params;
  if (message["params"].get(params) == simdjson::SUCCESS) {
    if (!params.is_object()) {
      in.code = kInvalidParams;
      in.message = "Invalid params: \"params\" is an object";
      if (!has_id) in.kind = Incoming::Kind::Notification;  // a notification is never answered
      return in;
    }
    in.params = params;
    in.has_params = true;
    simdjson::dom::element request_id;
    if (mended && mended->request_id_changed) {
      if (id_token(*mended->raw_request_id)) in.request_id = mended->raw_request_id;
    } else if (params["requestId"].get(request_id) == simdjson::SUCCESS &&
               (request_id.is_string() || request_id.is_int64() || request_id.is_uint64())) {
      in.request_id = simdjson::minify(request_id);
    }
  }
  in.method = std::string(name);
  in.kind = has_id ? Incoming::Kind::Request : Incoming::Kind::Notification;
  in.code = 0;
  return in;
}

std::string result_message(std::string_view id, std::string_view result_json) {
  std::string out;
  out.reserve(id.size() + result_json.size() + 40);
  out.append("{\"jsonrpc\":\"2.0\",\"id\":").append(id).append(",\"result\":").append(result_json).append("}");
  return out;
}

std::string error_message(const std::optional<std::string>& id, int code, std::string_view message) {
  std::string out = "{\"jsonrpc\":\"2.0\",";
  if (id) out.append("\"id\":").append(*id).append(",");
  out.append("\"error\":{\"code\":").append(std::to_string(code)).append(",\"message\":");
  append_json_str(out, message);
  out.append("}}");
  return out;
}

void LineSplitter::finish(std::vector<Line>& out) {
  if (skipping_) {
    out.push_back({{}, true});
  } else if (!pending_.empty()) {
    if (pending_.back() == '\r') pending_.pop_back();
    out.push_back({std::move(pending_), false});
  }
  pending_.clear();
  skipping_ = false;
}

void LineSplitter::feed(std::string_view bytes, std::vector<Line>& out) {
  while (!bytes.empty()) {
    std::size_t nl = bytes.find('\n');
    std::string_view part = bytes.substr(0, nl);
    if (!skipping_) {
      if (pending_.size() + part.size() > kMaxLine) {
        // Too long: nothing of it is kept, and the rest of it is skipped.
        pending_.clear();
        pending_.shrink_to_fit();
        skipping_ = true;
      } else {
        pending_.append(part);
      }
    }
    if (nl == std::string_view::npos) return;
    bytes.remove_prefix(nl + 1);
    if (skipping_) {
      out.push_back({{}, true});
      skipping_ = false;
      continue;
    }
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    out.push_back({std::move(pending_), false});
    pending_.clear();
  }
}

}  // namespace tavro::mcp
