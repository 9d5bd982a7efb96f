// tasks: the five jobs the retopology editor hands to its task managers.
//
//   DecimationTask   (job 0) the decimated proxy and its mapping
//   SmoothCurveTask  (job 1) a guide curve shaped on the surface
//   CrossFieldTask   (job 2) the cross field with guide curves, its
//                    singularities and the engine that computed it
//   QuadPreviewTask  (job 3) the traced quad preview
//   RetopologyTask   (job 4) the quad mesh on the input surface
//
// A task is built on the owner's thread with copies of small lists and
// references to the owner's meshes, mapping, parameter sets and engine; the
// owner keeps those unchanged and alive until the task is collected or its
// cancellation has completed. run() executes on a task manager's worker
// with the task's own interrupter (progress to the status callback,
// cancellation from the owner) and writes only the task's outputs, which
// the owner reads once the task has finished.
//
// Every run answers a Result: code 0 success, 3 failure with a message. An
// interrupted decimation answers "aborted"; the preview always answers
// "Quad Preview computation succeeded"; an interrupted retopology skips the
// mapping and the normals. Broken calling rules (face scale pairs of the
// wrong count) are assertions, which throw on the worker and end the task
// with "Caught an exception".
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Decimation/mesh_decimation_mapping.h"
#include "Mesh/mesh_topology.h"
#include "MeshPathUtils/mesh_path_tools.h"
#include "RetopologyEngines/retopology_engine_base.h"
#include "cross_field.h"
#include "task_manager.h"

namespace Nomo {

class DecimationTask : public TaskManager::Task {
 public:
  DecimationTask(StatusCallback* status_callback, const MeshTopology& input_mesh, int target_faces,
                 std::string cache_folder);
  RetopologyEngineBase::Result run() override;

  // Set right after construction, before the task is added.
  void set_preserve_hard_edges(bool on) { _decimation_mapping.set_preserve_hard_edges(on); }

  MeshTopology proxy_mesh() const { return _proxy_mesh; }
  const MeshDecimationMapping& decimation_mapping() const { return _decimation_mapping; }

 private:
  const MeshTopology& _input_mesh;
  std::string _cache_folder;
  int _target_faces;
  MeshTopology _proxy_mesh;
  MeshDecimationMapping _decimation_mapping;
};

class CrossFieldTask : public TaskManager::Task {
 public:
  using Cross = RetopologyEngineBase::Cross;
  using Singularity = RetopologyEngineBase::Singularity;

  CrossFieldTask(StatusCallback* status_callback, std::unique_ptr<RetopologyEngineBase> engine,
                 const RetopologyEngineBase::Parameters& parameters, const MeshTopology& input_mesh, bool use_proxy,
                 const MeshTopology& proxy_mesh, const MeshDecimationMapping& decimation_mapping,
                 std::vector<MeshPath> guide_curves, std::vector<bool> closed, bool use_smoothing_group_curves,
                 bool use_uv_seam_curves, bool use_hard_edges, std::vector<int> move_sources,
                 std::vector<int> move_targets);
  RetopologyEngineBase::Result run() override;

  const std::vector<Cross>& cross_field() const { return _cross_field; }
  const std::vector<int>& face_index() const { return _face_index; }
  const std::vector<Singularity>& singularities() const { return _singularities; }
  // Empty once the engine has been taken.
  std::vector<RetopologyEngineBase::SingularityMoveResult> singularity_move_results() const;
  // Hands the engine to the caller; the task no longer owns it.
  std::unique_ptr<RetopologyEngineBase> take_engine() { return std::move(_engine); }

 private:
  std::unique_ptr<RetopologyEngineBase> _engine;
  const RetopologyEngineBase::Parameters& _parameters;
  bool _use_proxy;
  const MeshTopology& _input_mesh;
  const MeshTopology& _proxy_mesh;
  const MeshDecimationMapping& _decimation_mapping;
  std::vector<MeshPath> _guide_curves;
  std::vector<bool> _closed;
  bool _use_smoothing_group_curves;
  bool _use_uv_seam_curves;
  bool _use_hard_edges;
  std::vector<int> _move_sources;
  std::vector<int> _move_targets;
  std::vector<int> _face_index;
  std::vector<Cross> _cross_field;
  std::vector<Singularity> _singularities;
};

class QuadPreviewTask : public TaskManager::Task {
 public:
  using Cross = RetopologyEngineBase::Cross;
  using Singularity = RetopologyEngineBase::Singularity;

  QuadPreviewTask(StatusCallback* status_callback, const MeshTopology& input_mesh, bool use_proxy,
                  const MeshTopology& proxy_mesh, std::vector<Cross> cross_field,
                  std::vector<Singularity> singularities, double spacing, double singularity_radius);
  RetopologyEngineBase::Result run() override;

  // The lines along the first directions, then those along the second.
  const std::vector<CrossFieldTracer::Polyline>& preview_lines() const { return _preview_lines; }

 private:
  bool _use_proxy;
  const MeshTopology& _input_mesh;
  const MeshTopology& _proxy_mesh;
  double _spacing;
  double _singularity_radius;
  std::vector<Cross> _cross_field;
  std::vector<Singularity> _singularities;
  std::vector<CrossFieldTracer::Polyline> _preview_lines;
};

// Closed region curves with their side bits (set: the faces on the right)
// and scale pairs.
struct RegionCurves {
  std::vector<MeshPath> paths;
  std::vector<bool> closed;
  std::vector<bool> side;
  std::vector<std::pair<float, float>> scales;
};

class RetopologyTask : public TaskManager::Task {
 public:
  // `face_scale_factors`: one pair per input face, or empty.
  RetopologyTask(StatusCallback* status_callback, RetopologyEngineBase& engine,
                 const RetopologyEngineBase::Parameters& parameters, const MeshTopology& input_mesh, bool use_proxy,
                 const MeshTopology& proxy_mesh, const MeshDecimationMapping& decimation_mapping,
                 RegionCurves region_curves, std::vector<int> face_index,
                 std::vector<std::pair<float, float>> face_scale_factors);
  RetopologyEngineBase::Result run() override;

  const MeshTopology& result_mesh() const { return _result_mesh; }
  // The engine's reason for the count of the quads (see count_reason).
  const std::string& count_reason() const { return _count_reason; }

 private:
  RetopologyEngineBase& _engine;
  bool _use_proxy;
  const MeshTopology& _input_mesh;
  const MeshTopology& _proxy_mesh;
  const MeshDecimationMapping& _decimation_mapping;
  RegionCurves _region_curves;
  const RetopologyEngineBase::Parameters& _parameters;
  std::vector<int> _face_index;
  std::vector<std::pair<float, float>> _face_scale_factors;
  MeshTopology _result_mesh;
  std::string _count_reason;
};

class SmoothCurveTask : public TaskManager::Task {
 public:
  SmoothCurveTask(StatusCallback* status_callback, const MeshTopology& mesh,
                  std::vector<GePoint3<float>> control_points, bool closed, bool geodesic, double angle,
                  double spacing);
  RetopologyEngineBase::Result run() override;

  const std::vector<GePoint3<float>>& shaped_points() const { return _shaped_points; }
  const MeshPath& shaped_path() const { return _shaped_path; }

 private:
  const MeshTopology& _mesh;
  std::vector<GePoint3<float>> _control_points;
  bool _closed;
  bool _geodesic;
  double _angle;
  double _spacing;
  std::vector<GePoint3<float>> _shaped_points;
  MeshPath _shaped_path;
};

}  // namespace Nomo
