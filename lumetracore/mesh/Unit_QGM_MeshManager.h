// TQGM_MeshManager: a registry of meshes shared by several users (placed-mesh
// containers, the 3MF exporter, the mesh writers, build platforms and
// packers). Each registered mesh gets a TQGM_MeshManagerEntry with a UUID, a
// library-wide integer id (TInternalIDGenerator) and a reference count.
//
// Ownership: the manager owns its entries. A manager made with OwnsMeshes
// true owns the registered meshes too: it takes them through the
// std::unique_ptr form of AddMesh and frees every mesh it does not keep (a
// refused mesh, or one offered under a UUID already registered). A manager
// that does not own its meshes takes raw pointers and never frees a mesh;
// such meshes must outlive their entries. An entry also owns its UUID and
// its attached object (a per-entry object of the packing subsystem).
//
// Reference counting: a user that keeps an entry calls AddRef once and
// Release once when it lets go (TQGM_MeshManagerEntryReference does both).
// An entry lives until a Release leaves its count at 0 or below (a new entry
// starts at 0, so Release alone frees it too), or until the manager is freed,
// which frees every entry whatever its count. Never use an entry after your
// own Release.
//
// Errors: AddMesh raises EGeneralException "Mesh is not topological sane!" for
// a face failing the face sanity test and "MeshManager does not allow NULL
// Faces!" for deleted face records; GetMesh raises "fatal error: empty mesh
// manager entry!" for an entry without a mesh. Missing mesh, UUID or manager
// arguments and a mesh form that does not fit the manager's ownership are
// assertion failures (EAssertionFailed).
//
// Cost: AddMesh checks the mesh in linear time; the search by UUID is a linear
// scan over the entries, and so is the removal of a released entry.
//
// Threads: one re-entrant lock per manager guards the entry list and every
// reference count: several threads may register, find, reference and release
// entries of one manager at once. AddRef, and Release's decrement together
// with the removal, run under the lock, so concurrent releases of one entry
// free it exactly once, on the last release. A mesh itself is not guarded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Unit_Object.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_UUIDGenerator.h"

class TQGM_MeshManager;
class TQGM_MeshManagerEntry;

// The view of an entry that other subsystems hold.
class IQGM_MeshManagerEntry {
 public:
  virtual IQGM_MeshManagerEntry* AddRef() = 0;
  virtual void Release() = 0;
  virtual TQGM_VirtualMesh* GetMesh() = 0;
  virtual const TUUID* GetUUID() const = 0;

 protected:
  ~IQGM_MeshManagerEntry() = default;
};

// The view of a manager that other subsystems hold: the checked UUID search.
class IQGM_MeshManager {
 public:
  virtual IQGM_MeshManagerEntry* FindByUUID(const TUUID* UUID) = 0;

 protected:
  ~IQGM_MeshManager() = default;
};

class TQGM_MeshManagerEntry : public TObject, public IQGM_MeshManagerEntry {
 public:
  // Virtual constructor: Manager required; UUID copied, or a new random one
  // when null; id from TInternalIDGenerator; count 0, flag false, factor 1.0.
  // The entry does not own Mesh: AddMesh hands owned meshes over afterwards.
  static std::unique_ptr<TQGM_MeshManagerEntry> Create(TQGM_MeshManager* Manager, const TUUID* UUID,
                                                       TQGM_VirtualMesh* Mesh);
  TQGM_MeshManagerEntry(TQGM_MeshManager* Manager, const TUUID* UUID, TQGM_VirtualMesh* Mesh);
  TQGM_MeshManagerEntry(const TQGM_MeshManagerEntry&) = delete;
  TQGM_MeshManagerEntry& operator=(const TQGM_MeshManagerEntry&) = delete;
  // Frees the UUID, the mesh when owned, and the attached object.
  ~TQGM_MeshManagerEntry() override;

  // One reference more (under the manager's lock); returns the entry.
  TQGM_MeshManagerEntry* AddRef() override;
  // One reference less, then the manager's ReleaseEntry, all under the
  // manager's lock; the entry is freed when its count is 0 or less.
  void Release() override;
  // Raises "fatal error: empty mesh manager entry!" without a mesh.
  TQGM_VirtualMesh* GetMesh() override;
  const TUUID* GetUUID() const override { return &_uuid; }

  // Bytes the mesh holds in record blocks when it is a basic mesh; else 0.
  virtual std::int64_t GetMemorySize();
  // Frees the attached object (if any) and sets the attached factor to 1.0.
  virtual void ClearAttachedObject();
  // Replaces the attached object (the previous one is freed) and its factor.
  void SetAttachedObject(std::unique_ptr<TObject> Object, float Factor);
  bool HasAttachedObject() const { return _attachedObject != nullptr; }
  TObject* GetAttachedObject() const { return _attachedObject.get(); }
  float GetAttachedFactor() const { return _attachedFactor; }

  std::int32_t GetID() const { return _id; }
  TQGM_MeshManager* GetManager() const { return _manager; }
  bool GetRegistrationFlag() const { return _registrationFlag; }
  bool OwnsMesh() const { return _ownedMesh != nullptr; }
  // The current count, read under the manager's lock.
  std::int32_t GetReferenceCount() const;

  // Text name of the registered mesh (empty at creation); the 3MF writer reads it.
  std::string Name;

 private:
  friend class TQGM_MeshManager;

  TUUID _uuid;
  std::int32_t _id;
  TQGM_MeshManager* _manager;
  TQGM_VirtualMesh* _mesh;
  std::unique_ptr<TQGM_VirtualMesh> _ownedMesh;
  std::unique_ptr<TObject> _attachedObject;
  float _attachedFactor = 1.0f;
  std::int32_t _referenceCount = 0;  // guarded by the manager's lock
  bool _registrationFlag = false;
};

// The factory through which a manager creates its entries.
using TQGM_MeshManagerEntryClass = std::unique_ptr<TQGM_MeshManagerEntry> (*)(TQGM_MeshManager* Manager,
                                                                             const TUUID* UUID,
                                                                             TQGM_VirtualMesh* Mesh);

// Holds one reference on an entry and releases it when it goes (null holds nothing).
struct TQGM_MeshManagerEntryRelease {
  void operator()(TQGM_MeshManagerEntry* Entry) const { Entry->Release(); }
};
using TQGM_MeshManagerEntryReference = std::unique_ptr<TQGM_MeshManagerEntry, TQGM_MeshManagerEntryRelease>;

class TQGM_MeshManager : public TObject, public IQGM_MeshManager {
 public:
  static std::unique_ptr<TQGM_MeshManager> Create(bool OwnsMeshes);
  explicit TQGM_MeshManager(bool OwnsMeshes);
  TQGM_MeshManager(const TQGM_MeshManager&) = delete;
  TQGM_MeshManager& operator=(const TQGM_MeshManager&) = delete;
  // Frees every entry whatever its count (and with it the owned meshes).
  ~TQGM_MeshManager() override;

  // Registers Mesh (managers that own their meshes). When UUID names a
  // registered entry, that entry is returned unchanged and Mesh is freed.
  // Otherwise Mesh is checked (sane faces, no deleted faces; a refused mesh
  // is freed and the error raised) and a new entry with count 0 is returned.
  TQGM_MeshManagerEntry* AddMesh(std::unique_ptr<TQGM_VirtualMesh> Mesh, const TUUID* UUID, bool RegistrationFlag);
  // The same for managers that do not own their meshes: Mesh stays the caller's.
  TQGM_MeshManagerEntry* AddMesh(TQGM_VirtualMesh* Mesh, const TUUID* UUID, bool RegistrationFlag);

  std::int32_t GetEntryCount() const;
  // Raises "invalid array index" outside 0 .. count - 1.
  TQGM_MeshManagerEntry* GetEntry(std::int32_t Index) const;
  // The first entry whose UUID equals UUID (all 16 bytes), or null; UUID required.
  TQGM_MeshManagerEntry* FindByUUID(const TUUID* UUID) override;
  TQGM_MeshManagerEntry* FindByUUIDChecked(const TUUID* UUID);
  // The search and AddRef under one lock: a held reference, or null.
  TQGM_MeshManagerEntryReference AcquireByUUID(const TUUID* UUID);

  // Removes and frees Entry when its count is 0 or less (under the lock).
  // Entries of other managers and null are ignored.
  virtual void ReleaseEntry(TQGM_MeshManagerEntry* Entry);
  // The factory of this manager's entries; a specialised manager may answer
  // one that builds a subclass.
  virtual TQGM_MeshManagerEntryClass EntryClass() const;

  bool GetOwnsMeshes() const { return _ownsMeshes; }

 private:
  friend class TQGM_MeshManagerEntry;

  TQGM_MeshManagerEntry* FindLocked(const TUUID* UUID) const;
  TQGM_MeshManagerEntry* Register(TQGM_VirtualMesh* Mesh, std::unique_ptr<TQGM_VirtualMesh>& Owned, const TUUID* UUID,
                                  bool RegistrationFlag);

  std::vector<std::unique_ptr<TQGM_MeshManagerEntry>> _entries;
  bool _ownsMeshes;
  mutable std::recursive_mutex _lock;
};

// The library-wide mesh manager through which container entries read from XML
// find their meshes. The library never installs one, so such lookups find
// nothing until a caller installs a manager here. Not owned; the caller keeps
// it alive while installed. Returns the previously installed manager.
TQGM_MeshManager* SetLibraryMeshManager(TQGM_MeshManager* Manager);
TQGM_MeshManager* GetLibraryMeshManager();
