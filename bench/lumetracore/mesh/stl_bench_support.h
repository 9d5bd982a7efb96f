// STL benchmark inputs: a temporary folder removed at exit, the facets of a
// subdivided sample and binary and ASCII STL writers.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Unit_QGM_MeshBuilder.h"
#include "bench_support.h"

namespace stlbench {

// A folder of this process's files, removed at exit.
struct TBenchFolder {
  std::filesystem::path Path;
  explicit TBenchFolder(const std::string& Prefix)
      : Path(std::filesystem::temp_directory_path() / (Prefix + std::to_string(::getpid()))) {
    std::filesystem::create_directories(Path);
  }
  ~TBenchFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
};

// The sample subdivided Level times, polygons fanned into facets.
inline std::vector<TSTLFacet> SampleFacets(const std::string& Name, int Level) {
  const auto& Mesh = benchsupport::sample(Name, Level);
  std::vector<TSTLFacet> Facets;
  for (const auto& Face : Mesh.faces) {
    for (std::size_t i = 1; i + 1 < Face.size(); ++i) {
      TSTLFacet T{};
      const int Corners[3] = {Face[0], Face[i], Face[i + 1]};
      for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < 3; ++c) T.Vertex[k][c] = static_cast<float>(Mesh.vertices[Corners[k]][c]);
      }
      Facets.push_back(T);
    }
  }
  return Facets;
}

inline void WriteBinarySTL(const std::string& FileName, const char* HeaderText, const std::vector<TSTLFacet>& Facets) {
  std::ofstream Out(FileName, std::ios::binary);
  char Header[80] = {};
  std::snprintf(Header, sizeof Header, "%s", HeaderText);
  const auto Count = static_cast<std::uint32_t>(Facets.size());
  Out.write(Header, 80);
  Out.write(reinterpret_cast<const char*>(&Count), 4);
  Out.write(reinterpret_cast<const char*>(Facets.data()), static_cast<std::streamsize>(Facets.size() * 50));
}

// ASCII STL with zero normals and "%e" coordinates, LF line ends.
inline void WriteAsciiSTL(const std::string& FileName, const std::vector<TSTLFacet>& Facets) {
  std::FILE* Out = std::fopen(FileName.c_str(), "w");
  std::fprintf(Out, "solid bunny\n");
  for (const TSTLFacet& T : Facets) {
    std::fprintf(Out, "  facet normal 0 0 0\n    outer loop\n");
    for (const auto& V : T.Vertex) std::fprintf(Out, "      vertex %e %e %e\n", V[0], V[1], V[2]);
    std::fprintf(Out, "    endloop\n  endfacet\n");
  }
  std::fprintf(Out, "endsolid bunny\n");
  std::fclose(Out);
}

}  // namespace stlbench
