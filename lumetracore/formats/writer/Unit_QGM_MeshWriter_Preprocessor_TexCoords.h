// TQGM_Writer_Preprocessor_TexCoords: the mesh split into sub-meshes, one
// per texture, each with compact vertex, texture-coordinate and colour lists.
//
// Parts, in order: the valid faces without texture (id 0; every face when
// there is no texture-coordinate information), then one part per texture
// of the information's list, in list order; a part without faces is left
// out, and so are faces whose id names no texture of the list. Texture ids
// outside 1..65535 match no face.
// Per part: vertices in order of first use; texture coordinates merged by
// the key (round(u x 102400), round(v x 102400)), (0, 0) stored first as
// entry 0; colours merged by exact value. A colour other than 0 sets
// has-colours, and with an alpha byte other than 255 also transparent.
// A corner without colour information gets colour index 0, one without
// texture coordinates entry 0.
//
// Create: Mesh required (assertion); TexCoordsInfo and ColorInfo are the
// mesh's informations or null. No part is selected until SelectSubMesh; until
// then counts are 0 and arrays null. GetVertex and GetVertexNodeIndex raise
// "invalid array index" outside the current part's vertices.
// Cost: one pass over the faces per part; lookups are logarithmic.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Unit_QGM_MeshWriter_Preprocessor.h"

class TQGM_MeshInformation_TexCoords;
class TQGM_MeshInformation_TexCoordTextureInfo;
class TQGM_MeshInformation_ColoredNodes;

class TQGM_Writer_Preprocessor_SubMesh {
 public:
  // The FaceCount valid faces of Mesh whose texture id is TextureID; Texture
  // may be null (the part without texture).
  TQGM_Writer_Preprocessor_SubMesh(TQGM_VirtualMesh* Mesh, TQGM_MeshInformation_TexCoords* TexCoordsInfo,
                                   TQGM_MeshInformation_ColoredNodes* ColorInfo, std::int32_t TextureID,
                                   TQGM_MeshInformation_TexCoordTextureInfo* Texture, std::int32_t FaceCount);

  std::int32_t GetVertexCount() const { return static_cast<std::int32_t>(_vertices.size()); }
  std::int32_t GetFaceCount() const { return static_cast<std::int32_t>(_faces.size()); }
  std::int32_t GetTextureCoordinateCount() const { return static_cast<std::int32_t>(_texCoords.size()); }
  std::int32_t GetColorCount() const { return static_cast<std::int32_t>(_colors.size()); }

  TQGM_VirtualMesh* Mesh;
  std::vector<std::int32_t> VertexIndices, TexCoordIndices, ColorIndices;
  bool HasTexCoords = false, HasTransparentColors = false, HasColors = false;
  TQGM_MeshInformation_TexCoordTextureInfo* Texture;

 private:
  friend class TQGM_Writer_Preprocessor_TexCoords;
  std::int32_t StoreTexCoord(float U, float V);
  std::int32_t StoreColor(std::uint32_t Color);

  std::vector<std::array<float, 2>> _texCoords;
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> _texCoordTree;
  std::vector<std::uint32_t> _colors;
  std::map<std::uint32_t, std::int32_t> _colorTree;
  std::vector<TQGM_Face*> _faces;
  std::vector<TQGM_Node*> _vertices;
};

class TQGM_Writer_Preprocessor_TexCoords : public TQGM_Writer_Preprocessor {
 public:
  TQGM_Writer_Preprocessor_TexCoords(TQGM_VirtualMesh* Mesh, TQGM_MeshInformation_TexCoords* TexCoordsInfo,
                                     TQGM_MeshInformation_ColoredNodes* ColorInfo);
  ~TQGM_Writer_Preprocessor_TexCoords() override;
  static std::unique_ptr<TQGM_Writer_Preprocessor_TexCoords> Create(TQGM_VirtualMesh* Mesh,
                                                                    TQGM_MeshInformation_TexCoords* TexCoordsInfo,
                                                                    TQGM_MeshInformation_ColoredNodes* ColorInfo);

  // The texture of the current part; null when none is selected or for the
  // part without texture.
  TQGM_MeshInformation_TexCoordTextureInfo* GetSubMeshTexture() const;

  std::int32_t GetVertexCount() override;
  std::int32_t GetFaceCount() override;
  bool HasTextureCoordinates() override;
  bool HasColors() override;
  std::int32_t GetTextureCoordinateCount() override;
  std::int32_t GetColorCount() override;
  bool HasTransparentColors() override;
  TQGM_Face* GetFace(std::int32_t I) override;
  TQGM_Node* GetVertex(std::int32_t I) override;
  std::int32_t GetVertexNodeIndex(std::int32_t I) override;
  const std::int32_t* GetFaceVertexIndices(std::int32_t I) override;
  const std::int32_t* GetFaceTextureCoordinateIndices(std::int32_t I) override;
  const std::int32_t* GetFaceColorIndices(std::int32_t I) override;
  const float* GetTextureCoordinate(std::int32_t I) override;
  const std::int32_t* GetFaceVertexIndexArray() override;
  std::int32_t GetSubMeshCount() override { return static_cast<std::int32_t>(_subMeshes.size()); }
  std::uint32_t GetColor(std::int32_t I) override;
  void SelectSubMesh(std::int32_t I) override;
  const std::int32_t* GetFaceTextureCoordinateIndexArray() override;
  const std::int32_t* GetFaceColorIndexArray() override;

 private:
  std::vector<std::unique_ptr<TQGM_Writer_Preprocessor_SubMesh>> _subMeshes;
  TQGM_Writer_Preprocessor_SubMesh* _current = nullptr;
};
