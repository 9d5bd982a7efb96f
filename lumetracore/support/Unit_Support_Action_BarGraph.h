// TSupportAction_BarGraph (action 8): tree-shaped bar supports computed by
// the outside support-graph library. The part mesh (and the environment
// mesh, the model the trees may stand on or must avoid) is sliced at
// "layerthickness" micrometres into USF, handed to TGraphSupportGenerator
// with the graph options, and every element of every structure the library
// returns becomes a chain of bars between shared anchors: one anchor per
// control point (free role when elements both end and start there, else
// point role), the chain split at a bend above 3 degrees (sides of at least
// 2) or where more than one element ends or starts. Bars are recorded
// without a cluster. Overhang clusters are not used.
// A cancel reaches the library through its progress callback; afterwards the
// run ends with ECalculationTerminated and builds nothing.
// Input: Context (the generator) with a part; Progress and Cancel may be
// null / empty. The part and an environment with faces must be sound
// (closed, consistently oriented, volume >= 0).
// Errors: an unsound part or environment raises EGeneralException before
// the libraries are loaded, and nothing is built; the library's loading,
// check and result failures pass out (Unit_QloGraphSupportGenerator); bars
// made before stay.
// Threads: runs on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Unit_QloGraphSupportGenerator.h"
#include "Unit_Support_Action.h"

class TQGM_VirtualMesh;

class TSupportAction_BarGraph : public TSupportAction_Abstract {
 public:
  TSupportAction_BarGraph() { Threaded = false; }
  void CreateOptions() override;
  void Execute() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_BARGRAPH; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_BAR; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_GRAPH"; }

  void SliceAndAdd(TGraphSupportGenerator& Generator, std::int32_t LayerThickness, TQGM_VirtualMesh* Mesh,
                   bool IsSupportModel);
  void FillParameters(TSupportGraphParameters& Parameters) const;
  TAnchor* SplitAtControlPoint(TGraphSupportGenerator& Generator, TAnchor* Previous, std::int32_t Position,
                               std::int32_t Structure, std::int32_t Element);
  void CreateBar(TAnchor* A, TAnchor* B);

  // Library control-point index -> its anchor (owned by the entity store).
  std::map<std::int32_t, TAnchor*> ControlPointAnchors;
  // Where the libraries are loaded from ("" the mesh library's folder).
  std::string LibraryDirectory;

 private:
  // The control point's anchor, made (at the point, with Normal) when new.
  TAnchor* AnchorFor(std::int32_t Index, const TSupportGraphControlPoint& Point, const TVector3f& Normal,
                     std::int32_t Role);
  double BarValue(const char* Name) const;
};

TSupportActionClassEntry SupportActionClass_BarGraph();
