/*
 * Runs the QuadriFlow facade through the engine slots and translates vertex numbers between the
 * input mesh and the facade's prepared mesh. Setting curves only stores them; the cross-field step
 * preprocesses the input, carries the curves over as constraints and optimises the field.
 * Singularities and quads are read afterwards from the same facade object, so both rely on a
 * preceding field step. The free helpers ahead of the engine methods deal with inputs of several
 * pieces, whose prepared vertices can come in another order than the input's.
 */
#include "quadriflow_engine.h"

#include <algorithm>
#include <exception>

#include "QuadriFlowLib/Retopologizer.h"
#include "QuadriFlowLib/mesh_pieces.h"
#include "MeshPathUtils/subdivided_mesh_remapper.h"
#include "remesher_engine_support.h"

namespace Nomo {

using namespace remesher_engine;
using Facade = QuadriFlow::Retopologizer;
namespace {
using UpdateCallbackAdapter = remesher_engine::CallbackAdapter<Facade::UpdateCallback>;

// Smallest vertex index of each piece of the triangle lists, with each
// vertex's piece (-1: in no triangle).
std::vector<int> piece_starts(std::size_t num_vertices, const std::vector<int>& triangles, std::vector<int>& piece) {
  QuadriFlow::PieceLabels labels = QuadriFlow::label_pieces(num_vertices, triangles.data(), triangles.size() / 3);
  // num_vertices lies above any real index, so the first vertex met in a piece replaces it in the
  // min below.
  std::vector<int> starts(static_cast<std::size_t>(labels.count), static_cast<int>(num_vertices));
  for (std::size_t v = 0; v < num_vertices; ++v) {
    const int p = labels.of_vertex[v];
    if (p >= 0) starts[static_cast<std::size_t>(p)] = std::min(starts[static_cast<std::size_t>(p)], static_cast<int>(v));
  }
  piece = std::move(labels.of_vertex);
  return starts;
}

// The prepared vertex of each input vertex (-1: none). The facade lists the
// prepared pieces one after the other, each with the input's vertices of
// that piece first, in their order (a single piece keeps the input as it
// is); refinement adds vertices after them.
std::vector<int> prepared_vertex_of_input(const MeshTopology& input, const std::vector<Point3>& vertices,
                                          const std::vector<int>& triangles) {
  const std::size_t n = static_cast<std::size_t>(input.num_vertices());
  std::vector<int> input_triangles;
  for (int f = 0; f < input.num_faces(); ++f) {
    const std::vector<int>& face = input.face(f);
    // Takes the same three corners that load_input_mesh hands to the facade, so the pieces found
    // here match the geometry the facade received.
    if (face.size() >= 3) input_triangles.insert(input_triangles.end(), {face[0], face[1], face[2]});
  }
  std::vector<int> piece, prepared_piece;
  const std::vector<int> input_starts = piece_starts(n, input_triangles, piece);
  const std::vector<int> starts = piece_starts(vertices.size(), triangles, prepared_piece);
  std::vector<int> out(n, -1);
  // With one piece, or when the piece counts disagree and cannot be paired, indices map to
  // themselves. Input vertices beyond the end of the prepared list stay -1.
  if (input_starts.size() <= 1 || input_starts.size() != starts.size()) {
    for (std::size_t v = 0; v < n && v < vertices.size(); ++v) out[v] = static_cast<int>(v);
    return out;
  }
  // One running counter per piece, starting at that piece's first prepared vertex; pairing relies
  // on both labellings numbering the pieces in the same order. Example: input triangles (0,2,4)
  // and (1,3,5), with prepared pieces starting at 0 and 5 because refinement added two vertices to
  // the first. Then 0, 2, 4 become 0, 1, 2 and 1, 3, 5 become 5, 6, 7.
  std::vector<int> next = starts;
  for (std::size_t v = 0; v < n; ++v)
    if (piece[v] >= 0) out[v] = next[static_cast<std::size_t>(piece[v])]++;
  return out;
}

// Guide curves on the input carried onto the prepared mesh: the remapper
// needs the input's vertices first under their own indices, so it works on
// the prepared mesh renumbered that way and its chains are numbered back.
std::vector<std::vector<int>> carry_curves_to_prepared(SubdividedMeshRemapper& remapper, const MeshTopology& input,
                                                       const std::vector<Point3>& vertices,
                                                       const std::vector<int>& triangles,
                                                       const std::vector<std::vector<int>>& curves) {
  const std::vector<int> prepared = prepared_vertex_of_input(input, vertices, triangles);
  const std::size_t n = prepared.size();
  // New number of each prepared vertex, and the prepared vertex of each new number.
  std::vector<int> renumbered(vertices.size(), -1), original(std::max(n, vertices.size()), -1);
  // The two tables are inverses: renumbered goes from prepared to new numbers, original goes back.
  // A prepared vertex that comes from the input takes the input's index as its new number.
  for (std::size_t v = 0; v < n; ++v)
    if (prepared[v] >= 0) {
      renumbered[static_cast<std::size_t>(prepared[v])] = static_cast<int>(v);
      original[v] = prepared[v];
    }
  // Vertices added by refinement are numbered from n upwards, even if some input vertices have no
  // prepared counterpart, so that input indices keep their meaning.
  int added = static_cast<int>(n);
  for (std::size_t j = 0; j < vertices.size(); ++j)
    if (renumbered[j] < 0) {
      renumbered[j] = added;
      // Gaps among the input vertices can push the numbering past the initial size. With n = 4,
      // one input vertex unmapped and 5 prepared vertices, the two added ones become 4 and 5,
      // while original starts with 5 entries and must grow to 6.
      if (static_cast<std::size_t>(added) >= original.size()) original.resize(static_cast<std::size_t>(added) + 1, -1);
      original[static_cast<std::size_t>(added++)] = static_cast<int>(j);
    }
  // Input vertices without a prepared counterpart remain as placeholders at the origin;
  // renumbered_triangles does not refer to them.
  std::vector<Point3> renumbered_vertices(static_cast<std::size_t>(added), Point3{0, 0, 0});
  for (std::size_t j = 0; j < vertices.size(); ++j) renumbered_vertices[static_cast<std::size_t>(renumbered[j])] = vertices[j];
  std::vector<int> renumbered_triangles(triangles.size());
  for (std::size_t k = 0; k < triangles.size(); ++k)
    renumbered_triangles[k] = renumbered[static_cast<std::size_t>(triangles[k])];
  std::vector<std::vector<int>> carried =
      carry_curves_over(remapper, input, renumbered_vertices, renumbered_triangles, curves);
  // Back to prepared numbering, which the constraints and the facade use. Placeholders have no
  // original and are dropped, so a chain may get shorter or even empty.
  for (std::vector<int>& chain : carried) {
    std::vector<int> kept;
    for (int v : chain)
      if (v >= 0 && static_cast<std::size_t>(v) < original.size() && original[static_cast<std::size_t>(v)] >= 0)
        kept.push_back(original[static_cast<std::size_t>(v)]);
    chain.swap(kept);
  }
  return carried;
}

}  // namespace

struct QuadriFlowEngine::State {
  Facade _retopologizer;
  // Chains of input-mesh vertices, kept as given; they are carried over afresh in each cross-field
  // step because the prepared mesh may differ.
  std::vector<std::vector<int>> _curves;
  std::vector<Point3> _preprocessed_vertices;
  std::vector<int> _preprocessed_triangles;
  // Bound to the prepared mesh of the last field: each field prepares the
  // input anew (another target refines it otherwise).
  std::unique_ptr<SubdividedMeshRemapper> _remapper;
};

QuadriFlowEngine::QuadriFlowEngine() : _state(std::make_unique<State>()) {}
// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
QuadriFlowEngine::~QuadriFlowEngine() = default;

RetopologyEngineBase::Result QuadriFlowEngine::engine_set_input_mesh(const MeshTopology& mesh) {
  try {
    return load_input_mesh(_state->_retopologizer, mesh);
  } catch (const std::exception& e) {
    return {3, 0, e.what()};
  }
}

// Replaces the earlier curves; the facade sees them only at the next engine_compute_cross_field().
RetopologyEngineBase::Result QuadriFlowEngine::engine_set_curves(const std::vector<std::vector<int>>& curves) {
  _state->_curves = curves;
  return {};
}

// Refuses even an empty list, so a caller must not treat this call as a harmless reset.
RetopologyEngineBase::Result QuadriFlowEngine::engine_set_symmetry_curves(const std::vector<std::vector<int>>&) {
  return failure("QuadriFlowEngine::engine_set_symmetry_curves not supported");
}

// Leaves the parameters untouched: the target face number written for the full mesh also applies
// to the proxy.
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
    // Lives until after optimize(), which takes no callback argument of its own.
    UpdateCallbackAdapter adapter(_interrupter);
    s._retopologizer.set_retry_budget(_retry_budget);
    const bool preprocessed = s._retopologizer.preprocess(
        parameters->target_face_number, parameters->sharp_edges, parameters->align_to_boundaries,
        parameters->adaptive, parameters->use_min_cost_flow, parameters->use_sat_flip_removal, &adapter,
        s._preprocessed_vertices, s._preprocessed_triangles);
    if (!preprocessed) return failure("in engine_compute_cross_field()");
    std::vector<Facade::VertexConstraint> constraints;
    // carry_curves_over binds a remapper only once, so keeping the previous one would map the
    // curves onto the previous prepared mesh. Without curves the new one stays unbound.
    s._remapper = std::make_unique<SubdividedMeshRemapper>();
    if (!s._curves.empty()) {
      const std::vector<std::vector<int>> carried = carry_curves_to_prepared(
          *s._remapper, _input_mesh, s._preprocessed_vertices, s._preprocessed_triangles, s._curves);
      // The chains are in prepared numbering here, matching the vertex and triangle lists passed
      // along with them. If nothing was carried over, constraints stays empty and the field is
      // optimised without guides.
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
  // Each record keeps the facade's position but gets the nearest input vertex, so two records may
  // share one vertex.
  convert_singularities(
      _input_mesh, records,
      [](const Facade::Singularity& r) { return GePoint3<float>(r.x, r.y, r.z); },
      singularities);
  return {};
}

RetopologyEngineBase::Result QuadriFlowEngine::engine_compute_quads(
    const RetopologyEngineBase::Parameters& base_parameters, const std::vector<int>&, MeshTopology& quads) {
  // Only the type is checked here: the face count and the other options took effect in
  // preprocess(), so changing them requires a new cross field. The face_index list is not used.
  const auto* parameters = dynamic_cast<const Parameters*>(&base_parameters);
  if (parameters == nullptr)
    return failure("QuadriFlowEngine::engine_compute_quads() called with parameters of wrong type");
  try {
    UpdateCallbackAdapter adapter(_interrupter);
    std::vector<Point3> vertices;
    std::vector<int> indices;
    _state->_retopologizer.set_retry_budget(_retry_budget);
    const bool extracted = _state->_retopologizer.extract(&adapter, vertices, indices);
    // Tested before the extraction result, so a cancelled run is reported as an interrupt and not
    // as a general failure. A mesh that was finished despite the request is discarded too, leaving
    // quads unchanged.
    if (interrupt_requested()) return failure("Interrupt Requested");
    if (!extracted) return failure("QuadriFlow engine_compute_quads failed");
    quads_from_lists(vertices, indices, quads);
  } catch (const std::exception& e) {
    return {3, 0, e.what()};
  }
  return {};
}

std::string QuadriFlowEngine::engine_count_reason() const { return _state->_retopologizer.count_reason(); }

}  // namespace Nomo
