// The polygon-tools stand-in through the loader, in the call forms of its
// header: handle and argument checks, clipping by the non-zero rule, narrow
// paths and buffer queries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qlo_2d_polygon_tools.h"

namespace {

// Loads the library afresh for each test and resolves its functions by name, so the tests call it
// only through the pointer types of the header. Sets made by a test are its own to release,
// through ReleaseSets; the context is released by TearDown.
class PolygonToolsStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    _handle = dlopen(POLYGON_TOOLS_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(_handle, nullptr);
    Get(createContext, "zir_create_context");
    Get(createPathSet, "zir_create_pathset");
    Get(createHatches, "zir_create_hatch_paths");
    Get(createPath, "zir_create_path");
    Get(clip, "zir_clip_paths");
    Get(getHatches, "zir_get_hatch_paths");
    Get(healing, "zir_pathset_healing");
    Get(narrow, "zir_calculate_narrow_paths");
    Get(pathCount, "zir_get_path_count");
    Get(pathXY, "zir_get_path_xy_coordinates");
    Get(release, "zir_release");
    ASSERT_EQ(createContext(&context), ZIR_OK);
  }
  // The context goes first, since release is code inside the library that dlclose may unload. Both
  // checks allow for a SetUp that stopped early.
  void TearDown() override {
    if (context) {
      EXPECT_EQ(release(context), ZIR_OK);
    }
    if (_handle) dlclose(_handle);
  }
  template <class F>
  void Get(F& f, const char* name) {
    // The cast takes its type from the member passed in, so each pointer has the signature the
    // header declares for it.
    f = reinterpret_cast<F>(dlsym(_handle, name));
    ASSERT_NE(f, nullptr) << name;
  }
  void* NewSet() {
    void* s = nullptr;
    EXPECT_EQ(createPathSet(context, &s), ZIR_OK);
    // Each new set is recorded here, so a test that releases one by hand must take it off the list
    // first.
    sets.push_back(s);
    return s;
  }
  void ReleaseSets() {
    for (void* s : sets) EXPECT_EQ(release(s), ZIR_OK);
    sets.clear();
  }
  // Reads the segments in two calls: a null buffer asks only for the count, then the buffer is
  // sized at four floats for each segment, x and y of both ends. An empty set needs no second
  // call.
  std::vector<float> Hatches(void* set) {
    std::int32_t n = 0;
    EXPECT_EQ(getHatches(set, nullptr, &n), ZIR_OK);
    std::vector<float> xy(4 * static_cast<std::size_t>(n));
    if (n > 0) {
      EXPECT_EQ(getHatches(set, xy.data(), &n), ZIR_OK);
    }
    return xy;
  }

  zir_create_context_t createContext;
  zir_create_pathset_t createPathSet;
  zir_create_hatch_paths_t createHatches;
  zir_create_path_t createPath;
  zir_clip_paths_t clip;
  zir_get_hatch_paths_t getHatches;
  zir_pathset_healing_t healing;
  zir_calculate_narrow_paths_t narrow;
  zir_get_path_count_t pathCount;
  zir_get_path_xy_coordinates_t pathXY;
  zir_release_t release;
  void* context = nullptr;
  // Handles still to be released by ReleaseSets, which expects each release to succeed, so a
  // handle may stand here only once.
  std::vector<void*> sets;

 private:
  void* _handle = nullptr;
};

}  // namespace

TEST_F(PolygonToolsStandIn, RefusesBadHandlesAndArguments) {
  void* set = NewSet();
  const float xy[4] = {0, 0, 1, 1};
  const float nan[4] = {0, std::numeric_limits<float>::quiet_NaN(), 1, 1};
  std::int32_t n = 0;
  void* out = nullptr;
  EXPECT_EQ(createContext(nullptr), ZIR_BAD_ARGUMENT);
  EXPECT_EQ(createPathSet(nullptr, &out), ZIR_NULL_HANDLE);
  EXPECT_EQ(createPathSet(set, &out), ZIR_NULL_HANDLE);  // a path set is no context
  EXPECT_EQ(createHatches(nullptr, xy, 1), ZIR_NULL_HANDLE);
  // The context is a live handle but no path set, so the kind of handle is checked as well as its
  // existence.
  EXPECT_EQ(createHatches(context, xy, 1), ZIR_NULL_HANDLE);
  EXPECT_EQ(createHatches(set, xy, -1), ZIR_BAD_ARGUMENT);
  EXPECT_EQ(createHatches(set, nullptr, 1), ZIR_BAD_ARGUMENT);
  // The NaN is the y of the first point; one bad coordinate is enough to refuse the whole call.
  EXPECT_EQ(createHatches(set, nan, 1), ZIR_BAD_ARGUMENT);
  EXPECT_EQ(createPath(set, xy, -2, -1), ZIR_BAD_ARGUMENT);
  EXPECT_EQ(createPath(set, nan, 2, -1), ZIR_BAD_ARGUMENT);
  EXPECT_EQ(clip(set, set, nullptr, -1), ZIR_NULL_HANDLE);
  EXPECT_EQ(getHatches(set, nullptr, nullptr), ZIR_BAD_ARGUMENT);
  EXPECT_EQ(healing(set, std::numeric_limits<float>::quiet_NaN()), ZIR_BAD_ARGUMENT);
  EXPECT_EQ(narrow(set, 1, 0.1f, 0.8f, 0.0025f, nullptr), ZIR_BAD_ARGUMENT);
  EXPECT_EQ(pathCount(nullptr, &n), ZIR_NULL_HANDLE);
  // The set is still empty, as the refused calls above added nothing, so even index 0 is out of
  // range.
  EXPECT_EQ(pathXY(set, 0, &n, nullptr), ZIR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(release(nullptr), ZIR_NULL_HANDLE);
  // A released handle is unknown from then on.
  void* gone = NewSet();
  // Taken off the list because it is released by hand below; ReleaseSets would otherwise release
  // it again and fail.
  sets.pop_back();
  EXPECT_EQ(release(gone), ZIR_OK);
  EXPECT_EQ(release(gone), ZIR_NULL_HANDLE);
  EXPECT_EQ(createHatches(gone, xy, 1), ZIR_NULL_HANDLE);
  ReleaseSets();
}

// Clips one horizontal segment at y = 1 against closed paths and compares the pieces left. With
// keepInside 0 the pieces outside remain, here -2 to 0 and 10 to 12; the other values used, -1 and
// 1, keep those inside.
TEST_F(PolygonToolsStandIn, ClipsByTheNonZeroRule) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> paths;  // closed
    std::int32_t keepInside;
    std::vector<float> want;  // pieces of the segment (-2, 1)-(12, 1)
  };
  const std::vector<float> square = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0};
  // At y = 1 this square spans x from 5 to 15. Between 5 and 10 both squares wind the same way, so
  // the count is 2, still non-zero, and the segment is not cut there: one piece runs from 0 to its
  // own end at 12.
  const std::vector<float> overlap = {5, -5, 15, -5, 15, 5, 5, 5};  // not repeating its first point
  // Between x = 2 and 4 its winding of -1 cancels the square's +1, which splits the inside piece
  // into 0 to 2 and 4 to 10.
  const std::vector<float> hole = {2, 0.5f, 2, 2, 4, 2, 4, 0.5f};      // clockwise
  const std::vector<Case> cases = {
      {"inside", {square}, -1, {0, 1, 10, 1}},
      {"outside", {square}, 0, {-2, 1, 0, 1, 10, 1, 12, 1}},
      {"any non-zero flag keeps the inside", {square}, 1, {0, 1, 10, 1}},
      {"overlapping squares merge", {square, overlap}, -1, {0, 1, 12, 1}},
      {"clockwise hole cancels", {square, hole}, -1, {0, 1, 2, 1, 4, 1, 10, 1}},
      {"open path takes no part", {}, -1, {}},
  };
  for (const Case& c : cases) {
    void* hatches = NewSet();
    void* paths = NewSet();
    void* result = NewSet();
    const float seg[4] = {-2, 1, 12, 1};
    ASSERT_EQ(createHatches(hatches, seg, 1), ZIR_OK);
    for (const auto& p : c.paths)
      ASSERT_EQ(createPath(paths, p.data(), static_cast<std::int32_t>(p.size() / 2), -1), ZIR_OK);
    // Added in every case. In the last one it is the only path, so the empty result shows that it
    // does not clip; if it counted, the piece from 0 to 10 would remain.
    ASSERT_EQ(createPath(paths, square.data(), 5, 0), ZIR_OK);  // open: ignored
    ASSERT_EQ(clip(hatches, paths, result, c.keepInside), ZIR_OK);
    const std::vector<float> got = Hatches(result);
    // The sizes must match before the loop, which indexes the wanted values by the length of the
    // result.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5) << c.name << " " << i;
    ReleaseSets();
  }
}

TEST_F(PolygonToolsStandIn, BuffersAndNarrowPaths) {
  void* input = NewSet();
  // The strip is 10 long and 0.4 wide, below the first width of 1.0, so it is replaced by one line
  // of two points along its middle at y = 0.2.
  const float strip[10] = {0, 0, 10, 0, 10, 0.4f, 0, 0.4f, 0, 0};
  ASSERT_EQ(createPath(input, strip, 5, -1), ZIR_OK);
  ASSERT_EQ(healing(input, 0.0025f), ZIR_OK);
  void* made = nullptr;  // null asks for a new set
  ASSERT_EQ(narrow(input, 1.0f, 0.1f, 0.8f, 0.0025f, &made), ZIR_OK);
  ASSERT_NE(made, nullptr);
  // The caller owns a set that narrow creates, so it joins the list that ReleaseSets works
  // through.
  sets.push_back(made);
  std::int32_t count = 0;
  ASSERT_EQ(pathCount(made, &count), ZIR_OK);
  ASSERT_EQ(count, 1);
  std::int32_t points = 0;
  ASSERT_EQ(pathXY(made, 0, &points, nullptr), ZIR_OK);
  ASSERT_EQ(points, 2);
  std::vector<float> xy(4);
  // The count passed in is the room in points, not floats: room for 1 is too little for the path's
  // 2 points, though the buffer itself could hold them.
  std::int32_t small = 1;
  EXPECT_EQ(pathXY(made, 0, &small, xy.data()), ZIR_BUFFER_TOO_SMALL);
  ASSERT_EQ(pathXY(made, 0, &points, xy.data()), ZIR_OK);
  EXPECT_NEAR(xy[1], 0.2f, 1e-6);
  EXPECT_NEAR(xy[3], 0.2f, 1e-6);
  // The line may run either way, so only the distance between its ends is checked.
  EXPECT_NEAR(std::fabs(xy[2] - xy[0]), 10.0f, 1e-5);
  // A given output set is filled in place; wider than width A: nothing.
  void* given = NewSet();
  void* out = given;
  ASSERT_EQ(narrow(input, 0.3f, 0.1f, 0.8f, 0.0025f, &out), ZIR_OK);
  EXPECT_EQ(out, given);
  ASSERT_EQ(pathCount(given, &count), ZIR_OK);
  EXPECT_EQ(count, 0);
  ReleaseSets();
}
