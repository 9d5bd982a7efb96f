// Reading SLI slice files: structure checks, commands, empty layers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "slice_file_test_support.h"
#include "Unit_QGS_SliceFile_SLI.h"

namespace {

// Builds an SLI file: header (H = 48), offsets block, description
// (units, layer count) and one lookup entry per layer, then the layers.
class SliBuilder {
 public:
  // Integers in the file are multiplied by units when read, so at the default of 0.01 a layer z of
  // 5 comes back as 0.05 and a coordinate of 100 as 1.0.
  explicit SliBuilder(float units = 0.01f) : _units(units) {}
  // Appends a layer: its entry, the command bytes, and returns its index.
  void AddLayer(std::uint16_t z, const std::vector<unsigned char>& commands, unsigned char entryFirst = 1) {
    _layers.push_back({z, commands, entryFirst});
  }
  // Puts the parts together in file order: 48 header bytes, 128 bytes of offsets and description,
  // 6 bytes of lookup per layer, then the layers' entries and commands. A file with one layer
  // holding just kEnd has 48 + 128 + 6 + 12 + 1 = 195 bytes.
  std::vector<unsigned char> Build() const {
    std::vector<unsigned char> b(48, 0);
    std::memcpy(b.data(), "EOS 1993 SLI FILE                       ", 40);
    Put(b, 40, 103, 2);
    Put(b, 42, 1, 2);
    // The header states its own length. The offsets stored further on count from this point, not
    // from the start of the file.
    Put(b, 44, 48, 4);
    // Offsets block at H; description at H + 16; lookup at H + 128.
    std::vector<unsigned char> rest(16 + 112, 0);
    // The first offset leads to the description. The one at 12 leads to the lookup and must equal
    // the size of rest, 16 + 112 = 128, because the lookup is appended directly behind it.
    Put(rest, 0, 16, 4);
    Put(rest, 12, 128, 4);
    Put(rest, 16 + 40, static_cast<std::uint32_t>(_layers.size()), 4);
    std::uint32_t unitsBits;
    // Copying the bits lets Put write the float like any other 4-byte number.
    std::memcpy(&unitsBits, &_units, 4);
    Put(rest, 16 + 84, unitsBits, 4);
    const std::size_t lookupSize = 6 * _layers.size();
    // Layer offsets also count from the end of the header. With one layer the first is 128 + 6 =
    // 134, which is byte 182 of the file.
    std::size_t data = 128 + lookupSize;
    std::vector<unsigned char> lookup(lookupSize, 0), payload;
    for (std::size_t i = 0; i < _layers.size(); ++i) {
      Put(lookup, 6 * i, _layers[i].z, 2);
      // This has to run before the layer is added to payload: the current payload size is where
      // its entry will start.
      Put(lookup, 6 * i + 2, static_cast<std::uint32_t>(data + payload.size()), 4);
      // The 12-byte entry has to start with 1 and end with 0 to be accepted. AddLayer can replace
      // the first byte, and the commands follow straight after the last.
      std::vector<unsigned char> entry(12, 0);
      entry[0] = _layers[i].entryFirst;
      payload.insert(payload.end(), entry.begin(), entry.end());
      payload.insert(payload.end(), _layers[i].commands.begin(), _layers[i].commands.end());
    }
    b.insert(b.end(), rest.begin(), rest.end());
    b.insert(b.end(), lookup.begin(), lookup.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  }
  // Writes the lowest byte first on any host, so 103 in two bytes becomes 0x67, 0x00. The bytes
  // must already exist in b, and size may be at most 4, since shifting a 32-bit value further is
  // undefined.
  static void Put(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
  }

 private:
  struct Layer {
    std::uint16_t z;
    std::vector<unsigned char> commands;
    unsigned char entryFirst;
  };
  float _units;
  std::vector<Layer> _layers;
};

// Command bytes: code, one skipped byte, a uint16 count, then uint16 pairs.
std::vector<unsigned char> Command(unsigned char code, std::uint16_t count, const std::vector<std::uint16_t>& xy) {
  // The count is written as given and not compared with xy, which lets a test promise more points
  // than it supplies. It counts points for code 3 (two numbers each) and segments for code 4 (four
  // numbers each).
  std::vector<unsigned char> c = {code, 0, static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8)};
  for (std::uint16_t v : xy) {
    c.push_back(static_cast<unsigned char>(v));
    c.push_back(static_cast<unsigned char>(v >> 8));
  }
  return c;
}
std::vector<unsigned char> Join(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}
// The end command is a lone byte, with no skipped byte or count behind it.
const std::vector<unsigned char> kEnd = {2};

std::unique_ptr<TQGS_SLIFile> Open(const std::vector<unsigned char>& bytes) {
  auto s = std::make_unique<TFastMemoryStream>(65536);
  // Writing leaves the stream position behind the last byte, so the reader has to find the start
  // by itself.
  s->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return std::make_unique<TQGS_SLIFile>(s.release(), true, nullptr, nullptr);
}

}  // namespace

TEST(SLIFile, PolylineAndHatchCommandsOfALayer) {
  SliBuilder sli;
  sli.AddLayer(5, Join({Command(3, 4, {0, 0, 100, 0, 100, 100, 65535, 7}),
                        Command(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), kEnd}));
  // Two ways for a layer to be empty: no command but the end, and a polyline command with zero
  // points.
  sli.AddLayer(6, kEnd);
  sli.AddLayer(7, Join({Command(3, 0, {}), kEnd}));
  auto file = Open(sli.Build());
  EXPECT_EQ(file->GetClassID(), 1);
  ASSERT_EQ(file->GetLayerCount(), 3);
  EXPECT_FLOAT_EQ(file->GetLayerZ(0), 0.05f);
  TQGS_Slice slice;
  file->LoadLayer(0, &slice, true, nullptr, nullptr);
  ASSERT_EQ(slice.GetContourCount(), 1);
  ASSERT_EQ(slice.GetContour(0)->count, 4);
  EXPECT_FLOAT_EQ(slice.GetContourPoint(slice.GetContour(0), 2)->y, 1.0f);
  EXPECT_FLOAT_EQ(slice.GetContourPoint(slice.GetContour(0), 3)->x, 655.35f) << "coordinates are unsigned";
  ASSERT_EQ(slice.GetHatchCount(), 3);
  EXPECT_FLOAT_EQ(slice.GetHatch(2)->x1, 0.09f);
  EXPECT_FLOAT_EQ(slice.GetHatch(2)->y2, 0.12f);
  EXPECT_FALSE(file->IsLayerEmpty(0));
  // A new slice for each layer keeps the contour of layer 0 out of the counts.
  for (std::int32_t i : {1, 2}) {
    TQGS_Slice empty;
    file->LoadLayer(i, &empty, true, nullptr, nullptr);
    EXPECT_EQ(empty.GetContourCount(), 0) << i;
    EXPECT_TRUE(file->IsLayerEmpty(i)) << i;
  }
  // Past the last layer the two calls differ: IsLayerEmpty answers true, while GetLayerZ raises an
  // error.
  EXPECT_TRUE(file->IsLayerEmpty(3));
  EXPECT_EQ(ErrorOf([&] { file->GetLayerZ(3); }), "invalid layer index");
}

TEST(SLIFile, HatchCommandsOfManySegmentsAreReadWhole) {
  std::vector<std::uint16_t> xy(4 * 40000);
  // The remainder keeps values within 16 bits. The last index, 159999, gives 9999, so the final y2
  // should read 99.99. The count of 40000 is also above 32767 and would turn negative if read as a
  // signed 16-bit number.
  for (std::size_t i = 0; i < xy.size(); ++i) xy[i] = static_cast<std::uint16_t>(i % 50000);
  SliBuilder sli;
  sli.AddLayer(1, Join({Command(4, 40000, xy), kEnd}));
  auto file = Open(sli.Build());
  TQGS_Slice slice;
  file->LoadLayer(0, &slice, true, nullptr, nullptr);
  ASSERT_EQ(slice.GetHatchCount(), 40000);
  EXPECT_FLOAT_EQ(slice.GetHatch(39999)->y2, static_cast<float>(xy.back()) * 0.01f);
}

TEST(SLIFile, BrokenStructuresAreRefusedInOrder) {
  SliBuilder good;
  good.AddLayer(1, kEnd);
  const std::vector<unsigned char> bytes = good.Build();
  auto truncated = [&](std::size_t n) { return std::vector<unsigned char>(bytes.begin(), bytes.begin() + n); };
  // Works on a copy, so each case differs from the good file in one field.
  auto patched = [&](std::size_t at, std::uint32_t v, int size) {
    std::vector<unsigned char> b = bytes;
    SliBuilder::Put(b, at, v, size);
    return b;
  };
  std::uint32_t tinyUnits;
  const float tiny = 0.00009f;
  std::memcpy(&tinyUnits, &tiny, 4);
  // The sizes in the messages are the end of the part being checked. A lookup of 0xFFFFFFFF layers
  // ends at 48 + 128 + 6 * 4294967295 = 25769803946, so the sum must be formed in 64 bits. The cut
  // entry ends at 48 + 134 + 12 = 194, one byte more than the 193 that are left.
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
    const char* error;
  } cases[] = {
      {"47 bytes", truncated(47), "Invalid SLI File (size < 48 bytes)"},
      {"sign", patched(0, 'X', 1), "Invalid SLI File (invalid file sign)"},
      {"format", patched(40, 104, 2), "Unknown SLI Format"},
      {"header size", patched(44, 47, 4), "Unknown SLI Format"},
      {"48 bytes", truncated(48), "Invalid SLI File (size < 64)"},
      {"description past the end", patched(48, 0xFFFFFFF0u, 4), "Invalid SLI File (size < 4294967440)"},
      {"units", patched(48 + 16 + 84, tinyUnits, 4), "Invalid Units"},
      // Infinite or NaN units, or units so large that a 16-bit coordinate
      // overflows a float, would give non-finite heights and points.
      {"infinite units", patched(48 + 16 + 84, 0x7f800000u, 4), "Invalid Units"},
      {"NaN units", patched(48 + 16 + 84, 0x7fc00000u, 4), "Invalid Units"},
      {"units 1e38", patched(48 + 16 + 84, 0x7e967699u, 4), "Invalid Units"},
      {"lookup past the end", patched(48 + 16 + 40, 0xFFFFFFFFu, 4), "Invalid SLI Lookup Table (size < 25769803946)"},
      // The layer's entry (12 bytes at 48 + 134) must fit and be well formed.
      {"layer offset past the end", patched(48 + 128 + 2, 0xFFFFFF00u, 4), "Invalid SLI File (size < 4294967100)"},
      {"layer entry cut", truncated(bytes.size() - 2), "Invalid SLI File (size < 194)"},
      {"layer entry without its first 1", patched(48 + 134, 0, 1), "invalid layer entry"},
      {"layer entry without its last 0", patched(48 + 134 + 11, 5, 1), "invalid layer entry"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Open(c.file); }), c.error) << c.what;

  // The limit itself is allowed: 0.00009 is refused above, 0.0001 passes.
  std::uint32_t edgeUnits;
  const float edge = 0.0001f;
  std::memcpy(&edgeUnits, &edge, 4);
  EXPECT_EQ(ErrorOf([&] { Open(patched(48 + 16 + 84, edgeUnits, 4)); }), "") << "0.0001 is accepted";
}

TEST(SLIFile, BrokenLayersAreRefusedOnLoad) {
  SliBuilder sli;
  // Code 9 is no known command. It comes after a complete polyline, which is already in the slice
  // when the error is raised.
  sli.AddLayer(2, Join({Command(3, 2, {1, 1, 2, 2}), {9}}));
  sli.AddLayer(3, Join({Command(3, 0, {}), {9}}));
  // Five points need 20 bytes and 4 are there. This layer must stay the last one: with another
  // behind it, the read would run on into that layer's bytes instead of hitting the end of the
  // file.
  sli.AddLayer(4, Join({Command(3, 5, {1, 1})}));
  // Opening succeeds, because bad commands come to light when a layer is read.
  auto file = Open(sli.Build());
  TQGS_Slice slice;
  EXPECT_EQ(ErrorOf([&] { file->LoadLayer(0, &slice, true, nullptr, nullptr); }), "invalid layer data");
  EXPECT_EQ(slice.GetContourCount(), 1) << "what came before the failure stays";
  EXPECT_EQ(ErrorOf([&] { file->LoadLayer(1, &slice, true, nullptr, nullptr); }), "invalid layer data");
  // A polyline without points does not settle the question, so the emptiness check reads on and
  // meets the bad code too.
  EXPECT_EQ(ErrorOf([&] { file->IsLayerEmpty(1); }), "invalid layer data");
  EXPECT_EQ(ErrorOf([&] { file->LoadLayer(2, &slice, true, nullptr, nullptr); }), "Stream read error");
}
