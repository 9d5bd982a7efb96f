#include "lumetracore_impl_meshrepairer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "Unit_CalculationThread.h"
#include "Unit_CrossingFaces.h"
#include "Unit_QGM_BatchRepair.h"
#include "Unit_QGM_DegenerateFaceRemoval.h"
#include "Unit_MeshRefiner.h"
#include "Unit_QGM_MeshNodeSparsification.h"
#include "Unit_QGM_PinchedNodes.h"
#include "Unit_QGM_TopBoolean.h"
#include "Unit_TB_ResultResolution.h"
#include "Unit_TB_SameSurface.h"
#include "Unit_QGM_Stitching.h"
#include "Unit_RepeatSearch.h"
#include "Unit_ResultSoundness.h"
#include "Unit_ShellCalculation.h"

namespace {

// A progress sub-range from the current position to End, closed on every
// way out of the scope.
class TSubRange {
 public:
  TSubRange(TProgressHandler& progress, float end) : _progress(progress) { _progress.PushInterval(end); }
  ~TSubRange() { _progress.PopInterval(); }
  TSubRange(const TSubRange&) = delete;
  TSubRange& operator=(const TSubRange&) = delete;

 private:
  TProgressHandler& _progress;
};

float GridUnitOf(TQGM_VirtualMesh& mesh) {
  TOutbox box;
  mesh.GetOutbox(box, nullptr);
  return TQGM_TopBoolean::GridUnitForOutbox(box);
}

void TagNodesByIndex(TQGM_VirtualMesh& mesh) {
  const std::int32_t nodes = mesh.GetNodeCount();
  for (std::int32_t i = 0; i < nodes; ++i) mesh.GetNode(i)->tag = i;
}

// The longest edge the scene takes at a grid unit (32000 units, less a
// margin for snapping).
float LongestSceneEdge(float gridUnit) { return static_cast<float>(static_cast<double>(gridUnit) * 0.95 * 32000.0); }

// Whether RefineForGrid would split an edge of the mesh.
bool HasEdgeToRefine(TQGM_BasicMesh& mesh, float gridUnit) {
  const float longest = LongestSceneEdge(gridUnit);
  for (std::int32_t i = 0; i < mesh.GetEdgeCount(); ++i) {
    const TQGM_Edge* edge = mesh.GetEdge(i);
    if (!QGM_IsEdgeValid(edge)) continue;
    const float length = QGM_GetEdgeLength(edge);
    if (length >= longest && std::isfinite(length)) return true;
  }
  return false;
}

// RefineForGrid on a mesh known to have an edge to split.
void RefineEdges(TQGM_BasicMesh& mesh, float gridUnit) {
  {
    std::unique_ptr<TQGM_Mesh_Advanced> advanced = TQGM_Mesh_Advanced::CreateFromBasicMesh(&mesh, false);
    TMeshRefiner refiner(advanced.get());
    refiner.Refine(LongestSceneEdge(gridUnit), nullptr);
  }
  TagNodesByIndex(mesh);
}

// Splits edges so that no snapped edge exceeds the scene's 32000 units.
void RefineForGrid(TQGM_BasicMesh& mesh, float gridUnit) {
  // Most meshes have no edge the refiner would split: its mesh view is then
  // not built (the refiner would only have tagged every face).
  if (HasEdgeToRefine(mesh, gridUnit)) {
    RefineEdges(mesh, gridUnit);
    return;
  }
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) mesh.GetFace(i)->tag = 1;
  TagNodesByIndex(mesh);
}

// A mesh's box (one pass over its faces): the size helpers below take it,
// so that a caller asking several of them reads the mesh once.
TOutbox BoxOf(TQGM_VirtualMesh& mesh) {
  TOutbox box;
  mesh.GetOutbox(box, nullptr);
  return box;
}

double Diagonal(const TOutbox& box) {
  const double dx = static_cast<double>(box.Upper[0]) - box.Lower[0];
  const double dy = static_cast<double>(box.Upper[1]) - box.Lower[1];
  const double dz = static_cast<double>(box.Upper[2]) - box.Lower[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The factor of the repair lengths (stitch tolerances 0.005, 0.01, 0.002,
// 0.004 and 0.08, degenerate faces 0.002, node sparsification 0.003 and
// 0.001; its cube for the small-shell volume 0.001): they hold for models
// of diagonal 100 and more and shrink with smaller models, so that the unit
// a model is stored in does not decide what is stitched or removed.
float ToleranceScale(const TOutbox& box) {
  const double diagonal = Diagonal(box);
  if (!std::isfinite(diagonal) || !(diagonal > 0.0)) return 1.0f;
  return static_cast<float>(std::min(1.0, diagonal / 100.0));
}

// The factor of the default and extended repairs' lengths: ToleranceScale,
// and beyond a diagonal of 200 the diagonal / 100 again, so that a large
// model is repaired like the same model of diagonal 100, as small models
// are. The degenerate-face removal refines the mesh to edges below 30400 of
// its lengths (60.8 at factor 1) and counts in units of them: with fixed
// lengths a model of diagonal 1e3 to 1e4 was refined to hundreds of
// thousands of faces, and one of 1e6 to hundreds of millions (it ran out
// of memory). Diagonals from 100 to 200 keep the fixed lengths.
float RepairScale(const TOutbox& box) {
  constexpr double kFixedUpTo = 200.0;
  const double diagonal = Diagonal(box);
  if (std::isfinite(diagonal) && diagonal > kFixedUpTo) return static_cast<float>(diagonal / 100.0);
  return ToleranceScale(box);
}

void ScaleNodes(TQGM_VirtualMesh& mesh, float factor) {
  if (factor == 1.0f) return;
  for (std::int32_t i = 0; i < mesh.GetNodeCount(); ++i) {
    TQGM_Node* n = mesh.GetNode(i);
    n->x *= factor;
    n->y *= factor;
    n->z *= factor;
  }
}

// Scales a mesh's nodes by Factor for the life of the object.
class ScaledNodes {
 public:
  ScaledNodes(TQGM_VirtualMesh& mesh, float factor) : mesh_(mesh), factor_(factor) { ScaleNodes(mesh_, factor_); }
  ~ScaledNodes() { ScaleNodes(mesh_, 1.0f / factor_); }
  ScaledNodes(const ScaledNodes&) = delete;
  ScaledNodes& operator=(const ScaledNodes&) = delete;

 private:
  TQGM_VirtualMesh& mesh_;
  float factor_;
};

// Per axis, a point near the middle of a mesh's box (Box) by which every node
// coordinate moves exactly, there and back: a multiple of the float spacing
// at the box's far side. 0 on an axis where the box is not farther from the
// origin than it is long (nothing to gain), or where some coordinate would
// not move exactly.
std::array<float, 3> LocalOriginFor(TQGM_VirtualMesh& mesh, const TOutbox& box) {
  std::array<float, 3> origin{0.0f, 0.0f, 0.0f};
  for (std::size_t a = 0; a < 3; ++a) {
    const double lo = box.Lower[a], hi = box.Upper[a];
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi >= lo)) continue;
    const double nearest = lo > 0.0 ? lo : -hi;
    if (!(nearest > hi - lo)) continue;
    const float far = static_cast<float>(std::max(std::fabs(lo), std::fabs(hi)));
    const double spacing = static_cast<double>(std::nextafter(far, INFINITY)) - far;
    origin[a] = static_cast<float>(std::nearbyint((lo + hi) / 2.0 / spacing) * spacing);
  }
  for (std::int32_t i = 0; i < mesh.GetNodeCount(); ++i) {
    const TQGM_Node* n = mesh.GetNode(i);
    const float p[3] = {n->x, n->y, n->z};
    for (std::size_t a = 0; a < 3; ++a) {
      if (origin[a] != 0.0f &&
          static_cast<double>(p[a] - origin[a]) != static_cast<double>(p[a]) - static_cast<double>(origin[a]))
        origin[a] = 0.0f;
    }
  }
  return origin;
}

void MoveNodes(TQGM_VirtualMesh& mesh, const std::array<float, 3>& by) {
  if (by == std::array<float, 3>{0.0f, 0.0f, 0.0f}) return;
  for (std::int32_t i = 0; i < mesh.GetNodeCount(); ++i) {
    TQGM_Node* n = mesh.GetNode(i);
    n->x += by[0];
    n->y += by[1];
    n->z += by[2];
  }
}

// The power of two that brings Scale to 1 or more, as long as the
// coordinates of a mesh of box Box (moved to Origin) stay far from the
// largest single.
float EnlargementFor(const TOutbox& box, float scale, const std::array<float, 3>& origin = {0.0f, 0.0f, 0.0f}) {
  double extent = 0.0;
  for (std::size_t a = 0; a < 3; ++a) {
    extent = std::max({extent, std::fabs(static_cast<double>(box.Lower[a]) - origin[a]),
                       std::fabs(static_cast<double>(box.Upper[a]) - origin[a])});
  }
  if (!std::isfinite(extent)) return 1.0f;
  float factor = 1.0f;
  while (static_cast<double>(scale) * factor < 1.0 && extent * factor < 1e30 && factor < 0x1p100f) factor *= 2.0f;
  return factor;
}

// For a model whose engine grid unit would be held at its upper limit of 1
// (a box diagonal beyond 100000): the power of two below 1 that brings the
// diagonal to 100000 or less, so that the engine refines and snaps it as a
// model of that size (exact both ways). 1 for every other model.
float EngineShrinkageFor(const TOutbox& box) {
  constexpr double kLargestUncapped = 100000.0;
  const double diagonal = Diagonal(box);
  float factor = 1.0f;
  if (!std::isfinite(diagonal)) return factor;
  while (diagonal * factor > kLargestUncapped && factor > 0x1p-100f) factor *= 0.5f;
  return factor;
}

// Moves the current mesh of an instance to Origin and enlarges it by
// Factor, and puts whatever mesh the instance holds back when it goes (on
// failures too): the input's own nodes return exactly.
class EnlargedMesh {
 public:
  EnlargedMesh(TLumetraCoreMesh& mesh, const std::array<float, 3>& origin, float factor)
      : mesh_(mesh), origin_(origin), factor_(factor) {
    MoveNodes(mesh_.Mesh(), {-origin_[0], -origin_[1], -origin_[2]});
    ScaleNodes(mesh_.Mesh(), factor_);
  }
  ~EnlargedMesh() {
    ScaleNodes(mesh_.Mesh(), 1.0f / factor_);
    MoveNodes(mesh_.Mesh(), origin_);
  }
  EnlargedMesh(const EnlargedMesh&) = delete;
  EnlargedMesh& operator=(const EnlargedMesh&) = delete;

 private:
  TLumetraCoreMesh& mesh_;
  std::array<float, 3> origin_;
  float factor_;
};

// Valid edges with a single face: the borders of an open surface.
std::int32_t BorderEdgeCount(TQGM_VirtualMesh& mesh) {
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < mesh.GetEdgeCount(); ++i) {
    const TQGM_Edge* e = mesh.GetEdge(i);
    if (QGM_IsEdgeValid(e) && QGM_GetEdgeFaceCount(e) == 1) ++count;
  }
  return count;
}

// True when some value occurs twice in Keys (grouped by 26 bits of a hash).
bool HasRepeatedKey(const std::vector<std::uint64_t>& keys) {
  std::vector<std::uint32_t> buckets(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::uint64_t h = keys[i] + 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    buckets[i] = static_cast<std::uint32_t>((h ^ (h >> 31)) >> 38);
  }
  return HasRepeatedValue(keys, buckets);
}

// False only when no two valid edges of Mesh join the same two distinct
// nodes (then splitting such edges would change nothing): one pass over the
// edges and a radix sort of their node pairs. True when the node tags are
// not the node indices.
bool MayHaveEdgesOnOneNodePair(TQGM_VirtualMesh& mesh) {
  const auto count = static_cast<std::uint64_t>(mesh.GetNodeCount());
  for (std::int32_t i = 0; i < mesh.GetNodeCount(); ++i)
    if (mesh.GetNode(i)->tag != i) return true;
  std::vector<std::uint64_t> pairs;
  pairs.reserve(static_cast<std::size_t>(mesh.GetEdgeCount()));
  for (std::int32_t i = 0; i < mesh.GetEdgeCount(); ++i) {
    const TQGM_Edge* e = mesh.GetEdge(i);
    if (!QGM_IsEdgeValid(e) || e->node0 == e->node1) continue;
    const auto a = static_cast<std::uint64_t>(std::min(e->node0->tag, e->node1->tag));
    const auto b = static_cast<std::uint64_t>(std::max(e->node0->tag, e->node1->tag));
    pairs.push_back(a * count + b);
  }
  return HasRepeatedKey(pairs);
}

// Deleted faces or edges, edges on no face or nodes on no face.
bool HasStrayRecords(TQGM_VirtualMesh& mesh) {
  if (mesh.HasDeletedFaces()) return true;
  TagNodesByIndex(mesh);
  std::vector<bool> used(static_cast<std::size_t>(mesh.GetNodeCount()), false);
  for (std::int32_t i = 0; i < mesh.GetEdgeCount(); ++i) {
    const TQGM_Edge* e = mesh.GetEdge(i);
    if (!QGM_IsEdgeValid(e) || QGM_GetEdgeFaceCount(e) == 0) return true;
    used[static_cast<std::size_t>(e->node0->tag)] = true;
    used[static_cast<std::size_t>(e->node1->tag)] = true;
  }
  return std::find(used.begin(), used.end(), false) != used.end();
}

// Mesh itself, or when it holds stray records a compact copy of its faces
// (their records copied along; node order kept). Node tags end as indices.
std::unique_ptr<TQGM_BasicMesh> Compacted(std::unique_ptr<TQGM_BasicMesh> mesh) {
  if (!HasStrayRecords(*mesh)) return mesh;
  {
    std::unique_ptr<TQGM_Mesh_Advanced> view = TQGM_Mesh_Advanced::CreateFromBasicMesh(mesh.get(), false);
    view->DeleteUnusedEdges();
  }
  TagNodesByIndex(*mesh);
  auto compact = std::make_unique<TQGM_BasicMesh>();
  compact->AddMesh(mesh.get(), nullptr, false, false);
  TagNodesByIndex(*compact);
  return compact;
}

// The advanced mesh owning a compacted Mesh.
std::unique_ptr<TQGM_Mesh_Advanced> CompactedAdvanced(std::unique_ptr<TQGM_BasicMesh> mesh) {
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Compacted(std::move(mesh)).release(), true);
}

// Nodes of at most this count let a face's three node indices share one
// 64-bit key.
constexpr std::uint64_t kTripleKeyNodes = std::uint64_t{1} << 21;

// The sorted node indices (node tags) of a valid face as one key below
// Nodes cubed; Nodes at most kTripleKeyNodes.
std::uint64_t TripleKey(const TQGM_Face* f, std::uint64_t nodes) {
  const TQGM_FaceNodes n = QGM_GetFaceNodes(f);
  std::array<std::uint64_t, 3> ids{static_cast<std::uint64_t>(n[0]->tag), static_cast<std::uint64_t>(n[1]->tag),
                                   static_cast<std::uint64_t>(n[2]->tag)};
  std::sort(ids.begin(), ids.end());
  return (ids[0] * nodes + ids[1]) * nodes + ids[2];
}

// True when two valid faces of Mesh use the same three nodes (in either
// orientation). Node tags must be the node indices.
bool HasFacesOnOneNodeTriple(TQGM_VirtualMesh& mesh) {
  const auto nodes = static_cast<std::uint64_t>(mesh.GetNodeCount());
  if (nodes <= kTripleKeyNodes) {
    std::vector<std::uint64_t> keys;
    keys.reserve(static_cast<std::size_t>(mesh.GetFaceCount()));
    for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
      const TQGM_Face* f = mesh.GetFace(i);
      if (QGM_IsFaceValid(f)) keys.push_back(TripleKey(f, nodes));
    }
    return HasRepeatedKey(keys);
  }
  std::vector<std::array<std::int32_t, 3>> nodeSets;
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    const TQGM_Face* f = mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    const TQGM_FaceNodes n = QGM_GetFaceNodes(f);
    std::array<std::int32_t, 3> ids{n[0]->tag, n[1]->tag, n[2]->tag};
    std::sort(ids.begin(), ids.end());
    nodeSets.push_back(ids);
  }
  std::sort(nodeSets.begin(), nodeSets.end());
  return std::adjacent_find(nodeSets.begin(), nodeSets.end()) != nodeSets.end();
}

// Empty when Mesh is a non-empty closed surface in which no two faces share
// a node pair on the same side (no edge of more than two faces), no two
// faces have the same nodes, orientations agree and (with Pinched) no node
// joins separate fans of faces; else what is wrong with it. NoRepeats: the
// caller has found no two faces on the same nodes already.
std::string SurfaceFault(TQGM_VirtualMesh& mesh, bool pinched = true, bool noRepeats = false) {
  TagNodesByIndex(mesh);
  const auto nodes = static_cast<std::uint64_t>(mesh.GetNodeCount());
  std::vector<std::uint64_t> directed;
  directed.reserve(static_cast<std::size_t>(mesh.GetFaceCount()) * 3);
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    TQGM_Face* f = mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    const TQGM_FaceNodes n = QGM_GetFaceNodes(f);
    for (std::size_t k = 0; k < 3; ++k)
      directed.push_back(static_cast<std::uint64_t>(n[k]->tag) * nodes + static_cast<std::uint64_t>(n[(k + 1) % 3]->tag));
  }
  if (directed.empty()) return "empty";
  if (HasRepeatedKey(directed)) return "non-manifold (a node pair on more than two faces)";
  directed = {};
  if (!noRepeats && HasFacesOnOneNodeTriple(mesh)) return "two faces have the same corners";
  if (!mesh.IsClosed()) return "open";
  if (mesh.HasOrientationConflict()) return "inconsistently oriented";
  if (pinched && QGM_HasPinchedNode(mesh)) return "non-manifold (a node joins separate fans of faces)";
  return "";
}

// Deletes both faces of every pair on the same three nodes in opposite
// orientations (two faces back to back enclose nothing), and all but the
// first of faces repeated in the same orientation, then glues the border
// edges this leaves on the same node pair. Returns the faces deleted.
std::int32_t RemoveRepeatedFaces(TQGM_Mesh_Advanced& mesh) {
  TagNodesByIndex(mesh);
  if (!HasFacesOnOneNodeTriple(mesh)) return 0;
  struct TKey {
    std::array<std::int32_t, 3> nodes;
    bool forward;  // the corner cycle runs in the order of the sorted nodes
    TQGM_Face* face;
  };
  std::vector<TKey> keys;
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    TQGM_Face* f = mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    const TQGM_FaceNodes n = QGM_GetFaceNodes(f);
    std::array<std::int32_t, 3> ids{n[0]->tag, n[1]->tag, n[2]->tag};
    // Even rotations of the sorted order keep the cycle's direction.
    const std::size_t low = static_cast<std::size_t>(std::min_element(ids.begin(), ids.end()) - ids.begin());
    const bool forward = ids[(low + 1) % 3] < ids[(low + 2) % 3];
    std::sort(ids.begin(), ids.end());
    keys.push_back({ids, forward, f});
  }
  std::sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) {
    return a.nodes != b.nodes ? a.nodes < b.nodes : a.face->index < b.face->index;
  });
  std::int32_t deleted = 0;
  std::vector<TQGM_Face*> forward, backward;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i;
    forward.clear();
    backward.clear();
    for (; j < keys.size() && keys[j].nodes == keys[i].nodes; ++j) (keys[j].forward ? forward : backward).push_back(keys[j].face);
    if (j - i > 1) {
      const std::size_t pairs = std::min(forward.size(), backward.size());
      std::vector<TQGM_Face*> gone(forward.begin(), forward.begin() + static_cast<std::ptrdiff_t>(pairs));
      gone.insert(gone.end(), backward.begin(), backward.begin() + static_cast<std::ptrdiff_t>(pairs));
      for (std::vector<TQGM_Face*>* rest : {&forward, &backward}) {
        for (std::size_t k = pairs + 1; k < rest->size(); ++k) gone.push_back((*rest)[k]);
      }
      for (TQGM_Face* f : gone) mesh.DeleteFaceWithEdges(f);
      deleted += static_cast<std::int32_t>(gone.size());
    }
    i = j;
  }
  if (deleted != 0) mesh.MergeDoubleBorderEdges(false, true);
  return deleted;
}

// Gives every further fan of faces at a pinched node of a closed Mesh its
// own node at the same place: the surface stays closed and becomes a
// 2-manifold there. Node tags end as indices. True when nodes were split.
bool SplitPinchedNodes(TQGM_Mesh_Advanced& mesh) {
  const bool pinched = mesh.IsClosed() && QGM_HasPinchedNode(mesh);
  if (pinched) mesh.SplitNonManifoldNodes();
  TagNodesByIndex(mesh);
  return pinched;
}

// True when the ray from P in a fixed skew direction meets an odd number of
// Faces (P inside the closed surface they form).
bool InsideByParity(const std::array<double, 3>& p, const std::vector<TQGM_Face*>& faces) {
  static constexpr double d[3] = {1.0, 0.3183098861837907, 0.2718281828459045};
  bool inside = false;
  for (const TQGM_Face* f : faces) {
    const TQGM_FaceNodes n = QGM_GetFaceNodes(f);
    const double a[3] = {n[0]->x, n[0]->y, n[0]->z};
    const double e1[3] = {n[1]->x - a[0], n[1]->y - a[1], n[1]->z - a[2]};
    const double e2[3] = {n[2]->x - a[0], n[2]->y - a[1], n[2]->z - a[2]};
    const double q[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
    if (det == 0.0) continue;
    const double s[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double u = (s[0] * q[0] + s[1] * q[1] + s[2] * q[2]) / det;
    if (u < 0.0 || u > 1.0) continue;
    const double r[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / det;
    if (v < 0.0 || u + v > 1.0) continue;
    if ((e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det > 0.0) inside = !inside;
  }
  return inside;
}

// Turns the closed shells of Mesh that face the wrong way: a shell inside an
// even number of others (none included) encloses material and is turned
// outward, one inside an odd number is a cavity and turned inward. A shell
// lies in another when its box lies in the other's and a point of it is
// inside by ray parity. Open shells and shells of volume 0 stay as they are,
// and so does every shell when none of the closed ones faces inward. Cost:
// one walk over the faces, and per pair of closed shells whose boxes nest
// one pass over the outer one's faces. Returns the shells turned; face tags
// are used as scratch.
std::int32_t OrientShellsByNesting(TQGM_Mesh_Advanced& mesh) {
  struct TShell {
    TQGM_Face* seed = nullptr;
    float volume = 0.0f;
    bool closed = false;
    std::array<double, 3> lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    std::vector<TQGM_Face*> faces;
  };
  std::vector<TShell> shells;
  mesh.SetAllFaceTags(0);
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    TQGM_Face* f = mesh.GetFace(i);
    if (!QGM_IsFaceValid(f) || f->tag != 0) continue;
    TShell shell;
    shell.seed = f;
    shell.volume = mesh.MarkShell(f, static_cast<std::int32_t>(shells.size()) + 1, nullptr, shell.closed, nullptr);
    shells.push_back(std::move(shell));
  }
  // Shells all facing outward are left alone (a shell in another then
  // faces the wrong way, but that was no mesh of negative volume).
  if (std::none_of(shells.begin(), shells.end(), [](const TShell& s) { return s.closed && s.volume < 0.0f; })) return 0;
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    TQGM_Face* f = mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    TShell& shell = shells[static_cast<std::size_t>(f->tag - 1)];
    shell.faces.push_back(f);
    for (const TQGM_Node* n : QGM_GetFaceNodes(f)) {
      const double p[3] = {n->x, n->y, n->z};
      for (int a = 0; a < 3; ++a) {
        shell.lo[a] = std::min(shell.lo[a], p[a]);
        shell.hi[a] = std::max(shell.hi[a], p[a]);
      }
    }
  }
  auto within = [](const TShell& in, const TShell& out) {
    for (int a = 0; a < 3; ++a)
      if (in.lo[a] < out.lo[a] || in.hi[a] > out.hi[a]) return false;
    return true;
  };
  std::int32_t turned = 0;
  TQGM_MeshInformationHandler* handler = nullptr;
  for (std::size_t i = 0; i < shells.size(); ++i) {
    TShell& shell = shells[i];
    if (!shell.closed || shell.volume == 0.0f || !std::isfinite(shell.volume)) continue;
    const TQGM_FaceNodes n = QGM_GetFaceNodes(shell.seed);
    const std::array<double, 3> point{(static_cast<double>(n[0]->x) + n[1]->x + n[2]->x) / 3.0,
                                      (static_cast<double>(n[0]->y) + n[1]->y + n[2]->y) / 3.0,
                                      (static_cast<double>(n[0]->z) + n[1]->z + n[2]->z) / 3.0};
    bool cavity = false;
    for (std::size_t j = 0; j < shells.size(); ++j) {
      if (j != i && shells[j].closed && within(shell, shells[j]) && InsideByParity(point, shells[j].faces))
        cavity = !cavity;
    }
    if ((shell.volume < 0.0f) == cavity) continue;
    if (handler == nullptr) handler = mesh.GetOrCreateInformationHandler();
    for (TQGM_Face* f : shell.faces) QGM_InvertFaceRecord(f, handler);
    ++turned;
  }
  return turned;
}

// What a failed in-place repair leaves: the mesh as it came, but for the
// nodes on no face that the copy put back (Original) left out, as no mesh
// left in an instance holds such a node.
std::string KeptMeshText(std::int32_t dropped) {
  if (dropped <= 0) return "the mesh is unchanged";
  if (dropped == 1) return "the mesh is unchanged but for its node on no face, which is dropped";
  return "the mesh is unchanged but for its " + std::to_string(dropped) + " nodes on no face, which are dropped";
}

// The nodes of Mesh a copy of its valid records (Copy) left out.
std::int32_t DroppedNodes(TQGM_VirtualMesh& mesh, TQGM_VirtualMesh& copy) {
  return mesh.GetNodeCount() - copy.GetNodeCount();
}

// The last step of the in-place repairs: faces back to back go, pinched
// nodes are split per fan and unused records dropped. A result that is still
// no closed, consistently oriented 2-manifold without repeated faces, or one
// of negative volume (isok would refuse it), gives the instance Original
// back and raises "<Operation>: the repaired mesh would be ..." (Dropped:
// the input's nodes on no face, left out of Original). An empty input stays
// empty.
void SettleResult(TLumetraCoreMesh& mesh, std::unique_ptr<TQGM_BasicMesh>& original, const std::string& operation,
                  std::int32_t dropped) {
  if (original->GetFaceCount() == 0) return;
  TQGM_Mesh_Advanced& m = mesh.Mesh();
  // Splitting nodes and dropping unused records make no two faces share
  // their nodes: when none did here, that check is not repeated.
  const bool noRepeats = RemoveRepeatedFaces(m) == 0;
  const bool split = SplitPinchedNodes(m);
  if (HasStrayRecords(m)) mesh.ReplaceMesh(CompactedAdvanced(TQGM_BasicMesh::CreateFromMesh(m.GetBasicMesh())));
  // Pinched nodes are looked for again only after a split (an open mesh
  // fails before).
  std::string fault = SurfaceFault(mesh.Mesh(), split, noRepeats);
  if (fault.empty()) {
    float volume = 0.0f, area = 0.0f;
    mesh.Mesh().CalcVolumeAndArea(volume, area, nullptr);
    if (volume < 0.0f) fault = "inside out (its volume is negative)";
  }
  if (!fault.empty()) {
    mesh.ReplaceMesh(TQGM_Mesh_Advanced::CreateFromBasicMesh(original.release(), true));
    throw EGeneralException(operation + ": the repaired mesh would be " + fault + "; " + KeptMeshText(dropped));
  }
  TagNodesByIndex(mesh.Mesh());
}

// A length or an area for a failure text (six significant digits).
std::string RemnantTextNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Empty unless Surface, made of Input, keeps only a remnant of it: a box
// diagonal below half of Input's or an area below a tenth of Input's (the
// outside reached in through holes and left a few pieces of the surface).
std::string RemnantFault(TQGM_VirtualMesh& input, TQGM_VirtualMesh& surface) {
  const double inputDiagonal = Diagonal(BoxOf(input)), diagonal = Diagonal(BoxOf(surface));
  if (diagonal < 0.5 * inputDiagonal)
    return "a remnant of the input (box diagonal " + RemnantTextNumber(diagonal) + ", the input's " +
           RemnantTextNumber(inputDiagonal) + ")";
  float volume = 0.0f, inputArea = 0.0f, area = 0.0f;
  input.CalcVolumeAndArea(volume, inputArea, nullptr);
  surface.CalcVolumeAndArea(volume, area, nullptr);
  if (static_cast<double>(area) < 0.1 * static_cast<double>(inputArea))
    return "a remnant of the input (area " + RemnantTextNumber(area) + ", the input's " + RemnantTextNumber(inputArea) + ")";
  return "";
}

// Empty when Check (of CheckResultSoundness) is sound; else what it found:
// the surface's fault, "crossing itself (N pairs of faces)" when only
// crossing or touching pairs are left, or the check's text.
std::string SoundnessFaultText(const TResultSoundness& check) {
  if (check.Sound()) return "";
  if (!check.Surface.empty()) return check.Surface;
  if (check.OnlyCrossings())
    return "crossing itself (" + std::to_string(check.CrossingPairs) + " pairs of faces)";
  return check.Text();
}

// The outer wrap of Mesh (which is left as it was): a sound surface with
// node tags as indices, or EGeneralException "wrap: the wrapped surface would
// be ..." (see the header). An empty mesh wraps to an empty one.
std::unique_ptr<TQGM_BasicMesh> WrapOf(TQGM_BasicMesh& mesh) {
  std::unique_ptr<TQGM_BasicMesh> copy = TQGM_BasicMesh::CreateFromMesh(&mesh);
  // The engine's grid unit is no finer than 1e-6: a model of a diagonal
  // below 0.1 is wrapped enlarged by a power of two (exact both ways), as in
  // the boolean.
  const TOutbox box = BoxOf(*copy);
  float factor = 1.0f;
  if (const double diagonal = Diagonal(box); std::isfinite(diagonal) && diagonal > 0.0)
    factor = EnlargementFor(box, static_cast<float>(diagonal * 10.0));
  // Its upper limit of 1 made the engine cut a large model into edges of
  // 30400 at most, whatever the model's size: it is wrapped shrunk instead.
  if (factor == 1.0f) factor = EngineShrinkageFor(box);
  ScaleNodes(*copy, factor);
  const float grid = GridUnitOf(*copy);
  RefineForGrid(*copy, grid);
  auto wrapped = std::make_unique<TQGM_BasicMesh>();
  {
    TQGM_TopBoolean engine(grid, copy.get(), true, true);
    engine.CalculateIntersections(nullptr, nullptr);
    engine.Triangulate(nullptr, nullptr);
    engine.Wrap(wrapped.get(), nullptr, nullptr);
  }
  TagNodesByIndex(*wrapped);
  auto result = std::make_unique<TQGM_BasicMesh>();
  result->AddMesh(wrapped.get(), nullptr, false, false);
  result = Compacted(std::move(result));
  // Where the outside reaches an edge or a node from two sides (a
  // self-crossing input touching itself), the wrap's sheets meet there: each
  // fan of faces gets its own node at the same place, so that the sheets
  // touch without sharing an edge or a node.
  bool split = false;
  if (MayHaveEdgesOnOneNodePair(*result) || QGM_HasPinchedNode(*result)) {
    std::unique_ptr<TQGM_Mesh_Advanced> view = TQGM_Mesh_Advanced::CreateFromBasicMesh(result.get(), false);
    if (view->IsClosed()) view->SplitNonManifoldNodes();
    view.reset();
    TagNodesByIndex(*result);
    split = true;
  }
  // The caller's mesh is replaced only by a sound surface (an empty mesh
  // stays empty); nodes at one position only where fans were split above.
  std::string fault;
  if (copy->GetFaceCount() != 0) {
    const TResultSoundness check = CheckResultSoundness(*result, split ? TSplitNodes::Allowed : TSplitNodes::Fault);
    fault = check.Surface.empty() ? RemnantFault(*copy, *result) : check.Surface;
    if (fault.empty()) fault = SoundnessFaultText(check);
  }
  if (!fault.empty()) throw EGeneralException("wrap: the wrapped surface would be " + fault);
  ScaleNodes(*result, 1.0f / factor);
  TagNodesByIndex(*result);
  return result;
}

// An offset surface moved back to its part's place is rounded to single
// precision there (a grid of 1/16 at 1e6): nodes of the marching cubes can
// meet and faces cross. The boolean's clean-up of its rounded result
// resolves that (edge flips, nudges, collapses and merges of nodes, the
// volume kept) and makes its final check, or raises naming the faults left.
// No node is held fixed: the surface has no input corners. A sound surface
// comes back unchanged.
std::unique_ptr<TQGM_BasicMesh> ResolveRoundedOffset(std::unique_ptr<TQGM_BasicMesh> surface) {
  float farthest = 0.0f;
  for (std::int32_t i = 0; i < surface->GetNodeCount(); ++i) {
    const TQGM_Node* n = surface->GetNode(i);
    farthest = std::max({farthest, std::fabs(n->x), std::fabs(n->y), std::fabs(n->z)});
  }
  const float unit = std::nextafter(farthest, INFINITY) - farthest;
  TQGM_BasicMesh noCorners;
  return TB_ResolveResult(std::move(surface), noCorners, 0, unit, nullptr);
}

// The spacing of single precision values at the coordinate of Box farthest
// from the origin: far from it, new nodes are rounded by up to half of it,
// which can be more than the engine's grid unit.
float FloatSpacingAt(const TOutbox& box) {
  float far = 0.0f;
  for (int a = 0; a < 3; ++a) far = std::max({far, std::fabs(box.Lower[a]), std::fabs(box.Upper[a])});
  if (!std::isfinite(far)) return 0.0f;
  return std::nextafter(far, INFINITY) - far;
}

// Per axis, a multiple of Spacing near the middle of Box by which every node
// of Mesh moves exactly, there and back; 0 on an axis where some node would
// not (0 is a multiple of it too).
std::array<float, 3> CommonLocalOrigin(TQGM_VirtualMesh& mesh, const TOutbox& box, float spacing) {
  std::array<float, 3> origin{0.0f, 0.0f, 0.0f};
  for (std::size_t a = 0; a < 3; ++a) {
    const double middle = (static_cast<double>(box.Lower[a]) + box.Upper[a]) / 2.0;
    if (std::isfinite(middle)) origin[a] = static_cast<float>(std::nearbyint(middle / spacing) * spacing);
  }
  for (std::int32_t i = 0; i < mesh.GetNodeCount(); ++i) {
    const TQGM_Node* n = mesh.GetNode(i);
    const float p[3] = {n->x, n->y, n->z};
    for (std::size_t a = 0; a < 3; ++a) {
      const float moved = p[a] - origin[a];
      if (origin[a] != 0.0f && (static_cast<double>(moved) != static_cast<double>(p[a]) - origin[a] || moved + origin[a] != p[a]))
        origin[a] = 0.0f;
    }
  }
  return origin;
}

// "x y z" of a point for a failure text (nine significant digits).
std::string TextOfPoint(const std::array<float, 3>& p) {
  char text[96];
  std::snprintf(text, sizeof text, "%.9g %.9g %.9g", static_cast<double>(p[0]), static_cast<double>(p[1]),
                static_cast<double>(p[2]));
  return text;
}

// Raises "boolean: the result is ..." or "boolean: the result has N
// crossing or touching face pairs ..." unless Result is empty or sound
// (CheckResultSoundness on its single precision coordinates).
// Judged: the clean-up's crossing answer (it stands where the result is
// still what it judged).
void RequireSoundBooleanResult(TQGM_BasicMesh& result, const TCrossingFreeFaces& judged) {
  const TResultSoundness check = CheckResultSoundness(result, TSplitNodes::Fault, TSurfaceFacing::Outward, &judged);
  if (check.Sound() || check.Surface == "empty") return;
  if (!check.Surface.empty()) throw EGeneralException("boolean: the result is " + check.Surface);
  throw EGeneralException("boolean: the result has " + check.Text());
}

// Result with nodes at one position welded into one (the lowest index),
// the faces and edges that leaves without area or repeating another
// removed, compacted.
std::unique_ptr<TQGM_BasicMesh> MergedAtOnePlace(std::unique_ptr<TQGM_BasicMesh> result) {
  {
    std::unique_ptr<TQGM_Mesh_Advanced> view = TQGM_Mesh_Advanced::CreateFromBasicMesh(result.get(), false);
    view->MergeDuplicateNodes(true);
    view->DeleteDegenerateFaces();
  }
  return Compacted(std::move(result));
}

// A result made in a frame centred on the model, raising unless it is
// sound there, moved out to where the model lies (its new nodes rounded to
// single precision there, the input corners exactly) with Scene, nodes
// that rounding put at one place merged (slivers thinner than a single
// step go with them), and cleaned up once more there; Judged as for
// RequireSoundBooleanResult.
std::unique_ptr<TQGM_BasicMesh> CentredResultMovedOut(std::unique_ptr<TQGM_BasicMesh> result,
                                                      TCrossingFreeFaces& judged, TQGM_BasicMesh& scene,
                                                      const std::array<float, 3>& centre,
                                                      std::int32_t reversedFrom, float grid, bool& centredSound) {
  RequireSoundBooleanResult(*result, judged);
  centredSound = true;
  MoveNodes(*result, centre);
  MoveNodes(scene, centre);
  result = MergedAtOnePlace(std::move(result));
  judged = TCrossingFreeFaces{};
  TTB_ResolutionCounts counts;
  return TB_ResolveResult(std::move(result), scene, reversedFrom, grid, &counts, &judged);
}

}  // namespace

std::unique_ptr<TQGM_Mesh_Advanced> TLumetraCoreMeshRepairer::Boolean(TLumetraCoreMesh& a, TLumetraCoreMesh& b,
                                                                     const std::string& operation) {
  return Boolean(*a.Mesh().GetBasicMesh(), *b.Mesh().GetBasicMesh(), operation);
}

std::unique_ptr<TQGM_Mesh_Advanced> TLumetraCoreMeshRepairer::Boolean(TQGM_BasicMesh& a, TQGM_BasicMesh& b,
                                                                     const std::string& operation) {
  // An open operand has no inside: its result would lose faces silently.
  // An inward-facing one has its inside outside: the engine would swap the
  // operation (a shell facing inward inside another is a cavity and stays).
  for (const auto& [name, operand] : {std::pair{"A", &a}, std::pair{"B", &b}}) {
    const std::int32_t borders = BorderEdgeCount(*operand);
    if (borders != 0)
      throw EGeneralException("boolean: mesh " + std::string(name) + " is not closed (" + std::to_string(borders) +
                              " border edges)");
    std::array<float, 3> where{0.0f, 0.0f, 0.0f};
    if (const std::int64_t inward = CountOuterInwardShells(*operand, &where); inward != 0)
      throw EGeneralException("boolean: mesh " + std::string(name) + " faces inward (" + std::to_string(inward) +
                              " shells of negative volume inside no other shell, one near " + TextOfPoint(where) +
                              "); a repair turns its shells outward");
  }
  bool cleanUpLimit = false;
  try {
    return BooleanTries(a, b, operation, cleanUpLimit);
  } catch (const EGeneralException& e) {
    // Crossing or flat faces are made by rounding new nodes (the engine's
    // exact result has none). Far out, a last try makes the result in a
    // frame centred on the model and, when it is sound there, moves it out
    // and cleans it up where the model lies; failing that, the text says
    // that single precision there is what fails. Not after a clean-up that
    // gave up at its limit (faults all over: the other frame would too).
    const std::string& text = e.Message();
    if (cleanUpLimit || text.rfind("boolean: the result has ", 0) != 0 ||
        text.find("facing the wrong way") != std::string::npos)
      throw;
    std::string cause;
    if (std::unique_ptr<TQGM_Mesh_Advanced> result = CentredTry(a, b, operation, cause)) return result;
    if (cause.empty()) throw;
    throw EGeneralException(text + cause);
  }
}

std::unique_ptr<TQGM_Mesh_Advanced> TLumetraCoreMeshRepairer::BooleanTries(TQGM_BasicMesh& a, TQGM_BasicMesh& b,
                                                                          const std::string& operation,
                                                                          bool& cleanUpLimit) {
  // The tries, in order: far from the origin the first works on the
  // lattice of single precision values there; when its result cannot be
  // made sound, the second works on the model's own grid (as near the
  // origin, where the first try is that already). Where single values are
  // spaced a little narrower than the grid unit, new nodes rounded to them
  // can leave faults no clean-up settles: a last try works on a multiple of
  // that spacing, where they need no rounding. Only the first reports
  // progress (the others come at its end); a failure names the faults of
  // the try on the model's grid.
  static constexpr EBooleanLattice kLattices[] = {EBooleanLattice::FloatSpacing, EBooleanLattice::ModelGrid,
                                                  EBooleanLattice::FloatSpacingMultiple};
  auto engineTries = [&](TQGM_BasicMesh& second, TProgressHandler& progress) {
    TProgressHandler silent;
    std::exception_ptr failure;
    bool firstOnFarLattice = false;
    for (std::size_t i = 0; i < std::size(kLattices); ++i) {
      if (kLattices[i] == EBooleanLattice::ModelGrid && i > 0 && !firstOnFarLattice) continue;  // done already
      TBooleanTryReport report;
      try {
        std::unique_ptr<TQGM_Mesh_Advanced> result =
            BooleanTry(a, second, operation, kLattices[i], i == 0 ? progress : silent, report);
        if (result != nullptr) return result;
      } catch (const ECalculationTerminated&) {
        throw;  // cancelled: no further try
      } catch (const EGeneralException&) {
        if (failure == nullptr || !report.FarLattice) failure = std::current_exception();
        cleanUpLimit = cleanUpLimit || report.CleanUpLimit;
        // Faults all over (sheets on one another): a coarser lattice
        // would not settle them.
        if (!report.FarLattice && report.CleanUpLimit) break;
      }
      if (i == 0) firstOnFarLattice = report.FarLattice;
    }
    std::rethrow_exception(failure);
  };
  try {
    return engineTries(b, *Context->ProgressHandler);
  } catch (const ECalculationTerminated&) {
    throw;
  } catch (const EGeneralException&) {
    // Operands that are one surface up to a unit in the last place of their
    // corners (a part and its copy rounded apart) cut each other into
    // slivers thinner than single precision can hold apart: A takes B's
    // place, as single precision gives nothing between them.
    if (&a == &b || !TB_SameSurfaceUpToRounding(a, b)) throw;
  }
  TProgressHandler silent;
  return engineTries(a, silent);
}

std::unique_ptr<TQGM_Mesh_Advanced> TLumetraCoreMeshRepairer::CentredTry(TQGM_BasicMesh& a, TQGM_BasicMesh& b,
                                                                        const std::string& operation,
                                                                        std::string& cause) {
  TProgressHandler silent;
  TBooleanTryReport report;
  try {
    return BooleanTry(a, b, operation, EBooleanLattice::ModelGridCentred, silent, report);
  } catch (const ECalculationTerminated&) {
    throw;
  } catch (const EGeneralException&) {
    // Unsound in the centred frame too: rounding is not shown to be the cause.
    if (!report.CentredSound) return nullptr;
  }
  TOutbox box = BoxOf(a);
  const TOutbox boxB = BoxOf(b);
  for (int k = 0; k < 3; ++k) {
    box.Lower[k] = std::min(box.Lower[k], boxB.Lower[k]);
    box.Upper[k] = std::max(box.Upper[k], boxB.Upper[k]);
  }
  std::array<float, 3> middle{};
  for (std::size_t k = 0; k < 3; ++k)
    middle[k] = static_cast<float>((static_cast<double>(box.Lower[k]) + box.Upper[k]) / 2.0);
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "box diagonal %.6g; single values there are %.9g apart",
                Diagonal(box), static_cast<double>(FloatSpacingAt(box)));
  cause = "; in a frame centred on the model the result is sound: it could not be held in single precision this far "
          "from the origin (the model lies around " + TextOfPoint(middle) + ", " + numbers + ")";
  return nullptr;
}

std::unique_ptr<TQGM_Mesh_Advanced> TLumetraCoreMeshRepairer::BooleanTry(TQGM_BasicMesh& a, TQGM_BasicMesh& b,
                                                                        const std::string& operation,
                                                                        EBooleanLattice lattice,
                                                                        TProgressHandler& progress,
                                                                        TBooleanTryReport& report) {
  const TCancelQuery cancel = Context->CancelQuery();
  // The engine's grid unit is a 100000th of the diagonal but no finer than
  // 1e-6 and no coarser than 1: operands of a diagonal below 0.1 are
  // enlarged and those beyond 100000 shrunk by a power of two (exact both
  // ways) and the result scaled back, so that the unit does not change the
  // result.
  float factor = 1.0f;
  const TOutbox boxA = BoxOf(a), boxB = BoxOf(b);
  {
    const double diagonal = std::max(Diagonal(boxA), Diagonal(boxB));
    if (std::isfinite(diagonal) && diagonal > 0.0)
      factor = std::min(EnlargementFor(boxA, static_cast<float>(diagonal * 10.0)),
                        EnlargementFor(boxB, static_cast<float>(diagonal * 10.0)));
    if (factor == 1.0f) factor = std::min(EngineShrinkageFor(boxA), EngineShrinkageFor(boxB));
  }
  // Operands go into the scene as they are unless they must be scaled or
  // refined: then copies of them do (each goes as soon as it is in).
  std::unique_ptr<TQGM_BasicMesh> copyA, copyB;
  float grid = 0.0f;
  if (factor == 1.0f) {
    grid = std::max(TQGM_TopBoolean::GridUnitForOutbox(boxA), TQGM_TopBoolean::GridUnitForOutbox(boxB));
  } else {
    copyA = TQGM_BasicMesh::CreateFromMesh(&a);
    copyB = TQGM_BasicMesh::CreateFromMesh(&b);
    ScaleNodes(*copyA, factor);
    ScaleNodes(*copyB, factor);
    grid = std::max(GridUnitOf(*copyA), GridUnitOf(*copyB));
  }
  auto scene = std::make_unique<TQGM_BasicMesh>();
  auto addOperand = [&](TQGM_BasicMesh& operand, std::unique_ptr<TQGM_BasicMesh>& copy, bool invert) {
    // An operand with an edge to split is refined as a copy (its edges
    // scanned once).
    if (copy == nullptr && HasEdgeToRefine(operand, grid)) {
      copy = TQGM_BasicMesh::CreateFromMesh(&operand);
      RefineEdges(*copy, grid);
    } else if (copy != nullptr) {
      RefineForGrid(*copy, grid);
    }
    if (copy != nullptr) {
      scene->AddMesh(copy.get(), nullptr, invert, false);
      copy.reset();
      return;
    }
    TagNodesByIndex(operand);
    // Into the empty scene: the records AddMesh would make, copied at once.
    if (!invert && scene->GetNodeCount() == 0 && scene->GetEdgeCount() == 0 && scene->GetFaceCount() == 0)
      scene = TQGM_BasicMesh::CreateFromMesh(&operand);
    else
      scene->AddMesh(&operand, nullptr, invert, false);
  };
  addOperand(a, copyA, false);
  const std::int32_t firstOfB = scene->GetFaceCount();
  const bool sub = operation == "sub";
  addOperand(b, copyB, sub);
  TagNodesByIndex(*scene);
  // The scene's box: the operands' boxes together when the scene holds them
  // unscaled (each box read over at least one face record).
  TOutbox sceneBox;
  if (factor == 1.0f && a.GetFaceCount() > 0 && b.GetFaceCount() > 0) {
    sceneBox = boxA;
    for (int k = 0; k < 3; ++k) {
      sceneBox.Lower[k] = std::min(boxA.Lower[k], boxB.Lower[k]);
      sceneBox.Upper[k] = std::max(boxA.Upper[k], boxB.Upper[k]);
    }
  } else {
    sceneBox = BoxOf(*scene);
  }
  const float lengthScale = ToleranceScale(sceneBox);
  const float volumeScale = lengthScale * lengthScale * lengthScale;
  // Far from the origin single precision values are spaced wider than the
  // grid unit: every new node would be rounded again, by several units,
  // when it is moved back. There the grid unit becomes that spacing (a power
  // of two) and the engine works in a local frame whose origin is a multiple
  // of it, so that the engine's lattice is one of values the result can hold.
  // A little narrower than the grid unit, the spacing is taken times the
  // least power of two that reaches the grid unit: its multiples there are
  // values the result can hold too.
  std::array<float, 3> local{0.0f, 0.0f, 0.0f};
  bool localFrame = false;
  float spacing = FloatSpacingAt(sceneBox);
  if (lattice == EBooleanLattice::FloatSpacingMultiple) {
    if (!(spacing > 0.0f && spacing <= grid && spacing * 16.0f >= grid)) return nullptr;
    while (spacing < grid) spacing *= 2.0f;
  }
  if (lattice == EBooleanLattice::ModelGridCentred) {
    // The model's grid, in a frame centred on the model (the result is
    // judged there before it is moved out); null near the origin.
    if (!(spacing > 0.0f && spacing * 16.0f >= grid)) return nullptr;
    local = CommonLocalOrigin(*scene, sceneBox, spacing);
    if (local == std::array<float, 3>{0.0f, 0.0f, 0.0f}) return nullptr;
    localFrame = true;
    MoveNodes(*scene, {-local[0], -local[1], -local[2]});
  } else if (lattice != EBooleanLattice::ModelGrid && spacing >= grid &&
             (spacing > grid || lattice == EBooleanLattice::FloatSpacingMultiple)) {
    report.FarLattice = true;
    grid = spacing;
    localFrame = true;
    local = CommonLocalOrigin(*scene, sceneBox, spacing);
    MoveNodes(*scene, {-local[0], -local[1], -local[2]});
  }
  // B's faces form their own group in a difference (numbered after the
  // scene's shells); the shell search is needed only then.
  const std::int32_t shells = sub ? scene->GetShellCount() : 0;
  auto result = std::make_unique<TQGM_BasicMesh>();
  {
    TQGM_TopBoolean engine(grid, scene.get(), true, !localFrame);
    if (sub) engine.SetSceneGroup(firstOfB, shells);
    // Nodes no kept face uses would be dropped below anyway.
    engine.SetUsedNodesOnly(true);
    {
      TSubRange range(progress, 20.0f);
      engine.CalculateIntersectionsMultiCore(&progress, cancel);
    }
    {
      TSubRange range(progress, 70.0f);
      engine.TriangulateMultiCore(&progress, cancel);
    }
    TSubRange range(progress, 100.0f);
    if (operation == "intersect")
      engine.ExtractByWindingLevel(result.get(), 2, &progress, cancel);
    else
      engine.ExtractByWindingNumbers(result.get(), &progress, cancel);
  }
  TagNodesByIndex(*result);
  // Deleted faces and the nodes no kept face uses are left out (as
  // Compacted does, with one view for both steps).
  bool stray = false;
  {
    std::unique_ptr<TQGM_Mesh_Advanced> view = TQGM_Mesh_Advanced::CreateFromBasicMesh(result.get(), false);
    view->RemoveSmallShells(ShellThreshold * volumeScale);
    stray = HasStrayRecords(*result);
    if (stray) view->DeleteUnusedEdges();
  }
  if (stray) {
    TagNodesByIndex(*result);
    auto compact = std::make_unique<TQGM_BasicMesh>();
    compact->AddMesh(result.get(), nullptr, false, false);
    TagNodesByIndex(*compact);
    result = std::move(compact);
  }
  // Crossing faces left by the rounding of new nodes are resolved (input
  // corners keep their coordinates), or the boolean fails.
  // Back from the local frame (exact for the operands' corners), before the
  // new nodes are settled on the coordinates handed out.
  const std::array<float, 3> centre = local;
  if (lattice == EBooleanLattice::ModelGridCentred) local = {0.0f, 0.0f, 0.0f};
  MoveNodes(*result, local);
  MoveNodes(*scene, local);
  TCrossingFreeFaces judged;
  TTB_ResolutionCounts counts;
  try {
    result = TB_ResolveResult(std::move(result), *scene, sub ? firstOfB : scene->GetFaceCount(), grid, &counts,
                              &judged);
  } catch (const EGeneralException&) {
    report.CleanUpLimit = counts.LimitReached;
    throw;
  }
  if (lattice == EBooleanLattice::ModelGridCentred)
    result = CentredResultMovedOut(std::move(result), judged, *scene, centre, sub ? firstOfB : scene->GetFaceCount(),
                                   grid, report.CentredSound);
  ScaleNodes(*result, 1.0f / factor);
  // The last word on the coordinates handed out: exact, after the scaling.
  RequireSoundBooleanResult(*result, judged);
  progress.SetProgress(100, "");
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(result.release(), true);
}

void TLumetraCoreMeshRepairer::Wrap(TLumetraCoreMesh& mesh) {
  std::unique_ptr<TQGM_BasicMesh> wrapped;
  try {
    wrapped = WrapOf(*mesh.Mesh().GetBasicMesh());
  } catch (const EGeneralException& e) {
    throw EGeneralException(e.Message() + "; the mesh is unchanged");
  }
  mesh.ReplaceMesh(TQGM_Mesh_Advanced::CreateFromBasicMesh(wrapped.release(), true));
}

void TLumetraCoreMeshRepairer::ExtendedRepair(TLumetraCoreMesh& mesh) {
  TProgressHandler& progress = *Context->ProgressHandler;
  // Small models are repaired enlarged and models far out around a local
  // origin, as in the default repair.
  const TOutbox box = BoxOf(mesh.Mesh());
  float scale = RepairScale(box);
  const std::array<float, 3> origin = LocalOriginFor(mesh.Mesh(), box);
  float factor = EnlargementFor(box, scale, origin);
  // Large models are repaired shrunk, as in the wrap (the lengths follow).
  if (factor == 1.0f) factor = EngineShrinkageFor(box);
  // Moved back from a local origin, nodes are rounded again: the result is
  // checked once more where it is handed out (scaling by a power of two is
  // exact).
  const bool moved = origin != std::array<float, 3>{0.0f, 0.0f, 0.0f};
  std::unique_ptr<TQGM_BasicMesh> given = moved ? TQGM_BasicMesh::CreateFromMesh(mesh.Mesh().GetBasicMesh()) : nullptr;
  std::int32_t dropped = 0;  // nodes on no face, left out when the mesh is put back
  {
    EnlargedMesh enlarged(mesh, origin, factor);
    scale *= factor;
    TQGM_Mesh_Advanced& m = mesh.Mesh();
    // Given back when the result is not sound (enlarged like the mesh).
    std::unique_ptr<TQGM_BasicMesh> original = TQGM_BasicMesh::CreateFromMesh(m.GetBasicMesh());
    dropped = DroppedNodes(m, *original);
    progress.SetProgress(0, "");
    // The default repair's surface steps, in 0..35 and without cancel points.
    static constexpr float kEnds[6] = {10.0f, 15.0f, 20.0f, 25.0f, 30.0f, 35.0f};
    CloseSurface(m, kEnds, false, scale);
    // Wrapped instead when the cleaned result would cross itself.
    std::unique_ptr<TQGM_BasicMesh> closed = TQGM_BasicMesh::CreateFromMesh(m.GetBasicMesh());
    TQGM_BasicMesh& basic = *m.GetBasicMesh();
    const float grid = GridUnitOf(basic);
    RefineForGrid(basic, grid);
    std::unique_ptr<TQGM_Mesh_Advanced> wrapped =
        TQGM_Mesh_Advanced::CreateFromBasicMesh(std::make_unique<TQGM_BasicMesh>().release(), true);
    {
      TQGM_TopBoolean engine(grid, &basic, true, true);
      TSubRange all(progress, 100.0f);
      {
        TSubRange range(progress, 30.0f);
        engine.CalculateIntersectionsMultiCore(&progress, nullptr);
      }
      {
        TSubRange range(progress, 60.0f);
        engine.TriangulateMultiCore(&progress, nullptr);
      }
      TSubRange range(progress, 95.0f);
      engine.Wrap(wrapped->GetBasicMesh(), &progress, nullptr);
    }
    TagNodesByIndex(*wrapped);
    std::unique_ptr<TQGM_Mesh_Advanced> m2 = CleanDegenerateFaces(*wrapped, false, scale);
    wrapped.reset();
    Sparsify(*m2, scale);
    if (HasStrayRecords(*m2)) m2 = CompactedAdvanced(TQGM_BasicMesh::CreateFromMesh(m2->GetBasicMesh()));
    mesh.ReplaceMesh(std::move(m2));
    // Cleaning and sparsifying can leave two fans of faces on one node.
    SettleResult(mesh, original, "extended repair", dropped);
    // The degenerate-face passes and the sparsification move nodes without
    // looking at the faces nearby: where that makes the surface unsound, or
    // where the wrap kept only a remnant of the surface, the wrap of the
    // closed surface stands in (sound or failing), else the mesh is put
    // back. Sheets split apart on purpose (a node or an edge of more than
    // two faces separated per fan, each sheet its own nodes) may touch at
    // nodes at one position, as in the wrap: with those taken as one node
    // they must not cross or touch anywhere else (CheckResultSoundness,
    // split nodes allowed).
    std::string fault = RemnantFault(*closed, mesh.Mesh());
    if (!fault.empty()) {
      fault = "be " + fault;
    } else if (const TResultSoundness check = CheckResultSoundness(mesh.Mesh(), TSplitNodes::Allowed); !check.Sound()) {
      fault = check.OnlyCrossings()
                  ? "cross itself (" + std::to_string(check.CrossingPairs) + " pairs of faces)"
                  : "be " + SoundnessFaultText(check);
    }
    if (!fault.empty()) {
      std::unique_ptr<TQGM_BasicMesh> wrapped;
      try {
        wrapped = WrapOf(*closed);
      } catch (const EGeneralException& e) {
        mesh.ReplaceMesh(TQGM_Mesh_Advanced::CreateFromBasicMesh(original.release(), true));
        throw EGeneralException("extended repair: the repaired mesh would " + fault +
                                " and the wrap standing in fails (" + e.Message() + "); " + KeptMeshText(dropped));
      }
      mesh.ReplaceMesh(TQGM_Mesh_Advanced::CreateFromBasicMesh(wrapped.release(), true));
    }
  }
  if (moved && given->GetFaceCount() != 0) {
    const TResultSoundness check = CheckResultSoundness(mesh.Mesh(), TSplitNodes::Allowed);
    if (!check.Sound()) {
      mesh.ReplaceMesh(TQGM_Mesh_Advanced::CreateFromBasicMesh(given.release(), true));
      throw EGeneralException("extended repair: the repaired mesh would be " + SoundnessFaultText(check) +
                              " where it is handed out; " + KeptMeshText(dropped));
    }
  }
  progress.SetProgress(100, "");
}

void TLumetraCoreMeshRepairer::CancelPoint() const {
  if (Context->IsCancelled()) RaiseCode(LUMETRACORE_ERROR_CALCULATIONABORTED);
}

void TLumetraCoreMeshRepairer::SimpleRepair(TLumetraCoreMesh& mesh) {
  TProgressHandler& progress = *Context->ProgressHandler;
  const TCancelQuery cancel = Context->CancelQuery();
  TQGM_Mesh_Advanced& m = mesh.Mesh();
  progress.SetProgress(0, "");
  CancelPoint();
  std::unique_ptr<TQGM_BasicMesh> original = TQGM_BasicMesh::CreateFromMesh(m.GetBasicMesh());
  const std::int32_t dropped = DroppedNodes(m, *original);
  {
    TSubRange range(progress, 10.0f);
    m.OrientFacesConsistently(nullptr);
  }
  progress.SetProgress(10, "");
  CancelPoint();
  {
    TSubRange range(progress, 20.0f);
    m.CloseTrivialHoles(nullptr, nullptr, cancel);
  }
  progress.SetProgress(20, "");
  CancelPoint();
  {
    TSubRange range(progress, 95.0f);
    TQGM_BatchRepair repair(&m);
    repair.CloseHoles(&progress, cancel, nullptr, -1.0f, -1.0f);
  }
  CancelPoint();
  for (int pass = 0; pass < 3; ++pass) m.SeparateMultipleEdges();
  // The steps above make each shell's faces agree, not face outward: a
  // closed shell that encloses nothing the way it faces is turned.
  OrientShellsByNesting(m);
  // The steps above can leave faces back to back and nodes where separate
  // fans meet (holes that touched at a node).
  SettleResult(mesh, original, "simple repair", dropped);
  progress.SetProgress(100, "");
}

void TLumetraCoreMeshRepairer::StitchPass(TQGM_Mesh_Advanced& mesh, float tolerance, bool orientationCheck) {
  TProgressHandler& progress = *Context->ProgressHandler;
  progress.SetProgress(0, "");
  TQGM_Mesh_Stitcher stitcher(&mesh, tolerance, orientationCheck, nullptr);
  stitcher.Stitch(&progress, Context->CancelQuery());
  progress.SetProgress(100, "");
}

std::unique_ptr<TQGM_Mesh_Advanced> TLumetraCoreMeshRepairer::RemoveDegenerateFacesPass(TQGM_Mesh_Advanced& mesh,
                                                                                        float length, bool* kept) {
  if (DegeneratePassHook) DegeneratePassHook();
  // The remover's grid cell is at least 0.0001: a smaller length is reached
  // by running it on the mesh enlarged by a power of two (exact both ways).
  const float factor = EnlargementFor(BoxOf(mesh), length / 0.0001f);
  TQGM_BasicMesh& basic = *mesh.GetBasicMesh();
  ScaledNodes enlarged(basic, factor);
  // The remover works on its own copy: the given mesh stays intact on failure.
  TDegenerateFaceRemoval removal(&basic, length * factor);
  removal.Execute();
  if (kept != nullptr) *kept = removal.KeptTheMesh();
  std::unique_ptr<TQGM_BasicMesh> result = removal.ExtractResult();
  ScaleNodes(*result, 1.0f / factor);
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(result.release(), true);
}

void TLumetraCoreMeshRepairer::CloseSurface(TQGM_Mesh_Advanced& m, const float (&ends)[6], bool cancelPoints,
                                            float scale) {
  TProgressHandler& progress = *Context->ProgressHandler;
  const TCancelQuery cancel = Context->CancelQuery();
  auto checkpoint = [&] {
    if (cancelPoints) CancelPoint();
  };
  // Once the mesh is sound no step below changes it: it is not checked again.
  bool sound = false;
  auto unsound = [&] {
    if (!sound) sound = m.IsOK();
    return !sound;
  };
  static constexpr float kStitchTolerances[] = {0.005f, 0.01f, 0.002f, 0.004f};
  for (int i = 0; i < 4; ++i) {
    {
      TSubRange range(progress, ends[i]);
      if (unsound()) StitchPass(m, kStitchTolerances[i] * scale, true);
    }
    checkpoint();
  }
  {
    TSubRange range(progress, ends[4]);
    if (unsound()) {
      m.RemoveDoubleFaces();
      m.OrientFacesConsistently(nullptr);
      checkpoint();
      m.CloseTrivialHoles(nullptr, nullptr, cancel);
      {
        TQGM_BatchRepair repair(&m);
        repair.CloseHoles(&progress, cancel, nullptr, -1.0f, -1.0f);
      }
      checkpoint();
      m.CloseTrivialHoles(nullptr, nullptr, cancel);
      m.OrientFacesConsistently(nullptr);
      checkpoint();
    }
  }
  checkpoint();
  {
    TSubRange range(progress, ends[5]);
    if (unsound()) {
      StitchPass(m, 0.08f * scale, false);
      checkpoint();
      m.CloseTrivialHoles(nullptr, nullptr, cancel);
      checkpoint();
      m.OrientFacesConsistently(nullptr);
    }
  }
  checkpoint();
  // A shell of negative volume inside another is a cavity (the inner wall
  // of a hollowed part): it keeps facing inward, the others turn outward.
  std::vector<TQGM_VirtualMesh::TShellVolume> shells;
  const std::int32_t removed = m.RemoveSmallShells(ShellThreshold * scale * scale * scale, &shells);
  if (removed != 0 ||
      std::any_of(shells.begin(), shells.end(), [](const auto& s) { return s.Closed && s.Volume < 0.0f; }))
    OrientShellsByNesting(m);
  checkpoint();
}

std::unique_ptr<TQGM_Mesh_Advanced> TLumetraCoreMeshRepairer::CleanDegenerateFaces(TQGM_Mesh_Advanced& mesh,
                                                                                   bool cancelPoints, float scale) {
  const float length = 0.002f * scale;
  bool kept = false;
  std::unique_ptr<TQGM_Mesh_Advanced> m1 = RemoveDegenerateFacesPass(mesh, length, &kept);
  const std::int32_t separated = MayHaveEdgesOnOneNodePair(*m1) ? m1->SeparateMultipleEdges() : 0;
  if (cancelPoints) CancelPoint();
  if (kept && separated == 0) {
    // The second pass would read the same mesh and give it back unchanged.
    if (DegeneratePassHook) DegeneratePassHook();
    if (cancelPoints) CancelPoint();
    return m1;
  }
  std::unique_ptr<TQGM_Mesh_Advanced> m2 = RemoveDegenerateFacesPass(*m1, length);
  m1.reset();
  if (MayHaveEdgesOnOneNodePair(*m2)) m2->SeparateMultipleEdges();
  if (cancelPoints) CancelPoint();
  return m2;
}

void TLumetraCoreMeshRepairer::Sparsify(TQGM_Mesh_Advanced& mesh, float scale) {
  TagNodesByIndex(mesh);
  TQGM_MeshNodeSparsification sparsification(&mesh, 0.003f * scale, 0.001f * scale);
  sparsification.Execute();
}

void TLumetraCoreMeshRepairer::DefaultRepair(TLumetraCoreMesh& mesh) {
  TProgressHandler& progress = *Context->ProgressHandler;
  // The hole filling and the degenerate-face grid have fixed lengths that
  // fit models of diagonal 100 and more: a smaller model is repaired
  // enlarged by a power of two (exact both ways), with every repair length
  // in proportion to it. A model far from the origin is repaired moved to
  // its middle: the degenerate-face grid counts coordinates in Int32 units
  // of its length, which a small model at 1e6 overflows.
  const TOutbox box = BoxOf(mesh.Mesh());
  float scale = RepairScale(box);
  const std::array<float, 3> origin = LocalOriginFor(mesh.Mesh(), box);
  const float factor = EnlargementFor(box, scale, origin);
  EnlargedMesh enlarged(mesh, origin, factor);
  scale *= factor;
  TQGM_Mesh_Advanced& m = mesh.Mesh();
  // Given back when the result is not sound (enlarged like the mesh).
  std::unique_ptr<TQGM_BasicMesh> original = TQGM_BasicMesh::CreateFromMesh(m.GetBasicMesh());
  const std::int32_t dropped = DroppedNodes(m, *original);
  progress.SetProgress(0, "");
  CancelPoint();
  static constexpr float kEnds[6] = {10.0f, 20.0f, 30.0f, 40.0f, 80.0f, 90.0f};
  CloseSurface(m, kEnds, true, scale);
  // The instance keeps its mesh until both passes have succeeded, so a
  // failure or cancel here leaves it with the mesh of the steps above.
  std::unique_ptr<TQGM_Mesh_Advanced> m2 = CleanDegenerateFaces(m, true, scale);
  TQGM_Mesh_Advanced& result = *m2;
  mesh.ReplaceMesh(std::move(m2));
  Sparsify(result, scale);
  // Stitching and sparsification leave nodes no face uses.
  if (HasStrayRecords(result)) mesh.ReplaceMesh(CompactedAdvanced(TQGM_BasicMesh::CreateFromMesh(result.GetBasicMesh())));
  // Hole closing, cleaning and sparsifying can leave two fans of faces on
  // one node.
  SettleResult(mesh, original, "default repair", dropped);
  progress.SetProgress(100, "");
}

// ---------------------------------------------------------------------------
// Exports

namespace {

// Mesh not a mesh 4 (null included), then the repairer (null 3, another kind 4).
template <class Body>
LumetraCoreResult InPlaceCall(void* repairer, void* mesh, Body&& body) noexcept {
  return InstanceCall(repairer, [&] {
    TLumetraCoreMesh& m = RequireHandle<TLumetraCoreMesh>(mesh);
    body(RequireInstance<TLumetraCoreMeshRepairer>(repairer), m);
  });
}

// An operation or mode text that is not one of Known gives 3.
template <std::size_t N>
void RequireOneOf(const char* text, const char* const (&known)[N]) {
  for (const char* k : known) {
    if (std::strcmp(text, k) == 0) return;
  }
  RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
}

}  // namespace

LumetraCoreResult lumetracore_meshrepairer_extendedrepair(LumetraCore_MeshRepairer pMeshRepairer,
                                                          LumetraCore_Mesh pMesh) {
  return InPlaceCall(pMeshRepairer, pMesh,
                     [](TLumetraCoreMeshRepairer& r, TLumetraCoreMesh& m) { r.ExtendedRepair(m); });
}

LumetraCoreResult lumetracore_meshrepairer_defaultrepair(LumetraCore_MeshRepairer pMeshRepairer,
                                                         LumetraCore_Mesh pMesh) {
  return InPlaceCall(pMeshRepairer, pMesh,
                     [](TLumetraCoreMeshRepairer& r, TLumetraCoreMesh& m) { r.DefaultRepair(m); });
}

LumetraCoreResult lumetracore_meshrepairer_simplerepair(LumetraCore_MeshRepairer pMeshRepairer,
                                                        LumetraCore_Mesh pMesh) {
  return InPlaceCall(pMeshRepairer, pMesh,
                     [](TLumetraCoreMeshRepairer& r, TLumetraCoreMesh& m) { r.SimpleRepair(m); });
}

LumetraCoreResult lumetracore_meshrepairer_wrap(LumetraCore_MeshRepairer pMeshRepairer, LumetraCore_Mesh pMesh) {
  return InPlaceCall(pMeshRepairer, pMesh, [](TLumetraCoreMeshRepairer& r, TLumetraCoreMesh& m) { r.Wrap(m); });
}

LumetraCoreResult lumetracore_meshrepairer_boolean(LumetraCore_MeshRepairer pMeshRepairer,
                                                   LumetraCore_Mesh* pResultMesh, LumetraCore_Mesh pMeshA,
                                                   LumetraCore_Mesh pMeshB, const char* pOperation) {
  return InstanceCall(pMeshRepairer, [&] {
    CheckPointer(pResultMesh);
    RequireHandle<TLumetraCoreMesh>(pMeshA);
    RequireHandle<TLumetraCoreMesh>(pMeshB);
    CheckPointer(pOperation);
    RequireInstance<TLumetraCoreMeshRepairer>(pMeshRepairer);
    static const char* const kOperations[] = {"add", "sub", "intersect"};
    RequireOneOf(pOperation, kOperations);
    TLumetraCoreMeshRepairer& repairer = RequireInstance<TLumetraCoreMeshRepairer>(pMeshRepairer);
    std::unique_ptr<TQGM_Mesh_Advanced> result =
        repairer.Boolean(RequireHandle<TLumetraCoreMesh>(pMeshA), RequireHandle<TLumetraCoreMesh>(pMeshB), pOperation);
    *pResultMesh = HandOut(TLumetraCoreMesh::Create(repairer.Context, std::move(result)));
  });
}

LumetraCoreResult lumetracore_meshrepairer_hollow(LumetraCore_MeshRepairer pMeshRepairer,
                                                  LumetraCore_Mesh* pResultMesh, LumetraCore_Mesh pMesh,
                                                  float fThickness, float fCellSize, const char* pMode) {
  return InstanceCall(pMeshRepairer, [&] {
    CheckPointer(pResultMesh);
    TLumetraCoreMesh& mesh = RequireHandle<TLumetraCoreMesh>(pMesh);
    CheckPointer(pMode);
    TLumetraCoreMeshRepairer& repairer = RequireInstance<TLumetraCoreMeshRepairer>(pMeshRepairer);
    static const char* const kModes[] = {"hollow", "inneroffset", "outeroffset", "hollowingshell"};
    RequireOneOf(pMode, kModes);
    std::uint8_t mode = 0;
    while (std::strcmp(pMode, kModes[mode]) != 0) ++mode;
    if (!std::isfinite(fThickness) || !(fThickness > 0.0f))
      throw EGeneralException("hollow: the thickness must be finite and above 0");
    // The cell size is checked by the shell calculation before it allocates.
    TQCContext& context = *repairer.Context;
    TProgressHandler& progress = *context.ProgressHandler;
    const TCancelQuery cancel = context.CancelQuery();
    progress.SetProgress(0, "");
    std::unique_ptr<TQGM_BasicMesh> copy = TQGM_BasicMesh::CreateFromMesh(mesh.Mesh().GetBasicMesh());
    TShellCalculation shell(fThickness, mode, false);
    std::unique_ptr<TQGM_BasicMesh> result;
    {
      TSubRange range(progress, 50.0f);
      shell.PrepareRawOffset(copy.get(), nullptr, &progress, cancel);
    }
    progress.SetProgress(50, "");
    {
      TSubRange range(progress, 100.0f);
      result = shell.Calculate(fCellSize, false, 4, &progress, cancel);
    }
    progress.SetProgress(100, "");
    if (mode == 0) {
      // The input's own surface is the outside of the hollowed part: a
      // closed, manifold but self-crossing input gives its wrap instead (or
      // the call fails). A broken input fails below.
      TQGM_BasicMesh* outside = mesh.Mesh().GetBasicMesh();
      std::unique_ptr<TQGM_BasicMesh> wrapped;
      const bool sound = SurfaceFault(*outside).empty();
      const std::int64_t crossings = sound ? CountCrossingFaces(*outside) : 0;
      if (crossings != 0) {
        try {
          wrapped = WrapOf(*outside);
        } catch (const EGeneralException& e) {
          throw EGeneralException("hollow: the input crosses itself (" + std::to_string(crossings) +
                                  " pairs of faces) and its wrap fails (" + e.Message() + ")");
        }
        outside = wrapped.get();
      }
      // The inner surface may reach through a thin part of the outside (the
      // raster misses it): then the part of a sound input is the outside
      // minus the inner offset's solid, by the boolean (sound or failing).
      TagNodesByIndex(*result);
      std::unique_ptr<TQGM_BasicMesh> inner =
          result->GetFaceCount() != 0 ? TQGM_BasicMesh::CreateFromMesh(result.get()) : nullptr;
      TagNodesByIndex(*outside);
      result->AddMesh(outside, nullptr, false, false);
      TagNodesByIndex(*result);
      if (sound && inner != nullptr && CountCrossingFaces(*result, 1) != 0) {
        auto solid = std::make_unique<TQGM_BasicMesh>();
        TagNodesByIndex(*inner);
        solid->AddMesh(inner.get(), nullptr, true, false);
        TagNodesByIndex(*solid);
        try {
          result = TQGM_BasicMesh::CreateFromMesh(repairer.Boolean(*outside, *solid, "sub")->GetBasicMesh());
        } catch (const EGeneralException& e) {
          throw EGeneralException("hollow: the inner surface crosses the outer one and their difference fails (" +
                                  e.Message() + ")");
        }
      }
    }
    std::unique_ptr<TQGM_BasicMesh> compact = Compacted(std::move(result));
    // Only a sound surface is handed out; the inner offset of a part thinner
    // than twice the thickness is empty. The hollowed part holds the input
    // itself: an open or non-manifold input fails here.
    // The last word is the exact check on the coordinates handed out: the
    // hollowed part may keep nodes the repairs split per fan in the input,
    // an offset surface has no nodes at one position.
    std::string fault = SurfaceFault(*compact);
    if (fault.empty() && mode == 0)
      fault = SoundnessFaultText(CheckResultSoundness(*compact, TSplitNodes::Allowed));
    if (fault.empty() && mode != 0) {
      try {
        compact = ResolveRoundedOffset(std::move(compact));
        // The hollowing shell faces inward by design: the cavity it makes.
        const TSurfaceFacing facing = mode == 3 ? TSurfaceFacing::Inward : TSurfaceFacing::Outward;
        if (const TResultSoundness check = CheckResultSoundness(*compact, TSplitNodes::Fault, facing); !check.Sound())
          fault = "unsound in single precision (" + check.Text() + ")";
      } catch (const EGeneralException& e) {
        fault = "unsound in single precision (" + e.Message() + ")";
      }
    }
    if (!fault.empty() && !(fault == "empty" && (mode == 1 || mode == 3)))
      throw EGeneralException(std::string(mode == 0 ? "hollow: the hollowed part" : "hollow: the offset surface") +
                              " would be " + fault);
    std::unique_ptr<TQGM_Mesh_Advanced> out = TQGM_Mesh_Advanced::CreateFromBasicMesh(compact.release(), true);
    *pResultMesh = HandOut(TLumetraCoreMesh::Create(repairer.Context, std::move(out)));
  });
}
