// Minimal OBJ reader of the remeshing tools: "v" and "f" records only.
// Polygons are fan-triangulated; "i/t/n" corners use the vertex index;
// negative indices count from the end. Every index is checked against the
// vertices read so far. A UTF-8 byte order mark at the start is skipped. Part of the remesh_shared library.
#pragma once

#include <array>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace remesh_tools {

struct ObjMesh {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::array<int, 3>> triangles;
};

// False with a message naming the file (and line) on any fault.
bool read_obj(const std::string& path, ObjMesh& mesh, std::string& error);

}  // namespace remesh_tools
