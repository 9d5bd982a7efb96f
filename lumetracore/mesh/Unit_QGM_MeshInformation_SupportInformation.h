// TQGM_MeshInformation_SupportInformation: the faces of generated support
// geometry (information kind 4), plus the part's support data as a stream.
//
// Record (2 bytes per face): byte 0 the support entity type that made the
// face, byte 1 flags (bit 0: a face of a closed support part). Default (0, 0).
// Besides the records the information owns two in-memory streams, each
// present or not: the support stream (the support XML text) and an auxiliary
// stream carried along unchanged.
// Stream form: a 52-byte header (sign 0x00A3616E, version 2, the offset of
// the first data stream = 52 + container size (int64), support size (int64),
// auxiliary size (int64), zeros), the record container, the support bytes,
// the auxiliary bytes. Reading also takes version 1 (no auxiliary stream)
// and the older bare container form (no kind header). Stored sizes are not
// trusted: the streams are read in pieces and a short read raises
// EGeneralException, so a damaged size allocates no more than what arrives.
//
// Registered for kind 4 by QGM_RegisterSupportInformationKind (called at
// library start). Threads: one thread at a time per information.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_MeshInformation.h"

constexpr std::uint32_t QGM_SUPPORT_INFORMATION_SIGN = 0x00A3616Eu;
constexpr std::uint32_t QGM_SUPPORT_INFORMATION_HEADER_SIZE = 52;

struct TQGM_SupportRecord {
  std::uint8_t EntityType;
  std::uint8_t Flags;
};

class TQGM_MeshInformation_SupportInformation : public TQGM_RecordInformation<TQGM_SupportRecord> {
 public:
  static constexpr std::int32_t ClassKind() { return 4; }
  // FaceCount default records, no streams.
  explicit TQGM_MeshInformation_SupportInformation(std::int32_t FaceCount);

  // Null when absent.
  TStream* GetSupportStream() const { return _supportStream.get(); }
  TStream* GetAuxiliaryStream() const { return _auxiliaryStream.get(); }
  // Replaces the stream by a new empty one.
  void ResetSupportStream();
  void ResetAuxiliaryStream();
  // Resets the support stream and copies all of Source (from position 0) into it.
  void LoadSupportStream(TStream* Source);

  void SetFaceDefault(std::int32_t Face) override;
  std::int32_t GetKind() const override { return ClassKind(); }
  void CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace) override;
  // Copies the streams present.
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override;
  // Also sets both streams to position 0.
  std::int64_t GetStreamSize() override;
  void WriteToStream(TStream* Stream) override;
  void ReadFromStream(TStream* Stream) override;
  void SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup, const TQGM_BarycentricPosition& P0,
                 const TQGM_BarycentricPosition& P1, const TQGM_BarycentricPosition& P2) override;
  // The record of the last neighbour across edges 0, 1, 2; (0, 0) without one.
  void InitNewFace(TQGM_Face* FaceRecord) override;
  float GetFaceValue(std::int32_t Face) override;
  // The two faces' records are equal (corners not used).
  bool CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB, std::int32_t CornerB) override;

 private:
  std::unique_ptr<TFastMemoryStream> _supportStream;
  std::unique_ptr<TFastMemoryStream> _auxiliaryStream;
};

bool QGM_RegisterSupportInformationKind();
