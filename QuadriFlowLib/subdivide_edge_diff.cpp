/*
 * Splits mesh edges at their midpoints until the integer difference of each edge has both
 * components in -1..1, or throws. The differences are first turned into each triangle's own frame
 * (D), where those of new triangles follow by adding and subtracting; a priority queue then hands
 * out the edge with the largest component. A split rewrites the one or two triangles at the edge,
 * adds as many new ones, rebuilds their rotations and edge_diff, and repairs rotations where
 * triangles disagree about a shared edge. Afterwards edge_diff turned by a corner's rotation gives
 * that corner's D in the triangles touched.
 */
#include "subdivide_edge_diff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <stdexcept>
#include <string>

#include "RemeshShared/log_sink.h"
#include "directed_edges.h"
#include "field_math.h"

namespace qflow {

namespace {

constexpr int MAX_COMPONENT = 1 << 20;  // keeps the split arithmetic inside int
const char* const TOO_LONG = "subdivide_edgeDiff error : edge diff should be lower than 1\n";

// Frame in which a triangle's rotations are measured: direction and normal of its first corner
// before any split, inherited by the triangles cut from it. A rotation is base plus offset[j] plus
// the turn matching an end of the edge to q, which lets reorient rebuild it for new edges.
struct FaceSpace {
  int base = 0;
  int offset[3] = {0, 0, 0};
  Eigen::Vector3d q = Eigen::Vector3d::Zero(), n = Eigen::Vector3d::Zero();
};

// The largest component comes out of the queue first. An entry can be out of date by then, so diff
// serves for the ordering alone and the split uses the current D.
struct SplitEntry {
  int edge;
  double length2;
  Eigen::Vector2i diff;
  int key() const { return std::max(std::abs(diff.x()), std::abs(diff.y())); }
  bool operator<(const SplitEntry& other) const { return key() < other.key(); }
};

// Capacity after `n` when the vertex or face tables fill up: an eighth more
// (splits usually add few elements next to a large mesh).
Eigen::Index grown(Eigen::Index n) { return n + n / 8 + 1024; }

int mod4(int x) { return ((x % 4) + 4) % 4; }

[[noreturn]] void bad_tables(const std::string& what) {
  throw std::invalid_argument("subdivide_edgeDiff error : " + what + ".\n");
}

}  // namespace

// Works in place; S may be null. Tables that do not fit throw std::invalid_argument before any
// argument is changed, whereas std::runtime_error can leave a partly split mesh. `limit` decides
// what is queued, but the final check demands components of at most 1 whatever its value.
void subdivide_edgeDiff(Eigen::MatrixXi& F, Eigen::MatrixXd& V, Eigen::MatrixXd& N, Eigen::MatrixXd& Q,
                        Eigen::MatrixXd& O, Eigen::MatrixXd* S, Eigen::VectorXi& V2E, Eigen::VectorXi& boundary,
                        Eigen::VectorXi& nonmanifold, Eigen::VectorXi& E2E, std::vector<Eigen::Vector2i>& edge_diff,
                        std::vector<Eigen::Vector2i>& edge_ends, std::vector<Eigen::Vector3i>& rotations,
                        std::vector<Eigen::Vector3i>& face_edges, std::vector<int>& sharp, int limit) {
  // Check that the tables fit each other before changing anything.
  const Eigen::Index n0 = V.cols(), m0 = F.cols();
  if (F.rows() != 3 || V.rows() != 3 || N.rows() != 3 || Q.rows() != 3 || O.rows() != 3 || N.cols() != n0 ||
      Q.cols() != n0 || O.cols() != n0 || (S && (S->rows() != 2 || S->cols() != n0)) || V2E.size() != n0 ||
      boundary.size() != n0 || nonmanifold.size() != n0)
    bad_tables("per-vertex tables differ in size");
  if (E2E.size() != 3 * m0 || static_cast<Eigen::Index>(rotations.size()) != m0 ||
      static_cast<Eigen::Index>(face_edges.size()) != m0 || static_cast<Eigen::Index>(sharp.size()) != 3 * m0 ||
      edge_ends.size() != edge_diff.size())
    bad_tables("per-triangle tables differ in size");
  const int E0 = static_cast<int>(edge_diff.size());
  for (const Eigen::Vector2i& d : edge_diff)
    if (std::abs(static_cast<long long>(d.x())) > MAX_COMPONENT || std::abs(static_cast<long long>(d.y())) > MAX_COMPONENT)
      bad_tables("edge difference out of range");
  for (Eigen::Index f = 0; f < m0; ++f)
    for (int j = 0; j < 3; ++j) {
      if (F(j, f) < 0 || F(j, f) >= n0) bad_tables("triangle " + std::to_string(f) + " names a missing vertex");
      if (face_edges[f][j] < 0 || face_edges[f][j] >= E0 || rotations[f][j] < 0 || rotations[f][j] > 3)
        bad_tables("triangle " + std::to_string(f) + " names a missing edge or rotation");
      if (E2E[3 * f + j] < -1 || E2E[3 * f + j] >= 3 * m0) bad_tables("opposite edge out of range");
    }

  int nV = static_cast<int>(n0), nF = static_cast<int>(m0);
  std::vector<Eigen::Vector2i> D(3 * m0);
  for (int i = 0; i < 3 * nF; ++i) D[i] = rotate_int_pair(edge_diff[face_edges[i / 3][i % 3]], rotations[i / 3][i % 3]);

  std::vector<FaceSpace> spaces(m0);
  for (int f = 0; f < nF; ++f) {
    FaceSpace& fs = spaces[f];
    fs.q = Q.col(F(0, f));
    fs.n = N.col(F(0, f));
    int t[3];
    for (int j = 0; j < 3; ++j) {
      const int e = face_edges[f][j], x = edge_ends[e].x();
      if (x < 0 || x >= n0) bad_tables("edge end out of range");
      const auto [a, b] = match_orientation_index(Q.col(x), N.col(x), fs.q, fs.n);
      int target = mod4(b - a);
      // Walking an edge from its second end negates the difference, which equals two quarter
      // turns: (1, 0) becomes (-1, 0).
      if (F(j, f) == edge_ends[e].y()) target = (target + 2) % 4;
      t[j] = mod4(rotations[f][j] - target);
    }
    // The value that at least two edges share, or 0 when all three differ: t = (1, 1, 3) gives
    // base 1 and offsets (0, 0, 2).
    fs.base = t[0] == t[1] ? t[0] : t[0] == t[2] ? t[2] : t[1] == t[2] ? t[1] : 0;
    for (int j = 0; j < 3; ++j) fs.offset[j] = mod4(t[j] - fs.base);
  }

  auto length2 = [&](int a, int b) { return (V.col(a) - V.col(b)).squaredNorm(); };
  auto too_long = [&](const Eigen::Vector2i& d) { return std::abs(d.x()) > limit || std::abs(d.y()) > limit; };
  std::priority_queue<SplitEntry> queue;
  for (int i = 0; i < 3 * nF; ++i) {
    const int P = F(i % 3, i / 3), R = F((i + 1) % 3, i / 3);
    if (nonmanifold[P] || nonmanifold[R]) continue;
    // An interior edge is entered once, from the smaller of its two directed edges.
    if (too_long(D[i]) && (E2E[i] == -1 || E2E[i] > i)) queue.push({i, length2(R, P), D[i]});
  }

  // The five per-vertex matrices and three per-vertex vectors.
  auto resize_vertices = [&](Eigen::Index cols) {
    V.conservativeResize(3, cols);
    N.conservativeResize(3, cols);
    Q.conservativeResize(3, cols);
    O.conservativeResize(3, cols);
    if (S) S->conservativeResize(2, cols);
    V2E.conservativeResize(cols);
    boundary.conservativeResize(cols);
    nonmanifold.conservativeResize(cols);
  };
  // While splitting, the matrices may hold spare columns beyond nV and nF. They are cut off on
  // failure too, so that the caller gets tables of matching size.
  auto shrink = [&] {
    F.conservativeResize(3, nF);
    resize_vertices(nV);
    E2E.conservativeResize(3 * nF);
  };
  auto fail = [&] {
    shrink();
    throw std::runtime_error(TOO_LONG);
  };
  // Needs F, face_edges and D of f to be set already. For an outer edge whose ends list the
  // smaller vertex first, passing the old offset reproduces the old rotation, so the edge_diff
  // that the neighbour outside the split reads stays the same.
  auto reorient = [&](int f, int o0, int o1, int o2) {
    FaceSpace& fs = spaces[f];
    const int offsets[3] = {o0, o1, o2};
    for (int j = 0; j < 3; ++j) {
      const int u = std::min(F(j, f), F((j + 1) % 3, f));
      const auto [a, b] = match_orientation_index(Q.col(u), N.col(u), fs.q, fs.n);
      rotations[f][j] = mod4(fs.base + offsets[j] + b - a + (F(j, f) != u ? 2 : 0));
    }
    for (int j = 0; j < 3; ++j) {
      fs.offset[j] = offsets[j];
      edge_diff[face_edges[f][j]] = rotate_int_pair(D[3 * f + j], (4 - rotations[f][j]) % 4);
    }
  };
  // Triangles sharing an edge each write its edge_diff in reorient, and the last one wins. This
  // finds the turn from the stored value to the D of f and shifts rotation and offset alike, so it
  // has to follow the last reorient of a split. If no turn fits, the two sides differ by more than
  // a rotation and the pass fails.
  auto repair = [&](int f) {
    for (int j = 0; j < 3; ++j) {
      const Eigen::Vector2i g = edge_diff[face_edges[f][j]];
      const int r = rotations[f][j];
      if (rotate_int_pair(g, r) == D[3 * f + j]) continue;
      int k = 0;
      while (k < 4 && rotate_int_pair(g, k) != D[3 * f + j]) ++k;
      if (k == 4) fail();
      // May be negative, as in (0 + 0 - 3) % 4 = -3; mod4 in reorient brings the later sum back to
      // 0..3.
      spaces[f].offset[j] = (spaces[f].offset[j] + k - r) % 4;
      rotations[f][j] = k;
    }
  };
  auto queue_face = [&](int f) {
    for (int j = 0; j < 3; ++j)
      if (too_long(D[3 * f + j])) queue.push({3 * f + j, length2(F(j, f), F((j + 1) % 3, f)), D[3 * f + j]});
  };
  auto link = [&](int x, int y) {
    E2E[x] = y;
    if (y != -1) E2E[y] = x;
  };
  auto new_edge = [&](int a, int b) {
    edge_ends.emplace_back(std::min(a, b), std::max(a, b));
    edge_diff.emplace_back(0, 0);
    return static_cast<int>(edge_diff.size()) - 1;
  };
  auto new_face = [&] {
    const int f = nF++;
    sharp.insert(sharp.end(), 3, 0);
    face_edges.emplace_back(-1, -1, -1);
    rotations.emplace_back(0, 0, 0);
    if (nF > F.cols()) {
      const Eigen::Index cols = std::max<Eigen::Index>(nF, grown(F.cols()));
      F.conservativeResize(3, cols);
      spaces.resize(cols);
      D.resize(3 * cols);
      const Eigen::Index old = E2E.size();
      E2E.conservativeResize(3 * cols);
      E2E.tail(3 * cols - old).setConstant(-1);
    }
    return f;
  };

  // Splitting a triangle whose three differences close stops after about its
  // lattice area plus perimeter in splits; tables that do not close could
  // split forever, so the count is bounded by (1 + perimeter)^2 per triangle.
  long long split_budget = 0;
  // For example, differences (2, 0), (-1, 1) and (-1, -1) have perimeter 6 and allow 49 splits.
  for (int f = 0; f < nF; ++f) {
    long long perimeter = 0;
    for (int j = 0; j < 3; ++j) perimeter += std::abs(D[3 * f + j].x()) + std::abs(D[3 * f + j].y());
    split_budget += (1 + perimeter) * (1 + perimeter);
  }

  while (!queue.empty()) {
    const SplitEntry top = queue.top();
    queue.pop();
    const int e0 = top.edge, e1 = E2E[e0];
    const int f0 = e0 / 3, c0 = e0 % 3, f1 = e1 == -1 ? -1 : e1 / 3, c1 = e1 == -1 ? 0 : e1 % 3;
    const int P = F(c0, f0), R = F((c0 + 1) % 3, f0), W0 = F((c0 + 2) % 3, f0);
    const int W1 = f1 == -1 ? -1 : F((c1 + 2) % 3, f1);
    // The slot may hold another edge since the entry was pushed. An unchanged edge compares
    // exactly equal because the same computation gave both lengths. Dropping entries is fine, as
    // queue_face enters the long edges of every rewritten triangle.
    if (length2(R, P) != top.length2) continue;
    if (std::abs(D[e0].x()) < 2 && std::abs(D[e0].y()) < 2) continue;

    if (--split_budget < 0) fail();

    // The midpoint vertex.
    const int M = nV++;
    if (nV > V.cols()) resize_vertices(grown(V.cols()));
    V.col(M) = 0.5 * (V.col(P) + V.col(R));
    // M takes over P's direction; a mean of two directions would depend on the quarter turn in
    // which each is stored.
    N.col(M) = N.col(P);
    Q.col(M) = Q.col(P);
    if (S) S->col(M) = S->col(P);
    O.col(M) = 0.5 * (O.col(P) + O.col(R));
    nonmanifold[M] = 0;
    boundary[M] = e1 == -1 ? 1 : 0;

    // Edge numbering.
    const int s_e = sharp[e0];
    const int e01 = face_edges[f0][(c0 + 1) % 3], s01 = sharp[3 * f0 + (c0 + 1) % 3];
    const int e02 = face_edges[f0][(c0 + 2) % 3], s02 = sharp[3 * f0 + (c0 + 2) % 3];
    const int e11 = f1 == -1 ? -1 : face_edges[f1][(c1 + 1) % 3], s11 = f1 == -1 ? 0 : sharp[3 * f1 + (c1 + 1) % 3];
    const int e12 = f1 == -1 ? -1 : face_edges[f1][(c1 + 2) % 3], s12 = f1 == -1 ? 0 : sharp[3 * f1 + (c1 + 2) % 3];
    const int e = face_edges[f0][c0];
    // Edge e lives on as the half between P and M. M has the highest vertex index, so it becomes
    // the second end here and in the new edges.
    edge_ends[e] = Eigen::Vector2i(std::min(P, M), std::max(P, M));
    const int e1n = new_edge(M, R), e0p = new_edge(M, W0), e1p = f1 == -1 ? -1 : new_edge(M, W1);

    // Differences and face spaces before the split.
    const Eigen::Vector2i D0 = D[e0], D1 = D[3 * f0 + (c0 + 1) % 3], D2 = D[3 * f0 + (c0 + 2) % 3];
    // D0 = (3, -1) gives H = (1, 0) and leaves (2, -1) for the other half. A component of size 2
    // or more gets smaller in both halves.
    const Eigen::Vector2i H = D0 / 2;  // truncates toward zero
    Eigen::Vector2i D0p(0, 0), D1p(0, 0), D2p(0, 0), Hp(0, 0);
    if (f1 != -1) {
      D0p = D[e1];
      D1p = D[3 * f1 + (c1 + 1) % 3];
      D2p = D[3 * f1 + (c1 + 2) % 3];
      // D0 is not zero here, so at most one turn fits. With D0 = (3, 0) and D0p = (-3, 0), k is 2
      // and Hp is (-1, 0), the step from M to P in the frame of f1.
      int k = 0;
      while (k < 4 && rotate_int_pair(D0, k) != D0p) ++k;
      if (k == 4) fail();
      Hp = rotate_int_pair(H, k);
    }
    const FaceSpace old0 = spaces[f0];
    const FaceSpace old1 = f1 == -1 ? FaceSpace() : spaces[f1];
    // The outer neighbours must be read before the link calls overwrite E2E.
    const int a = E2E[previous_corner_edge(e0)], b = E2E[next_corner_edge(e0)];
    const int a1 = f1 == -1 ? -1 : E2E[previous_corner_edge(e1)], b1 = f1 == -1 ? -1 : E2E[next_corner_edge(e1)];

    const int f2 = f1 == -1 ? -1 : new_face();
    const int f3 = new_face();
    auto set_face = [&](int f, Eigen::Vector3i corners, Eigen::Vector3i edges, Eigen::Vector3i flags,
                        const Eigen::Vector2i& d0, const Eigen::Vector2i& d1, const Eigen::Vector2i& d2) {
      F.col(f) = corners;
      face_edges[f] = edges;
      for (int j = 0; j < 3; ++j) sharp[3 * f + j] = flags[j];
      D[3 * f] = d0;
      D[3 * f + 1] = d1;
      D[3 * f + 2] = d2;
    };
    // P to M gets H, M to R gets D0 - H, and the inner edge gets opposite values in f0 and f3. The
    // values of f3 sum to zero by construction, while f0 keeps the sum of the old triangle; f2 and
    // f1 behave likewise on the other side.
    set_face(f0, {M, W0, P}, {e0p, e02, e}, {0, s02, s_e}, D0 + D1 - H, D2, H);
    reorient(f0, 0, old0.offset[(c0 + 2) % 3], old0.offset[c0]);
    if (f1 != -1) {
      set_face(f1, {M, P, W1}, {e, e11, e1p}, {s_e, s11, 0}, Hp, D1p, D0p - Hp + D2p);
      reorient(f1, old1.offset[c1], old1.offset[(c1 + 1) % 3], 0);
      spaces[f2] = old1;
      set_face(f2, {M, W1, R}, {e1p, e12, e1n}, {0, s12, s_e}, Hp - D0p - D2p, D2p, D0p - Hp);
      reorient(f2, 0, old1.offset[(c1 + 2) % 3], old1.offset[c1]);
    }
    spaces[f3] = old0;
    set_face(f3, {M, R, W0}, {e1n, e01, e0p}, {s_e, s01, 0}, D0 - H, D1, H - D0 - D1);
    reorient(f3, old0.offset[c0], old0.offset[(c0 + 1) % 3], 0);

    repair(f0);
    if (f1 != -1) {
      repair(f1);
      repair(f2);
    }
    repair(f3);

    link(3 * f0, 3 * f3 + 2);
    link(3 * f0 + 1, a);
    link(3 * f3 + 1, b);
    if (f1 == -1) {
      E2E[3 * f0 + 2] = -1;
      E2E[3 * f3] = -1;
    } else {
      link(3 * f0 + 2, 3 * f1);
      link(3 * f1 + 1, b1);
      link(3 * f1 + 2, 3 * f2);
      link(3 * f2 + 1, a1);
      link(3 * f2 + 2, 3 * f3);
    }

    // The slots of f0 and f1 now start at other corners, so each vertex of the split gets a
    // directed edge that leaves it.
    V2E[P] = 3 * f0 + 2;
    V2E[M] = 3 * f0;
    V2E[R] = 3 * f3 + 1;
    V2E[W0] = 3 * f0 + 1;
    if (f1 != -1) V2E[W1] = 3 * f1 + 2;

    queue_face(f0);
    if (f1 != -1) {
      queue_face(f2);
      queue_face(f1);
    }
    queue_face(f3);
  }

  shrink();
  // Quarter turns keep the larger absolute component, so testing edge_diff bounds the turned
  // values as well.
  for (int f = 0; f < nF; ++f)
    for (int j = 0; j < 3; ++j) {
      const Eigen::Vector2i& d = edge_diff[face_edges[f][j]];
      if (std::abs(d.x()) > 1 || std::abs(d.y()) > 1) {
        remesh_log::error() << "wrong init " << face_edges[f][j] << " " << 3 * f + j << "!";
        throw std::runtime_error(TOO_LONG);
      }
    }
  // Also covers edges that no triangle names.
  for (const Eigen::Vector2i& d : edge_diff)
    if (std::abs(d.x()) > 1 || std::abs(d.y()) > 1) {
      remesh_log::error() << "wrong...";
      throw std::runtime_error(TOO_LONG);
    }
}

}  // namespace qflow
