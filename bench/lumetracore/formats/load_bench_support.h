// Shared by the file-loading benchmarks: the face counter, a load through
// the C interface with one of the importer's load functions, a format's
// import alone and, when the benchmark links assimp, a load through assimp.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "lumetracore.h"

#ifdef LUMETRA_BENCH_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

namespace loadbench {

inline void Faces(benchmark::State& state, double faces) {
  state.counters["faces"] = faces;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(faces));
}

using TLoadFunction = LumetraCoreResult (*)(LumetraCore_MeshImporter, LumetraCore_Mesh*, const char*);

// Loads Path once per iteration through Load and releases the mesh.
inline void LoadThroughC(benchmark::State& state, const std::string& path, TLoadFunction load) {
  void* context = nullptr;
  void* importer = nullptr;
  lumetracore_createcontext(&context);
  lumetracore_context_createmeshimporter(context, &importer);
  std::uint32_t faces = 0;
  for (auto _ : state) {
    void* mesh = nullptr;
    if (load(importer, &mesh, path.c_str()) != 0) {
      state.SkipWithError("the load failed");
      break;
    }
    lumetracore_mesh_getfacecount(mesh, &faces);
    lumetracore_releaseinstance(mesh);
  }
  lumetracore_releaseinstance(importer);
  lumetracore_releaseinstance(context);
  Faces(state, faces);
}

// Runs a format's import alone (Kind::CreateFromFile) once per iteration.
template <class Kind>
void ImportAlone(benchmark::State& state, const std::string& path) {
  double faces = 0;
  for (auto _ : state) {
    auto mesh = Kind::CreateFromFile(path, nullptr);
    faces = mesh->GetFaceCount();
  }
  Faces(state, faces);
}

#ifdef LUMETRA_BENCH_ASSIMP
// Reads Path with assimp once per iteration (no post-processing); faces of
// every mesh of the scene.
inline void LoadThroughAssimp(benchmark::State& state, const std::string& path) {
  double faces = 0;
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (scene == nullptr || scene->mNumMeshes == 0) {
      state.SkipWithError("assimp could not read the file");
      break;
    }
    faces = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) faces += scene->mMeshes[i]->mNumFaces;
  }
  Faces(state, faces);
}
#endif

}  // namespace loadbench
