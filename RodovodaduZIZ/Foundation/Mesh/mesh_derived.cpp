// Meshes derived from a MeshTopology: the all-triangle copy, the regular
// subdivision of triangles and quads, and the sub-mesh of chosen faces.
#include <algorithm>
#include <map>

#include "Programming/message.h"
#include "mesh_topology.h"
#include "triangulator.h"

namespace Nomo {

// Builds new meshes out of an existing one: a copy with its polygons cut into triangles, an even
// subdivision, and a part made of chosen faces. Each method is const and assembles its result in a
// local mesh m, which is moved into out as the last step, so out may be the source mesh itself.
// Neighbour upkeep is off on m while faces go in and is switched on again just before the move.
// Triangulation and extraction carry corner indices and face attributes along, while subdivision
// keeps only positions and connectivity.
MeshTopology& MeshTopology::get_triangulated(MeshTopology& out) const {
  int non_triangles = 0;
  // An emptied face has size 0 and counts here too, so a mesh with deleted faces goes through the
  // rebuild and not the plain copy.
  for (const auto& F : _faces) non_triangles += F.size() != 3 ? 1 : 0;
  if (non_triangles == 0) {
    if (&out != this) out = *this;
    return out;
  }
  Message::print_debug("Triangulating %d non-triangular faces\n", non_triangles);
  MeshTopology m;
  m.set_maintain_vertex_neighbours(false);
  m._vertices.reserve(_vertices.size());
  for (const Vertex& v : _vertices) m.add_vertex(v.position);
  // The tables are copied whole and the vertices keep their order, so old corner indices and hard
  // edge pairs hold in m without remapping.
  m._normals = _normals;
  m._uvs = _uvs;
  m._hard_edges = _hard_edges;
  // One extra slot per non-triangle is exact for quads: 10 faces with 4 quads reserve 14, which is
  // 6 + 4 * 2. Larger polygons make the vector grow.
  m._faces.reserve(_faces.size() + static_cast<std::size_t>(non_triangles));

  // This set grows: the edges of each face's triangles go in before the next face is handled, so
  // later faces are triangulated with the earlier diagonals known.
  EdgeSet edges = get_edges();
  Triangulator triangulator;
  std::vector<std::array<int, 3>> triangles;
  const bool normals = !_normals.empty() && !_normal_indices.empty();
  const bool uvs = !_uvs.empty() && !_uv_indices.empty();
  for (int f = 0; f < num_faces(); ++f) {
    const int count = triangulator.triangulate_face(*this, f, edges, triangles);
    add_triangle_edges(*this, f, count, triangles, edges);
    const std::vector<int>& F = _faces[f];
    // Tested per face, because a face can have an empty index list while others have one; its
    // corners then get -1.
    const bool fn = normals && !_normal_indices[f].empty();
    const bool fu = uvs && !_uv_indices[f].empty();
    for (int t = 0; t < count; ++t) {
      // The triangles hold corner positions within the face, not mesh vertices, so one c serves
      // all three lists: {0, 2, 3} on F = {7, 4, 9, 5} gives vertices 7, 9, 5.
      const auto& c = triangles[t];
      m.add_triangle(F[c[0]], F[c[1]], F[c[2]], fn ? _normal_indices[f][c[0]] : -1, fn ? _normal_indices[f][c[1]] : -1,
                     fn ? _normal_indices[f][c[2]] : -1, fu ? _uv_indices[f][c[0]] : -1, fu ? _uv_indices[f][c[1]] : -1,
                     fu ? _uv_indices[f][c[2]] : -1, face_smoothing_group(f), face_group(f), face_object(f));
    }
  }
  m.set_maintain_vertex_neighbours(true);
  out = std::move(m);
  return out;
}

// Cuts each edge into n segments, turning a triangle into n * n triangles and a quad into n * n
// quads; a num_segments below 1 counts as 1. The original vertices come first under their old
// indices, followed by edge samples and interior points as the faces need them.
MeshTopology& MeshTopology::get_subdivided(MeshTopology& out, int num_segments) const {
  const int n = std::max(1, num_segments);
  MeshTopology m;
  m.set_maintain_vertex_neighbours(false);
  for (const Vertex& v : _vertices) m.add_vertex(v.position);
  // Samples 1 .. n-1 of each edge, from its smaller to its larger vertex.
  std::map<std::pair<int, int>, int> first_sample;
  // Adds the inner points of an edge once. The key is the ordered vertex pair, so faces that walk
  // the edge in opposite directions share the points and no crack opens between them.
  auto ensure_edge = [&](int a, int b) {
    const int lo = std::min(a, b), hi = std::max(a, b);
    auto [it, inserted] = first_sample.emplace(std::make_pair(lo, hi), m.num_vertices());
    // With n = 1 the stored index names no sample, which does no harm: sample() is then asked only
    // for the end points and returns before the look-up.
    if (!inserted || n == 1) return;
    const GePoint3<float>& P = _vertices[lo].position;
    const GePoint3<float>& Q = _vertices[hi].position;
    for (int s = 1; s < n; ++s) {
      const float w1 = static_cast<float>(double(s) / n), w0 = static_cast<float>(1.0 - double(s) / n);
      m.add_vertex(GePoint3<float>(P.x * w0 + Q.x * w1, P.y * w0 + Q.y * w1, P.z * w0 + Q.z * w1));
    }
  };
  // Vertex at sample s of the edge walked from a to b.
  auto sample = [&](int a, int b, int s) {
    const int num_segments = n;
    if (s == 0) return a;
    if (s == n) return b;
    // Samples are stored from the smaller vertex, so the other direction counts back: with n = 4,
    // sample 1 from vertex 9 to vertex 2 is stored sample 3, at offset 2.
    const int k = a < b ? s : n - s;
    Message::assert_condition(1 <= k && k < num_segments, "1 <= sample && sample < num_segments", __FILE__, __LINE__);
    return first_sample.at({std::min(a, b), std::max(a, b)}) + (k - 1);
  };
  std::vector<int> grid;
  for (int f = 0; f < num_faces(); ++f) {
    const std::vector<int>& F = _faces[f];
    if (F.size() == 3) {
      const int w0 = F[0], w1 = F[1], w2 = F[2];
      ensure_edge(w0, w1);
      ensure_edge(w1, w2);
      ensure_edge(w0, w2);
      auto g = [&](int j, int k) -> int& { return grid[static_cast<std::size_t>(j) * (n + 1) + k]; };
      // Row j runs from w0 towards w1 and column k from w0 towards w2. Cells with j + k > n lie
      // outside the triangle and keep -1.
      grid.assign(static_cast<std::size_t>(n + 1) * (n + 1), -1);
      for (int j = 0; j <= n; ++j) g(j, 0) = sample(w0, w1, j);
      for (int k = 0; k <= n; ++k) g(n - k, k) = sample(w1, w2, k);
      for (int k = 0; k <= n; ++k) g(0, k) = sample(w0, w2, k);
      const GePoint3<float>& A = _vertices[w0].position;
      const GePoint3<float>& B = _vertices[w1].position;
      const GePoint3<float>& C = _vertices[w2].position;
      for (int j = 1; j < n; ++j)
        for (int k = 1; j + k < n; ++k) {
          // Barycentric weights of B, C and A: j = 1, k = 1, n = 4 gives u = 0.25, v = 0.25, w =
          // 0.5.
          const double u = double(j) / n, v = double(k) / n, w = 1.0 - u - v;
          GePoint3<float> p;
          for (int c = 0; c < 3; ++c)
            p[c] = static_cast<float>(A[c] * w) + static_cast<float>(B[c] * u) + static_cast<float>(C[c] * v);
          g(j, k) = m.add_vertex(p);
        }
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n - j; ++k) {
          m.add_triangle(g(j, k), g(j + 1, k), g(j, k + 1), -1, -1, -1, -1, -1, -1, -1, -1, -1);
          // The inverted triangle between upright ones; the last cell of a row has none. For n = 3
          // the rows give 5 + 3 + 1 = 9 triangles.
          if (k < n - j - 1) m.add_triangle(g(j + 1, k), g(j + 1, k + 1), g(j, k + 1), -1, -1, -1, -1, -1, -1, -1, -1, -1);
        }
    } else if (F.size() == 4) {
      const int w0 = F[0], w1 = F[1], w2 = F[2], w3 = F[3];
      ensure_edge(w0, w1);
      ensure_edge(w1, w2);
      // Opposite sides are walked in the same direction, w0 to w1 and w3 to w2, so that equal j
      // means the same fraction on both.
      ensure_edge(w3, w2);
      ensure_edge(w0, w3);
      auto g = [&](int j, int k) -> int& { return grid[static_cast<std::size_t>(j) * (n + 1) + k]; };
      grid.assign(static_cast<std::size_t>(n + 1) * (n + 1), -1);
      for (int j = 0; j <= n; ++j) {
        g(j, 0) = sample(w0, w1, j);
        g(j, n) = sample(w3, w2, j);
      }
      for (int k = 0; k <= n; ++k) {
        g(n, k) = sample(w1, w2, k);
        g(0, k) = sample(w0, w3, k);
      }
      const GePoint3<float>& P0 = _vertices[w0].position;
      const GePoint3<float>& P1 = _vertices[w1].position;
      const GePoint3<float>& P2 = _vertices[w2].position;
      const GePoint3<float>& P3 = _vertices[w3].position;
      for (int j = 1; j < n; ++j)
        for (int k = 1; k < n; ++k) {
          // Bilinear blend of the four corners: s runs from w0 to w1 and t from there towards the
          // side w3 to w2.
          const double s = double(j) / n, t = double(k) / n;
          GePoint3<float> p;
          for (int c = 0; c < 3; ++c)
            p[c] = static_cast<float>((1 - t) * ((1 - s) * P0[c] + s * P1[c]) + t * ((1 - s) * P3[c] + s * P2[c]));
          g(j, k) = m.add_vertex(p);
        }
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          const int q[4] = {g(j, k), g(j + 1, k), g(j + 1, k + 1), g(j, k + 1)};
          m.add_face(4, q, nullptr, nullptr, -1, -1, -1);
        }
    } else {
      NOMO_ASSERT(false);
    }
  }
  m.set_maintain_vertex_neighbours(true);
  out = std::move(m);
  return out;
}

// Copies the chosen faces with just the vertices, normals and uvs they use. Face numbers out of
// range are dropped, the rest are sorted into source order, and a number given twice yields two
// faces. A given vertex_map receives the new index of each source vertex, or -1 if unused.
MeshTopology& MeshTopology::extract_faces(MeshTopology& out, int count, const int* faces,
                                          std::vector<int>* vertex_map) const {
  MeshTopology m;
  m.set_maintain_vertex_neighbours(false);
  m._group_names = _group_names;
  m._object_names = _object_names;
  std::vector<int> chosen;
  for (int i = 0; i < count; ++i)
    if (faces[i] >= 0 && faces[i] < num_faces()) chosen.push_back(faces[i]);
  std::sort(chosen.begin(), chosen.end());
  std::vector<int> local_map;
  std::vector<int>& vmap = vertex_map != nullptr ? *vertex_map : local_map;
  vmap.assign(_vertices.size(), -1);
  std::vector<int> nmap(_normals.size(), -1), umap(_uvs.size(), -1);
  const bool has_normals = !_normals.empty();
  const bool has_uvs = !_uvs.empty();
  std::size_t next_header = 0;
  std::vector<int> vs, ns, us;
  for (int l : chosen) {
    // Header lines of skipped faces gather before the next chosen one: lines at faces 0, 3 and 5
    // with faces 4 and 6 chosen land at new faces 0, 0 and 1. This relies on the lines being
    // sorted by face.
    while (next_header < _header_lines.size() && _header_lines[next_header].face <= l) {
      m.add_header_line(_header_lines[next_header].text, m.num_faces());
      ++next_header;
    }
    const std::vector<int>& F = _faces[l];
    const int s = static_cast<int>(F.size());
    vs.resize(static_cast<std::size_t>(s));
    ns.assign(static_cast<std::size_t>(s), -1);
    us.assign(static_cast<std::size_t>(s), -1);
    for (int i = 0; i < s; ++i) {
      const int v = F[i];
      // Vertices are numbered at first use, so a corner shared by several chosen faces is added
      // once.
      if (vmap[v] < 0) vmap[v] = m.add_vertex(_vertices[v].position);
      vs[i] = vmap[v];
      const int ni = face_normal_index(l, i);
      if (has_normals && ni >= 0 && ni < num_normals()) {
        if (nmap[ni] < 0) nmap[ni] = m.add_normal(_normals[ni]);
        ns[i] = nmap[ni];
      }
      const int ui = face_uv_index(l, i);
      if (has_uvs && ui >= 0 && ui < num_uvs()) {
        if (umap[ui] < 0) umap[ui] = m.add_uv(_uvs[ui]);
        us[i] = umap[ui];
      }
    }
    m.add_face(s, vs.data(), has_normals ? ns.data() : nullptr, has_uvs ? us.data() : nullptr, face_smoothing_group(l),
               face_group(l), face_object(l));
  }
  m.set_maintain_vertex_neighbours(true);
  out = std::move(m);
  return out;
}

}  // namespace Nomo
