/*
 * Builds the triangle mesh of a support bar by sweeping a cross section along a path. Build works
 * out centre, width, direction and kind for the samples, including the extra ones at special ends,
 * and BuildRings walks them in order from path start to path end. The virtual CreateRing adds one
 * cross section and the end faces, and StitchRings joins it to the ring before. The two ring
 * lists, the ring kind and the target mesh are members that change during a build, and the
 * stitching relies on a creator listing its ring edges in the same order each time.
 */
#include "Unit_Support_BarCreator.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_MeshInformation.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_Spline.h"
#include "Unit_Support_Set.h"

namespace {

constexpr const char* kModule = "Unit_Support_BarCreator";
// Serves both as the shortest direction that still counts and as the tolerance for a direction
// along the X axis.
constexpr double kEps = 1e-4;

TVector3f Add(const TVector3f& a, const TVector3f& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
TVector3f Sub(const TVector3f& a, const TVector3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
TVector3f Scale(const TVector3f& a, double s) {
  return {static_cast<float>(a[0] * s), static_cast<float>(a[1] * s), static_cast<float>(a[2] * s)};
}
double Dot(const TVector3f& a, const TVector3f& b) {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}
TVector3f Cross(const TVector3f& a, const TVector3f& b) {
  return {static_cast<float>(double(a[1]) * b[2] - double(a[2]) * b[1]),
          static_cast<float>(double(a[2]) * b[0] - double(a[0]) * b[2]),
          static_cast<float>(double(a[0]) * b[1] - double(a[1]) * b[0])};
}
double Norm(const TVector3f& a) { return std::sqrt(Dot(a, a)); }
TVector3f Normalised(const TVector3f& a) {
  const double n = Norm(a);
  // A zero vector comes back unchanged instead of being divided by zero; RadialFactorAt relies on
  // this.
  return n > 0.0 ? Scale(a, 1.0 / n) : a;
}

// Right-hand rotation of V about the unit Axis by the angle of cosine c and sine s (Rodrigues).
TVector3f Rotate(const TVector3f& V, const TVector3f& Axis, double c, double s) {
  const TVector3f k = Cross(Axis, V);
  const double d = Dot(Axis, V) * (1.0 - c);
  return {static_cast<float>(V[0] * c + k[0] * s + Axis[0] * d),
          static_cast<float>(V[1] * c + k[1] * s + Axis[1] * d),
          static_cast<float>(V[2] * c + k[2] * s + Axis[2] * d)};
}

// The node of E with the smaller tag (K = 0) or the other one (K = 1).
TQGM_Node* PickEdgeNode(const TQGM_Edge* E, int K) {
  // Choosing by tag makes the result independent of the order in which an edge stores its nodes,
  // so StitchRings can pair matching ends of two rings. On equal tags node0 counts as the smaller,
  // so K = 0 and K = 1 still give different nodes.
  const bool FirstSmaller = E->node0->tag <= E->node1->tag;
  return (FirstSmaller == (K == 0)) ? E->node0 : E->node1;
}

// 0 or 1: the node of E shared with F, or -1.
int SharedNodeIndex(const TQGM_Edge* E, const TQGM_Edge* F) {
  if (E->node0 == F->node0 || E->node0 == F->node1) return 0;
  if (E->node1 == F->node0 || E->node1 == F->node1) return 1;
  return -1;
}

}  // namespace

TBarCreator::TBarCreator(const TSpline* Path) : Path(Path) {
  Ring.reserve(16);
  PreviousRing.reserve(16);
}

void TBarCreator::SetSolid(bool Flag) {
  Solid = Flag;
  // TagFace writes this value into the face records, so it has to be set before Build; the derived
  // constructors do that.
  SolidTag = Flag ? 1 : 0;
}

void TBarCreator::CreateRing(const TVector3f&, const TVector3f&, const TVector3f&, std::vector<TQGM_Edge*>&,
                             double, bool, bool) {}

TQGM_Node* TBarCreator::AddNode(const TVector3f& P) {
  TQGM_Node* N = Mesh->AddNode();
  N->x = P[0];
  N->y = P[1];
  N->z = P[2];
  return N;
}

void TBarCreator::TagFace(TQGM_Face* F) {
  // StitchRings passes face pointers that start as null, so a face that was not made is skipped.
  if (F == nullptr) return;
  TQGM_SupportRecord* R = SupportInformation->GetRecord(F->index);
  R->EntityType = RingKind;
  R->Flags = static_cast<std::uint8_t>(SolidTag);
}

void TBarCreator::Build(TQGM_VirtualMesh* Target) {
  LUM_ASSERT(Target != nullptr && Path != nullptr, kModule);
  Mesh = Target;
  LUM_ASSERT(Mesh->GetInformationHandler() != nullptr, kModule);
  SupportInformation = dynamic_cast<TQGM_MeshInformation_SupportInformation*>(
      Mesh->GetInformation(TQGM_MeshInformation_SupportInformation::ClassKind()));
  LUM_ASSERT(SupportInformation != nullptr, kModule);
  // The main samples are spaced by 1 / (Segments - 1), so a single segment would divide by zero.
  LUM_ASSERT(Segments >= 2, kModule);

  TVector3f P0, P1;
  Path->GetPoint(P0, 0.0);
  Path->GetPoint(P1, 1.0);
  const float Rise = P1[2] - P0[2];
  // The sign of the rise gives +Z, -Z or, for a level bar, the zero vector. A level bar with both
  // ends free therefore has no usable main direction, and BuildRings skips those samples.
  const TVector3f Up{0, 0, static_cast<float>((Rise > 0) - (Rise < 0))};

  const std::int32_t C = EndRecord0.Special ? 3 : 0;
  const std::int32_t B = EndRecord1.Special ? 3 : 0;
  // Start rings come first, then main rings, then end rings: 4 segments with both ends special
  // give N = 10, with the main rings at 3 to 6.
  const std::int32_t N = Segments + C + B;
  std::vector<double> Widths(static_cast<std::size_t>(N));
  std::vector<TVector3f> Points(static_cast<std::size_t>(N)), Directions(static_cast<std::size_t>(N));
  std::vector<std::int32_t> Kinds(static_cast<std::size_t>(N));

  auto EndRings = [&](const TBarEndRecord& R, int End) {
    const TVector3f Q = End == 0 ? P0 : P1;
    const double s = End == 0 ? -1.0 : 1.0;
    const std::int32_t Index[3] = {End == 0 ? 0 : N - 1, End == 0 ? 1 : N - 2, End == 0 ? 2 : N - 3};
    // Listed from the outermost ring inward: Distance 0.1, Height1 0.5 and HeightEnd 0.2 give
    // offsets 0.8, 0.6 and 0.1. The sign s moves the start rings against Direction and the end
    // rings along it, so Direction has to point from path start to path end at both ends.
    const double Offset[3] = {R.Distance + R.HeightEnd + R.Height1, R.Distance + R.Height1, R.Distance};
    const double Width[3] = {R.Width2, R.Width1, R.Width1};
    for (int k = 0; k < 3; ++k) {
      const auto i = static_cast<std::size_t>(Index[k]);
      Points[i] = Add(Q, Scale(R.Direction, s * Offset[k]));
      Widths[i] = Width[k];
      Directions[i] = R.Direction;
      Kinds[i] = R.Kind;
    }
  };
  if (EndRecord0.Special) EndRings(EndRecord0, 0);
  if (EndRecord1.Special) EndRings(EndRecord1, 1);

  for (std::int32_t i = C; i <= N - B - 1; ++i) {
    // Three segments give t = 0, 0.5 and 1, whatever the number of extra rings.
    const double t = double(i - C) / double(N - 1 - B - C);
    const auto k = static_cast<std::size_t>(i);
    Path->GetPoint(Points[k], t);
    Widths[k] = (1.0 - t) * EndRecord0.Width + t * EndRecord1.Width;
    Kinds[k] = 1;
    TVector3f T;
    Path->GetTangent(T, t);
    TVector3f D;
    // A free end turns its ring towards the vertical: with only the start free, the direction is
    // pure Up at t = 0, half Up and half tangent at 0.5, and the pure tangent at 1.
    if (!EndRecord0.Free && !EndRecord1.Free)
      D = T;
    else if (EndRecord0.Free && EndRecord1.Free)
      D = Up;
    else if (EndRecord0.Free)
      D = Add(Scale(T, t), Scale(Up, 1.0 - t));
    else
      D = Add(Scale(T, 1.0 - t), Scale(Up, t));
    Directions[k] = Norm(D) > kEps ? Normalised(D) : D;
  }
  if (DensityMap != nullptr)
    for (std::size_t i = 0; i < Widths.size(); ++i) Widths[i] *= ValueSetLookup(DensityMap, Points[i]);

  BuildRings(Widths, Points, Directions, Kinds);
}

void TBarCreator::BuildRings(const std::vector<double>& Widths, const std::vector<TVector3f>& Points,
                             const std::vector<TVector3f>& Directions, const std::vector<std::int32_t>& Kinds) {
  TVector3f PreviousDirection{0, 0, 0}, Side{0, 0, 0};
  Ring.clear();
  PreviousRing.clear();
  const std::size_t N = Points.size();
  for (std::size_t i = 0; i < N; ++i) {
    // PreviousRing stays as it is for a skipped sample, so the next usable ring is joined to the
    // last one that was built.
    if (Norm(Directions[i]) <= kEps) continue;
    const TVector3f Direction = Normalised(Directions[i]);
    Side = ComputeSideVector(Direction, PreviousDirection, Side);
    RingKind = static_cast<std::uint8_t>(Kinds[i]);
    const std::int32_t FirstFace = Mesh->GetFaceCount();
    CreateRing(Points[i], Direction, Side, Ring, Widths[i] * 0.5, i == 0, i == N - 1);
    // CreateRing does not tag its end faces itself; they are found as the faces added since
    // FirstFace.
    for (std::int32_t f = FirstFace; f < Mesh->GetFaceCount(); ++f) TagFace(Mesh->GetFace(f));
    // The band takes the kind of the later ring, because RingKind is already set: between a start
    // ring of kind 4 and the first body ring it is tagged 1.
    if (!PreviousRing.empty()) StitchRings();
    PreviousRing.swap(Ring);
    Ring.clear();
    PreviousDirection = Direction;
  }
  Ring.clear();
  PreviousRing.clear();
}

TVector3f TBarCreator::ComputeSideVector(const TVector3f& Direction, const TVector3f&, const TVector3f&) const {
  // The fixed side vector: every ring has the same orientation about its own direction.
  if (Norm(Sub(Direction, {1, 0, 0})) <= kEps) return Cross(Direction, {0, 1, 0});
  // A direction of (0,0,1) gives the side (0,1,0).
  return Cross(Direction, {1, 0, 0});
}

void TBarCreator::StitchRings() {
  const std::size_t n = Ring.size();
  // Edges are paired by index, so the two rings need the same number of edges in the same order.
  LUM_ASSERT(n == PreviousRing.size(), kModule);
  TQGM_Edge* Previous = nullptr;
  TQGM_Edge* First = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    TQGM_Edge* e = Ring[i];
    TQGM_Edge* f = PreviousRing[i];
    const int a = SharedNodeIndex(e, Ring[(i + n - 1) % n]);
    const int b = SharedNodeIndex(e, Ring[(i + 1) % n]);
    // An edge that shares no node with its predecessor starts a strip of its own. The two fins of
    // a cross are thus joined separately, while a closed ring enters here only for its first edge.
    if (a == -1 || Previous == nullptr) {
      Previous = Mesh->AddEdge(PickEdgeNode(e, 0), PickEdgeNode(f, 0));
      if (First == nullptr) First = Previous;
    }
    TQGM_Edge* Next;
    // Only the last edge of a closed ring reuses the first connecting edge, which closes the tube
    // without a doubled seam. In a triangular ring the edges 0-1, 1-2 and 2-0 need three
    // connecting edges, not four.
    if (b < 0 || i + 1 != n)
      Next = Mesh->AddEdge(PickEdgeNode(e, 1), PickEdgeNode(f, 1));
    else
      Next = First;
    TQGM_Face* F1 = nullptr;
    TQGM_Face* F2 = nullptr;
    QGM_AddQuadFaces(Mesh, Next, e, Previous, f, F1, F2);
    TagFace(F1);
    TagFace(F2);
    Previous = Next;
  }
}

// ---------------------------------------------------------------- solid

TBarCreator_Solid::TBarCreator_Solid(const TSpline* Path, std::int32_t Corners, double TipAngle)
    : TBarCreator(Path), TipAngle(TipAngle), Corners(Corners) {
  LUM_ASSERT(Corners >= 3, kModule);
  SetSolid(true);
}

void TBarCreator_Solid::SetRadial(std::uint8_t Type, double Factor, const TVector3f& Point) {
  RadialType = Type;
  RadialFactor = Factor;
  RadialPoint = Point;
}

double TBarCreator_Solid::RadialFactorAt(const TVector3f& Centre, const TVector3f& Side) const {
  // The value 1 is also the default, so a creator without SetRadial keeps a regular cross section.
  if (RadialFactor == 1.0) return 1.0;  // no stretching
  TVector3f Axis{1, 0, 0};
  if (RadialType == 1) {
    Axis = {0, 1, 0};
  } else if (RadialType == 2) {
    Axis = Sub(Centre, RadialPoint);
    // Height is dropped here and from Side below, so the angle is measured in the XY plane. If
    // either vector becomes zero, the dot product is 0 and the angle counts as 90 degrees.
    Axis[2] = 0;
    Axis = Normalised(Axis);
  }
  TVector3f D = Side;
  D[2] = 0;
  D = Normalised(D);
  // Rounding can push the dot product of two unit vectors just past 1, where acos would return
  // NaN.
  const double Theta = std::acos(std::clamp(Dot(Axis, D), -1.0, 1.0));
  const double c = std::cos(Theta / 2), s = std::sin(Theta / 2);
  // With a factor of 2 the radius is multiplied by 1 along the axis, by about 1.58 at 90 degrees
  // and by 2 on the opposite side.
  return std::sqrt(c * c + RadialFactor * RadialFactor * s * s);
}

void TBarCreator_Solid::CreateRing(const TVector3f& Centre, const TVector3f& Direction, const TVector3f& SideIn,
                                   std::vector<TQGM_Edge*>& RingList, double h, bool IsFirst, bool IsLast) {
  const double Step = 2.0 * M_PI / Corners;
  const double StepCos = std::cos(Step), StepSin = std::sin(Step);
  TQGM_Node* Apex = nullptr;
  if (IsFirst || IsLast) {
    // TipAngle is in radians: a half width of 1 and an angle of pi/4 put the apex 1 beyond the
    // centre, while an angle of 0 gives a flat cap.
    const double Tip = h * std::tan(TipAngle);
    Apex = AddNode(Add(Centre, Scale(Direction, IsFirst ? -Tip : Tip)));
  }
  std::vector<TQGM_Node*> Corner(static_cast<std::size_t>(Corners));
  std::vector<TQGM_Edge*> Spoke(static_cast<std::size_t>(Corners), nullptr);
  TVector3f Side = SideIn;
  for (std::int32_t k = 0; k < Corners; ++k) {
    // Renormalising at each corner keeps rounding errors of the repeated rotation from building up
    // in the radius.
    Side = Normalised(Side);
    const auto K = static_cast<std::size_t>(k);
    Corner[K] = AddNode(Add(Centre, Scale(Side, RadialFactorAt(Centre, Side) * h)));
    if (Apex != nullptr) Spoke[K] = Mesh->AddEdge(Apex, Corner[K]);
    if (k > 0) {
      TQGM_Edge* E = Mesh->AddEdge(Corner[K], Corner[K - 1]);
      RingList.push_back(E);
      // The spokes are passed in opposite order at the two ends, which gives the caps opposite
      // windings.
      if (IsFirst)
        Mesh->AddFace(E, Spoke[K - 1], Spoke[K]);
      else if (IsLast)
        Mesh->AddFace(E, Spoke[K], Spoke[K - 1]);
    }
    Side = Rotate(Side, Direction, StepCos, StepSin);
  }
  const auto L = static_cast<std::size_t>(Corners - 1);
  // The closing edge has to come last in the list, because StitchRings joins the last edge back to
  // the first.
  TQGM_Edge* E = Mesh->AddEdge(Corner[0], Corner[L]);
  RingList.push_back(E);
  if (IsFirst)
    Mesh->AddFace(E, Spoke[L], Spoke[0]);
  else if (IsLast)
    Mesh->AddFace(E, Spoke[0], Spoke[L]);
}

// ---------------------------------------------------------------- cross

TBarCreator_Cross::TBarCreator_Cross(const TSpline* Path, double TipAngle) : TBarCreator(Path), TipAngle(TipAngle) {
  SetSolid(false);
}

void TBarCreator_Cross::CreateRing(const TVector3f& Centre, const TVector3f& Direction, const TVector3f& Side,
                                   std::vector<TQGM_Edge*>& RingList, double h, bool IsFirst, bool IsLast) {
  const TVector3f s = Normalised(Side);
  TQGM_Node* A = AddNode(Add(Centre, Scale(s, h)));
  TQGM_Node* B = AddNode(Sub(Centre, Scale(s, h)));
  const TVector3f t = Normalised(Cross(s, Direction));
  TQGM_Node* Cn = AddNode(Add(Centre, Scale(t, h)));
  TQGM_Node* D = AddNode(Sub(Centre, Scale(t, h)));
  TQGM_Edge* E = Mesh->AddEdge(A, B);
  TQGM_Edge* F = Mesh->AddEdge(Cn, D);
  // These two edges share no node, which is how StitchRings recognises an open section.
  RingList.push_back(E);
  RingList.push_back(F);
  // A ring centred exactly at height 0 gets no tip and ends straight, as does any end when the
  // angle is 0.
  if ((IsFirst || IsLast) && TipAngle != 0.0 && Centre[2] != 0.0f) {
    const double Tip = h * std::tan(TipAngle);
    TQGM_Node* Apex = AddNode(Add(Centre, Scale(Direction, IsFirst ? -Tip : Tip)));
    TQGM_Edge* SA = Mesh->AddEdge(Apex, A);
    TQGM_Edge* SB = Mesh->AddEdge(Apex, B);
    TQGM_Edge* SC = Mesh->AddEdge(Apex, Cn);
    TQGM_Edge* SD = Mesh->AddEdge(Apex, D);
    if (IsFirst) {
      Mesh->AddFace(E, SA, SB);
      Mesh->AddFace(F, SC, SD);
    } else {
      Mesh->AddFace(E, SB, SA);
      Mesh->AddFace(F, SD, SC);
    }
  }
}

// ---------------------------------------------------------------- solid cross

TBarCreator_SolidCross::TBarCreator_SolidCross(const TSpline* Path, double Filling)
    : TBarCreator(Path), Filling(Filling) {
  SetSolid(true);
}

void TBarCreator_SolidCross::CreateRing(const TVector3f& Centre, const TVector3f& Direction, const TVector3f& Side,
                                        std::vector<TQGM_Edge*>& RingList, double h, bool IsFirst, bool IsLast) {
  const TVector3f s = Side;
  const TVector3f m = Cross(Side, Direction);
  // Filling is the full thickness of an arm as a length, not a share of the width: a half width of
  // 2 and a Filling of 1 give arms reaching out to 2 with sides at 0.5.
  const double a = h, w = Filling / 2.0;
  const double UV[12][2] = {{-w, a}, {w, a},   {w, w},   {a, w},   {a, -w},  {w, -w},
                            {w, -a}, {-w, -a}, {-w, -w}, {-a, -w}, {-a, w},  {-w, w}};
  TQGM_Node* Nodes[12];
  for (int j = 0; j < 12; ++j) Nodes[j] = AddNode(Add(Centre, Add(Scale(s, UV[j][0]), Scale(m, UV[j][1]))));
  TQGM_Edge* Edges[16];
  for (int j = 0; j < 12; ++j) Edges[j] = Mesh->AddEdge(Nodes[j], Nodes[(j + 1) % 12]);
  for (int j = 0; j < 12; ++j) RingList.push_back(Edges[j]);
  // Inner rings need only their outline; the cap edges and quads below belong to the two ends.
  if (!IsFirst && !IsLast) return;
  // Nodes 2, 5, 8 and 11 are the inner corners of the plus sign. Joining them cuts the cap into a
  // centre square and four arms, five quads in total.
  Edges[12] = Mesh->AddEdge(Nodes[11], Nodes[2]);
  Edges[13] = Mesh->AddEdge(Nodes[2], Nodes[5]);
  Edges[14] = Mesh->AddEdge(Nodes[5], Nodes[8]);
  Edges[15] = Mesh->AddEdge(Nodes[8], Nodes[11]);
  static const int LastQuads[5][4] = {{0, 1, 12, 11}, {8, 9, 10, 15}, {12, 13, 14, 15}, {2, 3, 4, 13}, {5, 6, 7, 14}};
  static const int FirstQuads[5][4] = {{1, 0, 11, 12}, {10, 9, 8, 15}, {15, 14, 13, 12}, {4, 3, 2, 13}, {7, 6, 5, 14}};
  // Both tables describe the same five quads with their edges in reverse order, so the two caps
  // get opposite windings.
  const auto& Quads = (IsFirst && !IsLast) ? FirstQuads : LastQuads;
  for (const auto& Q : Quads) QGM_AddQuad(Mesh, Edges[Q[0]], Edges[Q[1]], Edges[Q[2]], Edges[Q[3]]);
}
