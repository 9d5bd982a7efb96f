// Wall thickness (slots 9, 10) and ESA density grids (slots 49-52), through
// the function table of the built library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "../../voxelizer-sdk/voxelizer_api.h"
#include "mesh_table.h"
#include "table_client.h"
#include "test_support.h"

namespace {

using meshtable::Arrays;

// The two arrays are sized before the call because the C client writes 36 corner indices and 108
// coordinates through bare pointers. That makes 12 triangles and 36 points.
Arrays Cube(double size) {
  Arrays a;
  a.corners.resize(36);
  a.coords.resize(108);
  client_cube_arrays(size, a.corners.data(), a.coords.data());
  return a;
}

// An axis-aligned box, outward faces.
Arrays Box(double sx, double sy, double sz) {
  // Positive factors keep the winding, so the faces still point outward; a single negative factor
  // would mirror the box and turn them inward.
  Arrays a = Cube(1.0);
  for (std::size_t i = 0; i < a.coords.size(); i += 3) {
    a.coords[i] *= sx;
    a.coords[i + 1] *= sy;
    a.coords[i + 2] *= sz;
  }
  return a;
}

Arrays Obj(const char* name) { return meshtable::FromSample(name); }

// Adds the signed volume of the tetrahedron between the origin and each triangle, which is a sixth
// of the triple product p . (q x r). For p, q, r at the unit points of the x, y and z axes that
// gives 1/6. The sum is the enclosed volume only for a closed surface, and its sign follows the
// winding.
double Volume(const Arrays& a) {
  double v = 0.0;
  for (std::size_t t = 0; t < a.corners.size(); t += 3) {
    const double* p = &a.coords[3 * a.corners[t]];
    const double* q = &a.coords[3 * a.corners[t + 1]];
    const double* r = &a.coords[3 * a.corners[t + 2]];
    v += (p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) + p[2] * (q[0] * r[1] - q[1] * r[0])) / 6.0;
  }
  return v;
}

// Reinterprets the bits instead of converting the number: 0x40000000 becomes 2.0f, where a cast
// would give 1073741824.0f. The thickness slot hands its float statistics back through int32_t
// pointers.
float AsFloat(int32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

class VoxelizerSlots : public ::testing::Test {
 protected:
  // Each test loads the library anew. lib_ has to stay alive as long as api is used, since the
  // table comes from that library, and a failed ASSERT here keeps the test body from running.
  void SetUp() override {
    lib_ = std::make_unique<testsupport::Library>(CUBELOR_LIBRARY_PATH);
    auto create = lib_->symbol<OZI_VoxelizerAPI* (*)()>("OZI_CreateVoxelizerAPI");
    ASSERT_NE(create, nullptr);
    api = create();
    ASSERT_NE(api, nullptr);
  }
  OZI_VoxelizerAPI* api = nullptr;

 private:
  std::unique_ptr<testsupport::Library> lib_;
};

}  // namespace

TEST_F(VoxelizerSlots, WallThicknessOfASlab) {
  const Arrays slab = Box(20.0, 20.0, 2.0);
  OZI_Voxelizer* v = api->CreatePolyhedronVoxelizer(2, slab.triangles(), slab.corners.data(), slab.vertices(),
                                                    slab.coords.data());
  ASSERT_NE(v, nullptr);
  api->VoxelizerSetResolution(v, 256, 32);
  int32_t dims[3];
  double origin[3], spacing = 0.0;
  uint8_t* states = nullptr;
  ASSERT_TRUE(api->VoxelizerRun(v, 6, dims, origin, &spacing, &states, false));
  const int64_t count = int64_t{dims[0]} * dims[1] * dims[2];
  // The flags are copied because they are compared after the thickness call, which clears the
  // mesher that supplied this pointer.
  std::vector<uint8_t> before(states, states + count);
  // Starts at -1 so that a voxel the call leaves unwritten fails the non-negative check below.
  std::vector<float> t(static_cast<std::size_t>(count), -1.0f);
  int32_t maxBits = 0, minBits = 0, meanBits = 0;
  ASSERT_TRUE(api->VoxelizerComputeThickness(v, t.data(), &maxBits, &minBits, &meanBits));
  const float tmax = AsFloat(maxBits), tmin = AsFloat(minBits), tmean = AsFloat(meanBits);
  EXPECT_LE(tmin, tmean);
  EXPECT_LE(tmean, tmax);
  int deep = 0, nearTwo = 0;
  for (int64_t i = 0; i < count; ++i) {
    ASSERT_TRUE(std::isfinite(t[i])) << i;
    ASSERT_GE(t[i], 0.0f);
    // Selects deep voxels that are not on the surface: 0x88 passes, while 0xC0 lacks bit 0x08 and
    // 0xC8 is turned away by bit 0x40.
    if ((before[i] & 0x88) == 0x88 && (before[i] & 0x40) == 0) {
      ++deep;
      if (std::fabs(t[i] - 2.0) <= spacing) ++nearTwo;
    }
    // Voxels that are not filled must hold exactly zero, not just a small value.
    if (!(before[i] & 0x80)) {
      EXPECT_EQ(t[i], 0.0f);
    }
  }
  // Without this the comparison below would also hold for a run with no deep voxels, as 0 == 0.
  ASSERT_GT(deep, 0);
  EXPECT_EQ(nearTwo, deep) << "spacing " << spacing;
  EXPECT_NEAR(tmean, 2.0, 2 * spacing);

  // The mesher was cleared: a second measurement needs a new run and writes nothing.
  std::vector<float> again(4, -7.0f);
  // One marker serves all three statistics, so a write through any of the pointers would show.
  // Four floats are enough for the array because the call must refuse before filling it.
  int32_t untouched = 12345;
  EXPECT_FALSE(api->VoxelizerComputeThickness(v, again.data(), &untouched, &untouched, &untouched));
  EXPECT_EQ(again[0], -7.0f);
  EXPECT_EQ(untouched, 12345);
  api->DestroyVoxelizer(v);

  // Never run, null handle, null array.
  OZI_Voxelizer* fresh = api->CreatePolyhedronVoxelizer(2, slab.triangles(), slab.corners.data(), slab.vertices(),
                                                        slab.coords.data());
  EXPECT_FALSE(api->VoxelizerComputeThickness(fresh, again.data(), nullptr, nullptr, nullptr));
  EXPECT_EQ(again[0], -7.0f);
  EXPECT_FALSE(api->VoxelizerComputeThickness(nullptr, again.data(), nullptr, nullptr, nullptr));
  // The run succeeds with every output pointer null. It comes first so that the refusal on the
  // next line can only be due to the null array, not to a missing run.
  ASSERT_TRUE(api->VoxelizerRun(fresh, 6, nullptr, nullptr, nullptr, nullptr, false));
  EXPECT_FALSE(api->VoxelizerComputeThickness(fresh, nullptr, nullptr, nullptr, nullptr));
  api->DestroyVoxelizer(fresh);
}

// A 10 x 10 x 1 slab: every corner is as thick as the slab (a cube costs
// several times more for the same check). The elephant, a real closed
// surface of Euler characteristic -4: finite thicknesses below its box
// diagonal, nearly all positive.
TEST_F(VoxelizerSlots, VertexThicknessOfASlabAndTheElephant) {
  const Arrays slab = Box(10.0, 10.0, 1.0);
  OZI_TriMesh* m = api->CreateTriMesh(slab.triangles(), slab.corners.data(), slab.vertices(), slab.coords.data(),
                                      nullptr);
  ASSERT_NE(m, nullptr);
  // The mesh's own vertex count sizes the buffer, not the count of the input arrays, because the
  // slot writes one value per mesh vertex. The -1 start makes an unwritten entry fail.
  std::vector<double> values(static_cast<std::size_t>(api->MeshGetVertexCount(m)), -1.0);
  ASSERT_TRUE(api->MeshComputeVertexThickness(m, values.data()));
  for (double value : values) EXPECT_NEAR(value, 1.0, 0.1);
  api->DestroyTriMesh(m);
  EXPECT_FALSE(api->MeshComputeVertexThickness(nullptr, values.data()));

  const Arrays elephant = Obj("elephant.obj");
  OZI_TriMesh* b = api->CreateTriMesh(elephant.triangles(), elephant.corners.data(), elephant.vertices(),
                                      elephant.coords.data(), nullptr);
  ASSERT_NE(b, nullptr);
  const double diagonal = api->MeshGetBoxDiagonal(b);
  std::vector<double> bv(static_cast<std::size_t>(api->MeshGetVertexCount(b)), -1.0);
  ASSERT_TRUE(api->MeshComputeVertexThickness(b, bv.data()));
  std::size_t positive = 0;
  for (double value : bv) {
    ASSERT_TRUE(std::isfinite(value));
    ASSERT_GE(value, 0.0);
    ASSERT_LT(value, diagonal);
    if (value > 0.0) ++positive;
  }
  // Multiplies before dividing because this is integer arithmetic: 15 vertices need 13 positive
  // values, whereas 15 * (9 / 10) would need none.
  EXPECT_GE(positive, bv.size() * 9 / 10);
  api->DestroyTriMesh(b);
}

TEST_F(VoxelizerSlots, EsaDensitiesOfACube) {
  const Arrays cube = Cube(10.0);
  OZI_VoxelMesherESA* e = api->CreateVoxelMesherESA(cube.triangles(), cube.corners.data(), cube.vertices(),
                                                    cube.coords.data());
  ASSERT_NE(e, nullptr);
  int32_t dims[3];
  double origin[3], spacing = 0.0;
  uint8_t* d = nullptr;
  ASSERT_TRUE(api->ESARun(e, 6, 100, dims, origin, &spacing, &d));
  ASSERT_NE(d, nullptr);
  // Voxels are stored with x running fastest, so voxel (i, j, k) is at i + j * nx + k * slice.
  const int32_t nx = dims[0], ny = dims[1], nz = dims[2], slice = nx * ny;
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[nx / 2 + (ny / 2) * nx + (nz / 2) * slice], 255);
  const int64_t count = int64_t{nx} * ny * nz;
  // A density is either zero or at least 140; the bunny test relies on this gap when it turns
  // densities into volume.
  for (int64_t i = 0; i < count; ++i) ASSERT_TRUE(d[i] == 0 || d[i] >= 140) << i << " " << int(d[i]);
  EXPECT_LE(std::max({nx, ny, nz}), 100 + 8);

  // Outside direction: a voxel crossed by the +x face (x = 10).
  const int32_t ix = static_cast<int32_t>(std::floor((10.0 - origin[0]) / spacing));
  const int32_t face = ix + (ny / 2) * nx + (nz / 2) * slice;
  // One label per triangle. The mesher goes on reading this array after ESASetField, so it must
  // neither be freed nor reallocated while queries are made.
  std::vector<int32_t> keys(static_cast<std::size_t>(cube.triangles()), 0);
  EXPECT_EQ(api->ESAQueryCell(e, face, 0), 0);  // no labels yet
  api->ESASetField(e, keys.data());
  const int32_t code = api->ESAQueryCell(e, face, 0);
  EXPECT_TRUE(code == 0x40 || code == 0x20) << code;
  // All labels are still 0, so asking for label 1 finds no triangle in the same voxel.
  EXPECT_EQ(api->ESAQueryCell(e, face, 1), 0);
  std::fill(keys.begin(), keys.end(), 1);  // changed in place by the client
  // Label 1 now gives the code without another ESASetField, which shows that the labels are read
  // from the client's memory at each query.
  EXPECT_EQ(api->ESAQueryCell(e, face, 1), code);
  EXPECT_EQ(api->ESAQueryCell(e, -1, 1), 0);
  // count is the first index past the grid, as -1 is the last one before it; both give 0.
  EXPECT_EQ(api->ESAQueryCell(e, static_cast<int32_t>(count), 1), 0);
  EXPECT_EQ(api->ESAQueryCell(e, 0, 1), 0);  // a voxel without triangles
  EXPECT_EQ(api->ESAQueryCell(nullptr, face, 1), 0);
  api->ESASetField(nullptr, keys.data());
  EXPECT_FALSE(api->ESARun(nullptr, 6, 100, dims, origin, &spacing, &d));
  EXPECT_FALSE(api->ESARun(e, 6, 0, dims, origin, &spacing, &d));
  // The ESA mesher is released through the same slot as the plain voxelizer.
  api->DestroyVoxelizer(e);
}

TEST_F(VoxelizerSlots, EsaDensitiesMeasureTheBunnyVolume) {
  const Arrays bunny = Obj("bunny.obj");
  OZI_VoxelMesherESA* e = api->CreateVoxelMesherESA(bunny.triangles(), bunny.corners.data(), bunny.vertices(),
                                                    bunny.coords.data());
  ASSERT_NE(e, nullptr);
  int32_t dims[3];
  double origin[3], spacing = 0.0;
  uint8_t* d = nullptr;
  ASSERT_TRUE(api->ESARun(e, 6, 128, dims, origin, &spacing, &d));
  const int64_t count = int64_t{dims[0]} * dims[1] * dims[2];
  double cells = 0.0;
  // Turns each density into the filled share of its voxel: 255 counts as 1, 140 as 12 / 127, about
  // 0.09, and zeros are skipped. The sum times the voxel volume then estimates the volume of the
  // solid.
  for (int64_t i = 0; i < count; ++i)
    if (d[i] >= 140) cells += (d[i] - 128.0) / 127.0;
  // The sign depends on the winding of the sample, so only the size is compared.
  const double volume = std::fabs(Volume(bunny));
  EXPECT_NEAR(cells * spacing * spacing * spacing, volume, 0.05 * volume);
  api->DestroyVoxelizer(e);
}

TEST_F(VoxelizerSlots, OutsideFillWithThicknessPointsKeepsTheSolid) {
  const Arrays slab = Box(20.0, 20.0, 4.0);
  OZI_Voxelizer* v = api->CreatePolyhedronVoxelizer(2, slab.triangles(), slab.corners.data(), slab.vertices(),
                                                    slab.coords.data());
  ASSERT_NE(v, nullptr);
  api->VoxelizerSetResolution(v, 64, 8);
  int32_t dims[3];
  double origin[3], spacing;
  uint8_t* states = nullptr;
  ASSERT_TRUE(api->VoxelizerRun(v, 6, dims, origin, &spacing, &states, false));
  const int64_t count = int64_t{dims[0]} * dims[1] * dims[2];
  // Counts through the states pointer anew at each call, so the second count sees what the outside
  // fill changed in place.
  auto filled = [&] {
    int64_t n = 0;
    for (int64_t i = 0; i < count; ++i) n += (states[i] & 0x80) ? 1 : 0;
    return n;
  };
  const int64_t before = filled();
  // Border points are recorded and redundant border voxels released; the
  // deep inside stays.
  ASSERT_TRUE(api->VoxelizerFloodFillOutside(v, 1, 0x40));
  const int64_t after = filled();
  EXPECT_LE(after, before);
  EXPECT_GT(after, before / 2);
  std::vector<float> t(static_cast<std::size_t>(count));
  // The three statistics are optional: null pointers are accepted as long as the array is given.
  // Success also shows that the outside fill, unlike a thickness measurement, leaves the run
  // usable.
  EXPECT_TRUE(api->VoxelizerComputeThickness(v, t.data(), nullptr, nullptr, nullptr));
  api->DestroyVoxelizer(v);
}
