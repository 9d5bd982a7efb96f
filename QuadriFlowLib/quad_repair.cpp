// Quad valence repair: valence-2 removal, fan splitting, valence lowering and
// removal of unused vertices (see solver_state.h).
#include "nearby_vertices.h"
#include "parallel.h"
#include "solver_state.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace qflow {

namespace {

inline int prev4(int d) { return 4 * (d / 4) + (d + 3) % 4; }
inline int next4(int d) { return 4 * (d / 4) + (d + 1) % 4; }

[[noreturn]] void endless_walk() {
  throw std::runtime_error("RepairQuadValences error : endless fan walk.\n");
}

// Forward walk from d0: the edges and their far vertices; `closed` when the
// walk came back to d0.
struct FanWalk {
  std::vector<int> edges, far;
  bool closed = false;
};

FanWalk walk_forward(const std::vector<Eigen::Vector4i>& quads, const std::vector<int>& E, int d0) {
  FanWalk w;
  int d = d0;
  for (;;) {
    w.edges.push_back(d);
    w.far.push_back(quads[d / 4][(d + 1) % 4]);
    const int t = E[d];
    if (t == -1) break;
    d = next4(t);
    if (d == d0) {
      w.closed = true;
      break;
    }
    if (w.edges.size() > E.size()) endless_walk();
  }
  return w;
}

// Closest point of triangle abc to p (Voronoi regions of the corners and
// edges, else the inside).
Eigen::Vector3d closest_on_triangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                    const Eigen::Vector3d& c) {
  const Eigen::Vector3d ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Eigen::Vector3d bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + d1 / (d1 - d3) * ab;
  const Eigen::Vector3d cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + d2 / (d2 - d6) * ac;
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (d4 - d3) / ((d4 - d3) + (d5 - d6)) * (c - b);
  const double sum = va + vb + vc;
  if (!(sum > 0)) return a;  // degenerate triangle
  return a + ab * (vb / sum) + ac * (vc / sum);
}

}  // namespace

void SolverState::RepairQuadValences() {
  auto append_copy = [&](int v) {
    vertex_groups.push_back(vertex_groups[v]);
    quad_positions.push_back(quad_positions[v]);
    quad_normals.push_back(quad_normals[v]);
    quad_orientations.push_back(quad_orientations[v]);
  };
  auto vertex_count = [&] { return static_cast<int>(quad_positions.size()); };

  // Phase 1: valence-2 vertices.
  for (bool changed = true; changed;) {
    changed = false;
    const int n = vertex_count();
    std::vector<char> marked(n, 0), erased(quads.size(), 0);
    for (int i = 0; i < n; ++i) {
      const int d0 = quad_first_edge[i];
      if (marked[i] || d0 == -1) continue;
      std::vector<int> fan{d0};
      for (int d = d0;;) {
        d = quad_opposite_edge[prev4(d)];
        if (d == -1 || d == d0) break;
        fan.push_back(d);
        if (fan.size() > quad_opposite_edge.size()) endless_walk();
      }
      if (fan.size() != 2) continue;
      const int d = fan[0], e = fan[1];
      const int u[4] = {quads[d / 4][(d + 1) % 4], quads[d / 4][(d + 2) % 4], quads[e / 4][(e + 1) % 4],
                        quads[e / 4][(e + 2) % 4]};
      if (marked[u[0]] || marked[u[1]] || marked[u[2]] || marked[u[3]]) continue;
      for (int v : u) marked[v] = 1;
      bool distinct = true;
      for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) distinct = distinct && u[a] != u[b];
      // Merging flattens the two quads onto the far corners; where vertex i
      // stands out of that quad by more than half its mean edge it is the
      // tip of a thin part, and a chain of such merges would eat the part
      // up: the vertex stays.
      if (distinct) {
        const Eigen::Vector3d& p = quad_positions[i];
        const Eigen::Vector3d &a = quad_positions[u[0]], &b = quad_positions[u[1]], &c = quad_positions[u[2]],
                              &e = quad_positions[u[3]];
        const double height = std::min({(closest_on_triangle(p, a, b, c) - p).norm(),
                                        (closest_on_triangle(p, a, c, e) - p).norm(),
                                        (closest_on_triangle(p, a, b, e) - p).norm(),
                                        (closest_on_triangle(p, b, c, e) - p).norm()});
        const double edge = 0.25 * ((a - b).norm() + (b - c).norm() + (c - e).norm() + (e - a).norm());
        if (height > 0.5 * edge) {
          for (int v : u) marked[v] = 0;
          continue;
        }
      }
      if (distinct)
        quads[d / 4] = Eigen::Vector4i(u[0], u[1], u[2], u[3]);
      else
        erased[d / 4] = 1;
      erased[e / 4] = 1;
      changed = true;
    }
    if (changed) {
      std::vector<Eigen::Vector4i> kept;
      for (size_t q = 0; q < quads.size(); ++q)
        if (!erased[q]) kept.push_back(quads[q]);
      quads.swap(kept);
      RebuildQuadEdges();
    }
  }

  // Phase 2: one vertex per fan.
  {
    const int n = vertex_count();
    const int D = static_cast<int>(quad_opposite_edge.size());
    std::vector<std::vector<int>> vertex_edges(n);
    for (int d = 0; d < D; ++d) vertex_edges[quads[d / 4][d % 4]].push_back(d);
    std::vector<int> fan_of(D, -1);
    int next_new = n;
    for (int i = 0; i < n; ++i) {
      int fans = 0;
      std::vector<std::vector<int>> members;
      for (int start : vertex_edges[i]) {
        if (fan_of[start] != -1) continue;
        members.emplace_back();
        auto number = [&](int d) {
          fan_of[d] = fans;
          members.back().push_back(d);
          if (members.back().size() > static_cast<size_t>(D)) endless_walk();
        };
        number(start);
        int d = start;
        for (;;) {
          d = quad_opposite_edge[prev4(d)];
          if (d == -1 || d == start) break;
          number(d);
        }
        if (d == -1)
          for (d = start;;) {
            const int t = quad_opposite_edge[d];
            if (t == -1) break;
            d = next4(t);
            if (d == start) break;
            number(d);
          }
        ++fans;
      }
      if (fans < 2) continue;
      std::vector<int> moved;
      for (int g = 1; g < fans; ++g) moved.insert(moved.end(), members[g].begin(), members[g].end());
      std::sort(moved.begin(), moved.end());
      for (int d : moved) quads[d / 4][d % 4] = next_new + fan_of[d] - 1;
      for (int g = 1; g < fans; ++g) append_copy(i);
      next_new = vertex_count();
    }
    RebuildQuadEdges();
  }

  // Phase 3: valences above 5.
  for (bool changed = true; changed;) {
    changed = false;
    const int n = vertex_count();
    std::vector<char> marked(n, 0);
    std::vector<int> valence(n, 0);
    for (int i = 0; i < n; ++i) {
      const int d0 = quad_first_edge[i];
      if (d0 == -1) continue;
      const FanWalk w = walk_forward(quads, quad_opposite_edge, d0);
      valence[i] = static_cast<int>(w.edges.size()) + (w.closed ? 0 : 1);
    }
    std::priority_queue<std::pair<int, int>> queue;
    for (int i = 0; i < n; ++i)
      if (valence[i] > 5) queue.emplace(valence[i], i);
    while (!queue.empty()) {
      const int v = queue.top().second;
      queue.pop();
      const int d0 = quad_first_edge[v];
      if (marked[v] || d0 == -1) continue;
      const FanWalk w = walk_forward(quads, quad_opposite_edge, d0);
      bool blocked = false;
      for (int f : w.far) blocked = blocked || marked[f];
      if (blocked) continue;
      const int m = static_cast<int>(w.edges.size());
      const int fresh = vertex_count();
      if (w.closed) {
        const int step = (valence[v] + 1) / 2;
        int best = -1;
        std::pair<int, int> best_pair;
        for (int i = 0; i + step < m; ++i) {
          const int a = valence[w.far[i]], b = valence[w.far[i + step]];
          const std::pair<int, int> p(std::max(a, b), std::min(a, b));
          if (best == -1 || p < best_pair) {
            best = i;
            best_pair = p;
          }
        }
        if (best == -1 || best_pair.first >= valence[v]) continue;
        const int split = best + 1;
        for (int j = split; j < split + step; ++j) quads[w.edges[j] / 4][w.edges[j] % 4] = fresh;
        quads.emplace_back(fresh, w.far[(split + m - 1) % m], v, w.far[(split + step - 1) % m]);
      } else {
        for (int j = m / 2; j < m; ++j) quads[w.edges[j] / 4][w.edges[j] % 4] = fresh;
      }
      marked[v] = 1;
      for (int f : w.far) marked[f] = 1;
      append_copy(v);
      marked.push_back(1);
      changed = true;
    }
    if (changed) RebuildQuadEdges();
  }

  // Phase 4: vertices without quads.
  DropUnusedQuadVertices();
}

void SolverState::DropUnusedQuadVertices() {
  const int n = static_cast<int>(quad_positions.size());
  std::vector<char> used(n, 0);
  for (const Eigen::Vector4i& q : quads)
    for (int k = 0; k < 4; ++k) used[q[k]] = 1;
  std::vector<int> index(n, -1);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (!used[i]) continue;
    index[i] = kept;
    if (kept != i) {
      vertex_groups[kept] = std::move(vertex_groups[i]);
      quad_positions[kept] = quad_positions[i];
      quad_normals[kept] = quad_normals[i];
      quad_orientations[kept] = quad_orientations[i];
    }
    ++kept;
  }
  vertex_groups.resize(kept);
  quad_positions.resize(kept);
  quad_normals.resize(kept);
  quad_orientations.resize(kept);
  for (Eigen::Vector4i& q : quads)
    for (int k = 0; k < 4; ++k) q[k] = index[q[k]];
  RebuildQuadEdges();
}

void SolverState::PullQuadVerticesOntoSurface(double tolerance) {
  const Eigen::MatrixXi& F = hierarchy.faces;
  const Eigen::MatrixXd& V = hierarchy.vertices[0];
  const int n = static_cast<int>(quad_positions.size());
  std::vector<std::vector<int>> faces_of, neighbours(n);
  for (const Eigen::Vector4i& q : quads)
    for (int k = 0; k < 4; ++k) neighbours[q[k]].push_back(q[(k + 1) % 4]);
  std::vector<int> seen_face(F.cols(), -1), seen_vertex(V.cols(), -1);
  const bool open = (boundary_vertices.array() != 0).any();
  std::vector<std::vector<int>> face_neighbours;
  std::vector<int> walked(F.cols(), -1);
  // The closest point to `p` (and its distance, infinite if none) on the
  // triangles facing within 45 degrees of quad vertex i's normal, among
  // those within `reach` of `p` reached from `start` over shared edges of
  // triangles within `reach`; the walk ends at the first within `tolerance`.
  // Triangles are taken nearest to `p` first, so a vertex that the fit slid
  // far from its finest vertices but left on the surface reaches the
  // triangle under it at once instead of after every triangle within
  // `reach` (on a sphere whose lattice slid, a good part of the sphere per
  // vertex); with none within `tolerance` the same triangles are searched.
  std::vector<std::pair<int, Eigen::Vector3d>> reached;
  using Entry = std::pair<double, int>;  // distance to `p`, index in `reached`
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> front;
  auto closest_facing = [&](int i, const Eigen::Vector3d& p, double reach, double tolerance,
                            const std::vector<int>& start, Eigen::Vector3d& point) {
    if (face_neighbours.empty()) {
      face_neighbours.resize(F.cols());
      for (Eigen::Index f = 0; f < F.cols(); ++f)
        for (int k = 0; k < 3; ++k) {
          const int b = F((k + 1) % 3, f);
          for (int g : faces_of[F(k, f)])
            if (g != f && (F(0, g) == b || F(1, g) == b || F(2, g) == b)) face_neighbours[f].push_back(g);
        }
    }
    const Eigen::Vector3d normal = i < static_cast<int>(quad_normals.size()) ? quad_normals[i] : Eigen::Vector3d::Zero();
    double found = std::numeric_limits<double>::infinity();
    reached.clear();
    front = {};
    auto add = [&](int f) {
      walked[f] = i;
      const Eigen::Vector3d q = closest_on_triangle(p, V.col(F(0, f)), V.col(F(1, f)), V.col(F(2, f)));
      const double d = (q - p).norm();
      // Beyond `reach` (or not a number): never taken, never walked across.
      if (!(d <= reach)) return;
      front.emplace(d, static_cast<int>(reached.size()));
      reached.emplace_back(f, q);
    };
    for (int f : start) add(f);
    while (!front.empty()) {
      const auto [d, slot] = front.top();
      front.pop();
      const int f = reached[static_cast<size_t>(slot)].first;
      const Eigen::Vector3d a = V.col(F(0, f)), b = V.col(F(1, f)), c = V.col(F(2, f));
      const Eigen::Vector3d m = (b - a).cross(c - a);
      if (d < found && m.norm() > 0 && m.normalized().dot(normal) > std::sqrt(0.5)) {
        found = d;
        point = reached[static_cast<size_t>(slot)].second;
        if (found <= tolerance) break;
      }
      for (int g : face_neighbours[f])
        if (walked[g] != i) add(g);
    }
    return found;
  };
  for (int i = 0; i < n; ++i) {
    // Far from the nearest of its own finest vertices' surroundings only?
    double nearest = std::numeric_limits<double>::infinity();
    for (int v : vertex_groups[i]) nearest = std::min(nearest, (V.col(v) - quad_positions[i]).norm());
    if (!(nearest > tolerance)) continue;
    if (faces_of.empty()) {
      faces_of.resize(V.cols());
      for (Eigen::Index f = 0; f < F.cols(); ++f)
        for (int k = 0; k < 3; ++k) faces_of[F(k, f)].push_back(static_cast<int>(f));
    }
    // Triangles within two rings of the vertex's finest vertices.
    std::vector<int> ring(vertex_groups[i].begin(), vertex_groups[i].end()), faces;
    for (int v : ring) seen_vertex[v] = i;
    for (int step = 0; step < 2; ++step) {
      std::vector<int> next;
      for (int v : ring)
        for (int f : faces_of[v]) {
          if (seen_face[f] == i) continue;
          seen_face[f] = i;
          faces.push_back(f);
          for (int k = 0; k < 3; ++k)
            if (seen_vertex[F(k, f)] != i) {
              seen_vertex[F(k, f)] = i;
              next.push_back(F(k, f));
            }
        }
      ring.swap(next);
    }
    const Eigen::Vector3d p = quad_positions[i];
    Eigen::Vector3d best = p;
    double best_distance = std::numeric_limits<double>::infinity();
    for (int f : faces) {
      const Eigen::Vector3d q = closest_on_triangle(p, V.col(F(0, f)), V.col(F(1, f)), V.col(F(2, f)));
      const double d = (q - p).norm();
      if (d < best_distance) {
        best_distance = d;
        best = q;
      }
    }
    if (!(best_distance > tolerance) || !std::isfinite(best_distance)) continue;
    // A vertex on the surface where it faces the vertex's way stays, and one
    // off it goes to the nearest such point when that is nearer: in flat
    // parts the final fit can slide the lattice by several quads, leaving a
    // vertex on the surface more than two rings from the finest vertices it
    // gathered, and pulling it back there folds its quads over their
    // neighbours. The triangles within `nearest` of it are walked from the
    // rings' faces over shared edges. The border vertices of an open
    // input's quads keep the pull to the rings with `pull_border_to_rings`.
    Eigen::Vector3d facing = p;
    const bool ring_pull = open && pull_border_to_rings != 0 && i < quad_boundary_vertices.size() &&
                           quad_boundary_vertices[i] != 0;
    const double facing_distance =
        ring_pull ? std::numeric_limits<double>::infinity() : closest_facing(i, p, nearest, tolerance, faces, facing);
    if (facing_distance <= tolerance) continue;
    if (facing_distance < best_distance) {
      best = facing;
      best_distance = facing_distance;
    }
    // Not onto (or next to) a neighbour: that would collapse a quad edge.
    bool crowded = false;
    for (int w : neighbours[i]) crowded = crowded || (quad_positions[w] - best).norm() < 0.1 * tolerance;
    if (!crowded) quad_positions[i] = best;
  }
}

void SolverState::CoverThinTips(double reach) {
  const Eigen::MatrixXi& F = hierarchy.faces;
  const Eigen::MatrixXd& V = hierarchy.vertices[0];
  const Eigen::MatrixXd& N = hierarchy.normals[0];
  const int n = static_cast<int>(quad_positions.size());
  const int fine = static_cast<int>(V.cols());
  if (quads.empty() || n == 0) return;
  double mean = 0;
  for (const Eigen::Vector4i& q : quads)
    for (int k = 0; k < 4; ++k) mean += (quad_positions[q[k]] - quad_positions[q[(k + 1) % 4]]).norm();
  mean /= 4.0 * static_cast<double>(quads.size());
  if (!(mean > 0)) return;
  const double radius = reach * mean;

  // The quad vertex owning each finest vertex (the nearest of several), the
  // finest neighbours, and the quads around each quad vertex.
  std::vector<int> owner(fine, -1);
  for (int i = 0; i < n; ++i)
    for (int v : vertex_groups[i])
      if (v >= 0 && v < fine &&
          (owner[v] == -1 || (quad_positions[i] - V.col(v)).norm() < (quad_positions[owner[v]] - V.col(v)).norm()))
        owner[v] = i;
  // Finest links as compressed rows (each vertex's in face order).
  std::vector<int> link_begin(fine + 1, 0), link_to(3 * static_cast<size_t>(F.cols()));
  for (Eigen::Index f = 0; f < F.cols(); ++f)
    for (int k = 0; k < 3; ++k) ++link_begin[F(k, f) + 1];
  for (int v = 0; v < fine; ++v) link_begin[v + 1] += link_begin[v];
  {
    std::vector<int> fill(link_begin.begin(), link_begin.end() - 1);
    for (Eigen::Index f = 0; f < F.cols(); ++f)
      for (int k = 0; k < 3; ++k) link_to[fill[F(k, f)]++] = F((k + 1) % 3, f);
  }
  auto links = [&](int v) {
    struct Range {
      const int *b, *e;
      const int* begin() const { return b; }
      const int* end() const { return e; }
    };
    return Range{link_to.data() + link_begin[v], link_to.data() + link_begin[v + 1]};
  };
  // Finest vertices whose quad vertex went away (a removed valence-2
  // vertex, say) take the owner of the nearest owned vertex over the mesh.
  {
    std::vector<int> front;
    for (int v = 0; v < fine; ++v)
      if (owner[v] != -1) front.push_back(v);
    for (size_t i = 0; i < front.size(); ++i)
      for (int w : links(front[i]))
        if (owner[w] == -1) {
          owner[w] = owner[front[i]];
          front.push_back(w);
        }
  }
  std::vector<std::vector<int>> quads_of(n);
  for (size_t q = 0; q < quads.size(); ++q)
    for (int k = 0; k < 4; ++k) quads_of[quads[q][k]].push_back(static_cast<int>(q));
  std::vector<char> border(n, 0);
  for (int i = 0; i < n && i < static_cast<int>(quad_boundary_vertices.size()); ++i)
    border[i] = quad_boundary_vertices[i] != 0;

  // Quads by grid cell of 1.25 `radius`, each in every cell its box meets
  // (a moved quad is added again where it is now). A quad whose box spans
  // more than a few cells (stretched by a move across a model far larger
  // than the quads) goes to a list tested always, so the grid stays bounded.
  const double cell = 1.25 * radius;
  auto cell_of = [&](const Eigen::Vector3d& p) {
    return Eigen::Vector3i(static_cast<int>(std::floor(p.x() / cell)), static_cast<int>(std::floor(p.y() / cell)),
                           static_cast<int>(std::floor(p.z() / cell)));
  };
  auto key = [](const Eigen::Vector3i& c) {
    return (static_cast<long long>(c.x() & 0x1fffff) << 42) | (static_cast<long long>(c.y() & 0x1fffff) << 21) |
           static_cast<long long>(c.z() & 0x1fffff);
  };
  std::unordered_map<long long, std::vector<int>> grid;
  std::vector<int> wide;
  constexpr double kMostCellsAcross = 8;
  auto enter = [&](int q) {
    Eigen::Vector3d lo = quad_positions[quads[q][0]], hi = lo;
    for (int k = 1; k < 4; ++k) {
      lo = lo.cwiseMin(quad_positions[quads[q][k]]);
      hi = hi.cwiseMax(quad_positions[quads[q][k]]);
    }
    if (!((hi - lo).maxCoeff() <= kMostCellsAcross * cell)) {
      wide.push_back(q);
      return;
    }
    const Eigen::Vector3i a = cell_of(lo), b = cell_of(hi);
    for (int x = a.x(); x <= b.x(); ++x)
      for (int y = a.y(); y <= b.y(); ++y)
        for (int z = a.z(); z <= b.z(); ++z) grid[key(Eigen::Vector3i(x, y, z))].push_back(q);
  };
  for (int q = 0; q < static_cast<int>(quads.size()); ++q) enter(q);
  auto covered = [&](const Eigen::Vector3d& p, double within) {
    auto near_quad = [&](int q) {
      const Eigen::Vector4i& k = quads[q];
      const Eigen::Vector3d &a = quad_positions[k[0]], &b = quad_positions[k[1]], &d = quad_positions[k[2]],
                            &e = quad_positions[k[3]];
      return (closest_on_triangle(p, a, b, d) - p).norm() <= within ||
             (closest_on_triangle(p, a, d, e) - p).norm() <= within;
    };
    const Eigen::Vector3i c = cell_of(p);
    for (int x = -1; x <= 1; ++x)
      for (int y = -1; y <= 1; ++y)
        for (int z = -1; z <= 1; ++z) {
          auto it = grid.find(key(c + Eigen::Vector3i(x, y, z)));
          if (it == grid.end()) continue;
          for (int q : it->second)
            if (near_quad(q)) return true;
        }
    for (int q : wide)
      if (near_quad(q)) return true;
    return false;
  };
  // Finest vertices around v over the finest mesh, within 2 radii of it.
  NearbyVertices nearby_search(static_cast<size_t>(fine));
  auto around = [&](int v) {
    return nearby_search.around(
        v, links, [&](int w) { return !((V.col(w) - V.col(v)).norm() > 2 * radius); }, 2048);
  };
  // No quad around q turns against the surface or gets an edge under a
  // tenth of the mean; `normal` is the surface normal at q's new place.
  auto sound_around = [&](int q, const Eigen::Vector3d& normal) {
    for (int f : quads_of[q]) {
      const Eigen::Vector4i& c = quads[f];
      Eigen::Vector3d surface = Eigen::Vector3d::Zero();
      for (int k = 0; k < 4; ++k) surface += c[k] == q ? normal : quad_normals[c[k]];
      const Eigen::Vector3d quad_normal =
          (quad_positions[c[2]] - quad_positions[c[0]]).cross(quad_positions[c[3]] - quad_positions[c[1]]);
      if (!(quad_normal.dot(surface) > 0)) return false;
      for (int k = 0; k < 4; ++k)
        if (!((quad_positions[c[k]] - quad_positions[c[(k + 1) % 4]]).norm() > 0.1 * mean)) return false;
    }
    return true;
  };

  std::vector<char> moved(n, 0);
  for (int round = 0; round < 4; ++round) {
    // Uncovered finest vertices, farthest from the quad vertices that may
    // answer for them first: the owners of the finest vertices around them
    // (so never across a gap in space), the nearest three.
    struct Far {
      double distance;
      int vertex;
      std::vector<int> candidates;
    };
    // Coverage is only read here: tested for all vertices in parallel (a
    // test costs a few closest points, so smaller loops than PARALLEL_MIN
    // gain too).
    std::vector<char> was_covered(fine);
#pragma omp parallel for schedule(dynamic, 256) if (fine > PARALLEL_MIN / 4)
    for (int v = 0; v < fine; ++v) was_covered[v] = covered(V.col(v), radius) ? 1 : 0;
    std::vector<Far> far;
    for (int v = 0; v < fine; ++v) {
      const Eigen::Vector3d p = V.col(v);
      if (was_covered[v]) continue;
      std::vector<int> candidates;
      for (int u : around(v))
        if (owner[u] != -1) candidates.push_back(owner[u]);
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      std::sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        const double da = (quad_positions[a] - p).norm(), db = (quad_positions[b] - p).norm();
        return da != db ? da < db : a < b;
      });
      if (candidates.empty()) continue;
      if (candidates.size() > 3) candidates.resize(3);
      far.push_back({(quad_positions[candidates[0]] - p).norm(), v, std::move(candidates)});
    }
    if (far.empty()) break;
    std::sort(far.begin(), far.end(), [](const Far& a, const Far& b) {
      return a.distance != b.distance ? a.distance > b.distance : a.vertex < b.vertex;
    });

    // Each quad vertex moves at most once, its neighbours not in the same
    // round, and only where everything it covered stays within
    // 1.25 `radius` (a later round may bring it closer again).
    std::vector<char> busy(n, 0), failed(n, 0);
    bool any = false;
    for (const Far& item : far) {
      const int v = item.vertex;
      if (covered(V.col(v), radius)) continue;
      for (int q : item.candidates) {
        if (moved[q] || busy[q] || failed[q] || border[q]) continue;
        const Eigen::Vector3d old = quad_positions[q];
        std::vector<int> ring, watched;
        for (int f : quads_of[q])
          for (int k = 0; k < 4; ++k) ring.push_back(quads[f][k]);
        std::sort(ring.begin(), ring.end());
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
        for (int i : ring)
          for (int u : vertex_groups[i])
            if (covered(V.col(u), radius)) watched.push_back(u);
        // The uncovered vertex itself, else finest vertices on the way to it.
        std::vector<int> targets{v};
        const std::vector<int> nearby = around(v);
        for (double part : {0.75, 0.5}) {
          const Eigen::Vector3d aim = old + part * (Eigen::Vector3d(V.col(v)) - old);
          int best = -1;
          for (int u : nearby)
            if (best == -1 || (V.col(u) - aim).norm() < (V.col(best) - aim).norm()) best = u;
          if (best != -1) targets.push_back(best);
        }
        bool ok = false;
        for (int t : targets) {
          quad_positions[q] = V.col(t);
          ok = sound_around(q, N.col(t));
          for (size_t i = 0; i < watched.size() && ok; ++i) ok = covered(V.col(watched[i]), 1.25 * radius);
          if (ok) break;
        }
        if (!ok) {
          quad_positions[q] = old;
          failed[q] = 1;
          continue;
        }
        moved[q] = 1;
        for (int f : quads_of[q]) {
          enter(f);
          for (int k = 0; k < 4; ++k) busy[quads[f][k]] = 1;
        }
        any = true;
        break;
      }
    }
    if (!any) break;
  }
}

void SolverState::MergeCoincidentQuadVertices(double tolerance) {
  const int n = static_cast<int>(quad_positions.size());
  std::vector<int> parent(n);
  for (int i = 0; i < n; ++i) parent[i] = i;
  auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  bool merged = false;
  for (const Eigen::Vector4i& q : quads)
    for (int k = 0; k < 4; ++k) {
      const int a = find(q[k]), b = find(q[(k + 1) % 4]);
      if (a == b || !((quad_positions[a] - quad_positions[b]).norm() <= tolerance)) continue;
      // The smaller index stays; it takes the other's finest vertices.
      const int keep = std::min(a, b), gone = std::max(a, b);
      parent[gone] = keep;
      vertex_groups[keep].insert(vertex_groups[keep].end(), vertex_groups[gone].begin(), vertex_groups[gone].end());
      vertex_groups[gone].clear();
      merged = true;
    }
  if (!merged) return;
  std::vector<Eigen::Vector4i> kept;
  for (Eigen::Vector4i q : quads) {
    for (int k = 0; k < 4; ++k) q[k] = find(q[k]);
    bool repeated = false;
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b) repeated = repeated || q[a] == q[b];
    if (!repeated) kept.push_back(q);
  }
  quads.swap(kept);
  DropUnusedQuadVertices();
}

}  // namespace qflow
