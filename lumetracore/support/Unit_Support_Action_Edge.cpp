/*
 * Hangs polylines of anchors along the overhanging convex edges of a part. ClassifyEdges tags the
 * suitable edges, and Execute uses each edge still tagged as a candidate to seed a chain.
 * ProcessChain lets ExtendChain grow it in both directions, turns the edges into directed records
 * and, if the total length fits, has CreatePolyline set the anchors. The tag stored in the mesh
 * edges is the state these steps share: it keeps an edge from seeding two chains and a chain from
 * circling a closed loop. The node edge lists must be built before chains grow.
 */
#include "Unit_Support_Action_Edge.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Action_PolyLine.h"
#include "Unit_Tree.h"

namespace {

constexpr const char* kModule = "Unit_Support_Action_Edge";
constexpr std::int32_t kCandidate = 1;
// Used as a bit: a candidate in a chain becomes 1 | 2 = 3, an untagged bridge 2. kChainStart
// already contains it, and kConsumed does not.
constexpr std::int32_t kInChain = 2;
constexpr std::int32_t kChainStart = 3;
constexpr std::int32_t kConsumed = 5;
constexpr double kBridgeLength = 0.6;

double Radians(double Degrees) { return M_PI * Degrees / 180; }

TVector3f Unit(TVector3f V) {
  VectorNormalizeRobust3f(V);
  return V;
}

// Plan unit vector from the shared node N along edge E; zero for a vertical edge.
TVector3f PlanDirection(const TQGM_Edge* E, const TQGM_Node* N) {
  const TQGM_Node* Other = E->node0 == N ? E->node1 : E->node0;
  TVector3f V{Other->x - N->x, Other->y - N->y, 0};
  const float L = VectorLength3f(V);
  return L > 0 ? VectorScaled3f(V, 1 / L) : TVector3f{0, 0, 0};
}

TVector3f NodeAt(const TQGM_Edge* E, std::int32_t Side) {
  return QGM_NodePosition(Side == 0 ? E->node0 : E->node1);
}

}  // namespace

void TSupportAction_Edge::CreateOptions() {
  TSupportAction_Abstract::CreateOptions();
  using namespace supportaction;
  AddNumber(this, "edge_min_lenght", "GRIPSUPPORT_SCRIPT_EDGE_MIN_LENGTH", 10, 0.01, 1.7e308);
  AddNumber(this, "edge_max_lenght", "GRIPSUPPORT_SCRIPT_EDGE_MAX_LENGTH", 100000, 0.01, 1.7e308);
  AddAngle(this, "edge_max_curvature", "GRIPSUPPORT_SCRIPT_EDGE_MAX_CURVATURE", 60, 0, 180);
  AddAngle(this, "edge_max_edge_angle", "GRIPSUPPORT_SCRIPT_EDGE_MAX_ANGLE", 40, 0, 90);
  AddAngle(this, "edge_anchor_curvature", "GRIPSUPPORT_SCRIPT_EDGE_ANCHOR_CURVATURE", 20, 0, 180);
  AddAngle(this, "edge_lower_face_angle", "GRIPSUPPORT_SCRIPT_EDGE_AREA_ANGLE", 30, 0, 90);
  AddNumber(this, "edge_anchor_distance", "GRIPSUPPORT_SCRIPT_ANCHOR_DISTANCE", 2.5, 1, 100);
  AddNumber(this, "edge_contur_offset", "GRIPSUPPORT_SCRIPT_CONTUR_OFFSET", 0, -2, 5);
  AddNumber(this, "edge_start_end_offset", "GRIPSUPPORT_SCRIPT_START_END_OFFSET", 0.2, 0, 5);
  AddCount(this, "edge_multible_lines", "GRIPSUPPORT_SCRIPT_MULTIBLE_LINES", 0, 0, 5);
  AddNumber(this, "edge_multible_distance", "GRIPSUPPORT_SCRIPT_MULTIBLE_DISTANCE", 0.2, 0.01, 10);
}

void TSupportAction_Edge::Execute() {
  LUM_ASSERT(EntityHandler != nullptr, kModule);
  if (Context == nullptr || Context->GetPart() == nullptr)
    throw EGeneralException("support action " + std::to_string(GetActionID()) + ": no part to work on");
  const std::string Text = ProgressText();
  if (Progress != nullptr) Progress->SetProgress(0, Text);
  TQGM_Mesh_Advanced* Mesh = Context->GetPart();
  Mesh->BuildNodeEdgeLists();
  ClassifyEdges(Mesh);
  const double MinLength = OptionNumber("edge_min_lenght");
  const double MaxLength = OptionNumber("edge_max_lenght");
  std::int64_t Processed = 0;
  for (std::int32_t i = 0; i < Mesh->GetEdgeCount(); ++i) {
    TQGM_Edge* E = Mesh->GetEdge(i);
    if (!QGM_IsEdgeValid(E) || E->tag != kCandidate) continue;
    if (Cancel && Cancel()) throw ECalculationTerminated();
    Processed += ProcessChain(Mesh, E, MinLength, MaxLength);
    if (Progress != nullptr && CandidateCount > 0)
      Progress->SetProgress(static_cast<std::int32_t>(std::nearbyint(Processed * 100.0 / CandidateCount)), Text);
  }
}

std::int32_t TSupportAction_Edge::ClassifyEdges(TQGM_Mesh_Advanced* Mesh) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  CandidateCount = 0;
  const double MaxEdgeAngle = Radians(OptionNumber("edge_max_edge_angle"));
  const double LowFace = Radians(OptionNumber("edge_lower_face_angle"));
  const double Cos40 = std::cos(Radians(40)), Cos70 = std::cos(Radians(70));
  for (std::int32_t i = 0; i < Mesh->GetEdgeCount(); ++i) {
    TQGM_Edge* E = Mesh->GetEdge(i);
    if (!QGM_IsEdgeValid(E) || E->tag != 0 || E->node0 == E->node1) continue;
    if (!(std::max(E->node0->z, E->node1->z) > 1e-4)) continue;
    if (!QGM_IsFaceValid(E->face0) || !QGM_IsFaceValid(E->face1)) continue;
    const double L = QGM_GetEdgeLength(E);
    if (!(L > 1e-4)) continue;
    const double Dz = std::fabs(double(E->node0->z) - E->node1->z);
    // Slope against the horizontal: a rise of 3 over a length of 5 is 36.9 degrees and passes the
    // default of 40. The cap at 1 guards asin against rounding.
    if (!(std::asin(std::min(1.0, Dz / L)) <= MaxEdgeAngle)) continue;
    const TVector3f Na = QGM_GetFaceNormal(E->face0), Nb = QGM_GetFaceNormal(E->face1);
    if (!(VectorDot3f(Na, Nb) <= Cos40)) continue;
    const TVector3f Ha = Unit({Na[0], Na[1], 0}), Hb = Unit({Nb[0], Nb[1], 0});
    // Either the z parts of the normals sum to about zero or less and the faces head at least 70
    // degrees apart in plan, or one face looks almost straight down. With the default of 30, that
    // face needs a normal z under -0.866, as the bottom of a box has.
    const bool Hanging = (double(Na[2]) + Nb[2] < 2e-4 && VectorDot3f(Ha, Hb) <= Cos70) ||
                         std::min(Na[2], Nb[2]) < -std::cos(LowFace);
    if (!Hanging) continue;
    // Convex: each face's inward direction, bent by its normal, points away
    // from the other's.
    const TVector3f M = VectorScaled3f(VectorAdd3f(QGM_NodePosition(E->node0), QGM_NodePosition(E->node1)), 0.5f);
    const TVector3f C = Unit(VectorCross3f(Na, Nb));
    const auto Inward = [&](const TQGM_Face* F) {
      const TVector3f D = VectorSub3f(QGM_GetFaceCenter(F), M);
      return Unit(VectorSub3f(D, VectorScaled3f(C, VectorDot3f(D, C))));
    };
    // Bottom edge of a box: bottom normal (0,0,-1) with inward (-1,0,0) and side normal (1,0,0)
    // with inward (0,0,1) give the sums (-1,0,-1) and (1,0,1), whose product -2 means convex. In a
    // concave corner with the same normals both sums are (1,0,-1) and the product is 2.
    if (!(VectorDot3f(VectorAdd3f(Inward(E->face0), Na), VectorAdd3f(Inward(E->face1), Nb)) < 0)) continue;
    E->tag = kCandidate;
    ++CandidateCount;
  }
  return CandidateCount;
}

// Measured in plan between the directions leaving the shared node, so a straight continuation
// gives 180 degrees and callers use pi minus the result as the turn. A vertical edge has a zero
// plan direction and comes out as 90 degrees. The edges must share a node.
double TSupportAction_Edge::EdgeAngle(const TQGM_Edge* A, const TQGM_Edge* B) {
  LUM_ASSERT(A != nullptr && B != nullptr, kModule);
  const TQGM_Node* N = QGM_GetCommonNode(A, B);
  LUM_ASSERT(N != nullptr, kModule);
  return SafeArcCos(VectorDot3f(PlanDirection(A, N), PlanDirection(B, N)));
}

// Works in the face that looks down more. If it is tilted more than 60 degrees from facing
// straight down, the offset is zero; otherwise the vector lies in that face at right angles to the
// edge and points towards the face centre, so a negative Offset moves outwards.
TVector3f TSupportAction_Edge::ContourOffset(double Offset, const TQGM_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr && QGM_IsFaceValid(Edge->face0) && QGM_IsFaceValid(Edge->face1), kModule);
  const TVector3f Na = QGM_GetFaceNormal(Edge->face0), Nb = QGM_GetFaceNormal(Edge->face1);
  const bool TakeA = Na[2] <= Nb[2];
  const TVector3f N = TakeA ? Na : Nb;
  if (-N[2] < std::cos(Radians(60))) return {0, 0, 0};
  const TVector3f A = QGM_NodePosition(Edge->node0), B = QGM_NodePosition(Edge->node1);
  TVector3f V = Unit(VectorCross3f(N, Unit(VectorSub3f(B, A))));
  const TVector3f M = VectorScaled3f(VectorAdd3f(A, B), 0.5f);
  if (VectorDot3f(V, VectorSub3f(QGM_GetFaceCenter(TakeA ? Edge->face0 : Edge->face1), M)) < 0)
    V = VectorScaled3f(V, -1);
  return VectorScaled3f(V, static_cast<float>(Offset));
}

void TSupportAction_Edge::ExtendChain(std::vector<TQGM_Edge*>& Chain, TQGM_Edge* Edge, std::int32_t Side,
                                      TQGM_Mesh_Advanced* Mesh, bool AtFront) {
  LUM_ASSERT(Edge != nullptr && Mesh != nullptr, kModule);
  const double k = Radians(OptionNumber("edge_max_curvature"));
  // The last candidate at the far node of F, other than F itself.
  const auto Beyond = [&](const TQGM_Edge* F, const TQGM_Node* Near) -> TQGM_Edge* {
    const TQGM_Node* Far = F->node0 == Near ? F->node1 : F->node0;
    TQGM_Edge* G = nullptr;
    for (TQGM_NodeEdgeEntry* P = Mesh->GetNodeEdges(Far); P != nullptr; P = P->next)
      if (P->edge != F && P->edge->tag == kCandidate) G = P->edge;
    return G;
  };
  TQGM_Edge* Current = Edge;
  TQGM_Edge* Previous = nullptr;
  bool First = true;
  std::deque<TQGM_Edge*> Grown(Chain.begin(), Chain.end());
  // Ends when no neighbour qualifies. An edge in the chain, the seed included, carries the
  // kInChain bit and is no candidate any more, so a closed loop stops at its seed.
  while (Current != nullptr) {
    if (!First) {
      Current->tag |= kInChain;
      if (AtFront) Grown.push_front(Current); else Grown.push_back(Current);
      Side = 1 - SharedNodeIndex(Current, Previous);
    }
    First = false;
    Previous = Current;
    Current = nullptr;
    const TQGM_Node* Node = Side == 0 ? Previous->node0 : Previous->node1;
    for (TQGM_NodeEdgeEntry* P = Mesh->GetNodeEdges(Node); P != nullptr; P = P->next) {
      TQGM_Edge* F = P->edge;
      if (F == Previous || !QGM_IsEdgeValid(F)) continue;
      const double Turn = M_PI - EdgeAngle(F, Previous);
      const double Length = QGM_GetEdgeLength(F);
      if (Turn <= k && F->tag == kCandidate) Current = F;
      const bool Bridge = Length < kBridgeLength && Current == nullptr && (F->tag & kInChain) == 0;
      if (!Bridge) continue;
      const TQGM_Edge* G = Beyond(F, Node);
      if (G == nullptr) continue;
      // The two bends at a bridge may share the allowance. With a limit of 60, turns of 70 and 40
      // add up to 110, which is within 120, so the bridge is taken although 70 alone exceeds the
      // limit.
      if (Turn <= k && M_PI - EdgeAngle(F, G) <= k) Current = F;
      else if (2 * k >= 2 * M_PI - (EdgeAngle(Previous, F) + EdgeAngle(F, G))) Current = F;
    }
  }
  Chain.assign(Grown.begin(), Grown.end());
}

std::int32_t TSupportAction_Edge::ProcessChain(TQGM_Mesh_Advanced* Mesh, TQGM_Edge* S, double MinLength,
                                               double MaxLength) {
  LUM_ASSERT(Mesh != nullptr && S != nullptr, kModule);
  std::vector<TQGM_Edge*> Chain{S};
  S->tag = kChainStart;
  ExtendChain(Chain, S, 0, Mesh, true);
  ExtendChain(Chain, S, 1, Mesh, false);
  const double Offset = OptionNumber("edge_contur_offset");
  std::vector<TChainRecord> Records;
  double Total = 0;
  const std::size_t n = Chain.size();
  for (std::size_t i = 0; i < n; ++i) {
    TQGM_Edge* E = Chain[i];
    // Consumed before the length is checked, so a chain of unsuitable length is not tried again
    // from another of its edges.
    E->tag = kConsumed;
    TChainRecord R{};
    R.Length = QGM_GetEdgeLength(E);
    R.Offset = ContourOffset(Offset, E);
    R.Angle = i > 0 ? EdgeAngle(Chain[i - 1], E) : 0;
    // Directs each edge from the node it shares with its predecessor; the first edge starts at the
    // node it does not share with the second. The end of one record is thus the start of the next.
    std::int32_t StartSide = 0;
    if (i > 0) {
      StartSide = SharedNodeIndex(E, Chain[i - 1]);
    } else if (n > 1) {
      StartSide = 1 - SharedNodeIndex(E, Chain[1]);
    }
    if (StartSide < 0) StartSide = 0;  // a bridge that shares no node cannot occur; keep node 0
    R.Start = NodeAt(E, StartSide);
    R.End = NodeAt(E, 1 - StartSide);
    R.Direction = Unit(VectorSub3f(R.End, R.Start));
    Total += R.Length;
    Records.push_back(R);
  }
  if (MinLength <= Total && Total <= MaxLength) {
    const std::int32_t Copies = GetIntegerOption("edge_multible_lines")->Value;
    const double d = OptionNumber("edge_multible_distance");
    CreatePolyline(Records, 0);
    for (std::int32_t i = 1; i <= Copies; ++i) {
      CreatePolyline(Records, i * d);
      CreatePolyline(Records, -i * d);
    }
  }
  for (TQGM_Edge* E : Chain) E->tag &= ~kInChain;
  return static_cast<std::int32_t>(n);
}

// Shifts the point sideways in plan, positive to the left of the direction of travel, and then
// along the vertical onto the part. A surface 5 or more away is ignored and the shifted point
// stays.
TVector3f TSupportAction_Edge::AnchorPoint(const TVector3f& P, const TVector3f& Direction, double Lateral) const {
  const TVector3f Side = Unit({-Direction[1], Direction[0], 0});
  const TVector3f Q = VectorAdd3f(P, VectorScaled3f(Side, static_cast<float>(Lateral)));
  if (TLocalization* Tree = Context->GetPartTree()) {
    TVector3f Hit = Q, Normal;
    if (Tree->CastRay(Hit, Normal, {0, 0, 1}, {0, 0, -1}, 3) && VectorLength3f(VectorSub3f(Hit, Q)) < 5) return Hit;
  }
  return Q;
}

void TSupportAction_Edge::PlaceAnchor(TEntity* Polyline, const TVector3f& A, TAnchor*& Last) {
  TAnchor* Anchor = CreateAnchor(A, {0, 0, -1}, ANCHOR_ROLE_POINT);
  Polyline->AddAnchor(Anchor, false, -1);
  Last = Anchor;
}

TEntity* TSupportAction_Edge::CreatePolyline(const std::vector<TChainRecord>& Records, double Lateral) {
  if (Records.empty()) return nullptr;
  const double d = OptionNumber("edge_anchor_distance");
  const double c = Radians(OptionNumber("edge_anchor_curvature"));
  const double s = OptionNumber("edge_start_end_offset");
  TEntity* Polyline = supportaction::NewEntity(this);
  if (Polyline == nullptr) return nullptr;
  TAnchor* Last = nullptr;
  // Run is the chain length up to the end of the current record, Mark the length at which the last
  // anchor was counted, and EndReserve keeps the spacing loop clear of the end anchor.
  double Run = 0, Mark = 0, EndReserve = 0;
  const std::size_t n = Records.size();
  for (std::size_t i = 0; i < n; ++i) {
    const TChainRecord& R = Records[i];
    if (i + 1 == n) EndReserve = s;
    if (i == 0 || M_PI - R.Angle >= c) {
      TVector3f P = VectorAdd3f(R.Start, R.Offset);
      if (i == 0) P = VectorAdd3f(P, VectorScaled3f(R.Direction, static_cast<float>(s)));
      PlaceAnchor(Polyline, AnchorPoint(P, R.Direction, Lateral), Last);
      Mark = Run;
      // Forgets the start anchor so that the end step cannot move it on a short chain.
      if (i == 0) Last = nullptr;
    }
    Run += R.Length;
    // One edge of length 6 with spacing 2.5 and end offset 0.2: Mark goes to 2.5 and 5, and 7.5
    // would pass 5.8. The start anchor sits at 0.2 but counts as 0.
    while (Run - EndReserve > Mark + d) {
      Mark += d;
      const double t = (Mark - Run + R.Length) / R.Length;
      const TVector3f P = VectorAdd3f(VectorCombine3f(R.End, R.Start, static_cast<float>(t), static_cast<float>(1 - t)),
                                      R.Offset);
      PlaceAnchor(Polyline, AnchorPoint(P, R.Direction, Lateral), Last);
    }
  }
  const TChainRecord& R = Records.back();
  const TVector3f P = VectorAdd3f(VectorSub3f(R.End, VectorScaled3f(R.Direction, static_cast<float>(s))), R.Offset);
  const TVector3f A = AnchorPoint(P, R.Direction, Lateral);
  // Avoids a crowded end: in that example the end point at 5.8 is 0.8 from the anchor at 5, less
  // than 2.5 / 3 = 0.83, so that anchor moves to 5.8 instead of a new one being added.
  if (Last != nullptr && VectorLength3f(VectorSub3f(A, Last->Position)) < d / 3) {
    Last->Position = A;
  } else {
    PlaceAnchor(Polyline, A, Last);
  }
  // Recorded last, because the step above may still move an anchor.
  RecordReplay(Polyline, nullptr, nullptr, nullptr);
  return Polyline;
}

TSupportActionClassEntry SupportActionClass_Edge() {
  return {SUPPORT_ACTION_EDGE, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_Edge>(Owner);
          }};
}
