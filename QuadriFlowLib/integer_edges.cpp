// Integer edge differences of the quad construction: collection from the
// position field, pre-balancing, the integer solve and the flip-removal
// drivers.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "RemeshShared/log_sink.h"
#include "field_math.h"
#include "local_sat.h"
#include "optimizer.h"
#include "parallel.h"
#include "solver_state.h"
#include "union_find.h"

namespace qflow {

namespace {

[[noreturn]] void bad_edge_tables(const char* operation, const std::string& what) {
  throw std::invalid_argument(std::string(operation) + " error : " + what + ".\n");
}

// A uniform draw in 0..m-1 that does not depend on the standard library's
// distributions.
uint64_t uniform_below(std::mt19937& g, uint64_t m) {
  // Rejection sampling: 32-bit words are gathered until mask covers m - 1, and a draw from the
  // last, incomplete block of m values is thrown away, since r % m would otherwise favour small
  // results. For m = 3 only r = 4294967295 is drawn again. m = 1 returns 0 without using the
  // generator; m = 0 is not allowed because of the divisions.
  for (;;) {
    uint64_t r = 0, mask = 0;
    while (mask < m - 1) {
      r = (r << 32) + g();
      mask = (mask << 32) + 0xffffffffULL;
    }
    if (r / m < mask / m || mask % m == m - 1) return r % m;
  }
}

template <typename T>
void shuffle(std::vector<T>& list, std::mt19937& g) {
  // Element i swaps with a position in 0..i, so the result depends only on the list and the
  // generator's state. Lists of zero or one element consume no draws.
  for (size_t i = 1; i < list.size(); ++i) {
    const size_t j = static_cast<size_t>(uniform_below(g, i + 1));
    if (j != i) std::swap(list[i], list[j]);
  }
}

// The one or two constraints (2i + k for triangle i, component k) that a variable enters, and the
// sum of its signs: 0 when two uses oppose each other, 2 or -2 when they agree, 1 or -1 on a
// border edge.
struct EdgeVariable {
  int first = -1, second = -1, sign_sum = 0;
};

// A variable is listed at most once per build, with a delta of 1 or -1, so one balancing pass
// moves it by at most one step.
struct Candidate {
  int variable;
  int delta;
};

// Per component component value, the two candidate lists (even and odd sign
// sums).
struct CandidateLists {
  // Index 0 holds the variables whose step moves the total by 2, index 1 those that move it by 1.
  std::vector<std::vector<Candidate>> lists[2];
};

std::vector<EdgeVariable> build_edge_variables(const SolverState& s) {
  std::vector<EdgeVariable> vars(2 * s.edge_diff.size());
  for (size_t i = 0; i < s.face_edges.size(); ++i)
    for (int j = 0; j < 3; ++j) {
      const int e = s.face_edges[i][j], r = s.face_edge_rotations[i][j];
      // Signs are rotated apart from the indices because variable 0 cannot carry a minus: two
      // turns of (0, 1) give (0, -1), and the sign of the first entry would be lost.
      const Eigen::Vector2i sign = rotate_int_pair(Eigen::Vector2i(1, 1), r);
      const Eigen::Vector2i index = rotate_int_pair(Eigen::Vector2i(2 * e, 2 * e + 1), r);
      for (int k = 0; k < 2; ++k) {
        EdgeVariable& v = vars[std::abs(index[k])];
        (v.first == -1 ? v.first : v.second) = 2 * static_cast<int>(i) + k;
        v.sign_sum += sign[k];
      }
    }
  return vars;
}

// Candidate changes per component; component_of maps a constraint 2i + k.
template <typename ComponentOf>
CandidateLists build_candidates(const SolverState& s, const std::vector<EdgeVariable>& vars,
                                const std::vector<long long>& totals, ComponentOf component_of) {
  CandidateLists c;
  c.lists[0].assign(totals.size(), {});
  c.lists[1].assign(totals.size(), {});
  for (size_t v = 0; v < vars.size(); ++v) {
    const EdgeVariable& ev = vars[v];
    // A variable with two opposing uses only shifts defect between constraints, which is left to
    // the solver. Only flag 1 qualifies here, although the solver also moves variables with other
    // nonzero flags.
    if (ev.first == -1 || !(ev.second == -1 || ev.sign_sum != 0) || s.changeable[v] != 1) continue;
    const int comp = component_of(ev.first);
    const int current = s.edge_diff[v / 2][v % 2];
    const long long total = totals[comp];
    int delta = 0;
    // A step pulls the total towards zero and is offered only if it does not carry the value past
    // -1 or 1. With total 3, sign sum 2 and current value 0, delta is -1 and lowers the total by
    // 2.
    if (total > 0) {
      if (ev.sign_sum > 0 && current > -1) delta = -1;
      if (ev.sign_sum < 0 && current < 1) delta = 1;
    } else if (total < 0) {
      if (ev.sign_sum < 0 && current > -1) delta = -1;
      if (ev.sign_sum > 0 && current < 1) delta = 1;
    }
    if (delta != 0) c.lists[std::abs(ev.sign_sum) % 2][comp].push_back({static_cast<int>(v), delta});
  }
  return c;
}

void apply_candidates(SolverState& s, CandidateLists& c, std::vector<long long>& totals) {
  for (size_t comp = 0; comp < totals.size(); ++comp)
    for (int list = 0; list < 2; ++list) {
      long long& total = totals[comp];
      if (total == 0) continue;
      const std::vector<Candidate>& candidates = c.lists[list][comp];
      // Even steps go first, capped at half the total so that they cannot overshoot; odd steps
      // take the rest. A total of 5 with enough candidates falls to 1 after two even steps and to
      // 0 after one odd step. With too few candidates a remainder stays, which is not an error
      // here.
      const long long wanted = list == 0 ? std::llabs(total) / 2 : std::llabs(total);
      const size_t n = static_cast<size_t>(std::min<long long>(static_cast<long long>(candidates.size()), wanted));
      const int dir = total > 0 ? -1 : 1;
      for (size_t i = 0; i < n; ++i) {
        s.edge_diff[candidates[i].variable / 2][candidates[i].variable % 2] += candidates[i].delta;
        total += list == 0 ? 2 * dir : dir;
      }
    }
}

// Candidates are taken from the front of each list, so without the shuffle the changes would
// gather on the lowest edge numbers.
void shuffle_all(CandidateLists& c, std::mt19937& g) {
  for (int list = 0; list < 2; ++list)
    for (std::vector<Candidate>& l : c.lists[list]) shuffle(l, g);
}

// The sum is zero exactly when triangle i closes. It is kept in 64 bits so that adding three int
// values cannot overflow.
Eigen::Matrix<long long, 2, 1> rotated_sum(const SolverState& s, int i) {
  Eigen::Matrix<long long, 2, 1> sum(0, 0);
  for (int j = 0; j < 3; ++j)
    sum += rotate_int_pair(s.edge_diff[s.face_edges[i][j]], s.face_edge_rotations[i][j]).cast<long long>();
  return sum;
}

// Sizes are compared first because the index loop reads both per-triangle tables up to m. An empty
// list of sharp flags is accepted and means that no edge is sharp.
void check_edge_tables(const SolverState& s, const char* operation) {
  const size_t m = s.face_edges.size(), E = s.edge_diff.size();
  if (s.face_edge_rotations.size() != m || s.edge_ends.size() != E || s.changeable.size() != 2 * E)
    bad_edge_tables(operation, "edge tables differ in size");
  if (static_cast<size_t>(s.hierarchy.faces.cols()) != m)
    bad_edge_tables(operation, "edge tables do not fit the triangles");
  if (!s.sharp_edge_flags.empty() && s.sharp_edge_flags.size() != 3 * m)
    bad_edge_tables(operation, "sharp flags are not one per directed edge");
  for (size_t i = 0; i < m; ++i)
    for (int j = 0; j < 3; ++j)
      if (s.face_edges[i][j] < 0 || static_cast<size_t>(s.face_edges[i][j]) >= E || s.face_edge_rotations[i][j] < 0 ||
          s.face_edge_rotations[i][j] > 3)
        bad_edge_tables(operation, "triangle " + std::to_string(i) + " names a missing edge or rotation");
}

}  // namespace

// An undirected edge gets its index at the first visit, and the opposite slot receives it at once,
// so the second triangle finds its slot filled and adds no duplicate.
void SolverState::CollectEdgeDifferences() {
  const Eigen::MatrixXi& F = hierarchy.faces;
  const Eigen::Index m = F.cols();
  if (corner_rotations.rows() != 3 || corner_rotations.cols() != m || edge_lattice_offsets.rows() != 6 ||
      edge_lattice_offsets.cols() != m || hierarchy.opposite_edges.size() != 3 * m)
    bad_edge_tables("CollectEdgeDifferences", "position singularity tables do not fit the triangles");
  edge_diff.clear();
  edge_ends.clear();
  face_edges.assign(m, Eigen::Vector3i(-1, -1, -1));
  for (Eigen::Index i = 0; i < m; ++i)
    for (int j = 0; j < 3; ++j) {
      const int u = F(j, i), w = F((j + 1) % 3, i);
      const Eigen::Vector2i offset(edge_lattice_offsets(2 * j, i), edge_lattice_offsets(2 * j + 1, i));
      // The difference runs from the lower to the higher vertex index, in the frame of the lower
      // vertex's corner, so both triangles describe the same quantity. For u = 7 and w = 4 the
      // offset is negated and turned by the rotation of corner j + 1, where vertex 4 sits.
      const Eigen::Vector2i d = u > w ? rotate_int_pair(-offset, corner_rotations((j + 1) % 3, i))
                                      : rotate_int_pair(offset, corner_rotations(j, i));
      const int t = hierarchy.opposite_edges[3 * i + j];
      if (t < -1 || t >= 3 * m) bad_edge_tables("CollectEdgeDifferences", "opposite edge out of range");
      if (face_edges[i][j] == -1) {
        const int index = static_cast<int>(edge_diff.size());
        edge_ends.emplace_back(std::min(u, w), std::max(u, w));
        edge_diff.push_back(d);
        face_edges[i][j] = index;
        if (t != -1) face_edges[t / 3][t % 3] = index;
      } else if (!orientation_singularities.count(static_cast<int>(i))) {
        // At the second visit a regular triangle overwrites the value, while an
        // orientation-singular one leaves the first triangle's value in place.
        edge_diff[face_edges[i][j]] = d;
      }
    }
}

// Prepares a nearly balanced start for the integer solve: it settles the rotation of each triangle
// slot, then nudges edge_diff so that the rotated sums cancel, first per component of triangles,
// then per group of constraints. It reads face_edges and edge_diff, so CollectEdgeDifferences has
// to run before it.
void SolverState::PrepareIntegerConstraints() {
  const Eigen::MatrixXi& F = hierarchy.faces;
  const int m = static_cast<int>(F.cols());
  // Filled before the check because check_edge_tables also tests the size and range of this table.
  face_edge_rotations.assign(m, Eigen::Vector3i::Zero());
  check_edge_tables(*this, "PrepareIntegerConstraints");
  if (hierarchy.orientations.empty() || hierarchy.normals.empty() ||
      hierarchy.orientations[0].cols() != hierarchy.normals[0].cols() || F.size() == 0 ||
      F.maxCoeff() >= hierarchy.orientations[0].cols() || F.minCoeff() < 0)
    bad_edge_tables("PrepareIntegerConstraints", "the finest fields do not fit the triangles");
  const Eigen::MatrixXd& Q = hierarchy.orientations[0];
  const Eigen::MatrixXd& N = hierarchy.normals[0];
  const int E = static_cast<int>(edge_diff.size());
  // Seeding on every call makes both shuffles repeat for the same input and seed.
  std::mt19937 generator(static_cast<std::mt19937::result_type>(hierarchy.seed));

  // 2. triangle rotations (each face on its own; a match costs enough for
  // smaller loops than PARALLEL_MIN to gain).
#pragma omp parallel for schedule(static) if (m > PARALLEL_MIN / 4)
  for (int i = 0; i < m; ++i) {
    const int p0 = F(0, i), p1 = F(1, i), p2 = F(2, i);
    const auto [a1, b1] = match_orientation_index(Q.col(p0), N.col(p0), Q.col(p1), N.col(p1));
    const auto [a2, b2] = match_orientation_index(Q.col(p0), N.col(p0), Q.col(p2), N.col(p2));
    const int rank1 = (a1 - b1 + 4) % 4, rank2 = (a2 - b2 + 4) % 4;
    // Brings all three differences into the frame of p0, running around the triangle. Each is
    // stored in the frame of its lower vertex, so that vertex's rank is applied, plus 2 where the
    // stored direction runs against the triangle. For vertices 5, 3, 8 with rank1 = 1 and rank2 =
    // 3 the result is (3, 1, 2).
    face_edge_rotations[i] = Eigen::Vector3i(p1 < p0 ? (rank1 + 2) % 4 : 0, p2 < p1 ? (rank2 + 2) % 4 : rank1,
                                             p2 < p0 ? rank2 : 2);
  }

  // 3.-4. corner pairs and sharp edges.
  std::vector<Eigen::Vector2i> corners(E, Eigen::Vector2i(-1, -1));
  std::vector<char> sharp(E, 0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < 3; ++j) {
      Eigen::Vector2i& c = corners[face_edges[i][j]];
      (c.x() == -1 ? c.x() : c.y()) = 3 * i + j;
      if (!sharp_edge_flags.empty() && sharp_edge_flags[3 * i + j]) sharp[face_edges[i][j]] = 1;
    }
  auto rotation_of = [&](int slot) { return face_edge_rotations[slot / 3][slot % 3]; };

  // 5.-6. consistent rotations.
  OrientedUnionFind orient(m);
  // The 2 is there because the two triangles run along the edge in opposite directions: once
  // aligned, their rotated values are negatives of each other.
  auto merge_edge = [&](int e) {
    const int x = corners[e].x(), y = corners[e].y();
    orient.Merge(x / 3, y / 3, (rotation_of(y) + 2) % 4, rotation_of(x));
  };
  auto paired = [&](int e) { return corners[e].y() != -1; };
  // The order sets priorities: edges between regular triangles relate the triangles first, then
  // edges of singular triangles, and sharp edges come last.
  for (int e = 0; e < E; ++e)
    if (paired(e) && !sharp[e] && !orientation_singularities.count(corners[e].x() / 3) &&
        !orientation_singularities.count(corners[e].y() / 3))
      merge_edge(e);
  for (const auto& [f, index] : orientation_singularities) {
    if (f < 0 || f >= m) continue;
    for (int j = 0; j < 3; ++j) {
      const int e = face_edges[f][j];
      if (paired(e) && !sharp[e]) merge_edge(e);
    }
  }
  for (int e = 0; e < E; ++e)
    if (paired(e) && sharp[e]) merge_edge(e);
  for (int i = 0; i < m; ++i) {
    // The same turn is added to all three slots, so the triangle's sum rotates as a whole and a
    // closed triangle stays closed.
    const int r = orient.Rotation(i);
    for (int j = 0; j < 3; ++j) face_edge_rotations[i][j] = (face_edge_rotations[i][j] + r) % 4;
  }

  // 7. components across edges whose two rotations are opposite.
  std::vector<int> component(m, -1);
  int components = 0;
  for (int start = 0; start < m; ++start) {
    if (component[start] != -1) continue;
    std::vector<int> queue{start};
    component[start] = components;
    for (size_t q = 0; q < queue.size(); ++q) {
      const int i = queue[q];
      for (int j = 0; j < 3; ++j) {
        const int e = face_edges[i][j];
        // Rotations two apart cancel: 1 and 3 give (-y, x) and (y, -x). Only such edges are
        // crossed, so they add nothing to the total of their component.
        if (!paired(e) || sharp[e] || (rotation_of(corners[e].x()) - rotation_of(corners[e].y()) + 4) % 4 != 2)
          continue;
        for (int slot : {corners[e].x(), corners[e].y()})
          if (component[slot / 3] == -1) {
            component[slot / 3] = components;
            queue.push_back(slot / 3);
          }
      }
    }
    ++components;
  }

  // 8.-10. first balancing per component.
  std::vector<long long> totals(components, 0);
  for (int i = 0; i < m; ++i) {
    const auto s = rotated_sum(*this, i);
    // Both components go into one number, which makes this a coarse target; the second balancing
    // treats them separately.
    totals[component[i]] += s.x() + s.y();
  }
  std::vector<EdgeVariable> vars = build_edge_variables(*this);
  CandidateLists first = build_candidates(*this, vars, totals, [&](int c) { return component[c / 2]; });
  shuffle_all(first, generator);
  apply_candidates(*this, first, totals);

  // 11.-13. second balancing per joined constraint.
  struct Slot {
    // Keeps the sign of each use, where EdgeVariable has only their sum, because the joining test
    // below compares the two signs.
    int x = -1, sx = 0, z = -1, sz = 0;
  };
  std::vector<Slot> slots(2 * E);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < 3; ++j) {
      const int e = face_edges[i][j];
      // Numbers are shifted up by one so that none is zero and each can carry its sign: edge 0
      // with rotation 2 gives (-1, -2), hence variables 0 and 1, both with sign -1.
      const Eigen::Vector2i g = rotate_int_pair(Eigen::Vector2i(2 * e + 1, 2 * e + 2), face_edge_rotations[i][j]);
      for (int k = 0; k < 2; ++k) {
        Slot& sl = slots[std::abs(g[k]) - 1];
        const int sign = g[k] > 0 ? 1 : -1;
        if (sl.x == -1) {
          sl.x = 2 * i + k;
          sl.sx = sign;
        } else {
          sl.z = 2 * i + k;
          sl.sz = sign;
        }
      }
    }
  MergeSets joined(2 * m);
  // Joins constraints under the same conditions as the arcs in solve_level. Flow moves defect only
  // within such a group, so a group whose total is not zero cannot be closed by the solver; the
  // second balancing works on exactly these totals.
  for (int v = 0; v < 2 * E; ++v)
    if (changeable[v] != 0 && slots[v].x != -1 && slots[v].z != -1 && slots[v].sx == -slots[v].sz)
      joined.merge(slots[v].x, slots[v].z);
  joined.compact();
  std::vector<long long> totals2(joined.group_count, 0);
  for (int i = 0; i < m; ++i) {
    // Summed again because the first balancing has changed edge_diff.
    const auto s = rotated_sum(*this, i);
    totals2[joined.group_of[2 * i]] += s.x();
    totals2[joined.group_of[2 * i + 1]] += s.y();
  }

  // 14.-16.
  vars = build_edge_variables(*this);
  CandidateLists second = build_candidates(*this, vars, totals2, [&](int c) { return joined.group_of[c]; });
  shuffle_all(second, generator);
  apply_candidates(*this, second, totals2);
}

void SolverState::SolveIntegerConstraints() {
  check_edge_tables(*this, "SolveIntegerConstraints");
  // The three tables are moved into the hierarchy and stay empty here until MoveEdgeGraphOut
  // returns them; changeable is only copied. With a single level, the solver goes straight to its
  // retries on level 0.
  hierarchy.DownsampleEdgeGraph(face_edge_rotations, face_edges, edge_diff, changeable, 1);
  Optimizer::solve_integer_constraints(hierarchy, use_min_cost_flow);
  hierarchy.MoveEdgeGraphOut(face_edge_rotations, face_edges, edge_diff);
}

void SolverState::RemoveFlipsHierarchical() {
  check_edge_tables(*this, "RemoveFlipsHierarchical");
  // A separate hierarchy holds the edge graph, so the mesh levels of the member hierarchy stay
  // available for the shift limit.
  Hierarchy flips;
  flips.DownsampleEdgeGraph(face_edge_rotations, face_edges, edge_diff, changeable, -1);
  // No shift may join input points spanning more than six quad edges into
  // one quad vertex (a whole thin tip folded away); edge tables set up
  // without their mesh go without that limit.
  const Eigen::MatrixXi& F = hierarchy.faces;
  // The face count comes from flips because face_edges has just been moved away. F.size() > 0 must
  // stand before minCoeff and maxCoeff, which Eigen does not allow on an empty matrix.
  const bool fits = !hierarchy.vertices.empty() && hierarchy.vertices[0].rows() == 3 && F.rows() == 3 &&
                    F.cols() == static_cast<Eigen::Index>(flips.face_edge_ids[0].size()) && F.size() > 0 &&
                    F.minCoeff() >= 0 && F.maxCoeff() < hierarchy.vertices[0].cols();
  Hierarchy::ShiftLimit limit;
  if (fits) limit = {&F, &hierarchy.vertices[0], 6.0 * hierarchy.scale};
  flips.FixFlipsLocally(fits ? &limit : nullptr);
  flips.MoveEdgeGraphOut(face_edge_rotations, face_edges, edge_diff);
}

void SolverState::RemoveFlipsWithSat() {
  if (use_sat_flip_removal == 0) return;
  check_edge_tables(*this, "RemoveFlipsWithSat");
  // One budget covers all thresholds and levels, so runs spent in an early pass are missing in
  // later ones.
  SatBudget budget(sat_time_budget, sat_region_budget);
  int left = 0;
  // The threshold is the depth to which regions grow. Each pass builds a new edge graph from the
  // tables the previous pass handed back.
  for (int threshold = 1; threshold <= 4 && !budget.cut_short; ++threshold) {
    Hierarchy flips;
    flips.DownsampleEdgeGraph(face_edge_rotations, face_edges, edge_diff, changeable, -1);
    const int levels = static_cast<int>(flips.face_edge_orients.size());
    left = 0;
    // Starts at level 5 or at the coarsest level if there are fewer: 12 levels start at 5, 3
    // levels at 2.
    for (int l = std::min(5, levels - 1); l >= 0; --l) {
      if (!budget.cut_short) left = flips.ResolveFlipsWithSat(l, threshold, &budget);
      if (l > 0) flips.PushDownwardFlip(l);
      // Once cut short, only carry the solved values down.
      if (left == 0 && !budget.cut_short) break;
    }
    flips.MoveEdgeGraphOut(face_edge_rotations, face_edges, edge_diff);
    if (left == 0) break;
  }
  if (budget.cut_short) {
    // The last count may belong to a coarser level or to an earlier state, so flips are counted
    // anew on the final tables. Rotated edges (1, 0) and (0, -1) have cross product -1 and count
    // as flipped.
    left = 0;
    for (size_t f = 0; f < face_edges.size(); ++f) {
      const Eigen::Vector2i a = rotate_int_pair(edge_diff[face_edges[f][0]], face_edge_rotations[f][0]);
      const Eigen::Vector2i b = rotate_int_pair(edge_diff[face_edges[f][1]], face_edge_rotations[f][1]);
      if (static_cast<long long>(a.x()) * b.y() - static_cast<long long>(a.y()) * b.x() < 0) ++left;
    }
    remesh_log::warning() << "SAT flip removal cut short: its budget (" << sat_time_budget << " s, "
                          << sat_region_budget << " solver runs) was used up after " << budget.runs << " runs; " << left
                          << " flipped faces left to the later steps.";
  }
  // What is left goes to the next pass on this state.
  const double seconds_left =
      std::chrono::duration<double>(budget.deadline - std::chrono::steady_clock::now()).count();
  // A budget that was cut short leaves zero for both limits. Otherwise the remaining seconds,
  // never below 0, and the remaining runs are kept for the next call.
  sat_time_budget = budget.cut_short || !(seconds_left > 0) ? 0.0 : seconds_left;
  sat_region_budget = budget.cut_short ? 0 : budget.regions_left;
}

}  // namespace qflow
