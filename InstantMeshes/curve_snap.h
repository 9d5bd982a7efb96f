// Curve snapping: puts the vertices of a quad mesh that lie close to curves
// (hard edges, creases, guide curves) onto them. A lattice that runs along
// a curve still has its vertices a little off it (averaged over merged
// samples and smoothed); this moves them on.
//
// First the vertex nearest to each curve corner (an end, a junction or a
// turn of more than 30 degrees) within half a mean quad edge goes onto the
// corner. Then each chain of curve segments between corners is walked from
// the vertex on one end over quad edges, each next vertex (the neighbour
// nearest to the chain further on) going onto it, and where that stops
// short, from the other end back. Then, nearest first, every other vertex
// within 0.6 mean quad edges goes onto the nearest point of a curve, or
// where that is not sound three quarters, half or a quarter of the way
// (twice over, as a vertex may go on once its neighbours are on); where a
// quad has a corner on a curve between two of its corners off it, those
// two may go on together. A move is not sound when it would turn a quad
// corner over, make a corner sharper than 20 degrees (unless it already
// was sharper) or shorten an edge below a quarter of the mean edge; an
// obtuse corner on a curve may open up to straight, and up to 10 degrees
// beyond where both its edges run along curves (the curve bends there).
// Last, where the quad edges of a chain cut a
// corner through a vertex J off it (A-J-B with A and B on the chain), J is
// split: a new vertex on the chain between A and B takes J's quads on that
// side and a new quad A, J, B, M fills the gap (all quads; closed, manifold
// and Euler characteristic as before), when no quad folds and no new edge
// is shorter than a quarter of the mean edge.
//
// Arguments: curve_points (3 per point), curve_segments (pairs of point
// indices; pairs out of range or with equal ends are ignored), positions
// (3 per quad vertex, changed in place; split vertices are appended), quads
// (4 per face; split quads are appended and quads at a split vertex renamed;
// a face with a repeated corner, e.g. a triangle of a quad-dominant mesh,
// keeps its vertices where they are and no split touches it). Units are
// those of the points: nothing depends on the model's scale.
// Cost: O(faces + segments x mean quad edge / segment length), single
// threaded; no shared state, safe to call from several threads on
// different data.
#pragma once

#include <utility>
#include <vector>

namespace InstantMeshes {

void snap_to_curves(const std::vector<float>& curve_points, const std::vector<std::pair<int, int>>& curve_segments,
                    std::vector<double>& positions, std::vector<int>& quads);

// After snapping: where a curve runs between two quad vertices on it (or within
// a twentieth of a mean quad edge of it, and with `straight_corners`, where
// that finds no more, within 0.11 of one; at most 16 mean quad edges apart
// along it, not joined by an edge) through the quads instead of along their edges
// (along the diagonal of two quads, or along the middle of a strip of quads
// where two curves meet at a narrow angle), those quads are laid anew: new
// vertices on the curve between the two (as many as keep the edges near the
// mean length and no shorter than a quarter of it, with `straight_corners`
// 0.15 of it) and each side of the curve filled with quads between it and the
// border of the quads replaced, the way of filling with the best corners
// chosen. Where the quads the curve passes through touch at a vertex alone
// (it passes close by that vertex), one or two more quads there may join them
// into a disk. Where a side has too few border edges for one curve edge per
// quad, the quad across its middle edge joins (at most four). For two quads whose
// hexagon has the curve along a diagonal this rotates their shared edge onto
// it. Only where the quads replaced form a disk whose every vertex lies on its
// border, every new quad has its corners turned like those it replaces, by at
// least 10 degrees (a corner on the curve may be straight), no new edge is
// there already and the new quads cross no more of each other and of the quads
// around them than the replaced ones did (quads split both ways by their
// diagonals, but with `straight_corners` one with a straight corner only
// through it: the other way makes a flat triangle there); then the vertices are
// snapped once more. Where the quads nearest to the curve do not meet (they
// wrap over a ridge sharper than they can follow and cut it off), the quads
// between them that keep nearest to it join them (centroids within 1.5 mean
// edges); where two replaced quads face apart (folded over the ridge, their
// normals tell little), a new quad also faces the right way when it is turned
// like the quads outside that share its edges. Where no new vertices do, a side
// of the replaced quads may itself become the curve: its inner vertices (within
// half a mean edge, in order along it) go onto it and only the other side is
// filled, straight corners allowed at its ends too, when the quads outside at
// the moved vertices stay turned by 10 degrees (one at a moved vertex may open
// up to straight) and cross no more. Where a curve bends away from a quad edge
// between two vertices on it by more than a tenth of a mean edge (the edge at
// least three quarters of one), the edge is split in three at points of the
// curve and each of its two quads becomes two (the better of the two ways), on
// the same terms. Regions laid in one pass share no vertex, and the snapping
// after it puts more vertices onto the curves: what is then found is laid in a
// further pass (at most four). With `straight_corners`, where a curve corner is
// then still without a quad vertex and off the quad edges (the quads cut it
// off), the nearest vertex within 2 mean quad edges goes onto it, and the
// vertex across its quad from it where a curve from the corner runs into that
// quad (not along its edges) goes onto the curve, when their quads stay turned
// and cross nothing more; two vertices joined by a quad edge that cannot go
// onto a curve alone may go on together; the laying runs again from there, and
// that is kept only where fewer points of the curves are left off the quad
// edges and no more quads of the mesh cross each other. The result keeps all
// quads, closedness, manifoldness and the Euler characteristic; new vertices
// and quads are appended, replaced quads rewritten in place. Faces with a
// repeated corner are left alone. Pass false for `straight_corners` where the
// quads are moved afterwards (a straight corner moved off its line folds its
// quad): crossings are then tested on every
// split. Returns whether any quads changed. Arguments, units, cost and thread
// safety as for snap_to_curves.
bool lay_quads_along_curves(const std::vector<float>& curve_points,
                            const std::vector<std::pair<int, int>>& curve_segments, std::vector<double>& positions,
                            std::vector<int>& quads, bool straight_corners = true);

}  // namespace InstantMeshes
