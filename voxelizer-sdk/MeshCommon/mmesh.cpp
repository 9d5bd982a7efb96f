// The polygon mesh base: bounds, locator sizing, compaction and clearing.
#include "mmesh.h"

#include <algorithm>
#include <cmath>

// Keeps a mesh's derived state in step with its face array and its locator, which owns the point
// storage that vertices merely points into. CreateLocator sizes the cell grid from a box,
// PrepareRings lays out the ring blocks for a subclass to fill, and Compact lets the subclass
// squeeze out marked faces and vertices before it refreshes the counts and files the points again.
// After points are added or the locator is replaced, vertices and vertexCount are stale until
// RefreshCounts or PrepareRings runs.
MMesh::MMesh(HandleKind kind) : ApiObject(kind) {}

MMesh::~MMesh() {
  PointLocator::Release(locator);
  locator = nullptr;
}

// The box starts inverted, so null or empty input leaves min above max, which PadFlatBox takes as
// empty.
void MMesh::ComputeBounds(int count, const double* coordinates) {
  boxMin = MPoint(1e30, 1e30, 1e30);
  boxMax = MPoint(-1e30, -1e30, -1e30);
  for (int i = 0; coordinates != nullptr && i < count; ++i) {
    const double* p = coordinates + 3 * static_cast<std::size_t>(i);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    boxMin.x = std::min(boxMin.x, p[0]);
    boxMin.y = std::min(boxMin.y, p[1]);
    boxMin.z = std::min(boxMin.z, p[2]);
    boxMax.x = std::max(boxMax.x, p[0]);
    boxMax.y = std::max(boxMax.y, p[1]);
    boxMax.z = std::max(boxMax.z, p[2]);
  }
  PadFlatBox();
}

void MMesh::PadFlatBox() {
  if (boxMin.x > boxMax.x) return;  // empty
  double ext[3] = {boxMax.x - boxMin.x, boxMax.y - boxMin.y, boxMax.z - boxMin.z};
  double pad = 0.001 * std::max({ext[0], ext[1], ext[2]});
  double* lo[3] = {&boxMin.x, &boxMin.y, &boxMin.z};
  double* hi[3] = {&boxMax.x, &boxMax.y, &boxMax.z};
  for (int a = 0; a < 3; ++a) {
    if (ext[a] == 0.0) {
      *lo[a] -= pad;
      *hi[a] += pad;
      break;
    }
  }
}

PointLocator* MMesh::CreateLocator(const MPoint& lo, const MPoint& hi, int expectedPoints) {
  PointLocator::Release(locator);
  locator = nullptr;
  double ext[3] = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  // The negated test catches NaN as well as an inverted box, and the sum catches infinities; all
  // of them fall back to a unit cube.
  bool empty = !(ext[0] >= 0.0 && ext[1] >= 0.0 && ext[2] >= 0.0) || !std::isfinite(ext[0] + ext[1] + ext[2]);
  double box[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
  if (empty) {
    for (int a = 0; a < 3; ++a) {
      box[2 * a] = 0.0;
      box[2 * a + 1] = 1.0;
      ext[a] = 1.0;
    }
  }
  double target = std::max(10000, expectedPoints / 10);
  double vol = ext[0] * ext[1] * ext[2];
  double c;
  if (vol > 0.0) {
    // Scales the extents so that their product comes near target: 10 x 10 x 1 with target 10000
    // gives c = 4.64 and 47 x 47 x 5 cells.
    c = std::cbrt(target / vol);
  } else {
    // A needle or a point: spread the cells along the extents there are.
    double largest = std::max({ext[0], ext[1], ext[2]});
    c = largest > 0.0 ? target / largest : 1.0;
  }
  int n[3];
  for (int a = 0; a < 3; ++a) {
    double cells = std::floor(ext[a] * c) + 1.0;
    n[a] = static_cast<int>(std::clamp(cells, 1.0, 2048.0));
  }
  // Keep the cell lists bounded for extreme aspect ratios.
  while (static_cast<double>(n[0]) * n[1] * n[2] > 16.0 * target + 1e6) {
    // A flat 10 x 10 sheet with target 10000 starts at 2048 x 2048 x 1, above the limit of
    // 1160000; one halving gives 1024 x 1024 x 1.
    for (int& v : n) v = std::max(1, v / 2);
  }
  locator = new PointLocator(n[0], n[1], n[2], box, expectedPoints);
  return locator;
}

void MMesh::RefreshCounts() {
  if (locator != nullptr) {
    vertexCount = locator->PointCount();
    faceCount = GetLiveFaceCount();
    vertices = locator->Points();
  } else {
    vertexCount = 0;
    faceCount = 0;
    vertices = nullptr;
  }
}

double MMesh::BoxDiagonal() const { return boxMin.DistanceToPoint(&boxMax); }

// The mark sits in the last slot of the vertex's block. Without rings the answer is false for
// every vertex.
bool MMesh::IsVertexDeleted(int v) const {
  if (ringVertices.empty() || v < 0 || v + 1 >= static_cast<int>(ringStart.size())) return false;
  int last = ringStart[v + 1] - 1;
  return last >= 0 && last < static_cast<int>(ringVertices.size()) && ringVertices[last] == RING_DELETED;
}

void MMesh::Compact(bool forceVertexPass) {
  std::vector<int32_t> vertexMap;
  Compact(forceVertexPass, vertexMap);
}

void MMesh::Compact(bool forceVertexPass, std::vector<int32_t>& vertexMap) {
  if (forceVertexPass) deletedVertexCount = 1;
  CompactFaces(vertexMap);
  if (!vertexMap.empty() && vertexValues.size() >= vertexMap.size()) {
    // Copying forward in place relies on new numbers never exceeding old ones: the map {0, -1, 1}
    // moves value 2 to slot 1.
    for (std::size_t i = 0; i < vertexMap.size(); ++i)
      if (vertexMap[i] >= 0) vertexValues[vertexMap[i]] = vertexValues[i];
  }
  // Must precede the resize below, which needs the new vertex count.
  RefreshCounts();
  if (!vertexMap.empty() && vertexValues.size() > static_cast<std::size_t>(vertexCount))
    vertexValues.resize(vertexCount);
  // Points moved down the array: file them again so that lookups and
  // insertions find them under their new numbers.
  if (locator != nullptr) locator->Refile();
  area = -1.0;
  volume = -1.0;
  topologyStale = 1;
}

// Leaves no locator, so CreateLocator has to run before points can be inserted again.
void MMesh::Clear() {
  faces.clear();
  faceTags.clear();
  ringStart.clear();
  ringVertices.clear();
  ringFaces.clear();
  vertexCount = 0;
  faceCount = 0;
  PointLocator::Release(locator);
  locator = nullptr;
  vertices = nullptr;
  topologyStale = 1;
  boxMin = MPoint(1e30, 1e30, 1e30);
  boxMax = MPoint(-1e30, -1e30, -1e30);
  area = -1.0;
  volume = -1.0;
  deletedVertexCount = 0;
  ringPadding = 0;
}

std::vector<int32_t> MMesh::PrepareRings(int p, int paddedMinimum) {
  const int nv = locator != nullptr ? locator->PointCount() : vertexCount;
  if (locator != nullptr) vertices = locator->Points();
  vertexCount = nv;
  std::vector<int32_t> occurrences(static_cast<std::size_t>(nv), 0);
  for (int32_t c : faces)
    if (c >= 0 && c < nv) ++occurrences[c];
  ringStart.assign(static_cast<std::size_t>(nv) + 1, 0);
  const int minimum = p > 0 ? p + paddedMinimum : 3;
  // An open fan of n triangles has n + 1 neighbours, hence the extra slot: 6 occurrences with p =
  // 0 give 7 slots, an unused vertex 3.
  for (int v = 0; v < nv; ++v) ringStart[v + 1] = ringStart[v] + std::max(occurrences[v] + p + 1, minimum);
  ringVertices.assign(static_cast<std::size_t>(ringStart[nv]), RING_FREE);
  ringFaces.assign(static_cast<std::size_t>(ringStart[nv]), RING_FREE);
  // A copy, so the caller can advance these as write positions while ringStart stays intact.
  return std::vector<int32_t>(ringStart.begin(), ringStart.end() - 1);
}
