// TQGM_MeshInformation_LoadCases: simulation loads on a part (information
// kind 8): load cases, each with a name, an identifier and one 160-byte
// record per face, and surface regions (named skin or solid areas) that
// face records refer to by tag.
//
// Record (TQGM_LoadCaseRecord, packed): a face load, three corner loads, six
// data bytes per corner and the face's region flag and tag. A direction is a
// unit vector and a magnitude; its x and y are coefficients of the face's
// edge vectors (corner 1 - corner 0, corner 2 - corner 0), z is carried as
// is, so splits re-express x and y through a triangle frame. The records of
// all load cases sit in one multi container, one container per load case.
// Appending another mesh's information adds its load cases (by identifier)
// and regions (by UUID; a clashing tag moves to the next free one) once, and
// copied faces follow the tag translation. Reading fills the same indices,
// so appending a read mesh twice adds nothing the second time.
//
// Stream form: an 84-byte header (sign 0x85AB241F, version 1, XML offset 84
// (uint32), XML size (int32), load-case count (int32), container size
// (int64), container offset (int64), total size (int64), zeros), the XML
// text "loadcases" / "loadcase" / "surfaceregion", then the multi container.
// Errors: "invalid loadcase file sign", "invalid loadcase version",
// "invalid loadcase count in file", "invalid loadcase container in file",
// "loadcases invalid buffered XML Streamsize" (a write whose XML differs in
// size from the last GetStreamSize). The stored XML size is not trusted.
//
// Registered for kind 8 by QGM_RegisterLoadCasesKind (called at library
// start). Threads: one thread at a time per information.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Unit_QGM_MeshInformation.h"
#include "Unit_XmlNode.h"

constexpr std::uint32_t QGM_LOADCASES_SIGN = 0x85AB241Fu;
constexpr std::uint32_t QGM_LOADCASES_HEADER_SIZE = 84;
constexpr std::int32_t QGM_LOADCASE_RECORD_SIZE = 160;

#pragma pack(push, 1)
struct TQGM_LoadCaseRecord {
  std::uint8_t FaceDirectionFlag;
  std::uint8_t FaceScalarFlag;
  std::uint8_t CornerDirectionFlags[3];
  double FaceDirection[3];
  float FaceScalar;
  double CornerDirections[3][3];
  std::uint8_t CornerData[3][6];
  std::uint8_t RegionFlag;
  std::int32_t RegionTag;
  double CornerMagnitudes[3];
  double FaceMagnitude;
};
#pragma pack(pop)
static_assert(sizeof(TQGM_LoadCaseRecord) == QGM_LOADCASE_RECORD_SIZE, "load-case records are 160 bytes");

class TQGM_MeshInformation_LoadCaseEntry : public TObject {
 public:
  // Container required (owned by the information's multi container).
  TQGM_MeshInformation_LoadCaseEntry(TQGM_MeshInformationContainer_CompleteFaces* Container, std::string Name,
                                     std::string Identifier);
  const std::string& GetName() const { return _name; }
  const std::string& GetIdentifier() const { return _identifier; }
  void SetIdentifier(const std::string& Identifier) { _identifier = Identifier; }
  // Null outside the records.
  TQGM_LoadCaseRecord* GetRecord(std::int32_t Face) const;
  void WriteToXML(TXMLNode* Node) const;

 private:
  TQGM_MeshInformationContainer_CompleteFaces* _container;
  std::string _name;
  std::string _identifier;
};

class TQGM_LoadCases_SurfaceRegion : public TObject {
 public:
  TQGM_LoadCases_SurfaceRegion() = default;
  // Reads a "surfaceregion" element (other names give an empty region); a
  // missing or non-integer "tag" raises the conversion error.
  static std::unique_ptr<TQGM_LoadCases_SurfaceRegion> CreateFromXML(const TXMLNode* Node);
  // Names Node "surfaceregion" and writes the region into it.
  void WriteToXML(TXMLNode* Node) const;
  std::unique_ptr<TQGM_LoadCases_SurfaceRegion> Copy() const;

  std::string UUID;
  std::string PartNumber;
  std::string Name;
  std::int32_t Tag = 0;
  bool Enabled = false;
  std::string Type;
  bool DirectionOut = false;
  bool ThicknessVariable = false;
  float Threshold = 0;
  float Minimum = 0;
  float Maximum = 0;
  float Value = 0;
};

class TQGM_MeshInformation_LoadCases : public TQGM_MeshInformation {
 public:
  static constexpr std::int32_t ClassKind() { return 8; }
  explicit TQGM_MeshInformation_LoadCases(std::int32_t FaceCount);

  std::int32_t GetLoadCaseCount() const { return static_cast<std::int32_t>(_loadCases.size()); }
  // Index in 0..count - 1 (asserted).
  TQGM_MeshInformation_LoadCaseEntry* GetLoadCase(std::int32_t Index) const;
  std::int32_t GetSurfaceRegionCount() const { return static_cast<std::int32_t>(_regions.size()); }
  TQGM_LoadCases_SurfaceRegion* GetSurfaceRegion(std::int32_t Index) const;
  // A load case of FaceCount zero records; FaceCount must equal the other
  // load cases' ("multi information container count mismatch").
  TQGM_MeshInformation_LoadCaseEntry* AddLoadCase(std::int32_t FaceCount, const std::string& Name,
                                                  const std::string& Identifier);
  // Appends Region (owned) and files its UUID and tag.
  TQGM_LoadCases_SurfaceRegion* AddSurfaceRegion(std::unique_ptr<TQGM_LoadCases_SurfaceRegion> Region);
  // The XML text of the load cases and regions, at position 0.
  std::unique_ptr<TStream> BuildXML() const;
  // Sets every region's part number and appends them to Document's root.
  void WriteSurfaceRegions(const std::string& PartNumber, TXMLFile* Document);
  static std::string NewIdentifier();

  void AppendFrom(TQGM_MeshInformation* Source) override;
  void SetFaceDefault(std::int32_t Face) override;
  std::int32_t GetKind() const override { return ClassKind(); }
  void CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace) override;
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override;
  void PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1, std::int32_t I2) override;
  std::int64_t GetStreamSize() override;
  void WriteToStream(TStream* Stream) override;
  void ReadFromStream(TStream* Stream) override;
  std::int32_t GetRecordSize() override { return QGM_LOADCASE_RECORD_SIZE * GetLoadCaseCount(); }
  void BackupFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup) override;
  void RestoreFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup) override;
  void SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup, const TQGM_BarycentricPosition& P0,
                 const TQGM_BarycentricPosition& P1, const TQGM_BarycentricPosition& P2) override;
  void InitNewFace(TQGM_Face* FaceRecord) override;
  float GetFaceValue(std::int32_t) override { return 1.0f; }

 private:
  TQGM_MeshInformationContainer_Multi* Multi() const;
  std::int32_t RecordsPerLoadCase() const;
  std::string XMLText() const;

  std::vector<std::unique_ptr<TQGM_MeshInformation_LoadCaseEntry>> _loadCases;
  std::map<std::int32_t, std::int32_t> _loadCaseTranslation;  // own index -> source index
  std::map<std::string, std::int32_t> _identifiers;
  std::vector<std::unique_ptr<TQGM_LoadCases_SurfaceRegion>> _regions;
  std::map<std::string, TQGM_LoadCases_SurfaceRegion*> _regionsByUUID;
  std::map<std::int32_t, std::int32_t> _tagTranslation;
  std::set<std::int32_t> _usedTags;
  std::int64_t _xmlSize = 0;
  std::int32_t _faceCount;
};

bool QGM_RegisterLoadCasesKind();
