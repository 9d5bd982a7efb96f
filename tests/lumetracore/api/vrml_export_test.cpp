// VRML 2.0 export through the exporter's C row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "api_test_support.h"
#include "lumetracore.h"

namespace {

namespace fs = std::filesystem;
using apitest::Handle;
using apitest::LastText;

// Counts hits by restarting the search one character past each one, so overlapping hits count as
// well; "-1" in "0 1 2 -1 2 1 3 -1" gives 2.
std::size_t Count(const std::string& Text, const std::string& Part) {
  std::size_t N = 0;
  for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
  return N;
}

}  // namespace

TEST(LumetraCoreVRMLExport, BunnySavesEveryFaceOverOneCoordinateList) {
  Handle context, importer, exporter, bunny;
  ASSERT_EQ(lumetracore_createcontext(&context.h), 0);
  ASSERT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
  ASSERT_EQ(lumetracore_context_createmeshexporter(context.h, &exporter.h), 0);
  const std::string Sample = std::string(TEST_DATA_DIR) + "/bunny.stl";
  ASSERT_EQ(lumetracore_meshimporter_loadstl(importer.h, &bunny.h, Sample.c_str()), 0) << LastText(importer.h);
  uint32_t Faces = 0, Vertices = 0;
  ASSERT_EQ(lumetracore_mesh_getfacecount(bunny.h, &Faces), 0);
  ASSERT_EQ(lumetracore_mesh_getvertexcount(bunny.h, &Vertices), 0);
  ASSERT_GT(Faces, 100u);

  const fs::path Folder = fs::path(::testing::TempDir()) / "export_vrml";
  // Leftovers of an earlier run would break the check below that the folder holds exactly one
  // entry.
  fs::remove_all(Folder);
  fs::create_directories(Folder);
  const fs::path Path = Folder / "bunny.wrl";
  ASSERT_EQ(lumetracore_meshexporter_savevrml(exporter.h, bunny.h, Path.c_str()), 0) << LastText(exporter.h);
  std::ifstream In(Path, std::ios::binary);
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // rfind with position 0 can match at the very start alone, which makes this a prefix test. The
  // file is read in binary mode so that the "\r\n" line ends arrive as written.
  EXPECT_EQ(Text.rfind("#VRML V2.0 utf8\r\n# Created by lumetra 2020.1\r\n\r\nNavigationInfo {\r\n", 0), 0u);
  EXPECT_EQ(Count(Text, "Shape {"), 1u);
  // Each face ends with one -1 in the index list, so the terminators count the faces. The text is
  // cut at "coordIndex [" first, since a coordinate such as -1.5 in the point list would count
  // too.
  EXPECT_EQ(Count(Text.substr(Text.find("coordIndex [")), "-1"), Faces);
  // Every vertex once: one comma per point but the last, plus one per index.
  const std::size_t Points = Text.find("point ["), Indices = Text.find("coordIndex [");
  ASSERT_LT(Points, Indices);
  EXPECT_EQ(Count(Text.substr(Points, Indices - Points), ","), Vertices - 1);
  // One entry means the save left nothing but bunny.wrl in the folder, such as a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1);

  // Errors: a folder that cannot take the file, a missing mesh, a missing name.
  const fs::path Missing = Folder / "no such folder" / "x.wrl";
  // Mesh and exporter are the ones that just saved well, so the path is what makes this call fail.
  EXPECT_EQ(lumetracore_meshexporter_savevrml(exporter.h, bunny.h, Missing.c_str()), LUMETRACORE_ERROR_GENERICEXCEPTION);
  EXPECT_EQ(lumetracore_meshexporter_savevrml(exporter.h, nullptr, Path.c_str()), LUMETRACORE_ERROR_INVALIDCAST);
  EXPECT_EQ(lumetracore_meshexporter_savevrml(exporter.h, bunny.h, nullptr), LUMETRACORE_ERROR_INVALIDPARAM);
  fs::remove_all(Folder);
}
