// TQGM_MeshInformation_FaceGroups: every face in a named group (information
// kind 11), plus two further numbers per face.
//
// Record (12 bytes per face): group id (0 = none), tag, element; default
// (0, 0, 0). The group table maps ids to names; the next id is always above
// every id in it. Appending another mesh's information files its names here
// (a name already present keeps its own id) and copied faces carry their
// group id through that translation (0 when it has none).
// Stream form: a 112-byte header (sign 0x00B054A9, version 1, zero, the XML
// offset 112 + container size (int64) at 12, the XML size (int64) at 20,
// zeros), the record container, then the XML text "facegroupregion" /
// "facegroupmap" (group_id, group_uuid = the name). A form with another sign
// is skipped after its header. The stored XML size is not trusted: the text
// is read in pieces and a short read raises EGeneralException.
//
// Registered for kind 11 by QGM_RegisterFaceGroupsKind (called at library
// start). Threads: one thread at a time per information.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Unit_QGM_MeshInformation.h"

constexpr std::uint32_t QGM_FACE_GROUPS_SIGN = 0x00B054A9u;
constexpr std::uint32_t QGM_FACE_GROUPS_HEADER_SIZE = 112;

struct TQGM_FaceGroupRecord {
  std::int32_t GroupId;
  std::int32_t Tag;
  std::int32_t Element;
};

class TQGM_MeshInformation_FaceGroups : public TQGM_RecordInformation<TQGM_FaceGroupRecord> {
 public:
  static constexpr std::int32_t ClassKind() { return 11; }
  explicit TQGM_MeshInformation_FaceGroups(std::int32_t FaceCount);

  // The id of the last group (in ascending id order) named exactly Name; -1 when none.
  std::int32_t FindGroup(const std::string& Name) const;
  // FindGroup, or a new group under the next id (which then grows by one).
  std::int32_t AddGroup(const std::string& Name);
  // The name of Id; false when there is no such group.
  bool GetGroupName(std::int32_t Id, std::string& Name) const;
  std::int32_t GetGroupCount() const { return static_cast<std::int32_t>(_names.size()); }
  std::int32_t GetNextGroupId() const { return _nextId; }
  void BuildXML(TStream* Stream) const;
  // Files every child of the root that has "group_id" (a strict integer)
  // and "group_uuid"; the next id grows past every id read.
  void LoadGroupsXML(TStream* Stream);

  void AppendFrom(TQGM_MeshInformation* Source) override;
  void SetFaceDefault(std::int32_t Face) override;
  std::int32_t GetKind() const override { return ClassKind(); }
  void CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace) override;
  // Same group table, default records.
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override;
  std::int64_t GetStreamSize() override;
  void WriteToStream(TStream* Stream) override;
  void ReadFromStream(TStream* Stream) override;
  void SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup, const TQGM_BarycentricPosition& P0,
                 const TQGM_BarycentricPosition& P1, const TQGM_BarycentricPosition& P2) override;
  // The record of the last neighbour across edges 0, 1, 2; (-1, -1, -1) without one.
  void InitNewFace(TQGM_Face* FaceRecord) override;
  float GetFaceValue(std::int32_t Face) override;
  // The two faces' records are equal (corners not used).
  bool CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB, std::int32_t CornerB) override;

 private:
  void LoadGroups(const TXMLNode* Root);
  std::string XMLText() const;

  std::map<std::int32_t, std::string> _names;
  std::map<std::int32_t, std::int32_t> _translation;
  std::int32_t _nextId = 1;
};

bool QGM_RegisterFaceGroupsKind();
