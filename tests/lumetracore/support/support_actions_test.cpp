// Support actions (options from properties and the configuration, their
// stored form, the store services) and the support model buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Holder.h"
#include "Unit_Support_Replay.h"
#include "Unit_Support_ScriptHandler.h"
#include "support_test_kinds.h"

namespace {

using supporttest::TStubEntity;

// A kind with a combo A, B (hidden), C defaulting to C, a hidden length, a
// clamped integer and a group listing all three.
class TOptionFactory : public TEntityFactory {
 public:
  void DefineProperties() override {
    auto* G = AddGroupProperty("opt_group", "G");
    auto* C = AddComboboxProperty("opt_combo", "C");
    for (const char* Item : {"A", "B", "C"}) C->AddItem(Item);
    // Hiding item 1 shifts the positions in the option made from this property: it lists A and C,
    // so C is item 2 here and index 1 there.
    C->SetItemVisible(1, false);
    C->Default = 2;
    G->AddMember(C);
    auto* Hidden = AddLengthProperty("opt_hidden", "H", 0, 10, 1, G);
    Hidden->Visible = false;
    // The two bounds are crossed, 5 below and 2 above, so a clamped value shows which bound wins:
    // the upper one.
    AddIntegerProperty("opt_count", "N", "", 5, 2, 3, G);
  }
  // Makes and initialises the entity but does not file it. The caller does that next, with
  // AddEntity as in AddStub or with the action's RegisterEntity.
  TEntity* CreateEntity(TEntityHandler* Handler, std::int32_t Id) override {
    auto* E = new TStubEntity(Handler, Id, 1);
    InitEntity(E);
    return E;
  }
  void PropertyChanged(TEntityValues*, TEntityValue*, bool& Refresh) override {
    Refresh = false;
    ++Changes;
  }
  std::int32_t EntityType() const override { return 1; }
  // Calls of the change hook so far. The loading test expects 2, one for opt_count and one for the
  // disabled opt_combo.
  int Changes = 0;
};

// An action with two options of its own beside the inherited ones. The configuration lists
// neither, so they start disabled and a test must enable one before a stored value is read into
// it.
class TTestAction : public TSupportAction {
 public:
  void CreateOptions() override {
    TSupportAction::CreateOptions();
    auto* D = AddDoubleOption("test_distance", "D");
    D->Minimum = 0;
    D->Maximum = 100;
    D->Value = 1.5;
    AddIntegerOption("test_hidden_by_config", "X");
  }
  // Empty because the tests call the action's services directly and do not run it as a script
  // step.
  void Execute() override {}
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_BARAREA; }
  // Must stay the type under which Kinds registers TOptionFactory: the tests cast the action's
  // Factory to that class.
  std::int32_t GetEntityType() const override { return 1; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_BARAREA"; }
};

TSupportGeneratorKinds Kinds() {
  // The stand-in kind 1 goes first: the first registration of a type wins.
  TSupportGeneratorKinds K = TSupportGeneratorKinds::Default();
  // The entry holds a function that makes the factory, so the count in Changes starts at 0 with
  // each factory made.
  K.EntityFactories.insert(K.EntityFactories.begin(), {1, [] { return std::make_unique<TOptionFactory>(); }});
  // The id given here and the one GetActionID returns have to agree. CreateAction with this id
  // then yields a TTestAction.
  K.ActionClasses.push_back({SUPPORT_ACTION_BARAREA, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
                               return TSupportAction::CreateAction<TTestAction>(Owner);
                             }});
  return K;
}

// Returns the root alone. The file object is a temporary that dies with the return statement, so
// the tree is moved out of it and the caller owns it.
std::unique_ptr<TXMLNode> Parse(const std::string& Text) {
  TFastMemoryStream Stream;
  Stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  // Writing leaves the position at the end of the text; without the rewind the parser would start
  // there.
  Stream.SetPosition(0);
  return std::move(TXMLFile::CreateFromStream(&Stream, 0, false)->Root);
}

// Loads a document without anchors or entities. The tests call it before they fetch the entity
// handler or the model buffer.
void LoadEmpty(TSupportHolder& Holder) {
  const std::string Text = "<support_datastructure/>";
  TFastMemoryStream Stream;
  Stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  Stream.SetPosition(0);
  Holder.Generator().LoadFromStream(&Stream);
}

// Works only on a holder built with Kinds(), since the cast takes the factory of type 1 to produce
// a TStubEntity. The returned pointer is for looking at and changing the filed entity, not for
// deleting it.
TStubEntity* AddStub(TEntityHandler* H) {
  auto* E = static_cast<TStubEntity*>(H->FindEntityFactory(1)->CreateEntity(H, -1));
  H->AddEntity(E);
  return E;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(SupportScriptHandler, OptionsMirrorVisiblePropertiesAndTheConfiguration) {
  TSupportHolder Holder(Kinds());
  auto Action = Holder.CreateAction(SUPPORT_ACTION_BARAREA);
  ASSERT_NE(Action, nullptr);
  EXPECT_EQ(Action->Number, 0);
  EXPECT_EQ(Holder.Owner().Actions.size(), 1u);
  auto Second = Holder.CreateAction(SUPPORT_ACTION_BARAREA);
  EXPECT_EQ(Second->Number, 1);
  EXPECT_EQ(Second->Position, 1);
  // The caller owns the action, and the owner's list only refers to it. Destroying it takes it off
  // that list, so the count falls from 2 back to 1.
  Second.reset();
  EXPECT_EQ(Holder.Owner().Actions.size(), 1u);

  EXPECT_TRUE(Action->FindOption("action_description")->Enabled);  // listed for action 2
  EXPECT_FALSE(Action->FindOption("test_hidden_by_config")->Enabled);
  EXPECT_EQ(Action->FindOption("opt_hidden"), nullptr);
  auto* Group = dynamic_cast<TSupportActionOption_Group*>(Action->FindOption("opt_group"));
  ASSERT_NE(Group, nullptr);
  ASSERT_EQ(Group->Members.size(), 2u);  // the hidden length is simply missing
  EXPECT_TRUE(Group->Members[0]->InGroup);
  EXPECT_EQ(Group->EnabledMemberCount(), 2);

  auto* Combo = Action->GetComboOption("opt_combo");
  ASSERT_NE(Combo, nullptr);
  // The default, item 2 of the property, is index 1 here because the hidden B is not counted.
  EXPECT_EQ(Combo->Index, 1);
  EXPECT_EQ(Combo->Items, (std::vector<std::string>{"A", "C"}));
  TXMLNode Saved("action");
  // The combo is stored by the property's item number, 2, not by its index 1, so the stored number
  // does not depend on which items are hidden.
  Action->SaveToXML(&Saved);
  bool Found = false;
  for (std::int32_t i = 0; i < Saved.ChildCount(); ++i)
    if (Saved.GetChild(i)->GetAttribute("id") == "opt_combo") {
      EXPECT_EQ(Saved.GetChild(i)->GetAttribute("value"), "2");
      Found = true;
    }
  EXPECT_TRUE(Found);
  // Goes the same way back: index 1 becomes item 2 in the action's values.
  Combo->ApplyToValue();
  EXPECT_EQ(Action->Values->FindCombobox("opt_combo")->Value, 2);

  // Minimum 5 above Maximum 2: every value ends at 2.
  auto* Count = Action->GetIntegerOption("opt_count");
  for (std::int32_t In : {-7, 2, 3, 5, 99}) {
    Count->SetValue(In);
    EXPECT_EQ(Count->Value, 2) << In;
  }
  // An option id can be used once per action; adding it again throws and does not replace the
  // first.
  EXPECT_THROW(Action->AddDoubleOption("test_distance", "again"), EGeneralException);
}

TEST(SupportScriptHandler, TheStoredElementLoadsBack) {
  TSupportHolder Holder(Kinds());
  auto Action = Holder.CreateAction(SUPPORT_ACTION_BARAREA);
  auto* Factory = static_cast<TOptionFactory*>(Action->Factory);
  Action->FindOption("test_distance")->Enabled = true;  // an option the configuration does not list
  Action->FindOption("opt_combo")->Enabled = false;      // withdrawn: not read, hook still runs
  // Each stored option meets a different rule: a value above the maximum of 100, an option that is
  // not enabled, one whose value clamps, a withdrawn one, and an id no option has, which is passed
  // over. The x among the face groups is dropped, leaving 4 and 9.
  Action->LoadFromXML(Parse("<action supportaction_id=\"17\">"
                            "<supportoption id=\"test_distance\" visible=\"0\" value=\"250\"/>"
                            "<supportoption id=\"test_hidden_by_config\" value=\"9\"/>"
                            "<supportoption id=\"opt_count\" value=\"4\"/>"
                            "<supportoption id=\"opt_combo\" value=\"0\"/>"
                            "<supportoption id=\"nobody\" value=\"1\"/>"
                            "<face_group_ids>4, x, 9</face_group_ids></action>")
                          .get());
  EXPECT_EQ(Action->Number, 17);
  EXPECT_EQ(Action->FaceGroups, (std::vector<std::int32_t>{4, 9}));
  EXPECT_EQ(Action->GetDoubleOption("test_distance")->Value, 250);  // loaded unclamped
  EXPECT_FALSE(Action->FindOption("test_distance")->Visible);
  EXPECT_EQ(Action->GetIntegerOption("test_hidden_by_config")->Value, 0);  // not enabled: kept
  EXPECT_EQ(Action->GetIntegerOption("opt_count")->Value, 4);
  EXPECT_EQ(Action->Values->FindInteger("opt_count")->Value, 2);  // the value clamps
  EXPECT_EQ(Action->GetComboOption("opt_combo")->Index, 1);
  EXPECT_EQ(Factory->Changes, 2);

  TXMLNode Saved("action");
  Action->SaveToXML(&Saved);
  EXPECT_EQ(Saved.GetChildText("face_group_ids"), "4, 9");
  EXPECT_EQ(Saved.GetAttribute("supportaction_id"), "17");
  auto Other = Holder.CreateAction(SUPPORT_ACTION_BARAREA);
  // Enabling belongs to the action object and is not restored by loading, so the new action needs
  // it before LoadFromXML or the 250 would not be read.
  Other->FindOption("test_distance")->Enabled = true;
  Other->LoadFromXML(&Saved);
  EXPECT_EQ(Other->GetDoubleOption("test_distance")->Value, 250);
  EXPECT_EQ(Other->FaceGroups, Action->FaceGroups);

  // A value that is no number makes loading throw, unlike a bad entry among the face groups, which
  // is skipped.
  EXPECT_ANY_THROW(Other->LoadFromXML(Parse("<a><supportoption id=\"opt_count\" value=\"four\"/></a>").get()));
}

TEST(SupportScriptHandler, ServicesFileAnchorsAndEntitiesInTheStore) {
  TSupportHolder Holder(Kinds());
  LoadEmpty(Holder);
  TSupportGenerator& G = Holder.Generator();
  auto Action = Holder.CreateAction(SUPPORT_ACTION_BARAREA);
  // Set by hand since no run does it here; the services called below file into this generator's
  // store.
  Action->Context = &G;
  TEntityHandler* H = G.GetEntityHandler();

  TAnchor* A = Action->CreateAnchor({1, 2, 3}, {0, 0, 1}, ANCHOR_ROLE_FREE);
  EXPECT_EQ(H->AnchorCount(), 1);
  EXPECT_EQ(H->FindAnchor(A->Id, false), A);
  EXPECT_EQ(Action->CreatedAnchors.size(), 1u);

  // The factory only makes the entity; RegisterEntity puts it in the store.
  auto* Free = static_cast<TStubEntity*>(Action->Factory->CreateEntity(H, -1));
  ASSERT_TRUE(Action->RegisterEntity(Free));
  Action->GetIntegerOption("opt_count")->ApplyToValue();
  // With no CurrentReplay set, the entity is counted among the replay handler's free entities.
  Action->RecordReplay(Free, nullptr, nullptr, nullptr);
  EXPECT_EQ(Free->Builds, 1);
  EXPECT_EQ(G.GetReplayHandler()->FreeEntityCount(), 1);
  EXPECT_EQ(G.GetModelBuffer()->EntryCount(), 1);

  TActionReplay Record;
  // From here on a recorded entity goes into this record instead of the free ones.
  Action->CurrentReplay = &Record;
  auto* Filed = static_cast<TStubEntity*>(Action->Factory->CreateEntity(H, -1));
  Action->RegisterEntity(Filed);
  Action->RecordReplay(Filed, nullptr, nullptr, nullptr);
  EXPECT_EQ(Record.EntityCount(), 1);

  TFastMemoryStream Stream;
  G.SaveToStream(&Stream);
  Stream.SetPosition(0);
  auto Doc = TXMLFile::CreateFromStream(&Stream, 0, false);
  EXPECT_EQ(Doc->Root->GetAttribute("numberofanchors"), "1");
  // Both entities are saved, whether recorded as free or in a record.
  EXPECT_EQ(Doc->Root->GetAttribute("numberofentities"), "2");
  // Record is declared after Action and so is destroyed first; the action must not keep pointing
  // at it.
  Action->CurrentReplay = nullptr;
  G.RemoveEntity(Filed);  // before the local record goes
}

// ---------------------------------------------------------------------------

TEST(SupportModelBuffer, BuildsOnlyDirtyEntitiesAndRecoversFromFailedBuilds) {
  TSupportHolder Holder(Kinds());
  LoadEmpty(Holder);
  TSupportGenerator& G = Holder.Generator();
  TGRIPS_ModelBuffer* Buffer = G.GetModelBuffer();
  TStubEntity* E = AddStub(G.GetEntityHandler());

  EXPECT_TRUE(Buffer->BuildEntity(E, &G, nullptr, nullptr));
  TGRIPS_ModelBufferEntry* Entry = Buffer->GetEntry(0);
  EXPECT_DOUBLE_EQ(Entry->Area, 0.5);
  // Cleared by hand so that the next call can show that a clean entity leaves both the flag and
  // the mesh alone.
  Entry->Changed = false;
  TQGM_BasicMesh* Before = Entry->Mesh.get();
  EXPECT_FALSE(Buffer->BuildEntity(E, &G, nullptr, nullptr));  // clean
  EXPECT_EQ(Entry->Mesh.get(), Before);
  EXPECT_FALSE(Entry->Changed);
  EXPECT_EQ(Buffer->GetEntry(1), nullptr);

  E->Dirty = true;
  // The entity is marked dirty again while it is being built. That mark must outlive the build, or
  // the later change would never reach the mesh.
  E->DirtyDuringBuild = true;
  EXPECT_TRUE(Buffer->BuildEntity(E, &G, nullptr, nullptr));
  EXPECT_TRUE(E->Dirty);
  EXPECT_TRUE(Buffer->BuildEntity(E, &G, nullptr, nullptr));
  // The first build, the one dirtied midway and its repeat make 3; the call on the clean entity
  // built nothing.
  EXPECT_EQ(E->Builds, 3);

  // Drops the buffer's entry only. The entity stays in the store, and its next build makes a fresh
  // entry that starts as changed.
  Buffer->RemoveEntry(E);
  EXPECT_EQ(Buffer->EntryCount(), 0);
  E->Dirty = true;
  EXPECT_TRUE(Buffer->BuildEntity(E, &G, nullptr, nullptr));
  EXPECT_TRUE(Buffer->GetEntry(0)->Changed);

  E->Dirty = true;
  E->Throw = true;
  EXPECT_THROW(Buffer->BuildEntity(E, &G, nullptr, nullptr), std::runtime_error);
  // After a failed build the entity stays dirty and both Building flags are down, so the same call
  // succeeds once the cause is gone.
  EXPECT_TRUE(E->Dirty);
  EXPECT_FALSE(E->Building);
  EXPECT_FALSE(Buffer->GetEntry(0)->Building);
  E->Throw = false;
  EXPECT_TRUE(Buffer->BuildEntity(E, &G, nullptr, nullptr));
}

TEST(SupportModelBuffer, TheBackgroundPassBuildsWhileEnabledAndReportsThroughTheHolder) {
  TSupportHolder Holder(Kinds());
  TSupportGenerator& G = Holder.Generator();
  LoadEmpty(Holder);
  std::vector<std::string> Status;
  // A buffer with a status callback in place of the generator's own.
  G.ModelBuffer = std::make_unique<TGRIPS_ModelBuffer>(
      G.GetEntityHandler(), &G, [&Status](std::int32_t, const std::string& Text) { Status.push_back(Text); });
  // Added ahead of E, so that E's build can show a pass continuing after an entity that throws.
  TStubEntity* Failing = AddStub(G.GetEntityHandler());
  Failing->Throw = true;
  TStubEntity* E = AddStub(G.GetEntityHandler());

  // Started but disabled: no pass, no status call.
  Holder.StartModelBuffer(false);
  // Six rounds of 25 ms give an unwanted pass at least 150 ms to show itself.
  for (int i = 0; i < 6; ++i) {
    Holder.ServicePassQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(Status.empty());
  EXPECT_EQ(E->Builds, 0);

  G.GetModelBuffer()->Enabled = true;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for both E's build and two status calls, since either may come first. The deadline turns
  // a pass that never comes into failed checks instead of an endless loop.
  while ((E->Builds == 0 || Status.size() < 2) && std::chrono::steady_clock::now() < Deadline) {
    Holder.ServicePassQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(E->Builds, 1);
  // At least 1, not exactly 1: a failed build leaves the entity dirty, so a further pass may try
  // it again, while E is clean after one build.
  EXPECT_GE(Failing->Builds, 1);  // the failure is logged; the pass goes on
  // Asserted, not merely expected, because the next line reads the second element.
  ASSERT_GE(Status.size(), 2u);
  EXPECT_EQ(Status[1], " ");
  EXPECT_GT(G.GetModelBuffer()->LastPass.load(), 0.0);
  G.GetModelBuffer()->Enabled = false;
}
