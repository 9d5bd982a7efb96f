/*
 * Derives edge lists from face labels and uv indices, builds the points and faces of an ellipsoid,
 * and turns flat index lists into meshes or vertex normals. The edge functions walk the corners of
 * each face, reduce each side to a key with the smaller vertex first, and compare what the faces
 * sharing that key say. The flat-list functions share one index check, which runs before an index
 * is used to look up a position. No state is kept between calls.
 */
#include "mesh_utils.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Geometry/geom_utils.h"
#include "Math/numeric_utils.h"
#include "Programming/message.h"
#include "mesh_topology.h"

namespace Nomo {

namespace {

using EdgeKey = std::pair<int, int>;

// Two faces that walk an edge in opposite directions, as (7, 2) and (2, 7), both get (2, 7).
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
      // The uv pair is swapped along with the vertices, so that neighbours walking the edge in
      // opposite directions still compare equal. A side from vertex 7 with uv 4 to vertex 2 with
      // uv 9 is stored as key (2, 7) with pair (9, 4).
      const bool a_smaller = F[i] <= F[j];
      entries.push_back({key(F[i], F[j]), a_smaller ? std::make_pair(ua, ub) : std::make_pair(ub, ua)});
    }
  }
  // Stable: keeps each key's pairs in face order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<EdgeKey> seams;
  // Each pass takes one run [i, j) of equal keys. Comparing consecutive pairs is enough, since a
  // run without a change holds one value throughout; an edge with a single entry never enters the
  // inner loop and is no seam.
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
  // Holds the label of the first face seen on an edge until a different one arrives.
  std::map<EdgeKey, int> edges;
  for (int f = 0; f < mesh.num_faces(); ++f) {
    // Faces beyond the end of a short label list count as -1.
    const int face_label = f < static_cast<int>(labels.size()) ? labels[f] : -1;
    NOMO_ASSERT(face_label != EDGE_IS_BOUNDARY);
    const std::vector<int>& F = mesh.face(f);
    const int s = static_cast<int>(F.size());
    for (int i = 0; i < s; ++i) {
      auto [it, inserted] = edges.emplace(key(F[i], F[NumericUtils::next_wrap(i, s)]), face_label);
      // Once set, the marker stays: the assertion keeps it out of the labels, so a third face on
      // the edge differs from it and writes the same marker again.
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
  // The keys arrive ascending and distinct, so the end is the right hint for each insertion.
  for (const auto& k : seam_keys(mesh)) seams.emplace_hint(seams.end(), k, true);
}

// Point 0 is the pole at -z, then come the rows of `segments` points each, and the pole at +z is
// last. With 8 segments there are 4 bands, hence 3 rows and 1 + 3 * 8 + 1 = 26 points.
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
    // The clamp keeps the square root from a negative argument should rounding push z * z above 1.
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
  // Cyclic successor within a row numbered from 1: with s = 8, next(3) is 4 and next(8) is 1.
  auto next = [s](int k) { return k % s + 1; };
  // Here the later point comes first, the reverse of the closing fan at the other pole, so that
  // both fans face outwards for positive radii.
  for (int k = 1; k <= s; ++k) faces.push_back({0, next(k), k});
  for (int b = 1; b + 1 < rings; ++b) {
    // Row b holds the points o + 1 to o + s, and the row above it lies s further on. For b = 2 and
    // s = 8 these are 9 to 16 and 17 to 24.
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
  // Offset of the last row before the pole: with 4 bands of 8 it is 16, so the fan uses points 17
  // to 24 and top is 25.
  const int top_base = (rings - 2) * s;
  for (int k = 1; k <= s; ++k) faces.push_back({top, top_base + k, top_base + next(k)});
}

namespace {

// Only the first `used` indices are checked, so a bad number in an ignored trailing group does not
// throw.
void check_list_indices(const std::vector<ListPoint3>& positions, const std::vector<int>& indices,
                        std::size_t used) {
  const auto n = static_cast<long long>(positions.size());
  for (std::size_t i = 0; i < used; ++i)
    if (indices[i] < 0 || indices[i] >= n)
      throw std::invalid_argument("face index " + std::to_string(indices[i]) + " outside the " +
                                  std::to_string(n) + " positions");
}

void mesh_from_face_list(MeshTopology& out, const std::vector<ListPoint3>& positions,
                         const std::vector<int>& indices, int corners) {
  out.clear();
  const std::size_t num_faces = indices.size() / static_cast<std::size_t>(corners);
  // Checked after the clear and before upkeep is switched off, so a throw leaves an empty mesh
  // with its upkeep setting untouched by this function.
  check_list_indices(positions, indices, num_faces * static_cast<std::size_t>(corners));
  out.set_maintain_vertex_neighbours(false);
  for (const ListPoint3& p : positions) out.add_vertex(GePoint3<float>(p[0], p[1], p[2]));
  out.resize_faces(static_cast<int>(num_faces));
  for (std::size_t f = 0; f < num_faces; ++f) {
    const int* face = indices.data() + f * static_cast<std::size_t>(corners);
    int n = corners;
    // The indices 4, 5, 6, 6 become the face 4, 5, 6. Only the last two are compared; a repeat
    // elsewhere stays a four-corner face.
    if (n == 4 && face[3] == face[2]) n = 3;  // a triangle of quad-dominant output
    out.set_face(static_cast<int>(f), n, face, nullptr, nullptr, -1, -1, -1);
  }
  out.set_maintain_vertex_neighbours(true);
}

}  // namespace

void mesh_from_triangle_list(MeshTopology& out, const std::vector<ListPoint3>& positions,
                             const std::vector<int>& triangles) {
  mesh_from_face_list(out, positions, triangles, 3);
}

void mesh_from_quad_list(MeshTopology& out, const std::vector<ListPoint3>& positions, const std::vector<int>& quads) {
  mesh_from_face_list(out, positions, quads, 4);
}

std::vector<GeVector3<float>> triangle_list_vertex_normals(const std::vector<ListPoint3>& positions,
                                                           const std::vector<int>& triangles) {
  const std::size_t num_triangles = triangles.size() / 3;
  check_list_indices(positions, triangles, num_triangles * 3);
  std::vector<GeVector3<float>> normals(positions.size(), GeVector3<float>(0.0f, 0.0f, 0.0f));
  const auto point = [&](int i) {
    const ListPoint3& p = positions[static_cast<std::size_t>(i)];
    return GePoint3<float>(p[0], p[1], p[2]);
  };
  for (std::size_t t = 0; t < num_triangles; ++t) {
    const int* v = triangles.data() + 3 * t;
    const GePoint3<float> a = point(v[0]), b = point(v[1]), c = point(v[2]);
    // The area weight lets large triangles dominate: next to a triangle of area 1, one of area 3
    // pulls the sum three times as strongly.
    const GeVector3<float> weighted = GeomUtils::triangle_normal(a, b, c) * GeomUtils::triangle_area(a, b, c);
    for (int k = 0; k < 3; ++k) normals[static_cast<std::size_t>(v[k])] = normals[static_cast<std::size_t>(v[k])] + weighted;
  }
  for (GeVector3<float>& n : normals) {
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // The test avoids a division by zero for positions that no triangle contributed to.
    if (length > 0.0f) n = n / length;
  }
  return normals;
}

}  // namespace Nomo
