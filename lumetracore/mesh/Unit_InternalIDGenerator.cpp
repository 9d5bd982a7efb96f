/*
 * Draws ids by one atomic add, so concurrent callers get different values.
 */
#include "Unit_InternalIDGenerator.h"

#include <atomic>

namespace {
std::atomic<std::int32_t> NextValue{1};
}  // namespace

std::int32_t TInternalIDGenerator::NextID() { return NextValue.fetch_add(1, std::memory_order_relaxed); }
