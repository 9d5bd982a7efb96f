// The signed distance band of a bound surface: side seeding, exact
// distances from the triangles listed in each border voxel, and wave fronts
// that carry the nearest triangle outward through the band.
//
// Side codes: 0 undecided, 1 positive, 2 negative, flag 4 decided by a
// neighbour. Sign rule: a distance written to a node is |d| on side 1,
// -|d| on side 2 and d (signed by the triangle's plane) otherwise.
// Cost: proportional to the band nodes times the triangles each tests.
// The seeding runs in parallel in 32 fixed blocks; everything that depends
// on order runs on one thread, so the field never depends on the thread count.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "bound_surfaces.h"
#include "voxel_mesher_lists.h"

namespace {

// Needs the full bit pattern of kVoxelFilledDeep; a voxel with just some of those bits does not
// count.
bool IsDeep(uint8_t s) { return (s & kVoxelFilledDeep) == kVoxelFilledDeep; }
bool IsFree(uint8_t s) { return s < 2; }

// The parameter u runs from 0 at a to 1 at b and is clamped, so a point beyond either end measures
// to that end. A segment of zero length keeps u at 0 and gives the distance to a instead of
// dividing by zero.
double SegmentDistance(const MPoint& p, const MPoint& a, const MPoint& b) {
  const MPoint ab = b - a;
  const double len2 = ab.Dot(ab);
  double u = len2 > 0.0 ? (p - a).Dot(ab) / len2 : 0.0;
  u = std::clamp(u, 0.0, 1.0);
  const MPoint q = a + ab * u;
  return (p - q).Length();
}

}  // namespace

// Walks the voxel's linked list by node index, where 0 or a negative index ends it, so an empty
// voxel makes no call. The entry is copied before f runs, so the step to the next node does not
// depend on what f does to the storage.
template <typename F>
void BoundSurfaces::ForEachVoxelTriangle(int32_t voxel, F f) const {
  if (voxelTriangleHeads == nullptr || voxelTriangleNodes == nullptr) return;
  int32_t node = voxelTriangleHeads[voxel];
  while (node > 0) {
    const std::pair<int32_t, int32_t> entry = voxelTriangleNodes[node];
    f(entry.first);
    node = entry.second;
  }
}

// Tests single bits rather than whole codes, so the neighbour flag does not matter: side 6 (2 with
// flag 4) still yields -|d|.
double BoundSurfaces::Signed(int32_t node, double d) const {
  const uint8_t s = sides[static_cast<std::size_t>(node)];
  if (s & 1) return std::fabs(d);
  if (s & 2) return -std::fabs(d);
  return d;
}

// The normal follows the corner order and the offset makes the plane pass through c[0]. A triangle
// without area keeps a zero normal and a halfArea of 0, which TriangleDistance checks before it
// divides.
void BoundSurfaces::TrianglePlane(int32_t t, MPoint c[3], TrianglePlaneRecord& plane) const {
  const int32_t* corner = triangles + 3 * static_cast<std::size_t>(t);
  for (int k = 0; k < 3; ++k) c[k] = MPoint(vertices + 3 * static_cast<std::size_t>(corner[k]));
  const MPoint n = (c[1] - c[0]).Cross(c[2] - c[0]);
  const double len = n.Length();
  plane.halfArea = 0.5 * len;
  plane.normal = len > 0.0 ? n * (1.0 / len) : n;
  plane.offset = -plane.normal.Dot(c[0]);
}

// Projects p onto the plane and uses the projection's barycentric weights to pick face, edge or
// corner. With a=(0,0,0), b=(1,0,0), c=(0,1,0) and p=(0.25,0.25,2) the weights are 0.5, 0.25,
// 0.25, so inside is set and the result is 2. With p=(0.5,-1,-1) only the weight of c is negative,
// so edge ab is measured: 1.414, returned as -1.414 because p lies below the plane.
double BoundSurfaces::TriangleDistance(const MPoint& p, const TrianglePlaneRecord& plane, const MPoint& a,
                                       const MPoint& b, const MPoint& c, bool& inside) {
  inside = false;
  // A degenerate triangle has no plane to take a sign from, so the result is unsigned and inside
  // stays false.
  if (plane.halfArea == 0.0)
    return std::min({SegmentDistance(p, a, b), SegmentDistance(p, a, c), SegmentDistance(p, b, c)});
  const MPoint& n = plane.normal;
  const double s = n.Dot(p) + plane.offset;
  const MPoint q = p - n * s;
  const double twice = 2.0 * plane.halfArea;
  const double la = n.Dot((b - q).Cross(c - q)) / twice;
  const double lb = n.Dot((c - q).Cross(a - q)) / twice;
  const double lc = n.Dot((a - q).Cross(b - q)) / twice;
  // The small negative tolerance lets projections that fall just across a shared edge still count
  // as inside, so rounding does not leave a gap between two neighbouring triangles.
  if (la > -0.001 && lb > -0.001 && lc > -0.001) {
    inside = true;
    return s;
  }
  double r;
  if (la < 0 && lb < 0) r = (p - c).Length();
  else if (la < 0 && lc < 0) r = (p - b).Length();
  else if (la < 0) r = SegmentDistance(p, b, c);
  else if (lb < 0 && lc < 0) r = (p - a).Length();
  else if (lb < 0) r = SegmentDistance(p, a, c);
  else r = SegmentDistance(p, a, b);
  // A point exactly in the plane but outside the triangle gets the negative sign.
  return s > 0 ? r : -r;
}

// Splits the node number into grid coordinates and returns the distance scaled by invSpacing, the
// unit in which it is compared with band. With nx 10 and slice 100, node 345 is i=5, j=4, k=3.
double BoundSurfaces::NodeDistance(int32_t node, int32_t t, bool& inside) const {
  const int32_t i = node % grid.nx, j = (node % grid.slice) / grid.nx, k = node / grid.slice;
  const MPoint p(grid.origin[0] + i * grid.spacing, grid.origin[1] + j * grid.spacing,
                 grid.origin[2] + k * grid.spacing);
  // The cache is filled only while ComputeDistances runs; outside it the plane is worked out again
  // for each call, with the same result.
  if (static_cast<std::size_t>(t) < triangleCache_.size()) {
    const CachedTriangle& c = triangleCache_[static_cast<std::size_t>(t)];
    return TriangleDistance(p, c.plane, c.corners[0], c.corners[1], c.corners[2], inside) * invSpacing;
  }
  MPoint c[3];
  TrianglePlaneRecord plane;
  TrianglePlane(t, c, plane);
  return TriangleDistance(p, plane, c[0], c[1], c[2], inside) * invSpacing;
}

// The caller must have sized distances to nodeCount beforehand, or nothing happens. Planes are
// cached first because the same triangle is tested against many nodes.
void BoundSurfaces::ComputeDistances() {
  if (nodeCount <= 0 || grid.data == nullptr || distances.size() != static_cast<std::size_t>(nodeCount)) return;
  if (sides.size() != distances.size()) sides.assign(distances.size(), 0);
  triangleCache_.resize(static_cast<std::size_t>(std::max(0, triangleCount)));
#pragma omp parallel for schedule(static)
  for (int32_t t = 0; t < triangleCount; ++t) {
    CachedTriangle& c = triangleCache_[static_cast<std::size_t>(t)];
    TrianglePlane(t, c.corners, c.plane);
  }
  ComputeBand();
  // Swapping with an empty vector gives the memory back, and it also keeps NodeDistance from
  // reading stale planes after the triangles change.
  std::vector<CachedTriangle>().swap(triangleCache_);
}

// Marks drive the waves: 10 is untouched, 3 improved in this pass, 2 member of the current wave, 1
// finished. Seeding must come first, since it fixes the signs and supplies the first wave.
void BoundSurfaces::ComputeBand() {
  SeedSides();
  std::vector<uint8_t> marks(static_cast<std::size_t>(nodeCount), 10);
  for (int32_t v = 0; v < nodeCount; ++v)
    if (grid.data[v] & kVoxelBorder) SeedFromVoxel(v, marks);
  // At least 15 passes are allowed, more for a wide band: band 20.5 gives 21. The loop usually
  // ends earlier, when a wave is empty or improves nothing.
  const int passes = static_cast<int>(std::max(band + 1.0, 15.0));
  // The current wave in increasing node order: the nodes marked 2.
  std::vector<int32_t> wave, next;
  for (int32_t v = 0; v < nodeCount; ++v)
    if (marks[static_cast<std::size_t>(v)] == 2) wave.push_back(v);
  const int32_t lo = 2 * grid.slice, hi = nodeCount - 2 * grid.slice;
  for (int pass = 0; pass < passes && !wave.empty(); ++pass) {
    int changed = 0;
    for (int32_t j : wave) {
      // Finished nodes are skipped by PropagateFrom, so a later node of this wave cannot change
      // them.
      marks[static_cast<std::size_t>(j)] = 1;
      if (PropagateFrom(j, marks)) ++changed;
    }
    if (changed == 0) break;
    next.clear();
    for (int32_t j : wave)
      for (int m = 0; m < 26; ++m) {
        const int32_t w = j + grid.offsets[m];
        // The range test comes before the lookup because w may lie outside the array. Changing 3
        // to 2 at once keeps a node reached from several wave members from entering next twice.
        if (w >= lo && w < hi && marks[static_cast<std::size_t>(w)] == 3) {
          marks[static_cast<std::size_t>(w)] = 2;
          next.push_back(w);
        }
      }
    // Nodes marked 3 outside the inner range never join a wave.
    std::sort(next.begin(), next.end());
    wave.swap(next);
  }
}

// Offers the voxel's triangles to its eight nodes (offsets 27 to 34). A label holds t when the
// node projects inside the triangle and ~t otherwise, so -8 means triangle 7 seen from outside its
// face.
void BoundSurfaces::SeedFromVoxel(int32_t v, std::vector<uint8_t>& marks) {
  ForEachVoxelTriangle(v, [&](int32_t t) {
    for (int m = 0; m < 8; ++m) {
      const int32_t w = v + grid.offsets[27 + m];
      if (w < 0 || w >= nodeCount) continue;
      int32_t folded = labels[static_cast<std::size_t>(w)];
      if (folded < 0) folded = ~folded;
      // The triangle is already this node's nearest, typically through another voxel that shares
      // the node, so testing it again could not improve anything.
      if (folded == t) continue;
      bool inside = false;
      const double d = NodeDistance(w, t, inside);
      double& dw = distances[static_cast<std::size_t>(w)];
      // The strict comparison lets the first of two equally near triangles win, which makes the
      // result depend on visiting order; the caller therefore goes through the voxels serially.
      if (std::fabs(d) < std::fabs(dw)) {
        dw = Signed(w, d);
        labels[static_cast<std::size_t>(w)] = inside ? t : ~t;
        marks[static_cast<std::size_t>(w)] = 2;
      }
    }
  });
}

// Tries the nearest triangle of j on its neighbours and reports whether any distance shrank. Only
// marks above 2 are open to change, so a node marked 3 can still be improved by another member of
// the same wave.
bool BoundSurfaces::PropagateFrom(int32_t j, std::vector<uint8_t>& marks) {
  int32_t t = labels[static_cast<std::size_t>(j)];
  if (t < 0) t = ~t;
  if (t >= triangleCount) return false;
  bool improved = false;
  for (int m = 0; m < 26; ++m) {
    const int32_t w = j + grid.offsets[m];
    if (w <= 0 || w >= nodeCount || marks[static_cast<std::size_t>(w)] <= 2) continue;
    bool inside = false;
    const double d = NodeDistance(w, t, inside);
    double& dw = distances[static_cast<std::size_t>(w)];
    if (std::fabs(d) < std::fabs(dw)) {
      improved = true;
      dw = Signed(w, d);
      labels[static_cast<std::size_t>(w)] = inside ? t : ~t;
      // A node reached through the later offsets without projecting inside keeps its improved
      // distance, but this step does not put it in the next wave.
      if (m < 18 || inside) marks[static_cast<std::size_t>(w)] = 3;
    }
  }
  return improved;
}

// Gives nodes a first side and a distance of plus or minus band, so that any nearer triangle
// replaces the magnitude later. Deep voxels lead to the positive side and free ones to the
// negative side. ComputeBand relies on this having run before it writes signed distances.
void BoundSurfaces::SeedSides() {
  const MeshGrid& g = grid;
  const uint8_t* d = g.data;
  const int32_t n = nodeCount;
  // The two outermost layers are forced positive, which also keeps the neighbour lookups below
  // inside the grid.
  auto nearBoundary = [&](int32_t v) {
    const int32_t i = v % g.nx, j = (v % g.slice) / g.nx, k = v / g.slice;
    return i <= 1 || j <= 1 || k <= 1 || i >= g.nx - 2 || j >= g.ny - 2 || k >= g.nz - 2;
  };
  auto set = [&](int32_t v, double value, uint8_t side) {
    distances[static_cast<std::size_t>(v)] = value;
    sides[static_cast<std::size_t>(v)] = side;
  };
  if (seedMode == 0) {
    // Each block owns one list, so no lock is needed, and refining the lists in block order
    // reproduces the serial node order.
    std::vector<std::vector<int32_t>> lists(32);
    const int32_t block = n / 32;
#pragma omp parallel for schedule(static)
    for (int b = 0; b < 32; ++b) {
      // The last block takes the remainder: 1000 nodes give blocks of 31, and block 31 covers 961
      // to 999. Below 32 nodes it covers everything.
      const int32_t end = b == 31 ? n : (b + 1) * block;
      for (int32_t v = b * block; v < end; ++v) {
        if (nearBoundary(v)) {
          set(v, band, 1);
          continue;
        }
        bool anyDeep = false, anyFree = false;
        for (int m = 0; m < 8; ++m) {
          // Subtracting the corner offsets goes from a node to the eight voxels around it, the
          // reverse of SeedFromVoxel.
          const uint8_t s = d[v - g.offsets[27 + m]];
          anyDeep = anyDeep || IsDeep(s);
          anyFree = anyFree || IsFree(s);
        }
        const uint8_t own = d[v];
        bool candidate = false;
        if (IsDeep(own)) {
          candidate = anyFree;
          set(v, band, candidate ? 0 : 1);
        } else if (IsFree(own)) {
          candidate = anyDeep;
          set(v, -band, candidate ? 0 : 2);
        } else if (anyDeep) {
          candidate = anyFree;
          set(v, band, candidate ? 0 : 1);
        } else if (anyFree) {
          set(v, -band, 2);
        } else {
          set(v, band, 0);
          candidate = true;
        }
        if (candidate) lists[static_cast<std::size_t>(b)].push_back(v);
      }
    }
    for (auto& list : lists) RefineCandidates(list);
    return;
  }
#pragma omp parallel for schedule(static)
  for (int32_t v = 0; v < n; ++v) {
    if (nearBoundary(v)) {
      set(v, band, 1);
      continue;
    }
    // Away from border voxels the node's own flags decide; a node that is neither deep nor free
    // keeps the values it had.
    if (g.CountCornerVoxels(v, kVoxelBorder) == 0) {
      if (IsDeep(d[v])) set(v, band, 1);
      else if (IsFree(d[v])) set(v, -band, 2);
      continue;
    }
    int deep = 0;
    for (int m = 0; m < 8; ++m) deep += IsDeep(d[v - g.offsets[27 + m]]) ? 1 : 0;
    if (deep > 4) {
      set(v, band, 1);
    } else if (g.CountCornerVoxels(v, kVoxelReleased) >= 5) {
      set(v, -band, 2);
    } else {
      // When the flags give no majority, the nearest triangle in the surrounding border voxels
      // decides. Only its sign is used, with 0 counting as negative; the real distance is left to
      // the seeding step. Without any triangle the node stays as it was.
      double best = 0.0;
      bool found = false;
      for (int m = 0; m < 8; ++m) {
        const int32_t c = v - g.offsets[27 + m];
        if (!(d[c] & kVoxelBorder)) continue;
        ForEachVoxelTriangle(c, [&](int32_t t) {
          bool inside = false;
          const double dist = NodeDistance(v, t, inside);
          if (!found || std::fabs(dist) < std::fabs(best)) {
            best = dist;
            found = true;
          }
        });
      }
      if (found) set(v, best > 0 ? band : -band, best > 0 ? 1 : 2);
    }
  }
}

// Decides nodes by comparing them with an already decided neighbour across a shared triangle.
// Sides are written at once and can serve later nodes in the same pass, so the list order matters.
void BoundSurfaces::RefineCandidates(std::vector<int32_t>& list) {
  // Passes repeat on the nodes left undecided while a pass decides some but
  // not all of them (a loop, not a recursion, so long lists stay cheap on
  // the stack).
  while (!list.empty()) {
    const std::size_t before = list.size();
    std::size_t kept = 0;
    for (std::size_t idx = 0; idx < list.size(); ++idx) {
      const int32_t v = list[idx];
      int32_t near[6];
      int nearCount = 0;
      for (int m = 0; m < 6; ++m) {
        const int32_t w = v + grid.offsets[m];
        if (w >= 0 && w < nodeCount && sides[static_cast<std::size_t>(w)] != 0) near[nearCount++] = w;
      }
      int best = -1;
      // The score is 1 if w projects inside the triangle plus 2 if v does. Any pair beats the
      // initial -1, a better pair overrides it, and 3 ends the search.
      for (int m = 0; m < 8 && best <= 2; ++m) {
        const int32_t c = v - grid.offsets[27 + m];
        if (c < 0 || c >= nodeCount || !(grid.data[c] & kVoxelBorder)) continue;
        // Collect first: adding to v's list may move the list storage.
        std::vector<int32_t> tris;
        ForEachVoxelTriangle(c, [&](int32_t t) { tris.push_back(t); });
        for (int32_t t : tris) {
          for (int q = 0; q < 8 && best <= 2; ++q) {
            const int32_t w = c + grid.offsets[27 + q];
            if (std::find(near, near + nearCount, w) == near + nearCount) continue;
            bool inW = false, inV = false;
            const double dw = NodeDistance(w, t, inW);
            if (std::fabs(dw) < std::fabs(distances[static_cast<std::size_t>(w)])) {
              distances[static_cast<std::size_t>(w)] = Signed(w, dw);
              labels[static_cast<std::size_t>(w)] = inW ? t : ~t;
            }
            const double dv = NodeDistance(v, t, inV);
            const int score = (inW ? 1 : 0) + (inV ? 2 : 0);
            if (score > best) {
              best = score;
              const uint8_t sw = sides[static_cast<std::size_t>(w)];
              // Distances of equal sign put both nodes on the same side of the triangle. With dw
              // 0.4, dv -0.3 and w on side 1 the product is negative, so v gets side 2.
              sides[static_cast<std::size_t>(v)] = dv * dw >= 0 ? sw : ((sw & 1) ? 2 : 1);
              if (std::fabs(dv) < std::fabs(distances[static_cast<std::size_t>(v)])) {
                distances[static_cast<std::size_t>(v)] = Signed(v, dv);
                labels[static_cast<std::size_t>(v)] = inV ? t : ~t;
              }
            }
          }
          // Runs for every collected triangle of this voxel, even after the score has reached 3.
          // The list pointers are refreshed after each addition because the storage may have
          // moved.
          if (mesher != nullptr) {
            mesher->currentTriangle = t;
            mesher->AddTriangleToVoxel(v, t);
            RefreshTriangleLists();
          }
        }
      }
      if (best == -1) list[kept++] = v;
    }
    list.resize(kept);
    // Going on only while the list shrinks guarantees that the loop ends.
    if (kept == 0 || kept == before) break;
  }
}

// Settles nodes by a triangle that both the node and a decided neighbour project into from the
// same side. Nodes that find none stay in the list for the caller.
void BoundSurfaces::ResolveUndecided(std::vector<int32_t>& list) {
  RefreshTriangleLists();
  std::size_t kept = 0;
  for (const int32_t v : list) {
    int32_t own = -1;
    if (grid.data[v] & kVoxelBorder) {
      own = v;
    } else {
      for (int m = 0; m < 6 && own < 0; ++m) {
        const int32_t w = v + grid.offsets[m];
        if (w >= 0 && w < nodeCount && (grid.data[w] & kVoxelBorder)) own = w;
      }
    }
    bool decided = false;
    for (int m = 0; m < 6 && !decided; ++m) {
      const int32_t w = v + grid.offsets[m];
      if (w < 0 || w >= nodeCount || !(sides[static_cast<std::size_t>(w)] & 3)) continue;
      // A neighbour that is itself a border voxel supplies the triangles when v is not one;
      // otherwise the voxel found above does.
      const int32_t source = (!(grid.data[v] & kVoxelBorder) && (grid.data[w] & kVoxelBorder)) ? w : own;
      if (source < 0) continue;
      std::vector<int32_t> tris;
      ForEachVoxelTriangle(source, [&](int32_t t) { tris.push_back(t); });
      for (int32_t t : tris) {
        bool inV = false, inW = false;
        const double dv = NodeDistance(v, t, inV);
        const double dw = NodeDistance(w, t, inW);
        if (inV && inW && dv * dw > 0 && std::fabs(dv) < 1.5) {
          // Keeps the neighbour's side and adds the flag: side 2 becomes 6. It must be stored
          // before the next line, where Signed reads it; a stored 3.0 then becomes -2.9997.
          sides[static_cast<std::size_t>(v)] = static_cast<uint8_t>((sides[static_cast<std::size_t>(w)] & 3) | 4);
          distances[static_cast<std::size_t>(v)] = Signed(v, 0.9999 * distances[static_cast<std::size_t>(v)]);
          labels[static_cast<std::size_t>(v)] = t;
          decided = true;
          break;
        }
      }
    }
    if (!decided) list[kept++] = v;
  }
  list.resize(kept);
}
