/*
 * Carries a scalar and a vector for each face corner, plus four 64-bit values for the whole mesh,
 * through edits and streams. Splits interpolate from a backed-up record, and new faces average the
 * neighbour corners they share. The four values travel only in the stream header, whose layout the
 * write and read methods share through one offset table. Registration with the factory happens
 * when its function is called, not at load.
 */
#include "Unit_QGM_MeshInformation_Simulation.h"

#include <cmath>

#include "Unit_QGM_MeshInformation_Distance.h"

// Three scalars and three vectors of three floats make 12 floats, or 48 bytes. Records go to the
// stream through the container, so a change of size would change the stored form.
static_assert(sizeof(TQGM_SimulationRecord) == 48, "simulation records are 48 bytes");

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation_Simulation";
// Header offsets of the values 1..4.
constexpr std::size_t kValueOffsets[4] = {8, 24, 16, 32};

// Corner k of a record at P of the backed-up record Old.
void Interpolate(const TQGM_SimulationRecord& Old, const TQGM_BarycentricPosition& P, TQGM_SimulationRecord& R,
                 std::size_t K) {
  // All three old corners are read for each corner written, so Old must not be the record that R
  // refers to.
  R.Scalars[K] = QGM_InterpolateCorners(Old.Scalars[0], Old.Scalars[1], Old.Scalars[2], P);
  for (std::size_t c = 0; c < 3; ++c)
    R.Vectors[K][c] = QGM_InterpolateCorners(Old.Vectors[0][c], Old.Vectors[1][c], Old.Vectors[2][c], P);
}
}  // namespace

bool QGM_RegisterSimulationKind() {
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_Simulation::ClassKind(), [](std::int32_t FaceCount) {
    return new TQGM_MeshInformation_Simulation(FaceCount);
  });
  return true;
}

TQGM_MeshInformation_Simulation::TQGM_MeshInformation_Simulation(std::int32_t FaceCount)
    : TQGM_RecordInformation(FaceCount) {}

void TQGM_MeshInformation_Simulation::SetFaceDefault(std::int32_t Face) {
  if (TQGM_SimulationRecord* R = GetRecord(Face)) *R = {};
}

void TQGM_MeshInformation_Simulation::CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source,
                                                   std::int32_t SourceFace) {
  CopyRecord<TQGM_MeshInformation_Simulation>(Face, Source, SourceFace);
}

TQGM_MeshInformation* TQGM_MeshInformation_Simulation::CreateEmpty(std::int32_t FaceCount) {
  return new TQGM_MeshInformation_Simulation(FaceCount);
}

// Has to equal what WriteToStream puts out, the fixed header followed by the container.
std::int64_t TQGM_MeshInformation_Simulation::GetStreamSize() {
  return QGM_SIMULATION_HEADER_SIZE + GetContainer()->GetStreamSize();
}

void TQGM_MeshInformation_Simulation::WriteToStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  // Zeroed first, so header bytes that no field covers are written as 0.
  unsigned char Header[QGM_SIMULATION_HEADER_SIZE] = {};
  QGM_PutField<std::uint32_t>(Header, 0, QGM_SIMULATION_SIGN);
  QGM_PutField<std::uint32_t>(Header, 4, 1);
  // The offsets are not in ascending order: Values[1] goes to byte 24 and Values[2] to byte 16.
  // Reading uses the same table, which keeps the two in step.
  for (std::size_t i = 0; i < 4; ++i) QGM_PutField<std::int64_t>(Header, kValueOffsets[i], Values[i]);
  Stream->WriteBuffer(Header, sizeof(Header));
  GetContainer()->WriteToStream(Stream);
}

void TQGM_MeshInformation_Simulation::ReadFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  unsigned char Header[QGM_SIMULATION_HEADER_SIZE];
  Stream->ReadBuffer(Header, sizeof(Header));
  // With a different sign, Values and the records stay as they were, but the header bytes have
  // already been taken from the stream.
  if (QGM_GetField<std::uint32_t>(Header, 0) != QGM_SIMULATION_SIGN) return;
  for (std::size_t i = 0; i < 4; ++i) Values[i] = QGM_GetField<std::int64_t>(Header, kValueOffsets[i]);
  GetContainer()->ReadFromStream(Stream);
}

void TQGM_MeshInformation_Simulation::SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup,
                                                const TQGM_BarycentricPosition& P0,
                                                const TQGM_BarycentricPosition& P1,
                                                const TQGM_BarycentricPosition& P2) {
  const TQGM_SimulationRecord* Old = BackedUp(Backup);
  TQGM_SimulationRecord* R = GetRecord(Face);
  if (Old == nullptr || R == nullptr) return;
  // A copy keeps the old corners intact while R is filled corner by corner, even if the backup and
  // the face share storage.
  const TQGM_SimulationRecord Saved = *Old;
  const TQGM_BarycentricPosition* P[3] = {&P0, &P1, &P2};
  for (std::size_t k = 0; k < 3; ++k) Interpolate(Saved, *P[k], *R, k);
}

void TQGM_MeshInformation_Simulation::SplitFaceAtEdge(std::int32_t Face, std::int32_t Corner,
                                                      TQGM_MeshInformationBackupObject* Backup,
                                                      const TQGM_BarycentricPosition& P) {
  const TQGM_SimulationRecord* Old = BackedUp(Backup);
  TQGM_SimulationRecord* R = GetRecord(Face);
  // Only the given corner is rewritten; the other two keep what the record holds now. A corner
  // outside 0..2 is ignored.
  if (Old == nullptr || R == nullptr || Corner < 0 || Corner > 2) return;
  const TQGM_SimulationRecord Saved = *Old;
  Interpolate(Saved, P, *R, static_cast<std::size_t>(Corner));
}

void TQGM_MeshInformation_Simulation::InitNewFace(TQGM_Face* FaceRecord) {
  LUM_ASSERT(FaceRecord != nullptr, kModule);
  TQGM_SimulationRecord* R = GetRecord(FaceRecord->index);
  // A null record stands for a bad face index here and fails the assertion, where the split
  // methods would just return.
  LUM_ASSERT(R != nullptr, kModule);
  TQGM_SimulationRecord Sum{};
  std::int32_t Counts[3] = {};
  // Each call adds corner j of face Neighbour to the sum for corner i of the new face. Counts is
  // kept per corner because the corners can have different numbers of matches.
  QGM_ForEachSharedCorner(FaceRecord, [&](std::int32_t i, std::int32_t Neighbour, std::int32_t j) {
    const TQGM_SimulationRecord* N = GetRecord(Neighbour);
    if (N == nullptr) return;
    Sum.Scalars[i] += N->Scalars[j];
    for (std::size_t c = 0; c < 3; ++c) Sum.Vectors[i][c] += N->Vectors[j][c];
    ++Counts[i];
  });
  for (std::size_t i = 0; i < 3; ++i) {
    // A corner without matches gets zeros instead of a division by zero. With scalars 2 and 4 from
    // two matches, the sum 6 becomes 3.
    const float Scale = Counts[i] == 0 ? 0.0f : 1.0f / static_cast<float>(Counts[i]);
    // The scalar is divided directly while the vector is multiplied by a rounded reciprocal, so
    // merging the two forms could change last bits.
    R->Scalars[i] = Counts[i] == 0 ? 0.0f : Sum.Scalars[i] / static_cast<float>(Counts[i]);
    for (std::size_t c = 0; c < 3; ++c) R->Vectors[i][c] = Sum.Vectors[i][c] * Scale;
  }
}

float TQGM_MeshInformation_Simulation::GetFaceValue(std::int32_t Face) {
  // Reports only that a record exists; the simulation data has no influence on it.
  return GetRecord(Face) != nullptr ? 1.0f : 0.0f;
}

bool TQGM_MeshInformation_Simulation::CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB,
                                                   std::int32_t CornerB) {
  const TQGM_SimulationRecord* A = GetRecord(FaceA);
  const TQGM_SimulationRecord* B = GetRecord(FaceB);
  if (A == nullptr || B == nullptr || CornerA < 0 || CornerA > 2 || CornerB < 0 || CornerB > 2) return false;
  // A scalar difference of 1e-4 or more already settles it, before the vectors are compared.
  if (std::fabs(A->Scalars[CornerA] - B->Scalars[CornerB]) >= 1e-4f) return false;
  const TVector3f& VA = A->Vectors[CornerA];
  const TVector3f& VB = B->Vectors[CornerB];
  const float DX = VA[0] - VB[0], DY = VA[1] - VB[1], DZ = VA[2] - VB[2];
  // The vectors are compared by distance, not per component: a difference of (0.00008, 0.00008, 0)
  // has length of about 0.000113 and counts as unequal.
  return std::sqrt(DX * DX + DY * DY + DZ * DZ) < 1e-4f;
}
