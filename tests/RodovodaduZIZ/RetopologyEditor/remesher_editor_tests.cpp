// The editor driving the Instant Meshes and QuadriFlow engines on a torus:
// a forced request ends with a quad result, and the crease angle set in
// radians reaches the remesher in degrees.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "RetopologyEditor/retopology_editor.h"
#include "editor_test_meshes.h"

using Nomo::RetopologyEditor;

// The 25-quad torus: any closed input shows the run.
TEST(RemesherEditor, ARequestWithEngineTypesOneAndTwoEndsWithQuads) {
  Nomo::MeshTopology torus;
  ASSERT_TRUE(torus.read(testsupport::data_path("torus-quad.obj")));
  torus.update_vertex_neighbours();
  for (int type : {Nomo::RetopologyEngineBase::INSTANT_MESHES, Nomo::RetopologyEngineBase::QUADRIFLOW}) {
    SCOPED_TRACE(type);
    RetopologyEditor editor;
    // All four automatic switches are turned off, so the forced request further down is the only
    // thing that can start a job and the result can be traced to it.
    editor.set_decimation_automatic(false);
    editor.set_cross_field_automatic(false);
    editor.set_quad_preview_automatic(false);
    editor.set_retopology_automatic(false);
    ASSERT_TRUE(editor.set_engine_type(type));
    editor.set_target_face_count(300);
    editor.set_input_mesh(torus);
    editor.request_retopology(true);

    // The change bits are gathered over many updates. The loop leaves either with the RETOPOLOGY
    // bit or at the 180 second deadline, and the assertion after it tells the two apart, so an
    // engine that never finishes fails the test instead of hanging it.
    int seen = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    RetopologyEditor::UpdateResult result;
    while ((seen & result.RETOPOLOGY) == 0 && std::chrono::steady_clock::now() < end) {
      result = editor.update();
      seen |= result.changes;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(seen & result.RETOPOLOGY, 0);
    EXPECT_TRUE(editor.error_message().empty()) << editor.error_message();
    const Nomo::MeshTopology& quads = editor.get_retopology_mesh();
    // The bound is a third of the requested 300, which leaves an engine plenty of room around the
    // target. It also keeps the loop below from passing on an empty mesh.
    ASSERT_GT(quads.num_faces(), 100);
    for (int f = 0; f < quads.num_faces(); ++f) ASSERT_EQ(quads.face_size(f), 4) << f;
  }
}

TEST(RemesherEditor, ACreaseAngleSetInRadiansReachesTheRemesherInDegrees) {
  RetopologyEditor editor;
  editor.set_instant_meshes_sharp_crease_angle(30.0 * M_PI / 180.0);
  // The angle is already stored here, yet the conversion yields -1.0 as long as the crease switch
  // is off.
  EXPECT_EQ(Nomo::InstantMeshesEngine::preprocess_crease_angle_degrees(editor.instant_meshes_parameters()), -1.0)
      << "no creases until they are switched on";
  editor.set_instant_meshes_use_sharp_creases(true);
  // The parameters keep radians, about 0.5236 for 30 degrees, and only the preprocessing helper
  // converts them.
  EXPECT_NEAR(editor.instant_meshes_parameters().crease_angle, 30.0 * M_PI / 180.0, 1e-12);
  EXPECT_NEAR(Nomo::InstantMeshesEngine::preprocess_crease_angle_degrees(editor.instant_meshes_parameters()), 30.0,
              1e-9);
  // No QuadriFlow setter has been called on this editor, so both flags show their initial values.
  const Nomo::QuadriFlowEngine::Parameters& q = editor.quadriflow_parameters();
  EXPECT_FALSE(q.use_min_cost_flow);
  EXPECT_FALSE(q.use_sat_flip_removal);
}
