// Moving a singularity of the frozen level-0 fields to a neighbouring face
// by editing the rotation bits (orientation) or lattice offset bits
// (position) of the one link pair the two faces share. 4-fold symmetry only.
//
// Both need frozen level-0 data (freeze passes run) and faces that share an
// edge; they print their progress lines and return false (changing nothing)
// when face `from` holds no singularity (or, for positions, a shift other
// than a unit step). Errors: "move_orientation_singularity: invalid
// argument" / "Internal error!" for faces not sharing two vertices,
// "search_adjacency: failure!" for a missing link, "Non-symmetry detected!"
// for inconsistent offsets. O(valence) per call; not safe against
// concurrent smoothing of level 0 (callers hold the hierarchy's lock).
#pragma once

#include "hierarchy.h"

namespace InstantMeshes {

Link& search_adjacency(AdjacencyMatrix adj, uint32_t i, uint32_t j);

bool move_orientation_singularity(MultiResolutionHierarchy& mRes, uint32_t f_from, uint32_t f_to);
bool move_position_singularity(MultiResolutionHierarchy& mRes, uint32_t f_from, uint32_t f_to);

}  // namespace InstantMeshes
