/*
 * Keeps a private copy of the incoming mesh for each modifier context and decides on every
 * evaluation whether the input passes through or that copy takes its place. ModifyObject takes the
 * copy when there is none and writes it over the input once a repair has marked it repaired.
 * Validation and repair both go through ForEachContext, which works on the stored copies rather
 * than the live input, so a context must have been evaluated once before it has anything to check.
 * Findings stay with each context, while the parameter block holds sums over all of them. A
 * relevant input change drops a context's copy and resets those sums, except while a scene is
 * loading.
 */
#include "mesh_cleaner.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <orb_core.h>
#include <orb_params.h>

#include "edge_pairing.h"
#include "mesh_cleaner_rollup.h"
#include "validator_script.h"
#include "vettra_texts.h"

namespace {

using ET = MeshValidationResults;

// These ids are written into saved scenes, so an id must keep its meaning for existing scenes to
// load.
constexpr USHORT kFindingsChunk = 1;
constexpr USHORT kPolyCopyChunk = 2;
constexpr USHORT kTriCopyChunk = 3;
// Findings are saved as raw memory, which makes the layout of ValidationResult part of the saved
// format.
constexpr std::size_t kFindingSize = sizeof(ValidationResult);

constexpr int kBlockNameText = 4;
constexpr int kInterfaceText = 19;
constexpr int kClassNameText = 32;
constexpr int kCategoryText = 33;

// Bounds repairs that alternate between two sets of findings: their signatures differ from pass to
// pass, so the comparison in Repair would not end them.
constexpr int kCleanerMaxRepairPasses = 100;
constexpr DWORD kRedrawFlags = 8;
// Input parts whose change discards the copy: topology, geometry, texture map.
constexpr PartID kInputChangeParts = PART_TOPO | PART_GEOM | PART_TEXMAP;

constexpr FunctionID kFnValidateMesh = 0;
constexpr FunctionID kFnRepairMesh = 1;

// The edit interface of the MeshCleaner being edited; null otherwise.
IObjParam* g_editInterface = nullptr;

const wchar_t* Text(int id, const wchar_t* fallback) {
  const wchar_t* text = LoadResourceText(id);
  return text != nullptr ? text : fallback;
}

class MeshCleanerDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 1; }
  void* Create(bool) override {
    // The pointer is converted to Modifier before it becomes void*. MeshCleaner has two bases, and
    // a void* carries no type from which the address could be adjusted later. A failed allocation
    // gives null here.
    Modifier* m = new (std::nothrow) MeshCleaner;
    return m;
  }
  const wchar_t* ClassName() override { return Text(kClassNameText, L"Mesh Cleaner"); }
  const wchar_t* NonLocalizedClassName() override { return L"Mesh Cleaner"; }
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  Class_ID ClassID() override { return kMeshCleanerClassID; }
  const wchar_t* Category() override { return Text(kCategoryText, L""); }
  const wchar_t* InternalName() override { return L"MeshCleaner"; }
  HINSTANCE HInstance() override { return VettraModuleHandle(); }

  QWidget* CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pblock, MapID, MSTR& rollupTitle) override {
    // An owner of another class gets no widget. The cleaner only borrows the rollout pointer and
    // drops it in EndEditParams.
    auto* cleaner = dynamic_cast<MeshCleaner*>(&owner);
    if (cleaner == nullptr) return nullptr;
    auto* rollout = new MeshCleanerRollup;
    rollout->AttachOwner(cleaner, &pblock);
    cleaner->SetRollout(rollout);
    rollupTitle = MSTR(Text(kClassNameText, L"Mesh Cleaner"));
    return rollout;
  }
};

ParamDef Count(ParamID id, const wchar_t* name, int text) {
  return {id, name, TYPE_INT, 0x8020, text, 0.0, true, 0.0, 99999999.0};
}
// The default flags are those of the settings; validationRan passes the value that the count
// entries use, because the code writes it together with them.
ParamDef Switch(ParamID id, const wchar_t* name, int text, DWORD flags = 0x20) {
  return {id, name, TYPE_BOOL, flags, text, 0.0, false, 0.0, 0.0};
}

// Built when the module loads; building either creates the descriptor.
FPInterfaceDesc g_interface(kMeshCleanerInterfaceID, L"meshCleanerInterface", kInterfaceText, GetMeshCleanerDesc(),
                            FP_MIXIN);

ParamBlockDesc2 g_params(0, L"meshCleanerParams", kBlockNameText, GetMeshCleanerDesc(), 0x602, 0, 0,
                         {
                             Count(kNumDegenerateEdges, L"numDegenerateEdges", 22),
                             Count(kNumDegenerateFaces, L"numDegenerateFaces", 23),
                             Switch(kRepairHoles, L"repairHoles", 26),
                             Count(kNumHoles, L"numHoles", 20),
                             Switch(kRepairNonManifold, L"repairNonManifold", 27),
                             Count(kNumNonManifold, L"numNonManifold", 21),
                             Switch(kRepairSelfIntersections, L"repairSelfIntersections", 28),
                             Count(kNumSelfIntersections, L"numSelfIntersections", 24),
                             Switch(kRepairSmallElements, L"repairSmallElements", 29),
                             {kSmallElementFaceThreshold, L"smallElementFaceThreshold", TYPE_INT, 0x20, 30, 0.0, true,
                              0.0, 99999999.0},
                             Count(kNumSmallElements, L"numSmallElements", 25),
                             Switch(kValidationRan, L"validationRan", 31, 0x8020),
                         });

bool AppendFunctions() {
  g_interface.AppendFunction({kFnValidateMesh, L"ValidateMesh", 0, TYPE_bool, -1, {}});
  g_interface.AppendFunction({kFnRepairMesh, L"RepairMesh", 0, TYPE_bool, -1, {}});
  return true;
}
// Initialised after g_interface because it stands below it in the same source file. Moved above,
// it would append functions to an object not yet constructed.
const bool g_functionsAppended = AppendFunctions();

int CountOf(const ValidationResultList& list, ET::ErrorType type) {
  int n = 0;
  for (const ValidationResult& r : list) n += r.errorType == type ? 1 : 0;
  return n;
}

// The options of the cleaner's runs on its copy: coincident vertices
// always, the topology analysis as asked; every other switch off, default
// limits. The coincident distance is 0.0001 for a copy 1 unit across or
// more and shrinks with smaller ones, so that a small model is not welded
// into a few faces.
ValidationOptions CleanerOptions(bool manifold, Mesh* tri, MNMesh* poly) {
  // Takes the smaller of the default distance and 0.0001 times the diagonal. A diagonal of 0.01
  // gives 0.000001; a diagonal of 50 would give 0.005, so the default of 0.0001 stays.
  ValidationOptions options;
  NodeMesh copy;
  copy.tri = tri;
  copy.poly = poly;
  options.coincidentOverlapThreshold = std::min(options.coincidentOverlapThreshold, 1e-4 * MeshDiagonal(copy));
  options.checkCoincidentFaceVertices = true;
  options.checkIfManifold = manifold;
  return options;
}

// Gives null alike for a missing context, a context without data and data of another class, so
// callers need one test only.
MeshCleanerData* DataOf(ModContext* mc) { return mc != nullptr ? dynamic_cast<MeshCleanerData*>(mc->localData) : nullptr; }

}  // namespace

// ---- descriptors ----
ClassDesc2* GetMeshCleanerDesc() {
  // A function-local static is built on the first call, so the global descriptors above can use it
  // during their own initialisation whatever the order across source files.
  static MeshCleanerDesc desc;
  return &desc;
}

FPInterfaceDesc* GetMeshCleanerInterfaceDesc() {
  (void)g_functionsAppended;
  return &g_interface;
}

ParamBlockDesc2* GetMeshCleanerParamBlockDesc() { return &g_params; }

// ---- local data ----
LocalModData* MeshCleanerData::Clone() {
  // Copies the mesh itself, so a repair in one context cannot alter the copy held by another.
  auto* copy = new MeshCleanerData;
  copy->repaired = repaired;
  copy->findings = findings;
  if (poly) copy->poly = std::make_unique<MNMesh>(*poly);
  else if (tri) copy->tri = std::make_unique<Mesh>(*tri);
  return copy;
}

// Returns the data to its initial state, which makes the next ModifyObject take a fresh copy. The
// counts in the parameter block are not touched; callers clear them separately.
void MeshCleanerData::Invalidate() {
  poly.reset();
  tri.reset();
  repaired = false;
  findings = ValidationResultList();
}

// Drops the other kind first so that at most one copy exists. The repaired mark is left alone, so
// this relies on data that is new or was invalidated; a mark left set would present the plain
// input as a repaired mesh.
void MeshCleanerData::TakeCopy(const MNMesh& mesh) {
  tri.reset();
  poly = std::make_unique<MNMesh>(mesh);
}

void MeshCleanerData::TakeCopy(const Mesh& mesh) {
  poly.reset();
  tri = std::make_unique<Mesh>(mesh);
}

// Always includes the topology analysis, even when its repair is switched off, so non-manifold
// elements are still counted. The list is built aside and then moved in, which leaves the findings
// empty when there is no copy.
void MeshCleanerData::Validate() {
  ValidationResultList list;
  const ValidationOptions options = CleanerOptions(true, tri.get(), poly.get());
  if (poly) options.ValidatePolyMesh(*poly, list);
  else if (tri) options.ValidateTriMesh(*tri, list);
  findings = std::move(list);
}

// Repairs in place, pass after pass, and compares the signature of each pass with the one before.
// With signatures A, B, B the first pass replaces the stored findings, the second is appended, and
// the third ends the loop without being appended again. The options are computed once, so the
// coincident distance stays the same although the repairs may change the size of the copy.
std::wstring MeshCleanerData::Repair(bool repairNonManifold) {
  if (!HasCopy()) return {};
  const ValidationOptions options = CleanerOptions(repairNonManifold, tri.get(), poly.get());
  NodeMesh copy;
  copy.tri = tri.get();
  copy.poly = poly.get();
  // Must exist before the first pass, since a refusal has to bring back the copy as it was at this
  // point.
  GuardedRepair guard(copy, options);
  const bool wasRepaired = repaired;
  ValidationResultList pass;
  std::uint64_t previous = 0;
  for (int n = 0; n < kCleanerMaxRepairPasses; ++n) {
    if (poly) options.RepairPolyMesh(*poly, pass);
    else options.RepairTriMesh(*tri, pass);
    repaired = true;
    const std::uint64_t signature = HashValidationResults(pass);
    if (n == 0) std::swap(findings, pass);
    else if (signature != previous) findings.Append(pass.Count(), pass.data());
    // A signature of 0 stands for a pass without findings. As previous also starts at 0, a clean
    // copy ends after one pass.
    if (signature == previous || signature == 0) break;
    // Passes that already took more than the last check allows end here.
    if (guard.PassWentTooFar()) break;
    previous = signature;
  }
  // The verdict falls only after the last pass, because the intermediate states are not what will
  // be output.
  std::wstring refused = guard.Finish();
  // A refused repair left the copy as it was; so is the output.
  if (!refused.empty()) repaired = wasRepaired;
  return refused;
}

// Adds to the counts instead of setting them, so one object can gather all contexts. Coincident
// corners make a degenerate face in a triangle copy, while coincident edges make a degenerate edge
// in a polygon copy: 2 null edges and 3 coincident edges there add 5 to degenerateEdges.
void MeshCleanerData::Count(MeshCleanerCounts& counts) const {
  counts.nonManifoldVertices += CountOf(findings, ET::VertexNonManifold);
  counts.nonManifoldEdges += CountOf(findings, ET::MeshEdgeNonManifold);
  counts.degenerateEdges += CountOf(findings, ET::FaceEdgeIsNull);
  counts.degenerateFaces += CountOf(findings, ET::FaceDegenerate) + CountOf(findings, ET::FaceVertexIndexInvalid);
  if (tri) counts.degenerateFaces += CountOf(findings, ET::FaceVerticesCoincident);
  else counts.degenerateEdges += CountOf(findings, ET::MeshEdgeCoincident);
  // Open borders of the copy, so that a repair that leaves it open shows.
  std::vector<std::vector<int>> faces;
  if (tri) {
    // The smaller of the stated face count and the array length bounds the loop, so a mesh whose
    // two numbers disagree is not read past its array.
    for (int f = 0; f < std::min(tri->numFaces, tri->faces.Count()); ++f)
      faces.push_back({int(tri->faces[f].v[0]), int(tri->faces[f].v[1]), int(tri->faces[f].v[2])});
    counts.holes += CountBorderLoops(faces, tri->numVerts);
  } else if (poly) {
    for (int f = 0; f < std::min(poly->numf, poly->f.Count()); ++f) {
      const MNFace& face = poly->f[f];
      // Dead faces are no part of the surface and would distort the borders. The length test keeps
      // the copied range of deg corners inside the corner array.
      if (!face.GetFlag(MN_DEAD) && face.vtx.Count() >= face.deg)
        faces.emplace_back(face.vtx.begin(), face.vtx.begin() + face.deg);
    }
    counts.holes += CountBorderLoops(faces, poly->numv);
  }
}

// The findings chunk is written even when it is empty, because it also carries the repaired mark.
// With that mark a reopened scene outputs the saved copy without repairing again. The order of
// mark, count and findings must match Load.
IOResult MeshCleanerData::Save(ISave* isave) const {
  if (isave == nullptr) return IO_ERROR;
  isave->BeginChunk(kFindingsChunk);
  const std::uint8_t flag = repaired ? 1 : 0;
  const auto count = static_cast<std::uint32_t>(findings.Count());
  ULONG written = 0;
  IOResult r = isave->WriteValue(flag);
  if (r == IO_OK) r = isave->WriteValue(count);
  if (r == IO_OK && count > 0)
    r = isave->Write(findings.data(), static_cast<ULONG>(count * kFindingSize), &written);
  if (r != IO_OK) return r;
  if ((r = isave->EndChunk()) != IO_OK) return r;
  if (poly) {
    isave->BeginChunk(kPolyCopyChunk);
    if ((r = poly->Save(isave)) != IO_OK) return r;
    return isave->EndChunk();
  }
  if (tri) {
    isave->BeginChunk(kTriCopyChunk);
    if ((r = tri->Save(isave)) != IO_OK) return r;
    return isave->EndChunk();
  }
  return IO_OK;
}

// Reads chunks until OpenChunk reports something other than success; IO_END is the normal end and
// is turned into IO_OK. A failure can leave this object half filled, so the caller has to discard
// it.
IOResult MeshCleanerData::Load(ILoad* iload) {
  if (iload == nullptr) return IO_ERROR;
  IOResult r = IO_OK;
  while ((r = iload->OpenChunk()) == IO_OK) {
    switch (iload->CurChunkID()) {
      case kFindingsChunk: {
        std::uint8_t flag = 0;
        std::uint32_t count = 0;
        if ((r = iload->ReadValue(flag)) != IO_OK || (r = iload->ReadValue(count)) != IO_OK) return r;
        repaired = flag != 0;
        // A count beyond what the chunk holds is damage, not a reason to
        // allocate.
        if (count > iload->Remaining() / kFindingSize) return IO_ERROR;
        findings.SetCount(static_cast<int>(count));
        ULONG read = 0;
        if (count > 0 && (r = iload->Read(findings.data(), static_cast<ULONG>(count * kFindingSize), &read)) != IO_OK)
          return r;
        break;
      }
      // At most one copy: a later copy chunk replaces an earlier one.
      case kPolyCopyChunk:
        tri.reset();
        poly = std::make_unique<MNMesh>();
        poly->Init();
        if ((r = poly->Load(iload)) != IO_OK) return r;
        break;
      case kTriCopyChunk:
        poly.reset();
        tri = std::make_unique<Mesh>();
        if ((r = tri->Load(iload)) != IO_OK) return r;
        break;
      // Nothing is read from a chunk with an unknown id; closing it moves on to the next, so it
      // does not make the load fail.
      default:
        break;
    }
    if ((r = iload->CloseChunk()) != IO_OK) return r;
  }
  return r == IO_END ? IO_OK : r;
}

// ---- modifier ----
MeshCleaner::MeshCleaner() {
  GetMeshCleanerDesc()->MakeAutoParamBlocks(this);
  // The callback receives this object as a raw pointer. The destructor must unregister with the
  // same three arguments, or a later notification would reach a destroyed modifier.
  RegisterNotification(&MeshCleaner::OnFileOpened, this, NOTIFY_FILE_POST_OPEN);
}

MeshCleaner::~MeshCleaner() { UnRegisterNotification(&MeshCleaner::OnFileOpened, this, NOTIFY_FILE_POST_OPEN); }

void MeshCleaner::OnFileOpened(void* param, NotifyInfo*) { static_cast<MeshCleaner*>(param)->_loading = false; }

void MeshCleaner::GetClassName(MSTR& s, bool) const { s = MSTR(Text(kClassNameText, L"Mesh Cleaner")); }

const wchar_t* MeshCleaner::GetObjectName(bool) { return Text(kClassNameText, L"Mesh Cleaner"); }

BaseInterface* MeshCleaner::GetInterface(Interface_ID id) {
  // The cast selects the mixin base explicitly, because the object's Modifier base is a different
  // part of it.
  if (id == kMeshCleanerInterfaceID) return static_cast<FPMixinInterface*>(this);
  return Modifier::GetInterface(id);
}

void MeshCleaner::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  // Set before the notifications below, since an evaluation they trigger may read it in
  // ModifyObject.
  g_editInterface = ip;
  const TimeValue t = ip != nullptr ? ip->GetTime() : GetCOREInterface()->GetTime();
  NotifyDependents(Interval(t, t), PART_ALL, REFMSG_BEGIN_EDIT);
  NotifyDependents(Interval(t, t), PART_ALL, REFMSG_MOD_DISPLAY_ON);
  SetAFlag(A_MOD_BEING_EDITED);
  GetMeshCleanerDesc()->BeginEditParams(ip, this, flags, prev);
}

void MeshCleaner::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  // Cleared before the descriptor ends the editing, so that messages from the parameter block
  // during the teardown no longer reach a widget that may be going away.
  _rollout = nullptr;
  GetMeshCleanerDesc()->EndEditParams(ip, this, flags, next);
  ClearAFlag(A_MOD_BEING_EDITED);
  const TimeValue t = ip != nullptr ? ip->GetTime() : GetCOREInterface()->GetTime();
  NotifyDependents(Interval(t, t), PART_ALL, REFMSG_END_EDIT);
  NotifyDependents(Interval(t, t), PART_ALL, REFMSG_MOD_DISPLAY_OFF);
  g_editInterface = nullptr;
}

Animatable* MeshCleaner::SubAnim(int i) { return i == 0 ? _pblock : nullptr; }

MSTR MeshCleaner::SubAnimName(int, bool) { return MSTR(Text(kBlockNameText, L"meshCleanerParams")); }

IParamBlock2* MeshCleaner::GetParamBlock(int i) { return i == 0 ? _pblock : nullptr; }

IParamBlock2* MeshCleaner::GetParamBlockByID(short id) { return id == 0 ? _pblock : nullptr; }

RefTargetHandle MeshCleaner::GetReference(int i) { return i == 0 ? _pblock : nullptr; }

void MeshCleaner::SetReference(int i, RefTargetHandle target) {
  // A target of another type is stored as null. RepairMesh, StoreCounts and ClearCounts allow for
  // a missing block.
  if (i == 0) _pblock = dynamic_cast<IParamBlock2*>(target);
}

RefResult MeshCleaner::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage, bool) {
  if (hTarget != nullptr && hTarget == _pblock && _rollout != nullptr) _rollout->Refresh();
  return REF_SUCCEED;
}

// Copies the parameters and base state only; the meshes belong to the contexts and are copied by
// MeshCleanerData::Clone.
ReferenceTarget* MeshCleaner::Clone(RemapDir& remap) {
  auto* copy = new MeshCleaner;
  copy->ReplaceReference(0, remap.CloneRef(_pblock), true);
  BaseClone(this, copy, remap);
  return copy;
}

IOResult MeshCleaner::Load(ILoad* iload) {
  // Set before the base class loads, so that change messages sent while the scene is put together
  // do not discard copies just read by LoadLocalData. It stays set after this method returns;
  // OnFileOpened clears it.
  _loading = true;
  return Modifier::Load(iload);
}

// Drops the data of the one context named in the message. The counts are cleared as a whole
// because they are sums over all contexts and cannot be corrected for one. Changes outside the
// listed parts leave the copy in place.
void MeshCleaner::NotifyInputChanged(const Interval&, PartID partID, RefMessage message, ModContext* mc) {
  if (_loading || message != REFMSG_CHANGE || (partID & kInputChangeParts) == 0 || mc == nullptr) return;
  if (MeshCleanerData* data = DataOf(mc)) data->Invalidate();
  ClearCounts();
}

// There are three cases. Without a copy, the input is copied and passes on unchanged; with an
// unrepaired copy, the input also passes unchanged; with a repaired copy, the input mesh is
// overwritten. Validation alone therefore never alters the output.
void MeshCleaner::ModifyObject(TimeValue, ModContext& mc, ObjectState* os, INode*) {
  Object* obj = os != nullptr ? os->obj : nullptr;
  if (obj == nullptr) return;
  const bool isPoly = obj->IsSubClassOf(polyObjectClassID);
  const bool isTri = !isPoly && obj->IsSubClassOf(triObjectClassID);
  if (!isPoly && !isTri) return;
  auto* data = DataOf(&mc);
  if (data == nullptr) {
    // Reached for absent data or data of another class; deleting null does nothing.
    delete mc.localData;
    mc.localData = data = new MeshCleanerData;
  }
  // A copy of the other kind belongs to an input that is gone.
  if ((isPoly && data->tri) || (isTri && data->poly)) {
    // Leaves the data without a copy, so the branch below takes one of the current kind in this
    // same call.
    data->Invalidate();
    ClearCounts();
  }
  bool replaced = false;
  if (isPoly) {
    MNMesh& mesh = static_cast<PolyObject*>(obj)->GetMesh();
    if (!data->HasCopy()) data->TakeCopy(mesh);
    else if (data->repaired) {
      mesh = *data->poly;
      replaced = true;
    }
  } else {
    Mesh& mesh = static_cast<TriObject*>(obj)->GetMesh();
    if (!data->HasCopy()) data->TakeCopy(mesh);
    else if (data->repaired) {
      mesh = *data->tri;
      replaced = true;
    }
    if (MeshNormalSpec* normals = mesh.GetSpecifiedNormals(); normals != nullptr && normals->GetNumFaces() > 0) {
      // The mesh may just have been assigned from the stored copy, so its normals are tied to the
      // mesh that is actually output. This runs on every evaluation of a triangle mesh with
      // specified normals, replaced or not.
      normals->SetParent(&mesh);
      normals->flags |= 0x20;
    }
  }
  if (replaced && g_editInterface != nullptr) g_editInterface->RedrawViews(g_editInterface->GetTime(), kRedrawFlags);
}

IOResult MeshCleaner::SaveLocalData(ISave* isave, LocalModData* ld) {
  auto* data = dynamic_cast<MeshCleanerData*>(ld);
  // A context without data of this class writes nothing, which counts as success.
  if (data == nullptr) return IO_OK;
  return data->Save(isave);
}

IOResult MeshCleaner::LoadLocalData(ILoad* iload, LocalModData** pld) {
  if (pld == nullptr) return IO_ERROR;
  *pld = nullptr;
  // Held by a unique_ptr until loading succeeds, so a failed load frees the partial data and the
  // caller is left with null.
  auto data = std::make_unique<MeshCleanerData>();
  const IOResult r = data->Load(iload);
  if (r != IO_OK) return r;
  *pld = data.release();
  return IO_OK;
}

// For each context with data, runs the work, validates again, then counts and collects. Validating
// afterwards replaces the findings gathered by the repair passes, so the result describes what is
// left in the copy, not what was repaired.
template <typename Work>
ValidationResultList MeshCleaner::ForEachContext(Work work, std::vector<RepairRefusal>* refusals) {
  ModContextList contexts;
  INodeTab nodes;
  // The edit interface lists the contexts of the edited modifier, which
  // need not be this one; this modifier's own list is always right.
  if (g_editInterface != nullptr && g_editInterface->GetCurEditObject() == this) g_editInterface->GetModContexts(contexts, nodes);
  else GetModContexts(contexts, nodes);
  MeshCleanerCounts counts;
  ValidationResultList all;
  for (ModContext* mc : contexts) {
    MeshCleanerData* data = DataOf(mc);
    if (data == nullptr) continue;
    std::wstring refused = work(*data);
    data->Validate();
    // A refused repair ends the context's findings with one Unknown finding.
    if (!refused.empty()) data->findings.Append(ValidationResult::OfMesh(ET::Unknown));
    data->Count(counts);
    all.Append(data->findings.Count(), data->findings.data());
    // The Unknown finding was appended last, so it sits at the end of the joined list. If one
    // context gives 3 findings and a refusal, and the next gives 2 and a refusal, the indices are
    // 3 and 6.
    if (!refused.empty() && refusals != nullptr) refusals->push_back({all.Count() - 1, std::move(refused)});
  }
  for (INode* node : nodes)
    if (node != nullptr) node->DisposeTemporary();
  StoreCounts(counts);
  return all;
}

ValidationResultList MeshCleaner::ValidateMesh() {
  // The work does nothing and answers an empty text, which ForEachContext takes as no refusal.
  return ForEachContext([](MeshCleanerData&) { return std::wstring(); });
}

ValidationResultList MeshCleaner::RepairMesh(std::vector<RepairRefusal>* refusals) {
  // Without a parameter block the switch counts as off, and the repair leaves out the topology
  // analysis.
  const bool manifold = _pblock != nullptr && _pblock->GetInt(kRepairNonManifold, 0) != 0;
  ValidationResultList all =
      ForEachContext([manifold](MeshCleanerData& data) { return data.Repair(manifold); }, refusals);
  // The output is now the repaired copy.
  const TimeValue t = GetCOREInterface()->GetTime();
  // Sent only after all contexts are done, because the evaluation it causes reads the repaired
  // mark and the copy.
  NotifyDependents(Interval(t, t), PART_TOPO | PART_GEOM, REFMSG_CHANGE);
  return all;
}

void MeshCleaner::StoreCounts(const MeshCleanerCounts& counts) {
  if (_pblock == nullptr) return;
  const TimeValue t = GetCOREInterface()->GetTime();
  // Keeps the low 32 bits of a 64-bit count, as the parameters are plain integers: 4294967301
  // would be stored as 5.
  const auto low = [](std::int64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); };
  _pblock->SetValue(kNumHoles, t, low(counts.holes));
  _pblock->SetValue(kNumNonManifold, t, low(counts.nonManifoldVertices + counts.nonManifoldEdges));
  _pblock->SetValue(kNumDegenerateEdges, t, low(counts.degenerateEdges));
  _pblock->SetValue(kNumDegenerateFaces, t, low(counts.degenerateFaces));
  _pblock->SetValue(kNumSelfIntersections, t, low(counts.selfIntersections));
  _pblock->SetValue(kNumSmallElements, t, low(counts.smallElements));
  if (_rollout != nullptr) _rollout->RefreshDisplays();
  // Set after the counts, so that a reader who sees the switch on finds the numbers of this run
  // already stored.
  _pblock->SetValue(kValidationRan, t, true);
}

void MeshCleaner::ClearCounts() {
  // StoreCounts turns validationRan on even for zero counts, so it has to be turned off
  // afterwards. In the other order, cleared counts would look like a validation without findings.
  StoreCounts(MeshCleanerCounts());
  if (_pblock != nullptr) _pblock->SetValue(kValidationRan, GetCOREInterface()->GetTime(), false);
}

FPInterfaceDesc* MeshCleaner::GetDesc() { return GetMeshCleanerInterfaceDesc(); }

FPStatus MeshCleaner::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams*) {
  // Unknown ids are turned away before any mesh is touched; past this point the id is one of the
  // two.
  if (fid != kFnValidateMesh && fid != kFnRepairMesh) return FPS_NO_SUCH_FUNCTION;
  std::vector<RepairRefusal> refusals;
  ValidationResultList found = fid == kFnValidateMesh ? ValidateMesh() : RepairMesh(&refusals);
  auto* results = new MeshValidationResults(std::move(found));
  // The indices still fit because the list was moved into the results without changing its order.
  // ValidateMesh leaves the refusals empty, so nothing is described for it.
  for (RepairRefusal& r : refusals) results->SetDescription(r.finding, std::move(r.text));
  result = FPValue::Object(results);
  return FPS_OK;
}
