// Per-face scale factors from closed region curves on a small grid: the
// faces on the chosen side of a curve of vertices, of edge points and of
// both, grown through face adjacency and through rings alike; overlapping
// regions; the given list and its size check.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "../Foundation/capture.h"
#include "Programming/message.h"
#include "RetopologyEditor/retopology_proxy.h"

using Nomo::GePoint3;
using Nomo::MeshPath;
using Nomo::MeshTopology;
using Nomo::TriangleInterpolant;
using foundation_test::Capture;
namespace RP = Nomo::RetopologyProxy;

namespace {

constexpr int kCells = 6;  // 6 x 6 squares, 7 x 7 vertices

int vid(int x, int y) { return y * (kCells + 1) + x; }

// Square (x, y) is split along its diagonal (x, y)-(x+1, y+1):
//   d---c
//   | / |    faces 2s: (a, b, c), 2s + 1: (a, c, d), s = y * 6 + x
//   a---b
MeshTopology grid(bool adjacency) {
  MeshTopology mesh;
  for (int y = 0; y <= kCells; ++y)
    for (int x = 0; x <= kCells; ++x) mesh.add_vertex(GePoint3<float>(float(x), float(y), 0.0f));
  for (int y = 0; y < kCells; ++y) {
    for (int x = 0; x < kCells; ++x) {
      const int a = vid(x, y), b = vid(x + 1, y), c = vid(x + 1, y + 1), d = vid(x, y + 1);
      const int t0[3] = {a, b, c}, t1[3] = {a, c, d};
      mesh.add_face(3, t0);
      mesh.add_face(3, t1);
    }
  }
  mesh.update_vertex_neighbours();
  if (adjacency) mesh.update_face_neighbours();
  return mesh;
}

// Counter-clockwise loop of grid vertices around squares [lo, hi) x [lo, hi).
MeshPath square_loop(int lo, int hi) {
  MeshPath path;
  for (int x = lo; x < hi; ++x) path.push_back(TriangleInterpolant::vertex_position(vid(x, lo)));
  for (int y = lo; y < hi; ++y) path.push_back(TriangleInterpolant::vertex_position(vid(hi, y)));
  for (int x = hi; x > lo; --x) path.push_back(TriangleInterpolant::vertex_position(vid(x, hi)));
  for (int y = hi; y > lo; --y) path.push_back(TriangleInterpolant::vertex_position(vid(lo, y)));
  return path;
}

// Faces of the squares [lo, hi) x [lo, hi).
std::set<int> square_faces(int lo, int hi) {
  std::set<int> faces;
  for (int y = lo; y < hi; ++y)
    for (int x = lo; x < hi; ++x) {
      faces.insert(2 * (y * kCells + x));
      faces.insert(2 * (y * kCells + x) + 1);
    }
  return faces;
}

// The six spokes of vertex (3, 3), counter-clockwise from east.
const int kSpokes[6][2] = {{4, 3}, {4, 4}, {3, 4}, {2, 3}, {2, 2}, {3, 2}};

// Counter-clockwise loop through the spokes' midpoints around (3, 3); with
// `start_at_vertex` the first spoke's midpoint is replaced by its far end.
MeshPath spoke_loop(bool start_at_vertex) {
  MeshPath path;
  for (int i = 0; i < 6; ++i) {
    const int far = vid(kSpokes[i][0], kSpokes[i][1]);
    if (i == 0 && start_at_vertex)
      path.push_back(TriangleInterpolant::vertex_position(far));
    else
      path.push_back(TriangleInterpolant::make_edge(vid(3, 3), far, 0.5));
  }
  return path;
}

std::set<int> all_faces_but(const MeshTopology& mesh, const std::set<int>& excluded) {
  std::set<int> faces;
  for (int f = 0; f < mesh.num_faces(); ++f)
    if (!excluded.count(f)) faces.insert(f);
  return faces;
}

std::set<int> faces_around(const MeshTopology& mesh, int v) {
  std::set<int> faces;
  for (int f = 0; f < mesh.num_faces(); ++f)
    for (int c : mesh.face(f))
      if (c == v) faces.insert(f);
  return faces;
}

std::set<int> bits_to_set(const std::vector<bool>& bits) {
  std::set<int> faces;
  for (int f = 0; f < static_cast<int>(bits.size()); ++f)
    if (bits[f]) faces.insert(f);
  return faces;
}

}  // namespace

TEST(FaceScaleRegions, FacesBesideCurveOfVerticesEdgePointsAndBoth) {
  for (bool adjacency : {true, false}) {
    SCOPED_TRACE(adjacency ? "face adjacency" : "rings");
    const MeshTopology mesh = grid(adjacency);
    const std::set<int> inner = square_faces(2, 4);
    const std::set<int> crossed = faces_around(mesh, vid(3, 3));
    struct Case {
      const char* name;
      MeshPath curve;
      bool left;
      std::set<int> expected;
    };
    const Case cases[] = {
        {"vertex loop, inside", square_loop(2, 4), true, inner},
        // Along mesh edges nothing is crossed: the flip is the exact complement.
        {"vertex loop, outside", square_loop(2, 4), false, all_faces_but(mesh, inner)},
        // Around one vertex every face is crossed: nothing lies inside.
        {"edge-point loop, inside", spoke_loop(false), true, {}},
        {"edge-point loop, outside", spoke_loop(false), false, all_faces_but(mesh, crossed)},
        {"mixed loop, outside", spoke_loop(true), false, all_faces_but(mesh, crossed)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(bits_to_set(RP::faces_beside_curve(mesh, c.curve, c.left)), c.expected);
    }
  }
}

TEST(FaceScaleRegions, PointsInsideFacesAreSkippedAndInvalidPointsCutNothing) {
  const MeshTopology mesh = grid(false);
  // Face points between the vertices change nothing.
  MeshPath with_face_points;
  for (const TriangleInterpolant& p : square_loop(2, 4)) {
    with_face_points.push_back(p);
    with_face_points.push_back(TriangleInterpolant(0, 0.25, 0.25));
  }
  EXPECT_EQ(bits_to_set(RP::faces_beside_curve(mesh, with_face_points, true)), square_faces(2, 4));
  // No valid point (edge parameters outside [0, 1], out-of-range vertices): no region.
  const MeshPath invalid = {TriangleInterpolant::make_edge(vid(0, 0), vid(1, 0), 1.5),
                            TriangleInterpolant::vertex_position(mesh.num_vertices() + 3),
                            TriangleInterpolant::invalid()};
  EXPECT_TRUE(bits_to_set(RP::faces_beside_curve(mesh, invalid, true)).empty());
  EXPECT_TRUE(bits_to_set(RP::faces_beside_curve(mesh, {}, false)).empty());
  // A vertex followed by an edge not in its ring: the assertion "false", no cut, no region.
  {
    const bool was = Nomo::Message::throw_on_assert();
    Capture capture;
    Nomo::Message::set_throw_on_assert(false);
    const MeshPath apart = {TriangleInterpolant::vertex_position(vid(0, 0)),
                            TriangleInterpolant::make_edge(vid(5, 5), vid(6, 5), 0.5)};
    EXPECT_TRUE(bits_to_set(RP::faces_beside_curve(mesh, apart, true)).empty());
    Nomo::Message::set_throw_on_assert(was);
    EXPECT_NE(capture.text().find("Assert false"), std::string::npos);
  }
  EXPECT_EQ(RP::ring_position(mesh, vid(3, 3), vid(6, 6)), -1);
  EXPECT_GE(RP::ring_position(mesh, vid(3, 3), vid(4, 4)), 0);
}

TEST(FaceScaleRegions, LaterCurvesWinAndDisabledCurvesAreIgnored) {
  const MeshTopology mesh = grid(true);
  using Pair = std::pair<float, float>;
  const Pair one{1.0f, 1.0f}, small{0.5f, 0.25f}, large{3.0f, 2.0f}, disabled{9.0f, 9.0f};
  const std::vector<MeshPath> curves = {square_loop(2, 4), square_loop(1, 5), square_loop(0, 6)};
  const std::set<int> inner = square_faces(2, 4), middle = square_faces(1, 5);
  // Side bits clear: the left (inside) of these counter-clockwise loops.
  const std::vector<bool> enabled = {true, true, false}, side = {false, false, false};

  const auto small_then_large =
      RP::compute_face_scale_factors(mesh, {}, curves, enabled, side, {small, large, disabled});
  const auto large_then_small =
      RP::compute_face_scale_factors(mesh, {}, {curves[1], curves[0], curves[2]}, enabled, side,
                                     {large, small, disabled});
  ASSERT_EQ(small_then_large.size(), std::size_t(mesh.num_faces()));
  ASSERT_EQ(large_then_small.size(), std::size_t(mesh.num_faces()));
  for (int f = 0; f < mesh.num_faces(); ++f) {
    const Pair expected_outer = middle.count(f) ? large : one;
    EXPECT_EQ(small_then_large[f], expected_outer) << "face " << f;
    EXPECT_EQ(large_then_small[f], inner.count(f) ? small : expected_outer) << "face " << f;
  }

  // The side bit set picks the outside; a given list is the start.
  std::vector<Pair> given(static_cast<std::size_t>(mesh.num_faces()), Pair{2.0f, 2.0f});
  const auto outside = RP::compute_face_scale_factors(mesh, given, {curves[0]}, {true}, {true}, {small});
  for (int f = 0; f < mesh.num_faces(); ++f)
    EXPECT_EQ(outside[f], inner.count(f) ? Pair(2.0f, 2.0f) : small) << "face " << f;
  EXPECT_EQ(RP::compute_face_scale_factors(mesh, given, curves, {}, {}, {small, large, disabled}), given);
}

TEST(FaceScaleRegions, GivenListOfWrongLengthIsAnAssertion) {
  const MeshTopology mesh = grid(true);
  const std::vector<std::pair<float, float>> wrong(3, {2.0f, 2.0f});
  const bool was = Nomo::Message::throw_on_assert();
  Capture capture;
  Nomo::Message::set_throw_on_assert(true);
  EXPECT_THROW(RP::compute_face_scale_factors(mesh, wrong, {square_loop(2, 4)}, {true}, {false}, {{0.5f, 0.5f}}),
               int);
  EXPECT_NE(capture.text().find("size(face_scale_factors) == num_faces"), std::string::npos);
  // Without throwing, the list falls back to (1, 1) per face instead of reading past it.
  Nomo::Message::set_throw_on_assert(false);
  const auto factors = RP::compute_face_scale_factors(mesh, wrong, {}, {}, {}, {});
  Nomo::Message::set_throw_on_assert(was);
  ASSERT_EQ(factors.size(), std::size_t(mesh.num_faces()));
  for (const auto& p : factors) EXPECT_EQ(p, std::make_pair(1.0f, 1.0f));
}
