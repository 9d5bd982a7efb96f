// TQGM_Part and TQGM_PartGroup: the least of a build platform's part tree
// that the scan-line packers need. A part places one registered mesh (and an
// optional support mesh, placed by the same matrix) with a matrix and keeps
// its box, centre and packing options; a group holds parts and sub-groups and
// may be packed as one object.
//
// Ownership: a part holds one reference on its mesh entry and one on its
// support entry (released when the part goes); a group owns its parts and
// sub-groups. Meshes belong to their manager.
// Errors: a null mesh entry or a null part handed to a group is an
// assertion failure naming this module.
// Cost: UpdateOutbox is linear in the part's nodes; group operations walk the
// subtree.
// Threads: none; a tree is changed by one thread at a time.
// Namespace scanline: the build-platform tree of Unit_QGM_MeshTree has
// classes of the same names; the scan-line packers' driver copies platform
// parts into this tree and back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_QGM_MeshManager.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"

// Values the scan-line packers write; others belong to the other packers.
namespace scanline {

enum class TPackingState : std::int32_t { None = 0, Packed = 1, Leftover = 2, Ignored = 6 };
enum class TPackingRestriction : std::int32_t { None = 0, Locked = 1 };

struct TPackingPartOptions {
  TPackingRestriction Restriction = TPackingRestriction::None;
  std::int32_t Priority = 0;
  TPackingState State = TPackingState::None;
};

class TQGM_PartGroup;

class TQGM_Part {
 public:
  // MeshEntry required (one reference taken); Matrix copied; box updated
  // unless ComputeOutbox is off (then it stays empty until UpdateOutbox).
  TQGM_Part(std::int32_t ID, TQGM_MeshManagerEntry* MeshEntry, const TMMatrix& Matrix, bool ComputeOutbox = true);
  TQGM_Part(const TQGM_Part&) = delete;
  TQGM_Part& operator=(const TQGM_Part&) = delete;

  std::int32_t GetID() const { return _id; }
  TQGM_MeshManagerEntry* GetMeshEntry() const { return _meshEntry.get(); }
  TQGM_MeshManagerEntry* GetSupportEntry() const { return _supportEntry.get(); }
  // Replaces the support mesh (one reference taken; null removes it).
  void SetSupport(TQGM_MeshManagerEntry* SupportEntry);
  TQGM_PartGroup* GetGroup() const { return _group; }

  // The box and centre of the mesh under the matrix, and the support's box.
  void UpdateOutbox();
  // Unless MoveLock is set: a translation in front of the matrix; the boxes
  // and the centre move along.
  void Translate(float Dx, float Dy, float Dz);
  // The outermost group above the part, below the root, packed as one;
  // null when there is none.
  TQGM_PartGroup* GetPackingGroup() const;

  TMMatrix Matrix;
  TOutbox Outbox{};
  TOutbox SupportOutbox{};
  TVector3f Center{};
  TPackingPartOptions Options;
  bool Active = true;
  bool Selected = false;
  bool MoveLock = false;

 private:
  friend class TQGM_PartGroup;
  std::int32_t _id;
  TQGM_MeshManagerEntryReference _meshEntry;
  TQGM_MeshManagerEntryReference _supportEntry;
  TQGM_PartGroup* _group = nullptr;
};

class TQGM_PartGroup {
 public:
  // A group without parent is the root of its tree.
  explicit TQGM_PartGroup(std::int32_t ID) : _id(ID) {}
  TQGM_PartGroup(const TQGM_PartGroup&) = delete;
  TQGM_PartGroup& operator=(const TQGM_PartGroup&) = delete;

  std::int32_t GetID() const { return _id; }
  TQGM_PartGroup* GetParent() const { return _parent; }
  // Takes the part (required) into this group and returns it.
  TQGM_Part* AddPart(std::unique_ptr<TQGM_Part> Part);
  // A new empty sub-group.
  TQGM_PartGroup* AddGroup(std::int32_t ID);
  std::int32_t PartCount() const { return static_cast<std::int32_t>(_parts.size()); }
  TQGM_Part* GetPart(std::int32_t Index) const { return _parts.at(static_cast<std::size_t>(Index)).get(); }
  std::int32_t GroupCount() const { return static_cast<std::int32_t>(_groups.size()); }
  TQGM_PartGroup* GetGroup(std::int32_t Index) const { return _groups.at(static_cast<std::size_t>(Index)).get(); }

  // M in front of the matrix of every part of the subtree; boxes updated.
  void ApplyMatrix(const TMMatrix& M);
  // TQGM_Part::Translate on every part of the subtree.
  void Translate(float Dx, float Dy, float Dz);
  // The union of the boxes of every part of the subtree; all zero when empty.
  void GetOutbox(TOutbox& Box) const;
  // Every part of the subtree (sub-groups first, recursively) with its mesh
  // entry, matrix and support.
  void AddToMeshContainer(TMeshContainer* Container) const;

  bool PackedAsOne = false;

 private:
  template <class F>
  void ForEachPart(F&& Visit) const;

  std::int32_t _id;
  TQGM_PartGroup* _parent = nullptr;
  std::vector<std::unique_ptr<TQGM_Part>> _parts;
  std::vector<std::unique_ptr<TQGM_PartGroup>> _groups;
};

}  // namespace scanline
