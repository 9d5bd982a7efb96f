// The support data model: entities, anchors, properties and values, the
// support XML with its replay record, and mesh supports.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <memory>
#include <string>

#include "../mesh/mesh_test_support.h"
#include "Unit_Conversions.h"
#include "Unit_CrashLogger.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_Mime.h"
#include "Unit_Support_Entity.h"
#include "Unit_Support_Entity_Mesh.h"
#include "Unit_Support_Replay.h"

namespace {

// A bar-like kind for the tests: one value of each kind.
class TTestEntity : public TEntity {
 public:
  using TEntity::TEntity;
  // Leaves the target untouched, so a stored entity of this kind contributes no geometry.
  void CreateMesh(TQGM_VirtualMesh*, TGenericRecordBuffer*, ISupportContext*, void*,
                  const std::function<void(std::int32_t)>&) override {}
  bool IsOpen() const override { return true; }
  std::int32_t EntityType() const override { return Type; }
  // The bar type is just the starting value: TTestFactory::CreateEntity overwrites it with its own
  // Type, which keeps an entity and its factory in agreement.
  std::int32_t Type = ENTITY_TYPE_BAR;
};

// Supplies one property of each kind and the entities that carry their values. Store registers it
// behind a lambda, so each store gets its own factory and property settings changed in one test
// don't reach another.
class TTestFactory : public TEntityFactory {
 public:
  void DefineProperties() override {
    // The arguments end with minimum 1, maximum 10 and default 0. The default lies below the
    // range, so a new entity starts at 1.
    AddIntegerProperty("count", "C", "", 1, 10, 0);
    auto* Choice = AddComboboxProperty("kind", "K");
    for (const char* Item : {"a", "b", "c"}) Choice->AddItem(Item);
    // Three items have indexes 0 to 2, so default 7 is past the end and new entities get index 2.
    Choice->Default = 7;
    AddLengthProperty("length", "L", 0, 100, 2.5);
    AddVectorProperty("direction", "D")->Default = {0, 0, 1};
  }
  // Returns a raw pointer the caller must place: either hand it to TEntityHandler::AddEntity or
  // hold it in a unique_ptr. Type is set before InitEntity runs, so initialisation already sees
  // the final kind.
  TEntity* CreateEntity(TEntityHandler* Handler, std::int32_t Id) override {
    auto* E = new TTestEntity(Handler, Id);
    E->Type = Type;
    InitEntity(E);
    return E;
  }
  std::int32_t EntityType() const override { return Type; }
  std::int32_t Type = ENTITY_TYPE_BAR;
};

// A store with the point and free roles and the test and mesh kinds.
std::unique_ptr<TEntityHandler> Store(bool ConfigureMesh = true) {
  auto H = std::make_unique<TEntityHandler>();
  H->RegisterAnchorRoleFactory(std::make_unique<TAnchorRoleFactory_Point>());
  // With point and free as the sole roles here, an anchor with another role_id, such as 7 in
  // EntityDocument, finds no factory and is not loaded.
  H->RegisterAnchorRoleFactory(std::make_unique<TAnchorRoleFactory_Free>());
  H->RegisterEntityFactory({ENTITY_TYPE_BAR, [] { return std::make_unique<TTestFactory>(); }});
  H->RegisterEntityFactory({ENTITY_TYPE_NONE, [] { return std::make_unique<TEntityFactory_None>(); }});
  H->RegisterEntityFactory(EntityFactoryClass_Mesh());
  TXMLNode Empty("factory");
  // The empty node names no property, so loading it configures the kind while the defaults from
  // DefineProperties stand. Passing false leaves the mesh kind unconfigured.
  if (ConfigureMesh) H->FindEntityFactory(ENTITY_TYPE_MESH)->LoadFromXML(&Empty);
  H->FindEntityFactory(ENTITY_TYPE_BAR)->LoadFromXML(&Empty);
  return H;
}

// Gives the anchor its role before the store receives it. The pointer stays usable for the test,
// but the store holds the anchor, so callers don't delete it.
TAnchor* NewAnchor(TEntityHandler& H, const TVector3f& P, std::int32_t Role = ANCHOR_ROLE_FREE) {
  auto* A = new TAnchor(&H, -1);
  A->SetRole(H.FindAnchorRoleFactory(Role)->CreateRole());
  A->Position = P;
  H.AddAnchor(A);
  return A;
}

// Builds the text a mesh element holds: the 12-triangle cube written as a QCM stream, then Base64
// encoded so it can stand inside XML.
std::string CubeQCMBase64() {
  TQGM_BasicMesh Cube;
  AddTriangles(Cube, CubePoints(), CubeTriangles());
  TFastMemoryStream Stream;
  Cube.SaveToQCMStream(&Stream, false, nullptr);
  return Base64EncodeStreamToString(&Stream);
}

// Captures the warnings logged while it lives.
struct LogCapture {
  // InstallCrashLogger returns the logger it replaces, and keeping that one lets the destructor
  // put it back. Declare the capture before the code whose warnings are wanted.
  LogCapture() { Previous = InstallCrashLogger(std::make_unique<TCrashLogger>(nullptr, 0)); }
  ~LogCapture() { InstallCrashLogger(std::move(Previous)); }
  std::vector<TCrashLoggerWarning> Warnings() {
    // The installed logger can be reached just by swapping it out, so null goes in for a moment,
    // the warnings are copied, and the same logger returns. Capture therefore continues and
    // Warnings can be called again.
    auto Mine = InstallCrashLogger(nullptr);
    auto W = Mine->WarningsCopy();
    InstallCrashLogger(std::move(Mine));
    return W;
  }
  std::unique_ptr<TCrashLogger> Previous;
};

std::unique_ptr<TXMLNode> Parse(const std::string& Text) {
  TFastMemoryStream Stream;
  Stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  // Writing leaves the position at the end; without the rewind the parser would find nothing to
  // read.
  Stream.SetPosition(0);
  std::unique_ptr<TXMLFile> File = TXMLFile::CreateFromStream(&Stream, 0, false);
  // Moving the root out lets the node tree outlive the file object, which is destroyed on return.
  return std::move(File->Root);
}

// Mixes loadable content with entries a loader has to drop: anchor 5009 with role 7, the reference
// to anchor 4711, entities 5003 and 5004, and replay id 99999. What remains is anchors 5000 and
// 5001, entity 5002 and one action.
std::string EntityDocument() {
  return "<support_datastructure>"
         "<anchor id=\"5000\" role_id=\"0\" at_platform=\"1\" posistion=\"1.00|2.00|0.00\" normal=\"0.00|0.00|1.00\"/>"
         "<anchor id=\"5001\" role_id=\"2\" posistion=\"4.00|5.00|6.00\"/>"
         "<anchor id=\"5009\" role_id=\"7\"/>"
         "<entity id=\"5002\" type=\"5\" index=\"3\" isopen=\"0\"><anchor>5000</anchor><anchor>5001</anchor>"
         "<anchor>4711</anchor><mesh>" +
         CubeQCMBase64() +
         "</mesh></entity>"
         "<entity id=\"5003\" type=\"3\"/><entity id=\"5004\" type=\"0\"/>"
         "<matrix>1 0 0 0 0 1 0 0 0 0 1 0 10 20 30 1</matrix>"
         "<replay><entity id=\"99999\"/><action id=\"1\" title=\"t\" description=\"d\" action_type=\"2\">"
         "<entity id=\"5002\"/><action_data foo=\"bar\"/></action></replay>"
         "</support_datastructure>";
}

}  // namespace

TEST(SupportXml, ADocumentLoadsWhatItsFactoriesKnowAndSavesItBack) {
  LogCapture Log;
  auto H = Store();
  auto Root = Parse(EntityDocument());
  H->LoadFromXML(Root.get());
  TActionReplayHandler Replay;
  // The replay resolves its entity ids through the store, so the store must be loaded first.
  Replay.LoadFromXML(Root->FindChild("replay", false), H.get());

  ASSERT_EQ(H->AnchorCount(), 2);
  ASSERT_EQ(H->EntityCount(), 1);
  auto* Mesh = dynamic_cast<TEntity_Mesh*>(H->FindEntity(5002, true));
  ASSERT_NE(Mesh, nullptr);
  EXPECT_EQ(Mesh->Index, 3);
  // The entity names three anchors, but 4711 does not exist and is left out of its list.
  ASSERT_EQ(Mesh->AnchorCount(), 2);
  EXPECT_EQ(Mesh->GetAnchor(0)->Id, 5000);
  ASSERT_NE(Mesh->GetMesh(), nullptr);
  EXPECT_EQ(Mesh->GetMesh()->GetFaceCount(), 12);
  EXPECT_TRUE(static_cast<TAnchorRole_Point*>(H->FindAnchor(5000, true)->Role.get())->AtPlatform);
  // The matrix text runs column by column: entry 12, the value 10, is row 0 of column 3, and entry
  // 14, the value 30, is m[2][3].
  EXPECT_FLOAT_EQ(H->Matrix.m[0][3], 10.0f);
  std::int32_t Missing = 0;
  for (const auto& W : Log.Warnings())
    if (W.Message.find("GRIPSUPPORT_ENTITY_FACTORY_MISSING") != std::string::npos && W.Code == 4100) ++Missing;
  EXPECT_EQ(Missing, 2);  // once for the anchors, once for the entities
  EXPECT_EQ(Replay.ActionCount(), 1);
  EXPECT_EQ(Replay.GetAction(0)->EntityCount(), 1);
  // Entity 5002 belongs to the action and 99999 matches nothing in the store, so no free entity
  // remains.
  EXPECT_EQ(Replay.FreeEntityCount(), 0);
  // Passing true makes an unknown id raise.
  EXPECT_THROW(H->FindEntity(99999, true), EGeneralException);

  TXMLNode Saved("support_datastructure");
  H->SaveToXML(&Saved);
  Replay.SaveToXML(Saved.AddChild("replay"));
  EXPECT_EQ(Saved.GetAttribute("numberofanchors"), "2");
  EXPECT_EQ(Saved.GetAttribute("numberofentities"), "1");
  TXMLFile File;
  File.Root = std::make_unique<TXMLNode>();
  // The file owns its root through a unique_ptr while Saved lives on the stack, so the tree is
  // copied instead of handed over.
  File.Root->Assign(&Saved);
  const std::string Text = File.SaveToString(false);
  EXPECT_EQ(Text.find("99999"), std::string::npos);
  // The attributes of action_data travel through load and save unchanged, even names the replay
  // does not interpret itself.
  EXPECT_NE(Text.find("foo=\"bar\""), std::string::npos);
  // Searching backwards from position 0 can match at the very start alone, so this checks that the
  // text has no XML declaration in front.
  EXPECT_EQ(Text.rfind("<?xml", 0), std::string::npos);

  // Read back into a fresh store: same ids, matrix, mesh and record.
  auto Again = Store();
  auto Root2 = Parse(Text);
  Again->LoadFromXML(Root2.get());
  ASSERT_NE(Again->FindEntity(5002, false), nullptr);
  EXPECT_EQ(dynamic_cast<TEntity_Mesh*>(Again->FindEntity(5002, false))->GetMesh()->GetFaceCount(), 12);
  EXPECT_FLOAT_EQ(Again->Matrix.m[2][3], 30.0f);
  // The id counter moved past every stored id.
  std::unique_ptr<TEntity> Next(Again->FindEntityFactory(ENTITY_TYPE_BAR)->CreateEntity(Again.get(), -1));
  // The saved ids are 5000, 5001 and 5002, so the next is 5003; a store that has loaded nothing
  // starts at 1024. Next is not added to the store and, being declared later, is freed before it.
  EXPECT_EQ(Next->Id, 5003);
}

TEST(SupportXml, VectorsKeepTwoDecimalsWhateverTheLocale) {
  auto H = Store();
  NewAnchor(*H, {1.006f, 2, 3});
  const char* Old = std::setlocale(LC_NUMERIC, nullptr);
  // A later setlocale call may overwrite the string behind Old, so the name is copied before the
  // locale changes.
  const std::string Saved = Old != nullptr ? Old : "C";
  // If the German locale is not installed, the call returns null and changes nothing. The check
  // then runs under the current locale, and Comma in the failure output tells which case it was.
  const bool Comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  TXMLNode Root("support_datastructure");
  H->SaveToXML(&Root);
  // Restored before the check, so a failed expectation cannot leave a decimal comma behind for
  // later tests.
  std::setlocale(LC_NUMERIC, Saved.c_str());
  EXPECT_EQ(Root.FindChild("anchor", true)->GetAttribute("posistion"), "1.01|2.00|3.00") << Comma;
}

TEST(SupportXml, BrokenDocumentsEndCleanly) {
  LogCapture Log;
  // A non-numeric replay id ends the load with the conversion error.
  auto H = Store();
  auto Root = Parse(EntityDocument());
  H->LoadFromXML(Root.get());
  auto Bad = Parse("<replay><entity id=\"x\"/></replay>");
  TActionReplayHandler Replay;
  EXPECT_ANY_THROW(Replay.LoadFromXML(Bad.get(), H.get()));
  // A repeated entity id: the first stays, the second is logged and freed.
  auto Twice = Parse("<support_datastructure><anchor id=\"10\" role_id=\"2\"/>"
                     "<entity id=\"20\" type=\"1\" count=\"4\"><anchor>10</anchor></entity>"
                     "<entity id=\"20\" type=\"1\" count=\"9\"><anchor>10</anchor></entity>"
                     "</support_datastructure>");
  auto S = Store();
  S->LoadFromXML(Twice.get());
  ASSERT_EQ(S->EntityCount(), 1);
  EXPECT_EQ(S->GetEntity(0)->Values.FindInteger("count")->Value, 4);
  // The dropped second entity named anchor 10 as well. A count of 1 shows that freeing it also
  // took its link off the anchor; otherwise the anchor would keep a dangling pointer.
  EXPECT_EQ(S->FindAnchor(10, true)->EntityCount(), 1);
  bool Logged = false;
  for (const auto& W : Log.Warnings()) Logged = Logged || W.Message.find("used twice: 20") != std::string::npos;
  EXPECT_TRUE(Logged);
}

TEST(SupportEntities, PropertiesClampAndValuesFollowThem) {
  auto H = Store();
  std::unique_ptr<TEntity> E(H->FindEntityFactory(ENTITY_TYPE_BAR)->CreateEntity(H.get(), -1));
  EXPECT_EQ(E->Id, 1024);
  EXPECT_EQ(E->Index, 1);
  EXPECT_EQ(E->Values.FindInteger("count")->Value, 1);    // 1..10, default 0
  EXPECT_EQ(E->Values.FindCombobox("kind")->Value, 2);    // default 7 on 3 items
  EXPECT_DOUBLE_EQ(E->Values.FindDouble("length")->Value, 2.5);
  // Lookups go by kind as well as by name: "kind" exists as a combobox, so asking for a double
  // gives null.
  EXPECT_EQ(E->Values.FindDouble("kind"), nullptr);
  auto* Kind = H->FindEntityFactory(ENTITY_TYPE_BAR)->FindComboboxProperty("kind");
  for (std::int32_t i = 0; i < 3; ++i) Kind->SetItemVisible(i, false);
  // With no item visible there is no index to return, and the result is the item count, 3. Callers
  // must check for it before using it as an index.
  EXPECT_EQ(Kind->VisibleToIndex(0), 3);
  Kind->SetItemVisible(1, true);
  EXPECT_EQ(Kind->VisibleToIndex(0), 1);
  // Item 2 is hidden and has no visible position, so it maps to 0.
  EXPECT_EQ(Kind->IndexToVisible(2), 0);
  // A hidden item assigned becomes the first visible one.
  std::unique_ptr<TEntity> F(H->FindEntityFactory(ENTITY_TYPE_BAR)->CreateEntity(H.get(), -1));
  // Writing Value directly bypasses the visibility rule, which is how E comes to hold hidden item
  // 0. Assign applies the rule on the receiving side.
  E->Values.FindCombobox("kind")->Value = 0;
  F->Values.FindCombobox("kind")->Assign(*E->Values.FindCombobox("kind"));
  EXPECT_EQ(F->Values.FindCombobox("kind")->Value, 1);

  // The value stream: int32s, doubles, vectors, no header.
  TFastMemoryStream Stream;
  E->Values.FindInteger("count")->SetValue(7);
  H->FindEntityFactory(ENTITY_TYPE_BAR)->SaveValuesToStream(&Stream, E.get());
  // Two int32s (count and kind), one double and one vector of three floats: 8 + 8 + 12 = 28 bytes.
  // Without a header, reader and writer must define the same properties in the same order.
  EXPECT_EQ(Stream.GetSize(), 2 * 4 + 8 + 12);
  Stream.SetPosition(0);
  H->FindEntityFactory(ENTITY_TYPE_BAR)->LoadValuesFromStream(&Stream, F.get());
  EXPECT_EQ(F->Values.FindInteger("count")->Value, 7);
}

TEST(SupportEntities, AutoPlacedAnchorsGoWhereThePathGrowsLeast) {
  auto H = Store();
  auto* E = H->FindEntityFactory(ENTITY_TYPE_BAR)->CreateEntity(H.get(), -1);
  H->AddEntity(E);
  E->AddAnchor(NewAnchor(*H, {0, 0, 0}), true, -1);
  E->AddAnchor(NewAnchor(*H, {10, 0, 0}), true, -1);
  E->AddAnchor(NewAnchor(*H, {10, 10, 0}), true, -1);
  TAnchor* Mid = NewAnchor(*H, {5, 0, 0});
  // Between the first two anchors the path grows by 5 + 5 - 10 = 0; between the last two by 5 +
  // 11.18 - 10 = 6.18; at the end by 11.18. Mid therefore lands at index 1.
  E->AddAnchor(Mid, true, -1);
  EXPECT_EQ(E->GetAnchor(1), Mid);
  // Equal costs everywhere: appended.
  auto* G = H->FindEntityFactory(ENTITY_TYPE_BAR)->CreateEntity(H.get(), -1);
  H->AddEntity(G);
  TAnchor* Same = NewAnchor(*H, {1, 1, 1});
  G->AddAnchor(Same, true, -1);
  G->AddAnchor(NewAnchor(*H, {1, 1, 1}), true, -1);
  TAnchor* Third = NewAnchor(*H, {1, 1, 1});
  G->AddAnchor(Third, true, -1);
  EXPECT_EQ(G->GetAnchor(2), Third);
  // An entity using one anchor twice leaves it completely when removed.
  G->AddAnchor(Same, false, -1);
  // The anchor counts uses, not distinct entities, so a single removal has to clear both links.
  EXPECT_EQ(Same->EntityCount(), 2);
  H->RemoveEntity(G);
  EXPECT_EQ(Same->EntityCount(), 0);
}

TEST(SupportEntities, TransformMovesPositionsAndTurnsNormalsOrRefuses) {
  auto H = Store();
  TAnchor* A = NewAnchor(*H, {1, 0, 0});
  A->Normal = {1, 0, 0};
  // Scale 2 and a quarter turn about z, then a shift.
  TMMatrix M;
  // A new TMMatrix is the identity, so just the changed entries are set. The point (1, 0, 0) maps
  // to x = 0 + 5 and y = 2. The normal ignores the shift and is scaled back from (0, 2, 0) to
  // length 1.
  M.m[0][0] = 0, M.m[0][1] = -2, M.m[1][0] = 2, M.m[1][1] = 0, M.m[2][2] = 2;
  M.m[0][3] = 5;
  H->Transform(M);
  EXPECT_NEAR(A->Position[0], 5, 1e-5);
  EXPECT_NEAR(A->Position[1], 2, 1e-5);
  EXPECT_NEAR(A->Normal[0], 0, 1e-5);
  EXPECT_NEAR(A->Normal[1], 1, 1e-5);
  EXPECT_NEAR(VectorLength3f(A->Normal), 1, 1e-5);
  TMMatrix Flat;
  // Zero scale along z flattens space and cannot be inverted, so the store refuses it.
  Flat.m[2][2] = 0;
  EXPECT_THROW(H->Transform(Flat), EGeneralException);
  TMMatrix Bad;
  Bad.m[0][3] = std::nanf("");
  EXPECT_THROW(H->Transform(Bad), EGeneralException);
  // Had the refused matrix been applied, x would now be NaN: the check comes before any anchor
  // moves.
  EXPECT_NEAR(A->Position[0], 5, 1e-5);
}

TEST(SupportReplay, RemovalsDropEmptiedRecords) {
  auto H = Store();
  auto Root = Parse("<support_datastructure><entity id=\"1\" type=\"1\"/><entity id=\"2\" type=\"1\"/>"
                    "<entity id=\"3\" type=\"1\"/></support_datastructure>");
  H->LoadFromXML(Root.get());
  auto Replay = Parse("<replay><entity id=\"3\"/><action id=\"1\"><cluster id=\"0\" area=\"1\" contour=\"4\">"
                      "<entity id=\"1\"/><entity id=\"3\"/></cluster></action>"
                      "<action id=\"2\"><entity id=\"2\"/></action></replay>");
  TActionReplayHandler R;
  R.LoadFromXML(Replay.get(), H.get());
  ASSERT_EQ(R.ActionCount(), 2);
  EXPECT_EQ(R.FreeEntityCount(), 1);  // 3: named free first
  // The cluster names 1 and 3, but 3 was already taken as free, so just 1 joins it.
  EXPECT_EQ(R.GetAction(0)->GetCluster(0)->EntityCount(), 1);
  R.RemoveEntity(H->FindEntity(1, true));
  EXPECT_EQ(R.ActionCount(), 1);  // emptied cluster, then emptied action
  R.RemoveEntity(H->FindEntity(2, true));
  EXPECT_EQ(R.ActionCount(), 0);
  // Without a replay element every entity is free.
  TActionReplayHandler None;
  None.LoadFromXML(nullptr, H.get());
  // Taking entities out of R touched its records alone; the store still holds all three.
  EXPECT_EQ(None.FreeEntityCount(), 3);
}

TEST(SupportMeshEntity, MeshSupportsKeepTheirMeshAndOpenFlag) {
  auto H = Store();
  auto* E = static_cast<TEntity_Mesh*>(H->FindEntityFactory(ENTITY_TYPE_MESH)->CreateEntity(H.get(), -1));
  H->AddEntity(E);
  EXPECT_FALSE(E->IsOpen());
  TMMatrix Shift;
  Shift.m[0][3] = 1;
  E->Transform(Shift);  // no mesh: nothing
  auto Cube = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Cube, CubePoints(), CubeTriangles());
  // SetMesh takes the unique_ptr by reference and empties it, so the entity owns the mesh
  // afterwards.
  E->SetMesh(Cube);
  EXPECT_EQ(Cube, nullptr);
  auto Other = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Other, CubePoints(), CubeTriangles());
  E->SetMesh(Other);  // the first mesh is freed
  E->Transform(Shift);
  TQGM_BasicMesh Target;
  E->CreateMesh(&Target, nullptr, nullptr, nullptr, {});
  EXPECT_EQ(Target.GetFaceCount(), 12);
  TXMLNode Node("entity");
  E->SaveToXML(&Node);
  EXPECT_EQ(Node.GetAttribute("isopen"), "0");
  TXMLNode Bare("entity");
  Bare.SetAttributeInt("id", 77);
  auto* F = static_cast<TEntity_Mesh*>(H->FindEntityFactory(ENTITY_TYPE_MESH)->CreateEntity(H.get(), -1));
  F->LoadFromXML(&Node);
  ASSERT_NE(F->GetMesh(), nullptr);
  // The offset is 1, not 2: the transform made before a mesh was set is not remembered.
  EXPECT_FLOAT_EQ(F->GetMesh()->GetNode(0)->x, CubePoints()[0][0] + 1);
  // A node without a mesh element clears the mesh F had; loading replaces the state instead of
  // merging into it.
  F->LoadFromXML(&Bare);
  EXPECT_EQ(F->GetMesh(), nullptr);
  EXPECT_FALSE(F->IsOpen());
  // F was not added to the store, so it is freed here; E was added and belongs to the store.
  delete F;
}
