// Decimation, its mapping, the cache and the mapping queries, end to end on
// real samples, plus small inline meshes for the removability rules.
#include <gtest/gtest.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "Decimation/decimate_mesh.h"
#include "Decimation/decimation_cache.h"
#include "Decimation/mesh_decimation_mapping.h"
#include "Mesh/mesh_topology.h"
#include "Programming/message.h"
#include "decimation_pins.h"
#include "test_support.h"

using Nomo::MeshDecimationMapping;
using Nomo::MeshTopology;
using TI = Nomo::TriangleInterpolant;
using P3 = Nomo::GePoint3<float>;

namespace {

using decimation_test::decimate;
using decimation_test::expect_pinned_result;
using decimation_test::mapping_bytes;
using decimation_test::sample;

// A fresh temporary folder, removed with its files at the end.
class TempDir {
 public:
  // mkdtemp fills in the six X in place, so the pattern has to be a writable local array and not a
  // pointer to a literal. The pointer it returns leads into that array, which is why the name is
  // copied to _path before the constructor ends.
  TempDir() {
    char pattern[] = "/tmp/decimation_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    _path = made;
  }
  ~TempDir() {
    // Only these four names are deleted, and rmdir refuses a folder that still holds something. A
    // test that writes a file under a new name must add it to this list, or the folder stays
    // behind in /tmp.
    const std::string command_free_cleanup[] = {"cache.bin", "proxy.obj", "other.bin", "other.obj"};
    for (const auto& name : command_free_cleanup) std::remove(file(name).c_str());
    rmdir(_path.c_str());
  }
  std::string file(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

std::vector<unsigned char> file_bytes(const std::string& path) {
  // A missing file is no error here: the stream fails to open, the iterator is at its end at once
  // and the result is empty. The interrupt test relies on this to show that no file was written.
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  // Truncation matters when a short content replaces a longer file, as the cut-down cache cases
  // do: without it the old tail would remain behind the new bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using foundation_test::Capture;

// An ellipsoid of 24 segments (530 triangles) with a dent: small enough for
// the many misses of the cache tests.
const MeshTopology& ellipsoid() {
  // Built on the first call and shared by the tests after that. It is handed out as const, so a
  // test that wants a changed mesh has to copy it.
  static MeshTopology mesh = [] {
    MeshTopology m;
    m.add_sphere(P3(0, 0, 0), 1.0, 0.7, 0.5, 24, true);
    for (int v = 0; v < m.num_vertices(); ++v) {
      P3 p = m.vertex(v);
      // Beyond x = 0.6 the distance to that plane shrinks to 70 percent: x = 1.0 becomes 1.0 - 0.3
      // * 0.4 = 0.88. The change starts at zero on the plane and keeps the order along x, so the
      // surface neither tears nor folds over.
      if (p.x > 0.6f) p.x -= 0.3f * (p.x - 0.6f);
      m.set_vertex(v, p);
    }
    m.update_vertex_neighbours();
    return m;
  }();
  return mesh;
}

int live_faces(const MeshTopology& m) { return m.num_faces() - m.num_deleted_faces(); }

// Serves as the length scale of the tolerances below, so that a bound such as 0.02 times the
// diagonal means the same for a mesh of any size.
double bbox_diagonal(const MeshTopology& m) {
  P3 lo, hi;
  m.get_bounding_box(lo, hi);
  return (hi - lo).length();
}

// Every vertex of a decimated mesh has exactly one fan, closed when the input had no boundary.
void expect_single_fans(const MeshTopology& m, bool closed) {
  int bad = 0;
  for (int v = 0; v < m.num_vertices(); ++v) {
    const int open = m.num_open_fans(v), fans = m.num_closed_fans(v);
    // For an open input one fan of either kind will do, since interior vertices have a closed fan
    // and boundary vertices an open one. A vertex without faces has a sum of 0 and a vertex where
    // two sheets touch has 2, and both count as bad.
    if (closed ? (fans != 1 || open != 0) : (open + fans != 1)) ++bad;
  }
  // The vertices are counted first and checked once, so a broken mesh gives one failure with a
  // number and not one failure per vertex.
  EXPECT_EQ(bad, 0);
}

bool has_boundary(const MeshTopology& m) {
  for (int v = 0; v < m.num_vertices(); ++v)
    if (m.num_open_fans(v) > 0) return true;
  return false;
}

// ------------------------------------------------------------------ proxy road
// The cow sample (5804 faces) to 2000 faces; the bunny (75k faces) takes
// minutes with the exact deviation and runs in the decimation benchmark.

class CowDecimation : public ::testing::Test {
 protected:
  // Runs once for the suite, because the decimation is the costly part. The tests share its
  // mapping, proxy and cache files, so they must leave these as they are; the one that needs
  // another cache works on copies under other names.
  static void SetUpTestSuite() {
    dir = new TempDir();
    mapping = new MeshDecimationMapping();
    proxy = new MeshTopology();
    Capture capture;
    Nomo::Interrupter interrupter;
    // The folder is new, so this call cannot find a cache: it has to compute and then write both
    // files. The arguments after the mesh are the target, the cost mode and the angle, and the
    // true after the file names allows use of the cache.
    first_hit = Nomo::decimate_mesh(*mapping, sample("cow.obj"), 2000, 0, 2.0, dir->file("cache.bin"),
                                    dir->file("proxy.obj"), true, interrupter, *proxy);
    // The text is taken while the capture is still alive; the tests only see this copy, as the run
    // itself is over by then.
    messages = capture.text();
  }
  static void TearDownTestSuite() {
    delete proxy;
    delete mapping;
    delete dir;
  }
  static TempDir* dir;
  static MeshDecimationMapping* mapping;
  static MeshTopology* proxy;
  static bool first_hit;
  static std::string messages;
};
TempDir* CowDecimation::dir = nullptr;
MeshDecimationMapping* CowDecimation::mapping = nullptr;
MeshTopology* CowDecimation::proxy = nullptr;
bool CowDecimation::first_hit = false;
std::string CowDecimation::messages;

TEST_F(CowDecimation, ReachesTargetWithValidMeshAndReportsDeviation) {
  const MeshTopology& cow = sample("cow.obj");
  EXPECT_FALSE(first_hit);
  EXPECT_LE(live_faces(*proxy), 2000);
  // Filling the hole of an interior vertex with k neighbours replaces k faces by k - 2, so a
  // removal changes the count by two. The run should therefore end close to the target, and this
  // bound catches one that goes far past it.
  EXPECT_GT(live_faces(*proxy), 1900);
  EXPECT_EQ(proxy->num_deleted_faces(), 0);
  expect_single_fans(*proxy, !has_boundary(cow));
  const auto at = messages.find("Max deviation : ");
  ASSERT_NE(at, std::string::npos) << messages;
  // The searched text is 16 characters long, so the number starts right behind it; atof stops at
  // the first character that is no part of a number.
  const double deviation = std::atof(messages.c_str() + at + 16);
  EXPECT_GT(deviation, 0.0);
  // The reported figure is compared through its square root, that is, it is read as a squared
  // distance. Comparing it directly with a length would give a bound that changes with the scale
  // of the mesh.
  EXPECT_LT(std::sqrt(deviation), 0.02 * bbox_diagonal(cow));
  EXPECT_EQ(static_cast<int>(mapping->dst_vertex_index_to_original_index().size()), proxy->num_vertices());
}

TEST_F(CowDecimation, CacheFileHeaderAndSecondCallHits) {
  const std::vector<unsigned char> bytes = file_bytes(dir->file("cache.bin"));
  // Both headers end at byte 47: the mapping's record starts at 39 and its first 8 bytes are
  // compared. This check has to be fatal, since the comparisons below would otherwise read past
  // the end of a short file.
  ASSERT_GT(bytes.size(), 47u);
  const unsigned char head[8] = {0xAD, 0x0D, 0xAD, 0x0B, 0x03, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(bytes.data(), head, 8), 0);
  // The mapping has a mark and a version of its own inside the cache file. The version sits in the
  // second four bytes, low byte first, so it is 5 here against 3 for the file around it; the two
  // can change independently.
  const unsigned char mapping_head[8] = {0xD0, 0xDA, 0xD0, 0xBA, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(bytes.data() + 39, mapping_head, 8), 0);

  MeshDecimationMapping again;
  MeshTopology out;
  Nomo::Interrupter interrupter;
  // Same mesh, settings and files as the first run, into empty objects. What the checks below
  // compare therefore came from the files, and must equal the computed result down to the order of
  // the faces.
  EXPECT_TRUE(Nomo::decimate_mesh(again, sample("cow.obj"), 2000, 0, 2.0, dir->file("cache.bin"),
                                  dir->file("proxy.obj"), true, interrupter, out));
  EXPECT_EQ(mapping_bytes(again), mapping_bytes(*mapping));
  EXPECT_EQ(out.num_vertices(), proxy->num_vertices());
  EXPECT_EQ(out.num_faces(), proxy->num_faces());
  for (int f = 0; f < out.num_faces(); ++f) ASSERT_EQ(out.face(f), proxy->face(f));
}

TEST_F(CowDecimation, DecimatedVerticesMapBackToTheirSourcePoints) {
  const MeshTopology& cow = sample("cow.obj");
  const auto& original = mapping->dst_vertex_index_to_original_index();
  for (int d = 0; d < proxy->num_vertices(); ++d) {
    // A proxy vertex is a survivor of the source, so it must come back as exactly that vertex and
    // not as a nearby edge or face position. The lines below check the same pair for a point in
    // space and in the opposite direction.
    const TI back = mapping->map_to_original(*proxy, TI::vertex_position(d));
    ASSERT_TRUE(back.is_vertex());
    ASSERT_EQ(back.vertex(), original[d]);
    const P3 p = mapping->map_point(*proxy, proxy->vertex(d));
    ASSERT_LT((p - cow.vertex(original[d])).length(), 1e-5f) << d;
    const TI forward = mapping->map_to_decimated(*proxy, TI::vertex_position(original[d]));
    ASSERT_TRUE(forward.is_vertex());
    ASSERT_EQ(forward.vertex(), d);
  }
}

TEST_F(CowDecimation, PositionsRoundTripAndLandNearTheProxy) {
  const MeshTopology& cow = sample("cow.obj");
  // The fixed seed gives the same 300 positions on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> face(0, cow.num_faces() - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double diagonal = bbox_diagonal(cow);
  std::vector<TI> positions;
  for (int i = 0; i < 300; ++i) {
    double u = unit(rng), v = unit(rng);
    // Draws from the unit square are folded onto the triangle u + v <= 1: (0.8, 0.7) becomes (0.2,
    // 0.3). This keeps the spread over the face even, where rejecting or clamping would cost draws
    // or crowd the edge.
    if (u + v > 1.0) u = 1.0 - u, v = 1.0 - v;
    positions.push_back(TI(face(rng), u, v));
  }
  std::vector<TI> on_proxy;
  mapping->map_points_to_decimated(*proxy, static_cast<int>(positions.size()), positions.data(), on_proxy);
  // Results are matched to inputs by index, so the sizes must agree before the loop reads
  // on_proxy.
  ASSERT_EQ(on_proxy.size(), positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    ASSERT_TRUE(on_proxy[i].is_valid());
    const P3 source_point = positions[i].get_position(cow);
    // Going forward, the point may be off by as much as the proxy departs from the source, hence 2
    // percent of the diagonal. The way back undoes the recorded steps, so it must return to the
    // starting point far more closely, within 1e-4.
    EXPECT_LT((on_proxy[i].get_position(*proxy) - source_point).length(), 0.02 * diagonal);
    const TI back = mapping->map_to_original(*proxy, on_proxy[i]);
    ASSERT_TRUE(back.is_valid());
    EXPECT_LT((back.get_position(cow) - source_point).length(), 1e-4 * diagonal) << i;
  }
}

TEST_F(CowDecimation, EqualFaceValuesStayEqual) {
  const MeshTopology& cow = sample("cow.obj");
  // A constant input has to stay constant whatever shares the source faces contribute, as long as
  // the shares are normalised. A lost or doubled contribution would shift the result away from 2
  // and 3, on one thread or on four.
  const std::vector<std::array<float, 2>> values(static_cast<std::size_t>(cow.num_faces()), {2.0f, 3.0f});
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    const auto result = mapping->transfer_face_values(*proxy, values);
    ASSERT_EQ(static_cast<int>(result.size()), proxy->num_faces());
    for (const auto& r : result) {
      ASSERT_FLOAT_EQ(r[0], 2.0f);
      ASSERT_FLOAT_EQ(r[1], 3.0f);
    }
  }
  // The thread count set above is a runtime setting that outlives the test, so it is put back for
  // the tests that follow.
  omp_set_num_threads(omp_get_num_procs());
}

TEST_F(CowDecimation, MovedVertexMissesTheCache) {
  Nomo::Interrupter interrupter;
  // Copy the pair so that the shared cache stays as the first call left it.
  write_bytes(dir->file("other.bin"), file_bytes(dir->file("cache.bin")));
  write_bytes(dir->file("other.obj"), file_bytes(dir->file("proxy.obj")));
  MeshTopology moved = sample("cow.obj");
  P3 p = moved.vertex(10);
  // One vertex moves by a thousandth while all counts and faces stay the same, so the miss can
  // only come from the coordinates being part of what the cache compares.
  p.x += 1e-3f;
  moved.set_vertex(10, p);
  MeshDecimationMapping m;
  MeshTopology out;
  Capture quiet;
  EXPECT_FALSE(Nomo::decimate_mesh(m, moved, 2000, 0, 2.0, dir->file("other.bin"), dir->file("other.obj"), true,
                                   interrupter, out));
  // The rewritten cache belongs to the moved mesh and hits for it.
  EXPECT_TRUE(Nomo::decimate_mesh(m, moved, 2000, 0, 2.0, dir->file("other.bin"), dir->file("other.obj"), true,
                                  interrupter, out));
}

// ------------------------------------------------------------------ cache robustness

class SmallCache : public ::testing::Test {
 protected:
  // Runs before each test with a new fixture, so every test starts from its own folder and a
  // freshly written cache. The bytes are kept as the intact original from which the damaged files
  // are made.
  void SetUp() override {
    Nomo::Interrupter interrupter;
    Capture quiet;
    ASSERT_FALSE(Nomo::decimate_mesh(mapping, ellipsoid(), 150, 0, 2.0, dir.file("cache.bin"),
                                     dir.file("proxy.obj"), true, interrupter, proxy));
    bytes = file_bytes(dir.file("cache.bin"));
    ASSERT_GT(bytes.size(), 100u);
  }
  // Each call uses a new mapping and mesh, so only the two files carry over from one call to the
  // next. A miss rewrites them for the settings of that call, which means the answer depends on
  // the call before it and the order of the calls in a test matters.
  bool second_call_hits(double angle = 2.0, int target = 150, int cost_mode = 0, bool hard = false) {
    Nomo::Interrupter interrupter;
    Capture quiet;
    MeshDecimationMapping m;
    m.set_preserve_hard_edges(hard);
    MeshTopology out;
    return Nomo::decimate_mesh(m, ellipsoid(), target, cost_mode, angle, dir.file("cache.bin"),
                               dir.file("proxy.obj"), true, interrupter, out);
  }
  TempDir dir;
  MeshDecimationMapping mapping;
  MeshTopology proxy;
  std::vector<unsigned char> bytes;
};

TEST_F(SmallCache, ChangedSettingsMiss) {
  EXPECT_FALSE(second_call_hits(2.0, 140));
  EXPECT_FALSE(second_call_hits(2.0, 150));  // the cache now holds target 140
  EXPECT_TRUE(second_call_hits(2.0, 150));
  // Changing the angle misses and leaves a cache for 3.0, so going back to 2.0 must miss as well.
  // That miss also restores the cache for the checks that follow.
  EXPECT_FALSE(second_call_hits(3.0));
  EXPECT_FALSE(second_call_hits(2.0));
  EXPECT_FALSE(second_call_hits(std::nan("")));
  EXPECT_FALSE(second_call_hits(std::nan("")));  // NaN never matches, not even itself
  // The hard edge setting is made on the mapping and not passed as an argument, yet it has to
  // count as a setting. The cache written with it on must miss with it off, and only the last
  // call, equal to the one before, hits.
  EXPECT_FALSE(second_call_hits(2.0, 150, 0, true));
  EXPECT_FALSE(second_call_hits(2.0, 150, 0, false));
  EXPECT_TRUE(second_call_hits());
}

TEST_F(SmallCache, CorruptOrForeignFilesMissAndAreRewritten) {
  struct Case {
    const char* what;
    std::vector<unsigned char> content;
  };
  std::vector<Case> cases;
  // Returns a patched copy, so the cases stay independent of each other. The patch must fit inside
  // the file: the furthest one used ends at byte 55, and SetUp has made sure of more than 100
  // bytes.
  auto with = [&](std::size_t offset, std::vector<unsigned char> patch) {
    std::vector<unsigned char> b = bytes;
    std::copy(patch.begin(), patch.end(), b.begin() + static_cast<long>(offset));
    return b;
  };
  cases.push_back({"version 2", with(4, {2, 0, 0, 0})});
  cases.push_back({"empty", {}});
  // The first 39 bytes are the part before the mapping's record, so this file has an intact
  // beginning with nothing behind it.
  cases.push_back({"header only", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 39)});
  cases.push_back({"truncated body", std::vector<unsigned char>(bytes.begin(), bytes.begin() + bytes.size() / 2)});
  cases.push_back({"mapping magic", with(39, {0, 0, 0, 0})});
  cases.push_back({"mapping version", with(43, {4, 0, 0, 0})});
  // The count of the renumbering follows the record's 8 head bytes, at 39 + 8 = 47, low byte
  // first. These bytes give 2147483647, and four times 0xff gives -1. Both must be refused as a
  // miss and not lead to a huge or negative allocation.
  cases.push_back({"huge renumbering count", with(47, {0xff, 0xff, 0xff, 0x7f})});
  cases.push_back({"negative renumbering count", with(47, {0xff, 0xff, 0xff, 0xff})});
  // The first entry of the renumbering comes right after its count, at 47 + 4 = 51. Here the count
  // is sound and only the index points far outside the mesh.
  cases.push_back({"renumbering index out of range", with(51, {0xff, 0xff, 0xff, 0x7f})});
  std::mt19937 rng(3);
  for (int i = 0; i < 12; ++i) {
    std::vector<unsigned char> b = bytes;
    // The damage starts at 39, so the part before the mapping's record stays intact and the reader
    // has to cope with a bad record. An offset drawn twice gets its old value back, because the
    // same XOR is applied again.
    std::uniform_int_distribution<std::size_t> at(39, b.size() - 1);
    for (int k = 0; k < 4; ++k) b[at(rng)] ^= 0x5a;
    cases.push_back({"random flips", b});
  }
  for (const Case& c : cases) {
    // Only the cache file is replaced. The proxy file is still the one the last computed run
    // wrote, so a miss is due to the content under test.
    write_bytes(dir.file("cache.bin"), c.content);
    // A flipped byte may fall where any value is valid (a double of the remap); then the hit must be sound.
    const bool hit = second_call_hits();
    if (std::string(c.what) != "random flips") {
      EXPECT_FALSE(hit) << c.what;
    }
    // If flipped bytes still gave a hit, nothing was rewritten; the same file is then read again
    // and must hit again.
    EXPECT_TRUE(second_call_hits()) << c.what;  // rewritten by the miss
  }
}

TEST_F(SmallCache, MissingOrForeignObjRecomputes) {
  // The cache file remains and still matches the mesh and settings, so this shows that it does not
  // count as a hit without the proxy file. The miss has to write the proxy again for the next call
  // to hit.
  std::remove(dir.file("proxy.obj").c_str());
  EXPECT_FALSE(second_call_hits());
  EXPECT_TRUE(second_call_hits());
  // An OBJ that does not belong to the mapping.
  write_bytes(dir.file("proxy.obj"), file_bytes(testsupport::data_path("cow.obj")));
  EXPECT_FALSE(second_call_hits());
  EXPECT_TRUE(second_call_hits());
}

TEST_F(SmallCache, UseCacheFalseIgnoresAndRewrites) {
  Nomo::Interrupter interrupter;
  Capture quiet;
  MeshDecimationMapping m;
  MeshTopology out;
  write_bytes(dir.file("cache.bin"), bytes);
  EXPECT_FALSE(Nomo::decimate_mesh(m, ellipsoid(), 150, 0, 2.0, dir.file("cache.bin"), dir.file("proxy.obj"),
                                   false, interrupter, out));
  // The recomputed file must equal the first one byte for byte. This holds only while the run is
  // deterministic and the file stores nothing that changes between runs, such as a time.
  EXPECT_EQ(file_bytes(dir.file("cache.bin")), bytes);
}

TEST_F(SmallCache, InterruptedRunWritesNothingAndLeavesOutputAlone) {
  // The files from SetUp have to go first; otherwise the checks at the end could not tell old
  // files from newly written ones.
  std::remove(dir.file("cache.bin").c_str());
  std::remove(dir.file("proxy.obj").c_str());
  Nomo::Interrupter interrupter;
  interrupter.request_interrupt();
  Capture quiet;
  MeshDecimationMapping m;
  MeshTopology out;
  // A single vertex serves as a marker: if the interrupted run had stored a result, even a partial
  // one, the count would no longer be 1.
  out.add_vertex(P3(1, 2, 3));
  EXPECT_FALSE(Nomo::decimate_mesh(m, ellipsoid(), 150, 0, 2.0, dir.file("cache.bin"), dir.file("proxy.obj"),
                                   true, interrupter, out));
  EXPECT_EQ(out.num_vertices(), 1);
  EXPECT_TRUE(file_bytes(dir.file("cache.bin")).empty());
  EXPECT_TRUE(file_bytes(dir.file("proxy.obj")).empty());
  // The loop stopped at the 100th removal.
  EXPECT_EQ(m.num_operations(), 100);
}

// ------------------------------------------------------------------ decimation details

TEST(Decimation, SameResultWithOneAndManyThreads) {
  const MeshTopology& cow = sample("cow.obj");
  std::vector<unsigned char> reference;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    MeshDecimationMapping mapping;
    MeshTopology out;
    Capture quiet;
    decimate(cow, 4200, mapping, out);
    // The first pass, on one thread, fills the reference and the second is compared with it. The
    // bytes take in the whole stored mapping, so a changed order of removals shows even where the
    // two meshes look alike.
    const auto bytes = mapping_bytes(mapping);
    if (reference.empty())
      reference = bytes;
    else
      EXPECT_EQ(bytes, reference);
  }
  omp_set_num_threads(omp_get_num_procs());
}

// Pins the exact result (removal order, hole triangulations, samples) at
// one and at four threads: a faster pricing must leave every byte unchanged.
// The camel, the same path on a larger sample, runs in the heavy sibling
// (decimation_heavy_tests.cpp).
TEST(Decimation, ResultIsPinnedAtAnyThreadCount) {
  expect_pinned_result("cow.obj", 600, 0xd37b204fc91c6e74ull);
}

TEST(Decimation, TargetAboveFaceCountChangesNothing) {
  const MeshTopology& mesh = ellipsoid();
  MeshDecimationMapping mapping;
  MeshTopology out;
  Capture capture;
  // The target equals the present face count and so is met before the first removal. The reported
  // deviation must then be exactly zero in all eight printed decimals.
  decimate(mesh, mesh.num_faces(), mapping, out);
  EXPECT_NE(capture.text().find("Max deviation : 0.00000000\n"), std::string::npos);
  EXPECT_EQ(mapping.num_operations(), 0);
  EXPECT_EQ(out.num_faces(), mesh.num_faces());
}

// A flat 5 x 5 grid of squares split into triangles with a bump at the
// centre vertex: flat interior vertices cost nothing and go first, and the
// boundary keeps its outline.
TEST(Decimation, FlatVerticesGoBeforeTheBump) {
  MeshTopology grid;
  const int n = 6;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) grid.add_vertex(P3(float(i), float(j), (i == 2 && j == 2) ? 0.8f : 0.0f));
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      // Corners of one square in turning order: for i = 1, j = 2 they are a = 13, b = 14, c = 20,
      // d = 19. Both triangles share the diagonal from a to c and turn the same way, which gives
      // the grid one consistent orientation.
      const int a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
      const int t0[3] = {a, b, c}, t1[3] = {a, c, d};
      grid.add_face(3, t0);
      grid.add_face(3, t1);
    }
  grid.update_vertex_neighbours();
  MeshDecimationMapping mapping;
  MeshTopology out;
  Capture capture;
  decimate(grid, 44, mapping, out);  // 50 faces: a few removals
  ASSERT_GT(mapping.num_operations(), 0);
  // Vertex 2 * 6 + 2 = 14 is the raised one at i = 2, j = 2. Removing it would cost deviation
  // while flat vertices are still to be had.
  for (int i = 0; i < mapping.num_operations(); ++i) EXPECT_NE(mapping.operation(i).vertex, 2 * n + 2);
  // Seven zeros are searched for although eight decimals are printed, so the last digit is free
  // and rounding noise below 1e-7 passes.
  EXPECT_NE(capture.text().find("Max deviation : 0.0000000"), std::string::npos) << capture.text();
  // Positions of the source map onto the proxy and back.
  for (int v = 0; v < grid.num_vertices(); ++v) {
    // Only vertices in the flat part were removed, so their places still lie on the proxy. Each
    // source vertex, whether kept or removed, must therefore land on its own point within rounding
    // and not just near it.
    const TI d = mapping.map_to_decimated(out, TI::vertex_position(v));
    ASSERT_TRUE(d.is_valid());
    const P3 p = d.get_position(out);
    EXPECT_LT((p - grid.vertex(v)).length(), 1e-5f) << v;
    const TI back = mapping.map_to_original(out, d);
    EXPECT_LT((back.get_position(grid) - grid.vertex(v)).length(), 1e-5f) << v;
  }
}

// No vertex of an octahedron can go once it is a tetrahedron: the run stops
// short of the target and says so in one info line; a reached target says
// nothing of the kind.
TEST(Decimation, BlockedShortfallIsReported) {
  MeshTopology octahedron;
  for (const P3& p : {P3(1, 0, 0), P3(-1, 0, 0), P3(0, 1, 0), P3(0, -1, 0), P3(0, 0, 1), P3(0, 0, -1)})
    octahedron.add_vertex(p);
  const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  for (const auto& f : faces) octahedron.add_face(3, f);
  octahedron.update_vertex_neighbours();
  MeshDecimationMapping mapping;
  MeshTopology out;
  {
    // The block ends the capture before the second run starts, so that the search for the
    // shortfall line there cannot find the text of this run.
    Capture capture;
    // The counts go from 8 to 6 to 4, as each removal on a closed mesh takes away two faces. At 4
    // the removability rule stops the run, so the target of 2 is out of reach.
    decimate(octahedron, 2, mapping, out);
    EXPECT_GT(live_faces(out), 2);
    const std::string line = "Decimation reached " + std::to_string(live_faces(out)) +
                             " faces, not the 2 wanted: no further vertex can be removed\n";
    int found = 0;
    // The whole line is compared, with its face count and line break, and the matches are counted;
    // a repeated message fails just like a missing one.
    for (const auto& [level, text] : capture.lines())
      if (text == line) {
        ++found;
        EXPECT_EQ(level, Nomo::Message::PRINT_INFO);
      }
    EXPECT_EQ(found, 1) << capture.text();
  }
  {
    Capture capture;
    decimate(octahedron, 6, mapping, out);
    EXPECT_EQ(live_faces(out), 6);
    EXPECT_EQ(capture.text().find("Decimation reached"), std::string::npos) << capture.text();
  }
}

TEST(Decimation, OtherCostModesRemoveNothing) {
  const MeshTopology& cow = sample("cow.obj");
  MeshDecimationMapping mapping;
  MeshTopology out;
  Nomo::Interrupter interrupter;
  Capture quiet;
  mapping.init(cow);
  cow.get_triangulated(out);
  // With cost mode 5 no vertex is removed, although the target of 100 is far below the face count.
  // The null pointer stands where target points would be passed.
  Nomo::decimate_to_target(cow, out, true, 100, 5, nullptr, 2.0, interrupter, mapping);
  EXPECT_EQ(mapping.num_operations(), 0);
  // The mapping and the working mesh are set up anew, in this order, because decimate_to_target
  // changes both. Mode 2, unlike mode 5, does reduce the mesh, and its result must meet the same
  // limits on faces and fans.
  mapping.init(cow);
  cow.get_triangulated(out);
  Nomo::decimate_to_target(cow, out, true, 4000, 2, nullptr, 2.0, interrupter, mapping);
  EXPECT_LE(live_faces(out), 4000);
  expect_single_fans(out, !has_boundary(cow));
}

// ------------------------------------------------------------------ target vertices

// Decimates the ellipsoid with the given target points inserted first.
void decimate_with_targets(const std::vector<P3>& targets, int target, MeshDecimationMapping& mapping,
                           MeshTopology& out, Nomo::Interrupter& interrupter) {
  const MeshTopology& mesh = ellipsoid();
  // The targets travel as a mesh that has vertices and no faces. It is a local object, so it has
  // to live until decimate_to_target returns.
  MeshTopology points;
  for (const P3& p : targets) points.add_vertex(p);
  mapping.init(mesh);
  mesh.get_triangulated(out);
  Nomo::decimate_to_target(mesh, out, true, target, 0, &points, 2.0, interrupter, mapping);
}

double distance_to_nearest_vertex(const MeshTopology& m, const P3& p) {
  // This start value is also the result for a mesh without vertices, and it fails any distance
  // check.
  double best = 1e30;
  for (int v = 0; v < m.num_vertices(); ++v) best = std::min(best, double((m.vertex(v) - p).length()));
  return best;
}

P3 mix(const P3& a, const P3& b, float t) { return P3(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)); }

// Targets inside faces, on edges, a little off the surface and on an
// existing vertex all end up as vertices of the decimated mesh, which stays
// closed, and the mapping carries positions both ways.
TEST(DecimationTargets, TargetsBecomeVerticesOfAClosedResult) {
  const MeshTopology& mesh = ellipsoid();
  auto corner = [&](int f, int i) { return mesh.vertex(mesh.face_vertex_index(f, i)); };
  // The midpoint of two corners moved a third of the way to the last one gives each corner the
  // weight 1/3, as half of the remaining 2/3 goes to each of the first two.
  auto centroid = [&](int f) { return mix(mix(corner(f, 0), corner(f, 1), 0.5f), corner(f, 2), 1.0f / 3.0f); };
  // The order of this list is used further down: 0 to 3 lie inside faces, 4 and 5 on edges, 6 off
  // the surface, 7 on an existing vertex, and 8 and 9 share face 330. A target added in between
  // shifts the fixed indices 6 and 7.
  std::vector<P3> targets;
  for (int f : {10, 120, 260, 400}) targets.push_back(centroid(f));                // inside faces
  for (int f : {60, 300}) targets.push_back(mix(corner(f, 0), corner(f, 1), 0.4f));  // on edges
  {
    // Just off the surface above a face: inserted at the point itself.
    const P3 c = centroid(200);
    // The ellipsoid is centred on the origin, so scaling by 1.01 moves the point outwards by one
    // percent of its distance from the centre.
    targets.push_back(P3(c.x * 1.01f, c.y * 1.01f, c.z * 1.01f));
  }
  const int kept_vertex = mesh.face_vertex_index(470, 1);
  targets.push_back(P3(mesh.vertex(kept_vertex).x + 1e-6f, mesh.vertex(kept_vertex).y, mesh.vertex(kept_vertex).z));
  // Two targets in the same source face: the second lands in a split face.
  targets.push_back(mix(centroid(330), corner(330, 0), 0.5f));
  targets.push_back(mix(centroid(330), corner(330, 1), 0.5f));

  MeshDecimationMapping mapping;
  MeshTopology out;
  Nomo::Interrupter interrupter;
  Capture capture;
  decimate_with_targets(targets, 150, mapping, out, interrupter);
  // Of the 10 targets, 9 become new vertices. The one on an existing vertex adds nothing and is
  // only reported.
  const int num_inserted = static_cast<int>(targets.size()) - 1;
  EXPECT_NE(capture.text().find("lies on vertex " + std::to_string(kept_vertex)), std::string::npos)
      << capture.text();
  EXPECT_EQ(capture.text().find("Assert"), std::string::npos) << capture.text();

  EXPECT_LE(live_faces(out), 150);
  expect_single_fans(out, true);
  for (std::size_t i = 0; i < targets.size(); ++i)
    EXPECT_LT(distance_to_nearest_vertex(out, targets[i]), 1e-5) << "target " << i;

  // Inserted vertices come last, in order, and are never removed.
  const auto& original = mapping.dst_vertex_index_to_original_index();
  ASSERT_EQ(static_cast<int>(original.size()), out.num_vertices());
  const int first_inserted = out.num_vertices() - num_inserted;
  std::vector<P3> inserted_targets(targets.begin(), targets.end());
  inserted_targets.erase(inserted_targets.begin() + 7);  // the one on an existing vertex
  for (int k = 0; k < num_inserted; ++k) {
    const int d = first_inserted + k;
    // Inserted vertices are numbered on from the last source vertex. These numbers lie outside the
    // source mesh, so they must not be used to look up one of its vertices.
    EXPECT_EQ(original[d], mesh.num_vertices() + k);
    EXPECT_LT((out.vertex(d) - inserted_targets[k]).length(), 1e-6f) << k;
    // Back on the source surface: the point itself, or its foot for the one off the surface.
    const TI back = mapping.map_to_original(out, TI::vertex_position(d));
    ASSERT_TRUE(back.is_valid()) << k;
    // Target 6 sits about one percent off the surface, so its foot is that far away and needs the
    // wider bound. The other targets lie on the surface and must come back to their own point.
    EXPECT_LT((back.get_position(mesh) - inserted_targets[k]).length(), k == 6 ? 0.02f : 1e-5f) << k;
  }
  // The vertex a target landed on is still there.
  EXPECT_NE(std::find(original.begin(), original.end(), kept_vertex), original.end());

  // Every source vertex maps onto the result and back onto itself.
  const double diagonal = bbox_diagonal(mesh);
  for (int v = 0; v < mesh.num_vertices(); ++v) {
    const TI d = mapping.map_to_decimated(out, TI::vertex_position(v));
    ASSERT_TRUE(d.is_valid()) << v;
    EXPECT_LT((d.get_position(out) - mesh.vertex(v)).length(), 0.05 * diagonal) << v;
    const TI back = mapping.map_to_original(out, d);
    ASSERT_TRUE(back.is_valid()) << v;
    EXPECT_LT((back.get_position(mesh) - mesh.vertex(v)).length(), 1e-4 * diagonal) << v;
  }
}

// Bad targets are skipped with a message; the run goes on.
TEST(DecimationTargets, NonFiniteTargetIsSkipped) {
  MeshDecimationMapping mapping;
  MeshTopology out;
  Nomo::Interrupter interrupter;
  Capture capture;
  const float nan = std::nanf("");
  const P3 inside = ellipsoid().vertex(ellipsoid().face_vertex_index(5, 0));
  // The second target is the midpoint of an edge of face 5, so exactly one of the two can be
  // inserted.
  decimate_with_targets({P3(nan, 0, 0), mix(inside, ellipsoid().vertex(ellipsoid().face_vertex_index(5, 1)), 0.5f)},
                        300, mapping, out, interrupter);
  EXPECT_NE(capture.text().find("Target vertex 0 has non-finite coordinates; skipped"), std::string::npos);
  EXPECT_EQ(static_cast<int>(mapping.dst_vertex_index_to_original_index().size()), out.num_vertices());
  // The skipped target uses up no number: the inserted one is second in the list, yet it gets the
  // first number after the source vertices.
  EXPECT_EQ(mapping.dst_vertex_index_to_original_index().back(), ellipsoid().num_vertices());
  expect_single_fans(out, true);
}

// An interrupt stops the insertion after the 100th target and the reduction
// at its 100th removal; the mapping is still finished and the mesh compact.
TEST(DecimationTargets, InterruptDuringInsertionStillFinishes) {
  const MeshTopology& mesh = ellipsoid();
  std::vector<P3> targets;
  // Every third face gets one target at its centroid, up to face 447 of 530, so no two targets
  // fall into the same source face.
  for (int f = 0; f < 150; ++f) {
    const P3 a = mesh.vertex(mesh.face_vertex_index(3 * f, 0)), b = mesh.vertex(mesh.face_vertex_index(3 * f, 1)),
             c = mesh.vertex(mesh.face_vertex_index(3 * f, 2));
    targets.push_back(mix(mix(a, b, 0.5f), c, 1.0f / 3.0f));
  }
  MeshDecimationMapping mapping;
  MeshTopology out;
  Nomo::Interrupter interrupter;
  interrupter.request_interrupt();
  Capture quiet;
  decimate_with_targets(targets, 50, mapping, out, interrupter);
  EXPECT_EQ(mapping.num_operations(), 200);  // 100 insertions, 100 removals
  EXPECT_EQ(out.num_deleted_faces(), 0);
  // Written as a sum to show that the 100 insertions and 100 removals cancel out. The inserted
  // vertices are exempt from removal, so all removals fall on source vertices and the last 100
  // places below are the targets in order.
  EXPECT_EQ(out.num_vertices(), mesh.num_vertices() + 100 - 100);
  expect_single_fans(out, true);
  const auto& original = mapping.dst_vertex_index_to_original_index();
  ASSERT_EQ(static_cast<int>(original.size()), out.num_vertices());
  for (int k = 0; k < 100; ++k) {
    const int d = out.num_vertices() - 100 + k;
    EXPECT_LT((out.vertex(d) - targets[k]).length(), 1e-6f) << k;
    const TI back = mapping.map_to_original(out, TI::vertex_position(d));
    ASSERT_TRUE(back.is_valid());
    EXPECT_LT((back.get_position(mesh) - targets[k]).length(), 1e-5f) << k;
  }
}

// Tetrahedron: a corner whose three neighbours already form a face may not go.
//      3
//     /|\     faces 012 (base), 013, 123, 203
//    0-+-2
//     \|/
//      1
TEST(DecimationMapping, RemovabilityRules) {
  MeshTopology tetra;
  tetra.add_vertex(P3(0, 0, 0));
  tetra.add_vertex(P3(1, 0, 0));
  tetra.add_vertex(P3(0, 1, 0));
  tetra.add_vertex(P3(0, 0, 1));
  const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  for (const auto& f : faces) tetra.add_face(3, f);
  tetra.update_vertex_neighbours();
  MeshDecimationMapping mapping;
  mapping.init(tetra);
  std::vector<int> ring;
  for (const auto& e : tetra.vertex_neighbours(3)) ring.push_back(e.vertex);
  // The ring of vertex 3 is 0, 1, 2. Filling the hole would add a triangle on the corners of the
  // base face, leaving two faces on the same three vertices.
  EXPECT_FALSE(mapping.can_remove_vertex(tetra, 3, ring));

  // Open fan of three triangles around vertex 0, then the same closed.
  MeshTopology fan;
  fan.add_vertex(P3(0, 0, 0));
  // The four outer points stand at angles 0, 1.5, 3.0 and 4.5, short of a full turn of about 6.28.
  // No face joins the last to the first, so vertex 0 lies on the boundary.
  for (int i = 0; i < 4; ++i) fan.add_vertex(P3(std::cos(i * 1.5f), std::sin(i * 1.5f), 0));
  const int open_faces[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
  for (const auto& f : open_faces) fan.add_face(3, f);
  fan.update_vertex_neighbours();
  // The mapping still describes the tetrahedron, so it is set up for the fan before it is asked
  // about it.
  mapping.init(fan);
  ring.clear();
  for (const auto& e : fan.vertex_neighbours(0)) ring.push_back(e.vertex);
  EXPECT_TRUE(mapping.can_remove_vertex(fan, 0, ring));
  // A boundary vertex with two neighbours may go too.
  ring.clear();
  for (const auto& e : fan.vertex_neighbours(1)) ring.push_back(e.vertex);
  // Vertex 1 belongs to the single face 0, 1, 2, so its ring has just the two vertices 0 and 2,
  // too few to span a triangle.
  EXPECT_EQ(ring.size(), 2u);
  EXPECT_TRUE(mapping.can_remove_vertex(fan, 1, ring));
}

TEST(DecimationMapping, HardEdgesKeepTheirLine) {
  // Flat grid with a hard line along row 2; with preservation no removal may cut it.
  MeshTopology grid;
  const int n = 6;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) grid.add_vertex(P3(float(i), float(j), 0.0f));
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      const int a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
      const int t0[3] = {a, b, c}, t1[3] = {a, c, d};
      grid.add_face(3, t0);
      grid.add_face(3, t1);
    }
  // Marks the five edges from vertex 12 to vertex 17, the whole row from one side of the grid to
  // the other.
  for (int i = 0; i + 1 < n; ++i) grid.add_hard_edge({2 * n + i, 2 * n + i + 1});
  grid.update_vertex_neighbours();
  grid.update_hard_edges();
  MeshDecimationMapping mapping;
  mapping.set_preserve_hard_edges(true);
  MeshTopology out;
  Capture quiet;
  decimate(grid, 10, mapping, out);
  // The two ends of the line survive and stay joined through a chain of hard edges.
  const auto& original = mapping.dst_vertex_index_to_original_index();
  int start = -1, end = -1;
  for (int d = 0; d < static_cast<int>(original.size()); ++d) {
    // The result has its own numbering, so the ends 12 and 17 are found through their original
    // indices. A value still at -1 afterwards means that the end was removed.
    if (original[d] == 2 * n) start = d;
    if (original[d] == 2 * n + n - 1) end = d;
  }
  ASSERT_GE(start, 0);
  ASSERT_GE(end, 0);
  int steps = 0;
  for (int v = start, prev = -1; v != end && steps < n; ++steps) {
    // Follows the one hard edge that does not lead back to prev. Inner vertices of the line may
    // go, so a step can span more than one old edge: without vertex 13, the chain has to run from
    // 12 straight to 14.
    int next = -1;
    for (const auto& e : out.hard_edges())
      if ((e.first == v && e.second != prev) || (e.second == v && e.first != prev)) next = e.first == v ? e.second : e.first;
    ASSERT_GE(next, 0) << "hard line broken";
    prev = v;
    v = next;
  }
  // Six vertices are joined by at most five edges. The loop gives up at n steps, so reaching n
  // means that the walk never met the other end.
  EXPECT_LT(steps, n);
}

TEST(DecimationMapping, ReadRefusesForeignRecords) {
  const MeshTopology& mesh = ellipsoid();
  MeshDecimationMapping mapping;
  MeshTopology out;
  Capture quiet;
  decimate(mesh, 200, mapping, out);
  const auto bytes = mapping_bytes(mapping);
  auto read_back = [&](const std::vector<unsigned char>& content, const MeshTopology& mesh) {
    std::FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
    MeshDecimationMapping m;
    // The mapping has to know its mesh before it reads, since the record is checked against that
    // mesh; the last case below is refused for this reason alone.
    m.init(mesh);
    const bool ok = m.read(f);
    std::fclose(f);
    return ok;
  };
  EXPECT_TRUE(read_back(bytes, mesh));
  auto patched = [&](std::size_t at, unsigned char value) {
    auto b = bytes;
    b[at] = value;
    return b;
  };
  // These bytes start with the mapping's record itself, so the mark is at 0 and the version at 4,
  // the places found at 39 and 43 in a cache file.
  EXPECT_FALSE(read_back(patched(0, 0xD1), mesh));
  EXPECT_FALSE(read_back(patched(4, 4), mesh));
  EXPECT_FALSE(read_back(std::vector<unsigned char>(bytes.begin(), bytes.end() - 1), mesh));
  EXPECT_FALSE(read_back(bytes, sample("cow.obj")));  // other vertex count
}


// The walk back that visits every operation listed for the position's
// vertices: the reference the mapping's indexed walk must match bit for bit.
TI carry_back_by_visiting(const MeshDecimationMapping& mapping, const MeshTopology& source, TI pos, int verts[3]) {
  const auto& lists = mapping.vertex_operations();
  // Starts one past the last operation, so that all of them count as still to be undone. Walking
  // back means going from the newest operation to the oldest.
  int current = mapping.num_operations();
  for (;;) {
    int previous = -1;
    const int count = pos.is_triangle() ? 3 : pos.is_edge() ? 2 : pos.is_vertex() ? 1 : 0;
    for (int i = 0; i < count; ++i) {
      if (verts[i] < 0 || verts[i] >= static_cast<int>(lists.size())) continue;
      const auto& list = lists[verts[i]];
      // The lists must be in ascending order for this search. With {3, 8, 15} and current at 15,
      // it stops at 15 and the entry before it, 8, is the next operation to undo. Taking the
      // largest over all corners keeps the operations in reverse order, and current shrinks each
      // round, so the loop ends.
      const auto it = std::lower_bound(list.begin(), list.end(), current);
      if (it != list.begin()) previous = std::max(previous, *(it - 1));
    }
    if (previous < 0) break;
    const MeshDecimationMapping::Operation& op = mapping.operation(previous);
    TI local;
    // When the position lies outside what this operation changed, it stays as it is and only
    // current moves on. Otherwise it is carried over to the state before the operation, and verts
    // is updated with it for the next round's lookup.
    if (op.convert_to_renumbered_dst_pos(pos, verts, local)) {
      const TI src = op.remapping.convert_to_src(local);
      if (!src.is_valid()) return TI::invalid();
      pos = op.convert_from_renumbered_src_pos(src, verts);
      if (!pos.is_valid()) return pos;
    }
    current = previous;
  }
  // Vertex and edge positions already name source vertices at this point. A face position still
  // has to find its source face from its three corners.
  if (!pos.is_triangle()) return pos;
  const int face = source.find_face(verts[0], verts[1], verts[2]);
  if (face < 0) return TI::invalid();
  int d[3];
  for (int i = 0; i < 3; ++i) d[i] = source.face_vertex_index(face, i);
  double u = pos.face_u(), v = pos.face_v();
  // The source face may start at another corner or list them differently, say 4, 7, 9 for verts 7,
  // 9, 4. The weights u and v belong to the corner order and have to be rearranged with it, or the
  // point would move within the face.
  if (d[0] != verts[0] || d[1] != verts[1] || d[2] != verts[2])
    Nomo::reorder_barycentric(verts[0], verts[1], verts[2], u, v, d[0], d[1], d[2], u, v);
  return TI(face, u, v);
}

// map_to_original jumps straight to the operations that move a position;
// it must land exactly where visiting every operation of the position's
// vertices lands, for vertex, edge and face positions of the result, with
// and without inserted vertices, on the recorded mapping and on one read
// back from its stored form (which rebuilds what the jumps use).
TEST(DecimationMapping, IndexedWalkBackMatchesTheFullVisit) {
  const MeshTopology& mesh = ellipsoid();
  auto corner = [&](int f, int i) { return mesh.vertex(mesh.face_vertex_index(f, i)); };
  const std::vector<P3> targets = {mix(corner(10, 0), corner(10, 1), 0.4f),
                                   mix(mix(corner(120, 0), corner(120, 1), 0.5f), corner(120, 2), 0.3f)};
  struct Case {
    const char* name;
    bool with_targets;
    bool read_back;
  };
  const Case cases[] = {{"removals", false, false}, {"removals, read back", false, true},
                        {"insertions", true, false}, {"insertions, read back", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshDecimationMapping recorded;
    MeshTopology out;
    Capture quiet;
    Nomo::Interrupter interrupter;
    if (c.with_targets)
      decimate_with_targets(targets, 120, recorded, out, interrupter);
    else
      decimate(mesh, 120, recorded, out);
    MeshDecimationMapping read;
    if (c.read_back) {
      const auto bytes = mapping_bytes(recorded);
      std::FILE* f = std::tmpfile();
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::rewind(f);
      read.init(mesh);
      ASSERT_TRUE(read.read(f));
      std::fclose(f);
    }
    // The checks below use only this reference, so the recorded mapping and the one read back go
    // through the same comparison.
    const MeshDecimationMapping& mapping = c.read_back ? read : recorded;
    const auto& original = mapping.dst_vertex_index_to_original_index();
    int additions = 0;
    for (int i = 0; i < mapping.num_operations(); ++i) additions += mapping.operation(i).remapping.operation_is_add();
    // Both targets must have become insertions; if one had landed on a vertex, the cases with
    // insertions would test less than they claim.
    EXPECT_EQ(additions, c.with_targets ? static_cast<int>(targets.size()) : 0);

    std::vector<TI> positions;
    for (int d = 0; d < out.num_vertices(); ++d) positions.push_back(TI::vertex_position(d));
    for (int f = 0; f < out.num_faces(); ++f) {
      if (out.face_size(f) < 3) continue;
      for (int i = 0; i < 3; ++i)
        positions.push_back(TI::make_edge(out.face_vertex_index(f, i), out.face_vertex_index(f, (i + 1) % 3), 0.3));
      // The third weight is 0.5, 0.05 and 0.001 in turn, so one point is well inside, one near an
      // edge and one almost in a corner, where a wrong choice of triangle is most likely to show.
      for (const auto& uv : {std::array<double, 2>{0.2, 0.3}, {0.6, 0.35}, {1e-3, 0.998}})
        positions.push_back(TI(f, uv[0], uv[1]));
    }
    int compared = 0;  // the position's number, for failure messages
    for (const TI& p : positions) {
      // Unused places stay at -1, which the reference walk skips.
      int verts[3] = {-1, -1, -1};
      TI pos = p;
      if (p.is_vertex()) {
        verts[0] = original[p.vertex()];
        pos = TI::vertex_position(verts[0]);
      } else if (p.is_edge()) {
        pos = TI::make_edge(original[p.edge_v0()], original[p.edge_v1()], p.edge_alpha());
        // The ends are read back from pos and not from original, so that verts follows the order
        // in which the edge position itself holds them, together with its alpha.
        verts[0] = pos.edge_v0();
        verts[1] = pos.edge_v1();
      } else {
        // The operations are kept in the numbering of the source and its inserted vertices, so the
        // corners are translated from the proxy's numbering before the walk. The position keeps
        // its u and v, which refer to the corners in this order.
        for (int i = 0; i < 3; ++i) verts[i] = original[out.face_vertex_index(p.face(), i)];
      }
      const TI expected = carry_back_by_visiting(mapping, mesh, pos, verts);
      const TI got = mapping.map_to_original(out, p);
      // Compared without tolerance: the indexed walk must do the same arithmetic in the same
      // order, and a skipped operation that would have altered even the last bit counts as a
      // failure.
      ASSERT_EQ(got.index0(), expected.index0()) << compared;
      ASSERT_EQ(got.index1(), expected.index1()) << compared;
      ASSERT_EQ(got.value0(), expected.value0()) << compared;
      ASSERT_EQ(got.value1(), expected.value1()) << compared;
      ++compared;
    }
  }
}

}  // namespace
