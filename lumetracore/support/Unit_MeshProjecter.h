// TMeshProjecter: turns an open surface patch into a closed solid in place.
//
// Execute adds a copy of every valid face, moved by a vector and reversed,
// and closes every border edge (an edge that existed at creation and has
// fewer than two faces) with a side quadrilateral of two triangles. The
// copy's nodes are appended in the order the source faces first use them;
// per-face information follows the faces (copies take their source face's
// records, side faces those of the border edge's face and of its copy).
// With a consistently oriented patch the result is a closed, consistently
// oriented solid; with the zero vector it has no thickness until the caller
// moves the copy's nodes.
//
// Input: a TQGM_BasicMesh or a TQGM_Mesh_Advanced (anything else fails an
// assertion naming Unit_MeshProjecter). No cancel checks.
// Cost: linear in the record counts (ordered maps: n log n).
// Threads: edits the mesh; one thread at a time.
#pragma once

#include "Unit_FastIntegerList.h"
#include "Unit_IntMapRBTree.h"
#include "Unit_Object.h"
#include "Unit_QGM_Mesh.h"

class TQGM_BasicMesh;

class TMeshProjecter : public TObject {
 public:
  explicit TMeshProjecter(TQGM_VirtualMesh* Mesh);
  ~TMeshProjecter() override = default;
  TMeshProjecter(const TMeshProjecter&) = delete;
  TMeshProjecter& operator=(const TMeshProjecter&) = delete;

  // Creates a projecter on Mesh, runs Execute and frees it.
  static void ProjectOntoMesh(TQGM_VirtualMesh* Mesh, const TVector3f& Vector);
  void Execute(const TVector3f& Vector);

  // Indices of the copies, in the order of their source faces.
  TFastIntegerList NewFaces;
  // Source node index -> index of its copy.
  TIntMapRBTree NodeMap;
  // Indices of the valid faces present when the run started.
  TFastIntegerList SourceFaces;
  std::int32_t StartEdgeCount = 0;
  std::int32_t StartNodeCount = 0;

 private:
  TQGM_VirtualMesh* _mesh;
  TQGM_BasicMesh* _basic;
};
