/*
 * Pulls mesh data through callbacks, one element at a time, and streams it out as OBJ text in a
 * single pass. Positions, normals and uvs come first; the face loop then compares each face's
 * smoothing group, group and object with the previous face's to decide which state lines to emit.
 * Callback indices are 0-based and gain 1 on output. A failed print does not stop the pass, but it
 * is remembered and makes the result false.
 */
#include "obj_writer.h"

#include <cstdio>
#include <vector>

#include "Programming/message.h"

namespace Nomo {

bool ObjWriter::write(const std::string& file_name, int decimals, int num_vertices, int num_normals, int num_a_values,
                      int num_uvs, int num_header_lines, int num_faces) const {
  FILE* file = std::fopen(file_name.c_str(), "w");
  if (file == nullptr) {
    Message::print_error("Error opening %s\n", file_name.c_str());
    return false;
  }
  // The stream uses this memory until fclose, so the vector must outlive it, and setvbuf has to
  // come before any output.
  std::vector<char> buffer(1 << 20);
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  if (decimals < 0) decimals = 0;
  if (decimals > 17) decimals = 17;
  // Doubled percent signs survive this first formatting: decimals 3 gives "v %.3f %.3f %.3f".
  const std::string vertex_format = format_string("v %%.%df %%.%df %%.%df\n", decimals, decimals, decimals);

  bool ok = true;
  auto check = [&](int written) { ok = ok && written >= 0; };
  for (int i = 0; i < num_vertices; ++i) {
    const GePoint3<float> p = vertex_position(i);
    check(std::fprintf(file, vertex_format.c_str(), p.x, p.y, p.z));
  }
  for (int i = 0; i < num_normals; ++i) {
    const GeVector3<float> n = normal(i);
    check(std::fprintf(file, "vn %.6f %.6f %.6f\n", n.x, n.y, n.z));
  }
  for (int i = 0; i < num_a_values; ++i) check(std::fprintf(file, "# a %.4f\n", a_value(i)));
  for (int i = 0; i < num_uvs; ++i) {
    const GePoint2<float> t = uv(i);
    check(std::fprintf(file, "vt %.6f %.6f\n", t.x, t.y));
  }

  int next_header = 0;
  std::string text;
  // Stops at the first header line with another face index, so header lines must come in ascending
  // index order; that line is fetched again on the next call.
  auto write_headers_at = [&](int face_index) {
    while (next_header < num_header_lines) {
      text.clear();
      if (header_line(next_header, text) != face_index) break;
      check(std::fprintf(file, "%s\n", text.c_str()));
      ++next_header;
    }
  };
  write_headers_at(0);

  // Starting at -1 keeps leading faces without a smoothing group from writing "s off".
  int prev_sg = -1, prev_group = -1, prev_object = -1;
  for (int k = 0; k < num_faces; ++k) {
    const int s = face_smoothing_group ? face_smoothing_group(k) : -1;
    if (s != prev_sg) {
      if (s < 0)
        check(std::fprintf(file, "s off\n"));
      else
        check(std::fprintf(file, "s %d\n", s + 1));
      prev_sg = s;
    }
    const int g = face_group ? face_group(k) : -1;
    if (g != prev_group && g >= 0) {
      const char* name = group_name ? group_name(g) : nullptr;
      if (name != nullptr)
        check(std::fprintf(file, "g %s\n", name));
      else
        check(std::fprintf(file, "g\n"));
    }
    // Updated even when g is -1 and nothing was written, so groups 2, -1, 2 write the line for 2
    // twice.
    prev_group = g;
    const int o = face_object ? face_object(k) : -1;
    if (o != prev_object && o >= 0) {
      const char* name = object_name ? object_name(o) : nullptr;
      if (name != nullptr) check(std::fprintf(file, "o %s\n", name));
    }
    prev_object = o;

    const int n = face_size(k);
    if (n >= 3) {
      check(std::fputs("f ", file));
      for (int i = 0; i < n; ++i) {
        const int v = face_vertex(k, i) + 1;
        const int t = face_uv_index ? face_uv_index(k, i) : -1;
        const int nn = (num_normals > 0 && face_normal_index) ? face_normal_index(k, i) : -1;
        if (t >= 0 && nn >= 0)
          check(std::fprintf(file, " %d/%d/%d", v, t + 1, nn + 1));
        else if (t >= 0)
          check(std::fprintf(file, " %d/%d", v, t + 1));
        else if (nn >= 0)
          check(std::fprintf(file, " %d//%d", v, nn + 1));
        else
          check(std::fprintf(file, " %d", v));
      }
      check(std::fputs("\n", file));
    }
    write_headers_at(k + 1);
  }
  ok = ok && std::fflush(file) == 0 && !std::ferror(file);
  // fclose stands first in the condition so that it runs even after an earlier failure.
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) Message::print_error("Error writing %s\n", file_name.c_str());
  return ok;
}

}  // namespace Nomo
