// Mesh exchange with a mesh structure of the caller (mesh-dx): a record of
// the caller with a signature word, an opaque handle and a table of
// callbacks through which meshes are read (import) or added (export).
// The layouts below are those of LumetraCore_MeshDX / LumetraCore_MeshDXTable
// in lumetracore.h (64-bit); the table is copied when a call starts.
//
// MeshDX_CheckInterface (Record, RequiredFlags, WriteAccess), first failing
// test wins: top byte of the signature not 0x5A 4; a RequiredFlags bit
// missing 5; write access asked without flag 0x800000 21; no table or a
// version other than 3.x with x >= 2 6; a null handle 2; else 0. A null
// record gives 2.
// MeshDX_ReadMesh: vertex count, positions, triangle count, triangles; each
// triangle becomes a facet of a TMeshBuilder (corners merged at 1e-4,
// collapsed triangles dropped), added to Mesh (required, empty). Refused
// with EGeneralException, Mesh left empty: a failing callback (its text), a
// negative count, a non-finite position, a triangle index outside
// 0 .. vertex count - 1. Positions are stored as they arrive, so a count
// larger than the callbacks deliver costs nothing up front.
// MeshDX_WriteMesh: every node (used or not) becomes a vertex in index order,
// then every valid face a triangle of their vertices in corner order. A
// failing callback raises its text; the caller keeps what was added.
// Callbacks are trusted to be callable. Cost: linear in the records.
// Threads: the callbacks run on the calling thread, one at a time.
#pragma once

#include <cstdint>

class TQGM_BasicMesh;
class TQGM_VirtualMesh;

using TMeshDX_GetCount = std::int32_t (*)(void* Record, std::int32_t* Count);
using TMeshDX_AddVertex = std::int32_t (*)(void* Record, std::int32_t* NewIndex);
using TMeshDX_GetVertexPosition = std::int32_t (*)(void* Record, std::int32_t Index, float* Position);
using TMeshDX_SetVertexPosition = std::int32_t (*)(void* Record, std::int32_t Index, const float* Position);
using TMeshDX_AddTriangle = std::int32_t (*)(void* Record, std::int32_t V0, std::int32_t V1, std::int32_t V2,
                                             std::int32_t* NewIndex);
using TMeshDX_GetTriangle = std::int32_t (*)(void* Record, std::int32_t Index, std::int32_t* Vertices);

struct TMeshDXTable {
  std::uint32_t Version;
  std::uint32_t Reserved;
  void* Reserved0[3];
  TMeshDX_GetCount GetVertexCount;
  TMeshDX_GetCount GetTriangleCount;
  TMeshDX_AddVertex AddVertex;
  TMeshDX_GetVertexPosition GetVertexPosition;
  TMeshDX_SetVertexPosition SetVertexPosition;
  void* Reserved1[3];
  TMeshDX_AddTriangle AddTriangle;
  TMeshDX_GetTriangle GetTriangle;
  void* Reserved2[38];
};
static_assert(sizeof(TMeshDXTable) == 416, "mesh-dx tables hold 51 slots after the version");

struct TMeshDXRecord {
  std::uint32_t Signature;
  std::uint32_t Reserved0;
  void* Handle;
  void* Reserved1;
  const TMeshDXTable* Table;
};

constexpr std::uint32_t kMeshDXCapability = 0x2;
constexpr std::uint32_t kMeshDXWriteAccess = 0x800000;

std::int32_t MeshDX_CheckInterface(const TMeshDXRecord* Record, std::uint32_t RequiredFlags, bool WriteAccess);
void MeshDX_ReadMesh(TQGM_BasicMesh* Mesh, TMeshDXRecord* Record);
void MeshDX_WriteMesh(TQGM_VirtualMesh* Mesh, TMeshDXRecord* Record);
