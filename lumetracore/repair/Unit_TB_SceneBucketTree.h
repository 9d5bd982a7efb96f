// TTB_SceneBucketTree: the triangles of a boolean scene sorted into buckets
// by their integer boxes, so that only triangles of one leaf bucket are
// tested against each other. A bucket splits in halves along its longest
// axis (then the next ones) while the children's summed squared counts stay
// below its own squared count; a triangle reaching into both halves goes
// into both. Leaves report their candidate pairs (box overlap) and answer
// ray queries for the seed finder.
//
// The scene is required and not owned; it must outlive the tree. The tree
// is read-only after construction except for the visited-pairs counter
// (atomic), so several threads may walk different leaves at once.
// Progress (visited x 100 / estimated pairs) and the cancel query come every
// 1000 visited pairs; a true answer raises ECalculationTerminated.
// Cost: building O(n log n) for spread triangles (the subtrees below the top
// levels on one thread per processor; the tree does not depend on the
// thread count); the walk is the sum of n x (n - 1) / 2 over the leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "Unit_IntegerGeometry.h"
#include "Unit_Object.h"
#include "Unit_Progress.h"
#include "Unit_TB_Scene.h"

struct TTB_SceneBucketEntry {
  std::int32_t Triangle;
  TInt32Outbox Box;
};

// Pair callback: the two triangle indices of a candidate pair.
using TTB_PairCallback = std::function<void(std::int32_t, std::int32_t)>;

// A ray of the seed finder.
class TTB_SceneBucketRay {
 public:
  virtual ~TTB_SceneBucketRay() = default;
  virtual bool IntersectsBox(const TInt32Outbox& Box) = 0;
  virtual bool IntersectsTriangle(const TTB_SceneTriangle* Triangle) = 0;
  virtual void ProcessTriangle(const TTB_SceneTriangle* Triangle) = 0;
};

class TTB_SceneBucketTree;

// The pairs one walker has visited since it last added them to the tree's
// shared counter (in steps of 1000, so that walkers on several threads
// rarely touch the shared counter).
struct TTB_PairWalk {
  std::int64_t Pending = 0;
};

class TTB_SceneBucket : public TObject {
 public:
  // An empty leaf of Tree (required) over Box; the tree fills it.
  TTB_SceneBucket(TTB_SceneBucketTree* Tree, const TInt32Outbox& Box);

  // Every pair p before q of a leaf (and of the leaves below an inner bucket).
  void ForEachPair(const TTB_PairCallback& Callback, TProgressHandler* Progress, const TCancelQuery& Cancel);
  // The same as one step of a longer walk over several buckets: progress
  // and the cancel query come every 1000 pairs of the whole walk; the caller
  // hands the walk to FinishWalk at its end.
  void ForEachPair(const TTB_PairCallback& Callback, TProgressHandler* Progress, const TCancelQuery& Cancel,
                   TTB_PairWalk& Walk);

  bool IsLeaf() const { return _low == nullptr; }
  const TInt32Outbox& GetBox() const { return _box; }
  std::int32_t GetEntryCount() const { return _count; }
  TTB_SceneBucket* GetLowChild() const { return _low; }
  TTB_SceneBucket* GetHighChild() const { return _high; }

 private:
  friend class TTB_SceneBucketTree;
  // A bucket with its triangles: left for later at the split depth, or a
  // finished leaf waiting for its entries.
  struct TPendingSplit {
    TTB_SceneBucket* Bucket;
    std::vector<std::int32_t> Triangles;
  };
  // Where a split puts new buckets and finished leaves (in depth-first
  // order): a subtree's own lists while subtrees are built side by side.
  struct TBuildArea {
    std::deque<TTB_SceneBucket>* Buckets;
    std::vector<TPendingSplit> Leaves;
    std::int64_t Pairs = 0;
  };
  // Splits the bucket over Triangles (ascending; their boxes in Boxes by
  // triangle index), or makes it a leaf holding them. With Pending, the
  // buckets Levels below this one (and leaves above that) are left in
  // Pending, in depth-first order, instead.
  void Split(std::vector<std::int32_t> Triangles, const std::vector<TInt32Outbox>& Boxes, TBuildArea& Area,
             std::int32_t Levels = -1, std::vector<TPendingSplit>* Pending = nullptr);
  void ForEachRayHit(TTB_SceneBucketRay& Ray) const;
  const TTB_SceneBucketEntry* Entries() const;

  TInt32Outbox _box;
  std::int32_t _first = 0;  // a leaf's entries in the tree's entry list
  std::int32_t _count = 0;  // 0 in an inner bucket
  TTB_SceneBucket* _low = nullptr;  // children, owned by the tree
  TTB_SceneBucket* _high = nullptr;
  TTB_SceneBucketTree* _tree;
};

class TTB_SceneBucketTree {
 public:
  explicit TTB_SceneBucketTree(const TTB_Scene* Scene);
  TTB_SceneBucketTree(const TTB_SceneBucketTree&) = delete;
  TTB_SceneBucketTree& operator=(const TTB_SceneBucketTree&) = delete;

  // Resets the visited-pairs counter and walks every leaf.
  void ForEachCandidatePair(const TTB_PairCallback& Callback, TProgressHandler* Progress, const TCancelQuery& Cancel);
  void ForEachRayHit(TTB_SceneBucketRay* Ray) const;
  // Appends the leaves depth first, low child before high child.
  void CollectLeaves(std::vector<TTB_SceneBucket*>& List) const;
  // Adds the walk's remaining pairs to the visited-pairs counter.
  void FinishWalk(TTB_PairWalk& Walk);

  const TTB_Scene* GetScene() const { return _scene; }
  TTB_SceneBucket* GetRoot() const { return _root; }
  const TInt32Outbox& GetBox() const { return _box; }
  std::int64_t GetEstimatedPairs() const { return _estimatedPairs; }
  std::int64_t GetVisitedPairs() const { return _visitedPairs.load(); }

 private:
  friend class TTB_SceneBucket;

  const TTB_Scene* _scene;
  TInt32Outbox _box{};
  std::int64_t _estimatedPairs = 0;
  std::atomic<std::int64_t> _visitedPairs{0};
  std::deque<TTB_SceneBucket> _buckets;  // the top buckets, the root first
  std::vector<std::deque<TTB_SceneBucket>> _subtreeBuckets;  // the rest, subtree by subtree
  std::vector<TTB_SceneBucketEntry> _entries;  // copies, leaf by leaf
  TTB_SceneBucket* _root = nullptr;
};
