/*
 * Checks that positions survive the change of triangulation around one vertex, when the vertex is
 * inserted or when it is removed and its hole is filled. Positions are mapped from the src
 * triangles to the dst triangles and back, then compared either by index and weight or as 3-D
 * points. The helpers build a ring of neighbours with the centre last, so the centre's index
 * equals the number of neighbours. The removal fixture first triangulates the hole and then hands
 * those triangles to the remap. Storage is tested by writing to a temporary file, damaging the
 * bytes and reading them again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Decimation/triangulation_remap.h"
#include "Geometry/optimal_3d_polygon_triangulation.h"
#include "Programming/message.h"

using Nomo::TriangulationRemap;
using TI = Nomo::TriangleInterpolant;
using P3 = Nomo::GePoint3<float>;

namespace {

// Compares the raw fields, whose meaning depends on the kind of position. A triangle position has
// its face in index0 and -1 in index1, an edge position has its two end points there and -1 as
// second value, and a vertex position has -1 in index0, the point in index1 and -1 for both
// values.
void expect_pos(const TI& p, int i0, int i1, double v0, double v1, double tol = 1e-12) {
  EXPECT_EQ(p.index0(), i0);
  EXPECT_EQ(p.index1(), i1);
  EXPECT_NEAR(p.value0(), v0, tol);
  EXPECT_NEAR(p.value1(), v1, tol);
}

// n ring points on a unit circle plus a raised centre.
std::vector<P3> raised_ring(int n, float height) {
  // Gives n + 1 points. The centre is shifted off the axis so that the fan is not symmetric and
  // its spokes do not all cross the new diagonals at matching places.
  std::vector<P3> pts;
  for (int i = 0; i < n; ++i) pts.emplace_back(std::cos(6.2831853f * i / n), std::sin(6.2831853f * i / n), 0.0f);
  pts.emplace_back(0.05f, -0.03f, height);
  return pts;
}

// A 3-D point of a src position over the src local points (ring, then centre).
P3 src_point(const TriangulationRemap& r, const TI& p, const std::vector<P3>& pts) {
  // Only a triangle position needs corners looked up by face. Edge and vertex positions carry
  // their own point indices, so the corners are filled with -1.
  if (p.is_triangle()) return p.get_local_position(r.get_src_triangle(p.face()), pts);
  return p.get_local_position({-1, -1, -1}, pts);
}

// The size comes from the file position after writing, so it must be read before the rewind. A
// stream also needs a reposition between writing and reading.
std::string bytes_of(const TriangulationRemap& r) {
  std::FILE* f = std::tmpfile();
  EXPECT_TRUE(r.write(f));
  const long size = std::ftell(f);
  std::string out(static_cast<std::size_t>(size), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

// Returns what read() reports, so callers can feed damaged bytes and expect false.
bool read_bytes(TriangulationRemap& r, const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  const bool ok = r.read(f);
  std::fclose(f);
  return ok;
}

// Fills pts with ring points 0 to 6 and the centre 7, then builds the removal from the
// triangulated hole. The ids equal the local indices, so the triangles can go straight into
// create_deletion.
TriangulationRemap seven_ring_removal(std::vector<P3>& pts) {
  pts = raised_ring(7, 0.4f);
  std::vector<int> ids = {0, 1, 2, 3, 4, 5, 6};
  std::vector<P3> ring(pts.begin(), pts.begin() + 7);
  std::vector<std::array<int, 3>> tris;
  EXPECT_TRUE(Nomo::triangulate_vertex_hole(ids, ring, pts[7], true, {}, 5.0, tris));
  TriangulationRemap r;
  EXPECT_TRUE(r.create_deletion(pts, tris, false));
  return r;
}

}  // namespace

// Inserts a vertex on an edge and then inside a triangle. The points are default-constructed, so
// the expected numbers follow from the weights alone.
TEST(TriangulationRemap, AdditionRecords) {
  TriangulationRemap edge;
  ASSERT_TRUE(edge.create_addition(std::vector<P3>(5), TI::make_edge(0, 2, 0.4)));
  EXPECT_EQ(edge.num_neighbours(), 4);
  EXPECT_EQ(edge.num_src_triangles(), 2);
  EXPECT_EQ(edge.num_dst_triangles(), 4);
  // The new vertex 4 splits edge 0-2 at 0.4, so parameters are rescaled per half: 0.2 / 0.4 = 0.5
  // from point 0, and on the next line (1 - 0.7) / (1 - 0.4) = 0.5 from point 2.
  expect_pos(edge.convert_to_dst(TI::make_edge(0, 2, 0.2)), 0, 4, 0.5, -1);
  expect_pos(edge.convert_to_dst(TI::make_edge(0, 2, 0.7)), 2, 4, 0.5, -1, 1e-12);
  expect_pos(edge.convert_to_dst(TI::make_edge(0, 2, 0.4)), -1, 4, -1, -1);
  expect_pos(edge.convert_to_dst(TI::make_edge(0, 1, 0.3)), 0, 1, 0.3, -1);
  // Halfway from point 1 to vertex 4, which is 0.6 of point 0 plus 0.4 of point 2. That leaves
  // weights 0.3, 0.5 and 0.2 on points 0, 1 and 2, hence (0.5, 0.2) in src triangle 0.
  const TI back = edge.convert_to_src(TI::make_edge(1, 4, 0.5));
  expect_pos(back, 0, -1, 0.5, 0.5 * 0.4, 1e-12);

  TriangulationRemap tri;
  ASSERT_TRUE(tri.create_addition(std::vector<P3>(4), TI(0, 0.2, 0.3)));
  expect_pos(tri.convert_to_dst(TI(0, 0.2, 0.3)), -1, 3, -1, -1);
  expect_pos(tri.convert_to_src(TI::vertex_position(3)), 0, -1, 0.2, 0.3);
  // Round trips through every dst triangle.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  for (const TriangulationRemap* r : {&edge, &tri})
    for (int i = 0; i < 500; ++i) {
      double u = u01(rng), v = u01(rng);
      // Folds the upper half of the unit square back into the triangle, for example (0.8, 0.7) to
      // (0.2, 0.3), which keeps the samples uniform.
      if (u + v > 1) u = 1 - u, v = 1 - v;
      // An edge insertion has two src triangles, so the samples alternate between them; a triangle
      // insertion has just face 0.
      const TI src(r->is_edge_addition() ? i % 2 : 0, u, v);
      const TI there = r->convert_to_dst(src);
      ASSERT_TRUE(there.is_valid());
      const TI again = r->convert_to_src(there);
      ASSERT_TRUE(again.is_triangle());
      EXPECT_EQ(again.face(), src.face());
      EXPECT_NEAR(again.face_u(), u, 1e-9);
      EXPECT_NEAR(again.face_v(), v, 1e-9);
    }

  // Failed assertions now throw an int, which the two checks below rely on. The switch is global
  // and must be turned off again for the tests that follow.
  Nomo::Message::set_throw_on_assert(true);
  TriangulationRemap bad;
  EXPECT_THROW(bad.create_addition(std::vector<P3>(4), TI::vertex_position(1)), int);
  // Four points mean three neighbours, too few for a position on an edge shared by two triangles.
  EXPECT_THROW(bad.create_addition(std::vector<P3>(4), TI::make_edge(0, 2, 0.5)), int);
  Nomo::Message::set_throw_on_assert(false);
}

// Seven neighbours give a closed fan of 7 src triangles and a hole filled with 7 - 2 = 5 dst
// triangles.
TEST(TriangulationRemap, RemovalRoundTripsAndStructure) {
  std::vector<P3> pts;
  TriangulationRemap r = seven_ring_removal(pts);
  ASSERT_EQ(r.num_neighbours(), 7);
  EXPECT_EQ(r.num_src_triangles(), 7);
  EXPECT_EQ(r.num_dst_triangles(), 5);
  EXPECT_TRUE(r.removal_is_interior());
  ASSERT_TRUE(r.center_position().is_valid());
  for (int i = 0; i < 7; ++i) {
    double prev = 0.0;
    // The crossings on a spoke must be strictly ascending and strictly between its ends, so
    // duplicates and end points are rejected here.
    for (const auto& p : r.edge_points()[i]) {
      EXPECT_GT(p.spoke_alpha, prev);
      EXPECT_LT(p.spoke_alpha, 1.0);
      prev = p.spoke_alpha;
    }
    // Src triangle i lies between spokes i and i + 1, wrapping at 7. With 2 crossings on one spoke
    // and 1 on the other, K is 2 and the triangle is cut into 3 regions.
    const std::size_t K = std::max(r.edge_points()[i].size(), r.edge_points()[(i + 1) % 7].size());
    EXPECT_EQ(r.regions()[i].size(), K + 1);
  }
  // Vertex and ring-side positions are unchanged both ways; the centre maps to its position.
  EXPECT_EQ(r.convert_to_dst(TI::vertex_position(7)), r.center_position());
  EXPECT_EQ(r.convert_to_dst(TI::vertex_position(3)), TI::vertex_position(3));
  EXPECT_EQ(r.convert_to_src(TI::make_edge(2, 3, 0.25)), TI::make_edge(2, 3, 0.25));
  EXPECT_EQ(r.convert_to_src(r.center_position()).type() != TI::INVALID, true);

  // 10 000 random interior positions forwards and back land where they started.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  double worst = 0.0;
  int invalid = 0;
  for (int i = 0; i < 10000; ++i) {
    double u = u01(rng), v = u01(rng);
    if (u + v > 1) u = 1 - u, v = 1 - v;
    const TI src(i % 7, u, v);
    const TI dst = r.convert_to_dst(src);
    // Failures are counted rather than asserted, so one run reports how many of the samples are
    // affected.
    if (!dst.is_valid()) {
      ++invalid;
      continue;
    }
    const TI back = r.convert_to_src(dst);
    if (back.type() == TI::INVALID) {
      ++invalid;
      continue;
    }
    // Compared as 3-D points and not by face and weights, so a result that comes back as an edge
    // or vertex position is still measured correctly.
    const P3 a = src_point(r, src, pts), b = src_point(r, back, pts);
    worst = std::max(worst, double((a - b).length()));
  }
  EXPECT_EQ(invalid, 0);
  EXPECT_LT(worst, 1e-4);
}

TEST(TriangulationRemap, SmallRemovals) {
  // Interior vertex with three neighbours: one dst triangle, no edge points.
  std::vector<P3> three = raised_ring(3, 0.2f);
  TriangulationRemap r3;
  ASSERT_TRUE(r3.create_deletion(three, {{0, 1, 2}}, false));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(r3.edge_points()[i].empty());
    ASSERT_EQ(r3.regions()[i].size(), 1u);
    EXPECT_EQ(r3.regions()[i][0].dst_triangle, 0);
  }
  // Boundary vertex with two neighbours, centre on the open side.
  const std::vector<P3> two = {{0, 0, 0}, {1, 0, 0}, {0.25f, 0.5f, 0}};
  TriangulationRemap r2;
  // With two neighbours no triangle is left, so the triangulation is empty and the single region
  // still names dst triangle 0. The centre lands on the side 0-1 at its projection, x = 0.25.
  ASSERT_TRUE(r2.create_deletion(two, {}, true));
  EXPECT_EQ(r2.num_neighbours(), 2);
  EXPECT_EQ(r2.num_src_triangles(), 1);
  ASSERT_EQ(r2.regions().size(), 1u);
  EXPECT_EQ(r2.regions()[0][0].dst_triangle, 0);
  expect_pos(r2.center_position(), 0, 1, 0.25, -1, 1e-7);
  // The weights are 0.5 on point 0, 0.25 on point 1 and 0.25 on the centre, which itself sits at
  // 0.25: 0.25 + 0.25 * 0.25 = 0.3125.
  expect_pos(r2.convert_to_dst(TI(0, 0.5, 0.25)), 0, 1, 0.3125, -1, 1e-7);
  // Centre snapped to the ends of the open side.
  const std::vector<P3> near0 = {{0, 0, 0}, {1, 0, 0}, {0.000005f, 0.5f, 0}};
  TriangulationRemap e0;
  ASSERT_TRUE(e0.create_deletion(near0, {}, true));
  EXPECT_EQ(e0.center_position(), TI::vertex_position(0));

  // Centre on a diagonal: backward edge conversions through the centre.
  const std::vector<P3> square = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0.5f, 0.5f, 0}};
  TriangulationRemap d;
  ASSERT_TRUE(d.create_deletion(square, {{0, 1, 3}, {1, 2, 3}}, false));
  ASSERT_TRUE(d.center_position().is_edge());
  const double E = d.center_position().edge_alpha();
  // E is measured from point 1, so half of it lies midway between point 1 and the centre 4, and
  // the full E is the centre itself.
  expect_pos(d.convert_to_src(TI::make_edge(1, 3, E / 2)), 1, 4, 0.5, -1, 1e-9);
  expect_pos(d.convert_to_src(TI::make_edge(1, 3, E)), -1, 4, -1, -1);
}

TEST(TriangulationRemap, HelpersAndStoredForm) {
  double u, v;
  // Corners 5, 7, 9 have weights 0.5, 0.2, 0.3. In the order 7, 9, 5 the second and third weights
  // are 0.3 and 0.5.
  Nomo::reorder_barycentric(5, 7, 9, 0.2, 0.3, 7, 9, 5, u, v);
  EXPECT_NEAR(u, 0.3, 1e-15);
  EXPECT_NEAR(v, 0.5, 1e-15);
  double s, t;
  // The segments pass each other at x = 1, y = 0 with a gap of 1 in z, which is the middle of
  // both.
  Nomo::closest_segment_parameters(P3(0, 0, 0), P3(2, 0, 0), P3(1, -1, 1), P3(1, 1, 1), s, t);
  EXPECT_NEAR(s, 0.5, 1e-12);
  EXPECT_NEAR(t, 0.5, 1e-12);

  std::vector<P3> pts;
  TriangulationRemap r = seven_ring_removal(pts);
  const std::string once = bytes_of(r);
  TriangulationRemap back;
  ASSERT_TRUE(read_bytes(back, once));
  EXPECT_EQ(bytes_of(back), once);
  EXPECT_EQ(back.triangulation(), r.triangulation());
  EXPECT_EQ(back.center_position(), r.center_position());
  // Every truncation is refused.
  for (std::size_t cut = 0; cut < once.size(); cut += 3) {
    // A fresh object each time, so the invalid state checked below comes from the failed read.
    TriangulationRemap partial;
    EXPECT_FALSE(read_bytes(partial, once.substr(0, cut))) << cut;
    EXPECT_FALSE(partial.is_valid());
  }
  // Corrupt counts and indices are refused instead of trusted.
  struct Patch { std::size_t offset; std::int32_t value; };
  // The kind byte, two 4-byte indices and two 8-byte values of the centre put the triangle count
  // at offset 25 and the first ring index at 29.
  const std::size_t tri_count = 1 + 4 + 4 + 8 + 8;
  const Patch patches[] = {
      {tri_count, 100000000},     // triangle count far beyond the data
      {tri_count, -1},
      {tri_count + 4, 99},        // ring index out of range
      {1, 1000},                  // centre face beyond the triangulation
  };
  for (const Patch& p : patches) {
    std::string bad = once;
    // Copied bytewise because offsets such as 25 are not aligned for a 4-byte integer.
    std::memcpy(bad.data() + p.offset, &p.value, 4);
    TriangulationRemap partial;
    EXPECT_FALSE(read_bytes(partial, bad)) << p.offset;
  }
  std::string bad_kind = once;
  bad_kind[0] = 9;
  TriangulationRemap partial;
  EXPECT_FALSE(read_bytes(partial, bad_kind));

  TriangulationRemap add;
  ASSERT_TRUE(add.create_addition(std::vector<P3>(5), TI::make_edge(0, 2, 0.4)));
  const std::string add_bytes = bytes_of(add);
  // back still holds the removal read earlier, so this also shows that reading replaces the former
  // contents completely.
  ASSERT_TRUE(read_bytes(back, add_bytes));
  EXPECT_EQ(bytes_of(back), add_bytes);
}

TEST(TriangulationRemap, BoundaryRemovalRoundTripsAndSourceCorners) {
  // Boundary vertex at the origin, six neighbours on a half circle above it.
  std::vector<P3> pts;
  for (int i = 0; i < 6; ++i) {
    const float a = 3.14159265f * i / 5;
    pts.emplace_back(std::cos(a), std::sin(a), 0.1f * (i % 2));
  }
  // The removed vertex is last, at index 6. Its fan is open, so six neighbours give only five src
  // triangles.
  pts.emplace_back(0.0f, 0.05f, 0.2f);
  std::vector<std::array<int, 3>> tris;
  ASSERT_TRUE(Nomo::triangulate_vertex_hole({0, 1, 2, 3, 4, 5}, std::vector<P3>(pts.begin(), pts.begin() + 6), pts[6],
                                            false, {}, 1.0, tris));
  TriangulationRemap r;
  ASSERT_TRUE(r.create_deletion(pts, tris, true));
  EXPECT_FALSE(r.removal_is_interior());
  EXPECT_EQ(r.num_src_triangles(), 5);
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  double worst = 0.0;
  int invalid = 0;
  for (int i = 0; i < 5000; ++i) {
    double u = u01(rng), v = u01(rng);
    if (u + v > 1) u = 1 - u, v = 1 - v;
    const TI src(i % 5, u, v);
    // The middle position is not checked by itself; a failure in either direction has to show in
    // the final result.
    const TI back = r.convert_to_src(r.convert_to_dst(src));
    if (back.type() == TI::INVALID) {
      ++invalid;
      continue;
    }
    worst = std::max(worst, double((src_point(r, src, pts) - src_point(r, back, pts)).length()));
  }
  EXPECT_EQ(invalid, 0);
  EXPECT_LT(worst, 1e-4);

  // Every corner of every dst triangle is found in a src triangle.
  std::vector<P3> seven;
  TriangulationRemap interior = seven_ring_removal(seven);
  for (int t = 0; t < interior.num_dst_triangles(); ++t) {
    int src_triangles[3], src_corners[3];
    // Returns, for each dst corner, a src triangle and the corner within it that is the same
    // point. The test for -1 below must come before the index is used.
    interior.find_src_corners(t, false, 0, 0, src_triangles, src_corners);
    const auto dst = interior.get_dst_triangle(t);
    for (int c = 0; c < 3; ++c) {
      ASSERT_GE(src_triangles[c], 0);
      EXPECT_EQ(interior.get_src_triangle(src_triangles[c])[src_corners[c]], dst[c]);
    }
  }
}
