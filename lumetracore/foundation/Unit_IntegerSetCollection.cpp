/*
 * Keeps integer sets by id: GetSet looks up a tree, or creates it on the shared node heap, and
 * adding, merging and copying build on that. The map holds bare pointers, so the destructor frees
 * the trees itself, while the heap they draw nodes from still exists.
 */
#include "Unit_IntegerSetCollection.h"

#include "Unit_Assert.h"

TIntegerSetCollection::~TIntegerSetCollection() { _sets.FreeObjects(); }

TIntRBTree* TIntegerSetCollection::GetSet(std::int32_t setId, bool createIfMissing) {
  if (TObject* o = _sets.Lookup(setId)) {
    auto* set = dynamic_cast<TIntRBTree*>(o);
    if (!set) throw EGeneralException("Invalid class typecast");
    return set;
  }
  if (!createIfMissing) return nullptr;
  auto* set = new TIntRBTree(&_heap);
  _sets.Insert(setId, set);
  return set;
}

void TIntegerSetCollection::AddToSet(std::int32_t setId, std::int32_t value) { GetSet(setId, true)->Add(value); }

void TIntegerSetCollection::RemoveSet(std::int32_t setId) { _sets.Remove(setId, true); }

void TIntegerSetCollection::MergeSet(std::int32_t fromId, std::int32_t toId) {
  TIntRBTree* from = GetSet(fromId, false);
  if (!from || fromId == toId) return;
  TIntRBTree* to = GetSet(toId, true);
  auto* n = from->First();
  for (std::int32_t i = 0; i < from->Count; ++i) {
    LUM_ASSERT(n != nullptr, "Unit_IntegerSetCollection");
    to->Add(n->Data);
    from->MoveNext(n);
  }
}

void TIntegerSetCollection::CopySet(std::int32_t fromId, std::int32_t toId) {
  if (fromId == toId) return;
  // Emptying the target first turns the merge into a copy; a missing source therefore leaves no
  // target set.
  RemoveSet(toId);
  MergeSet(fromId, toId);
}
