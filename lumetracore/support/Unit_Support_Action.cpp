/*
 * Provides the common frame of the support actions that work on clusters of part faces. Execute
 * takes a snapshot of the existing entities, has the clusters found and filtered by the cluster
 * options, and then runs ProcessCluster on each accepted cluster, in a thread pool or one after
 * the other. Faces of processed clusters are marked in a bit array from the caller, which lets a
 * later action leave them out. Helpers for ray casts, contours and neighbour clearance serve the
 * actions built on this frame. SupportRunAction ties it together: it creates an action, loads its
 * options, records it for replay and executes it. Context and EntityHandler must be set before
 * Execute.
 */
#include "Unit_Support_Action.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGS_HatchGraph.h"
#include "Unit_QGS_SingleSlice_Boolean.h"
#include "Unit_QGS_SingleSlice_HatchCutting.h"
#include "Unit_QGS_SingleSlice_Offset2D.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_StringResources.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Holder.h"
#include "Unit_Support_Replay.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Tree.h"

namespace {

constexpr const char* kModule = "Unit_Support_Action";
constexpr std::int32_t kIdleSleep = 200;

struct TDoubleRow {
  const char* Id;
  const char* Caption;
  std::int32_t Dimension;  // 0 plain or angle, 1 length, 2 area
  const char* Category;
  const char* Unit;
  double Min, Max, Default;
};

// The chosen position is what the analysis later compares with plain numbers, so the order of the
// items carries meaning and cannot be changed on its own.
void SetItems(TSupportActionOption_Combo* O, std::initializer_list<const char*> Items, std::int32_t Default) {
  for (const char* I : Items) O->Items.emplace_back(I);
  O->Index = Default;
  O->Kind = "option_general";
}

}  // namespace

TSupportAction_Abstract::TSupportAction_Abstract() = default;
TSupportAction_Abstract::~TSupportAction_Abstract() = default;

// An action that does not use cluster options stops after the base options. OptionNumber and
// OptionChoice assert on a missing id, so the ids created here must match the ones read further
// down.
void TSupportAction_Abstract::CreateOptions() {
  TSupportAction::CreateOptions();
  if (!UsesClusterOptions()) return;
  TSupportActionOption_Group* Group = AddGroupOption("cluster_group", "GRIPSUPPORT_SCRIPT_CLUSTER");
  Group->Kind = "option_cluster";
  const auto Number = [&](const TDoubleRow& R) {
    TSupportActionOption_Double* O = AddDoubleOption(R.Id, R.Caption);
    O->Dimension = R.Dimension;
    O->Kind = R.Category;
    O->UnitKey = R.Unit;
    O->Minimum = R.Min;
    O->Maximum = R.Max;
    O->SetValue(R.Default);
    Group->AddMember(O);
  };
  const auto Choice = [&](const char* Id, const char* Caption, std::initializer_list<const char*> Items,
                          std::int32_t Default) {
    TSupportActionOption_Combo* O = AddComboOption(Id, Caption);
    SetItems(O, Items, Default);
    Group->AddMember(O);
  };
  // Yes is position 0 and no is position 1. A default of 1 therefore means off, and the readers
  // test for 0 to see whether the option is on.
  const char* kYesNo[] = {"GENERAL_YES", "GENERAL_NO"};
  Number({"cluster_min_area", "GRIPSUPPORT_SCRIPT_CLUSTER_MIN", 2, "option_length", "", 0, 1.7e308, 0});
  Number({"cluster_max_area", "GRIPSUPPORT_SCRIPT_CLUSTER_MAX", 2, "option_length", "", 0.01, 1.7e308, 1000000});
  Number({"cluster_critical_angle", "GRIPSUPPORT_SCRIPT_CLUSTER_CRITICAL_ANGLE", 0, "option_angle", "GENERAL_DEG", 0,
          90, 30});
  Number({"cluster_noncritical_angle", "GRIPSUPPORT_SCRIPT_CLUSTER_NONCRITICAL_ANGLE", 0, "option_angle",
          "GENERAL_DEG", 0, 90, 40});
  // AcceptCluster switches on these positions, from 0 for all to 4 for not concave.
  Choice("cluster_type", "GRIPSUPPORT_SCRIPT_CLUSTER_TYPE",
         {"GRIPSUPPORT_SCRIPT_CLUSTER_TYPE_ALL", "GRIPSUPPORT_SCRIPT_CLUSTER_TYPE_CONVEX",
          "GRIPSUPPORT_SCRIPT_CLUSTER_TYPE_CONCAVE", "GRIPSUPPORT_SCRIPT_CLUSTER_TYPE_NOT_CONVEX",
          "GRIPSUPPORT_SCRIPT_CLUSTER_TYPE_NOT_CONCAVE"},
         0);
  // Position 0 makes CalculateClusters hand the marked faces to the analyzer as excluded.
  Choice("cluster_duplicate", "GRIPSUPPORT_SCRIPT_CLUSTER_TYPE_DUPLICATE",
         {"GRIPSUPPORT_SCRIPT_CLUSTER_TYPE_DUPLICATE_AVOID", "GRIPSUPPORT_SCRIPT_CLUSTER_TYPE_DUPLICATE_TOLLERATE"}, 0);
  Choice("cluster_inner_outer", "GRIPSUPPORT_SCRIPT_CLUSTER_INNEROUTER",
         {"GRIPSUPPORT_SCRIPT_CLUSTER_TYPE_ALL", "GRIPSUPPORT_SCRIPT_CLUSTER_INNER", "GRIPSUPPORT_SCRIPT_CLUSTER_OUTER"},
         0);
  Choice("cluster_respect_next", "GRIPSUPPORT_SCRIPT_CLUSTER_RESPECT_NEXT", {kYesNo[0], kYesNo[1]}, 1);
  Number({"cluster_next_distance", "GRIPSUPPORT_SCRIPT_CLUSTER_NEXT_DISTANCE", 1, "option_length", "", 0, 1.7e308, 1});
  // With the defaults 0 and 100 for this pair, AcceptCluster skips the ray sampling altogether.
  Number({"cluster_min_to_part", "GRIPSUPPORT_SCRIPT_CLUSTER_MIN_TO_PART", 0, "option_general", "GENERAL_PERCENTAGE",
          0, 100, 0});
  Number({"cluster_max_to_part", "GRIPSUPPORT_SCRIPT_CLUSTER_MAX_TO_PART", 0, "option_general", "GENERAL_PERCENTAGE",
          0, 100, 100});
  Number({"cluster_min_z_value", "GRIPSUPPORT_SCRIPT_CLUSTER_MIN_Z_VALUE", 1, "option_length", "", 0, 10000000, 0});
  Number({"cluster_max_z_value", "GRIPSUPPORT_SCRIPT_CLUSTER_MAX_Z_VALUE", 1, "option_length", "", 0, 10000000,
          10000000});
  Choice("cluster_facegroup_aware", "GRIPSUPPORT_SCRIPT_FACE_GROUP_AWARE", {kYesNo[0], kYesNo[1]}, 1);
}

double TSupportAction_Abstract::OptionNumber(const char* Id) const {
  const TSupportActionOption_Double* O = GetDoubleOption(Id);
  LUM_ASSERT(O != nullptr, kModule);
  return O->Value;
}

std::int32_t TSupportAction_Abstract::OptionChoice(const char* Id) const {
  const TSupportActionOption_Combo* O = GetComboOption(Id);
  LUM_ASSERT(O != nullptr, kModule);
  return O->ItemIndex();
}

// The description is added in brackets when it is not empty: a title "Edge" with the description
// "left" gives "Edge (left)".
std::string TSupportAction_Abstract::ProgressText() const {
  std::string Text = GetResourceText(GetTitleKey());
  if (const TSupportActionOption_String* D = GetStringOption("action_description"))
    if (!D->Value.empty()) Text += " (" + D->Value + ")";
  return Text;
}

// Jobs end in no fixed order, so the failure with the lowest cluster position wins. If cluster 7
// fails first and 3 after it, the text of 3 replaces that of 7, and a later failure of 5 is
// ignored.
void TSupportAction_Abstract::RecordJobFailure(std::size_t Position, const std::string& Text) {
  std::lock_guard<std::mutex> Guard(_failureLock);
  if (_failed && _failedPosition <= Position) return;
  _failed = true;
  _failedPosition = Position;
  _failureText = Text;
}

void TJob_SupportCluster::Execute() {
  try {
    // A cancelled calculation is no failure, so its handler comes first and passes it on
    // unrecorded. Other exceptions are recorded for Execute and then rethrown to the pool.
    Action->ProcessCluster(Cluster, Context, ProgressHandler.get(), CancelQuery());
  } catch (const ECalculationTerminated&) {
    throw;
  } catch (const std::exception& Error) {
    Action->RecordJobFailure(Position, Error.what());
    throw;
  } catch (...) {
    Action->RecordJobFailure(Position, "support cluster job failed");
    throw;
  }
}

void TSupportAction_Abstract::Execute() {
  LUM_ASSERT(EntityHandler != nullptr, kModule);
  if (Context == nullptr || Context->GetPart() == nullptr)
    throw EGeneralException("support action " + std::to_string(GetActionID()) + ": no part to work on");
  // These members belong to a single run; leftovers from an earlier Execute would count as
  // neighbours.
  ExistingEntities.clear();
  UnsupportedClusters = 0;
  {
    // The pointers are copied once under the store's lock. Entities added while clusters are
    // processed do not enter the list, so they do not count as neighbours in this run. The listed
    // entities must stay alive until the run ends.
    std::lock_guard<std::recursive_mutex> Lock(EntityHandler->StoreLock);
    for (std::int32_t i = 0; i < EntityHandler->EntityCount(); ++i)
      ExistingEntities.push_back(EntityHandler->GetEntity(i));
  }
  if (Progress != nullptr) Progress->PushInterval(10);
  CalculateClusters(Context->GetPart(), Progress);
  if (Progress != nullptr) {
    Progress->PopInterval();
    Progress->PushInterval(100);
    Progress->SetProgress(0, ProgressText());
  }
  {
    // The failure state is cleared before the first job starts, so an old error cannot be reported
    // for this run.
    std::lock_guard<std::mutex> Guard(_failureLock);
    _failed = false;
    _failureText.clear();
  }
  if (Threaded) {
    // hardware_concurrency may return 0 when the number is unknown; the pool still gets one
    // worker.
    const auto Workers = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    TThreadPool Pool(Workers, kIdleSleep);
    // The index travels with the job as its position, which RecordJobFailure uses to choose
    // between failures.
    for (std::size_t i = 0; i < Clusters.size(); ++i)
      Pool.AddJob(new TJob_SupportCluster(Clusters[i], this, Context, i));
    Pool.WaitForAll(Progress, Cancel);
    std::lock_guard<std::mutex> Guard(_failureLock);
    // Workers cannot throw into this thread, so the recorded text is raised here once the pool is
    // done. This leaves before the marking below, so a failed run adds no face marks.
    if (_failed) throw EGeneralException(_failureText);
  } else {
    const std::size_t n = Clusters.size();
    for (std::size_t i = 0; i < n; ++i) {
      // With 3 clusters the integer division gives 33, 66 and 100. With none the loop body does
      // not run, so there is no division by zero.
      if (Progress != nullptr) Progress->PushInterval(static_cast<float>((i + 1) * 100 / n));
      ProcessCluster(Clusters[i], Context, Progress, Cancel);
      if (Progress != nullptr) Progress->PopInterval();
    }
  }
  // Marks are set after the last cluster is done, for all faces of the accepted clusters, whether
  // or not ProcessCluster built something on them.
  if (FaceMarks != nullptr)
    for (TCluster* C : Clusters)
      for (std::int32_t f = 0; f < C->FaceCount(); ++f) {
        const auto Index = static_cast<std::uint32_t>(C->GetFace(f)->index);
        // The array grows on demand: for face 130 and a capacity of 100 it is resized to 131 bits.
        if (Index >= FaceMarks->Capacity()) FaceMarks->SetSize(Index + 1);
        FaceMarks->SetBit(Index, true);
      }
  if (Progress != nullptr) Progress->PopInterval();
}

void TSupportAction_Abstract::ProcessCluster(TCluster*, ISupportGenerator*, TProgressHandler* JobProgress,
                                             const TCancelQuery&) {
  // The context is the action's own (every job carries the same): nothing to keep.
  if (JobProgress != nullptr) JobProgress->SetProgress(0, ProgressText());
}

// Returns a reference to the member list, which the next call empties and refills. The list holds
// raw pointers obtained from Analyzer, so it is cleared before the analyzer is replaced.
std::vector<TCluster*>& TSupportAction_Abstract::CalculateClusters(TQGM_Mesh_Advanced* Mesh,
                                                                   TProgressHandler* AnalysisProgress) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  Clusters.clear();
  Analyzer.reset();
  std::vector<std::int64_t> Shells;
  ComputeShellVolumes(Shells, Mesh);
  Analyzer = std::make_unique<TClusterAnalyzer>(Mesh);
  Analyzer->FaceGroupAware = OptionChoice("cluster_facegroup_aware") == 0;
  for (const std::int32_t G : FaceGroups) Analyzer->AllowedFaceGroups.Add(G);
  if (OptionChoice("cluster_duplicate") == 0 && FaceMarks != nullptr) Analyzer->SetExcludedFaces(FaceMarks);
  // The options are in degrees and the analyzer gets radians: the defaults 30 and 40 become about
  // 0.524 and 0.698.
  Analyzer->SetParameters(OptionNumber("cluster_min_area"), OptionNumber("cluster_max_area"),
                          M_PI * OptionNumber("cluster_critical_angle") / 180,
                          M_PI * OptionNumber("cluster_noncritical_angle") / 180);
  const std::int32_t Type = OptionChoice("cluster_type");
  const std::int32_t InnerOuter = OptionChoice("cluster_inner_outer");
  // The small margin keeps clusters that lie on the limit but fall just below it by rounding: with
  // a minimum of 0, a lowest point at -0.00005 still passes.
  const double MinZ = OptionNumber("cluster_min_z_value") - 1e-4;
  const double MaxZ = OptionNumber("cluster_max_z_value");
  const double MinToPart = OptionNumber("cluster_min_to_part");
  const double MaxToPart = OptionNumber("cluster_max_to_part");
  Analyzer->Calculate(AnalysisProgress, TCancelQuery());
  for (std::int32_t i = 0; i < Analyzer->ClusterCount(); ++i) {
    TCluster* C = Analyzer->GetCluster(i);
    if (AcceptCluster(C, Type, InnerOuter, MinZ, MaxZ, MinToPart, MaxToPart, Shells)) Clusters.push_back(C);
  }
  return Clusters;
}

// Gives each face the signed volume of the connected shell it belongs to. A fill with an explicit
// stack walks from face to face over shared edges, so large shells need no deep recursion.
// AcceptCluster reads the sign to tell inner from outer shells.
void TSupportAction_Abstract::ComputeShellVolumes(std::vector<std::int64_t>& Volumes, TQGM_VirtualMesh* Mesh) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  const std::int32_t n = Mesh->GetFaceCount();
  Volumes.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
  std::vector<std::uint8_t> Seen(Volumes.size(), 0);
  std::vector<std::int32_t> Shell, Stack;
  for (std::int32_t s = 0; s < n; ++s) {
    if (Seen[static_cast<std::size_t>(s)] != 0) continue;
    Shell.clear();
    Stack.assign(1, s);
    // Faces are marked when they are pushed, not when they are popped; otherwise a face reached
    // over two edges would be stacked and summed twice.
    Seen[static_cast<std::size_t>(s)] = 1;
    double Volume = 0;
    while (!Stack.empty()) {
      const std::int32_t f = Stack.back();
      Stack.pop_back();
      Shell.push_back(f);
      const TQGM_Face* F = Mesh->GetFace(f);
      const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
      const TVector3f A = QGM_NodePosition(N[0]), B = QGM_NodePosition(N[1]), C = QGM_NodePosition(N[2]);
      // Signed volume of the tetrahedron between the origin and the triangle. Nodes (1,0,0),
      // (0,1,0), (0,0,1) give 1/6, and swapping two of them gives -1/6. Over a closed shell the
      // choice of origin cancels out; outward facing shells sum to a positive value and cavities
      // to a negative one.
      Volume += (double(A[0]) * (double(B[1]) * C[2] - double(B[2]) * C[1]) +
                 double(A[1]) * (double(B[2]) * C[0] - double(B[0]) * C[2]) +
                 double(A[2]) * (double(B[0]) * C[1] - double(B[1]) * C[0])) /
                6.0;
      for (const TQGM_Edge* E : {F->edge0, F->edge1, F->edge2}) {
        if (E == nullptr) continue;
        for (const TQGM_Face* G : {E->face0, E->face1}) {
          if (G == nullptr || G->index < 0 || G->index >= n || Seen[static_cast<std::size_t>(G->index)] != 0) continue;
          Seen[static_cast<std::size_t>(G->index)] = 1;
          Stack.push_back(G->index);
        }
      }
    }
    const double Rounded = std::nearbyint(Volume);
    // Converting a double outside the 64-bit range is undefined, so values that are not finite or
    // reach 9e18 are stored as 0.
    const std::int64_t Value = std::isfinite(Rounded) && std::fabs(Rounded) < 9e18 ? static_cast<std::int64_t>(Rounded) : 0;
    for (const std::int32_t f : Shell) Volumes[static_cast<std::size_t>(f)] = Value;
  }
}

// The checks run from cheap to costly: shape, shell sign, height, and last the share of rays that
// reach the part.
bool TSupportAction_Abstract::AcceptCluster(TCluster* C, std::int32_t Type, std::int32_t InnerOuter, double MinZ,
                                            double MaxZ, double MinToPart, double MaxToPart,
                                            const std::vector<std::int64_t>& Shells) const {
  LUM_ASSERT(C != nullptr, kModule);
  if (C->FaceCount() == 0) return false;
  // A cluster without an outer contour counts as neither convex nor concave, so it fails types 1
  // and 2 and passes 0, 3 and 4.
  const TClusterContour* Outer = C->OuterContour;
  const bool Convex = Outer != nullptr && Outer->MostlyConvex;
  const bool Concave = Outer != nullptr && Outer->MostlyConcave;
  switch (Type) {
    case 0: break;
    case 1: if (!Convex) return false; break;
    case 2: if (!Concave) return false; break;
    case 3: if (Convex) return false; break;
    case 4: if (Concave) return false; break;
    default: return false;
  }
  if (InnerOuter != 0) {
    // The first face stands for the whole cluster when its shell is looked up. A volume of 0, also
    // used for an index out of range, is neither inner nor outer and fails both choices.
    const std::int32_t First = C->GetFace(0)->index;
    const std::int64_t V =
        First >= 0 && static_cast<std::size_t>(First) < Shells.size() ? Shells[static_cast<std::size_t>(First)] : 0;
    if (InnerOuter == 1 && !(V < 0)) return false;
    if (InnerOuter == 2 && !(V > 0)) return false;
  }
  // The comparisons are written negated so that a box with NaN values is rejected as well.
  if (!(C->Outbox.Lower[2] >= MinZ) || !(C->Outbox.Upper[2] <= MaxZ)) return false;
  // When the limits cover the full range, 50 takes the place of the measured value. It passes such
  // limits in any case and saves the ray casts.
  const double p = MinToPart <= 1e-4 && MaxToPart >= 99.9999 ? 50 : ToPartPercentage(C);
  return MinToPart <= p && p <= MaxToPart;
}

// Estimates which percentage of the cluster would be supported from the part itself, by casting
// rays on a grid over its box. The step is a tenth of the longer side, held between 0.1 and 20. A
// box of 50 by 30 starting at 0 gets a step of 5, which makes 10 by 6 samples.
double TSupportAction_Abstract::ToPartPercentage(TCluster* C) const {
  LUM_ASSERT(C != nullptr && C->Tree() != nullptr, kModule);
  TLocalization* Part = Context != nullptr ? Context->GetPartTree() : nullptr;
  const TOutbox& Box = C->Outbox;
  const double Step = std::clamp(std::max(double(Box.Upper[0]) - Box.Lower[0], double(Box.Upper[1]) - Box.Lower[1]) / 10,
                                 0.1, 20.0);
  std::int32_t Counted = 0, ToPart = 0;
  float Z = 0;
  // One sample: up onto the cluster, then down from there onto the part.
  const auto Sample = [&](float X, float Y, float FromZ, std::int32_t DownFlags) {
    TVector3f Hit{X, Y, FromZ}, Normal{0, 0, 0};
    // A sample that misses the cluster is left out of both counts, so the percentage refers to
    // hits on the cluster and not to the whole box.
    if (!C->Tree()->CastRay(Hit, Normal, {0, 0, 1}, {0, 0, 0}, 0)) return Hit[2];
    ++Counted;
    // Without a part tree no sample counts as reaching the part, and the result is 0.
    if (Part != nullptr && Part->CastRay(Hit, Normal, {0, 0, -1}, {0, 0, -1}, DownFlags)) ++ToPart;
    return Hit[2];
  };
  for (double x = Box.Lower[0] + 0.1; x < Box.Upper[0] - 0.1; x += Step)
    for (double y = Box.Lower[1] + 0.1; y < Box.Upper[1] - 0.1; y += Step)
      Z = Sample(static_cast<float>(x), static_cast<float>(y), Z, 2);
  // Narrow clusters can slip through the grid; a box 0.2 wide or less gets no grid point at all.
  // The start nodes of the first contour's edges are sampled in that case.
  if (Counted == 0) {
    LUM_ASSERT(C->ContourCount() > 0, kModule);
    const TClusterContour* First = C->GetContour(0);
    for (std::int32_t e = 0; e < First->EdgeCount(); ++e) {
      const TQGM_Node* N = First->GetEdge(e)->node0;
      Sample(N->x, N->y, N->z, 3);
    }
  }
  // 15 of 60 counted samples on the part give 25.
  return Counted == 0 ? 0.0 : ToPart * 100.0 / Counted;
}

bool TSupportAction_Abstract::RayCast(TVector3f& Point, TVector3f& Normal, const TVector3f& Direction,
                                      const TVector3f& NormalFilter, std::int32_t Flags, TFastPointerList* Faces) {
  // The cast works on a copy, so Point keeps its value when nothing is found. Without a face list
  // from the caller, the member list is used.
  TVector3f Hit = Point;
  bool Found = TTree::RayCastFaceList(Hit, Normal, Point, Direction, NormalFilter,
                                      Faces != nullptr ? Faces : &ScratchFaces, Flags, true);
  // The platform stops a downward ray: a hit as well.
  if (!Found && Direction[2] < 0 && Hit != Point) Found = true;
  if (Found) Point = Hit;
  return Found;
}

// Adds up the signed turning angles at the corners, in radians, with left turns positive. A simple
// contour gives about 2 pi when it runs counterclockwise and -2 pi when clockwise; a square
// contributes four times pi/2. Fewer than three distinct points give 0.
double TSupportAction_Abstract::ContourTurnSum(const TQGS_Slice* Layer, const TQGS_SlicePolyline* Contour) {
  LUM_ASSERT(Layer != nullptr && Contour != nullptr, kModule);
  std::vector<std::array<double, 2>> P;
  for (std::int32_t i = 0; i < Contour->count; ++i) {
    const TQGS_SlicePoint* Q = Layer->GetContourPoint(Contour, i);
    P.push_back({Q->x, Q->y});
  }
  while (P.size() > 1 && std::hypot(P.front()[0] - P.back()[0], P.front()[1] - P.back()[1]) < 1e-9) P.pop_back();
  // A closing point equal to the first is already dropped here, so a square stored as five points
  // has n = 4. Kept, it would form an edge without length, and the turn at the joint would be
  // lost.
  const std::size_t n = P.size();
  if (n < 3) return 0;
  double Sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& A = P[(i + n - 1) % n];
    const auto& B = P[i];
    const auto& C = P[(i + 1) % n];
    double ux = B[0] - A[0], uy = B[1] - A[1], vx = C[0] - B[0], vy = C[1] - B[1];
    const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    // An edge without length has no direction, and dividing by its length would put NaN into the
    // sum.
    if (lu == 0 || lv == 0) continue;
    ux /= lu, uy /= lu, vx /= lv, vy /= lv;
    // Rounding can push the product of two unit vectors slightly past 1, where acos returns NaN.
    const double Angle = std::acos(std::clamp(ux * vx + uy * vy, -1.0, 1.0));
    Sum += ux * vy - uy * vx > 0 ? Angle : -Angle;
  }
  return Sum;
}

// Tells which end of A the edge B is attached to, or -1 when they share no node. For A from 4 to
// 7, an edge 7 to 9 gives 1 and an edge 4 to 2 gives 0. The far end is tested first, so two edges
// with the same pair of nodes give 1.
std::int32_t TSupportAction_Abstract::SharedNodeIndex(const TQGM_Edge* A, const TQGM_Edge* B) {
  LUM_ASSERT(A != nullptr && B != nullptr, kModule);
  if (A->node1 == B->node0 || A->node1 == B->node1) return 1;
  if (A->node0 == B->node0 || A->node0 == B->node1) return 0;
  return -1;
}

// One anchor within 0.1 of its nearest cluster face is enough. An entity without anchors does not
// touch.
bool TSupportAction_Abstract::TouchesCluster(const TEntity* Entity, const TCluster* Cluster) {
  LUM_ASSERT(Entity != nullptr && Cluster != nullptr && Cluster->Tree() != nullptr, kModule);
  for (const TAnchor* A : Entity->Anchors) {
    const TQGM_Face* F = Cluster->Tree()->NearestFace(A->Position);
    TVector3f Closest;
    if (F != nullptr && TLocalization::PointFaceDistance(A->Position, F, Closest) <= 0.1) return true;
  }
  return false;
}

// Collects the footprints of the snapshot entities that touch the cluster and offsets them by
// cluster_next_distance. With no such neighbour, Target stays as it was passed in.
void TSupportAction_Abstract::NeighbourFootprints(TCluster* Cluster, TQGS_Slice* Target) const {
  LUM_ASSERT(Target != nullptr, kModule);
  TQGS_Slice Footprints;
  for (TEntity* E : ExistingEntities)
    if (TouchesCluster(E, Cluster)) E->AddFootprint(&Footprints);
  if (Footprints.GetContourCount() == 0) return;
  TQGS_SingleSliceOffset2D(&Footprints, false, Target, false, static_cast<float>(OptionNumber("cluster_next_distance")),
                           static_cast<float>(M_PI / 4), false)
      .Calculate();
}

void TSupportAction_Abstract::RespectNeighboursInArea(TCluster* Cluster, const TQGS_Slice* Source,
                                                      TQGS_Slice* Target) const {
  LUM_ASSERT(Source != nullptr && Target != nullptr, kModule);
  if (OptionChoice("cluster_respect_next") != 0) {
    Source->CopyContoursTo(Target, false);
    return;
  }
  TQGS_Slice Grown, Scratch;
  NeighbourFootprints(Cluster, &Grown);
  // Neighbours and source share one slice and are told apart by the second argument of
  // CopyContoursTo, so the true here and the false on the next line must not be swapped.
  Grown.CopyContoursTo(&Scratch, true);
  Source->CopyContoursTo(&Scratch, false);
  TQGS_SingleSliceBoolean(&Scratch, false, Target, false, 0.001f).Calculate();
}

// Does for lines what RespectNeighboursInArea does for areas. Edges of source contours are turned
// into hatches too, because contours in the cut slice act as its boundary.
void TSupportAction_Abstract::RespectNeighboursInLines(TCluster* Cluster, const TQGS_Slice* Source,
                                                       TQGS_Slice* Target) const {
  LUM_ASSERT(Source != nullptr && Target != nullptr, kModule);
  if (OptionChoice("cluster_respect_next") != 0) {
    Source->CopyTo(Target, false);
    return;
  }
  // The footprints' contours bound the cut; the lines go in as hatches.
  TQGS_Slice Cut, Pieces;
  NeighbourFootprints(Cluster, &Cut);
  Cut.AddContourEdgesAsHatches(Source);
  Cut.AddHatchesFrom(Source);
  // Without neighbour contours there is nothing to cut against, so the hatches pass on unchanged
  // and the library is not called.
  if (Cut.GetContourCount() == 0) {
    Pieces.AddHatchesFrom(&Cut);
  } else {
    // The lock is static, so it is shared by all actions and by the pool's parallel cluster jobs.
    static std::mutex LibraryLock;  // the binding takes one call at a time
    std::lock_guard<std::mutex> Guard(LibraryLock);
    TQGS_SingleSliceHatchCutting(&Cut, false, &Pieces, false, GetPolygonToolsLibrary(), false, 0.01f).Calculate();
  }
  Pieces.CopyClosedContoursTo(Target, 0.01f);
  Pieces.CopyOpenContoursTo(Target, 0.01f);
  // Cutting leaves single segments; the graph turns them back into polylines for the caller.
  TQGS_HatchGraph(&Pieces, 0.01f, 1, true, false).WritePolylines(Target);
}

std::unique_ptr<TSupportAction> SupportRunAction(TSupportHolder& Holder, std::int32_t ActionId,
                                                 const TXMLNode* Element, TPackedBitArray* FaceMarks,
                                                 TProgressHandler* Progress) {
  TSupportGenerator& G = Holder.Generator();
  // Both checks run before anything is created or recorded, so a refused call leaves the replay
  // list unchanged.
  if (G.GetScriptHandler()->FindActionClass(ActionId) == nullptr)
    throw EGeneralException("support action " + std::to_string(ActionId) + " is not registered");
  if (G.GetPart() == nullptr)
    throw EGeneralException("support action " + std::to_string(ActionId) + ": the holder has no part");
  std::unique_ptr<TSupportAction> Action = Holder.CreateAction(ActionId);
  LUM_ASSERT(Action != nullptr, kModule);
  // Without an element the action keeps its default options.
  if (Element != nullptr) Action->LoadFromXML(Element);
  Action->Context = &G;
  auto Record = std::make_unique<TActionReplay>();
  Record->Title = Action->GetTitleKey();
  Record->ActionType = ActionId;
  Record->ActionData = std::make_unique<TXMLNode>("action_data");
  // Options are saved after loading, so the record holds the values this run really uses, defaults
  // included.
  Action->SaveToXML(Record->ActionData.get());
  TActionReplayHandler* Replay = G.GetReplayHandler();
  // Ids count from 0: with three actions recorded, the new one gets id 3.
  Record->Id = Replay->ActionCount();
  // The raw pointer stays valid after the move below, since moving a unique_ptr does not move the
  // record. The record is in the list before Execute runs and stays there if Execute throws.
  Action->CurrentReplay = Record.get();
  Replay->Actions.push_back(std::move(Record));
  // Face marks and progress exist in the cluster frame; an action of another base runs without
  // them.
  if (auto* Frame = dynamic_cast<TSupportAction_Abstract*>(Action.get())) {
    Frame->SetFaceMarks(FaceMarks);
    Frame->Progress = Progress;
  }
  Action->Execute();
  // The returned action still points to the holder's generator and to its replay record, so the
  // holder must outlive any further use of it.
  return Action;
}
