// The check a remesher runs on the faces it hands out, on the coordinates it
// hands out (rounded to float, as the plug-in stores them): faces that cross
// each other where the input does not (find_crossing_faces, quads split
// both ways, a quad folded onto itself included; inherited_crossings.h
// decides which crossings the input explains, within one mean face edge),
// faces with two corners at one point (an edge of length zero once
// rounded), faces turned against the input (turned_faces.h: folded over a
// neighbour across a shared edge or corner, or a knot facing inward),
// faces pleated flat onto a neighbour where the input is smooth
// (turned_faces.h, a count of their own), a part of the input left out
// (lost_parts.h: farther than kLostReach mean face edges from every face,
// kLostWidth of them wide; on an open input only such parts away from its
// border) and a border that does not follow the input's (border_stray.h).
//
// check_result: `pos`/`faces` the result (faces of four corners, a triangle
// repeating its last), `points`/`triangles` the input surface in the same
// frame. With `diagonals` false quads are tested around their centroids
// only (for a remesher that holds quad corners on crease lines and tests
// its quads so). `parts` picks the checks (an engine that remedies each
// kind of fault with its own retries asks for them one by one; what it
// hands out passes all of them). Topology and count checks stay with each
// engine (they differ in what they allow).
// Cost: a crossing search over the result, one over the input near the
// crossing pairs, five grid searches per face, one or two per input
// vertex. Deterministic.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "RemeshShared/border_stray.h"
#include "RemeshShared/crossing_faces.h"
#include "RemeshShared/inherited_crossings.h"
#include "RemeshShared/lost_parts.h"
#include "RemeshShared/turned_faces.h"

namespace remesh_tools {

// Input farther than kLostReach mean face edges from every face counts as
// left out; a part of it kLostWidth of them wide fails (one at least
// kKeepWidth wide is worth a finer try). On an open input only input
// farther than kLostBorderReach of them from its border counts (nearer,
// the faces may end short of the border within kBorderReach).
constexpr double kLostReach = 2.5;
constexpr double kKeepWidth = 1.0;
constexpr double kLostWidth = 2.0;
constexpr double kLostBorderReach = kLostReach + kBorderReach;

enum ResultParts : unsigned {
  kCheckCrossings = 1,  // crossing pairs, collapsed, turned and pleated faces
  kCheckLostParts = 2,  // input far from every face
  kCheckBorder = 4,     // the border follows the input's
  kCheckAll = 7,
};

struct ResultFaults {
  std::vector<std::pair<int, int>> crossing;  // pairs the input does not explain
  size_t folded_in_itself = 0;                // of them, faces folded onto themselves
  size_t collapsed = 0;  // faces with two distinct corners at one point as handed out
  int collapsed_first = -1;
  TurnedFaces turned;
  PleatedFaces pleats;    // pleated faces not among `turned`
  double lost_width = 0;  // the widest part left out, in mean face edges
  CrossVec lost_at{};     // its input corner farthest from the faces
  BorderStray border;
  bool covered() const { return lost_width < kLostWidth && border.far == 0; }
  bool sound() const { return crossing.empty() && collapsed == 0 && turned.count == 0 && pleats.count == 0 &&
                                 covered(); }
  // What was found, empty when sound.
  std::string text() const;
};

// The coordinates rounded to float.
std::vector<CrossVec> rounded_to_float(const std::vector<CrossVec>& pos);

// The border of the faces against the input's (both as segments).
BorderStray result_border_stray(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                                const std::vector<CrossVec>& points,
                                const std::vector<std::array<int, 3>>& triangles);

ResultFaults check_result(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                          const std::vector<CrossVec>& points,
                          const std::vector<std::array<int, 3>>& triangles, bool diagonals = true,
                          unsigned parts = kCheckAll);

// What narrowing to single precision can break in faces a tool writes
// (crossing, collapsed, turned and pleated faces: check_result's
// kCheckCrossings):
// `vertices` as written, `faces` four indices each (a triangle repeating
// its third), against the input as read. Empty when none; else
// "the quads as written (single precision) ...: " and what was found.
std::string written_faults(const std::vector<std::array<float, 3>>& vertices, const std::vector<int>& faces,
                           const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles);

// A count more than kCountSlack of the target away from it must be
// explained: "5000 asked, 7480 made: " and `why` (what the remesher had to
// do, or what on the input made the field's lattice give that count).
// Empty within the slack, or without a positive target.
constexpr double kCountSlack = 0.25;

inline std::string count_statement(long long asked, long long made, const std::string& why) {
  if (asked <= 0 || std::abs(static_cast<double>(made - asked)) <= kCountSlack * static_cast<double>(asked)) return {};
  return std::to_string(asked) + " asked, " + std::to_string(made) + " made: " +
         (why.empty() ? std::string("the lattice of the field gives this count on this input") : why);
}

}  // namespace remesh_tools
