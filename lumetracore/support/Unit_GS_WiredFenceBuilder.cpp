/*
 * Turns the panels of a wall into triangles. A fence builder draws its pattern in a unit cell with
 * coordinates u and v; each triangle is clipped to a window of that cell and then mapped
 * bilinearly onto four corner points in space. RenderPanel works from the ends of an interval
 * panel inwards: connection bands, solid strips, then rows of pattern, where the first two steps
 * move the edge points so that the next one sees what remains. The steps share one builder, so
 * window, corners, tag and connection have to be right before each drawing call.
 */
#include "Unit_GS_WiredFenceBuilder.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_Support_Set.h"

namespace {

using namespace structure_vector;

constexpr const char* kModule = "Unit_GS_WiredFenceBuilder";
// Tolerance in cell units: a triangle that reaches less than this into the window, or is thinner
// than this along the clipped axis, is dropped.
constexpr double kClip = 0.0003;
constexpr double kEps = 1e-4;
// Bounds the row loop when a tiny period meets a tall panel.
constexpr std::int32_t kMaxRows = 500;

TVector3f Mid(const TVector3f& A, const TVector3f& B) { return Lerp(A, B, 0.5); }
bool Finite(const TVector3f& V) { return std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]); }
// Works for negative input too, as the phase computations need: Frac(-0.3) is 0.7.
double Frac(double X) { return X - std::floor(X); }

}  // namespace

// ---------------------------------------------------------------------------
// Fence builders

TFenceBuilder::TFenceBuilder(TMeshBuilder* MeshBuilder) : MeshBuilder(MeshBuilder) {
  LUM_ASSERT(MeshBuilder != nullptr, kModule);
  ResetWindow();
}

void TFenceBuilder::SetWindow(float NewU0, float NewU1, float NewV0, float NewV1) {
  // The limits must rise strictly, because FitCorners divides by both differences.
  LUM_ASSERT(NewU1 > NewU0 && NewV1 > NewV0, kModule);
  U0 = NewU0;
  U1 = NewU1;
  V0 = NewV0;
  V1 = NewV1;
}

void TFenceBuilder::SetVerticalWindow(float NewV0, float NewV1) { SetWindow(U0, U1, NewV0, NewV1); }

void TFenceBuilder::ResetWindow() { SetWindow(0, 1, 0, 1); }

// These are the images of the whole cell's corners, first digit u and second digit v, not of the
// window's corners; FitCorners converts from one to the other.
void TFenceBuilder::SetCorners(const TVector3f& C00, const TVector3f& C10, const TVector3f& C01,
                               const TVector3f& C11) {
  LUM_ASSERT(Finite(C00) && Finite(C10) && Finite(C01) && Finite(C11), kModule);
  Corner00 = C00;
  Corner10 = C10;
  Corner01 = C01;
  Corner11 = C11;
}

// The four weights add up to 1; at u = v = 0.5 each corner counts a quarter.
TVector3f TFenceBuilder::MapPoint(double u, double v) const {
  TVector3f R;
  for (int k = 0; k < 3; ++k)
    R[k] = static_cast<float>((1 - u) * (1 - v) * Corner00[k] + u * (1 - v) * Corner10[k] +
                              (1 - u) * v * Corner01[k] + u * v * Corner11[k]);
  return R;
}

// Chooses the cell corners so that the corners of the current window land on B0, B1, T0 and T1, so
// the window must be set first. Each edge is extended in proportion: with U0 = 0, V0 = 0.25, V1 =
// 1 and 3 units from B0 to T0, Corner00 lies 0.25 / 0.75 * 3 = 1 unit beyond B0, away from T0.
void TFenceBuilder::FitCorners(const TVector3f& B0, const TVector3f& B1, const TVector3f& T0, const TVector3f& T1,
                               bool Refine) {
  const double du = static_cast<double>(U1) - U0, dv = static_cast<double>(V1) - V0;
  auto Extrapolate = [](const TVector3f& P, const TVector3f& A, double s, const TVector3f& B, double t) {
    TVector3f R;
    for (int k = 0; k < 3; ++k) R[k] = static_cast<float>(P[k] + A[k] * s + B[k] * t);
    return R;
  };
  const TVector3f BB = VectorSub3f(B1, B0), TT = VectorSub3f(T1, T0);
  const TVector3f L0 = VectorSub3f(T0, B0), L1 = VectorSub3f(T1, B1);
  SetCorners(Extrapolate(B0, BB, -U0 / du, L0, -V0 / dv), Extrapolate(B1, BB, (1 - U1) / du, L1, -V0 / dv),
             Extrapolate(T0, TT, -U0 / du, L0, (1 - V1) / dv), Extrapolate(T1, TT, (1 - U1) / du, L1, (1 - V1) / dv));
  if (!Refine) return;
  const double D1 = Dist(B0, T1), D2 = Dist(B1, T0);
  // The extrapolation is exact for a parallelogram but not for other shapes. Each round maps the
  // window corners and shifts every cell corner by the miss of its window corner, scaled by 1.5
  // and by target over current diagonal. It ends once the four misses together are 0.004 or less,
  // at the latest after 30 rounds.
  for (int Round = 0; Round < 30; ++Round) {
    const TVector3f W00 = MapPoint(U0, V0), W10 = MapPoint(U1, V0), W01 = MapPoint(U0, V1), W11 = MapPoint(U1, V1);
    const double E = Dist(B0, W00) + Dist(B1, W10) + Dist(T0, W01) + Dist(T1, W11);
    if (!(E > 0.004)) break;
    const double A = Dist(W00, W11), B = Dist(W10, W01);
    // A collapsed diagonal would be a zero divisor below; the negated test stops on NaN as well.
    if (!(A > 0) || !(B > 0)) break;
    const double F1 = 1.5 * D1 / A, F2 = 1.5 * D2 / B;
    SetCorners(Along(Corner00, VectorSub3f(B0, W00), F1), Along(Corner10, VectorSub3f(B1, W10), F2),
               Along(Corner01, VectorSub3f(T0, W01), F2), Along(Corner11, VectorSub3f(T1, W11), F1));
  }
}

void TFenceBuilder::AddTriangle(double u0, double v0, double u1, double v1, double u2, double v2) {
  ClipTriangle({u0, v0}, {u1, v1}, {u2, v2}, 0);
}

// Splits along the diagonal from the first to the third corner, so the corners must come in ring
// order and form a convex shape.
void TFenceBuilder::AddQuad(double u0, double v0, double u1, double v1, double u2, double v2, double u3, double v3) {
  AddTriangle(u0, v0, u1, v1, u2, v2);
  AddTriangle(u0, v0, u2, v2, u3, v3);
}

// Clips against the u limits first and hands the pieces to itself for the v limits, so a triangle
// is emitted only after both axes.
void TFenceBuilder::ClipTriangle(const TUV& a, const TUV& b, const TUV& c, int Axis) {
  auto Co = [Axis](const TUV& p) { return Axis == 0 ? p.u : p.v; };
  const double Lo = Axis == 0 ? U0 : V0, Hi = Axis == 0 ? U1 : V1;
  const double Min = std::min({Co(a), Co(b), Co(c)}), Max = std::max({Co(a), Co(b), Co(c)});
  if (Hi - Lo < kClip || Max <= Lo + kClip || Min >= Hi - kClip || Max - Min < kClip) return;
  // Clip the polygon to Lo <= coordinate <= Hi, then fan it.
  std::vector<TUV> Poly = {a, b, c};
  for (int Side = 0; Side < 2; ++Side) {
    std::vector<TUV> Out;
    const double Limit = Side == 0 ? Lo : Hi;
    auto Inside = [&](const TUV& p) { return Side == 0 ? Co(p) >= Limit : Co(p) <= Limit; };
    for (std::size_t i = 0; i < Poly.size(); ++i) {
      const TUV& P = Poly[i];
      const TUV& Q = Poly[(i + 1) % Poly.size()];
      if (Inside(P)) Out.push_back(P);
      if (Inside(P) != Inside(Q)) {
        // P and Q lie on different sides of Limit here, so the divisor is not zero. From u = 0.2
        // to u = 0.6 with Limit = 0.3, T is 0.25.
        const double T = (Limit - Co(P)) / (Co(Q) - Co(P));
        Out.push_back({P.u + (Q.u - P.u) * T, P.v + (Q.v - P.v) * T});
      }
    }
    Poly.swap(Out);
    if (Poly.size() < 3) return;
  }
  // A fan from the first corner is enough, since a triangle cut by straight limits stays convex.
  for (std::size_t i = 1; i + 1 < Poly.size(); ++i) {
    if (Axis == 0)
      ClipTriangle(Poly[0], Poly[i], Poly[i + 1], 1);
    else
      EmitTriangle(Poly[0], Poly[i], Poly[i + 1]);
  }
}

void TFenceBuilder::EmitTriangle(const TUV& a, const TUV& b, const TUV& c) {
  // Every face runs counter-clockwise in the cell, so the wall is oriented
  // consistently whatever order a pattern lists its corners in.
  const double Area = (b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v);
  if (Area == 0) return;
  // A negative area means clockwise order, so b and c trade places.
  const TUV* P[3] = {&a, Area > 0 ? &b : &c, Area > 0 ? &c : &b};
  TMeshBuilderFace* F = MeshBuilder->AddFace();
  for (int k = 0; k < 3; ++k) {
    // Each triangle gets three vertices of its own; neighbours are not joined here.
    TMeshBuilderVertex* V = MeshBuilder->AddVertex();
    const TVector3f X = MapPoint(P[k]->u, P[k]->v);
    V->x = X[0];
    V->y = X[1];
    V->z = X[2];
    F->Vertex[k] = V;
  }
  F->UserData = nullptr;
  // One tag per face in the order the faces are added, so Tag must be set before drawing.
  Tags.push_back(Tag);
}

// Draws Count teeth side by side, base at v = 0 and tip at v = 1; kinds without teeth fill the
// band. For Count = 4, RelWidth = 0.1 and RelGap = 0.05, Step is 0.25, HW 0.05 and HG 0.025, so
// the first trapeze has its base from 0.025 to 0.225 and its tip from 0.075 to 0.175.
void TFenceBuilder::DrawTopConnection() {
  const std::int32_t N = Connection.Count;
  if (Connection.Kind != CONNECTION_TRAPEZE && Connection.Kind != CONNECTION_TRIANGLE &&
      Connection.Kind != CONNECTION_BREAKING) {
    FillSolid();
    return;
  }
  // A Count of 0 avoids the division and then draws no tooth.
  const double Step = N > 0 ? 1.0 / N : 1.0;
  // The caps keep neighbouring tips from overlapping and the base at least as wide as the tip.
  const double HW = std::min(Connection.RelWidth, Step) * 0.5;
  const double HG = std::min(Connection.RelGap, Step - 2 * HW) * 0.5;
  for (std::int32_t i = 0; i < N; ++i) {
    const double x = i * Step;
    if (Connection.Kind == CONNECTION_TRAPEZE) {
      AddQuad(x + HG, 0, x + Step - HG, 0, x + Step / 2 + HW, 1, x + Step / 2 - HW, 1);
    } else if (Connection.Kind == CONNECTION_TRIANGLE) {
      AddTriangle(x + HG, 0, x + Step - HG, 0, x + Step / 2, 1);
    } else {
      // Two trapezes, the second mirrored, meet at half height in a waist 2 * HW wide, which
      // leaves both ends of the band broad.
      AddQuad(x + HG, 0, x + Step - HG, 0, x + Step / 2 + HW, 0.5, x + Step / 2 - HW, 0.5);
      AddQuad(x + Step - HG, 1, x + HG, 1, x + Step / 2 - HW, 0.5, x + Step / 2 + HW, 0.5);
    }
  }
}

// The same teeth upside down: the base is at v = 1, where the panel continues upwards, and the tip
// at v = 0.
void TFenceBuilder::DrawBottomConnection() {
  const std::int32_t N = Connection.Count;
  if (Connection.Kind != CONNECTION_TRAPEZE && Connection.Kind != CONNECTION_TRIANGLE) {
    // Solid and breaking point bands are the same at both ends.
    DrawTopConnection();
    return;
  }
  const double Step = N > 0 ? 1.0 / N : 1.0;
  const double HW = std::min(Connection.RelWidth, Step) * 0.5;
  const double HG = std::min(Connection.RelGap, Step - 2 * HW) * 0.5;
  for (std::int32_t i = 0; i < N; ++i) {
    const double x = i * Step;
    if (Connection.Kind == CONNECTION_TRAPEZE)
      AddQuad(x + Step - HG, 1, x + HG, 1, x + Step / 2 - HW, 0, x + Step / 2 + HW, 0);
    else
      AddTriangle(x + Step - HG, 1, x + HG, 1, x + Step / 2, 0);
  }
}

// Bars run along both diagonals and cross in a diamond in the middle. A and B are half the bar
// size measured along the cell sides, so the corner pieces of adjoining cells complete each other.
// With both intervals 0.2 the bottom opening is the triangle (0.1, 0), (0.9, 0), (0.5, 0.4); with
// both at 1 the openings shrink to nothing.
void TWiredFenceBuilder::DrawPattern() {
  const double A = RelIntervalWidth / 2, B = RelIntervalHeight / 2;
  AddTriangle(0, 0, A, 0, 0, B);
  AddTriangle(1, 0, 1, B, 1 - A, 0);
  AddTriangle(0, 1, 0, 1 - B, A, 1);
  AddTriangle(1, 1, 1 - A, 1, 1, 1 - B);
  AddQuad(0, B, A, 0, 0.5, 0.5 - B, 0.5 - A, 0.5);
  AddQuad(1 - A, 0, 1, B, 0.5 + A, 0.5, 0.5, 0.5 - B);
  AddQuad(A, 1, 0, 1 - B, 0.5 - A, 0.5, 0.5, 0.5 + B);
  AddQuad(1, 1 - B, 1 - A, 1, 0.5, 0.5 + B, 0.5 + A, 0.5);
  AddQuad(0.5, 0.5 - B, 0.5 + A, 0.5, 0.5, 0.5 + B, 0.5 - A, 0.5);
  // Each flag closes the opening at its side with exactly the triangle the bars leave free.
  if (Flags & FENCE_LEFT) AddTriangle(0, B, 0.5 - A, 0.5, 0, 1 - B);
  if (Flags & FENCE_RIGHT) AddTriangle(1, 1 - B, 0.5 + A, 0.5, 1, B);
  if (Flags & FENCE_TOP) AddTriangle(A, 1, 0.5, 0.5 + B, 1 - A, 1);
  if (Flags & FENCE_BOTTOM) AddTriangle(0.5, 0.5 - B, A, 0, 1 - A, 0);
}

// Surrounds an elliptic hole with quads that reach from the cell border to the ellipse, three per
// side. With RelIntervalWidth = 0.2, RX is 0.4 and the hole spans u = 0.1 to 0.9.
void TRoundFenceBuilder::DrawPattern() {
  if ((Flags & 15) == 15) {
    FillSolid();
    return;
  }
  const double RX = (1 - RelIntervalWidth) / 2, RY = (1 - RelIntervalHeight) / 2;
  // t = 0 is the top of the hole and growing t turns towards the right, so the right side starts
  // at pi/4 and covers a quarter turn in three steps of 30 degrees.
  auto E = [&](double t, double& u, double& v) {
    u = 0.5 + RX * std::sin(t);
    v = 0.5 + RY * std::cos(t);
  };
  const double Step = M_PI / 6;
  for (int i = 0; i < 3; ++i) {
    const int j = i + 1;
    double ui, vi, uj, vj;
    if (Flags & FENCE_RIGHT) {
      // A flagged side is a single trapeze between the border and the square from 0.25 to 0.75, so
      // it is drawn in the first round only.
      if (i == 0) AddQuad(0.75, 0.25, 1, 0, 1, 1, 0.75, 0.75);
    } else {
      E(M_PI / 4 + i * Step, ui, vi);
      E(M_PI / 4 + j * Step, uj, vj);
      // The border is cut into thirds to match the arc pieces, here at v = 1, 2/3, 1/3 and 0.
      AddQuad(1, 1 - i / 3.0, ui, vi, uj, vj, 1, 1 - j / 3.0);
    }
    if (Flags & FENCE_BOTTOM) {
      if (i == 0) AddQuad(0.25, 0.25, 0, 0, 1, 0, 0.75, 0.25);
    } else {
      E(3 * M_PI / 4 + i * Step, ui, vi);
      E(3 * M_PI / 4 + j * Step, uj, vj);
      AddQuad(1 - i / 3.0, 0, ui, vi, uj, vj, 1 - j / 3.0, 0);
    }
    if (Flags & FENCE_LEFT) {
      if (i == 0) AddQuad(0.25, 0.75, 0, 1, 0, 0, 0.25, 0.25);
    } else {
      E(5 * M_PI / 4 + i * Step, ui, vi);
      E(5 * M_PI / 4 + j * Step, uj, vj);
      AddQuad(0, i / 3.0, ui, vi, uj, vj, 0, j / 3.0);
    }
    if (Flags & FENCE_TOP) {
      if (i == 0) AddQuad(1, 1, 0, 1, 0.25, 0.75, 0.75, 0.75);
    } else {
      E(7 * M_PI / 4 + i * Step, ui, vi);
      E(7 * M_PI / 4 + j * Step, uj, vj);
      AddQuad(i / 3.0, 1, ui, vi, uj, vj, j / 3.0, 1);
    }
  }
}

// A vertical band whose two edges swing in opposite directions: it spans u = 0.125 to 0.625 at v =
// 0, 0 to 0.75 at v = 0.25 and 0.25 to 0.5 at v = 0.75. Both curves repeat after one cell, so
// stacked rows join. The interval sizes and FENCE_TOP have no effect here.
void TSinusWaveFenceBuilder::DrawPattern() {
  auto L = [](double v) { return 0.125 - 0.125 * std::sin(2 * M_PI * v); };
  auto R = [](double v) { return 0.625 + 0.125 * std::sin(2 * M_PI * v); };
  int First = 0;
  if (Flags & FENCE_BOTTOM) {
    AddQuad(1, 0.5, 0, 0.5, 0, 0, 1, 0);
    // The solid lower half replaces slices 0 to 3, so the wave resumes at v = 0.5.
    First = 4;
  }
  for (int i = First; i < 8; ++i) {
    const double vi = i / 8.0, vj = (i + 1) / 8.0;
    if (Flags & FENCE_LEFT)
      AddQuad(0, vi, R(vi), vi, R(vj), vj, 0, vj);
    else if (Flags & FENCE_RIGHT)
      AddQuad(L(vi), vi, 1, vi, 1, vj, L(vj), vj);
    else
      AddQuad(L(vi), vi, R(vi), vi, R(vj), vj, L(vj), vj);
  }
}

// Leaves the four cell corners open, each a triangle with legs of 0.4; where four cells meet these
// form one diamond. Flags and interval sizes are not read.
void TLumetraFenceBuilder::DrawPattern() {
  constexpr double C = 0.4;
  AddQuad(C, 0, C, 1, 0, 1 - C, 0, C);
  AddQuad(C, 0, 1 - C, 0, 1 - C, 1, C, 1);
  AddQuad(1 - C, 0, 1, C, 1, 1 - C, 1 - C, 1);
}

// A type not listed gets the thin line builder. Connection is a starting value that
// RenderConnections overwrites, and RenderPatternRows may replace the interval sizes row by row
// from a density map.
std::unique_ptr<TFenceBuilder> CreateFenceBuilder(const TStructureBuilder& Builder, TMeshBuilder* MeshBuilder) {
  std::unique_ptr<TFenceBuilder> F;
  switch (Builder.StructureType) {
    case STRUCTURE_WIRED: F = std::make_unique<TWiredFenceBuilder>(MeshBuilder); break;
    case STRUCTURE_HOLES: F = std::make_unique<TRoundFenceBuilder>(MeshBuilder); break;
    case STRUCTURE_WAVES: F = std::make_unique<TSinusWaveFenceBuilder>(MeshBuilder); break;
    case STRUCTURE_DIAMOND: F = std::make_unique<TLumetraFenceBuilder>(MeshBuilder); break;
    default: F = std::make_unique<TThinLineFenceBuilder>(MeshBuilder); break;
  }
  F->Connection = Builder.DownConnection;
  F->RelIntervalWidth = Builder.RelIntervalWidth;
  F->RelIntervalHeight = Builder.RelIntervalHeight;
  return F;
}

// ---------------------------------------------------------------------------
// Panel rendering

namespace {

// The lengths of both edges; clears EndsOnPlane when a band would not fit
// above or below the knee.
void PanelLengths(TStructurePanel& P, double TopHeight, double LowerHeight, double (&L)[2]) {
  // One edge that fails is enough to drop the knee for both, since a panel is drawn either bent or
  // straight. With a top band 2 high and a knee 1.5 below the top, both lengths are measured
  // straight from top to bottom. P itself is changed, so later steps follow the same choice.
  if (P.EndsOnPlane) {
    for (const TPanelEdge& E : P.Edge)
      if (!(TopHeight < Dist(E.Top, E.Knee) && Dist(E.Knee, E.Bottom) > LowerHeight)) P.EndsOnPlane = false;
  }
  for (int k = 0; k < 2; ++k) {
    const TPanelEdge& E = P.Edge[k];
    L[k] = P.EndsOnPlane ? Dist(E.Top, E.Knee) + Dist(E.Knee, E.Bottom) : Dist(E.Top, E.Bottom);
  }
}

// The points become cell corners, not window corners, so callers reset the window first.
void SolidQuad(TFenceBuilder& Fence, const TVector3f& B0, const TVector3f& B1, const TVector3f& T0,
               const TVector3f& T1) {
  Fence.SetCorners(B0, B1, T0, T1);
  Fence.FillSolid();
}

// Takes the edge phases as the u range: phases 0.25 and 0.5 draw the second quarter of the cell.
// Equal or falling phases use the whole cell, because SetWindow asserts a rising range. The
// comparison is made on the floats SetWindow receives, so a difference lost in rounding cannot
// trip that assertion.
void SetPhaseWindow(TFenceBuilder& Fence, const TStructurePanel& P) {
  const float A = static_cast<float>(P.Edge[0].Phase), B = static_cast<float>(P.Edge[1].Phase);
  if (B > A)
    Fence.SetWindow(A, B, 0, 1);
  else
    Fence.ResetWindow();
}

}  // namespace

void TStructureBuilder::RenderPanel(TFenceBuilder& Fence, const TStructurePanel& Source) {
  // A copy, because the steps below consume the panel by moving its edge points.
  TStructurePanel P = Source;
  Fence.Flags = 0;
  switch (P.Kind) {
    case PANEL_BORDER:
    case PANEL_FIN: RenderSolidPanel(Fence, P); break;
    case PANEL_INTERVAL:
      RenderConnections(Fence, P);
      RenderStrips(Fence, P);
      RenderPattern(Fence, P);
      break;
    default: break;
  }
}

// Draws the bands at both ends. Both edge directions run from top to bottom, so the top moves by
// plus and the bottom by minus the band height. If the bands do not fit on the shorter edge, a
// panel standing on the platform and one ending higher up are treated differently.
void TStructureBuilder::RenderConnections(TFenceBuilder& Fence, TStructurePanel& P) {
  const TConnectionParameters& Lower = LowerConnection(P);
  double L[2];
  PanelLengths(P, TopConnection.Height, Lower.Height, L);
  SetPhaseWindow(Fence, P);
  TPanelEdge& E0 = P.Edge[0];
  TPanelEdge& E1 = P.Edge[1];
  if (TopConnection.Height + Lower.Height <= std::min(L[0], L[1])) {
    Fence.Tag = STRUCTURE_TAG_UPPER;
    Fence.Connection = TopConnection;
    const TVector3f A0 = Along(E0.Top, E0.UpperDirection, TopConnection.Height);
    const TVector3f A1 = Along(E1.Top, E1.UpperDirection, TopConnection.Height);
    Fence.FitCorners(A0, A1, E0.Top, E1.Top, true);
    Fence.DrawTopConnection();
    E0.Top = A0;
    E1.Top = A1;
    Fence.Tag = STRUCTURE_TAG_LOWER;
    Fence.Connection = Lower;
    const TVector3f B0 = Along(E0.Bottom, E0.LowerDirection, -Lower.Height);
    const TVector3f B1 = Along(E1.Bottom, E1.LowerDirection, -Lower.Height);
    Fence.FitCorners(E0.Bottom, E1.Bottom, B0, B1, true);
    Fence.DrawBottomConnection();
    // Has to follow the bottom connection directly, because the hatches copy the corners and the
    // connection now set in Fence.
    if (P.ReachesPlatform) AddPlatformHatches(Fence);
    E0.Bottom = B0;
    E1.Bottom = B1;
  } else if (E0.Bottom[2] < kEps) {
    // The upper connection is stretched over the full length, for example 5 units where 3 + 3 were
    // asked for, and top and bottom then coincide. EndsOnPlane is false in both short cases, since
    // a knee is kept only if each band fits on its side of it.
    Fence.Tag = STRUCTURE_TAG_UPPER;
    Fence.Connection = TopConnection;
    Fence.FitCorners(E0.Bottom, E1.Bottom, E0.Top, E1.Top, true);
    Fence.DrawTopConnection();
    E0.Top = E0.Bottom;
    E1.Top = E1.Bottom;
  } else {
    // Each band gets half of its edge, so 2.5 units each on an edge of 5.
    const TVector3f M0 = Along(E0.Top, E0.UpperDirection, L[0] / 2);
    const TVector3f M1 = Along(E1.Top, E1.UpperDirection, L[1] / 2);
    Fence.Tag = STRUCTURE_TAG_UPPER;
    Fence.Connection = TopConnection;
    Fence.FitCorners(M0, M1, E0.Top, E1.Top, true);
    Fence.DrawTopConnection();
    Fence.Tag = STRUCTURE_TAG_LOWER;
    Fence.Connection = Lower;
    Fence.FitCorners(E0.Bottom, E1.Bottom, M0, M1, true);
    Fence.DrawBottomConnection();
    E0.Top = E0.Bottom = M0;
    E1.Top = E1.Bottom = M1;
  }
}

void TStructureBuilder::RenderStrips(TFenceBuilder& Fence, TStructurePanel& P) {
  const TConnectionParameters& Lower = LowerConnection(P);
  Fence.Tag = STRUCTURE_TAG_BODY;
  Fence.ResetWindow();
  TPanelEdge& E0 = P.Edge[0];
  TPanelEdge& E1 = P.Edge[1];
  const TVector3f NU = Unit(VectorAdd3f(E0.UpperDirection, E1.UpperDirection));
  TVector3f NL = Unit(VectorAdd3f(E0.LowerDirection, E1.LowerDirection));
  double Len;
  if (P.EndsOnPlane) {
    Len = Dist(E0.Top, E0.Knee) + Dist(E0.Knee, E0.Bottom);
  } else {
    // A straight panel levels both ends against the same mean direction.
    NL = NU;
    Len = Dist(E0.Top, E0.Bottom);
  }
  // The edge whose end sticks out further gets a longer strip, so that the pattern is bounded by
  // level lines. With vertical edges, tops at z = 10 and z = 8 and a strip of 1, ExtraTop is 2 and
  // 0, and the strips of 3 and 1 both end at z = 7.
  const double ExtraLow[2] = {std::max(0.0, double(VectorDot3f(E0.Bottom, NL)) - VectorDot3f(E1.Bottom, NL)),
                              std::max(0.0, double(VectorDot3f(E1.Bottom, NL)) - VectorDot3f(E0.Bottom, NL))};
  const double ExtraTop[2] = {std::max(0.0, double(VectorDot3f(E1.Top, NU)) - VectorDot3f(E0.Top, NU)),
                              std::max(0.0, double(VectorDot3f(E0.Top, NU)) - VectorDot3f(E1.Top, NU))};
  // Without room for both strips and their levelling parts, one solid quad takes their place.
  if (TopConnection.Strip + Lower.Strip + ExtraLow[0] + ExtraLow[1] + ExtraTop[0] + ExtraTop[1] > Len) {
    SolidQuad(Fence, E0.Bottom, E1.Bottom, E0.Top, E1.Top);
    E0.Bottom = E0.Top;
    E1.Bottom = E1.Top;
    return;
  }
  const TVector3f A0 = Along(E0.Top, E0.UpperDirection, TopConnection.Strip + ExtraTop[0]);
  const TVector3f A1 = Along(E1.Top, E1.UpperDirection, TopConnection.Strip + ExtraTop[1]);
  SolidQuad(Fence, A0, A1, E0.Top, E1.Top);
  E0.Top = A0;
  E1.Top = A1;
  const TVector3f B0 = Along(E0.Bottom, E0.LowerDirection, -(Lower.Strip + ExtraLow[0]));
  const TVector3f B1 = Along(E1.Bottom, E1.LowerDirection, -(Lower.Strip + ExtraLow[1]));
  SolidQuad(Fence, E0.Bottom, E1.Bottom, B0, B1);
  E0.Bottom = B0;
  E1.Bottom = B1;
}

void TStructureBuilder::RenderPattern(TFenceBuilder& Fence, TStructurePanel& P) {
  Fence.Tag = STRUCTURE_TAG_BODY;
  TPanelEdge& E0 = P.Edge[0];
  TPanelEdge& E1 = P.Edge[1];
  // Taken once for both parts of a bent panel, so the patterned zone is measured from the same
  // point at the top.
  const TVector3f C = Mid(E0.Top, E1.Top);
  const double Half = TopConnection.Strip / 2;
  if (P.EndsOnPlane) {
    TVector3f Q[4] = {E0.Bottom, E1.Bottom, E0.Knee, E1.Knee};
    AddLowerKneeStrip(Fence, Q, Half);
    // The minus sign puts a row boundary on the apex: a depth of 7 with a PeriodHeight of 2 gives
    // Frac(-3.5) = 0.5, so the first row starts halfway up the cell and the boundaries lie at
    // depths 6, 4, 2 and 0.
    double Phase = Frac(-DepthBelowLowerApex(P, Mid(Q[0], Q[1])) / PeriodHeight);
    // Set after the knee strip, which leaves the full window behind.
    SetPhaseWindow(Fence, P);
    RenderPatternRows(Fence, Q, Phase, 1.0, C);
    TVector3f R[4] = {E0.Knee, E1.Knee, E0.Top, E1.Top};
    AddUpperKneeStrip(Fence, R, Half);
    // The strip has moved R[0] and R[1], so the phase can be taken only now; the value left by the
    // lower part is discarded.
    Phase = Frac(-DepthBelowUpperApex(P, Mid(R[0], R[1])) / PeriodHeight);
    SetPhaseWindow(Fence, P);
    RenderPatternRows(Fence, R, Phase, 1.0, C);
  } else {
    TVector3f Q[4] = {E0.Bottom, E1.Bottom, E0.Top, E1.Top};
    double Phase = Frac(-DepthBelowUpperApex(P, Mid(Q[0], Q[1])) / PeriodHeight);
    SetPhaseWindow(Fence, P);
    RenderPatternRows(Fence, Q, Phase, 1.0, C);
  }
}

namespace {
// The three cases of a knee strip: S moves from From toward the other end of
// each edge (unit directions E, lengths L, heights H along the mean).
void KneeStrip(const TVector3f (&From)[2], const TVector3f (&E)[2], const double (&L)[2], const double (&H)[2],
               double Half, TVector3f (&S)[2], bool& Any) {
  Any = true;
  // The strip is longer on the edge whose knee lies further along the mean, which makes its far
  // side level. With H = 10 and 8 and Half = 0.5, edges parallel to the mean move back by 2.5 and
  // 0.5, and both end at 7.5. The min keeps S on its edge, and level knees get no strip.
  if (H[0] > H[1]) {
    S[0] = Along(From[0], E[0], -std::min(L[0], H[0] - H[1] + Half));
    S[1] = Along(From[1], E[1], -std::min(L[1], Half));
  } else if (H[0] + kEps < H[1]) {
    S[0] = Along(From[0], E[0], -std::min(L[0], Half));
    S[1] = Along(From[1], E[1], -std::min(L[1], H[1] - H[0] + Half));
  } else {
    S[0] = From[0];
    S[1] = From[1];
    Any = false;
  }
}
}  // namespace

// Q holds the part below the knee, bottom pair first. The strip is cut from its upper end and Q
// shrinks to what is left for the pattern.
void TStructureBuilder::AddLowerKneeStrip(TFenceBuilder& Fence, TVector3f (&Q)[4], double Half) {
  TVector3f E[2] = {VectorSub3f(Q[2], Q[0]), VectorSub3f(Q[3], Q[1])};
  const TVector3f N = Unit(VectorAdd3f(E[0], E[1]));
  // The lengths must be read before E is turned into unit vectors.
  const double L[2] = {VectorLength3f(E[0]), VectorLength3f(E[1])};
  E[0] = Unit(E[0]);
  E[1] = Unit(E[1]);
  const double H[2] = {VectorDot3f(Q[2], N), VectorDot3f(Q[3], N)};
  const TVector3f From[2] = {Q[2], Q[3]};
  TVector3f S[2];
  bool Any;
  KneeStrip(From, E, L, H, Half, S, Any);
  Fence.ResetWindow();
  if (Any) SolidQuad(Fence, S[0], S[1], Q[2], Q[3]);
  Q[2] = S[0];
  Q[3] = S[1];
}

// The mirrored case: Q runs from the knee up to the top, E points down to the knee, and the strip
// is cut from the lower end.
void TStructureBuilder::AddUpperKneeStrip(TFenceBuilder& Fence, TVector3f (&Q)[4], double Half) {
  TVector3f E[2] = {VectorSub3f(Q[0], Q[2]), VectorSub3f(Q[1], Q[3])};
  const TVector3f N = Unit(VectorAdd3f(E[0], E[1]));
  const double L[2] = {VectorLength3f(E[0]), VectorLength3f(E[1])};
  E[0] = Unit(E[0]);
  E[1] = Unit(E[1]);
  const double H[2] = {VectorDot3f(Q[0], N), VectorDot3f(Q[1], N)};
  const TVector3f From[2] = {Q[0], Q[1]};
  TVector3f S[2];
  bool Any;
  KneeStrip(From, E, L, H, Half, S, Any);
  Fence.ResetWindow();
  if (Any) SolidQuad(Fence, Q[0], Q[1], S[0], S[1]);
  Q[0] = S[0];
  Q[1] = S[1];
}

void TStructureBuilder::RenderPatternRows(TFenceBuilder& Fence, TVector3f (&Q)[4], double& Phase, double RowScale,
                                          const TVector3f& C) {
  // A phase this close to 1 would begin with a sliver, so a full row is used instead.
  if (Phase > 0.9999) Phase = 0;
  const double H = Dist(Mid(Q[2], Q[3]), Mid(Q[0], Q[1]));
  const double RowH = PeriodHeight * RowScale;
  if (!(RowH > kEps)) return;
  double Pos = 0, VStart = Phase, VEnd = 1, VNext = 1;
  TVector3f Bottom0 = Q[0], Bottom1 = Q[1];
  // SetWindow replaces the whole window for each row, so the u range chosen by the caller is kept
  // here.
  const float SavedU0 = Fence.U0, SavedU1 = Fence.U1;
  for (std::int32_t Row = 0; Row < kMaxRows && H - kEps > Pos; ++Row) {
    Pos += (1 - VStart) * RowH;
    if (Pos > H) {
      VEnd = 1 - (Pos - H) / RowH;
      Pos = H;
    }
    if (Pos + RowH > H) VNext = 1 - (Pos + RowH - H) / RowH;
    const TVector3f Top0 = Lerp(Q[0], Q[2], Pos / H), Top1 = Lerp(Q[1], Q[3], Pos / H);
    if (DensityMap != nullptr && UseDensityMap) {
      // One lookup at the row's lower left point sets the bar size of the whole row. The cap at 1
      // is where the openings of the wired and round cells close.
      const double d = ValueSetLookup(DensityMap, Bottom0);
      Fence.RelIntervalWidth = std::min(1.0, d * RelIntervalWidth);
      Fence.RelIntervalHeight = std::min(1.0, d * RelIntervalHeight);
    }
    // Compared as floats, because SetWindow asserts on the rounded values.
    if (static_cast<float>(VEnd) > static_cast<float>(VStart)) {
      Fence.SetWindow(SavedU0, SavedU1, static_cast<float>(VStart), static_cast<float>(VEnd));
      Fence.FitCorners(Bottom0, Bottom1, Top0, Top1, true);
      // Rows at SolidForHeight or more from C become solid, and so does a last row cut to a fifth
      // of the cell or less.
      if (Dist(C, Bottom0) < SolidForHeight && VEnd > 0.2) {
        // A row cut below 0.8 gets flags 7. A row cut less than that, or followed by a rest below
        // 0.2, gets 4, and so does a row that ends exactly at H, because VNext is then 0.
        Fence.Flags = VEnd < 0.8 ? 7 : ((VEnd < 1 || VNext < 0.2) ? 4 : 0);
        Fence.DrawPattern();
      } else {
        Fence.FillSolid();
      }
    }
    Bottom0 = Top0;
    Bottom1 = Top1;
    VStart = 0;
  }
  // Hands back the v at which the last row ended.
  Phase = VEnd;
}

// Divides the panel as RenderConnections does, but with solid quads and the full window. The tags
// still tell upper, lower and body faces apart.
void TStructureBuilder::RenderSolidPanel(TFenceBuilder& Fence, TStructurePanel& P) {
  const TConnectionParameters& Lower = LowerConnection(P);
  double L[2];
  PanelLengths(P, TopConnection.Height, Lower.Height, L);
  Fence.ResetWindow();
  TPanelEdge& E0 = P.Edge[0];
  TPanelEdge& E1 = P.Edge[1];
  if (TopConnection.Height + Lower.Height > std::min(L[0], L[1])) {
    if (E0.Bottom[2] < kEps) {
      Fence.Tag = STRUCTURE_TAG_UPPER;
      SolidQuad(Fence, E0.Bottom, E1.Bottom, E0.Top, E1.Top);
      E0.Top = E0.Bottom;
      E1.Top = E1.Bottom;
    } else {
      const TVector3f M0 = Along(E0.Top, E0.UpperDirection, L[0] / 2);
      const TVector3f M1 = Along(E1.Top, E1.UpperDirection, L[1] / 2);
      Fence.Tag = STRUCTURE_TAG_UPPER;
      SolidQuad(Fence, M0, M1, E0.Top, E1.Top);
      Fence.Tag = STRUCTURE_TAG_LOWER;
      SolidQuad(Fence, E0.Bottom, E1.Bottom, M0, M1);
      E0.Top = E0.Bottom = M0;
      E1.Top = E1.Bottom = M1;
    }
  } else {
    const TVector3f A0 = Along(E0.Top, E0.UpperDirection, TopConnection.Height);
    const TVector3f A1 = Along(E1.Top, E1.UpperDirection, TopConnection.Height);
    Fence.Tag = STRUCTURE_TAG_UPPER;
    SolidQuad(Fence, A0, A1, E0.Top, E1.Top);
    E0.Top = A0;
    E1.Top = A1;
    const TVector3f B0 = Along(E0.Bottom, E0.LowerDirection, -Lower.Height);
    const TVector3f B1 = Along(E1.Bottom, E1.LowerDirection, -Lower.Height);
    Fence.Tag = STRUCTURE_TAG_LOWER;
    SolidQuad(Fence, E0.Bottom, E1.Bottom, B0, B1);
    E0.Bottom = B0;
    E1.Bottom = B1;
  }
  Fence.Tag = STRUCTURE_TAG_BODY;
  if (P.EndsOnPlane) {
    // A kept knee means both bands ended short of it, so it still lies between the trimmed ends
    // and the body needs two quads.
    SolidQuad(Fence, E0.Knee, E1.Knee, E0.Top, E1.Top);
    SolidQuad(Fence, E0.Bottom, E1.Bottom, E0.Knee, E1.Knee);
  } else if (Dist(E0.Top, E0.Bottom) > kEps) {
    // The short cases above have moved top and bottom together, and then there is no body to draw.
    SolidQuad(Fence, E0.Bottom, E1.Bottom, E0.Top, E1.Top);
  }
}

// Repeats the bottom connection on both sides of the wall, shifted level and at right angles to
// it. A HatchCount of 5 gives M = 2 copies per side, at one and two times HatchDistance; with 2 or
// less M is 0 and the loop, with its division by M, does not run.
void TStructureBuilder::AddPlatformHatches(TFenceBuilder& Fence) {
  TVector3f D = VectorSub3f(Fence.Corner00, Fence.Corner10);
  // Dropping z makes N horizontal, so the hatches stay at the height of the wall's foot even if
  // that slopes.
  D[2] = 0;
  D = Unit(D);
  const TVector3f N = VectorCross3f({0, 0, 1}, D);
  const std::int32_t M = (Fence.Connection.HatchCount - 1) / 2;
  const TVector3f C00 = Fence.Corner00, C10 = Fence.Corner10, C01 = Fence.Corner01, C11 = Fence.Corner11;
  const float SavedV0 = Fence.V0, SavedV1 = Fence.V1;
  for (int s = 0; s < 2; ++s)
    for (std::int32_t j = 1; j <= M; ++j) {
      const double Shift = (1 - 2 * s) * j * Fence.Connection.HatchDistance;
      // Each shift starts from the saved corners, so the distances do not add up.
      Fence.SetCorners(Along(C00, N, Shift), Along(C10, N, Shift), Along(C01, N, Shift), Along(C11, N, Shift));
      // The corners keep their height and only the window shrinks, so outer hatches are cut off
      // lower rather than squeezed: for M = 2 at 0.7 and 0.4 of the band.
      Fence.SetVerticalWindow(0, static_cast<float>(1 - 0.6 * j / M));
      Fence.DrawBottomConnection();
    }
  Fence.SetCorners(C00, C10, C01, C11);
  Fence.SetVerticalWindow(SavedV0, SavedV1);
}
