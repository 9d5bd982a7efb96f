// Quad mesh: measures, rings and compaction of four-cornered faces.
#include "quad_mesh.h"

#include <algorithm>

namespace {

// The two triangles of a quad as (q0, q1, q2) and (q0, q2, q3) cross products.
void QuadCrosses(const double* v, const int32_t* q, MPoint& first, MPoint& second, MPoint& q0) {
  // Both triangles fan out from q0, which is also handed back because the callers dot each cross
  // product with it to get a volume term. The corner numbers are used unchecked, so each must be a
  // valid vertex number.
  q0 = MPoint(v + 3 * static_cast<std::size_t>(q[0]));
  const MPoint p1(v + 3 * static_cast<std::size_t>(q[1]));
  const MPoint p2(v + 3 * static_cast<std::size_t>(q[2]));
  const MPoint p3(v + 3 * static_cast<std::size_t>(q[3]));
  first = (p1 - q0).Cross(p2 - q0);
  second = (p2 - q0).Cross(p3 - q0);
}

}  // namespace

// Each cross product is twice a triangle's area, hence the factor 0.5; dotted with q0 it is six
// times the signed volume of the tetrahedron to the coordinate origin, hence the 6. For a unit
// cube with one corner at the origin and outward faces, the three faces through the origin give 0
// and the other three give (1 + 1) / 6 each, in total 1. The volume keeps its sign, so inward
// faces make it negative.
double QuadMesh::ComputeMeasures() {
  double a = 0.0, vol = 0.0;
  const int nf = static_cast<int>(faces.size() / 4);
  for (int i = 0; vertices != nullptr && i < nf; ++i) {
    MPoint first, second, q0;
    QuadCrosses(vertices, GetFace(i), first, second, q0);
    a += first.Length() + second.Length();
    vol += first.Dot(q0) + second.Dot(q0);
  }
  area = 0.5 * a;
  volume = vol / 6.0;
  return area;
}

void QuadMesh::BuildTopology(int p) {
  if (p < 0) p = 0;
  std::vector<int32_t> next = PrepareRings(p, 5);
  const int nv = vertexCount;
  const int nf = static_cast<int>(faces.size() / 4);
  for (int i = 0; i < nf; ++i) {
    const int32_t* q = GetFace(i);
    for (int k = 0; k < 4; ++k) {
      // Quad 3 with corners (4, 7, 9, 2) puts (7, 3) in the block of vertex 4, and through the
      // modulo (4, 3) in the block of vertex 2. next[v] is the write position of vertex v and
      // serves both ring arrays, so entry and face stay paired.
      const int v = q[k];
      if (v < 0 || v >= nv) continue;
      ringVertices[next[v]] = q[(k + 1) % 4];
      ringFaces[next[v]] = i;
      ++next[v];
    }
  }
  topologyStale = 0;
}

bool QuadMesh::IsQuadDeleted(int i) const {
  const int32_t* q = GetFace(i);
  return q[0] == q[1] && q[1] == q[2] && q[2] == q[3];
}

void QuadMesh::CompactFaces(std::vector<int32_t>& vertexMap) {
  // An empty map tells the caller that no vertex was renumbered.
  vertexMap.clear();
  const int nf = static_cast<int>(faces.size() / 4);
  int kept = 0;
  for (int i = 0; i < nf; ++i) {
    if (IsQuadDeleted(i)) continue;
    // kept never exceeds i, so the move down the array overwrites no quad that is still to be
    // read. With quad 1 of three deleted, quad 2 moves to place 1 and takes its tag along.
    std::copy_n(&faces[4 * static_cast<std::size_t>(i)], 4, &faces[4 * static_cast<std::size_t>(kept)]);
    if (static_cast<std::size_t>(i) < faceTags.size()) faceTags[kept] = faceTags[i];
    ++kept;
  }
  faces.resize(4 * static_cast<std::size_t>(kept));
  if (faceTags.size() > static_cast<std::size_t>(kept)) faceTags.resize(kept);
  deletedVertexCount = 0;
  // The rings name faces by their old numbers, so they are emptied and marked stale.
  ringStart.clear();
  ringVertices.clear();
  ringFaces.clear();
  faceCount = kept;
  topologyStale = 1;
}

// The quad stays in the array as a degenerate entry, so the other face numbers hold until
// CompactFaces runs.
void QuadMesh::DeleteFace(int i) {
  int32_t* q = &faces[4 * static_cast<std::size_t>(i)];
  q[0] = q[1] = q[2] = q[3];
  topologyStale = 1;
}

void QuadMesh::MarkFaceVertices(int i, std::vector<uint8_t>& marks) const {
  for (int k = 0; k < 4; ++k) marks[GetFace(i)[k]] = 1;
}

// Adds six times the signed volume, without the division, to the shell of each quad's first
// corner. The entries are added to, so the caller must set them to zero first.
void QuadMesh::AccumulateShellVolumes(const std::vector<int32_t>& vertexShell,
                                      std::vector<double>& shellVolumes) const {
  double sum = 0.0;
  const int nf = static_cast<int>(faces.size() / 4);
  for (int i = 0; vertices != nullptr && i < nf; ++i) {
    MPoint first, second, q0;
    QuadCrosses(vertices, GetFace(i), first, second, q0);
    const double term = first.Dot(q0) + second.Dot(q0);
    const int shell = vertexShell[GetFace(i)[0]];
    if (shell >= 0 && static_cast<std::size_t>(shell) < shellVolumes.size()) shellVolumes[shell] += term;
    sum += term;
  }
  // A negative total means the mesh as a whole is wound inward; flipping the signs then makes the
  // dominant outer shell positive and its cavities negative.
  if (sum < 0.0)
    for (double& v : shellVolumes) v = -v;
}

int QuadMesh::AddQuad(int q0, int q1, int q2, int q3, int tag) {
  faces.insert(faces.end(), {q0, q1, q2, q3});
  // The tag belongs to the new quad only while faceTags has one entry per quad.
  faceTags.push_back(tag);
  faceCount = static_cast<int>(faces.size() / 4);
  topologyStale = 1;
  area = -1.0;
  volume = -1.0;
  return faceCount - 1;
}

void QuadMesh::ShareVertices(PointLocator* store) {
  PointLocator::Release(locator);
  locator = store;
  // The mesh takes a reference of its own, and the caller keeps the one it holds.
  if (locator != nullptr) locator->AddReference();
  RefreshCounts();
}
