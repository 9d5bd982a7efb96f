// Stand-in for the outside 2D polygon-tools library: the 21 entry points the
// binding resolves by name. Contexts and path sets are real objects kept in a
// handle table, so a null, released or foreign handle answers
// ZIR_NULL_HANDLE instead of being touched. Hatch clipping is exact up to
// double rounding (segments split at every crossing with a closed path,
// pieces kept by the non-zero winding of their midpoints); narrow paths are a
// simplified medial axis (midlines of facing sides closer than width A).
// The entries without a published call form (error text, medial radii,
// turning, closed flag, clear, nesting) answer 1 without work.
// Thread safety: the handle table is locked; one path set is used by one
// thread at a time.
#include "qlo_2d_polygon_tools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

// C linkage keeps the names unmangled and default visibility keeps them exported even in a build
// that hides symbols. A lookup by name needs both.
#define ZIR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Tag stored with each handle. It tells which type a bare pointer may be cast to, and which type
// to delete on release.
enum class THandleKind { Context, PathSet };

struct TPt {
  double x, y;
};

// The edge from the last point back to the first is implied by the closed flag, so the points need
// not repeat the first one.
struct TPath {
  std::vector<TPt> points;
  bool closed;
};

// Carries no state. An instance only supplies a distinct address to register, which path set
// creation then checks.
struct TContext {};

// The two lists are independent. Clipping reads the hatches of one set and the paths of another,
// while healing and narrow-path search touch only the paths.
struct TPathSet {
  std::vector<std::array<TPt, 2>> hatches;
  std::vector<TPath> paths;
};

struct TEdge {
  TPt a, b;
};

int gInitialised = 0;
std::mutex gLock;
// Maps each live object's address to its kind. An entry exists from registration until release,
// and gLock must be held for every access.
std::unordered_map<void*, THandleKind> gHandles;

// The pointer is used only as a lookup key and is never dereferenced, so an unknown address can be
// tested. The lock ends with this call and does not cover later use of the object.
bool IsKind(void* handle, THandleKind kind) {
  if (handle == nullptr) return false;
  std::lock_guard<std::mutex> guard(gLock);
  auto it = gHandles.find(handle);
  return it != gHandles.end() && it->second == kind;
}

TPathSet* AsSet(void* handle) { return IsKind(handle, THandleKind::PathSet) ? static_cast<TPathSet*>(handle) : nullptr; }

// Assignment rather than insert, so an address the allocator hands out again takes the kind of its
// new object.
void Register(void* handle, THandleKind kind) {
  std::lock_guard<std::mutex> guard(gLock);
  gHandles[handle] = kind;
}

// Here n counts single floats, not points: callers pass four per segment or two per point. With n
// = 0 the array is not read, so it may be null.
bool AllFinite(const float* xy, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    if (!std::isfinite(xy[i])) return false;
  return true;
}

// Z component of the cross product: positive when b points to the left of a, zero when they are
// parallel.
double Cross(const TPt& a, const TPt& b) { return a.x * b.y - a.y * b.x; }
TPt Sub(const TPt& a, const TPt& b) { return {a.x - b.x, a.y - b.y}; }
double Dot(const TPt& a, const TPt& b) { return a.x * b.x + a.y * b.y; }
double Len(const TPt& a) { return std::sqrt(Dot(a, a)); }

// Edges of the closed paths (closing edge added when the path does not
// repeat its first point); zero-length edges dropped.
std::vector<TEdge> ClosedEdges(const TPathSet& set) {
  std::vector<TEdge> edges;
  for (const TPath& p : set.paths) {
    // Open paths, and closed ones with fewer than three points, bound no area and so take no part
    // in the winding.
    if (!p.closed || p.points.size() < 3) continue;
    const std::size_t n = p.points.size();
    for (std::size_t i = 0; i < n; ++i) {
      const TPt& a = p.points[i];
      const TPt& b = p.points[(i + 1) % n];
      // Later code divides by edge length, so a zero-length edge must not get through. This also
      // removes the closing edge of a path that repeats its first point.
      if (a.x != b.x || a.y != b.y) edges.push_back({a, b});
    }
  }
  return edges;
}

// Counts signed crossings of a ray from m towards +x. The y test is half-open (one end at or below
// m, the other above), so a vertex shared by two edges counts once and horizontal edges never
// count. For the counter-clockwise unit square and m = (0.5, 0.5), the right edge adds 1 and the
// left edge fails the side test, giving 1.
int Winding(const std::vector<TEdge>& edges, const TPt& m) {
  int w = 0;
  for (const TEdge& e : edges) {
    const double side = Cross(Sub(e.b, e.a), Sub(m, e.a));
    if (e.a.y <= m.y) {
      if (e.b.y > m.y && side > 0) ++w;
    } else if (e.b.y <= m.y && side < 0) {
      --w;
    }
  }
  return w;
}

// Parameters in (0, 1) where the segment a-b meets the edges.
std::vector<double> Crossings(const std::vector<TEdge>& edges, const TPt& a, const TPt& b) {
  // Both ends are seeded so that neighbouring values always cover the whole segment, even when no
  // edge is met.
  std::vector<double> ts{0.0, 1.0};
  const TPt d = Sub(b, a);
  const double dd = Dot(d, d);
  for (const TEdge& e : edges) {
    const TPt f = Sub(e.b, e.a);
    const double denom = Cross(d, f);
    const TPt ca = Sub(e.a, a);
    if (denom != 0.0) {
      // t is the position along a-b and s the position along the edge. For a-b from (-1, 0.5) to
      // (2, 0.5) and the edge (1, 0) to (1, 1), denom is 3, t is 2/3 and s is 0.5.
      const double t = Cross(ca, f) / denom;
      const double s = Cross(ca, d) / denom;
      if (t > 0.0 && t < 1.0 && s >= 0.0 && s <= 1.0) ts.push_back(t);
    } else if (Cross(ca, d) == 0.0 && dd > 0.0) {  // collinear: the edge's ends split the segment
      for (const TPt& q : {e.a, e.b}) {
        const double t = Dot(Sub(q, a), d) / dd;
        if (t > 0.0 && t < 1.0) ts.push_back(t);
      }
    }
  }
  // Callers walk neighbouring pairs, so the order matters. A crossing at a shared vertex can be
  // found through both edges, and exact repeats would give empty intervals.
  std::sort(ts.begin(), ts.end());
  ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
  return ts;
}

TPt At(const TPt& a, const TPt& b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// Does the open segment p-q properly cross an edge other than the two skipped?
bool CrossesOther(const std::vector<TEdge>& edges, std::size_t skipA, std::size_t skipB, const TPt& p, const TPt& q) {
  const TPt d = Sub(q, p);
  for (std::size_t k = 0; k < edges.size(); ++k) {
    if (k == skipA || k == skipB) continue;
    const TPt f = Sub(edges[k].b, edges[k].a);
    const double denom = Cross(d, f);
    if (denom == 0.0) continue;
    const TPt ca = Sub(edges[k].a, p);
    const double t = Cross(ca, f) / denom;
    const double s = Cross(ca, d) / denom;
    if (t > 1e-9 && t < 1.0 - 1e-9 && s >= 0.0 && s <= 1.0) return true;
  }
  return false;
}

// Compares each pair of edges once. A pair yields a midline when the edges are near parallel,
// overlap, face each other across the region and lie closer than widthA. For a 10 by 1 rectangle
// with widthA 2, the long sides give the line (0, 0.5) to (10, 0.5), while the short sides are 10
// apart and are rejected.
void NarrowPaths(const TPathSet& in, float widthA, float widthB, float factor, float tolerance, TPathSet& out) {
  const std::vector<TEdge> edges = ClosedEdges(in);
  const std::size_t n = edges.size();
  // The side of each edge that lies inside the region: +1 left, -1 right, 0 neither.
  std::vector<int> inside(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const TPt d = Sub(edges[i].b, edges[i].a);
    const double l = Len(d);
    // The probe distance is capped at 1% of the edge length, so that short edges are not probed
    // far beyond their own size.
    const double eps = std::min(static_cast<double>(tolerance), l * 0.01);
    const TPt mid = At(edges[i].a, edges[i].b, 0.5);
    const TPt left{mid.x - d.y / l * eps, mid.y + d.x / l * eps};
    const TPt right{mid.x + d.y / l * eps, mid.y - d.x / l * eps};
    const bool l_in = Winding(edges, left) != 0, r_in = Winding(edges, right) != 0;
    // Equal answers mean the edge does not separate inside from outside, for example where two
    // closed paths overlap. Such an edge is no wall and is skipped below.
    inside[i] = l_in == r_in ? 0 : (l_in ? 1 : -1);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (inside[i] == 0) continue;
    const TPt p0 = edges[i].a;
    const TPt da = Sub(edges[i].b, p0);
    const double la = Len(da);
    const TPt u{da.x / la, da.y / la};
    const TPt nrm{-u.y * inside[i], u.x * inside[i]};  // points into the region
    for (std::size_t j = i + 1; j < n; ++j) {
      if (inside[j] == 0) continue;
      const TPt q0 = edges[j].a;
      const TPt db = Sub(edges[j].b, q0);
      const double lb = Len(db);
      const TPt v{db.x / lb, db.y / lb};
      // The absolute value accepts both directions, since opposite walls of one loop run against
      // each other. Which way they face is checked further down.
      if (std::fabs(Dot(u, v)) < factor) continue;
      // s0 and s1 limit edge i to the stretch covered by the projection of edge j, in length units
      // along u. An overlap no longer than the tolerance is dropped.
      const double s0 = std::max(0.0, std::min(Dot(Sub(q0, p0), u), Dot(Sub(edges[j].b, p0), u)));
      const double s1 = std::min(la, std::max(Dot(Sub(q0, p0), u), Dot(Sub(edges[j].b, p0), u)));
      if (s1 - s0 <= tolerance) continue;
      const double cnv = Cross(nrm, v);
      // The normal runs parallel to edge j here, so it has no single meeting point and the
      // division in across would be by zero.
      if (cnv == 0.0) continue;
      // Where the inward normal from a at parameter s meets b's line.
      auto across = [&](double s, TPt& a, TPt& b) {
        a = {p0.x + u.x * s, p0.y + u.y * s};
        const double t = Cross(Sub(q0, a), v) / cnv;
        b = {a.x + nrm.x * t, a.y + nrm.y * t};
        return t;
      };
      TPt a0, b0, a1, b1, am, bm;
      const double w0 = across(s0, a0, b0), w1 = across(s1, a1, b1), wm = across(0.5 * (s0 + s1), am, bm);
      // The distance changes linearly along the overlap, so testing both ends bounds it everywhere
      // between. A negative value means edge j lies behind edge i.
      if (w0 <= tolerance || w1 <= tolerance || w0 >= widthA || w1 >= widthA) continue;
      // b must face back towards a.
      const TPt back{-nrm.x, -nrm.y};
      const TPt nb{-v.y * inside[j], v.x * inside[j]};
      if (Dot(back, nb) <= 0.0) continue;
      // The middle of the gap must lie in the region and no third edge may cut the connecting
      // line. Otherwise the two sides do not bound the same wall.
      if (Winding(edges, At(am, bm, 0.5)) == 0 || CrossesOther(edges, i, j, am, bm) || wm <= 0.0) continue;
      const TPt m0 = At(a0, b0, 0.5), m1 = At(a1, b1, 0.5);
      if (Len(Sub(m1, m0)) < widthB) continue;
      out.paths.push_back(TPath{{m0, m1}, false});
    }
  }
}

}  // namespace

ZIR_EXPORT std::int32_t zir_init() {
  gInitialised = 1;
  return ZIR_OK;
}
ZIR_EXPORT std::int32_t zir_exit() {
  gInitialised = 0;
  return ZIR_OK;
}
// Answers 1 after zir_init and 0 before it or after zir_exit. No other entry point reads this
// flag.
ZIR_EXPORT std::int32_t zir_get_version_info() { return gInitialised; }

ZIR_EXPORT std::int32_t zir_create_context(void** context) {
  if (context == nullptr) return ZIR_BAD_ARGUMENT;
  auto* c = new TContext;
  Register(c, THandleKind::Context);
  *context = c;
  return ZIR_OK;
}

// The context is only checked, not stored in the set, so releasing it later leaves the set usable.
ZIR_EXPORT std::int32_t zir_create_pathset(void* context, void** set) {
  if (!IsKind(context, THandleKind::Context)) return ZIR_NULL_HANDLE;
  if (set == nullptr) return ZIR_BAD_ARGUMENT;
  auto* s = new TPathSet;
  Register(s, THandleKind::PathSet);
  *set = s;
  return ZIR_OK;
}

// The entry is erased under the lock before the object is deleted. Of two releases of one handle
// only the first finds it, and an address reused by a new object cannot lose its fresh entry.
ZIR_EXPORT std::int32_t zir_release(void* handle) {
  THandleKind kind;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = handle ? gHandles.find(handle) : gHandles.end();
    if (it == gHandles.end()) return ZIR_NULL_HANDLE;
    kind = it->second;
    gHandles.erase(it);
  }
  if (kind == THandleKind::Context)
    delete static_cast<TContext*>(handle);
  else
    delete static_cast<TPathSet*>(handle);
  return ZIR_OK;
}

ZIR_EXPORT std::int32_t zir_create_hatch_paths(void* set, const float* xy, std::int32_t segments) {
  TPathSet* s = AsSet(set);
  if (!s) return ZIR_NULL_HANDLE;
  // The order of the tests matters: the array is scanned only once the count is known not to be
  // negative and the pointer fits it. Widening to 64 bits before multiplying keeps large counts
  // from overflowing.
  if (segments < 0 || (segments > 0 && xy == nullptr) || !AllFinite(xy, std::int64_t{segments} * 4))
    return ZIR_BAD_ARGUMENT;
  for (std::int32_t i = 0; i < segments; ++i) {
    const float* h = xy + std::int64_t{i} * 4;
    s->hatches.push_back({TPt{h[0], h[1]}, TPt{h[2], h[3]}});
  }
  return ZIR_OK;
}

// Any point count from zero up is stored as given. Too-short paths are ignored by the edge builder
// and removed by healing.
ZIR_EXPORT std::int32_t zir_create_path(void* set, const float* xy, std::int32_t points, std::int32_t flag) {
  TPathSet* s = AsSet(set);
  if (!s) return ZIR_NULL_HANDLE;
  if (points < 0 || (points > 0 && xy == nullptr) || !AllFinite(xy, std::int64_t{points} * 2))
    return ZIR_BAD_ARGUMENT;
  TPath path{{}, flag != 0};
  for (std::int32_t i = 0; i < points; ++i) path.points.push_back({xy[2 * i], xy[2 * i + 1]});
  s->paths.push_back(std::move(path));
  return ZIR_OK;
}

// Cuts each segment at its crossings, classifies every interval and joins neighbouring kept ones
// into a single piece. With the unit square and a segment from (-1, 0.5) to (2, 0.5), the cuts are
// 0, 1/3, 2/3 and 1. Keeping the inside gives (0, 0.5) to (1, 0.5), and keeping the outside gives
// the two end pieces.
ZIR_EXPORT std::int32_t zir_clip_paths(void* hatches, void* paths, void* result, std::int32_t keepInside) {
  TPathSet* h = AsSet(hatches);
  TPathSet* p = AsSet(paths);
  TPathSet* r = AsSet(result);
  if (!h || !p || !r) return ZIR_NULL_HANDLE;
  const std::vector<TEdge> edges = ClosedEdges(*p);
  const bool wantInside = keepInside != 0;
  // Pieces are gathered here first because result may be the same set as hatches, and appending
  // during the loop would invalidate the iteration.
  std::vector<std::array<TPt, 2>> pieces;
  for (const auto& seg : h->hatches) {
    const std::vector<double> ts = Crossings(edges, seg[0], seg[1]);
    double start = -1.0;  // start of the kept run, -1 while none
    for (std::size_t k = 0; k + 1 < ts.size(); ++k) {
      // No edge is crossed within an interval, so its midpoint decides for the whole of it.
      const bool in = Winding(edges, At(seg[0], seg[1], 0.5 * (ts[k] + ts[k + 1]))) != 0;
      if (in == wantInside) {
        if (start < 0.0) start = ts[k];
      } else if (start >= 0.0) {
        pieces.push_back({At(seg[0], seg[1], start), At(seg[0], seg[1], ts[k])});
        start = -1.0;
      }
    }
    // A run still open after the last interval reaches the segment's end, so the stored end point
    // is used without recomputing it.
    if (start >= 0.0) pieces.push_back({At(seg[0], seg[1], start), seg[1]});
  }
  for (const auto& piece : pieces)
    if (piece[0].x != piece[1].x || piece[0].y != piece[1].y) r->hatches.push_back(piece);
  return ZIR_OK;
}

ZIR_EXPORT std::int32_t zir_get_hatch_paths(void* set, float* xy, std::int32_t* segments) {
  TPathSet* s = AsSet(set);
  if (!s) return ZIR_NULL_HANDLE;
  if (segments == nullptr) return ZIR_BAD_ARGUMENT;
  const auto n = static_cast<std::int32_t>(s->hatches.size());
  if (xy == nullptr) {
    *segments = n;
    return ZIR_OK;
  }
  // Returns before anything is written, so the caller's capacity value and buffer stay as they
  // were.
  if (*segments < n) return ZIR_BUFFER_TOO_SMALL;
  for (std::int32_t i = 0; i < n; ++i) {
    const auto& h = s->hatches[static_cast<std::size_t>(i)];
    float* o = xy + std::int64_t{i} * 4;
    o[0] = static_cast<float>(h[0].x);
    o[1] = static_cast<float>(h[0].y);
    o[2] = static_cast<float>(h[1].x);
    o[3] = static_cast<float>(h[1].y);
  }
  *segments = n;
  return ZIR_OK;
}

ZIR_EXPORT std::int32_t zir_pathset_healing(void* set, float tolerance) {
  TPathSet* s = AsSet(set);
  if (!s) return ZIR_NULL_HANDLE;
  // The negated comparison also rejects NaN, which a plain test for a negative value would let
  // through.
  if (!(tolerance >= 0.0f) || !std::isfinite(tolerance)) return ZIR_BAD_ARGUMENT;
  std::vector<TPath> kept;
  for (TPath& p : s->paths) {
    // Each point is measured against the last kept one, not its original neighbour, so small steps
    // add up. With tolerance 0.1 and points at 0, 0.06 and 0.12 on a line, 0.06 is dropped and
    // 0.12 kept.
    TPath h{{}, p.closed};
    for (const TPt& q : p.points)
      if (h.points.empty() || Len(Sub(q, h.points.back())) > tolerance) h.points.push_back(q);
    // The closing edge is implied, so a last point within tolerance of the first is a repeat as
    // well.
    if (p.closed && h.points.size() > 1 && Len(Sub(h.points.front(), h.points.back())) <= tolerance)
      h.points.pop_back();
    if (h.points.size() >= (p.closed ? 3u : 2u)) kept.push_back(std::move(h));
  }
  s->paths = std::move(kept);
  return ZIR_OK;
}

ZIR_EXPORT std::int32_t zir_calculate_narrow_paths(void* set, float widthA, float widthB, float factor,
                                                   float tolerance, void** out) {
  TPathSet* s = AsSet(set);
  if (!s) return ZIR_NULL_HANDLE;
  if (out == nullptr || !std::isfinite(widthA) || !std::isfinite(widthB) || !std::isfinite(factor) ||
      !std::isfinite(tolerance) || tolerance < 0.0f)
    return ZIR_BAD_ARGUMENT;
  TPathSet* target = nullptr;
  if (*out != nullptr) {
    // A non-null *out is read as an input handle, so the caller must set it to null to get a new
    // set.
    target = AsSet(*out);
    if (!target) return ZIR_NULL_HANDLE;
  }
  // Results are built apart from the target, which may be the input set itself. Only the target's
  // paths are replaced; its hatches stay.
  TPathSet result;
  NarrowPaths(*s, widthA, widthB, factor, tolerance, result);
  if (target) {
    target->paths = std::move(result.paths);
  } else {
    auto* made = new TPathSet(std::move(result));
    Register(made, THandleKind::PathSet);
    *out = made;
  }
  return ZIR_OK;
}

ZIR_EXPORT std::int32_t zir_get_path_count(void* set, std::int32_t* count) {
  TPathSet* s = AsSet(set);
  if (!s) return ZIR_NULL_HANDLE;
  if (count == nullptr) return ZIR_BAD_ARGUMENT;
  *count = static_cast<std::int32_t>(s->paths.size());
  return ZIR_OK;
}

ZIR_EXPORT std::int32_t zir_get_path_xy_coordinates(void* set, std::int32_t k, std::int32_t* points, float* xy) {
  TPathSet* s = AsSet(set);
  if (!s) return ZIR_NULL_HANDLE;
  if (points == nullptr) return ZIR_BAD_ARGUMENT;
  // The index is checked before the size query, so a bad k is reported even when xy is null.
  if (k < 0 || static_cast<std::size_t>(k) >= s->paths.size()) return ZIR_INDEX_OUT_OF_RANGE;
  const TPath& p = s->paths[static_cast<std::size_t>(k)];
  const auto n = static_cast<std::int32_t>(p.points.size());
  if (xy == nullptr) {
    *points = n;
    return ZIR_OK;
  }
  if (*points < n) return ZIR_BUFFER_TOO_SMALL;
  for (std::int32_t i = 0; i < n; ++i) {
    // Coordinates are held in double precision and narrowed only on the way out, so computed
    // points are rounded to float here.
    xy[2 * i] = static_cast<float>(p.points[static_cast<std::size_t>(i)].x);
    xy[2 * i + 1] = static_cast<float>(p.points[static_cast<std::size_t>(i)].y);
  }
  *points = n;
  return ZIR_OK;
}

ZIR_EXPORT std::int32_t zir_get_error_string() { return ZIR_OK; }
ZIR_EXPORT std::int32_t zir_get_path_medial_radii() { return ZIR_OK; }
ZIR_EXPORT std::int32_t zir_get_path_xyr() { return ZIR_OK; }
ZIR_EXPORT std::int32_t zir_get_path_turning_counter_clockwise() { return ZIR_OK; }
ZIR_EXPORT std::int32_t zir_get_path_is_closed() { return ZIR_OK; }
ZIR_EXPORT std::int32_t zir_pathset_clear() { return ZIR_OK; }
ZIR_EXPORT std::int32_t zir_path_nesting() { return ZIR_OK; }
