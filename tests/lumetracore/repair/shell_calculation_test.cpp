// Offset shells of small meshes and the inverted-shell selector.
#include <gtest/gtest.h>

#include <vector>

#include "Unit_CalculationThread.h"
#include "Unit_MeshFaceSelector.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_ShellCalculation.h"
#include "mesh_test_support.h"

namespace {

// The unit cube scaled by S and moved by Offset; Inverted turns it inside out.
std::vector<TVector3f> CubeAt(float s, const TVector3f& offset) {
  std::vector<TVector3f> points;
  for (const TVector3f& p : CubePoints()) points.push_back({p[0] * s + offset[0], p[1] * s + offset[1], p[2] * s + offset[2]});
  return points;
}

std::vector<TTriangle> Inverted(std::vector<TTriangle> triangles) {
  for (TTriangle& t : triangles) std::swap(t[1], t[2]);
  return triangles;
}

}  // namespace

TEST(ShellCalculation, OuterOffsetOfACubeIsAClosedOutwardSolid) {
  TQGM_BasicMesh cube;
  AddTriangles(cube, CubeAt(10, {0, 0, 0}), CubeTriangles());
  TShellCalculation shell(1.0f, 2, false);
  shell.PrepareRawOffset(&cube, nullptr, nullptr, TCancelQuery());
  std::unique_ptr<TQGM_BasicMesh> result = shell.Calculate(0.25f, false, 4, nullptr, TCancelQuery());
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->IsClosed());
  EXPECT_TRUE(result->IsConsistentlyOriented());
  EXPECT_TRUE(result->IsOK());
  TOutbox box;
  result->GetOutbox(box, nullptr);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(box.Lower[a], -1.0f, 0.05f);
    EXPECT_NEAR(box.Upper[a], 11.0f, 0.05f);
  }
  // The prepared data is consumed: a second run needs another preparation.
  EXPECT_THROW(shell.Calculate(0.25f, false, 4, nullptr, TCancelQuery()), EGeneralException);
}

TEST(ShellCalculation, CancelRaisesAndOpenMeshesAreRefused) {
  TQGM_BasicMesh cube;
  AddTriangles(cube, CubeAt(10, {0, 0, 0}), CubeTriangles());
  TShellCalculation shell(1.0f, 1, false);
  EXPECT_THROW(shell.PrepareRawOffset(&cube, nullptr, nullptr, [] { return true; }), ECalculationTerminated);
  shell.PrepareRawOffset(&cube, nullptr, nullptr, TCancelQuery());
  int calls = 0;
  EXPECT_THROW(shell.Calculate(0.25f, false, 4, nullptr, [&] { return ++calls > 3; }), ECalculationTerminated);

  TQGM_BasicMesh open;
  std::vector<TTriangle> triangles = CubeTriangles();
  triangles.pop_back();
  AddTriangles(open, CubeAt(10, {0, 0, 0}), triangles);
  try {
    shell.PrepareRawOffset(&open, nullptr, nullptr, TCancelQuery());
    FAIL() << "an open mesh was accepted";
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "could not fix raw offset");
  }
}

TEST(MeshFaceSelector, FlagsOnlyTheFacesOfInvertedClosedShells) {
  struct Case {
    const char* name;
    bool inner, innerInverted, outerOpen;
    bool expected;
  } cases[] = {
      {"one outward cube", false, false, false, false},
      {"cube with an inverted inner cube", true, true, false, true},
      {"two outward cubes", true, false, false, false},
      {"open inverted cube", false, false, true, false},
  };
  for (const Case& c : cases) {
    TQGM_BasicMesh mesh;
    std::vector<TTriangle> outer = CubeTriangles();
    if (c.outerOpen) {
      outer = Inverted(outer);
      outer.pop_back();
    }
    AddTriangles(mesh, CubeAt(10, {0, 0, 0}), outer);
    if (c.inner) {
      AddTriangles(mesh, CubeAt(4, {3, 3, 3}), c.innerInverted ? Inverted(CubeTriangles()) : CubeTriangles());
    }
    std::vector<bool> flags(static_cast<std::size_t>(mesh.GetFaceCount()), true);
    EXPECT_EQ(TMeshFaceSelector(&mesh, &flags).SelectInvertedShells(), c.expected) << c.name;
    for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
      const bool innerFace = i >= static_cast<std::int32_t>(outer.size());
      EXPECT_EQ(flags[static_cast<std::size_t>(i)], c.innerInverted && innerFace) << c.name << " face " << i;
    }
  }
}
