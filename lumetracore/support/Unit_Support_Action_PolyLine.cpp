/*
 * Holds the steps the polyline actions share: adding option rows to an action, making and
 * discarding its entities, and lifting plan points onto faces. LiftOutlinePoint builds on
 * VerticalCast, whose rule that a miss changes nothing lets a caller try one tree after another
 * with the same point. NewEntity and DiscardEntity are the two ends of an entity's stay in the
 * store. Nothing here keeps state between calls.
 */
#include "Unit_Support_Action_PolyLine.h"

#include <cmath>
#include <mutex>

#include "Unit_Assert.h"
#include "Unit_Local.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Tree.h"

namespace supportaction {

namespace {
constexpr const char* kModule = "Unit_Support_Action_PolyLine";
}  // namespace

TSupportActionOption_Double* AddNumber(TSupportAction* Action, const char* Id, const char* Caption, double Default,
                                       double Minimum, double Maximum, const char* Category, std::int32_t Dimension,
                                       const char* Unit) {
  LUM_ASSERT(Action != nullptr, kModule);
  TSupportActionOption_Double* O = Action->AddDoubleOption(Id, Caption);
  O->Kind = Category;
  O->Dimension = Dimension;
  O->UnitKey = Unit;
  O->Minimum = Minimum;
  O->Maximum = Maximum;
  O->SetValue(Default);
  return O;
}

TSupportActionOption_Double* AddAngle(TSupportAction* Action, const char* Id, const char* Caption, double Default,
                                      double Minimum, double Maximum) {
  // The value stays in degrees, so an action that needs radians converts it itself, as HatchLines
  // does: 90 becomes about 1.571.
  return AddNumber(Action, Id, Caption, Default, Minimum, Maximum, "option_angle", 0, "GENERAL_DEG");
}

TSupportActionOption_Integer* AddCount(TSupportAction* Action, const char* Id, const char* Caption,
                                       std::int32_t Default, std::int32_t Minimum, std::int32_t Maximum) {
  LUM_ASSERT(Action != nullptr, kModule);
  TSupportActionOption_Integer* O = Action->AddIntegerOption(Id, Caption);
  O->Kind = "option_general";
  O->UnitKey = "QGPRIMITIVE_DISPLAYITEM_COUNT";
  O->Minimum = Minimum;
  O->Maximum = Maximum;
  O->SetValue(Default);
  return O;
}

TSupportActionOption_Combo* AddChoice(TSupportAction* Action, const char* Id, const char* Caption,
                                      std::initializer_list<const char*> Items, std::int32_t Default) {
  LUM_ASSERT(Action != nullptr, kModule);
  TSupportActionOption_Combo* O = Action->AddComboOption(Id, Caption);
  O->Kind = "option_general";
  for (const char* I : Items) O->Items.emplace_back(I);
  // Default is a zero-based position in Items and is stored as given, so with two items it must be
  // 0 or 1.
  O->Index = Default;
  return O;
}

bool VerticalCast(const TLocalization* Tree, TVector3f& P, TVector3f& Normal, bool DownOnly) {
  if (Tree == nullptr) return false;
  // The cast works on copies, so a miss leaves the caller's point and normal as they were.
  TVector3f Hit = P, N{0, 0, 0};
  if (!Tree->CastRay(Hit, N, {0, 0, 1}, {0, 0, -1}, DownOnly ? 1 : 0)) return false;
  P = Hit;
  Normal = N;
  return true;
}

// P is set afresh before each step, because the starting height decides which face is nearest. For
// a cluster from z 2 to 6 the starts are 2, 4 and 2. Only the last step can also move x and y. On
// false P is left at (x, y, 2) and Normal keeps the caller's value.
bool LiftOutlinePoint(const TCluster* Cluster, const TLocalization* PartTree, double X, double Y, TVector3f& P,
                      TVector3f& Normal) {
  LUM_ASSERT(Cluster != nullptr, kModule);
  const TOutbox& Box = Cluster->Outbox;
  const auto x = static_cast<float>(X), y = static_cast<float>(Y);
  P = {x, y, Box.Lower[2]};
  if (VerticalCast(Cluster->Tree(), P, Normal, false)) return true;
  P = {x, y, (Box.Lower[2] + Box.Upper[2]) / 2};
  if (VerticalCast(PartTree, P, Normal, true)) return true;
  P = {x, y, Box.Lower[2]};
  if (PartTree == nullptr) return false;
  const TQGM_Face* F = PartTree->NearestFace(P);
  if (F == nullptr) return false;
  TVector3f Closest;
  TLocalization::PointFaceDistance(P, F, Closest);
  P = Closest;
  // The face gives the normal too: the casts before found none.
  Normal = QGM_GetFaceNormal(F);
  return true;
}

TEntity* NewEntity(TSupportAction* Action) {
  LUM_ASSERT(Action != nullptr && Action->Factory != nullptr, kModule);
  TEntity* E = Action->Factory->CreateEntity(Action->EntityHandler, -1);
  if (E == nullptr) return nullptr;
  // An entity the store refuses has no other owner yet, so it is deleted here and the caller sees
  // the same null as for a failed creation.
  if (!Action->RegisterEntity(E)) {
    delete E;
    return nullptr;
  }
  return E;
}

void DiscardEntity(TSupportAction* Action, TEntity* Entity) {
  LUM_ASSERT(Action != nullptr && Entity != nullptr, kModule);
  // One lock spans both the detaching of the anchors and the removal, so no other thread that
  // takes StoreLock sees the entity half emptied. Anchors are taken from the end until none is
  // left.
  std::lock_guard<std::recursive_mutex> Lock(Action->EntityHandler->StoreLock);
  while (Entity->AnchorCount() > 0) Entity->RemoveAnchor(Entity->GetAnchor(Entity->AnchorCount() - 1));
  Action->EntityHandler->RemoveEntity(Entity);
}

// Anchors at (0,0,0), (3,4,0) and (3,4,2) give 5 + 2 = 7; fewer than two anchors give 0.
double AnchorPathLength(const TEntity* Entity) {
  double L = 0;
  for (std::int32_t i = 1; i < Entity->AnchorCount(); ++i)
    L += VectorLength3f(VectorSub3f(Entity->GetAnchor(i)->Position, Entity->GetAnchor(i - 1)->Position));
  return L;
}

std::vector<std::vector<TVector3f>> LayerContours(const TQGS_Slice* Layer) {
  LUM_ASSERT(Layer != nullptr, kModule);
  std::vector<std::vector<TVector3f>> Result;
  for (std::int32_t c = 0; c < Layer->GetContourCount(); ++c) {
    const TQGS_SlicePolyline* C = Layer->GetContour(c);
    // A contour without points still adds an empty list, so positions in Result match the contour
    // numbers of Layer.
    std::vector<TVector3f> Points;
    for (std::int32_t i = 0; i < C->count; ++i) {
      const TQGS_SlicePoint* Q = Layer->GetContourPoint(C, i);
      Points.push_back({Q->x, Q->y, 0});
    }
    Result.push_back(std::move(Points));
  }
  return Result;
}

}  // namespace supportaction
