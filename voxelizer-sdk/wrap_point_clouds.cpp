// The point-cloud wrap: construction, grid set-up and binning, the distance
// field to the nearest cloud point, the side vote and the queries.
#include "wrap_point_clouds.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "coarse_trimesh.h"
#include "mmesh_exception.h"
#include "voxel_identifier.h"
#include "wrap_bound_surfaces.h"

// An empty variable counts as unset and gives 1.0. It must be tested here because
// WrappingOffsetFromEnvironment gives 0.0 for text that holds no number.
double PointCloudOffsetFromEnvironment() {
  const char* text = std::getenv("WRAPPING_OFFSET");
  if (text == nullptr || text[0] == '\0') return 1.0;
  return WrappingOffsetFromEnvironment();
}

// Copies the cloud and grows the bounding box in one pass, throwing on a negative count, a null
// array with points to read, or a non-finite coordinate. Zero points are accepted here; Build then
// returns false, because SetupCloudGrid needs two. Normals are optional and, when given, are read
// as three values per point in point order.
WrapPointClouds::WrapPointClouds(int32_t count, const double* coords, const double* normalCoords)
    : BoundSurfaces(HandleKind::PointCloudWrap) {
  if (count < 0 || (count > 0 && coords == nullptr)) throw MMeshException(__FILE__, __LINE__);
  offset = PointCloudOffsetFromEnvironment();
  points.reserve(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const double* p = coords + 3 * static_cast<std::size_t>(i);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) throw MMeshException(__FILE__, __LINE__);
    // The last field is the list link that BinPoints fills; -1 ends a list.
    points.push_back({p[0], p[1], p[2], -1});
    for (int a = 0; a < 3; ++a) {
      boxMin[a] = std::min(boxMin[a], p[a]);
      boxMax[a] = std::max(boxMax[a], p[a]);
    }
  }
  if (normalCoords != nullptr) normals.assign(normalCoords, normalCoords + 3 * static_cast<std::size_t>(count));
}

// Picks a spacing from the box diagonal, corrects it once so that the node count suits the
// resolution, then sizes every per-node array. Needs margin to be set beforehand. False for fewer
// than two points, a resolution below 1, a box without extent or a grid that GridSizeAcceptable
// refuses.
bool WrapPointClouds::SetupCloudGrid(int resolution) {
  if (points.size() < 2 || resolution < 1) return false;
  const double ex = boxMax[0] - boxMin[0], ey = boxMax[1] - boxMin[1], ez = boxMax[2] - boxMin[2];
  const double diagonal = std::sqrt(ex * ex + ey * ey + ez * ez);
  if (!(diagonal > 0.0) || !std::isfinite(diagonal)) return false;
  const double m = margin;
  double s = diagonal / resolution;
  // Nodes per axis: the extent in cells plus the margin on both sides, truncated. With a margin of
  // 9.5, an extent of 57.7 cells gives 76 nodes.
  auto dims = [&](double spacing, int64_t n[3]) {
    const double e[3] = {ex, ey, ez};
    for (int a = 0; a < 3; ++a) n[a] = static_cast<int64_t>(std::fabs(e[a] / spacing + 2.0 * m));
  };
  int64_t n[3];
  dims(s, n);
  const double P = static_cast<double>(n[0]) * static_cast<double>(n[1]) * static_cast<double>(n[2]);
  // T and T2 bound the wanted node count: resolution 100 gives 100000 and 1562. A count above T
  // enlarges the spacing by the cube root of the excess, a count below T2 shrinks it in the same
  // way.
  const double T = 10.0 * static_cast<double>(resolution) * resolution;
  const double T2 = std::trunc(T / 64.0);
  const int64_t spread = std::max({n[0], n[1], n[2]}) - static_cast<int64_t>(2.0 * m);
  double u = spread > resolution ? static_cast<double>(spread) / resolution : 1.0;
  if (P > T) u = std::max(u, std::cbrt(P / T));
  else if (P < T2) u = std::min(u, std::cbrt(P / T2));
  // The margin is a fixed number of cells, so one correction need not reach the bound. A unit cube
  // at resolution 100 with margin 9.5 starts with 76 nodes per axis (438976 in all); u is then
  // about 1.637, which leaves 54 per axis, or 157464.
  if (u != 1.0) {
    s *= u;
    dims(s, n);
  }
  // Tested before cellSize and the arrays change, so a refused size leaves the previous grid as it
  // was and allocates nothing.
  if (!GridSizeAcceptable(n[0], n[1], n[2], 3)) return false;
  cellSize = s;
  // Centres the box in the grid, so that the fraction of a cell lost by truncation is shared by
  // both sides.
  const double origin[3] = {(boxMin[0] + boxMax[0] - n[0] * s) / 2.0, (boxMin[1] + boxMax[1] - n[1] * s) / 2.0,
                            (boxMin[2] + boxMax[2] - n[2] * s) / 2.0};
  UpdateBand();
  // The grid works directly on this buffer: BinPoints writes states through the vector and later
  // steps read them through grid.data. The vector must have its final size before Setup and must
  // not be reallocated while the grid is in use.
  cloudStates.assign(static_cast<std::size_t>(n[0] * n[1] * n[2]), 0);
  grid.Setup(cloudStates.data(), static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]), s, origin);
  grid.densityMode = 0;
  ResetNodeFields();
  const std::size_t count = static_cast<std::size_t>(nodeCount);
  // A start magnitude of band means that a point can claim a node only from less than band cells
  // away. Nodes that no point claims keep -band and the label -1.
  distances.assign(count, -band);
  nearestPoint.assign(count, -1);
  nodeHead.assign(count, -1);
  sides.assign(count, 0);
  return true;
}

// Links each point into the list of the voxel that holds it, then drops voxels with too few filled
// neighbours. New points go to the front, so points 3, 7 and 9 in one voxel are walked as 9, 7, 3.
void WrapPointClouds::BinPoints() {
  const int32_t n = nodeCount;
  for (std::size_t j = 0; j < points.size(); ++j) {
    CloudPoint& p = points[j];
    p.next = -1;
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      const double c = a == 0 ? p.x : a == 1 ? p.y : p.z;
      inside = inside && grid.origin[a] <= c && c <= grid.upper[a];
    }
    if (!inside) continue;
    const int32_t v = grid.PointToIndex(p.x, p.y, p.z);
    if (v < 0 || v >= n) continue;
    cloudStates[static_cast<std::size_t>(v)] = kVoxelFilledBorder;
    // Node 0 is marked as filled but gets no list; the distance pass likewise leaves node 0 out.
    if (v > 0) {
      p.next = nodeHead[static_cast<std::size_t>(v)];
      nodeHead[static_cast<std::size_t>(v)] = static_cast<int32_t>(j);
    }
  }
  // Isolated nodes: neighbour counts taken before any node is cleared, so
  // the result does not depend on the order of the pass.
  const std::vector<uint8_t> before = cloudStates;
  uint8_t* states = cloudStates.data();
  int32_t* heads = nodeHead.data();
  const int32_t* off = grid.offsets;
#pragma omp parallel for schedule(static)
  // A voxel needs at least two filled neighbours to stay. Two adjacent voxels alone are both
  // dropped, since each counts one; of three in a row only the middle one stays. Clearing the head
  // takes the points of a dropped voxel out of every later list walk, though they remain in
  // points.
  for (int32_t v = 0; v < n; ++v) {
    if (!(before[static_cast<std::size_t>(v)] & kVoxelBorder)) continue;
    int filled = 0;
    for (int k = 0; k < 26; ++k) {
      const int64_t w = static_cast<int64_t>(v) + off[k];
      if (w >= 0 && w < n && before[static_cast<std::size_t>(w)] == kVoxelFilledBorder) ++filled;
    }
    if (filled <= 1) {
      heads[v] = -1;
      states[v] = 0;
    }
  }
  // Has to follow the clearing, so that it works on the final set of border voxels.
  OutsideVoxelIdentifier(grid, kVoxelFilledDeep).Identify(false);
}

// Distance in cells, not model units, so that it compares directly with band and the stored
// distances.
double WrapPointClouds::PointDistance(int32_t node, int32_t point) const {
  double q[3];
  grid.IndexToPoint(node, q);
  const CloudPoint& p = points[static_cast<std::size_t>(point)];
  const double dx = q[0] - p.x, dy = q[1] - p.y, dz = q[2] - p.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz) * invSpacing;
}

// Gives nodes the signed distance to a near cloud point and that point's index. Each voxel's
// points are first offered to its eight corner nodes, then the labels spread from node to
// neighbour. Distances are measured afresh to the actual point at every step, so no error adds up
// along the way.
void WrapPointClouds::ComputeDistances() {
  const int32_t n = nodeCount;
  if (n <= 0 || grid.data == nullptr || distances.size() != static_cast<std::size_t>(n)) return;
  // Must run before the loops below, because the sign of every distance written there is taken
  // from sides.
  SeedSides();
  double* dist = distances.data();
  const uint8_t* side = sides.data();
  int32_t* nearest = nearestPoint.data();
  // Side bit 2 makes the distance negative; any other side value leaves it positive.
  auto signedBySide = [&](int32_t w, double d) { return (side[w] & 2) ? -d : d; };
  // Sources of the next sweep: the nodes improved by the seeding.
  std::vector<uint8_t> active(static_cast<std::size_t>(n), 0);
  // Runs on one thread because neighbouring voxels share corner nodes and would write the same
  // entries. The strict comparison lets the point met first keep a tie.
  for (int32_t v = 0; v < n; ++v) {
    if (!(grid.data[v] & kVoxelBorder)) continue;
    for (int32_t a = nodeHead[static_cast<std::size_t>(v)]; a >= 0; a = points[static_cast<std::size_t>(a)].next) {
      for (int c = 0; c < 8; ++c) {
        const int64_t w = static_cast<int64_t>(v) + grid.offsets[27 + c];
        if (w <= 0 || w >= n || nearest[w] == a) continue;
        const double d = PointDistance(static_cast<int32_t>(w), a);
        if (std::fabs(dist[w]) > d) {
          dist[w] = signedBySide(static_cast<int32_t>(w), d);
          nearest[w] = a;
          active[static_cast<std::size_t>(w)] = 1;
        }
      }
    }
  }
  // Each sweep pulls, for every node, the nearest point among its active
  // neighbours' nearest points as the previous sweep left them (a snapshot),
  // the smaller point index winning ties; the improved nodes become the next
  // sweep's sources. Every node is written by one thread only.
  std::vector<int32_t> source(static_cast<std::size_t>(n));
  std::vector<uint8_t> improved(static_cast<std::size_t>(n), 0);
  const int32_t* off = grid.offsets;
  // A label moves one node per sweep, so 15 sweeps carry it at most 15 nodes beyond the seeded
  // corners. A sweep without any change ends the loop early.
  for (int sweep = 0; sweep < 15; ++sweep) {
    const uint8_t* act = active.data();
    int32_t* src = source.data();
#pragma omp parallel for schedule(static)
    for (int32_t v = 0; v < n; ++v) src[v] = act[v] ? nearest[v] : -1;
    int64_t changed = 0;
    uint8_t* imp = improved.data();
#pragma omp parallel for schedule(static) reduction(+ : changed)
    for (int32_t w = 1; w < n; ++w) {
      imp[w] = 0;
      double best = std::fabs(dist[w]);
      int32_t bestPoint = -1;
      for (int k = 0; k < 26; ++k) {
        const int64_t v = static_cast<int64_t>(w) - off[k];
        if (v < 0 || v >= n || src[v] < 0) continue;
        const int32_t a = src[v];
        // A point the node already holds, or has just picked in this sweep, cannot improve it, so
        // the square root is saved.
        if (a == nearest[w] || a == bestPoint) continue;
        const double d = PointDistance(w, a);
        // A tie is settled only between candidates of this sweep: if points 12 and 5 both lie at
        // 1.0, 5 wins in whichever order they come. A tie with the distance the node already has
        // changes nothing, which keeps equal points from swapping for ever.
        if (d < best || (d == best && bestPoint >= 0 && a < bestPoint)) {
          best = d;
          bestPoint = a;
        }
      }
      if (bestPoint >= 0) {
        dist[w] = signedBySide(w, best);
        nearest[w] = bestPoint;
        imp[w] = 1;
        ++changed;
      }
    }
    active.swap(improved);
    if (changed == 0) break;
  }
}

// Majority vote among the neighbours at the first six offsets. Only those count that are in range,
// are not border voxels and lie more than one cell from their point, where the side is less
// doubtful. Three votes for side 1 against two for side 2 give 1; a draw or no votes gives 0.
int32_t WrapPointClouds::ResolveSide(int32_t v) {
  const int32_t n = nodeCount;
  if (v < 0 || v >= n || grid.data == nullptr || sides.size() != static_cast<std::size_t>(n)) return 0;
  int c1 = 0, c2 = 0;
  for (int k = 0; k < 6; ++k) {
    const int64_t w = static_cast<int64_t>(v) + grid.offsets[k];
    if (w < 0 || w >= n || (grid.data[w] & kVoxelBorder) || !(std::fabs(distances[static_cast<std::size_t>(w)]) > 1.0))
      continue;
    c1 += sides[static_cast<std::size_t>(w)] == 1 ? 1 : 0;
    c2 += sides[static_cast<std::size_t>(w)] == 2 ? 1 : 0;
  }
  return c1 > c2 ? 1 : c2 > c1 ? 2 : 0;
}

// The label is an index into points, or -1 for a node out of range or one that no point has
// claimed.
int32_t WrapPointClouds::CellLabel(int32_t node) const {
  if (node < 0 || static_cast<std::size_t>(node) >= nearestPoint.size()) return -1;
  return nearestPoint[static_cast<std::size_t>(node)];
}

// Looks in the voxel that holds the query point and goes on to the 26 neighbours only when that
// voxel's list is empty. A hit in the own voxel is therefore returned even if a neighbour holds a
// closer point. Gives -1 before a build, because nodeHead then does not match the grid.
int32_t WrapPointClouds::NearestElement(const double* point) {
  if (point == nullptr || nodeHead.size() != static_cast<std::size_t>(grid.count) || grid.count <= 0) return -1;
  const int32_t v = grid.PointToIndex(point[0], point[1], point[2]);
  if (v < 0) return -1;
  const int32_t n = grid.count;
  double best = 100.0;
  int32_t found = -1;
  auto chain = [&](int64_t node) {
    if (node < 0 || node >= n) return;
    for (int32_t a = nodeHead[static_cast<std::size_t>(node)]; a >= 0; a = points[static_cast<std::size_t>(a)].next) {
      const CloudPoint& p = points[static_cast<std::size_t>(a)];
      const double dx = point[0] - p.x, dy = point[1] - p.y, dz = point[2] - p.z;
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz) * invSpacing;
      if (d < best) {
        best = d;
        found = a;
      }
    }
  };
  chain(v);
  if (found >= 0) return found;
  for (int k = 0; k < 26; ++k) chain(static_cast<int64_t>(v) + grid.offsets[k]);
  return found;
}

// Runs the whole pipeline: grid, binning, distances, sides, extraction, then the optional
// refinement. The order is fixed, since each step reads what the previous ones stored.
// voxelsPerFeature has no effect on a cloud. On failure the output has no live faces.
bool WrapPointClouds::Build(int /*voxelsPerFeature*/, int resolution) {
  output.Clear();
  if (gapSize < 3.0) {
    gapSize = 3.0;
    band = 5.5;
  }
  // band has to be settled first: margin is derived from it, and SetupCloudGrid sizes the grid
  // from margin.
  UpdateBand();
  margin = band + 4.0;
  if (!SetupCloudGrid(resolution)) return false;
  BinPoints();
  std::fill(distances.begin(), distances.end(), -band);
  ComputeDistances();
  ClassifySides();
  // Labels are point indices here, so triangleCount holds the number of points while the surfaces
  // are extracted. Both exits below set it back to 0 and refresh the counts; a new return path
  // must do the same.
  triangleCount = static_cast<int32_t>(points.size());
  PrepareOutput();
  BuildISOSurface(offset);
  if (modeFlags & 6) BuildISOSurface(offsetA);
  FinishOutput();
  // Points too sparse for the grid (every one dropped as isolated) give no
  // surface: that is no success.
  if (output.GetLiveFaceCount() == 0) {
    triangleCount = 0;
    output.RefreshCounts();
    return false;
  }
  if (refine == 1) Refine(1.0);
  if (tetraStep == 1) TetraSurface();
  triangleCount = 0;
  output.RefreshCounts();
  return true;
}

// Proposes extra points for the cloud. With complete normals, each kept point yields one copy
// shifted along its normal; otherwise crowded voxels are handed to DenseNodePoints. The returned
// pointer refers to extraPoints, so the next call invalidates it; it is null when there is nothing
// to propose.
const double* WrapPointClouds::GetPoints(int32_t* count) {
  extraPoints.clear();
  const int32_t n = grid.count;
  if (n > 0 && grid.data != nullptr && nodeHead.size() == static_cast<std::size_t>(n)) {
    if (NormalsComplete()) {
      for (std::size_t i = 0; i < points.size(); ++i) {
        const CloudPoint& p = points[i];
        const int32_t v = grid.PointToIndex(p.x, p.y, p.z);
        // Points whose voxel was dropped as isolated yield no copy.
        if (v < 0 || v >= n || !(grid.data[v] & kVoxelBorder)) continue;
        // The shift is half the distance to the nearest other point in the same voxel, capped at
        // half the spacing. With spacing 1 and a neighbour 0.4 away it is 0.2 times the normal,
        // for a lone point 0.5 times. A duplicate makes it 0, and the copy lands on the point
        // itself.
        double m = grid.spacing;
        for (int32_t a = nodeHead[static_cast<std::size_t>(v)]; a >= 0; a = points[static_cast<std::size_t>(a)].next) {
          if (static_cast<std::size_t>(a) == i) continue;
          const CloudPoint& q = points[static_cast<std::size_t>(a)];
          m = std::min(m, std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z)));
        }
        const double* nrm = &normals[3 * i];
        extraPoints.insert(extraPoints.end(),
                           {p.x + nrm[0] * m * 0.5, p.y + nrm[1] * m * 0.5, p.z + nrm[2] * m * 0.5});
      }
    } else {
      for (int32_t v = sliceLength; v < n - sliceLength; ++v) {
        if (!(grid.data[v] & kVoxelBorder)) continue;
        int32_t length = 0;
        for (int32_t a = nodeHead[static_cast<std::size_t>(v)]; a >= 0; a = points[static_cast<std::size_t>(a)].next)
          ++length;
        // The cube root makes the subdivision follow the number of points: 10 points give 2 cells
        // per edge, 30 give 3.
        if (length > 9) DenseNodePoints(v, static_cast<int>(std::cbrt(static_cast<double>(length))));
      }
    }
  }
  const int32_t c = static_cast<int32_t>(extraPoints.size() / 3);
  if (count != nullptr) *count = c;
  return c > 0 ? extraPoints.data() : nullptr;
}

// Splits one crowded voxel into a*a*a small cells and adds points in the gap between its cloud
// points and the corner farthest on the positive side. E and C are the distance and number of that
// corner; D is the lowest negative distance.
void WrapPointClouds::DenseNodePoints(int32_t v, int a) {
  if (a < 1 || distances.size() != static_cast<std::size_t>(nodeCount)) return;
  double E = 0.0, D = 0.0;
  int C = 0;
  for (int c = 0; c < 8; ++c) {
    const int64_t w = static_cast<int64_t>(v) + grid.offsets[27 + c];
    if (w < 0 || w >= nodeCount) continue;
    const double d = distances[static_cast<std::size_t>(w)];
    if (d > E) {
      E = d;
      C = c;
    } else {
      D = std::min(D, d);
    }
  }
  // D is at most 0 and E at least 0, so the product reaches 0 only when the corners do not lie on
  // both sides. Such a voxel needs E of at least 1, a voxel with both signs only 0.75.
  if ((D * E >= 0.0 && E < 1.0) || E < 0.75) return;
  if (a * E < 1.5) {
    double q[3];
    grid.IndexToPoint(v + grid.offsets[27 + C], q);
    extraPoints.insert(extraPoints.end(), {q[0], q[1], q[2]});
    return;
  }
  const double g = grid.spacing / a;
  double base[3];
  grid.IndexToPoint(v, base);
  const int a1 = a + 1;
  std::vector<int> counter(static_cast<std::size_t>(a * a * a), 0);
  // Distances from the small grid's nodes to the nearest cloud point, in small cells. The start
  // value 2a exceeds the diagonal of the voxel (about 1.73a), so the first point always replaces
  // it.
  std::vector<double> near(static_cast<std::size_t>(a1 * a1 * a1), 2.0 * a);
  auto cell = [&](int x, int y, int z) { return (static_cast<std::size_t>(z) * a + y) * a + x; };
  auto node = [&](int x, int y, int z) { return (static_cast<std::size_t>(z) * a1 + y) * a1 + x; };
  for (int32_t p = nodeHead[static_cast<std::size_t>(v)]; p >= 0; p = points[static_cast<std::size_t>(p)].next) {
    const CloudPoint& cp = points[static_cast<std::size_t>(p)];
    const double x = (cp.x - base[0]) / g, y = (cp.y - base[1]) / g, z = (cp.z - base[2]) / g;
    // A point on the upper face of the voxel computes to index a; the clamp puts it in the last
    // cell.
    const int ix = std::clamp(static_cast<int>(x), 0, a - 1), iy = std::clamp(static_cast<int>(y), 0, a - 1),
              iz = std::clamp(static_cast<int>(z), 0, a - 1);
    ++counter[cell(ix, iy, iz)];
    for (int i = 0; i <= a; ++i)
      for (int j = 0; j <= a; ++j)
        for (int k = 0; k <= a; ++k) {
          double& d = near[node(k, j, i)];
          d = std::min(d, std::sqrt((x - k) * (x - k) + (y - j) * (y - j) + (z - i) * (z - i)));
        }
  }
  if (E > 1.0) {
    // The bits of C pick the corner: C = 5 gives (a, 0, a).
    const double corner[3] = {static_cast<double>(a * (C % 2)), static_cast<double>(a * ((C / 2) % 2)),
                              static_cast<double>(a * (C / 4))};
    // Counts are not negative, so -1 is free to mark a chosen cell. Marking instead of adding at
    // once yields each cell a single time, however many rays cross it, and reading counter below
    // keeps the marks from changing which cells send rays.
    std::vector<int> marks = counter;
    for (int z = 0; z < a; ++z)
      for (int y = 0; y < a; ++y)
        for (int x = 0; x < a; ++x) {
          if (counter[cell(x, y, z)] <= 0) continue;
          const double c0[3] = {x + 0.5, y + 0.5, z + 0.5};
          const double dir[3] = {corner[0] - c0[0], corner[1] - c0[1], corner[2] - c0[2]};
          const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
          if (!(len > 1.0)) continue;
          // Walks from the centre of an occupied cell towards the corner in steps of one small
          // cell, stopping short of the corner.
          for (int k = 1; k < len; ++k) {
            const double px = c0[0] + dir[0] / len * k, py = c0[1] + dir[1] / len * k, pz = c0[2] + dir[2] / len * k;
            const int nx = static_cast<int>(px), ny = static_cast<int>(py), nz = static_cast<int>(pz);
            if (nx < 0 || ny < 0 || nz < 0 || nx > a || ny > a || nz > a) continue;
            const double d = near[node(nx, ny, nz)];
            // Takes only cells whose minimum corner lies between 1 and 1.5 small cells from the
            // nearest cloud point: close to the cloud but not on it. near has one more node per
            // axis than there are cells, hence the extra upper test.
            if (d > 1.0 && d < 1.5 && nx < a && ny < a && nz < a) marks[cell(nx, ny, nz)] = -1;
          }
        }
    for (int z = 0; z < a; ++z)
      for (int y = 0; y < a; ++y)
        for (int x = 0; x < a; ++x)
          if (marks[cell(x, y, z)] == -1)
            extraPoints.insert(extraPoints.end(), {base[0] + x * g, base[1] + y * g, base[2] + z * g});
  }
}

// Decimates and smooths the extracted surface, then moves its vertices: above a blend of 0.99 onto
// cloud points, otherwise by blend times the spacing along their normals. Two quality passes then
// tidy the moved mesh. Needs the point lists and the face tags of the current build.
void WrapPointClouds::Refine(double blend) {
  const double s = grid.spacing;
  {
    CoarseTriMeshGarLandEdge decimator(&output);
    decimator.Setup(200, s, s * 0.25, 30.0);
    decimator.Run();
  }
  output.Smooth(30.0, s * 0.25);
  output.ImproveQuality(true, 0);
  // Compacting comes first, so that the topology, the normals and the counts read below share one
  // numbering.
  output.Compact(false);
  output.BuildTopology(0);
  output.ComputeVertexNormals();
  if (output.locator == nullptr) return;
  const int32_t nv = output.locator->PointCount();
  const int32_t nf = output.GetFaceCount();
  double* pv = output.locator->Points();
  if (blend > 0.99) {
    // Faces around each vertex, from the compacted face array.
    std::vector<std::vector<int32_t>> around(static_cast<std::size_t>(std::max(0, nv)));
    for (int32_t f = 0; f < nf; ++f) {
      if (output.IsFaceDeleted(f)) continue;
      for (int c = 0; c < 3; ++c) {
        const int32_t v = output.faces[3 * static_cast<std::size_t>(f) + c];
        if (v >= 0 && v < nv) around[static_cast<std::size_t>(v)].push_back(f);
      }
    }
    for (int32_t k = 0; k < nv && static_cast<std::size_t>(k) < output.vertexNormals.size(); ++k) {
      const MPoint q(&pv[3 * static_cast<std::size_t>(k)]);
      const MPoint end = q + output.vertexNormals[static_cast<std::size_t>(k)] * (s * 0.5);
      double best = 1e7;
      int32_t chosen = -1;
      for (int32_t f : around[static_cast<std::size_t>(k)]) {
        if (static_cast<std::size_t>(f) >= output.faceTags.size()) continue;
        const int32_t tag = output.faceTags[static_cast<std::size_t>(f)];
        if (tag < 0 || static_cast<std::size_t>(tag) >= points.size()) continue;
        // Starts at the tagged point and follows its links, so it tries that point and those
        // behind it in the voxel's list. With the list 9, 7, 3 and tag 7, it tries 7 and 3.
        for (int32_t a = tag; a >= 0; a = points[static_cast<std::size_t>(a)].next) {
          const CloudPoint& p = points[static_cast<std::size_t>(a)];
          const MPoint c(p.x, p.y, p.z);
          // Measured to the line along the vertex normal, not to the vertex, so the choice favours
          // the point straight above or below over one that is near but off to the side.
          const double d = c.DistanceToLine(&q, &end, nullptr);
          if (d < best) {
            best = d;
            chosen = a;
          }
        }
      }
      // A vertex without a usable tag around it stays where it is. Several vertices may choose the
      // same point and then coincide.
      if (chosen < 0) continue;
      const CloudPoint& p = points[static_cast<std::size_t>(chosen)];
      pv[3 * static_cast<std::size_t>(k)] = p.x;
      pv[3 * static_cast<std::size_t>(k) + 1] = p.y;
      pv[3 * static_cast<std::size_t>(k) + 2] = p.z;
    }
  } else {
    for (int32_t k = 0; k < nv && static_cast<std::size_t>(k) < output.vertexNormals.size(); ++k) {
      const MPoint n = output.vertexNormals[static_cast<std::size_t>(k)] * (s * blend);
      pv[3 * static_cast<std::size_t>(k)] += n.x;
      pv[3 * static_cast<std::size_t>(k) + 1] += n.y;
      pv[3 * static_cast<std::size_t>(k) + 2] += n.z;
    }
  }
  // The coordinates were written straight into the locator's array, so it has to file them again
  // before anything searches by position.
  output.locator->Refile();
  output.Compact(false);
  const double aspect = output.aspectLimit;
  output.aspectLimit = 10.0;
  output.normalTolerance = -0.99;
  for (int pass = 0; pass < 2; ++pass) {
    output.ImproveQuality(true, 1);
    output.Compact(false);
  }
  // aspectLimit gets its former value back, while normalTolerance is left at about 0.866, the
  // cosine of 30 degrees, whatever it was before.
  output.aspectLimit = aspect;
  output.normalTolerance = std::cos(0.5235987666666666);
  output.BuildTopology(3);
}

// Suggests a resolution from how closely the points lie: it measures each point's nearest
// neighbour against a ladder of widths and takes the finest width that more than the given
// fraction of points stay under. Gives 56 for an empty cloud, a non-finite fraction, coinciding
// points or a cloud too sparse for every width.
int32_t WrapPointClouds::EstimateResolution(double fraction) {
  const int64_t n = static_cast<int64_t>(points.size());
  if (n == 0 || !std::isfinite(fraction)) return 56;
  const double e[3] = {boxMax[0] - boxMin[0], boxMax[1] - boxMin[1], boxMax[2] - boxMin[2]};
  const double L = std::max({0.0, e[0], e[1], e[2]});
  if (!(L > 0.0)) return 56;
  double t[12];
  // The widths run from 1/48 of the longest side downwards, each 1.5 times smaller than the one
  // before.
  t[0] = L / 48.0;
  for (int j = 1; j < 12; ++j) t[j] = t[j - 1] / 1.5;
  int64_t c[13] = {};
  // Cells of width t[0]: the nearest other point within t[0] lies in the
  // 27 cells around a point's own.
  int64_t dims[3];
  for (int a = 0; a < 3; ++a) dims[a] = static_cast<int64_t>(e[a] / t[0]) + 1;
  auto cellOf = [&](const CloudPoint& p, int64_t out[3]) {
    const double q[3] = {p.x, p.y, p.z};
    // The minimum keeps a point on the upper face of the box in the last cell. With at most 49
    // cells per axis the table stays small whatever the cloud's size.
    for (int a = 0; a < 3; ++a) out[a] = std::min(dims[a] - 1, static_cast<int64_t>((q[a] - boxMin[a]) / t[0]));
  };
  std::vector<int32_t> head(static_cast<std::size_t>(dims[0] * dims[1] * dims[2]), -1), next(points.size(), -1);
  for (int64_t i = 0; i < n; ++i) {
    int64_t q[3];
    cellOf(points[static_cast<std::size_t>(i)], q);
    int32_t& h = head[static_cast<std::size_t>((q[2] * dims[1] + q[1]) * dims[0] + q[0])];
    next[static_cast<std::size_t>(i)] = h;
    h = static_cast<int32_t>(i);
  }
  for (int64_t i = 0; i < n; ++i) {
    const CloudPoint& p = points[static_cast<std::size_t>(i)];
    int64_t q[3];
    cellOf(p, q);
    // Starting at t[0] limits the search to what the 27 cells can answer; a point with no
    // neighbour closer than that is counted nowhere.
    double w = t[0];
    for (int64_t z = std::max<int64_t>(0, q[2] - 1); z <= std::min(dims[2] - 1, q[2] + 1); ++z)
      for (int64_t y = std::max<int64_t>(0, q[1] - 1); y <= std::min(dims[1] - 1, q[1] + 1); ++y)
        for (int64_t x = std::max<int64_t>(0, q[0] - 1); x <= std::min(dims[0] - 1, q[0] + 1); ++x)
          for (int32_t o = head[static_cast<std::size_t>((z * dims[1] + y) * dims[0] + x)]; o >= 0;
               o = next[static_cast<std::size_t>(o)]) {
            if (o == i) continue;
            const CloudPoint& r = points[static_cast<std::size_t>(o)];
            w = std::min(w, std::sqrt((p.x - r.x) * (p.x - r.x) + (p.y - r.y) * (p.y - r.y) + (p.z - r.z) * (p.z - r.z)));
          }
    if (!(w < t[0])) continue;
    ++c[0];
    // The widths shrink, so the first one that fails ends the count. Hence c[j] holds the points
    // whose nearest neighbour is closer than t[j], and duplicates, at distance 0, count for every
    // width.
    for (int j = 1; j < 12 && w < t[j]; ++j) ++c[j];
  }
  const double scaled = std::trunc(static_cast<double>(n) * fraction);
  if (static_cast<double>(c[12]) > scaled) return static_cast<int32_t>(2.5 * L / t[11]);
  // Searches from the finest width up. With 1000 points and fraction 0.5, counts of 900, 700 and
  // 300 for the first three widths and fewer beyond pick t[1], which gives about 1.75 * 48 * 1.5 =
  // 126.
  for (int j = 11; j >= 0; --j)
    if (static_cast<double>(c[j]) > scaled) return static_cast<int32_t>(1.75 * L / t[j]);
  return 56;
}

// Returns the length of the longest point list in the grid and gives, for each query point, the
// longest list around it. Without a built grid the densities are set to 0 and the result is 0.
// With a null query or densities array only the overall maximum is found.
int32_t WrapPointClouds::QueryRegion(int32_t count, const double* query, int32_t* densities) {
  const int32_t n = grid.count;
  if (n <= 0 || grid.data == nullptr || nodeHead.size() != static_cast<std::size_t>(n)) {
    for (int32_t i = 0; i < count && densities != nullptr; ++i) densities[i] = 0;
    return 0;
  }
  // List lengths are counted once up front, so a query costs table look-ups instead of list walks.
  std::vector<int32_t> lengths(static_cast<std::size_t>(n), 0);
  int32_t largest = 0;
  int32_t* len = lengths.data();
#pragma omp parallel for schedule(static) reduction(max : largest)
  for (int32_t v = 0; v < n; ++v) {
    if (!(grid.data[v] & kVoxelBorder)) continue;
    int32_t k = 0;
    for (int32_t a = nodeHead[static_cast<std::size_t>(v)]; a >= 0; a = points[static_cast<std::size_t>(a)].next) ++k;
    len[v] = k;
    largest = std::max(largest, k);
  }
  if (count > 0 && query != nullptr && densities != nullptr) {
#pragma omp parallel for schedule(static)
    for (int32_t i = 0; i < count; ++i) {
      const double* p = query + 3 * static_cast<std::size_t>(i);
      const int32_t v = grid.PointToIndex(p[0], p[1], p[2]);
      // The density is a maximum, not a sum: lists of 4, 9 and 2 points around a query give 9. A
      // point outside the grid keeps 0.
      int32_t best = 0;
      if (v >= 0)
        for (int k = 0; k < 27; ++k) {
          const int64_t w = static_cast<int64_t>(v) + grid.offsets[k];
          if (w >= 0 && w < n) best = std::max(best, len[w]);
        }
      densities[i] = best;
    }
  }
  return largest;
}
