// Kalvor library: outcomes, arrays, import, edge batches, singularity moves,
// queries, the triangle export, progress slot, journal and test hooks.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <unistd.h>

#include "Kalvor/Testing.h"
#include "work_mesh.h"

namespace Kalvor {

// ---- Outcome, arrays, work mesh pointer

Outcome Outcome::failure(std::string message) {
  // Failures made here share code 1, so callers can tell them apart only by the message text.
  Outcome o;
  o.code = 1;
  o._message = std::move(message);
  return o;
}

// The member definitions live in this source file, so an element type works elsewhere only if it
// has an explicit instantiation below.
template <class T>
ArrayT<T>::ArrayT() = default;

template <class T>
ArrayT<T>::~ArrayT() {
  delete[] _data;
}

// Frees the old buffer and hands back a new one, so earlier contents are not carried over and
// pointers from a previous call dangle. The trailing parentheses value-initialise the elements, so
// plain numbers start at zero. A size of zero leaves a null buffer.
template <class T>
T* ArrayT<T>::resize(std::size_t n) {
  delete[] _data;
  _data = n > 0 ? new T[n]() : nullptr;
  _size = n;
  return _data;
}

template class KALVOR_API ArrayT<int>;
template class KALVOR_API ArrayT<Cross>;
template class KALVOR_API ArrayT<Singularity::Info>;
template class KALVOR_API ArrayT<Vector3T<double>>;

WorkMeshPtr::~WorkMeshPtr() { delete _mesh; }

// Takes ownership of the given mesh and deletes the one held before; null just empties the
// pointer.
void WorkMeshPtr::reset(IWorkMesh* mesh) {
  // Without this check, resetting to the mesh already held would delete it and then keep the
  // dangling pointer.
  if (mesh == _mesh) return;
  delete _mesh;
  _mesh = mesh;
}

namespace detail {

namespace {

// Process-wide state behind the test hooks and the journal settings, shared by all threads and
// read or written under the mutex. A new test field also needs a line in Testing::reset, which
// clears the test fields but leaves the two journal fields as they are.
struct Hooks {
  std::mutex mutex;
  bool log_on = false;
  std::vector<std::string> log;
  // Maps an operation name, without its arguments, to the message that enter returns as a failure.
  std::map<std::string, std::string> failures;
  bool split = false;
  std::set<int> refused;
  // Kept apart from the cuts so that an empty script can be told from no script.
  bool scripted = false;
  std::vector<std::vector<std::pair<int, int>>> cuts;
  std::function<void()> probe;
  bool journal_on = false;
  std::string journal_path;
};

// The function-local static is built on first use, and the language makes that first use
// thread-safe.
Hooks& hooks() {
  static Hooks h;
  return h;
}

// Atomic because finish draws numbers from it after letting go of the hooks mutex.
std::atomic<unsigned> journal_counter{0};

// Per thread: a report installed on one thread is not seen by an operation that runs on another.
thread_local Progress::IReport* installed_report = nullptr;

}  // namespace

// Keeps six significant digits, so 0.1234567 is logged as 0.123457; the text is meant for logs,
// not for reading the value back.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

// Yields null both for a null pointer and for a mesh of another class; the callers in this file
// turn either into a failure.
WorkMesh* work_mesh(IWorkMesh* mesh) { return dynamic_cast<WorkMesh*>(mesh); }

// Locks the hooks mutex, which is not recursive, so callers must not hold it already.
void log_call(const std::string& call) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.log_on) h.log.push_back(call);
}

// Common entry of the public operations: logs the call, then looks for an injected failure. True
// means the caller must return `failure` at once; on false `failure` is left untouched. The call
// is logged even when it is made to fail.
bool enter(const char* operation, Outcome& failure, const std::string& arguments) {
  // Must come before the lock below, since log_call takes the same mutex.
  log_call(operation + arguments);
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  auto it = h.failures.find(operation);
  if (it == h.failures.end()) return false;
  failure = Outcome::failure(it->second);
  return true;
}

bool split_triangles() {
  std::lock_guard<std::mutex> lock(hooks().mutex);
  return hooks().split;
}

bool destination_refused(int vertex) {
  std::lock_guard<std::mutex> lock(hooks().mutex);
  return hooks().refused.count(vertex) != 0;
}

// Copies the scripted cuts out under the lock; when nothing is scripted it returns false and
// leaves `cuts` as it was.
bool scripted_cuts(std::vector<std::vector<std::pair<int, int>>>& cuts) {
  std::lock_guard<std::mutex> lock(hooks().mutex);
  if (!hooks().scripted) return false;
  cuts = hooks().cuts;
  return true;
}

LongOperation::LongOperation(const char* name, int stages) : _name(name), _stages(stages) {}

LongOperation::~LongOperation() = default;

// Starts a stage, counted from 1: logs it, runs the test probe, notes it in the journal and
// reports fraction 0. Returns false when the installed report asks to abort.
bool LongOperation::step(int stage, const char* step) {
  _stage = stage;
  _step = step;
  log_call(_name + ":" + step);
  // The probe is copied out and run without the lock, because it may itself call hook functions
  // that take the mutex and would otherwise deadlock.
  std::function<void()> probe;
  {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    probe = hooks().probe;
  }
  if (probe) probe();
  note(std::string("step ") + step);
  return progress(0.0);
}

// Sends the state to the report of this thread, then asks it whether to stop. Without a report
// there is nobody to ask, so the result is true.
bool LongOperation::progress(double fraction) {
  Progress::IReport* report = installed_report;
  if (report == nullptr) return true;
  Progress::Info info;
  info.stages_total = _stages;
  // The running stage is not counted as done: in stage 2 of 2 this gives 1, and before the first
  // step 0.
  info.stages_done = _stage > 0 ? _stage - 1 : 0;
  info.fraction = fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction);
  // A named local, so that the characters behind node_name stay alive during the report call.
  const std::string node = _name + ":" + _step;
  info.node_name = node.c_str();
  report->report(info);
  if (report->abort_requested()) {
    note("aborted");
    return false;
  }
  return true;
}

// Notes the outcome and, when the journal is on and has a folder, writes the notes to a new file.
// Nothing is returned: a journal that fails to be written does not change the outcome of the
// operation.
void LongOperation::finish(const Outcome& outcome) {
  note(outcome.ok() ? std::string("outcome: success") : std::string("outcome: failure: ") + outcome.error_message());
  std::string path;
  {
    // The settings are copied under the lock so that the file work below does not hold up other
    // threads.
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.journal_on || h.journal_path.empty()) return;
    path = h.journal_path;
  }
  // The file name is the library's own: only the folder comes from outside.
  // Never overwrites: an existing name (another process, an earlier run)
  // takes the next number.
  std::FILE* file = nullptr;
  // Each attempt draws a fresh number from the shared counter. With process id 4321 the first name
  // ends in 4321-000001.txt; if that exists, the next try is 000002. The bound keeps a crowded
  // folder from stalling the operation.
  for (int attempt = 0; attempt < 1000 && file == nullptr; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof(name), "/kalvor-journal-%ld-%06u.txt", static_cast<long>(getpid()),
                  journal_counter.fetch_add(1) + 1);
    // Mode "x" makes opening fail if the file exists, so checking for the name and creating it are
    // one step, with no gap for another process.
    file = std::fopen((path + name).c_str(), "wx");
    if (file == nullptr && errno != EEXIST) return;  // a journal that cannot be written is skipped
  }
  if (file == nullptr) return;
  std::fprintf(file, "%s\n%s", _name.c_str(), _journal.c_str());
  std::fclose(file);
}

}  // namespace detail

using detail::enter;
using detail::fail;
using detail::WorkMesh;

namespace {

Outcome no_mesh() { return fail("no work mesh"); }

template <class T>
bool finite3(const T* p) {
  return std::isfinite(static_cast<double>(p[0])) && std::isfinite(static_cast<double>(p[1])) &&
         std::isfinite(static_cast<double>(p[2]));
}

}  // namespace

// ---- Import

Import::TriangleMesh::TriangleMesh() = default;

// Frees a mesh that was set up but never released.
Import::TriangleMesh::~TriangleMesh() { delete _mesh; }

void Import::TriangleMesh::set_stitch_boundary_on(bool on) {
  detail::log_call(std::string("Import::TriangleMesh::set_stitch_boundary_on(") + (on ? "true" : "false") + ")");
  _stitch = on;
}

// Builds the new mesh aside and installs it only at the very end, so a failed setup leaves the
// mesh of an earlier one in place. The unique_ptr frees the partial mesh on each early return.
template <class P, class I>
Outcome Import::TriangleMesh::setup(int num_vertices, int stride, const P* positions, int num_triangles,
                                    const I* indices) {
  Outcome failure;
  if (enter("Import::TriangleMesh::setup", failure,
            "(" + std::to_string(num_vertices) + ", " + std::to_string(stride) + ", " + std::to_string(num_triangles) + ")"))
    return failure;
  if (num_vertices < 3 || num_triangles < 1) return fail("a work mesh needs at least three vertices and one triangle");
  if (positions == nullptr || indices == nullptr) return fail("null position or index array");
  if (stride < static_cast<int>(3 * sizeof(P)) || stride % static_cast<int>(sizeof(P)) != 0)
    return fail("vertex stride too small or not a whole number of values");
  // The stride comes in bytes and is turned into values here: floats with a stride of 24 give a
  // step of 6, so three values are read and three skipped per vertex.
  const std::size_t step = static_cast<std::size_t>(stride) / sizeof(P);
  auto mesh = std::make_unique<WorkMesh>();
  mesh->positions.resize(3 * static_cast<std::size_t>(num_vertices));
  for (std::size_t v = 0; v < static_cast<std::size_t>(num_vertices); ++v) {
    const P* p = positions + v * step;
    // Also needed for stitching: a NaN in a key would break the ordering that the map relies on.
    if (!finite3(p)) return fail("vertex " + std::to_string(v) + " has a non-finite coordinate");
    for (int k = 0; k < 3; ++k) mesh->positions[3 * v + k] = static_cast<float>(p[k]);
  }
  // Stitching merges vertices at equal positions into the first of them.
  std::vector<int> remap(static_cast<std::size_t>(num_vertices));
  // Without stitching each vertex maps to itself, so the triangle loop below needs no second case.
  for (int v = 0; v < num_vertices; ++v) remap[v] = v;
  if (_stitch) {
    // Positions must be equal as floats, with no tolerance; 0.0 and -0.0 count as equal.
    std::map<std::array<float, 3>, int> seen;
    std::vector<float> kept;
    for (int v = 0; v < num_vertices; ++v) {
      std::array<float, 3> key = {mesh->positions[3 * v], mesh->positions[3 * v + 1], mesh->positions[3 * v + 2]};
      // The candidate index is the number of vertices kept so far and is used only if the position
      // is new. Positions A, B, A, C give the remap 0, 1, 0, 2 and three kept vertices.
      auto [it, added] = seen.emplace(key, static_cast<int>(kept.size() / 3));
      if (added) kept.insert(kept.end(), key.begin(), key.end());
      remap[v] = it->second;
    }
    // Swapped only after the loop, which still reads the unstitched positions.
    mesh->positions.swap(kept);
  }
  mesh->triangles.resize(3 * static_cast<std::size_t>(num_triangles));
  for (std::size_t t = 0; t < static_cast<std::size_t>(num_triangles); ++t) {
    for (int k = 0; k < 3; ++k) {
      const long long index = static_cast<long long>(indices[3 * t + k]);
      // Checked against the caller's vertex count, not the stitched one, because the indices refer
      // to the input; the remap then turns them into stitched indices.
      if (index < 0 || index >= num_vertices)
        return fail("triangle " + std::to_string(t) + " names vertex " + std::to_string(index) + ", outside the mesh");
      mesh->triangles[3 * t + k] = remap[static_cast<std::size_t>(index)];
    }
  }
  // Test hook: cuts each triangle into three around a new vertex at its centroid. Old vertices
  // keep their indices, while the import no longer matches the input one to one. With 4 vertices
  // and 2 triangles the new vertices are 4 and 5, and there are 6 triangles.
  if (detail::split_triangles()) {
    std::vector<int> split;
    split.reserve(3 * mesh->triangles.size());
    const int nt = mesh->triangle_number();
    for (int t = 0; t < nt; ++t) {
      const int a = mesh->triangles[3 * t], b = mesh->triangles[3 * t + 1], c = mesh->triangles[3 * t + 2];
      // Read before the three coordinates are appended, so it is the index the new vertex is about
      // to get.
      const int m = mesh->vertex_number();
      for (int k = 0; k < 3; ++k)
        mesh->positions.push_back(
            (mesh->positions[3 * a + k] + mesh->positions[3 * b + k] + mesh->positions[3 * c + k]) / 3.0f);
      // All three parts keep the turning direction of a, b, c.
      split.insert(split.end(), {a, b, m, b, c, m, c, a, m});
    }
    mesh->triangles.swap(split);
  }
  delete _mesh;
  _mesh = mesh.release();
  return Outcome();
}

// The template body is in this file, so other position or index types need their own instantiation
// here.
template KALVOR_API Outcome Import::TriangleMesh::setup<float, int>(int, int, const float*, int, const int*);

// Hands ownership to the caller; a second call returns null until setup has succeeded again.
IWorkMesh* Import::TriangleMesh::release() {
  detail::log_call("Import::TriangleMesh::release");
  IWorkMesh* mesh = _mesh;
  _mesh = nullptr;
  return mesh;
}

// ---- Direction field and cross field

Outcome Basic::direction_field_curvature_estimate(double value) {
  Outcome failure;
  if (enter("Basic::direction_field_curvature_estimate", failure, "(" + detail::number(value) + ")")) return failure;
  WorkMesh* mesh = detail::work_mesh(_work_mesh.get());
  if (mesh == nullptr) return no_mesh();
  if (!std::isfinite(value)) return fail("curvature estimate value is not finite");
  mesh->direction_field = true;
  mesh->moves.clear();  // a new direction field starts without moves
  return Outcome();
}

Outcome Basic::direction_field_curvature_filter(double a, double b) {
  Outcome failure;
  if (enter("Basic::direction_field_curvature_filter", failure, "(" + detail::number(a) + ", " + detail::number(b) + ")")) return failure;
  WorkMesh* mesh = detail::work_mesh(_work_mesh.get());
  if (mesh == nullptr) return no_mesh();
  if (!mesh->direction_field) return fail("no curvature estimate to filter");
  return Outcome();
}

Outcome Basic::cross_field_compute(double value) {
  Outcome failure;
  if (enter("Basic::cross_field_compute", failure, "(" + detail::number(value) + ")")) return failure;
  WorkMesh* mesh = detail::work_mesh(_work_mesh.get());
  if (mesh == nullptr) return no_mesh();
  // The flag is set by direction_field_curvature_estimate or by
  // DirectionField::Curvature::Setup::commit; one of them must have run on this mesh.
  if (!mesh->direction_field) return fail("no direction field: set one up before the cross field");
  detail::LongOperation operation("Basic::cross_field_compute", 2);
  Outcome outcome = detail::compute_cross_field(*mesh, operation);
  // Reached for failed and successful computations alike, so both are journalled; the refusals
  // above return before there is an operation to record.
  operation.finish(outcome);
  return outcome;
}

Outcome DirectionField::Curvature::Setup::prepare() {
  Outcome failure;
  if (enter("DirectionField::Curvature::Setup::prepare", failure)) return failure;
  if (detail::work_mesh(_mesh) == nullptr) return no_mesh();
  _prepared = true;
  return Outcome();
}

// Only stores the value; it can be called before or after prepare.
Outcome DirectionField::Curvature::Setup::set_regularity(double regularity) {
  Outcome failure;
  if (enter("DirectionField::Curvature::Setup::set_regularity", failure, "(" + detail::number(regularity) + ")"))
    return failure;
  if (!std::isfinite(regularity)) return fail("regularity is not finite");
  _regularity = regularity;
  return Outcome();
}

Outcome DirectionField::Curvature::Setup::commit() {
  Outcome failure;
  if (enter("DirectionField::Curvature::Setup::commit", failure)) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return no_mesh();
  // The flag stays set after a commit, so committing again needs no new prepare, unlike
  // EdgeBatch::commit.
  if (!_prepared) return fail("commit before prepare");
  mesh->direction_field = true;
  mesh->moves.clear();  // a new direction field starts without moves
  return Outcome();
}

// ---- Curve and symmetry edges

Outcome EdgeBatch::prepare() {
  Outcome failure;
  // One class serves both curves and symmetry cuts: _symmetry picks the name used for the log and
  // injected failures, and in commit the list that receives the edges.
  if (enter(_symmetry ? "Symmetry::Add::Cut::prepare" : "Curve::Add::Batch::prepare", failure)) return failure;
  if (detail::work_mesh(_mesh) == nullptr) return no_mesh();
  _prepared = true;
  // Drops edges left from a batch that was never committed.
  _edges.clear();
  return Outcome();
}

Outcome EdgeBatch::edge(int a, int b) {
  Outcome failure;
  const char* name = _symmetry ? "Symmetry::Add::Cut::edge" : "Curve::Add::Batch::edge";
  if (enter(name, failure, "(" + std::to_string(a) + ", " + std::to_string(b) + ")")) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return no_mesh();
  if (!_prepared) return fail("edge before prepare");
  const int n = mesh->vertex_number();
  // Only the range and distinct ends are checked, not whether the two vertices share a triangle
  // edge.
  if (a < 0 || b < 0 || a >= n || b >= n || a == b)
    return fail("edge (" + std::to_string(a) + ", " + std::to_string(b) + ") does not join two work vertices");
  // Edges wait here as a flat list, and the mesh is not changed before commit.
  _edges.push_back(a);
  _edges.push_back(b);
  return Outcome();
}

Outcome EdgeBatch::commit() {
  Outcome failure;
  if (enter(_symmetry ? "Symmetry::Add::Cut::commit" : "Curve::Add::Batch::commit", failure)) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return no_mesh();
  if (!_prepared) return fail("commit before prepare");
  auto& target = _symmetry ? mesh->symmetry_edges : mesh->curve_edges;
  // Reads the flat list in pairs: 3, 7, 7, 9 becomes (3, 7) and (7, 9). They are added to the
  // edges of earlier batches, and duplicates stay.
  for (std::size_t i = 0; i + 1 < _edges.size(); i += 2) target.emplace_back(_edges[i], _edges[i + 1]);
  // An empty batch is accepted but changes no constraint, so the mesh is not told of a change.
  if (!_edges.empty()) mesh->constraints_changed();
  _edges.clear();
  _prepared = false;
  return Outcome();
}

// ---- Singularities

namespace {

// The list holds only irregular vertices, so a vertex missing from it has the regular valence 4.
int valence_at(const WorkMesh& mesh, int vertex) {
  for (const Singularity::Info& s : mesh.singularities)
    if (s.vertex == vertex) return s.valence;
  return 4;
}

}  // namespace

namespace detail {
namespace {

// Moves the singularity at `from` to `to` in the current list; false when
// there is none at `from`. Returns the destination's valence in `valence`.
bool apply_move(WorkMesh& mesh, int from, int to, int& valence) {
  auto& list = mesh.singularities;
  auto src = std::find_if(list.begin(), list.end(), [&](const Singularity::Info& s) { return s.vertex == from; });
  if (src == list.end()) return false;
  // Saved before the erase, which invalidates src; the search for the destination must come after
  // it for the same reason.
  const int moved = src->valence;
  list.erase(src);
  auto dst = std::find_if(list.begin(), list.end(), [&](const Singularity::Info& s) { return s.vertex == to; });
  // Deviations from 4 add up when two singularities meet, so their sum over the mesh is kept. A 3
  // moved onto a 5 gives 4 and both vanish; a 3 moved onto a 3 gives 2.
  valence = dst == list.end() ? moved : dst->valence + moved - 4;
  if (dst != list.end() && valence == 4) {
    list.erase(dst);
  } else if (dst != list.end()) {
    dst->valence = valence;
  } else {
    Singularity::Info info;
    info.vertex = to;
    info.valence = valence;
    for (int k = 0; k < 3; ++k) info.position[k] = mesh.positions[3 * static_cast<std::size_t>(to) + k];
    list.push_back(info);
  }
  return true;
}

}  // namespace

// Rebuilds the current list from the singularities as found, then applies the recorded moves in
// order. The order matters because moves can chain: 5 to 9, then 9 to 12. A move whose source
// holds no singularity is passed over.
void replay_moves(WorkMesh& mesh) {
  mesh.singularities = mesh.found_singularities;
  int valence = 0;
  for (const auto& [from, to] : mesh.moves) apply_move(mesh, from, to, valence);
}

}  // namespace detail

Outcome Singularity::Move::Single::prepare() {
  Outcome failure;
  if (enter("Singularity::Move::Single::prepare", failure)) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return no_mesh();
  if (!mesh->field_valid) return fail("no cross field to move singularities in");
  _prepared = true;
  // Vertex -1 means not chosen; the later calls test for it to enforce the order prepare, source,
  // destination, commit.
  _from = _to = -1;
  return Outcome();
}

Outcome Singularity::Move::Single::set_from_vertex(int vertex) {
  Outcome failure;
  if (enter("Singularity::Move::Single::set_from_vertex", failure, "(" + std::to_string(vertex) + ")")) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return no_mesh();
  if (!_prepared) return fail("move before prepare");
  if (vertex < 0 || vertex >= mesh->vertex_number() || valence_at(*mesh, vertex) == 4)
    return fail("no singularity at vertex " + std::to_string(vertex));
  _from = vertex;
  // A destination was checked against the previous source, so a new source needs a new one.
  _to = -1;
  return Outcome();
}

Outcome Singularity::Move::Single::set_to_vertex(int vertex, Info& info) {
  Outcome failure;
  if (enter("Singularity::Move::Single::set_to_vertex", failure, "(" + std::to_string(vertex) + ")")) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return no_mesh();
  // A source can only be set after prepare, so this check covers a missing prepare too.
  if (_from < 0) return fail("destination before source");
  if (vertex < 0 || vertex >= mesh->vertex_number() || vertex == _from || detail::destination_refused(vertex))
    return fail("singularity cannot move to vertex " + std::to_string(vertex));
  const int at = valence_at(*mesh, vertex);
  info.vertex = vertex;
  // Previews the valence apply_move will give, without changing the mesh. Moving a 3 to a regular
  // vertex reports 3; onto a 5 it reports 4, meaning that both will vanish at commit.
  info.valence = at == 4 ? valence_at(*mesh, _from) : at + valence_at(*mesh, _from) - 4;
  info.flag = 0;
  _to = vertex;
  return Outcome();
}

Outcome Singularity::Move::Single::commit() {
  Outcome failure;
  if (enter("Singularity::Move::Single::commit", failure)) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return no_mesh();
  if (_from < 0 || _to < 0) return fail("commit without source and destination");
  int valence = 0;
  detail::apply_move(*mesh, _from, _to, valence);
  // Recorded as well as applied, so that replay_moves can repeat it on the found singularities.
  mesh->moves.emplace_back(_from, _to);
  mesh->mapped = false;
  _from = _to = -1;
  // Each further move has to begin with prepare again.
  _prepared = false;
  return Outcome();
}

Outcome Singularity::Query::all(ArrayT<Info>& infos) {
  Outcome failure;
  if (enter("Singularity::Query::all", failure)) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return no_mesh();
  if (!mesh->field_valid) return fail("no cross field");
  // With no singularities this is null, and the loop then never touches it.
  Info* out = infos.resize(mesh->singularities.size());
  for (std::size_t i = 0; i < mesh->singularities.size(); ++i) out[i] = mesh->singularities[i];
  return Outcome();
}

Outcome CrossField::Query::all(ArrayT<Cross>& crosses) {
  Outcome failure;
  if (enter("CrossField::Query::all", failure)) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return no_mesh();
  if (!mesh->field_valid) return fail("no cross field");
  Cross* out = crosses.resize(mesh->crosses.size());
  for (std::size_t i = 0; i < mesh->crosses.size(); ++i) out[i] = mesh->crosses[i];
  return Outcome();
}

// ---- Triangle export

template <class T>
Outcome Export::TriangleMesh::vertex_positions(T* buffer, std::size_t capacity) {
  Outcome failure;
  if (enter("Export::TriangleMesh::vertex_positions", failure)) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return no_mesh();
  // Capacity counts single values, not vertices: 100 vertices need 300. The mesh may have fewer or
  // more vertices than were imported, after stitching or splitting.
  if (buffer == nullptr || capacity < mesh->positions.size()) return fail("position buffer too small");
  for (std::size_t i = 0; i < mesh->positions.size(); ++i) buffer[i] = static_cast<T>(mesh->positions[i]);
  return Outcome();
}

template <class I>
Outcome Export::TriangleMesh::triangle_indices(I* buffer, std::size_t capacity) {
  Outcome failure;
  if (enter("Export::TriangleMesh::triangle_indices", failure)) return failure;
  WorkMesh* mesh = detail::work_mesh(_mesh);
  if (mesh == nullptr) return no_mesh();
  if (buffer == nullptr || capacity < mesh->triangles.size()) return fail("index buffer too small");
  for (std::size_t i = 0; i < mesh->triangles.size(); ++i) buffer[i] = static_cast<I>(mesh->triangles[i]);
  return Outcome();
}

template KALVOR_API Outcome Export::TriangleMesh::vertex_positions<float>(float*, std::size_t);
template KALVOR_API Outcome Export::TriangleMesh::triangle_indices<int>(int*, std::size_t);

// ---- Progress slot and journal

void Progress::set_report(IReport* report) {
  detail::log_call(report != nullptr ? "Progress::set_report(report)" : "Progress::set_report(null)");
  detail::installed_report = report;
}

Progress::IReport* Progress::report() { return detail::installed_report; }

bool Journal::Config::on() {
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  return detail::hooks().journal_on;
}

void Journal::Config::set_on(bool on) {
  // Logged before the lock is taken, since log_call locks the same mutex.
  detail::log_call(std::string("Journal::Config::set_on(") + (on ? "true" : "false") + ")");
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  detail::hooks().journal_on = on;
}

void Journal::Config::set_base_path(const std::string& path) {
  detail::log_call("Journal::Config::set_base_path(" + path + ")");
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  detail::hooks().journal_path = path;
}

std::string Journal::Config::base_path() {
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  return detail::hooks().journal_path;
}

// ---- Test hooks

namespace Testing {

// Switching the log off stops recording but keeps the calls already collected.
void set_call_log(bool on) {
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  detail::hooks().log_on = on;
}

std::vector<std::string> call_log() {
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  return detail::hooks().log;
}

void clear_call_log() {
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  detail::hooks().log.clear();
}

// The failure repeats on each call of the operation until it is removed, by an empty message here
// or by reset.
void inject_failure(const std::string& operation, const std::string& message) {
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  if (message.empty())
    detail::hooks().failures.erase(operation);
  else
    detail::hooks().failures[operation] = message;
}

void set_split_triangles(bool on) {
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  detail::hooks().split = on;
}

// Replaces the whole set rather than adding to it; an empty list refuses nothing.
void set_refused_destinations(std::vector<int> vertices) {
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  detail::hooks().refused = std::set<int>(vertices.begin(), vertices.end());
}

void set_symmetry_cut_edges(std::vector<std::vector<std::pair<int, int>>> cuts) {
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  // Set even for an empty list, which then means a script without cuts; only reset ends the
  // scripted state.
  detail::hooks().scripted = true;
  detail::hooks().cuts = std::move(cuts);
}

void set_step_probe(std::function<void()> probe) {
  std::lock_guard<std::mutex> lock(detail::hooks().mutex);
  detail::hooks().probe = std::move(probe);
}

// Puts the test hooks back to their defaults under one lock. The journal settings, the journal
// counter and the installed progress report are not touched.
void reset() {
  detail::Hooks& h = detail::hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.log_on = false;
  h.log.clear();
  h.failures.clear();
  h.split = false;
  h.refused.clear();
  h.scripted = false;
  h.cuts.clear();
  h.probe = nullptr;
}

}  // namespace Testing

}  // namespace Kalvor
