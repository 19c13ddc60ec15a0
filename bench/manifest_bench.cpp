// Micro-benchmarks of the manifest parsing on a 50,000-line manifest, the size of the
// index-heavy install case, and the whole parse of a 1,000,000-line one too.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/synth.h"
#include "core/format/patch_file.h"
#include "core/text/text.h"
#include "tests/support/split_text.h"

namespace vardelm::bench {
namespace {

// The split benchmarks report this as their item count, so it must match the default that
// manifest() and lines() work with.
constexpr int32_t kLines = 50000;

// Each line has the form name|offset|size|value and ends in CRLF. The fixed seed gives every run
// the same text, and each offset is the sum of the sizes before it, so entries lie end to end.
Text makeManifest(int32_t lines) {
  Rng rng(7);
  Text out;
  int64_t offset = 0;
  for (int32_t k = 0; k < lines; ++k) {
    // Sizes run from 1 to 4096, so no entry is empty. A million lines average 2048.5 bytes each,
    // which puts the last offset near 2.05 billion, still below the int32_t limit; a larger bound
    // could pass it.
    const int64_t size = 1 + static_cast<int64_t>(rng.below(4096));
    out += recordName(7, k * 10) + "|" + std::to_string(offset) + "|" + std::to_string(size) + "|" +
           std::to_string(static_cast<int32_t>(rng.next())) + "\r\n";
    offset += size;
  }
  return out;
}

// Each line count is built once and kept, because the library may call a benchmark function
// several times. Adding to a std::map does not move its elements, so references handed out earlier
// stay valid.
const Text& manifest(int32_t lines = kLines) {
  static std::map<int32_t, Text> made;
  auto found = made.find(lines);
  if (found == made.end()) found = made.emplace(lines, makeManifest(lines)).first;
  return found->second;
}

const std::vector<Text>& lines() {
  static const std::vector<Text> all = test::splitText(manifest(), "\r\n");
  return all;
}

const std::vector<Text>& numberFields() {
  static const std::vector<Text> all = [] {
    std::vector<Text> out;
    for (const Text& line : lines()) {
      const std::vector<Text> fields = test::splitText(line, "|");
      // Keeps the three fields after the name. This needs at least four fields in every line, so
      // lines() must not hold an empty string for the end of the text.
      out.insert(out.end(), fields.begin() + 1, fields.begin() + 4);
    }
    return out;
  }();
  return all;
}

void BM_SplitManifestIntoLines(benchmark::State& state) {
  // Fetched before the loop, so building the text is not timed.
  const Text& text = manifest();
  for (auto _ : state) benchmark::DoNotOptimize(test::splitText(text, "\r\n"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_SplitManifestIntoLines)->Unit(benchmark::kMillisecond);

void BM_SplitLinesIntoFields(benchmark::State& state) {
  const std::vector<Text>& all = lines();
  for (auto _ : state)
    for (const Text& line : all) benchmark::DoNotOptimize(test::splitText(line, "|"));
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_SplitLinesIntoFields)->Unit(benchmark::kMillisecond);

void BM_TextToNumber(benchmark::State& state) {
  const std::vector<Text>& all = numberFields();
  for (auto _ : state)
    for (const Text& field : all) benchmark::DoNotOptimize(textToNumber(field));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_TextToNumber)->Unit(benchmark::kMillisecond);

// The whole parse, lines to entries: its bytes per second is the manifest parse rate.
void BM_ParseManifest(benchmark::State& state) {
  const auto lines = static_cast<int32_t>(state.range(0));
  const Text& text = manifest(lines);
  for (auto _ : state) {
    auto entries = parseManifest(text, lines);
    // A failed parse or a wrong entry count marks the run as an error, so its rate is not taken
    // for a valid one.
    if (!entries || entries->size() != static_cast<size_t>(lines)) state.SkipWithError("malformed");
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_ParseManifest)->Arg(kLines)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vardelm::bench

BENCHMARK_MAIN();
