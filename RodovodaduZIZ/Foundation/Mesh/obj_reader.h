// obj_reader: a Wavefront OBJ reader that hands what it reads to callbacks.
//
// The file is read in blocks of about 1,000,000 bytes (extended to the next
// line end); each block is split into lines, the lines are parsed in an
// OpenMP parallel loop, and the parsed lines are dispatched to the
// callbacks on the calling thread in file order. Understood: v, vn, vt,
// f (v, v/t, v/t/n, v//n corners, positive 1-based numbers), g, o, s,
// mtllib, usemtl, comments and "# a <value>" lines. Anything else, a
// malformed line, a non-finite coordinate or a face number beyond the
// vertices, uvs or normals read so far fails the read with a level-8
// message; the callbacks have then received everything before that line.
//
// One reader reads one file at a time; callbacks run on the calling thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Math/ge_point.h"

namespace Nomo {

class ObjReader {
 public:
  using VertexCallback = std::function<void(const GePoint3<float>&)>;
  using NormalCallback = std::function<void(const GeVector3<float>&)>;
  using UvCallback = std::function<void(const GePoint2<float>&)>;
  using AValueCallback = std::function<void(double)>;
  using HeaderLineCallback = std::function<void(const std::string&)>;
  using FaceCallback = std::function<void(int n, const int* vertices, const int* uvs, const int* normals,
                                          int smoothing_group, int group, int object)>;
  using NameCallback = std::function<int(const char* name)>;
  // Before each block is dispatched: the numbers of vertex and face lines in it.
  using ReserveCallback = std::function<void(int vertices, int faces)>;

  enum LineKind {
    LINE_NOTHING = 0,
    LINE_A_VALUE = 1,
    LINE_MTLLIB = 2,
    LINE_USEMTL = 3,
    LINE_GROUP = 4,
    LINE_SMOOTHING_GROUP = 5,
    LINE_OBJECT = 6,
    LINE_VERTEX = 7,
    LINE_UV = 8,
    LINE_NORMAL = 9,
    LINE_FACE = 10,
    LINE_UNRECOGNISED = 11
  };

  struct LineRecord {
    bool success = false;
    int kind = LINE_NOTHING;
    const char* text = nullptr;
    int length = 0;
    double a_value = 0.0;
    int texture = -1;
    double x = 0, y = 0, z = 0;
    double u = 0, v = 0;
    const char* group_name = nullptr;
    const char* object_name = nullptr;
    int smoothing_group = -1;
    std::vector<int> vertices, uvs, normals;  // 1-based numbers; -1 absent
  };

  void set_vertex_callback(VertexCallback cb) { _vertex = std::move(cb); }
  void set_normal_callback(NormalCallback cb) { _normal = std::move(cb); }
  void set_uv_callback(UvCallback cb) { _uv = std::move(cb); }
  void set_a_value_callback(AValueCallback cb) { _a_value = std::move(cb); }
  void set_header_line_callback(HeaderLineCallback cb) { _header_line = std::move(cb); }
  void set_face_callback(FaceCallback cb) { _face = std::move(cb); }
  void set_group_callback(NameCallback cb) { _group = std::move(cb); }
  void set_object_callback(NameCallback cb) { _object = std::move(cb); }
  void set_reserve_callback(ReserveCallback cb) { _reserve = std::move(cb); }

  bool read(const std::string& file_name);

  int num_vertices_read() const { return _num_vertices; }
  int num_normals_read() const { return _num_normals; }
  int num_uvs_read() const { return _num_uvs; }
  int num_faces_read() const { return _num_faces; }

  // Parses one trimmed, NUL-terminated line (exposed for tests).
  static bool parse_line(const char* text, int length, LineRecord& record);

 private:
  bool dispatch(LineRecord& record, int line_number);

  VertexCallback _vertex;
  NormalCallback _normal;
  UvCallback _uv;
  AValueCallback _a_value;
  HeaderLineCallback _header_line;
  FaceCallback _face;
  NameCallback _group;
  NameCallback _object;
  ReserveCallback _reserve;

  int _num_vertices = 0;
  int _num_normals = 0;
  int _num_uvs = 0;
  int _num_faces = 0;
  int _smoothing_group = -1;
  int _current_group = -1;
  int _current_object = -1;
  std::vector<int> _scratch_vertices, _scratch_uvs, _scratch_normals;
};

}  // namespace Nomo
