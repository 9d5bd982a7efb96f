// Out-of-line code of result_check.h.
#include "RemeshShared/result_check.h"

namespace remesh_tools {

// Goes double to float and back, so later comparisons in double see exactly the values float
// storage can hold. Corners at 1.0 and 1.000000001 differ before this and are equal after it.
std::vector<CrossVec> rounded_to_float(const std::vector<CrossVec>& pos) {
  std::vector<CrossVec> out(pos.size());
  for (size_t i = 0; i < pos.size(); ++i)
    for (size_t c = 0; c < 3; ++c) out[i][c] = static_cast<double>(static_cast<float>(pos[i][c]));
  return out;
}

BorderStray result_border_stray(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                                const std::vector<CrossVec>& points,
                                const std::vector<std::array<int, 3>>& triangles) {
  double input_edge = 0, quad_edge = 0;
  // The callbacks give the corner count of a face, its k-th vertex index and that vertex's
  // position, so triangles and quads go through the same border_segments code.
  const std::vector<BorderSegment> input = border_segments(
      triangles.size(), [](size_t) { return 3; },
      [&](size_t t, int k) { return triangles[t][static_cast<size_t>(k)]; },
      [&](int v) { return points[static_cast<size_t>(v)]; }, input_edge);
  // Without border segments on the input there is nothing to measure against, so a default
  // BorderStray is returned and the faces' own border is not looked at.
  if (input.empty()) return {};
  // A face {5, 6, 7, 7} counts as three corners, so its repeated last corner adds no side from 7
  // to 7.
  const std::vector<BorderSegment> quads = border_segments(
      faces.size(), [&](size_t f) { return faces[f][3] == faces[f][2] ? 3 : 4; },
      [&](size_t f, int k) { return faces[f][static_cast<size_t>(k)]; },
      [&](int v) { return pos[static_cast<size_t>(v)]; }, quad_edge);
  return border_stray(input, input_edge, quads, mean_face_edge(pos, faces));
}

ResultFaults check_result(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                          const std::vector<CrossVec>& points,
                          const std::vector<std::array<int, 3>>& triangles, bool diagonals,
                          unsigned parts) {
  ResultFaults r;
  // With no faces no check runs and the defaults stand, lost_width 0 included; a caller that must
  // refuse an empty result has to test for it separately.
  if (faces.empty()) return r;
  const std::vector<CrossVec> handed = rounded_to_float(pos);
  if (parts & kCheckCrossings) {
    // These are candidates only: own_crossing_pairs filters them against the input, whose crossing
    // helper is built only when there is a candidate.
    const std::vector<std::pair<int, int>> pairs = find_crossing_faces(handed, faces, diagonals);
    if (!pairs.empty()) {
      const InputCrossingsOnDemand input(points, triangles);
      r.crossing = own_crossing_pairs(handed, faces, pairs, input, mean_face_edge(handed, faces));
      // A pair naming the same face twice is a quad folded onto itself; the comparison adds 1 or
      // 0.
      for (const auto& [a, b] : r.crossing) r.folded_in_itself += a == b;
    }
    r.turned = turned_faces(handed, faces, points, triangles);
    // Needs r.turned filled first, because the faces already found turned are passed in.
    r.pleats = pleated_faces(handed, faces, points, triangles, r.turned.faces);
    for (size_t f = 0; f < faces.size(); ++f) {
      const CrossFace& q = faces[f];
      const int corners = q[3] == q[2] ? 3 : 4;
      bool collapsed = false;
      // Compares every two corners with different indices, so a triangle's repeated index is no
      // fault. The flag counts a face once however many of its corners coincide.
      for (int a = 0; a < corners; ++a)
        for (int b = a + 1; b < corners; ++b)
          collapsed = collapsed || (q[static_cast<size_t>(a)] != q[static_cast<size_t>(b)] &&
                                    handed[static_cast<size_t>(q[static_cast<size_t>(a)])] ==
                                        handed[static_cast<size_t>(q[static_cast<size_t>(b)])]);
      if (!collapsed) continue;
      // The old count is 0 only at the first hit: if faces 4 and 9 collapse, collapsed ends at 2
      // and collapsed_first stays 4.
      if (r.collapsed++ == 0) r.collapsed_first = static_cast<int>(f);
    }
  }
  if (parts & (kCheckLostParts | kCheckBorder)) {
    const double edge = mean_face_edge(handed, faces);
    // The width is divided by the mean edge, so a zero edge must be kept out. With an edge of 0.2
    // the reach is 0.5, and a part 0.5 wide gives lost_width 2.5, above kLostWidth.
    if ((parts & kCheckLostParts) && edge > 0) {
      r.lost_width = widest_lost_part(handed, faces, points, triangles, kLostReach * edge,
                                      kLostBorderReach * edge, &r.lost_at) / edge;
    }
    if (parts & kCheckBorder) r.border = result_border_stray(handed, faces, points, triangles);
  }
  return r;
}

std::string written_faults(const std::vector<std::array<float, 3>>& vertices, const std::vector<int>& faces,
                           const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles) {
  std::vector<CrossVec> pos(vertices.size());
  for (size_t i = 0; i < pos.size(); ++i) pos[i] = {vertices[i][0], vertices[i][1], vertices[i][2]};
  // Face f takes indices 4f to 4f + 3; the integer division drops an incomplete group at the end.
  std::vector<CrossFace> quads(faces.size() / 4);
  for (size_t f = 0; f < quads.size(); ++f) quads[f] = {faces[4 * f], faces[4 * f + 1], faces[4 * f + 2], faces[4 * f + 3]};
  const ResultFaults found = check_result(pos, quads, points, triangles, true, kCheckCrossings);
  if (found.sound()) return {};
  return "the quads as written (single precision) are not sound: " + found.text();
}

std::string ResultFaults::text() const {
  std::string s;
  if (!crossing.empty()) {
    s = std::to_string(crossing.size()) + " pairs of faces of the quad mesh cross each other where the input does not";
    if (folded_in_itself > 0) s += " (" + std::to_string(folded_in_itself) + " of them a quad folded onto itself)";
    const auto [a, b] = crossing.front();
    s += ", the first faces " + std::to_string(a) + " and " + std::to_string(b);
  }
  if (collapsed > 0)
    s += (s.empty() ? "" : "; ") + std::to_string(collapsed) +
         " faces of the quad mesh have two corners at one point as handed out (in single precision), the first face " +
         std::to_string(collapsed_first);
  if (turned.count > 0) s += (s.empty() ? "" : "; ") + turned_faces_text(turned);
  if (pleats.count > 0) s += (s.empty() ? "" : "; ") + pleated_faces_text(pleats);
  char measure[64];
  // Same limit as covered(), so a part 1.5 edges wide is not mentioned. The 2.5 in the message is
  // typed out and must be changed together with kLostReach.
  if (lost_width >= kLostWidth) {
    std::snprintf(measure, sizeof measure, "%.1f", lost_width);
    s += (s.empty() ? "" : "; ") + std::string("the quads leave out a part of the input ") + measure +
         " of their mean edges wide (farther than 2.5 of them from every quad)";
  }
  if (border.far > 0) {
    std::snprintf(measure, sizeof measure, "%.1f", border.farthest);
    s += (s.empty() ? "" : "; ") + std::string("the border of the quads strays up to ") + measure +
         " of their mean edges from the input's border (" + std::to_string(border.far) + " of " +
         std::to_string(border.points) + " points measured farther than 2)";
  }
  return s;
}

}  // namespace remesh_tools
