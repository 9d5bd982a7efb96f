// Entries of an application's object tree that build platforms, groups and
// parts can be linked to. TLumetraTreeHandler keeps the entry list (not
// owning: the application owns its entries); TLumetraTreeEntry is one entry
// with its parent and, when it may have any, its children (not owned).
// Destroying an entry detaches it: its children lose their parent and leave
// the handler's list, it leaves its parent's children and the handler's list.
// The library makes no entry; a part or group linked to one removes the
// entry from its handler's list when it is destroyed, so the application
// must clear that link before it destroys the entry itself.
// Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Object.h"

class TLumetraTreeEntry;

class TLumetraTreeHandler : public TObject {
 public:
  // Appends Entry (required) to the list.
  void AddEntry(TLumetraTreeEntry* Entry);
  // Removes every occurrence of Entry, searching from the end.
  void RemoveEntry(const TLumetraTreeEntry* Entry);
  std::int32_t GetEntryCount() const { return static_cast<std::int32_t>(_entries.size()); }
  TLumetraTreeEntry* GetEntry(std::int32_t Index) const;

 private:
  std::vector<TLumetraTreeEntry*> _entries;
};

class TLumetraTreeEntry : public TObject {
 public:
  // Handler may be null; the entry is added to its list. MayHaveChildren
  // gives the entry a child list; Parent (when given) must have one.
  TLumetraTreeEntry(TLumetraTreeHandler* Handler, TLumetraTreeEntry* Parent, bool MayHaveChildren);
  TLumetraTreeEntry(const TLumetraTreeEntry&) = delete;
  TLumetraTreeEntry& operator=(const TLumetraTreeEntry&) = delete;
  ~TLumetraTreeEntry() override;

  // Both raise EGeneralException "Entry is not allowed to have children!"
  // for an entry without a child list; GetChild raises "invalid array index"
  // outside 0 .. count - 1.
  std::int32_t GetChildCount() const;
  TLumetraTreeEntry* GetChild(std::int32_t Index) const;
  TLumetraTreeEntry* GetParent() const { return _parent; }
  TLumetraTreeHandler* GetHandler() const { return _handler; }

  // Display queries for the application; the base answers 0, 100, 0, 0, 0.
  virtual std::int32_t GetImageIndex() const { return 0; }
  virtual std::int32_t GetSortWeight() const { return 100; }
  virtual std::int32_t GetStateIndex() const { return 0; }
  virtual std::int32_t GetOverlayIndex() const { return 0; }
  virtual std::int32_t GetFlags() const { return 0; }

 private:
  void RequireChildren() const;

  TLumetraTreeHandler* _handler;
  TLumetraTreeEntry* _parent;
  std::unique_ptr<std::vector<TLumetraTreeEntry*>> _children;
};
