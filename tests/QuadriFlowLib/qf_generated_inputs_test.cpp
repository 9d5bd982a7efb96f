// qf_remesh on generated inputs that each showed a fault: a sphere with two
// pinholes (failed: the quads closed them), a plate with through holes
// (quads folded onto themselves at a hole rim, reported as success), and
// the retry chain out of time. Also the shared result check on tiny
// hand-made quads.
#include "RemeshShared/result_check.h"
#include "RemeshShared/small_holes.h"
#include "qf_holed_plate_check.h"
#include "qf_remesh_tool.h"
#include "qf_scratch.h"
#include "remesh_generated_meshes.h"
#include "short_loops_runs.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

// A 2 x 1 flat strip (z = 0, normal +z) as the input surface:
//   3---4---5
//   | \ | \ |
//   0---1---2
struct FlatStrip {
  std::vector<remesh_tools::CrossVec> points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  std::vector<std::array<int, 3>> triangles{{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}};
};

TEST(RemeshResultCheck, FacesTurnedAgainstTheInputAreFound) {
  const FlatStrip strip;
  struct Case {
    const char* name;
    std::vector<remesh_tools::CrossVec> pos;
    std::vector<remesh_tools::CrossFace> faces;
    size_t turned;
  };
  const std::vector<Case> cases = {
      // Two quads side by side as the strip: sound.
      {"flat", strip.points, {{0, 1, 4, 3}, {1, 2, 5, 4}}, 0},
      // The second quad folded back over the first across their shared
      // edge 1-4 (its far corners at x = 0.2, a hair above the plane).
      {"folded across an edge",
       {{0, 0, 0}, {1, 0, 0}, {0.2, 0, 1e-3}, {0, 1, 0}, {1, 1, 0}, {0.2, 1, 1e-3}},
       {{0, 1, 4, 3}, {1, 2, 5, 4}},
       1},
      // Both quads facing into the surface (a knot turned inward).
      {"turned inward", strip.points, {{0, 3, 4, 1}, {1, 4, 5, 2}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const remesh_tools::ResultFaults f = remesh_tools::check_result(c.pos, c.faces, strip.points, strip.triangles);
    EXPECT_EQ(f.turned.count, c.turned) << f.text();
    EXPECT_EQ(f.sound(), c.turned == 0);
    if (c.turned > 0) {
      EXPECT_NE(f.text().find("face against the input"), std::string::npos) << f.text();
    }
  }
  // The same fold a thousand times smaller, a thousand times larger, and
  // a million units away.
  for (const auto& [scale, shift] : {std::pair{1e-3, 0.0}, std::pair{1e3, 0.0}, std::pair{1.0, 1e6}}) {
    std::vector<remesh_tools::CrossVec> pos = cases[1].pos, points = strip.points;
    for (auto* v : {&pos, &points})
      for (auto& p : *v) p = {p[0] * scale + shift, p[1] * scale, p[2] * scale};
    EXPECT_EQ(remesh_tools::check_result(pos, cases[1].faces, points, strip.triangles).turned.count, 1u) << scale;
  }
}

// Which loops close_small_holes closes: those shorter than the bound, with
// triangles that keep every directed edge in one triangle; not a small
// patch on its own (it would close into a flat pillow), not a loop at or
// above the bound, in any unit.
TEST(RemeshSmallHoles, ClosesOnlyShortLoopsOfLargerPieces) {
  const testsupport::SampleMesh sphere = testsupport::pinhole_sphere(3);
  auto triangles_of = [](const testsupport::SampleMesh& m) {
    std::vector<std::array<int, 3>> t;
    for (const auto& f : m.faces) t.push_back({f[0], f[1], f[2]});
    return t;
  };
  for (double scale : {1e-3, 1.0, 1e6}) {
    SCOPED_TRACE(scale);
    std::vector<std::array<double, 3>> points = sphere.vertices;
    for (auto& p : points)
      for (double& x : p) x *= scale;
    std::vector<std::array<int, 3>> tris = triangles_of(sphere);
    const size_t given = tris.size();
    // The holes' loops are about 0.44 long on the unit sphere.
    const remesh_tools::SmallHoles none = remesh_tools::close_small_holes(points, tris, 0.4 * scale);
    EXPECT_TRUE(none.closed.empty());
    const remesh_tools::SmallHoles both = remesh_tools::close_small_holes(points, tris, 0.5 * scale);
    ASSERT_EQ(both.closed.size(), 2u);
    EXPECT_EQ(both.closed[0].edges, 3);
    EXPECT_NEAR(both.closed[0].length / scale, 0.44, 0.03);
    EXPECT_EQ(tris.size(), given + 2);
    std::map<std::pair<int, int>, int> directed;
    for (const auto& t : tris)
      for (int k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
    for (const auto& [edge, count] : directed) {
      EXPECT_EQ(count, 1);
      EXPECT_EQ(directed.count({edge.second, edge.first}), 1u);
    }
    EXPECT_NE(remesh_tools::small_holes_text(both).find("closed 2 border loops"), std::string::npos);
  }
  // A lone square of two triangles: its loop is short, but closing it would
  // make a pillow without volume.
  std::vector<std::array<double, 3>> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  std::vector<std::array<int, 3>> two{{0, 1, 2}, {0, 2, 3}};
  EXPECT_TRUE(remesh_tools::close_small_holes(square, two, 100).closed.empty());
  EXPECT_EQ(two.size(), 2u);
}

// Pinholes much shorter than a quad edge are closed (and named), and the
// element comes out closed; --keep-holes keeps them, which the quads cannot.
TEST(QuadriFlowGeneratedInputs, PinholesAreClosedUnlessKept) {
  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("pinholes");
  const testsupport::SampleMesh sphere = testsupport::pinhole_sphere(4);
  testsupport::write_obj((dir / "in.obj").string(), sphere);
  testsupport::SampleMesh result;
  std::vector<int> quads;
  qftest::ToolRun run;
  ASSERT_NO_FATAL_FAILURE(qftest::remesh_to_quads(dir, dir / "in.obj", dir / "out.obj", 200, "", result, quads, &run));
  EXPECT_NE(run.out.find("closed 2 border loops shorter than"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("3 edges"), std::string::npos) << run.out;
  std::vector<int> closed;
  ASSERT_NO_FATAL_FAILURE(qftest::expect_closed_sphere_quads(result, closed));
  EXPECT_TRUE(testsupport::result_faults(sphere, result).sound()) << testsupport::result_faults(sphere, result).text();
  EXPECT_LT(std::abs(static_cast<double>(result.faces.size()) - 200), 0.25 * 200);

  const qftest::ToolRun kept = qftest::run_qf_remesh(
      dir, qftest::quoted(dir / "in.obj") + " " + qftest::quoted(dir / "kept.obj") + " 200 --keep-holes");
  EXPECT_EQ(kept.out.find("closed"), std::string::npos) << kept.out;
  EXPECT_EQ(kept.exit_code, 1) << kept.out;
  EXPECT_NE(kept.err.find("border loops"), std::string::npos) << kept.err;
}

// Loops a little longer than a quad edge: a sliver hole of a plate failed
// the run; pinholes kept with --keep-holes stay border loops or are named.
TEST(QuadriFlowGeneratedInputs, LoopsTooShortForTheQuadsAreClosedOrKept) {
  qftest::ScratchEnvironment scratch;
  testsupport::expect_sliver_closed(QF_REMESH_PATH, scratch.folder("sliver"));
  testsupport::expect_kept_loops_kept_or_named(QF_REMESH_PATH, scratch.folder("kept_loops"));
}

// A flat plate with four through holes at 500 quads: sound quads or a
// failure that says what it found (the lattice folded quads onto
// themselves at a hole rim, written as success before; the same plate at
// 1000 runs with the sample tests).
TEST(QuadriFlowGeneratedInputs, HoledPlateQuadsAreSoundOrFail) {
  qftest::ScratchEnvironment scratch;
  qftest::expect_holed_plate_sound_or_fail(scratch.folder("plate"), 500);
}

// The retries of the plate's fold at 500, with no time left for them: the
// run fails naming the budget, the last fault and the time spent.
TEST(QuadriFlowGeneratedInputs, RetriesOutOfTimeFailWithTheLastFault) {
  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("budget");
  testsupport::write_obj((dir / "in.obj").string(), testsupport::holed_plate(60));
  const qftest::ToolRun run =
      qftest::run_qf_remesh(dir, qftest::quoted(dir / "in.obj") + " " + qftest::quoted(dir / "out.obj") + " 500",
                            "REMESH_RETRY_BUDGET_SECONDS=0 ");
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.err.find("ran out of their time budget ("), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" s of 0.0 s after a first run of "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the last fault: "), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "out.obj"));
}

}  // namespace
