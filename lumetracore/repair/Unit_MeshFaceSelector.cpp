/*
 * Works in two passes joined by the face tags: the first numbers the shells and stores a verdict
 * for each, the second turns verdicts into face flags. The tags also mark visited faces, so they
 * must be zeroed first and left alone until the second pass ends.
 */
#include "Unit_MeshFaceSelector.h"

#include <cassert>
#include <algorithm>
#include <cstdint>

#include "Unit_QGM_Mesh.h"

TMeshFaceSelector::TMeshFaceSelector(TQGM_VirtualMesh* Mesh, std::vector<bool>* FaceFlags)
    : _mesh(Mesh), _flags(FaceFlags) {
  assert(Mesh != nullptr && FaceFlags != nullptr);
}

bool TMeshFaceSelector::SelectInvertedShells() {
  const std::int32_t faceCount = _mesh->GetFaceCount();
  // A vector longer than the mesh keeps its length, and its surplus bits are cleared too.
  _flags->assign(std::max<std::size_t>(_flags->size(), static_cast<std::size_t>(faceCount)), false);
  _mesh->SetAllFaceTags(0);
  std::vector<bool> inverted;  // per shell number
  for (std::int32_t i = 0; i < faceCount; ++i) {
    TQGM_Face* face = _mesh->GetFace(i);
    if (!QGM_IsFaceValid(face) || face->tag != 0) continue;
    bool closed = false;
    const float volume =
        _mesh->MarkShell(face, static_cast<std::int32_t>(inverted.size()) + 1, nullptr, closed, nullptr);
    inverted.push_back(closed && volume < 0.0f);
  }
  bool any = false;
  for (std::int32_t i = 0; i < faceCount; ++i) {
    TQGM_Face* face = _mesh->GetFace(i);
    if (!QGM_IsFaceValid(face) || face->tag <= 0) continue;
    // Tags start at 1 because 0 means unvisited, so tag 3 reads verdict 2.
    if (inverted[static_cast<std::size_t>(face->tag - 1)]) {
      (*_flags)[static_cast<std::size_t>(i)] = true;
      any = true;
    }
  }
  return any;
}
