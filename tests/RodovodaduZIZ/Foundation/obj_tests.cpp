/*
 * Tests reading and writing of OBJ files, both through MeshTopology and through the callbacks of
 * ObjReader. Inputs are sample meshes or generated text put into a TempFile, and a Capture
 * collects the error messages for comparison. Where results must not depend on how the file is
 * split up, a Transcript turns the callbacks into lines of text, and readings with other block
 * sizes, thread counts and callback kinds are compared with a reference reading. The write tests
 * go the other way, from mesh to file and back to a second mesh. Tests that change the OpenMP
 * thread count save the old one first and set it again afterwards.
 */
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <fstream>
#include <sstream>

#include "Mesh/mesh_topology.h"
#include "Mesh/obj_reader.h"
#include "capture.h"
#include "mesh_fixtures.h"

using namespace foundation_test;
using Nomo::MeshTopology;

namespace {

// Owns a file on disk for as long as the object lives; the destructor deletes it, so the path must
// not be used after that.
class TempFile {
 public:
  explicit TempFile(const std::string& contents = "") {
    // mkstemp overwrites the X characters in place, so the name has to be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/nomo_obj_XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    _path = name;
    // The temporary stream is flushed and closed at the end of this statement, so the bytes are on
    // disk when the constructor returns. Binary mode keeps "\r\n" as given.
    std::ofstream(_path, std::ios::binary) << contents;
  }
  ~TempFile() { std::remove(_path.c_str()); }
  const std::string& path() const { return _path; }
  // Opens the file anew on each call and so returns what is on disk now, including what a mesh has
  // written there since.
  std::string contents() const {
    std::ifstream in(_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string _path;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(ObjFiles, SamplesReadWithFileCounts) {
  for (const char* name : {"bunny.obj", "fandisk.obj", "torus-quad.obj", "cube-quad.obj", "double-torus.obj"}) {
    MeshTopology m = read_sample(name);
    // A separate reader supplies the expected vertex count and corner lists, so an error in the
    // mesh reader does not cancel itself out.
    auto plain = testsupport::read_obj(testsupport::data_path(name));
    EXPECT_EQ(m.num_vertices(), static_cast<int>(plain.vertices.size())) << name;
    ASSERT_EQ(m.num_faces(), static_cast<int>(plain.faces.size())) << name;
    for (int f = 0; f < m.num_faces(); ++f) ASSERT_EQ(m.face(f), plain.faces[f]) << name << " face " << f;
    EXPECT_TRUE(m.vertex_neighbours_up_to_date());
  }
  MeshTopology quads = read_sample("cube-quad.obj");
  EXPECT_EQ(quads.num_faces(), 6);
  // At a cube corner the three faces close into one ring, which makes exactly one closed fan at
  // each of the 8 vertices.
  for (int v = 0; v < 8; ++v) EXPECT_EQ(quads.num_closed_fans(v), 1);
}

TEST(ObjFiles, WindowsLineEndsReadLikePlainOnes) {
  std::string text = slurp(testsupport::data_path("cube-quad.obj"));
  std::string crlf;
  for (char c : text) {
    // Puts a carriage return before each newline, so "a\nb" becomes "a\r\nb" and the rest of the
    // text stays the same.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  TempFile file(crlf);
  MeshTopology a = read_sample("cube-quad.obj"), b;
  ASSERT_TRUE(b.read(file.path()));
  EXPECT_EQ(a.faces(), b.faces());
  for (int v = 0; v < a.num_vertices(); ++v) EXPECT_EQ(a.vertex(v), b.vertex(v));
}

TEST(ObjFiles, FaceCornerFormsAndLineKinds) {
  TempFile file(
      "mtllib a.mtl\n"
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\nv 3 3 0\nv 4 4 0\nv 5 5 5\nv 6 6 6\n"
      "vt 0 0\nvt 1 0 0\nvt 0 1\nvt 1\nvt 0.5 0.5\nvt 0 0\nvt 0 0\nvt 0 0\n"
      "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
      "# a 0.25\n# a 2\n# comment\n\n"
      "usemtl Texture_3\n"
      "g body\ns 1\no thing\n"
      "f 1/2/3 4/5/6 7/8/9\n"
      "f 1//3 2//4 3//5\n"
      "s off\ng\n"
      "f 1 2/2 3\n"
      "  f 1 2 3 4 5  \n"
      "g body\n"
      "f 5 6 7\n");
  Capture capture;
  MeshTopology m;
  ASSERT_TRUE(m.read(file.path()));
  // "vt 1" lacks its second coordinate. It is reported, but the read goes on and still returns
  // true.
  EXPECT_NE(capture.text().find("Error reading uvs <vt 1>\n"), std::string::npos);
  ASSERT_EQ(m.num_faces(), 5);
  // The refused line keeps its place as (-1, -1), so all 8 vt lines count and later faces can go
  // on numbering uvs by line.
  EXPECT_EQ(m.num_uvs(), 8);
  EXPECT_EQ(m.uvs()[3], Nomo::GePoint2<float>(-1, -1));
  // Numbers in the file start at 1 and stored indices at 0: the corner 4/5/6 becomes vertex 3, uv
  // 4 and normal 5.
  EXPECT_EQ(m.face(0), (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(m.uv_indices()[0], (std::vector<int>{1, 4, 7}));
  EXPECT_EQ(m.normal_indices()[0], (std::vector<int>{2, 5, 8}));
  EXPECT_EQ(m.normal_indices()[1], (std::vector<int>{2, 3, 4}));
  // A face written as 1//3 has normals only, and its missing uvs are stored as -1 for each corner.
  EXPECT_EQ(m.uv_indices()[1], (std::vector<int>{-1, -1, -1}));
  // In "f 1 2/2 3" only the middle corner names a uv. A face keeps uvs only when all its corners
  // have them, so that one is dropped too.
  EXPECT_EQ(m.uv_indices()[2], (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(m.normal_indices()[2], (std::vector<int>{-1, -1, -1}));
  // This face line has blanks before and after it; neither may hide the line or add a corner.
  EXPECT_EQ(m.face_size(3), 5);
  // A smoothing group is stored as its number minus one, so "s 1" gives 0. "s off" has the value
  // -2, apart from the -1 of faces that come before any s line.
  EXPECT_EQ(m.face_smoothing_group(0), 0);
  EXPECT_EQ(m.face_smoothing_group(2), -2);
  // A bare "g" makes a group with an empty name. The second "g body" finds the first one again, so
  // face 4 is back in group 0 and no third name appears.
  EXPECT_EQ(m.group_names(), (std::vector<std::string>{"body", ""}));
  EXPECT_EQ(m.face_group(0), 0);
  EXPECT_EQ(m.face_group(2), 1);
  EXPECT_EQ(m.face_group(4), 0);
  EXPECT_EQ(m.object_names(), std::vector<std::string>{"thing"});
  EXPECT_EQ(m.face_object(4), 0);
  ASSERT_EQ(m.header_lines().size(), 2u);
  EXPECT_EQ(m.header_lines()[0].text, "mtllib a.mtl");
  EXPECT_EQ(m.header_lines()[1].text, "usemtl Texture_3");
  // The face index of a header line is the number of faces read before it, here none.
  EXPECT_EQ(m.header_lines()[1].face, 0);

  Nomo::ObjReader::LineRecord r;
  // The second argument is the length of the text without its terminator: "# a 0.25" has 8
  // characters.
  EXPECT_TRUE(Nomo::ObjReader::parse_line("# a 0.25", 8, r));
  EXPECT_EQ(r.kind, Nomo::ObjReader::LINE_A_VALUE);
  EXPECT_EQ(r.a_value, 0.25);
  EXPECT_TRUE(Nomo::ObjReader::parse_line("# a 2", 5, r));
  // A number that is not taken as an a value leaves the line a plain comment: parsing still
  // succeeds, but the line yields nothing.
  EXPECT_EQ(r.kind, Nomo::ObjReader::LINE_NOTHING);
  EXPECT_TRUE(Nomo::ObjReader::parse_line("usemtl Texture_12", 17, r));
  EXPECT_EQ(r.texture, 12);
}

TEST(ObjFiles, BadLinesFailTheReadWithTheirMessage) {
  // The body follows the shared head; faces is the number of faces that must remain in the mesh,
  // namely those before the bad line.
  struct Case { std::string body; std::string message; int faces; };
  const std::string head = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n";
  // With this head, vertex 4, uv 2 and normal 2 are the first numbers out of range, and 0 and
  // negative numbers are refused as well. Among the coordinates, 1e39 fits a double but not a
  // float, while 1e400 fits neither.
  const Case cases[] = {
      {"f 1 2 3\nl 1 2\nf 1 2 3\n", "Unrecognized l 1 2\nError in line 7:<l 1 2>\n", 1},
      {"f -1 -2 -3\n", "Error reading face <f -1 -2 -3>\n", 0},
      {"f 0 1 2\n", "Error reading face <f 0 1 2>\n", 0},
      {"f 1 2 4\n", "Error reading face <f 1 2 4>\n", 0},
      {"f 1/2 2/1 3/1\n", "Error reading face <f 1/2 2/1 3/1>\n", 0},
      {"f 1/0 2/1 3/1\n", "Error reading face <f 1/0 2/1 3/1>\n", 0},
      {"f 1//2 2//1 3//1\n", "Error reading face <f 1//2 2//1 3//1>\n", 0},
      {"f 1 2 3x\n", "Error reading face <f 1 2 3x>\n", 0},
      {"f 1 2 99999999999999\n", "Error reading face <f 1 2 99999999999999>\n", 0},
      {"s on\n", "Error reading smoothing group <s on>\n", 0},
      {"v 1 2\n", "Error reading <v 1 2>\n", 0},
      {"v nan 0 0\n", "Error reading <v nan 0 0>\n", 0},
      {"v 1e39 0 0\n", "Error reading <v 1e39 0 0>\n", 0},
      {"vn 0 0\n", "Error reading normal <vn 0 0>\n", 0},
      // The group is the number minus one: the smallest int has none.
      {"f 1 2 3\ns -2147483648\nf 1 2 3\n", "Error reading smoothing group <s -2147483648>\n", 1},
      {"s 99999999999\n", "Error reading smoothing group <s 99999999999>\n", 0},
      // Numbers out of range are refused like any other bad number.
      {"s 2147483648\n", "Error reading smoothing group <s 2147483648>\n", 0},
      {"s -2147483649\n", "Error reading smoothing group <s -2147483649>\n", 0},
      {"f 2147483648 2 3\n", "Error reading face <f 2147483648 2 3>\n", 0},
      {"f 1/4294967297 2/1 3/1\n", "Error reading face <f 1/4294967297 2/1 3/1>\n", 0},
      {"f 1//99999999999 2//1 3//1\n", "Error reading face <f 1//99999999999 2//1 3//1>\n", 0},
      {"f 1 2 3\nf 1 2 2147483647\n", "Error reading face <f 1 2 2147483647>\n", 1},
      {"v 1e400 0 0\n", "Error reading <v 1e400 0 0>\n", 0},
      {"v 0 0 -1e999\n", "Error reading <v 0 0 -1e999>\n", 0},
      {"vn 1e400 0 0\n", "Error reading normal <vn 1e400 0 0>\n", 0},
      // Only the first bad line speaks, however many follow in the block.
      {"f 1 2 3\nl 1 2\nl 3 4\nf 1 2 x\n", "Unrecognized l 1 2\nError in line 7:<l 1 2>\n", 1},
  };
  for (const Case& c : cases) {
    TempFile file(head + c.body);
    Capture capture;
    MeshTopology m;
    EXPECT_FALSE(m.read(file.path())) << c.body;
    // Comparing the whole text also proves that no second message was printed.
    EXPECT_EQ(capture.text(), c.message) << c.body;
    for (auto& l : capture.lines()) EXPECT_EQ(l.first, 8);
    EXPECT_EQ(m.num_faces(), c.faces) << c.body;
    // A failed read still leaves the neighbour lists matching the faces that were kept.
    EXPECT_TRUE(m.vertex_neighbours_up_to_date());
  }
  MeshTopology m;
  EXPECT_FALSE(m.read("/nonexistent/dir/file.obj"));
}

TEST(ObjFiles, SmoothingGroupLimits) {
  TempFile file("v 0 0 0\nv 1 0 0\nv 0 1 0\ns 2147483647\nf 1 2 3\ns -2147483647\nf 1 2 3\n");
  MeshTopology m;
  ASSERT_TRUE(m.read(file.path()));
  // The stored value is the number minus one, so the largest int gives 2147483646 and -2147483647
  // gives the smallest int, the last value that can be stored.
  EXPECT_EQ(m.face_smoothing_group(0), 2147483646);
  // Written as a subtraction because 2147483648 does not fit an int, so the negated literal would
  // have a wider type.
  EXPECT_EQ(m.face_smoothing_group(1), -2147483647 - 1);
}

TEST(ObjFiles, OutOfRangeUvOrTextureNumberIsNotFatal) {
  // A bad uv line is reported and kept as (-1, -1); a texture number that
  // does not fit means no texture.
  TempFile file("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 1e400 0\nvt 0.5 0.5\nusemtl Texture_99999999999\nf 1/2 2/2 3/1\n");
  Capture capture;
  MeshTopology m;
  ASSERT_TRUE(m.read(file.path()));
  EXPECT_EQ(capture.text(), "Error reading uvs <vt 1e400 0>\n");
  ASSERT_EQ(m.num_uvs(), 2);
  EXPECT_EQ(m.uvs()[0], Nomo::GePoint2<float>(-1, -1));
  // The uv numbers 2, 2, 1 become 1, 1, 0. Index 0 points at the placeholder of the bad line and
  // is still a valid reference.
  EXPECT_EQ(m.uv_indices()[0], (std::vector<int>{1, 1, 0}));
  ASSERT_EQ(m.header_lines().size(), 1u);
  Nomo::ObjReader::LineRecord r;
  EXPECT_TRUE(Nomo::ObjReader::parse_line("usemtl Texture_99999999999", 26, r));
  EXPECT_EQ(r.texture, -1);
}

namespace {

// Everything an ObjReader hands to its callbacks, one text line per call;
// runs are written out face by face and vertex by vertex like single lines.
struct Transcript {
  std::vector<std::string> calls;
  std::string messages;

  // The hidden this pointer counts as argument 1, so the format is argument 2 and the values start
  // at 3. The attribute lets the compiler check them against each other.
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Longer texts are cut at 255 characters, the same way in each transcript, so equal calls
    // still give equal lines.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    calls.emplace_back(text);
  }
  // Null uv or normal arrays leave their field empty. A triangle 0 1 2 with neither, in smoothing
  // group, group and object 0, gives "f 0// 1// 2// s0 g0 o0".
  void face(int n, const int* v, const int* t, const int* nn, int s, int g, int o) {
    std::string text = "f";
    for (int i = 0; i < n; ++i)
      text += " " + std::to_string(v[i]) + "/" + (t ? std::to_string(t[i]) : "") + "/" + (nn ? std::to_string(nn[i]) : "");
    add("%s s%d g%d o%d", text.c_str(), s, g, o);
  }
};

// Reads the file once and returns the callbacks in the order they came, then the counts, with the
// printed messages kept separately. The return value of read goes to *result, so a failed read
// still yields its transcript up to the failure.
Transcript transcribe(const std::string& path, std::size_t block_size, bool runs, bool* result) {
  Transcript t;
  Capture capture;
  Nomo::ObjReader reader;
  reader.set_block_size(block_size);
  // %a prints the exact value in hexadecimal, so a difference in the last bit of a coordinate
  // shows up.
  reader.set_vertex_callback([&](const P3& p) { t.add("v %a %a %a", p.x, p.y, p.z); });
  reader.set_normal_callback([&](const Nomo::GeVector3<float>& p) { t.add("vn %a %a %a", p.x, p.y, p.z); });
  reader.set_uv_callback([&](const Nomo::GePoint2<float>& p) { t.add("vt %a %a", p.x, p.y); });
  reader.set_a_value_callback([&](double a) { t.add("a %a", a); });
  reader.set_header_line_callback([&](const std::string& text) { t.add("h %s", text.c_str()); });
  reader.set_face_callback([&](int n, const int* v, const int* uv, const int* nn, int s, int g, int o) {
    t.face(n, v, uv, nn, s, g, o);
  });
  int groups = 0, objects = 0;
  // The returned number is the group index the reader passes on with later faces. Each call gets a
  // new one, even for a repeated name, so a missing or extra call also changes the face lines
  // after it.
  reader.set_group_callback([&](const char* name) { t.add("g %s", name); return groups++; });
  reader.set_object_callback([&](const char* name) { t.add("o %s", name); return objects++; });
  // The run callbacks are added to the single ones. If a reading delivered an element through
  // both, its line would appear twice and the transcripts would differ.
  if (runs) {
    reader.set_vertex_run_callback([&](int count, const P3* p) {
      for (int i = 0; i < count; ++i) t.add("v %a %a %a", p[i].x, p[i].y, p[i].z);
    });
    reader.set_face_run_callback([&](const Nomo::ObjReader::FaceRun& run) {
      for (int i = 0; i < run.count; ++i) {
        // The corners of face i lie from offsets[i] up to offsets[i + 1], so offsets has one entry
        // more than there are faces. With offsets 0, 3, 7 the second face has 7 - 3 = 4 corners.
        const std::size_t b = run.offsets[i];
        // Uvs and normals share the offsets of the vertices but are valid only where the flag of
        // the face is set; otherwise null stands for them, as in the single face callback.
        // Smoothing group, group and object hold for the whole run.
        t.face(static_cast<int>(run.offsets[i + 1] - b), run.vertices + b, run.has_uvs[i] ? run.uvs + b : nullptr,
               run.has_normals[i] ? run.normals + b : nullptr, run.smoothing_group, run.group, run.object);
      }
    });
  }
  *result = reader.read(path);
  // Added as the last call, so the reader's own counters are compared along with the callbacks.
  t.add("counts %d %d %d %d", reader.num_vertices_read(), reader.num_uvs_read(), reader.num_normals_read(),
        reader.num_faces_read());
  t.messages = capture.text();
  return t;
}

// A grid of n x n quads (split into triangles in its second half) with
// every line kind: uvs and normals switched on part way through runs of
// faces (thousands of them for n = 200), groups, objects, smoothing groups,
// header lines, comments, blank lines, a bad uv line.
std::string mixed_file(int n) {
  // n must be at least 4, because the loop below takes remainders by n / 4.
  std::string text = "# mixed\nmtllib m.mtl\n";
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) text += "v " + std::to_string(x) + ".5 " + std::to_string(y) + " 0.125\n";
  // "vt 1" is the bad line, but it still takes number 3, so the faces below may refer to uv 3. One
  // normal line has blanks around it and a Windows line end.
  text += "vt 0 0\nvt 1 0\nvt 1\n\n  vn 0 0 1  \r\nvn 0 1 0\n# a 0.5\n";
  for (int y = 0; y < n; ++y) {
    if (y % (n / 4) == 3) text += "g band" + std::to_string(y % 3) + "\n";
    if (y % (n / 2) == 5) text += "s " + std::to_string(y) + "\n";
    if (y == n * 3 / 4) text += "o second\nusemtl Texture_2\ns off\n";
    for (int x = 0; x < n; ++x) {
      // Corner numbers start at 1 and run around the cell, with n + 1 vertices per row. For n =
      // 60, x = 2, y = 1 they are a = 64, b = 65, c = 126, d = 125.
      const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
      const std::string sa = std::to_string(a), sb = std::to_string(b), sc = std::to_string(c), sd = std::to_string(d);
      // For n = 60, rows 0 to 17 are plain quads and rows 18 to 29 have uvs on all corners but a
      // normal on just one. Rows 30 to 41 switch between normals alone and both, and the rest name
      // a uv on a single corner in every other face.
      if (y < n * 3 / 10)
        text += "f " + sa + " " + sb + " " + sc + " " + sd + "\n";
      else if (y < n / 2)
        text += "f " + sa + "/1 " + sb + "/2 " + sc + "/3/1 " + sd + "/1\n";
      else if (y < n * 7 / 10)
        text += "f " + sa + "//2 " + sb + "//1 " + sc + "//2\nf " + sa + "/3/1 " + sc + "/2/2 " + sd + "/1/1\n";
      else
        text += "f " + sa + " " + sb + "/1 " + sc + "\nf  " + sa + " " + sc + " " + sd + "\n";
    }
  }
  return text;
}

}  // namespace

TEST(ObjFiles, CallbacksDoNotDependOnBlockSizeThreadsOrRuns) {
  // About 170 kB: blocks of 70 000 bytes are parsed in parallel.
  const std::string text = mixed_file(60);
  // The same file cut short by a bad face line, and by a bad vertex line.
  const std::string bad_face = text + "f 1 2 3\nf 1 2 99999\nf 1 2 3\n";
  // The added newline ends whatever line the middle falls in, and the remainder of that line
  // follows the bad one. What is read before the failure is therefore taken from the reference
  // reading and not spelled out here.
  const std::string bad_vertex = text.substr(0, text.size() / 2) + "\nv 1 2 x\n" + text.substr(text.size() / 2);
  for (const std::string* contents : {&text, &bad_face, &bad_vertex}) {
    TempFile file(*contents);
    bool expected_result = false;
    // The reference: the whole file fits in one block and each element comes through its single
    // callback.
    const Transcript expected = transcribe(file.path(), 8000000, false, &expected_result);
    // Compares addresses, not texts: only the intact file may read successfully.
    EXPECT_EQ(expected_result, contents == &text) << expected.messages;
    struct Config { int threads; std::size_t block; bool runs; };
    // Varies one setting at a time as well as together. A block size of 1 is smaller than any
    // line, so lines must be completed beyond the block.
    const Config configs[] = {{1, 8000000, true}, {1, 4096, false}, {1, 4096, true}, {8, 8000000, true},
                              {8, 70000, false}, {8, 70000, true}, {8, 1, true}};
    const int threads = omp_get_max_threads();
    for (const Config& c : configs) {
      omp_set_num_threads(c.threads);
      bool result = false;
      const Transcript got = transcribe(file.path(), c.block, c.runs, &result);
      const std::string label =
          "threads " + std::to_string(c.threads) + " block " + std::to_string(c.block) + (c.runs ? " runs" : "");
      EXPECT_EQ(result, expected_result) << label;
      EXPECT_EQ(got.messages, expected.messages) << label;
      // The sizes must agree first, since the loop below uses the same index in both lists.
      ASSERT_EQ(got.calls.size(), expected.calls.size()) << label;
      for (std::size_t i = 0; i < got.calls.size(); ++i) ASSERT_EQ(got.calls[i], expected.calls[i]) << label << " call " << i;
    }
    omp_set_num_threads(threads);
  }
}

// A UTF-8 byte order mark before the first line is skipped: the file reads
// as without it, whatever the block size, and messages keep its line
// numbers. A cut mark is no mark.
TEST(ObjFiles, ByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string bodies[] = {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "\nmtllib m.mtl\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3",
                                "v 0 0 0\nv 1 0 0\nl 1 2\n", mixed_file(10)};
  for (const std::string& body : bodies) {
    TempFile plain(body), marked(bom + body);
    bool plain_result = false;
    const Transcript expected = transcribe(plain.path(), 8000000, false, &plain_result);
    // Sizes 1 and 3 are no larger than the three-byte mark, so the mark may fill or span whole
    // blocks.
    for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{8000000}})
      for (const bool runs : {false, true}) {
        const std::string label = body.substr(0, 20) + " block " + std::to_string(block) + (runs ? " runs" : "");
        // Starts as the opposite of the expected value, so a result that was not set would be
        // noticed.
        bool result = !plain_result;
        const Transcript got = transcribe(marked.path(), block, runs, &result);
        EXPECT_EQ(result, plain_result) << label;
        EXPECT_EQ(got.messages, expected.messages) << label;
        EXPECT_EQ(got.calls, expected.calls) << label;
      }
  }
  // The temporary file lives until the end of the full expression and so still exists while it is
  // read.
  EXPECT_TRUE(MeshTopology().read(TempFile(bom + bodies[0]).path()));
  Capture capture;
  EXPECT_FALSE(MeshTopology().read(TempFile(bom.substr(0, 2) + bodies[0]).path()));
}

TEST(ObjFiles, MeshFromRunsEqualsMeshFromSingleLines) {
  // The mesh's own reader takes vertex and face runs; built line by line
  // through add_vertex / add_face the mesh must come out the same.
  TempFile file(mixed_file(200));
  MeshTopology runs;
  ASSERT_TRUE(runs.read(file.path()));
  MeshTopology lines;
  // Neighbour upkeep is off while single elements are added, and is switched on again below,
  // before the neighbour lists are compared.
  lines.set_maintain_vertex_neighbours(false);
  Nomo::ObjReader reader;
  reader.set_vertex_callback([&](const P3& p) { lines.add_vertex(p); });
  reader.set_normal_callback([&](const Nomo::GeVector3<float>& p) { lines.add_normal(p); });
  reader.set_uv_callback([&](const Nomo::GePoint2<float>& p) { lines.add_uv(p); });
  // The current face count is the position of the header line, as in the mesh's own reader.
  reader.set_header_line_callback([&](const std::string& text) { lines.add_header_line(text, lines.num_faces()); });
  reader.set_face_callback([&](int n, const int* v, const int* uv, const int* nn, int s, int g, int o) {
    // The callback passes uvs before normals, while add_face takes normals before uvs; the swap is
    // intended.
    lines.add_face(n, v, nn, uv, s, g, o);
  });
  std::map<std::string, int> groups, objects;
  reader.set_group_callback([&](const char* name) {
    // A name seen before keeps its first index. With n = 200, "band0" opens at row 3 and again at
    // row 153, and both must be the same group.
    return groups.count(name) ? groups[name] : (groups[name] = lines.add_group_name(name));
  });
  reader.set_object_callback([&](const char* name) {
    return objects.count(name) ? objects[name] : (objects[name] = lines.add_object_name(name));
  });
  ASSERT_TRUE(reader.read(file.path()));
  lines.set_maintain_vertex_neighbours(true);
  ASSERT_EQ(runs.num_faces(), lines.num_faces());
  EXPECT_EQ(runs.faces(), lines.faces());
  EXPECT_EQ(runs.normal_indices(), lines.normal_indices());
  EXPECT_EQ(runs.uv_indices(), lines.uv_indices());
  for (int f = 0; f < runs.num_faces(); ++f) {
    ASSERT_EQ(runs.face_smoothing_group(f), lines.face_smoothing_group(f)) << f;
    ASSERT_EQ(runs.face_group(f), lines.face_group(f)) << f;
    ASSERT_EQ(runs.face_object(f), lines.face_object(f)) << f;
  }
  EXPECT_EQ(runs.has_face_smoothing_groups(), lines.has_face_smoothing_groups());
  EXPECT_EQ(runs.has_face_objects(), lines.has_face_objects());
  EXPECT_EQ(runs.group_names(), lines.group_names());
  ASSERT_EQ(runs.header_lines().size(), lines.header_lines().size());
  for (std::size_t i = 0; i < runs.header_lines().size(); ++i) {
    EXPECT_EQ(runs.header_lines()[i].text, lines.header_lines()[i].text);
    EXPECT_EQ(runs.header_lines()[i].face, lines.header_lines()[i].face);
  }
  ASSERT_EQ(runs.num_vertices(), lines.num_vertices());
  for (int v = 0; v < runs.num_vertices(); ++v) {
    ASSERT_EQ(runs.vertex(v), lines.vertex(v)) << v;
    ASSERT_EQ(runs.vertex_neighbours(v).size(), lines.vertex_neighbours(v).size()) << v;
  }
}

TEST(ObjFiles, LinesAcrossBlockBoundariesAreReadWhole) {
  // About 2.5 MB of vertex lines with varying lengths, then one face per triple.
  std::string text;
  const int n = 90000;
  // The varying number of digits makes the line lengths differ, so block ends fall at different
  // places within lines.
  for (int i = 0; i < n; ++i) text += "v " + std::to_string(i) + ".125 " + std::to_string(i % 7) + " -" + std::to_string(i % 13) + ".5\n";
  for (int i = 0; i + 2 < n; i += 3) text += "f " + std::to_string(i + 1) + " " + std::to_string(i + 2) + " " + std::to_string(i + 3) + "\n";
  // The bad last line reports its number, which comes out right only if the lines of all earlier
  // blocks were counted: 90000 + 30000 + 1 = 120001.
  text += "l 1 2\n";
  ASSERT_GT(text.size(), 2000000u);
  TempFile file(text);
  Capture capture;
  MeshTopology m;
  EXPECT_FALSE(m.read(file.path()));
  ASSERT_EQ(m.num_vertices(), n);
  EXPECT_EQ(m.num_faces(), n / 3);
  for (int i = 0; i < n; i += 997) {
    // Values such as 89999.125 are exact in a float, so equality is the right test; a number cut
    // at a block end would differ.
    EXPECT_EQ(m.vertex(i).x, float(i) + 0.125f) << i;
    EXPECT_EQ(m.vertex(i).z, -float(i % 13) - 0.5f) << i;
  }
  EXPECT_NE(capture.text().find("Error in line " + std::to_string(n + n / 3 + 1) + ":<l 1 2>\n"), std::string::npos);
}

TEST(ObjFiles, WriteAndReadBackKeepsTheMesh) {
  MeshTopology m = read_sample("fandisk.obj");
  m.add_uv(Nomo::GePoint2<float>(0.25f, 0.5f));
  m.add_normal(Nomo::GeVector3<float>(0, 1, 0));
  m.add_header_line("mtllib x.mtl", 0);
  m.add_header_line("usemtl Untextured", 10);
  const int g0 = m.add_group_name("left"), g1 = m.add_group_name("right");
  const int o0 = m.add_object_name("fandisk");
  for (int f = 0; f < m.num_faces(); ++f) {
    const int uv[3] = {0, 0, 0}, nn[3] = {0, 0, 0};
    // The corners are passed from a temporary copy, so set_face does not read from storage that it
    // may be changing. Faces divisible by 3 get normals and even ones get uvs, so all four
    // combinations are written.
    m.set_face(f, m.face_size(f), std::vector<int>(m.face(f)).data(), f % 3 == 0 ? nn : nullptr,
               f % 2 == 0 ? uv : nullptr, f < 100 ? -1 : (f / 1000), f < 5000 ? g0 : g1, o0);
  }
  m.update_vertex_neighbours();
  // The deleted face keeps its slot, so num_faces() of this mesh stays the same while the file
  // holds one face fewer.
  m.delete_face(7);
  TempFile file;
  ASSERT_TRUE(m.write(file.path(), true, 6));
  MeshTopology back;
  ASSERT_TRUE(back.read(file.path()));
  ASSERT_EQ(back.num_vertices(), m.num_vertices());
  ASSERT_EQ(back.num_faces(), m.num_faces() - 1);
  for (int v = 0; v < m.num_vertices(); ++v)
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(back.vertex(v)[k], m.vertex(v)[k], 1e-6) << v;
  // f walks the slots of the old mesh and g the faces read back. After the skipped slot 7 they
  // differ by one: f = 8 is compared with g = 7.
  for (int f = 0, g = 0; f < m.num_faces(); ++f) {
    if (f == 7) continue;
    ASSERT_EQ(back.face(g), m.face(f)) << f;
    EXPECT_EQ(back.face_smoothing_group(g), m.face_smoothing_group(f)) << f;  // -1 leads: no "s off" line
    EXPECT_EQ(back.group_names()[back.face_group(g)], m.group_names()[m.face_group(f)]);
    EXPECT_EQ(back.face_object(g), 0);
    EXPECT_EQ(back.face_uv_index(g, 0), f % 2 == 0 ? 0 : -1) << f;
    EXPECT_EQ(back.face_normal_index(g, 0), f % 3 == 0 ? 0 : -1) << f;
    ++g;
  }
  ASSERT_EQ(back.header_lines().size(), 2u);
  EXPECT_EQ(back.header_lines()[1].text, "usemtl Untextured");
  EXPECT_EQ(back.header_lines()[1].face, 9);  // one face before it was deleted

  // Written again, the file is identical.
  TempFile again;
  // Two routes to the same file: the mesh that was read back, and a copy of the first mesh with
  // the deleted slot compacted away.
  ASSERT_TRUE(back.write(again.path(), true, 6));
  MeshTopology compacted(m);
  compacted.compact();
  TempFile third;
  ASSERT_TRUE(compacted.write(third.path(), true, 6));
  // Compared as a plain condition, so a failure does not print both files in full.
  EXPECT_TRUE(again.contents() == third.contents());
}

TEST(ObjFiles, DecimalsAndEmptyMesh) {
  MeshTopology m;
  m.add_vertex(P3(1.0f / 3, 2, -0.5f));
  // The header line belongs before face 0. There are no faces, yet it must still be written, after
  // the vertices.
  m.add_header_line("mtllib a.mtl", 0);
  TempFile three;
  ASSERT_TRUE(m.write(three.path(), false, 3));
  EXPECT_EQ(three.contents(), "v 0.333 2.000 -0.500\nmtllib a.mtl\n");
  TempFile six;
  ASSERT_TRUE(m.write(six.path(), false, 6));
  EXPECT_EQ(six.contents(), "v 0.333333 2.000000 -0.500000\nmtllib a.mtl\n");
}

TEST(ObjFiles, WriteFailuresAreReported) {
  Capture capture;
  MeshTopology m = read_sample("cube-quad.obj");
  EXPECT_FALSE(m.write("/nonexistent/dir/out.obj", false, 6));
  EXPECT_EQ(capture.text(), "Error opening /nonexistent/dir/out.obj\n");
  // A full disk: every write fails after the open succeeds.
  if (access("/dev/full", W_OK) == 0) {
    // Small output can wait in a buffer until the file is flushed or closed, so a failure there
    // has to reach the return value too.
    EXPECT_FALSE(m.write("/dev/full", false, 6));
  }
}

TEST(ObjFiles, FacesWithUnnamedGroupOrObjectAreWritten) {
  MeshTopology m = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const int f[3] = {0, 1, 2};
  m.add_face(3, f, nullptr, nullptr, -1, 4, 2);  // no such group or object name
  TempFile file;
  ASSERT_TRUE(m.write(file.path(), false, 6));
  MeshTopology back;
  ASSERT_TRUE(back.read(file.path()));
  EXPECT_EQ(back.num_faces(), 2);
  // The unnamed group comes back as a group with an empty name, numbered 0 because the reader
  // numbers groups as they appear.
  EXPECT_EQ(back.face_group(1), 0);
  EXPECT_EQ(back.group_names(), std::vector<std::string>{""});
}

TEST(ObjFiles, LargeFileReadsTheSameWithOneAndManyThreads) {
  // A 600 x 1000 grid of quads split into 1.2 M triangles.
  const int nx = 600, ny = 1000;
  std::string text;
  // About 60 MB reserved up front, so the string need not be moved again and again while it grows.
  text.reserve(60u << 20);
  char line[96];
  for (int y = 0; y <= ny; ++y)
    for (int x = 0; x <= nx; ++x) {
      std::snprintf(line, sizeof line, "v %d.25 %d.5 %.6f\n", x, y, 0.001 * ((x * 7 + y * 13) % 101));
      text += line;
    }
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      // With 601 vertices per row, the first cell gives "f 1 2 603" and "f 1 603 602": both
      // triangles share the diagonal and turn the same way.
      const int a = y * (nx + 1) + x + 1;
      std::snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", a, a + 1, a + nx + 2, a, a + nx + 2, a + nx + 1);
      text += line;
    }
  TempFile file(text);
  text.clear();
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  MeshTopology one;
  ASSERT_TRUE(one.read(file.path()));
  omp_set_num_threads(8);
  MeshTopology many;
  ASSERT_TRUE(many.read(file.path()));
  // Set back before the comparisons, as a failing ASSERT among them would leave the test early.
  omp_set_num_threads(threads);
  ASSERT_EQ(one.num_faces(), 2 * nx * ny);
  EXPECT_EQ(one.faces(), many.faces());
  // One flag stands in for a check per vertex and ends the loops at the first difference.
  bool same = true;
  for (int v = 0; v < one.num_vertices() && same; ++v) {
    same = one.vertex(v) == many.vertex(v) && one.num_closed_fans(v) == many.num_closed_fans(v) &&
           one.vertex_neighbours(v).size() == many.vertex_neighbours(v).size();
    // Entries are compared by position, so the neighbours must also come in the same order. The
    // sizes were found equal above, which keeps the index valid in both lists.
    for (std::size_t k = 0; same && k < one.vertex_neighbours(v).size(); ++k)
      same = one.vertex_neighbours(v)[k].vertex == many.vertex_neighbours(v)[k].vertex &&
             one.vertex_neighbours(v)[k].face == many.vertex_neighbours(v)[k].face;
  }
  EXPECT_TRUE(same);
}
