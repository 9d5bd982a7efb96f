// The Instant Meshes facade end to end: input checks, target scale,
// progress and cancellation, singularities, quad extraction on a sphere and
// on the bunny, thread-count independence, the failure out of time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "RemeshShared/retry_budget.h"
#include "Retopologizer.h"
#include "bvh.h"
#include "im_test_mesh.h"
#include "meshstats.h"
#include "remesh_log_capture.h"
#include "remesh_open_fixtures.h"
#include "RemeshShared/log_sink.h"

using namespace InstantMeshes;
using imtest::TriMesh;
using imtest::icosphere;

namespace {

// Distance from p to triangle (a, b, c) (closest-point regions).
float point_triangle_distance(const Vector3f& p, const Vector3f& a, const Vector3f& b, const Vector3f& c) {
  Vector3f ab = b - a, ac = c - a, ap = p - a;
  float d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return (p - a).norm();
  Vector3f bp = p - b;
  float d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return (p - b).norm();
  float vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return (p - (a + ab * (d1 / (d1 - d3)))).norm();
  Vector3f cp = p - c;
  float d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return (p - c).norm();
  float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return (p - (a + ac * (d2 / (d2 - d6)))).norm();
  float va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return (p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))))).norm();
  float denom = 1.0f / (va + vb + vc);
  return (p - (a + ab * (vb * denom) + ac * (vc * denom))).norm();
}

void feed(Retopologizer& r, const TriMesh& m) {
  ASSERT_TRUE(r.set_num_vertices(static_cast<int>(m.V.cols())));
  for (Eigen::Index i = 0; i < m.V.cols(); ++i) ASSERT_TRUE(r.set_vertex(static_cast<int>(i), m.V(0, i), m.V(1, i), m.V(2, i)));
  ASSERT_TRUE(r.set_num_faces(static_cast<int>(m.F.cols())));
  for (Eigen::Index i = 0; i < m.F.cols(); ++i)
    ASSERT_TRUE(r.set_face(static_cast<int>(i), static_cast<int>(m.F(0, i)), static_cast<int>(m.F(1, i)),
                           static_cast<int>(m.F(2, i))));
}

struct Recorder : Retopologizer::UpdateCallback {
  std::vector<double> progress;
  int stopAfter = -1;  // answer true from this many polls on
  int polls = 0;
  void update_progress(double p) override { progress.push_back(p); }
  bool interrupt_requested() override { return stopAfter >= 0 && polls++ >= stopAfter; }
};

struct Result {
  std::vector<Retopologizer::Point3> vertices;
  std::vector<int> faces;
  std::string log;
  double scale = 0;
};

Result remesh(const TriMesh& m, int faces, bool pureQuad, bool deterministic = true, int smoothing = 2,
              Recorder* optimizeCb = nullptr, Recorder* extractCb = nullptr) {
  Result res;
  Retopologizer r;
  feed(r, m);
  std::vector<Retopologizer::Point3> pv;
  std::vector<int> pf;
  testsupport::CaptureRemeshLog();
  r.preprocess(-1, faces, -1, -1, true, false, smoothing, deterministic, optimizeCb, pv, pf);
  r.optimize({});
  r.extract(pureQuad, extractCb, res.vertices, res.faces);
  res.log = testsupport::GetCapturedRemeshLog();
  res.scale = r.target_edge_length();
  return res;
}

// Checks that every edge of the quad mesh has exactly two faces and returns
// the Euler characteristic.
int closed_euler_characteristic(const Result& r) {
  std::map<std::pair<int, int>, int> edges;
  size_t nf = r.faces.size() / 4;
  for (size_t f = 0; f < nf; ++f)
    for (int k = 0; k < 4; ++k) {
      int a = r.faces[4 * f + static_cast<size_t>(k)], b = r.faces[4 * f + static_cast<size_t>((k + 1) % 4)];
      if (a != b) edges[std::minmax(a, b)]++;
    }
  for (auto& [e, c] : edges) EXPECT_EQ(c, 2) << e.first << "-" << e.second;
  return static_cast<int>(r.vertices.size()) - static_cast<int>(edges.size()) + static_cast<int>(nf);
}

}  // namespace

TEST(InstantMeshesFacade, InputChecksAndTargetScale) {
  Retopologizer r;
  EXPECT_FALSE(r.set_num_vertices(0));
  EXPECT_FALSE(r.set_num_faces(-3));
  std::vector<Retopologizer::Singularity> sing;
  std::vector<Retopologizer::Point3> v;
  std::vector<int> f;
  EXPECT_FALSE(r.get_singularities(sing));
  EXPECT_FALSE(r.optimize({}));
  EXPECT_FALSE(r.extract(false, nullptr, v, f));
  TriMesh sphere = icosphere(3);
  feed(r, sphere);
  EXPECT_FALSE(r.set_vertex(static_cast<int>(sphere.V.cols()), 0, 0, 0));
  EXPECT_FALSE(r.set_face(-1, 0, 1, 2));

  testsupport::CaptureRemeshLog();
  double area = compute_mesh_stats(sphere.F, sphere.V, true).mSurfaceArea;
  struct Case {
    double length;
    int faces, vertices;
    double expected;
  } cases[] = {{-1, -1, -1, std::sqrt(area / static_cast<double>(sphere.V.cols() / 16))},
               {-1, 500, 2000, std::sqrt(area / 500)},
               {-1, -1, 100, std::sqrt(area / 100)},
               {0.5, 500, 2000, 0.5}};
  for (const Case& c : cases) {
    r.preprocess(c.length, c.faces, c.vertices, -1, true, false, 0, true, nullptr, v, f);
    EXPECT_NEAR(r.target_edge_length(), c.expected, 1e-6 * c.expected);
  }
  testsupport::GetCapturedRemeshLog();
  // The preprocessed mesh is handed out.
  EXPECT_EQ(f.size() % 3, 0u);
  EXPECT_GE(v.size(), static_cast<size_t>(sphere.V.cols()));

  // A constraint outside the preprocessed mesh is rejected.
  Retopologizer::VertexConstraint bad;
  bad.vertex = static_cast<int>(v.size());
  EXPECT_FALSE(r.optimize({bad}));
}

TEST(InstantMeshesFacade, RejectsBadInput) {
  TriMesh sphere = icosphere(1);
  std::vector<Retopologizer::Point3> v;
  std::vector<int> f;
  testsupport::CaptureRemeshLog();
  {
    Retopologizer r;
    feed(r, sphere);
    r.set_face(3, 0, -1, 2);
    EXPECT_THROW(r.preprocess(-1, 100, -1, -1, true, false, 0, true, nullptr, v, f), std::runtime_error);
  }
  {
    Retopologizer r;
    feed(r, sphere);
    r.set_face(3, 0, static_cast<int>(sphere.V.cols()), 2);
    EXPECT_THROW(r.preprocess(-1, 100, -1, -1, true, false, 0, true, nullptr, v, f), std::runtime_error);
  }
  {
    Retopologizer r;
    feed(r, sphere);
    r.set_vertex(5, std::nan(""), 0, 0);
    EXPECT_THROW(r.preprocess(-1, 100, -1, -1, true, false, 0, true, nullptr, v, f), std::runtime_error);
  }
  {
    // All vertices in one point: no area, no usable edge length.
    Retopologizer r;
    TriMesh flat = sphere;
    flat.V.setZero();
    feed(r, flat);
    EXPECT_THROW(r.preprocess(-1, 100, -1, -1, true, false, 0, true, nullptr, v, f), std::runtime_error);
  }
  testsupport::GetCapturedRemeshLog();
}

TEST(InstantMeshesFacade, SphereToQuads) {
  TriMesh sphere = icosphere(4);
  Recorder opt, ext;
  Result res = remesh(sphere, 250, true, true, 2, &opt, &ext);
  double area = 4 * M_PI;
  EXPECT_NEAR(res.scale, std::sqrt(area / 250), 0.01 * std::sqrt(area / 250));

  // Progress: 0, then the orientation half, then the position half.
  ASSERT_GE(opt.progress.size(), 3u);
  EXPECT_EQ(opt.progress[0], 0.0);
  bool second = false;
  for (size_t i = 1; i < opt.progress.size(); ++i) {
    double p = opt.progress[i];
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 1.0);
    if (second) {
      EXPECT_GE(p, 0.5);
    }
    if (p > 0.5) second = true;
  }
  EXPECT_EQ(ext.progress, (std::vector<double>{0.0, 0.5, 1.0}));

  size_t quads = res.faces.size() / 4;
  EXPECT_NEAR(static_cast<double>(quads), 1000.0, 300.0);
  for (size_t q = 0; q < quads; ++q) {
    std::set<int> ids(res.faces.begin() + static_cast<long>(4 * q), res.faces.begin() + static_cast<long>(4 * q + 4));
    EXPECT_EQ(ids.size(), 4u);
    for (int id : ids) {
      EXPECT_GE(id, 0);
      EXPECT_LT(id, static_cast<int>(res.vertices.size()));
    }
  }
  for (const auto& p : res.vertices) EXPECT_NEAR(Vector3f(p[0], p[1], p[2]).norm(), 1.0f, 0.03f);
  EXPECT_EQ(closed_euler_characteristic(res), 2);

  const char* lines[] = {"Output mesh goals (approximate)", "   Edge length            = ",
                         "Building a directed edge data structure .. ", "Generating adjacency matrix .. ",
                         "Computing vertex normals .. ", "Computing dual vertex areas .. ", "Processing level 0 ..",
                         "Building multiresolution hierarchy ..", "Hierarchy construction took ",
                         "Setting to random solution .. ", "Constructing Bounding Volume Hierarchy .. ",
                         "Preprocessing is done. (total time excluding file I/O: ", "Optimizing orientation field .. ",
                         "Orientation field has ", "Optimizing position field .. ", "Step 1: Classifying ",
                         "Step 2: Collapsing ", "Step 3: Assigning vertices .. ", "Step 3a: Removing spurious vertices .. ",
                         "Step 4: Assigning positions to vertices .. ", "Step 5: Snapping and removing unnecessary edges .",
                         "Step 6: Orienting edges .. ", "Step 7: Extracting faces .. ", "Step 8: Filling holes .. ",
                         "Intermediate mesh statistics: ", "Step 9: Regular subdivision into pure quad mesh .. ",
                         "Step 10: Running 2 smoothing & reprojection steps ..", "Step 12: Reordering mesh for efficient access .. "};
  size_t pos = 0;
  for (const char* line : lines) {
    size_t found = res.log.find(line, pos);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) pos = found;
  }
  EXPECT_EQ(res.log.find("Step 11"), std::string::npos);
}

TEST(InstantMeshesFacade, BunnyPureQuad) {
  TriMesh bunny = imtest::load("bunny.obj");
  const int target = 1000;
  Result res = remesh(bunny, target, true);
  const int chi = closed_euler_characteristic(res);
  if (res.log.find("Not trying to fill a hole of degree ") == std::string::npos) {
    EXPECT_EQ(chi, 2);
  }
  EXPECT_NEAR(static_cast<double>(res.faces.size() / 4), 4.0 * target, 4.0 * target * 0.3);

  // Every output vertex is close to the input surface: exact point-triangle
  // distances over the triangles hashed near it.
  const float cell = 0.04f;
  auto key = [&](const Vector3f& p) {
    return std::array<int, 3>{static_cast<int>(std::floor(p.x() / cell)), static_cast<int>(std::floor(p.y() / cell)),
                              static_cast<int>(std::floor(p.z() / cell))};
  };
  std::map<std::array<int, 3>, std::vector<Eigen::Index>> grid;
  for (Eigen::Index f = 0; f < bunny.F.cols(); ++f) {
    Vector3f c = (bunny.V.col(bunny.F(0, f)) + bunny.V.col(bunny.F(1, f)) + bunny.V.col(bunny.F(2, f))) / 3.0f;
    grid[key(c)].push_back(f);
  }
  float worst = 0;
  for (const auto& q : res.vertices) {
    Vector3f p(q[0], q[1], q[2]);
    auto k = key(p);
    float best = std::numeric_limits<float>::infinity();
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          auto it = grid.find({k[0] + dx, k[1] + dy, k[2] + dz});
          if (it == grid.end()) continue;
          for (Eigen::Index f : it->second)
            best = std::min(best, point_triangle_distance(p, bunny.V.col(bunny.F(0, f)), bunny.V.col(bunny.F(1, f)),
                                                          bunny.V.col(bunny.F(2, f))));
        }
    worst = std::max(worst, best);
  }
  EXPECT_LT(worst, 0.25f * res.scale);
}

TEST(InstantMeshesFacade, SingularitiesWithoutCallbackAndAfterPreprocess) {
  TriMesh sphere = icosphere(3);
  Retopologizer r;
  feed(r, sphere);
  std::vector<Retopologizer::Point3> v;
  std::vector<int> f;
  std::vector<Retopologizer::Singularity> sing;
  testsupport::CaptureRemeshLog();
  r.preprocess(-1, 150, -1, -1, true, false, 0, true, nullptr, v, f);
  EXPECT_TRUE(r.optimize({}));
  testsupport::GetCapturedRemeshLog();
  EXPECT_TRUE(r.get_singularities(sing));
  EXPECT_FALSE(sing.empty());
  for (const auto& s : sing) {
    EXPECT_TRUE(s.valence == 3 || s.valence == 5);
    EXPECT_NEAR(Vector3f(s.position[0], s.position[1], s.position[2]).norm(), 1.0f, 0.05f);
  }
  testsupport::CaptureRemeshLog();
  r.preprocess(-1, 150, -1, -1, true, false, 0, true, nullptr, v, f);
  testsupport::GetCapturedRemeshLog();
  EXPECT_TRUE(r.get_singularities(sing));
  EXPECT_TRUE(sing.empty());
}

TEST(InstantMeshesFacade, StopRequestsEndPhasesEarly) {
  TriMesh cow = imtest::load("cow.obj");
  Retopologizer r;
  feed(r, cow);
  std::vector<Retopologizer::Point3> v;
  std::vector<int> f;
  Recorder stop;
  testsupport::CaptureRemeshLog();
  EXPECT_TRUE(r.preprocess(-1, 500, -1, -1, true, false, 2, true, &stop, v, f));
  stop.stopAfter = 0;
  EXPECT_FALSE(r.optimize({}));
  Recorder stopExtract;
  stopExtract.stopAfter = 0;
  EXPECT_FALSE(r.extract(false, &stopExtract, v, f));
  std::string log = testsupport::GetCapturedRemeshLog();
  EXPECT_EQ(log.find("Optimizing position field"), std::string::npos);
  EXPECT_EQ(log.find("Step 7"), std::string::npos);
  EXPECT_EQ(stopExtract.progress, (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_TRUE(f.empty());
  // The orientation phase was cut short: few progress reports.
  EXPECT_LE(stop.progress.size(), 4u);
  // A second extraction without a stop request completes: faces on the
  // field left half optimised, or a failure saying the topology was lost.
  auto extraction_completes = [](Retopologizer& stopped) {
    std::vector<Retopologizer::Point3> ev;
    std::vector<int> ef;
    testsupport::CaptureRemeshLog();
    try {
      EXPECT_TRUE(stopped.extract(false, nullptr, ev, ef));
      for (int id : ef) EXPECT_LT(id, static_cast<int>(ev.size()));
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("the input is closed with Euler characteristic"), std::string::npos)
          << e.what();
    }
    return testsupport::GetCapturedRemeshLog();
  };
  // No time for runs with shorter edges here (they would optimise afresh),
  // whatever budget the environment forces.
  const char* forcedBudget = std::getenv("REMESH_RETRY_BUDGET_SECONDS");
  const std::string keptBudget = forcedBudget ? forcedBudget : "";
  ASSERT_EQ(setenv("REMESH_RETRY_BUDGET_SECONDS", "0", 1), 0);
  r.set_retry_budget(std::make_shared<remesh_tools::RetryBudget>(0.0, 0.0));
  if (forcedBudget)
    setenv("REMESH_RETRY_BUDGET_SECONDS", keptBudget.c_str(), 1);
  else
    unsetenv("REMESH_RETRY_BUDGET_SECONDS");
  extraction_completes(r);
  // Those runs, on a small sphere whose optimisation was stopped at once:
  // the earlier stop request does not end them.
  Retopologizer small;
  feed(small, icosphere(3));
  Recorder stopSmall;
  testsupport::CaptureRemeshLog();
  EXPECT_TRUE(small.preprocess(-1, 150, -1, -1, true, false, 2, true, &stopSmall, v, f));
  stopSmall.stopAfter = 0;
  EXPECT_FALSE(small.optimize({}));
  testsupport::GetCapturedRemeshLog();
  const std::string smallLog = extraction_completes(small);
  EXPECT_NE(smallLog.find("Optimizing position field"), std::string::npos) << smallLog;
}

// A stop request during preprocessing ends it at the next poll (before the
// first step, or inside the subdivision): preprocess returns false and the
// later phases refuse to run until a preprocess completes.
TEST(InstantMeshesFacade, StopRequestEndsPreprocessing) {
  TriMesh cow = imtest::load("cow.obj");
  struct Case {
    int stopAfter;
    const char* logged;
  } cases[] = {{0, "Preprocessing interrupted."}, {3, "Subdividing mesh .. interrupted."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    Retopologizer r;
    feed(r, cow);
    std::vector<Retopologizer::Point3> v;
    std::vector<int> f;
    Recorder stop;
    stop.stopAfter = c.stopAfter;
    testsupport::CaptureRemeshLog();
    // Fine enough to need a long subdivision.
    EXPECT_FALSE(r.preprocess(-1, 400000, -1, -1, true, false, 2, true, &stop, v, f));
    EXPECT_FALSE(r.optimize({}));
    EXPECT_FALSE(r.extract(true, nullptr, v, f));
    const std::string log = testsupport::GetCapturedRemeshLog();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("Building multiresolution hierarchy"), std::string::npos) << log;
    EXPECT_TRUE(f.empty());
  }
}

// A target whose subdivided mesh exceeds the memory limit is refused before
// anything is allocated, naming the largest target that fits.
TEST(InstantMeshesFacade, TargetBeyondMemoryLimitIsRefused) {
  TriMesh cow = imtest::load("cow.obj");
  Retopologizer r;
  feed(r, cow);
  r.set_memory_limit(size_t(64) << 20);
  std::vector<Retopologizer::Point3> v;
  std::vector<int> f;
  testsupport::CaptureRemeshLog();
  double largest = 0;
  try {
    r.preprocess(-1, 25000000, -1, -1, true, false, 2, true, nullptr, v, f);
    ADD_FAILURE() << "no refusal";
  } catch (const Retopologizer::TargetTooLarge& e) {
    largest = e.largest;
    EXPECT_NE(std::string(e.what()).find("the largest target that fits is"), std::string::npos) << e.what();
  }
  EXPECT_GT(largest, 1000);
  EXPECT_LT(largest, 25000000);
  // The target named fits.
  EXPECT_TRUE(r.preprocess(-1, static_cast<int>(largest), -1, -1, true, false, 2, true, nullptr, v, f));
  const std::string log = testsupport::GetCapturedRemeshLog();
  EXPECT_NE(log.find("Subdividing mesh .. done"), std::string::npos);
}

TEST(InstantMeshesFacade, ResultIndependentOfThreadCount) {
  TriMesh elephant = imtest::load("elephant.obj");
  auto run = [&]() { return remesh(elephant, 1500, false); };
  Result one = imtest::with_threads(1, run);
  Result many = imtest::with_threads(8, run);
  EXPECT_EQ(one.faces, many.faces);
  ASSERT_EQ(one.vertices.size(), many.vertices.size());
  EXPECT_TRUE(one.vertices == many.vertices);
  EXPECT_FALSE(one.faces.empty());
}

// The parallel paths (graph colouring, collapse, copied vertices, edge
// classification and collapse) on a closed input of 13k faces without thin
// parts.
TEST(InstantMeshesFacade, ParallelModeGivesValidMesh) {
  TriMesh fandisk = imtest::load("fandisk.obj");
  Result res = remesh(fandisk, 1500, false, false);
  ASSERT_FALSE(res.faces.empty());
  std::map<std::pair<int, int>, int> edges;
  for (size_t f = 0; f + 3 < res.faces.size(); f += 4) {
    for (int k = 0; k < 4; ++k) {
      int a = res.faces[f + static_cast<size_t>(k)], b = res.faces[f + static_cast<size_t>((k + 1) % 4)];
      EXPECT_GE(a, 0);
      EXPECT_LT(a, static_cast<int>(res.vertices.size()));
      if (a != b) edges[std::minmax(a, b)]++;
    }
  }
  // Quad-dominant output of a closed input stays manifold.
  size_t folded = 0;
  for (auto& [e, c] : edges) folded += c > 2;
  EXPECT_EQ(folded, 0u);
  EXPECT_NEAR(static_cast<double>(res.faces.size() / 4), 1500.0, 450.0);
  EXPECT_NE(res.log.find("Step 1: Classifying "), std::string::npos);
  EXPECT_NE(res.log.find(" edges in parallel .. "), std::string::npos);
}

namespace {

// Share of the points at a quarter, half and three quarters of the input
// edges whose faces meet at more than `degrees` that lie within a tenth of
// the mean output edge of an output edge.
double crease_share_on_edges(const TriMesh& in, const Result& out, double degrees) {
  std::set<std::pair<int, int>> edges;
  for (size_t f = 0; f + 3 < out.faces.size(); f += 4)
    for (size_t k = 0; k < 4; ++k) {
      const int a = out.faces[f + k], b = out.faces[f + (k + 1) % 4];
      if (a != b) edges.insert(std::minmax(a, b));
    }
  auto at = [&](int v) {
    const auto& p = out.vertices[static_cast<size_t>(v)];
    return Vector3f(p[0], p[1], p[2]);
  };
  float mean = 0;
  for (const auto& [a, b] : edges) mean += (at(a) - at(b)).norm();
  mean /= static_cast<float>(std::max<size_t>(1, edges.size()));
  // Output edges bucketed by the cells of their ends and middle.
  auto cell = [&](const Vector3f& p) {
    return std::array<int, 3>{static_cast<int>(std::floor(p.x() / mean)), static_cast<int>(std::floor(p.y() / mean)),
                              static_cast<int>(std::floor(p.z() / mean))};
  };
  std::map<std::array<int, 3>, std::set<std::pair<int, int>>> grid;
  for (const auto& [a, b] : edges)
    for (float t : {0.0f, 0.5f, 1.0f}) grid[cell(at(a) * (1 - t) + at(b) * t)].insert({a, b});
  std::map<std::pair<int, int>, std::vector<Eigen::Index>> faces;
  for (Eigen::Index f = 0; f < in.F.cols(); ++f)
    for (int k = 0; k < 3; ++k)
      faces[std::minmax(static_cast<int>(in.F(k, f)), static_cast<int>(in.F((k + 1) % 3, f)))].push_back(f);
  auto normal = [&](Eigen::Index f) {
    const Vector3f a = in.V.col(in.F(0, f)), b = in.V.col(in.F(1, f)), c = in.V.col(in.F(2, f));
    return Vector3f((b - a).cross(c - a).normalized());
  };
  const float limit = static_cast<float>(std::cos(degrees * M_PI / 180.0));
  size_t near = 0, total = 0;
  for (const auto& [e, list] : faces) {
    if (list.size() != 2 || normal(list[0]).dot(normal(list[1])) > limit) continue;
    for (float t : {0.25f, 0.5f, 0.75f}) {
      const Vector3f p = in.V.col(e.first) * (1 - t) + in.V.col(e.second) * t;
      float best = std::numeric_limits<float>::infinity();
      const std::array<int, 3> c = cell(p);
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dz = -1; dz <= 1; ++dz) {
            auto it = grid.find({c[0] + dx, c[1] + dy, c[2] + dz});
            if (it == grid.end()) continue;
            for (const auto& [a, b] : it->second) {
              const Vector3f ab = at(b) - at(a);
              const float s = std::clamp((p - at(a)).dot(ab) / std::max(ab.squaredNorm(), 1e-30f), 0.0f, 1.0f);
              best = std::min(best, (p - (at(a) + s * ab)).norm());
            }
          }
      ++total;
      near += best <= 0.1f * mean;
    }
  }
  return total > 0 ? static_cast<double>(near) / static_cast<double>(total) : 0.0;
}

}  // namespace

// With a crease angle the sharp edges of the fan disk come out as chains of
// quad edges (the field follows them and the vertices near them are put
// onto them); without one far fewer of their points lie on quad edges. The
// output stays closed and of the input's Euler characteristic.
TEST(InstantMeshesFacade, CreasesLieOnQuadEdges) {
  const TriMesh fandisk = imtest::load("fandisk.obj");
  struct Case {
    bool pureQuad;
    double creaseAngle;  // degrees; negative: no creases
    double leastShare, mostShare;
  };
  for (const Case& c : {Case{true, 30, 0.95, 1}, Case{true, -1, 0, 0.5}, Case{false, 30, 0.93, 1}}) {
    SCOPED_TRACE(std::string(c.pureQuad ? "pure quads" : "quad-dominant") + ", crease angle " +
                 std::to_string(c.creaseAngle));
    Retopologizer r;
    feed(r, fandisk);
    Result res;
    std::vector<Retopologizer::Point3> pv;
    std::vector<int> pf;
    testsupport::CaptureRemeshLog();
    ASSERT_TRUE(r.preprocess(-1, 300, -1, c.creaseAngle, true, false, 2, true, nullptr, pv, pf));
    ASSERT_TRUE(r.optimize({}));
    ASSERT_TRUE(r.extract(c.pureQuad, nullptr, res.vertices, res.faces));
    res.log = testsupport::GetCapturedRemeshLog();
    const double share = crease_share_on_edges(fandisk, res, 30);
    EXPECT_GE(share, c.leastShare);
    EXPECT_LE(share, c.mostShare);
    EXPECT_EQ(closed_euler_characteristic(res), 2);
  }
}

namespace {

// Torus about the z axis, radii 1 and 0.3: 24 x 12 squares split into
// triangles, faces pointing out.
TriMesh crease_test_torus() {
  const int around = 24, across = 12;
  TriMesh m;
  m.V.resize(3, around * across);
  m.F.resize(3, 2 * around * across);
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < across; ++j) {
      const double u = 2 * M_PI * i / around, v = 2 * M_PI * j / across, w = 1 + 0.3 * std::cos(v);
      m.V.col(i * across + j) = Vector3f(static_cast<float>(w * std::cos(u)), static_cast<float>(w * std::sin(u)),
                                         static_cast<float>(0.3 * std::sin(v)));
    }
  Eigen::Index f = 0;
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < across; ++j) {
      const int a = i * across + j, b = (i + 1) % around * across + j, c = (i + 1) % around * across + (j + 1) % across,
                d = i * across + (j + 1) % across;
      for (const std::array<int, 3>& t : {std::array<int, 3>{a, b, c}, std::array<int, 3>{a, c, d}}) {
        for (int k = 0; k < 3; ++k) m.F(k, f) = static_cast<uint32_t>(t[static_cast<size_t>(k)]);
        ++f;
      }
    }
  return m;
}

}  // namespace

// A crease angle that makes creases of every edge of a curved mesh (a
// torus whose faces meet at 15 and 30 degrees, creases from 5): held
// crease lines force a lattice that loses the handle; the run is repeated
// with the creases free and keeps the topology.
TEST(InstantMeshesFacade, CreasesEverywhereKeepTheTopology) {
  const TriMesh torus = crease_test_torus();
  Retopologizer r;
  feed(r, torus);
  Result res;
  std::vector<Retopologizer::Point3> pv;
  std::vector<int> pf;
  testsupport::CaptureRemeshLog();
  bool ok = false;
  try {
    ok = r.preprocess(-1, 60, -1, 5.0, true, false, 2, true, nullptr, pv, pf) && r.optimize({}) &&
         r.extract(false, nullptr, res.vertices, res.faces);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  res.log = testsupport::GetCapturedRemeshLog();
  ASSERT_TRUE(ok);
  EXPECT_EQ(closed_euler_characteristic(res), 0);
  EXPECT_NE(res.log.find("running again with the creases free"), std::string::npos);
}

namespace {

// Out of time among the lengths between the one that kept the topology and
// the last that lost it, the failure names what the last run lost (it named
// "the topology"). A log sink holds up the first of those runs until the
// budget is spent, so that the budget refuses the second. The genus-9 plate
// of bars at 30 lattice faces: edge lengths 1.17 and 1.08 both lose it.
TEST(InstantMeshesFacade, OutOfTimeAmongLengthsBetweenNamesTheLastFault) {
  const testsupport::SampleMesh block = testsupport::barred_block(7, 1);
  TriMesh m;
  m.V.resize(3, static_cast<Eigen::Index>(block.vertices.size()));
  for (size_t i = 0; i < block.vertices.size(); ++i)
    for (int k = 0; k < 3; ++k) m.V(k, static_cast<Eigen::Index>(i)) = static_cast<float>(block.vertices[i][k]);
  m.F.resize(3, static_cast<Eigen::Index>(block.faces.size()));
  for (size_t f = 0; f < block.faces.size(); ++f)
    m.F.col(static_cast<Eigen::Index>(f)) << block.faces[f][0], block.faces[f][1], block.faces[f][2];
  Retopologizer r;
  feed(r, m);
  std::vector<Retopologizer::Point3> v;
  std::vector<int> f;
  ASSERT_TRUE(r.preprocess(-1, 30, -1, -1, true, false, 2, true, nullptr, v, f));
  ASSERT_TRUE(r.optimize({}));
  // A budget of 6 s after the first run, whatever the environment forces.
  const double seconds = 6;
  const char* forced = std::getenv("REMESH_RETRY_BUDGET_SECONDS");
  const std::string kept = forced ? forced : "";
  unsetenv("REMESH_RETRY_BUDGET_SECONDS");
  r.set_retry_budget(std::make_shared<remesh_tools::RetryBudget>(0.0, seconds));
  if (forced) setenv("REMESH_RETRY_BUDGET_SECONDS", kept.c_str(), 1);
  std::string log;
  bool held = false;
  remesh_log::ScopedSink sink([&](remesh_log::Level, const std::string& line) {
    log += line + "\n";
    if (held || line.rfind("Trying edge length", 0) != 0) return;
    held = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 0.5));
  });
  try {
    r.extract(true, nullptr, v, f);
    ADD_FAILURE() << "extract kept " << f.size() / 4 << " quads\n" << log;
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("the retries ran out of their time budget"), std::string::npos) << what;
    EXPECT_NE(what.find("; the last fault: the input is closed with Euler characteristic -16 but the quad mesh at "
                        "edge length "),
              std::string::npos)
        << what << "\n" << log;
    EXPECT_NE(log.find("loses the topology too"), std::string::npos) << log;
  }
  EXPECT_TRUE(held) << log;
}

}  // namespace
