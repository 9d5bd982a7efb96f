/*
 * Keeps the placed members of a grouped slice file and moves them to and from XML. An entry ties a
 * manager entry to a position and builds its layer map from the two at once. Copying and loading
 * both go through the same entry constructor, so every entry holds its own reference and its own
 * map. In XML a member is known by its UUID, which the lookup turns back into a manager entry.
 */
#include "Unit_QGS_SliceFileList.h"

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {
// Shared by all members, so that their layer keys can be compared; a z of 1.25 becomes key 12500.
constexpr float kMemberResolution = 0.0001f;
}

TQGS_SliceFileListEntry::TQGS_SliceFileListEntry(TQGS_SliceManagerEntry* entry, const std::string& name,
                                                 const TQGS_Position* position)
    : ManagerEntry(entry), Name(name) {
  LUM_ASSERT(entry != nullptr, "Unit_QGS_SliceFileList");
  Position.Assign(position);
  // Position has to be assigned first, since the layer heights are mapped through it.
  _layerMap.reset(TQGS_LayerMap::CreateFromSliceFile(entry->SliceFile.get(), &Position, kMemberResolution));
  // Taken last: if building the map throws, the destructor does not run, and no reference is left
  // behind.
  entry->AddRef();
}

TQGS_SliceFileListEntry::~TQGS_SliceFileListEntry() { ManagerEntry->Release(); }

std::unique_ptr<TQGS_SliceFileListEntry> TQGS_SliceFileListEntry::CreateCopy(const TQGS_SliceFileListEntry& source) {
  // Builds a new layer map and takes a further reference, so the copy can outlive its source.
  auto copy = std::make_unique<TQGS_SliceFileListEntry>(source.ManagerEntry, source.Name, &source.Position);
  copy->Invert = source.Invert;
  copy->Tag = source.Tag;
  return copy;
}

std::unique_ptr<TQGS_SliceFileListEntry> TQGS_SliceFileListEntry::CreateFromXML(const TXMLNode* element,
                                                                                ISliceManagerLookup* lookup) {
  LUM_ASSERT(element != nullptr && lookup != nullptr, "Unit_QGS_SliceFileList");
  const std::string uuid = element->GetChildText("uuid");
  TQGS_SliceManagerEntry* entry = lookup->FindEntry(uuid);
  if (entry == nullptr) throw EGeneralException("slice file member not found: " + uuid);
  const std::string name = element->GetChildText("name");
  TQGS_Position position;
  // Without a position element the default-constructed position is used, and a missing invert
  // reads as 0. Tag is not part of the XML and keeps its default.
  if (const TXMLNode* node = element->FindChild("position", false)) position.LoadFromXML(node);
  auto result = std::make_unique<TQGS_SliceFileListEntry>(entry, name, &position);
  result->Invert = element->ReadChildInt("invert", 0);
  return result;
}

void TQGS_SliceFileListEntry::SaveToXML(TXMLNode* element) const {
  LUM_ASSERT(element != nullptr, "Unit_QGS_SliceFileList");
  element->WriteChildText("name", Name, true);
  Position.SaveToXML(element->FindOrAddChild("position"));
  // Written in addition to position; CreateFromXML reads only the position element.
  Position.SaveValuesToXML(element->FindOrAddChild("position_v5"));
  element->WriteChildText("uuid", ManagerEntry->UUID->ToHex(), true);
  element->WriteChildInt("invert", Invert);
}

std::unique_ptr<TQGS_SliceFileList> TQGS_SliceFileList::CreateCopy(const TQGS_SliceFileList& source) {
  auto copy = std::make_unique<TQGS_SliceFileList>();
  for (const auto& e : source._entries) copy->_entries.push_back(TQGS_SliceFileListEntry::CreateCopy(*e));
  return copy;
}

TQGS_SliceFileListEntry* TQGS_SliceFileList::AddEntry(TQGS_SliceManagerEntry* entry, const std::string& name,
                                                      const TQGS_Position* position) {
  _entries.push_back(std::make_unique<TQGS_SliceFileListEntry>(entry, name, position));
  // The pointer stays valid while further entries are added, as the vector moves only the owning
  // pointers; Clear and LoadFromXML end its life.
  return _entries.back().get();
}

TQGS_SliceFileListEntry* TQGS_SliceFileList::GetEntry(std::int32_t index) const {
  // Tested while still signed, because a negative index would turn into a huge one in the cast
  // below.
  if (index < 0 || index >= GetCount()) throw EGeneralException("invalid array index");
  return _entries[static_cast<std::size_t>(index)].get();
}

void TQGS_SliceFileList::SaveToXML(TXMLNode* node) const {
  LUM_ASSERT(node != nullptr, "Unit_QGS_SliceFileList");
  // Existing children are not removed, so the caller should pass a node without earlier slicefile
  // elements.
  for (const auto& e : _entries) e->SaveToXML(node->AddChild("slicefile"));
}

void TQGS_SliceFileList::LoadFromXML(const TXMLNode* node, ISliceManagerLookup* lookup) {
  LUM_ASSERT(node != nullptr, "Unit_QGS_SliceFileList");
  Clear();
  for (std::int32_t i = 0; i < node->ChildCount(); ++i) {
    const TXMLNode* child = node->GetChild(i);
    if (child->Name != "slicefile") continue;
    // An exception here ends the load with the members read so far still in the list.
    _entries.push_back(TQGS_SliceFileListEntry::CreateFromXML(child, lookup));
  }
}

ISliceManagerLookup* TQGS_SliceFileList::GetLookup() const {
  return _entries.empty() ? nullptr : _entries.front()->ManagerEntry->Manager;
}
