// decimation_cache: decimate_mesh, the entry of the decimation, with an
// on-disk cache of its result.
//
// The result is kept as two files chosen by the caller: a binary cache
// file (39-byte header: magic 0x0BAD0DAD, version 3, source vertex and face
// counts, target, source checksum, cost mode, the three preserve flags and
// the minimum angle; then the mapping's stored form) and an OBJ file with
// the decimated mesh. With use_cache set, a cache whose every header field
// matches, whose mapping reads back and fits the source, and whose OBJ
// reads back with the mapping's vertex count is returned instead of
// decimating (result true). Anything else decimates afresh and rewrites
// both files (result false).
//
// The checksum sums, wrapping, the face sizes, vertex indices and the bit
// patterns of the vertex coordinates, so a moved vertex misses the cache.
// Both files are written under temporary names and renamed into place (the
// OBJ first, an existing cache file being removed before), so a crash or an
// interrupted call never leaves a half-written pair that counts as a hit.
//
// Arguments: mapping (flags set by the caller; receives the record),
// source (triangle mesh with up-to-date rings; must outlive the mapping),
// target face count, cost mode and minimum angle (degrees) for the
// decimation, the two file names, use_cache, an interrupter polled during
// the decimation, and the output mesh (untouched when interrupted).
//
// With both file names empty nothing is read or written: the call only
// decimates (and returns false).
//
// Cost: one decimation on a miss; reading both files on a hit. Two calls
// must not use the same file names at the same time.
#pragma once

#include <cstdint>
#include <string>

#include "Mesh/mesh_topology.h"
#include "Programming/interrupter.h"
#include "mesh_decimation_mapping.h"

namespace Nomo {

bool decimate_mesh(MeshDecimationMapping& mapping, const MeshTopology& source_mesh, int target, int cost_mode,
                   double minimum_angle, const std::string& cache_path, const std::string& obj_path, bool use_cache,
                   Interrupter& interrupter, MeshTopology& output_mesh);

// The cache checksum of a mesh (see above).
std::int32_t decimation_checksum(const MeshTopology& mesh);

}  // namespace Nomo
