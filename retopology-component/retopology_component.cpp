#include "retopology_component.h"

#include <orb_classdesc.h>
#include <orb_core.h>
#include <orb_params.h>

#include "class_descriptors.h"
#include "retopology_helpers.h"
#include "retopology_logger.h"
#include "retopology_params.h"

namespace {
constexpr int kModifierNameText = 2;
constexpr int kBlockNameText = 3;
constexpr int kComputeRef = 1;
constexpr int kResetRef = 2;
}  // namespace

RetopologyComponent::RetopologyComponent() {
  GetRetopologyComponentDesc()->MakeAutoParamBlocks(this);
  ReplaceReference(kComputeRef, new ComputeRetopologyHelper, true);
  ReplaceReference(kResetRef, new ResetMeshHelper, true);
  RetopologyLogger::Start();
}

RetopologyComponent::~RetopologyComponent() { RetopologyLogger::Stop(); }

Class_ID RetopologyComponent::ClassID() { return kRetopologyComponentClassID; }

void RetopologyComponent::GetClassName(MSTR& s, bool) const {
  s = RetopologyClassName(kModifierNameText, L"Retopology");
}

const wchar_t* RetopologyComponent::GetObjectName(bool) {
  return RetopologyClassName(kModifierNameText, L"Retopology");
}

BaseInterface* RetopologyComponent::GetInterface(Interface_ID id) {
  if (id == kRetopologyInterfaceID) return static_cast<FPMixinInterface*>(this);
  return Modifier::GetInterface(id);
}

Animatable* RetopologyComponent::SubAnim(int) { return _pblock; }

MSTR RetopologyComponent::SubAnimName(int, bool) {
  return MSTR(RetopologyClassName(kBlockNameText, L"retopologyParams"));
}

IParamBlock2* RetopologyComponent::GetParamBlock(int i) { return i == 0 ? _pblock : nullptr; }

IParamBlock2* RetopologyComponent::GetParamBlockByID(short id) {
  return id == kRetopologyParamsBlockID ? _pblock : nullptr;
}

RefTargetHandle RetopologyComponent::GetReference(int i) {
  switch (i) {
    case 0: return _pblock;
    case kComputeRef: return _computeHelper;
    case kResetRef: return _resetHelper;
    default: return nullptr;
  }
}

void RetopologyComponent::SetReference(int i, RefTargetHandle target) {
  switch (i) {
    case 0: _pblock = dynamic_cast<IParamBlock2*>(target); break;
    case kComputeRef: _computeHelper = dynamic_cast<ComputeRetopologyHelper*>(target); break;
    case kResetRef: _resetHelper = dynamic_cast<ResetMeshHelper*>(target); break;
    default: break;
  }
}

RefResult RetopologyComponent::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) {
  return REF_SUCCEED;
}

ReferenceTarget* RetopologyComponent::Clone(RemapDir& remap) {
  auto* copy = new RetopologyComponent;
  copy->ReplaceReference(0, remap.CloneRef(_pblock), true);
  copy->ReplaceReference(kComputeRef, remap.CloneRef(_computeHelper), true);
  copy->ReplaceReference(kResetRef, remap.CloneRef(_resetHelper), true);
  BaseClone(this, copy, remap);
  return copy;
}

Interval RetopologyComponent::LocalValidity(TimeValue) {
  return TestAFlag(A_MOD_BEING_EDITED) ? NEVER : FOREVER;
}

void RetopologyComponent::ModifyObject(TimeValue, ModContext&, ObjectState*, INode*) {
  // Without element data the input passes through unchanged.
}

void RetopologyComponent::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  const TimeValue t = GetCOREInterface()->GetTime();
  NotifyDependents(Interval(t, t), PART_ALL, REFMSG_BEGIN_EDIT);
  NotifyDependents(Interval(t, t), PART_ALL, REFMSG_MOD_DISPLAY_ON);
  SetAFlag(A_MOD_BEING_EDITED);
  GetRetopologyComponentDesc()->BeginEditParams(ip, this, flags, prev);
}

void RetopologyComponent::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  _rollout = nullptr;
  GetRetopologyComponentDesc()->EndEditParams(ip, this, flags, next);
  ClearAFlag(A_MOD_BEING_EDITED);
  const TimeValue t = GetCOREInterface()->GetTime();
  NotifyDependents(Interval(t, t), PART_ALL, REFMSG_END_EDIT);
  NotifyDependents(Interval(t, t), PART_ALL, REFMSG_MOD_DISPLAY_OFF);
  // Back to the retopology mesh as output.
  if (_resetHelper != nullptr) _resetHelper->NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
}

FPInterfaceDesc* RetopologyComponent::GetDesc() { return &RetopologyInterfaceDesc(); }

FPStatus RetopologyComponent::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) {
  switch (fid) {
    case kFnComputeRetopology:
      ComputeRetopology();
      break;
    case kFnComputeRetopologyWithInfo: {
      // The three counters are required: a shorter list raises the host's
      // out-of-range error before any work is done.
      if (p == nullptr) throw OrbSDK::Util::TabOutOfRangeException(2, 0);
      int* seconds = p->params[2].iptr;
      ComputeRetopologyWithInfo(p->params[0].iptr, p->params[1].iptr, seconds);
      break;
    }
    case kFnResetMesh:
      ResetMesh();
      break;
    default:
      return FPS_NO_SUCH_FUNCTION;
  }
  result = FPValue::Bool(true, TYPE_bool);
  return FPS_OK;
}

void RetopologyComponent::ComputeRetopology() { ComputeRetopologyWithInfo(nullptr, nullptr, nullptr); }

void RetopologyComponent::ComputeRetopologyWithInfo(int* succeeded, int* total, int* seconds) {
  int s = 0, n = 0, time = 0;
  if (_computeHelper != nullptr) _computeHelper->ComputeRetopology(s, n, time, *this);
  if (succeeded != nullptr) *succeeded = s;
  if (total != nullptr) *total = n;
  if (seconds != nullptr) *seconds = time;
}

void RetopologyComponent::ResetMesh() {
  if (_resetHelper != nullptr) _resetHelper->ResetMesh(*this);
}
