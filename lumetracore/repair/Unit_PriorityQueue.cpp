/*
 * Keeps elements in an ordered tree plus a table from key to tree position, and each change
 * updates both, so that a removal goes through the table and does not need the priority again.
 */
#include "Unit_PriorityQueue.h"

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_PriorityQueue";
}  // namespace

TPriorityQueue::TPriorityQueue(TPriorityFunction Priority) : _priority(std::move(Priority)) {
  LUM_ASSERT(static_cast<bool>(_priority), kModule);
}

void TPriorityQueue::Insert(void* Data, std::int32_t Key) {
  LUM_ASSERT(Key >= 0, kModule);
  const auto K = static_cast<std::size_t>(Key);
  // Growing the table fills the gap with end(), the mark for not queued: key 5 on an empty table
  // makes slots 0 to 5.
  if (K >= _index.size()) _index.resize(K + 1, _tree.end());
  LUM_ASSERT(_index[K] == _tree.end(), kModule);
  const float Priority = _priority(Data);
  _index[K] = _tree.insert(TElement{Priority, Key, Data}).first;
}

void TPriorityQueue::Remove(std::int32_t Key, bool MustExist) {
  const bool Queued = Key >= 0 && static_cast<std::size_t>(Key) < _index.size() &&
                      _index[static_cast<std::size_t>(Key)] != _tree.end();
  if (!Queued) {
    if (MustExist) throw EGeneralException("node not found");
    return;
  }
  _tree.erase(_index[static_cast<std::size_t>(Key)]);
  _index[static_cast<std::size_t>(Key)] = _tree.end();
}

void* TPriorityQueue::First() const { return _tree.empty() ? nullptr : _tree.begin()->Data; }
