// Field compatibility rules: matching of two orientation classes (2-, 4- or
// 6-fold rotational symmetry about the vertex normal) and of two position
// lattices (square: symmetry 4, triangular: symmetry 3), the integer indices
// of the matched members, rotations by symmetry steps and lattice rounding.
//
// Input: unit normals n, tangent directions q (callers normalise where they
// say so), positions p, lattice origins o, the lattice step `scale` and its
// reciprocal. All arithmetic is single precision. Degenerate input (zero
// vectors, parallel normals) gives meaningless values, passed on unchecked.
// Cost: O(1) per call (O(N^2) candidate pairs). Pure functions: safe to call
// from any number of threads; callers receive them as plain function values.
#pragma once

#include <utility>

#include "common.h"

namespace InstantMeshes {

using OrientationMatch = std::pair<Vector3f, Vector3f> (*)(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                                           const Vector3f& n1);
using OrientationIndex = std::pair<int, int> (*)(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                                 const Vector3f& n1);
using RotateSteps = Vector3f (*)(const Vector3f& q, const Vector3f& n, int k);
using PositionMatch = std::pair<Vector3f, Vector3f> (*)(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0,
                                                        const Vector3f& o0, const Vector3f& p1, const Vector3f& n1,
                                                        const Vector3f& q1, const Vector3f& o1, float scale,
                                                        float inv_scale);
using PositionIndex = std::pair<Vector2i, Vector2i> (*)(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0,
                                                        const Vector3f& o0, const Vector3f& p1, const Vector3f& n1,
                                                        const Vector3f& q1, const Vector3f& o1, float scale,
                                                        float inv_scale, float* error);
using LatticeOp = Vector3f (*)(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float scale,
                               float inv_scale);
using LatticeCoords = Vector2i (*)(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p,
                                   float scale, float inv_scale);
using RotateCoords = Vector2i (*)(const Vector2i& c, int k);

// Helpers shared by the rules.
Vector3f turn60(const Vector3f& v, const Vector3f& n);
Vector3f carry_into_plane(const Vector3f& v, const Vector3f& n_from, const Vector3f& n_to);
Vector3f plane_meeting_point(const Vector3f& p0, const Vector3f& n0, const Vector3f& p1, const Vector3f& n1);

// Rotation by k symmetry steps; rotate60 throws "rotate60: invalid argument"
// for k outside 0..5.
Vector3f rotate_steps_2(const Vector3f& q, const Vector3f& n, int k);
Vector3f rotate_steps_4(const Vector3f& q, const Vector3f& n, int k);
Vector3f rotate60(const Vector3f& q, const Vector3f& n, int k);

#define IM_ORIENTATION_RULES(N)                                                                                     \
  std::pair<Vector3f, Vector3f> orientation_match_extrinsic_##N(const Vector3f& q0, const Vector3f& n0,            \
                                                                const Vector3f& q1, const Vector3f& n1);           \
  std::pair<Vector3f, Vector3f> orientation_match_intrinsic_##N(const Vector3f& q0, const Vector3f& n0,            \
                                                                const Vector3f& q1, const Vector3f& n1);           \
  std::pair<int, int> orientation_steps_extrinsic_##N(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,  \
                                                      const Vector3f& n1);                                         \
  std::pair<int, int> orientation_steps_intrinsic_##N(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,  \
                                                      const Vector3f& n1);
IM_ORIENTATION_RULES(2)
IM_ORIENTATION_RULES(4)
IM_ORIENTATION_RULES(6)
#undef IM_ORIENTATION_RULES

#define IM_POSITION_RULES(N)                                                                                          \
  std::pair<Vector3f, Vector3f> position_match_extrinsic_##N(                                                         \
      const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0, const Vector3f& p1,             \
      const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale, float inv_scale);                      \
  std::pair<Vector3f, Vector3f> position_match_intrinsic_##N(                                                         \
      const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0, const Vector3f& p1,             \
      const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale, float inv_scale);                      \
  std::pair<Vector2i, Vector2i> position_coords_extrinsic_##N(                                                        \
      const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0, const Vector3f& p1,             \
      const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale, float inv_scale, float* error);        \
  std::pair<Vector2i, Vector2i> position_coords_intrinsic_##N(                                                        \
      const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0, const Vector3f& p1,             \
      const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale, float inv_scale, float* error);        \
  Vector3f lattice_round_##N(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float scale,  \
                             float inv_scale);                                                                        \
  Vector3f lattice_floor_##N(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float scale,  \
                             float inv_scale);                                                                        \
  Vector2i lattice_round_coords_##N(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p,       \
                                    float scale, float inv_scale);                                                    \
  Vector2i lattice_floor_coords_##N(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p,       \
                                    float scale, float inv_scale);
IM_POSITION_RULES(3)
IM_POSITION_RULES(4)
#undef IM_POSITION_RULES

// Rotation of integer lattice coordinates by k symmetry steps.
Vector2i rotate_coords_2(const Vector2i& c, int k);
Vector2i rotate_coords_4(const Vector2i& c, int k);
Vector2i rotate_coords_6(const Vector2i& c, int k);

}  // namespace InstantMeshes
