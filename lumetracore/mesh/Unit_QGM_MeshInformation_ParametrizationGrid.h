// TQGM_MeshInformation_ParametrizationGrid: two grid indices per face
// (information kind 9), carried through edits and native streams.
//
// Record (8 bytes per face): two int32 grid indices; default (-1, -1).
// Stream form: the record container alone. Splits keep the record; new
// faces and faces copied from another mesh keep the default (a copied face
// has no relation to the source's grid), and appending does nothing.
//
// Registered for kind 9 by QGM_RegisterParametrizationGridKind (called at
// library start). Threads: one thread at a time per information.
#pragma once

#include <cstdint>

#include "Unit_QGM_MeshInformation.h"

struct TQGM_GridRecord {
  std::int32_t Indices[2];
};

class TQGM_MeshInformation_ParametrizationGrid : public TQGM_RecordInformation<TQGM_GridRecord> {
 public:
  static constexpr std::int32_t ClassKind() { return 9; }
  explicit TQGM_MeshInformation_ParametrizationGrid(std::int32_t FaceCount);

  void AppendFrom(TQGM_MeshInformation* Source) override;
  void SetFaceDefault(std::int32_t Face) override;
  std::int32_t GetKind() const override { return ClassKind(); }
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override;
  std::int64_t GetStreamSize() override;
  void WriteToStream(TStream* Stream) override;
  void ReadFromStream(TStream* Stream) override;
  void SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup, const TQGM_BarycentricPosition& P0,
                 const TQGM_BarycentricPosition& P1, const TQGM_BarycentricPosition& P2) override;
  float GetFaceValue(std::int32_t Face) override;
  // The two faces' records are equal (corners not used).
  bool CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB, std::int32_t CornerB) override;
};

bool QGM_RegisterParametrizationGridKind();
