// The 3MF writer's support structures and attachments over the system's
// lib3mf: support objects and components, the support-structures text,
// history, surface regions, parametric parts, no-build zones and the
// package thumbnail. Packages are read back with zlib and pugixml.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "Unit_FastMemoryStream.h"
#include "Unit_Lib3MF.h"
#include "Unit_QGM_MeshInformation_History.h"
#include "Unit_QGM_MeshInformation_LoadCases.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_QGM_MeshManager.h"
#include "Unit_QGM_MeshWriter_3MF.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"
#include "Unit_ReplacingFileStream.h"
#include "Unit_SupportGenerator.h"
#include "mesh_test_support.h"
#include "package_reader.h"

namespace {

using package3mf::Attr;
using package3mf::Children;

// One anchor, stored under a translation by 10 along x.
const char* kSupportDocument =
    "<support_datastructure><anchor id=\"7\" role_id=\"0\" posistion=\"11.00|2.00|3.00\" "
    "normal=\"0.00|0.00|1.00\"/><matrix>1 0 0 0 0 1 0 0 0 0 1 0 10 0 0 1</matrix></support_datastructure>";

// Scales the points of CubePoints() by Size about the origin and joins them with CubeTriangles().
// The tests rely on the resulting 12 triangles when they count the faces of support objects. The
// caller keeps the mesh, while the manager is handed the plain pointer, so the mesh has to live
// until the export is done.
std::unique_ptr<TQGM_BasicMesh> Box(float Size) {
  auto mesh = std::make_unique<TQGM_BasicMesh>();
  std::vector<TVector3f> points = CubePoints();
  for (TVector3f& p : points) p = {p[0] * Size, p[1] * Size, p[2] * Size};
  AddTriangles(*mesh, points, CubeTriangles());
  return mesh;
}

// Support information on Mesh: faces for which Closed(f) holds get the
// closed flag; Document (when not null) becomes the support data.
TQGM_MeshInformation_SupportInformation* AddSupportInformation(TQGM_BasicMesh& Mesh, bool (*Closed)(std::int32_t),
                                                                 const char* Document) {
  // The records are sized by the face count at this moment, so the mesh needs all its faces before
  // this call. The pointer is handed to Mesh and is not deleted here.
  auto* info = new TQGM_MeshInformation_SupportInformation(Mesh.GetFaceCount());
  Mesh.AddInformation(info);
  // These flags decide the split at export: faces with 1 go to the closed support object, faces
  // with 0 to the open one. With f < 4 on a box, faces 0 to 3 are closed and the other 8 are open.
  for (std::int32_t f = 0; f < Mesh.GetFaceCount(); ++f) info->GetRecord(f)->Flags = Closed(f) ? 1 : 0;
  if (Document != nullptr) {
    TFastMemoryStream source;
    source.WriteBuffer(Document, static_cast<std::int64_t>(std::strlen(Document)));
    // Malformed text has to pass here without an error: the test with the cut-off document calls
    // this outside its try block and expects the exception from the export.
    info->LoadSupportStream(&source);
  }
  return info;
}

// Each test fills _container with entries whose meshes are registered in _manager, calls Write to
// export them to _file, and checks the package that Read opens again. Write also stores the UUID
// texts of the objects it made in the container's entries, so a test can match an entry to its
// objects afterwards.
class Attachments3MF : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so lib3mf is registered before a writer is made.
  static void SetUpTestSuite() { Lib3MF_Register(LIB3MF_FOLDER); }
  void SetUp() override { _file = (std::filesystem::temp_directory_path() / "attachments.3mf").string(); }

  // Writes Container to the file (replaced only on success); Prepare may
  // set up the writer first.
  void Write(TMeshContainer& Container, const std::function<void(TQGM_MeshWriter_3MF&)>& Prepare = nullptr) {
    // The package goes through this stream and takes the place of the old file at Commit. An
    // exception from the writer leaves the function before that, so the previous file stays, which
    // the test with the malformed document checks.
    TReplacingFileStream stream(_file);
    {
      TQGM_MeshWriter_3MF writer(&stream, false, false, "name", "");
      // Thumbnails and other settings have to be in place before BeginWrite.
      if (Prepare) Prepare(writer);
      writer.BeginWrite();
      writer.WriteMeshes(&Container, nullptr, TCancelQuery());
      writer.EndWrite(nullptr);
    }
    // The inner scope has ended the writer by now, so whatever it still does to the stream on
    // destruction comes before the commit.
    stream.Commit();
  }
  package3mf::Package Read() const { return package3mf::Package(_file); }
  // The objects of the model by id.
  static std::map<std::string, pugi::xml_node> Objects(const pugi::xml_document& Doc) {
    // The nodes are handles into Doc, so Doc must outlive the map. The keys are texts and sort as
    // such, "10" before "2", so the order of the map is not the order of the objects in the file.
    std::map<std::string, pugi::xml_node> objects;
    for (const pugi::xml_node& o : Children(Doc.child("model").child("resources"), "object")) objects[Attr(o, "id")] = o;
    return objects;
  }
  // pugixml gives an empty node for a missing child, so an object made of components counts 0
  // triangles instead of failing.
  static std::size_t Triangles(const pugi::xml_node& Object) {
    return Children(Object.child("mesh").child("triangles"), "triangle").size();
  }
  // Leaves out the four parts that belong to the model itself: the content types, the package
  // relationships, the model and the model's relationships. What remains are the attachments and
  // the thumbnail, so an empty result means that nothing was attached.
  static std::vector<std::string> AttachmentNames(const package3mf::Package& Package) {
    std::vector<std::string> names;
    for (const std::string& n : Package.Names())
      if (n != "[Content_Types].xml" && n != "_rels/.rels" && n != "3D/3dmodel.model" &&
          n != "3D/_rels/3dmodel.model.rels")
        names.push_back(n);
    return names;
  }

  // Declared before _container and therefore destroyed after it, since the container's entries
  // refer to entries of the manager.
  std::unique_ptr<TQGM_MeshManager> _manager = TQGM_MeshManager::Create(false);
  std::unique_ptr<TMeshContainer> _container = TMeshContainer::Create();
  std::string _file;
};

}  // namespace

// With no open face there is no open support object, which leaves three objects: the part's mesh,
// the closed support and a components object that joins the two.
TEST_F(Attachments3MF, AllClosedSupportFacesGiveOneSolidSupportObjectAndTheSupportMeshKeepsItsTags) {
  auto part = Box(10), support = Box(2);
  AddSupportInformation(*support, [](std::int32_t) { return true; }, kSupportDocument);
  // Gives each face a tag of its own, 40 to 51, so that the check after the export notices a
  // writer that uses the tags for its own numbering and does not put them back.
  for (std::int32_t f = 0; f < support->GetFaceCount(); ++f) support->GetFace(f)->tag = 40 + f;
  TMeshContainerEntry* entry = _container->AddEntry(nullptr, _manager->AddMesh(part.get(), nullptr, false), nullptr);
  entry->Name = "e";
  const TMMatrix up = TMMatrix::CreateTranslation(0, 0, 5);
  entry->SetSupport(_manager->AddMesh(support.get(), nullptr, true), &up);
  Write(*_container);

  for (std::int32_t f = 0; f < support->GetFaceCount(); ++f) EXPECT_EQ(support->GetFace(f)->tag, 40 + f);
  const package3mf::Package package = Read();
  const pugi::xml_document doc = package.Model();
  const auto objects = Objects(doc);
  ASSERT_EQ(objects.size(), 3u);
  // The three objects are told apart by name and content, not by id, since the ids are the
  // writer's choice.
  pugi::xml_node closed, components, mesh;
  for (const auto& [id, o] : objects) {
    if (Attr(o, "name") == "e_closedsupport") closed = o;
    else if (o.child("components")) components = o;
    else mesh = o;
  }
  // An empty pugixml node converts to false, so this stops the test when one of the three roles
  // was not found.
  ASSERT_TRUE(closed && components && mesh);
  EXPECT_EQ(Attr(closed, "type"), "solidsupport");
  EXPECT_EQ(Triangles(closed), 12u);
  // The export has written these texts into the entry. A kind of support that was not produced
  // leaves its text empty.
  EXPECT_EQ(entry->ClosedSupportUUIDText, Attr(closed, "UUID"));
  EXPECT_EQ(entry->OpenSupportUUIDText, "");
  EXPECT_EQ(entry->PartObjectUUIDText, Attr(components, "UUID"));
  EXPECT_EQ(Attr(components, "name"), "e");
  const auto parts = Children(components.child("components"), "component");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(Attr(parts[0], "objectid"), Attr(mesh, "id"));
  EXPECT_EQ(Attr(parts[1], "objectid"), Attr(closed, "id"));
  // A 3MF transform lists twelve numbers, row by row, with the translation in the last three: the
  // identity followed by 0 0 5 is the placement "up".
  EXPECT_EQ(Attr(parts[1], "transform"), "1 0 0 0 1 0 0 0 1 0 0 5");
  const auto items = Children(doc.child("model").child("build"), "item");
  // The build holds one item, the components object; the part's mesh and the support are reached
  // through it and must not be built a second time.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(Attr(items[0], "objectid"), Attr(components, "id"));
  // The entry itself was not moved, so its item carries no transform. The support's offset stands
  // at its component instead.
  EXPECT_EQ(Attr(items[0], "transform"), "");

  // The element names the closed object and the part's mesh object; its data
  // is the document re-based to the identity placement.
  EXPECT_EQ(package.Text("Support/supportstructures.xml"),
            "<supportstructures>\r\n<supportstructure closedsupport=\"" + Attr(closed, "UUID") +
                "\"  partnumber=\"" + Attr(mesh, "UUID") + "\" >\r\n" +
                SupportRebaseDocument(kSupportDocument, nullptr) + "</supportstructure>\r\n</supportstructures>");
}

// The same part and the same support are used twice under different placements. The geometry must
// be written once, and the placements must end up in the components of each entry.
TEST_F(Attachments3MF, TwoEntriesSharingASupportMeshShareOnePairOfSupportObjectsAndOneElement) {
  auto part = Box(10), support = Box(2);
  // Faces 0 to 3 are closed and 4 to 11 open, so both support objects exist and their triangle
  // counts, 4 and 8, tell them apart.
  AddSupportInformation(*support, [](std::int32_t f) { return f < 4; }, kSupportDocument);
  TQGM_MeshManagerEntry* partEntry = _manager->AddMesh(part.get(), nullptr, false);
  TQGM_MeshManagerEntry* supportEntry = _manager->AddMesh(support.get(), nullptr, true);
  const TMMatrix placements[2] = {TMMatrix::CreateTranslation(1, 0, 0), TMMatrix::CreateTranslation(0, 2, 0)};
  TMeshContainerEntry* entries[2];
  for (int i = 0; i < 2; ++i) {
    entries[i] = _container->AddEntry(nullptr, partEntry, nullptr);
    entries[i]->Name = i == 0 ? "first" : "second";
    entries[i]->SetSupport(supportEntry, &placements[i]);
  }
  Write(*_container);

  EXPECT_EQ(entries[0]->OpenSupportUUIDText, entries[1]->OpenSupportUUIDText);
  EXPECT_EQ(entries[0]->ClosedSupportUUIDText, entries[1]->ClosedSupportUUIDText);
  // Each entry still needs a components object of its own, because the support stands at a
  // different place in each.
  EXPECT_NE(entries[0]->PartObjectUUIDText, entries[1]->PartObjectUUIDText);
  const package3mf::Package package = Read();
  const pugi::xml_document doc = package.Model();
  // Entries know their objects by UUID while components refer to them by id, so this map leads
  // from one to the other. Two objects with the same UUID would collapse into one key and miss the
  // count of five below.
  std::map<std::string, pugi::xml_node> byUUID;
  std::vector<pugi::xml_node> components;
  for (const auto& [id, o] : Objects(doc)) {
    byUUID[Attr(o, "UUID")] = o;
    if (o.child("components")) components.push_back(o);
  }
  ASSERT_EQ(byUUID.size(), 5u);  // part, open, closed, two components objects
  const pugi::xml_node open = byUUID.at(entries[0]->OpenSupportUUIDText);
  const pugi::xml_node closed = byUUID.at(entries[0]->ClosedSupportUUIDText);
  // The shared pair is named after the first entry that uses the support, so "second" does not
  // appear in its name.
  EXPECT_EQ(Attr(open, "name"), "first_opensupport");
  EXPECT_EQ(Attr(open, "type"), "support");
  EXPECT_EQ(Triangles(open), 8u);
  EXPECT_EQ(Attr(closed, "name"), "first_closedsupport");
  EXPECT_EQ(Triangles(closed), 4u);
  ASSERT_EQ(components.size(), 2u);
  // The last three numbers are the placements set above, 1 0 0 for the first entry and 0 2 0 for
  // the second. Both support components of an entry carry the same one.
  const char* expected[2] = {"1 0 0 0 1 0 0 0 1 1 0 0", "1 0 0 0 1 0 0 0 1 0 2 0"};
  for (int i = 0; i < 2; ++i) {
    const pugi::xml_node c = byUUID.at(entries[i]->PartObjectUUIDText);
    const auto parts = Children(c.child("components"), "component");
    // The order is fixed: the part first, then the open and then the closed support.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(Attr(parts[1], "objectid"), Attr(open, "id"));
    EXPECT_EQ(Attr(parts[2], "objectid"), Attr(closed, "id"));
    EXPECT_EQ(Attr(parts[1], "transform"), expected[i]) << i;
    EXPECT_EQ(Attr(parts[2], "transform"), expected[i]) << i;
  }
  const std::string text = package.Text("Support/supportstructures.xml");
  // Searching backwards from position 0 makes this a prefix test, so the support data behind the
  // opening tag is not compared here. The part number is the UUID of the part's manager entry.
  EXPECT_EQ(text.rfind("<supportstructures>\r\n<supportstructure opensupport=\"" + Attr(open, "UUID") +
                           "\"  closedsupport=\"" + Attr(closed, "UUID") + "\"  partnumber=\"" +
                           partEntry->GetUUID()->ToString() + "\" >\r\n",
                       0),
            0u)
      << text;
  std::size_t elements = 0;
  // The blank at the end of the search text keeps the root element <supportstructures> from being
  // counted.
  for (std::size_t at = text.find("<supportstructure "); at != std::string::npos; at = text.find("<supportstructure ", at + 1))
    ++elements;
  EXPECT_EQ(elements, 1u);
}

TEST_F(Attachments3MF, TwoSupportDocumentsFollowEachOtherOnOneLine) {
  auto partA = Box(10), partB = Box(8), supportA = Box(2), supportB = Box(3);
  // No face is closed, so the elements name an open support and have no closedsupport attribute at
  // all.
  AddSupportInformation(*supportA, [](std::int32_t) { return false; }, "<support_datastructure/>");
  AddSupportInformation(*supportB, [](std::int32_t) { return false; }, "<support_datastructure/>");
  for (auto [part, support] : {std::pair{partA.get(), supportA.get()}, std::pair{partB.get(), supportB.get()}})
    _container->AddEntry(nullptr, _manager->AddMesh(part, nullptr, false), nullptr)
        ->SetSupport(_manager->AddMesh(support, nullptr, true), nullptr);
  Write(*_container);
  const std::string data = SupportRebaseDocument("<support_datastructure/>", nullptr);
  // Builds the exact text by hand: a line break follows the root tag and each opening tag, none
  // stands between the first element's end and the second one's start, and a last one precedes the
  // closing root tag.
  std::string expected = "<supportstructures>\r\n";
  for (int i = 0; i < 2; ++i) {
    TMeshContainerEntry* e = _container->GetEntry(i);
    expected += "<supportstructure opensupport=\"" + e->OpenSupportUUIDText + "\"  partnumber=\"" +
                e->GetMeshEntry()->GetUUID()->ToString() + "\" >\r\n" + data + "</supportstructure>";
  }
  EXPECT_EQ(Read().Text("Support/supportstructures.xml"), expected + "\r\n</supportstructures>");
}

// Without support information there are no flags to split by, so all 12 faces go to one open
// object. A support mesh with no faces counts as none, and its entry is written like a plain part.
TEST_F(Attachments3MF, ASupportMeshWithoutInformationIsOneOpenObjectAndAFacelessOneIsNoSupport) {
  auto part = Box(10), support = Box(2);
  TQGM_BasicMesh empty;
  TQGM_MeshManagerEntry* partEntry = _manager->AddMesh(part.get(), nullptr, false);
  _container->AddEntry(nullptr, partEntry, nullptr)->SetSupport(_manager->AddMesh(support.get(), nullptr, true), nullptr);
  TMeshContainerEntry* plain = _container->AddEntry(nullptr, partEntry, nullptr);
  plain->SetSupport(_manager->AddMesh(&empty, nullptr, true), nullptr);
  Write(*_container);

  const package3mf::Package package = Read();
  // Neither support mesh has a document, so no support structures part may be written.
  EXPECT_TRUE(AttachmentNames(package).empty());
  const pugi::xml_document doc = package.Model();
  const auto objects = Objects(doc);
  ASSERT_EQ(objects.size(), 3u);  // part, open support, one components object
  std::string meshId;
  for (const auto& [id, o] : objects)
    if (Attr(o, "type") == "support") EXPECT_EQ(Triangles(o), 12u);
    else if (!o.child("components")) meshId = id;
  const auto items = Children(doc.child("model").child("build"), "item");
  ASSERT_EQ(items.size(), 2u);
  // The first entry is built through its components object; the second refers to the mesh object
  // directly, and for that reason its PartObjectUUIDText stays empty.
  EXPECT_NE(Attr(items[0], "objectid"), meshId);
  EXPECT_EQ(Attr(items[1], "objectid"), meshId);  // the faceless support is no support
  EXPECT_EQ(plain->PartObjectUUIDText, "");
}

TEST_F(Attachments3MF, ASupportDocumentThatIsNoXmlFailsTheExportAndLeavesThePreviousFile) {
  // The explicit length of 14 keeps the zero byte inside the string: 8 characters, the zero and 5
  // more. A plain literal would end at "previous".
  const std::string previous("previous\0bytes", 14);
  { std::ofstream(_file, std::ios::binary) << previous; }
  auto part = Box(10), support = Box(2);
  // The tag is never closed, so the text cannot be parsed as XML.
  AddSupportInformation(*support, [](std::int32_t) { return false; }, "<support_datastructure");
  _container->AddEntry(nullptr, _manager->AddMesh(part.get(), nullptr, false), nullptr)
      ->SetSupport(_manager->AddMesh(support.get(), nullptr, true), nullptr);
  try {
    Write(*_container);
    // FAIL returns from the test and throws nothing by default, so the handler below sees errors
    // of the export alone.
    FAIL() << "no error";
  } catch (const EGeneralException& e) {
    EXPECT_NE(std::string(e.what()).find("no valid support document"), std::string::npos) << e.what();
  }
  const auto bytes = package3mf::ReadFile(_file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), previous);
}

// Two meshes carry the same kinds of information with different values, so a writer that mixes up
// the meshes is noticed.
TEST_F(Attachments3MF, HistoryAndSurfaceRegionsOfTwoMeshesNameTheirOwnObjects) {
  std::unique_ptr<TQGM_BasicMesh> meshes[2] = {Box(1), Box(2)};
  for (int i = 0; i < 2; ++i) {
    auto* history = new TQGM_MeshInformation_History();
    meshes[i]->AddInformation(history);
    // The value is "1" for the first mesh and "2" for the second, which shows later whose history
    // was written under which name.
    history->AddNode("step")->SetValue("size", std::to_string(i + 1));
    auto* loads = new TQGM_MeshInformation_LoadCases(meshes[i]->GetFaceCount());
    meshes[i]->AddInformation(loads);
    auto region = std::make_unique<TQGM_LoadCases_SurfaceRegion>();
    region->UUID = NewUUIDString();
    region->Name = "region" + std::to_string(i);
    region->Tag = i + 1;
    loads->AddSurfaceRegion(std::move(region));
    TQGM_MeshManagerEntry* entry = _manager->AddMesh(meshes[i].get(), nullptr, false);
    // A UUID text that starts with a digit and one that starts with a letter.
    entry->Name = i == 0 ? "0a1b2c3d-0000-4000-8000-000000000001" : "fa1b2c3d-0000-4000-8000-000000000002";
    _container->AddEntry(nullptr, entry, nullptr);
  }
  Write(*_container);

  const package3mf::Package package = Read();
  pugi::xml_document history;
  ASSERT_TRUE(history.load_string(package.Text("History/history.xml").c_str()));
  std::vector<pugi::xml_node> parts(history.child("root").children().begin(), history.child("root").children().end());
  ASSERT_EQ(parts.size(), 2u);
  // An XML element name must not start with a digit, so the first UUID gets an underscore in front
  // while the second, starting with a letter, is used as it is. The partnumber attribute holds the
  // unchanged UUID in both cases.
  EXPECT_STREQ(parts[0].name(), "_0a1b2c3d-0000-4000-8000-000000000001");
  EXPECT_EQ(Attr(parts[0], "partnumber"), "0a1b2c3d-0000-4000-8000-000000000001");
  EXPECT_STREQ(parts[1].name(), "fa1b2c3d-0000-4000-8000-000000000002");
  EXPECT_EQ(Attr(parts[1], "partnumber"), "fa1b2c3d-0000-4000-8000-000000000002");
  EXPECT_EQ(Attr(parts[1].child("history_node").child("history_item"), "value"), "2");

  pugi::xml_document regions;
  ASSERT_TRUE(regions.load_string(package.Text("Plovia/surfaceregions.xml").c_str()));
  const pugi::xml_node root = regions.child("surfaceregions");
  EXPECT_EQ(Attr(root, "xmlns"), std::string(LUMETRA_3MF_SCHEMA_PREFIX) + "/vqz/ploviasurfaceregions/2016/09");
  const auto elements = Children(root, "surfaceregion");
  ASSERT_EQ(elements.size(), 2u);
  const std::string text = package.Text("Plovia/surfaceregions.xml");
  EXPECT_NE(text.find("0a1b2c3d-0000-4000-8000-000000000001"), std::string::npos) << text;
  // The order in the text shows the pairing: the first mesh's UUID stands before the name of the
  // second region, and the second mesh's UUID follows that name.
  EXPECT_LT(text.find("0a1b2c3d-0000-4000-8000-000000000001"), text.find("region1"));
  EXPECT_GT(text.find("fa1b2c3d-0000-4000-8000-000000000002"), text.find("region1"));
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
  // The relationships name the parts under the chosen schema.
  std::string rels;
  // Joins all relationship parts, so the check does not depend on which of them lists the history.
  for (const std::string& n : package.Names())
    if (n.find(".rels") != std::string::npos) rels += package.Text(n);
  EXPECT_NE(rels.find(std::string(LUMETRA_3MF_SCHEMA_PREFIX) + "/vqz/lumetra/history/2018/06"), std::string::npos)
      << rels;
}

namespace {
// Stands in for a parametric model with fixed answers that the test finds again in the package.
// Kind decides whether the writer lists the object: the default is the parametric kind, and the
// test sets another value for its counterexample.
class TParametricStandIn : public T3MFAttachedObject {
 public:
  std::int32_t GetAttachedKind() const override { return Kind; }
  std::string GetModelTypeText() const override { return "gear"; }
  TUUID GetUUID() const override { return *TUUID::CreateFromString("11111111-2222-4333-8444-555555555555"); }
  // What is added to Node here shows up inside the part's element, as the check for "teeth" at the
  // end of the test confirms.
  void WriteToXML(TXMLNode* Node) const override { Node->AddChild("teeth")->Text = "12"; }
  std::int32_t Kind = ParametricPartKind;
};
}  // namespace

TEST_F(Attachments3MF, ANoBuildZoneAndAParametricPartAreListedInTheirParts) {
  auto zoneMesh = Box(4), gear = Box(1), other = Box(2);
  TQGM_MeshManagerEntry* zoneEntry = _manager->AddMesh(zoneMesh.get(), nullptr, false);
  TMeshContainerEntry* zone = _container->AddEntry(nullptr, zoneEntry, nullptr);
  zone->Name = "keep out";
  // This flag turns the entry into a no-build zone: its mesh is still written as an object, but it
  // is listed in the information part instead of the build.
  zone->AttachmentFlag = true;
  zone->SetMatrix(TMMatrix::CreateTranslation(3, 4, 5));
  TQGM_MeshManagerEntry* gearEntry = _manager->AddMesh(gear.get(), nullptr, false);
  gearEntry->SetAttachedObject(std::make_unique<TParametricStandIn>(), 1.0f);
  _container->AddEntry(nullptr, gearEntry, nullptr);
  auto notParametric = std::make_unique<TParametricStandIn>();
  // Any attached object reaches the writer, but one of another kind must be left out of the
  // parametric part, so that part holds the gear alone.
  notParametric->Kind = 1;
  TQGM_MeshManagerEntry* otherEntry = _manager->AddMesh(other.get(), nullptr, false);
  otherEntry->SetAttachedObject(std::move(notParametric), 1.0f);
  _container->AddEntry(nullptr, otherEntry, nullptr);
  Write(*_container);

  const package3mf::Package package = Read();
  const pugi::xml_document doc = package.Model();
  // Three objects but two build items: the zone's mesh is among the objects and is missing from
  // the build.
  EXPECT_EQ(Objects(doc).size(), 3u);
  // Meshes without information register no content type: the parts' own must be there.
  EXPECT_NE(package.Text("[Content_Types].xml").find("Extension=\"xml\""), std::string::npos)
      << package.Text("[Content_Types].xml");
  const auto items = Children(doc.child("model").child("build"), "item");
  ASSERT_EQ(items.size(), 2u);
  pugi::xml_document info;
  ASSERT_TRUE(info.load_string(package.Text("lumetrainformation/information.xml").c_str()));
  const pugi::xml_node root = info.child("lumetrainformation");
  EXPECT_EQ(Attr(root, "version"), "1.0.0");
  EXPECT_EQ(Attr(root, "xmlns"), std::string(LUMETRA_3MF_SCHEMA_PREFIX) + "/vqz/lumetrainformation/2019/01");
  const auto zones = Children(root.child("nobuildzones"), "zone");
  ASSERT_EQ(zones.size(), 1u);
  // The uuid element names the zone's mesh entry, whereas the build items are compared below with
  // the UUID of the container entry.
  EXPECT_EQ(std::string(zones[0].child_value("uuid")), zoneEntry->GetUUID()->ToString());
  EXPECT_EQ(std::string(zones[0].child_value("name")), "keep out");
  EXPECT_EQ(std::string(zones[0].child_value("matrix")), zone->GetMatrix().SaveToString());
  for (const pugi::xml_node& item : items) EXPECT_NE(Attr(item, "UUID"), zone->GetUUID()->ToString());

  pugi::xml_document parametric;
  ASSERT_TRUE(parametric.load_string(package.Text("Parametric/Part.xml").c_str()));
  const auto parts = Children(parametric.child("parametricpart"), "part");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(Attr(parts[0], "partuuid"), gearEntry->GetUUID()->ToString());
  EXPECT_EQ(Attr(parts[0], "parametricmodeltype"), "gear");
  EXPECT_EQ(Attr(parts[0], "uuid"), "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(std::string(parts[0].child_value("teeth")), "12");
}

TEST_F(Attachments3MF, AThumbnailImageBecomesThePackageThumbnailAsPng) {
  auto mesh = Box(1);
  _container->AddEntry(nullptr, _manager->AddMesh(mesh.get(), nullptr, false), nullptr);
  // 2 x 1 pixels: opaque red, half-transparent blue.
  const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 0, 255, 128};
  Write(*_container, [&](TQGM_MeshWriter_3MF& writer) { writer.SetThumbnailImage(2, 1, pixels); });
  const package3mf::Package package = Read();
  const std::string rels = package.Text("_rels/.rels");
  // The closing quote in the search text requires the relationship type to end here, so a longer
  // type that merely begins this way does not match.
  const std::size_t type = rels.find("metadata/thumbnail\"");
  ASSERT_NE(type, std::string::npos) << rels;
  const std::vector<std::string> names = AttachmentNames(package);
  ASSERT_EQ(names.size(), 1u);
  // The part's name is chosen by the writer, so it is taken from the package; the relationship
  // must point to it with a leading slash.
  EXPECT_NE(rels.find("Target=\"/" + names[0] + "\""), std::string::npos) << rels;
  const auto bytes = package.Bytes(names[0]);
  ASSERT_GT(bytes.size(), 8u);
  // The first byte of a PNG file is not a letter; the three after it spell the format's name.
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
  // The IHDR chunk holds the size and 8-bit RGBA (colour type 6).
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
  };
  // The signature takes 8 bytes, the chunk's length and type 4 each, so the width starts at byte
  // 16 and the height at 20, both with the high byte first. Bit depth and colour type follow at 24
  // and 25.
  EXPECT_EQ(u32(16), 2u);
  EXPECT_EQ(u32(20), 1u);
  EXPECT_EQ(bytes[24], 8);
  EXPECT_EQ(bytes[25], 6);

  // PNG bytes given as they are stay unchanged.
  const std::vector<unsigned char> png(bytes.begin(), bytes.end());
  Write(*_container, [&](TQGM_MeshWriter_3MF& writer) { writer.SetThumbnail(png); });
  // The second export replaces the first file. Equal bytes under the same part name show that
  // ready PNG data is not encoded again.
  EXPECT_EQ(Read().Bytes(names[0]), bytes);
}

TEST_F(Attachments3MF, ThumbnailsThatAreNoImageAreRefused) {
  TFastMemoryStream stream;
  // Nothing is written here: the refusals have to come from the setters themselves, before
  // BeginWrite.
  TQGM_MeshWriter_3MF writer(&stream, false, false, "n", "");
  // An image needs width x height x 4 bytes. The cases are an empty image whose 0 bytes do match,
  // 2 x 2 with one byte less and one more than 16, two negative sizes whose product would match
  // 16, and a width of 2^30 that needs 2^34 bytes, more than 32 bits can hold.
  const struct {
    std::int32_t Width, Height;
    std::size_t Bytes;
  } sizes[] = {{0, 1, 0}, {2, 2, 15}, {2, 2, 17}, {-1, -4, 16}, {1 << 30, 4, 16}};
  for (const auto& s : sizes)
    EXPECT_THROW(writer.SetThumbnailImage(s.Width, s.Height, std::vector<std::uint8_t>(s.Bytes)), EGeneralException)
        << s.Width << " x " << s.Height;
  // The bytes start like a GIF, which is an image but no PNG, so ready-made data is checked for
  // its format.
  EXPECT_THROW(writer.SetThumbnail({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}), EGeneralException);
  EXPECT_THROW(writer.SetThumbnail({}), EGeneralException);
}
