// Marching cubes over small rasters, the slice-file raster and the smoother.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <vector>

#include "Unit_MarchingCube.h"
#include "Unit_MarchingCubeRaster_SliceFile.h"
#include "Unit_MeshSmoother.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGS_SphereCollectionSliceFile.h"
#include "mesh_test_support.h"

namespace {

// Layers 0..N-1 of N x N cells; windows (c, c + 1) for c = 0..N-2.
class TGridRaster : public TMQRaster {
 public:
  explicit TGridRaster(int n, float value = 0.0f) : N(n), Values(static_cast<std::size_t>(n * n * n), value) {}
  float& At(int x, int y, int z) { return Values[static_cast<std::size_t>((z * N + y) * N + x)]; }
  std::int32_t GetLayerCount() override { return N - 1; }
  std::int32_t GetCurrentLayer() override { return Current; }
  void First() override { Current = 0; }
  bool Next() override { return ++Current < N - 1; }
  float GetLowerValue(std::int32_t X, std::int32_t Y) override { return At(X, Y, Current); }
  float GetUpperValue(std::int32_t X, std::int32_t Y) override { return At(X, Y, Current + 1); }
  void GetSize(std::int32_t& X, std::int32_t& Y) override { X = Y = N; }

  int N;
  int Current = 0;
  std::vector<float> Values;
};

std::unique_ptr<TSphereCollectionSliceFile> SphereFile(float radius, bool inner) {
  TSphereCollection spheres(5.0f, 0.05f, inner);
  spheres.AddSphere({0.0f, 0.0f, 0.0f}, radius);
  return TSphereCollectionSliceFile::CreateFromSphereCollection(&spheres);
}

float Volume(TQGM_BasicMesh* mesh) {
  float volume = 0, area = 0;
  mesh->CalcVolumeAndArea(volume, area);
  return volume;
}

}  // namespace

TEST(MarchingCube, EmptyFullAndSingleValueRasters) {
  struct Case {
    const char* name;
    float fill;
    bool single;
    std::int32_t faces;
  } cases[] = {
      {"all zero", 0.0f, false, 0},
      {"all above the iso level", 1.0f, false, 0},
      {"one value above the iso level", 0.0f, true, 8},
  };
  for (const Case& c : cases) {
    TGridRaster raster(5, c.fill);
    if (c.single) raster.At(2, 2, 2) = 1.0f;
    TMarchingCube cubes(&raster, 2.0f);
    cubes.Calculate({}, {}, true);
    ASSERT_NE(cubes.GetMesh(), nullptr) << c.name;
    EXPECT_EQ(cubes.GetMesh()->GetFaceCount(), c.faces) << c.name;
    if (!c.single) continue;
    // A closed octahedron around grid point (2, 2, 2), facing away from it.
    EXPECT_TRUE(cubes.GetMesh()->IsClosed());
    EXPECT_GT(Volume(cubes.GetMesh()), 0.0f);
    TOutbox box;
    cubes.GetMesh()->GetOutbox(box, nullptr);
    EXPECT_NEAR(box.Lower[0], 2.0f * 1.5f, 1e-5f);
    EXPECT_NEAR(box.Upper[0], 2.0f * 2.5f, 1e-5f);
  }
  TGridRaster raster(3);
  TMarchingCube cubes(&raster, 1.0f);
  EXPECT_EQ(cubes.Interpolate(0.3f, 0.3f), 0.5f);
  EXPECT_FLOAT_EQ(cubes.Interpolate(0.0f, 2.0f), 0.25f);
}

// Every corner configuration of the middle cube of a 4^3 grid (all other
// values below): a closed surface without two faces on the same nodes. Two
// covered corners diagonal on a face used to make both cubes at that face
// fan a triangle into it, the two facing each other (back-to-back faces).
TEST(MarchingCube, NoBackToBackFacesInAnyConfiguration) {
  static constexpr int kCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (int index = 0; index < 256; ++index) {
    SCOPED_TRACE(index);
    TGridRaster raster(4);
    for (int k = 0; k < 8; ++k)
      if ((index >> k) & 1) raster.At(1 + kCorners[k][0], 1 + kCorners[k][1], 1 + kCorners[k][2]) = 1.0f;
    TMarchingCube cubes(&raster, 1.0f);
    cubes.Calculate({}, {}, false);
    TQGM_BasicMesh* mesh = cubes.GetMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->IsClosed());
    for (std::int32_t i = 0; i < mesh->GetNodeCount(); ++i) mesh->GetNode(i)->tag = i;
    std::set<std::array<std::int32_t, 3>> corners;
    for (std::int32_t f = 0; f < mesh->GetFaceCount(); ++f) {
      const TQGM_FaceNodes n = QGM_GetFaceNodes(mesh->GetFace(f));
      std::array<std::int32_t, 3> ids{n[0]->tag, n[1]->tag, n[2]->tag};
      std::sort(ids.begin(), ids.end());
      EXPECT_TRUE(corners.insert(ids).second) << "face " << f;
    }
  }
}

TEST(MarchingCube, CancelAfterTheFirstLayerLeavesNoMeshAndProgressRises) {
  TGridRaster raster(6);
  raster.At(2, 2, 2) = 1.0f;
  TMarchingCube cubes(&raster, 1.0f);
  std::vector<std::int32_t> reports;
  cubes.Calculate([&](std::int32_t percent, const char*) { reports.push_back(percent); }, [] { return true; }, true);
  EXPECT_EQ(cubes.GetMesh(), nullptr);
  EXPECT_EQ(reports, std::vector<std::int32_t>{0});
  reports.clear();
  // A second run starts afresh: nothing of the cancelled one is left.
  cubes.Calculate([&](std::int32_t percent, const char*) { reports.push_back(percent); }, {}, true);
  ASSERT_NE(cubes.GetMesh(), nullptr);
  EXPECT_EQ(cubes.GetMesh()->GetFaceCount(), 8);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i], reports[i - 1]);
}

// A ball of radius 2 through the slice-file raster: a closed outward solid
// of about the ball's volume; with the z range shrunk (the ball touches the
// raster's z ends) it is still closed; clockwise (inner) circles cover
// nothing.
TEST(MarchingCubeRasterSliceFile, BallOfCirclesGivesAClosedSolid) {
  struct Case {
    const char* name;
    bool inner, growZ;
    float volumeLow, volumeHigh;
  } cases[] = {
      {"ball", false, true, 0.9f, 1.1f},
      {"ball touching the z ends", false, false, 0.5f, 1.1f},
      {"inner ball", true, true, -1.0f, 1e-6f},
  };
  const float ball = 4.0f / 3.0f * std::numbers::pi_v<float> * 8.0f;
  for (const Case& c : cases) {
    std::unique_ptr<TSphereCollectionSliceFile> file = SphereFile(2.0f, c.inner);
    TMQRaster_SliceFile raster(file.get(), 0.25f, 4, c.growZ);
    TMarchingCube cubes(&raster, 0.25f);
    cubes.SetIsoLevel(32.0f);
    cubes.Calculate({}, {}, true);
    ASSERT_NE(cubes.GetMesh(), nullptr) << c.name;
    if (c.inner) {
      EXPECT_EQ(cubes.GetMesh()->GetFaceCount(), 0) << c.name;
      continue;
    }
    EXPECT_TRUE(cubes.GetMesh()->IsClosed()) << c.name;
    EXPECT_TRUE(cubes.GetMesh()->IsConsistentlyOriented()) << c.name;
    const float volume = Volume(cubes.GetMesh());
    EXPECT_GT(volume, c.volumeLow * ball) << c.name;
    EXPECT_LT(volume, c.volumeHigh * ball) << c.name;
  }
}

// Scan intervals count sub-samples from the floor of the start to the
// ceiling of the end: 0.2..0.8 of a sub-step counts 2, twice counts 4; an
// interval across cells fills the whole cells between its partial ends.
TEST(MarchingCubeRasterSliceFile, ScanIntervalsCountSubSamples) {
  std::unique_ptr<TSphereCollectionSliceFile> file = SphereFile(2.0f, false);
  TMQRaster_SliceFile raster(file.get(), 1.0f, 4, true);
  raster.First();  // the upper layer (1) lies below the ball: empty
  const float x0 = raster.GetOutbox().Lower[0], y0 = raster.GetOutbox().Lower[1];
  const float sub = 0.25f;
  raster.AddScanInterval(x0 + 0.2f * sub, x0 + 0.8f * sub, y0);
  EXPECT_EQ(raster.GetUpperValue(0, 0), 2.0f);
  raster.AddScanInterval(x0 + 0.2f * sub, x0 + 0.8f * sub, y0);
  EXPECT_EQ(raster.GetUpperValue(0, 0), 4.0f);
  // 2.5..12.5: sub-samples 2..13 of row 4 (cell row 1): cells 0 (2), 1 and 2 (4 each), 3 (2).
  raster.AddScanInterval(x0 + 2.5f * sub, x0 + 12.5f * sub, y0 + 4 * sub);
  const float expected[] = {2, 4, 4, 2, 0};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(raster.GetUpperValue(x, 1), expected[x]) << x;
  // Outside the rows: nothing.
  raster.AddScanInterval(x0, x0 + 1.0f, y0 - 1.0f);
  EXPECT_EQ(raster.GetLowerValue(0, 0), 0.0f);
}

TEST(MarchingCubeRasterSliceFile, RefusesBadCellSizesBeforeAllocating) {
  std::unique_ptr<TSphereCollectionSliceFile> file = SphereFile(2.0f, false);
  struct Case {
    float cell;
    std::int32_t subsampling;
  } cases[] = {{0.0f, 4}, {-1.0f, 4}, {NAN, 4}, {INFINITY, 4}, {1e-4f, 4}, {0.25f, 0}, {0.25f, 128}};
  for (const Case& c : cases)
    EXPECT_THROW(TMQRaster_SliceFile(file.get(), c.cell, c.subsampling, true), EGeneralException) << c.cell;
}

// Zero iterations change nothing; with a selection, nodes touching an
// unselected face stay where they are.
TEST(MeshSmoother, IterationsAndSelection) {
  for (int selectAll : {0, 1, 2}) {
    TQGM_BasicMesh cube;
    AddTriangles(cube, CubePoints(), CubeTriangles());
    std::unique_ptr<TQGM_Mesh_Advanced> mesh = TQGM_Mesh_Advanced::CreateFromBasicMesh(&cube, false);
    std::vector<TVector3f> before;
    for (std::int32_t i = 0; i < cube.GetNodeCount(); ++i) before.push_back(QGM_NodePosition(cube.GetNode(i)));
    TPackedBitArray selection(static_cast<std::uint32_t>(cube.GetFaceCount()));
    for (std::int32_t f = 0; f + 2 < cube.GetFaceCount(); ++f) selection.SetBit(static_cast<std::uint32_t>(f), true);
    TMeshSmoother smoother(mesh.get());
    smoother.Smooth(selectAll == 0 ? 0 : 1, selectAll == 2 ? &selection : nullptr);
    const TQGM_Face* last = cube.GetFace(cube.GetFaceCount() - 1);
    for (std::int32_t i = 0; i < cube.GetNodeCount(); ++i) {
      const bool moved = QGM_NodePosition(cube.GetNode(i)) != before[static_cast<std::size_t>(i)];
      bool fixed = selectAll == 0;
      if (selectAll == 2) {
        // The last two faces are unselected: their corners stay.
        fixed = QGM_IsFaceCorner(last, cube.GetNode(i)) ||
                QGM_IsFaceCorner(cube.GetFace(cube.GetFaceCount() - 2), cube.GetNode(i));
      }
      EXPECT_EQ(moved, !fixed) << selectAll << " node " << i;
    }
  }
}
