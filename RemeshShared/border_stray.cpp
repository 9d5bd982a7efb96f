// Out-of-line code of border_stray.h.
#include "RemeshShared/border_stray.h"

namespace remesh_tools {

// Runs measure once in each direction into the same stray, so its counts and maximum cover both.
BorderStray border_stray(const std::vector<BorderSegment>& input, double input_edge,
                         const std::vector<BorderSegment>& quads, double quad_edge) {
  using namespace crossing_detail;
  BorderStray stray;
  const double unit = std::max(quad_edge, input_edge);
  if (input.empty() || quads.empty() || !(quad_edge > 0) || !std::isfinite(unit)) return stray;
  auto measure = [&](const std::vector<CrossVec>& points, const std::vector<BorderSegment>& segments) {
    std::vector<Box> boxes(segments.size());
    for (size_t i = 0; i < segments.size(); ++i)
      for (size_t k = 0; k < 3; ++k) {
        boxes[i].lo[k] = std::min(segments[i].first[k], segments[i].second[k]);
        boxes[i].hi[k] = std::max(segments[i].first[k], segments[i].second[k]);
      }
    BoxGrid grid;
    grid.build(boxes, unit);
    std::vector<size_t> near;
    for (const CrossVec& p : points) {
      double best = std::numeric_limits<double>::infinity();
      // A hit within r is final, as a nearer segment would also reach into the cube. A farther one
      // is not: with r = 2 a cube corner lies 3.46 away, while a segment 2.5 away along an axis is
      // missed.
      for (double r = kBorderReach * unit; std::isfinite(r); r *= 2) {
        grid.query({sub(p, {r, r, r}), add(p, {r, r, r})}, near);
        for (size_t i : near) {
          const CrossVec& a = segments[i].first;
          const CrossVec d = sub(segments[i].second, a);
          const double dd = dot(d, d);
          const double t = dd > 0 ? std::clamp(dot(sub(p, a), d) / dd, 0.0, 1.0) : 0.0;
          best = std::min(best, norm(sub(p, add(a, mul(d, t)))));
        }
        if (best <= r || near.size() == segments.size()) break;
      }
      if (!std::isfinite(best)) continue;
      ++stray.points;
      // The scales differ: with quad edge 1 and unit 3, a distance of 5 is not far (limit 6) but
      // gives farthest 5.
      if (best > kBorderReach * unit) ++stray.far;
      stray.farthest = std::max(stray.farthest, best / quad_edge);
    }
  };
  std::vector<CrossVec> along;
  for (const auto& [a, b] : input) {
    const double length = norm(sub(b, a));
    // With unit 1, a length of 1.1 gives 5 steps of 0.22; the cap of 64 widens the spacing beyond
    // 16 units.
    const int steps = std::max(1, static_cast<int>(std::min(64.0, std::ceil(length / (0.25 * unit)))));
    for (int k = 0; k < steps; ++k) along.push_back(lerp(a, b, static_cast<double>(k) / steps));
  }
  measure(along, quads);
  std::vector<CrossVec> corners;
  // A corner shared by two border edges is measured and counted twice.
  for (const auto& segment : quads) corners.push_back(segment.first), corners.push_back(segment.second);
  measure(corners, input);
  return stray;
}

}  // namespace remesh_tools
