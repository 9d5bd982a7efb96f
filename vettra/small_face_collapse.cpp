/*
 * Merges all corners of a small face, or of a cluster of small faces, into one vertex at their
 * mean, if the surface around it stays sound. Collapse gathers the cluster, MakePlan writes the
 * outcome into a Plan, and Sound and Crosses judge that Plan through const calls that read either
 * the current or the planned state. Only a Plan that passes is applied, so a refusal leaves the
 * object unchanged. The apply step must keep corner lists, vertex-to-face lists, parents,
 * positions and boxes in step, because the next collapse reads them all. Changed faces are
 * searched from a separate list until the box tree is rebuilt.
 */
#include "small_face_collapse.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Geometry/bvh.h"
#include "find_self_intersections.h"

namespace {

using P3 = Nomo::GePoint3<float>;

// The search's default tolerances, so that "crossing" means what a
// validation reports.
constexpr double kCoplanarityRelTol = 0.001;
constexpr double kIntersectionRelTol = -0.005;
// Most small faces merged with one face in one collapse.
constexpr std::size_t kMaxCluster = 32;

bool Finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool Contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Twice the area vector of a polygon (Newell's sum).
template <typename At>
Point3 AreaVector(const std::vector<int>& list, At&& at) {
  // For the unit square (0,0), (1,0), (1,1), (0,1) only the third edge adds to n.z, (1 - 0) * (1 +
  // 1) = 2, which is twice the area of 1. Callers therefore halve the length.
  Point3 n(0.0f, 0.0f, 0.0f);
  const std::size_t k = list.size();
  for (std::size_t j = 0; j < k; ++j) {
    const Point3 a = at(list[j]), b = at(list[(j + 1) % k]);
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

// The corner list with `from` vertices renamed to `to` and runs of one
// vertex (cyclically) reduced to one corner.
std::vector<int> Renamed(const std::vector<int>& list, const std::vector<int>& from, int to) {
  // With 3 renamed to 2, {1,2,3,4} becomes {1,2,4}, and {2,5,6,3} becomes {2,5,6} once the closing
  // repeat is popped. A repeat that is not adjacent survives, as {2,5,3,6} gives {2,5,2,6}; Sound
  // refuses such a list. A face whose corners are all merged shrinks to one corner.
  std::vector<int> out;
  out.reserve(list.size());
  for (int v : list) {
    const int w = Contains(from, v) ? to : v;
    if (out.empty() || out.back() != w) out.push_back(w);
  }
  while (out.size() > 1 && out.back() == out.front()) out.pop_back();
  return out;
}

}  // namespace

// A proposed merge, kept apart from the collapser's own state so that it can be judged and
// dropped. lists[i] belongs to affected[i], so the two vectors must grow together.
struct SmallFaceCollapser::Plan {
  int rep = -1;
  Point3 mean;
  std::vector<int> corners;   // the face's distinct corners, rep first
  std::vector<int> affected;  // faces with a corner among them
  std::vector<std::vector<int>> lists;  // their corners after the merge; empty when they die
};

SmallFaceCollapser::SmallFaceCollapser(std::vector<std::vector<int>> faces, std::vector<Point3> positions,
                                       float area, float minEdge2)
    : _faces(std::move(faces)), _pos(std::move(positions)), _area(area), _minEdge2(minEdge2) {
  const int nv = static_cast<int>(_pos.size());
  const int nf = static_cast<int>(_faces.size());
  _vertexFaces.resize(_pos.size());
  _parent.resize(_pos.size());
  // Every vertex starts as its own root; Root stops at a vertex that is its own parent.
  std::iota(_parent.begin(), _parent.end(), 0);
  _touchedFlag.assign(_faces.size(), 0);
  _stale.assign(_faces.size(), 0);
  _small.assign(_faces.size(), 0);
  std::vector<float> lo(static_cast<std::size_t>(nf) * 3, 0.0f), hi(static_cast<std::size_t>(nf) * 3, -1.0f);
  for (int f = 0; f < nf; ++f) {
    std::vector<int>& list = _faces[static_cast<std::size_t>(f)];
    bool usable = list.size() >= 3;
    for (std::size_t j = 0; usable && j < list.size(); ++j) {
      const int v = list[j];
      // The order of the conditions matters: the index must be known to be in range before the
      // position is read. The last one accepts a corner only if it does not occur earlier in the
      // list.
      usable = v >= 0 && v < nv && Finite(_pos[static_cast<std::size_t>(v)]) &&
               std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(j), v) == list.begin() + static_cast<std::ptrdiff_t>(j);
    }
    if (!usable) {
      // An emptied list is how an absent face is stored from here on. It is never entered in
      // _vertexFaces, so walks around a vertex do not meet it.
      list.clear();
      continue;
    }
    float* l = &lo[static_cast<std::size_t>(f) * 3];
    float* h = &hi[static_cast<std::size_t>(f) * 3];
    for (int k = 0; k < 3; ++k) l[k] = h[k] = _pos[static_cast<std::size_t>(list[0])][k];
    for (int v : list) {
      _vertexFaces[static_cast<std::size_t>(v)].push_back(f);
      for (int k = 0; k < 3; ++k) {
        l[k] = std::min(l[k], _pos[static_cast<std::size_t>(v)][k]);
        h[k] = std::max(h[k], _pos[static_cast<std::size_t>(v)][k]);
      }
    }
  }
  // The crossing test's scale, from the box of the usable faces.
  double boxLo[3] = {0.0, 0.0, 0.0}, boxHi[3] = {0.0, 0.0, 0.0};
  bool any = false;
  for (int f = 0; f < nf; ++f) {
    if (_faces[static_cast<std::size_t>(f)].empty()) continue;
    for (int k = 0; k < 3; ++k) {
      const std::size_t at = static_cast<std::size_t>(f) * 3 + static_cast<std::size_t>(k);
      // The first usable face seeds the box; taking the minimum with the initial zeros would pull
      // the origin into it.
      boxLo[k] = any ? std::min(boxLo[k], double(lo[at])) : lo[at];
      boxHi[k] = any ? std::max(boxHi[k], double(hi[at])) : hi[at];
    }
    any = true;
  }
  _unitScale = SelfIntersectionScale(boxLo, boxHi);
  // At least 2 keeps log2(n) at 1 or more, so the square root below is defined even for an empty
  // mesh. For 65536 faces it gives 4 * sqrt(65536 * 16) = 4096, while for small meshes the floor
  // of 256 applies.
  const double n = std::max(nf, 2);
  _rebuildAfter = std::max<std::size_t>(256, static_cast<std::size_t>(4.0 * std::sqrt(n * std::log2(n))));
  _boxLo.assign(_faces.size(), Point3(0.0f, 0.0f, 0.0f));
  _boxHi.assign(_faces.size(), Point3(-1.0f, -1.0f, -1.0f));
  for (int f = 0; f < nf; ++f) FaceBox(f, _boxLo[static_cast<std::size_t>(f)], _boxHi[static_cast<std::size_t>(f)]);
  BuildTree();
}

// Returns false for an absent face and leaves lo and hi as they were, so the caller must have set
// the empty box beforehand or set it afterwards.
bool SmallFaceCollapser::FaceBox(int face, Point3& lo, Point3& hi) const {
  const std::vector<int>& list = _faces[static_cast<std::size_t>(face)];
  if (list.empty()) return false;
  lo = hi = _pos[static_cast<std::size_t>(list[0])];
  for (int v : list)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], _pos[static_cast<std::size_t>(v)][k]);
      hi[k] = std::max(hi[k], _pos[static_cast<std::size_t>(v)][k]);
    }
  return true;
}

// The tree over the faces' current boxes (absent faces get an empty box).
void SmallFaceCollapser::BuildTree() {
  const int nf = static_cast<int>(_faces.size());
  std::vector<float> lo(static_cast<std::size_t>(nf) * 3, 0.0f), hi(static_cast<std::size_t>(nf) * 3, -1.0f);
  for (int f = 0; f < nf; ++f)
    for (int k = 0; k < 3; ++k) {
      lo[static_cast<std::size_t>(f) * 3 + static_cast<std::size_t>(k)] = _boxLo[static_cast<std::size_t>(f)][k];
      hi[static_cast<std::size_t>(f) * 3 + static_cast<std::size_t>(k)] = _boxHi[static_cast<std::size_t>(f)][k];
    }
  _tree = std::make_unique<Nomo::BVH>(nf, lo.data(), hi.data(), 5);
  // The new tree holds the current boxes, so no face is stale any more. Flags and list are reset
  // together: a face with its flag still set but missing from _recent would be found by neither
  // half of Candidates.
  for (int f : _recent) _stale[static_cast<std::size_t>(f)] = 0;
  _recent.clear();
}

// Defined here because the header only forward-declares Nomo::BVH, and unique_ptr needs the
// complete type to delete it.
SmallFaceCollapser::~SmallFaceCollapser() = default;

// Chains form when a vertex that absorbed others is merged later: with 7 merged into 3 and then 3
// into 1, Root(7) walks 7, 3, 1. No cycle can arise, since a merged vertex is in no face's list
// afterwards and so is not merged again.
int SmallFaceCollapser::Root(int vertex) const {
  while (_parent[static_cast<std::size_t>(vertex)] != vertex) vertex = _parent[static_cast<std::size_t>(vertex)];
  return vertex;
}

// With a plan, an affected face answers with its planned list, which is empty if it dies. The
// reference points into the plan or into _faces, so it is good only until either changes.
const std::vector<int>& SmallFaceCollapser::ListOf(int face, const Plan* plan) const {
  if (plan != nullptr)
    for (std::size_t i = 0; i < plan->affected.size(); ++i)
      if (plan->affected[i] == face) return plan->lists[i];
  return _faces[static_cast<std::size_t>(face)];
}

// Only the representative moves. The other merged corners need no case of their own, because
// planned lists no longer name them.
Point3 SmallFaceCollapser::At(int vertex, const Plan* plan) const {
  return plan != nullptr && vertex == plan->rep ? plan->mean : _pos[static_cast<std::size_t>(vertex)];
}

int SmallFaceCollapser::CountFans(int vertex, const Plan* plan) const {
  // _vertexFaces still describes the state before the merge, so for the representative the plan's
  // affected faces take its place; they cover the faces of all merged corners.
  const std::vector<int>& around =
      plan != nullptr && vertex == plan->rep ? plan->affected : _vertexFaces[static_cast<std::size_t>(vertex)];
  // Per face holding the vertex: the corners before and after it.
  std::vector<std::pair<int, int>> sides;
  for (int f : around) {
    const std::vector<int>& list = ListOf(f, plan);
    const auto it = std::find(list.begin(), list.end(), vertex);
    // A planned list may have died or lost the vertex, and then the face adds nothing to the
    // count.
    if (it == list.end()) continue;
    const std::size_t k = static_cast<std::size_t>(it - list.begin()), n = list.size();
    sides.emplace_back(list[(k + n - 1) % n], list[(k + 1) % n]);
  }
  // Faces are in one fan when one leaves the vertex along the edge that the
  // other enters it by.
  std::vector<int> parent(sides.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int i) {
    while (parent[static_cast<std::size_t>(i)] != i) i = parent[static_cast<std::size_t>(i)];
    return i;
  };
  // Starts with one fan per face and loses one with each link that joins two groups. Four faces
  // closed around a vertex have four links, but the last joins a group to itself, so the result is
  // 4 - 3 = 1. Two separate cones meeting at the vertex give 2, and no faces give 0.
  int fans = static_cast<int>(sides.size());
  for (std::size_t a = 0; a < sides.size(); ++a)
    for (std::size_t b = 0; b < sides.size(); ++b) {
      if (a == b || sides[a].second != sides[b].first) continue;
      const int ra = find(static_cast<int>(a)), rb = find(static_cast<int>(b));
      if (ra != rb) parent[static_cast<std::size_t>(ra)] = rb, --fans;
    }
  return fans;
}

// An edge from the merged vertex to x shorter than the limit, where every
// edge from a merged corner to x was long enough.
bool SmallFaceCollapser::ShortEdge(const Plan& plan, int x) const {
  const Point3& p = _pos[static_cast<std::size_t>(x)];
  // Distances are compared squared. With _minEdge2 = 0.01, corners at (-0.09, 0) and (0.09, 0) and
  // x at (0, 0.08), x lies at 0.0145 from both corners but at 0.0064 from their mean, so the edge
  // counts as newly short. With a limit of 0 nothing is short.
  if ((plan.mean - p).LengthSquared() >= _minEdge2) return false;
  for (int c : plan.corners)
    if ((_pos[static_cast<std::size_t>(c)] - p).LengthSquared() < _minEdge2) return false;
  return true;
}

// The tests on corner lists run first and the crossing search, which is the dearest, runs last.
// The first loop must precede CountFans, which looks at just one occurrence of a vertex in each
// list.
bool SmallFaceCollapser::Sound(const Plan& plan) const {
  const int rep = plan.rep;
  // Directed edges at the merged vertex after the merge, and at the merged
  // corners before it (edges between two of them vanish).
  std::vector<int> outs, ins;
  for (const std::vector<int>& list : plan.lists) {
    if (list.empty()) continue;
    if (std::count(list.begin(), list.end(), rep) > 1) return false;
    const auto it = std::find(list.begin(), list.end(), rep);
    if (it == list.end()) continue;
    const std::size_t k = static_cast<std::size_t>(it - list.begin()), n = list.size();
    const int next = list[(k + 1) % n], prev = list[(k + n - 1) % n];
    // Two faces leaving the merged vertex for the same neighbour, or both arriving from it, would
    // use one edge in the same direction.
    if (Contains(outs, next) || Contains(ins, prev)) return false;
    outs.push_back(next);
    ins.push_back(prev);
    for (int x : {next, prev})
      if (ShortEdge(plan, x)) return false;
  }
  // An edge is open when no face runs along it the other way. Outgoing edges look for their
  // partner among the incoming ones, and the reverse.
  int openAfter = 0;
  for (int x : outs) openAfter += Contains(ins, x) ? 0 : 1;
  for (int x : ins) openAfter += Contains(outs, x) ? 0 : 1;
  std::vector<std::pair<int, int>> before;
  for (int f : plan.affected) {
    const std::vector<int>& list = _faces[static_cast<std::size_t>(f)];
    for (std::size_t j = 0; j < list.size(); ++j) before.emplace_back(list[j], list[(j + 1) % list.size()]);
  }
  int openBefore = 0;
  for (const auto& [u, w] : before) {
    // Only edges with exactly one end among the merged corners are comparable with openAfter. An
    // edge with both ends outside may have its partner in a face that is not affected, and would
    // wrongly look open here.
    if (Contains(plan.corners, u) == Contains(plan.corners, w)) continue;
    openBefore += std::find(before.begin(), before.end(), std::pair{w, u}) == before.end() ? 1 : 0;
  }
  if (openAfter > openBefore) return false;

  // No vertex gets more fans.
  int fansBefore = 1;
  // The limit is the largest count among the corners, not their sum: corners with 1, 1 and 2 fans
  // allow a merged vertex with at most 2.
  for (int c : plan.corners) fansBefore = std::max(fansBefore, CountFans(c, nullptr));
  if (CountFans(rep, &plan) > fansBefore) return false;
  std::vector<int> others;
  for (int f : plan.affected)
    for (int x : _faces[static_cast<std::size_t>(f)])
      if (!Contains(plan.corners, x) && !Contains(others, x)) others.push_back(x);
  for (int x : others) {
    const int fans = CountFans(x, &plan);
    if (fans == 0 || fans > CountFans(x, nullptr)) return false;  // left alone, or pinched
  }

  // No surviving face turned over or newly small.
  for (std::size_t i = 0; i < plan.affected.size(); ++i) {
    if (plan.lists[i].empty()) continue;
    const Point3 was = AreaVector(_faces[static_cast<std::size_t>(plan.affected[i])],
                                  [&](int v) { return At(v, nullptr); });
    const Point3 now = AreaVector(plan.lists[i], [&](int v) { return At(v, &plan); });
    // Must come before the two comparisons below, because a NaN makes both of them false and the
    // face would pass.
    if (!Finite(now)) return false;
    if (was.LengthSquared() > 0.0f && was % now <= 0.0f) return false;
    // A face that was small already does not block the merge. With _area = 0.01, shrinking from
    // 0.02 to 0.008 is refused, while 0.009 to 0.005 is allowed.
    if (0.5f * now.Length() <= _area && 0.5f * was.Length() > _area) return false;
  }
  return !Crosses(plan);
}

// Faces whose boxes touch [lo, hi]: unchanged faces from the tree, changed
// ones from the list with their current boxes.
void SmallFaceCollapser::Candidates(const Point3& lo, const Point3& hi, std::vector<int>& out) const {
  out.clear();
  auto touches = [&](const auto& bmin, const auto& bmax) {
    for (int k = 0; k < 3; ++k)
      if (bmax[k] < lo[k] || bmin[k] > hi[k]) return false;
    return true;
  };
  const Nomo::BVH::Node* root = _tree->root();
  std::vector<const Nomo::BVH::Node*> stack;
  if (root != nullptr) stack.push_back(root);
  while (!stack.empty()) {
    const Nomo::BVH::Node* node = stack.back();
    stack.pop_back();
    if (!touches(node->box_min, node->box_max)) continue;
    if (node->left) {
      stack.push_back(node->left.get());
      if (node->right) stack.push_back(node->right.get());
      continue;
    }
    // A stale face's box in the tree is out of date, so it is skipped here and taken from _recent
    // below. This also keeps a face from being reported twice.
    for (int k = 0; k < node->count; ++k)
      if (!_stale[static_cast<std::size_t>(node->items[k])]) out.push_back(node->items[k]);
  }
  for (int f : _recent)
    if (touches(_boxLo[static_cast<std::size_t>(f)], _boxHi[static_cast<std::size_t>(f)])) out.push_back(f);
}

bool SmallFaceCollapser::Crosses(const Plan& plan) const {
  std::vector<P3> a, b;
  auto points = [&](const std::vector<int>& list, const Plan* p, std::vector<P3>& out) {
    out.clear();
    for (int v : list) {
      const Point3 q = At(v, p);
      out.emplace_back(q.x, q.y, q.z);
    }
  };
  // Asked both ways round, so the answer does not depend on which face of the pair comes first.
  auto cross = [&](const std::vector<P3>& x, const std::vector<P3>& y) {
    const int nx = static_cast<int>(x.size()), ny = static_cast<int>(y.size());
    return FacesCross(nx, x.data(), ny, y.data(), kCoplanarityRelTol, kIntersectionRelTol, _unitScale) ||
           FacesCross(ny, y.data(), nx, x.data(), kCoplanarityRelTol, kIntersectionRelTol, _unitScale);
  };
  std::vector<int> near;
  for (std::size_t i = 0; i < plan.affected.size(); ++i) {
    const std::vector<int>& list = plan.lists[i];
    // Only surviving faces with a merged corner are tested against their surroundings; two faces
    // that both keep their shape cannot start to cross.
    if (list.empty()) continue;
    const int f = plan.affected[i];
    Point3 lo = At(list[0], &plan), hi = lo;
    for (int v : list)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], At(v, &plan)[k]);
        hi[k] = std::max(hi[k], At(v, &plan)[k]);
      }
    Candidates(lo, hi, near);
    for (int g : near) {
      if (g == f) continue;
      const std::vector<int>& other = ListOf(g, &plan);
      if (other.empty()) continue;
      points(list, &plan, a);
      points(other, &plan, b);
      if (!cross(a, b)) continue;
      // The pair crosses after the merge, so it is tested again with current corners and
      // positions. Only a crossing that is new refuses the plan.
      points(_faces[static_cast<std::size_t>(f)], nullptr, a);
      points(_faces[static_cast<std::size_t>(g)], nullptr, b);
      if (!cross(a, b)) return true;
    }
  }
  return false;
}

// Expects at least one corner and a freshly made plan, since affected and lists are appended to.
// The order of the corners matters: the first one survives as the representative.
bool SmallFaceCollapser::MakePlan(const std::vector<int>& corners, Plan& plan) const {
  plan.corners = corners;
  plan.rep = corners[0];
  Point3 sum(0.0f, 0.0f, 0.0f);
  for (int v : corners) sum += _pos[static_cast<std::size_t>(v)];
  plan.mean = sum * (1.0f / static_cast<float>(corners.size()));
  if (!Finite(plan.mean)) return false;
  // Small in every direction: no corner farther than sqrt(area) from the mean.
  for (int v : corners)
    if ((_pos[static_cast<std::size_t>(v)] - plan.mean).LengthSquared() > _area) return false;
  for (int v : corners)
    for (int f : _vertexFaces[static_cast<std::size_t>(v)])
      if (!Contains(plan.affected, f)) plan.affected.push_back(f);
  const std::vector<int> merged(corners.begin() + 1, corners.end());
  for (int f : plan.affected) {
    std::vector<int> renamed = Renamed(_faces[static_cast<std::size_t>(f)], merged, plan.rep);
    // A triangle across a merged edge ends up here: {1,2,9} with 2 renamed to 1 leaves {1,9},
    // which encloses nothing. The empty list is still pushed to keep lists aligned with affected.
    if (renamed.size() < 3) renamed.clear();
    plan.lists.push_back(std::move(renamed));
  }
  return Sound(plan);
}

// Only sets a flag, so faces must be marked before the Collapse calls that are meant to take them
// along.
void SmallFaceCollapser::MarkSmall(int face) { _small[static_cast<std::size_t>(face)] = 1; }

bool SmallFaceCollapser::Collapse(int face) {
  const std::vector<int>& list = _faces[static_cast<std::size_t>(face)];
  // A face that died in an earlier neighbour's collapse, or was absent from the input, counts as
  // gone.
  if (list.empty()) return true;
  // The small faces joined to this one by edges go with it (a small quad
  // stored as two triangles collapses as a whole); failing that, the face
  // alone.
  // Only faces near the face can join: a corner of a collapsible cluster
  // lies within sqrt(area) of the cluster's mean, which lies within
  // sqrt(area) of this face's mean.
  Point3 centre(0.0f, 0.0f, 0.0f);
  for (int v : list) centre += _pos[static_cast<std::size_t>(v)];
  centre = centre * (1.0f / static_cast<float>(list.size()));
  auto near = [&](const std::vector<int>& l) {
    return std::all_of(l.begin(), l.end(), [&](int v) {
      return (_pos[static_cast<std::size_t>(v)] - centre).LengthSquared() <= 4.0f * _area;
    });
  };
  // The cluster grows while it is being walked, so neighbours of neighbours can join. This face's
  // corners stay in front, which makes its first corner the representative whether the cluster or
  // the face alone collapses.
  std::vector<int> cluster{face}, corners = list;
  for (std::size_t k = 0; k < cluster.size() && cluster.size() < kMaxCluster; ++k)
    for (int v : _faces[static_cast<std::size_t>(cluster[k])])
      for (int g : _vertexFaces[static_cast<std::size_t>(v)]) {
        if (!_small[static_cast<std::size_t>(g)] || cluster.size() >= kMaxCluster || Contains(cluster, g)) continue;
        const std::vector<int>& other = _faces[static_cast<std::size_t>(g)];
        if (!near(other)) continue;
        const auto shared = std::count_if(other.begin(), other.end(), [&](int x) { return Contains(corners, x); });
        // Two corners shared with the cluster so far stand for a common edge; touching at a single
        // vertex is not enough.
        if (shared < 2) continue;
        cluster.push_back(g);
        for (int x : other)
          if (!Contains(corners, x)) corners.push_back(x);
      }
  Plan plan;
  // A cluster of one would only repeat the attempt below. After a failed attempt the plan is
  // replaced, because MakePlan would otherwise append to the leftovers.
  if (cluster.size() == 1 || !MakePlan(corners, plan)) {
    plan = Plan();
    if (!MakePlan(list, plan)) return false;
  }
  const std::vector<int> merged(plan.corners.begin() + 1, plan.corners.end());

  // Apply.
  std::vector<int> around;
  for (std::size_t i = 0; i < plan.affected.size(); ++i) {
    const int f = plan.affected[i];
    std::vector<int>& old = _faces[static_cast<std::size_t>(f)];
    // A dead face must leave the lists of its outer vertices too. Surviving faces keep their outer
    // vertices, so those entries stay valid.
    if (plan.lists[i].empty())
      for (int x : old)
        if (!Contains(plan.corners, x)) {
          auto& faces = _vertexFaces[static_cast<std::size_t>(x)];
          faces.erase(std::remove(faces.begin(), faces.end(), f), faces.end());
        }
    if (!plan.lists[i].empty()) around.push_back(f);
    // Empties the planned list, so both tests on it have to come before this move.
    old = std::move(plan.lists[i]);
    if (!_stale[static_cast<std::size_t>(f)]) {
      _stale[static_cast<std::size_t>(f)] = 1;
      _recent.push_back(f);
    }
    if (!_touchedFlag[static_cast<std::size_t>(f)]) {
      _touchedFlag[static_cast<std::size_t>(f)] = 1;
      _touched.push_back(f);
    }
  }
  for (int v : merged) {
    _vertexFaces[static_cast<std::size_t>(v)].clear();
    _parent[static_cast<std::size_t>(v)] = plan.rep;
  }
  // Replaces the representative's old faces with the survivors from all merged corners.
  _vertexFaces[static_cast<std::size_t>(plan.rep)] = std::move(around);
  _pos[static_cast<std::size_t>(plan.rep)] = plan.mean;
  // The boxes can be refreshed only now that both the corner lists and the merged position are in
  // place.
  for (int f : plan.affected) {
    Point3& lo = _boxLo[static_cast<std::size_t>(f)];
    Point3& hi = _boxHi[static_cast<std::size_t>(f)];
    if (!FaceBox(f, lo, hi)) lo = Point3(0.0f, 0.0f, 0.0f), hi = Point3(-1.0f, -1.0f, -1.0f);
  }
  if (_recent.size() > _rebuildAfter) BuildTree();
  return true;
}
