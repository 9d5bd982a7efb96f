/*
 * Drives the InstantMeshes facade behind the retopology engine interface, turning an input mesh
 * into a quad mesh. One facade object holds the work between calls: the input is loaded first,
 * then the field is prepared and optimized, and only then can singularities be read or quads
 * extracted. Guide curves are stored on arrival and take effect at the next field computation,
 * where they are carried onto the prepared mesh as constraints. Exceptions thrown during loading,
 * field, singularity and quad work become results with code 3 and the exception's text.
 */
#include "instant_meshes_engine.h"

#include <exception>
#include <memory>
#include <string>

#include "InstantMeshes/Retopologizer.h"
#include "MeshPathUtils/subdivided_mesh_remapper.h"
#include "remesher_engine_support.h"

namespace Nomo {

using namespace remesher_engine;
using Facade = InstantMeshes::Retopologizer;
namespace {
using UpdateCallbackAdapter = remesher_engine::CallbackAdapter<Facade::UpdateCallback>;
}  // namespace

struct InstantMeshesEngine::State {
  Facade _retopologizer;
  std::vector<std::vector<int>> _curves;
  // Output of preprocess(), kept here so that curves given in input vertex indices can be matched
  // to the prepared mesh.
  std::vector<Point3> _preprocessed_vertices;
  std::vector<int> _preprocessed_triangles;
  // Bound to the mesh of the last field; each field gets a fresh one.
  std::unique_ptr<SubdividedMeshRemapper> _remapper;
};

InstantMeshesEngine::InstantMeshesEngine() : _state(std::make_unique<State>()) {
  // Thin parts and narrow holes kept near the target count in any unit.
  _state->_retopologizer.set_thin_part_retries(true);
}
// Defaulted here, where State is a complete type, because unique_ptr needs the full definition to
// delete it.
InstantMeshesEngine::~InstantMeshesEngine() = default;

// Turns the crease angle from radians to degrees for preprocess(). A negative value is passed on
// unscaled: 0.5236 becomes about 30, while -1 stays -1.
double InstantMeshesEngine::preprocess_crease_angle_degrees(const Parameters& parameters) {
  constexpr double kDegreesPerRadian = 57.295779513082320876798;
  return parameters.crease_angle < 0.0 ? parameters.crease_angle : parameters.crease_angle * kDegreesPerRadian;
}

RetopologyEngineBase::Result InstantMeshesEngine::engine_set_input_mesh(const MeshTopology& mesh) {
  try {
    return load_input_mesh(_state->_retopologizer, mesh);
  } catch (const std::exception& e) {
    return {3, 0, e.what()};
  }
}

// Replaces the stored curves; an empty list removes the constraints from the next field. A field
// already optimized does not change until it is computed again.
RetopologyEngineBase::Result InstantMeshesEngine::engine_set_curves(const std::vector<std::vector<int>>& curves) {
  _state->_curves = curves;
  return {};
}

RetopologyEngineBase::Result InstantMeshesEngine::engine_set_symmetry_curves(const std::vector<std::vector<int>>&) {
  return failure("InstantMeshesEngine::engine_set_symmetry_curves not supported");
}

// Answers success and leaves the parameters as they are, so the same values serve with or without
// a proxy.
RetopologyEngineBase::Result InstantMeshesEngine::engine_convert_parameters_to_proxy(
    const MeshDecimationMapping&, const MeshTopology&, RetopologyEngineBase::Parameters&) {
  return {};
}

RetopologyEngineBase::Result InstantMeshesEngine::engine_compute_cross_field(
    const RetopologyEngineBase::Parameters& base_parameters) {
  const auto* parameters = dynamic_cast<const Parameters*>(&base_parameters);
  if (parameters == nullptr)
    return failure("InstantMeshesEngine::engine_compute_cross_field() called with parameters of wrong type");
  State& s = *_state;
  try {
    // Declared ahead of both facade calls, so the adapter is still alive during optimize(), which
    // is not handed one itself.
    UpdateCallbackAdapter adapter(_interrupter);
    s._retopologizer.set_retry_budget(_retry_budget);
    const bool preprocessed = s._retopologizer.preprocess(
        parameters->target_edge_length, preprocess_face_count(*parameters), parameters->target_vertex_number,
        preprocess_crease_angle_degrees(*parameters), parameters->extrinsic, parameters->align_to_boundaries,
        parameters->smoothing_iterations, parameters->deterministic, &adapter, s._preprocessed_vertices,
        s._preprocessed_triangles);
    if (!preprocessed) return failure("in engine_compute_cross_field()");
    // The prepared mesh keeps the input's vertices under their own indices
    // (a vertex in no face included) and adds the refined ones after them.
    std::vector<Facade::VertexConstraint> constraints;
    s._remapper = std::make_unique<SubdividedMeshRemapper>();
    // Without curves, or when none could be carried over, the constraints stay empty and
    // optimize() still runs.
    if (!s._curves.empty()) {
      const std::vector<std::vector<int>> carried = carry_curves_over(
          *s._remapper, _input_mesh, s._preprocessed_vertices, s._preprocessed_triangles, s._curves);
      if (!carried.empty())
        constraints = facade_constraints<Facade::VertexConstraint>(
            curves_to_constraints(carried, s._preprocessed_vertices, s._preprocessed_triangles));
    }
    if (!s._retopologizer.optimize(constraints)) return failure("in engine_compute_cross_field()");
  } catch (const Facade::TargetTooLarge& e) {
    // The facade may be asked for a quarter of the faces: name the target in
    // the user's units.
    if (parameters->target_edge_length > 0 || preprocess_face_count(*parameters) <= 0) return {3, 0, e.what()};
    // With pure_quad, a facade limit of 50000 is reported as 200000 faces; without it, as 50000.
    return {3, 0,
            "the target of " + std::to_string(parameters->target_face_number) +
                " faces needs more memory than can be used; the largest target that fits is " +
                std::to_string(static_cast<long long>((parameters->pure_quad ? 4 : 1) * e.largest)) + " faces (" + e.what() + ")"};
  } catch (const std::exception& e) {
    return {3, 0, e.what()};
  }
  return {};
}

// The caller gets one filled by zero_crosses(), not the optimized field, which stays inside the
// facade for extract().
RetopologyEngineBase::Result InstantMeshesEngine::engine_get_cross_field(std::vector<Cross>& crosses) {
  zero_crosses(_input_mesh, crosses);
  return {};
}

RetopologyEngineBase::Result InstantMeshesEngine::engine_get_singularities(std::vector<Singularity>& singularities) {
  std::vector<Facade::Singularity> records;
  try {
    if (!_state->_retopologizer.get_singularities(records)) return failure("in engine_get_singularities");
  } catch (const std::exception& e) {
    return {3, 0, e.what()};
  }
  convert_singularities(
      _input_mesh, records,
      [](const Facade::Singularity& r) { return GePoint3<float>(r.position[0], r.position[1], r.position[2]); },
      singularities);
  return {};
}

// Extracts from the state the last field computation left in the facade, so that must have
// succeeded first. The face index list is ignored.
RetopologyEngineBase::Result InstantMeshesEngine::engine_compute_quads(
    const RetopologyEngineBase::Parameters& base_parameters, const std::vector<int>&, MeshTopology& quads) {
  const auto* parameters = dynamic_cast<const Parameters*>(&base_parameters);
  if (parameters == nullptr)
    return failure("InstantMeshesEngine::engine_compute_quads() called with parameters of wrong type");
  try {
    UpdateCallbackAdapter adapter(_interrupter);
    std::vector<Point3> vertices;
    std::vector<int> indices;
    _state->_retopologizer.set_retry_budget(_retry_budget);
    _state->_retopologizer.set_pinholes_closed(_pinholes_closed);
    const bool extracted = _state->_retopologizer.extract(parameters->pure_quad, &adapter, vertices, indices);
    // Tested before the extraction's own answer, so a cancelled run reports the interrupt whether
    // or not extract() succeeded, and quads is left untouched.
    if (interrupt_requested()) return failure("Interrupt Requested");
    if (!extracted) return failure("Instant Mesh failed");
    quads_from_lists(vertices, indices, quads);
  } catch (const std::exception& e) {
    return {3, 0, e.what()};
  }
  return {};
}

std::string InstantMeshesEngine::engine_count_reason() const { return _state->_retopologizer.count_reason(); }

}  // namespace Nomo
