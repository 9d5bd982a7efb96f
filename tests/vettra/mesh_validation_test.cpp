// ValidatePolyMesh and ValidateTriMesh end to end on host meshes, and the
// check operations' fix mode where it changes single elements.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "mesh_checks.h"
#include "validation_test_support.h"

using namespace validationtest;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Quad (corners 0..3 from `base`) folded by `degrees` across its diagonal
// from corner 0 to corner 2, which lies on the x axis.
void AddFoldedQuad(Points& pts, Faces& faces, float x0, float degrees) {
  const float a = degrees * 3.14159265f / 180.0f;
  const int b = static_cast<int>(pts.size());
  pts.push_back({x0, 0.0f, 0.0f});
  pts.push_back({x0 + 0.5f, -0.5f, 0.0f});
  pts.push_back({x0 + 1.0f, 0.0f, 0.0f});
  pts.push_back({x0 + 0.5f, 0.5f * std::cos(a), 0.5f * std::sin(a)});
  faces.push_back({b, b + 1, b + 2, b + 3});
}

// Unit quads 0 and 1 crossing at right angles, quad 2 folded 21 degrees,
// quad 3 folded 19, and one isolated vertex.
MNMesh HandMadeMesh() {
  Points pts = {{0, 0, 0},         {1, 0, 0},         {1, 1, 0},       {0, 1, 0},
                {0.5f, 0.25f, -0.5f}, {0.5f, 0.75f, -0.5f}, {0.5f, 0.75f, 0.5f}, {0.5f, 0.25f, 0.5f}};
  Faces faces = {{0, 1, 2, 3}, {4, 5, 6, 7}};
  AddFoldedQuad(pts, faces, 5.0f, 21.0f);
  AddFoldedQuad(pts, faces, 10.0f, 19.0f);
  pts.push_back({20, 20, 20});
  return MakePoly(pts, faces);
}

TEST(ValidatePolyMesh, HandMadeMeshWithEverySwitch) {
  MNMesh m = HandMadeMesh();
  const MNMesh before = m;
  ValidationResultList list;
  list.Append(ValidationResult::OfMesh(ET::Unknown));  // emptied by the run
  EXPECT_TRUE(EverySwitch().ValidatePolyMesh(m, list));
  ASSERT_EQ(Types(list), (std::vector<int>{ET::MeshVertexIsolated, ET::FaceNonPlanar, ET::FaceSelfIntersect}));
  EXPECT_EQ(list[0], ValidationResult::OfMesh(ET::MeshVertexIsolated));
  EXPECT_EQ(list[1], ValidationResult::OfFace(ET::FaceNonPlanar, 2));
  EXPECT_EQ(list[2].faceIndex[0], 0);
  EXPECT_EQ(list[2].faceIndex[1], 1);
  EXPECT_EQ(list[2].mapChannel, -1);
  // Validation leaves the mesh as it was.
  EXPECT_EQ(m.numf, before.numf);
  for (int i = 0; i < m.numv; ++i) EXPECT_EQ(m.v[i].flags, before.v[i].flags);
  for (int i = 0; i < m.numf; ++i) EXPECT_EQ(m.f[i].flags, before.f[i].flags);

  Mesh tri;
  OrbSDK::ObjIO::ToTriMesh(m, tri);
  ValidationResultList triList;
  EXPECT_TRUE(EverySwitch().ValidateTriMesh(tri, triList));
  ASSERT_GE(triList.Count(), 2);
  EXPECT_EQ(triList[0], ValidationResult::OfMesh(ET::MeshVertexIsolated));
  EXPECT_EQ(CountOf(triList, ET::FaceNonPlanar), 0);
  EXPECT_EQ(CountOf(triList, ET::FaceSelfIntersect), triList.Count() - 1);
  for (int i = 1; i < triList.Count(); ++i) {
    EXPECT_LT(triList[i].faceIndex[0], 2);  // a triangle of quad 0 ...
    EXPECT_GE(triList[i].faceIndex[1], 2);  // ... with one of quad 1
    EXPECT_LT(triList[i].faceIndex[1], 4);
  }
}

TEST(ValidatePolyMesh, SearchPrintsItsDuration) {
  std::mutex mutex;
  std::vector<std::wstring> lines;
  OrbSDK::Util::SetDebugPrintSink([&](const std::wstring& text) {
    std::lock_guard lock(mutex);
    lines.push_back(text);
  });
  MNMesh m = HandMadeMesh();
  ValidationResultList list;
  ValidationOptions options;
  m.ClearFlag(MN_MESH_FILLED_IN);
  options.ValidatePolyMesh(m, list);
  EXPECT_TRUE(lines.empty());
  options.checkSelfIntersections = true;
  options.ValidatePolyMesh(m, list);
  OrbSDK::Util::SetDebugPrintSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(L"FindSelfIntersections took ", 0), 0u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 4), L" ms\n");
}

// A face of degree 2 whose second corner is the vertex count: FaceDegenerate
// then FaceVertexIndexInvalid, no topology findings, and the searches do not
// read through it.
TEST(ValidatePolyMesh, ShortFaceWithBadIndex) {
  MNMesh m = MakePoly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}, {1, 4}});
  ValidationResultList list;
  EverySwitch().ValidatePolyMesh(m, list);
  ASSERT_GE(list.Count(), 2);
  EXPECT_EQ(list[0], ValidationResult::OfFace(ET::FaceDegenerate, 2));
  EXPECT_EQ(list[1], ValidationResult::OfFace(ET::FaceVertexIndexInvalid, 2));
  EXPECT_EQ(CountOf(list, ET::VertexNonManifold) + CountOf(list, ET::MeshEdgeNonManifold), 0);
  EXPECT_EQ(CountOf(list, ET::FaceSelfIntersect), 0);
  EXPECT_FALSE(m.f[2].GetFlag(MN_DEAD));

  // Fix mode kills the face.
  ValidationResultList fixed;
  EXPECT_EQ(CheckPolyFaces(m, false, fixed), 2);
  EXPECT_TRUE(m.f[2].GetFlag(MN_DEAD));
}

// "f 1 2 1 3": one vertex at two corners that are not neighbours. No null
// edge, but not a polygon the topology analysis can take: FaceDegenerate,
// no topology findings, and the face is kept in fix mode.
TEST(ValidatePolyMesh, VertexRepeatedAtCornersApart) {
  const Points pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}};
  for (const auto& bad : std::vector<std::vector<int>>{{0, 1, 0, 2}, {0, 1, 3, 0, 2, 4}}) {
    MNMesh m = MakePoly(pts, {{1, 3, 2}, bad});
    ValidationOptions options;
    options.checkIfManifold = true;
    ValidationResultList list;
    options.ValidatePolyMesh(m, list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], ValidationResult::OfFace(ET::FaceDegenerate, 1));
    ValidationResultList fixed;
    EXPECT_EQ(CheckPolyFaces(m, false, fixed), 1);
    EXPECT_FALSE(m.f[1].GetFlag(MN_DEAD));
    EXPECT_EQ(m.f[1].deg, static_cast<int>(bad.size()));
    // The analysis, asked directly as the repair does, leaves such a mesh
    // alone in both modes instead of failing on it.
    for (bool validateOnly : {true, false}) {
      ValidationResultList topo;
      EXPECT_NO_THROW(CheckPolyManifold(m, validateOnly, topo));
      EXPECT_EQ(topo.Count(), 0);
    }
  }
  // Corners that are neighbours (a null edge) are the null-edge check's.
  MNMesh nullEdge = MakePoly(pts, {{0, 1, 1, 2}});
  ValidationResultList list;
  ValidationOptions().ValidatePolyMesh(nullEdge, list);
  EXPECT_EQ(Types(list), std::vector<int>{ET::FaceEdgeIsNull});
}

TEST(ValidateMesh, UnusedVerticesAreIsolated) {
  Points pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (int i = 0; i < 5; ++i) pts.push_back({float(i), 5.0f, 0.0f});
  ValidationOptions options;
  options.checkIsolatedVertices = true;
  MNMesh poly = MakePoly(pts, {{0, 1, 2}});
  Mesh tri = MakeTri(pts, {{0, 1, 2}});
  ValidationResultList a, b;
  options.ValidatePolyMesh(poly, a);
  options.ValidateTriMesh(tri, b);
  for (const auto* list : {&a, &b}) {
    ASSERT_EQ(list->Count(), 5);
    for (const auto& r : *list) EXPECT_EQ(r, ValidationResult::OfMesh(ET::MeshVertexIsolated));
  }
  // A polygon mesh without filled-in topology gives none.
  poly.InvalidateTopoCache();
  poly.ClearFlag(MN_MESH_FILLED_IN);
  options.ValidatePolyMesh(poly, a);
  EXPECT_EQ(a.Count(), 0);
  // Fix mode deletes them.
  ValidationResultList fixed;
  CheckTriIsolatedVertices(tri, false, fixed);
  EXPECT_EQ(fixed.Count(), 5);
  EXPECT_EQ(tri.numVerts, 3);
}

// Triangle (4, 4, 9) on five vertices: the degenerate check marks it first,
// so the index check skips it; no deletion mark survives validation, not
// even one the host had set.
TEST(ValidateTriMesh, DegenerateBeforeIndexAndNoMarksLeft) {
  Mesh m = MakeTri({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}}, {{0, 1, 2}, {4, 4, 9}, {1, 3, 2}});
  m.faces[2].flags |= FACE_MARKED_FOR_DELETION;
  ValidationOptions options = EverySwitch();
  options.checkIsolatedVertices = false;
  ValidationResultList list;
  options.ValidateTriMesh(m, list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], ValidationResult::OfFace(ET::FaceDegenerate, 1));
  for (int f = 0; f < m.numFaces; ++f) EXPECT_EQ(m.faces[f].flags & FACE_MARKED_FOR_DELETION, 0u) << f;
  // The analysis asked directly leaves a mesh with such a face alone.
  for (bool validateOnly : {true, false}) {
    ValidationResultList topo;
    EXPECT_NO_THROW(CheckTriManifold(m, validateOnly, topo));
    EXPECT_EQ(topo.Count(), 0);
  }
  // An index out of range alone is the index check's.
  Mesh bad = MakeTri({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 7}});
  options.ValidateTriMesh(bad, list);
  EXPECT_EQ(Types(list), std::vector<int>{ET::FaceVertexIndexInvalid});
}

struct GeometryCase {
  const char* name;
  Points pts;
  Faces faces;
  std::vector<int> polyTypes;  // with every switch but self-intersections
  std::vector<int> triTypes;
};

// Coincident corners, small and folded faces on tiny meshes.
TEST(ValidateMesh, GeometricChecksTable) {
  const float e = 0.00005f;
  const std::vector<GeometryCase> cases = {
      // Quads 0 and 1 share the short edge (1, 2).
      {"short shared edge",
       {{0, 0, 0}, {1, 0, 0}, {1, e, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}},
       {{0, 1, 2, 3}, {1, 4, 5, 2}},
       {ET::MeshEdgeCoincident, ET::FaceVerticesCoincident, ET::MeshEdgeCoincident, ET::FaceVerticesCoincident},
       {}},
      {"triangle with corners 0 and 2 close",
       {{0, 0, 0}, {1, 0, 0}, {0, e, 0}},
       {{0, 1, 2}},
       {ET::MeshEdgeCoincident, ET::FaceVerticesCoincident, ET::FaceSmall},
       {ET::FaceVerticesCoincident, ET::FaceSmall}},
      {"small face at the threshold",
       {{0, 0, 0}, {0.04f, 0, 0}, {0, 0.05f, 0}},
       {{0, 1, 2}},
       {ET::FaceSmall},
       {ET::FaceSmall}},
  };
  for (const auto& c : cases) {
    ValidationOptions options = EverySwitch();
    options.checkSelfIntersections = false;
    MNMesh poly = MakePoly(c.pts, c.faces);
    ValidationResultList list;
    options.ValidatePolyMesh(poly, list);
    EXPECT_EQ(Types(list), c.polyTypes) << c.name;
    if (c.faces[0].size() == 3) {
      Mesh tri = MakeTri(c.pts, c.faces);
      options.ValidateTriMesh(tri, list);
      EXPECT_EQ(Types(list), c.triTypes) << c.name;
    }
  }
}

TEST(ValidatePolyMesh, NonFiniteVertexIsReportedAndLeftOutOfGeometry) {
  MNMesh m = MakePoly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {kNaN, 0, 0}}, {{0, 1, 2}, {0, 3, 1}});
  ValidationResultList list;
  EverySwitch().ValidatePolyMesh(m, list);
  ASSERT_GE(list.Count(), 1);
  EXPECT_EQ(list[0], ValidationResult::OfVertex(ET::VertexPositionInvalid, 3));
  EXPECT_EQ(CountOf(list, ET::FaceSelfIntersect), 0);
}

// Map channels. An OBJ mesh with uvs has one live channel: no findings.
TEST(ValidatePolyMesh, MapChannels) {
  MNMesh obj;
  ASSERT_TRUE(OrbSDK::ObjIO::ReadObjText(
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n", obj));
  ValidationResultList list;
  ValidationOptions().ValidatePolyMesh(obj, list);
  EXPECT_EQ(list.Count(), 0);
  MNMesh plain = MakePoly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  plain.SetMapNum(3);
  ValidationOptions().ValidatePolyMesh(plain, list);
  EXPECT_EQ(list.Count(), 0);

  // A channel with a face array but count 0 on a mesh with faces.
  MNMesh m = MakePoly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
  m.SetMapNum(1);
  m.InitMap(0);
  m.M(0)->numf = 0;
  ValidationOptions().ValidatePolyMesh(m, list);
  ASSERT_EQ(Types(list), (std::vector<int>{ET::MapChannelFacesOverAllocated, ET::MapChannelFacesUnderAllocated}));
  EXPECT_EQ(list[0].mapChannel, 0);
  EXPECT_EQ(list[1].mapChannel, 0);
  // A mesh without faces gives no map-channel findings.
  MNMesh empty;
  empty.SetMapNum(1);
  empty.InitMap(0);
  empty.M(0)->numf = 4;
  ValidationOptions().ValidatePolyMesh(empty, list);
  EXPECT_EQ(list.Count(), 0);
}

// Bad map faces: reported after the mesh's own faces; in fix mode a channel
// with enough map vertices gets corners 0, 1, 2 ..., one with too few is
// killed rather than left pointing at map vertices it does not have.
TEST(CheckPolyFaces, BadMapFaces) {
  MNMesh m = MakePoly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
  m.SetMapNum(2);
  m.InitMap(0);
  m.InitMap(1);
  m.M(0)->f[1].tv[2] = 99;     // 4 map vertices: repairable
  m.M(1)->f[0].MakePoly(2, m.M(1)->f[0].tv.data());
  m.M(1)->setNumVerts(2);      // too few for any triangle
  ValidationResultList list;
  ValidationOptions().ValidatePolyMesh(m, list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], ValidationResult::OfFace(ET::FaceVertexIndexInvalid, 1, 0));
  EXPECT_EQ(list[1], ValidationResult::OfFace(ET::FaceDegenerate, 0, 1));
  EXPECT_EQ(list[2].errorType, ET::FaceVertexIndexInvalid);  // face 1 of channel 1 uses map vertex 3

  ValidationResultList fixed;
  EXPECT_EQ(CheckPolyFaces(m, false, fixed), 3);
  EXPECT_EQ(AsVector(fixed), AsVector(list));
  EXPECT_EQ(m.M(0)->f[1].tv[2], 2);
  EXPECT_FALSE(m.M(0)->GetFlag(MN_DEAD));
  EXPECT_TRUE(m.M(1)->GetFlag(MN_DEAD));
  ValidationOptions().ValidatePolyMesh(m, list);
  EXPECT_EQ(list.Count(), 0);
}

TEST(ValidateTriMesh, MapChannelsAndFaces) {
  Mesh m = MakeTri({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
  m.setMapSupport(1);
  m.Map(1).tf[1].t[0] = 50;
  m.setNumMaps(3);
  m.Map(2).tf.SetCount(5);  // not in use: never examined
  ValidationResultList list;
  ValidationOptions().ValidateTriMesh(m, list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], ValidationResult::OfFace(ET::FaceVertexIndexInvalid, 1, 1));
  ValidationResultList fixed;
  CheckTriFaces(m, false, fixed);
  EXPECT_EQ(m.Map(1).tf[1].t[0], 0u);
}

TEST(ValidateMesh, SpecifiedNormals) {
  MNMesh m = MakePoly({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}},
                      {{0, 1, 2}, {1, 3, 2}, {0, 4, 3, 2, 1}});
  MNNormalSpec* ns = m.SpecifyNormals();
  ns->SetNumFaces(3);
  ns->SetNumNormals(2);
  ns->Normal(0) = Point3(0.0f, 0.0f, 1.0f);
  ns->Normal(1) = Point3(kNaN, 0.0f, 0.0f);
  ns->Face(1).SetDegree(3);
  ns->Face(1).SetNormalID(1, 7);
  ns->Face(1).SetSpecified(1);
  ns->Face(2).SetDegree(5);
  ns->Face(2).SetNormalID(4, 9);  // corner 4 is never examined
  ns->Face(2).SetSpecified(4);
  ValidationResultList list;
  ValidationOptions().ValidatePolyMesh(m, list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], ValidationResult::OfFace(ET::NormalFaceIndexInvalid, 1));
  EXPECT_EQ(list[1], ValidationResult::OfVertex(ET::NormalValueInvalid, 1));
  ValidationResultList fixed;
  CheckPolySpecifiedNormals(m, false, fixed);
  EXPECT_FALSE(ns->Face(1).GetSpecified(1));
  EXPECT_EQ(ns->Normal(1), Point3(0.0f, 0.0f, 0.0f));
  ns->SetNumFaces(1);
  ValidationOptions().ValidatePolyMesh(m, list);
  EXPECT_EQ(Types(list), std::vector<int>{ET::NormalFacesUnderAllocated});
}

// Real meshes: the bunny is clean with every switch but small faces, as a
// polygon and as a triangle mesh; the bunny with a shifted copy gives the
// same lists at 1 and 8 threads.
TEST(ValidateMesh, BunnySamples) {
  ValidationOptions options = EverySwitch();
  options.checkSmallFaces = false;
  MNMesh poly = LoadPoly("bunny.obj");
  Mesh tri = Bunny();
  ValidationResultList list;
  options.ValidatePolyMesh(poly, list);
  EXPECT_EQ(list.Count(), 0);
  options.ValidateTriMesh(tri, list);
  EXPECT_EQ(list.Count(), 0);

  Mesh both = BunnyWithShiftedCopy();
  MNMesh bothPoly;
  OrbSDK::ObjIO::ToPolyMesh(both, bothPoly);
  // The topology analysis keeps its own thread tests; here the checks of
  // this engine and the search.
  options.checkSmallFaces = true;
  options.checkIfManifold = false;
  auto runTri = [&](const ValidationOptions& o) {
    ValidationResultList l;
    o.ValidateTriMesh(both, l);
    return AsVector(l);
  };
  // The search runs on one thread and last; the lists at 8 threads are
  // compared without it to keep the test short.
  ValidationOptions parallel = options;
  parallel.checkSelfIntersections = false;
  auto runPoly = [&] {
    ValidationResultList l;
    parallel.ValidatePolyMesh(bothPoly, l);
    return AsVector(l);
  };
  const auto tri1 = WithThreads(1, [&] { return runTri(options); });
  const auto tri8 = WithThreads(8, [&] { return runTri(parallel); });
  std::vector<ValidationResult> tri1WithoutSearch;
  for (const auto& r : tri1)
    if (r.errorType != ET::FaceSelfIntersect) tri1WithoutSearch.push_back(r);
  EXPECT_EQ(tri1WithoutSearch, tri8);
  EXPECT_EQ(tri1WithoutSearch, WithThreads(1, [&] { return runTri(parallel); }));
  EXPECT_EQ(WithThreads(1, runPoly), WithThreads(8, runPoly));
  // Every kept pair joins an original face with a copy face, and keys ascend
  // (a face keys at most one pair).
  int pairs = 0, lastKey = -1;
  for (const auto& r : tri1)
    if (r.errorType == ET::FaceSelfIntersect) {
      ++pairs;
      EXPECT_TRUE(r.faceIndex[0] < tri.numFaces && r.faceIndex[1] >= tri.numFaces);
      EXPECT_LT(lastKey, r.faceIndex[0]);
      lastKey = r.faceIndex[0];
    }
  EXPECT_GT(pairs, 100);
}

}  // namespace
