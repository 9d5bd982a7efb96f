// QCM and STL facet writing: the bunny subdivided 1-to-4 (levels 0..2, 75 k
// to 1.2 M triangles), welded once by the STL reader.
//   QCM write       beside zlib compress2 (level 9) of the same uncompressed content;
//   QCM read        beside admesh reading and welding the binary STL;
//   SaveToSTLStream to a file beside admesh's stl_write_binary.
// The ratios of interest are at level 2.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_PortableZLib.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_STL.h"
#include "Unit_UniCode.h"
#include "bench_support.h"
#include "stl_bench_support.h"

#ifdef LUMETRA_BENCH_ADMESH
#include <admesh/stl.h>
#endif

namespace {

// Compares QCM and STL input and output with zlib and admesh on matching data. Sample prepares
// each level once as a chain: facets go to an STL file, the STL reader turns that into Mesh, Mesh
// is saved as Qcm, and Qcm is inflated into Plain. The benchmarks then take whichever stage they
// need, so this preparation stays outside their timed loops. All rates are based on the face count
// of Mesh, including those of zlib and admesh, which makes them directly comparable.
struct TSample {
  std::string StlFile;
  std::unique_ptr<TQGM_BasicMesh> Mesh;
  std::string Qcm;
  std::string Plain;  // the inflated QCM content (headers, nodes, faces, pair records)
};

const std::filesystem::path& Folder() {
  // Static, so every level and both STL writers share one folder that lasts until the program
  // ends.
  static const stlbench::TBenchFolder F("lumetra_qcm_bench_");
  return F.Path;
}

TSample& Sample(int Level) {
  static std::map<int, TSample> Cache;
  auto It = Cache.find(Level);
  if (It != Cache.end()) return It->second;
  TSample S;
  S.StlFile = (Folder() / ("bunny" + std::to_string(Level) + ".stl")).string();
  stlbench::WriteBinarySTL(S.StlFile, "bunny", stlbench::SampleFacets("bunny.obj", Level));
  S.Mesh = QGM_LoadSTLFile(S.StlFile);
  TFastMemoryStream Out;
  S.Mesh->SaveToQCMStream(&Out, true, nullptr);
  // The string serves as a byte buffer and needs its full size before ReadBuffer writes into it.
  S.Qcm.resize(static_cast<std::size_t>(Out.Size()));
  Out.SetPosition(0);
  Out.ReadBuffer(S.Qcm.data(), Out.Size());
  // Copying the bytes moved the position, so the stream is rewound again for the decompressor,
  // which has to start at the first byte.
  Out.SetPosition(0);
  TPortableZDecompressionStream Z(&Out);
  char Piece[65536];
  // Only the Got bytes just read are appended, as the last piece is usually shorter than the
  // buffer. A result of zero or less ends the loop.
  for (std::int32_t Got; (Got = Z.Read(Piece, sizeof Piece)) > 0;) S.Plain.append(Piece, static_cast<std::size_t>(Got));
  // The sample is moved because its unique_ptr cannot be copied. The returned reference stays
  // valid when other levels are inserted later.
  return Cache.emplace(Level, std::move(S)).first->second;
}

void BM_QCM_Write(benchmark::State& State) {
  TSample& S = Sample(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    // A new stream per iteration means that growing its memory is part of the measured time.
    TFastMemoryStream Out;
    S.Mesh->SaveToQCMStream(&Out, true, nullptr);
    benchmark::DoNotOptimize(Out.Size());
    State.counters["bytes"] = static_cast<double>(Out.Size());
  }
  State.SetItemsProcessed(State.iterations() * S.Mesh->GetFaceCount());
}
BENCHMARK(BM_QCM_Write)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Zlib_Compress2(benchmark::State& State) {
  TSample& S = Sample(static_cast<int>(State.range(0)));
  const auto Size = static_cast<uLong>(S.Plain.size());
  // compressBound gives the largest possible output for this input, so compress2 cannot run out of
  // room.
  std::vector<Bytef> Out(compressBound(Size));
  for (auto _ : State) {
    // This value is the capacity on entry and the compressed length on return. It is set again
    // each time, or the second pass would be offered only the length of the first result.
    uLongf OutSize = static_cast<uLongf>(Out.size());
    compress2(Out.data(), &OutSize, reinterpret_cast<const Bytef*>(S.Plain.data()), Size, 9);
    benchmark::DoNotOptimize(OutSize);
    State.counters["bytes"] = static_cast<double>(OutSize);
  }
  State.SetItemsProcessed(State.iterations() * S.Mesh->GetFaceCount());
}
BENCHMARK(BM_Zlib_Compress2)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_QCM_Read(benchmark::State& State) {
  TSample& S = Sample(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    TFastMemoryStream In;
    // Copying the bytes into the stream is timed along with the parsing.
    In.WriteBuffer(S.Qcm.data(), static_cast<std::int64_t>(S.Qcm.size()));
    In.SetPosition(0);
    auto Mesh = TQGM_BasicMesh::CreateFromQCMStream(&In);
    benchmark::DoNotOptimize(Mesh->GetEdgeCount());
  }
  State.SetItemsProcessed(State.iterations() * S.Mesh->GetFaceCount());
}
BENCHMARK(BM_QCM_Read)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_STL_SaveToSTLStream(benchmark::State& State) {
  TSample& S = Sample(static_cast<int>(State.range(0)));
  const std::string Name = (Folder() / "ours.stl").string();
  for (auto _ : State) {
    // Creating the file is timed too, and each iteration writes to the same name, so files do not
    // pile up.
    TSTLWriter Writer(new TUniCodeFileStream(Name, fmCreate), true);
    S.Mesh->SaveToSTLStream(&Writer, nullptr, {}, false);
    Writer.Finish();
  }
  State.SetItemsProcessed(State.iterations() * S.Mesh->GetFaceCount());
}
BENCHMARK(BM_STL_SaveToSTLStream)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_ADMESH
void BM_Admesh_ReadWeld(benchmark::State& State) {
  TSample& S = Sample(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    stl_file Stl{};
    stl_open(&Stl, S.StlFile.data());
    if (stl_get_error(&Stl)) {
      // SkipWithError does not leave the loop by itself, hence the break.
      State.SkipWithError("admesh could not read the file");
      break;
    }
    // The exact check links facets that share an edge, and the shared vertices are then found by
    // walking those links, so the order matters.
    stl_check_facets_exact(&Stl);
    stl_generate_shared_vertices(&Stl);
    benchmark::DoNotOptimize(Stl.stats.shared_vertices);
    stl_close(&Stl);
  }
  State.SetItemsProcessed(State.iterations() * S.Mesh->GetFaceCount());
}
BENCHMARK(BM_Admesh_ReadWeld)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Admesh_WriteBinary(benchmark::State& State) {
  TSample& S = Sample(static_cast<int>(State.range(0)));
  const std::string Name = (Folder() / "admesh.stl").string();
  stl_file Stl{};
  // The file is read once before the loop, so only the writing is timed, unlike in the read
  // benchmark above.
  stl_open(&Stl, S.StlFile.data());
  for (auto _ : State) stl_write_binary(&Stl, Name.c_str(), "bunny");
  stl_close(&Stl);
  State.SetItemsProcessed(State.iterations() * S.Mesh->GetFaceCount());
}
BENCHMARK(BM_Admesh_WriteBinary)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
