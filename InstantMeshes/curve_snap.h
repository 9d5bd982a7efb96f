// Curve snapping: puts the vertices of a quad mesh that lie close to curves
// (hard edges, creases, guide curves) onto them. A lattice that runs along
// a curve still has its vertices a little off it (averaged over merged
// samples and smoothed); this moves them on.
//
// First the vertex nearest to each curve corner (an end, a junction or a
// turn of more than 30 degrees) within half a mean quad edge goes onto the
// corner, then, nearest first, every other vertex within 0.6 mean quad edges
// goes onto the nearest point of a curve. A move is skipped when it would
// turn a quad corner over, make a corner sharper than 20 degrees (unless it
// already was sharper) or shorten an edge below a quarter of the mean edge.
// Only positions change: the faces are not touched, so a closed manifold
// mesh stays closed and manifold.
//
// Arguments: curve_points (3 per point), curve_segments (pairs of point
// indices; pairs out of range or with equal ends are ignored), positions
// (3 per quad vertex, changed in place), quads (4 per face; a face with a
// repeated corner, e.g. a triangle of a quad-dominant mesh, keeps its
// vertices where they are). Units are those of the points: nothing depends
// on the model's scale.
// Cost: O(faces + segments x mean quad edge / segment length), single
// threaded; no shared state, safe to call from several threads on
// different data.
#pragma once

#include <utility>
#include <vector>

namespace InstantMeshes {

void snap_to_curves(const std::vector<float>& curve_points, const std::vector<std::pair<int, int>>& curve_segments,
                    std::vector<double>& positions, const std::vector<int>& quads);

}  // namespace InstantMeshes
