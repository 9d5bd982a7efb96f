// The bound-surface base: settings, the base build (voxelise, band,
// extraction) on a surface of its own, narrow gaps and side classification
// on small hand-made fields, and the bunny's band through the function table.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "bound_surfaces.h"
#include "mesh_table.h"

namespace {

using meshtable::Api;
using meshtable::Arrays;

// A surface of the base class with the base build, optionally classifying
// sides before the extraction.
class PlainSurface : public BoundSurfaces {
 public:
  PlainSurface() : BoundSurfaces(HandleKind::WrapSurface) {}
  void SetInput(const Arrays& a) {
    triangleCount = a.triangles();
    triangles = a.corners.data();
    vertexCount = a.vertices();
    vertices = a.coords.data();
  }
  // Extracts the current field at level 0, as the builds do.
  void Extract(bool classify) {
    if (classify) ClassifySides();
    PrepareOutput();
    BuildISOSurface(offset);
    FinishOutput();
  }
};

Arrays MeshArrays(TriMesh& m) {
  Arrays out;
  m.RefreshCounts();
  out.corners = m.faces;
  if (m.vertices != nullptr) out.coords.assign(m.vertices, m.vertices + 3 * static_cast<std::size_t>(m.vertexCount));
  return out;
}

TEST(BoundSurfaces, BandFollowsTheOffsets) {
  PlainSurface s;
  EXPECT_DOUBLE_EQ(s.band, 2.0);
  s.offset = 3.5;
  s.UpdateBand();
  EXPECT_DOUBLE_EQ(s.band, 5.5);
  s.offsetA = -6.0;
  s.UpdateBand();
  EXPECT_DOUBLE_EQ(s.band, 9.0);
}

TEST(BoundSurfaces, SettingSlotsOnAHandle) {
  const double box[6] = {0, 0, 0, 1, 1, 1};
  OZI_Surface* h = Api().CreateLevelSetFromBox(box, 0.5);
  ASSERT_NE(h, nullptr);
  auto* s = static_cast<BoundSurfaces*>(reinterpret_cast<ApiObject*>(h));
  Api().SurfaceSetGapSize(h, 0.5);
  EXPECT_DOUBLE_EQ(s->gapSize, 1.0);
  EXPECT_DOUBLE_EQ(s->band, 4.5);
  Api().SurfaceSetGapSize(h, 3.0);
  EXPECT_DOUBLE_EQ(s->gapSize, 3.0);
  EXPECT_DOUBLE_EQ(s->band, 5.5);
  Api().SurfaceEnableOffsetB(h, false, 2.0);
  EXPECT_EQ(s->modeFlags, 1);
  Api().SurfaceEnableOffsetA(h, true, -2.0);
  EXPECT_EQ(s->modeFlags, 3);
  EXPECT_DOUBLE_EQ(s->offsetA, -2.0);
  Api().SurfaceEnableOffsetB(h, true, 0.7);
  EXPECT_EQ(s->modeFlags, 5);
  EXPECT_DOUBLE_EQ(s->offsetA, 0.0);
  EXPECT_DOUBLE_EQ(s->offsetB, 0.7);
  Api().SurfaceSetModeFlags(h, 9);
  EXPECT_EQ(s->modeFlags, 8 | 4);
  Api().SurfaceSetDistance(h, 1.25);
  EXPECT_DOUBLE_EQ(s->offset, 1.25);
  Api().SurfaceSetDistance(h, std::nan(""));
  EXPECT_DOUBLE_EQ(s->offset, 1.25);
  Api().SurfaceSetOption(h, 1);
  EXPECT_EQ(s->seedMode, 1);
  EXPECT_EQ(Api().SurfaceEstimateResolution(h, 0.5), 256);
  EXPECT_EQ(Api().SurfaceQueryRegion(h, 0, nullptr, nullptr), 1);
  int32_t count = 5;
  EXPECT_EQ(Api().SurfaceGetPoints(h, &count), nullptr);
  EXPECT_EQ(count, 0);
  // The output mesh belongs to the handle: destroying it through the mesh slot does nothing.
  Api().DestroyTriMesh(Api().SurfaceGetMesh(h));
  EXPECT_EQ(Api().MeshGetTriangleCount(Api().SurfaceGetMesh(h)), 0);
  const Arrays tetra = meshtable::Tetrahedron();
  Api().SurfaceLoadMesh(h, tetra.triangles(), tetra.corners.data(), tetra.vertices(), tetra.coords.data(), nullptr);
  EXPECT_EQ(Api().MeshGetTriangleCount(Api().SurfaceGetMesh(h)), 4);
  const int32_t bad[3] = {0, 1, 9};
  Api().SurfaceLoadMesh(h, 1, bad, 4, tetra.coords.data(), nullptr);
  EXPECT_EQ(Api().MeshGetTriangleCount(Api().SurfaceGetMesh(h)), 4);
  Api().DestroySurface(h);
}

TEST(BoundSurfaces, BaseBuildOfACube) {
  const Arrays cube = meshtable::Box(0, 10);
  struct Case {
    uint8_t seedMode;
    int threads;
  } cases[] = {{0, 1}, {0, 8}, {1, 1}, {1, 8}};
  std::vector<Arrays> results;
  for (const auto& c : cases) {
    omp_set_num_threads(c.threads);
    PlainSurface s;
    s.SetInput(cube);
    s.seedMode = c.seedMode;
    ASSERT_TRUE(s.Build(4, 48));
    const Arrays out = MeshArrays(s.output);
    EXPECT_TRUE(meshtable::ClosedAndOriented(out)) << int(c.seedMode);
    EXPECT_NEAR(meshtable::SignedVolume(out), 1000.0, 15.0) << int(c.seedMode);
    EXPECT_TRUE(s.distances.empty());
    // Every output face carries an input triangle as its tag.
    for (int32_t tag : s.output.faceTags) ASSERT_TRUE(tag >= 0 && tag < 12);
    results.push_back(out);
    // Output vertices project onto the plane of their nearest cube face.
    s.output.BuildTopology(2);
    int moved = 0;
    for (int v = 0; v < out.vertices(); ++v) {
      MPoint p(&out.coords[3 * v]);
      const MPoint before = p;
      const int32_t t = s.ProjectVertex(v, p);
      ASSERT_TRUE(t >= 0 && t < 12) << v;
      if (p.x == before.x && p.y == before.y && p.z == before.z) continue;
      ++moved;
      const int axis = 2 - t / 4;  // triangles 0-3 lie in z planes, 4-7 in y, 8-11 in x
      const double c[3] = {p.x, p.y, p.z};
      ASSERT_TRUE(std::fabs(c[axis]) < 1e-9 || std::fabs(c[axis] - 10.0) < 1e-9) << v << " " << t;
    }
    EXPECT_GT(moved, out.vertices() / 2);
  }
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(results[0].corners, results[1].corners);
  EXPECT_EQ(results[0].coords, results[1].coords);
  EXPECT_EQ(results[2].coords, results[3].coords);
}

TEST(BoundSurfaces, NarrowGapSlivers) {
  // One node in the middle of a 5^3 grid whose six face neighbours hold the
  // given values; every other node sits at +3 (outside the tested range).
  struct Case {
    double value;
    double neighbours[6];
    int32_t found;
    double after;
  } cases[] = {
      {0.5, {-0.5, -0.5, 0.5, 0.5, 0.5, 0.5}, 0, 0.5},          // mean 0.17: not a sliver
      {0.5, {-1, -1, 0.3, 0.3, 0.3, 0.3}, 1, -0.4 / 3.0},       // mean -0.13 becomes the value
      {0.5, {-0.1, -0.1, 0.1, 0.1, 0.1, 0.2}, 1, -0.002},       // mean 0.033 >= lo: just below the level
      {1.5, {-1, -1, -1, -1, -1, -1}, 0, 1.5},                  // above the range
  };
  for (const auto& c : cases) {
    PlainSurface s;
    const double origin[3] = {0, 0, 0};
    s.SetupGrid(5, 5, 5, 1.0, origin);
    std::fill(s.distances.begin(), s.distances.end(), 3.0);
    const int32_t v = 2 + 2 * 5 + 2 * 25;
    s.distances[v] = c.value;
    for (int m = 0; m < 6; ++m) s.distances[v + s.grid.offsets[m]] = c.neighbours[m];
    EXPECT_EQ(s.RemoveNarrowGaps(0.0, false), c.found) << c.value;
    EXPECT_NEAR(s.distances[v], c.after, 1e-12) << c.value;
  }
}

TEST(BoundSurfaces, EnclosedCavityVanishes) {
  // Field of a hollow ball (solid between radii 5 and 8, clamped to +-5):
  // the cavity is positive but not reachable from the grid boundary.
  const int n = 30;
  const double c = 14.5;
  auto field = [&](PlainSurface& s) {
    const double origin[3] = {0, 0, 0};
    s.band = 5.0;
    s.SetupGrid(n, n, n, 1.0, origin);
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const double r = std::sqrt((i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c));
          s.distances[i + j * n + k * n * n] = std::clamp(std::max(r - 8.0, 5.0 - r), -5.0, 5.0);
        }
  };
  const double ball = 4.0 / 3.0 * M_PI * 512.0, cavity = 4.0 / 3.0 * M_PI * 125.0;
  struct Case {
    double gapSize;
    double volume;
  } cases[] = {{1.0, ball - cavity}, {3.0, ball}};
  for (const auto& k : cases) {
    PlainSurface s;
    field(s);
    s.gapSize = k.gapSize;
    s.Extract(true);
    const Arrays out = MeshArrays(s.output);
    EXPECT_TRUE(meshtable::ClosedAndOriented(out));
    EXPECT_NEAR(meshtable::SignedVolume(out), k.volume, 0.03 * k.volume) << k.gapSize;
  }
}

// Brute-force distance from a point to a triangle mesh: the least
// |TriangleDistance| over all triangles. A triangle is measured unless its
// box, grown by 1 % of its extent on each axis (the plane distance is taken
// up to barycentrics of -0.001, just outside the triangle), lies farther
// than the nearest vertex: no triangle gives more than the distance to its
// own corners, and none less than the distance to that grown box.
class NearestDistance {
 public:
  explicit NearestDistance(const Arrays& a) : a_(a) {
    for (int t = 0; t < a.triangles(); ++t) {
      std::array<double, 6> b{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
      for (int k = 0; k < 3; ++k)
        for (int x = 0; x < 3; ++x) {
          const double c = a.coords[3 * a.corners[3 * t + k] + x];
          b[x] = std::min(b[x], c);
          b[3 + x] = std::max(b[3 + x], c);
        }
      for (int x = 0; x < 3; ++x) {
        const double grow = 0.01 * (b[3 + x] - b[x]);
        b[x] -= grow;
        b[3 + x] += grow;
      }
      boxes_.push_back(b);
    }
  }
  double operator()(const double p[3]) const {
    double corner = 1e300;
    for (int v = 0; v < a_.vertices(); ++v)
      corner = std::min(corner, (MPoint(&a_.coords[3 * v]) - MPoint(p)).Length());
    const double bound = corner * (1 + 1e-9) + 1e-12;
    double best = 1e300;
    for (int t = 0; t < a_.triangles(); ++t) {
      const auto& b = boxes_[static_cast<std::size_t>(t)];
      double gap2 = 0;
      for (int x = 0; x < 3; ++x) {
        const double e = std::max({b[x] - p[x], p[x] - b[3 + x], 0.0});
        gap2 += e * e;
      }
      if (std::sqrt(gap2) > bound) continue;
      MPoint c[3];
      for (int k = 0; k < 3; ++k) c[k] = MPoint(&a_.coords[3 * a_.corners[3 * t + k]]);
      TrianglePlaneRecord plane;
      const MPoint nrm = (c[1] - c[0]).Cross(c[2] - c[0]);
      plane.halfArea = 0.5 * nrm.Length();
      plane.normal = plane.halfArea > 0 ? nrm * (0.5 / plane.halfArea) : nrm;
      plane.offset = -plane.normal.Dot(c[0]);
      bool inside = false;
      best = std::min(best, std::fabs(BoundSurfaces::TriangleDistance(MPoint(p), plane, c[0], c[1], c[2], inside)));
    }
    return best;
  }

 private:
  const Arrays& a_;
  std::vector<std::array<double, 6>> boxes_;
};

TEST(BoundSurfaces, BunnyBandThroughTheTable) {
  const Arrays bunny = meshtable::FromSample("bunny.obj");
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  for (int v = 0; v < bunny.vertices(); ++v)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], bunny.coords[3 * v + a]);
      hi[a] = std::max(hi[a], bunny.coords[3 * v + a]);
    }
  const double spacing = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) / 128.0;
  const double box[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  std::vector<Arrays> outputs;
  std::vector<std::vector<double>> fields;
  for (int threads : {1, 8}) {
    omp_set_num_threads(threads);
    OZI_Surface* h = Api().CreateLevelSetFromBox(box, spacing);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(Api().SurfaceSetMesh(h, bunny.triangles(), bunny.corners.data(), bunny.vertices(), bunny.coords.data(), false));
    const OZI_MeshGrid& g = *Api().SurfaceGetGrid(h);
    const double* v = Api().SurfaceGetGridValues(h);
    fields.emplace_back(v, v + g.count);
    if (threads == 1) {
      // Band nodes agree with brute force within 0.1 voxel at 90% or more of a sample.
      std::vector<int32_t> band;
      for (int32_t n = 0; n < g.count; ++n)
        if (std::fabs(v[n]) < 2.5) band.push_back(n);
      std::mt19937 rng(7);
      std::shuffle(band.begin(), band.end(), rng);
      band.resize(std::min<std::size_t>(band.size(), 150));
      const NearestDistance nearest(bunny);
      int good = 0;
      for (int32_t n : band) {
        const int32_t i = n % g.nx, j = (n % g.slice) / g.nx, k = n / g.slice;
        const double p[3] = {g.origin[0] + i * g.spacing, g.origin[1] + j * g.spacing, g.origin[2] + k * g.spacing};
        good += std::fabs(std::fabs(v[n]) - nearest(p) / g.spacing) < 0.1 ? 1 : 0;
      }
      EXPECT_GE(good, static_cast<int>(0.9 * band.size()));
    }
    ASSERT_TRUE(Api().SurfaceBuild(h, 0, 0));
    OZI_TriMesh* m = Api().SurfaceGetMesh(h);
    Arrays out;
    const int64_t nf = Api().MeshGetTriangleCount(m), nv = Api().MeshGetVertexCount(m);
    out.corners.assign(Api().MeshGetTriangles(m), Api().MeshGetTriangles(m) + 3 * nf);
    out.coords.assign(Api().MeshGetVertices(m), Api().MeshGetVertices(m) + 3 * nv);
    outputs.push_back(out);
    Api().DestroySurface(h);
  }
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_TRUE(meshtable::ClosedAndOriented(outputs[0]));
  const double volume = std::fabs(meshtable::SignedVolume(bunny));
  EXPECT_NEAR(meshtable::SignedVolume(outputs[0]), volume, 0.015 * volume);
  EXPECT_EQ(fields[0], fields[1]);
  EXPECT_EQ(outputs[0].corners, outputs[1].corners);
  EXPECT_EQ(outputs[0].coords, outputs[1].coords);
}

}  // namespace
