#include "find_self_intersections.h"

#include <cmath>
#include <cstdint>

#include "Geometry/bvh.h"
#include "Geometry/geom_intersection.h"
#include "Programming/message.h"
#include "mesh_checks.h"
#include "orb_mnmesh.h"
#include "orb_strings.h"
#include "orb_trimesh.h"
#include "orb_util.h"

namespace {

using P3 = Nomo::GePoint3<float>;

constexpr int kLeafSize = 5;

// The usable faces of a mesh as corner lists: face f's corners are
// corners[start[f]] .. corners[start[f + 1] - 1]; unusable faces have none.
struct FaceCorners {
  std::vector<std::int64_t> start;
  std::vector<int> corners;
};

float at(const Point3& p, int k) { return k == 0 ? p.x : (k == 1 ? p.y : p.z); }

bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Appends face f's corners when they are all usable; returns whether it did.
bool add_face(FaceCorners& fc, const int* vtx, int deg, const Point3* positions, int numv) {
  if (deg < 3 || vtx == nullptr) return false;
  for (int j = 0; j < deg; ++j) {
    const int v = vtx[j];
    if (static_cast<unsigned>(v) >= static_cast<unsigned>(numv) || !finite(positions[v])) return false;
  }
  fc.corners.insert(fc.corners.end(), vtx, vtx + deg);
  return true;
}

using D3 = Nomo::GePoint3<double>;

D3 sub(const P3& a, const P3& b) { return D3(double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z); }
D3 cross(const D3& a, const D3& b) { return D3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
double dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(const D3& a) { return std::sqrt(dot(a, a)); }

// Triangles (v, a, b) and (v, c, d) that share only corner v, decided in
// double with v as the origin: each must cross the other's plane, and the
// two crossing segments, which both start at v, must run the same way and
// overlap beyond v by more than the (shrinking) tolerance t on the second.
bool shared_corner_cross(const P3& v, const P3& a, const P3& b, const P3& c, const P3& d, double t) {
  const D3 va = sub(a, v), vb = sub(b, v), vc = sub(c, v), vd = sub(d, v);
  const D3 n1 = cross(va, vb), n2 = cross(vc, vd);
  const double sa = dot(n2, va), sb = dot(n2, vb);
  const double tc = dot(n1, vc), td = dot(n1, vd);
  if (!(sa * sb < 0.0) || !(tc * td < 0.0)) return false;
  const double wa = sa / (sa - sb), wc = tc / (tc - td);
  const D3 x(va.x + (vb.x - va.x) * wa, va.y + (vb.y - va.y) * wa, va.z + (vb.z - va.z) * wa);
  const D3 y(vc.x + (vd.x - vc.x) * wc, vc.y + (vd.y - vc.y) * wc, vc.z + (vd.z - vc.z) * wc);
  if (!(dot(x, y) > 0.0)) return false;
  return std::min(length(x), length(y) - t) - t > 0.0;
}

bool same(const P3& a, const P3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The triangle test of the search. With a tolerance that does not widen,
// a pair that shares exactly one corner and that the float test reports is
// checked again in double: near-coplanar neighbours that touch only at
// that corner are not crossings.
bool triangles_cross(const P3* p, const P3* q, double tp, double tr) {
  if (!Nomo::GeomUtils::triangles_intersect(p[0], p[1], p[2], q[0], q[1], q[2], tp, tr)) return false;
  if (tr > 0.0) return true;
  int shared = 0, pi = -1, qi = -1;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (same(p[i], q[j])) ++shared, pi = i, qi = j;
  if (shared != 1) return true;
  const double l2 = std::max({dot(sub(q[1], q[0]), sub(q[1], q[0])), dot(sub(q[2], q[1]), sub(q[2], q[1])),
                              dot(sub(q[0], q[2]), sub(q[0], q[2]))});
  return shared_corner_cross(p[pi], p[(pi + 1) % 3], p[(pi + 2) % 3], q[(qi + 1) % 3], q[(qi + 2) % 3],
                             -tr * std::sqrt(l2));
}

double usable_tolerance(double coplanarityRelTol) {
  if (coplanarityRelTol >= 0.0 || std::isnan(coplanarityRelTol)) return coplanarityRelTol;
  Nomo::Message::print_error("FindSelfIntersections: negative coplanarity tolerance %g, using %g\n",
                             coplanarityRelTol, -coplanarityRelTol);
  return -coplanarityRelTol;
}

class PairSearch {
 public:
  PairSearch(const FaceCorners& faces, const Point3* positions, double tp, double tr)
      : _faces(faces), _pos(positions), _tp(tp), _tr(tr) {}

  std::vector<std::pair<int, int>> run() {
    const int n = static_cast<int>(_faces.start.size()) - 1;
    std::vector<int> ids;
    for (int f = 0; f < n; ++f)
      if (count(f) > 0) ids.push_back(f);
    const int m = static_cast<int>(ids.size());
    _lo.resize(static_cast<std::size_t>(m) * 3);
    _hi.resize(static_cast<std::size_t>(m) * 3);
    for (int k = 0; k < m; ++k) face_box(ids[k], &_lo[std::size_t(k) * 3], &_hi[std::size_t(k) * 3]);
    {
      const Nomo::BVH tree(m, _lo.data(), _hi.data(), kLeafSize);
      _order = tree.item_indices();
      flatten(tree);
    }
    _items = _order.data();

    // Corner positions face after face, as the face test takes them.
    _points.resize(_faces.corners.size());
    for (std::size_t j = 0; j < _faces.corners.size(); ++j) {
      const Point3& p = _pos[_faces.corners[j]];
      _points[j] = P3(p.x, p.y, p.z);
    }

    std::vector<int> partner(static_cast<std::size_t>(n), -1);
    std::vector<int> candidates;
    for (int k = 0; k < m; ++k) {
      const int i = ids[k];
      candidates.clear();
      query(&_lo[std::size_t(k) * 3], &_hi[std::size_t(k) * 3], candidates);
      if (candidates.empty()) continue;
      const P3* a = points(i);
      for (int ck : candidates) {
        const int c = ids[ck];
        if (c == i) continue;
        const int key = std::min(i, c);
        // A key keeps its first pair: once taken, no later test can matter.
        if (partner[key] >= 0) continue;
        if (FacesCross(count(i), a, count(c), points(c), _tp, _tr))
          partner[key] = std::max(i, c);
      }
    }
    std::vector<std::pair<int, int>> pairs;
    for (int f = 0; f < n; ++f)
      if (partner[f] >= 0) pairs.emplace_back(f, partner[f]);
    return pairs;
  }

 private:
  int count(int f) const { return static_cast<int>(_faces.start[f + 1] - _faces.start[f]); }
  const int* corners(int f) const { return _faces.corners.data() + _faces.start[f]; }

  void face_box(int f, float lo[3], float hi[3]) const {
    const int* c = corners(f);
    for (int k = 0; k < 3; ++k) lo[k] = hi[k] = at(_pos[c[0]], k);
    for (int j = 1; j < count(f); ++j)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], at(_pos[c[j]], k));
        hi[k] = std::max(hi[k], at(_pos[c[j]], k));
      }
  }

  const P3* points(int f) const { return _points.data() + _faces.start[f]; }

  // The tree's nodes copied into one array in walking order, so that the
  // many queries read contiguous memory.
  void flatten(const Nomo::BVH& tree) {
    _nodes.clear();
    if (tree.root() == nullptr) return;
    const int* base = tree.item_indices().data();
    std::vector<std::pair<const Nomo::BVH::Node*, int>> todo{{tree.root(), -1}};
    while (!todo.empty()) {
      auto [node, parent] = todo.back();
      todo.pop_back();
      const int at = static_cast<int>(_nodes.size());
      if (parent >= 0) {
        // Left children are visited first, so a parent's right slot is the
        // one still open when its second child arrives.
        if (_nodes[parent].left < 0)
          _nodes[parent].left = at;
        else
          _nodes[parent].right = at;
      }
      FlatNode flat;
      for (int k = 0; k < 3; ++k) {
        flat.lo[k] = node->box_min[k];
        flat.hi[k] = node->box_max[k];
      }
      if (node->left) {
        NOMO_ASSERT(node->right != 0);
        flat.count = 0;
        _nodes.push_back(flat);
        if (node->right) todo.push_back({node->right.get(), at});
        todo.push_back({node->left.get(), at});
      } else {
        flat.first = node->items != nullptr ? static_cast<int>(node->items - base) : 0;
        flat.count = node->count;
        _nodes.push_back(flat);
      }
    }
  }

  // Tree items whose boxes touch [lo, hi], left subtrees first.
  void query(const float lo[3], const float hi[3], std::vector<int>& out) {
    _stack.clear();
    if (!_nodes.empty()) _stack.push_back(0);
    while (!_stack.empty()) {
      const FlatNode& node = _nodes[_stack.back()];
      _stack.pop_back();
      bool apart = false;
      for (int k = 0; k < 3 && !apart; ++k) apart = std::min(node.hi[k], hi[k]) - std::max(node.lo[k], lo[k]) < 0.0f;
      if (apart) continue;
      if (node.left >= 0) {
        if (node.right >= 0) _stack.push_back(node.right);
        _stack.push_back(node.left);
        continue;
      }
      for (int j = 0; j < node.count; ++j) {
        const int item = _items[node.first + j];
        const float* ilo = &_lo[std::size_t(item) * 3];
        const float* ihi = &_hi[std::size_t(item) * 3];
        bool touch = true;
        for (int k = 0; k < 3 && touch; ++k) touch = !(ihi[k] < lo[k]) && !(ilo[k] > hi[k]);
        if (touch) out.push_back(item);
      }
    }
  }

  struct FlatNode {
    float lo[3], hi[3];
    int left = -1, right = -1;
    int first = 0, count = 0;
  };

  const FaceCorners& _faces;
  const Point3* _pos;
  double _tp, _tr;
  std::vector<float> _lo, _hi;
  std::vector<P3> _points;
  std::vector<FlatNode> _nodes;
  std::vector<int> _order;
  const int* _items = nullptr;
  std::vector<int> _stack;
};

std::vector<std::pair<int, int>> search(const FaceCorners& faces, const Point3* positions, double tp, double tr) {
  return PairSearch(faces, positions, usable_tolerance(tp), tr).run();
}

void append_findings(const std::vector<std::pair<int, int>>& pairs, ValidationResultList& results) {
  for (const auto& [a, b] : pairs) {
    ValidationResult r;
    r.errorType = MeshValidationResults::FaceSelfIntersect;
    r.faceIndex[0] = a;
    r.faceIndex[1] = b;
    r.mapChannel = -1;
    results.Append(r);
  }
}

}  // namespace

bool FacesCross(int countA, const Nomo::GePoint3<float>* a, int countB, const Nomo::GePoint3<float>* b,
                double coplanarityRelTol, double intersectionRelTol) {
  for (int i = 1; i + 1 < countA; ++i)
    for (int j = 1; j + 1 < countB; ++j) {
      const P3 p[3] = {a[0], a[i], a[i + 1]}, q[3] = {b[0], b[j], b[j + 1]};
      if (triangles_cross(p, q, coplanarityRelTol, intersectionRelTol)) return true;
    }
  return false;
}

std::vector<std::pair<int, int>> FindSelfIntersectingPairs(const MNMesh& mesh, double coplanarityRelTol,
                                                           double intersectionRelTol) {
  const int n = std::max(mesh.numf, 0);
  const int numv = std::min(mesh.numv, mesh.v.Count());
  std::vector<Point3> positions(static_cast<std::size_t>(std::max(numv, 0)));
  for (int v = 0; v < numv; ++v) positions[v] = mesh.v[v].p;
  FaceCorners faces;
  faces.start.assign(1, 0);
  for (int f = 0; f < n && f < mesh.f.Count(); ++f) {
    const MNFace& face = mesh.f[f];
    if (!face.GetFlag(MN_DEAD)) add_face(faces, face.vtx.data(), std::min(face.deg, face.vtx.Count()), positions.data(), numv);
    faces.start.push_back(static_cast<std::int64_t>(faces.corners.size()));
  }
  return search(faces, positions.data(), coplanarityRelTol, intersectionRelTol);
}

std::vector<std::pair<int, int>> FindSelfIntersectingPairs(const Mesh& mesh, double coplanarityRelTol,
                                                           double intersectionRelTol) {
  const int n = std::min(mesh.numFaces, mesh.faces.Count());
  const int numv = std::min(mesh.numVerts, mesh.verts.Count());
  const Point3* positions = mesh.verts.data();
  FaceCorners faces;
  faces.start.assign(1, 0);
  faces.corners.reserve(static_cast<std::size_t>(std::max(n, 0)) * 3);
  for (int f = 0; f < n; ++f) {
    const Face& face = mesh.faces[f];
    if ((face.flags & FACE_MARKED_FOR_DELETION) == 0) {
      const int vtx[3] = {int(face.v[0]), int(face.v[1]), int(face.v[2])};
      add_face(faces, vtx, 3, positions, numv);
    }
    faces.start.push_back(static_cast<std::int64_t>(faces.corners.size()));
  }
  return search(faces, positions, coplanarityRelTol, intersectionRelTol);
}

void FindSelfIntersections(const MNMesh& mesh, double coplanarityRelTol, double intersectionRelTol,
                           ValidationResultList& results) {
  append_findings(FindSelfIntersectingPairs(mesh, coplanarityRelTol, intersectionRelTol), results);
}

void FindSelfIntersections(const Mesh& mesh, double coplanarityRelTol, double intersectionRelTol,
                           ValidationResultList& results) {
  append_findings(FindSelfIntersectingPairs(mesh, coplanarityRelTol, intersectionRelTol), results);
}

namespace {

template <typename AnyMesh>
void TimedSearch(const AnyMesh& mesh, const ValidationOptions& options, ValidationResultList& results) {
  OrbSDK::PerformanceTools::Timer timer;
  timer.StartTimer();
  FindSelfIntersections(mesh, options.selfIntersectionCoplanarityRelTol, options.selfIntersectionRelTol, results);
  WStr line;
  line.printf(L"FindSelfIntersections took %f ms\n", timer.EndTimer());
  DebugPrint(L"%ls", line.data());
}

}  // namespace

void RunTimedSelfIntersectionSearch(const MNMesh& mesh, const ValidationOptions& options,
                                    ValidationResultList& results) {
  TimedSearch(mesh, options, results);
}

void RunTimedSelfIntersectionSearch(const Mesh& mesh, const ValidationOptions& options,
                                    ValidationResultList& results) {
  TimedSearch(mesh, options, results);
}
