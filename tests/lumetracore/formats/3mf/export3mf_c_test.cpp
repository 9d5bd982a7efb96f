// The 3MF exporter through the exported functions, with the system's lib3mf
// loaded from its folder; packages are read back with zlib and pugixml.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "lumetracore.h"
#include "package_reader.h"

namespace {

using package3mf::Attr;
using package3mf::Children;

using apitest::Handle;
using apitest::LastText;


// Prints the node with its whole subtree, so two nodes give equal text only when names, attribute
// order, values and children agree.
std::string Serialized(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out);
  return out.str();
}

// The exporter is declared after the context, so it is destroyed first, while the context that
// made it is still there. The constructor uses EXPECT because gtest's fatal assertions cannot be
// used in a constructor; a failed step is reported and the next one still runs.
struct Exporter {
  Handle context, exporter;
  explicit Exporter(const char* folder = LIB3MF_FOLDER) {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    // Setting the path does not load the library: a path to a missing file is accepted here too,
    // and the error comes up only at the export.
    EXPECT_EQ(lumetracore_context_setdllpath(context.h, "lib3mf", folder), 0);
    EXPECT_EQ(lumetracore_context_createmeshexporter3mf(context.h, &exporter.h), 0);
  }
  // The caller owns the returned mesh and has to release it. The default sides 1, 2 and 3 differ.
  // If the creation fails, the result is null and the failure is already recorded.
  void* Cube(std::array<float, 3> lo = {0, 0, 0}, std::array<float, 3> hi = {1, 2, 3}) {
    const std::vector<float> box = apitest::Box(lo, hi);
    void* mesh = nullptr;
    // The count passed is the number of floats, not of corners or triangles.
    EXPECT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &mesh, box.size(), box.data()), 0);
    return mesh;
  }
};

// The process id keeps test processes that run side by side apart. Within one process the same
// name gives the same path, so a test that reuses a name meets its own earlier file.
std::string TempFile(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("lumetra_3mf_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

// Built from the byte range and not from a C string, so zero bytes inside the file are kept and
// take part in comparisons.
std::string Content(const std::string& path) {
  const auto bytes = package3mf::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Runs first in a shared process: the library is not loaded yet.
TEST(Export3MFLibraryPath, AMissingLibraryFailsTheExportAndThePathStaysChangeableUntilALoad) {
  // This path names the library file itself, while LIB3MF_FOLDER names a folder; the setting takes
  // both forms.
  const std::string missing = "/nonexistent-lumetra-folder/lib3MF.so.1";
  Exporter e(missing.c_str());
  void* cube = e.Cube();
  ASSERT_EQ(lumetracore_meshexporter3mf_addmesh(e.exporter.h, cube), 0);
  const std::string file = TempFile("path.3mf");
  { std::ofstream(file) << "previous"; }
  // The old content has to survive the failed export, so the library must be loaded before the
  // output file is opened for writing.
  EXPECT_EQ(lumetracore_meshexporter3mf_exporttofile(e.exporter.h, file.c_str(), "n"), 6);
  EXPECT_EQ(LastText(e.exporter.h).rfind("could not load dll file: " + missing + "(", 0), 0u) << LastText(e.exporter.h);
  EXPECT_EQ(Content(file), "previous");
  // A failed load does not fix the path: the same missing file and then a different folder are
  // both still accepted.
  EXPECT_EQ(lumetracore_context_setdllpath(e.context.h, "lib3mf", missing.c_str()), 0);
  EXPECT_EQ(lumetracore_context_setdllpath(e.context.h, "lib3mf", LIB3MF_FOLDER), 0);
  // The same exporter is used without a new add, so the cube added before the failure has to be
  // still there.
  EXPECT_EQ(lumetracore_meshexporter3mf_exporttofile(e.exporter.h, file.c_str(), "n"), 0) << LastText(e.exporter.h);
  EXPECT_TRUE(package3mf::Package(file).Has("3D/3dmodel.model"));
  // After a successful load the path in use may be set again, and only a different one is refused.
  // The Exporter fixture relies on this, as it sets the folder anew in each test of a shared
  // process.
  EXPECT_EQ(lumetracore_context_setdllpath(e.context.h, "lib3mf", LIB3MF_FOLDER), 0);
  EXPECT_EQ(lumetracore_context_setdllpath(e.context.h, "lib3mf", "/opt/other"), 6);
  EXPECT_EQ(LastText(e.context.h), "library has already been loaded: /opt/other");
  lumetracore_releaseinstance(cube);
  std::filesystem::remove(file);
}

TEST(Export3MF, ACubeAddedTwiceGivesTwoObjectsWithTheirOwnUUIDsAndTwoBuildItems) {
  Exporter e;
  void* cube = e.Cube();
  ASSERT_EQ(lumetracore_meshexporter3mf_addmesh(e.exporter.h, cube), 0);
  ASSERT_EQ(lumetracore_meshexporter3mf_addmesh(e.exporter.h, cube), 0);
  // The exporter holds copies: the client's mesh may go before the export.
  ASSERT_EQ(lumetracore_releaseinstance(cube), 0);
  const std::string file = TempFile("cube.3mf");
  ASSERT_EQ(lumetracore_meshexporter3mf_exporttofile(e.exporter.h, file.c_str(), "ignored"), 0)
      << LastText(e.exporter.h);

  const package3mf::Package package(file);
  // No further parts may appear; a plain export in particular carries no support part.
  for (const std::string& name : package.Names())
    EXPECT_TRUE(name == "[Content_Types].xml" || name == "_rels/.rels" || name == "3D/3dmodel.model") << name;
  const pugi::xml_document doc = package.Model();
  // A pugixml node is only a handle into its document, so the document is kept in a variable for
  // as long as its nodes are read.
  const pugi::xml_node model = doc.child("model");
  std::set<std::string> objectIds, uuids;
  int objects = 0;
  for (const pugi::xml_node& object : model.child("resources").children("object")) {
    ++objects;
    const pugi::xml_node mesh = object.child("mesh");
    // The cube was passed as 12 loose triangles with 36 corners; 8 vertices show that equal
    // corners were merged.
    EXPECT_EQ(std::distance(mesh.child("vertices").children("vertex").begin(),
                            mesh.child("vertices").children("vertex").end()), 8);
    EXPECT_EQ(std::distance(mesh.child("triangles").children("triangle").begin(),
                            mesh.child("triangles").children("triangle").end()), 12);
    // The text form of a UUID has 36 characters: 32 hexadecimal digits and 4 hyphens. The same
    // value serves as the part number.
    EXPECT_EQ(Attr(object, "UUID").size(), 36u);
    EXPECT_EQ(Attr(object, "UUID"), Attr(object, "partnumber"));
    // The name passed to the export, here "ignored", must not turn up as the object's name.
    EXPECT_EQ(Attr(object, "name"), "");
    objectIds.insert(Attr(object, "id"));
    uuids.insert(Attr(object, "UUID"));
  }
  EXPECT_EQ(objects, 2);
  EXPECT_EQ(uuids.size(), 2u);
  int items = 0;
  for (const pugi::xml_node& item : model.child("build").children("item")) {
    ++items;
    EXPECT_EQ(objectIds.count(Attr(item, "objectid")), 1u);
    const std::string transform = Attr(item, "transform");
    // A 3MF transform has 12 numbers, the last three being the translation. Leaving it out means
    // the identity, so both spellings are accepted.
    EXPECT_TRUE(transform.empty() || transform == "1 0 0 0 1 0 0 0 1 0 0 0") << transform;
    EXPECT_EQ(Attr(item, "partnumber"), "");
    EXPECT_EQ(Attr(item, "UUID").size(), 36u);
    // The items' UUIDs join the set that already holds the objects' ones. A size of 4 after two
    // objects and two items shows that none is shared.
    uuids.insert(Attr(item, "UUID"));
  }
  EXPECT_EQ(items, 2);
  EXPECT_EQ(uuids.size(), 4u);

  // A second export without adds writes the same model again.
  const std::string again = TempFile("cube-again.3mf");
  ASSERT_EQ(lumetracore_meshexporter3mf_exporttofile(e.exporter.h, again.c_str(), "n"), 0);
  // (The library gives each package's build a fresh UUID of its own.)
  const pugi::xml_document second = package3mf::Package(again).Model();
  // The serialized resources include the object UUIDs, so these have to stay with the exporter
  // between exports and not be drawn anew for each file.
  EXPECT_EQ(Serialized(second.child("model").child("resources")), Serialized(model.child("resources")));
  // The items are joined in file order, so a changed order, UUID or object id makes the two
  // strings differ.
  std::string firstItems, secondItems;
  for (const pugi::xml_node& item : model.child("build").children("item")) firstItems += Serialized(item);
  for (const pugi::xml_node& item : second.child("model").child("build").children("item")) secondItems += Serialized(item);
  EXPECT_EQ(secondItems, firstItems);
  std::filesystem::remove(file);
  std::filesystem::remove(again);
}

// The calls run while the table is being initialized, from top to bottom; the loop afterwards only
// compares the stored results. In these cases a null exporter, context, file name or name gives 3,
// while a null mesh or an object of the wrong kind gives 4. Where two arguments are bad, the code
// tells which was looked at first: a null exporter with a null mesh gives 4, so the mesh comes
// before the exporter.
TEST(Export3MF, ArgumentsAreCheckedInTheirOrder) {
  Exporter e;
  void* cube = e.Cube();
  // The address of a plain int stands for a pointer the library never handed out; it has to be
  // refused and not used as an object.
  int foreign = 0;
  const std::string file = TempFile("args.3mf");
  struct Case {
    int32_t got, want;
    const char* what;
  } cases[] = {
      {lumetracore_meshexporter3mf_addmesh(e.exporter.h, nullptr), 4, "null mesh"},
      {lumetracore_meshexporter3mf_addmesh(e.exporter.h, &foreign), 4, "foreign mesh"},
      {lumetracore_meshexporter3mf_addmesh(e.exporter.h, e.context.h), 4, "context as mesh"},
      {lumetracore_meshexporter3mf_addmesh(nullptr, cube), 3, "null exporter"},
      {lumetracore_meshexporter3mf_addmesh(e.context.h, cube), 4, "context as exporter"},
      {lumetracore_meshexporter3mf_addmesh(nullptr, nullptr), 4, "mesh checked first"},
      {lumetracore_meshexporter3mf_addmeshwithsupport(e.exporter.h, cube, nullptr), 4, "null support"},
      {lumetracore_meshexporter3mf_addmeshwithsupport(e.exporter.h, nullptr, cube), 4, "null mesh with support"},
      {lumetracore_meshexporter3mf_addmeshwithsupport(e.exporter.h, cube, e.context.h), 4, "context as support"},
      {lumetracore_meshexporter3mf_addmeshwithsupport(e.exporter.h, cube, &foreign), 4, "foreign support"},
      {lumetracore_meshexporter3mf_addmeshwithsupport(nullptr, cube, cube), 3, "null exporter with support"},
      {lumetracore_meshexporter3mf_addmeshwithsupport(e.context.h, cube, cube), 4, "context as exporter"},
      {lumetracore_meshexporter3mf_addmeshwithsupport(nullptr, cube, nullptr), 4, "support checked first"},
      {lumetracore_meshexporter3mf_exporttofile(e.exporter.h, nullptr, "n"), 3, "null file name"},
      {lumetracore_meshexporter3mf_exporttofile(e.exporter.h, file.c_str(), nullptr), 3, "null name"},
      {lumetracore_meshexporter3mf_exporttofile(nullptr, file.c_str(), "n"), 3, "null exporter"},
      {lumetracore_meshexporter3mf_exporttofile(cube, file.c_str(), "n"), 4, "mesh as exporter"},
      {lumetracore_context_createmeshexporter3mf(e.context.h, nullptr), 3, "null out"},
      {lumetracore_context_createmeshexporter3mf(nullptr, nullptr), 3, "null context"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The refused exports above were given this path, and none of them may have created the file.
  EXPECT_FALSE(std::filesystem::exists(file));
  // Nothing was added: the package has no object.
  ASSERT_EQ(lumetracore_meshexporter3mf_exporttofile(e.exporter.h, file.c_str(), "n"), 0) << LastText(e.exporter.h);
  // The temporary document lives until the end of the full expression, so the chained nodes are
  // still valid when empty() is called on the result.
  EXPECT_TRUE(package3mf::Package(file).Model().child("model").child("resources").child("object").empty());
  EXPECT_TRUE(package3mf::Package(file).Model().child("model").child("build").child("item").empty());
  lumetracore_releaseinstance(cube);
  std::filesystem::remove(file);
}

TEST(Export3MF, AFolderThatCannotTakeTheFileFailsWithTheStreamsText) {
  Exporter e;
  void* cube = e.Cube();
  ASSERT_EQ(lumetracore_meshexporter3mf_addmesh(e.exporter.h, cube), 0);
  EXPECT_EQ(lumetracore_meshexporter3mf_exporttofile(e.exporter.h, "/nonexistent-lumetra-folder/a.3mf", "n"), 6);
  // Only a part of the message is compared, which leaves the text around it free.
  EXPECT_NE(LastText(e.exporter.h).find("Unable to create file"), std::string::npos) << LastText(e.exporter.h);
  lumetracore_releaseinstance(cube);
}

namespace {

// One anchor at the origin of the part, stored without placement.
const char* kSupportDocument =
    "<support_datastructure><anchor id=\"3\" role_id=\"0\" posistion=\"0.50|0.50|0.00\" "
    "normal=\"0.00|0.00|-1.00\"/></support_datastructure>";

// A cube with a smaller box below it as support.
struct SupportedCube : Exporter {
  // Base classes are constructed first, so the context exists when these initializers call Cube.
  // The part spans z from 1 to 3 and the support z from 0 to 1, so the two meet in the plane z =
  // 1.
  void* part = Cube({0, 0, 1}, {2, 2, 3});
  void* support = Cube({0.5f, 0.5f, 0}, {1.5f, 1.5f, 1});
  // The body of this destructor runs before the base's members are destroyed, so both meshes are
  // released while the context still exists.
  ~SupportedCube() {
    lumetracore_releaseinstance(part);
    lumetracore_releaseinstance(support);
  }
};

}  // namespace

TEST(Export3MFSupport, ACubeWithASupportBoxGivesPartSupportAndComponentsObjectsAndTheSupportText) {
  SupportedCube e;
  // The support document is attached to the support mesh before the add, because the exporter
  // works on copies from then on.
  ASSERT_EQ(lumetracore_mesh_addsupportinfo(e.support, kSupportDocument), 0) << LastText(e.support);
  ASSERT_EQ(lumetracore_meshexporter3mf_addmeshwithsupport(e.exporter.h, e.part, e.support), 0)
      << LastText(e.exporter.h);
  const std::string file = TempFile("supported.3mf");
  ASSERT_EQ(lumetracore_meshexporter3mf_exporttofile(e.exporter.h, file.c_str(), "n"), 0) << LastText(e.exporter.h);

  const package3mf::Package package(file);
  const pugi::xml_document doc = package.Model();
  const pugi::xml_node model = doc.child("model");
  pugi::xml_node part, support, components;
  int objects = 0;
  // The objects are told apart by type and content, not by their order. Three objects with all
  // three handles set mean exactly one of each kind, since a second one would overwrite a handle
  // and leave another empty.
  for (const pugi::xml_node& o : Children(model.child("resources"), "object")) {
    ++objects;
    if (Attr(o, "type") == "support") support = o;
    else if (o.child("components")) components = o;
    else part = o;
  }
  EXPECT_EQ(objects, 3);
  ASSERT_TRUE(part && support && components);
  EXPECT_EQ(Attr(support, "name"), "_opensupport");
  const auto items = Children(model.child("build"), "item");
  ASSERT_EQ(items.size(), 1u);
  // Only the components object is placed in the build; part and support are reached through it and
  // have no items of their own.
  EXPECT_EQ(Attr(items[0], "objectid"), Attr(components, "id"));

  const std::string text = package.Text("Support/supportstructures.xml");
  // The UUIDs tie this text to the model: opensupport names the support object and partnumber the
  // part. The head is compared character for character, including the two spaces and the CRLF line
  // ends.
  const std::string head = "<supportstructures>\r\n<supportstructure opensupport=\"" + Attr(support, "UUID") +
                           "\"  partnumber=\"" + Attr(part, "UUID") + "\" >\r\n";
  const std::string tail = "</supportstructure>\r\n</supportstructures>";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  // Without this check a short text could match head and tail with overlapping characters, and the
  // unsigned length of the middle would wrap around.
  ASSERT_GE(text.size(), head.size() + tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  // Between them: the support document, written anew by the support generator.
  pugi::xml_document data;
  const std::string middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  ASSERT_TRUE(data.load_string(middle.c_str())) << middle;
  const pugi::xml_node anchor = data.child("support_datastructure").child("anchor");
  // The document is parsed and not compared as text, because the generator may format it
  // differently; the anchor's id has to come through.
  EXPECT_EQ(Attr(anchor, "id"), "3");
  std::filesystem::remove(file);
}

TEST(Export3MFSupport, WithoutDocumentThereIsNoSupportPartAndAnEmptySupportIsAPlainExport) {
  SupportedCube e;
  void* empty = nullptr;
  ASSERT_EQ(lumetracore_context_createemptymesh(e.context.h, &empty), 0);
  ASSERT_EQ(lumetracore_meshexporter3mf_addmeshwithsupport(e.exporter.h, e.part, e.support), 0)
      << LastText(e.exporter.h);
  const std::string file = TempFile("nodocument.3mf");
  ASSERT_EQ(lumetracore_meshexporter3mf_exporttofile(e.exporter.h, file.c_str(), "n"), 0) << LastText(e.exporter.h);
  {
    // The inner scope ends this reader before the same path is written again below.
    const package3mf::Package package(file);
    EXPECT_FALSE(package.Has("Support/supportstructures.xml"));
    // The support geometry is still exported with its components object; only the text part
    // depends on the document.
    EXPECT_EQ(Children(package.Model().child("model").child("resources"), "object").size(), 3u);
  }

  Exporter plain;
  void* part = plain.Cube();
  // An empty mesh counts as no support, unlike a null pointer, which is refused with 4. The empty
  // mesh also comes from another context than the exporter it is added to.
  ASSERT_EQ(lumetracore_meshexporter3mf_addmeshwithsupport(plain.exporter.h, part, empty), 0)
      << LastText(plain.exporter.h);
  ASSERT_EQ(lumetracore_meshexporter3mf_exporttofile(plain.exporter.h, file.c_str(), "n"), 0)
      << LastText(plain.exporter.h);
  const package3mf::Package package(file);
  for (const std::string& name : package.Names())
    EXPECT_TRUE(name == "[Content_Types].xml" || name == "_rels/.rels" || name == "3D/3dmodel.model") << name;
  const pugi::xml_document doc = package.Model();
  const auto objects = Children(doc.child("model").child("resources"), "object");
  ASSERT_EQ(objects.size(), 1u);
  const auto items = Children(doc.child("model").child("build"), "item");
  ASSERT_EQ(items.size(), 1u);
  // The item refers to the part's object directly, with no components object in between.
  EXPECT_EQ(Attr(items[0], "objectid"), Attr(objects[0], "id"));
  lumetracore_releaseinstance(part);
  lumetracore_releaseinstance(empty);
  std::filesystem::remove(file);
}

TEST(Export3MFSupport, ASupportDocumentThatIsNoXmlFailsAndTheFileStaysByteForByte) {
  SupportedCube e;
  // The cut-off document is accepted here and at the add; it is parsed only during the export,
  // which is where the error has to appear.
  ASSERT_EQ(lumetracore_mesh_addsupportinfo(e.support, "<support_datastructure><anchor"), 0);
  ASSERT_EQ(lumetracore_meshexporter3mf_addmeshwithsupport(e.exporter.h, e.part, e.support), 0);
  const std::string file = TempFile("broken.3mf");
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // The 22 bytes are the 21 written characters and the literal's closing zero.
  const std::string previous("PK\3\4 previous\0package", 22);
  { std::ofstream(file, std::ios::binary) << previous; }
  EXPECT_EQ(lumetracore_meshexporter3mf_exporttofile(e.exporter.h, file.c_str(), "n"), 6);
  EXPECT_NE(LastText(e.exporter.h).find("no valid support document"), std::string::npos) << LastText(e.exporter.h);
  EXPECT_EQ(Content(file), previous);
  std::filesystem::remove(file);
}

// A stored volume support on four anchors whose document was saved under a
// translation by (10, 0, 0): the export writes it back in part coordinates.
TEST(Export3MFSupport, AStoredVolumeKeepsItsValuesAndMovesWithItsAnchors) {
  SupportedCube e;
  std::string document = "<support_datastructure>";
  // These are the saved positions, still shifted by 10 in x: 11 and 19 stand for 1 and 9 in part
  // coordinates.
  const float corners[4][2] = {{11, 1}, {19, 1}, {19, 9}, {11, 9}};
  for (int i = 0; i < 4; ++i)
    document += "<anchor id=\"" + std::to_string(2000 + i) + "\" role_id=\"2\" posistion=\"" +
                std::to_string(corners[i][0]) + "|" + std::to_string(corners[i][1]) + "|10\" normal=\"0|0|-1\"/>";
  document +=
      "<entity id=\"3000\" type=\"4\" index=\"1\" volume_type=\"0\" volume_hatch_distance=\"3.5\" "
      "volume_angled_point=\"15.00|5.00|3.00\">";
  // The entity refers to its anchors by id, so the ids here must match those of the anchor
  // elements above.
  for (int i = 0; i < 4; ++i) document += "<anchor>" + std::to_string(2000 + i) + "</anchor>";
  // The translation stands in the last group of four, 10 0 0 1.
  document += "</entity><matrix>1 0 0 0 0 1 0 0 0 0 1 0 10 0 0 1</matrix></support_datastructure>";
  ASSERT_EQ(lumetracore_mesh_addsupportinfo(e.support, document.c_str()), 0) << LastText(e.support);
  ASSERT_EQ(lumetracore_meshexporter3mf_addmeshwithsupport(e.exporter.h, e.part, e.support), 0)
      << LastText(e.exporter.h);
  const std::string file = TempFile("volume.3mf");
  ASSERT_EQ(lumetracore_meshexporter3mf_exporttofile(e.exporter.h, file.c_str(), "n"), 0) << LastText(e.exporter.h);
  const package3mf::Package package(file);
  const std::string text = package.Text("Support/supportstructures.xml");
  // The start tag is searched without its closing bracket, so attributes on it do no harm. The
  // second position is where the end tag begins, so its length is added when the middle is cut
  // out.
  const std::size_t from = text.find("<support_datastructure"), to = text.find("</support_datastructure>");
  ASSERT_NE(from, std::string::npos) << text;
  ASSERT_NE(to, std::string::npos) << text;
  pugi::xml_document data;
  const std::string middle = text.substr(from, to + std::string("</support_datastructure>").size() - from);
  ASSERT_TRUE(data.load_string(middle.c_str())) << middle;
  const pugi::xml_node root = data.child("support_datastructure");
  const pugi::xml_node entity = root.child("entity");
  ASSERT_TRUE(entity) << middle;
  EXPECT_EQ(Attr(entity, "id"), "3000");
  EXPECT_EQ(Attr(entity, "type"), "4");
  // Numbers are compared by value, so a different number of decimals, such as 3.50 for 3.5,
  // passes.
  EXPECT_EQ(std::stoi(Attr(entity, "volume_type")), 0);
  EXPECT_DOUBLE_EQ(std::stod(Attr(entity, "volume_hatch_distance")), 3.5);
  EXPECT_EQ(Children(entity, "anchor").size(), 4u);
  // Reads "x|y|z" into three doubles; "5.00|5.00|3.00" gives 5, 5 and 3. Values that cannot be
  // read stay 0 from the initialization.
  auto Vector = [](const std::string& text) {
    std::array<double, 3> v{};
    std::sscanf(text.c_str(), "%lf|%lf|%lf", &v[0], &v[1], &v[2]);
    return v;
  };
  // The stored point 15|5|3 moves by -10 in x like the anchors and becomes 5|5|3.
  const auto point = Vector(Attr(entity, "volume_angled_point"));
  EXPECT_NEAR(point[0], 5, 1e-3);
  EXPECT_NEAR(point[1], 5, 1e-3);
  EXPECT_NEAR(point[2], 3, 1e-3);
  int anchors = 0;
  for (const pugi::xml_node& a : Children(root, "anchor")) {
    // The id leads back to the corner, so the anchors may come in any order. The check below keeps
    // a foreign id from indexing outside the four corners.
    const int i = std::stoi(Attr(a, "id")) - 2000;
    ASSERT_TRUE(i >= 0 && i < 4);
    const auto p = Vector(Attr(a, "posistion"));
    EXPECT_NEAR(p[0], corners[i][0] - 10, 1e-3) << i;
    EXPECT_NEAR(p[1], corners[i][1], 1e-3) << i;
    ++anchors;
  }
  // Without this count an empty anchor list would pass, as the loop body would never run.
  EXPECT_EQ(anchors, 4);
  std::filesystem::remove(file);
}

namespace {

// A sphere of radius 1 about the origin: an icosahedron split 1-to-4 three
// times (1280 triangles), as loose triangles facing out.
std::vector<std::array<double, 3>> SphereTriangles() {
  // The golden ratio gives the icosahedron's corners. They lie about 1.902 from the origin and are
  // brought to radius 1 by unit.
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  // Corners run anticlockwise seen from outside, which makes the signed volume positive; the
  // splitting below keeps that order.
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  std::vector<std::array<double, 3>> corners;
  auto unit = [](std::array<double, 3> v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return std::array<double, 3>{v[0] / l, v[1] / l, v[2] / l};
  };
  // The midpoint of an edge lies inside the sphere and is pushed out to radius 1. Two neighbouring
  // faces compute it with swapped ends, but the sum is the same either way, so their corners are
  // equal to the last bit and can be merged.
  auto mid = [&](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return unit({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
  };
  std::vector<std::array<std::array<double, 3>, 3>> tris;
  for (const auto& k : f) tris.push_back({unit(p[k[0]]), unit(p[k[1]]), unit(p[k[2]])});
  // Each level replaces a triangle by three at its corners and one in the middle: 20, 80, 320,
  // 1280.
  for (int level = 0; level < 3; ++level) {
    std::vector<std::array<std::array<double, 3>, 3>> split;
    for (const auto& t3 : tris) {
      const auto ab = mid(t3[0], t3[1]), bc = mid(t3[1], t3[2]), ca = mid(t3[2], t3[0]);
      split.push_back({t3[0], ab, ca});
      split.push_back({ab, t3[1], bc});
      split.push_back({ca, bc, t3[2]});
      split.push_back({ab, bc, ca});
    }
    tris = std::move(split);
  }
  for (const auto& t3 : tris) corners.insert(corners.end(), t3.begin(), t3.end());
  return corners;
}

// Adds up the tetrahedra between one reference point and the triangles. This is the enclosed
// volume only for a closed surface, positive when the triangles face out. Taking a vertex of the
// mesh as reference keeps the terms small when the part lies away from the origin.
double SignedVolume(const std::vector<std::array<double, 3>>& v, const std::vector<std::array<std::uint32_t, 3>>& t) {
  // About the first vertex, in double.
  double six = 0;
  for (const auto& f : t) {
    std::array<double, 3> a{}, b{}, c{};
    for (int k = 0; k < 3; ++k) {
      a[k] = v[f[0]][k] - v[0][k];
      b[k] = v[f[1]][k] - v[0][k];
      c[k] = v[f[2]][k] - v[0][k];
    }
    // The triple product a · (b × c) is six times the signed volume of one tetrahedron, hence the
    // division at the end.
    six += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return six / 6;
}

}  // namespace

// The library's millimetre text (6 decimals) merges corners of small parts
// (a part 1e-4 across would lose most of its triangles). Small parts
// are written in micrometres (read back through the model's unit) with no
// collapsed triangle and their volume within 1e-6, or refused where even
// micrometres cannot keep them; a part of common size stays in millimetres.
TEST(Export3MF, SmallPartsKeepTheirCornersApartThroughTheModelUnit) {
  // With 6 decimals one step is a millionth of the unit. A part 1e-4 mm across spans 100 steps in
  // millimetres and 100000 in micrometres, which is still too coarse here; 2e-3 mm spans 2000000
  // steps in micrometres, and 0.5 mm spans 500000 in millimetres.
  const struct {
    double diameter;
    const char* unit;  // the model's unit attribute; null: refused
  } cases[] = {{1e-4, nullptr}, {2e-3, "micron"}, {1e-2, "micron"}, {0.5, "millimeter"}, {20.0, "millimeter"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diameter);
    // A new exporter for each size, as an exporter keeps its added meshes and would write the
    // earlier spheres again.
    Exporter e;
    std::vector<float> floats;
    // The sphere is centred at (d, 2d, 3d) for diameter d, so for 20 it spans x from 10 to 30. The
    // offset grows with the size, which keeps the relative precision of the floats alike in all
    // cases.
    for (const auto& p : SphereTriangles())
      for (int k = 0; k < 3; ++k) floats.push_back(static_cast<float>(p[k] * c.diameter / 2 + c.diameter * (k + 1)));
    Handle mesh;
    ASSERT_EQ(lumetracore_context_createmeshfromtriangles(e.context.h, &mesh.h, floats.size(), floats.data()), 0);
    // The reference is the mesh as the library holds it, after rounding to float and merging of
    // corners, so only the loss in the written file is measured.
    const std::vector<float> nodes = apitest::Vertices(mesh.h);
    const std::vector<std::uint32_t> faces = apitest::Faces(mesh.h);
    std::vector<std::array<double, 3>> original;
    for (std::size_t i = 0; i < nodes.size(); i += 3) original.push_back({nodes[i], nodes[i + 1], nodes[i + 2]});
    std::vector<std::array<std::uint32_t, 3>> triangles;
    for (std::size_t i = 0; i < faces.size(); i += 3) triangles.push_back({faces[i], faces[i + 1], faces[i + 2]});
    const double volume = SignedVolume(original, triangles);
    ASSERT_GT(volume, 0);

    ASSERT_EQ(lumetracore_meshexporter3mf_addmesh(e.exporter.h, mesh.h), 0);
    const std::string file = TempFile("small.3mf");
    const int32_t result = lumetracore_meshexporter3mf_exporttofile(e.exporter.h, file.c_str(), "n");
    // A refused model must leave no file behind. Earlier rounds remove theirs, so a file found
    // here would come from this export.
    if (c.unit == nullptr) {
      EXPECT_EQ(result, 6);
      EXPECT_EQ(LastText(e.exporter.h).rfind("3MF export: the model is too small", 0), 0u) << LastText(e.exporter.h);
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    ASSERT_EQ(result, 0) << LastText(e.exporter.h);
    const pugi::xml_document doc = package3mf::Package(file).Model();
    const pugi::xml_node model = doc.child("model");
    const std::string unit = Attr(model, "unit");
    // The 3MF unit attribute is optional and defaults to millimeter, so a missing one counts as
    // that.
    EXPECT_EQ(unit.empty() ? std::string("millimeter") : unit, c.unit);
    const double toMillimetres = unit == "micron" ? 1e-3 : 1.0;
    const pugi::xml_node object = model.child("resources").child("object").child("mesh");
    std::vector<std::array<double, 3>> read;
    for (const pugi::xml_node& v : object.child("vertices").children("vertex"))
      read.push_back({std::stod(Attr(v, "x")) * toMillimetres, std::stod(Attr(v, "y")) * toMillimetres,
                      std::stod(Attr(v, "z")) * toMillimetres});
    std::vector<std::array<std::uint32_t, 3>> readTriangles;
    for (const pugi::xml_node& t : object.child("triangles").children("triangle"))
      readTriangles.push_back({static_cast<std::uint32_t>(std::stoul(Attr(t, "v1"))),
                               static_cast<std::uint32_t>(std::stoul(Attr(t, "v2"))),
                               static_cast<std::uint32_t>(std::stoul(Attr(t, "v3")))});
    // Equal counts show that no vertex was merged and no triangle dropped on the way into the
    // file.
    ASSERT_EQ(read.size(), original.size());
    ASSERT_EQ(readTriangles.size(), triangles.size());
    int collapsed = 0;
    for (const auto& t : readTriangles) {
      ASSERT_TRUE(t[0] < read.size() && t[1] < read.size() && t[2] < read.size());
      // Corners are compared exactly: two that were apart in the mesh but were written with the
      // same digits read back as equal and count as a collapsed triangle.
      collapsed += read[t[0]] == read[t[1]] || read[t[1]] == read[t[2]] || read[t[2]] == read[t[0]] ? 1 : 0;
    }
    EXPECT_EQ(collapsed, 0);
    const double back = SignedVolume(read, readTriangles);
    // The ratio is compared because the volumes are tiny: for a diameter of 1e-2 it is about 5e-7,
    // so an absolute tolerance of 1e-6 would accept even a volume of zero.
    EXPECT_NEAR(back / volume, 1.0, 1e-6) << back << " for " << volume;
    std::filesystem::remove(file);
  }
}
