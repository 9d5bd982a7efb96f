// RetopologyComponent: the retopology modifier. It accepts polygon-mesh
// objects, keeps its settings in the parameter block `retopologyParams`
// (reference 0) and carries its compute and reset commands in two helper
// objects (references 1 and 2). For every node it modifies it keeps a
// RetopologyComponentData (the host owns it) and one editor per mesh
// element of that node (owned here): the editors of local data i are
// editors[editorStart[i] .. editorStart[i+1]). It is at the same time the scripting
// interface `retopologyInterface`: function 0 computes, 1 computes and
// reports three counters through by-reference ints, 2 resets; any other id
// answers FPS_NO_SUCH_FUNCTION.
// Every construction starts the log file and every destruction stops it.
// Thread safety: main thread only.
#pragma once

#include <vector>

#include <orb_core.h>
#include <orb_fp.h>
#include <orb_objects.h>

namespace Nomo {
class RetopologyEditor;
}
class ComputeRetopologyHelper;
class RetopologyComponentData;
class ResetMeshHelper;
class RetopologyComponentRollout;

class RetopologyComponent : public Modifier, public FPMixinInterface {
 public:
  RetopologyComponent();
  ~RetopologyComponent() override;

  // Identity.
  Class_ID ClassID() override;
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  void GetClassName(MSTR& s, bool localized = true) const override;
  const wchar_t* GetObjectName(bool localized = true) override;
  BaseInterface* GetInterface(Interface_ID id) override;

  // Sub-animations, parameter blocks and references.
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int) override;
  MSTR SubAnimName(int i, bool localized = true) override;
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(short id) override;
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             bool propagate) override;
  ReferenceTarget* Clone(RemapDir& remap) override;

  // Modifier.
  Interval LocalValidity(TimeValue t) override;
  ChannelMask ChannelsUsed() override { return 0x17; }
  ChannelMask ChannelsChanged() override { return 0xA7; }
  Class_ID InputType() override { return polyObjectClassID; }
  void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
  void NotifyInputChanged(const Interval& changeInt, PartID partID, RefMessage message, ModContext* mc) override;
  IOResult Load(ILoad* iload) override;
  IOResult SaveLocalData(ISave* isave, LocalModData* data) override;
  IOResult LoadLocalData(ILoad* iload, LocalModData** data) override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

  // Scripting.
  FPInterfaceDesc* GetDesc() override;
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;

  // Entry points of the rollout and the scripting interface. Null
  // counters are not written.
  void ComputeRetopology();
  void ComputeRetopologyWithInfo(int* succeeded, int* total, int* seconds);
  void ResetMesh();
  RetopologyComponentRollout* GetRollout() const { return _rollout; }
  void SetRollout(RetopologyComponentRollout* rollout) { _rollout = rollout; }

  IParamBlock2* ParamBlock() const { return _pblock; }
  const std::vector<RetopologyComponentData*>& LocalData() const { return _localData; }
  const std::vector<Nomo::RetopologyEditor*>& Editors() const { return _editors; }
  const std::vector<int>& EditorStart() const { return _editorStart; }

 private:
  int FindOrAddLocalData(ModContext& mc);
  void PurgeDetachedLocalData();
  void FeedEditors(int index);
  void ResizeEditorGroup(int index, int count);
  static void OnLoadFinished(void* param, NotifyInfo* info);
  static void OnNodesCloning(void* param, NotifyInfo* info);
  static void OnNodesCloned(void* param, NotifyInfo* info);

  bool _loadingScene = false;
  bool _cloningNodes = false;
  std::vector<RetopologyComponentData*> _localData;  // not owned
  std::vector<int> _editorStart{0};
  std::vector<Nomo::RetopologyEditor*> _editors;     // owned
  IParamBlock2* _pblock = nullptr;
  ComputeRetopologyHelper* _computeHelper = nullptr;
  ResetMeshHelper* _resetHelper = nullptr;
  RetopologyComponentRollout* _rollout = nullptr;  // not owned
};
