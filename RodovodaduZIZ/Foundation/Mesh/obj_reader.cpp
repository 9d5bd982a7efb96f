#include "obj_reader.h"

#include <omp.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Programming/message.h"

namespace Nomo {

namespace {

constexpr std::size_t kBlockSize = 1000000;

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads up to `count` numbers separated by white space (like "%lf %lf ...");
// returns how many were read.
int parse_doubles(const char* p, const char* end, int count, double* out) {
  int read = 0;
  while (read < count) {
    while (p < end && (is_blank(*p) || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
    if (p < end && *p == '+') ++p;
    double value;
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc() || next == p) break;
    out[read++] = value;
    p = next;
  }
  return read;
}

// Reads an optionally signed decimal int like "%d"; false when none.
bool parse_int(const char* p, const char* end, int& out) {
  while (p < end && is_blank(*p)) ++p;
  if (p < end && *p == '+') ++p;
  auto [next, ec] = std::from_chars(p, end, out);
  return ec == std::errc() && next != p;
}

// Decimal digits at s[ind...]; false when there is none or it overflows.
bool parse_natural_integer(const char* s, int& value, int& ind) {
  const int start = ind;
  long long v = 0;
  while (s[ind] >= '0' && s[ind] <= '9') {
    v = v * 10 + (s[ind] - '0');
    if (v > INT_MAX) return false;
    ++ind;
  }
  value = static_cast<int>(v);
  return ind > start;
}

bool parse_face(const char* s, ObjReader::LineRecord& r) {
  r.vertices.clear();
  r.uvs.clear();
  r.normals.clear();
  int ind = 2;
  while (true) {
    while (is_blank(s[ind])) ++ind;
    if (s[ind] == '\0') return true;
    if (s[ind] < '0' || s[ind] > '9') return false;
    int vertex = 0;
    if (!parse_natural_integer(s, vertex, ind)) return false;
    int uv = -1, normal = -1;
    if (s[ind] == '/') {
      ++ind;
      if (s[ind] >= '0' && s[ind] <= '9' && !parse_natural_integer(s, uv, ind)) return false;
      if (s[ind] == '/') {
        ++ind;
        if (s[ind] >= '0' && s[ind] <= '9' && !parse_natural_integer(s, normal, ind)) return false;
      }
    }
    if (s[ind] != '\0' && !is_blank(s[ind])) return false;
    r.vertices.push_back(vertex);
    r.uvs.push_back(uv);
    r.normals.push_back(normal > 0 ? normal : -1);
  }
}

}  // namespace

bool ObjReader::parse_line(const char* s, int length, LineRecord& r) {
  const char* end = s + length;
  r.text = s;
  r.length = length;
  if (length == 0) {
    r.kind = LINE_NOTHING;
    return true;
  }
  if (s[0] == '#') {
    if (starts_with(s, "# a ") && (s[4] == '0' || s[4] == '1')) {
      r.kind = LINE_A_VALUE;
      return parse_doubles(s + 4, end, 1, &r.a_value) == 1;
    }
    r.kind = LINE_NOTHING;
    return true;
  }
  if (starts_with(s, "mtllib")) {
    r.kind = LINE_MTLLIB;
    return true;
  }
  if (starts_with(s, "usemtl")) {
    r.kind = LINE_USEMTL;
    if (starts_with(s, "usemtl Texture_")) parse_int(s + 15, end, r.texture);
    if (std::strcmp(s, "usemtl Untextured") == 0) r.texture = -1;
    return true;
  }
  if (s[0] == 'g') {
    r.kind = LINE_GROUP;
    r.group_name = s[1] == ' ' ? s + 2 : end;
    return true;
  }
  if (starts_with(s, "o ")) {
    r.kind = LINE_OBJECT;
    r.object_name = s + 2;
    return true;
  }
  if (starts_with(s, "s ")) {
    r.kind = LINE_SMOOTHING_GROUP;
    int value;
    if (parse_int(s + 2, end, value)) {
      r.smoothing_group = value - 1;
      return true;
    }
    const char* rest = s + 2;
    while (is_blank(*rest)) ++rest;
    if (starts_with(rest, "off")) {
      r.smoothing_group = -2;
      return true;
    }
    return false;
  }
  if (starts_with(s, "vn")) {
    r.kind = LINE_NORMAL;
    double xyz[3];
    if (length < 3 || parse_doubles(s + 3, end, 3, xyz) != 3) return false;
    r.x = xyz[0], r.y = xyz[1], r.z = xyz[2];
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z);
  }
  if (starts_with(s, "vt")) {
    r.kind = LINE_UV;
    double uv[2];
    if (length < 3 || parse_doubles(s + 3, end, 2, uv) != 2) return false;
    r.u = uv[0], r.v = uv[1];
    return std::isfinite(r.u) && std::isfinite(r.v);
  }
  if (starts_with(s, "v ")) {
    r.kind = LINE_VERTEX;
    double xyz[3];
    if (parse_doubles(s + 2, end, 3, xyz) != 3) return false;
    r.x = xyz[0], r.y = xyz[1], r.z = xyz[2];
    // Coordinates must be finite once stored as float.
    return std::isfinite(static_cast<float>(r.x)) && std::isfinite(static_cast<float>(r.y)) &&
           std::isfinite(static_cast<float>(r.z));
  }
  if (starts_with(s, "f ")) {
    r.kind = LINE_FACE;
    return parse_face(s, r);
  }
  Message::print_error("Unrecognized %s\n", s);
  r.kind = LINE_UNRECOGNISED;
  return false;
}

bool ObjReader::dispatch(LineRecord& r, int line_number) {
  switch (r.kind) {
    case LINE_NOTHING:
      return true;
    case LINE_A_VALUE:
      if (_a_value) _a_value(r.success ? r.a_value : 0.0);
      return true;
    case LINE_MTLLIB:
    case LINE_USEMTL:
      if (_header_line) _header_line(std::string(r.text, static_cast<std::size_t>(r.length)));
      return true;
    case LINE_GROUP:
      _current_group = _group ? _group(r.group_name) : -1;
      return true;
    case LINE_SMOOTHING_GROUP:
      if (!r.success) {
        Message::print_error("Error reading smoothing group <%s>\n", r.text);
        return false;
      }
      _smoothing_group = r.smoothing_group;
      return true;
    case LINE_OBJECT:
      _current_object = _object ? _object(r.object_name) : -1;
      return true;
    case LINE_VERTEX:
      if (!r.success) {
        Message::print_error("Error reading <%s>\n", r.text);
        return false;
      }
      if (_vertex) _vertex(GePoint3<float>(float(r.x), float(r.y), float(r.z)));
      ++_num_vertices;
      return true;
    case LINE_UV:
      if (!r.success) {
        Message::print_error("Error reading uvs <%s>\n", r.text);
        if (_uv) _uv(GePoint2<float>(-1.0f, -1.0f));
      } else if (_uv) {
        _uv(GePoint2<float>(float(r.u), float(r.v)));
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
      if (!r.success) {
        Message::print_error("Error reading face <%s>\n", r.text);
        return false;
      }
      const int n = static_cast<int>(r.vertices.size());
      _scratch_vertices.resize(static_cast<std::size_t>(n));
      _scratch_uvs.resize(static_cast<std::size_t>(n));
      _scratch_normals.resize(static_cast<std::size_t>(n));
      bool all_uvs = n > 0, all_normals = n > 0;
      for (int i = 0; i < n; ++i) {
        // Every number must name something already read.
        const int v = r.vertices[i], t = r.uvs[i], nn = r.normals[i];
        const bool bad = v < 1 || v > _num_vertices || (t >= 0 && (t < 1 || t > _num_uvs)) || nn > _num_normals;
        if (bad) {
          Message::print_error("Error reading face <%s>\n", r.text);
          return false;
        }
        _scratch_vertices[i] = v - 1;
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
      Message::print_error("Error in line %d:<%s>\n", line_number, r.text);
      return false;
  }
}

bool ObjReader::read(const std::string& file_name) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(file_name.c_str(), "r"), &std::fclose);
  if (!file) return false;
  _num_vertices = _num_normals = _num_uvs = _num_faces = 0;
  _smoothing_group = _current_group = _current_object = -1;

  std::vector<char> buffer;
  std::vector<LineRecord> records;
  std::vector<std::pair<int, int>> lines;  // start, length
  int line_number = 0;
  while (true) {
    // 1. Next block, extended to the end of its last line.
    if (buffer.size() < kBlockSize + 1) buffer.resize(kBlockSize + 1);
    std::size_t got = std::fread(buffer.data(), 1, kBlockSize, file.get());
    if (got == 0) break;
    if (got == kBlockSize) {
      int c;
      while (buffer[got - 1] != '\n' && (c = std::fgetc(file.get())) != EOF) {
        if (got + 1 >= buffer.size()) buffer.resize(buffer.size() * 2);
        buffer[got++] = static_cast<char>(c);
      }
    }
    if (got + 1 > buffer.size()) buffer.resize(got + 1);
    buffer[got] = '\0';

    // 2. Lines: leading blanks skipped, trailing blanks and carriage returns cut.
    lines.clear();
    char* text = buffer.data();
    std::size_t pos = 0;
    while (pos < got) {
      std::size_t start = pos;
      while (start < got && is_blank(text[start])) ++start;
      const void* newline = std::memchr(text + start, '\n', got - start);
      std::size_t stop = newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - text) : got;
      std::size_t end = stop;
      while (end > start && (is_blank(text[end - 1]) || text[end - 1] == '\r')) --end;
      // Embedded NULs would end the line early; treat them as the line's end.
      text[end] = '\0';
      const std::size_t real_end = std::strlen(text + start) + start;
      lines.emplace_back(static_cast<int>(start), static_cast<int>(real_end - start));
      pos = stop + 1;
    }

    // 3. Parse in parallel, each line into its own record.
    const int nl = static_cast<int>(lines.size());
    if (static_cast<int>(records.size()) < nl) records.resize(static_cast<std::size_t>(nl));
#pragma omp parallel for schedule(static)
    for (int i = 0; i < nl; ++i) {
      LineRecord& r = records[i];
      r.kind = LINE_NOTHING;
      r.group_name = r.object_name = nullptr;
      r.success = parse_line(text + lines[i].first, lines[i].second, r);
    }

    if (_reserve) {
      int vertices = 0, faces = 0;
      for (int i = 0; i < nl; ++i) {
        vertices += records[i].kind == LINE_VERTEX ? 1 : 0;
        faces += records[i].kind == LINE_FACE ? 1 : 0;
      }
      _reserve(vertices, faces);
    }

    // 4. Dispatch in file order.
    for (int i = 0; i < nl; ++i) {
      ++line_number;
      if (!dispatch(records[i], line_number)) return false;
    }
  }
  return !std::ferror(file.get());
}

}  // namespace Nomo
