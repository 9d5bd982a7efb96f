// Scene objects and the modifier stack: Object with channel validities,
// TriObject (Mesh), PolyObject (MNMesh), LinearShape (polylines), derived
// objects holding modifiers with their ModContexts, ObjectState, INode,
// Modifier with LocalModData, and utility plug-ins.
// Evaluation (INode::EvalWorldState) answers the base object itself when
// the node's chain holds no modifier; otherwise it copies the base object
// and runs every modifier of the node's derived objects bottom-up,
// converting the object to each modifier's input type (a modifier whose
// input type is defObjectClassID gets the object as it is); the result is
// cached until a change message reaches the node or the time leaves its
// validity.
// Thread safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "orb_mnmesh.h"
#include "orb_refs.h"
#include "orb_trimesh.h"

class Interface;
using IObjParam = Interface;
class INode;
class Modifier;
class IUtil;

// Channel numbers and bits.
enum : int {
  TOPO_CHAN_NUM = 0,
  GEOM_CHAN_NUM = 1,
  TEXMAP_CHAN_NUM = 2,
  MTL_CHAN_NUM = 3,
  SELECT_CHAN_NUM = 4,
  SUBSEL_TYPE_CHAN_NUM = 5,
  DISP_ATTRIB_CHAN_NUM = 6,
  VERT_COLOR_CHAN_NUM = 7,
  NUM_OBJ_CHANS = 8,
};
using ChannelMask = DWORD;
enum : ChannelMask {
  TOPO_CHANNEL = 1,
  GEOM_CHANNEL = 2,
  TEXMAP_CHANNEL = 4,
  MTL_CHANNEL = 8,
  SELECT_CHANNEL = 16,
  SUBSEL_TYPE_CHANNEL = 32,
  DISP_ATTRIB_CHANNEL = 64,
  VERTCOLOR_CHANNEL = 128,
};

ORBSDK_API extern const Class_ID triObjectClassID;
ORBSDK_API extern const Class_ID polyObjectClassID;
ORBSDK_API extern const Class_ID defObjectClassID;
ORBSDK_API extern const Class_ID linearShapeClassID;
ORBSDK_API extern const Class_ID mapObjectClassID;  // generic geometry, converts to meshes

class ORBSDK_API BaseObject : public ReferenceTarget {
 public:
  // Opens and closes the object's panel in the command panel.
  virtual void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) { (void)ip, (void)flags, (void)prev; }
  virtual void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) { (void)ip, (void)flags, (void)next; }
  virtual const wchar_t* GetObjectName(bool localized = true) { (void)localized; return L""; }
};

class Object;

struct ORBSDK_API ObjectState {
  Object* obj = nullptr;
  ObjectState() = default;
  explicit ObjectState(Object* o) : obj(o) {}
};

class ORBSDK_API Object : public BaseObject {
 public:
  Object();
  // Validity of one channel (by number) at time t.
  virtual Interval ChannelValidity(TimeValue t, int nchan);
  virtual void SetChannelValidity(int nchan, const Interval& v);
  // Intersects the validity of the channels of a mask with v.
  void UpdateValidity(int nchan, const Interval& v);
  Interval ObjectValidity(TimeValue t);
  virtual bool CanConvertToType(Class_ID obtype) { return obtype == ClassID(); }
  // A new object of the type (owned by the caller) or this when it
  // already has the type; null when it cannot convert.
  virtual Object* ConvertToType(TimeValue t, Class_ID obtype);
  virtual ObjectState Eval(TimeValue) { return ObjectState(this); }
  // The object at the bottom of a chain of derived objects.
  virtual Object* FindBaseObject() { return this; }
  // A copy of the object for evaluation.
  virtual Object* CopyObject() { return nullptr; }
  virtual void SetSelectionLevel(DWORD level) { _selLevel = level; }
  DWORD GetSelectionLevel() const { return _selLevel; }

 private:
  Interval _validity[NUM_OBJ_CHANS];
  DWORD _selLevel = 0;
};

class ORBSDK_API GeomObject : public Object {
 public:
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
};

class ORBSDK_API TriObject : public GeomObject {
 public:
  Mesh mesh;
  Mesh& GetMesh() { return mesh; }
  Class_ID ClassID() override { return triObjectClassID; }
  bool IsSubClassOf(Class_ID id) override { return id == triObjectClassID; }
  bool CanConvertToType(Class_ID t) override;
  Object* ConvertToType(TimeValue t, Class_ID obtype) override;
  Object* CopyObject() override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override { return mesh.Save(isave); }
  IOResult Load(ILoad* iload) override { return mesh.Load(iload); }
  const wchar_t* GetObjectName(bool) override { return L"Editable Mesh"; }
};

class ORBSDK_API PolyObject : public GeomObject {
 public:
  MNMesh mm;
  MNMesh& GetMesh() { return mm; }
  Class_ID ClassID() override { return polyObjectClassID; }
  bool IsSubClassOf(Class_ID id) override { return id == polyObjectClassID; }
  bool CanConvertToType(Class_ID t) override;
  Object* ConvertToType(TimeValue t, Class_ID obtype) override;
  Object* CopyObject() override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override { return mm.Save(isave); }
  IOResult Load(ILoad* iload) override { return mm.Load(iload); }
  const wchar_t* GetObjectName(bool) override { return L"Editable Poly"; }
};

// Generic geometry that is neither a TriObject nor a PolyObject but
// converts to both (stands for the host's parametric primitives).
class ORBSDK_API GenericMeshObject : public GeomObject {
 public:
  MNMesh source;
  Class_ID ClassID() override { return mapObjectClassID; }
  bool CanConvertToType(Class_ID t) override;
  Object* ConvertToType(TimeValue t, Class_ID obtype) override;
  Object* CopyObject() override;
  IOResult Save(ISave* isave) override { return source.Save(isave); }
  IOResult Load(ILoad* iload) override { return source.Load(iload); }
};

class ORBSDK_API PolyLine {
 public:
  Tab<Point3> pts;
  int numPts() const { return pts.Count(); }
};

class ORBSDK_API PolyShape {
 public:
  Tab<PolyLine> lines;
  int numLines() const { return lines.Count(); }
};

class ORBSDK_API LinearShape : public Object {
 public:
  PolyShape shape;
  Class_ID ClassID() override { return linearShapeClassID; }
  SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }
  Object* CopyObject() override;
};

class ORBSDK_API LocalModData {
 public:
  virtual ~LocalModData() = default;
  virtual LocalModData* Clone() = 0;
};

class ORBSDK_API ModContext {
 public:
  Matrix3* tm = nullptr;
  Box3* box = nullptr;
  LocalModData* localData = nullptr;
  ModContext() = default;
  ModContext(const ModContext&) = delete;
  ModContext& operator=(const ModContext&) = delete;
  ~ModContext();
};

using ModContextList = Tab<ModContext*>;

class ORBSDK_API INodeTab : public Tab<INode*> {
 public:
  // Releases the node handles handed out with the list.
  void DisposeTemporary() {}
};

class ORBSDK_API ModContextEnumProc {
 public:
  virtual ~ModContextEnumProc() = default;
  // Answers true to go on with the next context.
  virtual bool proc(ModContext* mc) = 0;
};

// The object that carries a modifier stack above an object.
class ORBSDK_API IDerivedObject : public Object {
 public:
  IDerivedObject();
  ~IDerivedObject() override;
  SClass_ID SuperClassID() override { return GEN_DERIVOB_CLASS_ID; }
  Class_ID ClassID() override { return defObjectClassID; }
  int NumModifiers() const { return _mods.Count(); }
  // Modifier i counting from the top of the stack (0 = last applied).
  Modifier* GetModifier(int i);
  ModContext* GetModContext(int i);
  Object* GetObjRef() { return _obj; }
  // Adds a modifier on top of the stack with a new ModContext.
  void AddModifier(Modifier* mod, ModContext* mc = nullptr);
  void DeleteModifier(int i);
  void ReferenceObject(Object* obj);
  Object* FindBaseObject() override;
  int NumRefs() override { return 1 + _mods.Count(); }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, bool propagate) override;

 private:
  Object* _obj = nullptr;
  Tab<Modifier*> _mods;       // bottom of the stack first
  Tab<ModContext*> _contexts;  // owned
};

class ORBSDK_API INode : public ReferenceTarget {
 public:
  explicit INode(const std::wstring& name = L"");
  ~INode() override;
  const wchar_t* GetName() const { return _name.c_str(); }
  void SetName(const std::wstring& name);
  Object* GetObjectRef() { return _obj; }
  void SetObjectRef(Object* obj);
  // The evaluated object at t; the state's object is null when there is
  // nothing to evaluate or an evaluation failed.
  const ObjectState& EvalWorldState(TimeValue t, bool evalHidden = true);
  Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr);
  Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr);
  void SetNodeTM(TimeValue t, const Matrix3& tm);
  bool IsHidden() const { return _hidden; }
  void Hide(bool on) { _hidden = on; }
  void InvalidateWS() { _dirty = true; }
  // Releases a node handle handed out in a node list.
  void DisposeTemporary() {}
  // The object the last evaluation with modifiers produced (owned by the
  // node); null after an evaluation that answered the base object.
  Object* EvaluatedObject() { return _evaluated.get(); }
  // Text of the last evaluation error (a modifier that threw), or empty.
  const std::wstring& LastEvalError() const { return _evalError; }
  Class_ID ClassID() override { return Class_ID(1, 0); }
  SClass_ID SuperClassID() override { return 1; }
  bool IsOwnedByScene() override { return true; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                             RefMessage message, bool propagate) override;

 private:
  std::wstring _name;
  Object* _obj = nullptr;
  Matrix3 _tm;
  bool _hidden = false;
  bool _dirty = true;
  TimeValue _evalTime = 0;
  Interval _evalValid;
  std::unique_ptr<Object> _evaluated;
  ObjectState _state;
  std::wstring _evalError;
};

class ORBSDK_API Modifier : public BaseObject {
 public:
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  virtual Interval LocalValidity(TimeValue) { return FOREVER; }
  virtual ChannelMask ChannelsUsed() { return TOPO_CHANNEL | GEOM_CHANNEL; }
  virtual ChannelMask ChannelsChanged() { return TOPO_CHANNEL | GEOM_CHANNEL; }
  virtual Class_ID InputType() { return triObjectClassID; }
  virtual void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) = 0;
  virtual void NotifyInputChanged(const Interval& changeInt, PartID partID, RefMessage message, ModContext* mc) {
    (void)changeInt, (void)partID, (void)message, (void)mc;
  }
  virtual IOResult SaveLocalData(ISave*, LocalModData*) { return IO_OK; }
  virtual IOResult LoadLocalData(ILoad*, LocalModData**) { return IO_OK; }
  // Writes and reads the framework's own modifier chunk (enabled state).
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  bool IsEnabled() const { return _enabled; }
  void SetEnabled(bool on) { _enabled = on; }

  // Visits the ModContexts of every node this modifier is applied to.
  void EnumModContexts(ModContextEnumProc* proc);
  // The contexts and nodes this modifier is applied to, in scene order.
  void GetModContexts(ModContextList& list, INodeTab& nodes);
  INode* GetNodeFromModContext(ModContext* mc);
  // The node whose context holds this local data, or null.
  INode* GetNodeFromModData(LocalModData* data);

 private:
  bool _enabled = true;
};

class BaseInterface;

// Utility plug-ins (command-panel tools).
class ORBSDK_API UtilityObj {
 public:
  virtual ~UtilityObj() = default;
  // The interface of the given id the utility implements, else null.
  virtual BaseInterface* GetInterface(Interface_ID) { return nullptr; }
  virtual void BeginEditParams(Interface* ip, IUtil* iu) = 0;
  virtual void EndEditParams(Interface* ip, IUtil* iu) = 0;
  virtual void SelectionSetChanged(Interface*, IUtil*) {}
  virtual void DeleteThis() {}
};

class ORBSDK_API IUtil {
 public:
  virtual ~IUtil() = default;
  virtual void CloseUtility() {}
};
