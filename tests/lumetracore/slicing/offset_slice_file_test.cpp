/*
 * Checks a slice file that derives its layers from another one by growing or shrinking the closed
 * contours. Each test files a small in-memory member with a local manager and builds the derived
 * file from that entry. The parameters are kept as XML in the derived file's stream, and a new
 * object can be built from such a stream, with the manager finding the member by its uuid. The
 * manager is declared first in each test and so is destroyed after the files built on it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGS_SliceFile_Offset.h"
#include "Unit_QGS_SliceManager.h"
#include "lumetracore.h"
#include "memory_slice_file.h"
#include "slice_file_test_support.h"

namespace {

// A 10 x 10 square on three layers z 1, 2, 3; the middle layer also holds an
// open polyline, a two-point contour and a hatch.
TQGS_SliceManagerEntry* FileSquares(TQGS_SliceManager& manager) {
  auto file = std::make_unique<TMemorySliceFile>();
  for (float z : {1.0f, 2.0f, 3.0f}) {
    TQGS_Slice* s = file->AddLayer(z);
    TMemorySliceFile::AddSquare(s, 0, 0, 10, 10);
    // The extra shapes go on layer index 1, the one the layer test loads.
    if (z != 2.0f) continue;
    TQGS_SlicePolyline* open = s->AddContour();
    open->type = QGS_CONTOUR_OPEN;
    for (float x : {20.0f, 25.0f, 30.0f}) s->AddContourPoint(open, x, x == 25.0f ? 5.0f : 0.0f);
    // Marked closed, but two points enclose no area, so there is nothing to offset.
    TQGS_SlicePolyline* two = s->AddContour();
    two->type = QGS_CONTOUR_CLOSED;
    s->AddContourPoint(two, 40, 0);
    s->AddContourPoint(two, 41, 0);
    s->AddHatch(1, 1, 9, 1, nullptr);
  }
  // Set by hand because the memory file does not compute a box; the box test below starts from
  // these numbers.
  file->Box = TOutbox{{0, 0, 1, 0}, {10, 10, 3, 0}};
  TQGS_SliceManagerEntry* entry = manager.AddSliceFile(std::move(file));
  entry->AddRef();  // held like a client's slice object, so freed offsets keep it filed
  return entry;
}

std::string StreamText(TQGS_SliceFile& file) {
  TStream* s = file.Stream();
  std::string text(static_cast<std::size_t>(s->Size()), '\0');
  s->SetPosition(0);
  s->ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  return text;
}

// Counts contours with more than two points whose ends meet within 0.001. That leaves out the
// copied open polyline and the two-point contour, so on the middle layer the offset square alone
// makes up the sum.
float ClosedArea(const TQGS_Slice& s) {
  float area = 0;
  for (std::int32_t c = 0; c < s.GetContourCount(); ++c) {
    const TQGS_SlicePolyline* p = s.GetContour(c);
    if (p->count > 2 && s.IsContourClosed(p, 0.001f)) area += s.GetContourArea(p);
  }
  return area;
}

}  // namespace

TEST(OffsetSliceFile, OuterOffsetWidensTheBoxAndStoresItsParameters) {
  TQGS_SliceManager manager;
  TQGS_SliceManagerEntry* member = FileSquares(manager);
  const auto file = TQGS_SliceFile_Offset::Create(member, "cube", nullptr, 2.0f, 90.0f, false);
  EXPECT_EQ(file->GetClassID(), 15);
  EXPECT_EQ(file->GetLayerCount(), 3);
  const std::string xml = StreamText(*file);
  EXPECT_NE(xml.find("<offset>2</offset>"), std::string::npos) << xml;
  const std::size_t at = xml.find("<roundness>");
  ASSERT_NE(at, std::string::npos) << xml;
  // The tag is 11 characters long, so parsing starts right behind it. Comparing the parsed float,
  // not the text, keeps the check free of how many digits were written.
  EXPECT_EQ(std::strtof(xml.c_str() + at + 11, nullptr), 1.5707964f) << xml;
  EXPECT_NE(xml.find("<isinneroffset>0</isinneroffset>"), std::string::npos) << xml;
  TOutbox box{};
  file->GetOutbox(box);
  // The member spans 0 to 10, and an offset of 2 on each side gives -2 to 12. The upper z stays at
  // 3, as the offset works within the layer plane.
  EXPECT_FLOAT_EQ(box.Lower[0], -2.0f);
  EXPECT_FLOAT_EQ(box.Lower[1], -2.0f);
  EXPECT_FLOAT_EQ(box.Upper[0], 12.0f);
  EXPECT_FLOAT_EQ(box.Upper[1], 12.0f);
  EXPECT_FLOAT_EQ(box.Upper[2], 3.0f);
}

TEST(OffsetSliceFile, RoundnessIsStoredInRadiansAsAnAbsoluteValue) {
  TQGS_SliceManager manager;
  TQGS_SliceManagerEntry* member = FileSquares(manager);
  struct Case {
    float degrees;
    float radians;
  };
  // -45 degrees is stored as pi / 4, the sign dropped.
  for (const Case& c : {Case{90.0f, 1.5707964f}, Case{-45.0f, 0.7853982f}, Case{1.0f, 0.017453292f}}) {
    const auto file = TQGS_SliceFile_Offset::Create(member, "cube", nullptr, 2.0f, c.degrees, true);
    EXPECT_FLOAT_EQ(file->Parameters().Roundness, c.radians) << c.degrees;
    EXPECT_TRUE(file->Parameters().Inner);
  }
}

TEST(OffsetSliceFile, LayersAreOffsetAndOpenContoursAndHatchesCopied) {
  TQGS_SliceManager manager;
  TQGS_SliceManagerEntry* member = FileSquares(manager);
  struct Case {
    float degrees;
    bool inner;
    bool compute;
    float area;
    float tolerance;
  };
  // Growing a 10 x 10 square by 2 adds four strips of 10 x 2, giving 180, and four quarter circles
  // of radius 2 that together have the area 4 pi, about 192.57 in all.
  const float rounded = 180.0f + 4.0f * static_cast<float>(M_PI);
  // At 90 degrees the corner turn equals the roundness, so each corner arc
  // gets one middle point: two chords of a radius-2 quarter circle.
  const float twoChords = 180.0f + 16.0f * std::sin(static_cast<float>(M_PI) / 4.0f);
  // Two chords per corner make eight triangles of area 2 * sin(45 degrees), about 11.31, hence
  // 191.31 for the first row. Shrinking by 2 leaves 6 x 6 = 36. The last row turns the compute
  // flag off and still expects the offset area.
  const Case cases[] = {{90, false, true, twoChords, 0.01f},
                        {1, false, true, rounded, 0.01f},
                        {90, true, true, 36, 0.01f},
                        {90, false, false, twoChords, 0.01f}};
  for (const Case& c : cases) {
    const auto file = TQGS_SliceFile_Offset::Create(member, "cube", nullptr, 2.0f, c.degrees, c.inner);
    TQGS_Slice s;
    file->LoadLayer(1, &s, c.compute, nullptr, nullptr);
    EXPECT_NEAR(ClosedArea(s), c.area, c.tolerance) << c.degrees << " " << c.inner << " " << c.compute;
    // the open polyline and the two-point contour, as they were
    std::int32_t copied = 0;
    for (std::int32_t i = 0; i < s.GetContourCount(); ++i) {
      const TQGS_SlicePolyline* p = s.GetContour(i);
      // The first x is enough to tell the copies apart: the grown square ends at x = 12, well
      // short of 20 and 40.
      const float x = s.GetContourPoint(p, 0)->x;
      if (x == 20.0f && p->count == 3) ++copied;
      if (x == 40.0f && p->count == 2) ++copied;
    }
    EXPECT_EQ(copied, 2);
    ASSERT_EQ(s.GetHatchCount(), 1);
    // The hatch still ends at 9, neither trimmed nor extended.
    EXPECT_EQ(s.GetHatch(0)->x2, 9.0f);
  }
}

TEST(OffsetSliceFile, RebuiltFromItsStreamKeepsTheParameters) {
  TQGS_SliceManager manager;
  TQGS_SliceManagerEntry* member = FileSquares(manager);
  const auto file = TQGS_SliceFile_Offset::Create(member, "cube", nullptr, 0.5f, 30.0f, true);
  // The kinds are registered when the library starts, with its first
  // context; registering one here as well would leave the library unable to
  // start for the rest of the process.
  LumetraCore_Context context = nullptr;
  ASSERT_EQ(lumetracore_createcontext(&context), 0);
  EXPECT_EQ(lumetracore_releaseinstance(context), 0);
  const TQGS_SliceFileClassEntry* cls = SliceFileRegistry()->FindClass(15);
  ASSERT_NE(cls, nullptr);
  // Goes through the registered class, so this also covers the link from id 15 to the right kind;
  // the cast below confirms what was created.
  const auto rebuilt = cls->SliceFileClass->Create(file->Stream(), false, nullptr, &manager);
  auto* offset = dynamic_cast<TQGS_SliceFile_Offset*>(rebuilt.get());
  ASSERT_NE(offset, nullptr);
  EXPECT_EQ(offset->Parameters().Offset, 0.5f);
  EXPECT_EQ(offset->Parameters().Roundness, file->Parameters().Roundness);
  EXPECT_TRUE(offset->Parameters().Inner);
  EXPECT_EQ(offset->GetLayerCount(), 3);
}

TEST(OffsetSliceFile, DamagedParametersAreRefused) {
  TQGS_SliceManager manager;
  TQGS_SliceManagerEntry* member = FileSquares(manager);
  // Names a member that really is filed, so the parameters alone can cause the refusal.
  const std::string head = "<root><slicefile><name>a</name><uuid>" + member->UUID->ToHex() + "</uuid></slicefile>";
  struct Case {
    std::string params;
    const char* message;
  };
  // A zero offset, text that is not a number and a zero roundness share one message, while a
  // missing element is reported by its name.
  const Case cases[] = {
      {"<offset>0</offset><roundness>1</roundness><isinneroffset>0</isinneroffset>",
       "invalid offset slice file parameters"},
      {"<offset>x</offset><roundness>1</roundness><isinneroffset>0</isinneroffset>",
       "invalid offset slice file parameters"},
      {"<offset>1</offset><roundness>0</roundness><isinneroffset>0</isinneroffset>",
       "invalid offset slice file parameters"},
      {"<offset>1</offset><isinneroffset>0</isinneroffset>", "Value roundness not found"},
  };
  for (const Case& c : cases) {
    const std::string xml = head + c.params + "</root>";
    TFastMemoryStream stream;
    stream.WriteBuffer(xml.data(), static_cast<std::int64_t>(xml.size()));
    EXPECT_EQ(ErrorOf([&] { TQGS_SliceFile_Offset f(&stream, false, nullptr, &manager); }), c.message) << xml;
  }
  EXPECT_EQ(member->RefCount, 1);  // failed rebuilds hold no reference
}
