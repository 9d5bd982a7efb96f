// Blocks with thin arches standing on a small share of their top. The
// optimised lattice loses the arches and only lattices 0.81 or 0.73 times as
// fine kept them, everywhere: 751 quads for 400, 2155 for 1500, 491 for
// 250. Those lattices now hold only where the input is thin: the counts end
// within 25 % of the target (the smallest block at less than 1.5 times it,
// its count stated with why), every result sound.
#include "Retopologizer.h"
#include "RemeshShared/result_check.h"
#include "remesh_open_fixtures.h"
#include "remesh_tool_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ArchedCase {
  const char* label;
  testsupport::SampleMesh input;
  int target;
  double most;  // of the target
};

// The count of `made` quads for `c`: within 25 % of the target, or below
// c.most times it with `said` giving why.
void expect_count(const ArchedCase& c, size_t made, const std::string& said) {
  const double count = static_cast<double>(made);
  EXPECT_LE(count, c.most * c.target) << said;
  EXPECT_GE(count, 0.75 * c.target) << said;
  if (count > 1.25 * c.target) {
    EXPECT_NE(said.find(" keeps them where the input is thin ("), std::string::npos) << said;
  }
}

// Engine 2 through its facade, as the plug-in runs it (no flags).
TEST(QuadriFlowThinParts, ArchesGetTheFinerLatticeOnlyWhereTheInputIsThin) {
  const ArchedCase c = {"2 x 2 arches on a 14 x 14 x 3 block", testsupport::arched_block(14, 2, 3), 400, 1.25};
  QuadriFlow::Retopologizer remesher;
  ASSERT_TRUE(remesher.set_num_vertices(static_cast<int>(c.input.vertices.size())));
  for (size_t i = 0; i < c.input.vertices.size(); ++i) {
    const auto& p = c.input.vertices[i];
    ASSERT_TRUE(remesher.set_vertex(static_cast<int>(i), p[0], p[1], p[2]));
  }
  ASSERT_TRUE(remesher.set_num_faces(static_cast<int>(c.input.faces.size())));
  for (size_t f = 0; f < c.input.faces.size(); ++f) {
    const auto& t = c.input.faces[f];
    ASSERT_TRUE(remesher.set_face(static_cast<int>(f), t[0], t[1], t[2]));
  }
  std::vector<QuadriFlow::Retopologizer::Point3> vertices;
  std::vector<int> faces;
  ASSERT_TRUE(remesher.preprocess(c.target, false, false, false, false, false, nullptr, vertices, faces));
  ASSERT_TRUE(remesher.optimize({}));
  ASSERT_TRUE(remesher.extract(nullptr, vertices, faces));
  testsupport::SampleMesh quads;
  for (const auto& p : vertices) quads.vertices.push_back({p[0], p[1], p[2]});
  for (size_t q = 0; q + 3 < faces.size(); q += 4) quads.faces.push_back({faces[q], faces[q + 1], faces[q + 2], faces[q + 3]});
  const remesh_tools::ResultFaults faults = testsupport::result_faults(c.input, quads);
  EXPECT_TRUE(faults.sound()) << faults.text();
  const std::string why = remesher.count_reason();
  expect_count(c, quads.faces.size(), why);
  EXPECT_NE(why.find(" keeps them where the input is thin ("), std::string::npos) << why;
}

}  // namespace
