// Level sets through the function table: creation (slots 21, 22, 23), a
// mesh's signed band on the grid (24), combinations (25), values (26),
// labels (27), densities (28), builds (30), thickness sampling (11).
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <array>
#include <vector>

#include "mesh_table.h"

namespace {

using meshtable::Api;
using meshtable::Arrays;

// Owns a surface handle of the table.
struct Surface {
  explicit Surface(OZI_Surface* h) : handle(h) {}
  ~Surface() { Api().DestroySurface(handle); }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  OZI_Surface* handle;
};

const OZI_MeshGrid& Grid(OZI_Surface* s) { return *Api().SurfaceGetGrid(s); }

std::vector<double> Values(OZI_Surface* s) {
  const OZI_MeshGrid& g = Grid(s);
  const double* v = Api().SurfaceGetGridValues(s);
  return v != nullptr ? std::vector<double>(v, v + g.count) : std::vector<double>();
}

// Output mesh of a built surface as arrays.
Arrays Output(OZI_Surface* s) {
  Arrays out;
  OZI_TriMesh* m = Api().SurfaceGetMesh(s);
  const int64_t nf = Api().MeshGetTriangleCount(m), nv = Api().MeshGetVertexCount(m);
  const int32_t* c = Api().MeshGetTriangles(m);
  const double* p = Api().MeshGetVertices(m);
  if (nf > 0 && c != nullptr) out.corners.assign(c, c + 3 * nf);
  if (nv > 0 && p != nullptr) out.coords.assign(p, p + 3 * nv);
  return out;
}

// Exact signed distance to the axis box [lo, hi]^3 (negative inside).
double BoxDistance(const double p[3], double lo, double hi) {
  double outside = 0.0, inside = -1e30;
  for (int a = 0; a < 3; ++a) {
    const double d = std::max(lo - p[a], p[a] - hi);
    outside += d > 0 ? d * d : 0.0;
    inside = std::max(inside, d);
  }
  return outside > 0 ? std::sqrt(outside) : inside;
}

void NodePoint(const OZI_MeshGrid& g, int32_t v, double p[3]) {
  const int32_t i = v % g.nx, j = (v % g.slice) / g.nx, k = v / g.slice;
  p[0] = g.origin[0] + i * g.spacing;
  p[1] = g.origin[1] + j * g.spacing;
  p[2] = g.origin[2] + k * g.spacing;
}

// A level set holding the signed band of the box [lo, hi]^3, at spacing s.
OZI_Surface* BoxLevelSet(const Arrays& box, double lo, double hi, double s) {
  const double bounds[6] = {lo, lo, lo, hi, hi, hi};
  OZI_Surface* h = Api().CreateLevelSetFromBox(bounds, s);
  if (h != nullptr) {
    EXPECT_TRUE(Api().SurfaceSetMesh(h, box.triangles(), box.corners.data(), box.vertices(), box.coords.data(), false));
  }
  return h;
}

TEST(LevelSetSurface, BoxCreationPadsByTheBand) {
  const double box[6] = {0, 0, 0, 10, 10, 10};
  Surface s(Api().CreateLevelSetFromBox(box, 1.0));
  ASSERT_NE(s.handle, nullptr);
  const OZI_MeshGrid& g = Grid(s.handle);
  EXPECT_EQ(g.nx, 17);
  EXPECT_EQ(g.ny, 17);
  EXPECT_EQ(g.nz, 17);
  for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(g.origin[a], -3.5);
  // Fresh values are -band; a build of a field below the level everywhere has no surface.
  const std::vector<double> v = Values(s.handle);
  ASSERT_EQ(v.size(), 17u * 17u * 17u);
  EXPECT_DOUBLE_EQ(v[100], -3.5);
  EXPECT_EQ(Api().QueryPoint(s.handle, box), -1);
}

TEST(LevelSetSurface, BadCreationArgumentsGiveNull) {
  const double origin[6] = {0, 0, 0, 0, 0, 0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct GridCase {
    int32_t nx, ny, nz;
    double spacing;
  } grids[] = {{0, 4, 4, 1.0}, {-1, 4, 4, 1.0}, {100000, 100000, 100000, 1.0}, {2, 4, 4, 1.0},
               {4, 4, 4, 0.0}, {4, 4, 4, nan},  {4, 4, 4, -1.0}};
  for (const auto& c : grids) {
    OZI_Surface* h = Api().CreateLevelSetFromGrid(c.nx, c.ny, c.nz, c.spacing, origin, nullptr);
    EXPECT_EQ(h, nullptr) << c.nx << " " << c.spacing;
    Api().DestroySurface(h);
  }
  const double box[6] = {0, 0, 0, 10, 10, 10};
  for (double s : {0.0, nan, -1.0, std::numeric_limits<double>::infinity(), 1e-9}) {
    OZI_Surface* h = Api().CreateLevelSetFromBox(box, s);
    EXPECT_EQ(h, nullptr) << s;
    Api().DestroySurface(h);
  }
  EXPECT_EQ(Api().CreateLevelSetFromGrid(4, 4, 4, 1.0, nullptr, nullptr), nullptr);
  EXPECT_EQ(Api().CreateLevelSetFromBox(nullptr, 1.0), nullptr);
  EXPECT_EQ(Api().CreateLevelSetAligned(nullptr, box), nullptr);
  // Slots that act on a surface refuse a null handle or a handle of another kind.
  const Arrays cube = meshtable::Box(0, 1);
  EXPECT_FALSE(Api().SurfaceSetMesh(nullptr, cube.triangles(), cube.corners.data(), cube.vertices(), cube.coords.data(), false));
  meshtable::Mesh mesh(cube);
  OZI_Surface* wrongKind = reinterpret_cast<OZI_Surface*>(mesh.get());
  EXPECT_FALSE(Api().SurfaceSetMesh(wrongKind, cube.triangles(), cube.corners.data(), cube.vertices(), cube.coords.data(), false));
  EXPECT_FALSE(Api().LevelSetCombine(nullptr, nullptr, 1));
  EXPECT_EQ(Api().SurfaceGetGridValues(wrongKind), nullptr);
  EXPECT_EQ(Api().SurfaceGetCellLabel(nullptr, 0), 0);
  Api().SurfaceUpdateGrid(nullptr);
  Api().SurfaceSetDistance(nullptr, 1.0);
  Api().SurfaceEnableOffsetA(nullptr, true, 1.0);
  Api().SurfaceEnableOffsetB(wrongKind, true, 1.0);
  Api().SurfaceSetModeFlags(nullptr, 9);
  EXPECT_FALSE(Api().SurfaceBuild(nullptr, 4, 64));
  EXPECT_EQ(Api().SurfaceGetMesh(nullptr), nullptr);
  const OZI_MeshGrid* empty = Api().SurfaceGetGrid(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->count, 0);
  double value = 7.0;
  EXPECT_FALSE(Api().SurfaceSampleThickness(nullptr, &value, 1));
  EXPECT_EQ(value, 7.0);
}

TEST(LevelSetSurface, CubeBandAndSurface) {
  const Arrays cube = meshtable::Box(0, 10);
  const double spacing = 0.25;
  Surface s(BoxLevelSet(cube, 0, 10, spacing));
  ASSERT_NE(s.handle, nullptr);
  const OZI_MeshGrid& g = Grid(s.handle);
  const std::vector<double> v = Values(s.handle);
  ASSERT_EQ(v.size(), static_cast<std::size_t>(g.count));
  // Band nodes carry the exact signed distance in voxels.
  int banded = 0;
  for (int32_t n = 0; n < g.count; ++n) {
    if (std::fabs(v[n]) >= 2.5) continue;
    double p[3];
    NodePoint(g, n, p);
    ASSERT_NEAR(v[n], BoxDistance(p, 0, 10) / spacing, 0.05) << n;
    ++banded;
  }
  EXPECT_GT(banded, 6 * 40 * 40 * 4);
  // The nearest triangle of a band node, none far away.
  EXPECT_GE(Api().SurfaceGetCellLabel(s.handle, g.nx / 2 + g.slice * (g.nz / 2) + g.nx * 4 + 0), -1);
  EXPECT_EQ(Api().SurfaceGetCellLabel(s.handle, 0), -1);
  EXPECT_EQ(Api().SurfaceGetCellLabel(s.handle, g.count), -1);
  EXPECT_EQ(Api().SurfaceGetCellLabel(s.handle, -5), -1);

  ASSERT_TRUE(Api().SurfaceBuild(s.handle, 0, 0));
  const Arrays out = Output(s.handle);
  ASSERT_GT(out.triangles(), 0);
  EXPECT_TRUE(meshtable::ClosedAndOriented(out));
  EXPECT_NEAR(meshtable::Area(out), 600.0, 18.0);
  EXPECT_NEAR(meshtable::SignedVolume(out), 1000.0, 10.0);
  OZI_TriMesh* m = Api().SurfaceGetMesh(s.handle);
  int boundary = -1, nonManifold = -1, folded = -1;
  EXPECT_EQ(Api().MeshAnalyzeTopology(m, &boundary, &nonManifold, &folded, 5.0), 0)
      << boundary << " " << nonManifold << " " << folded;
  EXPECT_NEAR(Api().MeshGetVolume(m), 1000.0, 10.0);
  // The level-set build keeps its field.
  EXPECT_NE(Api().SurfaceGetGridValues(s.handle), nullptr);

  // Thickness sampled on the grid: about the cube's size everywhere.
  std::vector<double> thickness(out.vertices(), -1.0);
  ASSERT_TRUE(Api().SurfaceSampleThickness(s.handle, thickness.data(), 1));
  std::vector<double> sorted = thickness;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[sorted.size() / 2], 10.0, 1.0);
}

TEST(LevelSetSurface, CombinationsOfTwoCubes) {
  const Arrays a = meshtable::Box(0, 6), b = meshtable::Box(3, 9);
  const double spacing = 0.2;
  const double box[6] = {0, 0, 0, 9, 9, 9};
  auto make = [&](const Arrays& mesh) {
    OZI_Surface* h = Api().CreateLevelSetFromBox(box, spacing);
    EXPECT_TRUE(Api().SurfaceSetMesh(h, mesh.triangles(), mesh.corners.data(), mesh.vertices(), mesh.coords.data(), false));
    return h;
  };
  struct Case {
    int32_t type;
    double volume;
  } cases[] = {{1, 216 + 216 - 27}, {2, 216 - 27}, {3, 27}};
  for (const auto& c : cases) {
    Surface sa(make(a)), sb(make(b));
    ASSERT_TRUE(Api().LevelSetCombine(sa.handle, sb.handle, c.type));
    ASSERT_TRUE(Api().SurfaceBuild(sa.handle, 0, 0));
    const Arrays out = Output(sa.handle);
    EXPECT_TRUE(meshtable::ClosedAndOriented(out)) << c.type;
    EXPECT_NEAR(meshtable::SignedVolume(out), c.volume, 0.02 * c.volume) << c.type;
  }
  // Other types change nothing.
  Surface sa(make(a)), sb(make(b));
  const std::vector<double> before = Values(sa.handle);
  for (int32_t type : {0, 4, -1}) EXPECT_FALSE(Api().LevelSetCombine(sa.handle, sb.handle, type));
  EXPECT_EQ(Values(sa.handle), before);
  // Union with itself changes nothing; difference with itself folds the inside out.
  ASSERT_TRUE(Api().LevelSetCombine(sa.handle, sa.handle, 1));
  EXPECT_EQ(Values(sa.handle), before);
  ASSERT_TRUE(Api().LevelSetCombine(sa.handle, sa.handle, 2));
  const std::vector<double> after = Values(sa.handle);
  const double band = 3.5;
  for (std::size_t n = 1; n < before.size(); ++n)
    ASSERT_DOUBLE_EQ(after[n], before[n] < 0.999 * band ? std::fabs(before[n]) : before[n]) << n;
}

TEST(LevelSetSurface, IntersectionReadsAlignedNodes) {
  // a: values x index; b: a sub-grid starting at a's node 0 (before node 1)
  // and one starting at node 3, both holding their own x index + 100.
  const double originA[6] = {0, 0, 0, 0, 0, 0};
  const int n = 8;
  std::vector<double> va(n * n * n), vb(5 * 5 * 5);
  for (int i = 0; i < n * n * n; ++i) va[i] = -1000.0;
  for (int i = 0; i < 125; ++i) vb[i] = 100.0 + (i % 5);
  for (double startX : {0.0, 3.0}) {
    Surface a(Api().CreateLevelSetFromGrid(n, n, n, 1.0, originA, va.data()));
    const double originB[6] = {startX, 1, 1, 0, 0, 0};
    Surface b(Api().CreateLevelSetFromGrid(5, 5, 5, 1.0, originB, vb.data()));
    ASSERT_TRUE(Api().LevelSetCombine(a.handle, b.handle, 3));
    const std::vector<double> v = Values(a.handle);
    for (int k = 1; k < n - 1; ++k)
      for (int j = 1; j < n - 1; ++j)
        for (int i = 1; i < n - 1; ++i) {
          const int bi = i - static_cast<int>(startX), bj = j - 1, bk = k - 1;
          const bool inB = bi >= 0 && bi < 5 && bj >= 0 && bj < 5 && bk >= 0 && bk < 5;
          ASSERT_DOUBLE_EQ(v[i + j * n + k * n * n], inB ? 100.0 + bi : 3.5) << startX << " " << i << " " << j << " " << k;
        }
  }
}

TEST(LevelSetSurface, NonFiniteValuesCountAsOutside) {
  // A ball of radius 3 in a 12^3 grid with one NaN and one infinity inside
  // the band: the output stays closed and nothing is dropped.
  const int n = 12;
  std::vector<double> v(n * n * n);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        v[i + j * n + k * n * n] = std::sqrt((i - 5.5) * (i - 5.5) + (j - 5.5) * (j - 5.5) + (k - 5.5) * (k - 5.5)) - 3.0;
  v[2 + 5 * n + 5 * n * n] = std::numeric_limits<double>::quiet_NaN();
  v[9 + 5 * n + 6 * n * n] = std::numeric_limits<double>::infinity();
  const double origin[6] = {0, 0, 0, 0, 0, 0};
  Surface s(Api().CreateLevelSetFromGrid(n, n, n, 1.0, origin, v.data()));
  ASSERT_TRUE(Api().SurfaceBuild(s.handle, 0, 0));
  const Arrays out = Output(s.handle);
  EXPECT_TRUE(meshtable::ClosedAndOriented(out));
  EXPECT_TRUE(meshtable::FiniteAndInRange(out));
  EXPECT_NEAR(meshtable::SignedVolume(out), 4.0 / 3.0 * M_PI * 27.0, 0.08 * 4.0 / 3.0 * M_PI * 27.0);
}

TEST(LevelSetSurface, AmbiguousFacesStayWatertight) {
  // A checkerboard of values around the level: every cube face is
  // ambiguous, yet neighbouring cubes agree and the output is closed.
  const int n = 10;
  std::vector<double> v(n * n * n, 3.0);
  for (int k = 3; k < n - 3; ++k)
    for (int j = 3; j < n - 3; ++j)
      for (int i = 3; i < n - 3; ++i) v[i + j * n + k * n * n] = ((i + j + k) % 2 ? 0.6 : -0.4) + 0.05 * ((i * 7 + j * 3 + k) % 5);
  const double origin[6] = {0, 0, 0, 0, 0, 0};
  Surface s(Api().CreateLevelSetFromGrid(n, n, n, 1.0, origin, v.data()));
  ASSERT_TRUE(Api().SurfaceBuild(s.handle, 0, 0));
  const Arrays out = Output(s.handle);
  ASSERT_GT(out.triangles(), 0);
  EXPECT_TRUE(meshtable::ClosedAndOriented(out));
  EXPECT_GT(meshtable::SignedVolume(out), 0.0);
}

TEST(LevelSetSurface, DensitiesFromTheField) {
  const Arrays cube = meshtable::Box(0, 4);
  const double box[6] = {0, 0, 0, 4, 4, 4};
  Surface s(Api().CreateLevelSetFromBox(box, 0.5));
  ASSERT_TRUE(Api().SurfaceSetMesh(s.handle, cube.triangles(), cube.corners.data(), cube.vertices(), cube.coords.data(), true));
  const OZI_MeshGrid& g = Grid(s.handle);
  ASSERT_NE(g.data, nullptr);
  EXPECT_EQ(g.densityMode, 1);
  Api().SurfaceUpdateGrid(s.handle);
  const std::vector<double> v = Values(s.handle);
  const int32_t* off = g.offsets;
  for (int32_t n = g.slice; n < g.count - g.slice - g.nx - 1; ++n) {
    int below = 0;
    for (int m = 0; m < 8; ++m) below += v[n + off[27 + m]] <= 0 ? 1 : 0;
    if (below == 8) {
      ASSERT_EQ(g.data[n], 255);
    } else if (below == 0) {
      ASSERT_EQ(g.data[n], 0);
    } else {
      ASSERT_TRUE(g.data[n] == 0 || g.data[n] >= 128);
    }
  }
  // A grid without a field does nothing.
  Surface empty(Api().CreateLevelSetFromBox(box, 0.5));
  Api().SurfaceUpdateGrid(empty.handle);
  EXPECT_EQ(Grid(empty.handle).data, nullptr);
}

TEST(LevelSetSurface, AlignedWithAnotherSurface) {
  const double box[6] = {0, 0, 0, 10, 10, 10};
  Surface ref(Api().CreateLevelSetFromBox(box, 0.5));
  const double inner[6] = {2.2, 3.1, 4.0, 5.0, 6.3, 7.7};
  Surface s(Api().CreateLevelSetAligned(ref.handle, inner));
  ASSERT_NE(s.handle, nullptr);
  const OZI_MeshGrid& g = Grid(s.handle);
  const OZI_MeshGrid& r = Grid(ref.handle);
  for (int a = 0; a < 3; ++a) {
    const double steps = (g.origin[a] - r.origin[a]) / r.spacing;
    EXPECT_NEAR(steps, std::round(steps), 1e-9);
    EXPECT_LE(g.origin[a], inner[a] - 3.5 * 0.5 + 1e-9 + r.spacing);
  }
  EXPECT_DOUBLE_EQ(g.spacing, r.spacing);
}

// Non-manifold edges of an output: undirected edges not used by exactly two
// faces, or faces repeated with either orientation.
int BadEdges(const Arrays& a) {
  std::vector<std::pair<int, int>> edges;
  std::vector<std::array<int, 3>> faces;
  for (int f = 0; f < a.triangles(); ++f) {
    std::array<int, 3> c = {a.corners[3 * f], a.corners[3 * f + 1], a.corners[3 * f + 2]};
    for (int e = 0; e < 3; ++e) edges.push_back(std::minmax(c[e], c[(e + 1) % 3]));
    std::sort(c.begin(), c.end());
    faces.push_back(c);
  }
  // Sorted, equal entries are neighbours: a face met k times adds k - 1, an
  // edge met other than twice adds 1.
  std::sort(faces.begin(), faces.end());
  std::sort(edges.begin(), edges.end());
  int bad = 0;
  for (std::size_t i = 1; i < faces.size(); ++i) bad += faces[i] == faces[i - 1] ? 1 : 0;
  for (std::size_t i = 0, j; i < edges.size(); i = j) {
    for (j = i + 1; j < edges.size() && edges[j] == edges[i]; ++j) {
    }
    bad += j - i != 2 ? 1 : 0;
  }
  return bad;
}

// Bounding box of a mesh's vertices: minimum x, y, z then maximum.
std::array<double, 6> Bounds(const Arrays& a) {
  std::array<double, 6> b = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
  for (int v = 0; v < a.vertices(); ++v)
    for (int k = 0; k < 3; ++k) {
      b[k] = std::min(b[k], a.coords[3 * v + k]);
      b[3 + k] = std::max(b[3 + k], a.coords[3 * v + k]);
    }
  return b;
}

// Regression: a pocket of clear voxels trapped in a closed mesh's surface
// shell was taken for inside, and the interior next to it for outside, so
// the level set lost its whole interior at some resolutions and grid
// offsets. Every closed sample at every case keeps its volume and is closed.
TEST(LevelSetSurface, ClosedMeshesKeepTheirInteriorAtEveryGrid) {
  struct Case {
    const char* name;
    int across;  // voxels across the largest extent
  } cases[] = {{"cow.obj", 64}, {"elephant.obj", 80}, {"camel.obj", 100}, {"bunny.obj", 46}};
  const double shifts[] = {0.0, 0.37, 0.71};
  for (const auto& c : cases) {
    const Arrays mesh = meshtable::FromSample(c.name);
    const double volume = meshtable::SignedVolume(mesh);
    const std::array<double, 6> b = Bounds(mesh);
    const double extent = std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2]});
    const double spacing = extent / c.across;
    for (double shift : shifts) {
      std::array<double, 6> box = b;
      for (int k = 0; k < 3; ++k) box[k] -= shift * spacing;
      Surface s(Api().CreateLevelSetFromBox(box.data(), spacing));
      ASSERT_NE(s.handle, nullptr);
      ASSERT_TRUE(Api().SurfaceSetMesh(s.handle, mesh.triangles(), mesh.corners.data(), mesh.vertices(),
                                       mesh.coords.data(), false));
      ASSERT_TRUE(Api().SurfaceBuild(s.handle, 0, 0));
      const Arrays out = Output(s.handle);
      EXPECT_NEAR(meshtable::SignedVolume(out), volume, 0.05 * std::fabs(volume)) << c.name << " " << c.across << " " << shift;
      EXPECT_TRUE(meshtable::ClosedAndOriented(out)) << c.name << " " << c.across << " " << shift;
      EXPECT_EQ(BadEdges(out), 0) << c.name << " " << c.across << " " << shift;
    }
  }
}

// Regression: crack patches added a triangle that the surface already held
// reversed (two back-to-back faces in one grid plane). Unions of two level
// sets of closed samples stay closed and manifold.
TEST(LevelSetSurface, UnionsOfClosedMeshesStayManifold) {
  struct Case {
    const char* name;
    int across;
    double dx;  // shift of the second copy, in extents
  } cases[] = {{"cow.obj", 100, 0.31}, {"elephant.obj", 100, 0.4}};
  for (const auto& c : cases) {
    const Arrays mesh = meshtable::FromSample(c.name);
    const std::array<double, 6> b = Bounds(mesh);
    const double extent = std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2]});
    Arrays moved = mesh;
    for (int v = 0; v < moved.vertices(); ++v) {
      moved.coords[3 * v] += c.dx * extent;
      moved.coords[3 * v + 1] += 0.5 * c.dx * extent;
    }
    std::array<double, 6> box = b;
    box[3] += c.dx * extent;
    box[4] += 0.5 * c.dx * extent;
    const double spacing = extent / c.across;
    Surface sa(Api().CreateLevelSetFromBox(box.data(), spacing)), sb(Api().CreateLevelSetFromBox(box.data(), spacing));
    ASSERT_TRUE(Api().SurfaceSetMesh(sa.handle, mesh.triangles(), mesh.corners.data(), mesh.vertices(), mesh.coords.data(), false));
    ASSERT_TRUE(Api().SurfaceSetMesh(sb.handle, moved.triangles(), moved.corners.data(), moved.vertices(), moved.coords.data(), false));
    ASSERT_TRUE(Api().LevelSetCombine(sa.handle, sb.handle, 1));
    ASSERT_TRUE(Api().SurfaceBuild(sa.handle, 0, 0));
    const Arrays out = Output(sa.handle);
    EXPECT_TRUE(meshtable::ClosedAndOriented(out)) << c.name;
    EXPECT_EQ(BadEdges(out), 0) << c.name;
    EXPECT_GT(meshtable::SignedVolume(out), std::fabs(meshtable::SignedVolume(mesh))) << c.name;
  }
}


// Regression: an enclosed region was decided from the labels within two
// voxels of its first voxel. A small closed box just under a large one
// (one voxel layer between the two interiors) came out inside, and the
// large box's interior next to it then outside: the level set lost it.
//   z 4.4..14: large box [1.7, 14]^2      (interior from voxel layer 4.5)
//   z 1.7..4.3: small box [1.7, 4.3]^2     (one clear voxel, layer 2.5)
TEST(LevelSetSurface, InteriorBesideATrappedRegionStaysInside) {
  for (double shift : {0.0, 0.3, -0.2}) {
    Arrays two = meshtable::Append(meshtable::Box(0, 1), meshtable::Box(0, 1));
    for (int v = 0; v < two.vertices(); ++v) {
      const bool small = v < 8;
      for (int k = 0; k < 3; ++k) {
        double& x = two.coords[3 * v + k];
        if (small) x = x > 0.5 ? 4.3 : 1.7;
        else x = x > 0.5 ? 14.0 : (k == 2 ? 4.4 : 1.7);
        x += shift;
      }
    }
    const double volume = 2.6 * 2.6 * 2.6 + 12.3 * 12.3 * 9.6;
    ASSERT_NEAR(meshtable::SignedVolume(two), volume, 1e-9);
    const double bounds[6] = {0, 0, 0, 15, 15, 15};
    Surface s(Api().CreateLevelSetFromBox(bounds, 1.0));
    ASSERT_TRUE(Api().SurfaceSetMesh(s.handle, two.triangles(), two.corners.data(), two.vertices(), two.coords.data(), false));
    ASSERT_TRUE(Api().SurfaceBuild(s.handle, 0, 0));
    const Arrays out = Output(s.handle);
    EXPECT_NEAR(meshtable::SignedVolume(out), volume, 0.05 * volume) << shift;
    EXPECT_TRUE(meshtable::ClosedAndOriented(out)) << shift;
    EXPECT_EQ(BadEdges(out), 0) << shift;
  }
}

}  // namespace

namespace {

// An axis box [lo, hi] per axis with outward faces.
Arrays AxisBox(std::array<double, 3> lo, std::array<double, 3> hi) {
  Arrays a = meshtable::Box(0, 1);
  for (int v = 0; v < a.vertices(); ++v)
    for (int k = 0; k < 3; ++k) a.coords[3 * v + k] = a.coords[3 * v + k] > 0.5 ? hi[k] : lo[k];
  return a;
}

// The box [0, 10]^3 punched through along z by the square hole [3, 7]^2
// (one closed shell of genus 1, volume 840). Outer corners o0..o3 and inner
// corners i0..i3 counter-clockwise from above, bottom then top.
Arrays PunchedBox() {
  Arrays a;
  const double outer[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, inner[4][2] = {{3, 3}, {7, 3}, {7, 7}, {3, 7}};
  for (double z : {0.0, 10.0}) {
    for (const auto& p : outer) a.coords.insert(a.coords.end(), {p[0], p[1], z});
    for (const auto& p : inner) a.coords.insert(a.coords.end(), {p[0], p[1], z});
  }
  auto quad = [&](int p, int q, int r, int s) { a.corners.insert(a.corners.end(), {p, q, r, p, r, s}); };
  for (int i = 0; i < 4; ++i) {
    const int n = (i + 1) % 4;
    const int ob = i, obn = n, ib = 4 + i, ibn = 4 + n, ot = 8 + i, otn = 8 + n, it = 12 + i, itn = 12 + n;
    quad(ot, otn, itn, it);  // top
    quad(ob, ib, ibn, obn);  // bottom
    quad(ob, obn, otn, ot);  // outer wall
    quad(ib, it, itn, ibn);  // hole wall
  }
  return a;
}

Arrays Flipped(Arrays a) {
  for (int f = 0; f < a.triangles(); ++f) std::swap(a.corners[3 * f], a.corners[3 * f + 1]);
  return a;
}

Arrays WithoutFaces(Arrays a, int first, int count) {
  a.corners.erase(a.corners.begin() + 3 * first, a.corners.begin() + 3 * (first + count));
  return a;
}

// A level-set build succeeds only with a sound surface: closed, consistently
// oriented, of the input's solid volume. Inputs that give no surface (open,
// thinner than a voxel, outside the grid) or whose mesh was refused fail.
//   punched: a box with a square hole through it; overlapping: two boxes
//   [0, 10]^3 and [5, 15] x [0, 10]^2 in one mesh (a union of 1 500);
//   duplicated: the same box twice; flipped: a box with inward faces.
TEST(LevelSetSurface, BuildGivesASoundSurfaceOrFails) {
  const Arrays cube = AxisBox({0, 0, 0}, {10, 10, 10});
  struct Case {
    const char* name;
    Arrays mesh;
    std::array<double, 6> box;
    double spacing;
    bool meshTaken;  // slot 24's answer
    double volume;   // 0: the build must fail
  } cases[] = {
      {"closed box", cube, {0, 0, 0, 10, 10, 10}, 0.5, true, 1000},
      {"open box", WithoutFaces(cube, 0, 2), {0, 0, 0, 10, 10, 10}, 0.5, false, 0},
      {"pinhole", WithoutFaces(cube, 5, 1), {0, 0, 0, 10, 10, 10}, 0.5, false, 0},
      {"thinner than a voxel", AxisBox({0, 0, 5}, {10, 10, 5.1}), {0, 0, 0, 10, 10, 10}, 0.5, true, 0},
      {"outside the grid", AxisBox({100, 0, 0}, {110, 10, 10}), {0, 0, 0, 10, 10, 10}, 0.5, true, 0},
      {"punched", PunchedBox(), {0, 0, 0, 10, 10, 10}, 0.25, true, 840},
      {"overlapping", meshtable::Append(cube, AxisBox({5, 0, 0}, {15, 10, 10})), {0, 0, 0, 15, 10, 10}, 0.5, true, 1500},
      {"duplicated", meshtable::Append(cube, cube), {0, 0, 0, 10, 10, 10}, 0.5, true, 1000},
      {"flipped", Flipped(cube), {0, 0, 0, 10, 10, 10}, 0.5, true, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Surface s(Api().CreateLevelSetFromBox(c.box.data(), c.spacing));
    ASSERT_NE(s.handle, nullptr);
    EXPECT_EQ(Api().SurfaceSetMesh(s.handle, c.mesh.triangles(), c.mesh.corners.data(), c.mesh.vertices(),
                                   c.mesh.coords.data(), false),
              c.meshTaken);
    const bool built = Api().SurfaceBuild(s.handle, 0, 0);
    EXPECT_EQ(built, c.volume > 0);
    if (!built) continue;
    const Arrays out = Output(s.handle);
    EXPECT_GT(out.triangles(), 0);
    EXPECT_TRUE(meshtable::ClosedAndOriented(out));
    EXPECT_EQ(BadEdges(out), 0);
    EXPECT_NEAR(meshtable::SignedVolume(out), c.volume, 0.03 * c.volume);
  }
}

// Combinations of grids that do not line up: b is resampled at a's nodes,
// and a union whose b reaches beyond a's grid is refused. Two 10 mm cubes
// overlapping by half: union 1 500, a minus b 500.
TEST(LevelSetSurface, MisalignedGridsAreResampledOrRefused) {
  const Arrays a = AxisBox({0, 0, 0}, {10, 10, 10}), b = AxisBox({5, 0, 0}, {15, 10, 10});
  struct Case {
    const char* name;
    std::array<double, 6> boxA, boxB;
    double spacingA, spacingB;
    int32_t type;
    double volume;  // 0: refused
  } cases[] = {
      {"union, b beyond a's grid", {0, 0, 0, 10, 10, 10}, {5, 0, 0, 15, 10, 10}, 0.5, 0.5, 1, 0},
      {"union, offset nodes", {0, 0, 0, 15, 10, 10}, {4.87, 0.13, -0.21, 15, 10, 10}, 0.5, 0.5, 1, 1500},
      {"union, finer b", {0, 0, 0, 15, 10, 10}, {5, 0, 0, 15, 10, 10}, 0.5, 0.37, 1, 1500},
      {"union, coarser b", {0, 0, 0, 15, 10, 10}, {5, 0, 0, 15, 10, 10}, 0.3, 0.45, 1, 1500},
      {"difference, offset nodes", {0, 0, 0, 10, 10, 10}, {4.87, 0.13, -0.21, 15, 10, 10}, 0.5, 0.5, 2, 500},
      {"difference, finer b", {0, 0, 0, 10, 10, 10}, {5, 0, 0, 15, 10, 10}, 0.5, 0.37, 2, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Surface sa(Api().CreateLevelSetFromBox(c.boxA.data(), c.spacingA));
    Surface sb(Api().CreateLevelSetFromBox(c.boxB.data(), c.spacingB));
    ASSERT_TRUE(Api().SurfaceSetMesh(sa.handle, a.triangles(), a.corners.data(), a.vertices(), a.coords.data(), false));
    ASSERT_TRUE(Api().SurfaceSetMesh(sb.handle, b.triangles(), b.corners.data(), b.vertices(), b.coords.data(), false));
    const std::vector<double> before = Values(sa.handle);
    const bool combined = Api().LevelSetCombine(sa.handle, sb.handle, c.type);
    EXPECT_EQ(combined, c.volume > 0);
    if (!combined) {
      EXPECT_EQ(Values(sa.handle), before);
      continue;
    }
    ASSERT_TRUE(Api().SurfaceBuild(sa.handle, 0, 0));
    const Arrays out = Output(sa.handle);
    EXPECT_TRUE(meshtable::ClosedAndOriented(out));
    EXPECT_NEAR(meshtable::SignedVolume(out), c.volume, 0.03 * c.volume);
    const std::array<double, 6> bounds = Bounds(out);
    EXPECT_NEAR(bounds[3], c.type == 1 ? 15.0 : 5.0, 2 * c.spacingA);
  }
}

}  // namespace
