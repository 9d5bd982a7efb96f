// Test helpers shared by every test folder: sample paths, a dlopen guard and
// a plain sample-mesh reader that does not depend on the product code.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <set>
#include <utility>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

inline std::string data_path(const std::string& name) { return std::string(TEST_DATA_DIR) + "/" + name; }

// Sets (or with null unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* key, const char* value) : key_(key) {
    if (const char* old = std::getenv(key)) old_ = old, had_ = true;
    if (value != nullptr) setenv(key, value, 1);
    else unsetenv(key);
  }
  ~ScopedEnv() {
    if (had_) setenv(key_, old_.c_str(), 1);
    else unsetenv(key_);
  }

 private:
  const char* key_;
  std::string old_;
  bool had_ = false;
};

// Output and exit status of a command line the test composed itself.
struct CommandResult {
  std::string output;
  int status = -1;
};

inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) result.output += buffer;
  result.status = pclose(p);
  return result;
}

// Owns a dlopen handle; resolves exports by name. The library stays mapped
// after close so that sanitizers can still name its frames at exit.
class Library {
 public:
  explicit Library(const char* path) : _handle(dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    if (_handle == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
  }
  ~Library() {
    if (_handle != nullptr) dlclose(_handle);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  template <typename Fn>
  Fn symbol(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(_handle, name));
  }

 private:
  void* _handle;
};

// A sample mesh as plain arrays: polygons keep their corners.
struct SampleMesh {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::vector<int>> faces;

  std::size_t num_triangles() const {
    std::size_t n = 0;
    for (const auto& f : faces) n += f.size() >= 3 ? f.size() - 2 : 0;
    return n;
  }
};

// Reads the "v" and "f" records of an OBJ sample (1-based, negative
// indices relative, "i/t/n" corners reduced to the vertex index).
inline SampleMesh read_obj(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  SampleMesh mesh;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "v") {
      std::array<double, 3> p{};
      ls >> p[0] >> p[1] >> p[2];
      mesh.vertices.push_back(p);
    } else if (tag == "f") {
      std::vector<int> face;
      std::string corner;
      while (ls >> corner) {
        int idx = std::stoi(corner.substr(0, corner.find('/')));
        idx = idx < 0 ? static_cast<int>(mesh.vertices.size()) + idx : idx - 1;
        if (idx < 0 || idx >= static_cast<int>(mesh.vertices.size())) throw std::runtime_error("bad index in " + path);
        face.push_back(idx);
      }
      mesh.faces.push_back(std::move(face));
    }
  }
  return mesh;
}

// Signed volume of a closed mesh (fan triangulation of each polygon).
inline double signed_volume(const SampleMesh& m) {
  double v = 0.0;
  for (const auto& f : m.faces) {
    const auto& a = m.vertices[f[0]];
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
      const auto& b = m.vertices[f[i]];
      const auto& c = m.vertices[f[i + 1]];
      v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
  }
  return v / 6.0;
}

// Two linked tori that do not touch, times `scale`: one of tube radius 0.3
// around the z axis and a thin one (tube 0.12) through its hole, around the
// y axis at x = 1; 48 x 16 and 48 x 8 quads split in two.
inline SampleMesh linked_tori(double scale) {
  const double pi = std::acos(-1.0);
  SampleMesh m;
  auto torus = [&](double r, int nv, bool thin) {
    const int first = static_cast<int>(m.vertices.size()), nu = 48;
    for (int i = 0; i < nu; ++i)
      for (int j = 0; j < nv; ++j) {
        const double u = 2 * pi * i / nu, v = 2 * pi * j / nv, rho = 1 + r * std::cos(v);
        const double a = rho * std::cos(u), b = rho * std::sin(u), c = r * std::sin(v);
        m.vertices.push_back(thin ? std::array<double, 3>{(1 + a) * scale, c * scale, b * scale}
                                  : std::array<double, 3>{a * scale, b * scale, c * scale});
      }
    for (int i = 0; i < nu; ++i)
      for (int j = 0; j < nv; ++j) {
        const int p = first + i * nv + j, q = first + ((i + 1) % nu) * nv + j,
                  o = first + ((i + 1) % nu) * nv + (j + 1) % nv, t = first + i * nv + (j + 1) % nv;
        // (The thin torus's frame is a reflection: its faces turn the other way.)
        m.faces.push_back(thin ? std::vector<int>{p, o, q} : std::vector<int>{p, q, o});
        m.faces.push_back(thin ? std::vector<int>{p, t, o} : std::vector<int>{p, o, t});
      }
  };
  torus(0.3, 16, false);
  torus(0.12, 8, true);
  return m;
}

// A cube 2 on a side with a blade 1 wide, 1.5 tall and 0.02 thick standing
// on its top (x 0.99 to 1.01, y 0.5 to 1.5), its sides cut into boxes
// about 0.25 on a side, as triangles (closed, genus 0). With `height` (a
// multiple of 0.25) the cube is a block that high under the same top.
inline SampleMesh cube_with_blade(double height = 2) {
  auto steps = [](std::vector<double> at, int n) {
    std::vector<double> out{at.front()};
    for (size_t k = 0; k + 1 < at.size(); ++k)
      for (int i = 1; i <= n; ++i) out.push_back(at[k] + (at[k + 1] - at[k]) * i / n);
    return out;
  };
  std::vector<double> xs = steps({0, 0.5, 0.99}, 2), right = steps({1.01, 1.5, 2}, 2);
  xs.insert(xs.end(), right.begin(), right.end());
  const std::vector<double> ys = steps({0, 2}, 8);
  std::vector<double> zs = steps({2 - height, 2}, static_cast<int>(std::lround(4 * height))), top = steps({2, 3.5}, 6);
  zs.insert(zs.end(), top.begin() + 1, top.end());
  const int nx = static_cast<int>(xs.size()) - 1, ny = static_cast<int>(ys.size()) - 1,
            nz = static_cast<int>(zs.size()) - 1;
  auto solid = [&](int i, int j, int k) {
    if (i < 0 || j < 0 || k < 0 || i >= nx || j >= ny || k >= nz) return false;
    if (zs[k] < 2 - 1e-9) return true;
    return std::abs((xs[i] + xs[i + 1]) / 2 - 1) < 0.02 && ys[j] >= 0.5 && ys[j + 1] <= 1.5 + 1e-9;
  };
  SampleMesh mesh;
  std::map<std::array<int, 3>, int> ids;
  auto id = [&](int i, int j, int k) {
    auto [it, added] = ids.emplace(std::array<int, 3>{i, j, k}, static_cast<int>(mesh.vertices.size()));
    if (added) mesh.vertices.push_back({xs[i], ys[j], zs[k]});
    return it->second;
  };
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k) {
        if (!solid(i, j, k)) continue;
        for (int axis = 0; axis < 3; ++axis)
          for (int side = 0; side < 2; ++side) {
            int d[3] = {0, 0, 0};
            d[axis] = side ? 1 : -1;
            if (solid(i + d[0], j + d[1], k + d[2])) continue;
            // Corners of the box side, counter-clockwise seen from outside.
            const int u = (axis + 1) % 3, w = (axis + 2) % 3;
            int q[4];
            for (int c = 0; c < 4; ++c) {
              int p[3] = {i, j, k};
              p[axis] += side;
              const int du = (c == 1 || c == 2) ? 1 : 0, dw = c >= 2 ? 1 : 0;
              p[u] += side ? du : dw;
              p[w] += side ? dw : du;
              q[c] = id(p[0], p[1], p[2]);
            }
            mesh.faces.push_back({q[0], q[1], q[2]});
            mesh.faces.push_back({q[0], q[2], q[3]});
          }
      }
  return mesh;
}

// A hollow ball: two concentric spheres of `rings` x `sectors` latitude
// and longitude lines, radius `scale` facing out and (1 - `wall`) `scale`
// facing in (two closed pieces, Euler characteristic 4).
inline SampleMesh hollow_ball(int rings, int sectors, double wall, double scale) {
  const double pi = std::acos(-1.0);
  SampleMesh m;
  for (const double radius : {scale, (1.0 - wall) * scale}) {
    const bool inward = radius < scale;
    const int first = static_cast<int>(m.vertices.size());
    m.vertices.push_back({0, 0, radius});
    for (int i = 1; i < rings; ++i)
      for (int j = 0; j < sectors; ++j) {
        const double t = pi * i / rings, p = 2 * pi * j / sectors;
        m.vertices.push_back({radius * std::sin(t) * std::cos(p), radius * std::sin(t) * std::sin(p), radius * std::cos(t)});
      }
    m.vertices.push_back({0, 0, -radius});
    const int last = static_cast<int>(m.vertices.size()) - 1;
    auto at = [&](int i, int j) { return first + 1 + (i - 1) * sectors + j % sectors; };
    auto add = [&](int a, int b, int c) {
      m.faces.push_back(inward ? std::vector<int>{a, c, b} : std::vector<int>{a, b, c});
    };
    for (int j = 0; j < sectors; ++j) {
      add(first, at(1, j), at(1, j + 1));
      add(last, at(rings - 1, j + 1), at(rings - 1, j));
      for (int i = 1; i + 1 < rings; ++i) {
        add(at(i, j), at(i + 1, j), at(i + 1, j + 1));
        add(at(i, j), at(i + 1, j + 1), at(i, j + 1));
      }
    }
  }
  return m;
}

inline void write_obj(const std::string& path, const SampleMesh& m) {
  std::ofstream out(path);
  out.precision(17);
  for (const auto& v : m.vertices) out << "v " << v[0] << ' ' << v[1] << ' ' << v[2] << '\n';
  for (const auto& f : m.faces) {
    out << 'f';
    for (int i : f) out << ' ' << i + 1;
    out << '\n';
  }
}

// Largest difference between a coordinate of `result`, with `scale` undone
// and `offset` taken off, and the same coordinate of `expected` (same
// vertex count).
inline double largest_unscaled_difference(const SampleMesh& result, const SampleMesh& expected, double scale,
                                          double offset) {
  double worst = 0;
  for (std::size_t i = 0; i < result.vertices.size() && i < expected.vertices.size(); ++i)
    for (int k = 0; k < 3; ++k)
      worst = std::max(worst, std::abs(result.vertices[i][k] / scale - offset - expected.vertices[i][k]));
  return worst;
}

// Separate pieces (faces joined through shared vertices) of a mesh.
inline int piece_count(const SampleMesh& m) {
  std::vector<int> parent(m.vertices.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
  auto root = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  std::vector<char> used(m.vertices.size(), 0);
  for (const auto& f : m.faces)
    for (int i : f) {
      used[i] = 1;
      parent[root(i)] = root(f[0]);
    }
  int n = 0;
  for (std::size_t i = 0; i < parent.size(); ++i) n += used[i] && parent[i] == static_cast<int>(i);
  return n;
}

// The surface f = 0 of a function negative inside, sampled on an n^3 grid
// over [-1.2, 1.2]^3 and cut by marching tetrahedra (six per cell), times
// `scale`: an irregular triangulation with slivers, as scanners and
// voxel tools give. Faces point from inside out.
template <class F>
SampleMesh marching_tetrahedra(F f, int n, double scale) {
  using P = std::array<double, 3>;
  const double lo = -1.2, h = 2.4 / n;
  auto id = [n](int i, int j, int k) { return (i * (n + 1) + j) * (n + 1) + k; };
  auto at = [&](int a) {
    const int k = a % (n + 1), j = (a / (n + 1)) % (n + 1), i = a / ((n + 1) * (n + 1));
    return P{lo + i * h, lo + j * h, lo + k * h};
  };
  std::vector<double> value(static_cast<std::size_t>((n + 1) * (n + 1) * (n + 1)));
  for (int a = 0; a < static_cast<int>(value.size()); ++a) {
    const double v = f(at(a));
    value[a] = std::fabs(v) < 1e-9 ? 1e-9 : v;
  }
  SampleMesh m;
  std::vector<P> pos;
  std::map<std::pair<int, int>, int> cut;  // grid edge -> vertex
  auto vertex = [&](int a, int b) {
    const auto key = std::make_pair(std::min(a, b), std::max(a, b));
    auto it = cut.find(key);
    if (it != cut.end()) return it->second;
    const double t = value[a] / (value[a] - value[b]);
    const P pa = at(a), pb = at(b);
    pos.push_back({pa[0] + t * (pb[0] - pa[0]), pa[1] + t * (pb[1] - pa[1]), pa[2] + t * (pb[2] - pa[2])});
    return cut[key] = static_cast<int>(pos.size()) - 1;
  };
  static const int tets[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        int c[8];
        for (int q = 0; q < 8; ++q) c[q] = id(i + ((q >> 2) & 1), j + ((q >> 1) & 1), k + (q & 1));
        for (const auto& t : tets) {
          int a[4] = {c[t[0]], c[t[1]], c[t[2]], c[t[3]]};
          P e[3];
          for (int q = 0; q < 3; ++q) {
            const P x = at(a[q + 1]), o = at(a[0]);
            e[q] = {x[0] - o[0], x[1] - o[1], x[2] - o[2]};
          }
          const double volume = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                                e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                                e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
          if (volume < 0) std::swap(a[2], a[3]);
          std::vector<int> in, out;
          for (int q = 0; q < 4; ++q) (value[a[q]] < 0 ? in : out).push_back(q);
          if (in.empty() || out.empty()) continue;
          const P gi = at(a[in[0]]), go = at(a[out[0]]);
          const P dir{go[0] - gi[0], go[1] - gi[1], go[2] - gi[2]};
          auto add_triangle = [&](int x, int y, int z) {
            const P u{pos[y][0] - pos[x][0], pos[y][1] - pos[x][1], pos[y][2] - pos[x][2]};
            const P w{pos[z][0] - pos[x][0], pos[z][1] - pos[x][1], pos[z][2] - pos[x][2]};
            const P nn{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            if (nn[0] * dir[0] + nn[1] * dir[1] + nn[2] * dir[2] < 0) std::swap(y, z);
            m.faces.push_back({x, y, z});
          };
          if (in.size() != 2) {
            const int s = in.size() == 1 ? in[0] : out[0];
            std::vector<int> o;
            for (int q = 0; q < 4; ++q)
              if (q != s) o.push_back(q);
            add_triangle(vertex(a[s], a[o[0]]), vertex(a[s], a[o[1]]), vertex(a[s], a[o[2]]));
          } else {
            const int A = vertex(a[in[0]], a[out[0]]), B = vertex(a[in[0]], a[out[1]]);
            const int C = vertex(a[in[1]], a[out[1]]), D = vertex(a[in[1]], a[out[0]]);
            add_triangle(A, B, C);
            add_triangle(A, C, D);
          }
        }
      }
  for (const P& p : pos) m.vertices.push_back({p[0] * scale, p[1] * scale, p[2] * scale});
  return m;
}

// Three tori of tube 0.08 around rings of 0.38, centred 0.7 apart on the x
// axis, the middle one turned upright, fused where they meet (genus 3),
// by marching tetrahedra on a 64^3 grid, times `scale`.
inline SampleMesh fused_tori_chain(double scale) {
  auto torus = [](const std::array<double, 3>& p, double cx, bool upright) {
    double x = p[0] - cx, y = p[1], z = p[2];
    if (upright) std::swap(y, z);
    const double q = std::sqrt(x * x + y * y) - 0.38;
    return std::sqrt(q * q + z * z) - 0.08;
  };
  return marching_tetrahedra(
      [&](const std::array<double, 3>& p) {
        return std::min({torus(p, -0.7, false), torus(p, 0.0, true), torus(p, 0.7, false)});
      },
      64, scale);
}

// Counts of a mesh: faces, quads, edges in one face and in more than two,
// vertices whose faces form more than one fan, faces repeating the corners of
// an earlier one, vertices in no face, and the Euler characteristic.
struct MeshShape {
  long faces = 0, quads = 0, border_edges = 0, crowded_edges = 0, pinched_vertices = 0, repeated_faces = 0,
       unused_vertices = 0, euler = 0;
};

inline MeshShape shape_of(const SampleMesh& m) {
  MeshShape s;
  std::map<std::pair<int, int>, int> uses;
  std::set<int> used;
  std::set<std::vector<int>> seen;
  for (const auto& f : m.faces) {
    ++s.faces;
    if (f.size() == 4) ++s.quads;
    std::vector<int> corners = f;
    std::sort(corners.begin(), corners.end());
    if (!seen.insert(corners).second) ++s.repeated_faces;
    for (std::size_t k = 0; k < f.size(); ++k) {
      ++uses[std::minmax(f[k], f[(k + 1) % f.size()])];
      used.insert(f[k]);
    }
  }
  for (const auto& [edge, n] : uses) {
    if (n == 1) ++s.border_edges;
    if (n > 2) ++s.crowded_edges;
  }
  s.unused_vertices = static_cast<long>(m.vertices.size() - used.size());
  s.euler = static_cast<long>(used.size()) - static_cast<long>(uses.size()) + s.faces;
  // A vertex is pinched when its faces form more than one fan.
  std::map<int, std::vector<std::pair<int, int>>> around;  // vertex -> (previous, next) per corner
  for (const auto& f : m.faces)
    for (std::size_t k = 0; k < f.size(); ++k)
      around[f[k]].push_back({f[(k + f.size() - 1) % f.size()], f[(k + 1) % f.size()]});
  for (const auto& [v, list] : around) {
    std::vector<std::size_t> parent(list.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](std::size_t i) {
      while (parent[i] != i) i = parent[i] = parent[parent[i]];
      return i;
    };
    for (std::size_t i = 0; i < list.size(); ++i)
      for (std::size_t j = 0; j < list.size(); ++j)
        if (list[i].second == list[j].first || list[i].second == list[j].second || list[i].first == list[j].first)
          parent[root(i)] = root(j);
    std::size_t fans = 0;
    for (std::size_t i = 0; i < list.size(); ++i) fans += root(i) == i;
    if (fans > 1) ++s.pinched_vertices;
  }
  return s;
}

}  // namespace testsupport
