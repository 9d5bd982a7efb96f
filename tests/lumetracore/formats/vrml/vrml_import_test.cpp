// VRML 2.0 import through the importer's C row: geometry, the unit rule,
// transforms, switches, welding, colours, bad input, and saving and loading
// back through the exporter.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_VRML.h"
#include "Unit_UniCode.h"
#include "api_test_support.h"
#include "lumetracore.h"
#include "lumetracore_impl_base.h"
#include "lumetracore_impl_mesh.h"

namespace {

namespace fs = std::filesystem;
using apitest::Handle;
using apitest::LastText;

// Builds small VRML scenes as text, loads them through the C interface and checks the resulting
// mesh, or the error code and text. Session makes the context first, because the importer and
// exporter are created from it, and its Load writes the scene to a file before importing it.
// Counts, box and volume are read back through C calls, while Basic reaches the mesh object behind
// a handle for colours, which the tests compare corner by corner. The last two tests skip the C
// interface and read from a stream, where they can pass a progress handler or a texture source.
struct Session {
  Session() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshexporter(context.h, &exporter.h), 0);
    folder = fs::path(::testing::TempDir()) / "vrml_import";
    fs::create_directories(folder);
  }
  // Writes text to a file and loads it; the result code of the load.
  std::int32_t Load(Handle& mesh, const std::string& text, const std::string& name = "t.wrl") {
    const fs::path path = folder / name;
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the importer opens it. With the default name each load overwrites the file of
    // the one before.
    std::ofstream(path, std::ios::binary) << text;
    return lumetracore_meshimporter_loadvrml(importer.h, &mesh.h, path.c_str());
  }
  // Members are destroyed in reverse order, so the exporter and importer handles go before the
  // context they were created from.
  Handle context, importer, exporter;
  fs::path folder;
};

struct Box {
  std::array<float, 3> lo{}, hi{};
};

Box BoxOf(void* mesh) {
  Box b;
  // A failed call is recorded but does not stop the test; the box then normally still holds its
  // zeros.
  EXPECT_EQ(lumetracore_mesh_outbox(mesh, b.lo.data(), b.hi.data()), 0);
  return b;
}

std::uint32_t Faces(void* mesh) {
  std::uint32_t n = 0;
  EXPECT_EQ(lumetracore_mesh_getfacecount(mesh, &n), 0);
  return n;
}

std::uint32_t Vertices(void* mesh) {
  std::uint32_t n = 0;
  EXPECT_EQ(lumetracore_mesh_getvertexcount(mesh, &n), 0);
  return n;
}

TQGM_BasicMesh& Basic(void* mesh) {
  // Maps the C handle to the live C++ object. The reference leads into that object, so use it only
  // while the Handle that owns the mesh is alive, and only after a load that succeeded.
  auto* instance = dynamic_cast<TLumetraCoreMesh*>(FindLiveInstance(mesh));
  EXPECT_NE(instance, nullptr);
  return *instance->Mesh().GetBasicMesh();
}

// A cube of side s from the origin, six quads facing outwards.
std::string Cube(float s, const std::string& appearance = "") {
  // to_string writes six decimals, so 0.5 becomes "0.500000".
  const std::string v = std::to_string(s);
  // Points 0 to 3 go round the square at z = 0 and points 4 to 7 lie above them in the same order.
  // The first polygon, 0 3 2 1, runs against that order, so its normal points to -z, out of the
  // cube. Six quads give 12 triangles on 8 nodes, the counts the tests expect. The appearance text
  // must be a complete field of the Shape node.
  return "Shape { " + appearance +
         " geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, " + v + " 0 0, " + v + " " + v + " 0, 0 " + v +
         " 0, 0 0 " + v + ", " + v + " 0 " + v + ", " + v + " " + v + " " + v + ", 0 " + v + " " + v +
         " ] }\n coordIndex [ 0 3 2 1 -1 4 5 6 7 -1 0 1 5 4 -1 1 2 6 5 -1 2 3 7 6 -1 3 0 4 7 -1 ] } }\n";
}

// The same cube with every polygon listed the other way round (facing in).
std::string InwardCube(float s, const std::string& faceSetFields = "") {
  const std::string v = std::to_string(s);
  // The extra fields go in front of coord, inside the face set. The first polygon, 1 2 3 0, is
  // Cube's 0 3 2 1 read backwards, and the other five are reversed in the same way.
  return "Shape { geometry IndexedFaceSet { " + faceSetFields + " coord Coordinate { point [ 0 0 0, " + v +
         " 0 0, " + v + " " + v + " 0, 0 " + v + " 0, 0 0 " + v + ", " + v + " 0 " + v + ", " + v + " " + v + " " +
         v + ", 0 " + v + " " + v +
         " ] }\n coordIndex [ 1 2 3 0 -1 7 6 5 4 -1 4 5 1 0 -1 5 6 2 1 -1 6 7 3 2 -1 7 4 0 3 -1 ] } }\n";
}

// isok and the volume through the C interface.
void ExpectOutward(void* mesh, float volume, const std::string& what) {
  std::uint8_t ok = 0;
  EXPECT_EQ(lumetracore_mesh_isok(mesh, &ok), 0) << what;
  EXPECT_EQ(ok, 1) << what;
  float v = 0;
  EXPECT_EQ(lumetracore_mesh_volume(mesh, &v), 0) << what;
  // The tolerance is relative: for a cube of side 2 with volume 8 it is 0.0008.
  EXPECT_NEAR(v, volume, 1e-4f * volume) << what;
}

void ExpectBox(const Box& b, std::array<float, 3> lo, std::array<float, 3> hi, float tol) {
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(b.lo[k], lo[k], tol) << k;
    EXPECT_NEAR(b.hi[k], hi[k], tol) << k;
  }
}

}  // namespace

TEST(VRMLImport, SmallModelsAreEnlargedAboutTheirCentre) {
  Session s;
  Handle small, large, flat;
  ASSERT_EQ(s.Load(small, "#VRML V2.0 utf8\n" + Cube(0.5f)), 0) << LastText(s.importer.h);
  EXPECT_EQ(Faces(small.h), 12u);
  EXPECT_EQ(Vertices(small.h), 8u);
  // The cube spans 0 to 0.5 with its centre at 0.25. Enlarging it 1000 times about that centre
  // gives 0.25 - 250 = -249.75 and 0.25 + 250 = 250.25 on each axis.
  ExpectBox(BoxOf(small.h), {-249.75f, -249.75f, -249.75f}, {250.25f, 250.25f, 250.25f}, 1e-2f);
  std::uint8_t ok = 0;
  EXPECT_EQ(lumetracore_mesh_isok(small.h, &ok), 0);
  EXPECT_EQ(ok, 1);

  // With a side of 2 the model is left at its own size. This text also has no #VRML header line,
  // which the reader accepts.
  ASSERT_EQ(s.Load(large, Cube(2)), 0);
  EXPECT_EQ(Faces(large.h), 12u);
  ExpectBox(BoxOf(large.h), {0, 0, 0}, {2, 2, 2}, 1e-5f);

  // A flat square (no extent in z) is small too.
  ASSERT_EQ(s.Load(flat, "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 0.5 0 0, 0.5 0.5 0, "
                         "0 0.5 0 ] } coordIndex [ 0 1 2 3 ] } }"),
            0);
  // The index list ends without a closing -1, so the end of the list must close the quad too; it
  // then gives two triangles.
  EXPECT_EQ(Faces(flat.h), 2u);
  ExpectBox(BoxOf(flat.h), {-249.75f, -249.75f, 0}, {250.25f, 250.25f, 0}, 1e-2f);
}

TEST(VRMLImport, TransformsAndMaterialColour) {
  Session s;
  Handle moved, turned;
  ASSERT_EQ(s.Load(moved, "Transform { translation 10 0 0 children [ Transform { translation -1 -1 -1 children [\n" +
                              Cube(2, "appearance Appearance { material Material { diffuseColor 1 0 0 } }") +
                              "] } ] }"),
            0)
      << LastText(s.importer.h);
  // Both translations add up: x starts at 10 - 1 = 9, y and z at -1, and the cube's side of 2
  // gives the upper corner.
  ExpectBox(BoxOf(moved.h), {9, -1, -1}, {11, 1, 1}, 1e-5f);
  TQGM_BasicMesh& m = Basic(moved.h);
  // Information slot 2 holds the corner colours and slot 1 the texture coordinates. The
  // static_cast checks nothing, so the number and the type must be changed together.
  auto* colours = static_cast<TQGM_MeshInformation_ColoredNodes*>(m.GetInformation(2));
  ASSERT_NE(colours, nullptr);
  // Colours are packed as 0xBBGGRR, so pure red is 255. The single material colour must reach
  // every corner of every face.
  for (std::int32_t f = 0; f < m.GetFaceCount(); ++f)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(colours->GetCorners(f)[k], 255u);

  // (1, 0, 0) turned a quarter about z, then moved by 10 in x: near (10, 1, 0).
  // A second point at (1, 0, 2) keeps the model above 1 unit.
  ASSERT_EQ(s.Load(turned, "Transform { translation 10 0 0 children [ Transform { rotation 0 0 1 1.5707963 children "
                           "[ Shape { geometry IndexedFaceSet { coord Coordinate { point [ 1 0 0, 1 0 2, 0 0 0 ] } "
                           "coordIndex [ 0 1 2 ] } } ] } ] }"),
            0);
  // The inner rotation must be applied before the outer translation. In the other order (1, 0, 0)
  // would first become (11, 0, 0) and then turn to about (0, 11, 0).
  ExpectBox(BoxOf(turned.h), {10, 0, 0}, {10, 1, 2}, 1e-5f);
}

TEST(VRMLImport, SwitchChoosesOneChild) {
  // Children A, B, C: triangles at x = 0, 10 and 20, each of size 2.
  auto tri = [](int x) {
    // A size of 2 keeps each triangle out of the enlargement of small models, so the boxes can be
    // compared with the numbers in the file.
    const std::string a = std::to_string(x), b = std::to_string(x + 2);
    return "Shape { geometry IndexedFaceSet { coord Coordinate { point [ " + a + " 0 0, " + b + " 0 0, " + a +
           " 2 0 ] } coordIndex [ 0 1 2 -1 ] } }\n";
  };
  // The text ends with the brace that closes the Switch, so each use only has to put the opening
  // and whichChoice in front.
  const std::string choices = "choice [ " + tri(0) + tri(10) + tri(20) + " ] }";
  Session s;
  Handle b;
  ASSERT_EQ(s.Load(b, "Switch { whichChoice 1 " + choices), 0) << LastText(s.importer.h);
  EXPECT_EQ(Faces(b.h), 1u);
  // Choices count from 0, so whichChoice 1 picks the second triangle, from x = 10 to 12.
  ExpectBox(BoxOf(b.h), {10, 0, 0}, {12, 2, 0}, 1e-5f);
  // -1 selects nothing, and 5 is past the three children. Both load successfully as a mesh without
  // faces and are not errors.
  for (const char* which : {"-1", "5"}) {
    Handle none;
    ASSERT_EQ(s.Load(none, std::string("Switch { whichChoice ") + which + " " + choices), 0);
    EXPECT_EQ(Faces(none.h), 0u) << which;
  }
}

TEST(VRMLImport, SharedCoordinatesWeldIntoOneNodeSet) {
  Session s;
  Handle mesh;
  ASSERT_EQ(s.Load(mesh,
                   "Shape { geometry IndexedFaceSet { coord DEF C Coordinate { point [ 0 0 0, 2 0 0, 2 2 0, 0 2 0 ] }"
                   " coordIndex [ 0 1 2 -1 ] } }\n"
                   "Shape { geometry IndexedFaceSet { coord USE C coordIndex [ 0 2 3 -1 ] } }\n"),
            0)
      << LastText(s.importer.h);
  EXPECT_EQ(Faces(mesh.h), 2u);
  // The triangles share points 0 and 2. Without welding across the two shapes there would be 6
  // nodes instead of 4.
  EXPECT_EQ(Vertices(mesh.h), 4u);
}

TEST(VRMLImport, PerFaceAndPerVertexColours) {
  Session s;
  Handle faces, corners;
  // Three triangles over five points. Both colour variants below reuse this geometry, so their
  // colour lists must fit its three polygons or its index list.
  const std::string square =
      "coord Coordinate { point [ 0 0 0, 2 0 0, 2 2 0, 0 2 0, 4 0 0 ] } coordIndex [ 0 1 2 -1 0 2 3 -1 1 4 2 -1 ]";
  ASSERT_EQ(s.Load(faces, "Shape { geometry IndexedFaceSet { " + square +
                              " colorPerVertex FALSE color Color { color [ 1 0 0, 0 1 0, 0 0 1 ] } } }"),
            0)
      << LastText(s.importer.h);
  TQGM_BasicMesh& f = Basic(faces.h);
  auto* c = static_cast<TQGM_MeshInformation_ColoredNodes*>(f.GetInformation(2));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(f.GetFaceCount(), 3);
  // Red, green and blue as 0xBBGGRR. There is no colorIndex here, so polygon i simply takes colour
  // i, and all three of its corners get it.
  const std::uint32_t expected[] = {0x0000FF, 0x00FF00, 0xFF0000};
  for (std::int32_t i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c->GetCorners(i)[k], expected[i]) << i;

  // Here colorIndex runs parallel to coordIndex, including the -1 marks: the first polygon 0 1 2
  // takes colours 0 0 1.
  ASSERT_EQ(s.Load(corners, "Shape { geometry IndexedFaceSet { " + square +
                                " color Color { color [ 1 0 0, 0 1 0 ] } colorIndex [ 0 0 1 -1 0 1 1 -1 0 0 0 -1 ] } }"),
            0);
  TQGM_BasicMesh& v = Basic(corners.h);
  auto* cv = static_cast<TQGM_MeshInformation_ColoredNodes*>(v.GetInformation(2));
  ASSERT_NE(cv, nullptr);
  // Face 0 over coordinates 0 1 2: the node at (2, 2, 0) is green, the
  // others red.
  const TQGM_FaceNodes nodes = QGM_GetFaceNodes(v.GetFace(0));
  // Corners are recognised by position, so the check does not depend on the corner at which the
  // reader starts a face. The exact comparison works because 2 is stored exactly and the model is
  // not rescaled.
  for (int k = 0; k < 3; ++k) {
    const bool corner2 = nodes[static_cast<std::size_t>(k)]->x == 2 && nodes[static_cast<std::size_t>(k)]->y == 2;
    EXPECT_EQ(cv->GetCorners(0)[k], corner2 ? 0x00FF00u : 0x0000FFu) << k;
  }
}

TEST(VRMLImport, ShortPolygonsAreSkipped) {
  Session s;
  Handle mesh;
  ASSERT_EQ(s.Load(mesh, "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 2 0 0, 0 2 0, 5 5 5 ] }"
                         " coordIndex [ 0 1 -1 -1 0 1 2 -1 3 -1 ] colorPerVertex FALSE"
                         " color Color { color [ 1 0 0, 0 1 0, 0 0 1, 1 1 1 ] } } }"),
            0)
      << LastText(s.importer.h);
  // The list holds polygons of 2, 0, 3 and 1 corners; only the third has enough for a face.
  EXPECT_EQ(Faces(mesh.h), 1u);
  // The skipped polygons keep their places in the colour list: the
  // triangle is the third polygon and blue.
  auto* colours = static_cast<TQGM_MeshInformation_ColoredNodes*>(Basic(mesh.h).GetInformation(2));
  ASSERT_NE(colours, nullptr);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(colours->GetCorners(0)[k], 0xFF0000u);
}

TEST(VRMLImport, BadInputGivesAnErrorAndNoMesh) {
  std::string deep;
  // This nests 100000 levels deep without closing one. The reader has to refuse it by its own
  // limit, since following it by recursion could exhaust the stack and end the test process.
  for (int i = 0; i < 100000; ++i) deep += "Transform { children [ ";
  // In order: an index past the points, a negative index other than -1, a face set without coord,
  // a Coordinate without point, endless nesting, a list cut in the middle, a VRML 1.0 header, and
  // a colour index past the colours.
  const std::string cases[] = {
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 99 ] } }",
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 -2 1 ] } }",
      "Shape { geometry IndexedFaceSet { coordIndex [ 0 1 2 ] } }",
      "Shape { geometry IndexedFaceSet { coord Coordinate { } coordIndex [ 0 1 2 ] } }",
      deep,
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 1 2 3,",
      "#VRML V1.0 ascii\n",
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 ]"
      " color Color { color [ 1 0 0 ] } colorIndex [ 0 0 4 ] } }",
  };
  Session s;
  for (const std::string& text : cases) {
    // A fresh handle for each case, so the null check below shows that the failed load handed out
    // no mesh.
    Handle mesh;
    EXPECT_EQ(s.Load(mesh, text), LUMETRACORE_ERROR_GENERICEXCEPTION) << text.substr(0, 80);
    EXPECT_EQ(mesh.h, nullptr);
    EXPECT_FALSE(LastText(s.importer.h).empty());
  }
  Handle mesh;
  const fs::path missing = s.folder / "missing.wrl";
  // A file that cannot be opened counts as a failed import, whereas a null path or a null importer
  // is refused as a bad parameter with its own code.
  EXPECT_EQ(lumetracore_meshimporter_loadvrml(s.importer.h, &mesh.h, missing.c_str()),
            LUMETRACORE_ERROR_GENERICEXCEPTION);
  EXPECT_EQ(lumetracore_meshimporter_loadvrml(s.importer.h, &mesh.h, nullptr), LUMETRACORE_ERROR_INVALIDPARAM);
  EXPECT_EQ(lumetracore_meshimporter_loadvrml(nullptr, &mesh.h, missing.c_str()), LUMETRACORE_ERROR_INVALIDPARAM);
}

// Text that is no VRML scene, a cut scene and scenes whose geometry the
// reader would lose were taken for the empty mesh (or lost a part): each is
// refused with 6 and a text that starts "VRML import error".
TEST(VRMLImport, FilesThatWouldLoseTheirGeometryAreRefusedWithAText) {
  // Unlike the nested nodes, these brackets open no node at all. The valid cube behind them must
  // not rescue the file.
  const std::string brackets(1000000, '[');
  std::string deep;
  // 300 levels go past the limit of 256 that the error text names, while the text stays short.
  for (int i = 0; i < 300; ++i) deep += "Transform { children [ ";
  const struct {
    const char* name;
    std::string text;
    // A part of the expected message, enough to tell which rule refused the file. In the prototype
    // cases it includes the name, so the user learns which node could not be read.
    const char* says;
  } cases[] = {
      {"plain text", "hello world\n", "no IndexedFaceSet"},
      {"OBJ text", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "no IndexedFaceSet"},
      {"ASCII STL text",
       "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
       "endsolid t\n",
       "no IndexedFaceSet"},
      {"ASCII PLY text",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       "no IndexedFaceSet"},
      {"GTS text", "3 3 1\n0 0 0\n1 0 0\n0 1 0\n1 2\n2 3\n3 1\n1 2 3\n", "no IndexedFaceSet"},
      {"a file that ends after Shape {", "#VRML V2.0 utf8\nShape {", "no IndexedFaceSet"},
      {"a million [ before a shape", brackets + Cube(2), "where a node type"},
      {"a used PROTO whose body holds a Shape",
       "#VRML V2.0 utf8\nPROTO Part [ field SFVec3f size 1 1 1 ] { " + Cube(3) + " }\n" + Cube(2) +
           "Transform { translation 5 0 0 children [ Part { } ] }\n",
       "prototype \"Part\""},
      {"a used EXTERNPROTO", "EXTERNPROTO Part [ ] [ \"part.wrl#Part\" ]\n" + Cube(2) + "Part { }\n",
       "prototype \"Part\""},
      {"nesting past the limit", deep + Cube(2), "nested deeper than 256"},
  };
  Session s;
  for (const auto& c : cases) {
    Handle mesh;
    EXPECT_EQ(s.Load(mesh, c.text), LUMETRACORE_ERROR_GENERICEXCEPTION) << c.name;
    EXPECT_EQ(mesh.h, nullptr) << c.name;
    const std::string text = LastText(s.importer.h);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(text.rfind("VRML import error: ", 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
  }
}

// Braces in strings and comments, a byte order mark and prototypes that are
// not used (or carry no geometry) cost nothing.
TEST(VRMLImport, FilesWithStringsBomAndPrototypesAreReadWhole) {
  // Besides the plain cube of 12 faces, the last case has a face set whose lists are empty. It
  // loads as a mesh of 0 faces, unlike text with no IndexedFaceSet at all, which is refused.
  const struct {
    const char* name;
    std::string text;
    std::uint32_t faces;
  } cases[] = {
      {"UTF-8 byte order mark", "\xEF\xBB\xBF#VRML V2.0 utf8\n" + Cube(2), 12},
      {"braces in a WorldInfo title",
       "#VRML V2.0 utf8\nWorldInfo { title \"} ] { [ #\" info [ \"a \\\" } b\", \"{\" ] }\n" + Cube(2), 12},
      {"braces in a comment inside a skipped node", "Viewpoint { # } {\n description \"}\" }\n" + Cube(2), 12},
      {"an unused PROTO with a node in its interface",
       "PROTO P [ field SFNode g IndexedFaceSet { coordIndex [ ] } ] { Shape { geometry IS g } }\n" + Cube(2), 12},
      {"a used PROTO without geometry",
       "PROTO Red [ ] { Material { diffuseColor 1 0 0 } }\nRed { }\n" + Cube(2), 12},
      {"an empty face set, as written for the empty mesh",
       "Shape { geometry IndexedFaceSet { coord Coordinate { point [ ] } coordIndex [ ] } }\n", 0},
  };
  Session s;
  for (const auto& c : cases) {
    Handle mesh;
    // Loading without an error is not enough: a brace taken from a string or comment could end a
    // node early and drop the cube, which the face count below would show.
    ASSERT_EQ(s.Load(mesh, c.text), 0) << c.name << ": " << LastText(s.importer.h);
    EXPECT_EQ(Faces(mesh.h), c.faces) << c.name;
  }
}

// A used Shape or group was loaded as nothing: each USE places it again
// under its own transforms.
TEST(VRMLImport, UsedShapesAndGroupsArePlacedUnderTheirTransforms) {
  Session s;
  Handle mesh;
  ASSERT_EQ(s.Load(mesh, "DEF S " + Cube(1) +
                             "Transform { translation 5 0 0 children [ USE S ] }\n"
                             "Transform { translation 0 5 0 children [ DEF G Group { children [ USE S ] } ] }\n"
                             "Transform { translation 0 5 5 children USE G }\n"),
            0)
      << LastText(s.importer.h);
  // S is placed four times: where it is defined, at x = 5, inside G at y = 5, and through USE G at
  // (0, 5, 5). That makes 4 x 12 faces and 4 x 8 nodes, as the cubes do not touch and nothing
  // welds between them.
  EXPECT_EQ(Faces(mesh.h), 48u);
  EXPECT_EQ(Vertices(mesh.h), 32u);
  // The cube at x = 5 reaches x = 6, the one at (0, 5, 5) reaches y = 6 and z = 6.
  ExpectBox(BoxOf(mesh.h), {0, 0, 0}, {6, 6, 6}, 1e-5f);
  ExpectOutward(mesh.h, 4.0f, "four cubes");

  // A chain of groups each using the one before twice stops at a budget
  // instead of growing without end.
  std::string chain = Cube(1) + "DEF G0 Group { }\n";
  // Each group uses the one before twice, so G40 alone stands for 2 to the power 40 uses of G0,
  // about 1.1 million million, from a text of 40 short lines.
  for (int i = 1; i <= 40; ++i)
    chain += "DEF G" + std::to_string(i) + " Group { children [ USE G" + std::to_string(i - 1) + " USE G" +
             std::to_string(i - 1) + " ] }\n";
  Handle doubled;
  EXPECT_EQ(s.Load(doubled, chain), LUMETRACORE_ERROR_GENERICEXCEPTION);
  EXPECT_NE(LastText(s.importer.h).find("USE instances"), std::string::npos) << LastText(s.importer.h);
}

// Mirroring transforms and ccw FALSE reverse the faces, so models face out.
TEST(VRMLImport, MirrorsAndCcwFalseKeepModelsFacingOut) {
  // An odd number of reversals must turn the faces and an even number must leave them. scale -1 -1
  // -1 mirrors three times and so counts as one reversal; two nested mirrors cancel, and so do ccw
  // FALSE and a mirror. The replace call swaps out 0 characters, so it only inserts: 16 is the
  // length of "IndexedFaceSet {", which puts ccw TRUE just after the brace.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"scale -1 1 1", "Transform { scale -1 1 1 children [ " + Cube(2) + " ] }"},
      {"scale -1 -1 -1", "Transform { scale -1 -1 -1 children [ " + Cube(2) + " ] }"},
      {"mirror in a mirror", "Transform { scale 1 -1 1 children [ Transform { scale -1 1 1 children [ " + Cube(2) +
                                 " ] } ] }"},
      {"ccw FALSE", InwardCube(2, "ccw FALSE")},
      {"ccw TRUE", Cube(2).replace(Cube(2).find("IndexedFaceSet {") + 16, 0, " ccw TRUE ")},
      {"ccw FALSE under a mirror", "Transform { scale -1 1 1 children [ " + InwardCube(2, "ccw FALSE") + " ] }"},
  };
  Session s;
  for (const auto& c : cases) {
    Handle mesh;
    ASSERT_EQ(s.Load(mesh, c.text), 0) << c.name << ": " << LastText(s.importer.h);
    EXPECT_EQ(Faces(mesh.h), 12u) << c.name;
    // A cube of side 2 keeps its volume of 8 under any of these mirrors.
    ExpectOutward(mesh.h, 8.0f, c.name);
  }
}

// Reversed faces keep each corner's colour at its node, also when the C
// interface mirrors the loaded mesh.
TEST(VRMLImport, ReversedFacesKeepTheirCornerColours) {
  // Point i gets the colour (i / 8, 0, 0): 0xBBGGRR = floor(255 i / 8).
  std::string colours = " color Color { color [ ";
  // The scene gives no colorIndex, so coordIndex also picks the colours, and eight of them match
  // the eight points one to one.
  for (int i = 0; i < 8; ++i) colours += std::to_string(i / 8.0) + " 0 0, ";
  colours += "] } ";
  const float side = 2;
  // Finds which file point a node came from, or -1 if it matches none. Multiplying x by the sign
  // undoes the mirror; a 0 may turn into -0, which still compares equal to 0.
  auto pointOf = [side](const TQGM_Node* n, float mirrorX) {
    // The cube's corners in file order, from the node (mirrored in x by the sign).
    const float x = n->x * mirrorX, y = n->y, z = n->z;
    const float pts[8][3] = {{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0},
                             {0, 0, side}, {side, 0, side}, {side, side, side}, {0, side, side}};
    for (int i = 0; i < 8; ++i)
      if (x == pts[i][0] && y == pts[i][1] && z == pts[i][2]) return i;
    return -1;
  };
  // An ASSERT in here leaves only this lambda, not the test, so the later checks still run after
  // one fails.
  auto check = [&](void* mesh, float mirrorX, const char* what) {
    ExpectOutward(mesh, 8.0f, what);
    TQGM_BasicMesh& m = Basic(mesh);
    auto* info = static_cast<TQGM_MeshInformation_ColoredNodes*>(m.GetInformation(2));
    ASSERT_NE(info, nullptr) << what;
    for (std::int32_t f = 0; f < m.GetFaceCount(); ++f) {
      const TQGM_FaceNodes nodes = QGM_GetFaceNodes(m.GetFace(f));
      for (int k = 0; k < 3; ++k) {
        const int i = pointOf(nodes[k], mirrorX);
        ASSERT_GE(i, 0) << what;
        // The integer division gives the floor: point 3 has 255 x 3 / 8 = 95. Since each point has
        // its own value, a colour that stayed in its slot while the nodes were swapped shows up
        // here.
        EXPECT_EQ(info->GetCorners(f)[k], static_cast<std::uint32_t>(255 * i / 8)) << what << " face " << f;
      }
    }
  };
  Session s;
  Handle mirrored, inward, scaled;
  // Replacing 0 characters at "coord " inserts the colour field in front of coord. The trailing
  // space matters, as it keeps the search from matching coordIndex.
  ASSERT_EQ(s.Load(mirrored, "Transform { scale -1 1 1 children [ " + Cube(side).replace(Cube(side).find("coord "), 0, colours) + " ] }"), 0)
      << LastText(s.importer.h);
  check(mirrored.h, -1, "scale -1 1 1 in the file");
  ASSERT_EQ(s.Load(inward, InwardCube(side, "ccw FALSE" + colours)), 0) << LastText(s.importer.h);
  check(inward.h, 1, "ccw FALSE");
  ASSERT_EQ(s.Load(scaled, Cube(side).replace(Cube(side).find("coord "), 0, colours)), 0);
  // The same mirror as in the first case, but applied to the loaded mesh instead of written in the
  // file.
  const float factors[3] = {-1, 1, 1};
  ASSERT_EQ(lumetracore_mesh_scale(scaled.h, factors), 0);
  check(scaled.h, -1, "lumetracore_mesh_scale -1 1 1");
}

TEST(VRMLImport, SampleFiles) {
  struct Case {
    const char* file;
    // These counts belong to the sample files; holes.wrl's 8288 is expected again in the progress
    // test below.
    std::uint32_t faces;
  } cases[] = {{"sphere.wrl", 320}, {"holes.wrl", 8288}};
  Session s;
  for (const Case& c : cases) {
    Handle mesh;
    const std::string path = std::string(TEST_DATA_DIR) + "/" + c.file;
    ASSERT_EQ(lumetracore_meshimporter_loadvrml(s.importer.h, &mesh.h, path.c_str()), 0) << LastText(s.importer.h);
    EXPECT_EQ(Faces(mesh.h), c.faces) << c.file;
  }
}

TEST(VRMLImport, SavedBunnyLoadsBack) {
  Session s;
  Handle bunny, back;
  const std::string sample = std::string(TEST_DATA_DIR) + "/bunny.obj";
  ASSERT_EQ(lumetracore_meshimporter_loadobj(s.importer.h, &bunny.h, sample.c_str()), 0) << LastText(s.importer.h);
  const fs::path path = s.folder / "bunny.wrl";
  ASSERT_EQ(lumetracore_meshexporter_savevrml(s.exporter.h, bunny.h, path.c_str()), 0) << LastText(s.exporter.h);
  ASSERT_EQ(lumetracore_meshimporter_loadvrml(s.importer.h, &back.h, path.c_str()), 0) << LastText(s.importer.h);
  EXPECT_EQ(Faces(back.h), Faces(bunny.h));
  // The file holds faces by index and the reader welds equal positions, so the node count must
  // come back without splitting or merging.
  EXPECT_EQ(Vertices(back.h), Vertices(bunny.h));
  // A file of this library keeps its size, also under 1 unit (no unit
  // guess), and its exact positions.
  const Box a = BoxOf(bunny.h), b = BoxOf(back.h);
  // Compared with EXPECT_EQ and no tolerance, so even a rounding in the last place would fail.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(b.lo[k], a.lo[k]) << k;
    EXPECT_EQ(b.hi[k], a.hi[k]) << k;
  }
}

TEST(VRMLImport, CornerColoursSurviveSavingAndLoading) {
  // Channel values k / 255 written with six decimals must come back as k,
  // also where the written text lies just below k / 255 (2 / 255 gives
  // "0.007843").
  Session s;
  Handle first, back;
  ASSERT_EQ(s.Load(first, "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 2 0 0, 0 2 0, 2 2 0 ] }"
                          " coordIndex [ 0 1 2 -1 1 3 2 -1 ] color Color { color [ 0.007843 0.5 1, 0.2 0.4 0.6 ] }"
                          " colorPerVertex FALSE } }"),
            0)
      << LastText(s.importer.h);
  const fs::path path = s.folder / "colours.wrl";
  ASSERT_EQ(lumetracore_meshexporter_savevrml(s.exporter.h, first.h, path.c_str()), 0) << LastText(s.exporter.h);
  ASSERT_EQ(lumetracore_meshimporter_loadvrml(s.importer.h, &back.h, path.c_str()), 0) << LastText(s.importer.h);
  auto colours = [](void* mesh) {
    TQGM_BasicMesh& m = Basic(mesh);
    auto* info = static_cast<TQGM_MeshInformation_ColoredNodes*>(m.GetInformation(2));
    std::vector<std::uint32_t> all;
    // Without colour information the list is empty, which the size check on the loaded mesh then
    // catches.
    if (info == nullptr) return all;
    for (std::int32_t f = 0; f < m.GetFaceCount(); ++f)
      for (int k = 0; k < 3; ++k) all.push_back(info->GetCorners(f)[k]);
    return all;
  };
  const std::vector<std::uint32_t> before = colours(first.h);
  // Two faces with three corners each.
  ASSERT_EQ(before.size(), 6u);
  // 0.007843 x 255 is 1.999965 and must give 2, so a plain floor would be one too low. 0.5 x 255
  // is 127.5 and must give 127, so rounding to nearest would be one too high. The conversion has
  // to satisfy both.
  EXPECT_EQ(before[0], 2u + 256u * 127u + 65536u * 255u);
  EXPECT_EQ(colours(back.h), before);
}

TEST(VRMLImport, ProgressFollowsTheFilePosition) {
  std::vector<std::int32_t> seen;
  TProgressHandler progress([&seen](std::int32_t percent, const std::string&) { seen.push_back(percent); });
  // Drops anything the handler may have reported while it was being built, so the list holds only
  // what the load reports.
  seen.clear();
  TUniCodeFileStream stream(std::string(TEST_DATA_DIR) + "/holes.wrl", fmOpenRead | fmShareDenyWrite);
  const auto mesh = TQGM_Mesh_VRMLFile::CreateFromStream(&stream, nullptr, &progress);
  EXPECT_EQ(mesh->GetFaceCount(), 8288);
  ASSERT_FALSE(seen.empty());
  // Equal neighbours are allowed; the percentage may only not go back.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
  EXPECT_LE(seen.back(), 100);
  // The last report need not be exactly 100, but it must show that the stream was followed nearly
  // to its end.
  EXPECT_GE(seen.back(), 90);
}

TEST(VRMLImport, TextureByFileNameWithCornerCoordinates) {
  // Records the names asked for; has no images.
  struct TNames : TQGM_TextureDataSource {
    std::unique_ptr<TStream> OpenTextureStream(const std::string& name) override {
      asked.push_back(name);
      // A null stream means there is no image. The load must still succeed and keep the texture
      // coordinates.
      return nullptr;
    }
    std::vector<std::string> asked;
  } source;
  const std::string text =
      "Shape { appearance Appearance { texture ImageTexture { url [ \"maps/wood.png\" \"other.png\" ] } }\n"
      " geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 2 0 0, 0 2 0 ] } coordIndex [ 0 1 2 -1 ]\n"
      " texCoord TextureCoordinate { point [ 0.25 0.5, 1 0, 0 1.5 ] } } }";
  TFastMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  // Writing leaves the position at the end, and the reader starts from the current one.
  stream.SetPosition(0);
  const auto mesh = TQGM_Mesh_VRMLFile::CreateFromStream(&stream, &source, nullptr);
  // The folder "maps/" is cut off, and only the first url is asked for, once, even though no image
  // came back for it.
  ASSERT_EQ(source.asked, std::vector<std::string>{"wood.png"});
  auto* info = static_cast<TQGM_MeshInformation_TexCoords*>(mesh->GetInformation(1));
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(mesh->GetFaceCount(), 1);
  const TQGM_TexCoordRecord* r = info->GetRecord(0);
  ASSERT_NE(r, nullptr);
  // The texture keeps its number although its image could not be opened.
  EXPECT_EQ(r->TextureId, 1);
  // Each corner keeps the coordinate of its point (1.5 is not clamped).
  const TQGM_FaceNodes nodes = QGM_GetFaceNodes(mesh->GetFace(0));
  for (std::size_t k = 0; k < 3; ++k) {
    const float x = nodes[k]->x, y = nodes[k]->y;
    // Works out the expected pair from the node's position, so the corner order does not matter:
    // (2, 0) has (1, 0), (0, 2) has (0, 1.5) and the origin has (0.25, 0.5). There is no
    // texCoordIndex, so the coordinates follow coordIndex.
    const float u = x > 0 ? 1.0f : (y > 0 ? 0.0f : 0.25f), v = x > 0 ? 0.0f : (y > 0 ? 1.5f : 0.5f);
    EXPECT_FLOAT_EQ(r->UV[k][0], u) << k;
    EXPECT_FLOAT_EQ(r->UV[k][1], v) << k;
  }
}
