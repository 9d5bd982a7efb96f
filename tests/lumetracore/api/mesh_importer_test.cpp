// Mesh files through the importer exports: STL by content, native mesh files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_UniCode.h"
#include "api_test_support.h"
#include "api_test_meshes.h"
#include "lumetracore.h"
#include "lumetracore_impl_mesh.h"

namespace {

using apitest::Handle;
using apitest::LastText;

// The importer is made from the context, so the context is created first. Members are destroyed in
// reverse order, which lets go of the importer handle before the context handle.
struct Importer {
  Importer() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
  }
  Handle context, importer;
};

// The test's own reading of a binary STL: corners welded on their positions
// rounded to 1e-4, triangles on fewer than three points dropped.
struct Reading {
  uint32_t vertices = 0, faces = 0;
  double area = 0, volume = 0;
};

// A binary STL has an 80-byte header, a 32-bit triangle count and 50 bytes per triangle. The
// result is worked out without the library, so agreement with the importer is not the library
// agreeing with itself.
Reading ReadBinarySTL(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  // The count is widened before the multiplication, so that 50 times a large count does not wrap
  // at 32 bits.
  EXPECT_EQ(bytes.size(), 84 + 50 * std::size_t{count});
  std::map<std::tuple<float, float, float>, int> index;
  std::vector<std::array<float, 3>> points;
  Reading r;
  for (uint32_t t = 0; t < count; ++t) {
    float v[9];
    // Each record begins with a 12-byte normal, which is skipped; nine floats of corners follow,
    // and the last two bytes are not read.
    std::memcpy(v, bytes.data() + 84 + 50 * std::size_t{t} + 12, sizeof v);
    int corner[3];
    for (int k = 0; k < 3; ++k) {
      // The key is the position in steps of 1e-4, as whole numbers: 1.00004 and 1.0 both give
      // 10000 and weld, while 1.00006 gives 10001 and stays apart.
      const auto key = std::make_tuple(std::nearbyint(v[3 * k] * 10000.0f), std::nearbyint(v[3 * k + 1] * 10000.0f),
                                       std::nearbyint(v[3 * k + 2] * 10000.0f));
      // emplace leaves an existing entry alone, so the first corner with a key keeps its exact
      // position and number, and later ones take that number.
      const auto [it, added] = index.emplace(key, static_cast<int>(points.size()));
      if (added) points.push_back({v[3 * k], v[3 * k + 1], v[3 * k + 2]});
      corner[k] = it->second;
    }
    // This comes after the welding, because a thin triangle may lose a corner only there. Its
    // points remain in the vertex count even though the face is dropped.
    if (corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2]) continue;
    const auto& a = points[corner[0]];
    const auto& b = points[corner[1]];
    const auto& c = points[corner[2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    // The cross product has twice the triangle's area as its length and points to the side from
    // which the corners run anticlockwise.
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    r.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The signed volume of the tetrahedron between the origin and the face. For (1,0,0) (0,1,0)
    // (0,0,1) the normal is (1,1,1), which gives 1/6. Over a closed surface the parts outside
    // cancel.
    r.volume += (a[0] * n[0] + a[1] * n[1] + a[2] * n[2]) / 6.0;
    ++r.faces;
  }
  r.vertices = static_cast<uint32_t>(points.size());
  return r;
}

// The callback is a plain function with no place for user data, so its calls are collected here.
// Tests clear the list before the step they want to watch.
std::vector<std::pair<double, bool>> gStatus;
// Of the message only whether it was null is kept, so no pointer outlives the call.
void ImporterRecordStatus(double progress, const char* message) { gStatus.emplace_back(progress, message == nullptr); }

std::string TempPath(const std::string& name) { return ::testing::TempDir() + name; }

}  // namespace

TEST(LumetraCoreMeshImporter, SampleSTLFilesAgreeWithAPlainReading) {
  Importer im;
  ASSERT_EQ(lumetracore_context_setstatuscallback(im.context.h, ImporterRecordStatus), 0);
  struct Case {
    const char* file;
    uint8_t ok;
  };
  for (const Case& k : {Case{"bunny.stl", 1}, Case{"sphere.stl", 1}, Case{"holes.stl", 0}}) {
    SCOPED_TRACE(k.file);
    // Cleared for each file, so that the range check at the end sees the reports of this load
    // alone.
    gStatus.clear();
    const std::string path = std::string(TEST_DATA_DIR) + "/" + k.file;
    Handle mesh;
    ASSERT_EQ(lumetracore_meshimporter_loadstl(im.importer.h, &mesh.h, path.c_str()), 0) << LastText(im.importer.h);
    const Reading r = ReadBinarySTL(path);
    uint32_t vertices = 0, faces = 0;
    uint8_t ok = 9;
    float area = 0, volume = 0;
    EXPECT_EQ(lumetracore_mesh_getvertexcount(mesh.h, &vertices), 0);
    EXPECT_EQ(lumetracore_mesh_getfacecount(mesh.h, &faces), 0);
    EXPECT_EQ(lumetracore_mesh_isok(mesh.h, &ok), 0);
    EXPECT_EQ(lumetracore_mesh_area(mesh.h, &area), 0);
    EXPECT_EQ(lumetracore_mesh_volume(mesh.h, &volume), 0);
    EXPECT_EQ(vertices, r.vertices);
    EXPECT_EQ(faces, r.faces);
    EXPECT_EQ(ok, k.ok);
    // The tolerance is relative to the area, so samples of different size are held to the same
    // precision.
    EXPECT_NEAR(area, r.area, 1e-4 * r.area);
    // The volume of an open mesh depends on the point it is measured from, so the two readings
    // need agree on it only when the surface is closed.
    if (k.ok) {
      EXPECT_NEAR(volume, r.volume, 1e-4 * std::fabs(r.volume));
    }
    for (const auto& [progress, nullMessage] : gStatus) {
      EXPECT_GE(progress, 0.0);
      EXPECT_LE(progress, 1.0);
    }
  }
}

TEST(LumetraCoreMeshImporter, UnreadableFilesMakeNoMesh) {
  Importer im;
  const std::string tenBytes = TempPath("ten_bytes.stl");
  {
    // The inner block closes the file before the loaders open it. Ten bytes cannot even hold the
    // 84-byte start of a binary STL.
    std::ofstream out(tenBytes, std::ios::binary);
    out << "0123456789";
  }
  struct Case {
    const char* name;
    int32_t (*load)(void*, void**, const char*);
    std::string path;
    std::string text;  // empty: any text
  };
  const Case cases[] = {
      {"STL, missing file", lumetracore_meshimporter_loadstl, TempPath("no_such_file.stl"), ""},
      {"STL, ten bytes", lumetracore_meshimporter_loadstl, tenBytes, "Invalid STL File"},
      {"native, missing file", lumetracore_meshimporter_loadqcm, TempPath("no_such_file.qcm"), ""},
      {"native, ten bytes", lumetracore_meshimporter_loadqcm, tenBytes, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    void* mesh = nullptr;
    // Missing and malformed files both give 6 and differ by their text alone. The exact wording is
    // required just for the short STL.
    EXPECT_EQ(k.load(im.importer.h, &mesh, k.path.c_str()), 6);
    EXPECT_EQ(mesh, nullptr);
    const std::string text = LastText(im.importer.h);
    EXPECT_FALSE(text.empty());
    if (!k.text.empty()) {
      EXPECT_EQ(text, k.text);
    }
  }
  std::remove(tenBytes.c_str());
}

TEST(LumetraCoreMeshImporter, ArgumentsAreCheckedBeforeTheImporter) {
  Importer im;
  void* mesh = nullptr;
  // The loaders share one signature, so the same four calls run through all of them. Each call has
  // one bad argument: a null one gives 3, a handle of the wrong kind gives 4.
  for (auto load : {lumetracore_meshimporter_loadstl, lumetracore_meshimporter_loadqcm,
                    lumetracore_meshimporter_loadobj, lumetracore_meshimporter_loadply,
                    lumetracore_meshimporter_loadvrml, lumetracore_meshimporter_loadgts}) {
    EXPECT_EQ(load(im.importer.h, nullptr, "a"), 3);
    EXPECT_EQ(load(im.importer.h, &mesh, nullptr), 3);
    EXPECT_EQ(load(nullptr, &mesh, "a"), 3);
    EXPECT_EQ(load(im.context.h, &mesh, "a"), 4);
  }
  // Every reader is built: a missing file gives 6 and no mesh.
  EXPECT_EQ(lumetracore_meshimporter_loadvrml(im.importer.h, &mesh, "a.wrl"), 6);
  EXPECT_EQ(mesh, nullptr);

  Handle exporter, empty;
  ASSERT_EQ(lumetracore_context_createmeshexporter(im.context.h, &exporter.h), 0);
  ASSERT_EQ(lumetracore_context_createemptymesh(im.context.h, &empty.h), 0);
  // A null mesh gives 4 here, as a handle of the wrong kind does, while a null path or a null
  // exporter gives 3.
  EXPECT_EQ(lumetracore_meshexporter_savestl(exporter.h, nullptr, "a.stl"), 4);
  EXPECT_EQ(lumetracore_meshexporter_savestl(exporter.h, empty.h, nullptr), 3);
  EXPECT_EQ(lumetracore_meshexporter_savestl(nullptr, empty.h, "a.stl"), 3);
  EXPECT_EQ(lumetracore_meshexporter_savestl(im.importer.h, empty.h, "a.stl"), 4);
}

TEST(LumetraCoreMeshImporter, NativeFileReadsBackWithTwoStatusCalls) {
  Importer im;
  const std::string path = TempPath("tetra_roundtrip.qcm");
  const float tetra[36] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                           0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  Handle source;
  ASSERT_EQ(lumetracore_context_createmeshfromtriangles(im.context.h, &source.h, 36, tetra), 0);
  {
    // Written by the mesh model itself.
    auto* instance = dynamic_cast<TLumetraCoreMesh*>(FindLiveInstance(source.h));
    ASSERT_NE(instance, nullptr);
    // The stream lives in its own block, so the file is closed before the importer reads it below.
    TUniCodeFileStream out(path, fmCreate);
    instance->Mesh().GetBasicMesh()->SaveToQCMStream(&out, false, nullptr);
  }
  // The callback is set after the source mesh is made and the file written, and the list is then
  // cleared, so only the load is recorded.
  ASSERT_EQ(lumetracore_context_setstatuscallback(im.context.h, ImporterRecordStatus), 0);
  gStatus.clear();
  Handle mesh;
  ASSERT_EQ(lumetracore_meshimporter_loadqcm(im.importer.h, &mesh.h, path.c_str()), 0) << LastText(im.importer.h);
  for (auto count : {lumetracore_mesh_getvertexcount, lumetracore_mesh_getedgecount, lumetracore_mesh_getfacecount}) {
    // The two start out different, so the comparison below cannot pass when neither count was
    // written.
    uint32_t loaded = 0, written = 1;
    EXPECT_EQ(count(mesh.h, &loaded), 0);
    EXPECT_EQ(count(source.h, &written), 0);
    EXPECT_EQ(loaded, written);
  }
  // The whole list is compared: exactly two calls, 0 and then 1, both without a message. An extra
  // step in between would fail.
  EXPECT_EQ(gStatus, (std::vector<std::pair<double, bool>>{{0.0, true}, {1.0, true}}));
  std::remove(path.c_str());
}
