#include "find_self_intersections.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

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

// One fan triangle with what the toolkit's triangle test
// (Nomo::GeomUtils::triangles_intersect) computes of it alone, in the
// test's own arithmetic, so that a pair test gives the toolkit's answer
// without computing either triangle again.
struct Tri {
  P3 p[3];
  Nomo::GeVector3<float> n;  // (p1 - p0) x (p2 - p0)
  double l = 0.0;            // longest edge squared
  double root = 0.0;         // longest edge
  double nn = 0.0;           // |n|^2
  double e = 0.0;            // planarity tolerance squared, scaled by l
  double d = 0.0;            // plane offset: -(n . centroid)
  bool usable = false;       // finite and not flat
};

float dotf(const Nomo::GeVector3<float>& n, const P3& p) { return n.x * p.x + n.y * p.y + n.z * p.z; }

Tri make_tri(const P3& p0, const P3& p1, const P3& p2, double tp2) {
  Tri t;
  t.p[0] = p0;
  t.p[1] = p1;
  t.p[2] = p2;
  t.l = std::max((p1 - p0).length_squared(), std::max((p2 - p1).length_squared(), (p0 - p2).length_squared()));
  t.root = std::sqrt(t.l);
  t.e = std::max(4e-12, tp2 * t.l);
  t.n = (p1 - p0).cross(p2 - p0);
  t.nn = t.n.length_squared();
  t.usable = std::isfinite(t.l) && std::isfinite(t.nn) && !(t.e * t.l >= t.nn);
  constexpr double kThird = 0.33333333333333;
  P3 centroid;
  for (int k = 0; k < 3; ++k) centroid[k] = static_cast<float>((p0[k] + p1[k] + p2[k]) * kThird);
  t.d = -static_cast<double>(dotf(t.n, centroid));
  return t;
}

// How a triangle (or face) pair test ended. The side tests read the same
// numbers with the roles exchanged, so a miss there holds both ways round;
// a miss at the overlap test need not (its tolerance scales with T2).
enum class Outcome { MissedAtSides, MissedAtOverlap, Cross };

// The toolkit's triangle test of T1 = a against T2 = b.
Outcome tri_intersect(const Tri& a, const Tri& b, double tr) {
  if (!a.usable || !b.usable) return Outcome::MissedAtSides;
  const double s[3] = {dotf(b.n, a.p[0]) + b.d, dotf(b.n, a.p[1]) + b.d, dotf(b.n, a.p[2]) + b.d};
  const double sl = std::min(s[0], std::min(s[1], s[2]));
  const double sh = std::max(s[0], std::max(s[1], s[2]));
  if (sl >= 0.0 || sl * sl <= b.e * a.nn || sh <= 0.0 || sh * sh <= b.e * a.nn) return Outcome::MissedAtSides;
  const double t[3] = {dotf(a.n, b.p[0]) + a.d, dotf(a.n, b.p[1]) + a.d, dotf(a.n, b.p[2]) + a.d};
  const double tl = std::min(t[0], std::min(t[1], t[2]));
  const double th = std::max(t[0], std::max(t[1], t[2]));
  if (tl >= 0.0 || tl * tl <= a.e * b.nn || th <= 0.0 || th * th <= a.e * b.nn) return Outcome::MissedAtSides;
  P3 x1, x2, y1, y2;
  if (!Nomo::GeomUtils::triangle_plane_crossings(a.p[0], a.p[1], a.p[2], s[0], s[1], s[2], x1, x2) ||
      !Nomo::GeomUtils::triangle_plane_crossings(b.p[0], b.p[1], b.p[2], t[0], t[1], t[2], y1, y2))
    return Outcome::MissedAtOverlap;
  const double tau = tr * b.root;
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double o = Nomo::GeomUtils::interval_overlap(x1[k], x2[k], y1[k], y2[k], tau);
    sum += o * o;
  }
  return sum > 0.0 ? Outcome::Cross : Outcome::MissedAtOverlap;
}

// The triangle test of the search. With a tolerance that does not widen,
// a pair that shares exactly one corner and that the float test reports is
// checked again in double: near-coplanar neighbours that touch only at
// that corner are not crossings.
Outcome triangles_test(const Tri& a, const Tri& b, double tr) {
  const Outcome r = tri_intersect(a, b, tr);
  if (r != Outcome::Cross || tr > 0.0) return r;
  int shared = 0, pi = -1, qi = -1;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (same(a.p[i], b.p[j])) ++shared, pi = i, qi = j;
  if (shared != 1) return r;
  return shared_corner_cross(a.p[pi], a.p[(pi + 1) % 3], a.p[(pi + 2) % 3], b.p[(qi + 1) % 3], b.p[(qi + 2) % 3],
                             -tr * b.root)
             ? Outcome::Cross
             : Outcome::MissedAtOverlap;
}

// The box of the usable faces' corners.
float unit_scale(const FaceCorners& faces, const Point3* positions) {
  if (faces.corners.empty()) return 1.0f;
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) lo[k] = hi[k] = at(positions[faces.corners[0]], k);
  for (const int v : faces.corners)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], double(at(positions[v], k)));
      hi[k] = std::max(hi[k], double(at(positions[v], k)));
    }
  return SelfIntersectionScale(lo, hi);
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
    build_tree(m);
    _items = _order.data();

    // The fan triangles of every face, face after face.
    const double tp2 = _tp * _tp;
    _scale = unit_scale(_faces, _pos);
    _triStart.assign(static_cast<std::size_t>(n) + 1, 0);
    _tris.clear();
    for (int f = 0; f < n; ++f) {
      const int* c = corners(f);
      auto at = [&](int j) { return P3(_pos[c[j]].x * _scale, _pos[c[j]].y * _scale, _pos[c[j]].z * _scale); };
      for (int j = 1; j + 1 < count(f); ++j) _tris.push_back(make_tri(at(0), at(j), at(j + 1), tp2));
      _triStart[std::size_t(f) + 1] = static_cast<int>(_tris.size());
    }

    // Face i keeps the first candidate c > i, in query order, that it
    // crosses as A; failing that, the smallest c > i that crosses it as A.
    // (Walking the faces in order and testing each touching pair from both
    // faces, the first test that reports for a smaller index decides, which
    // is the same pair.) A pair whose triangles all fail the side tests
    // fails them the other way round too, so only the others are tested
    // again with the roles exchanged.
    std::vector<int> partner(static_cast<std::size_t>(n), -1);
    // Each face's pair depends on its own query and tests only: the faces
    // are visited in tree order, neighbours after neighbours.
    std::vector<int> candidates, again;
    for (const int k : _order) {
      const int i = ids[k];
      candidates.clear();
      query(&_lo[std::size_t(k) * 3], &_hi[std::size_t(k) * 3], k, candidates);
      again.clear();
      for (int ck : candidates) {
        const int c = ids[ck];
        const Outcome r = faces_test(i, c);
        if (r == Outcome::Cross) {
          partner[std::size_t(i)] = c;
          break;
        }
        if (r == Outcome::MissedAtOverlap) again.push_back(c);
      }
      if (partner[std::size_t(i)] >= 0 || again.empty()) continue;
      std::sort(again.begin(), again.end());
      for (int c : again)
        if (faces_test(c, i) == Outcome::Cross) {
          partner[std::size_t(i)] = c;
          break;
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

  // Face a's fan triangles (as T1) against face b's (as T2).
  Outcome faces_test(int a, int b) const {
    Outcome out = Outcome::MissedAtSides;
    for (int i = _triStart[std::size_t(a)]; i < _triStart[std::size_t(a) + 1]; ++i)
      for (int j = _triStart[std::size_t(b)]; j < _triStart[std::size_t(b) + 1]; ++j) {
        const Outcome r = triangles_test(_tris[std::size_t(i)], _tris[std::size_t(j)], _tr);
        if (r == Outcome::Cross) return r;
        if (r == Outcome::MissedAtOverlap) out = r;
      }
    return out;
  }

  // The box tree over the m face boxes, its nodes in one array: each node
  // splits its items at the median of their box centres along the axis
  // where the centres spread most, down to leaves of at most kLeafSize
  // items (a leaf also when the centres coincide). Linear work per level.
  void build_tree(int m) {
    _order.resize(static_cast<std::size_t>(m));
    std::iota(_order.begin(), _order.end(), 0);
    _nodes.clear();
    if (m == 0) return;
    std::vector<float> centre(static_cast<std::size_t>(m) * 3);
    for (std::size_t j = 0; j < centre.size(); ++j) centre[j] = 0.5f * (_lo[j] + _hi[j]);
    auto make = [&](int first, int count) {
      FlatNode node;
      for (int k = 0; k < 3; ++k) {
        node.lo[k] = 3.4e38f;
        node.hi[k] = -3.4e38f;
      }
      for (int j = first; j < first + count; ++j) {
        const std::size_t item = static_cast<std::size_t>(_order[std::size_t(j)]) * 3;
        for (int k = 0; k < 3; ++k) {
          node.lo[k] = std::min(node.lo[k], _lo[item + std::size_t(k)]);
          node.hi[k] = std::max(node.hi[k], _hi[item + std::size_t(k)]);
        }
      }
      node.first = first;
      node.count = count;
      _nodes.push_back(node);
      return static_cast<int>(_nodes.size()) - 1;
    };
    std::vector<int> todo{make(0, m)};
    while (!todo.empty()) {
      const int at = todo.back();
      todo.pop_back();
      const int first = _nodes[std::size_t(at)].first, count = _nodes[std::size_t(at)].count;
      if (count <= kLeafSize) continue;
      float clo[3] = {3.4e38f, 3.4e38f, 3.4e38f}, chi[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
      for (int j = first; j < first + count; ++j)
        for (int k = 0; k < 3; ++k) {
          const float c = centre[std::size_t(_order[std::size_t(j)]) * 3 + std::size_t(k)];
          clo[k] = std::min(clo[k], c);
          chi[k] = std::max(chi[k], c);
        }
      int axis = 0;
      for (int k = 1; k < 3; ++k)
        if (chi[k] - clo[k] > chi[axis] - clo[axis]) axis = k;
      if (!(chi[axis] > clo[axis])) continue;
      const int half = count / 2;
      int* run = _order.data() + first;
      std::nth_element(run, run + half, run + count, [&](int a, int b) {
        const float ca = centre[std::size_t(a) * 3 + std::size_t(axis)], cb = centre[std::size_t(b) * 3 + std::size_t(axis)];
        return ca < cb || (ca == cb && a < b);
      });
      const int left = make(first, half);
      const int right = make(first + half, count - half);
      FlatNode& node = _nodes[std::size_t(at)];
      node.left = left;
      node.right = right;
      node.count = 0;
      todo.push_back(right);
      todo.push_back(left);
    }
  }

  // Tree items after `after` whose boxes touch [lo, hi], left subtrees first.
  void query(const float lo[3], const float hi[3], int after, std::vector<int>& out) {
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
        if (item <= after) continue;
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
  float _scale = 1.0f;
  std::vector<float> _lo, _hi;
  std::vector<Tri> _tris;
  std::vector<int> _triStart;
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

float SelfIntersectionScale(const double lo[3], const double hi[3]) {
  double side = 0.0, far = 0.0;
  for (int k = 0; k < 3; ++k) {
    side = std::max(side, hi[k] - lo[k]);
    far = std::max(far, std::max(std::abs(lo[k]), std::abs(hi[k])));
  }
  if (!(side > 0.0) || !std::isfinite(side) || !std::isfinite(far)) return 1.0f;
  int e = 0, f = 0;
  std::frexp(side, &e);  // side in [2^(e-1), 2^e)
  std::frexp(far, &f);   // far below 2^f
  // Coordinates stay below 2^40: the test's float products of three of
  // them must stay finite.
  return static_cast<float>(std::ldexp(1.0, std::min(1 - e, 40 - f)));
}

bool FacesCross(int countA, const Nomo::GePoint3<float>* a, int countB, const Nomo::GePoint3<float>* b,
                double coplanarityRelTol, double intersectionRelTol, float unitScale) {
  const double tp2 = coplanarityRelTol * coplanarityRelTol;
  auto pa = [&](int i) { return P3(a[i].x * unitScale, a[i].y * unitScale, a[i].z * unitScale); };
  auto pb = [&](int j) { return P3(b[j].x * unitScale, b[j].y * unitScale, b[j].z * unitScale); };
  for (int i = 1; i + 1 < countA; ++i) {
    const Tri ta = make_tri(pa(0), pa(i), pa(i + 1), tp2);
    for (int j = 1; j + 1 < countB; ++j)
      if (triangles_test(ta, make_tri(pb(0), pb(j), pb(j + 1), tp2), intersectionRelTol) == Outcome::Cross) return true;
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
