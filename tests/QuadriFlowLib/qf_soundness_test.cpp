// Sound results or a clear failure, through the facade and the qf_remesh
// tool.
#include "Retopologizer.h"
#include "RemeshShared/crossing_faces.h"
#include "qf_facade_support.h"
#include "local_sat.h"
#include "qf_fixtures.h"
#include "qf_remesh_tool.h"
#include "qf_scratch.h"
#include "solver_state.h"
#include "remesh_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using QuadriFlow::Retopologizer;
using Point3 = Retopologizer::Point3;

using qftest::set_mesh;

using qftest::write_obj;

// Shortest quad edge over the mean quad edge.
double shortest_edge_ratio(const std::vector<std::array<double, 3>>& v, const std::vector<int>& quads) {
  double shortest = 1e300, sum = 0;
  for (size_t f = 0; f + 3 < quads.size(); f += 4)
    for (int k = 0; k < 4; ++k) {
      const auto& a = v[quads[f + k]];
      const auto& b = v[quads[f + (k + 1) % 4]];
      const double l = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                 (a[2] - b[2]) * (a[2] - b[2]));
      shortest = std::min(shortest, l);
      sum += l;
    }
  return quads.empty() ? 0 : shortest / (sum / static_cast<double>(quads.size()));
}

// Quads of `m` through the facade (preprocess, optimize, extract), the
// vertices widened to double.
void remesh_with_facade(const qftest::TriMesh& m, int target, bool align, std::vector<std::array<double, 3>>& wide,
                        std::vector<int>& quads) {
  Retopologizer r;
  set_mesh(r, m);
  std::vector<Point3> v;
  ASSERT_TRUE(r.preprocess(target, false, align, false, false, false, nullptr, v, quads));
  ASSERT_TRUE(r.optimize({}));
  ASSERT_TRUE(r.extract(nullptr, v, quads));
  wide.clear();
  for (const Point3& p : v) wide.push_back({p[0], p[1], p[2]});
}

// 2 x 2 grid with a fin triangle standing on its interior edge 4-8 (the
// diagonal of the upper right square): that edge lies in three faces.
qftest::TriMesh finned_grid() {
  qftest::TriMesh m = qftest::grid(2);
  m.vertices.emplace_back(1.5, 1.5, 1.0);
  m.faces.push_back({4, 8, static_cast<int>(m.vertices.size()) - 1});
  return m;
}

TEST(QuadriFlowSoundness, NonManifoldEdgeIsRefusedUpFront) {
  // Unit square whose second triangle runs the same way as the first along
  // their diagonal 2-0.
  qftest::TriMesh turned;
  turned.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  turned.faces = {{0, 1, 2}, {0, 3, 2}};
  const struct {
    const char* name;
    qftest::TriMesh mesh;
    const char* message;
  } cases[] = {{"fin", finned_grid(), "not manifold: edge 4-8 is shared by 3 faces"},
               {"turned face", turned, "run the same way along edge 0-2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Retopologizer r;
    set_mesh(r, c.mesh);
    std::vector<Point3> v;
    std::vector<int> f;
    testsupport::CaptureRemeshLog();
    try {
      r.preprocess(20, false, false, false, false, false, nullptr, v, f);
      ADD_FAILURE() << "input was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(testsupport::GetCapturedRemeshLog(), "");
    EXPECT_FALSE(r.optimize({}));
  }

  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("fin"), in = fs::path(dir) / "fin.obj", out = fs::path(dir) / "out.obj";
  write_obj(in, finned_grid());
  const qftest::ToolRun run = qftest::run_qf_remesh(dir, qftest::quoted(in) + " " + qftest::quoted(out) + " 20");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("not manifold"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(out));
}

TEST(QuadriFlowSoundness, OptimizeCanBeRepeated) {
  for (bool adaptive : {false, true}) {
    SCOPED_TRACE(adaptive ? "adaptive" : "uniform");
    Retopologizer r;
    set_mesh(r, qftest::icosphere(2));
    std::vector<Point3> v;
    std::vector<int> f;
    ASSERT_TRUE(r.preprocess(100, false, false, adaptive, false, false, nullptr, v, f));
    ASSERT_TRUE(r.optimize({}));
    ASSERT_TRUE(r.extract(nullptr, v, f));
    const std::vector<int> first = f;
    ASSERT_TRUE(r.optimize({}));
    ASSERT_TRUE(r.extract(nullptr, v, f));
    const qftest::QuadStats s = qftest::check_quads(v.size(), f);
    EXPECT_TRUE(s.valid);
    EXPECT_TRUE(s.manifold);
    EXPECT_EQ(s.boundary_edges, 0);
    EXPECT_EQ(s.euler, 2);
    EXPECT_NEAR(static_cast<double>(f.size()), static_cast<double>(first.size()), 0.2 * first.size());
  }
}

// Edge tables of `copies` separate valence-3 fans, each with one flipped
// face whose values all lie in -1..1: one SAT region per fan.
void load_flipped_fans(qflow::SolverState& s, int copies) {
  qftest::TriMesh m;
  const std::vector<Eigen::Vector2i> uv = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  std::vector<Eigen::Vector2i> lattice;
  for (int c = 0; c < copies; ++c) {
    const int o = 4 * c;
    for (const auto& p : uv) {
      m.vertices.emplace_back(0, 0, 0);
      lattice.push_back(p);
    }
    m.faces.push_back({o, o + 1, o + 2});
    m.faces.push_back({o, o + 2, o + 3});
    m.faces.push_back({o, o + 3, o + 1});
  }
  qftest::EdgeGraph g = qftest::edge_graph(m);
  for (size_t f = 0; f < m.faces.size(); ++f)
    for (int k = 0; k < 3; ++k) {
      const int a = m.faces[f][k], b = m.faces[f][(k + 1) % 3];
      g.values[g.ids[f][k]] = lattice[std::max(a, b)] - lattice[std::min(a, b)];
    }
  s.face_edges = g.ids;
  s.face_edge_rotations = g.orients;
  s.edge_diff = g.values;
  s.changeable = g.allow;
  s.edge_ends.assign(g.values.size(), Eigen::Vector2i::Zero());
  s.hierarchy.faces.resize(3, static_cast<Eigen::Index>(m.faces.size()));
  s.use_sat_flip_removal = 1;
}

TEST(QuadriFlowSoundness, SatPassKeepsToItsBudget) {
  if (qflow::FindOnSearchPath("timeout").empty()) GTEST_SKIP() << "timeout not installed";
  qftest::ScratchEnvironment env;
  const std::string bin = env.folder("bin"), tmp = env.folder("tmp");
  const std::string runs = env.folder("log") + "/runs";
  qftest::ScratchEnvironment::set("TMPDIR", tmp);
  qftest::ScratchEnvironment::set("PATH", bin + ":" + std::getenv("PATH"));

  // A solver that answers "no solution" at once: only 3 runs are allowed.
  qftest::ScratchEnvironment::script(bin, "minisat", "echo run >> '" + runs + "'\necho UNSAT > \"$2\"\n");
  {
    qflow::SolverState s;
    load_flipped_fans(s, 12);
    s.sat_region_budget = 3;
    testsupport::CaptureRemeshLog();
    s.RemoveFlipsWithSat();
    const std::string err = testsupport::GetCapturedRemeshLog();
    std::ifstream log(runs);
    int count = 0;
    for (std::string line; std::getline(log, line);) ++count;
    EXPECT_EQ(count, 3);
    EXPECT_NE(err.find("SAT flip removal cut short"), std::string::npos) << err;
    EXPECT_NE(err.find("12 flipped faces left"), std::string::npos) << err;
    // Nothing is left for a further pass on the same state (the facade's
    // extra extraction tries share one budget).
    EXPECT_EQ(s.sat_region_budget, 0);
    EXPECT_EQ(s.sat_time_budget, 0);
  }

  // A solver that never answers and ignores the stop signal: the pass ends
  // soon after its 1 s budget (the bound below is loose on purpose).
  qftest::ScratchEnvironment::script(bin, "minisat", "trap '' TERM\nwhile :; do sleep 1; done\n");
  {
    qflow::SolverState s;
    load_flipped_fans(s, 12);
    s.sat_time_budget = 1;
    const auto start = std::chrono::steady_clock::now();
    testsupport::CaptureRemeshLog();
    s.RemoveFlipsWithSat();
    const std::string err = testsupport::GetCapturedRemeshLog();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1 + 10);
    EXPECT_NE(err.find("SAT flip removal cut short"), std::string::npos) << err;
  }
  EXPECT_TRUE(qftest::folder_is_empty(tmp));
}

// Open inputs, through the tool's defaults (boundary alignment on for a
// border) and through the facade with and without boundary alignment: no
// quad edge of (nearly) zero length, and the one border loop is kept with
// none gained (small border loops of the quads that run along the input's
// border were closed as holes: a single triangle came out as a closed
// pillow).
TEST(QuadriFlowSoundness, OpenInputsKeepTheirBorderLoopWithoutCollapsedEdges) {
  qftest::TriMesh triangle;
  triangle.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  triangle.faces = {{0, 1, 2}};
  qftest::TriMesh square;
  square.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  square.faces = {{0, 1, 2}, {0, 2, 3}};
  const struct {
    const char* name;
    qftest::TriMesh mesh;
    int target;
  } cases[] = {{"single triangle", triangle, 100}, {"single triangle, coarse", triangle, 20},
               {"unit square", square, 100},       {"unit square, coarse", square, 30},
               {"grid", qftest::grid(6), 200},      {"grid, coarse", qftest::grid(6), 50}};

  auto expect_sound = [](const std::vector<std::array<double, 3>>& v, const std::vector<int>& quads) {
    ASSERT_FALSE(quads.empty());
    const qftest::QuadStats s = qftest::check_quads(v.size(), quads);
    EXPECT_TRUE(s.valid);
    EXPECT_TRUE(s.manifold);
    EXPECT_EQ(s.euler, 1);
    EXPECT_EQ(qftest::border_loops(v.size(), quads, 4), 1);
    EXPECT_GT(shortest_edge_ratio(v, quads), 1e-3);
  };

  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("open");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = dir / "in.obj", out = dir / "out.obj";
    write_obj(in, c.mesh);
    testsupport::SampleMesh result;
    std::vector<int> quads;
    ASSERT_NO_FATAL_FAILURE(qftest::remesh_to_quads(dir, in, out, c.target, "", result, quads));
    expect_sound(result.vertices, quads);

    for (bool align : {false, true}) {
      SCOPED_TRACE(align ? "aligned to the border" : "not aligned");
      std::vector<std::array<double, 3>> wide;
      std::vector<int> f;
      remesh_with_facade(c.mesh, c.target, align, wide, f);
      if (HasFatalFailure()) return;
      expect_sound(wide, f);
    }
  }
}

// Closed inputs: closed quads of the same Euler characteristic, or a
// failure that says why, through the facade and the tool. The facade run
// of the slab with 2 x 2 holes (its quads lose the holes on the first
// lattice) and both runs of the torus with a thin handle are those of
// ClosedInputsKeepTheirGenus, which demands success and checks more: they
// run there only.
TEST(QuadriFlowSoundness, ClosedInputsStayClosedOrFail) {
  const struct {
    const char* name;
    qftest::TriMesh mesh;
    int target;
    bool through_facade;
  } cases[] = {{"slab with 2 x 2 holes", qftest::holed_slab(2, 0.3, 1), 120, false},
               // Coarse enough that the fan split of the extraction went
               // astray (vertex indices past the end).
               {"slab with 4 x 4 holes, coarse", qftest::holed_slab(4, 0.3, 1), 300, true}};
  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("closed");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qftest::Topology in = qftest::topology(c.mesh.vertices.size(), qftest::flat_faces(c.mesh), 3);
    ASSERT_EQ(in.border_edges, 0);
    if (c.through_facade) {
      Retopologizer r;
      set_mesh(r, c.mesh);
      std::vector<Point3> v;
      std::vector<int> f;
      ASSERT_TRUE(r.preprocess(c.target, false, false, false, false, false, nullptr, v, f));
      ASSERT_TRUE(r.optimize({}));
      try {
        ASSERT_TRUE(r.extract(nullptr, v, f));
        const qftest::Topology out = qftest::topology(v.size(), f, 4);
        EXPECT_EQ(out.border_edges, 0);
        EXPECT_EQ(out.euler, in.euler);
        EXPECT_TRUE(qftest::check_quads(v.size(), f).manifold);
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("the input is closed"), std::string::npos) << e.what();
      }
    }

    const fs::path input = dir / "in.obj", output = dir / "out.obj";
    write_obj(input, c.mesh);
    const qftest::ToolRun run = qftest::run_qf_remesh(
        dir, qftest::quoted(input) + " " + qftest::quoted(output) + " " + std::to_string(c.target));
    if (run.exit_code == 0) {
      const testsupport::SampleMesh result = testsupport::read_obj(output.string());
      std::vector<int> quads;
      ASSERT_TRUE(qftest::quads_of(result, quads));
      const qftest::Topology out = qftest::topology(result.vertices.size(), quads, 4);
      EXPECT_EQ(out.border_edges, 0);
      EXPECT_EQ(out.euler, in.euler);
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.err.find("the input is closed"), std::string::npos) << run.err;
      EXPECT_FALSE(fs::exists(output));
    }
    fs::remove(output);
  }
}

// Closed inputs whose quads lost a thin part (a handle cut into two border
// loops, holes collapsed at the first lattice) were refused; the extraction
// now bridges the loops or retries on a finer lattice and keeps the genus.
TEST(QuadriFlowSoundness, ClosedInputsKeepTheirGenus) {
  const struct {
    const char* name;
    qftest::TriMesh mesh;
    int target;
    bool through_tool;
  } cases[] = {{"slab with 2 x 2 holes", qftest::holed_slab(2, 0.3, 1), 120, false},
               {"slab with 2 x 2 thin-walled holes", qftest::holed_slab(2, 0.2, 1), 120, false},
               {"torus with a thin handle", qftest::thin_handle_torus(0.01, 96, 24), 300, true}};
  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("genus");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qftest::Topology in = qftest::topology(c.mesh.vertices.size(), qftest::flat_faces(c.mesh), 3);
    auto check = [&](const std::vector<std::array<double, 3>>& v, const std::vector<int>& f) {
      const qftest::QuadStats s = qftest::check_quads(v.size(), f);
      EXPECT_TRUE(s.valid);
      EXPECT_TRUE(s.manifold);
      EXPECT_EQ(s.boundary_edges, 0);
      EXPECT_EQ(s.euler, in.euler);
      const double ratio = shortest_edge_ratio(v, f);
      EXPECT_GT(ratio, 1e-3);
      // Every vertex within one mean quad edge of the input.
      const double mean = [&] {
        double sum = 0;
        for (size_t q = 0; q + 3 < f.size(); q += 4)
          for (int k = 0; k < 4; ++k) {
            const auto &a = v[f[q + k]], &b = v[f[q + (k + 1) % 4]];
            sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
          }
        return sum / static_cast<double>(f.size());
      }();
      double worst = 0;
      qftest::SurfaceDistance to_input(c.mesh);
      for (const auto& p : v) worst = std::max(worst, to_input({p[0], p[1], p[2]}));
      EXPECT_LT(worst, mean);
    };

    std::vector<std::array<double, 3>> wide;
    std::vector<int> f;
    remesh_with_facade(c.mesh, c.target, false, wide, f);
    if (HasFatalFailure()) return;
    check(wide, f);

    if (!c.through_tool) continue;
    const fs::path input = dir / "in.obj", output = dir / "out.obj";
    write_obj(input, c.mesh);
    testsupport::SampleMesh result;
    std::vector<int> quads;
    ASSERT_NO_FATAL_FAILURE(qftest::remesh_to_quads(dir, input, output, c.target, "", result, quads));
    check(result.vertices, quads);
  }
}

// Quads `v`/`f` of the spiked sphere `m`: closed manifold quads of Euler
// characteristic 2 with no edge collapsed, every input vertex (the tip
// included) within 2.5 mean quad edges of them and every quad vertex within
// one of the input.
void expect_spiked_sphere_covered(const qftest::TriMesh& m, const std::vector<std::array<double, 3>>& v,
                                  const std::vector<int>& f) {
  const qftest::QuadStats s = qftest::check_quads(v.size(), f);
  EXPECT_TRUE(s.valid);
  EXPECT_TRUE(s.manifold);
  EXPECT_EQ(s.boundary_edges, 0);
  EXPECT_EQ(s.euler, 2);
  EXPECT_GT(shortest_edge_ratio(v, f), 1e-3);
  qftest::TriMesh quads;
  double mean = 0;
  for (const auto& p : v) quads.vertices.emplace_back(p[0], p[1], p[2]);
  for (size_t q = 0; q + 3 < f.size(); q += 4) {
    quads.faces.push_back({f[q], f[q + 1], f[q + 2]});
    quads.faces.push_back({f[q], f[q + 2], f[q + 3]});
    for (int k = 0; k < 4; ++k) mean += (quads.vertices[f[q + k]] - quads.vertices[f[q + (k + 1) % 4]]).norm();
  }
  mean /= static_cast<double>(f.size());
  EXPECT_LT(qftest::surface_distance(m.vertices[0], quads), 2.5 * mean);
  double uncovered = 0;
  for (const Eigen::Vector3d& p : m.vertices) uncovered = std::max(uncovered, qftest::surface_distance(p, quads));
  EXPECT_LT(uncovered, 2.5 * mean);
  double off = 0;
  for (const Eigen::Vector3d& p : quads.vertices) off = std::max(off, qftest::surface_distance(p, m));
  EXPECT_LT(off, mean);
}

// A unit sphere with a thin spike: the quads ended 5 (32 x 16 sphere,
// spike 2 radii long, 150 quads) and 9 (3 radii, 200 quads) mean quad edges
// short of the tip (the tip's vertices folded into one quad vertex by the
// flip removal, or eaten by valence-2 removals) without any change of
// topology; the coarser sphere below ends 4 and 5 mean edges short with
// quad vertices not drawn onto the tip. Every input vertex (the tip
// included) must lie within 2.5 mean edges of the quads (the same sphere
// at 250 quads runs with the sample tests).
TEST(QuadriFlowSoundness, ThinSpikeKeepsItsTip) {
  const struct {
    int segments, rings;
    double spike;
    int target;
  } cases[] = {{24, 12, 2.0, 100}, {24, 12, 3.0, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.segments) + " x " + std::to_string(c.rings) + ", spike " + std::to_string(c.spike));
    const qftest::TriMesh m = qftest::spiked_sphere(c.segments, c.rings, c.spike);
    std::vector<std::array<double, 3>> v;
    std::vector<int> f;
    remesh_with_facade(m, c.target, false, v, f);
    if (HasFatalFailure()) return;
    expect_spiked_sphere_covered(m, v, f);
  }
}

// Around a 24 x 12 sphere whose 3-radii spike the quads of 200 stop short
// of (its tip about 7.7 mean quad edges from them, on every lattice tried):
// such a run fails and says so; its neighbours keep the tip.
TEST(QuadriFlowSoundness, SpikeTipLeftOutFailsTheRun) {
  const struct {
    int segments, rings;
    double spike;
    int target;
    bool kept;
  } cases[] = {{24, 12, 3.0, 200, false}, {24, 12, 3.5, 200, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.segments) + " x " + std::to_string(c.rings) + ", spike " + std::to_string(c.spike) +
                 ", " + std::to_string(c.target) + " quads");
    const qftest::TriMesh m = qftest::spiked_sphere(c.segments, c.rings, c.spike);
    Retopologizer r;
    set_mesh(r, m);
    std::vector<Point3> v;
    std::vector<int> f;
    ASSERT_TRUE(r.preprocess(c.target, false, false, false, false, false, nullptr, v, f));
    ASSERT_TRUE(r.optimize({}));
    std::string error;
    try {
      ASSERT_TRUE(r.extract(nullptr, v, f));
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    if (!c.kept) {
      EXPECT_NE(error.find("stop short of a thin tip of the input"), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(error, "");
    std::vector<std::array<double, 3>> wide;
    for (const Point3& p : v) wide.push_back({p[0], p[1], p[2]});
    expect_spiked_sphere_covered(m, wide, f);
  }
}

// A unit cube whose top is cut into two quads by a vertex of valence two
// (above the top, as on a tip, or on it): the two quads fold onto each
// other under the diagonal that skips the vertex wherever it lies (a pair
// that no vertex move parts). A small quad on the surface takes its place:
// closed, each edge in two quads running opposite ways, Euler
// characteristic 2, no crossing pair, every new corner on the cube.
TEST(QuadriFlowUntangle, ValenceTwoTipGivesWayToASmallQuad) {
  using remesh_tools::CrossFace;
  using remesh_tools::CrossVec;
  std::vector<CrossVec> cube = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  std::vector<std::array<int, 3>> triangles;
  const std::vector<CrossFace> sides = {{0, 3, 2, 1}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  for (const CrossFace& q : sides) {
    triangles.push_back({q[0], q[1], q[2]});
    triangles.push_back({q[0], q[2], q[3]});
  }
  triangles.push_back({4, 5, 6});
  triangles.push_back({4, 6, 7});
  for (double height : {1.3, 1.0}) {
    SCOPED_TRACE("vertex at height " + std::to_string(height));
    std::vector<CrossVec> v = cube;
    v.push_back({0.5, 0.5, height});
    std::vector<CrossFace> f = sides;
    f.push_back({4, 5, 6, 8});
    f.push_back({6, 7, 4, 8});
    ASSERT_FALSE(remesh_tools::find_crossing_faces(v, f).empty());
    EXPECT_EQ(remesh_tools::open_valence_two_tips(v, f, cube, triangles), 1u);
    EXPECT_EQ(f.size(), 10u);
    EXPECT_EQ(v.size(), 12u);
    EXPECT_TRUE(remesh_tools::find_crossing_faces(v, f).empty());
    std::vector<int> flat;
    for (const CrossFace& q : f) flat.insert(flat.end(), q.begin(), q.end());
    const qftest::Topology t = qftest::topology(v.size(), flat, 4);
    EXPECT_EQ(t.border_edges, 0);
    EXPECT_EQ(t.euler, 2);
    EXPECT_TRUE(qftest::check_quads(v.size(), flat).manifold);
    std::map<std::pair<int, int>, int> directed;
    for (const CrossFace& q : f)
      for (int k = 0; k < 4; ++k) ++directed[{q[k], q[(k + 1) % 4]}];
    for (const auto& [e, n] : directed) {
      EXPECT_EQ(n, 1);
      EXPECT_EQ(directed.count({e.second, e.first}), 1u);
    }
    for (size_t i = 8; i < v.size(); ++i) {
      EXPECT_NEAR(v[i][2], 1.0, 1e-12);
      EXPECT_GT(v[i][0], 0.0);
      EXPECT_LT(v[i][0], 1.0);
    }
  }
}

// A closed box of quads: each side of a cube of side `scale` split into
// n x n squares; its 12 triangles are the surface the remedies keep
// vertices on. Returns the index of the vertex at (x, y) squares of the top.
struct QuadBox {
  std::vector<remesh_tools::CrossVec> v;
  std::vector<remesh_tools::CrossFace> f;
  std::vector<remesh_tools::CrossVec> corners;
  std::vector<std::array<int, 3>> triangles;
  std::map<std::array<long, 3>, int> index;
  int n = 0;
  double scale = 1;
  int top(int x, int y) const { return index.at({x, y, n}); }
};

QuadBox quad_box(int n, double scale) {
  QuadBox b;
  b.n = n;
  b.scale = scale;
  auto vertex = [&](long x, long y, long z) {
    const auto it = b.index.find({x, y, z});
    if (it != b.index.end()) return it->second;
    b.v.push_back({scale * x / n, scale * y / n, scale * z / n});
    return b.index[{x, y, z}] = static_cast<int>(b.v.size()) - 1;
  };
  // Side from corner o along u and w (u x w outward).
  auto side = [&](std::array<long, 3> o, std::array<long, 3> u, std::array<long, 3> w) {
    auto at = [&](long i, long j) { return vertex(o[0] + i * u[0] + j * w[0], o[1] + i * u[1] + j * w[1], o[2] + i * u[2] + j * w[2]); };
    for (long i = 0; i < n; ++i)
      for (long j = 0; j < n; ++j) b.f.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    const int c[4] = {static_cast<int>(b.corners.size()), 0, 0, 0};
    for (auto [i, j] : {std::pair<long, long>{0, 0}, {n, 0}, {n, n}, {0, n}})
      b.corners.push_back({scale * (o[0] + i * u[0] + j * w[0]) / n, scale * (o[1] + i * u[1] + j * w[1]) / n,
                           scale * (o[2] + i * u[2] + j * w[2]) / n});
    b.triangles.push_back({c[0], c[0] + 1, c[0] + 2});
    b.triangles.push_back({c[0], c[0] + 2, c[0] + 3});
  };
  const long N = n;
  side({0, 0, N}, {1, 0, 0}, {0, 1, 0});    // top
  side({0, N, 0}, {1, 0, 0}, {0, -1, 0});   // bottom
  side({0, 0, 0}, {1, 0, 0}, {0, 0, 1});    // y = 0
  side({N, N, 0}, {-1, 0, 0}, {0, 0, 1});   // y = 1
  side({0, N, 0}, {0, -1, 0}, {0, 0, 1});   // x = 0
  side({N, 0, 0}, {0, 1, 0}, {0, 0, 1});    // x = 1
  return b;
}

// Closed, manifold, each edge run both ways, the given Euler characteristic.
void expect_closed_quads(const std::vector<remesh_tools::CrossVec>& v, const std::vector<remesh_tools::CrossFace>& f,
                         int euler) {
  std::vector<int> flat;
  for (const auto& q : f) flat.insert(flat.end(), q.begin(), q.end());
  const qftest::Topology t = qftest::topology(v.size(), flat, 4);
  EXPECT_EQ(t.border_edges, 0);
  EXPECT_EQ(t.euler, euler);
  EXPECT_TRUE(qftest::check_quads(v.size(), flat).manifold);
  std::map<std::pair<int, int>, int> directed;
  for (const auto& q : f)
    for (int k = 0; k < 4; ++k) ++directed[{q[k], q[(k + 1) % 4]}];
  for (const auto& [e, count] : directed) {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(directed.count({e.second, e.first}), 1u);
  }
  std::vector<int> used(v.size(), 0);
  for (int c : flat) used[static_cast<size_t>(c)] = 1;
  EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0);
}

// Folds between quads that share corners on the flat top of a closed box
// of 6 x 6 quads a side, at three scales. A vertex dragged two quads
// across the top folds its four quads over their neighbours (the
// relocation walked it back at most one quad a round toward its ring's
// mean and left 10 pairs; now the kernel of its ring takes it back). A corner pushed just past the opposite
// corner of its quad folds that quad along a diagonal 1/20 of the other:
// the diagonal is collapsed (one vertex and one quad fewer) and what still
// crosses is moved apart. Closed, manifold, Euler characteristic 2, no
// crossing pair, every vertex on the box. A corner pulled over into the
// quads next to its own folds two of them across their shared edge:
// rotating it leaves fewer crossing pairs (7 before, 4 after), the quads
// closed.
TEST(QuadriFlowUntangle, FoldsOfQuadsSharingCornersAreRemoved) {
  using remesh_tools::CrossVec;
  for (double scale : {1e-3, 1.0, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const double edge = scale / 6;
    {
      SCOPED_TRACE("vertex dragged across the top");
      QuadBox b = quad_box(6, scale);
      const size_t v = static_cast<size_t>(b.top(1, 1));
      b.v[v] = {edge * 2.8, edge * 1.8, scale};
      const auto pairs = remesh_tools::find_crossing_faces(b.v, b.f);
      ASSERT_FALSE(pairs.empty());
      const size_t left =
          remesh_tools::relocate_crossing_vertices(b.v, b.f, b.corners, b.triangles, remesh_tools::mean_face_edge(b.v, b.f));
      EXPECT_EQ(left, 0u);
      EXPECT_TRUE(remesh_tools::find_crossing_faces(b.v, b.f).empty());
      EXPECT_NEAR(b.v[v][2], scale, 1e-9 * scale);
      expect_closed_quads(b.v, b.f, 2);
    }
    {
      SCOPED_TRACE("corner pushed past the opposite corner");
      QuadBox b = quad_box(6, scale);
      const size_t a = static_cast<size_t>(b.top(2, 2));
      b.v[a] = {edge * 3.05, edge * 3.05, scale};
      const auto pairs = remesh_tools::find_crossing_faces(b.v, b.f);
      ASSERT_FALSE(pairs.empty());
      const size_t nv = b.v.size(), nf = b.f.size();
      EXPECT_EQ(remesh_tools::collapse_folded_diagonals(b.v, b.f, b.corners, b.triangles, pairs), 1u);
      EXPECT_EQ(b.v.size(), nv - 1);
      EXPECT_EQ(b.f.size(), nf - 1);
      expect_closed_quads(b.v, b.f, 2);
      remesh_tools::move_folds_into_kernels(b.v, b.f, b.corners, b.triangles, remesh_tools::mean_face_edge(b.v, b.f));
      EXPECT_TRUE(remesh_tools::find_crossing_faces(b.v, b.f).empty());
      for (const CrossVec& p : b.v) {
        double off = scale;
        for (double x : p) off = std::min({off, std::abs(x), std::abs(x - scale)});
        EXPECT_LE(off, 1e-9 * scale);
      }
    }
    {
      SCOPED_TRACE("corner pulled into a neighbouring pair of quads");
      QuadBox b = quad_box(6, scale);
      b.v[static_cast<size_t>(b.top(2, 3))] = {edge * 1.5, edge * 2.0, scale};
      const auto pairs = remesh_tools::find_crossing_faces(b.v, b.f);
      ASSERT_FALSE(pairs.empty());
      const size_t nv = b.v.size(), nf = b.f.size();
      EXPECT_GE(remesh_tools::rotate_folded_edges(b.v, b.f, pairs), 1u);
      EXPECT_LT(remesh_tools::find_crossing_faces(b.v, b.f).size(), pairs.size());
      EXPECT_EQ(b.v.size(), nv);
      EXPECT_EQ(b.f.size(), nf);
      expect_closed_quads(b.v, b.f, 2);
    }
  }
}

// The self-crossing check of the input (faces sharing no corner) and the
// search again after faces changed give what a search over every pair
// gives: a sheet of 12 x 12 squares split in triangles, with an extra
// triangle far off in a corner or wider than the whole sheet, through the
// sheet or just above it, at small and large scales.
TEST(QuadriFlowUntangle, SelfCrossingChecksMatchAFullSearch) {
  using remesh_tools::CrossFace;
  using remesh_tools::CrossVec;
  struct Case {
    const char* name;
    CrossVec a, b, c;  // the extra triangle, in squares of the sheet
    bool crosses;
  };
  const Case cases[] = {
      {"sheet alone", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
      {"small one through a far corner", {11.2, 11.2, -0.5}, {11.8, 11.3, 0.5}, {11.4, 11.8, 0.4}, true},
      {"small one just above", {11.2, 11.2, 0.01}, {11.8, 11.3, 0.02}, {11.4, 11.8, 0.5}, false},
      {"wide one through the sheet", {-20, -20, -1}, {40, -10, 1}, {0, 40, 0.5}, true},
      {"wide one just above", {-20, -20, 0.01}, {40, -10, 0.01}, {0, 40, 0.01}, false},
  };
  for (double scale : {1e-3, 1.0, 1e6}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(scale));
      const int n = 12;
      std::vector<CrossVec> v;
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) v.push_back({scale * (i + 3), scale * (j - 5), 7 * scale});
      std::vector<CrossFace> f;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const int p = j * (n + 1) + i;
          f.push_back({p, p + 1, p + n + 2, p + n + 2});
          f.push_back({p, p + n + 2, p + n + 1, p + n + 1});
        }
      if (c.a != c.b) {
        const int first = static_cast<int>(v.size());
        for (const CrossVec& p : {c.a, c.b, c.c}) v.push_back({scale * (p[0] + 3), scale * (p[1] - 5), scale * (p[2] + 7)});
        f.push_back({first, first + 1, first + 2, first + 2});
      }
      bool any = false;
      for (size_t x = 0; x < f.size() && !any; ++x)
        for (size_t y = x + 1; y < f.size() && !any; ++y) {
          bool shared = false;
          for (int p : f[x])
            for (int q : f[y]) shared = shared || p == q;
          any = !shared && remesh_tools::crossing_detail::faces_cross(v, f, x, y);
        }
      EXPECT_EQ(any, c.crosses);
      EXPECT_EQ(remesh_tools::crosses_apart(v, f), c.crosses);

      // The search again after a corner of the sheet moved and a face was
      // added: only those faces are tested.
      std::vector<std::pair<int, int>> pairs = remesh_tools::find_crossing_faces(v, f);
      std::vector<char> changed(f.size() + 1, 0);
      const int moved = 4 * (n + 1) + 4;
      v[moved][2] += 1.5 * scale;
      for (size_t x = 0; x < f.size(); ++x)
        for (int p : f[x]) changed[x] = changed[x] || p == moved;
      f.push_back({moved, moved + 1, moved + n + 2, moved + n + 1});
      changed.back() = 1;
      remesh_tools::retest_crossing_faces(v, f, true, changed, pairs);
      EXPECT_EQ(pairs, remesh_tools::find_crossing_faces(v, f));
    }
  }
}

// Answers "go on" to the first `go_on` questions, then "stop".
class StopAfter : public Retopologizer::UpdateCallback {
 public:
  explicit StopAfter(int go_on) : go_on_(go_on) {}
  void update_progress(double fraction) override { reports.push_back(fraction); }
  bool interrupt_requested() override { return questions++ >= go_on_; }
  std::vector<double> reports;
  int questions = 0;

 private:
  int go_on_;
};

TEST(QuadriFlowSoundness, HugeTargetsAreRefusedAndRefinementStops) {
  // A target whose refinement could not fit is refused before any of it.
  Retopologizer r;
  set_mesh(r, qftest::icosphere(1));
  std::vector<Point3> v;
  std::vector<int> f;
  try {
    r.preprocess(99999999, false, false, false, false, false, nullptr, v, f);
    ADD_FAILURE() << "huge target was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("the largest target that fits is about"), std::string::npos) << e.what();
  }
  // A target that fits but refines to about a million triangles: a stop
  // asked for after the checkpoint 0.1 ends the refinement itself.
  Retopologizer s;
  set_mesh(s, qftest::icosphere(1));
  StopAfter stop(2);
  EXPECT_FALSE(s.preprocess(100000, false, false, false, false, false, &stop, v, f));
  EXPECT_EQ(stop.reports, std::vector<double>({0, 0.1}));
  EXPECT_EQ(stop.questions, 3);
  EXPECT_FALSE(s.optimize({}));
}

// Closed capped cylinder of radius `scale` and height 2 `scale`: `around`
// columns of `rows` quads split into needle triangles (around 2000, rows 2:
// triangles about 300 times longer than wide), a fan on each cap.
qftest::TriMesh needle_cylinder(int around, int rows, double scale) {
  const double pi = std::acos(-1.0);
  qftest::TriMesh m;
  for (int i = 0; i <= rows; ++i)
    for (int j = 0; j < around; ++j) {
      const double w = 2 * pi * j / around;
      m.vertices.emplace_back(scale * std::cos(w), scale * std::sin(w), 2 * scale * i / rows);
    }
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < around; ++j) {
      const int a = i * around + j, b = i * around + (j + 1) % around, c = (i + 1) * around + (j + 1) % around,
                d = (i + 1) * around + j;
      m.faces.push_back({a, b, c});
      m.faces.push_back({a, c, d});
    }
  const int bottom = static_cast<int>(m.vertices.size());
  m.vertices.emplace_back(0, 0, 0);
  m.vertices.emplace_back(0, 0, 2 * scale);
  for (int j = 0; j < around; ++j) {
    m.faces.push_back({bottom, (j + 1) % around, j});
    m.faces.push_back({bottom + 1, rows * around + j, rows * around + (j + 1) % around});
  }
  return m;
}

TEST(QuadriFlowSoundness, NeedleTrianglesAreNotOvercountedWhenRefusingTargets) {
  // Needles refine to fewer triangles than the square of their length in
  // limits: 1000 quads refine the cylinder to about 1 million triangles,
  // which fits, and were refused as 2.5 million. 5000 quads would refine it
  // to about 8.7 million and stay refused.
  struct Case {
    int target;
    bool refused;
  };
  for (const Case& c : {Case{1000, false}, Case{5000, true}})
    for (double scale : {1e-3, 1.0, 1e6}) {
      SCOPED_TRACE("target " + std::to_string(c.target) + ", scale " + std::to_string(scale));
      Retopologizer r;
      set_mesh(r, needle_cylinder(2000, 2, scale));
      // Accepted: the refinement starts, and its first stop poll ends it.
      StopAfter stop(2);
      std::vector<Point3> v;
      std::vector<int> f;
      try {
        EXPECT_FALSE(r.preprocess(c.target, false, false, false, false, false, &stop, v, f));
        EXPECT_FALSE(c.refused) << "accepted";
        EXPECT_EQ(stop.questions, 3);
      } catch (const std::runtime_error& e) {
        EXPECT_TRUE(c.refused) << e.what();
        EXPECT_NE(std::string(e.what()).find("the largest target that fits is about"), std::string::npos) << e.what();
      }
    }
}

}  // namespace
