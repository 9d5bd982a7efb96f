// Voxel lists as sets of (x, y, z) indices and the checks the rasteriser and
// shell tests share.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "Unit_VoxelList.h"

using TVoxelKey = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

// The grid indices (space origin added) of the listed voxels.
inline std::set<TVoxelKey> GridVoxels(TVoxelList& List) {
  std::set<TVoxelKey> r;
  const TVoxelizedSpace& s = *List.GetVoxelizedSpace();
  for (std::int32_t k = 0; k < List.Count(); ++k) {
    const TVector3i p = s.SplitLinearIndex(List.GetVoxel(k));
    r.insert({p[0] + s.Origin()[0], p[1] + s.Origin()[1], p[2] + s.Origin()[2]});
  }
  return r;
}

// Entries strictly ascending: sorted, each voxel once.
inline void ExpectStrictlyAscending(TVoxelList& List) {
  for (std::int32_t k = 1; k < List.Count(); ++k) ASSERT_LT(List.GetVoxel(k - 1), List.GetVoxel(k)) << "entry " << k;
}
