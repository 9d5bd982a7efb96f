// Point-cloud wraps through the function table: a sphere and a cube cloud
// wrapped into one closed shell at the environment offset, clouds without
// extent refused, lone points dropped, queries outside the grid, and the
// same output at any thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mesh_table.h"
#include "test_support.h"
#include "wrap_point_clouds.h"

namespace {

using meshtable::Api;
using meshtable::Arrays;
using meshtable::Mesh;

using testsupport::ScopedEnv;

// Wraps point clouds of known shape and checks the resulting surfaces for closedness, position,
// tags and repeatability. Most tests follow one path: make a cloud, create a handle, set options,
// build, read the mesh into arrays, destroy the handle. The environment offset, the OpenMP thread
// limit and the tetrahedralizer hook are process-wide state, so the tests that change them also
// put them back. Where the function table does not show enough, the handle is cast back through
// its ApiObject base to the class behind it.
WrapPointClouds* CloudInternals(OZI_Surface* h) {
  return static_cast<WrapPointClouds*>(reinterpret_cast<ApiObject*>(h));
}

// n points of a Fibonacci lattice on the sphere of the radius about the origin.
std::vector<double> SphereCloud(int n, double radius) {
  std::vector<double> p;
  // The golden angle, about 2.4 radians: successive points turn by it, so they never line up in
  // columns.
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    // Equal steps in z cut the sphere into bands of equal area, which spaces the points evenly.
    // The half step keeps them off the poles: n = 4 gives z = 0.75, 0.25, -0.25, -0.75.
    const double z = 1.0 - 2.0 * (i + 0.5) / n, r = std::sqrt(1.0 - z * z), a = golden * i;
    p.insert(p.end(), {radius * r * std::cos(a), radius * r * std::sin(a), radius * z});
  }
  return p;
}

// Points every step apart on the six faces of [0, size]^3.
std::vector<double> CubeCloud(double size, double step) {
  std::vector<double> p;
  // Rounding absorbs an inexact quotient. The size should be a multiple of the step, since the far
  // faces lie at n * step: 10 / 0.25 gives n = 40.
  const int n = static_cast<int>(std::lround(size / step));
  // Visiting each lattice node once keeps points on shared edges and corners from being doubled.
  // For n = 40 this leaves 41^3 - 39^3 = 9602 points.
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j)
      for (int k = 0; k <= n; ++k)
        if (i == 0 || j == 0 || k == 0 || i == n || j == n || k == n) p.insert(p.end(), {i * step, j * step, k * step});
  return p;
}

// The problem count starts at -1, so a result that was not filled in cannot pass a check for 0.
struct CloudWrapped {
  Arrays mesh;
  double spacing = 0.0;
  int32_t topologyProblems = -1;
  int32_t shells = 0;
};

// Reads the output of a built surface. The temporary Mesh passes the handle to DestroyTriMesh, yet
// the mesh is used again below, so this relies on that slot leaving a mesh that belongs to a
// surface alone.
CloudWrapped CloudReadOutput(OZI_Surface* h) {
  CloudWrapped w;
  OZI_TriMesh* out = Api().SurfaceGetMesh(h);
  w.spacing = Api().SurfaceGetCellSize(h);
  w.mesh = Mesh(out).Read();
  int32_t boundary = -1, nonManifold = -1, folded = -1;
  Api().MeshAnalyzeTopology(out, &boundary, &nonManifold, &folded, 5.0);
  // Folded faces are measured but not counted as problems.
  w.topologyProblems = boundary + nonManifold;
  // Comes last, so that the arrays and the topology counts describe the mesh as it was built,
  // inner shells included.
  w.shells = Api().MeshRemoveInnerShells(out);
  return w;
}

// One count covers both arrays, so normals need three values for every point. An empty cloud is
// passed as a null pointer with count 0.
OZI_Surface* Create(const std::vector<double>& p, const std::vector<double>* normals = nullptr) {
  return Api().CreatePointCloudWrap(static_cast<int32_t>(p.size() / 3), p.empty() ? nullptr : p.data(),
                                    normals != nullptr ? normals->data() : nullptr);
}

TEST(PointCloudWrap, SphereCloudWrapsIntoOneClosedShellAtTheOffset) {
  // Unset for this scope, so that a value from the caller's environment cannot move the surface
  // the test measures.
  ScopedEnv env("WRAPPING_OFFSET", nullptr);
  const std::vector<double> cloud = SphereCloud(20000, 10.0);
  OZI_Surface* h = Create(cloud);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(Api().SurfaceBuild(h, 0, 126));
  const CloudWrapped w = CloudReadOutput(h);
  // An empty mesh would pass ClosedAndOriented and the vertex loop without testing anything.
  ASSERT_GT(w.mesh.triangles(), 100);
  EXPECT_TRUE(meshtable::ClosedAndOriented(w.mesh));
  EXPECT_EQ(w.topologyProblems, 0);
  EXPECT_EQ(w.shells, 1);
  // A positive volume means the faces look outward; ClosedAndOriented would also accept a shell
  // turned inside out.
  EXPECT_GT(meshtable::SignedVolume(w.mesh), 0.0);
  ASSERT_GT(w.spacing, 0.0);
  for (int v = 0; v < w.mesh.vertices(); ++v) {
    const auto p = w.mesh.point(v);
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // The default offset is one cell, so the radius may lie between 10 and 10 plus two cells.
    ASSERT_NEAR(r, 10.0 + 1.0 * w.spacing, w.spacing) << "vertex " << v;
  }
  // Every face is tagged with a cloud point.
  for (int32_t t : w.mesh.tags) ASSERT_TRUE(t >= 0 && t < 20000);
  Api().DestroySurface(h);
}

TEST(PointCloudWrap, CubeCloudAtTheEnvironmentOffset) {
  const std::vector<double> cloud = CubeCloud(10.0, 0.25);
  // Unset and empty text both mean the default of 1.0, while text that is no number gives 0.0
  // instead of the default.
  struct Case {
    const char* env;
    double offset;
  } cases[] = {{nullptr, 1.0}, {"", 1.0}, {"abc", 0.0}, {"2.5", 2.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env == nullptr ? "unset" : c.env);
    // Has to be in place before Create: the offset is already checked on the new handle, ahead of
    // the build.
    ScopedEnv env("WRAPPING_OFFSET", c.env);
    OZI_Surface* h = Create(cloud);
    ASSERT_NE(h, nullptr);
    EXPECT_DOUBLE_EQ(CloudInternals(h)->offset, c.offset);
    ASSERT_TRUE(Api().SurfaceBuild(h, 0, 100));
    const CloudWrapped w = CloudReadOutput(h);
    EXPECT_TRUE(meshtable::ClosedAndOriented(w.mesh));
    EXPECT_EQ(w.topologyProblems, 0);
    EXPECT_EQ(w.shells, 1);
    // At most about 10 r^2 grid nodes.
    EXPECT_LE(Api().SurfaceGetCellCount(h), 110000);
    // The cube spans the same range on each axis, so one minimum and one maximum over all
    // coordinates are enough. An empty mesh leaves the start values and fails the checks.
    double lo = 1e9, hi = -1e9;
    for (double x : w.mesh.coords) lo = std::min(lo, x), hi = std::max(hi, x);
    // The surface stands off by the offset in cells: at 2.5 it should reach from -2.5 cells to 10
    // plus 2.5 cells, give or take one cell.
    EXPECT_NEAR(lo, -c.offset * w.spacing, 1.0 * w.spacing);
    EXPECT_NEAR(hi, 10.0 + c.offset * w.spacing, 1.0 * w.spacing);
    Api().DestroySurface(h);
  }
}

TEST(PointCloudWrap, CloudsWithoutExtentAreRefused) {
  const std::vector<double> equal = [] {
    std::vector<double> p;
    for (int i = 0; i < 100; ++i) p.insert(p.end(), {1.0, 2.0, 3.0});
    return p;
  }();
  // No point, a single point and a hundred equal points: each has a bounding box of size zero.
  // Creating the handle still succeeds, and it is the build that refuses.
  const std::vector<std::vector<double>> cases = {{}, {1.0, 2.0, 3.0}, equal};
  for (const auto& cloud : cases) {
    SCOPED_TRACE(cloud.size());
    OZI_Surface* h = Create(cloud);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(Api().SurfaceBuild(h, 0, 64));
    // After a refused build the read and query slots must still answer, with no faces and -1.
    EXPECT_EQ(Api().MeshGetTriangleCount(Api().SurfaceGetMesh(h)), 0);
    const double q[3] = {1.0, 2.0, 3.0};
    EXPECT_EQ(Api().QueryPoint(h, q), -1);
    EXPECT_EQ(Api().SurfaceGetCellLabel(h, -1), -1);
    Api().DestroySurface(h);
  }
}

TEST(PointCloudWrap, BadArraysGiveNoHandle) {
  // Count and pointer are valid in the first call, which leaves the NaN as the reason for refusal.
  const double nan[6] = {0.0, 0.0, 0.0, std::nan(""), 1.0, 1.0};
  EXPECT_EQ(Api().CreatePointCloudWrap(2, nan, nullptr), nullptr);
  // A null array is refused because the count is not 0; the empty cloud of the test above gets a
  // handle.
  EXPECT_EQ(Api().CreatePointCloudWrap(3, nullptr, nullptr), nullptr);
  EXPECT_EQ(Api().CreatePointCloudWrap(-1, nan, nullptr), nullptr);
  // Option slots on a null handle and on another surface kind do nothing.
  Api().PointCloudSetOption(nullptr, true);
  Api().PointCloudSetFlag(nullptr, true);
}

TEST(PointCloudWrap, LonePointIsDroppedAndQueriesOutsideTheGridGiveNone) {
  std::vector<double> cloud = SphereCloud(4000, 10.0);
  cloud.insert(cloud.end(), {30.0, 0.0, 0.0});
  // The added point is the last one, so its index is 4000.
  const int32_t lone = static_cast<int32_t>(cloud.size() / 3) - 1;
  OZI_Surface* h = Create(cloud);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(Api().SurfaceBuild(h, 0, 100));
  const CloudWrapped w = CloudReadOutput(h);
  EXPECT_TRUE(meshtable::ClosedAndOriented(w.mesh));
  EXPECT_EQ(w.shells, 1);
  // Nothing of the surface reaches the lone point.
  for (int v = 0; v < w.mesh.vertices(); ++v) ASSERT_LT(w.mesh.point(v)[0], 15.0);
  const double atLone[3] = {30.0, 0.0, 0.0}, onSphere[3] = {0.0, 0.0, 10.0}, far[3] = {1e6, 0.0, 0.0};
  // Either -1 or the index of another point is accepted here; the dropped point itself must not
  // come back.
  EXPECT_NE(Api().QueryPoint(h, atLone), lone);
  EXPECT_GE(Api().QueryPoint(h, onSphere), 0);
  EXPECT_EQ(Api().QueryPoint(h, far), -1);
  EXPECT_EQ(Api().SurfaceGetCellLabel(h, -1), -1);
  EXPECT_EQ(Api().SurfaceGetCellLabel(h, 1 << 30), -1);
  Api().DestroySurface(h);
}

TEST(PointCloudWrap, SameOutputAtAnyThreadCount) {
  const std::vector<double> cloud = SphereCloud(6000, 10.0);
  std::vector<Arrays> outputs;
  // The thread limit outlives the test, so the old value is kept to be set again after the loop.
  const int saved = omp_get_max_threads();
  for (int threads : {1, 8}) {
    omp_set_num_threads(threads);
    OZI_Surface* h = Create(cloud);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(Api().SurfaceBuild(h, 0, 90));
    // Read copies the arrays, so they stay valid once the surface is destroyed.
    outputs.push_back(Mesh(Api().SurfaceGetMesh(h)).Read());
    Api().DestroySurface(h);
  }
  omp_set_num_threads(saved);
  // Two empty outputs would compare as equal.
  ASSERT_GT(outputs[0].triangles(), 0);
  EXPECT_EQ(outputs[0].corners, outputs[1].corners);
  EXPECT_EQ(outputs[0].tags, outputs[1].tags);
  ASSERT_EQ(outputs[0].coords.size(), outputs[1].coords.size());
  // Comparing bytes is stricter than comparing values, as it also tells 0.0 from -0.0. The size
  // check before it keeps memcmp within both arrays.
  EXPECT_EQ(0, std::memcmp(outputs[0].coords.data(), outputs[1].coords.data(), outputs[0].coords.size() * sizeof(double)));
}

TEST(PointCloudWrap, ResolutionFromThePointSpacing) {
  const std::vector<double> sphere = SphereCloud(20000, 10.0);
  OZI_Surface* h = Create(sphere);
  ASSERT_NE(h, nullptr);
  // The estimate needs no build; its result is then used as the resolution of one.
  const int32_t r = Api().SurfaceEstimateResolution(h, 0.0);
  EXPECT_TRUE(r == 125 || r == 126) << r;
  EXPECT_TRUE(Api().SurfaceBuild(h, 0, r));
  Api().DestroySurface(h);
  // Without extent, or with no pair closer than the coarsest threshold.
  const std::vector<double> equal = {1, 1, 1, 1, 1, 1}, apart = {0, 0, 0, 10, 10, 10};
  for (const auto* cloud : {&equal, &apart}) {
    OZI_Surface* e = Create(*cloud);
    ASSERT_NE(e, nullptr);
    // Both clouds fall back to the coarsest answer here. With the negative fraction below, the
    // distant pair gives 120 * 86.4976 = 10379.7, cut down to 10379, while equal points stay at
    // 56.
    EXPECT_EQ(Api().SurfaceEstimateResolution(e, 0.0), 56);
    // A negative fraction asks for the finest threshold: 2.5 * 48 * 1.5^11.
    EXPECT_EQ(Api().SurfaceEstimateResolution(e, -1.0), cloud == &equal ? 56 : 10379);
    Api().DestroySurface(e);
  }
}

TEST(PointCloudWrap, RefinementPullsVerticesOntoTheCloud) {
  const std::vector<double> cloud = SphereCloud(20000, 10.0);
  OZI_Surface* h = Create(cloud);
  ASSERT_NE(h, nullptr);
  // Options go between Create and SurfaceBuild, as the build is what they act on.
  Api().PointCloudSetOption(h, true);
  ASSERT_TRUE(Api().SurfaceBuild(h, 0, 126));
  const CloudWrapped w = CloudReadOutput(h);
  ASSERT_GT(w.mesh.triangles(), 100);
  EXPECT_TRUE(meshtable::FiniteAndInRange(w.mesh));
  double sum = 0.0;
  for (int v = 0; v < w.mesh.vertices(); ++v) {
    const int32_t nearest = Api().QueryPoint(h, w.mesh.point(v).data());
    // Stops before a result of -1 is turned into a huge index into the cloud.
    ASSERT_GE(nearest, 0);
    const double* c = &cloud[3 * static_cast<std::size_t>(nearest)];
    const auto p = w.mesh.point(v);
    sum += std::sqrt((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) + (p[2] - c[2]) * (p[2] - c[2]));
  }
  // The first test finds vertices about one cell outside the sphere, so a mean distance below half
  // a cell shows that they moved inward.
  EXPECT_LT(sum / w.mesh.vertices(), 0.5 * w.spacing);
  Api().DestroySurface(h);
}

TEST(PointCloudWrap, DensitiesAroundQueryPoints) {
  const std::vector<double> cloud = SphereCloud(4000, 10.0);
  OZI_Surface* h = Create(cloud);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(Api().SurfaceBuild(h, 0, 100));
  const double query[9] = {0.0, 0.0, 10.0, 0.0, 0.0, 0.0, 1e6, 0.0, 0.0};
  // The start value is neither 0 nor positive, so an entry the call leaves unwritten fails its
  // check.
  int32_t densities[3] = {-7, -7, -7};
  const int32_t largest = Api().SurfaceQueryRegion(h, 3, query, densities);
  EXPECT_GE(largest, 1);
  EXPECT_GE(densities[0], 1);
  EXPECT_LE(densities[0], largest);
  EXPECT_EQ(densities[1], 0);  // the empty centre
  EXPECT_EQ(densities[2], 0);  // outside the grid
  Api().DestroySurface(h);
}

// Area-weighted unit vertex normals of a mesh.
std::vector<double> VertexNormals(const Arrays& a) {
  std::vector<double> n(a.coords.size(), 0.0);
  for (int t = 0; t < a.triangles(); ++t) {
    const int* c = &a.corners[3 * static_cast<std::size_t>(t)];
    const auto p = a.point(c[0]), q = a.point(c[1]), r = a.point(c[2]);
    const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    // The cross product is twice as long as the triangle's area, so summing it unnormalised gives
    // large faces more weight.
    const double f[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    for (int k = 0; k < 3; ++k)
      for (int x = 0; x < 3; ++x) n[3 * static_cast<std::size_t>(c[k]) + x] += f[x];
  }
  for (std::size_t i = 0; i < n.size(); i += 3) {
    const double l = std::sqrt(n[i] * n[i] + n[i + 1] * n[i + 1] + n[i + 2] * n[i + 2]);
    // A vertex without faces, or whose face normals cancel, keeps a zero normal instead of turning
    // into NaN.
    if (l > 0.0)
      for (int x = 0; x < 3; ++x) n[i + x] /= l;
  }
  return n;
}

// The bunny's vertices as a cloud with its vertex normals: one closed shell,
// the same bytes at 1 and 8 threads and with WRAPPING_OFFSET empty as unset;
// "abc" reads as offset 0, a tighter wrap.
TEST(PointCloudWrap, BunnyCloudIsStableAcrossThreadsAndOffsetTexts) {
  const Arrays bunny = meshtable::FromSample("bunny.obj");
  const std::vector<double> normals = VertexNormals(bunny);
  // The order matters below: case 0 is the reference, cases 1 and 2 must equal it byte for byte,
  // and case 3 is compared by volume.
  struct Case {
    const char* env;
    int threads;
  } cases[] = {{nullptr, 1}, {nullptr, 8}, {"", 8}, {"abc", 8}};
  std::vector<Arrays> outputs;
  std::vector<double> volumes;
  const int saved = omp_get_max_threads();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env == nullptr ? "unset" : c.env);
    ScopedEnv env("WRAPPING_OFFSET", c.env);
    omp_set_num_threads(c.threads);
    OZI_Surface* h = Create(bunny.coords, &normals);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(Api().SurfaceBuild(h, 0, 100));
    const CloudWrapped w = CloudReadOutput(h);
    EXPECT_TRUE(meshtable::ClosedAndOriented(w.mesh));
    // At offset 0 the level runs through the points: small inner pockets
    // may come out as further shells.
    if (c.env == nullptr || c.env[0] == '\0') {
      EXPECT_EQ(w.shells, 1);
    }
    // This second read follows MeshRemoveInnerShells inside CloudReadOutput, so it takes the mesh
    // as that call left it, whereas w.mesh dates from before.
    outputs.push_back(Mesh(Api().SurfaceGetMesh(h)).Read());
    volumes.push_back(meshtable::SignedVolume(outputs.back()));
    Api().DestroySurface(h);
  }
  omp_set_num_threads(saved);
  for (int k : {1, 2}) {
    EXPECT_EQ(outputs[0].corners, outputs[k].corners) << k;
    ASSERT_EQ(outputs[0].coords.size(), outputs[k].coords.size()) << k;
    EXPECT_EQ(0, std::memcmp(outputs[0].coords.data(), outputs[k].coords.data(), outputs[0].coords.size() * 8)) << k;
  }
  // With offset 0 the surface lies closer to the points and encloses less than at the default
  // offset.
  EXPECT_LT(volumes[3], volumes[0]);
  EXPECT_GT(volumes[3], 0.0);
}

// Unit normals of a cloud on a sphere about the origin.
std::vector<double> SphereNormals(const std::vector<double>& cloud) {
  std::vector<double> n(cloud.size());
  for (std::size_t i = 0; i < cloud.size(); i += 3) {
    // On a sphere about the origin the normal is the position divided by its length, so no point
    // may lie at the origin itself.
    const double l = std::sqrt(cloud[i] * cloud[i] + cloud[i + 1] * cloud[i + 1] + cloud[i + 2] * cloud[i + 2]);
    for (int a = 0; a < 3; ++a) n[i + a] = cloud[i + a] / l;
  }
  return n;
}

TEST(PointCloudWrap, ExtraPointsWithNormalsOnePerChainedPoint) {
  const std::vector<double> cloud = SphereCloud(4000, 10.0), normals = SphereNormals(cloud);
  OZI_Surface* h = Create(cloud, &normals);
  ASSERT_NE(h, nullptr);
  // Starts at -1 to show that the call writes 0 even when it returns null.
  int32_t count = -1;
  EXPECT_EQ(Api().SurfaceGetPoints(h, &count), nullptr);  // before a build
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(Api().SurfaceBuild(h, 0, 100));
  const double* extra = Api().SurfaceGetPoints(h, &count);
  // No node of the even lattice is isolated: one extra point per point,
  // just outside the sphere.
  ASSERT_EQ(count, 4000);
  // The points are read in place and not freed here, so the loop has to finish before
  // DestroySurface.
  ASSERT_NE(extra, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    const double* p = extra + 3 * i;
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    ASSERT_GT(r, 10.0);
    ASSERT_LE(r, 10.0 + Api().SurfaceGetCellSize(h));
  }
  Api().DestroySurface(h);
}

// Closed, non-empty and tagged faces within the cloud's reach.
TEST(TetraSurface, BothVariantsGiveASurfaceNearTheCloud) {
  const std::vector<double> cloud = SphereCloud(3000, 10.0), normals = SphereNormals(cloud);
  for (bool variant : {false, true}) {
    SCOPED_TRACE(variant);
    OZI_Surface* h = Create(cloud, &normals);
    ASSERT_NE(h, nullptr);
    // Set before the build, with a new handle for each variant so that nothing carries over from
    // the other.
    Api().PointCloudSetFlag(h, variant);
    ASSERT_TRUE(Api().SurfaceBuild(h, 0, 60));
    const Arrays out = Mesh(Api().SurfaceGetMesh(h)).Read();
    ASSERT_GT(out.triangles(), 100);
    EXPECT_TRUE(meshtable::FiniteAndInRange(out));
    // Faces of the tetrahedra span cloud points: every vertex on the sphere.
    double worst = 0.0;
    for (int v = 0; v < out.vertices(); ++v) {
      const auto p = out.point(v);
      worst = std::max(worst, std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 10.0));
    }
    // A tolerance this small rules out vertices placed between or off the cloud points, such as
    // those of the offset wraps above.
    EXPECT_LT(worst, 1e-6);
    Api().DestroySurface(h);
  }
}

// Replaces the tetrahedralisation for one scope: the attempts listed fail.
class FailingTetGen {
 public:
  explicit FailingTetGen(std::vector<bool> fails) : saved_(WrapPointClouds::TetrahedralizerHook()) {
    // The counter sits behind a shared pointer so that copies of the hook count together, and so
    // that the lambda, whose call operator is const, can advance it.
    auto attempt = std::make_shared<std::size_t>(0);
    // Captured by value, so the replacement calls the earlier hook and not itself.
    const WrapPointClouds::Tetrahedralizer real = saved_;
    WrapPointClouds::TetrahedralizerHook() = [fails, attempt, real](const char* s, void* in, void* out, void* add) {
      const std::size_t k = (*attempt)++;
      // Attempts past the end of the list go through: {true, false} fails the first and runs the
      // second and later ones.
      if (k < fails.size() && fails[k]) throw 3;  // what TetGen's own termination raises
      real(s, in, out, add);
    };
  }
  ~FailingTetGen() { WrapPointClouds::TetrahedralizerHook() = saved_; }

 private:
  WrapPointClouds::Tetrahedralizer saved_;
};

TEST(TetraSurface, TetGenFailuresKeepTheBuildTrue) {
  const std::vector<double> cloud = SphereCloud(2000, 10.0), normals = SphereNormals(cloud);
  struct Case {
    std::vector<bool> fails;
    bool emptyOutput;
  } cases[] = {
      {{true, false}, true},  // the surface alone: every corner a surface vertex, no face kept
      {{true, true}, false},  // the decimated wrap stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.emptyOutput);
    // Made anew for each case, which restarts the attempt count, and declared before the wrap so
    // that the hook is in place when Build runs.
    FailingTetGen failing(c.fails);
    WrapPointClouds wrap(static_cast<int32_t>(cloud.size() / 3), cloud.data(), normals.data());
    wrap.SetTetraOption(0);
    // The exception thrown by the hook must not leave Build, nor turn its result into false.
    ASSERT_TRUE(wrap.Build(0, 60));
    // The face count is read after this refresh, so that it reflects what the build left in the
    // output.
    wrap.output.RefreshCounts();
    if (c.emptyOutput) {
      EXPECT_EQ(wrap.output.GetFaceCount(), 0);
    } else {
      EXPECT_GT(wrap.output.GetFaceCount(), 50);
    }
  }
}

}  // namespace
