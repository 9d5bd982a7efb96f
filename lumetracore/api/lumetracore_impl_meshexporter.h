// TLumetraCoreMeshExporter: writes a mesh instance to a file, or pushes it
// into a caller's mesh-dx structure.
//
// Saving (SaveSTL: ASCII STL; SaveQCM: QCM; SaveOBJ: Wavefront OBJ; SaveGTS: GTS; SavePLY: ascii PLY; SaveVRML: VRML 2.0): the writer of the kind is made
// on a stream over a new file beside the target (owned by the writer,
// direct write, name "mesh", folder = the file name up to its last "/" or
// "\"), then BeginWrite, WriteMesh (the instance's basic mesh, no matrix,
// progress or cancel), EndWrite. Only a write that ended without error
// replaces the target; on any failure the target keeps its content and the
// new file is removed. Failures raise plain exceptions (the C rows give 6
// with the text on the exporter): a folder that cannot take the file, a
// mesh the writer's mesh manager refuses, a stream error.
// ConvertToMeshDX: the record is checked (capability 2, no write access;
// refused 12), then every node and valid face is added through its
// callbacks; a failing callback gives 6 with its text.
// The other formats are not available yet (2).
// Thread safety: no state between calls; one call at a time per exporter.
#pragma once

#include <string>

#include "Unit_QGM_MeshWriter.h"
#include "lumetracore_impl_base.h"

class TLumetraCoreMesh;

class TLumetraCoreMeshExporter : public TLumetraCoreBase, public ILumetraCoreMeshExporter {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;

  void SaveSTL(TLumetraCoreMesh& mesh, const std::string& fileName);
  void SaveQCM(TLumetraCoreMesh& mesh, const std::string& fileName);
  void SaveOBJ(TLumetraCoreMesh& mesh, const std::string& fileName);
  void SaveGTS(TLumetraCoreMesh& mesh, const std::string& fileName);
  void SavePLY(TLumetraCoreMesh& mesh, const std::string& fileName);
  void SaveVRML(TLumetraCoreMesh& mesh, const std::string& fileName);
  void ConvertToMeshDX(TLumetraCoreMesh& mesh, void* meshDX);

  // The save steps above with a writer of Kind.
  static void SaveWith(TQGM_MeshWriterClass Kind, TLumetraCoreMesh& mesh, const std::string& fileName);
};
