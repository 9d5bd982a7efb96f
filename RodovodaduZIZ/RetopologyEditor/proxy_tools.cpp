// proxy_tools: quad meshes placed onto the full-resolution input.
#include "proxy_tools.h"

#include <atomic>

#include "MeshMapping/map_mesh.h"
#include "Programming/message.h"
#include "Programming/progress.h"

namespace Nomo {

namespace {

// Places a quad mesh on a dense target mesh in stages, each of which must succeed before the next
// runs: input checks, a first mapping, and an optional refinement against the full-resolution
// mesh. The proxy route does the first mapping on a decimated mesh and then carries every vertex
// over to the full-resolution one before refining. The output mesh is the working storage handed
// from stage to stage, so after a false return it may hold an intermediate result and only the
// return value tells whether it is usable. An interrupt also yields false.
bool interrupted(Interrupter* interrupter) { return interrupter != nullptr && interrupter->interrupt_requested(); }

// What both mappings refuse before any work: meshes without faces and a
// constrained count that would switch the mapper to its other mode.
bool check_inputs(const char* operation, const MeshTopology& destination, int num_constrained,
                  const MeshTopology& quads) {
  if (destination.num_faces() == 0 || quads.num_vertices() == 0 || quads.num_faces() == 0) {
    Message::print_error("%s: empty mesh\n", operation);
    return false;
  }
  // For a quad mesh of 12 vertices, counts 1 to 12 pass, while 0 and 13 are refused.
  if (num_constrained <= 0 || num_constrained > quads.num_vertices()) {
    Message::print_error("%s: constrained vertex count %d outside 1..%d\n", operation, num_constrained,
                         quads.num_vertices());
    return false;
  }
  return true;
}

// First mapping of `quads` onto `destination`; checks the vertex count.
bool map_onto(const MeshTopology& destination, int num_constrained, const MeshTopology& quads,
              int num_expansion_iterations, int num_3d_iterations, Interrupter* interrupter, MeshTopology& output) {
  if (!map_mesh(destination, quads, num_constrained, num_expansion_iterations, num_3d_iterations, 0.0, interrupter,
                output))
    return false;
  // The proxy route writes output vertices by the index range of the quads, so a mapping that
  // changed the vertex count must stop here.
  const int num_projected_vertices = quads.num_vertices();
  const MeshTopology& original_retopoed = output;
  NOMO_ASSERT(original_retopoed.num_vertices() == num_projected_vertices);
  return original_retopoed.num_vertices() == num_projected_vertices;
}

// Second mapper run of `output` onto `full_resolution`, in place.
bool refine(const MeshTopology& full_resolution, int num_constrained, int num_refine_iterations,
            Interrupter* interrupter, MeshTopology& output) {
  // Zero iterations means no refinement is wanted: the first mapping stands as the result and this
  // counts as success.
  if (num_refine_iterations <= 0) return true;
  // The roles follow from the arguments: the mesh mapped so far is the source and the
  // full-resolution mesh the target.
  const MeshMapper mapper(output, full_resolution, true, 0, num_refine_iterations, num_constrained, 0.0, interrupter,
                          false);
  // Checked before the result is fetched, so an interrupted run does not replace the mesh already
  // in the output.
  if (interrupted(interrupter)) return false;
  return mapper.get_mapped_mesh(output);
}

}  // namespace

bool map_quads_to_mesh(const MeshTopology& full_resolution, int num_constrained, const MeshTopology& quads,
                       int num_expansion_iterations, int num_3d_iterations, int num_refine_iterations,
                       Interrupter* interrupter, MeshTopology& output) {
  // The output is emptied before the inputs are looked at, so it must not be the same object as
  // any of them.
  output.clear();
  if (!check_inputs("map_quads_to_mesh", full_resolution, num_constrained, quads)) return false;
  if (!map_onto(full_resolution, num_constrained, quads, num_expansion_iterations, num_3d_iterations, interrupter,
                output))
    return false;
  return refine(full_resolution, num_constrained, num_refine_iterations, interrupter, output);
}

bool map_quads_through_proxy(const MeshTopology& full_resolution, const MeshDecimationMapping& mapping,
                             const MeshTopology& proxy, int num_constrained, const MeshTopology& quads,
                             int num_expansion_iterations, int num_3d_iterations, int num_refine_iterations,
                             Interrupter* interrupter, MeshTopology& output) {
  const int n = quads.num_vertices();
  output.clear();
  const MeshTopology& decimated = proxy;
  // Checked before any mapping starts, so a proxy without its search tree is turned away early and
  // not after the costly first stage.
  NOMO_ASSERT(decimated.has_bvh());
  if (!decimated.has_bvh()) return false;
  // Tested separately because the shared check below looks at the proxy as the destination and
  // does not see the full-resolution mesh or the mapping.
  if (full_resolution.num_faces() == 0 || mapping.mesh() == nullptr) {
    Message::print_error("map_quads_through_proxy: empty mesh or mapping\n");
    return false;
  }
  if (!check_inputs("map_quads_through_proxy", proxy, num_constrained, quads)) return false;
  if (!map_onto(proxy, num_constrained, quads, num_expansion_iterations, num_3d_iterations, interrupter, output))
    return false;

  // A failed location inside the loop is an assertion, which may throw:
  // nothing may leave the parallel region, so it is caught per vertex.
  std::atomic<bool> failed{false};
  {
    // The enclosing block ends the progress bar's life before an error is printed or refinement
    // begins.
    Progress bar("Mapping quads to original full resolution mesh", n, 79);
    int counter = 0;
#pragma omp parallel for schedule(static)
    for (int v = 0; v < n; ++v) {
      try {
        // Each iteration reads and writes only its own vertex, so the threads need no lock here.
        // The point on the proxy is replaced by its counterpart on the full-resolution mesh.
        output.set_vertex(v, mapping.map_point(proxy, output.vertex(v)));
      } catch (...) {
        // Several threads may set this at once, hence the atomic. The other vertices are still
        // processed, as a parallel loop cannot simply be left.
        failed = true;
      }
#pragma omp critical(map_quads_through_proxy_progress)
      {
        // The counter and the bar are shared by the threads, so both are updated under the lock.
        // Failed vertices count too, which lets the bar reach n.
        ++counter;
        bar.update(counter);
      }
    }
  }
  if (failed) {
    Message::print_error("map_quads_through_proxy: a quad vertex could not be located on the proxy\n");
    return false;
  }
  // The loop does not poll for interrupts, and refine() returns true at once when it has no
  // iterations to do. Without this test a request made during the loop would go unnoticed in that
  // case.
  if (interrupted(interrupter)) return false;
  return refine(full_resolution, num_constrained, num_refine_iterations, interrupter, output);
}

}  // namespace Nomo
