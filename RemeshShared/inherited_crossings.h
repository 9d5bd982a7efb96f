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
// as find_crossing_faces gives them) whose two faces, grown by `reach`,
// both stay clear of every such input triangle: the crossings not
// inherited. `reach` is a length in the model's unit (callers pass about
// one mean edge of the output, so it scales with the model). Cost
// O(pairs x input crossings). Reads only its arguments; safe to call from
// several threads.
#pragma once

#include <array>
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

inline std::vector<std::pair<int, int>> own_crossing_pairs(const std::vector<CrossVec>& pos,
                                                           const std::vector<CrossFace>& faces,
                                                           const std::vector<std::pair<int, int>>& pairs,
                                                           const InputCrossings& input, double reach) {
  std::vector<std::pair<int, int>> own;
  for (const auto& [a, b] : pairs) {
    const bool inherited = input.near(crossing_detail::face_box(pos, faces[static_cast<size_t>(a)], reach)) ||
                           input.near(crossing_detail::face_box(pos, faces[static_cast<size_t>(b)], reach));
    if (!inherited) own.push_back({a, b});
  }
  return own;
}

}  // namespace remesh_tools
