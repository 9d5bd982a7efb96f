// The voxelizer library is reached only through its factory and table; the
// checks themselves live in the plain C client (table_client.c).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "table_client.h"
#include "test_support.h"
#include "../../voxelizer-sdk/voxelizer_api.h"

namespace {

// Runs the checks on the library's function table and reports their outcome through gtest. Most
// tests pass the library path and a zeroed message buffer to a C client function, where a nonzero
// return fails the test and prints the buffer. The factory test resolves its symbol directly, and
// the bunny test prepares mesh arrays here, then compares the client's summary with values
// computed from the same sample.
#define RUN_C_CHECK(fn)                                  \
  do {                                                   \
    char msg[256] = {0};                                 \
    int line = fn(CUBELOR_LIBRARY_PATH, msg, sizeof msg); \
    EXPECT_EQ(line, 0) << msg;                           \
  } while (0)

}  // namespace

TEST(VoxelizerFunctionTable, FactoryReturnsTheSameTableEveryCall) {
  testsupport::Library lib(CUBELOR_LIBRARY_PATH);
  auto create = lib.symbol<OZI_VoxelizerAPI* (*)()>("OZI_CreateVoxelizerAPI");
  ASSERT_NE(create, nullptr);
  OZI_VoxelizerAPI* first = create();
  ASSERT_NE(first, nullptr);
  // Compares addresses, so a second table with equal contents would still fail.
  EXPECT_EQ(create(), first);
}

TEST(VoxelizerFunctionTable, LayoutEmptyAndAliasedSlots) { RUN_C_CHECK(client_check_table_layout); }

TEST(VoxelizerFunctionTable, UnitCubeFromDuplicatedVertices) { RUN_C_CHECK(client_check_unit_cube); }

TEST(VoxelizerFunctionTable, EverySlotRefusesANullHandle) { RUN_C_CHECK(client_check_null_handles); }

TEST(VoxelizerFunctionTable, SlotsRefuseAHandleOfAnotherKind) { RUN_C_CHECK(client_check_wrong_kind); }

TEST(VoxelizerFunctionTable, MeshArraysAreValidated) { RUN_C_CHECK(client_check_bad_arrays); }

TEST(VoxelizerFunctionTable, LevelSetOfACube) { RUN_C_CHECK(client_check_level_set); }

TEST(VoxelizerFunctionTable, BunnyCountsAndVolume) {
  auto sample = testsupport::read_obj(testsupport::data_path("bunny.obj"));
  std::vector<int32_t> corners;
  // Fans each polygon around its first corner: a quad 0,1,2,3 becomes 0,1,2 and 0,2,3. Writing the
  // bound as i + 1 < size avoids unsigned wraparound on an empty face.
  for (const auto& f : sample.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) corners.insert(corners.end(), {f[0], f[i], f[i + 1]});
  std::vector<double> coords;
  for (const auto& v : sample.vertices) coords.insert(coords.end(), v.begin(), v.end());
  // Merges exactly equal positions and skips unreferenced vertices, giving the vertex count
  // expected below.
  std::set<std::array<double, 3>> used;
  for (int32_t c : corners) used.insert(sample.vertices[c]);

  ClientMeshSummary summary{};
  char msg[256] = {0};
  ASSERT_EQ(client_mesh_summary(CUBELOR_LIBRARY_PATH, static_cast<int32_t>(corners.size() / 3), corners.data(),
                                static_cast<int32_t>(sample.vertices.size()), coords.data(), &summary, msg,
                                sizeof msg),
            0)
      << msg;
  EXPECT_EQ(summary.triangleCount, static_cast<int64_t>(sample.num_triangles()));
  EXPECT_EQ(summary.vertexCount, static_cast<int64_t>(used.size()));
  // The absolute value makes the expectation independent of the sample's winding; the tolerance is
  // 0.1% of it.
  const double expected = std::fabs(testsupport::signed_volume(sample));
  EXPECT_NEAR(summary.volume, expected, 1e-3 * expected);
  EXPECT_GT(summary.area, 0.0);
  // Minima sit at 0..2 and maxima at 3..5; strict comparison rejects a flat box.
  for (int a = 0; a < 3; ++a) EXPECT_LT(summary.bounds[a], summary.bounds[a + 3]);
}
