// Shared by the tests of the repairer's results through the exports: a
// context with a repairer and an importer, what a caller reads back from a
// mesh, the soundness check of a surface, a processor limit for one scope.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "lumetracore.h"
#include "test_support.h"

namespace repairtest {

using apitest::Box;
using apitest::Handle;
using apitest::LastText;

struct Fixture {
  Fixture() {
    EXPECT_EQ(lumetracore_createcontext(&context.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshrepairer(context.h, &repairer.h), 0);
    EXPECT_EQ(lumetracore_context_createmeshimporter(context.h, &importer.h), 0);
  }
  void Load(const std::string& name, Handle& mesh) {
    const std::string path = testsupport::data_path(name);
    ASSERT_EQ(lumetracore_meshimporter_loadstl(importer.h, &mesh.h, path.c_str()), 0);
  }
  void Make(const std::vector<float>& floats, Handle& mesh) {
    ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context.h, &mesh.h, floats.size(), floats.data()), 0);
  }
  Handle context, repairer, importer;
};

// Everything a caller can read back from a mesh instance.
struct Snapshot {
  std::vector<float> vertices;
  std::vector<uint32_t> faces;
  float volume = 0, area = 0;
  uint8_t ok = 0;
};

inline Snapshot Read(void* mesh) {
  Snapshot s;
  s.vertices = apitest::Vertices(mesh);
  uint64_t needed = 0;
  EXPECT_EQ(lumetracore_mesh_getfaces(mesh, 0, &needed, nullptr), 0);
  s.faces.resize(needed);
  if (needed != 0) {
    EXPECT_EQ(lumetracore_mesh_getfaces(mesh, needed, &needed, s.faces.data()), 0);
  }
  EXPECT_EQ(lumetracore_mesh_volume(mesh, &s.volume), 0);
  EXPECT_EQ(lumetracore_mesh_area(mesh, &s.area), 0);
  EXPECT_EQ(lumetracore_mesh_isok(mesh, &s.ok), 0);
  return s;
}

// Byte for byte.
inline bool SameBytes(const Snapshot& a, const Snapshot& b) {
  return a.vertices.size() == b.vertices.size() && a.faces.size() == b.faces.size() &&
         std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(float)) == 0 &&
         std::memcmp(a.faces.data(), b.faces.data(), a.faces.size() * sizeof(uint32_t)) == 0 &&
         std::memcmp(&a.volume, &b.volume, sizeof(float)) == 0 && std::memcmp(&a.area, &b.area, sizeof(float)) == 0;
}

// The number of nodes whose faces form more than one edge-connected fan.
inline std::size_t PinchedNodes(const Snapshot& s) {
  // Per node, its faces joined through the other ends of the edges at it.
  std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> around;  // node -> (other end, face)
  for (std::size_t f = 0; f + 2 < s.faces.size(); f += 3) {
    const uint32_t* n = &s.faces[f];
    for (int k = 0; k < 3; ++k) {
      around[n[k]].push_back({n[(k + 1) % 3], static_cast<uint32_t>(f / 3)});
      around[n[k]].push_back({n[(k + 2) % 3], static_cast<uint32_t>(f / 3)});
    }
  }
  std::size_t pinched = 0;
  for (auto& [node, ends] : around) {
    std::map<uint32_t, uint32_t> parent;
    std::function<uint32_t(uint32_t)> root = [&](uint32_t x) {
      while (parent[x] != x) x = parent[x] = parent[parent[x]];
      return x;
    };
    for (const auto& e : ends) parent.emplace(e.second, e.second);
    std::sort(ends.begin(), ends.end());
    for (std::size_t i = 1; i < ends.size(); ++i)
      if (ends[i].first == ends[i - 1].first) parent[root(ends[i].second)] = root(ends[i - 1].second);
    std::set<uint32_t> fans;
    for (const auto& e : ends) fans.insert(root(e.second));
    pinched += fans.size() > 1 ? 1 : 0;
  }
  return pinched;
}

// The first fault of a snapshot's surface (see apitest::SurfaceFault), empty
// when it is sound or has neither faces nor nodes.
inline std::string FaultOf(const Snapshot& s) {
  if (s.faces.empty() && s.vertices.empty()) return "";
  return apitest::SurfaceFault(s.vertices.size() / 3, s.faces);
}

// Crossing checks on a snapshot: orientation signs exact on its
// coordinates (rounded determinants first, an exact sum of products of
// doubles where those cannot decide), so that exactly coplanar neighbours
// are not taken for crossing faces.
namespace crossing {
using P3 = std::array<double, 3>;
inline P3 At(const Snapshot& s, uint32_t i) { return {s.vertices[3 * i], s.vertices[3 * i + 1], s.vertices[3 * i + 2]}; }
inline int Sgn(double v) { return (v > 0) - (v < 0); }
// Adds b to the non-overlapping expansion e (increasing magnitude) exactly.
inline void Grow(std::vector<double>& e, double b) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double x = b + e[i], bv = x - b, av = x - bv, h = (b - av) + (e[i] - bv);
    b = x;
    if (h != 0.0) e[kept++] = h;
  }
  e.resize(kept);
  if (b != 0.0) e.push_back(b);
}
// Adds the product of the factors (two or three) to e exactly.
inline void GrowProduct(std::vector<double>& e, std::initializer_list<double> factors) {
  for (const double f : factors)
    if (f == 0.0) return;
  std::array<double, 8> parts{1.0}, next{};
  std::size_t count = 1;
  for (const double f : factors) {
    for (std::size_t i = 0; i < count; ++i) {
      const double r = parts[i] * f;
      next[2 * i] = std::fma(parts[i], f, -r);
      next[2 * i + 1] = r;
    }
    count *= 2;
    parts = next;
  }
  for (std::size_t i = 0; i < count; ++i) Grow(e, parts[i]);
}
// b - a as two doubles, exactly.
inline std::array<double, 2> Diff(double b, double a) {
  const double x = b - a, bv = b - x, av = x + bv;
  return {x, (b - av) + (bv - a)};
}
inline int O3(const P3& a, const P3& b, const P3& c, const P3& d) {
  const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
  const double wx = d[0] - a[0], wy = d[1] - a[1], wz = d[2] - a[2];
  const double det = wx * (uy * vz - uz * vy) + wy * (uz * vx - ux * vz) + wz * (ux * vy - uy * vx);
  const double permanent = std::abs(wx) * (std::abs(uy * vz) + std::abs(uz * vy)) +
                           std::abs(wy) * (std::abs(uz * vx) + std::abs(ux * vz)) +
                           std::abs(wz) * (std::abs(ux * vy) + std::abs(uy * vx));
  if (std::abs(det) > 1e-12 * permanent) return Sgn(det);
  std::array<double, 2> x[3][3];
  for (int k = 0; k < 3; ++k) x[0][k] = Diff(b[k], a[k]), x[1][k] = Diff(c[k], a[k]), x[2][k] = Diff(d[k], a[k]);
  const int terms[6][4] = {{1, 2, 0, 1}, {2, 1, 0, -1}, {2, 0, 1, 1}, {0, 2, 1, -1}, {0, 1, 2, 1}, {1, 0, 2, -1}};
  std::vector<double> e;
  e.reserve(64);
  for (const auto& t : terms)
    for (const double p : x[0][t[0]])
      for (const double q : x[1][t[1]])
        for (const double r : x[2][t[2]]) GrowProduct(e, {t[3] * p, q, r});
  return e.empty() ? 0 : Sgn(e.back());
}
// 2D orientation with axis k dropped.
inline int O2(const P3& a, const P3& b, const P3& c, int k) {
  const int u = (k + 1) % 3, v = (k + 2) % 3;
  const double l = (b[u] - a[u]) * (c[v] - a[v]), r = (b[v] - a[v]) * (c[u] - a[u]);
  if (std::abs(l - r) > 1e-12 * (std::abs(l) + std::abs(r))) return Sgn(l - r);
  std::vector<double> e;
  for (const double p : Diff(b[u], a[u]))
    for (const double q : Diff(c[v], a[v])) GrowProduct(e, {p, q});
  for (const double p : Diff(b[v], a[v]))
    for (const double q : Diff(c[u], a[u])) GrowProduct(e, {-p, q});
  return e.empty() ? 0 : Sgn(e.back());
}
inline int Drop(const P3& a, const P3& b, const P3& c) {
  const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
  const double n[3] = {std::abs(uy * vz - uz * vy), std::abs(uz * vx - ux * vz), std::abs(ux * vy - uy * vx)};
  return n[0] >= n[1] && n[0] >= n[2] ? 0 : (n[1] >= n[2] ? 1 : 2);
}
inline bool OnSeg(const P3& a, const P3& b, const P3& x, int k) {
  const int u = (k + 1) % 3, v = (k + 2) % 3;
  return std::min(a[u], b[u]) <= x[u] && x[u] <= std::max(a[u], b[u]) && std::min(a[v], b[v]) <= x[v] &&
         x[v] <= std::max(a[v], b[v]);
}
inline bool SegSeg2(const P3& p, const P3& q, const P3& a, const P3& b, int k) {
  const int o1 = O2(p, q, a, k), o2 = O2(p, q, b, k), o3 = O2(a, b, p, k), o4 = O2(a, b, q, k);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return (!o1 && OnSeg(p, q, a, k)) || (!o2 && OnSeg(p, q, b, k)) || (!o3 && OnSeg(a, b, p, k)) ||
         (!o4 && OnSeg(a, b, q, k));
}
inline bool In2(const P3& x, const P3& a, const P3& b, const P3& c, int k) {
  const int s0 = O2(a, b, x, k), s1 = O2(b, c, x, k), s2 = O2(c, a, x, k);
  return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}
// Closed segment against closed triangle.
inline bool SegTri(const P3& p, const P3& q, const P3& a, const P3& b, const P3& c) {
  const int sp = O3(a, b, c, p), sq = O3(a, b, c, q);
  if (sp * sq > 0) return false;
  if (sp || sq) {
    const int e0 = O3(p, q, a, b), e1 = O3(p, q, b, c), e2 = O3(p, q, c, a);
    return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
  }
  const int k = Drop(a, b, c);
  return In2(p, a, b, c, k) || In2(q, a, b, c, k) || SegSeg2(p, q, a, b, k) || SegSeg2(p, q, b, c, k) ||
         SegSeg2(p, q, c, a, k);
}
// Faces f and g (indices into s.faces / 3) meet beyond their shared nodes.
inline bool Cross(const Snapshot& s, std::size_t f, std::size_t g) {
  const uint32_t* F = &s.faces[3 * f];
  const uint32_t* G = &s.faces[3 * g];
  int shared = 0, fi[3] = {}, gi[3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (F[i] == G[j]) fi[shared] = i, gi[shared] = j, ++shared;
  const P3 a[3] = {At(s, F[0]), At(s, F[1]), At(s, F[2])};
  const P3 b[3] = {At(s, G[0]), At(s, G[1]), At(s, G[2])};
  switch (shared) {
    case 0:
      for (int k = 0; k < 3; ++k)
        if (SegTri(a[k], a[(k + 1) % 3], b[0], b[1], b[2]) || SegTri(b[k], b[(k + 1) % 3], a[0], a[1], a[2]))
          return true;
      return false;
    case 1:
      return SegTri(a[(fi[0] + 1) % 3], a[(fi[0] + 2) % 3], b[0], b[1], b[2]) ||
             SegTri(b[(gi[0] + 1) % 3], b[(gi[0] + 2) % 3], a[0], a[1], a[2]);
    case 2: {
      const P3 &u = a[fi[0]], &w = a[fi[1]], &x = a[3 - fi[0] - fi[1]], &y = b[3 - gi[0] - gi[1]];
      if (O3(u, w, x, y) != 0) return false;
      const int k = Drop(u, w, x);
      return O2(u, w, x, k) * O2(u, w, y, k) > 0;
    }
    default:
      return true;
  }
}
}  // namespace crossing

// Face pairs that cross or touch beyond their shared nodes: every pair of
// boxes that meet (a sweep over boxes sorted along x).
inline std::size_t CrossingPairs(const Snapshot& s) {
  const std::size_t n = s.faces.size() / 3;
  std::vector<std::array<double, 6>> box(n);
  for (std::size_t f = 0; f < n; ++f) {
    box[f] = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    for (int k = 0; k < 3; ++k) {
      const crossing::P3 p = crossing::At(s, s.faces[3 * f + k]);
      for (int d = 0; d < 3; ++d) box[f][d] = std::min(box[f][d], p[d]), box[f][3 + d] = std::max(box[f][3 + d], p[d]);
    }
  }
  auto meet = [](const std::array<double, 6>& f, const std::array<double, 6>& g) {
    for (int d = 0; d < 3; ++d)
      if (f[d] > g[3 + d] || g[d] > f[3 + d]) return false;
    return true;
  };
  std::size_t count = 0;
  std::vector<std::size_t> order(n);
  for (std::size_t f = 0; f < n; ++f) order[f] = f;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return box[a][0] < box[b][0]; });
  // The boxes in sweep order, side by side.
  std::vector<std::array<double, 6>> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = box[order[i]];
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n && sorted[j][0] <= sorted[i][3]; ++j)
      if (meet(sorted[i], sorted[j]) && crossing::Cross(s, order[i], order[j])) ++count;
  return count;
}

// Pairs of distinct nodes at the same coordinates.
inline std::size_t CoincidentNodes(const Snapshot& s) {
  std::vector<std::array<float, 3>> p;
  for (std::size_t i = 0; i + 2 < s.vertices.size(); i += 3) p.push_back({s.vertices[i], s.vertices[i + 1], s.vertices[i + 2]});
  std::sort(p.begin(), p.end());
  std::size_t count = 0;
  for (std::size_t i = 1; i < p.size(); ++i) count += p[i] == p[i - 1] ? 1 : 0;
  return count;
}

// CrossingPairs with nodes at the same coordinates taken as one: sheets of
// a surface that touch at split nodes (each fan its own node) meet only
// there, which is no crossing.
inline std::size_t CrossingPairsOfPositions(Snapshot s) {
  std::map<std::array<float, 3>, uint32_t> first;
  std::vector<uint32_t> same(s.vertices.size() / 3);
  for (uint32_t i = 0; i < same.size(); ++i)
    same[i] = first.emplace(std::array<float, 3>{s.vertices[3 * i], s.vertices[3 * i + 1], s.vertices[3 * i + 2]}, i)
                  .first->second;
  for (uint32_t& n : s.faces) n = same[n];
  return CrossingPairs(s);
}

// The calling thread sees Count processors (0: all it had) for one scope;
// the library sizes its worker teams from what the caller may run on.
class ScopedProcessors {
 public:
  explicit ScopedProcessors(int count) {
    EXPECT_EQ(sched_getaffinity(0, sizeof old_, &old_), 0);
    if (count == 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, left = count; cpu < CPU_SETSIZE && left > 0; ++cpu) {
      if (CPU_ISSET(cpu, &old_)) CPU_SET(cpu, &set), --left;
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
  }
  ~ScopedProcessors() { sched_setaffinity(0, sizeof old_, &old_); }
  ScopedProcessors(const ScopedProcessors&) = delete;
  ScopedProcessors& operator=(const ScopedProcessors&) = delete;

 private:
  cpu_set_t old_;
};

// A sample scaled by 100 and its copy moved by a fifth of its box.
inline void LoadPair(Fixture& f, const char* name, Handle& a, Handle& b) {
  f.Load(name, a);
  const float factors[3] = {100, 100, 100};
  ASSERT_EQ(lumetracore_mesh_scale(a.h, factors), 0);
  float lo[3], hi[3];
  ASSERT_EQ(lumetracore_mesh_outbox(a.h, lo, hi), 0);
  ASSERT_EQ(lumetracore_mesh_duplicate(a.h, &b.h), 0);
  const float offset[3] = {0.2f * (hi[0] - lo[0]), 0.2f * (hi[1] - lo[1]), 0.2f * (hi[2] - lo[2])};
  ASSERT_EQ(lumetracore_mesh_move(b.h, offset), 0);
}

// A sample scaled by Scale (no name: the cube of side Scale) and its copy
// moved by Offset.
inline void LoadMoved(Fixture& f, const char* name, float scale, const std::array<float, 3>& offset, Handle& a,
                      Handle& b) {
  if (name == nullptr) {
    f.Make(Box({0, 0, 0}, {1, 1, 1}), a);
  } else {
    f.Load(name, a);
  }
  const float factors[3] = {scale, scale, scale};
  ASSERT_EQ(lumetracore_mesh_scale(a.h, factors), 0);
  ASSERT_EQ(lumetracore_mesh_duplicate(a.h, &b.h), 0);
  ASSERT_EQ(lumetracore_mesh_move(b.h, offset.data()), 0);
}

inline Snapshot Combine(Fixture& f, void* a, void* b, const char* operation) {
  Handle out;
  EXPECT_EQ(lumetracore_meshrepairer_boolean(f.repairer.h, &out.h, a, b, operation), 0)
      << operation << ": " << LastText(f.repairer.h);
  return out.h != nullptr ? Read(out.h) : Snapshot{};
}

}  // namespace repairtest
