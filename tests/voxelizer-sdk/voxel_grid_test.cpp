// The voxel grid view, its boundary passes, the flood fills and the
// meshers' measures, on small hand-made grids.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mesh_grid.h"
#include "voxel_identifier.h"
#include "voxel_mesher.h"
#include "voxel_mesher_lists.h"

namespace {

// Small grids with known contents test the voxel code from the bottom up: index arithmetic first,
// then the passes that label voxels, then the mesher that marks triangles in a grid. A voxel is
// one byte, 0 until it is labelled, and x runs fastest in memory, then y, then z. The outside fill
// is compared with a separate breadth-first fill and the inside fill with nested shells. The
// mesher is held to the exact area and volume of a unit cube and to the voxels that two single
// triangles must mark.
TEST(MeshGridTest, OffsetsAndIndexing) {
  std::vector<uint8_t> bytes(6000, 0);
  MeshGrid g(bytes.data(), 10, 20, 30);
  EXPECT_EQ(g.slice, 200);
  EXPECT_EQ(g.count, 6000);
  EXPECT_EQ(g.largestDim, 30);
  // A z step is 200 and a y step 10, so -210 is one layer and one row back, while 211 is one
  // layer, one row and one voxel forward.
  EXPECT_EQ(g.offsets[6], -210);
  EXPECT_EQ(g.offsets[18], -211);
  EXPECT_EQ(g.offsets[25], 211);
  EXPECT_EQ(g.offsets[34], 211);
  EXPECT_EQ(g.offsets[26], 0);
  EXPECT_EQ(g.offsets[27], 0);
  // The first six offsets mirror each other about the middle: 0 with 5, 1 with 4, 2 with 3.
  for (int m = 0; m < 6; ++m) EXPECT_EQ(g.offsets[m], -g.offsets[5 - m]);

  const double origin[3] = {1.0, 2.0, 3.0};
  g.densityMode = 1;
  g.Setup(bytes.data(), 10, 20, 30, 0.5, origin);
  EXPECT_EQ(g.densityMode, 1);
  EXPECT_EQ(g.PointToIndex(1.0, 2.0, 3.0), 0);
  EXPECT_EQ(g.PointToIndex(0.5, 2.0, 3.0), -1);
  // The point is (0.25, 0.75, 1.25) past the origin; at spacing 0.5 that is 0.5, 1.5 and 2.5
  // cells, so voxel (0, 1, 2) and index 410.
  EXPECT_EQ(g.PointToIndex(1.25, 2.75, 4.25), 2 * g.slice + g.nx);
  // The upper faces belong to the last voxels; beyond them nothing.
  EXPECT_EQ(g.PointToIndex(g.upper[0], g.upper[1], g.upper[2]), g.count - 1);
  EXPECT_EQ(g.PointToIndex(g.upper[0] + 1e-9, 2.0, 3.0), -1);
  // Comparisons with NaN are false, so a check that only asks "too small or too large?" would let
  // it through.
  EXPECT_EQ(g.PointToIndex(NAN, 2.0, 3.0), -1);
  double p[3];
  // An index past either end gives a point one spacing below the origin: 1.0 - 0.5 in x here, 3.0
  // - 0.5 in z below.
  g.IndexToPoint(-1, p);
  EXPECT_EQ(p[0], 0.5);
  g.IndexToPoint(g.count, p);
  EXPECT_EQ(p[2], 2.5);
  // Index 413 is voxel (3, 1, 2), and the point is its lower corner, not its centre: x = 1.0 + 3 *
  // 0.5.
  g.IndexToPoint(2 * g.slice + g.nx + 3, p);
  EXPECT_EQ(p[0], 2.5);
  EXPECT_EQ(p[1], 2.5);
  EXPECT_EQ(p[2], 4.0);
}

TEST(MeshGridTest, BoundsReleaseAndPeel) {
  std::vector<uint8_t> bytes(64, 0);
  MeshGrid g(bytes.data(), 4, 4, 4);
  BoundInitializer(g).InitBounds(1, 1, 1, 1, 1, 1);
  int ones = 0, borders = 0;
  for (uint8_t b : bytes) {
    ones += b == 1;
    borders += b == 0xC0;
  }
  // One layer taken off each side leaves a 2 x 2 x 2 core, so 8 voxels are border and 64 - 8 are
  // outside.
  EXPECT_EQ(ones, 56);
  EXPECT_EQ(borders, 8);

  std::vector<uint8_t> row(27, 0);
  MeshGrid r(row.data(), 3, 3, 3);
  const int centre = 13;
  row[centre] = 0xC0;
  row[centre - 1] = 0x88;
  row[centre + 1] = 0x88;
  r.ReleaseVoxel(centre);
  EXPECT_EQ(row[centre], 1);
  EXPECT_EQ(row[centre - 1], 0xC0);
  EXPECT_EQ(row[centre + 1], 0xC0);
  row[centre] = 1;
  row[centre - 1] = 0x88;
  r.ReleaseVoxel(centre);
  EXPECT_EQ(row[centre - 1], 0x88);  // a released voxel changes nothing
}

// Reference face fill: breadth first, no step across the x or y faces,
// first and last z layers labelled but not expanded.
void ReferenceFill(std::vector<uint8_t>& d, int nx, int ny, int nz, std::vector<int>& queue, uint8_t label) {
  const int slice = nx * ny;
  // The queue grows inside the loop, so its size is read again on each pass and entries are
  // reached by index, which survives a reallocation.
  for (std::size_t p = 0; p < queue.size(); ++p) {
    int v = queue[p];
    int i = v % nx, j = (v / nx) % ny, k = v / slice;
    // Besides matching the fill under test, this keeps k + dk within the grid, which is why only x
    // and y are range-checked below.
    if (k == 0 || k == nz - 1) continue;
    const int di[6] = {1, 0, 0, 0, 0, -1}, dj[6] = {0, 1, 0, 0, -1, 0}, dk[6] = {0, 0, 1, -1, 0, 0};
    for (int e = 0; e < 6; ++e) {
      int a = i + di[e], b = j + dj[e], c = k + dk[e];
      if (a < 0 || a >= nx || b < 0 || b >= ny) continue;
      int w = a + b * nx + c * slice;
      if (d[w] == 0) {
        d[w] = label;
        queue.push_back(w);
      }
    }
  }
}

TEST(VoxelIdentifierTest, OutsideFillMatchesBreadthFirstReference) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    const int nx = 5 + trial % 7, ny = 4 + trial % 5, nz = 3 + trial % 6;
    std::vector<uint8_t> d(static_cast<std::size_t>(nx) * ny * nz);
    // The wall share climbs from 0.25 to 0.63 over the trials, so both open and crowded grids are
    // compared.
    std::bernoulli_distribution wall(0.25 + 0.02 * trial);
    for (auto& b : d) b = wall(rng) ? 0xC0 : 0;
    std::vector<uint8_t> ref = d;
    MeshGrid g(d.data(), nx, ny, nz);
    const uint8_t value = trial % 2 ? 0x88 : 0x01;
    OutsideVoxelIdentifier(g, value).Identify(false);
    const int slice = nx * ny;
    std::vector<int> queue;
    for (int t = 0; t < slice; ++t) {
      // Layer 0 is labelled whole, walls included, and never queued; the fill starts from the
      // empty voxels of layer 1.
      ref[t] = value;
      if (t + slice < static_cast<int>(ref.size()) && ref[t + slice] == 0) {
        ref[t + slice] = value;
        queue.push_back(t + slice);
      }
    }
    ReferenceFill(ref, nx, ny, nz, queue, value);
    // Empty voxels the fill could not reach take the opposite label, so only walls keep 0xC0.
    for (auto& b : ref)
      if (b == 0) b = value == 0x88 ? 0x01 : 0x88;
    ASSERT_EQ(d, ref) << "trial " << trial;
  }
}

TEST(VoxelIdentifierTest, InsideFillAlternatesNestedShells) {
  // A 13^3 grid: shell at distance 2 from the border, cavity inside a thick
  // wall, and an island in the cavity.
  const int n = 13;
  std::vector<uint8_t> d(n * n * n, 0);
  auto at = [&](int i, int j, int k) -> uint8_t& { return d[i + j * n + k * n * n]; };
  auto box = [&](int lo, int hi, uint8_t v) {
    for (int k = lo; k <= hi; ++k)
      for (int j = lo; j <= hi; ++j)
        for (int i = lo; i <= hi; ++i)
          if (i == lo || i == hi || j == lo || j == hi || k == lo || k == hi) at(i, j, k) = v;
  };
  box(2, 10, 0xC0);  // outer surface
  // Only the hull of the box is written, so 5 to 7 encloses the single voxel (6, 6, 6).
  box(5, 7, 0xC0);   // cavity wall
  MeshGrid g(d.data(), n, n, n);
  InsideVoxelIdentifier(g, 0x88).Identify();
  EXPECT_EQ(at(0, 0, 0), 1);
  EXPECT_EQ(at(1, 6, 6), 1);
  EXPECT_EQ(at(3, 3, 3), 0x88);  // the solid between the shells
  EXPECT_EQ(at(6, 6, 6), 1);     // the cavity
  for (uint8_t b : d) EXPECT_NE(b, 0);
}

TEST(VoxelMesherTest, MeasuresAndOrientationOfACube) {
  const double p[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  std::vector<double> coords(&p[0][0], &p[0][0] + 24);
  std::vector<int32_t> tris = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                               2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  VoxelMesher m(12, tris.data(), 8, coords.data());
  EXPECT_NEAR(m.area, 6.0, 1e-12);
  EXPECT_NEAR(m.volume, 1.0, 1e-12);
  EXPECT_EQ(m.orientation, 1);
  // For the unit cube the formula gives about 0.999 and the cap 0.1 * sqrt(3) about 0.173, so the
  // cap is the value checked.
  const double formula = (3.9 * std::exp(0.09 * (10.37 - 6.0 * std::sqrt(3.0))) + 2.1) / 6.0;
  EXPECT_NEAR(m.featureLength, std::min(formula, 0.1 * std::sqrt(3.0)), 1e-12);
  // Swapping two corners of each triangle reverses its winding; the orientation must change while
  // the volume stays positive.
  for (std::size_t t = 0; t < tris.size(); t += 3) std::swap(tris[t + 1], tris[t + 2]);
  VoxelMesher reversed(12, tris.data(), 8, coords.data());
  EXPECT_EQ(reversed.orientation, 0);
  EXPECT_NEAR(reversed.volume, 1.0, 1e-12);

  // The plane of a face seen from inside the (outward) cube is positive.
  VoxelMesherTriEId lists(12, tris.data(), 8, coords.data());
  const int32_t dims[3] = {8, 8, 8};
  const double origin[3] = {-0.5, -0.5, -0.5};
  lists.ConfigureGrid(dims, origin, 0.25);
  std::array<double, 4> plane;
  lists.TrianglePlane(0, plane);
  const double centre[3] = {2.0 / 0.25, 2.0 / 0.25, 2.0 / 0.25};  // (0.5, 0.5, 0.5) in grid coordinates
  EXPECT_GT(plane[0] * centre[0] + plane[1] * centre[1] + plane[2] * centre[2] + plane[3], 0.0);
}

TEST(VoxelMesherTest, SmallTrianglesMarkTheirCornerVoxels) {
  const double coords[9] = {0.1, 0.1, 0.1, 0.15, 0.1, 0.1, 0.1, 0.15, 0.1};
  const int32_t tri[3] = {0, 1, 2};
  VoxelMesher m(1, tri, 3, coords);
  const int32_t dims[3] = {4, 4, 4};
  const double origin[3] = {0, 0, 0};
  m.ConfigureGrid(dims, origin, 1.0);
  ASSERT_TRUE(m.RasterizeSurface(1.75));
  int marked = 0;
  for (uint8_t b : m.voxels) marked += b == 0xC0;
  EXPECT_EQ(marked, 1);
  // A large triangle leaves no gap: every voxel its plane crosses inside
  // the triangle is marked.
  const double big[9] = {0.0, 0.0, 2.5, 16.0, 0.0, 2.5, 0.0, 16.0, 2.5};
  VoxelMesher b(1, tri, 3, big);
  const int32_t dims2[3] = {17, 17, 5};
  b.ConfigureGrid(dims2, origin, 1.0);
  ASSERT_TRUE(b.RasterizeSurface(1.75));
  // Voxel (i, j) reaches x + y = i + j + 2, at most 16 here, so it lies wholly inside the
  // triangle; z = 2.5 falls in layer 2.
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i + j < 15; ++i) EXPECT_EQ(b.voxels[i + 17 * j + 289 * 2], 0xC0) << i << " " << j;
}

}  // namespace
