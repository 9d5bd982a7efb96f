// Mesh files and mesh exchange through the exporter and importer exports:
// ASCII STL and native saves, saves that fail without harming the target,
// and a caller's mesh structure reached through mesh-dx callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Unit_QGM_Mesh_Basic.h"
#include "api_test_support.h"
#include "lumetracore.h"
#include "lumetracore_impl_mesh.h"

namespace {

namespace fs = std::filesystem;

using apitest::Handle;
using apitest::LastText;

// Drives mesh saving, loading and mesh-dx exchange through the exports and compares the outcome
// with known counts, texts and result codes. Each test opens a session, one context with an
// importer and an exporter made from it, and passes its meshes or caller structures through these
// two. Successful saves and exports are mostly read back by the importer and judged by counts and
// volume. Refusals are judged by their code, often also by the last text kept on the object that
// was called, and by what must stay unchanged. Some tests reach behind a handle to the basic mesh,
// to delete a face or add an unused node.
struct Session {
  Session() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshexporter(context.h, &exporter.h), 0);
  }
  Handle context, importer, exporter;
};

// The defaulted comparison includes the volume and is exact, so it suits only meshes that should
// agree to the last bit. Where rounding may differ, the tests compare field by field with a
// tolerance for the volume.
struct ExportedCounts {
  uint32_t vertices = 0, edges = 0, faces = 0;
  float volume = 0;
  bool operator==(const ExportedCounts&) const = default;
};

// A failing export marks the test as failed but does not end it, so the caller still gets a value
// to compare.
ExportedCounts ExportedCountsOf(void* mesh) {
  ExportedCounts c;
  EXPECT_EQ(lumetracore_mesh_getvertexcount(mesh, &c.vertices), 0);
  EXPECT_EQ(lumetracore_mesh_getedgecount(mesh, &c.edges), 0);
  EXPECT_EQ(lumetracore_mesh_getfacecount(mesh, &c.faces), 0);
  EXPECT_EQ(lumetracore_mesh_volume(mesh, &c.volume), 0);
  return c;
}

// Binary mode keeps CR LF pairs and zero bytes as they are on disk. A file that cannot be opened
// reads as an empty string.
std::string Content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Clears what an earlier run left behind, so that a listing of the folder shows only what this
// test put there. Each test needs a name of its own, or it would wipe another's files.
fs::path FreshFolder(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// The cube 0..2 as 8 vertices and 12 outward triangles.
void MakeCube(void* context, Handle& mesh) {
  // Corners 0 to 3 go round the floor at z = 0, and 4 to 7 stand directly above them in the same
  // order.
  const float v[24] = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0, 0, 0, 2, 2, 0, 2, 2, 2, 2, 0, 2, 2};
  // Two triangles per side: floor, top, then the four walls. The winding decides which way is out:
  // 0, 2, 1 runs clockwise seen from above, so its normal points down, away from the solid.
  const uint32_t t[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                          1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
  // 8 and 12 count vertices and triangles, while 24 and 36 count the values in the arrays. The
  // assertion needs a function returning void, which is why the mesh comes back through a handle;
  // when it fails it leaves only this helper, not the test.
  ASSERT_EQ(lumetracore_context_createmesh(context, &mesh.h, 8, 12, 24, v, 36, t), 0);
}

// The outward unit tetrahedron as loose triangles.
void MakeTetra(void* context, Handle& mesh) {
  // The twelve corners name only four different points. The mesh-dx export test relies on their
  // being merged, as it expects four vertices plus the one it adds.
  const float tetra[36] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                           0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context, &mesh.h, 36, tetra), 0);
}

// Prefix followed by three " -ddd.dddddd" numbers (six decimals), or Prefix alone.
bool IsLine(const std::string& line, const std::string& prefix, bool numbers) {
  // A line shorter than the prefix compares unequal and is turned down here, so the index below
  // starts within the line or at its end.
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  std::size_t p = prefix.size();
  // Without numbers the loop does not run, and the line has to equal the prefix exactly.
  for (int k = 0; numbers && k < 3; ++k) {
    // The bound is tested before the character is read and the index moved on, so a line that
    // breaks off early gives false instead of reading past its end.
    if (p >= line.size() || line[p++] != ' ') return false;
    if (p < line.size() && line[p] == '-') ++p;
    const std::size_t digits = p;
    while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) ++p;
    // At least one digit must stand before the point: " 0.500000" passes and " .500000" does not.
    if (p == digits || p >= line.size() || line[p++] != '.') return false;
    // Exactly six decimals: a seventh would be met where the next number's space, or the end of
    // the line, has to be.
    for (int d = 0; d < 6; ++d)
      if (p >= line.size() || !std::isdigit(static_cast<unsigned char>(line[p++]))) return false;
  }
  // Anything left after the last expected character, even a trailing space, makes the line wrong.
  return p == line.size();
}

// Turns an export handle into the basic mesh behind it; the cast checks that the handle belongs to
// a mesh instance. The result is a reference, so a change made through it is seen by the exports
// called afterwards with the same handle.
TQGM_BasicMesh& BasicOf(void* handle) {
  auto* instance = dynamic_cast<TLumetraCoreMesh*>(FindLiveInstance(handle));
  EXPECT_NE(instance, nullptr);
  return *instance->Mesh().GetBasicMesh();
}

}  // namespace

TEST(LumetraCoreMeshExporter, CubeSavesAsAsciiSTLAndLoadsBack) {
  Session s;
  Handle cube;
  MakeCube(s.context.h, cube);
  const fs::path path = FreshFolder("export_cube") / "cube.stl";
  ASSERT_EQ(lumetracore_meshexporter_savestl(s.exporter.h, cube.h, path.c_str()), 0) << LastText(s.exporter.h);

  std::vector<std::string> lines;
  const std::string text = Content(path);
  // The header has no step because the body moves p past each line end. A lone LF does not split a
  // line; it stays inside and fails the pattern check further down.
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t end = text.find("\r\n", p);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    lines.push_back(text.substr(p, end - p));
    p = end + 2;
  }
  // Each of the 12 triangles takes seven lines, which makes 84, and the opening and closing lines
  // add two.
  ASSERT_EQ(lines.size(), 2u + 84u);
  EXPECT_EQ(lines.front(), "solid mesh");
  EXPECT_EQ(lines.back(), "endsolid mesh lumetra-exact");
  const std::pair<const char*, bool> facet[7] = {{" facet normal", true}, {"  outer loop", false},
                                                 {"   vertex", true},      {"   vertex", true},
                                                 {"   vertex", true},      {"  endloop", false},
                                                 {" endfacet", false}};
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const auto& [prefix, numbers] = facet[(i - 1) % 7];
    EXPECT_TRUE(IsLine(lines[i], prefix, numbers)) << "line " << i << ": " << lines[i];
  }

  Handle loaded;
  ASSERT_EQ(lumetracore_meshimporter_loadstl(s.importer.h, &loaded.h, path.c_str()), 0);
  const ExportedCounts c = ExportedCountsOf(loaded.h);
  // The file holds 36 separate corners, so 8 vertices show that loading merges equal ones. 8 - 18
  // + 12 = 2 is what a closed surface without holes must give.
  EXPECT_EQ(c.vertices, 8u);
  EXPECT_EQ(c.edges, 18u);
  EXPECT_EQ(c.faces, 12u);
  EXPECT_FLOAT_EQ(c.volume, ExportedCountsOf(cube.h).volume);
  EXPECT_FLOAT_EQ(c.volume, 8.0f);
}

TEST(LumetraCoreMeshExporter, NativeSaveOfTheBunnyKeepsItsCounts) {
  Session s;
  Handle bunny, loaded;
  const std::string sample = std::string(TEST_DATA_DIR) + "/bunny.stl";
  ASSERT_EQ(lumetracore_meshimporter_loadstl(s.importer.h, &bunny.h, sample.c_str()), 0);
  const fs::path path = FreshFolder("export_bunny") / "bunny.qcm";
  ASSERT_EQ(lumetracore_meshexporter_saveqcm(s.exporter.h, bunny.h, path.c_str()), 0) << LastText(s.exporter.h);
  ASSERT_EQ(lumetracore_meshimporter_loadqcm(s.importer.h, &loaded.h, path.c_str()), 0) << LastText(s.importer.h);
  const ExportedCounts before = ExportedCountsOf(bunny.h), after = ExportedCountsOf(loaded.h);
  EXPECT_EQ(after.vertices, before.vertices);
  EXPECT_EQ(after.edges, before.edges);
  EXPECT_EQ(after.faces, before.faces);
  // The tolerance is relative, a thousandth of the volume before saving, while the counts above
  // must match exactly.
  EXPECT_NEAR(after.volume, before.volume, 1e-3 * before.volume);
}

TEST(LumetraCoreMeshExporter, FailedSaveLeavesTheTargetAsItWas) {
  Session s;
  Handle refused, cube;
  MakeTetra(s.context.h, refused);
  BasicOf(refused.h).GetFace(2)->edge0 = QGM_DeletedEdge();  // the writers' mesh manager refuses deleted faces
  MakeCube(s.context.h, cube);
  const fs::path folder = FreshFolder("export_failing");
  const fs::path target = folder / "part.stl";
  // A folder that already bears the name of a target, so that no file can be created there.
  fs::create_directory(folder / "taken.stl");
  struct Case {
    const char* name;
    LumetraCoreResult (*save)(void*, void*, const char*);
    void* mesh;
    fs::path path;
    std::string text;
  };
  const Case cases[] = {
      {"ASCII STL, refused mesh", lumetracore_meshexporter_savestl, refused.h, target,
       "MeshManager does not allow NULL Faces!"},
      {"native, refused mesh", lumetracore_meshexporter_saveqcm, refused.h, target,
       "MeshManager does not allow NULL Faces!"},
      {"missing folder", lumetracore_meshexporter_savestl, cube.h, folder / "missing" / "part.stl",
       "Unable to create file \"" + (folder / "missing" / "part.stl").string() + "\""},
      {"a folder in the way", lumetracore_meshexporter_saveqcm, cube.h, folder / "taken.stl",
       "Unable to create file \"" + (folder / "taken.stl").string() + "\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    { std::ofstream(target, std::ios::binary) << "precious\0bytes"; }
    // The stream above lived in its own block and is closed by now, so its bytes have reached the
    // file before they are read back.
    const std::string before = Content(target);
    EXPECT_EQ(k.save(s.exporter.h, k.mesh, k.path.c_str()), 6);
    EXPECT_EQ(LastText(s.exporter.h), k.text);
    // The last two cases save to other paths, yet this file must stay untouched there as well.
    EXPECT_EQ(Content(target), before);
    // The listing would reveal a half-written or temporary file left by the failed save. It is
    // sorted because a directory iterator promises no order.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"part.stl", "taken.stl"}));
  }
  // The same target takes a sound mesh afterwards.
  EXPECT_EQ(lumetracore_meshexporter_savestl(s.exporter.h, cube.h, target.c_str()), 0);
  // Ten characters of text and the CR LF: enough to show that the old content has been replaced.
  EXPECT_EQ(Content(target).substr(0, 12), "solid mesh\r\n");
}

TEST(LumetraCoreMeshExporter, ArgumentsAreCheckedInOrder) {
  Session s;
  Handle cube;
  MakeCube(s.context.h, cube);
  // An all-zero record would itself be refused with 12, as the mesh-dx test of records shows. The
  // 3s and 4s expected below therefore also prove that handles and outputs are checked before the
  // record is.
  LumetraCore_MeshDX record{};
  for (auto save : {lumetracore_meshexporter_savestl, lumetracore_meshexporter_saveqcm}) {
    // Mesh and path are both null, and the mesh's 4 comes first; the path's 3 appears only once
    // the mesh is good.
    EXPECT_EQ(save(s.exporter.h, nullptr, nullptr), 4);
    EXPECT_EQ(save(s.exporter.h, s.context.h, "a"), 4);
    EXPECT_EQ(save(s.exporter.h, cube.h, nullptr), 3);
    EXPECT_EQ(save(nullptr, cube.h, "a"), 3);
    // The importer is a live instance but of the wrong kind, which gives 4, whereas a null
    // exporter gives 3.
    EXPECT_EQ(save(s.importer.h, cube.h, "a"), 4);
  }
  EXPECT_EQ(lumetracore_meshexporter_converttomeshdx(s.exporter.h, nullptr, &record), 4);
  EXPECT_EQ(lumetracore_meshexporter_converttomeshdx(nullptr, cube.h, &record), 3);
  EXPECT_EQ(lumetracore_meshexporter_converttomeshdx(s.importer.h, cube.h, &record), 4);
  void* mesh = nullptr;
  EXPECT_EQ(lumetracore_meshimporter_convertfrommeshdx(s.importer.h, nullptr, &record), 3);
  EXPECT_EQ(lumetracore_meshimporter_convertfrommeshdx(nullptr, &mesh, &record), 3);
  EXPECT_EQ(lumetracore_meshimporter_convertfrommeshdx(s.exporter.h, &mesh, &record), 4);
  // None of the refused calls may leave a handle behind.
  EXPECT_EQ(mesh, nullptr);
}

// ---------------------------------------------------------------------------
// Mesh-dx: a caller's mesh structure. The record comes first, so a callback
// finds its client from the record address it receives.

namespace {

// A mesh kept in two plain arrays behind the callback table. Each callback does its work first and
// then asks Fails for its answer, so one string picks the step that reports an error. The lambdas
// capture nothing, which lets them become plain function pointers; whatever they need they reach
// through the record.
struct Client {
  LumetraCore_MeshDX record{};
  LumetraCore_MeshDXTable table{};
  std::vector<float> positions;   // three per vertex
  std::vector<int32_t> triangles;  // three per triangle
  int32_t vertexCountAnswer = -2;  // -2: the real count
  const char* failing = "";        // the callback that answers 1

  Client() {
    // A new client is a valid one, so a test only has to spoil the field it is about.
    record.nSignature = LUMETRACORE_MESHDX_SIGNATURE | LUMETRACORE_MESHDX_CAPABILITY;
    // The callbacks never read this pointer, but a record in which it is null is refused.
    record.pHandle = this;
    record.pTable = &table;
    table.nVersion = LUMETRACORE_MESHDX_VERSION;
    table.pGetVertexCount = [](void* r, int32_t* n) {
      Client& c = Of(r);
      *n = c.vertexCountAnswer != -2 ? c.vertexCountAnswer : static_cast<int32_t>(c.positions.size() / 3);
      return c.Fails("vertex count");
    };
    table.pGetTriangleCount = [](void* r, int32_t* n) {
      *n = static_cast<int32_t>(Of(r).triangles.size() / 3);
      return Of(r).Fails("face count");
    };
    table.pGetVertexPosition = [](void* r, int32_t i, float* p) {
      Client& c = Of(r);
      // The index is widened before it is multiplied, so that a large one cannot overflow 32 bits,
      // and at() throws instead of reading outside the array.
      for (int k = 0; k < 3; ++k) p[k] = c.positions.at(3 * static_cast<std::size_t>(i) + k);
      return c.Fails("vertex position");
    };
    table.pGetTriangle = [](void* r, int32_t i, int32_t* v) {
      Client& c = Of(r);
      for (int k = 0; k < 3; ++k) v[k] = c.triangles.at(3 * static_cast<std::size_t>(i) + k);
      return c.Fails("triangle");
    };
    table.pAddVertex = [](void* r, int32_t* index) {
      Client& c = Of(r);
      *index = static_cast<int32_t>(c.positions.size() / 3);
      // The new vertex starts at the origin and gets its place by a separate call. Its index was
      // taken before the array grew: with four vertices stored, the new one is number 4.
      c.positions.insert(c.positions.end(), {0, 0, 0});
      return c.Fails("add vertex");
    };
    table.pSetVertexPosition = [](void* r, int32_t i, const float* p) {
      Client& c = Of(r);
      for (int k = 0; k < 3; ++k) c.positions.at(3 * static_cast<std::size_t>(i) + k) = p[k];
      return c.Fails("set position");
    };
    table.pAddTriangle = [](void* r, int32_t a, int32_t b, int32_t t, int32_t* index) {
      Client& c = Of(r);
      *index = static_cast<int32_t>(c.triangles.size() / 3);
      // As with vertices, the index handed back is the count before this insertion.
      c.triangles.insert(c.triangles.end(), {a, b, t});
      return c.Fails("add triangle");
    };
  }
  // A copy would carry a handle and a table pointer that still lead into the first object.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  static Client& Of(void* record) { return *static_cast<Client*>(record); }
  // Compares the text, so a test must spell the step exactly as the callback does; a misspelt name
  // makes nothing fail. The empty default matches no step.
  int32_t Fails(const char* step) const { return std::string(failing) == step ? 1 : 0; }
};

// Two triangles sharing the edge (1,0,0)-(0,1,0), given as six separate vertices.
void FillTwoTriangles(Client& c) {
  // Vertices 3 and 5 repeat the places of 1 and 2, so an importer that merges equal corners ends
  // up with four vertices.
  c.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  c.triangles = {0, 1, 2, 3, 4, 5};
}

}  // namespace

TEST(LumetraCoreMeshDX, RecordsAreCheckedBeforeAnyCallback) {
  Session s;
  Handle cube;
  MakeCube(s.context.h, cube);
  struct Case {
    const char* name;
    uint32_t signature;
    uint32_t version;
    bool handle, table;
  };
  // The accepted signature. Each case departs from a good record in one point only, so the refusal
  // can be traced to that point.
  const uint32_t good = LUMETRACORE_MESHDX_SIGNATURE | LUMETRACORE_MESHDX_CAPABILITY;
  const Case cases[] = {
      {"top byte 0x5B", 0x5B000000u | LUMETRACORE_MESHDX_CAPABILITY, 0x3002, true, true},
      {"capability 1 alone", LUMETRACORE_MESHDX_SIGNATURE | 1u, 0x3002, true, true},
      {"version 3.1", good, 0x3001, true, true},
      {"version 4.2", good, 0x4002, true, true},
      {"no table", good, 0x3002, true, false},
      {"null handle", good, 0x3002, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c;
    FillTwoTriangles(c);
    c.record.nSignature = k.signature;
    c.table.nVersion = k.version;
    if (!k.handle) c.record.pHandle = nullptr;
    if (!k.table) c.record.pTable = nullptr;
    c.failing = "vertex count";  // any callback reached would fail differently
    void* mesh = nullptr;
    // 12 is the answer for a bad record. Had the failing callback been reached, the answer would
    // be 6, so the code also tells that no callback ran.
    EXPECT_EQ(lumetracore_meshimporter_convertfrommeshdx(s.importer.h, &mesh, &c.record), 12);
    EXPECT_EQ(mesh, nullptr);
    const std::size_t before = c.positions.size();
    EXPECT_EQ(lumetracore_meshexporter_converttomeshdx(s.exporter.h, cube.h, &c.record), 12);
    // The export must not have added a single vertex to the caller's structure before it refused
    // the record.
    EXPECT_EQ(c.positions.size(), before);
  }
  void* mesh = nullptr;
  EXPECT_EQ(lumetracore_meshimporter_convertfrommeshdx(s.importer.h, &mesh, nullptr), 12);
  EXPECT_EQ(lumetracore_meshexporter_converttomeshdx(s.exporter.h, cube.h, nullptr), 12);

  // 0x5A, flag 2 (other flags allowed), version 3.2 and later minors pass.
  Client c;
  FillTwoTriangles(c);
  c.record.nSignature |= LUMETRACORE_MESHDX_WRITEACCESS;
  c.table.nVersion = 0x3FFF;
  Handle imported;
  EXPECT_EQ(lumetracore_meshimporter_convertfrommeshdx(s.importer.h, &imported.h, &c.record), 0);
}

TEST(LumetraCoreMeshDX, ImportMergesCornersAndDropsCollapsedTriangles) {
  Session s;
  struct Case {
    const char* name;
    std::vector<float> positions;
    std::vector<int32_t> triangles;
    uint32_t vertices, faces;
  };
  // In the second case the triangle 1, 1, 1 has no area and is dropped, leaving one face. The
  // third shows that a structure without vertices is no error and gives an empty mesh.
  const Case cases[] = {
      {"shared edge as six vertices", {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 3, 4, 5}, 4, 2},
      {"equal indices", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 1, 1, 1}, 3, 1},
      {"no vertices", {}, {}, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c;
    c.positions = k.positions;
    c.triangles = k.triangles;
    Handle mesh;
    ASSERT_EQ(lumetracore_meshimporter_convertfrommeshdx(s.importer.h, &mesh.h, &c.record), 0)
        << LastText(s.importer.h);
    const ExportedCounts got = ExportedCountsOf(mesh.h);
    EXPECT_EQ(got.vertices, k.vertices);
    EXPECT_EQ(got.faces, k.faces);
  }
}

TEST(LumetraCoreMeshDX, BadCallerDataIsRefusedWithItsText) {
  Session s;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> positions;
    std::vector<int32_t> triangles;
    int32_t vertexCount;  // -2: the real count
    const char* failing;
    const char* text;
  };
  // Valid indices run from 0 to 5, which makes 7 and -1 in the first two cases fall outside on
  // either side.
  const std::vector<float> six = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const Case cases[] = {
      {"index 7 of 6 vertices", six, {0, 1, 2, 3, 4, 7}, -2, "",
       "Triangle vertex index out of range in mesh-dx interface"},
      {"negative index", six, {0, 1, -1}, -2, "", "Triangle vertex index out of range in mesh-dx interface"},
      {"count -1", six, {0, 1, 2}, -1, "", "Invalid vertex count from mesh-dx interface"},
      {"NaN position", {0, 0, 0, 1, nan, 0, 0, 1, 0}, {0, 1, 2}, -2, "",
       "Non-finite vertex position from mesh-dx interface"},
      {"infinite position", {0, 0, 0, 1, 0, 0, 0, 1, -INFINITY}, {0, 1, 2}, -2, "",
       "Non-finite vertex position from mesh-dx interface"},
      {"vertex count fails", six, {0, 1, 2}, -2, "vertex count", "Error reading vertex count from mesh-dx interface"},
      {"position fails", six, {0, 1, 2}, -2, "vertex position",
       "Error reading vertex position from mesh-dx interface"},
      {"face count fails", six, {0, 1, 2}, -2, "face count", "Error reading face count from mesh-dx interface"},
      {"triangle fails", six, {0, 1, 2}, -2, "triangle", "Error reading triangle from mesh-dx interface"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c;
    c.positions = k.positions;
    c.triangles = k.triangles;
    c.vertexCountAnswer = k.vertexCount;
    c.failing = k.failing;
    void* mesh = nullptr;
    // Data errors give 6, unlike the 12 of a bad record, and no mesh is handed out even when the
    // fault shows only after some vertices have been read.
    EXPECT_EQ(lumetracore_meshimporter_convertfrommeshdx(s.importer.h, &mesh, &c.record), 6);
    EXPECT_EQ(mesh, nullptr);
    EXPECT_EQ(LastText(s.importer.h), k.text);
  }
  // A count far beyond what the caller holds fails at the first missing
  // position (the client's own range check), without reserving for it.
  Client c;
  c.positions = six;
  c.triangles = {0, 1, 2};
  c.vertexCountAnswer = std::numeric_limits<int32_t>::max();
  // Replaces the callback whose at() would throw with one that answers 1. Six vertices are 18
  // floats, so index 6 gives 18 >= 18 and stops the import there, although 2147483647 vertices
  // were announced.
  c.table.pGetVertexPosition = [](void* r, int32_t i, float* p) {
    Client& client = Client::Of(r);
    if (3 * static_cast<std::size_t>(i) >= client.positions.size()) return 1;
    for (int k = 0; k < 3; ++k) p[k] = client.positions[3 * static_cast<std::size_t>(i) + k];
    return 0;
  };
  void* mesh = nullptr;
  EXPECT_EQ(lumetracore_meshimporter_convertfrommeshdx(s.importer.h, &mesh, &c.record), 6);
  EXPECT_EQ(LastText(s.importer.h), "Error reading vertex position from mesh-dx interface");
}

TEST(LumetraCoreMeshDX, ExportGivesEveryNodeAndValidFace) {
  Session s;
  Handle tetra;
  MakeTetra(s.context.h, tetra);
  TQGM_BasicMesh& basic = BasicOf(tetra.h);
  // A node that no face uses, added after the tetrahedron's four.
  TQGM_Node* unused = basic.AddNode();
  unused->x = 5;
  unused->y = 6;
  unused->z = 7;

  Client c;
  ASSERT_EQ(lumetracore_meshexporter_converttomeshdx(s.exporter.h, tetra.h, &c.record), 0) << LastText(s.exporter.h);
  // Five nodes with three floats each. The unused one must be among them, and as it was added last
  // its position is expected at the end.
  ASSERT_EQ(c.positions.size(), 15u);
  EXPECT_EQ(std::vector<float>(c.positions.end() - 3, c.positions.end()), (std::vector<float>{5, 6, 7}));
  ASSERT_EQ(c.triangles.size(), 12u);
  // k / 3 picks the face and k % 3 its corner, so k = 7 is corner 1 of face 2. Positions are
  // compared, not indices, which also fixes the order of faces and corners.
  for (std::size_t k = 0; k < 12; ++k) {
    const TQGM_Node* node = QGM_GetFaceNodes(basic.GetFace(static_cast<int32_t>(k / 3)))[k % 3];
    const float* p = &c.positions[3 * static_cast<std::size_t>(c.triangles[k])];
    EXPECT_EQ(std::vector<float>(p, p + 3), (std::vector<float>{node->x, node->y, node->z}));
  }

  // Read back through the same structure: the same solid (the unused vertex drops out).
  Handle back;
  ASSERT_EQ(lumetracore_meshimporter_convertfrommeshdx(s.importer.h, &back.h, &c.record), 0);
  ExportedCounts expected = ExportedCountsOf(tetra.h);
  expected.vertices -= 1;
  // This comparison is exact, volume included.
  EXPECT_EQ(ExportedCountsOf(back.h), expected);

  // Deleted faces give no triangle.
  basic.GetFace(0)->edge0 = QGM_DeletedEdge();
  // A fresh client, because the callbacks append and the first one still holds the whole solid.
  Client partial;
  ASSERT_EQ(lumetracore_meshexporter_converttomeshdx(s.exporter.h, tetra.h, &partial.record), 0);
  // Three of the four faces remain, with three indices each.
  EXPECT_EQ(partial.triangles.size(), 9u);
}

TEST(LumetraCoreMeshDX, FailingExportCallbacksStopWithTheirText) {
  Session s;
  Handle tetra;
  MakeTetra(s.context.h, tetra);
  // The left names are those the client's callbacks pass to Fails, the right ones the text the
  // exporter must keep.
  const std::pair<const char*, const char*> cases[] = {
      {"add vertex", "Error adding mesh-dx vertex"},
      {"set position", "Error setting mesh-dx vertex position"},
      {"add triangle", "Error adding mesh-dx triangle"},
  };
  for (const auto& [failing, text] : cases) {
    SCOPED_TRACE(failing);
    Client c;
    c.failing = failing;
    // A callback stores its data before it reports the failure, so the client may be partly filled
    // by now; only the code and the text are checked.
    EXPECT_EQ(lumetracore_meshexporter_converttomeshdx(s.exporter.h, tetra.h, &c.record), 6);
    EXPECT_EQ(LastText(s.exporter.h), text);
  }
}
