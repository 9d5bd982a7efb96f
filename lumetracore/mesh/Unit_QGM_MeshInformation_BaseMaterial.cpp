/*
 * Keeps a group id and an entry index for each face, plus a map of material groups that those ids
 * refer to. When faces come over from another mesh, AppendFrom must run first: it merges the
 * source's groups into this map and fills _translation, which CopyFaceFrom then uses to rewrite
 * the group id of each copied record. The translation lasts until the next AppendFrom, so a
 * source's faces have to be copied before another source is appended. Splitting and streaming work
 * on the records and leave the groups untouched.
 */
#include "Unit_QGM_MeshInformation_BaseMaterial.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation_BaseMaterial";
}  // namespace

bool QGM_RegisterBaseMaterialKind() {
  // Registering again simply replaces the maker with an equal one; the maker handed back is
  // dropped here.
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_BaseMaterial::ClassKind(), [](std::int32_t FaceCount) {
    return new TQGM_MeshInformation_BaseMaterial(FaceCount);
  });
  return true;
}

// ---------------------------------------------------------------------------
// Group

void TQGM_MeshInformation_BaseMaterialGroup::AddEntry(const std::string& Name, std::uint32_t Color) {
  _entries.push_back(std::make_unique<TQGM_MeshInformation_BaseMaterialEntry>(Name, Color));
}

TQGM_MeshInformation_BaseMaterialEntry* TQGM_MeshInformation_BaseMaterialGroup::GetEntry(std::int32_t Index) const {
  // The test is made on the signed index, because a negative value cast to size_t would become a
  // huge position.
  if (Index < 0 || Index >= GetEntryCount()) return nullptr;
  return _entries[static_cast<std::size_t>(Index)].get();
}

bool TQGM_MeshInformation_BaseMaterialGroup::EqualEntries(const TQGM_MeshInformation_BaseMaterialGroup& Other) const {
  // Equal sizes must be established first, since the loop indexes both vectors with the same i.
  if (_entries.size() != Other._entries.size()) return false;
  for (std::size_t i = 0; i < _entries.size(); ++i) {
    if (_entries[i]->GetColor() != Other._entries[i]->GetColor() ||
        _entries[i]->GetName() != Other._entries[i]->GetName()) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Information

TQGM_MeshInformation_BaseMaterial::TQGM_MeshInformation_BaseMaterial(std::int32_t FaceCount)
    : TQGM_RecordInformation(FaceCount) {}

TQGM_MeshInformation_BaseMaterialGroup* TQGM_MeshInformation_BaseMaterial::GetGroup(std::int32_t Id) const {
  const auto It = _groups.find(Id);
  return It != _groups.end() ? It->second.get() : nullptr;
}

bool TQGM_MeshInformation_BaseMaterial::AddGroupWithID(std::int32_t Id) {
  if (_groups.count(Id) != 0) return false;
  _groups[Id] = std::make_unique<TQGM_MeshInformation_BaseMaterialGroup>(Id);
  return true;
}

void TQGM_MeshInformation_BaseMaterial::AppendFrom(TQGM_MeshInformation* Source) {
  auto* From = dynamic_cast<TQGM_MeshInformation_BaseMaterial*>(Source);
  LUM_ASSERT(From != nullptr, kModule);
  _translation.clear();
  std::vector<const TQGM_MeshInformation_BaseMaterialGroup*> SourceGroups;
  for (const auto& Entry : From->_groups) SourceGroups.push_back(Entry.second.get());
  for (const TQGM_MeshInformation_BaseMaterialGroup* S : SourceGroups) {
    std::int32_t Target = 0;
    bool Matched = false;
    // Groups added earlier in this call are searched too, so equal source groups collapse into
    // one: if 3 and 5 are equal and neither matches an own group, 3 is added and 5 is then mapped
    // to wherever 3 went.
    for (const auto& [Id, Own] : _groups) {
      if (Own->EqualEntries(*S)) {
        Target = Id;
        Matched = true;
        break;
      }
    }
    if (!Matched) {
      Target = S->GetId();
      if (!AddGroupWithID(Target)) {
        // With n groups, at most n of the ids 1..n + 1 are taken, so the search must succeed.
        // AddGroupWithID in the condition does the insertion, and its success ends the loop before
        // Target is incremented. With own ids 1, 2, 4 and source id 2, Last is 4 and Target stops
        // at 3.
        const std::int32_t Last = GetGroupCount() + 1;
        for (Target = 1; Target <= Last && !AddGroupWithID(Target); ++Target) {
        }
      }
      TQGM_MeshInformation_BaseMaterialGroup* Added = GetGroup(Target);
      LUM_ASSERT(Added != nullptr && Added->GetEntryCount() == 0, kModule);
      for (std::int32_t e = 0; e < S->GetEntryCount(); ++e) {
        Added->AddEntry(S->GetEntry(e)->GetName(), S->GetEntry(e)->GetColor());
      }
    }
    _translation[S->GetId()] = Target;
  }
}

void TQGM_MeshInformation_BaseMaterial::SetFaceDefault(std::int32_t Face) {
  if (TQGM_BaseMaterialRecord* R = GetRecord(Face)) *R = {0, 0};
}

void TQGM_MeshInformation_BaseMaterial::CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source,
                                                     std::int32_t SourceFace) {
  TQGM_BaseMaterialRecord* R = CopyRecord<TQGM_MeshInformation_BaseMaterial>(Face, Source, SourceFace);
  if (R == nullptr) return;
  // The entry index needs no translation, because the target group holds the same entries in the
  // same order. With 2 mapped to 3, record (2, 1) becomes (3, 1).
  const auto It = _translation.find(R->GroupId);
  R->GroupId = It != _translation.end() ? It->second : 0;
}

TQGM_MeshInformation* TQGM_MeshInformation_BaseMaterial::CreateEmpty(std::int32_t FaceCount) {
  // The new information starts with no groups and no translation, so faces copied into it before
  // an AppendFrom get group id 0.
  return new TQGM_MeshInformation_BaseMaterial(FaceCount);
}

std::int64_t TQGM_MeshInformation_BaseMaterial::GetStreamSize() { return GetContainer()->GetStreamSize(); }
void TQGM_MeshInformation_BaseMaterial::WriteToStream(TStream* Stream) { GetContainer()->WriteToStream(Stream); }
void TQGM_MeshInformation_BaseMaterial::ReadFromStream(TStream* Stream) { GetContainer()->ReadFromStream(Stream); }

void TQGM_MeshInformation_BaseMaterial::SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup,
                                                  const TQGM_BarycentricPosition&, const TQGM_BarycentricPosition&,
                                                  const TQGM_BarycentricPosition&) {
  // The positions are unused because the record holds nothing per corner. Without a backed-up area
  // for this kind, the face keeps its present record.
  RestoreBackedUp(Face, Backup);
}

float TQGM_MeshInformation_BaseMaterial::GetFaceValue(std::int32_t Face) {
  // A default record counts as well: the value tells whether a record exists, not whether a
  // material is set.
  return GetRecord(Face) != nullptr ? 1.0f : 0.0f;
}

bool TQGM_MeshInformation_BaseMaterial::CornersEqual(std::int32_t FaceA, std::int32_t, std::int32_t FaceB,
                                                     std::int32_t) {
  const TQGM_BaseMaterialRecord* A = GetRecord(FaceA);
  const TQGM_BaseMaterialRecord* B = GetRecord(FaceB);
  return A != nullptr && B != nullptr && A->EntryIndex == B->EntryIndex;
}
