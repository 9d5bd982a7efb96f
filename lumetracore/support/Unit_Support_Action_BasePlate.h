// TSupportAction_BasePlate (action 10): one solid plate on the platform
// under everything built so far. The part and the sound shells of every
// entity mesh of the model buffer are gathered into one mesh; the outline of
// its vertical shadow above "baseplate_height" (holes filled when
// "baseplate_fill_innercontour" is item 0) is grown by "baseplate_offset"
// (shrunk when negative), triangulated flat at z 0 (faces down) and
// extruded up by the height. The plate becomes one mesh entity recorded
// without a cluster.
// An entity mesh that is open or inconsistently oriented contributes only
// its closed, outward-facing, consistently oriented shells; its face tags
// are rewritten (under the store's lock and the entry's lock, so a
// background build never meets the re-tagging).
// Input: Context (the generator) must hold a part; the entity factory the
// mesh kind. Progress may be null; the run is not cancelled.
// Errors: an unsound or empty collection (an open part, say) casts no
// shadow: EGeneralException "base plate: ..." and no entity. Offset and
// triangulation errors propagate; no entity is made then.
// Cost: one shadow calculation (slicing the collection) plus the offset and
// the triangulation of the outline.
// Threads: the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_Support_Action.h"

class TFastPointerList;
class TQGS_Slice;

class TSupportAction_BasePlate : public TSupportAction_Abstract {
 public:
  // The plate parameters handed from the run to BuildPlate.
  struct TPlateParameters {
    float PlateZ = 0;
    float Offset = 0;
    bool FillInnerContours = true;
    bool StartHeightGiven = false;
    double StartHeight = 0;
    bool EndHeightGiven = false;
    double EndHeight = 0;
  };

  static constexpr std::int32_t kSoundShellTag = 255168;

  void CreateOptions() override;
  void Execute() override;
  std::int32_t GetActionID() const override { return SUPPORT_ACTION_BASEPLATE; }
  std::int32_t GetEntityType() const override { return ENTITY_TYPE_MESH; }
  std::string GetTitleKey() const override { return "GRIPSUPPORT_SCRIPT_BASEPLATE"; }

  // The flat plate outline of Mesh (required; its shells get oriented
  // outwards) as a new mesh at z 0, every face facing down.
  static std::unique_ptr<TQGM_BasicMesh> BuildPlate(TQGM_VirtualMesh* Mesh, const TPlateParameters& Parameters,
                                                    TProgressHandler* Progress);
  // True when an edge of one of the listed faces has two faces that run it
  // the same way.
  static bool ShellHasOrientationConflict(TFastPointerList* Faces);
  // Appends Mesh, or its sound shells only, to Collection (re-tags Mesh).
  static void AddSoundShells(TQGM_BasicMesh* Mesh, TQGM_VirtualMesh* Collection, TFastPointerList* Faces);
  // The inside of the slice's contours (even-odd) as triangles at height Z,
  // every face facing down.
  static std::unique_ptr<TQGM_BasicMesh> FlatMesh(const TQGS_Slice* Slice, float Z);
};

TSupportActionClassEntry SupportActionClass_BasePlate();
