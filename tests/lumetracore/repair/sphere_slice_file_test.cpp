/*
 * Checks a sphere collection from its saved bytes through to the slices cut from it. Small helpers
 * turn a collection into a byte vector, overwrite single fields in it and wrap the result in a
 * stream again, so the format tests can compare a header, make a round trip or damage a file in
 * one place. The slicing tests then load layers of spheres and compare contour counts and signed
 * areas with circle formulas, alone and combined with a square. The last test starts the library
 * first, because it looks up the registered slice file kinds and the shared store.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGS_SliceFile_Boolean.h"
#include "Unit_QGS_SliceManager.h"
#include "Unit_QGS_SphereCollectionSliceFile.h"
#include "Unit_ShellSliceStore.h"
#include "lumetracore.h"
#include "memory_slice_file.h"
#include "slice_file_test_support.h"

namespace {

// Reads from position 0 wherever the stream stands, and rewinds afterwards so the caller can read
// it again from the start.
std::vector<unsigned char> Bytes(TFastMemoryStream& s) {
  std::vector<unsigned char> out(static_cast<std::size_t>(s.Size()));
  s.SetPosition(0);
  s.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
  s.SetPosition(0);
  return out;
}

// Writes the low byte first whatever the host's byte order: 0x12345678 at 0 gives 78 56 34 12. The
// vector must already hold at + 4 bytes, as nothing here grows it.
void Put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Copies the bit pattern instead of converting the value, so a NaN can be planted in a file too.
void PutFloat(std::vector<unsigned char>& b, std::size_t at, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(b, at, v);
}

std::unique_ptr<TFastMemoryStream> StreamOf(const std::vector<unsigned char>& b) {
  auto s = std::make_unique<TFastMemoryStream>();
  if (!b.empty()) s->WriteBuffer(b.data(), static_cast<std::int64_t>(b.size()));
  s->SetPosition(0);
  return s;
}

std::vector<unsigned char> SavedFile(const TSphereCollection& c) {
  TFastMemoryStream s;
  c.SaveToStream(&s);
  return Bytes(s);
}

TEST(SphereCollection, EmptyCollectionIsTheBareHeader) {
  const TSphereCollection c(10.0f, 0.5f, true);
  const std::vector<unsigned char> b = SavedFile(c);
  ASSERT_EQ(b.size(), 152u);
  // Four little-endian 32-bit values: the magic, version 1, count 0 and 0x98 = 152, the offset
  // where records start, equal to the size of the whole empty file.
  const unsigned char head[16] = {0x53, 0xDE, 0x46, 0x23, 1, 0, 0, 0, 0, 0, 0, 0, 0x98, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data(), head, 16), 0);
  EXPECT_EQ(b[24], 0xFF);  // inner flag -1
  for (std::size_t i = 28; i < 152; ++i) ASSERT_EQ(b[i], 0) << i;
  auto s = StreamOf(b);
  const auto back = TSphereCollection::CreateFromStream(s.get());
  EXPECT_EQ(back->GetCount(), 0);
  EXPECT_EQ(back->GetAccuracy(), 10.0f);
  EXPECT_EQ(back->GetLayerSize(), 0.5f);
  EXPECT_TRUE(back->GetInner());
}

TEST(SphereCollection, RecordsFillBlocksOf128AndRoundTrip) {
  TSphereCollection c(5.0f, 0.1f, false);
  std::vector<TSphereRecord*> records;
  // 129 is one more than a block holds, so record 128 opens the second block.
  for (int i = 0; i < 129; ++i) records.push_back(c.AddSphere({float(i), 2.0f * i, -1.0f}, 0.5f + i));
  EXPECT_EQ(c.GetCount(), 129);
  EXPECT_EQ(c.GetBlockCount(), 2);
  EXPECT_EQ(c.GetSphere(128), records[128]);
  EXPECT_EQ(c.GetSphere(0), records[0]);  // records never move
  EXPECT_EQ(c.GetSphere(129), nullptr);
  EXPECT_EQ(c.GetSphere(-1), nullptr);
  const std::vector<unsigned char> b = SavedFile(c);
  // Records are saved back to back, 32 bytes each, without the unused rest of the second block:
  // 152 + 4128 = 4280 bytes.
  ASSERT_EQ(b.size(), 152u + 129u * 32u);
  auto s = StreamOf(b);
  const auto back = TSphereCollection::CreateFromStream(s.get());
  ASSERT_EQ(back->GetCount(), 129);
  EXPECT_FALSE(back->GetInner());
  EXPECT_EQ(back->GetSphere(128)->X, 128.0f);
  EXPECT_EQ(back->GetSphere(128)->Y, 256.0f);
  EXPECT_EQ(back->GetSphere(128)->Radius, 128.5f);
  TOutbox box;
  back->GetOutbox(box);
  // Sphere i spans x from i - (0.5 + i), so each one reaches down to exactly -0.5; the top in z
  // comes from the largest radius, that of sphere 128.
  EXPECT_EQ(box.Lower[0], -0.5f);
  EXPECT_EQ(box.Upper[2], -1.0f + 128.5f);
}

// Each damaged file raises its own text and allocates nothing for the records.
TEST(SphereCollection, DamagedFilesAreRefused) {
  TSphereCollection one(10.0f, 0.5f, false);
  one.AddSphere({0, 0, 0}, 1.0f);
  const std::vector<unsigned char> good = SavedFile(one);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One patch per case: f is written when isFloat is set, otherwise value. A size of 0 keeps the
  // good file's 184 bytes. Count 2 would need 152 + 64 = 216 bytes; the truncated case rewrites
  // the correct magic, so only its length of 100 is wrong.
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    bool isFloat;
    float f;
    std::size_t size;
    const char* text;
  } cases[] = {
      {"magic", 0, 0x12345678u, false, 0, 0, "invalid header"},
      {"version 2", 4, 2, false, 0, 0, "invalid sphere collection file version"},
      {"negative count", 8, 0xFFFFFFFFu, false, 0, 0, "invalid sphere count"},
      {"offset 0", 12, 0, false, 0, 0, "invalid header"},
      {"count 2^30 in 200 bytes", 8, 1u << 30, false, 0, 200, "invalid sphere count"},
      {"count past the end", 8, 2, false, 0, 0, "invalid sphere count"},
      {"accuracy 0", 16, 0, true, 0.0f, 0, "invalid sphere accuracy"},
      {"accuracy NaN", 16, 0, true, nan, 0, "invalid sphere accuracy"},
      {"layer size negative", 20, 0, true, -1.0f, 0, "invalid sphere layersize"},
      {"layer size 0", 20, 0, true, 0.0f, 0, "invalid sphere layersize"},
      {"radius 0", 152 + 12, 0, true, 0.0f, 0, "invalid sphere record"},
      {"centre NaN", 152 + 4, 0, true, nan, 0, "invalid sphere record"},
      {"truncated header", 0, 0x2346DE53u, false, 0, 100, "Stream read error"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> b = good;
    if (c.size != 0) b.resize(c.size, 0);
    if (c.isFloat)
      PutFloat(b, c.at, c.f);
    else
      Put32(b, c.at, c.value);
    auto s = StreamOf(b);
    EXPECT_EQ(ErrorOf([&] { TSphereCollection::CreateFromStream(s.get()); }), c.text) << c.what;
    // The first attempt has moved its stream's position, so the slice file gets a fresh one; it
    // must fail with the same text as the collection.
    auto s2 = StreamOf(b);
    EXPECT_EQ(ErrorOf([&] { TSphereCollectionSliceFile(s2.get(), false, nullptr, nullptr); }), c.text) << c.what;
  }
}

// One ball of radius 1 at z = 1, layers 0.5 apart: layers at z 0 and 2 touch
// the ball only at a point and get no circle.
TEST(SphereCollectionSliceFile, CirclesWhereTheLayerCutsTheBall) {
  for (bool inner : {false, true}) {
    TSphereCollection c(10.0f, 0.5f, inner);
    c.AddSphere({3, 4, 1}, 1.0f);
    const auto file = TSphereCollectionSliceFile::CreateFromSphereCollection(&c);
    EXPECT_EQ(file->GetClassID(), 14);
    EXPECT_EQ(file->GetLayerCount(), 7);  // ceil(2 / 0.5) + 3
    EXPECT_EQ(file->GetFirstLayerZ(), 0.0f);
    // Inner spheres are traced clockwise, which makes their area negative.
    const float sign = inner ? -1.0f : 1.0f;
    struct Layer {
      std::int32_t index;
      // Given as r squared, with pi multiplied in below. Layer 1 lies at z 0.5, half a unit from
      // the centre, so r squared is 1 - 0.25 = 0.75. Indices -1 and 7 lie outside the 7 layers and
      // must leave the slice empty.
      float area;  // of the circle polygon, counter-clockwise positive
    } layers[] = {{-1, 0}, {0, 0}, {1, 0.75f}, {2, 1.0f}, {3, 0.75f}, {4, 0}, {6, 0}, {7, 0}};
    for (const Layer& l : layers) {
      TQGS_Slice slice;
      file->LoadLayer(l.index, &slice, true, nullptr, nullptr);
      if (l.area == 0) {
        EXPECT_EQ(slice.GetContourCount(), 0) << l.index;
        continue;
      }
      ASSERT_EQ(slice.GetContourCount(), 1) << l.index;
      // Polygon of a circle: slightly below pi r^2.
      EXPECT_NEAR(slice.GetContourArea(slice.GetContour(0)), sign * float(M_PI) * l.area, 0.02f) << l.index;
      const TQGS_SlicePoint* first = slice.GetContourPoint(slice.GetContour(0), 0);
      // The contour starts at angle 0, straight along +x from the centre.
      EXPECT_NEAR(first->x, 3.0f + std::sqrt(l.area), 1e-5f);
      EXPECT_NEAR(first->y, 4.0f, 1e-5f);
    }
    // The equator: ceil(2 pi / sin 10 deg) = 37 segments, closed.
    TQGS_Slice equator;
    file->LoadLayer(2, &equator, false, nullptr, nullptr);
    // The first point is repeated at the end, hence 38 points for 37 segments.
    EXPECT_EQ(equator.GetContour(0)->count, 38);
  }
}

// A counter-clockwise square with inner spheres combined by the boolean kind:
// the discs are cut out of the square.
TEST(SphereCollectionSliceFile, InnerSpheresCutHolesInABooleanGroup) {
  // Declared before the list and the group, so it is destroyed after both.
  TQGS_SliceManager manager;
  auto square = std::make_unique<TMemorySliceFile>();
  TMemorySliceFile::AddSquare(square->AddLayer(1.0f), 0, 0, 10, 10);
  square->Box = TOutbox{{0, 0, 1, 0}, {10, 10, 1, 0}};
  TSphereCollection spheres(5.0f, 0.5f, true);
  spheres.AddSphere({3, 3, 1}, 1.0f);
  spheres.AddSphere({7, 7, 1}, 1.0f);
  TQGS_SliceFileList list;
  list.AddEntry(manager.AddSliceFile(std::move(square)), "square", nullptr);
  list.AddEntry(manager.AddSliceFile(TSphereCollectionSliceFile::CreateFromSphereCollection(&spheres)), "spheres",
                nullptr);
  const auto group = TQGS_SliceFile_Boolean::CreateFromList(list);
  const std::int32_t index = group->LayerMap().FindLayerIndex(1.0f);
  ASSERT_GE(index, 0);
  TQGS_Slice slice;
  group->LoadLayer(index, &slice, true, nullptr, nullptr);
  // The discs span 2 to 4 and 6 to 8 on both axes, so they touch neither each other nor the
  // border: one outline plus two holes.
  EXPECT_EQ(slice.GetContourCount(), 3);
  EXPECT_NEAR(slice.GetTotalArea(), 100.0f - 2.0f * float(M_PI), 0.05f);
}

TEST(SphereCollectionSliceFile, KindsAndStoreExistOnceTheLibraryStarts) {
  LumetraCore_Context context = nullptr;
  ASSERT_EQ(lumetracore_createcontext(&context), 0);
  ASSERT_NE(SliceFileRegistry()->FindClass(14), nullptr);
  ASSERT_NE(SliceFileRegistry()->FindClass(7), nullptr);
  ASSERT_NE(ShellSliceStore_Get(), nullptr);
  // A sphere file made by class id from a stream, filed in the store.
  TSphereCollection c(10.0f, 0.5f, false);
  c.AddSphere({0, 0, 0}, 2.0f);
  auto stream = std::make_unique<TFastMemoryStream>();
  c.SaveToStream(stream.get());
  // Saving leaves the position behind the last record; reading has to begin at the header.
  stream->SetPosition(0);
  auto file = SliceFileRegistry()->FindClass(14)->SliceFileClass->Create(stream.release(), true, nullptr, nullptr);
  EXPECT_EQ(file->GetLayerCount(), 11);  // ceil(4 / 0.5) + 3
  {
    // Held to the end of the block, so that the count before, the insertion, the count after and
    // the removal form one step for other users of the lock.
    auto lock = ShellSliceStore_Lock();
    const std::int32_t before = ShellSliceStore_Get()->GetEntryCount();
    TQGS_SliceManagerEntry* entry = ShellSliceStore_AddSliceFile(std::move(file));
    EXPECT_EQ(ShellSliceStore_Get()->GetEntryCount(), before + 1);
    // Takes the entry out again so the shared store is left with the count it had before.
    ShellSliceStore_Get()->RemoveEntry(entry);
  }
  lumetracore_releaseinstance(context);
}

}  // namespace
