// TQGM_Writer_Preprocessor: an indexed view of one mesh for the text formats
// that store vertex, texture-coordinate and colour lists with per-face index
// lists. A view holds one or more parts (sub-meshes); the caller asks
// GetSubMeshCount, selects each part with SelectSubMesh and reads it.
//
// Every index list has four int32 per face: the three corner indices in the
// face's corner order (QGM_GetFaceNodes) and the terminator -1; 0-based.
// Out-of-range indices give null or 0 unless a kind says otherwise.
//
// Lifetime: a view is complete after construction and holds pointers into
// the mesh, which must not change while the view lives; the records and
// arrays it returns stay valid as long as the view. Threads: one at a time.
#pragma once

#include <cstdint>

struct TQGM_Face;
struct TQGM_Node;
class TQGM_VirtualMesh;

class TQGM_Writer_Preprocessor {
 public:
  TQGM_Writer_Preprocessor() = default;
  TQGM_Writer_Preprocessor(const TQGM_Writer_Preprocessor&) = delete;
  TQGM_Writer_Preprocessor& operator=(const TQGM_Writer_Preprocessor&) = delete;
  virtual ~TQGM_Writer_Preprocessor() = default;

  virtual std::int32_t GetVertexCount() = 0;
  virtual std::int32_t GetFaceCount() = 0;
  virtual bool HasTextureCoordinates() = 0;
  virtual bool HasColors() = 0;
  virtual std::int32_t GetTextureCoordinateCount() { return 0; }
  virtual std::int32_t GetColorCount() { return 0; }
  virtual bool HasTransparentColors() = 0;
  // Face I of the current part; null outside the range.
  virtual TQGM_Face* GetFace(std::int32_t I) = 0;
  virtual TQGM_Node* GetVertex(std::int32_t I) = 0;
  // The mesh node index of vertex I.
  virtual std::int32_t GetVertexNodeIndex(std::int32_t I) { return I; }
  // Four int32 (three corners and -1); null outside the range.
  virtual const std::int32_t* GetFaceVertexIndices(std::int32_t I) = 0;
  virtual const std::int32_t* GetFaceTextureCoordinateIndices(std::int32_t) { return nullptr; }
  virtual const std::int32_t* GetFaceColorIndices(std::int32_t) { return nullptr; }
  // Two singles u, v; null outside the range.
  virtual const float* GetTextureCoordinate(std::int32_t I) = 0;
  // The whole vertex-index array of the current part (four int32 per face).
  virtual const std::int32_t* GetFaceVertexIndexArray() = 0;
  virtual std::int32_t GetSubMeshCount() = 0;
  // Colour I as stored by the node-colour information; 0 outside the range.
  virtual std::uint32_t GetColor(std::int32_t) { return 0; }
  virtual void SelectSubMesh(std::int32_t I) = 0;
  virtual const std::int32_t* GetFaceTextureCoordinateIndexArray() { return nullptr; }
  virtual const std::int32_t* GetFaceColorIndexArray() { return nullptr; }
};

// The index of Node in Mesh (its tag), checked: a tag that is not the node's
// index in Mesh is an assertion naming Module.
std::int32_t QGM_WriterNodeIndex(TQGM_VirtualMesh* Mesh, const TQGM_Node* Node, const char* Module);
