/*
 * Appends evaluation records into fixed-size blocks allocated on demand. Growing the list moves
 * the block pointers and not the records, so a pointer from GetRecord stays valid across later Add
 * calls until Clear frees the blocks.
 */
#include "Unit_EvaluatedPointBuffer.h"

void TEvaluatedPointBuffer::Add(std::span<const double> Point, double Value, bool Feasible) {
  if (_count == static_cast<std::int32_t>(_blocks.size()) * kBlockSize)
    _blocks.push_back(std::make_unique<TEvaluatedPoint[]>(kBlockSize));
  TEvaluatedPoint& r = _blocks[static_cast<std::size_t>(_count / kBlockSize)][_count % kBlockSize];
  r.Point.assign(Point.begin(), Point.end());
  r.Value = Value;
  r.Feasible = Feasible;
  ++_count;
}

const TEvaluatedPoint* TEvaluatedPointBuffer::GetRecord(std::int32_t Index) const {
  if (Index < 0 || Index >= _count) return nullptr;
  return &_blocks[static_cast<std::size_t>(Index / kBlockSize)][Index % kBlockSize];
}

void TEvaluatedPointBuffer::Clear() {
  _blocks.clear();
  _count = 0;
}
