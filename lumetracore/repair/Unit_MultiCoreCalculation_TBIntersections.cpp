/*
 * Splits the search for crossing triangle pairs into tasks over groups of tree leaves and joins
 * what the builders found. GetNextTask takes a builder from the pool and the task's Finished puts
 * it back, so a builder serves one task at a time but may serve many in turn, gathering their
 * pairs in one container. CollectIntersections reads the builders through the pool, so all tasks
 * must have finished before it is called.
 */
#include "Unit_MultiCoreCalculation_TBIntersections.h"

#include <algorithm>

namespace {
constexpr const char* kUnit = "Unit_MultiCoreCalculation_TBIntersections";
}

TMultiCoreCalculation_TBIntersection::TMultiCoreCalculation_TBIntersection(TTB_Scene* Scene,
                                                                           TTB_SceneBucketTree* BucketTree,
                                                                           std::int32_t ChunkSize,
                                                                           std::int32_t PoolSize)
    : _tree(BucketTree) {
  LUM_ASSERT(Scene != nullptr && BucketTree != nullptr, kUnit);
  LUM_ASSERT(ChunkSize >= 1 && PoolSize >= 1, kUnit);
  BucketTree->CollectLeaves(_buckets);
  // The candidate list is worked out once and handed to every builder, rather than once per
  // builder.
  const auto triangles = TTB_IntersectionBuilder::CandidateTriangles(Scene);
  for (std::int32_t i = 0; i < PoolSize; ++i) {
    _builders.push_back(
        std::make_unique<TTB_IntersectionBuilderImplementation>(Scene, false, BucketTree, false, triangles));
    _pool.push_back(_builders.back().get());
  }
  const std::size_t size = static_cast<std::size_t>(ChunkSize);
  for (std::size_t first = 0; first < _buckets.size(); first += size) {
    // The last chunk may be short: 10 buckets with ChunkSize 4 give the ranges 0 to 3, 4 to 7 and
    // 8 to 9.
    const std::size_t last = std::min(_buckets.size(), first + size);
    _chunks.push_back(std::make_unique<TMultiCoreCalculation_TBIntersectionData>(
        std::vector<TTB_SceneBucket*>(_buckets.begin() + static_cast<std::ptrdiff_t>(first),
                                      _buckets.begin() + static_cast<std::ptrdiff_t>(last))));
  }
  // The chunks with the most candidate pairs go first, so that no long task
  // starts last while the other threads idle.
  std::vector<std::int64_t> pairs;
  for (const auto& chunk : _chunks) {
    std::int64_t sum = 0;
    for (const TTB_SceneBucket* bucket : chunk->Buckets) {
      // A bucket of 5 entries has 5 x 4 / 2 = 10 pairs. The count is widened first, since in 32
      // bits the product would overflow from 46342 entries on.
      const std::int64_t n = bucket->GetEntryCount();
      sum += n * (n - 1) / 2;
    }
    pairs.push_back(sum);
    _order.push_back(static_cast<std::int32_t>(_order.size()));
  }
  // Sums of 3, 10 and 10 give the order 1, 2, 0; the stable sort keeps equal chunks in chunk
  // order.
  std::stable_sort(_order.begin(), _order.end(), [&pairs](std::int32_t a, std::int32_t b) {
    return pairs[static_cast<std::size_t>(a)] > pairs[static_cast<std::size_t>(b)];
  });
}

const TMultiCoreCalculation_TBIntersectionData& TMultiCoreCalculation_TBIntersection::GetChunk(
    std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < static_cast<std::int32_t>(_chunks.size()), kUnit);
  return *_chunks[static_cast<std::size_t>(Index)];
}

// A null result tells the thread handler that all tasks are handed out. The builder stays out of
// the pool until the task's Finished, so no two running tasks share one.
TMultiCoreCalculationTask* TMultiCoreCalculation_TBIntersection::GetNextTask() {
  if (_nextChunk >= TaskCount()) return nullptr;
  // The pool holds at least one builder per thread the run may start.
  LUM_ASSERT(!_pool.empty(), kUnit);
  TTB_IntersectionBuilderImplementation* builder = _pool.back();
  _pool.pop_back();
  const auto chunk = static_cast<std::size_t>(_order[static_cast<std::size_t>(_nextChunk)]);
  auto* task = new TMultiCoreCalculationTask_TBIntersection(this, _chunks[chunk].get(), builder);
  ++_nextChunk;
  return task;
}

TTB_IntersectionContainer* TMultiCoreCalculation_TBIntersection::CollectIntersections() {
  for (TTB_IntersectionBuilderImplementation* builder : _pool)
    _results.emplace_back(builder->ExtractContainer());
  // Which builder found a pair depends on timing: the merged records go in
  // pair order, so the result depends on the scene alone.
  std::vector<TTB_IntersectionEntry> entries;
  std::size_t total = 0;
  for (const auto& container : _results) total += static_cast<std::size_t>(container->GetCount());
  // Reserving the exact total avoids regrowth while the entries are copied. Each container is
  // freed as soon as it has been copied, which keeps the peak memory down.
  entries.reserve(total);
  for (auto& container : _results) {
    for (std::int32_t i = 0; i < container->GetCount(); ++i) entries.push_back(container->GetEntry(i));
    container.reset();
  }
  std::sort(entries.begin(), entries.end(), [](const TTB_IntersectionEntry& x, const TTB_IntersectionEntry& y) {
    return x.A != y.A ? x.A < y.A : x.B < y.B;
  });
  // The unique pointer frees the container if an Add throws; release then passes it to the caller.
  auto merged = std::make_unique<TTB_IntersectionContainer>();
  for (const TTB_IntersectionEntry& entry : entries) merged->Add(entry.A, entry.B, entry.TypeA, entry.TypeB);
  return merged.release();
}

TMultiCoreCalculationTask_TBIntersection::TMultiCoreCalculationTask_TBIntersection(
    TMultiCoreCalculation_TBIntersection* Calculation, TMultiCoreCalculation_TBIntersectionData* Chunk,
    TTB_IntersectionBuilderImplementation* Builder)
    : TMultiCoreCalculationTask(Calculation), _chunk(Chunk), _builder(Builder) {
  LUM_ASSERT(Chunk != nullptr && Builder != nullptr, kUnit);
}

void TMultiCoreCalculationTask_TBIntersection::Execute(TProgressHandler& ProgressHandler,
                                                       const TCancelQuery& StopQuery) {
  TTB_IntersectionBuilderImplementation* builder = _builder;
  const TTB_PairCallback test = [builder](std::int32_t I, std::int32_t J) { builder->TestCandidatePair(I, J); };
  // One walk state runs through all buckets of the chunk and is handed to the tree once at the
  // end. A stop raised inside a bucket leaves the method before FinishWalk.
  TTB_PairWalk walk;
  for (TTB_SceneBucket* bucket : _chunk->Buckets) bucket->ForEachPair(test, &ProgressHandler, StopQuery, walk);
  builder->GetTree()->FinishWalk(walk);
}

// The status does not matter here: a failed task gives its builder back too. The thread handler
// calls this from its polling thread, as it does GetNextTask, so the pool needs no lock.
void TMultiCoreCalculationTask_TBIntersection::Finished(std::uint8_t) {
  auto* calculation = static_cast<TMultiCoreCalculation_TBIntersection*>(GetCalculation());
  calculation->_pool.push_back(_builder);
  _builder = nullptr;
}
