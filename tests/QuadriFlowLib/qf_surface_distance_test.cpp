// The grid-searched surface distance of the sample checks against the loop
// over every triangle: the same value for points on, near, inside and far
// from the surface, on flat, thin and many-holed meshes in any unit.
#include "qf_fixtures.h"

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <random>
#include <string>

namespace {

TEST(QuadriFlowSurfaceDistance, GridSearchGivesTheValueOfTheFullLoop) {
  const struct {
    const char* name;
    qftest::TriMesh mesh;
  } cases[] = {{"flat grid", qftest::grid(12)},
               {"slab with 4 x 4 holes", qftest::holed_slab(4, 0.3, 1)},
               {"torus with a thin handle", qftest::thin_handle_torus(0.01, 48, 12)},
               {"spiked sphere", qftest::spiked_sphere(24, 12, 2)}};
  for (const auto& c : cases)
    for (double scale : {1e-3, 1.0, 1e6}) {
      SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(scale));
      qftest::TriMesh m = c.mesh;
      Eigen::Vector3d lo = m.vertices[0], hi = m.vertices[0];
      for (Eigen::Vector3d& p : m.vertices) {
        p *= scale;
        lo = lo.cwiseMin(p), hi = hi.cwiseMax(p);
      }
      const double size = (hi - lo).norm();
      qftest::SurfaceDistance grid(m);
      std::mt19937 rng(7);
      std::uniform_real_distribution<double> unit(-1, 1);
      auto jitter = [&](double reach) -> Eigen::Vector3d {
        return Eigen::Vector3d(unit(rng), unit(rng), unit(rng)) * reach * size;
      };
      std::vector<Eigen::Vector3d> points;
      for (size_t i = 0; i < m.vertices.size(); i += 5) {
        const Eigen::Vector3d& p = m.vertices[i];
        points.push_back(p);
        points.push_back(p + jitter(0.01));
        points.push_back(p + jitter(0.3));
      }
      for (int k = 0; k < 20; ++k) points.push_back(lo + jitter(20));
      for (const Eigen::Vector3d& p : points) ASSERT_EQ(grid(p), qftest::surface_distance(p, m)) << p.transpose();
    }
}

}  // namespace
