// Cutting a mesh along surface paths (mesh_path_tools): laying segments into
// per-face triangulations, removing T-junctions, building the output mesh.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"
#include "mesh_path_internal.h"
#include "mesh_path_tools.h"

namespace Nomo {

using path_detail::lies_on_edge_of;
using path_detail::position_in_mesh;
using path_detail::vertex_in_mesh;
using TI = TriangleInterpolant;
using B2 = GePoint2<double>;

namespace {

// Applies both to distances in barycentric coordinates and to differences of edge alphas, so it is
// a relative measure and not a length in mesh units. A corner within it counts as lying on the
// cut, which stops slivers from being split off there.
constexpr double kSideTolerance = 1.0e-6;
// Also in alpha units: two path points on one source edge closer than this share of the edge
// become one output vertex, see get_edge_vertex.
constexpr double kEdgeShare = 0.001;

// One cut vertex on a source edge. alpha runs from the smaller vertex index of the table's key to
// the larger, whatever direction the path element used, so records made by different paths can be
// compared.
struct EdgeVertexRecord {
  double alpha;
  int vertex_index;
};
// Source edge (smaller vertex, larger vertex) -> its cut vertices by ascending alpha.
using EdgeVertexTable = std::map<std::pair<int, int>, std::vector<EdgeVertexRecord>>;
// Small-triangle side (smaller, larger output vertex) -> crossing vertex, for one segment.
using CrossingMap = std::map<std::pair<int, int>, int>;

// A v that is none of the three corners also gives 2, so callers must pass a corner of the face.
int corner_index(int c0, int c1, int v) { return v == c0 ? 0 : (v == c1 ? 1 : 2); }

// Barycentric coordinates in `face` (corners c0, c1, c2) of a corner position.
B2 corner_coordinates(int face, int c0, int c1, int c2, const TI& p) {
  B2 w(0.0, 0.0);
  switch (p.type()) {
    case TI::VERTEX:
      if (p.vertex() == c0) return B2(0.0, 0.0);
      if (p.vertex() == c1) return B2(1.0, 0.0);
      if (p.vertex() == c2) return B2(0.0, 1.0);
      NOMO_ASSERT(false);
      return w;
    case TI::EDGE:
      edge_point_barycentric(c0, c1, c2, p.edge_v0(), p.edge_v1(), p.edge_alpha(), w.x, w.y);
      return w;
    case TI::TRIANGLE: {
      const int triangle = face;
      NOMO_ASSERT(p.face() == triangle);
      return B2(p.face_u(), p.face_v());
    }
    default:
      NOMO_ASSERT(false);
      return w;
  }
}

// The source edge that the side (p_a, p_b) of a small triangle lies on, if any:
// two vertices, a vertex and an edge position ending there, or two edge
// positions on one edge.
bool side_on_source_edge(const TI& p_a, const TI& p_b, int& e0, int& e1) {
  if (p_a.is_vertex() && p_b.is_vertex()) {
    e0 = p_a.vertex();
    e1 = p_b.vertex();
    return true;
  }
  if (p_a.is_edge() && (p_b.is_vertex() || p_b.is_edge()) && lies_on_edge_of(p_b, p_a)) {
    e0 = p_a.edge_v0();
    e1 = p_a.edge_v1();
    return true;
  }
  if (p_b.is_edge() && p_a.is_vertex() && lies_on_edge_of(p_a, p_b)) {
    e0 = p_b.edge_v0();
    e1 = p_b.edge_v1();
    return true;
  }
  return false;
}

// Where the segment crosses a side lying on a source edge: at its own end on
// that edge; -1 (reported) when neither end is on it.
int crossing_on_source_edge(const TI& pos_0, int g0, const TI& pos_1, int g1, int e0, int e1) {
  const int edge_index_0 = e0, edge_index_1 = e1;
  NOMO_ASSERT(edge_index_1 != edge_index_0);
  if (pos_0.is_edge() && GeomUtils::is_same_edge(pos_0.edge_v0(), pos_0.edge_v1(), e0, e1)) return g0;
  if (pos_1.is_edge() && GeomUtils::is_same_edge(pos_1.edge_v0(), pos_1.edge_v1(), e0, e1)) return g1;
  NOMO_ASSERT(false);
  return -1;
}

// Working state of one segment while it is laid into one face. pos_0 and pos_1 are copies, not
// references, because vertex_info grows during the cut and may move its elements. g0 and g1 are
// the output vertices of those two ends.
struct Segment {
  const MeshTopology& source;
  MeshTopology& output;
  std::vector<TI>& vertex_info;
  TI pos_0, pos_1;
  int g0, g1;
  CrossingMap crossing;
};

// Two small triangles that share a side both ask for its crossing. The map is keyed by the
// unordered vertex pair, so the second request returns the vertex made by the first and the pieces
// stay joined. p_a and p_b may refer into vertex_info, so they must not be read after the
// push_back below.
int get_crossing_vertex(Segment& s, int t_a, const TI& p_a, int t_b, const TI& p_b, const TI& crossing_position) {
  int e0, e1;
  if (side_on_source_edge(p_a, p_b, e0, e1)) return crossing_on_source_edge(s.pos_0, s.g0, s.pos_1, s.g1, e0, e1);
  const TI& pos_0 = s.pos_0;
  const TI& pos_1 = s.pos_1;
  if (pos_0.is_edge() && pos_1.is_edge())
    Message::assert_condition(
        !GeomUtils::is_same_edge(pos_0.edge_v0(), pos_0.edge_v1(), pos_1.edge_v0(), pos_1.edge_v1()),
        "!GeomUtils::is_same_edge(pos_0.edge_vertex_0(), pos_0.edge_vertex_1(), pos_1.edge_vertex_0(), "
        "pos_1.edge_vertex_1())",
        __FILE__, __LINE__);
  const std::pair<int, int> key(std::min(t_a, t_b), std::max(t_a, t_b));
  const auto found = s.crossing.find(key);
  if (found != s.crossing.end()) return found->second;
  const int new_vertex = s.output.add_vertex(crossing_position.get_position(s.source));
  // vertex_info is indexed by output vertex number, so each add_vertex must be matched by one
  // push_back straight away.
  NOMO_ASSERT(static_cast<int>(s.vertex_info.size()) == new_vertex);
  s.vertex_info.push_back(crossing_position);
  s.crossing.emplace(key, new_vertex);
  return new_vertex;
}

// The sides and signed distances of one small triangle's corners.
struct TriangleSides {
  int sigma[3];
  double delta[3];
  B2 w[3];
  int crossed;  // number of sides with corners strictly on opposite sides
};

// Signs 0, 1, -1 give one crossed side: the cut passes through a corner and the opposite side.
// Signs 1, -1, -1 give two. Three is impossible, since three signs cannot all differ from one
// another.
TriangleSides classify(const Segment& s, int face, const int c[3], const B2& b0, const B2& b1,
                       const std::array<int, 3>& T) {
  TriangleSides r{};
  for (int k = 0; k < 3; ++k) {
    const TI& p = s.vertex_info[T[k]];
    r.w[k] = corner_coordinates(face, c[0], c[1], c[2], p);
    r.sigma[k] = corner_side(c[0], c[1], c[2], s.pos_0, b0, s.pos_1, b1, p, r.w[k], r.delta[k]);
  }
  r.crossed = 0;
  for (int k = 0; k < 3; ++k)
    if (r.sigma[k] * r.sigma[(k + 1) % 3] == -1) ++r.crossed;
  return r;
}

// Whether every side of T that lies on a source edge and is crossed is
// crossed at an end of the segment (so the cut can be laid consistently).
bool source_edge_crossings_valid(const Segment& s, const std::array<int, 3>& T, const TriangleSides& r) {
  for (int k = 0; k < 3; ++k) {
    if (r.sigma[k] * r.sigma[(k + 1) % 3] != -1) continue;
    const TI& p_a = s.vertex_info[T[k]];
    const TI& p_b = s.vertex_info[T[(k + 1) % 3]];
    int e0, e1;
    if (!side_on_source_edge(p_a, p_b, e0, e1)) continue;
    const bool at_0 = s.pos_0.is_edge() && GeomUtils::is_same_edge(s.pos_0.edge_v0(), s.pos_0.edge_v1(), e0, e1);
    const bool at_1 = s.pos_1.is_edge() && GeomUtils::is_same_edge(s.pos_1.edge_v0(), s.pos_1.edge_v1(), e0, e1);
    if (e0 == e1 || (!at_0 && !at_1)) return false;
  }
  return true;
}

float distance2(const MeshTopology& source, const std::vector<TI>& vertex_info, int a, int b) {
  return (vertex_info[a].get_position(source) - vertex_info[b].get_position(source)).length_squared();
}

}  // namespace

// Tells on which side of the segment the position p lies: 1, -1, or 0 for on it. Corners and edge
// points are decided from the order of the corners and from alphas, not from the computed
// distance, so rounding cannot put neighbouring triangles in disagreement. The geometric sign
// decides for interior points alone. distance receives the signed offset used later to place
// crossings.
int corner_side(int c0, int c1, int c2, const TI& pos_0, const B2& b0, const TI& pos_1, const B2& b1, const TI& p,
                const B2& w, double& distance) {
  (void)c2;
  distance = 0.0;
  if (p.is_vertex() && ((pos_0.is_vertex() && pos_0.vertex() == p.vertex()) ||
                        (pos_1.is_vertex() && pos_1.vertex() == p.vertex())))
    return 0;

  // f and h are the first and last corners on the positive side, walking c0, c1, c2 cyclically
  // from pos_0 to pos_1. The forward flags tell whether an edge's own v0 to v1 direction follows
  // that walk; if not, the nearer corner is the other end of the edge.
  bool forward_0 = true, forward_1 = true;
  int f, h;
  if (pos_0.is_vertex()) {
    f = corner_index(c0, c1, pos_0.vertex());
  } else {
    NOMO_ASSERT(pos_0.type() == TriangleInterpolant::EDGE);
    const int i0 = corner_index(c0, c1, pos_0.edge_v0()), i1 = corner_index(c0, c1, pos_0.edge_v1());
    forward_0 = i1 == (i0 + 1) % 3;
    f = forward_0 ? i1 : i0;
  }
  if (pos_1.is_vertex()) {
    h = corner_index(c0, c1, pos_1.vertex());
  } else {
    NOMO_ASSERT(pos_1.type() == TriangleInterpolant::EDGE);
    const int j0 = corner_index(c0, c1, pos_1.edge_v0()), j1 = corner_index(c0, c1, pos_1.edge_v1());
    forward_1 = j1 == (j0 + 1) % 3;
    h = forward_1 ? j0 : j1;
  }
  // Number of corners on the positive side. With pos_0 on edge (c0, c1) and pos_1 on edge (c1,
  // c2), f = 1 and h = 1, so range is 1 and c1 alone is positive. With pos_0 at c0 and pos_1 on
  // (c1, c2), f = 0 and h = 1 give range 2. An end that is itself a corner counts as positive
  // here.
  const int range = ((h - f + 3) % 3) + 1;
  auto positive = [&](int corner) { return (corner - f + 3) % 3 < range; };

  // Cross product of the offset from b0 with the unit direction, in barycentric coordinates. For
  // b0 = (0.5, 0), b1 = (0.5, 0.5) and corner c1 = (1, 0), delta is 0.5, positive like the corner
  // walk above. If both ends coincide, delta stays 0 instead of dividing by zero.
  double delta = 0.0;
  const B2 d = b1 - b0;
  const double length = std::sqrt(d.x * d.x + d.y * d.y);
  if (length > 0.0) {
    const B2 n(d.x / length, d.y / length);
    const B2 q = w - b0;
    delta = q.x * n.y - n.x * q.y;
  }
  const int geometric = std::abs(delta) <= kSideTolerance ? 0 : (delta > 0.0 ? 1 : -1);

  int sigma;
  switch (p.type()) {
    case TI::VERTEX:
      distance = delta;
      return positive(corner_index(c0, c1, p.vertex())) ? 1 : -1;
    case TI::EDGE:
      // p shares the source edge with pos_0, so comparing alphas is enough. H is p's alpha turned
      // to pos_0's direction, and both are flipped if that direction runs against the corner walk.
      // With pos_0 at 0.5 on (c0, c1) and p at 0.3 on (c1, c0), H is 0.7 and p falls on the
      // positive side, towards c1.
      if (pos_0.is_edge() && lies_on_edge_of(p, pos_0)) {
        double G = pos_0.edge_alpha();
        double H = p.edge_v0() == pos_0.edge_v0() ? p.edge_alpha() : 1.0 - p.edge_alpha();
        if (!forward_0) {
          G = 1.0 - G;
          H = 1.0 - H;
        }
        sigma = std::abs(G - H) <= kSideTolerance ? 0 : (G < H ? 1 : -1);
      } else if (pos_1.is_edge() && lies_on_edge_of(p, pos_1)) {
        double I = pos_1.edge_alpha();
        double J = p.edge_v0() == pos_1.edge_v0() ? p.edge_alpha() : 1.0 - p.edge_alpha();
        if (!forward_1) {
          I = 1.0 - I;
          J = 1.0 - J;
        }
        sigma = std::abs(I - J) <= kSideTolerance ? 0 : (I > J ? 1 : -1);
      } else {
        // The segment does not end inside this edge, so the whole edge lies on one side. If a
        // segment end is one of the edge's corners, that corner counts as positive and the other
        // corner decides.
        sigma = positive(corner_index(c0, c1, p.edge_v0())) && positive(corner_index(c0, c1, p.edge_v1())) ? 1 : -1;
      }
      break;
    default:
      sigma = geometric;
      break;
  }
  // A distance whose sign contradicts sigma is left at 0. The interpolation in insert_path_segment
  // then places the crossing at this corner instead of outside the side.
  if ((sigma == 1 && delta >= 0.0) || (sigma == -1 && delta <= 0.0)) distance = delta;
  return sigma;
}

// Cuts the triangles of the one source face that holds both ends, so that the segment g0-g1
// becomes a chain of triangle sides. Returns true also when nothing has to be cut, and false when
// the segment was skipped; the caller uses that to choose how to build the point chain.
// vertex_info and output must have the same number of vertices on entry.
bool insert_path_segment(const MeshTopology& source, MeshTopology& output, std::vector<TI>& vertex_info,
                         std::vector<TriangleList>& face_triangles, int g0, int g1) {
  const int count = static_cast<int>(vertex_info.size());
  if (count != output.num_vertices() || g0 < 0 || g1 < 0 || g0 >= count || g1 >= count) {
    Message::print_error("mesh_path_tools: segment %d-%d names no cut vertex; skipped\n", g0, g1);
    return false;
  }
  Segment s{source, output, vertex_info, vertex_info[g0], vertex_info[g1], g0, g1, {}};
  const TI& pos_0 = s.pos_0;
  const TI& pos_1 = s.pos_1;
  if (pos_0.is_vertex() && pos_1.is_vertex()) {
    // Two mesh vertices: an edge joins them, unless they share no face.
    if (g0 == g1 || share_face(source, pos_0, pos_1)) return true;
    const int face = -1;
    NOMO_ASSERT(face >= 0);
    Message::print_error("mesh_path_tools: no face holds both ends of segment %d-%d; skipped\n", g0, g1);
    return false;
  }
  int e0, e1;
  if (side_on_source_edge(pos_0, pos_1, e0, e1)) return true;  // along a source edge: the refinement splits it
  const bool kinds_ok = (pos_0.is_vertex() || pos_0.is_edge()) && (pos_1.is_vertex() || pos_1.is_edge());
  const int face = kinds_ok ? common_face(source, pos_0, pos_1) : -1;
  NOMO_ASSERT(face >= 0);
  if (face < 0 || face >= static_cast<int>(face_triangles.size()) || source.face_size(face) < 3) {
    Message::print_error("mesh_path_tools: no face holds both ends of segment %d-%d; skipped\n", g0, g1);
    return false;
  }
  const std::vector<int>& F = source.face(face);
  // This corner order is the frame for every barycentric pair below, including those stored in new
  // crossing vertices, so it must be the same throughout.
  const int c[3] = {F[0], F[1], F[2]};
  B2 b0, b1;
  pos_0.get_barycentric(face, c[0], c[1], c[2], b0.x, b0.y);
  pos_1.get_barycentric(face, c[0], c[1], c[2], b1.x, b1.y);

  TriangleList& list = face_triangles[face];
  // Pieces are appended to the same list. They already lie on one side of this segment, so both
  // loops stop at the old size.
  const size_t existing = list.size();
  // A crossing on a source edge away from both ends would leave a hole in the
  // cut: check every triangle before changing any.
  for (size_t i = 0; i < existing; ++i) {
    for (int v : list[i])
      if (v < 0 || v >= count) {
        Message::print_error("mesh_path_tools: face %d holds a triangle with no cut vertex %d; segment skipped\n",
                             face, v);
        return false;
      }
    if (!source_edge_crossings_valid(s, list[i], classify(s, face, c, b0, b1, list[i]))) {
      NOMO_ASSERT(false);
      Message::print_error("mesh_path_tools: segment %d-%d crosses a face side away from its ends; skipped\n", g0, g1);
      return false;
    }
  }

  for (size_t i = 0; i < existing; ++i) {
    // Copied, because list[i] is overwritten and push_back may move the list while T is still
    // needed.
    const std::array<int, 3> T = list[i];
    const TriangleSides r = classify(s, face, c, b0, b1, T);
    // The triangle lies on one side or merely touches the segment, so it stays whole.
    if (r.crossed == 0) continue;
    int X[3] = {-1, -1, -1};
    for (int k = 0; k < 3; ++k) {
      const int k1 = (k + 1) % 3;
      if (r.sigma[k] * r.sigma[k1] != -1) continue;
      // Point where the signed distance falls to zero along side k. Distances 0.2 and -0.3 give
      // lambda = 0.2 / 0.5 = 0.4, so the crossing is 0.6 of the first corner plus 0.4 of the next.
      // Equal distances, such as two zeros, would divide by zero and use the first corner.
      const double lambda = r.delta[k1] == r.delta[k] ? 0.0 : r.delta[k] / (r.delta[k] - r.delta[k1]);
      const B2 w = r.w[k] * (1.0 - lambda) + r.w[k1] * lambda;
      X[k] = get_crossing_vertex(s, T[k], vertex_info[T[k]], T[k1], vertex_info[T[k1]], TI(face, w.x, w.y));
    }
    if (r.crossed == 1) {
      // The cut runs through corner z and the side opposite it, which is side z + 1. Both halves
      // keep the winding of T.
      int z = 0;
      while (z < 3 && r.sigma[z] != 0) ++z;
      const int x = z < 3 ? X[(z + 1) % 3] : -1;
      if (x < 0) continue;  // cannot happen after the check above
      list[i] = {T[z], T[(z + 1) % 3], x};
      list.push_back({T[z], x, T[(z + 2) % 3]});
      continue;
    }
    const int n_clipped = r.crossed;
    NOMO_ASSERT(n_clipped == 2);
    // h is the corner alone on its side of the cut, the one shared by the two crossed sides. If
    // side 0 is not crossed, sides 1 and 2 meet at corner 2; sides 0 and 1 meet at corner 1; sides
    // 0 and 2 meet at corner 0. Xh lies on the side leaving h and Xh2 on the side returning to it.
    const int h = X[0] < 0 ? 2 : (X[1] >= 0 ? 1 : 0);
    const int h1 = (h + 1) % 3, h2 = (h + 2) % 3;
    const int Xh = X[h], Xh2 = X[h2];
    if (Xh < 0 || Xh2 < 0) continue;
    list[i] = {T[h], Xh, Xh2};
    // The rest is the quad Xh, h1, h2, Xh2. It is split along its shorter diagonal, which avoids
    // needlessly thin triangles.
    if (distance2(source, vertex_info, T[h1], Xh2) > distance2(source, vertex_info, T[h2], Xh)) {
      list.push_back({Xh, T[h1], T[h2]});
      list.push_back({Xh, T[h2], Xh2});
    } else {
      list.push_back({Xh, T[h1], Xh2});
      list.push_back({Xh2, T[h1], T[h2]});
    }
  }
  return true;
}

namespace {

// State shared by all paths of one insert_mesh_paths call. vertex_info[v] tells where output
// vertex v lies on the source, and face_triangles[f] holds the output triangles that now cover
// source face f. Source vertices come first in the output and keep their indices.
struct Cut {
  const MeshTopology& source;
  MeshTopology& output;
  std::vector<TI> vertex_info;
  std::vector<TriangleList> face_triangles;
  EdgeVertexTable edges;
};

// Finds or makes the output vertex for a path point on a source edge. With records at 0.25 and
// 0.5, a point at 0.5005 reuses the second, while one at 0.3 gets a new vertex.
int get_edge_vertex(Cut& cut, const TI& e) {
  const int a = e.edge_v0(), b = e.edge_v1();
  const std::pair<int, int> key(std::min(a, b), std::max(a, b));
  const double t = a < b ? e.edge_alpha() : 1.0 - e.edge_alpha();
  std::vector<EdgeVertexRecord>& records = cut.edges[key];
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const EdgeVertexRecord& r) { return r.alpha >= t - kEdgeShare; });
  if (it != records.end() && it->alpha <= t + kEdgeShare) return it->vertex_index;
  // The edge's end indices are valid in the output as well, since it begins with the source
  // vertices in the same order.
  const EdgeVertexRecord new_vertex{t, cut.output.add_vertex(e.get_position(cut.output))};
  // it is the first record above t, or the end, so inserting before it keeps the list ascending;
  // side_vertices relies on that order.
  records.insert(it, new_vertex);
  NOMO_ASSERT(static_cast<int>(cut.vertex_info.size()) == new_vertex.vertex_index);
  cut.vertex_info.push_back(e);
  return new_vertex.vertex_index;
}

// Output vertices strictly inside the side (t_a, t_b) when it lies on a
// source edge, in order from t_a to t_b.
std::vector<int> side_vertices(const Cut& cut, int t_a, int t_b) {
  std::vector<int> S;
  const TI& p = cut.vertex_info[t_a];
  const TI& q = cut.vertex_info[t_b];
  int e0, e1;
  if (!side_on_source_edge(p, q, e0, e1) || e0 == e1) return S;
  const std::pair<int, int> key(std::min(e0, e1), std::max(e0, e1));
  const auto found = cut.edges.find(key);
  if (found == cut.edges.end()) return S;
  // Both ends are measured in the table's direction. A side running from 0.8 to 0.2 over records
  // 0.3 and 0.5 collects them ascending and is then reversed to 0.5, 0.3.
  const double a = p.get_edge_alpha(key.first, key.second);
  const double b = q.get_edge_alpha(key.first, key.second);
  for (const EdgeVertexRecord& r : found->second) {
    const bool inside = a <= b ? (a < r.alpha && r.alpha < b) : (b < r.alpha && r.alpha < a);
    if (inside && r.vertex_index != t_a && r.vertex_index != t_b) S.push_back(r.vertex_index);
  }
  if (a > b) std::reverse(S.begin(), S.end());
  return S;
}

// Splits each triangle whose sides on source edges carry extra vertices. The faces on both sides
// of an edge read the same table, so they split it at the same vertices. Sides inside the face
// need nothing, because get_crossing_vertex already shares their vertices.
void refine_face_triangles(Cut& cut, TriangleList& list) {
  const size_t existing = list.size();
  for (size_t i = 0; i < existing; ++i) {
    const std::array<int, 3> T = list[i];
    const std::vector<int> S0 = side_vertices(cut, T[0], T[1]);
    const std::vector<int> S1 = side_vertices(cut, T[1], T[2]);
    const std::vector<int> S2 = side_vertices(cut, T[2], T[0]);
    if (S0.empty() && S1.empty() && S2.empty()) continue;
    if (S0.empty() && S2.empty()) {
      // Fan from t0.
      list[i] = {T[0], T[1], S1.front()};
      for (size_t k = 0; k + 1 < S1.size(); ++k) list.push_back({T[0], S1[k], S1[k + 1]});
      list.push_back({T[0], S1.back(), T[2]});
      continue;
    }
    // Zipper between chain A = t0, S0, t1, S1, t2 and chain B = t0, reversed
    // S2, t2, continuing backwards along S1.
    const int m = static_cast<int>(S0.size()), n = static_cast<int>(S1.size()), o = static_cast<int>(S2.size());
    // In A, t1 is at index m + 1, S1 fills m + 2 to m + n + 1, and t2 ends the chain. In B, t2 is
    // at o + 1 and reversed S1 follows. S1 is in both chains, so either one may turn the corner
    // and consume it.
    std::vector<int> A{T[0]};
    A.insert(A.end(), S0.begin(), S0.end());
    A.push_back(T[1]);
    A.insert(A.end(), S1.begin(), S1.end());
    A.push_back(T[2]);
    std::vector<int> B{T[0]};
    B.insert(B.end(), S2.rbegin(), S2.rend());
    B.push_back(T[2]);
    B.insert(B.end(), S1.rbegin(), S1.rend());
    auto P = [&](int v) { return cut.output.vertex(v); };
    int ia = 1, ib = 1;
    list[i] = {T[0], A[1], B[1]};
    for (;;) {
      // may_a and may_b keep the chains from covering the same boundary twice. A may step onto t1
      // while b is still inside S2, and B onto t2 while a is still inside S0, so they cannot both
      // turn onto side t1-t2. With m = 1, n = 0, o = 1, stepping B first gives {t0, s, u}, {s, t2,
      // u} and the closing {s, t1, t2}, for s in S0 and u in S2.
      bool may_a, may_b;
      if (ia <= m)
        may_a = ia < m || (ib >= 1 && ib <= o);
      else if (ia == m + 1)
        may_a = n > 0;
      else
        may_a = ia - m - 1 < n;
      if (ib <= o)
        may_b = ib < o || (ia >= 1 && ia <= m);
      else if (ib == o + 1)
        may_b = n > 0;
      else
        may_b = n - (ib - o - 2) > 1;  // b at the j-th vertex of S1, moving backwards
      const int a = A[ia], b = B[ib];
      bool advance_b;
      if (may_a && may_b) {
        const int a_next = A[ia + 1], b_next = B[ib + 1];
        // Each step adds one new inner edge, either a to b_next or a_next to b. The shorter is
        // taken, and a tie advances B.
        advance_b = (P(b_next) - P(a)).length_squared() <= (P(a_next) - P(b)).length_squared();
      } else if (may_a || may_b) {
        advance_b = may_b;
      } else {
        // Neither chain may move, so one triangle is left to close the fan.
        if (ia + 1 < static_cast<int>(A.size())) list.push_back({a, A[ia + 1], b});
        break;
      }
      if (advance_b) {
        list.push_back({a, B[ib + 1], b});
        ++ib;
      } else {
        list.push_back({a, A[ia + 1], b});
        ++ia;
      }
    }
  }
}

// Output vertices strictly between h and l along the cut, from h's side.
// False (reported) when no chain of edges joins them.
bool append_segment_vertices(const Cut& cut, int h, int l, std::vector<int>& chain) {
  const TI& pos_0 = cut.vertex_info[h];
  const TI& pos_1 = cut.vertex_info[l];
  int e0, e1;
  if (side_on_source_edge(pos_0, pos_1, e0, e1)) {
    // Along a source edge: the edge's cut vertices between the two.
    if (h == l) return true;
    const std::vector<int> S = side_vertices(cut, h, l);
    chain.insert(chain.end(), S.begin(), S.end());
    return true;
  }
  const bool kinds_ok = (pos_0.is_vertex() || pos_0.is_edge()) && (pos_1.is_vertex() || pos_1.is_edge());
  const int face = kinds_ok ? common_face(cut.source, pos_0, pos_1) : -1;
  NOMO_ASSERT(face >= 0);
  if (face < 0 || face >= static_cast<int>(cut.face_triangles.size())) return false;

  // Shortest chain of output edges from l to h over the face's triangles.
  const TriangleList& list = cut.face_triangles[face];
  std::map<int, std::pair<double, int>> reach;  // vertex -> (distance, predecessor)
  auto state = [&](int v) -> std::pair<double, int>& { return reach.try_emplace(v, 1e30, -1).first->second; };
  state(l).first = 0.0;
  state(h);
  // Repeated relaxation until a full pass improves nothing. Steps no shorter than the best
  // distance known for h are dropped, since they cannot lead to a shorter chain. Unvisited
  // vertices hold 1e30 and predecessor -1.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& T : list)
      for (int k = 0; k < 3; ++k)
        for (int dir = 0; dir < 2; ++dir) {
          const int x = dir ? T[(k + 1) % 3] : T[k], y = dir ? T[k] : T[(k + 1) % 3];
          const double dx = state(x).first;
          if (dx >= 1e30) continue;
          const double d = dx + (cut.output.vertex(x) - cut.output.vertex(y)).length();
          if (d < state(h).first && d < state(y).first) {
            state(y) = {d, x};
            changed = true;
          }
        }
  }
  std::vector<int> between;
  int current = state(h).second;
  while (current != l) {
    NOMO_ASSERT(current >= 0);
    // A predecessor of -1 means h was not reached, and the size test ends a walk that would loop.
    // chain is still untouched here, so a failed search leaves no partial points in it.
    if (current < 0 || between.size() > reach.size()) return false;
    between.push_back(current);
    current = state(current).second;
  }
  chain.insert(chain.end(), between.begin(), between.end());
  return true;
}

bool is_closed(const std::vector<bool>& closed, size_t i) {
  if (i < closed.size()) return closed[i];
  Message::print_error("mesh_path_tools: path %zu has no closed flag; read as open\n", i);
  return false;
}

// Output indices of a path's VERTEX and EDGE elements between its usable ends.
std::vector<int> path_indices(Cut& cut, const MeshPath& d, size_t path_number) {
  std::vector<int> L;
  const int n = static_cast<int>(d.size());
  if (n < 2) return L;
  const int first = d[0].is_triangle() ? 1 : 0;
  int last = d[n - 1].is_triangle() ? n - 2 : n - 1;
  // A last element on the same source edge as the first is dropped, so the chain does not end
  // where it began.
  if (first <= last && (lies_on_edge_of(d[last], d[first]) || lies_on_edge_of(d[first], d[last]))) --last;
  if (last - first < 1) return L;
  for (int i = first; i <= last; ++i) {
    const TI& p = d[i];
    if (!p.is_vertex() && !p.is_edge()) continue;
    // Checked before get_edge_vertex, which would otherwise add a vertex to the output for a pair
    // of vertices that no face joins.
    if (!position_in_mesh(cut.source, p) || (p.is_edge() && !share_face(cut.source, TI::vertex_position(p.edge_v0()),
                                                                         TI::vertex_position(p.edge_v1())))) {
      Message::print_error("mesh_path_tools: element %d of path %zu does not lie on the mesh; left out\n", i,
                           path_number);
      continue;
    }
    // A source vertex index can be used directly, as the output keeps the same numbering for them.
    L.push_back(p.is_vertex() ? p.vertex() : get_edge_vertex(cut, p));
  }
  return L;
}

}  // namespace

void insert_mesh_paths(const MeshTopology& source_mesh, const std::vector<MeshPath>& paths,
                       const std::vector<bool>& closed, std::vector<std::vector<GePoint3<float>>>& points,
                       std::vector<int>& face_origins, MeshTopology& output) {
  // The source is read throughout: keep a copy when it is also the output,
  // and one with fresh rings when its rings are out of date.
  MeshTopology kept;
  const MeshTopology* src = &source_mesh;
  // This has to come before output.clear(), which would otherwise empty the mesh being read.
  if (src == &output || !src->vertex_neighbours_up_to_date()) {
    kept = source_mesh;
    if (!kept.vertex_neighbours_up_to_date()) kept.update_vertex_neighbours();
    src = &kept;
  }
  const MeshTopology& source = *src;

  output.clear();
  Cut cut{source, output, {}, {}, {}};
  for (int v = 0; v < source.num_vertices(); ++v) {
    output.add_vertex(source.vertex(v));
    cut.vertex_info.push_back(TI::vertex_position(v));
  }
  // Deleted faces keep an empty list, so an index here stays the source face index and can be
  // written to face_origins.
  cut.face_triangles.resize(source.num_faces());
  for (int f = 0; f < source.num_faces(); ++f) {
    const std::vector<int>& F = source.face(f);
    if (F.empty()) continue;  // deleted face
    const int size = static_cast<int>(F.size());
    NOMO_ASSERT(size == 3);
    if (size >= 3) cut.face_triangles[f].push_back({F[0], F[1], F[2]});
  }

  // Read once, because is_closed reports a missing flag on every call.
  std::vector<bool> closed_flags(paths.size());
  for (size_t d = 0; d < paths.size(); ++d) closed_flags[d] = is_closed(closed, d);

  // Lay the paths' segments.
  std::vector<std::vector<int>> indices(paths.size());
  std::vector<std::vector<bool>> laid(paths.size());
  for (size_t d = 0; d < paths.size(); ++d) {
    std::vector<int>& L = indices[d];
    L = path_indices(cut, paths[d], d);
    const bool is_closed_path = closed_flags[d];
    // The modulo below joins the last index to the first, so a repeated start point would only add
    // a segment of zero length. Four indices then give four segments when closed and three when
    // open.
    if (is_closed_path && L.size() > 1 && L.back() == L.front()) L.pop_back();
    const size_t m = L.size();
    const size_t segments = m < 2 ? 0 : (is_closed_path ? m : m - 1);
    laid[d].assign(segments, true);
    for (size_t j = 0; j < segments; ++j) {
      const int g0 = L[j], g1 = L[(j + 1) % m];
      // These references are good only until insert_path_segment runs, since it may enlarge
      // vertex_info.
      const TI& point_0 = cut.vertex_info[g0];
      const TI& point_1 = cut.vertex_info[g1];
      NOMO_ASSERT(point_0.type() != TriangleInterpolant::TRIANGLE);
      NOMO_ASSERT(point_1.type() != TriangleInterpolant::TRIANGLE);
      if (g0 == g1) continue;
      laid[d][j] = insert_path_segment(source, output, cut.vertex_info, cut.face_triangles, g0, g1);
      if (!laid[d][j]) Message::print_error("mesh_path_tools: segment %zu of path %zu is not cut\n", j, d);
    }
  }

  // Done after all paths are laid, because a later path can still add vertices to an edge of a
  // face that was cut earlier. The chain search below needs the edges this creates.
  for (TriangleList& list : cut.face_triangles) refine_face_triangles(cut, list);

  face_origins.clear();
  for (int f = 0; f < static_cast<int>(cut.face_triangles.size()); ++f)
    for (const auto& T : cut.face_triangles[f]) {
      // Faces and face_origins grow together, so face_origins[i] is the source face from which
      // output face i was cut.
      output.add_face(3, T.data());
      face_origins.push_back(f);
    }

  // Point chains.
  points.assign(paths.size(), {});
  for (size_t d = 0; d < paths.size(); ++d) {
    const std::vector<int>& L = indices[d];
    const size_t g = L.size();
    if (g < 2) continue;
    const bool is_closed_path = closed_flags[d];
    std::vector<int> chain;
    const size_t segments = is_closed_path ? g : g - 1;
    for (size_t j = 0; j < segments; ++j) {
      const int h = L[j], l = L[(j + 1) % g];
      if (j == 0) chain.push_back(h);
      // A segment that was not laid adds no inner points; its two ends simply follow each other in
      // the chain.
      if (laid[d][j] && !append_segment_vertices(cut, h, l, chain))
        Message::print_error("mesh_path_tools: no chain of edges for segment %zu of path %zu\n", j, d);
      if (!(is_closed_path && j + 1 == g)) chain.push_back(l);
    }
    std::vector<GePoint3<float>>& out = points[d];
    // Neighbouring repeats are dropped, and a closed path does not repeat its first point at the
    // end. curve_points_to_vertices expects this form.
    for (size_t k = 0; k < chain.size(); ++k) {
      if (k > 0 && chain[k] == chain[k - 1]) continue;
      if (is_closed_path && k + 1 == chain.size() && k > 0 && chain[k] == chain[0]) continue;
      out.push_back(output.vertex(chain[k]));
    }
  }

  output.update_vertex_neighbours();
  output.build_bvh(5);
}

// Turns point chains, such as those from insert_mesh_paths, back into vertex indices of the mesh.
// A closed path ends with its first vertex repeated: three points on vertices 4, 7, 9 give 4, 7,
// 9, 4. The result has one list per input list, empty if none of its points could be matched.
std::vector<std::vector<int>> curve_points_to_vertices(const MeshTopology& mesh,
                                                       const std::vector<std::vector<GePoint3<float>>>& points,
                                                       const std::vector<bool>& closed) {
  std::vector<std::vector<int>> result(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const std::vector<GePoint3<float>>& list = points[i];
    const size_t n = list.size();
    if (n == 0) continue;
    const size_t visits = is_closed(closed, i) ? n + 1 : n;
    for (size_t k = 0; k < visits; ++k) {
      const GePoint3<float>& point = list[k % n];
      if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) {
        Message::print_error("mesh_path_tools: point %zu of path %zu is not finite; left out\n", k % n, i);
        continue;
      }
      const int vertex_index = mesh.find_closest_vertex(point);
      if (!vertex_in_mesh(mesh, vertex_index)) {
        Message::print_error("mesh_path_tools: no vertex for point %zu of path %zu\n", k % n, i);
        continue;
      }
      // The limit is on the squared distance, so the point must lie within 0.001 of the vertex
      // found.
      Message::assert_condition((mesh.vertex(vertex_index) - point).length_squared() < 1.0e-6,
                                "mesh.vertex(vertex_index).distance2(point) < 1.0e-6", __FILE__, __LINE__);
      // Consecutive points on the same vertex give one entry, so a closed path of a single point
      // yields one index, not two.
      if (result[i].empty() || result[i].back() != vertex_index) result[i].push_back(vertex_index);
    }
  }
  return result;
}

}  // namespace Nomo
