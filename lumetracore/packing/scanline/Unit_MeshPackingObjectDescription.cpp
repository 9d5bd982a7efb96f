/*
 * Supplies the mesh and bounding box of a part or a part group and tracks who still uses them. Two
 * counts work side by side: one for the description itself, one for a mesh built on demand, which
 * is dropped when its last user gives it back. GetMesh and ReleaseMesh must therefore be paired.
 * Releasing the last user of a description only marks it; the handler that owns it destroys it at
 * a later purge.
 */
#include "Unit_MeshPackingObjectDescription.h"

#include <algorithm>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_Genus0_MeshCalculation.h"

using scanline::TQGM_Part;
using scanline::TQGM_PartGroup;

namespace {

constexpr const char* kUnit = "Unit_MeshPackingObjectDescription";
constexpr float kHullVoxelSize = 0.5f;

[[noreturn]] void NotAssigned() { throw EGeneralException("packing object mesh not assigned!"); }

TQGM_Part* Required(TQGM_Part* Part) {
  LUM_ASSERT(Part != nullptr, kUnit);
  return Part;
}

TQGM_PartGroup* Required(TQGM_PartGroup* Group) {
  LUM_ASSERT(Group != nullptr, kUnit);
  return Group;
}

// Per axis the smaller minimum and the larger maximum.
void Unite(TOutbox& Box, const TOutbox& Other) {
  for (int i = 0; i < 3; ++i) {
    Box.Lower[i] = std::min(Box.Lower[i], Other.Lower[i]);
    Box.Upper[i] = std::max(Box.Upper[i], Other.Upper[i]);
  }
}

}  // namespace

TMeshPackingObjectDescription::TMeshPackingObjectDescription(TMeshPackingObjectDescriptionHandler* H,
                                                             std::int32_t Mesh, std::int32_t Part,
                                                             const TMMatrix* M, std::int32_t Prio,
                                                             std::int32_t Support, bool WithSupport, float Dist)
    : Handler(H),
      MeshId(Mesh),
      PartId(Part),
      SupportMeshId(Support),
      IncludeSupport(WithSupport),
      Matrix(M != nullptr ? *M : TMMatrix()),
      Priority(Prio),
      Distance(Dist) {
  LUM_ASSERT(H != nullptr, kUnit);
}

// A released description cannot be revived: a new user after the last release is an assertion
// failure, because a purge may delete the object at any time.
void TMeshPackingObjectDescription::AddRef() {
  LUM_ASSERT(!IsReleased(), kUnit);
  _useCount.fetch_add(1, std::memory_order_acq_rel);
}

void TMeshPackingObjectDescription::Release() {
  // fetch_sub returns the count before the decrement, so 1 means the last user has left. The
  // description is marked before the handler's flag is set, so that a purge woken by this store
  // finds the mark.
  if (_useCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    _released.store(true, std::memory_order_release);
    Handler->_hasReleased.store(true, std::memory_order_release);
  }
}

// Hands out one shared mesh, built when there is none. The lock is held during Build, so a second
// thread waits and shares the result instead of building its own; a successful call must be
// matched by one GiveBack.
TQGM_VirtualMesh* TMeshPackingObjectDescription::TakeBuilt(
    std::unique_ptr<TQGM_BasicMesh>& Mesh, std::int32_t& Users, bool AllowBuild,
    const std::function<std::unique_ptr<TQGM_BasicMesh>()>& Build) {
  std::lock_guard<std::mutex> Lock(_meshLock);
  if (Mesh == nullptr) {
    if (!AllowBuild) NotAssigned();
    // No mesh means no users; GiveBack keeps this true by resetting both together.
    LUM_ASSERT(Users == 0, kUnit);
    Mesh = Build();
  }
  // Counted after Build, so a build that throws leaves neither a mesh nor a user behind.
  ++Users;
  return Mesh.get();
}

void TMeshPackingObjectDescription::GiveBack(std::unique_ptr<TQGM_BasicMesh>& Mesh, std::int32_t& Users) {
  std::lock_guard<std::mutex> Lock(_meshLock);
  // With two users the first call goes from 2 to 1 and keeps the mesh, the second frees it. A call
  // with nothing built, as after GetMesh returned the part's own mesh, goes to -1 and is reset to
  // 0.
  if (--Users <= 0) {
    Users = 0;
    Mesh.reset();
  }
}

// ---------------------------------------------------------------------------
// One part

TMeshPackingObjectDescription_MeshTreeMesh::TMeshPackingObjectDescription_MeshTreeMesh(
    TMeshPackingObjectDescriptionHandler* H, TQGM_Part* Part, bool Hull, std::int32_t Prio, bool WithSupport,
    float Dist)
    : TMeshPackingObjectDescription_MeshTreeMesh(H, Required(Part), WithSupport ? Part->GetSupportEntry() : nullptr,
                                                 Hull, Prio, WithSupport, Dist) {}

TMeshPackingObjectDescription_MeshTreeMesh::TMeshPackingObjectDescription_MeshTreeMesh(
    TMeshPackingObjectDescriptionHandler* H, TQGM_Part* Part, TQGM_MeshManagerEntry* Support, bool Hull,
    std::int32_t Prio, bool WithSupport, float Dist)
    : TMeshPackingObjectDescription(H, Part->GetMeshEntry()->GetID(), Part->GetID(), &Part->Matrix, Prio,
                                    Support != nullptr ? Support->GetID() : -1, WithSupport, Dist),
      IncludeSupportMesh(WithSupport),
      UseGenus0Hull(Hull),
      _meshEntry(Part->GetMeshEntry()->AddRef()),
      _supportEntry(Support != nullptr ? Support->AddRef() : nullptr) {}

bool TMeshPackingObjectDescription_MeshTreeMesh::HasDerivedMesh() const {
  std::lock_guard<std::mutex> Lock(_meshLock);
  return _derivedMesh != nullptr;
}

TQGM_VirtualMesh* TMeshPackingObjectDescription_MeshTreeMesh::GetMesh(bool AllowBuild) {
  TQGM_VirtualMesh* PartMesh = _meshEntry->GetMesh();
  const bool Support = IncludeSupportMesh && _supportEntry;
  // The part's own mesh is returned uncounted when nothing has to be added to it. The hull is used
  // only if support was not requested: with support requested but absent, the part mesh is
  // returned even when UseGenus0Hull is set.
  if (!Support && (IncludeSupportMesh || !UseGenus0Hull)) return PartMesh;
  return TakeBuilt(_derivedMesh, _derivedUseCount, AllowBuild, [&]() -> std::unique_ptr<TQGM_BasicMesh> {
    if (Support) {
      // Works on a copy, since the part mesh belongs to the mesh entry and must not gain the
      // support.
      auto Built = TQGM_BasicMesh::CreateFromMesh(PartMesh);
      Built->AddMesh(_supportEntry->GetMesh(), nullptr, false, false);
      return Built;
    }
    auto Built = std::make_unique<TGenus0Mesh>(PartMesh, nullptr, kHullVoxelSize, false);
    Built->AddMesh(PartMesh, nullptr, false, false);
    return Built;
  });
}

void TMeshPackingObjectDescription_MeshTreeMesh::ReleaseMesh() { GiveBack(_derivedMesh, _derivedUseCount); }

// Reads the source meshes directly, so no derived mesh is built or counted; the box is taken under
// M, not under the stored Matrix.
void TMeshPackingObjectDescription_MeshTreeMesh::GetOutbox(TOutbox& Box, const TMMatrix& M) {
  _meshEntry->GetMesh()->GetOutbox(Box, &M);
  if (IncludeSupportMesh && _supportEntry) {
    TOutbox S;
    _supportEntry->GetMesh()->GetOutbox(S, &M);
    Unite(Box, S);
  }
}

// ---------------------------------------------------------------------------
// A part group

TMeshPackingObjectDescription_MeshTreeGroup::TMeshPackingObjectDescription_MeshTreeGroup(
    TMeshPackingObjectDescriptionHandler* H, TQGM_PartGroup* Group)
    : TMeshPackingObjectDescription(H, Required(Group)->GetID(), Group->GetID(), nullptr, 0, -1, false, 0.0f),
      GroupId(Group->GetID()),
      _meshes(TMeshContainer::Create()) {
  Group->AddToMeshContainer(_meshes.get());
}

bool TMeshPackingObjectDescription_MeshTreeGroup::HasMergedMesh() const {
  std::lock_guard<std::mutex> Lock(_meshLock);
  return _mergedMesh != nullptr;
}

// Unlike the part's version this has no uncounted path: a group with a single mesh is merged and
// counted too.
TQGM_VirtualMesh* TMeshPackingObjectDescription_MeshTreeGroup::GetMesh(bool AllowBuild) {
  return TakeBuilt(_mergedMesh, _mergedUseCount, AllowBuild, [&] {
    auto Merged = std::make_unique<TQGM_BasicMesh>();
    _meshes->AddAllToMesh(Merged.get());
    return Merged;
  });
}

void TMeshPackingObjectDescription_MeshTreeGroup::ReleaseMesh() { GiveBack(_mergedMesh, _mergedUseCount); }

void TMeshPackingObjectDescription_MeshTreeGroup::GetOutbox(TOutbox& Box, const TMMatrix& M) {
  _meshes->GetOutboxTransformed(Box, &M);
}

// ---------------------------------------------------------------------------
// Handler

TMeshPackingObjectDescription* TMeshPackingObjectDescriptionHandler::Adopt(
    std::unique_ptr<TMeshPackingObjectDescription> D) {
  _descriptions.push_back(std::move(D));
  // The list owns the description; the user counted here is for the caller, and placement objects
  // add their own.
  _descriptions.back()->AddRef();
  return _descriptions.back().get();
}

TMeshPackingObjectDescription* TMeshPackingObjectDescriptionHandler::CreateMeshDescription(
    TQGM_Part* Part, bool UseGenus0Hull, std::int32_t Priority, bool IncludeSupportMesh, float Distance) {
  return Adopt(std::make_unique<TMeshPackingObjectDescription_MeshTreeMesh>(this, Required(Part), UseGenus0Hull,
                                                                            Priority, IncludeSupportMesh, Distance));
}

TMeshPackingObjectDescription* TMeshPackingObjectDescriptionHandler::CreateGroupDescription(TQGM_PartGroup* Group) {
  return Adopt(std::make_unique<TMeshPackingObjectDescription_MeshTreeGroup>(this, Required(Group)));
}

void TMeshPackingObjectDescriptionHandler::PurgeReleased() {
  // The flag is cleared before the scan, so a release during the scan sets it again and the next
  // purge picks up what this one missed.
  if (!_hasReleased.exchange(false, std::memory_order_acq_rel)) return;
  // Runs backwards, so that an erase shifts only elements already checked.
  for (std::size_t i = _descriptions.size(); i-- > 0;)
    if (_descriptions[i]->IsReleased()) _descriptions.erase(_descriptions.begin() + static_cast<std::ptrdiff_t>(i));
}
