/*
 * Searches over mesh vertices from the end point back to the start, so the predecessor links
 * already read in start-to-end order. A start must be set before compute_path, which projects the
 * target, seeds the vertices of its position, relaxes edges at length times angle factor and
 * closes the path through a vertex marked as next to the start. Search records are local to each
 * query; only the start and the angle settings carry over. Feature lines are independent of the
 * start: they follow the sharpest edges from vertex to vertex, using the same dihedral angle as
 * the cost.
 */
#include "geodesic_edge_distance.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "Geometry/geom_utils.h"
#include "Mesh/mesh_topology.h"
#include "Programming/message.h"
#include "dijsktra.h"

namespace Nomo {

namespace {

// Decides whether a projected point counts as a vertex, a side or a face interior, and so which
// marking and seeding branch compute_path takes.
constexpr double kSnapTolerance = 0.0001;

float distance(const GePoint3<float>& a, const GePoint3<float>& b) { return (a - b).length(); }

bool finite(const GePoint3<float>& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

GeodesicEdgeDistance::GeodesicEdgeDistance(const MeshTopology& mesh) : _mesh(mesh) {}

void GeodesicEdgeDistance::set_angles(double min_angle_, double max_angle_, double weight_) {
  NOMO_ASSERT(min_angle_ >= 0.0);
  NOMO_ASSERT(max_angle_ >= min_angle_);
  // The negated comparisons also reject NaN, which a plain "less than" test would let through. A
  // rejected call changes none of the three settings.
  if (!(min_angle_ >= 0.0) || !std::isfinite(max_angle_) || !(weight_ > 0.0) || !std::isfinite(weight_)) {
    Message::print_error("Edge paths: angles (%g, %g) and weight %g rejected; the settings stay as they were\n",
                         min_angle_, max_angle_, weight_);
    return;
  }
  min_angle = min_angle_;
  max_angle = max_angle_;
  weight = weight_;
}

bool GeodesicEdgeDistance::closest_face(const GePoint3<float>& p, int& face, GePoint3<float>& closest) const {
  face = -1;
  if (!finite(p)) {
    Message::print_error("Edge paths: the point (%g, %g, %g) is not finite\n", p.x, p.y, p.z);
    return false;
  }
  int sub_index = -1;
  GeVector3<float> normal;
  float uv[2];
  const bool found = _mesh.find_closest_point(p, 1.0e30, face, sub_index, closest, normal, uv) >= 0.0;
  NOMO_ASSERT(found);
  if (!found) return false;
  NOMO_ASSERT(sub_index == 0);
  // position_in_face and edge_angle read only corners 0 to 2, so a hit is accepted only in the
  // face's first triangle.
  if (sub_index != 0 || _mesh.face_size(face) < 3) {
    face = -1;
    return false;
  }
  return true;
}

void GeodesicEdgeDistance::set_starting_point(const GePoint3<float>& point) {
  // A failed lookup also drops an earlier start, so compute_path refuses to run instead of
  // answering from the old one.
  if (!closest_face(point, _starting_face, _closest_point_0)) _starting_face = -1;
}

// Looks w up in the ring of v, where the entry's face and the previous entry's face lie on the two
// sides of the edge. Without an entry that has both faces the result is 0, so border edges cost
// the same as flat ones.
double GeodesicEdgeDistance::edge_angle(int v, int w) const {
  const auto& ring = _mesh.vertex_neighbours(v);
  for (int k = 0; k < static_cast<int>(ring.size()); ++k) {
    if (ring[k].vertex != w) continue;
    const int before = _mesh.ring_prev(v, k);
    if (before < 0 || ring[k].face < 0 || ring[before].face < 0) continue;
    auto normal = [&](int f) {
      const auto& c = _mesh.face(f);
      return GeomUtils::triangle_normal(_mesh.vertex(c[0]), _mesh.vertex(c[1]), _mesh.vertex(c[2]));
    };
    // Rounding can push the dot product of two unit normals just past 1, where acos would return
    // NaN.
    const float d = std::clamp(normal(ring[k].face).dot(normal(ring[before].face)), -1.0f, 1.0f);
    const double a = std::acos(d) * 180.0 / 3.141592653589793;
    // Normals 170 degrees apart give 10, the same as a nearly flat edge.
    return a > 90.0 ? 180.0 - a : a;
  }
  return 0.0;
}

// With min_angle equal to max_angle one of the first two tests applies, so the division by zero is
// not reached. Example: angles 10 and 50, weight 3, a = 20 give s = 0.25 and a factor of 0.75 * 3
// + 0.25 = 2.5.
double GeodesicEdgeDistance::factor(double a) const {
  if (a <= min_angle) return weight;
  if (a >= max_angle) return 1.0;
  const double s = (a - min_angle) / (max_angle - min_angle);
  return (1.0 - s) * weight + s;
}

// At weight 1 the interpolation would yield 1 for every angle, so the ring search and the normals
// are skipped.
double GeodesicEdgeDistance::edge_factor(int v, int w) const { return weight == 1.0 ? 1.0 : factor(edge_angle(v, w)); }

TriangleInterpolant GeodesicEdgeDistance::position_in_face(int face, const GePoint3<float>& point) const {
  const auto& c = _mesh.face(face);
  const GePoint3<float>&A = _mesh.vertex(c[0]), &B = _mesh.vertex(c[1]), &C = _mesh.vertex(c[2]);
  double u = 0.0, v = 0.0;
  GeomUtils::barycentric_coordinates(A, B, C, point, u, v);
  return TriangleInterpolant::from_point(c[0], c[1], c[2], A, B, C, face, u, v, point, kSnapTolerance);
}

std::vector<TriangleInterpolant> GeodesicEdgeDistance::compute_path(const GePoint3<float>& point) {
  if (_starting_face < 0) {
    Message::print_error("Edge paths: no start is set on a triangle of the mesh\n");
    return {};
  }
  int face_1 = -1;
  GePoint3<float> closest_point_1;
  if (!closest_face(point, face_1, closest_point_1)) return {};
  const TriangleInterpolant P0 = position_in_face(_starting_face, _closest_point_0);
  const TriangleInterpolant P1 = position_in_face(face_1, closest_point_1);
  // Both points lie in one triangle, so the straight segment joins them and no vertex is needed.
  if (_starting_face == face_1) return {P0, P1};

  using EdgePath::VertexRecord;
  const GePoint3<float> S = _closest_point_0, E = closest_point_1;
  // The smallest factor an edge can have, since factors lie between weight and 1. It also prices
  // legs across a face interior, which have no dihedral angle of their own.
  const float low_factor = static_cast<float>(std::min(weight, 1.0));
  std::vector<VertexRecord> vertices(_mesh.num_vertices());
  EdgePath::VertexQueue queue(vertices);

  // Vertices next to the start.
  auto mark_face = [&](int f) {
    for (int i = 0; i < 3; ++i) vertices[_mesh.face(f)[i]].is_neighbour_of_start_point = true;
  };
  // Marks the vertices from which one straight leg inside a face or along an edge reaches the
  // start; the search may finish only at these.
  if (P0.is_vertex()) {
    for (const auto& e : _mesh.vertex_neighbours(P0.vertex())) vertices[e.vertex].is_neighbour_of_start_point = true;
  } else if (P0.is_triangle()) {
    mark_face(_starting_face);
  } else {
    // A start on an edge touches the faces on both sides, so up to four vertices are marked, or
    // three on a border edge.
    const int v0 = P0.edge_v0(), v1 = P0.edge_v1();
    const auto& ring = _mesh.vertex_neighbours(v0);
    for (int k = 0; k < static_cast<int>(ring.size()); ++k) {
      if (ring[k].vertex != v1) continue;
      const int before = _mesh.ring_prev(v0, k);
      if (ring[k].face >= 0) mark_face(ring[k].face);
      if (before >= 0 && ring[before].face >= 0) mark_face(ring[before].face);
    }
    NOMO_ASSERT(vertices[v0].is_neighbour_of_start_point);
    NOMO_ASSERT(vertices[v1].is_neighbour_of_start_point);
  }

  // Seeds: the vertices of the end position.
  auto seed = [&](int v, float d) {
    // The predecessor of -1 ends the read-out loop at this vertex.
    vertices[v].distance = d;
    vertices[v].estimate = d + distance(S, _mesh.vertex(v)) * low_factor;
    vertices[v].predecessor = -1;
    queue.push(v);
  };
  if (P1.is_vertex()) {
    seed(P1.vertex(), 0.0f);
  } else if (P1.is_edge()) {
    // The leg from the end point runs along this edge, so it takes the edge's own factor.
    const float f = static_cast<float>(edge_factor(P1.edge_v0(), P1.edge_v1()));
    for (int v : {P1.edge_v0(), P1.edge_v1()}) seed(v, distance(_mesh.vertex(v), E) * f);
  } else {
    for (int i = 0; i < 3; ++i) {
      const int v = _mesh.face(face_1)[i];
      seed(v, distance(_mesh.vertex(v), E) * low_factor);
    }
  }

  float best = 1e30f;
  int best_vertex = -1;
  while (!queue.empty()) {
    const int g = queue.pop();
    VertexRecord& rg = vertices[g];
    // Finishing from g adds a leg of non-negative cost, so g cannot beat a complete path that is
    // no longer than its own distance.
    if (best <= rg.distance) break;
    if (rg.is_neighbour_of_start_point) {
      // From a start at a vertex the last leg is a mesh edge and pays that edge's factor.
      const float f = P0.is_vertex() ? static_cast<float>(edge_factor(g, P0.vertex())) : low_factor;
      const float total = rg.distance + distance(S, _mesh.vertex(g)) * f;
      if (total < best) {
        best = total;
        best_vertex = g;
      }
    }
    for (const auto& e : _mesh.vertex_neighbours(g)) {
      const int w = e.vertex;
      // Edge costs are not negative, so a vertex at or below g's distance cannot improve; testing
      // this first saves the angle computation.
      if (w < 0 || !(rg.distance < vertices[w].distance)) continue;
      const float c =
          rg.distance + static_cast<float>(edge_factor(g, w)) * distance(_mesh.vertex(w), _mesh.vertex(g));
      VertexRecord& rw = vertices[w];
      if (!(c < rw.distance)) continue;
      // The queue works on these same records, so the entry is taken out before its record
      // changes.
      if (rw.queued) queue.remove(w);
      rw.distance = c;
      rw.predecessor = g;
      rw.estimate = c + distance(S, _mesh.vertex(w));
      // A vertex whose estimate does not beat the best complete path keeps its new distance but is
      // not expanded.
      if (best > rw.estimate) queue.push(w);
    }
  }
  if (best_vertex < 0) {
    Message::print_error("Edge paths: no edge path joins the two points\n");
    return {};
  }

  std::vector<TriangleInterpolant> path{P0};
  for (int v = best_vertex; v >= 0; v = vertices[v].predecessor) path.push_back(TriangleInterpolant::vertex_position(v));
  if (P1.is_vertex())
    NOMO_ASSERT(path[path.size() - 1] == P1);
  else
    path.push_back(P1);
  return path;
}

// Keeps the two sharpest distinct neighbours at or above the threshold; a sharper third one
// replaces the weaker. Angles 40, 70, 50 end as p = 50, q = 70. If p is -1, q is too.
std::pair<int, int> GeodesicEdgeDistance::find_feature_neighbours(double threshold, int v) const {
  int p = -1, q = -1;
  double ap = 0.0, aq = 0.0;
  for (const auto& e : _mesh.vertex_neighbours(v)) {
    const int w = e.vertex;
    if (w < 0 || w == p || w == q) continue;
    const double a = edge_angle(v, w);
    if (!(a >= threshold)) continue;
    if (p < 0) {
      p = w;
      ap = a;
    } else if (q < 0) {
      q = w;
      aq = a;
    } else if (a > std::min(ap, aq)) {
      if (aq <= ap) {
        q = w;
        aq = a;
      } else {
        p = w;
        ap = a;
      }
    }
  }
  return {p, q};
}

// Goes on from a only if the edge it came by is one of a's two sharpest; otherwise the line ends
// at a, which stays in the chain. Reaching v again appends it a second time, and callers recognise
// a closed loop by that.
std::vector<int> GeodesicEdgeDistance::walk_feature_edges(double threshold, int v, int a) const {
  std::vector<int> chain{v};
  std::set<int> seen{v};
  int prev = v;
  while (a >= 0) {
    chain.push_back(a);
    if (a == v) break;
    // A line that runs into a loop away from v would circle for ever.
    if (!seen.insert(a).second) {
      chain.pop_back();
      break;
    }
    const auto [p, q] = find_feature_neighbours(threshold, a);
    if (p < 0) break;
    const int next = p == prev ? q : (q == prev ? p : -1);
    prev = a;
    a = next;
  }
  return chain;
}

std::vector<TriangleInterpolant> GeodesicEdgeDistance::compute_feature_path(const GePoint3<float>& point,
                                                                            double threshold) {
  if (_mesh.num_vertices() == 0 || !finite(point)) return {};
  const int v = _mesh.find_closest_vertex(point);
  if (v < 0) return {};
  const auto [p, q] = find_feature_neighbours(threshold, v);
  if (p < 0) return {};
  std::vector<int> chain = walk_feature_edges(threshold, v, p);
  // An open line is also walked the other way and joined at v, whose second copy is skipped: v, a,
  // b and v, c become b, a, v, c.
  if (chain.back() != v && q >= 0) {
    const std::vector<int> chain2 = walk_feature_edges(threshold, v, q);
    std::reverse(chain.begin(), chain.end());
    chain.insert(chain.end(), chain2.begin() + 1, chain2.end());
  }
  std::vector<TriangleInterpolant> path;
  for (int x : chain) path.push_back(TriangleInterpolant::vertex_position(x));
  return path;
}

}  // namespace Nomo
