// The indexed views of a mesh used by the text writers: the plain view and
// the split per texture with merged texture coordinates and colours.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../../mesh/mesh_test_support.h"
#include "Unit_Assert.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_MeshWriter_Preprocessor_Default.h"
#include "Unit_QGM_MeshWriter_Preprocessor_TexCoords.h"

namespace {

// Copies the four integers stored per face, three corner indices and a closing -1. A null pointer
// becomes an empty vector, so a missing entry shows up as a failed comparison rather than a crash.
std::vector<std::int32_t> Four(const std::int32_t* P) {
  return P == nullptr ? std::vector<std::int32_t>{} : std::vector<std::int32_t>(P, P + 4);
}

// Two quads side by side, four faces:
//  3---4---5
//  | / | / |
//  0---1---2
std::unique_ptr<TQGM_BasicMesh> Strip() {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Mesh, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
               {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}});
  return Mesh;
}

// Writes the texture id and three corner coordinates into the record of a face, so UV must hold at
// least three pairs. The ASSERT leaves just this helper, not the calling test, and requires the
// void return type.
void SetUV(TQGM_MeshInformation_TexCoords* Info, std::int32_t Face, std::uint16_t Id,
           std::vector<std::array<float, 2>> UV) {
  TQGM_TexCoordRecord* R = Info->GetRecord(Face);
  ASSERT_NE(R, nullptr);
  R->TextureId = Id;
  for (std::size_t k = 0; k < 3; ++k) {
    R->UV[k][0] = UV[k][0];
    R->UV[k][1] = UV[k][1];
  }
}

}  // namespace

TEST(WriterPreprocessor, DefaultViewSkipsDeletedFacesAndUsesNodeIndices) {
  auto Mesh = Strip();
  Mesh->GetFace(1)->edge0 = QGM_DeletedEdge();  // a deleted face stays in the mesh
  auto P = TQGM_Writer_Preprocessor_Default::Create(Mesh.get());
  EXPECT_EQ(P->GetSubMeshCount(), 1);
  // This view does not compact its vertices: all six nodes count, although node 3 is used by the
  // deleted face alone.
  EXPECT_EQ(P->GetVertexCount(), 6);
  ASSERT_EQ(P->GetFaceCount(), 3);
  // The remaining faces close up over the gap, so position 1 holds mesh face 2 and position 2
  // holds mesh face 3.
  EXPECT_EQ(P->GetFace(1), Mesh->GetFace(2));
  EXPECT_EQ(P->GetFace(3), nullptr);
  EXPECT_EQ(P->GetVertex(6), nullptr);
  const std::vector<std::int32_t> Expected[] = {{0, 1, 4, -1}, {1, 2, 5, -1}, {1, 5, 4, -1}};
  for (std::int32_t f = 0; f < 3; ++f) {
    const TQGM_FaceNodes N = QGM_GetFaceNodes(P->GetFace(f));
    // The expected indices come from the tags of the face's own nodes, so a face and its index
    // entry cannot drift apart unnoticed.
    EXPECT_EQ(Four(P->GetFaceVertexIndices(f)), (std::vector<std::int32_t>{N[0]->tag, N[1]->tag, N[2]->tag, -1}));
    // The array packs four integers per face, so face f starts at 4 * f; face 2 starts at element
    // 8.
    EXPECT_EQ(Four(P->GetFaceVertexIndexArray() + 4 * f), Four(P->GetFaceVertexIndices(f)));
  }
  EXPECT_EQ(P->GetFaceVertexIndices(-1), nullptr);
  EXPECT_FALSE(P->HasTextureCoordinates() || P->HasColors() || P->HasTransparentColors());
  EXPECT_EQ(P->GetTextureCoordinate(0), nullptr);
  EXPECT_EQ(P->GetFaceTextureCoordinateIndexArray(), nullptr);
  EXPECT_EQ(P->GetColor(0), 0u);
}

TEST(WriterPreprocessor, MeshWithoutValidFaces) {
  TQGM_BasicMesh Empty;
  EXPECT_EQ(TQGM_Writer_Preprocessor_Default::Create(&Empty)->GetFaceCount(), 0);
  auto Mesh = Strip();
  for (std::int32_t f = 0; f < 4; ++f) Mesh->GetFace(f)->edge0 = QGM_DeletedEdge();
  auto* Colors = new TQGM_MeshInformation_ColoredNodes(4);
  Mesh->AddInformation(Colors);
  // With all faces deleted the textured view has no part to select, not even an empty one.
  EXPECT_EQ(TQGM_Writer_Preprocessor_TexCoords::Create(Mesh.get(), nullptr, Colors)->GetSubMeshCount(), 0);
  EXPECT_EQ(TQGM_Writer_Preprocessor_Default::Create(Mesh.get())->GetFaceCount(), 0);
}

TEST(WriterPreprocessor, CornerColoursOnly) {
  auto Mesh = Strip();
  auto* Colors = new TQGM_MeshInformation_ColoredNodes(4);
  Mesh->AddInformation(Colors);
  Colors->SetColors(0, 0xFF0000FF, 0xFF00FF00, 0xFF0000FF);
  // Face 1 repeats the colours of face 0 and is deleted below, before the view is built.
  Colors->SetColors(1, 0xFF0000FF, 0xFF00FF00, 0xFF0000FF);
  Colors->SetColors(2, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF);
  Colors->SetColors(3, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF);
  Mesh->GetFace(1)->edge0 = QGM_DeletedEdge();
  auto P = TQGM_Writer_Preprocessor_TexCoords::Create(Mesh.get(), nullptr, Colors);
  // Before a part is selected everything reads as empty.
  EXPECT_EQ(P->GetVertexCount(), 0);
  EXPECT_EQ(P->GetFaceCount(), 0);
  EXPECT_EQ(P->GetColorCount(), 0);
  EXPECT_EQ(P->GetFaceVertexIndexArray(), nullptr);
  EXPECT_EQ(P->GetFaceColorIndexArray(), nullptr);
  EXPECT_EQ(P->GetSubMeshTexture(), nullptr);
  // Reading a vertex out of range throws in this view, whereas the default view returns null for
  // it.
  EXPECT_THROW(P->GetVertex(0), EGeneralException);

  ASSERT_EQ(P->GetSubMeshCount(), 1);
  P->SelectSubMesh(5);  // out of range: nothing changes
  EXPECT_EQ(P->GetFaceCount(), 0);
  P->SelectSubMesh(0);
  ASSERT_EQ(P->GetFaceCount(), 3);
  EXPECT_TRUE(P->HasColors());
  EXPECT_FALSE(P->HasTransparentColors());
  EXPECT_FALSE(P->HasTextureCoordinates());
  EXPECT_EQ(P->GetTextureCoordinateCount(), 1);  // (0, 0) only
  // Vertices in order of first use: nodes 0, 1, 4, 2, 5 (node 3 only in the deleted face).
  ASSERT_EQ(P->GetVertexCount(), 5);
  const std::int32_t Nodes[] = {0, 1, 4, 2, 5};
  // Face 0 (0, 1, 4) supplies vertices 0 to 2, face 2 (1, 2, 5) adds nodes 2 and 5, and face 3 (1,
  // 5, 4) adds nothing new.
  for (std::int32_t v = 0; v < 5; ++v) EXPECT_EQ(P->GetVertexNodeIndex(v), Nodes[v]);
  EXPECT_THROW(P->GetVertexNodeIndex(5), EGeneralException);
  // The nine corners of the valid faces use three different colours, each stored once in order of
  // first use.
  EXPECT_EQ(P->GetColorCount(), 3);
  EXPECT_EQ(P->GetColor(0), 0xFF0000FFu);
  EXPECT_EQ(P->GetColor(1), 0xFF00FF00u);
  EXPECT_EQ(P->GetColor(2), 0xFFFF0000u);
  // A colour index past the end reads as 0 instead of throwing.
  EXPECT_EQ(P->GetColor(3), 0u);
  // The first and third corners of face 0 have the same colour and so share entry 0.
  EXPECT_EQ(Four(P->GetFaceColorIndices(0)), (std::vector<std::int32_t>{0, 1, 0, -1}));
  // Position 1 is mesh face 2: its first corner brings the new colour 0xFFFF0000 as entry 2, and
  // the other two reuse entry 0.
  EXPECT_EQ(Four(P->GetFaceColorIndices(1)), (std::vector<std::int32_t>{2, 0, 0, -1}));
  // Without texture information each corner points at the single (0, 0) entry.
  EXPECT_EQ(Four(P->GetFaceTextureCoordinateIndices(2)), (std::vector<std::int32_t>{0, 0, 0, -1}));
  EXPECT_EQ(P->GetFaceColorIndices(3), nullptr);
  for (std::int32_t f = 0; f < 3; ++f) {
    const std::int32_t* V = P->GetFaceVertexIndices(f);
    const TQGM_FaceNodes N = QGM_GetFaceNodes(P->GetFace(f));
    // A compact vertex index has to lead back to the very node that the face refers to.
    for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(P->GetVertex(V[k]), N[static_cast<std::size_t>(k)]);
  }
}

TEST(WriterPreprocessor, ColourFlags) {
  struct TCase {
    std::uint32_t Color;
    bool Has, Transparent;
  };
  // The value 0 means no colour, so it is not transparent either, although its top byte is zero.
  // The other values count as transparent when the top byte is below 0xFF; 0x00FFFFFF and
  // 0x80000000 are, 0xFF123456 is not.
  const TCase Cases[] = {{0x00FFFFFF, true, true}, {0, false, false}, {0xFF123456, true, false}, {0x80000000, true, true}};
  for (const TCase& C : Cases) {
    auto Mesh = Strip();
    auto* Colors = new TQGM_MeshInformation_ColoredNodes(4);
    Mesh->AddInformation(Colors);
    for (std::int32_t f = 0; f < 4; ++f) Colors->SetColors(f, C.Color, C.Color, C.Color);
    auto P = TQGM_Writer_Preprocessor_TexCoords::Create(Mesh.get(), nullptr, Colors);
    P->SelectSubMesh(0);
    EXPECT_EQ(P->HasColors(), C.Has) << std::hex << C.Color;
    EXPECT_EQ(P->HasTransparentColors(), C.Transparent) << std::hex << C.Color;
    // All twelve corners merge into one entry, also for the value 0. The count therefore does not
    // tell whether the part has colours; HasColors does.
    EXPECT_EQ(P->GetColorCount(), 1);
  }
}

TEST(WriterPreprocessor, SubMeshesPerTextureAndMergedCoordinates) {
  auto Mesh = Strip();
  auto* Info = new TQGM_MeshInformation_TexCoords(4);
  Mesh->AddInformation(Info);
  // AddTexture numbers the textures from 1, and the ids used in the records below rely on that.
  for (std::int32_t t = 1; t <= 3; ++t) ASSERT_EQ(Info->AddTexture()->Id, t);
  // Face 0 without texture, faces 1 and 3 on texture 3, face 2 on texture 1;
  // texture 2 has no face.
  SetUV(Info, 1, 3, {{0.5f, 0.25f}, {0.5000001f, 0.25f}, {0, 0}});
  SetUV(Info, 2, 1, {{0.5f, 0.5f}, {1, 1}, {0.5f, 0.5f}});
  SetUV(Info, 3, 3, {{0.500001f, 0.25f}, {1, 0}, {0.25f, 0.75f}});
  auto P = TQGM_Writer_Preprocessor_TexCoords::Create(Mesh.get(), Info, nullptr);
  // One part holds the untextured face and one each belongs to textures 1 and 3; texture 2 gets
  // none because no face uses it.
  ASSERT_EQ(P->GetSubMeshCount(), 3);
  const std::int32_t Ids[] = {0, 1, 3};
  const std::int32_t Faces[] = {1, 1, 2};
  for (std::int32_t s = 0; s < 3; ++s) {
    P->SelectSubMesh(s);
    EXPECT_EQ(P->GetFaceCount(), Faces[s]);
    // A null texture marks the untextured part, which is mapped to 0 here so that it can be
    // compared with the ids.
    EXPECT_EQ(P->GetSubMeshTexture() == nullptr ? 0 : P->GetSubMeshTexture()->Id, Ids[s]);
    EXPECT_FALSE(P->HasColors());
    EXPECT_EQ(P->GetColorCount(), 0);
    EXPECT_EQ(P->GetFaceColorIndices(0), nullptr);
  }
  P->SelectSubMesh(0);
  // The answer belongs to the selected part: the mesh has texture coordinates, but the untextured
  // part reports none.
  EXPECT_FALSE(P->HasTextureCoordinates());
  EXPECT_EQ(P->GetFaceVertexIndices(0)[0], 0);

  P->SelectSubMesh(2);
  EXPECT_TRUE(P->HasTextureCoordinates());
  // (0, 0) first, then (0.5, 0.25) shared by 0.5, 0.5000001 and 0.500001
  // (keys 51200), then (1, 0) and (0.25, 0.75).
  ASSERT_EQ(P->GetTextureCoordinateCount(), 4);
  const float Expected[][2] = {{0, 0}, {0.5f, 0.25f}, {1, 0}, {0.25f, 0.75f}};
  for (std::int32_t i = 0; i < 4; ++i) {
    // The comparison is exact, so the merged entry must be 0.5 itself and not one of the nearby
    // values that fell together with it.
    EXPECT_EQ(P->GetTextureCoordinate(i)[0], Expected[i][0]);
    EXPECT_EQ(P->GetTextureCoordinate(i)[1], Expected[i][1]);
  }
  EXPECT_EQ(P->GetTextureCoordinate(4), nullptr);
  // Corners 0.5 and 0.5000001 of face 1 both map to entry 1, and its (0, 0) corner uses the entry
  // that is present from the start.
  EXPECT_EQ(Four(P->GetFaceTextureCoordinateIndices(0)), (std::vector<std::int32_t>{1, 1, 0, -1}));
  // The 0.500001 of face 3 also lands on entry 1; its other two corners add entries 2 and 3.
  EXPECT_EQ(Four(P->GetFaceTextureCoordinateIndices(1)), (std::vector<std::int32_t>{1, 2, 3, -1}));
  EXPECT_EQ(Four(P->GetFaceTextureCoordinateIndexArray() + 4), Four(P->GetFaceTextureCoordinateIndices(1)));
  // Faces 1 (0, 4, 3) and 3 (1, 5, 4): compact vertices 0..4 in first use.
  EXPECT_EQ(Four(P->GetFaceVertexIndices(0)), (std::vector<std::int32_t>{0, 1, 2, -1}));
  // Nodes 1 and 5 are new and become vertices 3 and 4, while node 4 is already vertex 1.
  EXPECT_EQ(Four(P->GetFaceVertexIndices(1)), (std::vector<std::int32_t>{3, 4, 1, -1}));
  EXPECT_EQ(P->GetVertexNodeIndex(3), 1);
}

TEST(WriterPreprocessor, FacesOfUnknownTexturesAndIdZeroTexturesAreWrittenOnce) {
  auto Mesh = Strip();
  auto* Info = new TQGM_MeshInformation_TexCoords(4);
  Mesh->AddInformation(Info);
  Info->AddTexture();                    // id 1
  Info->AddTextureWithID(0);             // an id-0 texture must not repeat the untextured faces
  SetUV(Info, 1, 7, {{0, 0}, {0, 0}, {0, 0}});  // id 7: no texture
  SetUV(Info, 2, 1, {{0, 0}, {1, 0}, {1, 1}});
  auto P = TQGM_Writer_Preprocessor_TexCoords::Create(Mesh.get(), Info, nullptr);
  // The two parts are the untextured faces and texture 1; the texture with id 0 adds no part of
  // its own.
  ASSERT_EQ(P->GetSubMeshCount(), 2);
  std::int32_t Total = 0;
  for (std::int32_t s = 0; s < 2; ++s) {
    P->SelectSubMesh(s);
    Total += P->GetFaceCount();
  }
  // The three are faces 0 and 3 without texture and face 2 on texture 1. Face 1, whose id 7
  // matches no texture, is counted in neither part.
  EXPECT_EQ(Total, 3);
}
