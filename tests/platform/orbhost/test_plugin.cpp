// A small plug-in module for the stand-in host's tests: the modifier
// "TestOffset" moves a polygon mesh along z by its "offset" parameter,
// keeps per-node local data, publishes the mixin "offsetInterface" and the
// static interface "OffsetUtility", and has a Qt rollout bound by name.
#include <QCheckBox>
#include <QVBoxLayout>

#include <orbsdk.h>
#include <orb_classdesc.h>
#include <orb_core.h>
#include <orb_fp.h>
#include <orb_objects.h>
#include <orb_qt.h>

// C linkage keeps the exported names unmangled so they can be looked up by name, and default
// visibility exports them even when the module is built with hidden symbols.
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr Class_ID kOffsetClassID(0x1234ABCD, 0x0BADF00D);
constexpr Interface_ID kOffsetInterfaceID(0x11112222, 0x33334444);
constexpr Interface_ID kUtilityInterfaceID(0x55556666, 0x77778888);
constexpr Interface_ID kResultsInterfaceID(0x9999AAAA, 0xBBBBCCCC);
// Parameter IDs shared by the block description, the evaluation code and the undo record; an ID
// changed in one place must change in all of them.
enum { kOffset = 0, kIterations = 1, kEnabled = 2 };

HINSTANCE g_module = nullptr;
// One buffer serves every string lookup, so a pointer from module_text holds its text just until
// the next call. LibDescription and ClassName both hand out this buffer.
wchar_t g_text[256];

// Gives null while the module handle is unset or when the lookup yields no characters, so callers
// need a fallback or must pass the null on. Its own address also tells attach which module this
// is.
const wchar_t* module_text(int id) {
  if (g_module == nullptr || LoadStringW(g_module, unsigned(id), g_text, 256) == 0) return nullptr;
  return g_text;
}

// Runs while the library is being loaded, before an exported function can be called from outside.
// The handle comes from the address of a function that lives in this module, so no file name is
// needed.
__attribute__((constructor)) void attach() {
  g_module = OrbSDK::Util::GetModuleHandleFromAddress(reinterpret_cast<const void*>(&module_text));
  OrbSDK::Util::UseLanguagePackLocale(g_module);
}

class OffsetData : public LocalModData {
 public:
  int evaluations = 0;
  int vertices = 0;
  // The copy takes both counters along, so cloned local data goes on counting from the source's
  // value instead of zero.
  LocalModData* Clone() override { return new OffsetData(*this); }
};

class OffsetDesc;
OffsetDesc* GetOffsetDesc();

class OffsetModifier : public Modifier, public FPMixinInterface {
 public:
  OffsetModifier();
  ~OffsetModifier() override {
    // The arguments must equal those given to RegisterNotification in the constructor; a
    // registration left behind would keep a pointer to a destroyed modifier.
    UnRegisterNotification(&OffsetModifier::OnLoaded, this, NOTIFY_FILE_POST_OPEN);
  }
  // Shared by all instances: each notified modifier adds one, so two live modifiers can raise it
  // by two for a single opened file.
  static int loads_seen;

  Class_ID ClassID() override { return kOffsetClassID; }
  void GetClassName(MSTR& s, bool) const override { s = L"TestOffset"; }
  // The cast selects the mixin base, whose address differs from that of the Modifier base; other
  // IDs fall through to Modifier.
  BaseInterface* GetInterface(Interface_ID id) override {
    if (id == kOffsetInterfaceID) return static_cast<FPMixinInterface*>(this);
    return Modifier::GetInterface(id);
  }
  FPInterfaceDesc* GetDesc() override;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? _pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    // A target that is not a parameter block becomes null through the dynamic_cast instead of
    // being stored under the wrong type.
    if (i == 0) _pblock = dynamic_cast<IParamBlock2*>(t);
  }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int) override { return _pblock; }
  IParamBlock2* Block() const { return _pblock; }
  // The new modifier's constructor has already asked for automatic blocks, so reference 0 is
  // replaced by the remapped clone of this block; otherwise the copy would not carry the source's
  // values.
  ReferenceTarget* Clone(RemapDir& remap) override {
    auto* m = new OffsetModifier;
    m->ReplaceReference(0, remap.CloneRef(_pblock), true);
    BaseClone(this, m, remap);
    return m;
  }
  Class_ID InputType() override { return polyObjectClassID; }
  // Depends on the flag that BeginEditParams sets and EndEditParams clears: no validity during
  // editing, unlimited validity otherwise.
  Interval LocalValidity(TimeValue) override { return TestAFlag(A_MOD_BEING_EDITED) ? NEVER : FOREVER; }
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

  // Objects that are missing or not poly objects leave early, before local data is created, so
  // they never raise the evaluation count.
  void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode*) override {
    if (os->obj == nullptr || !os->obj->IsSubClassOf(polyObjectClassID)) return;
    auto* data = static_cast<OffsetData*>(mc.localData);
    // Created at the first evaluation of this context and stored there, so later evaluations find
    // the same counters.
    if (data == nullptr) mc.localData = data = new OffsetData;
    MNMesh& mesh = static_cast<PolyObject*>(os->obj)->GetMesh();
    // Switching the modifier off yields a shift of 0 rather than an early return, so the counters
    // below still advance.
    const float dz = _pblock->GetInt(kEnabled, t) != 0 ? _pblock->GetFloat(kOffset, t) : 0.0f;
    for (int i = 0; i < mesh.numv; ++i) mesh.v[i].p.z += dz;
    ++data->evaluations;
    data->vertices = mesh.numv;
    os->obj->UpdateValidity(GEOM_CHAN_NUM, FOREVER);
  }

  // Writes evaluations, then vertices, into chunk 1; LoadLocalData relies on that order. EndChunk
  // is called even after a failed write, and a failure of either kind is returned.
  IOResult SaveLocalData(ISave* isave, LocalModData* ld) override {
    auto* d = static_cast<OffsetData*>(ld);
    isave->BeginChunk(1);
    IOResult r = isave->WriteValue(std::int32_t(d->evaluations));
    if (r == IO_OK) r = isave->WriteValue(std::int32_t(d->vertices));
    return isave->EndChunk() == IO_OK ? r : IO_ERROR;
  }
  // The new object is stored in *pld before any chunk is read, so the caller holds it even when
  // IO_ERROR is returned.
  IOResult LoadLocalData(ILoad* iload, LocalModData** pld) override {
    auto* d = new OffsetData;
    *pld = d;
    while (iload->OpenChunk() == IO_OK) {
      std::int32_t e = 0, v = 0;
      if (iload->CurChunkID() == 1 && (iload->ReadValue(e) != IO_OK || iload->ReadValue(v) != IO_OK)) return IO_ERROR;
      d->evaluations = e;
      d->vertices = v;
      iload->CloseChunk();
    }
    return IO_OK;
  }

  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;

 private:
  // Static because the notification takes a plain function pointer; the registered instance
  // arrives as param.
  static void OnLoaded(void* param, NotifyInfo* info) {
    if (info->intcode == NOTIFY_FILE_POST_OPEN && param != nullptr) ++loads_seen;
  }
  IParamBlock2* _pblock = nullptr;
};
int OffsetModifier::loads_seen = 0;

// The object names set here repeat the parameter names in offset_params, since the rollout is
// bound by name. Renaming one side alone breaks the link between widget and parameter. Qt's parent
// ownership deletes the child widgets with the rollout.
class OffsetRollout : public OrbSDK::QOrbParamBlockWidget {
 public:
  OffsetRollout() {
    setObjectName("OffsetRollout");
    auto* layout = new QVBoxLayout(this);
    auto* offset = new OrbSDK::QorbDoubleSpinBox(this);
    offset->setObjectName("offset");
    auto* iterations = new OrbSDK::QorbSpinBox(this);
    iterations->setObjectName("iterations");
    auto* enabled = new QCheckBox("Enabled", this);
    enabled->setObjectName("enabled");
    layout->addWidget(offset);
    layout->addWidget(iterations);
    layout->addWidget(enabled);
  }
  void AttachOwner(ReferenceMaker* owner, IParamBlock2*) override { _owner = owner; }
  ReferenceMaker* _owner = nullptr;
};

class OffsetDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  // Converted to Modifier* before the type is lost in void*, because the class has two bases at
  // different addresses.
  void* Create(bool) override { return static_cast<Modifier*>(new OffsetModifier); }
  // Falls back to the fixed name when string 2 cannot be loaded; a loaded name sits in the shared
  // buffer and must be used before the next lookup.
  const wchar_t* ClassName() override {
    const wchar_t* t = module_text(2);
    return t != nullptr ? t : L"TestOffset";
  }
  const wchar_t* NonLocalizedClassName() override { return L"TestOffset"; }
  const wchar_t* InternalName() override { return L"TestOffset"; }
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  Class_ID ClassID() override { return kOffsetClassID; }
  const wchar_t* Category() override { return L"Tests"; }
  using ClassDesc2::CreateQtWidget;
  // The using declaration above keeps the base class's other overloads visible, which this
  // override would otherwise hide.
  QWidget* CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pb, MapID, MSTR& title) override {
    auto* r = new OffsetRollout;
    r->AttachOwner(&owner, &pb);
    title = L"Offset";
    return r;
  }
};

// A function-local static is built on first use, so it exists when the initialisers of the
// descriptors below ask for it.
OffsetDesc* GetOffsetDesc() {
  static OffsetDesc desc;
  return &desc;
}

ParamBlockDesc2 offset_params(0, L"offsetParams", 0, GetOffsetDesc(), P_AUTO_CONSTRUCT | P_AUTO_UI_QT, 0, 0,
                              {
                                  {kOffset, L"offset", TYPE_FLOAT, P_RESET_DEFAULT, 0, 0.0, true, -100.0, 100.0},
                                  {kIterations, L"iterations", TYPE_INT, P_RESET_DEFAULT, 0, 10, true, 0, 1000000},
                                  {kEnabled, L"enabled", TYPE_BOOL, P_RESET_DEFAULT, 0, 1, false, 0, 0},
                              });

// Starts without functions; the Interfaces constructor further down appends them.
FPInterfaceDesc offset_interface(kOffsetInterfaceID, L"offsetInterface", 0, GetOffsetDesc(), FP_MIXIN);

// Undo record of the offset that Scale changes through its own RestoreObj.
class ScaleRestore : public RestoreObj {
 public:
  // Stores both absolute values instead of the factor: an offset of 5 scaled by 0 could not be
  // recovered by dividing. The block pointer is borrowed, not owned.
  ScaleRestore(IParamBlock2* pb, float before, float after) : _pb(pb), _before(before), _after(after) {}
  void Restore(int) override { _pb->SetValue(kOffset, 0, _before); }
  void Redo() override { _pb->SetValue(kOffset, 0, _after); }
  MSTR Description() override { return MSTR(L"Scale offset"); }

 private:
  IParamBlock2* _pb;
  float _before, _after;
};

OffsetModifier::OffsetModifier() {
  GetOffsetDesc()->MakeAutoParamBlocks(this);
  RegisterNotification(&OffsetModifier::OnLoaded, this, NOTIFY_FILE_POST_OPEN);
}

FPInterfaceDesc* OffsetModifier::GetDesc() { return &offset_interface; }

// The flag goes up before the descriptor opens the rollout, so an evaluation triggered by that
// already sees LocalValidity return NEVER.
void OffsetModifier::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  SetAFlag(A_MOD_BEING_EDITED);
  GetOffsetDesc()->BeginEditParams(ip, this, flags, prev);
}

// The flag is cleared before dependents are notified, so an evaluation they start sees FOREVER
// again.
void OffsetModifier::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  GetOffsetDesc()->EndEditParams(ip, this, flags, next);
  ClearAFlag(A_MOD_BEING_EDITED);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// The case numbers and the order of p->params must match the AppendFunction calls in Interfaces.
FPStatus OffsetModifier::_dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) {
  switch (fid) {
    case 0: {  // Scale (factor, uniform:)
      const float factor = p->params[0].f;
      const float before = _pblock->GetFloat(kOffset, t);
      theHold.Begin();
      // The record enters the hold before the value changes. With an offset of 2 and a factor of 3
      // it keeps 2 for undo and 6 for redo.
      theHold.Put(new ScaleRestore(_pblock, before, before * factor));
      _pblock->SetValue(kOffset, t, before * factor);
      theHold.Accept(L"Scale offset");
      // The uniform argument does not affect the scaling; it is just echoed as the result.
      result = FPValue::Bool(p->params[1].b);
      return FPS_OK;
    }
    case 1: {  // LongCompute (): polls Esc once per iteration
      auto& bail = OrbSDK::Util::GetBailOutManager();
      bail.BailOutBegin();
      // Read once, so the limit stays fixed during the loop. Polling comes before the count rises:
      // a cancel at the fourth poll returns 3. With zero iterations nothing is polled and the
      // prompt says Done.
      const int n = _pblock->GetInt(kIterations, t);
      int done = 0;
      for (; done < n; ++done)
        if (bail.ShouldBailOut()) break;
      bail.BailOutEnd();
      GetCOREInterface()->ReplacePrompt(done < n ? L"Cancelled" : L"Done");
      result = FPValue::Int(done);
      return FPS_OK;
    }
    case 2: {  // Stats (&count)
      *p->params[0].iptr = _pblock->GetInt(kIterations, t);
      result = FPValue::Bool(true, TYPE_bool);
      return FPS_OK;
    }
    default:
      return FPS_NO_SUCH_FUNCTION;
  }
}

// Reference-counted results of OffsetUtility.Measure.
class MeasureResults : public IObject, public FPMixinInterface {
 public:
  // The count of references starts at 0, so a new object belongs to nobody until the first
  // AcquireIObject; the ReleaseIObject that brings it back to 0 deletes it. alive lets a test see
  // whether results were freed.
  explicit MeasureResults(int vertices) : _vertices(vertices) { ++alive; }
  ~MeasureResults() override { --alive; }
  static int alive;
  const wchar_t* GetIObjectName() override { return L"MeasureResults"; }
  int NumInterfaces() const override { return 1; }
  BaseInterface* GetInterfaceAt(int i) const override {
    return i == 0 ? const_cast<FPMixinInterface*>(static_cast<const FPMixinInterface*>(this)) : nullptr;
  }
  void AcquireIObject() override { ++_refs; }
  void ReleaseIObject() override {
    if (--_refs == 0) delete this;
  }
  LifetimeType LifetimeControl() override { return wantsRelease; }
  FPInterfaceDesc* GetDesc() override;
  FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams*) override {
    if (fid != 0) return FPS_NO_SUCH_FUNCTION;
    result = FPValue::Int(_vertices);
    return FPS_OK;
  }

 private:
  int _vertices;
  int _refs = 0;
};
int MeasureResults::alive = 0;

FPInterfaceDesc results_interface(kResultsInterfaceID, L"MeasureResults", 0, nullptr, FP_MIXIN | FP_CORE);
FPInterfaceDesc* MeasureResults::GetDesc() { return &results_interface; }

class OffsetUtility : public FPInterfaceDesc {
 public:
  OffsetUtility() : FPInterfaceDesc(kUtilityInterfaceID, L"OffsetUtility", 0, nullptr, FP_CORE) {}
  // Evaluates the node at time t and returns its vertex count times scale, wrapped in a new
  // MeasureResults: 8 vertices with a scale of 3 give 24.
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override {
    if (fid != 0) return FPS_NO_SUCH_FUNCTION;
    INode* node = p->params[0].n;
    if (node == nullptr) throw ORBException(L"'node' argument cannot be null", 0);
    const ObjectState& os = node->EvalWorldState(t);
    int n = 0;
    // A null object fails both casts as well, so an empty state ends in the same exception as an
    // unsupported type.
    if (auto* poly = dynamic_cast<PolyObject*>(os.obj)) n = poly->mm.numv;
    else if (auto* tri = dynamic_cast<TriObject*>(os.obj)) n = tri->mesh.numVerts;
    else throw ORBException(L"Could not convert object into a TriObject or PolyObject", 0);
    const int scale = p->params[1].i;
    result = FPValue::Object(new MeasureResults(n * scale));
    return FPS_OK;
  }
};

struct Interfaces {
  // The utility member is built before this body runs, so functions can already be appended to it
  // here.
  Interfaces() {
    offset_interface.AppendFunction({0, L"Scale", 0, TYPE_BOOLEAN, -1,
                                     {{L"factor", 0, TYPE_FLOAT, 0, {}, -1},
                                      {L"uniform", 0, TYPE_BOOLEAN, FPP_KEYARG, FPValue::Bool(true), -1}}});
    offset_interface.AppendFunction({1, L"LongCompute", 0, TYPE_INT, -1, {}});
    offset_interface.AppendFunction({2, L"Stats", 0, TYPE_bool, -1, {{L"count", 0, TYPE_INT_BR, 0, {}, -1}}});
    utility.AppendFunction({0, L"Measure", 0, TYPE_IOBJECT, -1,
                            {{L"node", 0, TYPE_INODE, 0, {}, -1},
                             {L"scale", 0, TYPE_INT, FPP_KEYARG, FPValue::Int(1), -1}}});
    results_interface.AppendFunction({0, L"GetCount", 0, TYPE_INT, -1, {}});
  }
  OffsetUtility utility;
};
// Must stay below the three descriptors: objects in one source file are initialised in order of
// definition, and this constructor modifies them.
Interfaces interfaces;

}  // namespace

TEST_EXPORT const wchar_t* LibDescription() { return module_text(1); }
TEST_EXPORT int LibNumberClasses() { return 1; }
// Cast to ClassDesc* before becoming void*, so the receiver can cast back to that type; any index
// but 0 gives null.
TEST_EXPORT void* LibClassDesc(int i) { return i == 0 ? static_cast<ClassDesc*>(GetOffsetDesc()) : nullptr; }
TEST_EXPORT std::uint32_t LibVersion() { return 0x55F03700u; }
TEST_EXPORT int LibInitialize() { return 1; }
TEST_EXPORT int LibShutdown() { return 1; }
TEST_EXPORT int TestLoadsSeen() { return OffsetModifier::loads_seen; }
TEST_EXPORT int TestResultsAlive() { return MeasureResults::alive; }
// Contexts and nodes are parallel lists, so index i pairs them. A result of -1 means the node has
// no local data here, which differs from a stored count of 0.
TEST_EXPORT int TestLocalEvaluations(Modifier* m, INode* node) {
  ModContextList list;
  INodeTab nodes;
  m->GetModContexts(list, nodes);
  for (int i = 0; i < list.Count(); ++i)
    if (nodes[i] == node && list[i]->localData != nullptr) return static_cast<OffsetData*>(list[i]->localData)->evaluations;
  return -1;
}
