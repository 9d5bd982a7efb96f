// TQGM_MeshWriter_VRML (format 7, "wrl") writes meshes as VRML 2.0 text: the
// header, a NavigationInfo, and a Transform whose children are one Shape per
// part of the mesh's indexed view (one part without corner colours and
// texture coordinates, else one per texture), all parts indexing one shared
// coordinate list (DEF AllCoords / USE AllCoords). Textured parts get an
// appearance: the image saved beside the file as <base>_tex_<n>.<ext> (each
// image once per file) and the texture's material values. An image that
// cannot be saved (unknown kind) gets no ImageTexture, so no url names a
// missing file.
//
// Base name: the file-name part, without extension, of a file stream's name,
// else Name; blanks replaced by "_". Images go to Folder.
// Direct write: the one mesh is written at once (a second one is an
// assertion); gathered: meshes are collected under their matrices and
// written at EndWrite. The text is complete in the stream after the mesh
// (direct) or EndWrite (gathered). Write errors and image save errors pass
// through as exceptions. Assertions name Unit_QGM_MeshWriter_VRML.
// Threads: one at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Unit_QGM_MeshWriter.h"

class TQGM_MeshWriter_VRML : public TQGM_MeshWriter {
 public:
  TQGM_MeshWriter_VRML(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                       const std::string& Folder);
  static std::unique_ptr<TQGM_MeshWriter> Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                 const std::string& Name, const std::string& Folder);

  void BeginWrite() override {}
  void WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress, const TCancelQuery& Cancel) override;
  void EndWrite(TProgressHandler* Progress) override;
  std::int32_t GetFormatID() const override { return 7; }
  std::string GetDefaultExtension() const override { return "wrl"; }

  const std::string& GetBaseName() const { return _baseName; }

 private:
  void WriteVRML(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix);

  std::map<std::string, std::string> _textureFiles;
  std::string _baseName;
};
