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
// A support tree must stay outside the part, whatever library computed it:
// every segment between consecutive control points is checked against the
// part's layers (its slices) and a structure with a segment passing through
// a layer that holds it is dropped whole (no bars, no anchors) and counted
// in DroppedSupports. Left out of the check is a short stretch in z (the
// larger of two layer heights and "part_safety_distance") above an
// element's foot and below its contact point, where the tree is anchored on
// the part. Cost: per segment, the layers it spans times their points
// (loops outside the point's box are skipped).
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
#include <memory>
#include <string>

#include "Unit_QloGraphSupportGenerator.h"
#include "Unit_Support_Action.h"

class TQGM_VirtualMesh;
class TBarGraphPartLayers;

class TSupportAction_BarGraph : public TSupportAction_Abstract {
 public:
  TSupportAction_BarGraph();
  ~TSupportAction_BarGraph() override;
  void CreateOptions() override;
  void Execute() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_BARGRAPH; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_BAR; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_GRAPH"; }

  // Also keeps the layers of the part (IsSupportModel false) for the check.
  void SliceAndAdd(TGraphSupportGenerator& Generator, std::int32_t LayerThickness, TQGM_VirtualMesh* Mesh,
                   bool IsSupportModel);
  // Whether a segment of structure s passes through the part (see above).
  bool StructureCrossesPart(TGraphSupportGenerator& Generator, std::int32_t Structure, double Stretch) const;
  void FillParameters(TSupportGraphParameters& Parameters) const;
  TAnchor* SplitAtControlPoint(TGraphSupportGenerator& Generator, TAnchor* Previous, std::int32_t Position,
                               std::int32_t Structure, std::int32_t Element);
  void CreateBar(TAnchor* A, TAnchor* B);

  // Library control-point index -> its anchor (owned by the entity store).
  std::map<std::int32_t, TAnchor*> ControlPointAnchors;
  // Where the libraries are loaded from ("" the mesh library's folder).
  std::string LibraryDirectory;
  // Result of the last run: structures dropped because they pass through
  // the part.
  std::int32_t DroppedSupports = 0;

 private:
  // The control point's anchor, made (at the point, with Normal) when new.
  TAnchor* AnchorFor(std::int32_t Index, const TSupportGraphControlPoint& Point, const TVector3f& Normal,
                     std::int32_t Role);
  double BarValue(const char* Name) const;
  std::unique_ptr<TBarGraphPartLayers> _partLayers;
};

TSupportActionClassEntry SupportActionClass_BarGraph();
