// OBJ export through lumetracore_meshexporter_saveobj (and the writer
// itself for the quad option), read back through loadobj.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshWriter_OBJ.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "obj_test_support.h"

namespace {

using namespace objtest;

// Binary mode and a split at LF leave the CR at the end of each line, where it is checked and then
// removed. A missing CR is reported without stopping, so the caller still gets the lines to
// compare.
std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line without CR LF: " << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The callers' trailing space matters: "v " does not count "vn " or "vt " lines. A line shorter
// than the prefix compares unequal.
std::size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.compare(0, prefix.size(), prefix) == 0;
  }));
}

const std::vector<std::string> kBanner = {std::string(36, '#'), "# lumetra Wavefront export         #",
                                          std::string(36, '#')};

TEST(OBJExport, PlainCubeAndQuadsBack) {
  Session s;
  Handle cube;
  Load(s, cube, fs::path(TEST_DATA_DIR) / "cube-quad.obj");
  const fs::path out = FreshFolder("obj_export_plain") / "cube.obj";
  ASSERT_EQ(lumetracore_meshexporter_saveobj(s.exporter.h, cube.h, out.c_str()), 0) << LastText(s.exporter.h);
  const auto lines = ReadLines(out);
  // Banner 3, vertices 8, rule 1, normals 12, rule 1, faces 12, rule 1: 38 lines at least. That
  // puts the first vertex at index 3, the first rule at 3 + 8 = 11 and the first normal at 12. The
  // assertion stops the test before a short file is indexed out of range.
  ASSERT_GE(lines.size(), 3u + 8u + 1u + 12u + 1u + 12u + 1u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), kBanner);
  EXPECT_EQ(lines[3], "v -1.00000 -1.00000 -1.00000");
  EXPECT_EQ(lines[11], std::string(36, '#'));
  EXPECT_EQ(lines.back(), std::string(36, '#'));
  EXPECT_EQ(CountPrefix(lines, "v "), 8u);
  EXPECT_EQ(CountPrefix(lines, "vn "), 12u);
  EXPECT_EQ(CountPrefix(lines, "f "), 12u);
  EXPECT_EQ(lines[12].substr(0, 3), "vn ");
  // A mesh without colours or textures gets no material file.
  EXPECT_FALSE(fs::exists(out.parent_path() / "cube.mtl"));

  // With the quad option the six sides come back as four-corner faces.
  TFastMemoryStream stream;
  TQGM_MeshWriter_OBJ writer(&stream, false, true, "cube", "");
  // Set before BeginWrite, so the option holds for everything written.
  writer.SetExportQuads(true);
  writer.BeginWrite();
  writer.WriteMesh(&Basic(cube.h), nullptr, nullptr, TCancelQuery());
  writer.EndWrite(nullptr);
  std::string text(static_cast<std::size_t>(stream.Size()), '\0');
  // The writer left the position at the end of its output, so it goes back to the start before the
  // text is read.
  stream.SetPosition(0);
  stream.ReadBuffer(text.data(), stream.Size());
  std::istringstream in(text);
  std::string line;
  std::size_t quads = 0, faces = 0;
  while (std::getline(in, line)) {
    if (line.compare(0, 2, "f ") != 0) continue;
    ++faces;
    // A line "f a b c d" holds four spaces and a triangle holds three, so the spaces tell the
    // corners. The 12 triangles pair up into 6 such lines.
    if (std::count(line.begin(), line.end(), ' ') == 4) ++quads;
  }
  EXPECT_EQ(faces, 6u);
  EXPECT_EQ(quads, 6u);

  // Read back: the same closed cube with its volume.
  const fs::path again = out.parent_path() / "quads.obj";
  // The unnamed stream is closed at the end of this statement, so the text is on disk before Load
  // opens the file.
  std::ofstream(again, std::ios::binary) << text;
  Handle back;
  Load(s, back, again);
  float volume = 0;
  EXPECT_EQ(lumetracore_mesh_volume(back.h, &volume), 0);
  // The cube has side 2, hence volume 8. The sign is checked too, so faces written the wrong way
  // round would fail here.
  EXPECT_NEAR(volume, 8.0f, 1e-5);
  EXPECT_TRUE(Basic(back.h).IsClosed());
}

TEST(OBJExport, ColouredFacesGoThroughMaterials) {
  // A square of two triangles (red first) and a third, uncoloured one.
  const fs::path folder = FreshFolder("obj_export_colours");
  std::ofstream(folder / "m.mtl") << "newmtl red\nKd 1 0 0\nnewmtl plain\nKa 1 1 1\n";
  std::ofstream(folder / "in.obj") << "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
                                      "usemtl plain\nf 1 5 2\nusemtl red\nf 1 2 3\nf 1 3 4\n";
  Session s;
  Handle mesh;
  Load(s, mesh, folder / "in.obj");
  TQGM_BasicMesh& m = Basic(mesh.h);
  // Distinct values show whether the writer uses the tags as working space and leaves them
  // changed.
  for (std::int32_t i = 0; i < m.GetFaceCount(); ++i) m.GetFace(i)->tag = 100 + i;

  const fs::path out = folder / "out.obj";
  ASSERT_EQ(lumetracore_meshexporter_saveobj(s.exporter.h, mesh.h, out.c_str()), 0) << LastText(s.exporter.h);
  for (std::int32_t i = 0; i < m.GetFaceCount(); ++i) EXPECT_EQ(m.GetFace(i)->tag, 100 + i);  // tags untouched

  const auto lines = ReadLines(out);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), kBanner);
  EXPECT_EQ(lines[3], "mtllib out.mtl");
  // One usemtl line for each material: the two red faces follow a single line instead of repeating
  // it.
  EXPECT_EQ(CountPrefix(lines, "usemtl material_1"), 1u);
  EXPECT_EQ(CountPrefix(lines, "usemtl material_2"), 1u);
  EXPECT_EQ(CountPrefix(lines, "v "), 5u);
  EXPECT_EQ(CountPrefix(lines, "vt "), 0u);
  const auto usemtl = std::find(lines.begin(), lines.end(), "usemtl material_1");
  ASSERT_NE(usemtl, lines.end());
  ASSERT_NE(usemtl + 1, lines.end());
  EXPECT_EQ((usemtl + 1)->substr(0, 2), "f ");
  // A corner is written as vertex//normal, the texture field staying empty as there are no vt
  // lines.
  EXPECT_NE((usemtl + 1)->find("//"), std::string::npos);

  const auto mtl = ReadLines(folder / "out.mtl");
  EXPECT_EQ(std::vector<std::string>(mtl.begin(), mtl.begin() + 3), kBanner);
  // The uncoloured face comes first and so gets material_1. Its grey is 8 of 255 per channel, 8 /
  // 255 = 0.03137. The comparison runs to the end of the file, so an extra line would fail it too.
  const std::vector<std::string> expected = {"newmtl material_1", "Ka 0.2 0.2 0.2", "Kd 0.03137 0.03137 0.03137",
                                             "Ks 1.0 1.0 1.0", "", "newmtl material_2", "Ka 0.2 0.2 0.2",
                                             "Kd 1.00000 0.00000 0.00000", "Ks 1.0 1.0 1.0", ""};
  EXPECT_EQ(std::vector<std::string>(mtl.begin() + 3, mtl.end()), expected);

  // Read back: the faces and their colours.
  Handle back;
  Load(s, back, out);
  TQGM_BasicMesh& b = Basic(back.h);
  ASSERT_EQ(b.GetFaceCount(), 3);
  auto* colors = static_cast<TQGM_MeshInformation_ColoredNodes*>(b.GetInformation(2));
  ASSERT_NE(colors, nullptr);
  std::vector<std::uint32_t> seen;
  for (std::int32_t i = 0; i < 3; ++i) seen.push_back(colors->GetCorners(i)[0]);
  // Red sits in the low byte. For the grey, 0.03137 * 255 = 7.99935, so the reader has to round to
  // get 8 back; cutting off the fraction would give 0x070707.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x080808u, 0x0000FFu, 0x0000FFu}));
}

TEST(OBJExport, TextureCoordinatesShareRoundedKeys) {
  // The image is missing: no map_Kd line, the coordinates are still written.
  const fs::path folder = FreshFolder("obj_export_tex");
  std::ofstream(folder / "m.mtl") << "newmtl wood\nmap_Kd wood.png\n";
  // Keys are the coordinates times 10000, rounded: 0.12344, 0.123441 and 0.123449 give 1234, while
  // 0.12346 gives 1235. Four input coordinates thus become two vt lines. The line written for key
  // 1234 carries the value 0.12344, not the key's own 0.12340.
  std::ofstream(folder / "my part.obj") << "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                                           "vt 0.12344 0.5\nvt 0.12346 0.5\nvt 0.123441 0.5\nvt 0.123449 0.5\n"
                                           "usemtl wood\nf 1/1 2/2 3/3\nf 2/4 4/4 3/3\n";
  Session s;
  Handle mesh;
  Load(s, mesh, folder / "my part.obj");
  const fs::path out = folder / "my part out.obj";
  ASSERT_EQ(lumetracore_meshexporter_saveobj(s.exporter.h, mesh.h, out.c_str()), 0) << LastText(s.exporter.h);
  const auto lines = ReadLines(out);
  // Spaces in the name become underscores both in the mtllib line and in the name of the file, so
  // the reference finds it.
  EXPECT_EQ(lines[3], "mtllib my_part_out.mtl");
  EXPECT_TRUE(fs::exists(folder / "my_part_out.mtl"));
  EXPECT_EQ(CountPrefix(lines, "vt "), 2u);  // keys 1234 and 1235
  EXPECT_EQ(CountPrefix(lines, "vt 0.12344 0.50000 0.00000"), 1u);
  for (const auto& l : lines) {
    // With textures a corner is vertex/texture/normal, two slashes each, so a triangle has 6.
    EXPECT_TRUE(l.compare(0, 2, "f ") != 0 || std::count(l.begin(), l.end(), '/') == 6) << l;
  }
  const auto mtl = ReadLines(folder / "my_part_out.mtl");
  // "Kd" at the start of a line does not match "map_Kd", so the two are counted apart.
  EXPECT_EQ(CountPrefix(mtl, "Kd"), 0u);
  EXPECT_EQ(CountPrefix(mtl, "map_Kd"), 0u);
}

TEST(OBJExport, BunnyRoundTripKeepsCountsAndVolume) {
  Session s;
  Handle bunny, back;
  Load(s, bunny, fs::path(TEST_DATA_DIR) / "bunny.obj");
  const fs::path out = FreshFolder("obj_export_bunny") / "bunny.obj";
  ASSERT_EQ(lumetracore_meshexporter_saveobj(s.exporter.h, bunny.h, out.c_str()), 0) << LastText(s.exporter.h);
  Load(s, back, out);
  std::uint32_t a = 0, b = 0;
  float va = 0, vb = 0;
  // The three functions share one signature, so the same loop compares vertices, edges and faces.
  for (auto count : {lumetracore_mesh_getvertexcount, lumetracore_mesh_getedgecount, lumetracore_mesh_getfacecount}) {
    EXPECT_EQ(count(bunny.h, &a), 0);
    EXPECT_EQ(count(back.h, &b), 0);
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(lumetracore_mesh_volume(bunny.h, &va), 0);
  EXPECT_EQ(lumetracore_mesh_volume(back.h, &vb), 0);
  // The tolerance grows with the volume, since coordinates are written with five decimals and
  // shift a little. The fabs keeps the bound positive if the volume is negative.
  EXPECT_NEAR(vb, va, 1e-4 * std::fabs(va));
}

}  // namespace
