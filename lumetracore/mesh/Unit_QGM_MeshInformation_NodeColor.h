// TQGM_MeshInformation_ColoredNodes: one 32-bit colour per face corner
// (information kind 2; also the reader of the legacy face colours, kind 0).
//
// Record: three uint32 colours, corners 0..2 (12 bytes per face). In a
// colour bits 0-7 are red, 8-15 green, 16-23 blue and 24-31 a fourth channel
// that is interpolated and averaged like the others. Default 0x00FFFFFF.
// Stream form: a 44-byte header (sign 0x08D4E1AB, version 1, 44, zeros) and
// the record container. In legacy mode (made by the factory for kind 0) the
// first read takes a bare container of one 4-byte colour per face and gives
// all three corners of each face that colour.
//
// Both kinds 0 and 2 are registered in MeshInformationFactory() when the
// module is loaded. Threads: one thread at a time per information.
#pragma once

#include <cstdint>

#include "Unit_Assert.h"
#include "Unit_QGM_MeshInformation.h"

constexpr std::uint32_t QGM_COLORED_NODES_SIGN = 0x08D4E1ABu;
constexpr std::uint32_t QGM_CORNER_INFORMATION_HEADER_SIZE = 44;
constexpr std::uint32_t QGM_DEFAULT_CORNER_COLOR = 0x00FFFFFFu;

// Shared by the corner kinds: new corner k := old corner Ik of a record of
// three corners of CornerSize bytes each; indices outside 0..2 are
// assertion failures.
void QGM_PermuteCornerRecord(void* Record, std::int32_t CornerSize, std::int32_t I0, std::int32_t I1, std::int32_t I2);

// What the corner kinds share: one record of three TCorner per face, the
// stream form (a 44-byte header with Sign, then the record container), the
// corner permutation and the splits through InterpolateCorner.
template <typename TCorner, std::uint32_t Sign>
class TQGM_CornerInformation : public TQGM_MeshInformation {
 public:
  static constexpr std::int32_t CornerSize = static_cast<std::int32_t>(sizeof(TCorner));
  explicit TQGM_CornerInformation(std::int32_t FaceCount)
      : TQGM_MeshInformation(new TQGM_MeshInformationContainer_CompleteFaces(FaceCount, 3 * CornerSize)) {}
  void PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1, std::int32_t I2) override {
    if (void* R = GetContainer()->GetFaceData(Face)) QGM_PermuteCornerRecord(R, CornerSize, I0, I1, I2);
  }
  std::int64_t GetStreamSize() override { return QGM_CORNER_INFORMATION_HEADER_SIZE + GetContainer()->GetStreamSize(); }
  void WriteToStream(TStream* Stream) override {
    QGM_WriteInformationHeader(Stream, Sign, 1, QGM_CORNER_INFORMATION_HEADER_SIZE);
    GetContainer()->WriteToStream(Stream);
  }
  void ReadFromStream(TStream* Stream) override {
    QGM_ReadInformationHeader(Stream, Sign, QGM_CORNER_INFORMATION_HEADER_SIZE);
    GetContainer()->ReadFromStream(Stream);
  }
  std::int32_t GetRecordSize() override { return 3 * CornerSize; }

  // The three corners of Face; null outside the records.
  TCorner* GetCorners(std::int32_t Face) { return static_cast<TCorner*>(GetContainer()->GetFaceData(Face)); }
  // The value at P of the backed-up corners Old[0..2].
  virtual TCorner InterpolateCorner(const TCorner* Old, const TQGM_BarycentricPosition& P) const = 0;

  void SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup, const TQGM_BarycentricPosition& P0,
                 const TQGM_BarycentricPosition& P1, const TQGM_BarycentricPosition& P2) override {
    const TCorner* Old = BackedUp(Backup);
    TCorner* R = GetCorners(Face);
    if (Old == nullptr || R == nullptr) return;
    const TCorner Saved[3] = {Old[0], Old[1], Old[2]};
    R[0] = InterpolateCorner(Saved, P0);
    R[1] = InterpolateCorner(Saved, P1);
    R[2] = InterpolateCorner(Saved, P2);
  }
  void SplitFaceAtEdge(std::int32_t Face, std::int32_t Corner, TQGM_MeshInformationBackupObject* Backup,
                       const TQGM_BarycentricPosition& P) override {
    const TCorner* Old = BackedUp(Backup);
    TCorner* R = GetCorners(Face);
    if (Old == nullptr || R == nullptr || Corner < 0 || Corner > 2) return;
    R[Corner] = InterpolateCorner(Old, P);
  }

 private:
  const TCorner* BackedUp(TQGM_MeshInformationBackupObject* Backup) {
    LUM_ASSERT(Backup != nullptr, "Unit_QGM_MeshInformation_NodeColor");
    return static_cast<const TCorner*>(Backup->GetRecord(GetKind()));
  }
};

class TQGM_MeshInformation_ColoredNodes : public TQGM_CornerInformation<std::uint32_t, QGM_COLORED_NODES_SIGN> {
 public:
  static constexpr std::int32_t ClassKind() { return 2; }

  // FaceCount default records; Legacy: the first read takes the kind-0 form.
  explicit TQGM_MeshInformation_ColoredNodes(std::int32_t FaceCount, bool Legacy = false);

  // The three corner colours of Face; null outside the records.
  std::uint32_t* GetColors(std::int32_t Face);
  void SetColors(std::int32_t Face, std::uint32_t C0, std::uint32_t C1, std::uint32_t C2);
  bool IsLegacy() const { return _legacy; }

  // Per channel (all four) the integer mean of the three.
  static std::uint32_t MeanColor(std::uint32_t C0, std::uint32_t C1, std::uint32_t C2);

  void SetFaceDefault(std::int32_t Face) override;
  std::int32_t GetKind() const override { return ClassKind(); }
  void CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace) override;
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override;
  // The legacy form once, then the corner form.
  void ReadFromStream(TStream* Stream) override;
  // Per channel in single precision, rounded to nearest (ties to even);
  // values outside 0..255 become 255.
  std::uint32_t InterpolateCorner(const std::uint32_t* Old, const TQGM_BarycentricPosition& P) const override;
  // Corners without a neighbour corner on the same node get 0xFF000000.
  void InitNewFace(TQGM_Face* FaceRecord) override;
  // Mean of the corners' red, green and blue as one number scaled to 0..1.
  float GetFaceValue(std::int32_t Face) override;
  bool CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB, std::int32_t CornerB) override;

 private:
  bool _legacy;
};

// Makes sure the factory knows the corner colours (kinds 2 and legacy 0); a library that links this
// module statically calls it at start-up so the module is not left out.
bool QGM_RegisterColorKinds();
