// The QuadriFlow facade on an input of separate pieces: a hollow ball (a
// shell of radius 1 and a cavity facing in, wall 3 % of the radius), in
// three units.
#include "RemeshShared/crossing_faces.h"
#include "Retopologizer.h"
#include "qf_quad_checks.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using QuadriFlow::Retopologizer;

// Each sheet is remeshed on its own with its share of the target, as
// qf_remesh does. Before, the facade took both sheets in one run: the
// integer solve left defects on the cavity whose quads folded, and extract
// failed after about 20 s ("12 pairs of faces of the quad mesh cross each
// other ... the part is thinner than the quads").
TEST(QuadriFlowFacadePieces, HollowBallGivesSoundQuadsOnEachSheet) {
  const double wall = 0.03;
  const int target = 4000;
  for (const double scale : {1.0, 1e-3, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const testsupport::SampleMesh ball = testsupport::hollow_ball(60, 120, wall, scale);
    Retopologizer r;
    ASSERT_TRUE(r.set_num_vertices(static_cast<int>(ball.vertices.size())));
    for (size_t i = 0; i < ball.vertices.size(); ++i)
      ASSERT_TRUE(r.set_vertex(static_cast<int>(i), ball.vertices[i][0], ball.vertices[i][1], ball.vertices[i][2]));
    ASSERT_TRUE(r.set_num_faces(static_cast<int>(ball.faces.size())));
    for (size_t f = 0; f < ball.faces.size(); ++f)
      ASSERT_TRUE(r.set_face(static_cast<int>(f), ball.faces[f][0], ball.faces[f][1], ball.faces[f][2]));
    std::vector<Retopologizer::Point3> vertices;
    std::vector<int> quads;
    ASSERT_TRUE(r.preprocess(target, false, false, false, false, false, nullptr, vertices, quads));
    ASSERT_TRUE(r.optimize({}));
    try {
      ASSERT_TRUE(r.extract(nullptr, vertices, quads));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const qftest::QuadStats s = qftest::check_quads(vertices.size(), quads);
    EXPECT_TRUE(s.valid);
    EXPECT_TRUE(s.manifold);
    EXPECT_EQ(s.boundary_edges, 0);
    EXPECT_EQ(s.euler, 4);
    testsupport::SampleMesh result;
    for (const auto& p : vertices) result.vertices.push_back({p[0], p[1], p[2]});
    std::vector<remesh_tools::CrossFace> faces;
    for (size_t q = 0; q + 3 < quads.size(); q += 4) {
      result.faces.push_back({quads[q], quads[q + 1], quads[q + 2], quads[q + 3]});
      faces.push_back({quads[q], quads[q + 1], quads[q + 2], quads[q + 3]});
    }
    EXPECT_EQ(testsupport::piece_count(result), 2);
    EXPECT_NEAR(static_cast<double>(faces.size()), target, 0.15 * target);
    EXPECT_TRUE(remesh_tools::find_crossing_faces(result.vertices, faces).empty());
    // Every quad on one sheet, each corner within a tenth of the wall of it.
    const double outer = scale, inner = (1 - wall) * scale, near = 0.1 * wall * scale;
    int strays = 0;
    for (const auto& f : result.faces) {
      int on_outer = 0, on_inner = 0;
      for (int v : f) {
        const auto& p = result.vertices[static_cast<size_t>(v)];
        const double radius = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        on_outer += std::abs(radius - outer) < near;
        on_inner += std::abs(radius - inner) < near;
      }
      strays += on_outer != 4 && on_inner != 4;
    }
    EXPECT_EQ(strays, 0);
  }
}

}  // namespace
