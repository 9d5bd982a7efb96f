/*
 * Pairs a sorted tree of entries with a vector of tree iterators indexed by id, so Remove reaches
 * its entry without a search or a second key call; Push and Remove must update both together.
 */
#include "Unit_Int64PriorityQueue.h"

#include <utility>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_Int64PriorityQueue";
}  // namespace

bool TInt64PriorityQueue::TOrder::operator()(const TEntry& A, const TEntry& B) const {
  // Equal keys in id order: addresses would make the order depend on where
  // the allocator put the elements.
  if (A.Key != B.Key) return A.Key < B.Key;
  return A.Id < B.Id;
}

TInt64PriorityQueue::TInt64PriorityQueue(TKeyFunction KeyFunction) : _key(std::move(KeyFunction)) {
  LUM_ASSERT(static_cast<bool>(_key), kModule);
}

void TInt64PriorityQueue::Push(void* Element, std::int32_t Id) {
  LUM_ASSERT(Id >= 0, kModule);
  const auto I = static_cast<std::size_t>(Id);
  // Pushing id 5 first creates slots 0 to 5, all end(), so the skipped ids read as not queued.
  if (I >= _index.size()) _index.resize(I + 1, _tree.end());
  LUM_ASSERT(_index[I] == _tree.end(), kModule);
  const std::int64_t Key = _key(Element);
  // The id is part of the order, so equal keys still insert; set iterators stay valid while other
  // entries come and go.
  _index[I] = _tree.insert(TEntry{Key, Element, Id}).first;
}

void TInt64PriorityQueue::Remove(std::int32_t Id, bool MustExist) {
  const bool Queued = Id >= 0 && static_cast<std::size_t>(Id) < _index.size() &&
                      _index[static_cast<std::size_t>(Id)] != _tree.end();
  if (!Queued) {
    if (MustExist) throw EGeneralException("node not found");
    return;
  }
  _tree.erase(_index[static_cast<std::size_t>(Id)]);
  // The erased iterator is dangling; end() frees the id for another Push.
  _index[static_cast<std::size_t>(Id)] = _tree.end();
}

void* TInt64PriorityQueue::Top() const { return _tree.empty() ? nullptr : _tree.begin()->Element; }
