// The checks every hollowed part of a closed model must pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "api_test_support.h"
#include "lumetracore.h"
#include "repairer_results_support.h"

namespace apitest {

// Hollows `model` (`faces` faces, `volume`) with a wall and grid of `size`:
// the part is sound, crosses itself nowhere, has the input's faces and an
// inner shell's, and less volume than the input.
inline void ExpectSoundHollowedPart(void* repairer, void* model, float size, uint32_t faces, float volume) {
  Handle hollow;
  ASSERT_EQ(lumetracore_meshrepairer_hollow(repairer, &hollow.h, model, size, size, "hollow"), 0)
      << LastText(repairer);
  uint32_t hollowFaces = 0;
  float hollowVolume = 0;
  uint8_t ok = 0;
  ASSERT_EQ(lumetracore_mesh_getfacecount(hollow.h, &hollowFaces), 0);
  ASSERT_EQ(lumetracore_mesh_volume(hollow.h, &hollowVolume), 0);
  ASSERT_EQ(lumetracore_mesh_isok(hollow.h, &ok), 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(repairtest::CrossingPairsOfPositions(repairtest::Read(hollow.h)), 0u);
  EXPECT_GT(hollowFaces, faces);
  EXPECT_LT(hollowVolume, volume);
  EXPECT_GT(hollowVolume, 0.0f);
}

}  // namespace apitest
