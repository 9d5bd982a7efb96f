// The 2D scan-line packer's tool (orientations, position search, scores,
// obstacles, order) and its packing thread, on box parts and hand-made
// footprint rasters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "Unit_CalculationThread_2DPacking.h"
#include "Unit_GrahamScan.h"
#include "Unit_MeshPacking.h"
#include "Unit_Prepare3DPacker.h"
#include "packing_objects_support.h"

namespace {

float Packer2dZAngleDegrees(const TMMatrix& M) {
  const double A = std::atan2(M.GetField(1, 0), M.GetField(0, 0)) * 180.0 / std::numbers::pi;
  return static_cast<float>(A < -1e-3 ? A + 360.0 : A);
}

// The box of the corners Lo..Hi under M.
TOutbox CornerBox(const TVector3f& Lo, const TVector3f& Hi, const TMMatrix& M) {
  TOutbox B = MakeBox(1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f);
  for (int c = 0; c < 8; ++c) {
    float P[3] = {c & 1 ? Hi[0] : Lo[0], c & 2 ? Hi[1] : Lo[1], c & 4 ? Hi[2] : Lo[2]};
    M.TransformPoint(P[0], P[1], P[2]);
    for (int a = 0; a < 3; ++a) {
      B.Lower[a] = std::min(B.Lower[a], P[a]);
      B.Upper[a] = std::max(B.Upper[a], P[a]);
    }
  }
  return B;
}

// A footprint raster from rows of patterns such as "##.." (row 0 first).
std::unique_ptr<TIntervalRaster> Pattern(TIntSLLNodeHeap& Heap, const std::vector<std::string>& Rows) {
  auto R = TIntervalRaster::CreateEmpty(static_cast<std::int32_t>(Rows[0].size()),
                                        static_cast<std::int32_t>(Rows.size()), &Heap, 1.0f);
  for (std::size_t r = 0; r < Rows.size(); ++r) R->Lines[r] = PatternLine(Heap, Rows[r]);
  return R;
}

struct TPacker2dToolFixture {
  TTestPlatform P;
  TMeshPackingObjectDescriptionHandler Handler;
  TPackingTool Tool{1.0f};

  // A box part of Size at Place, as a placement object with Steps.
  TPlacementObject* AddBoxObject(const TVector3f& Size, std::int32_t Steps, std::int32_t Priority = 0,
                                 float Distance = 0, const TMMatrix& Place = TMMatrix()) {
    TQGM_Part* Part = P.Add(P.NewBox(Size), Place);
    auto* D = Handler.CreateMeshDescription(Part, false, Priority, false, Distance);
    TConvexHullCalculator Hull(8);
    TPrepare_3DPackingTool::AddMeshPointsToHull(Hull, *Part->GetMeshEntry()->GetMesh(), Part->Matrix, 0, 1);
    Hull.Calculate();
    TPlacementObject* O = Tool.AddObject(D, Hull.HullData(), Hull.HullCount, TMMatrix(), Steps);
    D->Release();
    return O;
  }
  // An object whose every orientation has the footprint Rows.
  TPlacementObject* AddPatternObject(const std::vector<std::string>& Rows, std::int32_t Steps) {
    TPlacementObject* O = AddBoxObject({1, 1, 1}, Steps);
    for (auto& Orientation : O->Orientations) Orientation->Raster = Pattern(*Tool.NodeHeap, Rows);
    return O;
  }
};

// n steps: n orientations at i x 180 / n degrees, each footprint starting at
// distance + half a cell with its lowest point at z = 0; 0 steps: one fixed.
TEST(Packer2DTool, OrientationsTurnByStepsAndStartAtTheDistance) {
  for (std::int32_t Steps : {0, 1, 2, 3}) {
    SCOPED_TRACE(Steps);
    TPacker2dToolFixture F;
    const float Distance = 1.5f;
    TPlacementObject* O = F.AddBoxObject({10, 4, 3}, Steps, 0, Distance, TurnedZ(0, 50, 60, 7));
    ASSERT_EQ(O->OrientationCount(), std::max(Steps, 1));
    EXPECT_EQ(O->FixedOrientation, Steps == 0);
    EXPECT_FLOAT_EQ(O->Height, 3);
    for (std::int32_t i = 0; i < O->OrientationCount(); ++i) {
      const TPlacementOrientation& Or = *O->GetOrientation(i);
      // Turned by i x 180 / n degrees (either sense of the turn).
      const float Expected = Steps == 0 ? 0 : 180.0f * static_cast<float>(i) / static_cast<float>(Steps);
      const float A = Packer2dZAngleDegrees(Or.Matrix);
      EXPECT_NEAR(std::min(std::abs(A - Expected), std::abs(A - std::fmod(360 - Expected, 360.0f))), 0, 1e-3) << i;
      const TOutbox B = CornerBox({0, 0, 0}, {10, 4, 3}, Or.Matrix);
      EXPECT_NEAR(B.Lower[0], Distance + 0.5f, 1e-3) << i;
      EXPECT_NEAR(B.Lower[1], Distance + 0.5f, 1e-3) << i;
      EXPECT_NEAR(B.Lower[2], 0, 1e-3) << i;
      // The footprint raster covers the widened box.
      EXPECT_GE(static_cast<float>(Or.Raster->Width), B.Upper[0] + Distance - 0.5f) << i;
      EXPECT_GE(static_cast<float>(Or.Raster->LineCount()), B.Upper[1] + Distance - 0.5f) << i;
    }
  }
  // 2 steps and the half turn: 0, 90, 180 and 270 degrees from the alignment.
  TPacker2dToolFixture F;
  TPlacementObject* O = F.AddBoxObject({10, 4, 3}, 2);
  std::vector<float> Angles;
  for (std::int32_t i = 0; i < 2; ++i)
    for (bool HalfTurn : {false, true})
      Angles.push_back(Packer2dZAngleDegrees(F.Tool.GetResultMatrix({O, i, HalfTurn, F.Tool.AddBin(40, 40, 0, 0), 0, 0, 0})));
  for (std::size_t k = 0; k < Angles.size(); ++k) Angles[k] = std::fmod(std::round(Angles[k]) + 360.0f, 360.0f);
  std::sort(Angles.begin(), Angles.end());
  EXPECT_EQ(Angles, (std::vector<float>{0, 90, 180, 270}));
}

// The lowest column wins, then the lowest row; equal scores keep the earlier
// candidate (unturned before turned); a candidate exactly filling the rest
// (score 0) is still placed; a footprint taller or wider than the bin is not.
TEST(Packer2DTool, SearchScoresAndTies) {
  struct TCase {
    std::vector<std::string> Bin, Footprint;
    bool Placed;
    std::int32_t Column, Row;
  };
  const TCase Cases[] = {
      {{"##....", "......", "......"}, {"##"}, true, 0, 1},
      {{"#.....", "#.#...", "......"}, {"##", "##"}, true, 3, 0},
      {{"##..", "####"}, {"##"}, true, 2, 0},
      {{".."}, {"##"}, true, 0, 0},  // fills the bin: score 0
      {{"...."}, {"##", "##"}, false, 0, 0},
      {{"##", ".."}, {"###"}, false, 0, 0},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Bin[0] + " " + c.Footprint[0]);
    TPacker2dToolFixture F;
    TPackingBin* Bin = F.Tool.AddBin(static_cast<std::int32_t>(c.Bin[0].size()),
                                     static_cast<std::int32_t>(c.Bin.size()), 0, 0);
    Bin->Raster->Merge(*Pattern(*F.Tool.NodeHeap, c.Bin), 0, 0, false);
    F.AddPatternObject(c.Footprint, 1);  // symmetric: the half turn scores the same
    ASSERT_EQ(F.Tool.TryPlace(0, 0), c.Placed);
    ASSERT_EQ(F.Tool.ResultCount(), c.Placed ? 1 : 0);
    if (!c.Placed) continue;
    const TPlacementCandidate& R = F.Tool.GetResult(0);
    EXPECT_EQ(R.Column, c.Column);
    EXPECT_EQ(R.Row, c.Row);
    EXPECT_FALSE(R.HalfTurn);
    EXPECT_EQ(R.Orientation, 0);
    EXPECT_EQ(R.Score, 0.0f);
  }
}

// Random bins and footprints (rows with several runs, empty rows, both
// turns): the search places where a brute-force walk over every position
// in column-then-row order finds the first fit of each candidate, the better
// scored candidate winning as in the search.
TEST(Packer2DTool, SearchFindsTheFirstFitOfEveryCandidate) {
  std::uint32_t Seed = 12345;
  auto Random = [&](std::uint32_t N) {
    Seed = Seed * 1664525u + 1013904223u;
    return (Seed >> 8) % N;
  };
  auto RandomPattern = [&](std::uint32_t Width, std::uint32_t Height, std::uint32_t FilledPercent) {
    std::vector<std::string> Rows(Height, std::string(Width, '.'));
    for (std::string& Row : Rows)
      for (char& c : Row)
        if (Random(100) < FilledPercent) c = '#';
    return Rows;
  };
  std::int32_t Placed = 0, Turned = 0;
  for (int Case = 0; Case < 300; ++Case) {
    SCOPED_TRACE(Case);
    TPacker2dToolFixture F;
    const auto BinRows = RandomPattern(8 + Random(25), 3 + Random(8), 10 + Random(30));
    auto FootRows = RandomPattern(1 + Random(5), 1 + Random(4), 40 + Random(50));
    FootRows[0][0] = '#';  // at least one occupied cell
    const std::int32_t W = static_cast<std::int32_t>(BinRows[0].size());
    const std::int32_t H = static_cast<std::int32_t>(BinRows.size());
    TPackingBin* Bin = F.Tool.AddBin(W, H, 0, 0);
    Bin->Raster->Merge(*Pattern(*F.Tool.NodeHeap, BinRows), 0, 0, false);
    const std::int32_t Steps = static_cast<std::int32_t>(Random(2));  // 0: unturned only; 1: both turns
    TPlacementObject* O = F.AddPatternObject(FootRows, Steps);
    const TIntervalRaster& Foot = *O->GetOrientation(0)->Raster;

    // Brute force: the first fit per turn, the better score winning.
    bool Expected = false;
    TPlacementCandidate Best{};
    for (const bool HalfTurn : {false, true}) {
      if (HalfTurn && Steps == 0) continue;
      bool Found = false;
      for (std::int32_t X = 0; X + Foot.Width <= W && !Found; ++X)
        for (std::int32_t R = 0; R + Foot.LineCount() <= H && !Found; ++R) {
          if (Bin->Raster->CollisionShift(Foot, X, R, HalfTurn) != 0) continue;
          Found = true;
          TPlacementCandidate C{O, 0, HalfTurn, Bin, X, R, 0.0f};
          C.Score = Bin->Score(&C);
          if (!Expected || C.Score > Best.Score) Best = C;
          Expected = true;
        }
    }
    ASSERT_EQ(F.Tool.TryPlace(0, 0), Expected);
    if (!Expected) continue;
    const TPlacementCandidate& Result = F.Tool.GetResult(0);
    EXPECT_EQ(Result.Column, Best.Column);
    EXPECT_EQ(Result.Row, Best.Row);
    EXPECT_EQ(Result.HalfTurn, Best.HalfTurn);
    ++Placed;
    Turned += Result.HalfTurn ? 1 : 0;
  }
  // The table reaches both outcomes and both turns.
  EXPECT_GT(Placed, 100);
  EXPECT_LT(Placed, 300);
  EXPECT_GE(Turned, 5);
}

// Every orientation's footprint marks each cell a face of the part reaches
// and the ring of border cells around it (sampled along every face at a
// tenth of a cell), so parts keep their distance in every turn: the turned
// orientations are built from orientation 0's cells, not from the faces.
TEST(Packer2DTool, FootprintsCoverThePartAndItsRingInEveryTurn) {
  struct TCase {
    const char* Name;
    std::int32_t Steps;
    float CellSize, Distance;
  };
  const TCase Cases[] = {{"tunnel", 4, 1.0f, 0.0f},  {"tunnel", 7, 0.7f, 1.0f}, {"tunnel", 3, 1.5f, 3.0f},
                         {"cup", 5, 1.0f, 2.0f},     {"turned", 6, 0.5f, 0.5f}, {"turned", 2, 2.0f, 4.0f}};
  for (const TCase& c : Cases) {
    SCOPED_TRACE(std::string(c.Name) + " steps " + std::to_string(c.Steps) + " cell " + std::to_string(c.CellSize));
    TTestPlatform P;
    TMeshPackingObjectDescriptionHandler Handler;
    TPackingTool Tool(c.CellSize);
    const bool Turned = std::string(c.Name) == "turned";
    TQGM_MeshManagerEntry* E = P.NewMesh(std::string(c.Name) == "cup" ? Cup() : TunnelBlock());
    // A tilted part: its footprint is not the box's.
    TMMatrix Place = TurnedZ(0.4f, 30, 20, 5);
    if (Turned) Place.Multiply(TMMatrix::CreateRotationAxis(TMVector::CreateXYZ(1, 1, 0), 0.6f));
    TQGM_Part* Part = P.Add(E, Place);
    TQGM_VirtualMesh& Mesh = *E->GetMesh();
    auto* D = Handler.CreateMeshDescription(Part, false, 0, false, c.Distance);
    TConvexHullCalculator Hull(Mesh.GetNodeCount());
    TPrepare_3DPackingTool::AddMeshPointsToHull(Hull, Mesh, Part->Matrix, 0, 1);
    Hull.Calculate();
    TMMatrix Alignment;
    TPrepare_3DPackingTool::BuildAlignment(Hull, Alignment, 0, 1);
    TPlacementObject* O = Tool.AddObject(D, Hull.HullData(), Hull.HullCount, Alignment, c.Steps);
    D->Release();
    const std::int32_t Border = static_cast<std::int32_t>(std::nearbyint(c.Distance / c.CellSize));
    ASSERT_EQ(O->OrientationCount(), c.Steps);
    for (std::int32_t i = 0; i < O->OrientationCount(); ++i) {
      const TPlacementOrientation& Or = *O->GetOrientation(i);
      std::vector<std::string> Rows;
      for (std::int32_t r = 0; r < Or.Raster->LineCount(); ++r) Rows.push_back(LinePattern(Or.Raster->GetLine(r)));
      auto Marked = [&](std::int64_t Column, std::int64_t Row) {
        return Row >= 0 && Row < static_cast<std::int64_t>(Rows.size()) && Column >= 0 &&
               Column < static_cast<std::int64_t>(Rows[0].size()) &&
               Rows[static_cast<std::size_t>(Row)][static_cast<std::size_t>(Column)] == '#';
      };
      std::int32_t Missing = 0;
      for (std::int32_t f = 0; f < Mesh.GetFaceCount(); ++f) {
        const TQGM_FaceNodes N = QGM_GetFaceNodes(Mesh.GetFace(f));
        float Q[3][3];
        for (int k = 0; k < 3; ++k) {
          Q[k][0] = N[k]->x, Q[k][1] = N[k]->y, Q[k][2] = N[k]->z;
          Or.Matrix.TransformPoint(Q[k][0], Q[k][1], Q[k][2]);
        }
        float Longest = 0;
        for (int k = 0; k < 3; ++k)
          Longest = std::max(Longest, std::hypot(Q[(k + 1) % 3][0] - Q[k][0], Q[(k + 1) % 3][1] - Q[k][1]));
        const int Steps = 1 + static_cast<int>(std::ceil(10 * Longest / c.CellSize));
        for (int a = 0; a <= Steps; ++a)
          for (int b = 0; a + b <= Steps; ++b) {
            const float U = static_cast<float>(a) / Steps, V = static_cast<float>(b) / Steps;
            const float X = Q[0][0] + U * (Q[1][0] - Q[0][0]) + V * (Q[2][0] - Q[0][0]);
            const float Y = Q[0][1] + U * (Q[1][1] - Q[0][1]) + V * (Q[2][1] - Q[0][1]);
            const auto Column = static_cast<std::int64_t>(std::floor(X / c.CellSize));
            const auto Row = static_cast<std::int64_t>(std::floor(Y / c.CellSize));
            bool Covered = Marked(Column, Row);
            for (std::int64_t k = -Border; k <= Border && Covered; ++k)
              Covered = Marked(Column + k, Row - Border) && Marked(Column + k, Row + Border) &&
                        Marked(Column - Border, Row + k) && Marked(Column + Border, Row + k);
            Missing += Covered ? 0 : 1;
          }
      }
      EXPECT_EQ(Missing, 0) << "orientation " << i;
    }
  }
}

// An obstacle 5 units left of the bin widened by 2 marks nothing; one
// reaching in marks its widened inner cells, moved by the wall distance; one
// hanging over the bin's edges is clipped (it used to fail the raster).
TEST(Packer2DTool, ObstaclesAreWidenedMovedAndClipped) {
  // Free cells of a 10 x 10 bin and its first marked column after one
  // obstacle x0..x1 (y -20..20, over both edges of the bin).
  auto Mark = [](float X0, float X1, float Distance, float Wall) {
    TPacker2dToolFixture F;
    F.Tool.AddBin(10, 10, 0, 0);
    TQGM_MeshManagerEntry* E = F.P.NewMesh(BoxMesh({X0, -20, 0}, {X1, 20, 5}));
    const TMMatrix Identity;
    F.Tool.AddObstacle(0, E->GetMesh(), &Identity, Distance, Wall);
    const TIntervalRaster& R = *F.Tool.GetBin(0)->Raster;
    std::pair<std::int32_t, std::int32_t> FreeAndFirst{0, 10};
    for (std::int32_t r = 0; r < R.LineCount(); ++r) {
      const std::string Line = LinePattern(R.GetLine(r));
      FreeAndFirst.first += static_cast<std::int32_t>(std::count(Line.begin(), Line.end(), '.'));
      if (Line.find('#') != std::string::npos)
        FreeAndFirst.second = std::min(FreeAndFirst.second, static_cast<std::int32_t>(Line.find('#')));
    }
    return FreeAndFirst;
  };
  EXPECT_EQ(Mark(-10, -5, 2, 0).first, 100);
  const auto Near = Mark(4, 6, 0, 0), Wide = Mark(4, 6, 1, 0), Moved = Mark(4, 6, 0, 2);
  EXPECT_LT(Near.first, 100);
  EXPECT_LT(Wide.first, Near.first);
  EXPECT_LT(Wide.second, Near.second);
  EXPECT_EQ(Moved.first, Near.first);
  EXPECT_EQ(Moved.second, Near.second - 2);
}

// Priorities 1, 3, 2 are placed 3, 2, 1; a terminate request before the
// third object leaves two placed; copies have height 0 and sort last.
TEST(Packer2DTool, OrderAndTermination) {
  TPacker2dToolFixture F;
  F.Tool.AddBin(100, 100, 0, 0);
  for (std::int32_t Priority : {1, 3, 2}) F.AddBoxObject({10, 10, 5}, 0, Priority);
  EXPECT_EQ(F.Tool.SortBySpan(), (std::vector<std::int32_t>{1, 2, 0}));
  F.Tool.AddObjectCopy(F.Tool.GetObject(1), 99, 3);
  EXPECT_EQ(F.Tool.GetObject(3)->Height, 0);
  EXPECT_EQ(F.Tool.GetObject(3)->Priority, 3);
  EXPECT_EQ(F.Tool.SortByHeight(), (std::vector<std::int32_t>{1, 3, 2, 0}));

  int Checks = 0;
  F.Tool.PlaceAll(F.Tool.SortByHeight(), nullptr, [&] { return ++Checks == 3; });
  ASSERT_EQ(F.Tool.ResultCount(), 2);
  EXPECT_EQ(F.Tool.GetResult(0).Object->Id, F.Tool.GetObject(1)->Id);
  EXPECT_EQ(F.Tool.GetResult(1).Object->Id, 99);
  F.Tool.Clear();
  EXPECT_EQ(F.Tool.ResultCount(), 0);
  EXPECT_EQ(F.Tool.ObjectCount(), 0);
  EXPECT_EQ(F.Tool.BinCount(), 1);
}

struct TThreadRun {
  std::vector<std::pair<std::int32_t, TMMatrix>> Placed;
  std::uint8_t State = 0;
  std::string Text;
};

// Runs the thread on Parts; Setup sets its parameters, OnProgress may cancel.
TThreadRun RunThread(std::vector<TQGM_Part*> Parts, float X, float Y,
                     const std::function<void(TCalculationThread_2DPacking&)>& Setup,
                     const std::function<void(TCalculationThread_2DPacking&, std::int32_t)>& OnProgress = {}) {
  TThreadRun Run;
  std::map<std::int32_t, TQGM_Part*> Map;
  for (TQGM_Part* P : Parts) Map[P->GetID()] = P;
  TCalculationThread_2DPacking Thread([&](std::int32_t Id, const TMMatrix& M) {
    Run.Placed.push_back({Id, M});
    Map.at(Id)->Matrix = M;
    Map.at(Id)->UpdateOutbox();
  });
  Thread.SetPlatformSize(X, Y, 50);
  Thread.SetParts(Parts);
  Setup(Thread);
  Thread.Start(
      [&](std::int32_t Percent, const std::string&) {
        if (OnProgress) OnProgress(Thread, Percent);
      },
      [&](std::uint8_t S) { Run.State = S; });
  Thread.WaitFor();
  Run.Text = Thread.ResultText;
  return Run;
}

TEST(Packer2DThread, ParametersAreClamped) {
  TCalculationThread_2DPacking Thread(nullptr);
  Thread.SetPlatformSize(90, 120, 50);
  EXPECT_FLOAT_EQ(Thread.VoxelSize, 1);
  EXPECT_EQ(Thread.CellFactor, 3);
  EXPECT_EQ(Thread.ZRotationSteps, 5);
  Thread.VoxelSize = 0.05f;
  Thread.ZRotationSteps = -3;
  Thread.DistanceWallXY = 50;
  Thread.CellFactor = 0;
  std::uint8_t State = 0;
  Thread.Start({}, [&](std::uint8_t S) { State = S; });
  Thread.WaitFor();
  EXPECT_EQ(State, 1);
  EXPECT_FLOAT_EQ(Thread.VoxelSize, 0.1f);
  EXPECT_EQ(Thread.ZRotationSteps, 0);
  EXPECT_FLOAT_EQ(Thread.DistanceWallXY, 30);
  EXPECT_EQ(Thread.CellFactor, 1);
}

// Ten identical boxes, a locked one and a face-less part: the ten are placed
// apart and away from the locked one, which keeps its place and state 6;
// the face-less part is never touched.
TEST(Packer2DThread, IdenticalPartsLockedPartAndFacelessPart) {
  TTestPlatform P;
  TQGM_MeshManagerEntry* Box = P.NewBox({12, 12, 4});
  TQGM_Part* Locked = P.Add(Box, TurnedZ(0, 0, 0, 0));
  Locked->Options.Restriction = TPackingRestriction::Locked;
  std::vector<TQGM_Part*> Parts{Locked};
  for (int i = 0; i < 10; ++i) Parts.push_back(P.Add(Box, TurnedZ(0.3f, 5, 5, 0)));
  TQGM_Part* Empty = P.Add(P.NewMesh(std::make_unique<TQGM_BasicMesh>()), TMMatrix());
  Parts.push_back(Empty);
  const TThreadRun Run = RunThread(Parts, 60, 60, [](TCalculationThread_2DPacking& T) {
    T.CellFactor = 1;
    T.Distance = 1;
    T.ZRotationSteps = 2;
  });
  EXPECT_EQ(Run.State, 1) << Run.Text;
  EXPECT_EQ(Run.Placed.size(), 10u);
  EXPECT_EQ(Locked->Options.State, TPackingState::Ignored);
  EXPECT_EQ(Locked->Matrix.GetField(0, 3), 0);
  EXPECT_EQ(Empty->Options.State, TPackingState::None);
  for (std::size_t i = 1; i + 1 < Parts.size(); ++i) {
    EXPECT_EQ(Parts[i]->Options.State, TPackingState::Packed) << i;
    const TOutbox& A = Parts[i]->Outbox;
    EXPECT_GE(A.Lower[0], -1e-3);
    EXPECT_LE(A.Upper[0], 60 + 1e-3);
    EXPECT_NEAR(A.Upper[2] - A.Lower[2], 4, 1e-3);
    for (std::size_t j = 0; j + 1 < Parts.size(); ++j) {
      if (j == i) continue;
      const TOutbox& B = Parts[j]->Outbox;
      const float Gap = std::max(std::max(B.Lower[0] - A.Upper[0], A.Lower[0] - B.Upper[0]),
                                 std::max(B.Lower[1] - A.Upper[1], A.Lower[1] - B.Upper[1]));
      EXPECT_GE(Gap, 1 - 1e-3) << i << " " << j;
    }
  }
}

// A terminate request while placing: code 4, no placement, states unchanged;
// a bin narrower than a cell: every candidate ends leftover.
TEST(Packer2DThread, TerminateWhilePlacingAndABinWithoutColumns) {
  TTestPlatform P;
  TQGM_MeshManagerEntry* Box = P.NewBox({5, 5, 5});
  std::vector<TQGM_Part*> Parts{P.Add(Box, TMMatrix()), P.Add(Box, TMMatrix())};
  const TThreadRun Cancelled = RunThread(
      Parts, 50, 50, [](TCalculationThread_2DPacking&) {},
      [](TCalculationThread_2DPacking& T, std::int32_t Percent) {
        if (Percent >= 50) T.Cancel();
      });
  EXPECT_EQ(Cancelled.State, 4);
  EXPECT_FALSE(Cancelled.Text.empty());
  EXPECT_TRUE(Cancelled.Placed.empty());
  for (TQGM_Part* Part : Parts) EXPECT_EQ(Part->Options.State, TPackingState::None);

  const TThreadRun Narrow = RunThread(Parts, 0.5f, 50, [](TCalculationThread_2DPacking& T) { T.CellFactor = 1; });
  EXPECT_EQ(Narrow.State, 1) << Narrow.Text;
  EXPECT_TRUE(Narrow.Placed.empty());
  for (TQGM_Part* Part : Parts) EXPECT_EQ(Part->Options.State, TPackingState::Leftover);
}

// Distance between the segments AB and CD in the xy plane.
float SegmentDistance(const TVector3f& A, const TVector3f& B, const TVector3f& C, const TVector3f& D) {
  auto PointToSegment = [](const TVector3f& P, const TVector3f& S, const TVector3f& E) {
    const double dx = E[0] - S[0], dy = E[1] - S[1], L = dx * dx + dy * dy;
    const double t = L > 0 ? std::clamp(((P[0] - S[0]) * dx + (P[1] - S[1]) * dy) / L, 0.0, 1.0) : 0.0;
    return std::hypot(P[0] - S[0] - t * dx, P[1] - S[1] - t * dy);
  };
  auto Side = [](const TVector3f& P, const TVector3f& Q, const TVector3f& R) {
    return (static_cast<double>(Q[0]) - P[0]) * (R[1] - P[1]) - (static_cast<double>(Q[1]) - P[1]) * (R[0] - P[0]);
  };
  if (Side(A, B, C) * Side(A, B, D) < 0 && Side(C, D, A) * Side(C, D, B) < 0) return 0;
  return static_cast<float>(std::min({PointToSegment(A, C, D), PointToSegment(B, C, D), PointToSegment(C, A, B),
                                      PointToSegment(D, A, B)}));
}

// Zero-thickness parts (plates 10 x 0 x 10, sticks 0 x 0 x 10) have a
// footprint of no area that rasterises to no cell: each must still occupy
// its cells, so no two end on one spot and every pair keeps the distance,
// also to a locked one.
TEST(Packer2DThread, FlatPartsKeepTheDistance) {
  struct TCase {
    TVector3f Size;
    std::int32_t Steps, CellFactor;
    float Distance;
  };
  const TCase Cases[] = {{{10, 0, 10}, 0, 1, 2}, {{10, 0, 10}, 5, 3, 2}, {{0, 0, 10}, 0, 1, 2},
                         {{0, 10, 10}, 2, 1, 2}, {{10, 0, 10}, 0, 3, 1}, {{10, 0, 10}, 0, 4, 0.5f}};
  for (const TCase& c : Cases) {
    SCOPED_TRACE(std::to_string(c.Size[0]) + " " + std::to_string(c.Size[1]) + " steps " + std::to_string(c.Steps));
    TTestPlatform P;
    TQGM_MeshManagerEntry* Plate = P.NewBox(c.Size);
    // A locked one in the corner where packing starts is an obstacle.
    TQGM_Part* Locked = P.Add(Plate, TurnedZ(0, 1, 1, 0));
    Locked->Options.Restriction = TPackingRestriction::Locked;
    std::vector<TQGM_Part*> Parts{Locked};
    for (int i = 0; i < 3; ++i) Parts.push_back(P.Add(Plate, TurnedZ(0.2f * static_cast<float>(i), 20, 20, 0)));
    const float Distance = c.Distance;
    const TThreadRun Run = RunThread(Parts, 60, 60, [&](TCalculationThread_2DPacking& T) {
      T.Distance = Distance;
      T.ZRotationSteps = c.Steps;
      T.CellFactor = c.CellFactor;
    });
    EXPECT_EQ(Run.State, 1) << Run.Text;
    EXPECT_EQ(Run.Placed.size(), 3u);
    std::vector<std::pair<TVector3f, TVector3f>> Footprints;
    for (TQGM_Part* Part : Parts) {
      EXPECT_EQ(Part->Options.State, Part == Locked ? TPackingState::Ignored : TPackingState::Packed);
      float A[3] = {0, 0, 0}, B[3] = {c.Size[0], c.Size[1], 0};
      Part->Matrix.TransformPoint(A[0], A[1], A[2]);
      Part->Matrix.TransformPoint(B[0], B[1], B[2]);
      Footprints.push_back({{A[0], A[1], A[2]}, {B[0], B[1], B[2]}});
      EXPECT_GE(std::min(A[0], B[0]), -1e-3);
      EXPECT_LE(std::max(A[0], B[0]), 60 + 1e-3);
    }
    for (std::size_t i = 0; i < Footprints.size(); ++i)
      for (std::size_t j = i + 1; j < Footprints.size(); ++j)
        EXPECT_GE(SegmentDistance(Footprints[i].first, Footprints[i].second, Footprints[j].first,
                                  Footprints[j].second),
                  Distance - 1e-3)
            << i << " " << j;
  }
}

// Concave parts (a block with a tunnel, a cup) packed in several turns keep
// the distance in the plane between every pair: their footprints are turned
// from the first turn's cells. Distances are whole rings of cells here.
TEST(Packer2DThread, TurnedPartsKeepTheDistance) {
  struct TCase {
    std::int32_t Steps, CellFactor;
    float Voxel, Distance;
  };
  const TCase Cases[] = {{3, 1, 1.0f, 2.0f}, {5, 3, 0.5f, 3.0f}, {4, 2, 0.25f, 1.0f}};
  for (const TCase& c : Cases) {
    SCOPED_TRACE("steps " + std::to_string(c.Steps) + " distance " + std::to_string(c.Distance));
    TTestPlatform P;
    TQGM_MeshManagerEntry* Shapes[2] = {P.NewMesh(TunnelBlock()), P.NewMesh(Cup())};
    std::vector<TQGM_Part*> Parts;
    for (int i = 0; i < 6; ++i)
      Parts.push_back(P.Add(Shapes[i % 2], TurnedZ(0.3f * static_cast<float>(i), 10.0f * i, 5, 0)));
    const TThreadRun Run = RunThread(Parts, 45, 80, [&](TCalculationThread_2DPacking& T) {
      T.Distance = c.Distance;
      T.ZRotationSteps = c.Steps;
      T.CellFactor = c.CellFactor;
      T.VoxelSize = c.Voxel;
    });
    EXPECT_EQ(Run.State, 1) << Run.Text;
    ASSERT_EQ(Run.Placed.size(), Parts.size());
    // Each part's faces in the plane, as three corners each.
    std::vector<std::vector<std::array<TVector3f, 3>>> Faces;
    for (TQGM_Part* Part : Parts) {
      Faces.emplace_back();
      TQGM_VirtualMesh& Mesh = *Part->GetMeshEntry()->GetMesh();
      for (std::int32_t f = 0; f < Mesh.GetFaceCount(); ++f) {
        const TQGM_FaceNodes N = QGM_GetFaceNodes(Mesh.GetFace(f));
        std::array<TVector3f, 3> T;
        for (int k = 0; k < 3; ++k) {
          float Q[3] = {N[k]->x, N[k]->y, N[k]->z};
          Part->Matrix.TransformPoint(Q[0], Q[1], Q[2]);
          T[static_cast<std::size_t>(k)] = {Q[0], Q[1], 0};
        }
        Faces.back().push_back(T);
      }
    }
    // Triangles in the plane: 0 when one holds a corner of the other, else
    // the least distance of their edges.
    auto Inside = [](const TVector3f& Q, const std::array<TVector3f, 3>& T) {
      double Sides[3];
      for (int k = 0; k < 3; ++k) {
        const TVector3f &A = T[static_cast<std::size_t>(k)], &B = T[static_cast<std::size_t>((k + 1) % 3)];
        Sides[k] = (static_cast<double>(B[0]) - A[0]) * (Q[1] - A[1]) - (static_cast<double>(B[1]) - A[1]) * (Q[0] - A[0]);
      }
      return (Sides[0] > 0 && Sides[1] > 0 && Sides[2] > 0) || (Sides[0] < 0 && Sides[1] < 0 && Sides[2] < 0);
    };
    auto TriangleDistance = [&](const std::array<TVector3f, 3>& A, const std::array<TVector3f, 3>& B) {
      for (const TVector3f& Q : A)
        if (Inside(Q, B)) return 0.0f;
      for (const TVector3f& Q : B)
        if (Inside(Q, A)) return 0.0f;
      float D = 1e30f;
      for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) D = std::min(D, SegmentDistance(A[i], A[(i + 1) % 3], B[j], B[(j + 1) % 3]));
      return D;
    };
    for (std::size_t i = 0; i < Parts.size(); ++i)
      for (std::size_t j = i + 1; j < Parts.size(); ++j) {
        float D = 1e30f;
        for (const auto& A : Faces[i])
          for (const auto& B : Faces[j]) D = std::min(D, TriangleDistance(A, B));
        EXPECT_GE(D, c.Distance - 1e-3f) << i << " " << j;
      }
  }
}

}  // namespace
