/*
 * Gives each face a group id and keeps the table that turns ids into names. The table is saved and
 * loaded as XML, and CreateEmpty uses that same form to hand it to a new information. Ids are
 * local to one information: AppendFrom matches groups by name and records old id to new id, then
 * CopyFaceFrom applies that translation, so the append has to come first. AddGroup and LoadGroups
 * both keep _nextId above the ids in the table, so a new group cannot overwrite an old one.
 */
#include "Unit_QGM_MeshInformation_FaceGroups.h"

#include "Unit_FastMemoryStream.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation_FaceGroups";
}  // namespace

bool QGM_RegisterFaceGroupsKind() {
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_FaceGroups::ClassKind(), [](std::int32_t FaceCount) {
    return new TQGM_MeshInformation_FaceGroups(FaceCount);
  });
  return true;
}

TQGM_MeshInformation_FaceGroups::TQGM_MeshInformation_FaceGroups(std::int32_t FaceCount)
    : TQGM_RecordInformation(FaceCount) {}

std::int32_t TQGM_MeshInformation_FaceGroups::FindGroup(const std::string& Name) const {
  std::int32_t Found = -1;
  for (const auto& [Id, GroupName] : _names) {
    // There is no early exit because loading can file one name under several ids. With the same
    // name at 2 and 5 the result is 5.
    if (GroupName == Name) Found = Id;
  }
  return Found;
}

std::int32_t TQGM_MeshInformation_FaceGroups::AddGroup(const std::string& Name) {
  const std::int32_t Found = FindGroup(Name);
  if (Found != -1) return Found;
  // Stops before the increment below could overflow, so the highest id ever handed out is
  // INT32_MAX - 1.
  if (_nextId == INT32_MAX) throw EGeneralException("face groups: no free group id");
  _names[_nextId] = Name;
  return _nextId++;
}

bool TQGM_MeshInformation_FaceGroups::GetGroupName(std::int32_t Id, std::string& Name) const {
  const auto It = _names.find(Id);
  if (It == _names.end()) return false;
  Name = It->second;
  return true;
}

std::string TQGM_MeshInformation_FaceGroups::XMLText() const {
  TXMLFile Document;
  Document.Root->Name = "facegroupregion";
  // The map yields ids in ascending order, so an unchanged table gives the same text each time.
  // GetStreamSize relies on this when it announces the length that WriteToStream will produce.
  for (const auto& [Id, Name] : _names) {
    TXMLNode* Map = Document.Root->AddChild("facegroupmap");
    Map->SetAttributeInt("group_id", Id);
    Map->SetAttribute("group_uuid", Name);
  }
  return Document.SaveToString(true);
}

void TQGM_MeshInformation_FaceGroups::BuildXML(TStream* Stream) const {
  LUM_ASSERT(Stream != nullptr, kModule);
  const std::string Text = XMLText();
  Stream->WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

void TQGM_MeshInformation_FaceGroups::LoadGroups(const TXMLNode* Root) {
  for (std::int32_t i = 0; i < Root->ChildCount(); ++i) {
    const TXMLNode* Child = Root->GetChild(i);
    if (!Child->HasAttribute("group_id") || !Child->HasAttribute("group_uuid")) continue;
    const std::int32_t Id = Child->GetAttributeInt("group_id");
    // The next id must stay above every id and below the int32 limit.
    if (Id == INT32_MAX) throw EGeneralException("face groups: group id out of range");
    // Loading merges into the table: an id already present takes the new name, and other groups
    // stay. With a next id of 3, reading id 7 raises it to 8, while reading id 2 leaves it alone.
    _names[Id] = Child->GetAttribute("group_uuid");
    if (Id >= _nextId) _nextId = Id + 1;
  }
}

void TQGM_MeshInformation_FaceGroups::LoadGroupsXML(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  const std::int64_t Size = Stream->Size() - Stream->Position();
  // Takes everything from the current position to the end, and nothing left means no groups. The
  // parsed document lives until the end of this statement, long enough for LoadGroups to copy the
  // names out of it.
  if (Size > 0) LoadGroups(QGM_ReadXMLBytes(Stream, Size)->Root.get());
}

void TQGM_MeshInformation_FaceGroups::AppendFrom(TQGM_MeshInformation* Source) {
  auto* From = dynamic_cast<TQGM_MeshInformation_FaceGroups*>(Source);
  LUM_ASSERT(From != nullptr, kModule);
  // Only the last appended source has a translation, so its faces must be copied before another is
  // appended.
  _translation.clear();
  const std::map<std::int32_t, std::string> Names = From->_names;  // Source may be this information
  for (const auto& [Id, Name] : Names) {
    // If the source has 1 = "a" and 2 = "b" and this table has only 1 = "b", then "a" becomes the
    // new id 2 and the translation is 1 to 2, 2 to 1. Negative ids get no entry, so faces carrying
    // them are copied with group 0.
    if (Id >= 0 && Id < From->_nextId) _translation[Id] = AddGroup(Name);
  }
}

void TQGM_MeshInformation_FaceGroups::SetFaceDefault(std::int32_t Face) {
  if (TQGM_FaceGroupRecord* R = GetRecord(Face)) *R = {0, 0, 0};
}

void TQGM_MeshInformation_FaceGroups::CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source,
                                                   std::int32_t SourceFace) {
  TQGM_FaceGroupRecord* R = CopyRecord<TQGM_MeshInformation_FaceGroups>(Face, Source, SourceFace);
  // A copy within this information keeps its group: the translation only
  // maps the ids of appended informations.
  if (R == nullptr || Source == this) return;
  const auto It = _translation.find(R->GroupId);
  // Only the group id is translated; tag and element stay as copied.
  R->GroupId = It != _translation.end() ? It->second : 0;
}

TQGM_MeshInformation* TQGM_MeshInformation_FaceGroups::CreateEmpty(std::int32_t FaceCount) {
  // Held by a smart pointer until the end, so an exception while the table is loaded does not leak
  // the object. The translation is not passed on.
  auto Info = std::make_unique<TQGM_MeshInformation_FaceGroups>(FaceCount);
  const std::string Text = XMLText();
  TFastMemoryStream Form;
  Form.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  // LoadGroupsXML reads from the current position, so without the rewind it would find no bytes
  // and load no groups.
  Form.SetPosition(0);
  Info->LoadGroupsXML(&Form);
  return Info.release();
}

std::int64_t TQGM_MeshInformation_FaceGroups::GetStreamSize() {
  return QGM_FACE_GROUPS_HEADER_SIZE + static_cast<std::int64_t>(XMLText().size()) +
         GetContainer()->GetStreamSize();
}

void TQGM_MeshInformation_FaceGroups::WriteToStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  const std::string Text = XMLText();
  unsigned char Header[QGM_FACE_GROUPS_HEADER_SIZE] = {};
  QGM_PutField<std::uint32_t>(Header, 0, QGM_FACE_GROUPS_SIGN);
  QGM_PutField<std::uint32_t>(Header, 4, 1);
  // The offset counts from the start of this form: a container of 1000 bytes puts the XML at 1112.
  QGM_PutField<std::int64_t>(Header, 12, QGM_FACE_GROUPS_HEADER_SIZE + GetContainer()->GetStreamSize());
  QGM_PutField<std::int64_t>(Header, 20, static_cast<std::int64_t>(Text.size()));
  Stream->WriteBuffer(Header, sizeof(Header));
  // The container must come before the text, because ReadFromStream goes straight from one to the
  // other without seeking.
  GetContainer()->WriteToStream(Stream);
  Stream->WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

void TQGM_MeshInformation_FaceGroups::ReadFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  unsigned char Header[QGM_FACE_GROUPS_HEADER_SIZE];
  Stream->ReadBuffer(Header, sizeof(Header));
  if (QGM_GetField<std::uint32_t>(Header, 0) != QGM_FACE_GROUPS_SIGN) return;
  const std::int64_t Size = QGM_GetField<std::int64_t>(Header, 20);
  GetContainer()->ReadFromStream(Stream);
  // The stored groups are added to the table already here, as in LoadGroups; they do not replace
  // it.
  if (Size > 0) LoadGroups(QGM_ReadXMLBytes(Stream, Size)->Root.get());
}

void TQGM_MeshInformation_FaceGroups::SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup,
                                                const TQGM_BarycentricPosition&, const TQGM_BarycentricPosition&,
                                                const TQGM_BarycentricPosition&) {
  // A group belongs to the whole face, so each part gets the old record and the positions are not
  // needed.
  RestoreBackedUp(Face, Backup);
}

void TQGM_MeshInformation_FaceGroups::InitNewFace(TQGM_Face* FaceRecord) {
  // A face without neighbours gets -1 and not the default 0. AppendFrom files no negative ids, so
  // copying such a face into another information gives it group 0.
  TakeLastNeighbourRecord(FaceRecord, {-1, -1, -1});
}

float TQGM_MeshInformation_FaceGroups::GetFaceValue(std::int32_t Face) {
  // Tells only whether the face has a record; the group id does not affect it, so a face in group
  // 0 also gives 1.
  return GetRecord(Face) != nullptr ? 1.0f : 0.0f;
}

bool TQGM_MeshInformation_FaceGroups::CornersEqual(std::int32_t FaceA, std::int32_t, std::int32_t FaceB,
                                                   std::int32_t) {
  return RecordsEqual(FaceA, FaceB);
}
