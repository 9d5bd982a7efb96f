// TQGS_SliceManager: the store of slice files of one library context. Every
// slice file filed here gets a fresh UUID and is owned by its entry until the
// entry is released to a count of 0 or the manager is freed. Keys are the 32
// upper-case hex digits of the UUID; FindEntry trims codes below 33 at both
// ends and upper-cases first, so a key in lower case or with blanks around it
// finds its entry (braces and dashes do not).
// Reference counts: only grouped slice files count their members (AddRef on
// making, Release on freeing); an entry nobody counts lives until the
// manager is freed. The destructor drops the index first, then frees the
// entries newest first, so groups go before the members they refer to and
// each entry is freed once.
// Null slice files, managers, UUIDs and entries are assertion failures.
// Cost: O(log n) per lookup, O(n) per removal. Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Object.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_StringObjMapRBTree.h"
#include "Unit_UUIDGenerator.h"

class TQGS_SliceManager;

class TQGS_SliceManagerEntry : public TObject {
 public:
  TQGS_SliceManagerEntry(TQGS_SliceManager* manager, const TUUID* uuid, std::unique_ptr<TQGS_SliceFile> sliceFile);
  ~TQGS_SliceManagerEntry() override;

  void AddRef() { ++RefCount; }
  // At 0 or below the manager removes and frees the entry (do not touch it afterwards).
  void Release();

  TQGS_SliceManager* const Manager;
  std::unique_ptr<TQGS_SliceFile> SliceFile;
  std::unique_ptr<TUUID> UUID;
  std::int32_t RefCount = 0;
};

class TQGS_SliceManager : public TObject, public ISliceManagerLookup {
 public:
  TQGS_SliceManager();
  ~TQGS_SliceManager() override;
  TQGS_SliceManager(const TQGS_SliceManager&) = delete;
  TQGS_SliceManager& operator=(const TQGS_SliceManager&) = delete;

  // Files SliceFile under a new UUID; the manager owns it from now on.
  TQGS_SliceManagerEntry* AddSliceFile(std::unique_ptr<TQGS_SliceFile> sliceFile);
  TQGS_SliceManagerEntry* FindEntry(const std::string& uuidText) override;
  void RemoveEntry(TQGS_SliceManagerEntry* entry);

  std::int32_t GetEntryCount() const { return static_cast<std::int32_t>(_entries.size()); }
  // In filing order; "invalid array index" outside 0..count-1.
  TQGS_SliceManagerEntry* GetEntry(std::int32_t index) const;
  // The key text of a UUID.
  static std::string KeyOf(const TUUID& uuid);

 private:
  std::vector<std::unique_ptr<TQGS_SliceManagerEntry>> _entries;
  std::unique_ptr<TStringObjMapRBTree> _index;
};
