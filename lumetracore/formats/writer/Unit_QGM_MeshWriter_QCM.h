// TQGM_MeshWriter_QCM (format 8, "qcm"): the file is the mesh model's QCM
// save (TQGM_VirtualMesh::SaveToQCMStream with texture images). Direct
// write: the one mesh is saved at once under its matrix (a second mesh is an
// assertion, nothing of it written). Gathered: every mesh is appended to one
// mesh under its matrix and EndWrite saves that mesh. BeginWrite writes
// nothing; progress is not passed to the save.
// Threads: one at a time.
#pragma once

#include <memory>

#include "Unit_QGM_MeshWriter.h"

class TQGM_MeshWriter_QCM : public TQGM_MeshWriter {
 public:
  using TQGM_MeshWriter::TQGM_MeshWriter;
  static std::unique_ptr<TQGM_MeshWriter> Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                 const std::string& Name, const std::string& Folder);

  void BeginWrite() override {}
  void WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress, const TCancelQuery& Cancel) override;
  void EndWrite(TProgressHandler* Progress) override;
  std::int32_t GetFormatID() const override { return 8; }
  std::string GetDefaultExtension() const override { return "qcm"; }
  bool GetCapabilityFlag1() const override { return false; }

 private:
  void Save(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix);
};
