// TFastStack (pointers) and, through TBlockStack<T>, TFastIntegerStack: stacks
// in blocks of BlockSize entries (>= 16, assertion). Popped blocks are kept
// and reused by later pushes; only Clear and destruction free them.
// Pop of an empty stack raises "tried to pop from empty stack".
// Cost: Push/Pop O(1). Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

template <class T>
class TBlockStack {
 public:
  explicit TBlockStack(std::int32_t blockSize) : _blockSize(blockSize) {
    LUM_ASSERT(blockSize >= 16, "Unit_FastStack");
  }

  void Push(const T& v) {
    if (_current < 0 || _top >= _blockSize) {
      ++_current;
      if (static_cast<std::size_t>(_current) >= _blocks.size())
        _blocks.push_back(std::unique_ptr<T[]>(new T[static_cast<std::size_t>(_blockSize)]));
      _top = 0;
    }
    _blocks[static_cast<std::size_t>(_current)][_top++] = v;
  }

  T Pop() {
    if (IsEmpty()) throw EGeneralException("tried to pop from empty stack");
    if (_top == 0) {
      --_current;
      _top = _blockSize - 1;
    } else {
      --_top;
    }
    return _blocks[static_cast<std::size_t>(_current)][_top];
  }

  bool IsEmpty() const { return _current < 0 || (_current == 0 && _top == 0); }

  void Clear() {
    _blocks.clear();
    _current = -1;
    _top = 0;
  }

  std::size_t BlockCount() const { return _blocks.size(); }

 private:
  std::vector<std::unique_ptr<T[]>> _blocks;
  std::int32_t _blockSize;
  std::int32_t _top = 0;
  std::int32_t _current = -1;
};

class TFastStack : public TBlockStack<void*> {
 public:
  explicit TFastStack(std::int32_t blockSize) : TBlockStack(blockSize) {}
};
