// TQGM_MeshWriter_PLY (format 9, "ply") writes a mesh as ascii PLY: the
// header ("ply", "format ascii 1.0", a three-line comment banner, the
// vertex and face elements), one "%.5f %.5f %.5f" line per node (with
// "red green blue" when the mesh has node colours: a node takes the corner
// colour of the last valid face on it), one "3 a b c" line per valid face
// (with "6 u v u v u v" texture coordinates and the texture number, the
// record's texture id minus 1, when the mesh has textures with material
// data). Texture images are saved once per writer as <base>_tex_<n>.<ext>
// in Folder and named in "comment TextureFile" lines; an image that could
// not be saved gets no such line. Lines end with CR LF.
// Base name: the file-name part, without extension, of a file stream's
// name, else Name; blanks replaced by "_".
// Direct write: the one mesh at once under its matrix; gathered: meshes are
// appended to one mesh and written at EndWrite. Write errors pass through.
// Assertions name Unit_QGM_MeshWriter_PLY. Cost: linear. Threads: one.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Unit_QGM_MeshWriter.h"

class TQGM_MeshWriter_PLY : public TQGM_MeshWriter {
 public:
  TQGM_MeshWriter_PLY(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                      const std::string& Folder);
  static std::unique_ptr<TQGM_MeshWriter> Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                 const std::string& Name, const std::string& Folder);

  void BeginWrite() override {}
  void WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress, const TCancelQuery& Cancel) override;
  void EndWrite(TProgressHandler* Progress) override;
  std::int32_t GetFormatID() const override { return 9; }
  std::string GetDefaultExtension() const override { return "ply"; }

  const std::string& GetBaseName() const { return _baseName; }
  void SavePLY(TStream* Stream, TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, TProgressHandler* Progress);

 private:
  std::map<std::string, std::string> _textureNames;
  std::string _baseName;
  TProgressHandler* _progress = nullptr;
};
