/*
 * Stores a normal for each face corner and supplies what the shared corner base class leaves open:
 * defaults, copying, interpolation and comparison. Streaming, permuting and splitting run in the
 * base class, which calls InterpolateCorner for the split corners. Unlike the corner colours, a
 * new face takes nothing from its neighbours. Faces without a record are skipped by the writing
 * methods and compare as unequal.
 */
#include "Unit_QGM_MeshInformation_NodeNormals.h"

#include <cmath>
#include <cstring>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation_NodeNormals";

// w Old[0] + u Old[1] + v Old[2] with w = 1 - (u + v), in single precision.
TVector3f Interpolate(const TVector3f* Old, const TQGM_BarycentricPosition& P) {
  const float W = 1.0f - (P.u + P.v);
  TVector3f R;
  // The result can be shorter than its inputs: halfway between (1, 0, 0) and (0, 1, 0) it is (0.5,
  // 0.5, 0), of length about 0.707.
  for (std::size_t c = 0; c < 3; ++c) R[c] = W * Old[0][c] + P.u * Old[1][c] + P.v * Old[2][c];
  return R;
}

const bool kRegistered = [] {
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_NodeNormals::ClassKind(), [](std::int32_t FaceCount) {
    return new TQGM_MeshInformation_NodeNormals(FaceCount);
  });
  return true;
}();
}  // namespace

bool QGM_RegisterNormalKinds() { return kRegistered; }

// The 36-byte fill and copy below count on three tightly packed vectors of this size.
static_assert(sizeof(TVector3f) == 12, "a corner normal is three singles");

// Writes no records itself, so their first contents are whatever the container gives them.
TQGM_MeshInformation_NodeNormals::TQGM_MeshInformation_NodeNormals(std::int32_t FaceCount)
    : TQGM_CornerInformation(FaceCount) {}

TVector3f* TQGM_MeshInformation_NodeNormals::GetNormals(std::int32_t Face) {
  return static_cast<TVector3f*>(GetContainer()->GetFaceData(Face));
}

void TQGM_MeshInformation_NodeNormals::SetFaceDefault(std::int32_t Face) {
  if (void* R = GetContainer()->GetFaceData(Face)) std::memset(R, 0, 36);
}

void TQGM_MeshInformation_NodeNormals::CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source,
                                                    std::int32_t SourceFace) {
  // Null or information of another class ends in the assertion; a face missing on either side just
  // skips the copy.
  auto* From = dynamic_cast<TQGM_MeshInformation_NodeNormals*>(Source);
  LUM_ASSERT(From != nullptr, kModule);
  const void* S = From->GetContainer()->GetFaceData(SourceFace);
  void* R = GetContainer()->GetFaceData(Face);
  if (S != nullptr && R != nullptr) std::memcpy(R, S, 36);
}

TQGM_MeshInformation* TQGM_MeshInformation_NodeNormals::CreateEmpty(std::int32_t FaceCount) {
  return new TQGM_MeshInformation_NodeNormals(FaceCount);
}

TVector3f TQGM_MeshInformation_NodeNormals::InterpolateCorner(const TVector3f* Old,
                                                              const TQGM_BarycentricPosition& P) const {
  return Interpolate(Old, P);
}

// Only validates its argument and writes nothing, so a caller that wants real normals must set
// them afterwards.
void TQGM_MeshInformation_NodeNormals::InitNewFace(TQGM_Face* FaceRecord) {
  LUM_ASSERT(FaceRecord != nullptr, kModule);
  LUM_ASSERT(FaceRecord->index >= 0 && FaceRecord->index < GetContainer()->GetCount(), kModule);
}

bool TQGM_MeshInformation_NodeNormals::CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB,
                                                    std::int32_t CornerB) {
  const TVector3f* A = GetNormals(FaceA);
  const TVector3f* B = GetNormals(FaceB);
  if (A == nullptr || B == nullptr || CornerA < 0 || CornerA > 2 || CornerB < 0 || CornerB > 2) return false;
  for (std::size_t c = 0; c < 3; ++c) {
    // Written as a negated "less than" so that a NaN component makes the corners unequal. The
    // relation does not chain: 0 matches 0.0008 and 0.0008 matches 0.0016, but 0 does not match
    // 0.0016.
    if (!(std::fabs(A[CornerA][c] - B[CornerB][c]) < 0.001f)) return false;
  }
  return true;
}
