// TMeshContainer: a set of placed meshes. Each TMeshContainerEntry refers to
// a mesh registered in a TQGM_MeshManager, places it with a matrix and may
// carry a support mesh with its own matrix. Entries are grouped in a tree of
// TMeshContainerGroup that refers to entries by their integer ids; the root
// group has id -1 and the name "root". Containers and entries take their ids
// from TInternalIDGenerator.
//
// Ownership: the container owns its entries and its group tree. An entry owns
// its matrices and UUID and holds one reference on its mesh entry and one on
// its support entry (taken at creation / SetSupport, released when the entry
// is freed); the meshes belong to their manager.
//
// XML form (SaveToXML / LoadFromXML): one child "mesh" per entry holding the
// children "treeuuid" (entry UUID), "meshuuid", ["supportuuid"] (UUIDs as 32
// upper-case hex digits) and "matrix" (TMMatrix::SaveToString). Groups, names,
// colours, flags and the support matrix are not written. Reading looks mesh
// entries up in the library-wide manager (SetLibraryMeshManager); without one
// every lookup fails with "mesh entry not found", and entries read before the
// failure stay. A missing "treeuuid", "meshuuid" or "matrix" child raises the
// XML node's "Value <name> not found"; a bad matrix number raises its
// conversion error.
//
// Boxes: an entry caches the box of its mesh under its matrix on the first
// request; SetMatrix drops the cache. Changes of the mesh itself are not seen.
//
// Errors: null nodes, sources, id maps and mesh entries are assertion failures
// (EAssertionFailed); indices outside 0 .. count - 1 raise "invalid array index".
// Cost: linear in the entries (boxes, counts, copies); an entry's first box
// is linear in its mesh.
// Threads: none; a container is used by one thread at a time (the mesh
// manager it refers to guards itself).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FastIntegerList.h"
#include "Unit_IntMapRBTree.h"
#include "Unit_Matrix.h"
#include "Unit_Object.h"
#include "Unit_QGM_MeshManager.h"
#include "Unit_UUIDGenerator.h"
#include "Unit_XmlNode.h"

class TMeshContainerGroup : public TObject {
 public:
  // Id 0, empty name, no sub-groups or entry ids.
  static std::unique_ptr<TMeshContainerGroup> Create();
  // Deep copy; every entry id is translated through IdMap (ids the map
  // lacks stay as they are). Source and IdMap required.
  static std::unique_ptr<TMeshContainerGroup> CreateCopy(const TMeshContainerGroup* Source, TIntMapRBTree* IdMap);

  std::int32_t GetSubGroupCount() const { return static_cast<std::int32_t>(_subGroups.size()); }
  // Null outside 0 .. count - 1.
  TMeshContainerGroup* GetSubGroup(std::int32_t Index) const;
  // Appends a new empty sub-group with that id and name and returns it.
  TMeshContainerGroup* AddSubGroup(std::int32_t ID, const std::string& Name);
  std::int32_t GetEntryIDCount() const { return _entryIDs.Count(); }
  // Raises "invalid array index" outside 0 .. count - 1.
  std::int32_t GetEntryID(std::int32_t Index) const;
  void AddEntryID(std::int32_t ID) { _entryIDs.Add(ID); }
  // Frees the sub-groups and empties the id list (id and name stay).
  void Clear();

  std::int32_t ID = 0;
  std::string Name;

 private:
  std::vector<std::unique_ptr<TMeshContainerGroup>> _subGroups;
  mutable TFastIntegerList _entryIDs;
};

class TMeshContainerEntry : public TObject {
 public:
  // MeshEntry required (one reference taken). UUID copied, or a new one when
  // null. Matrix and support matrix start as identity, both set to Matrix
  // when one is given.
  static std::unique_ptr<TMeshContainerEntry> Create(const TUUID* UUID, TQGM_MeshManagerEntry* MeshEntry,
                                                     const TMMatrix* Matrix);
  // Reads one "mesh" element (see the header block). Node required.
  static std::unique_ptr<TMeshContainerEntry> CreateFromXML(const TXMLNode* Node);
  TMeshContainerEntry(const TMeshContainerEntry&) = delete;
  TMeshContainerEntry& operator=(const TMeshContainerEntry&) = delete;
  // Releases the mesh entry and the support entry.
  ~TMeshContainerEntry() override;

  // Writes "treeuuid", "meshuuid", ["supportuuid"], "matrix" into Node
  // (existing children of those names are reused). Node required.
  void SaveToXML(TXMLNode* Node) const;
  // Sets the support entry (one reference taken; a support set before is
  // released; null removes the support); the support matrix becomes a copy
  // of Matrix when one is given.
  void SetSupport(TQGM_MeshManagerEntry* SupportEntry, const TMMatrix* Matrix);
  void SetColor(std::int32_t Color);
  bool HasColor() const { return _hasColor; }
  std::int32_t GetColor() const { return _color; }
  // Places the mesh: copies Matrix and drops the cached box.
  void SetMatrix(const TMMatrix& Matrix);
  const TMMatrix& GetMatrix() const { return _matrix; }
  const TMMatrix& GetSupportMatrix() const { return _supportMatrix; }
  // The mesh's box under the matrix, computed on the first request after
  // creation or SetMatrix and cached.
  void GetOutbox(TOutbox& Box);

  std::int32_t GetID() const { return _id; }
  TQGM_MeshManagerEntry* GetMeshEntry() const { return _meshEntry.get(); }
  TQGM_MeshManagerEntry* GetSupportEntry() const { return _supportEntry.get(); }
  const TUUID* GetUUID() const { return &_uuid; }

  // Empty at creation; copied by TMeshContainer::Assign.
  std::string Name;
  // False at creation; copied by TMeshContainer::Assign; read by the 3MF writer.
  bool AttachmentFlag = false;
  // Empty at creation; texts of the 3MF writer (not copied by Assign).
  std::string OpenSupportUUIDText;
  std::string ClosedSupportUUIDText;
  std::string PartObjectUUIDText;

 private:
  TMeshContainerEntry(const TUUID* UUID, TQGM_MeshManagerEntry* MeshEntry, const TMMatrix* Matrix);

  std::int32_t _id;
  TQGM_MeshManagerEntryReference _meshEntry;
  TQGM_MeshManagerEntryReference _supportEntry;
  TMMatrix _supportMatrix;
  TMMatrix _matrix;
  TUUID _uuid;
  TOutbox _cachedOutbox{};
  bool _outboxCached = false;
  bool _hasColor = false;
  std::int32_t _color = 0;
};

class TMeshContainer : public TObject {
 public:
  // Id from the counter, no entries, root group -1 "root".
  static std::unique_ptr<TMeshContainer> Create();
  TMeshContainer();
  TMeshContainer(const TMeshContainer&) = delete;
  TMeshContainer& operator=(const TMeshContainer&) = delete;
  ~TMeshContainer() override;

  std::int32_t GetID() const { return _id; }
  // Creates an entry (TMeshContainerEntry::Create) and appends it.
  TMeshContainerEntry* AddEntry(const TUUID* UUID, TQGM_MeshManagerEntry* MeshEntry, const TMMatrix* Matrix);
  std::int32_t GetEntryCount() const { return static_cast<std::int32_t>(_entries.size()); }
  // Raises "invalid array index" outside 0 .. count - 1.
  TMeshContainerEntry* GetEntry(std::int32_t Index) const;
  TMeshContainerGroup* GetRootGroup() const { return _rootGroup.get(); }

  // Replaces entries and groups by copies of Source's: each entry gets a new
  // id, the same UUID, mesh entry (one more reference), matrix, name,
  // attachment flag and support; group entry ids follow the new ids. Colours
  // are not copied; the container keeps its own id. Source required;
  // assigning a container to itself changes nothing.
  void Assign(const TMeshContainer* Source);
  void SaveToXML(TXMLNode* Node) const;
  // Frees the entries, then appends one entry per child "mesh" (other
  // children are skipped). Node required.
  void LoadFromXML(const TXMLNode* Node);

  // All zero without entries; else the union of the entries' cached boxes.
  void GetOutbox(TOutbox& Box);
  // Without Matrix the same as GetOutbox. With Matrix M: the union of each
  // mesh's box under M times its entry's matrix (computed, not cached).
  void GetOutboxTransformed(TOutbox& Box, const TMMatrix* Matrix);
  // Sums over the entries' meshes (supports not counted).
  std::int64_t GetTotalNodeCount() const;
  std::int64_t GetTotalShellCount() const;
  // Appends every entry's mesh under its matrix to Target (required), in
  // order; supports are not added.
  void AddAllToMesh(TQGM_VirtualMesh* Target) const;

 private:
  std::int32_t _id;
  std::vector<std::unique_ptr<TMeshContainerEntry>> _entries;
  std::unique_ptr<TMeshContainerGroup> _rootGroup;
};
