/*
 * Turns a position field on a mesh into a coarse graph whose vertices are lattice points and whose
 * links join neighbouring ones. Input links are classified by the integer lattice offset between
 * their ends: offset zero makes a merge candidate, a unit step makes an output link. Candidates
 * are then merged through a lockable union-find, lowest error first, and the surviving clusters
 * are renumbered. Positions and normals come last, as weighted means over cluster members. Until
 * the renumbering, link lists hold input vertex ids that may be stale, so they must be read
 * through find().
 */
#include "extract_graph.h"

#include <tbb/blocked_range.h>
#include <tbb/concurrent_vector.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "RemeshShared/log_sink.h"
#include "field.h"

namespace InstantMeshes {

namespace {

// Union-find with the lock flag inside each word: bits 0..31 parent, 32..62
// rank, 63 lock.
class ConcurrentUnionFind {
 public:
  // Word i starts as the plain value i: its own parent, rank 0, unlocked.
  explicit ConcurrentUnionFind(uint32_t size) : _data(new std::atomic<uint64_t>[size]) {
    for (uint32_t i = 0; i < size; ++i) _data[i].store(i);
  }

  static uint32_t parent_of(uint64_t w) { return static_cast<uint32_t>(w); }
  static uint32_t rank_of(uint64_t w) { return static_cast<uint32_t>((w >> 32) & 0x7FFFFFFFu); }
  static bool locked(uint64_t w) { return (w >> 63) != 0; }

  // Walks to the root with path halving: an entry is pointed at its grandparent on the way. The
  // result of the exchange is ignored because it merely shortens the path; if another thread
  // changed the word meanwhile, the old link still leads to the root. The upper half is carried
  // over so rank and lock survive.
  uint32_t find(uint32_t i) {
    for (;;) {
      uint64_t w = _data[i].load();
      uint32_t p = parent_of(w);
      if (p == i) return i;
      uint32_t pp = parent_of(_data[p].load());
      if (pp != p) {
        uint64_t shortened = (w & 0xFFFFFFFF00000000ull) | pp;
        _data[i].compare_exchange_strong(w, shortened);
        i = pp;
      } else {
        i = p;
      }
    }
  }

  uint32_t rank(uint32_t i) const { return rank_of(_data[i].load()); }

  // Succeeds only while r is an unlocked root. The exchange also fails if the word changed after
  // the load, so a root absorbed in between cannot be locked by mistake.
  bool try_lock(uint32_t r) {
    uint64_t w = _data[r].load();
    if (locked(w) || parent_of(w) != r) return false;
    return _data[r].compare_exchange_strong(w, w | (1ull << 63));
  }

  // Returns the root that was locked, which may differ from i; that value is the one to unlock.
  uint32_t lock(uint32_t i) {
    for (;;) {
      uint32_t r = find(i);
      if (try_lock(r)) return r;
    }
  }

  void unlock(uint32_t r) { _data[r].fetch_and(~(1ull << 63)); }

  // Survivor of a union of roots a and b.
  uint32_t survivor(uint32_t a, uint32_t b) const {
    // Equal ranks fall back to the smaller index, so the choice does not depend on argument order.
    uint32_t ra = rank(a), rb = rank(b);
    if (ra != rb) return ra > rb ? a : b;
    return std::min(a, b);
  }

  // Both roots locked by the caller; releases both.
  uint32_t unite(uint32_t a, uint32_t b) {
    // Storing fresh words without bit 63 is what releases the locks. The absorbed root is
    // redirected first, while the survivor is still locked. Example: roots 3 and 7, both rank 0,
    // leave 7 with parent 3 and rank 0, and 3 as a root of rank 1.
    uint32_t ra = rank(a), rb = rank(b);
    uint32_t w = survivor(a, b), absorbed = w == a ? b : a;
    uint32_t rw = w == a ? ra : rb, rAbs = w == a ? rb : ra;
    if (ra == rb) ++rw;
    _data[absorbed].exchange((static_cast<uint64_t>(rAbs) << 32) | w);
    _data[w].exchange((static_cast<uint64_t>(rw) << 32) | w);
    return w;
  }

 private:
  std::unique_ptr<std::atomic<uint64_t>[]> _data;
};

struct Candidate {
  uint32_t a, b;
  float weight;
};

struct WeightedEdgeComparator {
  bool operator()(const Candidate& x, const Candidate& y) const { return x.weight < y.weight; }
};

// A failed exchange reloads current, so the sum is retried on the fresh value. Order of addition
// varies between threads, and with it the rounding; serial loops avoid that.
inline void atomic_add(float& target, float value) {
  std::atomic_ref<float> ref(target);
  float current = ref.load();
  while (!ref.compare_exchange_weak(current, current + value)) {
  }
}

template <typename Body>
void loop(uint32_t n, bool serial, const Body& body) {
  if (serial) {
    for (uint32_t i = 0; i < n; ++i) body(i);
  } else {
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, n, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& r) {
      for (uint32_t i = r.begin(); i != r.end(); ++i) body(i);
    });
  }
}

}  // namespace

void extract_graph(const MultiResolutionHierarchy& mRes, int rosy, int posy,
                   std::vector<std::vector<TaggedLink>>& adj_new, MatrixXf& O_new, MatrixXf& N_new,
                   const std::set<uint32_t>& crease_in, std::set<uint32_t>& crease_out, bool deterministic,
                   bool remove_spurious_vertices, bool remove_unnecessary_edges) {
  const MatrixXf& V = mRes.vertices[0];
  const MatrixXf& N = mRes.normals[0];
  const MatrixXf& O = mRes.positions[0];
  const MatrixXf& Q = mRes.orientations[0];
  const VectorXf CW =
      mRes.position_constraint_weights.empty() ? VectorXf() : mRes.position_constraint_weights[0];
  const AdjacencyMatrix adj = mRes.adjacency[0];
  const float scale = mRes.scale, invScale = 1.0f / scale;
  const bool local = !mRes.scales.empty();
  const uint32_t nf = static_cast<uint32_t>(V.cols());

  OrientationMatch omatch = rosy == 2 ? orientation_match_extrinsic_2
                            : rosy == 4 ? orientation_match_extrinsic_4
                                        : orientation_match_extrinsic_6;
  PositionIndex pindex = posy == 4 ? position_coords_extrinsic_4 : position_coords_extrinsic_3;

  Timer timer;
  adj_new.clear();
  adj_new.resize(nf);
  ConcurrentUnionFind uf(nf);
  tbb::concurrent_vector<Candidate> candidates;
  candidates.reserve(static_cast<uint32_t>(2.5f * static_cast<float>(nf)));
  std::vector<uint16_t> collapseCount(nf, 0);

  const size_t linkCount = nf > 0 ? static_cast<size_t>(adj[nf] - adj[0]) : 0;
  remesh_log::part() << "Step 1: Classifying " << linkCount << " edges " << (deterministic ? "" : "in parallel ")
                     << ".. ";
  loop(nf, deterministic, [&](uint32_t i) {
    // No unions exist yet, so this locks vertex i itself and guards adj_new[i] against threads
    // that append from a lower index. The second lock below is taken on a higher index, and this
    // rising order prevents deadlock.
    uf.lock(i);
    for (Link* link = adj[i]; link != adj[i + 1]; ++link) {
      const uint32_t j = link->id;
      if (j < i) continue;
      auto q = omatch(Q.col(i), N.col(i), Q.col(j), N.col(j));
      float error = 0;
      const float s = local ? mRes.link_scale(0, i, j) : scale;
      auto a = pindex(V.col(i), N.col(i), q.first, O.col(i), V.col(j), N.col(j), q.second, O.col(j), s, 1.0f / s,
                      &error);
      // Lattice offset between the two ends. (0,0) means the same output vertex, (1,0) an output
      // link, and (2,0) is too far and dropped. (1,1) is the diagonal of a quad, so it is dropped
      // for posy 4 but kept otherwise.
      Vector2i d = a.first - a.second;
      if (d.cwiseAbs().maxCoeff() > 1) continue;
      if (posy == 4 && std::abs(d.x()) == 1 && std::abs(d.y()) == 1) continue;
      if (d == Vector2i::Zero()) {
        // An undefined error sorts last (and keeps the sort well-formed).
        candidates.push_back(Candidate{i, j, std::isnan(error) ? std::numeric_limits<float>::infinity() : error});
      } else {
        uf.lock(j);
        adj_new[i].emplace_back(j);
        adj_new[j].emplace_back(i);
        uf.unlock(j);
      }
    }
    uf.unlock(i);
  });
  remesh_log::info() << "done. (took " << time_string(timer.reset_value()) << ")";

  std::vector<Candidate> sorted(candidates.begin(), candidates.end());
  candidates.clear();
  remesh_log::part() << "Step 2: Collapsing " << sorted.size() << " edges .. ";
  if (deterministic)
    std::stable_sort(sorted.begin(), sorted.end(), WeightedEdgeComparator());
  else if (sorted.size() < 500)
    std::sort(sorted.begin(), sorted.end(), WeightedEdgeComparator());
  else
    tbb::parallel_sort(sorted.begin(), sorted.end(), WeightedEdgeComparator());

  std::atomic<uint32_t> nConflicts(0), next(0);
  loop(static_cast<uint32_t>(sorted.size()), deterministic, [&](uint32_t) {
    // The shared counter, not the loop index, picks the candidate, so threads take pairs in order
    // of rising error whatever range they were given.
    const Candidate& c = sorted[next++];
    uint32_t u = c.a, v = c.b;
    // Locks both roots, lower index first. If the second lock fails, the first is released before
    // retrying, so two threads cannot wait on each other. When both ends already share a root, the
    // second try_lock meets this thread's own lock and the pair is finished.
    for (;;) {
      if (v < u) std::swap(u, v);
      u = uf.find(u);
      if (!uf.try_lock(u)) continue;
      v = uf.find(v);
      if (uf.try_lock(v)) break;
      uf.unlock(u);
      if (u == v) return;
    }
    // Two clusters joined by an output link must stay apart, or the merge would swallow that link.
    // Checking one list is enough because links are entered at both ends.
    for (const TaggedLink& l : adj_new[u]) {
      if (uf.find(l.id) == v) {
        uf.unlock(u);
        uf.unlock(v);
        ++nConflicts;
        return;
      }
    }
    std::vector<uint32_t> targets;
    targets.reserve(adj_new[u].size() + adj_new[v].size());
    for (const TaggedLink& l : adj_new[u]) targets.push_back(uf.find(l.id));
    for (const TaggedLink& l : adj_new[v]) targets.push_back(uf.find(l.id));
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    targets.erase(std::remove_if(targets.begin(), targets.end(), [&](uint32_t t) { return t == u || t == v; }),
                  targets.end());
    // The survivor is determined before the union so that the merged list is stored under the
    // index unite() will keep; the held locks keep the ranks, and thus the answer, unchanged. The
    // other list is emptied, which later marks that vertex as absorbed.
    const uint32_t w = uf.survivor(u, v), other = w == u ? v : u;
    std::vector<TaggedLink>().swap(adj_new[other]);
    std::vector<TaggedLink>& list = adj_new[w];
    list.clear();
    for (uint32_t t : targets) list.emplace_back(t);
    list.shrink_to_fit();
    // Counts merges, one less than the members: clusters of 3 and 2 members give 2 + 1 + 1 = 4.
    collapseCount[w] = static_cast<uint16_t>(collapseCount[u] + collapseCount[v] + 1);
    // Must come last, since it releases both roots and other threads may then read the list and
    // count.
    uf.unite(u, v);
  });
  remesh_log::info() << "done. (ignored " << nConflicts << " conflicting edges, took "
                     << time_string(timer.reset_value()) << ")";

  remesh_log::part() << "Step 3: Assigning vertices .. ";
  std::vector<uint32_t> rootMap(nf, INVALID);
  uint32_t nVertices = 0;
  float avgCollapses = 0;
  for (uint32_t i = 0; i < nf; ++i) {
    // An empty list means absorbed or without links; neither gets an output vertex. The rest are
    // compacted in place, which works because nVertices never passes i: if only 0 and 3 have
    // lists, 3 moves to slot 1 and rootMap[3] becomes 1.
    if (adj_new[i].empty()) continue;
    if (i != nVertices) {
      adj_new[nVertices].swap(adj_new[i]);
      std::vector<TaggedLink>().swap(adj_new[i]);
      collapseCount[nVertices] = collapseCount[i];
    }
    rootMap[i] = nVertices;
    avgCollapses += static_cast<float>(collapseCount[nVertices]);
    ++nVertices;
  }
  adj_new.resize(nVertices);
  adj_new.shrink_to_fit();
  avgCollapses /= static_cast<float>(nVertices);

  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, nVertices, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& r) {
    std::vector<uint32_t> targets;
    for (uint32_t k = r.begin(); k != r.end(); ++k) {
      targets.clear();
      // Old id to current root to output index. Several old ids may land on one cluster, hence the
      // duplicate removal. Each k rewrites its own list, so no locks are needed.
      for (const TaggedLink& l : adj_new[k]) targets.push_back(rootMap[uf.find(l.id)]);
      std::sort(targets.begin(), targets.end());
      targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
      adj_new[k].clear();
      for (uint32_t t : targets) adj_new[k].emplace_back(t);
    }
  });
  remesh_log::info() << "done. (" << nVertices << " vertices, took " << time_string(timer.reset_value()) << ")";

  if (remove_spurious_vertices) {
    remesh_log::part() << "Step 3a: Removing spurious vertices .. ";
    // With local steps a vertex gathers members in proportion to its step
    // squared: each member counts 1 / factor^2 against the mean.
    std::vector<float> members;
    // A tenth of the mean: with 20 merges on average, vertices with 2 or fewer are removed.
    float threshold = avgCollapses / 10.0f;
    if (local) {
      members.assign(nVertices, 0.0f);
      for (uint32_t i = 0; i < nf; ++i) {
        const uint32_t k = rootMap[uf.find(i)];
        if (k != INVALID) members[k] += 1.0f / (mRes.scales[0][i] * mRes.scales[0][i]);
      }
      double sum = 0;
      for (float m : members) sum += m;
      threshold = nVertices > 0 ? static_cast<float>(sum / nVertices) / 10.0f : 0.0f;
    }
    uint32_t removed = 0;
    for (uint32_t k = 0; k < nVertices; ++k) {
      if ((local ? members[k] : static_cast<float>(collapseCount[k])) <= threshold) {
        // Removes the links from both ends to keep the lists symmetric. The vertex keeps its
        // index, so rootMap stays valid, and remains without links.
        for (const TaggedLink& l : adj_new[k]) {
          std::vector<TaggedLink>& other = adj_new[l.id];
          other.erase(std::remove_if(other.begin(), other.end(), [&](const TaggedLink& x) { return x.id == k; }),
                      other.end());
        }
        adj_new[k].clear();
        ++removed;
      }
    }
    remesh_log::info() << "done. (removed " << removed << " vertices, took " << time_string(timer.reset_value()) << ")";
  }

  remesh_log::part() << "Step 4: Assigning positions to vertices .. ";
  O_new.setZero(3, nVertices);
  N_new.setZero(3, nVertices);
  crease_out.clear();
  // Input creases are input vertex ids; clusters that got no output vertex are skipped.
  for (uint32_t c : crease_in) {
    if (c >= nf) continue;
    uint32_t r = uf.find(c);
    if (rootMap[r] != INVALID) crease_out.insert(rootMap[r]);
  }
  std::vector<float> weightSum(nVertices, 0.0f);
  VectorXf S_new;  // local factors of the output vertices
  if (local) S_new.setZero(nVertices);
  ByteSpinLock creaseLock;
  loop(nf, deterministic, [&](uint32_t i) {
    const uint32_t r = uf.find(i);
    const uint32_t k = rootMap[r];
    if (k == INVALID) return;
    const float inv = local ? 1.0f / mRes.scale_at(0, i) : invScale;
    // Gaussian weight of the distance from a vertex to its lattice position, in steps: at a third
    // of a step it is exp(-1), about 0.37, at half a step exp(-2.25), about 0.11. Members near
    // their lattice point thus dominate the mean.
    const float w = std::exp(inv * (O.col(i) - V.col(i)).squaredNorm() * inv * -9.0f);
    if (local) atomic_add(S_new[k], w * mRes.scales[0][i]);
    // A constrained member makes its whole cluster a crease vertex. The lock is needed because
    // std::set does not allow concurrent inserts.
    if (CW.size() > 0 && CW[i] != 0) {
      LockGuard<ByteSpinLock> guard(creaseLock);
      crease_out.insert(k);
    }
    for (int c = 0; c < 3; ++c) {
      atomic_add(O_new(c, k), w * O(c, i));
      atomic_add(N_new(c, k), w * N(c, i));
    }
    atomic_add(weightSum[k], w);
  });
  for (uint32_t k = 0; k < nVertices; ++k) {
    if (weightSum[k] == 0) {
      remesh_log::warning() << "Warning: vertex " << k << " did not receive any contributions!";
      continue;
    }
    O_new.col(k) /= weightSum[k];
    N_new.col(k) /= N_new.col(k).norm();
    if (local) S_new[k] /= weightSum[k];
  }
  // The negated test also catches NaN; such vertices fall back to the neutral factor 1.
  if (local)
    for (uint32_t k = 0; k < nVertices; ++k)
      if (!(S_new[k] > 0)) S_new[k] = 1.0f;
  remesh_log::info() << "done. (took " << time_string(timer.reset_value()) << ")";

  if (remove_unnecessary_edges)
    snap_and_remove_edges(adj_new, O_new, N_new, crease_out, scale, posy, timer, local ? &S_new : nullptr);
  // Runs last, so it works on the lists and positions as the optional edge removal leaves them.
  orient_edges(O_new, N_new, adj_new, timer);
}

}  // namespace InstantMeshes
