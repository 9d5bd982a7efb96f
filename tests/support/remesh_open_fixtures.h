// Generated remesher inputs for left-out parts and face counts.
//
// bumped_head_patch: the unit sphere (an icosphere of `level` subdivisions)
// cut below z = -0.5 (open, one border loop, like a scanned head without
// its neck), with a narrow bump (a nose) `height` high and `width` wide
// (Gaussian radius) pushed out along +x, and on the -x side a slit
// `slit_width` wide cut `slit_depth` up from the border (narrower than
// the quads, which bridge it).
// barred_block: a flat block `n` x `n` bar widths across, one bar thick,
// with (n - 1) / 2 squared square holes one bar wide through it: a plate
// of thin bars of genus ((n - 1) / 2)^2 (n odd; n = 13 gives genus 36).
// `cells` triangles pairs along each bar width.
// arched_block: a block `n` x `n` x `height` unit cells with `arches` x
// `arches` thin arches standing on its top (each one cell thick: two
// pillars two cells high, two cells apart, and a bar across them; genus
// arches^2), as voxel faces of two triangles each: thin parts on a small
// share of a thick body.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "remesh_generated_meshes.h"
#include "test_support.h"

namespace testsupport {

inline SampleMesh bumped_head_patch(int level, double height, double width, double slit_depth = 0,
                                    double slit_width = 0) {
  const SampleMesh sphere = icosphere(level);
  const auto& v = sphere.vertices;
  SampleMesh m;
  std::vector<int> index(v.size(), -1);
  for (const auto& f : sphere.faces) {
    bool above = true;
    double cx = 0, cy = 0, cz = 0;
    for (int c : f) {
      above = above && v[static_cast<size_t>(c)][2] > -0.5;
      cx += v[static_cast<size_t>(c)][0] / 3, cy += v[static_cast<size_t>(c)][1] / 3, cz += v[static_cast<size_t>(c)][2] / 3;
    }
    const bool in_slit = cx < 0 && std::abs(cy) < slit_width / 2 && cz < -0.5 + slit_depth;
    if (!above || in_slit) continue;
    std::vector<int> face;
    for (int c : f) {
      int& i = index[static_cast<size_t>(c)];
      if (i < 0) {
        const auto& p = v[static_cast<size_t>(c)];
        // The angle from +x, pushed out along the normal.
        const double angle = std::acos(std::min(1.0, std::max(-1.0, p[0])));
        const double r = 1 + height * std::exp(-angle * angle / (2 * width * width));
        i = static_cast<int>(m.vertices.size());
        m.vertices.push_back({r * p[0], r * p[1], r * p[2]});
      }
      face.push_back(i);
    }
    m.faces.push_back(face);
  }
  return m;
}

inline SampleMesh barred_block(int n, int cells) {
  // Grid points of the top and bottom faces, and the sides of the holes and
  // the outline as walls one bar high.
  const int g = n * cells;
  auto solid = [n, cells](int i, int j) {  // cell (i, j) of the grid of bar widths
    (void)cells;
    return i < 0 || j < 0 || i >= n || j >= n ? false : (i % 2 == 0 || j % 2 == 0);
  };
  SampleMesh m;
  std::map<std::array<int, 3>, int> ids;
  auto id = [&](int x, int y, int z) {
    const std::array<int, 3> key = {x, y, z};
    const auto it = ids.find(key);
    if (it != ids.end()) return it->second;
    m.vertices.push_back({static_cast<double>(x) / cells, static_cast<double>(y) / cells, static_cast<double>(z) / cells});
    return ids[key] = static_cast<int>(m.vertices.size()) - 1;
  };
  auto quad = [&](int a, int b, int c, int d) {
    m.faces.push_back({a, b, c});
    m.faces.push_back({a, c, d});
  };
  for (int y = 0; y < g; ++y)
    for (int x = 0; x < g; ++x) {
      if (!solid(x / cells, y / cells)) continue;
      quad(id(x, y, cells), id(x + 1, y, cells), id(x + 1, y + 1, cells), id(x, y + 1, cells));
      quad(id(x, y, 0), id(x, y + 1, 0), id(x + 1, y + 1, 0), id(x + 1, y, 0));
    }
  // Walls where a solid cell meets an empty one, `cells` strips high.
  for (int y = 0; y < g; ++y)
    for (int x = 0; x < g; ++x) {
      if (!solid(x / cells, y / cells)) continue;
      for (int z = 0; z < cells; ++z) {
        if (x % cells == cells - 1 && !solid(x / cells + 1, y / cells))
          quad(id(x + 1, y, z), id(x + 1, y + 1, z), id(x + 1, y + 1, z + 1), id(x + 1, y, z + 1));
        if (x % cells == 0 && !solid(x / cells - 1, y / cells))
          quad(id(x, y, z), id(x, y, z + 1), id(x, y + 1, z + 1), id(x, y + 1, z));
        if (y % cells == cells - 1 && !solid(x / cells, y / cells + 1))
          quad(id(x, y + 1, z), id(x, y + 1, z + 1), id(x + 1, y + 1, z + 1), id(x + 1, y + 1, z));
        if (y % cells == 0 && !solid(x / cells, y / cells - 1))
          quad(id(x, y, z), id(x + 1, y, z), id(x + 1, y, z + 1), id(x, y, z + 1));
      }
    }
  return m;
}

inline SampleMesh arched_block(int n, int arches, int height) {
  const int step = n / arches;
  auto solid = [=](int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= n || y >= n || z > height + 2) return false;
    if (z < height) return true;
    if (x / step >= arches || y / step >= arches || y % step != step / 2) return false;
    const int x0 = (step - 3) / 2, lx = x % step;
    return z < height + 2 ? lx == x0 || lx == x0 + 2 : lx >= x0 && lx <= x0 + 2;
  };
  SampleMesh m;
  std::map<std::array<int, 3>, int> ids;
  auto id = [&](const std::array<int, 3>& p) {
    const auto [it, added] = ids.emplace(p, static_cast<int>(m.vertices.size()));
    if (added) m.vertices.push_back({static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])});
    return it->second;
  };
  // Each side of a solid cell facing an empty one, counter-clockwise seen from outside.
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y)
      for (int z = 0; z < height + 3; ++z) {
        if (!solid(x, y, z)) continue;
        for (int axis = 0; axis < 3; ++axis)
          for (int side = 0; side < 2; ++side) {
            std::array<int, 3> d = {0, 0, 0};
            d[static_cast<size_t>(axis)] = side ? 1 : -1;
            if (solid(x + d[0], y + d[1], z + d[2])) continue;
            const size_t u = static_cast<size_t>((axis + 1) % 3), w = static_cast<size_t>((axis + 2) % 3);
            int q[4];
            for (int k = 0; k < 4; ++k) {
              std::array<int, 3> p = {x, y, z};
              p[static_cast<size_t>(axis)] += side;
              const int du = (k == 1 || k == 2) ? 1 : 0, dw = k >= 2 ? 1 : 0;
              p[u] += side ? du : dw;
              p[w] += side ? dw : du;
              q[k] = id(p);
            }
            m.faces.push_back({q[0], q[1], q[2]});
            m.faces.push_back({q[0], q[2], q[3]});
          }
      }
  return m;
}

}  // namespace testsupport
