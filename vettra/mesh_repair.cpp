// In-place repair: ValidationOptions::RepairPolyMesh / RepairTriMesh, the
// whole-list repair steps of the checks and the rebuild after the topology
// fix.
#include "mesh_repair.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cstdint>

#include "check_reduction.h"
#include "mesh_checks.h"
#include "orb_mnmesh.h"
#include "orb_trimesh.h"
#include "small_face_collapse.h"

using vettra_detail::IsFinite;
using ET = MeshValidationResults;

namespace {

// body(i) for i in [0, n), in pieces of `grain`, in a context of its own.
template <typename Body>
void Loop(int n, int grain, const Body& body) {
  // An empty or negative count must not reach blocked_range. Ranges are halved until they are no
  // larger than `grain`: 25000 items at grain 10000 become four pieces of 6250.
  if (n <= 0) return;
  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<int>(0, n, static_cast<std::size_t>(grain)),
      [&](const tbb::blocked_range<int>& r) {
        // Pieces run concurrently, so body(i) may write only what belongs to i. An exception from
        // it, such as one thrown by ListAt, stops the loop and is rethrown to the caller.
        for (int i = r.begin(); i != r.end(); ++i) body(i);
      },
      tbb::simple_partitioner(), context);
}

// Checked read of an analyser list.
const std::vector<int>& ListAt(const std::vector<std::vector<int>>& lists, int i) {
  // The sign is tested first because a negative index would turn into a huge one in the cast.
  if (i < 0 || static_cast<std::size_t>(i) >= lists.size())
    throw OrbSDK::Util::TabOutOfRangeException(i, static_cast<long long>(lists.size()));
  return lists[static_cast<std::size_t>(i)];
}
int ListAt(const std::vector<int>& list, std::size_t i) {
  if (i >= list.size()) throw OrbSDK::Util::TabOutOfRangeException(static_cast<long long>(i), static_cast<long long>(list.size()));
  return list[i];
}

// One comparison covers both ends: -1 becomes 4294967295 as unsigned and fails. A negative n
// counts as 0, so nothing is in range.
bool InRange(int i, int n) { return static_cast<unsigned>(i) < static_cast<unsigned>(std::max(n, 0)); }

bool Live(const MNMesh& m, int vertex) { return InRange(vertex, m.numv) && !m.v[vertex].GetFlag(MN_DEAD); }

// Live finite neighbours of a vertex through its live edges.
template <typename Visit>
int ForUsableNeighbours(const MNMesh& m, int vertex, Visit&& visit) {
  // Without a filled-in topology there is no edge list for the vertex, and it counts as having no
  // neighbours.
  if (!InRange(vertex, m.vedg.Count())) return 0;
  int count = 0;
  for (int x : m.vedg[vertex]) {
    const MNEdge& edge = m.e[x];
    if (edge.GetFlag(MN_DEAD)) continue;
    const int w = edge.OtherVert(vertex);
    // A neighbour that is itself non-finite would spoil the caller's sum; it becomes usable once
    // it has been repaired.
    if (!Live(m, w) || !IsFinite(m.v[w].p)) continue;
    visit(m.v[w].p);
    ++count;
  }
  return count;
}

// Returns the unrepaired finding with the most usable neighbours, or -1 when none has any. The
// strict comparison keeps the earlier one on a tie. Counts are taken afresh on each call because
// every repair can add a neighbour to others.
int PickPolyVertexToRepair(const MNMesh& m, const ValidationResultList& findings, const BitArray& repaired) {
  int best = -1, bestCount = 0;
  for (int i = 0; i < findings.Count(); ++i) {
    if (repaired[i]) continue;
    const int count = ForUsableNeighbours(m, findings[i].vertexIndex, [](const Point3&) {});
    if (count > bestCount) best = i, bestCount = count;
  }
  return best;
}

// Corners of a face whose position is not finite (a corner outside the
// vertices counts as not finite).
int CountNonFiniteCorners(const Mesh& m, int face) {
  const Face& f = m.faces[face];
  int count = 0;
  for (int j = 0; j < 3; ++j)
    if (!InRange(int(f.v[j]), m.numVerts) || !IsFinite(m.verts[int(f.v[j])])) ++count;
  return count;
}

// Allows one bad corner per face, which leaves room for the vertex being repaired while its other
// corners must be finite.
bool UsablePair(const Mesh& m, const std::pair<int, int>& pair) {
  return CountNonFiniteCorners(m, pair.first) <= 1 && CountNonFiniteCorners(m, pair.second) <= 1;
}

// Same choice as PickPolyVertexToRepair, but counting usable face pairs. -1 means no record left
// can be placed.
int PickTriVertexToRepair(const Mesh& m, const std::vector<InvalidTriVertex>& records) {
  int best = -1, bestCount = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const int count = static_cast<int>(std::count_if(records[i].facePairs.begin(), records[i].facePairs.end(),
                                                     [&](const auto& p) { return UsablePair(m, p); }));
    if (count > bestCount) best = static_cast<int>(i), bestCount = count;
  }
  return best;
}

bool Has(const Face& f, DWORD v) { return f.v[0] == v || f.v[1] == v || f.v[2] == v; }

bool MarkedForDeletion(const Face& f) { return (f.flags & FACE_MARKED_FOR_DELETION) != 0; }

// Findings of `before` that `after` no longer has (same type, same first face).
void AppendDisappeared(ValidationResultList& results, const ValidationResultList& before,
                       const ValidationResultList& after) {
  // What vanished between the two runs is what the repair fixed: with faces 3 and 7 before and 7
  // after, only the finding of face 3 is appended. The cost is the product of the two list
  // lengths.
  for (const ValidationResult& r : before) {
    const bool stays = std::any_of(after.begin(), after.end(), [&](const ValidationResult& a) {
      return a.errorType == r.errorType && a.faceIndex[0] == r.faceIndex[0];
    });
    if (!stays) results.Append(r);
  }
}

}  // namespace

// Each pass repairs one vertex, so the loop ends after at most one pass per finding. If bad
// vertices A and B are neighbours and A also has finite ones, A is placed first and then helps to
// place B.
bool RepairPolyVertexPositions(MNMesh& mesh, const ValidationResultList& findings) {
  BitArray repaired(findings.Count());
  for (;;) {
    const int pick = PickPolyVertexToRepair(mesh, findings, repaired);
    if (pick < 0) {
      // Removal waits until no pick is left, since a vertex without usable neighbours may gain one
      // from an earlier repair.
      for (int i = 0; i < findings.Count(); ++i)
        if (!repaired[i]) mesh.RemoveVertex(findings[i].vertexIndex);
      return true;
    }
    const int vertex = findings[pick].vertexIndex;
    Point3 sum(0.0f, 0.0f, 0.0f);
    // At least 1, because a pick needs a usable neighbour and nothing has changed since; the
    // division below relies on it.
    const int count = ForUsableNeighbours(mesh, vertex, [&](const Point3& p) { sum += p; });
    const Point3 mean = sum * (1.0f / static_cast<float>(count));
    // Large finite coordinates can still overflow in the sum. Vertices repaired in earlier passes
    // keep their new positions.
    if (!IsFinite(mean)) return false;
    mesh.v[vertex].p = mean;
    repaired.Set(pick);
  }
}

// Each pass places one vertex and drops its record, so later picks see the new position. The order
// of `records` is not kept.
bool RepairTriVertexPositions(Mesh& mesh, std::vector<InvalidTriVertex>& records) {
  while (!records.empty()) {
    const int pick = PickTriVertexToRepair(mesh, records);
    if (pick < 0) {
      // Collected in one set and deleted in one call, because deleting vertices renumbers those
      // that remain.
      BitArray doomed(std::max(mesh.numVerts, 0));
      for (const InvalidTriVertex& r : records)
        if (InRange(r.vertex, doomed.GetSize())) doomed.Set(r.vertex);
      records.clear();
      mesh.DeleteVertSet(doomed);
      return true;
    }
    InvalidTriVertex& record = records[static_cast<std::size_t>(pick)];
    const DWORD v = static_cast<DWORD>(record.vertex);
    Point3 sum(0.0f, 0.0f, 0.0f);
    int counted = 0;
    for (const auto& pair : record.facePairs) {
      if (!UsablePair(mesh, pair)) continue;
      const Face& a = mesh.faces[pair.first];
      const Face& b = mesh.faces[pair.second];
      // h and o become the corners both faces share, l the corner only a has, u the corner only b
      // has. For a = (4, 7, 9) and b = (7, 4, 2) this gives h = 4, o = 7, l = 9, u = 2.
      long long h = -1, o = -1, l = -1, u = -1;
      for (int j = 0; j < 3; ++j) {
        if (Has(b, a.v[j])) {
          if (h < 0) h = a.v[j];
          else o = a.v[j];
        } else {
          l = a.v[j];
        }
        if (!Has(a, b.v[j])) u = b.v[j];
      }
      // An index still at -1 means the pair does not have the expected shape; two faces with the
      // same three corners leave l and u unset.
      for (long long x : {h, o, l, u})
        if (x < 0 || x >= mesh.numVerts) return false;
      // Foot of the other shared corner on the line l-u, measured from l so
      // that the result moves with the mesh.
      const Point3& pl = mesh.verts[int(l)];
      // With l at (0, 0, 0), u at (4, 0, 0) and the other shared corner at (1, 2, 0), d is (1, 0,
      // 0), the dot product is 1 and the foot is (1, 0, 0).
      const Point3 d = Normalize(mesh.verts[int(u)] - pl);
      // v is one of the two shared corners, so this takes the other one, whose position is finite.
      const Point3& g = mesh.verts[int(o == v ? h : o)];
      sum += pl + d * (d % (g - pl));
      ++counted;
    }
    const Point3 position = sum * (1.0f / static_cast<float>(counted));
    if (counted == 0 || !IsFinite(position)) return false;
    mesh.verts[record.vertex] = position;
    // The last record fills the freed slot, which avoids shifting the rest. `record` must not be
    // used after the pop.
    record = std::move(records.back());
    records.pop_back();
  }
  return true;
}

bool WeldPolyEdges(MNMesh& mesh, const Tab<int>& edges, ValidationResultList& results) {
  for (int x : edges) {
    // An earlier weld in this list may already have killed this edge.
    if (!InRange(x, mesh.nume) || mesh.e[x].GetFlag(MN_DEAD)) continue;
    const MNEdge& edge = mesh.e[x];
    // Taken before the weld, while both ends still exist. With v1 at x = 0 and v2 at x = 4, the
    // half step below puts the merged vertex at x = 2.
    const Point3 d = mesh.v[edge.v2].p - mesh.v[edge.v1].p;
    if (!mesh.WeldEdge(x)) results.Append(ValidationResult::OfMesh(ET::Unknown));
    mesh.v[mesh.e[x].v1].p += d * 0.5f;
  }
  return true;
}

// Scans the whole face table. Faces are only marked, so face indices held by callers stay valid:
// replacing 8 by 5 turns (5, 8, 9) into (5, 5, 9) and marks it.
void ReplaceTriVertexIndex(Mesh& mesh, int oldIndex, int newIndex) {
  const DWORD from = static_cast<DWORD>(oldIndex), to = static_cast<DWORD>(newIndex);
  for (int i = 0; i < mesh.numFaces; ++i) {
    Face& f = mesh.faces[i];
    if (MarkedForDeletion(f)) continue;
    for (DWORD& c : f.v)
      if (c == from) c = to;
    if (f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2]) f.flags |= FACE_MARKED_FOR_DELETION;
  }
}

bool MergeCoincidentTriVertices(Mesh& mesh, float distance2, const ValidationResultList& findings) {
  BitArray merged(std::max(mesh.numVerts, 0));
  for (const ValidationResult& r : findings) {
    // A live reference: ReplaceTriVertexIndex changes these corners during the loop, so each pair
    // is read afresh. Nothing is deleted until the loop is done, which keeps the findings' face
    // indices valid.
    const Face& f = mesh.faces[r.faceIndex[0]];
    // (a, b): corner b's vertex merges into corner a's when they are close.
    for (const auto& [a, b] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
      // An earlier merge, for this face or another, may already have collapsed it.
      if (MarkedForDeletion(f)) break;
      const int keep = int(f.v[a]), drop = int(f.v[b]);
      // Both sides are squared lengths. The kept vertex does not move, so the merged corner ends
      // up at its position.
      if ((mesh.verts[drop] - mesh.verts[keep]).LengthSquared() >= distance2) continue;
      merged.Set(drop);
      ReplaceTriVertexIndex(mesh, drop, keep);
    }
  }
  // Marked faces go first, as they may still name merged vertices. Both calls renumber, so the
  // findings' indices are stale afterwards.
  mesh.DeleteFlaggedFaces();
  mesh.DeleteVertSet(merged);
  return true;
}

namespace {

// Collapses the faces the findings name, as far as the collapser allows; a
// face it must leave adds an Unknown finding. True when a face changed.
bool CollapseFoundFaces(SmallFaceCollapser& collapser, const ValidationResultList& findings,
                        ValidationResultList& results) {
  // All findings are marked before the first collapse, so no face is judged with only part of the
  // set known.
  for (const ValidationResult& r : findings) collapser.MarkSmall(r.faceIndex[0]);
  for (const ValidationResult& r : findings)
    if (!collapser.Collapse(r.faceIndex[0])) results.Append(ValidationResult::OfMesh(ET::Unknown));
  return !collapser.Touched().empty();
}

}  // namespace

// Works on copies of the corners and positions and writes back only when something collapsed;
// otherwise the mesh is left as it was.
void CollapseSmallPolyFaces(MNMesh& mesh, const ValidationResultList& findings, float area, float minEdge2,
                            ValidationResultList& results) {
  std::vector<std::vector<int>> faces(static_cast<std::size_t>(std::max(mesh.numf, 0)));
  for (int i = 0; i < mesh.numf; ++i) {
    const MNFace& f = mesh.f[i];
    // Dead faces, and faces whose corner list is shorter than their degree, keep an empty entry,
    // so that collapser indices equal mesh face indices.
    if (!f.GetFlag(MN_DEAD) && f.vtx.Count() >= f.deg) faces[std::size_t(i)].assign(f.vtx.begin(), f.vtx.begin() + f.deg);
  }
  std::vector<Point3> positions(static_cast<std::size_t>(std::max(mesh.numv, 0)));
  for (int v = 0; v < mesh.numv; ++v) positions[std::size_t(v)] = mesh.v[v].p;
  SmallFaceCollapser collapser(std::move(faces), std::move(positions), area, minEdge2);
  if (!CollapseFoundFaces(collapser, findings, results)) return;
  // Corners renamed to the vertex they merged into; the host then drops the
  // repeated corners (with their map and normal corners) and the faces left
  // with fewer than three.
  for (int i : collapser.Touched()) {
    MNFace& f = mesh.f[i];
    for (int j = 0; j < f.deg; ++j) f.vtx[j] = collapser.Root(f.vtx[j]);
  }
  for (int v = 0; v < mesh.numv; ++v) {
    // A vertex that is its own root survives and takes the collapser's position; the others have
    // been merged into their root.
    if (collapser.Root(v) != v) mesh.v[v].SetFlag(MN_DEAD);
    else mesh.v[v].p = collapser.Position(v);
  }
  mesh.EliminateNullEdges();
}

// Follows the polygon version, but the faces and vertices that disappear are deleted here instead
// of being left dead.
void CollapseSmallTriFaces(Mesh& mesh, const ValidationResultList& findings, float area, float minEdge2,
                           ValidationResultList& results) {
  std::vector<std::vector<int>> faces(static_cast<std::size_t>(std::max(mesh.numFaces, 0)));
  for (int i = 0; i < mesh.numFaces; ++i) {
    const Face& f = mesh.faces[i];
    if (!MarkedForDeletion(f)) faces[std::size_t(i)] = {int(f.v[0]), int(f.v[1]), int(f.v[2])};
  }
  std::vector<Point3> positions(static_cast<std::size_t>(std::max(mesh.numVerts, 0)));
  for (int v = 0; v < mesh.numVerts; ++v) positions[std::size_t(v)] = mesh.verts[v];
  SmallFaceCollapser collapser(std::move(faces), std::move(positions), area, minEdge2);
  if (!CollapseFoundFaces(collapser, findings, results)) return;
  for (int i : collapser.Touched()) {
    Face& f = mesh.faces[i];
    // No corners left means the face collapsed; the other touched faces only get their corners
    // renamed.
    if (collapser.Corners(i).empty()) f.flags |= FACE_MARKED_FOR_DELETION;
    else
      for (DWORD& c : f.v) c = static_cast<DWORD>(collapser.Root(int(c)));
  }
  BitArray merged(std::max(mesh.numVerts, 0));
  for (int v = 0; v < mesh.numVerts; ++v) {
    if (collapser.Root(v) != v) merged.Set(v);
    else mesh.verts[v] = collapser.Position(v);
  }
  // Deletion comes last, because the loops above address faces and vertices by their old indices.
  mesh.DeleteFlaggedFaces();
  mesh.DeleteVertSet(merged);
}

namespace {

// Reverses a face's winding with corner 0 kept: corner j goes to (k - j) mod k.
template <typename List>
void ReverseCorners(List& list, int deg) {
  // Corners A B C D become A D C B. A list shorter than the degree is left alone.
  if (deg >= 3 && list.Count() >= deg) std::reverse(list.begin() + 1, list.begin() + deg);
}

void FlipPolyFace(MNMesh& m, int i) {
  MNFace& f = m.f[i];
  const int deg = f.deg;
  ReverseCorners(f.vtx, deg);
  // Starts at -2 so that the negative map channels are flipped too. A channel without this face,
  // or with a different corner count for it, is skipped.
  for (int mp = -2; mp < m.numm; ++mp) {
    MNMap* map = m.M(mp);
    if (map == nullptr || i >= map->f.Count() || map->f[i].deg != deg) continue;
    ReverseCorners(map->f[i].tv, deg);
  }
  if (MNNormalSpec* ns = m.GetSpecifiedNormals(); ns != nullptr && i < ns->faces.Count()) {
    MNNormalFace& nf = ns->faces[i];
    if (nf.deg == deg) {
      ReverseCorners(nf.normalID, deg);
      BitArray bits(nf.specified.GetSize());
      // Follows the same mapping as the normal IDs: with 4 corners, new bit 1 comes from old bit 3
      // and bit 0 stays. A separate array is filled so that the reads still see the old bits.
      for (int j = 0; j < bits.GetSize(); ++j) bits.Set(j, nf.GetSpecified(j < deg ? (deg - j) % deg : j));
      nf.specified = bits;
    }
  }
  // The triangulation refers to corner positions, so it has to be made again after the reversal.
  m.RetriangulateFace(i);
}

// Swapping corners 1 and 2 is the three-corner case of ReverseCorners. Map and normal corners must
// follow, or they would belong to the wrong vertices.
void FlipTriFace(Mesh& m, int i) {
  std::swap(m.faces[i].v[1], m.faces[i].v[2]);
  for (int mp = -2; mp < m.getNumMaps(); ++mp) {
    MeshMap& map = m.Map(mp);
    if (i < map.tf.Count()) std::swap(map.tf[i].t[1], map.tf[i].t[2]);
  }
  if (MeshNormalSpec* ns = m.GetSpecifiedNormals(); ns != nullptr && i < ns->faces.Count()) {
    MeshNormalFace& nf = ns->faces[i];
    std::swap(nf.normalID[1], nf.normalID[2]);
    // Both bits are read before either is written.
    const bool s1 = nf.GetSpecified(1), s2 = nf.GetSpecified(2);
    nf.SetSpecified(1, s2);
    nf.SetSpecified(2, s1);
  }
}

}  // namespace

void ApplyEdgeRepairPlan(MNMesh& mesh, const EdgeRepairPlan& plan) {
  // Killing leaves face numbers unchanged, so the plan's other indices still fit.
  for (int f : plan.dropped) mesh.f[f].SetFlag(MN_DEAD);
  for (int f : plan.flipped) FlipPolyFace(mesh, f);
  // Copy k gets index base + k. With 100 vertices and origins 7, 7, 12, the copies of 7 are 100
  // and 101 and the copy of 12 is 102.
  const int base = mesh.numv;
  if (!plan.newOrigins.empty()) {
    mesh.setNumVerts(base + static_cast<int>(plan.newOrigins.size()));
    for (std::size_t k = 0; k < plan.newOrigins.size(); ++k) mesh.v[base + int(k)] = mesh.v[plan.newOrigins[k]];
  }
  for (const auto& r : plan.rewrites) {
    MNFace& f = mesh.f[r.face];
    // Matches by vertex index and not by corner position, so the flips done above do not disturb
    // the rewrites.
    for (int j = 0; j < f.deg; ++j)
      if (f.vtx[j] == r.from) f.vtx[j] = r.to;
  }
  // Edges and vertex lists no longer match the corners; clearing the flag keeps later steps from
  // relying on them.
  mesh.ClearFlag(MN_MESH_FILLED_IN);
}

// Unlike the polygon version, dropped faces go last: deleting them renumbers faces, and the flips
// and rewrites use the plan's original face indices.
void ApplyEdgeRepairPlan(Mesh& mesh, const EdgeRepairPlan& plan) {
  for (int f : plan.flipped) FlipTriFace(mesh, f);
  const int base = mesh.numVerts;
  if (!plan.newOrigins.empty()) {
    mesh.setNumVerts(base + static_cast<int>(plan.newOrigins.size()), true, true);
    for (std::size_t k = 0; k < plan.newOrigins.size(); ++k) mesh.verts[base + int(k)] = mesh.verts[plan.newOrigins[k]];
  }
  for (const auto& r : plan.rewrites)
    for (DWORD& c : mesh.faces[r.face].v)
      if (c == DWORD(r.from)) c = DWORD(r.to);
  if (plan.dropped.empty()) return;
  for (int f : plan.dropped) mesh.faces[f].flags |= FACE_MARKED_FOR_DELETION;
  mesh.DeleteFlaggedFaces();
}

bool RebuildPolyMeshFromTopology(MNMesh& mesh, ManifoldAnalyzer& analyzer, const Tab<int>& faces,
                                 const BitArray& unusedVertices, bool changed) {
  const int m = mesh.numv;
  const int n = analyzer.vertexOrigins.Count();
  const int numFaces = faces.Count();
  // The loops capture by value, and capturing the references that way would copy the whole mesh
  // and analyser. The pointers avoid this.
  MNMesh* mp = &mesh;
  ManifoldAnalyzer* a = &analyzer;
  if (changed) {
    mesh.setNumVerts(n);
    // Vertices past the old count start as copies of their origin: with m = 8 and n = 10, k = 0
    // and 1 fill vertices 8 and 9.
    if (m < n) Loop(n - m, 10000, [=](int k) { mp->v[m + k] = mp->v[a->vertexOrigins[m + k]]; });
    Loop(numFaces, 10000, [=, &faces](int j) {
      MNFace& f = mp->f[faces[j]];
      // Corners of all analysis faces lie in one flat list; face j starts at its offset, while
      // `faces` maps j to the mesh face.
      const int first = a->faceOffsets[j];
      for (int k = 0; k < f.deg; ++k) f.vtx[k] = a->vertexIndices[first + k];
    });
  }
  if (changed || !mesh.GetFlag(MN_MESH_FILLED_IN)) {
    mesh.freeEdges();
    // Each edge takes four entries: first face, second face (negative on a border), corner in the
    // first, corner in the second. Edge 5 reads entries 20 to 23.
    mesh.setNumEdges(analyzer.edges.Count() / 4);
    for (int j = 0; j < numFaces; ++j) {
      MNFace& f = mesh.f[faces[j]];
      // Sized before the parallel loop, so that edges sharing a face only write their own slots
      // and never resize the list.
      f.edg.SetCount(f.deg);
    }
    Loop(mesh.nume, 8000, [=, &faces](int i) {
      const Tab<int>& record = a->edges;
      const int fa = faces[record[4 * i]];
      const int fb = record[4 * i + 1] >= 0 ? faces[record[4 * i + 1]] : -1;
      const int ka = record[4 * i + 2];
      MNFace& A = mp->f[fa];
      MNEdge& edge = mp->e[i];
      edge.flags = 0;
      edge.v1 = A.vtx[ka];
      // The edge runs in the winding of its first face; the modulo closes the ring, so corner 3 of
      // a quad pairs with corner 0.
      edge.v2 = A.vtx[(ka + 1) % A.deg];
      edge.f1 = fa;
      edge.f2 = fb;
      A.edg[ka] = i;
      if (fb >= 0) mp->f[fb].edg[record[4 * i + 3]] = i;
    });
    mesh.freeVEdge();
    // Has to follow the edge loop, because the vertex lists below are read from the faces' edge
    // slots.
    mesh.VEdgeAlloc();
    mesh.freeVFace();
    mesh.VFaceAlloc();
    Loop(n, 6000, [=, &faces](int v) {
      const std::vector<int>& around = ListAt(a->vertexFaces, v);
      const std::vector<int>& corners = ListAt(a->vertexCorners, v);
      IntList& vfac = mp->vfac[v];
      IntList& vedg = mp->vedg[v];
      for (std::size_t t = 0; t < around.size(); ++t) {
        const int face = faces[around[t]];
        vfac.Append(face);
        // Edge slot k of a face starts at corner k, so this is the edge that leaves v in that
        // face.
        vedg.Append(mp->f[face].edg[ListAt(corners, t)]);
      }
      if (around.empty()) return;
      const MNFace& last = mp->f[faces[around.back()]];
      // Edges leaving v miss one edge in an open fan: the last face's edge into v. With 3 faces
      // around v there are 4 edges. For corner 0 of a quad the slot is (0 + 4 - 1) % 4 = 3.
      const int entering = last.edg[(ListAt(corners, around.size() - 1) + last.deg - 1) % last.deg];
      // In a closed fan this edge has a second face and was already added as that face's leaving
      // edge.
      if (mp->e[entering].f2 < 0) vedg.Append(entering);
    });
    mesh.SetFlag(MN_MESH_FILLED_IN | MN_MESH_VERTS_ORDERED);
  }
  BitArray unused(unusedVertices);
  unused.SetSize(n, 1);
  for (int v = 0; v < n && v < mesh.numv; ++v) {
    const bool noFaces = v >= mesh.vfac.Count() || mesh.vfac[v].Count() == 0;
    const bool noEdges = v >= mesh.vedg.Count() || mesh.vedg[v].Count() == 0;
    // Vertices that no face used before the fix are spared; only those that lost their faces die.
    if (!unused[v] && noFaces && noEdges) mesh.v[v].SetFlag(MN_DEAD);
  }
  return true;
}

bool RebuildTriMeshFromTopology(Mesh& mesh, ManifoldAnalyzer& analyzer, const BitArray& unusedVertices,
                                bool changed) {
  if (!changed) return true;
  const int m = mesh.numVerts;
  const int n = analyzer.vertexOrigins.Count();
  Mesh* mp = &mesh;
  ManifoldAnalyzer* a = &analyzer;
  mesh.setNumVerts(n, true, true);
  if (m < n) Loop(n - m, 10000, [=](int k) { mp->verts[m + k] = mp->verts[a->vertexOrigins[m + k]]; });
  Loop(mesh.numFaces, 10000, [=](int j) {
    // Analysis face j is mesh face j with three corners each, so corner 2 of face 4 is entry 14.
    Face& f = mp->faces[j];
    for (int c = 0; c < 3; ++c) f.v[c] = static_cast<DWORD>(a->vertexIndices[3 * j + c]);
  });
  // Set bits: vertices used before or created, and used by no face now.
  BitArray orphans(unusedVertices);
  orphans.SetSize(n, 1);
  // Turns "unused before" into "used before"; the next loop adds the created vertices, and the
  // face loop clears what is still in use.
  for (int v = 0; v < std::min(m, n); ++v) orphans.Set(v, !orphans[v]);
  for (int v = m; v < n; ++v) orphans.Set(v);
  for (int j = 0; j < mesh.numFaces; ++j)
    for (DWORD c : mesh.faces[j].v)
      if (InRange(int(c), n)) orphans.Clear(int(c));
  if (orphans.AnyBitSet()) mesh.DeleteVertSet(orphans);
  return true;
}

// The order matters, as each check repairs the mesh the next one reads. `false` selects fix mode.
bool ValidationOptions::RepairPolyMesh(MNMesh& mesh, ValidationResultList& results) const {
  results.ZeroCount();
  CheckPolyMapChannels(mesh, false, results);
  CheckPolyVertices(mesh, false, results);
  CheckPolyFaces(mesh, false, results);
  int nullEdges = 0;
  if (mesh.GetFlag(MN_MESH_FILLED_IN)) {
    ValidationResultList before, after;
    CheckPolyNullEdges(mesh, before);
    mesh.EliminateNullEdges();
    // Counted again after the elimination, because the manifold fix below runs only when no null
    // edge is left.
    nullEdges = CheckPolyNullEdges(mesh, after);
    AppendDisappeared(results, before, after);
  } else {
    ValidationResultList found;
    nullEdges = CheckPolyNullEdges(mesh, found);
  }
  if (checkIfManifold && nullEdges == 0) CheckPolyManifold(mesh, false, results);
  if (checkCoincidentFaceVertices)
    CheckPolyCoincidentEdges(mesh, static_cast<float>(coincidentOverlapThreshold), false, results);
  if (checkIsolatedVertices) CheckPolyIsolatedVertices(mesh, false, results);
  // The flag is tested again, since the steps in between can clear it.
  if (checkNonPlanarFaces && mesh.GetFlag(MN_MESH_FILLED_IN)) {
    // Degrees to radians: 10 degrees become about 0.1745, and MakePlanar gets the cosine, about
    // 0.985.
    const float angle = static_cast<float>(nonPlanarThreshold) * 0.017453292f;
    ValidationResultList before, after;
    CheckPolyNonPlanarFaces(mesh, angle, before);
    mesh.MakePlanar(std::cos(angle), false);
    CheckPolyNonPlanarFaces(mesh, angle, after);
    AppendDisappeared(results, before, after);
  }
  CheckPolySpecifiedNormals(mesh, false, results);
  if (checkSmallFaces)
    CheckPolySmallFaces(mesh, static_cast<float>(smallFaceAreaThreshold), false, results,
                        static_cast<float>(coincidentOverlapThreshold));
  // Dead elements are removed only after the last check, so the steps above work on unshifted
  // indices. The topology is then built anew from the corners.
  mesh.CollapseDeadStructs();
  mesh.InvalidateGeomCache();
  mesh.InvalidateTopoCache(false);
  mesh.ClearFlag(MN_MESH_FILLED_IN);
  mesh.FillInMesh();
  if (MNNormalSpec* normals = mesh.GetSpecifiedNormals()) {
    // The built and computed flags are dropped so that CheckNormals does not take the old normals
    // as current.
    normals->ClearFlag(MNNORMAL_NORMALS_BUILT | MNNORMAL_NORMALS_COMPUTED);
    if (normals->GetNumFaces() > 0) normals->CheckNormals();
  }
  return true;
}

bool ValidationOptions::RepairTriMesh(Mesh& mesh, ValidationResultList& results) const {
  results.ZeroCount();
  CheckTriMapChannels(mesh, false, results);
  // Clears marks set before this call; otherwise DeleteFlaggedFaces below would remove those faces
  // too. It must come before the steps that mark faces.
  ClearTriDeletionMarks(mesh);
  CheckTriVertices(mesh, false, results);
  CheckTriDegenerateFaces(mesh, false, results);
  CheckTriFaces(mesh, false, results);
  if (checkCoincidentFaceVertices)
    CheckTriCoincidentVertices(mesh, static_cast<float>(coincidentOverlapThreshold), false, results);
  CheckTriSpecifiedNormals(mesh, false, results);
  if (checkSmallFaces)
    CheckTriSmallFaces(mesh, static_cast<float>(smallFaceAreaThreshold), false, results,
                       static_cast<float>(coincidentOverlapThreshold));
  // Done before the isolated-vertex and manifold checks, so that they see the vertices freed here
  // and no marked faces.
  mesh.DeleteFlaggedFaces();
  if (checkIsolatedVertices) CheckTriIsolatedVertices(mesh, false, results);
  if (checkIfManifold) CheckTriManifold(mesh, false, results);
  mesh.InvalidateGeomCache();
  mesh.InvalidateTopologyCache();
  if (MeshNormalSpec* normals = mesh.GetSpecifiedNormals()) {
    normals->flags &= ~DWORD(3);
    if (normals->GetNumFaces() > 0) normals->CheckNormals();
  }
  return true;
}
