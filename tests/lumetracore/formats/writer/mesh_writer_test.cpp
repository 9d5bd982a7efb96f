// The writer framework (entry loop, progress, cancel, direct and gathered
// writing, registry) and the STL and QCM writers over memory streams.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../mesh/mesh_test_support.h"
#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_Lib3MF.h"
#include "Unit_QGM_MeshManager.h"
#include "Unit_QGM_MeshWriter.h"
#include "Unit_QGM_MeshWriter_QCM.h"
#include "Unit_QGM_MeshWriter_STL.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"

namespace {

// Sets the position to 0 first, since the writer leaves it elsewhere; the size decides how much is
// read.
std::string Bytes(TStream& Stream) {
  std::string S(static_cast<std::size_t>(Stream.Size()), '\0');
  Stream.SetPosition(0);
  Stream.ReadBuffer(S.data(), static_cast<std::int64_t>(S.size()));
  return S;
}

// Four nodes and four faces reaching one unit from Offset along the axes; the file sizes and boxes
// expected below build on these numbers.
std::unique_ptr<TQGM_BasicMesh> Tetra(const TVector3f& Offset = {0, 0, 0}) {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTetraByRecords(*Mesh, Offset);
  return Mesh;
}

// Twelve triangles whose coordinates are all 0 or 1, which the check of the binary records relies
// on.
std::unique_ptr<TQGM_BasicMesh> Cube() {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Mesh, CubePoints(), CubeTriangles());
  return Mesh;
}

// Writes Mesh alone with a fresh writer of Kind and hands back the stream's bytes.
std::string WriteAlone(TQGM_MeshWriterClass Kind, TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix = nullptr,
                       const std::string& Name = "mesh") {
  TFastMemoryStream Stream;
  {
    // Kind is a factory function, so one helper serves every writer class. The writer ends with
    // the block, before the bytes are taken.
    auto Writer = Kind(&Stream, false, true, Name, "");
    Writer->BeginWrite();
    Writer->WriteMesh(Mesh, Matrix, nullptr, TCancelQuery());
    Writer->EndWrite(nullptr);
  }
  return Bytes(Stream);
}

// A container of meshes registered in a manager that does not own them.
struct Scene {
  std::unique_ptr<TQGM_MeshManager> Manager = TQGM_MeshManager::Create(false);
  std::unique_ptr<TMeshContainer> Container = TMeshContainer::Create();
  void Add(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
    // The mesh is registered with the manager first, the entry then ties that registration to a
    // matrix, and its id goes into the root group. The meshes stay with the test and must outlive
    // the Scene, so tests declare them before it.
    TMeshContainerEntry* Entry = Container->AddEntry(nullptr, Manager->AddMesh(Mesh, nullptr, false), Matrix);
    Container->GetRootGroup()->AddEntryID(Entry->GetID());
  }
  // The container goes before the manager that its entries' meshes are registered in. The member
  // order gives the same sequence, as Container is declared last.
  ~Scene() { Container.reset(); }
};

}  // namespace

TEST(MeshWriterRegistry, StartUpRegistersTheKindsInOrderOnce) {
  QGM_RegisterMeshWriters();
  // The second call must add nothing: the count below stays at 8 instead of 16.
  QGM_RegisterMeshWriters();
  const TQGM_MeshWriterRegistry& Registry = QGM_MeshWriterRegistry();
  struct Kind {
    std::int32_t Id;
    const char* Extension;
    bool Flag1, Flag2;
  };
  // The rows stand in the order of registration, because the loop below compares by index. Both
  // STL writers share an extension and are told apart by their id.
  const Kind Expected[] = {{1, "stl", true, false}, {11, "stl", true, false}, {3, "obj", true, false},
                            {8, "qcm", false, false}, {2, "gts", false, false}, {7, "wrl", true, false},
                            {9, "ply", true, false},     {13, "3mf", true, true}};
  ASSERT_EQ(Registry.GetCount(), 8);
#ifdef FAKE3MF_FULL
  // Making the 3MF writer loads lib3mf: here the stand-in.
  Lib3MF_Register(FAKE3MF_FULL);
  const std::int32_t Made = Registry.GetCount();
#else
  const std::int32_t Made = Registry.GetCount() - 1;
#endif
  for (std::int32_t i = 0; i < Made; ++i) {
    TFastMemoryStream Stream;
    auto Writer = Registry.GetWriterClass(i)(&Stream, false, true, "n", "");
    EXPECT_EQ(Writer->GetFormatID(), Expected[i].Id);
    EXPECT_EQ(Writer->GetDefaultExtension(), Expected[i].Extension);
    EXPECT_EQ(Writer->GetCapabilityFlag1(), Expected[i].Flag1);
    EXPECT_EQ(Writer->GetCapabilityFlag2(), Expected[i].Flag2);
  }
  // The indices run from 0 to 7, so 8 is the first one refused.
  EXPECT_THROW(Registry.GetWriterClass(8), EGeneralException);
  EXPECT_THROW(QGM_MeshWriterRegistry().RegisterWriterClass(nullptr), EAssertionFailed);
}

TEST(MeshWriter, FolderGetsATrailingDelimiter) {
  // Either slash counts as a delimiter already present; otherwise "/" is added, even to a path
  // written with backslashes. An empty folder stays empty, since a lone "/" would mean the root.
  const std::pair<const char*, const char*> Cases[] = {
      {"C:\\out", "C:\\out/"}, {"out/", "out/"}, {"out\\", "out\\"}, {"", ""}, {"/tmp/a", "/tmp/a/"}};
  for (const auto& [Folder, Stored] : Cases) {
    TFastMemoryStream Stream;
    TQGM_MeshWriter_QCM Writer(&Stream, false, true, "mesh", Folder);
    EXPECT_EQ(Writer.GetFolder(), Stored) << Folder;
  }
  EXPECT_THROW(TQGM_MeshWriter_QCM(nullptr, false, true, "mesh", ""), EAssertionFailed);
}

TEST(MeshWriter, EntryLoopReportsSubRangesAndCancelsAfterACompleteMesh) {
  // The three meshes are declared before the Scene, so they are destroyed after it.
  auto A = Tetra(), B = Tetra({2, 0, 0}), C = Tetra({4, 0, 0});
  Scene S;
  for (TQGM_BasicMesh* M : {A.get(), B.get(), C.get()}) S.Add(M, nullptr);

  // The cancel query runs after each mesh, once its sub-range is closed.
  TProgressHandler Progress([](std::int32_t, const std::string&) {});
  std::vector<float> Ends;
  TFastMemoryStream Stream;
  {
    TQGM_MeshWriter_STL Writer(&Stream, false, true, "mesh", "");
    Writer.BeginWrite();
    Writer.WriteMeshes(S.Container.get(), &Progress, [&] {
      // Three meshes share 0 to 100 equally, so the query sees the position at 33.3, 66.7 and 100.
      // Returning false lets the loop go on.
      Ends.push_back(Progress.Position);
      return false;
    });
    Writer.EndWrite(nullptr);
  }
  ASSERT_EQ(Ends.size(), 3u);
  EXPECT_NEAR(Ends[0], 33.333f, 1e-3);
  EXPECT_NEAR(Ends[1], 66.667f, 1e-3);
  EXPECT_FLOAT_EQ(Ends[2], 100.0f);
  EXPECT_EQ(Progress.IntervalCount(), 1u);  // only the handler's own range is left
  // A binary STL has 80 bytes of header and 4 of count, then 50 for each triangle: three meshes of
  // four faces make 684.
  EXPECT_EQ(Stream.Size(), 84 + 50 * 12);

  // A cancel answering true stops after the first mesh, written whole.
  TFastMemoryStream Cancelled;
  TQGM_MeshWriter_STL Writer(&Cancelled, false, true, "mesh", "");
  Writer.BeginWrite();
  int Polls = 0;
  // The first poll already answers true, and the loop ends with an exception rather than a return
  // value.
  EXPECT_THROW(Writer.WriteMeshes(S.Container.get(), nullptr, [&] { return ++Polls > 0; }), ECalculationTerminated);
  EXPECT_EQ(Polls, 1);
  // One mesh of four faces: 84 + 200 = 284 bytes.
  EXPECT_EQ(Cancelled.Size(), 84 + 50 * 4);
}

TEST(MeshWriter, EmptyContainerWritesOnlyHeadAndTail) {
  Scene S;
  std::vector<std::int32_t> Reports;
  TProgressHandler Progress;
  Progress.OnProgress = [&](std::int32_t P, const std::string&) { Reports.push_back(P); };
  TFastMemoryStream Stream;
  {
    TQGM_MeshWriter_ASCIISTL Writer(&Stream, false, true, "part", "");
    Writer.BeginWrite();
    Writer.WriteMeshes(S.Container.get(), &Progress, TCancelQuery());
    Writer.EndWrite(nullptr);
  }
  EXPECT_EQ(Bytes(Stream), "solid part\r\nendsolid part lumetra-exact\r\n");
  // With no entries there are no steps, so the handler is never called, not even with 0 or 100.
  EXPECT_TRUE(Reports.empty());
}

TEST(MeshWriter, RefusedMeshWritesNothingOfIt) {
  auto Mesh = Tetra();
  // One deleted edge is enough for the mesh to be refused. It is face 1 and not face 0, so a
  // writer that checked face by face while writing would already have put out a facet.
  Mesh->GetFace(1)->edge0 = QGM_DeletedEdge();
  TFastMemoryStream Stream;
  TQGM_MeshWriter_ASCIISTL Writer(&Stream, false, true, "mesh", "");
  Writer.BeginWrite();
  try {
    Writer.WriteMesh(Mesh.get(), nullptr, nullptr, TCancelQuery());
    // FAIL returns from the test and throws nothing, so the handler below does not catch it.
    FAIL() << "a mesh with deleted faces was accepted";
  } catch (const EGeneralException& E) {
    EXPECT_STREQ(E.what(), "MeshManager does not allow NULL Faces!");
  }
  // The refusal leaves the writer usable: EndWrite still adds the closing line.
  Writer.EndWrite(nullptr);
  EXPECT_EQ(Bytes(Stream), "solid mesh\r\nendsolid mesh lumetra-exact\r\n");
}

TEST(BinarySTLWriter, CubeIsHeaderCountAndTwelveRecords) {
  auto Mesh = Cube();
  const std::string File = WriteAlone(&TQGM_MeshWriter_STL::Create, Mesh.get());
  // 84 bytes of header and count plus 12 records of 50.
  ASSERT_EQ(File.size(), 684u);
  EXPECT_EQ(File.compare(0, 30, "STL File created by lumetra - "), 0);
  // The count is stored with its lowest byte first, directly after the 80 byte header.
  const unsigned char Count[4] = {0x0C, 0, 0, 0};
  EXPECT_EQ(std::memcmp(File.data() + 80, Count, 4), 0);
  // Each record: normal, three corners of the cube, attribute 0.
  for (int f = 0; f < 12; ++f) {
    float Record[12];
    // Starts at 1 so that the check for 0 proves the value came from the file.
    std::uint16_t Attribute = 1;
    // Copied with memcpy because records of 50 bytes do not keep floats aligned: the second one
    // starts at offset 134.
    std::memcpy(Record, File.data() + 84 + 50 * f, sizeof Record);
    std::memcpy(&Attribute, File.data() + 84 + 50 * f + 48, 2);
    EXPECT_EQ(Attribute, 0);
    // Items 0 to 2 are the normal and are left out; 3 to 11 are the three corners.
    for (int k = 3; k < 12; ++k) EXPECT_TRUE(Record[k] == 0.0f || Record[k] == 1.0f);
  }
}

TEST(BinarySTLWriter, CountIsWrittenAtEndWrite) {
  auto Mesh = Tetra();
  TFastMemoryStream Stream;
  TQGM_MeshWriter_STL Writer(&Stream, false, true, "mesh", "");
  Writer.BeginWrite();
  // A second BeginWrite is refused, yet the writer can carry on with the first, as the rest of the
  // test shows.
  EXPECT_THROW(Writer.BeginWrite(), EAssertionFailed);
  Writer.WriteMesh(Mesh.get(), nullptr, nullptr, TCancelQuery());
  // Unlike QCM, this format takes several meshes in direct mode, even the same one twice.
  Writer.WriteMesh(Mesh.get(), nullptr, nullptr, TCancelQuery());
  Writer.EndWrite(nullptr);
  const std::string File = Bytes(Stream);
  ASSERT_EQ(File.size(), 84u + 50u * 8u);
  // The total of 2 x 4 faces is known only after the last mesh, though its place lies before the
  // records.
  EXPECT_EQ(static_cast<unsigned char>(File[80]), 8);
}

TEST(AsciiSTLWriter, FacetLinesAreExact) {
  // One triangle in the plane z = 0.5: (0,0) (2,0) (0,-1.2345678), normal -z.
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  // Seen from above the corners run clockwise, which turns the normal to -z.
  AddTriangles(*Mesh, {{0, 0, 0.5f}, {2, 0, 0.5f}, {0, -1.2345678f, 0.5f}}, {{0, 1, 2}});
  const std::string File = WriteAlone(&TQGM_MeshWriter_ASCIISTL::Create, Mesh.get());
  // Six decimals would give -1.234568, which reads back as a different float, so that value gets
  // nine significant digits while the others keep the short form.
  EXPECT_EQ(File,
            "solid mesh\r\n"
            " facet normal 0.000000 0.000000 -1.000000\r\n"
            "  outer loop\r\n"
            "   vertex 0.000000 0.000000 0.500000\r\n"
            "   vertex 2.000000 0.000000 0.500000\r\n"
            "   vertex 0.000000 -1.23456776 0.500000\r\n"  // six decimals do not read back
            "  endloop\r\n"
            " endfacet\r\n"
            "endsolid mesh lumetra-exact\r\n");
}

TEST(AsciiSTLWriter, MatrixMovesVerticesAndOnlyRotatesNormals) {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  // A quarter turn about x (taking +y to -z), then a shift by (10, 20, 30);
  // cos(pi/2) in single is a tiny negative, printed as -0.000000 like printf.
  TMMatrix M = TMMatrix::CreateTranslation(10, 20, 30);
  // The rotation multiplied in last acts first on a point and the shift follows: (0, 1, 0) turns
  // to (0, 0, -1) and lands on (10, 20, 29).
  M.Multiply(TMMatrix::CreateRotationAxis(TMVector{1, 0, 0}, static_cast<float>(M_PI / 2)));
  const std::string File = WriteAlone(&TQGM_MeshWriter_ASCIISTL::Create, Mesh.get(), &M);
  // The normal +z turns to +y and stays free of the shift; with it the line would read 10 21 30.
  EXPECT_NE(File.find(" facet normal 0.000000 1.000000 -0.000000\r\n"), std::string::npos) << File;
  EXPECT_NE(File.find("   vertex 10.000000 20.000000 30.000000\r\n"), std::string::npos) << File;
  EXPECT_NE(File.find("   vertex 11.000000 20.000000 30.000000\r\n"), std::string::npos) << File;
  EXPECT_NE(File.find("   vertex 10.000000 20.000000 29.000000\r\n"), std::string::npos) << File;
}

TEST(AsciiSTLWriter, SolidNameKeepsPlainCharactersOnly) {
  // Bytes above 0x7F are dropped one by one, so both bytes of the accented letter vanish, while
  // tab and 0x7F stay. A name made up of such bytes leaves the blank after "solid".
  const std::pair<std::string, std::string> Cases[] = {
      {"part 1", "solid part 1\r\n"},
      {"caf\xC3\xA9-x", "solid caf-x\r\n"},
      {"\xC3\xA9\xE2\x82\xAC", "solid \r\n"},
      {"a\tb\x7F", "solid a\tb\x7F\r\n"},
  };
  // A mesh without faces is accepted and gives just the first and last line, which is all this
  // test needs.
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  for (const auto& [Name, FirstLine] : Cases) {
    const std::string File = WriteAlone(&TQGM_MeshWriter_ASCIISTL::Create, Mesh.get(), nullptr, Name);
    EXPECT_EQ(File.substr(0, FirstLine.size()), FirstLine);
    // The last line repeats the cleaned name: "solid part 1" without its CR LF becomes "endsolid
    // part 1 lumetra-exact".
    const std::string LastLine = "end" + FirstLine.substr(0, FirstLine.size() - 2) + " lumetra-exact\r\n";
    EXPECT_EQ(File.substr(File.size() - LastLine.size()), LastLine);
  }
}

TEST(AsciiSTLWriter, ProgressAndCancelEveryTenThousandFaces) {
  // 12 000 small triangles side by side.
  std::vector<TVector3f> Points;
  std::vector<TTriangle> Triangles;
  for (std::int32_t i = 0; i < 12000; ++i) {
    const float x = static_cast<float>(i);
    Points.insert(Points.end(), {{x, 0, 0}, {x + 0.5f, 0, 0}, {x, 1, 0}});
    // No corners are shared: triangle i uses points 3i to 3i + 2, so the 12000 faces need 36000
    // points.
    Triangles.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, Points, Triangles);
  std::vector<std::int32_t> Reports;
  TProgressHandler Progress;
  Progress.OnProgress = [&](std::int32_t P, const std::string&) { Reports.push_back(P); };
  int Polls = 0;
  TFastMemoryStream Stream;
  {
    TQGM_MeshWriter_ASCIISTL Writer(&Stream, false, true, "mesh", "");
    Writer.BeginWrite();
    // The sub-range of the only mesh spans 0..100, so reports are the writer's.
    EXPECT_THROW(Writer.WriteMesh(&Mesh, nullptr, &Progress, [&] { return ++Polls == 2; }), ECalculationTerminated);
  }
  EXPECT_EQ(Polls, 2);
  ASSERT_GE(Reports.size(), 2u);
  EXPECT_EQ(Reports[0], 0);
  EXPECT_EQ(Reports[1], 83);  // 10000 x 100 div 12000
  // Faces 0 .. 10000 were written; no endsolid line.
  const std::string File = Bytes(Stream);
  std::size_t Facets = 0;
  for (std::size_t p = File.find("endfacet"); p != std::string::npos; p = File.find("endfacet", p + 1)) ++Facets;
  // Face 10000 is written before its poll, which makes 10001 facets counted from 0.
  EXPECT_EQ(Facets, 10001u);
  EXPECT_EQ(File.find("endsolid"), std::string::npos);
}

TEST(QCMWriter, GatheredMeshesBecomeOnePlacedMesh) {
  auto A = Tetra(), B = Tetra();
  const TMMatrix Shift = TMMatrix::CreateTranslation(5, 0, 0);
  const TMMatrix Lift = TMMatrix::CreateTranslation(0, 0, 7);
  Scene S;
  S.Add(A.get(), &Shift);
  S.Add(B.get(), &Lift);
  TFastMemoryStream Stream;
  {
    // The second flag is false, so the meshes are gathered and the stream stays empty until
    // EndWrite, even after WriteMeshes.
    TQGM_MeshWriter_QCM Writer(&Stream, false, false, "mesh", "");
    Writer.BeginWrite();
    EXPECT_EQ(Stream.Size(), 0);
    Writer.WriteMeshes(S.Container.get(), nullptr, TCancelQuery());
    EXPECT_EQ(Stream.Size(), 0);
    Writer.EndWrite(nullptr);
  }
  Stream.SetPosition(0);
  auto Read = TQGM_BasicMesh::CreateFromQCMStream(&Stream);
  ASSERT_NE(Read, nullptr);
  // Two tetrahedra of four nodes each; placed apart, they have no corner in common.
  EXPECT_EQ(Read->GetNodeCount(), 8);
  EXPECT_EQ(Read->GetFaceCount(), 8);
  TOutbox Box;
  Read->GetOutbox(Box, nullptr);
  EXPECT_NEAR(Box.Lower[0], 0.0f, 1e-3);
  // Each bound proves one matrix: the shifted mesh reaches 5 + 1 = 6 in x, the lifted one 7 + 1 =
  // 8 in z, while the lower x of 0 comes from the lifted mesh, which was not moved in x.
  EXPECT_NEAR(Box.Upper[0], 6.0f, 1e-3);
  EXPECT_NEAR(Box.Upper[2], 8.0f, 1e-3);
}

TEST(QCMWriter, DirectModeTakesOneMesh) {
  auto A = Tetra();
  TFastMemoryStream Stream;
  TQGM_MeshWriter_QCM Writer(&Stream, false, true, "mesh", "");
  Writer.BeginWrite();
  Writer.WriteMesh(A.get(), nullptr, nullptr, TCancelQuery());
  // In direct mode the mesh is already in the stream after WriteMesh. The size is kept to show
  // that neither the refused second mesh nor EndWrite adds a byte.
  const std::int64_t Size = Stream.Size();
  EXPECT_GT(Size, 0);
  EXPECT_THROW(Writer.WriteMesh(A.get(), nullptr, nullptr, TCancelQuery()), EAssertionFailed);
  Writer.EndWrite(nullptr);
  EXPECT_EQ(Stream.Size(), Size);
  Stream.SetPosition(0);
  // Reading the stream back shows that the refused call left the first mesh intact.
  EXPECT_EQ(TQGM_BasicMesh::CreateFromQCMStream(&Stream)->GetFaceCount(), 4);
}
