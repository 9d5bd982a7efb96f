// Meshes and vertex normals from the flat triangle and quad lists the
// remeshers exchange.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "Mesh/mesh_topology.h"
#include "Mesh/mesh_utils.h"

using Nomo::GeVector3;
using Nomo::ListPoint3;
using Nomo::MeshTopology;

TEST(MeshLists, EmptyListsGiveAnEmptyMeshAndNoNormals) {
  MeshTopology mesh;
  // A vertex left in the mesh shows that building from lists replaces the old content, even when
  // the lists are empty.
  mesh.add_vertex(Nomo::GePoint3<float>(1, 2, 3));
  Nomo::mesh_from_triangle_list(mesh, {}, {});
  EXPECT_EQ(mesh.num_vertices(), 0);
  EXPECT_EQ(mesh.num_faces(), 0);
  EXPECT_TRUE(mesh.maintain_vertex_neighbours());
  EXPECT_TRUE(Nomo::triangle_list_vertex_normals({}, {}).empty());
}

TEST(MeshLists, NormalsAreAreaWeightedAndAnUnusedPositionKeepsZero) {
  // Vertex 0 is shared by a triangle of area 2 facing +z and one of area
  // 0.5 facing +x; vertex 5 is used by nothing.
  const std::vector<ListPoint3> positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 1, 0}, {0, 0, 1}, {7, 7, 7}};
  const std::vector<int> triangles = {0, 1, 2, 0, 3, 4};
  const std::vector<GeVector3<float>> normals = Nomo::triangle_list_vertex_normals(positions, triangles);
  ASSERT_EQ(normals.size(), 6u);
  // The area-weighted sum at vertex 0 is 2 * (0, 0, 1) + 0.5 * (1, 0, 0) = (0.5, 0, 2), whose
  // squared length is 0.25 + 4.
  const float length = std::sqrt(0.25f + 4.0f);
  EXPECT_NEAR(normals[0].x, 0.5f / length, 1e-6);
  EXPECT_NEAR(normals[0].y, 0.0f, 1e-6);
  EXPECT_NEAR(normals[0].z, 2.0f / length, 1e-6);
  EXPECT_EQ(normals[1], GeVector3<float>(0, 0, 1));
  EXPECT_EQ(normals[3], GeVector3<float>(1, 0, 0));
  // With no triangle the sum is zero and must stay zero; dividing by its length would give NaN.
  EXPECT_EQ(normals[5], GeVector3<float>(0, 0, 0));
}

TEST(MeshLists, QuadListsGiveFourVertexFacesWithUpToDateRings) {
  // Two quads side by side (0 1 4 3, 1 2 5 4) and a quad-dominant triangle
  // (2 6 5 5) that repeats its last index; a trailing partial group is
  // ignored.
  const std::vector<ListPoint3> positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0},
                                             {1, 1, 0}, {2, 1, 0}, {3, 0, 0}};
  MeshTopology mesh;
  // Fourteen indices make three groups of four, with 0, 1 left over. The group 2 6 5 5 becomes the
  // triangle {2, 6, 5}, so no face carries a repeated corner.
  Nomo::mesh_from_quad_list(mesh, positions, {0, 1, 4, 3, 1, 2, 5, 4, 2, 6, 5, 5, 0, 1});
  ASSERT_EQ(mesh.num_vertices(), 7);
  ASSERT_EQ(mesh.num_faces(), 3);
  EXPECT_EQ(mesh.face(0), (std::vector<int>{0, 1, 4, 3}));
  EXPECT_EQ(mesh.face(1), (std::vector<int>{1, 2, 5, 4}));
  EXPECT_EQ(mesh.face(2), (std::vector<int>{2, 6, 5}));
  EXPECT_EQ(mesh.vertex(6), Nomo::GePoint3<float>(3, 0, 0));
  // The lists carry no attributes, so groups and normal indices read as -1.
  EXPECT_EQ(mesh.face_smoothing_group(0), -1);
  EXPECT_EQ(mesh.face_normal_index(0, 0), -1);
  EXPECT_TRUE(mesh.maintain_vertex_neighbours());
  EXPECT_TRUE(mesh.vertex_neighbours_up_to_date());
  EXPECT_EQ(mesh.vertex_neighbours(1).size(), 3u);  // 0, 4, 2 around the shared edge
  EXPECT_EQ(mesh.vertex_neighbours(2).size(), 3u);  // 1, 5, 6

  MeshTopology triangles;
  Nomo::mesh_from_triangle_list(triangles, positions, {0, 1, 4, 0, 4, 3});
  EXPECT_EQ(triangles.num_faces(), 2);
  EXPECT_EQ(triangles.face(1), (std::vector<int>{0, 4, 3}));
}

TEST(MeshLists, AnIndexOutsideThePositionsIsRefused) {
  const std::vector<ListPoint3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Three positions allow indices 0 to 2, so 3 is the first one too large and -1 is below the
  // range.
  for (const std::vector<int>& indices : {std::vector<int>{0, 1, 3}, std::vector<int>{0, -1, 2}}) {
    MeshTopology mesh;
    EXPECT_THROW(Nomo::mesh_from_triangle_list(mesh, positions, indices), std::invalid_argument);
    // The refused list must not leave a face behind.
    EXPECT_EQ(mesh.num_faces(), 0);
    EXPECT_THROW(Nomo::triangle_list_vertex_normals(positions, indices), std::invalid_argument);
  }
  MeshTopology mesh;
  // The quad reader applies the same range check, here to the last index of a group.
  EXPECT_THROW(Nomo::mesh_from_quad_list(mesh, positions, {0, 1, 2, 9}), std::invalid_argument);
}
