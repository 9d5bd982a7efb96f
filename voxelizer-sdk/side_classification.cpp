// Side classification and narrow-gap removal of a bound surface's field.
//
// ClassifySides lets the positive side flow in from the grid boundary only
// through nodes farther than a threshold from the input and turns every
// positive region the flow misses into solid. RemoveNarrowGaps closes
// positive slivers thinner than about one voxel at the level about to be
// extracted; its updates wait in a pending list (guarded by a spin lock)
// until the pass has read the whole field, so the result never depends on
// the thread count.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "bound_surfaces.h"

void BoundSurfaces::ClassifySides() {
  nodeCount = grid.count;
  if (gapSize < 2.0 || nodeCount <= 0 || distances.size() != static_cast<std::size_t>(nodeCount)) return;
  const int32_t n = nodeCount, slice = grid.slice;
  sides.assign(static_cast<std::size_t>(n), 0);
  rowLength = grid.nx;
  sliceLength = slice;
  sides[0] = 1;
  const double e = std::min(band - 1.0, gapSize * 0.5 + 1.0);
  std::vector<int32_t> front;
  front.reserve(static_cast<std::size_t>(n));
  auto d = [&](int32_t v) { return distances[static_cast<std::size_t>(v)]; };
  for (int32_t j = 1; j < slice && j < n; ++j) {
    if (d(j) > e) sides[static_cast<std::size_t>(j)] = 1;
    if (d(n - j) > e) sides[static_cast<std::size_t>(n - j)] = 1;
  }
  for (int32_t j = slice; j < 2 * slice && j < n; ++j) {
    if (d(j) > e) {
      sides[static_cast<std::size_t>(j)] = 1;
      front.push_back(j);
    }
    if (n - j > 0 && d(n - j) > e) sides[static_cast<std::size_t>(n - j)] = 1;
  }
  FloodSides(front, e);
  int64_t enclosed = 0;
  for (int32_t v = 2 * slice; v < n - 2 * slice; ++v) {
    uint8_t& s = sides[static_cast<std::size_t>(v)];
    if (s != 0) continue;
    double& dv = distances[static_cast<std::size_t>(v)];
    if (dv > e) {
      s = 2;
      dv = -dv;
      ++enclosed;
    } else if (dv < 0) {
      s = 2;
    }
  }
  if (enclosed == 0 || !(e - 1.0 > 0.01)) return;
  // One sweep: from the first undecided node above the level on, each such
  // node takes the side its decided neighbours agree on (or ResolveSide's).
  int32_t start = 2 * slice;
  auto sweep = [&](double level) {
    int32_t v = start;
    while (v < n - 2 * slice && !(sides[static_cast<std::size_t>(v)] == 0 && d(v) > level)) ++v;
    start = v;
    for (; v < n - 2 * slice; ++v) {
      if (sides[static_cast<std::size_t>(v)] != 0 || !(d(v) > level)) continue;
      int p1 = 0, p2 = 0;
      for (int m = 0; m < 26; ++m) {
        const int32_t w = v + grid.offsets[m];
        if (grid.data != nullptr && (grid.data[w] & kVoxelBorder)) continue;
        if (!(std::fabs(d(w)) > 1.0)) continue;
        p1 += sides[static_cast<std::size_t>(w)] == 1 ? 1 : 0;
        p2 += sides[static_cast<std::size_t>(w)] == 2 ? 1 : 0;
      }
      int r = 0;
      if (p1 == 0 && p2 > 0) r = 2;
      else if (p2 == 0 && p1 > 0) r = 1;
      else r = ResolveSide(v);
      double& dv = distances[static_cast<std::size_t>(v)];
      if (r == 1) {
        sides[static_cast<std::size_t>(v)] = 1;
        if (dv < 0) dv = -dv;
      } else if (r == 2) {
        sides[static_cast<std::size_t>(v)] = 2;
        if (dv > 0) dv = -dv;
      }
    }
  };
  double level = e - 1.0;
  while (true) {
    sweep(level);
    if (level > 1.1) {
      level -= 1.0;
      if (level <= 0.01) break;
    } else if (level > 0.1) {
      sweep(0.015);
      break;
    } else {
      break;
    }
  }
}

void BoundSurfaces::FloodSides(std::vector<int32_t>& front, double e) {
  const int32_t n = nodeCount, slice = grid.slice, nx = grid.nx;
  for (std::size_t idx = 0; idx < front.size(); ++idx) {
    const int32_t v = front[idx];
    if (v < slice + nx + 1 || v >= n - slice - nx - 1) continue;
    for (int m = 0; m < 26; ++m) {
      const int32_t w = v + grid.offsets[m];
      if (sides[static_cast<std::size_t>(w)] == 0 && distances[static_cast<std::size_t>(w)] > e) {
        sides[static_cast<std::size_t>(w)] = 1;
        front.push_back(w);
      }
    }
  }
}

int32_t BoundSurfaces::RemoveNarrowGaps(double x, bool reverse) {
  const int32_t n = nodeCount, slice = grid.slice;
  if (n <= 0 || distances.size() != static_cast<std::size_t>(n)) return 0;
  const double lo = x - 0.001, hi = x + 1.1, cap = x + 0.1;
  pendingUpdates.clear();
  if (pendingUpdates.capacity() < 10000) pendingUpdates.reserve(10000);
  const double* f = distances.data();
  const int32_t* off = grid.offsets;
  std::atomic_flag lock = ATOMIC_FLAG_INIT;
  int64_t found = 0;
  // The reverse pass visits n - i: one node further up, one fewer at the bottom.
#pragma omp parallel for schedule(static) reduction(+ : found)
  for (int32_t i = slice; i < n - slice; ++i) {
    const int32_t v = reverse ? n - i : i;
    if (v + slice >= n + 1 || v - slice < 0) continue;
    const double d = f[v];
    if (!(lo < d && d < hi)) continue;
    double largest = lo, sum = 0.0;
    bool inside = true;
    for (int m = 0; m < 6; ++m) {
      const int32_t w = v + off[m];
      if (w < 0 || w >= n) {
        inside = false;
        break;
      }
      largest = std::max(largest, f[w]);
      sum += f[w];
    }
    if (!inside) continue;
    const double mean = sum / 6.0;
    if (!(largest < hi && mean < cap)) continue;
    ++found;
    const double value = mean >= lo ? x - 0.002 : mean;
    if (value < d) {
      while (lock.test_and_set(std::memory_order_acquire)) {
      }
      pendingUpdates.emplace_back(v, value);
      lock.clear(std::memory_order_release);
    }
  }
  const auto count = static_cast<int64_t>(pendingUpdates.size());
  double* out = distances.data();
#pragma omp parallel for schedule(static)
  for (int64_t k = 0; k < count; ++k)
    out[pendingUpdates[static_cast<std::size_t>(k)].first] = pendingUpdates[static_cast<std::size_t>(k)].second;
  return static_cast<int32_t>(found);
}
