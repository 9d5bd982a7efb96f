// instant_meshes_engine: engine type 1, the compiled-in Instant Meshes
// remesher behind the engine interface.
//
// The input triangle mesh goes to the facade as it stands (the first three
// corners of each face); the cross-field step runs the facade's
// preprocessing (a quarter of the requested face count, since the remesher
// counts its own lattice faces) and its field optimisation under the guide
// curves, carried over to the preprocessed mesh (each field onto its own;
// the facade keeps the input's vertices first under their own indices, so a
// curve stays on its piece); the quad step extracts the pure-quad or
// quad-dominant mesh. The engine's cross field is a placeholder of zero
// crosses; singularities are reported at the input vertex nearest to the
// facade's face centroid, with the centroid as position.
//
// crease_angle is in radians (negative: no creases); the facade takes
// degrees and receives it converted. Failures are code-3 results; an
// exception of a facade call becomes a code-3 result with its text.
// Remapper assertions (preprocessed mesh smaller than the input) go
// through NOMO_ASSERT.
//
// Cost: that of the remesher (near linear in the input size). One thread
// at a time; the facade runs its own parallel loops inside its calls.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "retopology_engine_base.h"

namespace Nomo {

class InstantMeshesEngine : public RetopologyEngineBase {
 public:
  class Parameters : public RetopologyEngineBase::Parameters {
   public:
    std::unique_ptr<RetopologyEngineBase::Parameters> clone() const override {
      return std::make_unique<Parameters>(*this);
    }
    double target_edge_length = -1.0;  // not positive: from the face or vertex count
    int target_face_number = 1000;     // output faces; pure-quad preprocessing gets a quarter
    int target_vertex_number = -1;     // negative: not given
    double crease_angle = -1.0;        // radians; negative = no sharp creases
    bool extrinsic = true;
    bool align_to_boundaries = false;
    int smoothing_iterations = 2;
    bool pure_quad = true;
    bool deterministic = false;
  };

  InstantMeshesEngine();
  ~InstantMeshesEngine() override;

  // What preprocessing receives for these parameters. Pure-quad extraction
  // splits every face of the lattice into four; quad-dominant output keeps
  // the lattice's faces, so it is asked for the whole target (a positive
  // target below four asks for one face).
  static int preprocess_face_count(const Parameters& parameters) {
    if (!parameters.pure_quad || parameters.target_face_number <= 0) return parameters.target_face_number;
    return std::max(1, parameters.target_face_number / 4);
  }
  static double preprocess_crease_angle_degrees(const Parameters& parameters);

 protected:
  int engine_get_type() const override { return INSTANT_MESHES; }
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
