// TQGM_MeshInformation_NodeNormals: one normal per face corner (information
// kind 3).
//
// Record: three TVector3f, corners 0..2 (36 bytes per face), default all
// zero; normals are stored as given and never normalised here. Stream form:
// a 44-byte header (sign 0x08D4E3AC, version 1, 44, zeros) and the record
// container. Splitting interpolates the normals linearly (not normalised);
// two corners are equal when every component differs by less than 0.001.
//
// Kind 3 is registered in MeshInformationFactory() when the module is
// loaded. Threads: one thread at a time per information.
#pragma once

#include <cstdint>

#include "Unit_QGM_MeshInformation_NodeColor.h"

constexpr std::uint32_t QGM_NODE_NORMALS_SIGN = 0x08D4E3ACu;

class TQGM_MeshInformation_NodeNormals : public TQGM_CornerInformation<TVector3f, QGM_NODE_NORMALS_SIGN> {
 public:
  static constexpr std::int32_t ClassKind() { return 3; }

  explicit TQGM_MeshInformation_NodeNormals(std::int32_t FaceCount);

  // The three corner normals of Face; null outside the records.
  TVector3f* GetNormals(std::int32_t Face);

  void SetFaceDefault(std::int32_t Face) override;
  std::int32_t GetKind() const override { return ClassKind(); }
  void CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace) override;
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override;
  // w Old[0] + u Old[1] + v Old[2], w = 1 - (u + v), not normalised.
  TVector3f InterpolateCorner(const TVector3f* Old, const TQGM_BarycentricPosition& P) const override;
  // Checks the face index; the record keeps its default.
  void InitNewFace(TQGM_Face* FaceRecord) override;
  bool CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB, std::int32_t CornerB) override;
};

// Makes sure the factory knows the corner normals (kind 3); a library that links this
// module statically calls it at start-up so the module is not left out.
bool QGM_RegisterNormalKinds();
