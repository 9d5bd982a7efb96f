// Mesh (triangle mesh) operations on small hand-made meshes.
#include <gtest/gtest.h>

#include <orbsdk.h>

namespace {

// 0---1---2
// | \ | \ |
// 3---4---5
Mesh two_quads() {
  Mesh m;
  m.setNumVerts(6);
  const Point3 p[6] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  for (int i = 0; i < 6; ++i) m.verts[i] = p[i];
  m.setNumFaces(4);
  // Each square is cut along its falling diagonal, 0-4 and 1-5, and the corners run
  // counter-clockwise seen from +z. The tests below rely on this exact corner order.
  m.faces[0].setVerts(0, 3, 4);
  m.faces[1].setVerts(0, 4, 1);
  m.faces[2].setVerts(1, 4, 5);
  m.faces[3].setVerts(1, 5, 2);
  return m;
}

}  // namespace

TEST(TriMesh, FaceNormalIsTwiceTheArea) {
  Mesh m = two_quads();
  EXPECT_FLOAT_EQ(Length(m.FaceNormal(0)), 1.0f);
  EXPECT_FLOAT_EQ(Length(m.FaceNormal(0, true)), 1.0f);
  // The triangle's upright side grows from 1 to 2 while its width stays 1, so its area is 1 and
  // the normal's length 2.
  m.verts[3] = Point3(0.0f, -1.0f, 0.0f);
  EXPECT_FLOAT_EQ(Length(m.FaceNormal(0)), 2.0f);
  m.faces[1].v[2] = 99;  // invalid index: no crash, zero normal
  EXPECT_EQ(m.FaceNormal(1), Point3());
}

TEST(TriMesh, DeleteFlaggedFacesKeepsChannelsInStep) {
  Mesh m = two_quads();
  m.setMapSupport(1);
  m.SpecifyNormals()->SetNumFaces(4);
  m.faces[1].flags |= FACE_MARKED_FOR_DELETION;
  m.faces[3].flags |= FACE_MARKED_FOR_DELETION;
  m.faces[2].smGroup = 7;
  m.DeleteFlaggedFaces();
  ASSERT_EQ(m.numFaces, 2);
  EXPECT_EQ(m.faces[1].smGroup, 7u);
  EXPECT_EQ(m.faces[1].v[0], 1u);
  EXPECT_EQ(m.Map(1).fnum, 2);
  // Old face 2 (1, 4, 5) has moved to slot 1, and its map face must move with it.
  EXPECT_EQ(m.Map(1).tf[1].t[2], 5u);
  EXPECT_EQ(m.GetSpecifiedNormals()->GetNumFaces(), 2);
  // Vertex 2 belonged to face 3 alone, yet it stays: deleting faces leaves the vertices as they
  // are.
  EXPECT_EQ(m.numVerts, 6);
}

TEST(TriMesh, DeleteVertSetRenumbers) {
  Mesh m = two_quads();
  BitArray set(6);
  set.Set(2);
  set.Set(3);
  // Vertices 0, 1, 4, 5 become 0, 1, 2, 3, so face (0, 4, 1) turns into (0, 2, 1) and face (1, 4,
  // 5) into (1, 2, 3).
  m.DeleteVertSet(set);
  ASSERT_EQ(m.numVerts, 4);
  // Faces 0 (on 3) and 3 (on 2) go; the others are renumbered.
  ASSERT_EQ(m.numFaces, 2);
  EXPECT_EQ(m.faces[0].v[0], 0u);
  EXPECT_EQ(m.faces[0].v[1], 2u);
  EXPECT_EQ(m.faces[0].v[2], 1u);
  EXPECT_EQ(m.faces[1].v[2], 3u);
  EXPECT_EQ(m.verts[3], Point3(2, 0, 0));
}

TEST(TriMesh, SetNumVertsKeepsVerticesAndSelection) {
  Mesh m = two_quads();
  m.vertSel.Set(4);
  m.setNumVerts(8, true, true);
  EXPECT_EQ(m.verts[4], Point3(1, 0, 0));
  EXPECT_TRUE(m.vertSel[4]);
  EXPECT_EQ(m.vertSel.GetSize(), 8);
  // Without the keep flag even vertices that would still fit are cleared.
  m.setNumVerts(3, false, false);
  EXPECT_EQ(m.verts[0], Point3());
  Mesh copy(m);
  EXPECT_EQ(copy.numVerts, 3);
  EXPECT_FALSE(m.mapSupport(5));
}
