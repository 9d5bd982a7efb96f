// Out-of-line code of turned_faces.h.
#include "RemeshShared/turned_faces.h"

namespace remesh_tools {

namespace turned_detail {

bool consistently_oriented(const std::vector<std::array<int, 3>>& triangles) {
  std::vector<std::pair<int, int>> directed;
  directed.reserve(3 * triangles.size());
  for (const auto& t : triangles)
    for (int k = 0; k < 3; ++k)
      if (t[k] != t[(k + 1) % 3]) directed.emplace_back(t[k], t[(k + 1) % 3]);
  std::sort(directed.begin(), directed.end());
  return std::adjacent_find(directed.begin(), directed.end()) == directed.end();
}

}  // namespace turned_detail

void turned_detail::index_surface(const std::vector<CrossVec>& points,
                                  const std::vector<std::array<int, 3>>& triangles, double cell,
                                  std::vector<CrossVec>& normals, crossing_detail::BoxGrid& grid) {
  using namespace crossing_detail;
  normals.assign(triangles.size(), CrossVec{0, 0, 0});
  std::vector<Box> boxes(triangles.size());
  for (size_t t = 0; t < triangles.size(); ++t) {
    const auto& tr = triangles[t];
    const CrossVec& a = points[static_cast<size_t>(tr[0])];
    normals[t] = unit_or_zero(
        cross(sub(points[static_cast<size_t>(tr[1])], a), sub(points[static_cast<size_t>(tr[2])], a)));
    boxes[t] = face_box(points, {tr[0], tr[1], tr[2], tr[2]}, 0);
  }
  grid.build(boxes, cell);
}

TurnedFaces turned_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                         const std::vector<CrossVec>& points,
                         const std::vector<std::array<int, 3>>& triangles) {
  using namespace crossing_detail;
  TurnedFaces out;
  if (faces.empty() || triangles.empty() || !turned_detail::consistently_oriented(triangles)) return out;
  std::vector<CrossVec> tri_normal;
  BoxGrid grid;
  turned_detail::index_surface(points, triangles, mean_face_edge(pos, faces), tri_normal, grid);
  std::vector<size_t> near;
  constexpr double kOpposed = -0.5;
  // The best agreement of the surface with `n` at the triangles closest to
  // `p` within `reach`; 1 (agreeing) when none lies that close.
  auto agreement = [&](const CrossVec& p, double reach, const CrossVec& n) {
    grid.query({sub(p, {reach, reach, reach}), add(p, {reach, reach, reach})}, near);
    double best = std::numeric_limits<double>::max(), agree = 1.0;
    std::vector<std::pair<double, size_t>> found;
    for (size_t t : near) {
      const auto& tr = triangles[t];
      const CrossVec q = closest_on_triangle(p, points[static_cast<size_t>(tr[0])], points[static_cast<size_t>(tr[1])],
                                             points[static_cast<size_t>(tr[2])]);
      const double d = dot(sub(q, p), sub(q, p));
      if (d > reach * reach) continue;
      found.emplace_back(d, t);
      best = std::min(best, d);
    }
    if (found.empty()) return agree;
    // The other side of a part thinner than the face counts too: a face
    // between the two sides of an ear or a fin may lie nearer the one it
    // faces away from.
    agree = -1.0;
    const double near_side = std::sqrt(best) + 0.5 * reach;
    const double tie = near_side * near_side;
    for (const auto& [d, t] : found)
      if (d <= tie && tri_normal[t] != CrossVec{0, 0, 0}) agree = std::max(agree, dot(n, tri_normal[t]));
    return agree;
  };
  for (size_t f = 0; f < faces.size(); ++f) {
    int c[4];
    const int k = face_corners(faces[f], c);
    if (k < 3) continue;
    auto at = [&](int i) { return pos[static_cast<size_t>(c[i])]; };
    const CrossVec n = turned_detail::unit_or_zero(k == 4 ? cross(sub(at(2), at(0)), sub(at(3), at(1)))
                                                          : cross(sub(at(1), at(0)), sub(at(2), at(0))));
    if (n == CrossVec{0, 0, 0}) continue;
    CrossVec m{0, 0, 0};
    for (int i = 0; i < k; ++i) m = add(m, at(i));
    m = mul(m, 1.0 / k);
    double reach = 0;
    for (int i = 0; i < k; ++i) reach = std::max(reach, norm(sub(at(i), m)));
    if (!(reach > 0) || !std::isfinite(reach)) continue;
    bool turned = agreement(m, reach, n) < kOpposed;
    for (int i = 0; i < k && turned; ++i) turned = agreement(at(i), reach, n) < kOpposed;
    if (!turned) continue;
    if (out.count++ == 0) {
      out.first = f;
      out.where = m;
      out.normal = n;
      // The surface normal under the centroid, for the failure text.
      grid.query({sub(m, {reach, reach, reach}), add(m, {reach, reach, reach})}, near);
      double best = std::numeric_limits<double>::max();
      for (size_t t : near) {
        const auto& tr = triangles[t];
        const CrossVec q = closest_on_triangle(m, points[static_cast<size_t>(tr[0])],
                                               points[static_cast<size_t>(tr[1])], points[static_cast<size_t>(tr[2])]);
        const double d = dot(sub(q, m), sub(q, m));
        if (d < best) best = d, out.surface = tri_normal[t];
      }
    }
    out.faces.push_back(static_cast<int>(f));
  }
  return out;
}

std::string turned_faces_text(const TurnedFaces& t) {
  auto vec = [](const CrossVec& v, int digits) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.*g, %.*g, %.*g)", digits, v[0], digits, v[1], digits, v[2]);
    return std::string(buf);
  };
  return std::to_string(t.count) + " faces of the quad mesh face against the input (the first near " +
         vec(t.where, 6) + " with normal " + vec(t.normal, 2) + " where the input's is " + vec(t.surface, 2) +
         "): quads folded over a neighbour or turned inward";
}

}  // namespace remesh_tools
