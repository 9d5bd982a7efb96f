// Overhang clusters: classification, growth with the stacking check, contours,
// the outline offset and the support volume.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../mesh/mesh_test_support.h"
#include "Unit_CalculationThread.h"
#include "Unit_QGM_MeshInformation_FaceGroups.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_Support_Cluster.h"

namespace {

// Builds small meshes whose down-facing area is known, runs the cluster analyzer over them and
// checks the clusters, their contours, the offset outlines and the support volume. A basic mesh is
// filled first and then wrapped as an advanced mesh. SetParameters writes a class into the tag of
// each face, and Calculate grows clusters from those tags and changes them again. The tags live in
// the mesh, so tests that change a setting call SetParameters again before the next Calculate.
// Angles are handed over in radians, which is what this factor is for.
constexpr double kDeg = std::numbers::pi / 180.0;

// A closed box from (x0, y0, z0) to (x1, y1, z1), outward faces.
void AddBox(TQGM_BasicMesh& Mesh, float x0, float y0, float z0, float x1, float y1, float z1) {
  // The corner order, four at the bottom and then four at the top, has to agree with the indices
  // in CubeTriangles. The face group test also relies on the bottom being faces 0 and 1.
  std::vector<TVector3f> P = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                              {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  AddTriangles(Mesh, P, CubeTriangles());
}

// Callers finish the basic mesh, face groups included, before wrapping it, and from then on work
// with the advanced mesh.
std::unique_ptr<TQGM_Mesh_Advanced> Advanced(TQGM_BasicMesh* Basic) {
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic, true);
}

std::unique_ptr<TQGM_Mesh_Advanced> BoxMesh(float x0, float y0, float z0, float x1, float y1, float z1) {
  auto* Basic = new TQGM_BasicMesh();
  AddBox(*Basic, x0, y0, z0, x1, y1, z1);
  return Advanced(Basic);
}

// The analyzer over Mesh after a run with the usual 30 / 40 degree angles.
std::unique_ptr<TClusterAnalyzer> Analyzed(TQGM_Mesh_Advanced* Mesh) {
  auto Analyzer = std::make_unique<TClusterAnalyzer>(Mesh);
  // The area limits 0 and 1e6 let a cluster of any size in these tests through. This call tags the
  // faces, so it has to come before Calculate.
  Analyzer->SetParameters(0, 1e6, 30 * kDeg, 40 * kDeg);
  Analyzer->Calculate(nullptr, {});
  return Analyzer;
}

std::unique_ptr<TQuadTree> ClusterFaceTree(TQGM_VirtualMesh* Mesh) {
  auto Tree = TQuadTree::CreateForMesh(8, Mesh);
  // Every valid face goes in, not just the clustered ones. The volume tests pass this tree along
  // with an analyzer over the same mesh.
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i)
    if (QGM_IsFaceValid(Mesh->GetFace(i))) Tree->AddFace(Mesh->GetFace(i));
  return Tree;
}

// An open ramp winding down-facing around the z axis: radius 2..4, pitch 5
// per turn, Turns turns in 10-degree steps; critical at 30 degrees.
void AddSpiralRamp(TQGM_BasicMesh& Mesh, double Turns) {
  // One turn has 36 steps, so 1.5 turns make 54 steps, 110 points and 108 triangles. Rounding
  // keeps a slightly low product from losing a step.
  const std::int32_t Steps = static_cast<std::int32_t>(std::lround(Turns * 36));
  std::vector<TVector3f> P;
  std::vector<TTriangle> T;
  for (std::int32_t i = 0; i <= Steps; ++i) {
    const double a = i * 10 * kDeg;
    // The inner and outer point of a step share one height, so the edge between them is level. A
    // step rises about 0.139, which tilts the inner triangle by about 22 degrees and the outer one
    // by about 11, both under the critical 30.
    const float z = static_cast<float>(10 + 5 * a / (2 * std::numbers::pi));
    P.push_back({static_cast<float>(2 * std::cos(a)), static_cast<float>(2 * std::sin(a)), z});
    P.push_back({static_cast<float>(4 * std::cos(a)), static_cast<float>(4 * std::sin(a)), z});
  }
  for (std::int32_t i = 0; i < Steps; ++i) {
    // a and b are the inner and outer point of this step, c and d those of the next. The vertex
    // order below decides that the normals face down; swapping two indices would turn a face
    // upward.
    const std::int32_t a = 2 * i, b = 2 * i + 1, c = 2 * i + 2, d = 2 * i + 3;
    T.push_back({a, c, b});  // normal facing down
    T.push_back({b, c, d});
  }
  AddTriangles(Mesh, P, T);
}

double SliceArea(const TQGS_Slice& S) {
  double A = 0;
  // Taking the absolute value makes the sum independent of winding. A hole would therefore add to
  // the area instead of reducing it, which does no harm for the single outlines measured here.
  for (std::int32_t c = 0; c < S.GetContourCount(); ++c) A += std::fabs(S.GetContourArea(S.GetContour(c)));
  return A;
}

}  // namespace

TEST(SupportClusters, ASlabOverThePlatformIsOneConvexClusterWithItsVolume) {
  auto Mesh = BoxMesh(0, 0, 10, 20, 20, 12);
  auto Owned = Analyzed(Mesh.get());
  TClusterAnalyzer& Analyzer = *Owned;
  ASSERT_TRUE(Analyzer.Calculated());
  ASSERT_EQ(Analyzer.ClusterCount(), 1);
  TCluster* C = Analyzer.GetCluster(0);
  EXPECT_NEAR(C->Area, 400.0, 1e-3);
  EXPECT_EQ(C->FaceCount(), 2);
  // Before Calculate these faces carry 1 for critical; as members of a cluster they carry exactly
  // 8.
  for (std::int32_t i = 0; i < C->FaceCount(); ++i) EXPECT_EQ(C->GetFace(i)->tag, 8);
  EXPECT_EQ(Analyzer.GetCluster(1), nullptr);
  ASSERT_EQ(C->ContourCount(), 1);
  const TClusterContour* Contour = C->GetContour(0);
  // The diagonal shared by the two bottom triangles lies inside the cluster, so just the four
  // sides of the square remain, 4 x 20 = 80 long.
  EXPECT_EQ(Contour->EdgeCount(), 4);
  EXPECT_EQ(C->OuterContour, Contour);
  EXPECT_NEAR(Contour->Perimeter, 80.0, 1e-3);
  EXPECT_TRUE(Contour->MostlyConvex);
  EXPECT_FALSE(Contour->MostlyConcave);
  for (std::int32_t p = 0; p < 4; ++p) {
    EXPECT_TRUE(Contour->IsConvex(p));
    // Inward directions lie in the bottom plane and point into the slab.
    const TVector3f& In = Contour->InwardDirections[static_cast<std::size_t>(p)];
    EXPECT_NEAR(In[2], 0.0f, 1e-5);
    const TQGM_Edge* E = Contour->GetEdge(p);
    const TVector3f Mid = {0.5f * (E->node0->x + E->node1->x), 0.5f * (E->node0->y + E->node1->y), 10};
    // Distance from the slab centre (10, 10) is measured as |dx| + |dy|. The middle of the side y
    // = 0 is 10 away, and a step inward has to shorten that.
    EXPECT_LT(std::fabs(Mid[0] + In[0] - 10) + std::fabs(Mid[1] + In[1] - 10),
              std::fabs(Mid[0] - 10) + std::fabs(Mid[1] - 10));
  }

  auto Tree = ClusterFaceTree(Mesh.get());
  TQGM_BasicMesh Collector;
  const double Volume = Analyzer.CalculateSupportVolume(Tree.get(), &Collector, nullptr, {});
  // The expected column is 19.9 wide, so 0.05 in from each side, and 10 high from the platform to
  // the underside: 3960.1, with one percent of slack.
  EXPECT_NEAR(Volume, 19.9 * 19.9 * 10, 0.01 * 19.9 * 19.9 * 10);
  EXPECT_TRUE(Collector.IsClosed());
}

TEST(SupportClusters, ASlabOnThePlatformHasNoCluster) {
  auto Mesh = BoxMesh(0, 0, 0, 20, 20, 2);
  auto Owned = Analyzed(Mesh.get());
  TClusterAnalyzer& Analyzer = *Owned;
  EXPECT_EQ(Analyzer.ClusterCount(), 0);
  // The bottom faces point straight down, yet at height 0 they get the same tag as the sides and
  // the top, so they seed nothing.
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) EXPECT_EQ(Mesh->GetFace(i)->tag, 16) << i;
  auto Tree = ClusterFaceTree(Mesh.get());
  // Without clusters the volume is exactly 0, and the collector may be null.
  EXPECT_EQ(Analyzer.CalculateSupportVolume(Tree.get(), nullptr, nullptr, {}), 0.0);
}

TEST(SupportClusters, FacesAreClassifiedByTheirAngleFromStraightDown) {
  // One triangle per row, tilted so that its normal makes the given angle
  // with straight down; the critical test comes first.
  struct Case {
    double Angle;
    double Critical, NonCritical;
    std::int32_t Tag;
  };
  const Case Cases[] = {
      {0, 0, 40, 1},     // exactly critical (a flat face has an exact normal)
      {29, 30, 40, 1},
      {35, 30, 40, 2},   // non-critical
      {50, 30, 40, 0},   // a possible filler
      {75, 30, 40, 16},  // beyond 72 degrees
      {75, 80, 80, 1},   // a critical angle above 72 wins
      {45, 40, 40, 0},   // equal angles: nothing non-critical
  };
  for (const Case& c : Cases) {
    TQGM_BasicMesh* Basic = new TQGM_BasicMesh();
    // The edges (0, 1, 0) and (h, 0, s) have the cross product (s, 0, -h), already of unit length.
    // At 35 degrees that is about (0.57, 0, -0.82), which falls between 30 and 40 and so expects
    // tag 2.
    const float s = static_cast<float>(std::sin(c.Angle * kDeg)), h = static_cast<float>(std::cos(c.Angle * kDeg));
    // Normal (s, 0, -h): the plane s x - h z = const through z = 10.
    AddTriangles(*Basic, {{0, 0, 10}, {h, 0, 10 + s}, {0, 1, 10}}, {{0, 2, 1}});
    auto Mesh = Advanced(Basic);
    // Confirms the tilt of the test triangle first, so that a wrong tag cannot be blamed on the
    // geometry.
    ASSERT_NEAR(QGM_GetFaceNormal(Mesh->GetFace(0))[2], -h, 1e-5);
    TClusterAnalyzer Analyzer(Mesh.get());
    Analyzer.SetParameters(0, 1e6, c.Critical * kDeg, c.NonCritical * kDeg);
    // The tag is read without a Calculate, since SetParameters alone does the classifying. The
    // first row has angle and limit both at 0, which shows that the critical limit is inclusive.
    EXPECT_EQ(Mesh->GetFace(0)->tag, c.Tag) << c.Angle << " " << c.Critical;
  }
}

TEST(SupportClusters, AreaLimitsAndExcludedFacesAndTinyFaces) {
  auto Mesh = BoxMesh(0, 0, 10, 20, 20, 12);
  TClusterAnalyzer Analyzer(Mesh.get());
  // A cluster whose area equals the limits is kept.
  Analyzer.SetParameters(400, 400, 30 * kDeg, 40 * kDeg);
  Analyzer.Calculate(nullptr, {});
  EXPECT_EQ(Analyzer.ClusterCount(), 1);
  // Above the maximum: rejected, its faces stay visited and seed nothing.
  Analyzer.SetParameters(0, 399, 30 * kDeg, 40 * kDeg);
  Analyzer.Calculate(nullptr, {});
  EXPECT_EQ(Analyzer.ClusterCount(), 0);
  std::int32_t Visited = 0;
  // Tests the single bit 4, as other bits may be set beside it. The two faces counted are the
  // triangles of the slab's underside.
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) Visited += (Mesh->GetFace(i)->tag & 4) != 0 ? 1 : 0;
  EXPECT_EQ(Visited, 2);
  // Excluded faces are never supported.
  TPackedBitArray Excluded(static_cast<std::uint32_t>(Mesh->GetFaceCount()));
  // The bit index is the face index, and here every face is excluded.
  for (std::uint32_t i = 0; i < Excluded.Capacity(); ++i) Excluded.SetBit(i, true);
  Analyzer.SetExcludedFaces(&Excluded);
  Analyzer.SetParameters(0, 1e6, 30 * kDeg, 40 * kDeg);
  Analyzer.Calculate(nullptr, {});
  EXPECT_EQ(Analyzer.ClusterCount(), 0);
  // Lifts the exclusion, so that the next check sees the effect of the face area alone.
  Analyzer.SetExcludedFaces(nullptr);
  // Every face tiny.
  Analyzer.MinFaceArea = 1000;
  // MinFaceArea is set before the faces are tagged again. The bottom triangles measure 200 each,
  // well under 1000.
  Analyzer.SetParameters(0, 1e6, 30 * kDeg, 40 * kDeg);
  // Tag 16 is passed over because the sides and the top are ruled out by their direction.
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i)
    if (Mesh->GetFace(i)->tag != 16) EXPECT_EQ(Mesh->GetFace(i)->tag, 32);
}

TEST(SupportClusters, ARampWindingUnderItselfSplitsUnlessTheStackingCheckIsOff) {
  for (const bool Skip : {false, true}) {
    auto* Basic = new TQGM_BasicMesh();
    // With 1.5 turns the stretch from 360 to 540 degrees lies 5 above the one from 0 to 180, so a
    // single cluster would cover part of itself.
    AddSpiralRamp(*Basic, 1.5);
    auto Mesh = Advanced(Basic);
    TClusterAnalyzer Analyzer(Mesh.get());
    Analyzer.SkipStackingCheck = Skip;
    Analyzer.SetParameters(0, 1e6, 30 * kDeg, 40 * kDeg);
    // All faces are critical and connected before growth starts, so two clusters can result only
    // from the stacking check.
    for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) ASSERT_EQ(Mesh->GetFace(i)->tag, 1) << i;
    Analyzer.Calculate(nullptr, {});
    EXPECT_EQ(Analyzer.ClusterCount(), Skip ? 1 : 2) << Skip;
    // Every face ends in a cluster.
    std::int32_t Faces = 0;
    for (std::int32_t c = 0; c < Analyzer.ClusterCount(); ++c) Faces += Analyzer.GetCluster(c)->FaceCount();
    EXPECT_EQ(Faces, Mesh->GetFaceCount());
  }
}

TEST(SupportClusters, FaceGroupsBoundClusters) {
  auto* Basic = new TQGM_BasicMesh();
  AddBox(*Basic, 0, 0, 10, 20, 20, 12);
  auto* Groups = new TQGM_MeshInformation_FaceGroups(Basic->GetFaceCount());
  Basic->AddInformation(Groups);
  const std::int32_t G1 = Groups->AddGroup("a"), G2 = Groups->AddGroup("b");
  // Bottom triangles are faces 0 and 1 of the cube table: one per group.
  for (std::int32_t i = 0; i < Basic->GetFaceCount(); ++i) Groups->GetRecord(i)->GroupId = i == 1 ? G2 : G1;
  auto Mesh = Advanced(Basic);
  // The group assignment above assumes that faces 0 and 1 form the underside; these two assertions
  // guard that.
  ASSERT_LT(QGM_GetFaceNormal(Mesh->GetFace(0))[2], -0.9f);
  ASSERT_LT(QGM_GetFaceNormal(Mesh->GetFace(1))[2], -0.9f);
  auto Owned = Analyzed(Mesh.get());
  TClusterAnalyzer& Analyzer = *Owned;
  // With FaceGroupAware still off, the group border between the two triangles is ignored and they
  // form one cluster.
  EXPECT_EQ(Analyzer.ClusterCount(), 1);
  Analyzer.FaceGroupAware = true;
  Analyzer.SetParameters(0, 1e6, 30 * kDeg, 40 * kDeg);
  Analyzer.Calculate(nullptr, {});
  ASSERT_EQ(Analyzer.ClusterCount(), 2);
  // Clusters come in the order of their seed faces here: face 0 with the first group, then face 1
  // with the second.
  EXPECT_EQ(Analyzer.GetCluster(0)->FaceGroup, G1);
  EXPECT_EQ(Analyzer.GetCluster(1)->FaceGroup, G2);
  Analyzer.FaceGroupAware = false;
  // The allowed list works as a filter of its own, even with FaceGroupAware off: face 1 is left as
  // the one supported face.
  Analyzer.AllowedFaceGroups.Add(G2);
  Analyzer.SetParameters(0, 1e6, 30 * kDeg, 40 * kDeg);
  Analyzer.Calculate(nullptr, {});
  ASSERT_EQ(Analyzer.ClusterCount(), 1);
  EXPECT_EQ(Analyzer.GetCluster(0)->GetFace(0), Mesh->GetFace(1));
}

TEST(SupportClusters, TheBunnyInOrientationSearchModeAndACancel) {
  const testsupport::SampleMesh Sample = testsupport::read_obj(testsupport::data_path("bunny.obj"));
  auto* Basic = new TQGM_BasicMesh();
  std::vector<TVector3f> P;
  double MinZ = 1e300;
  for (const auto& v : Sample.vertices) MinZ = std::min(MinZ, v[2] * 100);
  // Tilted by 45 degrees about x, lifted 5 above the platform.
  const double c = std::cos(45 * kDeg), s = std::sin(45 * kDeg);
  std::vector<std::array<double, 3>> R;
  for (const auto& v : Sample.vertices) R.push_back({v[0] * 100, c * v[1] * 100 - s * v[2] * 100, s * v[1] * 100 + c * v[2] * 100});
  double Low = 1e300;
  for (const auto& v : R) Low = std::min(Low, v[2]);
  for (const auto& v : R) P.push_back({float(v[0]), float(v[1]), float(v[2] - Low + 5)});
  std::vector<TTriangle> T;
  // Splits each polygon into a fan about its first corner: a quad 0 1 2 3 becomes 0 1 2 and 0 2 3.
  for (const auto& f : Sample.faces)
    for (std::size_t k = 1; k + 1 < f.size(); ++k) T.push_back({f[0], f[k], f[k + 1]});
  AddTriangles(*Basic, P, T);
  auto Mesh = Advanced(Basic);
  TClusterAnalyzer Analyzer(Mesh.get());
  Analyzer.MinFaceArea = -1;
  Analyzer.SkipStackingCheck = true;
  // Equal angles leave no non-critical band, and the huge upper area limit keeps large clusters
  // from being rejected.
  Analyzer.SetParameters(0, 1.7e308, 45 * kDeg, 45 * kDeg);
  // The lower bound: well-shaped faces within 45 degrees of straight down;
  // the upper: downward, tiny or poorly shaped faces.
  double Lower = 0, Upper = 0;
  // The tags have to be summed now, because Calculate overwrites them with cluster membership.
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
    const std::int32_t Tag = Mesh->GetFace(i)->tag;
    const double A = QGM_GetFaceArea(Mesh->GetFace(i));
    if (Tag == 1) Lower += A;
    if (Tag != 16) Upper += A;
  }
  Analyzer.Calculate(nullptr, {});
  ASSERT_GT(Analyzer.ClusterCount(), 0);
  double Total = 0;
  for (std::int32_t i = 0; i < Analyzer.ClusterCount(); ++i) Total += Analyzer.GetCluster(i)->Area;
  // Every critical face must end up in a cluster, while filler faces may join, so the total lies
  // between the two sums. The tiny factors absorb rounding from adding in a different order.
  EXPECT_GE(Total, Lower * (1 - 1e-9));
  EXPECT_LE(Total, Upper * (1 + 1e-9));

  auto Tree = ClusterFaceTree(Mesh.get());
  TQGM_BasicMesh Collector;
  const double Volume = Analyzer.CalculateSupportVolume(Tree.get(), &Collector, nullptr, {});
  EXPECT_GT(Volume, 0.0);
  EXPECT_GT(Collector.GetFaceCount(), 0);

  // A cancel at the first report: terminated, nothing finished yet.
  Analyzer.SkipStackingCheck = false;
  Analyzer.SetParameters(0, 1.7e308, 45 * kDeg, 45 * kDeg);
  std::int32_t Reports = 0;
  TProgressHandler Progress([&](std::int32_t, const std::string&) { ++Reports; });
  // The cancel callback answers true from the start. The clusters of the earlier successful run
  // must be gone as well: the count drops to 0 and Calculated reads false.
  EXPECT_THROW(Analyzer.Calculate(&Progress, [] { return true; }), ECalculationTerminated);
  EXPECT_EQ(Analyzer.ClusterCount(), 0);
  EXPECT_FALSE(Analyzer.Calculated());
  EXPECT_GE(Reports, 1);
}

TEST(SupportOutline, TheSlabOutlineShrinksToASquareAndANarrowStripVanishes) {
  struct Case {
    float Width;
    double Offset;
    double ExpectedArea;
  };
  // The offset acts on both sides: 20 - 2 x 0.1 = 19.8. The strip is 0.15 wide and would lose 0.2,
  // so nothing may remain of it.
  const Case Cases[] = {
      {20.0f, 0.1, 19.8 * 19.8},
      {20.0f, 1.0, 18.0 * 18.0},
      {0.15f, 0.1, 0.0},
  };
  for (const Case& c : Cases) {
    auto Mesh = BoxMesh(0, 0, 10, 20, c.Width, 12);
    auto Owned = Analyzed(Mesh.get());
    TClusterAnalyzer& Analyzer = *Owned;
    ASSERT_EQ(Analyzer.ClusterCount(), 1);
    TQGS_Slice Layer;
    Analyzer.GetCluster(0)->OffsetContours(&Layer, c.Offset, c.Offset, 0.01, 0);
    // One percent of slack for a real outline; a vanished one must have practically no area.
    const double Tolerance = c.ExpectedArea > 0 ? 0.01 * c.ExpectedArea : 1e-9;
    EXPECT_NEAR(SliceArea(Layer), c.ExpectedArea, Tolerance) << c.Width << " " << c.Offset;
    if (c.ExpectedArea > 0) {
      ASSERT_EQ(Layer.GetContourCount(), 1);
      TOutbox Box;
      Layer.GetContourOutbox(Box, Layer.GetContour(0), nullptr);
      const double Side = 20 - 2 * c.Offset;
      EXPECT_NEAR(Box.Upper[0] - Box.Lower[0], Side, 0.01);
      // An outer outline has to run counter-clockwise.
      EXPECT_FALSE(Layer.IsContourClockwise(Layer.GetContour(0)));
      // Smoothing keeps the square roughly in place.
      TQGS_Slice Smooth;
      Analyzer.GetCluster(0)->OffsetContours(&Smooth, c.Offset, c.Offset, 0.01, 3);
      EXPECT_NEAR(SliceArea(Smooth), c.ExpectedArea, 0.02 * c.ExpectedArea);
    }
  }
}

TEST(SupportOutline, LowPointsAndContourPositions) {
  auto Mesh = BoxMesh(0, 0, 10, 20, 20, 12);
  auto Owned = Analyzed(Mesh.get());
  TClusterAnalyzer& Analyzer = *Owned;
  ASSERT_EQ(Analyzer.ClusterCount(), 1);
  TCluster* C = Analyzer.GetCluster(0);
  std::vector<TVector3f> Low;
  C->CollectLowPoints(&Low);
  // The two bottom triangles have six corners between them, but each shared position may be
  // collected just once.
  EXPECT_EQ(Low.size(), 4u);  // the bottom corners
  for (const TVector3f& P : Low) EXPECT_FLOAT_EQ(P[2], 10.0f);

  std::int32_t Before = 0, After = 0;
  TClusterContour* Contour = nullptr;
  // The point lies 1 outside the middle of the side y = 0, at the height of the underside.
  C->FindContourPosition({10, -1, 10}, Before, After, Contour);
  ASSERT_EQ(Contour, C->GetContour(0));
  // Before and After are neighbours on the closed ring of four edges, so edge 3 is followed by
  // edge 0.
  EXPECT_EQ((Before + 1) % 4, After);
  const TQGM_Edge* E = Contour->GetEdge(Before);
  const TQGM_Edge* F = Contour->GetEdge(After);
  // One of the two edges is the side y = 0 the point lies beside.
  EXPECT_TRUE((E->node0->y == 0 && E->node1->y == 0) || (F->node0->y == 0 && F->node1->y == 0));
  // This search returns the side itself, so here both nodes must lie on y = 0.
  const TClusterEdgeRecord* R = C->FindContourEdgeRecord({10, -1, 10});
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(R->Edge->node0->y, 0.0f);
  EXPECT_EQ(R->Edge->node1->y, 0.0f);

  // A copy stands alone with its own contours and tree.
  auto Copy = TCluster::CreateCopy(*C);
  EXPECT_EQ(Copy->FaceCount(), C->FaceCount());
  ASSERT_EQ(Copy->ContourCount(), 1);
  EXPECT_NE(Copy->GetContour(0), C->GetContour(0));
  // The outer contour pointer must lead to the copy's own contour; one still aimed at the source
  // would dangle once the source is gone.
  EXPECT_EQ(Copy->OuterContour, Copy->GetContour(0));
  EXPECT_EQ(Copy->FindContourEdgeRecord({10, -1, 10}), nullptr);  // no records for a copy
  // The position search works without edge records and must answer with the copy's contour.
  Copy->FindContourPosition({10, -1, 10}, Before, After, Contour);
  EXPECT_EQ(Contour, Copy->GetContour(0));
}
