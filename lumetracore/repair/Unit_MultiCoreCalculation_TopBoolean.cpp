/*
 * Triangulates the planes of a boolean scene in chunks on several threads and merges the results
 * into one main triangulation. Each task borrows a working set, which builds a private
 * triangulation when it first needs one and adds to it over later tasks. Planes with a single
 * uncrossed triangle are left to the merge. MergeInto must follow the last task: it maps private
 * nodes to main ones, orders everything by content and frees the working sets and the map, so it
 * can run only once.
 */
#include "Unit_MultiCoreCalculation_TopBoolean.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>

#include "Unit_MultiCoreCalculation_Offline.h"
#include "Unit_ParallelBlocks.h"
#include "Unit_System.h"

namespace {
constexpr const char* kUnit = "Unit_MultiCoreCalculation_TopBoolean";
// Atomic because worker threads read it in Execute while another thread may set it.
std::atomic<TTopBooleanTaskHook> gTaskHook{nullptr};

// Faces by plane (a counting sort over PlaneCount planes) and, within a
// plane, by corners. A plane outside [0, PlaneCount) sorts all by comparison.
template <typename TFace>
void SortByPlaneAndCorners(std::vector<TFace>& Faces, std::int32_t PlaneCount) {
  const bool inRange = std::all_of(Faces.begin(), Faces.end(), [PlaneCount](const TFace& F) {
    return F.Plane >= 0 && F.Plane < PlaneCount;
  });
  if (!inRange) {
    std::sort(Faces.begin(), Faces.end(), [](const TFace& A, const TFace& B) {
      if (A.Plane != B.Plane) return A.Plane < B.Plane;
      return A.Corners < B.Corners;
    });
    return;
  }
  // Plane p is counted in end[p + 1], so after the summing end[p] is where plane p starts. Faces
  // on planes 0, 2, 0, 1 with PlaneCount 3 give the table 0, 2, 3, 4.
  std::vector<std::size_t> end(static_cast<std::size_t>(PlaneCount) + 1, 0);
  for (const TFace& f : Faces) ++end[static_cast<std::size_t>(f.Plane) + 1];
  for (std::size_t p = 1; p < end.size(); ++p) end[p] += end[p - 1];
  std::vector<TFace> sorted(Faces.size());
  // Each placement moves the start of its plane on by one; the table of the example ends as 2, 3,
  // 4, 4.
  for (const TFace& f : Faces) sorted[end[static_cast<std::size_t>(f.Plane)]++] = f;
  Faces.swap(sorted);
  // After the swap this holds the unsorted faces; their memory is given back before the planes are
  // sorted.
  sorted = std::vector<TFace>();
  // end[p] is now where plane p's faces end (and plane p + 1's begin).
  std::size_t begin = 0;
  for (std::size_t p = 0; p + 1 < end.size(); ++p) {
    const std::size_t last = end[p];
    // A plane with one face or none is in order already.
    if (last - begin > 1)
      std::sort(Faces.begin() + static_cast<std::ptrdiff_t>(begin), Faces.begin() + static_cast<std::ptrdiff_t>(last),
                [](const TFace& A, const TFace& B) { return A.Corners < B.Corners; });
    begin = last;
  }
}

}  // namespace

void SetTopBooleanTaskHook(TTopBooleanTaskHook Hook) { gTaskHook.store(Hook); }

// Null stands for three cases: the plane is empty, holds several triangles, or its one triangle is
// crossed. The working sets skip a plane when the result is not null and the merge adds exactly
// those planes, so both must get the same answer or a plane would be lost or done twice.
const TTB_SceneTriangle* TB_LoneTriangleOfPlane(const TTB_Scene* Scene, const TTB_IntersectionMap* Map,
                                                std::int32_t Plane) {
  const TTB_SceneTriangle* first = Scene->GetFirstTriangleOfPlane(Plane);
  if (first == nullptr || Scene->GetNextTriangleOnPlane(first) != nullptr) return nullptr;
  return Map->HasIntersections(first->Index) ? nullptr : first;
}

// Only the universe and the predicates are made here, one pair per working set, so that sets on
// different threads do not compute in a shared universe. The triangulation waits for the first
// plane that needs it.
TMultiCoreCalculation_TopBooleanObject::TMultiCoreCalculation_TopBooleanObject(
    TTB_Scene* Scene, TTB_IntersectionContainer* Intersections, const TTB_Triangulation* Main,
    const TTB_IntersectionMap* Map)
    : _universe(std::make_unique<TNumberUniverse64>()),
      _predicates(std::make_unique<TTB_Interface_Implementation>(_universe.get())),
      _scene(Scene),
      _intersections(Intersections),
      _main(Main),
      _map(Map) {
  LUM_ASSERT(Scene != nullptr && Intersections != nullptr && Main != nullptr, kUnit);
}

TMultiCoreCalculation_TopBooleanObject::~TMultiCoreCalculation_TopBooleanObject() {
  // The triangulator reads the triangulation, which computes in the universe.
  _triangulator.reset();
  _triangulation.reset();
  _predicates.reset();
  _universe.reset();
}

// The triangulator goes first because it reads the triangulation. A set that has already built its
// triangulation cannot build another after this, as _main was cleared then.
void TMultiCoreCalculation_TopBooleanObject::Release() {
  _triangulator.reset();
  _triangulation.reset();
}

// Last is inclusive and may lie beyond the scene, as it does for a short final chunk; it is cut to
// the last plane.
void TMultiCoreCalculation_TopBooleanObject::TriangulatePlanes(std::int32_t First, std::int32_t Last) {
  Last = std::min(Last, _scene->GetPlaneCount() - 1);
  // Planes of one triangle without crossings are copied by the merge.
  if (_map != nullptr) {
    while (First <= Last && TB_LoneTriangleOfPlane(_scene, _map, First) != nullptr) ++First;
    // A chunk of lone planes alone ends here without building a triangulation. A set that saw
    // nothing else has none, and MergeInto passes over it.
    if (First > Last) return;
  }
  if (_triangulation == nullptr) {
    LUM_ASSERT(_main != nullptr, kUnit);
    // Building this on first use puts the work on the worker thread and spares sets that are never
    // needed.
    _triangulation.reset(
        TTB_Triangulation::CreateFromMain(_scene, false, _intersections, false, _predicates.get(), _main));
    // Nodes present at this moment come from the main triangulation and have the same index there;
    // nodes added later are numbered from here on. MergeInto tells the two kinds apart by this
    // count, so it must be taken before any plane is triangulated.
    _sharedNodes = _triangulation->GetNodeCount();
    _triangulator = std::make_unique<TTB_Triangulator_Implementation>(_triangulation.get(), _universe.get(), _map);
    _main = nullptr;
  }
  // The loop above skipped only the lone planes at the start of the range; those further in are
  // left out here.
  for (std::int32_t plane = First; plane <= Last; ++plane)
    if (_map == nullptr || TB_LoneTriangleOfPlane(_scene, _map, plane) == nullptr) _triangulator->TriangulatePlane(plane);
  // Idle working sets keep only their triangulation.
  _triangulator->ReleaseKernels();
}

TMultiCoreCalculation_TopBoolean::TMultiCoreCalculation_TopBoolean(TTB_Scene* Scene,
                                                                   TTB_IntersectionContainer* Intersections,
                                                                   TTB_Triangulation* Main, std::int32_t ChunkSize,
                                                                   std::int32_t PoolSize)
    : _chunkSize(ChunkSize) {
  LUM_ASSERT(Scene != nullptr && Intersections != nullptr && Main != nullptr, kUnit);
  // A PoolSize of 0 asks for one working set per thread of the usual limit: 8 processors give 12
  // sets.
  if (PoolSize == 0) PoolSize = TMultiCoreThreadLimit(TSystemInformation::NumberOfProcessors());
  LUM_ASSERT(ChunkSize >= 1 && PoolSize >= 1, kUnit);
  _map = std::make_unique<TTB_IntersectionMap>(Intersections, Scene);
  for (std::int32_t i = 0; i < PoolSize; ++i) {
    // The sets share one intersection map, which must therefore outlive them; the merge frees it
    // after the sets.
    _sets.push_back(std::make_unique<TMultiCoreCalculation_TopBooleanObject>(Scene, Intersections, Main, _map.get()));
    _pool.push_back(_sets.back().get());
  }
  _scene = Scene;
  _planeCount = Scene->GetPlaneCount();
  // The counter has 64 bits because a step past the last plane could exceed 32. With 10 planes and
  // ChunkSize 4 the chunks start at planes 0, 4 and 8.
  for (std::int64_t first = 0; first < _planeCount; first += ChunkSize)
    _chunks.push_back(std::make_unique<TMultiCoreCalculation_TopBooleanData>(static_cast<std::int32_t>(first)));
  OrderChunksByWork(Intersections);
}

void TMultiCoreCalculation_TopBoolean::OrderChunksByWork(const TTB_IntersectionContainer* Intersections) {
  // A chunk's work: the triangles on its planes that are not lone (a plane
  // of several triangles or a crossed triangle) and the crossings on them.
  std::vector<std::int64_t> work(_chunks.size(), 0);
  // A plane outside the scene's range belongs to no chunk; SIZE_MAX marks it, and the callers
  // leave it out of the sums. With ChunkSize 4, plane 9 falls in chunk 2.
  const auto chunkOf = [this](std::int32_t Plane) {
    return Plane >= 0 && Plane < _planeCount ? static_cast<std::size_t>(Plane / _chunkSize) : SIZE_MAX;
  };
  const std::int32_t triangles = _scene->GetTriangleCount();
  // The triangles per plane are counted in a pass of their own, since whether a triangle is lone
  // is known only once its whole plane has been counted.
  std::vector<std::int32_t> onPlane(static_cast<std::size_t>(_planeCount), 0);
  for (std::int32_t t = 0; t < triangles; ++t)
    if (const std::int32_t plane = _scene->GetTriangle(t)->Plane; chunkOf(plane) != SIZE_MAX)
      ++onPlane[static_cast<std::size_t>(plane)];
  for (std::int32_t t = 0; t < triangles; ++t) {
    const TTB_SceneTriangle* triangle = _scene->GetTriangle(t);
    const std::size_t c = chunkOf(triangle->Plane);
    if (c == SIZE_MAX) continue;
    if (onPlane[static_cast<std::size_t>(triangle->Plane)] > 1 || _map->HasIntersections(triangle->Index)) ++work[c];
  }
  for (std::int32_t i = 0; i < Intersections->GetCount(); ++i) {
    const TTB_IntersectionEntry& entry = Intersections->GetEntry(i);
    // Each crossing adds one to the chunk of either triangle, so one within a single chunk adds
    // two there. A plane of 3 triangles, one of them in 2 crossings with other chunks, makes 3 + 2
    // = 5 for its chunk.
    for (const std::int32_t t : {entry.A, entry.B}) {
      if (t < 0 || t >= triangles) continue;
      if (const std::size_t c = chunkOf(_scene->GetTriangle(t)->Plane); c != SIZE_MAX) ++work[c];
    }
  }
  // The chunks with the most work go first, so that no long task starts
  // last while the other threads idle (ties in chunk order).
  _order.resize(_chunks.size());
  // The sort starts from plain chunk order, which is what lets the stable sort settle ties that
  // way.
  for (std::size_t i = 0; i < _order.size(); ++i) _order[i] = static_cast<std::int32_t>(i);
  std::stable_sort(_order.begin(), _order.end(), [&work](std::int32_t A, std::int32_t B) {
    return work[static_cast<std::size_t>(A)] > work[static_cast<std::size_t>(B)];
  });
}

const TMultiCoreCalculation_TopBooleanData& TMultiCoreCalculation_TopBoolean::GetChunk(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < static_cast<std::int32_t>(_chunks.size()), kUnit);
  return *_chunks[static_cast<std::size_t>(Index)];
}

TMultiCoreCalculationTask* TMultiCoreCalculation_TopBoolean::GetNextTask() {
  if (_nextChunk >= TaskCount()) return nullptr;
  // This happens when more tasks are in progress than there are working sets, so the thread limit
  // of the run must not exceed PoolSize.
  if (_pool.empty()) throw EGeneralException("no triangulation available!");
  TMultiCoreCalculation_TopBooleanObject* set = _pool.back();
  _pool.pop_back();
  const auto chunk = static_cast<std::size_t>(_order[static_cast<std::size_t>(_nextChunk)]);
  auto* task = new TMultiCoreCalculationTask_TopBoolean(this, _chunks[chunk].get(), _chunkSize, set);
  // The position moves on only after the task exists, so an exception while making it does not
  // skip a chunk.
  ++_nextChunk;
  return task;
}

void TMultiCoreCalculation_TopBoolean::MergeInto(TTB_Triangulation* Main) {
  LUM_ASSERT(Main != nullptr, kUnit);
  // Which working set triangulated a plane, and in which order, depends on
  // timing. The merge therefore orders by content alone: new nodes by their
  // exact position, faces by plane and then by their corners' main indices,
  // edges by their first face. Nodes and edges no face uses are dropped.
  constexpr std::int32_t kUnused = -1;
  // Slot points into a node map, so that the main index can be written back after sorting, without
  // finding the set again.
  struct TSetNode {
    const TTB_TriangulationNode* Node;
    std::int32_t* Slot;
  };
  struct TSetFace {
    TTB_TriangulationFaceData Data;
    std::int32_t Plane;
    std::array<std::int32_t, 3> Corners;  // main indices, smallest first
  };
  // These three lists run in step: position s means the same working set in each. Sets without a
  // triangulation are left out, so s is not an index into _sets.
  std::vector<const TTB_Triangulation*> owns;
  std::vector<std::vector<std::int32_t>> nodeMaps;  // per set: private index - shared -> main index
  std::vector<std::int32_t> shareds;
  for (const auto& set : _sets) {
    const TTB_Triangulation* own = set->GetTriangulation();
    if (own == nullptr) continue;
    const std::int32_t shared = set->GetSharedNodeCount();
    LUM_ASSERT(shared <= Main->GetNodeCount(), kUnit);
    owns.push_back(own);
    shareds.push_back(shared);
    nodeMaps.emplace_back(static_cast<std::size_t>(std::max(own->GetNodeCount() - shared, 0)), kUnused);
  }
  // Gives the place of a private node's main index, or null for a shared node, whose own index is
  // already the main one. With 100 shared nodes, node 103 uses slot 3.
  const auto slotOf = [&](std::size_t Set, const TTB_TriangulationNode* Node) -> std::int32_t* {
    const std::int32_t shared = shareds[Set];
    if (Node->Index < shared) return nullptr;
    if (Node->Index >= owns[Set]->GetNodeCount()) throw EGeneralException("invalid triangulation node");
    return &nodeMaps[Set][static_cast<std::size_t>(Node->Index - shared)];
  };
  std::vector<TSetNode> fresh;
  std::size_t faceTotal = 0;
  for (std::size_t s = 0; s < owns.size(); ++s) {
    const TTB_Triangulation* own = owns[s];
    faceTotal += static_cast<std::size_t>(own->GetFaceCount());
    for (std::int32_t i = 0; i < own->GetFaceCount(); ++i) {
      const TTB_TriangulationFace* f = own->GetFace(i);
      for (std::int32_t k = 0; k < 3; ++k) {
        // An edge must be the very one its triangulation holds under that index, so a face with a
        // foreign or stale edge ends the merge before the main triangulation has been changed.
        const std::int32_t index = f->Edges[k]->Index;
        if (index < 0 || index >= own->GetEdgeCount() || own->GetEdge(index) != f->Edges[k])
          throw EGeneralException("invalid triangulation edge");
      }
      for (const PTB_TriangulationNode n : TTB_Triangulation::GetFaceNodes(f)) {
        std::int32_t* slot = slotOf(s, n);
        // Nodes are shared by neighbouring faces; a slot no longer at kUnused means the node is
        // listed already, so it is added once. The placeholder 0 gives way to the main index
        // below.
        if (slot == nullptr || *slot != kUnused) continue;
        *slot = 0;  // listed
        fresh.push_back(TSetNode{n, slot});
      }
    }
  }
  std::sort(fresh.begin(), fresh.end(),
            [Main](const TSetNode& A, const TSetNode& B) { return Main->IsNodeBefore(A.Node, B.Node); });
  // Adding the nodes in sorted order makes their main indices independent of which set created
  // them. After this loop every listed slot holds a main index, which the faces below rely on.
  for (const TSetNode& entry : fresh) {
    const TTB_TriangulationNode* n = entry.Node;
    *entry.Slot = Main->AddNodeWithApprox(n->Point[0], n->Point[1], n->Point[2], n->Approx)->Index;
  }
  fresh = std::vector<TSetNode>();
  std::vector<TSetFace> faces;
  // At most one lone triangle is added per plane, so this total is an upper bound and the list
  // never regrows.
  faceTotal += static_cast<std::size_t>(_planeCount);
  faces.reserve(faceTotal);
  for (std::size_t s = 0; s < owns.size(); ++s) {
    const TTB_Triangulation* own = owns[s];
    for (std::int32_t i = 0; i < own->GetFaceCount(); ++i) {
      const TTB_TriangulationFace* f = own->GetFace(i);
      const auto nodes = TTB_Triangulation::GetFaceNodes(f);
      std::array<std::int32_t, 3> c{};
      for (std::size_t k = 0; k < 3; ++k) {
        const std::int32_t* slot = slotOf(s, nodes[k]);
        c[k] = slot == nullptr ? nodes[k]->Index : *slot;
      }
      // The same cycle, started at its smallest index.
      const std::size_t first = static_cast<std::size_t>(std::min_element(c.begin(), c.end()) - c.begin());
      // Corners 7, 3, 9 become 3, 9, 7. The direction of the face is kept, and the sort sees the
      // same corners whichever one the set began with.
      faces.push_back(TSetFace{f->Data, f->Plane, {c[first], c[(first + 1) % 3], c[(first + 2) % 3]}});
    }
  }
  // The planes the working sets left out: their one triangle, turned to
  // run positively about the plane's normal form, as the triangulator
  // copies it.
  // (Found side by side, listed in plane order.)
  std::vector<TSetFace> lone(static_cast<std::size_t>(_planeCount));
  // Char rather than bool, because a vector of bool packs neighbours into one byte, and blocks
  // writing side by side would then disturb each other. As it is, each plane writes only its own
  // two elements and no lock is needed.
  std::vector<char> hasLone(static_cast<std::size_t>(_planeCount), 0);
  ForBlocks(_planeCount, 8192, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t plane = Begin; plane < End; ++plane) {
      const TTB_SceneTriangle* t = TB_LoneTriangleOfPlane(_scene, _map.get(), plane);
      if (t == nullptr) continue;
      std::array<std::int32_t, 3> c{};
      for (std::size_t k = 0; k < 3; ++k) {
        const TTB_TriangulationNode* n = Main->GetVertexNode(t->Vertices[k]);
        LUM_ASSERT(n != nullptr, kUnit);
        c[k] = n->Index;
      }
      const std::int32_t group = _scene->GetGroup(t->Index);
      const bool positive = _scene->IsPositivelyOriented(t);
      // Exchanging two corners reverses the direction: 4, 8, 6 becomes 4, 6, 8. The stored group
      // is negated along with it, so a reversed triangle of group 2 carries -2.
      if (!positive) std::swap(c[1], c[2]);
      const std::size_t first = static_cast<std::size_t>(std::min_element(c.begin(), c.end()) - c.begin());
      lone[static_cast<std::size_t>(plane)] = TSetFace{TTB_TriangulationFaceData{t->Index, positive ? group : -group},
                                                       t->Plane,
                                                       {c[first], c[(first + 1) % 3], c[(first + 2) % 3]}};
      hasLone[static_cast<std::size_t>(plane)] = 1;
    }
  });
  // A single pass after the parallel one fixes the order; appending from the blocks would make it
  // depend on timing.
  for (std::size_t plane = 0; plane < lone.size(); ++plane)
    if (hasLone[plane]) faces.push_back(lone[plane]);
  lone = std::vector<TSetFace>();
  // Everything needed is copied out: the working sets (their
  // triangulations, universes and predicates) and the intersection map go
  // before the main triangulation grows.
  owns.clear();
  nodeMaps = std::vector<std::vector<std::int32_t>>();
  // The pool holds plain pointers into _sets, so it is emptied before the sets are destroyed.
  _pool.clear();
  _sets.clear();
  _map.reset();
  SortByPlaneAndCorners(faces, _planeCount);
  // A closed surface has three edges for every two faces.
  Main->ReserveEdges(static_cast<std::size_t>(Main->GetEdgeCount()) + faces.size() * 3 / 2 + 1);
  // The lookup slots of a face a few steps ahead are fetched early: the
  // edge lookups wait less on memory.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (i + kAhead < faces.size()) {
      const std::array<std::int32_t, 3>& ahead = faces[i + kAhead].Corners;
      // Eight faces ahead the three corner pairs are already known, as the list is fully sorted by
      // now. The test above stops this for the last eight faces.
      for (std::size_t k = 0; k < 3; ++k) Main->PrefetchEdge(ahead[k], ahead[(k + 1) % 3]);
    }
    const TSetFace& entry = faces[i];
    const std::array<std::int32_t, 3>& c = entry.Corners;
    PTB_TriangulationEdge edges[3];
    // Corners 3, 9, 7 ask for the edges 3-9, 9-7 and 7-3. The edges come up in the order of the
    // sorted faces, so their numbering follows from content as well.
    for (std::size_t k = 0; k < 3; ++k) edges[k] = Main->AddEdgeBetween(c[k], c[(k + 1) % 3]);
    Main->AddFace(edges[0], edges[1], edges[2], entry.Plane)->Data = entry.Data;
  }
}

TMultiCoreCalculationTask_TopBoolean::TMultiCoreCalculationTask_TopBoolean(
    TMultiCoreCalculation_TopBoolean* Calculation, TMultiCoreCalculation_TopBooleanData* Data, std::int32_t ChunkSize,
    TMultiCoreCalculation_TopBooleanObject* WorkingSet)
    : TMultiCoreCalculationTask(Calculation), _data(Data), _chunkSize(ChunkSize), _workingSet(WorkingSet) {
  LUM_ASSERT(Data != nullptr && WorkingSet != nullptr, kUnit);
}

// Neither progress nor the stop query is used, so a chunk once started runs to its end even when
// the run is being terminated.
void TMultiCoreCalculationTask_TopBoolean::Execute(TProgressHandler&, const TCancelQuery&) {
  if (const TTopBooleanTaskHook hook = gTaskHook.load()) hook(_data->FirstPlane);
  // The last plane is inclusive: first plane 8 with ChunkSize 4 gives 11. The sum is formed in 64
  // bits and capped, because a large ChunkSize would overflow 32.
  const std::int64_t last = static_cast<std::int64_t>(_data->FirstPlane) + _chunkSize - 1;
  _workingSet->TriangulatePlanes(_data->FirstPlane, static_cast<std::int32_t>(std::min<std::int64_t>(last, INT32_MAX)));
}

// The working set returns with its triangulation intact, so the next borrower adds its planes to
// the same one and the merge finds them all there. This runs on the thread that polls the handler,
// like GetNextTask, so the pool needs no lock.
void TMultiCoreCalculationTask_TopBoolean::Finished(std::uint8_t) {
  auto* calculation = static_cast<TMultiCoreCalculation_TopBoolean*>(GetCalculation());
  calculation->_pool.push_back(_workingSet);
  _workingSet = nullptr;
}
