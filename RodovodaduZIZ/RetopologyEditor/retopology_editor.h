// retopology_editor: turns one triangle mesh into a quad-dominant mesh
// through five jobs run on three task managers.
//
// The owner gives the input mesh and the settings through setters, installs
// a status callback, calls request_retopology and then update() from its
// own thread until the RETOPOLOGY bit comes back; get_retopology_mesh() is
// then the quad mesh on the input surface. Jobs (TaskManager::Task::Job):
// 0 decimation (only with a proxy, which nothing here switches on),
// 2 cross field, 3 quad preview, 4 retopology; the curve editor runs its own
// curve-smoothing tasks (job 1). The job table decides what starts: a job
// starts when it is out of date and requested (or automatic), its
// prerequisites are current and succeeded, and its start condition holds;
// jobs 0, 2 and 4 share the main task manager, job 3 the preview one.
//
// Every setter compares with the stored value and, on a change, marks only
// the jobs that depend on it out of date; nothing is computed by a setter.
// set_engine_type refuses types other than 0, 1, 2.
//
// Status: completion reports {job, name, 1 or 2, 100.0, message} reach the
// callback on the owner's thread from update(); progress reports {job,
// name, 0, fraction, ""} come from the workers, at most one per status
// interval across all jobs. The callback and the throttle are swapped and
// read under one lock, so set_status_callback may race with workers; the
// callable itself must accept calls from worker threads.
//
// Tasks read the editor's meshes, parameter sets and engine by reference:
// set_input_mesh and the destructor stop every task (also those cancelled
// without waiting) before anything they read changes or goes away.
//
// Thread safety: one owner thread for everything but progress reports.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Decimation/mesh_decimation_mapping.h"
#include "Mesh/mesh_topology.h"
#include "RetopologyEngines/instant_meshes_engine.h"
#include "RetopologyEngines/kalvor_engine.h"
#include "RetopologyEngines/quadriflow_engine.h"
#include "curve_editor.h"
#include "singularity_editor.h"
#include "task_manager.h"
#include "tasks.h"

namespace Nomo {

// Settings of engine types 1 and 2, kept by the editor and handed by
// reference to that engine's cross-field and quad runs.
using InstantMeshesEngineParameters = InstantMeshesEngine::Parameters;
using QuadriFlowEngineParameters = QuadriFlowEngine::Parameters;

class RetopologyEditor {
 public:
  struct JobInfo {
    int job = 0;
    const char* name = "";
    int status = 0;  // 0 running, 1 finished successfully, 2 failed
    double progress = 0.0;
    std::string message;
  };

  struct UpdateResult {
    int DECIMATION = 1;
    int CURVES = 2;
    int CROSS_FIELD = 4;
    int QUAD_PREVIEW = 8;
    int RETOPOLOGY = 16;
    int changes = 0;  // bit set of the constants above
  };

  using StatusFunction = std::function<void(JobInfo)>;

  // The status callback of every task the editor creates.
  class ReceiveStatusCallback : public TaskManager::Task::StatusCallback {
   public:
    explicit ReceiveStatusCallback(RetopologyEditor* editor) : _editor(editor) {}
    void on_progress(TaskManager::Task::Job job, double progress) override;
    void on_finished(TaskManager::Task::Job job, bool success, std::string message) override;

   private:
    RetopologyEditor* _editor;
  };

  // Scheduler of the five jobs; runs on the owner's thread.
  class JobTable {
   public:
    static constexpr int job_count = 5;

    struct Job {
      bool dirty = false;
      bool requested = false;
      bool automatic = false;
      bool succeeded = false;
      bool failed = false;  // the last collected run failed
      TaskManager::Task* task = nullptr;  // owned by its manager
    };

    explicit JobTable(RetopologyEditor* editor) : _editor(editor) {}

    void request(int job, bool force);
    void invalidate(int job);
    void set_automatic(int job, bool flag);
    void clear_dirty(int job) { _jobs[job].dirty = false; }
    void cancel_job(int job, bool no_wait);
    void cancel_all(bool no_wait);
    void cancel_all_and_wait() { cancel_all(false); }
    // Collects finished tasks and starts what may start; bit i per job
    // collected.
    int update();
    bool get_current_job_status(std::string& text, double& progress) const;

    const Job& job(int i) const { return _jobs[i]; }
    bool job_depends_on(int job, int prerequisite) const;

   private:
    RetopologyEditor* _editor;
    Job _jobs[job_count];
  };

  // Per-face edge-length scales; only the per-face list is read.
  struct FaceScaleRecord {
    struct FaceScale {
      float scale[2] = {1.0f, 1.0f};
      bool marked = false;
    };
    const MeshTopology* mesh = nullptr;
    int mode = 0;
    double average_edge_length = 0.0;
    double brush_radius = 10.0;
    float brush_scales[2] = {2.0f, 2.0f};
    std::vector<FaceScale> faces;
    int stroke = 0;
    double factors[7] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};

    void reset(const MeshTopology& new_mesh, double edge_length);
    // One pair per face when some face differs from (1, 1); else empty.
    std::vector<std::pair<float, float>> scale_pairs() const;
  };

  RetopologyEditor();
  ~RetopologyEditor();
  RetopologyEditor(const RetopologyEditor&) = delete;
  RetopologyEditor& operator=(const RetopologyEditor&) = delete;

  // ---- input and result
  void set_input_mesh(const MeshTopology& mesh);
  // After faces were added to get_input_mesh() (no face or vertex changed or
  // removed): rebuilds what depends on the faces (neighbours, area, normals
  // the editor computed, face tree, bounding box, face scales) and dirties
  // the jobs; curves stay.
  void input_faces_added();
  MeshTopology& get_input_mesh() { return _input_mesh; }
  const MeshTopology& get_retopology_mesh() const { return _result_mesh; }
  // What made the quads' count differ from the target, as the engine says
  // (empty when it does not).
  const std::string& get_retopology_count_reason() const { return _result_count_reason; }

  // ---- settings
  // The time budget the engine's retries spend, shared with the caller's
  // other editors (one modifier evaluation); null: each run makes its own.
  // Taken by the engine runs started after the call.
  void set_retry_budget(std::shared_ptr<remesh_tools::RetryBudget> budget) { _retry_budget = std::move(budget); }
  // Whether the caller closed small holes of the input mesh (a punched
  // closed part): the engines judge it for parts left out as an open one.
  // Taken by the engine runs started after the call; a new input mesh
  // turns it off.
  void set_pinholes_closed(bool on) { _pinholes_closed = on; }
  bool set_engine_type(int type);
  int engine_type() const { return _engine_type; }
  void set_target_face_count(int count);
  int get_target_face_count() const { return _kalvor_parameters.target_face_number; }
  void set_use_hard_edges(bool on);
  bool use_hard_edges() const { return _use_hard_edges; }
  void set_kalvor_use_target_face_number(bool on);
  void set_kalvor_use_quad_tolerance(bool on);
  void set_kalvor_quad_tolerance(double percent);
  void set_kalvor_subdivision_factor(int factor);
  void set_kalvor_adaptivity(double value);
  void set_kalvor_anisotropy(double value);
  void set_kalvor_regularity(double value);
  void set_instant_meshes_pure_quad(bool on);
  void set_instant_meshes_extrinsic(bool on);
  void set_instant_meshes_align_to_boundaries(bool on);
  void set_instant_meshes_smoothing_iterations(int count);
  void set_instant_meshes_deterministic(bool on);
  void set_instant_meshes_use_sharp_creases(bool on);
  void set_instant_meshes_sharp_crease_angle(double radians);
  void set_quadriflow_use_sharp_edges(bool on);
  void set_quadriflow_align_to_boundaries(bool on);
  void set_quadriflow_use_adaptive(bool on);
  void set_decimation_automatic(bool on) { _job_table.set_automatic(TaskManager::Task::DECIMATION, on); }
  void set_cross_field_automatic(bool on) { _job_table.set_automatic(TaskManager::Task::CROSS_FIELD, on); }
  void set_quad_preview_automatic(bool on) { _job_table.set_automatic(TaskManager::Task::QUAD_PREVIEW, on); }
  void set_retopology_automatic(bool on) { _job_table.set_automatic(TaskManager::Task::RETOPOLOGY, on); }
  // Process-wide switches of the Kalvor library's journal.
  void set_kalvor_journal_on(bool on);
  void set_kalvor_journal_folder(const std::string& folder);

  const KalvorEngine::Parameters& kalvor_parameters() const { return _kalvor_parameters; }
  const InstantMeshesEngineParameters& instant_meshes_parameters() const { return _instant_meshes_parameters; }
  const QuadriFlowEngineParameters& quadriflow_parameters() const { return _quadriflow_parameters; }

  // ---- jobs and status
  // `interval`: least seconds between two progress reports.
  void set_status_callback(StatusFunction callback, double interval);
  void request_retopology(bool force);
  void cancel_retopology();
  UpdateResult update();
  bool get_current_job_status(std::string& text, double& progress) const;

  const JobTable& job_table() const { return _job_table; }
  JobTable& job_table() { return _job_table; }
  CurveEditor& curve_editor() { return _curve_editor; }
  SingularityEditor& singularity_editor() { return _singularity_editor; }
  const std::vector<RetopologyEngineBase::Cross>& cross_field() const { return _cross_field; }
  const std::vector<CrossFieldTracer::Polyline>& quad_preview_lines() const { return _quad_preview_lines; }
  const std::string& error_message() const { return _error_message; }
  bool uses_decimation_proxy() const;

 private:
  friend class JobTable;
  friend class ReceiveStatusCallback;

  // Throttle state and callable, shared with the workers.
  struct StatusState {
    std::mutex mutex;
    std::shared_ptr<const StatusFunction> callback;
    double interval = 0.0;
    double last_progress_report = 0.0;
  };

  TaskManager::Task* create_job(int job);
  void finish_job(int job, TaskManager::Task* task, bool success, const std::string& message);
  bool can_start_job(int job) const;
  TaskManager& manager_of(int job);
  const RetopologyEngineBase::Parameters& parameters_of_type(int type) const;

  void retopology_dirty() { _job_table.invalidate(TaskManager::Task::RETOPOLOGY); }
  void cross_field_reset();
  void crease_update();
  void input_invalidation();
  // Face neighbours, area, computed normals, face tree and bounding box.
  void face_dependents_update();
  // Returns once no task cancelled without waiting still runs.
  void wait_for_aborted_tasks();
  void report_progress(int job, double progress);
  void report_finished(int job, bool success, const std::string& message);

  StatusState _status;
  ReceiveStatusCallback _receive_status_callback{this};
  MeshTopology _input_mesh;
  GePoint3<float> _bounding_box[2];
  double _average_edge_length = 0.0;
  double _total_area = 0.0;
  bool _normals_computed = false;  // the input came without normals
  bool _use_decimation_proxy = false;
  int _decimation_target_faces = 1000;
  std::string _decimation_cache_folder;
  MeshTopology _proxy_mesh;
  MeshDecimationMapping _decimation_mapping;
  std::vector<RetopologyEngineBase::Cross> _cross_field;
  std::vector<CrossFieldTracer::Polyline> _quad_preview_lines;
  std::vector<int> _face_index;
  MeshTopology _result_mesh;
  std::string _result_count_reason;
  CurveEditor _curve_editor;
  double _last_edit_time = 0.0;
  bool _use_smoothing_group_curves = false;
  bool _use_hard_edges = false;
  SingularityEditor _singularity_editor;
  FaceScaleRecord _face_scale_record;
  std::unique_ptr<TaskManager> _curve_task_manager;
  std::unique_ptr<TaskManager> _preview_task_manager;
  std::unique_ptr<TaskManager> _main_task_manager;
  bool _use_uv_seam_curves = false;
  bool _singularity_moves_applied = false;
  int _engine_type = RetopologyEngineBase::KALVOR;
  std::unique_ptr<RetopologyEngineBase> _retopology_engine_for_quads;
  std::shared_ptr<remesh_tools::RetryBudget> _retry_budget;
  bool _pinholes_closed = false;
  KalvorEngine::Parameters _kalvor_parameters;
  InstantMeshesEngineParameters _instant_meshes_parameters;
  QuadriFlowEngineParameters _quadriflow_parameters;
  bool _use_sharp_creases = false;
  double _sharp_crease_angle = 0.0;
  JobTable _job_table{this};
  std::string _error_message;
};

}  // namespace Nomo
