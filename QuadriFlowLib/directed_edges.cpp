/*
 * Turns a face list into directed-edge tables and, for triangles, into neighbour lists. Both
 * BuildDirectedEdges forms wrap their faces in a small accessor and run the same template, which
 * chains the outgoing edges of each vertex, pairs each edge with its reverse, and then picks a
 * start edge per vertex. The pairing must be finished before the start edges are chosen, because
 * that walk crosses faces through it. BuildVertexNeighbours then walks the finished tables forward
 * from those start edges.
 */
#include "directed_edges.h"
#include "parallel.h"

#include <climits>
#include <stdexcept>
#include <string>

namespace qflow {

namespace {

// Face corners of the two input forms.
struct MatrixFaces {
  // Held by reference, so the matrix must outlive the accessor; here it lasts for the one build
  // call.
  const Eigen::MatrixXi& f;
  int degree() const { return static_cast<int>(f.rows()); }
  long long count() const { return f.cols(); }
  int corner(int face, int k) const { return f(k, face); }
};

struct QuadList {
  const std::vector<Eigen::Vector4i>& f;
  int degree() const { return 4; }
  long long count() const { return static_cast<long long>(f.size()); }
  int corner(int face, int k) const { return f[face][k]; }
};

template <typename Faces, typename IntTable>
void build(long long vertex_count, const Faces& faces, IntTable& first, IntTable& opposite,
           Eigen::VectorXi& boundary, Eigen::VectorXi& nonmanifold) {
  const int d = faces.degree();
  if (d < 3) throw std::runtime_error("BuildDirectedEdges: faces need at least three corners.");
  // The counts are still long long here, so the product is tested before it is narrowed to int.
  if (vertex_count > INT_MAX || faces.count() * d > INT_MAX)
    throw std::runtime_error("BuildDirectedEdges: more than " + std::to_string(INT_MAX) + " vertices or directed edges.");
  const int n = static_cast<int>(vertex_count);
  const int m = static_cast<int>(faces.count());
  const int edge_count = d * m;

  // Outgoing lists in increasing edge order: head, tail and next per edge.
  std::vector<int> head(n, -1), tail(n, -1), next(edge_count, -1), target(edge_count, -1);
  for (int f = 0; f < m; ++f) {
    for (int k = 0; k < d; ++k) {
      const int a = faces.corner(f, k), b = faces.corner(f, (k + 1) % d);
      // The unsigned cast lets one comparison catch both ends of the range: -1 becomes 4294967295,
      // which is not below n.
      if (static_cast<unsigned>(a) >= static_cast<unsigned>(n) || static_cast<unsigned>(b) >= static_cast<unsigned>(n))
        throw std::runtime_error("Mesh data contains an out-of-bounds vertex reference!");
      // The skipped edge keeps target -1, so it is in no list and later stays unpaired.
      if (a == b) continue;
      // With d = 4, corner 3 of face 2 gives edge 11, which runs back to corner 0.
      const int e = d * f + k;
      target[e] = b;
      if (tail[a] == -1)
        head[a] = e;
      else
        next[tail[a]] = e;
      tail[a] = e;
    }
  }

  // Eigen's resize leaves the entries unset, so the loops below must write every entry of both
  // tables.
  first.resize(n);
  opposite.resize(edge_count);
  nonmanifold.setZero(n);
  boundary.setZero(n);
  for (int i = 0; i < n; ++i) first[i] = head[i];

  // An edge pairs with its reverse only when both directions are unique. A
  // reverse edge that two edges of this direction would claim leaves all of
  // them unpaired (its pairing would depend on the thread order); each
  // iteration writes its own entries.
  std::vector<char> contested(edge_count, 0);
#pragma omp parallel for schedule(static) if (edge_count > PARALLEL_MIN)
  for (int e = 0; e < edge_count; ++e) {
    opposite[e] = -1;
    const int b = target[e];
    if (b == -1) continue;
    const int a = faces.corner(e / d, e % d);
    // Counting stops at 2, since only "none", "one" and "several" matter. The forward count
    // includes e itself, so 1 is its normal value.
    int reverse = 0, forward = 0, o = -1;
    for (int x = head[b]; x != -1 && reverse < 2; x = next[x])
      if (target[x] == a) {
        o = x;
        ++reverse;
      }
    for (int x = head[a]; x != -1 && forward < 2; x = next[x])
      if (target[x] == b) ++forward;
    // For two edges a to b and one b to a, the first two see reverse 1 and forward 2, the third
    // sees reverse 2, so all three are contested. Two edges a to b alone have reverse 0 and take
    // neither branch.
    if (reverse > 1 || (reverse == 1 && forward > 1))
      contested[e] = 1;
    else if (reverse == 1)
      opposite[e] = o;
  }
  // Kept serial because several contested edges can flag the same vertex.
  for (int e = 0; e < edge_count; ++e) {
    if (!contested[e]) continue;
    nonmanifold[faces.corner(e / d, e % d)] = 1;
    nonmanifold[target[e]] = 1;
  }

  // Fan start: the edge after which the backward walk meets a boundary, else
  // the smallest edge of the fan. The walk visits each edge at most once.
#pragma omp parallel for schedule(static) if (n > PARALLEL_MIN)
  for (int v = 0; v < n; ++v) {
    const int start = first[v];
    if (start == -1) continue;
    if (nonmanifold[v]) {
      first[v] = -1;
      continue;
    }
    int x = start, smallest = start;
    for (int steps = 0; steps <= edge_count; ++steps) {
      // The edge before x in its face ends at v, so its opposite leaves v again in the
      // neighbouring face. With d = 4, edge 8 steps back to 11 and edge 9 to 8.
      const int prev = x % d == 0 ? x + d - 1 : x - 1;
      const int o = opposite[prev];
      if (o == -1) {
        boundary[v] = 1;
        smallest = x;
        break;
      }
      x = o;
      if (x == start) break;
      if (x < smallest) smallest = x;
    }
    first[v] = smallest;
  }
}

}  // namespace

bool BuildDirectedEdges(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& faces,
                        Eigen::VectorXi& vertex_first_edge, Eigen::VectorXi& opposite_edge,
                        Eigen::VectorXi& boundary_vertices, Eigen::VectorXi& nonmanifold_vertices) {
  build(vertices.cols(), MatrixFaces{faces}, vertex_first_edge, opposite_edge, boundary_vertices, nonmanifold_vertices);
  return true;
}

bool BuildDirectedEdges(const std::vector<Eigen::Vector3d>& vertices, const std::vector<Eigen::Vector4i>& faces,
                        std::vector<int>& vertex_first_edge, std::vector<int>& opposite_edge,
                        Eigen::VectorXi& boundary_vertices, Eigen::VectorXi& nonmanifold_vertices) {
  build(static_cast<long long>(vertices.size()), QuadList{faces}, vertex_first_edge, opposite_edge, boundary_vertices,
        nonmanifold_vertices);
  return true;
}

void BuildVertexNeighbours(const Eigen::MatrixXi& faces, const Eigen::VectorXi& vertex_first_edge,
                           const Eigen::VectorXi& opposite_edge, AdjacentMatrix& vertex_neighbours) {
  const int n = static_cast<int>(vertex_first_edge.size());
  const int edge_count = static_cast<int>(opposite_edge.size());
  // Vertices without a start edge keep the empty list made here.
  vertex_neighbours.assign(n, {});
#pragma omp parallel for schedule(static) if (n > PARALLEL_MIN)
  for (int v = 0; v < n; ++v) {
    const int start = vertex_first_edge[v];
    if (start == -1) continue;
    std::vector<NeighbourLink>& links = vertex_neighbours[v];
    int x = start;
    for (int steps = 0; steps <= edge_count; ++steps) {
      const int f = x / 3, k = x % 3;
      if (links.empty()) links.emplace_back(faces((k + 2) % 3, f), 1.0);
      const int o = opposite_edge[x];
      // The opposite edge runs into v, so the next edge of that triangle leaves v; this turns the
      // fan the other way from the walk in build.
      const int n_edge = o == -1 ? -1 : next_corner_edge(o);
      // In a closed fan the last edge points at the vertex entered first, so it is skipped. A
      // closed fan of four faces gives four neighbours, an open fan of two gives three.
      if (o == -1 || n_edge != start) links.emplace_back(faces((k + 1) % 3, f), 1.0);
      if (o == -1) break;
      x = n_edge;
      if (x == start) break;
    }
    links.shrink_to_fit();  // the lists live as long as the hierarchy
  }
}

}  // namespace qflow
