// TVolatileBoolean: a flag that one thread writes and another polls,
// initially false. Held in an atomic 32-bit integer (0 or 1), so reads and
// writes from different threads are free of data races. No lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "Unit_Object.h"

class TVolatileObject : public TObject {};

class TVolatileBoolean : public TVolatileObject {
 public:
  bool GetValue() const { return _value.load(std::memory_order_acquire) != 0; }
  void SetValue(bool Value) { _value.store(Value ? 1 : 0, std::memory_order_release); }

 private:
  std::atomic<std::int32_t> _value{0};
};
