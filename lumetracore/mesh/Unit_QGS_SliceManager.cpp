/*
 * Stores slice files under fresh UUIDs and hands out plain entry pointers that stay valid until
 * the entry is removed. The vector owns the entries in filing order, while the index maps the key
 * text to the same pointers for lookup, so adding and removing must touch both. Release leads back
 * into RemoveEntry, which frees the entry, and the destructor switches that path off by dropping
 * the index first.
 */
#include "Unit_QGS_SliceManager.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "Unit_Assert.h"

TQGS_SliceManagerEntry::TQGS_SliceManagerEntry(TQGS_SliceManager* manager, const TUUID* uuid,
                                               std::unique_ptr<TQGS_SliceFile> sliceFile)
    : Manager(manager), SliceFile(std::move(sliceFile)) {
  // The member SliceFile is tested, as the parameter was already emptied by the move in the
  // initializer list.
  LUM_ASSERT(manager != nullptr && uuid != nullptr && SliceFile != nullptr, "Unit_QGS_SliceManager");
  UUID = TUUID::CreateCopy(uuid);
}

TQGS_SliceManagerEntry::~TQGS_SliceManagerEntry() = default;

void TQGS_SliceManagerEntry::Release() {
  // RemoveEntry may destroy this object, so nothing may follow the call.
  if (--RefCount <= 0) Manager->RemoveEntry(this);
}

TQGS_SliceManager::TQGS_SliceManager() : _index(std::make_unique<TStringObjMapRBTree>()) {}

TQGS_SliceManager::~TQGS_SliceManager() {
  // With _index null, RemoveEntry returns at once, so a release made while an entry is being freed
  // cannot erase from _entries in the middle of the loop.
  _index.reset();
  // Newest first; an entry released while another is freed is no longer in
  // the index and stays in the list until its own turn.
  while (!_entries.empty()) {
    std::unique_ptr<TQGS_SliceManagerEntry> e = std::move(_entries.back());
    _entries.pop_back();
    e.reset();
  }
}

std::string TQGS_SliceManager::KeyOf(const TUUID& uuid) {
  std::string key = uuid.ToHex();
  // std::toupper is undefined for negative values other than EOF, hence the unsigned char
  // parameter.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
  return key;
}

TQGS_SliceManagerEntry* TQGS_SliceManager::AddSliceFile(std::unique_ptr<TQGS_SliceFile> sliceFile) {
  LUM_ASSERT(sliceFile != nullptr, "Unit_QGS_SliceManager");
  const std::unique_ptr<TUUID> uuid = TUUID::CreateNew();
  _entries.push_back(std::make_unique<TQGS_SliceManagerEntry>(this, uuid.get(), std::move(sliceFile)));
  TQGS_SliceManagerEntry* entry = _entries.back().get();
  _index->Insert(KeyOf(*uuid), entry);
  return entry;
}

TQGS_SliceManagerEntry* TQGS_SliceManager::FindEntry(const std::string& uuidText) {
  if (!_index) return nullptr;
  std::string_view s(uuidText);
  while (!s.empty() && static_cast<unsigned char>(s.front()) < 33) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 33) s.remove_suffix(1);
  std::string key(s);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
  TObject* found = nullptr;
  if (!_index->Find(key, found)) return nullptr;
  auto* entry = dynamic_cast<TQGS_SliceManagerEntry*>(found);
  if (entry == nullptr) throw EGeneralException("Invalid class typecast");
  return entry;
}

void TQGS_SliceManager::RemoveEntry(TQGS_SliceManagerEntry* entry) {
  LUM_ASSERT(entry != nullptr, "Unit_QGS_SliceManager");
  if (!_index) return;
  _index->Remove(KeyOf(*entry->UUID), false);
  const auto it = std::find_if(_entries.begin(), _entries.end(), [&](const auto& e) { return e.get() == entry; });
  if (it == _entries.end()) return;
  // Out of the list before it is freed: freeing a group may release members.
  std::unique_ptr<TQGS_SliceManagerEntry> owned = std::move(*it);
  // Erasing moves later entries down by one, so their GetEntry indices change. The entry itself
  // dies when owned leaves scope, after the list is consistent again.
  _entries.erase(it);
}

TQGS_SliceManagerEntry* TQGS_SliceManager::GetEntry(std::int32_t index) const {
  if (index < 0 || index >= GetEntryCount()) throw EGeneralException("invalid array index");
  return _entries[static_cast<std::size_t>(index)].get();
}
