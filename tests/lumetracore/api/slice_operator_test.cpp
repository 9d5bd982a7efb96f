// The slice operator, importer and exporter through the exports of the
// shared library, with USF files on disk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumetracore.h"

namespace {

namespace fs = std::filesystem;

// Drives the slice operator, the USF importer and the USF exporter through the C exports, from
// meshes built or loaded here to files on disk and back. The fixture gives each test a fresh
// directory and one handle of each kind, and collects the meshes and objects a test makes for
// release at the end. Tests slice a mesh, read layers, heights and contours back, and compare them
// with known values or with a saved and reloaded copy. Failures are checked by code and by the
// text kept on the handle the call was made on. Some tests patch bytes of a saved file to reach
// the loader's checks.
std::string SliceOperatorLastText(void* handle) {
  uint8_t has = 0;
  uint32_t needed = 0;
  char buffer[256] = {};
  EXPECT_EQ(lumetracore_getlasterror(&has, handle, sizeof buffer, &needed, buffer), 0);
  return buffer;
}

// Gives an empty vector when the file cannot be opened, so callers compare the content or the
// size.
std::vector<unsigned char> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Replaces an existing file. The stream is a temporary that closes at the end of the statement, so
// the bytes are there for the next call that opens the file.
void WriteFile(const fs::path& p, const std::vector<unsigned char>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// Overwrites bytes in place, in the machine's byte order; the vector is not grown, so at + sizeof
// v must lie within it. memcpy permits offsets that are not aligned for T, such as the 8-byte
// value at 300.
template <class T>
void Put(std::vector<unsigned char>& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}
// The reading counterpart of Put, with the same demands on the offset.
template <class T>
T Get(const std::vector<unsigned char>& b, std::size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// Settings made on the operator stay in force for later slicings of the same test, but not for
// other tests, since each test gets its own context and handles.
class SliceFamilies : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and is copied to dir only after the call.
    char pattern[] = "/tmp/lumetra_slices_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    ASSERT_EQ(lumetracore_createcontext(&context), 0);
    ASSERT_EQ(lumetracore_context_createsliceoperator(context, &op), 0);
    ASSERT_EQ(lumetracore_context_createsliceimporter(context, &importer), 0);
    ASSERT_EQ(lumetracore_context_createsliceexporter(context, &exporter), 0);
  }
  void TearDown() override {
    // Meshes and slice objects go before the handles that made them, the context goes last, and
    // the directory is removed once the handles are released.
    for (void* h : owned) lumetracore_releaseinstance(h);
    for (void* h : {op, importer, exporter, context}) lumetracore_releaseinstance(h);
    fs::remove_all(dir);
  }
  // Returns the handle it files, so a call that creates something can stand inside another call. A
  // handle filed here must not be released by the test too.
  void* Own(void* h) {
    owned.push_back(h);
    return h;
  }
  // The outward box [0, 10] x [0, 10] x [z0, z1].
  void* Box(float z0, float z1) {
    // Corners 0 to 3 go round the bottom at z0, corners 4 to 7 lie above them at z1.
    const float v[24] = {0, 0, z0, 10, 0, z0, 10, 10, z0, 0, 10, z0, 0, 0, z1, 10, 0, z1, 10, 10, z1, 0, 10, z1};
    // Two triangles for each of the six sides, wound counter-clockwise seen from outside. The
    // first, 0 2 1, therefore has its normal pointing down. The counts passed below are 8 corners,
    // 12 triangles, 8 * 3 = 24 floats and 12 * 3 = 36 indices.
    const uint32_t t[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                            1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    void* mesh = nullptr;
    EXPECT_EQ(lumetracore_context_createmesh(context, &mesh, 8, 12, 24, v, 36, t), 0);
    return Own(mesh);
  }
  void* Slice(void* mesh, float h) {
    void* object = nullptr;
    EXPECT_EQ(lumetracore_sliceoperator_slicemesh(op, &object, mesh, h), 0) << SliceOperatorLastText(op);
    return Own(object);
  }
  int32_t Layers(void* object) {
    // Starts at -1 so that a failed call cannot pass for an object without layers.
    int32_t n = -1;
    EXPECT_EQ(lumetracore_sliceobject_layercount(object, &n), 0);
    return n;
  }
  float Z(void* object, int32_t i) {
    // NAN equals nothing, itself included, so a failed call also fails the caller's comparison.
    float z = NAN;
    EXPECT_EQ(lumetracore_sliceobject_layerheight(object, &z, i), 0);
    return z;
  }
  int32_t Contours(void* object, int32_t i) {
    void* layer = nullptr;
    EXPECT_EQ(lumetracore_sliceobject_layer(object, &layer, i), 0) << SliceOperatorLastText(object);
    int32_t n = -1;
    EXPECT_EQ(lumetracore_slicelayer_contourcount(layer, &n), 0);
    // The layer is a handle of its own and is released here, separately from the object it came
    // from.
    lumetracore_releaseinstance(layer);
    return n;
  }
  std::string Path(const char* name) const { return (dir / name).string(); }
  // The bunny scan scaled to about 15 x 15 x 12 units, z from about -6.
  void* Bunny() {
    void* meshImporter = nullptr;
    EXPECT_EQ(lumetracore_context_createmeshimporter(context, &meshImporter), 0);
    void* mesh = nullptr;
    EXPECT_EQ(lumetracore_meshimporter_loadstl(meshImporter, &mesh, (std::string(TEST_DATA_DIR) + "/bunny.stl").c_str()), 0);
    lumetracore_releaseinstance(meshImporter);
    const float factors[3] = {100, 100, 100};
    EXPECT_EQ(lumetracore_mesh_scale(mesh, factors), 0);
    return Own(mesh);
  }
  // The contours of layer I, each as its x, y values.
  std::vector<std::vector<float>> LayerPoints(void* object, int32_t i) {
    void* layer = nullptr;
    EXPECT_EQ(lumetracore_sliceobject_layer(object, &layer, i), 0) << SliceOperatorLastText(object);
    int32_t contours = 0;
    EXPECT_EQ(lumetracore_slicelayer_contourcount(layer, &contours), 0);
    // A negative count would turn into a huge size when converted, hence the lower bound of 0.
    std::vector<std::vector<float>> result(static_cast<std::size_t>(std::max(contours, 0)));
    for (int32_t c = 0; c < contours; ++c) {
      int32_t n = 0;
      EXPECT_EQ(lumetracore_slicelayer_getpointcount(layer, &n, c), 0);
      // Point k occupies the floats 2k and 2k + 1; the export writes both through the one pointer.
      result[c].resize(2 * static_cast<std::size_t>(n));
      for (int32_t k = 0; k < n; ++k) EXPECT_EQ(lumetracore_slicelayer_getpointpos(layer, &result[c][2 * k], c, k), 0);
    }
    lumetracore_releaseinstance(layer);
    return result;
  }

  fs::path dir;
  void* context = nullptr;
  void* op = nullptr;
  void* importer = nullptr;
  void* exporter = nullptr;
  std::vector<void*> owned;
};

}  // namespace

// The defaults are read before anything is set: z from 0 to 100 with the range adjusted to the
// mesh. The flag is stored as a truth value, so 7 reads back as 1, and a z end below the z start
// is accepted by the setter.
TEST_F(SliceFamilies, OperatorSettingsAndArgumentChecks) {
  float f = -1;
  uint8_t b = 9;
  EXPECT_EQ(lumetracore_sliceoperator_getzstart(op, &f), 0);
  EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(lumetracore_sliceoperator_getzend(op, &f), 0);
  EXPECT_EQ(f, 100.0f);
  EXPECT_EQ(lumetracore_sliceoperator_getadjustzrange(op, &b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(lumetracore_sliceoperator_setadjustzrange(op, 7), 0);
  EXPECT_EQ(lumetracore_sliceoperator_getadjustzrange(op, &b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(lumetracore_sliceoperator_setzend(op, -3.5f), 0);
  EXPECT_EQ(lumetracore_sliceoperator_getzend(op, &f), 0);
  EXPECT_EQ(f, -3.5f);

  void* mesh = Box(0, 10);
  void* object = nullptr;
  // The calls run while the array is filled; the loop only compares. Code 3 stands for a null
  // argument and 4 for a handle of the wrong kind, but a null mesh or slice object also gives 4.
  // The order of the checks shows where several arguments are bad: with operator and mesh both
  // null the answer is 4, so the mesh is looked at first, while a null operator with a good mesh
  // gives 3.
  struct Case {
    const char* what;
    int32_t got;
    int32_t expected;
  } cases[] = {
      {"getter, null value", lumetracore_sliceoperator_getzstart(op, nullptr), 3},
      {"getter, context", lumetracore_sliceoperator_getzstart(context, &f), 4},
      {"setter, null operator", lumetracore_sliceoperator_setzstart(nullptr, 1), 3},
      {"setter, importer", lumetracore_sliceoperator_setzstart(importer, 1), 4},
      {"slice, null result", lumetracore_sliceoperator_slicemesh(op, nullptr, mesh, 1), 3},
      {"slice, null mesh", lumetracore_sliceoperator_slicemesh(nullptr, &object, nullptr, 1), 4},
      {"slice, operator as mesh", lumetracore_sliceoperator_slicemesh(op, &object, op, 1), 4},
      {"slice, null operator", lumetracore_sliceoperator_slicemesh(nullptr, &object, mesh, 1), 3},
      {"slice, exporter", lumetracore_sliceoperator_slicemesh(exporter, &object, mesh, 1), 4},
      {"load, null result", lumetracore_sliceimporter_loadusf(importer, nullptr, "x"), 3},
      {"load, null name", lumetracore_sliceimporter_loadusf(importer, &object, nullptr), 3},
      {"load, operator", lumetracore_sliceimporter_loadusf(op, &object, "x"), 4},
      {"save, null object", lumetracore_sliceexporter_saveusf(nullptr, nullptr, nullptr), 4},
      {"save, mesh as object", lumetracore_sliceexporter_saveusf(exporter, mesh, "x"), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // No refused call may have written a handle to the result.
  EXPECT_EQ(object, nullptr);
}

TEST_F(SliceFamilies, SlicingTheBoxGivesTenLayers) {
  void* object = Slice(Box(0, 10), 1.0f);
  ASSERT_EQ(Layers(object), 10);
  // Layer 0 lies exactly in the bottom face at z 0 and has no contour. The layers 1 to 9 cut the
  // walls, and the top at z 10 gets no layer of its own.
  EXPECT_EQ(Contours(object, 0), 0);
  for (int32_t i = 1; i < 10; ++i) {
    EXPECT_EQ(Z(object, i), static_cast<float>(i));
    EXPECT_EQ(Contours(object, i), 1) << i;
  }
  float z = 0;
  // Index 10 is one past the last layer; the text is kept on the slice object, not on the
  // operator.
  EXPECT_EQ(lumetracore_sliceobject_layerheight(object, &z, 10), 6);
  EXPECT_EQ(SliceOperatorLastText(object), "invalid usf file layer: 10");
}

TEST_F(SliceFamilies, TheZRangeComesFromTheMeshOrFromTheSettings) {
  void* tall = Box(2, 7);
  ASSERT_EQ(lumetracore_sliceoperator_setzstart(op, 50), 0);
  // With the adjustment on, the start of 50 is ignored: the mesh runs from 2 to 7, giving (7 - 2)
  // / 1 = 5 layers with the first at z 2. The slicing must not write the mesh's range back, so the
  // setting still reads 50 afterwards.
  void* adjusted = Slice(tall, 1.0f);
  EXPECT_EQ(Layers(adjusted), 5);
  EXPECT_EQ(Z(adjusted, 0), 2.0f);
  float f = 0;
  EXPECT_EQ(lumetracore_sliceoperator_getzstart(op, &f), 0);
  EXPECT_EQ(f, 50.0f);
  ASSERT_EQ(lumetracore_sliceoperator_setadjustzrange(op, 0), 0);
  // With the adjustment off, the range runs from 50 down to 10 and the layer count is held at one
  // instead of becoming negative or zero.
  ASSERT_EQ(lumetracore_sliceoperator_setzend(op, 10), 0);
  EXPECT_EQ(Layers(Slice(tall, 1.0f)), 1) << "z end below z start still gives one layer";
}

TEST_F(SliceFamilies, RefusedSlicingsFileNothing) {
  void* mesh = Box(0, 10);
  void* object = nullptr;
  // A height of 0 is refused with code 6, whereas the cases below give 3.
  EXPECT_EQ(lumetracore_sliceoperator_slicemesh(op, &object, mesh, 0.0f), 6);
  EXPECT_NE(SliceOperatorLastText(op), "");
  struct Case {
    float h, zEnd;
    const char* text;
  } cases[] = {
      {NAN, 10, "invalid layer height"},
      {INFINITY, 10, "invalid layer height"},
      {1, INFINITY, "invalid z range"},
      {0.0001f, 1000, "too many layers (more than 1000000)"},
  };
  // Needed for zEnd to have an effect. With the mesh's own range of 0 to 10 the infinite end would
  // go unnoticed, and 10 / 0.0001 makes about 100000 layers, which is within the limit; 1000 /
  // 0.0001 makes about 10 million.
  ASSERT_EQ(lumetracore_sliceoperator_setadjustzrange(op, 0), 0);
  for (const Case& c : cases) {
    ASSERT_EQ(lumetracore_sliceoperator_setzend(op, c.zEnd), 0);
    EXPECT_EQ(lumetracore_sliceoperator_slicemesh(op, &object, mesh, c.h), 3) << c.text;
    EXPECT_EQ(SliceOperatorLastText(op), c.text);
  }
  EXPECT_EQ(object, nullptr);
}

// The slicer's planar grid is 0.001 whatever the model's size: a box of
// side 1e-3 once came out as layers that were all empty, with success (and
// its slicing at 5e-6 then failed to save with "invalid layer height"). It
// is refused at slicing with a text and nothing is filed; a box of side 1
// still slices into contours.
TEST_F(SliceFamilies, ModelsTooSmallForTheGridAreRefused) {
  // On the grid a side of 1e-3 is a single step, whatever the layer height, while a side of 1
  // spans 1000 steps.
  struct Case {
    float side, h;
    bool refused;
  } cases[] = {{1e-3f, 5e-6f, true}, {1e-3f, 1e-4f, true}, {1.0f, 0.1f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.side) + " at " + std::to_string(c.h));
    void* mesh = Box(0, 10);
    // The box is built with side 10, so side / 10 scales it to the wanted side: 1e-3 takes a
    // factor of 1e-4.
    const float factors[3] = {c.side / 10, c.side / 10, c.side / 10};
    ASSERT_EQ(lumetracore_mesh_scale(mesh, factors), 0);
    void* object = nullptr;
    const int32_t code = lumetracore_sliceoperator_slicemesh(op, &object, mesh, c.h);
    // Filed before the code is checked, so that an object handed out against expectation is
    // released as well.
    if (object != nullptr) Own(object);
    if (c.refused) {
      EXPECT_EQ(code, 6);
      EXPECT_EQ(object, nullptr);
      EXPECT_NE(SliceOperatorLastText(op).find("too small for the slicer's grid"), std::string::npos) << SliceOperatorLastText(op);
      continue;
    }
    ASSERT_EQ(code, 0) << SliceOperatorLastText(op);
    // Looks at a middle layer because the lowest lies in the bottom face and would be empty even
    // for a good slicing.
    EXPECT_EQ(Contours(object, Layers(object) / 2), 1);
  }
}

// Saving and loading keeps every layer: the same count, the same heights and
// the same contours (on the file's grid of 0.001), the lowest layer included.
TEST_F(SliceFamilies, SavedFilesLoadWithEveryLayerAtItsHeight) {
  struct Case {
    const char* what;
    void* object;
    float tolerance;  // 0: the object's points already lie on the file's grid
  };
  void* box = Box(0, 10);
  void* bunny = Bunny();
  std::vector<Case> cases;
  cases.push_back({"box, z range of the mesh", Slice(box, 1.0f), 0});
  void* scan = Slice(bunny, 1.0f);
  cases.push_back({"bunny, z range of the mesh", scan, 0});
  void* grown = nullptr;
  ASSERT_EQ(lumetracore_sliceobject_createoffset(scan, &grown, 0.5f, 45.0f, 0), 0) << SliceOperatorLastText(scan);
  // Offset points can lie between grid steps. Rounding to a grid of 0.001 moves a value by at most
  // half a step, 0.0005.
  cases.push_back({"offset of the bunny", Own(grown), 0.0005f});
  // From here the range comes from the settings. Each object must be sliced before the next
  // change, as the operator's values at the time of the call decide its layers.
  ASSERT_EQ(lumetracore_sliceoperator_setadjustzrange(op, 0), 0);
  ASSERT_EQ(lumetracore_sliceoperator_setzstart(op, -4.75f), 0);
  ASSERT_EQ(lumetracore_sliceoperator_setzend(op, 5.25f), 0);
  void* chosen = Slice(bunny, 0.5f);
  // Starting inside the body makes the lowest layer carry contours; with the range of the mesh a
  // flat bottom leaves it empty, and a loss of its points in the file would not show.
  ASSERT_GT(LayerPoints(chosen, 0).size(), 0u) << "the lowest layer holds contours";
  cases.push_back({"bunny from a chosen z start", chosen, 0});
  ASSERT_EQ(lumetracore_sliceoperator_setzstart(op, 0), 0);
  ASSERT_EQ(lumetracore_sliceoperator_setzend(op, 10), 0);
  // The box begins half a unit below z 0, so layer 0 cuts its walls and has one contour.
  void* lowest = Slice(Box(-0.5f, 10), 1.0f);
  ASSERT_EQ(LayerPoints(lowest, 0).size(), 1u);
  cases.push_back({"box from z 0 with adjust z range off", lowest, 0});
  // Start and end are equal, which still gives one layer, here halfway up the box.
  ASSERT_EQ(lumetracore_sliceoperator_setzstart(op, 5), 0);
  ASSERT_EQ(lumetracore_sliceoperator_setzend(op, 5), 0);
  void* one = Slice(box, 1.0f);
  ASSERT_EQ(Layers(one), 1);
  cases.push_back({"one layer", one, 0});

  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path(("saved" + std::to_string(file++) + ".usf").c_str());
    ASSERT_EQ(lumetracore_sliceexporter_saveusf(exporter, c.object, path.c_str()), 0) << SliceOperatorLastText(exporter);
    void* loaded = nullptr;
    ASSERT_EQ(lumetracore_sliceimporter_loadusf(importer, &loaded, path.c_str()), 0) << SliceOperatorLastText(importer);
    Own(loaded);
    const int32_t n = Layers(c.object);
    ASSERT_EQ(Layers(loaded), n);
    for (int32_t i = 0; i < n; ++i) {
      SCOPED_TRACE("layer " + std::to_string(i));
      // Heights must come back exactly; the tolerance below applies to the points.
      EXPECT_EQ(Z(loaded, i), Z(c.object, i));
      const auto before = LayerPoints(c.object, i);
      const auto after = LayerPoints(loaded, i);
      ASSERT_EQ(after.size(), before.size());
      for (std::size_t k = 0; k < before.size(); ++k) {
        ASSERT_EQ(after[k].size(), before[k].size()) << "contour " << k;
        // The relative part allows for single precision: a coordinate of 10 may differ by 1e-5 on
        // top of the case's own tolerance.
        for (std::size_t v = 0; v < before[k].size(); ++v)
          ASSERT_NEAR(after[k][v], before[k][v], c.tolerance + 1e-6f * std::fabs(before[k][v])) << "contour " << k;
      }
    }
    // A loaded file saved again gives the same bytes (the box aside where the
    // first save took it from points off the grid).
    const std::string again = Path(("again" + std::to_string(file) + ".usf").c_str());
    ASSERT_EQ(lumetracore_sliceexporter_saveusf(exporter, loaded, again.c_str()), 0) << SliceOperatorLastText(exporter);
    std::vector<unsigned char> first = ReadFile(path), second = ReadFile(again);
    ASSERT_EQ(second.size(), first.size());
    // For the offset object, bytes 52 to 75 are taken over from the first file and so drop out of
    // the comparison. In the other cases the whole files must agree.
    if (c.tolerance != 0) std::copy(first.begin() + 52, first.begin() + 76, second.begin() + 52);
    EXPECT_EQ(second, first);
  }
  // Each case leaves one saved and one again file, so the 6 cases make 12 entries; a leftover
  // temporary would raise the number.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2 * file) << "no temporary left";
}

TEST_F(SliceFamilies, UnwritableTargetsAreNotSaved) {
  // A layer height of 20 on a box 10 high gives a single layer, enough for a call that is refused
  // for its null name.
  void* one = Slice(Box(0, 10), 20.0f);
  EXPECT_EQ(lumetracore_sliceexporter_saveusf(exporter, one, nullptr), 3);
  // The directory "none" does not exist. The save must fail without creating it or leaving a
  // partial file, which the empty directory confirms.
  EXPECT_EQ(lumetracore_sliceexporter_saveusf(exporter, Slice(Box(0, 10), 1.0f), Path("none/x.usf").c_str()), 6);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(SliceFamilies, DamagedFilesGiveClearErrors) {
  const std::string good = Path("good.usf");
  ASSERT_EQ(lumetracore_sliceexporter_saveusf(exporter, Slice(Box(0, 10), 1.0f), good.c_str()), 0);
  const std::vector<unsigned char> bytes = ReadFile(good);
  // The layer entries start at byte 248 and take 48 bytes each, so layer 1 is at 296. An entry
  // opens with its number of records as 4 bytes, followed by the 8-byte position of a record.
  const std::size_t entry1 = 248 + 48;  // layer 1 of the saved file
  const auto newest = static_cast<std::size_t>(Get<int64_t>(bytes, entry1 + 4));

  struct Case {
    const char* what;
    std::vector<unsigned char> file;
    const char* loadText;   // text of loadusf, "" when it loads
    const char* layerText;  // text of loading layer 1 then
  };
  // Applies each change to a fresh copy, so the damage of one case does not carry into the next.
  auto with = [&](auto change) {
    std::vector<unsigned char> b = bytes;
    change(b);
    return b;
  };
  // Loading checks the sign, the header and the layer table, so the first three cases fail at
  // once. Records are read when a layer is asked for, so the last two files load and fail at layer
  // 1. One of them links a record to itself with a count of a billion, which must end in an error
  // instead of a long walk; the other claims 2^30 points, far more than the small file holds.
  const Case cases[] = {
      {"300 zero bytes", std::vector<unsigned char>(300, 0), "invalid USF file sign", ""},
      {"100 bytes", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 100), "Stream read error", ""},
      {"layer count 2^31-1", with([](auto& b) { Put<int32_t>(b, 76, 2147483647); }), "invalid USF file layer table", ""},
      {"record at itself", with([&](auto& b) {
         Put<int32_t>(b, entry1, 1000000000);
         Put<int64_t>(b, newest + 16, static_cast<int64_t>(newest));
       }),
       "", "invalid USF file index"},
      {"point count 2^30", with([&](auto& b) { Put<int32_t>(b, newest, 1 << 30); }), "", "invalid USF point count"},
  };
  for (const Case& c : cases) {
    const std::string path = Path("damaged.usf");
    WriteFile(path, c.file);
    void* loaded = nullptr;
    const int32_t r = lumetracore_sliceimporter_loadusf(importer, &loaded, path.c_str());
    if (*c.loadText != 0) {
      EXPECT_EQ(r, 6) << c.what;
      EXPECT_EQ(SliceOperatorLastText(importer), c.loadText) << c.what;
      EXPECT_EQ(loaded, nullptr);
      continue;
    }
    ASSERT_EQ(r, 0) << c.what << ": " << SliceOperatorLastText(importer);
    Own(loaded);
    void* layer = nullptr;
    EXPECT_EQ(lumetracore_sliceobject_layer(loaded, &layer, 1), 6) << c.what;
    EXPECT_EQ(SliceOperatorLastText(loaded), c.layerText) << c.what;
    // The failure stays with layer 1: the object remains usable and layer 2 is still read.
    EXPECT_EQ(Contours(loaded, 2), 1) << c.what << ": the other layers still load";
  }
  void* missing = nullptr;
  EXPECT_EQ(lumetracore_sliceimporter_loadusf(importer, &missing, Path("missing.usf").c_str()), 6);
}

TEST_F(SliceFamilies, AFailedSaveLeavesTheExistingFileUntouched) {
  const std::string source = Path("source.usf");
  ASSERT_EQ(lumetracore_sliceexporter_saveusf(exporter, Slice(Box(0, 10), 1.0f), source.c_str()), 0);
  std::vector<unsigned char> bytes = ReadFile(source);
  // The entry promises two records while the chain has one. Loading does not notice, so the error
  // arises in the middle of the save, when layer 1 is read.
  Put<int32_t>(bytes, 248 + 48, 2);  // layer 1's chain ends after its one record
  WriteFile(source, bytes);
  void* broken = nullptr;
  ASSERT_EQ(lumetracore_sliceimporter_loadusf(importer, &broken, source.c_str()), 0);
  Own(broken);

  const std::string target = Path("target.usf");
  const std::vector<unsigned char> before = {'k', 'e', 'e', 'p'};
  WriteFile(target, before);
  // The exporter reports the error met in reading the source object, and the text is found on the
  // exporter. The file already at the target must keep its four bytes.
  EXPECT_EQ(lumetracore_sliceexporter_saveusf(exporter, broken, target.c_str()), 6);
  EXPECT_EQ(SliceOperatorLastText(exporter), "invalid USF file index");
  EXPECT_EQ(ReadFile(target), before);
  // The two entries are source.usf and target.usf.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no temporary left";
}

TEST_F(SliceFamilies, SlicingReportsProgressToTheStatusCallback) {
  // The callback is a plain function pointer, so the lambda cannot capture and the list has to be
  // static. It outlives the test and is cleared in case the test is repeated in one process.
  static std::vector<double> reported;
  reported.clear();
  ASSERT_EQ(lumetracore_context_setstatuscallback(context, [](double p, const char*) { reported.push_back(p); }), 0);
  // The callback is set on the context and is called for work done by an operator created from it
  // earlier.
  Slice(Box(0, 10), 1.0f);
  ASSERT_FALSE(reported.empty());
  EXPECT_DOUBLE_EQ(reported.back(), 1.0);
  // Equal values in a row are allowed, a step back is not.
  for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_GE(reported[i], reported[i - 1]);
}

// A scanned figure a few grid steps across sliced at 5e-4: on the slicer's
// grid of 0.001 its layers keep at most contours on one line (once those of
// three points were taken for content and the slicing of 11 layers handed
// out): refused. Twice that size still slices into contours with area.
TEST_F(SliceFamilies, TinyScansWithoutAreaAreRefused) {
  // Measured on the grid of 0.001, the refused scans are 5 and 4 steps across and the accepted one
  // 15.
  struct Case {
    float largest;  // the largest side of the scan's box
    bool refused;
  } cases[] = {{0.005f, true}, {0.004f, true}, {0.015f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.largest);
    // Scaling changes the mesh itself, so each case loads its own copy.
    void* mesh = Bunny();
    float lo[3], hi[3];
    ASSERT_EQ(lumetracore_mesh_outbox(mesh, lo, hi), 0);
    const float side = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    // One factor for the three axes keeps the shape and brings the largest side to the wanted
    // size: a side of 15 needs 0.005 / 15, about 0.00033.
    const float factors[3] = {c.largest / side, c.largest / side, c.largest / side};
    ASSERT_EQ(lumetracore_mesh_scale(mesh, factors), 0);
    void* object = nullptr;
    const int32_t code = lumetracore_sliceoperator_slicemesh(op, &object, mesh, 5e-4f);
    if (object != nullptr) Own(object);
    if (!c.refused) {
      ASSERT_EQ(code, 0) << SliceOperatorLastText(op);
      EXPECT_GT(Contours(object, Layers(object) / 2), 0);
      continue;
    }
    EXPECT_EQ(code, 6);
    EXPECT_EQ(object, nullptr);
    EXPECT_NE(SliceOperatorLastText(op).find("too small for the slicer's grid"), std::string::npos)
        << SliceOperatorLastText(op);
  }
}

// The least layer height a caller can ask for is 1e-4 (in single precision
// just below 0.0001): a slicing at it saves as USF, near z 0 and near 1.
TEST_F(SliceFamilies, SlicingsAtTheLeastLayerHeightSave) {
  // Single precision gets coarser with z: near 7.5 neighbouring values are about 4.8e-7 apart, so
  // the steps between layers are no longer exactly 1e-4 and some fall below it. The save must
  // accept them.
  for (const float z0 : {0.0f, 1.0f, 7.5f}) {
    SCOPED_TRACE(z0);
    void* object = Slice(Box(z0, z0 + 0.02f), 1e-4f);
    // 0.02 / 1e-4 makes about 200 layers; the loose bound leaves room for rounding.
    ASSERT_GT(Layers(object), 100);
    const std::string path = Path("least.usf");
    // Each round saves over the same path while the object loaded from it in the round before is
    // still held.
    ASSERT_EQ(lumetracore_sliceexporter_saveusf(exporter, object, path.c_str()), 0) << SliceOperatorLastText(exporter);
    void* loaded = nullptr;
    ASSERT_EQ(lumetracore_sliceimporter_loadusf(importer, &loaded, path.c_str()), 0) << SliceOperatorLastText(importer);
    Own(loaded);
    EXPECT_EQ(Layers(loaded), Layers(object));
  }
}
