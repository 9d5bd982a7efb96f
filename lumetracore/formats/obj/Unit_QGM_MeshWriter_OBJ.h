// TQGM_MeshWriter_OBJ (format 3, "obj") writes meshes as Wavefront OBJ text.
//
// A mesh with texture coordinates or corner colours is written with
// materials: one material per (texture id, mean face colour) pair, numbered
// in face order ("material_1", ...), faces sorted by material; the material
// library <base>.mtl (Ka/Kd/Ks with colours, map_Kd with a texture) and the
// texture images <base>_tex_<n>.<ext> (each image once per writer) go to
// Folder. Otherwise the mesh is written plainly: every node, one normal per
// face, faces "f a//n b//n c//n", or, with export quads on, the quads of the
// mesh's face groups as four-corner faces after the leftover triangles.
// Vertices "%.5f", normals "%.3f"; lines end with CR LF; the OBJ and MTL
// texts open with a three-line banner and the OBJ text closes with a line
// of 36 "#".
//
// Base name: the file-name part, without extension, of a file stream's
// name, else Name; blanks replaced by "_". The written mesh is not changed
// (material numbers and vertex numbers live in the writer's own tables).
// An image that cannot be saved (unknown kind) gets no map_Kd line.
// Direct write: the one mesh is written at once; gathered: meshes are
// collected under their matrices and written at EndWrite. Write errors pass
// through as exceptions; the material library is replaced only when it was
// written completely. Assertions name Unit_QGM_MeshWriter_OBJ.
// Cost: O(n log n) in the faces. Threads: one at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Unit_QGM_MeshWriter.h"

class TQGM_MeshWriter_OBJ : public TQGM_MeshWriter {
 public:
  TQGM_MeshWriter_OBJ(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                      const std::string& Folder);
  static std::unique_ptr<TQGM_MeshWriter> Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                 const std::string& Name, const std::string& Folder);

  void BeginWrite() override {}
  void WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress, const TCancelQuery& Cancel) override;
  void EndWrite(TProgressHandler* Progress) override;
  std::int32_t GetFormatID() const override { return 3; }
  std::string GetDefaultExtension() const override { return "obj"; }

  const std::string& GetBaseName() const { return _baseName; }
  // Options: colours on, quads off, textures on at construction.
  void SetExportColors(bool On) { _exportColors = On; }
  void SetExportQuads(bool On) { _exportQuads = On; }
  void SetExportTextures(bool On) { _exportTextures = On; }

 private:
  void WriteOBJ(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix);

  bool _exportColors = true;
  bool _exportQuads = false;
  bool _exportTextures = true;
  std::map<std::string, std::string> _textureFiles;
  std::string _baseName;
  TProgressHandler* _progress = nullptr;
};
