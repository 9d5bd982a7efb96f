// Out-of-line code of remesh_obj_reader.h.
#include "RemeshShared/remesh_obj_reader.h"

namespace remesh_tools {

// Adds to `mesh` without clearing it, and face indices count from its first vertex, so pass an
// empty one. After a failure it still holds what was read up to then.
bool read_obj(const std::string& path, ObjMesh& mesh, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::string line;
  size_t lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // A UTF-8 byte order mark is no part of the first line.
    if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    std::istringstream ls(line);
    std::string tag;
    // The whole word is compared, so "vn" and "vt" lines are skipped.
    ls >> tag;
    if (tag == "v") {
      std::array<double, 3> p{};
      if (!(ls >> p[0] >> p[1] >> p[2])) {
        error = path + ":" + std::to_string(lineNo) + ": bad vertex";
        return false;
      }
      mesh.vertices.push_back(p);
    } else if (tag == "f") {
      std::vector<int> face;
      std::string corner;
      while (ls >> corner) {
        char* end = nullptr;
        // Parsing stops at the first slash, so "7/2/5" yields 7.
        long idx = std::strtol(corner.c_str(), &end, 10);
        const long n = static_cast<long>(mesh.vertices.size());
        // With 10 vertices read so far, 1 becomes 0 and -1 becomes 9, while 0 becomes -1 and is
        // rejected. A face can use only vertices listed before it.
        idx = idx < 0 ? n + idx : idx - 1;
        if (end == corner.c_str() || idx < 0 || idx >= n) {
          error = path + ":" + std::to_string(lineNo) + ": bad face index";
          return false;
        }
        face.push_back(static_cast<int>(idx));
      }
      // Fan around the first corner: four corners give (0,1,2) and (0,2,3), fewer than three give
      // nothing.
      for (size_t i = 1; i + 1 < face.size(); ++i) mesh.triangles.push_back({face[0], face[i], face[i + 1]});
    }
  }
  if (mesh.vertices.empty() || mesh.triangles.empty()) {
    error = path + ": no faces";
    return false;
  }
  if (mesh.vertices.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      mesh.triangles.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    error = path + ": mesh too large";
    return false;
  }
  return true;
}

}  // namespace remesh_tools
