// singularity_editor: singularities of the last cross field and their moves.
#include "singularity_editor.h"

#include "Programming/message.h"

namespace Nomo {

// Pairs come out in entry order and skip entries that has_move rejects. apply_move_results walks
// the entries with the same test to match results to moves, so the two must keep filtering alike.
void SingularityEditor::collect_moves(std::vector<int>& sources, std::vector<int>& targets) const {
  sources.clear();
  targets.clear();
  for (const Entry& e : _singularities) {
    if (!e.has_move()) continue;
    sources.push_back(e.vertex);
    targets.push_back(e.target);
  }
}

bool SingularityEditor::update_from_engine(const std::vector<RetopologyEngineBase::Singularity>& records) {
  // Fresh entries drop the previous field's targets, move results and cancelled marks before
  // _targets is attached again.
  _singularities.assign(records.size(), Entry());
  for (size_t i = 0; i < records.size(); ++i) {
    _singularities[i].vertex = records[i].vertex;
    _singularities[i].position = records[i].position;
    _singularities[i].valence = records[i].valence;
    _singularities[i].flag = records[i].flag;
  }
  if (_targets.empty()) return false;

  bool attached = false;
  for (size_t v = 0; v < _targets.size(); ++v) {
    const int t = _targets[v];
    if (t < 0) continue;
    for (Entry& e : _singularities) {
      if (e.vertex != static_cast<int>(v)) continue;
      e.target = t;
      attached = true;
      // When several entries share a vertex, the first one takes the target.
      break;
    }
  }
  if (attached) mark_cancelled_pairs();
  return attached;
}

void SingularityEditor::apply_move_results(
    const std::vector<RetopologyEngineBase::SingularityMoveResult>& results) {
  // Spelled as the assertion texts read.
  const auto size = [](const auto& list) { return list.size(); };
  size_t index = 0;
  for (Entry& e : _singularities) {
    if (!e.has_move()) continue;
    NOMO_ASSERT(index < size(results));
    if (index >= results.size()) break;
    e.moved = results[index].moved ? 1 : 0;
    e.valence_after_move = results[index].valence;
    ++index;
  }
  NOMO_ASSERT(index == size(results));
  mark_cancelled_pairs();
}

void SingularityEditor::mark_cancelled_pairs() {
  for (Entry& e : _singularities) e.cancelled = 0;
  const int n = size();
  for (int i = 0; i < n; ++i) {
    Entry& a = _singularities[i];
    if (!a.has_move() || a.valence_after_move != 4) continue;
    for (int k = 0; k < n; ++k) {
      if (k == i) continue;
      Entry& b = _singularities[k];
      // Where b ends up: its target if it has one, else its own vertex. With a moving from 10 to
      // 20 and reporting valence 4, a resting b at vertex 20 has place 20, so both are marked.
      const int place = b.target >= 0 ? b.target : b.vertex;
      if (place != a.target) continue;
      // A b without a reported valence (-1) still counts as a partner; one that reported, say, 5
      // survived and does not.
      if (b.valence_after_move >= 0 && b.valence_after_move != 4) continue;
      a.cancelled = 1;
      b.cancelled = 1;
      break;
    }
  }
}

}  // namespace Nomo
