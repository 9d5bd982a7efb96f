// The proxy operations end to end: the cross field with guide curves through
// the Kalvor engine (its call log shows what crossed the boundary), quads
// computed and placed onto the cow, the decimated proxy with its cache, and
// guide curves carried onto the proxy.
#include <Kalvor/Testing.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "MeshMapping/map_mesh.h"
#include "Programming/message.h"
#include "RetopologyEditor/proxy_tools.h"
#include "RetopologyEditor/retopology_proxy.h"
#include "RetopologyEngines/kalvor_engine.h"
#include "editor_test_meshes.h"
#include "test_support.h"

namespace fs = std::filesystem;
using editor_test::coarse;
using editor_test::cow;
using editor_test::expect_on_cow;
using foundation_test::Capture;
using Nomo::GePoint3;
using Nomo::KalvorEngine;
using Nomo::MeshDecimationMapping;
using Nomo::MeshPath;
using Nomo::MeshTopology;
using Nomo::RetopologyEngineBase;
using Nomo::TriangleInterpolant;
namespace RP = Nomo::RetopologyProxy;

namespace {

// The cow's coarse quads from its cross field, computed once.
const MeshTopology& cow_quads() {
  // The lambda runs once, on the first call, so its failed checks are reported in whichever test
  // asks for the quads first. They are EXPECTs because an ASSERT returns without a value, which a
  // lambda returning a mesh cannot do.
  static const MeshTopology quads = [] {
    auto engine = RetopologyEngineBase::create_retopology_engine(RetopologyEngineBase::KALVOR);
    std::vector<int> face_map;
    std::vector<RP::Cross> crosses;
    std::vector<RP::Singularity> singularities;
    const KalvorEngine::Parameters p = coarse();
    EXPECT_EQ(RP::compute_cross_field_with_curves(*engine, p, cow(), {}, {}, false, false, false, {}, {}, nullptr,
                                                  face_map, crosses, singularities)
                  .code,
              0);
    MeshTopology q;
    // No mesh is passed here: the engine still holds the cow and its field from the call above, so
    // the field must be computed first and on this same engine.
    EXPECT_EQ(RP::compute_quads_on_input(*engine, p, {}, nullptr, q).code, 0);
    return q;
  }();
  return quads;
}

// The cow decimated in memory to 1 000 triangles, computed once.
struct Proxy {
  // The mapping ties this very mesh to the cow, so the two are only useful as a pair and must come
  // from the same create_proxy call.
  MeshTopology mesh;
  MeshDecimationMapping mapping;
};
const Proxy& cow_proxy() {
  // Held through a pointer that is not deleted, so the proxy stays valid for every test in the
  // process and no destructor runs for it at exit.
  static const Proxy* proxy = [] {
    auto* p = new Proxy;
    EXPECT_TRUE(RP::create_proxy(cow(), 1000, "", nullptr, p->mesh, p->mapping));
    return p;
  }();
  return *proxy;
}

// The products are formed in double, so float rounding of each product does not eat into the 1e-5
// tolerances used by the callers.
double dot(const Nomo::GeVector3<float>& a, const Nomo::GeVector3<float>& b) {
  return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
}

// The engine's call log is shared by the whole process, so it is reset on both sides of each test;
// otherwise entries of one test would show up in the counts of the next.
class KalvorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    Kalvor::Testing::reset();
    Kalvor::Testing::set_call_log(true);
  }
  void TearDown() override { Kalvor::Testing::reset(); }

  // Copies out the log entries that begin with the prefix, in call order. The search is pinned to
  // position 0, so "Curve::Add" also picks up the longer "Curve::Add::Batch::edge(...)" entries,
  // while a match further inside an entry does not count.
  static std::vector<std::string> with_prefix(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : Kalvor::Testing::call_log())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
};

// What one cross field call hands back. A filled face_map gives, for each face of the cut mesh,
// the given face it came from; an empty one means nothing was cut and the engine worked on the
// given faces directly.
struct CrossFieldRun {
  RP::Result result;
  std::vector<int> face_map;
  std::vector<RP::Cross> crosses;
  std::vector<RP::Singularity> singularities;
};

// Creates a new engine per call, so no mesh or curve from an earlier run can linger in it. The
// result code is only stored, not checked: callers have to test it before they trust the other
// fields.
CrossFieldRun run_cross_field(const MeshTopology& mesh, const std::vector<MeshPath>& curves,
                              const std::vector<bool>& closed, bool hard_edges) {
  auto engine = RetopologyEngineBase::create_retopology_engine(RetopologyEngineBase::KALVOR);
  CrossFieldRun run;
  run.result =
      RP::compute_cross_field_with_curves(*engine, KalvorEngine::Parameters(), mesh, curves, closed, false, false,
                                          hard_edges, {}, {}, nullptr, run.face_map, run.crosses, run.singularities);
  return run;
}

}  // namespace

// ---- cross field with guide curves

TEST_F(KalvorLog, WithoutCurvesTheEngineGetsTheGivenMeshAndNoCurves) {
  // The switches on but nothing marked, and a first curve without points:
  // both count as nothing to add.
  const MeshPath later = {TriangleInterpolant::vertex_position(0), TriangleInterpolant::vertex_position(1)};
  // In the second set the later curve has two proper points, yet it is expected to be ignored as
  // well: an empty first curve switches off the whole list, not just itself.
  for (const auto& curves : {std::vector<MeshPath>{}, std::vector<MeshPath>{{}, later}}) {
    // Without this the second round would also see the entries of the first.
    Kalvor::Testing::clear_call_log();
    const CrossFieldRun run = run_cross_field(cow(), curves, {false, false}, false);
    ASSERT_EQ(run.result.code, 0) << run.result.message;
    EXPECT_TRUE(with_prefix("Curve::Add").empty());
    EXPECT_TRUE(run.face_map.empty());
    EXPECT_EQ(run.crosses.size(), static_cast<size_t>(cow().num_faces()));
    EXPECT_FALSE(run.singularities.empty());
  }
}

TEST_F(KalvorLog, HardEdgesReachTheEngineAsTwoVertexChainsSmallerFirst) {
  MeshTopology mesh = cow();
  std::set<std::pair<int, int>> expected;
  for (int f : {0, 10, 20}) {
    const auto& c = mesh.face(f);
    // std::minmax returns references; spelling out the pair type copies the two indices, smaller
    // first. That order is the one the log entries are expected to show.
    const std::pair<int, int> e = std::minmax(c[1], c[2]);
    mesh.add_hard_edge(e);
    expected.insert(e);
  }
  mesh.update_hard_edges();
  // Makes sure the mesh holds just the edges marked above. Any further hard edge would add log
  // entries that the list below does not contain.
  ASSERT_EQ(mesh.hard_edges().size(), expected.size());

  const CrossFieldRun run = run_cross_field(mesh, {}, {}, true);
  ASSERT_EQ(run.result.code, 0) << run.result.message;
  // Iterating the set yields the edges sorted by smaller and then larger index, for example (3, 8)
  // before (3, 9). Comparing whole vectors therefore checks the order in which the edges reach the
  // engine, besides their number and text.
  std::vector<std::string> want;
  for (const auto& e : expected)
    want.push_back("Curve::Add::Batch::edge(" + std::to_string(e.first) + ", " + std::to_string(e.second) + ")");
  EXPECT_EQ(with_prefix("Curve::Add::Batch::edge"), want);
  // Hard edges already are edges of the mesh, so no face has to be cut for them.
  EXPECT_TRUE(run.face_map.empty());

  // The switch off: the marked edges stay out.
  Kalvor::Testing::clear_call_log();
  EXPECT_EQ(run_cross_field(mesh, {}, {}, false).result.code, 0);
  EXPECT_TRUE(with_prefix("Curve::Add").empty());
}

TEST_F(KalvorLog, GuideCurveIsCutInAndTheFieldComesBackPerGivenFace) {
  // A straight curve across a 6 x 6 grid, from inside one face to inside
  // another, crossing several edges.
  const MeshTopology mesh = editor_test::grid(6, 6);
  const std::vector<TriangleInterpolant> ends = {
      Nomo::project_to_triangle_interpolant(mesh, GePoint3<float>(0.3f, 2.45f, 0.0f)),
      Nomo::project_to_triangle_interpolant(mesh, GePoint3<float>(5.7f, 3.55f, 0.0f))};
  const MeshPath curve = Nomo::positions_to_mesh_path(mesh, ends, false);
  // More than four points means at least three between the two ends, so the path really crosses
  // edges and the cut below has work to do.
  ASSERT_GT(curve.size(), 4u);

  // The cutting step is run here on its own to obtain the expected values: the full run has to
  // produce the same face map and feed the engine the same chain.
  MeshTopology cut;
  std::vector<std::vector<int>> chains;
  std::vector<int> cut_faces;
  RP::build_curve_subdivided_mesh(mesh, {curve}, {false}, cut, chains, cut_faces);
  ASSERT_GT(cut.num_vertices(), mesh.num_vertices());
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_GE(chains[0].size(), 3u);

  const CrossFieldRun run = run_cross_field(mesh, {curve}, {false}, false);
  ASSERT_EQ(run.result.code, 0) << run.result.message;
  EXPECT_EQ(run.face_map, cut_faces);
  EXPECT_EQ(run.face_map.size(), static_cast<size_t>(cut.num_faces()));
  // An open chain of n vertices is handed over as n - 1 edges, so a chain of 5 gives 4 log
  // entries.
  EXPECT_EQ(with_prefix("Curve::Add::Batch::edge").size(), chains[0].size() - 1);
  // The engine saw the cut mesh with its larger face count, but callers index crosses by the faces
  // they passed in, so the pieces have to be folded back to one cross per given face.
  ASSERT_EQ(run.crosses.size(), static_cast<size_t>(mesh.num_faces()));
  for (const RP::Cross& x : run.crosses) {
    EXPECT_NEAR(dot(x.d1, x.d1), 1.0, 1e-5);
    EXPECT_NEAR(dot(x.d1, x.d2), 0.0, 1e-5);
  }
  // A singularity must name a vertex of the given mesh; an index from this count upwards would
  // belong to a vertex that only the cut mesh has.
  for (const RP::Singularity& s : run.singularities) EXPECT_LT(s.vertex, mesh.num_vertices());
}

namespace {

// An engine that returns scripted crosses (face i: d1 = (i + 1, 0, 0),
// d2 = (1, 1, 0)) and singularities at every 3rd vertex of the mesh it saw.
class ScriptedEngine : public RetopologyEngineBase {
 protected:
  int engine_get_type() const override { return KALVOR; }
  Result engine_set_input_mesh(const MeshTopology& mesh) override {
    // Only the two counts are kept, and the getters below size their answers by them. With curves
    // this is the cut mesh, so the scripted crosses come per cut face; before any mesh is set the
    // getters return nothing.
    _faces = mesh.num_faces();
    _vertices = mesh.num_vertices();
    return {};
  }
  Result engine_set_curves(const std::vector<std::vector<int>>&) override { return {}; }
  Result engine_set_symmetry_curves(const std::vector<std::vector<int>>&) override { return {}; }
  Result engine_convert_parameters_to_proxy(const Nomo::MeshDecimationMapping&, const MeshTopology&,
                                            Parameters&) override {
    return {};
  }
  Result engine_compute_cross_field(const Parameters&) override { return {}; }
  Result engine_get_cross_field(std::vector<Cross>& crosses) override {
    crosses.resize(static_cast<size_t>(_faces));
    // d1 differs in length from face to face and d2 is not perpendicular to it, so the caller's
    // summing and orthonormalising show in the result. Face 0 gets d1 = (1, 0, 0), face 4 gets (5,
    // 0, 0).
    for (int i = 0; i < _faces; ++i) crosses[i] = {{static_cast<float>(i + 1), 0, 0}, {1, 1, 0}};
    return {};
  }
  Result engine_get_singularities(std::vector<Singularity>& singularities) override {
    singularities.clear();
    for (int v = 0; v < _vertices; v += 3) singularities.push_back({v, {}, 3, 0});
    // Code 0 is success, yet detail and message are filled. The other engine calls return an empty
    // result, so a 7 and "note" at the caller can only have come from here.
    return {0, 7, "note"};
  }
  Result engine_compute_quads(const Parameters&, const std::vector<int>&, MeshTopology&) override { return {}; }

 private:
  int _faces = 0, _vertices = 0;
};

}  // namespace

TEST(CrossFieldWithCurves, CutFacesAreSummedOrthonormalisedAndAddedVerticesDropped) {
  const MeshTopology mesh = editor_test::grid(3, 3);
  const std::vector<TriangleInterpolant> ends = {
      Nomo::project_to_triangle_interpolant(mesh, GePoint3<float>(0.2f, 1.4f, 0.0f)),
      Nomo::project_to_triangle_interpolant(mesh, GePoint3<float>(2.8f, 1.6f, 0.0f))};
  const MeshPath curve = Nomo::positions_to_mesh_path(mesh, ends, false);
  ScriptedEngine engine;
  KalvorEngine::Parameters p;
  std::vector<int> face_map;
  std::vector<RP::Cross> crosses;
  std::vector<RP::Singularity> singularities;
  const RP::Result r = RP::compute_cross_field_with_curves(engine, p, mesh, {curve}, {false}, false, false, false, {},
                                                           {}, nullptr, face_map, crosses, singularities);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.detail, 7);  // the last engine call's second code and message
  EXPECT_EQ(r.message, "note");
  ASSERT_FALSE(face_map.empty());
  ASSERT_EQ(crosses.size(), static_cast<size_t>(mesh.num_faces()));
  // d1 sums to (sum of i + 1, 0, 0) and d2 to (k, k, 0): after the
  // orthonormalisation d1 = x and d2 = y for every face that was hit.
  std::vector<int> pieces(static_cast<size_t>(mesh.num_faces()), 0);
  // Counts the cut faces per given face. If a face consists of cut faces 4 and 5, its d1 sums to
  // (5 + 6, 0, 0) = (11, 0, 0) and its d2 to (2, 2, 0). Scaling d1 gives (1, 0, 0); taking the x
  // part out of d2 and scaling leaves (0, 1, 0).
  for (int f : face_map) ++pieces[static_cast<size_t>(f)];
  for (int f = 0; f < mesh.num_faces(); ++f) {
    // Each given face must own at least one cut face, since a face without any would have no sum
    // to normalise.
    ASSERT_GE(pieces[static_cast<size_t>(f)], 1) << f;
    EXPECT_NEAR(crosses[f].d1.x, 1.0, 1e-6);
    EXPECT_NEAR(crosses[f].d2.y, 1.0, 1e-6);
    EXPECT_NEAR(crosses[f].d2.x, 0.0, 1e-6);
  }
  EXPECT_GT(*std::max_element(pieces.begin(), pieces.end()), 2);  // some face was cut into three or more
  for (const RP::Singularity& s : singularities) EXPECT_LT(s.vertex, mesh.num_vertices());
  // The engine reports vertices 0, 3, 6 and so on; those below n number n / 3 rounded up, which is
  // (n + 2) / 3 in integers. For n = 16 they are 0 to 15 in steps of 3, six in all, and 18 / 3 =
  // 6. So no singularity on a given vertex is lost.
  EXPECT_EQ(singularities.size(), static_cast<size_t>((mesh.num_vertices() + 2) / 3));
}

// ---- quads placed onto the input

TEST(SubdivideQuadsAndRemap, FactorIsTheIntegerWhoseSquareIsNearestTheRatio) {
  // 600 / 100 = 6 lies 2 away from 2 * 2 and 3 away from 3 * 3, hence 2; a ratio of 7 is 3 away
  // from 4 and 2 away from 9, hence 3. Ratios below one, zero or negative requests and a mesh with
  // zero quads all give 1, so the factor is usable without a further check.
  struct Case {
    int requested, quads, factor;
  } cases[] = {{400, 100, 2}, {600, 100, 2}, {700, 100, 3}, {900, 100, 3},  {99, 100, 1},
               {100, 100, 1}, {0, 100, 1},   {-50, 100, 1}, {1600, 100, 4}, {5, 0, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(RP::quad_subdivision_factor(c.requested, c.quads), c.factor) << c.requested << " / " << c.quads;
}

TEST(SubdivideQuadsAndRemap, CowQuadsKeepTheirVerticesAndFacesAndLieOnTheInput) {
  const MeshTopology& quads = cow_quads();
  ASSERT_GT(quads.num_faces(), 0);
  const MeshTopology none;
  const MeshDecimationMapping no_mapping;
  // Subdivided meshes are mapped with most vertices free, which is slow:
  // that case uses three of the quads.
  MeshTopology three;
  const int first_faces[3] = {0, 1, 2};
  quads.extract_faces(three, 3, first_faces, nullptr);
  // The meshes are held by reference and outlive the loop. Asking for one quad less than there are
  // gives a ratio just under 1 and so factor 1; 12 of three quads is a ratio of 4, and 18 a ratio
  // of 6, both factor 2.
  struct Case {
    const MeshTopology& quads;
    int requested, factor;
  } cases[] = {{quads, quads.num_faces(), 1}, {quads, quads.num_faces() - 1, 1}, {three, 12, 2}, {three, 18, 2}};
  for (const Case& c : cases) {
    // Hides the outer name on purpose of the loop: from here on, quads is the mesh of the current
    // case, which may be the three-quad one.
    const MeshTopology& quads = c.quads;
    MeshTopology output;
    int factor = 0;
    ASSERT_TRUE(
        RP::subdivide_quads_and_remap(cow(), false, none, no_mapping, quads, c.requested, nullptr, output, factor));
    EXPECT_EQ(factor, c.factor);
    MeshTopology expected_faces;
    if (c.factor > 1) quads.get_subdivided(expected_faces, c.factor);
    const MeshTopology& shape = c.factor > 1 ? expected_faces : quads;
    // Only the vertex count and the face lists are compared with the plain subdivision. Positions
    // are expected to move during the mapping, so they are checked against the cow's surface
    // instead.
    EXPECT_EQ(output.num_vertices(), shape.num_vertices());
    EXPECT_EQ(output.faces(), shape.faces());
    expect_on_cow(output);
  }
}

TEST(SubdivideQuadsAndRemap, QuadMeshWithoutFacesFails) {
  MeshTopology empty, output;
  const MeshDecimationMapping mapping;
  empty.add_vertex(GePoint3<float>(0, 0, 0));
  // Starts at a value the function does not produce, so the 1 found afterwards proves that the
  // factor is written even when the call fails.
  int factor = -1;
  Capture capture;
  EXPECT_FALSE(RP::subdivide_quads_and_remap(cow(), false, empty, mapping, empty, 100, nullptr, output, factor));
  EXPECT_EQ(factor, 1);
  EXPECT_EQ(output.num_vertices(), 0);
}

TEST(MapQuadsToMesh, NoRefinementReturnsTheFirstMapping) {
  const MeshTopology& quads = cow_quads();
  const int n = quads.num_vertices();
  MeshTopology first, output;
  ASSERT_TRUE(Nomo::map_mesh(cow(), quads, n, 0, 100, 0.0, nullptr, first));
  ASSERT_TRUE(Nomo::map_quads_to_mesh(cow(), n, quads, 0, 100, 0, nullptr, output));
  ASSERT_EQ(output.num_vertices(), n);
  // Exact equality, not a tolerance: with zero refinement rounds nothing may touch the positions
  // after the first mapping, and that mapping has to be repeatable.
  for (int v = 0; v < n; ++v) EXPECT_EQ(output.vertex(v), first.vertex(v)) << v;
  EXPECT_EQ(output.faces(), quads.faces());
}

// Refused before any mapping: a cube's six quads stand in for the cow's,
// the cow with its face tree for a proxy.
TEST(MapQuadsToMesh, EmptyMeshesAndBadCountsAreRefused) {
  MeshTopology quads, proxy = cow();
  ASSERT_TRUE(quads.read(testsupport::data_path("cube-quad.obj")));
  // proxy is a copy of the cow, so building the tree here leaves the shared mesh unchanged.
  proxy.build_bvh(5);
  const MeshTopology empty;
  MeshTopology output;
  Capture capture;
  EXPECT_FALSE(Nomo::map_quads_to_mesh(empty, quads.num_vertices(), quads, 0, 100, 0, nullptr, output));
  EXPECT_FALSE(Nomo::map_quads_to_mesh(cow(), quads.num_vertices(), empty, 0, 100, 0, nullptr, output));
  // The count must lie between 1 and the number of quad vertices: 0 is refused here, one too many
  // in the next call.
  EXPECT_FALSE(Nomo::map_quads_to_mesh(cow(), 0, quads, 0, 100, 0, nullptr, output));
  EXPECT_FALSE(Nomo::map_quads_to_mesh(cow(), quads.num_vertices() + 1, quads, 0, 100, 0, nullptr, output));
  EXPECT_NE(capture.text().find("map_quads_to_mesh"), std::string::npos);
  // Through a proxy: a mapping that was never filled.
  const MeshDecimationMapping unfilled;
  EXPECT_FALSE(Nomo::map_quads_through_proxy(cow(), unfilled, proxy, quads.num_vertices(), quads, 0, 100, 0, nullptr,
                                             output));
  // The capture still holds the earlier messages, but those are looked up by a different function
  // name, so this one has to come from the proxy call.
  EXPECT_NE(capture.text().find("map_quads_through_proxy"), std::string::npos);
}

TEST(MapQuadsThroughProxy, QuadsComeThroughTheProxyOntoTheInput) {
  const Proxy& proxy = cow_proxy();
  const MeshTopology& quads = cow_quads();
  for (int refinement : {0, 100}) {
    MeshTopology output;
    int factor = 0;
    ASSERT_TRUE(Nomo::map_quads_through_proxy(cow(), proxy.mapping, proxy.mesh, quads.num_vertices(), quads, 0, 100,
                                              refinement, nullptr, output));
    EXPECT_EQ(output.num_vertices(), quads.num_vertices());
    EXPECT_EQ(output.faces(), quads.faces());
    expect_on_cow(output);
    if (refinement == 100) {
      // The requested count equals the quad count, a ratio of 1, so nothing is subdivided and the
      // vertex count must stay the same through the proxy route too.
      ASSERT_TRUE(RP::subdivide_quads_and_remap(cow(), true, proxy.mesh, proxy.mapping, quads, quads.num_faces(),
                                                nullptr, output, factor));
      EXPECT_EQ(factor, 1);
      EXPECT_EQ(output.num_vertices(), quads.num_vertices());
    }
  }
}

TEST(MapQuadsThroughProxy, InterruptDuringTheTransferCompletesTheBarThenFails) {
  const Proxy& proxy = cow_proxy();
  const MeshTopology& quads = cow_quads();
  // The interrupt comes when the transfer's bar starts.
  Nomo::Interrupter interrupter;
  // Guards text, because the print callback may be entered from more than one thread.
  std::mutex mutex;
  std::string text;
  // The callback is global and captures locals of this test by reference, so it has to be removed
  // before they go out of scope. Raising the interrupt from inside it ties the moment to the
  // printed title rather than to timing: the mapping onto the proxy is already done by then.
  Nomo::Message::set_print_callback([&](Nomo::Message::PrintLevel, const char* line) {
    std::lock_guard lock(mutex);
    if (std::string(line).find("Mapping quads to original full resolution mesh") != std::string::npos)
      interrupter.request_interrupt();
    text += line;
  });
  MeshTopology output;
  const bool ok = Nomo::map_quads_through_proxy(cow(), proxy.mapping, proxy.mesh, quads.num_vertices(), quads, 0, 100,
                                                100, &interrupter, output);
  Nomo::Message::set_print_callback(nullptr);
  EXPECT_FALSE(ok);
  const size_t bar = text.find("Mapping quads to original full resolution mesh");
  ASSERT_NE(bar, std::string::npos) << text;
  // The bar ran to its end: its last step prints the time and a newline.
  EXPECT_NE(text.find(" \n", bar), std::string::npos) << text.substr(bar);
  // The output is filled although the call failed, so a caller must go by the return value and not
  // by whether the mesh has vertices.
  EXPECT_EQ(output.num_vertices(), quads.num_vertices());
}

// ---- the proxy

TEST(DecimationCacheName, CountsSlotsAndIndicesNotFaceOrder) {
  // One triangle: 3 vertex slots + 1 face slot + (0 + 1 + 2) = 7.
  MeshTopology tri;
  for (int i = 0; i < 3; ++i) tri.add_vertex(GePoint3<float>(static_cast<float>(i), 0, 0));
  const int t[3] = {0, 1, 2};
  tri.add_face(3, t);
  EXPECT_EQ(RP::decimation_cache_name(tri, 5), "decimation_00000007_5");

  const MeshTopology& m = cow();
  MeshTopology shuffled;
  for (int v = 0; v < m.num_vertices(); ++v) shuffled.add_vertex(m.vertex(v));
  std::vector<int> order(static_cast<size_t>(m.num_faces()));
  std::iota(order.begin(), order.end(), 0);
  // The fixed seed keeps the face order the same from run to run. The name rests on a sum over
  // slots and indices, which no reordering of faces can change.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int f : order) shuffled.add_face(m.face_size(f), m.face(f).data());
  EXPECT_EQ(RP::decimation_cache_name(shuffled, 2000), RP::decimation_cache_name(m, 2000));
  // One unused vertex adds one slot to the sum and so changes the name, even though no face
  // differs.
  MeshTopology extra = m;
  extra.add_vertex(GePoint3<float>(0, 0, 0));
  EXPECT_NE(RP::decimation_cache_name(extra, 2000), RP::decimation_cache_name(m, 2000));
  // The target count is part of the name, so proxies of different sizes do not share a cache
  // entry.
  EXPECT_NE(RP::decimation_cache_name(m, 2001), RP::decimation_cache_name(m, 2000));
}

TEST(CreateProxy, ElapsedTimeReadsMinutesAndSeconds) {
  // Seconds are rounded before they are split into minutes, so 59.6 becomes 60 and reads "1:00",
  // not "0:60". Minutes are not carried into hours, and negative or non-finite times read "0:00".
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{61.0, "1:01"},  {5.0, "0:05"}, {0.4, "0:00"}, {59.6, "1:00"},
               {3600, "60:00"}, {-3, "0:00"},  {NAN, "0:00"}, {INFINITY, "0:00"}};
  for (const Case& c : cases) EXPECT_EQ(RP::elapsed_text(c.seconds), c.text) << c.seconds;
}

namespace {

// With the error code overload, a folder that cannot be opened gives an empty list instead of an
// exception.
std::vector<std::string> decimation_files(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().rfind("decimation_", 0) == 0) out.push_back(e.path().string());
  return out;
}

struct ProxyRun {
  bool ok;
  std::string text;
  int faces;
};

// Runs create_proxy with its output captured and checks what must hold whether the proxy was
// decimated or read from the cache: a face tree is present and there is one normal per vertex.
ProxyRun create(const MeshTopology& source, int target, const std::string& folder) {
  MeshTopology proxy;
  MeshDecimationMapping mapping;
  Capture capture;
  const bool ok = RP::create_proxy(source, target, folder, nullptr, proxy, mapping);
  EXPECT_TRUE(proxy.has_bvh());
  EXPECT_EQ(proxy.num_normals(), proxy.num_vertices());
  return {ok, capture.text(), proxy.num_faces()};
}

}  // namespace

TEST(CreateProxy, SecondCallFindsTheCacheAndAnEmptyFolderWritesNothing) {
  const MeshTopology& source = cow();
  // The process id keeps test processes that run side by side out of each other's cache; a shared
  // folder could turn the first call into a cache hit.
  const fs::path folder = fs::temp_directory_path() / ("proxy_cache_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string name = RP::decimation_cache_name(source, 2000);
  const std::string cache_path = folder.string() + "/" + name + ".cache";

  const ProxyRun first = create(source, 2000, folder.string());
  const ProxyRun second = create(source, 2000, folder.string());
  EXPECT_TRUE(first.ok && second.ok);
  EXPECT_EQ(first.faces, second.faces);
  EXPECT_LE(first.faces, 2000);
  // The count is padded to eight places, so 1998 would be printed with four blanks in front.
  EXPECT_NE(first.text.find("Proxy " + cache_path + " : " + Nomo::format_string("%8d", first.faces) + " triangles in "),
            std::string::npos)
      << first.text;
  // Cuts out the summary from "Proxy " up to the newline. The text must contain that line:
  // otherwise the start is npos and substr throws std::out_of_range.
  const auto tag_of = [](const std::string& text) {
    const size_t line = text.find("Proxy ");
    const size_t end = text.find('\n', line);
    return text.substr(line, end - line);
  };
  // A fresh decimation ends its line with six blanks, in the place where the cached run goes on
  // with its tag.
  EXPECT_EQ(tag_of(first.text).substr(tag_of(first.text).size() - 6), "      ") << first.text;
  EXPECT_NE(tag_of(second.text).find("      [From cache]"), std::string::npos) << second.text;
  EXPECT_TRUE(fs::exists(cache_path));
  EXPECT_TRUE(fs::exists(folder.string() + "/" + name + ".obj"));
  fs::remove_all(folder);

  // No folder: both calls decimate, and no file appears anywhere.
  const auto here_before = decimation_files(fs::current_path());
  const auto root_before = decimation_files("/");
  // Two rounds are needed: if the first had stored anything, the second would report it as coming
  // from the cache.
  for (int i = 0; i < 2; ++i) {
    const ProxyRun run = create(source, 2000, "");
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.faces, first.faces);
    EXPECT_EQ(run.text.find("[From cache]"), std::string::npos) << run.text;
  }
  EXPECT_EQ(decimation_files(fs::current_path()), here_before);
  EXPECT_EQ(decimation_files("/"), root_before);
}

TEST(CreateProxy, InterruptedDecimationReturnsFalseAndPrintsNothing) {
  Nomo::Interrupter interrupter;
  // Requested before the call, so the decimation is interrupted from the start and the outcome
  // does not depend on timing.
  interrupter.request_interrupt();
  MeshTopology proxy;
  MeshDecimationMapping mapping;
  Capture capture;
  EXPECT_FALSE(RP::create_proxy(cow(), 2000, "", &interrupter, proxy, mapping));
  EXPECT_EQ(capture.text().find("Proxy "), std::string::npos);
}

// ---- curves carried onto the proxy

TEST(RemapCurvesToProxy, RepeatedEndClosesTheCurveAndCollapsedCurvesDisappear) {
  const Proxy& proxy = cow_proxy();
  const MeshTopology& m = cow();
  // A loop through three far vertices, given open with its first point
  // repeated at the end.
  MeshPath loop;
  // Takes the first corner of each face; face 0 comes twice, which makes the last point equal to
  // the first although the curve is passed as open.
  for (int f : {0, 2000, 4000, 0}) loop.push_back(TriangleInterpolant::vertex_position(m.face(f)[0]));
  // Two points inside one face: nothing of it survives on the proxy.
  const MeshPath speck = {TriangleInterpolant(200, 0.3, 0.3), TriangleInterpolant(200, 0.31, 0.3)};
  // An open curve across a few faces.
  const MeshPath open = {TriangleInterpolant::vertex_position(m.face(300)[0]),
                         TriangleInterpolant::vertex_position(m.face(900)[1])};

  std::vector<MeshPath> out;
  std::vector<bool> closed_out;
  Capture capture;
  RP::remap_curves_to_proxy(proxy.mesh, proxy.mapping, {speck, loop, {}, open}, {true, false, true, false}, out,
                            closed_out);
  ASSERT_EQ(out.size(), 2u);
  // The flags follow the surviving curves, not the input positions: the speck and the empty curve
  // are gone, the loop has turned from open to closed, and the open curve stays open.
  EXPECT_EQ(closed_out, (std::vector<bool>{true, false}));
  EXPECT_NE(out[0].front(), out[0].back());  // no repeated point at the end
  EXPECT_GE(out[1].size(), 2u);
  EXPECT_NE(capture.text().find("Remapping curve to proxy"), std::string::npos);
}
