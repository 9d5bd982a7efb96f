// TQGM_MeshInformation_Displacement: displacement data bound to reliefs
// (information kind 5).
//
// Record (62 bytes per face, packed): relief id (uint16, 0 = none), then per
// corner 0..2 the map coordinates (u, v) and a direction vector (singles).
// Default all zero. The information owns its reliefs (TReliefInfoList; the
// relief with id k is the k-th, from 1). Appending another mesh's
// information maps its reliefs onto these by texture UUID and copied faces
// carry their relief id through that map; a relief becomes in use (holds
// its stream) when the first face referring to it is copied. Splits
// interpolate map coordinates and directions (re-normalised); a new hole
// face takes the direction of the first neighbour corner on the same node.
//
// Stream form: a 64-byte header (sign 0x956B237A, version 1, U reliefs in
// use, T reliefs, 64 (int64), zeros), U relief records (76 bytes each, see
// TQGM_DisplacementReliefInfo), then the record container. Reading appends
// the stored reliefs and renumbers the faces' ids; a face id without a
// stored relief (outside 1..T or not written) reads as 0. The relief streams
// must be in the texture stream manager first (native mesh files carry
// them in their texture section).
//
// Registered for kind 5 by QGM_RegisterDisplacementKind (called at library
// start). Threads: one thread at a time per information.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_QGM_DisplacementReliefInfo.h"
#include "Unit_QGM_MeshInformation.h"

constexpr std::uint32_t QGM_DISPLACEMENT_SIGN = 0x956B237Au;
constexpr std::uint32_t QGM_DISPLACEMENT_HEADER_SIZE = 64;

#pragma pack(push, 1)
struct TQGM_DisplacementCorner {
  float UV[2];
  float Direction[3];
};
struct TQGM_DisplacementRecord {
  std::uint16_t ReliefId;
  TQGM_DisplacementCorner Corners[3];
};
#pragma pack(pop)
static_assert(sizeof(TQGM_DisplacementRecord) == 62, "displacement records are 62 bytes");

class TQGM_MeshInformation_Displacement : public TQGM_RecordInformation<TQGM_DisplacementRecord> {
 public:
  static constexpr std::int32_t ClassKind() { return 5; }
  explicit TQGM_MeshInformation_Displacement(std::int32_t FaceCount);

  std::int32_t GetReliefCount() const { return static_cast<std::int32_t>(_reliefs.size()); }
  // Id in 1..count (asserted).
  TQGM_DisplacementReliefInfo* GetRelief(std::int32_t Id) const;
  std::int32_t GetUsedReliefCount() const;
  // Appends a copy of Relief (on the same stream); returns its id.
  std::int32_t AddRelief(const TQGM_DisplacementReliefInfo* Relief);

  void AppendFrom(TQGM_MeshInformation* Source) override;
  void SetFaceDefault(std::int32_t Face) override;
  std::int32_t GetKind() const override { return ClassKind(); }
  void CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace) override;
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override;
  void PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1, std::int32_t I2) override;
  std::int64_t GetStreamSize() override;
  void WriteToStream(TStream* Stream) override;
  void ReadFromStream(TStream* Stream) override;
  void SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup, const TQGM_BarycentricPosition& P0,
                 const TQGM_BarycentricPosition& P1, const TQGM_BarycentricPosition& P2) override;
  void InitNewFace(TQGM_Face* FaceRecord) override;
  // The relief id.
  float GetFaceValue(std::int32_t Face) override;

 private:
  TReliefInfoList _reliefs;
  std::unique_ptr<TReliefInfoIDMap> _idMap;
};

bool QGM_RegisterDisplacementKind();
