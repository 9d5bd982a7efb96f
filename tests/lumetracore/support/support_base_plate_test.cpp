// The base-plate action run as a script step through the holder.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Unit_Exceptions.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_MeshProjecter.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_Support_Action_BasePlate.h"
#include "Unit_Support_Entity_Mesh.h"
#include "Unit_Support_Replay.h"
#include "support_action_scene.h"

namespace {

using namespace supporttest;

void AddSquare(TQGS_Slice& S, float Half, bool Clockwise) {
  TQGS_SlicePolyline* C = S.AddContour();
  const float X[] = {-Half, Half, Half, -Half};
  const float Y[] = {-Half, -Half, Half, Half};
  for (int k = 0; k <= 4; ++k) {
    const int i = Clockwise ? (4 - k) % 4 : k % 4;
    S.AddContourPoint(C, X[i], Y[i]);
  }
}

// Parts stay low above the plate height (5): the shadow is sliced in
// layers of a hundredth of the part's height (at least 0.1) from there up.

// A square ring 40 wide with a 20 wide hole, from z 5.5 to 6.5.
std::unique_ptr<TQGM_Mesh_Advanced> Ring() {
  TQGS_Slice S;
  AddSquare(S, 20, false);
  AddSquare(S, 10, true);
  std::unique_ptr<TQGM_BasicMesh> Flat = TSupportAction_BasePlate::FlatMesh(&S, 5.5f);
  TMeshProjecter::ProjectOntoMesh(Flat.get(), {0, 0, 1});
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Flat.release(), true);
}

// A 10 x 10 column from z 0 to 6.
std::unique_ptr<TQGM_Mesh_Advanced> Column() { return BoxesPart({{TVector3f{0, 0, 0}, TVector3f{10, 10, 6}}}); }

// The plate's mesh (the only mesh entity), closed and consistently oriented.
TQGM_BasicMesh* PlateOf(ActionScene& S) {
  const std::vector<TEntity*> Plates = S.Entities(ENTITY_TYPE_MESH);
  EXPECT_EQ(Plates.size(), 1u);
  if (Plates.size() != 1) return nullptr;
  TQGM_BasicMesh* M = static_cast<TEntity_Mesh*>(Plates[0])->GetMesh();
  EXPECT_NE(M, nullptr);
  if (M == nullptr) return nullptr;
  EXPECT_GT(M->GetFaceCount(), 0);
  EXPECT_TRUE(M->IsClosed());
  EXPECT_FALSE(M->HasOrientationConflict());
  return M;
}

// A bottom face of the plate lies over (x, y).
bool Covers(TQGM_BasicMesh* M, float X, float Y) {
  for (std::int32_t f = 0; f < M->GetFaceCount(); ++f) {
    const TQGM_FaceNodes N = QGM_GetFaceNodes(M->GetFace(f));
    if (N[0]->z != 0 || N[1]->z != 0 || N[2]->z != 0) continue;
    double s = 0;
    bool Pos = false, Neg = false;
    for (int k = 0; k < 3; ++k) {
      const TQGM_Node* A = N[k];
      const TQGM_Node* B = N[(k + 1) % 3];
      s = (double(B->x) - A->x) * (Y - A->y) - (double(B->y) - A->y) * (X - A->x);
      Pos = Pos || s > 0;
      Neg = Neg || s < 0;
    }
    if (!(Pos && Neg)) return true;
  }
  return false;
}

TOutbox BoxOf(TQGM_BasicMesh* M) {
  TOutbox B;
  M->GetOutbox(B, nullptr);
  return B;
}

}  // namespace

TEST(SupportBasePlate, DefaultsGiveAClosedSlabUnderTheShadowGrownBy5) {
  ActionScene S(Column());
  S.Run(SUPPORT_ACTION_BASEPLATE);
  TQGM_BasicMesh* M = PlateOf(S);
  ASSERT_NE(M, nullptr);
  const TOutbox B = BoxOf(M);
  EXPECT_NEAR(B.Lower[2], 0, 1e-5);
  EXPECT_NEAR(B.Upper[2], 5, 1e-4);
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(B.Lower[k], -5, 0.05) << k;
    EXPECT_NEAR(B.Upper[k], 15, 0.05) << k;
  }
  // Faces at the bottom face down, the top up.
  for (std::int32_t f = 0; f < M->GetFaceCount(); ++f) {
    const TQGM_FaceNodes N = QGM_GetFaceNodes(M->GetFace(f));
    const TVector3f Normal = QGM_GetFaceNormal(M->GetFace(f));
    if (N[0]->z == 0 && N[1]->z == 0 && N[2]->z == 0) {
      EXPECT_NEAR(Normal[2], -1, 1e-5);
    }
    if (N[0]->z == 5 && N[1]->z == 5 && N[2]->z == 5) {
      EXPECT_NEAR(Normal[2], 1, 1e-5);
    }
  }
  // Recorded without a cluster.
  TActionReplayHandler* Replay = S.Holder.Generator().GetReplayHandler();
  ASSERT_EQ(Replay->ActionCount(), 1);
  EXPECT_EQ(Replay->GetAction(0)->ClusterCount(), 0);
  EXPECT_EQ(Replay->GetAction(0)->EntityCount(), 1);
}

TEST(SupportBasePlate, HolesOffsetAndHeight) {
  const struct {
    const char* Name;
    std::unique_ptr<TQGM_Mesh_Advanced> (*Make)();
    double Offset;
    std::int32_t Fill;  // 0 fill the holes, 1 keep them
    bool CentreCovered;
    float Lower, Upper;  // expected x (and y) range of the plate
  } Cases[] = {
      {"ring, holes filled", Ring, 5, 0, true, -25, 25},
      {"ring, hole kept and narrowed by the offset", Ring, 5, 1, false, -25, 25},
      {"column shrunk by 2", Column, -2, 0, true, 2, 8},
      {"column, no offset", Column, 0, 0, true, 0, 10},
  };
  for (const auto& C : Cases) {
    ActionScene S(C.Make());
    S.Run(SUPPORT_ACTION_BASEPLATE, [&](TSupportAction& A) {
      A.GetDoubleOption("baseplate_offset")->SetValue(C.Offset);
      A.GetComboOption("baseplate_fill_innercontour")->Index = C.Fill;
    });
    TQGM_BasicMesh* M = PlateOf(S);
    ASSERT_NE(M, nullptr) << C.Name;
    const TOutbox B = BoxOf(M);
    EXPECT_NEAR(B.Lower[0], C.Lower, 0.05) << C.Name;
    EXPECT_NEAR(B.Upper[0], C.Upper, 0.05) << C.Name;
    const float Mid = (C.Lower + C.Upper) / 2;
    EXPECT_EQ(Covers(M, Mid + 0.01f, Mid + 0.02f), C.CentreCovered) << C.Name;
    if (!C.CentreCovered) {
      // The 20 wide hole shrinks by 5 on each side: 10 wide.
      EXPECT_FALSE(Covers(M, Mid + 4.5f, Mid + 0.02f)) << C.Name;
      EXPECT_TRUE(Covers(M, Mid + 5.5f, Mid + 0.02f)) << C.Name;
    }
  }
}

TEST(SupportBasePlate, OnlySoundGeometryAboveThePlateHeightWidensIt) {
  // The column on a wide flat base lower than the plate height.
  ActionScene S(BoxesPart({{TVector3f{0, 0, 0}, TVector3f{10, 10, 6}}, {TVector3f{-30, -30, 0}, TVector3f{40, 40, 3}}}));
  // An entity mesh with a closed box far off (kept) and an open box on the
  // other side (dropped).
  TEntityHandler* H = S.Holder.Generator().GetEntityHandler();
  auto* E = static_cast<TEntity_Mesh*>(H->FindEntityFactory(ENTITY_TYPE_MESH)->CreateEntity(H, -1));
  ASSERT_TRUE(H->AddEntity(E));
  {
    auto Shells = std::make_unique<TQGM_BasicMesh>();
    AddBoxTo(*Shells, {100, 0, 0}, {110, 10, 6});
    std::vector<TTriangle> Open = CubeTriangles();
    Open.pop_back();  // one face missing
    std::vector<TVector3f> P = CubePoints();
    for (TVector3f& V : P) V = {-100 + 10 * V[0], 10 * V[1], 6 * V[2]};
    AddTriangles(*Shells, P, Open);
    E->SetMesh(Shells);
  }
  S.Holder.Generator().GetModelBuffer()->BuildEntity(E, &S.Holder.Generator(), nullptr, nullptr);
  S.Run(SUPPORT_ACTION_BASEPLATE);
  const std::vector<TEntity*> Meshes = S.Entities(ENTITY_TYPE_MESH);
  ASSERT_EQ(Meshes.size(), 2u);
  TQGM_BasicMesh* M = static_cast<TEntity_Mesh*>(Meshes[1])->GetMesh();
  ASSERT_NE(M, nullptr);
  EXPECT_TRUE(M->IsClosed());
  const TOutbox B = BoxOf(M);
  EXPECT_NEAR(B.Lower[0], -5, 0.05);   // not the open box, not the low base
  EXPECT_NEAR(B.Upper[0], 115, 0.05);  // the closed box far off
  EXPECT_NEAR(B.Lower[1], -5, 0.05);
  EXPECT_TRUE(Covers(M, 105, 5));
  EXPECT_FALSE(Covers(M, 50, 5));
}

TEST(SupportBasePlate, AnOpenPartFailsWithAClearTextAndNoEntity) {
  std::vector<TTriangle> Open = CubeTriangles();
  Open.pop_back();
  std::vector<TVector3f> P = CubePoints();
  for (TVector3f& V : P) V = {10 * V[0], 10 * V[1], 20 * V[2]};
  ActionScene S(TrianglesPart(P, Open));
  try {
    S.Run(SUPPORT_ACTION_BASEPLATE);
    FAIL() << "no error";
  } catch (const EGeneralException& Error) {
    EXPECT_NE(std::string(Error.what()).find("base plate"), std::string::npos) << Error.what();
  }
  EXPECT_TRUE(S.Entities(ENTITY_TYPE_MESH).empty());
}

TEST(SupportBasePlate, FlatMeshCoversTheInsideFacingDown) {
  TQGS_Slice S;
  AddSquare(S, 20, false);
  AddSquare(S, 10, true);
  std::unique_ptr<TQGM_BasicMesh> M = TSupportAction_BasePlate::FlatMesh(&S, 3);
  double Area = 0;
  for (std::int32_t f = 0; f < M->GetFaceCount(); ++f) {
    EXPECT_NEAR(QGM_GetFaceNormal(M->GetFace(f))[2], -1, 1e-6);
    Area += QGM_GetFaceArea(M->GetFace(f));
  }
  EXPECT_NEAR(Area, 40 * 40 - 20 * 20, 1e-2);
  EXPECT_EQ(TSupportAction_BasePlate::FlatMesh(&S, 3)->GetFaceCount(), M->GetFaceCount());
  TQGS_Slice Empty;
  EXPECT_EQ(TSupportAction_BasePlate::FlatMesh(&Empty, 0)->GetFaceCount(), 0);
}
