/*
 * Refines a triangle mesh by taking long edges from a priority queue and rewriting the one or two
 * faces around each in place, with the extra faces appended at the end. Directed edge e starts at
 * corner e % 3 of face e / 3, so reusing a face slot changes what queued numbers mean; popped
 * entries are therefore checked against the current length. nV and nF count what is in use while
 * the matrices hold spare columns, which are cut off once the queue is empty.
 */
#include "subdivide_long_edges.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <queue>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qflow {

namespace {

// Keeps 3 * faces, the number of directed edges, within int: 715827882 faces give 2147483646.
constexpr long long MAX_FACES = INT_MAX / 3;

// Old columns survive and new ones are uninitialised, so a split must write each entry of its new
// vertex and faces.
template <typename Table>
void grow_columns(Table& t, Eigen::Index cols) {
  t.conservativeResize(t.rows(), cols);
}

template <typename Vec>
void grow_rows(Vec& v, Eigen::Index size) {
  v.conservativeResize(size);
}

}  // namespace

void SubdivideLongEdges(Eigen::MatrixXi& F, Eigen::MatrixXd& V, Eigen::VectorXd& bound, Eigen::VectorXi& first,
                        Eigen::VectorXi& opposite, Eigen::VectorXi& boundary, Eigen::VectorXi& nonmanifold,
                        double L, const std::function<bool()>& stop) {
  if (!(L > 0.0) || !std::isfinite(L))
    throw std::invalid_argument("SubdivideLongEdges: the length bound must be positive and finite.");
  if (F.rows() != 3 || V.rows() != 3 || bound.size() != V.cols() || first.size() != V.cols() ||
      boundary.size() != V.cols() || nonmanifold.size() != V.cols() || opposite.size() != 3 * F.cols())
    throw std::invalid_argument("SubdivideLongEdges: table sizes do not match the mesh.");

  const double L2 = L * L;
  long long nV = V.cols(), nF = F.cols();
  auto squared_length = [&](int e) {
    return (V.col(F((e + 1) % 3, e / 3)) - V.col(F(e % 3, e / 3))).squaredNorm();
  };
  auto is_long = [&](int e, double s) {
    const int a = F(e % 3, e / 3), b = F((e + 1) % 3, e / 3);
    // Bounds are compared with squared lengths. With L = 2, s = 3.5 is long for a smaller bound of
    // 1 (limit 3) but not for 5; s = 4.5 is long either way.
    return s > L2 || s > std::max(0.75 * L2, std::min(bound[a], bound[b]));
  };

  using Entry = std::pair<double, int>;
  std::priority_queue<Entry> queue;  // greatest (length, edge) first
  for (int e = 0; e < 3 * nF; ++e) {
    const int a = F(e % 3, e / 3), b = F((e + 1) % 3, e / 3);
    if (nonmanifold[a] || nonmanifold[b]) continue;
    const double s = squared_length(e);
    // An interior edge enters once, through its lower-numbered direction.
    if (is_long(e, s) && (opposite[e] == -1 || opposite[e] > e)) queue.emplace(s, e);
  }

  auto pair_edges = [&](int x, int y) {
    opposite[x] = y;
    if (y != -1) opposite[y] = x;
  };

  long long splits_since_poll = 0;
  while (!queue.empty()) {
    if (stop && ++splits_since_poll >= 65536) {
      splits_since_poll = 0;
      if (stop()) throw Interrupted{};
    }
    const auto [s, e] = queue.top();
    queue.pop();
    if (squared_length(e) != s) continue;

    const int o = opposite[e];
    const bool on_boundary = o == -1;
    const int f = e / 3, g = on_boundary ? -1 : o / 3;
    // An edge paired inside its own face (a repeated corner) cannot be split
    // by rewriting two faces.
    if (g == f) continue;
    const int a = F(e % 3, f), b = F((e + 1) % 3, f), c = F((e + 2) % 3, f);
    const int d = on_boundary ? -1 : F((o + 2) % 3, g);

    const long long new_faces = on_boundary ? 1 : 2;
    // Checked before this split writes anything, so the throw never leaves a split half done.
    if (nV + 1 > INT_MAX || nF + new_faces > MAX_FACES)
      throw std::runtime_error("SubdivideLongEdges: the refined mesh exceeds 32-bit vertex or edge numbers.");

    // New vertex.
    const int m = static_cast<int>(nV++);
    if (m >= V.cols()) {
      const Eigen::Index cols = std::min<long long>(std::max<long long>(2 * V.cols(), 16), INT_MAX);
      grow_columns(V, cols);
      grow_rows(bound, cols);
      grow_rows(first, cols);
      grow_rows(boundary, cols);
      grow_rows(nonmanifold, cols);
    }
    V.col(m) = 0.5 * (V.col(a) + V.col(b));
    // However small bounds become by halving, is_long never accepts an s of 0.75 L^2 or less.
    bound[m] = 0.5 * bound[b];
    nonmanifold[m] = 0;
    boundary[m] = on_boundary ? 1 : 0;

    // New faces.
    const int H = on_boundary ? -1 : static_cast<int>(nF);
    const int K = static_cast<int>(on_boundary ? nF : nF + 1);
    nF += new_faces;
    if (nF > F.cols()) {
      const Eigen::Index cols = std::min<long long>(std::max<long long>(2 * F.cols(), nF), MAX_FACES);
      grow_columns(F, cols);
      grow_rows(opposite, 3 * cols);
    }

    // The outer neighbours are read first because the pairings below overwrite these slots.
    const int pF = opposite[3 * f + (e + 2) % 3];  // edge c -> a
    const int nF_edge = opposite[3 * f + (e + 1) % 3];  // edge b -> c
    const int pG = on_boundary ? -1 : opposite[3 * g + (o + 2) % 3];  // edge d -> b
    const int nG = on_boundary ? -1 : opposite[3 * g + (o + 1) % 3];  // edge a -> d

    // Each rewritten or added face starts at m and keeps the old winding, so its edge 1 is an
    // outer edge and edges 0 and 2 touch m.
    F.col(f) << m, c, a;
    if (!on_boundary) {
      F.col(g) << m, a, d;
      F.col(H) << m, d, b;
    }
    F.col(K) << m, b, c;

    pair_edges(3 * f + 0, 3 * K + 2);
    pair_edges(3 * f + 1, pF);
    pair_edges(3 * K + 1, nF_edge);
    if (on_boundary) {
      opposite[3 * f + 2] = -1;
      opposite[3 * K + 0] = -1;
    } else {
      pair_edges(3 * f + 2, 3 * g + 0);
      pair_edges(3 * g + 1, nG);
      pair_edges(3 * g + 2, 3 * H + 0);
      pair_edges(3 * H + 1, pG);
      pair_edges(3 * H + 2, 3 * K + 0);
    }

    // Old entries may name slots that now hold other edges, so each corner gets a directed edge
    // starting at it: 3 * f + 2 runs from a to m.
    first[a] = 3 * f + 2;
    first[m] = 3 * f;
    first[b] = 3 * K + 1;
    first[c] = 3 * f + 1;
    if (!on_boundary) first[d] = 3 * g + 2;

    // Outer edges are queued again too, since their slots may have changed and old entries may no
    // longer match.
    for (int face : {f, H, g, K}) {
      if (face == -1) continue;
      for (int k = 0; k < 3; ++k) {
        const int x = 3 * face + k;
        const double len = squared_length(x);
        if (is_long(x, len)) queue.emplace(len, x);
      }
    }
  }

  F.conservativeResize(3, nF);
  V.conservativeResize(3, nV);
  bound.conservativeResize(nV);
  first.conservativeResize(nV);
  boundary.conservativeResize(nV);
  nonmanifold.conservativeResize(nV);
  opposite.conservativeResize(3 * nF);
}

}  // namespace qflow
