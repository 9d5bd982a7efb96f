/*
 * Turns a curve under a part into a support wall mesh, and registers, shows and reads the settings
 * for it. Build samples the curve, cuts it into segments and fragments, splits those into panels,
 * finds the panels' upper and lower ends by ray casts and has a fence builder render them into
 * Result. AppendTo thickens Result if asked and adds it to a target mesh. ReadParameters and
 * SetDirections supply the trees, sizes, plane and directions, so they belong before Build. The
 * ray casts share one face list, which each collection replaces.
 */
#include "Unit_Support_StructureBuilder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_GS_WiredFenceBuilder.h"
#include "Unit_Local.h"
#include "Unit_MeshProjecter.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Stitching.h"
#include "Unit_SimplePlaneCutter.h"
#include "Unit_Spline.h"
#include "Unit_Support_Entity.h"
#include "Unit_Tree.h"

namespace {

using namespace structure_vector;

constexpr const char* kModule = "Unit_Support_StructureBuilder";
// Lengths at or below this count as zero in the segment, panel and height code, so degenerate
// pieces are dropped before anything is divided by their length.
constexpr double kEps = 1e-4;
constexpr double kCos45 = 0.70710678;
// The stitcher gets this fixed value; the StitchingTolerance setting only decides whether
// stitching runs.
constexpr float kStitchTolerance = 0.01f;

double HorizontalDist(const TVector3f& A, const TVector3f& B) {
  return std::hypot(static_cast<double>(B[0]) - A[0], static_cast<double>(B[1]) - A[1]);
}
// Parameter where the line P + s D meets the plane; huge when parallel.
double PlaneParameter(const TVector3f& PlanePoint, const TVector3f& PlaneNormal, const TVector3f& P,
                      const TVector3f& D) {
  // The result is in units of the length of D, so it is a distance only for a unit D. The length
  // of the normal cancels out. Callers recognise the parallel case by comparing with 1e29.
  const double Den = Dot(PlaneNormal, D);
  if (std::fabs(Den) < 1e-12) return 1e30;
  return Dot(PlaneNormal, VectorSub3f(PlanePoint, P)) / Den;
}

}  // namespace

TStructureBuilder::TStructureBuilder() { ResetDirections(); }

TStructureBuilder::~TStructureBuilder() = default;

// Only Down is limited in tilt; LowerDirection is just normalised and the plane is stored as
// given.
void TStructureBuilder::SetDirections(const TVector3f& NewDown, const TVector3f& Lower, const TVector3f& Point,
                                      const TVector3f& Normal) {
  Down = Unit(NewDown);
  // Forces a downward part on flat or upward input. For example (1, 0, 0) becomes (1, 0, -0.707)
  // and, after normalising again, about (0.816, 0, -0.577).
  if (Down[2] > -kCos45) {
    Down[2] = static_cast<float>(-kCos45);
    Down = Unit(Down);
  }
  LowerDirection = Unit(Lower);
  PlanePoint = Point;
  PlaneNormal = Normal;
}

// Straight walls: both directions point down and the plane lies one unit below z = 0, so a ray
// that ends at z = 0 stops before it and the panel gets no bend.
void TStructureBuilder::ResetDirections() {
  Down = LowerDirection = {0, 0, -1};
  PlanePoint = {0, 0, -1};
  PlaneNormal = {0, 0, 1};
}

void TStructureBuilder::FreeResult() { Result.reset(); }

// Replaces the contents of FaceList, so a ray must be cast before the next collection. A null Tree
// means DefaultTree; with neither set the list stays empty.
void TStructureBuilder::CollectFaces(const TVector3f& Origin, const TVector3f& Direction, TLocalization* Tree) {
  FaceList.Clear();
  if (Tree == nullptr) Tree = DefaultTree;
  if (Tree != nullptr) Tree->CollectFacesAlongLine(Origin, Direction, &FaceList);
}

// Tests only the faces gathered by the last CollectFaces, which must have used the same origin and
// direction. The normal at the hit is discarded.
bool TStructureBuilder::CastRay(TVector3f& Hit, const TVector3f& Origin, const TVector3f& Direction,
                                const TVector3f& NormalReference, std::int32_t Flags) {
  TVector3f Normal;
  return TTree::RayCastFaceList(Hit, Normal, Origin, Direction, NormalReference, &FaceList, Flags, true);
}

// Moves P straight up to the part if it is near enough. The measured distance is returned even
// when the move is refused: a hit 25 above with a limit of 20 leaves P alone and returns 25.
double TStructureBuilder::ProjectUpToPart(TVector3f& P, double MaxDistance) {
  // CastRay writes into P, so the start is kept for measuring and for undoing the move.
  const TVector3f P0 = P;
  // The preferred tree wins whenever it has a face along the line, even if DefaultTree has a
  // nearer one; DefaultTree is asked only when the list is empty.
  CollectFaces(P, {0, 0, 1}, PreferredTree != nullptr ? PreferredTree : DefaultTree);
  if (FaceList.Count() == 0) CollectFaces(P, {0, 0, 1}, DefaultTree);
  // Only faces above P: the collection runs from P upward.
  CastRay(P, P0, {0, 0, 1}, {0, 0, -1}, 3);
  const double D = Dist(P, P0);
  if (D > MaxDistance) P = P0;
  return D;
}

// ---------------------------------------------------------------------------
// Segments and fragments

void TStructureBuilder::ComputeFragmentApexes(TStructureFragment& F) const {
  // Takes the wall edges at both ends of the fragment as lines and puts the apex midway between
  // their closest points, which is where a fanned wall converges. The Depth functions measure from
  // these apexes.
  const TVector3f A0 = VectorAdd3f(F.Offset0, Down), A1 = VectorAdd3f(F.Offset1, Down);
  TVector3f Q1, Q2;
  TLocalization::LineLineClosestPoints(F.Top0, A0, F.Top1, A1, Q1, Q2);
  F.UpperApex = Lerp(Q1, Q2, 0.5);
  // Follows each end line to the plane, where the wall changes to LowerDirection; the lower apex
  // is built from these points. A0 is not a unit vector, but the same vector is used for the
  // parameter and the step, so its length cancels.
  const TVector3f P0 = Along(F.Top0, A0, PlaneParameter(PlanePoint, PlaneNormal, F.Top0, A0));
  const TVector3f P1 = Along(F.Top1, A1, PlaneParameter(PlanePoint, PlaneNormal, F.Top1, A1));
  // One coordinate that is infinite or not a number spoils the whole sum, so a single test covers
  // all six. The upper apex then serves for both parts.
  if (std::isfinite(P0[0] + P0[1] + P0[2] + P1[0] + P1[1] + P1[2])) {
    TLocalization::LineLineClosestPoints(P0, VectorAdd3f(F.Offset0, LowerDirection), P1,
                                         VectorAdd3f(F.Offset1, LowerDirection), Q1, Q2);
    F.LowerApex = Lerp(Q1, Q2, 0.5);
  } else {
    F.LowerApex = F.UpperApex;
  }
}

// Needs Count + 1 tops and offsets. New entries are appended, and each segment stores the index of
// its fragment in Frags, so fragments must not be reordered or removed afterwards.
void TStructureBuilder::BuildSegments(std::int32_t Count, const std::vector<TVector3f>& Tops,
                                      const std::vector<TVector3f>& Offsets, std::vector<TStructureSegment>& Segs,
                                      std::vector<TStructureFragment>& Frags) {
  LUM_ASSERT(Count >= 0 && Tops.size() > static_cast<std::size_t>(Count) &&
                 Offsets.size() > static_cast<std::size_t>(Count),
             kModule);
  // Without fragments one fragment spans the whole curve, and its apexes come from the two curve
  // ends alone.
  if (!FragmentsOn) {
    TStructureFragment F;
    F.Top0 = Tops[0];
    F.Top1 = Tops[Count];
    F.Offset0 = Offsets[0];
    F.Offset1 = Offsets[Count];
    ComputeFragmentApexes(F);
    Frags.push_back(F);
    const std::int32_t Index = static_cast<std::int32_t>(Frags.size()) - 1;
    for (std::int32_t i = 1; i <= Count; ++i) {
      TStructureSegment S;
      S.Top0 = Tops[i - 1];
      S.Top1 = Tops[i];
      S.Offset0 = Offsets[i - 1];
      S.Offset1 = Offsets[i];
      S.IsFirst = i == 1;
      S.IsLast = i == Count;
      S.Fragment = Index;
      Segs.push_back(S);
    }
  } else {
    // Lives across all curve steps, so a piece or a gap that is unfinished at one sample point
    // goes on in the next step.
    TFragmentState State;
    for (std::int32_t i = 1; i <= Count; ++i)
      AddFragmentedSegment(Tops[i - 1], Tops[i], Offsets[i - 1], Offsets[i], State, Segs, Frags);
  }
  // The curve can end in the middle of a piece, before its full length is reached. Marking that
  // segment as last gives the wall its closing border in BuildPanels.
  if (!Segs.empty()) Segs.back().IsLast = true;
}

void TStructureBuilder::AddFragmentedSegment(const TVector3f& T0, const TVector3f& T1, const TVector3f& O0,
                                             const TVector3f& O1, TFragmentState& State,
                                             std::vector<TStructureSegment>& Segs,
                                             std::vector<TStructureFragment>& Frags) {
  // Lengths are measured in plan, so height changes along the curve do not shorten the pieces. A
  // step that is vertical or nearly so adds neither a segment nor length.
  const double L = HorizontalDist(T0, T1);
  if (L < kEps) return;
  // Lengths below 1e-4 would never advance; the property ranges keep them
  // far above, this only guards direct callers.
  const double Length = std::max(FragmentLength, kEps), Gap = std::max(FragmentGap, kEps);
  float u = 0;
  while (u < 1) {
    const float u0 = u;
    if (State.InPiece) {
      const double Start = State.PieceLength;
      // The length still missing from the piece, divided by L, is the share of this step it needs;
      // the cap at 1 leaves the rest to the next step.
      u = std::min(1.0f, static_cast<float>((Length - State.PieceLength) / L + u));
      State.PieceLength += (u - u0) * L;
      TStructureSegment S;
      S.Top0 = Lerp(T0, T1, u0);
      S.Top1 = Lerp(T0, T1, u);
      S.Offset0 = Lerp(O0, O1, u0);
      S.Offset1 = Lerp(O0, O1, u);
      // A piece that spans several curve steps yields several segments; only the one that starts
      // it and the one that fills it carry the flags. The tolerance absorbs the single precision
      // rounding of u.
      S.IsFirst = Start <= kEps;
      S.IsLast = State.PieceLength >= Length - kEps;
      // The fragment is created with the first segment of a piece, so a gap that runs to the end
      // of the curve leaves no empty fragment behind.
      if (State.Current < 0) {
        TStructureFragment F;
        F.Top0 = S.Top0;
        F.Offset0 = S.Offset0;
        Frags.push_back(F);
        State.Current = static_cast<std::int32_t>(Frags.size()) - 1;
      }
      S.Fragment = State.Current;
      // Taken after the push_back above, which may move the array and would leave an older
      // reference dangling.
      TStructureFragment& F = Frags[static_cast<std::size_t>(State.Current)];
      // The fragment grows with each segment of the piece, so its end and its apexes are brought
      // up to date every time.
      F.Top1 = S.Top1;
      F.Offset1 = S.Offset1;
      ComputeFragmentApexes(F);
      Segs.push_back(S);
    } else {
      u = std::min(1.0f, static_cast<float>((Gap - State.GapLength) / L + u));
      State.GapLength += (u - u0) * L;
    }
    // Switches between piece and gap and clears the counter of the state being entered. Current
    // goes back to -1 so that the next piece opens its own fragment.
    if (State.InPiece && State.PieceLength >= Length - kEps) {
      State.InPiece = false;
      State.GapLength = 0;
      State.Current = -1;
    } else if (!State.InPiece && State.GapLength >= Gap - kEps) {
      State.InPiece = true;
      State.PieceLength = 0;
    }
    if (u <= u0) break;  // single precision cannot advance any further
  }
}

// ---------------------------------------------------------------------------
// Panels

void TStructureBuilder::BuildPanels() {
  // Phase is the position within the pattern period, from 0 to 1. It is kept between segments so
  // the pattern runs on around corners, and it restarts with each fragment.
  double Phase = 0;
  // Without a usable period one huge period is assumed, so the inside of a segment becomes a
  // single panel.
  const double Period = PeriodWidth > kEps ? PeriodWidth : 1e30;
  for (const TStructureSegment& S : Segments) {
    const double L = Dist(S.Top1, S.Top0);
    if (L <= kEps) continue;
    auto Append = [&](double a, double b, std::uint8_t Kind, double Ph0, double Ph1) {
      // Drops slivers, such as the border pieces when BorderWidth is zero.
      if (b - a <= kEps) return;
      TStructurePanel P;
      P.Kind = Kind;
      P.Fragment = S.Fragment;
      P.Edge[0].Top = Lerp(S.Top0, S.Top1, a / L);
      P.Edge[1].Top = Lerp(S.Top0, S.Top1, b / L);
      // Until ProjectPanels runs, UpperDirection holds the interpolated curve offset and not yet a
      // direction.
      P.Edge[0].UpperDirection = Lerp(S.Offset0, S.Offset1, a / L);
      P.Edge[1].UpperDirection = Lerp(S.Offset0, S.Offset1, b / L);
      P.Edge[0].Phase = Ph0;
      P.Edge[1].Phase = Ph1;
      Panels.push_back(P);
    };
    double End = L, Pos = 0;
    if (S.IsFirst) {
      // The border takes at most the whole segment, and a negative width counts as zero.
      const double B = std::min(L, std::max(0.0, BorderWidth));
      Append(0, B, PANEL_BORDER, 0, 0);
      Pos = B;
      Phase = 0;
    }
    // The closing border is cut so that it cannot overlap the opening one. It is appended before
    // the intervals, so the order in Panels is not the order along the wall.
    if (S.IsLast && L - kEps > Pos) {
      const double E = std::max(Pos, L - std::max(0.0, BorderWidth));
      End = E;
      Append(E, L, PANEL_BORDER, 0, 0);
    }
    // Cuts at period limits. With period 2 and 5 units to fill, the panels are 2, 2 and 1 long;
    // the last ends at phase 0.5, so the first interval panel of the following segment in the same
    // fragment is at most 1 long.
    while (End - kEps > Pos) {
      const double Next = std::min(End, Pos + (1 - Phase) * Period);
      const double Phase1 = (Next - Pos) / Period + Phase;
      Append(Pos, Next, PANEL_INTERVAL, Phase, std::min(1.0, Phase1));
      Pos = Next;
      // A phase this close to 1 is a full period with rounding error; without the wrap the next
      // panel would be a sliver.
      Phase = Phase1 > 0.9999 ? 0 : Phase1;
    }
  }
}

// Adds one fin per fragment, at the middle of its length in plan and at right angles to the wall.
// Relies on the segments of a fragment standing next to each other in Segments, as BuildSegments
// leaves them.
void TStructureBuilder::AddFins() {
  if (!FinsOn) return;
  std::size_t First = 0;
  while (First < Segments.size()) {
    std::size_t Last = First;
    while (Last + 1 < Segments.size() && Segments[Last + 1].Fragment == Segments[First].Fragment) ++Last;
    double H = 0;
    for (std::size_t i = First; i <= Last; ++i) H += HorizontalDist(Segments[i].Top0, Segments[i].Top1);
    double A = 0;
    for (std::size_t i = First; i <= Last; ++i) {
      const TStructureSegment& S = Segments[i];
      const double h = HorizontalDist(S.Top0, S.Top1);
      if (h > 0) {
        // Share of this segment at which half the length is reached. With segments of 4 and 6 the
        // first gives 5 / 4, out of range, and the second (5 - 4) / 6 = 0.167.
        const double u = (H / 2 - A) / h;
        if (u > 0 && u <= 1) {
          const TVector3f T = Lerp(S.Top0, S.Top1, u);
          const TVector3f O = Lerp(S.Offset0, S.Offset1, u);
          // The segment direction turned by 90 degrees in plan, pointing to the right of the run
          // seen from above; z stays 0 so the fin leaves the wall horizontally.
          const TVector3f N = Unit({S.Top1[1] - S.Top0[1], S.Top0[0] - S.Top1[0], 0});
          const TStructureFragment& F = Fragments[static_cast<std::size_t>(S.Fragment)];
          // Compares the straight distance between the fragment's ends, not its length, so a
          // fragment that closes on itself gets no fin.
          if (Dist(F.Top0, F.Top1) > MinFinFragment) {
            TStructurePanel P;
            P.Kind = PANEL_FIN;
            P.Fragment = S.Fragment;
            P.Edge[0].Top = Along(T, N, FinDistSupport);
            P.Edge[1].Top = Along(T, N, FinDistSupport + FinWidth);
            P.Edge[0].UpperDirection = P.Edge[1].UpperDirection = O;
            Panels.push_back(P);
          }
          break;
        }
      }
      A += h;
    }
    First = Last + 1;
  }
}

void TStructureBuilder::LimitSlope(TStructurePanel& Panel, double MaxSlope) {
  const TVector3f b = Panel.Edge[0].UpperDirection;
  TVector3f& T0 = Panel.Edge[0].Top;
  TVector3f& T1 = Panel.Edge[1].Top;
  const double h0 = Dot(T0, b), h1 = Dot(T1, b);
  const double w = Dist(Along(T0, b, -h0), Along(T1, b, -h1));
  // Edges with no width between them have no slope to limit; written this way the test also
  // rejects a width that is not a number.
  if (!(w > kEps)) return;
  if ((h0 - h1) / w > MaxSlope)
    T1 = Along(T1, b, -(MaxSlope * w - (h0 - h1)));
  else if ((h1 - h0) / w > MaxSlope)
    T0 = Along(T0, b, -(MaxSlope * w - (h1 - h0)));
}

// Finds the final tops, knees and bottoms of the panels. An edge runs from Top to Knee, where the
// plane lies, and on to Bottom; a panel that meets something before the plane goes straight from
// Top to Bottom.
void TStructureBuilder::ProjectPanels() {
  for (TStructurePanel& P : Panels) {
    for (TPanelEdge& E : P.Edge) {
      // Build projected just the sample points; panel edges lie between them by interpolation and
      // need their own projection. With no part within 20 the edge keeps its height.
      ProjectUpToPart(E.Top, 20);
      E.Top[2] = static_cast<float>(E.Top[2] - DistanceTop);
    }
    LimitSlope(P, 2.0);
    TVector3f D[2], Off[2];
    for (int k = 0; k < 2; ++k) {
      // The offset is saved because UpperDirection is overwritten further down, while the part
      // below the plane still needs it.
      Off[k] = P.Edge[k].UpperDirection;
      D[k] = Unit(VectorAdd3f(Down, Off[k]));
    }
    // Both top corners are brought to the height of the inner one and then slid down the wall. The
    // outer one goes FinWidth further, so with a vertical direction the top edge of the fin falls
    // at 45 degrees.
    if (P.Kind == PANEL_FIN) {
      P.Edge[1].Top[2] = P.Edge[0].Top[2];
      P.Edge[0].Top = Along(P.Edge[0].Top, D[0], FinDistTop);
      P.Edge[1].Top = Along(P.Edge[1].Top, D[1], FinDistTop + FinWidth);
    }
    double s[2], t[2];
    for (int k = 0; k < 2; ++k) {
      TPanelEdge& E = P.Edge[k];
      // Keeps the knee at least the height and strip of the top connection below the top, so the
      // bend does not fall inside that zone.
      s[k] = std::max(PlaneParameter(PlanePoint, PlaneNormal, E.Top, D[k]), TopConnection.Height + TopConnection.Strip);
      // For a direction parallel to the plane there is no knee; the top stands in so that no huge
      // coordinates arise.
      E.Knee = s[k] < 1e29 ? Along(E.Top, D[k], s[k]) : E.Top;
      // Looks along the wall for the first obstacle; t is its distance from the top, comparable
      // with s because D is a unit vector.
      CollectFaces(E.Top, D[k]);
      TVector3f Hit;
      CastRay(Hit, E.Top, D[k], VectorScaled3f(D[k], -1), 3);
      t[k] = Dot(D[k], VectorSub3f(Hit, E.Top));
      E.UpperDirection = D[k];
    }
    // Both edges must reach the plane before an obstacle. If just one does, the whole panel stays
    // straight, so its two edges have the same shape.
    P.EndsOnPlane = s[0] < t[0] && s[1] < t[1] && s[0] > 0 && s[1] > 0;
    for (int k = 0; k < 2; ++k) {
      TPanelEdge& E = P.Edge[k];
      if (P.EndsOnPlane) {
        // The lower part keeps the sideways offset of the curve, and its end has to be found by a
        // new ray from the knee.
        E.LowerDirection = Unit(VectorAdd3f(LowerDirection, Off[k]));
        CollectFaces(E.Knee, E.LowerDirection);
        CastRay(E.Bottom, E.Knee, E.LowerDirection, VectorScaled3f(E.LowerDirection, -1), 3);
      } else {
        // A straight panel uses the first hit as its end. Knee still holds a computed point here,
        // so check EndsOnPlane before using it.
        E.Bottom = Along(E.Top, D[k], t[k]);
        E.LowerDirection = D[k];
      }
    }
    // The platform is at z = 0. The sum of both heights is tested, so a panel with one corner on
    // the platform and the other clearly above it does not count.
    P.ReachesPlatform = double(P.Edge[0].Bottom[2]) + P.Edge[1].Bottom[2] <= kEps;
    if (P.Kind == PANEL_FIN) {
      // Shortens the fin from below, by FinWidth more at the outer edge, which slants the lower
      // edge as well.
      P.Edge[0].Bottom = Along(P.Edge[0].Bottom, P.Edge[0].LowerDirection, -FinDistDown);
      P.Edge[1].Bottom = Along(P.Edge[1].Bottom, P.Edge[1].LowerDirection, -(FinDistDown + FinWidth));
      // A fin whose bottom has moved above its top has no room. It is marked and not erased, since
      // the loop is still running over Panels.
      if (P.Edge[0].Bottom[2] > P.Edge[0].Top[2] || P.Edge[1].Bottom[2] > P.Edge[1].Top[2]) P.Kind = PANEL_FIN_DROPPED;
    } else if (!P.ReachesPlatform) {
      // Pulls the wall back from the part it stands on by the wanted gap. Walls on the platform
      // skip this and keep their contact.
      for (TPanelEdge& E : P.Edge) E.Bottom = Along(E.Bottom, E.LowerDirection, -DistanceBottom);
    }
  }
}

void TStructureBuilder::LimitHeight() {
  // A limit below 1e-4, or one that is not a number, means no limit.
  if (!(MaxHeight >= kEps)) return;
  for (TStructurePanel& P : Panels) {
    // U is the length from top to knee and W the straight distance from top to bottom, so the
    // limit is measured along the wall and not vertically.
    double U[2], W[2];
    for (int k = 0; k < 2; ++k) {
      U[k] = Dist(P.Edge[k].Top, P.Edge[k].Knee);
      W[k] = Dist(P.Edge[k].Top, P.Edge[k].Bottom);
    }
    if (P.EndsOnPlane) {
      // The limit is used up before the knee on at least one edge, so the panel loses its lower
      // part and becomes a straight one; LevelBottoms then works with the upper directions.
      if (MaxHeight < U[0] || MaxHeight < U[1]) {
        P.EndsOnPlane = false;
        for (int k = 0; k < 2; ++k)
          P.Edge[k].Bottom = Along(P.Edge[k].Top, P.Edge[k].UpperDirection, std::min(U[k], MaxHeight));
      } else {
        // What remains of the limit after the knee goes to the lower part. With a limit of 10, 4
        // above the knee and 9 below, the lower part is cut to 6.
        for (int k = 0; k < 2; ++k) {
          TPanelEdge& E = P.Edge[k];
          E.Bottom = Along(E.Knee, E.LowerDirection, std::min(Dist(E.Knee, E.Bottom), MaxHeight - U[k]));
        }
      }
    } else if (MaxHeight < W[0] || MaxHeight < W[1]) {
      for (int k = 0; k < 2; ++k)
        P.Edge[k].Bottom = Along(P.Edge[k].Top, P.Edge[k].UpperDirection, std::min(W[k], MaxHeight));
    }
  }
}

// Distance of P from the fragment's upper apex along the mean direction of the two edges. Larger
// values lie further down the wall, which makes the two edges of a fan comparable.
double TStructureBuilder::DepthBelowUpperApex(const TStructurePanel& Panel, const TVector3f& P) const {
  const TVector3f n = Unit(VectorAdd3f(Panel.Edge[0].UpperDirection, Panel.Edge[1].UpperDirection));
  return Dot(VectorSub3f(P, Fragments[static_cast<std::size_t>(Panel.Fragment)].UpperApex), n);
}

// The same measure for the part below the plane. LowerDirection has to be set, so this is
// meaningful only after ProjectPanels.
double TStructureBuilder::DepthBelowLowerApex(const TStructurePanel& Panel, const TVector3f& P) const {
  const TVector3f n = Unit(VectorAdd3f(Panel.Edge[0].LowerDirection, Panel.Edge[1].LowerDirection));
  return Dot(VectorSub3f(P, Fragments[static_cast<std::size_t>(Panel.Fragment)].LowerApex), n);
}

// Evens out the two bottom corners and then lifts both where something stands below the middle of
// the panel. Corners are moved back along their own edge direction, so the sides keep their line.
void TStructureBuilder::LevelBottoms(double MaxSlope) {
  for (TStructurePanel& P : Panels) {
    TVector3f v[2];
    TVector3f C;
    std::function<double(const TVector3f&)> Depth;
    // A bent panel is measured from its knees and the lower apex, a straight one from its tops and
    // the upper apex, so that depths and directions belong to the same part of the wall.
    if (P.EndsOnPlane) {
      v[0] = P.Edge[0].LowerDirection;
      v[1] = P.Edge[1].LowerDirection;
      C = Lerp(P.Edge[0].Knee, P.Edge[1].Knee, 0.5);
      Depth = [&](const TVector3f& X) { return DepthBelowLowerApex(P, X); };
    } else {
      v[0] = P.Edge[0].UpperDirection;
      v[1] = P.Edge[1].UpperDirection;
      C = Lerp(P.Edge[0].Top, P.Edge[1].Top, 0.5);
      Depth = [&](const TVector3f& X) { return DepthBelowUpperApex(P, X); };
    }
    TVector3f& B0 = P.Edge[0].Bottom;
    TVector3f& B1 = P.Edge[1].Bottom;
    const double h0 = Depth(B0), h1 = Depth(B1);
    const TVector3f n = Unit(VectorAdd3f(v[0], v[1]));
    // The rays in ProjectPanels ran along the edges, so an obstacle between them could be missed;
    // this one runs down the middle.
    CollectFaces(C, n);
    TVector3f Hit;
    CastRay(Hit, C, n, VectorScaled3f(n, -1), 3);
    const TVector3f d = VectorSub3f(B0, B1);
    // Takes the part of d along n away, which leaves the width of the panel across its direction.
    const double w = Dist(d, VectorScaled3f(n, static_cast<float>(Dot(d, n))));
    if (w > kEps) {
      // The deeper corner is pulled up until the slope fits. With width 1, depths 5 and 2, slope 1
      // and directions close to n, B0 moves by 1 - 3 = -2 and ends at depth 3.
      if ((h0 - h1) / w > MaxSlope)
        B0 = Along(B0, v[0], MaxSlope * w - (h0 - h1));
      else if ((h1 - h0) / w > MaxSlope)
        B1 = Along(B1, v[1], MaxSlope * w - (h1 - h0));
    }
    // If the middle of the bottom edge would lie deeper than the hit, both corners go up by the
    // difference, which keeps the slope just set.
    const double dm = Depth(Lerp(B0, B1, 0.5)), dh = Depth(Hit);
    if (dh < dm) {
      B0 = Along(B0, v[0], dh - dm);
      B1 = Along(B1, v[1], dh - dm);
    }
  }
}

// ---------------------------------------------------------------------------
// Build

void TStructureBuilder::Build(const TSpline* TopCurve, const TSpline* OffsetCurve, std::int32_t SegmentCount) {
  // Starts from nothing each time: the previous result, segments, fragments and panels are thrown
  // away. The settings and directions are kept.
  LUM_ASSERT(TopCurve != nullptr, kModule);
  FreeResult();
  Segments.clear();
  Fragments.clear();
  Panels.clear();
  // At least one step is made, so there are always two or more sample points and t runs from
  // exactly 0 to exactly 1.
  const std::int32_t n = std::max(SegmentCount, 1);
  std::vector<TVector3f> Tops(static_cast<std::size_t>(n) + 1), Offsets(static_cast<std::size_t>(n) + 1);
  for (std::int32_t i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    TopCurve->GetPoint(Tops[static_cast<std::size_t>(i)], t);
    ProjectUpToPart(Tops[static_cast<std::size_t>(i)], 20);
    if (OffsetCurve != nullptr)
      OffsetCurve->GetPoint(Offsets[static_cast<std::size_t>(i)], t);
    else
      Offsets[static_cast<std::size_t>(i)] = {0, 0, 0};
  }
  // The order matters: panels and fins come from the segments, the height limit needs the knees
  // and bottoms found by ProjectPanels, and levelling comes last because the limit moves bottoms
  // and can turn a bent panel into a straight one.
  BuildSegments(n, Tops, Offsets, Segments, Fragments);
  BuildPanels();
  AddFins();
  ProjectPanels();
  LimitHeight();
  LevelBottoms(1.0);
  // Declared before Fence, which is given a pointer to it, so that it is destroyed after Fence.
  TMeshBuilder MeshBuilder;
  std::unique_ptr<TFenceBuilder> Fence = CreateFenceBuilder(*this, &MeshBuilder);
  for (const TStructurePanel& P : Panels) RenderPanel(*Fence, P);
  FinishMesh(MeshBuilder, Fence->Tags);
}

// Builds Result from the rendered faces, records the tag of each face and joins the panels into
// one connected mesh.
void TStructureBuilder::FinishMesh(TMeshBuilder& Builder, const std::vector<std::uint8_t>& Tags) {
  if (Result == nullptr) Result = TQGM_Mesh_Advanced::Create();
  Builder.BuildMesh(Result->GetBasicMesh(), nullptr);
  const std::int32_t Faces = Result->GetFaceCount();
  // Tags are matched to faces by index alone, so the fence builder must have written exactly one
  // tag per face in the same order.
  LUM_ASSERT(Faces == Builder.GetFaceCount() && static_cast<std::size_t>(Faces) == Tags.size(), kModule);
  auto* Info = new TQGM_MeshInformation_SupportInformation(Faces);
  Result->GetBasicMesh()->AddInformation(Info);
  // Done before nodes are merged and edges stitched, while the face indices still follow the order
  // of Tags.
  for (std::int32_t f = 0; f < Faces; ++f) {
    Info->GetRecord(f)->EntityType = Tags[static_cast<std::size_t>(f)];
    Info->GetRecord(f)->Flags = 0;
  }
  Result->BuildNodeEdgeLists();
  Result->MergeDuplicateNodes();
  if (StitchingTolerance > 0) {
    try {
      TQGM_Mesh_Stitcher Stitcher(Result.get(), kStitchTolerance, true, nullptr);
      Stitcher.Stitch(nullptr, {});
    } catch (const EAssertionFailed&) {
      // Passed on so that a broken internal check is not taken for a wall that cannot be stitched;
      // this handler has to stay ahead of the more general one.
      throw;
    } catch (const EGeneralException&) {
      // A wall the stitcher cannot take keeps its welded form.
      Result->MergeDoubleBorderEdges(false, false);
    }
    Result->DeleteUnusedEdges();
  } else {
    Result->MergeDoubleBorderEdges(false, false);
  }
}

// ---------------------------------------------------------------------------
// Thickening and bending

namespace {

std::uint8_t FaceTag(TQGM_MeshInformation_SupportInformation* Info, const TQGM_Face* F) {
  return Info->GetRecord(F->index)->EntityType;
}

// Searches outward from Start across shared edges, up to five faces away, for the nearest face
// with Tag. Gives 3.4e38 if none is found, which the caller's clamp turns into the full tip
// thickness.
double DistanceToTaggedFaces(TQGM_MeshInformation_SupportInformation* Info, std::uint8_t Tag, const TVector3f& P,
                             TQGM_Face* Start) {
  double Best = 3.4e38;
  std::set<std::int32_t> Visited;
  std::function<double(TQGM_Face*, int)> Visit = [&](TQGM_Face* F, int Depth) -> double {
    double d = 3.4e38;
    // Once a face with practically no distance is found, the rest of the search is skipped.
    if (Best >= kEps) {
      if (FaceTag(Info, F) == Tag) {
        TVector3f Closest;
        d = TLocalization::PointFaceDistance(P, F, Closest);
      }
      // Until a tagged face turns up, d and Best are both 3.4e38, so the search passes through
      // other faces. After that it goes on only from tagged faces that are at least as near as the
      // best so far.
      if (Best >= d) {
        Best = d;
        if (Depth >= 0) {
          Visited.insert(F->index);
          for (TQGM_Edge* E : {F->edge0, F->edge1, F->edge2})
            for (TQGM_Face* G : {E->face0, E->face1})
              if (G != nullptr && G != F && QGM_IsFaceValid(G) && Visited.count(G->index) == 0)
                d = std::min(d, Visit(G, Depth - 1));
        }
      }
    }
    return d;
  };
  return Visit(Start, 4);
}

}  // namespace

// With thickening on, Result itself is changed before it is added, so a second call for the same
// Build would thicken it again. Without a Result nothing is added.
void TStructureBuilder::AppendTo(TQGM_VirtualMesh* Target) {
  LUM_ASSERT(Target != nullptr, kModule);
  if (Result == nullptr) return;
  if (Thickening > 0) {
    auto* Info = dynamic_cast<TQGM_MeshInformation_SupportInformation*>(
        Result->GetInformation(TQGM_MeshInformation_SupportInformation::ClassKind()));
    LUM_ASSERT(Info != nullptr, kModule);
    Result->BuildNodeEdgeLists();
    const std::int32_t NodeCount = Result->GetNodeCount();
    // The offsets for all nodes are worked out before any node moves, because the normals and the
    // distances to the body depend on the unmoved mesh.
    std::vector<TVector3f> Off(static_cast<std::size_t>(NodeCount), TVector3f{0, 0, 0});
    // If both tips are as thick as the body the result would be the same everywhere, so the costly
    // search around each node is skipped.
    const bool Blend = ThickeningTop != Thickening || ThickeningBottom != Thickening;
    for (std::int32_t i = 0; i < NodeCount; ++i) {
      TQGM_Node* N = Result->GetNode(i);
      TVector3f& O = Off[static_cast<std::size_t>(i)];
      Result->GetNodeNormal(O, N);
      // Returns the first valid face around the node with the given tag, found through the node's
      // edges; this needs the edge lists built above.
      auto FindTagged = [&](std::uint8_t Tag) -> TQGM_Face* {
        for (TQGM_NodeEdgeEntry* En = Result->GetNodeEdges(N); En != nullptr; En = En->next) {
          if (!QGM_IsEdgeValid(En->edge)) continue;
          for (TQGM_Face* F : {En->edge->face0, En->edge->face1})
            if (QGM_IsFaceValid(F) && FaceTag(Info, F) == Tag) return F;
        }
        return nullptr;
      };
      bool Found = false;
      if (Blend) {
        const struct {
          std::uint8_t Tag;
          double Height, Tip;
        } Bands[2] = {{STRUCTURE_TAG_UPPER, TopConnection.Height, ThickeningTop},
                      {STRUCTURE_TAG_LOWER, DownConnection.Height, ThickeningBottom}};
        // The upper band is tried first and the first match wins, so a node that touches both
        // connections is treated as an upper one.
        for (const auto& B : Bands) {
          if (!(B.Height > kEps)) continue;
          TQGM_Face* F = FindTagged(B.Tag);
          if (F == nullptr) continue;
          const double d = DistanceToTaggedFaces(Info, STRUCTURE_TAG_BODY, QGM_NodePosition(N), F);
          // s is 1 at the wall body and falls to 0 at the height of the connection or beyond,
          // blending from Thickening to Tip.
          const double s = std::clamp(1 - d / B.Height, 0.0, 1.0);
          // Half the thickness, since the wall grows to both sides. With Thickening 1, Tip 0.4,
          // height 2 and d 0.5, s is 0.75 and the offset 0.05 + 0.375 = 0.425, a wall 0.85 thick.
          O = VectorScaled3f(O, static_cast<float>((1 - s) * B.Tip * 0.5 + s * Thickening * 0.5));
          Found = true;
          break;
        }
      }
      if (!Found) O = VectorScaled3f(O, static_cast<float>(Thickening * 0.5));
    }
    TMeshProjecter Projecter(Result.get());
    // No displacement is asked for here; the loop below moves each node and its twin apart along
    // the stored offset.
    Projecter.Execute({0, 0, 0});
    for (std::int32_t i = 0; i < Projecter.StartNodeCount; ++i) {
      std::int32_t j;
      // A node without a twin has no opposite side and stays where it is.
      if (!Projecter.NodeMap.Find(i, j)) continue;
      TQGM_Node* N = Result->GetNode(i);
      TQGM_Node* Twin = Result->GetNode(j);
      const TVector3f& O = Off[static_cast<std::size_t>(i)];
      N->x += O[0];
      N->y += O[1];
      N->z += O[2];
      Twin->x -= O[0];
      Twin->y -= O[1];
      Twin->z -= O[2];
      // Near the platform the offset can point downward; the clamp keeps both sides from going
      // below z = 0.
      N->z = std::max(N->z, 0.0f);
      Twin->z = std::max(Twin->z, 0.0f);
    }
    // Marks all faces, including the new ones, as thickened; FinishMesh had set the flag to 0.
    for (std::int32_t f = 0; f < Result->GetFaceCount(); ++f) Info->GetRecord(f)->Flags = 1;
  }
  Target->AddMesh(Result.get(), nullptr, false, false);
}

// Redirects the part of a mesh beyond the plane along LowerDirection. Uses the plane and
// directions of SetDirections and the trees of ReadParameters, and changes Mesh in place.
void TStructureBuilder::BendBelowPlane(TQGM_Mesh_Advanced* Mesh) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  Mesh->BuildNodeEdgeLists();
  TPlaneCutter Cutter(Mesh);
  // Cutting first puts nodes on the plane, so the bend follows it and does not run through the
  // middle of larger faces.
  Cutter.Cut(PlanePoint, PlaneNormal, nullptr);
  for (std::int32_t i = 0; i < Mesh->GetNodeCount(); ++i) {
    TQGM_Node* N = Mesh->GetNode(i);
    const TVector3f Q = QGM_NodePosition(N);
    const double s = PlaneParameter(PlanePoint, PlaneNormal, Q, Down);
    // A negative s means the plane lies behind the node, seen along Down. Nodes on or before the
    // plane keep their place, and so do those with a direction almost parallel to it.
    if (!(s < -kEps) || s < -1e29) continue;
    // Goes back along Down to the plane and casts on from there. Nodes on one line along Down
    // share the same p and so the same hit, which is why duplicates are merged at the end.
    const TVector3f p = Along(Q, Down, s);
    CollectFaces(p, LowerDirection);
    TVector3f Hit;
    CastRay(Hit, p, LowerDirection, LowerDirection, 2);
    N->x = Hit[0];
    N->y = Hit[1];
    N->z = Hit[2];
  }
  Mesh->MergeDuplicateNodes();
  Mesh->MergeDoubleBorderEdges(false, false);
}

// ---------------------------------------------------------------------------
// Parameters

namespace {

// The stored value is the position in Items, so the order is a contract with the code that reads
// it: new entries belong at the end, and the lookup tables in the read methods must grow with
// them.
TEntityProperty_Combobox* AddChoice(TEntityFactory* Factory, const std::string& Name, const std::string& Caption,
                                    std::initializer_list<const char*> Items, std::int32_t Default,
                                    TEntityProperty_Group* Group) {
  TEntityProperty_Combobox* P = Factory->AddComboboxProperty(Name, Caption);
  for (const char* Item : Items) P->AddItem(Item);
  P->Default = Default;
  if (Group != nullptr) Group->AddMember(P);
  return P;
}

// Yes is item 0 and no is item 1, so a Default of 1 means off and readers test for 0.
TEntityProperty_Combobox* AddYesNo(TEntityFactory* Factory, const std::string& Name, const std::string& Caption,
                                   std::int32_t Default, TEntityProperty_Group* Group) {
  return AddChoice(Factory, Name, Caption, {"GENERAL_YES", "GENERAL_NO"}, Default, Group);
}

// Unknown names are ignored, so callers may list settings that were not registered for this
// prefix.
void Enable(TEntityValues* Values, const std::string& Name, bool Flag) {
  if (TEntityValue* V = Values->Find(Name)) V->Enabled = Flag;
}

// Gives -1 for a missing choice, which readers treat as the default type or as not switched on.
std::int32_t Item(TEntityValues* Values, const std::string& Name) {
  TEntityValue_Combobox* V = Values->FindCombobox(Name);
  return V != nullptr ? V->Value : -1;
}

// Accepts both real and whole number settings, so callers need not know how a value was
// registered.
double Number(TEntityValues* Values, const std::string& Name, double Fallback) {
  if (TEntityValue_Double* V = Values->FindDouble(Name)) return V->Value;
  if (TEntityValue_Integer* I = Values->FindInteger(Name)) return I->Value;
  return Fallback;
}

}  // namespace

// P is put in front of every name; updating and reading must use the same prefix to find the
// values again.
void TStructureBuilder::RegisterStructureProperties(const std::string& P, TEntityFactory* Factory,
                                                    TEntityProperty_Group* G) {
  LUM_ASSERT(Factory != nullptr, kModule);
  // The order must match TypeOfItem in ReadParameters.
  AddChoice(Factory, P + "structure_type", "GRIPSUPPORT_STRUCTURE_TYPE",
            {"GRIPSUPPORT_STRUCTURE_TYPE_WIREDWALL", "GRIPSUPPORT_STRUCTURE_TYPE_HOLES",
             "GRIPSUPPORT_STRUCTURE_TYPE_LUMETRA", "GRIPSUPPORT_STRUCTURE_TYPE_SOLID",
             "GRIPSUPPORT_STRUCTURE_TYPE_WAVES"},
            0, G);
  // Some limits have a special meaning when read: -1 for the top or bottom thickening means the
  // same as the wall, -1 for the border means the width of the top connection, and 0 for the two
  // height limits means none.
  const struct {
    const char* Suffix;
    const char* Caption;
    double Min, Max, Default;
  } Lengths[] = {
      {"structure_width", "GRIPSUPPORT_STRUCTURE_WIDTH", 0.2, 10, 1.5},
      {"structure_height", "GRIPSUPPORT_STRUCTURE_HEIGHT", 0.2, 10, 2.5},
      {"structure_interval_width", "GRIPSUPPORT_STRUCTURE_INVERVAL_WIDTH", 0.01, 10, 0.5},
      {"structure_interval_height", "GRIPSUPPORT_STRUCTURE_INVERVAL_HEIGHT", 0.01, 10, 0.5},
      {"structure_thickening", "GRIPSUPPORT_STRUCTURE_THICKENING", 0, 20, 0},
      {"structure_thickening_top", "GRIPSUPPORT_STRUCTURE_THICKENING_TOP", -1, 20, -1},
      {"structure_thickening_bottom", "GRIPSUPPORT_STRUCTURE_THICKENING_BOTTOM", -1, 20, -1},
      {"structure_stitching", "GRIPSUPPORT_STRUCTURE_STITCHTOLLERANCE", 0, 0.5, 0},
      {"structure_max_height", "GRIPSUPPORT_STRUCTURE_MAX_HEIGHT", 0, 10000, 0},
      {"solid_for_height", "GRIPSUPPORT_STRUCTURE_SOLID_FOR_HEIGHT", 0, 1000000, 0},
      {"structure_border_width", "GRIPSUPPORT_STRUCTURE_BORDER_WIDTH", -1, 10, -1},
  };
  for (const auto& L : Lengths) Factory->AddLengthProperty(P + L.Suffix, L.Caption, L.Min, L.Max, L.Default, G);
  TEntityProperty_Group* Fin = Factory->AddGroupProperty(P + "fin", "GRIPSUPPORT_STRUCTE_FIN");
  if (G != nullptr) G->AddMember(Fin);
  AddYesNo(Factory, P + "fin_use", "GRIPSUPPORT_STRUCTE_FIN_USE", 1, Fin);
  Factory->AddLengthProperty(P + "fin_width", "GRIPSUPPORT_STRUCTURE_WIDTH", 0.1, 20, 0.6, Fin);
  Factory->AddLengthProperty(P + "fin_dist_support", "GRIPSUPPORT_SCRIPT_CLUSTER_RESPECT_NEXT", 0, 20, 0, Fin);
  Factory->AddLengthProperty(P + "fin_dist_top", "GRIPSUPPORT_ENTITY_DISTANCETOP", 0, 20, 1, Fin);
  Factory->AddLengthProperty(P + "fin_dist_down", "GRIPSUPPORT_ENTITY_DISTANCEBOTTOM", 0, 20, 1, Fin);
  AddYesNo(Factory, P + "use_densitymap", "GRIPSUPPORT_USE_DENSITYMAP", 1, G);
}

// Kept apart from the other settings so that it can be left out; reading then finds no choice and
// leaves fragments off.
void TStructureBuilder::RegisterFragmentProperties(const std::string& P, TEntityFactory* Factory,
                                                   TEntityProperty_Group* G) {
  LUM_ASSERT(Factory != nullptr, kModule);
  AddYesNo(Factory, P + "structure_fragment", "GRIPSUPPORT_STRUCTURE_FRAGMENT", 1, G);
  Factory->AddLengthProperty(P + "structure_fragment_length", "GRIPSUPPORT_STRUCTURE_FRAGMENT_LENGTH", 1, 50, 20, G);
  Factory->AddLengthProperty(P + "structure_fragment_gap", "GRIPSUPPORT_STRUCTURE_FRAGMENT_GAP", 0.05, 5, 0.4, G);
}

// The three name prefixes are repeated in UpdateStructureVisibility and ReadParameters and must
// stay the same there. Only the platform connection has hatches.
void TStructureBuilder::RegisterConnectionGroups(const std::string& P, TEntityFactory* Factory,
                                                 TEntityProperty_Group* G) {
  RegisterConnectionProperties(P + "structure_connect_", Factory, false, "option_support_topconnection",
                               "GRIPSUPPORT_STRUCTURE_CONNECTION_PART_TOP", G);
  RegisterConnectionProperties(P + "structure_connect_down_", Factory, false, "option_support_topconnection",
                               "GRIPSUPPORT_STRUCTURE_CONNECTION_PART_BOTTOM", G);
  RegisterConnectionProperties(P + "structure_connect_plat_", Factory, true, "option_support_platformconnection",
                               "GRIPSUPPORT_STRUCTURE_CONNECTION_PLATFORM", G);
}

TEntityProperty_Group* TStructureBuilder::RegisterConnectionProperties(const std::string& C, TEntityFactory* Factory,
                                                                       bool WithHatches, const std::string& OptionKey,
                                                                       const std::string& CaptionKey,
                                                                       TEntityProperty_Group* Parent) {
  LUM_ASSERT(Factory != nullptr, kModule);
  TEntityProperty_Group* G = Factory->AddGroupProperty(C + "group", "GRIPSUPPORT_STRUCTURE_CONNECTION_PLATFORM");
  G->Kind = OptionKey;
  G->CaptionKey = CaptionKey;
  if (Parent != nullptr) Parent->AddMember(G);
  // The order must match KindOfItem in ReadConnectionParameters, and the tests for types 0 and 3
  // in UpdateConnectionVisibility depend on it too.
  AddChoice(Factory, C + "type", "GRIPSUPPORT_STRUCTURE_CONNECTION",
            {"GRIPSUPPORT_STRUCTURE_CONNECTION_SOLID", "GRIPSUPPORT_STRUCTURE_CONNECTION_TRAPEZE",
             "GRIPSUPPORT_STRUCTURE_CONNECTION_BREAKING_POINT", "GRIPSUPPORT_STRUCTURE_CONNECTION_TRIANGLE"},
            0, G);
  Factory->AddLengthProperty(C + "width", "GRIPSUPPORT_STRUCTURE_CONNECTION_WIDTH", 0, 4, 0.2, G);
  Factory->AddLengthProperty(C + "gab", "GRIPSUPPORT_STRUCTURE_CONNECTION_GAB", 0, 2, 0, G);
  Factory->AddLengthProperty(C + "height", "GRIPSUPPORT_STRUCTURE_CONNECTION_HEIGHT", 0.3, 6, 1, G);
  Factory->AddLengthProperty(C + "strip", "GRIPSUPPORT_STRUCTURE_CONNECTION_STRIP", 0.2, 3, 0.5, G);
  if (WithHatches) {
    Factory->AddIntegerProperty(C + "hatches", "GRIPSUPPORT_STRUCTURE_CONNECTION_HATCHES",
                                "QGPRIMITIVE_DISPLAYITEM_COUNT", 1, 31, 5, G);
    Factory->AddLengthProperty(C + "distance", "GRIPSUPPORT_STRUCTURE_CONNECTION_HATCH_DISTANCE", 0.02, 1, 0.1, G);
  }
  Factory->AddIntegerProperty(C + "count", "GRIPSUPPORT_STRUCTURE_CONNECTION_COUNT", "QGPRIMITIVE_DISPLAYITEM_COUNT",
                              1, 10, 2, G);
  return G;
}

// Returns true when the connection type was the value changed, since that decides which of the
// other fields are enabled.
bool TStructureBuilder::UpdateConnectionVisibility(const std::string& C, TEntityValues* Values, TEntityValue* Changed,
                                                   bool Shown, const std::string& Kind) {
  LUM_ASSERT(Values != nullptr, kModule);
  const std::int32_t T = Item(Values, C + "type");
  for (const char* S : {"height", "strip", "type"}) Enable(Values, C + S, Shown);
  // The top connection keeps its width enabled for each type, because ReadParameters also takes
  // the default border width from it. Elsewhere solid (0) and triangle (3) hide it.
  Enable(Values, C + "width", Kind == "structure_connect_" ? Shown : Shown && T != 0 && T != 3);
  Enable(Values, C + "gab", Shown && T != 0);
  Enable(Values, C + "count", Shown && T != 0);
  if (Kind == "structure_connect_plat_") {
    Enable(Values, C + "distance", Shown);
    Enable(Values, C + "hatches", Shown);
    TEntityValue_Integer* Hatches = Values->FindInteger(C + "hatches");
    // Keeps the number of hatches odd by rounding even input down: 4 becomes 3, while 5 stays 5.
    // As the smallest allowed count is 1, the result stays in range.
    if (Changed != nullptr && Changed == Hatches) Hatches->SetValue(Hatches->Value - ((Hatches->Value + 1) % 2));
  }
  return Changed != nullptr && Changed == Values->Find(C + "type");
}

// Enables the settings that make sense together and returns true when the change affects which
// other settings are enabled.
bool TStructureBuilder::UpdateStructureVisibility(const std::string& P, TEntityValues* Values, TEntityValue* Changed,
                                                  bool Shown, bool FragmentsAllowed) {
  LUM_ASSERT(Values != nullptr, kModule);
  Enable(Values, P + "structure_type", Shown);
  bool R = false;
  // The call stands before the || R so that it runs for all three connections, even after one has
  // returned true.
  for (const char* Kind : {"structure_connect_", "structure_connect_down_", "structure_connect_plat_"})
    R = UpdateConnectionVisibility(P + Kind, Values, Changed, Shown, Kind) || R;
  TEntityValue* ThickValue = Values->Find(P + "structure_thickening");
  // Changed is tested for null first; otherwise no change and a missing thickening value would
  // compare as equal.
  if (!R) R = Changed != nullptr && Changed == ThickValue;
  const double Thick = Number(Values, P + "structure_thickening", 0);
  for (const char* S : {"structure_width", "structure_height", "structure_interval_width",
                        "structure_interval_height", "structure_thickening", "structure_stitching",
                        "structure_max_height", "use_densitymap", "solid_for_height", "fin_use"})
    Enable(Values, P + S, Shown);
  Enable(Values, P + "structure_thickening_top", Shown && Thick > 0);
  Enable(Values, P + "structure_thickening_bottom", Shown && Thick > 0);
  Enable(Values, P + "structure_fragment", Shown && FragmentsAllowed);
  // The choice counts only where fragments are allowed, so a stored yes does not enable length and
  // gap elsewhere.
  const bool Fragments = Shown && FragmentsAllowed && Item(Values, P + "structure_fragment") == 0;
  Enable(Values, P + "structure_fragment_gap", Fragments);
  Enable(Values, P + "structure_fragment_length", Fragments);
  const bool Fins = Shown && Item(Values, P + "fin_use") == 0;
  for (const char* S : {"fin_dist_support", "fin_dist_top", "fin_dist_down", "fin_width"}) Enable(Values, P + S, Fins);
  if (Shown && Changed != nullptr &&
      (Changed->Name() == P + "structure_fragment" || Changed->Name() == P + "fin_use"))
    R = true;
  return R;
}

// Turns the stored values into the form the wall pattern uses, with widths as shares of one
// period. Hatch settings are left untouched unless WithHatches is set.
void TStructureBuilder::ReadConnectionParameters(TConnectionParameters& Connection, const std::string& C,
                                                 TEntityValues* Values, bool WithHatches, double Period) {
  LUM_ASSERT(Values != nullptr, kModule);
  static const std::uint8_t KindOfItem[4] = {CONNECTION_SOLID, CONNECTION_TRAPEZE, CONNECTION_BREAKING,
                                             CONNECTION_TRIANGLE};
  const std::int32_t T = Item(Values, C + "type");
  Connection.Kind = T >= 0 && T < 4 ? KindOfItem[T] : static_cast<std::uint8_t>(CONNECTION_SOLID);
  Connection.Height = Number(Values, C + "height", 1);
  Connection.Strip = Number(Values, C + "strip", 0.5);
  // Avoids a division by zero when no period is set.
  const double Period1 = Period > 0 ? Period : 1;
  // Capped at half a period. With a period of 2, a width of 0.2 gives 0.1 and a width of 4 gives
  // 0.5 instead of 2.
  Connection.RelWidth = std::min(Number(Values, C + "width", 0.2) / Period1, 0.5);
  Connection.RelGap = std::min(Number(Values, C + "gab", 0) / Period1, 0.5);
  if (WithHatches) {
    Connection.HatchCount = static_cast<std::int32_t>(Number(Values, C + "hatches", 5));
    Connection.HatchDistance = Number(Values, C + "distance", 0.1);
  }
  Connection.Count = static_cast<std::int32_t>(Number(Values, C + "count", 2));
}

// The trees are stored as plain pointers and must outlive their use here. They are set even when
// Values is null; the other settings then keep their present values.
void TStructureBuilder::ReadParameters(const std::string& P, TEntityValues* Values, TLocalization* Default,
                                       TLocalization* Preferred) {
  DefaultTree = Default;
  PreferredTree = Preferred != nullptr ? Preferred : Default;
  if (Values == nullptr) return;
  static const std::uint8_t TypeOfItem[5] = {STRUCTURE_WIRED, STRUCTURE_HOLES, STRUCTURE_DIAMOND, STRUCTURE_SOLID,
                                             STRUCTURE_WAVES};
  const std::int32_t T = Item(Values, P + "structure_type");
  StructureType = T >= 0 && T < 5 ? TypeOfItem[T] : static_cast<std::uint8_t>(STRUCTURE_WIRED);
  const double iw = Number(Values, P + "structure_interval_width", 0.5);
  const double ih = Number(Values, P + "structure_interval_height", 0.5);
  const double w = Number(Values, P + "structure_width", 1.5);
  const double h = Number(Values, P + "structure_height", 2.5);
  // One period is a gap plus an opening. The fallbacks 0.5 and 1.5 give a period of 2 and a
  // relative interval of 0.25.
  PeriodWidth = iw + w;
  PeriodHeight = ih + h;
  RelIntervalWidth = PeriodWidth > 0 ? iw / PeriodWidth : 0;
  RelIntervalHeight = PeriodHeight > 0 ? ih / PeriodHeight : 0;
  Thickening = Number(Values, P + "structure_thickening", 0);
  ThickeningTop = Number(Values, P + "structure_thickening_top", -1);
  ThickeningBottom = Number(Values, P + "structure_thickening_bottom", -1);
  // A negative value means the same thickness as the wall, so AppendTo sees equal numbers and
  // skips the blending.
  if (ThickeningTop < 0) ThickeningTop = Thickening;
  if (ThickeningBottom < 0) ThickeningBottom = Thickening;
  StitchingTolerance = Number(Values, P + "structure_stitching", 0);
  SolidForHeight = Number(Values, P + "solid_for_height", 0);
  // Zero stands for no limit and becomes a height that no wall reaches, so later code can compare
  // without a special case.
  if (SolidForHeight == 0) SolidForHeight = 10000000;
  MaxHeight = Number(Values, P + "structure_max_height", 0);
  if (MaxHeight == 0) MaxHeight = 10000000;
  BorderWidth = Number(Values, P + "structure_border_width", -1);
  UseDensityMap = Item(Values, P + "use_densitymap") == 0;
  FinsOn = Item(Values, P + "fin_use") == 0;
  FinDistSupport = Number(Values, P + "fin_dist_support", 0);
  FinDistTop = Number(Values, P + "fin_dist_top", 1);
  FinDistDown = Number(Values, P + "fin_dist_down", 1);
  FinWidth = Number(Values, P + "fin_width", 0.6);
  MinFinFragment = 0.0001;
  FragmentsOn = Item(Values, P + "structure_fragment") == 0;
  FragmentLength = Number(Values, P + "structure_fragment_length", 20);
  FragmentGap = Number(Values, P + "structure_fragment_gap", 0.4);
  // The connections store widths relative to PeriodWidth, so they are read after it has been set.
  ReadConnectionParameters(TopConnection, P + "structure_connect_", Values, false, PeriodWidth);
  ReadConnectionParameters(DownConnection, P + "structure_connect_down_", Values, false, PeriodWidth);
  ReadConnectionParameters(PlatformConnection, P + "structure_connect_plat_", Values, true, PeriodWidth);
  // Has to come last, as it needs the top connection. The cap on RelWidth also holds this default
  // border to half a period.
  if (BorderWidth < 0) BorderWidth = TopConnection.RelWidth * PeriodWidth;
}
