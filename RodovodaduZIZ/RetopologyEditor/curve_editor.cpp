// curve_editor: user curves, their shaping tasks and change reporting.
#include "curve_editor.h"

#include <chrono>
#include <cstdint>
#include <memory>

#include "Programming/message.h"

namespace Nomo {

namespace {

// Keeps a list of curves that refer by index into one shared array of control points, and turns
// edited curves into surface polylines through background tasks. Each update() call hands every
// curve to update_curve(), which first takes in a finished task and then starts a new one if the
// curve is still dirty. A curve is thus in at most one task, and edits made during shaping wait
// for the next round. Removing a curve renumbers the control points and clears the selection, so
// indices held by callers go stale. A curve with both kind bits counts as a region curve in change
// reports.
bool is_region(const CurveEditor::Curve& curve) { return (curve.kind & CurveEditor::REGION_CURVE) != 0; }

// Coordinates are widened to double before subtracting. The root is left out because the result is
// only compared with other squared distances.
double squared_distance(const GePoint3<float>& a, const GePoint3<float>& b) {
  const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y,
               dz = static_cast<double>(a.z) - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

int CurveEditor::add_control_point(const GePoint3<float>& position) {
  _control_points.push_back(ControlPoint{position, 0});
  return static_cast<int>(_control_points.size()) - 1;
}

// The copy may come from a curve that is selected or being shaped, so both states are reset; two
// curves must not share one task. Neither change flag is raised here: update() reports the curve
// through its shaping.
int CurveEditor::add_curve(const Curve& curve) {
  _curves.push_back(curve);
  _curves.back().shaping_task = nullptr;
  _curves.back().selected = 0;
  return static_cast<int>(_curves.size()) - 1;
}

void CurveEditor::remove_curve(int i) {
  NOMO_ASSERT(0 <= i && i < num_curves());
  if (i < 0 || i >= num_curves()) return;
  Curve& curve = _curves[i];
  // The kind has to be read before the erase below, which invalidates the reference. The flag
  // keeps the change until the next update(), since the curve itself will be gone by then.
  if (is_region(curve))
    _region_curves_changed = true;
  else
    _guide_curves_changed = true;
  if (curve.shaping_task != nullptr) {
    // The task must be stopped before the curve disappears. The pointer is only dropped, not
    // deleted, because the task manager owns the task.
    curve.shaping_task->cancel(false);
    curve.shaping_task = nullptr;
  }
  _curves.erase(_curves.begin() + i);
  compact_control_points();
  // Erasing shifts the later curves down by one and compaction may renumber points, so an old
  // selection could name the wrong item.
  set_selection(-1, -1);
}

int CurveEditor::clear_curves() {
  int bits = 0;
  // Going from last to first keeps the remaining indices valid while remove_curve() erases. It
  // also raises the change flags, so the next update() reports the removal again.
  for (int i = num_curves() - 1; i >= 0; --i) {
    bits |= is_region(_curves[i]) ? REGION_CURVES_CHANGED : GUIDE_CURVES_CHANGED;
    remove_curve(i);
  }
  return bits;
}

// Drops control points that no curve names and renumbers the rest in their old order. With use
// counts 1, 0, 2 the new indices are 0, -1, 1: point 2 moves to slot 1 and the array shrinks to
// two. An out-of-range index in a curve is not counted and becomes -1 if the array is renumbered.
// When all points are in use, nothing changes, the selection included.
void CurveEditor::compact_control_points() {
  const int num_vertices = static_cast<int>(_control_points.size());
  std::vector<int> uses(num_vertices, 0);
  for (const Curve& curve : _curves)
    for (int vertex_index : curve.control_point_indices) {
      NOMO_ASSERT(0 <= vertex_index && vertex_index < num_vertices);
      if (0 <= vertex_index && vertex_index < num_vertices) ++uses[vertex_index];
    }
  std::vector<int> new_index(num_vertices, -1);
  int num_named = 0;
  for (int v = 0; v < num_vertices; ++v)
    if (uses[v] > 0) new_index[v] = num_named++;
  if (num_named == num_vertices) return;

  // Copying upwards in place is sound because a new index is at most the old one, so no point is
  // overwritten before it has been moved.
  for (int v = 0; v < num_vertices; ++v)
    if (new_index[v] >= 0) _control_points[new_index[v]] = _control_points[v];
  _control_points.resize(num_named);
  for (Curve& curve : _curves)
    for (int& vertex_index : curve.control_point_indices)
      vertex_index = (0 <= vertex_index && vertex_index < num_vertices) ? new_index[vertex_index] : -1;
  set_selection(-1, -1);
}

void CurveEditor::set_selection(int point, int curve) {
  _selected_point = point;
  _selected_curve = curve;
  for (size_t i = 0; i < _control_points.size(); ++i)
    _control_points[i].selected = static_cast<int>(i) == point ? 1 : 0;
  for (size_t i = 0; i < _curves.size(); ++i) _curves[i].selected = static_cast<int>(i) == curve ? 1 : 0;
}

// The output lists run in parallel: entry k of each describes the same curve. Guide curves are
// picked by their own bit, so a curve of kind 3 appears here and among the region curves.
void CurveEditor::collect_guide_curves(std::vector<Polyline>& polylines, std::vector<MeshPath>& paths,
                                       std::vector<bool>& closed) const {
  polylines.clear();
  paths.clear();
  closed.clear();
  for (const Curve& curve : _curves) {
    if ((curve.kind & GUIDE_CURVE) == 0) continue;
    polylines.push_back(curve.points);
    paths.push_back(curve.surface_path);
    closed.push_back(curve.closed != 0);
  }
}

void CurveEditor::collect_region_curves(std::vector<Polyline>& polylines, std::vector<MeshPath>& paths,
                                        std::vector<bool>& closed, std::vector<bool>& side,
                                        std::vector<std::pair<float, float>>& scales) const {
  polylines.clear();
  paths.clear();
  closed.clear();
  side.clear();
  scales.clear();
  for (const Curve& curve : _curves) {
    if (!is_region(curve)) continue;
    polylines.push_back(curve.points);
    paths.push_back(curve.surface_path);
    closed.push_back(curve.closed != 0);
    // True stands for side 0, the faces on the right of the loop.
    side.push_back(curve.region_side == 0);
    scales.emplace_back(static_cast<float>(curve.region_scales[0]), static_cast<float>(curve.region_scales[1]));
  }
}

bool CurveEditor::is_idle() const {
  for (const Curve& curve : _curves)
    if (curve.dirty || curve.shaping_task != nullptr) return false;
  return true;
}

int CurveEditor::update(TaskManager& task_manager) {
  int bits = 0;
  if (_guide_curves_changed) bits |= GUIDE_CURVES_CHANGED;
  if (_region_curves_changed) bits |= REGION_CURVES_CHANGED;
  // The flags are cleared once read, so a removal is reported by one update() only.
  _guide_curves_changed = false;
  _region_curves_changed = false;
  for (Curve& curve : _curves) {
    const bool region = is_region(curve);
    // Both bits can be set for one curve in the same call. If a guide curve's task has finished
    // while the curve is dirty again, update_curve() returns true and leaves a new task running,
    // giving 1 + 4 = 5.
    if (update_curve(curve, task_manager)) bits |= region ? REGION_CURVES_CHANGED : GUIDE_CURVES_CHANGED;
    if (curve.shaping_task != nullptr) bits |= region ? REGION_CURVE_SHAPING : GUIDE_CURVE_SHAPING;
  }
  return bits;
}

void CurveEditor::wait_for_shaping(TaskManager& task_manager) {
  bool shaping = true;
  while (shaping) {
    // The count is read before the curves are visited. A task that ends during the pass then
    // already differs from it, so the wait below need not sit out its full time.
    const std::uint64_t seen = TaskManager::tasks_ended();
    _guide_curves_changed = false;
    _region_curves_changed = false;
    shaping = false;
    for (Curve& curve : _curves) {
      update_curve(curve, task_manager);
      if (curve.shaping_task != nullptr) shaping = true;
    }
    if (shaping) TaskManager::wait_for_task_end(seen, std::chrono::milliseconds(10));
  }
}

bool CurveEditor::update_curve(Curve& curve, TaskManager& task_manager) {
  bool changed = false;
  // A task that failed or was cancelled leaves the old points and path in place, yet still counts
  // as a change.
  if (curve.shaping_task != nullptr && curve.shaping_task->is_finished()) {
    SmoothCurveTask* task = curve.shaping_task;
    if (task->status() == TaskManager::Task::CompletedSuccessfully) {
      // Results are copied out before remove_task() below, after which the task must not be
      // touched. The samples index into the new points, so they are computed last.
      curve.points = task->shaped_points();
      curve.surface_path = task->shaped_path();
      update_control_point_samples(curve);
    }
    task_manager.remove_task(task);
    curve.shaping_task = nullptr;
    changed = true;
  }
  if (curve.shaping_task == nullptr && curve.dirty) {
    const int n = static_cast<int>(curve.control_point_indices.size());
    NOMO_ASSERT(n > 0);
    if (n <= 0) {
      curve.dirty = 0;
      return changed;
    }
    // A single point without the geodesic option gives no line to shape; the polyline is emptied
    // at once without a task.
    if (n == 1 && !curve.geodesic) {
      curve.points.clear();
      curve.dirty = 0;
      return true;
    }
    // Shaping reads the mesh on the worker: without one there is nothing to
    // shape on.
    NOMO_ASSERT(_curve_mesh != nullptr);
    // The curve stays dirty here, so a later call tries again once a mesh is set, and is_idle()
    // remains false until then.
    if (_curve_mesh == nullptr) return changed;
    const int num_vertices = static_cast<int>(_control_points.size());
    std::vector<GePoint3<float>> positions;
    positions.reserve(n);
    for (int vertex_index : curve.control_point_indices) {
      NOMO_ASSERT(0 <= vertex_index && vertex_index < num_vertices);
      if (0 <= vertex_index && vertex_index < num_vertices) positions.push_back(_control_points[vertex_index].position);
    }
    auto task = std::make_unique<SmoothCurveTask>(nullptr, *_curve_mesh, std::move(positions), curve.closed != 0,
                                                  curve.geodesic != 0, curve.geodesic_angle, _average_edge_length);
    curve.shaping_task = static_cast<SmoothCurveTask*>(task_manager.add_task(std::move(task)));
    // Cleared only after the task has its own list of positions, so a later edit can mark the
    // curve dirty again while this task runs.
    curve.dirty = 0;
  }
  return changed;
}

// Finds for each control point the index of the polyline point that stands for it. The first gets
// 0 and the last of an open curve gets the final point; the others take the nearest point. For
// points at x = 0, 1, 2, 3, 4 and controls at 0, 2.2 and 4 on an open curve, the samples are 0, 2,
// 4.
void CurveEditor::update_control_point_samples(Curve& curve) const {
  const int num_controls = static_cast<int>(curve.control_point_indices.size());
  const int n = static_cast<int>(curve.points.size());
  const int num_vertices = static_cast<int>(_control_points.size());
  curve.control_point_samples.assign(num_controls, 0);
  for (int i = 1; i < num_controls; ++i) {
    if (!curve.closed && i == num_controls - 1) {
      curve.control_point_samples[i] = n - 1;
      continue;
    }
    const int vertex_index = curve.control_point_indices[i];
    NOMO_ASSERT(0 <= vertex_index && vertex_index < num_vertices);
    int closest_index = -1;
    if (0 <= vertex_index && vertex_index < num_vertices) {
      const GePoint3<float>& p = _control_points[vertex_index].position;
      double best = 0.0;
      // The search starts at the previous sample, so samples do not run backwards where the curve
      // passes close to itself. On equal distances the earlier point wins.
      for (int k = curve.control_point_samples[i - 1]; k < n; ++k) {
        const double d = squared_distance(curve.points[k], p);
        if (closest_index < 0 || d < best) {
          best = d;
          closest_index = k;
        }
      }
    }
    NOMO_ASSERT(closest_index >= 0);
    curve.control_point_samples[i] = closest_index >= 0 ? closest_index : curve.control_point_samples[i - 1];
  }
}

}  // namespace Nomo
