// Scene objects, derived objects with their modifier stacks, nodes and
// their evaluation, and the framework side of modifiers.
#include <algorithm>
#include <exception>

#include "orb_core.h"
#include "orb_obj.h"
#include "orb_objects.h"

const Class_ID triObjectClassID(0x0009, 0);
const Class_ID polyObjectClassID(0x5D21369A, 0x4BE16CE5);
const Class_ID defObjectClassID(0x0001, 0);
const Class_ID linearShapeClassID(0x0E44F10B, 0x3);
const Class_ID mapObjectClassID(0x2D7A2C3E, 0x6F0B5D11);

// ---- Object ----
Object::Object() {
  // Each channel starts as valid for all time, so an object counts as unchanging until someone
  // narrows it.
  for (auto& v : _validity) v = FOREVER;
}

// The time is not used. A channel number out of range answers NEVER, whereas the two setters below
// ignore it silently.
Interval Object::ChannelValidity(TimeValue, int nchan) {
  if (nchan < 0 || nchan >= NUM_OBJ_CHANS) return NEVER;
  return _validity[nchan];
}

void Object::SetChannelValidity(int nchan, const Interval& v) {
  if (nchan >= 0 && nchan < NUM_OBJ_CHANS) _validity[nchan] = v;
}

// Intersects with the interval already held, so validity can only shrink here; SetChannelValidity
// replaces it.
void Object::UpdateValidity(int nchan, const Interval& v) {
  if (nchan >= 0 && nchan < NUM_OBJ_CHANS) _validity[nchan] &= v;
}

// One channel that is NEVER makes the result empty, whatever the others hold.
Interval Object::ObjectValidity(TimeValue t) {
  Interval iv = FOREVER;
  for (int c = 0; c < NUM_OBJ_CHANS; ++c) iv &= ChannelValidity(t, c);
  return iv;
}

// The result may be this object itself. A caller that owns the input has to compare the pointers
// before it deletes anything, as evaluate does.
Object* Object::ConvertToType(TimeValue, Class_ID obtype) { return obtype == ClassID() ? this : nullptr; }

// ---- mesh objects ----
bool TriObject::CanConvertToType(Class_ID t) { return t == triObjectClassID || t == polyObjectClassID; }

// Asking for the own type returns this; asking for the polygon type allocates a new object that
// belongs to the caller.
Object* TriObject::ConvertToType(TimeValue, Class_ID t) {
  if (t == triObjectClassID) return this;
  if (t != polyObjectClassID) return nullptr;
  auto* p = new PolyObject;
  OrbSDK::ObjIO::ToPolyMesh(mesh, p->mm);
  return p;
}

Object* TriObject::CopyObject() {
  auto* o = new TriObject;
  o->mesh = mesh;
  return o;
}

// The cast holds because CopyObject creates a TriObject. BaseClone then gets both objects and the
// remap table.
ReferenceTarget* TriObject::Clone(RemapDir& remap) {
  auto* o = static_cast<TriObject*>(CopyObject());
  BaseClone(this, o, remap);
  return o;
}

bool PolyObject::CanConvertToType(Class_ID t) { return t == triObjectClassID || t == polyObjectClassID; }

Object* PolyObject::ConvertToType(TimeValue, Class_ID t) {
  if (t == polyObjectClassID) return this;
  if (t != triObjectClassID) return nullptr;
  auto* o = new TriObject;
  OrbSDK::ObjIO::ToTriMesh(mm, o->mesh);
  return o;
}

Object* PolyObject::CopyObject() {
  auto* o = new PolyObject;
  o->mm = mm;
  return o;
}

ReferenceTarget* PolyObject::Clone(RemapDir& remap) {
  auto* o = static_cast<PolyObject*>(CopyObject());
  BaseClone(this, o, remap);
  return o;
}

// Unlike the two classes above, this one counts as itself only under mapObjectClassID. A triangle
// or polygon object is built from source on each request.
bool GenericMeshObject::CanConvertToType(Class_ID t) {
  return t == triObjectClassID || t == polyObjectClassID || t == mapObjectClassID;
}

Object* GenericMeshObject::ConvertToType(TimeValue, Class_ID t) {
  if (t == mapObjectClassID) return this;
  if (t == polyObjectClassID) {
    auto* p = new PolyObject;
    p->mm = source;
    return p;
  }
  if (t == triObjectClassID) {
    auto* o = new TriObject;
    OrbSDK::ObjIO::ToTriMesh(source, o->mesh);
    return o;
  }
  return nullptr;
}

Object* GenericMeshObject::CopyObject() {
  auto* o = new GenericMeshObject;
  o->source = source;
  return o;
}

Object* LinearShape::CopyObject() {
  auto* o = new LinearShape;
  o->shape = shape;
  return o;
}

// The context owns these three pointers, so no two contexts may share one of them.
ModContext::~ModContext() {
  delete localData;
  delete tm;
  delete box;
}

// ---- derived objects ----
IDerivedObject::IDerivedObject() = default;

IDerivedObject::~IDerivedObject() {
  // The stack goes with its derived object: modifiers and the wrapped
  // object that nothing else references are deleted.
  DeleteAllRefs();
  // Contexts are not among the references that GetReference lists, so they have to be deleted
  // separately.
  for (ModContext* mc : _contexts) delete mc;
}

// Index 0 is the top of the stack, but _mods is stored from the bottom up. With three modifiers,
// index 0 reads slot 2 and index 2 reads slot 0. GetModContext mirrors the same way, so equal
// indices belong together.
Modifier* IDerivedObject::GetModifier(int i) {
  if (i < 0 || i >= _mods.Count()) return nullptr;
  return _mods[_mods.Count() - 1 - i];
}

ModContext* IDerivedObject::GetModContext(int i) {
  if (i < 0 || i >= _contexts.Count()) return nullptr;
  return _contexts[_contexts.Count() - 1 - i];
}

// Puts the modifier on top of the stack, where it becomes index 0 and the others move up by one. A
// context passed in is owned by this object from here on; null gets a fresh one.
void IDerivedObject::AddModifier(Modifier* mod, ModContext* mc) {
  _mods.Append(nullptr);
  _contexts.Append(mc != nullptr ? mc : new ModContext);
  // Both arrays must have grown before this call, because SetReference ignores a number beyond
  // _mods. Reference 0 is the wrapped object, so the new last slot has the number _mods.Count().
  ReplaceReference(_mods.Count(), mod, false);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void IDerivedObject::DeleteModifier(int i) {
  if (i < 0 || i >= _mods.Count()) return;
  const int slot = _mods.Count() - 1 - i;
  // The reference is released while its slot still exists, since SetReference writes into it.
  // Removing the slot first would make this number mean another modifier or none. Afterwards both
  // arrays lose the same slot and stay parallel.
  ReplaceReference(slot + 1, nullptr, true);
  _mods.Delete(slot, 1);
  delete _contexts[slot];
  _contexts.Delete(slot, 1);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void IDerivedObject::ReferenceObject(Object* obj) { ReplaceReference(0, obj, true); }

Object* IDerivedObject::FindBaseObject() { return _obj != nullptr ? _obj->FindBaseObject() : nullptr; }

// Reference 0 is the wrapped object and 1 upwards are the modifiers from the bottom. With three
// modifiers, GetReference(3) and GetModifier(0) are the same one.
RefTargetHandle IDerivedObject::GetReference(int i) {
  if (i == 0) return _obj;
  if (i >= 1 && i <= _mods.Count()) return _mods[i - 1];
  return nullptr;
}

// A target of the wrong type is stored as null, because the cast fails.
void IDerivedObject::SetReference(int i, RefTargetHandle t) {
  if (i == 0) _obj = dynamic_cast<Object*>(t);
  else if (i >= 1 && i <= _mods.Count()) _mods[i - 1] = dynamic_cast<Modifier*>(t);
}

RefResult IDerivedObject::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                           RefMessage message, bool) {
  // A change of the wrapped object is a change of every modifier's input.
  if (hTarget == _obj && message == REFMSG_CHANGE) {
    // Each modifier gets the context of the same slot. Changes that come from a modifier itself do
    // not enter this branch.
    for (int k = 0; k < _mods.Count(); ++k)
      if (_mods[k] != nullptr) _mods[k]->NotifyInputChanged(changeInt, partID, message, _contexts[k]);
  }
  return REF_SUCCEED;
}

// ---- nodes ----
INode::INode(const std::wstring& name) : _name(name) {}

INode::~INode() {
  if (_obj != nullptr) {
    // The pointer is kept because ReplaceReference clears _obj through SetReference. The object is
    // deleted only when no dependents remain, so one shared by two nodes lives until the second
    // node goes.
    Object* obj = _obj;
    ReplaceReference(0, nullptr, false);
    if (obj->Dependents().empty()) obj->DeleteThis();
  }
}

void INode::SetName(const std::wstring& name) {
  _name = name;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_NODE_NAMECHANGE);
}

void INode::SetObjectRef(Object* obj) {
  ReplaceReference(0, obj, true);
  // Without this the next EvalWorldState could return the cached result of the previous object.
  _dirty = true;
}

RefTargetHandle INode::GetReference(int i) { return i == 0 ? _obj : nullptr; }

void INode::SetReference(int i, RefTargetHandle t) {
  if (i == 0) _obj = dynamic_cast<Object*>(t);
}

// Only marks the node; the work waits for the next EvalWorldState, so a run of changes costs one
// evaluation.
RefResult INode::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, bool) {
  if (message == REFMSG_CHANGE || message == REFMSG_TARGET_DELETED || message == REFMSG_BEGIN_EDIT ||
      message == REFMSG_END_EDIT || message == REFMSG_MOD_DISPLAY_ON || message == REFMSG_MOD_DISPLAY_OFF)
    _dirty = true;
  return REF_SUCCEED;
}

// One matrix serves all times, so the caller's interval is left as it was.
Matrix3 INode::GetObjectTM(TimeValue, Interval* valid) {
  if (valid != nullptr) *valid &= FOREVER;
  return _tm;
}

Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) { return GetObjectTM(t, valid); }

void INode::SetNodeTM(TimeValue, const Matrix3& tm) {
  _tm = tm;
  // Modifiers receive the node when they run and may use its matrix, so a cached result cannot be
  // kept after a move.
  _dirty = true;
}

namespace {

// Evaluates obj at t into a new object owned by the caller; valid gets
// the intersection of the validities met.
Object* evaluate(Object* obj, TimeValue t, INode* node, Interval& valid, std::wstring& error) {
  if (obj == nullptr) return nullptr;
  auto* derived = dynamic_cast<IDerivedObject*>(obj);
  if (derived == nullptr) {
    // The stack works on a copy, so modifiers do not alter the object in the scene.
    Object* copy = obj->CopyObject();
    if (copy != nullptr) valid &= obj->ObjectValidity(t);
    return copy;
  }
  // Goes down to the base object first, so an inner derived object has run its whole stack before
  // this one starts.
  Object* result = evaluate(derived->GetObjRef(), t, node, valid, error);
  // Index 0 is the top, so counting down applies the modifiers from the bottom up: with three of
  // them k is 2, 1, 0.
  for (int k = derived->NumModifiers() - 1; k >= 0 && result != nullptr; --k) {
    Modifier* mod = derived->GetModifier(k);
    ModContext* mc = derived->GetModContext(k);
    if (mod == nullptr || !mod->IsEnabled()) continue;
    // defObjectClassID as input type takes any object as it is.
    const Class_ID in = mod->InputType();
    if (in != defObjectClassID && !result->IsSubClassOf(in)) {
      // A modifier that cannot get its input type is skipped, and its validity is not counted; the
      // ones above it still run.
      if (!result->CanConvertToType(in)) continue;
      Object* converted = result->ConvertToType(t, in);
      if (converted == nullptr) continue;
      // A conversion may answer with the object itself, and deleting it then would destroy the
      // result still in use.
      if (converted != result) {
        delete result;
        result = converted;
      }
    }
    ObjectState os(result);
    // A modifier that throws does not end the evaluation. The next one goes on with the object as
    // it was left, and error holds the text of the last failure.
    try {
      mod->ModifyObject(t, *mc, &os, node);
    } catch (const std::exception& e) {
      error = WStr::FromUTF8(e.what()).str();
    } catch (...) {
      error = L"modifier failed";
    }
    // A modifier may put another object into the state. That one becomes the result and the former
    // is deleted; null keeps the former.
    if (os.obj != result && os.obj != nullptr) {
      delete result;
      result = os.obj;
    }
    valid &= mod->LocalValidity(t);
  }
  // Asked again at the end because modifiers may have changed the channel validities of the
  // result.
  if (result != nullptr) valid &= result->ObjectValidity(t);
  return result;
}

}  // namespace

namespace {

// True when some derived object of the chain holds a modifier.
bool chain_has_modifiers(Object* obj) {
  // Disabled modifiers count too, so a stack of nothing else still makes EvalWorldState return an
  // evaluated copy.
  while (auto* derived = dynamic_cast<IDerivedObject*>(obj)) {
    if (derived->NumModifiers() > 0) return true;
    obj = derived->GetObjRef();
  }
  return false;
}

}  // namespace

// The returned state belongs to the node and is overwritten by later calls. With modifiers, its
// object is owned by _evaluated and dies at the next real evaluation, so callers should not keep
// the pointer.
const ObjectState& INode::EvalWorldState(TimeValue t, bool) {
  // Without modifiers the world state is the base object itself, as in the
  // host: changes made through it reach the scene.
  if (!chain_has_modifiers(_obj)) {
    _evaluated.reset();
    _evalError.clear();
    _state.obj = _obj != nullptr ? _obj->FindBaseObject() : nullptr;
    // Stays dirty so that a modifier added later leads to a fresh evaluation.
    _dirty = true;
    return _state;
  }
  // The cache serves if nothing was reported as changed and t lies in the interval found last
  // time. A result valid from 0 to 100 answers for time 50 but not for 150.
  if (!_dirty && _evaluated && _evalValid.InInterval(t)) return _state;
  Interval valid = FOREVER;
  _evalError.clear();
  // Cleared first so that _state does not offer the previous result while modifiers run with this
  // node.
  _state.obj = nullptr;
  _evaluated.reset(evaluate(_obj, t, this, valid, _evalError));
  _state.obj = _evaluated.get();
  _evalTime = t;
  _evalValid = valid;
  // Cleared after the evaluation, so change messages sent by modifiers while they run do not leave
  // the node dirty.
  _dirty = false;
  return _state;
}

// ---- modifiers ----
namespace {
constexpr USHORT kModifierChunk = 0x4000;
}

IOResult Modifier::Save(ISave* isave) {
  if (isave == nullptr) return IO_ERROR;
  isave->BeginChunk(kModifierChunk);
  const std::uint8_t enabled = _enabled ? 1 : 0;
  const IOResult r = isave->WriteValue(enabled);
  // The chunk is ended even when the write failed, and a failure to end it outweighs the write
  // result.
  if (isave->EndChunk() != IO_OK) return IO_ERROR;
  return r;
}

IOResult Modifier::Load(ILoad* iload) {
  if (iload == nullptr) return IO_ERROR;
  // Looks at the chunk number before opening, so the reader stops in front of a chunk of another
  // kind and leaves it for the caller. If several of these chunks follow each other, the last one
  // counts.
  while (iload->PeekNextChunkID() == kModifierChunk) {
    if (iload->OpenChunk() != IO_OK) return IO_ERROR;
    std::uint8_t enabled = 1;
    if (iload->ReadValue(enabled) != IO_OK) return IO_ERROR;
    _enabled = enabled != 0;
    if (iload->CloseChunk() != IO_OK) return IO_ERROR;
  }
  return IO_OK;
}

namespace {
// Calls fn(node, context) for every context of mod in the scene; stops
// when fn answers false.
template <typename Fn>
void for_each_context(Modifier* mod, Fn fn) {
  Interface* ip = GetCOREInterface();
  for (int n = 0; n < ip->NumNodes(); ++n) {
    INode* node = ip->GetNode(n);
    Object* obj = node->GetObjectRef();
    // Walks down through nested derived objects. A derived object shared by two nodes is visited
    // once for each node.
    while (auto* d = dynamic_cast<IDerivedObject*>(obj)) {
      for (int k = 0; k < d->NumModifiers(); ++k)
        if (d->GetModifier(k) == mod && !fn(node, d->GetModContext(k))) return;
      obj = d->GetObjRef();
    }
  }
}
}  // namespace

void Modifier::EnumModContexts(ModContextEnumProc* proc) {
  if (proc == nullptr) return;
  for_each_context(this, [&](INode*, ModContext* mc) { return proc->proc(mc); });
}

// Both lists grow together, so entries added by one step belong together. Neither is emptied
// first.
void Modifier::GetModContexts(ModContextList& list, INodeTab& nodes) {
  for_each_context(this, [&](INode* node, ModContext* mc) {
    list.Append(mc);
    nodes.Append(node);
    return true;
  });
}

// If several nodes share the context, the first in scene order is returned; null means that no
// node holds it.
INode* Modifier::GetNodeFromModContext(ModContext* mc) {
  INode* found = nullptr;
  for_each_context(this, [&](INode* node, ModContext* c) {
    if (c != mc) return true;
    found = node;
    return false;
  });
  return found;
}

INode* Modifier::GetNodeFromModData(LocalModData* data) {
  // Null is refused because it would match a context whose localData is null.
  if (data == nullptr) return nullptr;
  INode* found = nullptr;
  for_each_context(this, [&](INode* node, ModContext* c) {
    if (c->localData != data) return true;
    found = node;
    return false;
  });
  return found;
}
