/*
 * Counts pairs of conflicting triangles by spreading face boxes over a uniform grid and testing
 * pairs that share a cell. CountCrossingFaces maps nodes at equal positions to one index, drops
 * flat and non-finite faces and hands the rest to CountConflictingFaces. There the boxes set the
 * cell size, their cell ranges give one entry per face and cell, and SortByCell gathers the
 * entries of a cell into a run. Runs are searched in parallel blocks that keep their own results
 * and share one counter for the early stop. SameAsJudged stands apart: it compares faces and
 * points with an already judged set.
 */
#include "Unit_CrossingFaces.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_ParallelBlocks.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_TB_FaceTests.h"

namespace {

constexpr const char* kUnit = "Unit_CrossingFaces";

using TB_FaceTests::TPoint;
using TB_FaceTests::TTri;

struct TBox {
  TPoint Lo, Hi;
};

struct TEntry {
  std::uint64_t Cell;
  std::int32_t Face;
};

// Sorts Entries by cell, keeping the face order within a cell: least
// significant digits first, 16 bits a pass, as many passes as Cells needs.
void SortByCell(std::vector<TEntry>& entries, std::uint64_t cells) {
  std::vector<TEntry> other(entries.size());
  // The highest key is cells - 1, so 65536 cells need one pass and 65537 need two, while a single
  // cell needs none. Cells must be at least 1, as 0 would wrap to the largest value.
  for (int shift = 0; shift < 64 && (cells - 1) >> shift != 0; shift += 16) {
    std::vector<std::size_t> start(65537, 0);
    // Counts go one slot up, so after the running sum start[d] is the place of the first entry
    // with digit d. Filling from there in input order keeps the passes stable, without which a
    // later digit would undo the earlier ones.
    for (const TEntry& e : entries) ++start[((e.Cell >> shift) & 0xFFFF) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (const TEntry& e : entries) other[start[(e.Cell >> shift) & 0xFFFF]++] = e;
    entries.swap(other);
  }
}

}  // namespace

std::int64_t CountCrossingFaces(TQGM_VirtualMesh& Mesh, std::int64_t Stop) {
  const std::int32_t nodeCount = Mesh.GetNodeCount();
  std::vector<TPoint> p(static_cast<std::size_t>(nodeCount));
  std::vector<std::int32_t> order;
  order.reserve(p.size());
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    const TQGM_Node* n = Mesh.GetNode(i);
    p[static_cast<std::size_t>(i)] = {n->x, n->y, n->z};
    // NaN has no place in an ordering and would break the sort, so a non-finite node stays out and
    // keeps standing for itself.
    if (std::isfinite(n->x) && std::isfinite(n->y) && std::isfinite(n->z)) order.push_back(i);
  }
  // Each node stands for the first node at its position.
  std::vector<std::int32_t> same(p.size());
  for (std::int32_t i = 0; i < nodeCount; ++i) same[static_cast<std::size_t>(i)] = i;
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    const TPoint &u = p[static_cast<std::size_t>(a)], &v = p[static_cast<std::size_t>(b)];
    // The index breaks ties, so the lowest index leads its group and the loop below passes it on:
    // nodes 7, 2 and 5 at one position all become 2.
    return u != v ? u < v : a < b;
  });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const auto prev = static_cast<std::size_t>(order[k - 1]), cur = static_cast<std::size_t>(order[k]);
    if (p[prev] == p[cur]) same[cur] = same[prev];
  }
  order = {};

  // Faces of non-zero area with finite corners.
  std::vector<TTri> faces;
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) {
    const TQGM_Face* f = Mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    const TQGM_FaceNodes n = QGM_GetFaceNodes(f);
    TTri t;
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
      LUM_ASSERT(n[k]->tag >= 0 && n[k]->tag < nodeCount, kUnit);  // tags must be the node indices
      t[k] = same[static_cast<std::size_t>(n[k]->tag)];
      const TPoint& q = p[static_cast<std::size_t>(t[k])];
      finite = finite && std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]);
    }
    if (!finite || TB_FaceTests::IsFlat(p[t[0]], p[t[1]], p[t[2]])) continue;
    faces.push_back(t);
  }
  return CountConflictingFaces(p, faces, Stop);
}

std::int64_t CountConflictingFaces(const std::vector<std::array<double, 3>>& P,
                                   const std::vector<std::array<std::int32_t, 3>>& faces, std::int64_t Stop,
                                   std::array<std::int32_t, 2>* First) {
  const std::vector<TPoint>& p = P;
  std::vector<TBox> boxes(faces.size());
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const TTri& t = faces[f];
    TBox b{p[t[0]], p[t[0]]};
    for (int k = 1; k < 3; ++k)
      for (int a = 0; a < 3; ++a)
        b.Lo[a] = std::min(b.Lo[a], p[t[k]][a]), b.Hi[a] = std::max(b.Hi[a], p[t[k]][a]);
    boxes[f] = b;
  }
  if (First != nullptr) *First = {-1, -1};
  const auto count = static_cast<std::int32_t>(faces.size());
  // Fewer than two faces form no pair, and the return also keeps boxes[0] below from reading an
  // empty list.
  if (count < 2) return 0;

  // The grid: cells of the mean face extent, doubled while the entries
  // would exceed eight per face.
  TBox all = boxes[0];
  double extent = 0.0;
  for (const TBox& b : boxes) {
    for (int a = 0; a < 3; ++a) {
      all.Lo[a] = std::min(all.Lo[a], b.Lo[a]);
      all.Hi[a] = std::max(all.Hi[a], b.Hi[a]);
    }
    extent += std::max({b.Hi[0] - b.Lo[0], b.Hi[1] - b.Lo[1], b.Hi[2] - b.Lo[2]});
  }
  const double span = std::max({all.Hi[0] - all.Lo[0], all.Hi[1] - all.Lo[1], all.Hi[2] - all.Lo[2]});
  // Faces whose largest box sides are 1, 2 and 3 give a cell of 2. The lower bound of a millionth
  // of the span keeps the cell indices within 32 bits when tiny faces lie far apart.
  double cell = std::max(extent / count, span * 1e-6);
  std::array<std::int64_t, 3> dims{};
  // Reads cell and dims by reference, so it follows the doubling below. A larger x never gives a
  // smaller cell, which the one-cell rule of the pair search depends on.
  auto cellOf = [&](double x, int a) {
    const auto c = static_cast<std::int64_t>(std::floor((x - all.Lo[a]) / cell));
    return std::clamp<std::int64_t>(c, 0, dims[static_cast<std::size_t>(a)] - 1);
  };
  // Per face its first and last cell on each axis (at most about a million
  // cells an axis: the cell is at least a millionth of the span), and
  // where its entries start.
  std::vector<std::array<std::int32_t, 6>> range(static_cast<std::size_t>(count));
  std::vector<std::int64_t> first(static_cast<std::size_t>(count) + 1);
  const std::int64_t limit = 8 * static_cast<std::int64_t>(count) + 1024;
  for (;;) {
    for (int a = 0; a < 3; ++a)
      dims[static_cast<std::size_t>(a)] = static_cast<std::int64_t>(std::floor((all.Hi[a] - all.Lo[a]) / cell)) + 1;
    const double cells = static_cast<double>(dims[0]) * static_cast<double>(dims[1]) * static_cast<double>(dims[2]);
    if (cells < 0x1p62) {
      ForBlocks(count, 16384, [&](std::int32_t Begin, std::int32_t End) {
        for (std::int32_t f = Begin; f < End; ++f) {
          const TBox& b = boxes[static_cast<std::size_t>(f)];
          auto& r = range[static_cast<std::size_t>(f)];
          for (std::size_t a = 0; a < 3; ++a) {
            r[a] = static_cast<std::int32_t>(cellOf(b.Lo[a], static_cast<int>(a)));
            r[a + 3] = static_cast<std::int32_t>(cellOf(b.Hi[a], static_cast<int>(a)));
          }
        }
      });
      std::int64_t total = 0;
      // The sum ends once it passes the limit, since a box may cover a huge number of cells; first
      // is then incomplete, but the next round rewrites it. Doubling ends at the latest with one
      // cell, where the total equals count.
      for (std::int32_t f = 0; f < count && total <= limit; ++f) {
        const auto& r = range[static_cast<std::size_t>(f)];
        first[static_cast<std::size_t>(f)] = total;
        total += std::int64_t{r[3] - r[0] + 1} * (r[4] - r[1] + 1) * (r[5] - r[2] + 1);
      }
      if (total <= limit) {
        first[static_cast<std::size_t>(count)] = total;
        break;
      }
    }
    cell *= 2.0;
  }
  const auto cellCount = static_cast<std::uint64_t>(dims[0] * dims[1] * dims[2]);
  auto key = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
    return static_cast<std::uint64_t>((x * dims[1] + y) * dims[2] + z);
  };
  std::vector<TEntry> entries(static_cast<std::size_t>(first[static_cast<std::size_t>(count)]));
  ForBlocks(count, 8192, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t f = Begin; f < End; ++f) {
      const auto& r = range[static_cast<std::size_t>(f)];
      // The running sums give each face its own slice of entries, so the blocks write without
      // locks and the result is in face order whatever the thread count.
      std::size_t at = static_cast<std::size_t>(first[static_cast<std::size_t>(f)]);
      for (std::int64_t x = r[0]; x <= r[3]; ++x)
        for (std::int64_t y = r[1]; y <= r[4]; ++y)
          for (std::int64_t z = r[2]; z <= r[5]; ++z) entries[at++] = {key(x, y, z), f};
    }
  });
  first = {};
  SortByCell(entries, cellCount);
  std::vector<std::size_t> runs;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (i == 0 || entries[i].Cell != entries[i - 1].Cell) runs.push_back(i);
  runs.push_back(entries.size());

  // Each pair of faces whose boxes meet is tested in one cell only: the one
  // holding the low corner of the boxes' common part (cells grow with the
  // coordinates, so its cell is the larger first cell of the two per axis).
  constexpr std::int32_t kRunsPerBlock = 2048;
  const auto runCount = static_cast<std::int32_t>(runs.size() - 1);
  const std::size_t blockCount = static_cast<std::size_t>((runCount + kRunsPerBlock - 1) / kRunsPerBlock);
  std::vector<std::int64_t> found(blockCount, 0);
  // The least pair (by face index) found in each block.
  std::vector<std::array<std::int32_t, 2>> least(blockCount, {-1, -1});
  std::atomic<std::int64_t> total{0};
  ForBlocks(runCount, kRunsPerBlock, [&](std::int32_t Begin, std::int32_t End) {
    // Begin / kRunsPerBlock is the block's number as long as ForBlocks starts its blocks at
    // multiples of kRunsPerBlock; the slot then belongs to one block and needs no lock.
    std::int64_t& mine = found[static_cast<std::size_t>(Begin / kRunsPerBlock)];
    std::array<std::int32_t, 2>& lowest = least[static_cast<std::size_t>(Begin / kRunsPerBlock)];
    // The stop is looked at between runs, so the count may end above Stop. A relaxed load is
    // enough, because a late view of the total merely costs some more runs.
    for (std::int32_t r = Begin; r < End && total.load(std::memory_order_relaxed) < Stop; ++r) {
      const std::size_t from = runs[static_cast<std::size_t>(r)], to = runs[static_cast<std::size_t>(r) + 1];
      const std::uint64_t here = entries[from].Cell;
      std::int64_t hits = 0;
      for (std::size_t i = from; i < to; ++i) {
        const std::int32_t f = entries[i].Face;
        const TBox& bf = boxes[static_cast<std::size_t>(f)];
        for (std::size_t j = i + 1; j < to; ++j) {
          const std::int32_t g = entries[j].Face;
          const TBox& bg = boxes[static_cast<std::size_t>(g)];
          bool meet = true;
          for (int a = 0; a < 3; ++a) meet = meet && bf.Lo[a] <= bg.Hi[a] && bg.Lo[a] <= bf.Hi[a];
          if (!meet) continue;
          const auto& rf = range[static_cast<std::size_t>(f)];
          const auto& rg = range[static_cast<std::size_t>(g)];
          // If f covers x cells 2 to 5 and g covers 4 to 7, they share cells 4 and 5 and meet in
          // both runs; the larger first cell is 4, so the pair counts there alone.
          if (key(std::max(rf[0], rg[0]), std::max(rf[1], rg[1]), std::max(rf[2], rg[2])) != here) continue;
          if (TB_FaceTests::FacesConflict(faces[static_cast<std::size_t>(f)], faces[static_cast<std::size_t>(g)], p)) {
            ++hits;
            const std::array<std::int32_t, 2> pair{std::min(f, g), std::max(f, g)};
            // -1 means no pair yet and has to be tested first, as {-1, -1} would compare below
            // every real pair.
            if (lowest[0] < 0 || pair < lowest) lowest = pair;
          }
        }
      }
      mine += hits;
      if (hits != 0) total += hits;
    }
  });
  std::int64_t sum = 0;
  for (const std::int64_t n : found) sum += n;
  if (First != nullptr)
    for (const auto& pair : least)
      if (pair[0] >= 0 && ((*First)[0] < 0 || pair < *First)) *First = pair;
  return sum;
}

bool SameAsJudged(const TCrossingFreeFaces& Judged, const std::vector<std::array<double, 3>>& Points,
                  const std::vector<std::array<std::int32_t, 3>>& Faces) {
  if (Judged.Points.size() != Points.size() || Judged.Faces != Faces) return false;
  // The scale from the first non-zero judged coordinate; a power of two.
  double scale = 1.0;
  bool found = false;
  for (std::size_t i = 0; i < Points.size() && !found; ++i)
    for (int k = 0; k < 3 && !found; ++k)
      if (Judged.Points[i][k] != 0.0f) {
        // A judged zero says nothing about the scale. When every judged coordinate is zero the
        // scale stays 1, and the last loop then accepts zero points alone.
        scale = Points[i][k] / static_cast<double>(Judged.Points[i][k]);
        found = true;
      }
  int exponent = 0;
  // frexp gives a fraction in [0.5, 1), which is 0.5 just for powers of two: 4 is 0.5 * 2^3 and
  // passes, 3 is 0.75 * 2^2 and fails. The negated comparison also turns away NaN.
  if (!(scale > 0.0) || !std::isfinite(scale) || std::frexp(scale, &exponent) != 0.5) return false;
  // Float values times a power of two within double range are exact: equal
  // doubles mean the positions are scaled exactly.
  for (std::size_t i = 0; i < Points.size(); ++i)
    for (int k = 0; k < 3; ++k)
      if (Points[i][k] != static_cast<double>(Judged.Points[i][k]) * scale) return false;
  return true;
}
