// The slice-layer aggregator and the shadow area of meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QTC_TopologicalSlicer.h"
#include "Unit_QGS_SliceLayerAggregator.h"
#include "Unit_ShadowCalculator.h"
#include "memory_slice_file.h"
#include "mesh_test_support.h"
#include "slice_file_test_support.h"

namespace {

// The closed contours of S with their areas.
std::vector<float> ContourAreas(const TQGS_Slice& s) {
  std::vector<float> areas;
  for (std::int32_t c = 0; c < s.GetContourCount(); ++c) areas.push_back(s.GetContourArea(s.GetContour(c)));
  return areas;
}

// An axis-parallel box [x0, x0 + sx] x [y0, y0 + sy] x [z0, z0 + sz], outward.
void AddBox(TQGM_BasicMesh& mesh, float x0, float y0, float z0, float sx, float sy, float sz) {
  std::vector<TVector3f> points;
  for (const TVector3f& p : CubePoints()) points.push_back({x0 + p[0] * sx, y0 + p[1] * sy, z0 + p[2] * sz});
  AddTriangles(mesh, points, CubeTriangles());
}

struct TAggregated {
  std::int32_t LayerCount;
  std::vector<float> Z;
  std::vector<float> Area;
  std::vector<std::int32_t> Contours;
};

TAggregated Aggregate(TQGS_SliceFile& source, float offset) {
  TQGS_SliceLayerAggregator aggregator(&source, offset, 0.001f);
  aggregator.Run(nullptr);
  std::unique_ptr<TQGS_USFFile> result = aggregator.GetResult();
  TAggregated a{result->GetLayerCount(), {}, {}, {}};
  for (std::int32_t i = 0; i < a.LayerCount; ++i) {
    TQGS_Slice s;
    result->LoadLayer(i, &s, true, nullptr, nullptr);
    a.Z.push_back(result->GetLayerZ(i));
    a.Area.push_back(s.GetTotalArea());
    a.Contours.push_back(s.GetContourCount());
  }
  return a;
}

}  // namespace

// Unit squares side by side: x in [0, 1] on z 2, [2, 3] on z 1, [4, 5] on z 0.
TEST(SliceLayerAggregator, EveryLayerUnitesItselfGrownWithEverythingAbove) {
  TMemorySliceFile source;
  for (float z : {0.0f, 1.0f, 2.0f}) {
    const float x = 4.0f - 2.0f * z;
    TMemorySliceFile::AddSquare(source.AddLayer(z), x, 0, x + 1, 1);
  }
  // A unit square grown by 0.01, its four corners cut straight.
  const float grown = 1.02f * 1.02f - 4 * 0.5f * 0.01f * 0.01f;
  const TAggregated a = Aggregate(source, 0.01f);
  ASSERT_EQ(a.LayerCount, 2);
  EXPECT_FLOAT_EQ(a.Z[0], 0.0f);
  EXPECT_FLOAT_EQ(a.Z[1], 1.0f);
  EXPECT_EQ(a.Contours[1], 2);  // top square and grown layer 1
  EXPECT_NEAR(a.Area[1], 1.0f + grown, 1e-4);
  EXPECT_EQ(a.Contours[0], 3);
  EXPECT_NEAR(a.Area[0], 1.0f + 2 * grown, 1e-4);
}

// A one-layer source gives that layer, point-reduced, at its own z.
TEST(SliceLayerAggregator, OneLayerSourceGivesThatLayer) {
  TMemorySliceFile source;
  TQGS_Slice* layer = source.AddLayer(3.5f);
  TMemorySliceFile::AddSquare(layer, 0, 0, 2, 2);
  TMemorySliceFile::AddSquare(layer, 5, 0, 6, 1);
  const TAggregated a = Aggregate(source, 0.01f);
  ASSERT_EQ(a.LayerCount, 1);
  EXPECT_FLOAT_EQ(a.Z[0], 3.5f);
  EXPECT_EQ(a.Contours[0], 2);
  EXPECT_NEAR(a.Area[0], 5.0f, 1e-4);
}

TEST(SliceLayerAggregator, SourceWithoutLayersIsRefused) {
  TMemorySliceFile source;
  EXPECT_EQ(ErrorOf([&] { TQGS_SliceLayerAggregator(&source, 0.01f, 0.001f); }), "slice file without layers");
}

TEST(SliceLayerAggregator, ProgressGrowsToHundred) {
  TMemorySliceFile source;
  for (int i = 0; i < 5; ++i) TMemorySliceFile::AddSquare(source.AddLayer(static_cast<float>(i)), 0, 0, 1, 1);
  std::vector<std::int32_t> seen;
  TProgressHandler progress([&](std::int32_t percent, const std::string&) { seen.push_back(percent); });
  TQGS_SliceLayerAggregator aggregator(&source, 0.01f, 0.001f);
  aggregator.Run(&progress);
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
  EXPECT_EQ(seen.back(), 100);
}

// Shadows of closed meshes: expected area (+- tolerance) and contour count.
TEST(ShadowCalculator, AreaAndOutlinesOfClosedMeshes) {
  struct TCase {
    const char* Name;
    std::vector<std::array<float, 6>> Boxes;  // x0, y0, z0, sx, sy, sz
    float Area;
    float Tolerance;
    std::int32_t Contours;
    float LayerHeight;
  };
  // Each side grown by 0.001; the point reduction at 0.001 may then cut the
  // cut corners away, down to 10.001 x 10.001.
  const float cube = 100.03f;
  const float small = 4.006f;  // 2 x 2, likewise
  const std::vector<TCase> cases = {
      // Sliced at the minimal layer height 0.1: few layers.
      {"box 1 high off the plane", {{-3, 2, 7, 10, 10, 1}}, cube, 0.011f, 1, 0.1f},
      {"two disjoint boxes at different heights",
       {{0, 0, 0, 10, 10, 1}, {20, 0, 0.5f, 2, 2, 0.7f}},
       cube + small,
       0.014f,
       2,
       0.1f},
      {"smaller box on a larger one", {{0, 0, 0, 10, 10, 1}, {3, 3, 1, 4, 4, 0.5f}}, cube, 0.011f, 1, 0.1f},
      // No higher than one layer: sliced in two, layer 1 inside the slab.
      {"thin slab", {{0, 0, 0, 10, 10, 0.05f}}, 100.0f, 0.01f, 1, 0.025f},
      {"slab one layer high", {{0, 0, 0, 10, 10, 0.1f}}, 100.0f, 0.01f, 1, 0.05f},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQGM_BasicMesh mesh;
    for (const auto& b : c.Boxes) AddBox(mesh, b[0], b[1], b[2], b[3], b[4], b[5]);
    TShadowCalculator shadow(&mesh, nullptr, 0.001f, 0.1f, 2.0f);
    const float area = shadow.CalculateShadowArea();
    EXPECT_FALSE(shadow.Rejected());
    EXPECT_NEAR(area, c.Area, c.Tolerance);
    EXPECT_NEAR(shadow.LayerHeight(), c.LayerHeight, 1e-6);
    ASSERT_NE(shadow.ShadowLayer(), nullptr);
    const std::vector<float> areas = ContourAreas(*shadow.ShadowLayer());
    ASSERT_EQ(static_cast<std::int32_t>(areas.size()), c.Contours);
    for (float a : areas) EXPECT_GT(a, 0.0f);  // counter-clockwise outlines
    EXPECT_FLOAT_EQ(area, shadow.ShadowLayer()->GetTotalArea());
  }
}

TEST(ShadowCalculator, LayerHeightIsAHundredthOfTheHeight) {
  TQGM_BasicMesh mesh;
  AddBox(mesh, 0, 0, 0, 10, 10, 20);
  TShadowCalculator shadow(&mesh, nullptr, 0.001f, 0.1f, 2.0f);
  EXPECT_NEAR(shadow.CalculateShadowArea(), 100.03f, 0.011f);
  ASSERT_NE(shadow.ShadowLayer(), nullptr);
  EXPECT_EQ(shadow.ShadowLayer()->GetContourCount(), 1);
  EXPECT_NEAR(shadow.LayerHeight(), 0.2f, 1e-6);
}

TEST(ShadowCalculator, InwardShellIsOrientedFirst) {
  TQGM_BasicMesh mesh;
  AddBox(mesh, 0, 0, 0, 10, 10, 1);
  mesh.InvertAllFaces();
  TShadowCalculator shadow(&mesh, nullptr, 0.001f, 0.1f, 2.0f);
  EXPECT_NEAR(shadow.CalculateShadowArea(), 100.03f, 0.011f);
}

// Open (one face removed), empty, and conflicting meshes are rejected and
// leave the shadow layer of the calculation before.
TEST(ShadowCalculator, UnfitMeshesAreRejected) {
  TQGM_BasicMesh mesh;
  AddBox(mesh, 0, 0, 0, 10, 10, 1);
  TShadowCalculator shadow(&mesh, nullptr, 0.001f, 0.1f, 2.0f);
  ASSERT_GT(shadow.CalculateShadowArea(), 100.0f);
  const TQGS_Slice* before = shadow.ShadowLayer();
  // The same calculator on the cube without its last face.
  std::vector<TTriangle> open = CubeTriangles();
  open.pop_back();
  TQGM_BasicMesh opened;
  AddTriangles(opened, CubePoints(), open);
  TShadowCalculator openShadow(&opened, nullptr, 0.001f, 0.1f, 2.0f);
  EXPECT_EQ(openShadow.CalculateShadowArea(), 0.0f);
  EXPECT_TRUE(openShadow.Rejected());
  EXPECT_EQ(openShadow.ShadowLayer(), nullptr);
  EXPECT_EQ(shadow.ShadowLayer(), before);

  TQGM_BasicMesh empty;
  TShadowCalculator none(&empty, nullptr, 0.001f, 0.1f, 2.0f);
  EXPECT_EQ(none.CalculateShadowArea(), 0.0f);
  EXPECT_TRUE(none.Rejected());
  EXPECT_EQ(none.ShadowLayer(), nullptr);

  TQGM_BasicMesh conflicting;
  AddTetraByRecords(conflicting);
  QGM_InvertFaceRecord(conflicting.GetFace(0), nullptr);
  TShadowCalculator conflict(&conflicting, nullptr, 0.001f, 0.1f, 2.0f);
  EXPECT_EQ(conflict.CalculateShadowArea(), 0.0f);
  EXPECT_TRUE(conflict.Rejected());
}

TEST(ShadowCalculator, ProgressEndsAtHundredAndTheLayerIsReplaced) {
  TQGM_BasicMesh mesh;
  AddBox(mesh, 0, 0, 0, 4, 4, 1);
  std::vector<std::int32_t> seen;
  TProgressHandler progress([&](std::int32_t percent, const std::string&) { seen.push_back(percent); });
  TShadowCalculator shadow(&mesh, &progress, 0.001f, 0.1f, 2.0f);
  EXPECT_NEAR(shadow.CalculateShadowArea(), 16.012f, 0.005f);
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
  EXPECT_EQ(seen.back(), 100);
  // A narrower z range: the top half only, still the whole outline.
  shadow.ZStart = 0.5;
  EXPECT_NEAR(shadow.CalculateShadowArea(), 16.012f, 0.005f);
}

// A real part: the shadow does not change when the part is moved or turned
// a quarter about z, and it covers every cross-section. A minimal layer
// height of a twelfth of the part keeps the layers few.
TEST(ShadowCalculator, RealPartShadowIsInvariantAndCoversItsSections) {
  auto reference = LoadSampleMesh("double-torus.obj");
  TOutbox box;
  reference->GetOutbox(box, nullptr);
  const float minimal = (box.Upper[2] - box.Lower[2]) / 12;
  TShadowCalculator shadow(reference.get(), nullptr, 0.001f, minimal, 2.0f);
  const float area = shadow.CalculateShadowArea();
  ASSERT_FALSE(shadow.Rejected());
  ASSERT_GT(area, 0.0f);
  const std::array<TMMatrix, 2> moves = {TMMatrix::CreateTranslation(5, -3, 2), TMMatrix::CreateRotationXYZAngle(0, 0, 1, static_cast<float>(M_PI / 2))};
  for (const TMMatrix& m : moves) {
    auto moved = LoadSampleMesh("double-torus.obj");
    moved->Transform(&m);
    TShadowCalculator other(moved.get(), nullptr, 0.001f, minimal, 2.0f);
    EXPECT_NEAR(other.CalculateShadowArea(), area, 1e-3f * area);
  }
  // Direct cross-sections at a few heights never exceed the shadow.
  const float h = (box.Upper[2] - box.Lower[2]) / 8;
  TFastMemoryStream stream;
  TQTCTopologySlicer(h, 0.001f, reference.get(), nullptr, box.Lower[2], box.Upper[2])
      .SliceToUSF(&stream, nullptr, TCancelQuery());
  stream.SetPosition(0);
  TQGS_USFFile sections(&stream, false, nullptr, nullptr);
  for (std::int32_t i = 1; i < sections.GetLayerCount(); ++i) {
    TQGS_Slice s;
    sections.LoadLayer(i, &s, true, nullptr, nullptr);
    EXPECT_LE(s.GetTotalArea(), area);
  }
}
