// TQGM_MeshInformation_Simulation: one scalar and one vector per face corner
// (information kind 10), plus four header values carried as read.
//
// Record (48 bytes per face): three singles (scalars of corners 0..2), then
// three TVector3f (vectors of corners 0..2). Default all zero. Splits
// interpolate scalars and vectors (single precision); a new hole face takes
// at each corner the mean of the neighbours' data at the same node.
// Stream form: a 104-byte header (sign 0x00B2F97A, version 1, int64 values
// 1, 3, 2, 4 in this order, zeros), then the record container. A form with
// another sign is skipped after its header and changes nothing.
//
// Registered for kind 10 by QGM_RegisterSimulationKind (called at library
// start). Threads: one thread at a time per information.
#pragma once

#include <array>
#include <cstdint>

#include "Unit_GeometryFunctions.h"
#include "Unit_QGM_MeshInformation.h"

constexpr std::uint32_t QGM_SIMULATION_SIGN = 0x00B2F97Au;
constexpr std::uint32_t QGM_SIMULATION_HEADER_SIZE = 104;

struct TQGM_SimulationRecord {
  float Scalars[3];
  TVector3f Vectors[3];
};

class TQGM_MeshInformation_Simulation : public TQGM_RecordInformation<TQGM_SimulationRecord> {
 public:
  static constexpr std::int32_t ClassKind() { return 10; }
  explicit TQGM_MeshInformation_Simulation(std::int32_t FaceCount);

  // The header values 1..4 (index 0..3).
  std::array<std::int64_t, 4> Values{};

  void SetFaceDefault(std::int32_t Face) override;
  std::int32_t GetKind() const override { return ClassKind(); }
  void CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace) override;
  // Header values stay 0.
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override;
  std::int64_t GetStreamSize() override;
  void WriteToStream(TStream* Stream) override;
  void ReadFromStream(TStream* Stream) override;
  void SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup, const TQGM_BarycentricPosition& P0,
                 const TQGM_BarycentricPosition& P1, const TQGM_BarycentricPosition& P2) override;
  void InitNewFace(TQGM_Face* FaceRecord) override;
  float GetFaceValue(std::int32_t Face) override;
  // Both corners in 0..2, scalars and vectors closer than 1e-4.
  bool CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB, std::int32_t CornerB) override;
  void SplitFaceAtEdge(std::int32_t Face, std::int32_t Corner, TQGM_MeshInformationBackupObject* Backup,
                       const TQGM_BarycentricPosition& P) override;
};

bool QGM_RegisterSimulationKind();
