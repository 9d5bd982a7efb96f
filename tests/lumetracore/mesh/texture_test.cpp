// Triangle frames, the texture stream store and texture coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_TextureSource.h"
#include "Unit_QGM_TextureStreamManager.h"
#include "Unit_QGM_TriangleFrame.h"
#include "mesh_test_support.h"

namespace {

// Wraps the bytes of Text in a memory stream and rewinds it, because writing leaves the position
// at the end and a reader would find nothing there. The caller owns the result: tests either keep
// the unique_ptr and pass false to AddTextureStream, or call release() and pass true.
std::unique_ptr<TFastMemoryStream> TextureBytes(const std::string& Text) {
  auto S = std::make_unique<TFastMemoryStream>();
  if (!Text.empty()) S->WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  S->SetPosition(0);
  return S;
}

// Reads the whole stream whatever its position was. The rewind before the read makes it start at
// the first byte; the one after it matters because stored streams are shared, so the next reader
// must find the position at 0 again.
std::string Contents(TStream& S) {
  std::string Out(static_cast<std::size_t>(S.Size()), '\0');
  S.SetPosition(0);
  if (!Out.empty()) S.ReadBuffer(Out.data(), static_cast<std::int64_t>(Out.size()));
  S.SetPosition(0);
  return Out;
}

// A fresh image content for every call, so tests never share stored streams.
std::string UniqueImage(const std::string& Tag) {
  // The static counter outlives the call, so two calls with the same Tag still give different
  // bytes. current_test_info() is null outside a running test, so this may be called only from a
  // test body.
  static int Counter = 0;
  return "\x89PNG " + Tag + " #" + std::to_string(++Counter) + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The tests in this process work on the same store, so a stream that one test leaves behind is
// still there for the next. That is why contents are made unique and stream counts are compared
// with a value taken beforehand.
TQGM_TextureStreamManager* Store() { return GetTextureStreamManager(); }

// ---------------------------------------------------------------------------
// Triangle frames

TEST(TriangleFrame, CornersPointsAndDegenerateFrames) {
  struct TCase {
    TGF2DPoint P0, P1, P2;
  };
  const TCase Cases[] = {{{0, 0}, {1, 0}, {0, 1}}, {{2, -1}, {5, 3}, {-4, 7}}, {{0.1f, 0.2f}, {0.9f, 0.25f}, {0.3f, 0.8f}}};
  for (const TCase& C : Cases) {
    TQGM_TriangleFrame F;
    QGM_TriangleFrameInit(F, C.P0, C.P1, C.P2);
    // P0 is the origin of the frame, u runs along P1 - P0 and v along P2 - P0. The corners must
    // therefore come out as (0, 0), (1, 0) and (0, 1) for any triangle with an area.
    const TQGM_BarycentricPosition B0 = QGM_TriangleFrameGetBarycentric(F, C.P0);
    const TQGM_BarycentricPosition B1 = QGM_TriangleFrameGetBarycentric(F, C.P1);
    const TQGM_BarycentricPosition B2 = QGM_TriangleFrameGetBarycentric(F, C.P2);
    EXPECT_NEAR(B0.u, 0, 1e-5);
    EXPECT_NEAR(B0.v, 0, 1e-5);
    EXPECT_NEAR(B1.u, 1, 1e-5);
    EXPECT_NEAR(B1.v, 0, 1e-5);
    EXPECT_NEAR(B2.u, 0, 1e-5);
    EXPECT_NEAR(B2.v, 1, 1e-5);
    // Two of these points lie outside the first triangle: there (-3, 8) has u = -3 and v = 8. The
    // round trip succeeds only if positions are not clamped to the triangle.
    for (const TGF2DPoint Q : {TGF2DPoint{0.3f, 0.4f}, TGF2DPoint{-3, 8}, TGF2DPoint{10, -2}}) {
      const TGF2DPoint Back = QGM_TriangleFramePointAt(F, QGM_TriangleFrameGetBarycentric(F, Q));
      // The tolerance grows with the coordinate, since float rounding does too: for Q[0] = 10 it
      // is 1e-4 * 11 = 1.1e-3.
      EXPECT_NEAR(Back[0], Q[0], 1e-4 * (1 + std::fabs(Q[0])));
      EXPECT_NEAR(Back[1], Q[1], 1e-4 * (1 + std::fabs(Q[1])));
      const TQGM_BarycentricPosition B = QGM_TriangleFrameGetBarycentric(F, Q);
      const TGF2DPointDouble D = QGM_TriangleFrameGetBarycentricDouble(F, {Q[0], Q[1]});
      EXPECT_NEAR(D[0], B.u, 1e-4);
      EXPECT_NEAR(D[1], B.v, 1e-4);
    }
  }
  // Collinear corners: no error, positions are Q - P0.
  TQGM_TriangleFrame F;
  // The edges are (1, 1) and (2, 2), so the determinant is 1 * 2 - 1 * 2 = 0 and cannot be divided
  // by. The result falls back to the plain offset: (4 - 1, 6 - 1) = (3, 5).
  QGM_TriangleFrameInit(F, {1, 1}, {2, 2}, {3, 3});
  const TQGM_BarycentricPosition B = QGM_TriangleFrameGetBarycentric(F, {4, 6});
  EXPECT_FLOAT_EQ(B.u, 3);
  EXPECT_FLOAT_EQ(B.v, 5);
}

TEST(TriangleFrame, ThreeDimensionalPositionsProjectOnTheDominantAxis) {
  // Plane z = 5: z is dropped.
  const TQGM_BarycentricPosition A =
      QGM_GetBarycentricInTriangle3D({0, 0, 5}, {2, 0, 5}, {0, 4, 5}, {0.5f, 1.0f, 5});
  // In the plane, Q is (0.5, 1) and the edges are (2, 0) and (0, 4), which gives u = 0.5 / 2 and v
  // = 1 / 4.
  EXPECT_NEAR(A.u, 0.25, 1e-6);
  EXPECT_NEAR(A.v, 0.25, 1e-6);
  // Normal (0.6, 0.8, 0): y is dropped and the plane axes are (z, x). Q
  // lies off the plane along y, which the projection ignores.
  const TVector3f P1 = {0, 0, 0};
  const TVector3f P2 = {4, -3, 0};  // (z, x) = (0, 4)
  const TVector3f P3 = {0, 0, 2};   // (z, x) = (2, 0)
  const TQGM_BarycentricPosition B = QGM_GetBarycentricInTriangle3D(P1, P2, P3, {1, 50, 1});
  // Q projects to (z, x) = (1, 1). Only P2 contributes to x, so u = 1 / 4, and only P3 contributes
  // to z, so v = 1 / 2. The y value 50 would spoil both if another axis were dropped.
  EXPECT_NEAR(B.u, 0.25, 1e-6);
  EXPECT_NEAR(B.v, 0.5, 1e-6);
}

// ---------------------------------------------------------------------------
// Texture streams

TEST(TextureStreams, KindsFromFileNames) {
  // The kind comes from the text after the last dot, in any letter case. An unlisted extension
  // gives 0, as does a name without a dot ("png"), and a dot in a folder name does not count
  // ("dir.png/file").
  const std::pair<const char*, std::uint8_t> Cases[] = {
      {"Photo.JPEG", 4}, {"relief.disp", 7}, {"texture", 0}, {"a.png", 2},  {"b.BMP", 3},  {"c.jpe", 4},
      {"d.TIF", 5},      {"e.tiff", 5},      {"f.tga", 6},   {"g.gif", 0}, {"png", 0},    {"dir.png/file", 0}};
  for (const auto& [Name, Kind] : Cases) EXPECT_EQ(QGM_TextureKindFromFileName(Name), Kind) << Name;
  EXPECT_STREQ(QGM_TextureKindExtension(1), "unknown");
  // 200 lies far beyond the kinds in the table above, so the lookup has to check its range before
  // it picks a name.
  EXPECT_STREQ(QGM_TextureKindExtension(200), "unknown");
}

TEST(TextureStreams, ContentKeyIsTheUpperCaseSha1) {
  auto Abc = TextureBytes("abc");
  // This is the well-known SHA-1 test value for "abc", so the key is a plain hash of the data,
  // with no length, kind or name mixed in.
  EXPECT_EQ(QGM_TextureContentKey(Abc.get()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  auto Empty = TextureBytes("");
  EXPECT_EQ(QGM_TextureContentKey(Empty.get()), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(TextureStreams, EqualContentIsStoredOnce) {
  const std::string Image = UniqueImage("same");
  auto First = TextureBytes(Image);
  auto Second = TextureBytes(Image);
  // False leaves First and Second in the hands of the unique_ptrs above. The two calls differ in
  // their names, yet return the same stream: without a UUID, the content decides.
  TQGM_TextureStream* A = Store()->AddTextureStream(First.get(), QGM_TEXTURE_PNG, "a.png", false, nullptr);
  TQGM_TextureStream* B = Store()->AddTextureStream(Second.get(), QGM_TEXTURE_PNG, "b.png", false, nullptr);
  EXPECT_EQ(A, B);
  EXPECT_EQ(Contents(*A->GetData()), Image);
  // Adding a stream does not count as a reference. The count rises only when someone binds the
  // stream through AddReference.
  EXPECT_EQ(A->GetReferenceCount(), 0);
  EXPECT_EQ(Store()->FindTextureStreamByContent(First.get()), A);
  // Owned data whose content is stored already is freed (ASan checks the leak).
  EXPECT_EQ(Store()->AddTextureStream(TextureBytes(Image).release(), QGM_TEXTURE_PNG, "", true, nullptr), A);
  // Under two different UUIDs: two streams.
  const std::string Other = UniqueImage("uuid");
  const auto U1 = TUUID::CreateNew();
  const auto U2 = TUUID::CreateNew();
  // An explicit UUID takes precedence over equal content: the same bytes are stored again under
  // the second id, so that each id can be found on its own.
  TQGM_TextureStream* C = Store()->AddTextureStream(TextureBytes(Other).release(), QGM_TEXTURE_PNG, "", true, U1.get());
  TQGM_TextureStream* D = Store()->AddTextureStream(TextureBytes(Other).release(), QGM_TEXTURE_PNG, "", true, U2.get());
  EXPECT_NE(C, D);
  EXPECT_TRUE(C->GetUUID().Equals(U1.get()));
  EXPECT_EQ(Store()->FindTextureStreamByUUID(U2.get()), D);
  // A was handed out three times: it stays until all three were bound and released.
  for (const auto& [S, Handed] : {std::pair{A, 3}, std::pair{C, 1}, std::pair{D, 1}}) {
    // The id is copied because the last release removes the stream, after which S may only be
    // compared as a pointer and no longer read.
    const TUUID Id = S->GetUUID();
    // The references are all taken before the first release. For A the count goes 3, 2, 1, 0, and
    // the stream must still be found before each release and be gone after the last.
    for (int i = 0; i < Handed; ++i) Store()->AddReference(&Id);
    for (int i = 0; i < Handed; ++i) {
      EXPECT_EQ(Store()->FindTextureStreamByUUID(&Id), S);
      Store()->ReleaseReference(&Id);
    }
    EXPECT_EQ(Store()->FindTextureStreamByUUID(&Id), nullptr);
  }
}

TEST(TextureStreams, NamesFilesAndRecords) {
  const auto Id = TUUID::CreateFromHex("00112233445566778899AABBCCDDEEFF");
  const std::string Image = UniqueImage("names");
  TQGM_TextureStream* S =
      Store()->AddTextureStream(TextureBytes(Image).release(), QGM_TEXTURE_PNG, "x.png", true, Id.get());
  // The export name is built from the caller's stem and number, the plain file name from the UUID
  // in lower case. The stem of "x.png" shows up in neither.
  EXPECT_EQ(S->GetExportFileName("part", 3), "part_tex_3.png");
  EXPECT_EQ(S->GetFileName(), "00112233445566778899aabbccddeeff.png");
  const std::string Path = ::testing::TempDir() + "texture_saved.png";
  EXPECT_TRUE(S->SaveToFile(Path));
  // Binary mode keeps the platform from translating line ends, so the comparison sees the bytes
  // exactly as they were saved.
  std::ifstream In(Path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), Image);

  // The stream record: 104 bytes of header and UUID, then the data.
  TFastMemoryStream Record;
  S->WriteToStream(&Record);
  // The UUID starts at byte 88 and takes 16 bytes, so the data begins at 104. A fatal assertion is
  // used because the checks below index into the record by these offsets.
  ASSERT_EQ(Record.Size(), static_cast<std::int64_t>(Image.size()) + 104);
  ASSERT_EQ(S->GetStreamSize(), Record.Size());
  const std::string Raw = Contents(Record);
  EXPECT_EQ(Raw[0], 1);
  EXPECT_EQ(Raw[4], QGM_TEXTURE_PNG);
  // The length 4 is given explicitly because the expected bytes start with a zero, which would end
  // a plain C string at once.
  EXPECT_EQ(Raw.substr(88, 4), std::string("\x00\x11\x22\x33", 4));  // the binary form
  EXPECT_EQ(Raw.substr(104), Image);
  Record.SetPosition(0);
  EXPECT_EQ(Store()->LoadTextureStreamFromStream(&Record), S);  // same UUID: the stored stream

  // A fresh UUID reads into a new stream; a cut record or a negative size fails.
  std::string Moved = Raw;
  // Byte 95 lies inside the UUID (88 to 103). XOR with a nonzero mask is certain to change it, so
  // the store cannot match the record to S and must create a stream.
  Moved[95] = static_cast<char>(Moved[95] ^ 0x7F);
  auto MovedStream = TextureBytes(Moved);
  TQGM_TextureStream* Loaded = Store()->LoadTextureStreamFromStream(MovedStream.get());
  EXPECT_NE(Loaded, S);
  EXPECT_EQ(Contents(*Loaded->GetData()), Image);
  // The original name "x.png" does not come back: a loaded stream is named after its UUID.
  EXPECT_EQ(Loaded->GetName(), Loaded->GetUUID().ToHex() + ".png");
  // Only the last data byte is missing. The record still carries the UUID of S, so the failure
  // shows that a stored id does not excuse a truncated record.
  auto Cut = TextureBytes(Raw.substr(0, Raw.size() - 1));
  EXPECT_THROW(Store()->LoadTextureStreamFromStream(Cut.get()), EReadError);
  std::string Negative = Raw;
  // Byte 15 is the most significant byte of the data size, so 0x80 sets the sign bit and makes the
  // size negative.
  Negative[15] = '\x80';
  auto NegativeStream = TextureBytes(Negative);
  EXPECT_THROW(Store()->LoadTextureStreamFromStream(NegativeStream.get()), EGeneralException);
  for (TQGM_TextureStream* T : {S, Loaded}) {
    // The id is copied first, since the release may free T.
    const TUUID U = T->GetUUID();
    Store()->AddReference(&U);
    Store()->ReleaseReference(&U);
  }
}

TEST(TextureStreams, ReleasingOneStreamKeepsOtherUnboundStreams) {
  // Regression: a release used to sweep every stream with count 0, dropping
  // streams that were added but not yet bound.
  TQGM_TextureStream* Bound =
      Store()->AddTextureStream(TextureBytes(UniqueImage("bound")).release(), QGM_TEXTURE_PNG, "", true, nullptr);
  TQGM_TextureStream* Fresh =
      Store()->AddTextureStream(TextureBytes(UniqueImage("fresh")).release(), QGM_TEXTURE_PNG, "", true, nullptr);
  const TUUID BoundId = Bound->GetUUID();
  const TUUID FreshId = Fresh->GetUUID();
  // Two references on one stream: the first release takes the count from 2 to 1 and must keep it,
  // the second takes it to 0 and drops it. Fresh has count 0 the whole time and must survive both.
  Store()->AddReference(&BoundId);
  Store()->AddReference(&BoundId);
  Store()->ReleaseReference(&BoundId);
  EXPECT_EQ(Store()->FindTextureStreamByUUID(&BoundId), Bound);
  Store()->ReleaseReference(&BoundId);
  EXPECT_EQ(Store()->FindTextureStreamByUUID(&BoundId), nullptr);
  EXPECT_EQ(Store()->FindTextureStreamByUUID(&FreshId), Fresh);
  Store()->AddReference(&FreshId);
  Store()->ReleaseReference(&FreshId);
  EXPECT_EQ(Store()->FindTextureStreamByUUID(&FreshId), nullptr);
  const auto Unknown = TUUID::CreateNew();
  Store()->ReleaseReference(Unknown.get());  // nothing happens
}

TEST(TextureStreams, SeveralThreadsShareTheStore) {
  // Earlier tests may have left streams behind, so the final count is compared with this value and
  // not with zero.
  const std::int32_t Before = Store()->GetStreamCount();
  std::vector<std::thread> Threads;
  for (int t = 0; t < 4; ++t) {
    Threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        // Half of the images are common to all threads.
        const std::string Image = "shared image " + std::to_string(i % 2 == 0 ? i : 1000 * t + i);
        // Info lives for one round; its destructor gives the reference back. Without that the
        // store would keep growing and the final count would differ.
        TQGM_MeshInformation_TexCoordTextureInfo Info(1);
        // Between adding and binding, the stream has no reference from this thread yet, while
        // another thread may be releasing the same image. The store has to keep a stream that was
        // handed out but not yet bound.
        Info.SetTextureStream(GetTextureStreamManager()->AddTextureStream(TextureBytes(Image).release(),
                                                                          QGM_TEXTURE_PNG, "", true, nullptr));
        EXPECT_NE(Info.GetTextureStream(), nullptr);
      }
    });
  }
  // The references are released inside the threads, so the count is only meaningful after the
  // joins. Destroying a joinable std::thread would also end the program.
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Store()->GetStreamCount(), Before);
}

TEST(TextureStreams, FileSourceAndLoadTexture) {
  const std::string Folder = ::testing::TempDir() + "texture_source";
  std::filesystem::create_directories(Folder);
  const std::string Image = UniqueImage("file");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the source opens it.
  std::ofstream(Folder + "/wood.png", std::ios::binary) << Image;
  TQGM_TextureDataSource_File Source(Folder);
  EXPECT_EQ(Source.GetFolder(), Folder + "/");
  EXPECT_EQ(Source.OpenTextureStream("missing.png"), nullptr);
  // Finding is separate from opening: wood.png exists on disk, yet this returns null. LoadTexture
  // below has to get the image by opening the file.
  EXPECT_EQ(Source.FindTextureStream("wood.png"), nullptr);

  TQGM_MeshInformation_TexCoordTextureInfo Info(1);
  EXPECT_FALSE(Info.LoadTexture("wood.png", nullptr));
  EXPECT_TRUE(Info.LoadTexture("wood.png", &Source));
  ASSERT_NE(Info.GetTextureStream(), nullptr);
  EXPECT_EQ(Contents(*Info.GetTextureStream()->GetData()), Image);
  EXPECT_EQ(Info.GetTextureStream()->GetReferenceCount(), 1);
  // A second info on the same file shares the stored stream.
  TQGM_MeshInformation_TexCoordTextureInfo Twin(2);
  // The file is opened a second time, but its content is already stored, so both infos hold the
  // same stream and the count goes from 1 to 2.
  EXPECT_TRUE(Twin.LoadTexture("wood.png", &Source));
  EXPECT_EQ(Twin.GetTextureStream(), Info.GetTextureStream());
  EXPECT_EQ(Twin.GetTextureStream()->GetReferenceCount(), 2);
  // A missing file binds an empty placeholder that is never saved.
  TQGM_MeshInformation_TexCoordTextureInfo Missing(3);
  // The result is false although a stream gets bound, so callers must look at the return value or
  // the kind, not at a null stream, to notice a missing file.
  EXPECT_FALSE(Missing.LoadTexture("gone.png", &Source));
  ASSERT_NE(Missing.GetTextureStream(), nullptr);
  EXPECT_EQ(Missing.GetTextureStream()->GetKind(), QGM_TEXTURE_PLACEHOLDER);
  EXPECT_FALSE(Missing.GetTextureStream()->SaveToFile(Folder + "/never.png"));
  EXPECT_FALSE(std::filesystem::exists(Folder + "/never.png"));
}

// ---------------------------------------------------------------------------
// Texture coordinates

void SetRecord(TQGM_MeshInformation_TexCoords& T, std::int32_t Face, std::uint16_t Id,
               std::array<std::array<float, 2>, 3> UV) {
  // A fatal assertion leaves only this helper, not the calling test. It also requires the helper
  // to return void.
  TQGM_TexCoordRecord* R = T.GetRecord(Face);
  ASSERT_NE(R, nullptr);
  R->TextureId = Id;
  for (int k = 0; k < 3; ++k) {
    R->UV[k][0] = UV[static_cast<std::size_t>(k)][0];
    R->UV[k][1] = UV[static_cast<std::size_t>(k)][1];
  }
}

TEST(TexCoords, SplitsInterpolateAndClamp) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  auto* T = new TQGM_MeshInformation_TexCoords(1);
  Mesh.AddInformation(T);
  // The texture coordinates of the corners equal their barycentric positions, so a point (u, v)
  // interpolates to exactly (u, v). The expected values below can be read straight from the split
  // arguments.
  SetRecord(*T, 0, 5, {{{0, 0}, {1, 0}, {0, 1}}});
  // The backup must be taken before SetFaceDefault resets the record. The split then has to bring
  // back both texture id 5 and the old coordinates from the backup alone.
  std::unique_ptr<TQGM_MeshInformationBackupObject> Backup(Mesh.GetInformationHandler()->BackupFace(0, 0));
  T->SetFaceDefault(0);
  Mesh.GetInformationHandler()->SplitFace(0, Backup.get(), {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f});
  const TQGM_TexCoordRecord* R = T->GetRecord(0);
  EXPECT_EQ(R->TextureId, 5);
  const float Expected[3][2] = {{0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(R->UV[k][0], Expected[k][0]);
    EXPECT_FLOAT_EQ(R->UV[k][1], Expected[k][1]);
  }
  // Outside the old face: u = 1.2 and v = -0.3 are stored as 1 and 0.
  T->SplitFaceAtEdge(0, 1, Backup.get(), {1.2f, -0.3f});
  EXPECT_FLOAT_EQ(R->UV[1][0], 1.0f);
  EXPECT_FLOAT_EQ(R->UV[1][1], 0.0f);
  // Another texture id: the edge split leaves the face alone.
  R = T->GetRecord(0);
  // The cast is legal because the record itself is not const; only the pointer R is.
  const_cast<TQGM_TexCoordRecord*>(R)->TextureId = 6;
  T->SplitFaceAtEdge(0, 2, Backup.get(), {0.5f, 0.5f});
  // Corner 2 held (0, 0.5) and the refused split would have written (0.5, 0.5). Only u tells the
  // two apart, so u is what gets checked.
  EXPECT_FLOAT_EQ(R->UV[2][0], 0.0f);
  EXPECT_TRUE(T->CornersEqual(0, 0, 0, 0));
  EXPECT_FALSE(T->CornersEqual(0, 0, 0, 1));
  EXPECT_FLOAT_EQ(T->GetFaceValue(0), 6.0f);
  T->PermuteFaceCorners(0, 2, 1, 0);
  // The permutation (2, 1, 0) swaps the outer corners: corner 0 takes over (0, 0.5) from corner 2,
  // so its v changes from 0 to 0.5.
  EXPECT_FLOAT_EQ(R->UV[0][1], 0.5f);
}

TEST(TexCoords, AppendingMapsTexturesByStoredImage) {
  TQGM_TextureStream* Image =
      Store()->AddTextureStream(TextureBytes(UniqueImage("append")).release(), QGM_TEXTURE_PNG, "", true, nullptr);
  TQGM_MeshInformation_TexCoords Target(0);
  Target.AddTexture()->SetTextureStream(Image);
  TQGM_MeshInformation_TexCoords Source(2);
  Source.AddTexture();                                     // id 1, unbound
  Source.AddTextureWithID(7)->SetTextureStream(Image);     // same image as the target's 1
  SetRecord(Source, 0, 7, {{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}}});
  SetRecord(Source, 1, 1, {{{0, 0}, {0, 0}, {0, 0}}});
  // Ids are local to each object, so appending builds a map from source to target ids: 7 becomes 1
  // because both are bound to Image, and the unbound 1 cannot be matched and becomes a new 2.
  Target.AppendFrom(&Source);
  ASSERT_EQ(Target.GetTextureCount(), 2);  // the unbound one is new, the image is shared
  EXPECT_EQ(Target.GetTexture(1)->Id, 2);
  // One reference comes from the target's texture and one from the source's. Appending added none,
  // because the image was already bound in the target.
  EXPECT_EQ(Image->GetReferenceCount(), 2);
  TQGM_MeshInformation_TexCoords* Grown = static_cast<TQGM_MeshInformation_TexCoords*>(Target.CreateEmpty(0));
  std::unique_ptr<TQGM_MeshInformation> Owned(Grown);
  EXPECT_EQ(Grown->GetTextureCount(), 0);
  // The empty object has no textures but continues the id count, so ids it hands out later do not
  // collide with those of Target.
  EXPECT_EQ(Grown->GetNextTextureId(), Target.GetNextTextureId());
  TQGM_MeshInformation_TexCoords Faces(2);
  Faces.AppendFrom(&Target);  // identity map for the copies below
  Target.GetContainer()->AppendFace(1);
  Target.GetContainer()->AppendFace(2);
  Target.CopyFaceFrom(0, &Source, 0);
  Target.CopyFaceFrom(1, &Source, 1);
  // Copying a face translates its texture id through the map made by AppendFrom, 7 to 1 and 1 to
  // 2, and leaves the coordinates as they are.
  EXPECT_EQ(Target.GetRecord(0)->TextureId, 1);
  EXPECT_FLOAT_EQ(Target.GetRecord(0)->UV[2][1], 0.6f);
  EXPECT_EQ(Target.GetRecord(1)->TextureId, 2);
}

TEST(TexCoords, NewHoleFaceTakesItsNeighboursTexture) {
  // A fan around node 0: faces 0..2 have texture 2, face 3 closes the fan.
  //   nodes 1..4 on a square around 0; face 3 = (0, 4, 1).
  const std::vector<TVector3f> P = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
  struct TCase {
    std::vector<TTriangle> Faces;
    bool TwoNeighbours;
  };
  // The closing face (0, 4, 1) shares edge 0-4 with (0, 3, 4) and edge 0-1 with (0, 1, 2). The
  // second case leaves out (0, 1, 2), so only one neighbour remains and node 1 belongs to no other
  // face.
  for (const TCase& C : {TCase{{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}}, true},
                         TCase{{{0, 2, 3}, {0, 3, 4}, {0, 4, 1}}, false}}) {
    TQGM_BasicMesh Mesh;
    AddTriangles(Mesh, P, C.Faces);
    const auto Count = static_cast<std::int32_t>(C.Faces.size());
    auto* T = new TQGM_MeshInformation_TexCoords(Count);
    Mesh.AddInformation(T);
    // Corner (u, v) = node position / 2 + 0.5, so neighbours agree per node.
    for (std::int32_t f = 0; f + 1 < Count; ++f) {
      const TQGM_FaceNodes N = QGM_GetFaceNodes(Mesh.GetFace(f));
      std::array<std::array<float, 2>, 3> UV;
      // Node 1 at (1, 0) gets (1, 0.5), for example. The mapping keeps all coordinates between 0
      // and 1.
      for (std::size_t k = 0; k < 3; ++k) UV[k] = {N[k]->x / 2 + 0.5f, N[k]->y / 2 + 0.5f};
      SetRecord(*T, f, 2, UV);
    }
    TQGM_Face* Hole = Mesh.GetFace(Count - 1);
    T->InitNewFace(Hole);
    const TQGM_TexCoordRecord* R = T->GetRecord(Hole->index);
    EXPECT_EQ(R->TextureId, 2);
    const TQGM_FaceNodes N = QGM_GetFaceNodes(Hole);
    for (std::size_t k = 0; k < 3; ++k) {
      // With two neighbours, each corner of the hole lies on a textured face and takes the value
      // stored for its node. With one, node 1 has no value to take, so the texture id is still
      // copied but all three corners stay at 0.
      EXPECT_FLOAT_EQ(R->UV[k][0], C.TwoNeighbours ? N[k]->x / 2 + 0.5f : 0.0f) << k;
      EXPECT_FLOAT_EQ(R->UV[k][1], C.TwoNeighbours ? N[k]->y / 2 + 0.5f : 0.0f) << k;
    }
  }
}

TEST(TexCoords, StreamFormRoundTripAndMissingTextures) {
  TQGM_TextureStream* Image =
      Store()->AddTextureStream(TextureBytes(UniqueImage("form")).release(), QGM_TEXTURE_JPG, "", true, nullptr);
  TQGM_MeshInformation_TexCoords T(3);
  TQGM_MeshInformation_TexCoordTextureInfo* Info = T.AddTexture();
  Info->SetTextureStream(Image);
  Info->DiffuseFlag = true;
  Info->Diffuse[1] = 0.5f;
  Info->Shininess = 12;
  Info->Color3Flag = true;
  SetRecord(T, 0, 1, {{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}}});
  SetRecord(T, 2, 3, {{{1, 1}, {1, 1}, {1, 1}}});  // texture 3 does not exist
  TFastMemoryStream Form;
  T.WriteToStream(&Form);
  ASSERT_EQ(Form.Size(), T.GetStreamSize());
  const std::string Raw = Contents(Form);
  EXPECT_EQ(Raw.substr(0, 4), std::string("\x2D\xE5\xA9\x62", 4));
  // The value is an offset: a header of 60 bytes plus one texture record of 110. 170 does not fit
  // a signed char, hence the cast.
  EXPECT_EQ(static_cast<unsigned char>(Raw[8]), 60 + 110);
  EXPECT_EQ(Raw[16], 60);
  unsigned char Stored[16];
  Image->GetUUID().GetBytes(Stored);
  // The UUID fills the last 16 bytes of the texture record, since 94 + 16 = 110.
  EXPECT_EQ(Raw.substr(60 + 94, 16), std::string(reinterpret_cast<char*>(Stored), 16));

  TQGM_MeshInformation_TexCoords Back(0);
  Form.SetPosition(0);
  Back.ReadFromStream(&Form);
  ASSERT_EQ(Back.GetTextureCount(), 2);
  // Reading finds the stream in the store by this UUID, so the very same object is bound again.
  EXPECT_EQ(Back.GetTexture(0)->GetTextureStream(), Image);
  EXPECT_TRUE(Back.GetTexture(0)->DiffuseFlag);
  EXPECT_FLOAT_EQ(Back.GetTexture(0)->Diffuse[1], 0.5f);
  EXPECT_FLOAT_EQ(Back.GetTexture(0)->Shininess, 12);
  EXPECT_TRUE(Back.GetTexture(0)->Color3Flag);
  // Face 2 refers to id 3, for which no texture was written. Reading adds an unbound texture with
  // that id, so the face does not point at nothing.
  EXPECT_EQ(Back.FindTexture(3), Back.GetTexture(1));
  EXPECT_EQ(Back.GetTexture(1)->GetTextureStream(), nullptr);
  // The next id must lie above 3, or a texture added later would be taken for the one that face 2
  // refers to.
  EXPECT_GE(Back.GetNextTextureId(), 4);
  EXPECT_FLOAT_EQ(Back.GetRecord(0)->UV[2][1], 0.6f);

  // Counts and offsets beyond the stream are refused.
  for (const auto& [At, Value] : {std::pair<int, char>{12, 100}, std::pair<int, char>{15, '\x80'},
                                  std::pair<int, char>{9, 100}}) {
    // Each round damages one byte of a fresh copy. Byte 9 is the second byte of the offset 170,
    // which becomes 100 * 256 + 170 = 25770, far past the end; 0x80 in byte 15 makes the value
    // stored at 12 negative.
    std::string Bad = Raw;
    Bad[static_cast<std::size_t>(At)] = Value;
    auto S = TextureBytes(Bad);
    TQGM_MeshInformation_TexCoords Damaged(0);
    EXPECT_THROW(Damaged.ReadFromStream(S.get()), EGeneralException) << At;
  }
  // The factory returns an object the caller owns; the arguments are the kind and the number of
  // faces.
  const std::unique_ptr<TQGM_MeshInformation> Made(MeshInformationFactory()->CreateInformation(1, 2));
  ASSERT_NE(Made, nullptr);
  EXPECT_EQ(Made->GetKind(), 1);
  EXPECT_EQ(Made->GetContainer()->GetCount(), 2);
}

}  // namespace
