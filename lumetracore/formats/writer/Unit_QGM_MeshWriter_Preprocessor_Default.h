// TQGM_Writer_Preprocessor_Default: the whole mesh as one plain part. The
// vertices are the mesh's nodes in index order, the faces its valid faces in
// mesh order; no texture coordinates, no colours.
//
// Mesh required (assertion); node tags must equal node indices (assertion).
// Cost: one pass over the faces, four int32 per valid face.
#pragma once

#include <memory>
#include <vector>

#include "Unit_QGM_MeshWriter_Preprocessor.h"

class TQGM_Writer_Preprocessor_Default : public TQGM_Writer_Preprocessor {
 public:
  explicit TQGM_Writer_Preprocessor_Default(TQGM_VirtualMesh* Mesh);
  static std::unique_ptr<TQGM_Writer_Preprocessor_Default> Create(TQGM_VirtualMesh* Mesh);

  std::int32_t GetVertexCount() override;
  std::int32_t GetFaceCount() override { return static_cast<std::int32_t>(_faces.size()); }
  bool HasTextureCoordinates() override { return false; }
  bool HasColors() override { return false; }
  bool HasTransparentColors() override { return false; }
  TQGM_Face* GetFace(std::int32_t I) override;
  TQGM_Node* GetVertex(std::int32_t I) override;
  const std::int32_t* GetFaceVertexIndices(std::int32_t I) override;
  const float* GetTextureCoordinate(std::int32_t) override { return nullptr; }
  const std::int32_t* GetFaceVertexIndexArray() override { return _indices.data(); }
  std::int32_t GetSubMeshCount() override { return 1; }
  void SelectSubMesh(std::int32_t) override {}

 private:
  TQGM_VirtualMesh* _mesh;
  std::vector<std::int32_t> _indices;
  std::vector<TQGM_Face*> _faces;
};
