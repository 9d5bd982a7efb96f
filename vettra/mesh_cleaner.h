// MeshCleaner: the modifier that keeps, per modifier context, a private
// copy of the polygon or triangle mesh reaching it (MeshCleanerData), checks
// that copy for coincident vertices, degenerate elements and non-manifold
// topology, repairs it on request and from then on outputs the repaired
// copy in place of its input. A repair that would empty, open or wreck a
// closed, sound copy (or empty, open or strip one with defects) is refused
// (GuardedRepair) and the copy kept. Counts of the findings go to the parameter
// block `meshCleanerParams` (reference 0); scripts reach ValidateMesh and
// RepairMesh through the mixin `meshCleanerInterface`.
//
// A change of the input (message REFMSG_CHANGE with topology, geometry or
// texture-map parts) empties every context's data and zeroes the counts,
// except while a scene loads (from Load until notification 258). A copy of
// the other mesh kind than the current input counts as such a change.
// ValidateMesh and RepairMesh work on this modifier's own contexts, whether
// it is being edited or not.
//
// Local data is saved in chunks: 1 repaired flag (1 byte), finding count
// (uint32) and 20-byte findings; 2 the polygon copy (MNMesh::Save); 3 the
// triangle copy (Mesh::Save) when there is no polygon copy. A load that
// meets a count larger than its chunk holds, or a damaged mesh, fails with
// IO_ERROR and keeps nothing.
// Thread safety: main thread only; the checks inside run parallel loops
// that end before they return.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <orb_classdesc.h>
#include <orb_fp.h>
#include <orb_objects.h>

#include "validation_model.h"

class MeshCleanerRollup;
struct NotifyInfo;

constexpr Class_ID kMeshCleanerClassID(0x61B36740, 0x0C5E4560);
constexpr Interface_ID kMeshCleanerInterfaceID(0x74657DD2, 0x48724E8C);

// Parameters of `meshCleanerParams` (block id 0).
enum MeshCleanerParam : ParamID {
  kNumDegenerateEdges = 0,
  kNumDegenerateFaces = 1,
  kRepairHoles = 2,
  kNumHoles = 3,
  kRepairNonManifold = 4,
  kNumNonManifold = 5,
  kRepairSelfIntersections = 6,
  kNumSelfIntersections = 7,
  kRepairSmallElements = 8,
  kSmallElementFaceThreshold = 9,
  kNumSmallElements = 10,
  kValidationRan = 11,
};

// Finding counts of one validation over all contexts.
struct MeshCleanerCounts {
  std::int64_t holes = 0;
  std::int64_t nonManifoldVertices = 0;
  std::int64_t nonManifoldEdges = 0;
  std::int64_t degenerateEdges = 0;
  std::int64_t degenerateFaces = 0;
  std::int64_t selfIntersections = 0;
  std::int64_t smallElements = 0;
};

// Local data of one modifier context: at most one copy exists.
class MeshCleanerData : public LocalModData {
 public:
  MeshCleanerData() = default;
  LocalModData* Clone() override;

  bool HasCopy() const { return poly != nullptr || tri != nullptr; }
  void Invalidate();
  void TakeCopy(const MNMesh& mesh);
  void TakeCopy(const Mesh& mesh);
  // Replaces the findings by those of a validation of the copy (coincident
  // vertices and topology); no copy, no findings.
  void Validate();
  // Repair passes until a pass finds nothing or the same as the one before
  // (at most 100); sets `repaired` when a copy exists. The passes run under
  // GuardedRepair: a repair that would empty, open or wreck a closed, sound
  // copy, or empty, open or strip a copy with defects, is undone, `repaired` keeps its value and the reason is answered
  // (empty when the repair stands).
  std::wstring Repair(bool repairNonManifold);
  // Adds the findings to the counts (the copy's kind decides how
  // coincident findings count).
  void Count(MeshCleanerCounts& counts) const;

  IOResult Save(ISave* isave) const;
  // Reads the chunks into this (empty) data.
  IOResult Load(ILoad* iload);

  bool repaired = false;
  std::unique_ptr<MNMesh> poly;
  std::unique_ptr<Mesh> tri;
  ValidationResultList findings;
};

class MeshCleaner : public Modifier, public FPMixinInterface {
 public:
  MeshCleaner();
  ~MeshCleaner() override;

  // A context's refused repair: the index of its Unknown finding in the
  // list RepairMesh answers and the reason.
  struct RepairRefusal {
    int finding = -1;
    std::wstring text;
  };

  // Script and rollout entry points: the findings of all contexts (after
  // the repair, for RepairMesh). A context whose repair was refused keeps
  // its copy unchanged and its findings end with one Unknown finding;
  // `refusals` (may be null) receives the reasons.
  ValidationResultList ValidateMesh();
  ValidationResultList RepairMesh(std::vector<RepairRefusal>* refusals = nullptr);

  MeshCleanerRollup* GetRollout() const { return _rollout; }
  void SetRollout(MeshCleanerRollup* rollout) { _rollout = rollout; }
  IParamBlock2* ParamBlock() const { return _pblock; }
  bool IsLoading() const { return _loading; }

  // Identity.
  Class_ID ClassID() override { return kMeshCleanerClassID; }
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  void GetClassName(MSTR& s, bool localized = true) const override;
  const wchar_t* GetObjectName(bool localized = true) override;
  BaseInterface* GetInterface(Interface_ID id) override;

  // Editing.
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

  // Sub-animations, parameter blocks and references.
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i, bool localized = true) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(short id) override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             bool propagate) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  IOResult Load(ILoad* iload) override;

  // Modifier.
  ChannelMask ChannelsUsed() override { return kChannels; }
  ChannelMask ChannelsChanged() override { return kChannels; }
  Class_ID InputType() override { return defObjectClassID; }
  void NotifyInputChanged(const Interval& changeInt, PartID partID, RefMessage message, ModContext* mc) override;
  void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
  IOResult SaveLocalData(ISave* isave, LocalModData* ld) override;
  IOResult LoadLocalData(ILoad* iload, LocalModData** pld) override;

  // Scripting.
  FPInterfaceDesc* GetDesc() override;
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;

 private:
  static constexpr ChannelMask kChannels = 135;
  static void OnFileOpened(void* param, NotifyInfo* info);

  // Runs work on the data of every context that has some; answers the
  // findings appended in context order and stores their counts.
  template <typename Work>
  ValidationResultList ForEachContext(Work work, std::vector<RepairRefusal>* refusals = nullptr);
  void StoreCounts(const MeshCleanerCounts& counts);
  void ClearCounts();

  IParamBlock2* _pblock = nullptr;
  MeshCleanerRollup* _rollout = nullptr;  // not owned
  bool _loading = false;
};

ClassDesc2* GetMeshCleanerDesc();
FPInterfaceDesc* GetMeshCleanerInterfaceDesc();
ParamBlockDesc2* GetMeshCleanerParamBlockDesc();
