// quadriflow_engine: engine type 2, the compiled-in QuadriFlow remesher
// behind the engine interface.
//
// Shaped as the Instant Meshes engine (instant_meshes_engine.h): the input
// mesh goes to the facade; the cross-field step runs the facade's
// preprocessing with the requested face count as it stands and its field
// optimisation under the guide curves carried over to the prepared mesh
// (each field onto its own; the facade lists the prepared vertices of an
// input of several pieces piece by piece, and each curve stays on its piece);
// the quad step extracts a pure-quad mesh. The cross field is a placeholder
// of zero crosses; singularities sit at the input vertex nearest to the
// facade's face centroid. The facade stops at its checkpoints when an
// interrupt is requested, which fails the step that was running.
//
// Failures are code-3 results; an exception of a facade call (for example
// on a non-manifold input) becomes a code-3 result with its text.
//
// Cost: that of the remesher. One thread at a time; the facade runs its
// own parallel loops inside its calls.
#pragma once

#include <memory>
#include <vector>

#include "retopology_engine_base.h"

namespace Nomo {

class QuadriFlowEngine : public RetopologyEngineBase {
 public:
  class Parameters : public RetopologyEngineBase::Parameters {
   public:
    std::unique_ptr<RetopologyEngineBase::Parameters> clone() const override {
      return std::make_unique<Parameters>(*this);
    }
    int target_face_number = 1000;     // output faces, handed over as they stand
    bool sharp_edges = false;
    bool align_to_boundaries = false;
    bool adaptive = false;
    bool use_min_cost_flow = false;     // nothing in the system sets it
    bool use_sat_flip_removal = false;  // runs an outside solver; nothing in the system sets it
  };

  QuadriFlowEngine();
  ~QuadriFlowEngine() override;


 protected:
  int engine_get_type() const override { return QUADRIFLOW; }
  Result engine_set_input_mesh(const MeshTopology& mesh) override;
  Result engine_set_curves(const std::vector<std::vector<int>>& curves) override;
  Result engine_set_symmetry_curves(const std::vector<std::vector<int>>& curves) override;
  Result engine_convert_parameters_to_proxy(const MeshDecimationMapping& mapping, const MeshTopology& proxy_mesh,
                                            RetopologyEngineBase::Parameters& parameters) override;
  Result engine_compute_cross_field(const RetopologyEngineBase::Parameters& parameters) override;
  Result engine_get_cross_field(std::vector<Cross>& crosses) override;
  Result engine_get_singularities(std::vector<Singularity>& singularities) override;
  Result engine_compute_quads(const RetopologyEngineBase::Parameters& parameters, const std::vector<int>& face_index,
                              MeshTopology& quads) override;
  std::string engine_count_reason() const override;

 private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace Nomo
