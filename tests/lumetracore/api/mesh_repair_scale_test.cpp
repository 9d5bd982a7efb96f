// Hole closing does not depend on the model's unit: the cow with punched
// holes, stored at its own size and shrunk by powers of two (exact), closes
// its holes with the same faces, the nodes shrunk with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "lumetracore.h"
#include "test_support.h"

namespace {

using apitest::Handle;

TEST(SimpleRepairScale, PunchedHolesCloseAlikeAtEveryPowerOfTwoScale) {
  Handle context, importer, repairer, cow;
  ASSERT_EQ(lumetracore_createcontext(&context.h), 0);
  ASSERT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
  ASSERT_EQ(lumetracore_context_createmeshrepairer(context.h, &repairer.h), 0);
  const std::string path = testsupport::data_path("cow.obj");
  ASSERT_EQ(lumetracore_meshimporter_loadobj(importer.h, &cow.h, path.c_str()), 0);
  const std::vector<float> vertices = apitest::Vertices(cow.h);
  const std::vector<uint32_t> faces = apitest::Faces(cow.h);
  // Punch a hole around every 97th node: drop the faces that use it.
  std::vector<uint32_t> punched;
  for (std::size_t t = 0; t + 2 < faces.size(); t += 3) {
    if (faces[t] % 97 == 0 || faces[t + 1] % 97 == 0 || faces[t + 2] % 97 == 0) continue;
    punched.insert(punched.end(), faces.begin() + t, faces.begin() + t + 3);
  }
  ASSERT_LT(punched.size(), faces.size());

  std::vector<float> referenceNodes;
  std::vector<uint32_t> referenceFaces;
  for (float scale : {1.0f, 0x1p-1f, 0x1p-7f, 0x1p-17f}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    std::vector<float> scaled(vertices);
    for (float& x : scaled) x *= scale;
    Handle mesh;
    ASSERT_EQ(lumetracore_context_createmesh(context.h, &mesh.h, static_cast<uint32_t>(scaled.size() / 3),
                                             static_cast<uint32_t>(punched.size() / 3), scaled.size(), scaled.data(),
                                             punched.size(), punched.data()),
              0);
    ASSERT_EQ(lumetracore_meshrepairer_simplerepair(repairer.h, mesh.h), 0);
    const std::vector<float> nodes = apitest::Vertices(mesh.h);
    const std::vector<uint32_t> closed = apitest::Faces(mesh.h);
    if (scale == 1.0f) {
      referenceNodes = nodes;
      referenceFaces = closed;
      continue;
    }
    EXPECT_EQ(closed, referenceFaces);
    ASSERT_EQ(nodes.size(), referenceNodes.size());
    std::size_t moved = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) moved += nodes[i] != referenceNodes[i] * scale ? 1 : 0;
    EXPECT_EQ(moved, 0u);
  }
}

}  // namespace
