// A local remedy for small folds of a remesher's output: faces turned
// against the input (turned_faces.h), a quad or a row of them folded back
// over its neighbours, get their corners moved until every face around
// them faces the input's way again; the result is kept only when the
// whole shared result check (result_check.h) passes on it as handed out.
//
// remedy_turned_faces: `pos`/`faces` the result (faces of four corners, a
// triangle repeating its last), `points`/`triangles` the input surface in
// the same frame (consistently oriented), `found` the result check already
// made on `pos` with `diagonals` and `parts` (see check_result). Without
// turned faces in `found` nothing is done. Otherwise a patch (the corners
// of the turned faces, then with one and two rings of their neighbours)
// is smoothed: each of its vertices moves toward the mean of its edge
// neighbours (along the surface only, then straight there), projected
// onto the closest input triangle facing like the quads around it (within
// two mean edges), up to 8 sweeps; faces still turned join the patch.
// Where smoothing leaves faces turned or crossing (a fold beside a vertex
// whose ring's mean lies on the wrong side of it), the same patches are
// untangled: each vertex with a face of its own turned the wrong way moves,
// in the plane facing its quads' way, toward the place where the smallest
// distance to the lines its faces' triangles (quads split both ways) need
// it beside is largest (only as far as those faces need), then onto the
// input; a move that makes more crossings among the faces around it is
// dropped. Vertices on the result's border and those marked in `held`
// (may be null) never move. `hand_out` maps a position to the
// coordinates the caller hands out for it (its frame and float rounding;
// empty: rounding to float by the check itself); the check runs on those.
// When the check on a patch finds no turned face and nothing `found` did
// not (no more crossing pairs, no part left out that was covered, no more
// border points astray; a result whose only fault was turned faces comes
// out sound), `pos` gets the new positions (as given to `hand_out`) and
// the returned faults are the new check's; otherwise `pos` is left
// untouched and `found` is returned.
// The connectivity never changes (collapse_turned_faces does). Cost: per
// patch two ways of up to 8 sweeps of smoothing and one of untangling, each checked 4 times (a
// turned-face search over the result and, with none turned, the whole
// check); an untangling step solves a small linear program by its corners
// (cubic in the triangles at the vertex); nothing without turned faces.
// Deterministic, single-threaded.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "RemeshShared/crossing_faces.h"
#include "RemeshShared/result_check.h"

namespace remesh_tools {

struct TurnedRemedy {
  size_t turned = 0;    // faces turned before
  size_t moved = 0;     // vertices moved when kept (0: nothing changed)
  int rounds = 0;       // patches tried
  bool kept = false;    // the remedy was kept (no turned face left)
  ResultFaults faults;  // the check of what is handed out now
};

using HandOut = std::function<CrossVec(const CrossVec&)>;

TurnedRemedy remedy_turned_faces(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                                 const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                                 const ResultFaults& found, bool diagonals, unsigned parts,
                                 const HandOut& hand_out = {}, const std::vector<char>* held = nullptr);

// remedy_pleats: remedy_turned_faces for pleats (`found.pleats`, see
// turned_faces.h), which that remedy takes as given: the pleated faces are
// moved back as turned faces are, and a patch is kept only when it leaves
// neither turned faces nor pleats (and nothing else `found` did not have).
// Nothing is done without pleats. Arguments, result and cost as for
// remedy_turned_faces (`turned` counts the turned and pleated faces).
TurnedRemedy remedy_pleats(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                           const std::vector<CrossVec>& points, const std::vector<std::array<int, 3>>& triangles,
                           const ResultFaults& found, bool diagonals, unsigned parts, const HandOut& hand_out = {},
                           const std::vector<char>* held = nullptr);

// collapse_turned_faces: for folds no move undoes (a quad folded over at a
// tip thinner than the faces, whose corners have no place that turns it back
// without turning or crossing others), turned faces are taken out one by one
// by merging two of their corners: a quad's opposite corners (the faces stay
// quads), and with `triangles_allowed` also the ends of a side (a quad
// beside becomes a triangle, a triangle goes). The merged vertex lies at
// either corner or at their middle put onto the input (a held or border
// corner stays where it is; two such are not merged); after each merge
// remedy_turned_faces runs on what stays turned. A merge is made only where
// the faces around stay a mesh of the same kind (each edge in one or two
// faces, the border as it was, one fan around the merged vertex, three faces
// at least at each vertex inside) and the whole check finds fewer turned
// faces and nothing `found` did not; the first that leaves none is kept,
// else the one that leaves fewest, up to 16 merges and 24 merges checked.
// Where that leaves faces turned, a wider run starts again from `pos`:
// each group of turned faces that share corners is first moved on its own
// (remedy_turned_faces keeps nothing unless all turn back at once, so one
// group no move undoes held the others; a group's moves are kept when
// they turn it back and find nothing new), then the merges run as above,
// but a vertex inside that a merge leaves with two faces (quads (v, w, x,
// u) and (v, u, y, w)) goes with it, its two quads made one (w, x, u, y)
// (one vertex, two edges and a face fewer; in turn for the vertices that
// leaves with two faces; never a held vertex). Arguments as for
// remedy_turned_faces (`found` what it left). When no face stays turned,
// `pos`/`faces` get the result (merged and taken-out vertices gone, later
// indices lower; faces in their order, a joined pair in the first one's
// place) and `from`/`face_from` say where each came from; otherwise nothing
// changes. The result's Euler characteristic, its border and its kind
// (quads, or quads and triangles) are the same. Cost: per merge checked, a
// whole check and a remedy by moves (up to 24 of them, twice when the
// first run fails); per group a remedy by moves; nothing without turned
// faces. Deterministic, single-threaded.
struct TurnedCollapse {
  size_t turned = 0;           // faces turned before
  size_t collapsed = 0;        // merges made when kept (0: groups moved back only)
  bool kept = false;           // no turned face left
  std::vector<int> from;       // when kept: each vertex's index before (ascending)
  std::vector<int> face_from;  // when kept: each face's index before (ascending)
  ResultFaults faults;         // the check of what is handed out now
};

TurnedCollapse collapse_turned_faces(std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                                     const std::vector<CrossVec>& points,
                                     const std::vector<std::array<int, 3>>& triangles, const ResultFaults& found,
                                     bool diagonals, unsigned parts, bool triangles_allowed,
                                     const HandOut& hand_out = {}, const std::vector<char>* held = nullptr);

}  // namespace remesh_tools
