// Module options, application tree entries and view state of the build
// platform: copies of the meshes, the XML form, lights, lookups, and the
// detaching of tree entries when entries, parts and groups go.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../scanline/scanline_test_support.h"
#include "Unit_LumetraTreeHandler.h"
#include "Unit_ModuleOptionHandler.h"
#include "Unit_QGM_MeshTree.h"

namespace {

// The smallest usable option: it adds the module id and inherits the constructors. The id is what
// FindOption compares with.
class TTestOption : public TModuleOption {
 public:
  using TModuleOption::TModuleOption;
  std::string GetModuleID() const override { return "test"; }
};

class ModuleOptions : public ::testing::Test {
 protected:
  // Prepares a container with one cube placed at x 20..30, the source for the options that the
  // tests build.
  ModuleOptions() : Manager(TQGM_MeshManager::Create(true)) {
    Cube = Manager->AddMesh(BoxMesh({0, 0, 0}, {10, 10, 10}), nullptr, false);
    // The fixture keeps a reference of its own, given back in the destructor, so the entry does
    // not depend on the options made from it.
    Cube->AddRef();
    const TMMatrix M = TMMatrix::CreateTranslation(20, 0, 0);
    Container.AddEntry(TUUID::CreateNew().get(), Cube, &M);
  }
  ~ModuleOptions() override { Cube->Release(); }

  std::unique_ptr<TQGM_MeshManager> Manager;
  TQGM_MeshManagerEntry* Cube = nullptr;
  TMeshContainer Container;
};

TEST_F(ModuleOptions, AnOptionCopiesItsMeshesAndLooksAtThem) {
  TTestOption Empty(nullptr, nullptr);
  EXPECT_EQ(Empty.GetMeshCount(), 0);
  // The call needs exactly one mesh: it throws for none here and for two at the end of the test.
  EXPECT_THROW(Empty.GetSingleMeshEntry(), EGeneralException);
  for (int I = 0; I < 3; ++I) EXPECT_DOUBLE_EQ(Empty.Camera.SceneCentre[I], 50);  // the box 0..100
  EXPECT_TRUE(Empty.IsIdle());
  // Copied out first: the light records are packed.
  const double AlongY = Empty.Lights[1].Position[1], AlongX = Empty.Lights[1].Position[0];
  EXPECT_EQ(AlongY, -1);
  EXPECT_EQ(AlongX, 0);

  TTestOption Option(&Container, &Container);
  EXPECT_NE(Option.ID, Empty.ID);
  EXPECT_NE(Option.UUID.ToHex(), Empty.UUID.ToHex());
  EXPECT_EQ(Option.Owner, &Container);
  ASSERT_EQ(Option.GetMeshCount(), 1);
  // The container entry is copied, as the next check shows, but the copy refers to the same shared
  // mesh.
  EXPECT_EQ(Option.GetSingleMeshEntry(), Cube);
  EXPECT_NE(Option.MeshContainer->GetEntry(0), Container.GetEntry(0));  // a copy
  // The camera looks at the centre of the placed box: x 20..30 gives 25, z 0..10 gives 5.
  EXPECT_DOUBLE_EQ(Option.Camera.SceneCentre[0], 25);
  EXPECT_DOUBLE_EQ(Option.Camera.SceneCentre[2], 5);
  Option.PendingWork = 1;
  EXPECT_FALSE(Option.IsIdle());
  const IModuleOptionMeshes& Meshes = Option;
  EXPECT_EQ(Meshes.GetMeshCount(), 1);

  const TMMatrix M;
  // Goes into the source container, which now holds two entries. A null UUID is accepted here.
  Container.AddEntry(nullptr, Cube, &M);
  TTestOption Two(&Container, nullptr);
  EXPECT_THROW(Two.GetSingleMeshEntry(), EGeneralException);
}

TEST_F(ModuleOptions, XmlKeepsTheUUIDAndTheMeshes) {
  // The library-wide manager is switched to the fixture's, so that reading the XML finds the cube
  // there, and the previous one is put back after the check.
  TQGM_MeshManager* Previous = SetLibraryMeshManager(Manager.get());
  TTestOption Option(&Container, nullptr);
  TXMLNode Node("option");
  Option.SaveToXML(&Node);
  ASSERT_NE(Node.FindChild("meshcontainer", false), nullptr);
  // No container is passed, so the UUID and the mesh can only come from the node.
  TTestOption Read(&Node, nullptr, nullptr);
  EXPECT_EQ(Read.UUID.ToHex(), Option.UUID.ToHex());
  EXPECT_EQ(Read.GetSingleMeshEntry(), Cube);
  EXPECT_DOUBLE_EQ(Read.Camera.SceneCentre[0], 25);
  SetLibraryMeshManager(Previous);

  // Without the children: the given container and a fresh UUID.
  TXMLNode Bare("option");
  TTestOption Given(&Bare, &Container, nullptr);
  EXPECT_EQ(Given.GetMeshCount(), 1);
  EXPECT_NE(Given.UUID.ToHex(), Option.UUID.ToHex());
  // The cast gives the null pointer a type and so selects the constructor that reads XML.
  EXPECT_THROW(TTestOption(static_cast<const TXMLNode*>(nullptr), nullptr, nullptr), EAssertionFailed);
  EXPECT_THROW(Option.SaveToXML(nullptr), EAssertionFailed);
}

TEST_F(ModuleOptions, LightsReachTheFirstTwoModelListsAndDestroyCallsBackOnce) {
  int Calls = 0;
  const TModuleOption* Seen = nullptr;
  // Both pointers are compared after the option is gone and are never dereferenced.
  const TModuleOption* Made = nullptr;
  {
    TTestOption Option(nullptr, nullptr);
    for (auto& List : Option.Models) List.push_back(std::make_unique<TOGLmodel>(1));
    // The braces set all slots to zero, so every light but the first is off.
    TOGLlightRecord Lights[TOGLmodel::LightSlots]{};
    Lights[0].Enabled = 1;
    Lights[0].Colour[0] = 0.5f;
    // Copies the lights into the option and passes the factor on to the models in lists 0 and 1.
    // The third list keeps the default, which is read from a fresh model for comparison.
    Option.SetLights(Lights, 0.25);
    EXPECT_EQ(Option.LightingFactor, 0.25);
    const float Red = Option.Lights[0].Colour[0];
    EXPECT_EQ(Red, 0.5f);
    EXPECT_FLOAT_EQ(Option.Models[0][0]->LightingFactor(), 0.25f);
    EXPECT_FLOAT_EQ(Option.Models[1][0]->LightingFactor(), 0.25f);
    EXPECT_FLOAT_EQ(Option.Models[2][0]->LightingFactor(), TOGLmodel(1).LightingFactor());
    Made = &Option;
    // Runs when the option is destroyed at the end of the block. The counter would show a second
    // call.
    Option.OnDestroy = [&](TModuleOption* O) {
      ++Calls;
      Seen = O;
    };
  }
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Seen, Made);
}

TEST_F(ModuleOptions, HandlersFindOptionsByModule) {
  TQGM_PlatformHandler Platforms;
  TQGM_BuildPlatform* Platform = Platforms.GetPlatform(nullptr);
  TModuleOptionHandler& Handler = Platform->ModuleOptions;
  EXPECT_EQ(Handler.Owner, Platform);
  EXPECT_EQ(Handler.FindOption("test"), nullptr);
  // The handler takes ownership and returns a plain pointer to the stored option, valid as long as
  // the handler keeps it.
  TModuleOption* Option = Handler.AddOption(std::make_unique<TTestOption>(nullptr, Platform));
  EXPECT_EQ(Handler.FindOption("test"), Option);
  EXPECT_EQ(Handler.FindOption("other"), nullptr);
  EXPECT_FLOAT_EQ(Platform->ViewState.Zoom, 100);
  EXPECT_TRUE(Platform->ViewState.ShowPlatform);
  EXPECT_FALSE(Platform->ViewState.ShowAxes);
  EXPECT_EQ(TModuleOptionRegistrator::Instance().GetCount(), 0);

  TQGM_Part* Part = Platform->GetRootGroup()->AddPart(Cube, "cube", 0, true, nullptr, nullptr);
  EXPECT_EQ(Part->FindModuleOption("test"), nullptr);  // no handler of its own
  // A part starts without a handler, and the lookup has to cope with that. Once one is set, the
  // lookup goes through it.
  Part->ModuleOptions = std::make_unique<TModuleOptionHandler>(Part);
  Part->ModuleOptions->AddOption(std::make_unique<TTestOption>(nullptr, Part));
  EXPECT_NE(Part->FindModuleOption("test"), nullptr);
}

TEST(LumetraTreeEntries, ChildrenParentsAndTheHandlersList) {
  TLumetraTreeHandler Handler;
  // The last argument says whether the entry can have children. A is made without, so asking for
  // its children or using it as a parent throws.
  auto Root = std::make_unique<TLumetraTreeEntry>(&Handler, nullptr, true);
  auto A = std::make_unique<TLumetraTreeEntry>(&Handler, Root.get(), false);
  auto B = std::make_unique<TLumetraTreeEntry>(&Handler, Root.get(), true);
  EXPECT_EQ(Root->GetChildCount(), 2);
  EXPECT_EQ(Root->GetChild(1), B.get());
  // With two children the valid indices are 0 and 1.
  EXPECT_THROW(Root->GetChild(2), EGeneralException);
  EXPECT_THROW(A->GetChildCount(), EGeneralException);
  EXPECT_THROW(A->GetChild(0), EGeneralException);
  EXPECT_THROW(TLumetraTreeEntry(&Handler, A.get(), false), EGeneralException);
  EXPECT_EQ(Handler.GetEntryCount(), 3);  // the refused entry was never listed
  EXPECT_EQ(A->GetSortWeight(), 100);
  EXPECT_EQ(A->GetImageIndex() + A->GetStateIndex() + A->GetOverlayIndex() + A->GetFlags(), 0);

  B.reset();  // leaves its parent's children and the list
  EXPECT_EQ(Root->GetChildCount(), 1);
  EXPECT_EQ(Handler.GetEntryCount(), 2);
  // A parent does not own its children: A lives on in its own pointer, and its link to the parent
  // is cleared so that it does not dangle.
  Root.reset();  // its child stays, without parent and out of the list
  EXPECT_EQ(A->GetParent(), nullptr);
  EXPECT_EQ(Handler.GetEntryCount(), 0);

  Handler.AddEntry(A.get());
  // Adding an entry twice lists it once, so the single removal below empties the list.
  Handler.AddEntry(A.get());
  Handler.RemoveEntry(A.get());
  EXPECT_EQ(Handler.GetEntryCount(), 0);
}

TEST_F(ModuleOptions, PartsAndGroupsTakeTheirTreeEntriesOutOfTheList) {
  TLumetraTreeHandler Tree;
  // Both entries enter themselves in the list on construction. They are declared outside the block
  // and so outlive the part and the group that point to them.
  TLumetraTreeEntry PartEntry(&Tree, nullptr, false), GroupEntry(&Tree, nullptr, true);
  {
    TQGM_PlatformHandler Platforms;
    TQGM_BuildPlatform* Platform = Platforms.GetPlatform(nullptr);
    TQGM_PartGroup* Group = Platform->GetRootGroup()->AddGroup();
    Group->TreeEntry = &GroupEntry;
    TQGM_Part* Part = Group->AddPart(Cube, "cube", 0, true, nullptr, nullptr);
    Part->TreeEntry = &PartEntry;
    // Removing the part takes its entry out of the list; the group's entry remains as the only
    // one.
    Platform->RemovePart(Part);
    ASSERT_EQ(Tree.GetEntryCount(), 1);
    EXPECT_EQ(Tree.GetEntry(0), &GroupEntry);
  }
  // The platform went with its handler at the end of the block, and the group took its entry out
  // of the list. The entry object itself still exists.
  EXPECT_EQ(Tree.GetEntryCount(), 0);
}

}  // namespace
