// TMeshPackingObjectDescription: what a scan-line packer rasterises for one
// packing object: a part (optionally with its support mesh, or replaced by
// its genus-0 hull plus the part itself) or a whole part group (all its
// meshes in their placements). A derived mesh (part plus support, hull plus
// part, merged group) is built on the first GetMesh with AllowBuild, kept
// while in use and freed when its last user calls ReleaseMesh.
// TMeshPackingObjectDescriptionHandler creates and owns the descriptions;
// users count themselves with AddRef / Release, and PurgeReleased frees the
// descriptions whose last user has gone.
//
// Ownership: a part description holds one reference on the part's mesh entry
// and one on its support entry (when included); a group description owns a
// TMeshContainer with the group's meshes (references held by its entries).
// Errors: GetMesh without AllowBuild before the derived mesh exists raises
// EGeneralException "packing object mesh not assigned!"; building the genus-0
// hull passes the raster's ERaster3D through; a missing part, group or
// handler, AddRef on a released description and a build while the derived
// mesh is in use are assertion failures naming this module.
// Cost: building copies the meshes (the hull also rasterises at 0.5).
// Threads: use counts are atomic; GetMesh and ReleaseMesh lock the
// description, so raster threads may share it (they ask with AllowBuild off
// after the polling thread built the mesh). The handler belongs to one run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_PartTree.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"

class TMeshPackingObjectDescriptionHandler;

class TMeshPackingObjectDescription {
 public:
  TMeshPackingObjectDescription(TMeshPackingObjectDescriptionHandler* Handler, std::int32_t MeshId,
                                std::int32_t PartId, const TMMatrix* Matrix, std::int32_t Priority,
                                std::int32_t SupportMeshId, bool IncludeSupport, float Distance);
  virtual ~TMeshPackingObjectDescription() = default;
  TMeshPackingObjectDescription(const TMeshPackingObjectDescription&) = delete;
  TMeshPackingObjectDescription& operator=(const TMeshPackingObjectDescription&) = delete;

  void AddRef();
  // The last release marks the description released for the handler's purge.
  void Release();
  // The mesh to rasterise. A derived mesh counts one user per call.
  virtual TQGM_VirtualMesh* GetMesh(bool AllowBuild) = 0;
  virtual void ReleaseMesh() = 0;
  // The box of the object's own meshes under Matrix (never of a hull).
  virtual void GetOutbox(TOutbox& Box, const TMMatrix& Matrix) = 0;
  // True for a part group (its ids come from another sequence than mesh ids).
  virtual bool IsGroup() const = 0;

  std::int32_t GetUseCount() const { return _useCount.load(std::memory_order_acquire); }
  bool IsReleased() const { return _released.load(std::memory_order_acquire); }

  TMeshPackingObjectDescriptionHandler* const Handler;
  const std::int32_t MeshId;
  const std::int32_t PartId;
  const std::int32_t SupportMeshId;
  const bool IncludeSupport;
  const TMMatrix Matrix;
  const std::int32_t Priority;
  const float Distance;

 protected:
  // Under the lock: the built mesh with one user more, built by Build first
  // when missing (only with AllowBuild, else "packing object mesh not
  // assigned!"; no user may hold it then).
  TQGM_VirtualMesh* TakeBuilt(std::unique_ptr<TQGM_BasicMesh>& Mesh, std::int32_t& Users, bool AllowBuild,
                              const std::function<std::unique_ptr<TQGM_BasicMesh>()>& Build);
  // Under the lock: one user less; the last one frees the mesh.
  void GiveBack(std::unique_ptr<TQGM_BasicMesh>& Mesh, std::int32_t& Users);

  mutable std::mutex _meshLock;  // guards the derived mesh and its use count

 private:
  std::atomic<std::int32_t> _useCount{0};
  std::atomic<bool> _released{false};
};

class TMeshPackingObjectDescription_MeshTreeMesh : public TMeshPackingObjectDescription {
 public:
  TMeshPackingObjectDescription_MeshTreeMesh(TMeshPackingObjectDescriptionHandler* Handler, scanline::TQGM_Part* Part,
                                             bool UseGenus0Hull, std::int32_t Priority, bool IncludeSupportMesh,
                                             float Distance);
  TQGM_VirtualMesh* GetMesh(bool AllowBuild) override;
  void ReleaseMesh() override;
  void GetOutbox(TOutbox& Box, const TMMatrix& Matrix) override;
  bool IsGroup() const override { return false; }

  const bool IncludeSupportMesh;
  const bool UseGenus0Hull;
  TQGM_MeshManagerEntry* GetMeshEntry() const { return _meshEntry.get(); }
  TQGM_MeshManagerEntry* GetSupportEntry() const { return _supportEntry.get(); }
  bool HasDerivedMesh() const;

 private:
  TMeshPackingObjectDescription_MeshTreeMesh(TMeshPackingObjectDescriptionHandler* Handler, scanline::TQGM_Part* Part,
                                             TQGM_MeshManagerEntry* Support, bool UseGenus0Hull,
                                             std::int32_t Priority, bool IncludeSupportMesh, float Distance);
  TQGM_MeshManagerEntryReference _meshEntry;
  TQGM_MeshManagerEntryReference _supportEntry;
  std::unique_ptr<TQGM_BasicMesh> _derivedMesh;
  std::int32_t _derivedUseCount = 0;
};

class TMeshPackingObjectDescription_MeshTreeGroup : public TMeshPackingObjectDescription {
 public:
  TMeshPackingObjectDescription_MeshTreeGroup(TMeshPackingObjectDescriptionHandler* Handler, scanline::TQGM_PartGroup* Group);
  TQGM_VirtualMesh* GetMesh(bool AllowBuild) override;
  void ReleaseMesh() override;
  void GetOutbox(TOutbox& Box, const TMMatrix& Matrix) override;
  bool IsGroup() const override { return true; }

  const std::int32_t GroupId;
  TMeshContainer* GetMeshes() const { return _meshes.get(); }
  bool HasMergedMesh() const;

 private:
  std::unique_ptr<TMeshContainer> _meshes;
  std::unique_ptr<TQGM_BasicMesh> _mergedMesh;
  std::int32_t _mergedUseCount = 0;
};

class TMeshPackingObjectDescriptionHandler {
 public:
  TMeshPackingObjectDescriptionHandler() = default;
  TMeshPackingObjectDescriptionHandler(const TMeshPackingObjectDescriptionHandler&) = delete;
  TMeshPackingObjectDescriptionHandler& operator=(const TMeshPackingObjectDescriptionHandler&) = delete;

  // A new description with one user. Part / Group required.
  TMeshPackingObjectDescription* CreateMeshDescription(scanline::TQGM_Part* Part, bool UseGenus0Hull, std::int32_t Priority,
                                                       bool IncludeSupportMesh, float Distance);
  TMeshPackingObjectDescription* CreateGroupDescription(scanline::TQGM_PartGroup* Group);
  // Frees every released description; the others keep their order.
  void PurgeReleased();

  std::int32_t Count() const { return static_cast<std::int32_t>(_descriptions.size()); }
  TMeshPackingObjectDescription* Get(std::int32_t Index) const {
    return _descriptions.at(static_cast<std::size_t>(Index)).get();
  }
  bool HasReleased() const { return _hasReleased.load(std::memory_order_acquire); }

 private:
  friend class TMeshPackingObjectDescription;
  TMeshPackingObjectDescription* Adopt(std::unique_ptr<TMeshPackingObjectDescription> D);

  std::vector<std::unique_ptr<TMeshPackingObjectDescription>> _descriptions;
  std::atomic<bool> _hasReleased{false};
};
