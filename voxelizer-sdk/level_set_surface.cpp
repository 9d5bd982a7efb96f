// Level sets: creation over grids, boxes and other surfaces, node-wise
// combination, the build that keeps the field, and the thickness sampling
// of a surface's output mesh.
#include "level_set_surface.h"

#include <omp.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "polyhedron_voxelizer.h"
#include "voxel_mesh_thickness.h"

namespace {

// Creates level sets on regular grids, combines their fields and turns a field into a closed mesh.
// The three creators validate their input, derive node counts and an origin, and hand both to
// SetupGrid. Combine rewrites this surface's field in place from a second one: a union or
// difference goes node onto node when the grids line up and through trilinear resampling when they
// do not, while an intersection looks up one node of the other grid. Build then extracts the
// surface at offset. SampleSurfaceThickness stands apart: it voxelizes a finished output mesh and
// reads wall thickness near its vertices or face centroids.
bool GoodSpacing(double s) { return std::isfinite(s) && s > 0.0; }

bool FiniteAll(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Node count along one axis of a padded span, or -1 when it does not fit.
int64_t AxisNodes(double span) {
  // The range test comes before the cast because converting a double that int64_t cannot hold is
  // undefined. The cast drops the fraction, so 15.7 gives 15 nodes, and a span below 1 gives 0,
  // which GridSizeAcceptable then refuses.
  if (!std::isfinite(span) || span < 0.0 || span > static_cast<double>(kMaxGridVoxels)) return -1;
  return static_cast<int64_t>(span);
}

// Keeps the smaller (union) or larger (difference) value under concurrent updates.
void AtomicKeep(double& target, double value, bool smaller) {
  std::atomic_ref<double> ref(target);
  // A failed exchange reloads current, so the loop tests again and stops once another thread has
  // stored a value at least as good. Relaxed order is enough because nothing else is published
  // through this number. A NaN value fails both comparisons and leaves the target alone.
  double current = ref.load(std::memory_order_relaxed);
  while (smaller ? value < current : value > current)
    if (ref.compare_exchange_weak(current, value, std::memory_order_relaxed)) break;
}

}  // namespace

LevelSetSurface* LevelSetSurface::CreateFromGrid(int32_t nx, int32_t ny, int32_t nz, double spacing,
                                                 const double origin[3], const double* values) {
  if (origin == nullptr || !FiniteAll(origin, 3) || !GoodSpacing(spacing) || !GridSizeAcceptable(nx, ny, nz, 3))
    return nullptr;
  auto surface = std::make_unique<LevelSetSurface>();
  surface->SetupGrid(nx, ny, nz, spacing, origin);
  // The array must hold as many doubles as the field SetupGrid has just sized; null keeps what
  // SetupGrid left there.
  if (values != nullptr) std::copy(values, values + surface->distances.size(), surface->distances.begin());
  return surface.release();
}

LevelSetSurface* LevelSetSurface::CreateFromBox(const double box[6], double spacing) {
  if (box == nullptr || !FiniteAll(box, 6) || !GoodSpacing(spacing)) return nullptr;
  auto surface = std::make_unique<LevelSetSurface>();
  // This has to run before band is read, since the padding and the origin below are derived from
  // it.
  surface->UpdateBand();
  const double b = surface->band;
  int64_t n[3];
  double origin[3];
  for (int a = 0; a < 3; ++a) {
    // For a box from 0 to 10, a spacing of 0.5 and a band of 3 this is 20 + 6 = 26 nodes with the
    // origin at -1.5. An inverted box whose negative extent outweighs the padding gives -1 and is
    // refused below.
    n[a] = AxisNodes((box[3 + a] - box[a]) / spacing + 2.0 * b);
    origin[a] = box[a] - b * spacing;
  }
  if (!GridSizeAcceptable(n[0], n[1], n[2], 3) || !FiniteAll(origin, 3)) return nullptr;
  surface->SetupGrid(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]), spacing, origin);
  return surface.release();
}

LevelSetSurface* LevelSetSurface::CreateAligned(const BoundSurfaces& reference, const double box[6]) {
  const double s = reference.grid.spacing;
  if (box == nullptr || !FiniteAll(box, 6) || !GoodSpacing(s)) return nullptr;
  const double m = reference.band * s;
  int64_t n[3];
  double lo[3];
  for (int a = 0; a < 3; ++a) {
    const double o = reference.grid.origin[a];
    // Counting whole steps from the reference origin is what makes the nodes coincide: with s =
    // 0.5, o = 1 and a padded minimum of 3.3, the quotient 4.6 is cut to 4 and lo becomes 3.0.
    lo[a] = std::trunc((box[a] - m - o) / s) * s + o;
    const double hi = std::trunc((box[3 + a] + m - o) / s) * s + o;
    // The extra tenth of a voxel absorbs rounding: a quotient of 11.9999999 becomes about 12.1 and
    // is cut to 12, not to 11.
    n[a] = AxisNodes((hi - lo[a] + 0.1 * s) / s);
  }
  if (!GridSizeAcceptable(n[0], n[1], n[2], 3) || !FiniteAll(lo, 3)) return nullptr;
  auto surface = std::make_unique<LevelSetSurface>();
  surface->SetupGrid(static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]), s, lo);
  return surface.release();
}

bool LevelSetSurface::Build(int, int) {
  // Both arguments are ignored, as the grid already fixes the resolution. A field whose length
  // does not match nodeCount is rejected before the output is touched.
  if (distances.size() != static_cast<std::size_t>(nodeCount) || nodeCount <= 0) return false;
  PrepareOutput();
  BuildISOSurface(offset);
  FinishOutput();
  // Success means a surface: an empty field (no input reached the grid, an
  // input thinner than a voxel) or a surface that is not closed fails.
  const int32_t faceCount = static_cast<int32_t>(output.faces.size() / 3);
  const int32_t pointCount = output.locator != nullptr ? output.locator->PointCount() : 0;
  const double* points = output.locator != nullptr ? output.locator->Points() : nullptr;
  return ClosedAndConsistentlyOriented(faceCount, output.faces.data(), pointCount, points, true);
}

void LevelSetSurface::PrepareOutputLocator() {
  // The point estimate comes from the nodes lying less than one voxel above the level: 1000 of
  // them give 5000 / 2 / 2 = 1250. The 32 equal blocks leave out up to 31 trailing nodes, which an
  // estimate can bear.
  const double lo = offset, hi = offset + 1.0;
  const double* f = distances.empty() ? nullptr : distances.data();
  const int32_t block = grid.count / 32;
  int64_t c = 0;
#pragma omp parallel for schedule(static) reduction(+ : c)
  for (int b = 0; b < 32; ++b)
    for (int32_t v = b * block; f != nullptr && v < (b + 1) * block; ++v)
      if (f[v] > lo && f[v] < hi) ++c;
  const int64_t expected = std::min<int64_t>((5 * c / 2) / 2, int64_t{1} << 28);
  // The locator's box is in node units, from 0 to the dimensions, not in world coordinates.
  output.CreateLocator(MPoint(0.0, 0.0, 0.0), MPoint(grid.nx, grid.ny, grid.nz), static_cast<int>(expected));
}

namespace {

// True when b's nodes coincide with nodes of a (same spacing, origins a
// whole number of nodes apart).
bool NodesCoincide(const MeshGrid& ga, const MeshGrid& gb) {
  if (std::fabs(gb.spacing - ga.spacing) > 1e-9 * ga.spacing) return false;
  for (int a = 0; a < 3; ++a) {
    const double o = (gb.origin[a] - ga.origin[a]) / ga.spacing;
    // With a spacing of 0.5, origins 2.5 apart are 5 nodes apart and coincide; origins 2.6 apart
    // give 5.2 and do not.
    if (std::fabs(o - std::round(o)) > 1e-6) return false;
  }
  return true;
}

// True when every node of b at or below the level lies on a's grid inside
// its outermost layer, so that a union keeps all of b's solid.
bool HoldsSolidOf(const MeshGrid& ga, const MeshGrid& gb, const double* fb, double level) {
  const int dims[3] = {ga.nx, ga.ny, ga.nz};
  int64_t outside = 0;
#pragma omp parallel for schedule(static) reduction(+ : outside)
  for (int32_t q = 0; q < gb.count; ++q) {
    // The negated test also skips NaN nodes, which therefore do not count as solid.
    if (!(fb[q] <= level)) continue;
    const int32_t ijk[3] = {q % gb.nx, (q % gb.slice) / gb.nx, q / gb.slice};
    for (int a = 0; a < 3; ++a) {
      const double x = (gb.origin[a] + ijk[a] * gb.spacing - ga.origin[a]) / ga.spacing;
      // On an axis of 10 nodes the accepted positions run from 1 to 8, with a small tolerance for
      // rounding. An OpenMP loop cannot be left early, so misses are counted and judged at the
      // end.
      if (!(x >= 1.0 - 1e-6 && x <= dims[a] - 2 + 1e-6)) {
        ++outside;
        break;
      }
    }
  }
  return outside == 0;
}

// b's field at a's node (i, j, k), trilinear between b's nodes and in a's
// voxels; false outside b's grid or next to a non-finite value.
bool ResampleAt(const MeshGrid& ga, const MeshGrid& gb, const double* fb, int32_t i, int32_t j, int32_t k,
                double& value) {
  const int32_t ijk[3] = {i, j, k};
  const int dims[3] = {gb.nx, gb.ny, gb.nz};
  int32_t at[3];
  double f[3];
  for (int a = 0; a < 3; ++a) {
    const double u = (ga.origin[a] + ijk[a] * ga.spacing - gb.origin[a]) / gb.spacing;
    if (!(u >= 0.0 && u <= dims[a] - 1)) return false;
    // The last node is reached from the cell below it: with 10 nodes, u = 9 gives cell 8 and a
    // fraction of 1, so the upper corner stays inside the array.
    at[a] = std::min(static_cast<int32_t>(u), dims[a] - 2);
    f[a] = u - at[a];
  }
  double sum = 0.0;
  for (int c = 0; c < 8; ++c) {
    const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
    const double v = fb[(at[0] + dx) + (at[1] + dy) * gb.nx + (at[2] + dz) * static_cast<int64_t>(gb.slice)];
    if (!std::isfinite(v)) return false;
    sum += v * (dx ? f[0] : 1.0 - f[0]) * (dy ? f[1] : 1.0 - f[1]) * (dz ? f[2] : 1.0 - f[2]);
  }
  // The field is measured in voxels of its own grid, so it is rescaled: 4 voxels of size 0.5
  // become 2 voxels of size 1.
  value = sum * gb.spacing / ga.spacing;
  return true;
}

}  // namespace

bool LevelSetSurface::Combine(const LevelSetSurface& b, int32_t type) {
  if (type < 1 || type > 3) return false;
  if (distances.size() != static_cast<std::size_t>(nodeCount) ||
      b.distances.size() != static_cast<std::size_t>(b.nodeCount) || nodeCount <= 0 || b.nodeCount <= 0)
    return false;
  const MeshGrid& ga = grid;
  const MeshGrid& gb = b.grid;
  double* fa = distances.data();
  const double* fb = b.distances.data();
  // Values at or above this are treated as far outside b and leave this field unchanged in a union
  // or difference.
  const double limit = 0.999 * band;
  const bool unite = type == 1;
  // A union that would cut b's solid off at a's grid has no sound result.
  if (unite && !HoldsSolidOf(ga, gb, fb, std::max(offset, 0.0) + 1.0)) return false;
  if ((type == 1 || type == 2) && !NodesCoincide(ga, gb)) {
    // Grids that do not line up: b is resampled at a's nodes.
#pragma omp parallel for schedule(static)
    for (int32_t k = 0; k < ga.nz; ++k)
      for (int32_t j = 0; j < ga.ny; ++j)
        for (int32_t i = 0; i < ga.nx; ++i) {
          double v = 0.0;
          // Nodes that b does not cover keep their value. Each iteration writes only its own node,
          // so no atomic update is needed.
          if (!ResampleAt(ga, gb, fb, i, j, k, v) || !(v < limit)) continue;
          v = std::max(v, -band);
          double& value = fa[i + j * ga.nx + k * static_cast<int64_t>(ga.slice)];
          value = unite ? std::min(value, v) : std::max(value, -v);
        }
    return true;
  }
  if (type == 1 || type == 2) {
    // b's nodes land on a's nodes.
    double o[3];
    // The small bias exceeds the tolerance of NodesCoincide, so an offset computed as 4.9999995
    // still floors to 5. Equal spacing also means the values need no rescaling.
    for (int a = 0; a < 3; ++a) o[a] = (gb.origin[a] - ga.origin[a]) / ga.spacing + 1e-5;
#pragma omp parallel for schedule(static)
    for (int32_t q = 0; q < b.nodeCount; ++q) {
      const double v = fb[q];
      if (!(v < limit)) continue;
      const int32_t i = q % gb.nx, j = (q % gb.slice) / gb.nx, k = q / gb.slice;
      const double x = std::floor(o[0] + i), y = std::floor(o[1] + j), z = std::floor(o[2] + k);
      if (x < 0 || y < 0 || z < 0 || x >= ga.nx || y >= ga.ny || z >= ga.nz) continue;
      const int32_t p = static_cast<int32_t>(x) + static_cast<int32_t>(y) * ga.nx + static_cast<int32_t>(z) * ga.slice;
      // Node 0 is left untouched along with any negative index.
      if (p <= 0) continue;
      AtomicKeep(fa[p], unite ? v : -v, unite);
    }
    return true;
  }
  // Intersection: every a node reads the b node at the same position; nodes
  // outside b (and a's outermost layers) become +band.
  const double ratio = ga.spacing / gb.spacing;
  // The bias again guards floor against positions that fall just short of a node.
  double o[3];
  for (int a = 0; a < 3; ++a) o[a] = (ga.origin[a] - gb.origin[a]) / gb.spacing + 1e-5;
  const int gbDims[3] = {gb.nx, gb.ny, gb.nz};
  const int gaDims[3] = {ga.nx, ga.ny, ga.nz};
#pragma omp parallel for schedule(static)
  for (int32_t k = 0; k < ga.nz; ++k)
    for (int32_t j = 0; j < ga.ny; ++j)
      for (int32_t i = 0; i < ga.nx; ++i) {
        const int32_t ijk[3] = {i, j, k};
        int32_t at[3];
        bool inside = true;
        for (int a = 0; a < 3 && inside; ++a) {
          const double x = std::floor(o[a] + ijk[a] * ratio);
          // The axis loop ends at the first failure, so later entries of at stay unset; they are
          // read only when inside is true.
          inside = ijk[a] >= 1 && ijk[a] < gaDims[a] - 1 && x >= 0 && x < gbDims[a];
          at[a] = inside ? static_cast<int32_t>(x) : 0;
        }
        double& value = fa[i + j * ga.nx + k * ga.slice];
        // A NaN in b leaves the value alone, because std::max returns its first argument when the
        // comparison is false.
        value = inside ? std::max(value, fb[at[0] + at[1] * gb.nx + at[2] * gb.slice]) : band;
      }
  return true;
}

bool SampleSurfaceThickness(BoundSurfaces& surface, double* values, int32_t flags) {
  TriMesh& mesh = surface.output;
  if (values == nullptr || mesh.locator == nullptr || surface.grid.count <= 0) return false;
  const double* points = mesh.locator->Points();
  const int32_t vertexCount = mesh.locator->PointCount();
  const int32_t faceCount = static_cast<int32_t>(mesh.faces.size() / 3);
  // A mesh without faces counts as success and leaves values unwritten.
  if (points == nullptr || faceCount == 0) return true;
  PolyhedronVoxelizer voxelizer(2, faceCount, mesh.faces.data(), vertexCount, points);
  const MeshGrid& target = surface.grid;
  voxelizer.mesher->VoxelizeOnGrid(target);
  voxelizer.voxelCount = voxelizer.CountFilled();
  std::vector<float> thickness(static_cast<std::size_t>(target.count), 0.0f);
  {
    auto measure = std::make_unique<VoxelMeshThicknessVM>(*voxelizer.mesher, thickness.data());
    measure->ComputeThickness();
  }
  const MeshGrid& g = voxelizer.mesher->grid;
  const bool minimumRule = (flags & 4) != 0;
  auto sample = [&](int32_t node) -> double {
    // PointToIndex returns -1 for a point outside the grid, which ends up here as a thickness of
    // 0.
    if (node < 0 || static_cast<std::size_t>(node) >= thickness.size()) return 0.0;
    double h = thickness[static_cast<std::size_t>(node)];
    double sum = 0.0;
    int count = 0;
    for (int m = 0; m < 26; ++m) {
      const int32_t w = node + g.offsets[m];
      if (w <= 0 || static_cast<std::size_t>(w) >= thickness.size()) continue;
      const double t = thickness[static_cast<std::size_t>(w)];
      if (!(t > 0.0)) continue;
      // With 0 at the node and neighbours of 3 and 2, this rule gives 2; the default rule below
      // gives their mean, 2.5. The default keeps a nonzero thickness at the node as it is.
      if (minimumRule) h = h > 0.0 ? std::min(h, t) : t;
      sum += t;
      ++count;
    }
    if (!minimumRule && thickness[static_cast<std::size_t>(node)] == 0.0f && count > 0) h = sum / count;
    return h;
  };
  // Per-vertex sampling wins when both bits are set; with neither set, nothing is written and the
  // call still succeeds.
  if (flags & 1) {
    for (int32_t i = 0; i < vertexCount; ++i) {
      const double* p = points + 3 * static_cast<std::size_t>(i);
      values[i] = sample(target.PointToIndex(p[0], p[1], p[2]));
    }
  } else if (flags & 2) {
    for (int32_t f = 0; f < faceCount; ++f) {
      MPoint c;
      mesh.FaceCentroid(f, c);
      values[f] = sample(target.PointToIndex(c.x, c.y, c.z));
    }
  }
  return true;
}
