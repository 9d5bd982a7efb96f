// Crossing faces of a remesher's output, and a pass that moves vertices
// until none cross.
//
// Faces are given as four corner indices; a face whose fourth corner repeats
// the third or the first is a triangle. A quad is tested as four triangles
// around its centroid and as both of its splits by a diagonal (so the
// result holds however a reader splits it; `diagonals` false: around the
// centroid only), a triangle as itself. Two faces cross when a triangle of
// one meets a triangle of the other anywhere but at corners they share.
// Triangles that share corners and lie in one plane (within 1e-6 of their
// longest side) are tested in that plane with each cut back by 1e-4 of its
// sides from the shared corners: faces that share an edge cross only where
// they fold onto each other, faces that share a vertex only where they
// overlap beyond it.
// Other triangles sharing a vertex cross where a side opposite it reaches
// through the other triangle; others sharing a side never cross. The four
// triangles of one face are tested against each other the same way (a quad
// folded onto itself crosses itself: pair (f, f)).
//
// find_crossing_faces: the crossing pairs (smaller face first, ascending).
// Broad phase: a uniform grid of the face boxes; each face's test
// triangles are made once per face visited. Cost O(n) for meshes of even
// face size; memory O(n). Reads only its arguments. Built with OpenMP, it
// searches blocks of faces in parallel (same pairs, same order).
//
// resolve_crossing_faces: first each vertex of a face in a crossing pair
// moves toward the mean of its edge neighbours, projected back onto the
// surface (the closest point of `surface_triangles` within `edge`), by 1,
// 1/2 or 1/4 of that move; then the vertices of each pair still crossing
// (with rings of neighbours in later rounds) get 1, 2, 4 or 8 sweeps of such
// projected smoothing together. A move is kept only if it lowers the number
// of crossing pairs around the moved vertices, keeps every vertex within
// `edge` of where the round began, shortens no edge below 0.1 `edge` and
// leaves no surface vertex nearby farther than `edge` from every face
// (or farther than it was).
// Between rounds only the faces at moved vertices are searched again.
// Folded faces count as crossings, so no face stays turned over. The
// connectivity never changes, so closedness, manifoldness and the Euler
// characteristic are kept; every moved vertex lies on the surface. Returns
// the number of crossing pairs left after at most `rounds` rounds and about
// 400 face tests per face (then it stops moving vertices); `left`, when
// given, gets those pairs. A mesh
// without crossing pairs is not touched. Deterministic, single-threaded.
//
// relocate_crossing_vertices (a second pass for what resolve leaves: other
// places on the surface for each corner, then move_folds_into_kernels for
// folds onto neighbours), open_valence_two_tips (a small quad for a vertex
// of valence two on a tip), collapse_folded_diagonals (a quad folded along a
// short diagonal loses it) and rotate_folded_edges (two quads folded across
// their edge get it rotated) are further remedies.
//
// Crossings that come from quads larger than a thin part of the surface
// (the two sides of an ear closer than a quad) cannot be moved apart; the
// Instant Meshes facade runs again with shorter edges then, the QuadriFlow
// facade fails.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace remesh_tools {

using CrossVec = std::array<double, 3>;
using CrossFace = std::array<int, 4>;

namespace crossing_detail {

inline CrossVec sub(const CrossVec& a, const CrossVec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline CrossVec add(const CrossVec& a, const CrossVec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline CrossVec mul(const CrossVec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(const CrossVec& a, const CrossVec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline CrossVec cross(const CrossVec& a, const CrossVec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const CrossVec& a) { return std::sqrt(dot(a, a)); }
inline CrossVec lerp(const CrossVec& a, const CrossVec& b, double t) { return add(a, mul(sub(b, a), t)); }

// Corners of a face without the repeated ones (3 or 4).
int face_corners(const CrossFace& f, int out[4]);

struct Tri {
  CrossVec p[3];
  long long id[3];  // vertex index, or -(face + 1) for a centroid
};

// The face's triangles: four around the centroid for a quad.
int face_triangles(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces, size_t f,
                   Tri out[4]);

// The triangles a crossing test uses: those of face_triangles, and for a
// quad also both splits by a diagonal (a reader may split it either way):
// [0, 4) around the centroid, [4, 6) along 0-2, [6, 8) along 1-3.
int face_test_triangles(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces, size_t f,
                        Tri out[8], bool diagonals);

// Point in triangle (inclusive), the point on the triangle's plane.
bool in_triangle(const CrossVec& x, const CrossVec* t, const CrossVec& n);

// 2D segment intersection (inclusive).
inline double orient2(const double* a, const double* b, const double* c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}
bool segments2(const double* a, const double* b, const double* c, const double* d);
inline bool point_in2(const double* p, const double (*t)[2]) {
  const double s0 = orient2(t[0], t[1], p), s1 = orient2(t[1], t[2], p), s2 = orient2(t[2], t[0], p);
  return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

// Closed 2D triangles a and b overlap: a side of one meets a side of the
// other (segments2 for each of the nine pairs) or a corner of one lies in
// the other (point_in2). Each orientation of a corner against a side is
// computed once and shared by the tests that need it.
bool overlap2(const double (*a)[2], const double (*b)[2]);

// What the triangle tests need of one triangle: its normal (not unit) and
// that normal's length, its longest side, its box.
struct TriGeo {
  CrossVec n;
  double area = 0;  // length of n
  double side = 0;  // longest side
  double lo[3], hi[3];
};

TriGeo tri_geo(const CrossVec* p);

// Closed triangles a and b meet (any touch counts).
bool triangles_meet(const CrossVec* a, const CrossVec* b, const TriGeo& ga, const TriGeo& gb);

constexpr double kCut = 1e-4;

// Pieces of t that stay `kCut` of its sides away from the corners it shares
// with o (up to two triangles); the whole triangle when it shares none.
int cut_back(const Tri& t, const Tri& o, CrossVec out[2][3]);

// Near-coplanar triangles s and t (projected to 2D) sharing one corner or
// one side, that lie on two sides of a line through a shared corner, each
// with a margin: the pieces cut_back keeps of one cannot overlap the other,
// with gaps far above overlap2's tolerances (sides at least kSide of the
// longest, corners at least kSine of it from the line, coordinates at most
// about 1e3 times the longest side), so no piece needs a test. `shared_s`,
// `shared_t` as in tri_pair_crosses. A sufficient test: false when unsure.
bool flat_pair_apart(const double (*s)[2], const double (*t)[2], const int* shared_s, const int* shared_t,
                     int count);

// Triangle pairs that share corners: near-coplanar pairs (every unshared
// corner within 1e-6 of the longest side from the other's plane) are
// decided in that plane with the cut-back pieces; other pairs sharing a
// vertex cross where a side opposite the shared vertex reaches through the
// other triangle, and other pairs sharing a side never cross.
bool tri_pair_crosses(const Tri& s, const Tri& t, const TriGeo& gs, const TriGeo& gt);

// A face's test triangles (face_test_triangles) with their TriGeo, made
// once per face and shared by all the pairs it is tested in.
struct FaceTests {
  int n = 0;
  Tri t[8];
  TriGeo g[8];
};

inline void face_tests(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces, size_t f,
                       bool diagonals, FaceTests& out) {
  out.n = face_test_triangles(pos, faces, f, out.t, diagonals);
  for (int k = 0; k < out.n; ++k) out.g[k] = tri_geo(out.t[k].p);
}

// Face a folded onto itself: triangles within each split.
bool face_crosses_itself(const FaceTests& a);

// Two different faces cross.
bool faces_cross(const FaceTests& a, const FaceTests& b);

bool faces_cross(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces, size_t f, size_t g,
                 bool diagonals = true);

// The first straight corner of a quad (corners `p`): obtuse, and its sides
// within `degrees` of one line seen along the quad's area normal (as a quad
// laid along a curve may have where the curve passes through that corner).
// -1 for none (and for a triangle, below).
int straight_corner(const std::array<CrossVec, 4>& p, double degrees = 10.0);

// The same for the quad `f` over `pos`.
int straight_corner(const std::vector<CrossVec>& pos, const CrossFace& f, double degrees = 10.0);

// The test triangles of quad `f` split by the diagonal through its corner
// `k` (0..3) alone.
void split_tests(const std::vector<CrossVec>& pos, const CrossFace& f, int k, FaceTests& out);

// The diagonal a reader that cuts ears splits quad `f` by: seen along the
// quad's vector area, the first corner whose ear is convex and holds no
// other corner is cut off (1: its diagonal is 1-3, 0: 0-2; none such: 0-2).
// -1 where a turn or a containment on that way is within `margin` (a
// sine) of a tie, so rounding may take either way, and for a triangle.
int ear_cut_diagonal(const std::vector<CrossVec>& pos, const CrossFace& f, double margin = 1e-4);

struct Box {
  CrossVec lo, hi;
};

Box face_box(const std::vector<CrossVec>& pos, const CrossFace& f, double grow);

inline bool boxes_touch(const Box& a, const Box& b) {
  for (size_t c = 0; c < 3; ++c)
    if (a.hi[c] < b.lo[c] || b.hi[c] < a.lo[c]) return false;
  return true;
}

// Whether the test triangles of two faces with these boxes (face_box, not
// grown) can meet: the boxes touch, with a margin far above the rounding of
// a quad's centroid (which may fall a few units in the last place outside
// its face's box). When false, faces_cross is false. Not finite: true.
bool face_boxes_may_touch(const Box& a, const Box& b);

// Uniform grid of boxes (faces or triangles).
class BoxGrid {
 public:
  void build(const std::vector<Box>& boxes, double cell);
  // Every item whose box touches `b`, each once, ascending. Not for
  // queries on one grid from several threads at once (it marks the items it
  // has seen).
  void query(const Box& b, std::vector<size_t>& out) const { query(b, out, seen_, stamp_); }
  // The same with the caller's marks (`seen` of the grid's item count, all
  // below `stamp` at first): queries from several threads at once, each
  // with its own marks.
  void query(const Box& b, std::vector<size_t>& out, std::vector<unsigned>& seen, unsigned& stamp) const;
  // Calls `f(i)` once for each item whose box touches `b`, in no set order
  // (for a caller whose result does not depend on it); marks as query.
  template <class F>
  void for_each_touching(const Box& b, F&& f) const {
    for_each_touching(b, seen_, stamp_, f);
  }
  template <class F>
  void for_each_touching(const Box& b, std::vector<unsigned>& seen, unsigned& stamp, F&& f) const {
    if (++stamp == 0) {
      std::fill(seen.begin(), seen.end(), 0u);
      stamp = 1;
    }
    auto take = [&](size_t i) {
      if (seen[i] == stamp) return;
      seen[i] = stamp;
      if (boxes_touch(boxes_[i], b)) f(i);
    };
    for (size_t i : large_) take(i);
    if (too_large(b)) {
      for (size_t i = 0; i < boxes_.size(); ++i) take(i);
      return;
    }
    // Most items of a cell miss `b`: the boxes are tested before the marks.
    visit(b, [&](long long key) {
      const long long c = find_cell(key);
      if (c < 0) return;
      const size_t end = cell_start_[static_cast<size_t>(c) + 1];
      for (size_t k = cell_start_[static_cast<size_t>(c)]; k < end; ++k) {
        const size_t i = items_[k];
        const Box& a = boxes_[i];
        // (Each comparison as boxes_touch makes it, without a branch each.)
        const bool touch = !(a.hi[0] < b.lo[0]) & !(b.hi[0] < a.lo[0]) & !(a.hi[1] < b.lo[1]) &
                           !(b.hi[1] < a.lo[1]) & !(a.hi[2] < b.lo[2]) & !(b.hi[2] < a.lo[2]);
        if (!touch || seen[i] == stamp) continue;
        seen[i] = stamp;
        f(i);
      }
    });
  }
  const Box& box(size_t i) const { return boxes_[i]; }
  // Calls `f(key, items)` for each cell `b` covers that holds items, and
  // `f(-1, large items)` first; false when `b` is too large for cells (a
  // caller then queries). The items of a cell need not touch `b`.
  template <class F>
  bool visit_cells(const Box& b, F&& f) const {
    if (too_large(b)) return false;
    if (!large_.empty()) f(-1LL, std::span<const size_t>(large_));
    visit(b, [&](long long key) {
      const long long c = find_cell(key);
      if (c >= 0) f(key, cell_items(c));
    });
    return true;
  }

 private:
  // Boxes over more than 16 cells along an axis (or not finite) go to a
  // list that every query scans.
  bool too_large(const Box& b) const {
    for (size_t c = 0; c < 3; ++c)
      if (!((b.hi[c] - b.lo[c]) / cell_ <= 16)) return true;
    return false;
  }
  template <class F>
  void visit(const Box& b, F&& f) const {
    long long lo[3], hi[3];
    for (size_t c = 0; c < 3; ++c) {
      lo[c] = static_cast<long long>(std::floor(b.lo[c] / cell_));
      hi[c] = static_cast<long long>(std::floor(b.hi[c] / cell_));
    }
    for (long long x = lo[0]; x <= hi[0]; ++x)
      for (long long y = lo[1]; y <= hi[1]; ++y)
        for (long long z = lo[2]; z <= hi[2]; ++z)
          f(((x & 0x1fffff) << 42) | ((y & 0x1fffff) << 21) | (z & 0x1fffff));
  }
  // Index of the cell with this key, -1 when it holds no items.
  long long find_cell(long long key) const {
    if (slot_keys_.empty()) return -1;
    for (size_t s = slot_of(key);; s = (s + 1) & (slot_keys_.size() - 1)) {
      if (slot_keys_[s] == key) return slot_cells_[s];
      if (slot_keys_[s] < 0) return -1;
    }
  }
  size_t slot_of(long long key) const {
    return static_cast<size_t>((static_cast<unsigned long long>(key) * 0x9E3779B97F4A7C15ull) >> slot_shift_);
  }
  std::span<const size_t> cell_items(long long c) const {
    const size_t k = static_cast<size_t>(c);
    return std::span<const size_t>(items_.data() + cell_start_[k], cell_start_[k + 1] - cell_start_[k]);
  }
  std::vector<Box> boxes_;
  double cell_ = 1.0;
  // Cells by key: an open-addressed table (keys are never negative; -1 marks
  // a free slot) of cell indices; cell c's items, ascending, are
  // items_[cell_start_[c] .. cell_start_[c + 1]).
  std::vector<long long> slot_keys_;
  std::vector<unsigned> slot_cells_;
  int slot_shift_ = 64;
  std::vector<size_t> cell_start_, items_;
  std::vector<size_t> large_;
  mutable std::vector<unsigned> seen_;  // stamp of the last query that met each item
  mutable unsigned stamp_ = 0;
};

double mean_face_size(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces);

}  // namespace crossing_detail

std::vector<std::pair<int, int>> find_crossing_faces(const std::vector<CrossVec>& pos,
                                                     const std::vector<CrossFace>& faces,
                                                     bool diagonals = true);

// Whether two faces that share no corner cross (the first such pair ends
// the search): a surface crossing itself, not folding at a corner. Skips
// the pairs that share corners, which find_crossing_faces tests at length.
// Each face goes into the grid cells its box covers, and a pair is tested
// in the one cell that holds the low corner of the two boxes' overlap (so
// once, with no lookups); boxes over more than 16 cells along an axis are
// tested against all. Cost O(n), less on a surface that crosses itself.
bool crosses_apart(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces);

// find_crossing_faces again after some faces changed: `pairs` held the
// crossing pairs before, `changed` marks each face whose corners or their
// places differ from then (faces added since count as changed). Only those
// are tested again; the result is what a full search returns, sorted.
void retest_crossing_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                           bool diagonals, const std::vector<char>& changed,
                           std::vector<std::pair<int, int>>& pairs);
// The same after a change that kept the faces of `faces_was` over
// `pos_was` in place and may have added faces and vertices: a face counts
// as changed when its corners or their places (bit for bit) differ.
void retest_crossing_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                           bool diagonals, const std::vector<CrossVec>& pos_was,
                           const std::vector<CrossFace>& faces_was, std::vector<std::pair<int, int>>& pairs);

namespace crossing_detail {

// find_crossing_faces again after some vertices moved: `pairs` held the
// crossing pairs while the vertices stood at `was`. Only the faces at
// vertices that moved (bit for bit) are tested again: a pair's outcome
// depends on its two faces' corners alone, and which face boxes touch does
// not depend on the grid, so the result is what a full search returns.
// `was` becomes `pos`.
void update_crossing_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                           bool diagonals, const std::vector<std::vector<int>>& vertex_faces,
                           std::vector<CrossVec>& was, std::vector<std::pair<int, int>>& pairs);

// Closest point on a triangle (Ericson's region test). An edge of zero
// length is no region of its own: a triangle with two corners in one place
// gives the closest point of its other edge.
CrossVec closest_on_triangle(const CrossVec& p, const CrossVec& a, const CrossVec& b, const CrossVec& c);

// The faces at each vertex and each vertex's edge neighbours (sorted,
// once each).
void vertex_rings(size_t nv, const std::vector<CrossFace>& faces, std::vector<std::vector<int>>& vertex_faces,
                  std::vector<std::vector<int>>& neighbours);

// Points in a grid of `cell` (each point its own box).
BoxGrid point_grid(const std::vector<CrossVec>& points, double cell);

// The surface a remedy keeps vertices on: its triangles in a grid of
// `cell`. `closest` puts into `out` the closest point of the triangles
// whose boxes meet the cube of half side `reach` around p and returns its
// squared distance (the largest double, `out` untouched, when none does).
class SurfaceTriangles {
 public:
  SurfaceTriangles(const std::vector<CrossVec>& vertices, const std::vector<std::array<int, 3>>& triangles,
                   double cell);
  double closest(const CrossVec& p, double reach, CrossVec& out);

 private:
  const std::vector<CrossVec>& vertices_;
  const std::vector<std::array<int, 3>>& triangles_;
  BoxGrid grid_;
};

// A surface's searches built once for several remedies in a row on it
// (each builds its own when given none): its triangles (SurfaceTriangles)
// and its vertices (point_grid), each made on first use with the cell its
// first user asks for. What they find does not depend on the cell, so a
// remedy gives the same result with them as with its own.
class SurfaceSearch {
 public:
  SurfaceSearch(const std::vector<CrossVec>& vertices, const std::vector<std::array<int, 3>>& triangles)
      : vertices_(vertices), triangles_(triangles) {}
  SurfaceTriangles& triangles(double cell) {
    if (!surface_) surface_.emplace(vertices_, triangles_, cell);
    return *surface_;
  }
  const BoxGrid& points(double cell) {
    if (!points_) points_ = point_grid(vertices_, cell);
    return *points_;
  }

 private:
  const std::vector<CrossVec>& vertices_;
  const std::vector<std::array<int, 3>>& triangles_;
  std::optional<SurfaceTriangles> surface_;
  std::optional<BoxGrid> points_;
};

// The corners of the faces of `pairs` with `rings` rings of their
// neighbours, each once, ascending.
std::vector<size_t> corners_with_rings(const std::vector<CrossFace>& faces,
                                       const std::vector<std::vector<int>>& neighbours,
                                       const std::vector<std::pair<int, int>>& pairs, int rings);

// The faces at the vertices of `group`, each once, ascending.
std::vector<size_t> faces_at(const std::vector<std::vector<int>>& vertex_faces, const std::vector<size_t>& group);

// Distance from p to the nearest face of `grid` (boxes of `faces` over
// `pos`), capped at `reach`; `near` gets the faces looked at, in no set
// order. A face whose box lies farther than the best so far (by a margin
// far above rounding) is skipped before its triangles are built.
double distance_to_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                         const BoxGrid& grid, const CrossVec& p, double reach, std::vector<size_t>& near);

// A surface vertex near a move and its distance to the faces before it.
struct Covered {
  size_t point;
  double distance;
};

// The surface vertices (in `points`, a point_grid) within `reach` of the
// vertices of `group`, at most 32 per vertex evenly spread over its list
// (a dense surface under coarse faces would make the checks quadratic),
// each once, ascending; distances 0.
std::vector<Covered> points_near(const BoxGrid& points, const std::vector<CrossVec>& pos,
                                 const std::vector<size_t>& group, double reach, std::vector<size_t>& near);

// Crossing pairs that have a face of `list`, the other found near it
// through `grid` (boxes grown from face_box): a pair of two faces of the
// list (`in_list`) is counted once, from the smaller. Counting stops at
// `cap`; `work` grows by the candidates looked at.
template <class List, class InList>
size_t crossings_with(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces, bool diagonals,
                      const BoxGrid& grid, const List& list, InList in_list, size_t cap,
                      std::vector<size_t>& candidates, FaceTests& ta, FaceTests& tb, size_t& work) {
  size_t count = 0;
  for (const auto fi : list) {
    const size_t f = static_cast<size_t>(fi);
    face_tests(pos, faces, f, diagonals, ta);
    if (face_crosses_itself(ta) && ++count >= cap) return count;
    const Box fb = face_box(pos, faces[f], 0);
    grid.query(fb, candidates);
    work += candidates.size();
    for (size_t g : candidates) {
      if (g == f || (g < f && in_list(g))) continue;
      // The grid's boxes are grown: faces apart are skipped before the test.
      if (!face_boxes_may_touch(fb, face_box(pos, faces[g], 0))) continue;
      face_tests(pos, faces, g, diagonals, tb);
      if (faces_cross(ta, tb) && ++count >= cap) return count;
    }
  }
  return count;
}

}  // namespace crossing_detail

size_t resolve_crossing_faces(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                              const std::vector<CrossVec>& surface_vertices,
                              const std::vector<std::array<int, 3>>& surface_triangles, double edge,
                              int rounds = 8, bool diagonals = true,
                              std::vector<std::pair<int, int>>* left = nullptr,
                              crossing_detail::SurfaceSearch* search = nullptr);

namespace crossing_detail {

// Folds among `around` (sorted face indices) that the crossing tests can
// miss when the faces lie within rounding of one plane: a face whose
// triangles of either split turn against its normal (the cross product of
// its diagonals), and two faces of the list sharing an edge whose normals
// point more than 135 degrees apart.
size_t folds_among(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                   const std::vector<size_t>& around);

// The faces at each vertex (corners outside [0, nv) skipped) and whether
// each face is a quad with four different corners.
void quads_at_vertices(size_t nv, const std::vector<CrossFace>& faces, std::vector<std::vector<int>>& at,
                       std::vector<char>& quad);

// Quads a and b at v, each turned to start at v, when they share both of
// v's edges, run the same way round and have different far corners.
bool valence_two_quads(const std::vector<CrossFace>& faces, int a, int b, int v, CrossFace& qa, CrossFace& qb);

}  // namespace crossing_detail

// A vertex inside just two quads that share both of its edges (valence
// two) makes the quads fold onto each other when a reader splits them by
// the diagonal that skips it (two equal triangles). Each such vertex that
// lies within 0.2 of the new quad's mean side from it is removed and its
// two quads become one; repeated while any is left. Both quads must run the
// same way round and the new quad must have four different corners and not
// repeat a face, so closedness, manifoldness and the Euler characteristic
// are kept. The removed vertices are dropped; `from`, when given, gets the
// old index of each face that stays. `keep`, when given (an entry per
// vertex), marks vertices that stay (put on a crease: their two quads lie
// on either side of it). Returns the number of vertices removed. Cost O(n).
size_t merge_valence_two_vertices(std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                                  std::vector<int>* from = nullptr, const std::vector<char>* keep = nullptr);

// A mask over `vertex_count` vertices of the corners of the faces of
// `pairs` that `held` does not hold: the tips open_valence_two_tips may
// open (its `only`).
std::vector<char> free_corners_of(size_t vertex_count, const std::vector<CrossFace>& faces,
                                  const std::vector<std::pair<int, int>>& pairs,
                                  const std::vector<char>& held);

// A vertex inside just two quads (valence two) that lies on a tip the two
// quads wrap around (merge_valence_two_vertices keeps it) makes them fold
// onto each other under the diagonal that skips it, wherever it lies. Each
// such vertex is replaced by a small quad around its place: its corners a
// quarter of the way toward the four corners around, on the closest point of
// `surface_triangles`, each joined to its corner by a quad over each side
// (two quads become five, all corners of valence three or more). Closedness,
// manifoldness, orientation and the Euler characteristic are kept; the
// vertex's index is reused for the first new corner, the others are
// appended. `only`, when given (an entry per vertex), limits the
// replacement to the vertices it marks. Returns the number of vertices
// replaced. Cost O(n).
size_t open_valence_two_tips(std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                             const std::vector<CrossVec>& surface_vertices,
                             const std::vector<std::array<int, 3>>& surface_triangles,
                             const std::vector<char>* only = nullptr,
                             crossing_detail::SurfaceSearch* search = nullptr);

// A quad of a crossing pair whose one diagonal is shorter than 0.2 of the
// other is folded along it (its two far corners on one side, or nearly
// together): its short diagonal is collapsed, the quad goes and its two
// ends become one vertex at their midpoint, on the closest point of
// `surface_triangles` within the quad's size (else the midpoint). Only
// where the faces around the two ends share no corner but the quad's, the
// quad's other two corners keep at least three faces, and every face is a
// quad with four different corners (else nothing is collapsed), so
// closedness, manifoldness and the Euler characteristic are kept (one
// vertex, two edges and one face fewer); the quads a collapse touches are
// not collapsed again in the same call.
// Vertices and faces that go are dropped (indices after them move down).
// Returns the number of quads collapsed. Cost O(n).
size_t collapse_folded_diagonals(std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                                 const std::vector<CrossVec>& surface_vertices,
                                 const std::vector<std::array<int, 3>>& surface_triangles,
                                 const std::vector<std::pair<int, int>>& pairs,
                                 crossing_detail::SurfaceSearch* search = nullptr);

// Two quads of a crossing pair that share an edge and fold onto each other
// across it: the edge is rotated within the hexagon the two quads cover (to
// join the next or the one before next corners of the hexagon), the
// rotation with the fewest crossing pairs at the two quads kept when it has
// fewer than now. Only where the new edge is not one already, the shared
// edge's ends keep at least three faces and both quads keep four different
// corners, so closedness, manifoldness, orientation and the Euler
// characteristic are kept; each quad is rotated at most once per call.
// `pairs` are the crossing pairs (find_crossing_faces); the faces change in
// place (same count). Returns the number of edges rotated. Cost O(n) plus
// the pairs' neighbourhoods.
size_t rotate_folded_edges(const std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                           const std::vector<std::pair<int, int>>& pairs);

// Mean length of the faces' edges (1 for a mesh without edges).
double mean_face_edge(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces);

// Vertices of `faces` over `pos` farther than the faces' mean edge from the
// triangles over `points` (a hole closed across a part narrower than the
// faces leaves its centre out there). With `inner_only` the vertices of
// faces with an edge on the border of `faces` are not counted (on an open
// surface they may lie off it). Cost: one grid search per vertex.
size_t vertices_off_surface(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                            const std::vector<CrossVec>& points,
                            const std::vector<std::array<int, 3>>& triangles, bool inner_only);

// Which of `points` lie within `tolerance` of one of `segments` (a segment
// with equal ends is a point): the vertices a remedy keeps where they are
// because they are held on curves. Cost O(points + segments) for segments
// of even length; `cell` about their length.
std::vector<char> points_on_segments(const std::vector<CrossVec>& points,
                                     const std::vector<std::pair<CrossVec, CrossVec>>& segments,
                                     double tolerance, double cell);

// The remeshers' last step: crossing faces are moved apart
// (resolve_crossing_faces with the mean edge length). Returns the pairs
// that still cross, for the caller's log.
size_t untangle_faces(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                      const std::vector<CrossVec>& surface_vertices,
                      const std::vector<std::array<int, 3>>& surface_triangles,
                      bool diagonals = true, std::vector<std::pair<int, int>>* left = nullptr,
                      crossing_detail::SurfaceSearch* search = nullptr);

namespace crossing_detail {

// A place for vertex v inside the kernel of its ring, seen along the mean
// normal of its faces (`sign` -1: the opposite side): v lies left of each
// quad's far sides and beyond its diagonal, and of each triangle's far
// side, so that none of its faces folds in that plane. The centroid of that
// convex region, or false when it is empty or thinner than 1e-6 of the
// ring. Faces whose corners leave [0, pos.size()) are skipped.
bool kernel_place(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                  const std::vector<int>& faces_at_v, int v, double sign, CrossVec& out);

}  // namespace crossing_detail

// A third remedy, for folds that relocate_crossing_vertices leaves
// (faces folded onto neighbours they share corners with, on a plane or a
// crease): each corner of a crossing face (with its edge neighbours in
// later rounds) tries the centroid of the kernel of its ring (see
// kernel_place; both sides), and halfway there, projected onto the
// surface; the vertices of a pair still crossing (with a ring of
// neighbours) then move into their kernels together, one after another,
// for 1, 2 or 4 sweeps. A move is kept when it lowers the number of
// crossing pairs around the moved vertices, adds no fold that lies within
// rounding of a plane (folds_among), keeps every vertex within 4 `edge` of
// where the pass began (a kernel lies inside its ring, which a fold may
// have left far behind), shortens no edge below 0.1 `edge` and leaves the
// surface nearby covered as relocate_crossing_vertices does. Connectivity
// unchanged. Returns the pairs left after `rounds` rounds and about 200
// face tests per face; `left`, `found` and `fixed` as for
// relocate_crossing_vertices. Deterministic, single-threaded.
size_t move_folds_into_kernels(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                               const std::vector<CrossVec>& surface_vertices,
                               const std::vector<std::array<int, 3>>& surface_triangles, double edge,
                               int rounds = 3, std::vector<std::pair<int, int>>* left = nullptr,
                               const std::vector<std::pair<int, int>>* found = nullptr,
                               const std::vector<char>* fixed = nullptr,
                               crossing_detail::SurfaceSearch* search = nullptr);

// Second remedy for crossing pairs that untangle_faces leaves: each corner
// of a crossing face (and, in later rounds, its edge neighbours) tries
// other places on the surface: the surface vertices within `edge` of it
// (the input's corners and creases among them, at most 48 spread over the
// list), halfway there, and its one-ring's mean projected onto the surface.
// The place with the fewest crossing pairs at the vertex is kept when it
// has fewer than now, stays within `edge` of where the pass began, shortens
// no edge below 0.1 `edge` and leaves no surface vertex nearby farther than
// `edge` from every face (or farther than it was). The connectivity never
// changes (closedness, manifoldness, Euler characteristic kept); every moved
// vertex lies on the surface. Then the corners of each pair still crossing
// (with rings of neighbours in later rounds) move together: onto their
// closest surface points, or toward their one-ring's mean and projected,
// under the same conditions. Folds left after that go to
// move_folds_into_kernels. Returns the pairs left after `rounds` rounds
// and about 200 face tests per face (then the kernel pass); `left`, when
// given, gets them. `found`, when given, holds the pairs crossing now (as
// untangle_faces leaves them) and saves the first full search; after it
// only the faces at moved vertices are tested again. `fixed`, when given
// (an entry per vertex), marks vertices that stay where they are (held on
// curves). Deterministic, single-threaded.
size_t relocate_crossing_vertices(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                                  const std::vector<CrossVec>& surface_vertices,
                                  const std::vector<std::array<int, 3>>& surface_triangles, double edge,
                                  int rounds = 4, std::vector<std::pair<int, int>>* left = nullptr,
                                  const std::vector<std::pair<int, int>>* found = nullptr,
                                  const std::vector<char>* fixed = nullptr,
                                  crossing_detail::SurfaceSearch* search = nullptr);

inline std::string crossing_warning(size_t left) {
  return "Warning: " + std::to_string(left) +
         " pairs of faces of the result cross each other and could not be moved apart";
}

}  // namespace remesh_tools
