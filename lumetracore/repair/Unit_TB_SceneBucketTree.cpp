/*
 * Builds a binary tree of boxes over a scene's triangles and walks it to report pairs of triangles
 * whose boxes overlap, or triangles whose boxes a ray meets. Split halves a box and passes the
 * triangle indices down; a triangle that reaches both halves goes into both, so a walk can report
 * it, or a pair, more than once. The constructor splits the top levels first, then the subtrees
 * below them, and last packs the leaves' entries into one array that the walks read. The scene
 * must outlive the tree, because ray hits are looked up in it.
 */
#include "Unit_TB_SceneBucketTree.h"

#include <algorithm>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_ParallelBlocks.h"

namespace {

constexpr const char* kUnit = "Unit_TB_SceneBucketTree";
constexpr std::int64_t kProgressStride = 1000;
// Subtrees below this depth are built side by side (up to 2^depth of them).
constexpr std::int32_t kParallelLevels = 4;
constexpr std::int32_t kParallelTriangles = 20000;

// Widened to 64 bits first, since the difference of two 32-bit coordinates can exceed 32 bits.
std::int64_t Extent(const TInt32Outbox& Box, int Axis) {
  return static_cast<std::int64_t>(Box.Upper[Axis]) - Box.Lower[Axis];
}

// The bounds are inclusive: boxes that only touch count as overlapping.
inline bool Overlap(const TInt32Outbox& A, const TInt32Outbox& B) {
  return A.Lower[0] <= B.Upper[0] && B.Lower[0] <= A.Upper[0] && A.Lower[1] <= B.Upper[1] &&
         B.Lower[1] <= A.Upper[1] && A.Lower[2] <= B.Upper[2] && B.Lower[2] <= A.Upper[2];
}

}  // namespace

TTB_SceneBucket::TTB_SceneBucket(TTB_SceneBucketTree* Tree, const TInt32Outbox& Box) : _box(Box), _tree(Tree) {}

const TTB_SceneBucketEntry* TTB_SceneBucket::Entries() const {
  return _tree->_entries.data() + _first;
}

void TTB_SceneBucket::Split(std::vector<std::int32_t> Triangles, const std::vector<TInt32Outbox>& Boxes,
                            TBuildArea& Area, std::int32_t Levels, std::vector<TPendingSplit>* Pending) {
  if (Pending != nullptr && Levels == 0) {
    Pending->push_back(TPendingSplit{this, std::move(Triangles)});
    return;
  }
  const std::int64_t n = static_cast<std::int64_t>(Triangles.size());
  int axes[3] = {0, 1, 2};
  // Three compare-and-swap steps put the longest axis first: extents 4, 9, 7 give the order 1, 2,
  // 0.
  auto order = [&](int i, int j) {
    if (Extent(_box, axes[i]) < Extent(_box, axes[j])) std::swap(axes[i], axes[j]);
  };
  order(0, 1);
  order(1, 2);
  order(0, 1);
  // Every triangle's box overlaps the bucket's box, so it overlaps a half
  // exactly when it reaches that half along the split axis. The counts of
  // all three axes are taken in one pass; the axes are then tried in turn.
  std::int32_t lowUpper[3], highLower[3];
  // Both halves include the same middle coordinate, so no box can fall between them: 0 to 10
  // splits into 0..5 and 5..10, and 0 to 11 into 0..6 and 6..11.
  for (int axis = 0; axis < 3; ++axis) {
    const std::int64_t e = Extent(_box, axis);
    lowUpper[axis] = static_cast<std::int32_t>(_box.Upper[axis] - e / 2);
    highLower[axis] = static_cast<std::int32_t>(_box.Lower[axis] + e / 2 + (e % 2));
  }
  std::int64_t lowCount[3], highCount[3];
  {
    std::int64_t l0 = 0, l1 = 0, l2 = 0, h0 = 0, h1 = 0, h2 = 0;
    bool apart = false;  // a box in neither half of an axis
    for (const std::int32_t t : Triangles) {
      const TInt32Outbox& box = Boxes[static_cast<std::size_t>(t)];
      const bool a0 = box.Lower[0] <= lowUpper[0], b0 = box.Upper[0] >= highLower[0];
      const bool a1 = box.Lower[1] <= lowUpper[1], b1 = box.Upper[1] >= highLower[1];
      const bool a2 = box.Lower[2] <= lowUpper[2], b2 = box.Upper[2] >= highLower[2];
      l0 += a0, l1 += a1, l2 += a2, h0 += b0, h1 += b1, h2 += b2;
      apart |= !((a0 | b0) & (a1 | b1) & (a2 | b2));
    }
    LUM_ASSERT(!apart, kUnit);
    lowCount[0] = l0, lowCount[1] = l1, lowCount[2] = l2;
    highCount[0] = h0, highCount[1] = h1, highCount[2] = h2;
  }
  for (int axis : axes) {
    // The squares stand for the pair tests before and after the split. With 10 triangles, halves
    // of 6 and 7 pass (85 < 100), while 8 and 7 do not (113). A half that kept all n would fail
    // too, so both lists get strictly shorter and the recursion ends. An empty list gives 0 < 0
    // and becomes a leaf.
    if (lowCount[axis] * lowCount[axis] + highCount[axis] * highCount[axis] < n * n) {
      TInt32Outbox lowBox = _box, highBox = _box;
      lowBox.Upper[axis] = lowUpper[axis];
      highBox.Lower[axis] = highLower[axis];
      // Each list is written without branches: one spare slot at its end
      // takes the writes of triangles that do not go there.
      std::vector<std::int32_t> low(static_cast<std::size_t>(lowCount[axis]) + 1);
      std::vector<std::int32_t> high(static_cast<std::size_t>(highCount[axis]) + 1);
      std::int32_t* toLow = low.data();
      std::int32_t* toHigh = high.data();
      for (const std::int32_t t : Triangles) {
        const TInt32Outbox& box = Boxes[static_cast<std::size_t>(t)];
        *toLow = t;
        *toHigh = t;
        toLow += box.Lower[axis] <= lowUpper[axis];
        toHigh += box.Upper[axis] >= highLower[axis];
      }
      low.pop_back();
      high.pop_back();
      // Frees the parent's list before going down, so it does not stay in memory through the
      // recursion.
      Triangles = std::vector<std::int32_t>();
      // The children are kept by address, so the container must not move its elements when it
      // grows.
      _low = &Area.Buckets->emplace_back(_tree, lowBox);
      _high = &Area.Buckets->emplace_back(_tree, highBox);
      // A negative level stays -1 and never reaches the 0 that stops the top pass.
      const std::int32_t deeper = Levels < 0 ? -1 : Levels - 1;
      _low->Split(std::move(low), Boxes, Area, deeper, Pending);
      _high->Split(std::move(high), Boxes, Area, deeper, Pending);
      return;
    }
  }
  // A leaf above the split depth is built with the subtrees (in tree order).
  if (Pending != nullptr) {
    Pending->push_back(TPendingSplit{this, std::move(Triangles)});
    return;
  }
  _count = static_cast<std::int32_t>(n);
  Area.Leaves.push_back(TPendingSplit{this, std::move(Triangles)});
  // Slightly more than the n * (n - 1) / 2 pairs a walk tests (12 against 10 for n = 5), so the
  // progress does not pass 100 percent.
  Area.Pairs += n * n / 2;
}

void TTB_SceneBucket::ForEachPair(const TTB_PairCallback& Callback, TProgressHandler* Progress,
                                  const TCancelQuery& Cancel) {
  TTB_PairWalk walk;
  ForEachPair(Callback, Progress, Cancel, walk);
  // Adds the pairs left over from the last unfinished step to the shared count.
  _tree->FinishWalk(walk);
}

void TTB_SceneBucket::ForEachPair(const TTB_PairCallback& Callback, TProgressHandler* Progress,
                                  const TCancelQuery& Cancel, TTB_PairWalk& Walk) {
  LUM_ASSERT(Callback != nullptr, kUnit);
  if (_low || _high) {
    LUM_ASSERT(_low && _high, kUnit);
    _low->ForEachPair(Callback, Progress, Cancel, Walk);
    _high->ForEachPair(Callback, Progress, Cancel, Walk);
    return;
  }
  // Pending carries over from leaf to leaf and stays below the stride, which keeps the subtraction
  // below from going negative.
  LUM_ASSERT(Walk.Pending >= 0 && Walk.Pending < kProgressStride, kUnit);
  const TTB_SceneBucketEntry* entries = Entries();
  const std::size_t n = static_cast<std::size_t>(_count);
  for (std::size_t p = 0; p < n; ++p) {
    const TTB_SceneBucketEntry& first = entries[p];
    auto test = [&](std::size_t q) {
      const TTB_SceneBucketEntry& second = entries[q];
      if (Overlap(first.Box, second.Box)) Callback(first.Triangle, second.Triangle);
    };
    // Runs of pairs up to the one that completes a progress step; that one
    // is visited after the step's progress and cancel query.
    for (std::size_t q = p + 1; q < n;) {
      // With Pending at 998, quiet is 1: one more pair is tested, and the pair after it completes
      // the step of 1000.
      const auto quiet = static_cast<std::size_t>(kProgressStride - 1 - Walk.Pending);
      const std::size_t end = std::min(n, q + quiet);
      Walk.Pending += static_cast<std::int64_t>(end - q);
      for (; q < end; ++q) test(q);
      if (q == n) break;
      Walk.Pending = 0;
      // fetch_add returns the count before the addition, so the stride is added again to include
      // this step.
      const std::int64_t visited = _tree->_visitedPairs.fetch_add(kProgressStride) + kProgressStride;
      if (Progress) Progress->SetProgress(static_cast<std::int32_t>(visited * 100 / _tree->_estimatedPairs), "");
      if (Cancel && Cancel()) throw ECalculationTerminated();
      test(q++);
    }
  }
}

// A box the ray misses cuts off its whole subtree.
void TTB_SceneBucket::ForEachRayHit(TTB_SceneBucketRay& Ray) const {
  if (!Ray.IntersectsBox(_box)) return;
  if (_low && _high) {
    _low->ForEachRayHit(Ray);
    _high->ForEachRayHit(Ray);
    return;
  }
  const TTB_SceneBucketEntry* entries = Entries();
  for (std::int32_t i = 0; i < _count; ++i)
    if (Ray.IntersectsBox(entries[i].Box)) Ray.ProcessTriangle(_tree->_scene->GetTriangle(entries[i].Triangle));
}

TTB_SceneBucketTree::TTB_SceneBucketTree(const TTB_Scene* Scene) : _scene(Scene) {
  LUM_ASSERT(Scene != nullptr, kUnit);
  const std::int32_t count = Scene->GetTriangleCount();
  std::vector<TInt32Outbox> boxes(static_cast<std::size_t>(count));
  std::vector<std::int32_t> triangles(static_cast<std::size_t>(count));
  // The triangles' boxes side by side; the scene's box is the union of the
  // blocks' boxes (the same in any order).
  constexpr std::int32_t kBoxBlock = 16384;
  std::vector<TInt32Outbox> blockBoxes(static_cast<std::size_t>((count + kBoxBlock - 1) / kBoxBlock));
  ForBlocks(count, kBoxBlock, [&](std::int32_t Begin, std::int32_t End) {
    // Each block writes only its own slot, so the blocks need no lock.
    TInt32Outbox& block = blockBoxes[static_cast<std::size_t>(Begin / kBoxBlock)];
    for (std::int32_t i = Begin; i < End; ++i) {
      const TTB_SceneTriangle* triangle = Scene->GetTriangle(i);
      const TInt32Vector& p0 = *Scene->GetVertex(triangle->Vertices[0]);
      const TInt32Vector& p1 = *Scene->GetVertex(triangle->Vertices[1]);
      const TInt32Vector& p2 = *Scene->GetVertex(triangle->Vertices[2]);
      triangles[static_cast<std::size_t>(i)] = i;
      GI3D_BoxOfTriangle(boxes[static_cast<std::size_t>(i)], p0, p1, p2);
      // The block's box starts from a real point; otherwise its initial value would be merged into
      // the union.
      if (i == Begin) block = TInt32Outbox{p0, p0};
      for (const TInt32Vector* p : {&p0, &p1, &p2}) GI3D_BoxAddPoint(block, *p);
    }
  });
  for (std::size_t b = 0; b < blockBoxes.size(); ++b) {
    if (b == 0) _box = blockBoxes[0];
    GI3D_BoxAddPoint(_box, blockBoxes[b].Lower);
    GI3D_BoxAddPoint(_box, blockBoxes[b].Upper);
  }
  _root = &_buckets.emplace_back(this, _box);
  // The top levels here, then the subtrees below them side by side, each
  // with its own buckets; the leaves' entries are then written in tree
  // order.
  std::vector<TTB_SceneBucket::TPendingSplit> pending;
  // No leaf lands in this area: while a pending list is given, Split sends leaves there instead.
  // So only the subtree areas are summed below.
  TTB_SceneBucket::TBuildArea top{&_buckets, {}, 0};
  _root->Split(std::move(triangles), boxes, top, kParallelLevels, &pending);
  const auto subtrees = static_cast<std::int32_t>(pending.size());
  // Sized once, before the areas take pointers to its elements.
  _subtreeBuckets.resize(pending.size());
  std::vector<TTB_SceneBucket::TBuildArea> areas;
  for (std::size_t i = 0; i < pending.size(); ++i) areas.push_back({&_subtreeBuckets[i], {}, 0});
  // Small scenes stay on the calling thread (starting threads would cost more).
  const std::int32_t perThread = count < kParallelTriangles ? std::max(subtrees, 1) : 1;
  ForBlocks(subtrees, perThread, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End; ++i) {
      auto& [bucket, list] = pending[static_cast<std::size_t>(i)];
      // A bucket that was already found to be a leaf is tested again with the same list, comes to
      // the same result and is now recorded in its area.
      bucket->Split(std::move(list), boxes, areas[static_cast<std::size_t>(i)]);
    }
  });
  // Each leaf's place among the entries in tree order; the areas then
  // write their leaves' entries side by side.
  std::size_t total = 0;
  // Areas and leaves are visited in tree order, whichever thread built them: leaves of 3, 5 and 2
  // triangles start at 0, 3 and 8.
  for (auto& area : areas) {
    for (auto& [leaf, list] : area.Leaves) {
      leaf->_first = static_cast<std::int32_t>(total);
      total += list.size();
    }
    _estimatedPairs += area.Pairs;
  }
  // The full size is set before the blocks write, so the array does not move and each leaf fills
  // its own range.
  _entries.resize(total);
  ForBlocks(subtrees, perThread, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End; ++i)
      for (auto& [leaf, list] : areas[static_cast<std::size_t>(i)].Leaves) {
        TTB_SceneBucketEntry* entry = _entries.data() + leaf->_first;
        for (const std::int32_t t : list) *entry++ = TTB_SceneBucketEntry{t, boxes[static_cast<std::size_t>(t)]};
        list = std::vector<std::int32_t>();
      }
  });
  // The progress divides by this, and a tree whose leaves hold one triangle each has an estimate
  // of 0.
  if (_estimatedPairs < 1) _estimatedPairs = 1;
}

void TTB_SceneBucketTree::ForEachCandidatePair(const TTB_PairCallback& Callback, TProgressHandler* Progress,
                                               const TCancelQuery& Cancel) {
  _visitedPairs.store(0);
  _root->ForEachPair(Callback, Progress, Cancel);
}

void TTB_SceneBucketTree::FinishWalk(TTB_PairWalk& Walk) {
  _visitedPairs.fetch_add(Walk.Pending);
  // Cleared so that a second call adds nothing.
  Walk.Pending = 0;
}

void TTB_SceneBucketTree::ForEachRayHit(TTB_SceneBucketRay* Ray) const {
  LUM_ASSERT(Ray != nullptr, kUnit);
  _root->ForEachRayHit(*Ray);
}

void TTB_SceneBucketTree::CollectLeaves(std::vector<TTB_SceneBucket*>& List) const {
  std::vector<TTB_SceneBucket*> stack{_root};
  while (!stack.empty()) {
    TTB_SceneBucket* bucket = stack.back();
    stack.pop_back();
    if (bucket->_low && bucket->_high) {
      // The high child is pushed first so that the low one is popped first, which lists the leaves
      // in the order of their entries. List is appended to, not cleared.
      stack.push_back(bucket->_high);
      stack.push_back(bucket->_low);
    } else {
      List.push_back(bucket);
    }
  }
}
