/*
 * Links tree entries to each other and to a handler's flat list through raw pointers. Constructor
 * and destructor keep the links matched on both sides, so a handler must outlive the entries that
 * name it.
 */
#include "Unit_LumetraTreeHandler.h"

#include <algorithm>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {
constexpr const char* kModule = "Unit_LumetraTreeHandler";

// Removes every occurrence of Entry from List, searching from the end.
void RemoveAll(std::vector<TLumetraTreeEntry*>& List, const TLumetraTreeEntry* Entry) {
  // Testing before decrementing lets the unsigned index end at 0: size 3 visits 2, 1, 0 and an
  // empty list nothing. An erase shifts only elements already checked.
  for (std::size_t I = List.size(); I-- > 0;)
    if (List[I] == Entry) List.erase(List.begin() + static_cast<std::ptrdiff_t>(I));
}
}  // namespace

void TLumetraTreeHandler::AddEntry(TLumetraTreeEntry* Entry) {
  LUM_ASSERT(Entry != nullptr, kModule);
  _entries.push_back(Entry);
}

void TLumetraTreeHandler::RemoveEntry(const TLumetraTreeEntry* Entry) { RemoveAll(_entries, Entry); }

TLumetraTreeEntry* TLumetraTreeHandler::GetEntry(std::int32_t Index) const {
  if (Index < 0 || Index >= GetEntryCount()) throw EGeneralException("invalid array index");
  return _entries[static_cast<std::size_t>(Index)];
}

TLumetraTreeEntry::TLumetraTreeEntry(TLumetraTreeHandler* Handler, TLumetraTreeEntry* Parent, bool MayHaveChildren)
    : _handler(Handler), _parent(Parent) {
  // Checked before anything is linked, so a refused parent leaves its own list and the handler's
  // unchanged.
  if (Parent != nullptr) Parent->RequireChildren();
  if (MayHaveChildren) _children = std::make_unique<std::vector<TLumetraTreeEntry*>>();
  if (Parent != nullptr) Parent->_children->push_back(this);
  if (Handler != nullptr) Handler->AddEntry(this);
}

TLumetraTreeEntry::~TLumetraTreeEntry() {
  if (_children)
    for (TLumetraTreeEntry* Child : *_children) {
      // Children are detached, not deleted. One destroyed earlier has already left this list, so
      // each pointer is still valid.
      Child->_parent = nullptr;
      if (_handler != nullptr) _handler->RemoveEntry(Child);
    }
  _children.reset();
  if (_parent != nullptr && _parent->_children) RemoveAll(*_parent->_children, this);
  // Leaving the list too: a destroyed entry must not stay reachable.
  if (_handler != nullptr) _handler->RemoveEntry(this);
}

void TLumetraTreeEntry::RequireChildren() const {
  if (!_children) throw EGeneralException("Entry is not allowed to have children!");
}

std::int32_t TLumetraTreeEntry::GetChildCount() const {
  RequireChildren();
  return static_cast<std::int32_t>(_children->size());
}

TLumetraTreeEntry* TLumetraTreeEntry::GetChild(std::int32_t Index) const {
  // Comes first, so an entry without a child list reports that rather than a bad index.
  RequireChildren();
  if (Index < 0 || Index >= GetChildCount()) throw EGeneralException("invalid array index");
  return (*_children)[static_cast<std::size_t>(Index)];
}
