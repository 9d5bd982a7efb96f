/*
 * Builds and edits the tree of placed meshes and answers box, colour and rigidity questions about
 * it. A part is listed twice, by its owning platform and as a plain pointer in its group, so it
 * has to be added through AddPart and removed through RemovePart to keep both lists equal. Matrix
 * changes mark a part's measurements stale, and the const getters recompute them on the next read.
 * Questions about properties and rigid groups climb the parent chain, while boxes, moves and marks
 * are handled by descending into subgroups first. Changes made by SetMatrix, MoveBy and Transform
 * end in the platform's Changed flag.
 */
#include "Unit_QGM_MeshTree.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"
#include "Unit_Config.h"
#include "Unit_Exceptions.h"
#include "Unit_InternalIDGenerator.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"

namespace {

constexpr const char* kModule = "Unit_QGM_MeshTree";
constexpr std::int32_t kDefaultColor = 0x808080;

// Starts a box that any corner widens.
TOutbox EmptyBox() {
  // The box starts inside out, so the first real box replaces both corners. Callers must not hand
  // it out untouched; they return zeros when nothing was added.
  TOutbox Box{};
  for (int I = 0; I < 3; ++I) {
    Box.Lower[I] = 1e20f;
    Box.Upper[I] = -1e20f;
  }
  return Box;
}

// Both corners of Other are compared, so swapped ones do no harm: 5 and 2 widen Box to 2..5. For
// the same reason an untouched EmptyBox must not be passed as Other, as it would stretch Box to
// -1e20..1e20.
void Widen(TOutbox& Box, const TOutbox& Other) {
  for (int I = 0; I < 3; ++I) {
    Box.Lower[I] = std::min({Box.Lower[I], Other.Lower[I], Other.Upper[I]});
    Box.Upper[I] = std::max({Box.Upper[I], Other.Lower[I], Other.Upper[I]});
  }
}

TOutbox MeshBox(TQGM_VirtualMesh* Mesh, const TMMatrix& Matrix) {
  TOutbox Box{};
  Mesh->GetOutbox(Box, &Matrix);
  return Box;
}

// Inheritance: the parent's entry wins at level 2, above the own level, or
// when there is no own entry.
TPropertyEntry* Inherit(TPropertyEntry* Own, const TQGM_PartGroup* Parent, std::int32_t Kind) {
  if (Parent == nullptr) return Own;
  // This call climbs further up, so the result is already the winner among all ancestors.
  TPropertyEntry* Inherited = Parent->GetProperty(Kind);
  if (Inherited == nullptr) return Own;
  // With equal levels below 2 the own entry stays: own 1 against parent 1 keeps the own one, own 0
  // against parent 1 takes the parent's, and own 2 against parent 2 also takes the parent's.
  if (Own == nullptr || Inherited->Level == 2 || Own->Level < Inherited->Level) return Inherited;
  return Own;
}

}  // namespace

// ---------------------------------------------------------------------------
// Outbox cache

const TOutbox* TQGM_MeshOutboxCache::Lookup(const TUUID* UUID, const TMMatrix* Matrix) const {
  LUM_ASSERT(UUID != nullptr && Matrix != nullptr, kModule);
  auto It = _entries.find(UUID->ToHex());
  if (It == _entries.end()) return nullptr;
  // A NaN distance is no hit.
  if (!(It->second.Matrix.DistanceTo(*Matrix) < 1e-6f)) return nullptr;
  // Points into the map: a later Store for the same UUID changes what the caller sees, which is
  // why GetMeshOutbox copies the box.
  return &It->second.Box;
}

void TQGM_MeshOutboxCache::Store(const TUUID* UUID, const TMMatrix* Matrix, const TOutbox& Box) {
  LUM_ASSERT(UUID != nullptr && Matrix != nullptr, kModule);
  _entries[UUID->ToHex()] = TEntry{*Matrix, Box};
}

// ---------------------------------------------------------------------------
// Part

TQGM_Part::TQGM_Part(TQGM_PartGroup* Group, TQGM_MeshManagerEntry* MeshEntry, const TUUID* UUID, bool ComputeOutbox,
                     const TMMatrix* Matrix)
    : _id(TInternalIDGenerator::NextID()), _group(Group) {
  LUM_ASSERT(Group != nullptr && MeshEntry != nullptr, kModule);
  if (UUID != nullptr)
    _uuid.Assign(UUID);
  else
    _uuid.Assign(TUUID::CreateNew().get());
  if (Matrix != nullptr) _matrix = *Matrix;
  TQGM_VirtualMesh* Mesh = MeshEntry->GetMesh();
  HasOwnColours = Mesh->GetInformation(2) != nullptr || Mesh->GetInformation(7) != nullptr ||
                  Mesh->GetInformation(1) != nullptr;
  // Must come before the updates below, which reach the mesh through _meshEntry.
  _meshEntry.reset(MeshEntry->AddRef());
  // When this is skipped the caches hold zeros and are not marked stale, so the getters return
  // zeros until an Update call or a matrix change.
  if (ComputeOutbox) {
    UpdateVolumeAndArea();
    UpdateOutbox();
  }
}

TQGM_Part::~TQGM_Part() {
  // The handler would otherwise keep listing an entry whose part is gone.
  if (TreeEntry != nullptr && TreeEntry->GetHandler() != nullptr) TreeEntry->GetHandler()->RemoveEntry(TreeEntry);
}

TModuleOption* TQGM_Part::FindModuleOption(const std::string& ModuleID) const {
  return ModuleOptions ? ModuleOptions->FindOption(ModuleID) : nullptr;
}

void TQGM_Part::UpdateOutbox() { RefreshBox(); }

void TQGM_Part::UpdateVolumeAndArea() { RefreshVolumeAndArea(); }

void TQGM_Part::RefreshBox() const {
  // Runs from const getters, hence the mutable fields. The stale flag is cleared last, so an
  // exception from the mesh walk leaves the box due for another try.
  _outbox = MeshBox(GetMesh(), _matrix);
  for (int I = 0; I < 3; ++I) _centre[I] = (_outbox.Lower[I] + _outbox.Upper[I]) / 2;
  _boxStale = false;
}

void TQGM_Part::RefreshVolumeAndArea() const {
  GetMesh()->CalcVolumeAndArea(_volume, _area, &_matrix);
  _volumeStale = false;
}

void TQGM_Part::SetMatrix(const TMMatrix* M) {
  LUM_ASSERT(M != nullptr, kModule);
  // Unlike MoveBy, this does not consult LockFlags, so a locked part takes the new matrix as well.
  _matrix = *M;
  _boxStale = _volumeStale = true;
  NotifyChanged();
}

void TQGM_Part::MoveBy(float Dx, float Dy, float Dz) {
  if (!IsMovable()) return;
  // Multiplying on the left applies the shift after the existing matrix, so the distances count
  // along the platform's axes and not the part's rotated ones. Volume and area do not change under
  // a shift, so their flag is left alone.
  _matrix.MultiplyLeft(TMMatrix::CreateTranslation(Dx, Dy, Dz));
  if (_boxStale) {  // the next read computes the box at the new place
    NotifyChanged();
    return;
  }
  // A box of 10..30 with centre 20 moved by 5 becomes 15..35 with centre 25, without a walk over
  // the mesh.
  const float D[3] = {Dx, Dy, Dz};
  for (int I = 0; I < 3; ++I) {
    _outbox.Lower[I] += D[I];
    _outbox.Upper[I] += D[I];
    _centre[I] += D[I];
  }
  NotifyChanged();
}

// Does not report the change itself; Transform does that once after all parts are done.
void TQGM_Part::ApplyMatrix(const TMMatrix& M) {
  _matrix.MultiplyLeft(M);
  _boxStale = _volumeStale = true;
}

TPropertyEntry* TQGM_Part::GetProperty(std::int32_t Kind) const {
  return Inherit(Properties.Find(Kind), _group, Kind);
}

std::int32_t TQGM_Part::GetColor() const {
  // The cast also turns a missing entry into null, so both cases end in the default colour.
  auto* Entry = dynamic_cast<TPropertyEntryColor*>(GetProperty(1));
  return Entry != nullptr ? Entry->Color : kDefaultColor;
}

void TQGM_Part::NotifyChanged() { _group->GetPlatform()->SetChanged(); }

TQGM_PartGroup* TQGM_Part::GetRigidGroup() const { return _group->GetOutermostRigidGroup(); }

// ---------------------------------------------------------------------------
// Group

TQGM_PartGroup::TQGM_PartGroup(TQGM_BuildPlatform* Platform, TQGM_PartGroup* Parent)
    : _id(TInternalIDGenerator::NextID()), _platform(Platform), _parent(Parent) {
  LUM_ASSERT(Platform != nullptr, kModule);
}

// RemovePart also erases the part from _parts, which is what ends the loop. Subgroups do the same
// in their own destructors, so the platform and its part list must still be alive here.
TQGM_PartGroup::~TQGM_PartGroup() {
  while (!_parts.empty()) _platform->RemovePart(_parts.back());
  _groups.clear();
  if (TreeEntry != nullptr && TreeEntry->GetHandler() != nullptr) TreeEntry->GetHandler()->RemoveEntry(TreeEntry);
}

TQGM_Part* TQGM_PartGroup::GetPart(std::int32_t Index) const {
  if (Index < 0 || Index >= GetPartCount()) throw EGeneralException("invalid array index");
  return _parts[static_cast<std::size_t>(Index)];
}

TQGM_PartGroup* TQGM_PartGroup::GetGroup(std::int32_t Index) const {
  if (Index < 0 || Index >= GetGroupCount()) throw EGeneralException("invalid array index");
  return _groups[static_cast<std::size_t>(Index)].get();
}

TQGM_PartGroup* TQGM_PartGroup::AddGroup() {
  _groups.push_back(std::make_unique<TQGM_PartGroup>(_platform, this));
  return _groups.back().get();
}

TQGM_Part* TQGM_PartGroup::AddPart(TQGM_MeshManagerEntry* MeshEntry, const std::string& Name, std::int32_t Colour,
                                   bool ComputeOutbox, const TUUID* UUID, const TMMatrix* Matrix) {
  LUM_ASSERT(MeshEntry != nullptr, kModule);
  // Constructed before a part number is drawn, so a failing constructor uses up no number.
  auto Owned = std::make_unique<TQGM_Part>(this, MeshEntry, UUID, ComputeOutbox, Matrix);
  TQGM_Part* Part = Owned.get();
  Part->Name = Name;
  // The cast relies on GetOrCreate building a TPropertyEntryColor for kind 1; kind 5 below depends
  // on the same pairing.
  static_cast<TPropertyEntryColor*>(Part->Properties.GetOrCreate(1))->Color = Colour;
  Part->Properties.GetOrCreate(3);
  static_cast<TPropertyEntryPartNumber*>(Part->Properties.GetOrCreate(5))->PartNumber = _platform->NextPartNumber();
  // Ownership goes to the platform; the group keeps only the plain pointer.
  _platform->_parts.push_back(std::move(Owned));
  _parts.push_back(Part);
  return Part;
}

TPropertyEntry* TQGM_PartGroup::GetProperty(std::int32_t Kind) const {
  return Inherit(Properties.Find(Kind), _parent, Kind);
}

TOutbox TQGM_PartGroup::GetOutbox() const {
  TOutbox Box{};
  bool First = true;
  auto Add = [&](const TOutbox& Other) {
    // The first box is copied, because widening the initial zeros would pull the union to the
    // origin.
    if (First)
      Box = Other;
    else
      Widen(Box, Other);
    First = false;
  };
  for (const auto& Group : _groups) Add(Group->GetOutbox());
  for (const TQGM_Part* Part : _parts) Add(Part->GetOutbox());
  return Box;
}

std::int32_t TQGM_PartGroup::CountMarkedParts() const {
  std::int32_t Count = 0;
  for (const auto& Group : _groups) Count += Group->CountMarkedParts();
  for (const TQGM_Part* Part : _parts) Count += Part->Marked ? 1 : 0;
  return Count;
}

void TQGM_PartGroup::MoveBy(float Dx, float Dy, float Dz) {
  for (const auto& Group : _groups) Group->MoveBy(Dx, Dy, Dz);
  // Each part checks its own lock, so locked parts stay behind while the rest of the group moves.
  for (TQGM_Part* Part : _parts) Part->MoveBy(Dx, Dy, Dz);
}

void TQGM_PartGroup::Transform(const TMMatrix* M) {
  LUM_ASSERT(M != nullptr, kModule);
  for (const auto& Group : _groups) Group->Transform(M);
  // Locked parts are transformed too, since ApplyMatrix has no lock check.
  for (TQGM_Part* Part : _parts) Part->ApplyMatrix(*M);
  _platform->SetChanged();
}

void TQGM_PartGroup::AddToMeshContainer(TMeshContainer* Container) const {
  LUM_ASSERT(Container != nullptr, kModule);
  for (const auto& Group : _groups) Group->AddToMeshContainer(Container);
  for (const TQGM_Part* Part : _parts)
    Container->AddEntry(Part->GetUUID(), Part->GetMeshEntry(), &Part->GetMatrix())->SetColor(Part->GetColor());
}

TQGM_PartGroup* TQGM_PartGroup::GetOutermostRigidGroup() {
  // The root answers null before its own flag is looked at, so marking the root Rigid has no
  // effect. Asking the parent first makes the outermost group win: with root > A (rigid) > B > C
  // (rigid), a call on C returns A.
  if (_parent == nullptr) return nullptr;
  if (TQGM_PartGroup* Outer = _parent->GetOutermostRigidGroup()) return Outer;
  return Rigid ? this : nullptr;
}

// ---------------------------------------------------------------------------
// Platform

TQGM_BuildPlatform::TQGM_BuildPlatform()
    : _id(TInternalIDGenerator::NextID()), _rootGroup(std::make_unique<TQGM_PartGroup>(this, nullptr)) {
  const char* const Keys[3] = {"slices_x", "slices_y", "slices_z"};
  // Colours are read once, here; a later configuration change does not reach platforms that
  // already exist.
  const TColorManager& Colors = GetConfigHandler().ColorManager;
  for (int I = 0; I < 3; ++I) {
    TOGLlightRecord& Light = Lights[I];
    Light.KindFlag = 1;
    Light.Position[I] = -1;
    TVector3f Colour;
    RGBToColorVector(static_cast<std::uint32_t>(Colors.GetColor(Keys[I])), Colour);
    for (int C = 0; C < 3; ++C) Light.Colour[C] = Colour[C];
  }
}

TQGM_BuildPlatform::~TQGM_BuildPlatform() {
  // Group destructors call RemovePart, which searches _parts, so the tree has to go before that
  // list.
  _rootGroup.reset();
  _parts.clear();
}

TQGM_Part* TQGM_BuildPlatform::GetPart(std::int32_t Index) const {
  if (Index < 0 || Index >= GetPartCount()) throw EGeneralException("invalid array index");
  return _parts[static_cast<std::size_t>(Index)].get();
}

void TQGM_BuildPlatform::RemovePart(TQGM_Part* Part) {
  LUM_ASSERT(Part != nullptr, kModule);
  // Searching from the end suits the group destructor, which removes its newest part first. A part
  // that is not found is silently ignored.
  for (auto It = _parts.rbegin(); It != _parts.rend(); ++It) {
    if (It->get() != Part) continue;
    auto& GroupParts = Part->GetGroup()->_parts;
    // Done while the part still exists, because its group is reached through it.
    GroupParts.erase(std::remove(GroupParts.begin(), GroupParts.end(), Part), GroupParts.end());
    // A reverse iterator's base is one element further on, hence the extra step: for the last of
    // three parts, It.base() is the end, while std::next(It).base() is index 2.
    _parts.erase(std::next(It).base());
    return;
  }
}

TOutbox TQGM_BuildPlatform::GetPartsOutbox(bool MarkedOnly, bool PackableOnly) const {
  TOutbox Box = EmptyBox();
  bool Any = false;
  for (const auto& Part : _parts) {
    if ((MarkedOnly && !Part->Marked) || (PackableOnly && !Part->Packable)) continue;
    Widen(Box, Part->GetOutbox());
    Any = true;
  }
  if (Any) return Box;
  // When no part passes the filters, all parts are measured instead, for example when nothing is
  // marked. The second call has both filters off, so it cannot recurse again.
  if (!_parts.empty() && (MarkedOnly || PackableOnly)) return GetPartsOutbox(false, false);
  return TOutbox{};
}

TOutbox TQGM_BuildPlatform::GetMeshOutbox(bool MarkedOnly) {
  TOutbox Box = EmptyBox();
  bool Any = false;
  for (const auto& Part : _parts) {
    if (MarkedOnly && !Part->Marked) continue;
    // Keyed by UUID and checked against the matrix, so a part that has moved misses, is measured
    // again and replaces its old box.
    const TOutbox* Cached = _meshOutboxCache.Lookup(Part->GetUUID(), &Part->GetMatrix());
    TOutbox PartBox{};
    if (Cached != nullptr) {
      PartBox = *Cached;
    } else {
      PartBox = MeshBox(Part->GetMesh(), Part->GetMatrix());
      _meshOutboxCache.Store(Part->GetUUID(), &Part->GetMatrix(), PartBox);
    }
    Widen(Box, PartBox);
    Any = true;
  }
  // No fallback to all parts here, unlike GetPartsOutbox: with nothing marked the result is zeros.
  return Any ? Box : TOutbox{};
}

// ---------------------------------------------------------------------------
// Handler

TQGM_PlatformHandler::TQGM_PlatformHandler() {
  // The list is still empty, so this call creates the platform.
  TQGM_BuildPlatform* Default = GetPlatform(nullptr);
  _activePlatforms.push_back(Default);
  _defaultPlatformID = Default->GetID();
}

TQGM_BuildPlatform* TQGM_PlatformHandler::GetPlatformAt(std::int32_t Index) const {
  if (Index < 0 || Index >= GetPlatformCount()) throw EGeneralException("invalid array index");
  return _platforms[static_cast<std::size_t>(Index)].get();
}

TQGM_BuildPlatform* TQGM_PlatformHandler::FindPlatform(const TUUID* UUID) const {
  LUM_ASSERT(UUID != nullptr, kModule);
  for (const auto& Platform : _platforms)
    if (Platform->UUID.Equals(UUID)) return Platform.get();
  return nullptr;
}

TQGM_BuildPlatform* TQGM_PlatformHandler::GetPlatform(const TUUID* UUID) {
  const TUUID Nil;
  const TUUID* Key = UUID != nullptr ? UUID : &Nil;
  if (TQGM_BuildPlatform* Found = FindPlatform(Key)) return Found;
  // Platforms are held by pointer, so the addresses in the id map and in the active list survive
  // growth of this vector.
  _platforms.push_back(std::make_unique<TQGM_BuildPlatform>());
  TQGM_BuildPlatform* Platform = _platforms.back().get();
  Platform->UUID.Assign(Key);
  // Only the id is indexed, as it is fixed at construction; the UUID is a public field, so
  // FindPlatform compares the current values.
  _platformsByID[Platform->GetID()] = Platform;
  return Platform;
}

TQGM_BuildPlatform* TQGM_PlatformHandler::FindPlatformByID(std::int32_t ID) const {
  auto It = _platformsByID.find(ID);
  return It != _platformsByID.end() ? It->second : nullptr;
}
