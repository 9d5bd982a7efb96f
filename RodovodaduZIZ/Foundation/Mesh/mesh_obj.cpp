// OBJ reading and writing of MeshTopology through ObjReader / ObjWriter.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "mesh_topology.h"
#include "obj_reader.h"
#include "obj_writer.h"

namespace Nomo {

bool MeshTopology::read(const std::string& file_name) {
  clear();
  const bool upkeep = _maintain_vertex_neighbours;
  _maintain_vertex_neighbours = false;

  std::unordered_map<std::string, int> groups, objects;
  for (int i = 0; i < static_cast<int>(_group_names.size()); ++i) groups.emplace(_group_names[i], i);
  for (int i = 0; i < static_cast<int>(_object_names.size()); ++i) objects.emplace(_object_names[i], i);

  ObjReader reader;
  reader.set_vertex_callback([this](const GePoint3<float>& p) { add_vertex(p); });
  reader.set_normal_callback([this](const GeVector3<float>& n) { add_normal(n); });
  reader.set_uv_callback([this](const GePoint2<float>& t) { add_uv(t); });
  reader.set_a_value_callback([](double) {});
  reader.set_reserve_callback([this](int vertices, int faces) {
    auto grow = [](auto& v, std::size_t extra) {
      if (v.size() + extra > v.capacity()) v.reserve(std::max(v.size() + extra, v.capacity() * 3 / 2));
    };
    grow(_vertices, static_cast<std::size_t>(vertices));
    grow(_faces, static_cast<std::size_t>(faces));
  });
  reader.set_header_line_callback([this](const std::string& text) { add_header_line(text, num_faces()); });
  reader.set_face_callback([this](int n, const int* vertices, const int* uvs, const int* normals, int smoothing_group,
                                  int group, int object) {
    add_face(n, vertices, normals, uvs, smoothing_group, group, object);
  });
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

bool MeshTopology::write(const std::string& file_name, bool write_normals, int decimals) const {
  ObjWriter writer;
  writer.set_vertex_position_callback([this](int i) { return _vertices[i].position; });
  writer.set_normal_callback([this](int i) { return _normals[i]; });
  writer.set_uv_callback([this](int i) { return _uvs[i]; });
  writer.set_a_value_callback([](int) { return 1.0; });
  writer.set_header_line_callback([this](int i, std::string& text) {
    text = _header_lines[i].text;
    return _header_lines[i].face;
  });
  writer.set_face_size_callback([this](int f) { return face_size(f); });
  writer.set_face_vertex_callback([this](int f, int i) { return _faces[f][i]; });
  writer.set_face_normal_index_callback([this](int f, int i) { return face_normal_index(f, i); });
  writer.set_face_uv_index_callback([this](int f, int i) { return face_uv_index(f, i); });
  writer.set_group_name_callback([this](int g) -> const char* {
    return g >= 0 && g < static_cast<int>(_group_names.size()) ? _group_names[g].c_str() : nullptr;
  });
  writer.set_object_name_callback([this](int o) -> const char* {
    return o >= 0 && o < static_cast<int>(_object_names.size()) ? _object_names[o].c_str() : nullptr;
  });
  writer.set_face_smoothing_group_callback([this](int f) { return face_smoothing_group(f); });
  writer.set_face_group_callback([this](int f) { return face_group(f); });
  writer.set_face_object_callback([this](int f) { return face_object(f); });
  return writer.write(file_name, decimals, num_vertices(), write_normals ? num_normals() : 0, 0, num_uvs(),
                      static_cast<int>(_header_lines.size()), num_faces());
}

}  // namespace Nomo
