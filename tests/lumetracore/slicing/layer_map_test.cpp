/*
 * Checks a map that keeps layer heights as sorted, unique integer keys and finds a layer index for
 * a height. The tests fill it from a bare key list or from an in-memory slice file, in some cases
 * through a position that scales and shifts z. The constructor argument is the height of one key
 * unit, so 1.0 lets keys read as heights, while 0.0001 turns 0.1 into key 1000.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Unit_QGS_LayerMap.h"
#include "memory_slice_file.h"

TEST(LayerMap, FindLayerIndexGivesTheExactOrNextHigherLayer) {
  TQGS_LayerMap map(1.0f);
  map.SetFromList({30, 10, 20, 20});
  ASSERT_EQ(map.GetCount(), 3);
  struct Case {
    float z;
    int expected;
  };
  // 15 lies between 10 and 20 and gives index 1, the higher one. Below the lowest key the answer
  // is -1, although a higher layer exists there.
  const Case cases[] = {{10, 0}, {15, 1}, {20, 1}, {25, 2}, {30, 2}, {9, -1}, {31, -1},
                        {std::numeric_limits<float>::quiet_NaN(), -1},
                        {std::numeric_limits<float>::infinity(), -1},
                        {-3e38f, -1}};
  for (const Case& c : cases) EXPECT_EQ(map.FindLayerIndex(c.z), c.expected) << "z = " << c.z;
  EXPECT_FLOAT_EQ(map.GetLayerZ(1), 20.0f);
  EXPECT_EQ(map.GetLayerZ(-1), 0.0f);
  EXPECT_EQ(map.GetLayerZ(3), 0.0f);
}

TEST(LayerMap, EmptyAndSingleKeyMaps) {
  TQGS_LayerMap map(1.0f);
  EXPECT_EQ(map.FindLayerIndex(0.0f), -1);
  EXPECT_EQ(map.FindLayerIndex(10.0f), -1);
  map.SetFromList({10});
  EXPECT_EQ(map.FindLayerIndex(10.0f), 0);
  EXPECT_EQ(map.FindLayerIndex(11.0f), -1);
  map.Clear();
  EXPECT_EQ(map.GetCount(), 0);
}

TEST(LayerMap, KeysRoundTiesToEven) {
  TQGS_LayerMap map(1.0f);
  // 10.5 goes down to 10 but 11.5 up to 12, since halves go to the even neighbour.
  EXPECT_EQ(map.KeyOf(10.5f), 10);
  EXPECT_EQ(map.KeyOf(11.5f), 12);
  EXPECT_EQ(map.KeyOf(-0.5f), 0);
}

TEST(LayerMap, BuiltFromASliceFileThroughAPosition) {
  TMemorySliceFile file;
  file.AddLayer(0.1f);
  file.AddLayer(0.2f);
  file.AddLayer(0.2f);  // same key: kept once
  std::unique_ptr<TQGS_LayerMap> map(TQGS_LayerMap::CreateFromSliceFile(&file, nullptr, 0.0001f));
  ASSERT_EQ(map->GetCount(), 2);
  EXPECT_EQ(map->FindLayerIndex(0.1f), 0);
  EXPECT_EQ(map->FindLayerIndex(0.2f), 1);

  TQGS_Position lifted;
  lifted.TranslationZ = 1.0f;
  lifted.ZScaling = 2.0f;
  // The new file replaces the old keys: the count stays 2. Scaling comes before the shift, so 0.1
  // becomes 0.1 * 2 + 1 = 1.2.
  map->AddSliceFile(&file, &lifted);
  ASSERT_EQ(map->GetCount(), 2);
  EXPECT_NEAR(map->GetLayerZ(0), 1.2f, 1e-4f);
  EXPECT_NEAR(map->GetLayerZ(1), 1.4f, 1e-4f);

  // Keys of the plain map moved through the same position match the lifted map.
  std::unique_ptr<TQGS_LayerMap> plain(TQGS_LayerMap::CreateFromSliceFile(&file, nullptr, 0.0001f));
  std::vector<std::int32_t> keys;
  plain->AddKeysTo(keys, &lifted);
  plain->AddKeysTo(keys, nullptr);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], map->KeyOf(map->GetLayerZ(0)));
  EXPECT_EQ(keys[1], map->KeyOf(map->GetLayerZ(1)));
  EXPECT_EQ(keys[2], 1000);
  EXPECT_EQ(keys[3], 2000);
}
