// retopology_editor: the editor's settings, input, status reports and job
// table.
#include "retopology_editor.h"

#include <Kalvor/Kalvor.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "Programming/message.h"

namespace Nomo {

namespace {

using Task = TaskManager::Task;

// Reads the steady clock, which never runs backwards, so a change of the system time cannot upset
// the report throttle or the pause after a curve edit. Only differences between two readings mean
// anything.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Stores `value` and answers whether it changed.
template <typename T>
bool assign(T& stored, const T& value) {
  // The comparison is exact, also for doubles: writing the same value again costs no rerun, while
  // the smallest difference counts as a change.
  if (stored == value) return false;
  stored = value;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- status reports

void RetopologyEditor::ReceiveStatusCallback::on_progress(Task::Job job, double progress) {
  _editor->report_progress(job, progress);
}

void RetopologyEditor::ReceiveStatusCallback::on_finished(Task::Job job, bool success, std::string message) {
  _editor->report_finished(job, success, message);
}

// The callback pointer is copied under the lock and called after the lock is released. The
// callback may therefore call set_status_callback without a deadlock, and the shared pointer keeps
// the callable alive if another one is installed during the call.
void RetopologyEditor::report_progress(int job, double progress) {
  std::shared_ptr<const StatusFunction> callback;
  {
    std::lock_guard lock(_status.mutex);
    if (_status.callback == nullptr) return;
    const double now = monotonic_seconds();
    // With an interval of 0.5 and the last report at 10.0, a report at 10.3 is dropped and one at
    // 10.5 goes through. Dropped reports are not kept for later.
    if (now - _status.last_progress_report < _status.interval) return;
    _status.last_progress_report = now;
    callback = _status.callback;
  }
  (*callback)(JobInfo{job, TaskManager::get_job_name(job), 0, progress, std::string()});
}

// Completion reports skip the throttle and leave its time stamp alone, so none is lost because a
// progress report came just before it.
void RetopologyEditor::report_finished(int job, bool success, const std::string& message) {
  std::shared_ptr<const StatusFunction> callback;
  {
    std::lock_guard lock(_status.mutex);
    callback = _status.callback;
  }
  if (callback != nullptr) (*callback)(JobInfo{job, TaskManager::get_job_name(job), success ? 1 : 2, 100.0, message});
}

void RetopologyEditor::set_status_callback(StatusFunction callback, double interval) {
  // An empty function is stored as a null pointer, so the report methods need to test only the
  // pointer. The wrapper is built before the lock is taken, which keeps the time that workers wait
  // short.
  auto stored = callback ? std::make_shared<const StatusFunction>(std::move(callback)) : nullptr;
  std::lock_guard lock(_status.mutex);
  _status.callback = std::move(stored);
  _status.interval = interval;
}

// ---------------------------------------------------------------- face scale record

void RetopologyEditor::FaceScaleRecord::reset(const MeshTopology& new_mesh, double edge_length) {
  // Only the address is kept, so the mesh must outlive this record or the record must be reset.
  mesh = &new_mesh;
  average_edge_length = edge_length;
  faces.assign(static_cast<size_t>(new_mesh.num_faces()), FaceScale());
}

// The first pass looks for a scale other than 1, so an unscaled mesh gives an empty list. With
// three faces of which the second has scales 2 and 1, the result is (1, 1), (2, 1), (1, 1), in
// face order.
std::vector<std::pair<float, float>> RetopologyEditor::FaceScaleRecord::scale_pairs() const {
  bool any = false;
  for (const FaceScale& f : faces)
    if (f.scale[0] != 1.0f || f.scale[1] != 1.0f) any = true;
  std::vector<std::pair<float, float>> pairs;
  if (!any) return pairs;
  pairs.reserve(faces.size());
  for (const FaceScale& f : faces) pairs.emplace_back(f.scale[0], f.scale[1]);
  return pairs;
}

// ---------------------------------------------------------------- life cycle

RetopologyEditor::RetopologyEditor()
    : _curve_task_manager(std::make_unique<TaskManager>()),
      _preview_task_manager(std::make_unique<TaskManager>()),
      _main_task_manager(std::make_unique<TaskManager>()) {}

// The task managers are declared before the engine and the parameter sets, so the implicit
// destruction would remove those first, while workers could still be reading them. That is why the
// managers are reset by hand here, after the running tasks were cancelled.
RetopologyEditor::~RetopologyEditor() {
  _job_table.cancel_all_and_wait();
  wait_for_aborted_tasks();
  // The workers may still run shaping tasks and tasks left waiting: they all
  // end here, before the parameter sets, the engine and the meshes they read.
  _main_task_manager.reset();
  _preview_task_manager.reset();
  _curve_task_manager.reset();
}

// A task cancelled without waiting is no longer in the job table, so cancelling all jobs there
// cannot reach it. Only its manager still knows it, so each manager has to be asked.
void RetopologyEditor::wait_for_aborted_tasks() {
  _main_task_manager->wait_for_aborted_tasks();
  _preview_task_manager->wait_for_aborted_tasks();
  _curve_task_manager->wait_for_aborted_tasks();
}

void RetopologyEditor::set_input_mesh(const MeshTopology& mesh) {
  _job_table.cancel_all_and_wait();
  wait_for_aborted_tasks();
  // Shaping tasks read the input mesh too: stop them before it changes.
  _curve_editor.clear_curves();

  mesh.get_triangulated(_input_mesh);
  _pinholes_closed = false;
  // This must be read before face_dependents_update, which computes normals when the flag is set.
  // Normals that came with the input are left as they are, also when faces are added later.
  _normals_computed = _input_mesh.num_normals() == 0;
  face_dependents_update();
  _average_edge_length = _input_mesh.average_edge_length();

  _curve_editor.set_mesh(&_input_mesh);
  _curve_editor.set_average_edge_length(_average_edge_length);
  // The record is sized by the triangulated copy, so face scales are indexed by its triangles and
  // not by the polygons of the caller's mesh. Earlier scales are dropped.
  _face_scale_record.reset(_input_mesh, _average_edge_length);
  input_invalidation();
}

// All tasks are stopped first because the rebuild changes data of the input mesh that they read.
// The average edge length keeps the value measured in set_input_mesh.
void RetopologyEditor::input_faces_added() {
  _job_table.cancel_all_and_wait();
  wait_for_aborted_tasks();
  face_dependents_update();
  // Old face indices hold: their curves and scales stay, new faces scale by 1.
  _face_scale_record.faces.resize(static_cast<size_t>(_input_mesh.num_faces()));
  input_invalidation();
}

void RetopologyEditor::face_dependents_update() {
  _input_mesh.update_face_neighbours();
  _total_area = _input_mesh.total_area();
  if (_normals_computed) _input_mesh.compute_vertex_normals();
  _input_mesh.build_bvh(5);
  _input_mesh.get_bounding_box(_bounding_box[0], _bounding_box[1]);
}

// ---------------------------------------------------------------- settings

bool RetopologyEditor::uses_decimation_proxy() const {
  // The comparison is strict: with a target of 1000, a mesh of 1000 faces is used directly and one
  // of 1001 faces is decimated if the proxy is switched on. The answer is worked out on each call,
  // so job dependencies follow a change of the mesh.
  return _use_decimation_proxy && _decimation_target_faces < _input_mesh.num_faces();
}

// Invalidating the cross field also reaches the preview and the quads, which depend on it.
// Clearing the flag makes finish_job treat the next field as a first one, whose singularities are
// taken over afresh.
void RetopologyEditor::cross_field_reset() {
  _job_table.invalidate(Task::CROSS_FIELD);
  _singularity_editor.clear();
  _singularity_moves_applied = false;
}

// While creases are off the engine holds -1, so a new angle compares equal here and no job is
// marked. The chosen angle is kept apart and reaches the engine when creases are switched on.
void RetopologyEditor::crease_update() {
  const double angle = _use_sharp_creases ? _sharp_crease_angle : -1.0;
  if (assign(_instant_meshes_parameters.crease_angle, angle)) cross_field_reset();
}

void RetopologyEditor::input_invalidation() {
  // Without a proxy, a dirty mark left from earlier is removed, as an automatic decimation would
  // otherwise run for a result nobody reads.
  if (uses_decimation_proxy())
    _job_table.invalidate(Task::DECIMATION);
  else
    _job_table.clear_dirty(Task::DECIMATION);
  _cross_field.clear();
  _quad_preview_lines.clear();
  cross_field_reset();
}

// A supported type returns true even when it is already set; a refused one leaves the current type
// and all jobs untouched.
bool RetopologyEditor::set_engine_type(int type) {
  if (!RetopologyEngineBase::is_retopology_engine_supported(type)) return false;
  if (assign(_engine_type, type)) cross_field_reset();
  return true;
}

void RetopologyEditor::set_target_face_count(int count) {
  // All three parameter sets get the count, so it survives a change of engine. Each assignment
  // stands before the "or", because the other way round a first change would skip the remaining
  // ones.
  bool changed = assign(_kalvor_parameters.target_face_number, count);
  changed = assign(_instant_meshes_parameters.target_face_number, count) || changed;
  changed = assign(_quadriflow_parameters.target_face_number, count) || changed;
  if (!changed) return;
  // For this engine a new count makes only the quads out of date and the cross field is reused.
  // For the other engines the field has to be computed again too.
  if (_engine_type == RetopologyEngineBase::KALVOR)
    retopology_dirty();
  else
    cross_field_reset();
}

void RetopologyEditor::set_use_hard_edges(bool on) {
  if (!assign(_use_hard_edges, on)) return;
  // The decimation is told to preserve hard edges according to this switch, so a proxy made under
  // the old setting is out of date as well.
  input_invalidation();
  cross_field_reset();
}

void RetopologyEditor::set_kalvor_use_target_face_number(bool on) {
  if (assign(_kalvor_parameters.use_target_face_number, on)) retopology_dirty();
}
void RetopologyEditor::set_kalvor_use_quad_tolerance(bool on) {
  if (assign(_kalvor_parameters.use_face_number_tolerance, on)) retopology_dirty();
}
void RetopologyEditor::set_kalvor_quad_tolerance(double percent) {
  if (assign(_kalvor_parameters.face_number_tolerance_percent, percent)) retopology_dirty();
}
void RetopologyEditor::set_kalvor_subdivision_factor(int factor) {
  if (assign(_kalvor_parameters.subdivision_factor, factor)) retopology_dirty();
}
void RetopologyEditor::set_kalvor_adaptivity(double value) {
  if (assign(_kalvor_parameters.adaptivity, value)) retopology_dirty();
}
void RetopologyEditor::set_kalvor_anisotropy(double value) {
  if (assign(_kalvor_parameters.anisotropy, value)) retopology_dirty();
}
// Unlike the other settings of this engine, this one restarts the cross field and not just the
// quads.
void RetopologyEditor::set_kalvor_regularity(double value) {
  if (assign(_kalvor_parameters.regularity, value)) cross_field_reset();
}
void RetopologyEditor::set_instant_meshes_pure_quad(bool on) {
  if (assign(_instant_meshes_parameters.pure_quad, on)) cross_field_reset();
}
void RetopologyEditor::set_instant_meshes_extrinsic(bool on) {
  if (assign(_instant_meshes_parameters.extrinsic, on)) cross_field_reset();
}
void RetopologyEditor::set_instant_meshes_align_to_boundaries(bool on) {
  if (assign(_instant_meshes_parameters.align_to_boundaries, on)) cross_field_reset();
}
void RetopologyEditor::set_instant_meshes_smoothing_iterations(int count) {
  if (assign(_instant_meshes_parameters.smoothing_iterations, count)) cross_field_reset();
}
void RetopologyEditor::set_instant_meshes_deterministic(bool on) {
  if (assign(_instant_meshes_parameters.deterministic, on)) cross_field_reset();
}
void RetopologyEditor::set_instant_meshes_use_sharp_creases(bool on) {
  if (!assign(_use_sharp_creases, on)) return;
  crease_update();
  cross_field_reset();
}
void RetopologyEditor::set_instant_meshes_sharp_crease_angle(double radians) {
  if (assign(_sharp_crease_angle, radians)) crease_update();
}
void RetopologyEditor::set_quadriflow_use_sharp_edges(bool on) {
  if (assign(_quadriflow_parameters.sharp_edges, on)) cross_field_reset();
}
void RetopologyEditor::set_quadriflow_align_to_boundaries(bool on) {
  if (assign(_quadriflow_parameters.align_to_boundaries, on)) cross_field_reset();
}
void RetopologyEditor::set_quadriflow_use_adaptive(bool on) {
  if (assign(_quadriflow_parameters.adaptive, on)) cross_field_reset();
}

void RetopologyEditor::set_kalvor_journal_on(bool on) { Kalvor::Journal::Config::set_on(on); }

void RetopologyEditor::set_kalvor_journal_folder(const std::string& folder) { set_kalvor_journal_base_path(folder); }

// ---------------------------------------------------------------- jobs

void RetopologyEditor::request_retopology(bool force) {
  // The request must come before automatic is switched off. set_automatic cancels a running task
  // that nobody has requested, so in the reverse order an automatic run already under way would be
  // thrown away.
  _job_table.request(Task::RETOPOLOGY, force);
  _job_table.set_automatic(Task::RETOPOLOGY, false);
}

void RetopologyEditor::cancel_retopology() {
  _job_table.set_automatic(Task::RETOPOLOGY, false);
  _job_table.cancel_all(true);
  // Cancelling takes a task out of the table without marking its job dirty. This call marks the
  // cross field, and through it the preview and the quads, as out of date.
  _job_table.invalidate(Task::CROSS_FIELD);
  _singularity_editor.clear();
  _singularity_moves_applied = false;
}

RetopologyEditor::UpdateResult RetopologyEditor::update() {
  UpdateResult result;
  const int collected = _job_table.update();
  if (collected & (1 << Task::DECIMATION)) result.changes |= result.DECIMATION;
  if (collected & (1 << Task::CROSS_FIELD)) result.changes |= result.CROSS_FIELD;
  if (collected & (1 << Task::QUAD_PREVIEW)) result.changes |= result.QUAD_PREVIEW;
  if (collected & (1 << Task::RETOPOLOGY)) result.changes |= result.RETOPOLOGY;

  // Curves are handled after the job table, so a field made out of date by a curve change can
  // start at the next call of update at the earliest.
  const int curve_bits = _curve_editor.update(*_curve_task_manager);
  if (curve_bits & (CurveEditor::GUIDE_CURVES_CHANGED | CurveEditor::REGION_CURVES_CHANGED)) {
    result.changes |= result.CURVES;
    cross_field_reset();
    _last_edit_time = monotonic_seconds();
  }
  // While a curve is still being shaped, the field is only marked out of date. No change is
  // reported and the edit time stays, since the finished curve will do both.
  if (curve_bits & (CurveEditor::GUIDE_CURVE_SHAPING | CurveEditor::REGION_CURVE_SHAPING)) cross_field_reset();
  return result;
}

bool RetopologyEditor::get_current_job_status(std::string& text, double& progress) const {
  return _job_table.get_current_job_status(text, progress);
}

// A refusal is not final: the job stays dirty and is asked about again at the next update.
bool RetopologyEditor::can_start_job(int job) const {
  switch (job) {
    case Task::DECIMATION:
    case Task::QUAD_PREVIEW:
      return true;
    case Task::CROSS_FIELD:
      // The guide curves are collected when the task is created, so the curve editor must have
      // finished its work on them by then.
      return _curve_editor.is_idle();
    case Task::RETOPOLOGY:
      // The quads wait until curves have been at rest for half a second: after an edit at 20.0, an
      // update at 20.4 is refused and one at 20.5 may start. This avoids starting a run between
      // two quick edits.
      return monotonic_seconds() - _last_edit_time >= 0.5;
    default:
      NOMO_ASSERT(false);
      return false;
  }
}

TaskManager& RetopologyEditor::manager_of(int job) {
  // The preview has its own manager, so it need not queue behind the quads, which become ready at
  // the same moment.
  return job == Task::QUAD_PREVIEW ? *_preview_task_manager : *_main_task_manager;
}

const RetopologyEngineBase::Parameters& RetopologyEditor::parameters_of_type(int type) const {
  switch (type) {
    case RetopologyEngineBase::INSTANT_MESHES:
      return _instant_meshes_parameters;
    case RetopologyEngineBase::QUADRIFLOW:
      return _quadriflow_parameters;
    default:
      return _kalvor_parameters;
  }
}

// Gathers the input of one job and hands the task to its manager, which owns it from then on; the
// table keeps a plain pointer. A null return means that nothing was started.
Task* RetopologyEditor::create_job(int job) {
  const bool use_proxy = uses_decimation_proxy();
  std::unique_ptr<Task> task;
  switch (job) {
    case Task::DECIMATION: {
      if (!_decimation_cache_folder.empty()) {
        // The error code overloads keep a file system failure from throwing out of update. Only
        // the last level of the path is created, so its parent must exist.
        std::error_code error;
        if (!std::filesystem::exists(_decimation_cache_folder, error))
          std::filesystem::create_directory(_decimation_cache_folder, error);
      }
      auto decimation = std::make_unique<DecimationTask>(&_receive_status_callback, _input_mesh,
                                                         _decimation_target_faces, _decimation_cache_folder);
      decimation->set_preserve_hard_edges(_use_hard_edges);
      task = std::move(decimation);
      break;
    }
    case Task::CROSS_FIELD: {
      std::vector<CurveEditor::Polyline> polylines;
      std::vector<MeshPath> paths;
      std::vector<bool> closed;
      _curve_editor.collect_guide_curves(polylines, paths, closed);
      std::vector<int> sources, targets;
      _singularity_editor.collect_moves(sources, targets);
      // An engine type without its engine in this program gives no engine;
      // the task then fails with its own message.
      std::unique_ptr<RetopologyEngineBase> engine;
      try {
        // Each field run gets an engine of its own. The engine of the previous field stays with
        // the editor until finish_job replaces it.
        engine = RetopologyEngineBase::create_retopology_engine(_engine_type);
      } catch (...) {
        engine.reset();
      }
      if (engine != nullptr) {
        engine->set_retry_budget(_retry_budget);
        engine->set_pinholes_closed(_pinholes_closed);
      }
      task = std::make_unique<CrossFieldTask>(
          &_receive_status_callback, std::move(engine), parameters_of_type(_engine_type), _input_mesh, use_proxy,
          _proxy_mesh, _decimation_mapping, std::move(paths), std::move(closed), _use_smoothing_group_curves,
          _use_uv_seam_curves, _use_hard_edges, std::move(sources), std::move(targets));
      break;
    }
    case Task::QUAD_PREVIEW: {
      // The spacing is the side of a square covering 1/3000 of the surface: an area of 30 gives
      // the root of 0.01, which is 0.1. It grows with the mesh, so line density looks the same at
      // any model size.
      const double spacing = std::sqrt(_total_area / 3000.0);
      std::vector<RetopologyEngineBase::Singularity> singularities(static_cast<size_t>(_singularity_editor.size()));
      for (int i = 0; i < _singularity_editor.size(); ++i) {
        const SingularityEditor::Entry& e = _singularity_editor.entry(i);
        singularities[i] = RetopologyEngineBase::Singularity{e.vertex, e.position, e.valence, e.flag};
      }
      task = std::make_unique<QuadPreviewTask>(&_receive_status_callback, _input_mesh, use_proxy, _proxy_mesh,
                                               _cross_field, std::move(singularities), spacing, 0.0);
      break;
    }
    case Task::RETOPOLOGY: {
      // The quads are made by the very engine that computed the cross field. It is present because
      // this job starts only after a cross field that succeeded, and finish_job stores the engine
      // then.
      NOMO_ASSERT(_retopology_engine_for_quads.get() != nullptr);
      if (_retopology_engine_for_quads == nullptr) return nullptr;
      // The engine was created for an earlier run, so budget and pinhole flag are handed over
      // again in case they changed since.
      _retopology_engine_for_quads->set_retry_budget(_retry_budget);
      _retopology_engine_for_quads->set_pinholes_closed(_pinholes_closed);
      RegionCurves region;
      std::vector<CurveEditor::Polyline> polylines;
      _curve_editor.collect_region_curves(polylines, region.paths, region.closed, region.side, region.scales);
      // The parameter set is chosen by the type of the engine at hand and not by the current
      // setting, so the two always match.
      task = std::make_unique<RetopologyTask>(
          &_receive_status_callback, *_retopology_engine_for_quads,
          parameters_of_type(_retopology_engine_for_quads->get_type()), _input_mesh, use_proxy, _proxy_mesh,
          _decimation_mapping, std::move(region), _face_index, _face_scale_record.scale_pairs());
      break;
    }
    default:
      NOMO_ASSERT(false);
      return nullptr;
  }
  return manager_of(job).add_task(std::move(task));
}

// Copies the results of a finished task into the editor. The table calls this on the owner's
// thread and removes the task right afterwards, so whatever is needed later must be taken here.
void RetopologyEditor::finish_job(int job, Task* task, bool success, const std::string& message) {
  switch (job) {
    case Task::DECIMATION: {
      if (!success) break;
      // Running tasks may read the proxy and the mapping, which are replaced below. Shaping and
      // the dependent jobs are therefore ended first, this time with waiting.
      _curve_editor.wait_for_shaping(*_curve_task_manager);
      for (int j : {Task::CROSS_FIELD, Task::QUAD_PREVIEW, Task::RETOPOLOGY}) _job_table.cancel_job(j, false);
      // A preview cancelled earlier without waiting may still read the proxy.
      _preview_task_manager->wait_for_aborted_tasks();
      auto* decimation = static_cast<DecimationTask*>(task);
      _proxy_mesh = decimation->proxy_mesh();
      _decimation_mapping = decimation->decimation_mapping();
      break;
    }
    case Task::CROSS_FIELD: {
      auto* cross = static_cast<CrossFieldTask*>(task);
      if (!success) {
        // The engine of an earlier field must not serve for quads once a newer field has failed.
        _retopology_engine_for_quads.reset();
        _error_message = message;
        break;
      }
      _cross_field = cross->cross_field();
      _face_index = cross->face_index();
      // When taking over the singularities asks for a rerun, the field is computed a second time
      // with the collected moves. The flag is then set, so the second result only reports how the
      // moves went and does not trigger a third run.
      if (!_singularity_moves_applied) {
        if (_singularity_editor.update_from_engine(cross->singularities())) {
          _job_table.invalidate(Task::CROSS_FIELD);
          _singularity_moves_applied = true;
          // The field with the moves is due for whoever waits on this one.
          const auto& preview = _job_table.job(Task::QUAD_PREVIEW);
          const auto& quads = _job_table.job(Task::RETOPOLOGY);
          // The table cleared the request of this job before calling here, so without a new one a
          // field that is not automatic would stay dirty and the waiting jobs would never become
          // ready.
          if (preview.requested || quads.requested) _job_table.request(Task::CROSS_FIELD, false);
        }
      } else {
        _singularity_editor.apply_move_results(cross->singularity_move_results());
      }
      _retopology_engine_for_quads = cross->take_engine();
      _error_message.clear();
      break;
    }
    case Task::QUAD_PREVIEW:
      // A failed preview leaves the previous lines in place.
      if (success) _quad_preview_lines = static_cast<QuadPreviewTask*>(task)->preview_lines();
      break;
    case Task::RETOPOLOGY:
      // A failed run keeps the last good mesh and its count reason and changes only the error
      // message.
      if (success) {
        _result_mesh = static_cast<RetopologyTask*>(task)->result_mesh();
        _result_count_reason = static_cast<RetopologyTask*>(task)->count_reason();
        _error_message.clear();
      } else {
        _error_message = message;
      }
      break;
    default:
      NOMO_ASSERT(false);
      return;
  }
  // The report goes out after the results are stored, so a callback that reads the editor sees the
  // new state.
  task->report_finished(success, message);
}

// ---------------------------------------------------------------- job table

bool RetopologyEditor::JobTable::job_depends_on(int job, int prerequisite) const {
  // Prerequisites have lower job numbers than the jobs that need them. This ends the recursion in
  // request and invalidate and lets update work in one ascending pass. With a proxy, the preview
  // and the quads depend on the decimation directly as well, since they read the proxy themselves.
  const bool proxy = _editor->uses_decimation_proxy();
  switch (job) {
    case Task::DECIMATION:
    case Task::CURVE_SMOOTHING:
      return false;
    case Task::CROSS_FIELD:
      return prerequisite == Task::DECIMATION && proxy;
    case Task::QUAD_PREVIEW:
    case Task::RETOPOLOGY:
      return prerequisite == Task::CROSS_FIELD || (prerequisite == Task::DECIMATION && proxy);
    default:
      NOMO_ASSERT(false);
      return false;
  }
}

void RetopologyEditor::JobTable::request(int job, bool force) {
  Job& j = _jobs[job];
  // A job that is current and succeeded needs nothing, and its prerequisites are not visited
  // either.
  if (j.task == nullptr && !j.dirty && j.succeeded && !force) return;
  j.requested = true;
  // A run that failed is due again once somebody asks for it.
  if (force || (j.failed && j.task == nullptr)) j.dirty = true;
  // Force is not passed on: a forced quad run reuses a cross field that is still current.
  for (int p = 0; p < job_count; ++p)
    if (p != Task::CURVE_SMOOTHING && p != job && job_depends_on(job, p)) request(p, false);
}

// Only sets marks and stops nothing; update cancels an outdated run if its job is automatic.
// Without a proxy, invalidating job 2 marks jobs 2, 3 and 4.
void RetopologyEditor::JobTable::invalidate(int job) {
  Job& j = _jobs[job];
  j.dirty = true;
  // An automatic job also requests its prerequisites, which would otherwise stay idle if they are
  // out of date and not automatic.
  if (j.automatic) {
    j.requested = true;
    for (int p = 0; p < job_count; ++p)
      if (p != Task::CURVE_SMOOTHING && p != job && job_depends_on(job, p)) request(p, false);
  }
  for (int d = 0; d < job_count; ++d)
    if (d != Task::CURVE_SMOOTHING && d != job && job_depends_on(d, job)) invalidate(d);
}

void RetopologyEditor::JobTable::set_automatic(int job, bool flag) {
  Job& j = _jobs[job];
  j.automatic = flag;
  // A run that somebody requested goes on; one that existed only because the job was automatic is
  // dropped.
  if (!flag && !j.requested && j.task != nullptr) cancel_job(job, true);
}

// The table forgets the task at once and keeps the job's flags. Without waiting, the task may
// still be reading the meshes, so wait_for_aborted_tasks must come before they change.
void RetopologyEditor::JobTable::cancel_job(int job, bool no_wait) {
  Job& j = _jobs[job];
  if (j.task == nullptr) return;
  j.task->cancel(no_wait);
  j.task = nullptr;
}

void RetopologyEditor::JobTable::cancel_all(bool no_wait) {
  for (int i = 0; i < job_count; ++i) cancel_job(i, no_wait);
}

// Jobs are visited in ascending order, so a prerequisite collected here can let its dependents
// start in the same call. Collecting jobs 2 and 4 returns 4 + 16 = 20.
int RetopologyEditor::JobTable::update() {
  int collected = 0;
  for (int i = 0; i < job_count; ++i) {
    if (i == Task::CURVE_SMOOTHING) continue;
    Job& j = _jobs[i];
    // An outdated automatic run is dropped here, and its replacement may start just below in the
    // same pass.
    if (j.dirty && j.automatic && j.task != nullptr) cancel_job(i, true);

    if (j.task == nullptr && j.dirty && (j.automatic || j.requested)) {
      bool ready = true;
      for (int p = 0; p < job_count; ++p) {
        if (p == Task::CURVE_SMOOTHING || p == i || !job_depends_on(i, p)) continue;
        // A prerequisite counts only when it is not running, not out of date and its last run
        // succeeded.
        if (_jobs[p].task != nullptr || _jobs[p].dirty || !_jobs[p].succeeded) ready = false;
      }
      if (ready && _editor->can_start_job(i)) {
        // The mark is cleared before the task is created, so a change made during the run sets it
        // again and is not lost.
        j.dirty = false;
        j.failed = false;
        j.task = _editor->create_job(i);
        if (j.task != nullptr) continue;
        // Nothing was started, so the job stays due and is tried again at the next update.
        j.dirty = true;
      }
    }

    if (j.task != nullptr && j.task->is_finished()) {
      Task* task = j.task;
      const bool success = task->status() == Task::CompletedSuccessfully;
      // The flags and the task pointer are settled before finish_job, which may request,
      // invalidate or cancel jobs in this same table; set later, they would overwrite its
      // decisions. The task is removed last because finish_job still reads its results.
      j.requested = false;
      j.succeeded = success;
      j.failed = !success;
      j.task = nullptr;
      _editor->finish_job(i, task, success, task->message());
      task->remove();
      collected |= 1 << i;
    }
  }
  return collected;
}

bool RetopologyEditor::JobTable::get_current_job_status(std::string& text, double& progress) const {
  // Tasks being worked on come first and waiting ones are named only if there are none, so a
  // queued job does not hide a running one. Within each pass the lowest job number wins.
  for (int i = 0; i < job_count; ++i) {
    Task* task = _jobs[i].task;
    if (task == nullptr || task->status() == Task::Waiting) continue;
    text = TaskManager::get_job_name(i);
    progress = task->progress();
    return true;
  }
  for (int i = 0; i < job_count; ++i) {
    Task* task = _jobs[i].task;
    if (task == nullptr) continue;
    text = format_string("%s waiting to execute", TaskManager::get_job_name(i));
    progress = task->progress();
    return true;
  }
  text.clear();
  progress = 0.0;
  return false;
}

}  // namespace Nomo
