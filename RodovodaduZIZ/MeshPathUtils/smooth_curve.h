// smooth_curve: turns rough curves given by control points into smooth
// curves lying on a triangle surface.
//
// Per curve: the control points are projected onto the surface; the curve
// is sampled at the initial spacing along the mesh-edge paths between
// consecutive control points; then, level by level, the free samples move
// over the surface (pattern search with straight surface walks in K
// directions) to lower the discrete bending energy
//   sum over interior entries i of |q_i - (q_(i-1) + q_(i+1)) / 2|^2,
// and the curve is resampled at half the spacing, down to the final
// spacing. Control points never move; the result is a dense list of 3-D
// points on the surface, in curve order (a closed curve does not repeat its
// first point).
//
// Input: a mesh of triangles (deleted faces allowed) with up-to-date
// neighbour rings; a face tree (build_bvh) makes the many closest-point
// projections fast. Spacings in mesh units, finite and > 0.
// Cost: per level, at most `max_sweeps` sweeps of E x K surface walks (E
// samples); a level stops early once every free sample's step is below 1e-6.
// Threads: the samples of a sweep are spread over OpenMP threads; the result
// does not depend on the thread count. The mesh is only read, so several
// calls may run at once on one unchanging mesh.
#pragma once

#include <vector>

#include "Math/ge_point.h"
#include "Mesh/mesh_topology.h"
#include "Mesh/triangle_interpolant.h"

namespace Nomo {

// The most probe directions a sweep may use.
constexpr int MAX_SEARCH_DIRECTIONS = 16;

// One smoothed curve per input curve, in order. `closed` holds one bit per
// curve (a missing bit is reported and read as open). `max_sweeps` bounds
// the sweeps per level (<= 0: the sampled curves, unsmoothed);
// `num_search_directions` (at most MAX_SEARCH_DIRECTIONS, reported by an
// assertion and clamped above) is the number of probe directions K.
// Non-finite control points are reported and left out. A curve gives an
// empty list when it cannot be projected (a mesh without faces), when the
// mesh holds a face that is not a triangle, when a spacing is not finite and
// positive, or when its sample count would pass 10 million (all reported).
std::vector<std::vector<GePoint3<float>>> smooth_curves(const MeshTopology& mesh,
                                                        const std::vector<std::vector<GePoint3<float>>>& curves,
                                                        const std::vector<bool>& closed, int max_sweeps,
                                                        int num_search_directions, double initial_spacing,
                                                        double final_spacing);

// ---- the steps, for callers that drive them one by one

// A curve under smoothing: surface positions (face positions) and per entry
// whether it is a control point. The first entry is always one.
struct WorkingCurve {
  std::vector<TriangleInterpolant> positions;
  std::vector<bool> fixed;
};

// The closest surface point of each control point; false (after the
// projection assertion) when the mesh has no face to project onto.
bool project_curve_points(const MeshTopology& mesh, const std::vector<GePoint3<float>>& points,
                          std::vector<GePoint3<float>>& projected);

// Smooths one curve of projected control points (see smooth_curves).
std::vector<GePoint3<float>> smooth_surface_curve(const MeshTopology& mesh,
                                                  const std::vector<GePoint3<float>>& control_points, bool closed,
                                                  double initial_spacing, double final_spacing,
                                                  int num_search_directions, int max_sweeps);

// Samples at `spacing` along the edge path between consecutive control
// points (and from the last back to the first when closed), counted from each
// span's start; every control point but a closed curve's repeated first is
// a fixed entry. A span with no edge path gets no samples.
WorkingCurve sample_curve(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points, bool closed,
                          double spacing);

// Between consecutive fixed entries, m - 1 evenly spaced samples along the
// old polyline, m = max(1, round(span length / spacing)); fixed entries are
// kept as they are.
WorkingCurve resample_curve(const MeshTopology& mesh, const WorkingCurve& curve, bool closed, double spacing);

// Moves the free entries in place to lower the bending energy: at most
// `max_sweeps` sweeps, each entry starting with step `initial_step`.
void optimize_curve(const MeshTopology& mesh, WorkingCurve& curve, bool closed, double initial_step,
                    int num_search_directions, int max_sweeps);

// The bending energy of a polyline (closed: indices wrap; open: no term at
// the two ends), in double.
double bending_energy(const std::vector<GePoint3<float>>& points, bool closed);

}  // namespace Nomo
