// Value helpers for the mesh stream forms (Mesh and MNMesh Save/Load): each
// returns true when the value was written or read in full. Private to the
// library's sources.
// get_count reads a non-negative count and checks that the open chunk still
// holds at least min_bytes per item (0 skips that check), so a corrupt count
// cannot make a loader allocate beyond the stream.
// Cost: constant. Thread safety: as the stream (one per thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "orb_io.h"
#include "orb_math.h"

namespace orbstream {

template <typename T>
inline bool put(ISave* s, const T& value) {
  return s->WriteValue(value) == IO_OK;
}
template <typename T>
inline bool get(ILoad* l, T& value) {
  return l->ReadValue(value) == IO_OK;
}
inline bool get_count(ILoad* l, std::int32_t& n, std::size_t min_bytes) {
  if (!get(l, n) || n < 0) return false;
  return min_bytes == 0 || static_cast<std::size_t>(n) <= l->Remaining() / min_bytes;
}
inline bool put_point(ISave* s, const Point3& p) { return put(s, p.x) && put(s, p.y) && put(s, p.z); }
inline bool get_point(ILoad* l, Point3& p) { return get(l, p.x) && get(l, p.y) && get(l, p.z); }

}  // namespace orbstream
