// The qf_remesh tool: bad arguments and bad input give a message, a
// non-zero exit and no output file; a small mesh gives a valid quad OBJ.
#include "RemeshShared/crossing_faces.h"
#include "failed_write_run.h"
#include "qf_remesh_tool.h"
#include "remesh_tool_run.h"
#include "remesh_generated_meshes.h"
#include "qf_scratch.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(QuadriFlowRemeshTool, BadInputFailsWithoutOutput) {
  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("tool");
  auto write = [&](const char* name, const char* text) {
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  const fs::path good = write("good.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 3\n");
  struct Case {
    const char* name;
    std::string input;
    const char* extra;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {"missing file", qftest::quoted(dir / "none.obj"), "", 1, "cannot open"},
      {"index past the vertices", qftest::quoted(write("index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n")), "",
       1, "bad face index"},
      {"truncated vertex", qftest::quoted(write("short.obj", "v 0 0 0\nv 1 0\nf 1 2 3\n")), "", 1, "bad vertex"},
      {"no faces", qftest::quoted(write("empty.obj", "v 0 0 0\n")), "", 1, "no faces"},
      // The reader refuses what it cannot parse as a number.
      {"NaN coordinate", qftest::quoted(write("nan.obj", "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n")), "", 1,
       "bad vertex"},
      {"zero extent", qftest::quoted(write("point.obj", "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n")), "", 1,
       "extent"},
      {"bad target", qftest::quoted(good), "-5", 2, "bad target quad count -5: a whole number from 1 to 100000000"},
      {"surplus target", qftest::quoted(good), "300 400", 2, "surplus argument 400"},
      {"unknown flag", qftest::quoted(good), "--fast", 2, "unknown option --fast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / "out.obj";
    const qftest::ToolRun run =
        qftest::run_qf_remesh(dir, c.input + " " + qftest::quoted(out) + " " + c.extra);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
  const qftest::ToolRun usage = qftest::run_qf_remesh(dir, qftest::quoted(good));
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.err.find("usage"), std::string::npos);
}

// A write that fails part way (as on a full disk) leaves the existing
// target as it was, and the tool removes no file it did not create.
TEST(QuadriFlowRemeshTool, FailedWriteKeepsTheTarget) {
  qftest::ScratchEnvironment scratch;
  testsupport::expect_failed_write_keeps_target(scratch.folder("failed_write"), [](const std::string& target) {
    return std::string("'") + QF_REMESH_PATH + "' '" + TEST_DATA_DIR + "/double-torus.obj' '" + target + "' 200";
  });
}

// Two linked tori, one thin, remeshed too coarsely for the thin one: the
// tool gives quads with both pieces (closed, of the input's Euler
// characteristic) or fails saying what it lost and writes nothing; the
// thin torus alone the same. Before, the thin torus vanished and the tool
// wrote one torus (linked tori at 60 quads), or an empty OBJ (the thin torus
// alone at 30), with exit 0: a lost torus leaves the Euler characteristic 0.
TEST(QuadriFlowRemeshTool, LostPiecesFailTheRun) {
  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("pieces"), input = dir / "in.obj", out = dir / "out.obj";
  const testsupport::SampleMesh tori = testsupport::linked_tori(1.0), tori_large = testsupport::linked_tori(1e6);
  testsupport::SampleMesh thin = tori;
  thin.faces.erase(thin.faces.begin(), thin.faces.begin() + 2 * 48 * 16);
  const struct {
    const char* name;
    const testsupport::SampleMesh& mesh;
    int target;
  } cases[] = {{"linked tori", tori, 60}, {"linked tori at 1e6", tori_large, 60}, {"thin torus", thin, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_obj(input.string(), c.mesh);
    fs::remove(out);
    const qftest::ToolRun run =
        qftest::run_qf_remesh(dir, qftest::quoted(input) + " " + qftest::quoted(out) + " " + std::to_string(c.target));
    if (run.exit_code != 0) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.err.find("the input is closed with Euler characteristic 0"), std::string::npos) << run.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    const testsupport::SampleMesh result = testsupport::read_obj(out.string());
    std::vector<int> quads;
    ASSERT_TRUE(qftest::quads_of(result, quads));
    const qftest::QuadStats s = qftest::check_quads(result.vertices.size(), quads);
    EXPECT_EQ(testsupport::piece_count(result), testsupport::piece_count(c.mesh));
    EXPECT_TRUE(s.manifold);
    EXPECT_EQ(s.boundary_edges, 0);
    EXPECT_EQ(s.euler, 0);
  }
}

// A target of a few quads on the fandisk gives a sound closed quad mesh in
// bounded memory (the tool runs under a 3 GB limit, except under the
// address sanitizer). Before, covering thin tips after moving a
// vertex across the model filed its stretched quads in a spatial grid of
// cells sized to the tiny quads and grew without end (std::bad_alloc under
// a 3 GB limit, 21 GB without one).
TEST(QuadriFlowRemeshTool, TinyTargetStaysBounded) {
  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("tiny"), out = dir / "out.obj";
  const fs::path input = fs::path(TEST_DATA_DIR) / "fandisk.obj";
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reserves more address space than the limit allows.
  const char* limit = "exec timeout 100 ";
#else
  const char* limit = "ulimit -v 3000000; exec timeout 100 ";
#endif
  const qftest::ToolRun run =
      qftest::run_qf_remesh(dir, qftest::quoted(input) + " " + qftest::quoted(out) + " 3", limit);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const testsupport::SampleMesh result = testsupport::read_obj(out.string());
  std::vector<int> quads;
  qftest::expect_closed_sphere_quads(result, quads);
  EXPECT_EQ(testsupport::piece_count(result), 1u);
}

// A part far from the origin: sound quads as written (single precision),
// or a refusal where floats cannot keep them apart.
TEST(QuadriFlowRemeshTool, FarFromTheOriginIsSoundOrRefused) {
  qftest::ScratchEnvironment scratch;
  testsupport::expect_far_slab_sound_or_refused(QF_REMESH_PATH, scratch.folder("far"), "exec timeout 60 ");
}

// The refinement counts against the time budget: with none left (0 s) a
// target that needs a long refinement stops in it, saying so, and writes
// nothing; one that needs little still runs.
TEST(QuadriFlowRemeshTool, TinyBudgetStopsInPreparation) {
  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("tiny_budget"), out = dir / "out.obj";
  const std::string in = qftest::quoted(fs::path(TEST_DATA_DIR) / "double-torus.obj") + " " + qftest::quoted(out) + " ";
  const qftest::ToolRun run = qftest::run_qf_remesh(dir, in + "100000", "REMESH_RETRY_BUDGET_SECONDS=0 timeout 60 ");
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("QuadriFlow preprocess: the preparation ran out of the time budget ("), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(out));
  const qftest::ToolRun small = qftest::run_qf_remesh(dir, in + "300", "REMESH_RETRY_BUDGET_SECONDS=0 timeout 60 ");
  EXPECT_EQ(small.exit_code, 0) << small.err;
}

// A foil: the box [-1, 1]^2 x [-1e-5, 1e-5] times `scale`, each side an
// 8 x 8 grid (its rim of slivers 8000 times longer than high).
testsupport::SampleMesh foil(double scale) {
  constexpr int n = 8;
  testsupport::SampleMesh m;
  std::map<std::array<int, 3>, int> index;
  auto vertex = [&](std::array<int, 3> g) {
    auto [it, fresh] = index.emplace(g, static_cast<int>(m.vertices.size()));
    if (fresh)
      m.vertices.push_back({scale * (2.0 * g[0] / n - 1), scale * (2.0 * g[1] / n - 1), scale * 1e-5 * (2.0 * g[2] / n - 1)});
    return it->second;
  };
  for (int a = 0; a < 3; ++a)
    for (int side : {0, n}) {
      const int b = (a + 1) % 3, c = (a + 2) % 3;
      for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v) {
          int q[4];
          const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
          for (int k = 0; k < 4; ++k) {
            std::array<int, 3> g{};
            g[a] = side;
            g[b] = u + du[k];
            g[c] = v + dv[k];
            q[k] = vertex(g);
          }
          if (side == n) {
            m.faces.push_back({q[0], q[1], q[2]});
            m.faces.push_back({q[0], q[2], q[3]});
          } else {
            m.faces.push_back({q[0], q[2], q[1]});
            m.faces.push_back({q[0], q[3], q[2]});
          }
        }
    }
  return m;
}

// Two sheets 2e-5 apart remeshed with quads about 0.3 long: the quads cross
// nowhere, or the tool fails saying the part is thinner than the quads.
// Before, the slivers of the foil's rim counted as crossing each other, so
// the quads crossing the other sheet there passed as the input's own
// crossings (success with a warning and crossing quads).
TEST(QuadriFlowRemeshTool, FoilGivesNoCrossingQuads) {
  qftest::ScratchEnvironment scratch;
  const fs::path dir = scratch.folder("foil"), input = dir / "in.obj", out = dir / "out.obj";
  for (double scale : {1e-3, 1.0, 1e6}) {
    SCOPED_TRACE(scale);
    testsupport::write_obj(input.string(), foil(scale));
    fs::remove(out);
    const qftest::ToolRun run = qftest::run_qf_remesh(dir, qftest::quoted(input) + " " + qftest::quoted(out) + " 100");
    if (run.exit_code != 0) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.err.find("thinner than the quads"), std::string::npos) << run.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    EXPECT_EQ(run.err.find("cross each other"), std::string::npos) << run.err;
    const testsupport::SampleMesh result = testsupport::read_obj(out.string());
    std::vector<int> quads;
    qftest::expect_closed_sphere_quads(result, quads);
    std::vector<remesh_tools::CrossFace> faces;
    for (size_t q = 0; q + 3 < quads.size(); q += 4) faces.push_back({quads[q], quads[q + 1], quads[q + 2], quads[q + 3]});
    EXPECT_TRUE(remesh_tools::find_crossing_faces(result.vertices, faces).empty());
  }
}

}  // namespace
