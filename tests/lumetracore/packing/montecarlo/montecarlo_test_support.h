// Voxel lists as sets of (x, y, z) indices and the checks the rasteriser and
// shell tests share.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include "../../mesh/mesh_test_support.h"
#include "Unit_QGM_STL.h"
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

// One flag per voxel of the list's space: set for the listed voxels.
inline std::vector<char> Occupancy(TVoxelList& List) {
  std::vector<char> r(static_cast<std::size_t>(List.GetVoxelizedSpace()->GetVoxelCount()), 0);
  for (std::int32_t k = 0; k < List.Count(); ++k) r[static_cast<std::size_t>(List.GetVoxel(k))] = 1;
  return r;
}

// tests/data/bunny.stl, read once per test program; never changed.
inline TQGM_BasicMesh& SampleBunny() {
  static const std::unique_ptr<TQGM_BasicMesh> Bunny = QGM_LoadSTLFile(testsupport::data_path("bunny.stl"));
  return *Bunny;
}
