// Working structures of one ManifoldAnalyzer run, shared by the topology
// steps and the edge repair steps. Private to the analyser's sources.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "manifold_analyzer.h"
#include "orb_tab.h"

namespace vettra_detail {

// Runs body(i) for i in [0, n) in pieces of at most `grain` indices.
template <typename Body>
void ParallelFor(int n, int grain, const Body& body) {
  if (n <= 0) return;
  tbb::parallel_for(
      tbb::blocked_range<int>(0, n, static_cast<std::size_t>(std::max(grain, 1))),
      [&](const tbb::blocked_range<int>& r) {
        for (int i = r.begin(); i != r.end(); ++i) body(i);
      },
      tbb::simple_partitioner());
}

// Ordered set of ints as a sorted array; sets here hold a vertex's few
// edges or duplicate indices, so most stay inside the object.
class IntSet {
 public:
  bool empty() const { return _items.Count() == 0; }
  int size() const { return _items.Count(); }
  const int* begin() const { return _items.begin(); }
  const int* end() const { return _items.end(); }
  int* begin() { return _items.begin(); }
  int* end() { return _items.end(); }
  int smallest() const { return _items[0]; }
  int largest() const { return _items[_items.Count() - 1]; }

  bool contains(int x) const {
    const int* it = std::lower_bound(begin(), end(), x);
    return it != end() && *it == x;
  }
  bool insert(int x) {
    const int* it = std::lower_bound(begin(), end(), x);
    if (it != end() && *it == x) return false;
    _items.Insert(static_cast<int>(it - begin()), 1, &x);
    return true;
  }
  bool erase(int x) {
    const int* it = std::lower_bound(begin(), end(), x);
    if (it == end() || *it != x) return false;
    _items.Delete(static_cast<int>(it - begin()), 1);
    return true;
  }
  // Replaces from by to when from is present.
  void replace(int from, int to) {
    if (erase(from)) insert(to);
  }
  void clear() { _items.ZeroCount(); }
  // Takes unsorted items, possibly repeated.
  void assign(const int* items, int n) {
    _items.ZeroCount();
    _items.Append(n, items);
    std::sort(_items.begin(), _items.end());
    const int kept = static_cast<int>(std::unique(_items.begin(), _items.end()) - _items.begin());
    _items.Delete(kept, _items.Count() - kept);
  }
  bool operator==(const IntSet& o) const { return _items == o._items; }

 private:
  SmallTab<int, 6> _items;
};

// Per-vertex sets that stay empty for almost every vertex.
class SparseSets {
 public:
  bool empty() const { return _sets.empty(); }
  const IntSet& get(int v) const {
    auto it = _sets.find(v);
    return it == _sets.end() ? _empty : it->second;
  }
  IntSet* find(int v) {
    auto it = _sets.find(v);
    return it == _sets.end() ? nullptr : &it->second;
  }
  IntSet& make(int v) { return _sets[v]; }
  // The vertices that have a set, ascending.
  std::vector<int> vertices() const {
    std::vector<int> keys;
    keys.reserve(_sets.size());
    for (const auto& entry : _sets) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

 private:
  std::unordered_map<int, IntSet> _sets;
  static inline const IntSet _empty{};
};

// Per vertex the edges entering it (side 0) and leaving it (side 1). A
// vertex's pair is derived from its half-edge list when first asked for;
// whoever changes a corner or a corner's edge first asks for the pairs of
// the vertices whose derivation that change would alter. References to a
// set stay valid while other sets are added.
class EdgeSetTable {
 public:
  using Deriver = std::function<void(int v, IntSet& in, IntSet& out)>;
  void start(Deriver derive) {
    _sets.clear();
    _derive = std::move(derive);
  }
  void stop() {
    _sets.clear();
    _derive = nullptr;
  }
  bool active() const { return static_cast<bool>(_derive); }
  IntSet& get(int v, int side) {
    auto it = _sets.find(v);
    if (it == _sets.end()) {
      it = _sets.emplace(v, std::array<IntSet, 2>()).first;
      _derive(v, it->second[0], it->second[1]);
    }
    return it->second[static_cast<std::size_t>(side)];
  }
  // The set when it has been asked for before, else null; safe to call
  // from several threads while nothing asks for new sets.
  const IntSet* derivedBefore(int v, int side) const {
    auto it = _sets.find(v);
    return it == _sets.end() ? nullptr : &it->second[static_cast<std::size_t>(side)];
  }
  void forget(int v) { _sets.erase(v); }
  const std::unordered_map<int, std::array<IntSet, 2>>& sets() const { return _sets; }

  // table[side].at(v) and table[side][v] give get(v, side).
  struct Side {
    EdgeSetTable* table;
    int side;
    IntSet& at(std::size_t v) const { return table->get(static_cast<int>(v), side); }
    IntSet& operator[](std::size_t v) const { return at(v); }
  };
  Side operator[](int side) { return Side{this, side}; }

 private:
  std::unordered_map<int, std::array<IntSet, 2>> _sets;
  Deriver _derive;
};

// Leaves plain items uninitialised on resize, for buffers that are written
// in full right after.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// One corner of a vertex: the vertex at the following corner, the face and
// the vertex's corner position in it.
struct HalfEdge {
  int next;
  int face;
  int corner;
};

// Per-vertex half-edge lists in one pool. A list only shrinks in place or is
// replaced by a list appended at the end of the pool.
class HalfEdgeLists {
 public:
  int vertexCount() const { return static_cast<int>(_start.size()); }
  int size(int v) const { return _count.at(v); }
  HalfEdge* list(int v) { return _pool.data() + _start.at(v); }
  const HalfEdge* list(int v) const { return _pool.data() + _start.at(v); }
  HalfEdge& at(int v, int i) {
    if (i < 0 || i >= size(v)) throw OrbSDK::Util::TabOutOfRangeException(i, size(v));
    return list(v)[i];
  }
  int find(int v, int face, int corner) const {
    const HalfEdge* l = list(v);
    for (int i = 0, n = size(v); i < n; ++i)
      if (l[i].face == face && l[i].corner == corner) return i;
    return -1;
  }
  // First triple of v whose next vertex is w, or -1.
  int findNext(int v, int w) const {
    const int n = size(v);
    if (n > kLongList && !_index.empty()) {
      const auto& byNext = _index.at(v);
      auto it = std::lower_bound(byNext.begin(), byNext.end(), std::pair<int, int>(w, -1));
      return it != byNext.end() && it->first == w ? it->second : -1;
    }
    const HalfEdge* l = list(v);
    for (int i = 0; i < n; ++i)
      if (l[i].next == w) return i;
    return -1;
  }
  // Sorted (next vertex, index) pairs of the long lists, so that findNext
  // stays logarithmic around vertices of high valence. Valid until a list
  // changes; dropIndex forgets it.
  void indexLongLists() {
    _index.clear();
    for (int v = 0, n = vertexCount(); v < n; ++v)
      if (size(v) > kLongList) _index.emplace(v, std::vector<std::pair<int, int>>());
    std::vector<std::pair<const int, std::vector<std::pair<int, int>>>*> entries;
    for (auto& entry : _index) entries.push_back(&entry);
    ParallelFor(static_cast<int>(entries.size()), 1, [&](int k) {
      const int v = entries[static_cast<std::size_t>(k)]->first;
      auto& byNext = entries[static_cast<std::size_t>(k)]->second;
      const HalfEdge* l = list(v);
      for (int i = 0, n = size(v); i < n; ++i) byNext.emplace_back(l[i].next, i);
      std::sort(byNext.begin(), byNext.end());
    });
  }
  void dropIndex() { _index.clear(); }

  // Lists from per-vertex counts: each list gets room for its count and
  // starts empty.
  void allocate(const std::vector<int>& counts) {
    const std::size_t n = counts.size();
    _start.assign(n, 0);
    _count.assign(n, 0);
    std::size_t total = 0;
    for (std::size_t v = 0; v < n; ++v) {
      _start[v] = static_cast<std::int64_t>(total);
      total += static_cast<std::size_t>(counts[v]);
    }
    _pool.clear();
    _pool.resize(total);  // every slot is placed by the fill
  }
  // Places h at position i of v's list and sets the list's length to n
  // (for fills that know every position).
  void placeUnchecked(int v, int i, int n, const HalfEdge& h) {
    _pool[static_cast<std::size_t>(_start[v] + i)] = h;
    _count[v] = n;
  }

  void growTo(int n) {
    _start.resize(static_cast<std::size_t>(n), static_cast<std::int64_t>(_pool.size()));
    _count.resize(static_cast<std::size_t>(n), 0);
  }
  void shrinkTo(int n) {
    _start.resize(static_cast<std::size_t>(n));
    _count.resize(static_cast<std::size_t>(n));
  }
  // Replaces v's list by items[0, n).
  void assign(int v, const HalfEdge* items, int n) {
    if (n <= _count.at(v)) {
      std::copy(items, items + n, _pool.begin() + _start[v]);
    } else {
      _start[v] = static_cast<std::int64_t>(_pool.size());
      _pool.insert(_pool.end(), items, items + n);
    }
    _count[v] = n;
  }
  // Removes item i of v's list; later items move down one place.
  void remove(int v, int i) {
    HalfEdge* l = list(v);
    const int n = size(v);
    if (i < 0 || i >= n) throw OrbSDK::Util::TabOutOfRangeException(i, n);
    std::copy(l + i + 1, l + n, l + i);
    --_count[v];
  }

 private:
  std::vector<std::int64_t> _start;
  std::vector<int> _count;
  std::vector<HalfEdge, UninitialisedAllocator<HalfEdge>> _pool;
  static constexpr int kLongList = 32;
  std::unordered_map<int, std::vector<std::pair<int, int>>> _index;
};

}  // namespace vettra_detail

struct ManifoldAnalyzer::Work {
  vettra_detail::HalfEdgeLists halfEdges;
  // Per vertex the duplicate set and the first-occurrence set; only the
  // vertices where a directed edge repeats have them.
  vettra_detail::SparseSets duplicates;
  vettra_detail::SparseSets firstOccurrences;
  std::int64_t duplicateCount = 0;
  // Active only while the edge repair runs; the fan walk reads the sets of
  // the vertices the repair touched and derives the others.
  vettra_detail::EdgeSetTable edgeSets;
  // The vertices with more than one fan, ascending, with their fan
  // boundaries (positions into vertexFaces[v]: 0, end of the first fan, ...).
  std::vector<std::pair<int, std::vector<std::uint64_t>>> multiFans;
};
