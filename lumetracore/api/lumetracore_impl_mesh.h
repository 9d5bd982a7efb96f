// TLumetraCoreMesh: the client's handle on one triangle mesh. It owns a
// TQGM_Mesh_Advanced, which owns its basic mesh.
//
// Arrays at the boundary are in elements: three singles per node (every node
// record, in index order), three uint32 node tags per face in corner order.
// Transforms change node coordinates only. A duplicate is independent of its
// source. AddSupportInfo stores the text as the support stream of the mesh's
// support information (kind 4), replacing what an earlier call stored.
// Building from caller arrays goes through TMeshBuilder: corners are merged
// at 1e-4 (a model with a box diagonal below 1 is merged enlarged by a power
// of two and shrunk back exactly, so the grid follows its size), degenerate triangles dropped, nodes numbered by the builder. An
// index not below the vertex count, a buffer smaller than three elements per
// vertex or triangle, or a non-finite coordinate is refused (3), nothing built.
// Thread safety: one call at a time per mesh instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit_QGM_Mesh_Advanced.h"
#include "lumetracore_impl_base.h"

class TLumetraCoreMesh : public TLumetraCoreBase, public ILumetraCoreMesh {
 public:
  // Takes ownership of Mesh (not null).
  TLumetraCoreMesh(std::shared_ptr<TQCContext> context, std::unique_ptr<TQGM_Mesh_Advanced> mesh);

  static std::unique_ptr<TLumetraCoreMesh> Create(std::shared_ptr<TQCContext> context,
                                                  std::unique_ptr<TQGM_Mesh_Advanced> mesh);
  static std::unique_ptr<TLumetraCoreMesh> CreateEmpty(std::shared_ptr<TQCContext> context);
  // Indexed arrays; checks as described above.
  static std::unique_ptr<TLumetraCoreMesh> CreateFromArrays(std::shared_ptr<TQCContext> context,
                                                            std::uint32_t vertexCount, std::uint32_t triangleCount,
                                                            std::uint64_t vertexBufferSize, const float* vertices,
                                                            std::uint64_t triangleBufferSize,
                                                            const std::uint32_t* triangles);
  // Nine singles per triangle; a count not a multiple of nine gives 11.
  static std::unique_ptr<TLumetraCoreMesh> CreateFromTriangles(std::shared_ptr<TQCContext> context,
                                                               std::uint64_t floatCount, const float* floats);

  std::uint32_t GetVertexCount();
  std::uint32_t GetEdgeCount();
  std::uint32_t GetFaceCount();
  void GetVertices(std::uint64_t bufferSize, std::uint64_t* needed, float* buffer);
  void GetFaces(std::uint64_t bufferSize, std::uint64_t* needed, std::uint32_t* buffer);
  bool IsOK();
  float Area();
  float Volume();
  void Outbox(float* minimum, float* maximum);
  void Scale(const float* factors);
  void Move(const float* offset);
  void MovesToOrigin();
  void Rotate(const float* axis, float angle);
  void Apply4x4Matrix(const float* matrix);
  std::unique_ptr<TLumetraCoreBase> Duplicate();
  void AddSupportInfo(const std::string& text);

  // For families that take or replace the mesh of an instance.
  std::unique_ptr<TQGM_Mesh_Advanced> ExtractMesh() { return std::move(_mesh); }
  void ReplaceMesh(std::unique_ptr<TQGM_Mesh_Advanced> mesh);
  TQGM_Mesh_Advanced& Mesh() const;

 private:
  // Moves every node by Matrix when every moved node stays finite; else
  // raises 13 and leaves the mesh as it was. A mirroring Matrix (negative
  // determinant) also reverses every face, with its corner colours and
  // texture coordinates, so that a closed outward mesh stays outward.
  void TransformChecked(const TMMatrix& matrix);

  std::unique_ptr<TQGM_Mesh_Advanced> _mesh;
};
