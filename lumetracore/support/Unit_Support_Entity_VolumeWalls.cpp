// The structure walls of a STRUCTURE volume (TEntity_Volume): contour walls
// along the footprint at growing insets and a raster of hatch walls inside
// it (optionally cut into fragments), each turned into mesh faces by the
// entity's structure builder.
#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"
#include "Unit_GenericRecordBuffer.h"
#include "Unit_Local.h"
#include "Unit_Progress.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_QuadTree.h"
#include "Unit_SimplePositionCalculation.h"
#include "Unit_Support_Entity_Volume.h"
#include "Unit_Support_VolumeValues.h"
#include "Unit_Tree.h"

using namespace structure_vector;
using namespace volume_values;

namespace {

constexpr const char* kModule = "Unit_Support_Entity_Volume";
// Lengths, heights and the stand angle count as zero at or below this.
constexpr double kEps = 1e-4;
const TVector3f kUp = {0, 0, 1};

// The clamp comes before the cast because converting a double outside the int32 range is
// undefined. In the default rounding mode halves go to the even neighbour, so 2.5 gives 2.
std::int32_t Nearest(double X) {
  return static_cast<std::int32_t>(std::nearbyint(std::clamp(X, -2147483647.0, 2147483647.0)));
}

}  // namespace

// Gives the sideways lean per unit of height at P, pointing away from the centre of the outline's
// box. It grows from 0 at the centre to tan(StandAngle) at half the box diagonal and stays there
// beyond. With a diagonal of 100, a point 25 from the centre gets t = 2 * 25 / 100 = 0.5.
TVector3f TEntity_Volume::StandOffset(const TVector3f& P) const {
  if (!(std::fabs(StandAngle) > kEps) || OutlinePointTree == nullptr) return {0, 0, 0};
  TOutbox Box;
  OutlinePointTree->GetOutbox(Box);
  const TVector3f Lo = {Box.Lower[0], Box.Lower[1], Box.Lower[2]};
  const TVector3f Hi = {Box.Upper[0], Box.Upper[1], Box.Upper[2]};
  const TVector3f C = Lerp(Lo, Hi, 0.5);
  TVector3f D = VectorSub3f(P, C);
  D[2] = 0;
  const double Diagonal = Dist(Lo, Hi);
  const double t = Diagonal > 0 ? std::clamp(2 * VectorLength3f(D) / Diagonal, 0.0, 1.0) : 0.0;
  if (VectorLength3f(D) > kEps) D = Unit(D);
  return VectorScaled3f(D, static_cast<float>(t * std::tan(StandAngle)));
}

// ScratchFaces is a member used as working storage, emptied first so that no face of an earlier
// probe takes part. The default tree is asked only when the preferred one is null or has no face
// on the vertical line through P.
TVector3f TEntity_Volume::LiftToPart(const TVector3f& P, double TopGap) {
  ScratchFaces.Clear();
  if (Builder.PreferredTree != nullptr)
    Builder.PreferredTree->CollectFacesAlongLine(P, kUp, &ScratchFaces);
  if (ScratchFaces.Count() == 0 && Builder.DefaultTree != nullptr)
    Builder.DefaultTree->CollectFacesAlongLine(P, kUp, &ScratchFaces);
  TVector3f Hit, Normal;
  TTree::RayCastFaceList(Hit, Normal, P, kUp, {0, 0, -1}, &ScratchFaces, 1, false);
  ScratchFaces.Clear();
  Hit[2] = static_cast<float>(Hit[2] - TopGap);
  return Hit;
}

// Fills both splines with matching points: Top holds the points lifted to the part, Lean the
// sideways shift per unit of height at the same index.
void TEntity_Volume::BuildWallSegment(TNaturalCubicSpline& Top, TNaturalCubicSpline& Lean, const TVector3f& A,
                                      const TVector3f& B, double Step, double TopGap, double BaseLength) {
  Top.Clear();
  Lean.Clear();
  const TVector3f A1 = LiftToPart(A, TopGap), B1 = LiftToPart(B, TopGap);
  // With W = 10, BaseLength = 6 and A1 at height 20, S is (10 - 6) * 0.5 / 20 = 0.1 long; over 20
  // units of height each end moves in by 2, which leaves 6. It stays zero when the wall is no
  // longer than BaseLength.
  TVector3f S = {0, 0, 0};
  TVector3f V = VectorSub3f(B1, A1);
  V[2] = 0;
  const double W = VectorLength3f(V);
  // A wall base of BaseLength: the ends lean inward per unit of height.
  if (W > BaseLength && A1[2] > kEps) S = VectorScaled3f(V, static_cast<float>((W - BaseLength) * 0.5 / (A1[2] * W)));
  Top.AddPoint(A1, 1.0);
  Lean.AddPoint(VectorAdd3f(StandOffset(A1), S), 1.0);
  // A distance of 10 with Step 3 gives n = 3 and inner points at 1/3 and 2/3. The Step of 1.0e308
  // that the fragment code passes gives n = 0 and leaves just the two ends. The limit of 1e6
  // bounds the number of probes.
  const std::int32_t n = Step > 0 ? Nearest(std::min(Dist(A1, B1) / Step, 1e6)) : 0;
  for (std::int32_t i = 1; i < n; ++i) {
    const TVector3f Q = LiftToPart(Lerp(A1, B1, double(i) / n), TopGap);
    Top.AddPoint(Q, 1.0);
    Lean.AddPoint(StandOffset(Q), 1.0);
  }
  Top.AddPoint(B1, 1.0);
  // S points from A to B, so it is added at A and subtracted at B to move both ends inward. Inner
  // points carry the stand offset alone.
  Lean.AddPoint(VectorSub3f(StandOffset(B1), S), 1.0);
  Top.Calculate();
  Lean.Calculate();
}

void TEntity_Volume::AppendWall(TQGM_VirtualMesh* Mesh, TNaturalCubicSpline& Top, TNaturalCubicSpline& Lean,
                                std::int32_t SegmentCount) {
  // A wall shorter than half the accuracy rounds to zero segments, hence the lower bound of one.
  Builder.Build(&Top, &Lean, std::max(SegmentCount, 1));
  Builder.AppendTo(Mesh);
  Builder.FreeResult();
}

// Ring c lies at inset c * Cd, so a count of 3 and a distance of 1 give 0, 1 and 2. The points
// take their height from the outline and are not lifted to the part as hatch walls are.
void TEntity_Volume::BuildContourWalls(TQGM_VirtualMesh* Mesh) {
  const std::int32_t Cc = IntegerOf(Values, "volume_contour_count", 1);
  const double Cd = DoubleOf(Values, "volume_contour_distance", 1);
  TNaturalCubicSpline Top, Lean;
  for (std::int32_t c = 0; c < Cc; ++c) {
    TQGS_Slice Footprint;
    BuildFootprint(&Footprint, c * Cd);
    // The first inset with nothing left ends the whole method, not just this ring.
    if (Footprint.GetContourCount() == 0 || Footprint.GetPointCount() == 0) return;
    for (std::int32_t k = 0; k < Footprint.GetContourCount(); ++k) {
      const TQGS_SlicePolyline* Contour = Footprint.GetContour(k);
      if (Contour->count < 2) continue;
      Top.Clear();
      Lean.Clear();
      TVector3f Previous{};
      for (std::int32_t i = 0; i < Contour->count; ++i) {
        const TQGS_SlicePoint* Q = Footprint.GetContourPoint(Contour, i);
        const TVector3f P = {Q->x, Q->y, OutlineZ(Q->x, Q->y)};
        Top.AddPoint(P, 1.0);
        Lean.AddPoint(StandOffset(P), 1.0);
        if (i > 0) AddSegment(P, Previous);
        Previous = P;
      }
      Top.Calculate();
      Lean.Calculate();
      AppendWall(Mesh, Top, Lean, Contour->count - 1);
    }
  }
}

// Sorted crossings alternate between entering and leaving the area, so each pair bounds a stretch
// inside it. Crossings at 0, 4, 6 and 10 give the pieces 0 to 4 and 6 to 10, and the hole between
// them stays open. An unpaired last crossing is ignored.
std::vector<std::pair<TVector3f, TVector3f>> TEntity_Volume::HatchPieces(TQGS_Slice& Area, const TVector3f& Origin,
                                                                         const TVector3f& Direction,
                                                                         double SortAngle) {
  TGenericRecordBuffer Crossings(sizeof(TVector3f), 64);
  Area.CollectLineIntersections(Origin, Direction, Crossings);
  std::vector<TVector3f> Points;
  for (std::int32_t i = 0; i < Crossings.Count; ++i) Points.push_back(*static_cast<TVector3f*>(Crossings.GetRecord(i)));
  if (Points.size() > 1) SortPointsAlongAngle(Points, 0, static_cast<std::int32_t>(Points.size()) - 1, SortAngle);
  std::vector<std::pair<TVector3f, TVector3f>> Pieces;
  for (std::size_t i = 0; i + 1 < Points.size(); i += 2) {
    TVector3f P = Points[i], Q = Points[i + 1];
    P[2] = OutlineZ(P[0], P[1]);
    Q[2] = OutlineZ(Q[0], Q[1]);
    Pieces.emplace_back(P, Q);
  }
  return Pieces;
}

// In pass k, Size[k] is the width of a cell across the hatch lines and Size[1 - k] the length of a
// fragment along them. Fragments are counted from each line's Origin rather than from the start of
// a piece, so gaps line up between neighbouring lines even where the area's edge is slanted.
void TEntity_Volume::BuildFragmentCells(TQGM_VirtualMesh* Mesh, TSimplePositionCalculation& Grid,
                                        TQGS_Slice& HatchArea, TProgressHandler* Progress) {
  LUM_ASSERT(OutlinePointTree != nullptr, kModule);
  const double Size[2] = {DoubleOf(Values, "volume_fragment_x", 10), DoubleOf(Values, "volume_fragment_y", 10)};
  const double G = DoubleOf(Values, "volume_fragment_gap", 3);
  const double H = std::max(DoubleOf(Values, "volume_hatch_distance", 2), 0.1);
  const double Rot = DoubleOf(Values, "volume_structure_rotation", 0);
  const double Acc = std::max(DoubleOf(Values, "volume_structure_accuracy", 1), 0.1);
  const double Shrink[2] = {DoubleOf(Values, "volume_fragment_shrinking_x", 100),
                            DoubleOf(Values, "volume_fragment_shrinking_y", 100)};
  const double Offset[2] = {static_cast<float>(DoubleOf(Values, "volume_fragment_offset_x", 0)),
                            static_cast<float>(DoubleOf(Values, "volume_fragment_offset_y", 0))};
  const bool UseY = Yes(Values, "volume_connection_use_y");
  TNaturalCubicSpline Top, Lean;
  for (int k = 0; k < 2; ++k) {
    const TVector3f D = {static_cast<float>(std::sin(k * M_PI / 2 + Rot)),
                         static_cast<float>(-std::cos(k * M_PI / 2 + Rot)), 0};
    TVector3f S = Grid.StartCorner();
    const TVector3f E = k == 0 ? Grid.UCorner() : Grid.VCorner();
    // This replaces both connection settings in the builder, so it has to follow the walls of the
    // first direction.
    if (k == 1 && UseY) {
      TStructureBuilder::ReadConnectionParameters(Builder.DownConnection, "volume_connection_y_", &Values, false,
                                                  Builder.PeriodWidth);
      TStructureBuilder::ReadConnectionParameters(Builder.TopConnection, "volume_connection_y_", &Values, false,
                                                  Builder.PeriodWidth);
    }
    const double Len = Dist(E, S);
    if (!(Len > kEps)) continue;
    const TVector3f A = Unit(VectorSub3f(E, S));
    const double Period = Size[1 - k] + G;
    while (Dot(A, VectorSub3f(E, S)) > 0) {
      if (Progress != nullptr) Progress->SetProgress(15 + Nearest(((k + 1) - Dist(E, S) / Len) * 85 * 0.5), "");
      CheckCancel();
      // With offset 0, size 10 and spacing 2 the lines lie at 0, 2, 4, 6, 8 and 10. An offset of
      // -3 widens the cell at both ends, to -3 up to 13, while a positive one only moves the first
      // line.
      for (double s = Offset[k]; s <= std::max(-Offset[k], 0.0) + Size[k]; s += H) {
        const TVector3f Origin = Along(S, A, s);
        for (const auto& [P, Q] : HatchPieces(HatchArea, Origin, D, (1 - k) * M_PI / 2 - Rot)) {
          TVector3f U = VectorSub3f(Q, P);
          U[2] = 0;
          const double L = VectorLength3f(U);
          if (!(L > kEps)) continue;
          U = Unit(U);
          TVector3f PO = VectorSub3f(P, Origin);
          PO[2] = 0;
          const double d = VectorLength3f(PO) / Period;
          // With fragments of 10, a gap of 3 and P at 20 from Origin, d is 20 / 13 = 1.54. Pass 1
          // counts away from Origin and gets -7, pass 0 counts back towards it and gets -6 + 3 =
          // -3. Both describe the fragment lying 13 to 23 from Origin; the part before P is
          // clipped below.
          const double t0 = k == 1 ? Period * (std::floor(d) - d) : Period * (d - std::ceil(d)) + G;
          for (double t = t0; t < L; t += Period) {
            const double t1 = std::max(t, 0.0), t2 = std::min(t + Size[1 - k], L);
            if (!(t1 < t2)) continue;
            TVector3f a = Along(P, U, t1), b = Along(P, U, t2);
            a[2] = OutlineZ(a[0], a[1]);
            b[2] = OutlineZ(b[0], b[1]);
            BuildWallSegment(Top, Lean, a, b, 1.0e308, 0.0001, Shrink[k]);
            AppendWall(Mesh, Top, Lean, Nearest(Dist(a, b) / Acc));
            TVector3f First, Last;
            Top.GetPoint(First, 0);
            Top.GetPoint(Last, 1);
            AddSegment(First, Last);
          }
        }
      }
      S = Along(S, A, Size[k] + G);
    }
  }
}

// The order of steps matters because the builder's settings are shared: contour walls use the
// plain top distance and the connection height, and only then is the builder changed for the hatch
// walls.
void TEntity_Volume::BuildStructure(TQGM_VirtualMesh* Mesh, TProgressHandler* Progress) {
  LUM_ASSERT(OutlinePointTree != nullptr, kModule);
  LUM_ASSERT(Mesh != nullptr, kModule);
  const double Dt = DoubleOf(Values, "volume_distance_top", 0);
  const double Ht = DoubleOf(Values, "volume_top_layer_height", 0.5);
  const double Rot = DoubleOf(Values, "volume_structure_rotation", 0);
  const double Acc = std::max(DoubleOf(Values, "volume_structure_accuracy", 1), 0.1);
  const double H = std::max(DoubleOf(Values, "volume_hatch_distance", 2), 0.1);
  const bool FragmentsOn = Yes(Values, "volume_fragment");
  const double X = DoubleOf(Values, "volume_fragment_x", 10);
  const double G = DoubleOf(Values, "volume_fragment_gap", 3);
  const std::int32_t Fill = ItemOf(Values, "volume_fill_strategy", VOLUME_FILL_XY);
  const double Cd = DoubleOf(Values, "volume_contour_distance", 1);
  const std::int32_t Cc = IntegerOf(Values, "volume_contour_count", 1);
  const double Rd = DoubleOf(Values, "volume_raster_distance", 0);
  const double Sx = DoubleOf(Values, "volume_fragment_shrinking_x", 100);
  const bool UseY = Yes(Values, "volume_connection_use_y");
  const double ConnectHeight = DoubleOf(Values, "volume_structure_connect_height", 1);
  const double Pin =
      ItemOf(Values, "volume_pin_type", VOLUME_PIN_CROSS) != VOLUME_PIN_NONE ? ConnectHeight : 0.0;

  TSimplePositionCalculation Grid(RasterBox, static_cast<float>(H), static_cast<float>(H), static_cast<float>(Rot));
  Builder.DistanceTop = Dt;
  Builder.TopConnection.Height = ConnectHeight;
  BuildContourWalls(Mesh);
  Builder.MinFinFragment = Builder.FinWidth;
  if (Yes(Values, "volume_plate")) {
    // With a plate, hatch walls end lower and without a connection height. Top distance 0, pin 1,
    // layer 0.5 and plate distance 0 give 1.5.
    Builder.DistanceTop = Dt + Pin + Ht + DoubleOf(Values, "volume_plate_structure_distance", 0);
    Builder.TopConnection.Height = 0;
  }
  TQGS_Slice HatchArea;
  // The hatch area starts Rd inside the innermost contour wall: 3 contours at distance 1 and Rd =
  // 0.5 give an inset of 2.5.
  BuildFootprint(&HatchArea, std::max(Cc - 1, 0) * Cd + Rd);
  Builder.FragmentsOn = false;
  if (FragmentsOn && Fill == VOLUME_FILL_XY) {
    BuildFragmentCells(Mesh, Grid, HatchArea, Progress);
    return;
  }
  // Any strategy other than XY and Y yields no hatch walls. As XY with fragments has already
  // returned, the fragment branch below serves the Y strategy alone.
  const int Directions = Fill == VOLUME_FILL_XY ? 2 : Fill == VOLUME_FILL_Y ? 1 : 0;
  TNaturalCubicSpline Top, Lean;
  for (int k = 0; k < Directions; ++k) {
    const TVector3f D = {static_cast<float>(std::sin(k * M_PI / 2 + Rot)),
                         static_cast<float>(-std::cos(k * M_PI / 2 + Rot)), 0};
    const std::int32_t n = k == 0 ? Grid.CountU : Grid.CountV;
    if (k == 1 && UseY) {
      TStructureBuilder::ReadConnectionParameters(Builder.DownConnection, "volume_connection_y_", &Values, false,
                                                  Builder.PeriodWidth);
      TStructureBuilder::ReadConnectionParameters(Builder.TopConnection, "volume_connection_y_", &Values, false,
                                                  Builder.PeriodWidth);
    }
    for (std::int32_t i = 1; i <= n; ++i) {
      if (Progress != nullptr) Progress->SetProgress(15 + Nearest((double(i) / n + k) * 85 * 0.5), "");
      CheckCancel();
      const TVector3f Origin = k == 0 ? Grid.GridPoint(i, 0) : Grid.GridPoint(0, i);
      for (const auto& [P, Q] : HatchPieces(HatchArea, Origin, D, (1 - k) * M_PI / 2 - Rot)) {
        if (!FragmentsOn) {
          BuildWallSegment(Top, Lean, P, Q, Acc, 0.0001, Sx);
          AppendWall(Mesh, Top, Lean, Nearest(Top.Length() / Acc));
          TVector3f First, Last;
          Top.GetPoint(First, 0);
          Top.GetPoint(Last, 1);
          AddSegment(First, Last);
          continue;
        }
        TVector3f V = VectorSub3f(Q, P);
        // L is measured across the builder's Down direction, so X and G are lengths in plan even
        // on a sloping piece. Fragments start at the piece's own end here: for X = 10, G = 3 and L
        // = 30 they cover 0 to 10, 13 to 23 and 26 to 30.
        V = VectorSub3f(V, VectorScaled3f(Builder.Down, static_cast<float>(Dot(V, Builder.Down))));
        const double L = VectorLength3f(V);
        if (!(L > kEps) || !(X + G > 0)) continue;
        for (double t = 0; t < L; t += X + G) {
          const TVector3f a = Lerp(P, Q, t / L), b = Lerp(P, Q, std::min((t + X) / L, 1.0));
          BuildWallSegment(Top, Lean, a, b, 1.0e308, 0.0001, Sx);
          AppendWall(Mesh, Top, Lean, Nearest(Top.Length() / Acc));
          TVector3f First, Last;
          Top.GetPoint(First, 0);
          Top.GetPoint(Last, 1);
          AddSegment(First, Last);
        }
      }
    }
  }
}
