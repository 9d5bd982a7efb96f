#include "Unit_ResultSoundness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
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

// Sorts Keys (each below Bound): least significant digits first, 16 bits
// a pass, as many passes as Bound needs.
void SortKeys(std::vector<std::uint64_t>& keys, std::uint64_t bound) {
  std::vector<std::uint64_t> other(keys.size());
  std::vector<std::size_t> start(65537);
  for (int shift = 0; shift < 64 && bound > 1 && (bound - 1) >> shift != 0; shift += 16) {
    std::fill(start.begin(), start.end(), 0);
    for (const std::uint64_t k : keys) ++start[((k >> shift) & 0xFFFF) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (const std::uint64_t k : keys) other[start[(k >> shift) & 0xFFFF]++] = k;
    keys.swap(other);
  }
}

// Whether two faces have the same corners.
bool RepeatedFace(const std::vector<TSoundnessTri>& faces, std::uint64_t nodes) {
  // Sorted corners packed in 21 bits each where the nodes allow it.
  if (nodes <= (std::uint64_t{1} << 21)) {
    std::vector<std::uint64_t> sets;
    sets.reserve(faces.size());
    for (TSoundnessTri t : faces) {
      std::sort(t.begin(), t.end());
      sets.push_back(static_cast<std::uint64_t>(t[0]) << 42 | static_cast<std::uint64_t>(t[1]) << 21 |
                     static_cast<std::uint64_t>(t[2]));
    }
    SortKeys(sets, nodes << 42);
    return std::adjacent_find(sets.begin(), sets.end()) != sets.end();
  }
  std::vector<TSoundnessTri> sets(faces);
  for (TSoundnessTri& t : sets) std::sort(t.begin(), t.end());
  std::sort(sets.begin(), sets.end());
  return std::adjacent_find(sets.begin(), sets.end()) != sets.end();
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
  SortKeys(directed, nodes * nodes);
  if (std::adjacent_find(directed.begin(), directed.end()) != directed.end())
    return "non-manifold or inconsistently oriented (an edge runs twice the same way)";
  // No edge runs twice: every edge runs back too exactly when the edges
  // turned round are the same set.
  std::vector<std::uint64_t> back(directed.size());
  for (std::size_t i = 0; i < directed.size(); ++i) back[i] = (directed[i] % nodes) * nodes + directed[i] / nodes;
  SortKeys(back, nodes * nodes);
  if (back != directed) return "open (an edge has one face)";
  if (RepeatedFace(faces, nodes)) return "two faces have the same corners";
  return "";
}

// A closed shell: its faces (node indices), box, signed volume and the
// nodes that may serve as probes (at a position of no other node).
struct TSoundnessShell {
  std::vector<std::int32_t> faces;   // indices into the face list
  std::vector<std::int32_t> probes;  // node indices
  TSoundnessPoint lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  double volume = 0.0;
};

// The shells of Faces: faces joined through their nodes (on a closed
// 2-manifold without pinched nodes, the edge-connected pieces). Probes are
// the nodes Free allows, in index order.
std::vector<TSoundnessShell> SoundnessShells(const std::vector<TSoundnessPoint>& p,
                                             const std::vector<TSoundnessTri>& faces, const std::vector<char>& free) {
  std::vector<std::int32_t> parent(p.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<std::int32_t>(i);
  auto root = [&](std::int32_t x) {
    while (parent[static_cast<std::size_t>(x)] != x)
      x = parent[static_cast<std::size_t>(x)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
    return x;
  };
  for (const TSoundnessTri& t : faces) {
    const std::int32_t r = root(t[0]);
    parent[static_cast<std::size_t>(root(t[1]))] = r;
    parent[static_cast<std::size_t>(root(t[2]))] = r;
  }
  std::vector<std::int32_t> shellOf(p.size(), -1);
  std::vector<TSoundnessShell> shells;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const auto r = static_cast<std::size_t>(root(faces[f][0]));
    if (shellOf[r] < 0) {
      shellOf[r] = static_cast<std::int32_t>(shells.size());
      shells.emplace_back();
    }
    TSoundnessShell& shell = shells[static_cast<std::size_t>(shellOf[r])];
    shell.faces.push_back(static_cast<std::int32_t>(f));
    const TSoundnessPoint &a = p[static_cast<std::size_t>(faces[f][0])], &b = p[static_cast<std::size_t>(faces[f][1])],
                          &c = p[static_cast<std::size_t>(faces[f][2])];
    const TSoundnessPoint& o = p[static_cast<std::size_t>(faces[shell.faces[0]][0])];
    const TSoundnessPoint u = TB_FaceTests::Sub(a, o), v = TB_FaceTests::Sub(b, o), w = TB_FaceTests::Sub(c, o);
    shell.volume += TB_FaceTests::Dot(u, TB_FaceTests::Cross(v, w)) / 6.0;
    for (const TSoundnessPoint* q : {&a, &b, &c})
      for (int k = 0; k < 3; ++k) {
        shell.lo[k] = std::min(shell.lo[k], (*q)[k]);
        shell.hi[k] = std::max(shell.hi[k], (*q)[k]);
      }
  }
  for (std::size_t i = 0; i < p.size(); ++i)
    if (free[i] && shellOf[static_cast<std::size_t>(root(static_cast<std::int32_t>(i)))] >= 0)
      shells[static_cast<std::size_t>(shellOf[static_cast<std::size_t>(root(static_cast<std::int32_t>(i)))])]
          .probes.push_back(static_cast<std::int32_t>(i));
  return shells;
}

// The winding number of Shell at P counted along a ray from P in the
// positive direction of Axis (exact signs): the crossings of outward faces
// minus those of inward ones. Empty when the ray meets an edge or a node of
// the shell or P lies on it (another ray decides).
std::optional<int> RayWinding(const TSoundnessPoint& q, int axis, const TSoundnessShell& shell,
                              const std::vector<TSoundnessPoint>& p, const std::vector<TSoundnessTri>& faces) {
  const int u = (axis + 1) % 3, v = (axis + 2) % 3;
  int winding = 0;
  for (const std::int32_t f : shell.faces) {
    const TSoundnessPoint &a = p[static_cast<std::size_t>(faces[static_cast<std::size_t>(f)][0])],
                          &b = p[static_cast<std::size_t>(faces[static_cast<std::size_t>(f)][1])],
                          &c = p[static_cast<std::size_t>(faces[static_cast<std::size_t>(f)][2])];
    if (std::max({a[axis], b[axis], c[axis]}) < q[axis]) continue;
    if (std::min({a[u], b[u], c[u]}) > q[u] || std::max({a[u], b[u], c[u]}) < q[u]) continue;
    if (std::min({a[v], b[v], c[v]}) > q[v] || std::max({a[v], b[v], c[v]}) < q[v]) continue;
    const int o = TB_FaceTests::Orient2(a, b, c, axis);
    if (o == 0) continue;  // along the ray: its edges decide through the neighbours
    const int s1 = TB_FaceTests::Orient2(a, b, q, axis), s2 = TB_FaceTests::Orient2(b, c, q, axis),
              s3 = TB_FaceTests::Orient2(c, a, q, axis);
    if (s1 == -o || s2 == -o || s3 == -o) continue;
    if (s1 == 0 || s2 == 0 || s3 == 0) return std::nullopt;
    const int side = TB_FaceTests::Orient3(a, b, c, q);
    if (side == 0) return std::nullopt;
    if (side == -o) winding += o;
  }
  return winding;
}

// The winding number of Shell at a probe node of Probe (the first probe and
// axis whose ray meets no edge or node); empty when none decides.
std::optional<int> WindingAtShell(const TSoundnessShell& probe, const TSoundnessShell& shell,
                                  const std::vector<TSoundnessPoint>& p, const std::vector<TSoundnessTri>& faces) {
  static constexpr std::size_t kProbes = 8;
  for (std::size_t i = 0; i < std::min(kProbes, probe.probes.size()); ++i) {
    const TSoundnessPoint& q = p[static_cast<std::size_t>(probe.probes[i])];
    bool outside = false;
    for (int k = 0; k < 3; ++k) outside = outside || q[k] < shell.lo[k] || q[k] > shell.hi[k];
    if (outside) return 0;
    for (int axis = 0; axis < 3; ++axis)
      if (const std::optional<int> w = RayWinding(q, axis, shell, p, faces)) return w;
  }
  return std::nullopt;
}

// Per shell of Shells: its direction (+1 outward, -1 inward, 0 no volume)
// and the winding number of all the other shells at it (empty when no ray
// decides). Only shells whose box holds the probe are walked.
struct TShellNesting {
  int direction = 0;
  std::optional<int> around;
  std::int32_t corner = -1;  // a node of the shell
};
std::vector<TShellNesting> NestShells(const std::vector<TSoundnessShell>& shells, const std::vector<TSoundnessPoint>& p,
                                      const std::vector<TSoundnessTri>& faces) {
  std::vector<TShellNesting> nesting(shells.size());
  // Shells by the low x of their boxes: those starting beyond a box's high x
  // are apart from it.
  std::vector<std::size_t> byLow(shells.size());
  for (std::size_t i = 0; i < byLow.size(); ++i) byLow[i] = i;
  std::sort(byLow.begin(), byLow.end(), [&](std::size_t a, std::size_t b) { return shells[a].lo[0] < shells[b].lo[0]; });
  for (std::size_t i = 0; i < shells.size(); ++i) {
    const TSoundnessShell& s = shells[i];
    nesting[i].direction = s.volume > 0.0 ? 1 : (s.volume < 0.0 ? -1 : 0);
    nesting[i].corner = faces[static_cast<std::size_t>(s.faces[0])][0];
    int around = 0;
    bool decided = true;
    for (std::size_t k = 0; k < byLow.size() && decided; ++k) {
      const std::size_t j = byLow[k];
      if (shells[j].lo[0] > s.hi[0]) break;
      if (j == i) continue;
      const TSoundnessShell& t = shells[j];
      bool apart = false;
      for (int k = 0; k < 3; ++k) apart = apart || s.lo[k] > t.hi[k] || s.hi[k] < t.lo[k];
      if (apart) continue;
      const std::optional<int> w = WindingAtShell(s, t, p, faces);
      if (w) around += *w;
      decided = w.has_value();
    }
    if (decided) nesting[i].around = around;
  }
  return nesting;
}

// Per node: used by a face and at a position of no other used node (a
// probe that lies on no other shell of a surface whose shells only touch at
// shared positions).
// The used nodes by position (then by index).
std::vector<std::int32_t> PositionOrder(const std::vector<TSoundnessPoint>& p, const std::vector<char>& used) {
  std::vector<std::int32_t> order;
  order.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i)
    if (used[i]) order.push_back(static_cast<std::int32_t>(i));
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    const TSoundnessPoint &u = p[static_cast<std::size_t>(a)], &v = p[static_cast<std::size_t>(b)];
    return u != v ? u < v : a < b;
  });
  return order;
}

// Order: PositionOrder(p, used).
std::vector<char> FreeNodes(const std::vector<TSoundnessPoint>& p, const std::vector<char>& used,
                            const std::vector<std::int32_t>& order) {
  std::vector<char> free(used);
  for (std::size_t k = 1; k < order.size(); ++k) {
    const auto prev = static_cast<std::size_t>(order[k - 1]), cur = static_cast<std::size_t>(order[k]);
    if (p[prev] == p[cur]) free[prev] = free[cur] = 0;
  }
  return free;
}

std::string SoundnessNear(const std::array<float, 3>& p) {
  char text[96];
  std::snprintf(text, sizeof text, " (near %.9g %.9g %.9g)", static_cast<double>(p[0]), static_cast<double>(p[1]),
                static_cast<double>(p[2]));
  return text;
}

// The mesh's node positions and its valid faces as node indices (each
// node's tag set to its index), and which nodes the faces use. False where a
// face uses a node the mesh does not hold.
struct TGatheredMesh {
  std::vector<TSoundnessPoint> p;
  std::vector<TSoundnessTri> faces;
  std::vector<char> used;
};

bool GatherMesh(TQGM_VirtualMesh& Mesh, TGatheredMesh& g) {
  const std::int32_t nodeCount = Mesh.GetNodeCount();
  g.p.assign(static_cast<std::size_t>(std::max(nodeCount, 0)), TSoundnessPoint{});
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    TQGM_Node* n = Mesh.GetNode(i);
    n->tag = i;
    g.p[static_cast<std::size_t>(i)] = {n->x, n->y, n->z};
  }
  g.faces.clear();
  g.faces.reserve(static_cast<std::size_t>(std::max(Mesh.GetFaceCount(), 0)));
  g.used.assign(g.p.size(), 0);
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) {
    const TQGM_Face* f = Mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    const TQGM_FaceNodes n = QGM_GetFaceNodes(f);
    const TSoundnessTri t{n[0]->tag, n[1]->tag, n[2]->tag};
    for (int j = 0; j < 3; ++j) {
      const std::int32_t k = t[static_cast<std::size_t>(j)];
      if (k < 0 || k >= nodeCount || Mesh.GetNode(k) != n[static_cast<std::size_t>(j)]) return false;
      g.used[static_cast<std::size_t>(k)] = 1;
    }
    g.faces.push_back(t);
  }
  return true;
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
  add(MisdirectedShells, "shells facing the wrong way (inward where no other shell encloses them, or outward inside "
                         "another)");
  return text.empty() ? text : text + SoundnessNear(Where);
}

TResultSoundness CheckResultSoundness(TQGM_VirtualMesh& Mesh, TSplitNodes SplitNodes, TSurfaceFacing Facing,
                                      const TCrossingFreeFaces* Judged) {
  TResultSoundness result;
  const std::int32_t nodeCount = Mesh.GetNodeCount();
  TGatheredMesh g;
  if (!GatherMesh(Mesh, g)) {
    result.Surface = "broken (a face uses a node the mesh does not hold)";
    return result;
  }
  const std::vector<TSoundnessPoint>& p = g.p;
  const std::vector<TSoundnessTri>& faces = g.faces;
  const std::vector<char>& used = g.used;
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
  const std::vector<std::int32_t> order = PositionOrder(p, used);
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
  if (Judged == nullptr || !SameAsJudged(*Judged, p, solid))
    result.CrossingPairs = CountConflictingFaces(p, solid, std::numeric_limits<std::int64_t>::max(), &first);
  if (!located && first[0] >= 0) result.Where = near(solid[static_cast<std::size_t>(first[0])][0]), located = true;
  // Every shell faces outward where the other shells wind 0 around it and
  // inward (a cavity) where they wind 1; shells no ray can place are left.
  const std::vector<TSoundnessShell> shells = SoundnessShells(p, faces, FreeNodes(p, used, order));
  const int facing = Facing == TSurfaceFacing::Outward ? 1 : -1;
  for (const TShellNesting& n : NestShells(shells, p, faces)) {
    if (!n.around || n.direction == 0 || facing * *n.around == (facing * n.direction > 0 ? 0 : 1)) continue;
    if (!located) result.Where = near(n.corner), located = true;
    ++result.MisdirectedShells;
  }
  return result;
}

std::int64_t CountOuterInwardShells(TQGM_VirtualMesh& Mesh, std::array<float, 3>* Where) {
  TGatheredMesh g;
  if (!GatherMesh(Mesh, g)) return 0;  // a broken mesh: the result check refuses what comes of it
  const std::vector<TSoundnessPoint>& p = g.p;
  const std::vector<TSoundnessTri>& faces = g.faces;
  const std::vector<char>& used = g.used;
  const std::vector<TSoundnessShell> shells = SoundnessShells(p, faces, FreeNodes(p, used, PositionOrder(p, used)));
  std::int64_t inward = 0;
  for (const TShellNesting& n : NestShells(shells, p, faces)) {
    if (n.direction >= 0 || (n.around && *n.around >= 1)) continue;
    if (inward == 0 && Where != nullptr) {
      const TSoundnessPoint& q = p[static_cast<std::size_t>(n.corner)];
      *Where = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
    }
    ++inward;
  }
  return inward;
}
