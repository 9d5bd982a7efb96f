// TMultiCoreCalculation_TBIntersection: all crossing triangle pairs of a
// boolean scene on several threads. The leaf buckets of the tree (depth
// first, low child first) are cut into chunks of ChunkSize buckets, one task
// per chunk, handed out by decreasing number of candidate pairs (ties in
// chunk order); each running task borrows an intersection builder from a pool
// of PoolSize builders and walks the pairs of its buckets with it
// (progress and the stop query every 1000 pairs; a stop raises
// ECalculationTerminated, a failed task). CollectIntersections merges the
// builders' containers into one new container in pair order (one record per
// pair, independent of which builder found it), owned by the caller.
//
// PoolSize must be at least the thread limit given to the offline run (the
// front end passes TMultiCoreThreadLimit(processors) to both). The scene
// and tree are not owned and must not change during the run.
// Thread safety: create, hand out tasks, finish and collect on the calling
// thread; tasks share the tree and scene read only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_MultiCoreCalculation.h"
#include "Unit_TB_IntersectionBuilder.h"

class TMultiCoreCalculation_TBIntersectionData : public TObject {
 public:
  explicit TMultiCoreCalculation_TBIntersectionData(std::vector<TTB_SceneBucket*> BucketList)
      : Buckets(std::move(BucketList)) {}
  std::vector<TTB_SceneBucket*> Buckets;
};

class TMultiCoreCalculation_TBIntersection : public TMultiCoreCalculation {
 public:
  TMultiCoreCalculation_TBIntersection(TTB_Scene* Scene, TTB_SceneBucketTree* BucketTree, std::int32_t ChunkSize,
                                       std::int32_t PoolSize);

  TMultiCoreCalculationTask* GetNextTask() override;
  std::int32_t TaskCount() override { return static_cast<std::int32_t>(_chunks.size()); }
  // Call once, after the run.
  TTB_IntersectionContainer* CollectIntersections();

  const TMultiCoreCalculation_TBIntersectionData& GetChunk(std::int32_t Index) const;
  std::int32_t GetPoolSize() const { return static_cast<std::int32_t>(_pool.size()); }

 private:
  friend class TMultiCoreCalculationTask_TBIntersection;

  TTB_SceneBucketTree* _tree;
  std::vector<std::unique_ptr<TTB_IntersectionContainer>> _results;
  std::vector<TTB_SceneBucket*> _buckets;
  std::vector<std::unique_ptr<TMultiCoreCalculation_TBIntersectionData>> _chunks;
  std::vector<std::int32_t> _order;  // chunk indices in hand-out order
  std::int32_t _nextChunk = 0;
  std::vector<std::unique_ptr<TTB_IntersectionBuilderImplementation>> _builders;  // owns every builder
  std::vector<TTB_IntersectionBuilderImplementation*> _pool;                     // the free ones, a stack
};

class TMultiCoreCalculationTask_TBIntersection : public TMultiCoreCalculationTask {
 public:
  TMultiCoreCalculationTask_TBIntersection(TMultiCoreCalculation_TBIntersection* Calculation,
                                           TMultiCoreCalculation_TBIntersectionData* Chunk,
                                           TTB_IntersectionBuilderImplementation* Builder);
  void Execute(TProgressHandler& ProgressHandler, const TCancelQuery& StopQuery) override;
  void Finished(std::uint8_t Status) override;

 private:
  TMultiCoreCalculation_TBIntersectionData* _chunk;
  TTB_IntersectionBuilderImplementation* _builder;
};
