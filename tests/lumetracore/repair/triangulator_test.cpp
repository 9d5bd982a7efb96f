// Plane-by-plane re-triangulation of boolean scenes: the single-triangle
// copy, crossing segments, coplanar coverage, a whole two-cube scene and its
// export, and the density grid of crossing segments.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Unit_PackedBitArray.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "triangulation_test_support.h"

namespace {

using TTri = std::array<TInt32Vector, 3>;

void ExpectFacesSound(const TTriangulatedScene& S) {
  for (std::int32_t i = 0; i < S.Triangulation->GetFaceCount(); ++i) {
    const TTB_TriangulationFace* F = S.Triangulation->GetFace(i);
    EXPECT_TRUE(TB_IsFaceWellFormed(F)) << i;
    EXPECT_TRUE(RunsAlongPlaneNormal(*S.Scene, F)) << i;
    EXPECT_GE(F->Data.SourceTriangle, 0) << i;
  }
  EXPECT_TRUE(S.Triangulation->IsConsistent());
}

// Closed input surfaces stay closed: around every edge the faces, each
// taken in the sense its step gives it, run the edge as often one way as
// the other.
void ExpectClosedSurfaces(const TTB_Triangulation& T) {
  std::map<std::int32_t, std::int32_t> Balance;
  for (std::int32_t i = 0; i < T.GetFaceCount(); ++i) {
    const TTB_TriangulationFace* F = T.GetFace(i);
    ASSERT_NE(F->Data.WindingStep, 0);
    const std::int32_t Sense = F->Data.WindingStep > 0 ? 1 : -1;
    for (const TTB_TriangulationEdge* E : F->Edges) Balance[E->Index] += TB_FaceHasDirectedEdge(E, F) ? Sense : -Sense;
  }
  EXPECT_EQ(static_cast<std::int32_t>(Balance.size()), T.GetEdgeCount());
  for (const auto& [Edge, Sum] : Balance) EXPECT_EQ(Sum, 0) << "edge " << Edge;
}

// Every face into Target, each on edges of its own, tagged with its index.
void ExportAllFaces(const TTB_Triangulation& T, TQGM_BasicMesh& Target, float Scale) {
  TTB_TriangulationExportMap Map;
  for (std::int32_t i = 0; i < T.GetFaceCount(); ++i) {
    const TTB_TriangulationFace* F = T.GetFace(i);
    for (const TTB_TriangulationEdge* E : F->Edges)
      Map.SetFaceEdge(E->Index, F->Index, Map.AddEdge(E->Nodes[0]->Index, E->Nodes[1]->Index));
    Map.AddFace(F->Index, F->Edges[0]->Index, F->Edges[1]->Index, F->Edges[2]->Index, i);
  }
  T.ExportToMesh(&Target, Scale, &Map);
}

// Texture coordinates linear in the position, within 0..1 on the cubes:
// interpolating them anywhere in a face gives this function again.
std::array<float, 2> UVAt(const TVector3f& P) { return {(P[0] + P[1] + P[2]) / 4.5f, (P[0] - P[1] + 1.5f) / 3.0f}; }

}  // namespace

// One triangle, given in either turning sense and with other groups: three
// nodes, three edges, one face along the plane's normal; the step carries
// the input's sense times its group.
TEST(Triangulator, IsolatedTriangleIsCopied) {
  struct TCase {
    TTri Corners;
    std::int32_t Group;
    std::int32_t Step;
  };
  const TCase kCases[] = {
      {{TInt32Vector{0, 0, 0}, {100, 0, 0}, {0, 100, 0}}, 1, 1},
      {{TInt32Vector{0, 0, 0}, {0, 100, 0}, {100, 0, 0}}, 1, -1},
      {{TInt32Vector{0, 0, 0}, {0, 100, 0}, {100, 0, 0}}, 3, -3},
      // Normal form (1, 0, 2), the input turns the other way.
      {{TInt32Vector{0, 0, 0}, {0, 100, 0}, {100, 0, -50}}, 2, -2},
      // Normal form (1, 0, -2): the dominant part is negative.
      {{TInt32Vector{0, 0, 0}, {0, 100, 0}, {200, 0, 100}}, 1, 1},
  };
  for (const TCase& C : kCases) {
    TTriangulatedScene S(BuildScene({C.Corners}));
    S.Scene->SetGroup(0, C.Group);
    S.TriangulateAll();
    const TTB_Triangulation& T = *S.Triangulation;
    ASSERT_EQ(T.GetNodeCount(), 3);
    EXPECT_EQ(T.GetEdgeCount(), 3);
    ASSERT_EQ(T.GetFaceCount(), 1);
    EXPECT_EQ(T.GetFace(0)->Data.SourceTriangle, 0);
    EXPECT_EQ(T.GetFace(0)->Data.WindingStep, C.Step);
    ExpectFacesSound(S);
  }
}

// A floor triangle (0,0)-(1000,0)-(0,1000) at z = 0, cut by two upright
// triangles on y = 200 and x = 300 whose traces cross at (300, 200, 0).
TEST(Triangulator, CrossingSegmentsShareOneNode) {
  const std::vector<TTri> Triangles = {
      {TInt32Vector{0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}},
      {TInt32Vector{50, 200, -100}, {600, 200, -100}, {300, 200, 100}},
      {TInt32Vector{300, 50, -100}, {300, 600, -100}, {300, 300, 100}},
  };
  TTriangulatedScene S(BuildScene(Triangles));
  ASSERT_GE(S.Intersections->GetCount(), 3);
  S.TriangulateAll();
  ExpectFacesSound(S);
  ExpectDistinctNodes(*S.Triangulation, S.Predicates);

  const TTB_Triangulation& T = *S.Triangulation;
  const std::int32_t Floor = S.Scene->GetTriangle(0)->Plane;
  std::int32_t FloorTriangle = -1;
  for (std::int32_t t = 0; t < S.Scene->GetTriangleCount(); ++t)
    if (S.Scene->GetTriangle(t)->Plane == Floor) FloorTriangle = t;
  double FloorArea = 0;
  std::int32_t FloorFaces = 0;
  std::set<const TTB_TriangulationNode*> AtCrossing;
  std::int32_t FacesAtCrossing = 0;
  for (std::int32_t i = 0; i < T.GetFaceCount(); ++i) {
    const TTB_TriangulationFace* F = T.GetFace(i);
    if (F->Plane != Floor) continue;
    ++FloorFaces;
    EXPECT_EQ(F->Data.SourceTriangle, FloorTriangle);
    EXPECT_EQ(F->Data.WindingStep, 1);
    FloorArea += FaceArea(F);
    for (const TTB_TriangulationNode* N : TB_GetFaceNodes(F)) {
      if (N->Approx[0] == 300.0f && N->Approx[1] == 200.0f && N->Approx[2] == 0.0f) {
        AtCrossing.insert(N);
        ++FacesAtCrossing;
      }
    }
  }
  EXPECT_GE(FloorFaces, 7);
  EXPECT_NEAR(FloorArea, 500000.0, 1e-3);
  EXPECT_EQ(AtCrossing.size(), 1u);
  EXPECT_GE(FacesAtCrossing, 4);
}

// Coplanar triangles on z = 0 in one plane graph. Every case: no face
// outside the union (face areas sum to it) and the steps, weighted by face
// area, add up to the signed triangle areas.
TEST(Triangulator, CoplanarCoverage) {
  const TTri A{TInt32Vector{0, 0, 0}, {100, 0, 0}, {0, 100, 0}};
  const TTri AReversed{TInt32Vector{0, 0, 0}, {0, 100, 0}, {100, 0, 0}};
  struct TCase {
    const char* Name;
    std::vector<TTri> Triangles;
    std::set<std::int32_t> Steps;
    double UnionArea;
    double SignedArea;
  };
  const TCase kCases[] = {
      {"opposite overlap", {A, AReversed}, {0}, 5000, 0},
      {"equal overlap", {A, A}, {2}, 5000, 10000},
      {"sharing an edge", {A, {TInt32Vector{100, 0, 0}, {200, 200, 0}, {0, 100, 0}}}, {1}, 20000, 20000},
      {"touching in a corner with a gap", {A, {TInt32Vector{100, 0, 0}, {200, 0, 0}, {100, 100, 0}}}, {1}, 10000,
       10000},
      {"partial overlap", {A, {TInt32Vector{50, 0, 0}, {150, 0, 0}, {50, 100, 0}}}, {1, 2}, 8750, 10000},
      {"partial overlap, one reversed", {A, {TInt32Vector{50, 0, 0}, {50, 100, 0}, {150, 0, 0}}}, {1, 0, -1}, 8750,
       0},
      // On x = 2z, normal form (1, 0, -2) with a negative dominant part: the
      // partial overlap above, stretched by sqrt(5) along (2, 0, 1).
      {"partial overlap on a plane with a negative dominant part",
       {{TInt32Vector{0, 0, 0}, {0, 100, 0}, {200, 0, 100}}, {TInt32Vector{100, 0, 50}, {100, 100, 50}, {300, 0, 150}}},
       {1, 2},
       8750 * std::sqrt(5.0),
       10000 * std::sqrt(5.0)},
  };
  for (const TCase& C : kCases) {
    SCOPED_TRACE(C.Name);
    TTriangulatedScene S(BuildScene(C.Triangles));
    for (std::int32_t t = 1; t < S.Scene->GetTriangleCount(); ++t)
      ASSERT_EQ(S.Scene->GetTriangle(t)->Plane, S.Scene->GetTriangle(0)->Plane);
    S.TriangulateAll();
    ExpectFacesSound(S);
    ExpectDistinctNodes(*S.Triangulation, S.Predicates);
    std::set<std::int32_t> Steps;
    double Union = 0, Signed = 0;
    for (std::int32_t i = 0; i < S.Triangulation->GetFaceCount(); ++i) {
      const TTB_TriangulationFace* F = S.Triangulation->GetFace(i);
      Steps.insert(F->Data.WindingStep);
      Union += FaceArea(F);
      Signed += FaceArea(F) * F->Data.WindingStep;
    }
    EXPECT_EQ(Steps, C.Steps);
    EXPECT_NEAR(Union, C.UnionArea, 1e-3);
    EXPECT_NEAR(Signed, C.SignedArea, 1e-3);
  }
}

// Two unit cubes, the second moved by (0.5, 0.5, 0.5), at grid unit 0.0001.
TEST(Triangulator, TwoCubesTriangulateAndExport) {
  auto Mesh = TwoCubes();
  TTriangulatedScene S(BuildSceneFromMesh(*Mesh, 0.0001f));
  S.TriangulateAll();
  ExpectFacesSound(S);
  ExpectDistinctNodes(*S.Triangulation, S.Predicates);
  const TTB_Triangulation& T = *S.Triangulation;

  ExpectClosedSurfaces(T);

  TQGM_BasicMesh Target;
  ExportAllFaces(T, Target, 0.0001f);
  ASSERT_EQ(Target.GetFaceCount(), T.GetFaceCount());
  double Area = 0;
  for (std::int32_t i = 0; i < Target.GetFaceCount(); ++i) Area += QGM_GetFaceArea(Target.GetFace(i));
  EXPECT_NEAR(Area, 12.0, 1e-4);
  std::int32_t Corners = 0;
  for (std::int32_t i = 0; i < T.GetNodeCount(); ++i) {
    const std::int32_t Input = T.GetNode(i)->MeshNode;
    if (Input < 0) continue;
    ++Corners;
    EXPECT_EQ(QGM_NodePosition(Target.GetNode(i)), QGM_NodePosition(Mesh->GetNode(Input)));
  }
  EXPECT_EQ(Corners, 16);
}

TEST(TriangulatorDensityGrid, CellsAndBuckets) {
  struct TCase {
    double Value;
    std::int32_t Cell;
  };
  // Box minimum 2, cell size 0.5: the box maximum is 514.
  const TCase kCases[] = {{2.0, 0}, {1.9999, 0}, {2.49, 0}, {2.5, 1}, {513.99, 1023}, {514.0, 1023}};
  for (const TCase& C : kCases)
    EXPECT_EQ(TTB_Triangulator_Implementation::DensityCellCoordinate(C.Value, 2.0, 0.5), C.Cell) << C.Value;
  EXPECT_EQ(TTB_Triangulator_Implementation::DensityCellHash(0, 0, 0), 0);
  EXPECT_EQ(TTB_Triangulator_Implementation::DensityCellHash(1, 0, 0), 56093);
  EXPECT_EQ(TTB_Triangulator_Implementation::DensityCellHash(1023, 1023, 1023),
            static_cast<std::int32_t>(((1023LL * 73856093) ^ (1023LL * 19349663) ^ (1023LL * 83492791)) % 100000));
}

// Crossing segments of the two cubes listed often enough to crowd their
// cells: exactly the faces of crossing triangles are flagged and deleted
// when small, none when large.
TEST(TriangulatorDensityGrid, CrowdedSmallFacesOfTwoCubes) {
  auto Mesh = TwoCubes();
  TTriangulatedScene S(BuildSceneFromMesh(*Mesh, 0.0001f));
  TTB_Triangulator_Implementation Triangulator(S.Triangulation.get(), &S.Universe);
  EXPECT_EQ(Triangulator.GetDensityBucket(0), nullptr);
  std::set<std::int32_t> Crossing;
  for (std::int32_t i = 0; i < S.Intersections->GetCount(); ++i) {
    const TTB_IntersectionEntry& E = S.Intersections->GetEntry(i);
    Crossing.insert(S.Scene->GetTriangle(E.A)->SourceFaceIndex);
    Crossing.insert(S.Scene->GetTriangle(E.B)->SourceFaceIndex);
  }
  ASSERT_FALSE(Crossing.empty());

  TPackedBitArray Bits(0);
  Triangulator.AddPlaneToDensityGrid(0);
  Triangulator.FlagCrowdedSmallFaces(Mesh.get(), &Bits);  // nothing is crowded yet
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) EXPECT_FALSE(Bits.GetBit(static_cast<std::uint32_t>(i)));
  for (std::int32_t Pass = 0; Pass < 101; ++Pass)
    for (std::int32_t p = 0; p < S.Scene->GetPlaneCount(); ++p) Triangulator.AddPlaneToDensityGrid(p);

  Triangulator.FlagCrowdedSmallFaces(Mesh.get(), &Bits);  // faces of area 0.5: none is small
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) EXPECT_FALSE(Bits.GetBit(static_cast<std::uint32_t>(i)));

  const TMMatrix Shrink = TMMatrix::CreateScaling(0.01f, 0.01f, 0.01f);
  Mesh->Transform(&Shrink);
  Triangulator.FlagCrowdedSmallFaces(Mesh.get(), &Bits);
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i)
    EXPECT_EQ(Bits.GetBit(static_cast<std::uint32_t>(i)), Crossing.count(i) == 1) << i;

  const std::int32_t Faces = Mesh->GetFaceCount();
  auto Advanced = TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh.release(), true);
  Triangulator.DeleteCrowdedSmallFaces(Advanced.get());
  for (std::int32_t i = 0; i < Faces; ++i)
    EXPECT_EQ(QGM_IsFaceValid(Advanced->GetFace(i)), Crossing.count(i) == 0) << i;
}

// Per-face information of the input, carried into the scene as the front
// end does, reaches every exported piece interpolated at its corners.
TEST(Triangulator, ExportCarriesFaceInformation) {
  auto Mesh = TwoCubes();
  auto* Coords = new TQGM_MeshInformation_TexCoords(Mesh->GetFaceCount());
  Mesh->AddInformation(Coords);
  for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) {
    TQGM_TexCoordRecord* R = Coords->GetRecord(f);
    const TQGM_FaceNodes N = QGM_GetFaceNodes(Mesh->GetFace(f));
    for (int k = 0; k < 3; ++k) {
      const auto UV = UVAt(QGM_NodePosition(N[static_cast<std::size_t>(k)]));
      R->UV[k][0] = UV[0];
      R->UV[k][1] = UV[1];
    }
  }
  TTriangulatedScene S(BuildSceneFromMesh(*Mesh, 0.0001f));
  TQGM_MeshInformationHandler* Carried = S.Scene->GetInformationHandler();
  Carried->AppendFrom(Mesh->GetInformationHandler(), S.Scene->GetTriangleCount());
  for (std::int32_t t = 0; t < S.Scene->GetTriangleCount(); ++t)
    Carried->CopyFace(t, Mesh->GetInformationHandler(), S.Scene->GetTriangle(t)->SourceFaceIndex);
  S.TriangulateAll();

  TQGM_BasicMesh Target;
  ExportAllFaces(*S.Triangulation, Target, 0.0001f);
  ASSERT_NE(Target.GetInformationHandler(), nullptr);
  auto* Out = Target.GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_TexCoords>();
  ASSERT_NE(Out, nullptr);
  ASSERT_GT(Target.GetFaceCount(), 24);
  for (std::int32_t f = 0; f < Target.GetFaceCount(); ++f) {
    const TQGM_TexCoordRecord* R = Out->GetRecord(f);
    ASSERT_NE(R, nullptr);
    const TQGM_FaceNodes N = QGM_GetFaceNodes(Target.GetFace(f));
    for (int k = 0; k < 3; ++k) {
      const auto UV = UVAt(QGM_NodePosition(N[static_cast<std::size_t>(k)]));
      EXPECT_NEAR(R->UV[k][0], UV[0], 1e-3) << f << " " << k;
      EXPECT_NEAR(R->UV[k][1], UV[1], 1e-3) << f << " " << k;
    }
  }
}

// Real meshes: a double torus with a turned and moved copy of itself, and a
// tetrahedron pierced by a sliver. The pieces cover exactly the input
// triangles (area in grid units) and closed input stays closed.
TEST(Triangulator, RealMeshesCrossingThemselves) {
  struct TCase {
    const char* Name;
    bool WithTurnedCopy;
    float GridUnit;
  };
  const TCase kCases[] = {{"double-torus.obj", true, 0.001f}, {"tetra-intersected.obj", false, 0.0001f}};
  for (const TCase& C : kCases) {
    SCOPED_TRACE(C.Name);
    auto Mesh = C.WithTurnedCopy ? SampleWithTurnedCopy(C.Name) : LoadSampleMesh(C.Name);
    TTriangulatedScene S(BuildSceneFromMesh(*Mesh, C.GridUnit));
    ASSERT_GT(S.Intersections->GetCount(), 0);
    S.TriangulateAll();
    ExpectFacesSound(S);
    if (C.WithTurnedCopy) ExpectClosedSurfaces(*S.Triangulation);

    double Input = 0, Pieces = 0;
    for (std::int32_t t = 0; t < S.Scene->GetTriangleCount(); ++t) {
      const TTB_SceneTriangle* T = S.Scene->GetTriangle(t);
      TTB_Triangle Corners;
      TTB_SetTriangle(Corners, *S.Scene->GetVertex(T->Vertices[0]), *S.Scene->GetVertex(T->Vertices[1]),
                      *S.Scene->GetVertex(T->Vertices[2]), 0, 1, 2);
      const TInt64Vector N = TTB_TriangleNormal(&Corners);
      Input += 0.5 * std::sqrt(static_cast<double>(N[0]) * N[0] + static_cast<double>(N[1]) * N[1] +
                               static_cast<double>(N[2]) * N[2]);
    }
    for (std::int32_t i = 0; i < S.Triangulation->GetFaceCount(); ++i) Pieces += FaceArea(S.Triangulation->GetFace(i));
    EXPECT_NEAR(Pieces / Input, 1.0, 1e-6);
  }
}
