// The Instant Meshes and QuadriFlow engines through the engine interface on
// the cow (5804 triangles, 1000 quads wanted), their failures and
// interrupts, and the guide-curve constraints on a small grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <limits>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "Mesh/mesh_topology.h"
#include "Mesh/mesh_utils.h"
#include "MeshPathUtils/subdivided_mesh_remapper.h"
#include "RetopologyEngines/instant_meshes_engine.h"
#include "RetopologyEngines/kalvor_engine.h"
#include "RetopologyEngines/quadriflow_engine.h"
#include "RetopologyEngines/remesher_engine_support.h"
#include "remesh_generated_meshes.h"
#include "test_support.h"

using Nomo::GePoint3;
using Nomo::GeVector3;
using Nomo::InstantMeshesEngine;
using Nomo::MeshTopology;
using Nomo::QuadriFlowEngine;
using Nomo::RetopologyEngineBase;

namespace {

const MeshTopology& cow() {
  static const MeshTopology mesh = [] {
    MeshTopology m;
    EXPECT_TRUE(m.read(testsupport::data_path("cow.obj")));
    m.update_vertex_neighbours();
    return m;
  }();
  return mesh;
}

double diagonal(const MeshTopology& m) {
  GePoint3<float> lo, hi;
  m.get_bounding_box(lo, hi);
  return static_cast<double>((hi - lo).length());
}

// Requests an interrupt at the `at`-th progress report (1 = the first).
class InterruptAt : public Nomo::Interrupter {
 public:
  explicit InterruptAt(int at) : _at(at) {}
  void set_progress(double progress) override {
    Nomo::Interrupter::set_progress(progress);
    if (++_reports == _at) request_interrupt();
  }

 private:
  int _at;
  int _reports = 0;
};

struct EngineCase {
  const char* name;
  int type;
  std::unique_ptr<RetopologyEngineBase::Parameters> parameters;
  int min_faces, max_faces;
  const char* symmetry_message;
  const char* cross_field_type_message;
  const char* quads_type_message;
};

std::vector<EngineCase> engine_cases(int target_faces) {
  std::vector<EngineCase> cases;
  auto im = std::make_unique<InstantMeshesEngine::Parameters>();
  im->target_face_number = target_faces;
  im->deterministic = true;
  cases.push_back({"Instant Meshes", RetopologyEngineBase::INSTANT_MESHES, std::move(im), target_faces * 3 / 4,
                   target_faces * 5 / 4, "InstantMeshesEngine::engine_set_symmetry_curves not supported",
                   "InstantMeshesEngine::engine_compute_cross_field() called with parameters of wrong type",
                   "InstantMeshesEngine::engine_compute_quads() called with parameters of wrong type"});
  auto qf = std::make_unique<QuadriFlowEngine::Parameters>();
  qf->target_face_number = target_faces;
  cases.push_back({"QuadriFlow", RetopologyEngineBase::QUADRIFLOW, std::move(qf), target_faces / 2, target_faces * 2,
                   "QuadriFlowEngine::engine_set_symmetry_curves not supported",
                   "QuadriFlowEngine::engine_compute_cross_field() called with parameters of wrong type",
                   "QuadriFlowEngine::engine_compute_quads() called with parameters of wrong type"});
  return cases;
}

// The unit icosphere of 3 subdivisions stretched to semi-axes 1, 0.7 and
// 0.5 (642 vertices, 1280 triangles): closed, genus 0.
const MeshTopology& egg() {
  static const MeshTopology mesh = [] {
    const testsupport::SampleMesh sphere = testsupport::icosphere(3);
    MeshTopology m;
    for (const auto& p : sphere.vertices)
      m.add_vertex(GePoint3<float>(float(p[0]), float(0.7 * p[1]), float(0.5 * p[2])));
    for (const std::vector<int>& f : sphere.faces) m.add_face(static_cast<int>(f.size()), f.data());
    m.update_vertex_neighbours();
    return m;
  }();
  return mesh;
}

// Every point of `mesh` within `fraction` of the diagonal of `surface` from it.
void expect_near_surface(const MeshTopology& surface, const MeshTopology& mesh, double fraction) {
  MeshTopology searched = surface;
  searched.build_bvh(5);
  const double tolerance = fraction * diagonal(searched);
  for (int v = 0; v < mesh.num_vertices(); ++v) {
    int face, sub;
    GePoint3<float> closest;
    GeVector3<float> normal;
    float uv[2];
    ASSERT_LE(searched.find_closest_point(mesh.vertex(v), 1e30, face, sub, closest, normal, uv), tolerance) << v;
  }
}

}  // namespace

TEST(RemesherEngines, AClosedInputBecomesPureQuadsNearItsSurfaceWithSingularitiesAtInputVertices) {
  // A small egg at 300 quads: closed and of genus 0, quick under the sanitizers.
  for (EngineCase& c : engine_cases(300)) {
    SCOPED_TRACE(c.name);
    auto engine = RetopologyEngineBase::create_retopology_engine(c.type);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->get_type(), c.type);
    ASSERT_EQ(engine->set_input_mesh(egg()).code, 0);
    const RetopologyEngineBase::Result field = engine->compute_cross_field(*c.parameters);
    ASSERT_EQ(field.code, 0) << field.message;
    EXPECT_TRUE(engine->cross_field_computed());

    std::vector<RetopologyEngineBase::Cross> crosses(3);
    ASSERT_EQ(engine->get_cross_field(crosses).code, 0);
    ASSERT_EQ(crosses.size(), static_cast<size_t>(egg().num_faces()));
    for (const auto& cross : crosses) {
      EXPECT_EQ(cross.d1, GeVector3<float>(0, 0, 0));
      EXPECT_EQ(cross.d2, GeVector3<float>(0, 0, 0));
    }

    std::vector<RetopologyEngineBase::Singularity> singularities(2);
    ASSERT_EQ(engine->get_singularities(singularities).code, 0);
    EXPECT_FALSE(singularities.empty());  // a closed surface of genus 0 needs them
    for (const auto& s : singularities) {
      EXPECT_EQ(s.vertex, egg().find_closest_vertex(s.position));
      EXPECT_TRUE(s.valence == 3 || s.valence == 5) << s.valence;
      EXPECT_EQ(s.flag, 0);
    }

    MeshTopology quads;
    const RetopologyEngineBase::Result result = engine->compute_quads(*c.parameters, {}, quads);
    ASSERT_EQ(result.code, 0) << result.message;
    EXPECT_GE(quads.num_faces(), c.min_faces);
    EXPECT_LE(quads.num_faces(), c.max_faces);
    for (int f = 0; f < quads.num_faces(); ++f) ASSERT_EQ(quads.face_size(f), 4) << f;
    EXPECT_TRUE(quads.vertex_neighbours_up_to_date());
    expect_near_surface(egg(), quads, 0.05);
    MeshTopology untouched = egg();
    EXPECT_EQ(engine->compute_quads(Nomo::KalvorEngine::Parameters(), {}, untouched).message, c.quads_type_message);
    EXPECT_EQ(untouched.num_faces(), egg().num_faces());
  }
}

TEST(RemesherEngines, RefusedInputsAndCallsAnswerWithTheirMessages) {
  MeshTopology empty;
  // One finite triangle and one with a NaN corner: refused by a facade,
  // never thrown through the engine.
  MeshTopology nan_mesh;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const GePoint3<float>& p : {GePoint3<float>(0, 0, 0), GePoint3<float>(1, 0, 0), GePoint3<float>(0, 1, 0),
                                   GePoint3<float>(nan, 1, 1)})
    nan_mesh.add_vertex(p);
  const int t0[3] = {0, 1, 2}, t1[3] = {1, 3, 2};
  nan_mesh.add_face(3, t0);
  nan_mesh.add_face(3, t1);
  const Nomo::KalvorEngine::Parameters kalvor;

  for (EngineCase& c : engine_cases(1000)) {
    SCOPED_TRACE(c.name);
    auto engine = RetopologyEngineBase::create_retopology_engine(c.type);
    const RetopologyEngineBase::Result refused = engine->set_input_mesh(empty);
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.detail, 0);
    EXPECT_EQ(refused.message, "in engine_set_input_mesh()");

    const RetopologyEngineBase::Result symmetry = engine->set_symmetry_curves({{0, 1}});
    EXPECT_EQ(symmetry.code, 3);
    EXPECT_EQ(symmetry.message, c.symmetry_message);
    EXPECT_EQ(engine->set_curves({{0, 1}}).code, 0);

    EXPECT_EQ(engine->compute_cross_field(kalvor).message, c.cross_field_type_message);
    MeshTopology untouched = cow();
    EXPECT_EQ(engine->compute_quads(kalvor, {}, untouched).message, c.cross_field_type_message)
        << "the missing field is computed first";

    auto nan_engine = RetopologyEngineBase::create_retopology_engine(c.type);
    RetopologyEngineBase::Result result = nan_engine->set_input_mesh(nan_mesh);
    if (result.code == 0) result = nan_engine->compute_cross_field(*c.parameters);
    EXPECT_EQ(result.code, 3);
    EXPECT_FALSE(result.message.empty());
    EXPECT_FALSE(nan_engine->cross_field_computed());
  }
}

TEST(RemesherEngines, InterruptsFailTheRunningStepAndLeaveTheOutputAlone) {
  for (EngineCase& c : engine_cases(300)) {
    SCOPED_TRACE(c.name);
    // Interrupted while the cross field is prepared: QuadriFlow stops and
    // fails, Instant Meshes finishes but the field does not count.
    {
      auto engine = RetopologyEngineBase::create_retopology_engine(c.type);
      ASSERT_EQ(engine->set_input_mesh(cow()).code, 0);
      InterruptAt interrupter(1);
      engine->set_interrupter(&interrupter);
      const RetopologyEngineBase::Result field = engine->compute_cross_field(*c.parameters);
      if (c.type == RetopologyEngineBase::QUADRIFLOW) {
        EXPECT_EQ(field.code, 3);
        EXPECT_EQ(field.message, "in engine_compute_cross_field()");
      }
      EXPECT_FALSE(engine->cross_field_computed());
    }
    // Interrupted during the extraction.
    auto engine = RetopologyEngineBase::create_retopology_engine(c.type);
    ASSERT_EQ(engine->set_input_mesh(cow()).code, 0);
    ASSERT_EQ(engine->compute_cross_field(*c.parameters).code, 0);
    InterruptAt interrupter(1);
    engine->set_interrupter(&interrupter);
    MeshTopology output = cow();
    const RetopologyEngineBase::Result quads = engine->compute_quads(*c.parameters, {}, output);
    EXPECT_EQ(quads.code, 3);
    EXPECT_EQ(quads.message, "Interrupt Requested");
    EXPECT_EQ(output.num_faces(), cow().num_faces());
  }
}

// Pure quads split each extracted face into four, so preprocessing gets a
// quarter of the target (at least one face for a positive target);
// quad-dominant faces are not split and get it whole.
TEST(RemesherEngines, PreprocessingGetsTheFacesOfItsModeAndTheCreaseAngleInDegrees) {
  const struct {
    int target;
    bool pure_quad;
    int handed;
  } faces[] = {{1000, true, 250}, {1003, true, 250}, {3, true, 1}, {0, true, 0}, {1000, false, 1000}, {3, false, 3}};
  for (const auto& f : faces) {
    InstantMeshesEngine::Parameters p;
    p.target_face_number = f.target;
    p.pure_quad = f.pure_quad;
    EXPECT_EQ(InstantMeshesEngine::preprocess_face_count(p), f.handed) << f.target << " " << f.pure_quad;
  }
  const struct {
    double radians;
    double degrees;
  } angles[] = {{-1.0, -1.0}, {0.0, 0.0}, {30.0 * M_PI / 180.0, 30.0}, {M_PI / 2, 90.0}};
  for (const auto& a : angles) {
    InstantMeshesEngine::Parameters p;
    p.crease_angle = a.radians;
    EXPECT_NEAR(InstantMeshesEngine::preprocess_crease_angle_degrees(p), a.degrees, 1e-9) << a.radians;
  }
  // Every parameter set of the system leaves the outside solver off.
  const QuadriFlowEngine::Parameters q;
  EXPECT_FALSE(q.use_min_cost_flow);
  EXPECT_FALSE(q.use_sat_flip_removal);
  EXPECT_EQ(q.target_face_number, 1000);
}

TEST(RemesherEngines, GuideCurvesBecomeConstraintsAlongTheCurveInTheTangentPlane) {
  // 3 x 3 grid of unit squares in z = 0, vertex j * 4 + i at (i, j); vertex
  // 8 = (0, 2) lifted to z = 1 so that the normals at 8 and 9 tilt while
  // vertex 3 = (3, 0) keeps (0, 0, 1).
  std::vector<Nomo::remesher_engine::Point3> vertices;
  for (int j = 0; j <= 3; ++j)
    for (int i = 0; i <= 3; ++i) vertices.push_back({float(i), float(j), j * 4 + i == 8 ? 1.0f : 0.0f});
  std::vector<int> triangles;
  MeshTopology grid;
  for (const auto& p : vertices) grid.add_vertex(GePoint3<float>(p[0], p[1], p[2]));
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const int a = j * 4 + i, b = a + 1, c = a + 5, d = a + 4;
      const int t0[3] = {a, b, c}, t1[3] = {a, c, d};
      grid.add_face(3, t0);
      grid.add_face(3, t1);
      triangles.insert(triangles.end(), {a, b, c, a, c, d});
    }
  grid.update_vertex_neighbours();

  Nomo::SubdividedMeshRemapper remapper;
  const std::vector<std::vector<int>> carried =
      Nomo::remesher_engine::carry_curves_over(remapper, grid, vertices, triangles, {{3, 8, 9}, {5}});
  EXPECT_TRUE(remapper.is_identity());
  ASSERT_EQ(carried.size(), 2u);
  EXPECT_EQ(carried[0], (std::vector<int>{3, 8, 9}));

  const auto constraints = Nomo::remesher_engine::curves_to_constraints({{3, 8, 9}, {5}}, vertices, triangles);
  ASSERT_EQ(constraints.size(), 4u);
  const auto at = [&](int v) { return GeVector3<float>(vertices[v][0], vertices[v][1], vertices[v][2]); };
  const auto normals = Nomo::triangle_list_vertex_normals(vertices, triangles);
  const struct {
    int vertex, from, to;
  } expected[] = {{3, 3, 8}, {8, 3, 9}, {9, 8, 9}};
  for (int k = 0; k < 3; ++k) {
    const auto& c = constraints[static_cast<size_t>(k)];
    EXPECT_EQ(c.vertex, expected[k].vertex);
    EXPECT_EQ(GeVector3<float>(c.position.x, c.position.y, c.position.z), at(expected[k].vertex));
    const GeVector3<float> direction = at(expected[k].to) - at(expected[k].from);
    const GeVector3<float>& n = normals[static_cast<size_t>(expected[k].vertex)];
    EXPECT_NEAR(c.tangent.length(), 1.0, 1e-5) << k;
    EXPECT_NEAR(c.tangent.x * n.x + c.tangent.y * n.y + c.tangent.z * n.z, 0.0, 1e-5) << k;
    EXPECT_GT(c.tangent.x * direction.x + c.tangent.y * direction.y + c.tangent.z * direction.z, 0.0f) << k;
  }
  // At vertex 3 the normal is (0, 0, 1): the flattened direction to 8.
  EXPECT_NEAR(constraints[0].tangent.x, -3.0 / std::sqrt(13.0), 1e-5);
  EXPECT_NEAR(constraints[0].tangent.y, 2.0 / std::sqrt(13.0), 1e-5);
  EXPECT_NEAR(constraints[0].tangent.z, 0.0, 1e-6);
  // A curve of one vertex: one constraint with a zero tangent.
  EXPECT_EQ(constraints[3].vertex, 5);
  EXPECT_EQ(constraints[3].tangent, GeVector3<float>(0, 0, 0));

  EXPECT_THROW(Nomo::remesher_engine::curves_to_constraints({{3, 16}}, vertices, triangles), std::invalid_argument);
}

// Engines 1 and 2 kept the curve carrier of their first field: a second
// field on a mesh prepared otherwise (another target refines it less) got
// curve vertices of the first refinement and failed ("curve vertex N is not
// on the preprocessed mesh"), or followed chains of other vertices.
TEST(RemesherEngines, EachFieldCarriesTheCurvesOntoItsOwnPreparedMesh) {
  // 3 x 3 grid of unit squares in z = 0, vertex j * 4 + i at (i, j), a
  // curve along its middle row.
  MeshTopology grid;
  for (int j = 0; j <= 3; ++j)
    for (int i = 0; i <= 3; ++i) grid.add_vertex(GePoint3<float>(float(i), float(j), 0.0f));
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const int a = j * 4 + i, t0[3] = {a, a + 1, a + 5}, t1[3] = {a, a + 5, a + 4};
      grid.add_face(3, t0);
      grid.add_face(3, t1);
    }
  grid.update_vertex_neighbours();
  // 200 faces refine the unit edges; one face keeps the grid as it is.
  const std::vector<int> targets = {200, 1, 200};
  for (const EngineCase& c : engine_cases(200)) {
    SCOPED_TRACE(c.name);
    auto engine = RetopologyEngineBase::create_retopology_engine(c.type);
    ASSERT_EQ(engine->set_input_mesh(grid).code, 0);
    ASSERT_EQ(engine->set_curves({{4, 5, 6, 7}}).code, 0);
    for (int target : targets) {
      SCOPED_TRACE(target);
      QuadriFlowEngine::Parameters quadriflow;
      InstantMeshesEngine::Parameters instant_meshes;
      quadriflow.target_face_number = instant_meshes.target_face_number = target;
      instant_meshes.deterministic = true;
      const RetopologyEngineBase::Parameters& parameters =
          c.type == RetopologyEngineBase::QUADRIFLOW ? static_cast<const RetopologyEngineBase::Parameters&>(quadriflow)
                                                     : instant_meshes;
      ASSERT_EQ(engine->set_input_mesh(grid).code, 0);
      const RetopologyEngineBase::Result field = engine->compute_cross_field(parameters);
      EXPECT_EQ(field.code, 0) << field.message;
    }
  }
}

namespace {

// The shortest chain of edges from vertex `a` to vertex `b`.
std::vector<int> edge_chain(const MeshTopology& mesh, int a, int b) {
  std::vector<double> distance(static_cast<size_t>(mesh.num_vertices()), std::numeric_limits<double>::infinity());
  std::vector<int> previous(distance.size(), -1);
  using Entry = std::pair<double, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  distance[static_cast<size_t>(a)] = 0;
  queue.push({0.0, a});
  while (!queue.empty()) {
    const auto [d, v] = queue.top();
    queue.pop();
    if (v == b) break;
    if (d > distance[static_cast<size_t>(v)]) continue;
    for (const auto& neighbour : mesh.vertex_neighbours(v)) {
      const int w = neighbour.vertex;
      if (w < 0) continue;
      const double through = d + (mesh.vertex(v) - mesh.vertex(w)).length();
      if (through < distance[static_cast<size_t>(w)]) {
        distance[static_cast<size_t>(w)] = through;
        previous[static_cast<size_t>(w)] = v;
        queue.push({through, w});
      }
    }
  }
  std::vector<int> chain;
  for (int v = b; v != -1; v = previous[static_cast<size_t>(v)]) chain.push_back(v);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// A torus of `around` x `across` quads split in two (radii 1 and 0.35),
// vertex i * across + j at angle i along the ring and j about the tube.
MeshTopology guide_curve_torus(int around, int across) {
  MeshTopology m;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < across; ++j) {
      const double u = 2 * pi * i / around, v = 2 * pi * j / across, r = 1 + 0.35 * std::cos(v);
      m.add_vertex(GePoint3<float>(float(r * std::cos(u)), float(r * std::sin(u)), float(0.35 * std::sin(v))));
    }
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < across; ++j) {
      const int a = i * across + j, b = ((i + 1) % around) * across + j;
      const int c = ((i + 1) % around) * across + (j + 1) % across, d = i * across + (j + 1) % across;
      const int t0[3] = {a, b, c}, t1[3] = {a, c, d};
      m.add_face(3, t0);
      m.add_face(3, t1);
    }
  m.update_vertex_neighbours();
  return m;
}

// The quads of engine 2 on `mesh` with `curves`.
MeshTopology quadriflow_quads(const MeshTopology& mesh, const std::vector<std::vector<int>>& curves, int target) {
  auto engine = RetopologyEngineBase::create_retopology_engine(RetopologyEngineBase::QUADRIFLOW);
  QuadriFlowEngine::Parameters parameters;
  parameters.target_face_number = target;
  MeshTopology quads;
  EXPECT_EQ(engine->set_input_mesh(mesh).code, 0);
  EXPECT_EQ(engine->set_curves(curves).code, 0);
  const RetopologyEngineBase::Result field = engine->compute_cross_field(parameters);
  EXPECT_EQ(field.code, 0) << field.message;
  const RetopologyEngineBase::Result result = engine->compute_quads(parameters, {}, quads);
  EXPECT_EQ(result.code, 0) << result.message;
  return quads;
}

}  // namespace

// The remesher takes an input of separate pieces piece by piece, its
// prepared vertices piece after piece. Engine 2 handed guide curves over
// in the input's numbering, so on a torus whose faces start with those of a
// copy beside it, the curve drawn on the torus was followed on the copy (and
// a vertex in no face left the prepared mesh smaller than the input). The
// torus's quads must be those it gets alone with the same curves.
TEST(RemesherEngines, GuideCurvesOnOnePieceOfSeveralStayOnIt) {
  const MeshTopology one = guide_curve_torus(32, 12);
  MeshTopology two;
  GePoint3<float> lo, hi;
  one.get_bounding_box(lo, hi);
  const int n = one.num_vertices();
  for (int v = 0; v < n; ++v) two.add_vertex(one.vertex(v));
  for (int v = 0; v < n; ++v) two.add_vertex(one.vertex(v) + GeVector3<float>(2 * (hi.x - lo.x), 0, 0));
  two.add_vertex(hi);  // in no face: the remesher leaves it out
  // The copy's faces first, then the torus's.
  for (int copy : {1, 0})
    for (int f = 0; f < one.num_faces(); ++f) {
      std::vector<int> face = one.face(f);
      for (int& v : face) v += copy * n;
      two.add_face(static_cast<int>(face.size()), face.data());
    }
  two.update_vertex_neighbours();
  // Two helical chains across the tube.
  const std::vector<std::vector<int>> curves = {edge_chain(one, 0, 10 * 12 + 6), edge_chain(one, 16 * 12 + 3, 26 * 12 + 9)};
  ASSERT_GT(curves[0].size(), 5u);
  const MeshTopology alone = quadriflow_quads(one, curves, 300);
  const MeshTopology both = quadriflow_quads(two, curves, 600);
  // The torus's quads come after the copy's.
  ASSERT_GT(both.num_vertices(), alone.num_vertices());
  const int first = both.num_vertices() - alone.num_vertices();
  for (int v = 0; v < alone.num_vertices(); ++v) ASSERT_EQ(both.vertex(first + v), alone.vertex(v)) << v;
  ASSERT_GE(both.num_faces(), alone.num_faces());
  const int first_face = both.num_faces() - alone.num_faces();
  for (int f = 0; f < alone.num_faces(); ++f) {
    std::vector<int> face = both.face(first_face + f);
    for (int& v : face) v -= first;
    ASSERT_EQ(face, alone.face(f)) << f;
  }
}
