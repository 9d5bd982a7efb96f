// Fence builders: clipping windows, connection teeth, pattern classes, rows
// and platform hatches, drawn into a mesh builder over the unit cell
// (u, v) -> (u, 0, v).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "Unit_Assert.h"
#include "Unit_GS_WiredFenceBuilder.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_Support_StructureBuilder.h"

namespace {

// Checks the fence builders by what they leave behind: face areas, vertex positions and the flags
// on the builder. Single cells are drawn on the unit square in the x-z plane, so u reads directly
// as x, v as z, and an area is a fraction of the cell. Window, corners, flags and connection are
// state of the builder and have to be set before the draw call that uses them.
TVector3f Pos(const TMeshBuilderVertex* V) { return {V->x, V->y, V->z}; }

double FaceArea(const TMeshBuilder& M, std::int32_t f) {
  const TMeshBuilderFace* F = M.GetFace(f);
  const TVector3f A = Pos(F->Vertex[0]), B = Pos(F->Vertex[1]), C = Pos(F->Vertex[2]);
  return 0.5 * VectorLength3f(VectorCross3f(VectorSub3f(B, A), VectorSub3f(C, A)));
}

// Area of the faces from First on.
double Area(const TMeshBuilder& M, std::int32_t First = 0) {
  // Starting at First measures just the faces added since the caller noted the face count, when
  // several draws share one mesh.
  double A = 0;
  for (std::int32_t f = First; f < M.GetFaceCount(); ++f) A += FaceArea(M, f);
  return A;
}

void UnitCell(TFenceBuilder& F) { F.SetCorners({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}); }

// Mesh is declared before Fence because members are destroyed in reverse order: the builder is
// given the mesh's address and must not outlive it.
struct TCell {
  TMeshBuilder Mesh;
  std::unique_ptr<TFenceBuilder> Fence;
  explicit TCell(std::uint8_t Type, double RelW = 0.25, double RelH = 0.25) {
    TStructureBuilder B;
    B.StructureType = Type;
    B.RelIntervalWidth = RelW;
    B.RelIntervalHeight = RelH;
    Fence = CreateFenceBuilder(B, &Mesh);
    UnitCell(*Fence);
  }
};

}  // namespace

TEST(SupportFences, StructureCodesPickTheFiveClasses) {
  const struct {
    std::uint8_t Code;
    const char* Name;
  } Cases[] = {{0, "wired"}, {1, "round"}, {2, "sinus"}, {3, "thin"}, {4, "lumetra"}, {7, "thin"}};
  for (const auto& C : Cases) {
    TCell Cell(C.Code);
    TFenceBuilder* F = Cell.Fence.get();
    // The first cast that succeeds gives the name, so a class derived from another one in this
    // chain has to be asked before its base.
    const std::string Name = dynamic_cast<TWiredFenceBuilder*>(F)       ? "wired"
                             : dynamic_cast<TRoundFenceBuilder*>(F)     ? "round"
                             : dynamic_cast<TSinusWaveFenceBuilder*>(F) ? "sinus"
                             : dynamic_cast<TLumetraFenceBuilder*>(F)   ? "lumetra"
                             : dynamic_cast<TThinLineFenceBuilder*>(F)  ? "thin"
                                                                         : "?";
    EXPECT_EQ(Name, C.Name) << int(C.Code);
  }
}

TEST(SupportFences, WindowsCutCellsWithoutSeams) {
  // Each pattern drawn whole equals the sum of its three windowed pieces;
  // the middle window keeps only the middle half of the cell.
  for (const std::uint8_t Type : {0, 1, 2, 3, 4}) {
    TCell Whole(Type);
    Whole.Fence->DrawPattern();
    const double Full = Area(Whole.Mesh);
    // Without this lower bound a pattern that draws nothing would pass the comparison below as 0 =
    // 0.
    EXPECT_GT(Full, 0.1) << int(Type);
    EXPECT_LE(Full, 1 + 1e-5) << int(Type);
    TCell Parts(Type);
    double Sum = 0;
    for (const auto& W : {std::pair<float, float>{0, 0.25f}, {0.25f, 0.75f}, {0.75f, 1}}) {
      const std::int32_t First = Parts.Mesh.GetFaceCount();
      Parts.Fence->SetWindow(W.first, W.second, 0, 1);
      // The corners stand for the whole cell, not for the window, so they are the same for each
      // piece and x can be held against the window's u limits.
      UnitCell(*Parts.Fence);
      Parts.Fence->DrawPattern();
      Sum += Area(Parts.Mesh, First);
      for (std::int32_t f = First; f < Parts.Mesh.GetFaceCount(); ++f)
        for (int k = 0; k < 3; ++k) {
          const float X = Parts.Mesh.GetFace(f)->Vertex[k]->x;
          EXPECT_GE(X, W.first - 1e-5f);
          EXPECT_LE(X, W.second + 1e-5f);
        }
    }
    EXPECT_NEAR(Sum, Full, 1e-4) << int(Type);
  }
}

TEST(SupportFences, ClosedSidesAndFlagsPerPattern) {
  const struct {
    std::uint8_t Type;
    std::uint8_t Flags;
    // True is checked against the full area 1; false asks nothing about how full the cell is.
    bool Solid;      // the cell is filled
    bool SameAsOpen; // the flags change nothing
  } Cases[] = {
      {1, 15, true, false},   // round, all sides closed
      {3, 0, true, true},     // thin line ignores flags
      {3, 15, true, true},
      {4, 15, false, true},   // lumetra ignores flags
      {0, 15, false, false},  // wired closes its openings at the sides
  };
  for (const auto& C : Cases) {
    TCell Open(C.Type), Closed(C.Type);
    Open.Fence->DrawPattern();
    Closed.Fence->Flags = C.Flags;
    Closed.Fence->DrawPattern();
    if (C.Solid) {
      EXPECT_NEAR(Area(Closed.Mesh), 1, 1e-4) << int(C.Type);
    }
    if (C.SameAsOpen) {
      EXPECT_NEAR(Area(Closed.Mesh), Area(Open.Mesh), 1e-6) << int(C.Type);
    } else {
      EXPECT_GT(Area(Closed.Mesh), Area(Open.Mesh) + 1e-3) << int(C.Type);
    }
  }
}

TEST(SupportFences, ConnectionTeethRepeatCountTimesAndTouchAtRelativeWidthHalf) {
  const struct {
    std::uint8_t Kind;
    std::int32_t Count;
    // The area holds for both bands, each 1 high. With Count 2 and RelWidth 0.1 a trapeze tooth is
    // 0.5 wide at the broad end and 0.1 at the narrow end, so 0.3 in area and 0.6 for two. A
    // RelGap of 0.1 cuts the broad end to 0.4, which leaves 0.25 per tooth and 0.5 in all.
    double RelWidth, RelGap, TopArea;
  } Cases[] = {
      {CONNECTION_TRAPEZE, 3, 0.5, 0, 1.0},           // HW = 1/6, HG = 0: the teeth touch
      {CONNECTION_TRAPEZE, 2, 0.1, 0, 0.5 * (0.5 + 0.1) * 2},
      {CONNECTION_TRIANGLE, 4, 0.5, 0, 0.5},
      {CONNECTION_TRIANGLE, 0, 0.5, 0, 0},            // no teeth at all
      {CONNECTION_SOLID, 0, 0.5, 0, 1},
      {CONNECTION_BREAKING, 1, 0.2, 0, 0.6},         // two trapezes meeting at v = 0.5
      {CONNECTION_TRAPEZE, 2, 0.1, 0.1, 2 * 0.5 * (0.4 + 0.1)},
  };
  for (const auto& C : Cases) {
    // The fence pattern is not drawn here, so each mesh holds its connection band alone.
    TCell Top(3), Bottom(3);
    for (TCell* Cell : {&Top, &Bottom}) {
      Cell->Fence->Connection.Kind = C.Kind;
      Cell->Fence->Connection.Count = C.Count;
      Cell->Fence->Connection.RelWidth = C.RelWidth;
      Cell->Fence->Connection.RelGap = C.RelGap;
    }
    Top.Fence->DrawTopConnection();
    Bottom.Fence->DrawBottomConnection();
    EXPECT_NEAR(Area(Top.Mesh), C.TopArea, 1e-4) << int(C.Kind) << " " << C.Count;
    EXPECT_NEAR(Area(Bottom.Mesh), C.TopArea, 1e-4) << int(C.Kind) << " " << C.Count;
    // The narrow end of the top band is at v = 1 (the part), of the bottom band at v = 0.
    if (C.Kind == CONNECTION_TRIANGLE && C.Count > 0) {
      // A triangle ends in one point, so the set of x values at the narrow end has one entry per
      // tooth, however many corners share the tip.
      std::set<float> TopTips, BottomTips;
      for (std::int32_t f = 0; f < Top.Mesh.GetFaceCount(); ++f)
        for (int k = 0; k < 3; ++k)
          if (Top.Mesh.GetFace(f)->Vertex[k]->z > 0.99f) TopTips.insert(Top.Mesh.GetFace(f)->Vertex[k]->x);
      for (std::int32_t f = 0; f < Bottom.Mesh.GetFaceCount(); ++f)
        for (int k = 0; k < 3; ++k)
          if (Bottom.Mesh.GetFace(f)->Vertex[k]->z < 0.01f) BottomTips.insert(Bottom.Mesh.GetFace(f)->Vertex[k]->x);
      EXPECT_EQ(TopTips.size(), static_cast<std::size_t>(C.Count));
      EXPECT_EQ(BottomTips, TopTips);
    }
  }
}

TEST(SupportFences, ShortLastRowsAreSolidAndMiddleOnesCloseThreeSides) {
  // A 1-wide region of height H with rows one unit high.
  const struct {
    double H;
    std::uint8_t LastFlags;
    // A negative value means that the area is not checked and LastFlags is compared instead.
    double LastRowArea;  // area above z = floor(H)
  } Cases[] = {
      {2.1, 0, 0.1},   // a last row under 0.2 of a cell is solid
      {2.5, 7, -1},    // 0.2 .. 0.8: left, right and top closed
      {2.9, 4, -1},    // above 0.8: top closed
  };
  for (const auto& C : Cases) {
    TMeshBuilder Mesh;
    TStructureBuilder B;
    B.StructureType = STRUCTURE_WIRED;
    B.PeriodHeight = 1;
    B.RelIntervalWidth = B.RelIntervalHeight = 0.5;
    auto Fence = CreateFenceBuilder(B, &Mesh);
    const float H = static_cast<float>(C.H);
    TVector3f Q[4] = {{0, 0, 0}, {1, 0, 0}, {0, 0, H}, {1, 0, H}};
    // The call changes the phase and leaves in it the part of a row reached at the top: from 0, a
    // height of 2.5 with rows of 1 gives 0.5.
    double Phase = 0;
    B.RenderPatternRows(*Fence, Q, Phase, 1.0, {0.5f, 0, H});
    EXPECT_NEAR(Phase, C.H - std::floor(C.H), 1e-5);
    if (C.LastRowArea >= 0) {
      double Above = 0;
      for (std::int32_t f = 0; f < Mesh.GetFaceCount(); ++f) {
        const TMeshBuilderFace* F = Mesh.GetFace(f);
        // Only faces lying wholly in the last row count. The 2 is floor(H) for 2.1, the one case
        // that gets here; the row is 1 wide and 0.1 high.
        if (F->Vertex[0]->z > 2 - 1e-5f && F->Vertex[1]->z > 2 - 1e-5f && F->Vertex[2]->z > 2 - 1e-5f)
          Above += FaceArea(Mesh, f);
      }
      EXPECT_NEAR(Above, C.LastRowArea, 1e-4) << C.H;
    } else {
      // The flags still on the builder are those of the row drawn last, so they can be read after
      // the call.
      EXPECT_EQ(Fence->Flags, C.LastFlags) << C.H;
    }
    for (std::int32_t f = 0; f < Mesh.GetFaceCount(); ++f)
      for (int k = 0; k < 3; ++k) EXPECT_LE(Mesh.GetFace(f)->Vertex[k]->z, H + 1e-4f);
  }
}

TEST(SupportFences, PlatformHatchesAddHalfTheOddCountOnEachSide) {
  const struct {
    std::int32_t Count;
    // Each side gets (Count - 1) / 2 hatches, rounded down: 2 gives none, like 1, while 5 gives
    // two, at 0.1 and 0.2.
    std::set<int> Offsets;  // y offsets in hundredths
  } Cases[] = {{1, {0}}, {2, {0}}, {3, {-10, 0, 10}}, {5, {-20, -10, 0, 10, 20}}};
  for (const auto& C : Cases) {
    TMeshBuilder Mesh;
    TStructureBuilder B;
    auto Fence = CreateFenceBuilder(B, &Mesh);
    Fence->Connection.Kind = CONNECTION_SOLID;
    Fence->Connection.HatchCount = C.Count;
    Fence->Connection.HatchDistance = 0.1;
    UnitCell(*Fence);
    // The band itself lies at y = 0, so offset 0 turns up for each count, and alone for 1 and 2.
    Fence->DrawBottomConnection();
    B.AddPlatformHatches(*Fence);
    std::set<int> Seen;
    // The index is |y| in tenths, so three entries reach to 0.2; a case with more hatches needs a
    // longer array.
    double Highest[3] = {0, 0, 0};  // per |offset| 0, 1, 2
    for (std::int32_t f = 0; f < Mesh.GetFaceCount(); ++f)
      for (int k = 0; k < 3; ++k) {
        const TMeshBuilderVertex* V = Mesh.GetFace(f)->Vertex[k];
        const int Y = static_cast<int>(std::lround(V->y * 100));
        Seen.insert(Y);
        Highest[std::abs(Y) / 10] = std::max(Highest[std::abs(Y) / 10], double(V->z));
      }
    EXPECT_EQ(Seen, C.Offsets) << C.Count;
    if (C.Count == 5) {
      // From the full height of 1 each step outward loses 0.3.
      EXPECT_NEAR(Highest[1], 0.7, 1e-5);
      EXPECT_NEAR(Highest[2], 0.4, 1e-5);  // the outermost keeps 40 %
    }
  }
}

TEST(SupportFences, FittedCornersMapTheWindowOntoThePanel) {
  TMeshBuilder Mesh;
  TStructureBuilder B;
  auto Fence = CreateFenceBuilder(B, &Mesh);
  Fence->SetWindow(0.25f, 0.75f, 0.2f, 0.9f);
  const TVector3f B0 = {0, 0, 0}, B1 = {2, 0, 0.5f}, T0 = {0, 0, 3}, T1 = {2, 0, 3.2f};
  // The four points belong to the window's corners, not the cell's, so the cell has to extend
  // beyond the panel for u 0.25 to 0.75 to span it.
  Fence->FitCorners(B0, B1, T0, T1, true);
  const struct {
    double u, v;
    TVector3f P;
  } Cases[] = {{0.25, 0.2, B0}, {0.75, 0.2, B1}, {0.25, 0.9, T0}, {0.75, 0.9, T1}};
  for (const auto& C : Cases) {
    const TVector3f P = Fence->MapPoint(C.u, C.v);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(P[k], C.P[k], 0.004) << C.u << " " << C.v;
  }
}

TEST(SupportFences, EmptyWindowsAndNonFiniteCornersAreAssertions) {
  TMeshBuilder Mesh;
  TStructureBuilder B;
  auto Fence = CreateFenceBuilder(B, &Mesh);
  EXPECT_THROW(Fence->SetWindow(0.5f, 0.5f, 0, 1), EAssertionFailed);
  EXPECT_THROW(Fence->SetWindow(0, 1, 0.7f, 0.2f), EAssertionFailed);
  const float NaN = std::numeric_limits<float>::quiet_NaN(), Inf = std::numeric_limits<float>::infinity();
  // The bad value sits in the first corner's x here and in the last corner's y below, so testing
  // one corner or axis is not enough.
  EXPECT_THROW(Fence->SetCorners({NaN, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}), EAssertionFailed);
  EXPECT_THROW(Fence->SetCorners({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, Inf, 1}), EAssertionFailed);
  EXPECT_EQ(Mesh.GetFaceCount(), 0);
}
