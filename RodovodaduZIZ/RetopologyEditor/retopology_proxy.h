// retopology_proxy: the stateless operations behind the editor's jobs: the
// decimated proxy with its on-disk cache, guide curves carried onto it, the
// cross field with guide curves, and the quads computed and placed onto the
// full-resolution input. Every operation works only on its arguments, which
// the caller owns; any thread may call them on arguments nobody else uses.
//
// Meshes are triangle meshes with up-to-date neighbour rings unless said
// otherwise; curves are surface paths (MeshPath) on the mesh named, with one
// closed bit per curve (a missing bit reads as open). Interrupters may be
// null. Engine failures come back as the engine's Result (code 3).
//
// Proxy cache: the files are <folder>/<decimation_cache_name>.cache and
// .obj. The name is "decimation_%08x_%d" of an unsigned wrapping sum of the
// source's vertex slots, face slots and every face's vertex indices, and the
// target. An empty folder means no cache: the proxy is decimated in memory
// and no file is read or written.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Decimation/mesh_decimation_mapping.h"
#include "Mesh/mesh_topology.h"
#include "MeshPathUtils/mesh_path_tools.h"
#include "Programming/interrupter.h"
#include "RetopologyEngines/retopology_engine_base.h"

namespace Nomo {
namespace RetopologyProxy {

using Result = RetopologyEngineBase::Result;
using Cross = RetopologyEngineBase::Cross;
using Singularity = RetopologyEngineBase::Singularity;

// ---- the proxy

std::string decimation_cache_name(const MeshTopology& source, int target_num_triangles);

// "%d:%02d" of a duration in seconds, rounded to whole seconds (negative or
// not finite: 0:00).
std::string elapsed_text(double seconds);

// Decimates `source` to `target_num_triangles` (asserted below the source's
// face count) through the cache in `cache_folder`, fills `proxy` (with its
// face tree of 5 faces per leaf and vertex normals) and `mapping`, and prints
// "Proxy <cache path> : <faces> triangles in m:ss      [From cache]" (empty
// tag after a decimation). False only when an interrupt was requested;
// cache problems are never errors.
bool create_proxy(const MeshTopology& source, int target_num_triangles, const std::string& cache_folder,
                  Interrupter* interrupter, MeshTopology& proxy, MeshDecimationMapping& mapping);

// Guide curves on the source become surface paths on `proxy`. An open curve
// whose last point repeats its first becomes closed without the repeat;
// curves that end with fewer than 2 points are dropped with their bits.
void remap_curves_to_proxy(const MeshTopology& proxy, const MeshDecimationMapping& mapping,
                           const std::vector<MeshPath>& curves, const std::vector<bool>& closed,
                           std::vector<MeshPath>& proxy_curves, std::vector<bool>& proxy_closed);

// ---- the cross field with guide curves

// Cuts `curves` into a copy of `mesh` (its vertices first, same indices);
// `curve_vertices` gets each curve as a chain of the copy's vertices (a
// closed one repeats its first vertex), `face_map` per face of the copy the
// face of `mesh` it lies in. No curves (an empty list or an empty first
// curve): every output stays empty.
void build_curve_subdivided_mesh(const MeshTopology& mesh, const std::vector<MeshPath>& curves,
                                 const std::vector<bool>& closed, MeshTopology& curve_subdivided_mesh,
                                 std::vector<std::vector<int>>& curve_vertices, std::vector<int>& face_map);

// The engine call order: set_input_mesh, set_curves (only with curves),
// set_singularity_moves (only with moves), compute_cross_field.
Result compute_engine_cross_field(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                                  const MeshTopology& engine_mesh, const std::vector<std::vector<int>>& curve_vertices,
                                  const std::vector<int>& move_sources, const std::vector<int>& move_targets);

// The cross field on `mesh` following the guide curves and, when switched
// on, the hard edges, UV seams and smoothing-group boundaries (each edge a
// two-vertex chain, smaller index first, after the guide curves). Outputs:
// the face map (empty without guide curves), one orthonormalised cross per
// face of `mesh`, and the singularities at vertices of `mesh`.
Result compute_cross_field_with_curves(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                                       const MeshTopology& mesh, const std::vector<MeshPath>& curves,
                                       const std::vector<bool>& closed, bool use_smoothing_group_curves,
                                       bool use_uv_seam_curves, bool use_hard_edges,
                                       const std::vector<int>& move_sources, const std::vector<int>& move_targets,
                                       Interrupter* interrupter, std::vector<int>& face_map,
                                       std::vector<Cross>& cross_field, std::vector<Singularity>& singularities);

// remap_curves_to_proxy, then compute_cross_field_with_curves on the proxy.
Result compute_cross_field_on_proxy(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                                    const MeshTopology& proxy, const MeshDecimationMapping& mapping,
                                    const std::vector<MeshPath>& source_curves, const std::vector<bool>& closed,
                                    bool use_smoothing_group_curves, bool use_uv_seam_curves, bool use_hard_edges,
                                    const std::vector<int>& move_sources, const std::vector<int>& move_targets,
                                    Interrupter* interrupter, std::vector<int>& face_map,
                                    std::vector<Cross>& cross_field, std::vector<Singularity>& singularities);

// ---- quads

// The engine's quads from its computed cross field (asserted).
Result compute_quads_on_input(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                              const std::vector<int>& face_index, Interrupter* interrupter, MeshTopology& quads);

// The same with a clone of `parameters` converted to the proxy first.
Result compute_quads_on_proxy(RetopologyEngineBase& engine, const MeshTopology& source,
                              const MeshDecimationMapping& mapping, const RetopologyEngineBase::Parameters& parameters,
                              const std::vector<int>& face_index, Interrupter* interrupter, MeshTopology& quads);

// The subdivision factor whose square is nearest to requested / quad faces
// (integer division; at least 1).
int quad_subdivision_factor(int requested_num_faces, int num_quad_faces);

// Subdivides `quads` by quad_subdivision_factor and maps the result onto
// `source` (through the proxy when `use_proxy`; its face tree must exist),
// holding the original quad vertices. False when the quad mesh has no faces,
// or the mapping fails or is interrupted.
bool subdivide_quads_and_remap(const MeshTopology& source, bool use_proxy, const MeshTopology& proxy,
                               const MeshDecimationMapping& mapping, const MeshTopology& quads,
                               int requested_num_faces, Interrupter* interrupter, MeshTopology& output,
                               int& quad_subdiv_factor);

// ---- curve shaping
//
// Control points drawn on `mesh` (triangles, rings up to date) become a
// surface path `path` and its 3-D points `points` (one per entry). Both
// outputs are emptied first. Runs on the caller's thread; reads the mesh.

// geodesic_curve when `geodesic`, else smooth_curve.
void shape_curve(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points, bool closed,
                 bool geodesic, double angle, double spacing, std::vector<GePoint3<float>>& points, MeshPath& path);

// Consecutive control points joined by edge paths that favour edges of
// dihedral angle `angle` (degrees, >= 0, weight 10); a closed curve also
// joins the last point to the first and does not repeat its start. One
// control point: the closed line of edges of at least `angle` through its
// nearest vertex (end not repeated), empty when that line is not a loop.
void geodesic_curve(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points, bool closed,
                    double angle, std::vector<GePoint3<float>>& points, MeshPath& path);

// A smooth curve fitted through the control points, sampled at 16, 8, 4, 2
// and finally 1 times `spacing` (at most 100000 sweeps a level, 8 probe
// directions). Empty when the curve cannot be smoothed.
void smooth_curve(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points, bool closed,
                  double spacing, std::vector<GePoint3<float>>& points, MeshPath& path);

// The 3-D point of every path position (an invalid one is asserted and gives the origin).
std::vector<GePoint3<float>> path_positions(const MeshTopology& mesh, const MeshPath& path);

// ---- face scale regions
//
// One pair of target edge-length scale factors per face of `mesh` (rings up
// to date): `face_scale_factors` (empty: (1, 1) everywhere; otherwise one per
// face, asserted) with the pair of every enabled region curve given to the
// faces entirely on its chosen side (side bit set: right of the curve, clear:
// left). Later curves win where regions overlap. Missing bits read as clear;
// an enabled curve without a factor pair is skipped. O(faces) per curve.
std::vector<std::pair<float, float>> compute_face_scale_factors(
    const MeshTopology& mesh, const std::vector<std::pair<float, float>>& face_scale_factors,
    const std::vector<MeshPath>& region_curves, const std::vector<bool>& enabled, const std::vector<bool>& side,
    const std::vector<std::pair<float, float>>& factor_pairs);

// The faces lying entirely on one side (`left`, else right) of the closed
// curve, the faces it passes through excluded; one bit per face slot.
// Consecutive points that are not neighbours as expected are the assertion
// "false" and cut nothing.
std::vector<bool> faces_beside_curve(const MeshTopology& mesh, const MeshPath& curve, bool left);

// Grows the marked faces over shared edges not in `cut_edges` (pairs with the
// smaller index first), through the face adjacency when it is present, else
// through the rings.
void grow_face_region(const MeshTopology& mesh, const std::set<std::pair<int, int>>& cut_edges,
                      std::vector<bool>& face_bits);

// Position of `key` in a's neighbour ring, -1 when absent.
int ring_position(const MeshTopology& mesh, int a, int key);

}  // namespace RetopologyProxy
}  // namespace Nomo
