/*
 * Maps source meshes onto destination surfaces and compares the results with closest points
 * computed by the test itself. The source's leading vertices are constrained and the rest are
 * free: the mapping projects everything, optionally runs expansion iterations, then relaxes the
 * free vertices along the surface. Captured log text shows which stages ran and how far they got.
 * Failing and interrupted calls start with a small filled output mesh, whose counts must survive.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "MeshMapping/map_mesh.h"
#include "Programming/interrupter.h"
#include "mapping_fixtures.h"
#include "test_support.h"

using namespace mapping_test;
using TI = Nomo::TriangleInterpolant;

namespace {

// Coarse quad sphere of radius 1.05 (source before subdivision).
MeshTopology coarse_quad_sphere() { return sphere(1.05f, 8, false); }

// Destination: a finely triangulated unit sphere.
MeshTopology fine_unit_sphere() { return sphere(1.0f, 48, true); }

// Sum of squared edge lengths (each face edge once per face).
double spring_energy(const MeshTopology& m) {
  double e = 0.0;
  for (int f = 0; f < m.num_faces(); ++f) {
    const auto& F = m.face(f);
    // The modulo closes the loop from the last corner to the first. An edge between two faces is
    // counted twice, so energies compare only between meshes with the same faces.
    for (std::size_t i = 0; i < F.size(); ++i) e += (m.vertex(F[(i + 1) % F.size()]) - m.vertex(F[i])).length_squared();
  }
  return e;
}

void expect_same_faces(const MeshTopology& a, const MeshTopology& b) {
  // A fatal assertion leaves only this helper, not the calling test; here it keeps the loop from
  // indexing faces that one mesh lacks.
  ASSERT_EQ(a.num_faces(), b.num_faces());
  for (int f = 0; f < a.num_faces(); ++f) EXPECT_EQ(a.face(f), b.face(f)) << "face " << f;
}

// The closest point of `dst` (triangulated, with a face tree) to p.
P3 closest_point(const MeshTopology& dst, const P3& p) {
  int face = -1, sub = -1;
  P3 closest;
  Nomo::GeVector3<float> normal;
  float uv[2];
  dst.find_closest_point(p, 1.0e30, face, sub, closest, normal, uv);
  // The point is rebuilt from the face and its uv instead of returning `closest`. Callers compare
  // it with mapped vertices without tolerance, so another way of computing it could fail them by a
  // last-bit difference.
  return TI(face, uv[0], uv[1]).get_position(dst);
}

// A coarse quad mesh shaped like `target`: a quad sphere around its
// bounding box with every vertex moved to its closest point on the target
// (a stand-in for a decimated proxy), then subdivided once.
MeshTopology shrink_wrapped(const MeshTopology& target, int segments, int& num_coarse) {
  P3 lo, hi;
  target.get_bounding_box(lo, hi);
  const P3 centre((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2);
  MeshTopology coarse;
  // Radii are 0.6 of the box size where half the box would be 0.5: a box 2 wide gets a radius of
  // 1.2, so the ellipsoid passes 20 % outside the middle of each side.
  coarse.add_sphere(centre, (hi.x - lo.x) * 0.6, (hi.y - lo.y) * 0.6, (hi.z - lo.z) * 0.6, segments, false);
  for (int v = 0; v < coarse.num_vertices(); ++v) coarse.set_vertex(v, closest_point(target, coarse.vertex(v)));
  // The count is taken before subdividing, so the caller can pass it on as the number of
  // constrained vertices.
  num_coarse = coarse.num_vertices();
  MeshTopology fine;
  coarse.get_subdivided(fine, 2);
  return fine;
}

TEST(MapMesh, SubdividedQuadSphereOntoUnitSphere) {
  const MeshTopology coarse = coarse_quad_sphere();
  MeshTopology src;
  coarse.get_subdivided(src, 2);
  const int num_constrained = coarse.num_vertices();
  // There must be free vertices left, or the relaxation would have nothing to move.
  ASSERT_LT(num_constrained, src.num_vertices());
  MeshTopology dst = fine_unit_sphere();
  dst.build_bvh(5);

  Nomo::Interrupter interrupter;
  MeshTopology out;
  Capture capture;
  ASSERT_TRUE(Nomo::map_mesh(dst, src, num_constrained, 0, 100, 0.0, &interrupter, out));
  const std::string log = capture.text();
  EXPECT_NE(log.find("optimize_using_3d : "), std::string::npos);
  // The search starts at the stage's label, so a time printed by an earlier stage does not count.
  // If the label is missing, the start is npos and this check fails too.
  EXPECT_NE(log.find(" ms\n", log.find("optimize_using_3d : ")), std::string::npos);

  ASSERT_EQ(out.num_vertices(), src.num_vertices());
  expect_same_faces(out, src);
  EXPECT_EQ(out.num_normals(), 0);
  EXPECT_EQ(out.num_uvs(), 0);
  for (int v = 0; v < num_constrained; ++v) {
    // With tolerance 0 a constrained vertex has to stay exactly at its projection through all 100
    // iterations, hence no rounding margin.
    const P3 expected = closest_point(dst, src.vertex(v));
    EXPECT_EQ(out.vertex(v), expected) << "constrained vertex " << v;
  }
  for (int v = 0; v < out.num_vertices(); ++v) EXPECT_LT(surface_distance(dst, out.vertex(v)), 1e-5) << v;

  // The relaxation lowers the spring energy of plain projection.
  MeshTopology projected;
  // Zero iterations stop after the projection, so the two outputs differ only by the relaxation
  // and their energies can be compared.
  ASSERT_TRUE(Nomo::map_mesh(dst, src, num_constrained, 0, 0, 0.0, &interrupter, projected));
  EXPECT_LT(spring_energy(out), spring_energy(projected));
}

TEST(MapMesh, OneIterationReportsOneOfOne) {
  const MeshTopology coarse = coarse_quad_sphere();
  MeshTopology src;
  coarse.get_subdivided(src, 2);
  Capture capture;
  MeshTopology out;
  ASSERT_TRUE(Nomo::map_mesh(fine_unit_sphere(), src, coarse.num_vertices(), 0, 1, 0.0, nullptr, out));
  const std::string log = capture.text();
  // The counter starts at 1, and a single iteration is also the last, so it must be reported; the
  // next check rules out a second one.
  EXPECT_NE(log.find("Iter :      1/1 : "), std::string::npos) << log;
  EXPECT_EQ(log.find("Iter :      2/"), std::string::npos);
}

TEST(MapMesh, InterruptRequestedBeforehandLeavesTheOutputUntouched) {
  const MeshTopology coarse = coarse_quad_sphere();
  MeshTopology src;
  coarse.get_subdivided(src, 2);
  const MeshTopology dst = fine_unit_sphere();
  Nomo::Interrupter interrupter;
  interrupter.request_interrupt();
  MeshTopology out = flat_grid(2);
  EXPECT_FALSE(Nomo::map_mesh(dst, src, coarse.num_vertices(), 0, 100, 0.0, &interrupter, out));
  // The 3 by 3 vertices and 2 x 4 triangles of the grid put in beforehand are still there, so the
  // failed call wrote nothing over them.
  EXPECT_EQ(out.num_vertices(), 9);
  EXPECT_EQ(out.num_faces(), 8);
}

// Requests the interrupt on its n-th poll (from any thread).
class InterruptAfter : public Nomo::Interrupter {
 public:
  // `polls` must be positive: starting from 0 or less, the countdown never runs and no interrupt
  // is requested.
  explicit InterruptAfter(int polls) : _left(polls) {}
  bool interrupt_requested() override {
    std::lock_guard lock(_mutex);
    // The test for `_left > 0` comes first so that the count stops at 0 and the request is made
    // once. With 2 polls, the first call leaves 1 and the second reaches 0 and requests. The base
    // class is asked afterwards, so that same poll can already see the request.
    if (_left > 0 && --_left == 0) request_interrupt();
    return Nomo::Interrupter::interrupt_requested();
  }
  int polls_left() {
    // Takes the same lock as the countdown, since polls may come from worker threads. For a
    // positive start, 0 means the interrupt was requested.
    std::lock_guard lock(_mutex);
    return _left;
  }

 private:
  // Guards `_left`. It is held while the base class methods run, and it is not recursive, so they
  // must not call back into this class.
  std::mutex _mutex;
  int _left;
};

TEST(MapMesh, InterruptDuringTheRelaxationLeavesTheOutputUntouched) {
  const MeshTopology coarse = coarse_quad_sphere();
  MeshTopology src;
  coarse.get_subdivided(src, 2);
  const MeshTopology dst = fine_unit_sphere();
  // The copies and the projection poll once plus once per vertex; the
  // relaxation then polls every 10th iteration.
  InterruptAfter interrupter(src.num_vertices() + 6);
  Capture capture;
  MeshTopology out = flat_grid(2);
  EXPECT_FALSE(Nomo::map_mesh(dst, src, coarse.num_vertices(), 0, 1000, 0.0, &interrupter, out));
  // For V vertices the budget is V + 6 polls. The copies and the projection use V + 1, which
  // leaves five for the relaxation; at one poll in ten iterations it ends after roughly 50 of the
  // 1000. A count of 0 confirms that the interrupt came from this budget. If the mapping polls
  // more or less often, the 6 has to be adjusted.
  EXPECT_EQ(interrupter.polls_left(), 0);
  EXPECT_EQ(out.num_vertices(), 9);
  EXPECT_EQ(capture.text().find("Iter :   1000/1000"), std::string::npos);
}

TEST(MapMesh, ResultDoesNotDependOnThreadCount) {
  const MeshTopology coarse = coarse_quad_sphere();
  MeshTopology src;
  coarse.get_subdivided(src, 8);
  ASSERT_GT(src.num_vertices(), 1000);
  const MeshTopology dst = fine_unit_sphere();
  Capture capture;
  // Remembered so that the thread setting can be put back for the tests that run later in this
  // process.
  const int threads = omp_get_max_threads();
  MeshTopology one, many;
  omp_set_num_threads(1);
  ASSERT_TRUE(Nomo::map_mesh(dst, src, coarse.num_vertices(), 0, 30, 0.0, nullptr, one));
  // Asks for at least four threads even on a machine with fewer, so that the second run differs
  // from the first.
  omp_set_num_threads(std::max(4, threads));
  ASSERT_TRUE(Nomo::map_mesh(dst, src, coarse.num_vertices(), 0, 30, 0.0, nullptr, many));
  omp_set_num_threads(threads);
  ASSERT_EQ(one.num_vertices(), many.num_vertices());
  // Exact equality: even a sum taken in another order, which changes only the last bits, would
  // count as a dependence on threads.
  for (int v = 0; v < one.num_vertices(); ++v) EXPECT_EQ(one.vertex(v), many.vertex(v)) << v;
}

TEST(MapMesh, ShrinkWrappedProxyOntoTheBunny) {
  MeshTopology bunny;
  ASSERT_TRUE(bunny.read(testsupport::data_path("bunny.obj")));
  bunny.build_bvh(5);
  int num_coarse = 0;
  const MeshTopology src = shrink_wrapped(bunny, 10, num_coarse);
  Capture capture;
  MeshTopology out;
  ASSERT_TRUE(Nomo::map_mesh(bunny, src, num_coarse, 0, 100, 0.0, nullptr, out));
  ASSERT_EQ(out.num_vertices(), src.num_vertices());
  expect_same_faces(out, src);
  P3 lo, hi;
  bunny.get_bounding_box(lo, hi);
  // The bound is relative to the box diagonal, so it holds whatever unit the file uses; a diagonal
  // of 2 allows 2e-5.
  const double scale = (hi - lo).length();
  for (int v = 0; v < out.num_vertices(); ++v) EXPECT_LT(surface_distance(bunny, out.vertex(v)), 1e-5 * scale) << v;
}

TEST(MapMesh, AllConstrainedKeepsTheProjection) {
  const MeshTopology src = coarse_quad_sphere();
  MeshTopology dst = fine_unit_sphere();
  dst.build_bvh(5);
  Capture capture;
  MeshTopology out;
  // The constrained count equals the vertex count, so no vertex is free. The relaxation must then
  // be skipped despite the 100 iterations asked for, which the missing log label confirms.
  ASSERT_TRUE(Nomo::map_mesh(dst, src, src.num_vertices(), 0, 100, 0.0, nullptr, out));
  for (int v = 0; v < src.num_vertices(); ++v) EXPECT_EQ(out.vertex(v), closest_point(dst, src.vertex(v)));
  EXPECT_EQ(capture.text().find("optimize_using_3d"), std::string::npos);
}

TEST(MapMesh, ToleranceLetsConstrainedVerticesMoveWithinReach) {
  const MeshTopology coarse = coarse_quad_sphere();
  MeshTopology src;
  coarse.get_subdivided(src, 2);
  const MeshTopology dst = fine_unit_sphere();
  const double tolerance = 0.2;
  // The tolerance is a fraction of the source's average edge length: with 0.2 and an average edge
  // of 0.5, a vertex may be 0.1 away.
  const double reach = tolerance * src.average_edge_length();
  Capture capture;
  MeshTopology out;
  ASSERT_TRUE(Nomo::map_mesh(dst, src, coarse.num_vertices(), 0, 50, tolerance, nullptr, out));
  int moved = 0;
  for (int v = 0; v < coarse.num_vertices(); ++v) {
    const P3 projected = closest_point(dst, src.vertex(v));
    const double start = (projected - src.vertex(v)).length();
    const double now = (out.vertex(v) - src.vertex(v)).length();
    // The reach is measured from the source vertex, not from its projection. A vertex whose
    // projection already lies farther away has no such bound to keep and is left out.
    if (start <= reach) {
      EXPECT_LE(now, reach + 1e-5) << v;
    }
    moved += (out.vertex(v) - projected).length() > 1e-6 ? 1 : 0;
  }
  // At least one constrained vertex must have left its projection; otherwise the bound above would
  // also hold for a mapping that ignores the tolerance.
  EXPECT_GT(moved, 0);
}

TEST(MapMesh, QuadEnergyCentresARegularVertex) {
  // A 2 x 2 grid of quads: the centre (vertex 4) is free and valence 4.
  std::vector<P3> points;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) points.emplace_back(float(i), float(j), 0.0f);
  const MeshTopology src = make_mesh(points, {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}});
  MeshTopology moved = src;
  // Pushes the centre away from (1, 1), the mean of its four neighbours, where the relaxation has
  // to bring it back.
  moved.set_vertex(4, P3(1.3f, 0.8f, 0.0f));
  // Put the free vertex first-last: constrain all but vertex 4 by reordering.
  std::vector<int> order = {0, 1, 2, 3, 5, 6, 7, 8, 4};
  std::vector<int> inverse(9);
  // `order` maps new indices to old ones and `inverse` maps old to new. Old vertex 4 stands at
  // place 8, so `inverse[4]` is 8 and face {0, 1, 4, 3} becomes {0, 1, 8, 3}.
  for (int i = 0; i < 9; ++i) inverse[order[i]] = i;
  std::vector<P3> reordered;
  for (int i : order) reordered.push_back(moved.vertex(i));
  std::vector<std::vector<int>> faces;
  for (int f = 0; f < moved.num_faces(); ++f) {
    std::vector<int> F;
    for (int v : moved.face(f)) F.push_back(inverse[v]);
    faces.push_back(F);
  }
  const MeshTopology source = make_mesh(reordered, faces);
  const MeshTopology dst = flat_grid(4, 0.5f);
  Capture capture;
  // The mapper takes the source first, while `map_mesh` takes the destination first. The 8
  // constrains vertices 0 to 7 and leaves vertex 8, the centre, free.
  Nomo::MeshMapper mapper(source, dst, true, 0, 200, 8, 0.0, nullptr, false);
  MeshTopology out;
  ASSERT_TRUE(mapper.get_mapped_mesh(out));
  EXPECT_NEAR(out.vertex(8).x, 1.0, 1e-3);
  EXPECT_NEAR(out.vertex(8).y, 1.0, 1e-3);
}

// A coarse destination: the flatteners' cost grows with its faces, the
// expansion's twelve iterations run all the same.
TEST(MapMesh, ExpansionRunsAndKeepsVerticesOnTheSurface) {
  const MeshTopology coarse = sphere(1.05f, 6, false);
  MeshTopology src;
  coarse.get_subdivided(src, 2);
  const MeshTopology dst = sphere(1.0f, 8, true);
  Capture capture;
  MeshTopology out;
  ASSERT_TRUE(Nomo::map_mesh(dst, src, coarse.num_vertices(), 12, 20, 0.0, nullptr, out));
  const std::string log = capture.text();
  EXPECT_NE(log.find("Flattening Dst Mesh"), std::string::npos);
  // Expansion lines have no colon after "Iter", unlike those of the relaxation, so the 20
  // relaxation iterations cannot satisfy these checks. Iteration 12 is no multiple of ten but must
  // be reported as the last one.
  EXPECT_NE(log.find("Iter     10/12 : "), std::string::npos);
  EXPECT_NE(log.find("Iter     12/12 : "), std::string::npos);
  for (int v = 0; v < out.num_vertices(); ++v) EXPECT_LT(surface_distance(dst, out.vertex(v)), 1e-5) << v;
}

TEST(MapMesh, ExpansionEndsOnADestinationOfTwoComponents) {
  // Two separate spheres side by side; the source straddles both.
  MeshTopology dst;
  // Radius 1 around x = -1.2 and 1.2 leaves a gap from -0.2 to 0.2. No vertex is shared across it,
  // so growing rings by adjacency alone cannot get from one sphere to the other.
  dst.add_sphere(P3(-1.2f, 0, 0), 1.0, 1.0, 1.0, 6, true);
  dst.add_sphere(P3(1.2f, 0, 0), 1.0, 1.0, 1.0, 6, true);
  MeshTopology coarse;
  coarse.add_sphere(P3(0, 0, 0), 2.4, 1.1, 1.1, 6, false);
  MeshTopology src;
  coarse.get_subdivided(src, 2);
  Capture capture;
  MeshTopology out;
  ASSERT_TRUE(Nomo::map_mesh(dst, src, coarse.num_vertices(), 5, 5, 0.0, nullptr, out));
  for (int v = 0; v < out.num_vertices(); ++v) EXPECT_LT(surface_distance(dst, out.vertex(v)), 1e-5) << v;
  // Faces of different components are at a finite ring distance.
  const int far = Nomo::face_ring_distance(dst, 0, dst.num_faces() - 1);
  EXPECT_GT(far, 2);
}

TEST(MapMesh, FaceRingDistance) {
  const MeshTopology grid = flat_grid(4);
  // Faces 0 and 1 share the diagonal of square 0; face 2 (square 1) shares vertex 1 with face 0.
  EXPECT_EQ(Nomo::face_ring_distance(grid, 0, 0), 1);
  // Distances count rings as the flattener does: a face is at 1 from itself, and sharing a vertex
  // adds 1. Along the first row, square 1 is reached at 2, square 2 at 3 and square 3 at 4.
  EXPECT_EQ(Nomo::face_ring_distance(grid, 0, 1), 2);
  EXPECT_EQ(Nomo::face_ring_distance(grid, 0, 2), 2);
  EXPECT_EQ(Nomo::face_ring_distance(grid, 0, 7), 4);  // square 3 of the first row
}

TEST(MapMesh, BadInputFailsCleanly) {
  const MeshTopology src = coarse_quad_sphere();
  MeshTopology empty;
  MeshTopology out = flat_grid(1);
  Capture capture;
  EXPECT_FALSE(Nomo::map_mesh(empty, src, 4, 0, 10, 0.0, nullptr, out));
  // The one-square grid put in beforehand has four vertices; finding them again after both
  // failures shows that the output was not replaced.
  EXPECT_EQ(out.num_vertices(), 4);
  MeshTopology nan_src = src;
  // Vertex 3 is among the four constrained ones. One coordinate that is not a number must make the
  // whole mapping fail.
  nan_src.set_vertex(3, P3(std::nanf(""), 0.0f, 0.0f));
  EXPECT_FALSE(Nomo::map_mesh(fine_unit_sphere(), nan_src, 4, 0, 10, 0.0, nullptr, out));
  EXPECT_EQ(out.num_vertices(), 4);
}

TEST(MapMesh, DebugRegionWithAnAbsentSeedIsSkipped) {
  const MeshTopology coarse = coarse_quad_sphere();
  MeshTopology src;
  coarse.get_subdivided(src, 2);
  Capture capture;
  // The last argument switches the debug region on. Its seed index is far beyond this small
  // source, so the log must name it while the mapping still succeeds with every vertex.
  Nomo::MeshMapper mapper(src, fine_unit_sphere(), false, 0, 5, coarse.num_vertices(), 0.0, nullptr, true);
  MeshTopology out;
  EXPECT_TRUE(mapper.get_mapped_mesh(out));
  EXPECT_NE(capture.text().find("debug free region seed 61358"), std::string::npos);
  EXPECT_EQ(out.num_vertices(), src.num_vertices());
}

TEST(MapMesh, ConstrainedSourceModePinsDestinationVertices) {
  // Source: a unit square of two triangles with a face tree.
  MeshTopology src = make_mesh({P3(0, 0, 0), P3(1, 0, 0), P3(1, 1, 0), P3(0, 1, 0)}, {{0, 1, 2}, {0, 2, 3}});
  src.build_bvh(5);
  // Destination: one triangle with a corner on source vertex 0 and the
  // others inside each source triangle, slightly above the plane.
  const MeshTopology dst =
      make_mesh({P3(0, 0, 0.0f), P3(0.8f, 0.2f, 0.05f), P3(0.2f, 0.8f, 0.05f)}, {{0, 1, 2}});
  Capture capture;
  // No constrained count is given and no iterations run, so what is checked comes from building
  // the mapper and projecting.
  Nomo::MeshMapper mapper(src, dst, false, 0, 0, 0, 0.0, nullptr, false);
  // Destination vertex 0 coincides with source vertex 0 and needs no new vertex. The other two are
  // inserted, one in each triangle, giving 4 + 2 vertices, and each insertion turns one triangle
  // into three.
  ASSERT_EQ(mapper.src_topo().num_vertices(), 6);
  EXPECT_EQ(mapper.src_topo().num_faces(), 6);  // two fans of three
  const auto& bits = mapper.src_is_constrained();
  // The pinned vertices are 0, 4 and 5, so here they are not a leading block as in the other
  // tests; the flags tell which they are.
  EXPECT_EQ(std::count(bits.begin(), bits.end(), true), 3);
  EXPECT_TRUE(bits[0]);
  MeshTopology out;
  ASSERT_TRUE(mapper.get_mapped_mesh(out));
  EXPECT_EQ(out.vertex(0), dst.vertex(0));
  // The inserted vertices come after the four original ones and must land exactly on their
  // destination vertices, including the height of 0.05 above the square.
  EXPECT_EQ(out.vertex(4), dst.vertex(1));
  EXPECT_EQ(out.vertex(5), dst.vertex(2));
}

}  // namespace
