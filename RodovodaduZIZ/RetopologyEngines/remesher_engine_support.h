// remesher_engine_support: what the Instant Meshes and QuadriFlow engines
// share in adapting a compiled-in remesher facade to the engine interface.
//
// CallbackAdapter        forwards the facade's progress to the engine's
//                        interrupter and answers its interrupt question
//                        (false without an interrupter). One per facade call.
// load_input_mesh        hands a triangle mesh to a facade; any refused call
//                        fails with "in engine_set_input_mesh()" (an empty
//                        mesh is refused by the facade).
// carry_curves_over      maps guide curves on the input mesh onto the
//                        preprocessed mesh through the remapper, binding the
//                        remapper on first use (its count assertions apply).
// curves_to_constraints  one constraint per curve vertex: its position and the
//                        curve's direction there, flattened into the
//                        vertex's tangent plane (zero when it vanishes).
//                        Throws std::invalid_argument for a vertex outside
//                        the preprocessed mesh.
// zero_crosses, convert_singularities, quads_from_lists: the placeholder
// cross field, singularities at the nearest input vertex, and the quad mesh.
//
// Not thread-safe: an engine is used by one task at a time; the adapter only
// touches the interrupter, which locks itself.
#pragma once

#include <array>
#include <vector>

#include "Math/ge_point.h"
#include "Mesh/mesh_topology.h"
#include "Programming/interrupter.h"
#include "retopology_engine_base.h"

namespace Nomo {

class SubdividedMeshRemapper;

namespace remesher_engine {

using Result = RetopologyEngineBase::Result;
using Point3 = std::array<float, 3>;

template <class Callback>
class CallbackAdapter final : public Callback {
 public:
  explicit CallbackAdapter(Interrupter* interrupter) : _interrupter(interrupter) {}
  void update_progress(double fraction) override {
    if (_interrupter != nullptr) _interrupter->set_progress(fraction);
  }
  bool interrupt_requested() override { return _interrupter != nullptr && _interrupter->interrupt_requested(); }

 private:
  Interrupter* _interrupter;
};

inline Result failure(const char* message) { return {3, 0, message}; }

template <class Facade>
Result load_input_mesh(Facade& facade, const MeshTopology& mesh) {
  bool ok = facade.set_num_vertices(mesh.num_vertices());
  for (int i = 0; ok && i < mesh.num_vertices(); ++i) {
    const GePoint3<float>& p = mesh.vertex(i);
    ok = facade.set_vertex(i, p.x, p.y, p.z);
  }
  if (ok) ok = facade.set_num_faces(mesh.num_faces());
  for (int j = 0; ok && j < mesh.num_faces(); ++j) {
    const std::vector<int>& f = mesh.face(j);
    // A face of fewer than three corners cannot be handed over.
    ok = f.size() >= 3 && facade.set_face(j, f[0], f[1], f[2]);
  }
  return ok ? Result{} : failure("in engine_set_input_mesh()");
}

struct CurveConstraint {
  int vertex = 0;
  GePoint3<float> position;
  GeVector3<float> tangent;
};

std::vector<std::vector<int>> carry_curves_over(SubdividedMeshRemapper& remapper, const MeshTopology& input_mesh,
                                                const std::vector<Point3>& vertices,
                                                const std::vector<int>& triangles,
                                                const std::vector<std::vector<int>>& curves);

std::vector<CurveConstraint> curves_to_constraints(const std::vector<std::vector<int>>& curves,
                                                   const std::vector<Point3>& vertices,
                                                   const std::vector<int>& triangles);

// The facade's constraint record with its position flag set.
template <class FacadeConstraint>
std::vector<FacadeConstraint> facade_constraints(const std::vector<CurveConstraint>& constraints) {
  std::vector<FacadeConstraint> out(constraints.size());
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    out[i].vertex = constraints[i].vertex;
    out[i].has_position = 1;
    for (int k = 0; k < 3; ++k) {
      out[i].position[k] = constraints[i].position[k];
      out[i].direction[k] = constraints[i].tangent[k];
    }
  }
  return out;
}

void zero_crosses(const MeshTopology& input_mesh, std::vector<RetopologyEngineBase::Cross>& crosses);

// `position` and `valence` read one facade singularity record.
template <class Record, class PositionOf>
void convert_singularities(const MeshTopology& input_mesh, const std::vector<Record>& records,
                           PositionOf position_of, std::vector<RetopologyEngineBase::Singularity>& out) {
  out.clear();
  for (const Record& r : records) {
    RetopologyEngineBase::Singularity s;
    s.position = position_of(r);
    s.vertex = input_mesh.find_closest_vertex(s.position);
    s.valence = r.valence;
    s.flag = 0;
    out.push_back(s);
  }
}

// Replaces `quads` with the mesh of the lists (a repeated last index makes
// a triangle); throws std::invalid_argument for an index out of range.
void quads_from_lists(const std::vector<Point3>& vertices, const std::vector<int>& indices, MeshTopology& quads);

}  // namespace remesher_engine
}  // namespace Nomo
