// Out-of-line code of lost_parts.h.
#include "RemeshShared/lost_parts.h"

namespace remesh_tools {

namespace lost_parts_detail {

std::vector<char> near_input_border(const std::vector<CrossVec>& points,
                                    const std::vector<std::array<int, 3>>& triangles, double reach) {
  using namespace crossing_detail;
  // Every triangle side with its smaller corner first, so the two triangles at an edge give equal
  // entries whatever their winding. After sorting, equal entries lie next to each other and a run
  // of length one is a border edge.
  std::vector<std::array<int, 2>> sides;
  sides.reserve(3 * triangles.size());
  for (const auto& t : triangles)
    for (int k = 0; k < 3; ++k) {
      const int a = t[static_cast<size_t>(k)], b = t[static_cast<size_t>((k + 1) % 3)];
      // A side whose two corners are the same vertex is no edge and would otherwise pass for a
      // border.
      if (a != b) sides.push_back({std::min(a, b), std::max(a, b)});
    }
  std::sort(sides.begin(), sides.end());
  std::vector<std::array<int, 2>> border;
  for (size_t i = 0; i < sides.size();) {
    size_t j = i + 1;
    while (j < sides.size() && sides[j] == sides[i]) ++j;
    if (j - i == 1) border.push_back(sides[i]);
    i = j;
  }
  std::vector<char> near(points.size(), 0);
  if (border.empty()) return near;
  std::vector<Box> boxes(border.size());
  for (size_t i = 0; i < border.size(); ++i) {
    const CrossVec& a = points[static_cast<size_t>(border[i][0])];
    const CrossVec& b = points[static_cast<size_t>(border[i][1])];
    for (size_t c = 0; c < 3; ++c) boxes[i].lo[c] = std::min(a[c], b[c]), boxes[i].hi[c] = std::max(a[c], b[c]);
  }
  BoxGrid grid;
  grid.build(boxes, reach);
  std::vector<size_t> found;
  for (size_t v = 0; v < points.size(); ++v) {
    const CrossVec& p = points[v];
    // The query cube encloses the ball of radius `reach` but its corners stick out, so each hit
    // still needs the exact distance test below.
    grid.query({sub(p, {reach, reach, reach}), add(p, {reach, reach, reach})}, found);
    for (size_t i : found) {
      const CrossVec& a = points[static_cast<size_t>(border[i][0])];
      const CrossVec d = sub(points[static_cast<size_t>(border[i][1])], a);
      const double dd = dot(d, d);
      // Parameter of the point on the edge nearest to p, clamped to its ends. For an edge from
      // (0,0,0) to (2,0,0) and p = (3,1,0), 6 / 4 = 1.5 becomes 1, so the distance is taken to the
      // end (2,0,0). An edge of zero length uses its first end instead of dividing by zero.
      const double t = dd > 0 ? std::clamp(dot(sub(p, a), d) / dd, 0.0, 1.0) : 0.0;
      if (norm(sub(p, add(a, mul(d, t)))) <= reach) {
        near[v] = 1;
        break;
      }
    }
  }
  return near;
}

}  // namespace lost_parts_detail

double widest_lost_part(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                        const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                        double reach, double border_reach, CrossVec* at) {
  using namespace crossing_detail;
  // Written as !(reach > 0) so that a NaN is turned away too.
  if (faces.empty() || !(reach > 0) || !std::isfinite(reach)) return 0;
  std::vector<std::array<int, 3>> halves;
  halves.reserve(2 * faces.size());
  for (const CrossFace& q : faces) {
    halves.push_back({q[0], q[1], q[2]});
    // Quads are split along the diagonal from corner 0 to corner 2; a triangle, which repeats its
    // last corner, gives one half only.
    if (q[3] != q[2]) halves.push_back({q[0], q[2], q[3]});
  }
  SurfaceTriangles cover(pos, halves, reach);
  std::vector<double> distance(points.size(), 0.0);
  bool any = false;
  CrossVec on;
  for (size_t v = 0; v < points.size(); ++v) {
    const double d2 = cover.closest(points[v], reach, on);
    // closest() gives a squared distance; its max() value becomes infinity, which exceeds every
    // finite reach.
    distance[v] = d2 == std::numeric_limits<double>::max() ? std::numeric_limits<double>::infinity() : std::sqrt(d2);
    any = any || distance[v] > reach;
  }
  if (!any) return 0;
  // Corners near the input's border do not count as far.
  if (border_reach > 0) {
    const std::vector<char> near = lost_parts_detail::near_input_border(points, triangles, border_reach);
    // Setting the distance to 0 at one corner is enough to keep all triangles around it from
    // counting as lost, since a lost triangle needs all three corners far.
    for (size_t v = 0; v < points.size(); ++v)
      if (near[v]) distance[v] = 0;
  }
  // Lost triangles, their edges (smaller end first) and the patches.
  std::vector<int> lost;
  for (size_t t = 0; t < triangles.size(); ++t) {
    const std::array<int, 3>& c = triangles[t];
    if (distance[static_cast<size_t>(c[0])] > reach && distance[static_cast<size_t>(c[1])] > reach &&
        distance[static_cast<size_t>(c[2])] > reach)
      lost.push_back(static_cast<int>(t));
  }
  if (lost.empty()) return 0;
  // Union-find over positions in `lost`, not over triangle numbers; each lost triangle starts as
  // its own patch.
  std::vector<int> parent(lost.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int i) {
    while (parent[static_cast<size_t>(i)] != i)
      i = parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    return i;
  };
  struct Side {
    long long key;
    int lost_index;
  };
  std::vector<Side> sides;
  sides.reserve(3 * lost.size());
  for (size_t i = 0; i < lost.size(); ++i) {
    const std::array<int, 3>& c = triangles[static_cast<size_t>(lost[i])];
    for (int k = 0; k < 3; ++k) {
      const long long a = std::min(c[static_cast<size_t>(k)], c[static_cast<size_t>((k + 1) % 3)]);
      const long long b = std::max(c[static_cast<size_t>(k)], c[static_cast<size_t>((k + 1) % 3)]);
      // Both corners packed into one sortable key, the smaller in the high 32 bits: edge 3-7 gives
      // 3 * 2^32 + 7 = 12884901895.
      sides.push_back({(a << 32) | b, static_cast<int>(i)});
    }
  }
  std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
    return x.key != y.key ? x.key < y.key : x.lost_index < y.lost_index;
  });
  std::vector<char> rim_side(sides.size(), 0);
  for (size_t i = 0; i < sides.size();) {
    size_t j = i;
    while (j < sides.size() && sides[j].key == sides[i].key) ++j;
    // A side held by one lost triangle is on the rim: its neighbour is not lost, or the input ends
    // there.
    if (j - i == 1) rim_side[i] = 1;
    // Joins all lost triangles on this edge, also when three or more share it.
    for (size_t k = i + 1; k < j; ++k)
      parent[static_cast<size_t>(find(sides[k].lost_index))] = find(sides[i].lost_index);
    i = j;
  }
  // The corners on each patch's rim (or all its corners when it has none).
  // And each patch's corner farthest from the faces.
  std::vector<std::vector<int>> rim_corners(lost.size()), all_corners(lost.size());
  std::vector<int> farthest(lost.size(), -1);
  // Runs only after every union is done, so the roots are final and each patch gathers its corners
  // under one index.
  for (size_t i = 0; i < sides.size(); ++i) {
    const size_t root = static_cast<size_t>(find(sides[i].lost_index));
    const int a = static_cast<int>(sides[i].key >> 32), b = static_cast<int>(sides[i].key & 0xffffffffLL);
    (rim_side[i] ? rim_corners : all_corners)[root].push_back(a);
    (rim_side[i] ? rim_corners : all_corners)[root].push_back(b);
    for (const int v : {a, b})
      if (farthest[root] < 0 || distance[static_cast<size_t>(v)] > distance[static_cast<size_t>(farthest[root])])
        farthest[root] = v;
  }
  double widest = 0;
  // Entries that are not roots have empty lists, so their width stays 0 and they never win.
  for (size_t i = 0; i < lost.size(); ++i) {
    std::vector<int>& c = rim_corners[i].empty() ? all_corners[i] : rim_corners[i];
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    // At most 2048 corners, evenly spread, for the widest pair.
    const size_t step = c.size() / 2048 + 1;
    double width = 0;
    // With 5000 corners the step is 5000 / 2048 + 1 = 3, leaving 1667 to compare; the width found
    // can then fall slightly short of the true one. Up to 2047 corners the step is 1 and every
    // pair is compared.
    for (size_t x = 0; x < c.size(); x += step)
      for (size_t y = x + step; y < c.size(); y += step)
        width = std::max(width, norm(sub(points[static_cast<size_t>(c[x])], points[static_cast<size_t>(c[y])])));
    // The strict test keeps the first of equally wide patches and leaves `at` untouched when the
    // result is 0.
    if (width > widest) {
      widest = width;
      if (at != nullptr) *at = points[static_cast<size_t>(farthest[i])];
    }
  }
  return widest;
}

}  // namespace remesh_tools
