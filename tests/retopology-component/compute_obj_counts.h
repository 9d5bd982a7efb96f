// The stand-in host run with the plug-in (ORBHOST_PATH, RETOPOLOGY_MODULE_DIR)
// and the faces, quads and edges used by more than two faces of an OBJ file
// it wrote.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace retopology_test {

// orbhost's output (standard output and error) for `args`.
inline std::string orbhost(const std::string& args) {
  return testsupport::run_command(std::string(ORBHOST_PATH) + " --plugins " + RETOPOLOGY_MODULE_DIR + " " + args +
                                  " 2>&1")
      .output;
}

struct ObjCounts {
  int faces = 0, quads = 0, overused_edges = 0;
};

inline ObjCounts count_obj(const std::string& path) {
  ObjCounts c;
  std::ifstream in(path);
  std::map<std::pair<int, int>, int> uses;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("f ", 0) != 0) continue;
    std::istringstream ls(line.substr(2));
    std::vector<int> v;
    std::string tok;
    while (ls >> tok) v.push_back(std::stoi(tok));
    ++c.faces;
    if (v.size() == 4) ++c.quads;
    for (std::size_t k = 0; k < v.size(); ++k) {
      int a = v[k], b = v[(k + 1) % v.size()];
      if (a > b) std::swap(a, b);
      ++uses[{a, b}];
    }
  }
  for (const auto& [edge, n] : uses)
    if (n > 2) ++c.overused_edges;
  return c;
}

}  // namespace retopology_test
