// Writes small OBJ fixtures for the validator tests.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <orb_math.h>

namespace vettratest {

using Corners = std::vector<std::vector<int>>;

// Writes `points` and `faces` (0-based corners, written 1-based) to `path`.
inline void WriteObjFile(const std::string& path, const std::vector<Point3>& points, const Corners& faces) {
  std::ofstream out(path);
  out.precision(9);
  for (const Point3& p : points) out << "v " << p.x << " " << p.y << " " << p.z << "\n";
  for (const auto& f : faces) {
    out << "f";
    for (int v : f) out << " " << v + 1;
    out << "\n";
  }
}

}  // namespace vettratest
