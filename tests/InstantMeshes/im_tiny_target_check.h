// im_remesh on a model at a handful of quads: the tool gives quads spread
// over the model (a third of its area, nearly half its box diagonal) or
// fails saying how little of the input they cover. Shared by the quick tool
// tests and the sample tests.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace imtinytarget {

// Area and box diagonal of a polygon mesh (faces fanned from their first corner).
inline std::pair<double, double> area_and_diagonal(const testsupport::SampleMesh& m) {
  double area = 0;
  for (const std::vector<int>& f : m.faces)
    for (size_t k = 1; k + 1 < f.size(); ++k) {
      const auto& a = m.vertices[static_cast<size_t>(f[0])];
      const auto& b = m.vertices[static_cast<size_t>(f[k])];
      const auto& c = m.vertices[static_cast<size_t>(f[k + 1])];
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2], z = u[0] * w[1] - u[1] * w[0];
      area += 0.5 * std::sqrt(x * x + y * y + z * z);
    }
  std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const std::vector<int>& f : m.faces)
    for (int v : f)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], m.vertices[static_cast<size_t>(v)][k]);
        hi[k] = std::max(hi[k], m.vertices[static_cast<size_t>(v)][k]);
      }
  return {area, std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2])};
}

struct TinyTargetCase {
  const char* model;  // a sample of TEST_DATA_DIR, without ".obj"
  double scale;
  int target;
};

// Runs `tool` on `model` (named `name` in the messages) scaled by `scale`
// in the fresh folder `dir`, at `target` quads.
inline void expect_tiny_target_covers(const std::string& tool, const std::filesystem::path& dir,
                                      const std::string& name, testsupport::SampleMesh model, double scale,
                                      int target) {
  namespace fs = std::filesystem;
  SCOPED_TRACE(name + " scale " + std::to_string(scale) + " at " + std::to_string(target));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path in = dir / "in.obj", out = dir / "out.obj", log = dir / "stderr.txt";
  for (auto& p : model.vertices)
    for (double& x : p) x *= scale;
  testsupport::write_obj(in.string(), model);
  const std::string command = "'" + tool + "' '" + in.string() + "' '" + out.string() + "' " +
                              std::to_string(target) + " > /dev/null 2> '" + log.string() + "'";
  const int status = std::system(command.c_str());
  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (exit_code != 0) {
    std::ifstream text(log);
    const std::string err((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_EQ(exit_code, 1);
    EXPECT_NE(err.find("% of the input"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(out));
    return;
  }
  const auto [inArea, inDiagonal] = area_and_diagonal(model);
  const auto [area, diagonal] = area_and_diagonal(testsupport::read_obj(out.string()));
  EXPECT_GT(area, 0.3 * inArea);
  EXPECT_GT(diagonal, 0.45 * inDiagonal);
}

// Runs `tool` on the sample scaled by `c.scale` in the fresh folder `dir`.
inline void expect_tiny_target_covers(const std::string& tool, const std::filesystem::path& dir,
                                      const TinyTargetCase& c) {
  expect_tiny_target_covers(tool, dir, c.model,
                            testsupport::read_obj(std::string(TEST_DATA_DIR) + "/" + c.model + ".obj"), c.scale,
                            c.target);
}

}  // namespace imtinytarget
