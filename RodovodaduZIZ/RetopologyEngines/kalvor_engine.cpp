/*
 * Drives the Kalvor library through the engine interface: import a triangle mesh, add curve edges,
 * compute a cross field, then compute and export a quad mesh. The library works on its own work
 * mesh, which may end up with other vertices and triangles than the input, so the cross-field step
 * finishes by building a correspondence between the two. The getters, the singularity moves and
 * the per-face scales translate through that correspondence, or use indices directly while it is
 * empty. Quads therefore need a computed cross field first. Library failures normally come back as
 * code-3 results carrying the library's text.
 */
#include "kalvor_engine.h"

#include <Kalvor/Kalvor.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>

#include "Decimation/mesh_decimation_mapping.h"
#include "Geometry/geom_utils.h"
#include "Mesh/triangle_interpolant.h"
#include "Programming/message.h"

namespace Nomo {

namespace {

using Result = RetopologyEngineBase::Result;

// Area arithmetic needs double: with edges of 1e-25 the cross product is near 1e-50, which a float
// rounds to zero.
GePoint3<double> widened(const GePoint3<float>& p) { return {p.x, p.y, p.z}; }

// Serialises the quad map computation of every engine of the process.
std::mutex quad_lock;

const char kWrongTypeQuads[] = "KalvorEngine::compute_quads() called with parameters of wrong type";
const char kWrongTypeProxy[] = "KalvorEngine::engine_convert_parameters_to_proxy() called with parameters of wrong type";

// Prints as well as building the result, which is why move_singularities calls it for a refused
// move and drops what it returns.
Result kalvor_failure(const Kalvor::Outcome& outcome) {
  Message::print_error("Kalvor failure:\n     %s\n", outcome.error_message());
  return Result{3, 0, outcome.error_message()};
}

// The steady clock never runs backwards, so elapsed times stay non-negative when the system time
// is changed.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The report the library calls back during a cross field or a quad map.
class ProgressReport : public Kalvor::Progress::IReport {
 public:
  // The interrupter is borrowed and may be null; the clock starts at construction, so elapsed time
  // counts from the moment the report is made.
  explicit ProgressReport(Interrupter* interrupter) : _start(now_ns()), _interrupter(interrupter) {}

  // The estimate assumes constant speed: 30 s elapsed at fraction 0.25 gives 30 / 0.25 - 30 = 90 s
  // remaining. Elapsed time is in whole seconds, so during the first second the estimate is 0.
  void report(const Kalvor::Progress::Info& info) override {
    const std::int64_t elapsed = elapsed_seconds();
    // Without a fraction there is no estimate of the total: -1.
    int remaining = -1;
    if (info.fraction != 0.0)
      remaining = static_cast<int>(static_cast<double>(elapsed) / info.fraction - static_cast<double>(elapsed));
    // Converted to text because the printf length modifier for a 64-bit integer differs between
    // platforms.
    const std::string elapsed_text = std::to_string(elapsed);
    // A null node name is replaced by an empty text, since passing null to %s is undefined.
    Message::print_info("%.2f%%, [Stages done/all: %d/%d. Elapsed time: %ss, remaining: %ds. Node: %s]\n",
                        info.fraction * 100.0, info.stages_done, info.stages_total, elapsed_text.c_str(), remaining,
                        info.node_name != nullptr ? info.node_name : "");
    if (_interrupter != nullptr) _interrupter->set_progress(info.fraction);
  }

  // Without an interrupter the answer is always false, so the computation cannot be stopped from
  // here.
  bool abort_requested() override {
    if (_interrupter != nullptr && _interrupter->interrupt_requested()) {
      Message::print_error("Aborting retopology\n");
      return true;
    }
    return false;
  }

  ~ProgressReport() override { Message::print_info("Done in %ds.\n", static_cast<int>(elapsed_seconds())); }

 private:
  std::int64_t elapsed_seconds() const { return (now_ns() - _start) / 1000000000; }

  std::int64_t _start;
  Interrupter* _interrupter;
};

// Installs a report for one scope; clears the slot at the end only while
// it still holds this report, then destroys it ("Done in").
class InstalledReport {
 public:
  // The library has a single report slot, so installing a second report replaces the first. The
  // slot holds the address of the member _report, so this object must outlive the library calls it
  // covers.
  explicit InstalledReport(Interrupter* interrupter) : _report(interrupter) {
    if (interrupter != nullptr) interrupter->set_progress(0.0);
    Kalvor::Progress::set_report(&_report);
  }
  ~InstalledReport() {
    if (Kalvor::Progress::report() == &_report) Kalvor::Progress::set_report(nullptr);
  }
  // A copy would hold its own _report at another address than the one in the slot, so copying is
  // ruled out.
  InstalledReport(const InstalledReport&) = delete;
  InstalledReport& operator=(const InstalledReport&) = delete;

 private:
  ProgressReport _report;
};

// The toolkit's assertion check with this module's texts.
#define KALVOR_ASSERT(condition, text) Message::assert_condition(static_cast<bool>(condition), text, __FILE__, __LINE__)

// Rounds halves away from zero.
int round_half_away(double x) { return static_cast<int>(std::lround(x)); }

// The face shared by three surface positions of `mesh`, or -1.
int common_face(const MeshTopology& mesh, const TriangleInterpolant* p) {
  // Points inside a triangle name the face directly; points on edges or vertices only contribute
  // vertex indices. Corners at vertex 4, on edge 4-7 and on edge 7-9 collect {4, 7, 9}, and the
  // face is looked up from those three.
  int face = -1;
  for (int i = 0; i < 3; ++i) {
    if (!p[i].is_triangle()) continue;
    // Two corners inside different faces mean the triangle spans both, so no single face holds it.
    if (face >= 0 && face != p[i].face()) return -1;
    face = p[i].face();
  }
  int vertices[3];
  int num_vertices = 0;
  // Returns false only when a new vertex no longer fits; a vertex already collected takes no room,
  // so edges sharing an end are counted once.
  auto collect = [&](int v) {
    for (int k = 0; k < num_vertices; ++k)
      if (vertices[k] == v) return true;
    if (num_vertices == 3) return false;  // a fourth distinct vertex: no common face
    KALVOR_ASSERT(num_vertices < 3, "num_vertices < 3");
    vertices[num_vertices++] = v;
    return true;
  };
  for (int i = 0; i < 3; ++i) {
    bool room = true;
    if (p[i].is_edge())
      room = collect(p[i].edge_v0()) && collect(p[i].edge_v1());
    else if (p[i].is_vertex())
      room = collect(p[i].vertex());
    if (!room) return -1;
  }
  if (face < 0) {
    // With fewer than three vertices, for example all corners along one edge, the face is
    // ambiguous because two faces may share that edge.
    if (num_vertices < 3) return -1;
    return mesh.find_face(vertices[0], vertices[1], vertices[2]);
  }
  if (mesh.face_size(face) < 3) return -1;
  // An interior point has fixed the face, so the vertices from the other corners must all belong
  // to it; otherwise the triangle reaches into a neighbour.
  for (int k = 0; k < num_vertices; ++k) {
    const std::vector<int>& corners = mesh.face(face);
    if (vertices[k] != corners[0] && vertices[k] != corners[1] && vertices[k] != corners[2]) return -1;
  }
  return face;
}

}  // namespace

// Holds the library object and the correspondence between its work mesh and the input mesh. Empty
// vectors mean that both use the same numbering, which is also the state after construction.
struct KalvorEngine::State {
  Kalvor::Basic _basic;
  // Indexed by work vertex; -1 where the work vertex does not lie on an input vertex.
  std::vector<int> work_to_input_vertex;
  // The reverse direction, indexed by input vertex; -1 where no work vertex was matched to it.
  std::vector<int> input_to_work_vertex;
  std::vector<double> work_triangle_area;  // double: areas in a tiny or huge unit
  // The input face that holds the work triangle, or -1 when no single face does.
  std::vector<int> work_triangle_face;

  // The mesh stays owned by _basic; do not keep this pointer across engine_set_input_mesh, which
  // replaces the mesh.
  Kalvor::IWorkMesh* work_mesh() { return _basic.work_mesh().get(); }
  bool identity() const { return work_to_input_vertex.empty() && work_triangle_face.empty(); }
  void set_identity() {
    work_to_input_vertex.clear();
    input_to_work_vertex.clear();
    work_triangle_area.clear();
    work_triangle_face.clear();
  }
};

KalvorEngine::KalvorEngine() : _state(std::make_unique<State>()) {}

KalvorEngine::~KalvorEngine() = default;

// ---- I

RetopologyEngineBase::Result KalvorEngine::engine_set_input_mesh(const MeshTopology& mesh) {
  // Vertices and faces are copied in input order, so index v or f means the same on both sides at
  // import. Positions are packed, three floats per vertex.
  std::vector<float> positions;
  positions.reserve(3 * static_cast<size_t>(mesh.num_vertices()));
  for (int v = 0; v < mesh.num_vertices(); ++v) {
    const GePoint3<float>& p = mesh.vertex(v);
    positions.insert(positions.end(), {p.x, p.y, p.z});
  }
  std::vector<int> indices;
  indices.reserve(3 * static_cast<size_t>(mesh.num_faces()));
  for (int face = 0; face < mesh.num_faces(); ++face) {
    KALVOR_ASSERT(mesh.face_size(face) == 3, "mesh.face_size(face) == 3");
    // Repeats the asserted condition as a result, so the caller gets an error without relying on
    // the assertion to stop the run. The same pairing is used further down.
    if (mesh.face_size(face) != 3) return Result{3, 0, "KalvorEngine: the input mesh has a face that is not a triangle"};
    const std::vector<int>& f = mesh.face(face);
    indices.insert(indices.end(), {f[0], f[1], f[2]});
  }
  Kalvor::Import::TriangleMesh import;
  import.set_stitch_boundary_on(_stitch_boundary);
  Kalvor::Outcome outcome =
      import.setup<float, int>(mesh.num_vertices(), 12, positions.data(), mesh.num_faces(), indices.data());
  if (!outcome.ok()) return kalvor_failure(outcome);
  // Ownership moves from the importer to _basic only after a successful setup, so a failed import
  // leaves the previous work mesh in place.
  _state->_basic.work_mesh().reset(import.release());
  return Result();
}

// ---- B

RetopologyEngineBase::Result KalvorEngine::add_edges(const std::vector<std::vector<int>>& curves, bool symmetry) {
  // Generic because the cut and the batch are separate types that offer the same prepare, edge and
  // commit calls. A failing edge returns before commit.
  auto run = [&](auto& batch) -> Result {
    batch.prepare();  // its outcome is not examined
    // A curve {4, 9, 12} adds the edges 4-9 and 9-12; the last vertex is not joined to the first,
    // so a closed curve must repeat its first vertex. Curves with fewer than two vertices add
    // nothing. Indices are passed on untranslated.
    for (const std::vector<int>& curve : curves)
      for (size_t k = 0; k + 1 < curve.size(); ++k) {
        Kalvor::Outcome outcome = batch.edge(curve[k], curve[k + 1]);
        if (!outcome.ok()) return kalvor_failure(outcome);
      }
    batch.commit();  // its outcome is not examined
    return Result();
  };
  if (symmetry) {
    Kalvor::Symmetry::Add::Cut cut(_state->work_mesh());
    return run(cut);
  }
  Kalvor::Curve::Add::Batch batch(_state->work_mesh());
  return run(batch);
}

RetopologyEngineBase::Result KalvorEngine::engine_set_curves(const std::vector<std::vector<int>>& curves) {
  return add_edges(curves, false);
}

RetopologyEngineBase::Result KalvorEngine::engine_set_symmetry_curves(const std::vector<std::vector<int>>& curves) {
  return add_edges(curves, true);
}

// ---- P

RetopologyEngineBase::Result KalvorEngine::engine_convert_parameters_to_proxy(
    const MeshDecimationMapping& mapping, const MeshTopology& /*proxy_mesh*/,
    RetopologyEngineBase::Parameters& parameters) {
  auto* kalvor = dynamic_cast<Parameters*>(&parameters);
  if (kalvor == nullptr) return Result{3, 0, kWrongTypeProxy};
  // Only the per-face scales depend on the face numbering, so they alone are carried over to the
  // proxy. An empty list means no scales and stays empty.
  if (!kalvor->face_edge_length_scales.empty())
    kalvor->face_edge_length_scales = mapping.transfer_face_values(_input_mesh, kalvor->face_edge_length_scales);
  return Result();
}

// ---- C

RetopologyEngineBase::Result KalvorEngine::engine_compute_cross_field(
    const RetopologyEngineBase::Parameters& parameters) {
  const auto* given = dynamic_cast<const Parameters*>(&parameters);
  if (given == nullptr) return Result{3, 0, kWrongTypeQuads};
  const Parameters p = *given;

  // Lives until the function returns, so the reported time also covers the singularity moves and
  // the correspondence.
  InstalledReport report(_interrupter);
  Kalvor::Basic& basic = _state->_basic;
  Kalvor::Outcome outcome;
  // Two routes to the direction field: a curvature estimate followed by a filter, or a setup
  // object governed by the regularity. Either must finish before the cross field is computed from
  // it.
  if (p.use_basic_direction_field) {
    outcome = basic.direction_field_curvature_estimate(p.curvature_estimate_value);
    if (!outcome.ok()) return kalvor_failure(outcome);
    outcome = basic.direction_field_curvature_filter(p.curvature_filter_a, p.curvature_filter_b);
    if (!outcome.ok()) return kalvor_failure(outcome);
  } else {
    Kalvor::DirectionField::Curvature::Setup setup(_state->work_mesh());
    if (!(outcome = setup.prepare()).ok()) return kalvor_failure(outcome);
    if (!(outcome = setup.set_regularity(p.regularity)).ok()) return kalvor_failure(outcome);
    if (!(outcome = setup.commit()).ok()) return kalvor_failure(outcome);
  }
  // The configured value applies only to the basic route; the other one passes 0.
  const double v = p.use_basic_direction_field ? p.cross_field_value : 0.0;
  if (!(outcome = basic.cross_field_compute(v)).ok()) return kalvor_failure(outcome);
  // The moves act on the field just computed, and the field is then computed again with the same
  // value to take them in.
  if (!_singularity_move_sources.empty()) {
    Result moved = move_singularities();
    if (moved.code != 0) return moved;
    if (!(outcome = basic.cross_field_compute(v)).ok()) return kalvor_failure(outcome);
  }
  // Comes last because the steps above can change the work mesh, and the getters and the quad step
  // read this correspondence.
  return update_correspondence();
}

// ---- M

RetopologyEngineBase::Result KalvorEngine::move_singularities() {
  const size_t num = _singularity_move_sources.size();
  KALVOR_ASSERT(_singularity_move_targets.size() == num, "size(dst_vertices) == num");
  if (_singularity_move_targets.size() != num) return Result{3, 0, "KalvorEngine: unequal singularity move lists"};
  // Resizing keeps existing entries, so a move that is skipped below retains whatever result it
  // had before.
  _singularity_move_results.resize(num);
  const bool identity = _state->identity();
  const std::vector<int>& to_work = _state->input_to_work_vertex;
  auto work_vertex = [&](int v) { return v < static_cast<int>(to_work.size()) ? to_work[static_cast<size_t>(v)] : -1; };
  for (size_t i = 0; i < num; ++i) {
    // A fresh object per move, committed on its own, keeps a refused move from affecting the
    // others.
    Kalvor::Singularity::Move::Single move(_state->work_mesh());
    Kalvor::Outcome outcome = move.prepare();
    if (!outcome.ok()) return kalvor_failure(outcome);
    int s = _singularity_move_sources[i], t = _singularity_move_targets[i];
    if (!identity) {
      if (s < 0 || t < 0) continue;  // entry left as it is
      s = work_vertex(s);
      t = work_vertex(t);
    }
    if (!(outcome = move.set_from_vertex(s)).ok()) return kalvor_failure(outcome);
    Kalvor::Singularity::Info info;
    info.vertex = -1;
    info.valence = -1;
    info.flag = 0;
    outcome = move.set_to_vertex(t, info);
    // Only a refused target is tolerated; failures of prepare, set_from_vertex or commit end the
    // whole step. With three moves and the second refused, the results read true, false, true and
    // the step still succeeds.
    if (!outcome.ok()) {
      kalvor_failure(outcome);  // printed; the move is refused and the next one tried
      _singularity_move_results[i] = SingularityMoveResult{false, _singularity_move_results[i].valence};
      continue;
    }
    _singularity_move_results[i] = SingularityMoveResult{true, info.valence};
    if (!(outcome = move.commit()).ok()) return kalvor_failure(outcome);
  }
  return Result();
}

// ---- W

RetopologyEngineBase::Result KalvorEngine::update_correspondence() {
  State& state = *_state;
  Kalvor::IWorkMesh* work = state.work_mesh();
  const int nv = _input_mesh.num_vertices(), nf = _input_mesh.num_faces();
  // Equal vertex and triangle counts are taken to mean that the numbering is unchanged. A missing
  // work mesh is treated the same way.
  if (work == nullptr || (work->vertex_number() == nv && work->triangle_number() == nf)) {
    state.set_identity();
    return Result();
  }
  const int wv = work->vertex_number(), wt = work->triangle_number();
  std::vector<float> positions(3 * static_cast<size_t>(wv));
  std::vector<int> triangles(3 * static_cast<size_t>(wt));
  Kalvor::Export::TriangleMesh exported(work);
  Kalvor::Outcome outcome = exported.vertex_positions<float>(positions.data(), positions.size());
  if (!outcome.ok()) return kalvor_failure(outcome);
  if (!(outcome = exported.triangle_indices<int>(triangles.data(), triangles.size())).ok())
    return kalvor_failure(outcome);
  if (wv == nv && wt == nf) {
    state.set_identity();
    return Result();
  }
  // Built only if the input mesh has none yet, so later cross fields reuse it.
  if (!_input_mesh.has_bvh()) _input_mesh.build_bvh(8);
  _input_mesh.update_vertex_neighbours();
  state.work_to_input_vertex.assign(static_cast<size_t>(wv), -1);
  state.input_to_work_vertex.assign(static_cast<size_t>(nv), -1);
  std::vector<TriangleInterpolant> surface(static_cast<size_t>(wv));
  for (int i = 0; i < wv; ++i) {
    const GePoint3<float> p(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
    // Places the work vertex on the input surface and tells whether it sits on a vertex, on an
    // edge or inside a triangle; common_face relies on that distinction.
    surface[static_cast<size_t>(i)] = TriangleInterpolant::snap_to_surface(_input_mesh, p, 1e-4);
    // Several work vertices may land on one input vertex. If 5 and 9 both land on 2, both map to
    // 2, but the reverse entry for 2 keeps 9, the last one seen.
    if (surface[static_cast<size_t>(i)].is_vertex()) {
      const int v = surface[static_cast<size_t>(i)].vertex();
      state.work_to_input_vertex[static_cast<size_t>(i)] = v;
      state.input_to_work_vertex[static_cast<size_t>(v)] = i;
    }
  }
  state.work_triangle_face.assign(static_cast<size_t>(wt), -1);
  state.work_triangle_area.assign(static_cast<size_t>(wt), 0.0);
  for (int t = 0; t < wt; ++t) {
    TriangleInterpolant corners[3];
    GePoint3<float> points[3];
    bool valid = true;
    for (int k = 0; k < 3; ++k) {
      const int c = triangles[3 * static_cast<size_t>(t) + k];
      if (c < 0 || c >= wv) {
        valid = false;
        break;
      }
      corners[k] = surface[static_cast<size_t>(c)];
      points[k] = GePoint3<float>(positions[3 * c], positions[3 * c + 1], positions[3 * c + 2]);
    }
    // A triangle with an index out of range keeps face -1 and area 0, so the cross-field average
    // ignores it.
    if (!valid) continue;
    state.work_triangle_face[static_cast<size_t>(t)] = common_face(_input_mesh, corners);
    const GePoint3<double> a = widened(points[0]);
    state.work_triangle_area[static_cast<size_t>(t)] =
        0.5 * (widened(points[1]) - a).cross(widened(points[2]) - a).length();
  }
  return Result();
}

// ---- X

RetopologyEngineBase::Result KalvorEngine::engine_get_cross_field(std::vector<Cross>& crosses) {
  Kalvor::ArrayT<Kalvor::Cross> array;
  Kalvor::CrossField::Query query(_state->work_mesh());
  Kalvor::Outcome outcome = query.all(array);
  // On failure the caller gets an empty list rather than crosses from an earlier call.
  if (!outcome.ok()) {
    crosses.clear();
    return kalvor_failure(outcome);
  }
  const size_t nf = static_cast<size_t>(_input_mesh.num_faces());
  // Faces that receive no work triangle below keep this default cross.
  crosses.assign(nf, Cross());
  auto to_float = [](const double* d) {
    return GeVector3<float>(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]));
  };
  if (_state->identity()) {
    for (size_t f = 0; f < nf && f < array.size(); ++f) {
      crosses[f].d1 = to_float(array[f].d1);
      crosses[f].d2 = to_float(array[f].d2);
    }
    return Result();
  }
  // Six sums per input face, d1 in the first three and d2 in the last three, plus the total area
  // as weight.
  std::vector<double> sum(6 * nf, 0.0), weight(nf, 0.0);
  const std::vector<int>& faces = _state->work_triangle_face;
  // Area-weighted mean over the work triangles inside an input face: areas 1 and 3 with d1.x of 0
  // and 1 give 3 / 4 = 0.75. Triangles without a single input face are left out.
  for (size_t t = 0; t < faces.size() && t < array.size(); ++t) {
    const int f = faces[t];
    if (f < 0 || static_cast<size_t>(f) >= nf) continue;
    const double area = _state->work_triangle_area[t];
    for (int k = 0; k < 3; ++k) {
      sum[6 * f + k] += area * array[t].d1[k];
      sum[6 * f + 3 + k] += area * array[t].d2[k];
    }
    weight[static_cast<size_t>(f)] += area;
  }
  for (size_t f = 0; f < nf; ++f) {
    // Written as a negated comparison so that a NaN weight is skipped along with zero, which would
    // divide by zero.
    if (!(weight[f] > 0)) continue;
    double d[6];
    for (int k = 0; k < 6; ++k) d[k] = sum[6 * f + k] / weight[f];
    crosses[f].d1 = to_float(d);
    crosses[f].d2 = to_float(d + 3);
  }
  return Result();
}

// ---- S

RetopologyEngineBase::Result KalvorEngine::engine_get_singularities(std::vector<Singularity>& singularities) {
  Kalvor::ArrayT<Kalvor::Singularity::Info> array;
  Kalvor::Singularity::Query query(_state->work_mesh());
  Kalvor::Outcome outcome = query.all(array);
  if (!outcome.ok()) return kalvor_failure(outcome);
  // Cleared only after the query succeeded, so a failure leaves the caller's list as it was.
  singularities.clear();
  const bool identity = _state->identity();
  const std::vector<int>& to_input = _state->work_to_input_vertex;
  for (size_t i = 0; i < array.size(); ++i) {
    int v = array[i].vertex;
    // Singularities on work vertices that match no input vertex become -1 and are dropped, so the
    // list can be shorter than the library's.
    if (!identity) v = v >= 0 && static_cast<size_t>(v) < to_input.size() ? to_input[static_cast<size_t>(v)] : -1;
    if (v < 0 || v >= _input_mesh.num_vertices()) continue;
    Singularity s;
    s.vertex = v;
    s.position = _input_mesh.vertex(v);
    s.valence = array[i].valence;
    s.flag = array[i].flag;
    singularities.push_back(s);
  }
  return Result();
}

// ---- Q

RetopologyEngineBase::Result KalvorEngine::engine_compute_quads(const RetopologyEngineBase::Parameters& parameters,
                                                                const std::vector<int>& face_index,
                                                                MeshTopology& quads) {
  const auto* given = dynamic_cast<const Parameters*>(&parameters);
  if (given == nullptr) return Result{3, 0, kWrongTypeQuads};
  // A modifiable copy, because the face scales are reordered below while the caller's parameters
  // must stay unchanged.
  Parameters p = *given;
  // Refinement is used only together with a face target; otherwise the level is 1 and the exported
  // mesh is not subdivided further.
  const int level = p.use_target_face_number ? std::max(1, p.subdivision_factor) : 1;
  {
    // Taken before the report is installed, so that two quad maps cannot replace each other's
    // report. The block ends before the export, which runs without the lock.
    std::lock_guard<std::mutex> lock(quad_lock);
    std::vector<std::array<float, 2>>& face_scale_factors = p.face_edge_length_scales;
    // The scales arrive per proxy face, and face_index names the proxy face of each retopology
    // face. Scales {a, b} with face_index {1, 0, 1} become {b, a, b}.
    if (!face_scale_factors.empty() && !face_index.empty()) {
      const size_t num_retopology_faces = face_index.size();
      KALVOR_ASSERT(num_retopology_faces >= face_scale_factors.size(), "num_retopology_faces >= size(face_scale_factors)");
      std::vector<std::array<float, 2>> remapped(num_retopology_faces);
      for (size_t i = 0; i < num_retopology_faces; ++i) {
        // A negative index turns into a huge unsigned value, so the single upper-bound check
        // rejects it too.
        const size_t proxy_face = static_cast<size_t>(face_index[i]);
        KALVOR_ASSERT(proxy_face < face_scale_factors.size(), "proxy_face < size(face_scale_factors)");
        if (!(proxy_face < face_scale_factors.size()))
          return Result{3, 0, "KalvorEngine: a per-face index lies outside the face scales"};
        remapped[i] = face_scale_factors[proxy_face];
      }
      face_scale_factors.swap(remapped);
    }
    InstalledReport report(_interrupter);
    KALVOR_ASSERT(cross_field_computed(), "cross_field_computed()");
    if (!cross_field_computed()) return Result{3, 0, "KalvorEngine: quads requested before the cross field"};
    Kalvor::Map::Compute map(_state->work_mesh());
    Kalvor::Outcome outcome;
    if (!(outcome = map.prepare()).ok()) return kalvor_failure(outcome);
    if (!(outcome = map.set_adaptivity(p.adaptivity)).ok()) return kalvor_failure(outcome);
    if (!(outcome = map.set_anisotropy(p.anisotropy)).ok()) return kalvor_failure(outcome);
    switch (p.target_edge_mode) {
      case 0:
        outcome = map.set_target_edge_deviation(std::min(p.target_edge_deviation, 0.999));
        break;
      case 1:
        outcome = map.set_target_edge_length(std::min(p.target_edge_length, 0.999));
        break;
      case 2:
        outcome = map.set_target_edge_number(static_cast<double>(p.target_edge_number));
        break;
      // Other modes set no edge target; outcome still holds the success of set_anisotropy, so the
      // check below passes.
      default:
        break;
    }
    if (!outcome.ok()) return kalvor_failure(outcome);
    if (p.use_target_face_number) {
      // Refinement at level L multiplies the faces by L * L, so the map is asked for fewer: a
      // target of 1000 at level 2 requests 250. A tolerance of 5 percent then gives 12.5, rounded
      // to 13, and is never below 1.
      const int n = p.target_face_number / (level * level);
      if (!(outcome = map.set_target_face_number(n)).ok()) return kalvor_failure(outcome);
      if (p.use_face_number_tolerance) {
        const int t = std::max(1, round_half_away(n * p.face_number_tolerance_percent / 100.0));
        if (!(outcome = map.set_target_face_number_tolerance(t)).ok()) return kalvor_failure(outcome);
      }
    } else {
      if (!(outcome = map.set_target_face_number(0)).ok()) return kalvor_failure(outcome);
      if (!(outcome = map.set_target_face_number_tolerance(-1)).ok()) return kalvor_failure(outcome);
    }
    if (!face_scale_factors.empty()) {
      const size_t num_faces = static_cast<size_t>(_input_mesh.num_faces());
      KALVOR_ASSERT(num_faces == face_scale_factors.size(), "num_faces == size(face_scale_factors)");
      if (num_faces != face_scale_factors.size())
        return Result{3, 0, "KalvorEngine: the face scales do not match the input faces"};
      std::vector<std::array<float, 2>> per_triangle;
      // The library wants scales per work triangle, so each triangle takes the pair of the input
      // face that holds it. A single triangle without such a face fails the whole step.
      if (!_state->identity()) {
        for (int f : _state->work_triangle_face) {
          KALVOR_ASSERT(f >= 0, "false");
          if (f < 0) return Result{3, 0, "KalvorEngine: a work triangle lies in no input face"};
          per_triangle.push_back(face_scale_factors[static_cast<size_t>(f)]);
        }
      }
      const auto& list = _state->identity() ? face_scale_factors : per_triangle;
      for (size_t i = 0; i < list.size(); ++i) {
        outcome = map.set_face_target_edge_length_scales(static_cast<int>(i), static_cast<double>(list[i][0]),
                                                         static_cast<double>(list[i][1]));
        if (!outcome.ok()) return kalvor_failure(outcome);
      }
    }
    if (!(outcome = map.commit()).ok()) return kalvor_failure(outcome);
  }  // map object, report and lock released here, in this order

  Kalvor::Export::QuadMesh exported(_state->work_mesh());
  Kalvor::ArrayT<Kalvor::Vector3T<double>> positions;
  Kalvor::ArrayT<int> indices;
  Kalvor::Outcome outcome;
  if (!(outcome = exported.set_refinement_level(level)).ok()) return kalvor_failure(outcome);
  if (!(outcome = exported.extract()).ok()) return kalvor_failure(outcome);
  if (!(outcome = exported.vertex_positions<double>(positions)).ok()) return kalvor_failure(outcome);
  if (!(outcome = exported.quad_indices<int>(indices)).ok()) return kalvor_failure(outcome);
  const int num_cuts = exported.symmetry_cut_number();
  std::vector<std::vector<int>> chains;
  for (int c = 0; c < num_cuts; ++c) {
    Kalvor::ArrayT<int> edges;
    if (!(outcome = exported.symmetry_cut_edge_indices<int>(c, edges)).ok()) return kalvor_failure(outcome);
    const size_t n = edges.size() / 2;
    std::vector<bool> taken(n, false);
    size_t num_taken = 0;
    // Linear search for an unused edge, either any edge or one whose first index is the given
    // vertex. Chains therefore follow the stored edge direction, and the search cost grows with
    // the square of the cut's edge count.
    auto first_free = [&](bool from_vertex, int vertex) -> long {
      for (size_t e = 0; e < n; ++e)
        if (!taken[e] && (!from_vertex || edges[2 * e] == vertex)) return static_cast<long>(e);
      return -1;
    };
    // Joins loose edges into vertex chains. Edges (3,4), (4,5), (5,3), (7,8) give 3, 4, 5, 3,
    // which stops on reaching its start again, and then the open chain 7, 8. A closed chain thus
    // repeats its first vertex at the end.
    while (num_taken < n) {
      std::vector<int>& chain = chains.emplace_back();
      long current_edge = first_free(false, 0);
      KALVOR_ASSERT(current_edge >= 0, "current_edge >= 0");
      if (current_edge < 0) break;
      const int start = edges[2 * static_cast<size_t>(current_edge)];
      int current = start;
      chain.push_back(start);
      while (current_edge >= 0) {
        const size_t e = static_cast<size_t>(current_edge);
        taken[e] = true;
        ++num_taken;
        current = current == edges[2 * e] ? edges[2 * e + 1] : edges[2 * e];
        chain.push_back(current);
        if (current == start) break;
        current_edge = first_free(true, current);
      }
    }
  }

  // The library calls that can fail are done by now, so an error result leaves quads and
  // _symmetry_cut_chains as they were. Neighbour upkeep is off during the bulk build and back on
  // after the last face.
  quads.set_maintain_vertex_neighbours(false);
  quads.clear();
  for (size_t i = 0; i < positions.size(); ++i)
    quads.add_vertex(GePoint3<float>(static_cast<float>(positions[i].x), static_cast<float>(positions[i].y),
                                     static_cast<float>(positions[i].z)));
  const int nv = quads.num_vertices();
  for (size_t i = 0; i + 3 < indices.size(); i += 4) {
    const int q[4] = {indices[i], indices[i + 1], indices[i + 2], indices[i + 3]};
    // A quad with an index out of range is dropped silently; the vertices all stay, so the
    // remaining indices keep their meaning.
    if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[3] < 0 || q[0] >= nv || q[1] >= nv || q[2] >= nv || q[3] >= nv) continue;
    quads.add_face(4, q);
  }
  quads.set_maintain_vertex_neighbours(true);
  _symmetry_cut_chains = std::move(chains);
  return Result();
}

// ---- journal

void set_kalvor_journal_base_path(const std::string& path) {
  // An active journal is switched off while its path changes and then on again; an inactive one
  // stays off and just gets the new path.
  if (Kalvor::Journal::Config::on()) {
    Kalvor::Journal::Config::set_on(false);
    Kalvor::Journal::Config::set_base_path(path);
    Kalvor::Journal::Config::set_on(true);
  } else {
    Kalvor::Journal::Config::set_base_path(path);
  }
}

}  // namespace Nomo
