// A node's element data on hand-made host meshes: splitting into centred
// elements, hard-edge sources and edge angles, areas, the conversions to
// and from toolkit meshes, invalidation, cloning and the modifier output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include <Mesh/mesh_topology.h>

#include "modifier_output.h"
#include "retopology_component_data.h"

namespace {

using Pairs = std::set<EdgePair>;

MNMesh make_mesh(const std::vector<Point3>& verts, const std::vector<std::vector<int>>& faces) {
  MNMesh m;
  for (const Point3& p : verts) m.NewVert(p);
  for (const auto& f : faces) m.NewFace(static_cast<int>(f.size()), f.data());
  m.FillInMesh();
  return m;
}

// A closed cube of side `size` with its lowest corner at `at`:
//     7----6      faces: 0 bottom, 1 top (4 5 6 7), 2 front,
//    /|   /|             3 right, 4 back, 5 left
//   4----5 |
//   | 3--|-2
//   |/   |/
//   0----1
const std::vector<std::vector<int>> kCubeFaces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                  {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
const Pairs kTopLoop = {{4, 5}, {5, 6}, {6, 7}, {4, 7}};

std::vector<Point3> cube_verts(Point3 at, float size) {
  std::vector<Point3> v;
  for (Point3 c : {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0), Point3(0, 0, 1),
                   Point3(1, 0, 1), Point3(1, 1, 1), Point3(0, 1, 1)})
    v.push_back(at + c * size);
  return v;
}

MNMesh cube(Point3 at = Point3(), float size = 1, int faces = 6) {
  return make_mesh(cube_verts(at, size), std::vector<std::vector<int>>(kCubeFaces.begin(), kCubeFaces.begin() + faces));
}

// Two disjoint cubes: the first with smoothing groups 2 on top and 1
// elsewhere, the second (twice as large, at x = 10) with material 2 on top.
MNMesh two_cubes() {
  std::vector<Point3> verts = cube_verts(Point3(), 1);
  for (const Point3& p : cube_verts(Point3(10, 0, 0), 2)) verts.push_back(p);
  std::vector<std::vector<int>> faces = kCubeFaces;
  for (auto f : kCubeFaces) {
    for (int& v : f) v += 8;
    faces.push_back(f);
  }
  MNMesh m = make_mesh(verts, faces);
  for (int f = 0; f < 12; ++f) {
    m.f[f].smGroup = f == 1 ? 2 : 1;
    m.f[f].material = f == 7 ? 2 : 1;
  }
  return m;
}

Pairs pairs_of(const RetopologyComponentData& d, HardEdgeSource s, int element, int channel = -1) {
  const EdgePair* pairs[kNumHardEdgeSources];
  int counts[kNumHardEdgeSources];
  d.GetHardEdgePairs(pairs, counts, channel, element);
  const int i = static_cast<int>(s);
  return counts[i] > 0 ? Pairs(pairs[i], pairs[i] + counts[i]) : Pairs();
}

int count_of(const RetopologyComponentData& d, HardEdgeSource s, int element, int channel = -1) {
  const int* edges[kNumHardEdgeSources];
  int counts[kNumHardEdgeSources];
  d.GetHardEdges(edges, counts, channel, element);
  const int i = static_cast<int>(s);
  EXPECT_EQ(edges[i] == nullptr, counts[i] == 0);
  return counts[i];
}

Box3 used_box(const MNMesh& m) {
  Box3 b;
  for (int f = 0; f < m.numf; ++f)
    for (int j = 0; j < m.f[f].deg; ++j) b += m.P(m.f[f].vtx[j]);
  return b;
}

void expect_near(const Point3& a, const Point3& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Channel mp of m with one map vertex per face corner: every edge is a seam.
void per_corner_channel(MNMesh& m, int mp, bool dead = false) {
  if (m.MNum() <= mp) m.SetMapNum(mp + 1);
  MNMap* map = m.M(mp);
  int corners = 0;
  for (int f = 0; f < m.numf; ++f) corners += m.f[f].deg;
  map->setNumVerts(corners);
  map->setNumFaces(m.numf);
  int next = 0;
  for (int f = 0; f < m.numf; ++f) {
    std::vector<int> tv;
    for (int j = 0; j < m.f[f].deg; ++j) tv.push_back(next++);
    map->f[f].MakePoly(m.f[f].deg, tv.data());
  }
  map->SetFlag(MN_DEAD, dead);
}

// A toolkit quad mesh with an inactive vertex (2) and four empty faces:
//   4---5---6
//   |   |\ /|     the fan around 2 is replaced by two triangles
//   0---1-2-3
// Built once: removing the vertex rebuilds the rings in a parallel loop.
Nomo::MeshTopology make_toolkit_result() {
  Nomo::MeshTopology m;
  for (auto p : {Nomo::GePoint3<float>(0, 0, 0), Nomo::GePoint3<float>(1, 0, 0), Nomo::GePoint3<float>(1.5f, 0.5f, 0),
                 Nomo::GePoint3<float>(2, 0, 0), Nomo::GePoint3<float>(0, 1, 0), Nomo::GePoint3<float>(1, 1, 0),
                 Nomo::GePoint3<float>(2, 1, 0)})
    m.add_vertex(p);
  const std::vector<std::vector<int>> faces = {{0, 1, 5, 4}, {1, 3, 2}, {3, 6, 2}, {6, 5, 2}, {5, 1, 2}};
  for (const auto& f : faces) m.add_face(static_cast<int>(f.size()), f.data());
  m.remove_vertex(2, {{1, 3, 6}, {1, 6, 5}}, {}, {}, nullptr, nullptr, nullptr);
  return m;
}
const Nomo::MeshTopology& toolkit_result() {
  static const Nomo::MeshTopology result = make_toolkit_result();
  return result;
}

}  // namespace

TEST(RetopologyComponentData, SplitsIntoCentredElementsWithTheirHardEdges) {
  const MNMesh input = two_cubes();
  RetopologyComponentData d;
  d.SplitInput(input, true, true);
  ASSERT_EQ(d.NumElements(), 2);
  const Point3 centres[] = {Point3(0.5f, 0.5f, 0.5f), Point3(11, 1, 1)};
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE(e);
    const MNMesh* m = d.GetElementMesh(MeshKind::Original, e, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->numv, 8);
    EXPECT_EQ(m->numf, 6);
    expect_near(used_box(*m).Center(), Point3());
    expect_near(d.GetElementOffset(e), -centres[e]);
    EXPECT_TRUE(d.IsElementOk(e));
    EXPECT_EQ(d.GetWorkingMesh(e), m);
  }
  // The combined original mesh is the prepared input, in object coordinates.
  const MNMesh* combined = d.GetCombinedMesh(MeshKind::Original, false);
  ASSERT_NE(combined, nullptr);
  ASSERT_EQ(combined->numv, input.numv);
  EXPECT_EQ(combined->numf, input.numf);
  for (int v = 0; v < input.numv; ++v) expect_near(combined->P(v), input.P(v));
  EXPECT_EQ(d.GetCombinedMesh(MeshKind::Remeshed, true), combined);
  EXPECT_EQ(d.GetCombinedMesh(MeshKind::Retopology, false), nullptr);

  // Boolean seams at the first cube's top corners (object coordinates).
  LinearShape seams;
  PolyLine line;
  for (int v : {4, 5, 6, 7}) line.pts.Append(input.P(v));
  seams.shape.lines.Append(line);
  d.ExtractHardEdges(&seams, 180.0f);
  EXPECT_EQ(pairs_of(d, HardEdgeSource::SmoothingGroups, 0), kTopLoop);
  EXPECT_EQ(pairs_of(d, HardEdgeSource::SmoothingGroups, 1), Pairs());
  EXPECT_EQ(pairs_of(d, HardEdgeSource::MaterialID, 0), Pairs());
  EXPECT_EQ(pairs_of(d, HardEdgeSource::MaterialID, 1), kTopLoop);
  EXPECT_EQ(pairs_of(d, HardEdgeSource::BooleanSeams, 0), kTopLoop);
  EXPECT_EQ(pairs_of(d, HardEdgeSource::BooleanSeams, 1), Pairs());
  for (HardEdgeSource s : {HardEdgeSource::UVSeams, HardEdgeSource::SpecifiedNormals, HardEdgeSource::Selection,
                           HardEdgeSource::SpecifiedAngle})
    for (int e = 0; e < 2; ++e) EXPECT_EQ(count_of(d, s, e), 0);
  // Every cube edge bends by a right angle.
  for (int e = 0; e < 2; ++e) {
    const float* angles = nullptr;
    int n = 0;
    d.GetEdgeAngles(e, angles, n);
    ASSERT_EQ(n, 12);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(angles[i], M_PI / 2, 1e-5);
  }
  // Areas in world units: the node's transform counts, the centring not.
  d.ComputeElementAreas(Matrix3(1));
  EXPECT_NEAR(d.GetElementArea(0), 6.0f, 1e-4f);
  EXPECT_NEAR(d.GetElementArea(1), 24.0f, 1e-4f);
  Matrix3 scale(Point3(2, 0, 0), Point3(0, 2, 0), Point3(0, 0, 2), Point3(5, 5, 5));
  d.ComputeElementAreas(scale);
  EXPECT_NEAR(d.GetElementArea(0), 24.0f, 1e-4f);
  EXPECT_NEAR(d.GetElementArea(1), 96.0f, 1e-3f);
}

// Edge angles, Boolean seams and areas do not depend on the unit: a cube
// with its top split into two triangles (a flat edge between them) stored at
// powers of two near 1e-20 and 1e19. Before, the face normals' squared
// lengths were no normal floats there, so the flat edge read as a right
// angle, and the areas came out 0 or infinite.
TEST(RetopologyComponentData, AnglesSeamsAndAreasInTinyAndHugeUnits) {
  for (int exponent : {-66, 0, 63}) {
    SCOPED_TRACE("scale 2^" + std::to_string(exponent));
    const float size = std::ldexp(1.0f, exponent);
    std::vector<std::vector<int>> faces = kCubeFaces;
    faces[1] = {4, 5, 6};
    faces.push_back({4, 6, 7});
    const MNMesh input = make_mesh(cube_verts(Point3(), size), faces);
    RetopologyComponentData d;
    d.SplitInput(input, true, true);
    ASSERT_EQ(d.NumElements(), 1);
    LinearShape seams;
    PolyLine line;
    for (int v : {4, 5, 6, 7}) line.pts.Append(input.P(v));
    seams.shape.lines.Append(line);
    d.ExtractHardEdges(&seams, 180.0f);
    Pairs top = kTopLoop;
    top.insert({4, 6});
    EXPECT_EQ(pairs_of(d, HardEdgeSource::BooleanSeams, 0), top);
    const MNMesh* w = d.GetWorkingMesh(0);
    const float* angles = nullptr;
    int n = 0;
    d.GetEdgeAngles(0, angles, n);
    ASSERT_EQ(n, w->nume);
    ASSERT_EQ(n, 13);
    for (int x = 0; x < n; ++x) {
      const bool flat = EdgePair(std::min(w->e[x].v1, w->e[x].v2), std::max(w->e[x].v1, w->e[x].v2)) == EdgePair(4, 6);
      EXPECT_NEAR(angles[x], flat ? 0.0 : M_PI / 2, 1e-3) << x;
    }
    d.ComputeElementAreas(Matrix3(1));
    const double square = std::ldexp(1.0, 2 * exponent);
    EXPECT_NEAR(d.GetElementArea(0) / square, 6.0, 1e-6);
  }
}

TEST(RetopologyComponentData, ElementCountOfInputs) {
  struct Case {
    const char* name;
    MNMesh mesh;
    bool split;
    int elements;
  };
  // Two triangles that touch only at vertex 2.
  MNMesh bow = make_mesh({Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(2, 1, 0), Point3(2, 2, 0)},
                         {{0, 1, 2}, {2, 3, 4}});
  MNMesh points;
  points.NewVert(Point3(1, 2, 3));
  // A face selection of the input neither moves faces between elements nor
  // gets lost.
  MNMesh selected = two_cubes();
  selected.f[3].SetFlag(MN_SEL);
  selected.f[9].SetFlag(MN_SEL);
  Case cases[] = {
      {"two cubes with selected faces", selected, true, 2},
      {"two cubes", two_cubes(), true, 2},        {"two cubes unsplit", two_cubes(), false, 1},
      {"touching at a vertex", bow, true, 2},     {"one cube", cube(), true, 1},
      {"no faces", points, true, 1},              {"empty", MNMesh(), true, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetopologyComponentData d;
    d.SplitInput(c.mesh, c.split, true);
    ASSERT_EQ(d.NumElements(), c.elements);
    int faces = 0;
    for (int e = 0; e < c.elements; ++e) faces += d.GetElementMesh(MeshKind::Original, e, false)->numf;
    EXPECT_EQ(faces, c.mesh.numf);
    const MNMesh* combined = d.GetCombinedMesh(MeshKind::Original, false);
    ASSERT_EQ(combined->numf, c.mesh.numf);
    for (int f = 0; f < c.mesh.numf; ++f) EXPECT_EQ(combined->f[f].GetFlag(MN_SEL), c.mesh.f[f].GetFlag(MN_SEL)) << f;
    d.ExtractHardEdges(nullptr, 0.0f);
    d.ComputeElementAreas(Matrix3(1));
    // A single element is a full copy of the prepared input.
    if (c.elements == 1) {
      EXPECT_EQ(d.GetElementMesh(MeshKind::Original, 0, false)->numv, c.mesh.numv);
    }
  }
}

// Faces with the same corners as an earlier face (in the same or the
// opposite order) are left out of the elements and counted there; the
// combined original keeps them. Before, each repeat became an open element
// of its own (a cube with one face listed twice gave two elements).
TEST(RetopologyComponentData, RepeatedFacesAreLeftOutOfTheElements) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> extra;  // faces added after those of two_cubes()
    int elements;
    std::vector<int> faces;     // per element, without the repeats
    std::vector<int> repeated;  // per element
    int face, repeats;          // the first repeat of the element that has one, and its face
  };
  const Case cases[] = {
      {"top of the first cube again", {{4, 5, 6, 7}}, 2, {6, 6}, {1, 0}, 12, 1},
      {"top of the first cube reversed", {{7, 6, 5, 4}}, 2, {6, 6}, {1, 0}, 12, 1},
      {"side of the second cube twice, rotated", {{13, 9, 10, 14}, {10, 14, 13, 9}}, 2, {6, 6}, {0, 2}, 12, 9},
      {"every face of the second cube again", {{8, 11, 10, 9}, {12, 13, 14, 15}, {8, 9, 13, 12}, {9, 10, 14, 13},
                                                {10, 11, 15, 14}, {11, 8, 12, 15}},
       2, {6, 6}, {0, 6}, 12, 6},
      {"the same corners in another cycle", {{4, 6, 5, 7}}, 2, {6, 6}, {1, 0}, 12, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MNMesh cubes = two_cubes();
    std::vector<Point3> verts;
    for (int v = 0; v < cubes.numv; ++v) verts.push_back(cubes.v[v].p);
    std::vector<std::vector<int>> faces;
    for (int f = 0; f < cubes.numf; ++f)
      faces.push_back(std::vector<int>(cubes.f[f].vtx.data(), cubes.f[f].vtx.data() + cubes.f[f].deg));
    faces.insert(faces.end(), c.extra.begin(), c.extra.end());
    const MNMesh input = make_mesh(verts, faces);
    RetopologyComponentData d;
    d.SplitInput(input, true, true);
    ASSERT_EQ(d.NumElements(), c.elements);
    EXPECT_EQ(d.GetCombinedMesh(MeshKind::Original, false)->numf, input.numf);
    for (int e = 0; e < c.elements; ++e) {
      SCOPED_TRACE(e);
      MNMesh m = *d.GetElementMesh(MeshKind::Original, e, false);
      EXPECT_EQ(m.numf, c.faces[static_cast<std::size_t>(e)]);
      // A closed element: every edge has two faces.
      m.FillInMesh();
      for (int x = 0; x < m.nume; ++x) EXPECT_TRUE(m.e[x].f1 >= 0 && m.e[x].f2 >= 0) << x;
      const RetopologyComponentData::RepeatedFaces r = d.GetRepeatedFaces(e);
      EXPECT_EQ(r.count, c.repeated[static_cast<std::size_t>(e)]);
      if (r.count > 0) {
        EXPECT_EQ(r.face, c.face);
        EXPECT_EQ(r.repeats, c.repeats);
      }
    }
    // A clone keeps the counts; a new input forgets them.
    std::unique_ptr<RetopologyComponentData> copy(static_cast<RetopologyComponentData*>(d.Clone()));
    for (int e = 0; e < c.elements; ++e) EXPECT_EQ(copy->GetRepeatedFaces(e).count, c.repeated[static_cast<std::size_t>(e)]);
    d.SplitInput(two_cubes(), true, true);
    for (int e = 0; e < d.NumElements(); ++e) EXPECT_EQ(d.GetRepeatedFaces(e).count, 0);
  }
}

// The input's edge selection reaches the hard edges of every element when
// the input is split (one selected edge in each of two cubes).
TEST(RetopologyComponentData, EdgeSelectionOfEveryElement) {
  MNMesh m = two_cubes();
  for (int x = 0; x < m.nume; ++x) {
    const MNEdge& edge = m.e[x];
    // Edge 0-1 of the first cube, edge 8-9 (0-1 of the second) of the other.
    if ((edge.v1 == 0 && edge.v2 == 1) || (edge.v1 == 1 && edge.v2 == 0) || (edge.v1 == 8 && edge.v2 == 9) ||
        (edge.v1 == 9 && edge.v2 == 8))
      m.e[x].SetFlag(MN_SEL);
  }
  RetopologyComponentData d;
  d.SplitInput(m, true, true);
  ASSERT_EQ(d.NumElements(), 2);
  d.ExtractHardEdges(nullptr, 180.0f);
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE(e);
    // Each element numbers its own eight vertices from 0, in input order.
    EXPECT_EQ(pairs_of(d, HardEdgeSource::Selection, e), (Pairs{{0, 1}}));
  }
}

TEST(RetopologyComponentData, SmoothingGroupsAcrossAnEdge) {
  struct Case {
    DWORD a, b;
    bool hard;
  } cases[] = {{1, 2, true}, {1, 3, false}, {0, 0, false}, {0, 1, true}, {6, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << "/" << c.b);
    // Two quads sharing the edge 1-4.
    MNMesh m = make_mesh({Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0), Point3(0, 1, 0), Point3(1, 1, 0),
                          Point3(2, 1, 0)},
                         {{0, 1, 4, 3}, {1, 2, 5, 4}});
    m.f[0].smGroup = c.a;
    m.f[1].smGroup = c.b;
    RetopologyComponentData d;
    d.SplitInput(m, true, true);
    d.ExtractHardEdges(nullptr, 180.0f);
    EXPECT_EQ(pairs_of(d, HardEdgeSource::SmoothingGroups, 0), (c.hard ? Pairs{{1, 4}} : Pairs()));
  }
}

TEST(RetopologyComponentData, AngleSourceAndOneFaceEdges) {
  MNMesh box = cube(Point3(), 1, 5);  // no left face: four edges with one face
  RetopologyComponentData d;
  d.SplitInput(box, true, true);
  // Select an edge with one face: a Selection hard edge and nothing else.
  MNMesh* w = d.GetWorkingMesh(0);
  int open = -1;
  for (int x = 0; x < w->nume; ++x)
    if (w->e[x].f2 < 0) open = x;
  ASSERT_GE(open, 0);
  w->e[open].SetFlag(MN_SEL);
  d.ExtractHardEdges(nullptr, 180.0f);
  const int* edges[kNumHardEdgeSources];
  int counts[kNumHardEdgeSources];
  d.GetHardEdges(edges, counts, -1, 0);
  for (int s = 0; s < kNumHardEdgeSources; ++s) {
    if (s == static_cast<int>(HardEdgeSource::Selection)) {
      ASSERT_EQ(counts[s], 1);
      EXPECT_EQ(edges[s][0], open);
    } else {
      EXPECT_EQ(counts[s], 0) << s;
    }
  }
  const float* angles = nullptr;
  int n = 0;
  d.GetEdgeAngles(0, angles, n);
  ASSERT_EQ(n, w->nume);
  EXPECT_EQ(angles[open], -FLT_MAX);

  const struct {
    float degrees;
    int hard;
  } cases[] = {{180, 0}, {0, 8}, {200, 0}, {-5, 8}, {89, 8}, {91, 0}, {NAN, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    d.ComputeAngleHardEdges(c.degrees);
    EXPECT_EQ(count_of(d, HardEdgeSource::SpecifiedAngle, 0), c.hard);
  }
}

TEST(RetopologyComponentData, UVSeamsPerChannel) {
  // Element 0: channels 0 (shared corners), 1 (per corner), 2 (per corner
  // but dead), 3 (only the top face apart). Element 1: channels 0 and 1.
  MNMesh first = cube();
  first.SetMapNum(4);
  first.InitMap(0);
  per_corner_channel(first, 1);
  per_corner_channel(first, 2, true);
  first.InitMap(3);
  MNMap* top = first.M(3);
  std::vector<int> apart;
  for (int j = 0; j < 4; ++j) apart.push_back(top->v.Append(Point3()));
  top->numv = top->v.Count();
  top->f[1].MakePoly(4, apart.data());
  MNMesh second = cube(Point3(5, 0, 0));
  second.SetMapNum(2);
  second.InitMap(0);
  per_corner_channel(second, 1);

  RetopologyComponentData d;
  *d.PrepareElementMesh(MeshKind::Original, 0) = first;
  *d.PrepareElementMesh(MeshKind::Original, 1) = second;
  d.GrowElements(3);  // element 2 has no mesh at all
  ASSERT_EQ(d.NumElements(), 3);
  d.ExtractHardEdges(nullptr, 180.0f);
  d.ComputeElementAreas(Matrix3(1));
  EXPECT_EQ(d.GetElementArea(2), 0.0f);
  const float* angles = nullptr;
  int n = -1;
  d.GetEdgeAngles(2, angles, n);
  EXPECT_EQ(angles, nullptr);
  EXPECT_EQ(n, 0);
  const struct {
    int element, channel, seams;
  } cases[] = {
      {2, 0, 0}, {2, 1, 0}, {2, 4, 0}, {2, -1, 0},
      {0, 0, 0}, {0, 1, 12}, {0, 2, 0}, {0, 3, 4}, {0, 4, 16}, {0, -1, 16}, {0, 99, 16},
      {1, 0, 0}, {1, 1, 12}, {1, 2, 0}, {1, 3, 0}, {1, 4, 12}, {1, -1, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "element " << c.element << " channel " << c.channel);
    EXPECT_EQ(count_of(d, HardEdgeSource::UVSeams, c.element, c.channel), c.seams);
  }
  EXPECT_EQ(pairs_of(d, HardEdgeSource::UVSeams, 0, 3), kTopLoop);
}

TEST(RetopologyComponentData, SpecifiedNormalsAcrossAnEdge) {
  // Two quads sharing the edge 1-4; the normals differ at vertex 4 only.
  MNMesh m = make_mesh({Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0), Point3(0, 1, 0), Point3(1, 1, 0),
                        Point3(2, 1, 0)},
                       {{0, 1, 4, 3}, {1, 2, 5, 4}});
  MNNormalSpec* spec = m.SpecifyNormals();
  spec->SetNumNormals(3);
  spec->SetNumFaces(2);
  const int ids[2][4] = {{0, 1, 2, 0}, {1, 0, 0, 1}};  // corner 2 of face 0 and corner 3 of face 1 are vertex 4
  for (int f = 0; f < 2; ++f) {
    spec->Face(f).SetDegree(4);
    for (int j = 0; j < 4; ++j) spec->Face(f).SetNormalID(j, ids[f][j]);
  }
  RetopologyComponentData d;
  d.SplitInput(m, true, true);
  d.ExtractHardEdges(nullptr, 180.0f);
  EXPECT_EQ(pairs_of(d, HardEdgeSource::SpecifiedNormals, 0), (Pairs{{1, 4}}));
}

TEST(RetopologyComponentData, ToolkitResultsBecomeHostMeshesAndJoin) {
  const MNMesh input = two_cubes();
  RetopologyComponentData d;
  d.SplitInput(input, true, true);
  d.ExtractHardEdges(nullptr, 180.0f);
  const Nomo::MeshTopology& result = toolkit_result();
  ASSERT_FALSE(result.vertex_active(2));
  d.SetElementMesh(result, MeshKind::Retopology, 0, false);
  const MNMesh* r = d.GetElementMesh(MeshKind::Retopology, 0, false);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->numv, 6);
  ASSERT_EQ(r->numf, 3);
  const Point3 kept[] = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0),
                         Point3(0, 1, 0), Point3(1, 1, 0), Point3(2, 1, 0)};
  for (int v = 0; v < 6; ++v) expect_near(r->P(v), kept[v]);
  EXPECT_EQ(r->f[0].deg, 4);
  EXPECT_EQ(r->f[1].deg, 3);
  EXPECT_EQ(r->f[1].vtx[0], 1);
  EXPECT_EQ(r->f[1].vtx[1], 2);  // toolkit vertex 3, moved down by one
  // The result does not replace the working mesh.
  EXPECT_EQ(d.GetWorkingMesh(0), d.GetElementMesh(MeshKind::Original, 0, false));

  // Element 0's result, then element 1's original, in object coordinates.
  d.RebuildCombinedMesh(MeshKind::Retopology, true);
  const MNMesh* joined = d.GetCombinedMesh(MeshKind::Retopology, false);
  ASSERT_NE(joined, nullptr);
  ASSERT_EQ(joined->numv, 6 + 8);
  EXPECT_EQ(joined->numf, 3 + 6);
  for (int v = 0; v < 6; ++v) expect_near(joined->P(v), kept[v] - d.GetElementOffset(0));
  for (int v = 0; v < 8; ++v) expect_near(joined->P(6 + v), input.P(8 + v));
  for (int mp = -2; mp < joined->MNum(); ++mp) EXPECT_TRUE(joined->M(mp)->GetFlag(MN_DEAD)) << mp;
  EXPECT_EQ(joined->GetSpecifiedNormals(), nullptr);

  // Element feed: every vertex, every live face.
  MNMesh feed = *r;
  feed.f[2].SetFlag(MN_DEAD);
  const Nomo::MeshTopology back = ElementMeshToTopology(feed);
  EXPECT_EQ(back.num_vertices(), 6);
  ASSERT_EQ(back.num_faces(), 2);
  EXPECT_EQ(back.face(1), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(back.num_normals(), 0);
  EXPECT_EQ(back.num_uvs(), 0);
}

TEST(RetopologyComponentData, InvalidationKeepsWhatItsCallersNeed) {
  auto computed = [] {
    auto d = std::make_unique<RetopologyComponentData>();
    d->SplitInput(two_cubes(), true, true);
    d->ExtractHardEdges(nullptr, 180.0f);
    for (int e = 0; e < 2; ++e) d->SetElementMesh(toolkit_result(), MeshKind::Retopology, e, false);
    d->RebuildCombinedMesh(MeshKind::Retopology, true);
    return d;
  };
  {
    SCOPED_TRACE("input changed");
    auto d = computed();
    const MNMesh* result = d->GetCombinedMesh(MeshKind::Retopology, false);
    d->Invalidate(MeshKind::Original, true, 1);
    EXPECT_EQ(d->NumElements(), 0);
    EXPECT_EQ(d->GetCombinedMesh(MeshKind::Original, false), nullptr);
    EXPECT_EQ(d->GetCombinedMesh(MeshKind::Retopology, true), result);
  }
  {
    SCOPED_TRACE("compute drops old results");
    auto d = computed();
    d->SetElementOk(false, 1);
    const Pairs before = pairs_of(*d, HardEdgeSource::SmoothingGroups, 0);
    const Point3 offset = d->GetElementOffset(1);
    d->Invalidate(MeshKind::Retopology, false, 3);
    EXPECT_EQ(d->NumElements(), 2);
    EXPECT_EQ(d->GetCombinedMesh(MeshKind::Retopology, false), nullptr);
    EXPECT_EQ(d->GetElementMesh(MeshKind::Retopology, 0, false), nullptr);
    EXPECT_NE(d->GetElementMesh(MeshKind::Original, 0, false), nullptr);
    EXPECT_EQ(pairs_of(*d, HardEdgeSource::SmoothingGroups, 0), before);
    expect_near(d->GetElementOffset(1), offset);
    EXPECT_FALSE(d->IsElementOk(1));  // the result was not the working mesh
  }
  {
    SCOPED_TRACE("reset");
    auto d = computed();
    d->Invalidate(MeshKind::Remeshed, true, 3);
    EXPECT_EQ(d->NumElements(), 2);
    EXPECT_EQ(d->GetCombinedMesh(MeshKind::Retopology, true), d->GetCombinedMesh(MeshKind::Original, false));
  }
  {
    SCOPED_TRACE("everything");
    auto d = computed();
    d->InvalidateAll();
    EXPECT_EQ(d->NumElements(), 0);
    for (MeshKind k : {MeshKind::Original, MeshKind::Remeshed, MeshKind::Retopology})
      EXPECT_EQ(d->GetCombinedMesh(k, true), nullptr);
  }
  {
    SCOPED_TRACE("status bits");
    auto d = computed();
    EXPECT_FALSE(d->IsElementOk(2));
    EXPECT_FALSE(d->IsElementOk(-1));
    d->SetElementOk(true, 7);  // ignored
    EXPECT_EQ(d->NumElements(), 2);
    EXPECT_THROW(d->GetElementMesh(MeshKind::Original, 2, true), OrbSDK::Util::TabOutOfRangeException);
    // Element indices that no table can reach are refused before any change.
    EXPECT_THROW(d->PrepareElementMesh(MeshKind::Remeshed, -1), OrbSDK::Util::TabOutOfRangeException);
    EXPECT_THROW(d->SetElementMesh(toolkit_result(), MeshKind::Retopology, INT_MAX, false),
                 OrbSDK::Util::TabOutOfRangeException);
    EXPECT_EQ(d->NumElements(), 2);
  }
  {
    SCOPED_TRACE("clone");
    auto d = computed();
    std::unique_ptr<LocalModData> copy(d->Clone());
    auto* c = dynamic_cast<RetopologyComponentData*>(copy.get());
    ASSERT_NE(c, nullptr);
    const Pairs pairs = pairs_of(*d, HardEdgeSource::MaterialID, 1);
    d.reset();
    ASSERT_EQ(c->NumElements(), 2);
    EXPECT_EQ(c->GetCombinedMesh(MeshKind::Retopology, false)->numv, 12);
    EXPECT_EQ(c->GetElementMesh(MeshKind::Original, 1, false)->numv, 8);
    EXPECT_EQ(pairs_of(*c, HardEdgeSource::MaterialID, 1), pairs);
    expect_near(c->GetElementOffset(1), Point3(-11, -1, -1));
  }
}

TEST(RetopologyModifierOutput, ChoosesTheMeshByPanelAndDisplayedType) {
  MNMesh input = two_cubes();
  input.SetMapNum(2);
  input.InitMap(1);
  input.f[3].SetFlag(MN_SEL);

  RetopologyComponentData fresh;
  fresh.SplitInput(input, true, true);
  RetopologyComponentData computed;
  computed.SplitInput(input, true, true);
  for (int e = 0; e < 2; ++e) computed.SetElementMesh(toolkit_result(), MeshKind::Retopology, e, false);
  computed.RebuildCombinedMesh(MeshKind::Retopology, true);

  const struct {
    bool open;
    int type;
    bool replaced;  // with a result
  } cases[] = {{false, 0, true}, {false, 2, true}, {false, 7, true}, {true, 0, false}, {true, 1, false},
               {true, 2, true},  {true, 5, true},  {true, -1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.open ? "open " : "closed ") << c.type);
    for (RetopologyComponentData* d : {&fresh, &computed}) {
      MNMesh object = input;
      const bool replaced =
          ApplyModifierOutput(*d, d->GetCombinedMesh(MeshKind::Original, false), c.open, c.type, object);
      const bool expected = d == &computed && c.replaced;
      EXPECT_EQ(replaced, expected);
      if (expected) {
        EXPECT_EQ(object.numv, 12);
        EXPECT_EQ(object.numf, 6);
      } else {
        // The input passes through with its channels and selection.
        EXPECT_EQ(object.numv, input.numv);
        EXPECT_EQ(object.MNum(), 2);
        EXPECT_FALSE(object.M(1)->GetFlag(MN_DEAD));
        EXPECT_TRUE(object.f[3].GetFlag(MN_SEL));
      }
    }
  }
}
