// TQGM_PlacedMesh: a triangle mesh with a placement matrix and the cached
// axis-aligned box ("outbox") of the placed mesh.
//
// The mesh is borrowed and never changed: every placement operation edits
// only the matrix; CreateTransformedMesh makes a placed copy on request.
// The matrix is either borrowed (it must outlive the placed mesh) or owned
// (an identity made by Create without a matrix, or the rotation of
// CreateWithRotation). Rotations are rotation vectors (axis direction, angle
// = length in radians) turned into matrices by TMMatrix::CreateRotationVector.
// Cache: Translate keeps a valid box valid (moved by the offsets); Rotate,
// SetMatrix and ApplyMatrix mark it dirty; GetOutbox/GetCenter refresh it.
// The box is the mesh's GetOutbox under the matrix (valid faces only), w = 1.
// Cost: O(1) per placement edit; a refresh is linear in the faces.
// Threads: one thread at a time per placed mesh.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_Matrix.h"
#include "Unit_QGM_Mesh_Basic.h"

class TQGM_PlacedMesh {
 public:
  // Mesh must not be null. Without Matrix an owned identity is made and
  // OwnsMatrix is ignored.
  TQGM_PlacedMesh(TQGM_VirtualMesh* Mesh, TMMatrix* Matrix, bool OwnsMatrix);
  static std::unique_ptr<TQGM_PlacedMesh> Create(TQGM_VirtualMesh* Mesh, TMMatrix* Matrix = nullptr,
                                                 bool OwnsMatrix = false);
  static std::unique_ptr<TQGM_PlacedMesh> CreateWithRotation(TQGM_VirtualMesh* Mesh, const TVector3f& RotationVector);
  ~TQGM_PlacedMesh();
  TQGM_PlacedMesh(const TQGM_PlacedMesh&) = delete;
  TQGM_PlacedMesh& operator=(const TQGM_PlacedMesh&) = delete;

  TQGM_VirtualMesh* Mesh() const { return _mesh; }
  const TMMatrix& Matrix() const { return *_matrix; }
  bool OwnsMatrix() const { return _ownsMatrix; }
  bool OutboxDirty() const { return _outboxDirty; }

  std::int32_t GetNodeCount() const { return _mesh->GetNodeCount(); }
  // Node Index mapped by the matrix; Index must lie in 0..GetNodeCount()-1.
  void GetTransformedNode(std::int32_t Index, TVector3f& Point) const;

  void Translate(float Dx, float Dy, float Dz);
  // Turns the placed mesh about Pivot.
  void Rotate(const TVector3f& RotationVector, const TVector3f& Pivot);
  void SetMatrix(const TMMatrix& M);
  // Matrix := M x Matrix.
  void ApplyMatrix(const TMMatrix& M);
  // A new basic mesh: a compact copy of the mesh, transformed by the matrix.
  std::unique_ptr<TQGM_BasicMesh> CreateTransformedMesh() const;

  void GetOutbox(TOutbox& Box);
  void GetCenter(TVector3f& Point);

 private:
  void Refresh();

  TQGM_VirtualMesh* _mesh;
  TMMatrix* _matrix;
  bool _ownsMatrix;
  TOutbox _outbox{};
  TVector3f _center{0.0f, 0.0f, 0.0f};
  bool _outboxDirty = true;
};
