// Packing object descriptions: derived meshes built on demand and freed with
// their last user, outboxes, use counts and the purge of released ones.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Genus0_MeshCalculation.h"
#include "packing_objects_support.h"

namespace {

// Follows a derived mesh through building, sharing, freeing and rebuilding. The support lies
// directly below the part, from z = -2 to 0.
TEST(PackingObjectDescription, PartPlusSupportIsBuiltOnceAndFreedWithItsLastUser) {
  TTestPlatform P;
  TQGM_Part* Part = P.Add(P.NewBox({4, 3, 2}), TMMatrix::CreateTranslation(5, 0, 0));
  TQGM_MeshManagerEntry* Support = P.NewMesh(BoxMesh({0, 0, -2}, {4, 3, 0}));
  Part->SetSupport(Support);
  TMeshPackingObjectDescriptionHandler H;
  // The cast to the concrete class gives access to HasDerivedMesh, which the test needs to see
  // when the mesh is freed.
  auto* D = static_cast<TMeshPackingObjectDescription_MeshTreeMesh*>(H.CreateMeshDescription(Part, false, 3, true, 0.5f));
  EXPECT_EQ(D->SupportMeshId, Support->GetID());
  EXPECT_EQ(D->MeshId, Part->GetMeshEntry()->GetID());
  EXPECT_EQ(D->PartId, Part->GetID());
  EXPECT_EQ(D->Priority, 3);
  EXPECT_EQ(D->GetUseCount(), 1);
  // GetMesh(false) never builds; until someone has called GetMesh(true) it raises this message.
  ExpectMessage([&] { D->GetMesh(false); }, "packing object mesh not assigned!");

  // Each successful GetMesh takes one use, whether it built the mesh or not. These three calls
  // therefore need three ReleaseMesh calls, and the mesh must survive the first two.
  TQGM_VirtualMesh* First = D->GetMesh(true);
  EXPECT_EQ(D->GetMesh(true), First);
  EXPECT_EQ(D->GetMesh(false), First);
  // Part and support are boxes of 12 triangles each.
  EXPECT_EQ(First->GetFaceCount(), 24);
  D->ReleaseMesh();
  D->ReleaseMesh();
  EXPECT_TRUE(D->HasDerivedMesh());
  D->ReleaseMesh();
  EXPECT_FALSE(D->HasDerivedMesh());
  // Freeing is not final: the next GetMesh(true) builds the mesh again, and needs its own release.
  EXPECT_EQ(D->GetMesh(true)->GetFaceCount(), 24);
  D->ReleaseMesh();

  // The outbox spans part and support under the given matrix.
  TOutbox Box;
  // Only the given matrix counts, not the part's own placement at x = 5, so the lower x is 0 + 1 =
  // 1 and not 6. The derived mesh has already been released, so the box does not depend on it.
  D->GetOutbox(Box, TMMatrix::CreateTranslation(1, 0, 0));
  EXPECT_FLOAT_EQ(Box.Lower[0], 1.0f);
  EXPECT_FLOAT_EQ(Box.Lower[2], -2.0f);
  EXPECT_FLOAT_EQ(Box.Upper[2], 2.0f);
}

TEST(PackingObjectDescription, PlainPartsAndMissingSupportGiveThePartMesh) {
  struct Case {
    const char* name;
    bool includeSupport;
  };
  // Both rows end at the same result: asking for support that the part does not have must not
  // cause a derived mesh.
  for (const Case& c : {Case{"support asked, none present", true}, Case{"plain part", false}}) {
    SCOPED_TRACE(c.name);
    TTestPlatform P;
    TQGM_Part* Part = P.Add(P.NewBox({1, 1, 1}), TMMatrix());
    TMeshPackingObjectDescriptionHandler H;
    TMeshPackingObjectDescription* D = H.CreateMeshDescription(Part, false, 0, c.includeSupport, 0);
    EXPECT_EQ(D->SupportMeshId, -1);
    // No build is needed here, so GetMesh(false) succeeds at once and returns the very mesh of the
    // part's entry.
    EXPECT_EQ(D->GetMesh(false), Part->GetMeshEntry()->GetMesh());
    D->ReleaseMesh();  // nothing to free; the part mesh stays
    EXPECT_EQ(D->GetMesh(false), Part->GetMeshEntry()->GetMesh());
  }
}

TEST(PackingObjectDescription, Genus0HullPlusPartKeepsThePartsOutbox) {
  TTestPlatform P;
  TQGM_Part* Part = P.Add(P.NewMesh(TunnelBlock()), TMMatrix());
  TMeshPackingObjectDescriptionHandler H;
  TMeshPackingObjectDescription* D = H.CreateMeshDescription(Part, true, 0, false, 0);
  ExpectMessage([&] { D->GetMesh(false); }, "packing object mesh not assigned!");
  auto* Mesh = static_cast<TQGM_BasicMesh*>(D->GetMesh(true));
  EXPECT_EQ(Mesh->GetShellCount(), 2);  // the hull, then the part itself
  EXPECT_GT(Mesh->GetFaceCount(), Part->GetMeshEntry()->GetMesh()->GetFaceCount());
  const TMMatrix Turned = TurnedZ(0.7f, 3, 4, 5);
  TOutbox Got, Own;
  D->GetOutbox(Got, Turned);
  // The reference box comes from the part mesh alone under the same matrix. A box that also took
  // in the voxel hull could differ from it by a fraction of a voxel.
  Part->GetMeshEntry()->GetMesh()->GetOutbox(Own, &Turned);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(Got.Lower[i], Own.Lower[i]);
    EXPECT_FLOAT_EQ(Got.Upper[i], Own.Upper[i]);
  }
  D->ReleaseMesh();
}

TEST(PackingObjectDescription, GroupMergesItsPartsInTheirPlaces) {
  TTestPlatform P;
  TQGM_MeshManagerEntry* Box = P.NewBox({2, 2, 2});
  TQGM_PartGroup* G = P.Root.AddGroup(7);
  P.Add(Box, TMMatrix::CreateTranslation(10, 0, 0), G);
  // This copy sits one level deeper, so the merge has to walk through sub-groups as well.
  P.Add(Box, TMMatrix(), G->AddGroup(8));
  TMeshPackingObjectDescriptionHandler H;
  TMeshPackingObjectDescription* D = H.CreateGroupDescription(G);
  EXPECT_TRUE(D->IsGroup());
  // For a group, MeshId carries the id of the group, here 7, not that of a mesh entry.
  EXPECT_EQ(D->MeshId, 7);
  EXPECT_EQ(D->SupportMeshId, -1);
  TOutbox Got, Expected;
  D->GetOutbox(Got, TMMatrix());
  G->GetOutbox(Expected);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(Got.Lower[i], Expected.Lower[i]);
    EXPECT_FLOAT_EQ(Got.Upper[i], Expected.Upper[i]);
  }
  ExpectMessage([&] { D->GetMesh(false); }, "packing object mesh not assigned!");
  TQGM_VirtualMesh* Merged = D->GetMesh(true);
  EXPECT_EQ(Merged->GetFaceCount(), 24);
  TOutbox MergedBox;
  Merged->GetOutbox(MergedBox, nullptr);
  // The shifted copy spans 10 to 12 in x, which shows that the parts' matrices are applied during
  // the merge.
  EXPECT_FLOAT_EQ(MergedBox.Upper[0], 12.0f);
  D->ReleaseMesh();
  // The single release was the last one, so the merged mesh is gone and must be asked for with
  // true again.
  ExpectMessage([&] { D->GetMesh(false); }, "packing object mesh not assigned!");
}

TEST(PackingObjectDescription, ReleasedDescriptionsArePurgedInOrder) {
  TTestPlatform P;
  TQGM_Part* Part = P.Add(P.NewBox({1, 1, 1}), TMMatrix());
  TMeshPackingObjectDescriptionHandler H;
  TMeshPackingObjectDescription* A = H.CreateMeshDescription(Part, false, 0, false, 0);
  TMeshPackingObjectDescription* B = H.CreateMeshDescription(Part, false, 1, false, 0);
  TMeshPackingObjectDescription* C = H.CreateMeshDescription(Part, false, 2, false, 0);
  // Creation already counts as one use. AddRef makes it 2 and the first Release 1, so only the
  // second Release marks B as released.
  B->AddRef();
  B->Release();
  EXPECT_FALSE(B->IsReleased());
  B->Release();
  EXPECT_TRUE(B->IsReleased());
  EXPECT_TRUE(H.HasReleased());
  // A released description cannot be taken into use again, even while it is still waiting for the
  // purge.
  EXPECT_THROW(B->AddRef(), EAssertionFailed);
  // Released descriptions stay in the handler until this call. Afterwards B is not touched any
  // more, and A and C move together in their old order.
  H.PurgeReleased();
  EXPECT_FALSE(H.HasReleased());
  ASSERT_EQ(H.Count(), 2);
  EXPECT_EQ(H.Get(0), A);
  EXPECT_EQ(H.Get(1), C);
  EXPECT_THROW(H.CreateMeshDescription(nullptr, false, 0, false, 0), EAssertionFailed);
  EXPECT_THROW(H.CreateGroupDescription(nullptr), EAssertionFailed);
}

// Raster threads share descriptions: counts and the derived mesh must stay
// right when several threads take and give back at once.
TEST(PackingObjectDescription, CountsHoldUnderConcurrentUsers) {
  TTestPlatform P;
  TQGM_Part* Part = P.Add(P.NewBox({1, 1, 1}), TMMatrix());
  Part->SetSupport(P.NewBox({1, 1, 0.5f}));
  TMeshPackingObjectDescriptionHandler H;
  TMeshPackingObjectDescription* D = H.CreateMeshDescription(Part, false, 0, true, 0);
  // This use is held during the whole run. It keeps the derived mesh alive, so GetMesh(false) in
  // the threads can always find it and must return this same pointer.
  TQGM_VirtualMesh* Built = D->GetMesh(true);
  std::vector<std::thread> Threads;
  for (int t = 0; t < 4; ++t)
    Threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread takes its reference to the description before the mesh and gives them back
        // in reverse order. Four threads make 8000 such rounds in total.
        D->AddRef();
        EXPECT_EQ(D->GetMesh(false), Built);
        D->ReleaseMesh();
        D->Release();
      }
    });
  // The joins must come before the checks, since the counts are only settled once every thread has
  // ended.
  for (auto& T : Threads) T.join();
  // Only the use from creation is left; a lost or doubled update would change this number.
  EXPECT_EQ(D->GetUseCount(), 1);
  EXPECT_FALSE(D->IsReleased());
  EXPECT_EQ(D->GetMesh(false), Built);
  // Two releases, one for the mesh built before the threads started and one for the GetMesh just
  // above.
  D->ReleaseMesh();
  D->ReleaseMesh();
}

}  // namespace
