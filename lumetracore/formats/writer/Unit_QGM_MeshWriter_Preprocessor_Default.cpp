/*
 * Flattens a mesh into a face list and a corner-index list in the constructor; the getters then
 * read from these lists, while vertices come straight from the mesh.
 */
#include "Unit_QGM_MeshWriter_Preprocessor_Default.h"

#include "Unit_Assert.h"
#include "Unit_QGM_Mesh.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshWriter_Preprocessor_Default";
}

TQGM_Writer_Preprocessor_Default::TQGM_Writer_Preprocessor_Default(TQGM_VirtualMesh* Mesh) : _mesh(Mesh) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  const std::int32_t Count = Mesh->GetFaceCount();
  _faces.reserve(static_cast<std::size_t>(Count));
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Face* Face = Mesh->GetFace(i);
    // Skipped faces close the gap: if mesh face 1 of 0 to 2 is invalid, face 1 of this view is
    // mesh face 2.
    if (!QGM_IsFaceValid(Face)) continue;
    _faces.push_back(Face);
    for (const TQGM_Node* Node : QGM_GetFaceNodes(Face)) _indices.push_back(QGM_WriterNodeIndex(Mesh, Node, kModule));
    _indices.push_back(-1);
  }
}

std::unique_ptr<TQGM_Writer_Preprocessor_Default> TQGM_Writer_Preprocessor_Default::Create(TQGM_VirtualMesh* Mesh) {
  return std::make_unique<TQGM_Writer_Preprocessor_Default>(Mesh);
}

std::int32_t TQGM_Writer_Preprocessor_Default::GetVertexCount() { return _mesh->GetNodeCount(); }

TQGM_Face* TQGM_Writer_Preprocessor_Default::GetFace(std::int32_t I) {
  return I >= 0 && I < GetFaceCount() ? _faces[static_cast<std::size_t>(I)] : nullptr;
}

TQGM_Node* TQGM_Writer_Preprocessor_Default::GetVertex(std::int32_t I) {
  return I >= 0 && I < _mesh->GetNodeCount() ? _mesh->GetNode(I) : nullptr;
}

const std::int32_t* TQGM_Writer_Preprocessor_Default::GetFaceVertexIndices(std::int32_t I) {
  // Faces and index groups are appended together, so face 2 starts at position 8 of the index
  // list.
  return I >= 0 && I < GetFaceCount() ? _indices.data() + 4 * static_cast<std::size_t>(I) : nullptr;
}
