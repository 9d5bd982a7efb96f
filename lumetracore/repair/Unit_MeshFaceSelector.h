// TMeshFaceSelector: finds the inverted closed shells of a mesh.
// SelectInvertedShells clears FaceFlags, walks every valid face's shell once
// (face tags are overwritten: shell number + 1) and sets the flag of every
// face of a closed shell whose signed volume is below 0; it answers whether
// any face was flagged. Open shells and shells of volume 0 are never flagged.
// Mesh and FaceFlags are required (assertion) and not owned; FaceFlags needs
// at least one bit per face (face index).
// Cost: linear in the faces. Threads: one call at a time per mesh.
#pragma once

#include <vector>

class TQGM_VirtualMesh;

class TMeshFaceSelector {
 public:
  TMeshFaceSelector(TQGM_VirtualMesh* Mesh, std::vector<bool>* FaceFlags);
  bool SelectInvertedShells();

 private:
  TQGM_VirtualMesh* _mesh;
  std::vector<bool>* _flags;
};
