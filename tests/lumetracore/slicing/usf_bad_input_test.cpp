// Damaged USF files through the slice importer of the C interface: each is
// refused with 6 and the reader's message, never loaded with non-finite
// heights or points. The USF comes from slicing a box and saving it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "lumetracore.h"

namespace {

using apitest::Handle;
using apitest::LastText;

// A file that cannot be opened gives an empty string, which the size check in SetUp then catches.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // importer opens the file. Truncating keeps the tail of a longer earlier file from surviving
  // behind a shorter one.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The four bytes from at must lie inside s; nothing here extends the string.
void PutF32(std::string& s, std::size_t at, float v) { std::memcpy(&s[at], &v, 4); }

class USFBadInput : public ::testing::Test {
 protected:
  // Runs before each test, so each starts from a freshly saved file. A failed ASSERT here keeps
  // the test body from running on missing handles or bytes.
  void SetUp() override {
    ASSERT_EQ(lumetracore_createcontext(&context.h), 0);
    ASSERT_EQ(lumetracore_context_createsliceimporter(context.h, &importer.h), 0);
    // A 10-unit box cut every 2 units, saved as USF.
    Handle op, exporter, mesh, slices;
    ASSERT_EQ(lumetracore_context_createsliceoperator(context.h, &op.h), 0);
    ASSERT_EQ(lumetracore_context_createsliceexporter(context.h, &exporter.h), 0);
    const std::vector<float> box = apitest::Box({0, 0, 0}, {10, 10, 10});
    // The size passed is the number of floats, not of triangles.
    ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &mesh.h, box.size(), box.data()), 0);
    ASSERT_EQ(lumetracore_sliceoperator_slicemesh(op.h, &slices.h, mesh.h, 2.0f), 0) << LastText(op.h);
    const auto file = std::filesystem::temp_directory_path() / "box.usf";
    ASSERT_EQ(lumetracore_sliceexporter_saveusf(exporter.h, slices.h, file.c_str()), 0) << LastText(exporter.h);
    good = ReadFile(file);
    // The header takes 248 bytes and the layer table follows. The tests read fields at fixed
    // places in good, so it has to be longer than that.
    ASSERT_GT(good.size(), 248u);
  }

  // Loads Bytes; on success walks every layer height and point.
  LumetraCoreResult Load(const std::string& bytes, bool* finite) {
    const auto file = std::filesystem::temp_directory_path() / "damaged.usf";
    WriteFile(file, bytes);
    Handle object;
    const LumetraCoreResult r = lumetracore_sliceimporter_loadusf(importer.h, &object.h, file.c_str());
    *finite = true;
    // A refused file leaves finite at true. The callers can therefore expect true for either
    // outcome, and false means that a bad value got through.
    if (r != 0) return r;
    std::int32_t layers = 0;
    EXPECT_EQ(lumetracore_sliceobject_layercount(object.h, &layers), 0);
    for (std::int32_t l = 0; l < layers; ++l) {
      float z = 0;
      EXPECT_EQ(lumetracore_sliceobject_layerheight(object.h, &z, l), 0);
      *finite = *finite && std::isfinite(z);
      Handle layer;
      EXPECT_EQ(lumetracore_sliceobject_layer(object.h, &layer.h, l), 0);
      std::int32_t contours = 0;
      lumetracore_slicelayer_contourcount(layer.h, &contours);
      for (std::int32_t c = 0; c < contours; ++c) {
        std::int32_t points = 0;
        EXPECT_EQ(lumetracore_slicelayer_getpointcount(layer.h, &points, c), 0);
        for (std::int32_t p = 0; p < points; ++p) {
          float xy[2] = {0, 0};
          EXPECT_EQ(lumetracore_slicelayer_getpointpos(layer.h, xy, c, p), 0);
          *finite = *finite && std::isfinite(xy[0]) && std::isfinite(xy[1]);
        }
      }
    }
    return r;
  }

  // Members are destroyed in reverse order, so importer goes before the context it was created
  // from.
  Handle context, importer;
  std::string good;
};

// Header: units at 48, layer table offset at 80; a table row holds the
// height at 12.
TEST_F(USFBadInput, NonFiniteUnitsAndHeightsAreRefused) {
  // The table offset is read from the file rather than assumed. At 248 the first height lies at
  // 260 and the second, one 48-byte row later, at 308.
  std::int64_t table = 0;
  std::memcpy(&table, &good[80], 8);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    // Offset 0 means that nothing is patched, which is how the first case loads the file as saved.
    std::size_t at;
    float value;
    LumetraCoreResult expected;
    const char* message;
  };
  // The value 1e36 is finite by itself. It is refused for its products: a float ends near 3.4e38,
  // so a stored coordinate of 341 would already overflow.
  const Case cases[] = {
      {"the file as saved", 0, 0, 0, ""},
      {"infinite units", 48, inf, 6, "invalid USF file units!"},
      {"units that overflow a coordinate", 48, 1e36f, 6, "invalid USF file units!"},
      {"NaN units", 48, std::nanf(""), 6, "invalid USF file units!"},
      {"infinite first height", static_cast<std::size_t>(table) + 12, inf, 6, "invalid USF file layer table"},
      {"NaN second height", static_cast<std::size_t>(table) + 48 + 12, std::nanf(""), 6, "invalid USF file layer table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    if (c.at != 0) PutF32(bytes, c.at, c.value);
    bool finite = false;
    EXPECT_EQ(Load(bytes, &finite), c.expected);
    EXPECT_TRUE(finite);
    // The message is compared for refused files alone, since a successful load has none to check.
    if (c.expected != 0) {
      EXPECT_EQ(LastText(importer.h), c.message);
    }
  }
}

// A file cut anywhere is refused when it is opened, with the reader's
// message for the part that is missing, not opened with layers that fail.
TEST_F(USFBadInput, TruncatedFilesAreRefusedAtOpen) {
  std::int32_t layers = 0;
  std::memcpy(&layers, &good[76], 4);
  // Header plus one 48-byte row per layer: five layers would end at 248 + 240 = 488. This relies
  // on the table starting directly behind the header.
  const std::size_t tableEnd = 248 + 48 * static_cast<std::size_t>(layers);
  // Each starts at the opposite extreme, so the first offset found replaces both.
  std::size_t last = 0, first = good.size();
  for (std::int32_t l = 0; l < layers; ++l) {
    std::int64_t newest = 0;
    // Offset 4 of a row holds the place of the layer's newest record as 64 bits. It is copied out
    // because the address need not be aligned for such a number.
    std::memcpy(&newest, &good[248 + 48 * static_cast<std::size_t>(l) + 4], 8);
    // Zero marks a layer without records; counting it would pull first down to the start of the
    // file.
    if (newest == 0) continue;
    last = std::max(last, static_cast<std::size_t>(newest));
    first = std::min(first, static_cast<std::size_t>(newest));
  }
  // With a single record the cuts meant for the first and for the last one would fall into the
  // same record.
  ASSERT_GT(last, first) << "the file has more than one record";
  struct Case {
    const char* what;
    std::size_t size;
    const char* message;
  };
  // The cuts move from front to back. A record has a 24-byte head, so a cut at last + 10 loses
  // part of the head and is an index error. At last + 24 the head is whole but its points are
  // gone, which is reported as a bad point count.
  const Case cases[] = {
      {"inside the header", 100, "Stream read error"},
      {"inside the table", tableEnd - 30, "invalid USF file layer table"},
      {"the table without records", tableEnd, "invalid USF file index"},
      {"inside the first record", first + 30, "invalid USF file index"},
      {"inside the last record's head", last + 10, "invalid USF file index"},
      {"the last record's head alone", last + 24, "invalid USF point count"},
      {"inside the last record's points", good.size() - 4, "invalid USF point count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool finite = false;
    EXPECT_EQ(Load(good.substr(0, c.size), &finite), 6);
    EXPECT_EQ(LastText(importer.h), c.message);
  }
  // Sweeps lengths from the empty file upwards in steps of 3, to reach cuts that the table above
  // does not name. Just the result code is compared, because the message depends on where the cut
  // falls.
  for (std::size_t size = 0; size < good.size(); size += 3) {
    bool finite = false;
    EXPECT_EQ(Load(good.substr(0, size), &finite), 6) << "cut at " << size;
  }
}

}  // namespace
