// The triangle mesher and the simplification through the function table:
// step counts, welding, tags, measures kept by remeshing, per-vertex target
// lengths, and null results for bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "mesh_table.h"

namespace {

using namespace meshtable;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two triangles forming the square [0, s]^2 in z = 0:
//   3---2
//   | / |
//   0---1
Arrays Square(double s) {
  Arrays a;
  a.coords = {0, 0, 0, s, 0, 0, s, s, 0, 0, s, 0};
  // Both triangles run counterclockwise seen from +z and cross the shared diagonal 0-2 in opposite
  // directions, as a consistently oriented surface must.
  a.corners = {0, 1, 2, 0, 2, 3};
  return a;
}

// Returns the raw handle, so that the bad-input tests can compare it with null directly. The slot
// takes the points before the triangles, the reverse of CreateTriMesh.
OZI_TriMesh* FromTriangles(const Arrays& a, double edge) {
  return Api().MeshFromTriangles(a.vertices(), a.coords.data(), a.triangles(), a.corners.data(), edge);
}

double EdgeLength(const Arrays& a, int u, int v) {
  const auto p = a.point(u), q = a.point(v);
  return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

// Undirected edges used by exactly one triangle.
std::vector<std::pair<int, int>> BoundaryEdges(const Arrays& a) {
  std::map<std::pair<int, int>, int> uses;
  // The smaller index goes first in the key, so 0-2 and 2-0 are counted as one edge. For the
  // two-triangle square this gives five keys, with the diagonal counted twice.
  for (int t = 0; t < a.triangles(); ++t)
    for (int k = 0; k < 3; ++k) ++uses[std::minmax(a.corners[3 * t + k], a.corners[3 * t + (k + 1) % 3])];
  // An edge shared by three or more triangles is left out just like a regular inner edge, so an
  // empty result alone does not prove a sound surface.
  std::vector<std::pair<int, int>> out;
  for (const auto& [e, n] : uses)
    if (n == 1) out.push_back(e);
  return out;
}

// Averages over triangle sides, so an edge shared by two triangles weighs twice. For the unit
// square that is (4 + 2 * 1.414) / 6, about 1.14. A mesh without triangles gives 0.
double MeanEdge(const Arrays& a) {
  double sum = 0.0;
  for (int t = 0; t < a.triangles(); ++t)
    for (int k = 0; k < 3; ++k) sum += EdgeLength(a, a.corners[3 * t + k], a.corners[3 * t + (k + 1) % 3]);
  return a.triangles() > 0 ? sum / (3.0 * a.triangles()) : 0.0;
}

// Gives 0 for an empty mesh, so an upper bound on it says nothing unless the area or triangle
// count is checked too.
double MaxEdge(const Arrays& a) {
  double m = 0.0;
  for (int t = 0; t < a.triangles(); ++t)
    for (int k = 0; k < 3; ++k) m = std::max(m, EdgeLength(a, a.corners[3 * t + k], a.corners[3 * t + (k + 1) % 3]));
  return m;
}

int TopologyFaults(OZI_TriMesh* mesh) {
  // The counts start at -1 so that a call that writes nothing returns -2 and fails the tests'
  // comparison with 0. The folded count is requested but not part of the sum.
  int32_t boundary = -1, nonManifold = -1, folded = -1;
  Api().MeshAnalyzeTopology(mesh, &boundary, &nonManifold, &folded, 60.0);
  return boundary + nonManifold;
}

// Every output triangle faces +z (the input square does).
bool AllFaceUp(const Arrays& a) {
  for (int t = 0; t < a.triangles(); ++t) {
    const auto p = a.point(a.corners[3 * t]), q = a.point(a.corners[3 * t + 1]), r = a.point(a.corners[3 * t + 2]);
    // This is the z component of the cross product of two sides, twice the signed area seen from
    // above. Zero fails as well, so triangles collapsed to a line are caught along with flipped
    // ones.
    if ((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]) <= 0.0) return false;
  }
  return true;
}

TEST(TriangleMesher, SquareSidesSplitIntoEqualSteps) {
  Mesh out(FromTriangles(Square(10.0), 1.0));
  ASSERT_NE(out.get(), nullptr);
  const Arrays a = out.Read();
  EXPECT_NEAR(Area(a), 100.0, 1e-9);
  // The tags carry the index of the input triangle each output triangle came from, so both halves
  // of the square must be present.
  EXPECT_EQ(std::set<int>(a.tags.begin(), a.tags.end()), (std::set<int>{0, 1}));
  EXPECT_LE(MaxEdge(a), 2.0);
  EXPECT_TRUE(AllFaceUp(a));
  EXPECT_TRUE(FiniteAndInRange(a));
  // The diagonal is welded: one loop of 40 unit steps round the square.
  const auto boundary = BoundaryEdges(a);
  EXPECT_EQ(BoundaryLoops(a), 1);
  // Each side of length 10 gives 10 steps, 40 in all. If the two halves were not joined along the
  // diagonal, its steps would be used by one triangle each and add to this count.
  ASSERT_EQ(boundary.size(), 40u);
  std::set<int> onSides;
  for (const auto& [u, v] : boundary) {
    EXPECT_NEAR(EdgeLength(a, u, v), 1.0, 1e-9);
    onSides.insert({u, v});
  }
  // A single closed loop of 40 edges passes through 40 different points; fewer would mean that it
  // touches itself.
  EXPECT_EQ(onSides.size(), 40u);
}

TEST(TriangleMesher, ResultDoesNotDependOnPlacement) {
  Arrays moved = Square(10.0);
  // Rotated 30 degrees about z and moved; the faces listed in reverse.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  for (int v = 0; v < moved.vertices(); ++v) {
    // Both old coordinates are saved first because x is overwritten before the new y is computed
    // from it.
    const double x = moved.coords[3 * v], y = moved.coords[3 * v + 1];
    moved.coords[3 * v] = c * x - s * y + 5.0;
    moved.coords[3 * v + 1] = s * x + c * y - 2.0;
    moved.coords[3 * v + 2] = 7.0;
  }
  moved.corners = {0, 2, 3, 0, 1, 2};
  Mesh reference(FromTriangles(Square(10.0), 1.0));
  Mesh out(FromTriangles(moved, 1.0));
  ASSERT_NE(out.get(), nullptr);
  const Arrays a = out.Read(), r = reference.Read();
  // Only counts and area are compared, since the points themselves lie elsewhere and may be
  // numbered differently.
  EXPECT_EQ(a.triangles(), r.triangles());
  EXPECT_EQ(a.vertices(), r.vertices());
  EXPECT_NEAR(Area(a), 100.0, 1e-9);
  EXPECT_EQ(BoundaryEdges(a).size(), 40u);
}

// Single triangles: how many points each side gets, and what comes out.
TEST(TriangleMesher, SingleTriangleCases) {
  struct Case {
    const char* name;
    std::vector<double> coords;
    std::vector<int32_t> corners;
    double edge;
    int triangles;        // -1: at least one
    std::size_t boundary; // boundary edges of the output
  };
  const Case cases[] = {
      // All sides shorter than the edge: the triangle itself.
      {"small", {0, 0, 0, 0.5, 0, 0, 0, 0.5, 0}, {0, 1, 2}, 1.0, 1, 3},
      // Sides 2.5, ~1.35, ~1.35 at edge 1: 3 + 2 + 2 steps.
      {"two and a half", {0, 0, 0, 2.5, 0, 0, 1.25, 0.5, 0}, {0, 1, 2}, 1.0, -1, 7},
      // Sides exactly 3 edges long: 3 steps each.
      {"exact multiple", {0, 0, 0, 3, 0, 0, 1.5, 1.5 * std::sqrt(3.0), 0}, {0, 1, 2}, 1.0, -1, 9},
      // A repeated corner index gives nothing.
      {"repeated corner", {0, 0, 0, 5, 0, 0, 0, 5, 0}, {0, 0, 2}, 1.0, 0, 0},
      // Two corners at one position weld and give nothing either.
      {"coincident corners", {0, 0, 0, 0, 0, 0, 0, 5, 0}, {0, 1, 2}, 1.0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arrays in;
    in.coords = c.coords;
    in.corners = c.corners;
    Mesh out(FromTriangles(in, c.edge));
    // The degenerate cases too must return a mesh, one with zero triangles; null is reserved for
    // input that is refused.
    ASSERT_NE(out.get(), nullptr);
    const Arrays a = out.Read();
    // A negative count stands for an open result, which then must have more than one triangle.
    if (c.triangles >= 0) {
      EXPECT_EQ(a.triangles(), c.triangles);
    } else {
      EXPECT_GT(a.triangles(), 1);
    }
    // The expected number is the sum of the steps of the three sides, each the length divided by
    // the edge and rounded up: 2.5 gives 3 and 1.35 gives 2, hence 3 + 2 + 2 = 7. An exact 3 stays
    // 3 and must not be rounded on to 4.
    EXPECT_EQ(BoundaryEdges(a).size(), c.boundary);
    EXPECT_TRUE(FiniteAndInRange(a));
    if (c.triangles == 1) {
      EXPECT_EQ(a.tags, std::vector<int32_t>{0});
    }
  }
}

TEST(TriangleMesher, RemeshKeepsPositiveTagsAndNumbersTheRest) {
  const Arrays square = Square(4.0);
  // The positive tag 5 is kept, while the second triangle, tagged 0, gets its own index 1. The
  // output therefore holds 5 and 1, and no 0.
  const int32_t tags[] = {5, 0};
  Mesh source(square, tags);
  Mesh out(Api().RemeshTriMesh(source.get(), 1.0));
  ASSERT_NE(out.get(), nullptr);
  const Arrays a = out.Read();
  EXPECT_EQ(std::set<int>(a.tags.begin(), a.tags.end()), (std::set<int>{5, 1}));
  EXPECT_NEAR(Area(a), 16.0, 1e-9);
  // The source is left as it was.
  const Arrays after = source.Read();
  EXPECT_EQ(after.triangles(), 2);
  EXPECT_NEAR(Area(after), 16.0, 1e-12);
}

TEST(TriangleMesher, RemeshedFandiskKeepsShapeAndClosure) {
  const Arrays fandisk = FromSample("fandisk.obj");
  Mesh source(fandisk);
  // Half the present mean edge forces a real refinement, so returning the source unchanged would
  // fail the mean edge check.
  const double target = 0.5 * MeanEdge(fandisk);
  Mesh out(Api().RemeshTriMesh(source.get(), target));
  ASSERT_NE(out.get(), nullptr);
  const Arrays a = out.Read();
  EXPECT_TRUE(ClosedAndOriented(a));
  EXPECT_EQ(TopologyFaults(out.get()), 0);
  EXPECT_NEAR(Area(a), Area(fandisk), 0.005 * Area(fandisk));
  EXPECT_NEAR(SignedVolume(a), SignedVolume(fandisk), 0.005 * std::fabs(SignedVolume(fandisk)));
  EXPECT_NEAR(MeanEdge(a), target, 0.3 * target);
  // The source was made without tags, so each output tag must be a valid triangle index of the
  // fandisk.
  for (int32_t tag : a.tags) {
    ASSERT_GE(tag, 0);
    ASSERT_LT(tag, fandisk.triangles());
  }
}

TEST(TriangleMesher, PerVertexLengthsGrowAlongX) {
  // Box [0, 10]^3 with lengths from 0.5 at x = 0 to 2.0 at x = 10.
  const Arrays box = Box(0.0, 10.0);
  Mesh source(box);
  // Read back from the handle, not taken from box, so that the values match the count and order of
  // the vertices the mesh really has.
  const Arrays s = source.Read();
  std::vector<double> values(s.vertices());
  // Linear in x: 0.5 at x = 0, 1.25 in the middle and 2.0 at x = 10.
  for (int v = 0; v < s.vertices(); ++v) values[v] = 0.5 + 0.15 * s.coords[3 * v];
  Mesh out(Api().RemeshTriMeshWithValues(source.get(), values.data()));
  ASSERT_NE(out.get(), nullptr);
  const Arrays a = out.Read();
  // Sides meshed at different lengths may meet at hanging points, but the
  // surface itself is kept.
  EXPECT_NEAR(SignedVolume(a), 1000.0, 1e-6);
  EXPECT_NEAR(Area(a), 600.0, 1e-6);
  const double* vv = Api().MeshGetVertexValues(out.get());
  ASSERT_NE(vv, nullptr);
  for (int v = 0; v < a.vertices(); ++v) {
    // New points must get values between the smallest and largest input length; the tiny margin
    // allows for rounding.
    ASSERT_GE(vv[v], 0.5 - 1e-12);
    ASSERT_LE(vv[v], 2.0 + 1e-12);
  }
  // Mean edge of the triangles near x = 0 against those near x = 10.
  double sum[2] = {0, 0};
  int n[2] = {0, 0};
  for (int t = 0; t < a.triangles(); ++t) {
    const int* c = &a.corners[3 * t];
    const double x = (a.coords[3 * c[0]] + a.coords[3 * c[1]] + a.coords[3 * c[2]]) / 3.0;
    // Triangles centred in the middle are skipped so that the two groups differ clearly. The
    // comparison below selects the slot: 0 for the x = 0 end, 1 for the x = 10 end.
    if (x > 3.0 && x < 7.0) continue;
    const int side = x >= 7.0;
    for (int k = 0; k < 3; ++k) sum[side] += EdgeLength(a, c[k], c[(k + 1) % 3]);
    n[side] += 3;
  }
  ASSERT_GT(n[0], 0);
  ASSERT_GT(n[1], 0);
  // The far end must be at least half as coarse again: a near mean of 0.8 would call for a far
  // mean above 1.2. The input lengths differ by a factor of four, so this leaves ample room.
  EXPECT_LT(sum[0] / n[0] * 1.5, sum[1] / n[1]);
}

TEST(TriangleMesher, UniformValuesMatchUniformRemesh) {
  const Arrays box = Box(0.0, 10.0);
  Mesh source(box);
  const std::vector<double> values(static_cast<std::size_t>(source.Read().vertices()), 2.0);
  Mesh withValues(Api().RemeshTriMeshWithValues(source.get(), values.data()));
  ASSERT_NE(withValues.get(), nullptr);
  const Arrays a = withValues.Read();
  // With one length everywhere, faces that share a side divide it into the same steps. Closure can
  // therefore be demanded here, but not in the test with growing lengths.
  EXPECT_TRUE(ClosedAndOriented(a));
  EXPECT_NEAR(SignedVolume(a), 1000.0, 1e-6);
  EXPECT_NEAR(MeanEdge(a), 2.0, 0.6);
  const double* vv = Api().MeshGetVertexValues(withValues.get());
  ASSERT_NE(vv, nullptr);
  // Compared exactly, because blending equal values must not bring in rounding error.
  for (int v = 0; v < a.vertices(); ++v) ASSERT_EQ(vv[v], 2.0);
}

TEST(TriangleMesher, SimplifiedBunnyStaysClosed) {
  const Arrays bunny = FromSample("bunny.obj");
  const double volume = SignedVolume(bunny);
  for (bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smoothed" : "not smoothed");
    Mesh out(Api().SimplifyMesh(bunny.vertices(), bunny.coords.data(), bunny.triangles(), bunny.corners.data(), 80,
                                1.0, smooth));
    ASSERT_NE(out.get(), nullptr);
    const Arrays a = out.Read();
    // Guards against a result that collapsed to a few triangles, which could still be closed.
    EXPECT_GT(a.triangles(), 100);
    EXPECT_TRUE(ClosedAndOriented(a));
    EXPECT_EQ(TopologyFaults(out.get()), 0);
    EXPECT_NEAR(SignedVolume(a), volume, 0.03 * std::fabs(volume));
    EXPECT_TRUE(FiniteAndInRange(a));
  }
}

TEST(TriangleMesher, BadInputGivesNull) {
  const Arrays square = Square(10.0);
  Mesh source(square);
  const double inf = std::numeric_limits<double>::infinity();
  // The last length is positive and finite but far too small: a side of 10 would need 10 / 1e-9 =
  // 10^10 steps, more than a 32-bit index can number.
  for (double edge : {0.0, -1.0, kNaN, inf, 1e-9}) {
    SCOPED_TRACE(edge);
    EXPECT_EQ(FromTriangles(square, edge), nullptr);
    EXPECT_EQ(Api().RemeshTriMesh(source.get(), edge), nullptr);
  }
  Arrays outside = square;
  // The square has points 0 to 3, so 4 is the first index out of range and catches a bound that is
  // off by one.
  outside.corners[5] = outside.vertices();
  EXPECT_EQ(FromTriangles(outside, 1.0), nullptr);
  EXPECT_EQ(Api().SimplifyMesh(outside.vertices(), outside.coords.data(), outside.triangles(), outside.corners.data(),
                               10, 1.0, false),
            nullptr);
  EXPECT_EQ(Api().MeshFromTriangles(0, nullptr, 0, nullptr, 1.0), nullptr);
  Arrays nanPoint = square;
  // Entry 4 is the y coordinate of point 1; one bad number must be enough to refuse the whole
  // input.
  nanPoint.coords[4] = kNaN;
  EXPECT_EQ(FromTriangles(nanPoint, 1.0), nullptr);
  for (int divisor : {0, -3})
    EXPECT_EQ(Api().SimplifyMesh(square.vertices(), square.coords.data(), square.triangles(), square.corners.data(),
                                 divisor, 1.0, true),
              nullptr);

  // Each set has one value per corner of the square and a single bad one: negative, not a number,
  // or zero.
  const std::vector<std::vector<double>> badValues = {{1, 1, -1, 1}, {1, kNaN, 1, 1}, {0, 1, 1, 1}};
  for (const auto& values : badValues) EXPECT_EQ(Api().RemeshTriMeshWithValues(source.get(), values.data()), nullptr);
  EXPECT_EQ(Api().RemeshTriMeshWithValues(source.get(), nullptr), nullptr);

  // Null, empty and wrong-kind sources.
  const double ones[4] = {1, 1, 1, 1};
  Mesh empty(Arrays{});
  for (OZI_TriMesh* bad : {static_cast<OZI_TriMesh*>(nullptr), empty.get()}) {
    EXPECT_EQ(Api().RemeshTriMesh(bad, 1.0), nullptr);
    EXPECT_EQ(Api().RemeshTriMeshWithValues(bad, ones), nullptr);
  }
  const double box[6] = {0, 0, 0, 1, 1, 1};
  OZI_TriangleMesher* mesher = Api().CreateTriangleMesher(0, box, 0.0);
  ASSERT_NE(mesher, nullptr);
  // The cast only satisfies the compiler. The library itself has to notice that the handle is of
  // another kind, and the mesher must remain fit to be destroyed afterwards.
  EXPECT_EQ(Api().RemeshTriMesh(reinterpret_cast<OZI_TriMesh*>(mesher), 1.0), nullptr);
  Api().DestroyTriangleMesher(mesher);
}

TEST(TriangleMesher, CreateAndDestroyMesher) {
  // A box lists the minimum x, y, z and then the maximum x, y, z. One side may be zero, as in
  // flat, but a box with no extent at all or with a maximum below its minimum is refused.
  const double unit[6] = {0, 0, 0, 1, 1, 1};
  const double flat[6] = {0, 0, 0, 1, 1, 0};
  const double inverted[6] = {0, 0, 0, -1, 1, 1};
  const double nanBox[6] = {0, 0, 0, kNaN, 1, 1};
  const double point[6] = {1, 1, 1, 1, 1, 1};
  struct Case {
    const double* box;
    double edge;
    int32_t n;
    bool made;
  };
  const Case cases[] = {
      {unit, 0.0, 0, true},          {unit, 0.1, 0, true},       {unit, 0.0, 100000000, true},
      {flat, 0.0, 0, true},          {unit, -1.0, 0, false},     {unit, kNaN, 0, false},
      {inverted, 0.0, 0, false},     {nanBox, 0.0, 0, false},    {nullptr, 0.1, 0, false},
      {point, 0.0, 0, false},
  };
  for (const Case& c : cases) {
    OZI_TriangleMesher* mesher = Api().CreateTriangleMesher(c.n, c.box, c.edge);
    EXPECT_EQ(mesher != nullptr, c.made);
    // Also runs for the refused cases, so the destroy slot must accept null.
    Api().DestroyTriangleMesher(mesher);
  }
  // A mesh handle given to the mesher's destroy slot is left alone.
  Mesh mesh(Square(1.0));
  Api().DestroyTriangleMesher(reinterpret_cast<OZI_TriangleMesher*>(mesh.get()));
  // Reading the count afterwards shows that the mesh was not released by the wrong destroy slot.
  EXPECT_EQ(Api().MeshGetTriangleCount(mesh.get()), 2);
}

}  // namespace
