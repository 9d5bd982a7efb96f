// decimation_cache: the cache file around decimate_to_target.
#include "decimation_cache.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "decimate_mesh.h"

namespace Nomo {

namespace {

// Returns a decimated mesh and its mapping either from a stored pair of files or from a new run.
// The cache file holds the inputs of the run followed by the mapping, while the OBJ holds the
// mesh, and both must pass their checks before they are used. On a miss the mapping is initialised
// again, the mesh is decimated, and the OBJ is put in place before the cache file. A cache file
// therefore appears only once its OBJ is there.
constexpr std::uint32_t kCacheMagic = 0x0BAD0DADu;
// Values are stored as raw bytes in a fixed order, so a change to that order or to a field's type
// needs a new number here; files with another number are then treated as a miss.
constexpr std::int32_t kCacheVersion = 3;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

template <typename T>
bool read_value(std::FILE* f, T& value) {
  return std::fread(&value, sizeof(T), 1, f) == 1;
}

template <typename T>
bool write_value(std::FILE* f, const T& value) {
  return std::fwrite(&value, sizeof(T), 1, f) == 1;
}

// A name beside `path` that no other call of this process uses at the same time.
std::string temporary_name(const std::string& path) {
  // The process id separates processes and the atomic counter separates threads. With process 812
  // the first name for "a.obj" is "a.obj.tmp812.0". Staying beside the target keeps the later
  // rename within one directory.
  static std::atomic<unsigned> counter{0};
  return path + ".tmp" + std::to_string(static_cast<long>(getpid())) + "." + std::to_string(counter++);
}

// Reads the fields in the order write_cache writes them and stops at the first mismatch or short
// read. On success the file stands just past the header, where mapping.read has to start.
bool header_matches(std::FILE* f, const MeshTopology& source, int target, std::int32_t checksum, int cost_mode,
                    double minimum_angle, const MeshDecimationMapping& mapping) {
  std::uint32_t magic;
  std::int32_t version, num_vertices, num_faces, stored_target, stored_checksum, stored_cost_mode;
  std::uint8_t feature, smoothing, hard;
  double angle;
  if (!read_value(f, magic) || magic != kCacheMagic) return false;
  if (!read_value(f, version) || version != kCacheVersion) return false;
  if (!read_value(f, num_vertices) || num_vertices != source.num_vertices()) return false;
  if (!read_value(f, num_faces) || num_faces != source.num_faces()) return false;
  if (!read_value(f, stored_target) || stored_target != target) return false;
  if (!read_value(f, stored_checksum) || stored_checksum != checksum) return false;
  if (!read_value(f, stored_cost_mode) || stored_cost_mode != cost_mode) return false;
  if (!read_value(f, feature) || feature != (mapping.preserve_feature_edges() ? 1 : 0)) return false;
  if (!read_value(f, smoothing) || smoothing != (mapping.preserve_smoothing_group_boundaries() ? 1 : 0)) return false;
  if (!read_value(f, angle) || !(angle == minimum_angle)) return false;  // NaN never matches
  if (!read_value(f, hard) || hard != (mapping.preserve_hard_edges() ? 1 : 0)) return false;
  return true;
}

// Sets output_mesh only after every check has passed. The mapping may already have been read when
// a later check on the OBJ fails, so after false the caller must initialise it again.
bool try_cache(MeshDecimationMapping& mapping, const MeshTopology& source, int target, std::int32_t checksum,
               int cost_mode, double minimum_angle, const std::string& cache_path, const std::string& obj_path,
               MeshTopology& output_mesh) {
  {
    File f(std::fopen(cache_path.c_str(), "rb"));
    if (!f) return false;
    if (!header_matches(f.get(), source, target, checksum, cost_mode, minimum_angle, mapping)) return false;
    if (!mapping.read(f.get())) return false;
  }
  MeshTopology mesh;
  if (!mesh.read(obj_path)) return false;
  const int num_vertices = static_cast<int>(mapping.dst_vertex_index_to_original_index().size());
  // The mapping has one entry per decimated vertex, so an OBJ with another vertex count cannot
  // belong to it.
  if (mesh.num_vertices() != num_vertices) return false;
  for (int f = 0; f < mesh.num_faces(); ++f)
    if (mesh.face_size(f) != 3) return false;
  mesh.update_vertex_neighbours();
  output_mesh = std::move(mesh);
  return true;
}

bool write_cache(const std::string& path, const MeshTopology& source, int target, std::int32_t checksum, int cost_mode,
                 double minimum_angle, const MeshDecimationMapping& mapping) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const std::uint8_t feature = mapping.preserve_feature_edges() ? 1 : 0;
  const std::uint8_t smoothing = mapping.preserve_smoothing_group_boundaries() ? 1 : 0;
  const std::uint8_t hard = mapping.preserve_hard_edges() ? 1 : 0;
  const std::int32_t num_vertices = source.num_vertices(), num_faces = source.num_faces();
  const std::int32_t stored_target = target, stored_cost_mode = cost_mode;
  bool ok = write_value(f, kCacheMagic) && write_value(f, kCacheVersion) && write_value(f, num_vertices) &&
            write_value(f, num_faces) && write_value(f, stored_target) && write_value(f, checksum) &&
            write_value(f, stored_cost_mode) && write_value(f, feature) && write_value(f, smoothing) &&
            write_value(f, minimum_angle) && write_value(f, hard) && mapping.write(f);
  // The close comes first in the expression so that it also runs after a failed write. Its result
  // counts because buffered bytes may only reach the disk here.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

}  // namespace

// Adds up face sizes and vertex indices, then folds in the coordinate bits, wrapping modulo 2^32.
// A single face (0, 1, 2) gives 3 + 0 + 1 + 2 = 6; a first coordinate of 1.0, bits 1065353216,
// then makes it 6 * 31 + 1065353216 = 1065353402.
std::int32_t decimation_checksum(const MeshTopology& mesh) {
  std::uint32_t sum = 0;
  for (int f = 0; f < mesh.num_faces(); ++f) {
    sum += static_cast<std::uint32_t>(mesh.face_size(f));
    for (int v : mesh.face(f)) sum += static_cast<std::uint32_t>(v);
  }
  // Positions take part too, so that a cache never serves other geometry.
  for (int v = 0; v < mesh.num_vertices(); ++v) {
    const GePoint3<float>& p = mesh.vertex(v);
    const float c[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &c[i], 4);
      sum = sum * 31u + bits;
    }
  }
  return static_cast<std::int32_t>(sum);
}

// Returns true only when the result came from the cache; a successful new run returns false too.
// If the decimation is interrupted, output_mesh and the stored files are left as they were.
bool decimate_mesh(MeshDecimationMapping& mapping, const MeshTopology& source_mesh, int target, int cost_mode,
                   double minimum_angle, const std::string& cache_path, const std::string& obj_path, bool use_cache,
                   Interrupter& interrupter, MeshTopology& output_mesh) {
  mapping.init(source_mesh);
  const std::int32_t checksum = decimation_checksum(source_mesh);
  // Turning use_cache off skips only the lookup; the new result is still stored below.
  if (use_cache && !cache_path.empty() && !obj_path.empty() &&
      try_cache(mapping, source_mesh, target, checksum, cost_mode, minimum_angle, cache_path, obj_path, output_mesh))
    return true;

  MeshTopology working;
  source_mesh.get_triangulated(working);
  // Clears whatever a failed cache attempt left in the mapping, which decimate_to_target needs
  // freshly initialised on the source.
  mapping.init(source_mesh);
  decimate_to_target(source_mesh, working, true, target, cost_mode, nullptr, minimum_angle, interrupter, mapping);
  if (interrupter.interrupt_requested()) return false;

  output_mesh = working;
  // No file names: decimate only.
  if (cache_path.empty() && obj_path.empty()) return false;
  // The old pair goes first: no later failure can leave it beside a new OBJ.
  std::remove(cache_path.c_str());
  const std::string obj_temporary = temporary_name(obj_path);
  // Writing under a temporary name and then renaming keeps a half-written OBJ from ever standing
  // at obj_path.
  if (!working.write(obj_temporary, false, 6) || std::rename(obj_temporary.c_str(), obj_path.c_str()) != 0) {
    std::remove(obj_temporary.c_str());
    return false;
  }
  if (interrupter.interrupt_requested()) return false;

  const std::string cache_temporary = temporary_name(cache_path);
  // A failure here costs only the cache file: output_mesh is already set, and the next call finds
  // no cache and decimates again.
  if (!write_cache(cache_temporary, source_mesh, target, checksum, cost_mode, minimum_angle, mapping) ||
      std::rename(cache_temporary.c_str(), cache_path.c_str()) != 0)
    std::remove(cache_temporary.c_str());
  return false;
}

}  // namespace Nomo
