// Curve corners: quad vertices for the places on the curves (hard edges,
// guide curves) that the quads laid along them still leave off their
// edges: corners (an end, a junction of three or more curve edges, a turn
// of more than 30 degrees) the quad edges cut off on both sides, and
// stretches that run through a quad or past a vertex off the curve, where
// moving the nearest vertex onto the curve turns a quad over.
//
// Edits, each tried on a copy and followed by laying the quads along the
// curves again (InstantMeshes::lay_quads_along_curves, no straight
// corners); `untangle` (may be empty) moves crossing quads apart in place
// and returns how many cross, `untangled_now` what it returns for the
// quads as given (-1: not known):
// - a corner with no quad vertex within a twentieth of a mean quad edge:
//   the quad it lies in (within 0.6 mean edges of one of its triangles)
//   joined with a neighbour into a hexagon of three quads around a new
//   vertex on the corner, or split along a bent diagonal through it (two
//   quads sharing the new vertex), those whose new edges best follow the
//   curve edges at the corner first; then the nearest three vertices within
//   0.6 mean edges of it, each moved onto it;
// - a quad with a vertex on a corner whose opposite vertex lies on the
//   curve too (within a tenth of a mean edge) and whose diagonal the curve
//   follows: joined with a neighbour into three quads around a new vertex
//   on the curve between the two, joined to both;
// - a quad whose diagonal the curve follows between two of its corners on
//   it (within a twentieth of a mean edge; the curve within 0.15 of the
//   diagonal's length of its points at a quarter, half and three quarters):
//   joined with a neighbour on each side of the diagonal into an octagon of
//   four quads around a new vertex on the curve midway;
// - a quad edge at least 0.75 mean edges long between two vertices on a
//   curve that bends away from it (more than 0.08 mean edges at its
//   middle): split in three at two points where the curve bends (with one
//   such point, it and the middle of the longer part), each of its two
//   quads made two quads (the curve bends within them) or four, one per
//   new edge, around two new inner vertices (where the curve runs straight
//   on that quad's surface), when every corner turns as the quad did, by
//   10 degrees at least (5 at a new vertex on the curve);
// - a vertex J off the curves within 0.6 mean edges of a curve point left
//   off the quad edges: moved onto the curve, or, where two neighbours A and
//   B lie on a curve, split: a new vertex on the curve between them takes
//   J's quads on one side of A-J-B and a quad A, M, B, J fills the gap.
// An edit is kept when more of the points at a quarter, half and three
// quarters of the curve edges within two mean edges of it lie within a
// tenth of a mean edge of a quad edge and no more of the quads within four
// mean edges of it cross (split both ways by their diagonals). A second
// pass, where curves are still off the quad edges, also keeps edits that
// make more of them cross as they stand when no more cross once all are
// moved apart by `untangle` (then kept moved apart). At most 20 edits are
// tried per pass, of them at most 4 moved apart.
//
// Arguments: curve_points (3 per point), curve_segments (pairs of point
// indices; out of range or equal ends ignored), positions (3 per quad
// vertex) and quads (4 per face; all corners in range, else nothing is
// done), changed in place (new vertices and quads appended, others
// rewritten). Pure quads stay pure quads, closed, manifold, with the same
// Euler characteristic and every vertex used. Units are those of the
// points. Returns the number of edits kept.
// Cost: per edit tried a copy of the quads, a laying pass over all of them,
// a crossing search near it (or `untangle`) and a scan of all quad edges
// per curve point judged; per pass a scan of all quad edges per curve point.
// No shared state; safe to call from several threads on different data.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace Kalvor {
namespace detail {

int place_curve_corners(const std::vector<float>& curve_points, const std::vector<std::pair<int, int>>& curve_segments,
                        std::vector<double>& positions, std::vector<int>& quads,
                        const std::function<std::size_t(std::vector<double>&, std::vector<int>&)>& untangle = {},
                        std::size_t untangled_now = static_cast<std::size_t>(-1));

}  // namespace detail
}  // namespace Kalvor
