#include "mesh_utils.h"

#include <algorithm>
#include <cmath>

#include "Math/numeric_utils.h"
#include "Programming/message.h"
#include "mesh_topology.h"

namespace Nomo {

namespace {

using EdgeKey = std::pair<int, int>;

EdgeKey key(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

// Per edge, the (uv at smaller vertex, uv at larger vertex) pairs of its
// corners, in face order; seams are the edges whose consecutive pairs differ.
std::vector<EdgeKey> seam_keys(const MeshTopology& mesh) {
  std::vector<std::pair<EdgeKey, std::pair<int, int>>> entries;
  for (int f = 0; f < mesh.num_faces(); ++f) {
    const std::vector<int>& F = mesh.face(f);
    const int s = static_cast<int>(F.size());
    for (int i = 0; i < s; ++i) {
      const int j = NumericUtils::next_wrap(i, s);
      const int ua = mesh.face_uv_index(f, i), ub = mesh.face_uv_index(f, j);
      const bool a_smaller = F[i] <= F[j];
      entries.push_back({key(F[i], F[j]), a_smaller ? std::make_pair(ua, ub) : std::make_pair(ub, ua)});
    }
  }
  // Stable: keeps each key's pairs in face order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<EdgeKey> seams;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i + 1;
    bool seam = false;
    while (j < entries.size() && entries[j].first == entries[i].first) {
      if (entries[j].second != entries[j - 1].second) seam = true;
      ++j;
    }
    if (seam) seams.push_back(entries[i].first);
    i = j;
  }
  return seams;
}

}  // namespace

std::vector<std::vector<int>> face_label_boundary_edges(const MeshTopology& mesh, const std::vector<int>& labels) {
  std::map<EdgeKey, int> edges;
  for (int f = 0; f < mesh.num_faces(); ++f) {
    const int face_label = f < static_cast<int>(labels.size()) ? labels[f] : -1;
    NOMO_ASSERT(face_label != EDGE_IS_BOUNDARY);
    const std::vector<int>& F = mesh.face(f);
    const int s = static_cast<int>(F.size());
    for (int i = 0; i < s; ++i) {
      auto [it, inserted] = edges.emplace(key(F[i], F[NumericUtils::next_wrap(i, s)]), face_label);
      if (!inserted && it->second != face_label) it->second = EDGE_IS_BOUNDARY;
    }
  }
  std::vector<std::vector<int>> result;
  for (const auto& [e, label] : edges)
    if (label == EDGE_IS_BOUNDARY) result.push_back({e.first, e.second});
  return result;
}

std::vector<std::vector<int>> smoothing_group_boundary_edges(const MeshTopology& mesh) {
  std::vector<int> labels(static_cast<std::size_t>(mesh.num_faces()));
  for (int f = 0; f < mesh.num_faces(); ++f) labels[f] = mesh.face_smoothing_group(f);
  return face_label_boundary_edges(mesh, labels);
}

std::vector<std::pair<int, int>> find_uv_seam_edges(const MeshTopology& mesh) { return seam_keys(mesh); }

void find_uv_seam_edges(const MeshTopology& mesh, std::map<std::pair<int, int>, bool>& seams) {
  seams.clear();
  for (const auto& k : seam_keys(mesh)) seams.emplace_hint(seams.end(), k, true);
}

void make_sphere(std::vector<GePoint3<float>>& points, std::vector<std::vector<int>>& faces,
                 const GePoint3<float>& centre, double radius_x, double radius_y, double radius_z, int segments,
                 bool triangulate) {
  points.clear();
  faces.clear();
  const double pi = 3.14159265358979323846;
  if (segments < 3) segments = 3;
  int rings = segments / 2;
  if (rings < 2) rings = 2;
  for (int j = 0; j <= rings; ++j) {
    const double z = std::sin(j * pi / rings - pi / 2);
    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
    const int m = (j == 0 || j == rings) ? 1 : segments;
    for (int k = 0; k < m; ++k) {
      const float ux = static_cast<float>(r * std::cos(2 * pi * k / m));
      const float uy = static_cast<float>(r * std::sin(2 * pi * k / m));
      const float uz = static_cast<float>(z);
      points.emplace_back(static_cast<float>(centre.x + ux * radius_x), static_cast<float>(centre.y + uy * radius_y),
                          static_cast<float>(centre.z + uz * radius_z));
    }
  }
  const int s = segments;
  auto next = [s](int k) { return k % s + 1; };
  for (int k = 1; k <= s; ++k) faces.push_back({0, next(k), k});
  for (int b = 1; b + 1 < rings; ++b) {
    const int o = (b - 1) * s;
    for (int k = 1; k <= s; ++k) {
      const int p = o + k, q = o + next(k), p2 = p + s, q2 = q + s;
      if (triangulate) {
        faces.push_back({p, q, q2});
        faces.push_back({p, q2, p2});
      } else {
        faces.push_back({p, q, q2, p2});
      }
    }
  }
  const int top = static_cast<int>(points.size()) - 1;
  const int top_base = (rings - 2) * s;
  for (int k = 1; k <= s; ++k) faces.push_back({top, top_base + k, top_base + next(k)});
}

}  // namespace Nomo
