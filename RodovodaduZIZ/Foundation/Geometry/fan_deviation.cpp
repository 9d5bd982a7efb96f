// FanDeviation: the largest distance from a segment to a vertex fan, as
// the maximum of the lower envelope of the squared distances to the fan's
// points, edges and triangles along the segment.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"
#include "optimal_3d_polygon_triangulation.h"

namespace Nomo {

namespace {

using V3 = GeVector3<double>;
using Piece = FanDeviation::QuadraticPiece;
using Entry = FanDeviation::EnvelopeEntry;
using Envelope = FanDeviation::Envelope;

// Every float converts to double exactly, so rounding starts only with the arithmetic that
// follows.
V3 widen(const GePoint3<float>& p) { return {p.x, p.y, p.z}; }
V3 widen(const GeVector3<float>& p) { return {p.x, p.y, p.z}; }

// Stores a t^2 + b t + c on [t0, t1] with the place of its minimum, which is the vertex -b / (2a)
// clamped to the interval. The tests are multiplied through by 2a, which is valid because the
// callers pass sums of squares, so a is not negative. For a = 1, b = -1 on [0, 1] neither end
// applies and t_min is 0.5.
Piece make_piece(double a, double b, double c, double t0, double t1) {
  Piece p{a, b, c, t0, t1, t0};
  if (t0 < t1) {
    if (a != 0.0) {
      if (2 * a * t0 >= -b)
        p.t_min = t0;
      else if (-b >= 2 * a * t1)
        p.t_min = t1;
      else
        p.t_min = -b / (2 * a);
    } else {
      // A straight line has its minimum at an end: the far one when it falls, otherwise the near
      // one.
      p.t_min = b < 0 ? t1 : t0;
    }
  }
  return p;
}

FanDeviation::Plane make_plane(const GeVector3<float>& normal, const GePoint3<float>& point) {
  FanDeviation::Plane plane;
  plane.normal = normal;
  // Chosen so that normal.dot(x) + offset is zero on the plane and positive on the side the normal
  // points to.
  plane.offset = -widen(point).dot(widen(normal));
  return plane;
}

// Points strictly inside (lo, hi) where f and g are equal, ascending.
int crossings(const Piece& f, const Piece& g, double lo, double hi, double out[2]) {
  // Solves f - g = 0. For t^2 and (t - 1)^2 the quadratic terms cancel, leaving 2t - 1 = 0 and one
  // crossing at 0.5.
  const double da = f.a - g.a, db = f.b - g.b, dc = f.c - g.c;
  double roots[2];
  int nr = 0;
  if (da != 0.0) {
    const double disc = db * db - 4 * da * dc;
    // A zero discriminant means the curves touch without changing order, so no cut is needed
    // there.
    if (disc > 0.0) {
      const double s = std::sqrt(disc);
      double r0 = (-db - s) / (2 * da), r1 = (-db + s) / (2 * da);
      // A negative da reverses the two roots, and lower_of needs them ascending.
      if (r1 < r0) std::swap(r0, r1);
      roots[nr++] = r0;
      roots[nr++] = r1;
    }
  } else if (db != 0.0) {
    roots[nr++] = -dc / db;
  }
  int count = 0;
  for (int i = 0; i < nr; ++i)
    if (roots[i] > lo && roots[i] < hi) out[count++] = roots[i];
  return count;
}

// An envelope under construction in a buffer sized beforehand: entries
// [0, size) of data.
struct Sink {
  // Borrowed from an Envelope, whose storage must not be resized while a sink or span refers to
  // it. Nothing here checks the capacity; sink_for must have been asked for enough.
  Entry* data;
  std::size_t size;

  void append(double t0, double t1, const Piece* piece) {
    // Drops empty intervals, and also those with a NaN end, since the comparison is then false.
    if (!(t0 < t1)) return;
    // Adjoining stretches of the same piece become one entry, so cuts made by the sweep do not
    // pile up from level to level.
    if (size > 0 && data[size - 1].piece == piece && data[size - 1].t1 == t0) {
      data[size - 1].t1 = t1;
      return;
    }
    data[size++] = {t0, t1, piece};
  }
};

// An envelope in a buffer: entries [0, size) of data.
struct Span {
  const Entry* data;
  std::size_t size;
};

// Makes `buffer` hold at least `count` entries and returns an empty sink on it.
Sink sink_for(Envelope& buffer, std::size_t count) {
  // Buffers only grow, so they may hold stale entries from an earlier query; the size in the sink
  // or span counts, not that of the buffer.
  if (buffer.size() < count) buffer.resize(std::max(count, 2 * buffer.size()));
  return {buffer.data(), 0};
}

// The lower of two pieces over [lo, hi], split at their crossings.
void lower_of(const Piece* f, const Piece* g, double lo, double hi, Sink& out) {
  double cuts[2];
  const int nc = crossings(*f, *g, lo, hi, cuts);
  double start = lo;
  for (int i = 0; i <= nc; ++i) {
    const double end = i < nc ? cuts[i] : hi;
    // The order of f and g cannot change between two neighbouring cuts, so one sample in the
    // middle decides the whole stretch. With t^2 and (t - 1)^2 on [0, 1], the sample at 0.25 picks
    // the first and the one at 0.75 the second. A tie goes to f.
    const double mid = start + 0.5 * (end - start);
    const bool use_f = f->at(mid) <= g->at(mid);
    out.append(start, end, use_f ? f : g);
    start = end;
  }
}

// Sweeps two envelopes in increasing t. Every step advances to the next
// boundary of either list, so the sweep ends even on non-finite input
// (then reported as a failure). Each step ends at one of the at most
// 2 (|A| + |B|) boundaries and writes at most three entries.
bool merge_envelopes(Span A, Span B, Envelope& buffer, Span& result) {
  Sink out = sink_for(buffer, 6 * (A.size + B.size) + 3);
  const std::size_t na = A.size, nb = B.size;
  std::size_t i = 0, j = 0;
  // Starting below every entry makes the first step a jump to the earliest start. With A on [0, 1]
  // and B on [0.25, 0.5], t then goes 0, 0.25, 0.5, 1: A alone, the lower of both, and A alone
  // again.
  double t = -std::numeric_limits<double>::infinity();
  bool ok = true;
  while (i < na || j < nb) {
    while (i < na && !(A.data[i].t1 > t)) ++i;
    while (j < nb && !(B.data[j].t1 > t)) ++j;
    if (i >= na && j >= nb) break;
    const bool a_here = i < na && A.data[i].t0 <= t;
    const bool b_here = j < nb && B.data[j].t0 <= t;
    if (!a_here && !b_here) {
      // Jump to the entry that starts first.
      const double next_a = i < na ? A.data[i].t0 : std::numeric_limits<double>::infinity();
      const double next_b = j < nb ? B.data[j].t0 : std::numeric_limits<double>::infinity();
      const double next = std::min(next_a, next_b);
      if (!(next > t)) {
        ok = false;
        NOMO_ASSERT(false);
        break;
      }
      t = next;
      continue;
    }
    double end;
    if (a_here && b_here) {
      end = std::min(A.data[i].t1, B.data[j].t1);
      lower_of(A.data[i].piece, B.data[j].piece, t, end, out);
    } else if (a_here) {
      end = A.data[i].t1;
      // A lone entry may run only until the other list begins again, because from there on the two
      // must be compared.
      if (j < nb) end = std::min(end, B.data[j].t0);
      out.append(t, end, A.data[i].piece);
    } else {
      end = B.data[j].t1;
      if (i < na) end = std::min(end, A.data[i].t0);
      out.append(t, end, B.data[j].piece);
    }
    if (!(end > t)) {
      ok = false;
      NOMO_ASSERT(false);
      break;
    }
    t = end;
  }
  result = {out.data, out.size};
  return ok;
}

// Halving: the envelope goes to `buffer`, the two halves to the scratch
// pair of this level, deeper levels use the pairs after it.
bool build_envelope(const Piece* pieces, int k, Envelope& buffer, Envelope* scratch, Span& result) {
  // Entries point at the pieces themselves, so the piece array must stay in place until the
  // maximum has been read.
  result = {buffer.data(), 0};
  if (k == 0) return true;
  if (k == 1) {
    if (!(pieces[0].t0 < pieces[0].t1)) Message::assert_condition(false, "t0 < t1", __FILE__, __LINE__);
    Sink out = sink_for(buffer, 1);
    out.append(pieces[0].t0, pieces[0].t1, &pieces[0]);
    result = {out.data, out.size};
    return true;
  }
  Span left, right;
  const int half = k / 2;
  // The finished left half rests in scratch[0], which the right half does not touch, so both
  // halves can share the deeper pairs from scratch + 2 on.
  bool ok = build_envelope(pieces, half, scratch[0], scratch + 2, left);
  // The call stands before && ok so that it runs even after a failure on the left; otherwise right
  // would be read unset by the merge.
  ok = build_envelope(pieces + half, k - half, scratch[1], scratch + 2, right) && ok;
  return merge_envelopes(left, right, buffer, result) && ok;
}

double envelope_maximum(Span E) {
  double best = 0.0;
  for (std::size_t i = 0; i < E.size; ++i) {
    const Entry& e = E.data[i];
    const double a = e.piece->at(e.t0), b = e.piece->at(e.t1);
    // NaN is tested explicitly because std::max(best, v) would keep best and lose it.
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    // A piece with a >= 0 is convex, so over an entry it is highest at one of the two ends.
    double v = std::max(a, b);
    if (e.t0 < e.piece->t_min && e.piece->t_min < e.t1) v = std::max(v, e.piece->at(e.piece->t_min));
    best = std::max(best, v);
  }
  return best;
}

}  // namespace

FanDeviation::FanDeviation(int n, const GePoint3<float>* ring, bool closed, const GePoint3<float>& centre) {
  reset(n, ring, closed, centre);
}

void FanDeviation::reset(int n, const GePoint3<float>* ring, bool closed, const GePoint3<float>& centre) {
  _closed = closed;
  _finite = true;
  _points.clear();
  _edges.clear();
  _prisms.clear();
  _points.reserve(static_cast<std::size_t>(n) + 1);
  _edges.reserve(2 * static_cast<std::size_t>(n));
  _prisms.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) _points.push_back(widen(ring[i]));
  // The centre goes last, at index n, after the ring points; the edge loop below relies on this.
  _points.push_back(widen(centre));
  for (const V3& p : _points) _finite = _finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
  // A closed ring has one more triangle, joining the last ring point to the first.
  const int count = closed ? n : n - 1;
  for (int i = 0; i < count; ++i) {
    const GePoint3<float>& A = centre;
    const GePoint3<float>& B = ring[i];
    const GePoint3<float>& C = ring[(i + 1) % n];
    V3 N = (widen(B) - widen(A)).cross(widen(C) - widen(A));
    // A triangle without a usable normal, NaN included, gets no prism; its points and edges still
    // take part.
    if (!(N.normalize() > 0.0)) continue;
    const GeVector3<float> Nf(static_cast<float>(N.x), static_cast<float>(N.y), static_cast<float>(N.z));
    FanPrism prism;
    const GePoint3<float>* corners[3] = {&A, &B, &C};
    for (int s = 0; s < 3; ++s) {
      const GePoint3<float>& P = *corners[s];
      const GePoint3<float>& Q = *corners[(s + 1) % 3];
      // The cross product of the triangle normal with a side, taken in corner order, points into
      // the triangle. A point projects inside when all three side values are at least zero; only
      // their sign matters, so these normals keep their length.
      const V3 side = N.cross(widen(Q) - widen(P));
      const GeVector3<float> sf(static_cast<float>(side.x), static_cast<float>(side.y), static_cast<float>(side.z));
      const GePoint3<float> mid(static_cast<float>((double(P.x) + Q.x) / 2), static_cast<float>((double(P.y) + Q.y) / 2),
                                static_cast<float>((double(P.z) + Q.z) / 2));
      prism.sides[s] = make_plane(sf, mid);
    }
    const GePoint3<float> G(static_cast<float>((double(A.x) + B.x + C.x) * 0.333333333333333),
                            static_cast<float>((double(A.y) + B.y + C.y) * 0.333333333333333),
                            static_cast<float>((double(A.z) + B.z + C.z) * 0.333333333333333));
    prism.base = make_plane(Nf, G);
    _prisms.push_back(prism);
  }
  auto add_edge = [&](const V3& p, const V3& q) {
    // Coinciding ends have no direction, and the point pieces already cover the spot.
    if (p == q) return;
    FanEdge e;
    e.p = p;
    e.q = q;
    e.d = q - p;
    e.d2 = e.d.dot(e.d);
    e.dp = e.d.dot(p);
    // Queries take u.dot(w)^2 + v.dot(w)^2 as the squared distance to the edge's line, so u and v
    // must be unit vectors at right angles to d and to each other.
    GeomUtils::perpendicular_frame(e.d, e.u, e.v);
    _edges.push_back(e);
  };
  for (int i = 0; i < n; ++i) {
    add_edge(_points[i], _points[n]);
    if (closed || i + 1 < n) add_edge(_points[i], _points[(i + 1) % n]);
  }
  // Sized for the most pieces a query makes; queries fill a prefix.
  _point_pieces.resize(_points.size());
  _other_pieces.resize(_edges.size() + _prisms.size());
  // One scratch pair per halving level of the larger piece list; the
  // buffers grow on first use.
  const std::size_t most = std::max(_points.size(), _edges.size() + _prisms.size());
  // Rounds log2 up: 5 pieces halve into 2 and 3, then 1 and 2, then 1 and 1, which is 3 levels and
  // 8 buffers with the spare pair.
  std::size_t levels = 0;
  while ((std::size_t(1) << levels) < most) ++levels;
  if (_scratch.size() < 2 * levels + 2) _scratch.resize(2 * levels + 2);
}

// Moves P(t) = P0 + t D along the segment for t in [0, 1] and writes squared distances as
// quadratics in t. The pieces and envelopes are built in member buffers, so one object cannot
// serve two queries at once.
double FanDeviation::segment_deviation(const GePoint3<float>& p0f, const GePoint3<float>& p1f) {
  const V3 P0 = widen(p0f), P1 = widen(p1f);
  const V3 D = P1 - P0;
  if (!_finite) return std::numeric_limits<double>::infinity();
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(P0[k]) || !std::isfinite(P1[k])) return std::numeric_limits<double>::infinity();
  Piece* const point_pieces = _point_pieces.data();
  Piece* const other_pieces = _other_pieces.data();
  int num_points = 0, num_others = 0;
  const double a = D.dot(D);
  // Point pieces span the whole of [0, 1], so the final envelope has no gaps even where no edge or
  // triangle applies.
  for (const V3& q : _points) {
    const V3 w = P0 - q;
    const double b = 2 * w.dot(D);
    Piece p{a, b, w.dot(w), 0.0, 1.0, 0.0};
    if (a == 0.0)
      p.t_min = b >= 0 ? 0.0 : 1.0;
    else
      p.t_min = b >= 0 ? 0.0 : (2 * a <= -b ? 1.0 : -b / (2 * a));
    point_pieces[num_points++] = p;
  }
  for (const FanEdge& edge : _edges) {
    const double e = edge.d.dot(D);
    // The foot of P(t) lies on the edge while f <= e t <= g. For an edge from x = 1 to 3 and a
    // segment from x = 0 to 4 along it, e = 8, f = 2 and g = 6, so t runs from 0.25 to 0.75.
    const double f = edge.dp - edge.d.dot(P0);
    const double g = f + edge.d2;
    double t0, t1;
    if (e > 0) {
      if (f > e || g < 0) continue;
      t0 = std::max(f / e, 0.0);
      t1 = std::min(g / e, 1.0);
    } else if (e < 0) {
      // Dividing by a negative e swaps the limits, so g gives the start and f the end.
      if (f > 0 || g < e) continue;
      t0 = std::max(g / e, 0.0);
      t1 = std::min(f / e, 1.0);
    } else {
      // At right angles to the edge the foot stays put, so the piece covers the whole segment or
      // none of it.
      if (!(f <= 0 && 0 <= g)) continue;
      t0 = 0.0;
      t1 = 1.0;
    }
    if (!(t0 < t1)) continue;
    const V3 w = P0 - edge.p;
    const double a0 = edge.u.dot(w), a1 = edge.u.dot(D), b0 = edge.v.dot(w), b1 = edge.v.dot(D);
    other_pieces[num_others++] = make_piece(a1 * a1 + b1 * b1, 2 * (a0 * a1 + b0 * b1), a0 * a0 + b0 * b0, t0, t1);
  }
  for (const FanPrism& prism : _prisms) {
    double lo = 0.0, hi = 1.0;
    bool empty = false;
    for (const Plane& side : prism.sides) {
      const V3 S = widen(side.normal);
      const double m = S.dot(D);
      // Being inside this side means m t >= o. A positive m raises lo and a negative one lowers
      // hi: m = 2 and o = 1 turn [0, 1] into [0.5, 1]. Comparing products first keeps the division
      // to quotients that fall within the current range.
      const double o = -(S.dot(P0) + side.offset);
      if (m > 0) {
        if (o > m * hi)
          lo = hi;
        else if (o > m * lo)
          lo = o / m;
      } else if (m < 0) {
        if (o > m * lo)
          hi = lo;
        else if (o > m * hi)
          hi = o / m;
      } else if (o > 0) {
        lo = hi;
      }
      if (hi <= lo) {
        empty = true;
        break;
      }
    }
    if (empty) continue;
    const V3 N = widen(prism.base.normal);
    // The plane value runs linearly as h + k t, and its square gives the three coefficients.
    const double k = N.dot(D), h = N.dot(P0) + prism.base.offset;
    other_pieces[num_others++] = make_piece(k * k, 2 * k * h, h * h, lo, hi);
  }
  Span points, others, all;
  // Both builds may use the same scratch because each result lands in a member buffer of its own.
  bool ok = build_envelope(point_pieces, num_points, _point_envelope, _scratch.data(), points);
  ok = build_envelope(other_pieces, num_others, _other_envelope, _scratch.data(), others) && ok;
  ok = merge_envelopes(others, points, _envelope, all) && ok;
  const double maximum = envelope_maximum(all);
  // A failed sweep or a non-finite maximum is reported as infinitely far, never as a small
  // deviation.
  if (!ok || !std::isfinite(maximum)) return std::numeric_limits<double>::infinity();
  return std::sqrt(maximum);
}

}  // namespace Nomo
