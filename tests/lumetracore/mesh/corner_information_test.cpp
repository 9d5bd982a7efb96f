// Corner colours and corner normals: interpolation, new faces, comparison,
// stream forms and the factory registration.
#include <gtest/gtest.h>

#include <memory>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_NodeNormals.h"
#include "mesh_test_support.h"

namespace {

using TPosition = TQGM_BarycentricPosition;

// A backup object holding one colour record (corners A, B, C).
std::unique_ptr<TQGM_MeshInformationBackupObject> ColorBackup(std::uint32_t A, std::uint32_t B, std::uint32_t C) {
  TQGM_MeshInformation_ColoredNodes Source(1);
  Source.SetColors(0, A, B, C);
  // Twelve bytes hold three corner colours of four bytes. The area has to say where the kind's
  // record lies before BackupFace can fill it. Source ends with this function, so the backup keeps
  // its own copy of the bytes.
  auto Backup = std::make_unique<TQGM_MeshInformationBackupObject>(12);
  Backup->SetArea(TQGM_MeshInformation_ColoredNodes::ClassKind(), 0);
  Source.BackupFace(0, Backup.get());
  return Backup;
}

TEST(CornerColors, NewRecordsAreWhiteAndFollowTheFaceCount) {
  TQGM_MeshInformation_ColoredNodes Info(2);
  EXPECT_EQ(Info.GetKind(), 2);
  EXPECT_EQ(Info.GetRecordSize(), 12);
  for (std::int32_t f = 0; f < 2; ++f) {
    for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(Info.GetColors(f)[k], 0x00FFFFFFu);
  }
  // An index past the last record gives a null pointer instead of an exception, so callers have to
  // check it.
  EXPECT_EQ(Info.GetColors(2), nullptr);
  // The stream size is 96 fixed bytes plus 12 for each face, here 120.
  EXPECT_EQ(Info.GetStreamSize(), 44 + 52 + 2 * 12);
}

TEST(CornerColors, SplitInterpolatesEveryChannelRoundingToNearest) {
  struct Case {
    TPosition p;
    std::uint32_t expected;
  };
  // Each backed-up corner is full in a different channel, so the result shows the weights
  // directly: 1 - u - v for corner 0, u for corner 1 and v for corner 2. At (1/3, 1/3) each
  // channel is 255 / 3 = 85, or 0x55. At (2, 0) the weights are -1, 2 and 0.
  const std::uint32_t C0 = 0x000000FF, C1 = 0x0000FF00, C2 = 0x00FF0000;
  const Case Cases[] = {
      {{0, 0}, C0},
      {{1, 0}, C1},
      {{0, 1}, C2},
      {{1.0f / 3, 1.0f / 3}, 0x00555555},
      {{0.5f, 0.5f}, 0x00808000},  // 127.5 rounds to even 128
      {{2, 0}, 0x0000FFFF},        // outside the face: a negative channel becomes 255
  };
  auto Backup = ColorBackup(C0, C1, C2);
  for (const Case& c : Cases) {
    TQGM_MeshInformation_ColoredNodes Info(1);
    Info.SplitFace(0, Backup.get(), c.p, c.p, {0, 0});
    EXPECT_EQ(Info.GetColors(0)[0], c.expected) << c.p.u << ", " << c.p.v;
    EXPECT_EQ(Info.GetColors(0)[1], c.expected);
    EXPECT_EQ(Info.GetColors(0)[2], C0);
    // Known values are set first because SplitFaceAtEdge may replace only the corner it is given,
    // here corner 1; corners 0 and 2 must still read 1 and 3.
    Info.SetColors(0, 1, 2, 3);
    Info.SplitFaceAtEdge(0, 1, Backup.get(), c.p);
    EXPECT_EQ(Info.GetColors(0)[0], 1u);
    EXPECT_EQ(Info.GetColors(0)[1], c.expected);
    EXPECT_EQ(Info.GetColors(0)[2], 3u);
  }
}

TEST(CornerColors, FourthChannelIsInterpolatedAndAveraged) {
  auto Backup = ColorBackup(0xFF000000, 0x00000000, 0x00000000);
  TQGM_MeshInformation_ColoredNodes Info(1);
  // The three positions run along the edge from corner 0 to corner 1, so the top channel goes 255,
  // 127.5 rounded to 128, and 0.
  Info.SplitFace(0, Backup.get(), {0, 0}, {0.5f, 0}, {1, 0});
  EXPECT_EQ(Info.GetColors(0)[0], 0xFF000000u);
  EXPECT_EQ(Info.GetColors(0)[1], 0x80000000u);
  EXPECT_EQ(Info.GetColors(0)[2], 0u);
  EXPECT_EQ(TQGM_MeshInformation_ColoredNodes::MeanColor(0x000000FF, 0x000000FF, 0), 0x000000AAu);
  // Channels are averaged separately, without carrying into each other. The top one is (255 + 255
  // + 3) / 3 = 171, or 0xAB; the lowest is (255 + 0 + 1) / 3 = 85.3, stored as 0x55.
  EXPECT_EQ(TQGM_MeshInformation_ColoredNodes::MeanColor(0xFF0000FF, 0xFF000000, 0x03000001), 0xAB000055u);
}

TEST(CornerColors, NewFaceTakesTheMeanOfNeighbourCornersOnTheSameNode) {
  //  3---2      face 0 (0,2,1) and face 1 (0,3,2) of the cube's bottom;
  //  | / |      face 1 is re-initialised from face 0 across edge 0-2.
  //  0---1
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, CubePoints(), {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}});
  auto* Info = new TQGM_MeshInformation_ColoredNodes(3);
  Mesh.AddInformation(Info);
  // The colours belong to nodes 0, 2 and 1, in the corner order of face 0. Face 1 shares nodes 0
  // and 2 and takes those two colours; its node 3 has no neighbour corner and gets 0xFF000000.
  Info->SetColors(0, 0x10203040, 0x01020304, 0x7F7F7F7F);
  Info->InitNewFace(Mesh.GetFace(1));
  const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(Mesh.GetFace(1));
  for (std::int32_t k = 0; k < 3; ++k) {
    // Corners are matched through the node's tag, so the check does not depend on where in the
    // record the mesh places a node.
    const std::int32_t Node = Nodes[static_cast<std::size_t>(k)]->tag;
    const std::uint32_t Expected = Node == 0 ? 0x10203040u : (Node == 2 ? 0x01020304u : 0xFF000000u);
    EXPECT_EQ(Info->GetColors(1)[k], Expected) << "node " << Node;
  }
  Info->InitNewFace(Mesh.GetFace(2));  // no neighbour across any edge
  for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(Info->GetColors(2)[k], 0xFF000000u);
}

TEST(CornerColors, PermuteCompareAndFaceValue) {
  TQGM_MeshInformation_ColoredNodes Info(2);
  Info.SetColors(0, 0x00FFFFFF, 0x00000000, 0xFF000000);
  // The arguments name the old corner for each new one: new corner 0 takes old 2, new 1 takes old
  // 0 and new 2 takes old 1.
  Info.PermuteFaceCorners(0, 2, 0, 1);
  EXPECT_EQ(Info.GetColors(0)[0], 0xFF000000u);
  EXPECT_EQ(Info.GetColors(0)[1], 0x00FFFFFFu);
  EXPECT_EQ(Info.GetColors(0)[2], 0x00000000u);
  EXPECT_TRUE(Info.CornersEqual(0, 1, 1, 2));
  EXPECT_FALSE(Info.CornersEqual(0, 0, 1, 0));
  // A corner or face outside the range compares as unequal and raises nothing.
  EXPECT_FALSE(Info.CornersEqual(0, 3, 1, 0));
  EXPECT_FALSE(Info.CornersEqual(0, 0, 5, 0));
  // Only white counts: the fourth channel is left out.
  EXPECT_NEAR(Info.GetFaceValue(0), (16777215.0 / 16777216.0) / 3, 1e-6);
  // A white corner counts 0x00FFFFFF / 2^24, a little under 1, and the face value is the mean of
  // its corners. Face 1 is all white; face 0 has one white corner and so a third of that.
  EXPECT_NEAR(Info.GetFaceValue(1), 16777215.0 / 16777216.0, 1e-6);
  EXPECT_EQ(Info.GetFaceValue(7), 0.0f);
  TQGM_MeshInformation_ColoredNodes Copy(1);
  Copy.CopyFaceFrom(0, &Info, 0);
  EXPECT_EQ(Copy.GetColors(0)[0], 0xFF000000u);
  TQGM_MeshInformation_NodeNormals Other(1);
  // Records of another kind have another size and meaning, so copying across kinds is refused
  // before data moves.
  EXPECT_THROW(Copy.CopyFaceFrom(0, &Other, 0), EAssertionFailed);
}

TEST(CornerColors, LegacyFaceColorsBecomeCornerColors) {
  TQGM_MeshInformationContainer_CompleteFaces Legacy(2, 4);
  const std::uint32_t A = 0x00112233, B = 0x00445566;
  std::memcpy(Legacy.GetFaceData(0), &A, 4);
  std::memcpy(Legacy.GetFaceData(1), &B, 4);
  TFastMemoryStream Stream;
  Legacy.WriteToStream(&Stream);
  Stream.SetPosition(0);
  // Kind 0 is the older form with one colour per face. The factory answers with corner colours
  // (kind 2) in legacy state, which makes the next read expect the old layout, spread each face
  // colour over three corners and then end that state. The object has three faces and the stream
  // two, so the third stays white.
  std::unique_ptr<TQGM_MeshInformation> Info(MeshInformationFactory()->CreateInformation(0, 3));
  ASSERT_NE(Info, nullptr);
  auto* Colors = dynamic_cast<TQGM_MeshInformation_ColoredNodes*>(Info.get());
  ASSERT_NE(Colors, nullptr);
  EXPECT_TRUE(Colors->IsLegacy());
  EXPECT_EQ(Colors->GetKind(), 2);
  Colors->ReadFromStream(&Stream);
  EXPECT_FALSE(Colors->IsLegacy());
  for (std::int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(Colors->GetColors(0)[k], A);
    EXPECT_EQ(Colors->GetColors(1)[k], B);
    EXPECT_EQ(Colors->GetColors(2)[k], 0x00FFFFFFu);  // beyond those read
  }
}

TEST(CornerNormals, SplitCompareAndPermute) {
  TQGM_MeshInformation_NodeNormals Source(1);
  Source.GetNormals(0)[0] = {1, 0, 0};
  Source.GetNormals(0)[1] = {0, 2, 0};
  Source.GetNormals(0)[2] = {0, 0, 4};
  // A record is three corners of three floats, 36 bytes.
  TQGM_MeshInformationBackupObject Backup(36);
  Backup.SetArea(3, 0);
  Source.BackupFace(0, &Backup);
  TQGM_MeshInformation_NodeNormals Info(1);
  EXPECT_EQ(Info.GetNormals(0)[1], (TVector3f{0, 0, 0}));
  // The first two positions are old corners 1 and 2. The third has weights 0.25, 0.25 and 0.5,
  // giving (0.25, 0.5, 2).
  Info.SplitFace(0, &Backup, {1, 0}, {0, 1}, {0.25f, 0.5f});
  EXPECT_EQ(Info.GetNormals(0)[0], (TVector3f{0, 2, 0}));
  EXPECT_EQ(Info.GetNormals(0)[1], (TVector3f{0, 0, 4}));
  EXPECT_EQ(Info.GetNormals(0)[2], (TVector3f{0.25f, 0.5f, 2.0f}));  // not normalised
  Info.SplitFaceAtEdge(0, 2, &Backup, {0, 0});
  EXPECT_EQ(Info.GetNormals(0)[2], (TVector3f{1, 0, 0}));
  // A source corner may be named twice. Old corner 0 is still needed for new corner 2 after new
  // corner 0 has been replaced, so the old record must be read in full before it is written.
  Info.PermuteFaceCorners(0, 2, 2, 0);
  EXPECT_EQ(Info.GetNormals(0)[0], (TVector3f{1, 0, 0}));
  EXPECT_EQ(Info.GetNormals(0)[2], (TVector3f{0, 2, 0}));

  TQGM_MeshInformation_NodeNormals Near(2);
  Near.GetNormals(0)[0] = {1, 1, 1};
  // Equality has a tolerance on each component: differences of 0.0009 pass, and one of 0.0011 in a
  // single component fails.
  Near.GetNormals(1)[0] = {1.0009f, 0.9991f, 1.0009f};
  Near.GetNormals(1)[1] = {1.0f, 1.0011f, 1.0f};
  EXPECT_TRUE(Near.CornersEqual(0, 0, 1, 0));
  EXPECT_FALSE(Near.CornersEqual(0, 0, 1, 1));
  EXPECT_FALSE(Near.CornersEqual(0, 0, 2, 0));
  EXPECT_EQ(Near.GetFaceValue(0), 0.0f);
}

TEST(CornerInformation, FactoryMakesEveryCornerKind) {
  struct Case {
    std::int32_t kind;
    std::int32_t madeKind;
    std::int32_t recordSize;
  };
  for (const Case& c : {Case{0, 2, 12}, Case{2, 2, 12}, Case{3, 3, 36}}) {
    std::unique_ptr<TQGM_MeshInformation> Info(MeshInformationFactory()->CreateInformation(c.kind, 4));
    ASSERT_NE(Info, nullptr) << c.kind;
    EXPECT_EQ(Info->GetKind(), c.madeKind);
    EXPECT_EQ(Info->GetRecordSize(), c.recordSize);
    EXPECT_EQ(Info->GetContainer()->GetCount(), 4);
    std::unique_ptr<TQGM_MeshInformation> Empty(Info->CreateEmpty(2));
    EXPECT_EQ(Empty->GetKind(), c.madeKind);
    EXPECT_EQ(Empty->GetContainer()->GetCount(), 2);
  }
}

// Registering returns the maker it replaced, so a caller that lends a kind
// to its own maker can put the library's back.
TEST(CornerInformation, RegisteringGivesBackTheReplacedMaker) {
  TQGM_MeshInformationFactory* Factory = MeshInformationFactory();
  // Registering an empty function removes the kind, after which CreateInformation returns null for
  // it. The factory is shared by the whole test program, so the library's maker has to be put back
  // below.
  TQGM_MeshInformationFactory::TCreateFunction Library = Factory->RegisterKind(2, {});
  ASSERT_TRUE(Library);
  EXPECT_EQ(Factory->CreateInformation(2, 1), nullptr);
  EXPECT_FALSE(Factory->RegisterKind(2, std::move(Library)));
  std::unique_ptr<TQGM_MeshInformation> Info(Factory->CreateInformation(2, 1));
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->GetKind(), 2);
}

// Both kinds on the tetrahedron, written as one information block and read
// back into a mesh without informations: the kinds come from the factory.
TEST(CornerInformation, BlockRoundTripThroughTheHandler) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  auto* Colors = new TQGM_MeshInformation_ColoredNodes(4);
  Mesh.AddInformation(Colors);
  TQGM_MeshInformationHandler* Handler = Mesh.GetInformationHandler();
  TFastMemoryStream ColorsOnly;
  Handler->WriteToStream(&ColorsOnly);
  // Colours for four faces take 96 + 4 * 12 = 144 bytes by themselves, so the block around them
  // adds 120.
  EXPECT_EQ(ColorsOnly.Size(), 264);
  EXPECT_EQ(Handler->GetStreamSize(), 264);

  auto* Normals = new TQGM_MeshInformation_NodeNormals(4);
  Mesh.AddInformation(Normals);
  for (std::int32_t f = 0; f < 4; ++f) {
    Colors->SetColors(f, 0x00000010u + f, 0x00002000u + f, 0xAB300000u + f);
    Normals->GetNormals(f)[1] = {0.5f * f, -1.0f, 2.0f};
  }
  TFastMemoryStream Stream;
  Handler->WriteToStream(&Stream);
  Stream.SetPosition(0);
  // This handler starts without informations, and the face count is passed in because no mesh is
  // attached to supply it.
  TQGM_MeshInformationHandler Read;
  Read.ReadFromStream(&Stream, 4);
  auto* ReadColors = Read.GetInformationOf<TQGM_MeshInformation_ColoredNodes>();
  auto* ReadNormals = Read.GetInformationOf<TQGM_MeshInformation_NodeNormals>();
  ASSERT_NE(ReadColors, nullptr);
  ASSERT_NE(ReadNormals, nullptr);
  for (std::int32_t f = 0; f < 4; ++f) {
    for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(ReadColors->GetColors(f)[k], Colors->GetColors(f)[k]);
    EXPECT_EQ(ReadNormals->GetNormals(f)[1], Normals->GetNormals(f)[1]);
  }
}

TEST(CornerInformation, DamagedStreamsRaiseClearErrors) {
  TQGM_MeshInformation_ColoredNodes Colors(2);
  TFastMemoryStream Stream;
  Colors.WriteToStream(&Stream);
  const std::string Full = [&] {
    std::string B(static_cast<std::size_t>(Stream.Size()), '\0');
    Stream.SetPosition(0);
    Stream.ReadBuffer(B.data(), static_cast<std::int64_t>(B.size()));
    return B;
  }();
  // The full form has 120 bytes. The cuts leave nothing, stop twice inside the 96 fixed bytes, and
  // finally take just the last byte of the last record.
  for (const std::size_t Keep : {std::size_t{0}, std::size_t{20}, std::size_t{60}, Full.size() - 1}) {
    TFastMemoryStream Cut;
    if (Keep > 0) Cut.WriteBuffer(Full.data(), static_cast<std::int64_t>(Keep));
    Cut.SetPosition(0);
    TQGM_MeshInformation_ColoredNodes Target(2);
    EXPECT_THROW(Target.ReadFromStream(&Cut), EGeneralException) << Keep;
  }
  // The stream is intact and rewound here, so the kind alone has to cause the refusal.
  Stream.SetPosition(0);
  TQGM_MeshInformation_NodeNormals WrongKind(2);
  EXPECT_THROW(WrongKind.ReadFromStream(&Stream), EGeneralException);
}

}  // namespace
