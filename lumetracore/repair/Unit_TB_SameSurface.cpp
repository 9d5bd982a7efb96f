#include "Unit_TB_SameSurface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Unit_QGM_Mesh.h"

namespace {

// Single values in their order: the next value up or down is one step away
// (+0 and -0 are one value).
std::int64_t SameSurfaceStepOf(float value) {
  const float canonical = value + 0.0f;
  std::uint32_t bits = 0;
  std::memcpy(&bits, &canonical, sizeof bits);
  const auto magnitude = static_cast<std::int64_t>(bits & 0x7FFFFFFFu);
  return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}

struct TSameSurfaceNodeKey {
  std::array<std::int64_t, 3> steps;
  std::int32_t node;
  bool operator<(const TSameSurfaceNodeKey& other) const { return steps < other.steps; }
};

using TSameSurfaceCorners = std::array<std::int32_t, 3>;

// The nodes the valid faces use, with their steps; false on a coordinate
// that is not finite.
bool SameSurfaceUsedNodes(TQGM_VirtualMesh& mesh, std::vector<TSameSurfaceNodeKey>& keys) {
  const std::int32_t nodes = mesh.GetNodeCount();
  for (std::int32_t i = 0; i < nodes; ++i) mesh.GetNode(i)->tag = i;
  std::vector<bool> used(static_cast<std::size_t>(nodes), false);
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    const TQGM_Face* face = mesh.GetFace(i);
    if (!QGM_IsFaceValid(face)) continue;
    for (const TQGM_Node* n : QGM_GetFaceNodes(face)) used[static_cast<std::size_t>(n->tag)] = true;
  }
  for (std::int32_t i = 0; i < nodes; ++i) {
    if (!used[static_cast<std::size_t>(i)]) continue;
    const TQGM_Node* n = mesh.GetNode(i);
    if (!std::isfinite(n->x) || !std::isfinite(n->y) || !std::isfinite(n->z)) return false;
    keys.push_back({{SameSurfaceStepOf(n->x), SameSurfaceStepOf(n->y), SameSurfaceStepOf(n->z)}, i});
  }
  return true;
}

// The valid faces as node numbers (through Map when given), each turned to
// start at its smallest number, sorted.
std::vector<TSameSurfaceCorners> SameSurfaceFaces(TQGM_VirtualMesh& mesh, const std::vector<std::int32_t>* map) {
  std::vector<TSameSurfaceCorners> faces;
  faces.reserve(static_cast<std::size_t>(mesh.GetFaceCount()));
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    const TQGM_Face* face = mesh.GetFace(i);
    if (!QGM_IsFaceValid(face)) continue;
    const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
    TSameSurfaceCorners c{};
    for (std::size_t k = 0; k < 3; ++k)
      c[k] = map != nullptr ? (*map)[static_cast<std::size_t>(nodes[k]->tag)] : nodes[k]->tag;
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    faces.push_back(c);
  }
  std::sort(faces.begin(), faces.end());
  return faces;
}

}  // namespace

bool TB_SameSurfaceUpToRounding(TQGM_VirtualMesh& A, TQGM_VirtualMesh& B) {
  std::vector<TSameSurfaceNodeKey> keysA, keysB;
  if (!SameSurfaceUsedNodes(A, keysA) || !SameSurfaceUsedNodes(B, keysB)) return false;
  if (keysA.size() != keysB.size()) return false;
  std::sort(keysA.begin(), keysA.end());
  // Each used node of B: the one used node of A within a step on every axis.
  std::vector<std::int32_t> partner(static_cast<std::size_t>(B.GetNodeCount()), -1);
  std::vector<bool> taken(static_cast<std::size_t>(A.GetNodeCount()), false);
  for (const TSameSurfaceNodeKey& key : keysB) {
    std::int32_t found = -1;
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const TSameSurfaceNodeKey probe{{key.steps[0] + dx, key.steps[1] + dy, key.steps[2] + dz}, -1};
          const auto [first, last] = std::equal_range(keysA.begin(), keysA.end(), probe);
          for (auto it = first; it != last; ++it) {
            if (found >= 0) return false;  // two candidates: no one-to-one map
            found = it->node;
          }
        }
    if (found < 0 || taken[static_cast<std::size_t>(found)]) return false;
    taken[static_cast<std::size_t>(found)] = true;
    partner[static_cast<std::size_t>(key.node)] = found;
  }
  return SameSurfaceFaces(A, nullptr) == SameSurfaceFaces(B, &partner);
}
