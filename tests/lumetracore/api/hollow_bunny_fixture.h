// The bunny scaled by 100 (the raw offset is sliced at 0.25 model units) in
// a context of its own, for the heavy hollowing tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "api_test_support.h"
#include "lumetracore.h"
#include "test_support.h"

namespace apitest {

struct HollowBunny {
  HollowBunny() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshrepairer(context.h, &repairer.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
    const std::string path = testsupport::data_path("bunny.stl");
    EXPECT_EQ(lumetracore_meshimporter_loadstl(importer.h, &bunny.h, path.c_str()), 0);
    const float scale[3] = {100, 100, 100};
    EXPECT_EQ(lumetracore_mesh_scale(bunny.h, scale), 0);
    EXPECT_EQ(lumetracore_mesh_getfacecount(bunny.h, &faces), 0);
    EXPECT_EQ(lumetracore_mesh_volume(bunny.h, &volume), 0);
    EXPECT_EQ(lumetracore_mesh_outbox(bunny.h, lo.data(), hi.data()), 0);
    for (int a = 0; a < 3; ++a) diagonal += (hi[a] - lo[a]) * (hi[a] - lo[a]);
    diagonal = std::sqrt(diagonal);
  }
  Handle context, repairer, importer, bunny;
  uint32_t faces = 0;
  float volume = 0, diagonal = 0;
  std::array<float, 3> lo{}, hi{};
};

}  // namespace apitest
