// The remeshers' lines in the plug-in, through the stand-in host: with the
// plug-in's log file on they are written there (stamped like every toolkit
// message) and not to the console; with it off they reach the host's
// console as before. A sphere of 5118 triangles (two pinholes) at 200
// faces, engine 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "remesh_generated_meshes.h"
#include "test_support.h"

namespace {

std::string retopologize_with_log(const std::string& log_setting, const std::string& in_path,
                                  const std::string& out_path) {
  std::remove(out_path.c_str());
  return testsupport::run_command(log_setting + " " + ORBHOST_PATH + " --plugins " + RETOPOLOGY_MODULE_DIR + " " +
                                  in_path + " --apply Retopology --set engineType=1 --set numFacesTarget=200" +
                                  " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --write " +
                                  out_path + " 2>&1")
      .output;
}

std::string text_of_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(RetopologyRemeshLog, RemesherLinesGoToThePluginLogOrTheHostConsole) {
  testsupport::SampleMesh sphere = testsupport::pinhole_sphere(4);
  const std::string in_path = testing::TempDir() + "/remesh_log_in.obj";
  const std::string out_path = testing::TempDir() + "/remesh_log_out.obj";
  const std::string log_path = testing::TempDir() + "/remesh_log_plugin.log";
  testsupport::write_obj(in_path, sphere);

  const std::string console = retopologize_with_log("env -u RETOPOLOGY_LOG_FILE", in_path, out_path);
  ASSERT_NE(console.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << console;
  EXPECT_NE(console.find("\nOutput mesh goals (approximate)\n"), std::string::npos) << console;
  EXPECT_NE(console.find("\nStep 7: Extracting faces .. done. ("), std::string::npos) << console;

  std::remove(log_path.c_str());
  const std::string quiet = retopologize_with_log("RETOPOLOGY_LOG_FILE=" + log_path, in_path, out_path);
  ASSERT_NE(quiet.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("Output mesh goals"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("Step 7: "), std::string::npos) << quiet;
  const std::string log = text_of_file(log_path);
  // Each line begins with its 24-character time stamp and " : ".
  const size_t goals = log.find(" : Output mesh goals (approximate)\n");
  ASSERT_NE(goals, std::string::npos) << log;
  EXPECT_TRUE(goals == 24 || (goals > 24 && log[goals - 25] == '\n')) << log;
  EXPECT_NE(log.find(" : Step 7: Extracting faces .. done. ("), std::string::npos) << log;
}
