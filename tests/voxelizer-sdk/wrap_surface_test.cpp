// Wrapping surfaces through the function table: the wrap of a cube and of an
// open sample, the offset from the environment (also under a decimal-comma
// locale), the input triangles in the output, the nearest-triangle query,
// thickness sampling and the re-orientation of the surface's own input.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <set>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bound_surfaces.h"
#include "mesh_table.h"
#include "test_support.h"

namespace {

using meshtable::Api;
using meshtable::Arrays;
using meshtable::Mesh;

using testsupport::ScopedEnv;

// These tests drive a wrap surface through the function table as a client would: create it from
// arrays or a mesh, set options, build at a resolution, then read the output mesh. ReadOutput
// gathers the mesh, its bounds, cell size and topology counts into one record that the checks
// share. The surface's offset is counted in voxels, so expected positions are scaled by the cell
// size of the finished build. Settings must be made before the build, while feature edge
// processing only has an effect after it. The cast here opens the handle to read offsets directly
// from the object.
BoundSurfaces* Internals(OZI_Surface* h) { return static_cast<BoundSurfaces*>(reinterpret_cast<ApiObject*>(h)); }

// A copy of what a build produced, so later table calls on the surface cannot change what a test
// compares.
struct Wrapped {
  Arrays mesh;
  double spacing = 0.0;
  double bounds[6] = {};
  int32_t shells = 0;
  // Starts at -1 so that a record nobody filled in does not pass for a wrap with zero problems.
  int32_t topologyProblems = -1;
};

// Reads the output of a built surface and checks its topology through the table.
Wrapped ReadOutput(OZI_Surface* h) {
  Wrapped w;
  OZI_TriMesh* out = Api().SurfaceGetMesh(h);
  w.spacing = Api().SurfaceGetCellSize(h);
  Api().MeshGetBounds(out, w.bounds);
  // The mesh slots never destroy a surface's own mesh.
  w.mesh = Mesh(out).Read();
  // If the call left these untouched the sum below would be -2, which still fails a comparison
  // with 0.
  int32_t boundary = -1, nonManifold = -1, folded = -1;
  w.topologyProblems = Api().MeshAnalyzeTopology(out, &boundary, &nonManifold, &folded, 5.0);
  // Only boundary and non-manifold counts decide the result; the folded count is left out, so a
  // test that expects 0 does not rule it out.
  w.topologyProblems = boundary + nonManifold;
  // Comes last: the mesh, bounds and topology counts above describe the output as the build left
  // it, whatever this call removes.
  w.shells = Api().MeshRemoveInnerShells(out);
  return w;
}

// The box is grown outwards on both sides. With the cube, grow 1 and tolerance 0.25, the lower
// bound must be near -1 and the upper near 11.
void ExpectBoundsNear(const Wrapped& w, const double (&box)[6], double grow, double tolerance) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(w.bounds[a], box[a] - grow, tolerance) << "axis " << a;
    EXPECT_NEAR(w.bounds[3 + a], box[3 + a] + grow, tolerance) << "axis " << a;
  }
}

TEST(WrapSurface, CubeAtTheEnvironmentOffset) {
  const Arrays cube = meshtable::Box(0, 10);
  const double box[6] = {0, 0, 0, 10, 10, 10};
  struct Case {
    // Leading blanks and trailing text are tolerated, an unset variable gives 1, and text that is
    // no number, is empty or overflows a double gives 0.
    const char* env;
    double offset;
  } cases[] = {{nullptr, 1.0}, {"2.5", 2.5}, {"  2.5x", 2.5}, {"abc", 0.0}, {"", 0.0}, {"1e999", 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env == nullptr ? "unset" : c.env);
    ScopedEnv env("WRAPPING_OFFSET", c.env);
    // The surface is given a copy, so the memcmp calls at the end can show that creating, building
    // and reading it left the caller's arrays untouched.
    Arrays input = cube;
    OZI_Surface* h = Api().CreateWrapSurface(input.triangles(), input.corners.data(), input.vertices(),
                                             input.coords.data());
    ASSERT_NE(h, nullptr);
    EXPECT_DOUBLE_EQ(Internals(h)->offset, c.offset);
    ASSERT_TRUE(Api().SurfaceBuild(h, 6, 128));
    const Wrapped w = ReadOutput(h);
    EXPECT_TRUE(meshtable::ClosedAndOriented(w.mesh));
    EXPECT_EQ(w.topologyProblems, 0);
    EXPECT_EQ(w.shells, 1);
    EXPECT_GT(meshtable::SignedVolume(w.mesh), 0.0);
    EXPECT_GT(w.spacing, 0.0);
    // The offset counts voxels: 2.5 at a cell size of 0.5 would put the bounds at -1.25 and 11.25,
    // each within 0.125.
    ExpectBoundsNear(w, box, c.offset * w.spacing, 0.25 * w.spacing);
    EXPECT_EQ(0, std::memcmp(input.corners.data(), cube.corners.data(), cube.corners.size() * sizeof(int32_t)));
    EXPECT_EQ(0, std::memcmp(input.coords.data(), cube.coords.data(), cube.coords.size() * sizeof(double)));
    Api().DestroySurface(h);
  }
}

// A locale whose decimal separator is a comma, built in a scratch folder
// when the system has none; empty when it cannot be had.
std::string CommaLocale() {
  // A successful setlocale also switches the whole process, so on a non-empty return the comma is
  // in force and the caller has to set the locale back.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return "de_DE.UTF-8";
  const std::string dir = (std::filesystem::temp_directory_path() / "wrap_surface_locales").string();
  std::filesystem::create_directories(dir);
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  // A non-zero exit alone is not taken as failure; if the locale folder exists, it is still tried.
  if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir + "/de_DE.UTF-8")) return {};
  // glibc looks for locales in LOCPATH, so it must be set before the second setlocale. It stays
  // set for the rest of the process.
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ? "de_DE.UTF-8" : std::string();
}

TEST(WrapSurface, OffsetIgnoresADecimalCommaLocale) {
  const std::string name = CommaLocale();
  if (name.empty()) GTEST_SKIP() << "no decimal-comma locale available";
  ASSERT_EQ(std::strtod("2,5", nullptr), 2.5);  // the locale is in force
  // Under the comma locale a plain strtod would stop at the point and read this as 2, which the
  // check on the offset would catch.
  ScopedEnv env("WRAPPING_OFFSET", "2.5");
  const Arrays cube = meshtable::Box(0, 10);
  OZI_Surface* h = Api().CreateWrapSurface(cube.triangles(), cube.corners.data(), cube.vertices(), cube.coords.data());
  // Restored as soon as the surface exists, so of the table calls only the creation runs under the
  // comma, and a failing assertion below cannot leave it on.
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_NE(h, nullptr);
  EXPECT_DOUBLE_EQ(Internals(h)->offset, 2.5);
  Api().DestroySurface(h);
}

TEST(WrapSurface, OpenSampleIsClosed) {
  ScopedEnv env("WRAPPING_OFFSET", nullptr);
  const Arrays holes = meshtable::FromSample("holes.obj");
  ASSERT_GT(holes.triangles(), 0);
  // Makes sure that the sample really has open borders; otherwise a closed wrap would prove
  // nothing.
  ASSERT_GT(meshtable::BoundaryLoops(holes), 0);
  // Starts inside out, so the first vertex sets both the lower and the upper bound on every axis.
  double box[6] = {1e30, 1e30, 1e30, -1e30, -1e30, -1e30};
  for (int v = 0; v < holes.vertices(); ++v)
    for (int a = 0; a < 3; ++a) {
      box[a] = std::min(box[a], holes.coords[3 * v + a]);
      box[3 + a] = std::max(box[3 + a], holes.coords[3 * v + a]);
    }
  OZI_Surface* h = Api().CreateWrapSurface(holes.triangles(), holes.corners.data(), holes.vertices(),
                                           holes.coords.data());
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(Api().SurfaceBuild(h, 6, 256));
  const Wrapped w = ReadOutput(h);
  EXPECT_TRUE(meshtable::ClosedAndOriented(w.mesh));
  EXPECT_EQ(w.topologyProblems, 0);
  EXPECT_EQ(w.shells, 1);
  // With the variable unset the offset is one voxel, hence a growth of one cell. The tolerance is
  // a full cell, four times that of the plain cube.
  ExpectBoundsNear(w, box, w.spacing, w.spacing);
  Api().DestroySurface(h);
}

TEST(WrapSurface, FromAMeshLeavesTheMeshAlone) {
  ScopedEnv env("WRAPPING_OFFSET", nullptr);
  const Arrays cube = meshtable::Box(0, 10);
  Mesh mesh(cube);
  // Keeps the address, not the values: the later comparison shows that the vertex array was
  // neither moved nor replaced.
  const double* before = Api().MeshGetVertices(mesh.get());
  const Arrays original = mesh.Read();
  OZI_Surface* h = Api().CreateWrapSurfaceFromMesh(mesh.get());
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(Api().SurfaceBuild(h, 6, 64));
  const Wrapped w = ReadOutput(h);
  EXPECT_TRUE(meshtable::ClosedAndOriented(w.mesh));
  EXPECT_EQ(Api().MeshGetVertices(mesh.get()), before);
  EXPECT_EQ(mesh.Read().corners, original.corners);
  Api().DestroySurface(h);
  // Bad handles and arrays give no surface.
  EXPECT_EQ(Api().CreateWrapSurfaceFromMesh(nullptr), nullptr);
  // Corner 7 does not exist among three vertices.
  const int32_t bad[3] = {0, 1, 7};
  EXPECT_EQ(Api().CreateWrapSurface(1, bad, 3, cube.coords.data()), nullptr);
  // One NaN coordinate is enough for the arrays to be turned down, even though the corner indices
  // are valid.
  const double nan[9] = {0, 0, 0, 1, 0, 0, 0, std::nan(""), 0};
  const int32_t tri[3] = {0, 1, 2};
  EXPECT_EQ(Api().CreateWrapSurface(1, tri, 3, nan), nullptr);
}

TEST(WrapSurface, InputTrianglesWithTheSecondSurface) {
  ScopedEnv env("WRAPPING_OFFSET", nullptr);
  const Arrays cube = meshtable::Box(0, 10);
  OZI_Surface* h = Api().CreateWrapSurface(cube.triangles(), cube.corners.data(), cube.vertices(), cube.coords.data());
  ASSERT_NE(h, nullptr);
  Api().SurfaceEnableOffsetB(h, true, 0.5);
  Api().SurfaceSetModeFlags(h, 8);
  ASSERT_TRUE(Api().SurfaceBuild(h, 6, 64));
  const Wrapped w = ReadOutput(h);
  const double s = w.spacing;
  // The 0.5 is a length in model units, so it is divided by the cell size before it is taken from
  // the offset of 1 voxel.
  EXPECT_NEAR(Internals(h)->offsetA, 1.0 - 0.5 / s, 1e-9);
  // The last twelve faces are the input's, tagged with their input index.
  ASSERT_GT(w.mesh.triangles(), 12);
  const int first = w.mesh.triangles() - 12;
  Arrays inputPart, surfacePart;
  // Both parts keep the full vertex array so that their corner indices stay valid without
  // renumbering.
  inputPart.coords = surfacePart.coords = w.mesh.coords;
  for (int f = 0; f < w.mesh.triangles(); ++f) {
    Arrays& part = f < first ? surfacePart : inputPart;
    part.corners.insert(part.corners.end(), w.mesh.corners.begin() + 3 * f, w.mesh.corners.begin() + 3 * f + 3);
    if (f >= first) {
      EXPECT_EQ(w.mesh.tags[f], f - first);
    }
  }
  EXPECT_NEAR(meshtable::SignedVolume(inputPart), 1000.0, 1e-9);
  EXPECT_TRUE(meshtable::ClosedAndOriented(surfacePart));
  // The surface lies at offset - offsetB / spacing voxels: half a unit out.
  double lo = 1e30, hi = -1e30;
  // Goes through the corners rather than all coordinates, because the shared array also holds the
  // input's vertices, which would distort the extent.
  for (int32_t c : surfacePart.corners)
    for (int a = 0; a < 3; ++a) {
      lo = std::min(lo, surfacePart.coords[3 * c + a]);
      hi = std::max(hi, surfacePart.coords[3 * c + a]);
    }
  // In model units the offset is (1 - 0.5 / s) * s = s - 0.5, positive outwards. A cell of 0.2
  // would give -0.3, so the lowest coordinate would be expected at 0.3, inside the cube.
  EXPECT_NEAR(lo, -(s - 0.5), 0.25 * s);
  EXPECT_NEAR(hi, 10 + (s - 0.5), 0.25 * s);
  Api().DestroySurface(h);
}

TEST(WrapSurface, NearestTriangleAndThickness) {
  ScopedEnv env("WRAPPING_OFFSET", nullptr);
  const Arrays cube = meshtable::Box(0, 10);
  OZI_Surface* h = Api().CreateWrapSurface(cube.triangles(), cube.corners.data(), cube.vertices(), cube.coords.data());
  ASSERT_NE(h, nullptr);
  // The first point lies just above the face z = 0, the second far outside any grid, and the third
  // just inside the face y = 0.
  const double points[9] = {5, 5, 0.1, 5, 5, 1e6, 5, 0.1, 5};
  double values[3] = {-1, -2, -3};
  // Before a build nothing is sampled and nothing is found.
  EXPECT_TRUE(Api().SurfaceSamplePoints(h, 3, points, values));
  EXPECT_EQ(values[0], -1);
  EXPECT_EQ(values[1], -2);
  EXPECT_EQ(Api().QueryPoint(h, points), -1);
  ASSERT_TRUE(Api().SurfaceBuild(h, 6, 64));
  const int32_t bottom = Api().QueryPoint(h, points);
  ASSERT_GE(bottom, 0);
  ASSERT_LT(bottom, 12);
  // All three corners at z = 0 identify a triangle of the bottom face without fixing which of its
  // two is returned.
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(cube.coords[3 * cube.corners[3 * bottom + k] + 2], 0.0);
  EXPECT_EQ(Api().QueryPoint(h, points + 3), -1);
  EXPECT_EQ(Api().QueryPoint(h, nullptr), -1);
  EXPECT_TRUE(Api().SurfaceSamplePoints(h, 3, points, values));
  // Between opposite faces the cube is 10 thick. The negative start value is replaced because
  // samples only raise what is there.
  EXPECT_NEAR(values[0], 10.0, 1.5);
  EXPECT_EQ(values[1], -2);  // outside the grid: unchanged
  EXPECT_NEAR(values[2], 10.0, 1.5);
  double large[1] = {100.0};
  EXPECT_TRUE(Api().SurfaceSamplePoints(h, 1, points, large));
  EXPECT_EQ(large[0], 100.0);  // only ever raised
  Api().DestroySurface(h);
}

TEST(WrapSurface, FarPointsFindNoTriangle) {
  ScopedEnv env("WRAPPING_OFFSET", nullptr);
  // Two specks 300 units apart: the grid spans both, the middle is far from each.
  const Arrays a = meshtable::Append(meshtable::Tetrahedron(0.0), meshtable::Tetrahedron(300.0));
  OZI_Surface* h = Api().CreateWrapSurface(a.triangles(), a.corners.data(), a.vertices(), a.coords.data());
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(Api().SurfaceBuild(h, 6, 512));
  const double spacing = Api().SurfaceGetCellSize(h);
  // With cells under one unit, the middle point is over a hundred cells from either speck, yet
  // still within the grid's span.
  ASSERT_LT(spacing, 1.0);
  const double middle[3] = {150.0, 0.2, 0.2}, near[3] = {0.2, 0.2, 0.2};
  EXPECT_EQ(Api().QueryPoint(h, middle), -1);
  EXPECT_GE(Api().QueryPoint(h, near), 0);
  // The first tetrahedron supplied triangles 0 to 3, so an index of 4 or more would belong to the
  // far one.
  EXPECT_LT(Api().QueryPoint(h, near), 4);
  Api().DestroySurface(h);
}

TEST(WrapSurface, UnusableResolutionsAreRefusedOrHandled) {
  ScopedEnv env("WRAPPING_OFFSET", nullptr);
  const Arrays cube = meshtable::Box(0, 10);
  for (int32_t resolution : {0, -4, 1, 3}) {
    SCOPED_TRACE(resolution);
    OZI_Surface* h = Api().CreateWrapSurface(cube.triangles(), cube.corners.data(), cube.vertices(),
                                             cube.coords.data());
    ASSERT_NE(h, nullptr);
    // Either answer is accepted, but a build that reports success must leave a usable mesh.
    if (Api().SurfaceBuild(h, 6, resolution)) {
      const Wrapped w = ReadOutput(h);
      EXPECT_TRUE(meshtable::FiniteAndInRange(w.mesh));
    }
    Api().DestroySurface(h);
  }
}

// Wraps from arguments that make no surface fail with an empty output:
// resolutions below 1, a distance deeper than the part is thick, a point
// cloud too sparse to bin (three points on one plane). The sane wrap of
// each kind succeeds with a closed surface.
TEST(WrapSurface, NonsenseArgumentsGiveNoSuccess) {
  ScopedEnv env("WRAPPING_OFFSET", nullptr);
  const Arrays cube = meshtable::Box(0, 10);
  const std::vector<double> coplanar = {0, 0, 0, 10, 0, 0, 0, 10, 0};
  // Lattice points on the hull of the cube, one unit apart: 11^3 - 9^3 = 602 of them.
  const std::vector<double> dense = [] {
    std::vector<double> p;
    for (int i = 0; i <= 10; ++i)
      for (int j = 0; j <= 10; ++j)
        for (int k = 0; k <= 10; ++k)
          if (i % 10 == 0 || j % 10 == 0 || k % 10 == 0) p.insert(p.end(), {double(i), double(j), double(k)});
    return p;
  }();
  struct Case {
    const char* name;
    bool cloud;
    const std::vector<double>* points;
    int32_t resolution;
    double distance;  // slot 41 when not 0
    bool built;
  } cases[] = {
      {"cube", false, nullptr, 32, 0, true},
      {"cube, resolution 0", false, nullptr, 0, 0, false},
      {"cube, resolution -5", false, nullptr, -5, 0, false},
      {"cube, distance -50", false, nullptr, 32, -50, false},
      {"cloud", true, &dense, 40, 0, true},
      {"cloud, resolution 0", true, &dense, 0, 0, false},
      {"cloud, three coplanar points", true, &coplanar, 64, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OZI_Surface* h = c.cloud ? Api().CreatePointCloudWrap(static_cast<int32_t>(c.points->size() / 3), c.points->data(), nullptr)
                             : Api().CreateWrapSurface(cube.triangles(), cube.corners.data(), cube.vertices(), cube.coords.data());
    ASSERT_NE(h, nullptr);
    // A distance of 0 in the table means the slot is not called at all, so those rows keep the
    // default distance.
    if (c.distance != 0) Api().SurfaceSetDistance(h, c.distance);
    EXPECT_EQ(Api().SurfaceBuild(h, 6, c.resolution), c.built);
    // The output is read after refused builds too: the surface must still hand out a mesh, and it
    // must be empty.
    const Wrapped w = ReadOutput(h);
    if (c.built) {
      EXPECT_GT(w.mesh.triangles(), 0);
      EXPECT_EQ(w.topologyProblems, 0);
      // The wrap lies outside the points it encloses, so it must hold more than the cube's own
      // 10^3.
      EXPECT_GT(meshtable::SignedVolume(w.mesh), 1000.0);
    } else {
      EXPECT_EQ(w.mesh.triangles(), 0);
    }
    Api().DestroySurface(h);
  }
}

// Distance from p to the nearest of the cube [0, 10]^3's twelve edges.
double CubeEdgeDistance(const double* p) {
  double best = 1e30;
  for (int axis = 0; axis < 3; ++axis) {
    // Each axis has four parallel edges, one for each pair of 0 or 10 in the other two
    // coordinates, which makes twelve.
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (double cu : {0.0, 10.0})
      for (double cv : {0.0, 10.0}) {
        // Zero beside the edge, otherwise the overshoot past its end. For (12, 0, 3) the nearest
        // edge is x = 10, y = 0, where this is 0 and the distance is 2.
        const double along = std::clamp(p[axis], 0.0, 10.0) - p[axis];
        best = std::min(best, std::sqrt(along * along + (p[u] - cu) * (p[u] - cu) + (p[v] - cv) * (p[v] - cv)));
      }
  }
  return best;
}

TEST(FeatureEdgeRestoration, CubeEdgesComeBack) {
  ScopedEnv env("WRAPPING_OFFSET", nullptr);
  const Arrays cube = meshtable::Box(0, 10);
  OZI_Surface* h = Api().CreateWrapSurface(cube.triangles(), cube.corners.data(), cube.vertices(), cube.coords.data());
  ASSERT_NE(h, nullptr);
  Api().SurfaceProcess(h, 0.01);  // before a build: nothing
  EXPECT_EQ(Api().MeshGetTriangleCount(Api().SurfaceGetMesh(h)), 0);
  // At distance 0 the wrap follows the cube itself, so snapped vertices can be measured against
  // its true edges and the volume against 1000.
  Api().SurfaceSetDistance(h, 0.0);
  ASSERT_TRUE(Api().SurfaceBuild(h, 6, 64));
  Api().SurfaceProcess(h, 0.01);
  OZI_TriMesh* out = Api().SurfaceGetMesh(h);
  const double spacing = Api().SurfaceGetCellSize(h);
  const int64_t nv = Api().MeshGetVertexCount(out);
  const double* values = Api().MeshGetVertexValues(out);
  const double* points = Api().MeshGetVertices(out);
  ASSERT_NE(values, nullptr);
  std::set<int> edgesHit;
  int snapped = 0;
  for (int64_t v = 0; v < nv; ++v) {
    // A negative value marks a vertex that was not placed on a feature edge.
    if (values[v] < 0) continue;
    ++snapped;
    const double* p = points + 3 * v;
    EXPECT_LT(CubeEdgeDistance(p), 0.01 * spacing) << p[0] << " " << p[1] << " " << p[2];
    // Which of the twelve edges: the axis it runs along and its two sides.
    int key = 0;
    // One base-3 digit per axis: 0 near the low side, 2 near the high side, 1 between. (5, 0, 10)
    // gives digits 1, 0, 2 and the key 11.
    for (int a = 0; a < 3; ++a) key = key * 3 + (p[a] < 0.5 * spacing ? 0 : p[a] > 10 - 0.5 * spacing ? 2 : 1);
    edgesHit.insert(key);
  }
  EXPECT_GT(snapped, 0);
  int edgeKeys = 0;
  for (int key : edgesHit) {
    int middle = 0;
    // One middle digit means a point along an edge, none means a corner of the cube. There are 3 *
    // 2 * 2 = 12 keys of the first kind, so every edge needs a vertex away from its ends.
    for (int k = key, a = 0; a < 3; ++a, k /= 3) middle += (k % 3 == 1) ? 1 : 0;
    edgeKeys += middle == 1 ? 1 : 0;
  }
  EXPECT_EQ(edgeKeys, 12);
  const Wrapped w = ReadOutput(h);
  EXPECT_TRUE(meshtable::ClosedAndOriented(w.mesh));
  EXPECT_EQ(w.topologyProblems, 0);
  EXPECT_NEAR(meshtable::SignedVolume(w.mesh), 1000.0, 30.0);
  Api().DestroySurface(h);
  // Must simply return when given no surface.
  Api().SurfaceProcess(nullptr, 0.01);
}

// Regression: the quality passes after snapping collapsed short edges onto
// their midpoints, dragging snapped vertices off their edge.
TEST(FeatureEdgeRestoration, PinnedVertexKeepsItsPlaceInCollapses) {
  // 3 x 3 vertices in z = 0; the centre vertex 4 sits next to corner 0.
  Arrays plate = meshtable::Grid(2);
  // Entries 12 and 13 are x and y of vertex 4. It ends up about 0.14 from corner 0, the one edge
  // the search below accepts as shorter than 0.2.
  plate.coords[12] = 0.1;
  plate.coords[13] = 0.1;
  struct Case {
    bool pin;
    double expected;
  } cases[] = {{false, 0.05}, {true, 0.1}};
  for (const auto& c : cases) {
    TriMesh mesh(plate.triangles(), plate.corners.data(), plate.vertices(), plate.coords.data(), nullptr);
    mesh.BuildTopology(2);
    mesh.ComputeFaceNormals();
    // The face holding both ends of the short edge.
    int face = -1, a = -1, b = -1;
    for (int f = 0; f < mesh.GetFaceCount() && face < 0; ++f)
      for (int k = 0; k < 3; ++k) {
        const int p = mesh.GetFace(f)[k], q = mesh.GetFace(f)[(k + 1) % 3];
        const MPoint d = mesh.Vertex(p) - mesh.Vertex(q);
        if (d.Length() < 0.2) face = f, a = p, b = q;
      }
    ASSERT_GE(face, 0);
    // The pinned end is recognised by its position, since the face may list the two in either
    // order.
    const int pinned = std::abs(mesh.Vertex(a).x - 0.1) < 1e-12 ? a : b;
    // All vertices start as unvalued, and one gets a value in both cases; only the flag below
    // decides whether that value holds the vertex in place.
    mesh.vertexValues.assign(static_cast<std::size_t>(mesh.vertexCount), -1.0);
    mesh.vertexValues[pinned] = 3.0;
    mesh.keepValuedVertices = c.pin;
    ASSERT_TRUE(mesh.CollapseShortestEdge(face));
    // The lower index survives, here corner 0 rather than the pinned vertex 4. The collapse
    // therefore has to carry both the position and the value of 4 over to it.
    const int survivor = std::min(a, b);
    EXPECT_NEAR(mesh.Vertex(survivor).x, c.expected, 1e-12);
    EXPECT_NEAR(mesh.Vertex(survivor).y, c.expected, 1e-12);
    if (c.pin) {
      EXPECT_EQ(mesh.vertexValues[survivor], 3.0);
    }
  }
}

TEST(FeatureEdgeRestoration, SmoothSphereHasNoFeatureEdges) {
  ScopedEnv env("WRAPPING_OFFSET", nullptr);
  Arrays sphere = meshtable::Icosphere(3);
  for (double& x : sphere.coords) x *= 10.0;
  OZI_Surface* h = Api().CreateWrapSurface(sphere.triangles(), sphere.corners.data(), sphere.vertices(),
                                           sphere.coords.data());
  ASSERT_NE(h, nullptr);
  Api().SurfaceSetDistance(h, 0.0);
  ASSERT_TRUE(Api().SurfaceBuild(h, 6, 64));
  Api().SurfaceProcess(h, 0.01);
  OZI_TriMesh* out = Api().SurfaceGetMesh(h);
  const int64_t nv = Api().MeshGetVertexCount(out);
  const double* values = Api().MeshGetVertexValues(out);
  ASSERT_NE(values, nullptr);
  // The facets of the sphere meet at slight angles everywhere; none may be taken for a feature
  // edge, so no vertex gets a value.
  for (int64_t v = 0; v < nv; ++v) EXPECT_LT(values[v], 0.0);
  const Wrapped w = ReadOutput(h);
  EXPECT_TRUE(meshtable::ClosedAndOriented(w.mesh));
  Api().DestroySurface(h);
}

TEST(WrapSurface, VolumeCheckReorientsItsOwnInput) {
  ScopedEnv env("WRAPPING_OFFSET", "0");
  Arrays cube = meshtable::Box(0, 10);
  // Turn one triangle of the face x = 10 the wrong way.
  int flipped = -1;
  for (int t = 0; t < cube.triangles() && flipped < 0; ++t) {
    bool onFace = true;
    // A triangle lies in the face only if all three of its corners have x = 10.
    for (int k = 0; k < 3; ++k) onFace = onFace && cube.coords[3 * cube.corners[3 * t + k]] == 10.0;
    if (onFace) flipped = t;
  }
  ASSERT_GE(flipped, 0);
  // Exchanging two corners reverses the winding and moves no vertex.
  std::swap(cube.corners[3 * flipped], cube.corners[3 * flipped + 1]);
  // Taken after the swap, so the later comparison is with the turned triangle as it was passed in.
  const Arrays given = cube;
  OZI_Surface* h = Api().CreateWrapSurface(cube.triangles(), cube.corners.data(), cube.vertices(), cube.coords.data());
  ASSERT_NE(h, nullptr);
  Api().SurfaceEnableOffsetB(h, true, 0.0);
  Api().SurfaceSetModeFlags(h, 8);
  auto inputVolume = [&] {
    const Wrapped w = ReadOutput(h);
    Arrays part;
    part.coords = w.mesh.coords;
    // The input's twelve triangles close the output's corner list, 36 corners in all.
    part.corners.assign(w.mesh.corners.end() - 36, w.mesh.corners.end());
    return meshtable::SignedVolume(part);
  };
  ASSERT_TRUE(Api().SurfaceBuild(h, 6, 64));
  // Summed as tetrahedra from the origin, the triangle of area 50 at x = 10 counts 50 * 10 / 3,
  // about 167. Turned round it is subtracted instead, leaving about 667. On the face x = 0 it
  // would count nothing and the turn would not show.
  EXPECT_LT(inputVolume(), 900.0);
  // The first build turned the surface's copy; the caller's array is as given.
  EXPECT_EQ(cube.corners, given.corners);
  // The corrected winding reaches the output only with this second build, so the two builds must
  // run on the same surface.
  ASSERT_TRUE(Api().SurfaceBuild(h, 6, 64));
  EXPECT_NEAR(inputVolume(), 1000.0, 1e-9);
  Api().DestroySurface(h);
}

}  // namespace
