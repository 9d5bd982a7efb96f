// Planar contours to a flat mesh: even-odd inside, crossings, closing rules,
// orientation and the coordinate range, through TSliceToMesh.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Unit_2DToMeshConverter.h"
#include "Unit_Assert.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGS_SliceFile.h"

namespace {

using TContour = std::vector<std::array<float, 2>>;

// Each contour as given (no closing point added); AlwaysClosed makes them
// of the kind that is closed whatever its last point.
void Fill(TQGS_Slice& Slice, const std::vector<TContour>& Contours, bool AlwaysClosed = false) {
  for (const TContour& C : Contours) {
    TQGS_SlicePolyline* P = Slice.AddContour();
    if (AlwaysClosed) P->type = QGS_CONTOUR_CLOSED;
    for (const auto& Q : C) Slice.AddContourPoint(P, Q[0], Q[1]);
  }
}

TContour Square(float Lo, float Hi, bool Close = true) {
  TContour C = {{Lo, Lo}, {Hi, Lo}, {Hi, Hi}, {Lo, Hi}};
  if (Close) C.push_back({Lo, Lo});
  return C;
}

struct TFlat {
  std::int32_t Faces = 0;
  double Area = 0;
  bool AllDown = true, AtZ = true;
};

TFlat SummariseFlat(TQGM_BasicMesh& Mesh, float Z) {
  TFlat R;
  for (std::int32_t f = 0; f < Mesh.GetFaceCount(); ++f) {
    TQGM_Face* F = Mesh.GetFace(f);
    if (!QGM_IsFaceValid(F)) continue;
    ++R.Faces;
    const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
    const double Cross = (double(N[1]->x) - N[0]->x) * (double(N[2]->y) - N[0]->y) -
                         (double(N[1]->y) - N[0]->y) * (double(N[2]->x) - N[0]->x);
    R.Area += std::fabs(Cross) / 2;
    R.AllDown = R.AllDown && Cross < 0;
    for (const TQGM_Node* n : N) R.AtZ = R.AtZ && n->z == Z;
  }
  return R;
}

std::unique_ptr<TQGM_BasicMesh> Convert(TQGS_Slice& Slice, float Z) {
  TSliceToMesh Source(&Slice);
  T2DToMeshConverter Converter(&Source, Z);
  return Converter.Execute();
}

}  // namespace

TEST(SupportFlatMesh, InsideFollowsTheEvenOddRule) {
  const struct {
    const char* Name;
    std::vector<TContour> Contours;
    std::int32_t Faces;  // -1: any
    double Area;
  } Cases[] = {
      {"one square", {Square(0, 10)}, 2, 100},
      {"nested squares give a ring", {Square(0, 10), Square(3, 7)}, -1, 100 - 16},
      {"same ring, inner reversed", {Square(0, 10), {{3, 3}, {3, 7}, {7, 7}, {7, 3}, {3, 3}}}, -1, 84},
      // Overlap 5..10 x 5..10 (25) is covered twice and stays outside.
      {"overlapping squares", {Square(0, 10), {{5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}}}, -1, 200 - 50},
      {"separate squares", {Square(0, 1), Square(5, 7)}, 4, 1 + 4},
      {"a triangle", {{{0, 0}, {4, 0}, {0, 3}, {0, 0}}}, 1, 6},
      {"an empty contour adds nothing", {Square(0, 2), {}}, 2, 4},
  };
  for (const auto& C : Cases) {
    TQGS_Slice Slice;
    Fill(Slice, C.Contours);
    auto Mesh = Convert(Slice, 2.5f);
    const TFlat S = SummariseFlat(*Mesh, 2.5f);
    if (C.Faces >= 0) {
      EXPECT_EQ(S.Faces, C.Faces) << C.Name;
    }
    EXPECT_NEAR(S.Area, C.Area, 1e-3) << C.Name;
    EXPECT_TRUE(S.AllDown) << C.Name;
    EXPECT_TRUE(S.AtZ) << C.Name;
  }
}

// A contour of the always-closed kind that does not return to its first
// point gets its closing edge (left open it would break the even-odd fill).
TEST(SupportFlatMesh, AnAlwaysClosedContourIsClosedWithTheMissingEdge) {
  const struct {
    std::vector<TContour> Contours;
    double Area;
  } Cases[] = {
      {{Square(0, 10, false)}, 100},
      {{Square(0, 10, false), Square(3, 7, false)}, 84},
      {{{{0, 0}, {4, 0}, {0, 3}}}, 6},
  };
  for (const auto& C : Cases) {
    TQGS_Slice Slice;
    Fill(Slice, C.Contours, true);
    const TFlat S = SummariseFlat(*Convert(Slice, 0), 0);
    EXPECT_NEAR(S.Area, C.Area, 1e-3);
    EXPECT_TRUE(S.AllDown);
  }
  // An open contour is a programming error.
  TQGS_Slice Open;
  Fill(Open, {Square(0, 10, false)});
  EXPECT_THROW(Convert(Open, 0), EAssertionFailed);
}

TEST(SupportFlatMesh, RepeatedAndSnappedPointsBecomeOneGraphPoint) {
  // The closing repeat and a point 1e-5 beside a corner add no node.
  TQGS_Slice Slice;
  Fill(Slice, {{{0, 0}, {10, 0}, {10.00001f, 0}, {10, 10}, {0, 10}, {0, 0}}});
  auto Mesh = Convert(Slice, 0);
  EXPECT_EQ(Mesh->GetNodeCount(), 4);
  EXPECT_EQ(SummariseFlat(*Mesh, 0).Faces, 2);
  // Executing again gives the same mesh.
  TSliceToMesh Source(&Slice);
  T2DToMeshConverter Converter(&Source, 1);
  EXPECT_EQ(Converter.Execute()->GetFaceCount(), Converter.Execute()->GetFaceCount());
}

TEST(SupportFlatMesh, CoordinatesBeyondThe32BitGridRaise) {
  for (float X : {300000.0f, -300000.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
    TQGS_Slice Slice;
    Fill(Slice, {{{0, 0}, {X, 0}, {0, 10}, {0, 0}}});
    EXPECT_THROW(Convert(Slice, 0), E2DToMeshConverter) << X;
  }
  // Within range far from the origin still works.
  TQGS_Slice Slice;
  Fill(Slice, {{{200000, 0}, {200010, 0}, {200010, 10}, {200000, 10}, {200000, 0}}});
  EXPECT_NEAR(SummariseFlat(*Convert(Slice, 0), 0).Area, 100, 0.1);
}

TEST(SupportFlatMesh, TheSliceSourceReportsItsLayer) {
  TQGS_Slice Slice;
  Fill(Slice, {Square(0, 10)});
  TSliceToMesh Source(&Slice);
  TOutbox Box;
  Source.GetOutbox(Box);
  Source.AddFrameContour(Box);
  ASSERT_EQ(Source.ContourCount(), 2);
  EXPECT_EQ(Source.ContourPointCount(1), 5);
  TVector3f P;
  Source.GetContourPoint(1, 2, P);
  EXPECT_FLOAT_EQ(P[0], 15);
  EXPECT_FLOAT_EQ(P[1], 15);
  EXPECT_TRUE(Source.IsContourClosed(1));
  EXPECT_THROW(Source.ContourPointCount(2), EAssertionFailed);
  EXPECT_THROW(T2DToMeshConverter(nullptr, 0), EAssertionFailed);
}
