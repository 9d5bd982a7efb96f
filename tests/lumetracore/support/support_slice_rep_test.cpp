// The slice-representation binding through the stand-in library: result
// codes, layer stacks and models, and what a slice file's layers become.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include "Unit_QloCommonStructures.h"
#include "graph_test_support.h"

namespace {

// An empty folder makes LibraryPath resolve the name against the module folder. Each call builds
// its own binding object, which the caller owns and must keep alive while stacks or models use its
// raw pointer.
std::unique_ptr<TVediVuzidozFSRLibrary> LoadLibrary() {
  return std::make_unique<TVediVuzidozFSRLibrary>(
      TGraphSupportGenerator::LibraryPath("", TGraphSupportGenerator::SliceLibraryName));
}

// Member order matters here: the layer stack takes the library's raw pointer and the model comes
// from the layer stack, so they are built top to bottom. Destruction runs in reverse, so the model
// and the stack go while the library is still loaded.
struct Stack {
  std::unique_ptr<TVediVuzidozFSRLibrary> Library = LoadLibrary();
  TFsrLayerStack LayerStack{50, 0, 0.001, Library.get()};
  std::unique_ptr<TFsrModel> Model = LayerStack.CreateModel();

  // The z must match a layer exactly. If there is none, the failure is recorded but the test goes
  // on with whatever handle is left, 0 unless the library wrote one.
  fsrHandle Layer(std::int64_t z) {
    fsrHandle L = 0;
    EXPECT_EQ(Library->fsrModelGetLayerHandle(Model->Handle, z, FSR_LOOKUP_EXACT, &L), 0);
    return L;
  }
  // The loops of a list: point count and polygon mode of each.
  std::vector<std::pair<std::int32_t, std::int32_t>> Loops(fsrHandle First,
                                                           std::int32_t (*Next)(fsrHandle, fsrHandle*)) {
    // Walks the list with the passed Next function, so open and raw polylines share one loop. The
    // counts start at -1 so that a query which writes nothing shows up in the result instead of
    // passing as an empty loop.
    std::vector<std::pair<std::int32_t, std::int32_t>> Out;
    for (fsrHandle L = First; L != 0;) {
      std::int32_t n = -1, mode = -1;
      EXPECT_EQ(Library->fsrLoopGetNumPoints(L, &n), 0);
      EXPECT_EQ(Library->fsrLoopGetPolygonMode(L, &mode), 0);
      Out.emplace_back(n, mode);
      // The current handle goes in by value, so L can also receive the next one. A non-zero result
      // is taken as the end of the list, not as a test failure.
      if (Next(L, &L) != 0) L = 0;
    }
    return Out;
  }
  // A layer without open polylines answers the first lookup with a non-zero code, which becomes an
  // empty list here.
  std::vector<std::pair<std::int32_t, std::int32_t>> OpenLoops(fsrHandle Layer) {
    fsrHandle First = 0;
    if (Library->fsrLayerGetFirstOpenPolylineHandle(Layer, &First) != 0) return {};
    return Loops(First, Library->fsrLayerGetNextOpenPolylineHandle);
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> RawLoops(fsrHandle Layer) {
    fsrHandle First = 0;
    if (Library->fsrLayerGetFirstRawPolyHandle(Layer, &First) != 0) return {};
    return Loops(First, Library->fsrLayerGetNextRawPolyHandle);
  }
};

}  // namespace

// The text comes from the library when it knows the code. An unknown code, such as 7 or -3, and a
// null library both end in the same fallback text, while the numeric code is kept in the
// exception.
TEST(SupportSliceRep, ResultCodesBecomeExceptionsWithTheLibraryText) {
  const auto Library = LoadLibrary();
  struct Case {
    std::int32_t Code;
    const TVediVuzidozFSRLibrary* Library;
    const char* Text;
  } Cases[] = {
      {7, Library.get(), "EBPA Error 7 (<could not determine error string>)"},
      {7, nullptr, "EBPA Error 7 (<could not determine error string>)"},
      {1, Library.get(), "EBPA Error 1 (invalid handle)"},
      {-3, Library.get(), "EBPA Error -3 (<could not determine error string>)"},
  };
  for (const Case& C : Cases) {
    try {
      TQloCommonFunctions::CheckResult(C.Code, C.Library);
      ADD_FAILURE() << "code " << C.Code << " raised nothing";
    } catch (const EPbFSRException& E) {
      EXPECT_STREQ(E.what(), C.Text);
      EXPECT_EQ(E.Code, C.Code);
    }
  }
  EXPECT_NO_THROW(TQloCommonFunctions::CheckResult(0, nullptr));
  // A handle the library never gave out.
  EXPECT_EQ(ErrorOf([&] { TFsrModel(0x7777, Library.get(), 50); }), "EBPA Error 1 (invalid handle)");
  // A first argument of 0, where the other tests pass 50, is refused by the library and must
  // surface from the constructor as an exception.
  EXPECT_EQ(ErrorOf([&] { TFsrLayerStack(0, 0, 0.001, Library.get()); }), "EBPA Error 2 (invalid argument)");
}

TEST(SupportSliceRep, ALibraryWithoutAnEntryPointIsNotKept) {
  // The support-graph library lacks every slice-representation entry point.
  const std::string Path = TGraphSupportGenerator::LibraryPath("", TGraphSupportGenerator::SupportLibraryName);
  EXPECT_EQ(ErrorOf([&] { TVediVuzidozFSRLibrary L(Path); }), "could not find function fsrGetMemoryAllocationSize");
  // RTLD_NOLOAD gives a handle just when the library is already in the process, so null shows that
  // the failed constructor released it. This holds while nothing else in the process keeps that
  // library open.
  EXPECT_EQ(dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  // The message is compared by its beginning, since searching backwards from position 0 can match
  // at the start alone.
  EXPECT_EQ(ErrorOf([&] { TVediVuzidozFSRLibrary L(graphtest::ScratchFolder("none") + "/libqloSliceRep.so"); })
                .rfind("could not load dll file: ", 0),
            0u);
}

TEST(SupportSliceRep, ContoursBecomeRawOrOpenPolylines) {
  Stack S;
  fsrHandle Layer = 0;
  ASSERT_EQ(S.Library->fsrModelCreateLayer(S.Model->Handle, 0, &Layer), 0);
  TQGS_Slice Slice;
  // A closed square, an open three-point line and a contour without points.
  TMemorySliceFile::AddSquare(&Slice, 0, 0, 1, 1);
  TQGS_SlicePolyline* Open = Slice.AddContour();
  Open->type = QGS_CONTOUR_OPEN;
  for (float x : {0.0f, 1.0f, 2.0f}) Slice.AddContourPoint(Open, x, 5);
  Slice.AddContour()->type = QGS_CONTOUR_TOLERANCECLOSED;
  S.Model->AddContours(&Slice, Layer, false);
  using Loops = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // The square keeps its repeated closing point: four corners give five points.
  EXPECT_EQ(S.RawLoops(Layer), (Loops{{5, FSR_POLYGON_CLOSED}}));
  // The tolerance-closed contour without points is not dropped. It arrives as an open loop with
  // zero points, after the three-point line.
  EXPECT_EQ(S.OpenLoops(Layer), (Loops{{3, FSR_POLYGON_OPEN}, {0, FSR_POLYGON_OPEN}}));
  // The points arrive as (x, y) singles in contour order.
  fsrHandle First = 0;
  ASSERT_EQ(S.Library->fsrLayerGetFirstOpenPolylineHandle(Layer, &First), 0);
  // Three points of two floats each: 3 * 8 = 24 bytes, read with a stride of 8.
  float Points[6] = {};
  ASSERT_EQ(S.Library->fsrLoopGetPointAttribute(First, 0, 8, Points, 24, 0), 0);
  EXPECT_EQ(std::vector<float>(Points, Points + 6), (std::vector<float>{0, 5, 1, 5, 2, 5}));

  // Hatches: two-point open lines; a layer without hatches adds none.
  fsrHandle Second = 0;
  ASSERT_EQ(S.Library->fsrModelCreateLayer(S.Model->Handle, 50, &Second), 0);
  // The slice still holds its three contours here, so an empty result also shows that AddHatches
  // does not send contours.
  S.Model->AddHatches(&Slice, Second, true);
  EXPECT_TRUE(S.OpenLoops(Second).empty());
  Slice.AddHatch(0, 0, 3, 0, nullptr);
  Slice.AddHatch(0, 1, 3, 1, nullptr);
  S.Model->AddHatches(&Slice, Second, true);
  EXPECT_EQ(S.OpenLoops(Second), (Loops{{2, FSR_POLYGON_OPEN}, {2, FSR_POLYGON_OPEN}}));
  ASSERT_EQ(S.Library->fsrLayerGetFirstOpenPolylineHandle(Second, &First), 0);
  // Attribute 256 is read back as four bytes. For hatches added with true as the last argument it
  // must hold 2.
  std::int32_t Tag = 0;
  EXPECT_EQ(S.Library->fsrLoopGetAttribute(First, 256, 4, &Tag), 0);
  EXPECT_EQ(Tag, 2);
}

TEST(SupportSliceRep, PointBufferGrowsOnlyWhenAContourNeedsMore) {
  Stack S;
  fsrHandle Layer = 0;
  ASSERT_EQ(S.Library->fsrModelCreateLayer(S.Model->Handle, 0, &Layer), 0);
  TQGS_Slice Slice;
  // The order matters: 10 points after 3 force the buffer to grow, and 6 points after 10 fit into
  // what is there. Resizing for every contour would leave a size that belongs to the last one.
  for (std::int32_t n : {3, 10, 6}) {
    TQGS_SlicePolyline* C = Slice.AddContour();
    C->type = QGS_CONTOUR_OPEN;
    for (std::int32_t i = 0; i < n; ++i) Slice.AddContourPoint(C, static_cast<float>(i), static_cast<float>(n));
  }
  S.Model->AddContours(&Slice, Layer, false);
  EXPECT_EQ(S.Model->LastPointBufferWords, 40u);
}

TEST(SupportSliceRep, EveryLayerOfASliceFileReachesTheModel) {
  // The counts lie on both sides of 100, so files with fewer and with more layers than there are
  // percent steps must all finish at 100.
  struct Case {
    std::int32_t Layers;
  } Cases[] = {{1}, {2}, {100}, {101}, {250}};
  for (const Case& C : Cases) {
    // A fresh stack for each case, because layers left from an earlier file would add to the
    // count.
    Stack S;
    const auto File = graphtest::SquareLayers(C.Layers, 0.05f, 0, C.Layers - 1, 0, 0, 2, 2);
    TProgressHandler Progress([](std::int32_t, const std::string&) {});
    EXPECT_TRUE(S.Model->LoadSliceFile(File.get(), false, true, false, false, &Progress));
    EXPECT_EQ(Progress.GetPercent(), 100);
    std::int32_t Count = 0;
    std::int64_t LastZ = -1;
    fsrHandle Layer = 0;
    if (S.Library->fsrModelGetFirstLayerHandle(S.Model->Handle, &Layer) != 0) Layer = 0;
    while (Layer != 0) {
      ASSERT_EQ(S.Library->fsrLayerGetZposition(Layer, &LastZ), 0);
      // The file's spacing of 0.05 becomes 50 units, so layer 249 must sit at exactly 12450. A
      // float height rounded the wrong way would miss by one.
      EXPECT_EQ(LastZ, std::int64_t{Count} * 50);
      // Closed contours became islands; the raw data is gone.
      std::int32_t Islands = 0;
      EXPECT_EQ(S.Library->fsrLayerGetIslandCount(Layer, &Islands), 0);
      EXPECT_EQ(Islands, 1);
      EXPECT_TRUE(S.RawLoops(Layer).empty());
      ++Count;
      if (S.Library->fsrModelGetNextLayerHandle(Layer, &Layer) != 0) Layer = 0;
    }
    EXPECT_EQ(Count, C.Layers) << C.Layers << " layers";
  }
}

TEST(SupportSliceRep, IslandsKeepTheirHoles) {
  Stack S;
  auto File = std::make_unique<TMemorySliceFile>();
  TQGS_Slice* L = File->AddLayer(0);
  // A 10 x 10 frame around a 4 x 4 hole (clockwise) and a separate square.
  TMemorySliceFile::AddSquare(L, 0, 0, 10, 10);
  TQGS_SlicePolyline* Hole = L->AddContour();
  Hole->type = QGS_CONTOUR_CLOSED;
  // The first pair fixes the list's element type as float pairs, which the bare braces after it
  // could not do alone. The path goes up, right, down and back to its start.
  for (const auto& P : {std::pair{3.0f, 3.0f}, {3, 7}, {7, 7}, {7, 3}, {3, 3}}) L->AddContourPoint(Hole, P.first, P.second);
  TMemorySliceFile::AddSquare(L, 20, 0, 21, 1);
  S.Model->LoadSliceFile(File.get(), false, true, false, false, nullptr);
  const fsrHandle Layer = S.Layer(0);
  std::int32_t Islands = 0;
  ASSERT_EQ(S.Library->fsrLayerGetIslandCount(Layer, &Islands), 0);
  // Three contours give two islands, since the hole belongs to the frame and is not counted on its
  // own.
  EXPECT_EQ(Islands, 2);
  std::vector<std::int32_t> Holes;
  fsrHandle I = 0;
  ASSERT_EQ(S.Library->fsrLayerGetFirstIslandHandle(Layer, &I), 0);
  while (I != 0) {
    std::int32_t n = 0;
    fsrHandle Inner = 0;
    // Counts inner loops until a call returns non-zero. An island without holes fails at the first
    // lookup and keeps n at 0.
    for (std::int32_t r = S.Library->fsrIslandGetFirstInnerLoopHandle(I, &Inner); r == 0;
         r = S.Library->fsrIslandGetNextInloopHandle(Inner, &Inner))
      ++n;
    Holes.push_back(n);
    if (S.Library->fsrLayerGetNextIslandHandle(I, &I) != 0) I = 0;
  }
  // The comparison depends on the island order: the frame with its one hole first, then the
  // separate square.
  EXPECT_EQ(Holes, (std::vector<std::int32_t>{1, 0}));
}

TEST(SupportSliceRep, TheLibraryRefusesBadHandlesAndSizes) {
  Stack S;
  fsrHandle Layer = 0, Loop = 0;
  ASSERT_EQ(S.Library->fsrModelCreateLayer(S.Model->Handle, 0, &Layer), 0);
  ASSERT_EQ(S.Library->fsrLayerCreateOpenPolyline(Layer, 2, &Loop), 0);
  // The loop now has room for two points, 16 bytes at stride 8. The size cases below are measured
  // against this.
  ASSERT_EQ(S.Library->fsrLoopInit(Loop, 2), 0);
  const float Points[6] = {};
  // The calls run from top to bottom while the array is filled, before any result is compared. The
  // last case succeeds just if the refused calls left the loop at two points. The missing-layer
  // lookup may overwrite Layer, so it must come after the case that passes Layer as a loop.
  struct Case {
    const char* What;
    std::int32_t Code, Expected;
  } Cases[] = {
      {"unknown loop", S.Library->fsrLoopInit(0xdead, 2), FSR_ERROR_INVALID_HANDLE},
      {"layer as loop", S.Library->fsrLoopInit(Layer, 2), FSR_ERROR_INVALID_HANDLE},
      {"negative count", S.Library->fsrLoopInit(Loop, -1), FSR_ERROR_BUFFER_SIZE},
      {"more points than the loop", S.Library->fsrLoopSetPointAttribute(Loop, 0, 8, Points, 24, 0), FSR_ERROR_BUFFER_SIZE},
      {"odd byte count", S.Library->fsrLoopSetPointAttribute(Loop, 0, 8, Points, 12, 0), FSR_ERROR_BUFFER_SIZE},
      {"other stride", S.Library->fsrLoopSetPointAttribute(Loop, 0, 4, Points, 8, 0), FSR_ERROR_INVALID_ARGUMENT},
      {"null out handle", S.Library->fsrModelCreateLayer(S.Model->Handle, 0, nullptr), FSR_ERROR_INVALID_ARGUMENT},
      {"missing layer", S.Library->fsrModelGetLayerHandle(S.Model->Handle, 999, FSR_LOOKUP_EXACT, &Layer),
       FSR_ERROR_NOT_FOUND},
      {"fitting points", S.Library->fsrLoopSetPointAttribute(Loop, 0, 8, Points, 16, 0), FSR_OK},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(C.Code, C.Expected) << C.What;
    if (C.Expected != FSR_OK) {
      EXPECT_NE(S.Library->fsrGetErrorString(C.Code), nullptr) << C.What;
    }
  }
}

TEST(SupportSliceRep, HatchModesSendContourEdgesAndHatchesAsLines) {
  // With hatches included, the one hatch joins the island as an open line. With hatches alone, the
  // square is split into its four edges, giving 4 + 1 = 5 lines and no island.
  struct Case {
    bool IncludeHatches, HatchesOnly;
    std::int32_t OpenLines, Islands;
  } Cases[] = {{false, false, 0, 1}, {true, false, 1, 1}, {false, true, 5, 0}};
  for (const Case& C : Cases) {
    Stack S;
    auto File = std::make_unique<TMemorySliceFile>();
    TQGS_Slice* L = File->AddLayer(0);
    TMemorySliceFile::AddSquare(L, 0, 0, 4, 4);  // five points: four edges
    L->AddHatch(0, 2, 4, 2, nullptr);
    S.Model->LoadSliceFile(File.get(), C.IncludeHatches, true, C.HatchesOnly, false, nullptr);
    const fsrHandle Layer = S.Layer(0);
    const auto Open = S.OpenLoops(Layer);
    EXPECT_EQ(static_cast<std::int32_t>(Open.size()), C.OpenLines) << C.IncludeHatches << C.HatchesOnly;
    // Edges and hatches alike must arrive as separate two-point lines; the square sent as one
    // five-point polyline would fail here.
    for (const auto& Line : Open) EXPECT_EQ(Line, (std::pair<std::int32_t, std::int32_t>{2, FSR_POLYGON_OPEN}));
    // Starts at -1 because 0 is an expected answer, so an unwritten result cannot pass for it.
    std::int32_t Islands = -1;
    ASSERT_EQ(S.Library->fsrLayerGetIslandCount(Layer, &Islands), 0);
    EXPECT_EQ(Islands, C.Islands);
  }
}
