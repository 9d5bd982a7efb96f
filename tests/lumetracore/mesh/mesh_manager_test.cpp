// The shared-mesh registry: registration, refusals, reference counting,
// ownership of meshes and attached objects, and use from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_InternalIDGenerator.h"
#include "Unit_QGM_MeshManager.h"
#include "mesh_sharing_support.h"

namespace {

// Registration is keyed by the UUID's value. A second mesh under a known UUID is discarded, and
// the entry that comes back keeps its id, flag and count, so callers can register without looking
// first.
TEST(MeshManager, SecondMeshUnderARegisteredUUIDIsFreedAndTheFirstEntryReturned) {
  auto Manager = TQGM_MeshManager::Create(true);
  bool FirstFreed = false;
  bool SecondFreed = false;
  const auto UUID = TUUID::CreateNew();
  TQGM_MeshManagerEntry* First = Manager->AddMesh(WatchedTetra(&FirstFreed), UUID.get(), true);
  ASSERT_NE(First, nullptr);
  EXPECT_TRUE(First->GetUUID()->Equals(UUID.get()));
  EXPECT_TRUE(First->GetRegistrationFlag());
  // AddMesh takes no reference for the caller; whoever wants to hold the entry has to call AddRef.
  EXPECT_EQ(First->GetReferenceCount(), 0);
  EXPECT_EQ(First->GetAttachedFactor(), 1.0f);
  EXPECT_TRUE(First->OwnsMesh());
  const std::int32_t FirstID = First->GetID();

  // The flag passed here is false on purpose: the entry was registered with true and has to keep
  // it.
  TQGM_MeshManagerEntry* Again = Manager->AddMesh(WatchedTetra(&SecondFreed), UUID.get(), false);
  EXPECT_EQ(Again, First);
  EXPECT_TRUE(SecondFreed);
  EXPECT_FALSE(FirstFreed);
  EXPECT_EQ(Manager->GetEntryCount(), 1);
  EXPECT_EQ(First->GetID(), FirstID);
  EXPECT_TRUE(First->GetRegistrationFlag());  // unchanged
  EXPECT_EQ(First->GetReferenceCount(), 0);

  // Without a UUID every mesh gets a new entry with a fresh UUID and id.
  TQGM_MeshManagerEntry* Other = Manager->AddMesh(Tetra(), nullptr, false);
  EXPECT_NE(Other, First);
  EXPECT_FALSE(Other->GetUUID()->Equals(UUID.get()));
  EXPECT_GT(Other->GetID(), FirstID);
  EXPECT_EQ(Manager->FindByUUID(UUID.get()), First);
  EXPECT_EQ(Manager->FindByUUID(Other->GetUUID()), Other);
  EXPECT_EQ(Manager->FindByUUID(TUUID::CreateNew().get()), nullptr);
  // Entries are listed in the order of registration, so the second one is at index 1.
  EXPECT_EQ(Manager->GetEntry(1), Other);
  EXPECT_EQ(Manager->GetEntryCount(), 2);
}

TEST(MeshManager, RefusedMeshesLeaveTheEntriesAsTheyWere) {
  // A tetrahedron with one face deleted, or with one face whose edge1 repeats edge0.
  const auto DeleteFace = [](TQGM_BasicMesh& M) { M.GetFace(2)->edge0 = QGM_DeletedEdge(); };
  // Two sides of the face now name the same edge, which breaks its topology without marking the
  // face as deleted. That leads to the second message and not the first.
  const auto BreakFace = [](TQGM_BasicMesh& M) { M.GetFace(1)->edge1 = M.GetFace(1)->edge0; };
  const struct {
    const char* Name;
    std::function<void(TQGM_BasicMesh&)> Damage;
    const char* Message;
  } Cases[] = {
      {"deleted face", DeleteFace, "MeshManager does not allow NULL Faces!"},
      {"insane face", BreakFace, "Mesh is not topological sane!"},
  };
  for (const auto& Case : Cases) {
    // Both kinds of ownership are tried, because a refusal has to treat the offered mesh
    // differently in each.
    for (const bool Owning : {true, false}) {
      SCOPED_TRACE(std::string(Case.Name) + (Owning ? ", owning" : ", not owning"));
      auto Manager = TQGM_MeshManager::Create(Owning);
      std::unique_ptr<TQGM_BasicMesh> Kept = Tetra();
      if (!Owning) Manager->AddMesh(Kept.get(), nullptr, false);
      else Manager->AddMesh(std::move(Kept), nullptr, false);
      // Declared before the mesh that writes to it, so the flag still exists when a mesh left with
      // the caller is freed at the end of the scope.
      bool Freed = false;
      auto Bad = WatchedTetra(&Freed);
      Case.Damage(*Bad);
      // Kept as a plain pointer for the call to the non-owning manager, which takes no unique_ptr.
      TWatchedMesh* Offered = Bad.get();
      const std::string Message = Owning ? MessageOf([&] { Manager->AddMesh(std::move(Bad), nullptr, false); })
                                         : MessageOf([&] { Manager->AddMesh(Offered, nullptr, false); });
      EXPECT_EQ(Message, Case.Message);
      // The one entry is the good mesh registered beforehand; the refused mesh left nothing
      // behind.
      EXPECT_EQ(Manager->GetEntryCount(), 1);
      EXPECT_EQ(Freed, Owning);  // an owning manager frees what it refuses; the caller keeps the rest
    }
  }
}

// An entry starts at zero references, so releasing it without a prior AddRef takes it to -1 and
// frees it too. The pointer must not be used after such a release.
TEST(MeshManager, ReleaseFreesTheEntryWhenItsCountDropsToZeroOrBelow) {
  auto Manager = TQGM_MeshManager::Create(true);
  bool Freed[3];
  TQGM_MeshManagerEntry* A = Manager->AddMesh(WatchedTetra(&Freed[0]), nullptr, false);
  TQGM_MeshManagerEntry* B = Manager->AddMesh(WatchedTetra(&Freed[1]), nullptr, false);
  TQGM_MeshManagerEntry* C = Manager->AddMesh(WatchedTetra(&Freed[2]), nullptr, false);

  EXPECT_EQ(A->AddRef(), A);
  A->Release();  // 1 -> 0
  EXPECT_TRUE(Freed[0]);
  B->Release();  // 0 -> -1
  EXPECT_TRUE(Freed[1]);
  C->AddRef();
  C->AddRef();
  C->Release();  // 2 -> 1: kept
  EXPECT_FALSE(Freed[2]);
  ASSERT_EQ(Manager->GetEntryCount(), 1);
  // Freed entries leave the list, so C, registered third, has moved to index 0.
  EXPECT_EQ(Manager->GetEntry(0), C);
  EXPECT_EQ(C->GetReferenceCount(), 1);

  // A held reference releases on leaving its scope.
  {
    // Looks up and takes the reference in one call, raising the count from 1 to 2. For an unknown
    // UUID the result compares equal to null.
    TQGM_MeshManagerEntryReference Held = Manager->AcquireByUUID(C->GetUUID());
    ASSERT_EQ(Held.get(), C);
    EXPECT_EQ(C->GetReferenceCount(), 2);
    EXPECT_EQ(Manager->AcquireByUUID(TUUID::CreateNew().get()), nullptr);
  }
  EXPECT_EQ(C->GetReferenceCount(), 1);

  // Releasing an entry the manager does not hold, or null, changes nothing.
  auto Stranger = TQGM_MeshManagerEntry::Create(Manager.get(), nullptr, nullptr);
  // Stranger names this manager but was never registered with it, so its release must not touch
  // the entry that is held.
  Manager->ReleaseEntry(Stranger.get());
  Manager->ReleaseEntry(nullptr);
  EXPECT_EQ(Manager->GetEntryCount(), 1);
}

TEST(MeshManager, FreeingTheManagerFreesReferencedEntriesAndTheirMeshes) {
  bool OwnedFreed = false;
  bool CallersFreed = false;
  // Lives outside the inner scope so that it outlasts the non-owning manager, which keeps only a
  // pointer to it.
  auto CallersMesh = WatchedTetra(&CallersFreed);
  {
    auto Owning = TQGM_MeshManager::Create(true);
    // Two references are still open when the manager goes. They do not keep the entry alive, so a
    // pointer to an entry must not be used after its manager.
    Owning->AddMesh(WatchedTetra(&OwnedFreed), nullptr, false)->AddRef()->AddRef();
    auto NotOwning = TQGM_MeshManager::Create(false);
    TQGM_MeshManagerEntry* E = NotOwning->AddMesh(CallersMesh.get(), nullptr, false);
    E->AddRef();
    EXPECT_FALSE(E->OwnsMesh());
    EXPECT_EQ(E->GetMesh(), CallersMesh.get());
  }
  EXPECT_TRUE(OwnedFreed);
  EXPECT_FALSE(CallersFreed);
}

TEST(MeshManager, EntriesFreeTheirAttachedObjects) {
  auto Manager = TQGM_MeshManager::Create(true);
  TQGM_MeshManagerEntry* E = Manager->AddMesh(Tetra(), nullptr, false);
  EXPECT_FALSE(E->HasAttachedObject());
  bool First = false;
  bool Second = false;
  E->SetAttachedObject(std::make_unique<TWatchedObject>(&First), 2.5f);
  EXPECT_TRUE(E->HasAttachedObject());
  EXPECT_EQ(E->GetAttachedFactor(), 2.5f);
  // Frees the object at once and puts the factor back to 1, its value on a new entry.
  E->ClearAttachedObject();
  EXPECT_TRUE(First);
  EXPECT_FALSE(E->HasAttachedObject());
  EXPECT_EQ(E->GetAttachedFactor(), 1.0f);
  E->SetAttachedObject(std::make_unique<TWatchedObject>(&Second), 0.5f);
  // The count drops from 0 to -1, which frees the entry and with it the object still attached.
  E->Release();
  EXPECT_TRUE(Second);
}

TEST(MeshManager, EntryQueriesAndConsistencyChecks) {
  auto Manager = TQGM_MeshManager::Create(true);
  auto NotOwning = TQGM_MeshManager::Create(false);
  auto Mesh = Tetra();
  // Read before the move, after which Mesh no longer holds the mesh.
  const std::int64_t Size = Mesh->GetMemorySize();
  TQGM_MeshManagerEntry* E = Manager->AddMesh(std::move(Mesh), nullptr, false);
  EXPECT_EQ(E->GetMemorySize(), Size);
  EXPECT_GT(Size, 0);
  EXPECT_EQ(E->GetManager(), Manager.get());

  auto Empty = TQGM_MeshManagerEntry::Create(Manager.get(), nullptr, nullptr);
  // An entry without a mesh throws when asked for it, yet reports a memory size of zero instead of
  // failing.
  EXPECT_EQ(MessageOf([&] { Empty->GetMesh(); }), "fatal error: empty mesh manager entry!");
  EXPECT_EQ(Empty->GetMemorySize(), 0);

  TQGM_BasicMesh Callers;
  // The two forms of AddMesh belong to different managers: an owning one accepts a unique_ptr, a
  // non-owning one a plain pointer. Null and the wrong pairing are both refused.
  EXPECT_THROW(Manager->AddMesh(static_cast<TQGM_VirtualMesh*>(nullptr), nullptr, false), EAssertionFailed);
  EXPECT_THROW(NotOwning->AddMesh(std::unique_ptr<TQGM_VirtualMesh>(), nullptr, false), EAssertionFailed);
  EXPECT_THROW(Manager->AddMesh(&Callers, nullptr, false), EAssertionFailed);  // would free the caller's mesh
  EXPECT_THROW(NotOwning->AddMesh(Tetra(), nullptr, false), EAssertionFailed);
  EXPECT_THROW(Manager->FindByUUID(nullptr), EAssertionFailed);
  EXPECT_THROW(Manager->FindByUUIDChecked(nullptr), EAssertionFailed);
  EXPECT_THROW(TQGM_MeshManagerEntry::Create(nullptr, nullptr, nullptr), EAssertionFailed);
  // With one entry, 0 is the only valid index, so these are the values just outside on either
  // side.
  for (const std::int32_t Bad : {-1, 1}) EXPECT_THROW(Manager->GetEntry(Bad), EGeneralException) << Bad;
  EXPECT_EQ(Manager->GetEntryCount(), 1);
  EXPECT_EQ(NotOwning->GetEntryCount(), 0);
}

TEST(MeshManager, OtherSubsystemsReachEntriesThroughTheInterfaces) {
  auto Manager = TQGM_MeshManager::Create(true);
  TQGM_MeshManagerEntry* E = Manager->AddMesh(Tetra(), nullptr, false);
  IQGM_MeshManager* View = Manager.get();
  IQGM_MeshManagerEntry* Found = View->FindByUUID(E->GetUUID());
  // The cast converts the entry to its interface base first, so that both sides are pointers of
  // the same type.
  ASSERT_EQ(Found, static_cast<IQGM_MeshManagerEntry*>(E));
  EXPECT_EQ(Found->GetMesh(), E->GetMesh());
  EXPECT_TRUE(Found->GetUUID()->Equals(E->GetUUID()));
  EXPECT_EQ(Found->AddRef(), Found);
  EXPECT_EQ(E->GetReferenceCount(), 1);
  EXPECT_THROW(View->FindByUUID(nullptr), EAssertionFailed);
  // The reference taken through the interface was the only one, so this release frees the entry
  // and empties the manager.
  Found->Release();
  EXPECT_EQ(Manager->GetEntryCount(), 0);
}

// A specialised manager whose entries are of its own class. The entries
// count how often they are freed and note the reference count they had then.
std::atomic<int> CountedFrees{0};
// Starts at a number that the tests never reach as a reference count, so an entry that was not
// freed can be told from one freed at zero.
std::atomic<std::int32_t> CountAtFree{12345};
class TCountedEntry : public TQGM_MeshManagerEntry {
 public:
  using TQGM_MeshManagerEntry::TQGM_MeshManagerEntry;
  // Runs before the base destructor, so the reference count can still be read. Both notes are
  // atomic because the release may happen on any thread.
  ~TCountedEntry() override {
    CountAtFree = GetReferenceCount();
    ++CountedFrees;
  }
  // Has the signature that EntryClass returns, so the manager can create entries without knowing
  // their class.
  static std::unique_ptr<TQGM_MeshManagerEntry> Create(TQGM_MeshManager* Manager, const TUUID* UUID,
                                                       TQGM_VirtualMesh* Mesh) {
    return std::make_unique<TCountedEntry>(Manager, UUID, Mesh);
  }
};
class TCountingManager : public TQGM_MeshManager {
 public:
  TCountingManager() : TQGM_MeshManager(true) {}
  // AddMesh makes its entries through this function, which is how a derived manager gets entries
  // of its own class.
  TQGM_MeshManagerEntryClass EntryClass() const override { return &TCountedEntry::Create; }
};

TEST(MeshManager, ASpecialisedManagerChoosesTheEntryClass) {
  TCountingManager Manager;
  // The counter is shared by all tests in the program, so it is reset before use.
  CountedFrees = 0;
  bool Freed = false;
  TQGM_MeshManagerEntry* E = Manager.AddMesh(WatchedTetra(&Freed), nullptr, true);
  EXPECT_NE(dynamic_cast<TCountedEntry*>(E), nullptr);
  EXPECT_TRUE(E->OwnsMesh());
  E->Release();
  EXPECT_TRUE(Freed);
  EXPECT_EQ(CountedFrees.load(), 1);
}

TEST(MeshManager, ManyThreadsRegisterFindAndReleaseOnOneManager) {
  constexpr int kThreads = 8;
  constexpr int kMeshes = 1000;
  auto Manager = TQGM_MeshManager::Create(true);
  // Each thread appends to its own inner vector and the outer one keeps its size, so the ids need
  // no lock.
  std::vector<std::vector<std::int32_t>> IDs(kThreads);
  std::atomic<int> Mismatches{0};
  std::vector<std::thread> Threads;
  for (int t = 0; t < kThreads; ++t) {
    Threads.emplace_back([&, t] {
      for (int i = 0; i < kMeshes; ++i) {
        const auto UUID = TUUID::CreateNew();
        // Empty meshes: cheap, sane and owned, so their freeing is exercised too.
        TQGM_MeshManagerEntry* E = Manager->AddMesh(std::make_unique<TQGM_BasicMesh>(), UUID.get(), false);
        E->AddRef();
        IDs[static_cast<std::size_t>(t)].push_back(E->GetID());
        // The reference taken above keeps E alive during the lookup, whatever the other threads
        // release. Differences are counted and judged after the join.
        if (Manager->FindByUUID(UUID.get()) != E) ++Mismatches;
        // Of each thread's 1000 entries, 250 stay (i = 0, 4, 8 and so on), which makes 2000 over
        // eight threads, each with one reference.
        if (i % 4 != 0) E->Release();  // every fourth entry stays referenced
      }
    });
  }
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Mismatches.load(), 0);
  EXPECT_EQ(Manager->GetEntryCount(), kThreads * kMeshes / 4);
  std::set<std::int32_t> Distinct;
  for (const auto& List : IDs) Distinct.insert(List.begin(), List.end());
  EXPECT_EQ(Distinct.size(), static_cast<std::size_t>(kThreads * kMeshes));
  for (std::int32_t i = 0; i < Manager->GetEntryCount(); ++i) EXPECT_EQ(Manager->GetEntry(i)->GetReferenceCount(), 1);
}

TEST(MeshManager, ThreadsRegisteringOneUUIDShareOneEntry) {
  constexpr int kThreads = 8;
  auto Manager = TQGM_MeshManager::Create(true);
  const auto UUID = TUUID::CreateNew();
  // Sized before the threads start, so each one writes only its own slot.
  std::vector<TQGM_MeshManagerEntry*> Results(kThreads);
  std::vector<std::thread> Threads;
  for (int t = 0; t < kThreads; ++t) {
    Threads.emplace_back([&, t] { Results[static_cast<std::size_t>(t)] = Manager->AddMesh(Tetra(), UUID.get(), false); });
  }
  for (auto& T : Threads) T.join();
  // One thread's mesh was registered; the others got that same entry back.
  EXPECT_EQ(Manager->GetEntryCount(), 1);
  for (TQGM_MeshManagerEntry* R : Results) EXPECT_EQ(R, Manager->GetEntry(0));
}

TEST(MeshManager, ConcurrentReleasesOfOneEntryFreeItOnceOnTheLastRelease) {
  for (int Round = 0; Round < 20; ++Round) {
    TCountingManager Manager;
    CountedFrees = 0;
    CountAtFree = 12345;
    TQGM_MeshManagerEntry* Shared = Manager.AddMesh(Tetra(), nullptr, false);
    // Exactly as many references as the two threads give back, 2 * 1000, so the entry may go only
    // with the very last release.
    for (int i = 0; i < 2000; ++i) Shared->AddRef();
    // Holds the first thread until the second exists as well, so that their releases overlap.
    std::atomic<bool> Go{false};
    auto Releaser = [&] {
      while (!Go) std::this_thread::yield();
      // A thread's own outstanding references keep Shared valid up to its last call, and it does
      // not touch the entry after that.
      for (int i = 0; i < 1000; ++i) Shared->Release();
    };
    std::thread A(Releaser);
    std::thread B(Releaser);
    Go = true;
    A.join();
    B.join();
    ASSERT_EQ(CountedFrees.load(), 1) << "round " << Round;
    // Zero shows that the entry was freed after all 2000 releases were counted; a higher number
    // would mean it was freed too early.
    EXPECT_EQ(CountAtFree.load(), 0);
    EXPECT_EQ(Manager.GetEntryCount(), 0);
  }
}

TEST(InternalIDGenerator, IdsAreDistinctAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kDraws = 5000;
  std::vector<std::vector<std::int32_t>> IDs(kThreads);
  std::vector<std::thread> Threads;
  for (int t = 0; t < kThreads; ++t) {
    Threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) IDs[static_cast<std::size_t>(t)].push_back(TInternalIDGenerator::NextID());
    });
  }
  for (auto& T : Threads) T.join();
  std::set<std::int32_t> Distinct;
  for (const auto& List : IDs) {
    // Within one thread the ids have to rise strictly, while other threads' draws may leave gaps
    // between them.
    for (std::size_t i = 1; i < List.size(); ++i) EXPECT_LT(List[i - 1], List[i]);
    Distinct.insert(List.begin(), List.end());
  }
  // A number handed out twice would make the set smaller than the 40000 draws.
  EXPECT_EQ(Distinct.size(), static_cast<std::size_t>(kThreads * kDraws));
}

// The first id of a process is 1: checked in a fresh run of this program
// that draws nothing before.
TEST(InternalIDGenerator, FirstIdOfAProcessIsOne) {
  // The variable marks the child process. It does the real check and returns here, which also
  // stops it from starting a child of its own.
  if (std::getenv("LUMETRA_FRESH_ID_RUN") != nullptr) {
    EXPECT_EQ(TInternalIDGenerator::NextID(), 1);
    EXPECT_EQ(TInternalIDGenerator::NextID(), 2);
    return;
  }
  // The path uses this process's own id because /proc/self would be resolved in the process that
  // opens it. The filter keeps other tests from drawing ids first, and the variable is set for the
  // child only.
  const std::string Command =
      "LUMETRA_FRESH_ID_RUN=1 /proc/" + std::to_string(getpid()) +
      "/exe --gtest_filter=InternalIDGenerator.FirstIdOfAProcessIsOne > /dev/null 2>&1";
  // The child's output is discarded, so its exit status is the only result: zero when its two
  // checks passed.
  EXPECT_EQ(std::system(Command.c_str()), 0);
}

}  // namespace
