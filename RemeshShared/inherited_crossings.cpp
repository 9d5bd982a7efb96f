// Out-of-line code of inherited_crossings.h.
#include "RemeshShared/inherited_crossings.h"

namespace remesh_tools {

// Union-find over the points: returns for each point the smallest index in its group. Groups
// chain, so with tolerance 1 points at x = 0, 0.9 and 1.8 all get index 0 although the outer two
// are 1.8 apart. A tolerance that is zero, negative or not finite welds nothing, and each point
// keeps its own index.
std::vector<int> weld_coincident(const std::vector<CrossVec>& pos, double tolerance) {
  std::vector<int> root(pos.size());
  std::iota(root.begin(), root.end(), 0);
  if (!(tolerance > 0) || !std::isfinite(tolerance)) return root;
  auto find = [&root](int i) {
    while (root[static_cast<size_t>(i)] != i) {
      int& up = root[static_cast<size_t>(i)];
      up = root[static_cast<size_t>(up)];  // halve the path
      i = up;
    }
    return i;
  };
  // Points by cells of side `tolerance`; a point meets those of its own
  // cell and the 26 around it.
  using Cell = std::array<long long, 3>;
  struct CellHash {
    size_t operator()(const Cell& c) const {
      uint64_t h = 1469598103934665603ull;
      for (long long x : c) h = (h ^ static_cast<uint64_t>(x)) * 1099511628211ull;
      return static_cast<size_t>(h);
    }
  };
  std::unordered_map<Cell, std::vector<int>, CellHash> cells;
  cells.reserve(pos.size());
  std::vector<Cell> at(pos.size());
  // Points left at 0 here enter no cell and so stay their own root.
  std::vector<char> gridded(pos.size(), 0);
  for (size_t i = 0; i < pos.size(); ++i) {
    bool ok = true;
    for (size_t k = 0; k < 3; ++k) {
      const double c = std::floor(pos[i][k] / tolerance);
      // The bound keeps the cast to long long defined and the cell numbers exact, with room for
      // the neighbour offsets of -1 and 1. NaN and infinite coordinates fail here too.
      ok = ok && std::isfinite(c) && std::abs(c) < 1e15;
      if (ok) at[i][k] = static_cast<long long>(c);
    }
    if (!ok) continue;
    gridded[i] = 1;
    cells[at[i]].push_back(static_cast<int>(i));
  }
  for (size_t i = 0; i < pos.size(); ++i) {
    if (!gridded[i]) continue;
    for (long long dx = -1; dx <= 1; ++dx)
      for (long long dy = -1; dy <= 1; ++dy)
        for (long long dz = -1; dz <= 1; ++dz) {
          const auto it = cells.find({at[i][0] + dx, at[i][1] + dy, at[i][2] + dz});
          if (it == cells.end()) continue;
          for (int j : it->second) {
            // Each pair is handled once, from its lower index; this also skips the point itself.
            if (static_cast<size_t>(j) <= i) continue;
            const CrossVec& p = pos[i];
            const CrossVec& q = pos[static_cast<size_t>(j)];
            // The tolerance holds per axis, not for the distance. Coordinates that differ by at
            // most one cell side fall in the same or adjacent cells, which is why the 27 cells
            // suffice.
            if (std::abs(p[0] - q[0]) > tolerance || std::abs(p[1] - q[1]) > tolerance ||
                std::abs(p[2] - q[2]) > tolerance)
              continue;
            const int a = find(static_cast<int>(i)), b = find(j);
            // The larger root goes under the smaller, which keeps a group's root its lowest index
            // whatever the order of the unions.
            if (a != b) root[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
          }
        }
  }
  for (size_t i = 0; i < pos.size(); ++i) root[i] = find(static_cast<int>(i));
  return root;
}

// Points with a coordinate that is not finite are skipped, so one bad point cannot spoil the
// tolerance derived from this. Without a finite point the result is 0.
double box_diagonal(const std::vector<CrossVec>& pos) {
  CrossVec lo{0, 0, 0}, hi{0, 0, 0};
  bool any = false;
  for (const CrossVec& p : pos) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    for (size_t k = 0; k < 3; ++k) {
      lo[k] = any ? std::min(lo[k], p[k]) : p[k];
      hi[k] = any ? std::max(hi[k], p[k]) : p[k];
    }
    any = true;
  }
  return crossing_detail::norm(crossing_detail::sub(hi, lo));
}

// Finds crossings on welded corners, keeps the pairs whose faces have different owners, and lets
// own_crossing_pairs judge these against the crossings of the input. `owner` is indexed by face,
// not by point. Only the indices are welded; the positions stay as they are.
std::vector<std::pair<int, int>> own_crossings_between(const std::vector<CrossVec>& pos,
                                                       const std::vector<CrossFace>& faces,
                                                       const std::vector<int>& owner,
                                                       const std::vector<CrossVec>& input_pos,
                                                       const std::vector<std::array<int, 3>>& input_triangles) {
  // Points of two pieces at one place are one point, in the quads as in
  // the input: pieces that touch there do not cross.
  const double tolerance = 1e-6 * std::max(box_diagonal(input_pos), box_diagonal(pos));
  // Output and input are welded with one tolerance, taken from the larger of the two boxes: a
  // diagonal of 100 gives 1e-4.
  const std::vector<int> same_out = weld_coincident(pos, tolerance);
  std::vector<CrossFace> welded_faces(faces);
  for (CrossFace& f : welded_faces)
    for (int& v : f) v = same_out[static_cast<size_t>(v)];
  std::vector<std::pair<int, int>> between;
  for (const auto& [a, b] : find_crossing_faces(pos, welded_faces))
    if (owner[static_cast<size_t>(a)] != owner[static_cast<size_t>(b)]) between.push_back({a, b});
  // Without candidates the welding of the input and the search for its crossings are spared.
  if (between.empty()) return between;
  const std::vector<int> same_in = weld_coincident(input_pos, tolerance);
  std::vector<std::array<int, 3>> welded_triangles(input_triangles);
  for (std::array<int, 3>& t : welded_triangles)
    for (int& v : t) v = same_in[static_cast<size_t>(v)];
  const InputCrossingRegions input(input_pos, welded_triangles);
  return own_crossing_pairs(pos, welded_faces, between, input, mean_face_edge(pos, faces));
}

InputCrossings::InputCrossings(const std::vector<CrossVec>& pos, const std::vector<std::array<int, 3>>& triangles) {
  std::vector<CrossFace> faces;
  faces.reserve(triangles.size());
  // A triangle is passed as a four-cornered face with its last corner repeated.
  for (const std::array<int, 3>& t : triangles) faces.push_back({t[0], t[1], t[2], t[2]});
  // Flags rather than pairs, so a triangle that crosses several others still gives one box.
  std::vector<char> taken(faces.size(), 0);
  for (const auto& [a, b] : find_crossing_faces(pos, faces)) taken[static_cast<size_t>(a)] = taken[static_cast<size_t>(b)] = 1;
  for (size_t f = 0; f < faces.size(); ++f)
    if (taken[f]) boxes_.push_back(crossing_detail::face_box(pos, faces[f], 0));
}

// Only boxes and the grid are made here; crossing tests wait until near() asks. The positions are
// kept by pointer, so `pos` must outlive this object and stay unchanged, while the triangles are
// copied.
InputCrossingsOnDemand::InputCrossingsOnDemand(const std::vector<CrossVec>& pos, const std::vector<std::array<int, 3>>& triangles)
    : pos_(&pos) {
  faces_.reserve(triangles.size());
  for (const std::array<int, 3>& t : triangles) faces_.push_back({t[0], t[1], t[2], t[2]});
  boxes_.resize(faces_.size());
  for (size_t f = 0; f < faces_.size(); ++f) boxes_[f] = crossing_detail::face_box(pos, faces_[f], 0);
  grid_.build(boxes_, 2 * crossing_detail::mean_face_size(pos, faces_));
  // 0: not tested yet, 1: crosses, 2: does not cross.
  state_.assign(faces_.size(), 0);
}

// Although const, this fills the caches and scratch buffers of the object, so one object must not
// serve two threads at once.
bool InputCrossingsOnDemand::near(const crossing_detail::Box& b) const {
  if (!pos_) return false;
  // Through each cell's crossing triangles, found once per cell.
  bool found = false;
  const bool cells = grid_.visit_cells(b, [&](long long key, std::span<const size_t> items) {
    if (found) return;
    auto it = crossing_in_cell_.find(key);
    if (it == crossing_in_cell_.end()) {
      std::vector<size_t> taken;
      for (size_t f : items)
        if (crosses(f)) taken.push_back(f);
      it = crossing_in_cell_.emplace(key, std::move(taken)).first;
    }
    // A cell's list can hold triangles that do not reach `b`, hence the box test.
    for (size_t f : it->second)
      if (crossing_detail::boxes_touch(boxes_[f], b)) found = true;
  });
  if (cells) return found;
  // Taken when visit_cells reports false. crosses() overwrites near_ while this loop runs, so the
  // hits need a buffer of their own.
  grid_.query(b, hits_);
  for (size_t f : hits_)
    if (crosses(f)) return true;
  return false;
}

bool InputCrossingsOnDemand::crosses(size_t f) const {
  if (state_[f] == 0) {
    using namespace crossing_detail;
    face_tests(*pos_, faces_, f, true, a_);
    // Must come before the loop, which reuses a_ for the pairs.
    bool taken = face_crosses_itself(a_);
    grid_.query(boxes_[f], near_);
    for (size_t i = 0; i < near_.size() && !taken; ++i) {
      const size_t g = near_[i];
      if (g == f) continue;
      // Lower index first, so a pair is tested with the same arguments whichever of its two
      // triangles is asked about.
      face_tests(*pos_, faces_, std::min(f, g), true, a_);
      face_tests(*pos_, faces_, std::max(f, g), true, b_);
      taken = faces_cross(a_, b_);
    }
    state_[f] = taken ? 1 : 2;
  }
  return state_[f] == 1;
}

InputCrossingRegions::InputCrossingRegions(const std::vector<CrossVec>& pos, const std::vector<std::array<int, 3>>& triangles) {
  std::vector<CrossFace> faces;
  faces.reserve(triangles.size());
  for (const std::array<int, 3>& t : triangles) faces.push_back({t[0], t[1], t[2], t[2]});
  for (const auto& [a, b] : find_crossing_faces(pos, faces))
    regions_.push_back(region(pos, triangles[static_cast<size_t>(a)], triangles[static_cast<size_t>(b)]));
}

bool InputCrossingRegions::near(const crossing_detail::Box& b) const {
  for (const Region& r : regions_)
    if (r.segment ? segment_meets(r.from, r.to, b) : crossing_detail::boxes_touch(b, r.box)) return true;
  return false;
}

// Clips the parameter range 0..1 of the segment against the box, axis by axis. From (0,0,0) to
// (4,2,0) with a box of x 1..2 and y 0..0.25, x leaves 0.25..0.5 and y allows 0..0.125: no common
// range, though the bounding boxes overlap.
bool InputCrossingRegions::segment_meets(const CrossVec& p, const CrossVec& q, const crossing_detail::Box& b) {
  double t0 = 0, t1 = 1;
  for (size_t c = 0; c < 3; ++c) {
    const double d = q[c] - p[c];
    // A segment parallel to this pair of sides would divide by zero; it only has to lie between
    // them.
    if (d == 0) {
      if (p[c] < b.lo[c] || p[c] > b.hi[c]) return false;
      continue;
    }
    double a = (b.lo[c] - p[c]) / d, e = (b.hi[c] - p[c]) / d;
    if (a > e) std::swap(a, e);
    t0 = std::max(t0, a);
    t1 = std::min(t1, e);
    if (t0 > t1) return false;
  }
  return true;
}

// Narrows the place where two triangles cross to a segment on the line common to their planes.
// Where that cannot be found, the overlap of their boxes stands in.
InputCrossingRegions::Region InputCrossingRegions::region(const std::vector<CrossVec>& pos, const std::array<int, 3>& a, const std::array<int, 3>& b) {
  using namespace crossing_detail;
  auto at = [&pos](int v) { return pos[static_cast<size_t>(v)]; };
  const CrossVec pa[3] = {at(a[0]), at(a[1]), at(a[2])};
  const CrossVec pb[3] = {at(b[0]), at(b[1]), at(b[2])};
  const Box ba = face_box(pos, {a[0], a[1], a[2], a[2]}, 0), bb = face_box(pos, {b[0], b[1], b[2], b[2]}, 0);
  Region both;
  for (size_t c = 0; c < 3; ++c)
    both.box.lo[c] = std::max(ba.lo[c], bb.lo[c]), both.box.hi[c] = std::min(ba.hi[c], bb.hi[c]);
  const CrossVec na = cross(sub(pa[1], pa[0]), sub(pa[2], pa[0]));
  const CrossVec nb = cross(sub(pb[1], pb[0]), sub(pb[2], pb[0]));
  const CrossVec line = cross(na, nb);
  // The norm of `line` is the product of both normals' norms and the sine of the angle between the
  // planes. Nearly parallel planes, triangles without area and NaN all end here, with the box.
  if (!(norm(line) > 1e-9 * norm(na) * norm(nb))) return both;
  // The points of t on the plane through `o` with normal n: corners on it
  // and sides through it; their span along `line`.
  struct Cut {
    double lo = 0, hi = 0;
    CrossVec at_lo{}, at_hi{};
    bool any = false;
  };
  auto cut = [&line](const CrossVec* t, const CrossVec& o, const CrossVec& n) {
    double d[3];
    double size = 0;
    for (int k = 0; k < 3; ++k) size = std::max(size, norm(sub(t[(k + 1) % 3], t[k])));
    for (int k = 0; k < 3; ++k) {
      d[k] = dot(n, sub(t[k], o));
      // Corners within rounding of the plane count as on it. The sides at such a corner then fail
      // the strict sign tests below and add no second point beside it.
      if (std::abs(d[k]) <= 1e-12 * norm(n) * size) d[k] = 0;
    }
    Cut c;
    auto add_point = [&c, &line](const CrossVec& p) {
      // `line` is not normalised, but both cuts measure along the same vector, so their spans
      // compare directly.
      const double s = dot(line, p);
      if (!c.any || s < c.lo) c.lo = s, c.at_lo = p;
      if (!c.any || s > c.hi) c.hi = s, c.at_hi = p;
      c.any = true;
    };
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3;
      if (d[k] == 0) add_point(t[k]);
      // With d of 3 and -1 the side meets the plane at 3 / (3 + 1) = 0.75 of the way from t[k] to
      // t[j].
      if ((d[k] > 0 && d[j] < 0) || (d[k] < 0 && d[j] > 0)) add_point(lerp(t[k], t[j], d[k] / (d[k] - d[j])));
    }
    return c;
  };
  const Cut ca = cut(pa, pb[0], nb), cb = cut(pb, pa[0], na);
  if (!ca.any || !cb.any) return both;
  // The common part of both spans runs from the larger start to the smaller end: 2..6 and 4..9
  // give 4..6, starting at cb's point and ending at ca's.
  const CrossVec& from = ca.lo >= cb.lo ? ca.at_lo : cb.at_lo;
  const CrossVec& to = ca.hi <= cb.hi ? ca.at_hi : cb.at_hi;
  // Spans that do not overlap leave no segment, so the box is returned.
  if (std::max(ca.lo, cb.lo) > std::min(ca.hi, cb.hi)) return both;
  Region r;
  r.segment = true;
  r.from = from;
  r.to = to;
  return r;
}

}  // namespace remesh_tools
