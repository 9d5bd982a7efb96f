// The repair benchmarks' input: the bunny subdivided to 1.2 M faces with
// 200 holes punched around random vertices (every face at the vertex
// removed), written once per process as a binary STL.
#pragma once

#include <random>
#include <set>
#include <string>
#include <vector>

#include "../mesh/stl_bench_support.h"

namespace repairbench {

// The subdivided bunny without the faces at 200 random vertices, as STL.
inline const std::string& PunchedBunny() {
  static const stlbench::TBenchFolder Folder("lumetra_punched_bunny_");
  static const std::string Name = [] {
    const auto& Mesh = benchsupport::sample("bunny.obj", 2);
    std::mt19937 Random(20261213);
    std::uniform_int_distribution<int> Pick(0, static_cast<int>(Mesh.vertices.size()) - 1);
    std::set<int> Centres;
    while (Centres.size() < 200) Centres.insert(Pick(Random));
    std::vector<TSTLFacet> Facets;
    for (const auto& Face : Mesh.faces) {
      bool Touches = false;
      for (int v : Face) Touches = Touches || Centres.count(v) != 0;
      if (Touches) continue;
      TSTLFacet T{};
      for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < 3; ++c) T.Vertex[k][c] = static_cast<float>(Mesh.vertices[Face[k]][c]);
      }
      Facets.push_back(T);
    }
    const std::string File = (Folder.Path / "punched_bunny.stl").string();
    stlbench::WriteBinarySTL(File, "punched bunny", Facets);
    return File;
  }();
  return Name;
}

}  // namespace repairbench
