// The plug-in judges an element's quads as it hands them out: moved from
// the element's centred frame (where the engine made and checked them)
// into the object's, in single precision. A ball with two thin ears cut by
// marching tetrahedra and the cow, away from the origin: the engines'
// quads are sound centred, but after the rounding of the move faces of
// thin slivers or nearly flat neighbours cross or fold; the plug-in used to
// hand them out with success. Now the written file is sound (a corner or
// two nudged on the single-precision grid), or the element fails naming
// what was found there.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "orbhost_retopology_run.h"
#include "remesh_generated_meshes.h"
#include "test_support.h"

namespace {

struct Case {
  const char* name;
  int engine, target;
  double scale;
  std::array<double, 3> centre;
  const char* sample;  // a sample moved by `centre` with six digits, or null for the ball
};

// `name` of tests/data moved by `centre`, its coordinates written with six
// significant digits (as a stream writes them by default).
testsupport::SampleMesh moved_sample(const char* name, const std::array<double, 3>& centre) {
  testsupport::SampleMesh m = testsupport::read_obj(testsupport::data_path(name));
  for (auto& v : m.vertices)
    for (size_t k = 0; k < 3; ++k) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", v[k] + centre[k]);
      v[k] = static_cast<float>(std::strtod(text, nullptr));
    }
  return m;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RetopologyHandedOut : public testing::TestWithParam<Case> {};

TEST_P(RetopologyHandedOut, WrittenQuadsAreSoundOrTheElementFails) {
  const Case& c = GetParam();
  const testsupport::SampleMesh input =
      c.sample != nullptr ? moved_sample(c.sample, c.centre) : testsupport::ball_with_thin_ears(c.scale, c.centre);
  const std::string in_path = testing::TempDir() + "/handed_out_in_" + c.name + ".obj";
  const std::string out_path = testing::TempDir() + "/handed_out_out_" + c.name + ".obj";
  testsupport::write_obj(in_path, input);
  const std::string log = orbhost_retopologize(in_path, c.engine, c.target, out_path);
  if (log.find("nElementsSucceeded=1 nElementsTot=1") != std::string::npos) {
    const testsupport::SampleMesh quads = testsupport::read_obj(out_path);
    const remesh_tools::ResultFaults faults = testsupport::result_faults(input, quads);
    EXPECT_TRUE(faults.crossing.empty()) << faults.text() << "\n" << log;
    EXPECT_EQ(faults.turned.count, 0u) << faults.text();
    const testsupport::MeshShape shape = testsupport::shape_of(quads);
    EXPECT_EQ(shape.border_edges, 0);
    EXPECT_EQ(shape.crowded_edges, 0);
    return;
  }
  // Failed: with what was found as handed out and where.
  EXPECT_NE(log.find("failed elements: 1 of 1"), std::string::npos) << log;
  EXPECT_NE(log.find("element 1: the quads as handed out (moved into the object's frame in single precision) have "
                     "faults they do not have where the engine checked them: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("cross each other where the input does not, the first faces "), std::string::npos) << log;
  EXPECT_NE(log.find(" (near ("), std::string::npos) << log;
}

// Each of these handed out crossing faces with success before: the ball at
// unit scale moved by 1e3 (about 6e-5 of rounding on quads of 0.07), at
// 1e-3 moved by 1e3 and at unit scale moved by 1e6 (the rounding near the
// quads' size), and the cow moved by 1e3 (two quads folded across their
// shared edge).
const Case kCases[] = {
    {"engine1_unit_at_1e3", 1, 200, 1, {1e3, 700, -300}, nullptr},
    {"engine1_milli_at_1e3", 1, 500, 1e-3, {1e3, 700, -300}, nullptr},
    {"engine2_unit_at_1e6", 2, 500, 1, {1e6, 7e5, -3e5}, nullptr},
    {"engine0_cow_at_1e3", 0, 1000, 1, {1e3, 0, 0}, "cow.obj"},
};

INSTANTIATE_TEST_SUITE_P(AwayFromTheOrigin, RetopologyHandedOut, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A closed genus-3 slab moved 3e5 from the origin (floats 1/32 apart there)
// at 8000 quads (edges below one step): every engine's element fails at
// once, saying that single precision cannot keep the quads apart there,
// before any engine runs.
TEST(RetopologyHandedOutFar, QuadsFloatsCannotHoldAreRefused) {
  const testsupport::SampleMesh slab = testsupport::holed_slab(24, 3e5);
  const std::string in_path = testing::TempDir() + "/handed_out_far_slab.obj";
  const std::string out_path = testing::TempDir() + "/handed_out_far_out.obj";
  testsupport::write_obj(in_path, slab);
  for (const int engine : {0, 1, 2}) {
    SCOPED_TRACE(engine);
    std::remove(out_path.c_str());
    const std::string log =
        testsupport::run_command(std::string("timeout 60 ") + ORBHOST_PATH + " --plugins " + RETOPOLOGY_MODULE_DIR +
                                 " " + in_path + " --apply Retopology --set engineType=" + std::to_string(engine) +
                                 " --set numFacesTarget=8000 --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 "
                                 "0\" --write " + out_path + " 2>&1")
            .output;
    EXPECT_NE(log.find("failed elements: 1 of 1"), std::string::npos) << log;
    EXPECT_NE(log.find("the element's quad edges of about 0.0296 are shorter than 1.5 steps of single precision where "
                       "the part lies"),
              std::string::npos)
        << log;
    EXPECT_EQ(std::fopen(out_path.c_str(), "r"), nullptr);
  }
}

}  // namespace
