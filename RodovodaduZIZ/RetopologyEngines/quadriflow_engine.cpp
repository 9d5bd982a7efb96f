#include "quadriflow_engine.h"

#include <exception>

#include "QuadriFlowLib/Retopologizer.h"
#include "MeshPathUtils/subdivided_mesh_remapper.h"
#include "remesher_engine_support.h"

namespace Nomo {

using namespace remesher_engine;
using Facade = QuadriFlow::Retopologizer;
namespace {
using UpdateCallbackAdapter = remesher_engine::CallbackAdapter<Facade::UpdateCallback>;
}  // namespace

struct QuadriFlowEngine::State {
  Facade _retopologizer;
  std::vector<std::vector<int>> _curves;
  std::vector<Point3> _preprocessed_vertices;
  std::vector<int> _preprocessed_triangles;
  // Bound to the prepared mesh of the last field: each field prepares the
  // input anew (another target refines it otherwise).
  std::unique_ptr<SubdividedMeshRemapper> _remapper;
};

QuadriFlowEngine::QuadriFlowEngine() : _state(std::make_unique<State>()) {}
QuadriFlowEngine::~QuadriFlowEngine() = default;

RetopologyEngineBase::Result QuadriFlowEngine::engine_set_input_mesh(const MeshTopology& mesh) {
  try {
    return load_input_mesh(_state->_retopologizer, mesh);
  } catch (const std::exception& e) {
    return {3, 0, e.what()};
  }
}

RetopologyEngineBase::Result QuadriFlowEngine::engine_set_curves(const std::vector<std::vector<int>>& curves) {
  _state->_curves = curves;
  return {};
}

RetopologyEngineBase::Result QuadriFlowEngine::engine_set_symmetry_curves(const std::vector<std::vector<int>>&) {
  return failure("QuadriFlowEngine::engine_set_symmetry_curves not supported");
}

RetopologyEngineBase::Result QuadriFlowEngine::engine_convert_parameters_to_proxy(
    const MeshDecimationMapping&, const MeshTopology&, RetopologyEngineBase::Parameters&) {
  return {};
}

RetopologyEngineBase::Result QuadriFlowEngine::engine_compute_cross_field(
    const RetopologyEngineBase::Parameters& base_parameters) {
  const auto* parameters = dynamic_cast<const Parameters*>(&base_parameters);
  if (parameters == nullptr)
    return failure("QuadriFlowEngine::engine_compute_cross_field() called with parameters of wrong type");
  State& s = *_state;
  try {
    UpdateCallbackAdapter adapter(_interrupter);
    const bool preprocessed = s._retopologizer.preprocess(
        parameters->target_face_number, parameters->sharp_edges, parameters->align_to_boundaries,
        parameters->adaptive, parameters->use_min_cost_flow, parameters->use_sat_flip_removal, &adapter,
        s._preprocessed_vertices, s._preprocessed_triangles);
    if (!preprocessed) return failure("in engine_compute_cross_field()");
    std::vector<Facade::VertexConstraint> constraints;
    s._remapper = std::make_unique<SubdividedMeshRemapper>();
    if (!s._curves.empty()) {
      const std::vector<std::vector<int>> carried = carry_curves_over(
          *s._remapper, _input_mesh, s._preprocessed_vertices, s._preprocessed_triangles, s._curves);
      if (!carried.empty())
        constraints = facade_constraints<Facade::VertexConstraint>(
            curves_to_constraints(carried, s._preprocessed_vertices, s._preprocessed_triangles));
    }
    if (!s._retopologizer.optimize(constraints)) return failure("in engine_compute_cross_field()");
  } catch (const std::exception& e) {
    return {3, 0, e.what()};
  }
  return {};
}

RetopologyEngineBase::Result QuadriFlowEngine::engine_get_cross_field(std::vector<Cross>& crosses) {
  zero_crosses(_input_mesh, crosses);
  return {};
}

RetopologyEngineBase::Result QuadriFlowEngine::engine_get_singularities(std::vector<Singularity>& singularities) {
  std::vector<Facade::Singularity> records;
  try {
    if (!_state->_retopologizer.get_singularities(records)) return failure("in engine_get_singularities");
  } catch (const std::exception& e) {
    return {3, 0, e.what()};
  }
  convert_singularities(
      _input_mesh, records,
      [](const Facade::Singularity& r) { return GePoint3<float>(r.x, r.y, r.z); },
      singularities);
  return {};
}

RetopologyEngineBase::Result QuadriFlowEngine::engine_compute_quads(
    const RetopologyEngineBase::Parameters& base_parameters, const std::vector<int>&, MeshTopology& quads) {
  const auto* parameters = dynamic_cast<const Parameters*>(&base_parameters);
  if (parameters == nullptr)
    return failure("QuadriFlowEngine::engine_compute_quads() called with parameters of wrong type");
  try {
    UpdateCallbackAdapter adapter(_interrupter);
    std::vector<Point3> vertices;
    std::vector<int> indices;
    const bool extracted = _state->_retopologizer.extract(&adapter, vertices, indices);
    if (interrupt_requested()) return failure("Interrupt Requested");
    if (!extracted) return failure("QuadriFlow engine_compute_quads failed");
    quads_from_lists(vertices, indices, quads);
  } catch (const std::exception& e) {
    return {3, 0, e.what()};
  }
  return {};
}

}  // namespace Nomo
