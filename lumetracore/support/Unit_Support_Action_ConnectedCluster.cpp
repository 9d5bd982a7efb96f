/*
 * Turns one cluster into a list of anchor points. CreateAnchorPoints derives a trimmed outline
 * from the cluster's contours, then collects candidates from four sources into one vector: low
 * points, thin regions, the outline walk and a grid. A single pass at the end tests them in that
 * order against the outline and the points accepted earlier, so the order of collection decides
 * which of two close candidates survives. The local helpers supply the distance lookup, the
 * vertical cast onto the cluster and the convexity test that the thin-region and outline steps
 * share.
 */
#include "Unit_Support_Action_ConnectedCluster.h"

#include <cmath>
#include <unordered_map>

#include "Unit_Assert.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGS_SingleSlice_Boolean.h"
#include "Unit_QGS_SingleSlice_Offset2D.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_Support_Cluster.h"

namespace {

constexpr const char* kModule = "Unit_Support_Action_ConnectedCluster";

// Accepted points on a uniform grid of cell Reach: "is any point within
// Reach" looks at the 27 cells around a point.
class TAcceptedPoints {
 public:
  explicit TAcceptedPoints(double Reach) : _reach(Reach) {}
  // A point at most Reach away differs by at most Reach on each axis, so its cell index differs by
  // at most one and the neighbouring cells are enough. A distance of exactly Reach counts as
  // within.
  bool AnyWithin(const TVector3f& P) const {
    const auto C = Cell(P);
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const auto It = _cells.find(Key(C[0] + dx, C[1] + dy, C[2] + dz));
          if (It == _cells.end()) continue;
          for (const TVector3f& Q : It->second)
            if (VectorLength3f(VectorSub3f(P, Q)) <= _reach) return true;
        }
    return false;
  }
  void Add(const TVector3f& P) {
    const auto C = Cell(P);
    _cells[Key(C[0], C[1], C[2])].push_back(P);
  }

 private:
  std::array<std::int64_t, 3> Cell(const TVector3f& P) const {
    return {static_cast<std::int64_t>(std::floor(P[0] / _reach)), static_cast<std::int64_t>(std::floor(P[1] / _reach)),
            static_cast<std::int64_t>(std::floor(P[2] / _reach))};
  }
  // Packs the low 21 bits of each index into one number, so -1 becomes 2097151 in its field.
  // Indices that differ by a multiple of 2^21 share a key, which costs extra comparisons but gives
  // no wrong answer, since AnyWithin measures the real distance.
  static std::int64_t Key(std::int64_t x, std::int64_t y, std::int64_t z) {
    return (x & 0x1FFFFF) | ((y & 0x1FFFFF) << 21) | ((z & 0x1FFFFF) << 42);
  }
  double _reach;
  std::unordered_map<std::int64_t, std::vector<TVector3f>> _cells;
};

// The cluster face straight above or below (X, Y) from height Z, if any.
bool CastOnCluster(const TCluster* Cluster, float X, float Y, float Z, TVector3f& Hit) {
  Hit = {X, Y, Z};
  TVector3f Normal;
  return Cluster->Tree()->CastRay(Hit, Normal, {0, 0, 1}, {0, 0, 0}, 0);
}

bool NearestEdgeConvex(const TCluster* Cluster, const TVector3f& P) {
  const TClusterEdgeRecord* R = Cluster->FindContourEdgeRecord(P);
  return R != nullptr && R->Contour != nullptr && R->Contour->IsConvex(R->Position);
}

}  // namespace

void TSupportAction_ConnectedCluster::CreateOptions() {
  TSupportAction_Abstract::CreateOptions();
  const auto Length = [&](const char* Id, const char* Caption, double Min, double Max, double Default) {
    TSupportActionOption_Double* O = AddDoubleOption(Id, Caption);
    O->Dimension = 1;
    O->Kind = "option_length";
    O->Minimum = Min;
    O->Maximum = Max;
    O->SetValue(Default);
  };
  Length("bar_area_anchor_distance", "GRIPSUPPORT_SCRIPT_ANCHOR_DISTANCE", 0.2, 1000, 4);
  TSupportActionOption_Combo* Align = AddComboOption("bar_area_anchor_alignment", "GRIPSUPPORT_SCRIPT_BARAREA_ALIGNMENT");
  Align->Kind = "option_general";
  Align->Items = {"GRIPSUPPORT_SCRIPT_BARAREA_ALIGNMENT_RECT", "GRIPSUPPORT_SCRIPT_BARAREA_ALIGNMENT_HEXA"};
  Align->Index = 1;
  Length("bar_area_offset_concave", "GRIPSUPPORT_SCRIPT_CONTUR_OFFSET_CONCAVE", 0.01, 1000, 0.4);
  Length("bar_area_offset_convex", "GRIPSUPPORT_SCRIPT_CONTUR_OFFSET_CONVEX", 0.01, 1000, 0.1);
}

void TSupportAction_ConnectedCluster::CreateAnchorPoints(TCluster* Cluster, std::vector<TVector3f>* Points) {
  LUM_ASSERT(Cluster != nullptr && Points != nullptr && Cluster->Tree() != nullptr, kModule);
  const double d = OptionNumber("bar_area_anchor_distance");
  const double Convex = OptionNumber("bar_area_offset_convex");
  TQGS_Slice Offset, Outline;
  Cluster->OffsetContours(&Offset, Convex, OptionNumber("bar_area_offset_concave"), 0.05, 0);
  RespectNeighboursInArea(Cluster, &Offset, &Outline);

  std::vector<TVector3f> Candidates;
  Cluster->CollectLowPoints(&Candidates);
  AddThinRegionPoints(Cluster, Candidates, Outline);
  AddOutlinePoints(Cluster, Candidates, Outline);

  const TOutbox& Box = Cluster->Outbox;
  const bool Hexagonal = OptionChoice("bar_area_anchor_alignment") == 1;
  const float LowZ = Box.Lower[2];
  TFastPointerList Faces(1024);
  std::int32_t Row = 0;
  // Hexagonal rows lie sin(60°) * d apart and odd rows shift by half a step. With d = 4 that is
  // 3.46 and 2, which puts the nearest points of adjacent rows 4 apart as well.
  for (double x = Box.Lower[0]; x <= Box.Upper[0]; x += Hexagonal ? std::sin(M_PI / 3) * d : d, ++Row) {
    const double Shift = Hexagonal ? (Row % 2) * d * 0.5 : 0.0;
    for (double y = Box.Lower[1] + Shift; y <= Box.Upper[1]; y += d) {
      const auto X = static_cast<float>(x), Y = static_cast<float>(y);
      // Saves ray tests: the final pass checks the outline again, so skipping this test for a zero
      // offset leaves the result unchanged.
      if (Convex != 0 && !Outline.IsPointInside(X, Y)) continue;
      Faces.Clear();
      const TVector3f Origin{X, Y, LowZ};
      Cluster->Tree()->CollectFacesAlongLine(Origin, {0, 0, 1}, &Faces);
      for (std::int32_t f = 0; f < Faces.Count(); ++f) {
        TVector3f Hit;
        double W0 = 0, W1 = 0;
        const auto* F = static_cast<const TQGM_Face*>(Faces.GetItem(f));
        if (!QGM_IntersectRayFace(F, Origin, {0, 0, 1}, Hit, W0, W1)) continue;
        if (W0 < -1e-6 || W1 < -1e-6 || W0 + W1 > 1 + 1e-6) continue;
        if (Hit[2] >= 1.0f) Candidates.push_back(Hit);
      }
    }
  }

  // Distances are spatial, so two points close in plan but far apart in height can both stay. With
  // d = 4 the reach is 2.64: grid neighbours 4 apart survive, a grid point 2 from an accepted low
  // point does not. Points already in the caller's vector are not consulted.
  TAcceptedPoints Accepted(0.66 * d);
  for (const TVector3f& P : Candidates) {
    if (!Outline.IsPointInside(P[0], P[1]) || Accepted.AnyWithin(P)) continue;
    Points->push_back(P);
    Accepted.Add(P);
  }
}

// Shrinking by 2 erases the parts narrower than 4, and growing by 2.5 brings the wide parts back
// with 0.5 to spare along straight borders. What the outline has beyond the grown shape is thin,
// and each such piece offers at most one candidate.
void TSupportAction_ConnectedCluster::AddThinRegionPoints(TCluster* Cluster, std::vector<TVector3f>& Candidates,
                                                          const TQGS_Slice& Outline) {
  if (Outline.GetContourCount() == 0) return;
  const float Roundness = static_cast<float>(M_PI / 4);
  TQGS_Slice Source, Shrunk, Grown, Both, Thin;
  Outline.CopyContoursTo(&Source, false);
  // An outline narrower than 4 on an axis has no point farther than 2 from
  // its border: the shrink leaves nothing and all of it is thin.
  TOutbox Box;
  Outline.GetOutbox(Box, nullptr);
  if (Box.Upper[0] - Box.Lower[0] >= 4.0f && Box.Upper[1] - Box.Lower[1] >= 4.0f) {
    TQGS_SingleSliceOffset2D(&Source, false, &Shrunk, false, 2.0f, Roundness, true).Calculate();
    if (Shrunk.GetContourCount() > 0)
      TQGS_SingleSliceOffset2D(&Shrunk, false, &Grown, false, 2.5f, Roundness, false).Calculate();
  }
  Outline.CopyContoursTo(&Both, false);
  Grown.CopyContoursTo(&Both, true);
  TQGS_SingleSliceBoolean(&Both, false, &Thin, false, 0.001f).Calculate();
  const float LowZ = Cluster->Outbox.Lower[2];
  for (std::int32_t c = 0; c < Thin.GetContourCount(); ++c) {
    const TQGS_SlicePolyline* Contour = Thin.GetContour(c);
    if (Contour->count < 1) continue;
    // The mean of the vertices serves as the centre, so x values of 0, 10, 10 and 0 give 5. For a
    // bent region it can miss the cluster, and the piece then yields nothing.
    double Sx = 0, Sy = 0;
    for (std::int32_t i = 0; i < Contour->count; ++i) {
      const TQGS_SlicePoint* Q = Thin.GetContourPoint(Contour, i);
      Sx += Q->x;
      Sy += Q->y;
    }
    TVector3f Hit;
    if (!CastOnCluster(Cluster, static_cast<float>(Sx / Contour->count), static_cast<float>(Sy / Contour->count), LowZ,
                       Hit))
      continue;
    if (NearestEdgeConvex(Cluster, Hit)) Candidates.push_back(Hit);
  }
}

void TSupportAction_ConnectedCluster::AddOutlinePoints(TCluster* Cluster, std::vector<TVector3f>& Candidates,
                                                       const TQGS_Slice& Outline) {
  const double d = OptionNumber("bar_area_anchor_distance");
  for (std::int32_t c = 0; c < Outline.GetContourCount(); ++c) {
    const TQGS_SlicePolyline* Contour = Outline.GetContour(c);
    std::vector<TVector3f> Path;
    float Z = Cluster->Outbox.Lower[2];
    for (std::int32_t i = 0; i < Contour->count; ++i) {
      const TQGS_SlicePoint* Q = Outline.GetContourPoint(Contour, i);
      TVector3f Hit;
      // On a miss the point keeps the height of the one before it, which is also where the next
      // cast starts.
      if (CastOnCluster(Cluster, Q->x, Q->y, Z, Hit)) Z = Hit[2];
      Path.push_back({Q->x, Q->y, Z});
    }
    double Walked = d + 1e-4;
    for (std::size_t i = 1; i < Path.size(); ++i) {
      const TVector3f A = Path[i - 1], B = Path[i];
      const double L = VectorLength3f(VectorSub3f(B, A));
      if (!(L > 0)) continue;
      // With d = 4 and segments of 3 and 6, points fall at 0, 4 and 8 along the path: the first
      // segment leaves Walked at 3, the second emits after 1 and again after 5, then passes on a
      // remainder of 1.
      double t = 0;
      for (;;) {
        if (Walked >= d - 1e-4) {
          const TVector3f P{static_cast<float>(A[0] + (B[0] - A[0]) * t / L),
                            static_cast<float>(A[1] + (B[1] - A[1]) * t / L),
                            static_cast<float>(A[2] + (B[2] - A[2]) * t / L)};
          if (P[2] >= 1.0f && NearestEdgeConvex(Cluster, P)) Candidates.push_back(P);
          // Reset even when the point was rejected, so the spacing keeps its rhythm and a concave
          // stretch leaves a gap.
          Walked = 0;
        }
        if (t >= L) break;
        const double Step = std::min(L - t, d - Walked);
        t += Step;
        Walked += Step;
      }
    }
  }
}
