// Positions from the integer edge differences: even spacing along sharp
// chains and one least-squares fit of the merged vertex groups.
#include <Eigen/Geometry>
#include <Eigen/SparseCholesky>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "RemeshShared/log_sink.h"
#include "field_math.h"
#include "optimizer.h"
#include "union_find.h"

namespace qflow {

namespace {

using Eigen::Vector3d;

// Turns the integer differences on edges into level-0 positions, in two passes that each check
// their arguments and merge the vertices joined by zero differences into groups. The chain pass
// orders the sharp groups into chains, records a line constraint for their members and spreads the
// interior points evenly. The fit pass takes constraints of that form and solves for two tangent
// unknowns per group. Its stages run in one order, since each reads what earlier ones left in
// GroupFit: anchors, edge offsets, frames, equations, solution, placement. Both passes write
// straight into the hierarchy.
void check_inputs(const Hierarchy& h, const std::vector<Eigen::Vector2i>& edge_vertices,
                  const std::vector<Eigen::Vector2i>& edge_values, const std::set<int>& sharp_vertices,
                  const char* operation) {
  // Throws, so a check further down may rely on those above it: the column counts below index
  // level 0, which exists only once the first test has passed.
  auto bad = [&](const std::string& what) {
    throw std::invalid_argument(std::string("optimizer ") + operation + " error : " + what + ".\n");
  };
  if (h.vertices.empty() || h.normals.empty() || h.orientations.empty() || h.positions.empty())
    bad("the finest level is missing");
  const Eigen::Index n = h.vertices[0].cols();
  if (h.normals[0].cols() != n || h.orientations[0].cols() != n || h.positions[0].cols() != n)
    bad("the finest fields differ in size");
  if (edge_vertices.size() != edge_values.size()) bad("edge ends and values differ in size");
  for (const Eigen::Vector2i& e : edge_vertices)
    if (e.x() < 0 || e.x() >= n || e.y() < 0 || e.y() >= n) bad("edge end out of range");
  for (int v : sharp_vertices)
    if (v < 0 || v >= n) bad("sharp vertex out of range");
}

// Items grouped by key: `order` lists the items by key, items of one key in
// their first order (a stable counting sort), `begin[k]` where key k starts.
void bucket_by_key(const std::vector<int>& key, int keys, std::vector<int>& begin, std::vector<int>& order) {
  // Counts go one slot to the right so that the running sum turns them into start offsets. Keys
  // {1, 0, 1} with two keys give begin = {0, 1, 3} and order = {1, 0, 2}.
  begin.assign(static_cast<size_t>(keys) + 1, 0);
  for (int k : key) ++begin[static_cast<size_t>(k) + 1];
  for (int k = 0; k < keys; ++k) begin[k + 1] += begin[k];
  order.resize(key.size());
  // A separate copy of the starts serves as write cursors, which leaves `begin` intact for the
  // caller.
  std::vector<int> next(begin.begin(), begin.end() - 1);
  for (size_t i = 0; i < key.size(); ++i) order[next[key[i]]++] = static_cast<int>(i);
}

// Within one key's run of `order`, the items by a second key, items of one
// second key in their first order (runs are short: insertion sort).
template <typename Second>
void sort_run_by(std::vector<int>::iterator first, std::vector<int>::iterator last, Second second) {
  // The strict comparison never swaps equal keys, which keeps the sort stable. Stability matters
  // because floating-point terms are later summed in this order, and another order could change
  // the last digits.
  for (auto it = first; it != last; ++it)
    for (auto j = it; j != first && second(*(j - 1)) > second(*j); --j) std::iter_swap(j - 1, j);
}

// The future quad vertices: vertices joined by zero edges.
MergeSets fitting_vertex_groups(int n, const std::vector<Eigen::Vector2i>& edge_vertices,
                                const std::vector<Eigen::Vector2i>& edge_values) {
  // All merges come before compact(), and the group numbers and the group count are read only
  // after it.
  MergeSets groups(n);
  for (size_t e = 0; e < edge_vertices.size(); ++e)
    if (edge_values[e] == Eigen::Vector2i::Zero()) groups.merge(edge_vertices[e].x(), edge_vertices[e].y());
  groups.compact();
  return groups;
}

// The least-squares fit of the merged vertex groups: one position per group
// on its anchor's tangent plane.
struct GroupFit {
  Hierarchy& h;
  const std::vector<Eigen::Vector2i>& edge_vertices;
  const std::vector<Eigen::Vector2i>& edge_values;
  const int with_scale;
  // V and O refer to the hierarchy's own matrices, so a write here changes level 0 directly.
  Eigen::MatrixXd& V;
  const Eigen::MatrixXd &N, &Q;
  Eigen::MatrixXd& O;
  // Members are initialised in the order they are declared: n needs V, the groups need n, and G
  // needs the compacted groups. Moving one of these declarations would read an uninitialised
  // value.
  const int n;
  MergeSets groups;
  const int G;

  // Mean position of the group's members, or the position of a sharp member where there is one.
  std::vector<Vector3d> centre;
  // The vertex whose position and tangent plane carry the group's two unknowns.
  std::vector<int> anchor;
  // Target offsets of the edges and the groups they join.
  std::vector<Vector3d> offset;
  // Groups of the two ends of an edge; its integer difference leads from the first to the second.
  std::vector<int> first_group, second_group;
  // Edges sorted by first and then second group; the edges of first group g are
  // by_pair[pair_begin[g]] up to by_pair[pair_begin[g + 1]], exclusive.
  std::vector<int> pair_begin, by_pair;
  // Frames.
  std::vector<Vector3d> fq, ft, fp;
  // A constrained group has a constraint on its anchor; a zero direction also takes away its
  // freedom to slide.
  std::vector<char> constrained, zero_direction;
  // The normal equations: the terms of each entry listed in the order they
  // are added up.
  std::vector<int> term_row, term_col;
  std::vector<double> term_value;
  Eigen::VectorXd b;
  // Unknowns 2g and 2g + 1 are the group's coordinates along fq[g] and ft[g], measured from fp[g].
  // They hold the current position until the solve replaces them.
  Eigen::VectorXd x;
  // One flag per unknown: a fixed one keeps its value in x and is eliminated from the other rows.
  std::vector<char> fixed;

  GroupFit(Hierarchy& hierarchy, const std::vector<Eigen::Vector2i>& ends, const std::vector<Eigen::Vector2i>& values,
           int scale)
      : h(hierarchy),
        edge_vertices(ends),
        edge_values(values),
        with_scale(scale),
        V(hierarchy.vertices[0]),
        N(hierarchy.normals[0]),
        Q(hierarchy.orientations[0]),
        O(hierarchy.positions[0]),
        n(static_cast<int>(V.cols())),
        groups(fitting_vertex_groups(n, ends, values)),
        G(groups.group_count) {}

  void centres_and_anchors(const std::set<int>& sharp_vertices);
  void edge_offsets();
  void frames(const SharpConstraints& constraints);
  void normal_equations();
  void solve();
  void place_vertices();
};

// 1.-2. centres and anchors.
void GroupFit::centres_and_anchors(const std::set<int>& sharp_vertices) {
  centre.assign(G, Vector3d::Zero());
  std::vector<int> count(G, 0);
  anchor.assign(G, -1);
  for (int v = 0; v < n; ++v) {
    centre[groups.group_of[v]] += O.col(v);
    ++count[groups.group_of[v]];
  }
  for (int g = 0; g < G; ++g) centre[g] /= count[g];
  // With the strict comparison the lowest vertex index wins a tie. A NaN distance compares false,
  // so such a group keeps anchor -1 and takes its root below.
  std::vector<double> nearest(G, 1e30);
  for (int v = 0; v < n; ++v) {
    const int g = groups.group_of[v];
    const double d = (V.col(v) - centre[g]).squaredNorm();
    if (d < nearest[g]) {
      nearest[g] = d;
      anchor[g] = v;
    }
  }
  for (int g = 0; g < G; ++g)
    if (anchor[g] == -1) anchor[g] = groups.group_root[g];  // non-finite positions
  // Runs after the nearest search so that sharp vertices override it. The set is in ascending
  // order, so the highest index wins among several sharp members of one group. V is moved here
  // because the offsets and frames read the anchor's position from it.
  for (int w : sharp_vertices) {
    const int g = groups.group_of[w];
    centre[g] = O.col(w);
    anchor[g] = w;
    V.col(w) = O.col(w);
  }
}

// 3. target offsets per pair of groups: the offsets of each pair's edges
// added up in edge order.
void GroupFit::edge_offsets() {
  const size_t E = edge_vertices.size();
  offset.resize(E);
  first_group.resize(E);
  second_group.resize(E);
  for (size_t e = 0; e < E; ++e) {
    const int v0 = edge_vertices[e].x(), v1 = edge_vertices[e].y();
    const int g0 = groups.group_of[v0], g1 = groups.group_of[v1];
    const Vector3d q0 = Q.col(v0), n0 = N.col(v0), q1 = Q.col(v1), n1 = N.col(v1);
    const Vector3d t0 = n0.cross(q0), t1 = n1.cross(q1);
    const auto [r0, r1] = match_orientation_index(q0, n0, q1, n1);
    // Quarter turns that bring the second frame in line with the first; the added 4 keeps the
    // remainder from going negative. Indices r0 = 3 and r1 = 1 give (1 - 3 + 4) % 4 = 2.
    const int k = (r1 - r0 + 4) % 4;
    const Vector3d qa = 0.5 * (q0 + RotateQuarterTurns(q1, n1, k));
    const Vector3d ta = 0.5 * (t0 + RotateQuarterTurns(t1, n1, k));
    double ex = 1.0, ey = 1.0;
    if (with_scale) {
      const Eigen::MatrixXd& S = h.scale_field[0];
      // An odd number of quarter turns swaps the two axes of v1, so its two scale rows swap as
      // well. For k = 1, ex averages S(0, v0) with S(1, v1).
      const int sx1 = k % 2 == 1 ? 1 : 0;
      ex = 0.5 * (S(0, v0) + S(sx1, v1));
      ey = 0.5 * (S(1, v0) + S(1 - sx1, v1));
    }
    // The wanted step from the first group to the second, rewritten for unknowns measured from the
    // anchors. As a position is its anchor plus a tangent offset, the anchor difference moves to
    // this side of the equation.
    offset[e] = qa * (ex * h.scale * edge_values[e].x()) + ta * (ey * h.scale * edge_values[e].y()) +
                V.col(anchor[g0]) - V.col(anchor[g1]);
    first_group[e] = g0;
    second_group[e] = g1;
  }
  // Brings the edges of one ordered group pair next to each other. The pairs (g0, g1) and (g1, g0)
  // stay separate and later give separate equations.
  bucket_by_key(first_group, G, pair_begin, by_pair);
  for (int g = 0; g < G; ++g)
    sort_run_by(by_pair.begin() + pair_begin[g], by_pair.begin() + pair_begin[g + 1],
                [&](int e) { return second_group[e]; });
}

// 4. frames.
void GroupFit::frames(const SharpConstraints& constraints) {
  fq.resize(G);
  ft.resize(G);
  fp.resize(G);
  constrained.assign(G, 0);
  zero_direction.assign(G, 0);
  for (int g = 0; g < G; ++g) {
    const int a = anchor[g];
    Vector3d q = Q.col(a);
    // Constraints are looked up by the anchor vertex, which is why sharp vertices had to become
    // anchors first. With a direction, fq follows the line and ft crosses it, so fixing the ft
    // unknown leaves only sliding. With a zero direction the vertex's own orientation still
    // supplies a basis for the fixed values.
    auto it = constraints.find(a);
    if (it != constraints.end()) {
      constrained[g] = 1;
      zero_direction[g] = it->second.second == Vector3d::Zero();
      if (!zero_direction[g]) q = it->second.second;
    }
    fq[g] = q;
    ft[g] = Vector3d(N.col(a)).cross(q);
    fp[g] = V.col(a);
  }
}

// 5. normal equations; 6. current values and fixed unknowns.
void GroupFit::normal_equations() {
  b = Eigen::VectorXd::Zero(2 * G);
  for (int j = 0; j < G; ++j)
    for (int i = pair_begin[j]; i < pair_begin[j + 1];) {
      const int k = second_group[by_pair[i]];
      Vector3d sum = Vector3d::Zero();
      int count = 0;
      for (; i < pair_begin[j + 1] && second_group[by_pair[i]] == k; ++i, ++count) sum += offset[by_pair[i]];
      // The offsets of a pair are averaged, so a pair joined by three edges weighs no more in the
      // fit than a pair joined by one.
      const Vector3d c = sum / count;
      // The coefficients of one residual: position of k minus position of j should equal c. Their
      // products form the 4 x 4 block added to the matrix. For edges inside one group, j equals k
      // and the terms cancel up to rounding.
      const Vector3d v[4] = {fq[k], ft[k], -fq[j], -ft[j]};
      const int index[4] = {2 * k, 2 * k + 1, 2 * j, 2 * j + 1};
      for (int r = 0; r < 4; ++r) {
        for (int s = 0; s < 4; ++s) {
          term_row.push_back(index[r]);
          term_col.push_back(index[s]);
          term_value.push_back(v[r].dot(v[s]));
        }
        b[index[r]] += v[r].dot(c);
      }
    }
  x.resize(2 * G);
  fixed.assign(2 * G, 0);
  for (int g = 0; g < G; ++g) {
    // The centre expressed in the group's frame. It supplies the values of fixed unknowns and the
    // result when the solve fails. For a group anchored at a sharp vertex, centre and fp are the
    // same point, so both coordinates start at 0.
    x[2 * g] = fq[g].dot(centre[g] - fp[g]);
    x[2 * g + 1] = ft[g].dot(centre[g] - fp[g]);
    if (constrained[g]) fixed[2 * g + 1] = 1;
    if (constrained[g] && zero_direction[g]) fixed[2 * g] = 1;
  }
}

// 7.-8. each row's entries summed in column order, the fixed unknowns
// eliminated, assembled; 9. solved (a failed solve keeps the values).
void GroupFit::solve() {
  std::vector<int> row_begin, by_row;
  bucket_by_key(term_row, 2 * G, row_begin, by_row);
  std::vector<Eigen::Triplet<double>> triplets;
  bool has_nan = false;
  for (int i = 0; i < 2 * G; ++i) {
    // A fixed unknown gets the row x = its value, so the system keeps its size and numbering.
    if (fixed[i]) {
      b[i] = x[i];
      triplets.emplace_back(i, i, 1.0);
      continue;
    }
    const auto first = by_row.begin() + row_begin[i], last = by_row.begin() + row_begin[i + 1];
    sort_run_by(first, last, [&](int t) { return term_col[t]; });
    const size_t kept = triplets.size();
    for (auto it = first; it != last;) {
      const int col = term_col[*it];
      double value = 0.0;
      for (; it != last && term_col[*it] == col; ++it) value += term_value[*it];
      // The known part moves to the right-hand side: a value of 2 with x[col] = 3 takes 6 off
      // b[i]. Dropping the column as well as the fixed row keeps the matrix symmetric, which the
      // Cholesky factorisation needs.
      if (fixed[col]) {
        b[i] -= value * x[col];
      } else {
        if (std::isnan(value)) has_nan = true;
        triplets.emplace_back(i, col, value);
      }
    }
    // A row with any terms also has its diagonal term, so this is reached only for a group without
    // edges. The unit row keeps the matrix from being singular, and as b is 0 there, the group
    // lands on its anchor.
    if (triplets.size() == kept) triplets.emplace_back(i, i, 1.0);
  }
  // Checked before factorising and before O is written, so a NaN leaves the position field as it
  // was.
  for (int i = 0; i < 2 * G; ++i)
    if (std::isnan(b[i])) has_nan = true;
  if (has_nan) {
    remesh_log::error() << "Equation has nan!";
    throw std::runtime_error("optimizer optimize_positions_fixed error : Equation has nan.\n");
  }
  Eigen::SparseMatrix<double> A(2 * G, 2 * G);
  A.setFromTriplets(triplets.begin(), triplets.end());
  Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> solver(A);
  // x still holds the starting coordinates, so a failed factorisation or solve, or a single NaN
  // component, falls back to them.
  if (solver.info() == Eigen::Success) {
    const Eigen::VectorXd solution = solver.solve(b);
    if (solver.info() == Eigen::Success)
      for (int i = 0; i < 2 * G; ++i)
        if (!std::isnan(solution[i])) x[i] = solution[i];
  }
}

// 10. positions.
void GroupFit::place_vertices() {
  // Members of one group receive the same point, which is what merges them into one future quad
  // vertex.
  for (int v = 0; v < n; ++v) {
    const int g = groups.group_of[v];
    O.col(v) = fp[g] + x[2 * g] * fq[g] + x[2 * g + 1] * ft[g];
  }
}

}  // namespace

void Optimizer::optimize_positions_fixed(Hierarchy& h, const std::vector<Eigen::Vector2i>& edge_vertices,
                                         const std::vector<Eigen::Vector2i>& edge_values,
                                         const std::set<int>& sharp_vertices, const SharpConstraints& constraints,
                                         int with_scale) {
  // Has to come before GroupFit is constructed, because its initialisers index level 0 and merge
  // by the edge ends.
  check_inputs(h, edge_vertices, edge_values, sharp_vertices, "optimize_positions_fixed");
  const int n = static_cast<int>(h.vertices[0].cols());
  if (with_scale && (h.scale_field.empty() || h.scale_field[0].cols() != n || h.scale_field[0].rows() != 2))
    throw std::invalid_argument("optimizer optimize_positions_fixed error : no scale field.\n");
  GroupFit fit(h, edge_vertices, edge_values, with_scale);
  fit.centres_and_anchors(sharp_vertices);
  fit.edge_offsets();
  fit.frames(constraints);
  fit.normal_equations();
  fit.solve();
  fit.place_vertices();
}

}  // namespace qflow

namespace qflow {

void Optimizer::optimize_positions_sharp(Hierarchy& h, const std::vector<Eigen::Vector2i>& edge_vertices,
                                         const std::vector<Eigen::Vector2i>& edge_values,
                                         const std::vector<int>& edge_sharp, const std::set<int>& sharp_vertices,
                                         SharpConstraints& constraints, int with_scale) {
  check_inputs(h, edge_vertices, edge_values, sharp_vertices, "optimize_positions_sharp");
  const Eigen::MatrixXi& F = h.faces;
  const Eigen::MatrixXd &N = h.normals[0], &Q = h.orientations[0];
  Eigen::MatrixXd& O = h.positions[0];
  const int n = static_cast<int>(O.cols());
  if (edge_sharp.size() != static_cast<size_t>(3 * F.cols()) || (F.size() && (F.minCoeff() < 0 || F.maxCoeff() >= n)))
    throw std::invalid_argument("optimizer optimize_positions_sharp error : sharp flags do not fit the faces.\n");
  if (with_scale && (h.scale_field.empty() || h.scale_field[0].cols() != n || h.scale_field[0].rows() != 2))
    throw std::invalid_argument("optimizer optimize_positions_sharp error : no scale field.\n");
  MergeSets groups = fitting_vertex_groups(n, edge_vertices, edge_values);

  // 1.-4. sharp group edges, sharp numbers, neighbours and members.
  std::set<std::pair<int, int>> sharp_pairs;
  std::map<int, std::set<int>> neighbours;
  // Directed edge d belongs to face d / 3 and leaves corner d % 3: d = 7 is face 2, from corner 1
  // to corner 2. A flag of 1 records the unordered pair of groups, while any nonzero flag records
  // the neighbour of the start vertex.
  for (size_t d = 0; d < edge_sharp.size(); ++d) {
    if (edge_sharp[d] == 0) continue;
    const Eigen::Index f = static_cast<Eigen::Index>(d / 3);
    const int k = static_cast<int>(d % 3);
    const int a = F(k, f), b = F((k + 1) % 3, f);
    if (edge_sharp[d] == 1)
      sharp_pairs.insert(std::minmax(groups.group_of[a], groups.group_of[b]));
    neighbours[a].insert(b);
  }
  std::vector<int> number(groups.group_count, -1);
  int numbers = 0;
  for (int v : sharp_vertices)
    if (number[groups.group_of[v]] == -1) number[groups.group_of[v]] = numbers++;
  // A group whose sharp vertices start no sharp edge keeps them as members.
  std::vector<std::vector<int>> members(numbers);
  // Four passes fix the order inside each list, because the first member supplies the chain point.
  // Vertices whose count of sharp neighbours is not two come first, then those with exactly two,
  // then members outside the sharp set. The last pass fills a list that is still empty, so
  // members[num][0] exists for every number.
  for (int kind = 0; kind < 4; ++kind)
    for (int v = 0; v < n; ++v) {
      const int num = number[groups.group_of[v]];
      if (num == -1) continue;
      auto it = neighbours.find(v);
      const bool in_set = sharp_vertices.count(v) > 0;
      const bool starts = it != neighbours.end();
      const bool wanted = kind == 0   ? starts && it->second.size() != 2
                          : kind == 1 ? starts && it->second.size() == 2
                          : kind == 2 ? !in_set
                                      : in_set && !starts && members[num].empty();
      if (wanted) members[num].push_back(v);
    }

  // 5. links between sharp numbers.
  std::vector<std::set<int>> links(numbers);
  for (const Eigen::Vector2i& e : edge_vertices) {
    const int g0 = groups.group_of[e.x()], g1 = groups.group_of[e.y()];
    // Two groups are linked when an edge joins them, their pair is sharp and both hold a sharp
    // vertex. Links are entered both ways, so a chain can be walked from either side.
    if (g0 == g1 || !sharp_pairs.count(std::minmax(g0, g1)) || number[g0] == -1 || number[g1] == -1) continue;
    links[number[g0]].insert(number[g1]);
    links[number[g1]].insert(number[g0]);
  }

  // 6.-11. chains.
  std::vector<char> visited(numbers, 0);
  auto other_link = [&](int entry, int previous) {
    for (int l : links[entry])
      if (l != previous) return l;
    return -1;
  };
  for (int i = 0; i < numbers; ++i) {
    // Chains start at entries with exactly two links; junctions and ends are reached by walking.
    if (visited[i] || links[i].size() != 2) continue;
    std::vector<int> chain{i};
    visited[i] = 1;
    bool closed = false;
    // Returns true when the walk comes back to a visited entry, which means a closed chain. An
    // entry without exactly two links is added but not marked visited, so several chains can end
    // at the same junction.
    auto walk = [&](int previous, int next, std::vector<int>& out) {
      for (int current = i; next != -1;) {
        if (visited[next]) return true;
        out.push_back(next);
        if (links[next].size() != 2) return false;
        visited[next] = 1;
        previous = current;
        current = next;
        next = other_link(current, previous);
      }
      return false;
    };
    closed = walk(-1, *links[i].rbegin(), chain);
    // An open chain is continued from i the other way and that half is put in front, reversed.
    // With i = 4 linked to the ends 2 and 7, the first walk gives 4, 7 and the second 2, so the
    // chain is 2, 4, 7.
    if (!closed) {
      std::vector<int> back;
      walk(chain.size() > 1 ? chain[1] : -1, chain.size() > 1 ? other_link(i, chain[1]) : *links[i].begin(), back);
      chain.insert(chain.begin(), back.rbegin(), back.rend());
    }
    if (chain.size() < 3) continue;
    // Repeating the first entry adds the closing segment to the length. The spacing loop leaves
    // both ends alone, so the first point stays in place.
    if (closed) chain.push_back(chain.front());
    for (size_t j = 0; j + 1 < chain.size(); ++j)
      if (!links[chain[j]].count(chain[j + 1])) {
        remesh_log::error() << "Non exist!";
        throw std::runtime_error("optimizer optimize_positions_sharp error : link do not exist.\n");
      }

    const int len = static_cast<int>(chain.size());
    std::vector<Vector3d> pts(len);
    std::vector<double> factor(len, 1.0);
    // Points are copied before anything is written, so directions and lengths come from the
    // positions as they were.
    for (int j = 0; j < len; ++j) pts[j] = O.col(members[chain[j]][0]);
    for (int j = 0; j < len; ++j) {
      const int a = members[chain[j]][0];
      const Vector3d q = Q.col(a), t = Vector3d(N.col(a)).cross(q);
      const Vector3d c = j == 0 ? Vector3d(pts[1] - pts[0]) : Vector3d(pts[j] - pts[j - 1]);
      // Uses the spacing of whichever axis the chain step follows more closely at this point.
      if (with_scale) factor[j] = std::abs(q.dot(c)) > std::abs(t.dot(c)) ? h.scale_field[0](0, a) : h.scale_field[0](1, a);
    }
    for (int k = 0; k < len; ++k) {
      // Interior points of an open chain take the direction between their two neighbours, and an
      // end with a single link takes its only segment. Another open end stays at zero, which marks
      // a junction that may not slide.
      Vector3d dir = Vector3d::Zero();
      if (closed) {
        dir = pts[(k + 1) % len] - pts[(k - 1 + len) % len];
      } else if (k > 0 && k < len - 1) {
        dir = pts[k + 1] - pts[k - 1];
      } else if (links[chain[k]].size() == 1) {
        dir = k == 0 ? Vector3d(pts[1] - pts[0]) : Vector3d(pts[len - 1] - pts[len - 2]);
      }
      if (dir.squaredNorm() > 0) dir.normalize();
      for (int v : members[chain[k]]) constraints[v] = {pts[k], dir};
    }
    double total = 0.0, weight = 0.0;
    for (int k = 0; k + 1 < len; ++k) {
      total += (pts[k + 1] - pts[k]).norm();
      weight += factor[k];
    }
    std::vector<Vector3d> placed = pts;
    int segment = 0;
    Vector3d start = pts[0];
    for (int j = 1; j + 1 < len && weight > 0; ++j) {
      // Walks on from the last placed point along the original polyline by this point's share of
      // the length. Points at 0, 1 and 4 with equal factors give 4 * 1 / 2 = 2: the first piece
      // uses 1, the second gives the other 1, and the middle point lands at 2.
      double remaining = total * factor[segment] / weight;
      Vector3d point = pts[len - 1];
      while (segment < len - 1) {
        const double piece = (pts[segment + 1] - start).norm();
        if (remaining <= piece) {
          point = piece > 0 ? Vector3d(start + (pts[segment + 1] - start) * (remaining / piece)) : start;
          break;
        }
        remaining -= piece;
        ++segment;
        start = pts[segment];
      }
      placed[j] = point;
      start = point;
    }
    for (int k = 0; k < len; ++k)
      for (int v : members[chain[k]]) O.col(v) = placed[k];
  }
}

}  // namespace qflow
