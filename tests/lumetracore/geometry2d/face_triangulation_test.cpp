// Face triangulation of the importers: quadrangles split along a diagonal,
// larger faces triangulated inside their outline, on a real mesh with
// get-or-create edge and face callbacks like a reader's.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "Unit_Generic2DFloatPointList.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_PolygonFaceTriangulation.h"
#include "Unit_QGM_QuadrangleTriangulation.h"

namespace {

// A mesh holding one polygon: nodes in ring order, one edge per side (side
// i runs from node i to node i + 1, or reversed when asked).
struct TPolygonFace {
  TQGM_BasicMesh Mesh;
  TFastPointerList Edges{16};
  std::map<std::pair<TQGM_Node*, TQGM_Node*>, TQGM_Edge*> Created;
  std::vector<TQGM_Face*> Faces;

  explicit TPolygonFace(const std::vector<TVector3f>& points, bool reverseOddSides = false) {
    for (const auto& p : points) {
      TQGM_Node* n = Mesh.AddNode();
      n->x = p[0], n->y = p[1], n->z = p[2];
      n->tag = Mesh.GetNodeCount() - 1;
    }
    const std::int32_t n = static_cast<std::int32_t>(points.size());
    for (std::int32_t i = 0; i < n; ++i) {
      TQGM_Node* a = Mesh.GetNode(i);
      TQGM_Node* b = Mesh.GetNode((i + 1) % n);
      Edges.Add(reverseOddSides && i % 2 == 1 ? Mesh.AddEdge(b, a) : Mesh.AddEdge(a, b));
    }
  }
  TQGM_Edge* Edge(std::int32_t i) { return static_cast<TQGM_Edge*>(Edges.GetItem(i)); }

  TQGM_FaceTriaEdgeCallback EdgeCallback() {
    // The readers' rule: an existing edge between the nodes while it has
    // fewer than two faces, else a new one.
    return [this](TQGM_Node* a, TQGM_Node* b) {
      for (const auto& key : {std::make_pair(a, b), std::make_pair(b, a)}) {
        auto it = Created.find(key);
        if (it != Created.end() && QGM_GetEdgeFaceCount(it->second) < 2) return it->second;
      }
      TQGM_Edge* e = Mesh.AddEdge(a, b);
      Created[{a, b}] = e;
      return e;
    };
  }
  TQGM_FaceTriaFaceCallback FaceCallback() {
    return [this](TQGM_Edge* a, TQGM_Edge* b, TQGM_Edge* c) { Faces.push_back(Mesh.AddFace(a, b, c)); };
  }

  // Sum of the face areas, and whether every face normal points along dir.
  double Area() const {
    double area = 0;
    for (const TQGM_Face* f : Faces) area += QGM_GetFaceArea(f);
    return area;
  }
  bool AllFacing(const TVector3f& dir) const {
    for (const TQGM_Face* f : Faces) {
      if (!QGM_IsFaceSane(f)) return false;
      const TVector3f n = QGM_GetFaceNormal(f);
      if (n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2] <= 0.99f) return false;
    }
    return true;
  }
};

std::vector<TVector3f> ReversedPoints(std::vector<TVector3f> p) { return {p.rbegin(), p.rend()}; }

TEST(QuadrangleTriangulation, ConvexQuadSplitsAtTheFirstCornerPair) {
  TPolygonFace q({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, true);
  TQGM_QuadrangleTriangulation tria(&q.Mesh, &q.Edges);
  EXPECT_EQ(tria.Dominant(), 2);
  tria.Triangulate(q.EdgeCallback(), q.FaceCallback());
  ASSERT_EQ(q.Faces.size(), 2u);
  ASSERT_EQ(q.Created.size(), 1u);
  // The diagonal avoids the corners e0/e1 and e2/e3: it joins nodes 0 and 2.
  const auto& d = *q.Created.begin();
  EXPECT_EQ(d.first.first, q.Mesh.GetNode(0));
  EXPECT_EQ(d.first.second, q.Mesh.GetNode(2));
  EXPECT_EQ(q.Faces[0]->edge0, q.Edge(0));
  EXPECT_EQ(q.Faces[0]->edge1, q.Edge(1));
  EXPECT_EQ(q.Faces[1]->edge0, q.Edge(2));
  EXPECT_EQ(q.Faces[1]->edge1, q.Edge(3));
  EXPECT_NEAR(q.Area(), 2.0, 1e-6);
}

TEST(QuadrangleTriangulation, ReflexCornerUsesTheOtherDiagonal) {
  // Node 1 lies inside the triangle (0, 2, 3): the corner e0/e1 is reflex.
  TPolygonFace q({{0, 0, 0}, {0.2f, 1, 0}, {2, 2, 0}, {-2, 2, 0}});
  TQGM_QuadrangleTriangulation tria(&q.Mesh, &q.Edges);
  tria.Triangulate(q.EdgeCallback(), q.FaceCallback());
  ASSERT_EQ(q.Faces.size(), 2u);
  EXPECT_EQ(q.Faces[0]->edge0, q.Edge(1));
  EXPECT_EQ(q.Faces[1]->edge0, q.Edge(3));
  EXPECT_TRUE(q.AllFacing({0, 0, 1}));
}

TEST(QuadrangleTriangulation, DegenerateOrBowTieQuadEmitsNothing) {
  const std::vector<std::vector<TVector3f>> cases = {
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},  // all on one line
      {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}},  // bow tie
  };
  for (const auto& points : cases) {
    TPolygonFace q(points);
    TQGM_QuadrangleTriangulation tria(&q.Mesh, &q.Edges);
    tria.Triangulate(q.EdgeCallback(), q.FaceCallback());
    EXPECT_TRUE(q.Faces.empty());
  }
}

TEST(QuadrangleTriangulation, ProjectionDropsTheDominantAxis) {
  struct TCase {
    std::vector<TVector3f> Points;
    std::int32_t Dominant;
  };
  const std::vector<TCase> cases = {
      {{{5, 0, 0}, {5, 1, 0}, {5, 1, 1}, {5, 0, 1}}, 0},
      {{{0, 5, 0}, {0, 5, 1}, {1, 5, 1}, {1, 5, 0}}, 1},
      {{{0, 0, 5}, {1, 0, 5}, {1, 1, 5}, {0, 1, 5}}, 2},
      // Normal (1, 1, 0) / sqrt 2: x and y tie, the lower axis stays.
      {{{0, 0, 0}, {1, -1, 0}, {1, -1, 1}, {0, 0, 1}}, 0},
  };
  for (const auto& c : cases) {
    TPolygonFace q(c.Points);
    TQGM_QuadrangleTriangulation tria(&q.Mesh, &q.Edges);
    EXPECT_EQ(tria.Dominant(), c.Dominant);
    EXPECT_EQ(tria.U(), (c.Dominant + 1) % 3);
    tria.Triangulate(q.EdgeCallback(), q.FaceCallback());
    EXPECT_EQ(q.Faces.size(), 2u);
  }
}

// Polygons in the z = 1 plane, counter-clockwise seen from +z, with their
// area and expected triangle count; run both ways round.
struct TPolygonCase {
  const char* Name;
  std::vector<TVector3f> Points;
  double Area;
  std::size_t Triangles;
};

const std::vector<TPolygonCase>& PolygonCases() {
  static const std::vector<TPolygonCase> cases = {
      {"pentagon", {{0, 0, 1}, {2, 0, 1}, {3, 1, 1}, {1, 2, 1}, {-1, 1, 1}}, 5.0, 3},
      // L with the notch towards +u, +v (the case that left open pieces).
      {"L notch up-right", {{0, 0, 1}, {2, 0, 1}, {2, 1, 1}, {1, 1, 1}, {1, 2, 1}, {0, 2, 1}}, 3.0, 4},
      {"L notch down-left", {{1, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}, {0, 1, 1}, {1, 1, 1}}, 3.0, 4},
      // C opening towards -u: its mouth must not become faces.
      {"C open left",
       {{0, 0, 1}, {3, 0, 1}, {3, 3, 1}, {0, 3, 1}, {0, 2, 1}, {2, 2, 1}, {2, 1, 1}, {0, 1, 1}},
       7.0,
       6},
      {"comb",
       {{0, 0, 1}, {5, 0, 1}, {5, 2, 1}, {4, 2, 1}, {4, 1, 1}, {3, 1, 1}, {3, 2, 1}, {2, 2, 1}, {2, 1, 1},
        {1, 1, 1}, {1, 2, 1}, {0, 2, 1}},
       8.0,
       10},
  };
  return cases;
}

TEST(PolygonFaceTriangulation, FillsExactlyTheFaceInItsWinding) {
  for (const auto& c : PolygonCases()) {
    for (bool clockwise : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (clockwise ? " clockwise" : ""));
      TPolygonFace p(clockwise ? ReversedPoints(c.Points) : c.Points, true);
      TQGM_PolygonFaceTriangulation tria(&p.Mesh, &p.Edges);
      EXPECT_EQ(tria.Orientation(), clockwise ? 1 : 2);
      tria.Triangulate(p.EdgeCallback(), p.FaceCallback());
      EXPECT_EQ(p.Faces.size(), c.Triangles);
      EXPECT_NEAR(p.Area(), c.Area, 1e-5);
      EXPECT_TRUE(p.AllFacing({0, 0, clockwise ? -1.0f : 1.0f}));
      // n-gon: n boundary edges, n - 3 diagonals, each used by its faces.
      EXPECT_EQ(p.Created.size(), c.Points.size() - 3);
      for (std::int32_t i = 0; i < p.Edges.Count(); ++i) EXPECT_EQ(QGM_GetEdgeFaceCount(p.Edge(i)), 1);
      for (const auto& d : p.Created) EXPECT_EQ(QGM_GetEdgeFaceCount(d.second), 2);
    }
  }
}

TEST(PolygonFaceTriangulation, NearNodesBecomeOneGraphPoint) {
  // Nodes 1 and 2 are 1e-6 apart: the short side gives no line.
  TPolygonFace p({{0, 0, 0}, {2, 0, 0}, {2, 1e-6f, 0}, {2, 2, 0}, {0, 2, 0}});
  TQGM_PolygonFaceTriangulation tria(&p.Mesh, &p.Edges);
  tria.Triangulate(p.EdgeCallback(), p.FaceCallback());
  EXPECT_EQ(p.Faces.size(), 2u);
  EXPECT_NEAR(p.Area(), 4.0, 1e-5);
}

TEST(PolygonFaceTriangulation, RefusedFacesRaiseTheTriangulatorError) {
  const std::vector<std::vector<TVector3f>> cases = {
      // Self-crossing pentagram.
      {{0, 0, 0}, {2, 3, 0}, {4, 0, 0}, {-1, 2, 0}, {5, 2, 0}},
      // A corner lying inside the opposite side.
      {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {2, 0, 0}, {0, 2, 0}},
  };
  for (const auto& points : cases) {
    TPolygonFace p(points);
    EXPECT_THROW(TQGM_PolygonFaceTriangulation(&p.Mesh, &p.Edges), ESTria);
  }
}

TEST(GF2DPointList, BlocksIndexingAndOrientation) {
  TGF2DPointList list(2);
  for (int i = 0; i < 5; ++i) list.AddPoint(static_cast<float>(i), 0);
  TGF2DPoint* first = &list.GetPoint(0);
  list.AddPoint(9, 9);
  EXPECT_EQ(&list.GetPoint(0), first);  // blocks never move
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list.GetPoint(5)[0], 9.0f);
  EXPECT_EQ(list.NewPoint()[1], 0.0f);
  for (std::int32_t bad : {-1, 7, 100}) EXPECT_THROW(list.GetPoint(bad), EGeneralException) << bad;
  try {
    list.GetPoint(-1);
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "invalid array index");
  }
  list.Clear();
  EXPECT_EQ(list.Count(), 0);

  struct TCase {
    std::vector<TGF2DPoint> Points;
    bool Closed;
    std::uint8_t Expected;
  };
  const std::vector<TCase> cases = {
      {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, false, 2},
      {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, false, 1},
      {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, true, 2},
      {{{0, 0}, {1, 0}, {2, 0}}, false, 0},
      {{{0, 0}, {1, 0}, {0, 0}}, true, 0},
  };
  for (const auto& c : cases) {
    TGF2DPointList l(32);
    for (const auto& p : c.Points) l.AddPoint(p[0], p[1]);
    EXPECT_EQ(l.Orientation(c.Closed), c.Expected);
  }
}

}  // namespace
