// The "MESH" layout, QCM writing and reading, and STL facets of a mesh.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_STL.h"
#include "stl_test_support.h"

namespace {

// Copies through memcpy because fields need not be aligned: the 64-bit value at 184 + 44 = 228 is
// not on an 8-byte boundary. Offset + sizeof(T) must lie within Bytes.
template <typename T>
T At(const std::string& Bytes, std::size_t Offset) {
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

// The width of T decides the file layout, so header fields name their type explicitly at the call.
template <typename T>
void Append(std::string& Bytes, T Value) {
  Bytes.append(reinterpret_cast<const char*>(&Value), sizeof(T));
}

// The plain size is not known beforehand, so the buffer starts at 64 KiB and grows fourfold, with
// the whole input inflated again each time.
std::string Inflate(const std::string& Compressed) {
  std::string Out(1 << 16, '\0');
  for (;;) {
    // uncompress takes the room available in Size and overwrites it with the length produced, so
    // it is set anew in every round.
    uLongf Size = static_cast<uLongf>(Out.size());
    const int Rc = uncompress(reinterpret_cast<Bytef*>(Out.data()), &Size,
                              reinterpret_cast<const Bytef*>(Compressed.data()), static_cast<uLong>(Compressed.size()));
    if (Rc == Z_OK) {
      Out.resize(Size);
      return Out;
    }
    // Z_BUF_ERROR leads to a retry with more room; other codes end the helper with an exception.
    if (Rc != Z_BUF_ERROR) throw std::runtime_error("inflate failed");
    Out.resize(Out.size() * 4);
  }
}

std::string Deflate(const std::string& Plain) {
  // compressBound gives the largest size the result can have; the string is cut to the real length
  // afterwards.
  uLongf Size = compressBound(static_cast<uLong>(Plain.size()));
  std::string Out(Size, '\0');
  compress2(reinterpret_cast<Bytef*>(Out.data()), &Size, reinterpret_cast<const Bytef*>(Plain.data()),
            static_cast<uLong>(Plain.size()), 9);
  Out.resize(Size);
  return Out;
}

// Returns the bytes as stored, that is, still deflated; tests that look at fields pass them
// through Inflate.
std::string WriteQCM(TQGM_VirtualMesh& Mesh, bool WithTextures = true) {
  TFastMemoryStream S;
  Mesh.SaveToQCMStream(&S, WithTextures, nullptr);
  return StreamBytes(S);
}

std::unique_ptr<TQGM_BasicMesh> ReadQCM(const std::string& Bytes) {
  auto S = MemoryStream(Bytes);
  return TQGM_BasicMesh::CreateFromQCMStream(S.get());
}

// Main header, nodes (already quantised) and faces of a hand-made QCM body.
std::string QCMBody(std::int32_t N, std::int32_t F, const std::vector<std::int32_t>& Nodes,
                    const std::vector<std::int32_t>& Faces) {
  // The header is 88 bytes: the tag, five 32-bit values and 64 zero bytes. N and F are written as
  // given and not taken from the vectors, so a test can make the header disagree with the data.
  // For four nodes and four faces the faces start at 88 + 48 = 136 and the body ends at 184.
  std::string B = "tGcm";
  Append<std::int32_t>(B, 1);
  Append<std::int32_t>(B, 88);
  Append<std::int32_t>(B, N);
  Append<std::int32_t>(B, static_cast<std::int32_t>(88 + 12 * static_cast<std::int64_t>(N)));
  Append<std::int32_t>(B, F);
  B.append(64, '\0');
  for (const std::int32_t V : Nodes) Append(B, V);
  for (const std::int32_t V : Faces) Append(B, V);
  return B;
}

// Coordinates are whole multiples of 0.00001, so 100000 stands for 1.0.
const std::vector<std::int32_t> kTetraNodes = {0, 0, 0, 100000, 0, 0, 0, 100000, 0, 0, 0, 100000};
// The same corner orders as in AddTetraByRecords, so the faces point outward.
const std::vector<std::int32_t> kTetraFaces = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};

// The additional header that follows Body: M pairs, positions, no sections.
std::string WithAdditional(const std::string& Body, std::int32_t M, const std::vector<std::int32_t>& Pairs,
                           const std::string& Slots, const char* Tag = "tGca", std::int32_t Version = 3) {
  // Offsets in this header count from the start of the plain data, not from the header itself, so
  // they depend on the length of Body. The header takes 100 bytes, and the pairs follow at H +
  // 100.
  const auto H = static_cast<std::int64_t>(Body.size());
  std::string B = Body + Tag;
  Append<std::int32_t>(B, Version);
  Append<std::int64_t>(B, H + 100);
  Append<std::int32_t>(B, M);
  Append<std::int64_t>(B, 0);
  Append<std::int64_t>(B, 0);
  // A pair is two 32-bit face indices, so the slot bytes begin 8 x M bytes after the pairs. An
  // offset of 0 says there are none, which is the form of older files.
  Append<std::int64_t>(B, Slots.empty() ? 0 : H + 100 + 8 * M);
  Append<std::int64_t>(B, 0);
  Append<std::int64_t>(B, 0);
  Append<std::int32_t>(B, 0);
  // The scale sits at byte 64 of this header and the move at 68. With 1 and zeros the nodes keep
  // the values of the body.
  Append<float>(B, 1.0f);
  B.append(32, '\0');
  for (const std::int32_t V : Pairs) Append(B, V);
  return B + Slots;
}

// Counts valid edges with exactly the given number of faces: 2 finds joined edges, 1 border edges.
std::int32_t CountEdgesWithFaces(TQGM_VirtualMesh& Mesh, std::int32_t Faces) {
  std::int32_t Count = 0;
  for (std::int32_t i = 0; i < Mesh.GetEdgeCount(); ++i) {
    const TQGM_Edge* E = Mesh.GetEdge(i);
    Count += QGM_IsEdgeValid(E) && QGM_GetEdgeFaceCount(E) == Faces ? 1 : 0;
  }
  return Count;
}

// ---------------------------------------------------------------------------
// "MESH"

TEST(NativeMeshStream, LayoutOfNodesEdgesAndDeletedRecords) {
  TQGM_BasicMesh Mesh;
  Mesh.AddNode()->x = 1.5f;
  Mesh.AddNode()->z = -2.0f;
  Mesh.AddEdge(Mesh.GetNode(1), Mesh.GetNode(0));
  TFastMemoryStream S;
  Mesh.SaveToStream(&S, nullptr);
  const std::string B = StreamBytes(S);
  ASSERT_EQ(B.size(), 416u);
  EXPECT_EQ(B.substr(0, 4), "MESH");
  // After the first value come offset and count of nodes, edges and faces. Two nodes of 12 bytes
  // take 384 to 408, one edge of 8 bytes ends at 416, and the face offset is given even though
  // there are no faces.
  const std::int32_t Header[] = {1, 384, 2, 408, 1, 416, 0};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(At<std::int32_t>(B, 4 + 4 * i), Header[i]) << i;
  EXPECT_EQ(B.substr(32, 352), std::string(352, '\0'));
  EXPECT_FLOAT_EQ(At<float>(B, 384), 1.5f);
  // The z of node 1: 384 + 12 + 8 = 404.
  EXPECT_FLOAT_EQ(At<float>(B, 404), -2.0f);
  // The edge was added from node 1 to node 0, and the file keeps that direction.
  EXPECT_EQ(At<std::int32_t>(B, 408), 1);
  EXPECT_EQ(At<std::int32_t>(B, 412), 0);

  // With a matrix, a face and a deleted edge and face.
  TQGM_BasicMesh Tetra;
  AddTetraByRecords(Tetra);
  // Deleted records must keep their place in the file, because faces name edges by position. They
  // are written as -1 instead of being left out.
  Tetra.GetEdge(5)->node0 = QGM_DeletedNode();
  Tetra.GetFace(3)->edge0 = QGM_DeletedEdge();
  const TMMatrix Move = TMMatrix::CreateTranslation(10, 0, 0);
  TFastMemoryStream T;
  Tetra.SaveToStream(&T, &Move);
  const std::string C = StreamBytes(T);
  ASSERT_EQ(C.size(), 384u + 12 * 4 + 8 * 6 + 12 * 4);
  // Node 1 has x = 1 and the matrix adds 10 while writing.
  EXPECT_FLOAT_EQ(At<float>(C, 384 + 12), 11.0f);
  // Edges start at 384 + 48 = 432 and edge 5 is 40 bytes further. Both its ends are -1, although
  // just node0 carries the marker.
  EXPECT_EQ(At<std::int32_t>(C, 432 + 40), -1);
  EXPECT_EQ(At<std::int32_t>(C, 432 + 44), -1);
  EXPECT_EQ(At<std::int32_t>(C, 480), 2);  // face 0 = edges 2, 1, 0
  // Faces start at 480, and face 3 is 3 x 12 = 36 bytes further.
  EXPECT_EQ(At<std::int32_t>(C, 480 + 36), -1);
}

// ---------------------------------------------------------------------------
// QCM

TEST(QCM, TetrahedronLayoutAndRoundTrip) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  // Values that are no round multiples of the grid step test the rounding; -7.5 is the largest
  // magnitude and so decides the scale.
  Mesh.GetNode(1)->x = 0.123456f;
  Mesh.GetNode(2)->y = -7.5f;
  const std::string Stored = WriteQCM(Mesh);
  ASSERT_GE(Stored.size(), 2u);
  // 0x78 0xDA is the zlib header for maximum compression.
  EXPECT_EQ(static_cast<unsigned char>(Stored[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(Stored[1]), 0xDA);
  const std::string Plain = Inflate(Stored);
  ASSERT_EQ(Plain.size(), 184u + 100);
  EXPECT_EQ(Plain.substr(0, 4), "tGcm");
  EXPECT_EQ(At<std::int32_t>(Plain, 12), 4);
  EXPECT_EQ(At<std::int32_t>(Plain, 16), 88 + 48);
  EXPECT_EQ(At<std::int32_t>(Plain, 20), 4);
  // The box (x 0..0.123456, y -7.5..0, z 0..1) holds the origin: no move;
  // the scale is the power of two that brings 7.5 into (10500, 21000].
  const float Scale = std::ldexp(1.0f, -11);
  // Stored value = x / scale x 100000, rounded to the nearest integer. Dividing by 2^-11 is
  // multiplying by 2048, so 0.123456 becomes about 25.28 million.
  EXPECT_EQ(At<std::int32_t>(Plain, 88 + 12), static_cast<std::int32_t>(std::nearbyint(0.123456f / Scale * 1e5)));
  EXPECT_EQ(At<std::int32_t>(Plain, 88 + 28), -1536000000);  // -7.5 / 2^-11 x 100000
  EXPECT_EQ(Plain.substr(184, 4), "tGca");
  EXPECT_EQ(At<std::int32_t>(Plain, 188), 3);
  // Without pairs the offset still points just past the additional header, 184 + 100.
  EXPECT_EQ(At<std::int64_t>(Plain, 192), 284);
  EXPECT_EQ(At<std::int32_t>(Plain, 200), 0);
  EXPECT_EQ(At<std::int64_t>(Plain, 204), 0);  // no information block
  EXPECT_EQ(At<float>(Plain, 248), Scale);
  // Joining the raw bits tests all three components of the move at once, and a negative zero would
  // fail too.
  EXPECT_EQ(At<std::uint32_t>(Plain, 252) | At<std::uint32_t>(Plain, 256) | At<std::uint32_t>(Plain, 260), 0u);

  // Positions come back as written (the grid step 4.9e-9 is finer than
  // the singles' spacing here).
  auto Back = ReadQCM(Stored);
  ExpectCounts(*Back, 4, 6, 4);
  for (std::int32_t i = 0; i < 4; ++i) EXPECT_EQ(QGM_NodePosition(Back->GetNode(i)), QGM_NodePosition(Mesh.GetNode(i))) << i;
  for (std::int32_t f = 0; f < 4; ++f) {
    // Comparing tags corner by corner also catches a face that comes back with its corners
    // rotated, which the counts would not show.
    for (std::int32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(QGM_GetFaceNodes(Back->GetFace(f))[k]->tag, QGM_GetFaceNodes(Mesh.GetFace(f))[k]->tag);
    }
  }
  EXPECT_TRUE(Back->IsClosed());
  ExpectLinked(*Back);

  // An empty mesh: N = F = M = 0, read back empty.
  TQGM_BasicMesh Empty;
  auto EmptyBack = ReadQCM(WriteQCM(Empty));
  ExpectCounts(*EmptyBack, 0, 0, 0);
}

// Positions are stored on the grid 0.00001 x scale around a move: the move
// is the box centre on an axis whose range misses the origin (0 otherwise)
// and the scale the power of two that brings the largest |p - move| into
// (10500, 21000], so small, large and far-off models keep their shape.
TEST(QCM, GridFollowsTheModelsExtent) {
  struct TCase {
    float Size, MoveBy;  // the tetrahedron scaled by Size, then moved along x
    float Scale, MoveX;
  };
  // In the first case 30000 / 2 = 15000 lies in the range, while scale 1 would leave it at 30000.
  // In the third, x runs from 30000 to 30002, so the move is 30001 and the largest distance is the
  // z extent: 2 x 2^13 = 16384. The upper limit of 21000 keeps stored values at or below 2.1e9,
  // inside a signed 32-bit integer.
  for (const TCase& C : {TCase{30000, 0, 2.0f, 0}, TCase{60000, -30000, 4.0f, 0},
                         TCase{2, 30000, std::ldexp(1.0f, -13), 30001}, TCase{0.001f, 0, std::ldexp(1.0f, -24), 0},
                         TCase{0.001f, 100, std::ldexp(1.0f, -24), 100.0005f}, TCase{2e6f, -1e6f, 128.0f, 0}}) {
    SCOPED_TRACE(testing::Message() << C.Size << " at " << C.MoveBy);
    TQGM_BasicMesh Mesh;
    AddTetraByRecords(Mesh);
    for (std::int32_t i = 0; i < 4; ++i) {
      TQGM_Node* N = Mesh.GetNode(i);
      N->x = N->x * C.Size + C.MoveBy;
      // The factor 0.3 gives y a smaller extent, so the largest axis has to be found.
      N->y = N->y * C.Size * 0.3f;
      N->z *= C.Size;
    }
    const std::string Stored = WriteQCM(Mesh);
    const std::string Plain = Inflate(Stored);
    const float Scale = At<float>(Plain, 248);
    EXPECT_EQ(Scale, C.Scale);
    EXPECT_NEAR(At<float>(Plain, 252), C.MoveX, 1e-5);
    EXPECT_EQ(At<float>(Plain, 256), 0.0f);
    auto Back = ReadQCM(Stored);
    for (std::int32_t i = 0; i < 4; ++i) {
      const TVector3f A = QGM_NodePosition(Mesh.GetNode(i));
      const TVector3f B = QGM_NodePosition(Back->GetNode(i));
      // Half a grid step, which is scale x 0.00001 / 2, plus half the spacing of singles at this
      // magnitude.
      for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(B[c], A[c], Scale * 0.5e-5 + std::fabs(A[c]) * 6e-8) << i;
    }
    // This tolerance is finer than the spacing of singles, so it demands the very same value back.
    EXPECT_NEAR(Back->GetNode(3)->z, C.Size, C.Size * 1e-9);
  }
  // A node no face uses counts for the grid and is stored; a coordinate
  // that is not a number is refused.
  TQGM_BasicMesh Far;
  AddTetraByRecords(Far);
  Far.AddNode()->x = 1e9f;
  // 1e9 needs scale 65536, a grid step of 0.65536. The stored 1525878906 reads back as
  // 999999999.84, and the nearest single is 1e9 again.
  EXPECT_EQ(ReadQCM(WriteQCM(Far))->GetNode(4)->x, 1e9f);
  Far.GetNode(4)->x = std::nanf("");
  TFastMemoryStream S;
  EXPECT_THROW(Far.SaveToQCMStream(&S, false, nullptr), EGeneralException);
}

// Two separate two-face edges on the node pair (0, 1), each between two
// faces fanning out to nodes 2..5; and one pair used by three face sides.
TEST(QCM, MultipleEdgesKeepTheirPairing) {
  TQGM_BasicMesh Mesh;
  for (int i = 0; i < 6; ++i) {
    TQGM_Node* N = Mesh.AddNode();
    N->x = static_cast<float>(i);
    N->y = static_cast<float>(i * i % 5);
  }
  auto Node = [&](int i) { return Mesh.GetNode(i); };
  // Two records with the same end nodes are legal and separate; their node numbers alone cannot
  // say which faces belong together.
  TQGM_Edge* Shared[2] = {Mesh.AddEdge(Node(0), Node(1)), Mesh.AddEdge(Node(0), Node(1))};
  for (int g = 0; g < 2; ++g) {
    for (int s = 0; s < 2; ++s) {
      // Group 0 uses far nodes 2 and 3, group 1 uses 4 and 5.
      const int Far = 2 + 2 * g + s;
      TQGM_Edge* A = Mesh.AddEdge(Node(1), Node(Far));
      TQGM_Edge* B = Mesh.AddEdge(Node(Far), Node(0));
      // This face runs along the shared edge from 0 to 1; its partner must run from 1 to 0 so that
      // the two are oriented alike.
      if (s == 0) Mesh.AddFace(Shared[g], A, B);
      else Mesh.AddFace(B, A, Shared[g]);  // corners 0, far, 1: the other direction
    }
  }
  const std::string Plain = Inflate(WriteQCM(Mesh));
  // 88 bytes of header, 72 for six nodes and 48 for four faces, then byte 16 of the additional
  // header. One pair is stored for each of the two shared edges.
  EXPECT_EQ(At<std::int32_t>(Plain, 88 + 72 + 48 + 16), 2);  // M = 2
  auto Back = ReadQCM(WriteQCM(Mesh));
  EXPECT_EQ(CountEdgesWithFaces(*Back, 2), 2);
  // Each of the four faces has two sides of its own, giving eight border edges.
  EXPECT_EQ(CountEdgesWithFaces(*Back, 1), 8);
  for (int g = 0; g < 2; ++g) {
    const TQGM_Face* F0 = Back->GetFace(2 * g);
    const TQGM_Face* F1 = Back->GetFace(2 * g + 1);
    bool Joined = false;
    // The partner may sit in either face slot of the edge, so both are looked at.
    for (int k = 0; k < 3; ++k) Joined = Joined || QGM_GetFaceEdge(F0, k)->face0 == F1 || QGM_GetFaceEdge(F0, k)->face1 == F1;
    EXPECT_TRUE(Joined) << g;
  }
  ExpectLinked(*Back);

  // Three face sides on one pair: one shared edge and one border edge in
  // the mesh, three border edges when read back.
  TQGM_BasicMesh Three;
  AddTriangles(Three, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}});
  // AddTriangles has already joined the first two faces on (0, 1), so the third needs a second
  // record on the same nodes.
  TQGM_Edge* Extra = Three.AddEdge(Three.GetNode(0), Three.GetNode(1));
  Three.AddFace(Extra, Three.AddEdge(Three.GetNode(1), Three.GetNode(4)), Three.AddEdge(Three.GetNode(4), Three.GetNode(0)));
  auto ThreeBack = ReadQCM(WriteQCM(Three));
  std::int32_t PairEdges = 0;
  for (std::int32_t i = 0; i < ThreeBack->GetEdgeCount(); ++i) {
    const TQGM_Edge* E = ThreeBack->GetEdge(i);
    // The order of the end nodes is not fixed after reading, so the pair is recognised by its
    // smaller and larger tag.
    if (QGM_IsEdgeValid(E) && std::min(E->node0->tag, E->node1->tag) == 0 && std::max(E->node0->tag, E->node1->tag) == 1) {
      ++PairEdges;
      EXPECT_EQ(QGM_GetEdgeFaceCount(E), 1);
    }
  }
  EXPECT_EQ(PairEdges, 3);
  ExpectLinked(*ThreeBack);
}

TEST(QCM, TexturesAndInformationTravelWithTheMesh) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  auto* Colors = new TQGM_MeshInformation_ColoredNodes(4);
  Mesh.AddInformation(Colors);
  // The index is a face, and the three values are the colours of its corners.
  Colors->SetColors(2, 0x11223344u, 0x55667788u, 0x99AABBCCu);
  auto* Coords = new TQGM_MeshInformation_TexCoords(4);
  Mesh.AddInformation(Coords);
  TFastMemoryStream Image;
  const std::string ImageBytes = "\x89PNG qcm texture bytes";
  Image.WriteBuffer(ImageBytes.data(), static_cast<std::int64_t>(ImageBytes.size()));
  Coords->AddTexture()->SetTextureStream(
      GetTextureStreamManager()->AddTextureStream(&Image, QGM_TEXTURE_PNG, "qcm.png", false, nullptr));
  Coords->AddTexture();  // unbound: no record is written for it
  Coords->GetRecord(1)->TextureId = 1;
  Coords->GetRecord(1)->UV[2][0] = 0.75f;
  // Face 3 names a texture that was never added; reading has to cope with such a reference without
  // losing it.
  Coords->GetRecord(3)->TextureId = 3;  // no texture 3
  const std::string Stored = WriteQCM(Mesh);
  const std::string Plain = Inflate(Stored);
  // Two textures exist but one has a stream, so the count is 1.
  EXPECT_EQ(At<std::int32_t>(Plain, 184 + 60), 1);
  // A texture record is 104 bytes of its own followed by the image bytes unchanged.
  EXPECT_EQ(At<std::int64_t>(Plain, 184 + 52), static_cast<std::int64_t>(ImageBytes.size()) + 104);
  EXPECT_EQ(At<std::int64_t>(Plain, 184 + 44), 284);

  auto Back = ReadQCM(Stored);
  auto* BackColors = Back->GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_ColoredNodes>();
  ASSERT_NE(BackColors, nullptr);
  // The second value set on face 2 shows that both the face and the corner order were kept.
  EXPECT_EQ(BackColors->GetColors(2)[1], 0x55667788u);
  auto* BackCoords = Back->GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_TexCoords>();
  ASSERT_NE(BackCoords, nullptr);
  ASSERT_NE(BackCoords->FindTexture(1), nullptr);
  ASSERT_NE(BackCoords->FindTexture(1)->GetTextureStream(), nullptr);
  EXPECT_EQ(StreamBytes(*BackCoords->FindTexture(1)->GetTextureStream()->GetData()), ImageBytes);
  EXPECT_FLOAT_EQ(BackCoords->GetRecord(1)->UV[2][0], 0.75f);
  ASSERT_NE(BackCoords->FindTexture(3), nullptr);
  // The id named by face 3 gets an entry on reading, but with no image behind it.
  EXPECT_EQ(BackCoords->FindTexture(3)->GetTextureStream(), nullptr);
  // The next id must lie beyond 3, or a texture added later would be taken up by face 3.
  EXPECT_GE(BackCoords->GetNextTextureId(), 4);
  // Without textures the section is empty; the information still travels.
  const std::string Bare = Inflate(WriteQCM(Mesh, false));
  EXPECT_EQ(At<std::int64_t>(Bare, 184 + 52), 0);
  // Information 1 is the second one added, so leaving out the images does not drop the records.
  EXPECT_NE(ReadQCM(WriteQCM(Mesh, false))->GetInformation(1), nullptr);
}

TEST(QCM, BunnyKeepsCountsAndGeometryHash) {
  auto Mesh = QGM_LoadSTLFile(testsupport::data_path("bunny.stl"));
  ASSERT_NE(Mesh, nullptr);
  // The counts fit a closed surface: 75408 x 3 / 2 = 113112 edges, and 37706 - 113112 + 75408 = 2.
  ExpectCounts(*Mesh, 37706, 113112, 75408);
  auto Back = ReadQCM(WriteQCM(*Mesh));
  ExpectCounts(*Back, 37706, 113112, 75408);
  unsigned char A[16];
  unsigned char B[16];
  Mesh->CalcGeometryHash(A);
  Back->CalcGeometryHash(B);
  // Equal counts say nothing of the contents, so the 16-byte hashes of both meshes are compared as
  // well.
  EXPECT_EQ(std::memcmp(A, B, 16), 0);
  EXPECT_TRUE(Back->IsClosed());
}

TEST(QCM, HandMadeFilesAndOlderLayouts) {
  // Without additional header: valid, no scaling.
  auto Plain = ReadQCM(Deflate(QCMBody(4, 4, kTetraNodes, kTetraFaces)));
  ExpectCounts(*Plain, 4, 6, 4);
  EXPECT_FLOAT_EQ(Plain->GetNode(1)->x, 1.0f);
  // Version 2 with scale 2 and translation (1, 0, 0).
  std::string V2 = WithAdditional(QCMBody(4, 4, kTetraNodes, kTetraFaces), 0, {}, "", "tGca", 2);
  const float Two = 2.0f;
  const float One = 1.0f;
  // The body ends at 184, so these are the scale and the x of the move in the additional header.
  std::memcpy(V2.data() + 184 + 64, &Two, 4);
  std::memcpy(V2.data() + 184 + 68, &One, 4);
  auto Scaled = ReadQCM(Deflate(V2));
  // The scale comes first and the move after it: 1 x 2 + 1 = 3. The other order would give 4.
  EXPECT_FLOAT_EQ(Scaled->GetNode(1)->x, 3.0f);
  EXPECT_FLOAT_EQ(Scaled->GetNode(0)->x, 1.0f);
  // Pairs without positions (older files): two triangles stored with a
  // separate edge each on (0, 1) are joined at their common edge.
  const std::vector<std::int32_t> Nodes = {0, 0, 0, 100000, 0, 0, 0, 100000, 0, 0, -100000, 0};
  // The faces run along side (0, 1) in opposite directions, as two neighbours do.
  std::string Body = QCMBody(4, 2, Nodes, {0, 1, 2, 1, 0, 3});
  auto Joined = ReadQCM(Deflate(WithAdditional(Body, 1, {0, 1}, "")));
  EXPECT_EQ(CountEdgesWithFaces(*Joined, 2), 1);
}

TEST(QCM, DamagedInputGivesClearErrors) {
  const std::string Tetra = QCMBody(4, 4, kTetraNodes, kTetraFaces);
  std::string Random(4096, '\0');
  // A fixed seed makes the bytes the same in every run. The top byte is taken because the low bits
  // of such a generator repeat after short periods.
  std::uint32_t State = 12345;
  for (char& C : Random) {
    State = State * 1664525u + 1013904223u;
    C = static_cast<char>(State >> 24);
  }
  std::string Zeros;
  {
    // 64 MiB of zeros deflated in pieces.
    z_stream Z{};
    deflateInit(&Z, 9);
    std::vector<unsigned char> In(1 << 20, 0);
    std::vector<unsigned char> Out(1 << 16);
    for (int i = 0; i < 64; ++i) {
      Z.next_in = In.data();
      Z.avail_in = static_cast<uInt>(In.size());
      // Z_FINISH may come only with the last piece, as it ends the stream.
      const int Flush = i == 63 ? Z_FINISH : Z_NO_FLUSH;
      // A full output buffer means that deflate may hold more, so it is called again until room is
      // left over.
      do {
        Z.next_out = Out.data();
        Z.avail_out = static_cast<uInt>(Out.size());
        deflate(&Z, Flush);
        Zeros.append(reinterpret_cast<char*>(Out.data()), Out.size() - Z.avail_out);
      } while (Z.avail_out == 0);
    }
    deflateEnd(&Z);
  }
  std::string HugeN = QCMBody(4, 4, kTetraNodes, kTetraFaces);
  const std::int32_t Max = 2147483647;
  // Byte 12 holds N and byte 16 the offset of the faces.
  std::memcpy(HugeN.data() + 12, &Max, 4);
  std::memcpy(HugeN.data() + 16, &Max, 4);  // offset check comes after; it fails there
  std::string HugeNGoodOffset = HugeN;
  std::string Body = Tetra;
  // With four nodes the valid indices are 0 to 3, so 4 is the first one out of range.
  std::string BadIndex = QCMBody(4, 4, kTetraNodes, {0, 2, 1, 0, 1, 4, 0, 3, 2, 1, 2, 3});
  std::string Repeated = QCMBody(4, 4, kTetraNodes, {0, 2, 1, 0, 1, 1, 0, 3, 2, 1, 2, 3});
  std::string Negative = QCMBody(4, 4, kTetraNodes, {0, 2, 1, 0, 1, -3, 0, 3, 2, 1, 2, 3});
  // Version 2 with scale 1e38 and move 3e38: the node at x = 1 lands
  // beyond the single range.
  std::string Overflow = WithAdditional(Tetra, 0, {}, "", "tGca", 2);
  // 1 x 1e38 + 3e38 = 4e38, above the largest single of about 3.4e38. The eight bytes cover the
  // scale and the x of the move.
  const float Huge[2] = {1e38f, 3e38f};
  std::memcpy(Overflow.data() + 184 + 64, Huge, 8);
  const std::vector<std::int32_t> Pair = {0, 1};
  // Face 0 = (0, 2, 1), face 1 = (0, 1, 3): their shared side (0, 1) is slot 2 of face 0, slot 0 of face 1;
  // in the read mesh it is one edge with two faces already, so naming it is refused.
  struct TCase {
    std::string Name;
    std::string Bytes;
    std::string Message;
  };
  // In a slot byte the upper half belongs to the first face of the pair and the lower half to the
  // second: 0x20 names slots 2 and 0, while 0x30 names slot 3, which a triangle does not have. The
  // cut pairs claim 1000 x 8 bytes where 8 are present. The cut header has 40 of its 88 bytes, and
  // the cut faces end 6 bytes early.
  const std::vector<TCase> Cases = {
      {"random bytes", Random, "incorrect header check"},
      {"64 MiB of zeros", Zeros, "Invalid QCM File: no QCM header"},
      {"no tGcm", Deflate("tGcx" + Tetra.substr(4)), "Invalid QCM File: no QCM header"},
      {"cut header", Deflate(Tetra.substr(0, 40)), "Invalid QCM File: no QCM header"},
      {"huge N", Deflate(HugeN), "Invalid QCM File: wrong face data offset"},
      {"node index beyond N", Deflate(BadIndex), "Invalid QCM File: a face names a node that does not exist"},
      {"negative node index", Deflate(Negative), "Invalid QCM File: a face names a node that does not exist"},
      {"repeated node", Deflate(Repeated), "Invalid QCM File: a face names a node twice"},
      {"cut faces", Deflate(Tetra.substr(0, Tetra.size() - 6)), "Invalid QCM File: truncated face data"},
      {"cut deflate data", WriteQCM(*ReadQCM(Deflate(Tetra))).substr(0, 30), "Invalid QCM File: truncated"},
      {"additional tag", Deflate(WithAdditional(Tetra, 0, {}, "", "tGcb")), "Invalid additional header"},
      {"additional version", Deflate(WithAdditional(Tetra, 0, {}, "", "tGca", 0)), "Invalid additional version"},
      {"pair face beyond F", Deflate(WithAdditional(Tetra, 1, {0, 4}, std::string(1, '\x20'))),
       "Invalid QCM File: a face pair names a face that does not exist"},
      {"slot beyond 2", Deflate(WithAdditional(Tetra, 1, {0, 1}, std::string(1, '\x30'))),
       "Invalid QCM File: a face pair names a slot beyond 2"},
      {"pair of a shared edge", Deflate(WithAdditional(Tetra, 1, {0, 1}, std::string(1, '\x20'))),
       "Invalid QCM File: a face pair does not name two single-face edges of one node pair"},
      {"pairs cut", Deflate(WithAdditional(Tetra, 1000, {0, 1}, "")), "Invalid QCM File: truncated face pairs"},
      {"scaled beyond singles", Deflate(Overflow), "Invalid QCM File: a node lies beyond the single range"},
  };
  for (const TCase& C : Cases) {
    try {
      ReadQCM(C.Bytes);
      ADD_FAILURE() << C.Name << ": no error";
    } catch (const std::exception& E) {
      // A search within the text suffices because the message may carry more detail, such as what
      // zlib adds.
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << C.Name << ": " << E.what();
    }
  }
  // The largest N whose face data offset still fits, over a short body: the
  // nodes that arrive are read, then the data ends; nothing is reserved from N.
  const std::int32_t LargestN = (2147483647 - 88) / 12;
  // LargestN is 178956963, so the offset is 2147483644, and one more node would pass the 32-bit
  // limit. The header is therefore consistent and the failure must come from the data.
  const std::int32_t LargestOffset = 88 + 12 * LargestN;
  std::memcpy(HugeNGoodOffset.data() + 12, &LargestN, 4);
  std::memcpy(HugeNGoodOffset.data() + 16, &LargestOffset, 4);
  // F is set to its maximum too. Just 96 bytes follow the header, enough for eight nodes.
  std::memcpy(HugeNGoodOffset.data() + 20, &Max, 4);
  try {
    ReadQCM(Deflate(HugeNGoodOffset));
    ADD_FAILURE() << "no error";
  } catch (const EGeneralException& E) {
    EXPECT_STREQ(E.what(), "Invalid QCM File: truncated node data");
  }
}

// ---------------------------------------------------------------------------
// STL facets

// Records the size of every write.
class TRecordingStream : public TFastMemoryStream {
 public:
  // Notes the requested size before passing the call on, so the list shows how the writer groups
  // its output.
  std::int32_t Write(const void* Buffer, std::int32_t Count) override {
    Writes.push_back(Count);
    return TFastMemoryStream::Write(Buffer, Count);
  }
  std::vector<std::int32_t> Writes;
};

TEST(STLFacets, ChunksProgressAndDeletedFaces) {
  // A strip of 2500 triangles.
  std::vector<TVector3f> Points;
  // Column i holds nodes 2i at y = 0 and 2i + 1 at y = 1, which makes 2502 nodes.
  for (int i = 0; i < 1251; ++i) {
    Points.push_back({static_cast<float>(i), 0, 0});
    Points.push_back({static_cast<float>(i), 1, 0});
  }
  std::vector<TTriangle> Triangles;
  for (int i = 0; i < 1250; ++i) {
    // The two triangles of a cell run along their diagonal, 2i + 1 to 2i + 2, in opposite
    // directions, so the strip is oriented alike throughout.
    Triangles.push_back({2 * i, 2 * i + 2, 2 * i + 1});
    Triangles.push_back({2 * i + 1, 2 * i + 2, 2 * i + 3});
  }
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, Points, Triangles);
  TRecordingStream Stream;
  std::vector<std::int32_t> Reports;
  {
    TSTLWriter Writer(&Stream, false);
    const TMMatrix Lift = TMMatrix::CreateTranslation(0, 0, 2);
    Mesh.SaveToSTLStream(&Writer, &Lift, [&](std::int32_t P, const std::string& Text) {
      Reports.push_back(P);
      EXPECT_TRUE(Text.empty());
    }, false);
    Writer.Finish();
  }
  // The 84-byte header comes first, then the facets in blocks of 1024: 2500 = 1024 + 1024 + 452,
  // at 50 bytes each. The closing 4 bytes have the size of the facet count in a binary STL header.
  EXPECT_EQ(Stream.Writes, (std::vector<std::int32_t>{84, 1024 * 50, 1024 * 50, 452 * 50, 4}));
  // Progress counts blocks, not facets: one of three gives 33, whereas 1024 of 2500 facets would
  // give 40.
  EXPECT_EQ(Reports, (std::vector<std::int32_t>{33, 66, 100}));
  auto Back = LoadBytes(StreamBytes(Stream));
  // The border has 1250 + 1250 + 2 = 2502 sides, so there are (7500 + 2502) / 2 = 5001 edges, the
  // number this formula yields.
  ExpectCounts(*Back, 2502, 2500 * 3 / 2 + 1251, 2500);
  EXPECT_FLOAT_EQ(Back->GetNode(0)->z, 2.0f);

  // Deleted faces give no facet.
  Mesh.GetFace(7)->edge0 = QGM_DeletedEdge();
  TFastMemoryStream Fewer;
  TSTLWriter Writer(&Fewer, false);
  // An empty progress function is allowed.
  Mesh.SaveToSTLStream(&Writer, nullptr, {}, false);
  // The facet count must follow what is written, not GetFaceCount, which still includes the
  // deleted face.
  EXPECT_EQ(Writer.GetFacetCount(), 2499);
}

TEST(STLFacets, ColourWordsFromMeanCornerColours) {
  // A facet carrying 0x7C00 reads as blue corners and writes back 0x7C00.
  const std::vector<TSTLFacet> Facets = {MakeFacet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0x7C00),
                                         MakeFacet({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0x7C00)};
  auto Mesh = LoadBytes(BinarySTL("coloured", Facets));
  ASSERT_NE(Mesh, nullptr);
  auto* Colors = Mesh->GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_ColoredNodes>();
  ASSERT_NE(Colors, nullptr);
  struct TCase {
    std::uint32_t C0, C1, C2;
    // Five bits per channel, the lowest colour byte in the lowest bits. A channel is the mean of
    // the three corners divided by 8, rounded with halves going to the even number and held to 31.
    // For (20 + 12 + 16) / 3 = 16 the result is 2.
    std::uint16_t Word;
  };
  const TCase Cases[] = {
      {0x00F80000u, 0x00F80000u, 0x00F80000u, 31 * 1024},                // (0, 0, 248)
      {0x00FF0C04u, 0x00FF0C04u, 0x00FF0C04u, 0 + 32 * 2 + 1024 * 31},   // (4, 12, 255): 0.5 to 0, 1.5 to 2, 32 to 31
      {0x00000014u, 0x0000000Cu, 0x00000010u, 2},                       // mean 16 -> 2
      {0xFF000000u, 0xFF000000u, 0xFF000000u, 0},                       // the fourth byte is not stored
  };
  for (const TCase& C : Cases) {
    // Just face 1 is recoloured, so face 0 shows that an untouched facet keeps its word.
    Colors->SetColors(1, C.C0, C.C1, C.C2);
    for (const bool WithColours : {true, false}) {
      TFastMemoryStream Out;
      {
        TSTLWriter Writer(&Out, false);
        Mesh->SaveToSTLStream(&Writer, nullptr, {}, WithColours);
        Writer.Finish();
      }
      const std::string B = StreamBytes(Out);
      ASSERT_EQ(B.size(), 84u + 100);
      // The attribute word is at byte 48 of a facet: 84 + 48 for the first, 84 + 50 + 48 for the
      // second. Without colours both must be 0, even though the mesh has colours.
      EXPECT_EQ(At<std::uint16_t>(B, 84 + 48), WithColours ? 0x7C00 : 0);
      EXPECT_EQ(At<std::uint16_t>(B, 84 + 98), WithColours ? C.Word : 0) << std::hex << C.C0;
    }
  }
}

}  // namespace
