// PLY export through lumetracore_meshexporter_saveply, read back through
// lumetracore_meshimporter_loadply.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "obj_test_support.h"

namespace {

using namespace objtest;

// Loads a sample PLY mesh, saves it through the exporter and checks the result in two ways: as raw
// text, to pin the exact header and the form of the records, and through the importer, to compare
// the reloaded mesh with the first one. The text is read in binary mode so that the \r\n line ends
// reach the comparisons untranslated. One test takes a mesh with node colours, the other a mesh
// without them, whose file must not mention colours.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PLYExport, HeaderFacesAndColoursSurviveAReload) {
  Session s;
  const fs::path folder = FreshFolder("ply_export");
  Handle first, second;
  ASSERT_EQ(lumetracore_meshimporter_loadply(s.importer.h, &first.h,
                                             (fs::path(TEST_DATA_DIR) / "colored_tetra.ply").c_str()),
            0);
  const fs::path out = folder / "my part.ply";
  ASSERT_EQ(lumetracore_meshexporter_saveply(s.exporter.h, first.h, out.c_str()), 0) << LastText(s.exporter.h);
  const std::string text = ReadText(out);
  const std::string header =
      "ply\r\nformat ascii 1.0\r\n"
      "comment ####################################\r\n"
      "comment # lumetra PLY export               #\r\n"
      "comment ####################################\r\n"
      "element vertex 4\r\nproperty float x\r\nproperty float y\r\nproperty float z\r\n"
      "property uchar red\r\nproperty uchar green\r\nproperty uchar blue\r\n"
      "element face 4\r\nproperty list uchar int vertex_index\r\nend_header\r\n";
  // On a short text substr(0, n) just returns what is there, so a truncated file fails this
  // comparison. It has to stop the test, because the substr on the next line throws when its start
  // lies past the end.
  ASSERT_EQ(text.substr(0, header.size()), header);
  std::istringstream body(text.substr(header.size()));
  std::string line;
  // Skips the four vertex records, which leaves the face records for the loop below.
  for (int i = 0; i < 4; ++i) std::getline(body, line);
  std::int32_t faceLines = 0;
  while (std::getline(body, line)) {
    EXPECT_EQ(line.substr(0, 2), "3 ") << line;
    ++faceLines;
  }
  EXPECT_EQ(faceLines, 4);

  ASSERT_EQ(lumetracore_meshimporter_loadply(s.importer.h, &second.h, out.c_str()), 0) << LastText(s.importer.h);
  TQGM_BasicMesh& a = Basic(first.h);
  TQGM_BasicMesh& b = Basic(second.h);
  EXPECT_EQ(b.GetNodeCount(), 4);
  EXPECT_EQ(b.GetFaceCount(), 4);
  auto* ca = static_cast<TQGM_MeshInformation_ColoredNodes*>(a.GetInformation(2));
  auto* cb = static_cast<TQGM_MeshInformation_ColoredNodes*>(b.GetInformation(2));
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(cb, nullptr);
  // Colours are compared by face index and corner position, so the face order and the corner order
  // must survive the round trip too, not just the set of colours.
  for (std::int32_t f = 0; f < 4; ++f)
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(ca->GetColors(f)[k], cb->GetColors(f)[k]) << f << " " << k;
  float va = 0, vb = 0;
  ASSERT_EQ(lumetracore_mesh_volume(first.h, &va), 0);
  ASSERT_EQ(lumetracore_mesh_volume(second.h, &vb), 0);
  EXPECT_NEAR(va, vb, 1e-4f);
}

TEST(PLYExport, PlainMeshHasNoColourProperties) {
  Session s;
  const fs::path folder = FreshFolder("ply_export_plain");
  Handle mesh, again;
  ASSERT_EQ(lumetracore_meshimporter_loadply(s.importer.h, &mesh.h, (fs::path(TEST_DATA_DIR) / "sphere.ply").c_str()), 0);
  const fs::path out = folder / "sphere.ply";
  ASSERT_EQ(lumetracore_meshexporter_saveply(s.exporter.h, mesh.h, out.c_str()), 0);
  const std::string text = ReadText(out);
  EXPECT_EQ(text.find("red"), std::string::npos);
  EXPECT_NE(text.find("element vertex 162\r\n"), std::string::npos);
  EXPECT_NE(text.find("element face 320\r\n"), std::string::npos);
  ASSERT_EQ(lumetracore_meshimporter_loadply(s.importer.h, &again.h, out.c_str()), 0);
  EXPECT_EQ(CountsOf(again.h).faces, 320u);
}

}  // namespace
