/*
 * Finds a set of edits that makes repeated directed edges unique, and separately counts the
 * borders of a polygon list. The planner works on a copy of the corner lists and runs its three
 * steps in a fixed order, since dropping and flipping change the copy that the next step reads. A
 * dropped face becomes an empty list instead of being erased, so face indices in the plan stay
 * those of the input. Edges are looked up by a packed vertex pair, and union-find groups faces or
 * vertices into connected parts.
 */
#include "edge_pairing.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <unordered_map>

namespace {

using Faces = std::vector<std::vector<int>>;

// The order of the arguments matters: Key(1, 2) and Key(2, 1) differ, so undirected lookups pass
// the smaller vertex first. Going through uint32 keeps a negative w from sign-extending over u.
std::uint64_t Key(int u, int w) { return (std::uint64_t(std::uint32_t(u)) << 32) | std::uint32_t(w); }

// Same corners in the same cyclic order, in either direction.
bool SameCycle(const std::vector<int>& a, const std::vector<int>& b) {
  const std::size_t n = a.size();
  if (b.size() != n) return false;
  const auto at = std::find(b.begin(), b.end(), a[0]);
  if (at == b.end()) return false;
  const std::size_t s = static_cast<std::size_t>(at - b.begin());
  bool forward = true, backward = true;
  // With a = 1 2 3 and b = 3 2 1, s is 2: backward reads b[2], b[1], b[0] = 1 2 3 and matches,
  // while forward fails at j = 1. Adding n before subtracting j keeps the unsigned index from
  // wrapping.
  for (std::size_t j = 0; j < n; ++j) {
    forward = forward && a[j] == b[(s + j) % n];
    backward = backward && a[j] == b[(s + n - j) % n];
  }
  return forward || backward;
}

// The faces along each undirected edge, with the way each runs along it
// (true: from the smaller vertex to the larger).
struct EdgeUse {
  // The edge runs from this corner to the next one, the last corner wrapping to the first.
  int face, corner;
  bool up;
};
std::unordered_map<std::uint64_t, std::vector<EdgeUse>> EdgeUses(const Faces& faces) {
  std::unordered_map<std::uint64_t, std::vector<EdgeUse>> uses;
  for (int f = 0; f < static_cast<int>(faces.size()); ++f) {
    const auto& l = faces[static_cast<std::size_t>(f)];
    for (std::size_t j = 0; j < l.size(); ++j) {
      const int u = l[j], w = l[(j + 1) % l.size()];
      uses[Key(std::min(u, w), std::max(u, w))].push_back({f, static_cast<int>(j), u < w});
    }
  }
  return uses;
}

// Two different faces running opposite ways; a face that meets the same edge twice does not
// qualify.
bool Manifold(const std::vector<EdgeUse>& u) { return u.size() == 2 && u[0].up != u[1].up && u[0].face != u[1].face; }

struct UnionFind {
  std::vector<int> parent;
  explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  int Find(int i) {
    while (parent[std::size_t(i)] != i) i = parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
    return i;
  }
  // The root of b's set stays root. Which member is root depends on join order, so callers may
  // compare or count roots but not read meaning into their index.
  void Join(int a, int b) { parent[std::size_t(Find(a))] = Find(b); }
};

void DropRepeatedFaces(Faces& faces, EdgeRepairPlan& plan) {
  std::unordered_map<std::uint64_t, int> directed;
  for (const auto& l : faces)
    for (std::size_t j = 0; j < l.size(); ++j) ++directed[Key(l[j], l[(j + 1) % l.size()])];
  // Equal corner sets only preselect: 0 1 2 3 and 0 2 1 3 share a key but are different cycles, so
  // SameCycle still decides.
  std::map<std::vector<int>, std::vector<int>> bySet;
  for (int f = 0; f < static_cast<int>(faces.size()); ++f) {
    if (faces[std::size_t(f)].empty()) continue;
    std::vector<int> sorted = faces[std::size_t(f)];
    std::sort(sorted.begin(), sorted.end());
    bySet[sorted].push_back(f);
  }
  for (auto& [set, group] : bySet) {
    std::vector<char> done(group.size(), 0);
    for (std::size_t a = 0; a < group.size(); ++a) {
      if (done[a]) continue;
      std::vector<int> copies{group[a]};
      for (std::size_t b = a + 1; b < group.size(); ++b)
        if (!done[b] && SameCycle(faces[std::size_t(group[a])], faces[std::size_t(group[b])]))
          copies.push_back(group[b]), done[b] = 1;
      if (copies.size() < 2) continue;
      // Keep the copy whose directed edges other faces repeat least.
      int keep = copies[0], best = -1;
      for (int f : copies) {
        const auto& l = faces[std::size_t(f)];
        int clashes = 0;
        for (std::size_t j = 0; j < l.size(); ++j) {
          const std::uint64_t k = Key(l[j], l[(j + 1) % l.size()]);
          int own = 0;
          for (int g : copies) {
            const auto& m = faces[std::size_t(g)];
            for (std::size_t i = 0; i < m.size(); ++i) own += Key(m[i], m[(i + 1) % m.size()]) == k ? 1 : 0;
          }
          // Counts uses by faces outside the copies. For copies 0 1 2 and 2 1 0 beside a face 1 0
          // 3, the first scores 0 and the second 1, because 1 to 0 is also used by the neighbour;
          // the first stays.
          clashes += directed[k] - own;
        }
        if (best < 0 || clashes < best) keep = f, best = clashes;
      }
      for (int f : copies)
        if (f != keep) {
          plan.dropped.push_back(f);
          faces[std::size_t(f)].clear();
        }
    }
  }
  // Groups were visited in order of their corner sets, not of their faces.
  std::sort(plan.dropped.begin(), plan.dropped.end());
}

void FlipAgainstNeighbours(Faces& faces, EdgeRepairPlan& plan) {
  const int n = static_cast<int>(faces.size());
  // Neighbours across two-face edges; true when the two run the same way
  // (one of them must turn).
  std::vector<std::vector<std::pair<int, bool>>> across(faces.size());
  for (const auto& [key, u] : EdgeUses(faces))
    if (u.size() == 2 && u[0].face != u[1].face) {
      const bool clash = u[0].up == u[1].up;
      across[std::size_t(u[0].face)].emplace_back(u[1].face, clash);
      across[std::size_t(u[1].face)].emplace_back(u[0].face, clash);
    }
  // -1 is unvisited, 0 keeps the direction relative to the start face, 1 is turned against it.
  std::vector<int> parity(faces.size(), -1);
  for (int start = 0; start < n; ++start) {
    if (faces[std::size_t(start)].empty() || parity[std::size_t(start)] >= 0) continue;
    std::vector<int> members{start};
    parity[std::size_t(start)] = 0;
    bool orientable = true;
    // members grows during the walk, hence the index loop.
    for (std::size_t k = 0; k < members.size(); ++k) {
      const int f = members[k];
      for (const auto& [g, clash] : across[std::size_t(f)]) {
        const int want = parity[std::size_t(f)] ^ (clash ? 1 : 0);
        if (parity[std::size_t(g)] < 0) {
          parity[std::size_t(g)] = want;
          members.push_back(g);
        } else if (parity[std::size_t(g)] != want) {
          // The walk goes on after a contradiction so that the whole component gets a parity and
          // is not started again from another face.
          orientable = false;
        }
      }
    }
    if (!orientable) continue;
    const auto turned = std::count_if(members.begin(), members.end(), [&](int f) { return parity[std::size_t(f)] == 1; });
    // flip is the parity to turn, the smaller side. With 3 of 5 turned, 6 > 5 picks parity 0; with
    // 2 of 4, 4 > 4 fails and parity 1 turns, so the start face keeps its direction.
    const int flip = 2 * turned > static_cast<long>(members.size()) ? 0 : 1;
    for (int f : members) {
      if (parity[std::size_t(f)] != flip) continue;
      auto& l = faces[std::size_t(f)];
      // Keeps the first corner: 0 1 2 3 becomes 0 3 2 1.
      std::reverse(l.begin() + 1, l.end());
      plan.flipped.push_back(f);
    }
  }
  std::sort(plan.flipped.begin(), plan.flipped.end());
}

void SplitCrowdedEdges(const Faces& faces, int numVertices, EdgeRepairPlan& plan) {
  const auto uses = EdgeUses(faces);
  UnionFind parts(faces.size());
  bool crowded = false;
  for (const auto& [key, u] : uses) {
    // Only manifold edges join parts, so a crowded edge cannot itself make two solids look
    // connected.
    if (Manifold(u)) parts.Join(u[0].face, u[1].face);
    else if (u.size() >= 2) crowded = true;
  }
  if (!crowded) return;
  // The face across each corner's edge, where there is one to walk to.
  std::vector<std::vector<int>> mate(faces.size());
  // -1 means no face to walk to; a face left unpaired at a crowded edge keeps it, and its fan ends
  // there.
  for (std::size_t f = 0; f < faces.size(); ++f) mate[f].assign(faces[f].size(), -1);
  std::vector<int> ends;
  for (const auto& [key, u] : uses) {
    if (Manifold(u)) {
      mate[std::size_t(u[0].face)][std::size_t(u[0].corner)] = u[1].face;
      mate[std::size_t(u[1].face)][std::size_t(u[1].corner)] = u[0].face;
      continue;
    }
    if (u.size() < 2) continue;
    ends.push_back(static_cast<int>(key >> 32));
    ends.push_back(static_cast<int>(key & 0xffffffffu));
    std::vector<EdgeUse> ups, downs;
    for (const EdgeUse& e : u) (e.up ? ups : downs).push_back(e);
    auto byFace = [](const EdgeUse& a, const EdgeUse& b) { return a.face < b.face; };
    std::sort(ups.begin(), ups.end(), byFace);
    std::sort(downs.begin(), downs.end(), byFace);
    std::vector<char> taken(downs.size(), 0);
    auto pair = [&](const EdgeUse& a, std::size_t d) {
      taken[d] = 1;
      mate[std::size_t(a.face)][std::size_t(a.corner)] = downs[d].face;
      mate[std::size_t(downs[d].face)][std::size_t(downs[d].corner)] = a.face;
    };
    std::vector<char> paired(ups.size(), 0);
    // Faces joined through the rest of the surface first, then any.
    for (int round = 0; round < 2; ++round)
      for (std::size_t a = 0; a < ups.size(); ++a) {
        if (paired[a]) continue;
        for (std::size_t d = 0; d < downs.size(); ++d) {
          if (taken[d] || downs[d].face == ups[a].face) continue;
          // For two cubes touching along an edge, round 0 pairs each cube's two faces with each
          // other; round 1 takes whatever is left.
          if (round == 0 && parts.Find(downs[d].face) != parts.Find(ups[a].face)) continue;
          pair(ups[a], d);
          paired[a] = 1;
          break;
        }
      }
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  std::unordered_map<int, std::vector<int>> around;
  for (int f = 0; f < static_cast<int>(faces.size()); ++f)
    for (int v : faces[std::size_t(f)])
      if (std::binary_search(ends.begin(), ends.end(), v)) around[v].push_back(f);
  for (int v : ends) {
    const std::vector<int>& fs = around[v];
    UnionFind fans(fs.size());
    auto slot = [&](int f) { return static_cast<int>(std::find(fs.begin(), fs.end(), f) - fs.begin()); };
    for (std::size_t i = 0; i < fs.size(); ++i) {
      const auto& l = faces[std::size_t(fs[i])];
      const std::size_t k = static_cast<std::size_t>(std::find(l.begin(), l.end(), v) - l.begin());
      // The two edges of the face that meet at v: the one leaving it and the one arriving.
      for (std::size_t c : {k, (k + l.size() - 1) % l.size()}) {
        const int g = mate[std::size_t(fs[i])][c];
        if (g >= 0 && slot(g) < static_cast<int>(fs.size())) fans.Join(static_cast<int>(i), slot(g));
      }
    }
    // The fan of the first face keeps the vertex; each other fan gets a copy.
    std::map<int, int> copyOfFan;
    for (std::size_t i = 0; i < fs.size(); ++i) {
      const int fan = fans.Find(static_cast<int>(i));
      // Faces are listed in ascending order, so the lowest-numbered face at v stays on it. Fans
      // that touch the others only at the point v are split off too.
      if (fan == fans.Find(0)) continue;
      // With numVertices 8 and two copies planned, a new fan gets vertex 10 and newOrigins[2] = v.
      // A fan already in the map keeps its number, and the candidate is ignored.
      auto [it, fresh] = copyOfFan.emplace(fan, numVertices + static_cast<int>(plan.newOrigins.size()));
      if (fresh) plan.newOrigins.push_back(v);
      plan.rewrites.push_back({fs[i], v, it->second});
    }
  }
}

}  // namespace

EdgeRepairPlan PlanEdgeRepair(const std::vector<std::vector<int>>& input, int numVertices) {
  EdgeRepairPlan plan;
  std::unordered_map<std::uint64_t, int> directed;
  bool repeated = false;
  for (const auto& l : input)
    for (std::size_t j = 0; j < l.size(); ++j) repeated = ++directed[Key(l[j], l[(j + 1) % l.size()])] > 1 || repeated;
  // Three faces on an edge must repeat one of its two directions, so this test also catches every
  // crowded edge.
  if (!repeated) return plan;
  Faces faces = input;
  DropRepeatedFaces(faces, plan);
  FlipAgainstNeighbours(faces, plan);
  SplitCrowdedEdges(faces, numVertices, plan);
  return plan;
}

std::int64_t CountBorderLoops(const std::vector<std::vector<int>>& faces, int numVertices) {
  std::unordered_map<std::uint64_t, int> uses;
  auto usable = [&](const std::vector<int>& l) {
    return l.size() >= 3 && std::all_of(l.begin(), l.end(), [&](int v) { return v >= 0 && v < numVertices; });
  };
  for (const auto& l : faces) {
    if (!usable(l)) continue;
    for (std::size_t j = 0; j < l.size(); ++j) {
      const int u = l[j], w = l[(j + 1) % l.size()];
      // A corner repeated in succession spans no edge.
      if (u != w) ++uses[Key(std::min(u, w), std::max(u, w))];
    }
  }
  // A negative numVertices would otherwise turn into a huge size.
  UnionFind loops(static_cast<std::size_t>(std::max(numVertices, 0)));
  std::vector<char> onBorder(static_cast<std::size_t>(std::max(numVertices, 0)), 0);
  for (const auto& [key, n] : uses) {
    if (n != 1) continue;
    const int u = static_cast<int>(key >> 32), w = static_cast<int>(key & 0xffffffffu);
    onBorder[std::size_t(u)] = onBorder[std::size_t(w)] = 1;
    loops.Join(u, w);
  }
  std::int64_t count = 0;
  // Every vertex off the border is its own root too, hence the onBorder test. A lone triangle
  // joins its three vertices under one root and counts 1; two holes meeting at a vertex also count
  // as 1.
  for (int v = 0; v < numVertices; ++v) count += onBorder[std::size_t(v)] && loops.Find(v) == v ? 1 : 0;
  return count;
}
