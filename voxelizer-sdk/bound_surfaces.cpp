// The bound-surface base: set-up, voxelisation, the base build and the
// queries shared by every surface handle.
#include "bound_surfaces.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "polyhedron_voxelizer.h"
#include "voxel_identifier.h"
#include "voxel_mesher_lists.h"

BoundSurfaces* AsSurface(const void* handle) {
  ApiObject* object = handle == nullptr ? nullptr : static_cast<ApiObject*>(const_cast<void*>(handle));
  if (object == nullptr || !object->IsLive()) return nullptr;
  switch (object->Kind()) {
    case HandleKind::WrapSurface:
    case HandleKind::SkinSurface:
    case HandleKind::PointCloudWrap:
    case HandleKind::LevelSet:
      return static_cast<BoundSurfaces*>(object);
    default:
      return nullptr;
  }
}

bool ClosedAndConsistentlyOriented(int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                                   const double* vertices, bool manifold) {
  if (triangleCount <= 0 || triangles == nullptr || vertexCount <= 0 || vertices == nullptr) return false;
  // Vertices at equal coordinates are one vertex (a triangle soup is closed
  // when its corners meet).
  std::vector<int32_t> order(static_cast<std::size_t>(vertexCount)), weld(static_cast<std::size_t>(vertexCount));
  for (int32_t v = 0; v < vertexCount; ++v) order[static_cast<std::size_t>(v)] = v;
  auto at = [&](int32_t v) { return vertices + 3 * static_cast<std::size_t>(v); };
  auto less = [&](int32_t a, int32_t b) { return std::lexicographical_compare(at(a), at(a) + 3, at(b), at(b) + 3); };
  std::sort(order.begin(), order.end(), less);
  for (std::size_t i = 0; i < order.size(); ++i)
    weld[static_cast<std::size_t>(order[i])] =
        i > 0 && !less(order[i - 1], order[i]) ? weld[static_cast<std::size_t>(order[i - 1])] : order[i];
  std::vector<uint64_t> edges;
  edges.reserve(3 * static_cast<std::size_t>(triangleCount));
  auto key = [](int32_t a, int32_t b) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
  };
  for (int32_t t = 0; t < triangleCount; ++t) {
    const int32_t* c = triangles + 3 * static_cast<std::size_t>(t);
    if (c[0] == c[1]) continue;
    int32_t w[3];
    for (int k = 0; k < 3; ++k) {
      if (c[k] < 0 || c[k] >= vertexCount) return false;
      w[k] = weld[static_cast<std::size_t>(c[k])];
    }
    if (w[0] == w[1] || w[1] == w[2] || w[2] == w[0]) return false;
    for (int e = 0; e < 3; ++e) edges.push_back(key(w[e], w[(e + 1) % 3]));
  }
  if (edges.empty()) return false;
  std::sort(edges.begin(), edges.end());
  for (auto run = edges.begin(); run != edges.end();) {
    const auto next = std::upper_bound(run, edges.end(), *run);
    const uint64_t reverse = (*run << 32) | (*run >> 32);
    const auto back = std::equal_range(edges.begin(), edges.end(), reverse);
    if (back.second - back.first != next - run || (manifold && next - run != 1)) return false;
    run = next;
  }
  return true;
}

namespace {

// Gives the field n copies of value, reusing its storage when the size
// already fits (the fill then runs in parallel).
template <typename T>
void FillField(std::vector<T>& field, int32_t n, T value) {
  if (field.size() != static_cast<std::size_t>(n)) {
    field.assign(static_cast<std::size_t>(n), value);
    return;
  }
  T* f = field.data();
#pragma omp parallel for schedule(static)
  for (int32_t v = 0; v < n; ++v) f[v] = value;
}

// Winding number of a closed triangle mesh around p (sum of the triangles'
// solid angles over 4 pi), summed in 32 fixed blocks so that the result never
// depends on the thread count.
double WindingNumber(const MPoint& p, int32_t triangleCount, const int32_t* triangles, const double* vertices) {
  double parts[32] = {};
  const int32_t block = (triangleCount + 31) / 32;
#pragma omp parallel for schedule(static)
  for (int b = 0; b < 32; ++b) {
    double sum = 0.0;
    const int32_t end = std::min(triangleCount, (b + 1) * block);
    for (int32_t t = b * block; t < end; ++t) {
      const int32_t* c = triangles + 3 * static_cast<std::size_t>(t);
      const MPoint a = MPoint(vertices + 3 * static_cast<std::size_t>(c[0])) - p;
      const MPoint q = MPoint(vertices + 3 * static_cast<std::size_t>(c[1])) - p;
      const MPoint r = MPoint(vertices + 3 * static_cast<std::size_t>(c[2])) - p;
      const double la = a.Length(), lq = q.Length(), lr = r.Length();
      const double num = a.Dot(q.Cross(r));
      const double den = la * lq * lr + a.Dot(q) * lr + a.Dot(r) * lq + q.Dot(r) * la;
      if (num != 0.0 || den != 0.0) sum += 2.0 * std::atan2(num, den);
    }
    parts[b] = sum;
  }
  double total = 0.0;
  for (double part : parts) total += part;
  return total / (4.0 * M_PI);
}

}  // namespace

BoundSurfaces::BoundSurfaces(HandleKind kind) : ApiObject(kind) {
  grid.Setup(nullptr, 0, 0, 0, 0.0, nullptr);
  // The output belongs to the handle: the mesh destroy slots leave it alone.
  output.SetClientOwned(false);
}

BoundSurfaces::~BoundSurfaces() { output.Clear(); }

void BoundSurfaces::UpdateBand() {
  const double a = offsetA < -4.0 ? std::fabs(offsetA) + 3.0 : std::fabs(offsetA) + 2.0;
  band = std::max({band, std::fabs(offset) + 2.0, a});
}

void BoundSurfaces::ResetNodeFields() {
  invSpacing = grid.spacing > 0.0 ? 1.0 / grid.spacing : 0.0;
  nodeCount = grid.count;
  rowLength = grid.nx;
  sliceLength = grid.slice;
  // Same-sized fields keep their storage: the set-ups refill them before use.
  if (distances.size() != static_cast<std::size_t>(nodeCount)) distances.clear();
  if (sides.size() != static_cast<std::size_t>(nodeCount)) sides.clear();
  FillField(labels, nodeCount, kNoTriangleLabel);
}

void BoundSurfaces::SetGrid(const MeshGrid& other) {
  UpdateBand();
  grid.CopyFrom(other);
  ResetNodeFields();
}

void BoundSurfaces::SetupGrid(int nx, int ny, int nz, double spacing, const double origin[3]) {
  UpdateBand();
  grid.Setup(nullptr, nx, ny, nz, spacing, origin);
  ResetNodeFields();
  FillField(distances, nodeCount, -band);
}

void BoundSurfaces::RefreshTriangleLists() {
  voxelTriangleHeads = nullptr;
  voxelTriangleNodes = nullptr;
  if (mesher == nullptr) return;
  if (!mesher->triangleHeads.empty()) voxelTriangleHeads = mesher->triangleHeads.data();
  if (!mesher->triangleNodes.empty()) voxelTriangleNodes = mesher->triangleNodes.data();
}

bool BoundSurfaces::Voxelize(int voxelsPerFeature, int resolution) {
  UpdateBand();
  voxelizer.reset();
  mesher = nullptr;
  voxelizer = std::make_unique<PolyhedronVoxelizer>(5, triangleCount, triangles, vertexCount, vertices);
  mesher = static_cast<VoxelMesherTriEId*>(voxelizer->mesher.get());
  mesher->maxResolution = resolution;
  mesher->minResolution = resolution / 8;
  if (band + 1.0 >= 2.0) mesher->margin = band + 1.0;
  mesher->ComputeGrid(voxelsPerFeature);
  mesher->VoxelizeShell();
  if (modeFlags & 6) offsetA = offset - offsetB / mesher->grid.spacing;
  SetGrid(mesher->grid);
  RefreshTriangleLists();
  FillField(distances, nodeCount, -band);
  FillField(sides, nodeCount, uint8_t{0});
  ComputeDistances();
  return true;
}

void BoundSurfaces::PrepareOutput() {
  output.Clear();
  PrepareOutputLocator();
}

void BoundSurfaces::FinishOutput() {
  if (output.locator != nullptr)
    output.locator->Transform(MPoint(grid.origin[0], grid.origin[1], grid.origin[2]), grid.spacing);
  output.RefreshCounts();
  output.ComputeBounds(output.vertexCount, output.vertices);
}

bool BoundSurfaces::Build(int voxelsPerFeature, int resolution) {
  if (!Voxelize(voxelsPerFeature, resolution)) return false;
  PrepareOutput();
  BuildISOSurface(offset);
  FinishOutput();
  std::vector<double>().swap(distances);
  std::vector<uint8_t>().swap(sides);
  return true;
}

namespace {

// Counts, in 32 blocks of count/32 nodes (the remainder is not counted),
// the nodes that satisfy the test; then creates the output locator over the
// grid box for about 1.25 points per counted node.
template <typename Test>
void SizeLocator(TriMesh& output, const MeshGrid& grid, Test test) {
  const int32_t block = grid.count / 32;
  int64_t c = 0;
#pragma omp parallel for schedule(static) reduction(+ : c)
  for (int b = 0; b < 32; ++b)
    for (int32_t v = b * block; v < (b + 1) * block; ++v)
      if (test(v)) ++c;
  const int64_t expected = std::min<int64_t>((5 * c / 2) / 2, int64_t{1} << 28);
  output.CreateLocator(MPoint(0.0, 0.0, 0.0), MPoint(grid.nx, grid.ny, grid.nz), static_cast<int>(expected));
}

}  // namespace

void BoundSurfaces::PrepareOutputLocator() {
  const MeshGrid& g = grid;
  const uint8_t* d = g.data;
  SizeLocator(output, g, [&](int32_t v) {
    if (d == nullptr || !(d[v] & kVoxelBorder)) return false;
    const int32_t i = v % g.nx, j = (v % g.slice) / g.nx, k = v / g.slice;
    return i >= 2 && j >= 2 && k >= 2 && i <= g.nx - 3 && j <= g.ny - 3 && k <= g.nz - 3;
  });
}

int32_t BoundSurfaces::CellLabel(int32_t node) const {
  if (node < 0 || static_cast<std::size_t>(node) >= labels.size()) return -1;
  int32_t t = labels[static_cast<std::size_t>(node)];
  if (t < 0) t = ~t;
  return t < triangleCount ? t : -1;
}

int32_t BoundSurfaces::ProjectVertex(int32_t v, MPoint& p) {
  const int32_t t = CellLabel(grid.PointToIndex(p.x, p.y, p.z));
  if (t < 0 || triangles == nullptr || vertices == nullptr) return t;
  MPoint c[3];
  TrianglePlaneRecord plane;
  TrianglePlane(t, c, plane);
  MPoint foot;
  p.PerpendProjToPlane(&c[0], &c[1], &c[2], &foot);
  if (output.ValidMoveStrict(v, -1, foot)) p = foot;
  return t;
}

bool BoundSurfaces::SetMesh(int count, const int32_t* tris, int nVertices, const double* verts, bool densityMode) {
  if (grid.count <= 0 || count <= 0 || tris == nullptr || nVertices <= 0 || verts == nullptr) return false;
  if (!ClosedAndConsistentlyOriented(count, tris, nVertices, verts, false)) return false;
  triangleCount = count;
  triangles = tris;
  vertexCount = nVertices;
  vertices = verts;
  UpdateBand();
  seedMode = 0;
  voxelizer.reset();
  mesher = nullptr;
  voxelizer = std::make_unique<PolyhedronVoxelizer>(5, count, tris, nVertices, verts);
  auto* m = static_cast<VoxelMesherTriEId*>(voxelizer->mesher.get());
  mesher = m;
  // The surface's grid view outlives the old voxeliser's bytes: keep its
  // geometry before the view is replaced.
  const MeshGrid own = grid;
  m->SetGrid(own.nx, own.ny, own.nz, own.spacing, own.origin);
  m->InitTriangleLists();
  m->RasterizeSurface(1.75);
  // Each enclosed region is inside when the mesh winds around its first
  // voxel's centre (a winding number of 1 or more either way): overlapping
  // shells of a consistently oriented input make one solid, a cavity's
  // inward-facing shell cuts its pocket out, and clear pockets trapped in
  // the surface's voxels take the side they lie on.
  const MeshGrid& g = m->grid;
  InsideVoxelIdentifier(g, kVoxelReleased).Identify([&](int32_t v) {
    const int32_t i = v % g.nx, j = (v % g.slice) / g.nx, k = v / g.slice;
    const MPoint centre(g.origin[0] + (i + 0.5) * g.spacing, g.origin[1] + (j + 0.5) * g.spacing,
                        g.origin[2] + (k + 0.5) * g.spacing);
    const double w = std::fabs(WindingNumber(centre, count, tris, verts));
    return std::llround(w) >= 1;
  });
  const uint8_t keepDensity = grid.densityMode;
  SetGrid(m->grid);
  grid.densityMode = keepDensity;
  RefreshTriangleLists();
  FillField(distances, nodeCount, -band);
  FillField(sides, nodeCount, uint8_t{0});
  ComputeDistances();
  if (densityMode) grid.densityMode = 1;
  voxelTriangleHeads = nullptr;
  voxelTriangleNodes = nullptr;
  mesher = nullptr;
  return true;
}
