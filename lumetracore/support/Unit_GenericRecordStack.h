// TGenericRecordStack: a stack of fixed-size records on top of the blocked
// record buffer. Push hands out the record at the new top (a zeroed record
// the first time that depth is reached, the old contents when a record is
// reused); Pop answers the record at the old top or null on an empty stack.
// Records are reused, never freed, until the stack is destroyed, so the
// addresses Push and Pop return stay valid until then.
// Cost: O(1) per call. Thread safety: none (one thread per stack).
#pragma once

#include <cstdint>

#include "Unit_GenericRecordBuffer.h"

class TGenericRecordStack : public TGenericRecordBuffer {
 public:
  TGenericRecordStack(std::int32_t RecordSize, std::int32_t BlockSize) : TGenericRecordBuffer(RecordSize, BlockSize) {}

  // Raises the depth and returns the record at depth - 1.
  void* Push();
  // Null at depth 0; else lowers the depth and returns the record at it.
  void* Pop();
  std::int32_t Depth() const { return _depth; }
  bool IsEmpty() const { return _depth == 0; }

 private:
  std::int32_t _depth = 0;
};
