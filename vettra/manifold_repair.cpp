// Repair of directed edges that occur more than once, inside
// ManifoldAnalyzer::Repair. Detaching moves the corners of surplus
// occurrences onto new vertices (two at most per occurrence) until every
// directed edge is unique; re-stitching then joins back pairs of opposite
// boundary edges between copies of the same two input vertices wherever
// that makes no directed edge repeat. What stays apart shows up as vertices
// with several fans, which the analysis splits afterwards.
//
// Only the choice of the occurrences to detach runs in parallel; the rest
// is serial, so the repaired tables do not depend on the thread count.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <stdexcept>
#include <utility>

#include "manifold_analyzer.h"
#include "manifold_analyzer_work.h"

using vettra_detail::HalfEdge;
using vettra_detail::IntSet;
using vettra_detail::ParallelFor;

namespace {

// Holds references, so relabelled corners and appended edge records show at once. Everything but
// boundary needs an edge whose first face is not -1, since that face indexes faceOffsets.
struct EdgeView {
  Tab<int>& vertexIndices;
  Tab<int>& faceOffsets;
  Tab<int>& edges;

  int degree(int f) const { return faceOffsets[f + 1] - faceOffsets[f]; }
  int& vertexAt(int f, int p) { return vertexIndices[faceOffsets[f] + p]; }
  // Stitching retires an edge by setting its first face to -1; such an edge must not pass as
  // boundary, because callers hold lists of ids taken before the stitch.
  bool boundary(int e) const { return edges[e * 4] != -1 && edges[e * 4 + 1] == -1; }
  // Start and end of an edge, read from its first side.
  std::pair<int, int> ends(int e) {
    const int f = edges[e * 4], p = edges[e * 4 + 2];
    return {vertexAt(f, p), vertexAt(f, (p + 1) % degree(f))};
  }
  // x must be an end of e; for a different vertex the start is returned unchecked.
  int otherEnd(int e, int x) {
    const auto [s, t] = ends(e);
    return s == x ? t : s;
  }
  // The end of a boundary edge at (first corner + side): its start for
  // side 0 (an edge entering a vertex), its end for side 1.
  int endOnSide(int e, int side) {
    const int f = edges[e * 4];
    return vertexAt(f, (edges[e * 4 + 2] + side) % degree(f));
  }
};

}  // namespace

void ManifoldAnalyzer::DetachDuplicates(Work& work) {
  // Choose further occurrences to detach.
  // Only vertices with repeats have first occurrences (and a duplicate set,
  // the only thing a task writes).
  std::atomic<int> extra{0};
  const std::vector<int> repeating = work.duplicates.vertices();
  ParallelFor(static_cast<int>(repeating.size()), 6000, [&](int i) {
    const int a = repeating[static_cast<std::size_t>(i)];
    IntSet* dups = work.duplicates.find(a);
    // A first occurrence with an opposite edge is detached too, except that when both directions
    // repeat only the lower vertex gives its own up. If 2->5 and 5->2 both repeat, a = 2 passes on
    // 2 < 5, while a = 5 fails both tests and the first 5->2 stays.
    for (int t : work.firstOccurrences.get(a)) {
      const int b = work.halfEdges.at(a, t).next;
      const int u = work.halfEdges.findNext(b, a);
      if (u >= 0 && (a < b || !work.firstOccurrences.get(b).contains(u))) {
        dups->insert(t);
        extra.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });

  // Upper bound, summed in 64 bits so that it cannot wrap before the check: 10 vertices with 3
  // surplus and 1 extra occurrence reserve 10 + 2 * 4 = 18 slots. The unused ones are cut off
  // after the loop.
  const std::int64_t room = static_cast<std::int64_t>(numVertices) + 2 * (work.duplicateCount + extra.load());
  if (room > INT_MAX) throw std::length_error("ManifoldAnalyzer: too many vertices for the edge repair");
  const int total = static_cast<int>(room);
  vertexOrigins.SetCount(total);
  int* origins = vertexOrigins.data();
  ParallelFor(total - numVertices, 10000, [&](int i) { origins[numVertices + i] = -1; });
  work.halfEdges.growTo(total);

  int newVertex = numVertices;
  std::vector<HalfEdge> kept;
  std::vector<int> detached;
  for (int v : repeating) {
    IntSet& dups = *work.duplicates.find(v);
    if (dups.empty()) continue;
    const int n = work.halfEdges.size(v);
    // Starting behind the last duplicate keeps the remaining half-edges in cyclic order. With n =
    // 6 and duplicates 1 and 4, start is 5: items 5, 0 are kept before 1, then 2, 3 before 4.
    int start = (dups.largest() + 1) % n;
    kept.clear();
    detached.assign(dups.begin(), dups.end());
    for (int t : detached) {
      for (int i = start; i != t; i = (i + 1) % n) kept.push_back(work.halfEdges.at(v, i));
      start = (t + 1) % n;
      DetachHalfEdge(work, v, t, newVertex);
    }
    work.halfEdges.assign(v, kept.data(), static_cast<int>(kept.size()));
    dups.clear();
  }
  vertexOrigins.SetCount(newVertex);
  work.halfEdges.shrinkTo(newVertex);
}

// Gives half-edge t of v its own start and end vertex. For face (3, 7, 9) and half-edge 3->7 with
// 100 as the next free vertex, the face becomes (100, 101, 9), 7->9 moves to the list of 101, and
// the half-edge 9->3 gets 100 as its next vertex.
void ManifoldAnalyzer::DetachHalfEdge(Work& work, int v, int t, int& newVertex) {
  // Taken by value: the assign calls below can grow the pool and move its items.
  const HalfEdge triple = work.halfEdges.at(v, t);
  const int b = triple.next, f = triple.face, p = triple.corner;
  const int deg = faceOffsets[f + 1] - faceOffsets[f];
  const int cp = faceOffsets[f] + p, cq = faceOffsets[f] + (p + 1) % deg;

  // The corner may already sit on a new vertex, made when the preceding half-edge of the face was
  // detached. That vertex is then reused, which keeps the two detached edges of the face
  // connected.
  const bool madeNv = vertexIndices[cp] == v;
  int nv = vertexIndices[cp];
  if (madeNv) {
    nv = newVertex++;
    vertexIndices[cp] = nv;
    vertexOrigins[nv] = vertexOrigins[v];
  }
  int nb = -1;
  if (vertexIndices[cq] == b) {
    nb = newVertex++;
    vertexIndices[cq] = nb;
    vertexOrigins[nb] = vertexOrigins[b];
  }
  const HalfEdge moved{vertexIndices[cq], f, p};
  work.halfEdges.assign(nv, &moved, 1);
  if (nb >= 0) MoveNextHalfEdge(work, nb, f, (p + 1) % deg);
  if (madeNv) {
    const int pp = (p - 1 + deg) % deg;
    const int pv = vertexIndices[faceOffsets[f] + pp];
    const int j = work.halfEdges.find(pv, f, pp);
    // A preceding half-edge that still waits for its own detaching keeps the old next vertex. Its
    // turn compares that value with the corner to see that the corner has moved; an updated value
    // would make it create a second vertex.
    if (j >= 0 && !work.duplicates.get(pv).contains(j)) work.halfEdges.at(pv, j).next = nv;
  }
}

// Follows a corner that has just moved from b to nb by moving the half-edge leaving it, so that
// the lists agree with vertexIndices.
void ManifoldAnalyzer::MoveNextHalfEdge(Work& work, int nb, int face, int nextCorner) {
  const int b = vertexOrigins[nb];
  const int j = work.halfEdges.find(b, face, nextCorner);
  if (j < 0) return;
  IntSet* dups = work.duplicates.find(b);
  // A duplicate stays in b's list, since b's own turn finds it by index and then puts it on nb.
  if (dups != nullptr && dups->contains(j)) return;
  const HalfEdge triple = work.halfEdges.at(b, j);
  work.halfEdges.assign(nb, &triple, 1);
  work.halfEdges.remove(b, j);
  // Removal shifted the later items down, so duplicate indices above j follow: {2, 5} with j = 3
  // becomes {2, 4}. As j is not in the set, it stays sorted and free of repeats.
  if (dups != nullptr)
    for (int& d : *dups)
      if (d > j) --d;
}

// Stitching a onto b would merge a's start with b's end and a's end with b's start. It is refused
// when two vertices to be merged share a neighbour in the same direction: if 4->9 and 12->9 exist,
// merging 4 into 12 would make 12->9 occur twice.
bool ManifoldAnalyzer::CanStitch(Work& work, int a, int b) {
  EdgeView view{vertexIndices, faceOffsets, edges};
  const auto [sA, eA] = view.ends(a);
  const auto [sB, eB] = view.ends(b);
  std::vector<int> neighbours;
  for (const auto& [x, y] : {std::pair{sA, eB}, std::pair{eA, sB}}) {
    if (x == y) continue;
    for (int side = 0; side < 2; ++side) {
      neighbours.clear();
      for (int e : work.edgeSets[side].at(static_cast<std::size_t>(x))) neighbours.push_back(view.otherEnd(e, x));
      std::sort(neighbours.begin(), neighbours.end());
      for (int e : work.edgeSets[side].at(static_cast<std::size_t>(y)))
        if (std::binary_search(neighbours.begin(), neighbours.end(), view.otherEnd(e, y))) return false;
    }
  }
  return true;
}

// Makes b the interior edge and retires a; the ends of a are absorbed by those of b, so argument
// order decides which vertices survive. Both must be boundary edges, and CanStitch should have
// accepted them.
void ManifoldAnalyzer::Stitch(Work& work, int a, int b) {
  EdgeView view{vertexIndices, faceOffsets, edges};
  auto& sets = work.edgeSets;
  const auto [sA, eA] = view.ends(a);
  const auto [sB, eB] = view.ends(b);
  // Sets are derived on first request, so all four pairs must exist before corners are relabelled.
  for (int v : {sA, eA, sB, eB}) sets.get(v, 0);
  for (const auto& [x, y] : {std::pair{sA, eB}, std::pair{eA, sB}}) {
    const auto xi = static_cast<std::size_t>(x), yi = static_cast<std::size_t>(y);
    if (x != y) {
      // Each face corner at x has an edge leaving it, so the leaving set reaches them all. An
      // interior edge also has a side starting at its far end, which the comparison with x leaves
      // alone.
      for (int e : sets[1].at(xi))
        for (int side = 0; side < 2; ++side) {
          const int f = edges[e * 4 + side];
          if (f == -1) continue;
          int& at = view.vertexAt(f, edges[e * 4 + 2 + side]);
          if (at == x) at = y;
        }
      for (int side = 0; side < 2; ++side) {
        for (int e : sets[side].at(xi)) sets[side].at(yi).insert(e);
        sets[side][xi].clear();
      }
    }
    // b already stands on one side of y, and a, either its own or just taken over from x, on the
    // other. After the replacement b is in both sets, as an interior edge has to be.
    for (int side = 0; side < 2; ++side) sets[side].at(yi).replace(a, b);
  }
  edges[b * 4 + 1] = edges[a * 4];
  edges[b * 4 + 3] = edges[a * 4 + 2];
  // The record stays in the table so that other edge ids keep their meaning.
  edges[a * 4] = -1;
  edges[a * 4 + 2] = -1;
  cornerEdges[faceOffsets[edges[b * 4 + 1]] + edges[b * 4 + 3]] = b;

  // Close the seams at the vertices that absorbed another one.
  auto zip = [&](int y) {
    const auto yi = static_cast<std::size_t>(y);
    // Collected before anything changes, because closing a seam edits the sets being read. The
    // ordered map makes the closing order independent of hashing.
    std::map<int, std::pair<int, int>> byEnd;
    for (int side = 0; side < 2; ++side)
      for (int e : sets[side].at(yi)) {
        if (!view.boundary(e)) continue;
        auto it = byEnd.try_emplace(view.otherEnd(e, y), -1, -1).first;
        (side == 0 ? it->second.first : it->second.second) = e;
      }
    for (const auto& [l, pair] : byEnd) {
      const auto [entering, leaving] = pair;
      if (entering == -1 || leaving == -1) continue;
      // l may not have been asked for yet, and its sets have to be derived before cornerEdges
      // changes.
      sets.get(l, 0);
      edges[leaving * 4 + 1] = edges[entering * 4];
      edges[leaving * 4 + 3] = edges[entering * 4 + 2];
      edges[entering * 4] = -1;
      edges[entering * 4 + 2] = -1;
      cornerEdges[faceOffsets[edges[leaving * 4 + 1]] + edges[leaving * 4 + 3]] = leaving;
      sets[0][yi].replace(entering, leaving);
      sets[1].at(static_cast<std::size_t>(l)).replace(entering, leaving);
    }
  };
  if (sA != eB) zip(eB);
  if (eA != sB) zip(sB);
}

// Breadth-first search across interior edges. Components are numbered by their lowest face, and a
// face is labelled when queued, so it is queued once.
int ManifoldAnalyzer::LabelFaceComponents(Tab<int>& components) {
  const int faces = FaceCount();
  components.SetCount(faces);
  int* comp = components.data();
  ParallelFor(faces, 10000, [&](int f) { comp[f] = -1; });
  int count = 0;
  std::vector<int> frontier, next;
  for (int f = 0; f < faces; ++f) {
    if (components[f] != -1) continue;
    components[f] = count;
    frontier.assign(1, f);
    while (!frontier.empty()) {
      next.clear();
      for (int g : frontier) {
        const int begin = faceOffsets[g], deg = faceOffsets[g + 1] - begin;
        for (int p = 0; p < deg; ++p) {
          const int e = cornerEdges[begin + p];
          const int other = edges[e * 4] == g && edges[e * 4 + 2] == p ? edges[e * 4 + 1] : edges[e * 4];
          if (other != -1 && components[other] == -1) {
            components[other] = count;
            next.push_back(other);
          }
        }
      }
      frontier.swap(next);
    }
    ++count;
  }
  return count;
}

// Only this corner leaves its vertex; other faces there stay put. The old edge records are saved
// in the result for UndoJoin.
ManifoldAnalyzer::Trial ManifoldAnalyzer::TryJoin(Work& work, int g, int k, int spare) {
  EdgeView view{vertexIndices, faceOffsets, edges};
  auto& sets = work.edgeSets;
  const int deg = view.degree(g);
  Trial trial;
  trial.face = g;
  trial.corner = k;
  trial.vertex = view.vertexAt(g, k);
  const auto ui = static_cast<std::size_t>(trial.vertex), si = static_cast<std::size_t>(spare);
  for (int v : {trial.vertex, view.vertexAt(g, (k - 1 + deg) % deg), view.vertexAt(g, (k + 1) % deg), spare})
    sets.get(v, 0);
  // Side 0 the edge entering the corner, side 1 the edge leaving it; an
  // interior edge is split, the spare's side getting a new record.
  for (int side = 0; side < 2; ++side) {
    Trial::Moved& m = trial.moved[side];
    m.corner = side == 0 ? (k - 1 + deg) % deg : k;
    m.edge = cornerEdges[faceOffsets[g] + m.corner];
    for (int i = 0; i < 4; ++i) m.record[i] = edges[m.edge * 4 + i];
    m.added = -1;
    m.other = -1;
    // Only the direction used by face g is removed. The face across an interior edge still uses
    // the vertex in the other direction.
    sets[side].at(ui).erase(m.edge);
    if (edges[m.edge * 4 + 1] == -1) {
      sets[side].at(si).insert(m.edge);
      continue;
    }
    // A boundary edge keeps its face in the first slot, so the remaining face moves up when g held
    // it.
    if (edges[m.edge * 4] == g && edges[m.edge * 4 + 2] == m.corner) {
      edges[m.edge * 4] = edges[m.edge * 4 + 1];
      edges[m.edge * 4 + 2] = edges[m.edge * 4 + 3];
    }
    edges[m.edge * 4 + 1] = -1;
    edges[m.edge * 4 + 3] = -1;
    m.added = edges.Count() / 4;
    const int record[4] = {g, -1, m.corner, -1};
    edges.Append(4, record);
    cornerEdges[faceOffsets[g] + m.corner] = m.added;
    sets[side][si].insert(m.added);
    m.other = view.vertexAt(g, (m.corner + side) % deg);
    // Seen from the far end the direction is reversed, hence 1 - side.
    sets[1 - side].at(static_cast<std::size_t>(m.other)).replace(m.edge, m.added);
  }
  vertexOrigins[spare] = vertexOrigins[trial.vertex];
  view.vertexAt(g, k) = spare;
  return trial;
}

// Must run before any other edge is appended or changed: it drops the added records from the end
// of the table and writes saved ones back.
void ManifoldAnalyzer::UndoJoin(Work& work, const Trial& trial, int spare) {
  auto& sets = work.edgeSets;
  const auto ui = static_cast<std::size_t>(trial.vertex), si = static_cast<std::size_t>(spare);
  int appended = 0;
  for (int side = 0; side < 2; ++side) {
    const Trial::Moved& m = trial.moved[side];
    sets[side].at(ui).insert(m.edge);
    sets[side].at(si).clear();
    // A boundary edge was not split; it only changed sets, so its record needs no restoring.
    if (m.added == -1) continue;
    ++appended;
    sets[1 - side].at(static_cast<std::size_t>(m.other)).replace(m.added, m.edge);
    cornerEdges[faceOffsets[trial.face] + m.corner] = m.edge;
    for (int i = 0; i < 4; ++i) edges[m.edge * 4 + i] = m.record[i];
  }
  edges.SetCount(edges.Count() - 4 * appended);
  vertexOrigins[spare] = -1;
  vertexIndices[faceOffsets[trial.face] + trial.corner] = trial.vertex;
}

// Two passes: the first grows each added copy by single face corners across edges that share an
// end, the second merges whole vertices where both ends of the edges may be different copies.
void ManifoldAnalyzer::RestitchCopies(Work& work) {
  EdgeView view{vertexIndices, faceOffsets, edges};
  auto& sets = work.edgeSets;
  const int count = vertexOrigins.Count();
  // The copies of an input vertex: itself, then the vertices added for it
  // in ascending order. Split vertices are those with added copies.
  std::vector<std::pair<int, int>> added;
  for (int i = numVertices; i < count; ++i) added.emplace_back(vertexOrigins[i], i);
  std::sort(added.begin(), added.end());
  auto copiesOf = [&](int x, std::vector<int>& out) {
    out.assign(1, x);
    // With added pairs (3, 10), (3, 12), (5, 11), the copies of 3 are 3, 10, 12.
    auto it = std::lower_bound(added.begin(), added.end(), std::pair<int, int>(x, -1));
    for (; it != added.end() && it->first == x; ++it) out.push_back(it->second);
  };
  std::vector<int> split;
  for (const auto& [origin, vertex] : added)
    if (split.empty() || split.back() != origin) split.push_back(origin);
  std::vector<int> xCopies, yCopies;

  // The spare vertex holds one face corner during a trial join.
  const int spare = count;
  vertexOrigins.Append(-1);

  std::vector<int> work_list, candidates;
  for (int x : split) {
    copiesOf(x, xCopies);
    for (std::size_t ci = 1; ci < xCopies.size(); ++ci) {
      const int c = xCopies[ci];
      for (int s = 0; s < 2; ++s) {
        const IntSet& cSet = sets[s].at(static_cast<std::size_t>(c));
        work_list.assign(cSet.begin(), cSet.end());
        // Indexed because successful joins append to work_list while it is walked.
        for (std::size_t ai = 0; ai < work_list.size(); ++ai) {
          const int a = work_list[ai];
          if (!view.boundary(a)) continue;
          const int w = view.endOnSide(a, s);
          const IntSet& wSet = sets[s].at(static_cast<std::size_t>(w));
          candidates.assign(wSet.begin(), wSet.end());
          for (int b : candidates) {
            if (!view.boundary(b)) continue;
            const int g = edges[b * 4], deg = view.degree(g);
            // The corner of b's face away from w: for a quad with first corner 3, side 0 gives 3
            // and side 1 gives (3 + 1) % 4 = 0.
            const int k = (edges[b * 4 + 2] + s) % deg;
            const int u = view.vertexAt(g, k);
            if (vertexOrigins[u] != vertexOrigins[c]) continue;

            const Trial trial = TryJoin(work, g, k, spare);
            if (!CanStitch(work, b, a)) {
              UndoJoin(work, trial, spare);
              continue;
            }
            // A copy, since the stitch changes the set; comparing with it finds the edges the
            // joined corner brought along, which are tried next.
            const IntSet before = sets[s].at(static_cast<std::size_t>(c));
            // With b first, the spare is absorbed by c and is empty again for the next trial.
            Stitch(work, b, a);
            vertexOrigins[spare] = -1;
            for (int e : sets[s][static_cast<std::size_t>(c)])
              if (!before.contains(e)) work_list.push_back(e);
            break;
          }
        }
      }
    }
  }
  vertexOrigins.SetCount(count);
  // The spare's id lies past the vertex table again, so its sets must not remain.
  sets.forget(spare);

  Tab<int> components;
  // Runs after the first pass, whose stitches connect faces that were apart.
  LabelFaceComponents(components);

  // Rejoin copies whose boundary edges match within one component.
  std::vector<std::pair<int, int>> pairs;
  IntSet used;
  std::vector<int> boundary;
  for (int x : split) {
    copiesOf(x, xCopies);
    for (std::size_t ci = 1; ci < xCopies.size(); ++ci) {
      const int c = xCopies[ci];
      for (int s = 0; s < 2; ++s) {
        pairs.clear();
        used.clear();
        const IntSet& cSet = sets[s].at(static_cast<std::size_t>(c));
        boundary.assign(cSet.begin(), cSet.end());
        for (int b : boundary) {
          if (!view.boundary(b)) continue;
          const int d = view.endOnSide(b, s);
          const int origin = vertexOrigins[d];
          // Edges whose far end is the input vertex itself are left out; here both ends must be
          // added copies.
          if (origin == d) continue;
          const int component = components[edges[b * 4]];
          bool paired = false;
          copiesOf(origin, yCopies);
          for (int y : yCopies) {
            // Edges sharing the far end d were candidates of the first pass already.
            if (y == d) continue;
            for (int h : sets[s].at(static_cast<std::size_t>(y))) {
              // used keeps one edge from being promised to two partners, as nothing is stitched
              // until the list is complete.
              if (!view.boundary(h) || used.contains(h) || components[edges[h * 4]] != component) continue;
              if (vertexOrigins[view.endOnSide(h, s)] != vertexOrigins[c]) continue;
              if (!CanStitch(work, b, h)) continue;
              pairs.emplace_back(b, h);
              used.insert(h);
              paired = true;
              break;
            }
            if (paired) break;
          }
        }
        // An earlier join of the list can close or merge what a later pair
        // was chosen for; such a pair is dropped rather than stitched.
        for (const auto& [b, h] : pairs)
          if (view.boundary(b) && view.boundary(h) && CanStitch(work, b, h)) Stitch(work, b, h);
      }
    }
  }
}
