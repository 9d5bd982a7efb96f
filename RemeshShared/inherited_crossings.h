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
// own_crossings_between: the crossing pairs of faces of different owners
// (separate pieces remeshed one by one) that the input does not explain,
// with a reach of one mean edge of the faces.
#pragma once

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crossing_faces.h"

namespace remesh_tools {

class InputCrossings {
 public:
  InputCrossings() = default;
  InputCrossings(const std::vector<CrossVec>& pos, const std::vector<std::array<int, 3>>& triangles) {
    std::vector<CrossFace> faces;
    faces.reserve(triangles.size());
    for (const std::array<int, 3>& t : triangles) faces.push_back({t[0], t[1], t[2], t[2]});
    std::vector<char> taken(faces.size(), 0);
    for (const auto& [a, b] : find_crossing_faces(pos, faces)) taken[static_cast<size_t>(a)] = taken[static_cast<size_t>(b)] = 1;
    for (size_t f = 0; f < faces.size(); ++f)
      if (taken[f]) boxes_.push_back(crossing_detail::face_box(pos, faces[f], 0));
  }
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
  InputCrossingsOnDemand(const std::vector<CrossVec>& pos, const std::vector<std::array<int, 3>>& triangles)
      : pos_(&pos) {
    faces_.reserve(triangles.size());
    for (const std::array<int, 3>& t : triangles) faces_.push_back({t[0], t[1], t[2], t[2]});
    boxes_.resize(faces_.size());
    for (size_t f = 0; f < faces_.size(); ++f) boxes_[f] = crossing_detail::face_box(pos, faces_[f], 0);
    grid_.build(boxes_, 2 * crossing_detail::mean_face_size(pos, faces_));
    state_.assign(faces_.size(), 0);
  }
  bool near(const crossing_detail::Box& b) const {
    if (!pos_) return false;
    // Through each cell's crossing triangles, found once per cell.
    bool found = false;
    const bool cells = grid_.visit_cells(b, [&](long long key, const std::vector<size_t>& items) {
      if (found) return;
      auto it = crossing_in_cell_.find(key);
      if (it == crossing_in_cell_.end()) {
        std::vector<size_t> taken;
        for (size_t f : items)
          if (crosses(f)) taken.push_back(f);
        it = crossing_in_cell_.emplace(key, std::move(taken)).first;
      }
      for (size_t f : it->second)
        if (crossing_detail::boxes_touch(boxes_[f], b)) found = true;
    });
    if (cells) return found;
    grid_.query(b, hits_);
    for (size_t f : hits_)
      if (crosses(f)) return true;
    return false;
  }

 private:
  // Whether triangle f takes part in a crossing pair (itself included).
  bool crosses(size_t f) const {
    if (state_[f] == 0) {
      using namespace crossing_detail;
      face_tests(*pos_, faces_, f, true, a_);
      bool taken = face_crosses_itself(a_);
      grid_.query(boxes_[f], near_);
      for (size_t i = 0; i < near_.size() && !taken; ++i) {
        const size_t g = near_[i];
        if (g == f) continue;
        face_tests(*pos_, faces_, std::min(f, g), true, a_);
        face_tests(*pos_, faces_, std::max(f, g), true, b_);
        taken = faces_cross(a_, b_);
      }
      state_[f] = taken ? 1 : 2;
    }
    return state_[f] == 1;
  }

  const std::vector<CrossVec>* pos_ = nullptr;
  std::vector<CrossFace> faces_;
  std::vector<crossing_detail::Box> boxes_;
  crossing_detail::BoxGrid grid_;
  mutable std::vector<char> state_;  // 0 not yet tested, 1 crosses, 2 does not
  mutable std::unordered_map<long long, std::vector<size_t>> crossing_in_cell_;  // -1: the large items
  mutable std::vector<size_t> hits_, near_;
  mutable crossing_detail::FaceTests a_, b_;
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

inline std::vector<std::pair<int, int>> own_crossings_between(const std::vector<CrossVec>& pos,
                                                              const std::vector<CrossFace>& faces,
                                                              const std::vector<int>& owner,
                                                              const std::vector<CrossVec>& input_pos,
                                                              const std::vector<std::array<int, 3>>& input_triangles) {
  std::vector<std::pair<int, int>> between;
  for (const auto& [a, b] : find_crossing_faces(pos, faces))
    if (owner[static_cast<size_t>(a)] != owner[static_cast<size_t>(b)]) between.push_back({a, b});
  if (between.empty()) return between;
  const InputCrossingsOnDemand input(input_pos, input_triangles);
  return own_crossing_pairs(pos, faces, between, input, mean_face_edge(pos, faces));
}

}  // namespace remesh_tools
