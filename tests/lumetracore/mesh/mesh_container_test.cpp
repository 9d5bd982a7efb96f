// Placed-mesh containers: ids, groups, the XML form, copies, boxes, totals
// and the references their entries hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"
#include "mesh_sharing_support.h"

namespace {

// The names come back in document order, so the comparisons below check the order of the elements
// as well as their presence.
std::vector<std::string> ChildNames(const TXMLNode& Node) {
  std::vector<std::string> Names;
  for (std::int32_t i = 0; i < Node.ChildCount(); ++i) Names.push_back(Node.GetChild(i)->Name);
  return Names;
}

std::string Repeat(const std::string& Text, int Count) {
  std::string S;
  for (int i = 0; i < Count; ++i) S += Text;
  return S;
}

// Looks at x, y and z alone; a test that cares about the fourth component has to check it
// separately.
void ExpectBox(const TOutbox& Box, const TVector3f& Lower, const TVector3f& Upper) {
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(Box.Lower[c], Lower[c]) << "lower " << c;
    EXPECT_FLOAT_EQ(Box.Upper[c], Upper[c]) << "upper " << c;
  }
}

// Installs a library-wide mesh manager for one test and removes it after.
class TInstalledManager {
 public:
  // The setter hands back the manager installed before, which is kept so that the destructor can
  // put exactly that one back, whether it was null or not.
  explicit TInstalledManager(TQGM_MeshManager* Manager) : _previous(SetLibraryMeshManager(Manager)) {}
  ~TInstalledManager() { SetLibraryMeshManager(_previous); }

 private:
  TQGM_MeshManager* _previous;
};

// A manager that owns two tetrahedra, the second one moved by (10, 0, 0).
class MeshContainer : public ::testing::Test {
 protected:
  // Adding a mesh takes no reference: both entries start at a count of 0, and one placement brings
  // it to 1. The release that returns the count to 0 frees the mesh and removes its entry, after
  // which the pointer kept here must not be used.
  void SetUp() override {
    Mesh = Manager->AddMesh(WatchedTetra(&MeshFreed), nullptr, false);
    Support = Manager->AddMesh(WatchedTetra(&SupportFreed, {10, 0, 0}), nullptr, true);
  }

  std::unique_ptr<TQGM_MeshManager> Manager = TQGM_MeshManager::Create(true);
  TQGM_MeshManagerEntry* Mesh = nullptr;
  TQGM_MeshManagerEntry* Support = nullptr;
  // Set through the pointer handed to WatchedTetra when the mesh is freed, so a test can ask about
  // a mesh whose entry is already gone.
  bool MeshFreed = false;
  bool SupportFreed = false;
};

TEST_F(MeshContainer, NewContainersTakeConsecutiveIdsAndARootGroup) {
  auto First = TMeshContainer::Create();
  auto Second = TMeshContainer::Create();
  // Ids come from a counter shared by all containers, so this holds as long as no other container
  // is created between the two.
  EXPECT_EQ(Second->GetID(), First->GetID() + 1);
  for (const auto* C : {First.get(), Second.get()}) {
    EXPECT_EQ(C->GetEntryCount(), 0);
    ASSERT_NE(C->GetRootGroup(), nullptr);
    EXPECT_EQ(C->GetRootGroup()->ID, -1);
    EXPECT_EQ(C->GetRootGroup()->Name, "root");
    EXPECT_EQ(C->GetRootGroup()->GetSubGroupCount(), 0);
    EXPECT_EQ(C->GetRootGroup()->GetEntryIDCount(), 0);
  }
  TOutbox Box;
  // The box is filled with 7 first, so a call that left it untouched for an empty container would
  // fail.
  std::fill(Box.Lower.begin(), Box.Lower.end(), 7.0f);
  std::fill(Box.Upper.begin(), Box.Upper.end(), 7.0f);
  First->GetOutbox(Box);
  ExpectBox(Box, {0, 0, 0}, {0, 0, 0});
  // ExpectBox stops at the third component, so the fourth is checked here.
  EXPECT_EQ(Box.Lower[3], 0.0f);
  EXPECT_EQ(Box.Upper[3], 0.0f);
  const TMMatrix Move = TMMatrix::CreateTranslation(1, 2, 3);
  First->GetOutboxTransformed(Box, &Move);
  // An empty container has no box to move: the result stays at zero instead of going to (1,2,3).
  ExpectBox(Box, {0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(First->GetTotalNodeCount(), 0);
  EXPECT_EQ(First->GetTotalShellCount(), 0);
}

TEST_F(MeshContainer, EntriesTakeTheirCreationValues) {
  auto C = TMeshContainer::Create();
  const auto UUID = TUUID::CreateNew();
  const TMMatrix Move = TMMatrix::CreateTranslation(1, 2, 3);
  TMeshContainerEntry* Placed = C->AddEntry(UUID.get(), Mesh, &Move);
  // A null UUID gives the entry one of its own, and a null matrix means identity.
  TMeshContainerEntry* Plain = C->AddEntry(nullptr, Mesh, nullptr);
  EXPECT_EQ(Plain->GetID(), Placed->GetID() + 1);
  EXPECT_TRUE(Placed->GetUUID()->Equals(UUID.get()));
  EXPECT_FALSE(Plain->GetUUID()->Equals(UUID.get()));
  EXPECT_EQ(Placed->GetMatrix().DistanceTo(Move), 0.0f);
  // The support matrix starts as a copy of the placement, even though no support is set yet.
  EXPECT_EQ(Placed->GetSupportMatrix().DistanceTo(Move), 0.0f);
  EXPECT_TRUE(Plain->GetMatrix().IsIdentity(0));
  EXPECT_TRUE(Plain->GetSupportMatrix().IsIdentity(0));
  EXPECT_EQ(Plain->GetSupportEntry(), nullptr);
  EXPECT_EQ(Plain->GetMeshEntry(), Mesh);
  EXPECT_FALSE(Plain->HasColor());
  EXPECT_FALSE(Plain->AttachmentFlag);
  EXPECT_TRUE(Plain->Name.empty());
  // Each of the two placements holds one reference to the same mesh.
  EXPECT_EQ(Mesh->GetReferenceCount(), 2);
  Plain->SetColor(0x808080);
  EXPECT_TRUE(Plain->HasColor());
  EXPECT_EQ(Plain->GetColor(), 0x808080);
  EXPECT_EQ(C->GetEntry(1), Plain);
  for (const std::int32_t Bad : {-1, 2}) EXPECT_THROW(C->GetEntry(Bad), EGeneralException) << Bad;

  // A refused call must not leave a half-made entry, hence the count check that follows.
  EXPECT_THROW(C->AddEntry(nullptr, nullptr, nullptr), EAssertionFailed);
  EXPECT_EQ(C->GetEntryCount(), 2);
  // Assign and LoadFromXML replace the entries, so the null argument has to be caught before
  // anything is cleared; the count is still 2 after all four calls.
  EXPECT_THROW(C->Assign(nullptr), EAssertionFailed);
  EXPECT_THROW(C->SaveToXML(nullptr), EAssertionFailed);
  EXPECT_THROW(C->LoadFromXML(nullptr), EAssertionFailed);
  EXPECT_THROW(C->AddAllToMesh(nullptr), EAssertionFailed);
  EXPECT_EQ(C->GetEntryCount(), 2);
}

TEST_F(MeshContainer, SupportsHoldOneReferenceEachAndAreReplacedCleanly) {
  auto C = TMeshContainer::Create();
  TMeshContainerEntry* E = C->AddEntry(nullptr, Mesh, nullptr);
  const TMMatrix Lift = TMMatrix::CreateTranslation(0, 0, 5);
  E->SetSupport(Support, &Lift);
  EXPECT_EQ(E->GetSupportEntry(), Support);
  // Setting a support with a matrix changes the support matrix alone; the entry's own placement
  // stays identity.
  EXPECT_EQ(E->GetSupportMatrix().DistanceTo(Lift), 0.0f);
  EXPECT_TRUE(E->GetMatrix().IsIdentity(0));
  EXPECT_EQ(Support->GetReferenceCount(), 1);
  // Here the count stands at 1. Releasing the old support before taking the new one would drop it
  // to 0 and free the mesh that is about to be used again. The null matrix keeps the earlier one,
  // as checked below.
  E->SetSupport(Support, nullptr);  // the same support again: still one reference
  EXPECT_EQ(Support->GetReferenceCount(), 1);
  EXPECT_EQ(E->GetSupportMatrix().DistanceTo(Lift), 0.0f);
  // Without this extra reference, clearing the support would free the mesh and its count could not
  // be read afterwards.
  Support->AddRef();
  E->SetSupport(nullptr, nullptr);
  EXPECT_EQ(E->GetSupportEntry(), nullptr);
  EXPECT_EQ(Support->GetReferenceCount(), 1);
  // Gives up the last reference, so the mesh is freed at once; from here on only the flag may be
  // looked at.
  Support->Release();
  EXPECT_TRUE(SupportFreed);
}

TEST_F(MeshContainer, FreeingAContainerReleasesItsMeshAndSupportReferences) {
  Support->AddRef();  // someone else holds the support too
  {
    auto C = TMeshContainer::Create();
    C->AddEntry(nullptr, Mesh, nullptr)->SetSupport(Support, nullptr);
    EXPECT_EQ(Mesh->GetReferenceCount(), 1);
    // One reference belongs to the test and one to the entry. The container goes out of scope next
    // and must give back the entry's share of both meshes.
    EXPECT_EQ(Support->GetReferenceCount(), 2);
  }
  EXPECT_TRUE(MeshFreed);  // nobody else held it
  EXPECT_FALSE(SupportFreed);
  EXPECT_EQ(Support->GetReferenceCount(), 1);
  // The mesh's entry left the manager together with its last reference, and only the support's
  // entry remains.
  EXPECT_EQ(Manager->GetEntryCount(), 1);
}

TEST_F(MeshContainer, EntrySavesExactlyItsUUIDsAndMatrix) {
  // The expected text has 16 numbers: a 1 at positions 0, 5, 10 and 15 with four zeros between
  // them. Each number is followed by a space, the last one too, so a trimmed text would not match.
  const std::string Identity = "1.00000000000000E+000 " + Repeat("0.00000000000000E+000 ", 4) +
                               "1.00000000000000E+000 " + Repeat("0.00000000000000E+000 ", 4) +
                               "1.00000000000000E+000 " + Repeat("0.00000000000000E+000 ", 4) +
                               "1.00000000000000E+000 ";
  auto C = TMeshContainer::Create();
  TMeshContainerEntry* Bare = C->AddEntry(nullptr, Mesh, nullptr);
  TMeshContainerEntry* Supported = C->AddEntry(nullptr, Mesh, nullptr);
  Supported->SetSupport(Support, nullptr);
  // The name and the colour are set so that the exact child lists below prove that neither is
  // saved.
  Supported->Name = "not written";
  Supported->SetColor(5);

  TXMLNode Node("container");
  C->SaveToXML(&Node);
  ASSERT_EQ(ChildNames(Node), (std::vector<std::string>{"mesh", "mesh"}));
  const TXMLNode* First = Node.GetChild(0);
  const TXMLNode* Second = Node.GetChild(1);
  EXPECT_EQ(ChildNames(*First), (std::vector<std::string>{"treeuuid", "meshuuid", "matrix"}));
  // The support element is present only for an entry that has a support, and it stands before the
  // matrix.
  EXPECT_EQ(ChildNames(*Second), (std::vector<std::string>{"treeuuid", "meshuuid", "supportuuid", "matrix"}));
  EXPECT_EQ(First->GetChildText("treeuuid"), Bare->GetUUID()->ToHex());
  EXPECT_EQ(First->GetChildText("meshuuid"), Mesh->GetUUID()->ToHex());
  EXPECT_EQ(Second->GetChildText("supportuuid"), Support->GetUUID()->ToHex());
  EXPECT_EQ(First->GetChildText("matrix"), Identity);
  for (const TXMLNode* N : {First, Second}) {
    const std::string Hex = N->GetChildText("meshuuid");
    // 16 bytes written as two upper-case digits each, without separators.
    EXPECT_EQ(Hex.size(), 32u);
    EXPECT_EQ(Hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << Hex;
  }

  // Existing children are reused, not repeated.
  TXMLNode Again("mesh");
  // The old matrix element keeps its first place and gets new text, while the two missing elements
  // are appended behind it.
  Again.WriteChildText("matrix", "old", true);
  Bare->SaveToXML(&Again);
  EXPECT_EQ(ChildNames(Again), (std::vector<std::string>{"matrix", "treeuuid", "meshuuid"}));
  EXPECT_EQ(Again.GetChildText("matrix"), Identity);
  EXPECT_THROW(Bare->SaveToXML(nullptr), EAssertionFailed);
}

TEST_F(MeshContainer, ReadingFindsMeshesOnlyThroughAnInstalledManager) {
  auto Source = TMeshContainer::Create();
  // A rotation with a translation makes the matrix unlike its own transpose, so swapped rows and
  // columns would not pass unnoticed as they would with identity.
  TMMatrix Placement = TMMatrix::CreateRotationXYZAngle(0, 0, 1, 0.5f);
  Placement.AddTranslation(1.5f, -2.25f, 3);
  TMeshContainerEntry* Placed = Source->AddEntry(nullptr, Mesh, &Placement);
  Placed->SetSupport(Support, nullptr);
  TXMLNode Node("container");
  Source->SaveToXML(&Node);
  // An element with another name has to be passed over; taken as an entry it would raise an error
  // or change the count.
  Node.AddChild("other")->Text = "skipped";

  auto Read = TMeshContainer::Create();
  // The failure checked next depends on no manager being installed, so the test stops here if one
  // is left over.
  ASSERT_EQ(GetLibraryMeshManager(), nullptr);  // the library installs none
  EXPECT_EQ(MessageOf([&] { Read->LoadFromXML(&Node); }), "mesh entry not found");
  EXPECT_EQ(Read->GetEntryCount(), 0);

  {
    TInstalledManager Installed(Manager.get());
    Read->LoadFromXML(&Node);
    ASSERT_EQ(Read->GetEntryCount(), 1);
    const TMeshContainerEntry* E = Read->GetEntry(0);
    EXPECT_TRUE(E->GetUUID()->Equals(Placed->GetUUID()));
    // The UUID travels through the XML and identifies the entry across containers; the id is given
    // anew on each read.
    EXPECT_NE(E->GetID(), Placed->GetID());
    EXPECT_EQ(E->GetMeshEntry(), Mesh);
    EXPECT_EQ(E->GetSupportEntry(), Support);
    EXPECT_LT(E->GetMatrix().DistanceTo(Placement), 1e-6f);
    // The support matrix has no element of its own and falls back to the placement. They agree
    // here because the support was set with a null matrix.
    EXPECT_LT(E->GetSupportMatrix().DistanceTo(Placement), 1e-6f);
    // One reference from the source's entry and one from the entry just read.
    EXPECT_EQ(Mesh->GetReferenceCount(), 2);
    EXPECT_EQ(Support->GetReferenceCount(), 2);

    // Reading again replaces the entries; a support the manager lacks is dropped.
    Node.GetChild(0)->WriteChildText("supportuuid", TUUID::CreateNew()->ToHex(), true);
    // A missing mesh raises an error, but a missing support does not: the entry is read without
    // it.
    Read->LoadFromXML(&Node);
    ASSERT_EQ(Read->GetEntryCount(), 1);
    EXPECT_EQ(Read->GetEntry(0)->GetSupportEntry(), nullptr);
    // Still 2 and not 3, because the entry of the first read gave back its reference when it was
    // replaced. The support falls to 1, the source's own.
    EXPECT_EQ(Mesh->GetReferenceCount(), 2);
    EXPECT_EQ(Support->GetReferenceCount(), 1);
  }
  EXPECT_EQ(GetLibraryMeshManager(), nullptr);
}

TEST_F(MeshContainer, ReadingStopsAtTheFirstUnknownMeshAndKeepsTheEntriesBefore) {
  // Two meshes saved from another manager; the installed one holds only the first.
  auto Elsewhere = TQGM_MeshManager::Create(true);
  // The second manager is declared ahead of the source container, so it is destroyed after the
  // container has released this entry.
  TQGM_MeshManagerEntry* Unknown = Elsewhere->AddMesh(Tetra(), nullptr, false);
  auto Source = TMeshContainer::Create();
  Source->AddEntry(nullptr, Mesh, nullptr);
  // Saving needs no installed manager, as the UUID comes from the entry itself; the lookup that
  // can fail takes place on reading.
  Source->AddEntry(nullptr, Unknown, nullptr);
  TXMLNode Node("container");
  Source->SaveToXML(&Node);

  TInstalledManager Installed(Manager.get());
  auto Read = TMeshContainer::Create();
  EXPECT_EQ(MessageOf([&] { Read->LoadFromXML(&Node); }), "mesh entry not found");
  // Reading is not rolled back: the first entry was complete before the second one raised the
  // error, and it keeps its reference. A caller that catches the error has a partly filled
  // container.
  ASSERT_EQ(Read->GetEntryCount(), 1);
  EXPECT_EQ(Read->GetEntry(0)->GetMeshEntry(), Mesh);
  EXPECT_EQ(Mesh->GetReferenceCount(), 2);
}

TEST_F(MeshContainer, BrokenEntryElementsRaiseClearErrorsAndHoldNoReference) {
  TInstalledManager Installed(Manager.get());
  Mesh->AddRef();  // held here, so that the failed reads' releases leave it registered
  const std::string Tree = TUUID::CreateNew()->ToHex();
  const std::string Identity = TMMatrix().SaveToString();
  // A null message means that some exception is required, whatever its text. In the last case the
  // matrix text has 4 + 12 = 16 items, the right number, so the failure comes from the letter and
  // not from the length.
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Children;
    const char* Message;
  } Cases[] = {
      {"no treeuuid", {{"meshuuid", Mesh->GetUUID()->ToHex()}, {"matrix", Identity}}, "Value treeuuid not found"},
      {"no meshuuid", {{"treeuuid", Tree}, {"matrix", Identity}}, "Value meshuuid not found"},
      {"no matrix", {{"treeuuid", Tree}, {"meshuuid", Mesh->GetUUID()->ToHex()}}, "Value matrix not found"},
      {"short matrix", {{"treeuuid", Tree}, {"meshuuid", Mesh->GetUUID()->ToHex()}, {"matrix", "1 0 0"}}, nullptr},
      {"bad number",
       {{"treeuuid", Tree}, {"meshuuid", Mesh->GetUUID()->ToHex()}, {"matrix", "1 0 0 x" + Repeat(" 0", 12)}},
       nullptr},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TXMLNode Node("container");
    TXMLNode* Element = Node.AddChild("mesh");
    for (const auto& [Name, Text] : Case.Children) Element->WriteChildText(Name, Text, true);
    auto C = TMeshContainer::Create();
    const std::string Message = MessageOf([&] { C->LoadFromXML(&Node); });
    if (Case.Message != nullptr) {
      EXPECT_EQ(Message, Case.Message);
    } else {
      // MessageOf returns this text when nothing was thrown.
      EXPECT_NE(Message, "(no exception)");
    }
    EXPECT_EQ(C->GetEntryCount(), 0);
    // The 1 is the reference taken at the top of the test. A read that found the mesh and then
    // failed on the matrix must have given its own back.
    EXPECT_EQ(Mesh->GetReferenceCount(), 1);
  }
  EXPECT_THROW(TMeshContainerEntry::CreateFromXML(nullptr), EAssertionFailed);
}

TEST_F(MeshContainer, AssignCopiesEntriesAndRenumbersTheGroups) {
  auto Source = TMeshContainer::Create();
  const TMMatrix Move = TMMatrix::CreateTranslation(0, 0, 2);
  const TMMatrix Lift = TMMatrix::CreateTranslation(0, 0, 7);
  TMeshContainerEntry* A = Source->AddEntry(nullptr, Mesh, &Move);
  A->Name = "part A";
  A->AttachmentFlag = true;
  A->SetColor(0xFF0000);
  // The lift differs from the placement, so the copy can't pass by deriving the support matrix
  // from the entry's matrix.
  A->SetSupport(Support, &Lift);
  TMeshContainerEntry* B = Source->AddEntry(nullptr, Mesh, nullptr);
  constexpr std::int32_t kStranger = 99;  // an id no entry of the source has
  // Ids come from a running counter, so the test makes sure that none of them happens to be the
  // number used as a stranger.
  ASSERT_NE(A->GetID(), kStranger);
  ASSERT_NE(B->GetID(), kStranger);
  Source->GetRootGroup()->AddEntryID(A->GetID());
  Source->GetRootGroup()->AddEntryID(kStranger);
  TMeshContainerGroup* Sub = Source->GetRootGroup()->AddSubGroup(3, "left");
  Sub->AddEntryID(B->GetID());
  // Entry A is listed in the root group and in the inner one, so the renumbering has to reach
  // nested groups and handle an id that occurs twice.
  Sub->AddSubGroup(4, "inner")->AddEntryID(A->GetID());

  auto Copy = TMeshContainer::Create();
  const std::int32_t OwnID = Copy->GetID();
  Copy->AddEntry(nullptr, Support, nullptr);  // replaced by the copy
  Copy->GetRootGroup()->AddSubGroup(8, "old");
  Copy->Assign(Source.get());

  EXPECT_EQ(Copy->GetID(), OwnID);
  ASSERT_EQ(Copy->GetEntryCount(), 2);
  const TMeshContainerEntry* CA = Copy->GetEntry(0);
  const TMeshContainerEntry* CB = Copy->GetEntry(1);
  // Copies get ids of their own but keep the UUID. This is why the groups, which refer to entries
  // by id, have to be translated.
  EXPECT_NE(CA->GetID(), A->GetID());
  EXPECT_TRUE(CA->GetUUID()->Equals(A->GetUUID()));
  EXPECT_EQ(CA->GetMeshEntry(), Mesh);
  EXPECT_EQ(CA->GetMatrix().DistanceTo(Move), 0.0f);
  EXPECT_EQ(CA->Name, "part A");
  EXPECT_TRUE(CA->AttachmentFlag);
  // The colour is not taken over, although the name and the flag are.
  EXPECT_FALSE(CA->HasColor());
  EXPECT_EQ(CA->GetSupportEntry(), Support);
  EXPECT_EQ(CA->GetSupportMatrix().DistanceTo(Lift), 0.0f);
  EXPECT_EQ(CB->GetSupportEntry(), nullptr);
  // Two entries in the source and two in the copy refer to this mesh.
  EXPECT_EQ(Mesh->GetReferenceCount(), 4);
  // Held by A and by its copy. The entry that the target had before also held it, and a 3 here
  // would mean that it was not released.
  EXPECT_EQ(Support->GetReferenceCount(), 2);

  const TMeshContainerGroup* Root = Copy->GetRootGroup();
  EXPECT_EQ(Root->ID, -1);
  EXPECT_EQ(Root->Name, "root");
  ASSERT_EQ(Root->GetEntryIDCount(), 2);
  EXPECT_EQ(Root->GetEntryID(0), CA->GetID());
  // An id without a matching source entry is carried over as it stands instead of being dropped.
  EXPECT_EQ(Root->GetEntryID(1), kStranger);
  ASSERT_EQ(Root->GetSubGroupCount(), 1);
  const TMeshContainerGroup* CSub = Root->GetSubGroup(0);
  EXPECT_EQ(CSub->ID, 3);
  EXPECT_EQ(CSub->Name, "left");
  ASSERT_EQ(CSub->GetEntryIDCount(), 1);
  EXPECT_EQ(CSub->GetEntryID(0), CB->GetID());
  ASSERT_EQ(CSub->GetSubGroupCount(), 1);
  EXPECT_EQ(CSub->GetSubGroup(0)->Name, "inner");
  EXPECT_EQ(CSub->GetSubGroup(0)->GetEntryID(0), CA->GetID());
  // Sub-group lookups answer null outside the range, while GetEntryID raises an error; callers
  // have to treat the two differently.
  EXPECT_EQ(Root->GetSubGroup(1), nullptr);
  EXPECT_EQ(Root->GetSubGroup(-1), nullptr);
  EXPECT_THROW(Root->GetEntryID(2), EGeneralException);

  // The source is untouched, and assigning a container to itself keeps it.
  EXPECT_EQ(Source->GetRootGroup()->GetEntryID(0), A->GetID());
  // A plain clear-then-copy would empty the container before reading from it, so assigning to
  // itself needs its own handling.
  Copy->Assign(Copy.get());
  EXPECT_EQ(Copy->GetEntryCount(), 2);
  EXPECT_EQ(Mesh->GetReferenceCount(), 4);

  Copy->GetRootGroup()->Clear();
  EXPECT_EQ(Copy->GetRootGroup()->GetSubGroupCount(), 0);
  EXPECT_EQ(Copy->GetRootGroup()->GetEntryIDCount(), 0);
  // Clearing removes the sub-groups and ids but leaves the group's name.
  EXPECT_EQ(Copy->GetRootGroup()->Name, "root");
}

TEST_F(MeshContainer, BoxesFollowTheEntryMatrices) {
  auto C = TMeshContainer::Create();
  TMeshContainerEntry* E = C->AddEntry(nullptr, Mesh, nullptr);
  TOutbox Box;
  // This first call also fills the entry's cached box, which the change of matrix below must make
  // invalid.
  E->GetOutbox(Box);
  ExpectBox(Box, {0, 0, 0}, {1, 1, 1});

  // A new matrix gives a new box, not the one cached before.
  E->SetMatrix(TMMatrix::CreateTranslation(5, 0, 0));
  E->GetOutbox(Box);
  ExpectBox(Box, {5, 0, 0}, {6, 1, 1});

  const TMMatrix Scale = TMMatrix::CreateScaling(2, 2, 2);
  C->AddEntry(nullptr, Support, &Scale);  // the tetrahedron at x = 10 .. 11, doubled
  C->GetOutbox(Box);
  // Doubling takes the second box from x = 10 .. 11 to 20 .. 22, and to 0 .. 2 in y and z. Joined
  // with the first entry's 5 .. 6 this gives 5 .. 22.
  ExpectBox(Box, {5, 0, 0}, {22, 2, 2});

  TOutbox Plain;
  C->GetOutboxTransformed(Plain, nullptr);
  ExpectBox(Plain, {5, 0, 0}, {22, 2, 2});
  // M applies after each entry's placement.
  const TMMatrix Up = TMMatrix::CreateTranslation(0, 0, 100);
  C->GetOutboxTransformed(Box, &Up);
  ExpectBox(Box, {5, 0, 100}, {22, 2, 102});
  const TMMatrix Half = TMMatrix::CreateScaling(0.5f, 0.5f, 0.5f);
  C->GetOutboxTransformed(Box, &Half);
  // Half of the placed box: 5 becomes 2.5 and 22 becomes 11. Scaling before the placement would
  // leave the first entry's translation of 5 at full length.
  ExpectBox(Box, {2.5f, 0, 0}, {11, 1, 1});
  // Transformed boxes are not cached.
  C->GetOutbox(Box);
  ExpectBox(Box, {5, 0, 0}, {22, 2, 2});
}

TEST_F(MeshContainer, TotalsAndTheJoinedMesh) {
  auto C = TMeshContainer::Create();
  C->AddEntry(nullptr, Mesh, nullptr);
  const TMMatrix Move = TMMatrix::CreateTranslation(0, 0, -10);
  C->AddEntry(nullptr, Support, &Move)->SetSupport(Mesh, nullptr);  // supports are not counted
  // Each tetrahedron has 4 nodes. The support set on the second entry would make it 12 nodes and 3
  // shells if it were counted.
  EXPECT_EQ(C->GetTotalNodeCount(), 8);
  EXPECT_EQ(C->GetTotalShellCount(), 2);

  TQGM_BasicMesh Joined;
  C->AddAllToMesh(&Joined);
  EXPECT_EQ(Joined.GetNodeCount(), 8);
  EXPECT_EQ(Joined.GetFaceCount(), 8);
  // The two solids are added side by side without joining, so the closed shells stay apart.
  EXPECT_EQ(Joined.GetShellCount(), 2);
  EXPECT_TRUE(Joined.IsClosed());
  ExpectLinked(Joined);
  TOutbox Expected;
  TOutbox Actual;
  C->GetOutbox(Expected);
  Joined.GetOutbox(Actual, nullptr);
  // The container's box and the joined mesh's own box are worked out separately and have to agree.
  // The literal check after it catches the case in which both are wrong in the same way: z starts
  // at -10 from the moved entry and ends at 1 from the other.
  ExpectBox(Actual, {Expected.Lower[0], Expected.Lower[1], Expected.Lower[2]},
            {Expected.Upper[0], Expected.Upper[1], Expected.Upper[2]});
  ExpectBox(Actual, {0, 0, -10}, {11, 1, 1});
}

}  // namespace
