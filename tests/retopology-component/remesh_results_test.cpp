// Results of the element path through the stand-in host: an open
// head-like patch with a nose beside a slit in its border (engine 2 passed
// over the nose and reported success), and a genus-9 plate of thin bars
// whose quads come out nearly four times the target (said nowhere). Each run is
// sound or a clear failure; a count more than 25 % from the target is
// stated in the summary and the log with the engine's reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "orbhost_retopology_run.h"
#include "remesh_generated_meshes.h"
#include "remesh_open_fixtures.h"
#include "test_support.h"

namespace {

struct ElementRun {
  const char* name;
  testsupport::SampleMesh input;
  int engine, target;
};

TEST(RetopologyRemeshResults, SoundOrClearFailureWithCountsStated) {
  const std::vector<ElementRun> runs = {
      {"nose beside a slit", testsupport::bumped_head_patch(4, 1.0, 0.08, 0.6, 0.15), 2, 400},
      {"plate of thin bars", testsupport::barred_block(7, 1), 1, 150},
  };
  const std::string in_path = testing::TempDir() + "/remesh_results_in.obj";
  const std::string out_path = testing::TempDir() + "/remesh_results_out.obj";
  for (const ElementRun& r : runs) {
    SCOPED_TRACE(r.name);
    testsupport::write_obj(in_path, r.input);
    const std::string log = orbhost_retopologize(in_path, r.engine, r.target, out_path);
    if (log.find("nElementsSucceeded=1 nElementsTot=1") == std::string::npos) {
      EXPECT_NE(log.find("nElementsSucceeded=0 nElementsTot=1"), std::string::npos) << log;
      continue;
    }
    const testsupport::SampleMesh quads = testsupport::read_obj(out_path);
    const remesh_tools::ResultFaults faults = testsupport::result_faults(r.input, quads);
    EXPECT_TRUE(faults.sound()) << faults.text();
    const long long made = static_cast<long long>(quads.faces.size());
    if (std::abs(static_cast<double>(made - r.target)) > 0.25 * r.target) {
      const std::string stated = "element 1: " + std::to_string(r.target) + " asked, " + std::to_string(made) + " made: ";
      EXPECT_NE(log.find("retopology: " + stated), std::string::npos) << log;
      EXPECT_NE(log.find("prompt: Retopology finished in"), std::string::npos) << log;
      const size_t prompt = log.find("prompt: ");
      EXPECT_NE(log.find(stated, prompt), std::string::npos) << "not in the summary:\n" << log;
    }
  }
}

}  // namespace
