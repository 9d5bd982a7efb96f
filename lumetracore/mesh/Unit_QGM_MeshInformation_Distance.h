// TQGM_MeshInformation_Distance: one distance value per face corner
// (information kind 6), plus four header values carried as read.
//
// Record (12 bytes per face): three singles, corners 0..2. Default 0.
// Splits interpolate the values (single precision); a new hole face takes
// at each corner the mean of the neighbours' values at the same node (0
// without one). Stream form: a 60-byte header (sign 0x08D4E1AB, version 1,
// 60, value 4, value 3, value 2, value 1, zeros; read without checks), then
// the record container. CreateEmpty carries values 2..4 (value 1 starts 0).
//
// Registered for kind 6 by QGM_RegisterDistanceKind (called at library
// start). Threads: one thread at a time per information.
#pragma once

#include <array>
#include <cstdint>

#include "Unit_QGM_MeshInformation.h"

constexpr std::uint32_t QGM_DISTANCE_SIGN = 0x08D4E1ABu;
constexpr std::uint32_t QGM_DISTANCE_HEADER_SIZE = 60;

// w x A0 + u x A1 + v x A2 with w = 1 - (u + v), in single precision.
inline float QGM_InterpolateCorners(float A0, float A1, float A2, const TQGM_BarycentricPosition& P) {
  const float W = 1.0f - (P.u + P.v);
  return W * A0 + P.u * A1 + P.v * A2;
}

struct TQGM_DistanceRecord {
  float Values[3];
};

class TQGM_MeshInformation_Distance : public TQGM_RecordInformation<TQGM_DistanceRecord> {
 public:
  static constexpr std::int32_t ClassKind() { return 6; }
  explicit TQGM_MeshInformation_Distance(std::int32_t FaceCount);

  // The header values 1..4 (index 0..3).
  std::array<std::uint32_t, 4> Values{};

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
  // The sum of the three values.
  float GetFaceValue(std::int32_t Face) override;
  // Both corners in 0..2 and the values closer than 0.001.
  bool CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB, std::int32_t CornerB) override;
  void SplitFaceAtEdge(std::int32_t Face, std::int32_t Corner, TQGM_MeshInformationBackupObject* Backup,
                       const TQGM_BarycentricPosition& P) override;
};

bool QGM_RegisterDistanceKind();
