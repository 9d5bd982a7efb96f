// Voxelisation through the function table: a closed cube, the bunny, an
// open mesh, and the voxelizer slots' checks. The table calls live in the
// plain C client (table_client.c).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh_table.h"
#include "table_client.h"
#include "test_support.h"

namespace {

using meshtable::Arrays;

Arrays LoadObj(const char* name) { return meshtable::FromSample(name); }

double MeshArea(const Arrays& a) {
  double area = 0.0;
  for (std::size_t t = 0; t < a.corners.size(); t += 3) {
    const double* p = &a.coords[3 * a.corners[t]];
    const double* q = &a.coords[3 * a.corners[t + 1]];
    const double* r = &a.coords[3 * a.corners[t + 2]];
    const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    area += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  }
  return area;
}

ClientVoxelSummary Voxelize(const Arrays& a, int mode, int maxRes, int minRes, int vpf) {
  ClientVoxelSummary s{};
  char msg[256] = {0};
  int line = client_voxelize(CUBELOR_LIBRARY_PATH, mode, a.triangles(), a.corners.data(), a.vertices(), a.coords.data(),
                             maxRes, minRes, vpf, &s, msg, sizeof msg);
  EXPECT_EQ(line, 0) << msg;
  return s;
}

}  // namespace

// A closed 10 mm cube at 6 voxels per feature, with every mesher kind.
TEST(Voxelizer, ClosedCubeFillsItsVoxelBox) {
  Arrays cube;
  cube.corners.resize(36);
  cube.coords.resize(108);
  client_cube_arrays(10.0, cube.corners.data(), cube.coords.data());
  int64_t filledOfMode1 = -1;
  for (int mode : {1, 3, 5}) {
    SCOPED_TRACE(mode);
    ClientVoxelSummary s = Voxelize(cube, mode, 0, 0, 6);
    ASSERT_TRUE(s.run);
    for (int a = 0; a < 3; ++a) EXPECT_GE(s.dimensions[a], std::trunc(10.0 / s.spacing + 5.6));
    EXPECT_EQ(s.reportedCount, s.filled);
    EXPECT_GT(s.deep, 0);
    EXPECT_EQ(s.filledOnBorder, 0);
    for (int a = 0; a < 3; ++a) {
      const double lo = std::floor((0.0 - s.origin[a]) / s.spacing);
      const double hi = std::floor((10.0 - s.origin[a]) / s.spacing);
      EXPECT_NEAR(s.filledBox[a], lo, 1.0);
      EXPECT_NEAR(s.filledBox[a + 3], hi, 1.0);
    }
    EXPECT_EQ(s.fixedGridFilled, s.filled);
    if (filledOfMode1 < 0) filledOfMode1 = s.filled;
    EXPECT_EQ(s.filled, filledOfMode1);  // the list meshers mark the same voxels
  }
}

TEST(Voxelizer, BunnyVolumeAt128) {
  const Arrays bunny = LoadObj("bunny.obj");
  ClientVoxelSummary s = Voxelize(bunny, 1, 128, 16, 200);
  ASSERT_TRUE(s.run);
  const int longest = std::max({s.dimensions[0], s.dimensions[1], s.dimensions[2]});
  EXPECT_GE(longest, 128 + 3);
  EXPECT_LE(longest, 128 + 7);
  testsupport::SampleMesh sample = testsupport::read_obj(testsupport::data_path("bunny.obj"));
  const double volume = std::fabs(testsupport::signed_volume(sample));
  const double filledVolume = static_cast<double>(s.filled) * s.spacing * s.spacing * s.spacing;
  EXPECT_LT(std::fabs(filledVolume - volume), MeshArea(bunny) * s.spacing);
  EXPECT_EQ(s.filledOnBorder, 0);
  EXPECT_EQ(s.reportedCount, s.filled);
  EXPECT_EQ(s.fixedGridFilled, s.filled);
}

// The holes sample does not close: the outside fill runs through its
// holes, so no enclosed region exists and only the voxels its surface
// crosses (and the surface voxels walled in by them) are filled.
TEST(Voxelizer, OpenMeshFillsOnlyItsSurface) {
  const Arrays open = LoadObj("holes.obj");
  ClientVoxelSummary s = Voxelize(open, 1, 128, 16, 200);
  ASSERT_TRUE(s.run);
  EXPECT_EQ(s.reportedCount, s.filled);
  EXPECT_GT(s.surface, 0);
  // Every filled voxel is a surface voxel or one the border pass deepened
  // because all its face neighbours are surface voxels: a thin layer.
  const double layer = MeshArea(open) / (s.spacing * s.spacing);
  EXPECT_LT(static_cast<double>(s.filled), 4.0 * layer);
  EXPECT_LT(static_cast<double>(s.deep), 0.05 * static_cast<double>(s.filled));
}

TEST(Voxelizer, VoxelizerSlotsCheckTheirInput) {
  char msg[256] = {0};
  EXPECT_EQ(client_check_voxelizer_slots(CUBELOR_LIBRARY_PATH, msg, sizeof msg), 0) << msg;
}

TEST(Voxelizer, FloodFillOfACallerGrid) {
  char msg[256] = {0};
  EXPECT_EQ(client_check_flood_fill_array(CUBELOR_LIBRARY_PATH, msg, sizeof msg), 0) << msg;
}
