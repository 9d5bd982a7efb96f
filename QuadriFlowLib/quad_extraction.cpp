// Quad construction: zero-edge collapse, diagonal pairing into quads,
// non-manifold fan splitting and small-hole filling (see solver_state.h).
#include "directed_edges.h"
#include "face_topology.h"
#include "field_math.h"
#include "solver_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace qflow {

namespace {

// Builds the quad mesh from the solved integer edge values. Vertices joined by zero differences
// are merged and averaged, and the surviving triangles are renumbered so that each vertex has one
// fan. Triangle pairs sharing a (±1, ±1) diagonal then become quads. Border loops of the result
// are bridged in pairs where a closed input lost a tube, and short ones are filled. The steps
// share `quads`, the parallel quad vertex arrays and the set of used directed edges. The half-edge
// tables have to be rebuilt after the quads change and before the next walk reads them.
inline int prev3(int g) { return 3 * (g / 3) + (g + 2) % 3; }
inline int next3(int g) { return 3 * (g / 3) + (g + 1) % 3; }

// A zero vector comes back unchanged instead of turning into NaN by a division by zero.
Eigen::Vector3d normalized_or_zero(const Eigen::Vector3d& v) {
  const double len2 = v.squaredNorm();
  return len2 > 0.0 ? Eigen::Vector3d(v / std::sqrt(len2)) : v;
}

// A walk that does not end within this many steps runs on broken tables.
[[noreturn]] void endless_walk(const char* where) {
  throw std::runtime_error(std::string("quad extraction error : endless fan walk in ") + where + ".\n");
}

// Four parallel lists with one entry per vertex; copying a vertex extends all four, so their
// indices stay in step.
struct VertexLists {
  std::vector<std::vector<int>> groups;
  std::vector<Eigen::Vector3d> positions, normals, orientations;
  // `from` may be this object itself, as in the fan split: push_back of a vector's own element is
  // well defined even when the vector reallocates.
  void append_copy(const VertexLists& from, int v) {
    groups.push_back(from.groups[v]);
    positions.push_back(from.positions[v]);
    normals.push_back(from.normals[v]);
    orientations.push_back(from.orientations[v]);
  }
};

}  // namespace

void SolverState::RebuildQuadEdges() {
  BuildDirectedEdges(quad_positions, quads, quad_first_edge, quad_opposite_edge, quad_boundary_vertices,
                     quad_nonmanifold_vertices);
}

void SolverState::CollapseZeroEdges() {
  const Eigen::MatrixXi& F = hierarchy.faces;
  const Eigen::MatrixXd& O = hierarchy.positions[0];
  const Eigen::MatrixXd& N = hierarchy.normals[0];
  const Eigen::MatrixXd& Q = hierarchy.orientations[0];
  const int n = static_cast<int>(O.cols());

  // 1.
  Hierarchy edges;
  edges.DownsampleEdgeGraph(face_edge_rotations, face_edges, edge_diff, changeable, -1);
  // The coarsest level holds the triangles that survive the collapse; level 0 holds the difference
  // of each original edge.
  const int last = static_cast<int>(edges.edge_values.size()) - 1;

  // 2.
  vertex_union = MergeSets(n);
  for (size_t e = 0; e < edges.edge_values[0].size(); ++e)
    if (edges.edge_values[0][e] == Eigen::Vector2i::Zero()) vertex_union.merge(edge_ends[e][0], edge_ends[e][1]);
  vertex_union.compact();
  const int k = vertex_union.group_count;

  // 3.
  std::vector<int> face_map(edges.face_edge_ids[last].size(), -1);
  // Follows each finest face down the levels; -1 means it vanished on the way. Later faces
  // overwrite earlier ones, so if faces 4 and 9 both end in coarse face 2, face_map[2] is 9. One
  // representative is enough, since it is used to look up the corners' groups.
  for (int i = 0; i < static_cast<int>(F.cols()); ++i) {
    int t = i;
    for (int L = 0; L < last && t != -1; ++L) t = edges.face_to_coarse[L][t];
    if (t != -1) face_map[t] = i;
  }

  // The last level's tables outlive the move of level 0 back.
  const std::vector<Eigen::Vector3i> last_ids = edges.face_edge_ids[last];
  const std::vector<Eigen::Vector2i> last_faces = edges.edge_faces[last];
  const std::vector<Eigen::Vector2i> last_values = edges.edge_values[last];

  // 4.
  edges.MoveEdgeGraphOut(face_edge_rotations, face_edges, edge_diff);

  // 5.-6.
  vertex_groups.resize(k);
  quad_positions.resize(k, Eigen::Vector3d::Zero());
  quad_normals.resize(k, Eigen::Vector3d::Zero());
  quad_orientations.resize(k, Eigen::Vector3d::Zero());
  vertex_weights.resize(k, 0.0);
  // Running averages per group. vertex_weights holds the number of members already added, so it is
  // raised last. An orientation stands for a four-way cross and is turned to match the mean before
  // being added; the first member has no mean to match and is taken as it is.
  for (int i = 0; i < n; ++i) {
    const int c = vertex_union.group_of[i];
    vertex_groups[c].push_back(i);
    quad_positions[c] += O.col(i);
    quad_normals[c] = normalized_or_zero(quad_normals[c] * vertex_weights[c] + Eigen::Vector3d(N.col(i)));
    if (vertex_weights[c] != 0.0) {
      const auto [a, b] = match_orientations(quad_orientations[c], quad_normals[c], Q.col(i), N.col(i));
      quad_orientations[c] = normalized_or_zero(a * vertex_weights[c] + b);
    } else {
      quad_orientations[c] = Q.col(i);
    }
    vertex_weights[c] += 1.0;
  }
  for (int c = 0; c < k; ++c) quad_positions[c] /= vertex_weights[c];

  // 7.
  BuildCollapsedManifold(vertex_union, face_map, last_ids, last_faces, last_values);
}

void SolverState::BuildCollapsedManifold(MergeSets& vertex_sets, const std::vector<int>& face_map,
                                         const std::vector<Eigen::Vector3i>& face_edge_ids,
                                         const std::vector<Eigen::Vector2i>& edge_faces,
                                         const std::vector<Eigen::Vector2i>& edge_values) {
  const Eigen::MatrixXi& F = hierarchy.faces;
  const int T = static_cast<int>(face_map.size());
  // More steps than there are directed edges, so a walk that exceeds this count is going round
  // without reaching its start or a border.
  const int steps = 3 * T + 3;

  // 1. Opposite edges of the collapsed triangles.
  std::vector<int> opposite(3 * static_cast<size_t>(T), -1);
  // Slots of x are searched from the front and slots of y from the back. If one triangle holds the
  // same edge twice, the two searches find different slots, and these become each other's
  // opposite. An edge with a triangle on one side only gets -1.
  for (size_t e = 0; e < edge_faces.size(); ++e) {
    const int x = edge_faces[e][0], y = edge_faces[e][1];
    int s = -1, t = -1;
    if (x != -1)
      for (int j = 0; j < 3 && s == -1; ++j)
        if (face_edge_ids[x][j] == static_cast<int>(e)) s = j;
    if (y != -1)
      for (int j = 2; j >= 0 && t == -1; --j)
        if (face_edge_ids[y][j] == static_cast<int>(e)) t = j;
    if (x != -1 && s != -1) opposite[3 * x + s] = (y != -1 && t != -1) ? 3 * y + t : -1;
    if (y != -1 && t != -1) opposite[3 * y + t] = (x != -1 && s != -1) ? 3 * x + s : -1;
  }

  // 2. One vertex per fan of collapsed corners.
  const VertexLists old{std::move(vertex_groups), std::move(quad_positions), std::move(quad_normals),
                        std::move(quad_orientations)};
  VertexLists fresh;
  std::vector<Eigen::Vector3i> tris(T, Eigen::Vector3i::Constant(-1));
  auto corner = [&](int g) -> int& { return tris[g / 3][g % 3]; };
  int n = 0;
  for (int i = 0; i < T; ++i)
    for (int j = 0; j < 3; ++j) {
      if (tris[i][j] != -1) continue;
      // The new vertex copies the data of its merged group. A group whose corners form two
      // separate fans therefore yields two vertices with equal data.
      fresh.append_copy(old, vertex_sets.group_of[F(j, face_map[i])]);
      const int start = 3 * i + j;
      int g = start, count = 0;
      // The edge before a corner ends at the vertex, and its opposite starts there in the next
      // triangle, so each step turns to a neighbouring corner. For corner 4, prev3 gives 3 and
      // next3 gives 5. When the turn meets a border, the second loop covers the rest of the fan
      // from the start in the other direction.
      do {
        corner(g) = n;
        g = opposite[prev3(g)];
        if (++count > steps) endless_walk("vertex assignment");
      } while (g != start && g != -1);
      if (g == -1) {
        g = start;
        while (opposite[g] != -1) {
          g = next3(opposite[g]);
          corner(g) = n;
          if (++count > steps) endless_walk("vertex assignment");
        }
      }
      ++n;
    }

  // 3. Split vertices whose corners form several fans.
  for (;;) {
    const int before = n;
    std::vector<std::vector<int>> vertex_edges(n);
    for (int i = 0; i < T; ++i) {
      const Eigen::Vector3i& t = tris[i];
      // A triangle with a repeated corner is cut loose on both sides, so that fan walks stop at it
      // instead of passing through.
      if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) {
        for (int j = 0; j < 3; ++j) {
          const int o = opposite[3 * i + j];
          if (o != -1) opposite[o] = -1;
          opposite[3 * i + j] = -1;
        }
      } else {
        for (int j = 0; j < 3; ++j) vertex_edges[t[j]].push_back(3 * i + j);
      }
    }
    // A fan walk can pass corners of other vertices; colours count only for
    // the vertex whose walk gave them (`owner`), so each vertex is split by
    // its own fans and never names a vertex that does not exist.
    std::vector<int> colour(3 * static_cast<size_t>(T), -1), owner(3 * static_cast<size_t>(T), -1);
    for (int u = 0; u < before; ++u) {
      int m = 0;
      for (int g0 : vertex_edges[u]) {
        if (owner[g0] == u) continue;
        std::vector<int> fan{g0};
        int g = g0, count = 0;
        for (;;) {
          g = opposite[prev3(g)];
          if (g == -1 || g == g0) break;
          fan.push_back(g);
          if (++count > steps) endless_walk("fan split");
        }
        // An open fan is completed backwards by inserting at the front, so the corners stay in
        // rotation order. The search for repeated edges below depends on that order.
        if (g == -1) {
          g = g0;
          while (opposite[g] != -1) {
            g = next3(opposite[g]);
            if (g == g0) break;
            fan.insert(fan.begin(), g);
            if (++count > steps) endless_walk("fan split");
          }
        }
        for (int f : fan) {
          colour[f] = m;
          owner[f] = u;
        }
        ++m;
        std::map<std::pair<int, int>, int> seen;
        for (int jj = 0; jj < static_cast<int>(fan.size()); ++jj) {
          const std::pair<int, int> pair(corner(fan[jj]), corner(next3(fan[jj])));
          auto it = seen.find(pair);
          // The same outgoing edge twice in one fan means the surface pinches there, and the
          // stretch in between gets a colour of its own. For neighbours a, b, c, b, the repeat at
          // index 3 recolours entries 1 and 2. Their edges are forgotten, and b is recorded again
          // at 3.
          if (it != seen.end()) {
            for (int p = it->second; p < jj; ++p) {
              seen.erase(std::make_pair(corner(fan[p]), corner(next3(fan[p]))));
              colour[fan[p]] = m;
            }
            ++m;
          }
          seen[pair] = jj;
        }
      }
      // Colour 0 keeps vertex u, and colour c becomes n + c - 1. With n = 10 and m = 3 the new
      // vertices are 10 and 11. The two copies appended below keep the vertex lists as long as the
      // numbering.
      for (int g : vertex_edges[u])
        if (owner[g] == u && colour[g] > 0) corner(g) = n + colour[g] - 1;
      if (m >= 2) {
        for (int c = 1; c < m; ++c) fresh.append_copy(fresh, u);
        n += m - 1;
      }
    }
    // Vertices added in this round are examined in the next; the loop ends when a round adds none.
    if (n == before) break;
  }

  // 4. Drop collapsed triangles.
  std::vector<Eigen::Vector3i> kept_tris, kept_ids;
  for (int i = 0; i < T; ++i) {
    const Eigen::Vector3i& t = tris[i];
    if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) continue;
    kept_tris.push_back(t);
    // Kept next to the triangle, because the edge values are still indexed by the old edge ids.
    kept_ids.push_back(face_edge_ids[i]);
  }

  // 5.-6. Pair the two triangles of every diagonal.
  std::map<std::pair<int, int>, std::pair<Eigen::Vector3i, Eigen::Vector3i>> diagonals;
  // An edge whose difference is ±1 in both components crosses a unit cell. The key ignores
  // direction, so the triangles on its two sides meet in one entry; abc[2] is the corner opposite
  // the diagonal.
  for (size_t i = 0; i < kept_tris.size(); ++i)
    for (int j = 0; j < 3; ++j) {
      const Eigen::Vector2i& d = edge_values[kept_ids[i][j]];
      if (std::abs(d.x()) != 1 || std::abs(d.y()) != 1) continue;
      const Eigen::Vector3i abc(kept_tris[i][j], kept_tris[i][(j + 1) % 3], kept_tris[i][(j + 2) % 3]);
      const std::pair<int, int> key = std::minmax(abc[0], abc[1]);
      auto it = diagonals.find(key);
      if (it != diagonals.end())
        it->second.second = abc;
      else
        diagonals.emplace(key, std::make_pair(abc, Eigen::Vector3i::Constant(-1)));
    }
  for (const auto& [key, pair] : diagonals) {
    const Eigen::Vector3i &first = pair.first, &second = pair.second;
    // Skips a diagonal with a triangle on one side only, and a pair sharing the same third corner,
    // which would give a quad with a repeated vertex. Triangles (5, 6, 7) and (6, 5, 9) give the
    // quad (6, 7, 5, 9), which keeps their winding and drops the edge 5-6.
    if (second[0] == -1 || first[2] == second[2]) continue;
    quads.emplace_back(first[1], first[2], first[0], second[2]);
  }

  // 7.
  vertex_groups = std::move(fresh.groups);
  quad_positions = std::move(fresh.positions);
  quad_normals = std::move(fresh.normals);
  quad_orientations = std::move(fresh.orientations);
  RebuildQuadEdges();

  // 8. Degenerate quads.
  for (;;) {
    std::vector<Eigen::Vector4i> kept;
    for (const Eigen::Vector4i& q : quads) {
      bool repeated = false;
      for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) repeated = repeated || q[a] == q[b];
      if (!repeated) kept.push_back(q);
    }
    if (kept.size() == quads.size()) break;
    quads.swap(kept);
    RebuildQuadEdges();
  }

  // 9.
  FillSmallHoles();
  RebuildQuadEdges();
}

void SolverState::FillSmallHoles() {
  for (const Eigen::Vector4i& q : quads)
    for (int k = 0; k < 4; ++k) quad_edge_set.emplace(q[k], q[(k + 1) % 4]);
  const int D = static_cast<int>(quad_opposite_edge.size());
  std::vector<char> visited(D, 0);
  std::vector<std::vector<int>> loops;
  // Traces each border loop once. From a border half-edge the walk takes the next one in the same
  // quad, for example 6 to 7, and turns across opposites until it meets the border again.
  for (int i = 0; i < D; ++i) {
    if (visited[i] || quad_opposite_edge[i] != -1) continue;
    std::vector<int> loop;
    int b = i;
    bool broken = false;
    while (!visited[b]) {
      visited[b] = 1;
      loop.push_back(b);
      b = 4 * (b / 4) + (b + 1) % 4;
      int count = 0;
      while (quad_opposite_edge[b] != -1) {
        const int o = quad_opposite_edge[b];
        b = 4 * (o / 4) + (o + 1) % 4;
        if (++count > D) {
          broken = true;
          break;
        }
      }
      if (broken) break;
    }
    if (broken) continue;  // a fan without boundary: not a hole
    // Replaces each half-edge by its start vertex, so the loop lists vertices in the direction of
    // the quads' border edges.
    for (int& e : loop) e = quads[e / 4][e % 4];
    loops.push_back(loop);
  }

  // A loop running mostly along the input's own border is that border, not
  // a hole: an open input keeps its border loops.
  const bool open_input = (boundary_vertices.array() != 0).any();
  if (open_input) {
    auto on_border = [&](int v) {
      if (v >= static_cast<int>(vertex_groups.size())) return false;
      for (int p : vertex_groups[v])
        if (p < boundary_vertices.size() && boundary_vertices[p]) return true;
      return false;
    };
    std::vector<std::vector<int>> holes;
    for (std::vector<int>& loop : loops) {
      const auto along = std::count_if(loop.begin(), loop.end(), on_border);
      // A loop is kept as a hole when less than half of its vertices lie on the input border: of 8
      // vertices, 3 on the border keep it and 4 drop it.
      if (2 * static_cast<size_t>(along) < loop.size()) holes.push_back(std::move(loop));
    }
    loops.swap(holes);
  } else {
    // Bridging comes before filling because it needs both ends of a tube still open; the loops it
    // uses are taken off the list.
    BridgeLostTubes(loops);
  }
  for (const std::vector<int>& loop : loops)
    if (loop.size() < 25) FillHoleLoop(loop);
}

void SolverState::BridgeLostTubes(std::vector<std::vector<int>>& loops) {
  const Eigen::MatrixXi& F = hierarchy.faces;
  if (loops.size() < 2 || F.cols() == 0) return;
  // Filling every loop gives the quads' characteristic plus the loop count;
  // each pair bridged instead of filled takes 2 off.
  const long long input =
      topology_of(static_cast<size_t>(F.cols()), 3, [&](size_t f, int k) { return F(k, static_cast<Eigen::Index>(f)); }).euler;
  const long long now = topology_of(quads.size(), 4, [&](size_t q, int k) { return quads[q][k]; }).euler;
  // The number of loop pairs to bridge. A torus has characteristic 0; if a missing piece leaves an
  // open cylinder, also 0, with two loops, this gives (0 + 2 - 0) / 2 = 1.
  long long wanted = (now + static_cast<long long>(loops.size()) - input) / 2;
  if (wanted <= 0) return;

  // Only loops without a repeated vertex and sharing none with another.
  std::vector<int> loop_of(quad_positions.size(), -1);
  std::vector<char> simple(loops.size(), 1);
  for (size_t l = 0; l < loops.size(); ++l)
    for (int v : loops[l]) {
      // The mark catches a vertex repeated in the same loop as well as one shared with another,
      // and rules out both loops concerned.
      if (loop_of[v] != -1) {
        simple[l] = 0;
        simple[loop_of[v]] = 0;
      }
      loop_of[v] = static_cast<int>(l);
    }

  // Nearest pairs first: distance of the centres over the mean radii.
  struct Pair {
    double cost;
    int a, b;
  };
  std::vector<Eigen::Vector3d> centres;
  std::vector<double> radii;
  for (const std::vector<int>& loop : loops) {
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (int v : loop) c += quad_positions[v];
    c /= static_cast<double>(loop.size());
    double r = 0;
    for (int v : loop) r += (quad_positions[v] - c).norm();
    centres.push_back(c);
    radii.push_back(r / static_cast<double>(loop.size()));
  }
  std::vector<Pair> pairs;
  for (size_t a = 0; a < loops.size(); ++a)
    for (size_t b = a + 1; b < loops.size(); ++b) {
      // Two loops can be joined by a ring of quads only if their lengths add up to an even number.
      // The tiny term in the cost avoids a division by zero when both radii are 0.
      if (!simple[a] || !simple[b] || (loops[a].size() + loops[b].size()) % 2 != 0) continue;
      const double cost = (centres[a] - centres[b]).norm() / (radii[a] + radii[b] + 1e-300);
      pairs.push_back({cost, static_cast<int>(a), static_cast<int>(b)});
    }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.cost < y.cost; });

  std::vector<char> used(loops.size(), 0);
  // Takes pairs greedily and uses each loop at most once. A pair that cannot be bridged is passed
  // over and does not count towards the wanted number.
  for (const Pair& p : pairs) {
    if (wanted == 0) break;
    if (used[p.a] || used[p.b]) continue;
    std::vector<Eigen::Vector4i> tube;
    if (!BridgeLoops(loops[p.a], loops[p.b], tube)) continue;
    for (const Eigen::Vector4i& q : tube) {
      // Registers the new edges at once, so that later bridges and fills cannot use the same
      // directed edge again.
      for (int k = 0; k < 4; ++k) quad_edge_set.emplace(q[k], q[(k + 1) % 4]);
      quads.push_back(q);
    }
    used[p.a] = used[p.b] = 1;
    --wanted;
  }
  std::vector<std::vector<int>> left;
  for (size_t l = 0; l < loops.size(); ++l)
    if (!used[l]) left.push_back(std::move(loops[l]));
  loops.swap(left);
}

bool SolverState::BridgeLoops(const std::vector<int>& a, const std::vector<int>& b, std::vector<Eigen::Vector4i>& out) {
  const int m = static_cast<int>(a.size()), k = static_cast<int>(b.size());
  if (m < 2 || k < 2 || (m + k) % 2 != 0) return false;
  // a runs forward and b backward from `start` (r(start, j) = b[start - j]),
  // so that the ring runs against both loops' border edges.
  auto r = [&](int start, int j) { return b[((start - j) % k + k) % k]; };
  int best_start = 0;
  double best = std::numeric_limits<double>::infinity();
  // Tries every rotation of b and keeps the one with the smallest summed distance. The index
  // expression is i * k / m rounded to the nearest integer: m = 4, k = 6, i = 1 gives 16 / 8 = 2.
  for (int s = 0; s < k; ++s) {
    double cost = 0;
    for (int i = 0; i < m; ++i) cost += (quad_positions[a[i]] - quad_positions[r(s, (2 * i * k + m) / (2 * m))]).norm();
    if (cost < best) {
      best = cost;
      best_start = s;
    }
  }
  // (m + k) / 2 quads, of which |m - k| / 2 take two edges of the longer loop.
  const int total = (m + k) / 2, doubles = std::abs(m - k) / 2;
  std::vector<Eigen::Vector4i> ring;
  int i = 0, j = 0;
  for (int t = 0; t < total; ++t) {
    // Spreads the double steps evenly around the ring. With m = 8 and k = 4 there are 6 quads and
    // 2 doubles, which fall at t = 2 and t = 5.
    const bool twice = (t + 1) * doubles / total > t * doubles / total;
    const int a0 = a[i % m], a1 = a[(i + 1) % m], a2 = a[(i + 2) % m];
    const int r0 = r(best_start, j), r1 = r(best_start, j + 1), r2 = r(best_start, j + 2);
    if (!twice) {
      // Lists a1 before a0, against the border edge a0 to a1, so that the two quads meeting there
      // have the same winding.
      ring.emplace_back(a1, a0, r0, r1);
      ++i, ++j;
    } else if (m > k) {
      ring.emplace_back(a2, a1, a0, r0);
      i += 2;
    } else {
      ring.emplace_back(a0, r0, r1, r2);
      j += 2;
    }
  }
  if (i != m || j != k) return false;
  // Every directed edge of the ring must be new, and none twice.
  std::set<std::pair<int, int>> added;
  for (const Eigen::Vector4i& q : ring)
    for (int c = 0; c < 4; ++c) {
      const std::pair<int, int> e(q[c], q[(c + 1) % 4]);
      // One conflicting edge rejects the whole ring. `out` is extended only after this test, so a
      // failed attempt leaves it unchanged.
      if (e.first == e.second || quad_edge_set.count(e) || !added.insert(e).second) return false;
    }
  out.insert(out.end(), ring.begin(), ring.end());
  return true;
}

void SolverState::FillHoleLoop(const std::vector<int>& loop) {
  std::unordered_map<int, int> position;
  std::vector<std::vector<int>> subloops;
  for (int i = 0; i < static_cast<int>(loop.size()); ++i) {
    const int v = loop[i];
    auto it = position.find(v);
    if (it != position.end()) {
      const int j = it->second;
      subloops.emplace_back();
      // A repeated vertex pinches off the part since its last occurrence, which becomes a loop of
      // its own when its length is even and at least 4. In 7, 1, 2, 3, 7, 4 the second 7 cuts off
      // 7, 1, 2, 3. Their positions are erased, so the remainder continues with 7, 4.
      if (i - j > 3 && (i - j) % 2 == 0)
        for (int l = j; l < i; ++l) {
          auto w = position.find(loop[l]);
          if (w == position.end()) continue;
          subloops.back().push_back(loop[l]);
          position.erase(w);
        }
    }
    position[v] = i;
  }
  // What was not cut off forms the last loop, in its original order.
  if (position.size() >= 3) {
    subloops.emplace_back();
    for (int v : loop) {
      auto w = position.find(v);
      if (w == position.end()) continue;
      subloops.back().push_back(v);
      position.erase(w);
    }
  }
  for (const std::vector<int>& sub : subloops) {
    if (sub.empty()) break;
    std::vector<Eigen::Vector4i> filled;
    QuadrangulateLoop(sub, filled);
    for (const Eigen::Vector4i& q : filled) {
      bool used = false;
      // A quad is left out if one of its directed edges is already taken, so that filling never
      // puts two quads on the same side of an edge.
      for (int k = 0; k < 4; ++k) used = used || quad_edge_set.count({q[k], q[(k + 1) % 4]}) > 0;
      if (used) continue;
      for (int k = 0; k < 4; ++k) quad_edge_set.emplace(q[k], q[(k + 1) % 4]);
      quads.push_back(q);
    }
  }
}

namespace {

// The loop quadrangulation of FillHoleLoop with every sub-loop solved once:
// the energy and quads of a vertex sequence do not depend on where it occurs.
class LoopQuadrangulator {
 public:
  // Keeps references, so both arrays have to outlive the solver and stay unchanged while results
  // are remembered.
  LoopQuadrangulator(const std::vector<Eigen::Vector3d>& P, const std::vector<Eigen::Vector3d>& N) : P_(P), N_(N) {}

  double solve(const std::vector<int>& loop, std::vector<Eigen::Vector4i>& out) {
    const int m = static_cast<int>(loop.size());
    // Fewer than four vertices cannot hold a quad: nothing is added and the cost is 0.
    if (m < 4) return 0.0;
    if (m == 4) return quad(loop, out);
    auto it = memo_.find(loop);
    if (it == memo_.end()) {
      Entry best;
      // The edge from loop[0] to loop[1] belongs to exactly one quad, so trying each pair of
      // further corners covers the possible splits. For an even m, an even s1 and an odd s2 leave
      // parts with even vertex counts. Six vertices give three choices: (2, 3), (2, 5) and (4, 5).
      for (int s1 = 2; s1 < m; s1 += 2)
        for (int s2 = s1 + 1; s2 < m; s2 += 2) {
          std::vector<Eigen::Vector4i> quads;
          double energy = solve({loop[0], loop[1], loop[s1], loop[s2]}, quads);
          // Each part between two quad corners is solved as a smaller loop; where the corners are
          // neighbours there is nothing left between them.
          if (s1 > 2) energy += solve(std::vector<int>(loop.begin() + 1, loop.begin() + s1 + 1), quads);
          if (s2 != s1 + 1) energy += solve(std::vector<int>(loop.begin() + s1, loop.begin() + s2 + 1), quads);
          if (s2 + 1 != m) {
            std::vector<int> tail(loop.begin() + s2, loop.end());
            tail.push_back(loop[0]);
            energy += solve(tail, quads);
          }
          // The strict comparison keeps the first of equally good splits, so the result is
          // repeatable.
          if (best.energy > energy) {
            best.energy = energy;
            best.quads = std::move(quads);
          }
        }
      it = memo_.emplace(loop, std::move(best)).first;
    }
    out.insert(out.end(), it->second.quads.begin(), it->second.quads.end());
    return it->second.energy;
  }

 private:
  struct Entry {
    double energy = 1e30;
    std::vector<Eigen::Vector4i> quads;
  };

  // The cost is the sum of squared corner angles in degrees, which favours even corners. Four
  // right angles cost 4 * 8100 = 32400, while 60, 120, 60, 120 costs 36000.
  double quad(const std::vector<int>& l, std::vector<Eigen::Vector4i>& out) const {
    double energy = 0.0;
    for (int j = 0; j < 4; ++j) {
      const Eigen::Vector3d& o = P_[l[j]];
      const Eigen::Vector3d a = normalized_or_zero(P_[l[(j + 3) % 4]] - o);
      const Eigen::Vector3d b = normalized_or_zero(P_[l[(j + 1) % 4]] - o);
      const Eigen::Vector3d c = a.cross(b);
      double sine = c.norm();
      // The vertex normal tells a convex corner from a reflex one: a cross product pointing
      // against it makes the angle negative, and -90 then becomes 270 and costs far more.
      if (c.dot(N_[l[j]]) < 0) sine = -sine;
      double angle = std::atan2(sine, a.dot(b)) / 3.141592654 * 180.0;
      if (angle < 0) angle += 360.0;
      energy += angle * angle;
    }
    // The corners go out in reverse order, because the surrounding quads already use the loop's
    // edges in the forward direction.
    out.emplace_back(l[0], l[3], l[2], l[1]);
    return energy;
  }

  const std::vector<Eigen::Vector3d>& P_;
  const std::vector<Eigen::Vector3d>& N_;
  std::map<std::vector<int>, Entry> memo_;
};

}  // namespace

// Checks the indices before the solver reads positions and normals by them. Remembered sub-loops
// last for this call only, so they cannot outlive a change of positions; the quads are appended to
// `out`.
double SolverState::QuadrangulateLoop(const std::vector<int>& loop, std::vector<Eigen::Vector4i>& out) {
  for (int v : loop)
    if (v < 0 || v >= static_cast<int>(quad_positions.size()) || v >= static_cast<int>(quad_normals.size()))
      throw std::invalid_argument("QuadrangulateLoop: a loop vertex has no position or normal.");
  LoopQuadrangulator solver(quad_positions, quad_normals);
  return solver.solve(loop, out);
}

}  // namespace qflow
