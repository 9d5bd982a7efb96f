/*
 * Sorts the valid faces of a mesh by their face-group record, walks the runs of equal records and
 * turns a run of two matching triangles into a quad; the rest is kept as single triangles. The
 * constructor does this work, so the getters only look up finished lists. MakeQuad needs no state
 * and decides from the edges and corners of the two faces.
 */
#include "Unit_QGM_MeshQuadStructure.h"

#include <algorithm>
#include <tuple>

#include "Unit_Assert.h"
#include "Unit_QGM_MeshInformation_FaceGroups.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshQuadStructure";
}

TMeshQuadStructure::TMeshQuadStructure(TQGM_VirtualMesh* mesh) {
  LUM_ASSERT(mesh != nullptr, kModule);
  std::vector<TQGM_Face*> faces;
  for (std::int32_t i = 0; i < mesh->GetFaceCount(); ++i)
    if (QGM_IsFaceValid(mesh->GetFace(i))) faces.push_back(mesh->GetFace(i));
  auto* groups = static_cast<TQGM_MeshInformation_FaceGroups*>(
      mesh->GetInformationHandler() != nullptr ? mesh->GetInformation(TQGM_MeshInformation_FaceGroups::ClassKind())
                                               : nullptr);
  if (groups == nullptr) {
    fTriangles = std::move(faces);
    return;
  }
  // A face without a record counts as (0, 0, 0), so such faces form one common run.
  auto record = [groups](const TQGM_Face* f) {
    const TQGM_FaceGroupRecord* r = groups->GetRecord(f->index);
    return r != nullptr ? std::make_tuple(r->Tag, r->GroupId, r->Element) : std::make_tuple(0, 0, 0);
  };
  // Sorting brings equal records together; being stable it keeps index order within a run, so
  // First is the face with the lower index.
  std::stable_sort(faces.begin(), faces.end(),
                   [&](const TQGM_Face* a, const TQGM_Face* b) { return record(a) < record(b); });
  for (std::size_t i = 0; i < faces.size();) {
    std::size_t j = i + 1;
    while (j < faces.size() && record(faces[j]) == record(faces[i])) ++j;
    TMeshQuad quad;
    if (j - i == 2 && MakeQuad(faces[i], faces[i + 1], quad)) {
      fQuads.push_back(quad);
    } else {
      fTriangles.insert(fTriangles.end(), faces.begin() + static_cast<std::ptrdiff_t>(i),
                        faces.begin() + static_cast<std::ptrdiff_t>(j));
    }
    i = j;
  }
}

bool TMeshQuadStructure::MakeQuad(TQGM_Face* a, TQGM_Face* b, TMeshQuad& quad) {
  LUM_ASSERT(a != nullptr && b != nullptr, kModule);
  if (a == b) return false;
  // Counts matching edge pairs; k is usable only when the count is exactly one.
  std::int32_t shared = 0, k = -1;
  for (std::int32_t i = 0; i < 3; ++i)
    for (std::int32_t j = 0; j < 3; ++j)
      if (QGM_GetFaceEdge(a, i) == QGM_GetFaceEdge(b, j)) ++shared, k = i;
  if (shared != 1) return false;
  const TQGM_FaceNodes an = QGM_GetFaceNodes(a);
  const TQGM_FaceNodes bn = QGM_GetFaceNodes(b);
  const TQGM_Edge* e = QGM_GetFaceEdge(a, k);
  TQGM_Node* f = nullptr;
  for (TQGM_Node* n : bn)
    if (!QGM_EdgeTouchesNode(e, n)) f = n;
  if (f == nullptr) return false;
  const auto at = [&an](std::int32_t i) { return an[static_cast<std::size_t>(i % 3)]; };
  // Places f between the two ends of the shared edge: with A's corners p, q, r and k = 0 the
  // result is f, q, r, p, with k = 2 it is f, p, q, r.
  quad = {a, b, {f, at(k + 1), at(k + 2), at(k)}};
  return true;
}

const TMeshQuad* TMeshQuadStructure::GetQuad(std::int32_t index) const {
  if (index < 0 || index >= GetQuadCount()) return nullptr;
  return &fQuads[static_cast<std::size_t>(index)];
}

TQGM_Face* TMeshQuadStructure::GetTriangle(std::int32_t index) const {
  if (index < 0 || index >= GetTriangleCount()) throw EGeneralException("invalid array index");
  return fTriangles[static_cast<std::size_t>(index)];
}
