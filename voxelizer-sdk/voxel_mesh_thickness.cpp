// Wall thickness marches and the thickness border points.
#include "voxel_mesh_thickness.h"

#include <algorithm>
#include <cmath>

namespace {

// Measures wall thickness per voxel and, separately, places points on border voxels.
// ComputeThickness marches rays from border voxels along their plane normals (MarchFromVoxel),
// corrects doubtful results (RefineVoxel, LocalMean) and converts to world units at the end. The
// steps share the thickness array: a march writes into voxels it passed and later marches read
// those values, so the order of the passes matters. VoxelMeshIBPoints leaves the thickness alone;
// it picks a plane for a border voxel, may move the point to a neighbour, and finally drops some
// points again.
constexpr double kBest = 9.999999680285692e37;     // "no distance yet" of a ray
constexpr double kMeasured = 9.999999680285693e36; // below this a voxel was measured
constexpr double kFacing = 0.8660254037844386;     // cos 30 degrees
// Rays take at least 200 samples and always enough to cross the grid, so a
// wall thicker than 200 voxels is still measured.
constexpr int kMinRaySamples = 200;

using Plane = VoxelMeshThickness::Plane;

double Distance(const Plane& p, double x, double y, double z) { return p[0] * x + p[1] * y + p[2] * z + p[3]; }
double CentreDistance(const Plane& p, int32_t x, int32_t y, int32_t z) {
  return Distance(p, x + 0.5, y + 0.5, z + 0.5);
}
bool Facing(const Plane& p, const Plane& q) { return -(p[0] * q[0] + p[1] * q[1] + p[2] * q[2]) > kFacing; }

// Face neighbour directions in the order the wall search tries them.
constexpr int32_t kSearchOrder[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};

// Collects a voxel's planes by following its chain from heads through nodes, where an index of 0
// or less ends the chain. The result is 0 and out is empty when a list is null or heads does not
// match the voxel count.
int32_t WalkPlaneList(const std::vector<Plane>* planes, const std::vector<int32_t>* heads,
                      const std::vector<std::pair<int32_t, int32_t>>* nodes, int32_t voxel, int32_t count,
                      std::vector<Plane>& out) {
  out.clear();
  if (voxel < 0 || planes == nullptr || heads == nullptr || nodes == nullptr) return 0;
  if (heads->size() != static_cast<std::size_t>(count) || voxel >= count) return 0;
  int32_t node = (*heads)[voxel];
  // A list never holds more entries than there are nodes; the bound keeps a
  // damaged list from looping.
  for (std::size_t steps = 0; node > 0 && static_cast<std::size_t>(node) < nodes->size() && steps < nodes->size();
       ++steps) {
    const int32_t p = (*nodes)[node].first;
    if (p >= 0 && static_cast<std::size_t>(p) < planes->size()) out.push_back((*planes)[p]);
    node = (*nodes)[node].second;
  }
  return static_cast<int32_t>(out.size());
}

}  // namespace

// ---- VoxelMeshThickness ---------------------------------------------------------

VoxelMeshThickness::VoxelMeshThickness(const VoxelizerBase& mesher, float* values)
    : grid(mesher.grid),
      slice(mesher.grid.slice),
      voxelCount(mesher.grid.count),
      referenceLength(mesher.featureVoxels),
      thickness(values),
      spacing(mesher.spacing),
      maxPlanes(std::max(4, mesher.MaxPlanesPerVoxel())) {
  startPlanes_.reserve(static_cast<std::size_t>(maxPlanes));
  hitPlanes_.reserve(static_cast<std::size_t>(maxPlanes));
  for (int32_t v = 0; v < voxelCount; ++v) {
    thickness[v] = kUnknown;
    if (IsBorder(v)) ++borderCount;
  }
}

// Lowers the first count voxels of a ray to d, but only deep ones and never upwards, so of several
// rays crossing a voxel the smallest distance stays.
void VoxelMeshThickness::ShareDistance(const std::vector<int32_t>& visited, std::size_t count, double d) {
  count = std::min(count, visited.size());
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t s = visited[i];
    if (IsDeep(s) && thickness[s] > d) thickness[s] = static_cast<float>(d);
  }
}

// Runs a first march, a coarse refinement, a second pass with a narrower range and a last repair,
// all in voxel units; only the final loop applies spacing.
void VoxelMeshThickness::ComputeThickness() {
  if (grid.data == nullptr || thickness == nullptr || grid.nx < 3 || grid.ny < 3 || grid.nz < 3) return;
  const int32_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
  const double r = referenceLength;
  std::vector<int32_t> work;

  // Rows whose first voxel was released by the outside fill.
  auto forEachRow = [&](auto&& body) {
    for (int32_t z = 1; z < nz; ++z)
      for (int32_t y = 1; y < ny; ++y) {
        const int32_t row = Index(0, y, z);
        if (grid.data[row] != kVoxelReleased) continue;
        thickness[row] = 0.0f;
        body(y, z, row);
      }
  };

  // First pass.
  forEachRow([&](int32_t y, int32_t z, int32_t row) {
    for (int32_t x = 1; x < nx; ++x) {
      const int32_t v = row + x;
      if (!IsBorder(v)) continue;
      work.push_back(v);
      bool found = false;
      const float t = MarchFromVoxel({x, y, z, v}, found, false);
      if (found) thickness[v] = t;
    }
  });

  auto coordinates = [&](int32_t v) { return Voxel{v % nx, (v % slice) / nx, v / slice, v}; };

  // First refinement over the border voxels met.
  refining = 1;
  // Provisional limits for LocalMean until measured ones are known. With r = 4, refinement starts
  // from neighbours between 1 and 40 and leaves voxels alone that already have 2 to 8.
  maxThickness = static_cast<float>(10.0 * r);
  minThickness = 1.0f;
  for (int32_t v : work) RefineVoxel(coordinates(v), 0.5 * r, 2.0 * r);
  double largest = 0.0, smallest = 1000.0;
  for (int32_t v : work) {
    const double t = thickness[v];
    if (!(t < kMeasured)) continue;  // never reached: not a measure
    largest = std::max(largest, t);
    smallest = std::min(smallest, t);
  }
  maxThickness = static_cast<float>(largest);
  minThickness = static_cast<float>(smallest);

  // Second pass.
  refining = 0;
  secondPass = 1;
  const double lo = r / 1.224, hi = r * 1.224;
  std::vector<int32_t> again;
  forEachRow([&](int32_t y, int32_t z, int32_t row) {
    for (int32_t x = 1; x < nx; ++x) {
      const int32_t v = row + x;
      bool handled = false;
      if (IsBorder(v)) {
        RefineVoxel({x, y, z, v}, lo, hi);
        handled = true;
      } else if (IsDeep(v) && (thickness[v] > hi || thickness[v] < minThickness)) {
        // Deep voxels are averaged, not marched. LocalMean takes the upper limit first, unlike
        // RefineVoxel.
        thickness[v] = static_cast<float>(LocalMean(v, maxThickness, minThickness));
        handled = true;
      }
      // Values still outside 0.3 r to 3 r get one more try after the sweep, when their neighbours
      // have been corrected as well.
      if (handled && (thickness[v] > 3.0 * r || thickness[v] < 0.3 * r)) again.push_back(v);
    }
  });
  for (int32_t v : again) RefineVoxel(coordinates(v), lo, hi);
  secondPass = 0;

  // Results in world units.
  maxThickness = 0.0f;
  minThickness = 1000.0f;
  meanThickness = 0.0f;
  double sum = 0.0;
  int64_t counted = 0;
  for (int32_t v = 0; v < voxelCount; ++v) {
    const float t = thickness[v];
    // Other voxels end as 0 and stay out of the mean. If nothing counts, minThickness stays at
    // 1000 and the other two at 0.
    if (v >= slice && (grid.data[v] & kVoxelFilled) && t < kMeasured) {
      const float w = static_cast<float>(t * spacing);
      thickness[v] = w;
      maxThickness = std::max(maxThickness, w);
      minThickness = std::min(minThickness, w);
      sum += w;
      ++counted;
    } else {
      thickness[v] = 0.0f;
    }
  }
  if (counted > 0) meanThickness = static_cast<float>(sum / static_cast<double>(counted));
}

// Sends one ray per plane of the voxel. The smallest distance among rays that ended with a measure
// wins; failing that, the smallest positive estimate; failing that, a negative one. found is true
// only for the first kind, and a negative return marks a guess that RefineVoxel has to judge.
float VoxelMeshThickness::MarchFromVoxel(const Voxel& v, bool& found, bool useKnown) {
  found = false;
  const int32_t planeCount = GetVoxelPlanes(v.index, startPlanes_);
  if (planeCount == 0) return kUnknown;

  double result = kBest, fallback = kBest, fallbackKey = HUGE_VAL;
  bool anyFound = false;
  std::vector<int32_t> visited;
  visited.reserve(static_cast<std::size_t>(std::max(kMinRaySamples, grid.largestDim)));

  const int raySamples = std::max(kMinRaySamples, grid.largestDim);
  // startPlanes_ stays untouched for the whole march (hits read hitPlanes_).
  for (const Plane& p : startPlanes_) {
    double limit = raySamples;
    double best = kBest;
    int firstKnown = -1, lastKnown = -1;
    bool inside = false, rayFound = false;
    double d = best;
    visited.clear();
    std::array<int32_t, 3> o{0, 0, 0};
    for (int k = 0; k < raySamples; ++k) {
      // Offsets are cut towards zero from the start voxel, so no rounding adds up. For the
      // direction (0.6, 0.8, 0) sample 0 is still the start voxel and sample 1 is (1, 1, 0) away.
      for (int a = 0; a < 3; ++a) o[a] = static_cast<int32_t>(std::trunc((k + 1) * p[a]));
      const int32_t sx = v.x + o[0], sy = v.y + o[1], sz = v.z + o[2];
      if (!Inside(sx, sy, sz)) {
        d = best;  // left the grid: nothing measured on this ray
        break;
      }
      const int32_t s = Index(sx, sy, sz);
      visited.push_back(s);
      if (useKnown) {
        const double t = thickness[s];
        // A smaller known thickness shortens the ray: 5.3 sets the limit to sample 5. firstKnown
        // starts again only when the new value lies more than 1.5 below the previous limit, so
        // small corrections do not move it.
        if (t > 1.0 && t < best) {
          const double previousLimit = limit;
          best = t;
          limit = std::trunc(t + 0.5);
          if (firstKnown < 0 || previousLimit > t + 1.5) firstKnown = k;
          lastKnown = k;
        }
      }
      // Border voxels count as the far side only after a deep voxel was passed, which keeps the
      // near side of the wall from ending the ray.
      if (IsDeep(s)) {
        inside = true;
      } else if (IsBorder(s) && inside) {
        bool hit = false;
        const double h = HitVoxelDistance(p, {sx, sy, sz, s}, o, hit);
        if (hit) {
          ShareDistance(visited, visited.size() - 1, h);
          d = h;
          rayFound = true;
          break;
        }
        if (h > 1.0 && best > h) {
          d = h;
          break;
        }
      } else if (IsFree(s)) {
        if (k == 0) {
          // The first step already leaves the wall, so both of its sides must lie in the start
          // voxel, which takes two planes.
          if (planeCount >= 2) {
            d = StartVoxelDistance(v, p, rayFound);
          } else {
            d = best;
          }
        } else {
          d = CrossedWallDistance(p, {sx, sy, sz}, o, k, visited, rayFound);
        }
        break;
      }
      // Without known values limit stays at raySamples, which k never reaches, so this branch
      // belongs to the marches of RefineVoxel.
      if (k >= limit) {
        if (lastKnown >= limit - 1) {
          const double f = p[3] - 1.49 - std::trunc(p[3]);
          const double along = p[0] * o[0] + p[1] * o[1] + p[2] * o[2] + f;
          const double length = std::sqrt(double(o[0]) * o[0] + double(o[1]) * o[1] + double(o[2]) * o[2]) + f;
          const double candidate = std::min(along, length);
          if (candidate > std::fabs(best)) best = candidate;
        }
        if (refining && firstKnown > 1 && planeCount == 1 && IsThinWall(v, p, best))
          grid.data[v.index] = kVoxelReleaseMark;
        if (best > 0.1) ShareDistance(visited, visited.size(), best);
        if (secondPass) {
          const double J = k < 2 ? 2.5 : k + 0.5;
          // The mean takes only neighbours below J, so it replaces best whenever one exists; with
          // none it is 1e38 and best stays. At k = 6, J is 6.5.
          const double m = NeighbourBorderMean(v.index, J);
          if (m < J) best = m;
        }
        d = best;
        rayFound = true;
        break;
      }
      if (k == raySamples - 1) d = best;
    }

    if (rayFound) {
      // The first measured ray replaces the estimates of earlier rays, even smaller ones; later
      // measured rays compete by size.
      result = anyFound ? std::min(result, d) : d;
      anyFound = true;
    } else if (d > 0.0) {
      if (!anyFound) result = std::min(result, d);
    } else if (d < 0.0) {
      // Among negative guesses the one nearest to the reference length in size is kept: with 4, a
      // guess of -5 beats -1.
      const double key = std::fabs(d + referenceLength);
      if (key < fallbackKey) {
        fallbackKey = key;
        fallback = d;
      }
    }
  }
  found = anyFound;
  const double answer = result < kBest ? result : fallback;
  return answer >= kBest ? kUnknown : static_cast<float>(answer);
}

// Replaces a thickness outside lo to hi by a new march that reads known values, or by the mean of
// the neighbours where the march is less convincing.
void VoxelMeshThickness::RefineVoxel(const Voxel& v, double lo, double hi) {
  const double t = thickness[v.index];
  if (t >= lo && t <= hi) return;
  bool found = false;
  double g = MarchFromVoxel(v, found, true);
  if (g > lo && g < hi) {
    thickness[v.index] = static_cast<float>(g);
    return;
  }
  const double r = referenceLength;
  double m = minThickness;
  // Lets thinner neighbours into the mean when the march itself came out thin: g = 3 with a
  // minimum of 2.5 lowers the limit to 2.
  if (g > 0.0 && g < 1.5 * m) m = 2.0 * g / 3.0;
  const double l = LocalMean(v.index, maxThickness, m);
  auto ratio = [r](double a) {
    if (!(a > 0.0) || !(r > 0.0)) return 0.0;
    return a < r ? a / r : r / a;
  };
  if (g < 0.0) {
    g = std::fabs(g);
    if (!(l > g && g > lo)) g = l;
  } else if (found && l > g / 2.0 && g > 0.5) {
    // keep g
  } else {
    // The value nearer to r wins, with double weight for g below the mean. With r = 4 and l = 5, g
    // = 12 scores 0.33 against 0.8 and gives way to 5, while an estimate of 3 scores 1.5 and
    // stays.
    const double gr = ratio(g) * (g < l ? 2.0 : 1.0);
    if (!(ratio(l) < gr)) g = l;
  }
  thickness[v.index] = static_cast<float>(g);
}

double VoxelMeshThickness::LocalMean(int32_t voxel, double hi, double lo) const {
  for (int round = 0;; ++round) {
    double sum = 0.0, largest = -HUGE_VAL;
    int count = 0;
    for (int e = 0; e <= 26; ++e) {
      const int32_t n = voxel + grid.offsets[e];
      if (n < 0 || n >= voxelCount) continue;
      const double t = thickness[n];
      if (t < lo || t > hi) continue;
      sum += t;
      ++count;
      largest = std::max(largest, t);
    }
    if (count == 0) return referenceLength;
    const double mean = sum / count;
    // Outliers are cut off round by round: 4, 4, 4 and 20 have the mean 8, so the limit falls to
    // 12 and the next mean is 4. Deep voxels take the first mean, and the round count bounds the
    // trimming.
    if (!IsDeep(voxel) && round < 6 && largest > 1.5 * mean && hi > 1.5 * mean) {
      hi = 1.5 * mean;
      continue;
    }
    return mean;
  }
}

double VoxelMeshThickness::NeighbourBorderMean(int32_t voxel, double limit) const {
  double sum = 0.0;
  int count = 0;
  for (int e = 0; e < 26; ++e) {
    const int32_t n = voxel + grid.offsets[e];
    if (n < 0 || n >= voxelCount || !IsBorder(n)) continue;
    const double t = thickness[n];
    if (t > 0.0 && t < limit) {
      sum += t;
      ++count;
    }
  }
  return count > 0 ? sum / count : 1e38;
}

// Steps by the normal and from there by distance sideways, both ways along axes laid into the
// plane. A probe in a free voxel or outside the grid means no thin wall; otherwise the 5 x 5 x 5
// block around v may hold at most 84 filled voxels.
bool VoxelMeshThickness::IsThinWall(const Voxel& v, const Plane& p, double distance) const {
  int dominant = -1;
  double dominantSize = 0.577;
  for (int a = 0; a < 3; ++a)
    if (std::fabs(p[a]) > dominantSize) {
      dominant = a;
      dominantSize = std::fabs(p[a]);
    }
  for (int e = 0; e < 3; ++e) {
    if (e == dominant) continue;
    double u[3] = {0.0, 0.0, 0.0};
    u[e] = 1.0;
    const double ne = p[e];
    for (int a = 0; a < 3; ++a) u[a] -= ne * p[a];
    const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    if (!(len > 0.0)) continue;
    for (int a = 0; a < 3; ++a) u[a] *= distance / len;
    for (double sign : {1.0, -1.0}) {
      int32_t c[3];
      for (int a = 0; a < 3; ++a) {
        const double q = std::trunc(double((&v.x)[a]) + p[a] + sign * u[a]);
        // Checked before the cast, because a double too large for int32_t has no defined
        // conversion; NaN fails the test as well.
        if (!(std::fabs(q) < 2e9)) return false;
        c[a] = static_cast<int32_t>(q);
      }
      if (!Inside(c[0], c[1], c[2]) || IsFree(Index(c[0], c[1], c[2]))) return false;
    }
  }
  int filled = 0;
  for (int dz = -2; dz <= 2; ++dz)
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int32_t x = v.x + dx, y = v.y + dy, z = v.z + dz;
        if (Inside(x, y, z) && (grid.data[Index(x, y, z)] & kVoxelFilled)) ++filled;
      }
  return filled <= 84;
}

double VoxelMeshThickness::StartVoxelDistance(const Voxel& v, const Plane& p, bool& found) const {
  found = false;
  const double dp = CentreDistance(p, v.x, v.y, v.z);
  for (const Plane& q : startPlanes_) {
    if (!Facing(p, q)) continue;
    // For two parallel facing planes the signed distances add up to the gap between them, at
    // whatever point they are taken.
    const double sum = CentreDistance(q, v.x, v.y, v.z) + dp;
    if (sum > 0.01) {
      found = true;
      return sum;
    }
  }
  const double f = p[3] - std::trunc(p[3]);
  return f < 0.0 ? 0.5 - f : f + 0.5;
}

double VoxelMeshThickness::HitVoxelDistance(const Plane& p, const Voxel& h, const std::array<int32_t, 3>& o,
                                            bool& found) {
  found = false;
  // Midpoint between the start voxel and the hit voxel.
  const double cx = h.x + 0.5 - 0.5 * o[0], cy = h.y + 0.5 - 0.5 * o[1], cz = h.z + 0.5 - 0.5 * o[2];
  const double e = Distance(p, cx, cy, cz);
  const int32_t count = GetVoxelPlanes(h.index, hitPlanes_);
  const double ph = CentreDistance(p, h.x, h.y, h.z);
  if (count == 0) return ph;
  bool facingMet = false;
  double bestSum = -HUGE_VAL, candidate = -HUGE_VAL;
  for (const Plane& q : hitPlanes_) {
    if (Facing(p, q)) {
      const double sum = Distance(q, cx, cy, cz) + e;
      if (!facingMet || sum > bestSum) bestSum = sum;
      facingMet = true;
      found = bestSum >= 0.5;
    } else if (!facingMet) {
      candidate = std::max(candidate, std::max(CentreDistance(q, h.x, h.y, h.z), ph));
      const double stored = thickness[h.index];
      if (stored > candidate && stored < maxThickness) candidate = stored;
    }
  }
  return found ? bestSum : candidate;
}

// Looks for the far side of a wall that the ray left without a hit: first among the face
// neighbours of the free sample, then at the previous sample, then among that one's neighbours.
// Results without an accepted facing plane come back negated, as guesses.
double VoxelMeshThickness::CrossedWallDistance(const Plane& p, std::array<int32_t, 3> s,
                                               std::array<int32_t, 3> o, int k, std::vector<int32_t>& visited,
                                               bool& found) {
  found = false;
  auto borderNeighbour = [&](const std::array<int32_t, 3>& at) -> int {
    for (int m = 0; m < 6; ++m) {
      const int32_t x = at[0] + kSearchOrder[m][0], y = at[1] + kSearchOrder[m][1], z = at[2] + kSearchOrder[m][2];
      if (Inside(x, y, z) && IsBorder(Index(x, y, z))) return m;
    }
    return -1;
  };
  // s and o move together, so s - o stays the start voxel, from which HitVoxelDistance takes its
  // midpoint.
  auto step = [&](int m) {
    for (int a = 0; a < 3; ++a) {
      s[a] += kSearchOrder[m][a];
      o[a] += kSearchOrder[m][a];
    }
  };

  int m = borderNeighbour(s);
  if (m >= 0) {
    step(m);
  } else {
    if (k < 2) {
      const double f = p[3] - std::trunc(p[3]);
      return -std::min(f + 1.0, 1.0 - f);
    }
    // Back to the previous sample of the ray.
    for (int a = 0; a < 3; ++a) {
      // Sample k lies at (k + 1) * p, so k * p is the sample before.
      const int32_t previous = static_cast<int32_t>(std::trunc(k * p[a]));
      s[a] += previous - o[a];
      o[a] = previous;
    }
    if (!Inside(s[0], s[1], s[2]) || !IsBorder(Index(s[0], s[1], s[2]))) {
      m = Inside(s[0], s[1], s[2]) ? borderNeighbour(s) : -1;
      if (m < 0) return -(p[0] * s[0] + p[1] * s[1] + p[2] * s[2] + p[3] + 0.5);
      step(m);
    }
  }
  if (!Inside(s[0], s[1], s[2])) return -(p[0] * s[0] + p[1] * s[1] + p[2] * s[2] + p[3] + 0.5);
  const int32_t reached = Index(s[0], s[1], s[2]);
  const double d = HitVoxelDistance(p, {s[0], s[1], s[2], reached}, o, found);
  if (found) {
    if (static_cast<std::size_t>(k) < visited.size()) visited[k] = reached;
    ShareDistance(visited, static_cast<std::size_t>(k), d);
    return d;
  }
  return -d;
}

// ---- VoxelMeshThicknessVM ---------------------------------------------------------

VoxelMeshThicknessVM::VoxelMeshThicknessVM(VoxelMesher& mesher, float* values) : VoxelMeshThickness(mesher, values) {
  // The lists must be built before the pointers below are taken, since an empty list becomes null
  // and gives no planes. The pointers look into the mesher, which has to outlive this object.
  mesher.BuildPlaneLists();
  planes = &mesher.planes;
  planeHeads = mesher.planeHeads.empty() ? nullptr : &mesher.planeHeads;
  planeNodes = mesher.planeNodes.empty() ? nullptr : &mesher.planeNodes;
}

int32_t VoxelMeshThicknessVM::GetVoxelPlanes(int32_t voxel, std::vector<Plane>& scratch) const {
  const int32_t n = WalkPlaneList(planes, planeHeads, planeNodes, voxel, voxelCount, scratch);
  return n;
}

// ---- VoxelMeshIBPoints ------------------------------------------------------------

VoxelMeshIBPoints::VoxelMeshIBPoints(VoxelMesher& mesher)
    : grid(mesher.grid),
      voxelCount(mesher.grid.count),
      maxPlanes(mesher.MaxPlanesPerVoxel()),
      planes_(&mesher.planes),
      planeHeads_(mesher.planeHeads.empty() ? nullptr : &mesher.planeHeads),
      planeNodes_(mesher.planeNodes.empty() ? nullptr : &mesher.planeNodes) {
  // A grid that is too small gets no points. Larger ones need plane lists built beforehand, as
  // this constructor does not build them.
  if (grid.data == nullptr || grid.nx < 5 || grid.ny < 5 || grid.nz < 5) return;
  const uint8_t* d = grid.data;
  for (int32_t v = 0; v < voxelCount; ++v)
    if (d[v] & kVoxelBorder) ++borderCount;
  pointRecords.reserve(static_cast<std::size_t>(borderCount));
  pointIndex.assign(static_cast<std::size_t>(voxelCount), -1);

  const int32_t nx = grid.nx, slice = grid.slice;
  auto faceNeighbour = [&](int32_t v, int axis, bool plus) {
    const int32_t step = axis == 0 ? 1 : (axis == 1 ? nx : slice);
    return plus ? v + step : v - step;
  };
  auto dominantAxis = [](const Plane& p) {
    const double ax = std::fabs(p[0]), ay = std::fabs(p[1]), az = std::fabs(p[2]);
    int a = 0;
    if (ay > std::max(0.5, ax)) a = 1;
    if (az > std::max(ax, ay)) a = 2;
    return a;
  };
  auto negate = [](const Plane& p) { return Plane{-p[0], -p[1], -p[2], -p[3]}; };

  // Starts at voxel (2, 2, 2) and stops two layers and two rows before the end, so neighbour
  // indices stay inside the arrays.
  const int32_t from = 2 * (slice + nx) + 2, to = voxelCount - 2 * (slice + nx);
  for (int32_t v = from; v < to; ++v) {
    if (!(d[v] & kVoxelBorder) || pointIndex[v] >= 0) continue;
    Plane plane;
    if (!RepresentativePlane(v, plane)) continue;
    const int a = dominantAxis(plane);
    if (plane[a] != 0.0) {
      const int32_t behind = faceNeighbour(v, a, plane[a] < 0.0);
      const int32_t ahead = faceNeighbour(v, a, plane[a] > 0.0);
      // Turns the normal towards the filled side: a deep voxel behind it or an unfilled one ahead
      // (0 or 1) means that it points outwards.
      if ((d[behind] & kVoxelFilledDeep) == kVoxelFilledDeep || d[ahead] < 2) plane = negate(plane);
    }
    bool freeNeighbour = false;
    for (int e = 0; e < 26 && !freeNeighbour; ++e) freeNeighbour = d[v + grid.offsets[e]] < 2;
    const double cx = v % nx + 0.5, cy = (v % slice) / nx + 0.5, cz = v / slice + 0.5;
    const auto signedDistance = [&](const Plane& p) { return p[0] * cx + p[1] * cy + p[2] * cz + p[3]; };
    if (freeNeighbour) {
      int32_t target = v;
      // The centre lies more than a sixth of a voxel outside the plane, so the point moves to the
      // filled neighbour inwards and v is given up.
      if (signedDistance(plane) < -0.1666666667 && plane[a] != 0.0) {
        const int32_t n = faceNeighbour(v, a, plane[a] > 0.0);
        if (d[n] & kVoxelFilled) target = n;
      }
      if (target != v) grid.ReleaseVoxel(v);
      Record(target, plane);
    } else {
      // With no free space around, both sides of the plane get a point. v takes the plane turned
      // towards its centre; the neighbour across it takes the reversed plane or, as a border
      // voxel, its own.
      if (signedDistance(plane) < 0.0) plane = negate(plane);
      int32_t target = v;
      if (plane[a] != 0.0) {
        const int32_t n = faceNeighbour(v, a, plane[a] < 0.0);
        if (d[n] & kVoxelFilled) target = n;
      }
      Record(v, plane);
      if (target != v) {
        if (!(d[target] & kVoxelBorder)) {
          Record(target, negate(plane));
        } else {
          Plane own;
          if (RepresentativePlane(target, own)) Record(target, own);
        }
      }
    }
  }

  for (int32_t i = 0; i < pointCount; ++i) {
    const int32_t v = pointRecords[i].voxel;
    if (v < slice || v >= voxelCount - slice || pointIndex[v] != i) continue;
    bool openFilled = false, anyNotFilled = false;
    for (int e = 0; e < 6; ++e) {
      const int32_t n = v + grid.offsets[e];
      const bool filled = (d[n] & kVoxelFilled) != 0;
      if (filled && pointIndex[n] < 0) openFilled = true;
      if (!filled) anyNotFilled = true;
    }
    // A point goes when every filled face neighbour has its own point and at least one neighbour
    // is not filled. Only pointIndex is cleared; the record stays, so a reader must check that
    // pointIndex leads back to it.
    if (!openFilled && anyNotFilled) {
      grid.ReleaseVoxel(v);
      pointIndex[v] = -1;
    }
  }
}

int32_t VoxelMeshIBPoints::Planes(int32_t voxel, std::vector<Plane>& out) const {
  return WalkPlaneList(planes_, planeHeads_, planeNodes_, voxel, voxelCount, out);
}

// Averages the largest group of planes within 15 degrees of one of them; on a tie the earlier
// group stays. The average is not brought back to unit length.
bool VoxelMeshIBPoints::RepresentativePlane(int32_t voxel, Plane& plane) {
  const int32_t n = Planes(voxel, scratchA_);
  if (n == 0) return false;
  if (n == 1) {
    plane = scratchA_[0];
    return true;
  }
  const double cosLimit = std::cos(0.2618);
  int bestMembers = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (n - k <= bestMembers) break;  // the rest cannot beat it
    Plane sum = scratchA_[k];
    int members = 1;
    for (int32_t j = k + 1; j < n; ++j) {
      const Plane& q = scratchA_[j];
      const double c = scratchA_[k][0] * q[0] + scratchA_[k][1] * q[1] + scratchA_[k][2] * q[2];
      if (c >= cosLimit) {
        for (int i = 0; i < 4; ++i) sum[i] += q[i];
        ++members;
      }
    }
    if (members > bestMembers) {
      bestMembers = members;
      for (int i = 0; i < 4; ++i) plane[i] = sum[i] / members;
    }
  }
  return true;
}

// The first point of a voxel stays and later ones are ignored. pointIndex holds the position in
// pointRecords, so records may only be appended.
void VoxelMeshIBPoints::Record(int32_t voxel, const Plane& plane) {
  if (voxel < 0 || voxel >= voxelCount || pointIndex[voxel] >= 0) return;
  if (pointRecords.capacity() - static_cast<std::size_t>(pointCount) < 6)
    pointRecords.reserve(pointRecords.capacity() + 1000);
  pointRecords.push_back({voxel, plane});
  pointIndex[voxel] = pointCount++;
}
