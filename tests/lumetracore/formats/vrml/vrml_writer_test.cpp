// The VRML mesh writer: the text of a plain mesh, corner colours, one Shape
// per texture over one shared coordinate list, and texture images saved
// beside the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../../mesh/mesh_test_support.h"
#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_MeshWriter_VRML.h"
#include "Unit_QGM_TextureStreamManager.h"
#include "Unit_ReplacingFileStream.h"

namespace fs = std::filesystem;

namespace {

// Reads from the start wherever the writer left the position, and leaves it at the end. An empty
// stream gives an empty string without a read.
std::string Bytes(TStream& Stream) {
  std::string S(static_cast<std::size_t>(Stream.Size()), '\0');
  Stream.SetPosition(0);
  if (!S.empty()) Stream.ReadBuffer(S.data(), static_cast<std::int64_t>(S.size()));
  return S;
}

// Runs one mesh through the whole sequence of BeginWrite, WriteMesh and EndWrite in direct mode.
// The inner block destroys the writer before the stream is read back.
std::string WriteDirect(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix = nullptr) {
  TFastMemoryStream Stream;
  {
    // The first flag, false, leaves the stream with the caller, as it must for a local variable;
    // the second, true, selects direct writing instead of gathering.
    TQGM_MeshWriter_VRML Writer(&Stream, false, true, "mesh", "");
    Writer.BeginWrite();
    Writer.WriteMesh(Mesh, Matrix, nullptr, TCancelQuery());
    Writer.EndWrite(nullptr);
  }
  return Bytes(Stream);
}

// The search resumes one character after a hit, so overlapping hits count too: "aa" occurs twice
// in "aaa".
std::size_t Count(const std::string& Text, const std::string& Part) {
  std::size_t N = 0;
  for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
  return N;
}

// Every "}" or "]" line stands one tab deeper than the line that opened it
// and is followed by an empty line.
void ExpectBalanced(const std::string& Text) {
  // Tab depths of the lines still open, innermost last, so a closing line is compared with the
  // latest opener.
  std::vector<std::size_t> Open;
  std::istringstream In(Text);
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(In, Line);) {
    ASSERT_FALSE(Line.empty()) << "lines end with CR LF";
    // getline splits at the LF and leaves the CR, so a line ending in LF alone is caught here. A
    // failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(Line.back(), '\r');
    Line.pop_back();
    Lines.push_back(Line);
  }
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    const std::string& L = Lines[i];
    // A line of nothing but tabs has no first other character, and its whole length counts as
    // depth.
    const std::size_t Tabs = L.find_first_not_of('\t') == std::string::npos ? L.size() : L.find_first_not_of('\t');
    const std::string Body = L.substr(Tabs);
    // Openers are known by their last character, closers by standing alone on the line. A list
    // opened and closed on one line, like the type list of NavigationInfo, is therefore neither.
    if (!Body.empty() && (Body.back() == '{' || Body.back() == '[')) Open.push_back(Tabs);
    if (Body == "}" || Body == "]") {
      ASSERT_FALSE(Open.empty()) << "line " << i;
      EXPECT_EQ(Tabs, Open.back() + 1) << "line " << i;
      Open.pop_back();
      // Guards the access to the next line: a text ending directly after a closing bracket fails
      // here instead of reading past the vector.
      ASSERT_LT(i + 1, Lines.size());
      EXPECT_EQ(Lines[i + 1], "") << "line " << i;
    }
  }
  EXPECT_TRUE(Open.empty());
}

std::unique_ptr<TQGM_BasicMesh> Strip() {
  //  3---4---5
  //  | / | / |
  //  0---1---2
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  // Faces 0 and 1 fill the left square, 2 and 3 the right one. The index lists expected below
  // spell out this order and these corner numbers, so changing either breaks them.
  AddTriangles(*Mesh, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
               {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}});
  return Mesh;
}

// Rewound so that reading starts at the first byte. Callers release the pointer into the texture
// store.
std::unique_ptr<TFastMemoryStream> Image(const std::string& Text) {
  auto S = std::make_unique<TFastMemoryStream>();
  S->WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  S->SetPosition(0);
  return S;
}

// Tag and test name make the content differ between images and between tests, so an image added
// elsewhere cannot be taken for this one. It needs a running test, since current_test_info() is
// null outside of one.
std::string UniqueImage(const std::string& Tag) {
  return "\x89PNG " + Tag + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

}  // namespace

TEST(VRMLWriter, OneTriangleText) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const std::string Text = WriteDirect(&Mesh);
  const std::string Points = "0.000000 0.000000 0.000000, 1.000000 0.000000 0.000000, 0.000000 1.000000 0.000000 ";
  // Two points of 28 characters with comma and blank, and a last one of 27 with a blank only. The
  // expected text below keeps all 83 on one line.
  ASSERT_EQ(Points.size(), 83u);
  EXPECT_EQ(Text,
            "#VRML V2.0 utf8\r\n# Created by lumetra 2020.1\r\n\r\n"
            "NavigationInfo {\r\n\ttype [ \"EXAMINE\", \"ANY\" ]\r\n\t}\r\n\r\n"
            "Transform {\r\n\tscale 1 1 1\r\n\ttranslation 0 0 0\r\n\tchildren [\r\n"
            "\t\tShape {\r\n\t\t\tgeometry IndexedFaceSet {\r\n\t\t\t\tcreaseAngle .5\r\n\t\t\t\tsolid FALSE\r\n"
            "\t\t\t\tcoord Coordinate {\r\n\t\t\t\t\tpoint [\r\n\t\t\t\t\t\t" +
                Points +
                "\r\n\t\t\t\t\t\t]\r\n\r\n\t\t\t\t\t}\r\n\r\n"
                "\t\t\t\tcoordIndex [\r\n\t\t\t\t\t0, 1, 2, -1 \r\n\t\t\t\t\t]\r\n\r\n"
                "\t\t\t\t}\r\n\r\n\t\t\t}\r\n\r\n\t\t]\r\n\r\n\t}\r\n\r\n");
  ExpectBalanced(Text);
}

TEST(VRMLWriter, MatrixAndWrappedIndexLists) {
  auto Mesh = Strip();
  const TMMatrix Move = TMMatrix::CreateTranslation(10, 0, -1);
  const std::string Text = WriteDirect(Mesh.get(), &Move);
  // The shift by (10, 0, -1) takes the first two points (0, 0, 0) and (1, 0, 0) to these values.
  EXPECT_NE(Text.find("10.000000 0.000000 -1.000000, 11.000000 0.000000 -1.000000"), std::string::npos);
  // 16 items "n, " (3 characters) and "-1, " fit in 80: 4 faces are one line.
  EXPECT_NE(Text.find("\t0, 1, 4, -1, 0, 4, 3, -1, 1, 2, 5, -1, 1, 5, 4, -1 \r\n"), std::string::npos);
  ExpectBalanced(Text);
}

TEST(VRMLWriter, CornerColoursOnly) {
  auto Mesh = Strip();
  auto* Colors = new TQGM_MeshInformation_ColoredNodes(4);
  Mesh->AddInformation(Colors);
  // The lowest byte is red: 0xFF0000FF is written as 1 0 0, and 0xFFFF0000 as 0 0 1. All four
  // faces carry the same three colours, so the colour list holds three entries and the index list
  // repeats 0, 1, 2 for each face.
  for (std::int32_t f = 0; f < 4; ++f) Colors->SetColors(f, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000);
  const std::string Text = WriteDirect(Mesh.get());
  EXPECT_EQ(Count(Text, "Shape {"), 1u);
  EXPECT_NE(Text.find("\t\t\t\tcolorPerVertex TRUE\r\n"), std::string::npos);
  // The list gets its DEF name even with a single Shape, whereas the plain mesh above is written
  // without one.
  EXPECT_NE(Text.find("\t\t\t\tcoord DEF AllCoords Coordinate {\r\n"), std::string::npos);
  EXPECT_NE(Text.find("\t\t\t\tcolor Color  {\r\n\t\t\t\t\tcolor [\r\n\t\t\t\t\t\t1.000000 0.000000 0.000000, "
                      "0.000000 1.000000 0.000000, 0.000000 0.000000 1.000000 \r\n"),
            std::string::npos);
  EXPECT_NE(Text.find("colorIndex [\r\n\t\t\t\t\t0, 1, 2, -1, 0, 1, 2, -1,"), std::string::npos);
  EXPECT_EQ(Text.find("texCoord"), std::string::npos);
  EXPECT_EQ(Text.find("appearance"), std::string::npos);
  ExpectBalanced(Text);
}

TEST(VRMLWriter, ShapesPerTextureShareOneCoordinateListAndImagesAreSavedOnce) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path Dir = fs::temp_directory_path() / ("vrml_writer_" + std::to_string(::getpid()));
  // Files left under the same name would upset the count of saved images at the end.
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  auto Mesh = Strip();
  auto* Info = new TQGM_MeshInformation_TexCoords(4);
  Mesh->AddInformation(Info);
  TQGM_TextureStreamManager* Store = GetTextureStreamManager();
  TQGM_TextureStream* Png =
      Store->AddTextureStream(Image(UniqueImage("shared")).release(), QGM_TEXTURE_PNG, "", true, nullptr);
  TQGM_TextureStream* Unknown =
      Store->AddTextureStream(Image(UniqueImage("unknown")).release(), QGM_TEXTURE_UNKNOWN, "", true, nullptr);
  // Faces name textures from 1, with 0 for none, so T[0] is texture 1 and T[2] is texture 3.
  TQGM_MeshInformation_TexCoordTextureInfo* T[3] = {Info->AddTexture(), Info->AddTexture(), Info->AddTexture()};
  T[0]->SetTextureStream(Png);
  T[1]->SetTextureStream(Unknown);
  // Textures 1 and 3 share one image, so two Shapes must refer to one saved file. Texture 2 has
  // the image of unknown kind, and no face uses it.
  T[2]->SetTextureStream(Png);
  T[2]->DiffuseFlag = true;
  T[2]->Diffuse[0] = 0.5f;
  T[2]->ShininessFlag = true;
  T[2]->Shininess = 0.25f;
  // Face 0 untextured, face 1 and 2 on texture 1, face 3 on texture 3.
  const std::uint16_t Ids[] = {0, 1, 1, 3};
  for (std::int32_t f = 0; f < 4; ++f) {
    TQGM_TexCoordRecord* R = Info->GetRecord(f);
    R->TextureId = Ids[f];
    if (Ids[f] == 0) continue;  // the untextured face keeps (0, 0)
    R->UV[1][0] = 1;
    R->UV[2][1] = 1;
  }
  const std::string File = (Dir / "my part.wrl").string();
  {
    auto Stream = std::make_unique<TReplacingFileStream>(File);
    // The reference is taken before release() because the writer owns the stream from then on,
    // while the test still has to call Commit on it.
    TReplacingFileStream& Target = *Stream;
    TQGM_MeshWriter_VRML Writer(Stream.release(), true, true, "mesh", Dir.string());
    // The base name follows the file name of the stream, not the "mesh" argument, and the blank
    // becomes an underscore. The image file names are built on it.
    EXPECT_EQ(Writer.GetBaseName(), "my_part");
    Writer.BeginWrite();
    Writer.WriteMesh(Mesh.get(), nullptr, nullptr, TCancelQuery());
    Writer.EndWrite(nullptr);
    // Commit has to come after EndWrite, when the text is complete, and before the block ends,
    // when the writer takes the stream with it.
    Target.Commit();
  }
  // Binary mode keeps the CR LF pairs that the checks below search for.
  std::ifstream In(File, std::ios::binary);
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Count(Text, "Shape {"), 3u);
  EXPECT_EQ(Count(Text, "coord DEF AllCoords Coordinate {"), 1u);
  EXPECT_EQ(Count(Text, "\t\t\t\tcoord USE AllCoords\r\n"), 2u);
  EXPECT_EQ(Count(Text, "point ["), 3u);  // coordinates once, texture coordinates twice
  EXPECT_EQ(Count(Text, "url \"my_part_tex_0.png\""), 2u);
  EXPECT_EQ(Count(Text, "ImageTexture"), 2u);
  EXPECT_NE(Text.find("\t\t\t\t\tdiffuseColor 0.500000 0.000000 0.000000\r\n\t\t\t\t\tshininess  0.250000\r\n"),
            std::string::npos);
  EXPECT_EQ(Count(Text, "texCoordIndex ["), 2u);
  ExpectBalanced(Text);
  // One image file beside the VRML file, none for the image of unknown kind.
  std::int32_t Files = 0;
  // The comparison adds 1 for each entry other than the VRML file itself.
  for (const auto& E : fs::directory_iterator(Dir)) Files += E.path().filename() != "my part.wrl";
  EXPECT_EQ(Files, 1);
  std::ifstream Saved(Dir / "my_part_tex_0.png", std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(Saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Bytes, UniqueImage("shared"));
  fs::remove_all(Dir);
}

TEST(VRMLWriter, GatheredMeshesAndMisuse) {
  auto A = Strip();
  TQGM_BasicMesh B;
  AddTriangles(B, {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}, {{0, 1, 2}});
  TFastMemoryStream Stream;
  {
    TQGM_MeshWriter_VRML Writer(&Stream, false, false, "gathered name", "");
    // A memory stream has no file name, so here the name argument supplies the base name.
    EXPECT_EQ(Writer.GetBaseName(), "gathered_name");
    Writer.BeginWrite();
    Writer.WriteMesh(A.get(), nullptr, nullptr, TCancelQuery());
    Writer.WriteMesh(&B, nullptr, nullptr, TCancelQuery());
    // While gathering, not even the header goes out; the whole text is written by EndWrite.
    EXPECT_EQ(Stream.Size(), 0);
    Writer.EndWrite(nullptr);
  }
  const std::string Text = Bytes(Stream);
  EXPECT_EQ(Count(Text, "Shape {"), 1u);
  // One end mark per face, four from the strip and one from B. No coordinate is negative, so
  // nothing else in the text matches.
  EXPECT_EQ(Count(Text, "-1"), 5u);
  ExpectBalanced(Text);

  TFastMemoryStream Other;
  TQGM_MeshWriter_VRML Direct(&Other, false, true, "mesh", "");
  Direct.WriteMesh(A.get(), nullptr, nullptr, TCancelQuery());
  // In direct mode the writer takes a single mesh and refuses the second.
  EXPECT_THROW(Direct.WriteMesh(&B, nullptr, nullptr, TCancelQuery()), EAssertionFailed);
}
