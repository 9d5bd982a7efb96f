// Feature-edge restoration of a built bound surface: the input's open edges
// and its edges between faces turned by 75 to 105 degrees are rasterised
// into edge codes on the grid, then output vertices near them are snapped
// onto them, merged along them, and the output is repaired around them.
//
// Edge-cell codes (n nodes): 0 none; j + 1 on edge j; ~j an end of edge j;
// n + |c| a surface voxel next to a node of code c.
// Single-threaded apart from the mesh passes it calls.
#include <algorithm>
#include <cmath>
#include <memory>

#include "bound_surfaces.h"

namespace {

// Cosine limit of a feature edge: normals turned by 75 to 105 degrees.
constexpr double kCos75 = 0.25881904510252074;

MPoint InputPoint(const TriMesh& mesh, int32_t v) { return mesh.Vertex(v); }

}  // namespace

// Maps the three kinds of code back to one edge number, or -1 for an empty cell. With nodeCount
// 1000, the codes 5, -5 and 1005 all decode to edge 4.
int32_t BoundSurfaces::DecodeEdgeCell(int32_t code) const {
  if (code == 0) return -1;
  if (code > nodeCount) return code - nodeCount - 1;
  if (code < 0) return ~code;
  return code - 1;
}

// Out-of-range numbers, including the -1 of an empty cell, count as not touching. An edge touches
// itself.
bool BoundSurfaces::EdgesTouch(int32_t e, int32_t f) const {
  const auto n = static_cast<int32_t>(featureEdges.size());
  if (e < 0 || f < 0 || e >= n || f >= n) return false;
  const auto a = featureEdges[static_cast<std::size_t>(e)], b = featureEdges[static_cast<std::size_t>(f)];
  return a.first == b.first || a.first == b.second || a.second == b.first || a.second == b.second;
}

// Cosine between the two directions leaving the shared vertex: -1 for a straight continuation, 1
// for edges lying on each other. The edges must share a vertex, so callers test EdgesTouch first.
double BoundSurfaces::EdgeDirectionDot(int32_t e, int32_t f) const {
  const auto a = featureEdges[static_cast<std::size_t>(e)], b = featureEdges[static_cast<std::size_t>(f)];
  const int32_t shared = (a.first == b.first || a.first == b.second) ? a.first : a.second;
  const int32_t endA = a.first == shared ? a.second : a.first;
  const int32_t endB = b.first == shared ? b.second : b.first;
  const MPoint s = InputPoint(*inputMesh, shared);
  MPoint da = InputPoint(*inputMesh, endA) - s, db = InputPoint(*inputMesh, endB) - s;
  da.Normalize();
  db.Normalize();
  return da.Dot(db);
}

// Swapping with empty vectors gives the memory back, which clear() would not. Afterwards
// EdgesTouch answers false for any pair, so code that compares feature edges has to run before
// this.
void BoundSurfaces::ReleaseFeatureData() {
  inputMesh.reset();
  std::vector<int32_t>().swap(edgeUse);
  std::vector<int32_t>().swap(edgeCells);
  std::vector<std::pair<int32_t, int32_t>>().swap(featureEdges);
}

bool BoundSurfaces::EdgeClearance(int32_t e, const MPoint& p) const {
  const auto edge = featureEdges[static_cast<std::size_t>(e)];
  // Two uses per end is an ordinary chain of feature edges. Only an edge with an end where three
  // or more meet goes through the neighbourhood test below.
  if (edgeUse[static_cast<std::size_t>(edge.first)] <= 2 && edgeUse[static_cast<std::size_t>(edge.second)] <= 2)
    return true;
  const int32_t v = grid.PointToIndex(p.x, p.y, p.z);
  if (v < 0) return true;
  for (int m = 0; m < 26; ++m) {
    const int64_t w = static_cast<int64_t>(v) + grid.offsets[m];
    if (w < 0 || w >= nodeCount) continue;
    const int32_t other = DecodeEdgeCell(edgeCells[static_cast<std::size_t>(w)]);
    if (other < 0 || other == e) continue;
    // Near a junction, a neighbouring node blocks the snap if its edge is unconnected to e or
    // leaves the shared vertex at more than 120 degrees from it.
    if (!EdgesTouch(e, other) || EdgeDirectionDot(e, other) < -0.5) return false;
  }
  return true;
}

bool BoundSurfaces::AcceptSnap(int32_t m, int32_t e) {
  MPoint p = output.Vertex(m);
  const int32_t t = ProjectVertex(m, p);
  if (t < 0 || t >= triangleCount || !EdgeClearance(e, p)) return false;
  const auto edge = featureEdges[static_cast<std::size_t>(e)];
  const MPoint a = InputPoint(*inputMesh, edge.first), b = InputPoint(*inputMesh, edge.second);
  MPoint foot;
  p.ProjectToLine(a, b, foot);
  MPoint c[3];
  TrianglePlaneRecord plane;
  TrianglePlane(t, c, plane);
  // The target point must lie close to the plane of the input triangle found for the vertex. With
  // a grid spacing of 1, snapDistance is 1.25 and the limit 0.3125.
  if (std::fabs(plane.normal.Dot(foot) + plane.offset) > 0.25 * snapDistance) return false;
  return output.MoveVertexIfValid(m, foot, snapDistance);
}

// Marks m as lying on edge e, then pulls o and the candidates into it at the given point. Merged
// vertices are marked in snap too, so the main loop passes over them.
void BoundSurfaces::MergeAlongEdge(int32_t m, int32_t o, const MPoint& point, int32_t e,
                                   std::vector<int32_t>& candidates, std::vector<double>& snap) {
  snap[static_cast<std::size_t>(m)] = e;
  // A merge keeps the smaller index: follow the survivor.
  int32_t keep = m;
  auto merge = [&](int32_t c) {
    if (c == keep || !output.MergeVertices(keep, c, &point, false)) return false;
    snap[static_cast<std::size_t>(c)] = e;
    // If m = 7 absorbs 12, 7 remains; merging with 3 next makes 3 the survivor, and later merges
    // must address 3.
    keep = std::min(keep, c);
    snap[static_cast<std::size_t>(keep)] = e;
    return true;
  };
  if (o != m) merge(o);
  std::vector<int32_t> kept;
  // Refused merges are collected and tried once more at the end, since the merges in between
  // change the surrounding faces.
  for (int32_t c : candidates)
    if (c != m && !merge(c)) kept.push_back(c);
  if (o != m && snap[static_cast<std::size_t>(o)] < 0) merge(o);
  for (int32_t c : kept) merge(c);
}

// Tries to bring j, or a better placed ring neighbour, onto the feature edge coded at j's node.
// Success is reported through snap; an early return leaves snap unchanged, so the caller can try
// again later.
void BoundSurfaces::SnapVertexToEdge(int32_t j, std::vector<double>& snap) {
  MPoint p = output.Vertex(j);
  const int32_t t = ProjectVertex(j, p);
  const int32_t v = grid.PointToIndex(p.x, p.y, p.z);
  if (t < 0 || t >= triangleCount || v <= 0 || edgeCells[static_cast<std::size_t>(v)] == 0) return;
  // The comparison is negated so that a NaN thickness is rejected as well as a small one.
  if (static_cast<std::size_t>(v) >= thicknessCells.size() || !(thicknessCells[static_cast<std::size_t>(v)] > snapDistance))
    return;
  const int32_t e = DecodeEdgeCell(edgeCells[static_cast<std::size_t>(v)]);
  if (e < 0 || e >= static_cast<int32_t>(featureEdges.size())) return;
  const auto edge = featureEdges[static_cast<std::size_t>(e)];
  const MPoint a = InputPoint(*inputMesh, edge.first), b = InputPoint(*inputMesh, edge.second);
  MPoint c[3];
  TrianglePlaneRecord plane;
  TrianglePlane(t, c, plane);
  const double limit = 0.2 * snapDistance;
  // Both ends of the feature edge must lie near the plane of the triangle, otherwise the edge does
  // not border this piece of surface. At spacing 1 the limit is 0.25.
  if (std::fabs(plane.normal.Dot(a) + plane.offset) > limit || std::fabs(plane.normal.Dot(b) + plane.offset) > limit)
    return;
  std::vector<int32_t> ring, candidates;
  output.RingNeighbors(j, ring);
  int32_t best = j;
  double l = p.DistanceToLine(&a, &b);
  for (int32_t m : ring) {
    if (snap[static_cast<std::size_t>(m)] >= 0) continue;
    const MPoint q = output.Vertex(m);
    const int32_t node = grid.PointToIndex(q.x, q.y, q.z);
    if (node <= 0) continue;
    const int32_t other = DecodeEdgeCell(edgeCells[static_cast<std::size_t>(node)]);
    // Neighbours coded for the same edge or for none may compete for the closest place. Those
    // nearer than snapDistance also become merge candidates.
    if (other == e || other < 0) {
      const double w = q.DistanceToLine(&a, &b);
      if (w < l) {
        best = m;
        l = w;
      }
      if (w < snapDistance) candidates.push_back(m);
    } else if (!EdgesTouch(e, other) || EdgeDirectionDot(e, other) < 0.5) {
      // A neighbour on another feature edge ends the attempt, unless that edge shares a vertex
      // with e and leaves it within 60 degrees of e's direction.
      return;
    }
  }
  int32_t moved = -1;
  // The closest vertex gets the first try, then j itself, then the candidates in ring order. The
  // first accepted move decides the point onto which the others are merged.
  if (AcceptSnap(best, e)) moved = best;
  else if (j != best && AcceptSnap(j, e)) moved = j;
  else
    for (int32_t m : candidates)
      if (AcceptSnap(m, e)) {
        moved = m;
        break;
      }
  if (moved < 0) return;
  const MPoint point = output.Vertex(moved);
  MergeAlongEdge(moved, j, point, e, candidates, snap);
}

void BoundSurfaces::RestoreFeatureEdges(double tolerance) {
  // The equality of nodeCount and grid.count matters because edgeCells is sized by the former and
  // indexed by nodes of the latter.
  if (output.locator == nullptr || output.faces.empty() || triangles == nullptr || vertices == nullptr ||
      triangleCount <= 0 || grid.count <= 0 || nodeCount != grid.count || !std::isfinite(tolerance))
    return;
  ComputeThicknessGrid();
  // Feature edges of the input.
  inputMesh = std::make_unique<TriMesh>(triangleCount, triangles, vertexCount, vertices, nullptr);
  std::vector<int32_t> edgeStart, edgeNumbers, around;
  inputMesh->EdgeList(featureEdges, edgeStart, edgeNumbers);
  inputMesh->ComputeFaceNormals();
  std::size_t kept = 0;
  for (const auto& edge : featureEdges) {
    // Open edges stay, as do edges with two faces at a cosine within 0.2588 of zero: a 90 degree
    // turn gives 0 and is kept, 45 degrees gives 0.707 and is dropped. Edges with three or more
    // faces are dropped. The list is compacted in place, as kept cannot overtake the read
    // position.
    const double cosine = inputMesh->EdgeDihedral(edge.first, edge.second, around);
    if (around.size() == 1 || (around.size() == 2 && -kCos75 < cosine && cosine < kCos75)) featureEdges[kept++] = edge;
  }
  featureEdges.resize(kept);
  const int32_t n = nodeCount;
  edgeUse.assign(static_cast<std::size_t>(inputMesh->vertexCount), 0);
  edgeCells.assign(static_cast<std::size_t>(n), 0);
  // Rasterisation of the edges.
  for (int32_t j = 0; j < static_cast<int32_t>(featureEdges.size()); ++j) {
    const auto edge = featureEdges[static_cast<std::size_t>(j)];
    ++edgeUse[static_cast<std::size_t>(edge.first)];
    ++edgeUse[static_cast<std::size_t>(edge.second)];
    const MPoint a = InputPoint(*inputMesh, edge.first), b = InputPoint(*inputMesh, edge.second);
    // An end code replaces the code of an edge's interior but not another end, so the first edge
    // to claim a node with its end keeps it.
    auto end = [&](const MPoint& q) {
      const int32_t v = grid.PointToIndex(q.x, q.y, q.z);
      if (v >= 0 && edgeCells[static_cast<std::size_t>(v)] >= 0) edgeCells[static_cast<std::size_t>(v)] = ~j;
    };
    end(a);
    // Length over spacing, rounded to nearest: 3.4 cells give 3 steps, with interior samples at
    // 1/3 and 2/3. A result of 0 or 1 leaves just the two ends, and the comparisons below also
    // reject NaN.
    const double steps = std::trunc((b - a).Length() / grid.spacing + 0.5);
    if (steps > 1 && steps < 1e7) {
      const auto s = static_cast<int32_t>(steps);
      for (int32_t k = 1; k < s; ++k) {
        const MPoint q = a + (b - a) * (static_cast<double>(k) / s);
        const int32_t v = grid.PointToIndex(q.x, q.y, q.z);
        if (v >= 0 && edgeCells[static_cast<std::size_t>(v)] == 0) edgeCells[static_cast<std::size_t>(v)] = j + 1;
      }
    }
    end(b);
  }
  // Second ring: surface voxels next to a coded node.
  const int32_t* off = grid.offsets;
  auto inside = [&](int64_t w) { return w >= 0 && w < n; };
  for (int32_t v = 1; v < n; ++v) {
    const int32_t m = edgeCells[static_cast<std::size_t>(v)];
    // Codes of n and above belong to the second ring. Skipping them keeps the ring one voxel wide,
    // although it is written during the same sweep.
    if (m == 0 || m >= n) continue;
    for (int f = 0; f < 6; ++f) {
      const int64_t w = static_cast<int64_t>(v) + off[f];
      if (!inside(w) || !(grid.data[w] & kVoxelBorder) || edgeCells[static_cast<std::size_t>(w)] != 0) continue;
      for (int g = 0; g < 6; ++g) {
        const int64_t u = w + off[g];
        if (!inside(u)) continue;
        const int32_t c = edgeCells[static_cast<std::size_t>(u)];
        if (c < 0) {
          // Here c is negative, so n - c equals n + |c|: with n = 1000, c = -5 is stored as 1005.
          edgeCells[static_cast<std::size_t>(w)] = n - c;
          break;
        }
        if (c >= 1 && c < n) {
          edgeCells[static_cast<std::size_t>(w)] = n + c;
          break;
        }
      }
    }
  }
  // Snapping.
  output.BuildTopology(2);
  output.ComputeFaceNormals();
  output.cleanTolerance = tolerance;
  output.vertices = output.locator->Points();
  const int32_t outputVertices = output.locator->PointCount();
  // Holds -1 for a free vertex, else the number of its feature edge. The type is double because
  // the array is later handed over as output.vertexValues.
  std::vector<double> snap(static_cast<std::size_t>(outputVertices), -1.0);
  snapDistance = 1.25 * grid.spacing;
  std::vector<int32_t> retry, next;
  int snapped = 0;
  auto attempt = [&](int32_t j) {
    SnapVertexToEdge(j, snap);
    if (snap[static_cast<std::size_t>(j)] >= 0) {
      ++snapped;
      return true;
    }
    return false;
  };
  for (int32_t j = 0; j < outputVertices; ++j) {
    if (snap[static_cast<std::size_t>(j)] >= 0 || output.IsVertexDeleted(j)) continue;
    if (attempt(j)) continue;
    const MPoint p = output.Vertex(j);
    const int32_t v = grid.PointToIndex(p.x, p.y, p.z);
    // Vertices outside coded cells are not queued, since SnapVertexToEdge depends on such a code.
    if (v > 0 && edgeCells[static_cast<std::size_t>(v)] != 0) retry.push_back(j);
  }
  // A snap changes the neighbourhood, so a vertex refused earlier may now pass. Each counted
  // success takes a vertex off the list, and a round without one ends the loop.
  while (!retry.empty() && snapped > 0) {
    snapped = 0;
    next.clear();
    for (int32_t j : retry)
      if (snap[static_cast<std::size_t>(j)] < 0 && !output.IsVertexDeleted(j) && !attempt(j)) next.push_back(j);
    retry.swap(next);
  }
  // Quality passes: a snapped vertex keeps its place.
  output.vertexValues = snap;
  const double limit = output.aspectLimit;
  // Runs one quality pass under a temporary aspect limit with snapped vertices held, then restores
  // both settings so they do not leak into later passes.
  auto improve = [&](double aspect) {
    output.Compact(false);
    output.aspectLimit = aspect;
    output.keepValuedVertices = true;
    output.ImproveQuality(true, 0);
    output.keepValuedVertices = false;
    output.aspectLimit = limit;
    output.Compact(false);
  };
  improve(200.0);
  output.BuildTopology(3);
  // Fold repair around snapped vertices.
  std::vector<int32_t> triples;
  for (int32_t j = 0; j < output.vertexCount; ++j) {
    if (static_cast<std::size_t>(j) >= output.vertexValues.size() || output.IsVertexDeleted(j)) continue;
    const double t = output.vertexValues[static_cast<std::size_t>(j)];
    if (t < 0) continue;
    output.OppositeFaces(j, triples);
    for (std::size_t k = 0; k + 2 < triples.size(); k += 3) {
      const int32_t far = triples[k];
      const double other = static_cast<std::size_t>(far) < output.vertexValues.size()
                               ? output.vertexValues[static_cast<std::size_t>(far)]
                               : -1.0;
      // Repairs the pair if the far vertex sits on the same feature edge or on one touching it.
      // With t = 4, a far value of 4 passes and -1 is skipped.
      if (other != t && (other < 0 || !EdgesTouch(static_cast<int32_t>(t), static_cast<int32_t>(other)))) continue;
      output.RepairFacePair(triples[k + 1], triples[k + 2]);
    }
  }
  improve(50.0);
  // Has to follow the fold repair, whose EdgesTouch calls read featureEdges. From here on that
  // vector is reused for vertex pairs of the output mesh.
  ReleaseFeatureData();
  // Fold collapse: merge folded edges at their midpoints, twice at most.
  for (int round = 0; round < 2; ++round) {
    output.FeatureEdges(featureEdges, 15.0, 4);
    bool merged = false;
    for (const auto& edge : featureEdges) {
      // An earlier merge in this round may have removed an end of a listed edge.
      if (output.IsVertexDeleted(edge.first) || output.IsVertexDeleted(edge.second)) continue;
      const MPoint mid = (output.Vertex(edge.first) + output.Vertex(edge.second)) * 0.5;
      // The call stands before the || so that it still runs once merged is true.
      merged = output.MergeVertices(edge.first, edge.second, &mid, true) || merged;
    }
    if (!merged) break;
    output.Compact(false);
  }
  std::vector<std::pair<int32_t, int32_t>>().swap(featureEdges);
  output.RefreshCounts();
}
