// TQGM_MeshInformation_BaseMaterial: every face one base material, a named
// colour of a group of base materials (information kind 7).
//
// Record (8 bytes per face): group id, entry index (from 0); default (0, 0),
// no base material. Colours: bits 0-7 red, 8-15 green, 16-23 blue, 24-31
// alpha. Appending another mesh's information matches each of its groups
// (ascending id) to the first equal own group (same entries, names and
// colours, in order; ids not compared) or adds a copy, under the source id
// when free, else under the first free id in 1..count + 1; copied faces
// carry their group id through that translation (0 when it has none).
// A face split in pieces hands its record to every piece.
// Stream form: the record container alone; the groups are not stored (other
// readers rely on that form), so writing and reading loses them.
//
// Registered for kind 7 by QGM_RegisterBaseMaterialKind (called at library
// start). Threads: one thread at a time per information.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_QGM_MeshInformation.h"

struct TQGM_BaseMaterialRecord {
  std::int32_t GroupId;
  std::int32_t EntryIndex;
};

class TQGM_MeshInformation_BaseMaterialEntry : public TObject {
 public:
  TQGM_MeshInformation_BaseMaterialEntry(std::string Name, std::uint32_t Color)
      : _name(std::move(Name)), _color(Color) {}
  const std::string& GetName() const { return _name; }
  std::uint32_t GetColor() const { return _color; }

 private:
  std::string _name;
  std::uint32_t _color;
};

class TQGM_MeshInformation_BaseMaterialGroup : public TObject {
 public:
  explicit TQGM_MeshInformation_BaseMaterialGroup(std::int32_t Id) : _id(Id) {}
  std::int32_t GetId() const { return _id; }
  void AddEntry(const std::string& Name, std::uint32_t Color);
  std::int32_t GetEntryCount() const { return static_cast<std::int32_t>(_entries.size()); }
  // Null outside 0..count - 1.
  TQGM_MeshInformation_BaseMaterialEntry* GetEntry(std::int32_t Index) const;
  // Same entries (names and colours, position by position); ids not compared.
  bool EqualEntries(const TQGM_MeshInformation_BaseMaterialGroup& Other) const;

 private:
  std::int32_t _id;
  std::vector<std::unique_ptr<TQGM_MeshInformation_BaseMaterialEntry>> _entries;
};

class TQGM_MeshInformation_BaseMaterial : public TQGM_RecordInformation<TQGM_BaseMaterialRecord> {
 public:
  static constexpr std::int32_t ClassKind() { return 7; }
  explicit TQGM_MeshInformation_BaseMaterial(std::int32_t FaceCount);

  // Null when there is no group of Id.
  TQGM_MeshInformation_BaseMaterialGroup* GetGroup(std::int32_t Id) const;
  std::int32_t GetGroupCount() const { return static_cast<std::int32_t>(_groups.size()); }
  // An empty group of Id and true; false (nothing changes) when Id is taken.
  bool AddGroupWithID(std::int32_t Id);

  void AppendFrom(TQGM_MeshInformation* Source) override;
  void SetFaceDefault(std::int32_t Face) override;
  std::int32_t GetKind() const override { return ClassKind(); }
  void CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace) override;
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override;
  std::int64_t GetStreamSize() override;
  void WriteToStream(TStream* Stream) override;
  void ReadFromStream(TStream* Stream) override;
  // The pieces keep the backed-up record.
  void SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup, const TQGM_BarycentricPosition& P0,
                 const TQGM_BarycentricPosition& P1, const TQGM_BarycentricPosition& P2) override;
  float GetFaceValue(std::int32_t Face) override;
  // Both faces have records with equal entry indices (group ids not compared).
  bool CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB, std::int32_t CornerB) override;

 private:
  std::map<std::int32_t, std::unique_ptr<TQGM_MeshInformation_BaseMaterialGroup>> _groups;
  std::map<std::int32_t, std::int32_t> _translation;
};

bool QGM_RegisterBaseMaterialKind();
