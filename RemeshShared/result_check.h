// The check a remesher runs on the faces it hands out, on the coordinates it
// hands out (rounded to float, as the plug-in stores them): faces that cross
// each other where the input does not (find_crossing_faces, quads split
// both ways, a quad folded onto itself included; inherited_crossings.h
// decides which crossings the input explains, within one mean face edge),
// and faces turned against the input (turned_faces.h: folded over a
// neighbour across a shared edge or corner, or a knot facing inward).
//
// check_result: `pos`/`faces` the result (faces of four corners, a triangle
// repeating its last), `points`/`triangles` the input surface in the same
// frame. With `diagonals` false quads are tested around their centroids
// only (for a remesher that holds quad corners on crease lines and tests
// its quads so). Topology, border and count checks stay with each engine (they
// differ in what they allow); this one is the same for all of them.
// Cost: a crossing search over the result, one over the input near the
// crossing pairs, five grid searches per face. Deterministic.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "RemeshShared/crossing_faces.h"
#include "RemeshShared/inherited_crossings.h"
#include "RemeshShared/turned_faces.h"

namespace remesh_tools {

struct ResultFaults {
  std::vector<std::pair<int, int>> crossing;  // pairs the input does not explain
  size_t folded_in_itself = 0;                // of them, faces folded onto themselves
  TurnedFaces turned;
  bool sound() const { return crossing.empty() && turned.count == 0; }
  // What was found, empty when sound.
  std::string text() const {
    std::string s;
    if (!crossing.empty()) {
      s = std::to_string(crossing.size()) + " pairs of faces of the quad mesh cross each other where the input does not";
      if (folded_in_itself > 0) s += " (" + std::to_string(folded_in_itself) + " of them a quad folded onto itself)";
      const auto [a, b] = crossing.front();
      s += ", the first faces " + std::to_string(a) + " and " + std::to_string(b);
    }
    if (turned.count > 0) s += (s.empty() ? "" : "; ") + turned_faces_text(turned);
    return s;
  }
};

// The coordinates rounded to float.
inline std::vector<CrossVec> rounded_to_float(const std::vector<CrossVec>& pos) {
  std::vector<CrossVec> out(pos.size());
  for (size_t i = 0; i < pos.size(); ++i)
    for (size_t c = 0; c < 3; ++c) out[i][c] = static_cast<double>(static_cast<float>(pos[i][c]));
  return out;
}

inline ResultFaults check_result(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                                 const std::vector<CrossVec>& points,
                                 const std::vector<std::array<int, 3>>& triangles, bool diagonals = true) {
  ResultFaults r;
  if (faces.empty()) return r;
  const std::vector<CrossVec> handed = rounded_to_float(pos);
  const std::vector<std::pair<int, int>> pairs = find_crossing_faces(handed, faces, diagonals);
  if (!pairs.empty()) {
    const InputCrossingsOnDemand input(points, triangles);
    r.crossing = own_crossing_pairs(handed, faces, pairs, input, mean_face_edge(handed, faces));
    for (const auto& [a, b] : r.crossing) r.folded_in_itself += a == b;
  }
  r.turned = turned_faces(handed, faces, points, triangles);
  return r;
}

}  // namespace remesh_tools
