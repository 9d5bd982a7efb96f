// TQGM_Mesh_VRMLFile: a TQGM_BasicMesh read from a VRML 2.0 file.
//
// The file is read into a TVRMLScene, then walked: Transform nodes compose
// their matrices (T·C·R·SR·S·SR⁻¹·C⁻¹), Switch follows whichChoice (nothing
// when outside its choices), Group, Collision and the rest pass through; a
// USE of a Shape or grouping node places its DEF node again under the
// USE's transforms. Each Shape's IndexedFaceSet becomes triangles (quads
// and larger polygons through the shared face triangulators, order of
// coordIndex kept; reversed, with the corners' colours and texture
// coordinates, under a mirroring transform and for ccw FALSE, so that a
// closed outward model stays outward). Colours
// (corner colours, 0xBBGGRR of Floor(c·255)) come per vertex, per face, per
// coordinate or from the Material's diffuseColor; the ImageTexture's first
// url is loaded by its file name through the texture source (an image that
// cannot be loaded leaves an empty texture). A model under 1 unit in every
// direction is enlarged 1000 times about its box centre; coincident nodes
// (1e-4) are welded and the result compacted. A file this library wrote
// (the header followed by "# Created by lumetra ...") is in millimetres
// with exact positions: no enlargement and no weld; its indices are kept as
// written (shapes sharing the point list share its nodes).
// Refused: a control byte in the text ("Invalid VRML File: binary data at
// byte N"), a file whose scene holds no IndexedFaceSet (EVRMLException 11:
// text that is no VRML scene, a scene cut off after "Shape {"; a face set
// without faces, as written for the empty mesh, or one in a choice a
// Switch does not take, loads as the empty mesh),
// USE instances beyond 2^24 nodes and points (13) or nested through USE
// deeper than kVRMLMaxNesting (10), and by QGM_CheckReadResult points
// without any face or faces that all lack an area ("coordIndex [0 0 0 -1]").
//
// Dropped without failing: polygons of fewer than three corners (also from
// two consecutive -1), polygons the triangulator refuses (counted in
// DroppedFaceCount), triangles that are not sane.
// Errors (no mesh): EVRMLException (3: a face set with faces but without
// points, or a coordIndex outside them; the reader's codes), EGeneralException for
// number texts, a texCoordIndex or colorIndex outside its list ("invalid
// array index") and stream errors.
// Progress (optional): the reader's whole percents of the file position.
// Cost: linear in the file. Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_TextureSource.h"
#include "Unit_Stream.h"

class TQGM_Mesh_VRMLFile : public TQGM_BasicMesh {
 public:
  ~TQGM_Mesh_VRMLFile() override;

  // Images are looked up through TextureSource (not owned), or in the
  // file's folder when it is null. Progress may be null.
  static std::unique_ptr<TQGM_Mesh_VRMLFile> CreateFromFile(const std::string& FileName, TProgressHandler* Progress,
                                                            TQGM_TextureDataSource* TextureSource = nullptr);
  // Reads the VRML text of Stream (not owned) from its position on;
  // TextureSource may be null (no images).
  static std::unique_ptr<TQGM_Mesh_VRMLFile> CreateFromStream(TStream* Stream, TQGM_TextureDataSource* TextureSource,
                                                              TProgressHandler* Progress);

  std::int32_t DroppedFaceCount() const { return _droppedFaces; }

 private:
  class TImport;
  TQGM_Mesh_VRMLFile();

  std::int32_t _droppedFaces = 0;
};
