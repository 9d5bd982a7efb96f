// obj_writer: writes a Wavefront OBJ file from callbacks.
//
// Writes the v, vn, "# a", vt lines, then the faces in order with s, g and
// o lines where those change and the header lines at their face positions.
// Faces of fewer than three corners produce no f line. A group without a
// name is written as a bare "g" (an unnamed group); an object without a
// name is not written. Returns false (with a level-8 message) when the
// file cannot be opened or any write or the close fails.
//
// Streams straight to the file; one writer writes one file at a time.
#pragma once

#include <functional>
#include <string>

#include "Math/ge_point.h"

namespace Nomo {

class ObjWriter {
 public:
  std::function<GePoint3<float>(int)> vertex_position;
  std::function<GeVector3<float>(int)> normal;
  std::function<GePoint2<float>(int)> uv;
  std::function<double(int)> a_value;
  std::function<int(int index, std::string& text)> header_line;  // returns the line's face index
  std::function<int(int face)> face_size;
  std::function<int(int face, int corner)> face_vertex;
  std::function<int(int face, int corner)> face_normal_index;
  std::function<int(int face, int corner)> face_uv_index;
  std::function<const char*(int)> group_name;
  std::function<const char*(int)> object_name;
  std::function<int(int face)> face_smoothing_group;
  std::function<int(int face)> face_group;
  std::function<int(int face)> face_object;

  void set_vertex_position_callback(std::function<GePoint3<float>(int)> cb) { vertex_position = std::move(cb); }
  void set_normal_callback(std::function<GeVector3<float>(int)> cb) { normal = std::move(cb); }
  void set_uv_callback(std::function<GePoint2<float>(int)> cb) { uv = std::move(cb); }
  void set_a_value_callback(std::function<double(int)> cb) { a_value = std::move(cb); }
  void set_header_line_callback(std::function<int(int, std::string&)> cb) { header_line = std::move(cb); }
  void set_face_size_callback(std::function<int(int)> cb) { face_size = std::move(cb); }
  void set_face_vertex_callback(std::function<int(int, int)> cb) { face_vertex = std::move(cb); }
  void set_face_normal_index_callback(std::function<int(int, int)> cb) { face_normal_index = std::move(cb); }
  void set_face_uv_index_callback(std::function<int(int, int)> cb) { face_uv_index = std::move(cb); }
  void set_group_name_callback(std::function<const char*(int)> cb) { group_name = std::move(cb); }
  void set_object_name_callback(std::function<const char*(int)> cb) { object_name = std::move(cb); }
  void set_face_smoothing_group_callback(std::function<int(int)> cb) { face_smoothing_group = std::move(cb); }
  void set_face_group_callback(std::function<int(int)> cb) { face_group = std::move(cb); }
  void set_face_object_callback(std::function<int(int)> cb) { face_object = std::move(cb); }

  bool write(const std::string& file_name, int decimals, int num_vertices, int num_normals, int num_a_values,
             int num_uvs, int num_header_lines, int num_faces) const;
};

}  // namespace Nomo
