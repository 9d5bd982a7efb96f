// Meshes and attached objects that report when they are freed, for the
// mesh-manager and mesh-container tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Unit_QGM_MeshManager.h"
#include "mesh_test_support.h"

// A basic mesh that sets *Freed when it is destroyed.
class TWatchedMesh : public TQGM_BasicMesh {
 public:
  explicit TWatchedMesh(bool* Freed) : _freed(Freed) { *_freed = false; }
  ~TWatchedMesh() override { *_freed = true; }

 private:
  bool* _freed;
};

// A watched tetrahedron (four sane faces), moved by Offset.
inline std::unique_ptr<TWatchedMesh> WatchedTetra(bool* Freed, const TVector3f& Offset = {0, 0, 0}) {
  auto Mesh = std::make_unique<TWatchedMesh>(Freed);
  AddTetraByRecords(*Mesh, Offset);
  return Mesh;
}

inline std::unique_ptr<TQGM_BasicMesh> Tetra(const TVector3f& Offset = {0, 0, 0}) {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTetraByRecords(*Mesh, Offset);
  return Mesh;
}

// The message of the library exception Call raises, or "(no exception)".
inline std::string MessageOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EGeneralException& E) {
    return E.Message();
  }
  return "(no exception)";
}
