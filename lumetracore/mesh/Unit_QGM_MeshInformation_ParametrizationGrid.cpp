/*
 * Keeps a pair of grid indices for each face as a whole, so corner numbers and split positions
 * have no effect on it. Record access and restoring come from the record base class, and streaming
 * is handed straight to the container. The kind becomes known to the factory only when the
 * registration function is called.
 */
#include "Unit_QGM_MeshInformation_ParametrizationGrid.h"

// There is no static initialiser here, so call this before the factory has to make kind 9.
bool QGM_RegisterParametrizationGridKind() {
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_ParametrizationGrid::ClassKind(),
                                         [](std::int32_t FaceCount) {
                                           return new TQGM_MeshInformation_ParametrizationGrid(FaceCount);
                                         });
  return true;
}

TQGM_MeshInformation_ParametrizationGrid::TQGM_MeshInformation_ParametrizationGrid(std::int32_t FaceCount)
    : TQGM_RecordInformation(FaceCount) {
  for (std::int32_t f = 0; f < FaceCount; ++f) SetFaceDefault(f);
}

// The argument is not looked at, and no indices are taken over from it.
void TQGM_MeshInformation_ParametrizationGrid::AppendFrom(TQGM_MeshInformation*) {}

void TQGM_MeshInformation_ParametrizationGrid::SetFaceDefault(std::int32_t Face) {
  if (TQGM_GridRecord* R = GetRecord(Face)) *R = {{-1, -1}};
}

TQGM_MeshInformation* TQGM_MeshInformation_ParametrizationGrid::CreateEmpty(std::int32_t FaceCount) {
  return new TQGM_MeshInformation_ParametrizationGrid(FaceCount);
}

// No header is counted, because WriteToStream puts no sign or version before the container; the
// three stream methods must change together.
std::int64_t TQGM_MeshInformation_ParametrizationGrid::GetStreamSize() { return GetContainer()->GetStreamSize(); }
void TQGM_MeshInformation_ParametrizationGrid::WriteToStream(TStream* Stream) { GetContainer()->WriteToStream(Stream); }
void TQGM_MeshInformation_ParametrizationGrid::ReadFromStream(TStream* Stream) {
  GetContainer()->ReadFromStream(Stream);
}

void TQGM_MeshInformation_ParametrizationGrid::SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup,
                                                         const TQGM_BarycentricPosition&,
                                                         const TQGM_BarycentricPosition&,
                                                         const TQGM_BarycentricPosition&) {
  // The positions are ignored because indices cannot be interpolated; the face gets its backed-up
  // record again.
  RestoreBackedUp(Face, Backup);
}

float TQGM_MeshInformation_ParametrizationGrid::GetFaceValue(std::int32_t Face) {
  // Tells only whether a record exists: a face still at (-1, -1) gives 1 as well.
  return GetRecord(Face) != nullptr ? 1.0f : 0.0f;
}

bool TQGM_MeshInformation_ParametrizationGrid::CornersEqual(std::int32_t FaceA, std::int32_t, std::int32_t FaceB,
                                                            std::int32_t) {
  return RecordsEqual(FaceA, FaceB);
}
