// TInternalIDGenerator: the process-wide integer id counter that numbers
// mesh containers, container entries and mesh-manager entries.
// NextID returns the counter's value and then adds 1; the first id is 1.
// Ids are unique within the process until the counter wraps (after 2^32
// calls it wraps around through the negative values, without overflow).
// Thread safety: the counter is atomic; any thread may draw ids.
#pragma once

#include <cstdint>

class TInternalIDGenerator {
 public:
  static std::int32_t NextID();
};
