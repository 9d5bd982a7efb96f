// Which crossing faces of a remesher's output the input explains.
//
// A remesher's faces follow the input surface, so where the input crosses
// itself the output crosses there too, however fine the faces; crossings
// elsewhere are the remesher's own (quads longer than a thin part is thick,
// a tube through the surface) and make the result unsound.
//
// InputCrossings: the boxes of the input triangles that take part in a
// crossing pair (find_crossing_faces over the input as triangles; pairs
// that share a corner count too). Built once per input: cost as
// find_crossing_faces, O(n) for meshes of even triangle size.
//
// own_crossing_pairs: the pairs of `pairs` (faces of `faces` over `pos`,
// as find_crossing_faces gives them) not inherited: a pair is inherited
// only when each of its two faces, grown by half of `reach`, comes near
// such an input triangle (faces that follow two crossing sheets both lie
// over the crossing; a tiny crossing of two sliver triangles near one of
// them does not explain quads crossing beside it). `reach` is a length in
// the model's unit (callers pass about one mean edge of the output, so it
// scales with the model). Cost O(pairs x input crossings) with
// InputCrossings. Reads only its arguments; safe to call from several
// threads with InputCrossings.
//
// InputCrossingsOnDemand: the same answers, each input triangle tested
// only when a pair comes near it.
//
// InputCrossingRegions: as InputCrossings, but a box is near only where two
// input triangles cross (when it meets the segment they share; the overlap
// of both boxes for triangles in one plane), not anywhere on them: a large
// triangle through another explains no quads crossing far from that cut.
// Cost as InputCrossings to build, O(input crossings) per query.
//
// own_crossings_between: the crossing pairs of faces of different owners
// (separate pieces remeshed one by one) that the input does not explain,
// with a reach of one mean edge of the faces, judged by
// InputCrossingRegions. Input vertices at one position (within 1e-6 of the
// input's box diagonal: pieces held in frames of their own round their
// shared points apart) count as one, so pieces that touch there (share a
// corner or an edge) do not cross; touching explains no crossing quads.
// The faces' points are taken as one the same way, so quads of two pieces
// that meet at one point (on the edge where the pieces touch) do not cross.
//
// weld_coincident: for each point, the first point within `tolerance` of
// it (in every coordinate, joined through chains of such points), itself
// when none; non-finite points stay apart. Cost O(n) expected.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crossing_faces.h"

namespace remesh_tools {

class InputCrossings {
 public:
  InputCrossings() = default;
  InputCrossings(const std::vector<CrossVec>& pos, const std::vector<std::array<int, 3>>& triangles);
  bool empty() const { return boxes_.empty(); }
  // Whether a box comes within `reach` of an input triangle that crosses.
  bool near(const crossing_detail::Box& b) const {
    for (const crossing_detail::Box& c : boxes_)
      if (crossing_detail::boxes_touch(b, c)) return true;
    return false;
  }

 private:
  std::vector<crossing_detail::Box> boxes_;
};

// The answers of InputCrossings::near, found on demand: an input triangle
// is tested against the triangles whose boxes touch its own (as
// find_crossing_faces tests that pair) only when a query box reaches it,
// and once. For callers that judge a few pairs on a large input. Keeps a
// pointer to `pos`, which must outlive it; not for use from several
// threads at once.
class InputCrossingsOnDemand {
 public:
  InputCrossingsOnDemand() = default;
  InputCrossingsOnDemand(const std::vector<CrossVec>& pos, const std::vector<std::array<int, 3>>& triangles);
  bool near(const crossing_detail::Box& b) const;

 private:
  // Whether triangle f takes part in a crossing pair (itself included).
  bool crosses(size_t f) const;

  const std::vector<CrossVec>* pos_ = nullptr;
  std::vector<CrossFace> faces_;
  std::vector<crossing_detail::Box> boxes_;
  crossing_detail::BoxGrid grid_;
  mutable std::vector<char> state_;  // 0 not yet tested, 1 crosses, 2 does not
  mutable std::unordered_map<long long, std::vector<size_t>> crossing_in_cell_;  // -1: the large items
  mutable std::vector<size_t> hits_, near_;
  mutable crossing_detail::FaceTests a_, b_;
};

class InputCrossingRegions {
 public:
  InputCrossingRegions() = default;
  InputCrossingRegions(const std::vector<CrossVec>& pos, const std::vector<std::array<int, 3>>& triangles);
  bool empty() const { return regions_.empty(); }
  bool near(const crossing_detail::Box& b) const;

 private:
  struct Region {
    bool segment = false;
    CrossVec from{}, to{};     // the segment, when `segment`
    crossing_detail::Box box;  // else
  };

  // Whether the segment from p to q meets the closed box b.
  static bool segment_meets(const CrossVec& p, const CrossVec& q, const crossing_detail::Box& b);

  // Where triangles a and b (found crossing) meet: the overlap of their
  // cuts by each other's plane, along the line both planes share; the
  // overlap of their boxes when they lie in one plane or the cuts miss.
  static Region region(const std::vector<CrossVec>& pos, const std::array<int, 3>& a, const std::array<int, 3>& b);

  std::vector<Region> regions_;
};

template <class Crossings>
std::vector<std::pair<int, int>> own_crossing_pairs(const std::vector<CrossVec>& pos,
                                                    const std::vector<CrossFace>& faces,
                                                    const std::vector<std::pair<int, int>>& pairs,
                                                    const Crossings& input, double reach) {
  std::vector<std::pair<int, int>> own;
  const double grow = 0.5 * reach;
  for (const auto& [a, b] : pairs) {
    const bool inherited = input.near(crossing_detail::face_box(pos, faces[static_cast<size_t>(a)], grow)) &&
                           input.near(crossing_detail::face_box(pos, faces[static_cast<size_t>(b)], grow));
    if (!inherited) own.push_back({a, b});
  }
  return own;
}

std::vector<int> weld_coincident(const std::vector<CrossVec>& pos, double tolerance);

// Diagonal of the box of the finite points of `pos` (0 when none).
double box_diagonal(const std::vector<CrossVec>& pos);

std::vector<std::pair<int, int>> own_crossings_between(const std::vector<CrossVec>& pos,
                                                       const std::vector<CrossFace>& faces,
                                                       const std::vector<int>& owner,
                                                       const std::vector<CrossVec>& input_pos,
                                                       const std::vector<std::array<int, 3>>& input_triangles);

}  // namespace remesh_tools
