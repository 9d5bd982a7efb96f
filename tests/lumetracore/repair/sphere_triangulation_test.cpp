#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_SphereTriangulation.h"

namespace {

using Point2 = std::array<float, 2>;
using Cycle = std::vector<int>;

TQGM_Node* AddNode(TQGM_BasicMesh& mesh, float x, float y, float z) {
  TQGM_Node* n = mesh.AddNode();
  n->x = x;
  n->y = y;
  n->z = z;
  return n;
}

// Loops in the plane z = 0 around the centre, each edge with one skirt face
// hanging below it, so every side vector points up (+z).
struct PlanarLoops {
  TQGM_BasicMesh mesh;
  std::vector<TQGM_Node*> nodes;
  std::vector<TQGM_Edge*> loop;

  PlanarLoops(const std::vector<Point2>& points, const std::vector<Cycle>& cycles) {
    for (const Point2& p : points) nodes.push_back(AddNode(mesh, p[0], p[1], 0.0f));
    for (const Cycle& c : cycles) {
      for (std::size_t i = 0; i < c.size(); ++i) {
        TQGM_Node* a = nodes[static_cast<std::size_t>(c[i])];
        TQGM_Node* b = nodes[static_cast<std::size_t>(c[(i + 1) % c.size()])];
        TQGM_Node* k = AddNode(mesh, a->x, a->y, -0.5f);
        TQGM_Edge* e = mesh.AddEdge(a, b);
        mesh.AddFace(e, mesh.AddEdge(b, k), mesh.AddEdge(k, a));
        loop.push_back(e);
      }
    }
  }

  void Fill(TSphereTriangulation& cap) const {
    for (TQGM_Edge* e : loop) cap.AddBoundaryEdge(e, false);
  }
};

float CapArea(TQGM_BasicMesh& mesh, std::int32_t firstFace) {
  float area = 0.0f;
  for (std::int32_t i = firstFace; i < mesh.GetFaceCount(); ++i) area += QGM_GetFaceArea(mesh.GetFace(i));
  return area;
}

// A ring of 30 nodes on the unit sphere at 60 degrees from the pole, with a
// band of wedge faces below it (to 80 degrees): the cap over the ring adds
// 28 faces, 27 edges and no node, and closes every edge of the band's top.
TEST(SphereTriangulation, RingOf30GivesA28FaceCap) {
  TQGM_BasicMesh mesh;
  constexpr int n = 30;
  auto onSphere = [&](double theta, int i) {
    const double phi = 2.0 * M_PI * i / n;
    return AddNode(mesh, float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                   float(std::cos(theta)));
  };
  std::vector<TQGM_Node*> top, low;
  for (int i = 0; i < n; ++i) top.push_back(onSphere(M_PI / 3, i));
  for (int i = 0; i < n; ++i) low.push_back(onSphere(M_PI * 80 / 180, i));
  std::vector<TQGM_Edge*> ring, rungs, bottom;
  for (int i = 0; i < n; ++i) {
    ring.push_back(mesh.AddEdge(top[i], top[(i + 1) % n]));
    rungs.push_back(mesh.AddEdge(top[i], low[i]));
    bottom.push_back(mesh.AddEdge(low[i], low[(i + 1) % n]));
  }
  for (int i = 0; i < n; ++i) {
    TQGM_Edge* diagonal = mesh.AddEdge(top[i], low[(i + 1) % n]);
    mesh.AddFace(rungs[i], bottom[i], diagonal);
    mesh.AddFace(diagonal, rungs[(i + 1) % n], ring[i]);
  }
  const std::int32_t nodes = mesh.GetNodeCount(), edges = mesh.GetEdgeCount(), faces = mesh.GetFaceCount();
  TSphereTriangulation cap({0, 0, 0}, 1.0f, &mesh);
  // Walk the ring against its direction in its wedge face.
  for (TQGM_Edge* e : ring) cap.AddBoundaryEdge(e, QGM_IsEdgeForwardInFace(e, e->face0));
  ASSERT_TRUE(cap.IsClosedLoop());
  ASSERT_TRUE(cap.Project());
  EXPECT_GT(std::fabs(cap.GetCapDirection()[2]), 0.99f);
  ASSERT_TRUE(cap.IsSimple());
  cap.Triangulate();
  EXPECT_EQ(mesh.GetNodeCount(), nodes);
  EXPECT_EQ(mesh.GetFaceCount() - faces, 28);
  EXPECT_EQ(mesh.GetEdgeCount() - edges, 27);
  for (TQGM_Edge* e : ring) EXPECT_EQ(QGM_GetEdgeFaceCount(e), 2);
  for (std::int32_t i = edges; i < mesh.GetEdgeCount(); ++i) EXPECT_EQ(QGM_GetEdgeFaceCount(mesh.GetEdge(i)), 2);
}

// A concave loop (an L) gets faces only inside it: n - 2 faces with the
// L's own area, nothing over the notch of its convex hull.
TEST(SphereTriangulation, ConcaveLoopIsCappedInsideOnly) {
  //  3---2
  //  |   |
  //  |   1---0
  //  4-------5
  PlanarLoops l({{0.6f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.6f}, {-0.6f, 0.6f}, {-0.6f, -0.6f}, {0.6f, -0.6f}},
                {{0, 1, 2, 3, 4, 5}});
  const std::int32_t faces = l.mesh.GetFaceCount(), edges = l.mesh.GetEdgeCount();
  TSphereTriangulation cap({0, 0, 0}, 1.0f, &l.mesh);
  l.Fill(cap);
  ASSERT_TRUE(cap.IsClosedLoop());
  ASSERT_TRUE(cap.Project());
  ASSERT_TRUE(cap.IsSimple());
  cap.Triangulate();
  EXPECT_EQ(l.mesh.GetFaceCount() - faces, 4);
  EXPECT_NEAR(CapArea(l.mesh, faces), 1.44f - 0.36f, 1e-3f);
  for (TQGM_Edge* e : l.loop) EXPECT_EQ(QGM_GetEdgeFaceCount(e), 2);
  // No dangling edge across the notch: 3 inner diagonals, each with two faces.
  EXPECT_EQ(l.mesh.GetEdgeCount() - edges, 3);
  for (std::int32_t i = edges; i < l.mesh.GetEdgeCount(); ++i) EXPECT_EQ(QGM_GetEdgeFaceCount(l.mesh.GetEdge(i)), 2);
}

TEST(SphereTriangulation, LoopChecks) {
  const std::vector<Point2> square = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  struct Case {
    const char* what;
    std::vector<Point2> points;
    std::vector<Cycle> cycles;
    bool closed;
    bool simple;
  } cases[] = {
      {"square", square, {{0, 1, 2, 3}}, true, true},
      {"two triangles through one node", {{0, 0}, {0.5f, 0}, {0.5f, 0.5f}, {-0.5f, 0}, {-0.5f, -0.5f}},
       {{0, 1, 2}, {0, 3, 4}}, false, false},
      {"bow tie", square, {{0, 2, 1, 3}}, true, false},
      // Nodes 0 and 3 are distinct but meet at the origin: an hourglass.
      {"pinched at one point", {{0, 0}, {0.5f, 0.5f}, {0.5f, -0.5f}, {0, 0}, {-0.5f, -0.5f}, {-0.5f, 0.5f}},
       {{0, 1, 2, 3, 4, 5}}, true, false},
      // Node 3 sits on edge 0-1 without sharing a node with it.
      {"end touches an edge", {{-0.5f, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0}, {-0.5f, 0.5f}},
       {{0, 1, 2, 3, 4}}, true, false},
      // Flat triangle: 2 lies on 0-1, every pair of edges shares a node.
      {"collinear overlap", {{-0.5f, 0}, {0.5f, 0}, {0, 0}}, {{0, 1, 2}}, true, false},
      {"ends on one grid point", {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {0.5f, 0.50001f}, {-0.5f, 0.5f}},
       {{0, 1, 2, 3, 4}}, true, false},
  };
  for (const Case& c : cases) {
    PlanarLoops l(c.points, c.cycles);
    TSphereTriangulation cap({0, 0, 0}, 1.0f, &l.mesh);
    l.Fill(cap);
    EXPECT_EQ(cap.IsClosedLoop(), c.closed) << c.what;
    if (!c.closed) continue;
    ASSERT_TRUE(cap.Project()) << c.what;
    EXPECT_EQ(cap.IsSimple(), c.simple) << c.what;
  }
}

// Side vectors that cancel leave no cap direction.
TEST(SphereTriangulation, CancellingDirectionsRefuseTheProjection) {
  PlanarLoops l({{-0.5f, 0}, {0.5f, 0}, {0, 0.5f}}, {{0, 1, 2}});
  TSphereTriangulation cap({0, 0, 0}, 1.0f, &l.mesh);
  cap.AddBoundaryEdge(l.loop[0], false);
  cap.AddBoundaryEdge(l.loop[0], true);
  EXPECT_TRUE(cap.IsClosedLoop());
  EXPECT_FALSE(cap.Project());
}

}  // namespace
