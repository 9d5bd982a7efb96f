// retopology_engine_base: the one interface through which the editor's jobs
// drive a quad-remeshing engine (0 Kalvor, 1 Instant Meshes, 2 QuadriFlow).
//
// The base keeps what every engine shares: its own copy of the input
// triangle mesh, the requested singularity moves and their outcomes, the
// interrupter (not owned) that carries progress and cancellation, and
// whether the cross field has been computed. The non-virtual calls keep
// that state consistent around the engine's virtual slots:
//   set_input_mesh       copies the mesh, then hands the copy to the engine;
//                        on success the move lists empty and the field is
//                        marked not computed; on failure both stay.
//   set_singularity_moves  stores two lists of equal length (asserted) and
//                        marks the field not computed.
//   compute_cross_field  asserts the field is not yet computed; the flag
//                        becomes true only on success without an interrupt
//                        request.
//   compute_quads        computes a missing field first; when that succeeds
//                        but an interrupt was requested it returns that
//                        success without quads.
// Every operation answers with a Result (code 0 = success, 3 = any
// failure); engines never throw on ordinary failure. Broken calling rules
// (unsupported type, unequal move lists, a second cross field) go through
// NOMO_ASSERT, which throws on the task managers' worker threads.
//
// Engine parameters derive from Parameters; each engine refuses a set of
// another engine's type with a code-3 result.
//
// Thread safety: an engine is used by one thread at a time; only the
// interrupter is shared (it locks itself).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Math/ge_point.h"
#include "Mesh/mesh_topology.h"
#include "Programming/interrupter.h"

namespace remesh_tools {
class RetryBudget;
}

namespace Nomo {

class MeshDecimationMapping;

class RetopologyEngineBase {
 public:
  enum { KALVOR = 0, INSTANT_MESHES = 1, QUADRIFLOW = 2 };

  struct Result {
    int code = 0;         // 0 success; 3 failure
    int detail = 0;       // secondary code, passed along unchanged
    std::string message;  // empty on success
  };

  // A parameter set of one engine. clone() copies the full derived set.
  class Parameters {
   public:
    virtual std::unique_ptr<Parameters> clone() const = 0;
    virtual ~Parameters() = default;

   protected:
    Parameters() = default;
    Parameters(const Parameters&) = default;
    Parameters& operator=(const Parameters&) = default;
  };

  // The field on one face: direction 0 = d1, 1 = d2, 2 = -d1, 3 = -d2.
  struct Cross {
    GeVector3<float> d1;
    GeVector3<float> d2;
  };

  // A singularity of the field at a vertex of the input mesh.
  struct Singularity {
    int vertex = -1;
    GePoint3<float> position;
    int valence = 0;
    unsigned char flag = 0;
  };

  // Outcome of one requested move; valence 4 means the singularity vanished.
  struct SingularityMoveResult {
    bool moved = false;
    int valence = 0;
  };

  RetopologyEngineBase() = default;
  virtual ~RetopologyEngineBase() = default;
  RetopologyEngineBase(const RetopologyEngineBase&) = delete;
  RetopologyEngineBase& operator=(const RetopologyEngineBase&) = delete;

  // A new engine of `type`, or null (with an assertion) for a type that is
  // not supported or not built into this program.
  static std::unique_ptr<RetopologyEngineBase> create_retopology_engine(int type);
  static bool is_retopology_engine_supported(int type);

  int get_type() const { return engine_get_type(); }

  Result set_input_mesh(const MeshTopology& mesh);
  const MeshTopology& input_mesh() const { return _input_mesh; }

  // Each curve is a chain of input-mesh vertices; consecutive entries form
  // its edges.
  Result set_curves(const std::vector<std::vector<int>>& curves) { return engine_set_curves(curves); }
  Result set_symmetry_curves(const std::vector<std::vector<int>>& curves) { return engine_set_symmetry_curves(curves); }
  // Vertex chains of the symmetry cuts of the last quad mesh.
  const std::vector<std::vector<int>>& symmetry_cut_chains() const { return _symmetry_cut_chains; }

  // The singularity at src_vertices[i] is to move to dst_vertices[i]. Lists
  // of unequal length are asserted and refused (code 3, nothing stored).
  Result set_singularity_moves(const std::vector<int>& src_vertices, const std::vector<int>& dst_vertices);
  const std::vector<SingularityMoveResult>& singularity_move_results() const { return _singularity_move_results; }

  Result compute_cross_field(const Parameters& parameters);
  bool cross_field_computed() const { return _cross_field_computed; }
  Result get_cross_field(std::vector<Cross>& crosses) { return engine_get_cross_field(crosses); }
  Result get_singularities(std::vector<Singularity>& singularities) {
    return engine_get_singularities(singularities);
  }

  // face_index[f]: for face f of the mesh the engine works on, the face
  // whose per-face parameters apply to it (may be empty).
  Result compute_quads(const Parameters& parameters, const std::vector<int>& face_index, MeshTopology& quads);
  // What made the last quads' count differ from the target (finer runs for
  // thin parts, a part left out); empty when the engine does not say or
  // nothing did.
  std::string count_reason() const { return engine_count_reason(); }

  // Adapts `parameters`, written for the full input mesh, to a run on the
  // decimated proxy mesh.
  Result convert_parameters_to_proxy(const MeshDecimationMapping& mapping, const MeshTopology& proxy_mesh,
                                     Parameters& parameters) {
    return engine_convert_parameters_to_proxy(mapping, proxy_mesh, parameters);
  }

  // The time budget the engine's retries spend, shared with the caller's
  // other runs (the tries at other targets, the other elements of one
  // modifier evaluation); null: each run makes its own.
  void set_retry_budget(std::shared_ptr<remesh_tools::RetryBudget> budget) { _retry_budget = std::move(budget); }
  const std::shared_ptr<remesh_tools::RetryBudget>& retry_budget() const { return _retry_budget; }

  // Whether small holes of the input were closed before it was given (a
  // punched closed part): an engine that judges only open inputs for parts
  // left out judges this one too. Off by default.
  void set_pinholes_closed(bool on) { _pinholes_closed = on; }
  bool pinholes_closed() const { return _pinholes_closed; }

  // Not owned; null for none.
  void set_interrupter(Interrupter* interrupter) { _interrupter = interrupter; }
  Interrupter* interrupter() const { return _interrupter; }

 protected:
  virtual int engine_get_type() const = 0;
  virtual Result engine_set_input_mesh(const MeshTopology& mesh) = 0;
  virtual Result engine_set_curves(const std::vector<std::vector<int>>& curves) = 0;
  virtual Result engine_set_symmetry_curves(const std::vector<std::vector<int>>& curves) = 0;
  virtual Result engine_convert_parameters_to_proxy(const MeshDecimationMapping& mapping,
                                                    const MeshTopology& proxy_mesh, Parameters& parameters) = 0;
  virtual Result engine_compute_cross_field(const Parameters& parameters) = 0;
  virtual Result engine_get_cross_field(std::vector<Cross>& crosses) = 0;
  virtual Result engine_get_singularities(std::vector<Singularity>& singularities) = 0;
  virtual Result engine_compute_quads(const Parameters& parameters, const std::vector<int>& face_index,
                                      MeshTopology& quads) = 0;
  virtual std::string engine_count_reason() const { return {}; }

  bool interrupt_requested() const { return _interrupter != nullptr && _interrupter->interrupt_requested(); }

  std::vector<int> _singularity_move_sources;
  std::vector<int> _singularity_move_targets;
  std::vector<SingularityMoveResult> _singularity_move_results;  // filled by the engine
  std::vector<std::vector<int>> _symmetry_cut_chains;             // filled by the engine
  MeshTopology _input_mesh;
  Interrupter* _interrupter = nullptr;
  std::shared_ptr<remesh_tools::RetryBudget> _retry_budget;
  bool _pinholes_closed = false;
  bool _cross_field_computed = false;
};

}  // namespace Nomo
