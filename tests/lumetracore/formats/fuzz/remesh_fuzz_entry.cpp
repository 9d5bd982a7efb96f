// Fuzz entry of the remeshing tools' OBJ reader (header only).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RemeshShared/remesh_obj_reader.h"
#include "outside_fuzz_entries.h"

int RemeshObjFuzzOne(const std::uint8_t* data, std::size_t size) {
  remesh_tools::ObjMesh mesh;
  std::string error;
  if (!remesh_tools::read_obj(FuzzInputFile(data, size, ".obj"), mesh, error)) return 0;
  // What it accepts: every triangle index names a vertex read.
  for (const auto& t : mesh.triangles)
    for (const int v : t)
      if (v < 0 || v >= static_cast<int>(mesh.vertices.size())) {
        std::fprintf(stderr, "fuzz finding: triangle index %d of %zu vertices\n", v, mesh.vertices.size());
        std::abort();
      }
  return 0;
}
