// singularity_editor: the singularities of the editor's last cross field and
// the moves the user asked for.
//
// A move takes the singularity standing at one input vertex to another
// vertex. Before a cross field is computed, collect_moves gives the moves as
// two parallel vertex lists; afterwards the editor hands over either the
// engine's new singularities (update_from_engine) or, for a field computed
// with moves, the engine's per-move results (apply_move_results). Two
// singularities that met and vanished (a move reported valence 4) are
// marked cancelled.
//
// Requested moves live in a per-vertex target list that survives clear(),
// so a new field gets the moves attached again. Results that do not belong
// to the moves of the current entries are assertions ("index <
// size(results)", "index == size(results)").
//
// Thread safety: none; all calls on the owning editor's thread. Cost: linear
// in the entries, quadratic only in mark_cancelled_pairs over moved entries.
#pragma once

#include <vector>

#include "RetopologyEngines/retopology_engine_base.h"

namespace Nomo {

class SingularityEditor {
 public:
  struct Entry {
    int vertex = 0;
    GePoint3<float> position;
    int valence = 0;
    unsigned char flag = 0;
    int target = -1;             // vertex to move to, -1 = none
    unsigned char moved = 1;     // the engine carried the move out
    int valence_after_move = -1; // -1 = not reported
    unsigned char cancelled = 0;

    bool has_move() const { return target >= 0 && target != vertex; }
  };

  SingularityEditor() = default;

  void clear() { _singularities.clear(); }
  int size() const { return static_cast<int>(_singularities.size()); }
  const Entry& entry(int i) const { return _singularities[i]; }
  int valence_of(int i) const { return _singularities[i].valence; }

  // Moves requested per input vertex: targets[v] is where the singularity at
  // v is to go, -1 = none; an empty list means no moves. Attached to the
  // entries at the next update_from_engine.
  void set_targets(std::vector<int> targets) { _targets = std::move(targets); }
  const std::vector<int>& targets() const { return _targets; }

  // Empties both lists, then for each entry with a move appends its vertex
  // and its target.
  void collect_moves(std::vector<int>& sources, std::vector<int>& targets) const;

  // Replaces the entries by the engine's records and attaches the requested
  // moves; true when some move was attached (then marks cancelled pairs).
  bool update_from_engine(const std::vector<RetopologyEngineBase::Singularity>& records);

  // One result per entry with a move, in entry order.
  void apply_move_results(const std::vector<RetopologyEngineBase::SingularityMoveResult>& results);

  void mark_cancelled_pairs();

 private:
  std::vector<Entry> _singularities;
  std::vector<int> _targets;
};

}  // namespace Nomo
