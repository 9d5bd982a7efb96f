// Mesh informations: containers, the handler, the stream block and its
// reader on damaged input, and the mesh calling in on face edits.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "mesh_test_support.h"

namespace {

using TBytes = std::vector<unsigned char>;
// Written first in every TCornerValues stream form, so a form whose first word differs is refused
// by ReadFromStream. The "wrong kind sign" damage case relies on this.
constexpr std::uint32_t kTestSign = 0x1234ABCDu;
// Length of the header before the container's own bytes. GetStreamSize adds it, and the damage
// cases use it to find the container inside a form.
constexpr std::uint32_t kTestHeader = 16;

// A small kind for the tests: one int32 per corner, default -1.
class TCornerValues : public TQGM_MeshInformation {
 public:
  // A record is 12 bytes: three corners of four bytes each. The container is built by the base
  // initialiser, so it exists before the loop below writes defaults into its records.
  TCornerValues(std::int32_t Kind, std::int32_t FaceCount)
      : TQGM_MeshInformation(new TQGM_MeshInformationContainer_CompleteFaces(FaceCount, 12)), _kind(Kind) {
    for (std::int32_t f = 0; f < FaceCount; ++f) SetFaceDefault(f);
  }
  // The pointer leads straight into the container's storage, so writing through it changes the
  // record. It is null for a face at or past the count, which is why SetFaceDefault checks it
  // before writing.
  std::int32_t* Record(std::int32_t Face) { return static_cast<std::int32_t*>(GetContainer()->GetFaceData(Face)); }
  void SetFaceDefault(std::int32_t Face) override {
    std::int32_t* R = Record(Face);
    ASSERT_NE(R, nullptr);
    R[0] = R[1] = R[2] = -1;
  }
  std::int32_t GetKind() const override { return _kind; }
  // The cast is unchecked, so Source has to be another TCornerValues. The whole 12-byte record is
  // copied; corner order is left as it is in the source.
  void CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace) override {
    std::memcpy(Record(Face), static_cast<TCornerValues*>(Source)->Record(SourceFace), 12);
  }
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override { return new TCornerValues(_kind, FaceCount); }
  // Corner k receives the value that corner Ik held before. With {10, 11, 12} and the order (2, 1,
  // 0) the record becomes {12, 11, 10}.
  void PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1, std::int32_t I2) override {
    std::int32_t* R = Record(Face);
    // A copy of the old values is needed because the writes below would otherwise read corners
    // that have already been overwritten; swapping 0 and 2 would lose one value.
    const std::int32_t Old[3] = {R[0], R[1], R[2]};
    R[0] = Old[I0];
    R[1] = Old[I1];
    R[2] = Old[I2];
  }
  // Must equal the number of bytes WriteToStream emits, since the handler's block size and table
  // entries are checked against it. For 5 faces it is 16 + 52 + 60 = 128.
  std::int64_t GetStreamSize() override { return kTestHeader + GetContainer()->GetStreamSize(); }
  void WriteToStream(TStream* Stream) override {
    QGM_WriteInformationHeader(Stream, kTestSign, 1, kTestHeader);
    GetContainer()->WriteToStream(Stream);
  }
  void ReadFromStream(TStream* Stream) override {
    // The header has to be consumed before the container reads, because the container expects the
    // stream to stand at its own sign.
    QGM_ReadInformationHeader(Stream, kTestSign, kTestHeader);
    GetContainer()->ReadFromStream(Stream);
  }
  // Adds the corners as integers and converts only the sum. A default face therefore gives -3.
  float GetFaceValue(std::int32_t Face) override {
    const std::int32_t* R = Record(Face);
    return static_cast<float>(R[0] + R[1] + R[2]);
  }

 private:
  std::int32_t _kind;
};

constexpr std::int32_t kFirstGroupKind = 2;
constexpr std::int32_t kSecondGroupKind = 6;

// The test kinds replace the library's makers of those kinds for one test;
// the library's are put back after it, so later tests see the real factory.
class MeshInformation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::int32_t Kind : {kFirstGroupKind, kSecondGroupKind}) {
      // RegisterKind hands back the maker it replaces, which is kept under its kind for TearDown.
      // The lambda captures Kind by value because it is called long after this loop has ended.
      _replaced[Kind] =
          MeshInformationFactory()->RegisterKind(Kind, [Kind](std::int32_t N) { return new TCornerValues(Kind, N); });
    }
  }
  void TearDown() override {
    // The library's maker goes back in by move; the test maker returned by this call is simply
    // dropped.
    for (auto& [Kind, Maker] : _replaced) MeshInformationFactory()->RegisterKind(Kind, std::move(Maker));
  }

 private:
  std::map<std::int32_t, TQGM_MeshInformationFactory::TCreateFunction> _replaced;
};

// Face f, corner k holds Seed + 3f + k.
TCornerValues* Filled(std::int32_t Kind, std::int32_t Faces, std::int32_t Seed) {
  // Ownership passes to the caller: StreamForm frees what it is given, while the other tests hand
  // the result to a handler.
  auto* Info = new TCornerValues(Kind, Faces);
  for (std::int32_t f = 0; f < Faces; ++f) {
    // Distinct values per corner make a shifted or swapped record visible. With Seed 100, face 2
    // corner 1 holds 100 + 6 + 1 = 107.
    for (std::int32_t k = 0; k < 3; ++k) Info->Record(f)[k] = Seed + 3 * f + k;
  }
  return Info;
}

// Copies the whole stream from its start, whatever its position was, and leaves it at the end. An
// empty stream gives an empty vector without a read.
TBytes Bytes(TFastMemoryStream& S) {
  TBytes B(static_cast<std::size_t>(S.Size()));
  S.SetPosition(0);
  if (!B.empty()) S.ReadBuffer(B.data(), static_cast<std::int64_t>(B.size()));
  return B;
}

// The stream form of a new information, which it frees.
TBytes StreamForm(TQGM_MeshInformation* New) {
  // Taking ownership before anything else frees the information even when writing throws.
  const std::unique_ptr<TQGM_MeshInformation> Info(New);
  TFastMemoryStream S(4096);
  Info->WriteToStream(&S);
  return Bytes(S);
}

// Copying with memcpy keeps reads legal at unaligned places, such as the 64-bit offset at byte 84.
// At plus the size of T must lie within B, as nothing here checks it.
template <typename T>
T Read(const TBytes& B, std::size_t At) {
  T V;
  std::memcpy(&V, B.data() + At, sizeof(T));
  return V;
}

// Overwrites bytes in place and never grows B. Callers name T explicitly so that the literal's own
// type does not decide how many bytes are written.
template <typename T>
void Patch(TBytes& B, std::size_t At, T V) {
  std::memcpy(B.data() + At, &V, sizeof(T));
}

// The kind is kept apart from the bytes, so a test can pair a kind with content that does not
// belong to it.
struct Entry {
  std::int32_t kind;
  TBytes bytes;
};

// A block laid out as the writer lays it out.
TBytes BuildBlock(const std::vector<Entry>& A, const std::vector<Entry>& B) {
  // The header is 80 bytes: the two leading words, the count of group A at 8, the header size at
  // 12 and the count of group B at 16. The remaining bytes stay zero.
  TBytes Block(80, 0);
  Patch<std::uint32_t>(Block, 0, 0x58DE26C1u);
  Patch<std::uint32_t>(Block, 4, 1);
  Patch<std::int32_t>(Block, 8, static_cast<std::int32_t>(A.size()));
  Patch<std::uint32_t>(Block, 12, 80);
  Patch<std::int32_t>(Block, 16, static_cast<std::int32_t>(B.size()));
  for (const auto* Group : {&A, &B}) {
    // An empty group gets no table at all, so with group A empty the table of group B starts
    // directly at byte 80.
    if (Group->empty()) continue;
    const std::size_t Table = Block.size();
    // Space for the group's whole table is reserved first, so that the forms follow it. With two
    // entries in group A the first form starts at 80 + 2 * 40 = 160.
    Block.resize(Table + 40 * Group->size(), 0);
    for (std::size_t i = 0; i < Group->size(); ++i) {
      const Entry& E = (*Group)[i];
      Patch<std::int32_t>(Block, Table + 40 * i, E.kind);
      // The block's current end is where this entry's form will land, counted from the block
      // start, so it must be recorded before the insert below moves that end.
      Patch<std::int64_t>(Block, Table + 40 * i + 4, static_cast<std::int64_t>(Block.size()));
      Patch<std::int64_t>(Block, Table + 40 * i + 12, static_cast<std::int64_t>(E.bytes.size()));
      // The same word that the handler sets to 1 for the registered information of a kind and to 0
      // for an older duplicate.
      Patch<std::int32_t>(Block, Table + 40 * i + 20, 1);
      Block.insert(Block.end(), E.bytes.begin(), E.bytes.end());
    }
  }
  return Block;
}

// Each call uses its own stream with the block at position zero. An empty block is offered too, as
// a stream with nothing in it.
void ReadBlock(TQGM_MeshInformationHandler& Handler, const TBytes& Block, std::int32_t Faces) {
  TFastMemoryStream S(4096);
  if (!Block.empty()) S.WriteBuffer(Block.data(), static_cast<std::int64_t>(Block.size()));
  S.SetPosition(0);
  Handler.ReadFromStream(&S, Faces);
  // Reached only when reading succeeds; it checks that the reader did not move past the block.
  EXPECT_LE(S.Position(), static_cast<std::int64_t>(Block.size()));
}

TEST_F(MeshInformation, EmptyHandlerWritesItsHeaderOnly) {
  TQGM_MeshInformationHandler Handler;
  TFastMemoryStream S(4096);
  Handler.WriteToStream(&S);
  const TBytes B = Bytes(S);
  ASSERT_EQ(B.size(), 80u);
  EXPECT_EQ(Handler.GetStreamSize(), 80);
  // The first two words in little-endian byte order, spelled out as bytes so that the layout
  // itself is tested rather than a round trip.
  const TBytes Start = {0xC1, 0x26, 0xDE, 0x58, 0x01, 0x00, 0x00, 0x00};
  EXPECT_TRUE(std::equal(Start.begin(), Start.end(), B.begin()));
  EXPECT_EQ(Read<std::int32_t>(B, 8), 0);
  EXPECT_EQ(Read<std::uint32_t>(B, 12), 80u);
  EXPECT_EQ(Read<std::int32_t>(B, 16), 0);
  for (std::size_t i = 20; i < 80; ++i) EXPECT_EQ(B[i], 0) << i;
}

TEST_F(MeshInformation, BlockLaysOutBothGroupsAndReadsBack) {
  TQGM_MeshInformationHandler Handler;
  // Adding the kinds in reverse shows that the position in the block follows the group, not the
  // order of adding.
  Handler.AddInformation(Filled(kSecondGroupKind, 5, 100));  // listed first, written second
  Handler.AddInformation(Filled(kFirstGroupKind, 5, 0));
  TFastMemoryStream S(64);
  Handler.WriteToStream(&S);
  const TBytes B = Bytes(S);
  const std::int64_t Size1 = Handler.GetInformation(kFirstGroupKind)->GetStreamSize();
  const std::int64_t Size2 = Handler.GetInformation(kSecondGroupKind)->GetStreamSize();
  EXPECT_EQ(Size1, 16 + 52 + 5 * 12);
  ASSERT_EQ(static_cast<std::int64_t>(B.size()), Handler.GetStreamSize());
  // With 128 bytes per form this is 80 + 40 + 128 + 40 + 128 = 416: each group's table is followed
  // at once by its form.
  ASSERT_EQ(static_cast<std::int64_t>(B.size()), 80 + 40 + Size1 + 40 + Size2);
  EXPECT_EQ(Read<std::int32_t>(B, 8), 1);
  EXPECT_EQ(Read<std::int32_t>(B, 16), 1);
  EXPECT_EQ(Read<std::int32_t>(B, 80), kFirstGroupKind);
  EXPECT_EQ(Read<std::int64_t>(B, 84), 120);
  EXPECT_EQ(Read<std::int64_t>(B, 92), Size1);
  EXPECT_EQ(Read<std::int32_t>(B, 100), 1);
  // The second table begins where the first form ends, at 80 + 40 + 128 = 248. Its form then
  // starts at 288, where the kind's sign is expected.
  const std::size_t TableB = static_cast<std::size_t>(80 + 40 + Size1);
  EXPECT_EQ(Read<std::int32_t>(B, TableB), kSecondGroupKind);
  EXPECT_EQ(Read<std::int64_t>(B, TableB + 4), 80 + 40 + Size1 + 40);
  EXPECT_EQ(Read<std::uint32_t>(B, TableB + 40), kTestSign);

  TQGM_MeshInformationHandler Copy;
  ReadBlock(Copy, B, 5);
  ASSERT_EQ(Copy.GetInformationCount(), 2);
  for (std::int32_t Kind : {kFirstGroupKind, kSecondGroupKind}) {
    auto* A = static_cast<TCornerValues*>(Handler.GetInformation(Kind));
    auto* C = static_cast<TCornerValues*>(Copy.GetInformation(Kind));
    ASSERT_NE(C, nullptr);
    for (std::int32_t f = 0; f < 5; ++f) EXPECT_EQ(0, std::memcmp(A->Record(f), C->Record(f), 12)) << f;
  }
}

TEST_F(MeshInformation, ReaderStopsAtTheBlockEndAndPadsShortContainers) {
  // Two records are written, and the reads below ask for four faces and for one, to cover a
  // container that is too short and one that is too long.
  const TBytes Block = BuildBlock({{kFirstGroupKind, StreamForm(Filled(kFirstGroupKind, 2, 7))}}, {});
  TBytes WithTail = Block;
  WithTail.insert(WithTail.end(), {1, 2, 3});
  TFastMemoryStream S(64);
  S.WriteBuffer(WithTail.data(), static_cast<std::int64_t>(WithTail.size()));
  S.SetPosition(0);
  TQGM_MeshInformationHandler Handler;
  // Called directly instead of through ReadBlock, because the exact end position matters: 80 + 40
  // + 92 = 212, with three foreign bytes after it.
  Handler.ReadFromStream(&S, 4);
  EXPECT_EQ(S.Position(), static_cast<std::int64_t>(Block.size()));
  auto* Info = static_cast<TCornerValues*>(Handler.GetInformation(kFirstGroupKind));
  ASSERT_NE(Info, nullptr);
  ASSERT_EQ(Info->GetContainer()->GetCount(), 4);
  // Seed 7, face 1, corner 2 gives 7 + 3 + 2 = 12, a stored record. Face 3 was not in the stream
  // and holds the default.
  EXPECT_EQ(Info->Record(1)[2], 7 + 5);
  EXPECT_EQ(Info->Record(3)[0], -1);

  TQGM_MeshInformationHandler Fewer;
  EXPECT_THROW(ReadBlock(Fewer, Block, 1), EGeneralException);  // two records, one face
}

TEST_F(MeshInformation, ReaderSkipsKindsItCannotMake) {
  // These bytes form no readable information, so an attempt to parse them instead of skipping the
  // entry would fail the read.
  const TBytes Garbage(10, 0xAB);
  const TBytes Block = BuildBlock({{kFirstGroupKind, StreamForm(Filled(kFirstGroupKind, 3, 0))}},
                                  {{99, Garbage},
                                   {7, StreamForm(Filled(7, 3, 50))},  // no maker registered
                                   {-4, Garbage},
                                   {kSecondGroupKind, StreamForm(Filled(kSecondGroupKind, 3, 200))}});
  TQGM_MeshInformationHandler Handler;
  ReadBlock(Handler, Block, 3);
  EXPECT_EQ(Handler.GetInformationCount(), 2);
  auto* Second = static_cast<TCornerValues*>(Handler.GetInformation(kSecondGroupKind));
  // This entry comes last in its group, so finding it proves that the reader passed the three
  // entries before it by way of the table.
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(Second->Record(2)[1], 200 + 7);
  EXPECT_EQ(Handler.GetInformation(7), nullptr);
  EXPECT_EQ(Handler.GetInformation(99), nullptr);
}

TEST_F(MeshInformation, TwoEntriesOfOneKindAreReadByOneInformation) {
  const TBytes Block = BuildBlock({{kFirstGroupKind, StreamForm(Filled(kFirstGroupKind, 2, 0))},
                                   {kFirstGroupKind, StreamForm(Filled(kFirstGroupKind, 2, 40))}},
                                  {});
  TQGM_MeshInformationHandler Handler;
  ReadBlock(Handler, Block, 2);
  ASSERT_EQ(Handler.GetInformationCount(), 1);
  // Both entries went into the same object, and the later one overwrote the earlier: 40 is the
  // second seed, 0 would be the first.
  EXPECT_EQ(static_cast<TCornerValues*>(Handler.GetInformation(kFirstGroupKind))->Record(0)[0], 40);
}

TEST_F(MeshInformation, DamagedBlocksGiveAClearError) {
  const TBytes Good = BuildBlock({{kFirstGroupKind, StreamForm(Filled(kFirstGroupKind, 3, 0))}},
                                 {{kSecondGroupKind, StreamForm(Filled(kSecondGroupKind, 3, 9))}});
  // These offsets hold because Good has one entry in group A: header to 80, one 40-byte table
  // entry to 120, then the form, whose container starts at 136.
  const std::size_t TableA = 80;
  const std::size_t FormA = 120;
  const std::size_t ContainerA = FormA + kTestHeader;
  struct Damage {
    const char* name;
    std::function<void(TBytes&)> apply;
  };
  // Each case changes counts, offsets, sizes or signs and leaves the rest intact, so the error has
  // one cause. Inside the container the sign is at 0, the record count at 8 and the record size at
  // 12. The last case claims 40 bytes for a form of 104.
  const Damage Cases[] = {
      {"huge A", [](TBytes& B) { Patch<std::int32_t>(B, 8, 0x7FFFFFFF); }},
      {"huge B", [](TBytes& B) { Patch<std::int32_t>(B, 16, 0x7FFFFFFF); }},
      {"negative A", [](TBytes& B) { Patch<std::int32_t>(B, 8, -1); }},
      {"entry beyond the stream", [&](TBytes& B) { Patch<std::int64_t>(B, TableA + 4, 1LL << 40); }},
      {"negative offset", [&](TBytes& B) { Patch<std::int64_t>(B, TableA + 4, -8); }},
      {"huge size", [&](TBytes& B) { Patch<std::int64_t>(B, TableA + 12, INT64_MAX); }},
      {"offset plus size overflows", [&](TBytes& B) {
         // Offset plus size leaves the 64-bit range here, so a bounds check that adds the two
         // first could not be relied on. The size has to be compared with what remains after the
         // offset.
         Patch<std::int64_t>(B, TableA + 4, INT64_MAX - 4);
         Patch<std::int64_t>(B, TableA + 12, 100);
       }},
      {"wrong container sign", [&](TBytes& B) { Patch<std::uint32_t>(B, ContainerA, 0x7AB13DC4u); }},
      {"wrong record size", [&](TBytes& B) { Patch<std::int32_t>(B, ContainerA + 12, 4); }},
      {"2^31-1 records", [&](TBytes& B) { Patch<std::int32_t>(B, ContainerA + 8, 0x7FFFFFFF); }},
      {"negative records", [&](TBytes& B) { Patch<std::int32_t>(B, ContainerA + 8, -3); }},
      {"wrong kind sign", [&](TBytes& B) { Patch<std::uint32_t>(B, FormA, 0); }},
      {"entry shorter than its form", [&](TBytes& B) { Patch<std::int64_t>(B, TableA + 12, 40); }},
  };
  for (const Damage& D : Cases) {
    SCOPED_TRACE(D.name);
    // Every case starts from an undamaged copy, so damage does not pile up.
    TBytes B = Good;
    D.apply(B);
    TQGM_MeshInformationHandler Handler;
    EXPECT_THROW(ReadBlock(Handler, B, 3), EGeneralException);
  }
  // Cuts at every length from zero to one byte short of the full 368, so the end of the stream
  // falls inside each field, table and form in turn.
  for (std::size_t Length = 0; Length < Good.size(); ++Length) {
    TQGM_MeshInformationHandler Handler;
    const TBytes Cut(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(Length));
    EXPECT_THROW(ReadBlock(Handler, Cut, 3), EGeneralException) << "truncated to " << Length;
  }
  TQGM_MeshInformationHandler Handler;
  // The control: the undamaged block reads, so the errors above come from the damage and not from
  // the way the block was built.
  ReadBlock(Handler, Good, 3);
  EXPECT_EQ(Handler.GetInformationCount(), 2);
}

TEST_F(MeshInformation, MeshKeepsInformationsInStepWithItsFaces) {
  // Corner values hold the corner's node index; edits must keep that true.
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, CubePoints(), CubeTriangles());
  // Sized to the mesh's present face count. The pointer stays in use after AddInformation, up to
  // the point where the handler is freed.
  auto* Info = new TCornerValues(kFirstGroupKind, Mesh.GetFaceCount());
  Mesh.AddInformation(Info);
  // The check compares against node tags, which here equal node indices. Its assertions leave only
  // the lambda, so the test itself goes on after a failure.
  auto ExpectCornerIndices = [](TQGM_BasicMesh& M, std::int32_t Kind) {
    auto* I = static_cast<TCornerValues*>(M.GetInformation(Kind));
    ASSERT_NE(I, nullptr);
    ASSERT_EQ(I->GetContainer()->GetCount(), M.GetFaceCount());
    for (std::int32_t f = 0; f < M.GetFaceCount(); ++f) {
      // A deleted face has no nodes to compare with, though its record still counts towards the
      // total.
      if (!QGM_IsFaceValid(M.GetFace(f))) continue;
      const TQGM_FaceNodes N = QGM_GetFaceNodes(M.GetFace(f));
      for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(I->Record(f)[k], N[k]->tag) << f << "," << k;
    }
  };
  for (std::int32_t f = 0; f < Mesh.GetFaceCount(); ++f) {
    const TQGM_FaceNodes N = QGM_GetFaceNodes(Mesh.GetFace(f));
    for (std::int32_t k = 0; k < 3; ++k) Info->Record(f)[k] = N[k]->tag;
  }
  Mesh.InvertAllFaces();
  ExpectCornerIndices(Mesh, kFirstGroupKind);
  Mesh.OrientShellsOutward();
  ExpectCornerIndices(Mesh, kFirstGroupKind);
  // Turning one face against its neighbours gives the orienting pass below something to put right.
  Mesh.InvertFace(Mesh.GetFace(3));
  Mesh.OrientFacesConsistently(nullptr);
  ExpectCornerIndices(Mesh, kFirstGroupKind);

  // Copies carry the records; a target without the kind gets defaults for
  // the faces it had before.
  TQGM_BasicMesh Target;
  AddTetraByRecords(Target);
  Target.AddMesh(&Mesh, nullptr, true, false);
  auto* Copied = static_cast<TCornerValues*>(Target.GetInformation(kFirstGroupKind));
  ASSERT_NE(Copied, nullptr);
  EXPECT_EQ(Copied->Record(0)[0], -1);
  EXPECT_EQ(Copied->GetContainer()->GetCount(), 16);
  // The tetrahedron supplied four faces and four nodes, so the cube's faces arrive as 4 to 15 and
  // its nodes move up by four. The records were copied unshifted, hence the subtraction.
  for (std::int32_t f = 4; f < 16; ++f) {
    const TQGM_FaceNodes N = QGM_GetFaceNodes(Target.GetFace(f));
    for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(Copied->Record(f)[k], N[k]->tag - 4) << f;
  }
  auto Exact = TQGM_BasicMesh::CreateExactCopy(&Mesh);
  ExpectCornerIndices(*Exact, kFirstGroupKind);
  TQGM_BasicMesh Tagged;
  // Tagging every face makes the copy complete, so face 11, the last of the cube's twelve, has the
  // same number in both meshes.
  Mesh.SetAllFaceTags(1);
  Mesh.CopyTaggedFacesTo(&Tagged, 1, nullptr);
  EXPECT_EQ(static_cast<TCornerValues*>(Tagged.GetInformation(kFirstGroupKind))->Record(11)[2],
            Info->Record(11)[2]);

  // A new face gets a default record; freeing drops every information.
  AddTriangles(Mesh, TetraPoints(), {{0, 1, 2}});
  // Info still belongs to the mesh here and has followed it from 12 to 13 faces. It is not touched
  // once the handler is freed below.
  EXPECT_EQ(Info->GetContainer()->GetCount(), 13);
  EXPECT_EQ(Info->Record(12)[1], -1);
  Mesh.FreeInformationHandler();
  EXPECT_EQ(Mesh.GetInformationHandler(), nullptr);
  EXPECT_EQ(Mesh.GetInformation(kFirstGroupKind), nullptr);
}

TEST_F(MeshInformation, DuplicateKindsAndBackups) {
  TQGM_MeshInformationHandler Handler;
  auto* Older = Filled(kFirstGroupKind, 2, 0);
  auto* Newer = Filled(kFirstGroupKind, 2, 10);
  Handler.AddInformation(Older);
  Handler.AddInformation(Newer);
  Handler.AddInformation(Filled(kSecondGroupKind, 2, 20));
  // The later addition takes over the lookup, but the older one stays in the list and is still
  // resized and written.
  EXPECT_EQ(Handler.GetInformation(kFirstGroupKind), Newer);
  Handler.SetFaceCount(3);
  EXPECT_EQ(Older->GetContainer()->GetCount(), 3);
  EXPECT_EQ(Newer->Record(2)[0], -1);
  Handler.PermuteFaceCorners(0, 2, 1, 0);
  // Only the registered information is permuted: the older record would read 2 here had it been
  // turned as well, while the newer went from {10, 11, 12} to {12, 11, 10}.
  EXPECT_EQ(Older->Record(0)[0], 0);
  EXPECT_EQ(Newer->Record(0)[0], 12);
  // Sums the registered informations only: 42 + 72 = 114. The older duplicate's 3 + 4 + 5 is left
  // out.
  EXPECT_FLOAT_EQ(Handler.GetFaceValue(1), (13 + 14 + 15) + (23 + 24 + 25));

  TFastMemoryStream S(64);
  Handler.WriteToStream(&S);
  const TBytes B = Bytes(S);
  EXPECT_EQ(Read<std::int32_t>(B, 80 + 20), 0);       // the older one
  EXPECT_EQ(Read<std::int32_t>(B, 80 + 40 + 20), 1);  // the registered one

  // A mask of zero backs up every registered kind. Two 12-byte records make the 24 bytes.
  std::unique_ptr<TQGM_MeshInformationBackupObject> All(Handler.BackupFace(1, 0));
  ASSERT_EQ(All->GetSize(), 24);
  EXPECT_EQ(static_cast<std::int32_t*>(All->GetRecord(kFirstGroupKind))[0], 13);
  EXPECT_EQ(static_cast<std::int32_t*>(All->GetRecord(kSecondGroupKind))[2], 25);
  EXPECT_EQ(All->GetRecord(3), nullptr);
  EXPECT_EQ(All->GetRecord(13), nullptr);
  // Bit n of the mask selects kind n. The layout still has room for the unselected kind, whose
  // record stays zero instead of holding 13.
  std::unique_ptr<TQGM_MeshInformationBackupObject> One(Handler.BackupFace(1, 1u << kSecondGroupKind));
  EXPECT_EQ(static_cast<std::int32_t*>(One->GetRecord(kFirstGroupKind))[0], 0);  // area kept, not filled
  EXPECT_EQ(static_cast<std::int32_t*>(One->GetRecord(kSecondGroupKind))[0], 23);
  // A backup is not tied to the face it came from: face 1's record is written over face 0, whose
  // first corner changes from 12 to 13.
  Newer->RestoreFace(0, All.get());
  EXPECT_EQ(Newer->Record(0)[0], 13);
}

TEST_F(MeshInformation, ContainersAndBaseOperations) {
  TQGM_MeshInformationContainer_Multi Multi;
  EXPECT_EQ(Multi.GetCount(), 0);
  Multi.AddContainer(new TQGM_MeshInformationContainer_CompleteFaces(2, 4));
  Multi.AddContainer(new TQGM_MeshInformationContainer_CompleteFaces(2, 8));
  // The parts must agree on the face count; three faces are refused beside parts that hold two.
  EXPECT_THROW(Multi.AddContainer(new TQGM_MeshInformationContainer_CompleteFaces(3, 4)), EGeneralException);
  // The argument is the count after the append, and each part grows with it. On the single-face
  // container further down, 5 is refused because it would skip faces.
  Multi.AppendFace(3);
  EXPECT_EQ(Multi.GetCount(), 3);
  EXPECT_EQ(Multi.GetStreamSize(), 2 * (52 + 3 * 4));
  try {
    Multi.GetFaceData(0);
    // FAIL leaves the test when the call returns normally, so the handler below runs only for a
    // real exception.
    FAIL();
  } catch (const EGeneralException& E) {
    EXPECT_STREQ(E.what(), "multi information container called getfacedata");
  }
  TQGM_MeshInformationContainer_CompleteFaces Complete(1, 4);
  EXPECT_EQ(Complete.GetFaceData(1), nullptr);
  EXPECT_THROW(Complete.AppendFace(5), EAssertionFailed);
  EXPECT_THROW(TQGM_MeshInformationContainer_CompleteFaces(-1, 4), EAssertionFailed);

  // Leaves the face operations to the base class and uses a plain container, to reach the base's
  // answers for a kind without per-face data.
  class TNoFaceData : public TQGM_MeshInformation {
   public:
    TNoFaceData() : TQGM_MeshInformation(new TQGM_MeshInformationContainer()) {}
    std::int32_t GetKind() const override { return 12; }
    TQGM_MeshInformation* CreateEmpty(std::int32_t) override { return new TNoFaceData(); }
    std::int64_t GetStreamSize() override { return 0; }
    void WriteToStream(TStream*) override {}
    void ReadFromStream(TStream*) override {}
  } NoData;
  try {
    NoData.SetFaceDefault(0);
    FAIL();
  } catch (const EGeneralException& E) {
    EXPECT_STREQ(E.what(), "mesh information does not support face data");
  }
  EXPECT_EQ(NoData.GetRecordSize(), 0);
  EXPECT_EQ(MeshInformationFactory()->CreateInformation(13, 1), nullptr);
  EXPECT_EQ(MeshInformationFactory()->CreateInformation(-1, 1), nullptr);
  // SetUp's maker builds this one, and the caller owns the result.
  std::unique_ptr<TQGM_MeshInformation> Made(MeshInformationFactory()->CreateInformation(kFirstGroupKind, 4));
  ASSERT_NE(Made, nullptr);
  EXPECT_EQ(Made->GetContainer()->GetCount(), 4);
}

}  // namespace
