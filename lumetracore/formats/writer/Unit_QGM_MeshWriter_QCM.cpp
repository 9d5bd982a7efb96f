/*
 * Passes the meshes that RunEntryLoop delivers to the base class's direct-or-gathered step and
 * saves them in QCM format. The immediate save and the one at EndWrite both go through Save, so
 * the two modes share one set of checks and save options.
 */
#include "Unit_QGM_MeshWriter_QCM.h"

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshWriter_QCM";
}  // namespace

std::unique_ptr<TQGM_MeshWriter> TQGM_MeshWriter_QCM::Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                             const std::string& Name, const std::string& Folder) {
  return std::make_unique<TQGM_MeshWriter_QCM>(Stream, OwnsStream, DirectWrite, Name, Folder);
}

void TQGM_MeshWriter_QCM::WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress,
                                      const TCancelQuery& Cancel) {
  const TMeshOutput Output = [this](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) { Save(Mesh, Matrix); };
  RunEntryLoop(Container, Progress, Cancel, kModule, [&](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
    WriteDirectOrGathered(Mesh, Matrix, kModule, Output);
  });
}

void TQGM_MeshWriter_QCM::EndWrite(TProgressHandler*) {
  WriteGathered(kModule, [this](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) { Save(Mesh, Matrix); });
}

void TQGM_MeshWriter_QCM::Save(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
  // Checks both routes, direct and gathered. Matrix is not checked and reaches the save as
  // received.
  LUM_ASSERT(GetStream() != nullptr && Mesh != nullptr, kModule);
  Mesh->SaveToQCMStream(GetStream(), true, Matrix);
}
