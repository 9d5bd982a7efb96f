/*
 * Runs a modifier that keeps local data with per-element meshes for its modifier contexts, and one
 * editor per element. ModifyObject splits a changed input, fits and feeds the editors and puts out
 * the chosen combined mesh; the compute and reset helpers work on the same lists when called
 * through the function interface. _localData, _editors and _editorStart must stay in step: entry i
 * of _localData has the editors from _editorStart[i] up to, but not including, _editorStart[i +
 * 1]. Scene loading and node cloning set flags that hold back invalidation until the host's
 * closing notification.
 */
#include "retopology_component.h"
#include "retopology_module.h"

#include <orb_classdesc.h>
#include <orb_core.h>
#include <orb_params.h>

#include <algorithm>
#include <map>

#include <orb_io.h>
#include <orb_mnmesh.h>

#include "RetopologyEditor/retopology_editor.h"
#include "class_descriptors.h"
#include "mod_context_enum_proc.h"
#include "modifier_output.h"
#include "retopology_component_data.h"
#include "retopology_helpers.h"
#include "retopology_logger.h"
#include "retopology_params.h"
#include "retopologycomponentrollout.h"

namespace {
// Reference 0 is the parameter block. GetReference, SetReference and Clone must agree on these
// numbers.
constexpr int kComputeRef = 1;
constexpr int kResetRef = 2;
constexpr Class_ID kBooleanClassID(0x7BC209AF, 0x01BBAC5F);
constexpr PartID kEditNotifyParts = 0x800037FF;
constexpr RefMessage kBeginEditMessage = 0x90, kModDisplayOnMessage = 0xF2;
constexpr RefMessage kEndEditMessage = 0xA0, kModDisplayOffMessage = 0xF3;
constexpr DWORD kBeingEditedFlag = 0x40;
}  // namespace

RetopologyComponent::RetopologyComponent() {
  GetRetopologyComponentDesc()->MakeAutoParamBlocks(this);
  ReplaceReference(kComputeRef, new ComputeRetopologyHelper, true);
  ReplaceReference(kResetRef, new ResetMeshHelper, true);
  // The host keeps `this` as the callback parameter, so the destructor must undo all three
  // registrations, or a later notification would reach a deleted object.
  RegisterNotification(OnLoadFinished, this, NOTIFY_FILE_POST_OPEN);
  RegisterNotification(OnNodesCloning, this, NOTIFY_PRE_NODES_CLONED);
  RegisterNotification(OnNodesCloned, this, NOTIFY_POST_NODES_CLONED);
  RetopologyLogger::Start();
}

RetopologyComponent::~RetopologyComponent() {
  // The editors are owned here. The entries of _localData are the contexts' own pointers, so they
  // are not deleted.
  for (Nomo::RetopologyEditor* e : _editors) delete e;
  _editors.clear();
  UnRegisterNotification(OnLoadFinished, this, NOTIFY_FILE_POST_OPEN);
  UnRegisterNotification(OnNodesCloning, this, NOTIFY_PRE_NODES_CLONED);
  UnRegisterNotification(OnNodesCloned, this, NOTIFY_POST_NODES_CLONED);
  RetopologyLogger::Stop();
}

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

// A null target, or one of another type, leaves the field null through the dynamic_cast; the
// compute, reset and evaluation code tests for that.
void RetopologyComponent::SetReference(int i, RefTargetHandle target) {
  switch (i) {
    case 0: _pblock = dynamic_cast<IParamBlock2*>(target); break;
    case kComputeRef: _computeHelper = dynamic_cast<ComputeRetopologyHelper*>(target); break;
    case kResetRef: _resetHelper = dynamic_cast<ResetMeshHelper*>(target); break;
    default: break;
  }
}

RefResult RetopologyComponent::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage, bool) {
  // Parameter changes touch neither the local data nor the editors; the
  // open rollout follows them.
  if (hTarget != nullptr && hTarget == _pblock && _rollout != nullptr) _rollout->UpdateControls();
  return REF_SUCCEED;
}

ReferenceTarget* RetopologyComponent::Clone(RemapDir& remap) {
  auto* copy = new RetopologyComponent;
  // The copy is created after the pre-clone notification went out, so it must inherit the flag.
  // Its own registration, made in the constructor, clears it when cloning ends.
  copy->_cloningNodes = _cloningNodes;
  copy->ReplaceReference(0, remap.CloneRef(_pblock), true);
  copy->ReplaceReference(kComputeRef, remap.CloneRef(_computeHelper), true);
  copy->ReplaceReference(kResetRef, remap.CloneRef(_resetHelper), true);
  BaseClone(this, copy, remap);
  return copy;
}

// NEVER during editing makes the host cache the input below this modifier, so repeated evaluations
// need not run the whole stack again.
Interval RetopologyComponent::LocalValidity(TimeValue) {
  return TestAFlag(kBeingEditedFlag) ? NEVER : FOREVER;
}

// Evaluates one context: binds its local data to the node, splits the input if no combined
// original mesh is held, matches the editors to the elements, then writes the output. Input that
// is not already a poly object is left untouched.
void RetopologyComponent::ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode*) {
  auto* poly = os != nullptr && os->obj != nullptr && os->obj->IsSubClassOf(polyObjectClassID)
                   ? dynamic_cast<PolyObject*>(os->obj)
                   : nullptr;
  if (poly == nullptr) return;
  Interval valid = FOREVER;
  // The result can live no longer than the input channels it is built from, so their intervals are
  // intersected before the mesh is replaced.
  for (int chan : {0, 1, 2, 4}) valid &= poly->ChannelValidity(t, chan);

  const int i = FindOrAddLocalData(mc);
  INode* n = GetNodeFromModContext(&mc);
  RetopologyComponentData& d = *_localData[static_cast<std::size_t>(i)];
  if (d.GetNode() == nullptr) {
    d.SetNode(n);
  } else if (!_cloningNodes && d.GetNode() != n) {
    d.InvalidateAll();
    d.SetNode(n);
  }
  int k = d.NumElements();
  MNMesh* m0 = d.GetCombinedMesh(MeshKind::Original, true);
  bool inputNew = false;
  // A missing combined original means the input is new or was invalidated. Otherwise the held
  // split is reused and this costly block is skipped.
  if (m0 == nullptr) {
    d.SplitInput(poly->mm, true, true);
    Object* seams = nullptr;
    if (n != nullptr) {
      Object* base = n->GetObjectRef();
      // Walks down through stacked modifiers to the base object, because only a base of the
      // boolean class supplies seam lines. In other cases the edge extraction gets a null shape.
      while (base != nullptr && base->SuperClassID() == GEN_DERIVOB_CLASS_ID)
        base = static_cast<IDerivedObject*>(base)->GetObjRef();
      if (base != nullptr && base->ClassID() == kBooleanClassID) seams = base->ConvertToType(t, linearShapeClassID);
    }
    d.ExtractHardEdges(dynamic_cast<LinearShape*>(seams), 180.0f);
    m0 = d.GetCombinedMesh(MeshKind::Original, true);
    // The split can change the number of elements, so the count taken before it is stale here.
    k = d.NumElements();
    Matrix3 tm;
    tm.IdentityMatrix();
    if (n != nullptr) tm = n->GetObjectTM(t);
    d.ComputeElementAreas(tm);
    for (MeshKind kind : {MeshKind::Remeshed, MeshKind::Retopology}) {
      bool any = false;
      // Element results may already exist, for instance after LoadLocalData, while their combined
      // mesh does not. One element mesh is enough to call for a rebuild, which must come before
      // the output is chosen.
      for (int e = 0; e < k && !any; ++e) any = d.GetElementMesh(kind, e, false) != nullptr;
      if (any) d.RebuildCombinedMesh(kind, true);
    }
    if (seams != nullptr && seams != n->GetObjectRef()) delete seams;
    inputNew = true;
  }

  const int h = _editorStart[static_cast<std::size_t>(i) + 1] - _editorStart[static_cast<std::size_t>(i)];
  // With matching counts the editors are fed only when the input was split again, so an unchanged
  // input does not reset theirs. A changed count shifts or adds editors, so the whole group is
  // fed.
  if (h == k) {
    if (inputNew) FeedEditors(i);
  } else {
    ResizeEditorGroup(i, k);
    FeedEditors(i);
  }

  int displayed = 2;
  Interval iv = FOREVER;
  if (_pblock != nullptr) _pblock->GetValue(kDisplayedMeshType, t, displayed, iv);
  ApplyModifierOutput(d, m0, TestAFlag(kBeingEditedFlag), displayed, poly->mm);
  for (int chan : {0, 1, 2, 7, 5}) poly->SetChannelValidity(chan, valid);
  poly->mm.selLevel = 0;
  GetCOREInterface()->RedrawViews(GetCOREInterface()->GetTime(), REDRAW_NORMAL);
}

void RetopologyComponent::NotifyInputChanged(const Interval&, PartID partID, RefMessage message, ModContext* mc) {
  // The mask 0x17 is 1 + 2 + 4 + 16, that is bits 0, 1, 2 and 4: the same channels whose validity
  // ModifyObject intersects. Changes during loading are ignored so that they do not invalidate the
  // stored meshes.
  if (_loadingScene || message != REFMSG_CHANGE || (partID & 0x17) == 0 || mc == nullptr) return;
  if (auto* d = dynamic_cast<RetopologyComponentData*>(mc->localData)) d->Invalidate(MeshKind::Original, true, 1);
}

IOResult RetopologyComponent::Load(ILoad* iload) {
  // Set before the base class reads anything, and cleared by OnLoadFinished.
  _loadingScene = true;
  return Modifier::Load(iload);
}

// Writes one outer chunk per mesh kind, with the kind's value as ID, and in it one chunk per
// existing element mesh, with the element index as ID. LoadLocalData relies on both IDs. The
// original mesh is not stored, as it can be split from the input again.
IOResult RetopologyComponent::SaveLocalData(ISave* isave, LocalModData* data) {
  auto* d = dynamic_cast<RetopologyComponentData*>(data);
  if (isave == nullptr || d == nullptr) return IO_OK;
  IOResult result = IO_OK;
  for (MeshKind kind : {MeshKind::Remeshed, MeshKind::Retopology}) {
    isave->BeginChunk(static_cast<USHORT>(kind));
    for (int e = 0; result == IO_OK && e < d->NumElements(); ++e) {
      const MNMesh* m = d->GetElementMesh(kind, e, false);
      // Skipped elements leave a gap in the IDs: if only element 1 has a mesh, only chunk 1 is
      // written, and loading puts it back at index 1.
      if (m == nullptr) continue;
      isave->BeginChunk(static_cast<USHORT>(e));
      result = m->Save(isave);
      isave->EndChunk();
    }
    // The outer chunk is closed even after a failed save, so the error is returned only below.
    isave->EndChunk();
    if (result != IO_OK) return result;
  }
  return IO_OK;
}

IOResult RetopologyComponent::LoadLocalData(ILoad* iload, LocalModData** data) {
  auto* d = new RetopologyComponentData;
  // Handed over before reading starts, so the caller holds the data even when a later chunk fails.
  if (data != nullptr) *data = d;
  if (iload == nullptr) return IO_OK;
  IOResult res = IO_OK;
  while ((res = iload->OpenChunk()) == IO_OK) {
    const USHORT id = iload->CurChunkID();
    if (id == 1 || id == 2) {
      // The loop ends normally when OpenChunk finds no further chunk and returns a value other
      // than IO_OK. Only IO_ERROR makes the load fail.
      while ((res = iload->OpenChunk()) == IO_OK) {
        const int e = iload->CurChunkID();
        MNMesh* m = d->PrepareElementMesh(static_cast<MeshKind>(id), e);
        res = m->Load(iload);
        const IOResult closed = iload->CloseChunk();
        if (res != IO_OK) break;
        if (closed == IO_ERROR) {
          res = IO_ERROR;
          break;
        }
      }
      if (res == IO_ERROR) return IO_ERROR;
    }
    // Also passes over outer chunks with other IDs, whose content is not read.
    if (iload->CloseChunk() == IO_ERROR) return IO_ERROR;
  }
  return res == IO_ERROR ? IO_ERROR : IO_OK;
}

// Returns the index of the context's data in _localData. Data that is not yet listed, such as
// loaded data, is adopted as it is; local data of a foreign type is deleted and replaced.
int RetopologyComponent::FindOrAddLocalData(ModContext& mc) {
  if (mc.localData != nullptr) {
    const auto it = std::find(_localData.begin(), _localData.end(), mc.localData);
    if (it != _localData.end()) return static_cast<int>(it - _localData.begin());
  }
  auto* d = dynamic_cast<RetopologyComponentData*>(mc.localData);
  if (d == nullptr) {
    delete mc.localData;
    d = new RetopologyComponentData;
    mc.localData = d;
  }
  _localData.push_back(d);
  // Appends an empty editor group at the end. With 5 editors the new entry is 5, equal to the
  // previous end, so ModifyObject finds a group size of 0 and creates the editors.
  _editorStart.push_back(static_cast<int>(_editors.size()));
  return static_cast<int>(_localData.size()) - 1;
}

// Grows or shrinks one group at its end, keeping the editors that remain. With starts 0, 2, 5,
// resizing group 0 to 3 inserts one editor at position 2 and gives starts 0, 3, 6.
void RetopologyComponent::ResizeEditorGroup(int index, int count) {
  const auto i = static_cast<std::size_t>(index);
  const int begin = _editorStart[i];
  const int h = _editorStart[i + 1] - begin;
  if (count > h) {
    std::vector<Nomo::RetopologyEditor*> added;
    for (int k = h; k < count; ++k) {
      auto* e = new Nomo::RetopologyEditor;
      // The automatic steps are turned off so that feeding a mesh does not set them going.
      e->set_decimation_automatic(false);
      e->set_cross_field_automatic(false);
      e->set_quad_preview_automatic(false);
      e->set_retopology_automatic(false);
      added.push_back(e);
    }
    _editors.insert(_editors.begin() + begin + h, added.begin(), added.end());
  } else {
    // The editors must be deleted before the erase, which only removes the pointers.
    for (int k = begin + count; k < begin + h; ++k) delete _editors[static_cast<std::size_t>(k)];
    _editors.erase(_editors.begin() + begin + count, _editors.begin() + begin + h);
  }
  // Later groups have moved by the same amount; a negative difference moves them back.
  for (std::size_t j = i + 1; j < _editorStart.size(); ++j) _editorStart[j] += count - h;
}

// Needs a group with at least as many editors as there are elements, which ModifyObject ensures
// beforehand. An element without a mesh leaves its editor's input as it was.
void RetopologyComponent::FeedEditors(int index) {
  RetopologyComponentData& d = *_localData[static_cast<std::size_t>(index)];
  const int begin = _editorStart[static_cast<std::size_t>(index)];
  for (int e = 0; e < d.NumElements(); ++e) {
    const MNMesh* w = d.GetElementMesh(MeshKind::Remeshed, e, true);
    if (w == nullptr) continue;
    _editors[static_cast<std::size_t>(begin + e)]->set_input_mesh(ElementMeshToTopology(*w));
  }
}

// Drops entries whose data no longer belongs to a node, together with their editors. The data
// itself is not deleted.
void RetopologyComponent::PurgeDetachedLocalData() {
  const std::size_t steps = _localData.size();
  std::size_t i = 0;
  // The number of rounds is fixed up front. After a removal i stays put, because the next entry
  // has moved into its place.
  for (std::size_t step = 0; step < steps; ++step) {
    if (GetNodeFromModData(_localData[i]) != nullptr) {
      ++i;
      continue;
    }
    ResizeEditorGroup(static_cast<int>(i), 0);
    _localData.erase(_localData.begin() + static_cast<std::ptrdiff_t>(i));
    // Emptying the group made entries i and i + 1 equal, so removing the second keeps all the
    // other boundaries right: 0, 0, 3 becomes 0, 3.
    _editorStart.erase(_editorStart.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
}

void RetopologyComponent::OnLoadFinished(void* param, NotifyInfo* info) {
  if (info != nullptr && info->intcode == NOTIFY_FILE_POST_OPEN) static_cast<RetopologyComponent*>(param)->_loadingScene = false;
}

void RetopologyComponent::OnNodesCloning(void* param, NotifyInfo* info) {
  if (info != nullptr && info->intcode == NOTIFY_PRE_NODES_CLONED) static_cast<RetopologyComponent*>(param)->_cloningNodes = true;
}

// Rebinds cloned local data to its new node. If context data still names A, its node is now B, and
// the tables list B as a clone of A, the data is set to B. Without this the next evaluation would
// see a foreign node and invalidate the results.
void RetopologyComponent::OnNodesCloned(void* param, NotifyInfo* info) {
  if (info == nullptr || info->intcode != NOTIFY_POST_NODES_CLONED) return;
  auto* self = static_cast<RetopologyComponent*>(param);
  RetopologyComponentModContextEnumProc proc(self);
  self->EnumModContexts(&proc);
  const auto* tables = static_cast<const OrbSDK::ClonedNodes*>(info->callParam);
  if (tables != nullptr) {
    std::map<INode*, INode*> sourceOf;
    for (std::size_t k = 0; k < tables->sources.size() && k < tables->clones.size(); ++k)
      sourceOf[tables->clones[k]] = tables->sources[k];
    for (int j = 0; j < proc.contexts.Count(); ++j) {
      auto* d = dynamic_cast<RetopologyComponentData*>(proc.contexts[j]->localData);
      if (d == nullptr || d->GetNode() == nullptr || d->GetNode() == proc.nodes[j]) continue;
      const auto it = sourceOf.find(proc.nodes[j]);
      if (it != sourceOf.end() && d->GetNode() == it->second) d->SetNode(proc.nodes[j]);
    }
  }
  // Cleared last, and also when no tables came, so that node mismatches count again.
  self->_cloningNodes = false;
}

void RetopologyComponent::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  const TimeValue t = GetCOREInterface()->GetTime();
  NotifyDependents(Interval(t, t), kEditNotifyParts, kBeginEditMessage);
  NotifyDependents(Interval(t, t), kEditNotifyParts, kModDisplayOnMessage);
  // From here on LocalValidity returns NEVER and the output follows the displayed mesh type.
  SetAFlag(kBeingEditedFlag);
  GetRetopologyComponentDesc()->BeginEditParams(ip, this, flags, prev);
}

void RetopologyComponent::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  // Cleared first, so parameter changes during closing no longer reach the rollout through
  // NotifyRefChanged.
  _rollout = nullptr;
  GetRetopologyComponentDesc()->EndEditParams(ip, this, flags, next);
  // Must come before the change message at the end, or the evaluation it causes would still use
  // the displayed type.
  ClearAFlag(kBeingEditedFlag);
  const TimeValue t = GetCOREInterface()->GetTime();
  NotifyDependents(Interval(t, t), kEditNotifyParts, kEndEditMessage);
  NotifyDependents(Interval(t, t), kEditNotifyParts, kModDisplayOffMessage);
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
  // True says that the call was carried out, not that any element succeeded; the counters tell
  // that.
  result = FPValue::Bool(true, TYPE_bool);
  return FPS_OK;
}

void RetopologyComponent::ComputeRetopology() { ComputeRetopologyWithInfo(nullptr, nullptr, nullptr); }

// Each out pointer may be null. The others are always written, with zeros if a helper or the
// parameter block is absent.
void RetopologyComponent::ComputeRetopologyWithInfo(int* succeeded, int* total, int* seconds) {
  int s = 0, n = 0, time = 0;
  // Comes first because the helper receives all three lists and should not work on data without a
  // node.
  PurgeDetachedLocalData();
  if (_computeHelper != nullptr && _pblock != nullptr)
    _computeHelper->ComputeRetopology(s, n, time, _localData, _editors, _editorStart, *this);
  if (succeeded != nullptr) *succeeded = s;
  if (total != nullptr) *total = n;
  if (seconds != nullptr) *seconds = time;
}

void RetopologyComponent::ResetMesh() {
  PurgeDetachedLocalData();
  if (_resetHelper != nullptr) _resetHelper->ResetMesh(_localData, MeshKind::Remeshed, true, 3);
}
