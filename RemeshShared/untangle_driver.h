// One driver of the shared remedies for faces of a remesher's output that
// cross each other where the input does not (see crossing_faces.h).
//
// An engine hands over its faces and positions mapped onto the surface the
// quads lie on, and says only what differs between engines: which pairs the
// input's own crossings explain (`own_of`), which vertices the remedies
// leave where they are (`held_of`, vertices on curves or hard edges; empty:
// none), and whether valence-two tips are opened anywhere or only at the
// corners of the pairs left.
//
// Untangler::remedies runs the remedies in their one order for the pairs
// left away from where the input crosses itself: corners moved to other
// places on the surface (relocate_crossing_vertices), valence-two tips
// opened into small quads (open_valence_two_tips), quads folded along a
// short diagonal collapsed (collapse_folded_diagonals), quads folded across
// an edge rotated (rotate_folded_edges); after each change what crosses is
// moved again. Untangler::widen gives the corners of quads folded onto a
// neighbour they share a corner with a wider reach (twice the mean edge,
// more rounds), kept only when fewer such pairs are left and none that
// shares no corner. Quads with a held vertex are neither collapsed nor
// rotated, and held vertices never move.
//
// The positions and faces are the caller's (changed in place); `pairs`
// holds every crossing pair (find_crossing_faces with both diagonals) and
// `own` those the input does not explain. Deterministic, single-threaded;
// the surface and `search` must outlive the driver.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "crossing_faces.h"

namespace remesh_tools {

using CrossPairs = std::vector<std::pair<int, int>>;

struct UntangleSetup {
  // The surface the quads lie on (the remedies keep vertices on it).
  const std::vector<CrossVec>* points = nullptr;
  const std::vector<std::array<int, 3>>* triangles = nullptr;
  // Of crossing pairs of these faces, those the input's own crossings do
  // not explain (own_crossing_pairs against the engine's input crossings).
  std::function<CrossPairs(const std::vector<CrossVec>&, const std::vector<CrossFace>&, const CrossPairs&)> own_of;
  // An entry per vertex, set for those that stay where they are; empty
  // function: every vertex may move.
  std::function<std::vector<char>(const std::vector<CrossVec>&, const std::vector<CrossFace>&)> held_of;
  // Valence-two tips opened only at the free corners of the own pairs
  // (false: every such tip).
  bool tips_at_pairs = true;
};

// Whether the two faces of a pair share no corner (quads on two sides of a
// part thinner than they are, or a patch folded over, not a fold at a
// shared corner).
bool share_no_corner(const std::vector<CrossFace>& faces, const std::pair<int, int>& pair);

// How many pairs of `list` share no corner.
size_t pairs_apart(const std::vector<CrossFace>& faces, const CrossPairs& list);

class Untangler {
 public:
  // `search` may be null (the remedies then build their own searches).
  Untangler(const UntangleSetup& setup, std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
            crossing_detail::SurfaceSearch* search);

  // Every crossing pair searched again, then the own pairs.
  void find_pairs();
  // The own pairs of `pairs`.
  void update_own();
  // Whether an own pair shares no corner.
  bool apart() const;
  // The vertices that stay (empty: none).
  std::vector<char> held() const;
  // Own pairs whose quads have no held vertex.
  CrossPairs free_pairs() const;

  // relocate_crossing_vertices on the corners of the own pairs with a reach
  // of `reach` mean edges, then pairs and own pairs again.
  void relocate(double reach = 1.0, int rounds = 4);
  // open_valence_two_tips, then what the tips changed searched again and,
  // where own pairs are left, relocate. Whether a tip was opened.
  bool open_tips();
  // The remedies in their order (see above). Nothing without own pairs.
  void remedies();
  // The wider reach for folds at shared corners (see above): only when own
  // pairs are left and none shares no corner. Whether it was kept.
  bool widen();

  CrossPairs pairs, own;

 private:
  const UntangleSetup& setup_;
  std::vector<CrossVec>& pos_;
  std::vector<CrossFace>& faces_;
  crossing_detail::SurfaceSearch* search_;
};

}  // namespace remesh_tools
