/*
 * Keeps the placements of parts and their stored boxes in step while parts or whole groups move.
 * Work on a subtree runs through ForEachPart, which recurses into the sub-groups and then visits
 * the group's own parts. A general matrix recomputes the boxes from the mesh, while a plain shift
 * just moves them. Matrix is a public field, so code that writes it directly must call
 * UpdateOutbox afterwards.
 */
#include "Unit_QGM_PartTree.h"

#include <algorithm>

#include "Unit_Assert.h"

namespace {

constexpr const char* kUnit = "Unit_QGM_PartTree";

// The first box replaces the zero box instead of joining it; otherwise a part from 5 to 8 would
// give 0 to 8.
void UniteFirst(TOutbox& Box, const TOutbox& Other, bool& First) {
  if (First) {
    Box = Other;
    First = false;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    Box.Lower[i] = std::min(Box.Lower[i], Other.Lower[i]);
    Box.Upper[i] = std::max(Box.Upper[i], Other.Upper[i]);
  }
}

}  // namespace

namespace scanline {

TQGM_Part::TQGM_Part(std::int32_t ID, TQGM_MeshManagerEntry* MeshEntry, const TMMatrix& M, bool ComputeOutbox)
    : Matrix(M), _id(ID) {
  LUM_ASSERT(MeshEntry != nullptr, kUnit);
  _meshEntry.reset(MeshEntry->AddRef());
  if (ComputeOutbox) UpdateOutbox();
}

void TQGM_Part::SetSupport(TQGM_MeshManagerEntry* SupportEntry) {
  // AddRef runs before reset drops the old entry, so setting the same entry again cannot release
  // its last reference.
  _supportEntry.reset(SupportEntry != nullptr ? SupportEntry->AddRef() : nullptr);
  UpdateOutbox();
}

void TQGM_Part::UpdateOutbox() {
  _meshEntry->GetMesh()->GetOutbox(Outbox, &Matrix);
  Center = TOutboxFunctons::Center(Outbox);
  // Clears the box of a support that has been removed.
  SupportOutbox = TOutbox{};
  if (_supportEntry) _supportEntry->GetMesh()->GetOutbox(SupportOutbox, &Matrix);
}

void TQGM_Part::Translate(float Dx, float Dy, float Dz) {
  if (MoveLock) return;
  Matrix.MultiplyLeft(TMMatrix::CreateTranslation(Dx, Dy, Dz));
  TOutboxFunctons::TranslateXYZ(Outbox, Dx, Dy, Dz);
  if (_supportEntry) TOutboxFunctons::TranslateXYZ(SupportOutbox, Dx, Dy, Dz);
  Center[0] += Dx;
  Center[1] += Dy;
  Center[2] += Dz;
}

TQGM_PartGroup* TQGM_Part::GetPackingGroup() const {
  TQGM_PartGroup* Found = nullptr;
  // Overwriting Found on the way up makes the outer of two nested flagged groups win; the root
  // ends the loop unexamined.
  for (TQGM_PartGroup* G = _group; G != nullptr && G->GetParent() != nullptr; G = G->GetParent())
    if (G->PackedAsOne) Found = G;
  return Found;
}

TQGM_Part* TQGM_PartGroup::AddPart(std::unique_ptr<TQGM_Part> Part) {
  LUM_ASSERT(Part != nullptr, kUnit);
  Part->_group = this;
  _parts.push_back(std::move(Part));
  return _parts.back().get();
}

TQGM_PartGroup* TQGM_PartGroup::AddGroup(std::int32_t ID) {
  _groups.push_back(std::make_unique<TQGM_PartGroup>(ID));
  _groups.back()->_parent = this;
  return _groups.back().get();
}

template <class F>
void TQGM_PartGroup::ForEachPart(F&& Visit) const {
  for (const auto& G : _groups) G->ForEachPart(Visit);
  for (const auto& P : _parts) Visit(*P);
}

// MoveLock is not consulted here, unlike in Translate.
void TQGM_PartGroup::ApplyMatrix(const TMMatrix& M) {
  ForEachPart([&](TQGM_Part& P) {
    P.Matrix.MultiplyLeft(M);
    P.UpdateOutbox();
  });
}

void TQGM_PartGroup::Translate(float Dx, float Dy, float Dz) {
  ForEachPart([&](TQGM_Part& P) { P.Translate(Dx, Dy, Dz); });
}

void TQGM_PartGroup::GetOutbox(TOutbox& Box) const {
  Box = TOutbox{};
  bool First = true;
  // Reads the stored boxes, so they must be up to date.
  ForEachPart([&](const TQGM_Part& P) { UniteFirst(Box, P.Outbox, First); });
}

void TQGM_PartGroup::AddToMeshContainer(TMeshContainer* Container) const {
  LUM_ASSERT(Container != nullptr, kUnit);
  ForEachPart([&](const TQGM_Part& P) {
    TMeshContainerEntry* E = Container->AddEntry(nullptr, P.GetMeshEntry(), &P.Matrix);
    if (P.GetSupportEntry() != nullptr) E->SetSupport(P.GetSupportEntry(), &P.Matrix);
  });
}

}  // namespace scanline
