/*
 * Moves meshes across an interface made of a record and a table of functions that return 0 on
 * success. MeshDX_CheckInterface sorts out unusable records by error code; MeshDX_ReadMesh and
 * MeshDX_WriteMesh assert only that the pointers are set, so the check belongs before them, and
 * they turn a failing call into an EGeneralException. Reading passes each triangle as three
 * positions to a mesh builder; writing adds all vertices first, then the triangles over the
 * indices it got back.
 */
#include "Unit_MeshDX_ImplementationUtil.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_Mesh_Basic.h"

namespace {

constexpr const char* kModule = "Unit_MeshDX_ImplementationUtil";

void Require(bool Ok, const char* Text) {
  if (!Ok) throw EGeneralException(Text);
}

}  // namespace

std::int32_t MeshDX_CheckInterface(const TMeshDXRecord* Record, std::uint32_t RequiredFlags, bool WriteAccess) {
  if (Record == nullptr) return 2;
  if ((Record->Signature >> 24) != 0x5A) return 4;
  if ((Record->Signature & RequiredFlags) != RequiredFlags) return 5;
  if (WriteAccess && (Record->Signature & kMeshDXWriteAccess) == 0) return 21;
  // Bits 12 to 19 must be exactly 3 and the low 12 bits at least 2: 0x3002 passes, 0x3001 and
  // 0x4002 do not. Higher bits are ignored.
  if (Record->Table == nullptr || (Record->Table->Version & 0xFF000) != 0x3000 || (Record->Table->Version & 0xFFF) < 2)
    return 6;
  if (Record->Handle == nullptr) return 2;
  return 0;
}

void MeshDX_ReadMesh(TQGM_BasicMesh* Mesh, TMeshDXRecord* Record) {
  LUM_ASSERT(Mesh != nullptr && Record != nullptr && Record->Table != nullptr, kModule);
  const TMeshDXTable Table = *Record->Table;
  std::int32_t VertexCount = 0;
  Require(Table.GetVertexCount(Record, &VertexCount) == 0, "Error reading vertex count from mesh-dx interface");
  Require(VertexCount >= 0, "Invalid vertex count from mesh-dx interface");
  std::vector<float> Positions;
  // Positions grows with the vertices actually delivered, so a huge count reserves no memory
  // ahead.
  for (std::int32_t i = 0; i < VertexCount; ++i) {
    float P[3] = {0, 0, 0};
    Require(Table.GetVertexPosition(Record, i, P) == 0, "Error reading vertex position from mesh-dx interface");
    Require(std::isfinite(P[0]) && std::isfinite(P[1]) && std::isfinite(P[2]),
            "Non-finite vertex position from mesh-dx interface");
    Positions.insert(Positions.end(), P, P + 3);
  }
  std::int32_t TriangleCount = 0;
  Require(Table.GetTriangleCount(Record, &TriangleCount) == 0, "Error reading face count from mesh-dx interface");
  Require(TriangleCount >= 0, "Invalid face count from mesh-dx interface");
  TMeshBuilder Builder;
  for (std::int32_t t = 0; t < TriangleCount; ++t) {
    std::int32_t V[3] = {0, 0, 0};
    Require(Table.GetTriangle(Record, t, V) == 0, "Error reading triangle from mesh-dx interface");
    TSTLFacet Facet{};
    for (int k = 0; k < 3; ++k) {
      // Tested before the index is used, since a negative one would wrap to a huge offset. Vertex
      // 4 has its floats at 12 to 14.
      Require(V[k] >= 0 && V[k] < VertexCount, "Triangle vertex index out of range in mesh-dx interface");
      const float* P = &Positions[3 * static_cast<std::size_t>(V[k])];
      Facet.Vertex[k][0] = P[0];
      Facet.Vertex[k][1] = P[1];
      Facet.Vertex[k][2] = P[2];
    }
    Builder.AddSTLFacet(Facet, nullptr);
  }
  // Mesh is first handed on here, so an error while reading leaves it as it was. A vertex that no
  // triangle uses does not reach it.
  Builder.BuildMesh(Mesh, nullptr);
}

void MeshDX_WriteMesh(TQGM_VirtualMesh* Mesh, TMeshDXRecord* Record) {
  LUM_ASSERT(Mesh != nullptr && Record != nullptr && Record->Table != nullptr, kModule);
  const TMeshDXTable Table = *Record->Table;
  const std::int32_t NodeCount = Mesh->GetNodeCount();
  std::unordered_map<const TQGM_Node*, std::int32_t> VertexOf;
  VertexOf.reserve(static_cast<std::size_t>(NodeCount));
  for (std::int32_t i = 0; i < NodeCount; ++i) {
    const TQGM_Node* Node = Mesh->GetNode(i);
    std::int32_t Index = 0;
    Require(Table.AddVertex(Record, &Index) == 0, "Error adding mesh-dx vertex");
    const float P[3] = {Node->x, Node->y, Node->z};
    Require(Table.SetVertexPosition(Record, Index, P) == 0, "Error setting mesh-dx vertex position");
    // Index is chosen by the table's function and need not equal i, so faces find their vertices
    // through this map.
    VertexOf.emplace(Node, Index);
  }
  const std::int32_t FaceCount = Mesh->GetFaceCount();
  for (std::int32_t f = 0; f < FaceCount; ++f) {
    const TQGM_Face* Face = Mesh->GetFace(f);
    if (!QGM_IsFaceValid(Face)) continue;
    std::int32_t V[3];
    const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(Face);
    for (int k = 0; k < 3; ++k) {
      const auto It = VertexOf.find(Nodes[static_cast<std::size_t>(k)]);
      // Fails for a face with a node that is not in the node list of the mesh.
      Require(It != VertexOf.end(), "Error adding mesh-dx triangle");
      V[k] = It->second;
    }
    std::int32_t NewIndex = 0;
    Require(Table.AddTriangle(Record, V[0], V[1], V[2], &NewIndex) == 0, "Error adding mesh-dx triangle");
  }
}
