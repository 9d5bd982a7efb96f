// VettraUtility, MeshValidationResults and the helpers they share.
#include "validator_script.h"

#include <QObject>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "mesh_checks.h"
#include "orb_core.h"
#include "orb_objects.h"

using ET = MeshValidationResults;

namespace {

// The 64-bit FNV-1a offset basis and prime. Both are odd, so a field of 0 still hashes to an odd,
// non-zero value.
constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;
// Passes are compared only with the one just before, so a repair that swings between two states
// (hashes A, B, A, B) would not stop by comparison; this bound ends it.
constexpr int kMaxRepairPasses = 100;
// The defaults of the two thresholds that follow the model carry this tag;
// the host hands a left-out keyword over as its default value, tag included.
constexpr const wchar_t* kFitToModelTag = L"fit to the model";

// FNV-1a over the four bytes of one field, lowest byte first. The unsigned copy makes the shifts
// work on plain bits: -1 goes in as four bytes of 0xFF.
std::uint64_t HashField(std::int32_t field) {
  const auto bits = static_cast<std::uint32_t>(field);
  std::uint64_t h = kFnvOffset;
  for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xFFu)) * kFnvPrime;
  return h;
}

// Does not return, so callers can test an argument, raise, and use it on the next line without an
// else.
[[noreturn]] void Raise(const char* message) {
  throw ORBException(QObject::tr(message).toStdWString().c_str(), 0);
}

// Values that are not one of the three boolean types count as true when their number is not zero,
// so 0.5 is true.
bool AsBool(const FPValue& v) {
  if (v.type == TYPE_BOOL || v.type == TYPE_bool || v.type == TYPE_BOOLEAN) return v.b;
  return v.AsNumber() != 0.0;
}

// Float keywords arrive in single precision.
double AsSingle(const FPValue& v) { return static_cast<double>(static_cast<float>(v.AsNumber())); }

FPParamDef Keyword(const wchar_t* name, ParamType2 type, FPValue def) {
  return FPParamDef{name, 0, type, FPP_KEYARG, std::move(def), -1};
}
FPParamDef BoolKeyword(const wchar_t* name) { return Keyword(name, TYPE_BOOLEAN, FPValue::Bool(false, TYPE_BOOLEAN)); }
FPParamDef FloatKeyword(const wchar_t* name, float def) { return Keyword(name, TYPE_FLOAT, FPValue::Float(def)); }
// Puts the tag in the string field beside the number, so a threshold typed as 0.0001 can be told
// from one left out, although both carry the same number.
FPParamDef FittedKeyword(const wchar_t* name, float def) {
  FPValue value = FPValue::Float(def);
  value.s = kFitToModelTag;
  return Keyword(name, TYPE_FLOAT, std::move(value));
}
// The text is compared, not the pointer, so the tag survives copies of the value. A value the
// script supplied as another type never counts as left out.
bool KeywordLeftOut(const FPValue& v) { return v.type == TYPE_FLOAT && v.s == kFitToModelTag; }

// The order here is a contract with ScriptOptions, which reads by position. Validation has 12
// parameters and repair 9, so checkSmallFaces sits at index 10 in one and 7 in the other. A
// parameter added or moved here must be added or moved there too.
std::vector<FPParamDef> ScriptParameters(bool validate) {
  std::vector<FPParamDef> params = {
      FPParamDef{L"node", 0, TYPE_INODE, 0, {}, -1},
      BoolKeyword(L"checkCoincidentFaceVertices"),
      FittedKeyword(L"coincidentOverlapThreshold", 0.0001f),
      BoolKeyword(L"checkIsolatedVertices"),
      BoolKeyword(L"checkIfManifold"),
      BoolKeyword(L"checkNonPlanarFaces"),
      FloatKeyword(L"nonPlanarThreshold", 20.0f),
  };
  if (validate) {
    params.push_back(BoolKeyword(L"checkSelfIntersections"));
    params.push_back(FloatKeyword(L"selfIntersectionRelTol", -0.005f));
    params.push_back(FloatKeyword(L"selfIntersectionCoplanarityRelTol", 0.001f));
  }
  params.push_back(BoolKeyword(L"checkSmallFaces"));
  params.push_back(FittedKeyword(L"smallFaceAreaThreshold", 0.001f));
  return params;
}

// Options from the parameter values in declaration order; `leftOut` tells
// which thresholds came with their published defaults.
ValidationOptions ScriptOptions(const FPParams& p, bool validate, ThresholdsLeftOut& leftOut) {
  ValidationOptions o;
  // Index 0 is the node, which the dispatcher reads itself.
  int k = 1;
  o.checkCoincidentFaceVertices = AsBool(p.params[k++]);
  // Looks at the threshold without advancing k; the next line reads the same slot and moves on.
  // The test must come first, as the converted number no longer carries the tag.
  leftOut.coincidentOverlap = KeywordLeftOut(p.params[k]);
  o.coincidentOverlapThreshold = AsSingle(p.params[k++]);
  o.checkIsolatedVertices = AsBool(p.params[k++]);
  o.checkIfManifold = AsBool(p.params[k++]);
  o.checkNonPlanarFaces = AsBool(p.params[k++]);
  o.nonPlanarThreshold = AsSingle(p.params[k++]);
  if (validate) {
    o.checkSelfIntersections = AsBool(p.params[k++]);
    o.selfIntersectionRelTol = AsSingle(p.params[k++]);
    o.selfIntersectionCoplanarityRelTol = AsSingle(p.params[k++]);
  }
  o.checkSmallFaces = AsBool(p.params[k++]);
  leftOut.smallFaceArea = KeywordLeftOut(p.params[k]);
  o.smallFaceAreaThreshold = AsSingle(p.params[k++]);
  // No keyword exists for this switch, so script runs have it on.
  o.skipCoplanarPairs = true;
  return o;
}

// Builds the description scripts see. The function ids 0 to 5 must match the cases in
// MeshValidationResults::_dispatch_fn, and the parameter order must match the positions read
// there.
FPInterfaceDesc* BuildResultsDescriptor() {
  auto* d = new FPInterfaceDesc(Interface_ID(0x6B815709, 0x1C486339), L"MeshValidationResults", 0, nullptr,
                                FP_MIXIN | FP_CORE);
  const FPParamDef index{L"resultIndex", 0, TYPE_INDEX, 0, {}, -1};
  d->AppendFunction({0, L"GetNumResults", 0, TYPE_INT, -1, {}});
  // The 0 after TYPE_ENUM is the ID of the enumeration appended below, which lets the host show
  // the result by name.
  d->AppendFunction({1, L"GetErrorType", 0, TYPE_ENUM, 0, {index}});
  d->AppendFunction({2, L"GetVertexIndex", 0, TYPE_INDEX, -1, {index}});
  d->AppendFunction({3, L"GetFaceIndex", 0, TYPE_INDEX, -1,
                     {index, FPParamDef{L"whichFace", 0, TYPE_INDEX, FPP_KEYARG, FPValue::Int(0, TYPE_INDEX), -1}}});
  d->AppendFunction({4, L"GetMapChannelIndex", 0, TYPE_INT, -1, {index}});
  d->AppendFunction({5, L"GetDescription", 0, TYPE_STRING, -1, {index}});
  FPEnum types;
  types.ID = 0;
  // Paired with kAllErrorTypes by position. The assertion below compares only the lengths, so a
  // new kind must go to the same place in both lists.
  static const wchar_t* const kNames[] = {
      L"None", L"Unknown", L"MapChannelFacesUnallocated", L"MapChannelFacesOverAllocated",
      L"MapChannelFacesUnderAllocated", L"MapChannelVerticesUnallocated", L"MapChannelVerticesOverAllocated",
      L"VertexPositionInvalid", L"VertexNonManifold", L"FaceDegenerate", L"FaceVertexIndexInvalid",
      L"FaceVerticesCoincident", L"FaceNonPlanar", L"FaceEdgeIsNull", L"FaceSelfIntersect", L"FaceSmall",
      L"MeshVertexIsolated", L"MeshEdgeNonManifold", L"MeshEdgeCoincident", L"NormalFacesUnderAllocated",
      L"NormalFaceIndexInvalid", L"NormalValueInvalid"};
  static_assert(std::size(kNames) == std::size(kAllErrorTypes));
  for (std::size_t i = 0; i < std::size(kNames); ++i) types.enumeration.emplace_back(kNames[i], kAllErrorTypes[i]);
  d->AppendEnum(std::move(types));
  return d;
}

// The mesh of a node as the engine sees it, for putting it back.
struct MeshBackup {
  // At most one of the two is set, following the NodeMesh it was copied from.
  std::unique_ptr<Mesh> tri;
  std::unique_ptr<MNMesh> poly;
  explicit MeshBackup(const NodeMesh& m) {
    if (m.tri != nullptr) tri = std::make_unique<Mesh>(*m.tri);
    if (m.poly != nullptr) poly = std::make_unique<MNMesh>(*m.poly);
  }
  // Moves the copy back into the existing mesh object, so pointers to that mesh stay valid. The
  // copy is used up: a backup can be restored once.
  void Restore(const NodeMesh& m) {
    if (m.tri != nullptr && tri) *m.tri = std::move(*tri);
    if (m.poly != nullptr && poly) *m.poly = std::move(*poly);
  }
};

}  // namespace

// ---- finding hash ----
std::uint64_t HashValidationResult(const ValidationResult& r) {
  // Each step multiplies after mixing in a field, so position matters: faces (3, 7) and (7, 3) are
  // mixed differently.
  std::uint64_t s = 0;
  for (std::int32_t field : {r.errorType, r.vertexIndex, r.faceIndex[0], r.faceIndex[1], r.mapChannel})
    s = (s ^ HashField(field)) * kFnvPrime;
  return s;
}

// Depends on the order of the findings, and gives 0 for an empty list. RunRepairPasses relies on
// that 0 to see that a pass found nothing.
std::uint64_t HashValidationResults(const ValidationResultList& results) {
  std::uint64_t h = 0;
  for (const ValidationResult& r : results) h = (h ^ HashValidationResult(r)) * kFnvPrime;
  return h;
}

// ---- node access ----
bool HasModifiers(INode* node) {
  // Walks down the chain of derived objects until one holds a modifier or the base object is
  // reached. A derived object with an empty modifier list is stepped through. A null node answers
  // false.
  Object* obj = node != nullptr ? node->GetObjectRef() : nullptr;
  while (obj != nullptr && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
    auto* derived = dynamic_cast<IDerivedObject*>(obj);
    if (derived == nullptr) break;
    if (derived->NumModifiers() > 0) return true;
    obj = derived->GetObjRef();
  }
  return false;
}

// Length of the diagonal of the axis-aligned box around the face corners, in object space. A box
// of 3 by 4 by 12 gives 13; a mesh without a usable corner gives 0.
double MeshDiagonal(const NodeMesh& m) {
  Point3 lo, hi;
  bool any = false;
  auto add = [&](const Point3& p) {
    // A point with one bad coordinate is dropped whole, since a NaN or infinity would spoil the
    // box for all later points.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
    for (int k = 0; k < 3; ++k) {
      lo[k] = any ? std::min(lo[k], p[k]) : p[k];
      hi[k] = any ? std::max(hi[k], p[k]) : p[k];
    }
    // Set only after all three axes are done, so the first point initializes each axis of lo and
    // hi instead of being compared with unset values.
    any = true;
  };
  // Only corners of faces count: a stray vertex no face uses would inflate
  // the box and every limit fitted to it.
  if (m.tri != nullptr) {
    // The smaller of the stated count and the array's real length, because this also runs on
    // damaged meshes whose two counts may disagree.
    const int verts = std::min(m.tri->numVerts, m.tri->verts.Count());
    for (int f = 0; f < std::min(m.tri->numFaces, m.tri->faces.Count()); ++f)
      for (int c = 0; c < 3; ++c) {
        const DWORD v = m.tri->faces[f].v[c];
        // Corner indices are unsigned, so a stored -1 is a huge number and fails this one test.
        if (v < static_cast<DWORD>(verts)) add(m.tri->verts[static_cast<int>(v)]);
      }
  }
  if (m.poly != nullptr) {
    const int verts = std::min(m.poly->numv, m.poly->v.Count());
    for (int f = 0; f < std::min(m.poly->numf, m.poly->f.Count()); ++f) {
      const MNFace& face = m.poly->f[f];
      // Deleted polygons keep their slot and their old corners until the mesh is compacted, so
      // they must be skipped here.
      if (face.GetFlag(MN_DEAD)) continue;
      for (int c = 0; c < std::min(face.deg, face.vtx.Count()); ++c) {
        const int v = face.vtx[c];
        if (v >= 0 && v < verts && !m.poly->v[v].GetFlag(MN_DEAD)) add(m.poly->v[v].p);
      }
    }
  }
  if (!any) return 0.0;
  // Widened to double before subtracting, so large coordinates neither overflow nor lose digits in
  // the difference.
  const double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The distance limit grows with the size and the area limit with its square. Both reach their
// fixed caps at a diagonal of 100: 1e-6 * 100 = 0.0001 and 1e-7 * 100 * 100 = 0.001. A diagonal of
// 10 gives 0.00001 for both, and 0 gives 0.
ModelThresholds ModelRelativeThresholds(double diagonal) {
  ModelThresholds t;
  t.coincidentOverlap = std::min(0.0001, 1e-6 * diagonal);
  t.smallFaceArea = std::min(0.001, 1e-7 * diagonal * diagonal);
  return t;
}

// Sets at most one of tri and poly; both point into the evaluated object and are not owned. A null
// object means there was nothing to evaluate, while an object with neither mesh is of another
// kind. Callers raise different errors for the two.
NodeMesh GetNodeMesh(INode* node, TimeValue t) {
  NodeMesh m;
  if (node == nullptr) return m;
  m.object = node->EvalWorldState(t, true).obj;
  if (auto* tri = dynamic_cast<TriObject*>(m.object)) m.tri = &tri->GetMesh();
  else if (auto* poly = dynamic_cast<PolyObject*>(m.object)) m.poly = &poly->GetMesh();
  return m;
}

// ---- MeshValidationResults ----
MeshValidationResults::MeshValidationResults(Tab<ValidationResult>&& results) : _results(std::move(results)) {}
MeshValidationResults::~MeshValidationResults() = default;

FPInterfaceDesc* MeshValidationResults::Descriptor() {
  // Built on the first call and kept until the program ends, so the returned pointer can be held
  // without being freed.
  static const std::unique_ptr<FPInterfaceDesc> descriptor(BuildResultsDescriptor());
  return descriptor.get();
}

const ValidationResult* MeshValidationResults::At(int resultIndex) const {
  // As unsigned, a negative index becomes larger than any count, so one comparison rejects both
  // ends; with an empty list it rejects every index.
  if (static_cast<unsigned>(resultIndex) >= static_cast<unsigned>(_results.Count())) return nullptr;
  return &_results[resultIndex];
}

int MeshValidationResults::GetNumResults() const { return _results.Count(); }

MeshValidationResults::ErrorType MeshValidationResults::GetErrorType(int resultIndex) const {
  const ValidationResult* r = At(resultIndex);
  // Unknown is also the type of a real finding, the refused repair, so a caller who must tell the
  // two apart has to check the index against GetNumResults.
  return r != nullptr ? static_cast<ErrorType>(r->errorType) : Unknown;
}

int MeshValidationResults::GetVertexIndex(int resultIndex) const {
  const ValidationResult* r = At(resultIndex);
  return r != nullptr ? r->vertexIndex : kNoElement;
}

int MeshValidationResults::GetFaceIndex(int resultIndex, int whichFace) const {
  const ValidationResult* r = At(resultIndex);
  // Any whichFace above 0 means the second face, so the array is never read out of range. Findings
  // made by OfFace fill only the first face and answer -1 for the second.
  return r != nullptr ? r->faceIndex[whichFace <= 0 ? 0 : 1] : kNoElement;
}

int MeshValidationResults::GetMapChannelIndex(int resultIndex) const {
  const ValidationResult* r = At(resultIndex);
  return r != nullptr ? r->mapChannel : kNoMapChannel;
}

const std::wstring& MeshValidationResults::GetDescription(int resultIndex) const {
  // Shared empty text, so that a reference can be returned when there is no finding or no
  // description.
  static const std::wstring kNone;
  if (At(resultIndex) == nullptr || static_cast<std::size_t>(resultIndex) >= _descriptions.size()) return kNone;
  return _descriptions[static_cast<std::size_t>(resultIndex)];
}

void MeshValidationResults::SetDescription(int resultIndex, std::wstring text) {
  if (At(resultIndex) == nullptr) return;
  // The first text sizes the array to the whole list. The list does not change length after
  // construction, so later calls leave the size and the other texts alone.
  _descriptions.resize(static_cast<std::size_t>(_results.Count()));
  _descriptions[static_cast<std::size_t>(resultIndex)] = std::move(text);
}

BaseInterface* MeshValidationResults::GetInterfaceAt(int i) const {
  // The cast to the mixin base selects the right part of an object with two bases; the const is
  // removed because the host's signature asks for a mutable interface from a const method.
  return i == 0 ? const_cast<FPMixinInterface*>(static_cast<const FPMixinInterface*>(this)) : nullptr;
}

BaseInterface* MeshValidationResults::GetInterface(Interface_ID id) {
  if (id == Descriptor()->ID) return static_cast<FPMixinInterface*>(this);
  return IObject::GetInterface(id);
}

void MeshValidationResults::ReleaseIObject() {
  // A new object starts at 0, so a release must follow an acquire: released from 0, the count
  // would become -1 and the object would not be deleted.
  if (--_refs == 0) delete this;
}

FPStatus MeshValidationResults::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) {
  // A missing parameter reads as -1, which is outside every list, so the getters answer with their
  // empty values instead of failing.
  auto param = [p](int k) { return p != nullptr && k < p->params.Count() ? static_cast<int>(p->params[k].AsNumber()) : -1; };
  switch (fid) {
    case 0: result = FPValue::Int(GetNumResults()); return FPS_OK;
    case 1: result = FPValue::Int(GetErrorType(param(0)), TYPE_ENUM); return FPS_OK;
    case 2: result = FPValue::Int(GetVertexIndex(param(0)), TYPE_INDEX); return FPS_OK;
    case 3: {
      const int whichFace = p != nullptr && p->params.Count() > 1 ? param(1) : 0;
      result = FPValue::Int(GetFaceIndex(param(0), whichFace), TYPE_INDEX);
      return FPS_OK;
    }
    case 4: result = FPValue::Int(GetMapChannelIndex(param(0))); return FPS_OK;
    case 5:
      // Cleared first so that nothing from an earlier value stays beside the string.
      result = FPValue();
      result.type = TYPE_STRING;
      result.s = GetDescription(param(0));
      return FPS_OK;
    default: return FPS_NO_SUCH_FUNCTION;
  }
}

// ---- VettraUtility ----
VettraStaticInterface::VettraStaticInterface()
    : FPInterfaceDesc(kVettraUtilityInterfaceID, L"VettraUtility", 0, nullptr, FP_CORE) {
  // The ids double as positions in the functions array, which _dispatch_fn indexes by id, so these
  // two must be appended in id order.
  AppendFunction({0, L"ValidateMesh", 0, TYPE_IOBJECT, -1, ScriptParameters(true)});
  AppendFunction({1, L"RepairMesh", 0, TYPE_IOBJECT, -1, ScriptParameters(false)});
}

FPStatus VettraStaticInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) {
  if (fid != 0 && fid != 1) return FPS_NO_SUCH_FUNCTION;
  const bool validate = fid == 0;
  // ScriptOptions indexes the parameters without checking, so a short list has to be turned away
  // here.
  if (p == nullptr || p->params.Count() < static_cast<int>(functions[static_cast<std::size_t>(fid)].params.size()))
    return FPS_FAIL;
  INode* node = p->params[0].n;
  ThresholdsLeftOut leftOut;
  const ValidationOptions options = ScriptOptions(*p, validate, leftOut);
  MeshValidationResults* found = validate ? ValidateMesh(node, options, leftOut) : RepairMesh(node, options, leftOut);
  result = FPValue::Object(found);
  return FPS_OK;
}

namespace {

// The options with the left-out thresholds fitted to the mesh.
ValidationOptions FitLeftOutThresholds(ValidationOptions options, ThresholdsLeftOut leftOut, const NodeMesh& m) {
  // With both thresholds given, the walk over the whole mesh is skipped.
  if (!leftOut.coincidentOverlap && !leftOut.smallFaceArea) return options;
  const ModelThresholds fitted = ModelRelativeThresholds(MeshDiagonal(m));
  if (leftOut.coincidentOverlap) options.coincidentOverlapThreshold = fitted.coincidentOverlap;
  if (leftOut.smallFaceArea) options.smallFaceAreaThreshold = fitted.smallFaceArea;
  return options;
}

}  // namespace

// ---- the last check of a repair ----
namespace {

// True when the repair left faces and positions exactly as they were.
bool SameSurface(const Mesh& a, const Mesh& b) {
  // The counts must agree before the loops, which index both meshes by the counts of a. The
  // comparison is by position, so a mesh that was only renumbered counts as changed. Map channels
  // and normals are not compared.
  if (a.numFaces != b.numFaces || a.numVerts != b.numVerts) return false;
  for (int i = 0; i < a.numFaces; ++i)
    for (int c = 0; c < 3; ++c)
      if (a.faces[i].v[c] != b.faces[i].v[c]) return false;
  for (int v = 0; v < a.numVerts; ++v)
    if (!(a.verts[v] == b.verts[v])) return false;
  return true;
}

bool SameSurface(const MNMesh& a, const MNMesh& b) {
  if (a.numf != b.numf || a.numv != b.numv) return false;
  for (int i = 0; i < a.numf; ++i) {
    const MNFace &fa = a.f[i], &fb = b.f[i];
    if (fa.GetFlag(MN_DEAD) != fb.GetFlag(MN_DEAD)) return false;
    // Deleted in both, so their leftover corners do not matter.
    if (fa.GetFlag(MN_DEAD)) continue;
    // Also rejects a face whose corner array is shorter than its degree, before the loop below
    // would read past its end.
    if (fa.deg != fb.deg || fa.vtx.Count() < fa.deg || fb.vtx.Count() < fb.deg) return false;
    for (int j = 0; j < fa.deg; ++j)
      if (fa.vtx[j] != fb.vtx[j]) return false;
  }
  for (int v = 0; v < a.numv; ++v)
    if (a.v[v].GetFlag(MN_DEAD) != b.v[v].GetFlag(MN_DEAD) || !(a.v[v].p == b.v[v].p)) return false;
  return true;
}

}  // namespace

// Wraps MeshBackup, which is local to this source file. A null _saved means that there is nothing
// to guard or that Finish has already run.
struct GuardedRepair::Saved {
  explicit Saved(const NodeMesh& m) : backup(m) {}
  MeshBackup backup;
};

// Measures and copies the mesh as it stands, so the guard must be created before the first pass. A
// mesh without faces is not copied, and the guard then accepts whatever the repair does.
GuardedRepair::GuardedRepair(const NodeMesh& m, const ValidationOptions& options) : _mesh(m), _options(options) {
  if (m.tri != nullptr) _before = MeasureSurface(*m.tri);
  else if (m.poly != nullptr) _before = MeasureSurface(*m.poly);
  // Every surface with faces is kept until the last check: those with
  // defects are guarded too.
  if (_before.faces > 0) _saved = std::make_unique<Saved>(m);
}

// Defined here, where Saved is complete, because destroying the unique_ptr needs the full type.
GuardedRepair::~GuardedRepair() = default;

// A cheap test between passes that looks at the face count alone. Deleted polygons still occupy
// slots, so live ones are counted one by one.
bool GuardedRepair::PassWentTooFar() const {
  if (!_saved) return false;
  int faces = 0;
  if (_mesh.tri != nullptr) faces = _mesh.tri->numFaces;
  else if (_mesh.poly != nullptr)
    for (int i = 0; i < _mesh.poly->numf; ++i) faces += _mesh.poly->f[i].GetFlag(MN_DEAD) ? 0 : 1;
  return RepairRemovedTooMuch(_before, faces);
}

// Returns an empty text when the repair stands, or the reason after putting the original mesh
// back. The kept copy is released on every normal way out, so a second call does nothing and
// returns an empty text.
std::wstring GuardedRepair::Finish() {
  if (!_saved) return {};
  const MeshBackup& kept = _saved->backup;
  if (_mesh.tri != nullptr ? SameSurface(*_mesh.tri, *kept.tri) : SameSurface(*_mesh.poly, *kept.poly)) {
    _saved.reset();
    return {};
  }
  const SurfaceFacts after = _mesh.tri != nullptr ? MeasureSurface(*_mesh.tri) : MeasureSurface(*_mesh.poly);
  const NodeMesh m = _mesh;
  // Handed over as functions rather than numbers, so crossing pairs are counted only if
  // RepairRefusal asks for them.
  auto crossingsAfter = [m] { return m.tri != nullptr ? CountCrossingPairs(*m.tri) : CountCrossingPairs(*m.poly); };
  const Saved* saved = _saved.get();
  auto crossingsBefore = [saved] {
    return saved->backup.tri ? CountCrossingPairs(*saved->backup.tri) : CountCrossingPairs(*saved->backup.poly);
  };
  std::wstring why = RepairRefusal(_before, after, crossingsBefore, crossingsAfter, ThresholdsText(_options));
  // Must follow RepairRefusal: crossingsBefore reads the kept mesh, which Restore moves away.
  if (!why.empty()) _saved->backup.Restore(_mesh);
  _saved.reset();
  return why;
}

MeshValidationResults* VettraStaticInterface::ValidateMesh(INode* node, const ValidationOptions& keywords,
                                                           ThresholdsLeftOut leftOut) {
  // Checked before GetNodeMesh, which answers a null node with a null object and would lead to the
  // wrong message.
  if (node == nullptr) Raise("'node' argument cannot be null");
  const NodeMesh m = GetNodeMesh(node, GetCOREInterface()->GetTime());
  if (m.object == nullptr) Raise("Invalid object state");
  if (m.tri == nullptr && m.poly == nullptr) Raise("Could not convert object into a TriObject or PolyObject");
  const ValidationOptions options = FitLeftOutThresholds(keywords, leftOut, m);
  ValidationResultList results;
  bool ok = false;
  try {
    ok = m.tri != nullptr ? options.ValidateTriMesh(*m.tri, results) : options.ValidatePolyMesh(*m.poly, results);
  } catch (const std::exception&) {
    // Validation changes nothing but the triangle deletion marks.
    if (m.tri != nullptr) ClearTriDeletionMarks(*m.tri);
    ok = false;
  }
  if (!ok) Raise("Failed to validate mesh");
  // The new list has a reference count of 0; the receiver has to acquire it.
  return new MeshValidationResults(std::move(results));
}

// Repeats the repair until a pass finds nothing, finds the same as the pass before, takes too
// much, or the limit is reached. With pass hashes A, B, B it runs three passes and reports the
// findings of A and B once each.
RepairPassesOutcome RunRepairPasses(const NodeMesh& m, const ValidationOptions& options) {
  RepairPassesOutcome out;
  GuardedRepair guard(m, options);
  ValidationResultList pass;
  std::uint64_t previous = 0;
  int firstPassFindings = 0;
  for (int n = 0; n < kMaxRepairPasses; ++n) {
    // Holds the mesh as this pass found it, while the guard holds it as it was before the first. A
    // failing pass is therefore undone alone, and earlier passes stay.
    MeshBackup backup(m);
    bool ok = false;
    try {
      ok = m.tri != nullptr ? options.RepairTriMesh(*m.tri, pass) : options.RepairPolyMesh(*m.poly, pass);
    } catch (const std::exception&) {
      ok = false;
    }
    ++out.passes;
    if (!ok) {
      backup.Restore(m);
      out.failed = true;
      return out;
    }
    const std::uint64_t h = HashValidationResults(pass);
    if (n == 0) {
      out.findings = std::move(pass);
      firstPassFindings = out.findings.Count();
    } else if (h != previous) {
      // Reached only when the findings differ from the previous pass; a repeated list is already
      // in the report.
      out.findings.Append(pass.Count(), pass.data());
    }
    pass.ZeroCount();
    if ((n > 0 && h == previous) || h == 0) break;
    // Passes that already took more than the last check allows end here.
    if (guard.PassWentTooFar()) break;
    // Updated last, so the comparison above still sees the hash of the pass before.
    previous = h;
  }
  out.refused = guard.Finish();
  if (!out.refused.empty()) {
    // The mesh is as it was: only the first pass's findings name its elements.
    out.findings.SetCount(firstPassFindings);
    // The refusal goes last, where RepairMesh attaches the reason. With 3 findings in the first
    // pass and 2 in the second, the list is cut from 5 to 3 and the refusal gets index 3.
    out.findings.Append(ValidationResult::OfMesh(ET::Unknown));
  }
  return out;
}

MeshValidationResults* VettraStaticInterface::RepairMesh(INode* node, const ValidationOptions& keywords,
                                                         ThresholdsLeftOut leftOut) {
  if (node == nullptr) Raise("'node' argument cannot be null");
  // Tested before the mesh is fetched, so a refused node is not even evaluated.
  if (HasModifiers(node)) Raise("Cannot repair when modifiers are present");
  // Without modifiers this is the node's own base object: repaired in place.
  const NodeMesh m = GetNodeMesh(node, GetCOREInterface()->GetTime());
  if (m.object == nullptr) Raise("Invalid object state");
  if (m.tri == nullptr && m.poly == nullptr) Raise("Could not convert object into a TriObject or PolyObject");
  // Thresholds fixed once: every pass and the last check use these.
  ValidationOptions options = FitLeftOutThresholds(keywords, leftOut, m);
  // Callers may pass options that did not come from the script keywords, so the four
  // self-intersection fields are set back to the defaults of ValidationOptions.
  options.checkSelfIntersections = false;
  options.selfIntersectionRelTol = -0.005;
  options.selfIntersectionCoplanarityRelTol = 0.001;
  options.skipCoplanarPairs = true;
  RepairPassesOutcome run = RunRepairPasses(m, options);
  // The object changed under the host's caches: tell its dependents once.
  m.object->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  // Raised only after the notification, because passes before the failed one may have changed the
  // mesh and the exception would skip that call.
  if (run.failed) Raise("Failed to validate mesh");
  auto* results = new MeshValidationResults(std::move(run.findings));
  if (!run.refused.empty()) results->SetDescription(results->GetNumResults() - 1, std::move(run.refused));
  return results;
}
