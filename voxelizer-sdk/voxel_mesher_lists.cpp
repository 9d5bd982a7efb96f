// Per-voxel plane and triangle lists of the list meshers.
#include "voxel_mesher_lists.h"

#include <cmath>

#include "voxel_identifier.h"

namespace {

// Node entries for a surface of the given area on a grid of that spacing.
std::size_t NodeBudget(double area, double spacing, double factor) {
  const double cell = spacing * spacing;
  // The negated comparisons also catch NaN, which falls back to the minimum of 16 entries. Area
  // 100, spacing 0.5 and factor 1.1 give 1.1 * 100 / 0.25 = 440, plus 16 = 456.
  if (!(cell > 0.0)) return 16;
  const double n = factor * area / cell;
  if (!(n > 0.0)) return 16;
  return static_cast<std::size_t>(std::min(n, 1e9)) + 16;
}

// Grows a node array so that node index `needed` exists.
template <typename T>
void EnsureNode(std::vector<T>& nodes, int32_t needed, double area, double spacing) {
  if (static_cast<std::size_t>(needed) < nodes.size()) return;
  // Growth is a tenth of the surface area in cells plus 16 entries, so that not every append
  // reallocates. resize can move the array: references taken before an append are invalid
  // afterwards, while node indices stay good.
  std::size_t grown = nodes.size() + NodeBudget(area, spacing, 0.1);
  nodes.resize(std::max<std::size_t>(grown, static_cast<std::size_t>(needed) + 1));
}

// Sum of the component differences of the normals alone. The offset w is left out, so parallel
// planes at different depths count as equal in the lists.
double NormalDifference(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

}  // namespace

// ---- VoxelMesherPl ---------------------------------------------------------------

VoxelMesherPl::VoxelMesherPl(int count, const int32_t* tris, int nVertices, const double* coords) : VoxelMesher() {
  SetMesh(count, tris, nVertices, coords);
}

// Index 0 is a sentinel: head 0 means an empty list, and planes[0] stays zero, which no unit
// normal comes near, so the first real plane is recorded at index 1. There is room for one plane
// per triangle.
void VoxelMesherPl::InitPlaneLists() {
  planeHeads.assign(static_cast<std::size_t>(grid.count), 0);
  planeCount = 0;
  nodeCount = 0;
  planes.assign(static_cast<std::size_t>(triangleCount) + 1, {0.0, 0.0, 0.0, 0.0});
}

void VoxelMesherPl::ComputeGrid(int a) {
  VoxelMesher::ComputeGrid(a);
  InitPlaneLists();
  planeNodes.assign(NodeBudget(area, spacing, 1.1), {0, 0});
}

void VoxelMesherPl::ConfigureGrid(const int32_t dimensions[3], const double origin[3], double s) {
  VoxelMesher::ConfigureGrid(dimensions, origin, s);
  InitPlaneLists();
  // A mesh area of at most one cell is replaced by the surface of the grid box, and one node per
  // voxel is reserved. For 10 x 10 x 10 voxels at spacing 0.5 that area is 600 * 0.25 = 150;
  // EnsureNode uses it for later growth.
  if (area > spacing * spacing) {
    planeNodes.assign(NodeBudget(area, spacing, 1.1), {0, 0});
  } else {
    area = 2.0 * (double(grid.nx) * grid.ny + double(grid.ny) * grid.nz + double(grid.nz) * grid.nx) * spacing * spacing;
    planeNodes.assign(static_cast<std::size_t>(grid.count) + 16, {0, 0});
  }
}

void VoxelMesherPl::RecordTrianglePlane() {
  const MPoint e0 = corners[1] - corners[0];
  const MPoint e1 = corners[2] - corners[1];
  MPoint n = e0.Cross(e1);
  const double L = n.Normalize();
  const double M = std::max(e0.Length(), e1.Length());
  // A triangle that fails this still marks voxels, but MarkPoint lists no plane for it. At spacing
  // 1 and M = 5, a ratio L / M of 0.06 fails the first test (0.1) and passes the second (0.05).
  planeUsable = (M > 0.0 && (L / M > 0.1 * spacing || L / M > 0.01 * M)) ? 1 : 0;
  if (orientation == 1) n *= -1.0;
  const MPoint o(grid.origin[0], grid.origin[1], grid.origin[2]);
  // Offset in voxel units relative to the grid origin. With n = (0, 0, 1), a corner at z = 3,
  // origin z = 1 and spacing 0.5, w = -4, so index height 6 lies 2 voxels on the positive side.
  const double w = -((corners[0] - o).Dot(n)) / spacing;
  if (planes.empty()) planes.assign(static_cast<std::size_t>(triangleCount) + 1, {0.0, 0.0, 0.0, 0.0});
  const auto& current = planes[planeCount];
  const double diff = std::fabs(n.x - current[0]) + std::fabs(n.y - current[1]) + std::fabs(n.z - current[2]) +
                      std::fabs(w - current[3]);
  // Only the latest record is compared, so a run of coplanar triangles shares one entry, while the
  // same plane met again later gets a new one. planeCount is both the last index in use and the
  // plane that MarkPoint lists.
  if (diff > 0.001 && static_cast<std::size_t>(planeCount) + 1 < planes.size()) {
    ++planeCount;
    planes[planeCount] = {n.x, n.y, n.z, w};
  }
}

void VoxelMesherPl::AppendPlaneNode() {
  EnsureNode(planeNodes, nodeCount + 1, area, spacing);
  ++nodeCount;
  planeNodes[nodeCount] = {planeCount, 0};
}

// Marks the voxel as border and appends the current plane to its list unless a similar normal is
// already there. Returns -1 outside the grid, and also when the voxel was marked but no plane
// could be listed.
int32_t VoxelMesherPl::MarkPoint(const MPoint& p) {
  const int32_t index = grid.PointToIndex(p.x, p.y, p.z);
  if (index < 0) return -1;
  grid.data[index] = kVoxelFilledBorder;
  if (!planeUsable || planeHeads.size() != static_cast<std::size_t>(grid.count)) return -1;
  if (planeHeads[index] == 0) {
    AppendPlaneNode();
    planeHeads[index] = nodeCount;
    return index;
  }
  const auto& plane = planes[planeCount];
  int32_t node = planeHeads[index];
  int length = 0;
  while (true) {
    ++length;
    const auto& entry = planeNodes[node];
    if (entry.first == planeCount || NormalDifference(planes[entry.first], plane) < 0.01) return index;
    if (entry.second == 0) break;
    node = entry.second;
  }
  AppendPlaneNode();
  planeNodes[node].second = nodeCount;
  maxPlanesPerVoxel = std::max(maxPlanesPerVoxel, length + 1);
  return index;
}

// ---- VoxelMesherTriEId ------------------------------------------------------------

VoxelMesherTriEId::VoxelMesherTriEId(int count, const int32_t* tris, int nVertices, const double* coords)
    : VoxelMesherTriEId(HandleKind::None, count, tris, nVertices, coords) {}

VoxelMesherTriEId::VoxelMesherTriEId(HandleKind kind, int count, const int32_t* tris, int nVertices,
                                     const double* coords)
    : VoxelMesher(kind) {
  shellPasses_ = 10;
  SetMesh(count, tris, nVertices, coords);
}

void VoxelMesherTriEId::VoxelizeShell() {
  RasterizeSurface(1.75);
  if (grid.data == nullptr) return;
  OutsideVoxelIdentifier(grid, kVoxelFilledDeep).Identify(false);
  ShellPasses(shellPasses_);
}

void VoxelMesherTriEId::InitTriangleLists() {
  triangleHeads.assign(static_cast<std::size_t>(grid.count), 0);
  triangleNodes.assign(NodeBudget(area, spacing, 1.1), {0, 0});
  nodeCount = 0;
}

void VoxelMesherTriEId::ComputeGrid(int a) {
  VoxelMesher::ComputeGrid(a);
  InitTriangleLists();
}

void VoxelMesherTriEId::ConfigureGrid(const int32_t dimensions[3], const double origin[3], double s) {
  VoxelMesher::ConfigureGrid(dimensions, origin, s);
  InitTriangleLists();
}

// With the heads cleared, their size no longer matches a non-empty grid, which is how the code
// using the lists detects that there are none.
void VoxelMesherTriEId::Reset() {
  VoxelMesher::Reset();
  triangleHeads.clear();
  triangleNodes.clear();
  nodeCount = 0;
}

void VoxelMesherTriEId::AppendTriangleNode() {
  EnsureNode(triangleNodes, nodeCount + 1, area, spacing);
  ++nodeCount;
  // The node takes currentTriangle, so AddTriangleToVoxel must be called with that same index for
  // its duplicate check to hold.
  triangleNodes[nodeCount] = {currentTriangle, 0};
}

void VoxelMesherTriEId::AddTriangleToVoxel(int32_t index, int32_t triangle) {
  grid.data[index] = kVoxelFilledBorder;
  if (triangleHeads.size() != static_cast<std::size_t>(grid.count)) return;
  if (triangleHeads[index] <= 0) {
    AppendTriangleNode();
    triangleHeads[index] = nodeCount;
    return;
  }
  int32_t node = triangleHeads[index];
  while (true) {
    auto& entry = triangleNodes[node];
    if (entry.first == triangle) return;
    if (entry.second < 0) return;
    if (entry.second == 0) {
      AppendTriangleNode();
      // The entry is indexed again instead of using the reference from above, because the append
      // may have moved the array.
      triangleNodes[node].second = nodeCount;
      return;
    }
    node = entry.second;
  }
}

int32_t VoxelMesherTriEId::MarkPoint(const MPoint& p) {
  const int32_t index = grid.PointToIndex(p.x, p.y, p.z);
  if (index < 0) return -1;
  AddTriangleToVoxel(index, currentTriangle);
  return index;
}

// Recomputes the plane from the mesh and changes no member, so the parallel density loop can call
// it. The caller must have checked t against triangleCount.
void VoxelMesherTriEId::TrianglePlane(int32_t t, std::array<double, 4>& plane) const {
  const int32_t* c = &triangles[3 * static_cast<std::size_t>(t)];
  MPoint a(&vertices[3 * static_cast<std::size_t>(c[0])]);
  MPoint b(&vertices[3 * static_cast<std::size_t>(c[1])]);
  MPoint d(&vertices[3 * static_cast<std::size_t>(c[2])]);
  MPoint n = (b - a).Cross(d - a);
  n.Normalize();
  if (orientation == 1) n *= -1.0;
  const MPoint o(grid.origin[0], grid.origin[1], grid.origin[2]);
  const double w = spacing > 0.0 ? -((a - o).Dot(n)) / spacing : 0.0;
  plane = {n.x, n.y, n.z, w};
}

void VoxelMesherTriEId::BuildPlaneLists() {
  if (grid.data == nullptr || triangleHeads.size() != static_cast<std::size_t>(grid.count)) return;
  if (planes.empty()) {
    planes.assign(static_cast<std::size_t>(triangleCount) + 1, {0.0, 0.0, 0.0, 0.0});
    for (int t = 0; t < triangleCount; ++t) TrianglePlane(t, planes[t + 1]);
  }
  planeHeads.assign(static_cast<std::size_t>(grid.count), 0);
  if (area > spacing * spacing) planeNodes.assign(NodeBudget(area, spacing, 1.1), {0, 0});
  else
    planeNodes.assign(16, {0, 0});
  int32_t planeNodeCount = 0;
  auto append = [&](int32_t plane) {
    EnsureNode(planeNodes, planeNodeCount + 1, area, spacing);
    ++planeNodeCount;
    planeNodes[planeNodeCount] = {plane, 0};
    return planeNodeCount;
  };
  uint8_t* d = grid.data;
  std::vector<int32_t> aside;
  for (int32_t v = grid.slice; v < grid.count - grid.slice; ++v) {
    const bool hasList = triangleHeads[v] > 0;
    if (!(d[v] & kVoxelBorder) && !hasList) continue;
    if (hasList && !(d[v] & kVoxelBorder)) d[v] = kVoxelFilledBorder;
    if (!hasList) {
      aside.push_back(v);
      continue;
    }
    int32_t node = triangleHeads[v];
    int32_t previousTriangle = triangleNodes[node].first;
    int32_t last = append(previousTriangle + 1);
    planeHeads[v] = last;
    node = triangleNodes[node].second;
    while (node > 0) {
      const int32_t t = triangleNodes[node].first;
      if (t != previousTriangle) {
        const int32_t candidate = append(t + 1);
        if (NormalDifference(planes[t + 1], planes[planeNodes[last].first]) > 0.01) {
          planeNodes[last].second = candidate;
          last = candidate;
        } else {
          // Giving the slot back lets the next append overwrite it; nothing links to it yet. Only
          // the last kept plane is compared, so triangles with normals A, B, A give three nodes.
          --planeNodeCount;  // discarded
        }
      }
      previousTriangle = t;
      node = triangleNodes[node].second;
    }
  }
  // Border voxels without triangles take a neighbour's list and settle by
  // the majority of their deep and free neighbours.
  const int32_t lo = grid.slice + grid.nx + 1, hi = grid.count - grid.slice - grid.nx - 1;
  for (int32_t v : aside) {
    if (v < lo || v >= hi) continue;
    int deep = 0, free = 0;
    bool found = false;
    auto visit = [&](int first, int last) {
      for (int e = first; e <= last; ++e) {
        const int32_t w = v + grid.offsets[e];
        if ((d[w] & kVoxelBorder) && planeHeads[w] > 0) {
          // The head is shared, not copied: both voxels now use the same nodes. With several
          // candidates the last one visited wins.
          planeHeads[v] = planeHeads[w];
          found = true;
        } else if ((d[w] & kVoxelFilledDeep) == kVoxelFilledDeep) {
          ++deep;
        } else if (d[w] < 2) {
          ++free;
        }
      }
    };
    visit(0, 5);
    if (!found) visit(6, 25);
    if (!found) continue;
    // Three deep and one free neighbour make the voxel deep. A tie leaves it as border with the
    // borrowed list.
    if (deep > free) d[v] = kVoxelFilledDeep;
    else if (deep < free) d[v] = kVoxelReleased;
  }
}

int32_t VoxelMesherTriEId::OutsideDirection(int32_t v, int32_t key) const {
  if (triangleKeys == nullptr || grid.data == nullptr || v < 0 || v >= grid.count) return 0;
  if (triangleHeads.size() != static_cast<std::size_t>(grid.count)) return 0;
  static constexpr int32_t kPlus[3] = {0x40, 0x80, 0xC0};
  static constexpr int32_t kMinus[3] = {0x20, 0x60, 0xA0};
  int32_t node = triangleHeads[v];
  for (std::size_t steps = 0; node > 0 && static_cast<std::size_t>(node) < triangleNodes.size() &&
                              steps < triangleNodes.size();
       ++steps) {
    const int32_t t = triangleNodes[node].first;
    node = triangleNodes[node].second;
    if (t < 0 || t >= triangleCount || triangleKeys[t] != key) continue;
    std::array<double, 4> plane;
    TrianglePlane(t, plane);
    int a = 0;
    for (int k = 1; k < 3; ++k)
      if (std::fabs(plane[k]) > std::fabs(plane[a])) a = k;
    // The first six offsets pair up as e and 5 - e: axis 0 uses 0 and 5, axis 1 uses 1 and 4, axis
    // 2 uses 2 and 3. The test for values below 2 also fits the densities left by
    // VoxelMesherESA::Run, where free voxels are 0.
    const int32_t plus = v + grid.offsets[a], minus = v + grid.offsets[5 - a];
    if (plus >= 0 && plus < grid.count && grid.data[plus] < 2) return kPlus[a];
    if (minus >= 0 && minus < grid.count && grid.data[minus] < 2) return kMinus[a];
  }
  return 0;
}
