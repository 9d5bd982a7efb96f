// 3MF export of the subdivided bunny (levels 0..2; level 2 has about 1.1 M
// faces): the writer's own part (copy, repairs, arrays and the geometry
// handed to lib3mf) timed apart from the whole export (plus lib3mf's package
// write), the C interface's exporttofile, and assimp's 3MF export of the
// same mesh when assimp is installed. The support case writes the bunny as
// part and a copy of it as support mesh (every other face closed, an empty
// support document): the split into support objects, the components object
// and the support-structures text come on top of the plain export.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

#include "Unit_FastMemoryStream.h"
#include "Unit_Lib3MF.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_QGM_MeshManager.h"
#include "Unit_QGM_MeshWriter_3MF.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"
#include "bench_support.h"
#include "lumetracore.h"

#ifdef LUMETRA_BENCH_ASSIMP
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#endif

namespace {

// Members are destroyed in reverse order, so both containers go before the Manager whose mesh
// entries they were given. Keep Manager declared ahead of them.
struct TSample {
  std::vector<float> Vertices;
  std::vector<std::uint32_t> Triangles;
  std::unique_ptr<TQGM_MeshManager> Manager = TQGM_MeshManager::Create(true);
  std::unique_ptr<TMeshContainer> Container = TMeshContainer::Create();
  std::unique_ptr<TMeshContainer> SupportContainer = TMeshContainer::Create();
  // Faces of the part alone; the support copy is not included.
  std::int64_t Faces = 0;
};

const TSample& Sample(int Level) {
  static std::map<int, TSample> Cache;
  auto It = Cache.find(Level);
  if (It != Cache.end()) return It->second;
  // The sample is built in place inside the map, so it is never moved and the returned reference
  // stays valid when other levels are added.
  TSample& S = Cache[Level];
  const testsupport::SampleMesh& M = benchsupport::sample("bunny.obj", Level);
  for (const auto& v : M.vertices)
    for (double c : v) S.Vertices.push_back(static_cast<float>(c));
  for (const auto& f : M.faces)
    for (int i : f) S.Triangles.push_back(static_cast<std::uint32_t>(i));
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  std::vector<TQGM_Node*> Nodes;
  for (std::size_t i = 0; i < S.Vertices.size(); i += 3) {
    TQGM_Node* N = Mesh->AddNode();
    N->x = S.Vertices[i], N->y = S.Vertices[i + 1], N->z = S.Vertices[i + 2];
    // Nodes[i] is the node of vertex i, so triangle indices can be used directly. The pointers are
    // borrowed from Mesh and rely on AddNode leaving earlier nodes where they are.
    Nodes.push_back(N);
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, TQGM_Edge*> Edges;
  auto Edge = [&](std::uint32_t A, std::uint32_t B) {
    // The smaller index comes first in the key, so neighbouring triangles find the same edge: 0 1
    // 2 and 2 1 3 ask for (1, 2) and (2, 1), and both get key (1, 2). A new key starts with a null
    // pointer, which marks an edge still to be made; assigning through the reference stores it.
    TQGM_Edge*& E = Edges[std::minmax(A, B)];
    if (E == nullptr) E = Mesh->AddEdge(Nodes[A], Nodes[B]);
    return E;
  };
  for (std::size_t t = 0; t < S.Triangles.size(); t += 3) {
    const std::uint32_t* T = &S.Triangles[t];
    Mesh->AddFace(Edge(T[0], T[1]), Edge(T[1], T[2]), Edge(T[2], T[0]));
  }
  S.Faces = Mesh->GetFaceCount();
  // Copied while Mesh still holds the part, since the next statement moves it into the manager.
  std::unique_ptr<TQGM_BasicMesh> Support = TQGM_BasicMesh::CreateFromMesh(Mesh.get());
  TMeshContainerEntry* Entry =
      S.Container->AddEntry(nullptr, S.Manager->AddMesh(std::move(Mesh), nullptr, false), nullptr);
  // Uses the mesh entry of the plain container again, so both exports write the same part.
  S.SupportContainer->AddEntry(nullptr, Entry->GetMeshEntry(), nullptr);
  // Created with one record per face of Support. The pointer is kept after AddInformation because
  // the records and the document are filled in below.
  auto* Info = new TQGM_MeshInformation_SupportInformation(Support->GetFaceCount());
  Support->AddInformation(Info);
  // Marks faces 0, 2, 4 and so on; with five faces that is three of them.
  for (std::int32_t F = 0; F < Support->GetFaceCount(); F += 2) Info->GetRecord(F)->Flags = 1;
  const std::string Document = "<support_datastructure/>";
  TFastMemoryStream Text;
  Text.WriteBuffer(Document.data(), static_cast<std::int64_t>(Document.size()));
  Info->LoadSupportStream(&Text);
  // The move leaves Support null, so its information is attached and filled before this. Entry 0
  // is the one added above.
  S.SupportContainer->GetEntry(0)->SetSupport(S.Manager->AddMesh(std::move(Support), nullptr, true), nullptr);
  return S;
}

// Registration sits in a constructor so that a static in Writer runs it once, ahead of the first
// timed loop.
struct TRegistered {
  TRegistered() { Lib3MF_Register(LIB3MF_FOLDER); }
};

// Without Package the loop stops short of EndWrite, so the difference between the Whole and
// OurPart timings is the package write.
void Writer(benchmark::State& State, bool Package, bool WithSupport = false) {
  static TRegistered Registered;
  const TSample& S = Sample(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    TFastMemoryStream Stream;
    // W writes to Stream and is declared after it, so it is destroyed first, while the stream
    // still exists.
    TQGM_MeshWriter_3MF W(&Stream, false, false, "bunny", "");
    W.WriteMeshes(WithSupport ? S.SupportContainer.get() : S.Container.get(), nullptr, TCancelQuery());
    if (Package) W.EndWrite(nullptr);
    benchmark::DoNotOptimize(Stream.GetSize());
  }
  // The rate counts part faces even with support, so plain and support runs are compared on the
  // same base.
  State.SetItemsProcessed(State.iterations() * S.Faces);
}
void BM_Export3MF_OurPart(benchmark::State& State) { Writer(State, false); }
void BM_Export3MF_Whole(benchmark::State& State) { Writer(State, true); }
BENCHMARK(BM_Export3MF_OurPart)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
void BM_Export3MF_WholeWithSupport(benchmark::State& State) { Writer(State, true, true); }
BENCHMARK(BM_Export3MF_Whole)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export3MF_WholeWithSupport)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Export3MF_C(benchmark::State& State) {
  const TSample& S = Sample(static_cast<int>(State.range(0)));
  void *Context = nullptr, *Mesh = nullptr, *Exporter = nullptr;
  lumetracore_createcontext(&Context);
  // The folder of lib3mf is set on the context before the exporter is made from it.
  lumetracore_context_setdllpath(Context, "lib3mf", LIB3MF_FOLDER);
  // Counts are in vertices and triangles, sizes in bytes at 4 per float or index. A single
  // triangle has 3 vertices in 36 bytes and 1 triangle in 12 bytes.
  lumetracore_context_createmesh(Context, &Mesh, static_cast<std::uint32_t>(S.Vertices.size() / 3),
                                 static_cast<std::uint32_t>(S.Triangles.size() / 3), S.Vertices.size() * 4,
                                 S.Vertices.data(), S.Triangles.size() * 4, S.Triangles.data());
  lumetracore_context_createmeshexporter3mf(Context, &Exporter);
  lumetracore_meshexporter3mf_addmesh(Exporter, Mesh);
  // Each pass writes this one path again, so the time includes the file system, unlike Writer,
  // which stays in memory.
  const std::string File = (std::filesystem::temp_directory_path() / "lumetra_export3mf_bench.3mf").string();
  for (auto _ : State) {
    if (lumetracore_meshexporter3mf_exporttofile(Exporter, File.c_str(), "bunny") != 0) {
      State.SkipWithError("export failed");
      break;
    }
  }
  State.SetItemsProcessed(State.iterations() * S.Faces);
  // Reached after a failed export too, because the loop is left by break and not by return.
  lumetracore_releaseinstance(Exporter);
  lumetracore_releaseinstance(Mesh);
  lumetracore_releaseinstance(Context);
  std::filesystem::remove(File);
}
BENCHMARK(BM_Export3MF_C)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_ASSIMP
void BM_Export3MF_Assimp(benchmark::State& State) {
  const TSample& S = Sample(static_cast<int>(State.range(0)));
  // The scene's destructor frees the node, material, mesh and their arrays. They therefore have to
  // come from new and new[], and must not point into the cached sample.
  aiScene Scene;
  Scene.mRootNode = new aiNode();
  Scene.mMaterials = new aiMaterial*[1]{new aiMaterial()};
  Scene.mNumMaterials = 1;
  auto* Mesh = new aiMesh();
  Scene.mMeshes = new aiMesh*[1]{Mesh};
  Scene.mNumMeshes = 1;
  // The root node refers to the mesh by its index in mMeshes, here 0.
  Scene.mRootNode->mMeshes = new unsigned int[1]{0};
  Scene.mRootNode->mNumMeshes = 1;
  Mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  Mesh->mNumVertices = static_cast<unsigned>(S.Vertices.size() / 3);
  Mesh->mVertices = new aiVector3D[Mesh->mNumVertices];
  for (unsigned i = 0; i < Mesh->mNumVertices; ++i)
    Mesh->mVertices[i] = aiVector3D(S.Vertices[3 * i], S.Vertices[3 * i + 1], S.Vertices[3 * i + 2]);
  Mesh->mNumFaces = static_cast<unsigned>(S.Triangles.size() / 3);
  Mesh->mFaces = new aiFace[Mesh->mNumFaces];
  for (unsigned f = 0; f < Mesh->mNumFaces; ++f) {
    Mesh->mFaces[f].mNumIndices = 3;
    // aiFace frees its indices with delete[], so each face needs an array of its own. These
    // allocations happen before the timed loop.
    Mesh->mFaces[f].mIndices = new unsigned[3]{S.Triangles[3 * f], S.Triangles[3 * f + 1], S.Triangles[3 * f + 2]};
  }
  const std::string File = (std::filesystem::temp_directory_path() / "lumetra_export3mf_assimp.3mf").string();
  Assimp::Exporter Exporter;
  for (auto _ : State) {
    if (Exporter.Export(&Scene, "3mf", File) != aiReturn_SUCCESS) {
      State.SkipWithError("assimp could not export");
      break;
    }
  }
  State.SetItemsProcessed(State.iterations() * S.Faces);
  std::filesystem::remove(File);
}
BENCHMARK(BM_Export3MF_Assimp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
BENCHMARK_MAIN();
