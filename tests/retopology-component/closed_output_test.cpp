// Closed in, closed out: generated closed fixtures of higher genus and with
// thin parts, retopologised through the stand-in host with the Instant
// Meshes engines (0: the outside-engine stand-in, 1: the built-in one, in
// pure-quad and in quad-dominant mode). The result is closed, manifold,
// without repeated corners, of the input's Euler characteristic, close to
// the input and all quads in pure-quad mode; where a fixture allows it the
// element fails instead saying what was lost, never with a broken mesh.
// An open input keeps its border loops and gains none.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <unordered_map>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RemeshShared/crossing_faces.h"
#include "RemeshShared/inherited_crossings.h"
#include "RemeshShared/result_check.h"
#include "test_support.h"

namespace {

struct Obj {
  std::vector<std::array<double, 3>> v;
  std::vector<std::vector<int>> f;  // 0-based
};

Obj read_obj(const std::string& path) {
  testsupport::SampleMesh s = testsupport::read_obj(path);
  return {std::move(s.vertices), std::move(s.faces)};
}

void write_obj(const std::string& path, const Obj& m) {
  std::ofstream out(path);
  out.precision(9);
  for (const auto& p : m.v) out << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
  for (const auto& f : m.f) {
    out << 'f';
    for (int i : f) out << ' ' << i + 1;
    out << '\n';
  }
}

// A box of voxels: the surface between solid and empty cells, two triangles
// per cell side, lattice points shared. `size` scales each axis.
Obj voxel_surface(int nx, int ny, int nz, const std::function<bool(int, int, int)>& solid,
                  std::array<double, 3> size) {
  Obj m;
  std::map<std::array<int, 3>, int> ids;
  auto id = [&](int x, int y, int z) {
    auto [it, added] = ids.emplace(std::array<int, 3>{x, y, z}, static_cast<int>(m.v.size()));
    if (added) m.v.push_back({x * size[0] / nx, y * size[1] / ny, z * size[2] / nz});
    return it->second;
  };
  auto in = [&](int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < nx && y < ny && z < nz && solid(x, y, z);
  };
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y)
      for (int z = 0; z < nz; ++z) {
        if (!in(x, y, z)) continue;
        for (int axis = 0; axis < 3; ++axis)
          for (int side = 0; side < 2; ++side) {
            int d[3] = {0, 0, 0};
            d[axis] = side ? 1 : -1;
            if (in(x + d[0], y + d[1], z + d[2])) continue;
            // Corners of the cell side, counter-clockwise seen from outside.
            const int u = (axis + 1) % 3, w = (axis + 2) % 3;
            std::array<int, 3> c[4];
            for (int k = 0; k < 4; ++k) {
              std::array<int, 3> p = {x, y, z};
              p[axis] += side;
              const int du = (k == 1 || k == 2) ? 1 : 0, dw = (k >= 2) ? 1 : 0;
              p[u] += side ? du : dw;
              p[w] += side ? dw : du;
              c[k] = p;
            }
            int q[4];
            for (int k = 0; k < 4; ++k) q[k] = id(c[k][0], c[k][1], c[k][2]);
            m.f.push_back({q[0], q[1], q[2]});
            m.f.push_back({q[0], q[2], q[3]});
          }
      }
  return m;
}

struct Check {
  size_t faces = 0, quads = 0, border_edges = 0, nonmanifold_edges = 0, nonmanifold_vertices = 0,
         repeated_corners = 0, border_loops = 0;
  long euler = 0;
  double mean_edge = 0;
};

Check check(const Obj& m) {
  Check c;
  std::map<std::pair<int, int>, int> uses;
  std::set<int> used;
  for (const auto& f : m.f) {
    ++c.faces;
    if (f.size() == 4) ++c.quads;
    if (std::set<int>(f.begin(), f.end()).size() != f.size()) ++c.repeated_corners;
    for (size_t k = 0; k < f.size(); ++k) {
      const int a = f[k], b = f[(k + 1) % f.size()];
      ++uses[{std::min(a, b), std::max(a, b)}];
      used.insert(a);
      c.mean_edge += std::sqrt(std::pow(m.v[a][0] - m.v[b][0], 2) + std::pow(m.v[a][1] - m.v[b][1], 2) +
                               std::pow(m.v[a][2] - m.v[b][2], 2));
    }
  }
  size_t corners = 0;
  for (const auto& f : m.f) corners += f.size();
  c.mean_edge /= std::max<size_t>(1, corners);
  // Border loops: border edges joined at their vertices.
  std::vector<int> parent(m.v.size());
  std::iota(parent.begin(), parent.end(), 0);
  std::function<int(int)> root = [&](int i) { return parent[i] == i ? i : parent[i] = root(parent[i]); };
  std::set<int> borderVertices;
  for (const auto& [e, n] : uses) {
    if (n == 1) {
      ++c.border_edges;
      parent[root(e.first)] = root(e.second);
      borderVertices.insert(e.first);
      borderVertices.insert(e.second);
    }
    if (n > 2) ++c.nonmanifold_edges;
  }
  std::set<int> loops;
  for (int v : borderVertices) loops.insert(root(v));
  c.border_loops = loops.size();
  c.euler = static_cast<long>(used.size()) - static_cast<long>(uses.size()) + static_cast<long>(m.f.size());
  // A vertex is manifold when its faces form one fan (joined across shared edges).
  std::map<int, std::vector<std::pair<int, int>>> around;  // vertex -> (previous, next) per corner
  for (const auto& f : m.f)
    for (size_t k = 0; k < f.size(); ++k)
      around[f[k]].push_back({f[(k + f.size() - 1) % f.size()], f[(k + 1) % f.size()]});
  for (const auto& [v, list] : around) {
    std::vector<int> p(list.size());
    std::iota(p.begin(), p.end(), 0);
    std::function<int(int)> r = [&](int i) { return p[i] == i ? i : p[i] = r(p[i]); };
    for (size_t i = 0; i < list.size(); ++i)
      for (size_t j = 0; j < list.size(); ++j)
        if (i != j && (list[i].second == list[j].first || list[i].second == list[j].second ||
                       list[i].first == list[j].first))
          p[r(static_cast<int>(i))] = r(static_cast<int>(j));
    std::set<int> groups;
    for (size_t i = 0; i < list.size(); ++i) groups.insert(r(static_cast<int>(i)));
    if (groups.size() > 1) ++c.nonmanifold_vertices;
  }
  return c;
}

// Distance from p to the triangle (a, b, c).
double point_triangle(const std::array<double, 3>& p, const std::array<double, 3>& a, const std::array<double, 3>& b,
                      const std::array<double, 3>& c) {
  auto sub = [](auto x, auto y) { return std::array<double, 3>{x[0] - y[0], x[1] - y[1], x[2] - y[2]}; };
  auto dot = [](auto x, auto y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  const auto ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  auto dist = [&](std::array<double, 3> q) { return std::sqrt(dot(sub(p, q), sub(p, q))); };
  auto lerp = [](auto x, auto d, double t) {
    return std::array<double, 3>{x[0] + t * d[0], x[1] + t * d[1], x[2] + t * d[2]};
  };
  if (d1 <= 0 && d2 <= 0) return dist(a);
  const auto bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return dist(b);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return dist(lerp(a, ab, d1 / (d1 - d3)));
  const auto cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return dist(c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return dist(lerp(a, ac, d2 / (d2 - d6)));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return dist(lerp(b, sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  const double denom = 1.0 / (va + vb + vc);
  const double v = vb * denom, w = vc * denom;
  return dist({a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w});
}

// Largest distance from an output vertex to the input surface (the
// triangles of the first three corners of the input's faces). The
// triangles sit in a grid of cells about their size; each vertex looks at
// rings of cells around its own, nearest first, until no triangle it has
// not seen can lie nearer than the nearest one it has; a vertex with none
// that near (far off the input) is measured against every triangle.
double farthest(const Obj& out, const Obj& in) {
  std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  double size = 0;
  for (const auto& t : in.f) {
    std::array<double, 3> a{1e300, 1e300, 1e300}, b{-1e300, -1e300, -1e300};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) {
        a[c] = std::min(a[c], in.v[t[k]][c]);
        b[c] = std::max(b[c], in.v[t[k]][c]);
      }
    for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], a[c]), hi[c] = std::max(hi[c], b[c]);
    size += std::max({b[0] - a[0], b[1] - a[1], b[2] - a[2]});
  }
  const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  // Cells about two triangles wide, at most 256 along an axis.
  const double h = std::max(2 * size / static_cast<double>(std::max<size_t>(1, in.f.size())), extent / 256);
  if (in.f.empty() || !(h > 0) || !std::isfinite(h) || !std::isfinite(extent)) {
    double worst = 0;
    for (const auto& p : out.v) {
      double best = 1e300;
      for (const auto& t : in.f) best = std::min(best, point_triangle(p, in.v[t[0]], in.v[t[1]], in.v[t[2]]));
      worst = std::max(worst, best);
    }
    return worst;
  }
  auto cell = [&](double x, int c) { return static_cast<long long>(std::floor((x - lo[c]) / h)); };
  auto key = [](long long x, long long y, long long z) {
    return ((x & 0x1fffff) << 42) | ((y & 0x1fffff) << 21) | (z & 0x1fffff);
  };
  std::unordered_map<long long, std::vector<int>> cells;
  std::vector<int> large;  // triangles over more than 16 cells along an axis: measured from every vertex
  for (size_t i = 0; i < in.f.size(); ++i) {
    const auto& t = in.f[i];
    long long a[3], b[3];
    for (int c = 0; c < 3; ++c) {
      const double x0 = std::min({in.v[t[0]][c], in.v[t[1]][c], in.v[t[2]][c]});
      const double x1 = std::max({in.v[t[0]][c], in.v[t[1]][c], in.v[t[2]][c]});
      a[c] = cell(x0, c), b[c] = cell(x1, c);
    }
    if (b[0] - a[0] > 16 || b[1] - a[1] > 16 || b[2] - a[2] > 16) {
      large.push_back(static_cast<int>(i));
      continue;
    }
    for (long long x = a[0]; x <= b[0]; ++x)
      for (long long y = a[1]; y <= b[1]; ++y)
        for (long long z = a[2]; z <= b[2]; ++z) cells[key(x, y, z)].push_back(static_cast<int>(i));
  }
  std::vector<size_t> seen(in.f.size(), 0);
  double worst = 0;
  for (size_t n = 0; n < out.v.size(); ++n) {
    const auto& p = out.v[n];
    double best = 1e300;
    auto measure = [&](int i) {
      if (seen[i] == n + 1) return;
      seen[i] = n + 1;
      const auto& t = in.f[i];
      best = std::min(best, point_triangle(p, in.v[t[0]], in.v[t[1]], in.v[t[2]]));
    };
    for (int i : large) measure(i);
    // Rings only around a vertex within a million cells of the grid.
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && std::abs((p[k] - lo[k]) / h) < 1e6;
    const long long c[3] = {inside ? cell(p[0], 0) : 0, inside ? cell(p[1], 1) : 0, inside ? cell(p[2], 2) : 0};
    bool near = false;
    for (long long r = 0; r <= 8 && inside && !near; ++r) {
      for (long long x = c[0] - r; x <= c[0] + r; ++x)
        for (long long y = c[1] - r; y <= c[1] + r; ++y)
          for (long long z = c[2] - r; z <= c[2] + r; ++z) {
            if (std::max({std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) != r) continue;
            const auto it = cells.find(key(x, y, z));
            if (it == cells.end()) continue;
            for (int i : it->second) measure(i);
          }
      // Cells of the later rings lie at least r cells away.
      near = best <= static_cast<double>(r) * h;
    }
    if (!near)
      for (size_t i = 0; i < in.f.size(); ++i) measure(static_cast<int>(i));
    worst = std::max(worst, best);
  }
  return worst;
}

// Quads of the closed input `in`: all quads, closed, manifold, the same
// Euler characteristic.
void expect_closed_quads(const Obj& out, const Obj& in) {
  const Check q = check(out);
  EXPECT_EQ(q.quads, q.faces);
  EXPECT_EQ(q.border_edges, 0u);
  EXPECT_EQ(q.nonmanifold_edges, 0u);
  EXPECT_EQ(q.nonmanifold_vertices, 0u);
  EXPECT_EQ(q.euler, check(in).euler);
}

// The same, and every vertex within one mean edge of the input.
void expect_closed_quads_on(const Obj& out, const Obj& in) {
  expect_closed_quads(out, in);
  EXPECT_LE(farthest(out, in), check(out).mean_edge);
}

std::string orbhost(const std::string& args) {
  return testsupport::run_command(std::string(ORBHOST_PATH) + " --plugins " + RETOPOLOGY_MODULE_DIR + " " + args +
                                  " 2>&1")
      .output;
}

// Retopologizes the mesh at `in_path` with `settings` (orbhost options) and
// writes the result to `out_path` (removed first); returns the log.
std::string retopologize(const std::string& in_path, const std::string& settings, const std::string& out_path) {
  std::remove(out_path.c_str());
  return orbhost(in_path + " --apply Retopology" + settings +
                 " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --keep-going --write " + out_path);
}

// An engine and its mode: engine 0, engine 1 (pure quads), engine 1 with
// quad-dominant output or engine 2.
struct Mode {
  int engine;
  bool pure_quad;
  std::string label() const { return "engine " + std::to_string(engine) + (pure_quad ? "" : " quad-dominant"); }
  std::string settings() const {
    return " --set engineType=" + std::to_string(engine) + (pure_quad ? "" : " --set instantmeshDoPureQuadMesh=0");
  }
  // The face target that gives this mode the lattice of a pure-quad run at
  // `target` (quad-dominant faces are not split into four).
  int faces(int target) const { return pure_quad ? target : target / 4; }
};
const Mode kEngine0{0, true}, kEngine1{1, true}, kQuadDominant{1, false}, kEngine2{2, true};

// Whether the element failed; a failure must be the one for quads on two
// sides of a part thinner than they are.
bool failed_for_a_thin_part(const std::string& log) {
  if (log.find("nElementsSucceeded=1 nElementsTot=1") != std::string::npos) return false;
  EXPECT_NE(log.find("failed elements: 1 of 1. Error:"), std::string::npos) << log;
  EXPECT_NE(log.find("cross each other where the input does not (the part is thinner than the quads"),
            std::string::npos)
      << log;
  return true;
}

// The pairs a remesher's log says are left crossing away from where the
// input crosses itself ("... (N of them away from where the input crosses
// itself)"), summed over its warnings; with `source`, only over warnings
// on lines where it comes first.
size_t own_crossing_pairs_in_log(const std::string& log, const std::string& source = "") {
  const std::string tail = " of them away from where the input crosses itself";
  size_t sum = 0;
  for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
    const size_t line = log.rfind('\n', at), from = line == std::string::npos ? 0 : line + 1;
    const std::string before = log.substr(from, at - from);
    if (before.find(source) == std::string::npos) continue;
    size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(log[start - 1]))) --start;
    sum += static_cast<size_t>(std::atol(log.c_str() + start));
  }
  return sum;
}

// Engine 0's warning about the quads it hands out, after they are put
// onto the input.
const std::string kMappingLog = "quad mapping: ";

// Engine 0's failure for quads whose border does not follow the input's
// (stopping short of it, or bridging a hole and leaving one elsewhere).
const std::string kBorderFailure = "mean edges inside the input's border";

// Whether an element failed with the shared result check's text for quads
// that leave out a part of an open input or whose border does not follow
// the input's.
bool failed_on_coverage(const std::string& log) {
  return log.find("nElementsSucceeded=0 nElementsTot=1") != std::string::npos &&
         (log.find("the quads leave out a part of the input") != std::string::npos ||
          log.find("the border of the quads strays up to") != std::string::npos);
}

// Whether an element failed naming quads turned against the input that
// the remedies leave: how many and where the first lies.
bool failed_on_turned_quads(const std::string& log) {
  return log.find("nElementsSucceeded=0 nElementsTot=1") != std::string::npos &&
         log.find("faces of the quad mesh face against the input (the first near") != std::string::npos;
}

// The faces of `out` and the triangles of `in` as the shared checks take
// them (a triangle repeats its last corner; polygons fanned).
struct CheckedPair {
  std::vector<remesh_tools::CrossFace> faces;
  std::vector<std::array<int, 3>> triangles;
};
CheckedPair checked_pair(const Obj& out, const Obj& in) {
  CheckedPair p;
  for (const auto& f : out.f)
    if (f.size() >= 3) p.faces.push_back({f[0], f[1], f[2], f.size() > 3 ? f[3] : f[2]});
  for (const auto& f : in.f)
    for (size_t k = 2; k < f.size(); ++k) p.triangles.push_back({f[0], f[k - 1], f[k]});
  return p;
}

// The quads of `out` turned against `in` (the shared check, on the
// coordinates as written).
size_t turned_quads(const Obj& out, const Obj& in) {
  const CheckedPair p = checked_pair(out, in);
  return remesh_tools::turned_faces(out.v, p.faces, in.v, p.triangles).count;
}

// The widest part of `in` that `out` leaves out, in mean quad edges (the
// shared check, on the coordinates as written; on an open input only away
// from its border).
double lost_width(const Obj& out, const Obj& in) {
  const CheckedPair p = checked_pair(out, in);
  return remesh_tools::check_result(out.v, p.faces, in.v, p.triangles, true, remesh_tools::kCheckLostParts).lost_width;
}

// Whether engine 0's element failed rather than hand out quads that leave
// out a part of the input: naming the part (how wide, where, what may
// help), or naming vertices off the input where the nearby targets that
// had none off it left out a part.
bool failed_leaving_out_no_part(const std::string& log) {
  if (log.find("nElementsSucceeded=0 nElementsTot=1") == std::string::npos) return false;
  const std::string help = "a higher target or another engine may help)";
  if (log.find("quad mapping: the quads leave out a part of the input") != std::string::npos &&
      log.find("its point farthest from them near (") != std::string::npos && log.find(help) != std::string::npos)
    return true;
  return log.find("vertices of the quads lie farther than their mean edge from the input") != std::string::npos &&
         log.find("quad mapping: that target left out a part of the input") != std::string::npos &&
         log.find(help) != std::string::npos;
}

struct Fixture {
  const char* name;
  Obj mesh;
  int target;
  std::vector<Mode> modes;
  bool may_fail = false;  // the element may fail instead, naming the input's Euler characteristic
};

std::vector<Fixture> closed_fixtures() {
  std::vector<Fixture> list;
  // A block with a 3 x 3 grid of square through holes (genus 9): holes two
  // cells wide, bars two cells wide.
  list.push_back({"block with 3 x 3 through holes",
                  voxel_surface(14, 14, 3,
                                [](int x, int y, int) {
                                  const bool hx = x >= 2 && x < 12 && (x - 2) % 4 < 2;
                                  const bool hy = y >= 2 && y < 12 && (y - 2) % 4 < 2;
                                  return !(hx && hy);
                                },
                                {14, 14, 3}),
                  600,
                  {kEngine0, kEngine1, kQuadDominant}});
  // A slab with a 6 x 6 grid of one-cell holes between one-cell bars (genus 36).
  list.push_back({"grid of 6 x 6 through holes",
                  voxel_surface(13, 13, 2, [](int x, int y, int) { return !(x % 2 == 1 && y % 2 == 1); },
                                {13, 13, 2}),
                  2000,
                  {kEngine0, kEngine1, kQuadDominant}});
  // A thin plate with 2 x 2 holes, thinner than the output edges (genus 4).
  list.push_back({"thin plate with 2 x 2 holes",
                  voxel_surface(10, 10, 1,
                                [](int x, int y, int) {
                                  const bool hx = (x >= 2 && x < 4) || (x >= 6 && x < 8);
                                  const bool hy = (y >= 2 && y < 4) || (y >= 6 && y < 8);
                                  return !(hx && hy);
                                },
                                {10, 10, 0.4}),
                  600,
                  {kEngine0, kQuadDominant}});
  // The same plate cut down to one hole (genus 1) for engine 1: its quads
  // cross there as on the larger plate, in a seventh of the time.
  list.push_back({"thin plate with one hole",
                  voxel_surface(6, 6, 1, [](int x, int y, int) { return !(x >= 2 && x < 4 && y >= 2 && y < 4); },
                                {6, 6, 0.4}),
                  216,
                  {kEngine1}});
  // A block with a pillar one cell thick standing on it, thinner than the
  // output edges: it must stay joined to the block (genus 0).
  list.push_back({"block with a thin pillar",
                  voxel_surface(8, 8, 12, [](int x, int y, int z) { return z < 3 || (x == 4 && y == 4); },
                                {8, 8, 12}),
                  300,
                  {kEngine0, kEngine1, kQuadDominant}});
  // The cow: thin horns, ears and tail came off as separate closed pieces.
  list.push_back({"cow", read_obj(testsupport::data_path("cow.obj")), 5000, {kEngine0, kEngine1, kQuadDominant}});
  // Two handles at a coarse target: quad-dominant output of genus 1 with 11
  // border edges came out here.
  list.push_back(
      {"double torus", read_obj(testsupport::data_path("double-torus.obj")), 16, {kQuadDominant}, true});
  return list;
}

TEST(RetopologyClosedOutput, ClosedInputGivesClosedManifoldQuads) {
  for (const Fixture& fixture : closed_fixtures()) {
    const std::string in_path = testing::TempDir() + "/closed_fixture.obj";
    write_obj(in_path, fixture.mesh);
    const Check in = check(fixture.mesh);
    ASSERT_EQ(in.border_edges, 0u) << fixture.name;
    ASSERT_EQ(in.nonmanifold_vertices, 0u) << fixture.name;
    for (const Mode& mode : fixture.modes) {
      SCOPED_TRACE(std::string(fixture.name) + ", " + mode.label());
      const std::string out_path = testing::TempDir() + "/closed_fixture_out.obj";
      const std::string log = retopologize(
          in_path, mode.settings() + " --set numFacesTarget=" + std::to_string(mode.faces(fixture.target)), out_path);
      if (fixture.may_fail && log.find("nElementsSucceeded=0 nElementsTot=1") != std::string::npos) {
        EXPECT_NE(log.find("the input is closed with Euler characteristic " + std::to_string(in.euler)),
                  std::string::npos)
            << log;
        continue;
      }
      // Engines 0 and 1 fail rather than hand out quads on two sides of a
      // thin part that cross each other (the thin plate had 63 such pairs
      // with engine 1, 19 with engine 0).
      if (mode.engine <= 1 && log.find("nElementsSucceeded=0 nElementsTot=1") != std::string::npos) {
        EXPECT_NE(log.find("cross each other where the input does not (the part is thinner than the quads"),
                  std::string::npos)
            << log;
        continue;
      }
      ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
      const Obj out = read_obj(out_path);
      const Check c = check(out);
      EXPECT_GT(c.faces, 0u);
      if (mode.pure_quad) {
        EXPECT_EQ(c.quads, c.faces);
      }
      EXPECT_EQ(c.border_edges, 0u);
      EXPECT_EQ(c.nonmanifold_edges, 0u);
      EXPECT_EQ(c.nonmanifold_vertices, 0u);
      EXPECT_EQ(c.repeated_corners, 0u);
      EXPECT_EQ(c.euler, in.euler);
      EXPECT_LE(farthest(out, fixture.mesh), c.mean_edge);
      // Engine 0's runs that are not kept report their own pairs too: its
      // result's are those the quad mapping reports.
      if (mode.engine <= 1) {
        EXPECT_EQ(own_crossing_pairs_in_log(log, mode.engine == 0 ? kMappingLog : ""), 0u) << log;
      }
    }
  }
}

// The double torus stored 1e-20 and 1e19 times larger (within float range,
// but squared lengths and areas are not normal floats there): every engine
// gives closed quads of genus 2 near the target, and stored 2^-66 and 2^63
// times larger (the same floats scaled exactly) the faces of scale 1.
// Before, the element areas vanished or overflowed in float, so the split
// of the target handed the engines 1 face at 1e-20 and 2147483647 at 1e19;
// engine 0's cross field found no area at 1e-20; below about 2^-30 and
// above 2^40 the polygons were split into triangles along other diagonals.
TEST(RetopologyClosedOutput, TinyAndHugeUnitsGiveClosedQuadsNearTheTarget) {
  Obj torus = read_obj(testsupport::data_path("double-torus.obj"));
  for (auto& p : torus.v)
    for (double& x : p) x = static_cast<float>(x);  // as the host reads it
  const std::string in_path = testing::TempDir() + "/unit_torus.obj";
  const std::string out_path = testing::TempDir() + "/unit_torus_out.obj";
  for (const Mode& mode : {kEngine0, kEngine1, kQuadDominant, kEngine2}) {
    const int target = mode.faces(1000);
    const std::string settings = mode.settings() + " --set numFacesTarget=" + std::to_string(target);
    write_obj(in_path, torus);
    ASSERT_NE(retopologize(in_path, settings, out_path).find("nElementsSucceeded=1 nElementsTot=1"),
              std::string::npos);
    const std::vector<std::vector<int>> faces_at_one = read_obj(out_path).f;
    for (const char* unit : {"1e-20", "1e19", "0x1p-66", "0x1p63"}) {
      SCOPED_TRACE(mode.label() + " at scale " + unit);
      const double scale = std::stod(unit);
      Obj in = torus;
      for (auto& p : in.v)
        for (double& x : p) x *= scale;
      write_obj(in_path, in);
      const std::string log = retopologize(in_path, settings, out_path);
      ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
      const Obj out = read_obj(out_path);
      const Check c = check(out);
      EXPECT_NEAR(static_cast<double>(c.faces), target, 0.25 * target);
      if (unit[0] == '0') {
        EXPECT_EQ(out.f, faces_at_one);
      }
      if (mode.pure_quad) {
        // The distance check reads the first three corners of each face.
        Obj fan_triangulated{in.v, {}};
        for (const auto& f : in.f)
          for (size_t k = 1; k + 1 < f.size(); ++k) fan_triangulated.f.push_back({f[0], f[k], f[k + 1]});
        expect_closed_quads_on(out, fan_triangulated);
      } else {
        EXPECT_EQ(c.border_edges, 0u);
        EXPECT_EQ(c.nonmanifold_edges + c.nonmanifold_vertices + c.repeated_corners, 0u);
        EXPECT_EQ(c.euler, check(in).euler);
      }
    }
  }
}

TEST(RetopologyClosedOutput, OpenInputKeepsItsBorderLoops) {
  // Boxes with top faces dropped where `hole` says: open at the top (one
  // border loop), and two holes with a one-cell strip between them.
  struct Case {
    const char* label;
    std::function<bool(double, double)> hole;  // centroid x, y of a top face
    int target;
  };
  const Case cases[] = {
      {"open top", [](double, double) { return true; }, 400},
      {"two holes, thin strip",
       [](double x, double y) { return y > 3 && y < 5 && ((x > 1 && x < 3) || (x > 4 && x < 6)); }, 300},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.label);
    Obj open = voxel_surface(8, 8, 4, [](int, int, int) { return true; }, {8, 8, 4});
    std::vector<std::vector<int>> kept;
    for (const auto& f : open.f) {
      const auto& a = open.v[f[0]];
      const auto& b = open.v[f[1]];
      const auto& c = open.v[f[2]];
      const bool top = a[2] > 3.999 && b[2] > 3.999 && c[2] > 3.999;
      if (!(top && cs.hole((a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3))) kept.push_back(f);
    }
    open.f = kept;
    const Check in = check(open);
    ASSERT_GE(in.border_loops, 1u);
    const std::string in_path = testing::TempDir() + "/open_fixture.obj";
    write_obj(in_path, open);
    for (const Mode& mode : {kEngine0, kEngine1, kQuadDominant, kEngine2}) {
      SCOPED_TRACE(mode.label());
      const std::string out_path = testing::TempDir() + "/open_fixture_out.obj";
      const std::string log = retopologize(
          in_path, mode.settings() + " --set numFacesTarget=" + std::to_string(mode.faces(cs.target)), out_path);
      ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
      const Check c = check(read_obj(out_path));
      if (mode.pure_quad) {
        EXPECT_EQ(c.quads, c.faces);
      }
      EXPECT_EQ(c.repeated_corners, 0u);
      EXPECT_EQ(c.border_loops, in.border_loops);
      EXPECT_EQ(c.nonmanifold_edges, 0u);
      EXPECT_EQ(c.nonmanifold_vertices, 0u);
      EXPECT_EQ(c.euler, in.euler);
    }
  }
}

// An open cylinder (48 around, 24 rows, radius 1, height 2) through engine 2
// with the adaptive scale and alignment to the borders: quads with both
// border loops. Before, a field walk
// of the adaptive scale stopped on a corner of a face with no edge ahead
// and the element failed with an internal error.
TEST(RetopologyClosedOutput, EngineTwoAdaptiveOnOpenCylinderGivesQuads) {
  constexpr int around = 48, rows = 24;
  const double pi = std::acos(-1.0);
  Obj cyl;
  for (int r = 0; r <= rows; ++r)
    for (int i = 0; i < around; ++i)
      cyl.v.push_back({std::cos(2 * pi * i / around), std::sin(2 * pi * i / around), 2.0 * r / rows});
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < around; ++i) {
      const int a = r * around + i, b = r * around + (i + 1) % around, c = b + around, d = a + around;
      cyl.f.push_back({a, b, c});
      cyl.f.push_back({a, c, d});
    }
  const Check in = check(cyl);
  const std::string in_path = testing::TempDir() + "/adaptive_cylinder.obj",
                    out_path = testing::TempDir() + "/adaptive_cylinder_out.obj";
  write_obj(in_path, cyl);
  const std::string log = retopologize(
      in_path, " --set engineType=2 --set numFacesTarget=1000 --set quadriflowUseAdaptive=1 --set quadriflowAlignToBoundaries=1", out_path);
  ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
  const Check c = check(read_obj(out_path));
  EXPECT_EQ(c.quads, c.faces);
  EXPECT_EQ(c.border_loops, in.border_loops);
  EXPECT_EQ(c.nonmanifold_edges, 0u);
  EXPECT_EQ(c.euler, in.euler);
}

// The faces of `mesh` whose centroid lies `radius` or farther from every
// centre (round holes punched at the centres).
std::vector<std::vector<int>> faces_outside(const Obj& mesh, const std::vector<std::array<double, 3>>& centres,
                                            double radius) {
  std::vector<std::vector<int>> kept;
  for (const auto& f : mesh.f) {
    std::array<double, 3> c{0, 0, 0};
    for (int i : f)
      for (int k = 0; k < 3; ++k) c[k] += mesh.v[i][k] / static_cast<double>(f.size());
    bool inside = false;
    for (const auto& q : centres) inside = inside || std::hypot(c[0] - q[0], c[1] - q[1], c[2] - q[2]) < radius;
    if (!inside) kept.push_back(f);
  }
  return kept;
}

// `faces` of `mesh` with only the vertices they use (in their order),
// stored `scale` times larger.
Obj used_part(const Obj& mesh, std::vector<std::vector<int>> faces, double scale) {
  std::vector<int> index(mesh.v.size(), -1);
  for (const auto& f : faces)
    for (int i : f) index[i] = 0;
  Obj part;
  for (size_t i = 0; i < index.size(); ++i)
    if (index[i] == 0) {
      index[i] = static_cast<int>(part.v.size());
      part.v.push_back(mesh.v[i]);
      for (double& x : part.v.back()) x *= scale;
    }
  for (auto& f : faces)
    for (int& i : f) i = index[i];
  part.f = std::move(faces);
  return part;
}

// Pure quads, manifold, with the punched input's border loops; the punch
// leaves a vertex joining two fans, which the quads split (one more to the
// Euler characteristic for each).
void expect_punched_quads(const Check& c, const Check& in) {
  EXPECT_EQ(c.quads, c.faces);
  EXPECT_EQ(c.repeated_corners, 0u);
  EXPECT_EQ(c.border_loops, in.border_loops);
  EXPECT_EQ(c.nonmanifold_edges, 0u);
  EXPECT_EQ(c.nonmanifold_vertices, 0u);
  EXPECT_EQ(c.euler, in.euler + static_cast<long>(in.nonmanifold_vertices));
}

// The cow with three round holes punched into its side: the faces whose
// centroid lies within `radius` of a centre go (two of the holes lie about
// one quad edge apart at 1000 quads; one vertex joins two border fans).
Obj punched_cow() {
  Obj cow = read_obj(testsupport::data_path("cow.obj"));
  const std::vector<std::array<double, 3>> centres = {
      {0.40016, 0.160417, 0.0483755}, {0.407334, 0.216975, -0.0422067}, {0.307584, 0.166265, 0.0516604}};
  const double radius = 0.0365;
  cow.f = faces_outside(cow, centres, radius);
  return cow;
}

// Open inputs whose holes the lattice at the target size would bridge,
// merge or fill: engine 0 keeps their border loops and lands near the
// target count (the edges get shorter only near those holes). Before, the
// runs with shorter edges everywhere ended far above the target (the cow
// with two holes a strip of one quad edge apart: 14 200 quads or a failed
// element at 4000; the sample with seven holes: 1863 at 1000) or failed;
// at 1000 the cow's runs differed with thread timing (840 quads or more
// than twice the target).
TEST(RetopologyClosedOutput, OpenInputKeepsItsHolesNearTheTargetCount) {
  struct Case {
    const char* label;
    Obj mesh;
    int target;
    double least, most;  // faces / target
    bool may_fail = false;  // instead, saying the quads' border does not follow the input's
  };
  const Obj cow = punched_cow();
  // The cow at 1000 passed with one hole bridged and a hole left in the
  // quads where the cow has none (their border 4.2 mean edges off).
  // The cow at 1000 ends on its nearby target 1040, run in
  // EngineZeroGivesTheSameQuadsOnEveryRun and held to the same checks.
  const Case cases[] = {{"cow with three holes", cow, 4000, 0.85, 1.15},
                        {"sample with seven holes", read_obj(testsupport::data_path("holes.obj")), 1000, 0.85, 1.15}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(std::string(cs.label) + " at " + std::to_string(cs.target));
    const Check in = check(cs.mesh);
    ASSERT_GE(in.border_loops, 3u);
    const std::string in_path = testing::TempDir() + "/holes_fixture.obj";
    write_obj(in_path, cs.mesh);
    const std::string out_path = testing::TempDir() + "/holes_fixture_out.obj";
    const std::string log =
        retopologize(in_path, kEngine0.settings() + " --set numFacesTarget=" + std::to_string(cs.target), out_path);
    if (cs.may_fail && log.find("nElementsSucceeded=1 nElementsTot=1") == std::string::npos) {
      EXPECT_NE(log.find(kBorderFailure), std::string::npos) << log;
      continue;
    }
    ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
    const Obj out = read_obj(out_path);
    const Check c = check(out);
    expect_punched_quads(c, in);
    EXPECT_GE(static_cast<double>(c.faces), cs.least * cs.target);
    EXPECT_LE(static_cast<double>(c.faces), cs.most * cs.target);
  }
}

// Share of points on the sharp edges of `in` (dihedral angle above
// `degrees`; three points per edge) that lie within a tenth of the mean
// edge length of `out` from an edge of `out`. With `misses`, a line for
// each point farther (the first 40): its position, its distance to the nearest edge of
// `out` and to the nearest vertex of `out` (in mean edges), and the
// distance of that vertex to the sharp edges (0: on one, the quad edges
// there run off it; more: the lattice has no vertex near the edge).
double share_on_output_edges(const Obj& in, const Obj& out, double degrees, std::string* misses = nullptr) {
  using P = std::array<double, 3>;
  auto sub = [](const P& a, const P& b) { return P{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto dot = [](const P& a, const P& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto cross = [](const P& a, const P& b) {
    return P{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  std::vector<P> normal;
  std::map<std::pair<int, int>, std::vector<int>> faces;
  for (size_t i = 0; i < in.f.size(); ++i) {
    const auto& f = in.f[i];
    P n = cross(sub(in.v[f[1]], in.v[f[0]]), sub(in.v[f[2]], in.v[f[0]]));
    const double l = std::sqrt(dot(n, n));
    normal.push_back(l > 0 ? P{n[0] / l, n[1] / l, n[2] / l} : n);
    for (size_t k = 0; k < f.size(); ++k)
      faces[{std::min(f[k], f[(k + 1) % f.size()]), std::max(f[k], f[(k + 1) % f.size()])}].push_back(int(i));
  }
  std::set<std::pair<int, int>> edges;
  for (const auto& f : out.f)
    for (size_t k = 0; k < f.size(); ++k)
      edges.insert({std::min(f[k], f[(k + 1) % f.size()]), std::max(f[k], f[(k + 1) % f.size()])});
  double mean = 0;
  for (const auto& [a, b] : edges) mean += std::sqrt(dot(sub(out.v[a], out.v[b]), sub(out.v[a], out.v[b])));
  mean /= std::max<size_t>(1, edges.size());
  // Output edges bucketed by the cells of their ends and middle.
  std::map<std::array<long, 3>, std::vector<std::pair<int, int>>> grid;
  auto cell = [&](const P& p) {
    return std::array<long, 3>{long(std::floor(p[0] / mean)), long(std::floor(p[1] / mean)),
                               long(std::floor(p[2] / mean))};
  };
  auto lerp = [](const P& a, const P& b, double t) {
    return P{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
  };
  for (const auto& e : edges)
    for (double t : {0.0, 0.5, 1.0}) grid[cell(lerp(out.v[e.first], out.v[e.second], t))].push_back(e);
  size_t near = 0, total = 0, missed = 0;
  const double cosLimit = std::cos(degrees * M_PI / 180.0);
  std::map<std::pair<int, int>, std::vector<int>> sharp;
  for (const auto& [e, list] : faces)
    if (list.size() == 2 && dot(normal[list[0]], normal[list[1]]) <= cosLimit) sharp.emplace(e, list);
  for (const auto& [e, list] : sharp) {
    for (double t : {0.25, 0.5, 0.75}) {
      const P p = lerp(in.v[e.first], in.v[e.second], t);
      const auto c = cell(p);
      double best = 1e300;
      for (long dx = -1; dx <= 1; ++dx)
        for (long dy = -1; dy <= 1; ++dy)
          for (long dz = -1; dz <= 1; ++dz) {
            auto it = grid.find({c[0] + dx, c[1] + dy, c[2] + dz});
            if (it == grid.end()) continue;
            for (const auto& [a, b] : it->second) {
              const P ab = sub(out.v[b], out.v[a]);
              const double s = std::clamp(dot(sub(p, out.v[a]), ab) / std::max(dot(ab, ab), 1e-300), 0.0, 1.0);
              const P q = lerp(out.v[a], out.v[b], s);
              best = std::min(best, std::sqrt(dot(sub(p, q), sub(p, q))));
            }
          }
      ++total;
      near += best <= 0.1 * mean ? 1 : 0;
      if (misses != nullptr && best > 0.1 * mean && ++missed > 40) {
        if (missed == 41) *misses += "  ...\n";
      } else if (misses != nullptr && best > 0.1 * mean) {
        size_t vertex = 0;
        for (size_t i = 1; i < out.v.size(); ++i)
          if (dot(sub(out.v[i], p), sub(out.v[i], p)) < dot(sub(out.v[vertex], p), sub(out.v[vertex], p))) vertex = i;
        double off = 1e300;
        for (const auto& [e2, list2] : sharp) {
          const P ab = sub(in.v[e2.second], in.v[e2.first]);
          const double s = std::clamp(dot(sub(out.v[vertex], in.v[e2.first]), ab) / std::max(dot(ab, ab), 1e-300), 0.0, 1.0);
          const P q = sub(out.v[vertex], lerp(in.v[e2.first], in.v[e2.second], s));
          off = std::min(off, std::sqrt(dot(q, q)));
        }
        char line[200];
        std::snprintf(line, sizeof line, "  (%.6g %.6g %.6g): edge %.2f, vertex %.2f, vertex off the sharp edges %.2f\n",
                      p[0], p[1], p[2], best / mean, std::sqrt(dot(sub(out.v[vertex], p), sub(out.v[vertex], p))) / mean,
                      off / mean);
        *misses += line;
      }
    }
  }
  return total > 0 ? static_cast<double>(near) / static_cast<double>(total) : 0.0;
}

// Engine 0 with hard edges from the angle, and engine 1 with creases from
// the angle, put chains of quad edges on the sharp edges of the fan disk;
// without them far fewer lie there. Where the quad edges of a sharp edge
// passed through a vertex off it next to a place where sharp edges meet,
// engine 0 splits that vertex so that they follow it; a vertex that cannot
// go onto a sharp edge without turning a quad over goes part of the way.
// Where sharp edges run closer to each other than a quad edge (or bend
// tightly), engine 0 makes its quads smaller there. (Where quads fold,
// moving them apart takes a few vertices off the sharp edges.) A corner
// on a sharp edge may open up to straight as the edge runs on through it,
// and where such a corner lies between two corners of its quad off the
// edge, both go on together (before, neither could go alone without
// turning that corner over: 99.35 % at 2000, 92.2 % at 800).
// Where a sharp edge runs through quads between two of their vertices on
// it (along the middle of a strip where two sharp edges meet at a narrow
// angle), those quads are laid anew with vertices on it (before: engine 0
// 93.5 % at 800 and 99.2 % at 1e-3; engine 1 91.4 % at 800, 98.1 % at
// 2000 and at 1e-3, 98.1 % at 1e6). Further passes lay quads next to ones
// just laid; vertices within a twentieth of an edge of a sharp edge count
// as on it; longer stretches (up to 16 edges, 32 quads) are laid; a quad
// edge that a sharp edge bends away from is split in three along it; engine
// 1 keeps the vertices it put on creases there when it parts crossing quads,
// and its laying lets a quad have a straight corner on a sharp edge (engine
// 0's quads are mapped onto the input afterwards, which would fold such a
// quad: there crossings are tested on every split). Before: engine 0 93.8 %
// at 800, 99.86 % at 2000, 99.63 % at 1e6; engine 1 95.6 % at 800, 98.8 %
// at 2000 and at 1e-3, 98.3 % at 1e6.
// Where a sharp edge passes close by a vertex through two quads that touch
// there alone, a quad at that vertex joins them and they are laid anew
// (before: engine 0 99.77 % at 2000 at 1e6, engine 1 99.26 % there).
// Where engine 0's quads leave more than half a per cent of the hard edges
// off their edges (quad edges longer than the gap between two hard edges,
// corners without a quad vertex: how the lattice falls at that size), it
// runs the requests 2 to 6 % to either side and keeps the one that covers
// them best (before: 94.2 % at 800, 99.40 % at 2000 at 1e-3).
// Engine 1 keeps a vertex of valence two it put on a crease when it merges
// such vertices (its two quads lie on either side of the crease; merged, the
// crease ran through the quad left), before: 99.31 % at 800, 99.77 % at
// 2000, 99.54 % at 1e6. Engine 1 lays a short stretch of a sharp edge across
// a quad's diagonal with a vertex midway (edges down to 0.15 of the mean;
// before, 99.95 % at 2000 and 99.63 % at 1e6). Where that finds no more,
// engine 1 also lays quads from vertices left within 0.11 mean edges of a
// sharp edge (before: 99.49 % at 800, 99.72 % at 1e6). Where a sharp edge
// bends into a quad between two vertices on it and the corner between them
// cannot go onto it alone (it would turn the quad inside out), the quads on
// that side are laid anew with that corner on the sharp edge (before:
// 99.815 % at 1e-3, four points next to one quad). A vertex put on a bare
// corner of the sharp edges pulls the vertex across its quad onto a sharp
// edge only where that edge leaves the corner into the quad, not along one
// of its edges (before, at 800 at 1e-3 such a pull folded a quad over and
// the corner stayed bare: 99.40 %).
// Engine 0 then gives a vertex to a corner of the sharp edges that its
// quads cut off (a quad there, joined with a neighbour, becomes three
// around it, or one splits along a bent diagonal), splits a quad that a
// sharp edge crosses from a corner to the opposite vertex, and moves or
// splits a vertex the sharp edge runs past, each kept when the quads cover
// more of it and cross no more (before: 97.6 % at 800, 99.95 % at 2000,
// 99.8 % at 5000). Where a sharp edge runs along the diagonal of a quad
// between two of its corners on it, engine 0 joins that quad with a
// neighbour on each side into four quads around a vertex on the edge; a
// quad edge that a rounded sharp edge bends away from is split in three at
// points of it, each of its quads made two, or four around two new inner
// vertices where the edge runs straight on that quad's side (before: 99.2 %
// at 800, 99.8 % at 2000 at 1e-3). At 5000 one stretch next to a corner
// stays off.
// The same with the model stored a thousand times smaller and a million
// times larger. A failure lists the points missed.
TEST(RetopologyClosedOutput, HardEdgesLieOnQuadEdges) {
  const Obj fandisk = read_obj(testsupport::data_path("fandisk.obj"));
  struct Case {
    int engine;  // 0: hard edges from the angle; 1: creases from the angle
    double scale;  // of the model: the result must not depend on its unit
    int target;
    double least_share;  // with hard edges
    bool compare;        // also run without hard edges: far fewer points lie on quad edges
  };
  for (const Case& c : {Case{0, 1, 800, 1.0, false}, Case{0, 1, 2000, 1.0, true}, Case{0, 1, 5000, 0.9985, false},
                        Case{0, 1e-3, 2000, 1.0, false}, Case{0, 1e6, 2000, 1.0, false},
                        Case{1, 1, 800, 1.0, false}, Case{1, 1, 2000, 1.0, true}, Case{1, 1, 5000, 1.0, false},
                        Case{1, 1e-3, 800, 1.0, false}, Case{1, 1e-3, 2000, 1.0, false},
                        Case{1, 1e6, 2000, 1.0, false}}) {
    Obj in = fandisk;
    for (auto& p : in.v)
      for (double& x : p) x *= c.scale;
    const std::string in_path = testing::TempDir() + "/fandisk_scaled.obj";
    write_obj(in_path, in);
    const std::string label = "engine " + std::to_string(c.engine) + ", " + std::to_string(c.target) +
                              " at scale " + std::to_string(c.scale);
    double share[2] = {0, 0};
    std::string misses;  // the points on sharp edges missed with hard edges
    for (int hard : {0, 1}) {
      if (!hard && !c.compare) continue;
      SCOPED_TRACE(label + (hard ? " with" : " without") + " hard edges");
      const std::string out_path = testing::TempDir() + "/fandisk_hard_out.obj";
      const std::string settings =
          c.engine == 0 ? " --set hardEdgesFromSpecifiedAngle=" + std::to_string(hard) +
                              " --set hardEdgeSpecifiedAngle=30"
                        : " --set engineType=1 --set instantmeshUseSharpCreases=" + std::to_string(hard) +
                              " --set instantmeshSharpCreasesAngle=30";
      const std::string log =
          retopologize(in_path, " --set numFacesTarget=" + std::to_string(c.target) + settings, out_path);
      ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
      const Obj out = read_obj(out_path);
      share[hard] = share_on_output_edges(in, out, 30.0, hard ? &misses : nullptr);
      if (hard) {
        // Only vertex positions change: the quads stay closed and sound.
        expect_closed_quads(out, in);
      }
    }
    EXPECT_GE(share[1], c.least_share) << label << "; missed:\n" << misses;
    if (c.compare) {
      EXPECT_GE(share[1], share[0] + 0.3) << label;
    }
  }
}

// Quad-dominant faces of the cow through the modifier: the count follows the
// target itself (before, engine 1 asked Instant Meshes for a quarter of it,
// as for pure quads, which split each face into four, and gave a quarter of
// the faces). At 2000 the first run keeps the sphere (thin tips that come off
// as pieces of triangles only are joined back too): no run with shorter
// edges, and the face count within 15 % of the target. At 600 the tips that
// come off crumple into pieces that cross themselves; they are replaced by
// quads pushed out to the tips, so the first run keeps the sphere too (before,
// joined by tubes they lost it and shorter runs gave 855 faces).
TEST(RetopologyClosedOutput, QuadDominantCowStaysNearTheTargetCount) {
  const std::string in_path = testsupport::data_path("cow.obj");
  struct Case {
    int target;
    double most;   // faces / target
    bool retried;  // the first run loses the topology
  };
  for (const Case& c : {Case{600, 1.15, false}, Case{2000, 1.15, false}}) {
    SCOPED_TRACE("target " + std::to_string(c.target));
    const std::string out_path = testing::TempDir() + "/cow_quad_dominant.obj";
    const std::string log =
        retopologize(in_path, kQuadDominant.settings() + " --set numFacesTarget=" + std::to_string(c.target), out_path);
    ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
    const Check k = check(read_obj(out_path));
    EXPECT_EQ(k.border_edges, 0u);
    EXPECT_EQ(k.nonmanifold_edges, 0u);
    EXPECT_EQ(k.euler, 2);
    EXPECT_GE(static_cast<double>(k.faces), 0.85 * c.target);
    EXPECT_LE(static_cast<double>(k.faces), c.most * c.target);
    EXPECT_EQ(log.find("running again") != std::string::npos, c.retried) << log;
  }
}

// The toolkit's self-intersection findings on the mesh at `path` (-1 when
// the check does not answer). An answer is kept for the file's text: the
// same input checked again (a sample in several rows, a generated fixture
// in several tests) is not sent to the toolkit again.
int crossing_findings(const std::string& path) {
  static std::map<std::string, int> answers;
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || text.empty()) return -1;
  if (const auto known = answers.find(text); known != answers.end()) return known->second;
  const std::string log = orbhost("--tri-node m=" + path +
                                  " --call \"VettraUtility.ValidateMesh m checkSelfIntersections=true\""
                                  " --call result.GetNumResults");
  const size_t at = log.find("result.GetNumResults = ");
  const int findings = at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 23);
  if (findings >= 0) answers.emplace(text, findings);
  return findings;
}

// A wedge times `scale`: a prism 0.6 high over a triangle with a corner of
// `degrees` at (1, 0) and two sides of length 1 / cos(degrees / 2) from the
// y axis; the triangles cut into a 24-step grid, the sides into 24 x 14
// quads split in two (vertices shared, closed, facing out).
Obj wedge(double degrees, double scale) {
  using P = std::array<double, 3>;
  Obj m;
  std::map<std::array<long long, 3>, int> index;
  auto vertex = [&](const P& p) {
    const std::array<long long, 3> key{std::llround(p[0] * 1e9), std::llround(p[1] * 1e9), std::llround(p[2] * 1e9)};
    auto [it, fresh] = index.emplace(key, static_cast<int>(m.v.size()));
    if (fresh) m.v.push_back(p);
    return it->second;
  };
  auto lerp = [](const P& a, const P& b, double t) {
    return P{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
  };
  const int n = 24, rows = 14;
  auto triangle = [&](const P& a, const P& b, const P& c) {
    auto at = [&](int i, int j) {
      P p;
      for (size_t k = 0; k < 3; ++k) p[k] = a[k] + double(i) / n * (b[k] - a[k]) + double(j) / n * (c[k] - a[k]);
      return vertex(p);
    };
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n - i; ++j) {
        const int p0 = at(i, j), p1 = at(i + 1, j), p2 = at(i, j + 1);
        m.f.push_back({p0, p1, p2});
        if (i + j + 1 < n) {
          const int q0 = at(i + 1, j), q1 = at(i + 1, j + 1), q2 = at(i, j + 1);
          m.f.push_back({q0, q1, q2});
        }
      }
  };
  auto side = [&](const P& a, const P& b, const P& c, const P& d) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < rows; ++j) {
        int q[4];
        const int steps[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
          const double u = double(i + steps[k][0]) / n;
          q[k] = vertex(lerp(lerp(a, b, u), lerp(d, c, u), double(j + steps[k][1]) / rows));
        }
        m.f.push_back({q[0], q[1], q[2]});
        m.f.push_back({q[0], q[2], q[3]});
      }
  };
  const double w = std::tan(degrees * M_PI / 360.0), h = 0.6;
  const P a{0, -w, 0}, b{1, 0, 0}, c{0, w, 0}, a1{0, -w, h}, b1{1, 0, h}, c1{0, w, h};
  triangle(a, c, b);
  triangle(a1, b1, c1);
  side(a, b, b1, a1);
  side(b, c, c1, b1);
  side(c, a, a1, c1);
  for (P& p : m.v)
    for (double& x : p) x *= scale;
  return m;
}

// Engine 1 with creases on a generated wedge with a 60 degree corner: at
// 300 faces a sharp edge ran across a quad between two vertices just off it
// (before: 99.28 % at scale 1). At 1e6 the lattice lands otherwise: its
// quads cut the 60 degree corner off, no vertex within 1.4 mean edges of the
// lower end of the edge there. A vertex goes onto such a corner, the vertex
// across its quad onto the sharp edge that runs through that quad, and the
// quads are laid along the sharp edges from there; two vertices joined by a
// quad edge next to a sharp edge, each holding the other's corner from
// opening up to straight on it, go on together (before: 92.8 %; 99.28 %
// without the pairs). Kept only where fewer points are left off quad edges
// and no more quads cross. With a 40 degree corner at 1e6 the nearest vertex
// is 1.7 mean edges from it (before: 93.4 %). Along the vertical sharp edge
// of a 40 or 30 degree corner the quads may wrap over the edge, cutting it
// off: the quads nearest to it meet nowhere, or lie across it with their
// normals along it. They are joined by the quads between them, and a quad
// laid anew faces the right way when it is turned like its neighbours
// outside (before: 97.85 % for 40 degrees at 1e6; 98.2 % and 98.4 % for 30
// degrees at 1e-3 and 1).
// Engine 0 with hard edges: at a 40 degree corner its quads cut the corner
// off, and neither quad there split around a vertex on it crosses no more;
// the vertex nearest to it goes onto it instead (before: 97.1 %).
TEST(RetopologyClosedOutput, WedgeHardEdgesLieOnQuadEdges) {
  struct Case {
    int engine;  // 0: hard edges from the angle; 1: creases from the angle
    double degrees;  // of the wedge's corner
    double scale;
    double least_share;
  };
  for (const Case& c : {Case{1, 60, 1e-3, 1.0}, Case{1, 60, 1, 1.0}, Case{1, 60, 1e6, 1.0}, Case{1, 40, 1e6, 1.0},
                        Case{1, 30, 1e-3, 1.0}, Case{1, 30, 1, 1.0}, Case{0, 40, 1, 1.0}}) {
    SCOPED_TRACE("engine " + std::to_string(c.engine) + ", " + std::to_string(c.degrees) + " degrees at scale " +
                 std::to_string(c.scale));
    const Obj in = wedge(c.degrees, c.scale);
    const std::string in_path = testing::TempDir() + "/wedge.obj";
    const std::string out_path = testing::TempDir() + "/wedge_out.obj";
    write_obj(in_path, in);
    const std::string log = retopologize(
        in_path,
        " --set numFacesTarget=300" +
            std::string(c.engine == 0 ? " --set hardEdgesFromSpecifiedAngle=1 --set hardEdgeSpecifiedAngle=30"
                                      : " --set engineType=1 --set instantmeshUseSharpCreases=1"
                                        " --set instantmeshSharpCreasesAngle=30"),
        out_path);
    ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
    const Obj out = read_obj(out_path);
    expect_closed_quads(out, in);
    EXPECT_GE(share_on_output_edges(in, out, 30.0), c.least_share);
    EXPECT_EQ(crossing_findings(out_path), 0);
  }
}

// Crossing faces: a sample that crosses itself nowhere gives quads that
// cross nowhere either (the toolkit's self-intersection check finds no
// pair). Before, these runs came out with 4, 7, 19, 12 and 2 crossing
// pairs (the elephant's ears at 1500 and the anchor's flukes at 800 are
// thinner than the quads: a run with shorter edges separates them; the
// anchor's engine 2 pairs lay across the diagonal a reader splits a quad
// by). The bunny at 1000 with engine 1 kept 4 findings (9 pairs the
// untangling could not part). The anchor with engine 1 and creases at 2000:
// quads laid along the creases may have a straight corner there, so pairs
// seen with quads split by a diagonal are parted with the crease vertices
// held (2 findings when only the split around centroids was looked at).
// At 4000 a quad laid along a crease bent toward the flat side had a
// straight corner on it and was split the other way by the reader: its flat
// triangle lay over the quad across the crease (1 finding); such a quad is
// now written to be split through its straight corner.
TEST(RetopologyClosedOutput, QuadsDoNotCrossEachOther) {
  struct Case {
    const char* file;
    int engine;
    int target;
    const char* settings = "";  // more orbhost options
  };
  const auto findings = crossing_findings;
  const char* creases = " --set instantmeshUseSharpCreases=1 --set instantmeshSharpCreasesAngle=30";
  for (const Case& c : {Case{"elephant.obj", 0, 5000}, Case{"bunny.obj", 1, 2000}, Case{"elephant.obj", 1, 1500},
                        Case{"anchor.obj", 1, 800}, Case{"anchor.obj", 2, 1000}, Case{"bunny.obj", 1, 1000},
                        Case{"anchor.obj", 1, 2000, creases}, Case{"anchor.obj", 1, 4000, creases}}) {
    SCOPED_TRACE(std::string(c.file) + ", engine " + std::to_string(c.engine) + " at " + std::to_string(c.target) +
                 c.settings);
    const std::string in_path = testsupport::data_path(c.file);
    const Obj in = read_obj(in_path);
    ASSERT_EQ(findings(in_path), 0);
    const std::string out_path = testing::TempDir() + "/crossing_out.obj";
    const std::string log = retopologize(
        in_path,
        " --set engineType=" + std::to_string(c.engine) + " --set numFacesTarget=" + std::to_string(c.target) + c.settings,
        out_path);
    ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
    EXPECT_EQ(findings(out_path), 0);
    expect_closed_quads_on(read_obj(out_path), in);
  }
}

// Engine 0 with a subdivision factor splits each quad of a coarser map: the
// new points lay on the flat quads, off the fan disk's rounded and creased
// places by more than the small quads' mean edge, and the element failed
// ("43 vertices of the quads lie farther than their mean edge from the
// input" at 1000 and factor 3, 147 at 3000 and factor 4, 137 at 2000 and
// factor 4) where the same target without the factor succeeds. Factor 4
// runs at 2000: its first map there is kept, where 3000 tries several
// targets near it. Quads folded over a neighbour that moving corners does
// not undo (4 on a rounded side at 3000 and factor 4, at every nearby
// target) were handed out with success, then failed the element naming
// them; the shared merge step now takes them out (two quads fewer). The
// coarser map also passes over parts of the input thinner than its quads:
// the first three rows used to succeed leaving out a region of the input
// 8.0, 7.1 and 5.3 of the small quads' mean edges wide, and so did an 8 x 8 x 8 block with
// a limb 2 x 2 wide and 6 long at 300 quads and factor 4 (the limb, 2.9
// of them wide, at every nearby target). Each row's quads must leave out
// no part (the shared check, on the quads as written), or the element
// fails instead of handing such quads out; the fan disk at 3000 and factor
// 3 gives sound quads.
TEST(RetopologyClosedOutput, EngineZeroSubdivisionFactorGivesClosedQuadsOnTheInput) {
  struct Case {
    const char* file;  // a sample, or the block with the limb
    int target, factor;
  };
  const std::string limb_path = testing::TempDir() + "/block_with_limb.obj";
  write_obj(limb_path, voxel_surface(
                           8, 8, 14, [](int x, int y, int z) { return z < 8 || (x >= 3 && x < 5 && y >= 3 && y < 5); },
                           {8, 8, 14}));
  for (const Case& c : {Case{"fandisk.obj", 1000, 3}, Case{"fandisk.obj", 2000, 4}, Case{"fandisk.obj", 3000, 4},
                        Case{"fandisk.obj", 3000, 3}, Case{"limb", 300, 4}}) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.target) + ", factor " + std::to_string(c.factor));
    const std::string in_path = c.file == std::string("limb") ? limb_path : testsupport::data_path(c.file);
    const std::string out_path = testing::TempDir() + "/subdivision_factor_out.obj";
    const std::string log = retopologize(in_path,
                                         " --set engineType=0 --set numFacesTarget=" + std::to_string(c.target) +
                                             " --set kalvorSubdivisionFactor=" + std::to_string(c.factor),
                                         out_path);
    if (failed_leaving_out_no_part(log)) continue;
    ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
    const Obj out = read_obj(out_path);
    const Obj in = read_obj(in_path);
    expect_closed_quads_on(out, in);
    EXPECT_GT(out.f.size(), static_cast<size_t>(c.target / 2));
    EXPECT_EQ(turned_quads(out, in), 0u);
    EXPECT_LT(lost_width(out, in), remesh_tools::kLostWidth);
  }
}

// Thin tips that quads of the target's size cut off: the camel's hooves,
// ears and tail come off as small pieces crumpled into a few faces that
// cross each other. Joined back by tubes, they crossed the surface: the
// results had more self-intersection findings (17 with engine 0, 24 with
// engine 1) than the camel itself (11, where its own triangles cross).
// Such pieces are dropped and tubes that would cross the surface are not
// laid: the quads may cross where the input does, but add no more. Engine
// 1 here; engine 0's run on the camel at 1000 is the camel row of
// EngineZeroOnThinPartsOfSamplesGivesQuadsThatDoNotCrossOrFails (the same
// input and settings), which checks it the same way and more.
TEST(RetopologyClosedOutput, CutOffTipsAddNoCrossings) {
  const std::string in_path = testsupport::data_path("camel.obj");
  const int in_findings = crossing_findings(in_path);
  ASSERT_GT(in_findings, 0);
  const Check in_check = check(read_obj(in_path));
  const std::string out_path = testing::TempDir() + "/camel_tips_out.obj";
  const std::string log = retopologize(in_path, kEngine1.settings() + " --set numFacesTarget=1000", out_path);
  ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
  EXPECT_LE(crossing_findings(out_path), in_findings);
  const Check q = check(read_obj(out_path));
  EXPECT_EQ(q.quads, q.faces);
  EXPECT_EQ(q.border_edges, 0u);
  EXPECT_EQ(q.nonmanifold_edges, 0u);
  EXPECT_EQ(q.euler, in_check.euler);
}

// A block of 22 x 22 cells, `cells` thick, with 2 x 2-cell through holes
// every 4 cells after the first 2 (genus 25), cells `scale` on a side,
// retopologized with `settings` at 546 quads: closed quads of the same genus
// that cross nowhere (with `log_pairs`, none left in the log away from where
// the input crosses itself), or the failure for a part thinner than the
// quads. `name` names its files.
void expect_holed_block_sound_or_failed(const std::string& name, int cells, double scale, const std::string& settings,
                                        bool log_pairs) {
  const Obj in = voxel_surface(
      22, 22, cells, [](int x, int y, int) { return !(x >= 2 && y >= 2 && (x - 2) % 4 < 2 && (y - 2) % 4 < 2); },
      {22 * scale, 22 * scale, cells * scale});
  const std::string in_path = testing::TempDir() + "/" + name + ".obj", out_path = testing::TempDir() + "/" + name + "_out.obj";
  write_obj(in_path, in);
  ASSERT_EQ(check(in).euler, -48);
  ASSERT_EQ(crossing_findings(in_path), 0);
  const std::string log = retopologize(in_path, settings + " --set numFacesTarget=546", out_path);
  if (failed_for_a_thin_part(log)) return;
  if (log_pairs) {
    EXPECT_EQ(own_crossing_pairs_in_log(log), 0u) << log;
  }
  EXPECT_EQ(crossing_findings(out_path), 0);
  const Check q = check(read_obj(out_path));
  EXPECT_EQ(q.quads, q.faces);
  EXPECT_EQ(q.border_edges, 0u);
  EXPECT_EQ(q.nonmanifold_edges, 0u);
  EXPECT_EQ(q.euler, -48);
}

// Engine 2 on a block whose bars and holes (2 cells wide, 2 thick) are
// barely wider than its quads, at 1e-3 and 1e6: quads the toolkit's
// self-intersection check finds nothing in, or a failed element that says
// the part is thinner than the quads. Before, the element succeeded with
// quads crossing each other (a warning only).
TEST(RetopologyClosedOutput, EngineTwoOnThinBarsGivesQuadsThatDoNotCrossOrFails) {
  for (double scale : {1e-3, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    expect_holed_block_sound_or_failed("thin_bars", 2, scale, " --set engineType=2", false);
  }
}

// Engines 0 and 1 on parts about as thin as their quads (a plate one cell
// thick with 2 x 2-cell holes, the thin-bar block), at 1e-3 and 1e6: quads
// that cross nowhere the input does not (no finding of the toolkit's
// self-intersection check, no pair left in the log away from where the
// input crosses itself), or a failed element that says the part is thinner
// than the quads. Before, the element succeeded with such pairs left (a
// warning only): 2 and 1 pairs on the plate at 1e-3 and 1e6 with engine 1,
// 4 at 1e6 with engine 0, 2 findings on the block at 1e6 with engine 0.
TEST(RetopologyClosedOutput, EnginesZeroAndOneOnThinPartsGiveQuadsThatDoNotCrossOrFail) {
  struct Case {
    const char* label;
    int cells;  // thickness in cells (one cell is 1 x 1 x 1 before scaling)
    int engine;
    double scale;
  };
  for (const Case& c : {Case{"plate", 1, 1, 1e-3}, Case{"plate", 1, 1, 1e6}, Case{"plate", 1, 0, 1e-3},
                        Case{"plate", 1, 0, 1e6}, Case{"bars", 2, 0, 1e6}}) {
    SCOPED_TRACE(std::string(c.label) + ", engine " + std::to_string(c.engine) + ", scale " + std::to_string(c.scale));
    expect_holed_block_sound_or_failed("thin_part", c.cells, c.scale, " --set engineType=" + std::to_string(c.engine),
                                       true);
  }
}

// Engine 0 on samples whose thin parts (the cow's horns and ears, the
// camel's legs and tail) are about as thin as quads of the target: quads
// that cross nowhere the input does not (no pair left in the log away from
// where the input crosses itself, no more self-intersection findings than
// the input's own), or a failed element that says the part is thinner than
// the quads. Before, the element succeeded with such pairs left (a warning
// only): 3 on the cow and 4 on the camel at 1000, 10 on the cow stored a
// thousand times smaller. The camel at 1000 must succeed: its cut-off tips
// (hooves, ears, tail) add no crossings (see CutOffTipsAddNoCrossings).
TEST(RetopologyClosedOutput, EngineZeroOnThinPartsOfSamplesGivesQuadsThatDoNotCrossOrFails) {
  struct Case {
    const char* file;
    double scale;  // of the model
    int target;
    bool must_succeed;
  };
  for (const Case& c : {Case{"cow.obj", 1, 1000, false}, Case{"camel.obj", 1, 1000, true},
                        Case{"cow.obj", 1e-3, 1000, false}}) {
    SCOPED_TRACE(std::string(c.file) + " at scale " + std::to_string(c.scale) + " and " + std::to_string(c.target));
    Obj in = read_obj(testsupport::data_path(c.file));
    for (auto& p : in.v)
      for (double& x : p) x *= c.scale;
    const std::string in_path = testing::TempDir() + "/engine_zero_thin.obj";
    write_obj(in_path, in);
    const int in_findings = crossing_findings(in_path);
    ASSERT_GE(in_findings, 0);
    const std::string out_path = testing::TempDir() + "/engine_zero_thin_out.obj";
    const std::string log =
        retopologize(in_path, kEngine0.settings() + " --set numFacesTarget=" + std::to_string(c.target), out_path);
    if (c.must_succeed) {
      if (log.find("nElementsSucceeded=1 nElementsTot=1") == std::string::npos) {
        ADD_FAILURE() << log;
        continue;
      }
    } else if (failed_for_a_thin_part(log)) {
      continue;
    }
    EXPECT_EQ(own_crossing_pairs_in_log(log, kMappingLog), 0u) << log;
    EXPECT_LE(crossing_findings(out_path), in_findings);
    expect_closed_quads_on(read_obj(out_path), in);
  }
}

// Pairs of faces of `out` that cross each other away from where `in`
// crosses itself (within one mean edge of `out` counts as there), as
// {sharing no corner, sharing a corner}; quads tested around their
// centroids, with `diagonals` also as both splits by a diagonal.
std::pair<size_t, size_t> own_crossing_pairs_in(const Obj& in, const Obj& out, bool diagonals) {
  using remesh_tools::CrossFace;
  using remesh_tools::CrossVec;
  std::vector<CrossVec> in_pos(in.v.begin(), in.v.end()), out_pos(out.v.begin(), out.v.end());
  std::vector<std::array<int, 3>> triangles;
  for (const auto& f : in.f)
    for (size_t k = 1; k + 1 < f.size(); ++k) triangles.push_back({f[0], f[k], f[k + 1]});
  std::vector<CrossFace> faces;
  for (const auto& f : out.f) faces.push_back({f[0], f[1], f[2], f[f.size() - 1]});
  const remesh_tools::InputCrossings input(in_pos, triangles);
  const auto own = remesh_tools::own_crossing_pairs(out_pos, faces, remesh_tools::find_crossing_faces(out_pos, faces, diagonals),
                                                    input, remesh_tools::mean_face_edge(out_pos, faces));
  size_t apart = 0;
  for (const auto& [a, b] : own) {
    const CrossFace& p = faces[static_cast<size_t>(a)];
    const CrossFace& q = faces[static_cast<size_t>(b)];
    apart += std::none_of(p.begin(), p.end(), [&q](int v) { return std::find(q.begin(), q.end(), v) != q.end(); });
  }
  return {apart, own.size() - apart};
}

// Quads folded onto a neighbour they share a corner with (normals far
// apart, overlapping) where the input does not cross itself: the elements
// succeed with quads that have no such pair and none sharing no corner,
// split around their centroids and by either diagonal, or fail saying why.
// Before, engine 0 on the cow with three holes at 1000 succeeded with one
// such pair at a hole's rim (a warning only), and stored a thousand times
// smaller at 1100 with two (1963 quads); engine 1 at 1000, and stored a
// million times larger at 2000, with one each that the untangling did not
// see (it judged the positions before they were rounded to floats).
// Engine 0 judged its quads around their centroids only: on the cow with
// three holes at 1000 one pair sharing no corner crossed when split by a
// diagonal, and on two linked tori (two elements, one of them thin) stored
// a thousand times smaller at 600 a pair sharing a corner.
TEST(RetopologyClosedOutput, QuadsFoldedAtASharedCornerAreRemovedOrFail) {
  struct Case {
    const char* label;
    Obj mesh;
    double scale;  // of the model
    Mode mode;
    int target;
    int elements = 1;
  };
  const Obj cow = punched_cow();
  testsupport::SampleMesh tori = testsupport::linked_tori(1);
  const Obj chain{std::move(tori.vertices), std::move(tori.faces)};
  // Engine 0 on the cow at 1000 ends on its nearby target 1040, run in
  // EngineZeroGivesTheSameQuadsOnEveryRun and held to the same checks.
  const Case cases[] = {{"cow with three holes", cow, 1e-3, kEngine0, 1100},
                        {"cow with three holes", cow, 1, kEngine1, 1000},
                        {"cow with three holes", cow, 1e6, kEngine1, 2000},
                        {"linked tori", chain, 1e-3, kEngine0, 600, 2}};
  for (Case c : cases) {
    SCOPED_TRACE(std::string(c.label) + " at scale " + std::to_string(c.scale) + ", " + c.mode.label() + " at " +
                 std::to_string(c.target));
    for (auto& p : c.mesh.v)
      for (double& x : p) x *= c.scale;
    const std::string in_path = testing::TempDir() + "/folded_fixture.obj";
    const std::string out_path = testing::TempDir() + "/folded_fixture_out.obj";
    write_obj(in_path, c.mesh);
    const std::string log =
        retopologize(in_path, c.mode.settings() + " --set numFacesTarget=" + std::to_string(c.target), out_path);
    const std::string elements = std::to_string(c.elements);
    if (log.find("nElementsSucceeded=" + elements + " nElementsTot=" + elements) == std::string::npos) {
      EXPECT_NE(log.find("failed elements: "), std::string::npos) << log;
      EXPECT_NE(log.find(" of " + elements + ". Error:"), std::string::npos) << log;
      EXPECT_TRUE(log.find("pairs of quads that share a corner are folded onto each other where the input does not "
                           "cross itself") != std::string::npos ||
                  log.find("cross each other where the input does not (the part is thinner than the quads") !=
                      std::string::npos ||
                  log.find(kBorderFailure) != std::string::npos)
          << log;
      continue;
    }
    const Obj out = read_obj(out_path);
    const auto [apart, folded] = own_crossing_pairs_in(c.mesh, out, true);
    EXPECT_EQ(apart, 0u);
    EXPECT_EQ(folded, 0u);
    const Check q = check(out), in = check(c.mesh);
    EXPECT_EQ(q.quads, q.faces);
    EXPECT_EQ(q.border_loops, in.border_loops);
    EXPECT_EQ(q.nonmanifold_edges, 0u);
    EXPECT_EQ(q.nonmanifold_vertices, 0u);
  }
}

// Engine 0 gives the same quads on every run: the punched cow at 1000, a
// case on the edge of losing its holes, comes out the same (written byte for
// byte, or the same failure) with all threads and on one processor (one
// thread) where `taskset` is there. Before, its runs differed with thread
// timing (a failed element, 840 or 2186 quads). Each run is its first
// engine run only (a retry budget of none): the nearby targets it tries
// after that all fail and take minutes. The last of them, 1040, run on its
// own, stands for the cow at 1000 in the tables of holes kept near the
// target and of folded quads: its quads bridge a hole and leave one where
// the cow has none, and it fails saying so; a result passes their checks.
TEST(RetopologyClosedOutput, EngineZeroGivesTheSameQuadsOnEveryRun) {
  const std::string in_path = testing::TempDir() + "/punched_cow.obj";
  const std::string out_path = testing::TempDir() + "/punched_cow_out.obj";
  const Obj cow = punched_cow();
  write_obj(in_path, cow);
  auto run = [&](const std::string& prefix, int target) {
    std::remove(out_path.c_str());
    return testsupport::run_command(prefix + ORBHOST_PATH + " --plugins " + RETOPOLOGY_MODULE_DIR + " " + in_path +
                                    " --apply Retopology" + kEngine0.settings() +
                                    " --set numFacesTarget=" + std::to_string(target) +
                                    " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --keep-going "
                                    "--write " + out_path + " 2>&1")
        .output;
  };
  // The first processor this test may run on.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int first = -1;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int c = 0; c < CPU_SETSIZE && first < 0; ++c) first = CPU_ISSET(c, &allowed) ? c : -1;
  const std::string one = first >= 0 ? "taskset -c " + std::to_string(first) + " " : "";
  const bool one_processor = !one.empty() && testsupport::run_command(one + "true 2>/dev/null").status == 0;
  std::vector<std::string> outcomes;
  for (const std::string& prefix : {std::string(), one_processor ? one : std::string()}) {
    SCOPED_TRACE("run " + std::to_string(outcomes.size() + 1) + (prefix.empty() ? "" : " on one processor"));
    const std::string log = run("REMESH_RETRY_BUDGET_SECONDS=0 " + prefix, 1000);
    if (log.find("nElementsSucceeded=1 nElementsTot=1") != std::string::npos) {
      std::ifstream file(out_path, std::ios::binary);
      outcomes.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      ASSERT_FALSE(outcomes.back().empty());
    } else {
      // The failure, without the budget's timings ("(0.0 s of 0.0 s after a
      // first run of 7.7 s)").
      const size_t at = log.find("Error: ");
      ASSERT_NE(at, std::string::npos) << log;
      std::string error = log.substr(at, log.find('\n', at) - at);
      const size_t timings = error.find(" s of ");
      if (timings != std::string::npos) {
        const size_t open = error.rfind('(', timings), close = error.find(')', timings);
        if (open != std::string::npos && close != std::string::npos) error.erase(open, close + 1 - open);
      }
      outcomes.push_back(error);
    }
    EXPECT_TRUE(outcomes.back() == outcomes.front()) << outcomes.back() << "\nfirst run:\n"
                                                     << outcomes.front().substr(0, 400);
  }
  // The cow at 1000 after its nearby targets: the same failure every time,
  // the quads' border not following the cow's (one hole bridged and one
  // left where the cow has none); or holes kept near the target asked
  // for, no folded quads.
  const int target = 1000;
  const std::string log = run("", 1040);
  if (log.find("nElementsSucceeded=1 nElementsTot=1") == std::string::npos) {
    EXPECT_NE(log.find(kBorderFailure), std::string::npos) << log;
    return;
  }
  const Obj out = read_obj(out_path);
  const Check c = check(out), in = check(cow);
  expect_punched_quads(c, in);
  EXPECT_GE(static_cast<double>(c.faces), 0.85 * target);
  EXPECT_LE(static_cast<double>(c.faces), 1.15 * target);
  const auto [apart, folded] = own_crossing_pairs_in(cow, out, true);
  EXPECT_EQ(apart, 0u);
  EXPECT_EQ(folded, 0u);
}

// Each piece of a hollow ball (wall 3 % of the radius) is remeshed on its
// own with quads much longer than the wall is thick: the two sheets' quads
// come out sound and apart (both pieces closed, no self-intersection
// finding of the toolkit), or both elements fail saying the wall is thinner
// than the quads. Before, every element succeeded with the sheets' quads
// crossing each other (1 to 34 self-intersection findings).
TEST(RetopologyClosedOutput, HollowBallGivesSheetsThatDoNotCrossOrFails) {
  struct Case {
    int engine;
    double scale;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 1}, Case{0, 1e6}, Case{1, 1e6}, Case{1, 1e-3}, Case{2, 1e-3}}) {
    SCOPED_TRACE("engine " + std::to_string(c.engine) + ", scale " + std::to_string(c.scale));
    testsupport::SampleMesh ball = testsupport::hollow_ball(20, 40, 0.03, c.scale);
    const Obj in{std::move(ball.vertices), std::move(ball.faces)};
    ASSERT_EQ(check(in).euler, 4);
    const std::string in_path = testing::TempDir() + "/hollow_ball.obj", out_path = testing::TempDir() + "/hollow_ball_out.obj";
    write_obj(in_path, in);
    ASSERT_EQ(crossing_findings(in_path), 0);
    const std::string log =
        retopologize(in_path, " --set engineType=" + std::to_string(c.engine) + " --set numFacesTarget=300", out_path);
    if (log.find("nElementsSucceeded=2 nElementsTot=2") == std::string::npos) {
      EXPECT_NE(log.find("nElementsSucceeded=0 nElementsTot=2"), std::string::npos) << log;
      EXPECT_NE(log.find("pairs of faces of separate elements cross each other where the input does not (the wall "
                         "between them is thinner than the quads"),
                std::string::npos)
          << log;
      continue;
    }
    EXPECT_EQ(crossing_findings(out_path), 0);
    expect_closed_quads_on(read_obj(out_path), in);
  }
}

// Elements are remeshed in frames centred on each, and their quads are
// compared where they lie in the object. Before, they were compared in
// those frames: two tori side by side (0.4 apart, about five quad edges)
// failed as crossing each other, and a hollow ball whose cavity sits off
// centre (the wall 0.01 thick on one side) succeeded with the two sheets'
// quads crossing there (4, 6 and 12 self-intersection findings).
TEST(RetopologyClosedOutput, SeparateElementsAreComparedWhereTheyLie) {
  testsupport::SampleMesh tori = testsupport::linked_tori(1);
  Obj apart;
  const int torus_vertices = 48 * 16;  // the thick torus comes first
  for (double x : {0.0, 3.0})
    for (int v = 0; v < torus_vertices; ++v)
      apart.v.push_back({tori.vertices[v][0] + x, tori.vertices[v][1], tori.vertices[v][2]});
  for (int copy = 0; copy < 2; ++copy)
    for (int f = 0; f < 2 * torus_vertices; ++f) {
      std::vector<int> face = tori.faces[static_cast<std::size_t>(f)];
      for (int& i : face) i += copy * torus_vertices;
      apart.f.push_back(face);
    }
  testsupport::SampleMesh ball = testsupport::hollow_ball(20, 40, 0.1, 1);
  Obj off_centre{std::move(ball.vertices), std::move(ball.faces)};
  for (std::size_t v = off_centre.v.size() / 2; v < off_centre.v.size(); ++v) off_centre.v[v][0] += 0.09;
  struct Case {
    const char* label;
    const Obj* mesh;
    double scale;
    int engine;
    int target;
    bool sound;  // else the elements fail, as the wall is thinner than the quads
  };
  for (const Case& c : {Case{"tori side by side", &apart, 1, 1, 3000, true},
                        Case{"tori side by side", &apart, 1e-3, 2, 3000, true},
                        Case{"off-centre cavity", &off_centre, 1, 0, 300, false},
                        Case{"off-centre cavity", &off_centre, 1, 1, 300, false},
                        Case{"off-centre cavity", &off_centre, 1e6, 2, 300, false}}) {
    SCOPED_TRACE(std::string(c.label) + ", engine " + std::to_string(c.engine) + ", scale " + std::to_string(c.scale));
    Obj in = *c.mesh;
    for (auto& p : in.v)
      for (double& x : p) x *= c.scale;
    const std::string in_path = testing::TempDir() + "/two_elements.obj";
    const std::string out_path = testing::TempDir() + "/two_elements_out.obj";
    write_obj(in_path, in);
    ASSERT_EQ(crossing_findings(in_path), 0);
    const std::string log = retopologize(
        in_path, " --set engineType=" + std::to_string(c.engine) + " --set numFacesTarget=" + std::to_string(c.target),
        out_path);
    if (!c.sound) {
      EXPECT_NE(log.find("nElementsSucceeded=0 nElementsTot=2"), std::string::npos) << log;
      EXPECT_NE(log.find("pairs of faces of separate elements cross each other where the input does not"),
                std::string::npos)
          << log;
      continue;
    }
    ASSERT_NE(log.find("nElementsSucceeded=2 nElementsTot=2"), std::string::npos) << log;
    EXPECT_EQ(crossing_findings(out_path), 0);
    expect_closed_quads_on(read_obj(out_path), in);
  }
}

// Crossing pairs of faces of `out` that share no point (points within 1e-6
// of `scale` taken as one) and lie farther than one mean edge of `out`
// from the segment `cut` (two points; every pair counts when empty).
size_t crossing_pairs_away_from(const Obj& out, double scale, const std::vector<std::array<double, 3>>& cut) {
  using remesh_tools::CrossFace;
  using remesh_tools::CrossVec;
  std::vector<CrossVec> pos(out.v.begin(), out.v.end());
  std::map<std::array<long long, 3>, int> at;
  std::vector<int> same(pos.size());
  for (size_t i = 0; i < pos.size(); ++i) {
    std::array<long long, 3> key;
    for (size_t k = 0; k < 3; ++k) key[k] = std::llround(pos[i][k] / (1e-6 * scale));
    same[i] = at.emplace(key, static_cast<int>(i)).first->second;
  }
  std::vector<CrossFace> faces;
  for (const auto& f : out.f) faces.push_back({same[f[0]], same[f[1]], same[f[2]], same[f[f.size() - 1]]});
  const double edge = remesh_tools::mean_face_edge(pos, faces);
  size_t away = 0;
  for (const auto& [a, b] : remesh_tools::find_crossing_faces(pos, faces)) {
    const CrossFace& p = faces[static_cast<size_t>(a)];
    const CrossFace& q = faces[static_cast<size_t>(b)];
    if (std::any_of(p.begin(), p.end(), [&q](int v) { return std::find(q.begin(), q.end(), v) != q.end(); })) continue;
    if (cut.size() != 2) {
      ++away;
      continue;
    }
    const std::array<double, 3>& from = cut[0];
    const std::array<double, 3>& to = cut[1];
    std::array<double, 3> c{0, 0, 0};
    for (int k = 0; k < 4; ++k)
      for (size_t j = 0; j < 3; ++j) c[j] += (pos[p[k]][j] + pos[q[k]][j]) / 8;
    std::array<double, 3> d, e;
    for (size_t j = 0; j < 3; ++j) d[j] = to[j] - from[j], e[j] = c[j] - from[j];
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double t = dd > 0 ? std::clamp((d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) / dd, 0.0, 1.0) : 0.0;
    double gap = 0;
    for (size_t j = 0; j < 3; ++j) gap += std::pow(e[j] - t * d[j], 2);
    away += std::sqrt(gap) > edge;
  }
  return away;
}

// A tetrahedron with a fin on its edge 0-1 (sketch: corners 0 to 3 at the
// origin and the unit points; the fin 0 1 4). The host remeshes the closed
// tetrahedron and the fin as two elements. With 4 = (1, -1, -1) the fin
// stands outside and the two only touch along the edge; with 4 = (1, 1, 1)
// it runs inside and cuts the far face from corner 1 to (1/3, 1/3, 1/3).
// Their quads come out crossing nowhere but within a mean edge of that
// cut, or both elements fail saying they cross. Before, input pieces that
// touched counted as crossing there, and their whole triangles as where
// crossing quads are explained: a million times larger, engine 2's quads
// of the fin crossed those of the outside fin's tetrahedron (2 pairs), and
// with the fin inside engines 1 and 2 gave 38 and 26 crossing pairs (14
// and 12 of them farther than a mean edge from the cut); every element
// succeeded.
TEST(RetopologyClosedOutput, TouchingElementsGiveQuadsThatDoNotCrossOrFail) {
  struct Case {
    const char* label;
    std::array<double, 3> fin;  // corner 4
    double scale;
    int engine;
  };
  std::vector<Case> cases;
  for (int engine : {0, 1, 2}) {
    for (double scale : {1.0, 1e-3, 1e6}) cases.push_back({"fin outside", {1, -1, -1}, scale, engine});
    cases.push_back({"fin inside", {1, 1, 1}, 1, engine});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", engine " + std::to_string(c.engine) + ", scale " + std::to_string(c.scale));
    Obj in{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, c.fin},
           {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 1, 4}}};
    for (auto& p : in.v)
      for (double& x : p) x *= c.scale;
    const std::string in_path = testing::TempDir() + "/tetra_fin.obj";
    const std::string out_path = testing::TempDir() + "/tetra_fin_out.obj";
    write_obj(in_path, in);
    const std::string log =
        retopologize(in_path, " --set engineType=" + std::to_string(c.engine) + " --set numFacesTarget=300", out_path);
    if (log.find("nElementsSucceeded=2 nElementsTot=2") == std::string::npos) {
      EXPECT_NE(log.find("nElementsSucceeded=0 nElementsTot=2"), std::string::npos) << log;
      EXPECT_NE(log.find("pairs of faces of separate elements cross each other where the input does not"),
                std::string::npos)
          << log;
      continue;
    }
    // The cut the inside fin makes through the face 1 2 3 (none outside).
    std::vector<std::array<double, 3>> cut;
    if (c.fin[1] > 0) cut = {{c.scale, 0, 0}, {c.scale / 3, c.scale / 3, c.scale / 3}};
    EXPECT_EQ(crossing_pairs_away_from(read_obj(out_path), c.scale, cut), 0u);
  }
}

// A target too coarse to keep the handles of the double torus, also with
// the finer runs: the element fails and the prompt says why, never a
// closed result of another genus.
TEST(RetopologyClosedOutput, LostGenusFailsTheElement) {
  const std::string in_path = testsupport::data_path("double-torus.obj");
  for (const Mode& mode : {kEngine0, kEngine1, kQuadDominant}) {
    SCOPED_TRACE(mode.label());
    const std::string log = orbhost(in_path + " --apply Retopology" + mode.settings() +
                                    " --set numFacesTarget=" + std::to_string(mode.faces(16)) +
                                    " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\"");
    EXPECT_NE(log.find("nElementsSucceeded=0 nElementsTot=1"), std::string::npos) << log;
    EXPECT_NE(log.find("failed elements: 1 of 1. Error:"), std::string::npos) << log;
    EXPECT_NE(log.find("the input is closed with Euler characteristic -2"), std::string::npos) << log;
  }
}

// Engine 1 at a target below four quads (a quarter of it is the lattice's
// count): the cow comes out as a few closed quads. Before, the lattice was
// asked for no faces and the element failed with "cannot choose a positive
// target edge length (mesh without area?)".
TEST(RetopologyClosedOutput, TargetBelowFourQuadsGivesAFewQuads) {
  const std::string in_path = testsupport::data_path("cow.obj");
  const std::string out_path = testing::TempDir() + "cow_tiny_target.obj";
  for (const int target : {1, 3}) {
    SCOPED_TRACE(target);
    const std::string log =
        retopologize(in_path, kEngine1.settings() + " --set numFacesTarget=" + std::to_string(target), out_path);
    ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
    expect_closed_quads_on(read_obj(out_path), read_obj(in_path));
  }
}

// Handles lost on a first run: the elephant (genus 3) at 1000 quads through
// engine 1 loses handles where it is thinner than the quads. Before, runs
// with shorter edges everywhere kept them with 2293 quads; now a run with
// shorter edges only where it is thin keeps them near the target, sound and
// with no self-intersection finding. Whether that run keeps them turns on
// how the lattice falls: stored a thousand times smaller or a million times
// larger (coordinates rounded in that unit) it lost them and the runs with
// shorter edges everywhere ended with 3525 and 3189 quads; runs with the
// same thin parts and other lattices (edges elsewhere closer to the first
// run's, other random starts of the fields) now keep them nearer the target.
TEST(RetopologyClosedOutput, LostHandlesAreKeptNearTheTargetCount) {
  struct Case {
    const char* file;
    double scale;  // of the model
    int target;
    double most;  // faces / target
  };
  for (const Case& c : {Case{"elephant.obj", 1, 1000, 1.15}, Case{"elephant.obj", 1e-3, 1000, 1.5},
                        Case{"elephant.obj", 1e6, 1000, 1.5}}) {
    SCOPED_TRACE(std::string(c.file) + " at scale " + std::to_string(c.scale) + " and " + std::to_string(c.target));
    Obj in = read_obj(testsupport::data_path(c.file));
    std::string in_path = testsupport::data_path(c.file);
    if (c.scale != 1) {
      for (auto& p : in.v)
        for (double& x : p) x *= c.scale;
      in_path = testing::TempDir() + "/handles_scaled.obj";
      write_obj(in_path, in);
    }
    const std::string out_path = testing::TempDir() + "/handles_out.obj";
    const std::string log =
        retopologize(in_path, kEngine1.settings() + " --set numFacesTarget=" + std::to_string(c.target), out_path);
    ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
    const Obj out = read_obj(out_path);
    expect_closed_quads_on(out, in);
    EXPECT_GE(static_cast<double>(out.f.size()), 0.85 * c.target);
    EXPECT_LE(static_cast<double>(out.f.size()), c.most * c.target);
    EXPECT_EQ(crossing_findings(out_path), 0);
  }
}

// The cow with three holes through engine 1 at 1000, in four units: the
// lattice closed the holes (they span less than two quad edges) and the
// runs with shorter edges everywhere ended with 5300 to 5400 quads. Edges
// shorter near such holes now keep them near the target. Stored as it is,
// those edges were still too long near the holes (the runs' edges grow
// elsewhere), and its tail, cut off by the lattice in finer quads than
// the rest, stayed a second piece (5355 quads); a thousand times larger it
// failed. Those that passed since had holes away from the cow's (at 1e6
// their border up to 5.2 mean edges off the input's at 196 of 264 points,
// and a region 2.2 edges wide left out): such a run fails now, naming the
// fault. A thousand times larger 6 quads stayed folded against the input
// after the local remedy (the runs at nearby lengths lose the holes) and
// were handed out with success, then failed naming them: every merge of
// their corners left a vertex inside with two faces. Such a vertex is now
// taken out with the merge, and that run must succeed.
TEST(RetopologyClosedOutput, NarrowHolesAreKeptNearTheTargetCount) {
  for (double scale : {1e-3, 1.0, 1e3, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const bool must_succeed = scale == 1e3;
    const Obj punched = punched_cow();
    const Obj cow = used_part(punched, punched.f, scale);
    const Check in = check(cow);
    const std::string in_path = testing::TempDir() + "/narrow_holes.obj";
    const std::string out_path = testing::TempDir() + "/narrow_holes_out.obj";
    write_obj(in_path, cow);
    const std::string log = retopologize(in_path, kEngine1.settings() + " --set numFacesTarget=1000", out_path);
    if (!must_succeed && (failed_on_coverage(log) || failed_on_turned_quads(log))) continue;
    ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
    const Obj out = read_obj(out_path);
    const Check c = check(out);
    expect_punched_quads(c, in);
    EXPECT_EQ(turned_quads(out, cow), 0u);
    EXPECT_LE(farthest(out, cow), c.mean_edge);
    EXPECT_GE(static_cast<double>(c.faces), 0.85 * 1000);
    EXPECT_LE(static_cast<double>(c.faces), 1.5 * 1000);
  }
}

// Holes of thin rings closed across: a chain of three fused tori of thin
// tube (genus 3, an irregular marching-tetrahedra surface) at 300 quads.
// At a thousandth of its size engine 1 closed the hole of the first ring
// with quads around a centre in the middle of the ring, 2.4 mean edges off
// the surface, and passed (the Euler characteristic and the pieces were
// kept). A run with a vertex farther than its mean edge from the input now
// counts as one that lost the topology: shorter runs follow, or it fails.
TEST(RetopologyClosedOutput, HolesClosedAcrossThinRingsAreNotKept) {
  for (double scale : {1e-3, 1.0, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    testsupport::SampleMesh chain = testsupport::fused_tori_chain(scale);
    const Obj in{std::move(chain.vertices), std::move(chain.faces)};
    const std::string in_path = testing::TempDir() + "/fused_tori.obj";
    const std::string out_path = testing::TempDir() + "/fused_tori_out.obj";
    write_obj(in_path, in);
    const std::string log = retopologize(in_path, kEngine1.settings() + " --set numFacesTarget=300", out_path);
    ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
    const Obj out = read_obj(out_path);
    expect_closed_quads_on(out, in);
    EXPECT_EQ(check(out).euler, -4);
  }
}

}  // namespace

namespace {

// The camel with six round holes punched into it (two of them merge: five
// border loops), stored `scale` times larger.
Obj punched_camel(double scale) {
  const Obj camel = read_obj(testsupport::data_path("camel.obj"));
  const std::vector<std::array<double, 3>> centres = {{0.0163938, 0.465583, 0.394092},   {0.0247712, 0.389107, 0.468692},
                                           {0.0612979, -0.0272212, 0.0227384}, {0.0488262, 0.174241, 0.272724},
                                           {-0.0279487, 0.233896, -0.385107},  {-0.0841686, 0.247746, -0.330686}};
  const double radius = 0.0429634;
  return used_part(camel, faces_outside(camel, centres, radius), scale);
}

}  // namespace

// The punched camel stored a million times larger: engine 1 at 4000 tried an
// edge length between a run that lost a hole and a shorter one that kept
// it, kept its border loops and passed with 4 vertices away from the
// border up to 1.8 mean edges off the surface (quads pulled into a hole).
// On an open input such a run now counts as one that lost the topology.
// The run that passed since had its border up to 2.8 mean edges off the
// input's (8 of 1171 points): such a run fails now, naming the fault.
TEST(RetopologyClosedOutput, OpenInputQuadsStayOnTheSurface) {
  const Obj camel = punched_camel(1e6);
  const Check in = check(camel);
  ASSERT_EQ(in.border_loops, 5u);
  const std::string in_path = testing::TempDir() + "/punched_camel.obj";
  const std::string out_path = testing::TempDir() + "/punched_camel_out.obj";
  write_obj(in_path, camel);
  const std::string log = retopologize(in_path, kEngine1.settings() + " --set numFacesTarget=4000", out_path);
  if (failed_on_coverage(log)) return;
  ASSERT_NE(log.find("nElementsSucceeded=1 nElementsTot=1"), std::string::npos) << log;
  const Obj out = read_obj(out_path);
  const Check c = check(out);
  EXPECT_EQ(c.quads, c.faces);
  EXPECT_EQ(c.border_loops, in.border_loops);
  EXPECT_EQ(c.euler, in.euler);
  EXPECT_LE(farthest(out, camel), c.mean_edge);
}

// The punched camel through engine 0 at 1000. Its quads closed a hole
// across a part narrower than they are and passed with a vertex away from
// the border 1.16 mean edges off the surface (1.10 at a thousandth of the
// size). Such a result is now replaced by one of a target a few per cent
// off whose quads stay on the surface, or the element fails and says so.
// The one that then passed bridged a hole and left one where the camel has
// none (its border 9 mean edges off the input's): it fails too. Nearby
// targets that leave out a part are not kept either, and every one of them
// is a full engine run: the tries get a budget of 20 s, and a failure that
// names the budget and the last fault is a clear failure as well (quads
// handed out are checked whatever the budget stopped). The camel runs at a
// thousandth of its size only: at both sizes the first run leaves one
// vertex off the surface and the target 2 % lower leaves out a part, and
// that target's engine run is the shorter one there.
TEST(RetopologyClosedOutput, OutsideEngineQuadsStayOnTheSurface) {
  const char* lifted = std::getenv("REMESH_RETRY_BUDGET_SECONDS");
  const std::string kept_budget = lifted != nullptr ? lifted : "";
  ASSERT_EQ(setenv("REMESH_RETRY_BUDGET_SECONDS", "20", 1), 0);
  struct RestoreBudget {
    std::string value;
    bool was_set;
    ~RestoreBudget() {
      if (was_set)
        setenv("REMESH_RETRY_BUDGET_SECONDS", value.c_str(), 1);
      else
        unsetenv("REMESH_RETRY_BUDGET_SECONDS");
    }
  } restore{kept_budget, lifted != nullptr};
  for (double scale : {1e-3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const Obj camel = punched_camel(scale);
    const std::string in_path = testing::TempDir() + "/punched_camel_e0.obj";
    const std::string out_path = testing::TempDir() + "/punched_camel_e0_out.obj";
    write_obj(in_path, camel);
    std::remove(out_path.c_str());
    const std::string log = retopologize(in_path, kEngine0.settings() + " --set numFacesTarget=1000", out_path);
    if (log.find("nElementsSucceeded=1 nElementsTot=1") == std::string::npos) {
      EXPECT_TRUE(log.find("vertices of the quads lie farther than their mean edge from the input") !=
                      std::string::npos ||
                  log.find(kBorderFailure) != std::string::npos ||
                  (log.find("the retries ran out of their time budget") != std::string::npos &&
                   log.find("the last fault: ") != std::string::npos))
          << log;
      continue;
    }
    const Obj out = read_obj(out_path);
    const Check c = check(out);
    const Check in = check(camel);
    EXPECT_EQ(c.quads, c.faces);
    EXPECT_EQ(c.border_loops, in.border_loops);
    EXPECT_EQ(c.euler, in.euler);
    EXPECT_LE(farthest(out, camel), c.mean_edge);
  }
}

namespace {

// A closed plate 1 x 1 x `thickness` over a 16 x 16 grid of cells on its two
// large sides (one cell across the narrow ones), two triangles per cell
// side, scaled by `scale`.
Obj thin_plate(double thickness, double scale) {
  const int n = 16;
  Obj m;
  std::map<std::array<int, 3>, int> ids;
  auto id = [&](int i, int j, int k) {
    auto [it, added] = ids.emplace(std::array<int, 3>{i, j, k}, static_cast<int>(m.v.size()));
    if (added) m.v.push_back({scale * i / n, scale * j / n, scale * thickness * k});
    return it->second;
  };
  // Corners numbered in the order given (as arguments they would not be).
  using C = std::array<int, 3>;
  auto quad = [&](C a, C b, C c, C d) {
    int q[4];
    const C corners[4] = {a, b, c, d};
    for (int k = 0; k < 4; ++k) q[k] = id(corners[k][0], corners[k][1], corners[k][2]);
    m.f.push_back({q[0], q[1], q[2]});
    m.f.push_back({q[0], q[2], q[3]});
  };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == 0) quad({i, j, 0}, {i, j, 1}, {i, j + 1, 1}, {i, j + 1, 0});
      if (i == n - 1) quad({i + 1, j, 0}, {i + 1, j + 1, 0}, {i + 1, j + 1, 1}, {i + 1, j, 1});
      if (j == 0) quad({i, j, 0}, {i + 1, j, 0}, {i + 1, j, 1}, {i, j, 1});
      if (j == n - 1) quad({i, j + 1, 0}, {i, j + 1, 1}, {i + 1, j + 1, 1}, {i + 1, j + 1, 0});
      quad({i, j, 0}, {i, j + 1, 0}, {i + 1, j + 1, 0}, {i + 1, j, 0});
      quad({i, j, 1}, {i + 1, j, 1}, {i + 1, j + 1, 1}, {i, j + 1, 1});
    }
  return m;
}

// Engine 0's remesher keeps its log to itself: its runs are counted in the
// Kalvor journals (one "step preprocess" line each) written under
// `documents` + "/Kalvor" by one retopology there.
std::string retopologize_with_journal(const std::string& documents, const std::string& in_path,
                                      const std::string& settings, const std::string& out_path) {
  std::filesystem::remove_all(documents);
  std::filesystem::create_directories(documents);
  testsupport::ScopedEnv env("XDG_DOCUMENTS_DIR", documents.c_str());
  return retopologize(in_path, settings + " --set kalvorDoWriteJournalFile=1", out_path);
}

int remesher_runs_in_journals(const std::string& documents) {
  int runs = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(documents) / "Kalvor", ec)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) runs += line == "step preprocess";
  }
  return runs;
}

}  // namespace

// Engine 0 on a plate a hundred times thinner than wide, at 1500 faces:
// both sides fall onto one lattice and most faces are lost (58 quads). The
// count correction scaled the request by that miss (44 744 quads, thrown
// away), then requests near the first were tried, each losing the faces
// again: 48 remesher runs and 47 s before the element failed. Now such a
// miss fails the map at once and says why. Stored a thousand times
// smaller, the first run shortens its edges instead (no faces lost) and a
// few of its quads cross on the two sides: the six requests near it are
// tried, each losing the topology, crossing again or missing the count,
// and the first run's quads are handed out, sound on both sides (six times
// the target), or the element fails. The runs are counted in the Kalvor
// journals: one at unit size (two allowed), at most ten a thousand times
// smaller.
TEST(RetopologyClosedOutput, EngineZeroFailsAtOnceOnAPlateMuchThinnerThanTheQuads) {
  struct Case {
    double scale;
    const char* why;
    bool may_succeed;  // shorter edges everywhere may keep both sides apart
    int most_runs;     // of the remesher; a plate failing at once takes one
  } cases[] = {{1.0, "far larger than asked", false, 2}, {1e-3, "the part is thinner than the quads", true, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale));
    const std::string in_path = testing::TempDir() + "/thin_plate.obj";
    write_obj(in_path, thin_plate(0.01, c.scale));
    const std::string out_path = testing::TempDir() + "/thin_plate_out.obj";
    const std::string documents = testing::TempDir() + "/thin_plate_documents";
    const std::string log = retopologize_with_journal(documents, in_path,
                                                      kEngine0.settings() + " --set numFacesTarget=1500", out_path);
    const int runs = remesher_runs_in_journals(documents);
    if (c.may_succeed && log.find("nElementsSucceeded=1 nElementsTot=1") != std::string::npos) {
      const Obj out = read_obj(out_path);
      expect_closed_quads_on(out, thin_plate(0.01, c.scale));
      EXPECT_EQ(crossing_findings(out_path), 0);
      continue;
    }
    EXPECT_NE(log.find("failed elements: 1 of 1. Error:"), std::string::npos) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_GE(runs, 1) << "no Kalvor journal under " << documents << '\n' << log;
    EXPECT_LE(runs, c.most_runs) << log;
  }
}

namespace {

// A scan-like open patch: a 3 x 3 sheet of 60 x 60 cells, gently waved and
// roughened by a hundredth, with four round holes of 2.4 to 6.2 cells
// radius (five border loops, the holes' borders staircases of cell
// sides), stored `scale` times larger.
Obj scan_patch(double scale) {
  constexpr int n = 60;
  const std::array<double, 3> holes[] = {{15, 20, 4.5}, {40, 35, 6.2}, {30, 50, 3.3}, {48, 12, 2.4}};
  Obj sheet;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      const unsigned hash = (static_cast<unsigned>(i) * 73856093u) ^ (static_cast<unsigned>(j) * 19349663u);
      const double rough = 0.01 * static_cast<double>(hash % 1000u) / 1000.0;
      sheet.v.push_back({3.0 * i / n, 3.0 * j / n, 0.15 * std::sin(0.2 * i) * std::cos(0.17 * j) + rough});
    }
  std::vector<std::vector<int>> faces;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      bool hole = false;
      for (const auto& [x, y, r] : holes) hole = hole || std::hypot(i + 0.5 - x, j + 0.5 - y) < r;
      if (hole) continue;
      const int a = i * (n + 1) + j, b = a + n + 1, c = b + 1, d = a + 1;
      faces.push_back({a, b, c});
      faces.push_back({a, c, d});
    }
  return used_part(sheet, std::move(faces), scale);
}

// Border edges of `m` (those of one face) as pairs of points.
std::vector<std::array<std::array<double, 3>, 2>> border_edges(const Obj& m) {
  std::map<std::pair<int, int>, int> uses;
  for (const auto& f : m.f)
    for (size_t k = 0; k < f.size(); ++k) ++uses[std::minmax(f[k], f[(k + 1) % f.size()])];
  std::vector<std::array<std::array<double, 3>, 2>> out;
  for (const auto& [e, n] : uses)
    if (n == 1) out.push_back({m.v[static_cast<size_t>(e.first)], m.v[static_cast<size_t>(e.second)]});
  return out;
}

double point_segment(const std::array<double, 3>& p, const std::array<std::array<double, 3>, 2>& s) {
  std::array<double, 3> d, w;
  for (int k = 0; k < 3; ++k) d[k] = s[1][k] - s[0][k], w[k] = p[k] - s[0][k];
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double t = dd > 0 ? std::clamp((w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd, 0.0, 1.0) : 0.0;
  return std::hypot(w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]);
}

// How far the quads' border strays from the input's border, over the
// larger of the mean quad edge and the mean input border edge: the
// farthest point along the input's border (ends and midpoints of its
// edges) from the quads' border edges, or vertex on the quads' border from
// the input's border edges.
double border_stray(const Obj& in, const Obj& out) {
  const auto input = border_edges(in), quads = border_edges(out);
  double input_edge = 0;
  for (const auto& s : input) input_edge += point_segment(s[0], {s[1], s[1]});
  input_edge /= static_cast<double>(std::max<size_t>(1, input.size()));
  const double unit = std::max(check(out).mean_edge, input_edge);
  auto nearest = [](const std::array<double, 3>& p, const std::vector<std::array<std::array<double, 3>, 2>>& list) {
    double best = 1e300;
    for (const auto& s : list) best = std::min(best, point_segment(p, s));
    return best;
  };
  double worst = 0;
  for (const auto& s : input) {
    const std::array<double, 3> mid{(s[0][0] + s[1][0]) / 2, (s[0][1] + s[1][1]) / 2, (s[0][2] + s[1][2]) / 2};
    for (const auto& p : {s[0], mid}) worst = std::max(worst, nearest(p, quads));
  }
  for (const auto& s : quads)
    for (const auto& p : s) worst = std::max(worst, nearest(p, input));
  return worst / unit;
}

}  // namespace

// The scan-like patch through engine 0: the quads' border follows the
// input's, every point of either within two units of the other (the mean
// quad edge, or the input's mean border edge where that is longer), in any
// unit; at 300 quads the element may fail instead, saying the quads' border
// lies inside the input's. Before, the lattice was not held to the border:
// the quads stopped short of it and passed, at 1500 with the border up to
// 2.7 mean edges inside (about two quad rows along the whole border), at 300
// up to 6.7 (a corner band of the patch left bare).
TEST(RetopologyClosedOutput, OutsideEngineQuadsFollowTheInputBorder) {
  struct Case {
    int target;
    double scale;
    bool may_fail;  // a band of quads left off the border may fail the element instead
  };
  const Case cases[] = {{1500, 1.0, false}, {1500, 1e-3, false}, {1500, 1e6, false},
                        {300, 1.0, true},   {300, 1e-3, true},   {300, 1e6, true}};
  for (const Case& cs : cases) {
    SCOPED_TRACE("target " + std::to_string(cs.target) + ", scale " + std::to_string(cs.scale));
    const Obj patch = scan_patch(cs.scale);
    const Check in = check(patch);
    ASSERT_EQ(in.border_loops, 5u);
    const std::string in_path = testing::TempDir() + "/scan_patch_e0.obj";
    const std::string out_path = testing::TempDir() + "/scan_patch_e0_out.obj";
    write_obj(in_path, patch);
    const std::string log =
        retopologize(in_path, kEngine0.settings() + " --set numFacesTarget=" + std::to_string(cs.target), out_path);
    if (log.find("nElementsSucceeded=1 nElementsTot=1") == std::string::npos) {
      EXPECT_TRUE(cs.may_fail) << log;
      EXPECT_NE(log.find(kBorderFailure), std::string::npos) << log;
      continue;
    }
    const Obj out = read_obj(out_path);
    const Check c = check(out);
    EXPECT_EQ(c.quads, c.faces);
    EXPECT_EQ(c.border_loops, in.border_loops);
    EXPECT_EQ(c.euler, in.euler);
    EXPECT_LE(border_stray(patch, out), 2.0);
  }
}

// Quads of `m` longer than `least` mean edges along one side (both sides of
// one opposite pair) and less than a `ratio`-th as wide as that.
size_t stretched_quads(const Obj& m, double least, double ratio) {
  const double edge = check(m).mean_edge;
  auto length = [&](int a, int b) {
    return std::sqrt(std::pow(m.v[a][0] - m.v[b][0], 2) + std::pow(m.v[a][1] - m.v[b][1], 2) +
                     std::pow(m.v[a][2] - m.v[b][2], 2));
  };
  size_t n = 0;
  for (const auto& f : m.f) {
    if (f.size() != 4) continue;
    const double along = std::max(std::min(length(f[0], f[1]), length(f[2], f[3])),
                                  std::min(length(f[1], f[2]), length(f[3], f[0])));
    const double across = std::min(std::max(length(f[0], f[1]), length(f[2], f[3])),
                                   std::max(length(f[1], f[2]), length(f[3], f[0])));
    n += along > least * edge && across * ratio < along;
  }
  return n;
}

// A blade much thinner than the quads (0.02 thick, 1 wide, 1.5 tall)
// standing on a cube 2 on a side, at 5000 quads with engines 0 and 1:
// closed quads near the input that keep the blade (no quad stretched along
// one side, every input vertex within two mean edges of the quads), or a
// failed element that says the part is thinner or smaller than the quads.
// Before, the blade came out as a pole of four quads 16 (engine 1) or 15
// (engine 0) mean edges long and a few hundredths as wide, the blade's
// input 7 to 8 mean edges from the quads, and the element succeeded.
// Engine 0 runs on a block half a unit high under the same top at 2800
// quads (quads of the same size; it keeps the blade by shorter edges
// everywhere, in half the time on the smaller surface).
TEST(RetopologyClosedOutput, BladeThinnerThanTheQuadsIsKeptOrFails) {
  struct Case {
    int engine;
    double scale;
    double height;  // of the block under the blade
    int target;
  };
  for (const Case& c : {Case{0, 1, 0.5, 2800}, Case{1, 1, 2, 5000}, Case{0, 1e6, 0.5, 2800}}) {
    SCOPED_TRACE("engine " + std::to_string(c.engine) + ", scale " + std::to_string(c.scale));
    testsupport::SampleMesh blade = testsupport::cube_with_blade(c.height);
    for (auto& p : blade.vertices)
      for (double& x : p) x *= c.scale;
    const Obj in{blade.vertices, blade.faces};
    const std::string in_path = testing::TempDir() + "/blade.obj", out_path = testing::TempDir() + "/blade_out.obj";
    write_obj(in_path, in);
    const std::string log =
        retopologize(in_path,
                     " --set engineType=" + std::to_string(c.engine) + " --set numFacesTarget=" + std::to_string(c.target),
                     out_path);
    if (log.find("nElementsSucceeded=1 nElementsTot=1") == std::string::npos) {
      EXPECT_NE(log.find("failed elements: 1 of 1. Error:"), std::string::npos) << log;
      EXPECT_NE(log.find("than the quads"), std::string::npos) << log;
      continue;
    }
    const Obj out = read_obj(out_path);
    expect_closed_quads_on(out, in);
    EXPECT_EQ(stretched_quads(out, 4, 8), 0u);
    Obj split{out.v, {}};
    for (const auto& f : out.f)
      for (size_t k = 1; k + 1 < f.size(); ++k) split.f.push_back({f[0], f[k], f[k + 1]});
    EXPECT_LE(farthest(in, split), 2 * check(out).mean_edge) << "input vertices far from the quads";
  }
}
