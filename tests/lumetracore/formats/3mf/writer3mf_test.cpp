// The 3MF writer over the system's lib3mf: geometry, identifiers, build
// items, per-face properties, textures and the failures that must leave the
// target as it was. Packages are read back with zlib and pugixml.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Unit_CalculationThread.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_Lib3MF.h"
#include "Unit_QGM_MeshInformation_BaseMaterial.h"
#include "Unit_QGM_MeshInformation_LoadCases.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_MeshManager.h"
#include "Unit_QGM_MeshWriter_3MF.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"
#include "Unit_ReplacingFileStream.h"
#include "mesh_test_support.h"
#include "package_reader.h"

namespace {

using package3mf::Attr;
using package3mf::Children;



// Gives each test its own target file, named after the process id and the test, so parallel runs
// don't collide. Tests write through Write or WriteOne and check the result through Read.
class Writer3MF : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the library is registered before a writer
  // needs it.
  static void SetUpTestSuite() { Lib3MF_Register(LIB3MF_FOLDER); }

  void SetUp() override {
    _file = (std::filesystem::temp_directory_path() /
             ("lumetra_w3mf_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".3mf"))
                .string();
  }
  // Removing a file that doesn't exist is no error, so tests whose write fails need no special
  // case.
  void TearDown() override { std::filesystem::remove(_file); }

  // Writes the meshes of Container to the test's file (replaced only on success).
  void Write(TMeshContainer& Container, const TCancelQuery& Cancel = TCancelQuery()) {
    // The inner scope destroys the writer before Commit, so nothing can reach the stream after it.
    // An exception from any writer call skips Commit, and the failure tests depend on that to find
    // the old file, or none, in place.
    TReplacingFileStream stream(_file);
    {
      TQGM_MeshWriter_3MF writer(&stream, false, false, "name", "");
      writer.BeginWrite();
      writer.WriteMeshes(&Container, nullptr, Cancel);
      writer.EndWrite(nullptr);
    }
    stream.Commit();
  }
  void WriteOne(TQGM_VirtualMesh& Mesh) {
    auto manager = TQGM_MeshManager::Create(false);
    auto container = TMeshContainer::Create();
    // The mesh goes in by address and stays with the caller, since some tests pass one that lives
    // on the stack. The null transform leaves the entry unmoved.
    container->AddEntry(nullptr, manager->AddMesh(&Mesh, nullptr, false), nullptr);
    Write(*container);
  }
  // Reads and indexes the file anew on each call, so it has to come after a completed Write.
  package3mf::Package Read() const { return package3mf::Package(_file); }

  std::string _file;
};

// Twelve triangles, two for each side; the tests below count on that number and on the face order.
std::unique_ptr<TQGM_BasicMesh> Cube() {
  auto mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*mesh, CubePoints(), CubeTriangles());
  return mesh;
}

// The texture stream of Bytes in the process-wide store, of the given kind.
TQGM_TextureStream* Image(const std::string& Bytes, std::uint8_t Kind) {
  auto data = std::make_unique<TFastMemoryStream>();
  data->WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  // Writing leaves the position at the end, so it is set back before the stream is handed over.
  // release() gives up the local ownership, and nothing here frees the stream afterwards.
  data->SetPosition(0);
  return GetTextureStreamManager()->AddTextureStream(data.release(), Kind, "image", true, nullptr);
}

}  // namespace

// Both container entries refer to the same manager entry, which is what makes them share one
// object. Names and transforms belong to the container entries and therefore show up on the build
// items.
TEST_F(Writer3MF, TwoEntriesOfOneMeshShareAnObjectAndKeepTheirTransforms) {
  auto mesh = Cube();
  auto manager = TQGM_MeshManager::Create(false);
  auto container = TMeshContainer::Create();
  TQGM_MeshManagerEntry* entry = manager->AddMesh(mesh.get(), nullptr, false);
  const TMMatrix moved = TMMatrix::CreateTranslation(10, 20, 30);
  container->AddEntry(nullptr, entry, nullptr)->Name = "first";
  container->AddEntry(nullptr, entry, &moved)->Name = "second";
  Write(*container);
  // The root group was filled for the call only.
  EXPECT_EQ(container->GetRootGroup()->GetEntryIDCount(), 0);

  const pugi::xml_document doc = Read().Model();
  const pugi::xml_node model = doc.child("model");
  const auto objects = Children(model.child("resources"), "object");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(Attr(objects[0], "UUID"), entry->GetUUID()->ToString());
  EXPECT_EQ(Attr(objects[0], "partnumber"), entry->GetUUID()->ToString());
  EXPECT_EQ(Attr(objects[0], "name"), "first");  // the name of the entry that made it
  const auto items = Children(model.child("build"), "item");
  ASSERT_EQ(items.size(), 2u);
  const std::string transforms[] = {Attr(items[0], "transform"), Attr(items[1], "transform")};
  // The first entry has no transform. The identity may be written out or left off, and both mean
  // the same in 3MF.
  EXPECT_TRUE(transforms[0].empty() || transforms[0] == "1 0 0 0 1 0 0 0 1 0 0 0") << transforms[0];
  // Twelve numbers, four rows of three: the first nine are the unrotated axes and the last three
  // the shift by 10, 20, 30.
  EXPECT_EQ(transforms[1], "1 0 0 0 1 0 0 0 1 10 20 30");
  EXPECT_EQ(Attr(items[0], "partnumber"), "first");
  EXPECT_EQ(Attr(items[1], "partnumber"), "second");
  // An item carries the UUID of its container entry, whereas the object above carries that of the
  // manager entry.
  EXPECT_EQ(Attr(items[1], "UUID"), container->GetEntry(1)->GetUUID()->ToString());
}

TEST_F(Writer3MF, AMeshEntryNamedWithAUUIDTextIsWrittenUnderThatUUID) {
  auto mesh = Cube();
  auto manager = TQGM_MeshManager::Create(false);
  auto container = TMeshContainer::Create();
  TQGM_MeshManagerEntry* entry = manager->AddMesh(mesh.get(), nullptr, false);
  // Here the manager entry's name reads as a UUID, so it takes the place of the entry's own UUID
  // in both object attributes. An ordinary name would leave GetUUID() in use, as in the test
  // before.
  entry->Name = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  container->AddEntry(nullptr, entry, nullptr);
  Write(*container);
  const pugi::xml_document doc = Read().Model();
  const auto objects = Children(doc.child("model").child("resources"), "object");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(Attr(objects[0], "UUID"), entry->Name);
  EXPECT_EQ(Attr(objects[0], "partnumber"), entry->Name);
}

TEST_F(Writer3MF, CornerColoursBecomeTriangleColoursWithOpaqueAlphaAndTheFirstCornerAsDefault) {
  auto mesh = Cube();
  auto* colors = new TQGM_MeshInformation_ColoredNodes(mesh->GetFaceCount());
  mesh->AddInformation(colors);
  // Corner k of face f: red f, green k, blue 7; the fourth channel 0 is dropped.
  for (std::int32_t f = 0; f < mesh->GetFaceCount(); ++f)
    colors->SetColors(f, 0x070000u | f << 0, 0x070100u | f, 0x070200u | f);
  WriteOne(*mesh);

  const package3mf::Package package = Read();
  const pugi::xml_document doc = package.Model();
  const pugi::xml_node resources = doc.child("model").child("resources");
  std::map<std::string, std::vector<std::string>> groups;  // id -> colours
  for (const pugi::xml_node& g : Children(resources, "colorgroup"))
    for (const pugi::xml_node& c : Children(g, "color")) groups[Attr(g, "id")].push_back(Attr(c, "color"));
  ASSERT_FALSE(groups.empty());
  // A triangle refers to a colour by group id and zero-based position in that group. at() throws
  // on an unknown id or position, so a dangling reference fails the test instead of reading past
  // the list.
  auto colorOf = [&](const std::string& pid, const std::string& index) {
    const auto& list = groups.at(pid);
    return list.at(std::stoul(index));
  };
  const auto objects = Children(resources, "object");
  ASSERT_EQ(objects.size(), 1u);
  // Stored colours have red in the lowest byte, while the file has red first. Corner 1 of face 3
  // is stored as 0x070103 and expected as #030107FF, with alpha FF although the stored top byte is
  // 0.
  auto hex = [](int r, int g, int b) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02XFF", r, g, b);
    return std::string(text);
  };
  // The object's default must be corner 0 of face 0, which is red 0, green 0, blue 7.
  EXPECT_EQ(colorOf(Attr(objects[0], "pid"), Attr(objects[0], "pindex")), hex(0, 0, 7));
  const auto triangles = Children(objects[0].child("mesh").child("triangles"), "triangle");
  ASSERT_EQ(triangles.size(), 12u);
  // Every face has its own red value and every corner its own green one, so a swapped face or
  // corner shows up as a wrong colour.
  for (std::size_t f = 0; f < triangles.size(); ++f) {
    const std::string pid = Attr(triangles[f], "pid");
    EXPECT_EQ(colorOf(pid, Attr(triangles[f], "p1")), hex(static_cast<int>(f), 0, 7)) << f;
    EXPECT_EQ(colorOf(pid, Attr(triangles[f], "p2")), hex(static_cast<int>(f), 1, 7)) << f;
    EXPECT_EQ(colorOf(pid, Attr(triangles[f], "p3")), hex(static_cast<int>(f), 2, 7)) << f;
  }
}

TEST_F(Writer3MF, BaseMaterialsBecomeOneGroupPerUsedGroupIdAndTheFirstFaceIsTheDefault) {
  auto mesh = Cube();
  auto* materials = new TQGM_MeshInformation_BaseMaterial(mesh->GetFaceCount());
  mesh->AddInformation(materials);
  ASSERT_TRUE(materials->AddGroupWithID(5));
  // The lowest byte is red and the highest is alpha: 0x80302010 splits into 10, 20, 30 and 80,
  // hence "#10203080" below. Unlike corner colours, base materials keep their alpha.
  materials->GetGroup(5)->AddEntry("steel", 0x80302010u);
  materials->GetGroup(5)->AddEntry("wood", 0xFF000080u);
  // Even faces get entry 1 and odd faces entry 0. Face 0 thus uses "wood", and the default index
  // has to be 1, which can't be mistaken for an index left at zero.
  for (std::int32_t f = 0; f < mesh->GetFaceCount(); ++f) *materials->GetRecord(f) = {5, 1 - f % 2};
  WriteOne(*mesh);

  const pugi::xml_document doc = Read().Model();
  const pugi::xml_node resources = doc.child("model").child("resources");
  const auto groups = Children(resources, "basematerials");
  ASSERT_EQ(groups.size(), 1u);
  const auto bases = Children(groups[0], "base");
  ASSERT_EQ(bases.size(), 2u);
  EXPECT_EQ(Attr(bases[0], "name"), "steel");
  EXPECT_EQ(Attr(bases[0], "displaycolor"), "#10203080");
  EXPECT_EQ(Attr(bases[1], "name"), "wood");
  const auto objects = Children(resources, "object");
  ASSERT_EQ(objects.size(), 1u);
  // The id in the file is compared with the group written there, not with 5, because the file may
  // number its resources differently.
  EXPECT_EQ(Attr(objects[0], "pid"), Attr(groups[0], "id"));
  EXPECT_EQ(Attr(objects[0], "pindex"), "1");
  const auto triangles = Children(objects[0].child("mesh").child("triangles"), "triangle");
  ASSERT_EQ(triangles.size(), 12u);
  for (std::size_t f = 0; f < triangles.size(); ++f) {
    EXPECT_EQ(Attr(triangles[f], "pid"), Attr(groups[0], "id"));
    EXPECT_EQ(Attr(triangles[f], "p1"), f % 2 == 0 ? "1" : "0") << f;
  }
}

TEST_F(Writer3MF, APngTextureIsStoredOnceWithItsBytesAndCornerCoordinates) {
  auto mesh = Cube();
  auto* coords = new TQGM_MeshInformation_TexCoords(mesh->GetFaceCount());
  mesh->AddInformation(coords);
  TQGM_MeshInformation_TexCoordTextureInfo* texture = coords->AddTexture();
  // The explicit length covers the eight bytes of the PNG signature. What follows is plain text,
  // so the check on the part's bytes passes only if they are stored unchanged and not encoded
  // again.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "not really an image";
  TQGM_TextureStream* stream = Image(png, QGM_TEXTURE_PNG);
  texture->SetTextureStream(stream);
  // Faces 0 and 1 use the texture, the others no texture.
  for (std::int32_t f = 0; f < 2; ++f) {
    TQGM_TexCoordRecord* r = coords->GetRecord(f);
    r->TextureId = static_cast<std::uint16_t>(texture->Id);
    // The corners get u = 0, 0.25 and 0.5 at a constant v of 0.5.
    for (int k = 0; k < 3; ++k) r->UV[k][0] = 0.25f * k, r->UV[k][1] = 0.5f;
  }
  WriteOne(*mesh);

  const package3mf::Package package = Read();
  // The part is named after the stream's UUID in lower-case hex. The cast to unsigned char is
  // needed because tolower is undefined for negative values.
  std::string hex = stream->GetUUID().ToHex();
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string part = "3D/Textures/" + hex + ".png";
  int textures = 0;
  // rfind with start 0 matches only at the beginning of the name, and the result of the comparison
  // adds 1 or 0 to the count.
  for (const std::string& name : package.Names()) textures += name.rfind("3D/Textures/", 0) == 0;
  EXPECT_EQ(textures, 1);
  ASSERT_TRUE(package.Has(part));
  const auto bytes = package.Bytes(part);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), png);
  const pugi::xml_document doc = package.Model();
  const pugi::xml_node resources = doc.child("model").child("resources");
  const auto textures2d = Children(resources, "texture2d");
  ASSERT_EQ(textures2d.size(), 1u);
  // The model refers to the part by an absolute path with a leading slash, while names in the zip
  // have none.
  EXPECT_EQ(Attr(textures2d[0], "path"), "/" + part);
  EXPECT_EQ(Attr(textures2d[0], "contenttype"), "image/png");
}

TEST_F(Writer3MF, ABmpTextureFailsWithA007AndLeavesThePreviousFile) {
  { std::ofstream(_file) << "previous"; }
  auto mesh = Cube();
  auto* coords = new TQGM_MeshInformation_TexCoords(mesh->GetFaceCount());
  mesh->AddInformation(coords);
  TQGM_MeshInformation_TexCoordTextureInfo* texture = coords->AddTexture();
  texture->SetTextureStream(Image("BM not an image", QGM_TEXTURE_BMP));
  // One face that refers to the texture is enough to make the writer handle it.
  coords->GetRecord(0)->TextureId = static_cast<std::uint16_t>(texture->Id);
  try {
    WriteOne(*mesh);
    FAIL() << "no error";
  } catch (const E3MFException& e) {
    EXPECT_STREQ(e.what(), "3mf error 0x80004005: A007 (Invalid texture type)");
  }
  // The exception left Write before Commit, so the target still holds the text put there at the
  // start.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(_file).rdbuf()), {}), "previous");
}

TEST_F(Writer3MF, InformationWithoutLoadCasesRegistersTheXmlContentTypeAndAFacelessMeshGetsNoProperties) {
  TQGM_BasicMesh empty;
  // The information is present but has room for zero faces, matching a mesh without any geometry.
  empty.AddInformation(new TQGM_MeshInformation_ColoredNodes(0));
  WriteOne(empty);
  const package3mf::Package package = Read();
  const std::string types = package.Text("[Content_Types].xml");
  // Searched as plain text, so the order and spacing of the two attributes count. The whole part
  // is printed if the search fails.
  EXPECT_NE(types.find("Extension=\"xml\" ContentType=\"application/xml\""), std::string::npos) << types;
  const pugi::xml_document doc = package.Model();
  const auto objects = Children(doc.child("model").child("resources"), "object");
  ASSERT_EQ(objects.size(), 1u);
  // Attr gives "" for a missing attribute, so this means that the object has no default property.
  EXPECT_EQ(Attr(objects[0], "pid"), "");
  EXPECT_TRUE(Children(doc.child("model").child("resources"), "colorgroup").empty());
}

TEST_F(Writer3MF, LoadCasesThroughALibraryWithoutTheLoadCaseInterfaceAreRefusedNotDropped) {
  // The refusal can be seen only with a library that lacks the interface; with a newer one the
  // write would go through.
  if (GetLib3MF().HasLoadCases()) GTEST_SKIP() << "this lib3mf has the load-case interface";
  auto mesh = Cube();
  auto* loads = new TQGM_MeshInformation_LoadCases(mesh->GetFaceCount());
  mesh->AddInformation(loads);
  loads->AddLoadCase(mesh->GetFaceCount(), "case", "id");
  try {
    WriteOne(*mesh);
    FAIL() << "no error";
  } catch (const EGeneralException& e) {
    // The message names the entry point that creates a load-case handler, the first one needed for
    // load cases.
    EXPECT_STREQ(e.what(), "could not find function lib3mf_meshobject_createloadcasehandlerutf8");
  }
  // The test put no earlier file there, so an existing one would mean that a failed write was
  // committed.
  EXPECT_FALSE(std::filesystem::exists(_file));
}

TEST_F(Writer3MF, CancelDuringTheFirstEntryWritesNothing) {
  auto mesh = Cube();
  auto manager = TQGM_MeshManager::Create(false);
  auto container = TMeshContainer::Create();
  container->AddEntry(nullptr, manager->AddMesh(mesh.get(), nullptr, false), nullptr);
  TFastMemoryStream stream;
  TQGM_MeshWriter_3MF writer(&stream, false, false, "n", "");
  int polls = 0;
  // The query answers false on the first poll and true from the second on, so the writer gets past
  // its first check and has to stop at a later one. The writer works straight on a memory stream
  // here, so the size of 0 shows that no partial package came out.
  EXPECT_THROW(writer.WriteMeshes(container.get(), nullptr, [&] { return ++polls >= 2; }), ECalculationTerminated);
  EXPECT_EQ(stream.GetSize(), 0);
  // The root group has to be emptied on the way out through the exception too, not just after a
  // successful write.
  EXPECT_EQ(container->GetRootGroup()->GetEntryIDCount(), 0);
}

TEST_F(Writer3MF, TwoEdgesJoiningTheSameNodesAreSeparatedBeforeWriting) {
  // Two tetrahedra glued along edge (0,1) only through a shared node pair:
  // faces of both meet at the same edge record pair, giving a multiple edge.
  TQGM_BasicMesh mesh;
  // The four triangles close a tetrahedron over nodes 0 to 3. Node 4 is for the face added below,
  // and node 5 belongs to no face.
  AddTriangles(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, -1}},
               {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
  // The fifth face is built from edges by hand, so that it brings its own edge between nodes 0 and
  // 1 next to the one the tetrahedron has there.
  TQGM_Edge* extra = mesh.AddEdge(mesh.GetNode(0), mesh.GetNode(1));
  TQGM_Edge* a = mesh.AddEdge(mesh.GetNode(1), mesh.GetNode(4));
  TQGM_Edge* b = mesh.AddEdge(mesh.GetNode(4), mesh.GetNode(0));
  mesh.AddFace(extra, a, b);
  WriteOne(mesh);
  const pugi::xml_document doc = Read().Model();
  const auto objects = Children(doc.child("model").child("resources"), "object");
  ASSERT_EQ(objects.size(), 1u);
  // Six points went in, so a higher count shows that nodes were duplicated to part the two edges.
  EXPECT_GT(Children(objects[0].child("mesh").child("vertices"), "vertex").size(), 6u);
}
