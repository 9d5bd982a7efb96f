// Internal state of the Kalvor library: the work mesh and the process-wide
// hooks (call log, injected failures, journal).
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "Kalvor/Kalvor.h"

namespace Kalvor {
namespace detail {

struct QuadResult {
  std::vector<double> positions;  // 3 per vertex
  std::vector<int> quads;         // 4 per quad
};

class WorkMesh : public IWorkMesh {
 public:
  int vertex_number() const override { return static_cast<int>(positions.size() / 3); }
  int triangle_number() const override { return static_cast<int>(triangles.size() / 3); }

  std::vector<float> positions;  // 3 per vertex
  std::vector<int> triangles;    // 3 per triangle

  std::vector<std::pair<int, int>> curve_edges;
  std::vector<std::pair<int, int>> symmetry_edges;
  bool direction_field = false;  // a direction field set-up was committed

  // Cross field: the optimised field is kept until the constraints change;
  // the singularities are recomputed from it and then moved.
  bool field_valid = false;
  std::vector<Cross> crosses;                       // per triangle
  std::vector<Singularity::Info> found_singularities;  // as computed
  std::vector<Singularity::Info> singularities;     // after the moves
  std::vector<std::pair<int, int>> moves;           // committed moves, replayed

  bool mapped = false;
  QuadResult map;

  void constraints_changed() {
    field_valid = false;
    mapped = false;
  }
};

// The work mesh behind an interface pointer; null for a foreign or null one.
WorkMesh* work_mesh(IWorkMesh* mesh);

// Logs `call` when the call log is on.
void log_call(const std::string& call);
// Logs `operation` with its argument text and returns the injected failure
// for the operation, if any.
bool enter(const char* operation, Outcome& failure, const std::string& arguments = std::string());
// Argument text of the call log: %g for doubles.
std::string number(double value);
inline std::string number(int value) { return std::to_string(value); }
inline Outcome fail(const std::string& message) { return Outcome::failure(message); }

bool split_triangles();
bool destination_refused(int vertex);
bool scripted_cuts(std::vector<std::vector<std::pair<int, int>>>& cuts);

// Reporting of one long operation on the calling thread's report; each
// step is logged and, with the journal on, written to the computation's
// journal file at the end.
class LongOperation {
 public:
  LongOperation(const char* name, int stages);
  ~LongOperation();
  // Starts stage `stage` (1-based) named `step`; false when aborted.
  bool step(int stage, const char* step);
  // Reports progress within the current stage; false when aborted.
  bool progress(double fraction);
  void note(const std::string& line) { _journal += line + "\n"; }
  void finish(const Outcome& outcome);

 private:
  std::string _name;
  int _stages;
  int _stage = 0;
  std::string _step;
  std::string _journal;
};

// Direction of the curves at every curve vertex, in the vertex's tangent
// plane: on a run of a curve that bends by at most 45 degrees there, the
// chord from the previous to the next vertex (a staircase of edges gets
// the line it stands for); at ends, junctions and sharper bends the
// vertex's curve edges, each turned by the quarter turns that bring it
// nearest to the first, summed (a right-angle corner gets one of its
// arms). Vertices whose directions cancel are left out.
std::vector<std::pair<int, std::array<float, 3>>> curve_directions(const WorkMesh& mesh);

// Cross field of the work mesh (Instant Meshes orientation field), its
// singularities at work vertices, then the replayed moves.
Outcome compute_cross_field(WorkMesh& mesh, LongOperation& operation);
// Valence of the field at each vertex as found (4 where regular).
void replay_moves(WorkMesh& mesh);

}  // namespace detail
}  // namespace Kalvor
