/*
 * Groups parts that are copies of one another up to a turn about z and a shift, so that work done
 * for a first member can serve the rest. AddPart looks up the class list of the part's mesh entry,
 * asks its classes in order, and files the part in the first one that matches or opens a new
 * class. Matching looks at a class's first member alone, so small deviations do not add up along a
 * chain of members.
 */
#include "Unit_QGM_MeshTreeClassification.h"

#include <cmath>

#include "Unit_Assert.h"

using scanline::TQGM_Part;
using scanline::TQGM_PartGroup;

namespace {

constexpr const char* kUnit = "Unit_QGM_MeshTreeClassification";
constexpr double kScaleTolerance = 1e-6;

// A NaN value compares false and so counts as not near.
bool Near(float Value, double Target) { return std::fabs(static_cast<double>(Value) - Target) <= kScaleTolerance; }

}  // namespace

TQGM_BuildPlatformClassificationClassEntry::TQGM_BuildPlatformClassificationClassEntry(TQGM_Part* Part,
                                                                                       const TMMatrix* Relative)
    : EntryPart(Part) {
  LUM_ASSERT(Part != nullptr, kUnit);
  LUM_ASSERT(Relative != nullptr, kUnit);
  RelativeMatrix = *Relative;
}

TQGM_BuildPlatformClassificationClassEntry* TQGM_BuildPlatformClassificationClass::AddPart(TQGM_Part* Part) {
  LUM_ASSERT(Part != nullptr, kUnit);
  TMMatrix Relative;
  if (!_entries.empty()) {
    // Forms Part x inverse(First): with the first member shifted to x = 10 and a copy to x = 25,
    // the relative matrix is a shift by 15.
    Relative = TMMatrix::Inverted(_entries.front()->EntryPart->Matrix);
    Relative.MultiplyLeft(Part->Matrix);
  }
  _entries.push_back(std::make_unique<TQGM_BuildPlatformClassificationClassEntry>(Part, &Relative));
  return _entries.back().get();
}

bool TQGM_BuildPlatformClassificationClass::Matches(const TQGM_Part* Part) const {
  if (_entries.empty() || Part == nullptr) return false;
  const TQGM_Part* First = _entries.front()->EntryPart;
  if (First->GetMeshEntry() != Part->GetMeshEntry()) return false;
  TVector3f Translation, Scale;
  float Angle = 0.0f;
  if (!First->Matrix.GetPlanarMotion(Part->Matrix, Translation, Scale, Angle)) return false;
  // A scale off 1 means stretching and a lone -1 means mirroring, so neither is a copy. A turn of
  // 120 degrees arrives as -60 degrees with scales (-1, -1, 1) and is accepted.
  if (!Near(Scale[2], 1.0)) return false;
  // The decomposition takes the angle from an arc tangent, so a turn beyond a
  // quarter about z comes out as the opposite turn with x and y scales of -1.
  return (Near(Scale[0], 1.0) && Near(Scale[1], 1.0)) || (Near(Scale[0], -1.0) && Near(Scale[1], -1.0));
}

TQGM_BuildPlatformClassificationClassList::TQGM_BuildPlatformClassificationClassList(TQGM_MeshManagerEntry* Entry)
    : MeshEntry(Entry) {
  LUM_ASSERT(Entry != nullptr, kUnit);
}

void TQGM_BuildPlatformClassificationClassList::AddClass(TQGM_BuildPlatformClassificationClass* Class) {
  LUM_ASSERT(Class != nullptr && Class->EntryCount() > 0, kUnit);
  LUM_ASSERT(Class->GetEntry(0)->EntryPart->GetMeshEntry() == MeshEntry, kUnit);
  _classes.push_back(Class);
}

TQGM_BuildPlatformClassificationClassList* TQGM_BuildPlatformClassification::FindClassList(
    const TQGM_MeshManagerEntry* MeshEntry) const {
  // Searching from the back lets the newest list win: after a NewClass call, later parts of that
  // mesh are compared with the new list only.
  for (auto It = _classLists.rbegin(); It != _classLists.rend(); ++It)
    if ((*It)->MeshEntry == MeshEntry) return It->get();
  return nullptr;
}

TQGM_BuildPlatformClassificationClass* TQGM_BuildPlatformClassification::OpenClass(
    TQGM_Part* Part, TQGM_BuildPlatformClassificationClassList* List) {
  _classes.push_back(std::make_unique<TQGM_BuildPlatformClassificationClass>());
  TQGM_BuildPlatformClassificationClass* C = _classes.back().get();
  // The class needs its first member before AddClass, which asserts on that member's mesh entry.
  C->AddPart(Part);
  if (List == nullptr) {
    _classLists.push_back(std::make_unique<TQGM_BuildPlatformClassificationClassList>(Part->GetMeshEntry()));
    List = _classLists.back().get();
  }
  List->AddClass(C);
  return C;
}

TQGM_BuildPlatformClassificationClass* TQGM_BuildPlatformClassification::AddPart(TQGM_Part* Part, bool NewClass) {
  LUM_ASSERT(Part != nullptr, kUnit);
  LUM_ASSERT(Part->GetMeshEntry() != nullptr, kUnit);
  TQGM_BuildPlatformClassificationClassList* List = NewClass ? nullptr : FindClassList(Part->GetMeshEntry());
  if (List != nullptr)
    for (std::int32_t i = 0; i < List->ClassCount(); ++i) {
      TQGM_BuildPlatformClassificationClass* C = List->GetClass(i);
      if (C->Matches(Part)) {
        C->AddPart(Part);
        return C;
      }
    }
  return OpenClass(Part, List);
}
