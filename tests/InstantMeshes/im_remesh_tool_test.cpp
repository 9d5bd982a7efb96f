// The im_remesh tool: the remesher's log reaches the console on every path,
// and an input the remesher turns into nothing fails with a message and no
// output file instead of an empty OBJ.
#include "failed_write_run.h"
#include "im_tiny_target_check.h"
#include "remesh_generated_meshes.h"
#include "short_loops_runs.h"
#include "test_support.h"

#include "RemeshShared/crossing_faces.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `shell_prefix` goes before the tool's path (limits such as "ulimit -v N; exec timeout S ").
ToolRun run_im_remesh(const fs::path& folder, const std::string& args, const std::string& shell_prefix = "") {
  const fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
  const std::string command = shell_prefix + "'" + IM_REMESH_PATH + "' " + args + " > '" + out.string() + "' 2> '" +
                              err.string() + "'";
  ToolRun run;
  const int status = std::system(command.c_str());
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

fs::path scratch(const char* name) {
  const fs::path dir = fs::path(testing::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(InstantMeshesRemeshTool, NoFacesFailsWithMessageAndLog) {
  const fs::path dir = scratch("im_remesh_no_faces");
  // A fin: three triangles on the edge 1-2.
  //     3
  //   / | \   (4 and 5 off the plane of 1-2-3)
  //  1--+--2
  std::ofstream(dir / "fin.obj") << "v 0 0 0\nv 1 0 0\nv 0.5 1 0\nv 0.5 -1 0.2\nv 0.5 0 1\n"
                                    "f 1 2 3\nf 2 1 4\nf 1 2 5\n";
  const fs::path out = dir / "out.obj";
  const ToolRun run = run_im_remesh(dir, "'" + (dir / "fin.obj").string() + "' '" + out.string() + "' 100");
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("remeshing failed"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(out));
  // The remesher's own lines are printed, not swallowed.
  EXPECT_NE(run.out.find("Output mesh goals"), std::string::npos) << run.out;
}

// A UTF-8 byte order mark before the first line is skipped: the fin is read
// whole and reaches the remesher (before: the first vertex was lost and
// the last face failed with "bad face index").
TEST(InstantMeshesRemeshTool, ByteOrderMarkIsSkipped) {
  const fs::path dir = scratch("im_remesh_bom");
  std::ofstream(dir / "fin.obj", std::ios::binary) << "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0.5 1 0\nv 0.5 -1 0.2\nv 0.5 0 1\n"
                                                      "f 1 2 3\nf 2 1 4\nf 1 2 5\n";
  const fs::path out = dir / "out.obj";
  const ToolRun run = run_im_remesh(dir, "'" + (dir / "fin.obj").string() + "' '" + out.string() + "' 100");
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_EQ(run.err.find("bad face index"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("remeshing failed"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(out));
}

// The double torus keeps its topology at 300 quads (the cow loses its thin
// parts at 1000 and the run fails).
TEST(InstantMeshesRemeshTool, SampleGivesQuadsAndPrintsLog) {
  const fs::path dir = scratch("im_remesh_sample");
  const fs::path out = dir / "out.obj";
  const ToolRun run =
      run_im_remesh(dir, std::string("'") + TEST_DATA_DIR + "/double-torus.obj' '" + out.string() + "' 300");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Output mesh goals"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("output: "), std::string::npos) << run.out;
  EXPECT_NE(slurp(out).find("\nf "), std::string::npos);
}

// A write that fails part way (as on a full disk) leaves the existing
// target as it was, and the tool removes no file it did not create.
TEST(InstantMeshesRemeshTool, FailedWriteKeepsTheTarget) {
  testsupport::expect_failed_write_keeps_target(scratch("im_remesh_failed_write"), [](const std::string& target) {
    return std::string("'") + IM_REMESH_PATH + "' '" + TEST_DATA_DIR + "/double-torus.obj' '" + target + "' 300";
  });
}

// A result written over an existing file through a symbolic link: the link
// stays a link, the file it names gets the quads and keeps its mode, and no
// other file is left in the folder.
TEST(InstantMeshesRemeshTool, ReplacedTargetKeepsItsModeAndLink) {
  const fs::path dir = scratch("im_remesh_replaced");
  const fs::path file = dir / "quads.obj", link = dir / "link.obj";
  std::ofstream(file) << "an earlier result\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  fs::create_symlink(file, link);
  const ToolRun run = run_im_remesh(dir / "..", std::string("'") + TEST_DATA_DIR + "/double-torus.obj' '" +
                                                    link.string() + "' 300");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(slurp(file).find("\nf "), std::string::npos);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A part far from the origin: sound quads, or a refusal where floats
// cannot keep them apart (see expect_far_slab_sound_or_refused); memory
// is limited so that a run that splits without end fails fast.
TEST(InstantMeshesRemeshTool, FarFromTheOriginIsSoundOrRefused) {
#if defined(__SANITIZE_ADDRESS__)
  const char* limit = "exec timeout 60 ";
#else
  const char* limit = "ulimit -v 3000000; exec timeout 60 ";
#endif
  testsupport::expect_far_slab_sound_or_refused(IM_REMESH_PATH, scratch("im_remesh_far"), limit);
}

// The subdivision counts against the time budget: with none left (0 s) a
// target that needs a long subdivision stops in it, saying so, and writes
// nothing; one that needs little still runs.
TEST(InstantMeshesRemeshTool, TinyBudgetStopsInPreparation) {
  const fs::path dir = scratch("im_remesh_tiny_budget");
  const fs::path out = dir / "out.obj";
  const std::string in = std::string("'") + TEST_DATA_DIR + "/double-torus.obj' '" + out.string() + "' ";
  const ToolRun run = run_im_remesh(dir, in + "100000", "REMESH_RETRY_BUDGET_SECONDS=0 timeout 60 ");
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("subdividing the input: the preparation ran out of the time budget ("), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(out));
  const ToolRun small = run_im_remesh(dir, in + "300", "REMESH_RETRY_BUDGET_SECONDS=0 timeout 60 ");
  EXPECT_EQ(small.exit_code, 0) << small.out << small.err;
}

// A target far beyond memory is refused at once in the user's own unit:
// the faces asked and the largest count that fits (not the remesher's own
// count of a pure-quad run, a quarter of the target).
TEST(InstantMeshesRemeshTool, MemoryRefusalQuotesTheTarget) {
  const fs::path dir = scratch("im_remesh_memory");
  const fs::path out = dir / "out.obj";
  const ToolRun run = run_im_remesh(
      dir, std::string("'") + TEST_DATA_DIR + "/double-torus.obj' '" + out.string() + "' 100000000", "timeout 60 ");
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("the target of 100000000 faces needs about "), std::string::npos) << run.err;
  const size_t at = run.err.find("the largest target that fits is ");
  ASSERT_NE(at, std::string::npos) << run.err;
  const double fits = std::strtod(run.err.c_str() + at + 32, nullptr);
  EXPECT_GT(fits, 0);
  EXPECT_LT(fits, 1e8);
  EXPECT_NE(run.err.find(" faces", at), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(out));
}

// A closed input remeshed too coarsely to keep its handles, also after the
// runs with shorter edges: the tool fails and says what was lost, in pure-quad
// and in quad-dominant mode (which wrote a mesh of another genus).
TEST(InstantMeshesRemeshTool, LostHandlesFailTheRun) {
  const std::pair<const char*, const char*> runs[] = {{"16", ""}, {"4", " --quad-dominant"}};  // target, mode
  for (const auto& [target, mode] : runs) {
    SCOPED_TRACE(mode);
    const fs::path dir = scratch("im_remesh_coarse");
    const fs::path out = dir / "out.obj";
    const ToolRun run = run_im_remesh(
        dir, std::string("'") + TEST_DATA_DIR + "/double-torus.obj' '" + out.string() + "' " + target + mode);
    EXPECT_NE(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("the input is closed with Euler characteristic -2"), std::string::npos)
        << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("also after 3 runs with shorter edges"), std::string::npos)
        << run.out << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// Two linked tori, one thin, remeshed too coarsely for the thin one: the
// tool gives quads with both pieces or fails saying what it lost and
// writes nothing. Before, the thin torus vanished and the tool wrote one
// torus with exit 0 (a lost torus leaves the Euler characteristic 0).
TEST(InstantMeshesRemeshTool, LostPiecesFailTheRun) {
  for (const double scale : {1.0, 1e6}) {
    SCOPED_TRACE(scale);
    const fs::path dir = scratch("im_remesh_pieces");
    const fs::path in = dir / "tori.obj", out = dir / "out.obj";
    const testsupport::SampleMesh tori = testsupport::linked_tori(scale);
    testsupport::write_obj(in.string(), tori);
    const ToolRun run = run_im_remesh(dir, "'" + in.string() + "' '" + out.string() + "' 60");
    if (run.exit_code != 0) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.err.find("the input is closed with Euler characteristic 0"), std::string::npos) << run.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    EXPECT_EQ(testsupport::piece_count(testsupport::read_obj(out.string())), 2);
  }
}


// A hollow ball (wall 3 % of the radius) with quads several times longer
// than the wall: the smoothed vertices are pulled back onto their own
// sheet, so both sheets come out as closed quads that do not cross, near
// the target count. Before, vertices whose neighbours' mean lay past the
// other sheet were pulled onto it, and the run failed with hundreds of
// crossing pairs.
TEST(InstantMeshesRemeshTool, HollowBallKeepsSheetsApart) {
  struct Case {
    double scale;
    int target;
  };
  for (const Case& c : {Case{1, 1000}, Case{1e6, 1000}, Case{1e-3, 300}}) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + " at " + std::to_string(c.target));
    const fs::path dir = scratch("im_remesh_hollow_ball");
    const fs::path in = dir / "ball.obj", out = dir / "out.obj";
    testsupport::write_obj(in.string(), testsupport::hollow_ball(20, 40, 0.03, c.scale));
    const ToolRun run = run_im_remesh(dir, "'" + in.string() + "' '" + out.string() + "' " + std::to_string(c.target));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const testsupport::SampleMesh m = testsupport::read_obj(out.string());
    EXPECT_EQ(testsupport::piece_count(m), 2);
    std::vector<remesh_tools::CrossVec> pos(m.vertices.begin(), m.vertices.end());
    std::vector<remesh_tools::CrossFace> quads;
    std::map<std::pair<int, int>, int> edges;
    for (const std::vector<int>& f : m.faces) {
      ASSERT_EQ(f.size(), 4u);
      quads.push_back({f[0], f[1], f[2], f[3]});
      for (int k = 0; k < 4; ++k) ++edges[{std::min(f[k], f[(k + 1) % 4]), std::max(f[k], f[(k + 1) % 4])}];
    }
    for (const auto& [e, uses] : edges) ASSERT_EQ(uses, 2) << e.first << "-" << e.second;
    EXPECT_EQ(static_cast<long>(m.vertices.size()) - static_cast<long>(edges.size()) + static_cast<long>(m.faces.size()), 4);
    EXPECT_TRUE(remesh_tools::find_crossing_faces(pos, quads).empty());
    EXPECT_LE(std::abs(static_cast<double>(m.faces.size()) - c.target), 0.15 * c.target);
  }
}

// A sphere stretched to a spindle 2 x 0.5 x 0.5 along x, `around` x
// `along` about the z axis (a fan of triangles at each pole, the rest
// squares split into two). The rings lie farther apart near the poles, so
// the fan edges there are over twice the mean edge.
testsupport::SampleMesh spindle(int around, int along) {
  const double pi = std::acos(-1.0);
  auto latitude = [&](int i) {
    const double t = static_cast<double>(i) / along;
    return pi * (t + 0.6 * std::sin(2 * pi * t) / (2 * pi));
  };
  testsupport::SampleMesh m;
  m.vertices.push_back({0, 0, 0.25});
  for (int i = 1; i < along; ++i)
    for (int j = 0; j < around; ++j) {
      const double t = latitude(i), p = 2 * pi * j / around;
      m.vertices.push_back({std::sin(t) * std::cos(p), 0.25 * std::sin(t) * std::sin(p), 0.25 * std::cos(t)});
    }
  m.vertices.push_back({0, 0, -0.25});
  const int last = static_cast<int>(m.vertices.size()) - 1, base = 1 + (along - 2) * around;
  for (int j = 0; j < around; ++j) m.faces.push_back({0, 1 + j, 1 + (j + 1) % around});
  for (int i = 0; i + 2 < along; ++i)
    for (int j = 0; j < around; ++j) {
      const int a = 1 + i * around + j, b = 1 + i * around + (j + 1) % around;
      m.faces.push_back({a, a + around, b + around});
      m.faces.push_back({a, b + around, b});
    }
  for (int j = 0; j < around; ++j) m.faces.push_back({base + j, last, base + (j + 1) % around});
  return m;
}

// A model at a handful of quads: the tool gives quads spread over it or
// fails saying how little they cover. Before, the lattice closed into a
// blob that kept the topology (on the cow, 20 quads on the belly: 9 % of
// the area, 30 % of the box diagonal) and the tool wrote it with exit 0.
// The spindle does the same at 10 quads in very large units (a blob of 10
// quads on 17 % of its area) and folds quads in very small ones; both
// units keep the check model-relative, and its uneven edges make the tool
// refine it before the field. The cow and the camel run with the sample
// tests.
TEST(InstantMeshesRemeshTool, TinyTargetCoversTheInput) {
  for (const double scale : {1e-3, 1e6})
    imtinytarget::expect_tiny_target_covers(IM_REMESH_PATH, scratch("im_remesh_tiny_target"), "spindle",
                                            spindle(24, 12), scale, 10);
}

// A Moebius strip of `around` x 4 triangle pairs (width 0.4 about a circle
// of radius 1), half a turn along the circle.
testsupport::SampleMesh moebius_strip(int around) {
  testsupport::SampleMesh m;
  constexpr int kAcross = 3;  // vertices across
  const double pi = std::acos(-1.0);
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < kAcross; ++j) {
      const double t = 2 * pi * i / around, w = 0.4 * (j / (kAcross - 1.0) - 0.5);
      const double r = 1 + w * std::cos(t / 2);
      m.vertices.push_back({r * std::cos(t), r * std::sin(t), w * std::sin(t / 2)});
    }
  for (int i = 0; i < around; ++i)
    for (int j = 0; j + 1 < kAcross; ++j) {
      const bool last = i + 1 == around;  // the seam joins across the half turn
      const int a = i * kAcross + j, b = a + 1;
      const int c = last ? kAcross - 1 - j : a + kAcross, d = last ? kAcross - 2 - j : b + kAcross;
      m.faces.push_back({a, c, b});
      m.faces.push_back({b, c, d});
    }
  return m;
}

// Faces that cannot be, or are not, oriented one way fail with a text that
// says so: a Moebius strip (before: quads with Euler characteristic 1 and
// exit 0) and a hollow ball's outer sheet with every other triangle turned
// (before: "the input is open with ... border loops").
TEST(InstantMeshesRemeshTool, InconsistentOrientationFailsClearly) {
  testsupport::SampleMesh ball = testsupport::hollow_ball(12, 24, 0.05, 1);
  for (size_t f = 0; f < ball.faces.size(); f += 2) std::swap(ball.faces[f][0], ball.faces[f][1]);
  const std::pair<testsupport::SampleMesh, const char*> cases[] = {
      {moebius_strip(48), "the input is not orientable"}, {ball, "the input's faces are inconsistently oriented"}};
  for (const auto& [mesh, text] : cases) {
    SCOPED_TRACE(text);
    const fs::path dir = scratch("im_remesh_orientation");
    const fs::path in = dir / "in.obj", out = dir / "out.obj";
    testsupport::write_obj(in.string(), mesh);
    const ToolRun run = run_im_remesh(dir, "'" + in.string() + "' '" + out.string() + "' 200");
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}



// Faces with a repeated corner (every 97th face of the cow written as
// "a a b") link a vertex to itself. Before, the hierarchy counted such a
// link as a collapse and wrote past its coarse vertices (a crash); now the
// run ends with quads or with a message. At 1500 quads the first run's
// hierarchy meets such a link (at 500 only the runs with shorter edges
// did): the runs after it are left out (no time budget for them).
TEST(InstantMeshesRemeshTool, FacesWithARepeatedCornerDoNotCrash) {
  const fs::path dir = scratch("im_remesh_repeated_corner");
  const fs::path in = dir / "cow.obj", out = dir / "out.obj";
  {
    std::ifstream src(std::string(TEST_DATA_DIR) + "/cow.obj");
    std::ofstream dst(in);
    std::string line;
    int face = 0;
    while (std::getline(src, line)) {
      if (line.rfind("f ", 0) == 0 && face++ % 97 == 0) {
        std::istringstream corners(line.substr(2));
        std::string a, b;
        corners >> a >> b;
        line = "f " + a + " " + a + " " + b;
      }
      dst << line << "\n";
    }
  }
  const char* forcedBudget = std::getenv("REMESH_RETRY_BUDGET_SECONDS");
  const std::string keptBudget = forcedBudget ? forcedBudget : "";
  ASSERT_EQ(setenv("REMESH_RETRY_BUDGET_SECONDS", "0", 1), 0);
  const ToolRun run = run_im_remesh(dir, "'" + in.string() + "' '" + out.string() + "' 1500");
  if (forcedBudget)
    setenv("REMESH_RETRY_BUDGET_SECONDS", keptBudget.c_str(), 1);
  else
    unsetenv("REMESH_RETRY_BUDGET_SECONDS");
  ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.exit_code << run.out << run.err;
  if (run.exit_code == 1) {
    EXPECT_NE(run.err.find("remeshing failed"), std::string::npos) << run.err;
  } else {
    EXPECT_NE(slurp(out).find("\nf "), std::string::npos);
  }
}

// Generated inputs that each showed a fault: a sphere closed but for two
// 3-edge pinholes failed (the quads closed them); a flat plate with through
// holes. A run is sound by the shared result check (within 25 % of the
// target) or fails with a message.
TEST(InstantMeshesRemeshTool, PinholesAreClosedUnlessKept) {
  const fs::path dir = scratch("im_remesh_pinholes");
  const testsupport::SampleMesh sphere = testsupport::pinhole_sphere(4);
  testsupport::write_obj((dir / "in.obj").string(), sphere);
  const std::string in = "'" + (dir / "in.obj").string() + "' ";
  const ToolRun run = run_im_remesh(dir, in + "'" + (dir / "out.obj").string() + "' 200");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("closed 2 border loops shorter than"), std::string::npos) << run.out;
  const testsupport::SampleMesh result = testsupport::read_obj((dir / "out.obj").string());
  std::map<std::pair<int, int>, int> sides;
  for (const auto& f : result.faces)
    for (size_t k = 0; k < f.size(); ++k) ++sides[std::minmax(f[k], f[(k + 1) % f.size()])];
  for (const auto& [edge, count] : sides) ASSERT_EQ(count, 2) << edge.first << "-" << edge.second;
  EXPECT_EQ(static_cast<long>(result.vertices.size()) - static_cast<long>(sides.size()) +
                static_cast<long>(result.faces.size()),
            2);
  const remesh_tools::ResultFaults faults = testsupport::result_faults(sphere, result);
  EXPECT_TRUE(faults.sound()) << faults.text();
  EXPECT_LT(std::abs(static_cast<double>(result.faces.size()) - 200), 0.25 * 200);

  // Kept, the holes fail the run; the runs with shorter edges after the
  // first are left out (no time budget for them).
  ASSERT_EQ(setenv("REMESH_RETRY_BUDGET_SECONDS", "0", 1), 0);
  const ToolRun kept = run_im_remesh(dir, in + "'" + (dir / "kept.obj").string() + "' 200 --keep-holes");
  unsetenv("REMESH_RETRY_BUDGET_SECONDS");
  EXPECT_EQ(kept.out.find("closed 2"), std::string::npos) << kept.out;
  EXPECT_EQ(kept.exit_code, 1) << kept.out;
  EXPECT_NE(kept.err.find("border loops"), std::string::npos) << kept.err;
}

// Loops a little longer than a quad edge: a sliver hole of a plate failed
// every run; a pinhole kept with --keep-holes failed without naming it.
TEST(InstantMeshesRemeshTool, LoopsTooShortForTheQuadsAreClosedOrNamed) {
  testsupport::expect_sliver_closed(IM_REMESH_PATH, scratch("im_remesh_sliver"));
  testsupport::expect_kept_loops_kept_or_named(IM_REMESH_PATH, scratch("im_remesh_kept_loops"));
}

TEST(InstantMeshesRemeshTool, HoledPlateQuadsAreSoundOrFail) {
  const fs::path dir = scratch("im_remesh_plate");
  const testsupport::SampleMesh plate = testsupport::holed_plate(60);
  testsupport::write_obj((dir / "in.obj").string(), plate);
  for (int target : {500, 1000}) {
    SCOPED_TRACE(target);
    const fs::path out = dir / ("out" + std::to_string(target) + ".obj");
    const ToolRun run =
        run_im_remesh(dir, "'" + (dir / "in.obj").string() + "' '" + out.string() + "' " + std::to_string(target));
    if (run.exit_code != 0) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.err.find("remeshing failed: "), std::string::npos) << run.err;
      continue;
    }
    const testsupport::SampleMesh result = testsupport::read_obj(out.string());
    const remesh_tools::ResultFaults faults = testsupport::result_faults(plate, result);
    EXPECT_TRUE(faults.sound()) << faults.text();
    EXPECT_LT(std::abs(static_cast<double>(result.faces.size()) - target), 0.25 * target);
  }
}

// The pinholes kept open make the remesher run again with shorter edges;
// with no time left for that, the run fails naming the budget, the last
// fault and the time spent.
TEST(InstantMeshesRemeshTool, RetriesOutOfTimeFailWithTheLastFault) {
  const fs::path dir = scratch("im_remesh_budget");
  testsupport::write_obj((dir / "in.obj").string(), testsupport::pinhole_sphere(4));
  ASSERT_EQ(setenv("REMESH_RETRY_BUDGET_SECONDS", "0", 1), 0);
  const ToolRun run = run_im_remesh(
      dir, "'" + (dir / "in.obj").string() + "' '" + (dir / "out.obj").string() + "' 200 --keep-holes");
  unsetenv("REMESH_RETRY_BUDGET_SECONDS");
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.err.find("ran out of their time budget ("), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the last fault: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("border loops"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "out.obj"));
}

}  // namespace
