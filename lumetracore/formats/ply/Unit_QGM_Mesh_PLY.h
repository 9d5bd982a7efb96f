// TQGM_Mesh_PLYFile: a TQGM_BasicMesh read from a PLY file (ascii or binary
// little-endian; binary big-endian is refused).
//
// Every vertex record becomes a node (from its x, y and z properties);
// every face polygon becomes triangles: a quad through the quadrangle
// split, a larger polygon through the planar polygon triangulation. Edges
// are shared by unordered node pair while they have fewer than two faces.
// Vertex colours (uchar red, green, blue) go to every face corner on the
// vertex; without them, face colours go to all three corners of the face's
// triangles (0xBBGGRR). With "comment TextureFile" lines: face texture
// coordinate lists ("texcoord", u v per corner) or vertex texture
// coordinates go to the faces' records; texture numbers map to texture
// ids in order of first appearance (-1 to 0, no number to 1). Images that
// cannot be loaded stay empty textures.
// Dropped without failing the import (counted in DroppedFaceCount):
// faces with fewer than three corners or a repeated corner, faces the
// triangulator refuses; triangles that are not sane are removed.
// Colours are read only when their three names are present.
// A header that gives no mesh is refused: no vertex element, no face
// element, no x, y and z, or vertices with a face count of 0 (0 vertices
// and 0 faces, as written for an empty mesh, load as the empty mesh), and
// faces that all lack an area ("3 0 0 0"; QGM_CheckReadResult).
// Errors (EGeneralException; no mesh is returned): the loader's texts,
// "Vertex isnot the first element", the message of
// "MESSAGE_OPEN_BIGENDIAN_ERROR", counts larger than the data can hold,
// face indices outside the vertices, corner counts below 0, "texture
// coordinates do not match with face nodes", "cannot read texture number
// in face", coordinates that are not finite, colour values and texture
// numbers no int32 holds, data that ends inside a record, data after the
// records of the last declared element (those of elements declared after
// the faces are read past, by the format's rules).
// Progress (optional): whole percentages of the stream position, up to 100.
// Cost: linear in the file (edges looked up by node pair). Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_TextureSource.h"
#include "Unit_Stream.h"

class TQGM_Mesh_PLYFile : public TQGM_BasicMesh {
 public:
  ~TQGM_Mesh_PLYFile() override;

  // With Lists (may be null), the node edge lists of the editing layer are
  // made alongside the edges (see TQGM_NodeEdgeLists).
  static std::unique_ptr<TQGM_Mesh_PLYFile> CreateFromFile(const std::string& FileName, TProgressHandler* Progress,
                                                           TQGM_NodeEdgeLists* Lists = nullptr);
  // Stream is required and not owned; Progress may be null; texture images
  // come from Source (not owned; null for none).
  static std::unique_ptr<TQGM_Mesh_PLYFile> CreateFromStream(TStream* Stream, TProgressHandler* Progress,
                                                             TQGM_TextureDataSource* Source = nullptr);

  std::int32_t DroppedFaceCount() const { return fDroppedFaces; }

 private:
  struct TReadState;
  TQGM_Mesh_PLYFile();
  void ReadStream(TStream* Stream, TProgressHandler* Progress, TQGM_TextureDataSource* Source,
                  TQGM_NodeEdgeLists* Lists);

  std::int32_t fDroppedFaces = 0;
};

// The text of a binary big-endian file's refusal.
std::string PLY_BigEndianMessage();
