/*
 * Keeps placed meshes as entries that hold counted references to mesh manager entries, together
 * with a tree of groups that names entries by integer id. Boxes, counts and merged output are
 * computed by walking the entry list; the groups take no part in them. Copying gives each entry a
 * new id, so Assign records old and new ids in a map and then rebuilds the group tree through it.
 * Loading resolves UUID texts through the library mesh manager, which must therefore be installed
 * and filled before an entry is read.
 */
#include "Unit_QMS_ModuleOptionMeshContainer.h"

#include <utility>

#include "Unit_Assert.h"
#include "Unit_InternalIDGenerator.h"
#include "Unit_QGM_Mesh_Basic.h"

namespace {

constexpr const char* kModule = "Unit_QMS_ModuleOptionMeshContainer";

// The library-wide manager's entry for the UUID in Text, with one reference
// held; null when no manager is installed or it has no such entry.
TQGM_MeshManagerEntryReference LookUpMeshEntry(const std::string& Text) {
  TQGM_MeshManager* Manager = GetLibraryMeshManager();
  if (Manager == nullptr) return nullptr;
  const std::unique_ptr<TUUID> UUID = TUUID::CreateFromHex(Text);
  // AcquireByUUID returns with a reference already taken, so the result goes to the caller without
  // another AddRef.
  return Manager->AcquireByUUID(UUID.get());
}

// All zero without entries; else the first entry's box widened by the others'.
template <typename TBoxOf>
void UniteBoxes(const std::vector<std::unique_ptr<TMeshContainerEntry>>& Entries, TOutbox& Box, TBoxOf BoxOf) {
  Box = TOutbox{};
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    TOutbox EntryBox;
    BoxOf(*Entries[i], EntryBox);
    // The first box is copied instead of united with the zero box, which would pull the origin in:
    // a single box from 5 to 10 would otherwise become 0 to 10.
    if (i == 0) {
      Box = EntryBox;
    } else {
      ExtendOutbox(Box, EntryBox);
    }
  }
}

TQGM_MeshManagerEntryReference HoldEntry(TQGM_MeshManagerEntry* Entry) {
  // Adds a reference of its own to a plain pointer and passes it to the holder, so the caller's
  // reference stays untouched. Null gives an empty holder.
  return TQGM_MeshManagerEntryReference(Entry != nullptr ? Entry->AddRef() : nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Groups

std::unique_ptr<TMeshContainerGroup> TMeshContainerGroup::Create() { return std::make_unique<TMeshContainerGroup>(); }

std::unique_ptr<TMeshContainerGroup> TMeshContainerGroup::CreateCopy(const TMeshContainerGroup* Source,
                                                                     TIntMapRBTree* IdMap) {
  LUM_ASSERT(Source != nullptr, kModule);
  LUM_ASSERT(IdMap != nullptr, kModule);
  auto Copy = Create();
  Copy->ID = Source->ID;
  Copy->Name = Source->Name;
  for (std::int32_t i = 0; i < Source->GetEntryIDCount(); ++i) {
    std::int32_t ID = Source->GetEntryID(i);
    // ID is both the key and the result: with 12 mapped to 40 and 7 unmapped, the ids 12 and 7
    // become 40 and 7.
    IdMap->Find(ID, ID);  // an id the map lacks stays unchanged
    Copy->AddEntryID(ID);
  }
  // Goes straight into the private list, since the recursive copy already carries the sub-group's
  // id and name. The same map serves the whole tree.
  for (const auto& Sub : Source->_subGroups) Copy->_subGroups.push_back(CreateCopy(Sub.get(), IdMap));
  return Copy;
}

TMeshContainerGroup* TMeshContainerGroup::GetSubGroup(std::int32_t Index) const {
  if (Index < 0 || Index >= GetSubGroupCount()) return nullptr;
  return _subGroups[static_cast<std::size_t>(Index)].get();
}

TMeshContainerGroup* TMeshContainerGroup::AddSubGroup(std::int32_t ID, const std::string& Name) {
  auto Group = Create();
  Group->ID = ID;
  Group->Name = Name;
  _subGroups.push_back(std::move(Group));
  // The pointer survives later appends, because the vector moves only the owning pointers, not the
  // groups.
  return _subGroups.back().get();
}

std::int32_t TMeshContainerGroup::GetEntryID(std::int32_t Index) const { return _entryIDs.GetItem(Index); }

void TMeshContainerGroup::Clear() {
  _subGroups.clear();
  _entryIDs.Clear();
}

// ---------------------------------------------------------------------------
// Entries

TMeshContainerEntry::TMeshContainerEntry(const TUUID* UUID, TQGM_MeshManagerEntry* MeshEntry, const TMMatrix* Matrix)
    : _id(0) {
  // Must come before HoldEntry, which accepts null without complaint.
  LUM_ASSERT(MeshEntry != nullptr, kModule);
  _meshEntry = HoldEntry(MeshEntry);
  _id = TInternalIDGenerator::NextID();
  if (UUID != nullptr) {
    _uuid.Assign(UUID);
  } else {
    _uuid.Assign(TUUID::CreateNew().get());
  }
  if (Matrix != nullptr) {
    _matrix = *Matrix;
    // A support shares the mesh placement until SetSupport supplies a matrix of its own.
    _supportMatrix = *Matrix;
  }
}

TMeshContainerEntry::~TMeshContainerEntry() = default;

std::unique_ptr<TMeshContainerEntry> TMeshContainerEntry::Create(const TUUID* UUID, TQGM_MeshManagerEntry* MeshEntry,
                                                                 const TMMatrix* Matrix) {
  return std::unique_ptr<TMeshContainerEntry>(new TMeshContainerEntry(UUID, MeshEntry, Matrix));
}

std::unique_ptr<TMeshContainerEntry> TMeshContainerEntry::CreateFromXML(const TXMLNode* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  const std::unique_ptr<TUUID> TreeUUID = TUUID::CreateFromHex(Node->GetChildText("treeuuid"));
  const TQGM_MeshManagerEntryReference MeshEntry = LookUpMeshEntry(Node->GetChildText("meshuuid"));
  if (MeshEntry == nullptr) throw EGeneralException("mesh entry not found");
  // Create takes a second reference, so the entry keeps the mesh when the local MeshEntry is
  // released on return.
  std::unique_ptr<TMeshContainerEntry> Entry = Create(TreeUUID.get(), MeshEntry.get(), nullptr);
  Entry->_matrix.LoadFromString(Node->GetChildText("matrix"), false);
  // Replaces the identity set by Create; a loaded support thus sits under the mesh's placement.
  Entry->_supportMatrix = Entry->_matrix;
  if (const TXMLNode* Support = Node->FindChild("supportuuid", false)) {
    const TQGM_MeshManagerEntryReference SupportEntry = LookUpMeshEntry(Support->Text);
    // A support UUID the manager does not know is dropped silently, while an unknown mesh UUID
    // ends the load with an exception.
    if (SupportEntry != nullptr) Entry->_supportEntry = HoldEntry(SupportEntry.get());
  }
  return Entry;
}

void TMeshContainerEntry::SaveToXML(TXMLNode* Node) const {
  LUM_ASSERT(Node != nullptr, kModule);
  Node->WriteChildText("treeuuid", _uuid.ToHex(), true);
  Node->WriteChildText("meshuuid", _meshEntry->GetUUID()->ToHex(), true);
  if (_supportEntry != nullptr) Node->WriteChildText("supportuuid", _supportEntry->GetUUID()->ToHex(), true);
  Node->WriteChildText("matrix", _matrix.SaveToString(), true);
}

void TMeshContainerEntry::SetSupport(TQGM_MeshManagerEntry* SupportEntry, const TMMatrix* Matrix) {
  // With the same entry set again, its count goes up before it goes down and does not touch zero
  // in between.
  _supportEntry = HoldEntry(SupportEntry);  // taken before the previous one goes
  if (Matrix != nullptr) _supportMatrix = *Matrix;
}

void TMeshContainerEntry::SetColor(std::int32_t Color) {
  _color = Color;
  _hasColor = true;
}

void TMeshContainerEntry::SetMatrix(const TMMatrix& Matrix) {
  _matrix = Matrix;
  _outboxCached = false;
}

void TMeshContainerEntry::GetOutbox(TOutbox& Box) {
  if (!_outboxCached) {
    _meshEntry->GetMesh()->GetOutbox(_cachedOutbox, &_matrix);
    // Set only after the mesh has delivered its box, so an exception in between leaves the cache
    // marked as empty.
    _outboxCached = true;
  }
  Box = _cachedOutbox;
}

// ---------------------------------------------------------------------------
// Container

std::unique_ptr<TMeshContainer> TMeshContainer::Create() { return std::make_unique<TMeshContainer>(); }

TMeshContainer::TMeshContainer() : _id(TInternalIDGenerator::NextID()), _rootGroup(TMeshContainerGroup::Create()) {
  _rootGroup->ID = -1;
  _rootGroup->Name = "root";
}

TMeshContainer::~TMeshContainer() = default;

TMeshContainerEntry* TMeshContainer::AddEntry(const TUUID* UUID, TQGM_MeshManagerEntry* MeshEntry,
                                              const TMMatrix* Matrix) {
  _entries.push_back(TMeshContainerEntry::Create(UUID, MeshEntry, Matrix));
  return _entries.back().get();
}

TMeshContainerEntry* TMeshContainer::GetEntry(std::int32_t Index) const {
  if (Index < 0 || Index >= GetEntryCount()) throw EGeneralException("invalid array index");
  return _entries[static_cast<std::size_t>(Index)].get();
}

void TMeshContainer::Assign(const TMeshContainer* Source) {
  LUM_ASSERT(Source != nullptr, kModule);
  if (Source == this) return;  // freeing the own entries first would empty the source
  _entries.clear();
  TIntMapRBTree IdMap;
  for (const auto& From : Source->_entries) {
    TMeshContainerEntry* To = AddEntry(From->GetUUID(), From->GetMeshEntry(), &From->GetMatrix());
    // The copy's id came from the constructor and is new, so the pair is recorded here for the
    // group lists, which still name the source's ids.
    IdMap.Insert(From->GetID(), To->GetID());
    To->Name = From->Name;
    To->AttachmentFlag = From->AttachmentFlag;
    if (From->GetSupportEntry() != nullptr) To->SetSupport(From->GetSupportEntry(), &From->GetSupportMatrix());
  }
  // Comes last, because translating the group ids needs every entry's pair in the map.
  _rootGroup = TMeshContainerGroup::CreateCopy(Source->_rootGroup.get(), &IdMap);
}

void TMeshContainer::SaveToXML(TXMLNode* Node) const {
  LUM_ASSERT(Node != nullptr, kModule);
  for (const auto& Entry : _entries) Entry->SaveToXML(Node->AddChild("mesh"));
}

void TMeshContainer::LoadFromXML(const TXMLNode* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  _entries.clear();
  for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
    const TXMLNode* Child = Node->GetChild(i);
    if (Child->Name == "mesh") _entries.push_back(TMeshContainerEntry::CreateFromXML(Child));
  }
}

void TMeshContainer::GetOutbox(TOutbox& Box) {
  UniteBoxes(_entries, Box, [](TMeshContainerEntry& Entry, TOutbox& EntryBox) { Entry.GetOutbox(EntryBox); });
}

void TMeshContainer::GetOutboxTransformed(TOutbox& Box, const TMMatrix* Matrix) {
  if (Matrix == nullptr) {
    GetOutbox(Box);
    return;
  }
  UniteBoxes(_entries, Box, [Matrix](TMeshContainerEntry& Entry, TOutbox& EntryBox) {
    // Works on a copy, as MultiplyLeft changes the matrix in place. The entry's cached box is no
    // use here: boxing an already boxed mesh again after a rotation would usually give a larger
    // box than measuring the mesh.
    TMMatrix Placement = Entry.GetMatrix();
    Placement.MultiplyLeft(*Matrix);  // M after the entry's own placement
    Entry.GetMeshEntry()->GetMesh()->GetOutbox(EntryBox, &Placement);
  });
}

std::int64_t TMeshContainer::GetTotalNodeCount() const {
  std::int64_t Total = 0;
  for (const auto& Entry : _entries) Total += Entry->GetMeshEntry()->GetMesh()->GetNodeCount();
  return Total;
}

std::int64_t TMeshContainer::GetTotalShellCount() const {
  std::int64_t Total = 0;
  for (const auto& Entry : _entries) {
    TQGM_VirtualMesh* Mesh = Entry->GetMeshEntry()->GetMesh();
    if (auto* Basic = dynamic_cast<TQGM_BasicMesh*>(Mesh)) {
      Total += Basic->GetShellCount();
    } else {
      // Other mesh types are first converted to a basic mesh, which serves only this count.
      Total += TQGM_BasicMesh::CreateFromMesh(Mesh)->GetShellCount();
    }
  }
  return Total;
}

void TMeshContainer::AddAllToMesh(TQGM_VirtualMesh* Target) const {
  LUM_ASSERT(Target != nullptr, kModule);
  for (const auto& Entry : _entries) Target->AddMesh(Entry->GetMeshEntry()->GetMesh(), &Entry->GetMatrix(), false, false);
}
