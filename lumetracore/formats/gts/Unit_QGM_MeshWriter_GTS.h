// TQGM_MeshWriter_GTS (format 2, "gts") writes a mesh as GTS text: the
// counts line "NV NE NF", every node "%.3f %.3f %.3f" (under the matrix when
// one is given), every valid edge as two 1-based node numbers, every valid
// face as three 1-based edge numbers; deleted edges get no number, so the
// face lines number the edges densely. Lines end with CR LF.
// Direct write: the one mesh is written at once under its matrix;
// gathered: meshes are appended to one mesh and written at EndWrite.
// Write errors pass through as exceptions. Assertions name
// Unit_QGM_MeshWriter_GTS. Cost: linear in the mesh. Threads: one at a time.
#pragma once

#include <memory>

#include "Unit_QGM_MeshWriter.h"

class TQGM_MeshWriter_GTS : public TQGM_MeshWriter {
 public:
  using TQGM_MeshWriter::TQGM_MeshWriter;
  static std::unique_ptr<TQGM_MeshWriter> Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                 const std::string& Name, const std::string& Folder);

  void BeginWrite() override {}
  void WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress, const TCancelQuery& Cancel) override;
  void EndWrite(TProgressHandler* Progress) override;
  std::int32_t GetFormatID() const override { return 2; }
  std::string GetDefaultExtension() const override { return "gts"; }
  bool GetCapabilityFlag1() const override { return false; }
  bool GetCapabilityFlag2() const override { return false; }

  // Writes one whole GTS file of Mesh to Stream; Matrix and Progress may be
  // null.
  static void SaveGTS(TStream* Stream, TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, TProgressHandler* Progress);

 private:
  TProgressHandler* _progress = nullptr;
};
