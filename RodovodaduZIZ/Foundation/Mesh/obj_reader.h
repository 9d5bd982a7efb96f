// obj_reader: a Wavefront OBJ reader that hands what it reads to callbacks.
//
// A UTF-8 byte order mark at the start is skipped. The file is read in
// blocks of 8,000,000 bytes, or of the file's size when smaller (extended to
// the next line end). Each block is split into lines, the lines are parsed,
// and runs of vertex and face lines are checked and converted, all in
// OpenMP parallel loops; the parsed lines are dispatched to the callbacks on
// the calling thread in file order. Understood: v, vn, vt, f (v, v/t, v/t/n, v//n
// corners, positive 1-based numbers), g, o, s, mtllib, usemtl, comments and
// "# a <value>" lines. Numbers are read without the locale (std::from_chars;
// integers checked against the int range). Anything else, a
// malformed line, a number out of range, a non-finite coordinate or a face
// number beyond the vertices, uvs or normals read so far fails the read with
// a level-8 message; the callbacks have then received everything before that
// line. What the callbacks receive does not depend on the thread count.
//
// Run callbacks (optional): when set, a run of consecutive good vertex lines
// (face lines) goes to the vertex-run (face-run) callback at once instead of
// line by line; receiving a run must have the same effect as receiving its
// lines one by one.
//
// Per-block buffers are reused from block to block and left uninitialised
// until the parallel loops fill them (page_prefault.h).
//
// One reader reads one file at a time; callbacks run on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Math/ge_point.h"
#include "page_prefault.h"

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
  // Before each block is dispatched: the numbers of vertex and face lines in
  // it, and guesses for the rest of the file (the block's share of lines
  // times the bytes still unread; 0 when the file size is unknown).
  using ReserveCallback = std::function<void(int vertices, int faces, int more_vertices, int more_faces)>;

  // Consecutive good face lines, all with the same smoothing group, group and
  // object. Face i has the corners [offsets[i], offsets[i + 1]) of the flat
  // 0-based index arrays; its uvs (normals) are present when has_uvs[i]
  // (has_normals[i]) is set, and are -1 in the corners of faces without.
  struct FaceRun {
    int count = 0;
    const std::size_t* offsets = nullptr;
    const int* vertices = nullptr;
    const int* uvs = nullptr;
    const int* normals = nullptr;
    const std::uint8_t* has_uvs = nullptr;
    const std::uint8_t* has_normals = nullptr;
    int smoothing_group = -1;
    int group = -1;
    int object = -1;
  };
  using VertexRunCallback = std::function<void(int count, const GePoint3<float>* points)>;
  using FaceRunCallback = std::function<void(const FaceRun& run)>;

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
  void set_vertex_run_callback(VertexRunCallback cb) { _vertex_run = std::move(cb); }
  void set_face_run_callback(FaceRunCallback cb) { _face_run = std::move(cb); }
  // Bytes per block (at least 1); the default suits real files, small
  // blocks let tests put block ends anywhere.
  void set_block_size(std::size_t bytes) { _block_size = bytes > 0 ? bytes : 1; }

  bool read(const std::string& file_name);

  int num_vertices_read() const { return _num_vertices; }
  int num_normals_read() const { return _num_normals; }
  int num_uvs_read() const { return _num_uvs; }
  int num_faces_read() const { return _num_faces; }

  // Parses one trimmed, NUL-terminated line (exposed for tests).
  static bool parse_line(const char* text, int length, LineRecord& record);

  // A parsed line of a block (internal).
  struct Parsed;

 private:
  bool dispatch(const Parsed& record, int line_number);
  bool face_indices_valid(const Parsed& record) const;
  // Hands records [first, last) of kind vertex (face) to the run callback;
  // returns the index of the first record not handed over.
  int dispatch_vertex_run(const Parsed* records, int first, int last);
  int dispatch_face_run(const Parsed* records, int first, int last);

  VertexCallback _vertex;
  NormalCallback _normal;
  UvCallback _uv;
  AValueCallback _a_value;
  HeaderLineCallback _header_line;
  FaceCallback _face;
  NameCallback _group;
  NameCallback _object;
  ReserveCallback _reserve;
  VertexRunCallback _vertex_run;
  FaceRunCallback _face_run;
  std::size_t _block_size = 8000000;

  int _num_vertices = 0;
  int _num_normals = 0;
  int _num_uvs = 0;
  int _num_faces = 0;
  int _smoothing_group = -1;
  int _current_group = -1;
  int _current_object = -1;
  std::vector<int> _scratch_vertices, _scratch_uvs, _scratch_normals;
  // Face-run buffers, reused from run to run.
  ScratchArray<std::size_t> _run_offsets;
  ScratchArray<int> _run_vertices, _run_uvs, _run_normals;
  ScratchArray<std::uint8_t> _run_has_uvs, _run_has_normals;
  std::vector<GePoint3<float>> _run_points;
};

}  // namespace Nomo
