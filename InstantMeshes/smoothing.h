// Smoothing of the orientation and position fields on one hierarchy level.
//
// smooth_orientations / smooth_positions: one Gauss-Seidel sweep over the
// level's colour classes; each vertex of a class moves towards the matching
// members of its linked neighbours (and its constraint), in parallel within
// the class. With the hierarchy's frozen flag set, the stored rotation steps
// or lattice offsets of the links replace the matching. `notify` is called
// after every class with its vertex count (must not be empty).
// freeze_orientations / freeze_positions: store on every link of the level
// the rotation steps (bits 0..1) or lattice offsets (bits 2..8, 9..15, 7-bit
// two's complement) that match its two ends, then set the frozen flag.
// push_down_orientations / push_down_positions: copy level l+1's field onto
// level l, projected into each finer vertex's tangent plane.
// With local edge length factors in the hierarchy (its `scales`), a vertex
// matches its neighbours and rounds to its lattice with its own step, and
// the link offsets are stored and replayed with the mean step of the link.
// Cost: O(links of the level) per call. The results do not depend on the
// thread count. Callers hold the hierarchy's lock; nothing here locks.
#pragma once

#include <functional>

#include "field.h"
#include "hierarchy.h"

namespace InstantMeshes {

using ProgressNotify = std::function<void(uint32_t)>;

void smooth_orientations(MultiResolutionHierarchy& mRes, int level, OrientationMatch match, RotateSteps rotate,
                         const ProgressNotify& notify);
void freeze_orientations(MultiResolutionHierarchy& mRes, int level, OrientationIndex index);
void push_down_orientations(MultiResolutionHierarchy& mRes, int l);

void smooth_positions(MultiResolutionHierarchy& mRes, int level, PositionMatch match, LatticeOp nearest,
                      const ProgressNotify& notify);
void freeze_positions(MultiResolutionHierarchy& mRes, int level, PositionIndex index);
void push_down_positions(MultiResolutionHierarchy& mRes, int l);

// Reads the lattice offset stored in a link field (sign-extended 7-bit groups).
inline Vector2i link_offset(uint16_t field) {
  int x = (field >> 2) & 0x7f, y = (field >> 9) & 0x7f;
  if (x & 0x40) x -= 0x80;
  if (y & 0x40) y -= 0x80;
  return Vector2i(x, y);
}

// Replaces the lattice offset of a link field, keeping its rotation bits.
inline uint16_t with_link_offset(uint16_t field, const Vector2i& offset) {
  return static_cast<uint16_t>((field & 3) | ((offset.x() & 0x7f) << 2) | ((offset.y() & 0x7f) << 9));
}

}  // namespace InstantMeshes
