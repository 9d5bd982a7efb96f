// TSupportAction_BarArea (action 2): one bar support per anchor point of
// every overhang cluster, from the overhang down to the platform or to the
// first up-facing part surface below (landing normal at most 45 degrees from
// vertical), optionally
//  - gathered into bouquets (k-means groups whose bars share trunks: a
//    central bar of the group, or new trunks meeting at free nodes),
//  - cut at a height limit (the lower end becomes a free node),
//  - split at the foot into several roots,
//  - with bars that end on another bar tapered to their host's width.
// Every bar is recorded with its cluster in the current replay record and
// its mesh built through the model buffer.
// Landing: by default straight down (faces whose corners reach the search
// level are no obstacles); option "bar_area_project" item 0 searches a cone
// of directions for a free path to the platform first. Item 2 needs marked
// anchors, which nothing sets: it behaves as item 1.
// Input: the action's entity factory must be the bar kind (set when the
// action is registered with a holder) and the generator must hold a part.
// Threads: clusters run as jobs; everything per cluster is local, entities
// and anchors go through the store's locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Unit_Support_Action_ConnectedCluster.h"

class TEntity_Bar;
class TLocalization;

class TSupportAction_BarArea : public TSupportAction_ConnectedCluster {
 public:
  using TBars = std::vector<TEntity*>;
  using TStanding = std::map<std::int32_t, std::int32_t>;

  struct TGroupCentre {
    TVector3f Centre{0, 0, 0};
    TEntity* Central = nullptr;
    TVector3f Targets[5];
  };

  void CreateOptions() override;
  void Execute() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_BARAREA; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_BAR; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_BARAREA"; }
  void BeforeExecute() override;
  void ProcessCluster(TCluster* Cluster, ISupportGenerator* ClusterContext, TProgressHandler* Progress,
                      const TCancelQuery& Cancel) override;

  void CreateBarsAtPoints(TCluster* Cluster, TBars& Bars);
  void AnchorBarsToPlatform(const TBars& Bars);
  static TGroupCentre FindGroupCentre(const TBars& Bars);
  // The index of the target point nearest to the bar's first anchor.
  static std::int32_t TargetOf(const TGroupCentre& Group, const TEntity* Bar);
  void CreateBouquets(TCluster* Cluster, TBars& Bars);
  TEntity* BuildBouquetOnBar(const TBars& Group, double Ratio, std::int32_t Depth, TAnchor* ParentJoint);
  void BuildBouquetFree(const TBars& Group, TBars& NewBars, double Ratio, std::int32_t Depth, double Height,
                        TAnchor* ParentNode, double PlatformWidth, double PartWidth);
  void ProjectBarAnchor(TCluster* Cluster, TFastPointerList& Faces, TEntity* Bar, TAnchor* Anchor, bool IsLower,
                        double BouquetHeight, double Radius, TStanding& Standing, const TBars& Bars);
  void ProjectLowerPoint(TVector3f& P, TVector3f& U, TLocalization* Tree, double Radius) const;
  static void ChooseLandingPoint(const TVector3f& O, const TVector3f& D, TFastPointerList& Faces, TVector3f& P,
                                 TVector3f& U);
  bool IsBarBlocked(const TEntity* Bar) const;
  static void MarkConnectedBars(TEntity* Bar, bool Value, TStanding& Standing);
  void CreateRoots(TEntity* Bar, std::int32_t Count, double Radius, double RootHeight, TBars& Bars);
  // n points in the unit disc on rings of 1, 3, 7, 13, ... points.
  static std::vector<std::array<double, 2>> RootRingLayout(std::int32_t Count);

  std::vector<TAnchor*> MarkedAnchors;

 private:
  TEntity* NewBar();
  TAnchor* NewAnchor(const TVector3f& P, std::int32_t Role);
  double BarOption(const char* Name) const;
  std::int32_t IntegerOption(const char* Id) const;
};

TSupportActionClassEntry SupportActionClass_BarArea();
