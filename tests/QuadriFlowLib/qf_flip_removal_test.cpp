// Flip removal on the integer edge tables of the solver state.
#include "field_math.h"
#include "qf_scratch.h"
#include "qf_test_mesh.h"
#include "solver_state.h"
#include "local_sat.h"
#include "remesh_log_capture.h"

#include <gtest/gtest.h>

namespace {

using Uv = std::vector<Eigen::Vector2i>;

// Edge tables of `faces` whose values are the differences of the integer
// lattice points `uv` (so every face closes).
void load_lattice(qflow::SolverState& s, const std::vector<std::array<int, 3>>& faces, const Uv& uv) {
  qftest::TriMesh m;
  m.vertices.assign(uv.size(), Eigen::Vector3d::Zero());
  m.faces = faces;
  qftest::EdgeGraph g = qftest::edge_graph(m);
  for (size_t f = 0; f < faces.size(); ++f)
    for (int k = 0; k < 3; ++k) {
      const int a = faces[f][k], b = faces[f][(k + 1) % 3];
      g.values[g.ids[f][k]] = uv[std::max(a, b)] - uv[std::min(a, b)];
    }
  s.face_edges = g.ids;
  s.face_edge_rotations = g.orients;
  s.edge_diff = g.values;
  s.changeable = g.allow;
  s.edge_ends.assign(g.values.size(), Eigen::Vector2i::Zero());
  s.hierarchy.faces.resize(3, static_cast<Eigen::Index>(faces.size()));
}

using qftest::face_value;

int flipped_faces(const qflow::SolverState& s) {
  int n = 0;
  for (size_t f = 0; f < s.face_edges.size(); ++f) {
    const Eigen::Vector2i a = face_value(s, static_cast<int>(f), 0), b = face_value(s, static_cast<int>(f), 1);
    if (a.x() * b.y() - a.y() * b.x() < 0) ++n;
  }
  return n;
}

void expect_faces_close(const qflow::SolverState& s) {
  for (size_t f = 0; f < s.face_edges.size(); ++f) {
    Eigen::Vector2i sum = Eigen::Vector2i::Zero();
    for (int k = 0; k < 3; ++k) sum += face_value(s, static_cast<int>(f), k);
    EXPECT_EQ(sum, Eigen::Vector2i::Zero()) << "face " << f;
  }
}

// Interior vertex 0 with the ring 1..5 (1 at (1, 0), 2 at (0, 1), 3 at
// (-1, 0), 4 at (0, -1), 5 at (0, 0)); vertex 0 sits at (1, 1), which flips
// the faces (0, 1, 2) and (0, 4, 5). Moving it onto vertex 5 repairs both.
const std::vector<std::array<int, 3>> kFan = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 1}};
const Uv kFanUv = {{1, 1}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}, {0, 0}};

TEST(QuadriFlowFlipRemoval, VertexShiftRepairsAFlippedFan) {
  qflow::SolverState s;
  load_lattice(s, kFan, kFanUv);
  ASSERT_EQ(flipped_faces(s), 2);
  s.RemoveFlipsHierarchical();
  EXPECT_EQ(flipped_faces(s), 0);
  expect_faces_close(s);
  // Edge 0-5 is the fourth face's third edge; it collapsed.
  EXPECT_EQ(s.edge_diff[s.face_edges[3][2]], Eigen::Vector2i::Zero());
}

TEST(QuadriFlowFlipRemoval, RefusedShiftsChangeNothing) {
  // A fixed component on the edge the shift needs.
  qflow::SolverState fixed;
  load_lattice(fixed, kFan, kFanUv);
  fixed.changeable[2 * fixed.face_edges[3][2]] = 0;
  const auto fixed_before = fixed.edge_diff;
  fixed.RemoveFlipsHierarchical();
  EXPECT_EQ(fixed.edge_diff, fixed_before);
  // Vertex 2 moved to (-1, 1): moving vertex 0 onto vertex 1 (the first
  // slot) would give edge 0-2 the value (-2, 1); refused under both bounds.
  qflow::SolverState wide;
  Uv uv = kFanUv;
  uv[2] = Eigen::Vector2i(-1, 1);
  load_lattice(wide, kFan, uv);
  qflow::Hierarchy h;
  h.DownsampleEdgeGraph(wide.face_edge_rotations, wide.face_edges, wide.edge_diff, wide.changeable, 1);
  const std::vector<int> opposite = h.OppositeSlots(0);
  const auto before = h.edge_values[0];
  for (int bound : {1, 2}) EXPECT_FALSE(h.TryVertexShift(0, opposite, 0, bound));
  EXPECT_EQ(h.edge_values[0], before);
  // A boundary vertex never moves.
  EXPECT_FALSE(h.TryVertexShift(0, opposite, 1, 5));
}

// Interior vertex 0 of valence 3 inside the ring 1 (1, 0), 2 (0, 1), 3
// (0, 0); at (1, 1) it flips face (0, 1, 2) with every value in -1..1.
const std::vector<std::array<int, 3>> kTriangleFan = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}};
const Uv kTriangleFanUv = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};

class SatFlipRemoval : public ::testing::Test {
 protected:
  qftest::ScratchEnvironment env;
  std::string tmp = env.folder("sat temp");
  void SetUp() override { qftest::ScratchEnvironment::set("TMPDIR", tmp); }
};

TEST_F(SatFlipRemoval, RealSolverRemovesTheFlip) {
  if (qflow::FindOnSearchPath("minisat").empty()) GTEST_SKIP() << "minisat not installed";
  qflow::SolverState s;
  load_lattice(s, kTriangleFan, kTriangleFanUv);
  ASSERT_EQ(flipped_faces(s), 1);
  s.use_sat_flip_removal = 1;
  s.RemoveFlipsWithSat();
  EXPECT_EQ(flipped_faces(s), 0);
  expect_faces_close(s);
  for (const Eigen::Vector2i& v : s.edge_diff) EXPECT_LE(v.cwiseAbs().maxCoeff(), 1);
  EXPECT_TRUE(qftest::folder_is_empty(tmp));
}

TEST_F(SatFlipRemoval, CasesThatChangeNothing) {
  // Switched off; the not-found line without minisat; every edge of the
  // interior vertex with a fixed y component (out of the region); a value
  // outside -1..1 in the region.
  qflow::SolverState off, missing, fixed_y, wide;
  for (qflow::SolverState* s : {&off, &missing, &fixed_y}) load_lattice(*s, kTriangleFan, kTriangleFanUv);
  Uv uv = kTriangleFanUv;
  uv[0] = Eigen::Vector2i(2, 1);
  load_lattice(wide, kTriangleFan, uv);
  for (int f = 0; f < 3; ++f) fixed_y.changeable[2 * fixed_y.face_edges[f][0] + 1] = 0;
  for (qflow::SolverState* s : {&missing, &fixed_y, &wide}) s->use_sat_flip_removal = 1;
  ASSERT_GT(flipped_faces(wide), 0);

  const struct {
    const char* name;
    qflow::SolverState* state;
    bool without_minisat;
  } cases[] = {{"off", &off, false}, {"missing", &missing, true}, {"fixed y", &fixed_y, false}, {"wide", &wide, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.without_minisat && qflow::FindOnSearchPath("minisat").empty()) continue;
    if (c.without_minisat) qftest::ScratchEnvironment::set("PATH", env.folder("empty"));
    const auto before = c.state->edge_diff;
    testsupport::CaptureRemeshLog();
    c.state->RemoveFlipsWithSat();
    const std::string out = testsupport::GetCapturedRemeshLog();
    EXPECT_EQ(c.state->edge_diff, before);
    if (c.without_minisat) {
      EXPECT_NE(out.find("minisat not found, \"-sat\" will not be used!\n"), std::string::npos);
    }
    EXPECT_TRUE(qftest::folder_is_empty(tmp));
  }
}

TEST(QuadriFlowFlipRemoval, PushDownwardFlipRejectsAnOpenFace) {
  // Two levels: the zero edge 0-5 of the repaired fan collapses; a coarse
  // value that no longer closes a fine face is reported.
  qflow::SolverState s;
  Uv uv = kFanUv;
  uv[0] = Eigen::Vector2i(0, 0);
  load_lattice(s, kFan, uv);
  qflow::Hierarchy h;
  h.DownsampleEdgeGraph(s.face_edge_rotations, s.face_edges, s.edge_diff, s.changeable, -1);
  ASSERT_GE(h.edge_values.size(), 2u);
  EXPECT_NO_THROW(h.PushDownwardFlip(1));
  h.edge_values[1][0] += Eigen::Vector2i(1, 0);
  testsupport::CaptureRemeshLog();
  try {
    h.PushDownwardFlip(1);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "hierarchy PushDownwardFlip error : consecutive edge.\n");
  }
  EXPECT_EQ(testsupport::GetCapturedRemeshLog().rfind("Fail!!!!!!! ", 0), 0u);
  EXPECT_THROW(h.PushDownwardFlip(0), std::invalid_argument);
}

}  // namespace
