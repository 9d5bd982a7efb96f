// TQGM_Mesh_GTSFile: a TQGM_BasicMesh read from a GTS file (vertices, edges
// as 1-based vertex pairs, triangles as 1-based edge triples).
//
// Every vertex becomes a node, every edge line an edge, every face line a
// triangle over its three edges; an edge that already has two faces is
// replaced for the new face by a fresh edge between its nodes. Edges no
// face uses are deleted after reading. Geometry only: no colours or
// texture coordinates.
// Errors (EGeneralException; no mesh is returned): the loader's texts, a
// file that ends early (the missing line fails its split), "invalid GTS
// node index" for an edge naming a vertex outside 1..NV, "invalid GTS edge
// index" for a face naming an edge outside 1..edges made so far, and
// "invalid GTS face" for three edges that do not close into a triangle,
// "Invalid GTS File: more lines follow ..." for content after the records
// the header counts, and the shared check's texts (QGM_CheckReadResult:
// vertices without a face). The header "0 0 0" alone is the empty mesh.
// Counts from the file never reserve memory.
// Progress (optional): up to 33 % over the vertices, 66 % over the edges,
// 100 % over the faces, a report every 1,000 records.
// Cost: linear in the file. Thread safety: none.
#pragma once

#include <memory>
#include <string>

#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_Stream.h"

class TQGM_Mesh_GTSFile : public TQGM_BasicMesh {
 public:
  ~TQGM_Mesh_GTSFile() override;

  static std::unique_ptr<TQGM_Mesh_GTSFile> CreateFromFile(const std::string& FileName, TProgressHandler* Progress);
  // Stream is required and not owned.
  static std::unique_ptr<TQGM_Mesh_GTSFile> CreateFromStream(TStream* Stream, TProgressHandler* Progress);

 private:
  TQGM_Mesh_GTSFile();
  void ReadStream(TStream* Stream, TProgressHandler* Progress);
};
