/*
 * Works out how the direction and lattice of one vertex best line up with those of a neighbour,
 * for directions that repeat every 180, 90 or 60 degrees and for triangular (3) and square (4)
 * lattices. The extrinsic rules compare both sides directly in space and may pick another
 * representative on either side; the intrinsic rules first rotate side 1 into the tangent plane of
 * side 0 and leave side 0 as it is. Each rule has a form that returns vectors or points and one
 * that returns whole turns or lattice coordinates. The macros near the end wrap the templates into
 * plain functions. No state is kept between calls, and the formulas rely on unit normals, unit
 * directions in the tangent plane and inv_scale equal to 1 / scale.
 */
#include "field.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace InstantMeshes {

namespace {

// Gives +1 or -1 and never 0, so multiplying a direction by it keeps its length even when the dot
// product is exactly zero.
inline float sgn(float x) { return std::copysign(1.0f, x); }

// The extrinsic rules run for every link of every sweep. They work on plain
// floats, three locals per vector (kept in registers even by unoptimised or
// instrumented builds, where the vector expressions cost a call per
// operation), with the operations of those expressions in their order:
// a.dot(b) is a0 * b0 + (a1 * b1 + a2 * b2), a.cross(b) and the element-wise
// sums and products are taken per component as written.
struct FieldVec {
  float x, y, z;
};
#define IM_FIELD_VEC_OP [[gnu::always_inline]] inline
IM_FIELD_VEC_OP FieldVec fv_load(const Vector3f& v) {
  const float* d = v.data();
  return {d[0], d[1], d[2]};
}
IM_FIELD_VEC_OP Vector3f fv_store(const FieldVec& a) { return Vector3f(a.x, a.y, a.z); }
IM_FIELD_VEC_OP FieldVec fv_sub(const FieldVec& a, const FieldVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
IM_FIELD_VEC_OP float fv_dot(const FieldVec& a, const FieldVec& b) { return a.x * b.x + (a.y * b.y + a.z * b.z); }
IM_FIELD_VEC_OP FieldVec fv_cross(const FieldVec& a, const FieldVec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Extrinsic candidate search shared by the match and index rules of the 2-
// and 6-fold classes (the 4-fold one has square_choice below): returns the
// best pair (i, j) and fills the candidates.
template <int N>
struct Candidates {
  static_assert(N == 2 || N == 6);
  // Half of the N directions are enough: the other half are their negatives, which the search
  // covers by comparing absolute dot products and leaving the sign to the caller.
  static constexpr int K = N == 2 ? 1 : 3;
  Vector3f A[K], B[K];
  int i = 0, j = 0;
  float dot = 0;

  Candidates(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1) {
    if constexpr (N == 2) {
      A[0] = q0;
      B[0] = q1;
    } else {
      // Index 0 is the direction turned by -60 degrees, 1 the direction itself and 2 the one
      // turned by +60. Both sides use the same order, so the offset of one step cancels when two
      // indices are subtracted.
      A[0] = turn60(q0, -n0);
      A[1] = q0;
      A[2] = turn60(q0, n0);
      B[0] = turn60(q1, -n1);
      B[1] = q1;
      B[2] = turn60(q1, n1);
    }
    float best = -std::numeric_limits<float>::infinity();
    for (int a = 0; a < K; ++a) {
      for (int b = 0; b < K; ++b) {
        float d = A[a].dot(B[b]);
        float score = std::abs(d);
        // Strictly greater, so the first pair of equals wins and the result does not depend on
        // anything but the input order.
        if (score > best) {
          best = score;
          i = a;
          j = b;
        }
      }
    }
    // The search kept only the magnitude; the signed value tells the callers whether B[j] or its
    // negative is the match.
    dot = A[i].dot(B[j]);
  }
};

// Candidates<4> on plain floats (it runs for every link of every orientation
// sweep): of A = {q0, n0 x q0} and B = {q1, n1 x q1}, the pair with the
// largest |A[i].dot(B[j])| (the first in the order (0, 0), (0, 1), (1, 0),
// (1, 1) of equals), the two members and their dot product.
struct SquareChoice {
  int i = 0, j = 0;
  FieldVec a{}, b{};
  float dot = 0;
};
IM_FIELD_VEC_OP void consider_square_pair(SquareChoice& c, float& best, int i, int j, const FieldVec& a,
                                          const FieldVec& b) {
  const float score = std::abs(fv_dot(a, b));
  // A NaN score fails this test, so it can never replace a pair found earlier.
  if (score > best) {
    best = score;
    c.i = i;
    c.j = j;
    c.a = a;
    c.b = b;
  }
}
IM_FIELD_VEC_OP SquareChoice square_choice(const Vector3f& q0_, const Vector3f& n0_, const Vector3f& q1_,
                                           const Vector3f& n1_) {
  // The quarter turn n x q is the second candidate on each side; the half and three-quarter turns
  // are the negatives of these two.
  const FieldVec a0 = fv_load(q0_), a1 = fv_cross(fv_load(n0_), a0);
  const FieldVec b0 = fv_load(q1_), b1 = fv_cross(fv_load(n1_), b0);
  SquareChoice c;
  // Scores are at least 0 and beat the initial minus infinity, so this preset survives only if all
  // four scores are NaN. The result then still holds the input directions with indices 0 and 0.
  c.a = a0;
  c.b = b0;
  float best = -std::numeric_limits<float>::infinity();
  consider_square_pair(c, best, 0, 0, a0, b0);
  consider_square_pair(c, best, 0, 1, a0, b1);
  consider_square_pair(c, best, 1, 0, a1, b0);
  consider_square_pair(c, best, 1, 1, a1, b1);
  c.dot = fv_dot(c.a, c.b);
  return c;
}

// Returns one representative from each side, the second negated where needed so that the two never
// point apart. With both normals (0, 0, 1), q0 = (1, 0, 0) and q1 = (-1, 0, 0), pair (0, 0) wins
// with dot -1 and both results are (1, 0, 0).
template <int N>
std::pair<Vector3f, Vector3f> match_extrinsic(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                              const Vector3f& n1) {
  if constexpr (N == 4) {
    const SquareChoice c = square_choice(q0, n0, q1, n1);
    const float s = sgn(c.dot);
    return {fv_store(c.a), Vector3f(s * c.b.x, s * c.b.y, s * c.b.z)};
  } else {
    Candidates<N> c(q0, n0, q1, n1);
    return {c.A[c.i], sgn(c.dot) * c.B[c.j]};
  }
}

// Same choice as match_extrinsic, expressed as turn indices per side. A negative dot adds half a
// revolution, N / 2 steps, to the second index: for N = 4, q1 = -q0 and equal normals the result
// is {0, 2}, and turning q1 by two quarter turns gives q0.
template <int N>
std::pair<int, int> steps_extrinsic(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1) {
  if constexpr (N == 2) {
    return {0, q0.dot(q1) < 0 ? 1 : 0};
  } else if constexpr (N == 4) {
    const SquareChoice c = square_choice(q0, n0, q1, n1);
    return {c.i, c.dot < 0 ? c.j + N / 2 : c.j};
  } else {
    Candidates<N> c(q0, n0, q1, n1);
    // For N = 6 the indices count from the -60 degree candidate, so only their difference
    // describes the relative turn, not either value alone.
    return {c.i, c.dot < 0 ? c.j + N / 2 : c.j};
  }
}

// Intrinsic 6-fold choice: 0 = R-, 1 = T, 2 = R+.
struct Choice6 {
  Vector3f v;
  float dot;
  int which;
};

// T must already lie in the tangent plane of n0. As the sign of the dot product is returned and
// not applied, three candidates cover all six directions; ties go to R- first, then to T.
inline Choice6 choose6(const Vector3f& q0, const Vector3f& n0, const Vector3f& T) {
  Vector3f rm = turn60(T, -n0), rp = turn60(T, n0);
  float em = q0.dot(rm), e = q0.dot(T), ep = q0.dot(rp);
  if (std::abs(em) >= std::abs(e) && std::abs(em) >= std::abs(ep)) return {rm, em, 0};
  if (std::abs(e) >= std::abs(ep)) return {T, e, 1};
  return {rp, ep, 2};
}

// Second lattice step of the square (4) or triangular (3) lattice.
template <int N>
inline Vector3f second_step(const Vector3f& q, const Vector3f& n) {
  // Both steps have unit length. The square lattice has them at 90 degrees, the triangular one at
  // 60 degrees, so there q.dot(t) is 1/2 and the coordinates need the skew formula used below.
  if constexpr (N == 4)
    return n.cross(q);
  else
    return turn60(q, n);
}

// Lattice coordinates below p of the lattice at o with steps q and t.
template <int N>
inline Vector2i floor_coords_steps(const Vector3f& o, const Vector3f& q, const Vector3f& t, const Vector3f& p,
                                   float inv_scale) {
  Vector3f d = p - o;
  if constexpr (N == 4) {
    // std::floor before the cast matters for negative values: -0.3 must land in cell -1, while a
    // bare cast would truncate it to 0.
    return Vector2i(static_cast<int>(std::floor(q.dot(d) * inv_scale)),
                    static_cast<int>(std::floor(t.dot(d) * inv_scale)));
  } else {
    // With d = a * q + b * t and q.dot(t) = 1/2, the projections are u = a + b / 2 and v = a / 2 +
    // b, hence a = (4u - 2v) / 3 and b = (4v - 2u) / 3. For u = 1.75, v = 1.25 and scale 1 this
    // gives a = 1.5 and b = 0.5, so cell (1, 0). An offset of p along the normal drops out in the
    // dot products.
    float u = q.dot(d), v = t.dot(d);
    return Vector2i(static_cast<int>(std::floor((4 * u - 2 * v) * 0.33333334f * inv_scale)),
                    static_cast<int>(std::floor((4 * v - 2 * u) * 0.33333334f * inv_scale)));
  }
}

template <int N>
inline Vector2i floor_coords(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p,
                             float inv_scale) {
  return floor_coords_steps<N>(o, q, second_step<N>(q, n), p, inv_scale);
}

// Finds the lattice point nearest to p. On the square lattice the axes are perpendicular, so each
// coordinate can be rounded on its own; on the triangular one the corners of the cell have to be
// compared.
template <int N>
inline Vector2i round_coords(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float scale,
                             float inv_scale) {
  Vector3f t = second_step<N>(q, n);
  if constexpr (N == 4) {
    Vector3f d = p - o;
    return Vector2i(static_cast<int>(std::round(q.dot(d) * inv_scale)),
                    static_cast<int>(std::round(t.dot(d) * inv_scale)));
  } else {
    // Rounding skew coordinates separately can miss the nearest point. At (0.45, 0.45) it would
    // give (0, 0), whose squared distance is about 0.61 in units of scale squared, while corner
    // (1, 0) is at about 0.26.
    Vector2i base = floor_coords<3>(o, q, n, p, inv_scale);
    float best = std::numeric_limits<float>::infinity();
    Vector2i result = base;
    for (int i = 0; i < 4; ++i) {
      // Bit 0 of i steps along q and bit 1 along t, which visits the four corners of the cell that
      // holds p.
      Vector2i c(base.x() + (i & 1), base.y() + ((i >> 1) & 1));
      Vector3f pt = o + scale * (static_cast<float>(c.x()) * q + static_cast<float>(c.y()) * t);
      // If p lies off the tangent plane, its height adds the same amount to all four distances and
      // does not change the winner.
      float dist = (pt - p).squaredNorm();
      if (dist < best) {
        best = dist;
        result = c;
      }
    }
    return result;
  }
}

// Inverse of the coordinate functions: scale must match the inv_scale that produced c, or the
// point lands on a different lattice.
inline Vector3f coords_to_point_steps(const Vector3f& o, const Vector3f& q, const Vector3f& t, const Vector2i& c,
                                      float scale) {
  return o + scale * (static_cast<float>(c.x()) * q + static_cast<float>(c.y()) * t);
}

template <int N>
inline Vector3f coords_to_point(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector2i& c,
                                float scale) {
  return coords_to_point_steps(o, q, second_step<N>(q, n), c, scale);
}

// plane_meeting_point on plain floats.
IM_FIELD_VEC_OP FieldVec fv_meeting_point(const FieldVec& p0, const FieldVec& n0, const FieldVec& p1,
                                          const FieldVec& n1) {
  // Of the points lying on both tangent planes, this finds the one closest to the midpoint of p0
  // and p1. l0 and l1 are the Lagrange multipliers of the two plane constraints and solve l0 + c *
  // l1 = 2 * d0 and c * l0 + l1 = 2 * d1.
  const float c = fv_dot(n0, n1);
  const float d0 = fv_dot(n0, fv_sub(p1, p0)), d1 = fv_dot(n1, fv_sub(p0, p1));
  // The added 0.0001 keeps the division finite for parallel planes, where 1 - c * c is 0. With
  // equal normals the two corrections then cancel and the midpoint is the result.
  const float w = 1.0f / (1.0f - c * c + 0.0001f);
  const float l1 = 2 * w * (d1 - d0 * c), l0 = 2 * w * (d0 - d1 * c);
  // For p0 = (0, 0, 0), n0 = (0, 0, 1), p1 = (1, 0, 1) and n1 = (1, 0, 0): c = 0, d0 = 1, d1 = -1,
  // so l0 is about 2 and l1 about -2. The midpoint (0.5, 0, 0.5) moves to about (1, 0, 0), which
  // lies on both planes.
  return {0.5f * (p0.x + p1.x) - 0.25f * (l1 * n1.x + l0 * n0.x),
          0.5f * (p0.y + p1.y) - 0.25f * (l1 * n1.y + l0 * n0.y),
          0.5f * (p0.z + p1.z) - 0.25f * (l1 * n1.z + l0 * n0.z)};
}

// second_step on plain floats.
template <int N>
IM_FIELD_VEC_OP FieldVec fv_second_step(const FieldVec& q, const FieldVec& n) {
  if constexpr (N == 4) {
    return fv_cross(n, q);
  } else {
    // Same rotation by 60 degrees about n as turn60. The d * n part is zero for a q in the tangent
    // plane and otherwise preserves the component along n.
    const float d = fv_dot(q, n);
    const FieldVec c = fv_cross(n, q);
    return {0.5f * (q.x + d * n.x) + 0.8660254f * c.x, 0.5f * (q.y + d * n.y) + 0.8660254f * c.y,
            0.5f * (q.z + d * n.z) + 0.8660254f * c.z};
  }
}

// floor_coords_steps on plain floats.
template <int N>
IM_FIELD_VEC_OP void fv_floor_coords(const FieldVec& o, const FieldVec& q, const FieldVec& t, const FieldVec& p,
                                     float inv_scale, int& cx, int& cy) {
  const FieldVec d = fv_sub(p, o);
  if constexpr (N == 4) {
    cx = static_cast<int>(std::floor(fv_dot(q, d) * inv_scale));
    cy = static_cast<int>(std::floor(fv_dot(t, d) * inv_scale));
  } else {
    // Solves the same 60 degree skew system as floor_coords_steps; the two have to stay in step.
    const float u = fv_dot(q, d), v = fv_dot(t, d);
    cx = static_cast<int>(std::floor((4 * u - 2 * v) * 0.33333334f * inv_scale));
    cy = static_cast<int>(std::floor((4 * v - 2 * u) * 0.33333334f * inv_scale));
  }
}

// coords_to_point_steps on plain floats, the coordinates (a, b) given as floats.
IM_FIELD_VEC_OP FieldVec fv_lattice_point(const FieldVec& o, const FieldVec& q, const FieldVec& t, float a, float b,
                                          float scale) {
  return {o.x + scale * (a * q.x + b * t.x), o.y + scale * (a * q.y + b * t.y), o.z + scale * (a * q.z + b * t.z)};
}

// Of the four lattice corners above base0 (steps q0, t0) and the four above
// base1 (steps q1, t1), the closest pair: corner indices (bit 0 one step
// along q, bit 1 one along t), the corners and their squared distance
// (c0 - c1).squaredNorm().
struct CornerPair {
  int i = 0, j = 0;
  FieldVec c0, c1;
  float dist = std::numeric_limits<float>::infinity();
};
// One pair of corners, taken when it is closer than the best so far.
IM_FIELD_VEC_OP void consider_corner_pair(CornerPair& best, int i, int j, const FieldVec& c0, const FieldVec& c1) {
  const FieldVec d = fv_sub(c0, c1);
  const float dist = d.x * d.x + (d.y * d.y + d.z * d.z);
  // Strictly smaller, so among equally close pairs the one visited first is kept, and a NaN
  // distance is never taken.
  if (dist < best.dist) {
    best.dist = dist;
    best.i = i;
    best.j = j;
    best.c0 = c0;
    best.c1 = c1;
  }
}
// The corners in named locals rather than arrays: an array indexed in a loop
// stays in memory (and is checked on every access in instrumented builds).
IM_FIELD_VEC_OP void consider_corner_row(CornerPair& best, int i, const FieldVec& c0, const FieldVec& c10,
                                         const FieldVec& c11, const FieldVec& c12, const FieldVec& c13) {
  consider_corner_pair(best, i, 0, c0, c10);
  consider_corner_pair(best, i, 1, c0, c11);
  consider_corner_pair(best, i, 2, c0, c12);
  consider_corner_pair(best, i, 3, c0, c13);
}
// Compares all sixteen pairs. The corners of side 1 are computed once and reused in four rows,
// while those of side 0 are built as their row comes up.
IM_FIELD_VEC_OP CornerPair closest_corner_pair(const FieldVec& base0, const FieldVec& q0, const FieldVec& t0,
                                               const FieldVec& base1, const FieldVec& q1, const FieldVec& t1,
                                               float scale) {
  const FieldVec c10 = fv_lattice_point(base1, q1, t1, 0.0f, 0.0f, scale),
                 c11 = fv_lattice_point(base1, q1, t1, 1.0f, 0.0f, scale),
                 c12 = fv_lattice_point(base1, q1, t1, 0.0f, 1.0f, scale),
                 c13 = fv_lattice_point(base1, q1, t1, 1.0f, 1.0f, scale);
  const FieldVec c00 = fv_lattice_point(base0, q0, t0, 0.0f, 0.0f, scale);
  CornerPair best;  // corners 0 and 0 where no distance is below infinity
  best.c0 = c00;
  best.c1 = c10;
  consider_corner_row(best, 0, c00, c10, c11, c12, c13);
  consider_corner_row(best, 1, fv_lattice_point(base0, q0, t0, 1.0f, 0.0f, scale), c10, c11, c12, c13);
  consider_corner_row(best, 2, fv_lattice_point(base0, q0, t0, 0.0f, 1.0f, scale), c10, c11, c12, c13);
  consider_corner_row(best, 3, fv_lattice_point(base0, q0, t0, 1.0f, 1.0f, scale), c10, c11, c12, c13);
  return best;
}

// The lattice coordinates below the meeting point of the two tangent planes
// on both sides and the closest pair of corners above them.
struct ExtrinsicPair {
  int a0x, a0y, a1x, a1y;
  CornerPair best;
};
template <int N>
IM_FIELD_VEC_OP ExtrinsicPair extrinsic_pair(const Vector3f& p0_, const Vector3f& n0_, const Vector3f& q0_,
                                             const Vector3f& o0_, const Vector3f& p1_, const Vector3f& n1_,
                                             const Vector3f& q1_, const Vector3f& o1_, float scale, float inv_scale) {
  const FieldVec p0 = fv_load(p0_), n0 = fv_load(n0_), q0 = fv_load(q0_), o0 = fv_load(o0_);
  const FieldVec p1 = fv_load(p1_), n1 = fv_load(n1_), q1 = fv_load(q1_), o1 = fv_load(o1_);
  // p0 and p1 serve only to find m. Flooring both lattices at this common point selects the two
  // cells that face each other between the vertices, so four corners per side are enough to
  // search.
  const FieldVec m = fv_meeting_point(p0, n0, p1, n1);
  const FieldVec t0 = fv_second_step<N>(q0, n0), t1 = fv_second_step<N>(q1, n1);
  ExtrinsicPair r;
  fv_floor_coords<N>(o0, q0, t0, m, inv_scale, r.a0x, r.a0y);
  fv_floor_coords<N>(o1, q1, t1, m, inv_scale, r.a1x, r.a1y);
  // The cell corners become points in space here, since integer coordinates of two lattices with
  // different origins and directions cannot be compared directly.
  const FieldVec base0 = fv_lattice_point(o0, q0, t0, static_cast<float>(r.a0x), static_cast<float>(r.a0y), scale);
  const FieldVec base1 = fv_lattice_point(o1, q1, t1, static_cast<float>(r.a1x), static_cast<float>(r.a1y), scale);
  r.best = closest_corner_pair(base0, q0, t0, base1, q1, t1, scale);
  return r;
}

// Returns the closest pair of lattice points, one from each side. Both can differ from o0 and o1,
// unlike the intrinsic rule, which holds o0 fixed.
template <int N>
std::pair<Vector3f, Vector3f> pos_match_extrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0,
                                                  const Vector3f& o0, const Vector3f& p1, const Vector3f& n1,
                                                  const Vector3f& q1, const Vector3f& o1, float scale,
                                                  float inv_scale) {
  const ExtrinsicPair r = extrinsic_pair<N>(p0, n0, q0, o0, p1, n1, q1, o1, scale, inv_scale);
  return {fv_store(r.best.c0), fv_store(r.best.c1)};
}

// Each result counts steps in its own vertex's lattice, along that vertex's q and second step. The
// optional error is the squared distance between the two chosen points, not the distance.
template <int N>
std::pair<Vector2i, Vector2i> pos_coords_extrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0,
                                                   const Vector3f& o0, const Vector3f& p1, const Vector3f& n1,
                                                   const Vector3f& q1, const Vector3f& o1, float scale,
                                                   float inv_scale, float* error) {
  const ExtrinsicPair r = extrinsic_pair<N>(p0, n0, q0, o0, p1, n1, q1, o1, scale, inv_scale);
  const int bi = r.best.i, bj = r.best.j;
  if (error) *error = r.best.dist;
  // Adds the corner bits to the cell: with cell (2, -1), corner index 2 gives (2, 0) and index 3
  // gives (3, 0).
  return {Vector2i(r.a0x + (bi & 1), r.a0y + ((bi >> 1) & 1)), Vector2i(r.a1x + (bj & 1), r.a1y + ((bj >> 1) & 1))};
}

#undef IM_FIELD_VEC_OP

// Carries vertex 1's lattice into vertex 0's tangent plane about the meeting
// point of the two planes.
inline void transport(const Vector3f& p0, const Vector3f& n0, const Vector3f& p1, const Vector3f& n1,
                      const Vector3f& q1, const Vector3f& o1, Vector3f& q1t, Vector3f& o1t) {
  float c = n0.dot(n1);
  // Below this angle, about 0.8 degrees, the cross product is almost zero and dividing by its
  // squared length would be unstable, so the lattice is passed on unrotated.
  if (c < 0.9999f) {
    Vector3f m = plane_meeting_point(p0, n0, p1, n1);
    // The order n1 x n0 makes the rotation carry n1 onto n0; swapping the operands would turn the
    // lattice the wrong way.
    Vector3f a = n1.cross(n0);
    // The length of a is the sine of the angle between the unit normals, so rot is Rodrigues'
    // formula without normalising the axis or calling any trigonometric function.
    float inv = (1 - c) / a.squaredNorm();
    auto rot = [&](const Vector3f& v) -> Vector3f { return c * v + a.cross(v) + a * (a.dot(v) * inv); };
    q1t = rot(q1);
    // A position has to turn about a point the two planes share. Around m, an origin lying in
    // plane 1 ends up in plane 0; the direction q1 needs only the rotation.
    o1t = m + rot(o1 - m);
  } else {
    q1t = q1;
    o1t = o1;
  }
}

// Keeps o0 and returns the point of the transported lattice 1 nearest to it. The direction of
// vertex 0 plays no part, hence the unnamed parameter.
template <int N>
std::pair<Vector3f, Vector3f> pos_match_intrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f&,
                                                  const Vector3f& o0, const Vector3f& p1, const Vector3f& n1,
                                                  const Vector3f& q1, const Vector3f& o1, float scale,
                                                  float inv_scale) {
  Vector3f q1t, o1t;
  transport(p0, n0, p1, n1, q1, o1, q1t, o1t);
  // n0 is the normal here, not n1, because the transported lattice lies in vertex 0's plane and
  // its second step must be built there.
  return {o0, coords_to_point<N>(o1t, q1t, n0, round_coords<N>(o1t, q1t, n0, o0, scale, inv_scale), scale)};
}

// Side 0 always reports (0, 0), as o0 itself is the reference; the second value counts steps along
// the directions of lattice 1.
template <int N>
std::pair<Vector2i, Vector2i> pos_coords_intrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f&,
                                                   const Vector3f& o0, const Vector3f& p1, const Vector3f& n1,
                                                   const Vector3f& q1, const Vector3f& o1, float scale,
                                                   float inv_scale, float* error) {
  Vector3f q1t, o1t;
  transport(p0, n0, p1, n1, q1, o1, q1t, o1t);
  Vector2i c = round_coords<N>(o1t, q1t, n0, o0, scale, inv_scale);
  // Squared distance, as in the extrinsic version, so errors from both rules have the same unit.
  if (error) *error = (o0 - coords_to_point<N>(o1t, q1t, n0, c, scale)).squaredNorm();
  return {Vector2i(0, 0), c};
}

}  // namespace

// Rodrigues' rotation by 60 degrees about the unit vector n, with cosine 0.5 and sine 0.8660254.
// Passing -n reverses the cross product but leaves the term along n unchanged, which gives the
// turn by -60 degrees.
Vector3f turn60(const Vector3f& v, const Vector3f& n) {
  return 0.5f * (v + v.dot(n) * n) + 0.8660254f * n.cross(v);
}

// Rotates v by the smallest turn that takes n_from to n_to, so a tangent vector stays tangent and
// keeps its length. Nearly equal normals return v unchanged, with the same limit as transport, to
// avoid dividing by a vanishing squared length.
Vector3f carry_into_plane(const Vector3f& v, const Vector3f& n_from, const Vector3f& n_to) {
  float c = n_from.dot(n_to);
  if (c < 0.9999f) {
    Vector3f a = n_from.cross(n_to);
    return c * v + a.cross(v) + a * (a.dot(v) * (1 - c) / a.squaredNorm());
  }
  return v;
}

Vector3f plane_meeting_point(const Vector3f& p0, const Vector3f& n0, const Vector3f& p1, const Vector3f& n1) {
  return fv_store(fv_meeting_point(fv_load(p0), fv_load(n0), fv_load(p1), fv_load(n1)));
}

// The normal is not needed, since a half turn of a tangent vector is its negation; only the parity
// of k counts.
Vector3f rotate_steps_2(const Vector3f& q, const Vector3f&, int k) { return (k & 1) ? Vector3f(-q) : q; }

// k must be in 0 to 3 and is not reduced. Odd k selects the quarter turn n x q and k > 1 negates,
// so 0, 1, 2, 3 give q, n x q, -q and -(n x q).
Vector3f rotate_steps_4(const Vector3f& q, const Vector3f& n, int k) {
  float s = k > 1 ? -1.0f : 1.0f;
  return (k & 1) ? Vector3f(s * n.cross(q)) : Vector3f(s * q);
}

// Builds each multiple of 60 degrees from at most one turn60 call and a negation, which equals a
// half turn only for q perpendicular to n. For example k = 2 turns by -60 and negates: -60 + 180 =
// 120 degrees.
Vector3f rotate60(const Vector3f& q, const Vector3f& n, int k) {
  switch (k) {
    case 0: return q;
    case 1: return turn60(q, n);
    case 2: return -turn60(q, -n);
    case 3: return -q;
    case 4: return -turn60(q, n);
    case 5: return turn60(q, -n);
    // k is not wrapped, so callers have to reduce it to 0 to 5 before calling.
    default: throw std::runtime_error("rotate60: invalid argument");
  }
}

// N is pasted into the function names and also selects the template, so it must be a literal
// digit: 4 yields orientation_match_extrinsic_4, which calls match_extrinsic<4>.
#define IM_DEFINE_EXTRINSIC(N)                                                                                   \
  std::pair<Vector3f, Vector3f> orientation_match_extrinsic_##N(const Vector3f& q0, const Vector3f& n0,         \
                                                                const Vector3f& q1, const Vector3f& n1) {       \
    return match_extrinsic<N>(q0, n0, q1, n1);                                                                   \
  }                                                                                                              \
  std::pair<int, int> orientation_steps_extrinsic_##N(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, \
                                                      const Vector3f& n1) {                                     \
    return steps_extrinsic<N>(q0, n0, q1, n1);                                                                   \
  }
IM_DEFINE_EXTRINSIC(2)
IM_DEFINE_EXTRINSIC(4)
IM_DEFINE_EXTRINSIC(6)
#undef IM_DEFINE_EXTRINSIC

std::pair<Vector3f, Vector3f> orientation_match_intrinsic_2(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                                            const Vector3f& n1) {
  // Once q1 lies in the plane of n0, the only choice left is its sign.
  Vector3f T = carry_into_plane(q1, n1, n0);
  return {q0, sgn(q0.dot(T)) * T};
}

std::pair<Vector3f, Vector3f> orientation_match_intrinsic_4(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                                            const Vector3f& n1) {
  Vector3f T = carry_into_plane(q1, n1, n0);
  // T and its quarter turn u stand for all four directions up to sign; the larger absolute
  // projection of q0 picks one of them, and a tie goes to u.
  Vector3f u = n0.cross(T);
  float a = q0.dot(T), b = q0.dot(u);
  if (std::abs(a) > std::abs(b)) return {q0, sgn(a) * T};
  return {q0, sgn(b) * u};
}

std::pair<Vector3f, Vector3f> orientation_match_intrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                                            const Vector3f& n1) {
  Vector3f T = carry_into_plane(q1, n1, n0);
  // choose6 leaves the sign open, so it is applied below to make the result point to the same side
  // as q0.
  Choice6 c = choose6(q0, n0, T);
  return {q0, sgn(c.dot) * c.v};
}

// The first index is 0 in all the intrinsic step functions because q0 is not turned; the second is
// the number of steps that brings the carried q1 onto q0.
std::pair<int, int> orientation_steps_intrinsic_2(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                                  const Vector3f& n1) {
  Vector3f T = carry_into_plane(q1, n1, n0);
  return {0, q0.dot(T) > 0 ? 0 : 1};
}

std::pair<int, int> orientation_steps_intrinsic_4(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                                  const Vector3f& n1) {
  Vector3f T = carry_into_plane(q1, n1, n0);
  Vector3f u = n0.cross(T);
  float a = q0.dot(T), b = q0.dot(u);
  // T itself is 0 or 2 quarter turns away, u is 1 or 3. With n0 = n1 = (0, 0, 1), q0 = (1, 0, 0)
  // and q1 = (0, -1, 0), u is (1, 0, 0), a = 0 and b = 1, so the result is {0, 1}.
  if (std::abs(a) > std::abs(b)) return {0, a > 0 ? 0 : 2};
  return {0, b > 0 ? 1 : 3};
}

std::pair<int, int> orientation_steps_intrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                                  const Vector3f& n1) {
  Vector3f T = carry_into_plane(q1, n1, n0);
  Choice6 c = choose6(q0, n0, T);
  // Indexed by Choice6::which. The turns -60, 0 and +60 are 5, 0 and 1 steps modulo 6; a negative
  // dot adds three steps, giving 2, 3 and 4.
  static const int positive[3] = {5, 0, 1}, negative[3] = {2, 3, 4};
  return {0, c.dot > 0 ? positive[c.which] : negative[c.which]};
}

// N is the lattice kind here, 3 or 4, not the number of direction turns. The lattice_round and
// lattice_floor functions go from a point to coordinates and back, so they need scale and
// inv_scale to agree, whereas lattice_floor_coords uses inv_scale alone.
#define IM_DEFINE_POSITION(N)                                                                                         \
  std::pair<Vector3f, Vector3f> position_match_extrinsic_##N(                                                         \
      const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0, const Vector3f& p1,             \
      const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale, float inv_scale) {                     \
    return pos_match_extrinsic<N>(p0, n0, q0, o0, p1, n1, q1, o1, scale, inv_scale);                                  \
  }                                                                                                                   \
  std::pair<Vector3f, Vector3f> position_match_intrinsic_##N(                                                         \
      const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0, const Vector3f& p1,             \
      const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale, float inv_scale) {                     \
    return pos_match_intrinsic<N>(p0, n0, q0, o0, p1, n1, q1, o1, scale, inv_scale);                                  \
  }                                                                                                                   \
  std::pair<Vector2i, Vector2i> position_coords_extrinsic_##N(                                                        \
      const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0, const Vector3f& p1,             \
      const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale, float inv_scale, float* error) {       \
    return pos_coords_extrinsic<N>(p0, n0, q0, o0, p1, n1, q1, o1, scale, inv_scale, error);                          \
  }                                                                                                                   \
  std::pair<Vector2i, Vector2i> position_coords_intrinsic_##N(                                                        \
      const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0, const Vector3f& p1,             \
      const Vector3f& n1, const Vector3f& q1, const Vector3f& o1, float scale, float inv_scale, float* error) {       \
    return pos_coords_intrinsic<N>(p0, n0, q0, o0, p1, n1, q1, o1, scale, inv_scale, error);                          \
  }                                                                                                                   \
  Vector3f lattice_round_##N(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float scale, \
                             float inv_scale) {                                                                       \
    return coords_to_point<N>(o, q, n, round_coords<N>(o, q, n, p, scale, inv_scale), scale);                         \
  }                                                                                                                   \
  Vector3f lattice_floor_##N(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float scale, \
                             float inv_scale) {                                                                       \
    return coords_to_point<N>(o, q, n, floor_coords<N>(o, q, n, p, inv_scale), scale);                                \
  }                                                                                                                   \
  Vector2i lattice_round_coords_##N(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p,       \
                                    float scale, float inv_scale) {                                                   \
    return round_coords<N>(o, q, n, p, scale, inv_scale);                                                             \
  }                                                                                                                   \
  Vector2i lattice_floor_coords_##N(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p,       \
                                    float, float inv_scale) {                                                         \
    return floor_coords<N>(o, q, n, p, inv_scale);                                                                    \
  }
IM_DEFINE_POSITION(3)
IM_DEFINE_POSITION(4)
#undef IM_DEFINE_POSITION

Vector2i rotate_coords_2(const Vector2i& c, int k) { return (k & 1) ? Vector2i(-c) : c; }

// Coordinates of the same lattice point after turning it by k quarter turns, for k in 0 to 3. A
// quarter turn maps q to t and t to -q, so (x, y) becomes (-y, x): (2, 1) gives (-1, 2), (-2, -1)
// and (1, -2) for k = 1, 2, 3.
Vector2i rotate_coords_4(const Vector2i& c, int k) {
  Vector2i r = c;
  if (k & 1) r = Vector2i(-r.y(), r.x());
  if (k > 1) r = -r;
  return r;
}

// A turn by 60 degrees maps q to t and t to t - q, so (x, y) becomes (-y, x + y). From (1, 0) the
// steps are (0, 1), (-1, 1), (-1, 0): three of them negate the input and six restore it. A
// negative k leaves c unchanged.
Vector2i rotate_coords_6(const Vector2i& c, int k) {
  Vector2i r = c;
  for (int i = 0; i < k; ++i) r = Vector2i(-r.y(), r.x() + r.y());
  return r;
}

}  // namespace InstantMeshes
