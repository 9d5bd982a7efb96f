// OBJ reading and writing of MeshTopology through ObjReader / ObjWriter.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "mesh_topology.h"
#include "obj_reader.h"
#include "obj_writer.h"
#include "page_prefault.h"

namespace Nomo {

// Loads a mesh from an OBJ file and saves one, leaving the syntax to ObjReader and ObjWriter and
// tying them to the mesh through callbacks. Reading clears the mesh, turns neighbour upkeep off,
// lets the reader append to the tables, and restores the upkeep setting whether or not the reader
// succeeded. Runs of faces go to append_faces(), which sizes the per-face arrays before filling
// them in parallel. Writing passes counts and look-ups by index, so the writer fetches what it
// needs from the mesh. Both report success as the reader or writer returned it.
bool MeshTopology::read(const std::string& file_name) {
  clear();
  const bool upkeep = _maintain_vertex_neighbours;
  _maintain_vertex_neighbours = false;

  std::unordered_map<std::string, int> groups, objects;
  // The maps start from the names the mesh holds after clear(), so a known name gets its old index
  // again; of two equal names the first one counts.
  for (int i = 0; i < static_cast<int>(_group_names.size()); ++i) groups.emplace(_group_names[i], i);
  for (int i = 0; i < static_cast<int>(_object_names.size()); ++i) objects.emplace(_object_names[i], i);

  ObjReader reader;
  reader.set_vertex_callback([this](const GePoint3<float>& p) { add_vertex(p); });
  reader.set_normal_callback([this](const GeVector3<float>& n) { add_normal(n); });
  reader.set_uv_callback([this](const GePoint2<float>& t) { add_uv(t); });
  reader.set_a_value_callback([](double) {});
  // Room for this block and, when it runs short, for the guessed rest (at
  // most twice what is needed now; doubling without a guess); only this
  // block's part is brought in at once.
  reader.set_reserve_callback([this](int vertices, int faces, int more_vertices, int more_faces) {
    // With 100 entries and 50 more to come, need is 150: a guess of 1000 further ones is capped at
    // 300, and without a guess a capacity of 120 is doubled to 240.
    auto grow = [](auto& v, std::size_t extra, std::size_t more) {
      const std::size_t need = v.size() + extra;
      if (need > v.capacity())
        reserve_prefaulted(v, more > 0 ? std::min(need + more, 2 * need) : std::max(need, 2 * v.capacity()), need);
    };
    grow(_vertices, static_cast<std::size_t>(vertices), static_cast<std::size_t>(more_vertices));
    grow(_faces, static_cast<std::size_t>(faces), static_cast<std::size_t>(more_faces));
  });
  // Runs of vertex and face lines: the same result as one add_vertex /
  // add_face per line, with the lists filled in parallel.
  reader.set_vertex_run_callback([this](int count, const GePoint3<float>* points) {
    // Taken before the resize, as the start of the new block. Each iteration writes a single
    // element of its own, so the loop needs no locking.
    const std::size_t first = _vertices.size();
    _vertices.resize(first + static_cast<std::size_t>(count));
#pragma omp parallel for schedule(static) if (count >= 4096)
    for (int i = 0; i < count; ++i) _vertices[first + static_cast<std::size_t>(i)].position = points[i];
  });
  reader.set_face_run_callback([this](const ObjReader::FaceRun& run) { append_faces(run); });
  reader.set_header_line_callback([this](const std::string& text) { add_header_line(text, num_faces()); });
  reader.set_face_callback([this](int n, const int* vertices, const int* uvs, const int* normals, int smoothing_group,
                                  int group, int object) {
    // The reader delivers uvs before normals while add_face() takes normals first, so the two
    // change places here.
    add_face(n, vertices, normals, uvs, smoothing_group, group, object);
  });
  // Returns the index for a group name, adding an unknown one to both the mesh and the map so that
  // the next look-up finds it.
  reader.set_group_callback([this, &groups](const char* name) {
    auto it = groups.find(name);
    if (it != groups.end()) return it->second;
    const int index = add_group_name(name);
    groups.emplace(name, index);
    return index;
  });
  reader.set_object_callback([this, &objects](const char* name) {
    auto it = objects.find(name);
    if (it != objects.end()) return it->second;
    const int index = add_object_name(name);
    objects.emplace(name, index);
    return index;
  });
  const bool ok = reader.read(file_name);
  set_maintain_vertex_neighbours(upkeep);
  return ok;
}

// Appends a run of faces that share one smoothing group, group and object. All resizing is done up
// front on one thread; after that each iteration fills the lists of its own face alone.
void MeshTopology::append_faces(const ObjReader::FaceRun& run) {
  const std::size_t first = _faces.size();
  const std::size_t total = first + static_cast<std::size_t>(run.count);
  _faces.resize(total);
  // A corner index list is kept from the first face that has one on; the
  // faces after it without one get -1 per corner.
  auto index_lists_from = [&](std::vector<std::vector<int>>& lists, const std::uint8_t* has) {
    std::size_t from = first;
    if (lists.empty()) {
      // If no flag in the run is 1, total is returned and the lists stay empty. With first = 10
      // and flags {0, 0, 1, 1} the result is 12, so faces 10 and 11 keep empty lists.
      const std::uint8_t* hit = std::find(has, has + run.count, std::uint8_t{1});
      if (hit == has + run.count) return total;
      from = first + static_cast<std::size_t>(hit - has);
    }
    lists.resize(total);
    return from;
  };
  const std::size_t normals_from = index_lists_from(_normal_indices, run.has_normals);
  const std::size_t uvs_from = index_lists_from(_uv_indices, run.has_uvs);
  // An unused array stays empty while values are negative. With 3 old faces, 2 new ones and value
  // 2, an empty array becomes {-1, -1, -1, 2, 2}.
  auto attribute = [&](std::vector<int>& values, int value) {
    if (values.empty() && value < 0) return;
    values.resize(total, -1);
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(first), values.end(), value);
  };
  attribute(_face_smoothing_groups, run.smoothing_group);
  attribute(_face_groups, run.group);
  attribute(_face_objects, run.object);
  if (!_face_neighbours.empty()) _face_neighbours.resize(total);
  mark_faces_changed();
#pragma omp parallel for schedule(static) if (run.count >= 4096)
  for (int i = 0; i < run.count; ++i) {
    const std::size_t f = first + static_cast<std::size_t>(i);
    // Offsets {0, 3, 7} give face 0 corners 0 to 2 and face 1 corners 3 to 6; the same range
    // applies to vertices, normals and uvs, so count + 1 offsets are needed.
    const std::size_t begin = run.offsets[i], end = run.offsets[i + 1];
    _faces[f].assign(run.vertices + begin, run.vertices + end);
    if (f >= normals_from) {
      if (run.has_normals[i])
        _normal_indices[f].assign(run.normals + begin, run.normals + end);
      else
        _normal_indices[f].assign(end - begin, -1);
    }
    if (f >= uvs_from) {
      if (run.has_uvs[i])
        _uv_indices[f].assign(run.uvs + begin, run.uvs + end);
      else
        _uv_indices[f].assign(end - begin, -1);
    }
  }
}

bool MeshTopology::write(const std::string& file_name, bool write_normals, int decimals) const {
  ObjWriter writer;
  writer.set_vertex_position_callback([this](int i) { return _vertices[i].position; });
  writer.set_normal_callback([this](int i) { return _normals[i]; });
  writer.set_uv_callback([this](int i) { return _uvs[i]; });
  writer.set_a_value_callback([](int) { return 1.0; });
  // Hands the text back through the reference and returns the face before which the line belongs.
  writer.set_header_line_callback([this](int i, std::string& text) {
    text = _header_lines[i].text;
    return _header_lines[i].face;
  });
  writer.set_face_size_callback([this](int f) { return face_size(f); });
  writer.set_face_vertex_callback([this](int f, int i) { return _faces[f][i]; });
  writer.set_face_normal_index_callback([this](int f, int i) { return face_normal_index(f, i); });
  writer.set_face_uv_index_callback([this](int f, int i) { return face_uv_index(f, i); });
  // An index outside the table, such as the -1 of a face without a group, yields null in place of
  // a name. The pointer refers to the mesh's own string.
  writer.set_group_name_callback([this](int g) -> const char* {
    return g >= 0 && g < static_cast<int>(_group_names.size()) ? _group_names[g].c_str() : nullptr;
  });
  writer.set_object_name_callback([this](int o) -> const char* {
    return o >= 0 && o < static_cast<int>(_object_names.size()) ? _object_names[o].c_str() : nullptr;
  });
  writer.set_face_smoothing_group_callback([this](int f) { return face_smoothing_group(f); });
  writer.set_face_group_callback([this](int f) { return face_group(f); });
  writer.set_face_object_callback([this](int f) { return face_object(f); });
  // Leaving normals out is done by reporting a count of 0 for them.
  return writer.write(file_name, decimals, num_vertices(), write_normals ? num_normals() : 0, 0, num_uvs(),
                      static_cast<int>(_header_lines.size()), num_faces());
}

}  // namespace Nomo
