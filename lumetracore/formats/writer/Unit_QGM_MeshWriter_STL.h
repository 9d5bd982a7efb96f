// TQGM_MeshWriter_STL (format 1) writes binary STL through the mesh model's
// TSTLWriter: the 80-byte header and a zero count at BeginWrite, one 50-byte
// record per valid face (normal rotated by the matrix, corners transformed,
// attribute 0), and the facet count at byte 80 at EndWrite.
// TQGM_MeshWriter_ASCIISTL (format 11) writes ASCII STL:
//   "solid <name>\r\n", per valid face
//   " facet normal %.6f %.6f %.6f\r\n  outer loop\r\n",
//   three "   vertex %.6f %.6f %.6f\r\n", "  endloop\r\n endfacet\r\n",
//   and "endsolid <name>\r\n" at EndWrite.
// The solid name is the writer's name without the bytes other than 0, 9, 10,
// 13 and 32..127. Numbers are fixed with six decimals and "." whatever the
// locale. Text output reports progress (face index x 100 / face count) and
// polls the cancel query at every 10000th face index, deleted faces counted.
// Several meshes follow one another in one file (one solid in ASCII); the
// direct-write flag and the folder are not used.
// Stream: binary output needs it at position 0 at BeginWrite. The file is
// complete after EndWrite, which writes the facet count or the endsolid line
// and hands every buffered byte to the stream, so that write errors reach
// the caller. A writer freed without EndWrite leaves an ASCII file without
// "endsolid"; the STL core still patches a binary count, silently.
// Errors: BeginWrite twice, a step or EndWrite without BeginWrite, a missing
// mesh: assertions naming Unit_QGM_MeshWriter_STL. Threads: one at a time.
#pragma once

#include <memory>

#include "Unit_QGM_MeshWriter.h"

class TSTLWriter;
class TBufferedStreamWriter;

class TQGM_MeshWriter_STL : public TQGM_MeshWriter {
 public:
  TQGM_MeshWriter_STL(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                      const std::string& Folder);
  ~TQGM_MeshWriter_STL() override;
  static std::unique_ptr<TQGM_MeshWriter> Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                 const std::string& Name, const std::string& Folder);

  void BeginWrite() override;
  void WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress, const TCancelQuery& Cancel) override;
  void EndWrite(TProgressHandler* Progress) override;
  std::int32_t GetFormatID() const override { return 1; }
  std::string GetDefaultExtension() const override { return "stl"; }

  const std::string& GetSolidName() const { return _solidName; }

 protected:
  bool _ascii = false;

 private:
  void WriteBinaryMesh(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, TProgressHandler* Progress);
  void WriteAsciiMesh(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix, TProgressHandler* Progress,
                      const TCancelQuery& Cancel);

  std::unique_ptr<TSTLWriter> _binary;
  std::unique_ptr<TBufferedStreamWriter> _text;
  std::string _solidName;
};

class TQGM_MeshWriter_ASCIISTL : public TQGM_MeshWriter_STL {
 public:
  TQGM_MeshWriter_ASCIISTL(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                           const std::string& Folder);
  static std::unique_ptr<TQGM_MeshWriter> Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                 const std::string& Name, const std::string& Folder);
  std::int32_t GetFormatID() const override { return 11; }
};
