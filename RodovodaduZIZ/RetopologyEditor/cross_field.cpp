// cross_field: the quad preview traced through a cross field.
#include "cross_field.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"

// An assertion whose report carries the given text.
#define TRACER_ASSERT(condition, text) \
  ::Nomo::Message::assert_condition(static_cast<bool>(condition), text, __FILE__, __LINE__)

namespace Nomo {

namespace {

using P3d = GePoint3<double>;
using V3d = GeVector3<double>;

// Number of random vertices find_seed tries. Each one costs up to four traces, so this number sets
// most of the time spent before the layout starts to grow.
constexpr int kSeedTrials = 1000;
// Fixed, so the same mesh, field and settings draw the same vertices and give the same preview on
// each run.
constexpr std::uint32_t kRandomSeed = 987654321u;
constexpr int kMaxFrontIterations = 20000;
constexpr int kInterruptStride = 100;
// A trace ends after this many consecutive steps that do not advance.
constexpr int kMaxStalledSteps = 100;

// In C++ the remainder of a negative number is negative or zero, hence the second addition:
// wrap(-1) is (-1 + 4) % 4 = 3, and wrap(5) is (1 + 4) % 4 = 1. Callers can pass sums such as k -
// 1 or k + 2 without checking their range.
int wrap(int direction) { return ((direction % 4) + 4) % 4; }

// Mesh vertices are stored in float; the tracer computes in double, so that small errors do not
// build up over long chains of faces.
P3d widen(const GePoint3<float>& p) { return P3d(p.x, p.y, p.z); }

bool is_finite(const V3d& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

double distance(const P3d& a, const P3d& b) { return (b - a).length(); }

P3d lerp(const P3d& a, const P3d& b, double t) { return a + (b - a) * t; }

P3d midpoint(const P3d& a, const P3d& b) { return lerp(a, b, 0.5); }

// The generator of the C standard's example: values 0 to 32767. Local
// state, so tracers on several threads stay independent and reproducible.
class SeedRandom {
 public:
  explicit SeedRandom(std::uint32_t seed) : _state(seed) {}
  int next() {
    // Unsigned arithmetic wraps modulo 2^32, which the generator depends on; a signed state would
    // overflow with undefined behaviour.
    _state = _state * 1103515245u + 12345u;
    return static_cast<int>((_state / 65536u) % 32768u);
  }

 private:
  std::uint32_t _state;
};

// Indices 0 to 3 stand for d1, d2, -d1 and -d2. Adding 2 therefore reverses a direction and adding
// 1 moves to the next arm, which is what the wrap(d + 2), wrap(d + 1) and wrap(d - 1) expressions
// of the graph code rely on.
V3d cross_direction(const RetopologyEngineBase::Cross& cross, int direction) {
  switch (direction) {
    case 0:
      return V3d(cross.d1.x, cross.d1.y, cross.d1.z);
    case 1:
      return V3d(cross.d2.x, cross.d2.y, cross.d2.z);
    case 2:
      return -V3d(cross.d1.x, cross.d1.y, cross.d1.z);
    case 3:
      return -V3d(cross.d2.x, cross.d2.y, cross.d2.z);
    default:
      NOMO_ASSERT(false);
      return V3d();
  }
}

// Barycentric (u, v) in the range the tracer keeps: u in [0, 1], v in [0, 1 - u].
void clamp_barycentric(double& u, double& v) {
  // u is limited first and v has to fit in what is left, so (0.7, 0.6) becomes (0.7, 0.3). The
  // order matters: the upper bound for v is valid only once u is at most 1.
  u = std::clamp(u, 0.0, 1.0);
  v = std::clamp(v, 0.0, 1.0 - u);
}

// Named like the coordinates the assertions speak of.
struct UV {
  double u, v;
  double x() const { return u; }
  double y() const { return v; }
};

}  // namespace

// Result of crossing one face, filled by step_through_face and consumed by trace_path. The exit
// point is kept twice, in coordinates of the face being left and of the face being entered,
// because a trace may be cut inside the first or carry on in the second.
struct CrossFieldTracer::Step {
  P3d p;                // where the step starts
  P3d q;                // where it leaves the face (on the neighbour's side)
  double exit_u = 0.0;  // exit point in the current face
  double exit_v = 0.0;
  TriangleInterpolant entry;  // the exit point as a position in the neighbour
  int entry_edge = -1;        // the crossed edge, as a corner of the neighbour
  int direction = 0;          // direction index in the neighbour
  V3d next_direction;
};

// Prepares the mesh for projection and neighbour lookups, then builds for each face the list of
// faces that share a vertex with it. The lists lie end to end in _nearby_faces: those of face f
// run from _nearby_offsets[f] up to, but not including, _nearby_offsets[f + 1], and begin with f
// itself.
CrossFieldTracer::CrossFieldTracer(const MeshTopology& mesh) : _mesh(mesh) {
  _mesh.build_bvh(5);
  _mesh.update_face_neighbours();
  _average_edge_length = _mesh.num_faces() > 0 ? _mesh.average_edge_length() : 0.0;

  const int num_faces = _mesh.num_faces();
  std::vector<std::vector<int>> vertex_faces(static_cast<std::size_t>(_mesh.num_vertices()));
  for (int f = 0; f < num_faces; ++f)
    for (int v : _mesh.face(f)) vertex_faces[v].push_back(f);
  // The leading 0 gives the offsets one entry more than there are faces, so the end of the last
  // list can be read like any other.
  _nearby_offsets.assign(1, 0);
  std::vector<int> around;
  for (int f = 0; f < num_faces; ++f) {
    around.clear();
    for (int v : _mesh.face(f))
      for (int g : vertex_faces[v])
        if (g != f) around.push_back(g);
    // A face sharing an edge is gathered through both of its end vertices. Sorting and removing
    // duplicates keeps its segments from being tested twice in find_path_crossing.
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    _nearby_faces.push_back(f);
    _nearby_faces.insert(_nearby_faces.end(), around.begin(), around.end());
    _nearby_offsets.push_back(static_cast<int>(_nearby_faces.size()));
  }
}

void CrossFieldTracer::set_singularities(const std::vector<Singularity>& singularities) {
  _singularities.clear();
  int skipped = 0;
  for (const Singularity& s : singularities) {
    if (s.vertex < 0 || s.vertex >= _mesh.num_vertices()) {
      ++skipped;
      continue;
    }
    _singularities.emplace_back(s, _mesh.vertex(s.vertex));
  }
  if (skipped > 0)
    Message::print_error("CrossFieldTracer: %d singularities at vertices outside the mesh left out\n", skipped);
}

// A field of the wrong size is dropped, not kept in part. The size then no longer matches a mesh
// that has faces, and trace, find_seed and compute_quad_preview check that match before they index
// the field by face.
void CrossFieldTracer::set_cross_field(const std::vector<Cross>& field) {
  const bool fits = static_cast<int>(field.size()) == _mesh.num_faces();
  TRACER_ASSERT(fits, "static_cast< int >(field.size()) == _mesh.num_faces()");
  if (fits) {
    _cross_field = field;
  } else {
    _cross_field.clear();
  }
}

// Upper bound that ends traces circling on a closed surface. It grows with the mesh: 500 faces
// allow 4 * 500 + 1000 = 3000 steps.
int CrossFieldTracer::max_trace_steps() const { return 4 * _mesh.num_faces() + 1000; }

// ---------------------------------------------------------------- geometry

P3d CrossFieldTracer::point(const TriangleInterpolant& position) const {
  // Inside a triangle the position is rebuilt in double from the corner weights 1 - u - v, u and
  // v. For other kinds of position the mesh's own float result is widened.
  if (position.is_triangle()) {
    const std::vector<int>& f = _mesh.face(position.face());
    const double u = position.face_u(), v = position.face_v();
    return widen(_mesh.vertex(f[0])) * (1.0 - u - v) + widen(_mesh.vertex(f[1])) * u + widen(_mesh.vertex(f[2])) * v;
  }
  return widen(position.get_position(_mesh));
}

// Expresses p in the barycentric coordinates of the face and pulls it into the triangle. The
// tolerance affects just the assertions: a positive value reports points lying too far outside, 0
// skips the checks, and the result is clamped either way.
TriangleInterpolant CrossFieldTracer::face_position(int face, const P3d& p, double tolerance) const {
  const std::vector<int>& f = _mesh.face(face);
  double u = 0.0, v = 0.0;
  GeomUtils::barycentric_coordinates(widen(_mesh.vertex(f[0])), widen(_mesh.vertex(f[1])), widen(_mesh.vertex(f[2])), p,
                                     u, v);
  if (tolerance > 0.0) {
    const double uv_tol = tolerance;
    TRACER_ASSERT(-uv_tol <= u && u <= 1.0 + uv_tol, "-uv_tol <= u && u <= 1.0+uv_tol");
    TRACER_ASSERT(-uv_tol <= v && v <= 1.0 + uv_tol, "-uv_tol <= v && v <= 1.0+uv_tol");
    TRACER_ASSERT(-uv_tol <= u + v && u + v <= 1.0 + uv_tol, "-uv_tol <= u+v && u+v <= 1.0+uv_tol");
  }
  clamp_barycentric(u, v);
  return TriangleInterpolant(face, u, v);
}

bool CrossFieldTracer::near_singularity(const P3d& p) const {
  // The comparison is made in float with squared lengths, and it is strict, so a radius of 0
  // matches nothing.
  const float r2 = static_cast<float>(_singularity_radius) * static_cast<float>(_singularity_radius);
  const GePoint3<float> q(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  for (const auto& s : _singularities)
    if ((s.second - q).length_squared() < r2) return true;
  return false;
}

double CrossFieldTracer::path_length(const Path& path) const {
  double length = 0.0;
  for (std::size_t i = 1; i < path.size(); ++i) length += distance(point(path[i - 1]), point(path[i]));
  return length;
}

// Measures how much a path bends: for each inner point, the squared distance to the segment
// between its two neighbours, summed. For (0,0), (1,1), (2,0) the nearest point is (1,0) and the
// sum is 1. Paths with fewer than three points give 0.
double CrossFieldTracer::line_deviation(const Path& path) const {
  double sum = 0.0;
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    const P3d a = point(path[i - 1]), p = point(path[i]), b = point(path[i + 1]);
    const V3d ab = b - a;
    const double ab2 = ab.length_squared();
    // If both neighbours coincide there is no segment to project on; t = 0 then measures the
    // distance to that single point and avoids dividing by zero.
    const double t = ab2 > 0.0 ? std::clamp((p - a).dot(ab) / ab2, 0.0, 1.0) : 0.0;
    sum += (p - (a + ab * t)).length_squared();
  }
  return sum;
}

// ---------------------------------------------------------------- tracing

bool CrossFieldTracer::step_through_face(const TriangleInterpolant& position, const V3d& direction, int entry_edge,
                                         Step& step) const {
  // Follows the direction from the position to the first edge it reaches, then works out where and
  // in which direction the line continues in the neighbour. False means the line ends in this
  // face, for example at the mesh border. The exit fields of step may already be written by then,
  // so callers must ignore step after a false return.
  const MeshTopology& mesh = _mesh;
  const int face = position.face();
  if (mesh.face_size(face) != 3) {
    TRACER_ASSERT(false, "mesh.face_size(face) == 3");
    return false;
  }
  const double tol = 1.0e-3;
  const UV uv_start{position.face_u(), position.face_v()};
  TRACER_ASSERT(-tol <= uv_start.x() && uv_start.x() <= 1.0 + tol, "-tol <= uv_start.x() && uv_start.x() <= 1.0+tol");
  TRACER_ASSERT(-tol <= uv_start.y() && uv_start.y() <= 1.0 + tol, "-tol <= uv_start.y() && uv_start.y() <= 1.0+tol");
  TRACER_ASSERT(-tol <= uv_start.x() + uv_start.y() && uv_start.x() + uv_start.y() <= 1.0 + tol,
                "-tol <= uv_start.x() + uv_start.y() && uv_start.x() + uv_start.y() <= 1.0+tol");

  const std::vector<int>& corners = mesh.face(face);
  const P3d V[3] = {widen(mesh.vertex(corners[0])), widen(mesh.vertex(corners[1])), widen(mesh.vertex(corners[2]))};
  const V3d N = GeomUtils::triangle_normal(V[0], V[1], V[2]);
  // A zero-area face or a zero or broken direction: the line ends here.
  if (N.length_squared() == 0.0) return false;
  // Removes the part of the direction along the normal, leaving the motion within the face's
  // plane; this holds for N of unit length. The length of Dp is not normalised, so t below is
  // measured in multiples of Dp.
  const V3d Dp = direction - N * direction.dot(N);
  if (!is_finite(Dp) || Dp.length_squared() == 0.0) return false;
  const P3d P = point(position);

  // For edge j, M[j] lies in the plane and points into the face. s[j] is the height of P above the
  // edge and c[j] the speed toward it, both scaled by the length of M[j], so s / c is the time of
  // arrival. In the triangle (0,0), (1,0), (0,1), with P = (0.25, 0.25) and Dp = (0, -1), edge 0
  // has M = (0, 1), s = 0.25 and c = 1, hence t = 0.25.
  double s[3], c[3], spread[3], largest_m2 = 0.0;
  V3d M[3];
  for (int j = 0; j < 3; ++j) {
    const P3d& a = V[j];
    const P3d& b = V[(j + 1) % 3];
    M[j] = N.cross(b - a);
    s[j] = M[j].dot(P - midpoint(a, b));
    c[j] = -Dp.dot(M[j]);
    // Larger squared distance of the edge's two ends from the line of travel. It is close to zero
    // when the edge nearly lies on that line, where the crossing point is badly determined.
    spread[j] = std::max(GeomUtils::point_line_distance2(a, P, Dp), GeomUtils::point_line_distance2(b, P, Dp));
    largest_m2 = std::max(largest_m2, M[j].length_squared());
  }
  // The three edges form a closed loop, so the c values sum to zero up to rounding and a nonzero
  // Dp in the plane makes one of them positive. Written as a negation, the test also catches
  // values that are not numbers.
  if (!(c[0] > 0.0 || c[1] > 0.0 || c[2] > 0.0)) {
    NOMO_ASSERT(false);
    return false;
  }
  // Relative to the longest edge: with squared lengths, 1e-6 means a thousandth of that edge's
  // length, whatever the scale of the mesh.
  const double spread_tol = 1.0e-6 * largest_m2;
  bool candidate[3];
  bool any = false;
  for (int j = 0; j < 3; ++j) {
    // The edge just crossed is excluded, since the start lies on it and rounding could send the
    // line straight back.
    candidate[j] = c[j] > 0.0 && j != entry_edge && spread[j] > spread_tol;
    any = any || candidate[j];
  }
  // With no edge clear of the tolerance, as in slivers, the one with the widest spread among those
  // the line moves toward is taken, so the trace can still get through.
  if (!any) {
    int best_edge = -1;
    for (int j = 0; j < 3; ++j)
      if (j != entry_edge && c[j] > 0.0 && spread[j] > 0.0 && (best_edge < 0 || spread[j] > spread[best_edge]))
        best_edge = j;
    NOMO_ASSERT(best_edge >= 0);
    if (best_edge < 0) return false;
    candidate[best_edge] = true;
  }
  int exit_edge = -1;
  double t = 0.0;
  for (int j = 0; j < 3; ++j) {
    if (!candidate[j]) continue;
    const double ratio = s[j] / c[j];
    // The smallest arrival time belongs to the edge met first; the lines through the other edges
    // are reached outside the triangle.
    if (exit_edge < 0 || ratio < t) {
      exit_edge = j;
      t = ratio;
    }
  }
  NOMO_ASSERT(exit_edge >= 0);
  if (exit_edge < 0) return false;
  // Rounding can put the start slightly beyond the edge and make t a little negative. Such values
  // are accepted and raised to 0, so -0.004 leaves Q equal to P; at -0.01 or below the step is
  // refused.
  if (!(t > -0.01)) {
    NOMO_ASSERT(false);
    return false;
  }
  t = std::max(t, 0.0);
  P3d Q = P + Dp * t;

  const int next_face = mesh.face_neighbours()[face][exit_edge];
  if (next_face < 0) return false;
  if (mesh.face_size(next_face) != 3) {
    TRACER_ASSERT(false, "mesh.face_size(face) == 3");
    return false;
  }

  GeomUtils::barycentric_coordinates(V[0], V[1], V[2], Q, step.exit_u, step.exit_v);
  clamp_barycentric(step.exit_u, step.exit_v);

  // Unfold the direction across the exit edge into the neighbour's plane.
  const int edge_start = corners[exit_edge], edge_end = corners[(exit_edge + 1) % 3];
  const std::vector<int>& next_corners = mesh.face(next_face);
  const P3d W[3] = {widen(mesh.vertex(next_corners[0])), widen(mesh.vertex(next_corners[1])),
                    widen(mesh.vertex(next_corners[2]))};
  const V3d next_normal = GeomUtils::triangle_normal(W[0], W[1], W[2]);
  V3d e = V[exit_edge] - V[(exit_edge + 1) % 3];
  e.normalize();
  // The part of Dp along the shared edge is kept, and the part across it is moved from this face's
  // plane to the neighbour's. With e = (1,0,0), N = (0,0,1) and Dp = (0,1,0), a wall with normal
  // (0,-1,0) gives (0,0,1): the line that ran along the floor climbs the wall.
  V3d target_dir = e * e.dot(Dp) + next_normal.cross(e) * N.cross(e).dot(Dp);
  target_dir.normalize();
  TRACER_ASSERT(std::abs(target_dir.dot(next_normal)) < 1.0e-4, "std::abs(target_dir * next_normal) < 1.0e-4");
  // Finds the crossed edge among the neighbour's corners by its two vertices, in either order,
  // since the neighbour may list them in reverse. Its index is what the next step excludes as an
  // exit.
  step.entry_edge = -1;
  for (int k = 0; k < 3; ++k) {
    const int a = next_corners[k], b = next_corners[(k + 1) % 3];
    if ((a == edge_end && b == edge_start) || (a == edge_start && b == edge_end)) step.entry_edge = k;
  }
  if (step.entry_edge < 0) return false;

  step.entry = face_position(next_face, Q, 0.0);
  // Clamping in the neighbour may have shifted the point a little. Reading Q back from the entry
  // position makes the end of this step match the start of the next.
  Q = point(step.entry);

  // The neighbour's cross direction closest to the unfolded one.
  const Cross& next_cross = _cross_field[next_face];
  // A cross looks the same after a quarter turn and its arms may be numbered differently from face
  // to face, so the arm to follow is chosen by the largest dot product with the unfolded
  // direction, not by its index.
  int best = -1;
  double best_dot = -std::numeric_limits<double>::infinity();
  for (int k = 0; k < 4; ++k) {
    const double d = cross_direction(next_cross, k).dot(target_dir);
    if (d > best_dot) {
      best_dot = d;
      best = k;
    }
  }
  if (best < 0) return false;  // not a number
  NOMO_ASSERT(best_dot >= 0.0);
  V3d next_direction = cross_direction(next_cross, best);
  // M_entry points from the entry edge into the neighbour. If the chosen arm leads back over that
  // edge, the offending part is removed and the line runs along the edge. With M_entry = (0,2,0)
  // and direction (0.8,-0.6,0), back is -1.2 and m2 is 4; subtracting M_entry * -0.3 leaves
  // (0.8,0,0), normalised to (1,0,0).
  const V3d M_entry = next_normal.cross(W[(step.entry_edge + 1) % 3] - W[step.entry_edge]);
  const double back = next_direction.dot(M_entry);
  const double m2 = M_entry.length_squared();
  if (back < 0.0 && m2 > 0.0) next_direction -= M_entry * (back / m2);
  next_direction.normalize();

  step.p = P;
  step.q = Q;
  step.direction = best;
  step.next_direction = next_direction;
  return true;
}

bool CrossFieldTracer::find_path_crossing(int face, const P3d& p, const P3d& q, const IgnoreList* skip, TraceEnd& end,
                                          P3d& crossing) const {
  // Finds the first registered path segment that the step from p to q crosses in this face. The
  // registry is empty outside compute_quad_preview, so this check also makes a plain trace run
  // without collisions.
  if (face < 0 || face >= static_cast<int>(_registry.size())) return false;
  const std::vector<int>& corners = _mesh.face(face);
  const V3d N = GeomUtils::triangle_normal(widen(_mesh.vertex(corners[0])), widen(_mesh.vertex(corners[1])),
                                           widen(_mesh.vertex(corners[2])));
  const V3d step = q - p;
  const V3d across_step = N.cross(step);
  bool found = false;
  double best_f = 0.0;
  // Segments of the faces around are tested too, as a path running along a shared edge or through
  // a corner may be filed under another face. The products with N compare them as projected onto
  // this face's plane.
  for (int k = _nearby_offsets[face]; k < _nearby_offsets[face + 1]; ++k) {
    for (int list = 0; list < 4; ++list) {
      for (const Registration& r : _registry[_nearby_faces[k]][list]) {
        if (skip != nullptr &&
            std::find(skip->begin(), skip->end(), std::make_pair(r.node, r.direction)) != skip->end())
          continue;
        const Path& path = _nodes[r.node].edges[r.direction].path;
        const P3d A = point(path[r.segment]), B = point(path[r.segment + 1]);
        // num1 / den1 is the place on A-B where it meets the line p-q, and num2 / den2 below is
        // the place on p-q. For p = (0,0), q = (2,0), A = (1,-1), B = (1,3) they are 2 / 8 = 0.25
        // and 4 / 8 = 0.5, so the crossing is (1,0).
        double den1 = across_step.dot(B - A), num1 = across_step.dot(midpoint(p, q) - A);
        if (den1 < 0.0) {
          den1 = -den1;
          num1 = -num1;
        }
        // Both ends get a slack of a thousandth of the segment, so a line passing exactly through
        // a joint between two segments is not missed. Parallel segments have den1 = 0 and are
        // rejected.
        if (!(den1 > 0.0 && -0.001 * den1 <= num1 && num1 <= 1.001 * den1)) continue;
        const V3d across_segment = N.cross(B - A);
        double den2 = across_segment.dot(step), num2 = across_segment.dot(midpoint(A, B) - p);
        if (den2 < 0.0) {
          den2 = -den2;
          num2 = -num2;
        }
        if (!(den2 > 0.0 && -0.001 * den2 <= num2 && num2 <= 1.001 * den2)) continue;
        const double f = std::clamp(num2 / den2, 0.0, 1.0);
        if (!found || f < best_f) {
          found = true;
          best_f = f;
          end.hit_node = r.node;
          end.hit_direction = list;
          // Segment index plus the fraction along it: 3.25 is a quarter of the way from path point
          // 3 to point 4. insert_corner splits the number up again to shorten the path.
          end.hit_parameter = r.segment + std::clamp(num1 / den1, 0.0, 1.0);
          crossing = p + step * f;
        }
      }
    }
  }
  return found;
}

// Follows the field face by face and returns the length covered. A result below maximum_length
// tells the caller that the line ended early. Point i of the path is stored in the face that
// segment i crosses, which register_path depends on. A start that is invalid or too close to a
// singularity leaves the path empty; otherwise it holds at least the start.
double CrossFieldTracer::trace_path(const TriangleInterpolant& start_position, int direction, double maximum_length,
                                    const IgnoreList& ignore, Path& path, TraceEnd& end) const {
  path.clear();
  end = TraceEnd();
  end.direction = direction;
  if (!start_position.is_valid()) return 0.0;
  P3d P = point(start_position);
  if (_singularity_radius > 0.0 && near_singularity(P)) return 0.0;
  TRACER_ASSERT(start_position.type() == TriangleInterpolant::TRIANGLE,
                "start_position.type() == TriangleInterpolant::TRIANGLE");
  if (!start_position.is_triangle() || start_position.face() >= static_cast<int>(_cross_field.size())) return 0.0;

  V3d D = cross_direction(_cross_field[start_position.face()], wrap(direction));
  TriangleInterpolant current = start_position;
  int entry_edge = -1;
  double s = 0.0;
  const double stall_length = 1.0e-12 * std::max(_average_edge_length, 1.0e-300);
  const int max_steps = max_trace_steps();
  int stalled = 0;
  for (int steps = 0;; ++steps) {
    path.push_back(current);
    if (steps >= max_steps) break;
    Step step;
    if (!step_through_face(current, D, entry_edge, step)) break;

    P3d X;
    // The edges that meet at the start node touch the line there and would count as hits at once.
    // They are ignored while the covered length is below 0.001; after that they can stop a line
    // that comes back to them.
    if (find_path_crossing(current.face(), P, step.q, s < 0.001 ? &ignore : nullptr, end, X)) {
      const double to_crossing = distance(P, X);
      P3d last = X;
      if (s + to_crossing < maximum_length) {
        s += to_crossing;
      } else {
        // Cuts the segment at the length limit. With s = 8, a crossing 4 away and a limit of 10,
        // the point lies at (10 - 8) / 4 = 0.5 of the way.
        if (to_crossing > 0.0) last = lerp(P, X, (maximum_length - s) / to_crossing);
        s = maximum_length;
      }
      path.push_back(face_position(current.face(), last, 0.01));
      break;
    }

    const double w = distance(P, step.q);
    if (s + w >= maximum_length) {
      // The last step is shortened by interpolating the barycentric coordinates between entry and
      // exit: with s = 9, w = 4 and a limit of 10 the fraction is 0.25. s is then set to the limit
      // itself, so callers can compare the result with < without a tolerance.
      const double fraction = w > 0.0 ? std::clamp((maximum_length - s) / w, 0.0, 1.0) : 0.0;
      double u = current.face_u() + fraction * (step.exit_u - current.face_u());
      double v = current.face_v() + fraction * (step.exit_v - current.face_v());
      clamp_barycentric(u, v);
      path.push_back(TriangleInterpolant(current.face(), u, v));
      s = maximum_length;
      break;
    }
    // The index refers to the cross of the face being entered. It can change although the line
    // does not turn, so callers take the direction of arrival from here and not from the direction
    // they started with.
    end.direction = step.direction;
    // Stops before the entry point is added, so neither the path nor the returned length includes
    // the step that would come too close.
    if (_singularity_radius > 0.0 && near_singularity(step.q)) break;
    // A line that keeps stepping without advancing (slivers, a vertex it
    // cannot leave) ends here.
    stalled = w <= stall_length ? stalled + 1 : 0;
    if (stalled > kMaxStalledSteps) break;
    // Position, direction and entry edge must move to the neighbour together, since the next step
    // reads them all in terms of that face.
    P = step.q;
    current = step.entry;
    D = step.next_direction;
    entry_edge = step.entry_edge;
    s += w;
  }
  return s;
}

// Entry point for a single line. A limit that is not a number, zero or negative, or a field that
// does not match the mesh, gives 0 and an empty path.
double CrossFieldTracer::trace(const TriangleInterpolant& start, int direction, double maximum_length,
                               Path& path) const {
  path.clear();
  if (std::isnan(maximum_length) || maximum_length <= 0.0 || static_cast<int>(_cross_field.size()) != _mesh.num_faces())
    return 0.0;
  TraceEnd end;
  return trace_path(start, direction, maximum_length, IgnoreList(), path, end);
}

bool CrossFieldTracer::find_seed(GePoint3<float>& seed) const {
  const int num_vertices = _mesh.num_vertices();
  if (num_vertices == 0 || static_cast<int>(_cross_field.size()) != _mesh.num_faces()) return false;
  const double trial_length = 10.0 * _average_edge_length;
  SeedRandom random(kRandomSeed);
  bool found = false;
  double best = 0.0;
  Path path;
  TraceEnd end;
  for (int trial = 0; trial < kSeedTrials; ++trial) {
    const int r = random.next();
    // r / 32768 is at least 0 and below 1, so r = 16384 with 200 vertices picks vertex 100. The
    // minimum guards the upper end of the index range.
    const int vertex = std::min(static_cast<int>(std::floor(r * (1.0 / 32768.0) * num_vertices)), num_vertices - 1);
    const TriangleInterpolant start = project_to_triangle_interpolant(_mesh, _mesh.vertex(vertex));
    if (!start.is_triangle()) continue;
    double score = 0.0;
    bool straight = true;
    for (int direction = 0; direction < 4 && straight; ++direction) {
      // A vertex qualifies only if the lines in all four directions reach the full trial length,
      // which rules out places near borders and singularities. The first short line ends the
      // trial.
      if (trace_path(start, direction, trial_length, IgnoreList(), path, end) < trial_length) {
        straight = false;
      } else {
        score += line_deviation(path);
      }
    }
    // Among the qualifying vertices the one with the least total bending wins; on a tie the
    // earlier draw stays. seed is left untouched if none qualifies.
    if (straight && (!found || score < best)) {
      found = true;
      best = score;
      seed = _mesh.vertex(vertex);
    }
  }
  return found;
}

// ---------------------------------------------------------------- the preview graph

int CrossFieldTracer::add_node(const TriangleInterpolant& position) {
  // Adding a node may move the whole vector, so references to nodes or their paths do not survive
  // this call. The graph code passes node indices for that reason.
  _nodes.emplace_back();
  _nodes.back().position = position;
  return static_cast<int>(_nodes.size()) - 1;
}

// Links two nodes in both directions, or changes neither if one of the slots is taken. The path is
// not touched here; callers register it at a separately.
void CrossFieldTracer::join(int a, int dir_a, int b, int dir_b) {
  std::vector<Node>& nodes = _nodes;
  const int dir = dir_a;
  TRACER_ASSERT(nodes[a].edges[dir].neighbour == NONE, "edges[dir].neighbour == NONE");
  TRACER_ASSERT(nodes[b].edges[dir_b].neighbour == NONE, "edges[dir].neighbour == NONE");
  if (nodes[a].edges[dir].neighbour != NONE || nodes[b].edges[dir_b].neighbour != NONE) return;
  nodes[a].edges[dir].neighbour = b;
  nodes[b].edges[dir_b].neighbour = a;
}

// Replaces the path stored at this slot and files each segment under the face it crosses, where
// find_path_crossing looks for it. The argument must not be the stored path itself, because the
// first call empties that one.
void CrossFieldTracer::register_path(int node, int dir, const Path& path) {
  unregister_path(node, dir);
  Path& stored = _nodes[node].edges[dir].path;
  stored = path;
  for (std::size_t i = 0; i + 1 < stored.size(); ++i)
    _registry[stored[i].face()][dir].push_back({node, dir, static_cast<int>(i)});
}

// Looks up each segment under the face and direction used when it was registered. The stored path
// must therefore not be altered in between, and it is cleared only after its entries are gone.
void CrossFieldTracer::unregister_path(int node, int dir) {
  Path& stored = _nodes[node].edges[dir].path;
  for (std::size_t i = 0; i + 1 < stored.size(); ++i) {
    std::vector<Registration>& list = _registry[stored[i].face()][dir];
    const std::size_t n = list.size();
    std::size_t k = 0;
    while (k < n && !(list[k].node == node && list[k].direction == dir && list[k].segment == static_cast<int>(i))) ++k;
    TRACER_ASSERT(k < n, "i < n");
    if (k < n) list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
  }
  stored.clear();
}

int CrossFieldTracer::direction_toward(int node, int other) const {
  for (int d = 0; d < 4; ++d)
    if (_nodes[node].neighbour(d) == other) return d;
  return NONE;
}

// The path of a joined edge is kept at one end, the node with the lower index, because an edge is
// traced from an existing node to a newly added one. Asked from the other end, this returns that
// same path, which still runs from the lower index to the higher. The reference is valid until a
// node is added.
const CrossFieldTracer::Path& CrossFieldTracer::joined_path(int node, int dir) const {
  const int other = _nodes[node].neighbour(dir);
  if (other == NONE || node < other) return _nodes[node].path(dir);
  const int back = direction_toward(other, node);
  return _nodes[other].path(back == NONE ? dir : back);
}

// Lists the edges meeting at the node under the names they are registered by. If node 5 is joined
// to node 2, the entry is node 2 with its direction toward 5, as that is where the path is stored.
CrossFieldTracer::IgnoreList CrossFieldTracer::joined_edges(int node) const {
  IgnoreList ignore;
  for (int d = 0; d < 4; ++d) {
    const int other = _nodes[node].neighbour(d);
    if (other == NONE) continue;
    std::pair<int, int> owner(node, d);
    if (other < node) owner = {other, direction_toward(other, node)};
    const int num_points = owner.second == NONE ? 0 : static_cast<int>(_nodes[owner.first].path(owner.second).size());
    TRACER_ASSERT(num_points > 0, "num_points > 0");
    ignore.push_back(owner);
  }
  return ignore;
}

double CrossFieldTracer::trace_from(int node, int dir, double maximum_length, Path& path, TraceEnd& end) const {
  return trace_path(_nodes[node].position, dir, maximum_length, joined_edges(node), path, end);
}

// Traces a tentative edge and registers it without joining it to a node, so that other traces can
// run into it. True means it ended at another path. A probe already present is reused, which is
// expected only for one that had a hit.
bool CrossFieldTracer::probe_edge(int node, int dir, double maximum_length) {
  if (_nodes[node].path(dir).empty()) {
    Path path;
    TraceEnd end;
    trace_from(node, dir, maximum_length, path, end);
    register_path(node, dir, path);
    _nodes[node].edges[dir].hit_node = end.hit_node;
  } else {
    TRACER_ASSERT(_nodes[node].edges[dir].hit_node != NONE, "false");
  }
  return _nodes[node].edges[dir].hit_node != NONE;
}

void CrossFieldTracer::discard_probe(int node, int dir) {
  unregister_path(node, dir);
  _nodes[node].edges[dir].hit_node = NONE;
}

// Traces an edge of the target length and puts a new node at its end. The old probe goes first, or
// the new trace would run along its own registered path. Callers have already found the way clear,
// so no hit is expected. length receives the distance really covered, which is shorter if the line
// ended early.
int CrossFieldTracer::grow_edge(int node, int dir, double& length) {
  discard_probe(node, dir);
  Path path;
  TraceEnd end;
  length = trace_from(node, dir, _target_edge_length, path, end);
  const int node_clipped = end.hit_node;
  TRACER_ASSERT(node_clipped == NONE, "node_clipped == NONE");
  if (path.empty()) return NONE;  // started next to a singularity
  const int grown = add_node(path.back());
  // The direction of arrival plus 2 points back along the edge, in the numbering of the face where
  // the new node lies.
  join(node, dir, grown, wrap(end.direction + 2));
  register_path(node, dir, path);
  return grown;
}

void CrossFieldTracer::push_if_long(int node, int dir, double length) {
  // A front entry (node, dir) asks for a quad on the side of dir + 1. Edges below half the target
  // length are left out so that stunted edges do not breed more: with a target of 4, a length of 2
  // is accepted and 1.9 is not.
  if (length >= 0.5 * _target_edge_length) _front.emplace_back(node, dir);
}

// Picture n at the lower left and m at the lower right. The way up is k + 1 at n but k_m - 1 at m,
// as m looks back along the edge: with k = 0 and k_m = 2 both are 1. The quad can be closed if one
// upper corner exists and its side toward the missing corner is free.
bool CrossFieldTracer::can_close_quad(int n, int k, bool& from_left) const {
  const int m = _nodes[n].neighbour(k);
  if (m == NONE) return false;
  const int k_m = direction_toward(m, n);
  if (k_m == NONE) return false;
  const int u = _nodes[n].neighbour(wrap(k + 1));
  const int w = _nodes[m].neighbour(wrap(k_m - 1));
  if (u != NONE && w == NONE) {
    from_left = true;
    return _nodes[u].neighbour(wrap(direction_toward(u, n) + 1)) == NONE;
  }
  if (u == NONE && w != NONE) {
    from_left = false;
    return _nodes[w].neighbour(wrap(direction_toward(w, m) - 1)) == NONE;
  }
  return false;
}

bool CrossFieldTracer::can_extend(int n, int k) const {
  const int m = _nodes[n].neighbour(k);
  if (m == NONE) return false;
  const int k_m = direction_toward(m, n);
  if (k_m == NONE) return false;
  return _nodes[n].neighbour(wrap(k + 1)) == NONE && _nodes[m].neighbour(wrap(k_m - 1)) == NONE;
}

// Starts a quad on an edge with no upper corners. Both sides are probed first; if both run into
// existing paths, the two probes stay as line ends. Otherwise a side that had no hit is grown into
// a real edge, and close_quad completes the rest from there.
void CrossFieldTracer::extend_front_edge(int n, int k) {
  const std::vector<Node>& nodes = _nodes;
  const int m = nodes[n].neighbour(k);
  const int k_m = direction_toward(m, n);
  const int node_index_0_0 = n, up_index_0_0 = wrap(k + 1);
  const int node_index_1_0 = m, up_index_1_0 = wrap(k_m - 1);
  TRACER_ASSERT(nodes[node_index_0_0].neighbour(up_index_0_0) == NONE,
                "nodes[node_index_0_0].neighbour(up_index_0_0) == NONE");
  TRACER_ASSERT(nodes[node_index_1_0].neighbour(up_index_1_0) == NONE,
                "nodes[node_index_1_0].neighbour(up_index_1_0) == NONE");
  const double L = _target_edge_length;
  const double reach = 1.5 * std::max(L, path_length(joined_path(n, k)));
  const bool hit_n = probe_edge(n, up_index_0_0, reach);
  const bool hit_m = probe_edge(m, up_index_1_0, reach);
  if (hit_n && hit_m) return;
  double length = 0.0;
  if (hit_n) {
    discard_probe(n, up_index_0_0);
    const int grown = grow_edge(m, up_index_1_0, length);
    if (grown == NONE) return;
    push_if_long(grown, direction_toward(grown, m), length);
    close_quad(n, k, false);
  } else {
    discard_probe(m, up_index_1_0);
    const int grown = grow_edge(n, up_index_0_0, length);
    if (grown == NONE) return;
    // The left edge is entered pointing up and, in the other branch, the right edge pointing down.
    // In both cases the dir + 1 side then faces away from the quad being built.
    push_if_long(n, up_index_0_0, length);
    close_quad(n, k, true);
  }
}

void CrossFieldTracer::close_quad(int n, int k, bool from_left) {
  const std::vector<Node>& nodes = _nodes;
  const double L = _target_edge_length;
  const int m = nodes[n].neighbour(k);
  const int k_m = direction_toward(m, n);
  const int node_index_1_0 = m;
  const int up_n = wrap(k + 1), up_m = wrap(k_m - 1);
  // The side that is open gets a probe; the trace starts at the corner that exists.
  int probe_node, probe_dir, cur, dir;
  // The probe may be half as long again as the longest known side of the quad, since a curved
  // field can make the opposite sides differ. Sides of 4 and 5 with a target of 4 give a reach of
  // 7.5.
  double reach = std::max(L, path_length(joined_path(n, k)));
  if (from_left) {
    const int node_index_0_1 = nodes[n].neighbour(up_n);
    const int up_dir_1_0 = up_m;
    TRACER_ASSERT(node_index_1_0 != NONE, "node_index_1_0 != NONE");
    TRACER_ASSERT(node_index_0_1 != NONE, "node_index_0_1 != NONE");
    TRACER_ASSERT(nodes[node_index_1_0].neighbour(up_dir_1_0) == NONE,
                  "nodes[node_index_1_0].neighbour(up_dir_1_0) == NONE");
    if (node_index_0_1 == NONE || nodes[node_index_1_0].neighbour(up_dir_1_0) != NONE) return;
    reach = std::max(reach, path_length(joined_path(n, up_n)));
    probe_node = m;
    probe_dir = up_m;
    cur = node_index_0_1;
    dir = wrap(direction_toward(cur, n) + 1);
  } else {
    const int node_index_1_1 = nodes[m].neighbour(up_m);
    const int node_index_0_0 = n, up_dir_0_0 = up_n;
    TRACER_ASSERT(node_index_1_0 != NONE, "node_index_1_0 != NONE");
    TRACER_ASSERT(node_index_1_1 != NONE, "node_index_1_1 != NONE");
    TRACER_ASSERT(nodes[node_index_0_0].neighbour(up_dir_0_0) == NONE,
                  "nodes[node_index_0_0].neighbour(up_dir_0_0) == NONE");
    if (node_index_1_1 == NONE || nodes[node_index_0_0].neighbour(up_dir_0_0) != NONE) return;
    reach = std::max(reach, path_length(joined_path(m, up_m)));
    probe_node = n;
    probe_dir = up_n;
    cur = node_index_1_1;
    dir = wrap(direction_toward(cur, m) - 1);
  }
  reach *= 1.5;
  // A probe that meets another path stays registered as a line end, and the quad is left open.
  if (probe_edge(probe_node, probe_dir, reach)) return;

  for (int attempt = 0; attempt < 2; ++attempt) {
    Path path;
    TraceEnd end;
    trace_from(cur, dir, reach, path, end);
    // The top line has met the probe rising from the other lower corner: their crossing becomes
    // the fourth corner.
    if (end.hit_node == probe_node && end.hit_direction == probe_dir) {
      insert_corner(from_left, cur, dir, path, end);
      return;
    }
    // The line ran into some other path, so it is kept as an end there and the probe is withdrawn.
    if (end.hit_node != NONE) {
      register_path(cur, dir, path);
      _nodes[cur].edges[dir].hit_node = end.hit_node;
      discard_probe(probe_node, probe_dir);
      return;
    }
    // Nothing was met within reach. The line is extended by one real edge, then turned downward
    // for the second attempt, which looks for the probe from the far side.
    double length = 0.0;
    const int grown = grow_edge(cur, dir, length);
    if (grown == NONE) break;
    const int back = direction_toward(grown, cur);
    if (from_left) {
      push_if_long(cur, dir, length);
      dir = wrap(back + 1);
    } else {
      push_if_long(grown, back, length);
      dir = wrap(back - 1);
    }
    cur = grown;
  }
  discard_probe(probe_node, probe_dir);
}

void CrossFieldTracer::insert_corner(bool left, int a, int dir_a, const Path& trace, const TraceEnd& end) {
  const int h = end.hit_node, j = end.hit_direction;
  // Copied before the probe is discarded, since discarding empties the stored path.
  Path hit_path = _nodes[h].path(j);
  discard_probe(h, j);

  const int path_size = static_cast<int>(hit_path.size());
  double clip_point = end.hit_parameter;
  TRACER_ASSERT(clip_point <= static_cast<double>(path_size) - 1, "clip_point <= static_cast<double>(path_size)-1");
  clip_point = std::clamp(clip_point, 0.0, std::max(0.0, static_cast<double>(path_size) - 1.0));
  if (path_size == 0 || trace.empty()) return;
  // With a hit at 3.25 on a path of 6 points, g is 3 and the fraction 0.25: point 4 is replaced by
  // the crossing and the path keeps 5 points. The new point takes the face of point 3, because
  // that is the face the segment crosses.
  const int g = static_cast<int>(std::floor(clip_point));
  const double fraction = clip_point - g;
  if (fraction > 0.0 && g + 1 < path_size) {
    const P3d at = lerp(point(hit_path[g]), point(hit_path[g + 1]), fraction);
    hit_path[g + 1] = face_position(hit_path[g].face(), at, 0.0);
    hit_path.resize(static_cast<std::size_t>(g) + 2);
  } else {
    hit_path.resize(static_cast<std::size_t>(g) + 1);
  }

  const int corner = add_node(trace.back());
  const int back = wrap(end.direction + 2);
  // Seen from the corner, the lower node lies a quarter turn to one side of the line of arrival.
  // Coming from the left in direction 0 it is at 3, and coming from the right in direction 2 it is
  // also at 3.
  const int toward_h = wrap(end.direction + (left ? 3 : 1));

  join(a, dir_a, corner, back);
  register_path(a, dir_a, trace);
  if (left) {
    push_if_long(a, dir_a, path_length(trace));
  } else {
    push_if_long(corner, back, path_length(trace));
  }
  join(h, j, corner, toward_h);
  register_path(h, j, hit_path);
  if (left) {
    push_if_long(corner, toward_h, path_length(hit_path));
  } else {
    push_if_long(h, j, path_length(hit_path));
  }
}

void CrossFieldTracer::grow_quad_layout(const GePoint3<float>& seed, Interrupter* interrupter) {
  const double L = _target_edge_length;
  const TriangleInterpolant start = project_to_triangle_interpolant(_mesh, seed);
  if (!start.is_triangle()) return;
  Path path;
  TraceEnd end;
  // The first edge must reach its full length; otherwise no layout is started and the preview
  // stays empty.
  if (trace_path(start, 0, L, IgnoreList(), path, end) < L || path.empty()) return;
  const int first = add_node(start);
  const int second = add_node(path.back());
  const int back = wrap(end.direction + 2);
  join(first, 0, second, back);
  register_path(first, 0, path);
  // The same edge enters the front from both ends, so quads grow on both of its sides.
  _front = {{first, 0}, {second, back}};

  for (int iteration = 1;; ++iteration) {
    // An interruption ends the growth but keeps what has been built, and the preview shows that
    // part.
    if (iteration % kInterruptStride == 0 && interrupter != nullptr && interrupter->interrupt_requested()) break;
    int chosen = -1;
    // Phase 1: close a quad that has one upper corner.
    for (int i = 0; i < static_cast<int>(_front.size()) && chosen < 0; ++i) {
      // Copied, not referenced: close_quad appends to the front, which may move its storage.
      const auto [n, k] = _front[i];
      bool from_left = false;
      if (!can_close_quad(n, k, from_left)) continue;
      // The existing side edge may be waiting in the front for this same quad. It is removed so
      // that the quad is not handled a second time.
      std::pair<int, int> same_quad;
      if (from_left) {
        const int u = _nodes[n].neighbour(wrap(k + 1));
        same_quad = {u, direction_toward(u, n)};
      } else {
        const int m = _nodes[n].neighbour(k);
        same_quad = {m, wrap(direction_toward(m, n) - 1)};
      }
      const auto it = std::find(_front.begin(), _front.end(), same_quad);
      if (it != _front.end()) {
        const int index = static_cast<int>(it - _front.begin());
        TRACER_ASSERT(index != i, "index != i");
        if (index != i) {
          _front.erase(it);
          // Erasing an earlier entry shifts the current one down: with i = 5 and index 2 the edge
          // now sits at 4. New entries are appended at the end, so this index stays right until
          // the edge is erased below.
          if (index < i) --i;
        }
      }
      chosen = i;
      close_quad(n, k, from_left);
    }
    // Phase 2: extend an edge at the end of a line; phase 3: any edge.
    for (int phase = 2; phase <= 3 && chosen < 0; ++phase) {
      for (int i = 0; i < static_cast<int>(_front.size()); ++i) {
        const auto [n, k] = _front[i];
        if (!can_extend(n, k)) continue;
        if (phase == 2) {
          const int m = _nodes[n].neighbour(k);
          const int k_m = direction_toward(m, n);
          // Phase 2 passes over edges whose line already continues beyond both ends, so open line
          // ends are extended before the inner edges of phase 3.
          if (_nodes[n].neighbour(wrap(k + 2)) != NONE && _nodes[m].neighbour(wrap(k_m + 2)) != NONE) continue;
        }
        chosen = i;
        extend_front_edge(n, k);
        break;
      }
    }
    if (chosen < 0) break;
    // Each pass removes the edge it handled, whether or not a quad came of it, so a blocked edge
    // is not tried again.
    _front.erase(_front.begin() + chosen);
    if (iteration >= kMaxFrontIterations) break;
  }
}

void CrossFieldTracer::collect_paths(std::vector<Polyline>& first, std::vector<Polyline>& second) const {
  for (const Node& node : _nodes) {
    // An edge is stored at one of its ends and so appears once. Probes left as line ends are
    // included. The direction at the starting node decides the family: 0 and 2 go to first, 1 and
    // 3 to second.
    for (int dir = 0; dir < 4; ++dir) {
      const Path& path = node.path(dir);
      if (path.size() <= 1) continue;
      Polyline line;
      line.reserve(path.size());
      for (const TriangleInterpolant& p : path) {
        const P3d q = point(p);
        line.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z));
      }
      (dir % 2 == 0 ? first : second).push_back(std::move(line));
    }
  }
}

// Returns false for an unusable length or a field that does not match the mesh, with both outputs
// emptied. True means the run was valid, though the outputs are still empty if no seed was found.
bool CrossFieldTracer::compute_quad_preview(double target_edge_length, Interrupter* interrupter,
                                            std::vector<Polyline>& first, std::vector<Polyline>& second) {
  first.clear();
  second.clear();
  _nodes.clear();
  if (!std::isfinite(target_edge_length) || target_edge_length <= 0.0) {
    Message::print_error("Quad preview: the target edge length %g is not positive and finite\n", target_edge_length);
    return false;
  }
  if (static_cast<int>(_cross_field.size()) != _mesh.num_faces()) {
    Message::print_error("Quad preview: %d crosses for %d faces\n", static_cast<int>(_cross_field.size()),
                         _mesh.num_faces());
    return false;
  }
  _target_edge_length = target_edge_length;
  // One set of four lists per face, needed before a path is registered. It holds no paths while
  // find_seed runs, so the trial lines do not collide with anything.
  _registry.assign(static_cast<std::size_t>(_mesh.num_faces()), {});
  _front.clear();
  GePoint3<float> seed;
  if (find_seed(seed)) grow_quad_layout(seed, interrupter);
  collect_paths(first, second);
  // Emptied after the paths are collected, so later calls of trace do not stop at lines of this
  // preview.
  _registry.clear();
  _front.clear();
  return true;
}

}  // namespace Nomo
