// Volume supports built under slabs through the holder and the model buffer:
// the top plate and massive body, the structure walls and the pins.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>

#include "Unit_CalculationThread.h"
#include "Unit_GenericRecordBuffer.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_SimplePositionCalculation.h"
#include "volume_test_support.h"

using namespace volumetest;

namespace {

// Box of the faces with the given tags (byte 1 < 0: any).
struct TTagged {
  std::int32_t Faces = 0;
  TVector3f Lo{1e9f, 1e9f, 1e9f}, Hi{-1e9f, -1e9f, -1e9f};
};
TTagged Tagged(TQGM_VirtualMesh* Mesh, int B0, int B1, const std::function<bool(const TQGM_Face*)>& Keep = {}) {
  TTagged R;
  auto* Info = SupportInfo(Mesh);
  for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) {
    TQGM_Face* F = Mesh->GetFace(f);
    if (!QGM_IsFaceValid(F) || Info->GetRecord(f)->EntityType != B0 || (B1 >= 0 && Info->GetRecord(f)->Flags != B1))
      continue;
    if (Keep && !Keep(F)) continue;
    ++R.Faces;
    for (int k = 0; k < 3; ++k) {
      const TVector3f P = Corner(F, k);
      for (int a = 0; a < 3; ++a) {
        R.Lo[a] = std::min(R.Lo[a], P[a]);
        R.Hi[a] = std::max(R.Hi[a], P[a]);
      }
    }
  }
  return R;
}

std::vector<std::pair<TVector3f, TVector3f>> SegmentPairs(const TBuiltVolume& B) {
  std::vector<std::pair<TVector3f, TVector3f>> R;
  const TGenericRecordBuffer* P = B.Entry->PointBuffer.get();
  for (std::int32_t i = 0; P != nullptr && i + 1 < P->Count; i += 2)
    R.emplace_back(*static_cast<TVector3f*>(P->GetRecord(i)), *static_cast<TVector3f*>(P->GetRecord(i + 1)));
  return R;
}

// The faces away from the outline of the 1..19 square (hatch walls only).
bool Inner(const TQGM_Face* F) {
  for (int k = 0; k < 3; ++k) {
    const TVector3f P = Corner(F, k);
    if (P[0] < 3 || P[0] > 17 || P[1] < 3 || P[1] > 17) return false;
  }
  return true;
}

const char* kMassive = "volume_type=\"0\" volume_fragment=\"1\" volume_angled_support=\"1\" ";
const char* kStructure = "volume_type=\"1\" volume_plate=\"1\" volume_angled_support=\"1\" ";

}  // namespace

// ---------------------------------------------------------------------------
// Top plate and massive body

TEST(SupportTopPlate, AMassiveBodyWithCrossPinsFillsToThePlatform) {
  TBuiltVolume B(OverhangSlab(), SquareAnchors(), std::string(kMassive) + "volume_pin_type=\"0\"");
  ASSERT_NE(B.Entry, nullptr);
  const TMeshSummary S = Summarise(B.Mesh());
  EXPECT_TRUE(S.Finite);
  EXPECT_EQ(S.Count(4, 1) + S.Count(4, 0), S.Faces);
  // Body: 0 .. 10 less the connection height 1; pins from its top to 10.
  const TTagged Body = Tagged(B.Mesh(), 4, 1), Pins = Tagged(B.Mesh(), 4, 0);
  ASSERT_GT(Body.Faces, 0);
  ASSERT_GT(Pins.Faces, 0);
  EXPECT_EQ(Pins.Faces % 4, 0);
  EXPECT_NEAR(Body.Lo[2], 0, 1e-3);
  EXPECT_NEAR(Body.Hi[2], 9, 1e-3);
  EXPECT_NEAR(Pins.Lo[2], 9 - 1e-4, 1e-3);
  EXPECT_NEAR(Pins.Hi[2], 10, 1e-3);
  for (int a = 0; a < 2; ++a) {
    EXPECT_NEAR(Body.Lo[a], 1, 1e-3);
    EXPECT_NEAR(Body.Hi[a], 19, 1e-3);
  }
  // The plate's border edges are the build's segments, at the outline's z.
  const auto Pairs = SegmentPairs(B);
  ASSERT_FALSE(Pairs.empty());
  for (const auto& P : Pairs) EXPECT_NEAR(P.first[2], 10, 1e-3);
  EXPECT_TRUE(B.Entity->IsOpen());
}

TEST(SupportTopPlate, TheBottomLandsOnThePartBelowPlusTheBottomDistance) {
  const struct {
    float LowerTop;  // 0: no lower slab
    const char* Db;
    float Bottom;
  } Cases[] = {
      {0, "1", 0},          // the platform: no distance added
      {2, "0", 2},          // on the lower slab
      {2, "1", 3},          // raised by the distance
      {2, "-1", 1},         // lowered by a negative one
      {0.5f, "-1", 0},      // never below the platform
  };
  for (const auto& C : Cases) {
    std::vector<TSlab> Part = OverhangSlab();
    if (C.LowerTop > 0) Part.push_back({{-5, -5, 0}, {25, 25, C.LowerTop}});
    TBuiltVolume B(Part, SquareAnchors(), std::string(kMassive) + "volume_pin_type=\"2\" volume_distance_bottom=\"" +
                                              C.Db + "\"");
    const TTagged Body = Tagged(B.Mesh(), 4, 1);
    ASSERT_GT(Body.Faces, 0) << C.Db;
    EXPECT_NEAR(Body.Lo[2], C.Bottom, 1e-3) << C.LowerTop << " " << C.Db;
    EXPECT_NEAR(Body.Hi[2], 10, 1e-3) << C.LowerTop << " " << C.Db;
  }
}

TEST(SupportTopPlate, AStructurePlateIsASlabBelowThePartAndThePins) {
  // Top at 10 - 1 (pins) and 0.5 thick; without pins at 10.
  const struct {
    const char* Pins;
    float Top;
  } Cases[] = {{"0", 9}, {"2", 10}};
  for (const auto& C : Cases) {
    TBuiltVolume B(OverhangSlab(), SquareAnchors(),
                   std::string(kStructure) + "volume_plate=\"0\" volume_fragment=\"1\" volume_fill_strategy=\"2\" "
                                             "volume_contour_count=\"0\" volume_pin_type=\"" + C.Pins + "\"");
    const TTagged Plate = Tagged(B.Mesh(), 4, 1);
    ASSERT_GT(Plate.Faces, 0);
    EXPECT_NEAR(Plate.Hi[2], C.Top, 1e-3) << C.Pins;
    EXPECT_NEAR(Plate.Lo[2], C.Top - 0.5f, 1e-3) << C.Pins;
  }
}

TEST(SupportTopPlate, FragmentGapsAreHalfOpen) {
  // X = Y = 5, G = 1 from the raster's start corner (0, 0): gaps [5, 6), [11, 12) ...
  TBuiltVolume B(OverhangSlab(), SquareAnchors(),
                 "volume_fragment=\"0\" volume_fragment_x=\"5\" volume_fragment_y=\"5\" volume_fragment_gap=\"1\" "
                 "volume_structure_rotation=\"0\"",
                 false);
  const struct {
    float Cx, Cy;
    bool Kept;
  } Cases[] = {
      {2, 2, true},   {5, 2, false},  {5.5f, 2, false}, {6, 2, true},   {10.9f, 2, true}, {11, 2, false},
      {2, 5, false},  {2, 6, true},   {8, 17, false},   {8, 17.5f, false}, {8, 18, true},
  };
  auto Plate = TQGM_Mesh_Advanced::Create();
  for (const auto& C : Cases) {
    // A small triangle with its centroid exactly at (Cx, Cy).
    TQGM_Node* N[3];
    const float D[3][2] = {{-0.25f, -0.25f}, {0.5f, -0.25f}, {-0.25f, 0.5f}};
    for (int k = 0; k < 3; ++k) {
      N[k] = Plate->AddNode();
      N[k]->x = C.Cx + D[k][0];
      N[k]->y = C.Cy + D[k][1];
      N[k]->z = 0;
    }
    Plate->AddFace(Plate->AddEdge(N[0], N[1]), Plate->AddEdge(N[1], N[2]), Plate->AddEdge(N[2], N[0]));
  }
  TOutbox Box = TOutboxFunctons::FromCorners({0, 0, 0}, {20, 20, 0});
  const TSimplePositionCalculation Grid(Box, 1, 1, 0);
  B.Entity->DeleteGapFaces(Plate.get(), Grid);
  for (std::size_t i = 0; i < std::size(Cases); ++i)
    EXPECT_EQ(QGM_IsFaceValid(Plate->GetFace(static_cast<std::int32_t>(i))), Cases[i].Kept)
        << Cases[i].Cx << " " << Cases[i].Cy;
}

TEST(SupportTopPlate, AFragmentedBodyLeavesItsGapsEmpty) {
  TBuiltVolume B(OverhangSlab(), SquareAnchors(),
                 "volume_type=\"0\" volume_pin_type=\"2\" volume_angled_support=\"1\" volume_fragment=\"0\" "
                 "volume_fragment_x=\"5\" volume_fragment_y=\"5\" volume_fragment_gap=\"1\" "
                 "volume_structure_rotation=\"0\"");
  // The raster starts at the plate's corner (1, 1): gaps at x, y in [6, 7),
  // [12, 13) and [18, 19); no top or bottom face has its centroid there.
  const TTagged All = Tagged(B.Mesh(), 4, 1);
  ASSERT_GT(All.Faces, 0);
  EXPECT_NEAR(All.Lo[2], 0, 1e-3);
  const TTagged InGap = Tagged(B.Mesh(), 4, 1, [](const TQGM_Face* F) {
    if (std::fabs(QGM_GetFaceNormal(F)[2]) < 0.9f) return false;
    TVector3f C = {0, 0, 0};
    for (int k = 0; k < 3; ++k) C = VectorAdd3f(C, VectorScaled3f(Corner(F, k), 1.0f / 3));
    for (int a = 0; a < 2; ++a) {
      const double u = std::fmod(C[a] - 1.0, 6.0);
      if (u >= 5 && u < 6) return true;
    }
    return false;
  });
  EXPECT_EQ(InGap.Faces, 0);
  // The top faces reach into every fragment column.
  for (float X : {3.5f, 9.5f, 15.5f}) {
    const TTagged Column = Tagged(B.Mesh(), 4, 1, [X](const TQGM_Face* F) {
      return QGM_GetFaceNormal(F)[2] > 0.9f && std::fabs(Corner(F, 0)[0] - X) < 2.5f;
    });
    EXPECT_GT(Column.Faces, 0) << X;
  }
}

TEST(SupportTopPlate, StandAngleAndAngledSupportShapeTheBody) {
  const struct {
    const char* Attributes;
    float LoX, HiX;
  } Cases[] = {
      {"volume_stand_angle=\"0\"", 1, 19},
      {"volume_stand_angle=\"-0.3\"", 1, 19},  // a negative angle casts straight down
      // Border nodes splay outward: 10 x tan 0.3 = 3.09 at the edges' middles.
      {"volume_stand_angle=\"0.3\"", 1 - 3.0f, 19 + 3.0f},
      // Down toward (15, 10, 5) from the anchors' centre (10, 10, 10), then straight.
      {"volume_angled_support=\"0\" volume_angled_point=\"15.00|10.00|5.00\"", 1, 24},
  };
  for (const auto& C : Cases) {
    TBuiltVolume B(OverhangSlab(), SquareAnchors(),
                   std::string("volume_type=\"0\" volume_fragment=\"1\" volume_pin_type=\"2\" "
                               "volume_angled_support=\"1\" ") + C.Attributes);
    const TMeshSummary S = Summarise(B.Mesh());
    ASSERT_GT(S.Faces, 0) << C.Attributes;
    EXPECT_TRUE(S.Finite);
    EXPECT_NEAR(S.Lo[2], 0, 1e-3) << C.Attributes;
    if (C.LoX == 1) {
      EXPECT_NEAR(S.Lo[0], C.LoX, 1e-2) << C.Attributes;
    } else {
      EXPECT_LT(S.Lo[0], C.LoX) << C.Attributes;
    }
    if (C.HiX == 19 || C.HiX == 24) {
      EXPECT_NEAR(S.Hi[0], C.HiX, 1e-2) << C.Attributes;
    } else {
      EXPECT_GT(S.Hi[0], C.HiX) << C.Attributes;
    }
  }
}

TEST(SupportTopPlate, ProgressStartsAtZeroAndRisesThroughTheWalls) {
  TBuiltVolume B(OverhangSlab(), SquareAnchors(), "volume_fragment=\"1\"", false);
  std::vector<std::int32_t> Seen;
  TProgressHandler Progress([&](std::int32_t Percent, const std::string&) { Seen.push_back(Percent); });
  Seen.clear();
  ASSERT_TRUE(B.Holder.Generator().GetModelBuffer()->BuildEntity(B.Entity, &B.Holder.Generator(), &Progress, nullptr));
  ASSERT_GT(Seen.size(), 2u);
  EXPECT_EQ(Seen.front(), 0);
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
  EXPECT_LE(Seen.back(), 100);
  EXPECT_GE(Seen.back(), 90);
}

// ---------------------------------------------------------------------------
// Structure walls

TEST(SupportVolumeWalls, TheDefaultsGiveContourAndHatchWallsFromThePartToThePlatform) {
  TBuiltVolume B(OverhangSlab(), SquareAnchors(), "");
  ASSERT_NE(B.Entry, nullptr);
  const TMeshSummary S = Summarise(B.Mesh());
  ASSERT_GT(S.Faces, 0);
  EXPECT_TRUE(S.Finite);
  EXPECT_EQ(S.Count(1, 0) + S.Count(3, 0) + S.Count(4, 0), S.Faces);
  EXPECT_GT(S.Count(1, 0), 0);
  EXPECT_NEAR(S.Hi[2], 10, 1e-2);
  EXPECT_NEAR(S.Lo[2], 0, 1e-2);
  for (int a = 0; a < 2; ++a) {
    EXPECT_GT(S.Lo[a], 1 - 1e-2);
    EXPECT_LT(S.Hi[a], 19 + 1e-2);
  }
  // Hatch walls inside and the contour wall along the outline.
  EXPECT_GT(Tagged(B.Mesh(), 1, 0, Inner).Faces, 0);
  EXPECT_GT(SegmentPairs(B).size(), 4u);
  EXPECT_TRUE(B.Entity->IsOpen());
}

TEST(SupportVolumeWalls, ContourCountAndFillChooseTheWalls) {
  const struct {
    const char* Attributes;
    bool Contour, Hatches;
    std::size_t Pairs;  // 0: any
  } Cases[] = {
      // Fill NONE without fragments: only the contour wall (four edges).
      {"volume_fill_strategy=\"2\" volume_fragment=\"1\"", true, false, 4},
      {"volume_fill_strategy=\"2\" volume_fragment=\"1\" volume_contour_count=\"0\"", false, false, 0},
      {"volume_fill_strategy=\"1\" volume_fragment=\"1\" volume_contour_count=\"0\"", false, true, 0},
      {"volume_fill_strategy=\"0\" volume_fragment=\"1\" volume_contour_count=\"2\" volume_contour_distance=\"2\"",
       true, true, 0},
  };
  for (const auto& C : Cases) {
    TBuiltVolume B(OverhangSlab(), SquareAnchors(), std::string(kStructure) + "volume_structure_rotation=\"0\" " +
                                                        C.Attributes);
    const auto Pairs = SegmentPairs(B);
    const bool HasInner = Tagged(B.Mesh(), 1, 0, Inner).Faces > 0;
    EXPECT_EQ(HasInner, C.Hatches) << C.Attributes;
    if (!C.Contour && !C.Hatches) {
      EXPECT_EQ(B.Mesh()->GetFaceCount(), 0) << C.Attributes;
    } else {
      EXPECT_GT(B.Mesh()->GetFaceCount(), 0) << C.Attributes;
    }
    if (C.Pairs > 0) {
      EXPECT_EQ(Pairs.size(), C.Pairs) << C.Attributes;
    }
    if (!C.Contour && C.Hatches) {
      // Hatches of one direction (rotation 0): every pair runs along y.
      for (const auto& P : Pairs) EXPECT_NEAR(P.first[0], P.second[0], 1e-3) << C.Attributes;
    }
  }
}

TEST(SupportVolumeWalls, UnderAPlateTheHatchWallsStopBelowIt) {
  // Plate YES with CROSS pins: hatch tops 0 + 1 + 0.5 + 0 below the part
  // and no upper band (its pins carry tag 4 too); without a plate the
  // walls with their upper bands reach the part.
  const struct {
    const char* Plate;
    float HatchTop;
    std::vector<int> Tags;
  } Cases[] = {{"0", 8.5f, {1, 3}}, {"1", 10, {1, 3, 4}}};
  for (const auto& C : Cases) {
    TBuiltVolume B(OverhangSlab(), SquareAnchors(),
                   std::string(kStructure) + "volume_fragment=\"1\" volume_fill_strategy=\"1\" volume_pin_type=\"0\" "
                                             "volume_structure_rotation=\"0\" volume_plate=\"" + C.Plate + "\"");
    float Top = -1e9f;
    for (int Tag : C.Tags) {
      const TTagged T = Tagged(B.Mesh(), Tag, 0, Inner);
      if (T.Faces > 0) Top = std::max(Top, T.Hi[2]);
    }
    EXPECT_NEAR(Top, C.HatchTop, 0.05) << C.Plate;
  }
}

TEST(SupportVolumeWalls, ACancelEndsTheBuildAndLeavesTheEntityDirty) {
  TBuiltVolume B(OverhangSlab(), SquareAnchors(), "", false);
  int Asked = 0;
  B.Entity->Cancel = [&] { return ++Asked > 2; };
  EXPECT_THROW(B.Holder.Generator().UpdateEntityMesh(B.Entity), ECalculationTerminated);
  EXPECT_EQ(Asked, 3);
  EXPECT_TRUE(B.Entity->Dirty);
  B.Entity->Cancel = nullptr;
  EXPECT_NO_THROW(B.Holder.Generator().UpdateEntityMesh(B.Entity));
  EXPECT_FALSE(B.Entity->Dirty);
}

// ---------------------------------------------------------------------------
// Pins

TEST(SupportPins, EachKindStandsOnThePlateTop) {
  const struct {
    const char* Pin;
    int Flags;
    std::int32_t FacesPerPin;
  } Cases[] = {{"0", 0, 4}, {"3", 0, 2}, {"1", 1, 12}};
  for (const auto& C : Cases) {
    TBuiltVolume B(OverhangSlab(), SquareAnchors(), std::string(kMassive) + "volume_pin_type=\"" + C.Pin + "\"");
    TBuiltVolume Bare(OverhangSlab(), SquareAnchors(), std::string(kMassive) + "volume_pin_type=\"2\"");
    const std::int32_t Body = Bare.Mesh()->GetFaceCount() - 0;
    const std::int32_t PinFaces = B.Mesh()->GetFaceCount() - Body;
    ASSERT_GT(PinFaces, 0) << C.Pin;
    EXPECT_EQ(PinFaces % C.FacesPerPin, 0) << C.Pin;
    // The 1..19 square with density 2: at least the 9 x 9 inner raster points.
    EXPECT_GE(PinFaces / C.FacesPerPin, 81) << C.Pin;
    const TMeshSummary S = Summarise(B.Mesh());
    EXPECT_EQ(S.Count(4, C.Flags), C.Flags == 1 ? S.Faces : PinFaces) << C.Pin;
    EXPECT_NEAR(S.Hi[2], 10, 1e-3) << C.Pin;
    EXPECT_EQ(B.Entity->IsOpen(), C.Flags == 0) << C.Pin;
  }
}

TEST(SupportPins, CubePinsAreClosedFrustums) {
  // Density 1 over the 5..7.5 x 5..7 plate: raster points at x and y 5, 6
  // and 7; the pin at (6, 6) (one per top face its vertical meets: two when
  // it meets their common edge).
  TBuiltVolume B(OverhangSlab(), {{{5, 5, 10}}, {{7.5f, 5, 10}}, {{7.5f, 7, 10}}, {{5, 7, 10}}},
                 std::string(kMassive) + "volume_pin_type=\"1\" volume_pin_width=\"0.4\" volume_pin_density=\"1\" "
                                         "volume_structure_rotation=\"0\"");
  // The pin's sides and head (its foot lies in the body's top at 9).
  const auto Near = [](const TQGM_Face* F) {
    bool Raised = false;
    for (int k = 0; k < 3; ++k) {
      const TVector3f P = Corner(F, k);
      if (std::fabs(P[0] - 6) > 0.45f || std::fabs(P[1] - 6) > 0.45f) return false;
      Raised = Raised || P[2] > 9.5f;
    }
    return Raised;
  };
  const TTagged Pin = Tagged(B.Mesh(), 4, 1, Near);
  ASSERT_GT(Pin.Faces, 0);
  ASSERT_EQ(Pin.Faces % 10, 0);
  // Foot 2w = 0.8 wide (sunk 1e-4 into the top at 9), head w = 0.4 at 10.
  for (int a = 0; a < 2; ++a) {
    EXPECT_NEAR(Pin.Hi[a] - Pin.Lo[a], 0.8, 1e-3);
    EXPECT_NEAR((Pin.Hi[a] + Pin.Lo[a]) / 2, 6, 1e-3);
  }
  EXPECT_NEAR(Pin.Lo[2], 9 - 1e-4, 1e-4);
  EXPECT_NEAR(Pin.Hi[2], 10, 1e-4);
  const TTagged Head = Tagged(B.Mesh(), 4, 1, [&](const TQGM_Face* F) {
    return Near(F) && Corner(F, 0)[2] > 9.99f && Corner(F, 1)[2] > 9.99f && Corner(F, 2)[2] > 9.99f;
  });
  ASSERT_EQ(Head.Faces, Pin.Faces / 5);
  EXPECT_NEAR(Head.Hi[0] - Head.Lo[0], 0.4, 1e-3);
  EXPECT_TRUE(B.Mesh()->IsClosed());
}
