/*
 * Stores one number per face corner and derives new numbers when faces are split or created.
 * Records refer to no shared table, so copying a face needs no translation and no earlier append.
 * Both split methods read the old corner values from a backup and blend them by barycentric
 * position, while a new face averages what its neighbours hold at the shared nodes. Four header
 * values travel with the stream form but take no part in these calculations.
 */
#include "Unit_QGM_MeshInformation_Distance.h"

#include <cmath>

#include "Unit_QGM_MeshInformation_NodeColor.h"  // QGM_PermuteCornerRecord

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation_Distance";
}  // namespace

bool QGM_RegisterDistanceKind() {
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_Distance::ClassKind(), [](std::int32_t FaceCount) {
    return new TQGM_MeshInformation_Distance(FaceCount);
  });
  return true;
}

TQGM_MeshInformation_Distance::TQGM_MeshInformation_Distance(std::int32_t FaceCount)
    : TQGM_RecordInformation(FaceCount) {}

void TQGM_MeshInformation_Distance::SetFaceDefault(std::int32_t Face) {
  if (TQGM_DistanceRecord* R = GetRecord(Face)) *R = {};
}

void TQGM_MeshInformation_Distance::CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source,
                                                 std::int32_t SourceFace) {
  CopyRecord<TQGM_MeshInformation_Distance>(Face, Source, SourceFace);
}

TQGM_MeshInformation* TQGM_MeshInformation_Distance::CreateEmpty(std::int32_t FaceCount) {
  auto* Info = new TQGM_MeshInformation_Distance(FaceCount);
  // Starts at index 1, so value 1 of the new information keeps its initial zero.
  for (std::size_t i = 1; i < 4; ++i) Info->Values[i] = Values[i];
  return Info;
}

void TQGM_MeshInformation_Distance::PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1,
                                                       std::int32_t I2) {
  // The record is nothing but three singles, so the whole of it can be permuted as corner items of
  // 4 bytes.
  if (TQGM_DistanceRecord* R = GetRecord(Face)) QGM_PermuteCornerRecord(R, 4, I0, I1, I2);
}

std::int64_t TQGM_MeshInformation_Distance::GetStreamSize() {
  return QGM_DISTANCE_HEADER_SIZE + GetContainer()->GetStreamSize();
}

void TQGM_MeshInformation_Distance::WriteToStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  unsigned char Header[QGM_DISTANCE_HEADER_SIZE] = {};
  QGM_PutField<std::uint32_t>(Header, 0, QGM_DISTANCE_SIGN);
  QGM_PutField<std::uint32_t>(Header, 4, 1);
  QGM_PutField<std::uint32_t>(Header, 8, QGM_DISTANCE_HEADER_SIZE);
  // The values lie in reverse order: i = 0 goes to offset 24 and i = 3 to offset 12.
  // ReadFromStream uses the same formula, so the two must change together.
  for (std::size_t i = 0; i < 4; ++i) QGM_PutField<std::uint32_t>(Header, 24 - 4 * i, Values[i]);
  Stream->WriteBuffer(Header, sizeof(Header));
  GetContainer()->WriteToStream(Stream);
}

void TQGM_MeshInformation_Distance::ReadFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  unsigned char Header[QGM_DISTANCE_HEADER_SIZE];
  Stream->ReadBuffer(Header, sizeof(Header));
  for (std::size_t i = 0; i < 4; ++i) Values[i] = QGM_GetField<std::uint32_t>(Header, 24 - 4 * i);
  GetContainer()->ReadFromStream(Stream);
}

void TQGM_MeshInformation_Distance::SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup,
                                              const TQGM_BarycentricPosition& P0, const TQGM_BarycentricPosition& P1,
                                              const TQGM_BarycentricPosition& P2) {
  const TQGM_DistanceRecord* Old = BackedUp(Backup);
  TQGM_DistanceRecord* R = GetRecord(Face);
  if (Old == nullptr || R == nullptr) return;
  // The copy keeps the old values readable while R is filled, since a corner written early would
  // otherwise feed into the later ones if both were the same record.
  const TQGM_DistanceRecord Saved = *Old;
  const TQGM_BarycentricPosition* P[3] = {&P0, &P1, &P2};
  for (std::size_t k = 0; k < 3; ++k)
    R->Values[k] = QGM_InterpolateCorners(Saved.Values[0], Saved.Values[1], Saved.Values[2], *P[k]);
}

void TQGM_MeshInformation_Distance::SplitFaceAtEdge(std::int32_t Face, std::int32_t Corner,
                                                    TQGM_MeshInformationBackupObject* Backup,
                                                    const TQGM_BarycentricPosition& P) {
  const TQGM_DistanceRecord* Old = BackedUp(Backup);
  TQGM_DistanceRecord* R = GetRecord(Face);
  if (Old == nullptr || R == nullptr || Corner < 0 || Corner > 2) return;
  // Only the named corner changes; the other two keep what the face holds now. With old values 4
  // and 8 at corners 0 and 1, u = 0.25 and v = 0 give 0.75 x 4 + 0.25 x 8 = 5. One value is
  // written after all reads, so no copy is needed as in SplitFace.
  R->Values[Corner] = QGM_InterpolateCorners(Old->Values[0], Old->Values[1], Old->Values[2], P);
}

void TQGM_MeshInformation_Distance::InitNewFace(TQGM_Face* FaceRecord) {
  LUM_ASSERT(FaceRecord != nullptr, kModule);
  TQGM_DistanceRecord* R = GetRecord(FaceRecord->index);
  LUM_ASSERT(R != nullptr, kModule);
  // Sums and counts are kept per corner because each node can have a different number of
  // neighbours. Shared values of 2 and 4 give 3, and a corner with no count is set to 0 instead of
  // dividing by zero.
  float Sums[3] = {};
  std::int32_t Counts[3] = {};
  QGM_ForEachSharedCorner(FaceRecord, [&](std::int32_t i, std::int32_t Neighbour, std::int32_t j) {
    if (const TQGM_DistanceRecord* N = GetRecord(Neighbour)) {
      Sums[i] += N->Values[j];
      ++Counts[i];
    }
  });
  for (std::size_t i = 0; i < 3; ++i) R->Values[i] = Counts[i] == 0 ? 0.0f : Sums[i] / static_cast<float>(Counts[i]);
}

float TQGM_MeshInformation_Distance::GetFaceValue(std::int32_t Face) {
  const TQGM_DistanceRecord* R = GetRecord(Face);
  // This is a sum and not a mean: corners 1, 2 and 3 give 6. A face without a record gives 0, the
  // same as a default face.
  return R == nullptr ? 0.0f : R->Values[0] + R->Values[1] + R->Values[2];
}

bool TQGM_MeshInformation_Distance::CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB,
                                                 std::int32_t CornerB) {
  const TQGM_DistanceRecord* A = GetRecord(FaceA);
  const TQGM_DistanceRecord* B = GetRecord(FaceB);
  if (A == nullptr || B == nullptr || CornerA < 0 || CornerA > 2 || CornerB < 0 || CornerB > 2) return false;
  // The limit is strict, and closeness does not carry over: 0 matches 0.0006 and 0.0006 matches
  // 0.0012, but 0 does not match 0.0012. Do not use it to build groups by chaining.
  return std::fabs(A->Values[CornerA] - B->Values[CornerB]) < 0.001f;
}
