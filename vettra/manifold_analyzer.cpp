// The topology analysis: half-edge lists, duplicate directed edges, the
// edge table, the fan walk, vertex findings and splits. The edge repair
// steps called from Analyze live in manifold_repair.cpp.
#include "manifold_analyzer.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/queuing_mutex.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "manifold_analyzer_work.h"

using vettra_detail::HalfEdge;
using vettra_detail::IntSet;
using vettra_detail::ParallelFor;

namespace {

std::string FaceText(int f) { return "face " + std::to_string(f); }

// Scratch of one fan-walk worker.
struct FanScratch {
  // Edge ids leaving the vertex, ascending and without repeats, so that a binary search can find
  // them.
  std::vector<int> outs;
  // One flag per entry of outs, set once the walk has consumed that edge.
  std::vector<char> taken;
  // Faces around the vertex, fan after fan; corners holds at the same index the vertex's corner
  // within that face.
  std::vector<int> faces;
  std::vector<int> corners;
  // Start of each fan in faces, then the total: fans of 3 and 4 faces give 0, 3, 7. The number of
  // fans is the size less one.
  std::vector<std::uint64_t> bounds;
  // Face and corner pairs met on the backward walk, in the reverse of their final order.
  std::vector<std::pair<int, int>> collected;
};

// Raised inside a parallel loop; TBB cancels the loop and rethrows the exception on the thread
// that started it.
[[noreturn]] void BrokenWalk(int v) {
  throw std::logic_error("ManifoldAnalyzer: the faces around vertex " + std::to_string(v) +
                         " do not form fans (inconsistent edge table)");
}

}  // namespace

ManifoldAnalyzer::ManifoldAnalyzer(const Tab<int>& vertexIndices_, const Tab<int>& faceOffsets_, int numVertices_)
    : numVertices(numVertices_), vertexIndices(vertexIndices_), faceOffsets(faceOffsets_) {}

// Stops early when a directed edge is repeated: the findings are then only edge findings and the
// vertex count stays 0, because no fans are walked.
ValidationResultList ManifoldAnalyzer::Validate(std::int64_t& nonManifoldVertexCount,
                                                std::int64_t& nonManifoldEdgeCount) {
  ValidationResultList results;
  Analyze(results, nonManifoldVertexCount, nonManifoldEdgeCount, false);
  return results;
}

// Unlike Validate, goes on to the fan walk after repeated edges, and gives each surplus fan a
// vertex of its own by rewriting corners in vertexIndices.
ValidationResultList ManifoldAnalyzer::Repair(std::int64_t& nonManifoldVertexCount, std::int64_t& nonManifoldEdgeCount) {
  ValidationResultList results;
  Analyze(results, nonManifoldVertexCount, nonManifoldEdgeCount, true);
  return results;
}

// The offsets hold one entry more than there are faces; the clamp turns an empty table into 0
// faces instead of -1.
int ManifoldAnalyzer::FaceCount() const { return std::max(faceOffsets.Count() - 1, 0); }

// Works in two passes: a parallel search for the lowest failing face, then a serial recheck of
// that face alone to pick the exception. The later steps index by offset and vertex without checks
// of their own, so this has to run before them.
void ManifoldAnalyzer::CheckInput() const {
  if (numVertices < 0) throw std::invalid_argument("ManifoldAnalyzer: negative vertex count");
  const int faces = FaceCount();
  if (faceOffsets.Count() == 0) {
    if (vertexIndices.Count() != 0) throw std::invalid_argument("ManifoldAnalyzer: corners without face offsets");
    return;
  }
  if (faceOffsets[0] != 0) throw std::invalid_argument("ManifoldAnalyzer: the first face offset is not 0");
  if (faceOffsets[faces] != vertexIndices.Count())
    throw std::invalid_argument("ManifoldAnalyzer: the last face offset is not the corner count");
  const int* off = faceOffsets.data();
  const int* vi = vertexIndices.data();
  const int nv = numVertices;
  // The first face that breaks a requirement, so that the error does not
  // depend on the thread count.
  tbb::enumerable_thread_specific<std::vector<int>> scratch;
  // The value faces stands for no failure. Each range stops at its first failing face or at the
  // best one it was handed, and the minimum joins the ranges.
  const int bad = tbb::parallel_reduce(
      tbb::blocked_range<int>(0, faces, 4096), faces,
      [&](const tbb::blocked_range<int>& r, int first) {
        for (int f = r.begin(); f != r.end() && f < first; ++f) {
          const int begin = off[f], end = off[f + 1];
          // Tested before any corner is read: a face whose offsets run outside the corner list
          // fails here, and the ok in the loop conditions then keeps vi from being read out of
          // bounds.
          bool ok = end - begin >= 3 && begin >= 0 && end <= off[faces];
          for (int c = begin; ok && c < end; ++c) ok = vi[c] >= 0 && vi[c] < nv;
          // Up to 16 corners are compared pair by pair, at most 120 comparisons and no copy;
          // larger faces are sorted in a per-thread buffer.
          if (ok && end - begin <= 16) {
            for (int c = begin; ok && c < end; ++c)
              for (int d = begin; ok && d < c; ++d) ok = vi[d] != vi[c];
          } else if (ok) {
            auto& sorted = scratch.local();
            sorted.assign(vi + begin, vi + end);
            std::sort(sorted.begin(), sorted.end());
            ok = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
          }
          if (!ok) return f;
        }
        return first;
      },
      [](int a, int b) { return std::min(a, b); });
  if (bad == faces) return;
  const int begin = off[bad], end = off[bad + 1];
  // The same tests in the same order as in the search, so the first one that matches is the reason
  // the face failed.
  if (end - begin < 3 || begin < 0 || end > off[faces])
    throw std::invalid_argument("ManifoldAnalyzer: " + FaceText(bad) + " has " + std::to_string(end - begin) +
                                " corners; at least three are required");
  for (int c = begin; c < end; ++c)
    if (vi[c] < 0 || vi[c] >= nv) throw OrbSDK::Util::TabOutOfRangeException(vi[c], nv);
  std::vector<int> sorted(vi + begin, vi + end);
  std::sort(sorted.begin(), sorted.end());
  // Corner count and index range have passed by now, so a repeated vertex is the one cause left
  // and the iterator points at a real pair.
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  throw std::invalid_argument("ManifoldAnalyzer: vertex " + std::to_string(*twice) + " stands at two corners of " +
                              FaceText(bad));
}

// The order of steps matters: half-edges feed the duplicate search, the edge table needs the
// half-edge lists, the fan walk needs the edge table, and splitting uses the fan bounds.
// Compaction comes last since it renumbers edges.
void ManifoldAnalyzer::Analyze(ValidationResultList& results, std::int64_t& nonManifoldVertexCount,
                               std::int64_t& nonManifoldEdgeCount, bool repair) {
  results.ZeroCount();
  nonManifoldVertexCount = 0;
  nonManifoldEdgeCount = 0;
  cornerEdges.ZeroCount();
  edges.ZeroCount();
  vertexFaces.clear();
  vertexCorners.clear();
  // Runs after the outputs are emptied, so an exception leaves no counts, edges or fans of an
  // earlier run behind.
  CheckInput();

  Work work;
  // Each vertex starts as its own origin; vertices added by a split take over the origin of the
  // vertex they came from.
  vertexOrigins.SetCount(numVertices);
  int* origins = vertexOrigins.data();
  ParallelFor(numVertices, 10000, [&](int i) { origins[i] = i; });

  BuildHalfEdges(work);
  FindDuplicates(work, results);
  nonManifoldEdgeCount = work.duplicateCount;
  const bool fixEdges = repair && work.duplicateCount != 0;
  if (fixEdges) DetachDuplicates(work);
  // With repeated directed edges a corner may have several candidates for its reverse, so a
  // two-sided edge record cannot describe the mesh. Validation ends here with the edge table and
  // fans empty.
  if (!repair && work.duplicateCount != 0) return;

  BuildEdgeTable(work);
  if (fixEdges) {
    BuildEdgeSets(work);
    RestitchCopies(work);
  }
  WalkFans(work);

  std::int64_t surplus = 0;
  for (const auto& [v, bounds] : work.multiFans) {
    results.Append(ValidationResult::OfVertex(MeshValidationResults::VertexNonManifold, v));
    // The bounds hold one entry more than the fans, and the first fan keeps the vertex: bounds 0,
    // 3, 7 mean two fans and one extra vertex.
    surplus += static_cast<std::int64_t>(bounds.size()) - 2;
  }
  nonManifoldVertexCount = static_cast<std::int64_t>(work.multiFans.size());
  if (repair && surplus > 0) {
    // Checked in 64 bits before the cast, so neither the cast nor the new vertex total can
    // overflow an int.
    if (surplus > INT_MAX - vertexOrigins.Count())
      throw std::length_error("ManifoldAnalyzer: too many vertices after splitting");
    SplitVertices(work, static_cast<int>(surplus));
  }
  CompactEdges();
}

// A counting sort in two passes over the corners: the first sizes each vertex's list, the second
// fills it. The entry for a corner holds the vertex that follows it in the face, so the list of v
// holds the directed edges leaving v.
void ManifoldAnalyzer::BuildHalfEdges(Work& work) {
  // Each corner is placed into its vertex's list by an atomic cursor, then
  // every list is sorted by face and corner: face order at any thread count.
  const int faces = FaceCount();
  const int* off = faceOffsets.data();
  const int* vi = vertexIndices.data();
  std::vector<std::atomic<int>> cursor(static_cast<std::size_t>(numVertices));
  ParallelFor(numVertices, 10000, [&](int v) { cursor[static_cast<std::size_t>(v)].store(0, std::memory_order_relaxed); });
  ParallelFor(vertexIndices.Count(), 10000,
              [&](int c) { cursor[static_cast<std::size_t>(vi[c])].fetch_add(1, std::memory_order_relaxed); });
  std::vector<int> counts(static_cast<std::size_t>(numVertices));
  for (std::size_t v = 0; v < counts.size(); ++v) {
    counts[v] = cursor[v].load(std::memory_order_relaxed);
    // The counters are reused as insertion positions in the second pass and must start again from
    // 0.
    cursor[v].store(0, std::memory_order_relaxed);
  }
  work.halfEdges.allocate(counts);
  ParallelFor(faces, 8000, [&](int f) {
    const int begin = off[f], deg = off[f + 1] - begin;
    for (int p = 0; p < deg; ++p) {
      const int v = vi[begin + p];
      const int at = cursor[static_cast<std::size_t>(v)].fetch_add(1, std::memory_order_relaxed);
      // The modulo closes the face: in the triangle 4, 7, 9 corner 2 yields the edge from 9 to 4.
      work.halfEdges.placeUnchecked(v, at, counts[static_cast<std::size_t>(v)],
                                    HalfEdge{vi[begin + (p + 1) % deg], f, p});
    }
  });
  ParallelFor(numVertices, 6000, [&](int v) {
    HalfEdge* l = work.halfEdges.list(v);
    // The arrival order depends on thread timing. Which occurrence of an edge counts as the first
    // depends on this order, so it must be fixed before the duplicate search.
    std::sort(l, l + work.halfEdges.size(v), [](const HalfEdge& a, const HalfEdge& b) {
      return a.face != b.face ? a.face < b.face : a.corner < b.corner;
    });
  });
}

// Two entries in one vertex's list with the same next are the same directed edge used twice. Each
// occurrence after the first counts once: next values 5, 8, 5, 5 give duplicates 2 and 3, both
// with first occurrence 0, and two findings. The recorded numbers are positions in the sorted
// half-edge list, not corners or faces.
void ManifoldAnalyzer::FindDuplicates(Work& work, ValidationResultList& results) {
  struct Found {
    int vertex;
    std::vector<int> duplicates;
    std::vector<int> firsts;
  };
  std::atomic<std::int64_t> counter{0};
  tbb::queuing_mutex resultLock;
  const ValidationResult finding = ValidationResult::OfMesh(MeshValidationResults::MeshEdgeNonManifold);
  tbb::enumerable_thread_specific<std::vector<std::pair<int, int>>> scratch;
  tbb::enumerable_thread_specific<std::vector<Found>> found;
  // A worker appends the findings of its vertex range under one hold of the
  // lock; all findings are the same record, so the list is too.
  auto search = [&](int v) -> int {
    const HalfEdge* l = work.halfEdges.list(v);
    const int n = work.halfEdges.size(v);
    if (n < 2) return 0;
    std::vector<int> dups, firsts;
    auto repeated = [&](int duplicate, int first) {
      dups.push_back(duplicate);
      firsts.push_back(first);
    };
    if (n <= 32) {
      for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
          if (l[j].next == l[i].next) {
            repeated(i, j);
            // Stopping at the lowest match pairs a repeat with the first occurrence and keeps a
            // third copy from being counted twice.
            break;
          }
    } else {
      auto& byNext = scratch.local();
      byNext.clear();
      for (int i = 0; i < n; ++i) byNext.emplace_back(l[i].next, i);
      // Sorting by next, then by position, puts equal targets side by side with the earliest
      // occurrence in front. The duplicates therefore come out grouped by target here, but in list
      // order in the short branch.
      std::sort(byNext.begin(), byNext.end());
      for (std::size_t i = 1; i < byNext.size(); ++i) {
        // The inner loop leaves i at the start of the next group, and the outer increment steps
        // past it, so i - 1 is again the first entry of a group.
        std::size_t first = i - 1;
        while (i < byNext.size() && byNext[i].first == byNext[first].first)
          repeated(byNext[i++].second, byNext[first].second);
      }
    }
    const int count = static_cast<int>(dups.size());
    if (count > 0) found.local().push_back(Found{v, std::move(dups), std::move(firsts)});
    return count;
  };
  if (numVertices > 0)
    tbb::parallel_for(
        tbb::blocked_range<int>(0, numVertices, 6000),
        [&](const tbb::blocked_range<int>& r) {
          std::int64_t repeats = 0;
          for (int v = r.begin(); v != r.end(); ++v) repeats += search(v);
          if (repeats == 0) return;
          counter.fetch_add(repeats, std::memory_order_relaxed);
          tbb::queuing_mutex::scoped_lock lock(resultLock);
          for (std::int64_t k = 0; k < repeats; ++k) results.Append(finding);
        },
        tbb::simple_partitioner());
  work.duplicateCount = counter.load();
  if (work.duplicateCount == 0) return;
  // The maps are filled serially after the search. The vertex ranges do not overlap, so a vertex
  // has at most one entry in these lists.
  for (auto& list : found)
    for (Found& f : list) {
      work.duplicates.make(f.vertex).assign(f.duplicates.data(), static_cast<int>(f.duplicates.size()));
      work.firstOccurrences.make(f.vertex).assign(f.firsts.data(), static_cast<int>(f.firsts.size()));
    }
}

// Two passes: the first stores each corner's partner, the second hands out ids and writes the
// records. A record is four ints: face of side 0, face of side 1, corner of side 0, corner of side
// 1, with -1 for a missing side 1.
void ManifoldAnalyzer::BuildEdgeTable(Work& work) {
  // Every corner finds the corner of its reverse directed edge (the first
  // one in the list of the edge's end). An edge is numbered by the first
  // of its corners in list order, so ids follow the first corner that uses
  // the edge; its record's first side is the corner starting at the smaller
  // vertex (the only side of a boundary edge).
  const int corners = vertexIndices.Count();
  const int faces = FaceCount();
  const int* off = faceOffsets.data();
  const int* vi = vertexIndices.data();
  cornerEdges.SetCount(corners);
  int* ce = cornerEdges.data();
  work.halfEdges.indexLongLists();
  std::unique_ptr<int[]> partnerFace(new int[static_cast<std::size_t>(corners)]);
  std::unique_ptr<int[]> partnerCorner(new int[static_cast<std::size_t>(corners)]);
  ParallelFor(faces, 8000, [&](int f) {
    const int begin = off[f], deg = off[f + 1] - begin;
    for (int p = 0; p < deg; ++p) {
      const int v = vi[begin + p], w = vi[begin + (p + 1) % deg];
      // The reverse of the edge from v to w is the entry in w's list whose next is v; a negative
      // result means a boundary edge.
      const int r = work.halfEdges.findNext(w, v);
      ce[begin + p] = -1;
      if (r < 0) {
        partnerFace[static_cast<std::size_t>(begin + p)] = -1;
        partnerCorner[static_cast<std::size_t>(begin + p)] = -1;
      } else {
        const HalfEdge& reverse = work.halfEdges.list(w)[r];
        partnerFace[static_cast<std::size_t>(begin + p)] = reverse.face;
        partnerCorner[static_cast<std::size_t>(begin + p)] = reverse.corner;
      }
    }
  });
  work.halfEdges.dropIndex();

  // Ranks of the numbering corners, by blocks of fixed size.
  constexpr int kBlock = 16384;
  const int blocks = (corners + kBlock - 1) / kBlock;
  std::vector<int> blockStart(static_cast<std::size_t>(blocks) + 1, 0);
  // True for one of the two corners of an edge, provided they name each other as partners. For the
  // triangles 0, 1, 2 and 2, 1, 3, corners 1 and 3 share an edge: corner 1 numbers it as 1 < 3,
  // corner 3 does not.
  auto numbers = [&](int c) {
    const int pf = partnerFace[static_cast<std::size_t>(c)];
    return pf < 0 || c < off[pf] + partnerCorner[static_cast<std::size_t>(c)];
  };
  ParallelFor(blocks, 1, [&](int b) {
    int n = 0;
    for (int c = b * kBlock, end = std::min(corners, (b + 1) * kBlock); c < end; ++c) n += numbers(c) ? 1 : 0;
    blockStart[static_cast<std::size_t>(b) + 1] = n;
  });
  // Turns the counts per block into first ids: counts 3, 5, 2 become 0, 3, 8, 10. Blocks can then
  // number their edges in parallel with the same ids as a serial pass.
  for (int b = 0; b < blocks; ++b) blockStart[static_cast<std::size_t>(b) + 1] += blockStart[static_cast<std::size_t>(b)];
  const int count = blockStart[static_cast<std::size_t>(blocks)];
  // Room for the records the edge repair may append (two per trial).
  if (count > INT_MAX / 8) throw std::length_error("ManifoldAnalyzer: too many edges");
  edges.ZeroCount();
  edges.Resize(count * 2 * 4);
  edges.SetCount(count * 4);
  int* rec = edges.data();
  ParallelFor(blocks, 1, [&](int b) {
    const int first = b * kBlock, end = std::min(corners, (b + 1) * kBlock);
    // Finds the face that holds the block's first corner, since a block may begin inside a face:
    // with offsets 0, 3, 7 corner 3 gives entry 2, less one, so face 1.
    int f = static_cast<int>(std::upper_bound(off, off + faces + 1, first) - off) - 1;
    int id = blockStart[static_cast<std::size_t>(b)];
    for (int c = first; c < end; ++c) {
      while (off[f + 1] <= c) ++f;
      if (!numbers(c)) continue;
      const int p = c - off[f];
      const int pf = partnerFace[static_cast<std::size_t>(c)], pc = partnerCorner[static_cast<std::size_t>(c)];
      ce[c] = id;
      int* r = rec + static_cast<std::size_t>(id++) * 4;
      if (pf < 0) {
        // A boundary edge keeps its face on side 0 whichever end has the smaller vertex; the fan
        // walk and the compaction read side 0 without testing it.
        r[0] = f, r[1] = -1, r[2] = p, r[3] = -1;
        continue;
      }
      // The partner may lie in another block, but that block skips it, so the two do not write the
      // same entry.
      ce[off[pf] + pc] = id - 1;
      if (vi[c] < vi[off[pf] + pc])
        r[0] = f, r[1] = pf, r[2] = p, r[3] = pc;
      else
        r[0] = pf, r[1] = f, r[2] = pc, r[3] = p;
    }
  });
}

// Supplies, for a vertex, the ids of the edges that arrive at it and of those that leave it, read
// from its half-edge list and cornerEdges; the edge table must therefore be complete.
void ManifoldAnalyzer::BuildEdgeSets(Work& work) {
  work.edgeSets.start([this, &work](int v, IntSet& in, IntSet& out) {
    if (v >= work.halfEdges.vertexCount()) return;  // the spare vertex
    std::vector<int> items;
    const HalfEdge* l = work.halfEdges.list(v);
    const int count = work.halfEdges.size(v);
    for (int side = 0; side < 2; ++side) {
      items.clear();
      for (int i = 0; i < count; ++i) {
        const int begin = faceOffsets[l[i].face], deg = faceOffsets[l[i].face + 1] - begin;
        // The edge arriving at a corner belongs to the corner before it; in a face of four
        // corners, corner 0 takes the edge of corner 3.
        const int p = side == 0 ? (l[i].corner - 1 + deg) % deg : l[i].corner;
        items.push_back(cornerEdges[begin + p]);
      }
      (side == 0 ? in : out).assign(items.data(), static_cast<int>(items.size()));
    }
  });
}

// Groups the faces around each vertex into fans, runs of faces joined through edges at that
// vertex. From the lowest unused leaving edge it walks face to face until it returns to the start
// or meets a boundary; at a boundary it also walks the other way from the start. Vertices are
// independent: a worker writes only the entries of its own vertex.
void ManifoldAnalyzer::WalkFans(Work& work) {
  const int n = vertexOrigins.Count();
  vertexFaces.assign(static_cast<std::size_t>(n), {});
  vertexCorners.assign(static_cast<std::size_t>(n), {});
  tbb::enumerable_thread_specific<FanScratch> scratch;
  tbb::enumerable_thread_specific<std::vector<std::pair<int, std::vector<std::uint64_t>>>> multiFans;

  tbb::parallel_for(
      tbb::blocked_range<int>(0, n, 1),
      [&](const tbb::blocked_range<int>& range) {
        FanScratch& s = scratch.local();
        for (int v = range.begin(); v != range.end(); ++v) {
          // The vertex's leaving edges, consumed in ascending order.
          s.outs.clear();
          if (const IntSet* set = work.edgeSets.derivedBefore(v, 1)) {
            s.outs.assign(set->begin(), set->end());
          } else {
            const HalfEdge* l = work.halfEdges.list(v);
            for (int i = 0, count = work.halfEdges.size(v); i < count; ++i)
              s.outs.push_back(cornerEdges[faceOffsets[l[i].face] + l[i].corner]);
            std::sort(s.outs.begin(), s.outs.end());
            // A repeated id would break the bookkeeping: the binary search finds only the first
            // copy, and the other would stay unused and start a fan of its own.
            s.outs.erase(std::unique(s.outs.begin(), s.outs.end()), s.outs.end());
          }
          s.taken.assign(s.outs.size(), 0);
          s.faces.clear();
          s.corners.clear();
          s.bounds.clear();
          std::size_t cursor = 0;
          // Consumes a leaving edge once and rejects an unknown or already used one. Each step of
          // either walk consumes one, so a damaged table ends in an exception instead of an
          // endless loop.
          auto take = [&](int e) {
            auto it = std::lower_bound(s.outs.begin(), s.outs.end(), e);
            if (it == s.outs.end() || *it != e) BrokenWalk(v);
            char& t = s.taken[static_cast<std::size_t>(it - s.outs.begin())];
            if (t) BrokenWalk(v);
            t = 1;
          };
          auto cornerOf = [&](int g, int p) {
            if (vertexIndices[faceOffsets[g] + p] != v) BrokenWalk(v);
            return faceOffsets[g] + p;
          };

          for (;;) {
            while (cursor < s.outs.size() && s.taken[cursor]) ++cursor;
            if (cursor == s.outs.size()) break;
            const std::size_t fanStart = s.faces.size();
            s.bounds.push_back(fanStart);
            const int start = s.outs[cursor];
            // The vertex at which side 0 of the start edge begins. If it is v, side 0 holds the
            // face in which the edge leaves v; otherwise side 1 does.
            const int x = vertexIndices[faceOffsets[edges[start * 4]] + edges[start * 4 + 2]];
            int r = start;
            int k = x == v ? 0 : 1;
            bool open = false;
            for (;;) {  // forward
              const int g = edges[r * 4 + k];
              if (g < 0) {
                open = true;
                break;
              }
              const int p = edges[r * 4 + 2 + k];
              const int deg = faceOffsets[g + 1] - faceOffsets[g];
              s.faces.push_back(g);
              s.corners.push_back(p);
              take(cornerEdges[cornerOf(g, p)]);
              const int pp = (p - 1 + deg) % deg;
              // The edge by which this face arrives at v. The next line picks the side of it that
              // is not this face, which leads to the neighbour, where the same edge leaves v.
              const int e = cornerEdges[faceOffsets[g] + pp];
              k = edges[e * 4] == g && edges[e * 4 + 2] == pp ? 1 : 0;
              r = e;
              if (e == start) break;
            }
            // A closed fan has already visited its faces; only an open one can have more on the
            // other side of the start edge.
            if (!open) continue;
            s.collected.clear();
            r = start;
            k = x == v ? 1 : 0;
            while (edges[r * 4 + k] >= 0) {  // backward
              const int g = edges[r * 4 + k];
              const int u = edges[r * 4 + 2 + k];
              const int deg = faceOffsets[g + 1] - faceOffsets[g];
              // Here the edge arrives at v, so v stands at the corner after u; the walk then
              // crosses the edge leaving v, opposite to the forward direction.
              const int p = (u + 1) % deg;
              const int e = cornerEdges[cornerOf(g, p)];
              s.collected.emplace_back(g, p);
              take(e);
              k = edges[e * 4] == g && edges[e * 4 + 2] == p ? 1 : 0;
              r = e;
            }
            const std::size_t m = s.collected.size();
            // The backward faces go in front in reverse, so an open fan reads from one boundary to
            // the other: forward A, B and backward C, D give D, C, A, B.
            s.faces.insert(s.faces.begin() + static_cast<std::ptrdiff_t>(fanStart), m, 0);
            s.corners.insert(s.corners.begin() + static_cast<std::ptrdiff_t>(fanStart), m, 0);
            for (std::size_t i = 0; i < m; ++i) {
              s.faces[fanStart + i] = s.collected[m - 1 - i].first;
              s.corners[fanStart + i] = s.collected[m - 1 - i].second;
            }
          }
          s.bounds.push_back(s.faces.size());
          const std::size_t vi = static_cast<std::size_t>(v);
          vertexFaces[vi].assign(s.faces.begin(), s.faces.end());
          vertexCorners[vi].assign(s.corners.begin(), s.corners.end());
          if (s.bounds.size() > 2) multiFans.local().emplace_back(v, s.bounds);
        }
      },
      tbb::auto_partitioner());
  work.multiFans.clear();
  for (auto& list : multiFans)
    for (auto& entry : list) work.multiFans.push_back(std::move(entry));
  // The per-thread lists come in no fixed order; sorting by vertex fixes the order of the findings
  // and the numbers of the split vertices.
  std::sort(work.multiFans.begin(), work.multiFans.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  work.edgeSets.stop();  // the walk consumes the edge sets
}

// The first fan keeps vertex x and each further fan gets a new one. With 10 vertices and bounds 0,
// 3, 7, 9 at vertex 5, vertex 10 takes entries 3 to 6, vertex 11 takes 7 and 8, and 5 keeps 0 to
// 2. The surplus must equal the number of further fans, or the new indices would not match the
// table sizes.
void ManifoldAnalyzer::SplitVertices(Work& work, int surplus) {
  int next = vertexOrigins.Count();
  const int total = next + surplus;
  vertexOrigins.SetCount(total);
  // Both tables get their full size before the loop, because faces and corners below are
  // references into them that a later resize could invalidate.
  vertexFaces.resize(static_cast<std::size_t>(total));
  vertexCorners.resize(static_cast<std::size_t>(total));
  for (const auto& [x, bounds] : work.multiFans) {
    const std::vector<int>& faces = vertexFaces[static_cast<std::size_t>(x)];
    const std::vector<int>& corners = vertexCorners[static_cast<std::size_t>(x)];
    for (std::size_t fan = 1; fan + 1 < bounds.size(); ++fan) {
      const int w = next++;
      vertexOrigins[w] = vertexOrigins[x];
      const auto b = static_cast<std::ptrdiff_t>(bounds[fan]), e = static_cast<std::ptrdiff_t>(bounds[fan + 1]);
      auto& wFaces = vertexFaces[static_cast<std::size_t>(w)];
      auto& wCorners = vertexCorners[static_cast<std::size_t>(w)];
      wFaces.assign(faces.begin() + b, faces.begin() + e);
      wCorners.assign(corners.begin() + b, corners.begin() + e);
      for (std::size_t i = 0; i < wFaces.size(); ++i) vertexIndices[faceOffsets[wFaces[i]] + wCorners[i]] = w;
    }
    // Cut down only after the later fans have been copied out of these lists.
    vertexFaces[static_cast<std::size_t>(x)].resize(bounds[1]);
    vertexCorners[static_cast<std::size_t>(x)].resize(bounds[1]);
  }
}

// Removes records whose side 0 face is -1 and closes the gaps in order: if record 1 of 0, 1, 2 is
// dead, 2 becomes 1. The corners on both sides of a moved record are pointed at its new id, so
// cornerEdges and edges stay in step.
void ManifoldAnalyzer::CompactEdges() {
  const int count = edges.Count() / 4;
  std::vector<int> live;
  for (int e = 0; e < count; ++e)
    if (edges[e * 4] != -1) live.push_back(e);
  if (static_cast<int>(live.size()) == count) return;
  Tab<int> compact;
  compact.SetCount(static_cast<int>(live.size()) * 4);
  for (int id = 0; id < static_cast<int>(live.size()); ++id) {
    const int e = live[static_cast<std::size_t>(id)];
    for (int k = 0; k < 4; ++k) compact[id * 4 + k] = edges[e * 4 + k];
    cornerEdges[faceOffsets[edges[e * 4]] + edges[e * 4 + 2]] = id;
    if (edges[e * 4 + 1] != -1) cornerEdges[faceOffsets[edges[e * 4 + 1]] + edges[e * 4 + 3]] = id;
  }
  edges = std::move(compact);
}
