// PLY import through lumetracore_meshimporter_loadply, and the reader's
// stream entry for what the boundary cannot show.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_Mesh_PLY.h"
#include "Unit_StringResources.h"
#include "obj_test_support.h"

namespace {

using namespace objtest;

// Feeds PLY input to the importer and checks the mesh, or the refusal, that comes back. Tests
// usually build the input as a string, let PlyLoaded write it to a file and load it through the
// library boundary, then look at the result code, the error text and the mesh behind the handle.
// BinaryCube, TexturedFan and GridForms build input that the tests load as it is or damage first.
// An accepted file gives result 0, a refused one result 6 and a text naming the cause. The count
// of dropped faces is read through the reader's stream form instead.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// One load with its session, mesh handle, result code and error text. A std::string argument is
// taken as file content and an fs::path as the file to open; a bare literal would convert to both
// and not compile, hence the std::string(...) around literals in the tests. Members are destroyed
// in reverse order, so the mesh handle goes before the session.
struct PlyLoaded {
  Session s;
  Handle mesh;
  std::int32_t result = -1;
  std::string text;
  explicit PlyLoaded(const std::string& ply) {
    const fs::path path = FreshFolder("ply_import") / "in.ply";
    WriteBytes(path, ply);
    Load(path);
  }
  explicit PlyLoaded(const fs::path& path) { Load(path); }
  void Load(const fs::path& path) {
    result = lumetracore_meshimporter_loadply(s.importer.h, &mesh.h, path.c_str());
    text = LastText(s.importer.h);
  }
};

// Faces that fail QGM_IsFaceValid are left out, so the result can be lower than GetFaceCount.
std::int32_t PlyValidFaces(TQGM_BasicMesh& m) {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < m.GetFaceCount(); ++i) n += QGM_IsFaceValid(m.GetFace(i)) ? 1 : 0;
  return n;
}

// Every valid edge has two faces.
bool Closed(TQGM_BasicMesh& m) {
  // One face (a border) or three and more (non-manifold) both fail. A mesh without edges passes,
  // which is why the callers check the number of faces as well.
  for (std::int32_t i = 0; i < m.GetEdgeCount(); ++i)
    if (QGM_IsEdgeValid(m.GetEdge(i)) && QGM_GetEdgeFaceCount(m.GetEdge(i)) != 2) return false;
  return true;
}

// Appends the bytes of the value in the byte order of the machine, so the output is little-endian
// on a little-endian host. Callers spell out T because it sets the field width:
// Put<std::uint8_t>(s, 4) adds one byte, while a deduced int would add four.
template <class T>
void Put(std::string& out, T value) {
  char b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  out.append(b, sizeof(T));
}

// Unit cube: 8 vertices with uchar colours, 6 quads, binary little-endian.
std::string BinaryCube(const char* format = "binary_little_endian") {
  // The format name changes the header alone; the body bytes are the same for any name. A vertex
  // record takes 3 * 4 + 3 = 15 bytes and a face record 1 + 4 * 4 = 17, so the body is 8 * 15 + 6
  // * 17 = 222 bytes. Tests that patch the cube compute their offsets from these sizes.
  std::string s = std::string("ply\nformat ") + format +
                  " 1.0\nelement vertex 8\nproperty float x\nproperty float y\nproperty float z\n"
                  "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                  "element face 6\nproperty list uchar int vertex_indices\nend_header\n";
  // The bits of i are the coordinates: i = 5 (binary 101) gives x 1, y 0, z 1. Green is ten times
  // the index, so a colour found in the mesh can be traced back to its vertex.
  for (int i = 0; i < 8; ++i) {
    Put<float>(s, static_cast<float>(i & 1));
    Put<float>(s, static_cast<float>((i >> 1) & 1));
    Put<float>(s, static_cast<float>((i >> 2) & 1));
    Put<std::uint8_t>(s, 255);
    Put<std::uint8_t>(s, static_cast<std::uint8_t>(i * 10));
    Put<std::uint8_t>(s, 0);
  }
  // The quads all wind so that their normals point out of the cube. Neighbours then run along
  // their common edge in opposite directions, and the volume adds up to 1 or -1 instead of
  // cancelling out.
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) {
    Put<std::uint8_t>(s, 4);
    for (int v : q) Put<std::int32_t>(s, v);
  }
  return s;
}

// Declares three vertices and one triangle; the tests append the records. The body has to match
// these counts, since the reader refuses missing records as well as extra ones.
const char* const kAsciiTriangleHeader =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n";

TEST(PLYImport, SampleModelsLoadClosed) {
  // Both samples are closed surfaces, and the counts agree with Euler's formula: 320 triangles
  // have 320 * 3 / 2 = 480 edges, and 162 - 480 + 320 = 2; for the tetrahedron 4 - 6 + 4 = 2.
  const struct {
    const char* file;
    std::int32_t nodes, faces;
  } cases[] = {{"sphere.ply", 162, 320}, {"colored_tetra.ply", 4, 4}};
  for (const auto& c : cases) {
    PlyLoaded l(fs::path(TEST_DATA_DIR) / c.file);
    ASSERT_EQ(l.result, 0) << c.file << ": " << l.text;
    TQGM_BasicMesh& m = Basic(l.mesh.h);
    EXPECT_EQ(m.GetNodeCount(), c.nodes) << c.file;
    EXPECT_EQ(PlyValidFaces(m), c.faces) << c.file;
    EXPECT_TRUE(Closed(m)) << c.file;
  }
}

TEST(PLYImport, VertexColoursGoToTheCorners) {
  PlyLoaded l(fs::path(TEST_DATA_DIR) / "colored_tetra.ply");
  ASSERT_EQ(l.result, 0) << l.text;
  TQGM_BasicMesh& m = Basic(l.mesh.h);
  // Information 2 holds the node colours and information 1 the texture coordinates. The
  // static_cast checks nothing, so the number and the type have to be changed together.
  auto* colors = static_cast<TQGM_MeshInformation_ColoredNodes*>(m.GetInformation(2));
  ASSERT_NE(colors, nullptr);
  // Without this flag the test would also pass if no corner lay on vertex 0 and nothing was
  // compared.
  bool sawVertex0 = false;
  for (std::int32_t f = 0; f < m.GetFaceCount(); ++f) {
    const TQGM_FaceNodes nodes = QGM_GetFaceNodes(m.GetFace(f));
    for (std::size_t k = 0; k < 3; ++k)
      if (nodes[k]->tag == 0) {
        sawVertex0 = true;
        // Red is in the low byte, so 0x00FFFF means red 255, green 255, blue 0.
        EXPECT_EQ(colors->GetColors(f)[k], 0x00FFFFu);
      }
  }
  EXPECT_TRUE(sawVertex0);
}

TEST(PLYImport, BinaryCubeGivesTwelveTriangles) {
  PlyLoaded l(BinaryCube());
  ASSERT_EQ(l.result, 0) << l.text;
  TQGM_BasicMesh& m = Basic(l.mesh.h);
  EXPECT_EQ(m.GetNodeCount(), 8);
  // The reader splits a quad into two triangles, so 6 quads give 12 faces.
  EXPECT_EQ(PlyValidFaces(m), 12);
  EXPECT_TRUE(Closed(m));
  float volume = 0;
  ASSERT_EQ(lumetracore_mesh_volume(l.mesh.h, &volume), 0);
  // The sign of the volume follows the winding, which this test leaves open; it checks the size.
  EXPECT_NEAR(std::abs(volume), 1.0f, 1e-5f);
  auto* colors = static_cast<TQGM_MeshInformation_ColoredNodes*>(m.GetInformation(2));
  ASSERT_NE(colors, nullptr);
  for (std::int32_t f = 0; f < m.GetFaceCount(); ++f) {
    const TQGM_FaceNodes nodes = QGM_GetFaceNodes(m.GetFace(f));
    // The tag of a node is its vertex index in the file. For tag 3 the green value is 30 (0x1E),
    // so the expected colour is 0x1EFF: red 0xFF in the low byte, green above it, blue 0.
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_EQ(colors->GetColors(f)[k], 0xFFu | (static_cast<std::uint32_t>(nodes[k]->tag * 10) << 8));
  }
}

TEST(PLYImport, BigEndianIsRefusedWithTheMessage) {
  PlyLoaded l(BinaryCube("binary_big_endian"));
  EXPECT_EQ(l.result, 6);
  EXPECT_EQ(l.mesh.h, nullptr);
  EXPECT_EQ(l.text, PLY_BigEndianMessage());
  // The message comes from the string resources. If these are set to return keys, the text is the
  // bare key; otherwise it is a readable sentence, which must at least name the byte order.
  if (StringResourceHandler().ReturnKeys())
    EXPECT_EQ(l.text, "MESSAGE_OPEN_BIGENDIAN_ERROR");
  else
    EXPECT_NE(l.text.find("big-endian"), std::string::npos) << l.text;
}

TEST(PLYImport, FaceColoursAndOtherPropertiesOfAnyType) {
  // A quad with face colour (10, 20, 30) and a double "quality" before the
  // list; vertices carry doubles they do not use.
  PlyLoaded l(std::string(
      "ply\nformat ascii 1.0\nelement vertex 4\nproperty double x\nproperty double y\nproperty double z\n"
      "property double confidence\nelement face 1\nproperty double quality\n"
      "property list uchar int vertex_indices\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
      "end_header\n0 0 0 1\n1 0 0 1\n1 1 0 1\n0 1 0 1\n0.5 4 0 1 2 3 10 20 30\n"));
  ASSERT_EQ(l.result, 0) << l.text;
  TQGM_BasicMesh& m = Basic(l.mesh.h);
  ASSERT_EQ(PlyValidFaces(m), 2);
  auto* colors = static_cast<TQGM_MeshInformation_ColoredNodes*>(m.GetInformation(2));
  ASSERT_NE(colors, nullptr);
  // 10, 20 and 30 are 0x0A, 0x14 and 0x1E, and with red lowest they make 0x1E140A. Both triangles
  // of the quad must carry it on their three corners. A reader that did not step over "quality"
  // would take 0.5 for the list count.
  for (std::int32_t f = 0; f < 2; ++f)
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(colors->GetColors(f)[k], 0x1E140Au);
}

// Four triangles over a fan of five vertices, each with its own texture
// coordinates; texnumber column given or not.
std::string TexturedFan(bool numbers, const char* texcoords = nullptr) {
  std::string s =
      "ply\nformat ascii 1.0\ncomment TextureFile a.png\ncomment TextureFile b.png\nelement vertex 5\n"
      "property float x\nproperty float y\nproperty float z\nelement face 4\n"
      "property list uchar int vertex_indices\nproperty list uchar float texcoord\n";
  // The property comes last in the header, so its value has to be appended last to a face record.
  if (numbers) s += "property int texnumber\n";
  s += "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n-1 0 0\n";
  // Triangle 0 4 1 has its three vertices on the x axis and so no area, but the corners are
  // distinct, and the test below counts on getting four faces.
  const int fan[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}};
  // Numbers are mapped by first appearance: 5 becomes id 1, 2 becomes id 2, the second 5 is 1
  // again and -1 becomes 0, no texture.
  const int texNumbers[4] = {5, 2, 5, -1};
  for (int f = 0; f < 4; ++f) {
    s += "3 " + std::to_string(fan[f][0]) + " " + std::to_string(fan[f][1]) + " " + std::to_string(fan[f][2]);
    // The replacement affects the first face alone and must bring its own leading blank and list
    // count. The normal list has 6 values, a u, v pair for each of 3 corners. Text after the list
    // moves into the next field: with " 6 ... 0.6 1e12" the reader meets 1e12 where the texture
    // number belongs, ahead of the 5.
    s += texcoords != nullptr && f == 0 ? std::string(texcoords) : " 6 0.1 0.2 0.3 0.4 0.5 0.6";
    if (numbers) s += " " + std::to_string(texNumbers[f]);
    s += "\n";
  }
  return s;
}

TEST(PLYImport, TextureNumbersMapInOrderOfAppearance) {
  const struct {
    bool numbers;
    std::uint16_t ids[4];
  } cases[] = {{true, {1, 2, 1, 0}}, {false, {1, 1, 1, 1}}};
  for (const auto& c : cases) {
    PlyLoaded l(TexturedFan(c.numbers));
    ASSERT_EQ(l.result, 0) << l.text;
    TQGM_BasicMesh& m = Basic(l.mesh.h);
    auto* tex = static_cast<TQGM_MeshInformation_TexCoords*>(m.GetInformation(1));
    ASSERT_NE(tex, nullptr);
    // Holds in the case without texnumber too, where the faces use a single id, so the count
    // follows the two TextureFile comments and not the ids in use.
    EXPECT_EQ(tex->GetTextureCount(), 2);
    ASSERT_EQ(m.GetFaceCount(), 4);
    for (std::int32_t f = 0; f < 4; ++f) {
      EXPECT_EQ(tex->GetRecord(f)->TextureId, c.ids[f]) << f;
      // The corner on vertex 0 (written first) takes the first u, v pair.
      const TQGM_FaceNodes n0 = QGM_GetFaceNodes(m.GetFace(f));
      // The corner is looked up by tag, so the test does not rely on the position at which the
      // mesh stores vertex 0; its u, v pair must sit at the same k.
      for (std::size_t k = 0; k < 3; ++k)
        if (n0[k]->tag == 0) {
          EXPECT_FLOAT_EQ(tex->GetRecord(f)->UV[k][0], 0.1f);
          EXPECT_FLOAT_EQ(tex->GetRecord(f)->UV[k][1], 0.2f);
        }
    }
  }
  // Four values are two u, v pairs for three corners, which refuses the whole file instead of
  // leaving one corner without coordinates.
  PlyLoaded bad(TexturedFan(true, " 4 0.1 0.2 0.3 0.4"));
  EXPECT_EQ(bad.result, 6);
  EXPECT_EQ(bad.text, "texture coordinates do not match with face nodes");
}

TEST(PLYImport, HeadersThatGiveNoMeshAreRefused) {
  std::string manyPoints =
      "ply\nformat ascii 1.0\nelement vertex 100000\nproperty float x\nproperty float y\nproperty float z\n"
      "end_header\n";
  for (int i = 0; i < 100000; ++i) manyPoints += std::to_string(i % 97) + " 1 2\n";
  // The cases come close to a loadable file and miss one thing. "x twice" has three coordinate
  // properties by count but no y, so counting them is not enough. "two coordinates" also has face
  // count 0, yet the expected text is the one about coordinates, so that error has to come first.
  const struct {
    const char* name;
    std::string ply;
    const char* text;
  } cases[] = {
      {"100 000 points, no face element", manyPoints, "no face element"},
      {"face count 0 under three vertices",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 0\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n",
       "no faces"},
      {"vertex element misspelt",
       "ply\nformat ascii 1.0\nelement vertice 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       "no vertex element"},
      {"w in place of z",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float w\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       "coordinates x, y and z"},
      {"x twice",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float x\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       "coordinates x, y and z"},
      {"two coordinates",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
       "element face 0\nproperty list uchar int vertex_indices\nend_header\n0 0\n",
       "coordinates x, y and z"},
  };
  // Result 6 is the same for these refusals, so the text is what shows that the file failed for
  // the intended reason. The handle must stay null, as there is no mesh to hand out.
  for (const auto& c : cases) {
    PlyLoaded l(c.ply);
    EXPECT_EQ(l.result, 6) << c.name;
    EXPECT_EQ(l.mesh.h, nullptr) << c.name;
    EXPECT_NE(l.text.find(c.text), std::string::npos) << c.name << ": " << l.text;
  }
}

// Zero vertices with zero faces is a valid empty mesh, while three vertices with zero faces is
// refused above. The list is named vertex_index here, the name the exporter writes; other tests
// use vertex_indices, and both must be read.
TEST(PLYImport, EmptyMeshAsWrittenLoadsEmpty) {
  PlyLoaded l(std::string(
      "ply\nformat ascii 1.0\ncomment written for an empty mesh\nelement vertex 0\nproperty float x\n"
      "property float y\nproperty float z\nelement face 0\nproperty list uchar int vertex_index\nend_header\n"));
  ASSERT_EQ(l.result, 0) << l.text;
  EXPECT_EQ(Basic(l.mesh.h).GetNodeCount(), 0);
  EXPECT_EQ(PlyValidFaces(Basic(l.mesh.h)), 0);
}

// A header line mangled by a fuzzer ("proyte rpdouble ny") between the
// properties of the vertex element.
const char* const kMangledHeader =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\nproperty double y\nproperty double z\n"
    "property double nx\nproyte rpdouble ny\nproperty double nz\nproperty uchar red\nproperty uchar green\n"
    "property uchar blue\nend_header\n";

TEST(PLYImport, MalformedHeaderLinesAreRefusedNamingTheLine) {
  // Keywords must match as whole words and in lower case, and the message quotes the line. The
  // mangled header also lacks a face element, but the bad line has to be reported first. A
  // repeated element is refused even if, like the second vertex element here, it carries other
  // properties than the first.
  const struct {
    const char* name;
    std::string ply;
    const char* text;
  } cases[] = {
      {"mangled property line", kMangledHeader, "invalid PLY header line \"proyte rpdouble ny\""},
      {"keyword in capitals",
       "ply\nFORMAT ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       "invalid PLY header line \"FORMAT ascii 1.0\""},
      {"keyword inside a longer word",
       std::string("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                   "property float z\nelements face 1\nproperty list uchar int vertex_indices\nend_header\n"),
       "invalid PLY header line \"elements face 1\""},
      {"vertex element twice",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nelement vertex 1\nproperty uchar red\n"
       "property uchar green\nproperty uchar blue\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n1 2 3\n",
       "invalid PLY header line \"element vertex 1\": second vertex element"},
      {"face element twice",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nelement face 1\n"
       "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 2\n",
       "invalid PLY header line \"element face 1\": second face element"},
  };
  for (const auto& c : cases) {
    PlyLoaded l(c.ply);
    EXPECT_EQ(l.result, 6) << c.name;
    EXPECT_EQ(l.mesh.h, nullptr) << c.name;
    EXPECT_NE(l.text.find(c.text), std::string::npos) << c.name << ": " << l.text;
  }
}

TEST(PLYImport, UnknownElementsPropertiesAndIncompleteColourNamesAreSkipped) {
  // Skipped data must still be consumed by its declared layout. In the first case the 0.5 belongs
  // to "material"; left unread, it would be taken for the list count of the face. In the third
  // case 7 and 8 belong to the two elements after the faces; left unread, they would count as data
  // after the last element.
  const struct {
    const char* name;
    std::string ply;
  } cases[] = {
      {"obj_info line, unknown element and properties",
       "ply\nformat ascii 1.0\nobj_info made elsewhere\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nproperty float nx\nproperty float nz\nelement material 1\nproperty float shine\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0 1 1\n1 0 0 1 1\n"
       "0 1 0 1 1\n0.5\n3 0 1 2\n"},
      // Three colour properties by kind, but "green" is missing: the
      // colours are left out.
      {"vertex colour named twice",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "property uchar red\nproperty uchar red\nproperty uchar blue\nelement face 1\n"
       "property list uchar int vertex_indices\nend_header\n0 0 0 1 2 3\n1 0 0 1 2 3\n0 1 0 1 2 3\n3 0 1 2\n"},
      // Names that contain "vertex" or "face" after the real elements.
      {"vertex_normals and surface elements",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nelement vertex_normals 1\nproperty float w\n"
       "element surface 1\nproperty float q\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n7\n8\n"},
      {"blank lines and a comment after the last element",
       std::string(kAsciiTriangleHeader) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n\n  \n# end\n\n"},
      {"face colour named twice",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nproperty uchar red\nproperty uchar blue\n"
       "property uchar blue\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2 1 2 3\n"},
  };
  for (const auto& c : cases) {
    PlyLoaded l(c.ply);
    ASSERT_EQ(l.result, 0) << c.name << ": " << l.text;
    // Three nodes also show that an element such as vertex_normals, with its count of 1, was not
    // taken for the vertex element.
    EXPECT_EQ(Basic(l.mesh.h).GetNodeCount(), 3) << c.name;
    EXPECT_EQ(PlyValidFaces(Basic(l.mesh.h)), 1) << c.name;
  }
}

TEST(PLYImport, DegenerateFacesAreDropped) {
  // Two corners, and a triangle repeating a vertex: no faces.
  const std::string ply =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 3\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n"
      "2 0 1\n3 0 1 1\n3 0 1 2\n";
  // Uses the stream form because DroppedFaceCount is asked of the reader's own mesh class.
  TFastMemoryStream stream;
  stream.Write(ply.data(), static_cast<std::int32_t>(ply.size()));
  auto mesh = TQGM_Mesh_PLYFile::CreateFromStream(&stream, nullptr);
  EXPECT_EQ(PlyValidFaces(*mesh), 1);
  // Of the three declared faces, "2 0 1" and "3 0 1 1" are dropped and counted, and "3 0 1 2"
  // stays. Dropping is not an error, so the file still loads.
  EXPECT_EQ(mesh->DroppedFaceCount(), 2);
}

// A wavy grid of Side x Side vertices (two triangles a cell) as binary
// little-endian and as ascii over more than the reader's 1 MiB buffer, the
// ascii lines varied: doubled and trailing blanks, CR LF ends, blank lines
// and comment lines between records, numbers in exponent form.
std::pair<std::string, std::string> GridForms(int side) {
  std::vector<float> xyz;
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      xyz.push_back(static_cast<float>(c) * 0.37f);
      xyz.push_back(static_cast<float>(r) * 0.29f);
      // A ripple of at most 16 * 0.0015 = 0.024 on top of 20000. Floats of that size are about
      // 0.002 apart, so a small error in parsing the ascii number already gives a different float.
      xyz.push_back(static_cast<float>(((r * 7 + c * 13) % 17)) * 1.5e-3f + 2.0e4f);
    }
  std::vector<std::int32_t> tris;
  for (int r = 0; r + 1 < side; ++r)
    for (int c = 0; c + 1 < side; ++c) {
      // v is the lower corner of the cell. With side 260 the first cell gives the triangles 0 1
      // 261 and 0 261 260, which share the diagonal 0-261.
      const std::int32_t v = r * side + c;
      tris.insert(tris.end(), {v, v + 1, v + side + 1, v, v + side + 1, v + side});
    }
  const std::string counts = "element vertex " + std::to_string(xyz.size() / 3) +
                             "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                             std::to_string(tris.size() / 3) + "\nproperty list uchar int vertex_indices\nend_header\n";
  std::string binary = "ply\nformat binary_little_endian 1.0\n" + counts;
  std::string ascii = "ply\nformat ascii 1.0\n" + counts;
  char line[128];
  for (std::size_t i = 0; i < xyz.size(); i += 3) {
    for (int k = 0; k < 3; ++k) Put<float>(binary, xyz[i + k]);
    // Nine significant digits are enough to restore a float exactly, so the ascii form loses
    // nothing against the binary one. i steps by 3, so i % 9 picks every third vertex; i = 21
    // fails that test and passes i % 7, which gives leading blanks and an empty line after the
    // record. At i = 63 both match and the first form wins.
    const char* form = i % 9 == 0 ? "%.9g  %.9g %.9e  \r\n" : i % 7 == 0 ? "  %.9g %.9g %.9g\n\n" : "%.9g %.9g %.9g\n";
    std::snprintf(line, sizeof line, form, xyz[i], xyz[i + 1], xyz[i + 2]);
    ascii += line;
    if (i % 11 == 0) ascii += "# between vertices\n";
  }
  for (std::size_t i = 0; i < tris.size(); i += 3) {
    Put<std::uint8_t>(binary, 3);
    for (int k = 0; k < 3; ++k) Put<std::int32_t>(binary, tris[i + k]);
    std::snprintf(line, sizeof line, i % 5 == 0 ? "3  %d %d   %d\r\n" : "3 %d %d %d\n", tris[i], tris[i + 1], tris[i + 2]);
    ascii += line;
  }
  return {binary, ascii};
}

TEST(PLYImport, AsciiAndBinaryFormsOfALargeGridGiveTheSameMesh) {
  const auto [binary, ascii] = GridForms(260);
  // Guards the purpose of the test: above 2 MiB (2097152 bytes) the reader has to refill its
  // buffer while reading the records. A smaller grid would still load but no longer cover that.
  ASSERT_GT(ascii.size(), 2u << 20);
  PlyLoaded b(binary), a(ascii);
  ASSERT_EQ(b.result, 0) << b.text;
  ASSERT_EQ(a.result, 0) << a.text;
  TQGM_BasicMesh& mb = Basic(b.mesh.h);
  TQGM_BasicMesh& ma = Basic(a.mesh.h);
  ASSERT_EQ(ma.GetNodeCount(), 260 * 260);
  ASSERT_EQ(mb.GetNodeCount(), ma.GetNodeCount());
  // 259 cells a side with two triangles each make 134162 faces.
  ASSERT_EQ(PlyValidFaces(mb), 2 * 259 * 259);
  ASSERT_EQ(mb.GetFaceCount(), ma.GetFaceCount());
  ASSERT_EQ(mb.GetEdgeCount(), ma.GetEdgeCount());
  for (std::int32_t i = 0; i < ma.GetNodeCount(); ++i) {
    const TQGM_Node* p = ma.GetNode(i);
    const TQGM_Node* q = mb.GetNode(i);
    // Exact comparison, without a tolerance, since both forms must yield the same floats. ASSERT
    // stops at the first mismatch; EXPECT could report up to 67600 nodes.
    ASSERT_TRUE(p->x == q->x && p->y == q->y && p->z == q->z) << "node " << i;
  }
  for (std::int32_t i = 0; i < ma.GetFaceCount(); ++i) {
    const TQGM_FaceNodes p = QGM_GetFaceNodes(ma.GetFace(i));
    const TQGM_FaceNodes q = QGM_GetFaceNodes(mb.GetFace(i));
    for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(p[k]->tag, q[k]->tag) << "face " << i;
  }
  // Compares the edges by index, so the two forms must also create them in the same order.
  for (std::int32_t i = 0; i < ma.GetEdgeCount(); ++i)
    ASSERT_EQ(ma.GetEdge(i)->node0->tag, mb.GetEdge(i)->node0->tag) << "edge " << i;
}

// The node edge lists the reader makes alongside the edges are those the
// editing layer builds on the finished mesh. Cases: samples, quads, five triangles on
// one node pair (non-manifold), a file whose dropped face leaves edges
// without a face (the reader discards its lists; the layer builds them).
TEST(PLYImport, NodeEdgeListsMadeWhileReadingMatchAWholeBuild) {
  // Vertices 0 and 1 are the common pair. The apexes added below alternate in y, (0.5, -2, 2),
  // then (0.5, 3, 3), so the five triangles stand on both sides of the pair. They have 1 + 5 * 2 =
  // 11 edges, and edge 0-1 has five faces.
  std::string fan = "ply\nformat ascii 1.0\nelement vertex 7\nproperty float x\nproperty float y\nproperty float z\n"
                    "element face 5\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n";
  //   apexes 2..6 around the pair 0-1
  for (int k = 2; k < 7; ++k) fan += "0.5 " + std::to_string(k % 2 ? k : -k) + " " + std::to_string(k) + "\n";
  for (int k = 2; k < 7; ++k) fan += "3 0 1 " + std::to_string(k) + "\n";
  // Raises the declared face count to 2 to match the two records; with 1 the second would be
  // refused as data after the last element. find runs on a separate copy of the header, which is
  // fine because it returns an offset and not an iterator.
  const std::string dropped = std::string(kAsciiTriangleHeader).replace(std::string(kAsciiTriangleHeader).find("face 1"), 6, "face 2") +
                              "0 0 0\n1 0 0\n0 1 0\n3 0 1 1\n3 0 1 2\n";
  const struct {
    const char* name;
    std::string ply;  // empty: the sample file of that name
  } cases[] = {{"sphere.ply", ""}, {"colored_tetra.ply", ""}, {"binary cube", BinaryCube()},
               {"five triangles on one pair", fan}, {"dropped face", dropped}};
  for (const auto& c : cases) {
    // The constructor, for a path or for content, is chosen at run time, so the object is made on
    // the heap, where both branches have the same type.
    std::unique_ptr<PlyLoaded> l = c.ply.empty() ? std::make_unique<PlyLoaded>(fs::path(TEST_DATA_DIR) / c.name)
                                              : std::make_unique<PlyLoaded>(c.ply);
    ASSERT_EQ(l->result, 0) << c.name << ": " << l->text;
    ExpectListsOfAWholeBuild(l->mesh.h, c.name);
  }
}

TEST(PLYImport, BadFilesAreRefusedWithAText) {
  std::string cut = BinaryCube();
  // 11 is the length of "end_header\n". Of the 20 bytes kept after it, 15 are the first vertex and
  // 5 belong to the second.
  cut.resize(cut.find("end_header\n") + 11 + 20);  // inside the second vertex
  std::string bigList = BinaryCube();
  // Skips the eight vertex records, 120 bytes, to the count byte of the first quad. 200 corners
  // need 800 bytes and only 101 follow. The file keeps its full length, so the check of the counts
  // passes and the error has to come from reading the list.
  bigList[bigList.find("end_header\n") + 11 + 8 * 15] = static_cast<char>(200);  // first face: 200 corners
  std::string seventhQuad = BinaryCube();
  // A well-formed seventh record under a header that declares six, so the surplus itself is the
  // fault and not its content.
  Put<std::uint8_t>(seventhQuad, 4);
  for (const std::int32_t v : {0, 1, 3, 2}) Put<std::int32_t>(seventhQuad, v);
  // Two checks are told apart here. "exceed" means the declared counts need more bytes than the
  // file has left; "ends inside a record" means they passed that check but the data ran out while
  // reading. 2000000000 fits a 32-bit integer and needs the first check, 4000000000 already fails
  // as a number. 1e300 is a valid double but infinite as a float, hence the error about the
  // coordinate.
  const struct {
    const char* name;
    std::string ply;
    const char* text;  // expected part of the error text
  } cases[] = {
      {"face index 7 of 3", std::string(kAsciiTriangleHeader) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n", "vertex index"},
      {"negative face index", std::string(kAsciiTriangleHeader) + "0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n", "vertex index"},
      {"vertex count 4 000 000 000",
       "ply\nformat ascii 1.0\nelement vertex 4000000000\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n",
       "invalid integer"},
      {"vertex count beyond the file",
       "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n",
       "exceed"},
      {"negative count",
       "ply\nformat ascii 1.0\nelement vertex -3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n",
       "negative"},
      {"binary file cut inside a vertex", cut, "exceed"},
      {"binary list longer than the file", bigList, "ends inside a record"},
      {"list count -3", std::string(kAsciiTriangleHeader) + "0 0 0\n1 0 0\n0 1 0\n-3 0 1 2\n", "list count"},
      {"no end_header", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\n", "end_header"},
      {"ascii file ending early", std::string(kAsciiTriangleHeader) + "0 0 0\n1 0 0\n", "exceed"},
      {"ascii file ending early after a comment",
       std::string(kAsciiTriangleHeader) + "0 0 0\n1 0 0\n# a comment long enough to pass the count check\n",
       "ends inside a record"},
      {"nan coordinate", std::string(kAsciiTriangleHeader) + "nan 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", "invalid"},
      // Found by fuzzing: converting the colour to an integer overflowed.
      {"colour beyond every integer",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 1\n"
       "property list uchar int vertex_indices\nend_header\n0 0 0 2.5e83 0 0\n1 0 0 1 2 3\n0 1 0 1 2 3\n3 0 1 2\n",
       "invalid PLY colour value"},
      {"face texture number beyond every integer", TexturedFan(true, " 6 0.1 0.2 0.3 0.4 0.5 0.6 1e12"),
       "invalid PLY texture number"},
      {"infinite coordinate", std::string(kAsciiTriangleHeader) + "1e300 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", "coordinate"},
      {"face first",
       "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\nelement vertex 3\n"
       "property float x\nproperty float y\nproperty float z\nend_header\n",
       "Vertex isnot the first element"},
      {"two colours", "ply\nelement vertex 1\nproperty uchar red\nproperty uchar green\nend_header\n",
       "incomplete colorinformation in nodes found"},
      {"format in capitals", "ply\nformat ASCII 1.0\nend_header\n", "Error reading format"},
      {"unknown list", "ply\nelement face 1\nproperty list uchar int corners\nend_header\n", "Cannot read List"},
      {"float face list", "ply\nelement face 1\nproperty list uchar float vertex_indices\nend_header\n",
       "Cannot read Facelist"},
      // Records beyond the declared counts were ignored: a face lost.
      {"ascii face beyond the face count", std::string(kAsciiTriangleHeader) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 2 1\n",
       "PLY data after the last element"},
      {"binary face beyond the face count", seventhQuad, "PLY data after the last element"},
      {"ascii record beyond a later element",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nelement extra 1\nproperty float w\nend_header\n"
       "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n7\n8\n",
       "PLY data after the last element"},
      {"one byte after a binary file", BinaryCube() + "x", "PLY data after the last element"},
  };
  // The expected text is a part of the message, so a case passes if the message contains it
  // anywhere; it should be specific enough not to match a neighbouring error.
  for (const auto& c : cases) {
    PlyLoaded l(c.ply);
    EXPECT_EQ(l.result, 6) << c.name;
    EXPECT_EQ(l.mesh.h, nullptr) << c.name;
    EXPECT_NE(l.text.find(c.text), std::string::npos) << c.name << ": " << l.text;
  }
}

}  // namespace
