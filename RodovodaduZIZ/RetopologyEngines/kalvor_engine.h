// kalvor_engine: engine type 0, the outside Kalvor engine library
// (Kalvor_11I) behind RetopologyEngineBase.
//
// The engine does no geometry itself: it imports the input triangle mesh as
// the library's work mesh, hands over curves, symmetry cuts, singularity
// moves and parameters, and turns the library's results back into one cross
// per input face, singularity records at input vertices and a quad mesh.
// When the library's work mesh differs in size from the input (it split or
// stitched triangles), a correspondence built after every successful cross
// field maps work vertices and triangles back to the input mesh; crosses of
// several work triangles in one input face are averaged by area.
//
// Progress: during a cross field and during the quad map the engine
// installs a report in the library's slot of the calling thread; it prints
// "<percent>%, [Stages ...]" lines, forwards the fraction to the
// interrupter and answers the library's abort polls from the interrupter's
// request ("Aborting retopology"); "Done in %ds." ends every such run.
// Failures are results {3, 0, text}; a library failure is also printed as
// "Kalvor failure:\n     <text>". A non-triangle input face, unequal move
// lists and a missing cross field before quads are assertions.
//
// Thread safety: one engine per thread at a time; several engines may run
// at once, but the quad map computations of all engines of the process are
// serialised by one lock of this module (the cross field, queries and the
// quad export run unlocked). Every exit, exceptions included, releases the
// lock, the report and the library objects.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "retopology_engine_base.h"

namespace Nomo {

class KalvorEngine : public RetopologyEngineBase {
 public:
  class Parameters : public RetopologyEngineBase::Parameters {
   public:
    std::unique_ptr<RetopologyEngineBase::Parameters> clone() const override {
      return std::make_unique<Parameters>(*this);
    }

    double regularity = 0.5;
    bool use_basic_direction_field = false;
    double curvature_estimate_value = 0.0001;
    double curvature_filter_b = 1.0;
    double curvature_filter_a = 0.9;
    double cross_field_value = 0.0;
    double adaptivity = 1.0;
    double anisotropy = 0.75;
    bool use_target_face_number = false;
    int target_face_number = 1000;       // output faces after refinement
    int subdivision_factor = 1;          // refinement level with a target face number
    bool use_face_number_tolerance = false;
    double face_number_tolerance_percent = 10.0;
    int target_edge_mode = 0;            // 0 deviation, 1 length, 2 number, other none
    double target_edge_deviation = 0.3;
    double target_edge_length = 0.7071;
    int target_edge_number = 4;
    std::vector<std::array<float, 2>> face_edge_length_scales;  // per input face, or empty
  };

  KalvorEngine();
  ~KalvorEngine() override;

 protected:
  int engine_get_type() const override { return KALVOR; }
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

 private:
  struct State;

  Result add_edges(const std::vector<std::vector<int>>& curves, bool symmetry);
  Result move_singularities();
  Result update_correspondence();

  std::unique_ptr<State> _state;
  bool _stitch_boundary = false;
};

// Sets the folder of the library's journal; a journal that is on is
// switched off around the change.
void set_kalvor_journal_base_path(const std::string& path);

}  // namespace Nomo
