#include "field.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace InstantMeshes {

namespace {

inline float sgn(float x) { return std::copysign(1.0f, x); }

// Extrinsic candidate search shared by the match and index rules: returns
// the best pair (i, j) and fills the candidates.
template <int N>
struct Candidates {
  static constexpr int K = N == 2 ? 1 : (N == 4 ? 2 : 3);
  Vector3f A[K], B[K];
  int i = 0, j = 0;
  float dot = 0;

  Candidates(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1) {
    if constexpr (N == 2) {
      A[0] = q0;
      B[0] = q1;
    } else if constexpr (N == 4) {
      A[0] = q0;
      A[1] = n0.cross(q0);
      B[0] = q1;
      B[1] = n1.cross(q1);
    } else {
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
        if (score > best) {
          best = score;
          i = a;
          j = b;
        }
      }
    }
    dot = A[i].dot(B[j]);
  }
};

template <int N>
std::pair<Vector3f, Vector3f> match_extrinsic(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                              const Vector3f& n1) {
  Candidates<N> c(q0, n0, q1, n1);
  return {c.A[c.i], sgn(c.dot) * c.B[c.j]};
}

template <int N>
std::pair<int, int> steps_extrinsic(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1) {
  if constexpr (N == 2) {
    return {0, q0.dot(q1) < 0 ? 1 : 0};
  } else {
    Candidates<N> c(q0, n0, q1, n1);
    return {c.i, c.dot < 0 ? c.j + N / 2 : c.j};
  }
}

// Intrinsic 6-fold choice: 0 = R-, 1 = T, 2 = R+.
struct Choice6 {
  Vector3f v;
  float dot;
  int which;
};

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
  if constexpr (N == 4)
    return n.cross(q);
  else
    return turn60(q, n);
}

template <int N>
inline Vector2i floor_coords(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p,
                             float inv_scale) {
  Vector3f t = second_step<N>(q, n);
  Vector3f d = p - o;
  if constexpr (N == 4) {
    return Vector2i(static_cast<int>(std::floor(q.dot(d) * inv_scale)),
                    static_cast<int>(std::floor(t.dot(d) * inv_scale)));
  } else {
    float u = q.dot(d), v = t.dot(d);
    return Vector2i(static_cast<int>(std::floor((4 * u - 2 * v) * 0.33333334f * inv_scale)),
                    static_cast<int>(std::floor((4 * v - 2 * u) * 0.33333334f * inv_scale)));
  }
}

template <int N>
inline Vector2i round_coords(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float scale,
                             float inv_scale) {
  Vector3f t = second_step<N>(q, n);
  if constexpr (N == 4) {
    Vector3f d = p - o;
    return Vector2i(static_cast<int>(std::round(q.dot(d) * inv_scale)),
                    static_cast<int>(std::round(t.dot(d) * inv_scale)));
  } else {
    Vector2i base = floor_coords<3>(o, q, n, p, inv_scale);
    float best = std::numeric_limits<float>::infinity();
    Vector2i result = base;
    for (int i = 0; i < 4; ++i) {
      Vector2i c(base.x() + (i & 1), base.y() + ((i >> 1) & 1));
      Vector3f pt = o + scale * (static_cast<float>(c.x()) * q + static_cast<float>(c.y()) * t);
      float dist = (pt - p).squaredNorm();
      if (dist < best) {
        best = dist;
        result = c;
      }
    }
    return result;
  }
}

template <int N>
inline Vector3f coords_to_point(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector2i& c,
                                float scale) {
  Vector3f t = second_step<N>(q, n);
  return o + scale * (static_cast<float>(c.x()) * q + static_cast<float>(c.y()) * t);
}

// Of the four lattice corners above base0 (steps q0, t0) and the four above
// base1 (steps q1, t1), the closest pair: corner indices (bit 0 one step
// along q, bit 1 one along t) and their squared distance.
struct CornerPair {
  int i = 0, j = 0;
  float dist = std::numeric_limits<float>::infinity();
};
inline CornerPair closest_corner_pair(const Vector3f& base0, const Vector3f& q0, const Vector3f& t0,
                                      const Vector3f& base1, const Vector3f& q1, const Vector3f& t1, float scale) {
  CornerPair best;
  // The corners above base1, each made once.
  Vector3f c1[4];
  for (int j = 0; j < 4; ++j)
    c1[j] = base1 + scale * (static_cast<float>(j & 1) * q1 + static_cast<float>((j >> 1) & 1) * t1);
  for (int i = 0; i < 4; ++i) {
    Vector3f c0 = base0 + scale * (static_cast<float>(i & 1) * q0 + static_cast<float>((i >> 1) & 1) * t0);
    for (int j = 0; j < 4; ++j) {
      float dist = (c0 - c1[j]).squaredNorm();
      if (dist < best.dist) {
        best.dist = dist;
        best.i = i;
        best.j = j;
      }
    }
  }
  return best;
}

template <int N>
std::pair<Vector3f, Vector3f> pos_match_extrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0,
                                                  const Vector3f& o0, const Vector3f& p1, const Vector3f& n1,
                                                  const Vector3f& q1, const Vector3f& o1, float scale,
                                                  float inv_scale) {
  Vector3f m = plane_meeting_point(p0, n0, p1, n1);
  Vector3f t0 = second_step<N>(q0, n0), t1 = second_step<N>(q1, n1);
  Vector3f base0 = coords_to_point<N>(o0, q0, n0, floor_coords<N>(o0, q0, n0, m, inv_scale), scale);
  Vector3f base1 = coords_to_point<N>(o1, q1, n1, floor_coords<N>(o1, q1, n1, m, inv_scale), scale);
  const CornerPair best = closest_corner_pair(base0, q0, t0, base1, q1, t1, scale);
  const int bi = best.i, bj = best.j;
  return {base0 + scale * (static_cast<float>(bi & 1) * q0 + static_cast<float>((bi >> 1) & 1) * t0),
          base1 + scale * (static_cast<float>(bj & 1) * q1 + static_cast<float>((bj >> 1) & 1) * t1)};
}

template <int N>
std::pair<Vector2i, Vector2i> pos_coords_extrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0,
                                                   const Vector3f& o0, const Vector3f& p1, const Vector3f& n1,
                                                   const Vector3f& q1, const Vector3f& o1, float scale,
                                                   float inv_scale, float* error) {
  Vector3f m = plane_meeting_point(p0, n0, p1, n1);
  Vector3f t0 = second_step<N>(q0, n0), t1 = second_step<N>(q1, n1);
  Vector2i a0 = floor_coords<N>(o0, q0, n0, m, inv_scale);
  Vector2i a1 = floor_coords<N>(o1, q1, n1, m, inv_scale);
  Vector3f base0 = coords_to_point<N>(o0, q0, n0, a0, scale);
  Vector3f base1 = coords_to_point<N>(o1, q1, n1, a1, scale);
  const CornerPair best = closest_corner_pair(base0, q0, t0, base1, q1, t1, scale);
  const int bi = best.i, bj = best.j;
  if (error) *error = best.dist;
  return {Vector2i(a0.x() + (bi & 1), a0.y() + ((bi >> 1) & 1)), Vector2i(a1.x() + (bj & 1), a1.y() + ((bj >> 1) & 1))};
}

// Carries vertex 1's lattice into vertex 0's tangent plane about the meeting
// point of the two planes.
inline void transport(const Vector3f& p0, const Vector3f& n0, const Vector3f& p1, const Vector3f& n1,
                      const Vector3f& q1, const Vector3f& o1, Vector3f& q1t, Vector3f& o1t) {
  float c = n0.dot(n1);
  if (c < 0.9999f) {
    Vector3f m = plane_meeting_point(p0, n0, p1, n1);
    Vector3f a = n1.cross(n0);
    float inv = (1 - c) / a.squaredNorm();
    auto rot = [&](const Vector3f& v) -> Vector3f { return c * v + a.cross(v) + a * (a.dot(v) * inv); };
    q1t = rot(q1);
    o1t = m + rot(o1 - m);
  } else {
    q1t = q1;
    o1t = o1;
  }
}

template <int N>
std::pair<Vector3f, Vector3f> pos_match_intrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f&,
                                                  const Vector3f& o0, const Vector3f& p1, const Vector3f& n1,
                                                  const Vector3f& q1, const Vector3f& o1, float scale,
                                                  float inv_scale) {
  Vector3f q1t, o1t;
  transport(p0, n0, p1, n1, q1, o1, q1t, o1t);
  return {o0, coords_to_point<N>(o1t, q1t, n0, round_coords<N>(o1t, q1t, n0, o0, scale, inv_scale), scale)};
}

template <int N>
std::pair<Vector2i, Vector2i> pos_coords_intrinsic(const Vector3f& p0, const Vector3f& n0, const Vector3f&,
                                                   const Vector3f& o0, const Vector3f& p1, const Vector3f& n1,
                                                   const Vector3f& q1, const Vector3f& o1, float scale,
                                                   float inv_scale, float* error) {
  Vector3f q1t, o1t;
  transport(p0, n0, p1, n1, q1, o1, q1t, o1t);
  Vector2i c = round_coords<N>(o1t, q1t, n0, o0, scale, inv_scale);
  if (error) *error = (o0 - coords_to_point<N>(o1t, q1t, n0, c, scale)).squaredNorm();
  return {Vector2i(0, 0), c};
}

}  // namespace

Vector3f turn60(const Vector3f& v, const Vector3f& n) {
  return 0.5f * (v + v.dot(n) * n) + 0.8660254f * n.cross(v);
}

Vector3f carry_into_plane(const Vector3f& v, const Vector3f& n_from, const Vector3f& n_to) {
  float c = n_from.dot(n_to);
  if (c < 0.9999f) {
    Vector3f a = n_from.cross(n_to);
    return c * v + a.cross(v) + a * (a.dot(v) * (1 - c) / a.squaredNorm());
  }
  return v;
}

Vector3f plane_meeting_point(const Vector3f& p0, const Vector3f& n0, const Vector3f& p1, const Vector3f& n1) {
  float c = n0.dot(n1);
  float d0 = n0.dot(p1 - p0), d1 = n1.dot(p0 - p1);
  float w = 1.0f / (1.0f - c * c + 0.0001f);
  float l1 = 2 * w * (d1 - d0 * c), l0 = 2 * w * (d0 - d1 * c);
  return 0.5f * (p0 + p1) - 0.25f * (l1 * n1 + l0 * n0);
}

Vector3f rotate_steps_2(const Vector3f& q, const Vector3f&, int k) { return (k & 1) ? Vector3f(-q) : q; }

Vector3f rotate_steps_4(const Vector3f& q, const Vector3f& n, int k) {
  float s = k > 1 ? -1.0f : 1.0f;
  return (k & 1) ? Vector3f(s * n.cross(q)) : Vector3f(s * q);
}

Vector3f rotate60(const Vector3f& q, const Vector3f& n, int k) {
  switch (k) {
    case 0: return q;
    case 1: return turn60(q, n);
    case 2: return -turn60(q, -n);
    case 3: return -q;
    case 4: return -turn60(q, n);
    case 5: return turn60(q, -n);
    default: throw std::runtime_error("rotate60: invalid argument");
  }
}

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
  Vector3f T = carry_into_plane(q1, n1, n0);
  return {q0, sgn(q0.dot(T)) * T};
}

std::pair<Vector3f, Vector3f> orientation_match_intrinsic_4(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                                            const Vector3f& n1) {
  Vector3f T = carry_into_plane(q1, n1, n0);
  Vector3f u = n0.cross(T);
  float a = q0.dot(T), b = q0.dot(u);
  if (std::abs(a) > std::abs(b)) return {q0, sgn(a) * T};
  return {q0, sgn(b) * u};
}

std::pair<Vector3f, Vector3f> orientation_match_intrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                                            const Vector3f& n1) {
  Vector3f T = carry_into_plane(q1, n1, n0);
  Choice6 c = choose6(q0, n0, T);
  return {q0, sgn(c.dot) * c.v};
}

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
  if (std::abs(a) > std::abs(b)) return {0, a > 0 ? 0 : 2};
  return {0, b > 0 ? 1 : 3};
}

std::pair<int, int> orientation_steps_intrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                                  const Vector3f& n1) {
  Vector3f T = carry_into_plane(q1, n1, n0);
  Choice6 c = choose6(q0, n0, T);
  static const int positive[3] = {5, 0, 1}, negative[3] = {2, 3, 4};
  return {0, c.dot > 0 ? positive[c.which] : negative[c.which]};
}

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

Vector2i rotate_coords_4(const Vector2i& c, int k) {
  Vector2i r = c;
  if (k & 1) r = Vector2i(-r.y(), r.x());
  if (k > 1) r = -r;
  return r;
}

Vector2i rotate_coords_6(const Vector2i& c, int k) {
  Vector2i r = c;
  for (int i = 0; i < k; ++i) r = Vector2i(-r.y(), r.x() + r.y());
  return r;
}

}  // namespace InstantMeshes
