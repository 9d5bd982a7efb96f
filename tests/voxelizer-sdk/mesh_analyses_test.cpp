// Whole-mesh analyses and face passes through the function table:
// reorientation, edge analysis, quality statistics, patches, components,
// inner shells, face masks, deletion and addition of faces.
#include "mesh_table.h"

using namespace meshtable;

namespace {

struct TopologyCase {
  const char* name;
  Arrays mesh;
  double angle;
  int boundary, nonManifold, folded;
};

// Two triangles sharing the edge 0-1, the second folded flat onto the first
// with consistent orientation (normals opposite):  2 and 3 both above 0-1.
Arrays FoldedPair() {
  Arrays a;
  a.coords = {0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, 0.9, 0};
  a.corners = {0, 1, 2, 1, 0, 3};
  return a;
}

}  // namespace

TEST(TriMeshAnalyses, EdgeCountsOfSmallShapes) {
  Arrays triangle;
  triangle.coords = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  triangle.corners = {0, 1, 2};
  // A fan of three triangles on one edge (0-1): one non-manifold edge.
  Arrays fin = Tetrahedron();
  fin.coords.insert(fin.coords.end(), {0.5, -1, 0.5});
  fin.corners.insert(fin.corners.end(), {1, 0, 4});
  const std::vector<TopologyCase> cases = {
      {"triangle", triangle, 30.0, 3, 0, 0},
      {"tetrahedron", Tetrahedron(), 30.0, 0, 0, 0},
      {"folded pair", FoldedPair(), 5.0, 4, 0, 1},
      {"box", Box(0, 1), 30.0, 0, 0, 0},
      {"fin", fin, 30.0, 2, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh(c.mesh);
    int32_t b = -1, n = -1, f = -1;
    EXPECT_EQ(Api().MeshAnalyzeTopology(mesh.get(), &b, &n, &f, c.angle), c.boundary + c.nonManifold + c.folded);
    EXPECT_EQ(b, c.boundary);
    EXPECT_EQ(n, c.nonManifold);
    EXPECT_EQ(f, c.folded);
  }
}

TEST(TriMeshAnalyses, QualityStatisticsOfEquilateralTriangles) {
  Mesh mesh(Icosphere(0));  // every face equilateral
  const double thresholds[2] = {2.0, 10.0};
  double stats[7] = {-1, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(Api().MeshAnalyzeWithValues(mesh.get(), stats, 2, thresholds), 0);
  const double aspect = 2.0 / std::sqrt(3.0);
  EXPECT_EQ(stats[0] + stats[1] + stats[2], 0.0);
  EXPECT_NEAR(stats[3], aspect, 1e-9);
  EXPECT_NEAR(stats[4], aspect, 1e-9);
  EXPECT_EQ(stats[5], 0.0);
  EXPECT_EQ(stats[6], 0.0);
  // A needle counts in both bins at or below its aspect.
  Arrays needle;
  needle.coords = {0, 0, 0, 10, 0, 0, 5, 0.1, 0};
  needle.corners = {0, 1, 2};
  Mesh thin(needle);
  EXPECT_EQ(Api().MeshAnalyzeWithValues(thin.get(), stats, 2, thresholds), 3);
  EXPECT_NEAR(stats[3], 100.0, 1e-9);
  EXPECT_EQ(stats[5], 1.0);
  EXPECT_EQ(stats[6], 1.0);
}

TEST(TriMeshAnalyses, CubePatchesFollowTheFeatureAngle) {
  Mesh cube(Box(0, 1));
  ASSERT_EQ(Api().MeshSegmentPatches(cube.get(), 30.0), 6);
  const Arrays a = cube.Read();
  std::set<int32_t> seen;
  for (int p = 0; p < 6; ++p) {
    ASSERT_EQ(Api().MeshGetPatchSize(cube.get(), p), 2);
    const int32_t* faces = Api().MeshGetPatchFaces(cube.get(), p);
    ASSERT_NE(faces, nullptr);
    // Both faces of a patch lie in one side of the cube: they share an axis value.
    int common = 0;
    for (int axis = 0; axis < 3; ++axis) {
      std::set<double> values;
      for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k) values.insert(a.point(a.corners[3 * faces[i] + k])[axis]);
      common += values.size() == 1;
    }
    EXPECT_EQ(common, 1);
    seen.insert(faces, faces + 2);
  }
  EXPECT_EQ(seen.size(), 12u);
  EXPECT_EQ(Api().MeshSegmentPatches(cube.get(), 100.0), 1);
  EXPECT_EQ(Api().MeshGetPatchSize(cube.get(), 0), 12);
}

TEST(TriMeshAnalyses, ComponentsNumberedByTheirLowestVertex) {
  Mesh mesh(Append(Tetrahedron(0.0), Tetrahedron(5.0)));
  const int32_t* labels = Api().MeshLabelComponents(mesh.get());
  ASSERT_NE(labels, nullptr);
  const Arrays a = mesh.Read();
  for (int f = 0; f < a.triangles(); ++f) {
    const bool second = a.point(a.corners[3 * f])[0] > 2.0;
    EXPECT_EQ(labels[f], second ? 1 : 0) << "face " << f;
  }
}

TEST(TriMeshAnalyses, InnerReversedBoxIsRemoved) {
  Arrays inner = Box(0.25, 0.75);
  for (int t = 0; t < inner.triangles(); ++t) std::swap(inner.corners[3 * t], inner.corners[3 * t + 1]);
  Mesh mesh(Append(Box(0, 1), inner));
  EXPECT_EQ(Api().MeshRemoveInnerShells(mesh.get()), 2);
  const Arrays a = mesh.Read();
  EXPECT_EQ(a.triangles(), 12);
  EXPECT_EQ(a.vertices(), 8);
  for (double x : a.coords) EXPECT_TRUE(x == 0.0 || x == 1.0);
  EXPECT_TRUE(ClosedAndOriented(a));
  // A mesh without inner shells keeps everything.
  Mesh single(Box(0, 1));
  EXPECT_EQ(Api().MeshRemoveInnerShells(single.get()), 1);
  EXPECT_EQ(Api().MeshGetTriangleCount(single.get()), 12);
}

TEST(TriMeshAnalyses, OrientFacesMakesTheBunnyConsistent) {
  const Arrays bunny = FromSample("bunny.obj");
  ASSERT_TRUE(ClosedAndOriented(Mesh(bunny).Read()));
  Arrays scrambled = bunny;
  for (int t = 0; t < scrambled.triangles(); t += 7) std::swap(scrambled.corners[3 * t], scrambled.corners[3 * t + 1]);
  Mesh mesh(scrambled);
  const double volumeBefore = std::fabs(SignedVolume(Mesh(bunny).Read()));
  Api().MeshOrientFaces(mesh.get());
  const Arrays a = mesh.Read();
  EXPECT_EQ(a.triangles(), bunny.triangles());
  EXPECT_TRUE(ClosedAndOriented(a));
  EXPECT_NEAR(std::fabs(SignedVolume(a)), volumeBefore, 1e-9 * volumeBefore);
}

TEST(TriMeshAnalyses, OrientFacesLeavesAConsistentMeshAlone) {
  // Two components; face order does not follow the fans around vertices.
  Arrays two = Append(Icosphere(1), Box(3, 4));
  Mesh mesh(two);
  const Arrays before = mesh.Read();
  Api().MeshOrientFaces(mesh.get());
  EXPECT_EQ(mesh.Read().corners, before.corners);
}

TEST(TriMeshAnalyses, FaceMaskGrowsOverSharedVerticesAndKeepsFaces) {
  Mesh tetra(Tetrahedron());
  const uint8_t one[4] = {1, 0, 0, 0};
  Api().MeshSetFaceMask(tetra.get(), one);
  Api().MeshGrowFaceMask(tetra.get());
  Api().MeshKeepMaskedFaces(tetra.get());
  EXPECT_EQ(Api().MeshGetTriangleCount(tetra.get()), 4);

  // Two tetrahedra: the mask grows over the first only; the second goes.
  Mesh two(Append(Tetrahedron(0.0), Tetrahedron(5.0)));
  const Arrays before = two.Read();
  std::vector<uint8_t> mask(8, 0);
  for (int f = 0; f < 8; ++f)
    if (before.point(before.corners[3 * f])[0] < 2.0) {
      mask[f] = 1;
      break;
    }
  Api().MeshSetFaceMask(two.get(), mask.data());
  Api().MeshGrowFaceMask(two.get());
  Api().MeshKeepMaskedFaces(two.get());
  const Arrays after = two.Read();
  EXPECT_EQ(after.triangles(), 4);
  for (int32_t c : after.corners) EXPECT_LT(after.point(c)[0], 2.0);
}

TEST(TriMeshAnalyses, KeepMaskedFacesNeedsACurrentMask) {
  Mesh mesh(Tetrahedron());
  Api().MeshKeepMaskedFaces(mesh.get());  // no mask set
  EXPECT_EQ(Api().MeshGetTriangleCount(mesh.get()), 4);
  const uint8_t none[4] = {0, 0, 0, 0};
  Api().MeshSetFaceMask(mesh.get(), none);
  const double more[9] = {0, 0, 0, 2, 0, 0, 0, 2, 0};
  const int32_t tri[3] = {0, 1, 2};
  Api().MeshAddTriangles(mesh.get(), 1, tri, 3, more, nullptr);  // the mask is now one face short
  Api().MeshKeepMaskedFaces(mesh.get());
  EXPECT_EQ(Api().MeshGetTriangleCount(mesh.get()), 5);
}

TEST(TriMeshAnalyses, AddTrianglesTagsByPositionInTheCall) {
  Mesh mesh(Tetrahedron());
  // Inside the mesh's box, so that equal points merge.
  const double coords[12] = {0, 0, 0.5, 0.5, 0, 0.5, 0, 0.5, 0.5, 0.5, 0.5, 0.5};
  const int32_t corners[6] = {0, 1, 2, 1, 3, 2};
  Api().MeshAddTriangles(mesh.get(), 2, corners, 4, coords, nullptr);
  Arrays a = mesh.Read();
  ASSERT_EQ(a.triangles(), 6);
  EXPECT_EQ(a.tags[4], 0);
  EXPECT_EQ(a.tags[5], 1);
  EXPECT_EQ(a.vertices(), 4 + 4);  // corners shared within the call merge
  const int32_t tags[2] = {70, 71};
  Api().MeshAddTriangles(mesh.get(), 2, corners, 4, coords, tags);
  a = mesh.Read();
  ASSERT_EQ(a.triangles(), 8);
  EXPECT_EQ(a.tags[6], 70);
  EXPECT_EQ(a.tags[7], 71);
  EXPECT_EQ(a.vertices(), 8);  // the same points merge with the existing ones
}

TEST(TriMeshAnalyses, BadFaceInputChangesNothing) {
  Mesh mesh(Box(0, 1));
  const Arrays before = mesh.Read();
  Api().MeshDeleteFace(mesh.get(), 1000000000);
  Api().MeshDeleteFace(mesh.get(), -1);
  Api().MeshCompact(mesh.get());
  EXPECT_EQ(mesh.Read().corners, before.corners);
  const double coords[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const int32_t negative[6] = {0, 1, -5, -1, 0, 1};
  Api().MeshAddTriangles(mesh.get(), 2, negative, 3, coords, nullptr);
  EXPECT_EQ(Api().MeshGetTriangleCount(mesh.get()), 12);
  Api().MeshAddTriangles(mesh.get(), 1, nullptr, 3, coords, nullptr);
  Api().MeshSetFaceMask(mesh.get(), nullptr);
  Api().MeshGrowFaceMask(mesh.get());
  EXPECT_EQ(Api().MeshAnalyzeWithValues(mesh.get(), nullptr, 3, nullptr), 0);
  EXPECT_EQ(Api().MeshAnalyzeTopology(mesh.get(), nullptr, nullptr, nullptr, 30.0), 0);
  EXPECT_EQ(mesh.Read().corners, before.corners);
  // A face deleted in range goes at the next compaction.
  Api().MeshDeleteFace(mesh.get(), 0);
  Api().MeshCompact(mesh.get());
  EXPECT_EQ(Api().MeshGetTriangleCount(mesh.get()), 11);
}
