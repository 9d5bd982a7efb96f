/*
 * Builds a bar lattice under a part whose cells grow coarser in steps of two, then keeps just the
 * bars that carry a load path. BeforeExecute fills a voxel grid, turns its cells into shared nodes
 * and edges, and floods bit 2 upward from the platform edges. The frame then hands over clusters,
 * whose contact points are joined to the lattice by ConnectPoints, which floods bit 1 downward
 * from each new connection. AfterExecute merges straight-through nodes and makes anchors and bars
 * from edges that hold both bits. Nodes, Edges and the buckets are member state written without
 * locks by the cluster step, so clusters must be processed one at a time.
 */
#include "Unit_Support_Action_AdaptiveLattice.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Tree.h"

namespace {

constexpr const char* kModule = "Unit_Support_Action_AdaptiveLattice";
const TVector3f kUp{0, 0, 1};
const TVector3f kDown{0, 0, -1};
// Positions closer than this count as the same node, point or post.
constexpr float kSame = 1e-4f;
// Must not be smaller than kSame: the lookups visit just the directly neighbouring buckets, so a
// match may lie at most one bucket away.
constexpr double kBucket = 0.01;

// Packs three cell indices of 21 bits each into one key. Floor keeps negative coordinates apart
// from positive ones: with size 0.01, -0.005 falls in cell -1 and 0.005 in cell 0. Indices wrap
// after 2^21 cells, so distant places can share a key; callers therefore compare real coordinates
// after a lookup.
std::int64_t Key(double x, double y, double z, double Size) {
  const auto Q = [&](double v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(v / Size))) & 0x1FFFFF; };
  return static_cast<std::int64_t>(Q(x) | (Q(y) << 21) | (Q(z) << 42));
}

float Dist(const TVector3f& A, const TVector3f& B) { return VectorLength3f(VectorSub3f(A, B)); }
TVector3f Mid(const TVector3f& A, const TVector3f& B) {
  return {(A[0] + B[0]) / 2, (A[1] + B[1]) / 2, (A[2] + B[2]) / 2};
}
// Coordinate i/2 of the way from a to b, exact at the ends.
float Third(float a, float b, int i) { return i == 0 ? a : (i == 2 ? b : (a + b) / 2); }

// Size must be the one used for lookups in the same map, otherwise the keys do not match.
void AddToBuckets(std::unordered_map<std::int64_t, std::vector<std::int32_t>>& B, const TVector3f& P, double Size,
                  std::int32_t Index) {
  B[Key(P[0], P[1], P[2], Size)].push_back(Index);
}

}  // namespace

// The lattice options are added after those of the base class. Both yes/no combos start at index
// 1, which is no; the code tests for index 0 to switch the feature on.
void TSupportAction_AdaptiveLattice::CreateOptions() {
  TSupportAction_ConnectedCluster::CreateOptions();
  const auto Number = [&](const char* Id, const char* Caption, double Default) {
    TSupportActionOption_Double* O = AddDoubleOption(Id, Caption);
    O->Kind = "option_length";
    O->Dimension = 1;
    O->Minimum = 0.01;
    O->Maximum = 1.7e308;
    O->SetValue(Default);
  };
  Number("bar_al_cell_width", "GRIPSUPPORT_SCRIPT_AL_CELL_WIDTH", 3.0);
  Number("bar_al_cell_height", "GRIPSUPPORT_SCRIPT_AL_CELL_HEIGHT", 4.0);
  TSupportActionOption_Integer* Steps = AddIntegerOption("bar_al_adaptive_step_count", "GRIPSUPPORT_SCRIPT_AL_ADAPTIVE_STEPS");
  Steps->Kind = "option_general";
  Steps->UnitKey = "QGPRIMITIVE_DISPLAYITEM_COUNT";
  Steps->Minimum = 0;
  Steps->Maximum = 10;
  Steps->SetValue(3);
  Number("bar_al_part_distance", "GRIPSUPPORT_SCRIPT_AL_PART_DISTANCE", 2.0);
  for (const auto& [Id, Caption] : {std::pair{"bar_al_around_part", "GRIPSUPPORT_SCRIPT_AL_AROUND_PART"},
                                    std::pair{"bar_al_down_point", "GRIPSUPPORT_SCRIPT_AL_DOWN_POINTS"}}) {
    TSupportActionOption_Combo* O = AddComboOption(Id, Caption);
    O->Kind = "option_general";
    O->Items = {"GENERAL_YES", "GENERAL_NO"};
    O->Index = 1;
  }
}

double TSupportAction_AdaptiveLattice::BarOption(const char* Name) const {
  const TSupportActionOption_Double* O = GetDoubleOption(Name);
  LUM_ASSERT(O != nullptr, kModule);
  return O->Value;
}

// Replaces the frame's run with three progress stages, ending at 20, 40 and 100. The lattice must
// exist before the clusters are connected, and bars are made last because only then are all load
// paths known.
void TSupportAction_AdaptiveLattice::Execute() {
  LUM_ASSERT(EntityHandler != nullptr, kModule);
  if (Context == nullptr || Context->GetPart() == nullptr)
    throw EGeneralException("support action " + std::to_string(GetActionID()) + ": no part to work on");
  if (Progress != nullptr) Progress->PushInterval(20);
  BeforeExecute();
  if (Progress != nullptr) {
    Progress->PopInterval();
    Progress->PushInterval(40);
  }
  TSupportAction_Abstract::Execute();
  // Runs after the clusters so that low nodes already held by a cluster point can be skipped, and
  // before AfterExecute so that the new connections still become bars.
  if (OptionChoice("bar_al_down_point") == 0) ConnectDownPoints();
  if (Progress != nullptr) {
    Progress->PopInterval();
    Progress->PushInterval(100);
  }
  AfterExecute();
  if (Progress != nullptr) Progress->PopInterval();
}

// Returns the first stored position within kSame of P, not necessarily the nearest, or -1. All 27
// surrounding buckets are searched because two equal points can fall on either side of a bucket
// border.
std::int32_t TSupportAction_AdaptiveLattice::FindNear(const TBuckets& Buckets, const std::vector<TVector3f>& Positions,
                                                      const TVector3f& P) const {
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const auto It = Buckets.find(Key(P[0] + dx * kBucket, P[1] + dy * kBucket, P[2] + dz * kBucket, kBucket));
        if (It == Buckets.end()) continue;
        for (std::int32_t n : It->second)
          if (Dist(Positions[static_cast<std::size_t>(n)], P) <= kSame) return n;
      }
  return -1;
}

// Merges by position, which is what connects neighbouring cells: both ask for the same corner and
// get the same index. A node that already exists keeps the role it was created with. Nodes,
// NodeRecords and NodeEdges are parallel arrays and must grow together.
std::int32_t TSupportAction_AdaptiveLattice::GetOrAddNode(const TVector3f& P, std::int32_t RoleId) {
  const std::int32_t Found = FindNear(_nodeBuckets, Nodes, P);
  if (Found >= 0) return Found;
  LUM_ASSERT(Nodes.size() == NodeRecords.size(), kModule);
  const auto n = static_cast<std::int32_t>(Nodes.size());
  Nodes.push_back(P);
  NodeRecords.push_back({RoleId, {0, 0, 0}, 0});
  NodeEdges.emplace_back();
  AddToBuckets(_nodeBuckets, P, kBucket, n);
  return n;
}

// Does not look for an existing edge between A and B; callers that could add one twice check
// first. Both nodes must already have their NodeEdges entry.
std::int32_t TSupportAction_AdaptiveLattice::AddEdge(std::int32_t A, std::int32_t B, std::int32_t Tag) {
  const auto e = static_cast<std::int32_t>(Edges.size());
  Edges.push_back({A, B, Tag});
  NodeEdges[static_cast<std::size_t>(A)].push_back(e);
  NodeEdges[static_cast<std::size_t>(B)].push_back(e);
  return e;
}

// Tells whether P lies on a post already added. Buckets are keyed with z = 0, so a whole column
// shares one bucket and the height is compared with the stored range. Callers pass the middle of
// the post they are about to add.
bool TSupportAction_AdaptiveLattice::HasVerticalSegment(const TVector3f& P) const {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const auto It = _segments.find(Key(P[0] + dx * kBucket, P[1] + dy * kBucket, 0, kBucket));
      if (It == _segments.end()) continue;
      for (const auto& S : It->second)
        if (std::hypot(S[0] - P[0], S[1] - P[1]) <= kSame && P[2] >= S[2] - kSame && P[2] <= S[3] + kSame) return true;
    }
  return false;
}

void TSupportAction_AdaptiveLattice::AddVerticalSegment(const TVector3f& Lo, const TVector3f& Hi) {
  _segments[Key(Lo[0], Lo[1], 0, kBucket)].push_back({Lo[0], Lo[1], std::min(Lo[2], Hi[2]), std::max(Lo[2], Hi[2])});
}

void TSupportAction_AdaptiveLattice::BeforeExecute() {
  TSupportAction_ConnectedCluster::BeforeExecute();
  LUM_ASSERT(Context != nullptr && Context->GetPart() != nullptr, kModule);
  const double W = BarOption("bar_al_cell_width"), H = BarOption("bar_al_cell_height");
  const TSupportActionOption_Integer* StepOption = GetIntegerOption("bar_al_adaptive_step_count");
  LUM_ASSERT(StepOption != nullptr, kModule);
  const std::int32_t N = std::clamp(StepOption->Value, 0, 10);
  // The results of an earlier run are dropped, since indices in the buckets and edges refer to the
  // arrays being rebuilt.
  Nodes.clear();
  NodeRecords.clear();
  Edges.clear();
  NodeEdges.clear();
  _nodeBuckets.clear();
  _points.clear();
  _pointBuckets.clear();
  _segments.clear();
  _candidateBuckets.clear();
  auto NewGrid = std::make_unique<TSupportVoxelGrid>();
  TOutbox Box;
  Context->GetPart()->GetOutbox(Box, nullptr);
  // The lattice stands on the platform: the grid reaches down to z = 0.
  Box.Lower[2] = std::min(Box.Lower[2], 0.0f);
  NewGrid->SetupForOutbox(Box, {static_cast<float>(W), static_cast<float>(W), static_cast<float>(H)});
  Grid = std::move(NewGrid);
  BuildVoxelGrid();
  // Level l uses voxel code 2l+3 and blocks of 2^l cells, the same pairing BuildVoxelGrid writes.
  // With the default of 3 steps these are codes 3, 5, 7 and 9 with blocks 1, 2, 4 and 8 cells
  // wide, so widths of 3, 6, 12 and 24.
  for (std::int32_t l = 0; l <= N; ++l) AddLatticeLevel(static_cast<std::uint32_t>(2 * l + 3), 1 << l);
  if (Progress != nullptr) Progress->SetProgressChecked(70, "");
  // Nodes from here on are contact points and their landings; they never become candidates for a
  // connection.
  _latticeNodeCount = static_cast<std::int32_t>(Nodes.size());
  // Marks what can be reached by climbing from the platform. This has to precede the cluster step,
  // because FindConnectionTarget accepts only nodes with bit 2.
  for (std::size_t e = 0; e < Edges.size(); ++e)
    if (Edges[e].Tag == EDGE_PLATFORM) MarkReachable(static_cast<std::int32_t>(e), 2, -1);
  // Candidate lookup for the connection points.
  const double D = BarOption("bar_al_part_distance");
  // Must be at least the search radius R of ConnectPoints, so that the 27 buckets around a search
  // centre cover the whole sphere.
  _candidateSize = std::max({1.2 * H, 1.2 * D, 1e-3});
  for (std::int32_t n = 0; n < _latticeNodeCount; ++n)
    AddToBuckets(_candidateBuckets, Nodes[static_cast<std::size_t>(n)], _candidateSize, n);
}

// Code 1 is the part and 2 the environment; the sweep from the part uses direction (0, 0, -1) and
// code 3, the finest lattice level. The optional dilation works on the same two codes.
void TSupportAction_AdaptiveLattice::BuildVoxelGrid() {
  TSupportVoxelGrid& G = *Grid;
  G.RasterizeSolid(1, Context->GetPart());
  if (TQGM_VirtualMesh* Environment = Context->GetEnvironment()) G.RasterizeSolid(2, Environment);
  G.Sweep(1, 3, {{0, 0, -1}, false});
  if (OptionChoice("bar_al_around_part") == 0) G.Dilate(1, 3, {{2, 2, 2, 2, 2, 2}, false});
  const std::int32_t N = std::clamp(GetIntegerOption("bar_al_adaptive_step_count")->Value, 0, 10);
  std::int32_t S = 2;
  // Each pass goes from one level to the next coarser one: pass 0 uses codes 3, 4 and 5 with
  // blocks of 2, pass 1 codes 5, 6 and 7 with blocks of 4. The even code is an intermediate within
  // the pass, and AddLatticeLevel is never called with it.
  for (std::int32_t l = 0; l < N; ++l, S *= 2) {
    const auto Code = static_cast<std::uint32_t>(2 * l + 3);
    G.PeelBorder(Code, Code + 1, {{0, 0, 0, 0, S / 2, 0}});
    G.Coarsen(Code, Code + 2, {{S, S, S}, {0, 0, 0}, true, false});
    G.Replace(Code, Code + 1, Code);
  }
}

// Visits the grid in strides of S, so a block is represented by the voxel at its lower corner.
// Blocks wholly above z = 0 get a star, those crossing or touching it from below are cut at the
// platform, and those at or under it are left out.
void TSupportAction_AdaptiveLattice::AddLatticeLevel(std::uint32_t Code, std::int32_t S) {
  TSupportVoxelGrid& G = *Grid;
  for (std::int32_t k = 0; k < G.CountZ; k += S)
    for (std::int32_t j = 0; j < G.CountY; j += S)
      for (std::int32_t i = 0; i < G.CountX; i += S) {
        if (G.GetValue(i, j, k) != Code) continue;
        const TVector3f A = G.CellToWorld(i, j, k), B = G.CellToWorld(i + S, j + S, k + S);
        if (A[2] > 0) {
          AddCellStar(A, B);
          // The four side neighbours in the order -x, -y, +x, +y; Lo, Hi and Axis follow the same
          // order. Axis 1 means the face runs along y, 0 along x. A face is closed only towards
          // the grid's outside or a lower code, so between two lattice levels the coarser block
          // adds the transition and equal blocks add none.
          const std::int32_t Ni[4][3] = {{i - S, j, k}, {i, j - S, k}, {i + S, j, k}, {i, j + S, k}};
          const TVector3f Lo[4] = {A, A, {B[0], A[1], A[2]}, {A[0], B[1], A[2]}};
          const TVector3f Hi[4] = {{A[0], B[1], B[2]}, {B[0], A[1], B[2]}, B, B};
          const std::int32_t Axis[4] = {1, 0, 1, 0};
          for (int s = 0; s < 4; ++s)
            if (!G.IsInside(Ni[s][0], Ni[s][1], Ni[s][2]) || G.GetValue(Ni[s][0], Ni[s][1], Ni[s][2]) < Code)
              AddSideTransition(Lo[s], Hi[s], Axis[s]);
        } else if (B[2] > 0) {
          AddPlatformCell(A, B);
        }
      }
}

// Joins the centre to 4 bottom corners and to 9 points on top, 13 edges in total. The 3 by 3 top
// points coincide with the bottom corners of half-sized blocks above, while an equal block above
// uses just the four outer ones, so either size connects without a gap.
void TSupportAction_AdaptiveLattice::AddCellStar(const TVector3f& A, const TVector3f& B) {
  const std::int32_t C = GetOrAddNode(Mid(A, B), 2);
  for (float x : {A[0], B[0]})
    for (float y : {A[1], B[1]}) AddEdge(C, GetOrAddNode({x, y, A[2]}, 2), EDGE_LATTICE);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      AddEdge(GetOrAddNode({Third(A[0], B[0], i), Third(A[1], B[1], j), B[2]}, 2), C, EDGE_LATTICE);
}

// P and Q are opposite corners of the face, P at the bottom. The face centre is tied to three
// points of the top edge and both bottom corners, then the two upright sides are added as posts.
void TSupportAction_AdaptiveLattice::AddSideTransition(const TVector3f& P, const TVector3f& Q, std::int32_t Axis) {
  const std::int32_t F = GetOrAddNode(Mid(P, Q), 2);
  for (int i = 0; i < 3; ++i) {
    const TVector3f T = Axis == 1 ? TVector3f{P[0], Third(P[1], Q[1], i), Q[2]} : TVector3f{Third(P[0], Q[0], i), P[1], Q[2]};
    AddEdge(GetOrAddNode(T, 2), F, EDGE_LATTICE);
  }
  const TVector3f Ends[2] = {P, Axis == 1 ? TVector3f{P[0], Q[1], P[2]} : TVector3f{Q[0], P[1], P[2]}};
  for (const TVector3f& Bottom : Ends) AddEdge(F, GetOrAddNode(Bottom, 2), EDGE_LATTICE);
  for (const TVector3f& Bottom : Ends) {
    const TVector3f Top{Bottom[0], Bottom[1], Q[2]};
    // Neighbouring faces share their upright sides, so a post may already exist from another face
    // or level.
    if (HasVerticalSegment(Mid(Top, Bottom))) continue;
    AddEdge(GetOrAddNode(Top, 2), GetOrAddNode(Bottom, 2), EDGE_LATTICE);
    AddVerticalSegment(Bottom, Top);
  }
}

// Replaces the part of a block below z = 0 by feet on the platform, with role 0 for the feet and 2
// for the top nodes. Its edges are tagged EDGE_PLATFORM, which makes them the starting edges of
// the upward flood.
void TSupportAction_AdaptiveLattice::AddPlatformCell(const TVector3f& A, const TVector3f& B) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const TVector3f T{Third(A[0], B[0], i), Third(A[1], B[1], j), B[2]};
      const TVector3f F{T[0], T[1], 0};
      const std::int32_t Tn = GetOrAddNode(T, 2), Fn = GetOrAddNode(F, 0);
      if (HasVerticalSegment({T[0], T[1], B[2] / 2})) continue;
      AddEdge(Tn, Fn, EDGE_PLATFORM);
      AddVerticalSegment(F, T);
    }
  // Share of the diagonal from a top corner to the opposite bottom corner at which it crosses z =
  // 0. With the block from -1 to 3 it is 3/4. The caller guarantees A[2] <= 0 < B[2], so the
  // divisor is positive and the result at most 1. At 1/2 the four feet meet in the block's centre
  // and merge into one node.
  const float t = B[2] / (B[2] - A[2]);
  for (int c = 0; c < 4; ++c) {
    const TVector3f T{c & 1 ? B[0] : A[0], c & 2 ? B[1] : A[1], B[2]};
    const TVector3f O{c & 1 ? A[0] : B[0], c & 2 ? A[1] : B[1], A[2]};
    const TVector3f F{T[0] + (O[0] - T[0]) * t, T[1] + (O[1] - T[1]) * t, 0};
    AddEdge(GetOrAddNode(T, 2), GetOrAddNode(F, 0), EDGE_PLATFORM);
  }
}

// Breadth-first flood that sets Bit on edges and their end nodes, moving only to edges whose Value
// is strictly smaller. With Sign +1, Value is the lower end's height, so it descends; with -1 it
// is the negated upper end, so it climbs. From a platform edge 0 to 4 (value -4) an edge 4 to 8
// (value -8) is entered, but a level edge at 4 is not.
void TSupportAction_AdaptiveLattice::MarkReachable(std::int32_t Edge, std::int32_t Bit, std::int32_t Sign) {
  const auto Value = [&](const TLatticeEdge& E) {
    return std::min(Sign * Nodes[static_cast<std::size_t>(E.A)][2], Sign * Nodes[static_cast<std::size_t>(E.B)][2]);
  };
  std::deque<std::int32_t> Queue{Edge};
  while (!Queue.empty()) {
    TLatticeEdge& E = Edges[static_cast<std::size_t>(Queue.front())];
    Queue.pop_front();
    // An edge may be queued several times. One visit is enough, because where the flood goes next
    // depends on the edge's own height and not on the path taken to it.
    if ((E.Tag & Bit) != 0) continue;
    const float h = Value(E);
    E.Tag |= Bit;
    for (std::int32_t n : {E.A, E.B}) {
      NodeRecords[static_cast<std::size_t>(n)].Flags |= Bit;
      for (std::int32_t Next : NodeEdges[static_cast<std::size_t>(n)]) {
        const TLatticeEdge& X = Edges[static_cast<std::size_t>(Next)];
        if ((X.Tag & Bit) == 0 && Value(X) < h) Queue.push_back(Next);
      }
    }
  }
}

// Picks the lattice node a contact point is tied to, or appends a landing node straight below and
// returns that. Candidates must hold bit 2, so a chosen node has a way down to the platform.
std::int32_t TSupportAction_AdaptiveLattice::FindConnectionTarget(const TVector3f& P, const TVector3f& Normal,
                                                                  const std::vector<std::int32_t>& Candidates,
                                                                  double MinAdvance) {
  // Sum of the surface normal and straight down: a face pointing down gives a vertical direction,
  // an upright wall one that leaves it at 45 degrees.
  TVector3f U{Normal[0], Normal[1], Normal[2] - 1};
  VectorNormalize3f(U);
  double BestScore = 1.7e308;
  std::int32_t Best = -1;
  for (std::int32_t n : Candidates) {
    const TVector3f V = VectorSub3f(Nodes[static_cast<std::size_t>(n)], P);
    const double L = VectorLength3f(V);
    const double a = double(U[0]) * V[0] + double(U[1]) * V[1] + double(U[2]) * V[2];
    if (a <= 0 || L <= 0) continue;
    const double c = a / L;
    // Length is penalised steeply for leaving the preferred direction. A node 5 away scores 5
    // straight ahead, about 19 at a cosine of 0.8 and about 42 at 0.7, which is over the limit of
    // 30. The advance along the direction must also exceed MinAdvance.
    const double Score = L / std::pow(c, 6);
    if (Score < BestScore && (NodeRecords[static_cast<std::size_t>(n)].Flags & 2) != 0 && a > MinAdvance) {
      BestScore = Score;
      Best = n;
    }
  }
  if (Best >= 0 && BestScore <= 30.0) return Best;
  // Straight down to the first up-facing part face or the platform.
  TVector3f Hit = P, HitNormal = kUp;
  if (TLocalization* Tree = Context->GetPartTree()) Tree->CastRay(Hit, HitNormal, kDown, kUp, 3);
  // An unchanged Hit means there was no tree or no hit, so the bar ends on the platform below the
  // point.
  if (Hit == P) {
    Hit = {P[0], P[1], 0};
    HitNormal = kUp;
  }
  const auto n = static_cast<std::int32_t>(Nodes.size());
  Nodes.push_back(Hit);
  NodeRecords.push_back({0, HitNormal, 0});
  NodeEdges.emplace_back();
  return n;
}

// Ties each point to the lattice by one new edge and marks what lies below it. Cluster may be
// null, in which case the points are used as given with a downward normal. A cancel is checked
// after each point and raises ECalculationTerminated.
void TSupportAction_AdaptiveLattice::ConnectPoints(TCluster* Cluster, const std::vector<TVector3f>& Points) {
  LUM_ASSERT(Nodes.size() == NodeRecords.size(), kModule);
  const double D = BarOption("bar_al_part_distance"), H = BarOption("bar_al_cell_height");
  const double R = std::max(1.2 * H, 1.2 * D);
  // The search sphere sits below the point. With the defaults D = 2 and H = 4, R is 4.8 and the
  // centre lies 4.4 lower, so it spans from 0.4 above the point to 9.2 below it.
  const float DropZ = static_cast<float>(-(D + R / 2));
  TFastPointerList Faces(64);
  const std::size_t Count = Points.size();
  for (std::size_t i = 0; i < Count; ++i) {
    TVector3f P = Points[i];
    TVector3f Normal = kDown;
    if (Cluster != nullptr && Cluster->Tree() != nullptr) {
      Faces.Clear();
      // Moves the point up onto the cluster's surface and takes the normal there; without a hit
      // the point stays and the normal remains straight down.
      Cluster->Tree()->CollectFacesAlongLine(P, kUp, &Faces);
      TVector3f Hit = P, N = kDown;
      if (Faces.Count() > 0 && TTree::RayCastFaceList(Hit, N, P, kUp, kDown, &Faces, 1, true)) {
        P = Hit;
        Normal = N;
      }
    }
    const auto Node = static_cast<std::int32_t>(Nodes.size());
    // Appended directly rather than through GetOrAddNode, so a contact point is never merged with
    // a lattice node and keeps its own normal and role.
    Nodes.push_back(P);
    NodeRecords.push_back({0, Normal, 0});
    NodeEdges.emplace_back();
    _points.push_back(P);
    AddToBuckets(_pointBuckets, P, kBucket, static_cast<std::int32_t>(_points.size() - 1));
    const TVector3f Q{P[0], P[1], P[2] + DropZ};
    std::vector<std::int32_t> Candidates;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const auto It = _candidateBuckets.find(
              Key(Q[0] + dx * _candidateSize, Q[1] + dy * _candidateSize, Q[2] + dz * _candidateSize, _candidateSize));
          if (It == _candidateBuckets.end()) continue;
          for (std::int32_t n : It->second)
            if (Dist(Nodes[static_cast<std::size_t>(n)], Q) <= R) Candidates.push_back(n);
        }
    // Equal scores go to the first candidate, so sorting makes the lowest node index win
    // regardless of the bucket order.
    std::sort(Candidates.begin(), Candidates.end());
    const std::int32_t Target = FindConnectionTarget(P, Normal, Candidates, D);
    MarkReachable(AddEdge(Node, Target, EDGE_CONNECTION), 1, +1);
    if (Progress != nullptr)
      Progress->SetProgress(static_cast<std::int32_t>(i * 100 / std::max<std::size_t>(Count, 1)), "");
    if (Cancel && Cancel()) throw ECalculationTerminated();
  }
}

void TSupportAction_AdaptiveLattice::ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext,
                                                    TProgressHandler* ClusterProgress, const TCancelQuery& ClusterCancel) {
  TSupportAction_Abstract::ProcessCluster(Cluster, ClusterContext, ClusterProgress, ClusterCancel);
  std::vector<TVector3f> Points;
  CreateAnchorPoints(Cluster, &Points);
  ConnectPoints(Cluster, Points);
}

// Supports local low nodes of the whole part that no earlier point already holds within kSame. The
// list is completed before connecting, so it is compared only with points from the clusters.
void TSupportAction_AdaptiveLattice::ConnectDownPoints() {
  TQGM_Mesh_Advanced* Mesh = Context->GetPart();
  std::vector<TVector3f> Points;
  for (std::int32_t i = 0; i < Mesh->GetNodeCount(); ++i) {
    const TQGM_Node* Node = Mesh->GetNode(i);
    if (Node == nullptr || Mesh->GetNodeEdges(Node) == nullptr || !TCluster::IsLocalLowNode(Node, Mesh)) continue;
    const TVector3f P = QGM_NodePosition(Node);
    if (FindNear(_pointBuckets, _points, P) < 0) Points.push_back(P);
  }
  ConnectPoints(nullptr, Points);
}

// Removes nodes where exactly two marked edges meet and joins their far ends directly, whatever
// the angle between them. New edges are entered at once, so a chain 0-1-2-3 first becomes 0-2-3 at
// node 1 and then 0-3 at node 2. NewTag must contain Mask for that to work. Contact points stay,
// as they have a single edge.
void TSupportAction_AdaptiveLattice::MergeChains(std::int32_t Mask, std::int32_t NewTag) {
  for (std::size_t v = 0; v < Nodes.size(); ++v) {
    // Nodes on the platform are feet and must survive even when two bars meet there.
    if (Nodes[v][2] < kSame) continue;
    std::int32_t Found[2] = {-1, -1}, Count = 0;
    for (std::int32_t e : NodeEdges[v])
      if ((Edges[static_cast<std::size_t>(e)].Tag & Mask) == Mask) {
        if (Count < 2) Found[Count] = e;
        ++Count;
      }
    if (Count != 2) continue;
    const auto Far = [&](std::int32_t e) {
      const TLatticeEdge& E = Edges[static_cast<std::size_t>(e)];
      return E.A == static_cast<std::int32_t>(v) ? E.B : E.A;
    };
    const std::int32_t X = Far(Found[0]), Y = Far(Found[1]);
    // If the far ends are already joined by a marked edge, that edge takes over and no second bar
    // is laid along it.
    bool Joined = false;
    for (std::int32_t e : NodeEdges[static_cast<std::size_t>(X)]) {
      const TLatticeEdge& E = Edges[static_cast<std::size_t>(e)];
      if ((E.Tag & Mask) == Mask && (E.A == Y || E.B == Y)) Joined = true;
    }
    Edges[static_cast<std::size_t>(Found[0])].Tag = 0;
    Edges[static_cast<std::size_t>(Found[1])].Tag = 0;
    if (!Joined && X != Y) AddEdge(X, Y, NewTag);
  }
}

// Makes one bar for each edge holding all bits of Mask. Anchors are created on first use and
// shared by the bars that meet at a node, so nodes without a marked edge get none.
void TSupportAction_AdaptiveLattice::CreateBars(std::int32_t Mask) {
  LUM_ASSERT(Nodes.size() == NodeRecords.size(), kModule);
  LUM_ASSERT(Factory != nullptr && Factory->EntityType() == ENTITY_TYPE_BAR, kModule);
  std::vector<TAnchor*> Anchors(Nodes.size(), nullptr);
  const std::size_t n = Edges.size();
  for (std::size_t i = 0; i < n; ++i) {
    const TLatticeEdge E = Edges[i];
    if ((E.Tag & Mask) != Mask) continue;
    for (std::int32_t v : {E.A, E.B}) {
      TAnchor*& A = Anchors[static_cast<std::size_t>(v)];
      if (A != nullptr) continue;
      const TLatticeNodeRecord& R = NodeRecords[static_cast<std::size_t>(v)];
      A = CreateAnchor(Nodes[static_cast<std::size_t>(v)], R.Normal, R.RoleId);
      A->PositionChanged();
      Context->AnchorCreated(A);
    }
    TEntity* Bar = Factory->CreateEntity(EntityHandler, -1);
    LUM_ASSERT(Bar != nullptr, kModule);
    RegisterEntity(Bar);
    Bar->AddAnchor(Anchors[static_cast<std::size_t>(E.A)], false, -1);
    Bar->AddAnchor(Anchors[static_cast<std::size_t>(E.B)], false, -1);
    RecordReplay(Bar, nullptr, nullptr, nullptr);
    if (i % 50 == 0) {
      if (Progress != nullptr) Progress->SetProgressChecked(static_cast<std::int32_t>(i * 100 / n), "");
      if (Cancel && Cancel()) throw ECalculationTerminated();
    }
  }
}

// Bit 1 means a contact point leads down to the edge, bit 2 that the platform leads up to it;
// requiring both drops branches that carry nothing or stand on nothing. Merging comes first
// because bars are made from the edges as they are at that moment.
void TSupportAction_AdaptiveLattice::AfterExecute() {
  MergeChains(3, 3);
  CreateBars(3);
  TSupportAction_ConnectedCluster::AfterExecute();
}

TSupportActionClassEntry SupportActionClass_AdaptiveLattice() {
  return {SUPPORT_ACTION_ADAPTIVELATTICE, [](TSupportActionOwner* Owner) -> std::unique_ptr<TSupportAction> {
            return TSupportAction::CreateAction<TSupportAction_AdaptiveLattice>(Owner);
          }};
}
