#include "Unit_GenericRecordStack.h"

void* TGenericRecordStack::Push() {
  ++_depth;
  // A buffer cleared underneath the stack is refilled up to the depth.
  while (Count < _depth) NewRecord();
  return GetRecord(_depth - 1);
}

void* TGenericRecordStack::Pop() {
  if (_depth == 0) return nullptr;
  --_depth;
  return GetRecord(_depth);
}
