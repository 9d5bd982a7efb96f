// Offset shells of small meshes and the inverted-shell selector.
#include <gtest/gtest.h>

#include <vector>

#include "Unit_AdvancedOuterOffset.h"
#include "Unit_CalculationThread.h"
#include "Unit_MeshFaceSelector.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_SphereCollection.h"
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
  // Within one cell: a raster value stands at its cell's minimum corner.
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(box.Lower[a], -1.0f, 0.25f);
    EXPECT_NEAR(box.Upper[a], 11.0f, 0.25f);
    EXPECT_NEAR(box.Upper[a] - box.Lower[a], 12.0f, 0.1f);
  }
  // The prepared data is consumed: a second run needs another preparation.
  EXPECT_THROW(shell.Calculate(0.25f, false, 4, nullptr, TCancelQuery()), EGeneralException);
}

TEST(ShellCalculation, CancelRaisesAndOpenMeshesAreRepaired) {
  TQGM_BasicMesh cube;
  AddTriangles(cube, CubeAt(10, {0, 0, 0}), CubeTriangles());
  TShellCalculation shell(1.0f, 1, false);
  EXPECT_THROW(shell.PrepareRawOffset(&cube, nullptr, nullptr, [] { return true; }), ECalculationTerminated);
  EXPECT_FALSE(shell.IsPrepared());
  shell.PrepareRawOffset(&cube, nullptr, nullptr, TCancelQuery());
  int calls = 0;
  EXPECT_THROW(shell.Calculate(0.25f, false, 4, nullptr, [&] { return ++calls > 3; }), ECalculationTerminated);
  EXPECT_FALSE(shell.IsPrepared());

  // The raw offset of a cube without one face has a hole that its repair
  // closes.
  TQGM_BasicMesh open;
  std::vector<TTriangle> triangles = CubeTriangles();
  triangles.pop_back();
  AddTriangles(open, CubeAt(10, {0, 0, 0}), triangles);
  shell.PrepareRawOffset(&open, nullptr, nullptr, TCancelQuery());
  std::unique_ptr<TQGM_BasicMesh> result = shell.Calculate(0.25f, false, 4, nullptr, TCancelQuery());
  EXPECT_TRUE(result->IsOK());
}

// Cube of side 10, t 1: six patches; twelve wedges of 9 inner arc positions
// (10 strips of 9 degrees); eight corners capped or fanned with a sphere.
// The inner offset of the convex cube has no wedges, caps or spheres.
TEST(AdvancedOuterOffset, PatchesWedgesAndCornersOfTheTenCube) {
  for (bool inner : {false, true}) {
    TQGM_BasicMesh cube;
    AddTriangles(cube, CubeAt(10, {0, 0, 0}), CubeTriangles());
    std::unique_ptr<TQGM_Mesh_Advanced> source = TQGM_Mesh_Advanced::CreateFromBasicMesh(&cube, false);
    TAdvancedOuterOffset offset(source.get(), nullptr, 1.0f, 5.0f, 10.0f, 0.25f, inner, TCancelQuery());
    EXPECT_EQ(offset.GetPatchCount(), 6) << inner;
    EXPECT_EQ(offset.GetWedgeCount(), inner ? 0 : 12) << inner;
    for (std::int32_t e = 0; e < source->GetEdgeCount(); ++e) {
      const TQGM_Edge* edge = source->GetEdge(e);
      const bool crease = edge->face0->tag != edge->face1->tag;
      EXPECT_EQ(offset.GetWedgeSteps(e), crease && !inner ? 9 : -1) << inner << " edge " << e;
    }
    EXPECT_EQ(offset.GetCappedCornerCount() + offset.GetSphereCount(), inner ? 0 : 8) << inner;
    EXPECT_EQ(offset.GetSphereCollection()->GetCount(), offset.GetSphereCount());
    std::unique_ptr<TQGM_BasicMesh> raw = offset.TakeMesh();
    ASSERT_NE(raw, nullptr);
    EXPECT_GT(raw->GetFaceCount(), 12);
  }
  // A cancel gives no mesh.
  TQGM_BasicMesh cube;
  AddTriangles(cube, CubeAt(10, {0, 0, 0}), CubeTriangles());
  std::unique_ptr<TQGM_Mesh_Advanced> source = TQGM_Mesh_Advanced::CreateFromBasicMesh(&cube, false);
  int calls = 0;
  TAdvancedOuterOffset cancelled(source.get(), nullptr, 1.0f, 5.0f, 10.0f, 0.25f, false, [&] { return ++calls > 3; });
  EXPECT_EQ(cancelled.TakeMesh(), nullptr);
}

// The four modes of the 10-cube, t 1 on a 0.25 grid: closed shells of the
// expected size and sign; mode 0 gives the inverted inner shell alone (the
// caller adds the input).
TEST(ShellCalculation, ModesOfTheTenCube) {
  struct Case {
    std::uint8_t mode;
    float lo, hi, volumeLow, volumeHigh;
  } cases[] = {
      {2, -1, 11, 1600, 1728},
      {1, 1, 9, 480, 530},
      {3, 1, 9, -530, -480},
      {0, 1, 9, -530, -480},
  };
  for (const Case& c : cases) {
    TQGM_BasicMesh cube;
    AddTriangles(cube, CubeAt(10, {0, 0, 0}), CubeTriangles());
    TShellCalculation shell(1.0f, c.mode, false);
    shell.PrepareRawOffset(&cube, nullptr, nullptr, TCancelQuery());
    std::unique_ptr<TQGM_BasicMesh> result = shell.Calculate(0.25f, c.mode == 1, 4, nullptr, TCancelQuery());
    EXPECT_TRUE(result->IsClosed()) << int(c.mode);
    EXPECT_TRUE(result->IsConsistentlyOriented()) << int(c.mode);
    float volume = 0, area = 0;
    result->CalcVolumeAndArea(volume, area);
    EXPECT_GT(volume, c.volumeLow) << int(c.mode);
    EXPECT_LT(volume, c.volumeHigh) << int(c.mode);
    TOutbox box;
    result->GetOutbox(box, nullptr);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(box.Lower[a], c.lo, 0.25f) << int(c.mode);
      EXPECT_NEAR(box.Upper[a], c.hi, 0.25f) << int(c.mode);
    }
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
