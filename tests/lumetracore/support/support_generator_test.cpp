// The support generator: the built-in configuration it applies, loading and
// saving the support XML, entity removal and the re-basing of a stored
// document.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Unit_Exceptions.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_Local.h"
#include "Unit_Mime.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Configuration.h"
#include "Unit_Support_Entity_Mesh.h"
#include "Unit_Support_Holder.h"
#include "Unit_Support_Replay.h"
#include "support_test_kinds.h"

namespace {

using supporttest::KindsWithStubs;

// The file object is a temporary that dies with the statement, so its root is moved out to keep
// the tree alive.
std::unique_ptr<TXMLNode> GeneratorParse(const std::string& Text) {
  TFastMemoryStream Stream;
  Stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  Stream.SetPosition(0);
  return std::move(TXMLFile::CreateFromStream(&Stream, 0, false)->Root);
}

// The stream ends with this function, so the generator has to finish reading it before
// LoadFromStream returns.
void GeneratorLoad(TSupportGenerator& G, const std::string& Text) {
  TFastMemoryStream Stream;
  Stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  Stream.SetPosition(0);
  G.LoadFromStream(&Stream);
}

std::string Save(const TSupportGenerator& G) {
  TFastMemoryStream Stream;
  G.SaveToStream(&Stream);
  // The string is sized from the stream first because ReadBuffer writes straight into its storage.
  // The rewind before the read is needed since saving leaves the position at the end.
  std::string Text(static_cast<std::size_t>(Stream.GetSize()), '\0');
  Stream.SetPosition(0);
  Stream.ReadBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  return Text;
}

// Builds a stored support with two anchors, a mesh entity and one replay action. Anchor positions
// are written as already placed: with a shift of 10 along x, anchor 5000 at 11|2|3 stands for
// 1|2|3 before placement.
std::string CubeDocument(const std::string& Matrix) {
  TQGM_BasicMesh Cube;
  AddTriangles(Cube, CubePoints(), CubeTriangles());
  TFastMemoryStream Stream;
  Cube.SaveToQCMStream(&Stream, false, nullptr);
  return "<support_datastructure>"
         "<anchor id=\"5000\" role_id=\"0\" posistion=\"11.00|2.00|3.00\" normal=\"0.00|0.60|0.80\"/>"
         "<anchor id=\"5001\" role_id=\"2\" posistion=\"14.00|5.00|6.00\" normal=\"1.00|0.00|0.00\"/>"
         "<entity id=\"5002\" type=\"5\" index=\"3\" isopen=\"0\"><anchor>5000</anchor><anchor>5001</anchor><mesh>" +
         Base64EncodeStreamToString(&Stream) + "</mesh></entity><matrix>" + Matrix +
         "</matrix><replay><action id=\"1\" title=\"t\" description=\"d\" action_type=\"2\">"
         "<entity id=\"5002\"/><action_data foo=\"bar\"/></action></replay></support_datastructure>";
}

// Sixteen values column by column, so the shift fills entries 12 to 14 and the 10 becomes m[0][3].
const char* kGeneratorTranslateX10 = "1 0 0 0 0 1 0 0 0 0 1 0 10 0 0 1";

}  // namespace

// ---------------------------------------------------------------------------

TEST(SupportConfiguration, TheBuiltInDocumentHasBothSectionsInOrder) {
  auto Doc = TSupportResourceConfiguration::Instance().GetDocument();
  ASSERT_EQ(Doc->Root->Name, "root");
  ASSERT_EQ(Doc->Root->ChildCount(), 2);
  EXPECT_EQ(Doc->Root->GetChild(0)->Name, "factory_settings");
  const TXMLNode* Set = Doc->Root->GetChild(0)->FindChild("factory_set", true);
  EXPECT_EQ(Set->GetAttribute("description"), "Set 1");
  std::string Types;
  for (std::int32_t i = 0; i < Set->ChildCount(); ++i) Types += Set->GetChild(i)->GetAttribute("entity_type");
  // Each type here is a single digit, so joining without separators stays unambiguous: the rows
  // come as 2, 4, 1, 5.
  EXPECT_EQ(Types, "2415");
  const TXMLNode* Script = Doc->Root->GetChild(1);
  EXPECT_EQ(Script->Name, "script_config");
  std::string Ids;
  for (std::int32_t i = 0; i < Script->ChildCount(); ++i) Ids += Script->GetChild(i)->GetAttribute("supportaction_id") + ",";
  // The commas keep 1 followed by 0 apart from 10. Order matters to this check, and action 4 comes
  // before 3.
  EXPECT_EQ(Ids, "0,1,2,4,3,5,6,7,8,9,10,11,");
}

TEST(SupportConfiguration, ANewGeneratorConfiguresItsKindsAndOffersTheScriptOptions) {
  TSupportGenerator G;
  TEntityHandler* H = G.GetEntityHandler();
  EXPECT_TRUE(H->FindEntityFactory(ENTITY_TYPE_MESH)->Configured);
  // The built-in rows cover types 2, 4, 1 and 5; a kind without a row stays unconfigured.
  EXPECT_FALSE(H->FindEntityFactory(ENTITY_TYPE_NONE)->Configured);
  EXPECT_TRUE(H->FindEntityFactory(ENTITY_TYPE_BAR)->Configured);
  EXPECT_EQ(H->FindAnchorRoleFactory(ANCHOR_ROLE_BAR)->RoleId(), ANCHOR_ROLE_BAR);

  // The table is filled before any action class exists.
  const struct {
    std::int32_t Action;
    const char* Option;
    bool Offered;
  } Cases[] = {
      {2, "bar_area_anchor_distance", true},  {2, "bar_area_root_count", true},
      {2, "bar_area_bouquet_type", false},    {0, "cluster_facegroup_aware", true},
      {0, "area_project", false},             {0, "developer_smooth_iterations", false},
      {1, "cluster_group", false},            {1, "edge_min_lenght", true},
      {10, "baseplate_offset", true},         {10, "action_description", false},
      {11, "bar_al_down_point", true},        {8, "platform_contact_multi_leg_rating", true},
      {9, "delete_type", true},               {6, "polyline_skeleton_anchor_distance", true},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(G.GetScriptHandler()->IsOptionEnabled(C.Action, C.Option), C.Offered) << C.Action << " " << C.Option;
  // An action's own switch is stored under "supportaction_" and its id, next to the keys of its
  // options, which add the option name. at() raises if the row was not loaded.
  EXPECT_EQ(G.GetScriptHandler()->OptionTable.at("supportaction_11"), 1);
}

TEST(SupportConfiguration, ScriptRowsAreMergedLowerCasedAndNeverWithdrawn) {
  TEntityHandler Store;
  TSupportScriptHandler S(&Store);
  // The parsed tree is a temporary that lives until the end of this statement, so the handler must
  // copy what it needs during the call.
  S.LoadConfiguration(GeneratorParse("<script_config>"
                            "<supportaction supportaction_id=\"9\" enabled=\"1\"><delete_type>1</delete_type></supportaction>"
                            "<supportaction supportaction_id=\"9\" enabled=\"0\"><delete_type>0</delete_type>"
                            "<Edge_Min_LENGHT>1</Edge_Min_LENGHT><delete_above_z>yes</delete_above_z>"
                            "<supportoption id=\"Delete_Below_Z\" enabled=\"true\"/>"
                            "<supportoption id=\"x\" enabled=\"maybe\"/></supportaction>"
                            "<supportaction enabled=\"1\"><supportaction_id>3</supportaction_id><a>2</a></supportaction>"
                            "</script_config>")
                          .get());
  // The second row sets delete_type to 0, but an option once set to 1 stays on.
  EXPECT_TRUE(S.IsOptionEnabled(9, "delete_type"));
  // Option names are lower-cased when stored, so the mixed-case element answers to its lower-case
  // name.
  EXPECT_TRUE(S.IsOptionEnabled(9, "edge_min_lenght"));
  EXPECT_FALSE(S.IsOptionEnabled(9, "Edge_Min_LENGHT"));  // the asked id is not lower-cased
  EXPECT_FALSE(S.IsOptionEnabled(9, "delete_above_z"));   // not a number counts 0
  // The supportoption form works like a named element: its id is lower-cased too, and "true"
  // counts as 1.
  EXPECT_TRUE(S.IsOptionEnabled(9, "delete_below_z"));
  EXPECT_FALSE(S.IsOptionEnabled(9, "x"));
  EXPECT_FALSE(S.IsOptionEnabled(3, "a"));  // 2 is stored but is not "exactly 1"
  // This row gives its id as a child element instead of an attribute, and it is still filed under
  // action 3.
  EXPECT_EQ(S.OptionTable.at("supportaction_3_a"), 2);
  // The later row with enabled 0 does not take the action's 1 back.
  EXPECT_EQ(S.OptionTable.at("supportaction_9"), 1);
}

TEST(SupportConfiguration, FactoryRowsConfigureRegisteredKindsOnce) {
  TSupportGenerator G(KindsWithStubs());
  TEntityHandler* H = G.GetEntityHandler();
  auto* Poly = H->FindEntityFactory(ENTITY_TYPE_POLYLINE);
  ASSERT_TRUE(Poly->Configured);
  auto* Type = Poly->FindComboboxProperty("polyline_type");
  // Index 2 is the last of the three items, and all of them must be visible for the choice to be
  // complete.
  EXPECT_EQ(Type->Default, 2);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_TRUE(Type->IsItemVisible(i));
  EXPECT_DOUBLE_EQ(Poly->FindDoubleProperty("polyline_wall_width")->Default, 1.0);
  EXPECT_FALSE(Poly->FindDoubleProperty("polyline_structure_recusive_enhancement")->Visible);
  EXPECT_DOUBLE_EQ(H->FindEntityFactory(ENTITY_TYPE_VOLUME)->FindDoubleProperty("volume_hatch_distance")->Default, 2.5);

  // "id" wins over "entity_type"; a configured kind only gains visibility.
  TEntityHandler Fresh;
  // A bare store gets the stub kinds without the built-in configuration a generator applies, so
  // the rows below meet unconfigured factories.
  for (const auto& F : KindsWithStubs().EntityFactories) Fresh.RegisterEntityFactory(F);
  Fresh.LoadFactorySettings(
      GeneratorParse("<factory_settings><factory id=\"4\" entity_type=\"2\">"
            "<volume_hatch_distance default=\"7\" visible=\"0\"/></factory>"
            "<factory entity_type=\"4\"><volume_hatch_distance default=\"9\" visible=\"1\"/></factory>"
            "<factory entity_type=\"77\"/></factory_settings>")
          .get(),
      false);
  // The first row carries id 4 and entity_type 2. Since id wins, it configures the volume kind and
  // leaves the polyline kind alone.
  EXPECT_FALSE(Fresh.FindEntityFactory(ENTITY_TYPE_POLYLINE)->Configured);
  auto* Hatch = Fresh.FindEntityFactory(ENTITY_TYPE_VOLUME)->FindDoubleProperty("volume_hatch_distance");
  // The second row for type 4 asks for default 9, but the kind is already configured, so 7 stays.
  // Its visible flag still counts and turns the hidden property on. The row for type 77 matches no
  // kind and is skipped.
  EXPECT_DOUBLE_EQ(Hatch->Default, 7.0);
  EXPECT_TRUE(Hatch->Visible);
}

// ---------------------------------------------------------------------------

TEST(SupportGenerator, AnEmptyDocumentLoadsAndSavesEmpty) {
  TSupportGenerator G;
  // The model buffer does not exist until a document is loaded, so callers must allow for null.
  EXPECT_EQ(G.GetModelBuffer(), nullptr);
  GeneratorLoad(G, "<support_datastructure/>");
  ASSERT_NE(G.GetModelBuffer(), nullptr);
  // After a load the buffer is suspended and disabled, so it exists without being active.
  EXPECT_TRUE(G.GetModelBuffer()->Suspended());
  EXPECT_FALSE(G.GetModelBuffer()->Enabled);
  auto Root = GeneratorParse(Save(G));
  EXPECT_EQ(Root->Name, "support_datastructure");
  EXPECT_EQ(Root->GetAttribute("numberofanchors"), "0");
  EXPECT_EQ(Root->GetAttribute("numberofentities"), "0");
  TSupportGenerator Again;
  GeneratorLoad(Again, Save(G));
  // Saving and loading an empty support leaves the identity, compared exactly since 0 and 1 have
  // exact float values.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(Again.GetEntityHandler()->Matrix.m[r][c], r == c ? 1.0f : 0.0f);
  const TXMLNode* Replay = Root->FindChild("replay", false);
  // The replay element is written even without actions. That matters on reading: a replay handler
  // given no element counts every entity as free.
  ASSERT_NE(Replay, nullptr);
  EXPECT_EQ(Replay->ChildCount(), 0);
}

TEST(SupportGenerator, BadDocumentsRaiseAndLeaveAGeneratorThatFreesCleanly) {
  for (const char* Text : {"", "<not xml", "<support_datastructure><replay><entity id=\"x\"/></replay>"
                                           "</support_datastructure>"}) {
    // A new generator for each text means its destructor runs right after the failed load, which
    // puts the cleanup of a half-loaded state under test as well.
    TSupportGenerator G;
    EXPECT_ANY_THROW(GeneratorLoad(G, Text)) << Text;
  }
}

TEST(SupportGenerator, RemovingAnEntityClearsReplayBufferAndStore) {
  TSupportGenerator G;
  GeneratorLoad(G, CubeDocument(kGeneratorTranslateX10));
  TEntity* E = G.GetEntityHandler()->FindEntity(5002, true);
  EXPECT_TRUE(G.UpdateEntityMesh(E));
  // The first call built the mesh, so a second one has nothing to do and returns false. The result
  // tells whether a build took place, not whether a mesh exists.
  EXPECT_FALSE(G.UpdateEntityMesh(E));
  ASSERT_EQ(G.GetModelBuffer()->EntryCount(), 1);
  // The cube's 12 triangles of area 0.5 add up to 6; the placement is a pure shift and does not
  // change the area.
  EXPECT_DOUBLE_EQ(G.GetModelBuffer()->GetEntry(0)->Area, 6.0);
  // One call clears three places: the store, the model buffer and the replay. The action held just
  // this entity, so it goes too. E must not be used afterwards.
  G.RemoveEntity(E);
  EXPECT_EQ(G.GetEntityHandler()->EntityCount(), 0);
  EXPECT_EQ(G.GetModelBuffer()->EntryCount(), 0);
  EXPECT_EQ(G.GetReplayHandler()->ActionCount(), 0);
  G.RemoveAnchor(G.GetEntityHandler()->FindAnchor(5000, true), false);
  // Removing the entity left both its anchors in the store, so taking out 5000 leaves one.
  EXPECT_EQ(G.GetEntityHandler()->AnchorCount(), 1);

  TSupportGenerator Fresh;  // no document loaded: no buffer, no build
  // Declared after the generator, so the entity is destroyed while the handler it was made with
  // still exists.
  TEntity_Mesh Loose(Fresh.GetEntityHandler(), -1);
  EXPECT_FALSE(Fresh.UpdateEntityMesh(&Loose));
}

TEST(SupportGenerator, RebasingUndoesTheStoredPlacement) {
  // A null placement means that the stored matrix is undone and nothing is applied in its place.
  const std::string Out = SupportRebaseDocument(CubeDocument(kGeneratorTranslateX10), nullptr);
  TSupportGenerator G;
  GeneratorLoad(G, Out);
  TEntityHandler* H = G.GetEntityHandler();
  ASSERT_EQ(H->AnchorCount(), 2);
  const struct {
    std::int32_t Id;
    TVector3f Position, Normal;
  } Expected[] = {{5000, {1, 2, 3}, {0, 0.6f, 0.8f}}, {5001, {4, 5, 6}, {1, 0, 0}}};
  for (const auto& X : Expected) {
    TAnchor* A = H->FindAnchor(X.Id, true);
    for (int k = 0; k < 3; ++k) {
      // Positions and normals are saved with two decimals, so the comparison allows for a rounding
      // step of 0.01. For anchor 5000, x is 11 - 10 = 1.
      EXPECT_NEAR(A->Position[k], X.Position[k], 0.011) << X.Id;
      // Normals are directions, so undoing a shift leaves them as they were.
      EXPECT_NEAR(A->Normal[k], X.Normal[k], 0.011) << X.Id;
    }
  }
  // The rebased document carries the identity; keeping the old matrix would let a later rebase
  // undo the placement twice.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(H->Matrix.m[r][c], r == c ? 1.0f : 0.0f);
  auto* Mesh = dynamic_cast<TEntity_Mesh*>(H->FindEntity(5002, true));
  ASSERT_NE(Mesh, nullptr);
  EXPECT_EQ(Mesh->Index, 3);
  TOutbox Box;
  Mesh->GetMesh()->GetOutbox(Box, nullptr);
  // The mesh moves by the same inverse as the anchors: its lower x goes from 0 to -10.
  EXPECT_FLOAT_EQ(Box.Lower[0], -10.0f);
  ASSERT_EQ(G.GetReplayHandler()->ActionCount(), 1);
  // The action points at the very entity object in the store, so the ids still match after
  // rebasing.
  EXPECT_EQ(G.GetReplayHandler()->GetAction(0)->GetEntity(0), Mesh);
  EXPECT_EQ(G.GetReplayHandler()->GetAction(0)->ActionData->GetAttribute("foo"), "bar");

  // A placement is applied after the stored one is undone; identity keeps positions.
  TMMatrix Up = TMMatrix::CreateTranslation(0, 0, 5);
  TSupportGenerator Placed;
  GeneratorLoad(Placed, SupportRebaseDocument(CubeDocument(kGeneratorTranslateX10), &Up));
  // Undoing the shift along x leaves z at 3, and the new placement adds 5, giving 8.
  EXPECT_NEAR(Placed.GetEntityHandler()->FindAnchor(5000, true)->Position[2], 8.0f, 0.011);
  TSupportGenerator Same;
  GeneratorLoad(Same, SupportRebaseDocument(CubeDocument("1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"), nullptr));
  // The inverse of the identity changes nothing, so x stays 11.
  EXPECT_NEAR(Same.GetEntityHandler()->FindAnchor(5000, true)->Position[0], 11.0f, 0.011);
}

TEST(SupportGenerator, RebasingRefusesSingularMatricesAndNonXml) {
  const struct {
    // The first matrix has a zero third column, which flattens z, and the second is zero
    // throughout; neither has an inverse. The third document fails earlier, in the parser.
    std::string Document;
    const char* Text;
  } Cases[] = {
      {CubeDocument("1 0 0 0 0 1 0 0 0 0 0 0 10 0 0 1"), "cannot be inverted"},
      {CubeDocument("0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"), "cannot be inverted"},
      {"<not xml", "no valid support document"},
  };
  for (const auto& C : Cases) {
    try {
      SupportRebaseDocument(C.Document, nullptr);
      // Reached when no exception came; without it a rebase that wrongly succeeds would pass
      // unnoticed.
      ADD_FAILURE() << "no error for " << C.Text;
    } catch (const std::exception& Error) {
      EXPECT_NE(std::string(Error.what()).find(C.Text), std::string::npos) << Error.what();
    }
  }
}

TEST(SupportGenerator, TheSupportStreamOfAMeshIsRebasedInPlaceOfTheWriter) {
  // A box support mesh carrying the document the way a client attaches it.
  TQGM_BasicMesh Box;
  AddTriangles(Box, CubePoints(), CubeTriangles());
  // A marker value: when there is nothing to rebase, the function returns false and must leave the
  // output string alone.
  std::string Out = "untouched";
  EXPECT_FALSE(SupportRebaseMeshDocument(&Box, nullptr, Out));
  // Created for the mesh's face count and handed to Box by AddInformation, so it is not deleted
  // here.
  auto* Info = new TQGM_MeshInformation_SupportInformation(Box.GetFaceCount());
  Box.AddInformation(Info);
  // Support information without a stream counts the same as having none.
  EXPECT_FALSE(SupportRebaseMeshDocument(&Box, nullptr, Out));
  EXPECT_EQ(Out, "untouched");

  const std::string Text = CubeDocument(kGeneratorTranslateX10);
  TFastMemoryStream Source;
  Source.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  // Source still stands at its end after writing, yet the whole text arrives, as the comparison
  // with the direct rebase below shows.
  Info->LoadSupportStream(&Source);
  Info->GetSupportStream()->SetPosition(7);  // read from the start whatever the position
  ASSERT_TRUE(SupportRebaseMeshDocument(&Box, nullptr, Out));
  EXPECT_EQ(Out, SupportRebaseDocument(Text, nullptr));

  const std::string Singular = CubeDocument("1 0 0 0 0 1 0 0 0 0 0 0 10 0 0 1");
  TFastMemoryStream Bad;
  Bad.WriteBuffer(Singular.data(), static_cast<std::int64_t>(Singular.size()));
  Info->LoadSupportStream(&Bad);
  EXPECT_THROW(SupportRebaseMeshDocument(&Box, nullptr, Out), EGeneralException);
  // The failed call raised before touching Out, so the result of the earlier successful rebase is
  // still there.
  EXPECT_EQ(Out, SupportRebaseDocument(Text, nullptr));
}

TEST(SupportGenerator, AHolderGivesThePartItsTreeAndOutbox) {
  TSupportHolder Holder;
  auto* Cube = new TQGM_BasicMesh();
  AddTriangles(*Cube, CubePoints(), CubeTriangles());
  auto Part = TQGM_Mesh_Advanced::CreateFromBasicMesh(Cube, true);
  Holder.SetPart(std::move(Part));
  TSupportGenerator& G = Holder.Generator();
  ASSERT_NE(G.GetPart(), nullptr);
  ASSERT_NE(G.GetPartTree(), nullptr);
  // The tree covers each of the cube's 12 triangles.
  EXPECT_EQ(G.GetPartTree()->FaceCount(), 12);
  TOutbox Box;
  G.GetPartOutbox(Box);
  // Compares the width, not the corners, so the check holds wherever the part is placed. Points 0
  // and 6 supply the two x limits.
  EXPECT_FLOAT_EQ(Box.Upper[0] - Box.Lower[0], CubePoints()[6][0] - CubePoints()[0][0]);
  EXPECT_EQ(G.GetEnvironment(), nullptr);
  EXPECT_EQ(Holder.CreateAction(99), nullptr);  // no such action class
  EXPECT_NE(Holder.CreateAction(SUPPORT_ACTION_AREA), nullptr);
}
