// The Kalvor library stand-in on its own: input checks, call order errors,
// stitching and splitting on import, the quad map's size and the L x L
// refinement of the export, guide curves in the cross field and the quad
// map, face scales in the quad map, and the per-thread report slot.
#include <Kalvor/Kalvor.h>
#include <Kalvor/Testing.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

struct Mesh {
  std::vector<float> positions;
  std::vector<int> indices;
  int vertices() const { return static_cast<int>(positions.size() / 3); }
  int triangles() const { return static_cast<int>(indices.size() / 3); }
};

const Mesh& cow() {
  static const Mesh mesh = [] {
    testsupport::SampleMesh s = testsupport::read_obj(testsupport::data_path("cow.obj"));
    Mesh m;
    for (const auto& v : s.vertices)
      for (int k = 0; k < 3; ++k) m.positions.push_back(static_cast<float>(v[k]));
    for (const auto& poly : s.faces)
      for (size_t i = 1; i + 1 < poly.size(); ++i) m.indices.insert(m.indices.end(), {poly[0], poly[i], poly[i + 1]});
    return m;
  }();
  return mesh;
}

// A work mesh of `m` owned by `basic`; false when the import fails.
bool load(Kalvor::Basic& basic, const Mesh& m, bool stitch = false) {
  Kalvor::Import::TriangleMesh import;
  import.set_stitch_boundary_on(stitch);
  if (!import.setup<float, int>(m.vertices(), 12, m.positions.data(), m.triangles(), m.indices.data()).ok())
    return false;
  basic.work_mesh().reset(import.release());
  return true;
}

bool field(Kalvor::Basic& basic) {
  return basic.direction_field_curvature_estimate(0.0001).ok() && basic.cross_field_compute(0.0).ok();
}

// A flat square grid of n x n points, each cell split along its diagonal
// from (i, j) to (i + 1, j + 1), tilted out of the coordinate planes.
Mesh tilted_grid(int n) {
  Mesh m;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float x = static_cast<float>(i), y = static_cast<float>(j);
      m.positions.insert(m.positions.end(), {0.8f * x + 0.36f * y, 0.6f * x - 0.48f * y, 0.8f * y});
    }
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      const int a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
      m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
    }
  return m;
}

// Mean angle in degrees between the cross field and the direction
// `along`, over the triangles that hold an edge of the curve `path`: the
// angle between `along` in the triangle's plane and the nearest arm of its
// cross.
double mean_angle_to_curve(const Mesh& m, const std::vector<int>& path, const std::array<double, 3>& along,
                           const Kalvor::ArrayT<Kalvor::Cross>& crosses) {
  double sum = 0;
  int count = 0;
  for (size_t k = 0; k + 1 < path.size(); ++k)
    for (int t = 0; t < m.triangles(); ++t) {
      const int* c = &m.indices[3 * static_cast<size_t>(t)];
      auto holds = [&](int v) { return c[0] == v || c[1] == v || c[2] == v; };
      if (!holds(path[k]) || !holds(path[k + 1])) continue;
      const Kalvor::Cross& x = crosses[static_cast<size_t>(t)];
      const double u = std::abs(x.d1[0] * along[0] + x.d1[1] * along[1] + x.d1[2] * along[2]);
      const double w = std::abs(x.d2[0] * along[0] + x.d2[1] * along[1] + x.d2[2] * along[2]);
      sum += std::atan2(std::min(u, w), std::max(u, w)) * 180.0 / M_PI;
      ++count;
    }
  return count > 0 ? sum / count : 180.0;
}

class KalvorLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { Kalvor::Testing::reset(); }
  void TearDown() override { Kalvor::Testing::reset(); }
};

}  // namespace

TEST_F(KalvorLibraryTest, ImportRefusesBadInputWithAMessage) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> good = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<float> with_nan = {0, 0, 0, 1, nan, 0, 0, 1, 0};
  const std::vector<int> tri = {0, 1, 2}, outside = {0, 1, 3}, negative = {0, -1, 2};
  struct Case {
    const char* name;
    int num_vertices, stride;
    const float* positions;
    int num_triangles;
    const int* indices;
    const char* message;
  };
  const Case cases[] = {
      {"NaN coordinate", 3, 12, with_nan.data(), 1, tri.data(), "vertex 1 has a non-finite coordinate"},
      {"index past the end", 3, 12, good.data(), 1, outside.data(), "triangle 0 names vertex 3, outside the mesh"},
      {"negative index", 3, 12, good.data(), 1, negative.data(), "triangle 0 names vertex -1, outside the mesh"},
      {"short stride", 3, 8, good.data(), 1, tri.data(), "vertex stride too small"},
      {"two vertices", 2, 12, good.data(), 1, tri.data(), "at least three vertices"},
      {"no triangles", 3, 12, good.data(), 0, tri.data(), "at least three vertices and one triangle"},
      {"null positions", 3, 12, nullptr, 1, tri.data(), "null position or index array"},
  };
  for (const Case& c : cases) {
    Kalvor::Import::TriangleMesh import;
    const Kalvor::Outcome o = import.setup<float, int>(c.num_vertices, c.stride, c.positions, c.num_triangles, c.indices);
    EXPECT_FALSE(o.ok()) << c.name;
    EXPECT_NE(std::string(o.error_message()).find(c.message), std::string::npos) << c.name << ": " << o.error_message();
    EXPECT_EQ(import.release(), nullptr) << c.name;
  }
}

TEST_F(KalvorLibraryTest, OperationsOutOfOrderOrWithoutAMeshFail) {
  Kalvor::Basic none;
  EXPECT_STREQ(none.cross_field_compute(0).error_message(), "no work mesh");
  EXPECT_STREQ(Kalvor::Map::Compute(nullptr).prepare().error_message(), "no work mesh");
  Kalvor::ArrayT<Kalvor::Cross> crosses;
  EXPECT_STREQ(Kalvor::CrossField::Query(nullptr).all(crosses).error_message(), "no work mesh");

  Kalvor::Basic basic;
  ASSERT_TRUE(load(basic, cow()));
  Kalvor::IWorkMesh* mesh = basic.work_mesh().get();
  EXPECT_FALSE(basic.cross_field_compute(0).ok());  // no direction field yet
  EXPECT_FALSE(Kalvor::CrossField::Query(mesh).all(crosses).ok());
  Kalvor::Map::Compute early(mesh);
  ASSERT_TRUE(early.prepare().ok());
  EXPECT_FALSE(early.commit().ok());  // no cross field yet
  Kalvor::Export::QuadMesh exported(mesh);
  EXPECT_FALSE(exported.extract().ok());  // no map yet
  Kalvor::ArrayT<int> quads;
  EXPECT_FALSE(exported.quad_indices<int>(quads).ok());
  EXPECT_FALSE(exported.set_refinement_level(0).ok());
  EXPECT_FALSE(exported.set_refinement_level(65).ok());
  std::vector<float> small(9);
  EXPECT_FALSE(Kalvor::Export::TriangleMesh(mesh).vertex_positions<float>(small.data(), small.size()).ok());
  Kalvor::Curve::Add::Batch batch(mesh);
  EXPECT_FALSE(batch.edge(1, 2).ok());  // before prepare
  ASSERT_TRUE(batch.prepare().ok());
  EXPECT_FALSE(batch.edge(1, 1).ok());
  EXPECT_FALSE(batch.edge(-1, 2).ok());
  EXPECT_FALSE(batch.edge(1, mesh->vertex_number()).ok());
  EXPECT_TRUE(batch.edge(1, 2).ok());
}

TEST_F(KalvorLibraryTest, ImportStitchesEqualPositionsAndSplitsTrianglesOnRequest) {
  // Two triangles that touch along x = 1 with their own copies of the edge:
  //   2/4---5
  //    | \  |
  //    0--1/3
  const Mesh two = {{0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0}, {0, 1, 2, 3, 5, 4}};
  Kalvor::Basic loose, stitched;
  ASSERT_TRUE(load(loose, two, false));
  ASSERT_TRUE(load(stitched, two, true));
  EXPECT_EQ(loose.work_mesh().get()->vertex_number(), 6);
  EXPECT_EQ(stitched.work_mesh().get()->vertex_number(), 4);
  std::vector<int> indices(6);
  ASSERT_TRUE(Kalvor::Export::TriangleMesh(stitched.work_mesh().get()).triangle_indices<int>(indices.data(), 6).ok());
  EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 1, 3, 2}));

  Kalvor::Testing::set_split_triangles(true);
  Kalvor::Basic split;
  ASSERT_TRUE(load(split, cow()));
  EXPECT_EQ(split.work_mesh().get()->vertex_number(), cow().vertices() + cow().triangles());
  EXPECT_EQ(split.work_mesh().get()->triangle_number(), 3 * cow().triangles());
}

TEST_F(KalvorLibraryTest, QuadMapMeetsTheTargetAndRefinementSplitsEachQuad) {
  Kalvor::Basic basic;
  ASSERT_TRUE(load(basic, cow()));
  ASSERT_TRUE(field(basic));
  Kalvor::IWorkMesh* mesh = basic.work_mesh().get();
  Kalvor::Map::Compute map(mesh);
  ASSERT_TRUE(map.prepare().ok());
  ASSERT_TRUE(map.set_target_face_number(300).ok());
  ASSERT_TRUE(map.set_target_face_number_tolerance(30).ok());
  Kalvor::Testing::set_call_log(true);
  ASSERT_TRUE(map.commit().ok());
  // The first request already lands within the tolerance: one remesher run.
  int runs = 0;
  for (const std::string& call : Kalvor::Testing::call_log()) runs += call == "Map::Compute::commit:preprocess";
  EXPECT_EQ(runs, 1);

  auto export_at = [&](int level, Kalvor::ArrayT<Kalvor::Vector3T<double>>& positions, Kalvor::ArrayT<int>& quads) {
    Kalvor::Export::QuadMesh exported(mesh);
    ASSERT_TRUE(exported.set_refinement_level(level).ok());
    ASSERT_TRUE(exported.extract().ok());
    ASSERT_TRUE(exported.vertex_positions<double>(positions).ok());
    ASSERT_TRUE(exported.quad_indices<int>(quads).ok());
    EXPECT_EQ(exported.symmetry_cut_number(), 0);
  };
  Kalvor::ArrayT<Kalvor::Vector3T<double>> p1, p3;
  Kalvor::ArrayT<int> q1, q3;
  export_at(1, p1, q1);
  export_at(3, p3, q3);
  const size_t num_quads = q1.size() / 4;
  EXPECT_NEAR(static_cast<double>(num_quads), 300.0, 30.0);
  // Undirected sides of the base quads, and how often each is used.
  std::map<std::pair<int, int>, int> sides;
  for (size_t f = 0; f < num_quads; ++f)
    for (int k = 0; k < 4; ++k) ++sides[std::minmax(q1[4 * f + k], q1[4 * f + (k + 1) % 4])];
  // L = 3: nine quads per quad, two new points per side, four inside.
  EXPECT_EQ(q3.size(), 9 * q1.size());
  EXPECT_EQ(p3.size(), p1.size() + 2 * sides.size() + 4 * num_quads);
  // Sides shared by two base quads stay shared after the split.
  std::map<std::pair<int, int>, int> fine_sides;
  for (size_t f = 0; f < q3.size() / 4; ++f)
    for (int k = 0; k < 4; ++k) ++fine_sides[std::minmax(q3[4 * f + k], q3[4 * f + (k + 1) % 4])];
  size_t shared = 0, fine_shared = 0;
  for (const auto& s : sides) shared += s.second == 2;
  for (const auto& s : fine_sides) fine_shared += s.second == 2;
  EXPECT_EQ(fine_shared, 3 * shared + 12 * num_quads);
  for (size_t i = 0; i < p1.size(); ++i) EXPECT_EQ(p3[i].x, p1[i].x);
}

TEST_F(KalvorLibraryTest, TheReportSlotBelongsToTheCallingThread) {
  struct Report : Kalvor::Progress::IReport {
    void report(const Kalvor::Progress::Info&) override {}
    bool abort_requested() override { return false; }
  } report;
  Kalvor::Progress::set_report(&report);
  Kalvor::Progress::IReport* seen_elsewhere = &report;
  std::thread([&] { seen_elsewhere = Kalvor::Progress::report(); }).join();
  EXPECT_EQ(seen_elsewhere, nullptr);
  EXPECT_EQ(Kalvor::Progress::report(), &report);
  Kalvor::Progress::set_report(nullptr);
}

// A straight guide curve laid on the edges of a grid is a staircase of
// diagonal and straight edges, 45 degrees apart: the cross field follows
// the line it stands for (mean angle below five degrees), not one kind of
// step, and the quad map puts quad vertices onto the curve.
TEST_F(KalvorLibraryTest, FieldAndQuadsFollowAGuideCurve) {
  const int n = 20;
  const Mesh grid = tilted_grid(n);
  // From (2, 2): a diagonal step, then a straight one, seven times: the line of slope 1/2.
  std::vector<int> path = {2 * n + 2};
  for (int k = 0; k < 14; ++k) path.push_back(path.back() + (k % 2 == 0 ? n + 1 : 1));
  const std::array<double, 3> along = [] {
    // Grid direction (2, 1) in space.
    std::array<double, 3> d = {2 * 0.8 + 0.36, 2 * 0.6 - 0.48, 0.8};
    const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& x : d) x /= l;
    return d;
  }();
  Kalvor::Basic basic;
  ASSERT_TRUE(load(basic, grid));
  Kalvor::IWorkMesh* mesh = basic.work_mesh().get();
  Kalvor::Curve::Add::Batch batch(mesh);
  ASSERT_TRUE(batch.prepare().ok());
  for (size_t k = 0; k + 1 < path.size(); ++k) ASSERT_TRUE(batch.edge(path[k], path[k + 1]).ok());
  ASSERT_TRUE(batch.commit().ok());
  ASSERT_TRUE(field(basic));
  Kalvor::ArrayT<Kalvor::Cross> crosses;
  ASSERT_TRUE(Kalvor::CrossField::Query(mesh).all(crosses).ok());
  ASSERT_EQ(crosses.size(), static_cast<size_t>(grid.triangles()));
  EXPECT_LT(mean_angle_to_curve(grid, path, along, crosses), 5.0);

  // The quad map puts a chain of quad vertices onto the curve: about one
  // per quad edge length along it (the grid spacing here).
  Kalvor::Map::Compute map(mesh);
  ASSERT_TRUE(map.prepare().ok());
  ASSERT_TRUE(map.set_target_face_number(300).ok());
  ASSERT_TRUE(map.commit().ok());
  Kalvor::Export::QuadMesh exported(mesh);
  ASSERT_TRUE(exported.extract().ok());
  Kalvor::ArrayT<Kalvor::Vector3T<double>> positions;
  ASSERT_TRUE(exported.vertex_positions<double>(positions).ok());
  int on_curve = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    const std::array<double, 3> p = {positions[i].x, positions[i].y, positions[i].z};
    double nearest = 1e300;
    for (size_t k = 0; k + 1 < path.size(); ++k) {
      const float* a = &grid.positions[3 * static_cast<size_t>(path[k])];
      const float* b = &grid.positions[3 * static_cast<size_t>(path[k + 1])];
      double ab[3], ap[3], t = 0, l2 = 0;
      for (int j = 0; j < 3; ++j) {
        ab[j] = b[j] - a[j];
        ap[j] = p[static_cast<size_t>(j)] - a[j];
        t += ab[j] * ap[j];
        l2 += ab[j] * ab[j];
      }
      t = std::clamp(t / l2, 0.0, 1.0);
      double d2 = 0;
      for (int j = 0; j < 3; ++j) d2 += (ap[j] - t * ab[j]) * (ap[j] - t * ab[j]);
      nearest = std::min(nearest, d2);
    }
    on_curve += nearest < 1e-8;
  }
  EXPECT_GE(on_curve, 10);
}

namespace {

// A sphere of radius `radius`: an icosahedron whose triangles are split in
// four `levels` times, the points pushed onto the sphere.
Mesh icosphere(int levels, double radius) {
  const double t = (1 + std::sqrt(5.0)) / 2;
  std::vector<std::array<double, 3>> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<int, int>, int> middle;
    auto mid = [&](int a, int b) {
      auto [it, added] = middle.emplace(std::minmax(a, b), static_cast<int>(p.size()));
      if (added) p.push_back({(p[a][0] + p[b][0]) / 2, (p[a][1] + p[b][1]) / 2, (p[a][2] + p[b][2]) / 2});
      return it->second;
    };
    std::vector<std::array<int, 3>> g;
    for (const auto& [a, b, c] : f) {
      const int ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
      g.insert(g.end(), {{a, ab, ca}, {b, bc, ab}, {c, ca, bc}, {ab, bc, ca}});
    }
    f = std::move(g);
  }
  Mesh m;
  for (const auto& q : p) {
    const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    for (double x : q) m.positions.push_back(static_cast<float>(x / l * radius));
  }
  for (const auto& t3 : f) m.indices.insert(m.indices.end(), {t3[0], t3[1], t3[2]});
  return m;
}

}  // namespace

// Face scales: the quads of the half sphere z > 0 given edge length factor
// s (the other half 1) come out s times as long as those of the other half
// (mean quad edge length of each half away from the equator, within 25 %),
// whatever the model's unit; the map stays all quads, closed and manifold,
// of the sphere's Euler characteristic, and on the sphere. No face scale,
// or all 1, leaves the map as it was without them. Scales that are not
// positive or out of range are refused.
TEST_F(KalvorLibraryTest, FaceScalesSetTheQuadSizeOfTheirRegion) {
  struct Case {
    double factor, radius;
    int target;
  } cases[] = {{4.0, 1e-3, 1200}, {0.5, 1e6, 1200}, {2.0, 1.0, 1200}, {2.0, 1e-3, 1200}};
  auto run = [](const Mesh& sphere, const std::vector<double>& scales, int target, std::vector<double>& positions,
                std::vector<int>& quads) {
    Kalvor::Basic basic;
    ASSERT_TRUE(load(basic, sphere));
    ASSERT_TRUE(field(basic));
    Kalvor::IWorkMesh* mesh = basic.work_mesh().get();
    Kalvor::Map::Compute map(mesh);
    ASSERT_TRUE(map.prepare().ok());
    ASSERT_TRUE(map.set_target_face_number(target).ok());
    ASSERT_TRUE(map.set_target_face_number_tolerance(target / 2).ok());  // one remesher run
    for (size_t t = 0; t < scales.size(); ++t)
      ASSERT_TRUE(map.set_face_target_edge_length_scales(static_cast<int>(t), scales[t], scales[t]).ok());
    const Kalvor::Outcome outcome = map.commit();
    ASSERT_TRUE(outcome.ok()) << outcome.error_message();
    Kalvor::Export::QuadMesh exported(mesh);
    ASSERT_TRUE(exported.extract().ok());
    Kalvor::ArrayT<Kalvor::Vector3T<double>> p;
    Kalvor::ArrayT<int> q;
    ASSERT_TRUE(exported.vertex_positions<double>(p).ok());
    ASSERT_TRUE(exported.quad_indices<int>(q).ok());
    positions.clear();
    for (size_t i = 0; i < p.size(); ++i) positions.insert(positions.end(), {p[i].x, p[i].y, p[i].z});
    quads.assign(q.data(), q.data() + q.size());
  };
  const Mesh unit = icosphere(4, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE("factor " + std::to_string(c.factor) + ", radius " + std::to_string(c.radius));
    Mesh sphere = unit;
    for (float& x : sphere.positions) x = static_cast<float>(x * c.radius);
    std::vector<double> scales(static_cast<size_t>(sphere.triangles()), 1.0);
    for (int t = 0; t < sphere.triangles(); ++t) {
      double z = 0;
      for (int k = 0; k < 3; ++k) z += sphere.positions[3 * static_cast<size_t>(sphere.indices[3 * t + k]) + 2];
      if (z > 0) scales[static_cast<size_t>(t)] = c.factor;
    }
    std::vector<double> P;
    std::vector<int> Q;
    run(sphere, scales, c.target, P, Q);
    ASSERT_FALSE(Q.empty());
    // Mean edge length of each half, edges within 0.3 radius of the equator left out.
    double sum[2] = {0, 0}, all = 0;
    int count[2] = {0, 0};
    std::map<std::pair<int, int>, int> uses;
    for (size_t f = 0; f < Q.size(); f += 4)
      for (int k = 0; k < 4; ++k) {
        const int a = Q[f + static_cast<size_t>(k)], b = Q[f + static_cast<size_t>((k + 1) % 4)];
        ++uses[std::minmax(a, b)];
        const double* pa = &P[3 * static_cast<size_t>(a)];
        const double* pb = &P[3 * static_cast<size_t>(b)];
        const double l = std::sqrt((pa[0] - pb[0]) * (pa[0] - pb[0]) + (pa[1] - pb[1]) * (pa[1] - pb[1]) +
                                   (pa[2] - pb[2]) * (pa[2] - pb[2]));
        all += l;
        const double z = (pa[2] + pb[2]) / 2 / c.radius;
        if (std::abs(z) < 0.3) continue;
        sum[z > 0] += l;
        ++count[z > 0];
      }
    ASSERT_GT(count[0], 20);
    ASSERT_GT(count[1], 20);
    const double ratio = (sum[1] / count[1]) / (sum[0] / count[0]);
    EXPECT_NEAR(ratio / c.factor, 1.0, 0.25) << "ratio " << ratio;
    // All quads (four distinct corners), closed, manifold, Euler characteristic 2, on the sphere.
    std::set<int> used(Q.begin(), Q.end());
    for (size_t f = 0; f < Q.size(); f += 4) EXPECT_EQ(std::set<int>(Q.begin() + f, Q.begin() + f + 4).size(), 4u);
    size_t bad = 0;
    for (const auto& e : uses) bad += e.second != 2;
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(static_cast<long>(used.size()) - static_cast<long>(uses.size()) + static_cast<long>(Q.size() / 4), 2);
    const double mean_edge = all / static_cast<double>(Q.size());
    for (int v : used) {
      const double* p = &P[3 * static_cast<size_t>(v)];
      EXPECT_LT(std::abs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - c.radius), mean_edge);
    }
  }
  // Scales of 1 everywhere give the map of no scales.
  std::vector<double> P0, P1;
  std::vector<int> Q0, Q1;
  run(unit, {}, 200, P0, Q0);
  run(unit, std::vector<double>(static_cast<size_t>(unit.triangles()), 1.0), 200, P1, Q1);
  EXPECT_EQ(Q0, Q1);
  EXPECT_EQ(P0, P1);
  // Refused scales.
  Kalvor::Basic basic;
  ASSERT_TRUE(load(basic, unit));
  Kalvor::Map::Compute map(basic.work_mesh().get());
  ASSERT_TRUE(map.prepare().ok());
  for (const std::array<double, 2> bad : {std::array<double, 2>{0.0, 1.0}, {-1.0, -1.0}, {1.0, 1e6}, {1e-6, 1.0}})
    EXPECT_FALSE(map.set_face_target_edge_length_scales(0, bad[0], bad[1]).ok()) << bad[0] << ' ' << bad[1];
  EXPECT_TRUE(map.set_face_target_edge_length_scales(0, 0.5, 2.0).ok());
}
