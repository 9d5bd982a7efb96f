// The voxelizer library is reached only through its factory and table.
#include <gtest/gtest.h>

#include "test_support.h"
#include "../../voxelizer-sdk/voxelizer_api.h"

TEST(VoxelizerFunctionTable, FactoryReturnsTheSameTableEveryCall) {
  testsupport::Library lib(CUBELOR_LIBRARY_PATH);
  auto create = lib.symbol<OZI_VoxelizerAPI* (*)()>("OZI_CreateVoxelizerAPI");
  ASSERT_NE(create, nullptr);
  OZI_VoxelizerAPI* first = create();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(create(), first);
}
