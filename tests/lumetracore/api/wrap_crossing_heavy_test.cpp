// The wrap and the extended repair of the self-crossing cow and the open
// part at 1e-3 (slow; the same samples at 1 and 1e6 and the generated
// self-crossing boxes run in
// LumetraCoreBooleanResults.WrapAndExtendedRepairDoNotCrossThemselves).
#include <gtest/gtest.h>

#include <string>

#include "wrap_crossing_check.h"

TEST(LumetraCoreBooleanResultsHeavy, WrapAndExtendedRepairOfTinySamplesDoNotCrossThemselves) {
  repairtest::Fixture f;
  for (const char* sample : {"cow.obj", "holes.obj"}) {
    for (const bool wrap : {true, false}) {
      SCOPED_TRACE(std::string(sample) + (wrap ? " wrap" : " extended repair"));
      // As the light test builds it: the sample's nodes and faces read back
      // into a new mesh.
      repairtest::Handle whole, mesh;
      const std::string path = testsupport::data_path(sample);
      ASSERT_EQ(lumetracore_meshimporter_loadobj(f.importer.h, &whole.h, path.c_str()), 0);
      const repairtest::Snapshot s = repairtest::Read(whole.h);
      ASSERT_EQ(lumetracore_context_createmesh(f.context.h, &mesh.h, static_cast<uint32_t>(s.vertices.size() / 3),
                                               static_cast<uint32_t>(s.faces.size() / 3), s.vertices.size(),
                                               s.vertices.data(), s.faces.size(), s.faces.data()),
                0);
      const float factors[3] = {1e-3f, 1e-3f, 1e-3f};
      ASSERT_EQ(lumetracore_mesh_scale(mesh.h, factors), 0);
      repairtest::CheckWrapOrExtendedRepairDoesNotCross(f, mesh, wrap);
    }
  }
}
