/*
 * Builds a stack of vertex graphs, each made from the one below by merging linked vertices in
 * pairs, and colours every level so that its vertices are stored by colour in phases. The calls go
 * in order: set_level0() stores the input, build() alternates downsample_graph() with one of the
 * two colouring functions, and set_scales() then carries per-vertex factors up through the level
 * maps. The hierarchy owns the adjacency matrices and releases them by hand; the other per-level
 * data lives in containers indexed by level. The deterministic flag chooses serial, repeatable
 * steps over parallel ones whose result depends on scheduling.
 */
#include "hierarchy.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "RemeshShared/log_sink.h"

namespace InstantMeshes {

namespace {

// Counts level 0, so build() adds at most 25 levels. A collapse at best halves the vertex count,
// so 25 steps can bring 2^25 vertices down to one. Two components without a link between them
// never reach one vertex; there this cap ends the loop.
constexpr size_t MAX_LEVELS = 26;

// One directed link i -> j. The comparison is reversed on purpose of use: an ascending sort puts
// the highest score first, which is the order in which downsample_graph() picks pairs.
struct Entry {
  uint32_t i, j;
  float score;
  bool operator<(const Entry& other) const { return score > other.score; }
};

// Running result of one task in generate_graph_coloring(): how many colours it knows of and how
// many vertices it gave each. The counts only size the phase lists.
struct ColorData {
  uint8_t color_count = 0;
  std::array<int32_t, 256> vertex_counts{};
};

// Drops what build() and the field solution add on top of the levels'
// vertices, normals, areas and graphs: phases, level maps, fields and
// constraints.
void clear_built(MultiResolutionHierarchy& h) {
  h.phases.clear();
  h.to_coarse.clear();
  h.to_fine.clear();
  h.scales.clear();
  h.positions.clear();
  h.orientations.clear();
  h.orientation_constraints.clear();
  h.position_constraints.clear();
  h.orientation_constraint_weights.clear();
  h.position_constraint_weights.clear();
}

}  // namespace

MultiResolutionHierarchy::MultiResolutionHierarchy() {
  // Room for the maximum number of levels is taken once, so adding a level does not move the
  // matrices of the earlier ones. clear() and resize() to a smaller size keep this capacity.
  for (auto* list : {&vertices, &normals, &positions, &orientations, &orientation_constraints, &position_constraints})
    list->reserve(MAX_LEVELS);
  adjacency.reserve(MAX_LEVELS);
  areas.reserve(MAX_LEVELS);
  orientation_constraint_weights.reserve(MAX_LEVELS);
  position_constraint_weights.reserve(MAX_LEVELS);
  to_coarse.reserve(MAX_LEVELS - 1);
  to_fine.reserve(MAX_LEVELS - 1);
}

MultiResolutionHierarchy::~MultiResolutionHierarchy() { free(); }

void MultiResolutionHierarchy::free() {
  // Clearing the list would only drop the handles, so each graph must be released first. faces,
  // opposite_edges and scale keep their values.
  for (AdjacencyMatrix adj : adjacency) free_adjacency_matrix(adj);
  adjacency.clear();
  vertices.clear();
  normals.clear();
  areas.clear();
  clear_built(*this);
  total_vertices = 0;
  orientations_frozen = positions_frozen = false;
}

// Takes ownership of adj, which free() later releases. It must not be a graph the hierarchy
// already holds, because the old levels are freed before the new one is stored. build() has to
// follow to get phases and coarser levels.
void MultiResolutionHierarchy::set_level0(MatrixXu F, VectorXu E2E, MatrixXf V, MatrixXf N, VectorXf A,
                                          AdjacencyMatrix adj, float s) {
  free();
  faces = std::move(F);
  opposite_edges = std::move(E2E);
  vertices.push_back(std::move(V));
  normals.push_back(std::move(N));
  areas.push_back(std::move(A));
  adjacency.push_back(adj);
  scale = s;
}

bool MultiResolutionHierarchy::build(bool deterministic, const std::function<bool()>& stop) {
  if (vertices.empty() || normals.empty() || areas.empty() || adjacency.empty())
    throw std::runtime_error("MultiResolutionHierarchy::build: level 0 is missing");
  // Discard what an earlier build made.
  for (size_t l = 1; l < adjacency.size(); ++l) free_adjacency_matrix(adjacency[l]);
  // The coarse graphs are released above before their handles are dropped here. Level 0 stays, so
  // build() can be run again without a new set_level0(). Scales do not survive, as clear_built()
  // empties them too.
  adjacency.resize(1);
  vertices.resize(1);
  normals.resize(1);
  areas.resize(1);
  clear_built(*this);

  auto color = [&](AdjacencyMatrix adj, uint32_t n, std::vector<std::vector<uint32_t>>& out) {
    if (deterministic)
      generate_graph_coloring_deterministic(adj, n, out);
    else
      generate_graph_coloring(adj, n, out);
  };

  remesh_log::info() << "Processing level 0 ..";
  phases.emplace_back();
  color(adjacency[0], static_cast<uint32_t>(vertices[0].cols()), phases[0]);
  total_vertices = static_cast<uint32_t>(vertices[0].cols());
  // These four lists get an empty entry per level, here and in the loop, so that a level number
  // indexes them just as it indexes vertices.
  orientation_constraints.emplace_back();
  position_constraints.emplace_back();
  orientation_constraint_weights.emplace_back();
  position_constraint_weights.emplace_back();

  remesh_log::info() << "Building multiresolution hierarchy ..";
  Timer timer;
  for (size_t s = 0; s < MAX_LEVELS - 1; ++s) {
    // Asked once per level, before the collapse, so a stop leaves only complete levels behind. The
    // frozen flags are not reset on this path.
    if (stop && stop()) {
      remesh_log::info() << "Hierarchy construction interrupted.";
      return false;
    }
    MatrixXf V, N;
    VectorXf A;
    MatrixXu toUpper;
    VectorXu toLower;
    AdjacencyMatrix adj = downsample_graph(adjacency[s], vertices[s], normals[s], areas[s], V, N, A, toUpper, toLower,
                                           deterministic);
    std::vector<std::vector<uint32_t>> levelPhases;
    // Until it is pushed onto adjacency, the new graph has no owner. The colouring can throw when
    // it runs out of colours, so the graph is released here before the exception goes on.
    try {
      color(adj, static_cast<uint32_t>(V.cols()), levelPhases);
    } catch (...) {
      free_adjacency_matrix(adj);
      throw;
    }
    total_vertices += static_cast<uint32_t>(V.cols());
    // Must be read before V is moved into vertices below.
    bool done = V.cols() == 1;
    phases.push_back(std::move(levelPhases));
    adjacency.push_back(adj);
    vertices.push_back(std::move(V));
    normals.push_back(std::move(N));
    areas.push_back(std::move(A));
    // Entry s of both maps joins level s to level s + 1, so there is one map fewer than there are
    // levels. to_fine gives the one or two sources of a coarse vertex, to_coarse the target of a
    // fine one.
    to_fine.push_back(std::move(toUpper));
    to_coarse.push_back(std::move(toLower));
    orientation_constraints.emplace_back();
    position_constraints.emplace_back();
    orientation_constraint_weights.emplace_back();
    position_constraint_weights.emplace_back();
    if (done) break;
  }
  orientations_frozen = positions_frozen = false;
  remesh_log::info() << "Hierarchy construction took " << time_string(timer.value()) << ".";
  return true;
}

// Call this after build(), which clears scales and makes the maps used here. An empty vector just
// removes the factors. Each coarse factor is the area-weighted mean of its sources: areas 1 and 3
// with factors 1 and 2 give (1 + 6) / 4 = 1.75.
void MultiResolutionHierarchy::set_scales(VectorXf level0) {
  scales.clear();
  if (level0.size() == 0) return;
  if (levels() == 0 || level0.size() != vertices[0].cols())
    throw std::runtime_error("MultiResolutionHierarchy::set_scales: one factor per level-0 vertex expected");
  scales.push_back(std::move(level0));
  for (size_t l = 0; l + 1 < levels(); ++l) {
    const MatrixXu& toUpper = to_fine[l];
    // Taken anew for each level, since the push_back at the end of the loop may move the elements
    // of scales.
    const VectorXf& S = scales[l];
    const VectorXf& A = areas[l];
    VectorXf next(vertices[l + 1].cols());
    for (Eigen::Index v = 0; v < next.size(); ++v) {
      float sum = 0, weight = 0;
      for (int k = 0; k < 2; ++k) {
        const uint32_t c = toUpper(k, v);
        if (c == INVALID) continue;
        // The tiny weight lets two sources of zero area yield their plain mean instead of the
        // fallback 1. Next to a source of ordinary area it has practically no effect.
        const float w = A[c] > 0 ? A[c] : 1e-30f;
        sum += w * S[c];
        weight += w;
      }
      next[v] = weight > 0 ? sum / weight : 1.0f;
    }
    scales.push_back(std::move(next));
  }
}

// Greedy matching: links are ranked by score, and each vertex joins at most one pair. Merged pairs
// take the coarse indices from 0 to nCollapsed - 1 and the vertices left over follow. For a path
// 0-1-2 where 0-1 ranks first, coarse vertex 0 comes from 0 and 1, and coarse vertex 1 from 2
// alone. The caller owns the returned graph.
AdjacencyMatrix downsample_graph(const AdjacencyMatrix adj, const MatrixXf& V, const MatrixXf& N, const VectorXf& A,
                                 MatrixXf& V_p, MatrixXf& N_p, VectorXf& A_p, MatrixXu& to_upper,
                                 VectorXu& to_lower, bool deterministic, const ProgressCallback&) {
  remesh_log::part() << "  Collapsing .. ";
  Timer timer;
  const uint32_t n = static_cast<uint32_t>(V.cols());
  // The links of all vertices lie in one block, with adj[n] marking its end.
  const size_t nLinks = static_cast<size_t>(adj[n] - adj[0]);

  std::vector<Entry> entries(nLinks);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    for (uint32_t i = range.begin(); i != range.end(); ++i) {
      const float areaI = A[i];
      const Vector3f ni = N.col(i);
      for (Link* link = adj[i]; link != adj[i + 1]; ++link) {
        uint32_t j = link->id;
        float areaJ = A[j];
        // The ratio is at least 1 for positive areas, so with agreeing normals unequal areas rank
        // higher: areas 1 and 4 score 4, equal areas score 1. Opposed normals make the score
        // negative.
        float ratio = areaI > areaJ ? (areaI / areaJ) : (areaJ / areaI);
        float score = ni.dot(N.col(j)) * ratio;
        // Zero areas give no score; such pairs come last (and keep the sort well-formed).
        if (std::isnan(score)) score = -std::numeric_limits<float>::infinity();
        // The link's position in the block is its slot, so tasks never write the same entry and
        // the order before sorting does not depend on scheduling.
        entries[static_cast<size_t>(link - adj[0])] = Entry{i, j, score};
      }
    }
  });

  // Ties are common, as a link and its reverse score the same. A stable sort keeps them in block
  // order; the parallel sort may arrange them differently from run to run.
  if (deterministic)
    std::stable_sort(entries.begin(), entries.end());
  else
    tbb::parallel_sort(entries.begin(), entries.end());

  // Written only in the serial loop below. The bits share storage, so parallel writes would
  // conflict; the later parallel loops only read it.
  std::vector<bool> merged(n, false);
  uint32_t nCollapsed = 0;
  for (size_t k = 0; k < nLinks; ++k) {
    const Entry& e = entries[k];
    // A face with a repeated corner links a vertex to itself: nothing to collapse.
    if (e.i == e.j || merged[e.i] || merged[e.j]) continue;
    merged[e.i] = merged[e.j] = true;
    // Accepted pairs are packed at the front of the same array. nCollapsed never exceeds k, so no
    // entry is overwritten before it has been looked at.
    entries[nCollapsed++] = e;
  }

  const uint32_t vertexCount = n - nCollapsed;
  V_p.resize(3, vertexCount);
  N_p.resize(3, vertexCount);
  A_p.resize(vertexCount);
  to_upper.resize(2, vertexCount);
  to_lower.resize(n);

  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, nCollapsed, GRAIN_SIZE),
                    [&](const tbb::blocked_range<uint32_t>& range) {
                      for (uint32_t k = range.begin(); k != range.end(); ++k) {
                        const Entry& e = entries[k];
                        const float a = A[e.i], b = A[e.j], sum = a + b;
                        // Too small a total area cannot serve as divisor, so the midpoint is taken
                        // instead. The normal below has a similar fallback, the x axis, for when
                        // the weighted normals cancel or vanish.
                        if (sum > RCPOVERFLOW)
                          V_p.col(k) = (V.col(e.i) * a + V.col(e.j) * b) / sum;
                        else
                          V_p.col(k) = (V.col(e.i) + V.col(e.j)) * 0.5f;
                        Vector3f m = N.col(e.i) * a + N.col(e.j) * b;
                        float len = m.norm();
                        if (len > RCPOVERFLOW)
                          for (int c = 0; c < 3; ++c) N_p(c, k) = m[c] / len;
                        else
                          N_p.col(k) = Vector3f::UnitX();
                        // Areas add up, so apart from rounding the total stays the same on every
                        // level.
                        A_p[k] = sum;
                        to_upper.col(k) << e.i, e.j;
                        // Each fine vertex is in at most one pair, so these parallel writes hit
                        // different elements.
                        to_lower[e.i] = k;
                        to_lower[e.j] = k;
                      }
                    });

  auto copyVertex = [&](uint32_t i, uint32_t idx) {
    V_p.col(idx) = V.col(i);
    N_p.col(idx) = N.col(i);
    A_p[idx] = A[i];
    // INVALID in the second row marks a vertex with a single source; gather() and set_scales()
    // test for it.
    to_upper.col(idx) << i, INVALID;
    to_lower[i] = idx;
  };
  if (deterministic) {
    uint32_t offset = nCollapsed;
    for (uint32_t i = 0; i < n; ++i)
      if (!merged[i]) copyVertex(i, offset++);
  } else {
    // Each copy draws a unique index, but which vertex gets which depends on scheduling. The
    // deterministic branch therefore numbers them serially.
    std::atomic<uint32_t> offset(nCollapsed);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE),
                      [&](const tbb::blocked_range<uint32_t>& range) {
                        for (uint32_t i = range.begin(); i != range.end(); ++i)
                          if (!merged[i]) copyVertex(i, offset++);
                      });
  }

  // Coarse links: gather the fine links of a coarse vertex, map their
  // targets, sort and merge duplicates.
  tbb::enumerable_thread_specific<std::vector<Link>> scratch;
  // Sorting brings links to the same coarse vertex together, which the duplicate checks below rely
  // on, as they look only at the previous link.
  auto gather = [&](uint32_t v, std::vector<Link>& buffer) {
    buffer.clear();
    for (int r = 0; r < 2; ++r) {
      uint32_t fine = to_upper(r, v);
      if (fine == INVALID) continue;
      for (Link* link = adj[fine]; link != adj[fine + 1]; ++link) buffer.emplace_back(to_lower[link->id], link->weight);
    }
    std::sort(buffer.begin(), buffer.end());
  };

  std::vector<uint32_t> counts(vertexCount, 0);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, vertexCount, GRAIN_SIZE),
                    [&](const tbb::blocked_range<uint32_t>& range) {
                      std::vector<Link>& buffer = scratch.local();
                      for (uint32_t v = range.begin(); v != range.end(); ++v) {
                        gather(v, buffer);
                        uint32_t count = 0, last = INVALID;
                        for (const Link& l : buffer) {
                          // The link between two merged vertices now points at v itself and is
                          // dropped. These rules must match those of the filling pass, or it would
                          // write past the space allocated for v.
                          if (l.id == v || l.id == last) continue;
                          ++count;
                          last = l.id;
                        }
                        counts[v] = count;
                      }
                    });

  AdjacencyMatrix result = allocate_adjacency_matrix(counts);

  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, vertexCount, GRAIN_SIZE),
                    [&](const tbb::blocked_range<uint32_t>& range) {
                      std::vector<Link>& buffer = scratch.local();
                      for (uint32_t v = range.begin(); v != range.end(); ++v) {
                        gather(v, buffer);
                        Link* out = result[v];
                        Link* written = nullptr;
                        for (const Link& l : buffer) {
                          if (l.id == v) continue;
                          if (written && written->id == l.id) {
                            // Parallel links merge by adding weights: if both sources of v link to
                            // the same coarse vertex with weight 1, the result is one link of
                            // weight 2.
                            written->weight += l.weight;
                          } else {
                            *out = Link(l.id, l.weight);
                            written = out++;
                          }
                        }
                      }
                    });

  remesh_log::info() << "done. (" << n << " -> " << vertexCount << " vertices, took " << time_string(timer.value())
                     << ")";
  return result;
}

// Serial greedy colouring: vertices are visited in shuffled order and take the lowest colour that
// no linked vertex has. On a path 0-1-2 visited as 0, 2, 1, the phases become {0, 2} and {1}.
void generate_graph_coloring_deterministic(const AdjacencyMatrix adj, uint32_t size,
                                           std::vector<std::vector<uint32_t>>& phases, const ProgressCallback&) {
  phases.clear();
  remesh_log::part() << "    Coloring .. ";
  Timer timer;

  std::vector<uint32_t> perm(size);
  for (uint32_t i = 0; i < size; ++i) perm[i] = i;
  Pcg32 rng;
  // Fisher-Yates shuffle: i runs from size - 1 down to 1 and swaps with a slot from 0 to i. Sizes
  // 0 and 1 skip the loop.
  for (uint32_t i = size; i-- > 1;) std::swap(perm[i], perm[rng.next_uint(i + 1)]);

  // A vertex that joins two border fans links to the vertices of one fan
  // only, while those of the other link to it: such one-way links count
  // both ways, or a phase would update a vertex while another reads it.
  std::vector<std::vector<uint32_t>> linkedFrom(size);
  for (uint32_t w = 0; w < size; ++w)
    for (Link* link = adj[w]; link != adj[w + 1]; ++link) {
      const uint32_t v = link->id;
      if (v >= size || v == w) continue;
      bool back = false;
      // Searches the list of v for a link back to w; only links without one are recorded, since
      // the others are found through adj[v] anyway.
      for (Link* other = adj[v]; other != adj[v + 1] && !back; ++other) back = other->id == w;
      if (!back) linkedFrom[v].push_back(w);
    }

  std::vector<int> color(size, -1);
  std::vector<uint8_t> possible;
  std::vector<uint32_t> sizes;
  int colorCount = 0;
  for (uint32_t v : perm) {
    possible.assign(static_cast<size_t>(colorCount), 1);
    for (Link* link = adj[v]; link != adj[v + 1]; ++link) {
      int c = color[link->id];
      if (c >= 0) possible[static_cast<size_t>(c)] = 0;
    }
    for (uint32_t w : linkedFrom[v]) {
      int c = color[w];
      if (c >= 0) possible[static_cast<size_t>(c)] = 0;
    }
    int chosen = -1;
    for (int c = 0; c < colorCount; ++c) {
      if (possible[static_cast<size_t>(c)]) {
        chosen = c;
        break;
      }
    }
    if (chosen < 0) {
      chosen = colorCount++;
      sizes.push_back(0);
    }
    color[v] = chosen;
    ++sizes[static_cast<size_t>(chosen)];
  }

  phases.resize(static_cast<size_t>(colorCount));
  for (int c = 0; c < colorCount; ++c) phases[static_cast<size_t>(c)].reserve(sizes[static_cast<size_t>(c)]);
  // Walking the vertices by index, not by perm, leaves each phase in ascending order.
  for (uint32_t v = 0; v < size; ++v) phases[static_cast<size_t>(color[v])].push_back(v);

  remesh_log::info() << "done. (" << phases.size() << " colors, took " << time_string(timer.value()) << ")";
}

void generate_graph_coloring(const AdjacencyMatrix adj, uint32_t size, std::vector<std::vector<uint32_t>>& phases,
                             const ProgressCallback&) {
  phases.clear();
  remesh_log::part() << "    Coloring .. ";
  Timer timer;

  std::vector<uint32_t> perm(size);
  for (uint32_t i = 0; i < size; ++i) perm[i] = i;
  std::unique_ptr<ByteSpinLock[]> locks(new ByteSpinLock[size]);

  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, size, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& range) {
    Pcg32 rng;
    // Moves the generator on by the start of the range, so that ranges do not all draw the same
    // numbers.
    rng.advance(range.begin());
    for (uint32_t i = range.begin(); i != range.end(); ++i) {
      uint32_t j = i + rng.next_uint(size - i);
      if (j == i) continue;
      // Taking the lower slot first gives all tasks one locking order, so two swaps cannot wait
      // for each other. The locks guard slots of perm here and vertices in the colouring below.
      uint32_t lo = std::min(i, j), hi = std::max(i, j);
      locks[lo].lock();
      locks[hi].lock();
      std::swap(perm[i], perm[j]);
      locks[hi].unlock();
      locks[lo].unlock();
    }
  });

  // 255 means not coloured yet; colours given run from 0 to 253.
  std::vector<uint8_t> color(size, 255);
  tbb::enumerable_thread_specific<std::vector<uint32_t>> scratch;
  using Range = tbb::blocked_range<uint32_t>;
  ColorData result = tbb::parallel_reduce(
      Range(0u, size, GRAIN_SIZE), ColorData(),
      [&](const Range& range, ColorData data) {
        std::vector<uint32_t>& neighborhood = scratch.local();
        std::array<bool, 256> possible;
        for (uint32_t p = range.begin(); p != range.end(); ++p) {
          uint32_t v = perm[p];
          neighborhood.clear();
          neighborhood.push_back(v);
          for (Link* link = adj[v]; link != adj[v + 1]; ++link) neighborhood.push_back(link->id);
          // Locks are taken in ascending order to avoid deadlock. Holding v and its neighbours
          // together keeps a neighbour from choosing its colour while v reads the colours around
          // it.
          std::sort(neighborhood.begin(), neighborhood.end());
          for (uint32_t u : neighborhood) locks[u].lock();

          uint32_t c = data.color_count;
          for (uint32_t k = 0; k < c; ++k) possible[k] = true;
          for (Link* link = adj[v]; link != adj[v + 1]; ++link) {
            uint32_t k = color[link->id];
            if (k == 255) continue;
            // Other tasks may have given colours this one has not counted. With c = 2 and a
            // neighbour of colour 3, colours 2 and 3 are added: 2 stays available, 3 is blocked
            // and c becomes 4.
            while (k >= c) {
              data.vertex_counts[c] = 0;
              possible[c] = true;
              ++c;
            }
            possible[k] = false;
          }
          data.color_count = static_cast<uint8_t>(c);
          int chosen = -1;
          for (uint32_t k = 0; k < c; ++k) {
            if (possible[k]) {
              chosen = static_cast<int>(k);
              break;
            }
          }
          if (chosen >= 0) {
            color[v] = static_cast<uint8_t>(chosen);
            ++data.vertex_counts[static_cast<size_t>(chosen)];
          } else if (c == 254) {
            // The locks have no owner object that would release them on a throw, so they are
            // opened by hand; otherwise tasks waiting for them would spin on.
            for (uint32_t u : neighborhood) locks[u].unlock();
            throw std::runtime_error(
                "Ran out of colors during graph coloring! The input mesh is very likely corrupt.");
          } else {
            color[v] = static_cast<uint8_t>(c);
            data.vertex_counts[c] = 1;
            data.color_count = static_cast<uint8_t>(c + 1);
          }
          for (uint32_t u : neighborhood) locks[u].unlock();
        }
        return data;
      },
      [](const ColorData& a, const ColorData& b) {
        ColorData r;
        // Colour numbers mean the same in every task, so the larger count covers both and the
        // vertices per colour add up.
        r.color_count = std::max(a.color_count, b.color_count);
        for (size_t i = 0; i < 256; ++i) r.vertex_counts[i] = a.vertex_counts[i] + b.vertex_counts[i];
        return r;
      });

  // Classes by the colours actually given (a task's counts only size them).
  uint32_t colors = result.color_count;
  for (uint32_t v = 0; v < size; ++v) colors = std::max<uint32_t>(colors, color[v] + 1u);
  phases.resize(colors);
  for (uint32_t c = 0; c < colors && c < 256; ++c)
    phases[c].reserve(static_cast<size_t>(std::max(0, result.vertex_counts[c])));
  for (uint32_t v = 0; v < size; ++v) phases[color[v]].push_back(v);

  remesh_log::info() << "done. (" << phases.size() << " colors, took " << time_string(timer.value()) << ")";
}

}  // namespace InstantMeshes
