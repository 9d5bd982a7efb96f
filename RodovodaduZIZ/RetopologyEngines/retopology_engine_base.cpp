/*
 * Creates engines by type number and wraps the engine slots with the shared bookkeeping. The
 * central state is _cross_field_computed: a new mesh or new singularity moves clear it, a
 * completed field sets it, and compute_quads reads it to decide whether a field must be computed
 * first.
 */
#include "retopology_engine_base.h"

#include "Programming/message.h"
#include "instant_meshes_engine.h"
#include "kalvor_engine.h"
#include "quadriflow_engine.h"

namespace Nomo {

bool RetopologyEngineBase::is_retopology_engine_supported(int type) {
  return type == KALVOR || type == INSTANT_MESHES || type == QUADRIFLOW;
}

std::unique_ptr<RetopologyEngineBase> RetopologyEngineBase::create_retopology_engine(int type) {
  NOMO_ASSERT(is_retopology_engine_supported(type));
  std::unique_ptr<RetopologyEngineBase> engine;
  switch (type) {
    case KALVOR:
      engine = std::make_unique<KalvorEngine>();
      break;
    case INSTANT_MESHES:
      engine = std::make_unique<InstantMeshesEngine>();
      break;
    case QUADRIFLOW:
      engine = std::make_unique<QuadriFlowEngine>();
      break;
    default:
      // Reached only where the assertion above does not throw; the function then returns null.
      NOMO_ASSERT(false);
      break;
  }
  return engine;
}

RetopologyEngineBase::Result RetopologyEngineBase::set_input_mesh(const MeshTopology& mesh) {
  _input_mesh = mesh;
  // The engine receives the stored copy, so it does not depend on the lifetime of the caller's
  // mesh.
  Result result = engine_set_input_mesh(_input_mesh);
  if (result.code != 0) return result;
  // Moves are vertex indices of the previous mesh and would point at unrelated vertices of the new
  // one.
  _singularity_move_sources.clear();
  _singularity_move_targets.clear();
  _singularity_move_results.clear();
  _cross_field_computed = false;
  return result;
}

RetopologyEngineBase::Result RetopologyEngineBase::set_singularity_moves(const std::vector<int>& src_vertices,
                                                                          const std::vector<int>& dst_vertices) {
  NOMO_ASSERT(src_vertices.size() == dst_vertices.size());
  // Where assertions do not throw, unequal lists must still never reach an
  // engine, which reads both with one index.
  if (src_vertices.size() != dst_vertices.size()) {
    return Result{3, 0, "set_singularity_moves: the source and target lists differ in length"};
  }
  _singularity_move_sources = src_vertices;
  _singularity_move_targets = dst_vertices;
  // Forces the next compute_quads() to compute a field again, this time with the new moves.
  _cross_field_computed = false;
  return Result();
}

RetopologyEngineBase::Result RetopologyEngineBase::compute_cross_field(const Parameters& parameters) {
  NOMO_ASSERT(! _cross_field_computed);
  Result result = engine_compute_cross_field(parameters);
  // An engine may report success although an interrupt was requested; such a field is not relied
  // on, and a later call computes it again.
  _cross_field_computed = result.code == 0 && !interrupt_requested();
  return result;
}

RetopologyEngineBase::Result RetopologyEngineBase::compute_quads(const Parameters& parameters,
                                                                  const std::vector<int>& face_index,
                                                                  MeshTopology& quads) {
  // An existing field is reused whatever parameters are passed now. The check also satisfies the
  // assertion in compute_cross_field(), which refuses a second run.
  if (!_cross_field_computed) {
    Result field = compute_cross_field(parameters);
    // On an interrupt this can be a result with code 0 while quads was not written, so callers
    // must check the interrupter as well as the code.
    if (field.code != 0 || interrupt_requested()) return field;
  }
  return engine_compute_quads(parameters, face_index, quads);
}

}  // namespace Nomo
