// TIntRBTree against std::map: 1 M inserts, finds and deletes of random keys.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <vector>

#include "Unit_IntRBTree.h"

namespace {

// Times the same insert, find and delete passes on TIntRBTree and on std::map. Both take their
// keys from one cached vector filled from a fixed seed, so the two trees see the same values in
// the same order. The item count is three per key, one for each pass, so the rate is per single
// operation.
const std::vector<std::int32_t>& Keys(std::size_t n) {
  static std::vector<std::int32_t> keys;
  if (keys.size() != n) {
    std::mt19937 rng(12345);
    keys.resize(n);
    for (auto& k : keys) k = static_cast<std::int32_t>(rng());
  }
  return keys;
}

void BM_IntRBTree_InsertFindDelete(benchmark::State& state) {
  const auto& keys = Keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    TIntRBTree tree;
    for (auto k : keys) tree.Add(k);
    std::int64_t found = 0;
    for (auto k : keys) found += tree.FindNode(k) != nullptr;
    for (auto k : keys) tree.Remove(k);
    // Using the sum keeps the compiler from dropping the lookups.
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

void BM_StdMap_InsertFindDelete(benchmark::State& state) {
  const auto& keys = Keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::map<std::int32_t, char> tree;
    // A repeated key leaves the map unchanged, and its second erase removes nothing.
    for (auto k : keys) tree.emplace(k, 0);
    std::int64_t found = 0;
    for (auto k : keys) found += tree.find(k) != tree.end();
    for (auto k : keys) tree.erase(k);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

}  // namespace

BENCHMARK(BM_IntRBTree_InsertFindDelete)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMap_InsertFindDelete)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
