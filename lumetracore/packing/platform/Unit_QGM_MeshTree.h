// The build-platform tree the packers work on: TQGM_PlatformHandler owns
// build platforms; a TQGM_BuildPlatform owns all its parts and a root
// TQGM_PartGroup; groups hold parts (not owned) and subgroups (owned); a
// TQGM_Part is one placed mesh (a mesh-manager entry, one reference held,
// with a matrix) with its cached outbox, volume and area, packing options
// and display properties. A platform's lights take their colours from the
// process-wide configuration (Unit_Config).
//
// Ids of parts, groups and platforms come from TInternalIDGenerator, so they
// are unique across every tree of the process. Part numbers count 1, 2, ...
// per platform, whatever group a part goes into.
//
// Outbox, centre, volume and area are caches: SetMatrix and a group's
// Transform mark them stale and the next read recomputes them (a walk over
// the mesh), so a matrix set many times costs nothing until it is read;
// MoveBy shifts a fresh box without recomputing.
// TQGM_MeshOutboxCache keeps the mesh box per part UUID and matrix (a hit
// needs the matrix within 1e-6 over all sixteen entries).
//
// Missing groups, mesh entries, UUIDs, matrices, containers or parts are
// assertion failures (EAssertionFailed). Thread safety: none.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_LumetraTreeHandler.h"
#include "Unit_Matrix.h"
#include "Unit_ModuleOptionHandler.h"
#include "Unit_OGLmodel.h"
#include "Unit_Object.h"
#include "Unit_PackingPartsOption.h"
#include "Unit_PropertyHandler.h"
#include "Unit_QGM_MeshManager.h"
#include "Unit_UUIDGenerator.h"

class TMeshContainer;
class TQGM_BuildPlatform;
class TQGM_PartGroup;

// The box of one part's mesh under the matrix it was computed for.
class TQGM_MeshOutboxCache : public TObject {
 public:
  // The box filed for UUID when its matrix is within 1e-6 of Matrix; else null.
  const TOutbox* Lookup(const TUUID* UUID, const TMMatrix* Matrix) const;
  // Replaces whatever was filed for UUID.
  void Store(const TUUID* UUID, const TMMatrix* Matrix, const TOutbox& Box);
  std::int32_t Count() const { return static_cast<std::int32_t>(_entries.size()); }

 private:
  struct TEntry {
    TMMatrix Matrix;
    TOutbox Box;
  };
  std::map<std::string, TEntry> _entries;
};

struct TQGM_PlatformSize {
  bool Flag = false;
  TVector3f Origin{0, 0, 0};
  TVector3f Size{100, 100, 100};
  TVector3f Scale{1, 1, 1};
  void SetSize(const TVector3f& Value) { Size = Value; }
};

class TQGM_Part : public TObject {
 public:
  // Group and MeshEntry required. UUID copied or new; Matrix copied or
  // identity. With ComputeOutbox the box, volume and area are computed.
  TQGM_Part(TQGM_PartGroup* Group, TQGM_MeshManagerEntry* MeshEntry, const TUUID* UUID, bool ComputeOutbox,
            const TMMatrix* Matrix);
  TQGM_Part(const TQGM_Part&) = delete;
  TQGM_Part& operator=(const TQGM_Part&) = delete;
  ~TQGM_Part() override;

  std::int32_t GetID() const { return _id; }
  const std::string& GetName() const { return Name; }
  const TMMatrix& GetMatrix() const { return _matrix; }
  TQGM_VirtualMesh* GetMesh() const { return _meshEntry->GetMesh(); }
  TQGM_MeshManagerEntry* GetMeshEntry() const { return _meshEntry.get(); }
  const TUUID* GetUUID() const { return &_uuid; }
  std::string GetUUIDHex() const { return _uuid.ToHex(); }
  const TOutbox& GetOutbox() const {
    if (_boxStale) RefreshBox();
    return _outbox;
  }
  const TVector3f& GetCentre() const {
    if (_boxStale) RefreshBox();
    return _centre;
  }
  float GetVolume() const {
    if (_volumeStale) RefreshVolumeAndArea();
    return _volume;
  }
  float GetArea() const {
    if (_volumeStale) RefreshVolumeAndArea();
    return _area;
  }
  TQGM_PartGroup* GetGroup() const { return _group; }
  std::int32_t GetTag() const { return _tag; }
  void SetTag(std::int32_t Value) { _tag = Value; }

  void UpdateOutbox();
  void UpdateVolumeAndArea();
  // Copies M (required), marks the caches stale and the platform changed.
  void SetMatrix(const TMMatrix* M);
  bool IsMovable() const { return (LockFlags & 1) == 0; }
  // Movable parts only: translates matrix, outbox and centre.
  void MoveBy(float Dx, float Dy, float Dz);
  // Applies M (required) after the matrix and marks the caches stale.
  void ApplyMatrix(const TMMatrix& M);
  // The own entry of that kind, or the inherited one (see the header block).
  TPropertyEntry* GetProperty(std::int32_t Kind) const;
  // The colour property, or 0x808080 without one.
  std::int32_t GetColor() const;
  void NotifyChanged();
  // The outermost rigid group between the part and the root, or null.
  TQGM_PartGroup* GetRigidGroup() const;
  // The option of that module in the part's own handler; null without one.
  TModuleOption* FindModuleOption(const std::string& ModuleID) const;

  std::string Name;
  bool Marked = false;
  bool Packable = true;
  bool HasOwnColours = false;
  std::uint8_t LockFlags = 0;
  TPackingPartOptions PackingOptions;
  TPropertyHandler Properties;
  // Optional; none unless the application gives the part one.
  std::unique_ptr<TModuleOptionHandler> ModuleOptions;
  // The application's tree entry, left in its handler's list until the part goes.
  TLumetraTreeEntry* TreeEntry = nullptr;

 private:
  std::int32_t _id;
  TUUID _uuid;
  TQGM_PartGroup* _group;
  TQGM_MeshManagerEntryReference _meshEntry;
  void RefreshBox() const;
  void RefreshVolumeAndArea() const;

  TMMatrix _matrix;
  mutable TOutbox _outbox{};
  mutable TVector3f _centre{0, 0, 0};
  mutable float _volume = 0;
  mutable float _area = 0;
  mutable bool _boxStale = false;
  mutable bool _volumeStale = false;
  std::int32_t _tag = 0;
};

class TQGM_PartGroup : public TObject {
 public:
  // Platform required; Parent null for a root group.
  TQGM_PartGroup(TQGM_BuildPlatform* Platform, TQGM_PartGroup* Parent);
  TQGM_PartGroup(const TQGM_PartGroup&) = delete;
  TQGM_PartGroup& operator=(const TQGM_PartGroup&) = delete;
  // Removes and frees the group's parts from the platform, last first.
  ~TQGM_PartGroup() override;

  std::int32_t GetID() const { return _id; }
  TQGM_PartGroup* GetParent() const { return _parent; }
  TQGM_BuildPlatform* GetPlatform() const { return _platform; }
  std::int32_t GetPartCount() const { return static_cast<std::int32_t>(_parts.size()); }
  TQGM_Part* GetPart(std::int32_t Index) const;
  std::int32_t GetGroupCount() const { return static_cast<std::int32_t>(_groups.size()); }
  TQGM_PartGroup* GetGroup(std::int32_t Index) const;
  // A new subgroup, owned by this group.
  TQGM_PartGroup* AddGroup();

  // MeshEntry required. The part gets a colour, a show-triangle-mesh and a
  // part-number property (the platform's next number).
  TQGM_Part* AddPart(TQGM_MeshManagerEntry* MeshEntry, const std::string& Name, std::int32_t Colour,
                     bool ComputeOutbox, const TUUID* UUID, const TMMatrix* Matrix);
  TPropertyEntry* GetProperty(std::int32_t Kind) const;
  // Union of subgroups' and parts' boxes; all zeros when empty.
  TOutbox GetOutbox() const;
  std::int32_t CountMarkedParts() const;
  void MoveBy(float Dx, float Dy, float Dz);
  // Applies M after every part's matrix (subgroups first).
  void Transform(const TMMatrix* M);
  // One container entry per part (subgroups first), coloured by GetColor.
  void AddToMeshContainer(TMeshContainer* Container) const;
  TQGM_PartGroup* GetOutermostRigidGroup();

  bool Rigid = false;
  // The application's tree entry, left in its handler's list until the group goes.
  TLumetraTreeEntry* TreeEntry = nullptr;
  TPropertyHandler Properties;

 private:
  friend class TQGM_BuildPlatform;

  std::int32_t _id;
  TQGM_BuildPlatform* _platform;
  TQGM_PartGroup* _parent;
  std::vector<TQGM_Part*> _parts;
  std::vector<std::unique_ptr<TQGM_PartGroup>> _groups;
};

class TQGM_BuildPlatform : public TObject {
 public:
  TQGM_BuildPlatform();
  TQGM_BuildPlatform(const TQGM_BuildPlatform&) = delete;
  TQGM_BuildPlatform& operator=(const TQGM_BuildPlatform&) = delete;
  ~TQGM_BuildPlatform() override;

  std::int32_t GetID() const { return _id; }
  std::int32_t GetPartCount() const { return static_cast<std::int32_t>(_parts.size()); }
  TQGM_Part* GetPart(std::int32_t Index) const;
  // Frees Part (required; searched from the end) and takes it out of its group.
  void RemovePart(TQGM_Part* Part);
  std::int32_t NextPartNumber() { return ++_partNumberCounter; }
  void SetChanged() { Changed = true; }
  // Box of the parts' stored outboxes passing the filters (see the header).
  TOutbox GetPartsOutbox(bool MarkedOnly, bool PackableOnly) const;
  // Box of the parts' meshes under their matrices, through the outbox cache.
  TOutbox GetMeshOutbox(bool MarkedOnly);
  TQGM_PartGroup* GetRootGroup() const { return _rootGroup.get(); }
  TQGM_MeshOutboxCache& GetMeshOutboxCache() { return _meshOutboxCache; }

  TUUID UUID;
  TViewState ViewState;
  // Owned by the platform, with the platform as owner.
  TModuleOptionHandler ModuleOptions{this};
  TQGM_PlatformSize Size;
  bool Changed = false;
  double LightingFactor = 0;
  bool LightingSwitch = false;
  // Lights 0, 1, 2 shine along -x, -y, -z in the configuration's colours
  // "slices_x", "slices_y", "slices_z"; the others are off.
  TOGLlightRecord Lights[TOGLmodel::LightSlots]{};

 private:
  friend class TQGM_Part;
  friend class TQGM_PartGroup;

  std::int32_t _id;
  std::int32_t _partNumberCounter = 0;
  std::vector<std::unique_ptr<TQGM_Part>> _parts;
  std::unique_ptr<TQGM_PartGroup> _rootGroup;
  TQGM_MeshOutboxCache _meshOutboxCache;
};

class TQGM_PlatformHandler : public TObject {
 public:
  // Creates the default platform (all-zero UUID).
  TQGM_PlatformHandler();
  std::int32_t GetPlatformCount() const { return static_cast<std::int32_t>(_platforms.size()); }
  TQGM_BuildPlatform* GetPlatformAt(std::int32_t Index) const;
  // The first platform with that UUID (required), or null.
  TQGM_BuildPlatform* FindPlatform(const TUUID* UUID) const;
  // FindPlatform, else a new platform under UUID (the all-zero one when null).
  TQGM_BuildPlatform* GetPlatform(const TUUID* UUID);
  TQGM_BuildPlatform* FindPlatformByID(std::int32_t ID) const;
  void AddActivePlatform(TQGM_BuildPlatform* Platform) { _activePlatforms.push_back(Platform); }
  std::int32_t GetActivePlatformCount() const { return static_cast<std::int32_t>(_activePlatforms.size()); }
  std::int32_t GetDefaultPlatformID() const { return _defaultPlatformID; }

 private:
  std::vector<std::unique_ptr<TQGM_BuildPlatform>> _platforms;
  std::map<std::int32_t, TQGM_BuildPlatform*> _platformsByID;
  std::vector<TQGM_BuildPlatform*> _activePlatforms;
  std::int32_t _defaultPlatformID = 0;
};
