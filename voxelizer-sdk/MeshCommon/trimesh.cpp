// The triangle mesh: construction from arrays, measures, normals, compaction.
#include "trimesh.h"

#include <algorithm>
#include <cmath>

#include "mmesh_exception.h"

TriMesh::TriMesh() : MMesh(HandleKind::TriMesh) {}

TriMesh::TriMesh(int triangleCount, const int32_t* corners, int vertexCount, const double* coordinates,
                 const int32_t* tags)
    : MMesh(HandleKind::TriMesh) {
  Rebuild(triangleCount, corners, vertexCount, coordinates, tags);
}

TriMesh::~TriMesh() { Clear(); }

bool TriMesh::ValidArrays(int triangleCount, const int32_t* corners, int vertexCount, const double* coordinates) {
  if (triangleCount < 0 || vertexCount < 0) return false;
  if (triangleCount > 0 && (corners == nullptr || coordinates == nullptr || vertexCount == 0)) return false;
  const std::size_t n = 3 * static_cast<std::size_t>(triangleCount);
  // Only vertices named by a corner are tested for finite coordinates. The range test comes first
  // because the corner is then used to address the coordinate array.
  for (std::size_t i = 0; i < n; ++i) {
    int32_t c = corners[i];
    if (c < 0 || c >= vertexCount) return false;
    const double* p = coordinates + 3 * static_cast<std::size_t>(c);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
  }
  return true;
}

bool TriMesh::Rebuild(int triangleCount, const int32_t* corners, int inputVertexCount, const double* coordinates,
                      const int32_t* tags) {
  if (!ValidArrays(triangleCount, corners, inputVertexCount, coordinates))
    throw MMeshException(__FILE__, __LINE__);
  // Clearing waits until the arrays have passed the check, so an exception leaves the previous
  // mesh as it was.
  Clear();
  ComputeBounds(inputVertexCount, coordinates);
  CreateLocator(boxMin, boxMax, inputVertexCount);
  faces.reserve(3 * static_cast<std::size_t>(triangleCount));
  faceTags.reserve(static_cast<std::size_t>(triangleCount));
  for (int t = 0; t < triangleCount; ++t) {
    const int32_t* c = corners + 3 * static_cast<std::size_t>(t);
    int idx[3];
    // If the first triangle is (5, 6, 7) with three distinct positions, input vertex 7 becomes 0,
    // 6 becomes 1 and 5 becomes 2, and the stored face is (2, 1, 0). Changing this order would
    // renumber the vertices of every mesh built here.
    for (int k = 2; k >= 0; --k) {
      const double* p = coordinates + 3 * static_cast<std::size_t>(c[k]);
      idx[k] = locator->InsertPoint(p[0], p[1], p[2]);
    }
    faces.push_back(idx[0]);
    faces.push_back(idx[1]);
    faces.push_back(idx[2]);
  }
  // The coordinate array can be reallocated while points are inserted, so its address is taken
  // only after the last insertion.
  vertices = locator->Points();
  vertexCount = locator->PointCount();
  faceCount = triangleCount;
  if (tags != nullptr) faceTags.assign(tags, tags + triangleCount);
  else
    for (int t = 0; t < triangleCount; ++t) faceTags.push_back(t);
  return true;
}

// Copies the box, the points, the faces and the tags. Normals and patches are not carried over and
// have to be computed again on the copy.
bool TriMesh::CopyFrom(const TriMesh& other) {
  Clear();
  boxMin = other.boxMin;
  boxMax = other.boxMax;
  // The store is duplicated rather than shared, so edits to either mesh do not move the points of
  // the other.
  if (other.locator != nullptr) locator = new PointLocator(*other.locator);
  // The smaller of faceCount and the stored faces decides how much is copied, and faces without a
  // tag get 0.
  std::size_t n = 3 * static_cast<std::size_t>(other.faceCount);
  if (n > other.faces.size()) n = other.faces.size();
  faces.assign(other.faces.begin(), other.faces.begin() + n);
  std::size_t nt = std::min(n / 3, other.faceTags.size());
  faceTags.assign(other.faceTags.begin(), other.faceTags.begin() + nt);
  faceTags.resize(n / 3, 0);
  if (locator != nullptr) {
    vertices = locator->Points();
    vertexCount = locator->PointCount();
  }
  faceCount = static_cast<int>(n / 3);
  return true;
}

// Replaces the corner list but keeps the points: the corners must already be numbers in this
// mesh's locator, and nothing here checks them.
void TriMesh::SetFaces(int count, const int32_t* corners, const int32_t* tags) {
  faces.assign(corners, corners + 3 * static_cast<std::size_t>(count));
  if (locator != nullptr) {
    vertices = locator->Points();
    vertexCount = locator->PointCount();
  }
  faceCount = count;
  if (tags != nullptr) faceTags.insert(faceTags.end(), tags, tags + count);
  else
    faceTags.resize(static_cast<std::size_t>(count), 0);
}

// Leaves faceTags alone; AddTaggedTriangle is the variant that keeps tags in step with faces.
int TriMesh::AddTriangle(int a, int b, int c) {
  faces.push_back(a);
  faces.push_back(b);
  faces.push_back(c);
  ++faceCount;
  area = -1.0;
  volume = -1.0;
  return static_cast<int>(faces.size() / 3) - 1;
}

int TriMesh::AddTaggedTriangle(int a, int b, int c, int tag) {
  faceTags.push_back(tag);
  return AddTriangle(a, b, c);
}

// Needs an existing locator. The insertion order is that of Rebuild, third corner first. An
// insertion can move the coordinate array, so vertices has to be fetched again before Vertex is
// used. The normal is appended, so it belongs to the new face only if faceNormals had one entry
// per face before.
int TriMesh::AddTriangleByPoints(MPoint p0, MPoint p1, MPoint p2, const MPoint* normal, int tag) {
  int i2 = locator->InsertPoint(p2.x, p2.y, p2.z);
  int i1 = locator->InsertPoint(p1.x, p1.y, p1.z);
  int i0 = locator->InsertPoint(p0.x, p0.y, p0.z);
  int face = AddTaggedTriangle(i0, i1, i2, tag);
  faceNormals.push_back(normal != nullptr ? *normal : MPoint());
  return face;
}

double TriMesh::ComputeMeasures() {
  if (locator == nullptr) {
    area = 0.0;
    volume = 0.0;
    return 0.0;
  }
  vertices = locator->Points();
  const int nv = locator->PointCount();
  const std::size_t nf = faces.size() / 3;
  double areaSum = 0.0, volumeSum = 0.0;
  for (std::size_t f = 0; f < nf; ++f) {
    const int32_t* c = &faces[3 * f];
    // Faces with a corner outside the store are left out. Deleted faces need no test, since two
    // equal corners give a zero cross product.
    if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= nv || c[1] >= nv || c[2] >= nv) continue;
    MPoint p0 = Vertex(c[0]), p1 = Vertex(c[1]), p2 = Vertex(c[2]);
    MPoint n = (p1 - p0).Cross(p2 - p0);
    areaSum += n.Length();
    volumeSum += n.Dot(p0);
  }
  // Taking the absolute value makes the winding irrelevant. For the tetrahedron with corners at
  // the origin and at 1 on each axis, only the slanted face counts: its cross product (1, 1, 1)
  // dotted with (1, 0, 0) gives 1, so the volume is 1/6.
  volume = std::fabs(volumeSum) / 6.0;
  area = areaSum / 2.0;
  return area;
}

// Empties the working arrays as well, but leaves the tolerances and keepValuedVertices as the
// client set them.
void TriMesh::Clear() {
  MMesh::Clear();
  faceNormals.clear();
  faceDoubleAreas.clear();
  workQueue.clear();
  faceVisited.clear();
  vertexState.clear();
  patchStart.clear();
  patchFaces.clear();
  patchEdgeStart.clear();
  patchEdges.clear();
  faceComponent.clear();
  deletedFaceCount = 0;
}

// Works in two passes: the points move down and vertexMap records their new numbers, then the
// faces are rewritten through that map. The work depends on the deleted counters, so whoever
// deletes must raise them; with both at 0 the map comes back empty, meaning that numbers are
// unchanged.
void TriMesh::CompactFaces(std::vector<int32_t>& vertexMap) {
  vertexMap.clear();
  const int oldVertexCount = locator != nullptr ? locator->PointCount() : 0;
  if (deletedFaceCount > 0 || deletedVertexCount > 0) {
    vertexMap.assign(static_cast<std::size_t>(oldVertexCount), -1);
    int kept = 0;
    for (int i = 0; i < oldVertexCount; ++i) {
      if (IsVertexDeleted(i)) continue;
      // With vertex 1 of four deleted, the map becomes 0, -1, 1, 2. Since kept is at most i, no
      // unread point is overwritten. Only coordinates move here; the locator's cells go on listing
      // the old numbers until Refile.
      if (kept != i) {
        double* pts = locator->points.data();
        pts[3 * kept] = pts[3 * i];
        pts[3 * kept + 1] = pts[3 * i + 1];
        pts[3 * kept + 2] = pts[3 * i + 2];
      }
      vertexMap[i] = kept++;
    }
    if (locator != nullptr) locator->points.resize(3 * static_cast<std::size_t>(kept));
    vertexCount = kept;
    const std::size_t nf = faces.size() / 3;
    // Normals and areas are moved only if they cover all faces; a shorter array is left as it is.
    const bool moveNormals = faceNormals.size() >= nf;
    const bool moveAreas = faceDoubleAreas.size() >= nf;
    std::size_t out = 0;
    for (std::size_t f = 0; f < nf; ++f) {
      int32_t m[3];
      bool ok = true;
      for (int k = 0; k < 3; ++k) {
        int32_t c = faces[3 * f + k];
        m[k] = (c >= 0 && c < oldVertexCount) ? vertexMap[c] : -1;
        if (m[k] < 0) ok = false;
      }
      // This drops faces that lost a vertex as well as those DeleteFace marked by a repeated
      // corner.
      if (!ok || m[0] == m[1] || m[1] == m[2] || m[0] == m[2]) continue;
      faces[3 * out] = m[0];
      faces[3 * out + 1] = m[1];
      faces[3 * out + 2] = m[2];
      if (f < faceTags.size()) faceTags[out] = faceTags[f];
      if (moveNormals) faceNormals[out] = faceNormals[f];
      if (moveAreas) faceDoubleAreas[out] = faceDoubleAreas[f];
      ++out;
    }
    faces.resize(3 * out);
    faceTags.resize(out, 0);
    if (moveNormals) faceNormals.resize(out);
    if (moveAreas) faceDoubleAreas.resize(out);
    faceCount = static_cast<int>(out);
    deletedFaceCount = 0;
    deletedVertexCount = 0;
    if (vertexState.size() >= static_cast<std::size_t>(oldVertexCount)) {
      for (int i = 0; i < oldVertexCount; ++i)
        if (vertexMap[i] >= 0) vertexState[vertexMap[i]] = vertexState[i];
      vertexState.resize(static_cast<std::size_t>(kept));
    }
  }
  // The rings are emptied last because the deletion marks of the vertices live in them and the
  // loop above had to read those marks.
  ringStart.clear();
  ringVertices.clear();
  ringFaces.clear();
  RefreshCounts();
  topologyStale = 1;
}

// The arrays get their size and vertices its address before the parallel loop, in which each
// iteration writes only the two entries of its own face.
void TriMesh::ComputeFaceNormals() {
  const int nf = static_cast<int>(faces.size() / 3);
  faceNormals.resize(nf);
  faceDoubleAreas.resize(nf);
  if (locator != nullptr) vertices = locator->Points();
  const int nv = locator != nullptr ? locator->PointCount() : 0;
#pragma omp parallel for schedule(static)
  for (int f = 0; f < nf; ++f) {
    const int32_t* c = &faces[3 * static_cast<std::size_t>(f)];
    if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= nv || c[1] >= nv || c[2] >= nv) {
      faceNormals[f] = MPoint();
      faceDoubleAreas[f] = 0.0;
      continue;
    }
    MPoint p0 = Vertex(c[0]);
    faceDoubleAreas[f] = p0.TriangleCross(Vertex(c[1]), Vertex(c[2]), faceNormals[f]);
  }
}

// Adds the face normals with equal weight. Without rings, or if no face qualifies, the sum stays
// at zero.
MPoint TriMesh::ComputeVertexNormal(int v) const {
  MPoint sum;
  if (ringFaces.empty() || v < 0 || v + 1 >= static_cast<int>(ringStart.size())) return sum;
  std::vector<int32_t> list;
  RingFaceList(v, list);
  for (int32_t f : list) {
    if (f < 0 || static_cast<std::size_t>(f) >= faceNormals.size()) continue;
    // Slivers are left out because their normals are unreliable. A right triangle with legs 1 has
    // aspect 2 / 1 = 2 and counts; one with base 4 and height 1, its apex above the middle, has 16
    // / 4 = 4 and does not.
    if (faceDoubleAreas[f] > 0.0 && FaceAspect(f) < 3.0) sum += faceNormals[f];
  }
  sum.Normalize();
  return sum;
}

void TriMesh::ComputeVertexNormals() {
  // Face normals must be current before they are summed. The rings are not rebuilt here, so the
  // caller has to have them ready.
  ComputeFaceNormals();
  vertexNormals.assign(static_cast<std::size_t>(vertexCount), MPoint());
  for (int v = 0; v < vertexCount; ++v) vertexNormals[v] = ComputeVertexNormal(v);
}

// Making the first two corners equal is what IsFaceDeleted tests for. deletedFaceCount is not
// raised here; the caller must do that, or CompactFaces may see nothing to do.
void TriMesh::DeleteFace(int i) {
  faces[3 * static_cast<std::size_t>(i)] = faces[3 * static_cast<std::size_t>(i) + 1];
  area = -1.0;
  volume = -1.0;
}

void TriMesh::MarkFaceVertices(int i, std::vector<uint8_t>& marks) const {
  for (int k = 0; k < 3; ++k) marks[faces[3 * static_cast<std::size_t>(i) + k]] = 1;
}

void TriMesh::FaceCentroid(int face, MPoint& out) const {
  const int32_t* c = GetFace(face);
  out = (Vertex(c[0]) + Vertex(c[1]) + Vertex(c[2])) * (1.0 / 3.0);
}

void TriMesh::EdgeLengthsSquared(int face, MPoint& out) const {
  const int32_t* c = GetFace(face);
  MPoint p0 = Vertex(c[0]), p1 = Vertex(c[1]), p2 = Vertex(c[2]);
  // Each component belongs to the edge opposite the corner of the same number.
  out = MPoint((p2 - p1).SquaredLength(), (p2 - p0).SquaredLength(), (p1 - p0).SquaredLength());
}

// Longest squared edge over twice the area, so size cancels out: an equilateral triangle gives
// about 1.155, the smallest possible value, and thin ones grow without bound. It reads the stored
// areas, so ComputeFaceNormals must have run since the last change.
double TriMesh::FaceAspect(int face) const {
  double da = static_cast<std::size_t>(face) < faceDoubleAreas.size() ? faceDoubleAreas[face] : 0.0;
  // Written as a negation so that a NaN area ends up here too, along with zero areas and faces
  // with no stored area.
  if (!(da > 0.0)) return 1e10;
  MPoint e;
  EdgeLengthsSquared(face, e);
  return std::max({e.x, e.y, e.z}) / da;
}
