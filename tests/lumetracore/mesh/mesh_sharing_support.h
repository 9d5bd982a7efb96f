// Meshes and attached objects that report when they are freed, for the
// mesh-manager and mesh-container tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Unit_QGM_MeshManager.h"
#include "mesh_test_support.h"

// An object of class TBase that sets *Freed when it is destroyed.
template <typename TBase>
class TWatched : public TBase {
 public:
  explicit TWatched(bool* Freed) : _freed(Freed) { *_freed = false; }
  ~TWatched() override { *_freed = true; }

 private:
  bool* _freed;
};
using TWatchedMesh = TWatched<TQGM_BasicMesh>;
using TWatchedObject = TWatched<TObject>;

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
