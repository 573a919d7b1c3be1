/*
 * Turns search, ingest and fetch results into JSON or tab-separated text. The JSON functions build
 * a whole string through JsonWriter, and the render functions choose a form and send it to the
 * streams. Results go to standard output; warnings, skipped files in text mode and the "no
 * results" line go to standard error, so output that is piped on holds results alone. Warnings are
 * written last in both forms.
 */
#include "commands/render.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/json_write.h"
#include "text/utf8.h"

namespace tavro {
namespace {

// The member `key`: an array of objects of two strings, `names`, which
// `values` gives for each item.
template <typename Items, typename Values>
void pairs_json(JsonWriter& p, std::string_view key, const Items& items, std::array<std::string_view, 2> names,
                Values values) {
  p.item(key);
  p.open('[');
  for (const auto& item : items) {
    // The callback returns views into `item`, which stays alive for the whole turn of the loop, so
    // nothing is copied here.
    auto [first, second] = values(item);
    p.item();
    p.open('{');
    p.string_member(names[0], first);
    p.string_member(names[1], second);
    p.close('}');
  }
  p.close(']');
}

void warnings_json(JsonWriter& p, const std::vector<Warning>& warnings) {
  pairs_json(p, "warnings", warnings, {"backend", "message"},
             [](const Warning& w) { return std::pair<std::string_view, std::string_view>(w.backend, w.message); });
}

void write_warnings(const std::vector<Warning>& warnings, Streams& streams) {
  std::string text;
  for (const Warning& w : warnings) fmt::format_to(std::back_inserter(text), "warn[{}]: {}\n", w.backend, w.message);
  if (!text.empty()) streams.err(text);
}

// Builds the JSON document, or the one-line error object should that fail.
template <typename Build>
void write_json(Build build, Streams& streams) {
  std::string text;
  try {
    // Output waits until the build has returned, so an exception cannot leave half a document on
    // standard output ahead of the error object.
    text = build();
  } catch (const std::exception& e) {
    JsonWriter w;
    w.open('{');
    w.string_member("error", e.what());
    w.close('}');
    text = w.take();
  }
  text.push_back('\n');
  streams.out(text);
}

}  // namespace

std::string format_score(double score) {
  // JSON has no way to write NaN or infinity as a number, so null takes their place.
  if (!std::isfinite(score)) return "null";
  char buf[64];
  // Without a precision to_chars gives the shortest digits that read back as the same double, at
  // most 24 characters, so the buffer has room to spare. The code below only moves the point:
  // 123.0 arrives as "1.23e+02".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, score, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  // atoi takes the sign and the leading zeros, so "+02" gives 2 and "-05" gives -5.
  int exp = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  if (digits == "0") exp = 0;
  if (exp >= -5 && exp <= 15) {
    std::string whole, frac;
    if (exp >= 0) {
      // An exponent of 2 means 3 digits before the point, so "123" has no fraction left. For 1e15
      // the single digit is padded with zeros to 16.
      auto int_len = static_cast<std::size_t>(exp) + 1;
      if (digits.size() < int_len) digits.append(int_len - digits.size(), '0');
      whole = digits.substr(0, int_len);
      frac = digits.substr(int_len);
    } else {
      whole = "0";
      // The point stands -exp - 1 zeros before the first digit: 1e-5 gets four zeros and then "1",
      // making "0.00001", while 0.5, with exponent -1, gets none.
      frac = std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    }
    // Whole values keep a fraction, so 1 is written "1.0".
    if (frac.empty()) frac = "0";
    return sign + whole + "." + frac;
  }
  std::string mantissa = digits.substr(0, 1);
  if (digits.size() > 1) mantissa += "." + digits.substr(1);
  // The exponent is written anew without the padding of to_chars: "1e-06" becomes "1e-6", and the
  // plus sign stays, as in "1e+16".
  return fmt::format("{}{}e{}{}", sign, mantissa, exp < 0 ? "-" : "+", std::abs(exp));
}

std::string search_json(const SearchReport& report, JsonLayout layout) {
  JsonWriter p(layout);
  p.open('{');
  p.string_member("query", report.query);
  p.number_member("limit", report.limit);
  p.strings_member("backends", report.backends);
  p.item("results");
  p.open('[');
  for (const Hit& hit : report.results) {
    p.item();
    p.open('{');
    p.string_member("backend", hit.backend);
    // The list is left out when empty, so a hit that carries no list of stores shows just its
    // "backend".
    if (!hit.backends.empty()) p.strings_member("backends", hit.backends);
    p.string_member("id", hit.id);
    p.string_member("title", hit.title);
    p.string_member("snippet", hit.snippet);
    // The score is already number text or null; written as a string member it would end up in
    // quotes.
    p.raw_member("score", format_score(hit.score));
    p.close('}');
  }
  p.close(']');
  warnings_json(p, report.warnings);
  p.close('}');
  return p.take();
}

std::string ingest_json(const IngestReport& report, JsonLayout layout) {
  JsonWriter p(layout);
  p.open('{');
  p.item("documents");
  p.open('[');
  for (const IngestDocReport& doc : report.documents) {
    p.item();
    p.open('{');
    p.string_member("path", doc.path);
    p.string_member("doc_id", doc.doc_id);
    pairs_json(p, "outcomes", doc.outcomes, {"backend", "outcome"}, [](const IngestBackendOutcome& o) {
      return std::pair<std::string_view, std::string_view>(o.backend, o.outcome);
    });
    p.close('}');
  }
  p.close(']');
  // The flag decides, not the list: a walk that skipped nothing still writes an empty "skipped"
  // array, and without a walk the member is absent.
  if (report.walked) {
    pairs_json(p, "skipped", report.skipped, {"path", "reason"}, [](const SkippedEntry& s) {
      return std::pair<std::string_view, std::string_view>(s.path, s.reason);
    });
  }
  warnings_json(p, report.warnings);
  p.close('}');
  return p.take();
}

std::string fetch_json(const DocumentSlice& slice, JsonLayout layout) {
  JsonWriter p(layout);
  p.open('{');
  p.string_member("backend", slice.backend);
  p.string_member("id", slice.id);
  p.string_member("title", slice.title);
  p.string_member("body", slice.body);
  p.number_member("total_chars", slice.total_chars);
  // A missing next_offset leaves the member out rather than writing null.
  if (slice.next_offset) p.number_member("next_offset", *slice.next_offset);
  p.close('}');
  return p.take();
}

void render_search(const SearchReport& report, bool json, Streams& streams) {
  if (json) {
    write_json([&] { return search_json(report); }, streams);
  } else if (report.results.empty()) {
    // With no hits standard output stays empty in text mode; the notice goes to standard error.
    streams.err(fmt::format("no results for {}\n", quoted_form(report.query)));
  } else {
    std::string text;
    for (const Hit& h : report.results) {
      // A document that several stores hold names them all: [joplin,surreal].
      if (h.backends.size() > 1) {
        fmt::format_to(std::back_inserter(text), "[{}]\t{}\t{}\t{}\n", fmt::join(h.backends, ","), h.id, h.title,
                       h.snippet);
      } else {
        fmt::format_to(std::back_inserter(text), "[{}]\t{}\t{}\t{}\n", h.backend, h.id, h.title, h.snippet);
      }
    }
    streams.out(text);
  }
  write_warnings(report.warnings, streams);
}

void render_ingest(const IngestReport& report, bool json, Streams& streams) {
  if (json) {
    write_json([&] { return ingest_json(report); }, streams);
  } else {
    std::string text;
    for (const IngestDocReport& doc : report.documents) {
      // One line per outcome, so a document without outcomes prints nothing here, though
      // ingest_json still lists it.
      for (const IngestBackendOutcome& o : doc.outcomes) {
        fmt::format_to(std::back_inserter(text), "[{}]\t{}\t{}\t{}\n", o.backend, o.outcome, doc.doc_id, doc.path);
      }
    }
    if (!text.empty()) streams.out(text);
    // What a folder walk left alone, beside the warnings.
    std::string skipped;
    for (const SkippedEntry& s : report.skipped) fmt::format_to(std::back_inserter(skipped), "skip: {}: {}\n", s.path, s.reason);
    if (!skipped.empty()) streams.err(skipped);
  }
  write_warnings(report.warnings, streams);
}

}  // namespace tavro
