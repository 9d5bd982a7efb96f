// Fuzz entries of the toolkit: its OBJ reader into a mesh topology and the
// decimation cache files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Decimation/decimation_cache.h"
#include "Decimation/mesh_decimation_mapping.h"
#include "Mesh/mesh_topology.h"
#include "Programming/interrupter.h"
#include "outside_fuzz_entries.h"

namespace {

[[noreturn]] void NomoFinding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::abort();
}

// Faces name vertices of the mesh.
void CheckTopology(const Nomo::MeshTopology& mesh) {
  const int vertices = mesh.num_vertices();
  // Vertex indices count from 0, so with 18 vertices 0 to 17 pass, while -1 and 18 are findings.
  for (int f = 0; f < mesh.num_faces(); ++f)
    for (int k = 0; k < mesh.face_size(f); ++k) {
      const int v = mesh.face_vertex_index(f, k);
      if (v < 0 || v >= vertices) NomoFinding("face " + std::to_string(f) + " names vertex " + std::to_string(v));
    }
}

// An octahedron split once (18 vertices, 32 faces): the source of every
// cache input.
const Nomo::MeshTopology& CacheSource() {
  // Built on the first call by the lambda and kept for the life of the process, so the returned
  // reference stays valid and later inputs skip the parsing.
  static const Nomo::MeshTopology mesh = [] {
    static const char kOctahedron[] =
        "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
        "v .7 .7 0\nv -.7 .7 0\nv .7 -.7 0\nv -.7 -.7 0\nv .7 0 .7\nv -.7 0 .7\nv .7 0 -.7\nv -.7 0 -.7\n"
        "v 0 .7 .7\nv 0 -.7 .7\nv 0 .7 -.7\nv 0 -.7 -.7\n"
        "f 1 7 11\nf 7 3 15\nf 11 15 5\nf 7 15 11\nf 3 8 15\nf 8 2 12\nf 15 12 5\nf 8 12 15\n"
        "f 2 10 12\nf 10 4 16\nf 12 16 5\nf 10 16 12\nf 4 9 16\nf 9 1 11\nf 16 11 5\nf 9 11 16\n"
        "f 1 13 7\nf 13 6 17\nf 7 17 3\nf 13 17 7\nf 3 17 8\nf 17 6 14\nf 8 14 2\nf 17 14 8\n"
        "f 2 14 10\nf 14 6 18\nf 10 18 4\nf 14 18 10\nf 4 18 9\nf 18 6 13\nf 9 13 1\nf 18 13 9\n";
    Nomo::MeshTopology m;
    // The -1 drops the terminating zero of the literal, which is not part of the OBJ text. A
    // failed read aborts, since no cache input means anything without the source.
    if (!m.read(FuzzInputFile(reinterpret_cast<const std::uint8_t*>(kOctahedron), sizeof kOctahedron - 1, ".obj")))
      std::abort();
    // Has to happen here, because callers get the mesh as const.
    m.update_vertex_neighbours();
    return m;
  }();
  return mesh;
}

// The decimation every cache input is for.
constexpr int kCacheTarget = 16;
// NomoCacheFuzzSeed and NomoCacheFuzzHit pass the same source, target and angle, so a cache
// written by the one fits the request made by the other.
constexpr double kCacheMinimumAngle = 2.0;

}  // namespace

int NomoObjFuzzOne(const std::uint8_t* data, std::size_t size) {
  Nomo::MeshTopology mesh;
  if (mesh.read(FuzzInputFile(data, size, ".obj"))) CheckTopology(mesh);
  return 0;
}

int NomoCacheFuzzOne(const std::uint8_t* data, std::size_t size) {
  NomoCacheFuzzHit(data, size);
  return 0;
}

bool NomoCacheFuzzHit(const std::uint8_t* data, std::size_t size) {
  std::uint32_t cacheSize = 0;
  if (size < 4) return false;
  std::memcpy(&cacheSize, data, 4);
  // A length beyond the input is cut to what is there instead of being refused. With 20 bytes and
  // a stated length of 1000, the cache gets 16 bytes and the OBJ none.
  if (cacheSize > size - 4) cacheSize = static_cast<std::uint32_t>(size - 4);
  const Nomo::MeshTopology& source = CacheSource();
  // Copied into a string, so the path no longer hangs on the pointer FuzzInputFile returned and
  // the name of the second file can be derived from it.
  const std::string cache = std::string(FuzzInputFile(data + 4, cacheSize, ".bin"));
  // The OBJ beside it: a second file of the process.
  const std::string obj = cache.substr(0, cache.size() - 4) + "-cached.obj";
  std::FILE* file = std::fopen(obj.c_str(), "wb");
  if (file == nullptr) std::abort();
  const std::size_t rest = size - 4 - cacheSize;
  // With nothing left over the file is still created empty, and opening with "wb" has already
  // dropped the text of the previous input.
  if (rest > 0 && std::fwrite(data + 4 + cacheSize, 1, rest, file) != rest) std::abort();
  std::fclose(file);
  Nomo::MeshDecimationMapping mapping;
  Nomo::Interrupter interrupter;
  Nomo::MeshTopology output;
  const bool hit =
      Nomo::decimate_mesh(mapping, source, kCacheTarget, 0, kCacheMinimumAngle, cache, obj, true, interrupter, output);
  // The output is checked on a hit and on a miss alike.
  CheckTopology(output);
  return hit;
}

std::string NomoCacheFuzzSeed() {
  Nomo::MeshDecimationMapping mapping;
  Nomo::Interrupter interrupter;
  Nomo::MeshTopology output;
  const std::string cache = std::string(FuzzInputFile(nullptr, 0, ".bin"));
  const std::string obj = cache.substr(0, cache.size() - 4) + "-cached.obj";
  // FuzzInputFile was called for its path and left an empty file there. Removing it makes
  // decimate_mesh start without a cache, so the bytes read back below are the ones it wrote.
  std::remove(cache.c_str());
  Nomo::decimate_mesh(mapping, CacheSource(), kCacheTarget, 0, kCacheMinimumAngle, cache, obj, false, interrupter,
                      output);
  // A file that cannot be opened gives an empty string, not an error.
  auto slurp = [](const std::string& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
      char block[4096];
      for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
      std::fclose(file);
    }
    return bytes;
  };
  const std::string cacheBytes = slurp(cache), objText = slurp(obj);
  // Layout that NomoCacheFuzzHit takes apart: with a 100-byte cache, bytes 0 to 3 hold the length,
  // 4 to 103 the cache, and the OBJ text runs from 104 to the end. The length is in the machine's
  // byte order on both sides.
  const std::uint32_t length = static_cast<std::uint32_t>(cacheBytes.size());
  return std::string(reinterpret_cast<const char*>(&length), 4) + cacheBytes + objText;
}
