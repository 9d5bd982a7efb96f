// retopology_proxy: the proxy, curves on it, the cross field with guide
// curves and the quads placed onto the input.
#include "retopology_proxy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "Decimation/decimate_mesh.h"
#include "Decimation/decimation_cache.h"
#include "GeodesicDistance/geodesic_edge_distance.h"
#include "MeshPathUtils/smooth_curve.h"
#include "Mesh/mesh_utils.h"
#include "Programming/message.h"
#include "Programming/progress.h"
#include "proxy_tools.h"

namespace Nomo {
namespace RetopologyProxy {

namespace {

// Neither this value nor the angle below is part of decimation_cache_name, so proxies made with
// other values would carry the same file names.
constexpr int kDecimationMode = 0;
constexpr double kDecimationAngle = 2.0;

// The size test has to come first, since indexing a vector<bool> past its end is undefined. The
// enabled and side bits of the region curves are read through it too.
bool closed_bit(const std::vector<bool>& closed, std::size_t i) { return i < closed.size() && closed[i]; }

// Only the first curve is looked at: a list that starts with an empty curve counts as no curves,
// whatever follows. Cutting the mesh and computing the field both ask here, so they agree on
// whether a cut mesh exists.
bool has_guide_curves(const std::vector<MeshPath>& curves) { return !curves.empty() && !curves.front().empty(); }

// Same surface position: equal kind and indices, and equal parameters where
// the kind has them. An invalid first position is an assertion.
bool same_position(const TriangleInterpolant& a, const TriangleInterpolant& b) {
  // The comparison is exact, with no tolerance, and the kinds must match: a vertex and an edge
  // point with parameter 0 at that vertex count as different.
  switch (a.type()) {
    case TriangleInterpolant::VERTEX:
      return b.is_vertex() && a.vertex() == b.vertex();
    case TriangleInterpolant::EDGE:
      return b.is_edge() && a.edge_v0() == b.edge_v0() && a.edge_v1() == b.edge_v1() &&
             a.edge_alpha() == b.edge_alpha();
    case TriangleInterpolant::TRIANGLE:
      return b.is_triangle() && a.face() == b.face() && a.face_u() == b.face_u() && a.face_v() == b.face_v();
    default:
      NOMO_ASSERT(false);
      return false;
  }
}

double dot(const GeVector3<double>& a, const GeVector3<double>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

GeVector3<double> normalised(const GeVector3<double>& v) {
  const double length = std::sqrt(dot(v, v));
  // A zero vector comes back unchanged instead of being divided by zero, so a face whose crosses
  // cancel out gets zero directions rather than NaN.
  if (length == 0.0) return v;
  return GeVector3<double>(v.x / length, v.y / length, v.z / length);
}

// Sums the crosses of the cut faces into the faces they came from and
// re-orthonormalises each sum.
bool combine_crosses(const std::vector<int>& face_map, int num_faces, std::vector<Cross>& cross_field) {
  // The sums need their own storage because cross_field is both input (one entry per cut face) and
  // output (one per original face).
  std::vector<GeVector3<double>> d1(static_cast<std::size_t>(num_faces)), d2(static_cast<std::size_t>(num_faces));
  // cross_field[i] is read for every face_map entry, so the caller must make sure that cross_field
  // is at least as long as face_map.
  for (std::size_t i = 0; i < face_map.size(); ++i) {
    const int f = face_map[i];
    // cross_field is still unchanged at this point, so a bad index leaves the engine's crosses as
    // they were.
    if (f < 0 || f >= num_faces) {
      NOMO_ASSERT(f >= 0 && f < num_faces);
      return false;
    }
    d1[f] = d1[f] + GeVector3<double>(cross_field[i].d1);
    d2[f] = d2[f] + GeVector3<double>(cross_field[i].d2);
  }
  cross_field.assign(static_cast<std::size_t>(num_faces), Cross());
  for (int f = 0; f < num_faces; ++f) {
    const GeVector3<double> a = normalised(d1[f]);
    // Gram-Schmidt step: d1 keeps its direction and d2 loses its part along it. Sums (2, 0, 0) and
    // (1, 1, 0) give a = (1, 0, 0), along = 1 and b = (0, 1, 0).
    const double along = dot(d2[f], a);
    const GeVector3<double> b = normalised(GeVector3<double>(d2[f].x - along * a.x, d2[f].y - along * a.y,
                                                             d2[f].z - along * a.z));
    cross_field[f].d1 = GeVector3<float>(a);
    cross_field[f].d2 = GeVector3<float>(b);
  }
  return true;
}

Result size_failure(const char* what) { return Result{3, 0, std::string("Cross field size mismatch: ") + what}; }

}  // namespace

// ---- the proxy

std::string decimation_cache_name(const MeshTopology& source, int target_num_triangles) {
  // Unsigned arithmetic makes the sum wrap instead of overflowing. A single triangle 0, 1, 2 on
  // three vertices gives 3 + 1 + (0 + 1 + 2) = 7, hence "decimation_00000007_" and the target.
  // Positions do not enter the sum.
  std::uint32_t checksum = static_cast<std::uint32_t>(source.num_vertices()) +
                           static_cast<std::uint32_t>(source.num_faces());
  for (int f = 0; f < source.num_faces(); ++f)
    for (int v : source.face(f)) checksum += static_cast<std::uint32_t>(v);
  return format_string("decimation_%08x_%d", checksum, target_num_triangles);
}

std::string elapsed_text(double seconds) {
  // Rounded as a whole first, so that 59.6 s reads 1:00 and never 0:60.
  const double rounded = std::isfinite(seconds) && seconds > 0.0 ? std::floor(seconds + 0.5) : 0.0;
  // Converting a double too large for long long is undefined, so such durations read 0:00. As an
  // ordinary case, 125.4 s becomes 125 and prints 2:05.
  const long long total = rounded < 1e15 ? static_cast<long long>(rounded) : 0;
  return format_string("%lld:%02lld", total / 60, total % 60);
}

bool create_proxy(const MeshTopology& source, int target_num_triangles, const std::string& cache_folder,
                  Interrupter* interrupter, MeshTopology& proxy, MeshDecimationMapping& mapping) {
  const int original_num_triangles = source.num_faces();
  NOMO_ASSERT(target_num_triangles < original_num_triangles);

  const std::string name = decimation_cache_name(source, target_num_triangles);
  const std::string cache_path = cache_folder + "/" + name + ".cache";
  const std::string obj_path = cache_folder + "/" + name + ".obj";
  mapping.init(source);

  // A local interrupter replaces a null one, so the code below can poll without testing the
  // pointer.
  Interrupter none;
  Interrupter& polled = interrupter != nullptr ? *interrupter : none;
  const auto start = std::chrono::steady_clock::now();
  bool from_cache = false;
  // An empty folder means no cache: empty file names make it decimate only.
  from_cache = decimate_mesh(mapping, source, target_num_triangles, kDecimationMode, kDecimationAngle,
                             cache_folder.empty() ? std::string() : cache_path,
                             cache_folder.empty() ? std::string() : obj_path, true, polled, proxy);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // An interrupted decimation ends here, before neighbours, tree and normals are built from a
  // proxy that may be incomplete.
  if (polled.interrupt_requested()) return false;
  proxy.update_vertex_neighbours();
  // subdivide_quads_and_remap asserts this tree when it maps through the proxy.
  proxy.build_bvh(5);
  proxy.compute_vertex_normals();
  Message::print_info("Proxy %s : %8d triangles in %s      %s\n", cache_folder.empty() ? name.c_str() : cache_path.c_str(),
                      proxy.num_faces(), elapsed_text(elapsed).c_str(), from_cache ? "[From cache]" : "");
  // Polled a second time, so a request that arrives while the tree or normals are built also gives
  // false, even though the message has been printed.
  return !polled.interrupt_requested();
}

void remap_curves_to_proxy(const MeshTopology& proxy, const MeshDecimationMapping& mapping,
                           const std::vector<MeshPath>& curves, const std::vector<bool>& closed,
                           std::vector<MeshPath>& proxy_curves, std::vector<bool>& proxy_closed) {
  proxy_curves.clear();
  proxy_closed.clear();
  for (std::size_t i = 0; i < curves.size(); ++i) {
    bool c = closed_bit(closed, i);
    const MeshPath& curve = curves[i];
    int n = static_cast<int>(curve.size());
    // Lowering n is enough to drop the repeat, because only the first n points are mapped. An open
    // curve A B C A goes on as the closed curve A B C with n = 3.
    if (!c && n >= 2 && same_position(curve.front(), curve.back())) {
      c = true;
      --n;
    }
    MeshPath path;
    {
      // The inner block ends the bar's lifetime before the message about a dropped curve can be
      // printed.
      Progress bar("Remapping curve to proxy", n, 79);
      std::vector<TriangleInterpolant> positions;
      mapping.map_points_to_decimated(proxy, n, curve.data(), positions);
      // A point that does not reach the proxy leaves a gap, never a bogus position.
      positions.erase(std::remove_if(positions.begin(), positions.end(),
                                     [](const TriangleInterpolant& p) { return !p.is_valid(); }),
                      positions.end());
      // When no point reached the proxy there is nothing to trace; path stays empty and the curve
      // is dropped below.
      if (!positions.empty()) {
        path = positions_to_mesh_path(proxy, positions, c);
        clean_mesh_path(path, c, false);
      }
    }
    if (path.size() >= 2) {
      // Path and bit are pushed together to keep both outputs parallel. After a dropped curve
      // their indices no longer match those of the input, so callers must pair proxy_curves with
      // proxy_closed and not with closed.
      proxy_curves.push_back(std::move(path));
      proxy_closed.push_back(c);
    } else if (n >= 2) {
      Message::print_info("Curve %d could not be traced on the proxy and is left out\n", static_cast<int>(i));
    }
  }
}

// ---- the cross field with guide curves

void build_curve_subdivided_mesh(const MeshTopology& mesh, const std::vector<MeshPath>& curves,
                                 const std::vector<bool>& closed, MeshTopology& curve_subdivided_mesh,
                                 std::vector<std::vector<int>>& curve_vertices, std::vector<int>& face_map) {
  // Clearing comes before the test for curves, so a call without curves cannot leave results of an
  // earlier one behind. An empty face_map later tells compute_cross_field_with_curves that the
  // mesh was not cut.
  curve_subdivided_mesh.clear();
  curve_vertices.clear();
  face_map.clear();
  if (!has_guide_curves(curves)) return;
  // The caller's list may be shorter than the curves; this copy holds exactly one bit per curve
  // for the two calls below.
  std::vector<bool> bits(curves.size());
  for (std::size_t i = 0; i < curves.size(); ++i) bits[i] = closed_bit(closed, i);
  std::vector<std::vector<GePoint3<float>>> points;
  insert_mesh_paths(mesh, curves, bits, points, face_map, curve_subdivided_mesh);
  // The points are looked up in the cut mesh, since the vertices made by cutting do not exist in
  // the given one.
  curve_vertices = curve_points_to_vertices(curve_subdivided_mesh, points, bits);
}

// Stops at the first call that returns a non-zero code and hands that result back, so the later
// engine calls are not made.
Result compute_engine_cross_field(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                                  const MeshTopology& engine_mesh, const std::vector<std::vector<int>>& curve_vertices,
                                  const std::vector<int>& move_sources, const std::vector<int>& move_targets) {
  Result result = engine.set_input_mesh(engine_mesh);
  if (result.code != 0) return result;
  // The chains include feature edges as well as guide curves, so this also runs without guide
  // curves when, say, hard edges are switched on.
  if (!curve_vertices.empty()) {
    result = engine.set_curves(curve_vertices);
    if (result.code != 0) return result;
  }
  if (!move_sources.empty()) {
    result = engine.set_singularity_moves(move_sources, move_targets);
    if (result.code != 0) return result;
  }
  return engine.compute_cross_field(parameters);
}

// With guide curves the engine works on a copy of the mesh that has the curves cut in, and the
// result is brought back afterwards: crosses are merged per original face and singularities on
// added vertices are dropped. Without them the engine gets the mesh itself and its crosses are
// kept as they come.
Result compute_cross_field_with_curves(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                                       const MeshTopology& mesh, const std::vector<MeshPath>& curves,
                                       const std::vector<bool>& closed, bool use_smoothing_group_curves,
                                       bool use_uv_seam_curves, bool use_hard_edges,
                                       const std::vector<int>& move_sources, const std::vector<int>& move_targets,
                                       Interrupter* interrupter, std::vector<int>& face_map,
                                       std::vector<Cross>& cross_field, std::vector<Singularity>& singularities) {
  const bool with_curves = has_guide_curves(curves);
  MeshTopology curve_subdivided_mesh;
  std::vector<std::vector<int>> curve_vertex_indices;
  build_curve_subdivided_mesh(mesh, curves, closed, curve_subdivided_mesh, curve_vertex_indices, face_map);
  if (with_curves) {
    NOMO_ASSERT(curve_subdivided_mesh.num_vertices() > 0);
    if (curve_subdivided_mesh.num_vertices() == 0) return Result{3, 0, "Guide curves could not be cut into the mesh"};
    // Cutting produced a new mesh, so its normals are computed here before the engine receives it.
    curve_subdivided_mesh.compute_vertex_normals();
  } else {
    NOMO_ASSERT(curve_subdivided_mesh.num_vertices() == 0);
    NOMO_ASSERT(curve_vertex_indices.empty());
  }

  // Feature edges as two-vertex chains in the given mesh's numbering, which
  // the cut mesh shares for its first vertices.
  auto add_edge = [&](int a, int b) { curve_vertex_indices.push_back({std::min(a, b), std::max(a, b)}); };
  if (use_hard_edges)
    for (const auto& e : mesh.hard_edges()) add_edge(e.first, e.second);
  if (use_uv_seam_curves)
    for (const auto& e : find_uv_seam_edges(mesh)) add_edge(e.first, e.second);
  if (use_smoothing_group_curves)
    for (const auto& e : smoothing_group_boundary_edges(mesh))
      if (e.size() == 2) add_edge(e[0], e[1]);

  const MeshTopology& used_mesh = mesh;
  // Feature edges and singularity moves are passed in the numbering of the given mesh even when
  // the engine gets the cut one. This works only as long as cutting keeps the original vertices
  // first and in order.
  const MeshTopology& prepped_mesh = with_curves ? curve_subdivided_mesh : mesh;
  engine.set_interrupter(interrupter);
  Result last = compute_engine_cross_field(engine, parameters, prepped_mesh, curve_vertex_indices, move_sources,
                                           move_targets);
  if (last.code != 0) return last;
  last = engine.get_cross_field(cross_field);
  if (last.code != 0) return last;

  const int cross_field_size = static_cast<int>(cross_field.size());
  // An empty map means the engine saw the mesh itself, so the number of crosses must match its
  // faces exactly.
  if (face_map.empty()) {
    NOMO_ASSERT(cross_field_size == used_mesh.num_faces());
    if (cross_field_size != used_mesh.num_faces()) return size_failure("one cross per face expected");
  } else {
    NOMO_ASSERT(cross_field_size >= prepped_mesh.num_faces());
    // Extra crosses are tolerated, missing ones are not. The second test protects combine_crosses,
    // which reads one cross per map entry. If 100 faces were cut into 120, at least 120 crosses
    // are needed and 100 remain after merging.
    if (cross_field_size < prepped_mesh.num_faces() || static_cast<int>(face_map.size()) > cross_field_size)
      return size_failure("fewer crosses than cut faces");
    if (!combine_crosses(face_map, used_mesh.num_faces(), cross_field)) return size_failure("face map out of range");
  }

  // Collected in a local list first, so the caller's singularities stay untouched if the engine
  // fails here.
  std::vector<Singularity> found;
  last = engine.get_singularities(found);
  if (last.code != 0) return last;
  singularities.clear();
  // Vertices added by cutting have indices from num_vertices() upwards. With 50 original vertices,
  // a singularity at 49 is kept and one at 53 is dropped.
  for (const Singularity& s : found)
    if (s.vertex >= 0 && s.vertex < used_mesh.num_vertices()) singularities.push_back(s);
  return Result{0, last.detail, last.message};
}

Result compute_cross_field_on_proxy(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                                    const MeshTopology& proxy, const MeshDecimationMapping& mapping,
                                    const std::vector<MeshPath>& source_curves, const std::vector<bool>& closed,
                                    bool use_smoothing_group_curves, bool use_uv_seam_curves, bool use_hard_edges,
                                    const std::vector<int>& move_sources, const std::vector<int>& move_targets,
                                    Interrupter* interrupter, std::vector<int>& face_map,
                                    std::vector<Cross>& cross_field, std::vector<Singularity>& singularities) {
  std::vector<MeshPath> proxy_curves;
  std::vector<bool> proxy_closed;
  // If every curve is dropped here, the call below sees no guide curves and computes the field on
  // the uncut proxy, leaving face_map empty.
  remap_curves_to_proxy(proxy, mapping, source_curves, closed, proxy_curves, proxy_closed);
  return compute_cross_field_with_curves(engine, parameters, proxy, proxy_curves, proxy_closed,
                                         use_smoothing_group_curves, use_uv_seam_curves, use_hard_edges, move_sources,
                                         move_targets, interrupter, face_map, cross_field, singularities);
}

// ---- quads

Result compute_quads_on_input(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                              const std::vector<int>& face_index, Interrupter* interrupter, MeshTopology& quads) {
  RetopologyEngineBase& retopology_engine = engine;
  retopology_engine.set_interrupter(interrupter);
  // The field lives in the engine between calls, so this must be the same engine that computed it
  // earlier.
  NOMO_ASSERT(retopology_engine.cross_field_computed());
  return retopology_engine.compute_quads(parameters, face_index, quads);
}

Result compute_quads_on_proxy(RetopologyEngineBase& engine, const MeshTopology& source,
                              const MeshDecimationMapping& mapping, const RetopologyEngineBase::Parameters& parameters,
                              const std::vector<int>& face_index, Interrupter* interrupter, MeshTopology& quads) {
  // The conversion is applied to a copy, so the caller's parameters keep their values for the
  // full-resolution input and repeated calls do not convert them twice.
  const std::unique_ptr<RetopologyEngineBase::Parameters> clone = parameters.clone();
  engine.convert_parameters_to_proxy(mapping, source, *clone);  // its outcome is not consulted
  return compute_quads_on_input(engine, *clone, face_index, interrupter, quads);
}

int quad_subdivision_factor(int requested_num_faces, int num_quad_faces) {
  if (num_quad_faces <= 0) return 1;
  // Integer division drops the remainder: 10000 requested from 1500 quads gives 6. Fewer requested
  // than present gives 0, and the limit on d below still makes the factor 1.
  const int q = std::max(0, requested_num_faces / num_quad_faces);
  const double s = std::sqrt(static_cast<double>(q));
  const int d = std::max(1, static_cast<int>(std::floor(s)));
  const double dd = static_cast<double>(d);
  // Compares the distances from q to (d + 1)² and to d². For q = 6, d is 2 and 9 - 6 = 3 is at
  // least 6 - 4 = 2, so 2 stays; for q = 7, 9 - 7 = 2 is less than 7 - 4 = 3, so the result is 3.
  return (dd + 1.0) * (dd + 1.0) - s * s >= s * s - dd * dd ? d : d + 1;
}

bool subdivide_quads_and_remap(const MeshTopology& source, bool use_proxy, const MeshTopology& proxy,
                               const MeshDecimationMapping& mapping, const MeshTopology& quads,
                               int requested_num_faces, Interrupter* interrupter, MeshTopology& output,
                               int& quad_subdiv_factor) {
  // Both outputs get defined values before the first early return: factor 1 and an empty mesh.
  quad_subdiv_factor = 1;
  output.clear();
  if (quads.num_faces() == 0) {
    Message::print_error("subdivide_quads_and_remap: the quad mesh has no faces\n");
    return false;
  }
  quad_subdiv_factor = quad_subdivision_factor(requested_num_faces, quads.num_faces());
  MeshTopology subdivided;
  if (quad_subdiv_factor > 1) quads.get_subdivided(subdivided, quad_subdiv_factor);
  // With factor 1 the quads are mapped directly, without a copy.
  const MeshTopology& used = quad_subdiv_factor > 1 ? subdivided : quads;
  // Counted before subdivision, so the vertices that subdividing adds are not among the held ones.
  const int num_constrained = quads.num_vertices();
  if (use_proxy) {
    NOMO_ASSERT(proxy.has_bvh());
    return map_quads_through_proxy(source, mapping, proxy, num_constrained, used, 0, 100, 100, interrupter, output);
  }
  return map_quads_to_mesh(source, num_constrained, used, 0, 100, 100, interrupter, output);
}

// ---- curve shaping

namespace {

constexpr double kGeodesicAngleWeight = 10.0;
constexpr int kSmoothMaxIterations = 100000;
constexpr int kSmoothSearchDirections = 8;
constexpr double kSmoothInitialSpacingFactor = 16.0;

}  // namespace

// Keeps the order and length of the path. The curve shapers fill points through this, so points[i]
// belongs to path[i].
std::vector<GePoint3<float>> path_positions(const MeshTopology& mesh, const MeshPath& path) {
  std::vector<GePoint3<float>> points;
  points.reserve(path.size());
  for (const TriangleInterpolant& p : path) points.push_back(p.get_position(mesh));
  return points;
}

void geodesic_curve(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points, bool closed,
                    double angle, std::vector<GePoint3<float>>& points, MeshPath& path) {
  // control_points must not be the same vector as points, because this clear would empty the input
  // before it is read.
  points.clear();
  path.clear();
  if (control_points.empty()) return;
  GeodesicEdgeDistance finder(mesh);
  // A single control point ignores `closed`: the result is a loop or nothing. A line A B C A is
  // stored as A B C.
  if (control_points.size() == 1) {
    MeshPath loop = finder.compute_feature_path(control_points.front(), angle);
    if (loop.size() >= 3 && loop.front() == loop.back()) {
      loop.pop_back();
      path = std::move(loop);
    }
    points = path_positions(mesh, path);
    return;
  }
  finder.set_angles(angle, angle, kGeodesicAngleWeight);
  const std::size_t n = control_points.size();
  // Four points give three segments when open and four when closed; the modulo below then leads
  // the last one from point 3 back to point 0.
  const std::size_t num_segments = closed ? n : n - 1;
  for (std::size_t i = 0; i < num_segments; ++i) {
    finder.set_starting_point(control_points[i]);
    MeshPath segment = finder.compute_path(control_points[(i + 1) % n]);
    // A segment ends where the next one starts, so its last point is dropped to avoid doubling it.
    // Open points A B C with segments A x B and B y C give A x B y C; only the last segment keeps
    // its end. In a closed curve every segment loses its end, including the final return to A.
    const bool whole = !closed && i + 1 == num_segments;
    if (!whole && !segment.empty()) segment.pop_back();
    path.insert(path.end(), segment.begin(), segment.end());
  }
  points = path_positions(mesh, path);
}

void smooth_curve(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points, bool closed,
                  double spacing, std::vector<GePoint3<float>>& points, MeshPath& path) {
  points.clear();
  path.clear();
  // The smoother takes lists of curves, so the single curve and its bit are wrapped. With spacing
  // 0.5 the coarsest level samples at 8 and the finest at 0.5.
  const std::vector<std::vector<GePoint3<float>>> smoothed =
      smooth_curves(mesh, {control_points}, {closed}, kSmoothMaxIterations, kSmoothSearchDirections,
                    kSmoothInitialSpacingFactor * spacing, spacing);
  if (smoothed.empty() || smoothed.front().empty()) return;
  path = points_to_mesh_path(mesh, smoothed.front(), closed);
  // Read back from the path rather than copied from the smoothed samples, so the points match the
  // path entries even if their numbers differ.
  points = path_positions(mesh, path);
}

// `angle` matters only for the geodesic branch and `spacing` only for the smooth one.
void shape_curve(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points, bool closed,
                 bool geodesic, double angle, double spacing, std::vector<GePoint3<float>>& points, MeshPath& path) {
  if (geodesic)
    geodesic_curve(mesh, control_points, closed, angle, points, path);
  else
    smooth_curve(mesh, control_points, closed, spacing, points, path);
}

// ---- face scale regions

namespace {

// A directed edge whose far-side face seeds the region; u < 0: none.
struct CutEdge {
  // The direction matters: the seed is the face to the left of u -> w when the left side is
  // wanted, otherwise the one to the right.
  int u = -1;
  int w = -1;
};

// Rejects face points, indices beyond the mesh and edge parameters outside 0 to 1. A NaN parameter
// fails the comparisons and is rejected as well.
bool region_point_valid(const MeshTopology& mesh, const TriangleInterpolant& p) {
  const int nv = mesh.num_vertices();
  if (p.is_vertex()) return p.vertex() < nv;
  if (p.is_edge()) {
    return p.edge_v1() < nv && p.edge_alpha() >= 0.0 && p.edge_alpha() <= 1.0;
  }
  return false;
}

// Ends of edge {a, b} named so that q directly follows p in v's ring.
bool order_in_ring(const MeshTopology& mesh, int v, int a, int b, int& p, int& q) {
  const auto& ring = mesh.vertex_neighbours(v);
  for (int k = 0; k < static_cast<int>(ring.size()); ++k) {
    const int next = mesh.ring_next(v, k);
    // A negative result means no entry follows, so this neighbour cannot start a pair.
    if (next < 0) continue;
    if (ring[k].vertex == a && ring[next].vertex == b) { p = a; q = b; return true; }
    if (ring[k].vertex == b && ring[next].vertex == a) { p = b; q = a; return true; }
  }
  return false;
}

// Handles one step of the curve inside a triangle or along an edge, and returns the edge that
// separates the crossed triangle from the wanted side. An empty CutEdge means the step contributes
// nothing.
CutEdge cut_between(const MeshTopology& mesh, const TriangleInterpolant& prev, const TriangleInterpolant& cur,
                    bool left) {
  CutEdge cut;
  int p = -1, q = -1;
  if (prev.is_vertex() && cur.is_vertex()) {
    cut = {prev.vertex(), cur.vertex()};
  } else if (prev.is_vertex() && cur.is_edge()) {
    if (!order_in_ring(mesh, prev.vertex(), cur.edge_v0(), cur.edge_v1(), p, q)) {
      NOMO_ASSERT(false);
      return cut;
    }
    // Seen from the vertex, q is on the left and p on the right of a path that leaves through edge
    // p-q, so the cut is the triangle's edge towards that corner.
    cut = {prev.vertex(), left ? q : p};
  } else if (prev.is_edge() && cur.is_vertex()) {
    if (!order_in_ring(mesh, cur.vertex(), prev.edge_v0(), prev.edge_v1(), p, q)) {
      NOMO_ASSERT(false);
      return cut;
    }
    // The path now runs towards the vertex, so the sides swap: p is on the left.
    cut = {left ? p : q, cur.vertex()};
  } else if (prev.is_edge() && cur.is_edge()) {
    const int a = prev.edge_v0(), b = prev.edge_v1(), c = cur.edge_v0(), d = cur.edge_v1();
    int s = -1, x = -1, y = -1;
    // s is the corner shared by both edges, x the other end of the previous edge and y that of the
    // current one. The path separates s from edge x-y.
    if (a == c || a == d) { s = a; x = b; y = a == c ? d : c; }
    else if (b == c || b == d) { s = b; x = a; y = b == c ? d : c; }
    if (s < 0 || x == y) return cut;  // not two edges of one triangle
    const int k = ring_position(mesh, x, y);
    if (k < 0) return cut;
    const auto& ring = mesh.vertex_neighbours(x);
    // Edge x-y is a cut only if it lies on the wanted side. In triangle 1, 2, 3, going from edge
    // 1-2 to edge 2-3 gives s = 2, x = 1, y = 3; 2 comes just before 3 in the ring of 1, so the
    // left cut is 1 -> 3. If only s is on the wanted side, there is no edge to cut.
    const int beside = left ? mesh.ring_prev(x, k) : mesh.ring_next(x, k);
    if (beside >= 0 && ring[beside].vertex == s) cut = {x, y};
  }
  return cut;
}

}  // namespace

int ring_position(const MeshTopology& mesh, int a, int key) {
  const auto& ring = mesh.vertex_neighbours(a);
  for (int k = 0; k < static_cast<int>(ring.size()); ++k) {
    if (ring[k].vertex == key) return k;
  }
  return -1;
}

// Breadth-first fill in which face_bits holds both the seeds and the result.
void grow_face_region(const MeshTopology& mesh, const std::set<std::pair<int, int>>& cut_edges,
                      std::vector<bool>& face_bits) {
  const int nf = mesh.num_faces();
  // Existing bits are kept and missing ones read as unmarked, so a shorter or empty vector is
  // accepted.
  face_bits.resize(static_cast<std::size_t>(nf), false);
  const bool adjacency = static_cast<int>(mesh.face_neighbours().size()) == nf;
  std::vector<int> queue;
  for (int f = 0; f < nf; ++f) {
    if (face_bits[f]) queue.push_back(f);
  }
  // The queue grows during the loop, hence the index instead of an iterator. A face is marked when
  // it is queued, so it enters only once and the loop ends.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const int f = queue[head];
    const std::vector<int>& corners = mesh.face(f);
    const int s = static_cast<int>(corners.size());
    for (int i = 0; i < s; ++i) {
      const int ci = corners[i], cn = corners[(i + 1) % s];
      // A repeated corner gives an edge of no length, which has no face across it.
      if (ci == cn) continue;
      int neighbour = -1;
      if (adjacency) {
        const std::vector<int>& list = mesh.face_neighbours()[f];
        if (i < static_cast<int>(list.size())) neighbour = list[i];
      } else {
        const auto& ring = mesh.vertex_neighbours(ci);
        for (int k = 0; k < static_cast<int>(ring.size()); ++k) {
          // The ring entry of ci that names cn and f stands for this face's side of the edge; the
          // entry before it holds the face across.
          if (ring[k].vertex != cn || ring[k].face != f) continue;
          const int before = mesh.ring_prev(ci, k);
          if (before >= 0) neighbour = ring[before].face;
          break;
        }
      }
      if (neighbour < 0 || neighbour >= nf || face_bits[neighbour]) continue;
      // The cut blocks this edge only. The neighbour can still be reached over another of its
      // edges that is not cut.
      if (cut_edges.count({std::min(ci, cn), std::max(ci, cn)})) continue;
      face_bits[neighbour] = true;
      queue.push_back(neighbour);
    }
  }
}

// Walks the curve once to collect cut edges and seed faces on the chosen side, then lets
// grow_face_region fill from the seeds up to the cuts.
std::vector<bool> faces_beside_curve(const MeshTopology& mesh, const MeshPath& curve, bool left) {
  std::vector<bool> face_bits(static_cast<std::size_t>(mesh.num_faces()), false);
  std::set<std::pair<int, int>> cut_edges;
  // Face points are skipped; the first valid point closes the loop.
  std::vector<const TriangleInterpolant*> walk;
  const TriangleInterpolant* first_valid = nullptr;
  for (const TriangleInterpolant& p : curve) {
    if (p.is_triangle()) continue;
    walk.push_back(&p);
    if (!first_valid && region_point_valid(mesh, p)) first_valid = &p;
  }
  if (!first_valid) return face_bits;
  // Points P0 P1 P2 thus give the steps P0-P1, P1-P2 and P2-P0.
  walk.push_back(first_valid);
  for (std::size_t i = 1; i < walk.size(); ++i) {
    const TriangleInterpolant& prev = *walk[i - 1];
    const TriangleInterpolant& cur = *walk[i];
    if (!region_point_valid(mesh, prev) || !region_point_valid(mesh, cur)) continue;
    const CutEdge cut = cut_between(mesh, prev, cur, left);
    // Also skips the zero-length closing step of a curve that already repeats its first vertex.
    if (cut.u < 0 || cut.w < 0 || cut.u == cut.w) continue;
    // Recorded before the seed is looked up, so the edge stops the growth even when no face lies
    // beyond it.
    cut_edges.insert({std::min(cut.u, cut.w), std::max(cut.u, cut.w)});
    const int k = ring_position(mesh, cut.u, cut.w);
    if (k < 0) continue;
    const auto& ring = mesh.vertex_neighbours(cut.u);
    // The entry for w in the ring of u holds the face to the left of u -> w, and the entry before
    // it the face to the right.
    int seed = ring[k].face;
    if (!left) {
      const int before = mesh.ring_prev(cut.u, k);
      seed = before >= 0 ? ring[before].face : -1;
    }
    if (seed >= 0 && seed < mesh.num_faces()) face_bits[seed] = true;
  }
  // Growing has to wait until all cuts are known; started earlier, it could spread over an edge
  // that a later step cuts.
  grow_face_region(mesh, cut_edges, face_bits);
  return face_bits;
}

std::vector<std::pair<float, float>> compute_face_scale_factors(
    const MeshTopology& mesh, const std::vector<std::pair<float, float>>& face_scale_factors,
    const std::vector<MeshPath>& region_curves, const std::vector<bool>& enabled, const std::vector<bool>& side,
    const std::vector<std::pair<float, float>>& factor_pairs) {
  const std::size_t num_faces = static_cast<std::size_t>(mesh.num_faces());
  std::vector<std::pair<float, float>> factors(num_faces, {1.0f, 1.0f});
  if (!face_scale_factors.empty()) {
    Message::assert_condition(face_scale_factors.size() == num_faces, "size(face_scale_factors) == num_faces",
                              __FILE__, __LINE__);
    // Tested again after the assertion, so a list of the wrong length is not used and the factors
    // stay (1, 1).
    if (face_scale_factors.size() == num_faces) factors = face_scale_factors;
  }
  for (std::size_t i = 0; i < region_curves.size(); ++i) {
    if (!closed_bit(enabled, i) || i >= factor_pairs.size()) continue;
    const std::vector<bool> region = faces_beside_curve(mesh, region_curves[i], !closed_bit(side, i));
    for (std::size_t f = 0; f < num_faces; ++f) {
      // The pair replaces the face's value and is not multiplied with it: a face at (2, 2) in a
      // region of (0.5, 0.5) ends at (0.5, 0.5).
      if (region[f]) factors[f] = factor_pairs[i];
    }
  }
  return factors;
}

}  // namespace RetopologyProxy
}  // namespace Nomo
