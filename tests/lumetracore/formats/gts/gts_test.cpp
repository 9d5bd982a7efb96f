// GTS import and export through lumetracore_meshimporter_loadgts and
// lumetracore_meshexporter_savegts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_GTS.h"
#include "obj_test_support.h"

namespace {

using namespace objtest;

// Binary mode keeps line ends as given, so a test decides itself between LF and CR LF.
void WriteGtsText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ReadGtsText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Tetrahedron on (0,0,0) (1,0,0) (0,1,0) (0,0,1): 4 vertices, 6 edges,
// 4 faces, outward oriented.
const char* const kTetra =
    "4 6 4\n"
    "0 0 0\n1 0 0\n0 1 0\n0 0 1\n"
    "1 2\n2 3\n3 1\n1 4\n2 4\n3 4\n"
    "# faces\n"
    "1 3 2\n1 5 4\n2 6 5\n3 4 6\n";

// Runs one import in the constructor without asserting, so tests of refused files can use it too.
// The session is declared before the mesh and is therefore destroyed after it. The -1 in result
// differs from both codes expected here, 0 and 6.
struct LoadedGts {
  Session s;
  Handle mesh;
  std::int32_t result = -1;
  std::string text;
  explicit LoadedGts(const std::string& gts) {
    const fs::path path = FreshFolder("gts_import") / "in.gts";
    WriteGtsText(path, gts);
    result = lumetracore_meshimporter_loadgts(s.importer.h, &mesh.h, path.c_str());
    // The text is asked of the importer, the instance the failing call was made on.
    text = LastText(s.importer.h);
  }
};

TEST(GTSImport, TetrahedronIsClosed) {
  LoadedGts l(kTetra);
  ASSERT_EQ(l.result, 0) << l.text;
  const Counts c = CountsOf(l.mesh.h);
  EXPECT_EQ(c.vertices, 4u);
  EXPECT_EQ(c.edges, 6u);
  EXPECT_EQ(c.faces, 4u);
  // The corner tetrahedron has volume 1 * 1 * 1 / 6. The absolute value leaves the sign, and so
  // the orientation, out of this check.
  EXPECT_NEAR(std::abs(c.volume), 1.0f / 6.0f, 1e-5f);
  TQGM_BasicMesh& m = Basic(l.mesh.h);
  // Four triangles have 12 sides, which 6 edges take up at two faces each, so the surface has no
  // open border.
  for (std::int32_t i = 0; i < m.GetEdgeCount(); ++i) EXPECT_EQ(QGM_GetEdgeFaceCount(m.GetEdge(i)), 2);
}

TEST(GTSImport, ClassNamesAndExtraFieldsAreIgnored) {
  // What the GTS library writes: class names after the counts.
  LoadedGts l("4 6 4 GtsSurface GtsFace GtsEdge GtsVertex\n0 0 0\n1 0 0 extra\n0 1 0\n0 0 1\n"
           "1 2\n2 3\n3 1\n1 4\n2 4\n3 4\n1 3 2\n1 5 4\n2 6 5\n3 4 6\n");
  ASSERT_EQ(l.result, 0) << l.text;
  EXPECT_EQ(CountsOf(l.mesh.h).faces, 4u);

  // A larger file from the test data. 320 triangles on a closed surface need 320 * 3 / 2 = 480
  // edges, and 162 - 480 + 320 = 2 is the Euler number of a sphere.
  Session s;
  Handle sphere;
  const std::string path = std::string(TEST_DATA_DIR) + "/sphere.gts";
  ASSERT_EQ(lumetracore_meshimporter_loadgts(s.importer.h, &sphere.h, path.c_str()), 0) << LastText(s.importer.h);
  const Counts c = CountsOf(sphere.h);
  EXPECT_EQ(c.vertices, 162u);
  EXPECT_EQ(c.faces, 320u);
  std::uint8_t ok = 0;
  ASSERT_EQ(lumetracore_mesh_isok(sphere.h, &ok), 0);
  EXPECT_EQ(ok, 1);
}

// The face uses edges 1 2 3. Edge 4 (1 3) joins the same two vertices as edge 3 (3 1) and stays
// unused. The blank line between the vertices and the edges has to be skipped as well.
TEST(GTSImport, CrLfLinesAndUnusedEdges) {
  // A fourth vertex reached by an edge no face uses: the edge is deleted.
  LoadedGts l("3 4 1\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n\r\n1 2\r\n2 3\r\n3 1\r\n1 3\r\n1 2 3\r\n");
  ASSERT_EQ(l.result, 0) << l.text;
  const Counts c = CountsOf(l.mesh.h);
  EXPECT_EQ(c.faces, 1u);
  TQGM_BasicMesh& m = Basic(l.mesh.h);
  std::int32_t valid = 0;
  // Deleted edges may still be counted by GetEdgeCount, so the valid ones are counted one by one.
  for (std::int32_t i = 0; i < m.GetEdgeCount(); ++i) valid += QGM_IsEdgeValid(m.GetEdge(i)) ? 1 : 0;
  EXPECT_EQ(valid, 3);
}

// Where a row expects just "invalid", the exact message is left open. The huge counts have to get
// past the header and fail at the missing coordinates, so the reader may not depend on having room
// for 2000000000 entries first. In "edges that do not close" the edges 1-2, 2-3, 3-4 start at
// vertex 1 and end at 4, which makes no triangle.
TEST(GTSImport, BadFilesAreRefusedWithAText) {
  const struct {
    const char* name;
    std::string gts;
    const char* text;  // expected part of the error text
  } cases[] = {
      {"counts beyond the file", "3 3 1\n0 0 0\n1 0 0\n", "invalid GTS coordinate"},
      {"huge counts", "2000000000 2000000000 2000000000\n0 0 0\n", "invalid GTS coordinate"},
      {"negative count", "-3 0 0\n", "invalid GTS header"},
      {"header of two numbers", "3 3\n", "invalid GTS header"},
      {"two spaces in header", "3  3 1\n", "invalid"},
      {"vertex of two numbers", "1 0 0\n0 0\n", "invalid GTS coordinate"},
      {"vertex number 9 of 3", "3 1 0\n0 0 0\n1 0 0\n0 1 0\n1 9\n", "invalid GTS node index"},
      {"vertex number 0", "3 1 0\n0 0 0\n1 0 0\n0 1 0\n0 1\n", "invalid GTS node index"},
      {"edge line of one number", "3 1 0\n0 0 0\n1 0 0\n0 1 0\n1\n", "invalid GTS index pair"},
      {"edge number above the edges", "3 3 1\n0 0 0\n1 0 0\n0 1 0\n1 2\n2 3\n3 1\n1 2 4\n", "invalid GTS edge index"},
      {"face line of two numbers", "3 3 1\n0 0 0\n1 0 0\n0 1 0\n1 2\n2 3\n3 1\n1 2\n", "invalid GTS index triple"},
      {"edges that do not close", "4 3 1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 2\n2 3\n3 4\n1 2 3\n", "invalid GTS face"},
      {"one edge twice", "3 3 1\n0 0 0\n1 0 0\n0 1 0\n1 2\n2 3\n3 1\n1 1 2\n", "invalid GTS face"},
      {"nan coordinate", "1 0 0\nnan 0 0\n", "invalid"},
      {"infinite coordinate", "1 0 0\n1e999 0 0\n", "invalid"},
      {"empty file", "", "invalid GTS header"},
  };
  for (const auto& c : cases) {
    LoadedGts l(c.gts);
    EXPECT_EQ(l.result, 6) << c.name;
    // A refused file must not hand out a mesh: the handle stays null, so there is nothing to
    // release.
    EXPECT_EQ(l.mesh.h, nullptr) << c.name;
    EXPECT_NE(l.text.find(c.text), std::string::npos) << c.name << ": " << l.text;
  }
}

// The file has 7 edges, and edge 1 is named by three faces. Two of them share it and the third
// gets a copy, which makes 8. The 9 triangle sides then fall as 2 on the shared edge and 1 on each
// of the other 7.
TEST(GTSImport, ThirdFaceOnAnEdgeGetsItsOwnEdge) {
  // Three triangles on the edge 1-2 (a fin).
  TFastMemoryStream stream;
  const std::string gts =
      "5 7 3\n0 0 0\n1 0 0\n0 1 0\n0 -1 0\n0 0 1\n"
      "1 2\n2 3\n3 1\n2 4\n4 1\n2 5\n5 1\n"
      "1 2 3\n1 4 5\n1 6 7\n";
  stream.Write(gts.data(), static_cast<std::int32_t>(gts.size()));
  // Writing left the position behind the text, and the reader starts at the current position.
  stream.SetPosition(0);
  TProgressHandler progress;
  auto mesh = TQGM_Mesh_GTSFile::CreateFromStream(&stream, &progress);
  EXPECT_EQ(mesh->GetFaceCount(), 3);
  EXPECT_EQ(mesh->GetEdgeCount(), 8);
  for (std::int32_t i = 0; i < mesh->GetEdgeCount(); ++i) EXPECT_LE(QGM_GetEdgeFaceCount(mesh->GetEdge(i)), 2);
}

// Three decimals where they read back exactly ("0.000"), enough digits
// where they do not: the positions come back as they were.
TEST(GTSExport, TetrahedronRoundTripKeepsCountsAndPositions) {
  Session s;
  const fs::path folder = FreshFolder("gts_export");
  WriteGtsText(folder / "in.gts", "4 6 4\n0.12345 0 0\n1 0 0\n0 1 0\n0 0 1\n1 2\n2 3\n3 1\n1 4\n2 4\n3 4\n1 3 2\n1 5 4\n2 6 5\n3 4 6\n");
  Handle first, second;
  ASSERT_EQ(lumetracore_meshimporter_loadgts(s.importer.h, &first.h, (folder / "in.gts").c_str()), 0);
  ASSERT_EQ(lumetracore_meshexporter_savegts(s.exporter.h, first.h, (folder / "out.gts").c_str()), 0)
      << LastText(s.exporter.h);
  const std::string written = ReadGtsText(folder / "out.gts");
  // The 27 characters cover the header with its CR LF (7), the first coordinate with its space
  // (12), "0.000 " (6) and the start of the third number (2). 0.12345 has no exact float, so it is
  // written with nine significant digits, which are enough to get the same float back.
  EXPECT_EQ(written.substr(0, 27), "4 6 4\r\n0.123450004 0.000 0.");
  ASSERT_EQ(lumetracore_meshimporter_loadgts(s.importer.h, &second.h, (folder / "out.gts").c_str()), 0)
      << LastText(s.importer.h);
  const Counts a = CountsOf(first.h), b = CountsOf(second.h);
  EXPECT_EQ(b.vertices, 4u);
  EXPECT_EQ(b.edges, 6u);
  EXPECT_EQ(b.faces, 4u);
  // Compared exactly, not with a tolerance, because the positions must come back bit for bit.
  EXPECT_EQ(a.volume, b.volume);
  EXPECT_EQ(Basic(second.h).GetNode(0)->x, 0.12345f);
}

TEST(GTSExport, DeletedEdgesAreNumberedDensely) {
  // A mesh with an edge no face uses before the face's edges: the edge is
  // deleted on import, so the written face names edges 1 2 3.
  LoadedGts l("3 4 1\n0 0 0\n1 0 0\n0 1 0\n1 3\n1 2\n2 3\n3 1\n2 3 4\n");
  ASSERT_EQ(l.result, 0) << l.text;
  const fs::path out = FreshFolder("gts_dense") / "out.gts";
  ASSERT_EQ(lumetracore_meshexporter_savegts(l.s.exporter.h, l.mesh.h, out.c_str()), 0);
  const std::string written = ReadGtsText(out);
  // The header counts 3 edges, not the 4 of the input, so the writer must leave out the deleted
  // one.
  EXPECT_EQ(written.substr(0, 7), "3 3 1\r\n");
  // The face was read as 2 3 4. With edge 1 gone each number moves down by one, and naming the old
  // ones would point past the 3 edges written. The leading CR LF makes the match a whole line.
  EXPECT_NE(written.find("\r\n1 2 3\r\n"), std::string::npos) << written;
}

}  // namespace
