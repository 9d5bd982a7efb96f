// TQGM_Mesh_OBJFile: a TQGM_BasicMesh read from a Wavefront OBJ file and
// its MTL material library.
//
// Vertices become nodes in file order; faces become triangles: a quad is
// split along one diagonal (both halves carry the face-group record
// (quads group id, 1, quad number) of the group "quads{uuid}"), a larger
// polygon is triangulated inside its outline. Edges are shared by node pair
// while they have fewer than two faces; a third face on a pair gets an edge
// of its own. Faces that are not sane are removed; edges left without a
// face are marked deleted. From the material library ("newmtl", "map_Kd",
// "Kd"): per-face texture coordinates with their images (texture k of the
// library has id k + 1) and corner colours (0xBBGGRR; 0x080808 for faces
// whose material has no colour).
//
// Dropped without failing the import: faces with fewer than three distinct
// corners, quads whose diagonals both fail, polygons the triangulator
// refuses (counted in DroppedFaceCount), texture images that cannot be
// loaded (the texture stays empty, the others load).
// Refused as no mesh (QGM_CheckReadResult): vertices without any face, faces
// that all lack an area ("f 1 1 1"); text with neither vertex nor face whose
// lines are no OBJ statements ("Invalid OBJ File: line N holds no OBJ
// statement"). An empty file, or one of comments only, is the empty mesh.
// Errors (EGeneralException; no mesh is returned): the tokenizer's
// "wavefront parse error in line N" and "invalid OBJ", the same parse error
// for a face index outside the vertices read (after resolving negative
// numbers), an unreadable colour in the material library, stream errors.
// Progress: the handler (optional) gets whole percentages of the stream
// position inside a sub-range up to 100.
// Cost: linear in the file (hashed edge lookup). Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_TextureSource.h"
#include "Unit_Stream.h"

class TQGM_Mesh_OBJFile : public TQGM_BasicMesh {
 public:
  ~TQGM_Mesh_OBJFile() override;

  // Reads fileName; material libraries and images are looked up in its
  // folder. progress may be null.
  // With lists (may be null), the node edge lists of the editing layer are
  // made alongside the edges (see TQGM_NodeEdgeLists).
  static std::unique_ptr<TQGM_Mesh_OBJFile> CreateFromFile(const std::string& fileName, TProgressHandler* progress,
                                                           TQGM_NodeEdgeLists* lists = nullptr);
  // Reads the OBJ text of stream (not owned); material libraries and images
  // come from source (not owned; null for none).
  static std::unique_ptr<TQGM_Mesh_OBJFile> CreateFromStream(TStream* stream, TQGM_TextureDataSource* source,
                                                             TProgressHandler* progress);

  // Faces of the file that gave no triangles because the triangulator
  // refused them.
  std::int32_t DroppedFaceCount() const { return fDroppedFaces; }

 private:
  struct TReadState;
  TQGM_Mesh_OBJFile();
  void ReadStream(TStream* stream, TQGM_TextureDataSource* source, TProgressHandler* progress,
                  TQGM_NodeEdgeLists* lists);

  std::int32_t fDroppedFaces = 0;
};
