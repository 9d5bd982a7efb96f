// Run-length lines and rasters: encoding, merging, collision shifts, scores,
// half turns, and the bunny's voxel raster through its run-length form.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Unit_Assert.h"
#include "Unit_QGM_Raster2D.h"
#include "Unit_QGM_Raster3D.h"
#include "Unit_QGM_STL.h"
#include "Unit_RasterInterval.h"
#include "scanline_test_support.h"
#include "test_support.h"

namespace {

using TRuns = std::vector<std::int32_t>;

// Checks run-length lines and the 2D and 3D rasters built from them. Cells are written as text,
// '#' occupied and '.' free, turned into lines by PatternLine and read back through LinePattern or
// RunList, so an expected result can be compared cell by cell. Single lines are tested first,
// against hand-made tables and then random patterns, because the rasters apply the same merge and
// shift to many lines at once. The last test runs a real mesh through the voxel raster into
// run-length form. Where a test passes in a node heap, it declares the heap before the lines that
// use it, so the heap is destroyed after them.
std::string Reversed(std::string S) { return {S.rbegin(), S.rend()}; }

TEST(IntervalRasterLine, EncodingOfPatterns) {
  TIntSLLNodeHeap Heap;
  // Runs alternate free and occupied and both start and end with a free one, so a line occupied at
  // an edge has a 0 there: "#........#" is 0 free, 1 occupied, 8 free, 1 occupied, 0 free. The
  // number of runs is therefore odd, and their sum is the line's length.
  const std::pair<const char*, TRuns> Cases[] = {
      {"...###....", {3, 3, 4}},
      {"##########", {0, 10, 0}},
      {"..........", {10}},
      {"#........#", {0, 1, 8, 1, 0}},
  };
  for (const auto& [Pattern, Runs] : Cases) {
    auto Line = PatternLine(Heap, Pattern);
    EXPECT_EQ(Line->RunList(), Runs) << Pattern;
  }
  // Through a footprint raster: rows of a plate 2..5 x 1..2 in cells.
  auto Plate = BoxMesh({2.5f, 1.5f, 0}, {5.5f, 2.5f, 0});
  // The lower corner of the box is at 0 and the cells are 1.0 wide, so world coordinates are cell
  // positions. The expected sizes are read from the footprint itself and not written out here.
  TRaster2D Footprint(Plate.get(), nullptr, 1.0f, MakeBox(0, 0, 0, 7.5f, 3.5f, 0), nullptr, 0, false);
  auto R = TIntervalRaster::CreateFromRaster2D(Footprint, &Heap);
  EXPECT_EQ(R->Width, Footprint.Width());
  EXPECT_EQ(R->LineCount(), Footprint.Height());
  EXPECT_EQ(R->CellSize, 1.0f);
  for (std::int32_t Row = 0; Row < R->LineCount(); ++Row) {
    const std::string Cells = LinePattern(R->GetLine(Row));
    // Compares both ways: a cell missing from the runs fails, and so does an extra one.
    for (std::int32_t c = 0; c < R->Width; ++c) EXPECT_EQ(Cells[c] == '#', Footprint.GetValue(c, Row) != 0);
  }
  // A null first argument has to raise EAssertionFailed even though the length of 3 is a usable
  // one.
  EXPECT_THROW(TIntervalRasterLine(nullptr, 3), EAssertionFailed);
}

TEST(IntervalRasterLine, MergeCases) {
  struct Case {
    const char* into;
    const char* other;
    std::int32_t shift;
    bool reversed;
    TRuns expected;
  };
  // Cells pushed past either end are dropped: "..#####..." at -4 moves cells 2..6 to -2..2, of
  // which 0..2 remain, giving {0, 3, 7}. Runs that touch must become one, with no empty run
  // between them: "##......##" with "..##......" gives {0, 4, 4, 2, 0}. Reversal mirrors the whole
  // length of the other line, so "###......." lands on cells 7..9.
  const Case Cases[] = {
      {"..........", "..#####...", -4, false, {0, 3, 7}},
      {"..........", "..#####...", 6, false, {8, 2, 0}},
      {"..........", "###.......", 0, true, {7, 3, 0}},
      {"..........", "..#####...", 0, false, {2, 5, 3}},
      {"##......##", "..##......", 0, false, {0, 4, 4, 2, 0}},
      {"##......##", "..##......", -2, false, {0, 2, 6, 2, 0}},
      {"....##....", "##........", 2, false, {2, 4, 4}},
      {"....##....", "#.#.......", 3, false, {3, 3, 4}},
      {"....##....", "..........", 1, false, {4, 2, 4}},
      {"..........", "....#", 20, false, {10}},
      {"..........", "#....", -1, false, {10}},
  };
  TIntSLLNodeHeap Heap;
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.into) + " + " + C.other + " at " + std::to_string(C.shift));
    auto A = PatternLine(Heap, C.into);
    auto B = PatternLine(Heap, C.other);
    // Kept to show that Merge leaves its source as it was, also when it reads it reversed.
    const TRuns Before = B->RunList();
    A->Merge(*B, C.shift, C.reversed);
    EXPECT_EQ(A->RunList(), C.expected);
    EXPECT_EQ(B->RunList(), Before);
  }
}

TEST(IntervalRasterLine, CollisionShiftCases) {
  struct Case {
    const char* into;
    const char* other;
    std::int32_t shift;
    std::int32_t expected;
  };
  // The result is a distance to add to the given shift, not a position. "##" at 1 hits the run
  // 2..4 and gets 4, which leads to 5. It need not lead to a fit: "###" against "..###..##." gets
  // 5, still hits cell 7 there, and then gets 4. A line reaching past the right end gets the full
  // length, 10, even when it is all free, as "....." at 6.
  const Case Cases[] = {
      {"..###.....", "##", 0, 0},  {"..###.....", "##", 1, 4},      {"..###.....", "##", 3, 2},
      {"..###.....", "##", 9, 10}, {"..........", ".....", 6, 10},  {"..........", ".....", 3, 0},
      {"..###.....", "##", -1, 1}, {"#.#.#.#...", "#.#", 0, 1},     {"#.#.#.#...", "#.#", 1, 0},
      {"..###..##.", "###", 0, 5}, {"..###..##.", "###", 5, 4},     {"..###.....", ".#...#", 0, 0},
      {"..###.....", ".#.#", 0, 2},
  };
  TIntSLLNodeHeap Heap;
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.into) + " vs " + C.other + " at " + std::to_string(C.shift));
    auto A = PatternLine(Heap, C.into);
    auto B = PatternLine(Heap, C.other);
    EXPECT_EQ(A->CollisionShift(*B, C.shift, false), C.expected);
  }
}

// Random lines against cell-by-cell truth: a merge is the union of the cells,
// a shift of 0 means no overlap, and a positive shift skips only positions
// that overlap too.
TEST(IntervalRasterLine, AgreesWithCellsOnRandomLines) {
  // The fixed seed repeats the same trials on each run with one standard library. The output of
  // bernoulli_distribution is left to the library, so the patterns can differ between libraries.
  std::mt19937 Random(12345);
  auto RandomPattern = [&](std::int32_t n, double Density) {
    std::string S(static_cast<std::size_t>(n), '.');
    std::bernoulli_distribution Fill(Density);
    for (char& c : S) c = Fill(Random) ? '#' : '.';
    return S;
  };
  // Works out the truth from the text alone. An occupied cell of B outside A counts as an overlap
  // too, since CollisionShift does not accept such a position either.
  auto Overlaps = [](const std::string& A, const std::string& B, std::int32_t Shift) {
    for (std::size_t i = 0; i < B.size(); ++i) {
      const std::int64_t k = static_cast<std::int64_t>(i) + Shift;
      if (B[i] == '#' && k >= 0 && k < static_cast<std::int64_t>(A.size()) && A[static_cast<std::size_t>(k)] == '#')
        return true;
      if (B[i] == '#' && (k < 0 || k >= static_cast<std::int64_t>(A.size()))) return true;
    }
    return false;
  };
  TIntSLLNodeHeap Heap;
  for (int Trial = 0; Trial < 400; ++Trial) {
    const std::int32_t La = 8 + static_cast<std::int32_t>(Random() % 40);
    const std::int32_t Lb = 1 + static_cast<std::int32_t>(Random() % 10);
    const std::string A = RandomPattern(La, 0.3), B = RandomPattern(Lb, 0.4);
    const bool Rev = Trial % 2 == 1;
    // LB is built from the unreversed text and Rev is handed to the calls; only the truth uses the
    // reversed text. Reversing both would cancel out and test nothing.
    const std::string BRead = Rev ? Reversed(B) : B;
    // Ranges from -Lb, where B lies wholly left of A, to La - 1, where only its first cell is
    // inside. The remainder is taken unsigned and made signed before Lb is subtracted, so negative
    // shifts come out right.
    const std::int32_t Shift = static_cast<std::int32_t>(Random() % static_cast<unsigned>(La + Lb)) - Lb;
    SCOPED_TRACE(A + " / " + B + " at " + std::to_string(Shift) + (Rev ? " reversed" : ""));
    auto LA = PatternLine(Heap, A);
    auto LB = PatternLine(Heap, B);

    // Has to be read before the merge below, which changes LA.
    const std::int32_t S = LA->CollisionShift(*LB, Shift, Rev);
    // Reaching past the right end is decided by length alone, so this case comes first: B's last
    // cells may be free, and Overlaps would then see no collision.
    if (La < Lb + Shift) {
      EXPECT_EQ(S, La);
    } else if (S == 0) {
      EXPECT_FALSE(Overlaps(A, BRead, Shift));
    } else {
      EXPECT_GT(S, 0);
      // Each skipped position must be a real collision, or the search would miss a fit. The bound
      // on s + Lb leaves out positions past the right end, which are refused even without an
      // overlap.
      for (std::int32_t s = Shift; s < Shift + S && s + Lb <= La; ++s) EXPECT_TRUE(Overlaps(A, BRead, s)) << s;
    }

    std::string Union = A;
    for (std::size_t i = 0; i < BRead.size(); ++i) {
      const std::int64_t k = static_cast<std::int64_t>(i) + Shift;
      if (BRead[i] == '#' && k >= 0 && k < La) Union[static_cast<std::size_t>(k)] = '#';
    }
    LA->Merge(*LB, Shift, Rev);
    EXPECT_EQ(LinePattern(*LA), Union);
  }
}

// Rows must not be empty, as the width is taken from the first row; the others are expected to
// have the same length, which is not checked here.
std::unique_ptr<TIntervalRaster> PatternRaster(TIntSLLNodeHeap& Heap, const std::vector<std::string>& Rows) {
  auto R = std::make_unique<TIntervalRaster>(&Heap);
  R->Width = static_cast<std::int32_t>(Rows.front().size());
  for (const std::string& Row : Rows) R->Lines.push_back(PatternLine(Heap, Row));
  return R;
}

std::vector<std::string> RasterPatterns(const TIntervalRaster& R) {
  std::vector<std::string> Rows;
  for (std::int32_t i = 0; i < R.LineCount(); ++i) Rows.push_back(LinePattern(R.GetLine(i)));
  return Rows;
}

TEST(IntervalRaster, PlaceMergeAndScores) {
  TIntSLLNodeHeap Heap;
  auto Platform = TIntervalRaster::CreateEmpty(6, 3, &Heap, 0.5f);
  // Scores count cells and ignore the cell size: 6 x 3 cells give 18 although a cell is 0.5 wide.
  EXPECT_EQ(Platform->TrailingFreeArea(nullptr, 0, 0, false), 18.0f);
  EXPECT_EQ(Platform->OccupiedSpan(), 0.0f);
  EXPECT_EQ(Platform->OriginX, 0);
  // An L of three cells:  "#."  row 0
  //                       "##"  row 1
  auto Part = PatternRaster(Heap, {"#.", "##"});

  EXPECT_FALSE(Platform->Place(*Part, 5, 0, false));  // beyond the width
  EXPECT_FALSE(Platform->Place(*Part, 0, 2, false));  // beyond the rows
  // A refused Place must leave no partial rows behind; at row 2 the part's first row would still
  // have fitted.
  EXPECT_EQ(RasterPatterns(*Platform), (std::vector<std::string>{"......", "......", "......"}));
  EXPECT_EQ(Platform->CollisionShift(*Part, 5, 0, false), 6);

  EXPECT_TRUE(Platform->Place(*Part, 1, 0, false));
  EXPECT_EQ(RasterPatterns(*Platform), (std::vector<std::string>{".#....", ".##...", "......"}));
  // Row 0 spans 1 cell and row 1 spans 2.
  EXPECT_EQ(Platform->OccupiedSpan(), 3.0f);
  EXPECT_EQ(Platform->TrailingFreeArea(nullptr, 0, 0, false), 4 + 3 + 6);
  // The same part, half turned ("##", ".#"), fits against it from 2 on ...
  EXPECT_EQ(Platform->CollisionShift(*Part, 1, 0, true), 1);
  // The half turn reverses the order of the rows as well as each row. At 2 the part takes cells 2
  // and 3 of row 0 and cell 3 of row 1, just clear of the occupied cells.
  EXPECT_EQ(Platform->CollisionShift(*Part, 2, 0, true), 0);
  EXPECT_EQ(Platform->CollisionShift(*Part, 3, 0, true), 0);
  // ... and at 3 would leave 1 free at the ends of rows 0 and 1, 6 on row 2.
  EXPECT_EQ(Platform->TrailingFreeArea(Part.get(), 3, 0, true), 1 + 1 + 6);
  EXPECT_TRUE(Platform->Place(*Part, 3, 0, true));
  EXPECT_EQ(RasterPatterns(*Platform), (std::vector<std::string>{".#.##.", ".##.#.", "......"}));

  // Merge clips at every side where Place refuses.
  EXPECT_TRUE(Platform->Merge(*Part, 5, 2, false));
  EXPECT_TRUE(Platform->Merge(*Part, -1, 1, false));
  // At (5, 2) only the part's top left cell is inside, giving cell 5 of row 2. At (-1, 1) the "#."
  // row falls off the left side and the "##" row leaves its second cell at 0.
  EXPECT_EQ(RasterPatterns(*Platform), (std::vector<std::string>{".#.##.", ".##.#.", "#....#"}));
  EXPECT_THROW(Platform->Merge(*Part, 0, -1, false), EGeneralException);  // negative row offset

  auto Copy = TIntervalRaster::CreateCopy(*Platform, &Heap);
  EXPECT_EQ(RasterPatterns(*Copy), RasterPatterns(*Platform));
  EXPECT_EQ(Copy->CellSize, 0.5f);
  EXPECT_THROW(Copy->GetLine(3), EGeneralException);
}

// Rasters of columns given as patterns per (x, y), x outer.
std::unique_ptr<TIntervalRaster3D> PatternRaster3D(std::int32_t SizeY, const std::vector<std::string>& Columns) {
  // The raster is created first because its columns take their nodes from its own NodeHeap. SizeX
  // is not set: it follows from the number of columns and SizeY, so 6 columns with SizeY 3 make 2.
  auto R = std::make_unique<TIntervalRaster3D>();
  R->SizeY = SizeY;
  R->Length = static_cast<std::int32_t>(Columns.front().size());
  for (const std::string& C : Columns) R->Columns.push_back(PatternLine(*R->NodeHeap, C));
  return R;
}

TEST(IntervalRaster3D, HalfTurnsAndClipping) {
  // Other: 2 x 3 columns of 4 cells, only cell 0 of column (0, 0) occupied.
  auto Other = PatternRaster3D(3, {"#...", "....", "....", "....", "....", "...."});
  EXPECT_EQ(Other->SizeX(), 2);
  // Expected cell for each pair of turns. The z turn mirrors x and y, so cell (0, 0, 0) of the 2 x
  // 3 x 4 part becomes (1, 2, 0), and placed at (1, 2, 3) it is (2, 4, 3). The x turn mirrors y
  // and z, giving (1, 4, 6). With both, y is mirrored twice and returns, giving (2, 2, 6).
  struct Case {
    bool z, x;
    std::int32_t cx, cy, cz;
  };
  // Placed at (1, 2, 3) in a 5 x 6 x 10 volume.
  const Case Cases[] = {{false, false, 1, 2, 3}, {false, true, 1, 4, 6}, {true, false, 2, 4, 3}, {true, true, 2, 2, 6}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.z) + std::to_string(C.x));
    auto Volume = TIntervalRaster3D::CreateEmpty(5, 6, 10, 1.0f);
    Volume->Merge(*Other, 1, 2, 3, C.z, C.x);
    for (std::int32_t x = 0; x < 5; ++x)
      for (std::int32_t y = 0; y < 6; ++y) {
        const std::string Cells = LinePattern(Volume->GetColumn(x, y));
        for (std::int32_t z = 0; z < 10; ++z)
          EXPECT_EQ(Cells[z] == '#', x == C.cx && y == C.cy && z == C.cz) << x << " " << y << " " << z;
      }
    EXPECT_EQ(Volume->OccupiedSpan(), 1.0f);
    // The same part collides there and fits once lifted past it.
    EXPECT_GT(Volume->CollisionShift(*Other, 1, 2, 3, C.z, C.x), 0);
    // 6 is the highest place for a part 4 cells long in a volume of 10.
    EXPECT_EQ(Volume->CollisionShift(*Other, 1, 2, 6, C.z, C.x), 0);
  }

  auto Part = PatternRaster3D(1, {"##", "##"});
  auto Volume = TIntervalRaster3D::CreateEmpty(3, 1, 4, 1.0f);
  Volume->Merge(*Part, -1, 0, 0, false, false);  // only column 0 of the volume
  Volume->Merge(*Part, 3, 0, 0, false, false);   // at SizeX: nothing
  Volume->Merge(*Part, 2, 0, 3, false, false);   // clipped at the top
  EXPECT_EQ(LinePattern(Volume->GetColumn(0, 0)), "##..");
  EXPECT_EQ(LinePattern(Volume->GetColumn(1, 0)), "....");
  EXPECT_EQ(LinePattern(Volume->GetColumn(2, 0)), "...#");
  // A part outside the volume gets the full column length, 4, whichever side it passes.
  EXPECT_EQ(Volume->CollisionShift(*Part, 2, 0, 0, false, false), 4);  // past SizeX
  EXPECT_EQ(Volume->CollisionShift(*Part, 0, 0, 3, false, false), 4);  // past the top
  EXPECT_EQ(Volume->CollisionShift(*Part, 0, 0, 0, false, false), 2);
  EXPECT_EQ(Volume->CollisionShift(*Part, 1, 0, 0, false, false), 0);
  // Only cells after the last occupied one count, so the column "...#" adds 0 despite its three
  // free cells.
  EXPECT_EQ(Volume->TrailingFreeVolume(nullptr, 0, 0, 0, false, false), 2 + 4 + 0);
  EXPECT_EQ(Volume->TrailingFreeVolume(Part.get(), 0, 0, 2, false, false), 0 + 0 + 0);
  EXPECT_EQ(Volume->OccupiedSpan(), 2.0f + 0 + 1);
  EXPECT_THROW(Volume->GetColumn(3, 0), EGeneralException);
}

// The bunny's voxel raster at 100 voxels across, in both closings: its
// run-length form decodes to the same voxels, the fill's solid lies inside
// the axis solid, and the solid's volume matches the mesh's.
TEST(IntervalRaster3D, BunnyRunLengthFormEqualsTheVoxels) {
  auto Mesh = QGM_LoadSTLFile(testsupport::data_path("bunny.stl"));
  ASSERT_NE(Mesh, nullptr);
  TOutbox Box;
  Mesh->GetOutbox(Box, nullptr);
  // Makes the bunny 100 voxels wide in x; the raster is expected to have 101 cells there, one more
  // than the division suggests.
  const float Voxel = (Box.Upper[0] - Box.Lower[0]) / 100.0f;
  float Volume = 0, Area = 0;
  Mesh->CalcVolumeAndArea(Volume, Area);

  TRaster3D Fill(Mesh.get(), nullptr, Voxel, Box, 0, false);
  TRaster3D Axis(Mesh.get(), nullptr, Voxel, Box, 0, true);
  EXPECT_EQ(Fill.SizeX(), 101);
  auto Runs = TIntervalRaster3D::CreateFromRaster3D(Fill);
  EXPECT_EQ(Runs->OriginX, Fill.OriginX);
  EXPECT_EQ(Runs->OriginZ, Fill.OriginZ);
  EXPECT_EQ(Runs->VoxelSize, Voxel);
  ASSERT_EQ(Runs->SizeX(), Fill.SizeX());
  ASSERT_EQ(Runs->SizeY, Fill.SizeY());
  ASSERT_EQ(Runs->Length, Fill.SizeZ());
  std::int64_t Occupied = 0;
  for (std::int32_t x = 0; x < Fill.SizeX(); ++x)
    for (std::int32_t y = 0; y < Fill.SizeY(); ++y) {
      const std::string Cells = LinePattern(Runs->GetColumn(x, y));
      for (std::int32_t z = 0; z < Fill.SizeZ(); ++z) {
        // ASSERT stops at the first wrong voxel, where EXPECT could report a huge number of them.
        ASSERT_EQ(Cells[z] == '#', Fill.GetValue(x, y, z) == 1) << x << " " << y << " " << z;
        if (Fill.GetValue(x, y, z)) {
          ASSERT_EQ(Axis.GetValue(x, y, z), 1);
        }
        Occupied += Fill.GetValue(x, y, z);
      }
    }
  // A span may take in free cells between runs, so it is only bounded from below by the voxel
  // count.
  EXPECT_EQ(static_cast<double>(Runs->OccupiedSpan()) >= static_cast<double>(Occupied), true);
  const double VoxelVolume = static_cast<double>(Occupied) * Voxel * Voxel * Voxel;
  EXPECT_GT(VoxelVolume, Volume);  // every voxel the surface touches counts
  EXPECT_LT(VoxelVolume, 1.3 * Volume);

  // Dropping the bunny onto itself: the repeated shift lands exactly on top.
  auto Space = TIntervalRaster3D::CreateEmpty(Runs->SizeX(), Runs->SizeY, 3 * Runs->Length, Voxel);
  Space->Merge(*Runs, 0, 0, 0, false, false);
  std::int32_t Z = 0;
  for (std::int32_t Step; (Step = Space->CollisionShift(*Runs, 0, 0, Z, false, false)) > 0;) Z += Step;
  EXPECT_GT(Z, 0);
  EXPECT_LE(Z, Runs->Length);
  // One cell lower must still collide, which shows that the steps did not jump over a lower fit
  // next to the result.
  EXPECT_GT(Space->CollisionShift(*Runs, 0, 0, Z - 1, false, false), 0);
}

}  // namespace
