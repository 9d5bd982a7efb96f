// Out-of-line code of turned_faces.h.
#include "RemeshShared/turned_faces.h"

#include <iterator>

namespace remesh_tools {

namespace turned_detail {

// Lists each triangle's sides in winding order and sorts them, so that a repeated side ends up
// next to its equal. Triangles (0, 1, 2) and (2, 1, 3) run their shared side as 1-2 and 2-1 and
// pass; (1, 2, 3) in place of the second would repeat 1-2 and fail.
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
    // The winding gives the normal its side. A triangle without area gets the zero vector, which
    // the callers test for before they use a normal as a direction.
    normals[t] = unit_or_zero(
        cross(sub(points[static_cast<size_t>(tr[1])], a), sub(points[static_cast<size_t>(tr[2])], a)));
    // Box t belongs to triangle t, so what a grid query returns indexes the triangles and their
    // normals alike. The last corner is repeated because the box is made from four.
    boxes[t] = face_box(points, {tr[0], tr[1], tr[2], tr[2]}, 0);
  }
  grid.build(boxes, cell);
}

namespace {

// The unit normals of the triangles closest to `p` within `reach` (those
// within a tenth of `reach` of the closest).
void normals_near(const CrossVec& p, double reach, const std::vector<CrossVec>& points,
                  const std::vector<std::array<int, 3>>& triangles, const std::vector<CrossVec>& tri_normal,
                  const crossing_detail::BoxGrid& grid, std::vector<size_t>& near, std::vector<CrossVec>& out) {
  using namespace crossing_detail;
  out.clear();
  // The query box is a cube around the ball of radius reach, so its candidates may lie farther
  // off; the exact distance is tested below.
  grid.query({sub(p, {reach, reach, reach}), add(p, {reach, reach, reach})}, near);
  std::vector<std::pair<double, size_t>> found;
  double best = std::numeric_limits<double>::max();
  for (size_t t : near) {
    const auto& tr = triangles[t];
    const CrossVec q = closest_on_triangle(p, points[static_cast<size_t>(tr[0])], points[static_cast<size_t>(tr[1])],
                                           points[static_cast<size_t>(tr[2])]);
    const double d = dot(sub(q, p), sub(q, p));
    if (d > reach * reach || tri_normal[t] == CrossVec{0, 0, 0}) continue;
    found.emplace_back(d, t);
    best = std::min(best, d);
  }
  // Distances are kept squared, so the band is widened after the root and squared again. With
  // reach 1 and the closest triangle at 0.2, the band is 0.3 and triangles up to squared distance
  // 0.09 count. When nothing was found the loop does not run.
  const double band = std::sqrt(best) + 0.1 * reach;
  for (const auto& [d, t] : found)
    if (d <= band * band) out.push_back(tri_normal[t]);
}

}  // namespace

PleatedFaces pleated_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                           const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                           const std::vector<int>& turned) {
  using namespace crossing_detail;
  PleatedFaces out;
  // Without a consistent orientation the input's normals do not tell one side from the other, so
  // no face can be judged against them.
  if (faces.empty() || triangles.empty() || !turned_detail::consistently_oriented(triangles)) return out;
  constexpr double kFolded = -0.8660254037844386;  // cos 150 degrees
  constexpr double kSmooth = 0.8660254037844386;   // cos 30 degrees
  std::vector<CrossVec> normal(faces.size()), centre(faces.size());
  std::vector<double> size(faces.size(), 0);
  std::vector<std::array<int, 3>> edges;  // the corners, then the face
  for (size_t f = 0; f < faces.size(); ++f) {
    int c[4];
    const int k = face_corners(faces[f], c);
    if (k < 3) continue;
    auto at = [&](int i) { return pos[static_cast<size_t>(c[i])]; };
    // The diagonals give one normal even for a quad that is not flat. For corners (0,0), (1,0),
    // (1,1), (0,1) they are (1,1) and (-1,1), whose cross product points up, as the winding does.
    normal[f] = turned_detail::unit_or_zero(k == 4 ? cross(sub(at(2), at(0)), sub(at(3), at(1)))
                                                   : cross(sub(at(1), at(0)), sub(at(2), at(0))));
    CrossVec m{0, 0, 0};
    for (int i = 0; i < k; ++i) m = add(m, at(i));
    centre[f] = mul(m, 1.0 / k);
    // The distance from the centroid to the farthest corner serves as this face's search reach,
    // which makes the test independent of the mesh's scale.
    for (int i = 0; i < k; ++i) size[f] = std::max(size[f], norm(sub(at(i), centre[f])));
    // The smaller corner goes first, so both faces of an edge store the same key whichever way
    // they run it, and sorting puts them side by side.
    for (int i = 0; i < k; ++i)
      edges.push_back({std::min(c[i], c[(i + 1) % k]), std::max(c[i], c[(i + 1) % k]), static_cast<int>(f)});
  }
  std::sort(edges.begin(), edges.end());
  std::vector<CrossVec> tri_normal;
  BoxGrid grid;
  turned_detail::index_surface(points, triangles, mean_face_edge(pos, faces), tri_normal, grid);
  // Marks faces already reported as turned, and later each pleat found, so that a face folded
  // across several edges is listed once.
  std::vector<char> taken(faces.size(), 0);
  for (int f : turned) taken[static_cast<size_t>(f)] = 1;
  std::vector<size_t> near;
  std::vector<CrossVec> under_a, under_b, under_corner;
  auto same_edge = [&](size_t i, size_t j) { return edges[i][0] == edges[j][0] && edges[i][1] == edges[j][1]; };
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    // Only edges held by exactly two entries go on. With three equal entries at 4, 5 and 6, i = 4
    // is stopped by the entry two ahead and i = 5 by the one before it.
    if (!same_edge(i, i + 1) || (i > 0 && same_edge(i - 1, i)) || (i + 2 < edges.size() && same_edge(i, i + 2)))
      continue;
    const size_t a = static_cast<size_t>(edges[i][2]), b = static_cast<size_t>(edges[i + 1][2]);
    if (a == b || normal[a] == CrossVec{0, 0, 0} || normal[b] == CrossVec{0, 0, 0}) continue;
    // Written as a negated comparison, as are the ones below, so that NaN counts as failing and
    // the pair is skipped.
    if (!(dot(normal[a], normal[b]) < kFolded)) continue;
    if (!(size[a] > 0) || !(size[b] > 0) || !std::isfinite(size[a] + size[b])) continue;
    normals_near(centre[a], size[a], points, triangles, tri_normal, grid, near, under_a);
    normals_near(centre[b], size[b], points, triangles, tri_normal, grid, near, under_b);
    if (under_a.empty() || under_b.empty()) continue;
    // Every normal under one centroid must agree with every one under the other. A crease between
    // them, or both sides of a thin part within the band, breaks this and the pair is left alone.
    bool smooth = true;
    for (const CrossVec& u : under_a)
      for (const CrossVec& v : under_b) smooth = smooth && dot(u, v) > kSmooth;
    if (!smooth) continue;
    CrossVec mean{0, 0, 0};
    for (const CrossVec& u : under_a) mean = add(mean, u);
    for (const CrossVec& v : under_b) mean = add(mean, v);
    mean = turned_detail::unit_or_zero(mean);
    // The folded face lies on that side at each corner too (a face of a
    // part thinner than the quads that runs from one side to the other
    // round its rim is no pleat).
    auto lies_on_side = [&](size_t f) {
      int c[4];
      const int k = face_corners(faces[f], c);
      for (int i = 0; i < k; ++i) {
        normals_near(pos[static_cast<size_t>(c[i])], size[f], points, triangles, tri_normal, grid, near, under_corner);
        if (under_corner.empty()) return false;
        for (const CrossVec& u : under_corner)
          if (!(dot(u, mean) > kSmooth)) return false;
      }
      return true;
    };
    // The fold alone does not tell which of the two faces is wrong; the one pointing against the
    // mean input normal is taken. The corner test comes last because it costs a grid search per
    // corner.
    for (size_t f : {a, b})
      if (!taken[f] && dot(normal[f], mean) < 0 && lies_on_side(f)) {
        taken[f] = 1;
        out.faces.push_back(static_cast<int>(f));
      }
  }
  if (out.faces.empty()) return out;
  // Faces were found in edge order. Sorting makes the front the lowest index and gives callers an
  // ascending list to merge.
  std::sort(out.faces.begin(), out.faces.end());
  const size_t f = static_cast<size_t>(out.faces.front());
  out.count = out.faces.size();
  out.first = f;
  out.where = centre[f];
  out.normal = normal[f];
  normals_near(centre[f], size[f], points, triangles, tri_normal, grid, near, under_a);
  if (!under_a.empty()) out.surface = under_a.front();
  return out;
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
    // 1 is returned when no triangle lies within reach, so a face far from the surface is never
    // called turned.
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
    // The band is much wider here than in normals_near: with reach 1 and the closest triangle at
    // 0.2, triangles up to 0.7 away count. Since the best agreement is taken, a single one of them
    // facing the same way clears the face.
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
    // A face shrunk to a point or with corners that are not finite has no usable search box.
    if (!(reach > 0) || !std::isfinite(reach)) continue;
    bool turned = agreement(m, reach, n) < kOpposed;
    // The centroid is tested first and the corners stop at the first that agrees, so a face lying
    // properly usually costs one search.
    for (int i = 0; i < k && turned; ++i) turned = agreement(at(i), reach, n) < kOpposed;
    if (!turned) continue;
    // Faces are visited in ascending order, so the first hit is the lowest index and the list
    // needs no sorting.
    if (out.count++ == 0) {
      out.first = f;
      out.where = m;
      out.normal = n;
      // The surface normal under the centroid, for the failure text.
      grid.query({sub(m, {reach, reach, reach}), add(m, {reach, reach, reach})}, near);
      // No reach test is needed: an agreement below the bound already proved that a triangle lies
      // within reach of the centroid. The closest one alone is reported, whereas the test weighed
      // all in the band.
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
    // The precision is passed as an argument: six digits for a place, two for a normal, where the
    // direction is all a reader needs.
    std::snprintf(buf, sizeof buf, "(%.*g, %.*g, %.*g)", digits, v[0], digits, v[1], digits, v[2]);
    return std::string(buf);
  };
  return std::to_string(t.count) + " faces of the quad mesh face against the input (the first near " +
         vec(t.where, 6) + " with normal " + vec(t.normal, 2) + " where the input's is " + vec(t.surface, 2) +
         "): quads folded over a neighbour or turned inward";
}

std::string pleated_faces_text(const PleatedFaces& p) {
  auto vec = [](const CrossVec& v, int digits) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.*g, %.*g, %.*g)", digits, v[0], digits, v[1], digits, v[2]);
    return std::string(buf);
  };
  return std::to_string(p.count) +
         " quads fold flat onto their neighbours across a shared edge where the input is smooth (the first near " +
         vec(p.where, 6) + " with normal " + vec(p.normal, 2) + " where the input's is " + vec(p.surface, 2) + ")";
}

}  // namespace remesh_tools
