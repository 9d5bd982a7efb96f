/*
 * Smooths each curve from coarse to fine, holding it as surface positions with a parallel list of
 * fixed flags. smooth_curves checks the mesh, leaves out non-finite points and projects the rest;
 * smooth_surface_curve then samples the curve and alternates optimize_curve with resample_curve
 * until the final spacing is reached. Within a level, CurveOptimizer moves a free entry to the
 * best of several probe points, judged only by the energy terms that contain it. Its sweeps run in
 * interleaved passes, so no thread writes an entry that another one is reading. An empty
 * WorkingCurve stands for a dropped curve, and the later steps pass it through as an empty result.
 */
#include "smooth_curve.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <omp.h>
#include <utility>

#include "GeodesicDistance/geodesic_distance.h"
#include "Programming/message.h"
#include "mesh_path_tools.h"

namespace Nomo {

using TI = TriangleInterpolant;

namespace {

using V3 = GeVector3<double>;

// Fractions of the mesh's length scale (its bounding box diagonal).
constexpr double kSnapTolerance = 1.0e-4;
// Ends a level: on a mesh with length scale 10, optimisation stops once the largest free step is
// below 1e-5.
constexpr double kSmallestStep = 1.0e-6;
// A plain count, not a fraction of the length scale. It is compared with an estimate before
// samples are added, so a tiny spacing is refused before it fills memory.
constexpr double kMaxSamples = 1.0e7;
constexpr double kPi = 3.14159265358979323846;
// Each thread of a pass gets at least this many entries (same result at any
// thread count; on short passes waking threads costs more than the walks).
constexpr int kEntriesPerThread = 16;

// Points are stored in float, but sums and energies are formed in double, because the energy
// differences between probes can be far smaller than the coordinates.
V3 widen(const GePoint3<float>& p) { return V3(p.x, p.y, p.z); }

bool finite(const GePoint3<float>& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// a + t (b - a), rounded to float.
GePoint3<float> lerp(const GePoint3<float>& a, const GePoint3<float>& b, double t) {
  const V3 p = widen(a) + (widen(b) - widen(a)) * t;
  return GePoint3<float>(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
}

bool too_many_samples(double count) {
  if (!(count > kMaxSamples)) return false;
  Message::print_error("smooth_curve: the spacing asks for more than %.0f samples on one curve; the curve is dropped\n",
                       kMaxSamples);
  return true;
}

// Both lists grow together here; resample_curve and optimize_curve reject a curve whose lists
// differ in length.
void append(WorkingCurve& curve, const TI& position, bool fixed) {
  curve.positions.push_back(position);
  curve.fixed.push_back(fixed);
}

std::vector<GePoint3<float>> points_of(const MeshTopology& mesh, const WorkingCurve& curve) {
  std::vector<GePoint3<float>> points(curve.positions.size());
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = curve.positions[i].get_position(mesh);
  return points;
}

// Search state of one entry, kept from sweep to sweep: its current probe distance and the
// improving moves in a row since that distance last changed.
struct PointStep {
  double step = 0.0;
  int successes = 0;
};

// One pattern-search state over a working curve; optimise() moves entry b
// and reads only entries b - 2 .. b + 2.
class CurveOptimizer {
 public:
  // Keeps references to the mesh and the curve, so both must outlive the optimizer, and the curve
  // must not change length meanwhile: _n, _points and _steps are sized once, here.
  CurveOptimizer(const MeshTopology& mesh, WorkingCurve& curve, bool closed, double initial_step, int num_directions)
      : _mesh(mesh),
        _curve(curve),
        _closed(closed),
        _n(static_cast<int>(curve.positions.size())),
        _points(points_of(mesh, curve)),
        _steps(curve.positions.size(), PointStep{initial_step, 0}) {
    // Evenly spaced unit directions: four of them give about (1,0), (0,1), (-1,0) and (0,-1). With
    // zero directions the list stays empty and no entry can move.
    for (int k = 0; k < num_directions; ++k) {
      const double angle = 2.0 * kPi * k / num_directions;
      _directions.emplace_back(std::cos(angle), std::sin(angle));
    }
  }

  bool has_free_entry() const {
    for (int i = 0; i < _n; ++i)
      if (!_curve.fixed[i]) return true;
    return false;
  }

  // Fixed entries are left out because their step never shrinks from the initial value and would
  // keep optimize_curve from stopping early.
  double largest_free_step() const {
    double largest = 0.0;
    for (int i = 0; i < _n; ++i)
      if (!_curve.fixed[i]) largest = std::max(largest, _steps[i].step);
    return largest;
  }

  // Three passes of entries three apart, each pass in parallel. A closed
  // curve's last entry reads entry 0 across the seam: it runs alone after
  // the passes, and so does E - 2 when E = 2 (mod 3) puts it in entry 0's pass.
  void sweep() {
    // Extends the passes to the last entry of an open curve. With 7 entries, an open curve gets
    // passes of 3, 2 and 2; a closed one gets 2, 2 and 2, leaving entry 6 for the end.
    const int open = _closed ? 0 : 1;
    // With 8 closed entries, pass 0 would hold 0, 3 and 6, yet 0 reads 6 (two back across the
    // seam) and 6 reads 0. The lower bound of 5 matters for 2 entries, where _n - 2 is entry 0
    // itself and must not be skipped.
    const bool seam_pair = _closed && _n >= 5 && _n % 3 == 2;
    for (int c = 0; c < 3; ++c) {
      const int count = (_n + open - c + 1) / 3;
      std::exception_ptr failure;
      // The count is that of one pass, not of the curve: 47 entries give two threads, and fewer
      // than 32 run serially.
      const int threads = std::max(1, std::min(omp_get_max_threads(), count / kEntriesPerThread));
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
      for (int i = 0; i < count; ++i) {
        const int b = 3 * i + c;
        if (seam_pair && b == _n - 2) continue;
        // A throwing assertion must not leave the parallel region.
        try {
          optimize(b);
        } catch (...) {
#pragma omp critical(nomo_smooth_curve_failure)
          // Only the first exception of a pass is kept; the remaining iterations still run.
          if (!failure) failure = std::current_exception();
        }
      }
      // Rethrown on the calling thread once the loop has joined, so the later passes do not start.
      if (failure) std::rethrow_exception(failure);
    }
    if (seam_pair) optimize(_n - 2);
    // Comes after the seam pair because entries _n - 2 and _n - 1 read each other.
    if (_closed && _n > 0) optimize(_n - 1);
  }

 private:
  // The second remainder is needed because % keeps the sign in C++: with _n = 5, -1 % 5 is -1, and
  // adding 5 gives 4.
  int wrap(int i) const { return (i % _n + _n) % _n; }

  // One pattern-search step for entry b. It reads neighbours from _points, writes only b's own
  // position, point and step, and leaves fixed entries untouched.
  void optimize(int b) {
    if (_curve.fixed[b]) return;
    // Terms of the energy that hold q_b, as w |X|^2 + L.X for a trial X.
    double w = 0.0;
    V3 L;
    int terms[3], num_terms = 0;
    for (int i = b - 1; i <= b + 1; ++i) {
      int t = i;
      if (_closed) {
        t = wrap(i);
      } else if (i < 1 || i > _n - 2) {
        // An open curve has no energy term centred on either end, the same rule as in
        // bending_energy.
        continue;
      }
      // On a closed curve of two entries, b - 1 and b + 1 wrap to the same index; without this
      // test that term would count twice.
      if (std::find(terms, terms + num_terms, t) != terms + num_terms) continue;
      terms[num_terms++] = t;
      const int before = _closed ? wrap(t - 1) : t - 1, after = _closed ? wrap(t + 1) : t + 1;
      // q_t - (q_before + q_after) / 2 = alpha X + r.
      double alpha = 0.0;
      V3 r;
      // Weights are added up rather than assigned, since before and after can be the same entry:
      // with two closed entries, the term centred on the other one gives alpha = -0.5 - 0.5 = -1.
      for (const auto& [index, weight] : {std::pair(t, 1.0), std::pair(before, -0.5), std::pair(after, -0.5)}) {
        if (index == b)
          alpha += weight;
        else
          r += widen(_points[index]) * weight;
      }
      // Expanding |alpha X + r|^2 gives alpha^2 |X|^2 + 2 alpha r.X + |r|^2. With all three terms
      // present and distinct, w is 0.25 + 1 + 0.25 = 1.5; entry 1 of an open curve of four or more
      // lacks the first term and gets 1.25.
      w += alpha * alpha;
      L += r * (2.0 * alpha);
    }
    // The constant |r|^2 is left out, so values can be compared with one another for this entry
    // but are not energies and may be negative.
    auto value = [&](const GePoint3<float>& X) {
      const V3 x = widen(X);
      return w * x.length_squared() + L.dot(x);
    };

    PointStep& state = _steps[b];
    double best_value = value(_points[b]);
    // Stays INVALID until a probe improves; the test after the loop relies on a
    // default-constructed position having that type.
    TI best;
    GePoint3<float> best_point;
    for (const auto& [dx, dy] : _directions) {
      // All probes start from the entry's old position, which is replaced only after the loop, so
      // the best of the directions wins rather than the first that improves.
      const TI candidate = walk_on_surface(_mesh, _curve.positions[b], dx, dy, state.step);
      if (candidate.type() == TI::INVALID) continue;
      const GePoint3<float> X = candidate.get_position(_mesh);
      const double e = value(X);
      // Strict comparison: a probe that merely ties is no success, so on a flat stretch the step
      // shrinks instead of the entry drifting.
      if (e < best_value) {
        best_value = e;
        best = candidate;
        best_point = X;
      }
    }
    if (best.type() != TI::INVALID) {
      // Position and cached point must change together, because the neighbours' energy terms read
      // _points while the next walk starts from positions.
      _curve.positions[b] = best;
      _points[b] = best_point;
      // Two improving sweeps in a row double the step and a failed one halves it: from 0.25, two
      // successes give 0.5, and a failure then gives 0.25 again.
      if (++state.successes == 2) {
        state.successes = 0;
        state.step *= 2.0;
      }
    } else {
      state.successes = 0;
      state.step *= 0.5;
    }
  }

  const MeshTopology& _mesh;
  WorkingCurve& _curve;
  const bool _closed;
  const int _n;
  std::vector<GePoint3<float>> _points;
  std::vector<PointStep> _steps;
  std::vector<std::pair<double, double>> _directions;
};

// The closest surface point of p as a position, snapped to a vertex or side
// within `snap` (mesh units).
TI snap_to_mesh(const MeshTopology& mesh, const GePoint3<float>& p, double snap) {
  int f, k;
  GePoint3<float> closest;
  GeVector3<float> normal;
  float uv[2];
  // A negative return means that no face was found; the radius of 1e30 is meant to take in the
  // whole mesh.
  if (mesh.find_closest_point(p, 1.0e30, f, k, closest, normal, uv) < 0.0) return TI::invalid();
  const std::vector<int>& F = mesh.face(f);
  // Sub-triangle k of the face as a fan around its first corner; for a triangle k is 0 and the
  // corners are F[0], F[1], F[2].
  const int a = F[0], b = F[k + 1], c = F[k + 2];
  return snap_point_to_position(a, b, c, mesh.vertex(a), mesh.vertex(b), mesh.vertex(c), f, uv[0], uv[1], p, snap);
}

}  // namespace

// All or nothing: one failed projection clears the output, so a true result always has one
// projected point per input point, in the same order.
bool project_curve_points(const MeshTopology& mesh, const std::vector<GePoint3<float>>& points,
                          std::vector<GePoint3<float>>& projected) {
  projected.assign(points.size(), GePoint3<float>());
  for (std::size_t i = 0; i < points.size(); ++i) {
    int poly_index, sub_index;
    GeVector3<float> normal;
    float uv[2];
    const bool found = mesh.find_closest_point(points[i], 1.0e30, poly_index, sub_index, projected[i], normal, uv) >= 0.0;
    Message::assert_condition(
        found, "mesh.find_closest_point(points[i], 1.0e30, poly_index, sub_index, projected[i], normal, uv) >= 0.0",
        __FILE__, __LINE__);
    if (!found) {
      projected.clear();
      return false;
    }
  }
  return true;
}

WorkingCurve sample_curve(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points, bool closed,
                          double spacing) {
  WorkingCurve curve;
  const int n = static_cast<int>(control_points.size());
  if (n == 0 || !(spacing > 0.0)) return curve;
  const TI first = project_to_triangle_interpolant(mesh, control_points[0]);
  if (first.type() == TI::INVALID) return curve;
  // Entry 0 is a face position like the later entries. The route below starts instead from a
  // separate, snapped position, which can be a vertex or a side.
  append(curve, first, true);

  const double snap = kSnapTolerance * Geodesic::mesh_length_scale(mesh);
  TI prev = snap_to_mesh(mesh, control_points[0], snap);
  // A closed curve has one span more, from the last control point back to the first; i % n wraps
  // to reach it.
  const int spans = closed ? n : n - 1;
  for (int i = 1; i <= spans; ++i) {
    const TI cur = snap_to_mesh(mesh, control_points[i % n], snap);
    const MeshPath route = edge_path_between(mesh, prev, cur);
    std::vector<GePoint3<float>> points(route.size());
    double length = 0.0;
    for (std::size_t k = 0; k < route.size(); ++k) {
      points[k] = route[k].get_position(mesh);
      if (k > 0) length += static_cast<double>((points[k] - points[k - 1]).length());
    }
    // Tested per span, against the entries so far plus those this span would add, yet a failure
    // drops the whole curve and not just the span.
    if (too_many_samples(static_cast<double>(curve.positions.size()) + length / spacing)) return WorkingCurve();

    // Carries distance over the corners of the route. With spacing 1 and two segments of 0.75, the
    // first leaves o = 0.75 and the second gets a sample 0.25 along it. It stays below spacing, so
    // the division by rest further down is reached only with rest above zero.
    double o = 0.0;  // walked since the last sample or the span's start
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      const GePoint3<float>& A = points[k];
      const GePoint3<float>& B = points[k + 1];
      const double segment = static_cast<double>((B - A).length());
      double u = 0.0;  // where on this segment the last sample sits
      for (;;) {
        const double rest = (1.0 - u) * segment;
        if (spacing > o + rest) {
          o += rest;
          break;
        }
        // The missing distance as a fraction of what is left of the segment, not of the whole
        // segment; the next line turns it into a position on the whole.
        const double lambda = std::min((spacing - o) / rest, 1.0);
        double next_u = u + lambda * (1.0 - u);
        Message::assert_condition(next_u <= 1.0, "next_u <= 1.0", __FILE__, __LINE__);
        next_u = std::min(next_u, 1.0);
        if (!(next_u > u)) break;  // a step below rounding: the segment is used up
        u = next_u;
        append(curve, project_to_triangle_interpolant(mesh, lerp(A, B, u)), false);
        o = 0.0;
      }
    }
    // The closing span ends at control point 0, which is already entry 0, so nothing is appended
    // for it.
    if (i < n) append(curve, project_to_triangle_interpolant(mesh, control_points[i]), true);
    prev = cur;
  }
  return curve;
}

WorkingCurve resample_curve(const MeshTopology& mesh, const WorkingCurve& curve, bool closed, double spacing) {
  const int num_input = static_cast<int>(curve.positions.size());
  if (num_input == 0 || curve.fixed.size() != curve.positions.size() || !(spacing > 0.0)) {
    if (num_input > 0) Message::print_error("smooth_curve: a working curve to resample is not sound; dropped\n");
    return WorkingCurve();
  }
  // Span borders: each pair of neighbouring indices encloses one stretch of free entries to be
  // spaced anew.
  std::vector<int> cvs_indices;
  for (int i = 0; i < num_input; ++i)
    if (curve.fixed[i]) cvs_indices.push_back(i);
  Message::assert_condition(!cvs_indices.empty() && cvs_indices[0] == 0, "cvs_indices[0] == 0", __FILE__, __LINE__);
  if (cvs_indices.empty() || cvs_indices[0] != 0) cvs_indices.insert(cvs_indices.begin(), 0);
  if (closed) {
    // A virtual border one past the end closes the loop: points wrap to entry 0 through the
    // remainder, and cumulative_distance has one extra element for it.
    cvs_indices.push_back(num_input);
  } else if (cvs_indices.back() != num_input - 1) {
    // An open curve ends at a control point; keep its last entry all the same.
    NOMO_ASSERT(curve.fixed[num_input - 1]);
    cvs_indices.push_back(num_input - 1);
  }

  const std::vector<GePoint3<float>> P = points_of(mesh, curve);
  // Element i is the length from entry 0 to entry i along the polyline. The last one includes the
  // closing segment for an open curve too, but there only the size estimate reads it.
  std::vector<double> cumulative_distance(num_input + 1, 0.0);
  for (int i = 1; i <= num_input; ++i)
    cumulative_distance[i] =
        cumulative_distance[i - 1] + static_cast<double>((P[i % num_input] - P[i - 1]).length());
  // An upper estimate: rounding, or the minimum of one, adds at most one interval per span, and
  // there are no more spans than entries.
  if (too_many_samples(cumulative_distance[num_input] / spacing + num_input)) return WorkingCurve();

  WorkingCurve out;
  append(out, curve.positions[0], true);
  for (std::size_t c = 0; c + 1 < cvs_indices.size(); ++c) {
    const int a = cvs_indices[c], b = cvs_indices[c + 1];
    const double delta = cumulative_distance[b] - cumulative_distance[a];
    // Rounding to whole intervals keeps the spacing even within a span. Length 10 at spacing 4
    // gives 2.5, rounded to m = 3, so samples lie at 3.33 and 6.67; a span shorter than half the
    // spacing gets m = 1 and no samples.
    const long long m = std::max(1LL, std::llround(delta / spacing));
    // Moves only forward, since targets grow with j, so a span is scanned once. Stopping at b - 1
    // keeps the segment from k to k + 1 inside the span.
    int k = a;
    for (long long j = 1; j < m; ++j) {
      const double target_length = cumulative_distance[a] + (static_cast<double>(j) / static_cast<double>(m)) * delta;
      while (k + 1 < b && cumulative_distance[k + 1] <= target_length) ++k;
      const int src_index = k;
      Message::assert_condition(src_index < num_input, "src_index < num_input", __FILE__, __LINE__);
      Message::assert_condition(cumulative_distance[src_index] <= target_length &&
                                    target_length <= cumulative_distance[src_index + 1],
                                "cumulative_distance[src_index] <= target_length && target_length <= "
                                "cumulative_distance[src_index+1]",
                                __FILE__, __LINE__);
      const double length = cumulative_distance[k + 1] - cumulative_distance[k];
      // Coincident neighbours make a segment of zero length; the sample then takes its start
      // instead of dividing by zero.
      const double f = length > 0.0 ? std::clamp((target_length - cumulative_distance[k]) / length, 0.0, 1.0) : 0.0;
      append(out, project_to_triangle_interpolant(mesh, lerp(P[k], P[(k + 1) % num_input], f)), false);
    }
    if (b < num_input) {
      const int cvs_index_1 = b;
      Message::assert_condition(cvs_index_1 < num_input, "cvs_index_1 < num_input", __FILE__, __LINE__);
      append(out, curve.positions[b], true);
    }
  }
  return out;
}

void optimize_curve(const MeshTopology& mesh, WorkingCurve& curve, bool closed, double initial_step,
                    int num_search_directions, int max_sweeps) {
  if (curve.positions.empty() || curve.fixed.size() != curve.positions.size()) return;
  Message::assert_condition(num_search_directions <= MAX_SEARCH_DIRECTIONS,
                            "num_search_directions <= MAX_SEARCH_DIRECTIONS", __FILE__, __LINE__);
  // The code goes on with a usable count if the assertion returns. A negative count becomes 0:
  // nothing moves, and the steps halve until the level ends.
  const int directions = std::clamp(num_search_directions, 0, MAX_SEARCH_DIRECTIONS);
  CurveOptimizer optimizer(mesh, curve, closed, initial_step, directions);
  if (!optimizer.has_free_entry()) return;
  const double smallest_step = kSmallestStep * Geodesic::mesh_length_scale(mesh);
  for (int sweep = 0; sweep < max_sweeps; ++sweep) {
    if (optimizer.largest_free_step() < smallest_step) break;
    optimizer.sweep();
  }
}

std::vector<GePoint3<float>> smooth_surface_curve(const MeshTopology& mesh,
                                                  const std::vector<GePoint3<float>>& control_points, bool closed,
                                                  double initial_spacing, double final_spacing,
                                                  int num_search_directions, int max_sweeps) {
  if (!(initial_spacing > 0.0) || !(final_spacing > 0.0) || !std::isfinite(initial_spacing) ||
      !std::isfinite(final_spacing)) {
    Message::print_error("smooth_curve: spacings %g and %g must be finite and positive\n", initial_spacing,
                         final_spacing);
    return {};
  }
  double s = initial_spacing;
  WorkingCurve curve = sample_curve(mesh, control_points, closed, s);
  optimize_curve(mesh, curve, closed, s * 0.25, num_search_directions, max_sweeps);
  // From 1.0 down to 0.3 the levels are 1.0, 0.5 and 0.3, with first steps 0.25, 0.125 and 0.075.
  // The max makes the last level hit final_spacing exactly, which ends the loop. If final_spacing
  // is not below initial_spacing, only the first level runs.
  while (final_spacing < s && !curve.positions.empty()) {
    s = std::max(s * 0.5, final_spacing);
    curve = resample_curve(mesh, curve, closed, s);
    optimize_curve(mesh, curve, closed, s * 0.25, num_search_directions, max_sweeps);
  }
  return points_of(mesh, curve);
}

std::vector<std::vector<GePoint3<float>>> smooth_curves(const MeshTopology& mesh,
                                                        const std::vector<std::vector<GePoint3<float>>>& curves,
                                                        const std::vector<bool>& closed, int max_sweeps,
                                                        int num_search_directions, double initial_spacing,
                                                        double final_spacing) {
  // Sized up front so that indices match the input; a curve skipped below simply keeps its empty
  // list.
  std::vector<std::vector<GePoint3<float>>> result(curves.size());
  for (int f = 0; f < mesh.num_faces(); ++f) {
    // Size 0 marks a deleted face and is accepted. One polygon of another size stops all curves,
    // before any work is done.
    if (mesh.face_size(f) != 0 && mesh.face_size(f) != 3) {
      Message::print_error("smooth_curve: face %d is not a triangle; no curve is smoothed\n", f);
      return result;
    }
  }
  for (std::size_t c = 0; c < curves.size(); ++c) {
    bool is_closed = false;
    if (c < closed.size())
      is_closed = closed[c];
    else
      Message::print_error("smooth_curve: curve %zu has no closed bit; read as open\n", c);
    std::vector<GePoint3<float>> points;
    points.reserve(curves[c].size());
    for (std::size_t i = 0; i < curves[c].size(); ++i) {
      if (finite(curves[c][i]))
        points.push_back(curves[c][i]);
      else
        Message::print_error("smooth_curve: control point %zu of curve %zu is not finite; left out\n", i, c);
    }
    std::vector<GePoint3<float>> projected;
    if (!project_curve_points(mesh, points, projected)) continue;
    result[c] = smooth_surface_curve(mesh, projected, is_closed, initial_spacing, final_spacing, num_search_directions,
                                     max_sweeps);
  }
  return result;
}

// For (0,0,0), (1,1,0), (2,0,0) read as open, the one term is the distance from (1,1,0) to the
// midpoint (1,0,0), squared: 1. Open curves with fewer than three points give 0.
double bending_energy(const std::vector<GePoint3<float>>& points, bool closed) {
  const int n = static_cast<int>(points.size());
  double energy = 0.0;
  for (int i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
    const V3 prev = widen(points[(i + n - 1) % n]), next = widen(points[(i + 1) % n]);
    energy += (widen(points[i]) - (prev + next) * 0.5).length_squared();
  }
  return energy;
}

}  // namespace Nomo
