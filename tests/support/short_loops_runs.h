// Border loops too short for the quads, through a remeshing tool (im_remesh,
// qf_remesh) run as a process.
//
// expect_sliver_closed: a plate with a 3-edge sliver hole 1.3 target quad
// edges around, at 250 quads. The quads could not keep the hole, and the
// run failed; it is closed first and named, and the plate comes out sound
// (against the plate as remeshed: its short loops closed) with its outer
// border alone.
// expect_kept_loops_kept_or_named: a sphere with two 3-edge pinholes (1.8
// target quad edges around at 800 quads) with --keep-holes. The quads keep
// both holes as border loops (same Euler characteristic, sound), or the
// run fails naming the short loops it was asked to keep.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "RemeshShared/small_holes.h"
#include "remesh_generated_meshes.h"
#include "remesh_tool_run.h"
#include "test_support.h"

namespace testsupport {

// `m` with its loops too short for `target` quads closed (on a lattice of
// edges one quad edge long), as the tools and the plug-in remesh it.
inline SampleMesh with_short_loops_closed(const SampleMesh& m, int target) {
  std::vector<std::array<int, 3>> triangles;
  for (const auto& f : m.faces)
    for (size_t k = 2; k < f.size(); ++k) triangles.push_back({f[0], f[k - 1], f[k]});
  remesh_tools::close_short_loops(m.vertices, triangles, target, 1);
  SampleMesh closed;
  closed.vertices = m.vertices;
  for (const auto& t : triangles) closed.faces.push_back({t[0], t[1], t[2]});
  return closed;
}

inline void expect_sliver_closed(const std::string& tool, const std::filesystem::path& folder) {
  const SampleMesh plate = sliver_plate(26);
  ASSERT_EQ(shape_of(plate).euler, 0);  // two border loops
  const RemeshToolRun run = run_remesh_tool(tool, folder, plate, 250);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("closed 1 border loop shorter than"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("3 edges 0.082"), std::string::npos) << run.out;
  const MeshShape shape = shape_of(run.result);
  EXPECT_EQ(shape.euler, 1);  // the outer border alone
  EXPECT_GT(shape.border_edges, 0);
  EXPECT_EQ(shape.crowded_edges, 0);
  EXPECT_EQ(shape.pinched_vertices, 0);
  expect_sound_or_clear_failure(with_short_loops_closed(plate, 250), run, 250);
}

inline void expect_kept_loops_kept_or_named(const std::string& tool, const std::filesystem::path& folder) {
  const SampleMesh sphere = pinhole_sphere(4);
  const RemeshToolRun run = run_remesh_tool(tool, folder, sphere, 800, "--keep-holes");
  EXPECT_EQ(run.out.find("border loops shorter than"), std::string::npos) << run.out;
  if (run.exit_code == 0) {
    const MeshShape shape = shape_of(run.result);
    EXPECT_EQ(shape.euler, 0) << "the holes were not kept as border loops";
    EXPECT_EQ(shape.crowded_edges, 0);
    EXPECT_EQ(shape.pinched_vertices, 0);
  } else {
    EXPECT_NE(run.err.find("the input has 2 border loops shorter than"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kept open as asked: 3 edges"), std::string::npos) << run.err;
  }
  expect_sound_or_clear_failure(sphere, run, 800);
}

}  // namespace testsupport
