// Singularity detection on level 0 of the hierarchy: the faces around which
// the orientation field comes back rotated (index 1 or N-1 quarter turns for
// 4-fold symmetry) or the position field comes back shifted by whole lattice
// steps.
//
// compute_orientation_singularities(mRes, out, extrinsic, rosy): out[f] = the
// face's rotation index modulo rosy, only singular faces; rosy 2, 4 or 6,
// otherwise "Unknown rotational symmetry!" is thrown and `out` is unchanged.
// compute_position_singularities(mRes, skip, out, extrinsic, rosy, posy):
// out[f] = the face's lattice shift (nonzero only), faces in `skip` left
// out; unsupported symmetries throw "compute_position_singularities:
// unsupported!". Both clear `out` first, run in parallel over faces and give
// the same map whatever the thread count. Read-only on the hierarchy.
#pragma once

#include <map>

#include "hierarchy.h"

namespace InstantMeshes {

void compute_orientation_singularities(const MultiResolutionHierarchy& mRes, std::map<uint32_t, uint32_t>& sing,
                                       bool extrinsic, int rosy);

void compute_position_singularities(const MultiResolutionHierarchy& mRes,
                                    const std::map<uint32_t, uint32_t>& orient_sing,
                                    std::map<uint32_t, Vector2i>& pos_sing, bool extrinsic, int rosy, int posy);

}  // namespace InstantMeshes
