// Micro-benchmarks of the hot paths that do not need a peer: the snippet cut
// from a large body (also with an adversarial query), and reading a large
// Joplin search answer into hits.
#include <benchmark/benchmark.h>

#include <string>

#include "backends/joplin.h"
#include "backends/json_read.h"
#include "text/json_write.h"
#include "text/utf8.h"
#include "text/snippet.h"

namespace {

// Ten megabytes of prose-like text with runs of whitespace.
std::string prose(std::size_t bytes) {
  static const std::string words[] = {"Meeting", "notes", "about", "the", "budget", "review,", "and", "\n\n", "plans",
                                      "for", "spring.", "\t", "Caf\u00e9", "r\u00e9sum\u00e9"};
  std::string s;
  s.reserve(bytes + 16);
  for (std::size_t i = 0; s.size() < bytes; ++i) {
    s += words[(i * 7) % std::size(words)];
    s += ' ';
  }
  return s;
}

// The whitespace normalisation alone: the floor any snippet has to pay when
// the query does not occur, since the whole body must be looked at.
std::size_t normalise_only(std::string_view body) {
  std::size_t count = 0, pos = 0;
  bool space = false, started = false;
  while (pos < body.size()) {
    char32_t c = tavro::next_code_point(body, pos);
    if (tavro::is_unicode_space(c)) {
      space = true;
      continue;
    }
    count += (space && started) ? 2 : 1;
    space = false;
    started = true;
  }
  return count;
}

const std::string& big_prose() {
  static const std::string s = prose(10 << 20);
  return s;
}

const std::string& adversarial_body() {
  static const std::string s(10 << 20, 'a');
  return s;
}

void BM_NormaliseOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(normalise_only(big_prose()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(big_prose().size()));
}
BENCHMARK(BM_NormaliseOnly)->Unit(benchmark::kMillisecond);

void BM_SnippetNoMatch(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavro::snippet(big_prose(), "absent words here"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(big_prose().size()));
}
BENCHMARK(BM_SnippetNoMatch)->Unit(benchmark::kMillisecond);

void BM_NormaliseOnlyAdversarial(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(normalise_only(adversarial_body()));
}
BENCHMARK(BM_NormaliseOnlyAdversarial)->Unit(benchmark::kMillisecond);

void BM_SnippetAdversarial(benchmark::State& state) {
  // Many a's ending in b against a long run of a's: every position is a
  // near-match, the quadratic case of a naive search.
  const std::string query = std::string(1000, 'a') + "b";
  for (auto _ : state) benchmark::DoNotOptimize(tavro::snippet(adversarial_body(), query));
}
BENCHMARK(BM_SnippetAdversarial)->Unit(benchmark::kMillisecond);

void BM_JoplinAnswerEightNotesOf4MB(benchmark::State& state) {
  std::string answer = "{\"items\":[";
  std::string body = prose(4 << 20);
  for (int i = 0; i < 8; ++i) {
    if (i > 0) answer += ',';
    answer += "{\"id\":\"" + std::string(31, 'a') + std::to_string(i) + "\",\"title\":\"t\",\"body\":" +
              tavro::json_str(body) + "}";
  }
  answer += "],\"has_more\":false}";
  for (auto _ : state) {
    tavro::JsonDoc doc;
    std::string copy = answer;  // the agent hands over a fresh buffer each time
    benchmark::DoNotOptimize(tavro::read_json(doc, std::move(copy)));
    benchmark::DoNotOptimize(tavro::parse_joplin_search(doc, "spring plans", 100));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_JoplinAnswerEightNotesOf4MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
