// im_remesh on real samples that cross themselves or have parts thinner
// than the quads: where the first run leaves quads crossing each other away
// from the input's own crossings or loses handles, the result has no such
// crossings, leaves out no part of the input, keeps the face count within
// 15 % of the target and stays closed, manifold and of the input's Euler
// characteristic.
#include "RemeshShared/crossing_faces.h"
#include "RemeshShared/inherited_crossings.h"
#include "RemeshShared/result_check.h"
#include "im_tiny_target_check.h"
#include "remesh_open_fixtures.h"
#include "remesh_tool_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using remesh_tools::CrossFace;
using remesh_tools::CrossVec;

// The sample scaled by `scale` about the origin and moved by `offset` along
// every axis, written with every digit.
void write_scaled(const testsupport::SampleMesh& mesh, double scale, const fs::path& path, double offset = 0) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (const auto& v : mesh.vertices)
    std::fprintf(f, "v %.17g %.17g %.17g\n", v[0] * scale + offset, v[1] * scale + offset, v[2] * scale + offset);
  for (const auto& face : mesh.faces) {
    std::fprintf(f, "f");
    for (int c : face) std::fprintf(f, " %d", c + 1);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

// V - E + F, with E counted over undirected edges; `crowded` gets the edges
// not in exactly two faces.
long euler(const testsupport::SampleMesh& mesh, size_t& crowded) {
  std::map<std::pair<int, int>, int> edges;
  for (const auto& f : mesh.faces)
    for (size_t k = 0; k < f.size(); ++k) {
      const int a = f[k], b = f[(k + 1) % f.size()];
      ++edges[{std::min(a, b), std::max(a, b)}];
    }
  crowded = 0;
  for (const auto& [e, n] : edges) crowded += n != 2;
  return static_cast<long>(mesh.vertices.size()) - static_cast<long>(edges.size()) +
         static_cast<long>(mesh.faces.size());
}

struct Case {
  const char* sample;
  double scale;
  int target;
};

// Runs the tool on the sample scaled by `c.scale` and checks its quads.
void check_run(const Case& c) {
  SCOPED_TRACE(std::string(c.sample) + " at scale " + std::to_string(c.scale) + " to " + std::to_string(c.target));
  const fs::path dir = fs::path(testing::TempDir()) / "im_samples";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const testsupport::SampleMesh input = testsupport::read_obj(testsupport::data_path(c.sample));
  const fs::path in = dir / "in.obj", out = dir / "out.obj";
  write_scaled(input, c.scale, in);
  const std::string command = std::string("'") + IM_REMESH_PATH + "' '" + in.string() + "' '" + out.string() + "' " +
                              std::to_string(c.target) + " > '" + (dir / "log.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  const testsupport::SampleMesh result = testsupport::read_obj(out.string());

  // Pure quads near the target count.
  for (const auto& f : result.faces) ASSERT_EQ(f.size(), 4u);
  const double count = static_cast<double>(result.faces.size());
  EXPECT_LE(std::abs(count - c.target), 0.15 * c.target) << count << " quads";

  // Closed, manifold, the input's Euler characteristic.
  size_t crowded_in = 0, crowded_out = 0;
  const long euler_in = euler(input, crowded_in), euler_out = euler(result, crowded_out);
  EXPECT_EQ(crowded_out, 0u);
  EXPECT_EQ(euler_out, euler_in);

  // No crossing pair of quads that the input's own crossings do not
  // explain (within one mean quad edge of them).
  std::vector<CrossVec> in_pos, out_pos;
  for (const auto& v : input.vertices) in_pos.push_back({v[0] * c.scale, v[1] * c.scale, v[2] * c.scale});
  for (const auto& v : result.vertices) out_pos.push_back({v[0], v[1], v[2]});
  std::vector<std::array<int, 3>> triangles;
  for (const auto& f : input.faces)
    for (size_t k = 1; k + 1 < f.size(); ++k) triangles.push_back({f[0], f[k], f[k + 1]});
  std::vector<CrossFace> quads;
  for (const auto& f : result.faces) quads.push_back({f[0], f[1], f[2], f[3]});
  const remesh_tools::InputCrossings input_crossings(in_pos, triangles);
  const auto pairs = remesh_tools::find_crossing_faces(out_pos, quads);
  const auto own = remesh_tools::own_crossing_pairs(out_pos, quads, pairs, input_crossings,
                                                    remesh_tools::mean_face_edge(out_pos, quads));
  EXPECT_TRUE(own.empty()) << own.size() << " own crossing pairs of " << pairs.size();

  // The input's pieces; every vertex within one mean quad edge of the input.
  EXPECT_EQ(testsupport::piece_count(result), testsupport::piece_count(input));
  const double edge = remesh_tools::mean_face_edge(out_pos, quads);
  remesh_tools::crossing_detail::SurfaceTriangles surface(in_pos, triangles, edge);
  size_t off = 0;
  for (const CrossVec& p : out_pos) {
    CrossVec nearest;
    off += surface.closest(p, edge, nearest) > edge * edge;
  }
  EXPECT_EQ(off, 0u) << "vertices farther than the mean edge " << edge << " from the input";

  // No part of the input left out.
  const remesh_tools::ResultFaults lost =
      remesh_tools::check_result(out_pos, quads, in_pos, triangles, true, remesh_tools::kCheckLostParts);
  EXPECT_TRUE(lost.covered()) << lost.text();
}

TEST(InstantMeshesRemeshSamples, SelfCrossingSamplesGiveQuadsNearTheTargetWithoutOwnCrossings) {
  // The camel's thin legs leave quads crossing apart on a first run at
  // 5000 (the input crosses itself elsewhere, at its lips and toes). At
  // unit scale the run with shorter edges where it is thin parts them but
  // skips the thin root of its tail (0.015 across, quad edges 0.017), and
  // so does the run with shorter edges near the crossing faces; the same
  // run from another random start of the fields keeps it. A result that
  // leaves out a part of the input fails check_run.
  const Case cases[] = {{"camel.obj", 1, 5000}, {"camel.obj", 1e6, 5000}};
  for (const Case& c : cases) check_run(c);
}

// Targets at or above the input's own face count. Before, thin tips on the
// camel's head, thinner than quads of 20000, came off the first run as
// crumpled pieces pushed out into quads that crossed the head; the runs
// with shorter edges near those quads and everywhere crossed too, and the
// tool failed after five full runs ("1 pairs of faces of the quad mesh
// cross each other where the input does not"), also a thousand times
// smaller.
TEST(InstantMeshesRemeshSamples, DenseTargetsWithTipsThinnerThanTheQuadsGiveSoundQuads) {
  const Case cases[] = {{"camel.obj", 1, 20000}, {"camel.obj", 1e-3, 20000}};
  for (const Case& c : cases) check_run(c);
}

// The elephant (genus 3) at 1000 quads: a first run loses handles where it
// is thinner than the quads; shorter edges everywhere kept them at more
// than twice the target count. (At other scales the lattice falls
// differently and still needs shorter edges everywhere.)
TEST(InstantMeshesRemeshSamples, SamplesWithHandlesThinnerThanTheQuadsKeepThemNearTheTarget) {
  const Case cases[] = {{"elephant.obj", 1, 1000}};
  for (const Case& c : cases) check_run(c);
}

// Blocks with thin arches standing on a small share of their top: a first
// run loses the arches, and only edges 0.56 or 0.42 times as long kept them,
// everywhere, at 1.9 to 5.3 times the target. Those edges now hold only
// where the input is thin: the genus-9 block ends within 25 % of the target
// (3881 quads before), the genus-4 one at less than 1.5 times it (1582
// before), its count stated with why.
TEST(InstantMeshesRemeshSamples, ArchesThinnerThanTheQuadsGetShorterEdgesOnlyThere) {
  const struct {
    const char* label;
    testsupport::SampleMesh input;
    int target;
    double most;  // of the target
  } cases[] = {
      {"3 x 3 arches on a 24 x 24 x 6 block", testsupport::arched_block(24, 3, 6), 2000, 1.25},
      {"2 x 2 arches on a 14 x 14 x 3 block", testsupport::arched_block(14, 2, 3), 300, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const testsupport::RemeshToolRun run = testsupport::run_remesh_tool(
        IM_REMESH_PATH, fs::path(testing::TempDir()) / "im_arched_block", c.input, c.target);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    testsupport::expect_sound_or_clear_failure(c.input, run, c.target);
    const double made = static_cast<double>(run.result.faces.size());
    EXPECT_LE(made, c.most * c.target) << run.out;
    EXPECT_GE(made, 0.75 * c.target) << run.out;
    if (made > 1.25 * c.target) {
      EXPECT_NE(run.out.find(" keeps them where the input is thin ("), std::string::npos) << run.out;
    }
  }
}

// A model stored in a very small or very large unit is remeshed as any
// other. Before, its areas and squared lengths under- or overflowed in
// floats and the run failed ("cannot choose a positive target edge
// length") at 1e-20 and 1e19.
TEST(InstantMeshesRemeshSamples, ModelsInVerySmallOrLargeUnitsGiveSoundQuads) {
  const Case cases[] = {{"double-torus.obj", 1e-20, 1000}, {"double-torus.obj", 1e19, 1000}};
  for (const Case& c : cases) check_run(c);
}

// With --unit-grid the same model in another unit, or moved, gives the same
// quads (up to the unit and the move): the input is worked on in its box,
// rounded to a fine grid. Before, there was no such option; without it the
// double torus at 1000 gives 1018, 1024 and 1044 quads at scales 1, 1e-3
// and 1e6, the elephant 1055, 3525 and 3189.
TEST(InstantMeshesRemeshSamples, UnitGridGivesTheSameQuadsInAnyUnit) {
  const fs::path dir = fs::path(testing::TempDir()) / "im_units";
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Transform {
    double scale;
    double offset;  // added to every coordinate after the scale, in units of the box
  };
  const Transform transforms[] = {{1e-3, 0}, {1e6, 0}, {1e-20, 0}, {1e19, 0}, {1, 7.3}};
  for (const char* name : {"double-torus.obj", "holes.obj"}) [&] {
    SCOPED_TRACE(name);
    const testsupport::SampleMesh sample = testsupport::read_obj(testsupport::data_path(name));
    double lo = 1e300, hi = -1e300;
    for (const auto& v : sample.vertices)
      for (double x : v) lo = std::min(lo, x), hi = std::max(hi, x);
    const double box = hi - lo;
    auto remesh = [&](const Transform& t, const fs::path& out) {
      const fs::path in = dir / "in.obj";
      write_scaled(sample, t.scale, in, t.offset * t.scale * box);
      fs::remove(out);
      const std::string command = std::string("'") + IM_REMESH_PATH + "' '" + in.string() + "' '" + out.string() +
                                  "' 1000 --unit-grid > '" + (dir / "log.txt").string() + "' 2>&1";
      const int status = std::system(command.c_str());
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    const fs::path base_out = dir / "base.obj";
    ASSERT_TRUE(remesh({1, 0}, base_out));
    const testsupport::SampleMesh expected = testsupport::read_obj(base_out.string());
    ASSERT_FALSE(expected.faces.empty());
    for (const Transform& t : transforms) [&] {
      SCOPED_TRACE("scale " + std::to_string(t.scale) + ", moved by " + std::to_string(t.offset) + " boxes");
      const fs::path out = dir / "out.obj";
      ASSERT_TRUE(remesh(t, out));
      const testsupport::SampleMesh result = testsupport::read_obj(out.string());
      EXPECT_TRUE(result.faces == expected.faces) << result.faces.size() << " faces, " << expected.faces.size()
                                                  << " at scale 1";
      ASSERT_EQ(result.vertices.size(), expected.vertices.size());
      const double worst = testsupport::largest_unscaled_difference(result, expected, t.scale, t.offset * box);
      // (The tool writes six significant digits: about 1e-5 of a box moved by 7.3 boxes.)
      EXPECT_LT(worst, 1e-4 * box);
    }();
  }();
}

// Runs the tool on the blade on a cube scaled by `scale` to `target` quads:
// either a failure that says the part is thinner or smaller than the quads,
// or sound quads that keep the blade (closed, manifold, none longer than 4
// mean edges and less than an eighth as wide, every input vertex within two
// mean edges of the quads).
void check_blade_run(double scale, int target) {
  SCOPED_TRACE("scale " + std::to_string(scale) + " to " + std::to_string(target));
  const testsupport::SampleMesh blade = testsupport::cube_with_blade();
  const fs::path dir = fs::path(testing::TempDir()) / "im_blade";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path in = dir / "in.obj", out = dir / "out.obj", log = dir / "log.txt";
  write_scaled(blade, scale, in);
  const std::string command = std::string("'") + IM_REMESH_PATH + "' '" + in.string() + "' '" + out.string() +
                              "' " + std::to_string(target) + " > '" + log.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  std::ifstream text(log);
  const std::string said((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  if (WEXITSTATUS(status) != 0) {
    EXPECT_NE(said.find("remeshing failed"), std::string::npos) << said;
    EXPECT_NE(said.find("than the quads"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(out));
    return;
  }
  const testsupport::SampleMesh result = testsupport::read_obj(out.string());
  size_t crowded = 0;
  EXPECT_EQ(euler(result, crowded), 2);
  EXPECT_EQ(crowded, 0u);
  std::vector<CrossVec> pos;
  for (const auto& v : result.vertices) pos.push_back({v[0], v[1], v[2]});
  std::vector<CrossFace> quads;
  std::vector<std::array<int, 3>> triangles;
  for (const auto& f : result.faces) {
    ASSERT_EQ(f.size(), 4u);
    quads.push_back({f[0], f[1], f[2], f[3]});
    triangles.push_back({f[0], f[1], f[2]});
    triangles.push_back({f[0], f[2], f[3]});
  }
  const double edge = remesh_tools::mean_face_edge(pos, quads);
  auto length = [&](int a, int b) {
    double sum = 0;
    for (int k = 0; k < 3; ++k) sum += (pos[a][k] - pos[b][k]) * (pos[a][k] - pos[b][k]);
    return std::sqrt(sum);
  };
  size_t stretched = 0;
  for (const CrossFace& q : quads) {
    const double along = std::max(std::min(length(q[0], q[1]), length(q[2], q[3])),
                                  std::min(length(q[1], q[2]), length(q[3], q[0])));
    const double across = std::min(std::max(length(q[0], q[1]), length(q[2], q[3])),
                                   std::max(length(q[1], q[2]), length(q[3], q[0])));
    stretched += along > 4 * edge && across * 8 < along;
  }
  EXPECT_EQ(stretched, 0u) << "quads longer than 4 mean edges and less than an eighth as wide";
  remesh_tools::crossing_detail::SurfaceTriangles surface(pos, triangles, edge);
  size_t far = 0;
  for (const auto& v : blade.vertices) {
    CrossVec nearest;
    far += surface.closest({v[0] * scale, v[1] * scale, v[2] * scale}, 2 * edge, nearest) > 4 * edge * edge;
  }
  EXPECT_EQ(far, 0u) << "input vertices farther than two mean edges from the quads";
}

// A blade much thinner than the quads standing on a cube, at 5000 quads:
// sound quads that keep the blade (no quad stretched along one side, every
// input vertex within two mean edges of the quads), or a failed run that
// says the part is thinner or smaller than the quads, in any unit. Before,
// the blade's two sides came out as one crumpled piece that was replaced
// by a pole of quads 16 mean edges long and a few hundredths as wide, and
// the run succeeded with the blade's input 7 mean edges from the quads.
TEST(InstantMeshesRemeshSamples, BladeThinnerThanTheQuadsIsKeptOrFails) {
  for (double scale : {1.0, 1e-3, 1e6}) check_blade_run(scale, 5000);
}

// The same blade at lower targets, where its quads are longer still.
// Before, the run succeeded with quads stretched into poles over the
// flattened blade and its input two to four mean edges from them (only
// input farther than four made such a pole a fault).
TEST(InstantMeshesRemeshSamples, BladeThinnerThanTheQuadsIsKeptOrFailsAtLowerTargets) {
  for (int target : {2500, 2000})
    for (double scale : {1.0, 1e-3, 1e6}) check_blade_run(scale, target);
}

// The cow and the camel in their own units at a handful of quads: quads
// spread over the sample or a failure saying how little they cover (the
// quick tool tests run the cow in very small and very large units).
TEST(InstantMeshesRemeshSamples, TinyTargetCoversTheSampleInItsOwnUnits) {
  for (const imtinytarget::TinyTargetCase& c :
       {imtinytarget::TinyTargetCase{"cow", 1, 4}, imtinytarget::TinyTargetCase{"cow", 1, 10},
        imtinytarget::TinyTargetCase{"cow", 1, 30}, imtinytarget::TinyTargetCase{"camel", 1, 16}})
    imtinytarget::expect_tiny_target_covers(IM_REMESH_PATH, fs::path(testing::TempDir()) / "im_samples_tiny_target", c);
}

// The cow at 1500: the run kept (its quads crossing only where the cow
// crosses itself) had 4 quads folded against the input that smoothing
// does not undo, and the tool wrote them with success and a warning. The
// remedy's untangling now undoes them; quads it leaves turned are a fault
// like a crossing (later runs, then the failure naming how many quads and
// where).
TEST(InstantMeshesRemeshSamples, QuadsTurnedAgainstTheInputAreRetriedOrFail) {
  const testsupport::SampleMesh cow = testsupport::read_obj(testsupport::data_path("cow.obj"));
  const int target = 1500;
  const testsupport::RemeshToolRun run =
      testsupport::run_remesh_tool(IM_REMESH_PATH, fs::path(testing::TempDir()) / "im_turned_cow", cow, target);
  testsupport::expect_sound_or_clear_failure(cow, run, target);
  if (run.exit_code != 0) {
    EXPECT_NE(run.err.find(" faces of the quad mesh face against the input (the first near "), std::string::npos)
        << run.err;
  }
}

}  // namespace
