/*
 * Reads a node's index from its tag and confirms that the mesh holds that node there.
 */
#include "Unit_QGM_MeshWriter_Preprocessor.h"

#include "Unit_Assert.h"
#include "Unit_QGM_Mesh.h"

std::int32_t QGM_WriterNodeIndex(TQGM_VirtualMesh* Mesh, const TQGM_Node* Node, const char* Module) {
  const std::int32_t Index = Node->tag;
  LUM_ASSERT(Index >= 0 && Index < Mesh->GetNodeCount() && Mesh->GetNode(Index) == Node, Module);
  return Index;
}
