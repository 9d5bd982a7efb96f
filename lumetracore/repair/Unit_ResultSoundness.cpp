#include "Unit_ResultSoundness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "Unit_CrossingFaces.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_PinchedNodes.h"
#include "Unit_TB_FaceTests.h"

namespace {

using TSoundnessTri = std::array<std::int32_t, 3>;
using TSoundnessPoint = std::array<double, 3>;

// The corners lie on one line: every coordinate-plane projection has no
// area (exact signs).
bool SoundnessFlat(const TSoundnessPoint& A, const TSoundnessPoint& B, const TSoundnessPoint& C) {
  for (int drop = 0; drop < 3; ++drop)
    if (TB_FaceTests::Orient2(A, B, C, drop) != 0) return false;
  return true;
}

// What is wrong with the faces as a closed, oriented 2-manifold along its
// edges without repeated faces; empty when nothing is.
std::string SoundnessEdgeFault(const std::vector<TSoundnessTri>& faces, std::uint64_t nodes) {
  std::vector<std::uint64_t> directed;
  directed.reserve(faces.size() * 3);
  for (const TSoundnessTri& t : faces) {
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return "non-manifold (a face uses one node twice)";
    for (int k = 0; k < 3; ++k)
      directed.push_back(static_cast<std::uint64_t>(t[k]) * nodes + static_cast<std::uint64_t>(t[(k + 1) % 3]));
  }
  std::sort(directed.begin(), directed.end());
  if (std::adjacent_find(directed.begin(), directed.end()) != directed.end())
    return "non-manifold or inconsistently oriented (an edge runs twice the same way)";
  for (const std::uint64_t e : directed) {
    const std::uint64_t back = (e % nodes) * nodes + e / nodes;
    if (!std::binary_search(directed.begin(), directed.end(), back)) return "open (an edge has one face)";
  }
  std::vector<TSoundnessTri> sets(faces);
  for (TSoundnessTri& t : sets) std::sort(t.begin(), t.end());
  std::sort(sets.begin(), sets.end());
  if (std::adjacent_find(sets.begin(), sets.end()) != sets.end()) return "two faces have the same corners";
  return "";
}

std::string SoundnessNear(const std::array<float, 3>& p) {
  char text[96];
  std::snprintf(text, sizeof text, " (near %.9g %.9g %.9g)", static_cast<double>(p[0]), static_cast<double>(p[1]),
                static_cast<double>(p[2]));
  return text;
}

}  // namespace

std::string TResultSoundness::Text() const {
  if (!Surface.empty()) return Surface;
  std::string text;
  auto add = [&](std::int64_t count, const char* what) {
    if (count == 0) return;
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + what;
  };
  add(CrossingPairs, "crossing or touching face pairs");
  add(FlatFaces, "faces of no area");
  add(SharedPositions, "nodes at the position of another node");
  return text.empty() ? text : text + SoundnessNear(Where);
}

TResultSoundness CheckResultSoundness(TQGM_VirtualMesh& Mesh, TSplitNodes SplitNodes) {
  TResultSoundness result;
  const std::int32_t nodeCount = Mesh.GetNodeCount();
  std::vector<TSoundnessPoint> p(static_cast<std::size_t>(std::max(nodeCount, 0)));
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    TQGM_Node* n = Mesh.GetNode(i);
    n->tag = i;
    p[static_cast<std::size_t>(i)] = {n->x, n->y, n->z};
  }
  std::vector<TSoundnessTri> faces;
  faces.reserve(static_cast<std::size_t>(Mesh.GetFaceCount()));
  std::vector<char> used(p.size(), 0);
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) {
    const TQGM_Face* f = Mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    const TQGM_FaceNodes n = QGM_GetFaceNodes(f);
    const TSoundnessTri t{n[0]->tag, n[1]->tag, n[2]->tag};
    for (int j = 0; j < 3; ++j) {
      const std::int32_t k = t[static_cast<std::size_t>(j)];
      if (k < 0 || k >= nodeCount || Mesh.GetNode(k) != n[static_cast<std::size_t>(j)]) {
        result.Surface = "broken (a face uses a node the mesh does not hold)";
        return result;
      }
      used[static_cast<std::size_t>(k)] = 1;
    }
    faces.push_back(t);
  }
  if (faces.empty()) {
    result.Surface = "empty";
    return result;
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!used[i]) {
      if (Mesh.GetNode(static_cast<std::int32_t>(i)) == QGM_DeletedNode()) continue;
      result.Surface = "left with a node on no face";
      return result;
    }
    if (!std::isfinite(p[i][0]) || !std::isfinite(p[i][1]) || !std::isfinite(p[i][2])) {
      result.Surface = "left with a non-finite coordinate";
      return result;
    }
  }
  result.Surface = SoundnessEdgeFault(faces, static_cast<std::uint64_t>(nodeCount));
  if (result.Surface.empty() && QGM_HasPinchedNode(Mesh))
    result.Surface = "non-manifold (a node joins separate fans of faces)";
  if (!result.Surface.empty()) return result;

  auto near = [&](std::int32_t node) {
    const TSoundnessPoint& q = p[static_cast<std::size_t>(node)];
    return std::array<float, 3>{static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
  };
  bool located = false;
  // Nodes at one position: each stands for the first of them when split
  // nodes are allowed; else each further one is a fault.
  std::vector<std::int32_t> order;
  order.reserve(p.size());
  for (std::int32_t i = 0; i < nodeCount; ++i)
    if (used[static_cast<std::size_t>(i)]) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    const TSoundnessPoint &u = p[static_cast<std::size_t>(a)], &v = p[static_cast<std::size_t>(b)];
    return u != v ? u < v : a < b;
  });
  std::vector<std::int32_t> same(p.size());
  for (std::size_t i = 0; i < same.size(); ++i) same[i] = static_cast<std::int32_t>(i);
  for (std::size_t k = 1; k < order.size(); ++k) {
    const auto prev = static_cast<std::size_t>(order[k - 1]), cur = static_cast<std::size_t>(order[k]);
    if (p[prev] != p[cur]) continue;
    if (SplitNodes == TSplitNodes::Allowed) {
      same[cur] = same[prev];
    } else {
      if (!located) result.Where = near(order[k]), located = true;
      ++result.SharedPositions;
    }
  }
  std::vector<TSoundnessTri> solid;
  solid.reserve(faces.size());
  for (TSoundnessTri t : faces) {
    for (std::int32_t& k : t) k = same[static_cast<std::size_t>(k)];
    if (SoundnessFlat(p[static_cast<std::size_t>(t[0])], p[static_cast<std::size_t>(t[1])],
                      p[static_cast<std::size_t>(t[2])])) {
      if (!located) result.Where = near(t[0]), located = true;
      ++result.FlatFaces;
      continue;
    }
    solid.push_back(t);
  }
  std::array<std::int32_t, 2> first{-1, -1};
  result.CrossingPairs = CountConflictingFaces(p, solid, std::numeric_limits<std::int64_t>::max(), &first);
  if (!located && first[0] >= 0) result.Where = near(solid[static_cast<std::size_t>(first[0])][0]);
  return result;
}
