// Whole-mesh passes of the triangle mesh: face reorientation, edge and
// quality analysis, feature-angle patches, components, inner-shell removal,
// face masks, face addition.
//
// Every pass rebuilds the rings first and works on the caller's thread
// (only ComputeFaceNormals runs in parallel). Traversals reuse the mesh's
// vertexState, faceVisited and workQueue arrays and empty them when done.
#include <algorithm>
#include <cmath>

#include "trimesh.h"

namespace {

// Value in vertexState for a vertex already queued; 0 means not reached yet.
constexpr uint8_t kVisited = 7;

// Returns the first matching corner position, or -1 if the face does not use the vertex.
int CornerOf(const int32_t* c, int v) { return c[0] == v ? 0 : c[1] == v ? 1 : c[2] == v ? 2 : -1; }

}  // namespace

// Faces are compared only across a shared edge: the neighbour of an
// oriented face is turned when it runs through the edge in the same
// direction. The first face met of each component is the seed and keeps
// its orientation.
void TriMesh::OrientFaces() {
  workQueue.clear();
  BuildTopology(2);
  const int nf = static_cast<int>(faces.size() / 3);
  faceVisited.assign(static_cast<std::size_t>(nf), 0);
  std::vector<int32_t> list, around;
  for (int v = 0; v < vertexCount; ++v) {
    RingFaceList(v, list);
    for (int32_t seed : list) {
      if (seed < 0 || seed >= nf || faceVisited[seed] || IsFaceDeleted(seed)) continue;
      faceVisited[seed] = 1;
      workQueue.assign(1, seed);
      // The queue grows while it is walked, so it is read by index; an iterator would not survive
      // a reallocation.
      for (std::size_t head = 0; head < workQueue.size(); ++head) {
        const int face = workQueue[head];
        for (int k = 0; k < 3; ++k) {
          const int32_t* c = GetFace(face);
          const int u = c[k], w = c[(k + 1) % 3];
          if (u == w) continue;
          FacesAroundEdge(u, w, around);
          for (int32_t g : around) {
            if (g == face || g >= nf || faceVisited[g] || IsFaceDeleted(g)) continue;
            int32_t* d = &faces[3 * static_cast<std::size_t>(g)];
            const int j = CornerOf(d, u);
            // If the oriented face (1, 2, 3) meets (1, 2, 4), both run from 1 to 2; swapping the
            // first two corners gives (2, 1, 4), which runs from 2 to 1 as a consistent neighbour
            // should.
            if (j >= 0 && d[(j + 1) % 3] == w) std::swap(d[0], d[1]);
            // Marked whether turned or not, so a face is settled by the first neighbour that
            // reaches it and is never turned twice.
            faceVisited[g] = 1;
            workQueue.push_back(g);
          }
        }
      }
    }
  }
  workQueue.clear();
  faceVisited.clear();
  vertexState.clear();
  // Turning a face changes which corner follows which, so the rings built above no longer describe
  // the faces.
  topologyStale = 1;
  area = -1.0;
  volume = -1.0;
}

// Puts each edge in at most one class by the number of faces around it: one is a boundary, three
// or more is non-manifold, and two count as folded if they nearly lie back on each other. Returns
// the sum of the three counts; any output pointer may be null.
int TriMesh::Analyze(int* boundaryEdges, int* nonManifoldEdges, int* foldedEdges, double angleDegrees) {
  std::vector<std::pair<int32_t, int32_t>> edges;
  std::vector<int32_t> edgeStart, edgeNumbers, around;
  EdgeList(edges, edgeStart, edgeNumbers);
  ComputeFaceNormals();
  // With 5 degrees c is about 0.9962, so a folded edge has a cosine below -0.9962, which is an
  // angle of more than 175 degrees.
  const double c = std::cos(angleDegrees * 3.1415926 / 180.0);
  int boundary = 0, nonManifold = 0, folded = 0;
  for (const auto& e : edges) {
    const double cosine = EdgeDihedral(e.first, e.second, around);
    if (around.size() == 1) ++boundary;
    else if (around.size() >= 3)
      ++nonManifold;
    else if (around.size() == 2 && cosine < -c)
      ++folded;
  }
  if (boundaryEdges != nullptr) *boundaryEdges = boundary;
  if (nonManifoldEdges != nullptr) *nonManifoldEdges = nonManifold;
  if (foldedEdges != nullptr) *foldedEdges = folded;
  return boundary + nonManifold + folded;
}

// stats must have room for 5 + thresholdCount values: the three edge counts, the largest aspect,
// the mean aspect, then for each threshold the number of faces at or above it. Aspects 2, 4 and 12
// with thresholds 3 and 10 give largest 12, mean 6 and counts 2 and 1.
int TriMesh::AnalyzeQuality(double* stats, int thresholdCount, const double* thresholds) {
  int counts[3] = {0, 0, 0};
  // Has to come before the face loop, because Analyze computes the areas that FaceAspect reads.
  const int sum = Analyze(&counts[0], &counts[1], &counts[2], 5.0);
  if (thresholds == nullptr || thresholdCount < 0) thresholdCount = 0;
  // A face below the smallest threshold cannot count for any of them, so the inner loop is skipped
  // for it.
  double lowest = 1e24;
  for (int k = 0; k < thresholdCount; ++k) lowest = std::min(lowest, thresholds[k]);
  std::vector<int64_t> counters(static_cast<std::size_t>(thresholdCount), 0);
  const int nf = static_cast<int>(faces.size() / 3);
  double total = 0.0, largest = 0.0;
  for (int j = 0; j < nf; ++j) {
    const double q = FaceAspect(j);
    if (q >= lowest)
      for (int k = 0; k < thresholdCount; ++k)
        if (q >= thresholds[k]) ++counters[k];
    // A face without area enters with 1e10, so a single one dominates both the mean and the
    // maximum.
    total += q;
    largest = std::max(largest, q);
  }
  if (stats != nullptr) {
    for (int k = 0; k < 3; ++k) stats[k] = counts[k];
    stats[3] = largest;
    stats[4] = nf > 0 ? total / nf : 0.0;
    for (int k = 0; k < thresholdCount; ++k) stats[5 + k] = static_cast<double>(counters[k]);
  }
  return sum;
}

// Flood fill over faces that stops at feature edges. Links between faces are collected per edge
// first, then each face not yet in a patch starts a new one. Returns the number of patches; the
// faces and border edges of each lie in the patch arrays.
int TriMesh::SegmentPatches(double angleDegrees) {
  patchStart.clear();
  patchFaces.clear();
  patchEdgeStart.clear();
  patchEdges.clear();
  std::vector<std::pair<int32_t, int32_t>> edges;
  std::vector<int32_t> edgeStart, edgeNumbers, around;
  EdgeList(edges, edgeStart, edgeNumbers);
  ComputeFaceNormals();
  const double c = std::cos(angleDegrees * 3.1415926 / 180.0);
  const int nf = static_cast<int>(faces.size() / 3);
  // Three link slots per face: a neighbour face across a smooth edge, or
  // -(edge + 1) for a feature edge.
  std::vector<int32_t> links(3 * static_cast<std::size_t>(nf), RING_FREE);
  // Takes the first free slot of the face; once all three are used, a further value is dropped.
  auto record = [&](int face, int32_t value) {
    for (int k = 0; k < 3; ++k) {
      int32_t& slot = links[3 * static_cast<std::size_t>(face) + k];
      if (slot == RING_FREE) {
        slot = value;
        return;
      }
    }
  };
  for (int l = 0; l < static_cast<int>(edges.size()); ++l) {
    const double cosine = EdgeDihedral(edges[l].first, edges[l].second, around);
    if (around.size() == 2 && cosine >= c) {
      record(around[0], around[1]);
      record(around[1], around[0]);
    } else {
      // Boundary and non-manifold edges land here too, so a patch never spreads across them. The
      // shift by one keeps edge 0 apart from face 0: it is stored as -1.
      for (int32_t face : around) record(face, -(l + 1));
    }
  }
  std::vector<int32_t> patchOf(static_cast<std::size_t>(nf), -1);
  int patches = 0;
  for (int first = 0; first < nf; ++first) {
    if (patchOf[first] >= 0) continue;
    patchStart.push_back(static_cast<int32_t>(patchFaces.size()));
    patchEdgeStart.push_back(static_cast<int32_t>(patchEdges.size()));
    patchOf[first] = patches;
    patchFaces.push_back(first);
    // patchFaces is both the result and the queue: the search starts at this patch's first entry
    // and appends the faces it finds.
    for (std::size_t head = patchStart.back(); head < patchFaces.size(); ++head) {
      const int face = patchFaces[head];
      for (int k = 0; k < 3; ++k) {
        const int32_t link = links[3 * static_cast<std::size_t>(face) + k];
        // The free marker has to be ruled out before the sign decides between edge and face.
        if (link == RING_FREE) continue;
        if (link < 0) {
          // Undoes the encoding: -1 gives edge 0. An edge between two patches is listed once in
          // each of them.
          patchEdges.push_back(edges[-link - 1]);
        } else if (patchOf[link] < 0) {
          patchOf[link] = patches;
          patchFaces.push_back(link);
        }
      }
    }
    ++patches;
  }
  // The closing entries let patch p run from entry p to entry p + 1 without a special case for the
  // last one. A cube of 12 triangles cut at 30 degrees has 6 patches, with patchStart 0, 2, up to
  // 12 and patchEdgeStart 0, 4, up to 24.
  patchStart.push_back(static_cast<int32_t>(patchFaces.size()));
  patchEdgeStart.push_back(static_cast<int32_t>(patchEdges.size()));
  return patches;
}

// Spreads from vertex to vertex through shared faces, so parts that touch in a single vertex form
// one component. The returned pointer refers to faceComponent and is valid only until that array
// changes.
const int32_t* TriMesh::LabelComponents() {
  workQueue.clear();
  BuildTopology(2);
  const int nf = static_cast<int>(faces.size() / 3);
  faceVisited.assign(static_cast<std::size_t>(nf), 0);
  vertexState.assign(static_cast<std::size_t>(vertexCount), 0);
  faceComponent.assign(static_cast<std::size_t>(faceCount), 0);
  std::vector<int32_t> list;
  int component = 0;
  for (int seed = 0; seed < vertexCount; ++seed) {
    if (vertexState[seed] == kVisited) continue;
    vertexState[seed] = kVisited;
    // Vertices of earlier components stay in the queue, so this search begins behind them.
    const std::size_t begin = workQueue.size();
    workQueue.push_back(seed);
    for (std::size_t head = begin; head < workQueue.size(); ++head) {
      const int v = workQueue[head];
      RingFaceList(v, list);
      for (int32_t face : list) {
        if (face < 0 || face >= nf || faceVisited[face]) continue;
        faceVisited[face] = 1;
        if (static_cast<std::size_t>(face) < faceComponent.size()) faceComponent[face] = component;
        // A face also joins the vertex it does not lead to in this ring.
        for (int k = 0; k < 3; ++k) {
          const int w = faces[3 * static_cast<std::size_t>(face) + k];
          if (w >= 0 && w < vertexCount && vertexState[w] == 0) {
            vertexState[w] = kVisited;
            workQueue.push_back(w);
          }
        }
      }
    }
    // A vertex without faces uses up a number as well, so the face labels can have gaps.
    ++component;
  }
  workQueue.clear();
  faceVisited.clear();
  vertexState.clear();
  return faceComponent.data();
}

// Same spread as LabelComponents, but it labels vertices and returns the number of shells. Every
// vertex receives a label, and one without faces is a shell of its own, so callers can index by
// label without a test.
int TriMesh::LabelVertexShells(std::vector<int32_t>& vertexShell) {
  BuildTopology(0);
  vertexShell.assign(static_cast<std::size_t>(vertexCount), -1);
  std::vector<int32_t> queue, list;
  int shells = 0;
  for (int seed = 0; seed < vertexCount; ++seed) {
    if (vertexShell[seed] >= 0) continue;
    vertexShell[seed] = shells;
    queue.assign(1, seed);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      // Faces rather than the outgoing neighbour list, so that a vertex
      // reached only as the end of a boundary edge is found as well.
      RingFaceList(queue[head], list);
      for (int32_t face : list) {
        if (face < 0 || static_cast<std::size_t>(face) >= faces.size() / 3) continue;
        for (int k = 0; k < 3; ++k) {
          const int w = faces[3 * static_cast<std::size_t>(face) + k];
          if (w >= 0 && w < vertexCount && vertexShell[w] < 0) {
            vertexShell[w] = shells;
            queue.push_back(w);
          }
        }
      }
    }
    ++shells;
  }
  return shells;
}

// Each face is credited to the shell of its first corner, with six times its signed volume.
// shellVolumes needs an entry for each label and must start at zero.
void TriMesh::AccumulateShellVolumes(const std::vector<int32_t>& vertexShell, std::vector<double>& shellVolumes) const {
  const std::size_t nf = faces.size() / 3;
  double total = 0.0;
  for (std::size_t f = 0; f < nf; ++f) {
    const int32_t* c = GetFace(static_cast<int>(f));
    if (c[0] == c[1] || c[0] < 0 || static_cast<std::size_t>(c[0]) >= vertexShell.size()) continue;
    MPoint normal;
    const MPoint p0 = Vertex(c[0]);
    const double doubleArea = p0.TriangleCross(Vertex(c[1]), Vertex(c[2]), normal);
    // Multiplying by the doubled area undoes the normalisation and gives back the full cross
    // product.
    const double term = normal.Dot(p0) * doubleArea;
    shellVolumes[vertexShell[c[0]]] += term;
    total += term;
  }
  // A cube of side 3 with a cavity of side 1 gives 162 and -6. Wound the other way it gives -162
  // and 6, and the negative total flips both, so cavities are negative in either case.
  if (total < 0.0)
    for (double& v : shellVolumes) v = -v;
}

int TriMesh::RemoveInnerShells() {
  if (locator == nullptr || locator->PointCount() == 0) {
    Compact(false);
    return 0;
  }
  std::vector<int32_t> vertexShell;
  const int shells = LabelVertexShells(vertexShell);
  std::vector<double> volumes(static_cast<std::size_t>(shells), 0.0);
  AccumulateShellVolumes(vertexShell, volumes);
  for (int v = 0; v < vertexCount; ++v) {
    // The mark goes into the last slot of the vertex's ring block, which relies on the rings
    // LabelVertexShells has just built. Raising deletedVertexCount makes CompactFaces act, and
    // faces that lose their corners are dropped with them.
    if (volumes[vertexShell[v]] < 0.0 && !IsVertexDeleted(v)) {
      ringVertices[ringStart[v + 1] - 1] = RING_DELETED;
      ++deletedVertexCount;
    }
  }
  Compact(false);
  // This is the number of shells found before the removal, not the number left.
  return shells;
}

void TriMesh::SetFaceMask(const uint8_t* mask) {
  if (mask == nullptr) return;
  // faceCount must be current, because it decides how many bytes are read from mask; the caller
  // has to supply one for each face.
  RefreshCounts();
  faceMask.assign(static_cast<std::size_t>(faceCount), 0);
  std::copy(mask, mask + faceCount, faceMask.begin());
}

void TriMesh::GrowFaceMask() {
  BuildTopology(0);
  const int nf = static_cast<int>(std::min(faceMask.size(), faces.size() / 3));
  // The vertices are collected from the mask as it was before any face is added, so one call grows
  // the selection by exactly one ring of faces, including those that touch it in a single vertex.
  std::vector<uint8_t> marks(static_cast<std::size_t>(vertexCount), 0);
  for (int i = 0; i < nf; ++i)
    if (faceMask[i] != 0 && !IsFaceDeleted(i)) MarkFaceVertices(i, marks);
  std::vector<int32_t> list;
  for (int v = 0; v < vertexCount; ++v) {
    if (!marks[v]) continue;
    RingFaceList(v, list);
    for (int32_t face : list)
      if (face >= 0 && face < nf) faceMask[face] = 1;
  }
}

void TriMesh::KeepMaskedFaces() {
  // The mask must have been set for the current faces (one byte each).
  if (faceMask.size() != static_cast<std::size_t>(GetLiveFaceCount()) || faceMask.size() > faces.size() / 3) return;
  for (int i = 0; i < static_cast<int>(faceMask.size()); ++i) {
    if (faceMask[i] == 0 && !IsFaceDeleted(i)) {
      DeleteFace(i);
      // DeleteFace leaves the counter to its caller, and compaction depends on it.
      ++deletedFaceCount;
    }
  }
  Compact(true);
}

void TriMesh::AddTriangles(int count, const int32_t* corners, int coordinateCount, const double* coordinates,
                           const int32_t* tags) {
  if (count <= 0 || corners == nullptr || coordinates == nullptr) return;
  auto point = [&](int32_t i) { return MPoint(coordinates + 3 * static_cast<std::size_t>(i)); };
  auto usable = [&](int t) {
    const int32_t* c = corners + 3 * static_cast<std::size_t>(t);
    // All three corners are checked before any coordinate is read through them.
    for (int k = 0; k < 3; ++k)
      if (c[k] < 0 || c[k] >= coordinateCount) return false;
    for (int k = 0; k < 3; ++k) {
      const MPoint p = point(c[k]);
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    }
    return true;
  };
  // The grid is fitted to the usable points only when the mesh has no store. An existing store
  // keeps its grid, and new points beyond it are stored without being merged.
  if (locator == nullptr) {
    MPoint lo(1e30, 1e30, 1e30), hi(-1e30, -1e30, -1e30);
    for (int t = 0; t < count; ++t) {
      if (!usable(t)) continue;
      for (int k = 0; k < 3; ++k) {
        const MPoint p = point(corners[3 * static_cast<std::size_t>(t) + k]);
        lo = MPoint(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = MPoint(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
      }
    }
    CreateLocator(lo, hi, 3 * count);
  }
  // AddTriangleByPoints appends a normal and a tag; filling both arrays up to the present face
  // count first makes those entries land at the new face's number.
  faceNormals.resize(faces.size() / 3);
  if (faceTags.size() < faces.size() / 3) faceTags.resize(faces.size() / 3, 0);
  for (int t = 0; t < count; ++t) {
    if (!usable(t)) continue;
    const int32_t* c = corners + 3 * static_cast<std::size_t>(t);
    const MPoint p0 = point(c[0]), p1 = point(c[1]), p2 = point(c[2]);
    MPoint normal = (p1 - p0).Cross(p2 - p0);
    normal.Normalize();
    // Without tags a triangle is tagged with its position in the input, and skipped triangles
    // still use up their number.
    AddTriangleByPoints(p0, p1, p2, &normal, tags != nullptr ? tags[t] : t);
  }
  RefreshCounts();
}
