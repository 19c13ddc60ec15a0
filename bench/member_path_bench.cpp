// unpack's file names (memberFilePaths) for 16,000 entries: one name given 16,000 times
// costs about what 16,000 distinct names do, each repeat numbered from the last number
// given rather than from "~2" again.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/format/member_path.h"

namespace vardelm::bench {
namespace {

constexpr int kEntries = 16000;

std::vector<Text> repeatedNames() { return std::vector<Text>(kEntries, "data\\ui\\title.dds"); }

std::vector<Text> distinctNames() {
  std::vector<Text> names;
  for (int k = 0; k < kEntries; ++k) names.push_back("data\\ui\\t" + std::to_string(k) + ".dds");
  return names;
}

void run(benchmark::State& state, const std::vector<Text>& names) {
  for (auto _ : state) benchmark::DoNotOptimize(memberFilePaths(names, {"vpatch-list.txt"}));
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_MemberFilePathsOneNameRepeated(benchmark::State& state) { run(state, repeatedNames()); }
void BM_MemberFilePathsDistinctNames(benchmark::State& state) { run(state, distinctNames()); }

BENCHMARK(BM_MemberFilePathsOneNameRepeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemberFilePathsDistinctNames)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vardelm::bench

BENCHMARK_MAIN();
