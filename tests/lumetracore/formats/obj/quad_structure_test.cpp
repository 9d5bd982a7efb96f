// The quad structure behind the writer's quad output, on meshes read from
// small OBJ texts (quads carry face-group records) with records edited.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_MeshInformation_FaceGroups.h"
#include "Unit_QGM_MeshQuadStructure.h"
#include "Unit_QGM_Mesh_OBJ.h"

namespace {

std::unique_ptr<TQGM_Mesh_OBJFile> Read(const std::string& text) {
  TFastMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  stream.SetPosition(0);
  return TQGM_Mesh_OBJFile::CreateFromStream(&stream, nullptr, nullptr);
}

// Two unit squares side by side (quads 1 2 5 4 and 2 3 6 5) and a triangle.
const char* const kTwoQuadsAndATriangle =
    "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 0\nv 1 1 0\nv 2 1 0\nv 0 0 1\n"
    "f 1 2 5 4\nf 2 3 6 5\nf 1 7 2\n";

TQGM_MeshInformation_FaceGroups* Groups(TQGM_Mesh_OBJFile& mesh) {
  return static_cast<TQGM_MeshInformation_FaceGroups*>(mesh.GetInformation(11));
}

// Node indices of a quad rotated to start at its smallest one.
std::array<std::int32_t, 4> Canonical(const TMeshQuad& q) {
  std::array<std::int32_t, 4> c;
  for (std::size_t k = 0; k < 4; ++k) c[k] = q.Corners[k]->tag;
  std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
  return c;
}

TEST(MeshQuadStructure, QuadsComeBackInTheirWinding) {
  auto mesh = Read(kTwoQuadsAndATriangle);
  const TMeshQuadStructure quads(mesh.get());
  ASSERT_EQ(quads.GetQuadCount(), 2);
  ASSERT_EQ(quads.GetTriangleCount(), 1);
  EXPECT_EQ(quads.GetTriangle(0), mesh->GetFace(4));
  EXPECT_EQ(Canonical(*quads.GetQuad(0)), (std::array<std::int32_t, 4>{0, 1, 4, 3}));
  EXPECT_EQ(Canonical(*quads.GetQuad(1)), (std::array<std::int32_t, 4>{1, 2, 5, 4}));
  EXPECT_EQ(quads.GetQuad(2), nullptr);
  EXPECT_THROW(quads.GetTriangle(1), EGeneralException);
}

TEST(MeshQuadStructure, OtherRunsAreLeftOver) {
  struct TCase {
    const char* Name;
    void (*Edit)(TQGM_Mesh_OBJFile& mesh);
    std::int32_t Quads, Triangles;
  };
  const TCase cases[] = {
      // Face 2 joins the first quad's run: three faces, and face 3 alone.
      {"run of three", [](TQGM_Mesh_OBJFile& m) { *Groups(m)->GetRecord(2) = *Groups(m)->GetRecord(0); }, 0, 5},
      // Face 1 leaves the first quad's run: faces 0 and 1 are alone.
      {"pair broken", [](TQGM_Mesh_OBJFile& m) { Groups(m)->GetRecord(1)->Element = 7; }, 1, 3},
      // Faces 1 (nodes 0 3 4) and 2 (nodes 1 2 5) get equal records but
      // share no edge; faces 0 and 3 are alone.
      {"no shared edge",
       [](TQGM_Mesh_OBJFile& m) {
         Groups(m)->GetRecord(0)->Element = 8;
         *Groups(m)->GetRecord(2) = *Groups(m)->GetRecord(1);
       },
       0, 5},
      {"deleted half",
       [](TQGM_Mesh_OBJFile& m) {
         TQGM_Face* f = m.GetFace(0);
         for (std::int32_t k = 0; k < 3; ++k) m.UnlinkFaceFromEdge(f, QGM_GetFaceEdge(f, k));
         f->edge0 = f->edge1 = f->edge2 = QGM_DeletedEdge();
       },
       1, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto mesh = Read(kTwoQuadsAndATriangle);
    c.Edit(*mesh);
    const TMeshQuadStructure quads(mesh.get());
    EXPECT_EQ(quads.GetQuadCount(), c.Quads);
    EXPECT_EQ(quads.GetTriangleCount(), c.Triangles);
    for (std::int32_t i = 0; i < quads.GetTriangleCount(); ++i) EXPECT_TRUE(QGM_IsFaceValid(quads.GetTriangle(i)));
  }
}

TEST(MeshQuadStructure, WithoutFaceGroupsEverythingIsATriangle) {
  auto mesh = Read("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
  const TMeshQuadStructure quads(mesh.get());
  EXPECT_EQ(quads.GetQuadCount(), 0);
  EXPECT_EQ(quads.GetTriangleCount(), 2);
}

}  // namespace
