/*
 * Keeps a list of registered meshes, finds them by UUID and frees an entry when a release leaves
 * its count at 0 or less. Both AddMesh forms end in Register, which looks the UUID up, checks the
 * mesh outside the lock and looks again under the lock before it adds an entry. Entries reach back
 * into their manager for its lock, so they must not be used once it is gone. The lock has to be
 * re-entrant, since Release and AcquireByUUID call methods that take it again. Pointers from
 * AddMesh, GetEntry and FindByUUID carry no reference; the one from AcquireByUUID does.
 */
#include "Unit_QGM_MeshManager.h"

#include <atomic>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_InternalIDGenerator.h"
#include "Unit_QGM_Mesh_Basic.h"

namespace {

constexpr const char* kModule = "Unit_QGM_MeshManager";

// Starts null. The atomic exchange and load let threads swap and read the pointer without a lock,
// but they do not keep the manager alive: a thread that read the old pointer may still use it
// after a swap.
std::atomic<TQGM_MeshManager*> LibraryMeshManager{nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// Entries

std::unique_ptr<TQGM_MeshManagerEntry> TQGM_MeshManagerEntry::Create(TQGM_MeshManager* Manager, const TUUID* UUID,
                                                                     TQGM_VirtualMesh* Mesh) {
  return std::make_unique<TQGM_MeshManagerEntry>(Manager, UUID, Mesh);
}

TQGM_MeshManagerEntry::TQGM_MeshManagerEntry(TQGM_MeshManager* Manager, const TUUID* UUID, TQGM_VirtualMesh* Mesh)
    : _id(0), _manager(Manager), _mesh(Mesh) {
  // Checked here because AddRef, Release and GetReferenceCount go through _manager without a null
  // test.
  LUM_ASSERT(Manager != nullptr, kModule);
  if (UUID != nullptr) {
    _uuid.Assign(UUID);
  } else {
    _uuid.Assign(TUUID::CreateNew().get());
  }
  _id = TInternalIDGenerator::NextID();
}

// The attached object is freed while the UUID and an owned mesh still exist; the members follow
// afterwards. Within a destructor the call reaches this class's ClearAttachedObject, not an
// override in a subclass.
TQGM_MeshManagerEntry::~TQGM_MeshManagerEntry() { ClearAttachedObject(); }

TQGM_MeshManagerEntry* TQGM_MeshManagerEntry::AddRef() {
  const std::lock_guard<std::recursive_mutex> Guard(_manager->_lock);
  ++_referenceCount;
  return this;
}

void TQGM_MeshManagerEntry::Release() {
  // The manager, and with it the mutex that Guard unlocks at the end, outlives the entry. No
  // member of this entry may be touched after ReleaseEntry.
  TQGM_MeshManager* Manager = _manager;
  const std::lock_guard<std::recursive_mutex> Guard(Manager->_lock);
  --_referenceCount;
  Manager->ReleaseEntry(this);  // may free this entry
}

std::int32_t TQGM_MeshManagerEntry::GetReferenceCount() const {
  const std::lock_guard<std::recursive_mutex> Guard(_manager->_lock);
  return _referenceCount;
}

TQGM_VirtualMesh* TQGM_MeshManagerEntry::GetMesh() {
  if (_mesh == nullptr) throw EGeneralException("fatal error: empty mesh manager entry!");
  return _mesh;
}

std::int64_t TQGM_MeshManagerEntry::GetMemorySize() {
  // dynamic_cast gives null for a null pointer, so an entry without a mesh reports 0 here, where
  // GetMesh would raise.
  const auto* Basic = dynamic_cast<const TQGM_BasicMesh*>(_mesh);
  return Basic != nullptr ? Basic->GetMemorySize() : 0;
}

void TQGM_MeshManagerEntry::ClearAttachedObject() {
  _attachedObject.reset();
  _attachedFactor = 1.0f;
}

void TQGM_MeshManagerEntry::SetAttachedObject(std::unique_ptr<TObject> Object, float Factor) {
  _attachedObject = std::move(Object);
  _attachedFactor = Factor;
}

// ---------------------------------------------------------------------------
// Manager

std::unique_ptr<TQGM_MeshManager> TQGM_MeshManager::Create(bool OwnsMeshes) {
  return std::make_unique<TQGM_MeshManager>(OwnsMeshes);
}

TQGM_MeshManager::TQGM_MeshManager(bool OwnsMeshes) : _ownsMeshes(OwnsMeshes) {}

TQGM_MeshManager::~TQGM_MeshManager() {
  const std::lock_guard<std::recursive_mutex> Guard(_lock);
  // Moved out first, so that an attached object releasing an entry of this
  // manager while it is freed finds an empty list.
  std::vector<std::unique_ptr<TQGM_MeshManagerEntry>> Entries = std::move(_entries);
  _entries.clear();
  Entries.clear();
}

TQGM_MeshManagerEntry* TQGM_MeshManager::AddMesh(std::unique_ptr<TQGM_VirtualMesh> Mesh, const TUUID* UUID,
                                                 bool RegistrationFlag) {
  LUM_ASSERT(_ownsMeshes, kModule);  // the raw-pointer form is for managers that do not own meshes
  TQGM_VirtualMesh* Raw = Mesh.get();
  return Register(Raw, Mesh, UUID, RegistrationFlag);  // frees Mesh unless it was taken
}

TQGM_MeshManagerEntry* TQGM_MeshManager::AddMesh(TQGM_VirtualMesh* Mesh, const TUUID* UUID, bool RegistrationFlag) {
  LUM_ASSERT(!_ownsMeshes, kModule);  // an owning manager takes std::unique_ptr
  std::unique_ptr<TQGM_VirtualMesh> None;
  return Register(Mesh, None, UUID, RegistrationFlag);
}

TQGM_MeshManagerEntry* TQGM_MeshManager::Register(TQGM_VirtualMesh* Mesh, std::unique_ptr<TQGM_VirtualMesh>& Owned,
                                                  const TUUID* UUID, bool RegistrationFlag) {
  // A registered UUID wins before Mesh is looked at, so even a null or damaged mesh gets the
  // existing entry back. Without a UUID there is nothing to search for, and one raw mesh pointer
  // can be registered twice under two random UUIDs.
  if (UUID != nullptr) {
    if (TQGM_MeshManagerEntry* Existing = FindByUUID(UUID)) return Existing;
  }
  LUM_ASSERT(Mesh != nullptr, kModule);
  if (!Mesh->IsTopologySane()) throw EGeneralException("Mesh is not topological sane!");
  if (Mesh->HasDeletedFaces()) throw EGeneralException("MeshManager does not allow NULL Faces!");

  const std::lock_guard<std::recursive_mutex> Guard(_lock);
  // A second look: another thread may have registered the UUID meanwhile.
  if (UUID != nullptr) {
    if (TQGM_MeshManagerEntry* Existing = FindLocked(UUID)) return Existing;
  }
  // The factory comes from a virtual method; the assertion below confirms that whatever it built
  // is bound to this manager.
  std::unique_ptr<TQGM_MeshManagerEntry> Entry = EntryClass()(this, UUID, Mesh);
  LUM_ASSERT(Entry != nullptr && Entry->_manager == this, kModule);
  Entry->_registrationFlag = RegistrationFlag;
  // Room is made before the mesh changes hands, so push_back need not allocate. If the factory or
  // the reserve throws, Owned still holds the mesh and the caller's unique_ptr frees it.
  _entries.reserve(_entries.size() + 1);
  Entry->_ownedMesh = std::move(Owned);
  TQGM_MeshManagerEntry* Result = Entry.get();
  _entries.push_back(std::move(Entry));
  return Result;
}

std::int32_t TQGM_MeshManager::GetEntryCount() const {
  const std::lock_guard<std::recursive_mutex> Guard(_lock);
  return static_cast<std::int32_t>(_entries.size());
}

TQGM_MeshManagerEntry* TQGM_MeshManager::GetEntry(std::int32_t Index) const {
  const std::lock_guard<std::recursive_mutex> Guard(_lock);
  if (Index < 0 || static_cast<std::size_t>(Index) >= _entries.size()) throw EGeneralException("invalid array index");
  return _entries[static_cast<std::size_t>(Index)].get();
}

TQGM_MeshManagerEntry* TQGM_MeshManager::FindLocked(const TUUID* UUID) const {
  for (const auto& Entry : _entries)
    if (Entry->_uuid.Equals(UUID)) return Entry.get();
  return nullptr;
}

TQGM_MeshManagerEntry* TQGM_MeshManager::FindByUUID(const TUUID* UUID) {
  LUM_ASSERT(UUID != nullptr, kModule);
  const std::lock_guard<std::recursive_mutex> Guard(_lock);
  return FindLocked(UUID);
}

TQGM_MeshManagerEntry* TQGM_MeshManager::FindByUUIDChecked(const TUUID* UUID) {
  LUM_ASSERT(UUID != nullptr, kModule);
  return FindByUUID(UUID);
}

TQGM_MeshManagerEntryReference TQGM_MeshManager::AcquireByUUID(const TUUID* UUID) {
  LUM_ASSERT(UUID != nullptr, kModule);
  const std::lock_guard<std::recursive_mutex> Guard(_lock);
  // Holding the lock across the search and AddRef stops a Release on another thread from freeing
  // the entry between the two.
  TQGM_MeshManagerEntry* Entry = FindLocked(UUID);
  return TQGM_MeshManagerEntryReference(Entry != nullptr ? Entry->AddRef() : nullptr);
}

void TQGM_MeshManager::ReleaseEntry(TQGM_MeshManagerEntry* Entry) {
  if (Entry == nullptr) return;
  const std::lock_guard<std::recursive_mutex> Guard(_lock);
  // Entry is read before the list is searched, so the pointer must refer to a live entry.
  if (Entry->_referenceCount > 0) return;
  for (auto It = _entries.begin(); It != _entries.end(); ++It) {
    if (It->get() != Entry) continue;
    // Unlinked before it is freed, so that a nested release sees a consistent list.
    std::unique_ptr<TQGM_MeshManagerEntry> Freed = std::move(*It);
    _entries.erase(It);
    // Freed goes out of scope before Guard, so the entry, with its owned mesh and attached object,
    // is destroyed while the lock is still held.
    return;
  }
}

TQGM_MeshManagerEntryClass TQGM_MeshManager::EntryClass() const { return &TQGM_MeshManagerEntry::Create; }

// ---------------------------------------------------------------------------
// The library-wide manager

TQGM_MeshManager* SetLibraryMeshManager(TQGM_MeshManager* Manager) { return LibraryMeshManager.exchange(Manager); }

TQGM_MeshManager* GetLibraryMeshManager() { return LibraryMeshManager.load(); }
