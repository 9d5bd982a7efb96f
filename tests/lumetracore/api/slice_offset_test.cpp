// Offset slice objects through the exports of the shared library: a sliced
// real mesh grown and shrunk layer by layer, and refused offset values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "lumetracore.h"

namespace {

// Loads a real mesh, slices it once per test and measures layers of the plain and the offset
// objects through the C exports. The fixture holds the context, the mesh and the slicing; Offset
// derives further objects from the slicing and files them for release, and Figures reduces a layer
// to its signed area and its extent. One test compares these figures before and after offsetting,
// the other feeds refused values and reads the error text from the object the call was made on.
struct TLayerFigures {
  double area = 0;  // signed, counter-clockwise positive
  float min[2] = {0, 0};
  float max[2] = {0, 0};
};

class OffsetSlices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lumetracore_createcontext(&context), 0);
    void* importer = nullptr;
    ASSERT_EQ(lumetracore_context_createmeshimporter(context, &importer), 0);
    const std::string path = std::string(TEST_DATA_DIR) + "/bunny.stl";
    ASSERT_EQ(lumetracore_meshimporter_loadstl(importer, &mesh, path.c_str()), 0);
    // The importer and, further down, the operator are released as soon as they have delivered;
    // the mesh and the slicing are used on without them.
    lumetracore_releaseinstance(importer);
    const float factors[3] = {100, 100, 100};
    ASSERT_EQ(lumetracore_mesh_scale(mesh, factors), 0);
    void* op = nullptr;
    ASSERT_EQ(lumetracore_context_createsliceoperator(context, &op), 0);
    ASSERT_EQ(lumetracore_sliceoperator_slicemesh(op, &sliced, mesh, 1.0f), 0);
    lumetracore_releaseinstance(op);
  }
  void TearDown() override {
    // Release runs from the derived to the basic: offset objects first, then the slicing, the mesh
    // and at last the context.
    for (void* h : owned) lumetracore_releaseinstance(h);
    for (void* h : {sliced, mesh, context}) lumetracore_releaseinstance(h);
  }
  int32_t Layers(void* object) {
    int32_t n = -1;
    EXPECT_EQ(lumetracore_sliceobject_layercount(object, &n), 0);
    return n;
  }
  TLayerFigures Figures(void* object, int32_t index) {
    TLayerFigures f;
    void* layer = nullptr;
    EXPECT_EQ(lumetracore_sliceobject_layer(object, &layer, index), 0);
    int32_t contours = 0;
    EXPECT_EQ(lumetracore_slicelayer_contourcount(layer, &contours), 0);
    for (int32_t c = 0; c < contours; ++c) {
      int32_t n = 0;
      EXPECT_EQ(lumetracore_slicelayer_getpointcount(layer, &n, c), 0);
      std::vector<float> p(2 * static_cast<std::size_t>(n));
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(lumetracore_slicelayer_getpointpos(layer, &p[2 * i], c, i), 0);
      // Shoelace sum over consecutive points, with no edge from the last point back to the first,
      // so a contour must repeat its first point at the end. The square (0,0) (10,0) (10,10)
      // (0,10) (0,0) gives 0.5 * (0 + 100 + 100 + 0) = 100. A clockwise contour counts negative,
      // which takes holes off the total.
      for (int32_t i = 0; i + 1 < n; ++i)
        f.area += 0.5 * (static_cast<double>(p[2 * i]) * p[2 * i + 3] - static_cast<double>(p[2 * i + 2]) * p[2 * i + 1]);
    }
    EXPECT_EQ(lumetracore_slicelayer_getsize(layer, f.min, f.max), 0);
    lumetracore_releaseinstance(layer);
    return f;
  }
  void* Offset(float offset, float degrees, uint8_t inner) {
    void* result = nullptr;
    // For offsets expected to succeed; refused values call the export directly, as a failure here
    // would fail the test.
    EXPECT_EQ(lumetracore_sliceobject_createoffset(sliced, &result, offset, degrees, inner), 0);
    owned.push_back(result);
    return result;
  }

  void* context = nullptr;
  void* mesh = nullptr;
  void* sliced = nullptr;
  std::vector<void*> owned;
};
}  // namespace

TEST_F(OffsetSlices, OuterOffsetGrowsEveryMiddleLayerAndInnerShrinksIt) {
  void* outer = Offset(0.5f, 45.0f, 0);
  void* inner = Offset(0.2f, 45.0f, 1);
  const int32_t layers = Layers(sliced);
  ASSERT_GT(layers, 20);
  EXPECT_EQ(Layers(outer), layers);
  EXPECT_EQ(Layers(inner), layers);
  // Takes every third layer and leaves out the first and the last: with 21 layers the indices are
  // 1, 4, ... 19.
  for (int32_t i = 1; i + 1 < layers; i += 3) {
    SCOPED_TRACE("layer " + std::to_string(i));
    const TLayerFigures plain = Figures(sliced, i);
    if (plain.area <= 1.0) continue;  // a sliver layer at the ends of a part
    const TLayerFigures grown = Figures(outer, i);
    const TLayerFigures shrunk = Figures(inner, i);
    EXPECT_GT(grown.area, plain.area);
    EXPECT_LT(shrunk.area, plain.area);
    for (int k = 0; k < 2; ++k) {
      // The growth on each side may fall short of 0.5. An arc of radius 0.5 drawn with chords of
      // 45 degrees comes as near as 0.5 * cos(22.5°) = 0.462 to its centre, which the lower bound
      // of 0.46 admits. The 1e-4 is slack for single precision.
      EXPECT_GE(plain.min[k] - grown.min[k], 0.46f - 1e-4f);
      EXPECT_LE(plain.min[k] - grown.min[k], 0.5f + 1e-4f);
      EXPECT_GE(grown.max[k] - plain.max[k], 0.46f - 1e-4f);
      EXPECT_LE(grown.max[k] - plain.max[k], 0.5f + 1e-4f);
    }
  }
}

TEST_F(OffsetSlices, BadValuesAreRefusedAndNothingIsFiled) {
  void* first = Offset(0.5f, 45.0f, 0);
  ASSERT_NE(first, nullptr);
  struct Case {
    float offset;
    float degrees;
    const char* text;
  };
  // The text matters as well as the code: NAN must be reported as not finite, although it also
  // fails a test for being greater than 0.
  const Case cases[] = {{0.0f, 45.0f, "offset must be greater than 0"},
                        {-1.0f, 45.0f, "offset must be greater than 0"},
                        {0.5f, 0.0f, "roundness must not be 0"},
                        {NAN, 45.0f, "offset values must be finite"},
                        {0.5f, INFINITY, "offset values must be finite"}};
  for (const Case& c : cases) {
    void* result = nullptr;
    EXPECT_EQ(lumetracore_sliceobject_createoffset(sliced, &result, c.offset, c.degrees, 0), 6) << c.text;
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(apitest::LastText(sliced), c.text);
  }
  // An offset of an offset works on its own layers.
  void* second = nullptr;
  // Made from the first offset instead of the slicing, and after the refusals, so these must have
  // left the objects usable. The result is not in the owned list and is released by hand.
  EXPECT_EQ(lumetracore_sliceobject_createoffset(first, &second, 0.5f, 45.0f, 0), 0);
  EXPECT_EQ(Layers(second), Layers(sliced));
  lumetracore_releaseinstance(second);
}
