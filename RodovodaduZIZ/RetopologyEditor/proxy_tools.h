// proxy_tools: places the vertices of a quad mesh onto the surface of the
// full-resolution input, keeping the quad mesh's faces and vertex order.
//
// map_quads_to_mesh: the quads were computed on the input itself. The quad
// mesh is mapped onto `full_resolution` with map_mesh (scale 0), then, when
// `num_refine_iterations` > 0, refined by a second MeshMapper run (quad
// energy, `num_refine_iterations` 3-D iterations) of the mapped mesh onto the
// same surface.
//
// map_quads_through_proxy: the quads were computed on the decimated proxy.
// The quad mesh is mapped onto `proxy` (which must carry its face tree, as
// create_proxy leaves it), every mapped vertex is carried to the input
// surface through `mapping` in an OpenMP loop (static schedule) with a
// "Mapping quads to original full resolution mesh" bar, then refined as
// above.
//
// Arguments: `num_constrained` is handed to the mapping unchanged (callers
// pass the quad mesh's vertex count before any subdivision; it must be
// positive); `num_expansion_iterations` and `num_3d_iterations` drive the
// first mapping (callers pass 0 and 100). The interrupter may be null.
// Result: true on success; false when interrupted, when a mesh is empty or a
// count is out of range (reported), or when a vertex cannot be placed. On
// false `output` holds a partial result.
//
// Cost: the toolkit mappings (O(V log F) projection plus the 3-D
// iterations); the transfer costs one located point per quad vertex.
// Thread safety: each call touches only its arguments; the meshes and the
// mapping must not change meanwhile.
#pragma once

#include "Decimation/mesh_decimation_mapping.h"
#include "Mesh/mesh_topology.h"
#include "Programming/interrupter.h"

namespace Nomo {

bool map_quads_to_mesh(const MeshTopology& full_resolution, int num_constrained, const MeshTopology& quads,
                       int num_expansion_iterations, int num_3d_iterations, int num_refine_iterations,
                       Interrupter* interrupter, MeshTopology& output);

bool map_quads_through_proxy(const MeshTopology& full_resolution, const MeshDecimationMapping& mapping,
                             const MeshTopology& proxy, int num_constrained, const MeshTopology& quads,
                             int num_expansion_iterations, int num_3d_iterations, int num_refine_iterations,
                             Interrupter* interrupter, MeshTopology& output);

}  // namespace Nomo
