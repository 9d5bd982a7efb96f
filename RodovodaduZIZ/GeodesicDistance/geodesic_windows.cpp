/*
 * Carries distance windows from one mesh edge to the next across a triangle. Each edge holds a
 * gapless, ordered list of segments, and a segment stores its source unfolded into the plane of
 * the edge plus the distance already travelled to that source. Edges::propagate maps one segment
 * into the frame of a next edge, forms up to three candidates and splits the existing list between
 * old segments and candidates by shorter distance. New windows, and queued ones whose interval
 * changed, go into SegmentQueue under a key computed from their interval, so they must leave it
 * before being altered. In an edge's frame v0 is the origin, v1 lies on the positive x axis,
 * sources have y <= 0 and the target is unfolded above.
 */
#include "geodesic_windows.h"

#include <algorithm>
#include <cmath>

#include "Math/numeric_utils.h"
#include "Mesh/mesh_topology.h"
#include "Programming/message.h"
#include "geodesic_distance.h"

namespace Nomo {
namespace Geodesic {

namespace {

// Fractions of the mesh's length scale.
constexpr double kSourceSideTolerance = 1.0e-6;
// Used only by the assertions that a window being extended really adjoins the new piece.
constexpr double kExtendTolerance = 1.0e-4;

// Whether two interval ends agree within `fraction` of the larger of their
// size and the mesh's length scale.
bool ends_agree(double a, double b, double fraction, double scale) {
  // Including the scale keeps the allowance from shrinking to nothing for ends near 0.
  return std::abs(a - b) <= fraction * std::max({std::abs(a), std::abs(b), scale});
}

double norm(double x, double y) { return std::sqrt(x * x + y * y); }
double dist(const Point2& a, const Point2& b) { return norm(a.x - b.x, a.y - b.y); }

// Maps points of the current edge frame into the frame of a next edge whose
// v0 and v1 lie at dst0 and dst1; mirrored frames flip y.
struct FrameTransform {
  Point2 origin{0.0, 0.0};
  Point2 dir{1.0, 0.0};
  double h = 1.0;

  // Mirroring is needed when the next edge runs the other way round the triangle, as it keeps
  // sources at y <= 0 there too.
  FrameTransform(const Point2& dst0, const Point2& dst1, bool mirror) : origin(dst0), h(mirror ? -1.0 : 1.0) {
    dir = dst1 - dst0;
    const double l = norm(dir.x, dir.y);
    if (l > 0.0) dir = dir / l;
  }
  // x is the position along the edge, y the signed distance from it. With dst0 = (0, 2), dst1 =
  // (0, 0) and mirroring, the point (1, 1) becomes (1, -1).
  Point2 operator()(const Point2& p) const {
    const Point2 d = p - origin;
    return {d.x * dir.x + d.y * dir.y, h * (d.y * dir.x - d.x * dir.y)};
  }
};

// Value range of |(x, 0) - pos| + initial_distance over [s0, s1].
void distance_range(const Segment& s, double s0, double s1, double& lo, double& hi) {
  auto f = [&](double x) { return norm(x - s.pos.x, s.pos.y) + s.initial_distance; };
  // The distance falls up to x = pos.x and rises after it, so the extremes sit at the ends unless
  // pos.x lies inside. For pos (3, -4), initial distance 1 and [0, 5], lo is 5 at x = 3 and hi is
  // 6 at x = 0.
  if (s0 >= s.pos.x) {
    lo = f(s0);
    hi = f(s1);
  } else if (s1 <= s.pos.x) {
    lo = f(s1);
    hi = f(s0);
  } else {
    lo = f(s.pos.x);
    hi = s.pos.x - s0 > s1 - s.pos.x ? f(s0) : f(s1);
  }
}

// A would-be segment of the next edge.
struct Candidate {
  Point2 pos{0.0, 0.0};
  double initial_distance = 0.0;
  std::int32_t kind = EMPTY;
  double prev_edge_x0 = -1.0;
  double prev_edge_x1 = -1.0;
  int owner = 0;  // 2 before, 3 middle, 4 after
  // False leaves the candidate's whole zone to the existing segments.
  bool allowed = false;
};

// Everything one rebuild of a next edge's list shares.
struct Rebuild {
  SegmentQueue& queue;
  Edges& edges;
  const Segment& parent;
  int nv0, nv1;
  double Ln;
  double t;
  double scale;
  std::vector<std::unique_ptr<Segment>>& out;
  // Tells who owns the last segment in out: 0 nobody to extend, 1 the existing segment being
  // split, 2 to 4 a candidate's owner number. Adjoining pieces of one owner then become one
  // window.
  int marker = 0;
};

void set_interval(SegmentQueue& queue, Segment& s, double b, bool requeue) {
  if (s.x1 == b) return;
  // The queue key depends on the interval, so a queued segment is taken out, changed and pushed
  // again to get a new key.
  const bool queued = requeue && s.in_queue;
  if (queued) queue.remove(&s);
  s.x1 = b;
  if (queued) queue.push(&s);
}

void append_existing(Rebuild& r, const Segment& X, bool was_queued, std::unique_ptr<Segment>& original, double a,
                     double b) {
  // The previous piece also came from X, so it is lengthened instead of starting another segment.
  if (r.marker == 1 && !r.out.empty()) {
    Segment& prev = *r.out.back();
    NOMO_ASSERT(ends_agree(prev.x1, a, kExtendTolerance, r.scale));
    NOMO_ASSERT(was_queued == prev.in_queue);
    set_interval(r.queue, prev, b, was_queued);
    return;
  }
  // The first surviving piece reuses the original object and later ones are copies. If a candidate
  // wins [4, 6] of X = [0, 10], the original shrinks to [0, 4] and a copy takes [6, 10].
  if (original) {
    Segment& s = *original;
    const bool requeue = was_queued && s.in_queue && (s.x0 != a || s.x1 != b);
    if (requeue) r.queue.remove(&s);
    s.x0 = a;
    s.x1 = b;
    if (requeue) r.queue.push(&s);
    r.out.push_back(std::move(original));
  } else {
    auto s = r.edges.make_segment();
    // Copying X overwrites the serial and the queue flag. The serial must stay unique, and push
    // refuses a segment already flagged as queued.
    const std::uint64_t serial = s->serial;
    *s = X;
    s->serial = serial;
    s->in_queue = false;
    s->x0 = a;
    s->x1 = b;
    NOMO_ASSERT(s->x0 >= 0.0);
    if (was_queued) r.queue.push(s.get());
    r.out.push_back(std::move(s));
  }
  r.marker = 1;
}

void append_candidate(Rebuild& r, const Candidate& c, double a, double b) {
  // Candidate markers survive from one old segment to the next, so a candidate that wins across
  // several of them yields a single window.
  if (r.marker == c.owner && !r.out.empty()) {
    Segment& prev = *r.out.back();
    NOMO_ASSERT(ends_agree(prev.x1, a, kExtendTolerance, r.scale));
    set_interval(r.queue, prev, b, true);
    return;
  }
  auto s = r.edges.make_segment();
  s->x0 = a;
  s->x1 = b;
  s->pos = c.pos;
  s->initial_distance = c.initial_distance;
  s->source_kind = c.kind;
  s->v0 = r.nv0;
  s->v1 = r.nv1;
  s->edge_length = r.Ln;
  s->src_v0 = r.parent.v0;
  s->src_v1 = r.parent.v1;
  s->prev_edge_x0 = c.prev_edge_x0;
  s->prev_edge_x1 = c.prev_edge_x1;
  NOMO_ASSERT(s->x0 >= 0.0);
  r.queue.push(s.get());
  r.out.push_back(std::move(s));
  r.marker = c.owner;
}

// Splits piece [s0, s1] of existing segment X between X and candidate c.
void merge_piece(Rebuild& r, const Segment& X, bool was_queued, std::unique_ptr<Segment>& original, double s0,
                 double s1, const Candidate& c) {
  // Finds who owns the start of the piece and where ownership switches, then emits the parts
  // alternately. X also keeps the piece when it is empty and the candidate is not allowed, so the
  // list gets no gap.
  enum { OWNER_X, OWNER_C };
  int start_owner = OWNER_X;
  std::vector<double> points;
  if (!c.allowed) {
    start_owner = OWNER_X;
  } else if (!X.is_valid()) {
    start_owner = OWNER_C;
  } else {
    Segment C;
    C.pos = c.pos;
    C.initial_distance = c.initial_distance;
    double loX, hiX, loC, hiC;
    distance_range(X, s0, s1, loX, hiX);
    distance_range(C, s0, s1, loC, hiC);
    // Disjoint distance ranges settle the piece without solving for crossings; equal bounds go to
    // X when this test holds.
    if (loC >= hiX) {
      start_owner = OWNER_X;
    } else if (hiC <= loX) {
      start_owner = OWNER_C;
    } else {
      double found[2];
      bool x_first = true;
      const int n = find_equal_distance_points(s0, s1, X.pos, X.initial_distance, C.pos, C.initial_distance, found,
                                               x_first, r.scale);
      start_owner = x_first ? OWNER_X : OWNER_C;
      int owner = start_owner;
      for (int i = 0; i < n; ++i) {
        // Switches are snapped in favour of the existing segment.
        double p = owner == OWNER_X ? std::ceil(found[i] / r.t) * r.t : std::floor(found[i] / r.t) * r.t;
        // Leaves no window shorter than a grid step at the far end. With t = 0.1 and X first,
        // crossings at 0.23 and 0.57 snap to 0.3 and 0.5, leaving the candidate [0.3, 0.5].
        if (p > r.Ln - r.t) p = r.Ln;
        points.push_back(p);
        owner = 1 - owner;
      }
      // Snapping has closed the strip between the two switches, so the first owner keeps the whole
      // piece.
      if (points.size() == 2 && points[0] >= points[1]) points.clear();
      std::vector<double> kept;
      for (double p : points) {
        // A switch snapped to or before s0 has already happened when the piece begins, so it flips
        // the first owner. One at or past s1 has no effect here.
        if (p <= s0)
          start_owner = 1 - start_owner;
        else if (p < s1)
          kept.push_back(p);
      }
      points.swap(kept);
    }
  }
  int owner = start_owner;
  double a = s0;
  for (std::size_t i = 0; i <= points.size(); ++i) {
    const double b = i < points.size() ? points[i] : s1;
    if (owner == OWNER_X)
      append_existing(r, X, was_queued, original, a, b);
    else
      append_candidate(r, c, a, b);
    a = b;
    owner = 1 - owner;
  }
}

}  // namespace

double edge_length(const MeshTopology& mesh, int a, int b) {
  const GeVector3<float> d = mesh.vertex(b) - mesh.vertex(a);
  return static_cast<double>(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
}

// Keeps P's position along AB and its distance from that line, hence its distance to every point
// of the line. A = (0, 0, 0), B = (4, 0, 0), P = (1, 2, 2) give d = 4, y2 = 9 - 1 = 8 and the
// result (1, 2.83).
Point2 unfold(const GePoint3<float>& P, const GePoint3<float>& A, const GePoint3<float>& B, bool below) {
  const GeVector3<double> ab(double(B.x) - A.x, double(B.y) - A.y, double(B.z) - A.z);
  const GeVector3<double> ap(double(P.x) - A.x, double(P.y) - A.y, double(P.z) - A.z);
  const double e = ab.length_squared();
  if (!(e > 0.0)) {
    // A zero-length edge: every point lies on the y axis.
    const double y = ap.length();
    return {0.0, below ? -y : y};
  }
  const double d = ap.dot(ab);
  const double p2 = ap.length_squared();
  const double y2 = p2 - d * d / e;
  // Rounding only: bounded by the squared lengths involved.
  NOMO_ASSERT(y2 > -1.0e-5 * std::max(e, p2));
  const double x = d / std::sqrt(e);
  // For P on the line, rounding can leave y2 slightly negative, and the square root would be NaN.
  const double y = y2 > 0.0 ? std::sqrt(y2) : 0.0;
  return {x, below ? -y : y};
}

bool distance_through(const Segment& s, const Point2& P, double& x, double& distance) {
  switch (s.source_kind) {
    case EMPTY:
      return false;
    case VERTEX_V0:
    case VERTEX_V1:
      x = s.source_kind == VERTEX_V0 ? 0.0 : s.edge_length;
      distance = dist(s.pos, P) + s.initial_distance;
      return true;
    default:
      break;
  }
  // w / dy is where the line from the source to P crosses the edge. For pos (1, -1) and P (3, 3),
  // dy = 4 and w = 6, so x = 1.5. The bounds are compared multiplied by dy, which avoids dividing
  // by zero and needs dy positive.
  double dy = P.y - s.pos.y;
  double w = dy * s.pos.x - (P.x - s.pos.x) * s.pos.y;
  if (dy < 0.0) {
    dy = -dy;
    w = -w;
  }
  if (s.x0 * dy < w && w < s.x1 * dy) {
    x = std::clamp(w / dy, s.x0, s.x1);
    distance = dist(s.pos, P) + s.initial_distance;
    return true;
  }
  // The straight line misses the window, so the path bends at the nearer end. It counts as a real
  // path only if that end is a mesh vertex; otherwise the result is false, but x and distance are
  // still set and push uses the distance.
  const Point2 A{s.x0, 0.0}, B{s.x1, 0.0};
  const double dA = dist(s.pos, A) + s.initial_distance + dist(A, P);
  const double dB = dist(s.pos, B) + s.initial_distance + dist(B, P);
  if (dA <= dB) {
    x = s.x0;
    distance = dA;
    return s.x0 == 0.0;
  }
  x = s.x1;
  distance = dB;
  return s.x1 == s.edge_length;
}

double mesh_length_scale(const MeshTopology& mesh) {
  if (mesh.num_vertices() == 0) return 1.0;
  GePoint3<float> lo, hi;
  mesh.get_bounding_box(lo, hi);
  const double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
  const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Falls back to 1 for a mesh without extent or with non-finite bounds, so tolerances taken as
  // fractions of the scale stay positive and finite.
  return d > 0.0 && std::isfinite(d) ? d : 1.0;
}

// Rounds to the nearest grid point, but anything in the last step becomes L itself. With L = 1 and
// t = 0.3, 0.4 gives 0.3 and 0.8 gives 1.
double snap_to_grid(double x, double L, double t) {
  double r = std::floor(x / t + 0.5) * t;
  r = std::min(L, r);
  return r > L - t ? L : r;
}

// Start of a window that ends at L and is at least t long, or 0 on a short edge. With L = 1 and t
// = 0.3, 0.9 is too close to the end and 0.6 is returned.
double grid_below_end(double L, double t) {
  double r = std::floor(L / t) * t;
  if (r > L - t) {
    r -= t;
    if (!(r > 0.0)) r = 0.0;
  }
  return r;
}

void SegmentQueue::push(Segment* s) {
  NOMO_ASSERT(!s->in_queue);
  NOMO_ASSERT(s->is_valid());
  if (s->in_queue || !s->is_valid()) return;
  const EdgeKey edge(s->v0, s->v1);
  // One rebuild pushes several segments of the same edge, so the unfolded target is kept until the
  // edge changes.
  if (edge != _cached_edge) {
    _cached_target = unfold(_target, _mesh.vertex(s->v0), _mesh.vertex(s->v1), false);
    _cached_edge = edge;
  }
  double x = 0.0, d = 1e30;
  // Unfolding keeps the straight distance from the target to each point of the edge, and no
  // surface path is shorter than that, so the key is a lower bound. The return value is not
  // needed, as a window missed by the straight line still gets a distance.
  distance_through(*s, _cached_target, x, d);
  s->key = d;
  _set.insert(s);
  s->in_queue = true;
}

void SegmentQueue::remove(Segment* s) {
  NOMO_ASSERT(s->in_queue);
  auto it = _set.find(s);
  if (it != _set.end()) _set.erase(it);
  s->in_queue = false;
}

Edge& Edges::get(int a, int b) {
  const EdgeKey key(std::min(a, b), std::max(a, b));
  // Length and faces are worked out only when the record is created; the key has the lower vertex
  // first, so (a, b) and (b, a) share a record.
  auto [it, added] = _edges.try_emplace(key);
  Edge& e = it->second;
  if (!added) return e;
  e.length = edge_length(_mesh, key.first, key.second);
  // Faces on both sides, from the ring of the end the record is asked by.
  const auto& ring = _mesh.vertex_neighbours(a);
  for (int k = 0; k < static_cast<int>(ring.size()); ++k) {
    if (ring[k].vertex != b) continue;
    const int before = _mesh.ring_prev(a, k);
    for (int f : {ring[k].face, before >= 0 ? ring[before].face : -1})
      if (f >= 0 && std::find(e._faces.begin(), e._faces.end(), f) == e._faces.end()) e._faces.push_back(f);
  }
  NOMO_ASSERT(e._faces.size() <= 2);
  return e;
}

// Unlike get, this creates nothing: null means no record has been made for the edge.
const Edge* Edges::find(int a, int b) const {
  auto it = _edges.find(EdgeKey(std::min(a, b), std::max(a, b)));
  return it == _edges.end() ? nullptr : &it->second;
}

std::unique_ptr<Segment> Edges::make_segment() {
  auto s = std::make_unique<Segment>();
  s->serial = _next_serial++;
  return s;
}

// Here shared is the end of s's edge that also belongs to the next edge, and w is the triangle's
// third vertex, given in s's frame. The next edge is divided into [0, J] reached around its low
// side, [J, H] seen directly and [H, Ln] reached around its high side, with one candidate for each
// zone.
void Edges::propagate(SegmentQueue& queue, const Segment& s, int shared, int w, const Point2& w_unfolded) {
  const double t = _tolerance;
  const double side_tolerance = kSourceSideTolerance * _scale;
  const double Lc = s.edge_length;
  const bool shared_is_v0 = shared == s.v0;
  const int nv0 = std::min(shared, w), nv1 = std::max(shared, w);
  Edge& next = get(nv0, nv1);
  const double Ln = next.length;
  if (!(Ln > 0.0)) return;  // a zero-length edge carries no distance
  const bool shared_first = shared < w;
  const bool mirror = shared_is_v0 ? w < s.v0 : s.v1 < w;
  const Point2 shared_pt = shared_is_v0 ? Point2{0.0, 0.0} : Point2{Lc, 0.0};
  const FrameTransform M(shared_first ? shared_pt : w_unfolded, shared_first ? w_unfolded : shared_pt, mirror);

  const Point2 S = M(s.pos);
  // Mirroring swaps the window's ends, so that A bounds the visible part from below and B from
  // above on the next edge.
  const double a = mirror ? s.x1 : s.x0, b = mirror ? s.x0 : s.x1;
  Point2 A = M({a, 0.0}), B = M({b, 0.0});
  const bool a_at_vertex = (!mirror && s.x0 == 0.0) || (mirror && s.x1 == Lc);
  const bool b_at_vertex = (!mirror && s.x1 == Lc) || (mirror && s.x0 == 0.0);
  // An end at the shared vertex is placed exactly, without the rounding of the transform.
  if (a_at_vertex && shared_first) A = {0.0, 0.0};
  if (b_at_vertex && !shared_first) B = {Ln, 0.0};

  Candidate middle;
  middle.pos = S;
  middle.initial_distance = s.initial_distance;
  middle.kind = shared_first ? DIRECT_LOW : DIRECT_HIGH;
  middle.prev_edge_x0 = s.x0;
  middle.prev_edge_x1 = s.x1;
  middle.owner = 3;
  middle.allowed = true;
  // A path may bend round a window end only at a mesh vertex, here the one opposite the next edge;
  // other window ends leave the hidden part to the existing segments.
  bool before = a_at_vertex && !shared_first;
  bool after = b_at_vertex && shared_first;
  double J = 0.0, H = Ln;
  const double H0 = Ln >= 2.0 * t ? t : Ln;

  if (s.source_kind == VERTEX_V0 || s.source_kind == VERTEX_V1) {
    before = after = false;
    middle.prev_edge_x0 = middle.prev_edge_x1 = s.source_kind == VERTEX_V0 ? 0.0 : Lc;
    // A source at the shared vertex lies on the next edge and gets a short window at that end. A
    // source at the opposite vertex sees the whole edge, as the triangle is convex.
    const bool source_on_next = (s.source_kind == VERTEX_V0) == shared_is_v0;
    if (source_on_next) {
      if (shared_first) {
        middle.kind = VERTEX_V0;
        middle.pos = {0.0, 0.0};
        J = 0.0;
        H = H0;
      } else {
        middle.kind = VERTEX_V1;
        middle.pos = {Ln, 0.0};
        J = grid_below_end(Ln, t);
        H = Ln;
      }
    } else {
      NOMO_ASSERT(S.y <= side_tolerance);
      middle.kind = shared_first ? PIVOT_AFTER : PIVOT_BEFORE;
      J = 0.0;
      H = Ln;
    }
  } else {
    const double ax = A.x - S.x, ay = A.y - S.y, bx = B.x - S.x, by = B.y - S.y;
    const Point2 Q = M(shared_is_v0 ? Point2{Lc, 0.0} : Point2{0.0, 0.0});
    const double Zx = shared_first ? 0.0 : Ln;
    double O = 0.0, Np = Ln;
    bool done = false;
    // O and Np are where the rays from S through A and B meet the next edge. With S = (1, -2), A =
    // (1.5, -1) and B = (2, -1) they are 2 and 3. A ray that does not rise towards the edge has no
    // such crossing, so the side it passes on decides between an edge end and an empty part.
    if (ay > 0.0) {
      O = (S.x * ay - S.y * ax) / ay;
      if (!(O > 0.0)) O = 0.0;
    } else if (!shared_first || (ax < 0.0 && Q.x > Zx)) {
      O = 0.0;
    } else {
      O = Np = Ln;
      done = true;
    }
    if (!done) {
      if (by > 0.0) {
        Np = std::min(Ln, (S.x * by - S.y * bx) / by);
      } else if (!shared_first && (bx <= 0.0 || Q.x >= Zx)) {
        O = Np = 0.0;
        done = true;
      } else {
        Np = Ln;
      }
    }
    if (!done) {
      if (Np <= O) {
        O = Np = shared_first ? Ln : 0.0;
      } else {
        O = std::min(O, Ln);
        Np = std::max(Np, 0.0);
      }
    }
    J = snap_to_grid(O, Ln, t);
    H = snap_to_grid(Np, Ln, t);
    // The visible part collapsed onto the third vertex w: the nearest window
    // end (or the vertex there) becomes the source of the whole edge.
    auto move_source = [&](std::int32_t kind, const Point2& source, double prev_x, double j, double h) {
      // The leg from the old source joins the initial distance, and the crossing of s's edge
      // shrinks from an interval to one point. Clearing both pivots leaves the middle as the only
      // candidate.
      middle.kind = kind;
      middle.initial_distance += dist(source, S);
      middle.pos = source;
      middle.prev_edge_x0 = middle.prev_edge_x1 = prev_x;
      J = j;
      H = h;
      before = after = false;
    };
    if (J > std::max(Ln / 2.0, Ln - t) && shared_first) {
      if (a_at_vertex)
        move_source(VERTEX_V0, {0.0, 0.0}, mirror ? Lc : 0.0, 0.0, H0);
      else
        move_source(middle.kind, A, a, 0.0, Ln);
    } else if (H <= std::min(Ln / 2.0, t) && !shared_first) {
      if (b_at_vertex)
        move_source(VERTEX_V1, {Ln, 0.0}, mirror ? 0.0 : Lc, grid_below_end(Ln, t), Ln);
      else
        move_source(middle.kind, B, b, 0.0, Ln);
    }
  }
  // Keeps the three zones in order, so that they cannot overlap.
  if (H < J) H = J;

  Candidate pivot_before;
  pivot_before.pos = A;
  pivot_before.initial_distance = s.initial_distance + dist(A, S);
  pivot_before.kind = PIVOT_BEFORE;
  pivot_before.prev_edge_x0 = pivot_before.prev_edge_x1 = mirror ? Lc : 0.0;
  pivot_before.owner = 2;
  pivot_before.allowed = before;
  Candidate pivot_after;
  pivot_after.pos = B;
  pivot_after.initial_distance = s.initial_distance + dist(B, S);
  pivot_after.kind = PIVOT_AFTER;
  pivot_after.prev_edge_x0 = pivot_after.prev_edge_x1 = mirror ? 0.0 : Lc;
  pivot_after.owner = 4;
  pivot_after.allowed = after;
  if (before) NOMO_ASSERT(A.y <= side_tolerance);
  if (after) NOMO_ASSERT(B.y <= side_tolerance);
  if (H > J) NOMO_ASSERT(middle.pos.y <= side_tolerance);

  // Rebuild the next edge's list.
  if (next._segments.empty()) {
    auto e = make_segment();
    e->x0 = 0.0;
    e->x1 = Ln;
    e->edge_length = Ln;
    next._segments.push_back(std::move(e));
  }
  std::vector<std::unique_ptr<Segment>> old;
  old.swap(next._segments);
  Rebuild r{queue, *this, s, nv0, nv1, Ln, t, _scale, next._segments};
  for (auto& original : old) {
    // The next old segment must not lengthen a piece of the previous one, which has a different
    // source; candidate markers are kept so their windows can continue.
    if (r.marker == 1) r.marker = 0;
    // The first piece may move or shrink the original, while later pieces still need its old
    // interval, source and queue state.
    const Segment X = *original;
    const bool was_queued = original->in_queue;
    // Cuts X at J and H. X = [0.2, 0.9] with J = 0.4 and H = 0.6 gives [0.2, 0.4], [0.4, 0.6] and
    // [0.6, 0.9]; pieces without length are skipped.
    const double pieces[3][2] = {{std::max(X.x0, 0.0), std::min(X.x1, J)},
                                 {std::max(X.x0, J), std::min(X.x1, H)},
                                 {std::max(X.x0, H), std::min(X.x1, Ln)}};
    const Candidate* candidates[3] = {&pivot_before, &middle, &pivot_after};
    for (int i = 0; i < 3; ++i)
      if (pieces[i][1] > pieces[i][0])
        merge_piece(r, X, was_queued, original, pieces[i][0], pieces[i][1], *candidates[i]);
    if (original) {
      // Nothing of X survived. It leaves the queue before it is destroyed, or the queue would hold
      // a dangling pointer.
      if (original->in_queue) queue.remove(original.get());
      original.reset();
    }
  }
  auto& list = next._segments;
  // Neighbouring segments must share their end exactly and together cover [0, Ln], so the
  // comparisons use no tolerance.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i == 0) NOMO_ASSERT(list[i]->x0 == 0.0);
    if (i > 0) NOMO_ASSERT(list[i]->x0 == list[i - 1]->x1);
    if (i + 1 == list.size()) NOMO_ASSERT(list[i]->x1 == Ln);
  }
}

// Both ends count as inside, so a shared boundary matches two windows: forward picks the first in
// the list, otherwise the last. Null means no valid window covers x.
Segment* find_segment_at(const Edge& edge, double x, bool forward) {
  Segment* found = nullptr;
  for (const auto& s : edge._segments) {
    if (s->is_valid() && s->x0 <= x && x <= s->x1) {
      found = s.get();
      if (forward) break;
    }
  }
  return found;
}

}  // namespace Geodesic
}  // namespace Nomo
