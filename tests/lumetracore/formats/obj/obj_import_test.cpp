// OBJ import through lumetracore_meshimporter_loadobj, and the reader's
// stream entry for what the boundary cannot show (dropped-face count).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_MeshInformation_FaceGroups.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_OBJ.h"
#include "obj_test_support.h"

namespace {

using namespace objtest;

// Binary mode keeps "\r\n" and other control bytes exactly as the test wrote them.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// GetFaceCount also counts records that are no longer valid faces, so tests that expect a number
// of triangles filter the records here.
std::int32_t ValidFaces(TQGM_BasicMesh& m) {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < m.GetFaceCount(); ++i) n += QGM_IsFaceValid(m.GetFace(i)) ? 1 : 0;
  return n;
}

// Sums unsigned triangle areas, so overlapping triangles make the total too large instead of
// cancelling out.
double Area(TQGM_BasicMesh& m) {
  double a = 0;
  for (std::int32_t i = 0; i < m.GetFaceCount(); ++i)
    if (QGM_IsFaceValid(m.GetFace(i))) a += QGM_GetFaceArea(m.GetFace(i));
  return a;
}

// Loads OBJ text (and optional files beside it) through the export.
struct Loaded {
  // Declared before mesh, so mesh is destroyed first, while the context and importer handles still
  // exist.
  Session s;
  Handle mesh;
  // Starts at a value that is neither the 0 of success nor the 6 the tests expect for a refused
  // file.
  std::int32_t result = -1;
  std::string text;
  // Files beside the OBJ are written first, since the load follows at once and looks for its
  // "mtllib" names. FreshFolder empties the same folder for each Loaded, so a second one in a test
  // removes the files of the first; only the loaded mesh and its results remain usable.
  Loaded(const std::string& obj, const std::vector<std::pair<std::string, std::string>>& beside = {}) {
    const fs::path folder = FreshFolder("obj_import");
    for (const auto& f : beside) WriteText(folder / f.first, f.second);
    const fs::path path = folder / "in.obj";
    WriteText(path, obj);
    // The result is stored, not asserted, so that tests of bad input can use this type too. The
    // message is fetched right after the call, before anything else uses the importer.
    result = lumetracore_meshimporter_loadobj(s.importer.h, &mesh.h, path.c_str());
    text = LastText(s.importer.h);
  }
};

TEST(OBJImport, QuadCubeIsClosedWithOneGroupRecordPerQuad) {
  Session s;
  Handle mesh;
  Load(s, mesh, fs::path(TEST_DATA_DIR) / "cube-quad.obj");
  const Counts c = CountsOf(mesh.h);
  // Six quads become 12 triangles. The 12 cube edges and one diagonal per quad give 18 edges, and
  // 8 - 18 + 12 = 2, as for any closed surface without holes through it. The volume of 8 is that
  // of a cube with side 2.
  EXPECT_EQ(c.vertices, 8u);
  EXPECT_EQ(c.edges, 18u);
  EXPECT_EQ(c.faces, 12u);
  EXPECT_NEAR(c.volume, 8.0f, 1e-5);
  TQGM_BasicMesh& m = Basic(mesh.h);
  EXPECT_TRUE(m.IsClosed());
  EXPECT_TRUE(m.IsConsistentlyOriented());
  // The cast is unchecked, so the number passed to GetInformation must belong to the class named
  // in the cast.
  auto* groups = static_cast<TQGM_MeshInformation_FaceGroups*>(m.GetInformation(11));
  ASSERT_NE(groups, nullptr);
  ASSERT_EQ(groups->GetGroupCount(), 1);
  std::string name;
  const TQGM_FaceGroupRecord first = *groups->GetRecord(0);
  ASSERT_TRUE(groups->GetGroupName(first.GroupId, name));
  EXPECT_EQ(name.substr(0, 5), "quads");
  // More than 32 further characters must follow the "quads" prefix.
  EXPECT_GT(name.size(), 5u + 32u);
  for (std::int32_t f = 0; f < 12; ++f) {
    const TQGM_FaceGroupRecord r = *groups->GetRecord(f);
    EXPECT_EQ(r.GroupId, first.GroupId);
    EXPECT_EQ(r.Tag, 1);
    // Both triangles of a quad carry the same element number, counted from 1: faces 0 and 1 have
    // 1, faces 10 and 11 have 6.
    EXPECT_EQ(r.Element, f / 2 + 1) << f;
  }
}

// Global because the status callback is a plain function without a user pointer. A test clears it
// before loading, so that values from an earlier run do not mix in.
std::vector<double> gProgress;
void RecordProgress(double progress, const char*) { gProgress.push_back(progress); }

TEST(OBJImport, ProgressFollowsTheFilePosition) {
  Session s;
  ASSERT_EQ(lumetracore_context_setstatuscallback(s.context.h, RecordProgress), 0);
  gProgress.clear();
  Handle mesh;
  Load(s, mesh, fs::path(TEST_DATA_DIR) / "fandisk.obj");
  ASSERT_GE(gProgress.size(), 5u);
  EXPECT_TRUE(std::is_sorted(gProgress.begin(), gProgress.end()));
  EXPECT_GE(gProgress.front(), 0.0);
  EXPECT_LE(gProgress.back(), 1.0);
  // The last report need not be exactly 1; it has to show that reporting went on until near the
  // end of the file.
  EXPECT_GT(gProgress.back(), 0.9);
}

TEST(OBJImport, SampleModelsLoadWithTheirCounts) {
  struct TCase {
    const char* File;
    std::uint32_t Vertices, Faces;
  };
  // Zero counts mean "not compared": the torus is checked for volume and orientation only. The
  // bunny's numbers fit a closed triangle mesh of sphere shape, where faces = 2 * vertices - 4: 2
  // * 37706 - 4 = 75408.
  for (const TCase& k : {TCase{"bunny.obj", 37706, 75408}, TCase{"torus-quad.obj", 0, 0}}) {
    SCOPED_TRACE(k.File);
    Session s;
    Handle mesh;
    Load(s, mesh, fs::path(TEST_DATA_DIR) / k.File);
    const Counts c = CountsOf(mesh.h);
    if (k.Vertices != 0) {
      EXPECT_EQ(c.vertices, k.Vertices);
      EXPECT_EQ(c.faces, k.Faces);
    }
    EXPECT_GT(c.volume, 0.0f);
    EXPECT_TRUE(Basic(mesh.h).IsConsistentlyOriented());
  }
}

TEST(OBJImport, MaterialColoursGoToEveryCorner) {
  // Two triangles of a square: the first red, the second with a material
  // that has no colour.
  const Loaded l(
      "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
      "usemtl red\nf 1 2 3\nusemtl plain\nf 1 3 4\n",
      {{"m.mtl", "newmtl red\nKa 0.2 0.2 0.2\nKd 1 0 0\n\nnewmtl plain\nKs 1 1 1\n"}});
  ASSERT_EQ(l.result, 0) << l.text;
  TQGM_BasicMesh& m = Basic(l.mesh.h);
  auto* colors = static_cast<TQGM_MeshInformation_ColoredNodes*>(m.GetInformation(2));
  ASSERT_NE(colors, nullptr);
  for (std::int32_t k = 0; k < 3; ++k) {
    // Red sits in the lowest byte, so "Kd 1 0 0" becomes 0x0000FF. The second material has only a
    // "Ks" line, which does not count as its colour, and its corners get 0x080808.
    EXPECT_EQ(colors->GetCorners(0)[k], 0x0000FFu);
    EXPECT_EQ(colors->GetCorners(1)[k], 0x080808u);
  }
  EXPECT_EQ(m.GetInformation(1), nullptr);  // no texture, no texture coordinates
}

TEST(OBJImport, TexturedFacesTakeTheirCoordinates) {
  // The image is missing: the texture stays empty, the records are kept.
  const Loaded l(
      "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.1 0.2\nvt 0.3 0.4\nvt 0.5 0.6\n"
      "usemtl wood\nf 1/1/1 2/2/2 3/3/3\nusemtl other\nf 1/1 3/3 2/2\n",
      {{"m.mtl", "newmtl wood\nmap_Kd tex/Wood.png\nnewmtl wood2\nmap_Kd other/wood.PNG\n"}});
  ASSERT_EQ(l.result, 0) << l.text;
  TQGM_BasicMesh& m = Basic(l.mesh.h);
  auto* tex = static_cast<TQGM_MeshInformation_TexCoords*>(m.GetInformation(1));
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->GetTextureCount(), 1);  // one file for both materials
  const TQGM_TexCoordRecord r = *tex->GetRecord(0);
  // Copied to a local first, because the EXPECT macros take their arguments by reference and a
  // field of a packed record cannot be bound that way.
  const std::uint16_t id = r.TextureId;
  EXPECT_EQ(id, 1);
  const TQGM_FaceNodes nodes = QGM_GetFaceNodes(m.GetFace(0));
  const float expected[3][2] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
  for (std::size_t k = 0; k < 3; ++k) {
    const float u = r.UV[k][0], v = r.UV[k][1];  // the record is packed
    // The expected pair is looked up by node index, not by k, so the test holds whichever corner
    // the stored face starts with. This works because each corner in the file uses the same number
    // for "v" and "vt".
    EXPECT_FLOAT_EQ(u, expected[nodes[k]->tag][0]);
    EXPECT_FLOAT_EQ(v, expected[nodes[k]->tag][1]);
  }
  const std::uint16_t otherId = tex->GetRecord(1)->TextureId;
  EXPECT_EQ(otherId, 0);  // "other" has no texture
}

TEST(OBJImport, FaceShapes) {
  struct TCase {
    const char* Name;
    std::string Faces;
    std::int32_t Triangles;
    double Area;
  };
  // Six points of an L (notch at the upper right) in the z = 0 plane.
  const std::string points = "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\n";
  // An n-gon gives n - 2 triangles: 3 for the pentagon, 4 for the hexagon. The pentagon is the 2 x
  // 2 square less a corner triangle of 0.5, so 3.5; the L is that square less its 1 x 1 notch, so
  // 3. In the last two cases the repeated corner and the two-corner face add nothing, which leaves
  // one triangle of area 1.
  const std::vector<TCase> cases = {
      {"negative indices", "f -6 -5 -4\n", 1, 1.0},
      {"pentagon", "f 1 2 3 5 6\n", 3, 3.5},
      {"L hexagon", "f 1 2 3 4 5 6\n", 4, 3.0},
      {"L hexagon, other way round", "f 6 5 4 3 2 1\n", 4, 3.0},
      {"repeated corner", "f 1 2 2 3\n", 1, 1.0},
      {"two corners beside a triangle", "f 1 2\nf 1 2 4\n", 1, 1.0},
  };
  // A file whose only faces have no area is no mesh.
  for (const char* faces : {"f 1 2\n", "f 1 2 2 1\n", "f 1 1 1\n", "f 1 2 3 4 1 2 3 4\n"}) {
    SCOPED_TRACE(faces);
    const Loaded l(points + faces);
    // The message counts faces as written in the file, not triangles, so even the eight-corner
    // line is one face.
    EXPECT_EQ(l.result, 6);
    EXPECT_NE(l.text.find("none of its 1 faces has an area"), std::string::npos) << l.text;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Loaded l(points + c.Faces);
    ASSERT_EQ(l.result, 0) << l.text;
    TQGM_BasicMesh& m = Basic(l.mesh.h);
    EXPECT_EQ(ValidFaces(m), c.Triangles);
    EXPECT_NEAR(Area(m), c.Area, 1e-5);
    for (std::int32_t i = 0; i < m.GetFaceCount(); ++i) {
      if (QGM_IsFaceValid(m.GetFace(i))) {
        // Faces[2] is the first character after "f ". Only the reversed L has a '6' there and must
        // face down; "f -6 -5 -4" has '-' and faces up like the others. Testing each triangle
        // catches a single flipped one, which the area sum would miss.
        EXPECT_GT(QGM_GetFaceNormal(m.GetFace(i))[2] * (c.Faces[2] == '6' ? -1 : 1), 0);
      }
    }
  }
}

// Negative indices count back from the latest vertex: with three vertices read, -3 is vertex 1 and
// -1 is vertex 3.
TEST(OBJImport, NegativeIndicesEqualPositiveOnes) {
  const Loaded a("v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n");
  const Loaded b("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  ASSERT_EQ(a.result, 0);
  ASSERT_EQ(b.result, 0);
  const TQGM_FaceNodes na = QGM_GetFaceNodes(Basic(a.mesh.h).GetFace(0));
  const TQGM_FaceNodes nb = QGM_GetFaceNodes(Basic(b.mesh.h).GetFace(0));
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(na[k]->tag, nb[k]->tag);
}

// A UTF-8 byte order mark before the first line is skipped (it hid the
// first vertex and failed the first face naming the last one); a mark
// elsewhere stays foreign text.
TEST(OBJImport, ByteOrderMarkBeforeTheFirstLineIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  for (const std::string first : {"v 0 0 0\n", "# made by hand\r\nv 0 0 0\r\n", "\n\nv 0 0 0\n"}) {
    SCOPED_TRACE(first);
    const Loaded l(bom + first + "v 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_EQ(l.result, 0) << l.text;
    EXPECT_EQ(CountsOf(l.mesh.h).faces, 1u);
    EXPECT_NEAR(Area(Basic(l.mesh.h)), 0.5, 1e-6);
  }
  const Loaded inside("v 0 0 0\n" + bom + "v 1 0 0\nv 0 1 0\nf 1 2 3\n");
  EXPECT_EQ(inside.result, 6);
  EXPECT_EQ(inside.text, "wavefront parse error in line 4");
}

TEST(OBJImport, AThirdFaceOnAnEdgeGetsItsOwnEdge) {
  // Two triangles on one node triple (opposite ways) and a third on edge 1-2.
  const Loaded l("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 3 2\nf 1 2 4\n");
  ASSERT_EQ(l.result, 0) << l.text;
  TQGM_BasicMesh& m = Basic(l.mesh.h);
  EXPECT_EQ(ValidFaces(m), 3);
  for (std::int32_t i = 0; i < m.GetEdgeCount(); ++i) {
    const TQGM_Edge* e = m.GetEdge(i);
    EXPECT_TRUE(!QGM_IsEdgeValid(e) || QGM_GetEdgeFaceCount(e) >= 1) << i;
  }
  // The first two triangles share edges 1-2, 2-3 and 3-1. The third finds 1-2 already holding two
  // faces and gets a second edge there, plus 2-4 and 4-1: 3 + 3 = 6.
  EXPECT_EQ(CountsOf(l.mesh.h).edges, 6u);
}

// The node edge lists the reader makes alongside the edges are those the
// editing layer builds on the finished mesh. Cases: a sample, quads,
// vertices after faces, five triangles on one node pair (non-manifold), a
// refused polygon that leaves edges without a face (the reader discards its
// lists; the layer builds them).
TEST(OBJImport, NodeEdgeListsMadeWhileReadingMatchAWholeBuild) {
  // Returns a sample as text, so that samples and literal cases take the same path through Loaded.
  auto file = [](const char* name) {
    std::ifstream in(fs::path(TEST_DATA_DIR) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const struct {
    const char* name;
    std::string obj;
  } cases[] = {
      {"fandisk.obj", file("fandisk.obj")},
      {"cube-quad.obj", file("cube-quad.obj")},
      {"vertices after faces", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nv 0 0 1\nf 1 2 4\nf 2 3 4\nf 3 1 4\n"},
      //   apexes 3..7 around the pair 1-2
      {"five triangles on one pair",
       "v 0 0 0\nv 1 0 0\nv .5 1 0\nv .5 -1 0\nv .5 0 1\nv .5 0 -1\nv .5 1 1\n"
       "f 1 2 3\nf 1 2 4\nf 1 2 5\nf 1 2 6\nf 1 2 7\n"},
      {"refused pentagram beside a square",
       "v 0 0 0\nv 2 3 0\nv 4 0 0\nv -1 2 0\nv 5 2 0\nf 1 2 3 4 5\n"
       "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\nf 6 7 8 9\n"},
  };
  for (const auto& c : cases) {
    const Loaded l(c.obj);
    // The pentagram case must succeed too: a refused polygon does not fail the file while another
    // face still gives a mesh.
    ASSERT_EQ(l.result, 0) << c.name << ": " << l.text;
    ExpectListsOfAWholeBuild(l.mesh.h, c.name);
  }
}

TEST(OBJImport, BadInputGivesTheGenericErrorAndNoMesh) {
  const std::string three = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  struct TCase {
    std::string Text;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {three + "f 0 1 2\n", "wavefront parse error in line 4"},
      {three + "f 1 2 4\n", "wavefront parse error in line 4"},
      {three + "f -4 1 2\n", "wavefront parse error in line 4"},
      {three + "f 1\n", "wavefront parse error in line 4"},
      {"v 0 0\n", "wavefront parse error in line 1"},
      {"v nan 0 0\n", "invalid OBJ"},
      {three + "f 1 2 99999999999999999999\n", "invalid OBJ"},
  };
  for (const auto& c : cases) {
    const Loaded l(c.Text);
    EXPECT_EQ(l.result, 6) << c.Text;
    EXPECT_EQ(l.mesh.h, nullptr);
    EXPECT_EQ(l.text, c.Message);
  }
  Session s;
  Handle mesh;
  const std::string missing = (fs::path(::testing::TempDir()) / "no_such_file.obj").string();
  EXPECT_EQ(lumetracore_meshimporter_loadobj(s.importer.h, &mesh.h, missing.c_str()), 6);
  EXPECT_EQ(mesh.h, nullptr);
}

TEST(OBJImport, MissingLibraryEmptyFileJunkAndHugeLines) {
  const Loaded missing("mtllib none.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
  ASSERT_EQ(missing.result, 0) << missing.text;
  // A library that cannot be found is no error; the mesh simply carries no information records,
  // although "usemtl" names a material.
  EXPECT_EQ(Basic(missing.mesh.h).GetInformationHandler(), nullptr);

  const Loaded empty("");
  // A file without faces loads as an empty mesh, unlike one whose faces all lack an area, which is
  // refused.
  ASSERT_EQ(empty.result, 0) << empty.text;
  EXPECT_EQ(CountsOf(empty.mesh.h).faces, 0u);

  std::string junk;
  // Fixed junk, so each run sees the same bytes. 251 is prime and does not divide 7919, so every
  // value from 0 to 250 turns up, NUL and line ends included.
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 7919) % 251));
  const Loaded binary(junk);
  // Either outcome is accepted; the point is that the load returns with a result at all.
  EXPECT_TRUE(binary.result == 0 || binary.result == 6);

  // A 5 MB comment and a 2 MB face line over three vertices.
  std::string face = "v 0 0 0\nv 1 0 0\nv 0 1 0\n#" + std::string(5 << 20, 'c') + "\nf";
  while (face.size() < (7u << 20)) face += " 1 2 3";
  const Loaded huge(face + "\n");
  EXPECT_TRUE(huge.result == 0 || huge.result == 6) << huge.text;
}

TEST(OBJImport, StreamEntryCountsRefusedPolygons) {
  // A self-crossing pentagram and a proper square.
  const std::string text =
      "v 0 0 0\nv 2 3 0\nv 4 0 0\nv -1 2 0\nv 5 2 0\nf 1 2 3 4 5\n"
      "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\nf 6 7 8 9\n";
  TFastMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  // Writing leaves the position at the end of the text, and the reader starts from the current
  // position.
  stream.SetPosition(0);
  auto mesh = TQGM_Mesh_OBJFile::CreateFromStream(&stream, nullptr, nullptr);
  EXPECT_EQ(mesh->DroppedFaceCount(), 1);
  // The square's two triangles; the refused pentagram leaves no valid face behind.
  EXPECT_EQ(ValidFaces(*mesh), 2);
}

}  // namespace
