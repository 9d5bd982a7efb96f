// Clean-up and repair of the triangle mesh: edge flips and short-edge
// collapses (ImproveQuality), feature-preserving smoothing, the edge
// collapse with its move tests, folded-pair and non-manifold repair.
//
// Every operation is total on a valid mesh: a test that fails skips the
// change. Planning runs in parallel (OpenMP, static schedule) and writes only
// per-face entries; every edit runs on the caller's thread.
#include <algorithm>
#include <cmath>

#include "trimesh.h"

namespace {

// Cosine of 75 degrees: a face may turn by up to that much before ValidMoveStrict refuses the
// move.
constexpr double kCos75 = 0.25881904510252074;
constexpr double kCos30 = 0.8660254037844386;
// Aspect value given to a face without area. The thresholds 1.9e10 in TryFlip and 9e9 in
// ImproveQuality are set against it, so they must change together.
constexpr double kNoArea = 1e10;

int CornerOf(const int32_t* c, int v) { return c[0] == v ? 0 : c[1] == v ? 1 : c[2] == v ? 2 : -1; }

bool HasCorner(const int32_t* c, int v) { return c[0] == v || c[1] == v || c[2] == v; }

// Longest squared edge over twice the area of the triangle (a, b, c).
double TriangleAspect(const MPoint& a, const MPoint& b, const MPoint& c) {
  MPoint n;
  const double doubleArea = a.TriangleCross(b, c, n);
  // Negated so that a NaN area also ends up as kNoArea instead of slipping through as a usable
  // ratio.
  if (!(doubleArea > 0.0)) return kNoArea;
  const double longest = std::max({(b - a).SquaredLength(), (c - b).SquaredLength(), (a - c).SquaredLength()});
  // Lower is better: an equilateral triangle gives about 1.15, a right triangle with legs 1 and 1
  // gives 2 / 1 = 2, and one with legs 1 and 10 gives 101 / 10 = 10.1.
  return longest / doubleArea;
}

// Adds the ones and tens digits. RepairNonManifold scores 1 for an open edge and 10 for a crowded
// one, so a score of 21 means 2 + 1 = 3 bad edges.
int DigitSum(int score) { return (score / 10) % 10 + score % 10; }

}  // namespace

// ---- move tests -------------------------------------------------------------

namespace {

// The move test shared by ValidMove, ValidMoveStrict and the smoothing:
// every live face of v that does not contain other keeps its normal within
// dotLimit of the stored one and at least areaFactor of its double area.
bool MoveKeepsFaces(const TriMesh& mesh, int v, int other, const MPoint& point, double dotLimit, double areaFactor) {
  // Kept per thread so that repeated tests reuse the allocation without threads sharing the
  // buffer.
  thread_local std::vector<int32_t> list;
  mesh.RingFaceList(v, list);
  const int nf = static_cast<int>(mesh.faces.size() / 3);
  for (int32_t face : list) {
    if (face < 0 || face >= nf || mesh.IsFaceDeleted(face)) continue;
    const int32_t* c = mesh.GetFace(face);
    const int k = CornerOf(c, v);
    // Faces holding both v and other vanish when that edge collapses, so their shape after the
    // move does not matter. Passing -1 for other exempts no face.
    if (k < 0 || (other >= 0 && HasCorner(c, other))) continue;
    const MPoint p = mesh.Vertex(c[(k + 1) % 3]);
    const MPoint q = mesh.Vertex(c[(k + 2) % 3]);
    // Same winding as the stored normal, with v replaced by point; the length of this cross
    // product is twice the new area.
    const MPoint n = (point - q).Cross(p - q);
    const double d = n.Length();
    const MPoint stored = static_cast<std::size_t>(face) < mesh.faceNormals.size() ? mesh.faceNormals[face] : MPoint();
    const double area = static_cast<std::size_t>(face) < mesh.faceDoubleAreas.size() ? mesh.faceDoubleAreas[face] : 0.0;
    // A face whose stored area is zero passes here whatever the move does to it, so a degenerate
    // face cannot block its own removal.
    if (d < areaFactor * area) return false;
    // A missing stored normal is the zero vector, so its dot product is 0 and any positive
    // dotLimit refuses the move.
    if (d > 0.0 && dotLimit > n.Dot(stored) / d) return false;
  }
  return true;
}

}  // namespace

// Uses the mesh's own normalTolerance and lets no face shrink below a hundredth of its stored
// area.
bool TriMesh::ValidMove(int v, int other, const MPoint& point) const {
  return MoveKeepsFaces(*this, v, other, point, normalTolerance, 0.01);
}

// Independent of normalTolerance: up to 75 degrees of turn and shrinkage to a thousandth. With the
// tolerances Smooth sets (45 degrees or less) this test accepts more than ValidMove does.
bool TriMesh::ValidMoveStrict(int v, int other, const MPoint& point) const {
  return MoveKeepsFaces(*this, v, other, point, kCos75, 0.001);
}

// The ends of an edge inside a closed manifold share exactly two neighbours, the corners opposite
// the edge. With a third one, a collapse would merge edges that do not bound a removed face and
// leave more than two faces on an edge.
bool TriMesh::TooManyCommonNeighbors(int a, int b) const {
  thread_local std::vector<int32_t> around;
  RingNeighbors(a, around);
  int common = 0;
  for (int32_t x : around)
    if (x != b && AreNeighbors(x, b)) ++common;
  return common > 2;
}

// Refreshes the stored normals and double areas of the faces around v alone, which is cheaper than
// ComputeFaceNormals after a local edit. The ring of v must already be up to date, since the faces
// are taken from it.
void TriMesh::RecomputeFaceGeometry(int v) {
  thread_local std::vector<int32_t> list;
  RingFaceList(v, list);
  const std::size_t nf = faces.size() / 3;
  if (faceNormals.size() < nf) faceNormals.resize(nf);
  if (faceDoubleAreas.size() < nf) faceDoubleAreas.resize(nf, 0.0);
  for (int32_t face : list) {
    if (face < 0 || static_cast<std::size_t>(face) >= nf) continue;
    const int32_t* c = GetFace(face);
    faceDoubleAreas[face] = Vertex(c[0]).TriangleCross(Vertex(c[1]), Vertex(c[2]), faceNormals[face]);
  }
}

bool TriMesh::MoveVertexIfValid(int v, const MPoint& point, double maxDistance) {
  if (locator == nullptr || v < 0 || v >= locator->PointCount()) return false;
  vertices = locator->Points();
  const MPoint here = Vertex(v);
  // The negated comparison also refuses a NaN distance, and a move of exactly maxDistance is
  // refused too.
  if (!(here.DistanceToPoint(&point) < maxDistance) || !ValidMoveStrict(v, -1, point)) return false;
  double* p = vertices + 3 * static_cast<std::size_t>(v);
  p[0] = point.x;
  p[1] = point.y;
  p[2] = point.z;
  // The totals describe the shape before the move, so they are reset to -1 here, as after every
  // other edit of the positions in this code.
  area = -1.0;
  volume = -1.0;
  return true;
}

// ---- collapse -------------------------------------------------------------------

bool TriMesh::CollapseEdge(int a, int b, const MPoint* point, bool strict) {
  // The edit is made through the vertex rings, so they must exist and match the faces; with a
  // stale topology the collapse is refused rather than rebuilt here.
  if (point == nullptr || locator == nullptr || ringVertices.empty() || topologyStale) return false;
  const int nv = locator->PointCount();
  if (a == b || a < 0 || b < 0 || a >= nv || b >= nv) return false;
  vertices = locator->Points();
  const std::size_t nf = faces.size() / 3;
  // The move tests compare against stored normals and areas, so these have to cover every face
  // first.
  if (faceNormals.size() < nf || faceDoubleAreas.size() < nf) ComputeFaceNormals();
  // The lower index survives whatever the argument order, so a caller must not assume that a
  // remains. CollapseEdge(7, 3) keeps 3 and deletes 7.
  const int keep = std::min(a, b), gone = std::max(a, b);
  if (!AreNeighbors(keep, gone)) return false;
  // Copied before any coordinate is written, so the target stays fixed even if point refers to one
  // of the two ends.
  const MPoint target = *point;
  if (strict) {
    if (!ValidMoveStrict(keep, gone, target) || !ValidMoveStrict(gone, keep, target)) return false;
  } else if (!ValidMove(keep, gone, target) || !ValidMove(gone, keep, target)) {
    return false;
  }
  if (TooManyCommonNeighbors(keep, gone)) return false;

  for (int v : {keep, gone}) {
    double* p = vertices + 3 * static_cast<std::size_t>(v);
    p[0] = target.x;
    p[1] = target.y;
    p[2] = target.z;
  }
  std::vector<int32_t> list, shared, goneNext, aNext;
  // Taken before any ring changes, because the loops below still need the faces as gone had them.
  RingFaceList(gone, list);
  // Neighbours that list gone without gone listing them (one-way boundary
  // edges) are not reached by MergeRings: point them at keep here.
  RingNeighbors(gone, goneNext);
  for (int32_t face : list) {
    if (face < 0 || static_cast<std::size_t>(face) >= nf || IsFaceDeleted(face)) continue;
    for (int k = 0; k < 3; ++k) {
      const int a = faces[3 * static_cast<std::size_t>(face) + k];
      if (a == gone || a == keep || std::find(goneNext.begin(), goneNext.end(), a) != goneNext.end()) continue;
      RingNeighbors(a, aNext);
      if (std::find(aNext.begin(), aNext.end(), gone) == aNext.end()) continue;
      // A neighbour that already lists keep just drops gone; replacing it would enter keep twice
      // in that ring.
      if (std::find(aNext.begin(), aNext.end(), keep) != aNext.end()) RemoveRingVertex(a, gone);
      else
        ReplaceRingVertex(a, gone, keep);
    }
  }
  for (int32_t face : list) {
    if (face < 0 || static_cast<std::size_t>(face) >= nf || IsFaceDeleted(face)) continue;
    int32_t* c = &faces[3 * static_cast<std::size_t>(face)];
    // Faces with both ends degenerate to a line and are removed; the others swap gone for keep.
    // They are collected first and detached after the loop, so that the corners of the remaining
    // faces are settled before the rings change.
    if (HasCorner(c, keep)) {
      shared.push_back(face);
      continue;
    }
    for (int k = 0; k < 3; ++k)
      if (c[k] == gone) c[k] = keep;
  }
  for (int32_t face : shared) DetachFace(face);
  // Order matters from here: the rings are merged and the faces of gone linked to keep before gone
  // is marked deleted, and the geometry is recomputed last because it walks the ring of keep,
  // which must by then include the faces taken over.
  MergeRings(keep, gone);
  LinkFaceList(keep, gone);
  MarkVertexDeleted(gone, keep);
  RecomputeFaceGeometry(keep);
  deletedFaceCount += static_cast<int>(shared.size());
  area = -1.0;
  volume = -1.0;
  return true;
}

// Picks the two ends of the shortest edge, settles which position and vertex value survive, then
// collapses under the strict test. Returns false, with the faces unchanged, when the edge may not
// go.
bool TriMesh::CollapseShortestEdge(int face) {
  if (face < 0 || static_cast<std::size_t>(face) >= faces.size() / 3 || IsFaceDeleted(face)) return false;
  const int32_t* c = GetFace(face);
  MPoint len;
  EdgeLengthsSquared(face, len);
  int d, e;
  // The comparisons are strict, so ties fall through to a later branch, which still picks an edge
  // of the shortest length.
  if (len.z < len.x && len.z < len.y) {
    d = c[0];
    e = c[1];
  } else if (len.y < len.x) {
    d = c[0];
    e = c[2];
  } else {
    d = c[1];
    e = c[2];
  }
  if (d == e || IsVertexDeleted(d) || IsVertexDeleted(e)) return false;
  MPoint target = Vertex(d);
  // State 5 is copied to both ends because either index may be the survivor. ImproveQuality leaves
  // vertices in that state out of its low-valence cleanup.
  if (vertexState.size() > static_cast<std::size_t>(std::max(d, e))) {
    if (vertexState[d] == 5) vertexState[e] = 5;
    else if (vertexState[e] == 5)
      vertexState[d] = 5;
  }
  if (vertexValues.size() >= static_cast<std::size_t>(vertexCount) &&
      vertexValues.size() > static_cast<std::size_t>(std::max(d, e))) {
    double& vd = vertexValues[d];
    double& ve = vertexValues[e];
    // With keepValuedVertices, a value of zero or more pins a vertex. Two pinned ends with
    // different values block the collapse, equal ones meet halfway, and a single one keeps its
    // place: values 2 and -1 collapse onto the first end and both entries become 2.
    if (keepValuedVertices && (vd >= 0.0 || ve >= 0.0)) {
      if (vd >= 0.0 && ve >= 0.0) {
        if (vd != ve) return false;
        target = (Vertex(d) + Vertex(e)) * 0.5;
      } else {
        target = vd >= 0.0 ? Vertex(d) : Vertex(e);
      }
      // The larger value is the pinned one, since an unpinned end is negative. It is written back
      // only after the collapse succeeds, to both entries, because the surviving index depends on
      // the order of the ends.
      const double pinned = std::max(vd, ve);
      if (!CollapseEdge(d, e, &target, true)) return false;
      vd = ve = pinned;
      return true;
    }
    // Without pinning, a zero gives way to a positive value, and the collapse lands on the end
    // that had it: the first end is already the target, the second is set below. Otherwise the
    // ends meet at the midpoint.
    if (vd > 0.0 && ve == 0.0) {
      ve = vd;
    } else if (ve > 0.0 && vd == 0.0) {
      vd = ve;
      target = Vertex(e);
    } else {
      target = (Vertex(d) + Vertex(e)) * 0.5;
    }
  }
  return CollapseEdge(d, e, &target, true);
}

// ---- flips ---------------------------------------------------------------------

bool TriMesh::FlipEdge(int faceA, int faceB, const std::array<int32_t, 4>& quad) {
  const int d = quad[0], e = quad[1], f = quad[2], x = quad[3];
  // If e and x are already joined, the flip would put further faces on that existing edge and make
  // it non-manifold.
  if (AreNeighbors(e, x)) return false;
  int32_t* a = &faces[3 * static_cast<std::size_t>(faceA)];
  int32_t* b = &faces[3 * static_cast<std::size_t>(faceB)];
  a[0] = x;
  a[1] = d;
  a[2] = e;
  b[0] = e;
  b[1] = f;
  b[2] = x;
  if (!ringVertices.empty()) {
    // Only corners that gain or lose a face are touched: faceA trades f for x and faceB trades d
    // for e, while the links d-f are replaced by e-x in both directions.
    RemoveRingFace(faceA, f);
    AppendRingFace(x, faceA);
    RemoveRingFace(faceB, d);
    AppendRingFace(e, faceB);
    RemoveRingVertex(d, f);
    RemoveRingVertex(f, d);
    AppendRingVertex(e, x);
    AppendRingVertex(x, e);
  }
  const std::size_t nf = faces.size() / 3;
  if (faceNormals.size() >= nf && faceDoubleAreas.size() >= nf) {
    for (int face : {faceA, faceB}) {
      const int32_t* c = GetFace(face);
      faceDoubleAreas[face] = Vertex(c[0]).TriangleCross(Vertex(c[1]), Vertex(c[2]), faceNormals[face]);
    }
  }
  return true;
}

bool TriMesh::TryFlip(int a, int b, double qa, double qb) {
  std::array<int32_t, 4> quad;
  if (!FindEdgeNeighbor(a, b, quad)) return false;
  const MPoint d = Vertex(quad[0]), e = Vertex(quad[1]), f = Vertex(quad[2]), x = Vertex(quad[3]);
  const double worst = std::max(qa, qb);
  double candidate;
  // Both faces are without area, so their aspects say nothing. The shorter diagonal decides: 5e9
  // passes the test below against 1e10, while worst itself never does.
  if (qa + qb > 1.9e10) {
    candidate = (e - x).SquaredLength() < (d - f).SquaredLength() ? 5e9 : worst;
  } else {
    candidate = std::max(TriangleAspect(x, d, e), TriangleAspect(e, f, x));
  }
  // The worse of the two new faces must beat the worse old one by over one percent, so near-equal
  // pairs do not flip back and forth. Aspects 8 and 4 need both new faces below 7.92.
  return candidate < 0.99 * worst && FlipEdge(a, b, quad);
}

// ---- improve quality ------------------------------------------------------------

namespace {

// Decides what to do with one face: a flip partner, a collapse of its
// shortest edge (-10 - corner opposite its longest edge), or nothing.
void PlanFace(const TriMesh& mesh, int b, int mode, double& quality, int32_t& plan) {
  MPoint len;
  mesh.EdgeLengthsSquared(b, len);
  const double f = std::max({len.x, len.y, len.z});
  const int g = len.z > std::max(len.x, len.y) ? 2 : (len.x < len.y ? 1 : 0);
  const double area = mesh.faceDoubleAreas[b];
  const double q = area > 0.0 ? f / area : kNoArea;
  quality = q;
  // Well-shaped faces keep the plan of -1. A right triangle with legs 1 and 3 has q = 10 / 3,
  // about 3.33, and goes on; one with legs 1 and 2 has 2.5 and stops here.
  if (!(q > 3.0)) return;
  double beta = 0.0;
  const int m = mesh.EdgeNeighborFace(b, g, beta);
  // The Delaunay condition: when the angles facing the shared longest edge add up to more than 180
  // degrees, the other diagonal gives the better pair.
  if (m >= 0 && !mesh.IsFaceDeleted(m) && mesh.CornerAngle(b, g) + beta > 180.0) {
    // The absolute value makes a neighbour with reversed winding count as parallel.
    const double t = std::fabs(mesh.faceNormals[b].Dot(mesh.faceNormals[m]));
    const bool forced = mode != 0 && q > 20.0;
    if (t > mesh.normalTolerance || forced) {
      const double edge = std::sqrt(f);
      const double hb = area / edge, hm = mesh.faceDoubleAreas[m] / edge;
      // hb and hm are the heights of the two faces over the shared edge, and w is the distance
      // between their tips seen along that edge. When flat, t = 1 and w = hb + hm.
      const double w = std::sqrt(hm * hm + hb * hb + 2.0 * hb * hm * t);
      // Heron's formula, giving four times the area of the triangle with sides hb, hm and w. Hence
      // a / (2w) is the distance from the old edge to the new diagonal, which is how far the
      // surface shifts. For hb = hm = 1 and t = 0, a = 2 and the shift is about 0.71; for a flat
      // pair it is 0.
      const double a = std::sqrt((hm - hb + w) * (hm + hb + w) * (hb - hm + w) * (hm + hb - w));
      if (mesh.cleanTolerance > a / (2.0 * w) || forced) {
        plan = m;
        return;
      }
    } else {
      // f / (q * q) is the squared height of the face over its longest edge, and 1 - t * t the
      // squared sine of the fold. Across a sharp fold a flip is planned only if the tip lies
      // within cleanTolerance of the neighbour's plane.
      if (q > mesh.aspectLimit && mesh.cleanTolerance * mesh.cleanTolerance > (1.0 - t * t) * f / (q * q)) {
        plan = m;
        return;
      }
      if (!(q > mesh.aspectLimit)) return;
    }
  }
  // A sliver lower than cleanTolerance is planned for collapse. With f = 4 and a double area of
  // 0.2, q = 20 and the height is sqrt(4 / 400) = 0.1. Codes run from -10 to -12, clear of -1 for
  // no plan.
  if (q > mesh.aspectLimit && mesh.cleanTolerance * mesh.cleanTolerance > f / (q * q)) plan = -g - 10;
}

}  // namespace

// Each round plans all faces against one unchanged mesh, then applies the plans in index order.
// Without full it only flips; with full it also collapses slivers, merges away leftover
// low-valence vertices and compacts, so vertex and face numbers held by the caller may no longer
// hold.
void TriMesh::ImproveQuality(bool full, int mode) {
  if (locator == nullptr || faces.empty()) return;
  if (full) vertexState.assign(static_cast<std::size_t>(locator->PointCount()), 0);
  BuildTopology(2);
  int limit = 10;
  int iterations = 0;
  std::vector<double> quality;
  std::vector<int32_t> plan;
  for (;;) {
    if (topologyStale) BuildTopology(2);
    ComputeFaceNormals();
    const int nf = static_cast<int>(faces.size() / 3);
    quality.assign(static_cast<std::size_t>(nf), 1.0);
    plan.assign(static_cast<std::size_t>(nf), -1);
    int flips = 0;
#pragma omp parallel for schedule(static)
    for (int b = 0; b < nf; ++b) {
      if (!IsFaceDeleted(b)) PlanFace(*this, b, mode, quality[b], plan[b]);
    }
    const int deletedBefore = deletedVertexCount;
    double largest = 0.0;
    for (int j = 0; j < nf; ++j) {
      const int p = plan[j];
      // A partner that has already flipped this round is skipped, because its plan and quality
      // describe its old shape.
      if (p >= 0 && p != j && plan[p] != p) {
        if (!IsFaceDeleted(j) && !IsFaceDeleted(p) && TryFlip(j, p, quality[j], quality[p])) {
          // Pointing both plans at themselves marks the faces as used, so neither is flipped again
          // or collapsed later in this round.
          plan[p] = p;
          plan[j] = j;
          ++flips;
        } else if (full && quality[j] > aspectLimit && !IsFaceDeleted(j)) {
          // When the flip is refused, the sliver may be collapsed instead, provided it has no area
          // or lies within 30 degrees of its partner, so that real creases are left alone.
          if (quality[j] >= kNoArea || std::fabs(faceNormals[j].Dot(faceNormals[p])) > kCos30) {
            if (CollapseShortestEdge(j)) quality[p] = quality[j] = 1.0;
          }
        }
      } else if (full && quality[j] > aspectLimit && p <= -10 && !IsFaceDeleted(j)) {
        if (CollapseShortestEdge(j)) quality[j] = 1.0;
      }
      largest = std::max(largest, quality[j]);
    }
    if (full && deletedVertexCount > deletedBefore) {
      std::vector<int32_t> around, list;
      for (int j = 0; j < vertexCount; ++j) {
        if (IsVertexDeleted(j) || (static_cast<std::size_t>(j) < vertexState.size() && vertexState[j] == 5)) continue;
        const int n = RingNeighbors(j, around);
        // Vertices with one to three neighbours are merged into the first neighbour, at that
        // neighbour's position.
        if (n < 1 || n > 3) continue;
        if (n == 3) {
          double sum = 0.0;
          RingFaceList(j, list);
          for (int32_t face : list) {
            if (face < 0 || face >= nf || IsFaceDeleted(face)) continue;
            const int k = CornerOf(GetFace(face), j);
            if (k >= 0) sum += CornerAngle(face, k);
          }
          // With three neighbours, the angles around the vertex must show it is nearly flat: a
          // flat interior vertex sums to 360 and goes, while a cube corner with 270 stays.
          if (sum < 300.0) continue;
        }
        const MPoint at = Vertex(around[0]);
        CollapseEdge(around[0], j, &at, true);
      }
    }
    if (full && deletedVertexCount > 0 && topologyStale) {
      Compact(false);
      ComputeFaceNormals();
    }
    // While faces without area remain, the limit grows along with the round count, so up to 100
    // rounds can run instead of 10.
    if (largest > 9e9 && limit < 100) ++limit;
    ++iterations;
    // A round with a single flip or none ends the loop, even if it collapsed edges.
    if (!(flips > 1 && iterations < limit)) break;
  }
  if (full && deletedVertexCount > 0) Compact(false);
}

// ---- smoothing ---------------------------------------------------------------

void TriMesh::Smooth(double angleDegrees, double tolerance) {
  if (locator == nullptr || faces.empty()) return;
  cleanTolerance = tolerance;
  const bool narrow = angleDegrees > 0.0 && angleDegrees < 45.0;
  // normalTolerance and cleanTolerance stay set on the mesh afterwards and steer the later flips
  // and ValidMove. An angle of 30 stores 0.866; 0 or 60 stores 0.707.
  normalTolerance = narrow ? std::cos(angleDegrees * 3.1415926 / 180.0) : 0.7071067811865476;
  std::vector<std::pair<int32_t, int32_t>> edges;
  std::vector<int32_t> edgeStart, edgeNumbers, around;
  EdgeList(edges, edgeStart, edgeNumbers);
  ComputeFaceNormals();
  vertexState.assign(static_cast<std::size_t>(vertexCount), 1);
  // The crease angle never drops below 45 degrees, even when the move tolerance is narrower: 30
  // gives a crease at 45, 60 gives one at 60.
  const double sharp = angleDegrees < 45.0 ? std::cos(0.78539815) : std::cos(angleDegrees * 3.1415926 / 180.0);
  const double flat = std::cos(0.017453292222222222);
  // Each edge grades its two ends: 1 flat, 2 a fold of more than one degree, 3 a crease, 4 three
  // or more faces, 5 an open edge. Folds only ever raise the grade, and the passes below move
  // grades 1 and 2 alone.
  for (const auto& e : edges) {
    const double cosine = EdgeDihedral(e.first, e.second, around);
    uint8_t& s0 = vertexState[e.first];
    uint8_t& s1 = vertexState[e.second];
    if (around.size() == 1) {
      s0 = s1 = 5;
    } else if (around.size() >= 3) {
      s0 = s1 = 4;
    } else if (cosine < sharp) {
      s0 = std::max<uint8_t>(s0, 3);
      s1 = std::max<uint8_t>(s1, 3);
    } else if (cosine < flat) {
      s0 = std::max<uint8_t>(s0, 2);
      s1 = std::max<uint8_t>(s1, 2);
    }
  }
  // The locator keeps the unsmoothed surface; the passes move a copy.
  const double* reference = locator->Points();
  std::vector<double> working(reference, reference + 3 * static_cast<std::size_t>(vertexCount));
  ComputeVertexNormals();
  // From here Vertex reads and the moves change the copy, while ref still reads the original. The
  // stored face normals are not recomputed during the passes, so every move is judged against the
  // unsmoothed surface and small turns cannot add up unnoticed.
  vertices = working.data();
  const std::vector<MPoint> normalsBefore = faceNormals;
  const std::vector<double> areasBefore = faceDoubleAreas;
  auto ref = [&](int v) { return MPoint(reference + 3 * static_cast<std::size_t>(v)); };
  std::vector<int32_t> list;
  auto smoothVertex = [&](int v, bool project) {
    RingNeighbors(v, around);
    MPoint candidate = Vertex(v);
    for (int32_t w : around) candidate += Vertex(w);
    // The vertex counts as one of its own neighbours in the mean: 0 with neighbours 1, 1 and 2
    // moves to 4 / 4 = 1.
    candidate *= 1.0 / static_cast<double>(around.size() + 1);
    if (!MoveKeepsFaces(*this, v, -1, candidate, normalTolerance, 0.1)) return;
    if (project) {
      RingFaceList(v, list);
      for (int32_t face : list) {
        if (face < 0 || static_cast<std::size_t>(face) >= normalsBefore.size() || IsFaceDeleted(face)) continue;
        const int32_t* c = GetFace(face);
        const MPoint n = normalsBefore[face];
        const MPoint p0 = ref(c[0]), p1 = ref(c[1]), p2 = ref(c[2]);
        const double plane[4] = {n.x, n.y, n.z, -n.Dot(p0)};
        MPoint foot, weights;
        // Projects along the vertex normal onto the original plane of each face around v. The
        // first original triangle that contains the foot wins; if none does, the plain average is
        // used.
        if (candidate.ProjectToPlane(plane, &vertexNormals[v], foot) <= -1e10) continue;
        if (areasBefore[face] > 0.0 && foot.IsInTriangle(&p0, &p1, &p2, &weights)) {
          candidate = foot;
          break;
        }
      }
    }
    double* p = vertices + 3 * static_cast<std::size_t>(v);
    p[0] = candidate.x;
    p[1] = candidate.y;
    p[2] = candidate.z;
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < vertexCount; ++i) {
      // Moves take effect at once, so later vertices see neighbours already moved. Running the
      // second pass backwards reverses that order and evens out the bias.
      const int v = pass == 0 ? i : vertexCount - 1 - i;
      if (vertexState[v] == 1) smoothVertex(v, false);
      else if (vertexState[v] == 2)
        smoothVertex(v, true);
    }
  }
  std::copy(working.begin(), working.end(), locator->points.begin());
  // Must be restored before returning, since the working copy ends with this function.
  vertices = locator->Points();
  area = -1.0;
  volume = -1.0;
  ImproveQuality(true, 0);
  vertexState.clear();
}

// ---- repair ----------------------------------------------------------------------

bool TriMesh::RepairFacePair(int faceA, int faceB) {
  const int nf = static_cast<int>(faces.size() / 3);
  if (faceA < 0 || faceB < 0 || faceA >= nf || faceB >= nf) return false;
  std::array<int32_t, 4> quad;
  if (!FindEdgeNeighbor(faceA, faceB, quad)) return false;
  const int d = quad[0], e = quad[1], f = quad[2], x = quad[3];
  if (d == e || d == f || e == f || f == x || d == x) return false;
  // A shared-edge end with a value of zero or more is not to be disturbed, so the pair counts as
  // dealt with.
  if (vertexValues.size() > static_cast<std::size_t>(std::max(d, f)) && (vertexValues[d] >= 0.0 || vertexValues[f] >= 0.0))
    return true;
  auto angleAt = [&](int face, int v) {
    const int k = CornerOf(GetFace(face), v);
    return k >= 0 ? CornerAngle(face, k) : 0.0;
  };
  const double hd = angleAt(faceA, d) + angleAt(faceB, d);
  const double hf = angleAt(faceA, f) + angleAt(faceB, f);
  // After a flip, each shared-edge end has its whole angle in a single face. Sums near 180 would
  // give a new sliver and larger ones a fold, hence the limits.
  if (hd < 150.0 && hf < 170.0 && FlipEdge(faceA, faceB, quad)) return true;
  const MPoint pd = Vertex(d), pe = Vertex(e), pf = Vertex(f), px = Vertex(x);
  const double lengths[4] = {std::min((px - pd).SquaredLength(), 1e11), (pd - pe).SquaredLength(),
                             (pe - pf).SquaredLength(), (pf - px).SquaredLength()};
  const int shortest = static_cast<int>(std::min_element(lengths, lengths + 4) - lengths);
  // (first pair, second pair): collapse ends and the vertex whose position is kept.
  const int plans[4][2][3] = {{{x, d, x}, {e, d, e}},
                              {{e, d, e}, {d, x, x}},
                              {{e, f, e}, {x, f, x}},
                              {{x, f, x}, {f, e, e}}};
  bool done = false;
  for (int attempt = 0; attempt < 2 && !done; ++attempt) {
    // Both attempts remove the same shared-edge end, first along the shortest side and then along
    // the other side meeting there. If x-d is shortest, d goes to x, and failing that to e.
    const int* p = plans[shortest][attempt];
    const MPoint at = Vertex(p[2]);
    // The less permissive ValidMove applies here, with the mesh's normalTolerance.
    done = CollapseEdge(p[0], p[1], &at, false);
  }
  return done;
}

void TriMesh::RepairNonManifold() {
  if (locator == nullptr) return;
  Compact(true);
  ringPadding = 2;
  std::vector<std::pair<int32_t, int32_t>> edges;
  std::vector<int32_t> edgeStart, edgeNumbers, around;
  EdgeList(edges, edgeStart, edgeNumbers);
  ComputeFaceNormals();
  const int nf = static_cast<int>(faces.size() / 3);
  const int ne = static_cast<int>(edges.size());
  std::vector<int32_t> faceCountOf(static_cast<std::size_t>(ne), 0);
  std::vector<int32_t> score(static_cast<std::size_t>(nf), 0);
  std::vector<int32_t> crowded;
  for (int l = 0; l < ne; ++l) {
    const int n = FacesAroundEdge(edges[l].first, edges[l].second, around);
    faceCountOf[l] = n;
    // Only open and crowded edges add to a face's score; an edge with two faces is regular.
    if (n == 1 || n >= 3)
      for (int32_t face : around) score[face] += n == 1 ? 1 : 10;
    if (n >= 3) crowded.push_back(l);
  }
  auto edgeNumber = [&](int v, int w) {
    for (int s = edgeStart[v]; s < edgeStart[v + 1]; ++s) {
      const auto& e = edges[edgeNumbers[s]];
      if ((e.first == v && e.second == w) || (e.first == w && e.second == v)) return edgeNumbers[s];
    }
    return -1;
  };
  // Removes a face and takes it off the face count of each of its edges.
  auto removeFace = [&](int face) {
    const int32_t* c = GetFace(face);
    for (int k = 0; k < 3; ++k) {
      const int l = edgeNumber(c[k], c[(k + 1) % 3]);
      if (l >= 0) --faceCountOf[l];
    }
    DetachFace(face);
    ++deletedFaceCount;
  };
  deletedFaceCount = 0;
  // A digit sum of 3 means that no edge of the face is regular, so it goes before the crowded
  // edges are judged.
  for (int face = 0; face < nf; ++face)
    if (!IsFaceDeleted(face) && DigitSum(score[face]) > 2) removeFace(face);
  for (int l : crowded) {
    // Earlier removals may already have relieved this edge, so the updated count decides rather
    // than the one from the scan.
    if (faceCountOf[l] < 3) continue;
    FacesAroundEdge(edges[l].first, edges[l].second, around);
    int worst = -1;
    double worstValue = 0.0;
    for (int32_t k : around) {
      // The lowest value loses: few faces parallel to it and many bad edges. With two coplanar
      // faces scoring 10 and a perpendicular one scoring 11, the values are 0, 0 and -2, and the
      // perpendicular face is removed.
      double value = -static_cast<double>(DigitSum(score[k]));
      for (int32_t m : around)
        if (m != k) value += std::fabs(faceNormals[k].Dot(faceNormals[m]));
      if (worst < 0 || value < worstValue) {
        worst = k;
        worstValue = value;
      }
    }
    if (worst >= 0) removeFace(worst);
  }
  // Close small holes: walk boundary edges from each open edge and fill a
  // closed loop with a fan, turned against the face along the start edge.
  const int removed = deletedFaceCount;
  std::vector<uint8_t> startEdge(static_cast<std::size_t>(ne), 1);
  std::vector<int32_t> loop;
  for (int l = 0; l < ne; ++l) {
    if (faceCountOf[l] != 1 || !startEdge[l]) continue;
    const int start = edges[l].first;
    loop.assign({start, edges[l].second});
    std::vector<int32_t> walked{l};
    int current = l, c = edges[l].second;
    bool closed = false;
    // At most five edges are walked, so holes with more sides stay open.
    while (walked.size() < 5) {
      int next = -1;
      for (int s = edgeStart[c]; s < edgeStart[c + 1]; ++s) {
        const int m = edgeNumbers[s];
        if (m != current && faceCountOf[m] == 1) {
          next = m;
          break;
        }
      }
      if (next < 0) break;
      const int other = edges[next].first == c ? edges[next].second : edges[next].first;
      if (other == c) break;
      walked.push_back(next);
      current = next;
      if (other == start) {
        closed = true;
        break;
      }
      loop.push_back(other);
      c = other;
    }
    // The edges of this walk need not start another, whether or not it closed.
    for (std::size_t i = 1; i < walked.size(); ++i) startEdge[walked[i]] = 0;
    if (!closed || loop.size() < 3) continue;
    FacesAroundEdge(edges[l].first, edges[l].second, around);
    bool forward = false;  // the face along the start edge runs start -> second
    if (!around.empty()) {
      const int32_t* fc = GetFace(around[0]);
      const int k = CornerOf(fc, start);
      forward = k >= 0 && fc[(k + 1) % 3] == loop[1];
    }
    for (std::size_t i = 1; i + 1 < loop.size(); ++i) {
      // The new faces must run along the start edge against the existing face. For a loop 0, 1, 2,
      // 3 with the face running 0 to 1, the fan is (0, 2, 1) and (0, 3, 2).
      if (forward) AddTaggedTriangle(start, loop[i + 1], loop[i], 0);
      else
        AddTaggedTriangle(start, loop[i], loop[i + 1], 0);
    }
    // The rim edges now have two faces each, so later walks do not pass through a hole already
    // filled.
    for (int32_t m : walked) faceCountOf[m] = 2;
    // The added faces are not yet in the rings; the flag makes ImproveQuality rebuild them before
    // it plans.
    topologyStale = 1;
  }
  ImproveQuality(false, 0);
  if (removed > 0) Compact(true);
}
