// Hatch cutting over the polygon-tools stand-in, the single-slice boolean and
// the build calculation with its layer container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "Unit_BoolOpsSlice.h"
#include "Unit_QGS_SingleSlice_Boolean.h"
#include "Unit_QGS_SingleSlice_HatchCutting.h"
#include "Unit_QTC_BuildCalculation_HatchCutting.h"
#include "qlo_2d_polygon_tools.h"
#include "slice_contour_support.h"

using slice_test::AddContours;
using slice_test::ContoursOf;
using slice_test::Poly;
using slice_test::Square;

namespace {

struct Seg {
  float x1, y1, x2, y2;
};

std::vector<Seg> HatchesOf(const TQGS_Slice& layer) {
  std::vector<Seg> out;
  for (std::int32_t i = 0; i < layer.GetHatchCount(); ++i) {
    const TQGS_SliceHatch* h = layer.GetHatch(i);
    out.push_back({h->x1, h->y1, h->x2, h->y2});
  }
  // Sorting makes the comparison independent of the order in which the cutter emits pieces.
  // Expected lists must therefore be written by y1, then x1, then x2.
  std::sort(out.begin(), out.end(), [](const Seg& a, const Seg& b) {
    return std::tie(a.y1, a.x1, a.x2) < std::tie(b.y1, b.x1, b.x2);
  });
  return out;
}

void ExpectSegments(const std::vector<Seg>& got, const std::vector<Seg>& want, const std::string& name) {
  // A different count ends this helper here, before the loop could index past the shorter list.
  // The ends are compared in order, so a piece running the other way would fail too.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].x1, want[i].x1, 1e-4) << name << " " << i;
    EXPECT_NEAR(got[i].y1, want[i].y1, 1e-4) << name << " " << i;
    EXPECT_NEAR(got[i].x2, want[i].x2, 1e-4) << name << " " << i;
    EXPECT_NEAR(got[i].y2, want[i].y2, 1e-4) << name << " " << i;
  }
}

// Three hatches across the square (0, 0)-(10, 10), from x = -5 to 15.
void AddCrossingHatches(TQGS_Slice& layer) {
  for (const float y : {2.0f, 5.0f, 8.0f}) layer.AddHatch(-5, y, 15, y, nullptr);
}

class HatchCutting : public ::testing::Test {
 protected:
  TQlo2dPolygonToolsLibrary Library{POLYGON_TOOLS_STANDIN_PATH};
};

}  // namespace

TEST_F(HatchCutting, KeepsThePiecesInsideOrOutsideTheContours) {
  // Stops the test at once if the library did not load, rather than failing in each case below.
  ASSERT_NE(Library.InitState, 0);
  struct Case {
    const char* name;
    std::vector<Poly> contours;
    bool keepInside;
    std::vector<Seg> want;
  };
  const std::vector<Seg> whole = {{-5, 2, 15, 2}, {-5, 5, 15, 5}, {-5, 8, 15, 8}};
  // The first contour has three points and does not return to its start, yet its edge at x = 3
  // crosses all three hatches; the second has only two points. If either were used as a boundary,
  // the results would differ from those without contours.
  const std::vector<Poly> open = {{{3, -1}, {3, 11}, {7, 11}}, {{4, 0}, {4, 0.001}}};
  // A hatch from x = -5 to 15 meets the square at 0 and 10. Outside keeps -5..0 and 10..15, inside
  // keeps 0..10, so three hatches give six pieces or three. The contour's direction makes no
  // difference. Without a usable contour everything counts as outside: keeping the outside returns
  // the hatches whole and keeping the inside returns nothing.
  const std::vector<Case> cases = {
      {"outside", {Square(0, 0, 10, 10)}, false,
       {{-5, 2, 0, 2}, {10, 2, 15, 2}, {-5, 5, 0, 5}, {10, 5, 15, 5}, {-5, 8, 0, 8}, {10, 8, 15, 8}}},
      {"inside", {Square(0, 0, 10, 10)}, true, {{0, 2, 10, 2}, {0, 5, 10, 5}, {0, 8, 10, 8}}},
      {"clockwise contour, inside", {slice_test::Reversed(Square(0, 0, 10, 10))}, true,
       {{0, 2, 10, 2}, {0, 5, 10, 5}, {0, 8, 10, 8}}},
      {"no contours, outside", {}, false, whole},
      {"no contours, inside", {}, true, {}},
      {"open and two-point contours only, outside", open, false, whole},
      {"open and two-point contours only, inside", open, true, {}},
  };
  for (const Case& c : cases) {
    // Each case needs new layers, because an outside cut adds a contour to the contour layer it is
    // given.
    TQGS_Slice contours, hatches, target;
    AddContours(contours, c.contours);
    AddCrossingHatches(hatches);
    TQTC_BuildCalculation_HatchCutting::CutHatches(&contours, &hatches, &target, c.keepInside, 0.01, &Library);
    ExpectSegments(HatchesOf(target), c.want, c.name);
    EXPECT_EQ(target.GetContourCount(), 0) << c.name;
  }
}

TEST_F(HatchCutting, OutsideCutAddsTheFrameToTheCallersLayer) {
  TQGS_Slice contours, hatches, target;
  AddContours(contours, {Square(0, 0, 10, 10)});
  AddCrossingHatches(hatches);
  TQTC_BuildCalculation_HatchCutting::CutHatches(&contours, &hatches, &target, false, 0.01, &Library);
  const std::vector<Poly> after = ContoursOf(contours);
  ASSERT_EQ(after.size(), 2u);
  // The frame is the common box of contours and hatches, grown by 1 on each side. The hatches give
  // x from -5 to 15, hence -6..16; the square gives y from 0 to 10, hence -1..11. It is appended
  // after the caller's own contours and closed by repeating its first point. Code that goes on
  // using the layer after an outside cut will find this extra contour in it.
  const Poly frame = {{-6, -1}, {16, -1}, {16, 11}, {-6, 11}, {-6, -1}};
  ASSERT_EQ(after[1].size(), frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) {
    EXPECT_FLOAT_EQ(static_cast<float>(after[1][i].x), static_cast<float>(frame[i].x));
    EXPECT_FLOAT_EQ(static_cast<float>(after[1][i].y), static_cast<float>(frame[i].y));
  }
  // Keeping the inside leaves the contour layer alone.
  TQGS_Slice inside;
  // The layer already holds the square and the frame from the first cut, so the count must stay at
  // 2.
  TQTC_BuildCalculation_HatchCutting::CutHatches(&contours, &hatches, &inside, true, 0.01, &Library);
  EXPECT_EQ(contours.GetContourCount(), 2);
}

TEST_F(HatchCutting, ContourEdgesOfTheHatchLayerAreCutAsHatches) {
  TQGS_Slice contours, hatches, target;
  AddContours(contours, {Square(0, 0, 10, 10)});
  AddContours(hatches, {{{-2, 5}, {5, 5}, {5, 12}}});  // open: no closing edge
  TQTC_BuildCalculation_HatchCutting::CutHatches(&contours, &hatches, &target, true, 0.01, &Library);
  // The edge from (-2, 5) to (5, 5) is cut at x = 0, and the one from (5, 5) to (5, 12) at y = 10.
  // A closing edge from (5, 12) back to (-2, 5) would run through the square from (0, 7) to (3,
  // 10) and add a third piece.
  ExpectSegments(HatchesOf(target), {{0, 5, 5, 5}, {5, 5, 5, 10}}, "contour edges");
}

TEST_F(HatchCutting, WithoutHatchesNoLibraryIsCalled) {
  TQlo2dPolygonToolsLibrary missing("libqlo_2d_polygon_tools-missing.so");
  ASSERT_EQ(missing.InitState, 0);
  TQGS_Slice contours, hatches, target;
  AddContours(contours, {Square(0, 0, 10, 10)});
  for (const bool keepInside : {false, true}) {
    // With an empty hatch layer both modes return normally even though this library could not be
    // loaded.
    TQTC_BuildCalculation_HatchCutting::CutHatches(&contours, &hatches, &target, keepInside, 0.01, &missing);
    EXPECT_EQ(target.GetHatchCount(), 0);
  }
  // With hatches, a library that did not load is a clear error.
  AddCrossingHatches(hatches);
  try {
    TQTC_BuildCalculation_HatchCutting::CutHatches(&contours, &hatches, &target, true, 0.01, &missing);
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "polygon tools library not available");
  }
  // A null pointer is treated as a caller's mistake and raises an assertion, unlike a library
  // object that exists but did not load.
  EXPECT_THROW(TQTC_BuildCalculation_HatchCutting::CutHatches(&contours, &hatches, &target, true, 0.01, nullptr),
               EAssertionFailed);
}

TEST_F(HatchCutting, LibraryFailureRaisesAndLeavesTheTargetAlone) {
  TQGS_Slice source, target;
  AddContours(source, {Square(0, 0, 10, 10)});
  source.AddHatch(-5, 2, 15, 2, nullptr);
  // The hatch before this one is valid and would give a piece from x = 0 to 10. The NaN makes the
  // library refuse the call, and the empty target checked below shows that not even that piece is
  // stored.
  source.AddHatch(-5, std::numeric_limits<float>::quiet_NaN(), 15, 3, nullptr);
  TQGS_SingleSliceHatchCutting cutting(&source, false, &target, false, &Library, true, 0.01f);
  try {
    cutting.Calculate();
    FAIL();
  } catch (const EPolygonToolsException& e) {
    // The exception carries the library's return code, and its message is built from the same
    // number.
    EXPECT_EQ(e.Code, ZIR_BAD_ARGUMENT);
    EXPECT_EQ(std::string(e.what()), "polygon tools error: #" + std::to_string(ZIR_BAD_ARGUMENT));
  }
  EXPECT_EQ(target.GetHatchCount(), 0);
  // A last argument of 0 is refused by the constructor already, without any call of Calculate.
  EXPECT_THROW(TQGS_SingleSliceHatchCutting(&source, false, &target, false, &Library, true, 0.0f), EAssertionFailed);
}

TEST(SingleSliceBoolean, OverlappingContoursBecomeTheirUnion) {
  TQGS_Slice source, target;
  AddContours(source, {Square(0, 0, 2, 2), Square(1, 1, 3, 3)});
  TQGS_SingleSliceBoolean boolean(&source, false, &target, false, 0.001f);
  boolean.Calculate();
  ASSERT_EQ(target.GetContourCount(), 1);
  // Two squares of area 4 overlap in the unit square from (1, 1) to (2, 2), so the union has 4 + 4
  // - 1 = 7. A positive sign also means that the outline runs counter-clockwise.
  EXPECT_NEAR(target.GetTotalArea(), 7.0f, 1e-4);
  EXPECT_TRUE(target.IsContourClosed(target.GetContour(0), 1e-6f));
  // The boolean's own errors pass through.
  TQGS_Slice bad, out;
  AddContours(bad, {{{0, 0}, {std::numeric_limits<double>::infinity(), 0}, {0, 1}, {0, 0}}});
  TQGS_SingleSliceBoolean failing(&bad, false, &out, false, 0.001f);
  EXPECT_THROW(failing.Calculate(), EBoolOpsSlice);
}

TEST(BuildCalculationContainer, StoresClosedContoursAndLoadsThemAsRings) {
  TQTC_BuildCalculationContainer container(3, nullptr, false);
  TQGS_Slice slice;
  AddContours(slice, {Square(0, 0, 1, 1), {{5, 5}, {6, 5}, {6, 6}}});  // the second is open
  slice.AddHatch(0, 0, 1, 1, nullptr);
  // Only the closed square survives storing; the open contour is dropped, while the hatch is kept.
  // This is why one ring and one hatch come back below.
  container.StoreLayer(1, &slice, 0.01f);
  TQGS_Slice loaded;
  container.LoadLayer(1, &loaded);
  // Without random start the stored last point is replaced by the first.
  const std::vector<Poly> rings = ContoursOf(loaded);
  ASSERT_EQ(rings.size(), 1u);
  // Four corners plus the first point repeated at the end.
  EXPECT_EQ(rings[0].size(), 5u);
  EXPECT_EQ(rings[0].front().x, rings[0].back().x);
  EXPECT_EQ(rings[0][1].x, 1.0);
  EXPECT_EQ(loaded.GetHatchCount(), 1);

  TQGS_Slice untouched;
  // The container has layers 0 to 2. Loading an index outside them does nothing, whereas loading
  // an existing layer that was never stored raises an error. Storing is stricter: index 3 is
  // refused.
  container.LoadLayer(7, &untouched);
  container.LoadLayer(-1, &untouched);
  EXPECT_EQ(untouched.GetContourCount(), 0);
  try {
    container.LoadLayer(0, &untouched);
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "tried to load non-cached layer!");
  }
  try {
    container.StoreLayer(3, &slice, 0.01f);
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "invalid layer index");
  }
  // Clearing puts the layer back into the state of never having been stored, so loading it raises
  // again.
  container.ClearLayer(1);
  EXPECT_THROW(container.LoadLayer(1, &untouched), EGeneralException);
}

TEST(BuildCalculationContainer, RandomStartRotatesTheRing) {
  TQTC_BuildCalculationContainer container(1, nullptr, true, 17);
  TQGS_Slice slice;
  AddContours(slice, {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {0, 0}}});  // 5 distinct points, closed
  container.StoreLayer(0, &slice, 0.01f);
  std::vector<double> starts;
  for (int i = 0; i < 20; ++i) {
    TQGS_Slice loaded;
    container.LoadLayer(0, &loaded);
    const Poly ring = ContoursOf(loaded)[0];
    // The start may differ from load to load, but the ring must still have its five distinct
    // points plus the repeated first one. Rotating the stored list without replacing its closing
    // point would leave a duplicate inside the ring and an open end.
    ASSERT_EQ(ring.size(), 6u);
    EXPECT_EQ(ring.front().x, ring.back().x);
    EXPECT_EQ(ring.front().y, ring.back().y);
    // Turns the start point into one number that differs for each of the five points: 0, 1, 2, 3
    // and, for (4, 1), 14. After sorting and removing duplicates, the size is the number of
    // different starts seen.
    starts.push_back(ring.front().x + 10 * ring.front().y);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  EXPECT_GT(starts.size(), 1u);
}

TEST_F(HatchCutting, BuildCalculationCutsStoredLayers) {
  // Only the address of this variable matters. Both input containers carry it as their owner, and
  // the layer request hands it back.
  int owner = 0;
  auto contours = std::make_unique<TQTC_BuildCalculationContainer>(2, &owner, false);
  auto hatches = std::make_unique<TQTC_BuildCalculationContainer>(2, &owner, false);
  TQGS_Slice c, h;
  AddContours(c, {Square(0, 0, 10, 10)});
  AddCrossingHatches(h);
  contours->StoreLayer(0, &c, 0.01f);
  hatches->StoreLayer(0, &h, 0.01f);
  // The calculation takes ownership of all three containers, so the result can be reached only
  // through Output() from here on.
  TQTC_BuildCalculation_HatchCutting calc(std::move(contours), std::move(hatches),
                                          std::make_unique<TQTC_BuildCalculationContainer>(2, nullptr, false), true,
                                          0.01f, 0.01f, &Library);
  EXPECT_TRUE(calc.SupportsPreview());
  EXPECT_TRUE(calc.CanCalculateLayer(0));
  // Layer 1 exists in the input containers but was never stored there, which blocks the
  // calculation. Layer 5 lies outside them and does not, matching LoadLayer, which ignores such an
  // index.
  EXPECT_FALSE(calc.CanCalculateLayer(1));
  EXPECT_TRUE(calc.CanCalculateLayer(5));  // outside every container
  std::vector<std::int32_t> requests;
  // The callback runs once for each of the two input containers, even though layer 0 is already
  // stored in both; hence the two requests for index 0.
  calc.CalculateLayer(0, [&](void* o, std::int32_t index) {
    EXPECT_EQ(o, &owner);
    requests.push_back(index);
  });
  EXPECT_EQ(requests, (std::vector<std::int32_t>{0, 0}));
  TQGS_Slice result;
  calc.Output()->LoadLayer(0, &result);
  ExpectSegments(HatchesOf(result), {{0, 2, 10, 2}, {0, 5, 10, 5}, {0, 8, 10, 8}}, "stored result");
  // Without a callback nothing can supply the layer that was not stored, so the calculation raises
  // an error.
  EXPECT_THROW(calc.CalculateLayer(1, nullptr), EGeneralException);
}

TEST(BuildCalculation, KindsWithoutPreviewSayTheirName) {
  // Overrides just the layer calculation, so the preview behaviour comes from the base class. The
  // message therefore names the base class and not this one.
  class TNoPreview : public TQTC_BuildCalculation_SingleTarget {
   public:
    TNoPreview() : TQTC_BuildCalculation_SingleTarget(std::make_unique<TQTC_BuildCalculationContainer>(1, nullptr, false)) {}
    void CalculateLayer(std::int32_t, const TQTC_LayerRequest&) override {}
  };
  TNoPreview calc;
  TQTC_BuildLayer layer;
  EXPECT_FALSE(calc.SupportsPreview());
  try {
    calc.CalculatePreviewLayer(0, nullptr, &layer);
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "TQTC_BuildCalculation_SingleTarget does not support real time preview!");
  }
}
