// The retopology proxy's curve road on real meshes: smooth a closed curve on
// the surface, turn it into a surface path, clean it and cut the mesh along
// it. No step may fail a check, the path may not jump, and the cut must lay
// the whole path along edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "../Foundation/mesh_fixtures.h"
#include "MeshPathUtils/mesh_path_tools.h"
#include "MeshPathUtils/smooth_curve.h"
#include "path_test_meshes.h"

namespace {

using Nomo::MeshPath;
using path_test::has_edge;
using P3 = Nomo::GePoint3<float>;

// The proxy's smoothing settings; its spacing for a mesh of this area.
constexpr int kSweeps = 100000;
constexpr int kDirections = 8;
constexpr double kInitialSpacingFactor = 16.0;

double proxy_spacing(const Nomo::MeshTopology& mesh) { return std::sqrt(mesh.total_area() / 3000.0); }

struct Curve {
  std::vector<P3> points;  // control points of a closed curve
};

// Closed curves of 3 to 8 control points: face centres near a random vertex
// (within a tenth of the diagonal), in the order of their angle around it.
std::vector<Curve> random_curves(const Nomo::MeshTopology& mesh, int count, unsigned seed) {
  P3 lo, hi;
  mesh.get_bounding_box(lo, hi);
  const double radius = 0.1 * double((hi - lo).length());
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick_vertex(0, mesh.num_vertices() - 1), pick_count(3, 8);
  std::vector<Curve> curves;
  while (static_cast<int>(curves.size()) < count) {
    const P3 centre = mesh.vertex(pick_vertex(random));
    std::vector<int> near;
    for (int f = 0; f < mesh.num_faces(); ++f) {
      const P3 c = path_test::face_centres(mesh, {f})[0];
      if ((c - centre).length() < radius && (c - centre).length() > 0.3 * radius) near.push_back(f);
    }
    const int n = pick_count(random);
    if (static_cast<int>(near.size()) < n) continue;
    std::shuffle(near.begin(), near.end(), random);
    near.resize(n);
    std::vector<P3> points = path_test::face_centres(mesh, near);
    // Order by angle in the plane of the two largest extents around the centre.
    const auto d = hi - lo;
    int a = 0, b = 1;
    if (d.z > d.x || d.z > d.y) (d.x >= d.y ? b : a) = 2;
    std::sort(points.begin(), points.end(), [&](const P3& p, const P3& q) {
      return std::atan2(p[b] - centre[b], p[a] - centre[a]) < std::atan2(q[b] - centre[b], q[a] - centre[a]);
    });
    curves.push_back({points});
  }
  return curves;
}

// Smooths, joins and cleans one closed curve as the proxy does.
MeshPath proxy_path(const Nomo::MeshTopology& mesh, const std::vector<P3>& control_points) {
  const double spacing = proxy_spacing(mesh);
  const auto smoothed =
      Nomo::smooth_curves(mesh, {control_points}, {true}, kSweeps, kDirections, kInitialSpacingFactor * spacing, spacing);
  if (smoothed.empty() || smoothed.front().empty()) return MeshPath();
  MeshPath path = Nomo::points_to_mesh_path(mesh, smoothed.front(), true);
  Nomo::clean_mesh_path(path, true, false);
  return path;
}

// Every pair of consecutive elements (also the closing pair) shares a face.
void expect_no_jump(const Nomo::MeshTopology& mesh, const MeshPath& path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    EXPECT_TRUE(Nomo::share_face(mesh, path[i], path[(i + 1) % path.size()])) << "elements " << i;
  }
}

// Cuts along the closed path; the chain of output vertices it passes must be
// joined by output edges all the way round. Returns the chain.
std::vector<int> cut_chain(const Nomo::MeshTopology& mesh, const MeshPath& path, Nomo::MeshTopology& out) {
  std::vector<std::vector<P3>> points;
  std::vector<int> origins;
  Nomo::insert_mesh_paths(mesh, {path}, {true}, points, origins, out);
  EXPECT_EQ(points.size(), 1u);
  if (points.size() != 1) return {};
  const auto chains = Nomo::curve_points_to_vertices(out, points, {true});
  const std::vector<int>& chain = chains[0];
  EXPECT_GE(chain.size(), 4u);  // closed: ends with its first vertex again
  for (std::size_t i = 1; i < chain.size(); ++i) {
    EXPECT_TRUE(has_edge(out, chain[i - 1], chain[i])) << "chain " << i - 1 << " -> " << i;
  }
  return chain;
}

TEST(CurvePipeline, RandomClosedCurvesOnSamples) {
  foundation_test::ThrowingAsserts no_failed_checks;
  // (cow.obj is left out: two of its vertices share one point, which the
  // chain, found by position, cannot tell apart.)
  for (const char* name : {"elephant.obj", "fandisk.obj"}) {
    SCOPED_TRACE(name);
    Nomo::MeshTopology mesh = foundation_test::read_sample(name);
    mesh.update_vertex_neighbours();
    mesh.build_bvh(5);
    const std::vector<Curve> curves = random_curves(mesh, 100, 17);
    for (std::size_t c = 0; c < curves.size(); ++c) {
      SCOPED_TRACE(::testing::Message() << "curve " << c);
      MeshPath path;
      ASSERT_NO_THROW(path = proxy_path(mesh, curves[c].points));
      ASSERT_GE(path.size(), 3u);
      expect_no_jump(mesh, path);
      Nomo::MeshTopology out;
      ASSERT_NO_THROW(cut_chain(mesh, path, out));
    }
  }
}

// Faces of `mesh` reachable from face 0 without crossing an edge of the
// closed chain, and all faces: a simple closed cut splits a sphere in two.
int pieces_apart_from(const Nomo::MeshTopology& mesh, const std::vector<int>& chain) {
  std::set<std::pair<int, int>> cut;
  for (std::size_t i = 1; i < chain.size(); ++i)
    cut.insert({std::min(chain[i - 1], chain[i]), std::max(chain[i - 1], chain[i])});
  std::vector<int> piece(mesh.num_faces(), -1);
  int pieces = 0;
  for (int seed = 0; seed < mesh.num_faces(); ++seed) {
    if (piece[seed] >= 0 || mesh.face_size(seed) < 3) continue;
    std::vector<int> stack{seed};
    piece[seed] = pieces;
    while (!stack.empty()) {
      const int f = stack.back();
      stack.pop_back();
      for (int i = 0; i < 3; ++i) {
        const int a = mesh.face(f)[i], b = mesh.face(f)[(i + 1) % 3];
        if (cut.count({std::min(a, b), std::max(a, b)})) continue;
        const int g = mesh.get_adjacent_face(f, i);
        if (g >= 0 && piece[g] < 0) {
          piece[g] = pieces;
          stack.push_back(g);
        }
      }
    }
    ++pieces;
  }
  return pieces;
}

// The loops where the plane {p[axis] = level} cuts the mesh, each as its
// ordered edge crossings (a vertex exactly on the plane counts as above).
std::vector<std::vector<P3>> section_loops(const Nomo::MeshTopology& mesh, int axis, float level) {
  auto below = [&](int v) { return mesh.vertex(v)[axis] < level; };
  std::map<std::pair<int, int>, int> crossing;  // crossed edge -> index
  std::vector<P3> points;
  for (const auto& [a, b] : mesh.get_edges()) {
    if (below(a) == below(b)) continue;
    const float za = mesh.vertex(a)[axis] - level, zb = mesh.vertex(b)[axis] - level;
    crossing[{a, b}] = static_cast<int>(points.size());
    points.push_back(mesh.vertex(a) + (mesh.vertex(b) - mesh.vertex(a)) * (za / (za - zb)));
  }
  // Each face crossed links its two crossed edges.
  std::vector<std::vector<int>> links(points.size());
  for (int f = 0; f < mesh.num_faces(); ++f) {
    std::vector<int> ends;
    for (int i = 0; i < 3; ++i) {
      const int a = mesh.face(f)[i], b = mesh.face(f)[(i + 1) % 3];
      const auto it = crossing.find({std::min(a, b), std::max(a, b)});
      if (it != crossing.end()) ends.push_back(it->second);
    }
    if (ends.size() == 2) {
      links[ends[0]].push_back(ends[1]);
      links[ends[1]].push_back(ends[0]);
    }
  }
  std::vector<std::vector<P3>> loops;
  std::vector<bool> seen(points.size(), false);
  for (std::size_t start = 0; start < points.size(); ++start) {
    if (seen[start]) continue;
    std::vector<P3> loop;
    int previous = -1, current = static_cast<int>(start);
    while (current >= 0 && !seen[current]) {
      seen[current] = true;
      loop.push_back(points[current]);
      int next = -1;
      for (int n : links[current])
        if (n != previous && !seen[n]) next = n;
      previous = current;
      current = next;
    }
    loops.push_back(loop);
  }
  return loops;
}

TEST(CurvePipeline, PlaneSectionLoopsSplitGenusZeroSamplesInTwo) {
  foundation_test::ThrowingAsserts no_failed_checks;
  for (const char* name : {"camel.obj", "bunny.obj"}) {
    SCOPED_TRACE(name);
    Nomo::MeshTopology mesh = foundation_test::read_sample(name);
    mesh.update_vertex_neighbours();
    mesh.build_bvh(5);
    P3 lo, hi;
    mesh.get_bounding_box(lo, hi);
    const auto d = hi - lo;
    int used = 0;
    for (int axis = 0; axis < 3; ++axis)
      for (double at : {0.3, 0.5, 0.7}) {
        const auto loops = section_loops(mesh, axis, float(lo[axis] + at * d[axis]));
        if (loops.size() != 1 || loops[0].size() < 16) continue;  // simple sections only
        SCOPED_TRACE(::testing::Message() << "axis " << axis << " at " << at);
        ++used;
        // Eight control points spread round the loop.
        const std::vector<P3>& loop = loops[0];
        std::vector<P3> control;
        for (int k = 0; k < 8; ++k) control.push_back(loop[k * loop.size() / 8]);
        MeshPath path;
        ASSERT_NO_THROW(path = proxy_path(mesh, control));
        ASSERT_GE(path.size(), 3u);
        expect_no_jump(mesh, path);
        Nomo::MeshTopology out;
        const std::vector<int> chain = cut_chain(mesh, path, out);
        EXPECT_EQ(pieces_apart_from(out, chain), 2);
      }
    EXPECT_GE(used, 2);
  }
}

}  // namespace
