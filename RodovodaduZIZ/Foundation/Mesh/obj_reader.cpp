/*
 * Reads an OBJ file block by block, parses the lines of a block in parallel into records, and then
 * passes the records to callbacks in file order on the calling thread. Parsing looks at one line
 * alone; whatever depends on earlier lines, such as index ranges and the current group, object and
 * smoothing group, waits for the dispatch step, which keeps that state in members across blocks.
 * Records point into the block's text and corner lists, so a block must be dispatched before the
 * next is read. A fatal line ends the read after the callbacks for earlier lines have already run.
 */
#include "obj_reader.h"

#include <omp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Programming/message.h"

namespace Nomo {

// ---------------------------------------------------------------- reading

// Trivial, so that a block's records need no serial initialisation:
// parse_record sets every field.
struct ObjReader::Parsed {
  double x, y, z;  // v, vn: coordinates; vt: u, v; a-value: x
  const char* text;
  const int* corners;  // face: vertex, uv, normal per corner (1-based; -1 absent)
  // Counted in ints, three per corner: after two triangles in the same list the next face starts
  // at 18.
  std::size_t corner_offset;
  int length;
  int count;  // face: corners; s: smoothing group; usemtl: texture
  std::uint8_t kind;
  bool success;
};

namespace {

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads up to `count` numbers separated by white space (like "%lf %lf ...",
// without the locale); returns how many were read.
int parse_doubles(const char* p, const char* end, int count, double* out) {
  int read = 0;
  while (read < count) {
    while (p < end && (is_blank(*p) || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
    // from_chars takes a minus sign but no plus, so a plus is stepped over first.
    if (p < end && *p == '+') ++p;
    double value;
    auto [next, ec] = std::from_chars(p, end, value);
    // A number out of double's range stops the reading just as missing text does. Callers compare
    // the returned count with what they need; text after the last wanted number is not looked at.
    if (ec != std::errc() || next == p) break;
    out[read++] = value;
    p = next;
  }
  return read;
}

// Reads an optionally signed decimal int like "%d"; false when there is none
// or it does not fit.
bool parse_int(const char* p, const char* end, int& out) {
  while (p < end && is_blank(*p)) ++p;
  if (p < end && *p == '+') ++p;
  // On failure from_chars leaves `out` as it was, which lets a caller preset a default.
  auto [next, ec] = std::from_chars(p, end, out);
  return ec == std::errc() && next != p;
}

// Decimal digits at s[ind...]; false when there is none or it overflows.
bool parse_natural_integer(const char* s, int& value, int& ind) {
  const int start = ind;
  // Before each step v is at most INT_MAX, so v * 10 + 9 fits a long long and the range test sees
  // the true value.
  long long v = 0;
  while (s[ind] >= '0' && s[ind] <= '9') {
    v = v * 10 + (s[ind] - '0');
    if (v > INT_MAX) return false;
    ++ind;
  }
  value = static_cast<int>(v);
  return ind > start;
}

// Appends (vertex, uv, normal) per corner to `corners`; r.count corners.
bool parse_face(const char* s, ObjReader::Parsed& r, std::vector<int>& corners) {
  // The list is shared by many lines and may move as it grows, so the start is noted as an offset
  // and not as a pointer.
  r.corner_offset = corners.size();
  r.count = 0;
  int ind = 2;
  while (true) {
    while (is_blank(s[ind])) ++ind;
    if (s[ind] == '\0') return true;
    // A corner must begin with a digit, so a line with negative, relative indices fails.
    if (s[ind] < '0' || s[ind] > '9') return false;
    int vertex = 0;
    if (!parse_natural_integer(s, vertex, ind)) return false;
    // The line "f 1/2/3 4//5 6" yields (1, 2, 3), (4, -1, 5) and (6, -1, -1).
    int uv = -1, normal = -1;
    if (s[ind] == '/') {
      ++ind;
      if (s[ind] >= '0' && s[ind] <= '9' && !parse_natural_integer(s, uv, ind)) return false;
      if (s[ind] == '/') {
        ++ind;
        if (s[ind] >= '0' && s[ind] <= '9' && !parse_natural_integer(s, normal, ind)) return false;
      }
    }
    // A corner has to end at a blank or at the end of the line; "1/2/3/4" fails here.
    if (s[ind] != '\0' && !is_blank(s[ind])) return false;
    corners.push_back(vertex);
    corners.push_back(uv);
    // A normal of 0 is treated as absent, whereas a uv of 0 is kept and later rejected by
    // face_indices_valid.
    corners.push_back(normal > 0 ? normal : -1);
    // Raised together with the three pushes, so the count matches the stored corners even when a
    // later corner fails.
    ++r.count;
  }
}

// Parses one trimmed, NUL-terminated line into `r`; face corners go to `corners`.
bool parse_record(const char* s, int length, ObjReader::Parsed& r, std::vector<int>& corners) {
  const char* end = s + length;
  r.x = r.y = r.z = 0.0;
  r.text = s;
  r.corners = nullptr;
  r.corner_offset = 0;
  r.length = length;
  r.count = 0;
  r.kind = ObjReader::LINE_NOTHING;
  r.success = false;
  if (length == 0) return true;
  if (s[0] == '#') {
    // The digit test keeps ordinary remarks such as "# a house" from being taken for values.
    if (starts_with(s, "# a ") && (s[4] == '0' || s[4] == '1')) {
      r.kind = ObjReader::LINE_A_VALUE;
      return parse_doubles(s + 4, end, 1, &r.x) == 1;
    }
    return true;
  }
  if (starts_with(s, "mtllib")) {
    r.kind = ObjReader::LINE_MTLLIB;
    return true;
  }
  if (starts_with(s, "usemtl")) {
    r.kind = ObjReader::LINE_USEMTL;
    r.count = -1;
    // The number starts after the 15 characters of the prefix: "usemtl Texture_12" gives 12.
    // Without a readable number the count stays -1.
    if (starts_with(s, "usemtl Texture_")) parse_int(s + 15, end, r.count);
    if (std::strcmp(s, "usemtl Untextured") == 0) r.count = -1;
    return true;
  }
  if (s[0] == 'g') {
    r.kind = ObjReader::LINE_GROUP;
    return true;
  }
  if (starts_with(s, "o ")) {
    r.kind = ObjReader::LINE_OBJECT;
    return true;
  }
  if (starts_with(s, "s ")) {
    // "s 3" gives 2 and "s 0" gives -1; "s off" gives -2, which differs from the result of "s 0".
    r.kind = ObjReader::LINE_SMOOTHING_GROUP;
    int value;
    if (parse_int(s + 2, end, value)) {
      // The group is the number minus one: the smallest int has none.
      return !__builtin_sub_overflow(value, 1, &r.count);
    }
    const char* rest = s + 2;
    while (is_blank(*rest)) ++rest;
    if (starts_with(rest, "off")) {
      r.count = -2;
      return true;
    }
    return false;
  }
  if (starts_with(s, "vn")) {
    r.kind = ObjReader::LINE_NORMAL;
    double xyz[3];
    // The length test comes first because s + 3 would lie beyond the terminator of a bare "vn".
    if (length < 3 || parse_doubles(s + 3, end, 3, xyz) != 3) return false;
    r.x = xyz[0], r.y = xyz[1], r.z = xyz[2];
    // from_chars also accepts "inf" and "nan", so a successful parse alone does not prove the
    // numbers usable.
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z);
  }
  if (starts_with(s, "vt")) {
    r.kind = ObjReader::LINE_UV;
    double uv[2];
    if (length < 3 || parse_doubles(s + 3, end, 2, uv) != 2) return false;
    r.x = uv[0], r.y = uv[1];
    return std::isfinite(r.x) && std::isfinite(r.y);
  }
  if (starts_with(s, "v ")) {
    r.kind = ObjReader::LINE_VERTEX;
    double xyz[3];
    if (parse_doubles(s + 2, end, 3, xyz) != 3) return false;
    r.x = xyz[0], r.y = xyz[1], r.z = xyz[2];
    // Coordinates must be finite once stored as float.
    return std::isfinite(static_cast<float>(r.x)) && std::isfinite(static_cast<float>(r.y)) &&
           std::isfinite(static_cast<float>(r.z));
  }
  if (starts_with(s, "f ")) {
    r.kind = ObjReader::LINE_FACE;
    return parse_face(s, r, corners);
  }
  r.kind = ObjReader::LINE_UNRECOGNISED;
  return false;
}

// Without a space after the g the result points at the terminating NUL, which makes the name
// empty; "g wheel" gives "wheel".
const char* parsed_group_name(const ObjReader::Parsed& r) { return r.text[1] == ' ' ? r.text + 2 : r.text + r.length; }

// Below these sizes a parallel loop costs more than it saves.
constexpr std::size_t kParallelBytes = 1 << 16;
constexpr int kParallelItems = 4096;

// [begin, end) of part `k` of `parts` equal parts of `count` items.
std::size_t part_begin(std::size_t count, int k, int parts) {
  // The end of one part is the start of the next, so the parts cover everything without overlap
  // even when the division leaves a remainder: 10 items in 4 parts are cut at 0, 2, 5, 7 and 10.
  return count * static_cast<std::size_t>(k) / static_cast<std::size_t>(parts);
}

}  // namespace

// Parses a single NUL-terminated line without the reader's counts, so face indices are neither
// range-checked nor shifted: they stay 1-based, unlike those given to the callbacks. The text and
// name pointers refer into `s` and last no longer than it does. Scalar fields that do not belong
// to the line's kind keep their earlier values.
bool ObjReader::parse_line(const char* s, int length, LineRecord& r) {
  Parsed parsed{};
  std::vector<int> corners;
  const bool ok = parse_record(s, length, parsed, corners);
  if (parsed.kind == LINE_UNRECOGNISED) Message::print_error("Unrecognized %s\n", s);
  r.kind = parsed.kind;
  r.text = s;
  r.length = length;
  r.group_name = r.object_name = nullptr;
  r.vertices.clear();
  r.uvs.clear();
  r.normals.clear();
  switch (parsed.kind) {
    case LINE_A_VALUE: r.a_value = parsed.x; break;
    case LINE_USEMTL: r.texture = parsed.count; break;
    case LINE_GROUP:
      r.group_name = parsed_group_name(parsed);
      break;
    case LINE_OBJECT: r.object_name = s + 2; break;
    case LINE_SMOOTHING_GROUP: r.smoothing_group = parsed.count; break;
    case LINE_UV: r.u = parsed.x, r.v = parsed.y; break;
    case LINE_VERTEX:
    case LINE_NORMAL: r.x = parsed.x, r.y = parsed.y, r.z = parsed.z; break;
    case LINE_FACE:
      for (std::size_t i = parsed.corner_offset; i + 2 < corners.size(); i += 3) {
        r.vertices.push_back(corners[i]);
        r.uvs.push_back(corners[i + 1]);
        r.normals.push_back(corners[i + 2]);
      }
      break;
    default: break;
  }
  return ok;
}

bool ObjReader::face_indices_valid(const Parsed& r) const {
  // Every number must name something already read.
  for (int i = 0; i < r.count; ++i) {
    // The counts cover just the lines dispatched so far, so a face naming a later vertex is
    // rejected: with 3 vertices read, "f 1 2 4" fails. An absent uv (-1) passes while 0 does not;
    // normals need no lower test because parse_face turned 0 into -1.
    const int v = r.corners[3 * i], t = r.corners[3 * i + 1], nn = r.corners[3 * i + 2];
    if (v < 1 || v > _num_vertices || (t >= 0 && (t < 1 || t > _num_uvs)) || nn > _num_normals) return false;
  }
  return true;
}

// Applies one record to the reader's state and callbacks; false ends the read. Bad vertices,
// normals, faces, smoothing groups and unknown lines are fatal, while a bad uv or a-value is
// replaced by a substitute.
bool ObjReader::dispatch(const Parsed& r, int line_number) {
  switch (r.kind) {
    case LINE_NOTHING:
      return true;
    case LINE_A_VALUE:
      if (_a_value) _a_value(r.success ? r.x : 0.0);
      return true;
    case LINE_MTLLIB:
    case LINE_USEMTL:
      if (_header_line) _header_line(std::string(r.text, static_cast<std::size_t>(r.length)));
      return true;
    case LINE_GROUP:
      // The number returned by the callback is attached to the faces that follow until the next
      // group line.
      _current_group = _group ? _group(parsed_group_name(r)) : -1;
      return true;
    case LINE_SMOOTHING_GROUP:
      if (!r.success) {
        Message::print_error("Error reading smoothing group <%s>\n", r.text);
        return false;
      }
      _smoothing_group = r.count;
      return true;
    case LINE_OBJECT:
      _current_object = _object ? _object(r.text + 2) : -1;
      return true;
    case LINE_VERTEX:
      if (!r.success) {
        Message::print_error("Error reading <%s>\n", r.text);
        return false;
      }
      if (_vertex) _vertex(GePoint3<float>(float(r.x), float(r.y), float(r.z)));
      // Counted even without a callback, since the face checks rely on it.
      ++_num_vertices;
      return true;
    case LINE_UV:
      if (!r.success) {
        Message::print_error("Error reading uvs <%s>\n", r.text);
        // The placeholder keeps its slot because faces name uvs by position; leaving it out would
        // shift the index of each later uv.
        if (_uv) _uv(GePoint2<float>(-1.0f, -1.0f));
      } else if (_uv) {
        _uv(GePoint2<float>(float(r.x), float(r.y)));
      }
      ++_num_uvs;
      return true;
    case LINE_NORMAL:
      if (!r.success) {
        Message::print_error("Error reading normal <%s>\n", r.text);
        return false;
      }
      if (_normal) _normal(GeVector3<float>(float(r.x), float(r.y), float(r.z)));
      ++_num_normals;
      return true;
    case LINE_FACE: {
      if (!r.success || !face_indices_valid(r)) {
        Message::print_error("Error reading face <%s>\n", r.text);
        return false;
      }
      const int n = r.count;
      _scratch_vertices.resize(static_cast<std::size_t>(n));
      _scratch_uvs.resize(static_cast<std::size_t>(n));
      _scratch_normals.resize(static_cast<std::size_t>(n));
      // One corner without a uv drops the uvs of the whole face, and likewise for normals; a face
      // without corners passes neither list.
      bool all_uvs = n > 0, all_normals = n > 0;
      for (int i = 0; i < n; ++i) {
        const int v = r.corners[3 * i], t = r.corners[3 * i + 1], nn = r.corners[3 * i + 2];
        _scratch_vertices[i] = v - 1;
        // An absent uv becomes -2 here, but that value never reaches the callback, because the
        // list is then withheld.
        _scratch_uvs[i] = t - 1;
        _scratch_normals[i] = nn - 1;
        all_uvs = all_uvs && t >= 0;
        all_normals = all_normals && nn > 0;
      }
      if (_face)
        _face(n, _scratch_vertices.data(), all_uvs ? _scratch_uvs.data() : nullptr,
              all_normals ? _scratch_normals.data() : nullptr, _smoothing_group, _current_group, _current_object);
      ++_num_faces;
      return true;
    }
    default:
      // Printed here rather than while parsing, so that lines after the
      // failing one stay silent.
      Message::print_error("Unrecognized %s\n", r.text);
      Message::print_error("Error in line %d:<%s>\n", line_number, r.text);
      return false;
  }
}

// Expects each record in [first, last) to be a vertex that parsed successfully; nothing is checked
// again here. Returns the index after the run.
int ObjReader::dispatch_vertex_run(const Parsed* records, int first, int last) {
  const int count = last - first;
  reserve_prefaulted(_run_points, static_cast<std::size_t>(count));
  _run_points.resize(static_cast<std::size_t>(count));
#pragma omp parallel for schedule(static) if (count >= kParallelItems)
  for (int i = 0; i < count; ++i) {
    const Parsed& r = records[first + i];
    _run_points[i] = GePoint3<float>(float(r.x), float(r.y), float(r.z));
  }
  _vertex_run(count, _run_points.data());
  _num_vertices += count;
  return last;
}

int ObjReader::dispatch_face_run(const Parsed* records, int first, int last) {
  // Every face of [first, last) is checked and converted in one parallel
  // pass; the run ends before its first bad face, which the line-by-line
  // path then reports.
  const int candidates = last - first;
  _run_offsets.reserve(static_cast<std::size_t>(candidates) + 1);
  // Prefix sums give each face its own stretch of the corner arrays, so the loop below can write
  // without coordination: corner counts 3, 4, 3 give the offsets 0, 3, 7, 10.
  _run_offsets[0] = 0;
  for (int i = 0; i < candidates; ++i)
    _run_offsets[i + 1] = _run_offsets[i] + static_cast<std::size_t>(records[first + i].count);
  const std::size_t corners = _run_offsets[candidates];
  for (ScratchArray<int>* list : {&_run_vertices, &_run_uvs, &_run_normals}) list->reserve(corners);
  _run_has_uvs.reserve(static_cast<std::size_t>(candidates));
  _run_has_normals.reserve(static_cast<std::size_t>(candidates));
  int stop = last;
#pragma omp parallel for schedule(static) reduction(min : stop) if (candidates >= kParallelItems)
  for (int i = 0; i < candidates; ++i) {
    const Parsed& r = records[first + i];
    // The run holds face lines alone, so the vertex, uv and normal counts stand still and the
    // parallel check decides as a line-by-line check would.
    if (!(r.success && face_indices_valid(r))) {
      // The reduction keeps the smallest index over all threads: with bad faces at 12 and 40 the
      // run stops at 12. Faces after it may be converted too, but the count below cuts them off.
      stop = std::min(stop, first + i);
      continue;
    }
    const std::size_t base = _run_offsets[i];
    bool all_uvs = r.count > 0, all_normals = r.count > 0;
    for (int k = 0; k < r.count; ++k) {
      const int t = r.corners[3 * k + 1], nn = r.corners[3 * k + 2];
      _run_vertices[base + k] = r.corners[3 * k] - 1;
      _run_uvs[base + k] = t > 0 ? t - 1 : -1;
      _run_normals[base + k] = nn > 0 ? nn - 1 : -1;
      all_uvs = all_uvs && t >= 0;
      all_normals = all_normals && nn > 0;
    }
    _run_has_uvs[i] = all_uvs ? 1 : 0;
    _run_has_normals[i] = all_normals ? 1 : 0;
  }
  const int count = stop - first;
  // The very first face is bad, so no run is delivered and the caller finds its position
  // unchanged.
  if (count == 0) return first;
  FaceRun run;
  run.count = count;
  // The pointers refer to scratch arrays that the next run overwrites, so the callback must copy
  // what it wants to keep.
  run.offsets = _run_offsets.data();
  run.vertices = _run_vertices.data();
  run.uvs = _run_uvs.data();
  run.normals = _run_normals.data();
  run.has_uvs = _run_has_uvs.data();
  run.has_normals = _run_has_normals.data();
  // One value each suffices for the run, because a change of smoothing group, group or object
  // needs a line of another kind, which ends the run.
  run.smoothing_group = _smoothing_group;
  run.group = _current_group;
  run.object = _current_object;
  _face_run(run);
  _num_faces += count;
  return stop;
}

bool ObjReader::read(const std::string& file_name) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(file_name.c_str(), "r"), &std::fclose);
  if (!file) return false;
  // Reset so that the same reader can read several files; indices and groups start afresh for
  // each.
  _num_vertices = _num_normals = _num_uvs = _num_faces = 0;
  _smoothing_group = _current_group = _current_object = -1;
  // Negative means the size is unknown, in which case blocks take the full configured size and the
  // estimates of what is to come are zero.
  long long bytes_left = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) bytes_left = std::ftell(file.get());
  std::rewind(file.get());
  // A UTF-8 byte order mark is no part of the first line.
  char mark[3];
  if (std::fread(mark, 1, 3, file.get()) == 3 && std::memcmp(mark, "\xEF\xBB\xBF", 3) == 0) {
    if (bytes_left >= 3) bytes_left -= 3;
  } else {
    std::rewind(file.get());
  }
  // Blocks need be no larger than the file (a small file costs no large buffer).
  const std::size_t block_size =
      bytes_left >= 0 ? std::clamp<std::size_t>(static_cast<std::size_t>(bytes_left), 1, _block_size) : _block_size;

  const int threads = std::max(1, omp_get_max_threads());
  std::vector<char> buffer;
  ScratchArray<Parsed> records;
  ScratchArray<std::size_t> newlines;
  // One entry more than there are parts: entry 0 stays 0, and the rest turn from counts into
  // running totals.
  std::vector<std::size_t> part_newlines(static_cast<std::size_t>(threads) + 1);
  std::vector<std::vector<int>> part_corners(static_cast<std::size_t>(threads));
  std::vector<int> part_vertices(static_cast<std::size_t>(threads)), part_faces(static_cast<std::size_t>(threads));
  int line_number = 0;
  while (true) {
    // 1. Next block, extended to the end of its last line.
    if (buffer.size() < block_size + 1) {
      reserve_prefaulted(buffer, block_size + 1);
      buffer.resize(block_size + 1);
    }
    std::size_t got = std::fread(buffer.data(), 1, block_size, file.get());
    if (got == 0) break;
    // A short read means the end of the file or an error, so only a full block can have cut a line
    // in two.
    if (got == block_size) {
      int c;
      while (buffer[got - 1] != '\n' && (c = std::fgetc(file.get())) != EOF) {
        // Keeps room for the closing NUL while a line longer than the block makes the buffer grow.
        if (got + 1 >= buffer.size()) buffer.resize(buffer.size() * 2);
        buffer[got++] = static_cast<char>(c);
      }
    }
    if (got + 1 > buffer.size()) buffer.resize(got + 1);
    buffer[got] = '\0';
    char* text = buffer.data();
    const int parts = got >= kParallelBytes ? threads : 1;

    // 2. Line ends, found part by part: counted, then stored in file order.
    auto each_newline = [text, got, parts](int k, auto&& emit) {
      // The ranges are half-open, so a line feed at a border between parts is reported by exactly
      // one of them.
      const std::size_t end = part_begin(got, k + 1, parts);
      for (std::size_t pos = part_begin(got, k, parts); pos < end;) {
        const void* hit = std::memchr(text + pos, '\n', end - pos);
        if (hit == nullptr) break;
        pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text);
        emit(pos++);
      }
    };
#pragma omp parallel for schedule(static, 1) if (parts > 1)
    for (int k = 0; k < parts; ++k) {
      std::size_t count = 0;
      each_newline(k, [&count](std::size_t) { ++count; });
      part_newlines[k + 1] = count;
    }
    // With 5, 2 and 4 line feeds in three parts the entries become 0, 5, 7 and 11, so part 2
    // writes its positions from slot 7.
    for (int k = 0; k < parts; ++k) part_newlines[k + 1] += part_newlines[k];
    const std::size_t num_newlines = part_newlines[parts];
    newlines.reserve(num_newlines);
#pragma omp parallel for schedule(static, 1) if (parts > 1)
    for (int k = 0; k < parts; ++k) {
      std::size_t* out = newlines.data() + part_newlines[k];
      each_newline(k, [&out](std::size_t pos) { *out++ = pos; });
    }
    // Empty lines are kept; text after the last line feed is one more line.
    const int nl = static_cast<int>(num_newlines + (text[got - 1] != '\n' ? 1 : 0));

    // 3. Lines parsed part by part, each into its own record. Leading blanks
    // are skipped, trailing blanks and carriage returns cut; an embedded NUL
    // ends its line.
    records.reserve(static_cast<std::size_t>(nl));
#pragma omp parallel for schedule(static, 1) if (parts > 1)
    for (int k = 0; k < parts; ++k) {
      const int begin = static_cast<int>(part_begin(static_cast<std::size_t>(nl), k, parts));
      const int end_line = static_cast<int>(part_begin(static_cast<std::size_t>(nl), k + 1, parts));
      std::vector<int>& corners = part_corners[k];
      corners.clear();
      int vertices = 0, faces = 0;
      for (int i = begin; i < end_line; ++i) {
        // Parts are now cut by line number and not by byte, so a line may need a line feed found
        // by another part; the position list has to be complete before this loop.
        std::size_t start = i == 0 ? 0 : newlines[i - 1] + 1;
        const std::size_t stop = static_cast<std::size_t>(i) < num_newlines ? newlines[i] : got;
        while (start < stop && is_blank(text[start])) ++start;
        std::size_t end = stop;
        while (end > start && (is_blank(text[end - 1]) || text[end - 1] == '\r')) --end;
        // The NUL lands at or before the line's own line feed, or at the extra byte after the
        // block, so threads never write into one another's lines.
        text[end] = '\0';
        const std::size_t length = std::strlen(text + start);
        Parsed& r = records[i];
        r.success = parse_record(text + start, static_cast<int>(length), r, corners);
        vertices += r.kind == LINE_VERTEX ? 1 : 0;
        faces += r.kind == LINE_FACE ? 1 : 0;
      }
      // Pointers are set after the part's last line, since the corner list may move while it still
      // grows.
      for (int i = begin; i < end_line; ++i)
        if (records[i].kind == LINE_FACE) records[i].corners = corners.data() + records[i].corner_offset;
      part_vertices[k] = vertices;
      part_faces[k] = faces;
    }

    // Clamped at zero in case more bytes arrive than the size measured at the start.
    if (bytes_left >= 0) bytes_left = std::max(0LL, bytes_left - static_cast<long long>(got));
    if (_reserve) {
      int vertices = 0, faces = 0;
      for (int k = 0; k < parts; ++k) vertices += part_vertices[k], faces += part_faces[k];
      auto guess = [&](int count) {
        // Assumes the rest of the file has the same density of lines: 1000 vertices in a block of
        // 1 MB with 3 MB left suggest 3000 more. The cap is applied before the cast, because a
        // double outside the int range has no defined conversion.
        const double more = bytes_left > 0 ? double(count) * double(bytes_left) / double(got) : 0.0;
        return static_cast<int>(std::min(more, double(INT_MAX / 2)));
      };
      _reserve(vertices, faces, guess(vertices), guess(faces));
    }

    // 4. Dispatch in file order; runs of vertex and face lines at once when
    // run callbacks are set.
    for (int i = 0; i < nl;) {
      const Parsed& r = records[i];
      int last = i;
      // A vertex that failed to parse ends the run and goes to dispatch, which reports it.
      if (_vertex_run && r.kind == LINE_VERTEX && r.success) {
        while (last < nl && records[last].kind == LINE_VERTEX && records[last].success) ++last;
        line_number += last - i;
        i = dispatch_vertex_run(records.data(), i, last);
        continue;
      }
      if (_face_run && r.kind == LINE_FACE) {
        while (last < nl && records[last].kind == LINE_FACE) ++last;
        const int stop = dispatch_face_run(records.data(), i, last);
        // With a run at records 10 to 20 and a bad face at 14, four lines are added and i becomes
        // 14; the code below then counts that line and lets dispatch report it.
        line_number += stop - i;
        i = stop;
        if (i == last) continue;
        // records[i] is a bad face line: reported below.
      }
      ++line_number;
      if (!dispatch(records[i], line_number)) return false;
      ++i;
    }
  }
  // The loop ends on an empty read, which may be the end of the file or an error; this tells them
  // apart. An empty file counts as read.
  return !std::ferror(file.get());
}

}  // namespace Nomo
