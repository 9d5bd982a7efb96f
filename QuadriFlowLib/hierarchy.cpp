/*
 * Builds a multi-level hierarchy over a vertex graph by merging linked vertices in pairs, level by
 * level. BuildLevels checks level 0, then alternates DownsampleVertexGraph, which writes level l +
 * 1 from level l, with ColorVertexGraph, which splits the new level into groups. Afterwards it
 * sizes the per-level fields and fills orientations and positions with seeded random values. The
 * maps to_coarse and to_fine link neighbouring levels, so there is one fewer of them than there
 * are levels. Order matters, as each level is computed from the finished one below it.
 */
#include "hierarchy.h"

#include "field_math.h"
#include "parallel.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace qflow {

namespace {

// MAX_DEPTH counts the merge steps, and each step adds a level on top of level 0.
constexpr int VERTEX_LEVELS = Hierarchy::MAX_DEPTH + 1;

[[noreturn]] void bad_input(const char* operation, const std::string& what) {
  throw std::invalid_argument(std::string("hierarchy ") + operation + " error : " + what + ".\n");
}

// A candidate pair of the vertex merge with its score.
struct MergeEntry {
  int i, j;
  double score;
};

// Orders the entries by falling score, equal scores (0 and -0 are equal)
// in their present order: the order std::stable_sort gives with
// `a.score > b.score`, by a stable radix sort of the scores' bits.
void sort_by_falling_score(std::vector<MergeEntry>& entries) {
  const size_t n = entries.size();
  if (n < 2) return;
  struct Keyed {
    // Sorting these small records rather than the entries keeps the passes light; the entries are
    // moved once, at the end, through the index.
    uint64_t key;  // ascending key = falling score
    uint32_t index;
  };
  std::vector<Keyed> a(n), b(n);
  for (size_t k = 0; k < n; ++k) {
    // Positive and negative zero have different bits, so both are turned into 0.0 to tie as they
    // do in a comparison.
    const double score = entries[k].score == 0 ? 0.0 : entries[k].score;
    uint64_t bits;
    std::memcpy(&bits, &score, sizeof bits);
    // Rising order of doubles as unsigned integers, then reversed.
    const uint64_t rising = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
    // Inverting the bits makes larger scores sort first: 2.0 gets a key starting 0x3FFF and 1.0
    // one starting 0x400F.
    a[k] = {~rising, static_cast<uint32_t>(k)};
  }
  constexpr int DIGIT = 11, BUCKETS = 1 << DIGIT;
  std::vector<uint32_t> count(BUCKETS);
  // Six passes of 11 bits cover the key, from the lowest digit up; the last one sees only the 9
  // bits that remain. Each pass must be stable, or it would undo the order set by the lower
  // digits.
  for (int shift = 0; shift < 64; shift += DIGIT) {
    std::fill(count.begin(), count.end(), 0u);
    for (const Keyed& e : a) ++count[(e.key >> shift) & (BUCKETS - 1)];
    // A digit all keys share leaves the order as it is.
    if (count[(a[0].key >> shift) & (BUCKETS - 1)] == n) continue;
    // Turns the counts into the first output position of each bucket: counts 2, 0, 3 become 0, 2,
    // 2.
    uint32_t sum = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (const Keyed& e : a) b[count[(e.key >> shift) & (BUCKETS - 1)]++] = e;
    a.swap(b);
  }
  std::vector<MergeEntry> sorted(n);
  for (size_t k = 0; k < n; ++k) sorted[k] = entries[a[k].index];
  entries.swap(sorted);
}

}  // namespace

Hierarchy::Hierarchy() {
  adjacency.resize(VERTEX_LEVELS);
  vertices.resize(VERTEX_LEVELS);
  normals.resize(VERTEX_LEVELS);
  areas.resize(VERTEX_LEVELS);
  phases.resize(VERTEX_LEVELS);
  to_coarse.resize(MAX_DEPTH);
  to_fine.resize(MAX_DEPTH);
}

// Compares the level-0 sizes with the vertex count and checks the neighbour ids, because the later
// steps index with them unchecked inside parallel loops.
void Hierarchy::check_level0() const {
  if (vertices.empty() || adjacency.empty() || normals.empty() || areas.empty())
    bad_input("BuildLevels", "level 0 is missing");
  const Eigen::Index n = vertices[0].cols();
  if (vertices[0].rows() != 3 || normals[0].rows() != 3 || normals[0].cols() != n || areas[0].size() != n ||
      static_cast<Eigen::Index>(adjacency[0].size()) != n)
    bad_input("BuildLevels", "level 0 sizes differ (" + std::to_string(n) + " vertices)");
  for (Eigen::Index i = 0; i < n; ++i)
    for (const NeighbourLink& link : adjacency[0][i])
      if (link.id < 0 || link.id >= n) bad_input("BuildLevels", "neighbour " + std::to_string(link.id) + " out of range");
}

// Needs vertices, normals, areas and adjacency of level 0 in place. Everything above level 0 is
// rebuilt, so it can be called again on the same object.
void Hierarchy::BuildLevels(double s, int adaptive_flag) {
  check_level0();
  // Keep the level-0 data, drop anything a previous build left above it.
  adjacency.resize(VERTEX_LEVELS);
  vertices.resize(VERTEX_LEVELS);
  normals.resize(VERTEX_LEVELS);
  areas.resize(VERTEX_LEVELS);
  // Cleared completely, level 0 included, since the groups are recomputed. Unlike the other lists
  // it is not shortened below, so entries beyond the last level stay empty.
  phases.assign(VERTEX_LEVELS, {});
  to_coarse.resize(MAX_DEPTH);
  to_fine.resize(MAX_DEPTH);

  adaptive = adaptive_flag;
  ColorVertexGraph(adjacency[0], static_cast<int>(vertices[0].cols()), phases[0]);
  for (int l = 0; l < MAX_DEPTH; ++l) {
    DownsampleVertexGraph(l);
    ColorVertexGraph(adjacency[l + 1], static_cast<int>(vertices[l + 1].cols()), phases[l + 1]);
    // A single vertex cannot be merged further, so the lists are cut to the levels in use. A graph
    // that stops shrinking earlier, such as one with separate components, runs on to MAX_DEPTH. A
    // one-vertex level 0 still gets a level 1.
    if (vertices[l + 1].cols() == 1) {
      adjacency.resize(l + 2);
      vertices.resize(l + 2);
      normals.resize(l + 2);
      areas.resize(l + 2);
      to_coarse.resize(l + 1);
      to_fine.resize(l + 1);
      break;
    }
  }
  const size_t L = vertices.size();
  orientations.resize(L);
  positions.resize(L);
  scale_field.resize(L);
  scale_gradient.resize(L);
  orientation_constraints.resize(L);
  position_constraints.resize(L);
  orientation_constraint_weights.resize(L);
  position_constraint_weights.resize(L);

  // Seeding right before the draws makes the fields repeatable for a given seed. The loop below is
  // serial because the draws must be taken in a fixed order.
  rng.seed(static_cast<uint64_t>(seed));
  scale = s;
  constexpr double RAND_RANGE = 32767.0;
  for (size_t l = 0; l < L; ++l) {
    const Eigen::Index n = vertices[l].cols();
    orientations[l].resize(3, n);
    positions[l].resize(3, n);
    // Without the adaptive mode the scale phase fills these later; zeros
    // keep the copies of a fresh hierarchy reproducible.
    scale_field[l].setZero(2, n);
    scale_gradient[l].setZero(2, n);
    for (Eigen::Index j = 0; j < n; ++j) {
      const Eigen::Vector3d nrm = normals[l].col(j);
      Eigen::Vector3d t;
      // Builds a tangent from z and the larger of x and y, so the root is not zero for a nonzero
      // normal. The normal (0, 0, 1) gives t = (0, 1, 0) and b = (1, 0, 0).
      if (std::abs(nrm.x()) > std::abs(nrm.y()))
        t = Eigen::Vector3d(nrm.z(), 0.0, -nrm.x()) / std::sqrt(nrm.x() * nrm.x() + nrm.z() * nrm.z());
      else
        t = Eigen::Vector3d(0.0, nrm.z(), -nrm.y()) / std::sqrt(nrm.y() * nrm.y() + nrm.z() * nrm.z());
      const Eigen::Vector3d b = t.cross(nrm);
      const int r1 = draw15(), r2 = draw15(), r3 = draw15();
      const double angle = 2.0 * M_PI * r1 / RAND_RANGE;
      orientations[l].col(j) = t * std::sin(angle) + b * std::cos(angle);
      // Maps a draw of 0 to -1 and one of 32767 to 1, so the position moves by up to s along each
      // tangent direction.
      const double u = 2.0 * r2 / RAND_RANGE - 1.0, w = 2.0 * r3 / RAND_RANGE - 1.0;
      positions[l].col(j) = vertices[l].col(j) + s * (t * w + b * u);
      if (adaptive) {
        scale_field[l].col(j).setOnes();
        scale_gradient[l].col(j).setZero();
      }
    }
  }
}

// Greedily matches linked vertices in order of score and writes the merged vertices, their maps
// and their links to level l + 1. Coarse columns hold the pairs first, then the vertices left
// unmatched.
void Hierarchy::DownsampleVertexGraph(int l) {
  if (l < 0 || l >= static_cast<int>(to_fine.size()) || l >= static_cast<int>(to_coarse.size()) ||
      l + 1 >= static_cast<int>(vertices.size()) || l + 1 >= static_cast<int>(adjacency.size()) ||
      l + 1 >= static_cast<int>(normals.size()) || l + 1 >= static_cast<int>(areas.size()))
    throw std::out_of_range("hierarchy DownsampleVertexGraph error : no level " + std::to_string(l + 1) + ".\n");
  const AdjacentMatrix& adj = adjacency[l];
  const Eigen::MatrixXd& V = vertices[l];
  const Eigen::MatrixXd& N = normals[l];
  const Eigen::VectorXd& A = areas[l];
  const int n = static_cast<int>(V.cols());

  // Candidate pairs, both directions of every link, each vertex its slice.
  std::vector<int> offset(n + 1, 0);
  // Prefix sums give each vertex its own slice, so threads write without overlap and the entry
  // order does not depend on their number.
  for (int i = 0; i < n; ++i) offset[i + 1] = offset[i] + static_cast<int>(adj[i].size());
  std::vector<MergeEntry> entries(offset[n]);
#pragma omp parallel for schedule(static) if (n > PARALLEL_MIN)
  for (int i = 0; i < n; ++i) {
    int k = offset[i];
    for (const NeighbourLink& link : adj[i]) {
      const int j = link.id;
      double ratio = std::max(A[i], A[j]) / std::min(A[i], A[j]);
      // Favours normals that agree and areas that differ: equal unit normals with areas 1 and 4
      // score 4, with equal areas 1.
      double score = N.col(i).dot(N.col(j)) * ratio;
      // 0/0 areas and 0 * inf give NaN, which would break the sort: rank
      // such pairs last.
      if (std::isnan(score)) score = -std::numeric_limits<double>::infinity();
      entries[k++] = {i, j, score};
    }
  }
  sort_by_falling_score(entries);

  std::vector<char> merged(n, 0);
  std::vector<std::pair<int, int>> pairs;
  for (const MergeEntry& e : entries) {
    // A vertex joins at most one pair. This also discards the second direction of a link whose
    // first direction was accepted.
    if (merged[e.i] || merged[e.j]) continue;
    merged[e.i] = merged[e.j] = 1;
    pairs.emplace_back(e.i, e.j);
  }
  const int pair_count = static_cast<int>(pairs.size());
  // Each pair replaces two vertices with one, so 5 vertices with 2 pairs leave 3.
  const int coarse_n = n - pair_count;

  Eigen::MatrixXd& V_p = vertices[l + 1];
  Eigen::MatrixXd& N_p = normals[l + 1];
  Eigen::VectorXd& A_p = areas[l + 1];
  Eigen::MatrixXi& fine = to_fine[l];
  Eigen::VectorXi& coarse = to_coarse[l];
  V_p.resize(3, coarse_n);
  N_p.resize(3, coarse_n);
  A_p.resize(coarse_n);
  fine.resize(2, coarse_n);
  coarse.resize(n);

#pragma omp parallel for schedule(static) if (pair_count > PARALLEL_MIN)
  for (int k = 0; k < pair_count; ++k) {
    const int i = pairs[k].first, j = pairs[k].second;
    const double a_i = A[i], a_j = A[j], sum = a_i + a_j;
    // Weights the position by area, unless the total area is too small to divide by; then the
    // plain midpoint is used.
    if (sum > RCPOVERFLOW)
      V_p.col(k) = (V.col(i) * a_i + V.col(j) * a_j) / sum;
    else
      V_p.col(k) = (V.col(i) + V.col(j)) * 0.5;
    Eigen::Vector3d nrm = N.col(i) * a_i + N.col(j) * a_j;
    const double len = nrm.norm();
    // Opposite normals can cancel out, and zero areas remove both; a fixed unit vector then stands
    // in, which avoids dividing by almost zero.
    N_p.col(k) = len > RCPOVERFLOW ? Eigen::Vector3d(nrm / len) : Eigen::Vector3d::UnitX();
    A_p[k] = sum;
    fine.col(k) << i, j;
    // No vertex is in two pairs, so the parallel iterations write different elements.
    coarse[i] = coarse[j] = k;
  }
  int next = pair_count;
  for (int i = 0; i < n; ++i) {
    if (merged[i]) continue;
    V_p.col(next) = V.col(i);
    N_p.col(next) = N.col(i);
    A_p[next] = A[i];
    // The -1 marks a coarse vertex with a single source; the adjacency step below skips it.
    fine.col(next) << i, -1;
    coarse[i] = next;
    ++next;
  }

  AdjacentMatrix& adj_p = adjacency[l + 1];
  adj_p.assign(coarse_n, {});
  // Each thread gathers into one buffer, sorted by an insertion sort (stable,
  // like the links' few entries need), and each list is allocated once at
  // its size.
#pragma omp parallel if (coarse_n > PARALLEL_MIN)
  {
    std::vector<NeighbourLink> links;
#pragma omp for schedule(static)
    for (int c = 0; c < coarse_n; ++c) {
      links.clear();
      for (int r = 0; r < 2; ++r) {
        const int f = fine(r, c);
        if (f < 0) continue;
        // Links are renamed to coarse ids, which can produce duplicates and links back to c
        // itself.
        for (const NeighbourLink& link : adj[f]) links.emplace_back(coarse[link.id], link.weight);
      }
      for (size_t a = 1; a < links.size(); ++a) {
        const NeighbourLink x = links[a];
        size_t b = a;
        // The strict comparison leaves equal ids in their order, so their weights are summed in
        // the same sequence on every run.
        for (; b > 0 && x.id < links[b - 1].id; --b) links[b] = links[b - 1];
        links[b] = x;
      }
      // Counts the entries that will remain. For c = 2 and sorted ids 1, 1, 2, 4 it is 2: the two
      // links to 1 become one with their summed weight, and the link to 2 is dropped as internal.
      size_t unique = 0;
      for (size_t a = 0; a < links.size(); ++a)
        unique += links[a].id != c && (a == 0 || links[a].id != links[a - 1].id);
      std::vector<NeighbourLink>& out = adj_p[c];
      out.reserve(unique);
      for (const NeighbourLink& link : links) {
        if (link.id == c) continue;
        if (!out.empty() && out.back().id == link.id)
          out.back().weight += link.weight;
        else
          out.push_back(link);
      }
    }
  }
}

// Greedy colouring: vertices are visited in shuffled order and take the lowest colour that no
// linked vertex has yet. With links stored in both directions, no two linked vertices share a
// group.
void Hierarchy::ColorVertexGraph(const AdjacentMatrix& adj, int n, std::vector<std::vector<int>>& out) {
  if (n < 0 || static_cast<int>(adj.size()) != n) bad_input("ColorVertexGraph", "graph size differs from vertex count");
  for (const std::vector<NeighbourLink>& links : adj)
    for (const NeighbourLink& link : links)
      if (link.id < 0 || link.id >= n) bad_input("ColorVertexGraph", "neighbour out of range");
  out.clear();
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  // A local generator, so colouring takes no draws from the member rng that BuildLevels uses for
  // the fields.
  remesh_shared::Pcg32 shuffle;
  // A Fisher-Yates shuffle; the + 1u lets an element stay where it is.
  for (int i = n - 1; i > 0; --i) std::swap(order[i], order[shuffle.next_uint(static_cast<uint32_t>(i) + 1u)]);

  std::vector<int> color(n, -1);
  std::vector<int> members;
  std::vector<char> free_color;
  for (int v : order) {
    free_color.assign(members.size(), 1);
    for (const NeighbourLink& link : adj[v])
      if (color[link.id] >= 0) free_color[color[link.id]] = 0;
    int c = 0;
    while (c < static_cast<int>(free_color.size()) && !free_color[c]) ++c;
    // All existing colours are taken by neighbours, so a new one is opened. With three colours of
    // which 0 and 2 are taken, the scan stops at 1 instead.
    if (c == static_cast<int>(members.size())) members.push_back(0);
    color[v] = c;
    ++members[c];
  }
  out.resize(members.size());
  for (size_t c = 0; c < members.size(); ++c) out[c].reserve(members[c]);
  // Filling by vertex index rather than by visiting order leaves each group in ascending order.
  for (int v = 0; v < n; ++v) out[color[v]].push_back(v);
}

}  // namespace qflow
