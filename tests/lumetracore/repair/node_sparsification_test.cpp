// Node sparsification: used nodes kept apart on a lattice.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_Assert.h"
#include "Unit_QGM_MeshNodeSparsification.h"

namespace {

float Distance(const TVector3f& A, const TVector3f& B) {
  return std::sqrt((A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]));
}

TEST(NodeSparsification, CloseNodeMovesToALatticePointUnusedNodesStay) {
  // 1 lies 0.001 from 0; 3 is closer still but used by no face. The right
  // angle at corner 0 is no defect.
  const std::vector<TVector3f> P = {{0, 0, 0}, {0.001f, 0, 0}, {0, 1, 0}, {0.0005f, 0, 0}};
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, P, {{0, 1, 2}});
  TQGM_MeshNodeSparsification Sparse(&Mesh, 0.003f, 0.001f);
  Sparse.Execute();
  for (std::int32_t i : {0, 2, 3}) EXPECT_EQ(QGM_NodePosition(Mesh.GetNode(i)), P[i]) << i;
  const TVector3f Moved = QGM_NodePosition(Mesh.GetNode(1));
  EXPECT_GE(Distance(Moved, P[0]), 0.003f * (1 - 1e-5f));
  for (int k = 0; k < 3; ++k) {
    const float Steps = (Moved[k] - P[1][k]) / 0.00075f;
    EXPECT_NEAR(Steps, std::round(Steps), 1e-3f) << k;
    EXPECT_LE(std::fabs(Steps), 10.0f) << k;
  }
  // The nearest acceptable lattice point: offset (2, 2, 1) steps, 3 steps away.
  EXPECT_NEAR(Distance(Moved, P[1]), 0.00075f * 3, 1e-6f);
}

TEST(NodeSparsification, NodeWithoutPlaceRaises) {
  struct TCase {
    const char* Name;
    std::vector<TVector3f> Points;
    float Tolerance;
  };
  const float NaN = std::nanf("");
  const std::vector<TCase> Cases = {
      // A tolerance grid coarser than the lattice reach: the last corner can
      // only make the face degenerate.
      {"coarse tolerance", {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}}, 10.0f},
      {"NaN coordinate", {{0, 0, 0}, {NaN, 0, 0}, {0, 0.1f, 0}}, 0.001f},
  };
  for (const TCase& C : Cases) {
    TQGM_BasicMesh Mesh;
    AddTriangles(Mesh, C.Points, {{0, 1, 2}});
    TQGM_MeshNodeSparsification Sparse(&Mesh, 0.003f, C.Tolerance);
    try {
      Sparse.Execute();
      ADD_FAILURE() << C.Name << ": no exception";
    } catch (const EGeneralException& E) {
      EXPECT_STREQ(E.what(), "invalid position") << C.Name;
    }
  }
}

}  // namespace
