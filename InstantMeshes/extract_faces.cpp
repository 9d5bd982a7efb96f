#include "extract_faces.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "RemeshShared/log_sink.h"
#include "dedge.h"
#include "reorder.h"

namespace InstantMeshes {

namespace {

using Walk = std::vector<std::pair<uint32_t, uint32_t>>;

struct Context {
  int faceSize;
  uint32_t nFaces = 0, nVertices = 0;
  MatrixXu& F;
  MatrixXf& O;
  MatrixXf& N;

  uint32_t add_face() {
    if (nFaces >= F.cols()) F.conservativeResize(F.rows(), std::max<Eigen::Index>(1, 2 * F.cols()));
    return nFaces++;
  }
  uint32_t add_vertex(const Vector3f& p, const Vector3f& n) {
    if (nVertices >= O.cols()) {
      Eigen::Index cols = std::max<Eigen::Index>(1, 2 * O.cols());
      O.conservativeResize(3, cols);
      N.conservativeResize(3, cols);
    }
    O.col(nVertices) = p;
    N.col(nVertices) = n;
    return nVertices++;
  }
};

// Next pair of a walk: the link after the reverse link in the target's
// angle-sorted list; false when the walk has to be abandoned.
inline bool walk_step(const std::vector<std::vector<TaggedLink>>& adj, std::pair<uint32_t, uint32_t>& cur) {
  const uint32_t v = cur.first, w = adj[v][cur.second].id;
  const std::vector<TaggedLink>& list = adj[w];
  if (list.size() <= 1) return false;
  for (size_t j = 0; j < list.size(); ++j) {
    if (list[j].id == v) {
      cur = {w, static_cast<uint32_t>((j + 1) % list.size())};
      return true;
    }
  }
  return false;
}

std::vector<uint32_t> fill_hole(Context& ctx, const Walk& walk) {
  std::vector<uint32_t> result;
  std::vector<uint32_t> verts;
  for (const auto& p : walk) verts.push_back(p.first);
  const int s = ctx.faceSize;
  if (verts.size() <= 2) return result;
  const float target = s == 4 ? 90.0f : 60.0f;
  for (;;) {
    const size_t m = verts.size();
    if (m == static_cast<size_t>(s)) {
      uint32_t f = ctx.add_face();
      for (int k = 0; k < s; ++k) ctx.F(k, f) = verts[static_cast<size_t>(k)];
      break;
    }
    if (s != 3 && m <= static_cast<size_t>(s) + 1) {
      if (s != 4) throw std::runtime_error("Internal error in fill_hole");
      Vector3f centroid = Vector3f::Zero(), normal = Vector3f::Zero();
      for (uint32_t v : verts) {
        centroid += ctx.O.col(v);
        normal += ctx.N.col(v);
      }
      centroid /= static_cast<float>(m);
      normal /= normal.norm();
      const uint32_t c = ctx.add_vertex(centroid, normal);
      for (size_t j = 0; j < m; ++j) {
        uint32_t f = ctx.add_face();
        ctx.F.col(f) << verts[j], verts[(j + 1) % m], c, c;
        result.push_back(f);
      }
      break;
    }
    float best = std::numeric_limits<float>::infinity();
    size_t bestIndex = 0;
    for (size_t i = 0; i < m; ++i) {
      float sum = 0;
      for (int k = 1; k <= s; ++k) {
        const size_t c = (i + static_cast<size_t>(k)) % m;
        const Vector3f here = ctx.O.col(verts[c]);
        const Vector3f prev = ctx.O.col(verts[(c + m - 1) % m]), next = ctx.O.col(verts[(c + 1) % m]);
        const float dot = (prev - here).normalized().dot((next - here).normalized());
        const float angle = std::acos(dot) * 180.0f / static_cast<float>(M_PI);
        sum += std::abs(angle - target);
      }
      if (sum < best) {
        best = sum;
        bestIndex = i;
      }
    }
    uint32_t f = ctx.add_face();
    for (int k = 0; k < s; ++k) ctx.F(k, f) = verts[(bestIndex + static_cast<size_t>(k)) % m];
    std::vector<bool> drop(m, false);
    for (int k = 1; k <= s - 2; ++k) drop[(bestIndex + static_cast<size_t>(k)) % m] = true;
    std::vector<uint32_t> rest;
    for (size_t j = 0; j < m; ++j)
      if (!drop[j]) rest.push_back(verts[j]);
    verts.swap(rest);
    if (verts.size() < 3) break;
  }
  return result;
}

// Splits a face loop at repeated corners into simple loops (consecutive
// repeats dropped) and appends those of three corners or more to `out`.
void simple_loops(const std::vector<uint32_t>& loop, std::vector<std::vector<uint32_t>>& out) {
  std::vector<uint32_t> stack;
  for (uint32_t v : loop) {
    auto it = std::find(stack.begin(), stack.end(), v);
    if (it != stack.end()) {
      // The corners after the earlier visit close a loop of their own.
      std::vector<uint32_t> inner(it, stack.end());
      stack.erase(it + 1, stack.end());
      if (inner.size() >= 3) out.push_back(std::move(inner));
      continue;
    }
    stack.push_back(v);
  }
  // The loop closes back at its first corner.
  while (stack.size() >= 2 && stack.back() == stack.front()) stack.pop_back();
  if (stack.size() >= 3) out.push_back(std::move(stack));
}

struct RepairCounts {
  uint32_t dropped = 0, closed = 0, open = 0, split = 0, flat = 0;
};

// Makes the traced polygons a manifold surface: degenerate loops are split at
// their repeated corners, a face that would reuse a directed edge or give an
// edge a third face is dropped, every hole that does not follow the input
// border (`on_border`, empty: the input is closed) is closed by one polygon,
// pairs of polygons on the same corners in opposite order are marked in
// `flat` and every vertex whose faces form several fans is split into one vertex per
// fan.
RepairCounts repair_polygons(Context& ctx, std::vector<std::vector<uint32_t>>& polygons,
                             const std::function<bool(const Vector3f&)>& on_border, std::set<uint32_t>& crease,
                             std::vector<char>& flat) {
  RepairCounts counts;
  std::vector<std::vector<uint32_t>> loops;
  for (const auto& p : polygons) simple_loops(p, loops);

  auto key = [](uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; };
  std::unordered_set<uint64_t> directed;
  std::unordered_map<uint64_t, int> undirected;
  polygons.clear();
  for (auto& loop : loops) {
    const size_t n = loop.size();
    bool fits = true;
    for (size_t k = 0; k < n && fits; ++k) {
      const uint32_t a = loop[k], b = loop[(k + 1) % n];
      auto it = undirected.find(key(std::min(a, b), std::max(a, b)));
      fits = !directed.count(key(a, b)) && (it == undirected.end() || it->second < 2);
    }
    if (!fits) {
      ++counts.dropped;
      continue;
    }
    for (size_t k = 0; k < n; ++k) {
      const uint32_t a = loop[k], b = loop[(k + 1) % n];
      directed.insert(key(a, b));
      ++undirected[key(std::min(a, b), std::max(a, b))];
    }
    polygons.push_back(std::move(loop));
  }

  // Hole edges run against the face edges that have no partner.
  std::unordered_map<uint32_t, std::vector<uint32_t>> holeOut;
  size_t holeEdges = 0;
  for (const auto& p : polygons)
    for (size_t k = 0; k < p.size(); ++k) {
      const uint32_t a = p[k], b = p[(k + 1) % p.size()];
      if (!directed.count(key(b, a))) {
        holeOut[b].push_back(a);
        ++holeEdges;
      }
    }
  std::vector<uint32_t> starts;
  for (const auto& [v, list] : holeOut) starts.push_back(v);
  std::sort(starts.begin(), starts.end());
  for (uint32_t s : starts) {
    while (!holeOut[s].empty()) {
      std::vector<uint32_t> walk{s};
      uint32_t v = s;
      for (size_t step = 0; step <= holeEdges; ++step) {
        std::vector<uint32_t>& out = holeOut[v];
        if (out.empty()) break;  // cannot happen: every hole vertex has as many edges in as out
        v = out.back();
        out.pop_back();
        if (v == s) break;
        walk.push_back(v);
      }
      std::vector<std::vector<uint32_t>> holes;
      simple_loops(walk, holes);
      for (auto& hole : holes) {
        size_t near = 0;
        if (on_border)
          for (uint32_t h : hole) near += on_border(ctx.O.col(h)) ? 1 : 0;
        if (2 * near >= hole.size() && on_border) {
          ++counts.open;
          continue;
        }
        ++counts.closed;
        polygons.push_back(std::move(hole));
      }
    }
  }

  // Two polygons on the same corners in opposite order share every edge and
  // nothing else: a flat closed piece, left where the extraction pinched off
  // a thin tip. Both are marked in `flat`, to be given volume.
  {
    std::unordered_map<uint64_t, std::vector<uint32_t>> byCorners;  // hash of the sorted corners -> polygons
    auto hashOf = [](std::vector<uint32_t> p) {
      std::sort(p.begin(), p.end());
      uint64_t h = 1469598103934665603ull;
      for (uint32_t v : p) h = (h ^ v) * 1099511628211ull;
      return h;
    };
    auto reversed = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
      const size_t n = a.size();
      if (b.size() != n) return false;
      auto start = std::find(b.begin(), b.end(), a[0]);
      if (start == b.end()) return false;
      const size_t s = static_cast<size_t>(start - b.begin());
      for (size_t k = 0; k < n; ++k)
        if (a[k] != b[(s + n - k) % n]) return false;
      return true;
    };
    flat.assign(polygons.size(), 0);
    for (uint32_t f = 0; f < polygons.size(); ++f) {
      std::vector<uint32_t>& same = byCorners[hashOf(polygons[f])];
      for (uint32_t g : same)
        if (!flat[g] && reversed(polygons[f], polygons[g])) {
          flat[f] = flat[g] = 1;
          ++counts.flat;
          break;
        }
      if (!flat[f]) same.push_back(f);
    }
  }

  // One vertex per fan of faces: corners are joined across the edges they share.
  std::vector<std::pair<uint32_t, uint32_t>> corners;  // (face, position), grouped by vertex below
  for (uint32_t f = 0; f < polygons.size(); ++f)
    for (uint32_t k = 0; k < polygons[f].size(); ++k) corners.emplace_back(f, k);
  auto vertexOf = [&](const std::pair<uint32_t, uint32_t>& c) { return polygons[c.first][c.second]; };
  std::stable_sort(corners.begin(), corners.end(),
                   [&](const auto& x, const auto& y) { return vertexOf(x) < vertexOf(y); });
  for (size_t i = 0; i < corners.size();) {
    size_t j = i;
    const uint32_t v = vertexOf(corners[i]);
    while (j < corners.size() && vertexOf(corners[j]) == v) ++j;
    const size_t m = j - i;
    if (m > 1) {
      std::vector<size_t> parent(m);
      for (size_t k = 0; k < m; ++k) parent[k] = k;
      std::function<size_t(size_t)> root = [&](size_t k) { return parent[k] == k ? k : parent[k] = root(parent[k]); };
      // Corner k leaves v along v->next; the corner whose face enters v along next->v shares that edge.
      std::unordered_map<uint32_t, size_t> entering;
      for (size_t k = 0; k < m; ++k) {
        const auto& [f, pos] = corners[i + k];
        const auto& p = polygons[f];
        entering[p[(pos + p.size() - 1) % p.size()]] = k;
      }
      for (size_t k = 0; k < m; ++k) {
        const auto& [f, pos] = corners[i + k];
        const auto& p = polygons[f];
        auto it = entering.find(p[(pos + 1) % p.size()]);
        if (it != entering.end()) parent[root(k)] = root(it->second);
      }
      std::unordered_map<size_t, uint32_t> copyOf;
      copyOf[root(0)] = v;
      for (size_t k = 0; k < m; ++k) {
        const size_t r = root(k);
        auto it = copyOf.find(r);
        if (it == copyOf.end()) {
          const Vector3f position = ctx.O.col(v), normal = ctx.N.col(v);
          it = copyOf.emplace(r, ctx.add_vertex(position, normal)).first;
          if (crease.count(v)) crease.insert(it->second);
          ++counts.split;
        }
        polygons[corners[i + k].first][corners[i + k].second] = it->second;
      }
    }
    i = j;
  }
  return counts;
}

// Smallest principal direction of the points, oriented along `s`. Kept out
// of line: the SVD is large and its callers are loops.
[[gnu::noinline]] Vector3f fit_normal(const Eigen::Matrix3f& C, const Vector3f& s) {
  Eigen::JacobiSVD<Eigen::Matrix3f> svd(C, Eigen::ComputeFullU);
  Vector3f n = svd.matrixU().col(2);
  n.normalize();
  return n * std::copysign(1.0f, n.dot(s));
}

// Faces traced so far: the degree histogram and the fans that replaced
// polygons with more corners than a face.
struct TracedFaces {
  std::vector<uint32_t> histogram = std::vector<uint32_t>(10, 0);
  std::vector<std::vector<uint32_t>> fans;

  void add(Context& ctx, const Walk& walk) {
    const size_t d = walk.size();
    if (d >= histogram.size()) histogram.resize(d + 1, 0);
    histogram[d]++;
    std::vector<uint32_t> fan = fill_hole(ctx, walk);
    if (!fan.empty()) fans.push_back(std::move(fan));
  }
};

// Closed walks of 3 to 8 unused links, shortest first, become faces.
uint32_t trace_walk_faces(Context& ctx, std::vector<std::vector<TaggedLink>>& adj, TracedFaces& traced) {
  uint32_t nFaces = 0;
  Walk walk;
  for (size_t k = 3; k <= 8; ++k) {
    for (uint32_t v = 0; v < adj.size(); ++v) {
      for (uint32_t i = 0; i < adj[v].size(); ++i) {
        if (adj[v][i].used()) continue;
        walk.clear();
        std::pair<uint32_t, uint32_t> cur(v, i);
        bool keep = false;
        for (;;) {
          if (walk.size() == k) break;
          walk.push_back(cur);
          if (!walk_step(adj, cur)) break;
          if (cur.first != v) {
            if (adj[cur.first][cur.second].used()) break;
            continue;
          }
          keep = walk.size() == k;
          break;
        }
        if (!keep) continue;
        for (const auto& p : walk) adj[p.first][p.second].mark_used();
        traced.add(ctx, walk);
        ++nFaces;
      }
    }
  }
  return nFaces;
}

// Keeps only the unused links whose reverse was used (the hole borders),
// then fills each closed hole of up to 6 links that does not mostly follow
// the input border.
uint32_t fill_traced_holes(Context& ctx, std::vector<std::vector<TaggedLink>>& adj,
                           const std::function<bool(const Vector3f&)>& on_border, TracedFaces& traced) {
  size_t totalLinks = 0;
  for (const auto& list : adj) totalLinks += list.size();
  for (uint32_t v = 0; v < adj.size(); ++v) {
    for (TaggedLink& l : adj[v]) {
      if (l.used()) continue;
      TaggedLink* reverse = nullptr;
      for (TaggedLink& r : adj[l.id]) {
        if (r.id == v) {
          reverse = &r;
          break;
        }
      }
      if (!reverse) {
        remesh_log::error() << "Internal error";
        continue;
      }
      if (reverse->used()) {
        l.mark_hole_boundary();
        reverse->mark_hole_boundary();
      }
    }
  }
  for (auto& list : adj)
    list.erase(std::remove_if(list.begin(), list.end(), [](const TaggedLink& l) { return !l.hole_boundary(); }),
               list.end());

  uint32_t nHoles = 0;
  Walk walk;
  for (uint32_t v = 0; v < adj.size(); ++v) {
    for (uint32_t i = 0; i < adj[v].size(); ++i) {
      if (adj[v][i].used()) continue;
      walk.clear();
      std::pair<uint32_t, uint32_t> cur(v, i);
      bool closed = false;
      for (;;) {
        // A walk caught in a loop that avoids its start is abandoned.
        if (walk.size() > totalLinks) break;
        walk.push_back(cur);
        if (!walk_step(adj, cur)) break;
        if (cur.first != v) {
          if (adj[cur.first][cur.second].used()) break;
          continue;
        }
        closed = true;
        break;
      }
      if (!closed) continue;
      for (const auto& p : walk) adj[p.first][p.second].mark_used();
      if (walk.size() >= 7) {
        remesh_log::info() << "Not trying to fill a hole of degree " << walk.size();
        continue;
      }
      // A hole along the input border is kept, however small.
      if (on_border) {
        size_t near = 0;
        for (const auto& p : walk) near += on_border(ctx.O.col(p.first)) ? 1 : 0;
        if (2 * near >= walk.size()) {
          remesh_log::info() << "Not filling a hole of degree " << walk.size() << " along the input border";
          continue;
        }
      }
      traced.add(ctx, walk);
      ++nHoles;
    }
  }
  return nHoles;
}

void log_degree_histogram(const std::vector<uint32_t>& histogram) {
  remesh_log::part() << "Intermediate mesh statistics: ";
  bool first = true;
  for (size_t d = 0; d < histogram.size(); ++d) {
    if (histogram[d] == 0) continue;
    if (!first) remesh_log::part() << ", ";
    first = false;
    remesh_log::part() << "degree " << d << ": " << histogram[d] << (histogram[d] == 1 ? " face" : " faces");
  }
  remesh_log::info();
}

// Polygons of the traced mesh: each fan as the polygon of its rim, then the
// quads and triangles outside fans.
std::vector<std::vector<uint32_t>> traced_polygons(const Context& ctx, const std::vector<std::vector<uint32_t>>& fans) {
  const MatrixXu& F = ctx.F;
  std::vector<std::vector<uint32_t>> polygons;
  std::vector<bool> inFan(ctx.nFaces, false);
  for (const std::vector<uint32_t>& fan : fans) {
    std::vector<uint32_t> rim;
    for (uint32_t f : fan) {
      inFan[f] = true;
      rim.push_back(F(0, f));
    }
    polygons.push_back(std::move(rim));
  }
  for (uint32_t f = 0; f < ctx.nFaces; ++f) {
    if (inFan[f]) continue;
    if (F(2, f) == F(3, f))
      polygons.push_back({F(0, f), F(1, f), F(2, f)});
    else
      polygons.push_back({F(0, f), F(1, f), F(2, f), F(3, f)});
  }
  return polygons;
}

// Centre and normal of a polygon; each side of a flat piece bulges out
// along its own normal by a quarter of its mean side.
void polygon_centre(const MatrixXf& O, const MatrixXf& N, const std::vector<uint32_t>& p, bool flat, Vector3f& c,
                    Vector3f& n) {
  const size_t k = p.size();
  c = Vector3f::Zero();
  n = Vector3f::Zero();
  for (uint32_t v : p) {
    c += O.col(v);
    n += N.col(v);
  }
  c /= static_cast<float>(k);
  if (!flat) return;
  Vector3f area = Vector3f::Zero();
  float sides = 0;
  for (size_t l = 0; l < k; ++l) {
    area += Vector3f(O.col(p[l])).cross(Vector3f(O.col(p[(l + 1) % k])));
    sides += (O.col(p[(l + 1) % k]) - O.col(p[l])).norm();
  }
  if (area.squaredNorm() > 0) {
    n = area.normalized();
    c += 0.25f * sides / static_cast<float>(k) * n;
  }
}

// Quads and triangles stay; larger polygons become triangle fans around a
// new centre (no edge between two of their corners, which might exist
// already), flat pieces fans around their bulged centres.
void split_into_quads_and_triangles(Context& ctx, const std::vector<std::vector<uint32_t>>& polygons,
                                    const std::vector<char>& flat, std::vector<std::vector<uint32_t>>& fans) {
  MatrixXu& F = ctx.F;
  F.resize(4, static_cast<Eigen::Index>(polygons.size()));
  ctx.nFaces = 0;
  fans.clear();
  for (size_t i = 0; i < polygons.size(); ++i) {
    const std::vector<uint32_t>& p = polygons[i];
    const size_t k = p.size();
    if (flat[i] || k > 4) {
      Vector3f c, n;
      polygon_centre(ctx.O, ctx.N, p, flat[i], c, n);
      const uint32_t centre = ctx.add_vertex(c, n.normalized());
      std::vector<uint32_t> fan;
      for (size_t l = 0; l < k; ++l) {
        const uint32_t f = ctx.add_face();
        F.col(f) << p[l], p[(l + 1) % k], centre, centre;
        fan.push_back(f);
      }
      fans.push_back(std::move(fan));
    } else {
      const uint32_t f = ctx.add_face();
      F.col(f) << p[0], p[1], p[2], p[k - 1];
    }
  }
}

// A polygon of k corners becomes k quads around its centroid, through the
// midpoints of its sides (shared with the neighbour across each side).
void subdivide_into_pure_quads(Context& ctx, const std::vector<std::vector<uint32_t>>& polygons,
                               const std::vector<char>& flat, std::set<uint32_t>& crease) {
  MatrixXu& F = ctx.F;
  size_t nQuads = 0;
  for (const auto& p : polygons) nQuads += p.size();
  F.resize(4, static_cast<Eigen::Index>(nQuads));
  ctx.nFaces = 0;
  std::unordered_map<uint64_t, uint32_t> midpoints;
  auto midpoint = [&](uint32_t a, uint32_t b) -> uint32_t {
    const uint64_t k = (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
    auto it = midpoints.find(k);
    if (it != midpoints.end()) return it->second;
    const Vector3f n = ctx.N.col(a) + ctx.N.col(b);
    const uint32_t v = ctx.add_vertex(0.5f * (ctx.O.col(a) + ctx.O.col(b)), n.normalized());
    if (crease.count(a) && crease.count(b)) crease.insert(v);
    midpoints.emplace(k, v);
    return v;
  };
  for (size_t i = 0; i < polygons.size(); ++i) {
    const std::vector<uint32_t>& p = polygons[i];
    const size_t k = p.size();
    bool allCrease = true;
    for (uint32_t v : p) allCrease = allCrease && crease.count(v);
    Vector3f c, n;
    polygon_centre(ctx.O, ctx.N, p, flat[i], c, n);
    const uint32_t centre = ctx.add_vertex(c, n.normalized());
    if (allCrease) crease.insert(centre);
    std::vector<uint32_t> mids(k);
    for (size_t l = 0; l < k; ++l) mids[l] = midpoint(p[l], p[(l + 1) % k]);
    for (size_t l = 0; l < k; ++l) {
      const uint32_t f = ctx.add_face();
      F.col(f) << mids[l], p[(l + 1) % k], mids[(l + 1) % k], centre;
    }
  }
}

// Neighbours of each vertex along the face sides (a triangle in a 4-row
// matrix repeats its third corner).
std::vector<std::set<uint32_t>> face_side_neighbours(const MatrixXu& F, uint32_t nVerts, bool pure_quad) {
  std::vector<std::set<uint32_t>> neighbours(nVerts);
  std::unique_ptr<ByteSpinLock[]> locks(new ByteSpinLock[nVerts]);
  auto link = [&](uint32_t a, uint32_t b) {
    uint32_t hi = std::max(a, b), lo = std::min(a, b);
    locks[hi].lock();
    locks[lo].lock();
    neighbours[a].insert(b);
    neighbours[b].insert(a);
    locks[lo].unlock();
    locks[hi].unlock();
  };
  const uint32_t faces = static_cast<uint32_t>(F.cols());
  const int rows = static_cast<int>(F.rows());
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, faces, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t f = r.begin(); f != r.end(); ++f) {
      if (rows == 4 && F(2, f) == F(3, f)) {
        if (pure_quad) throw std::runtime_error("Internal error in extraction");
        if (F(0, f) != F(1, f)) link(F(0, f), F(1, f));
        continue;
      }
      for (int k = 0; k < rows; ++k) {
        uint32_t a = F(k, f), b = F((k + 1) % rows, f);
        if (a != b) link(a, b);
      }
    }
  });
  return neighbours;
}

// What one smoothing step needs besides the mesh.
struct SmoothingReach {
  const BVH* bvh;
  bool project, facing, local_reach;
  float scale;
};

// One smoothing step of vertex v: the mean of its neighbours, moved along
// the fitted normal onto the input surface when that lies within reach.
void smoothed_vertex(const MatrixXf& O, const MatrixXf& N, const std::set<uint32_t>& nb, uint32_t v,
                     const SmoothingReach& sr, Vector3f& p_out, Vector3f& n_out) {
  Vector3f p = Vector3f::Zero(), s = N.col(v);
  for (uint32_t u : nb) {
    p += O.col(u);
    s += N.col(u);
  }
  p /= static_cast<float>(nb.size());
  Eigen::Matrix3f C = Eigen::Matrix3f::Zero();
  for (uint32_t u : nb) {
    Vector3f d = O.col(u) - p;
    C += d * d.transpose();
  }
  Vector3f n = fit_normal(C, s);
  if (sr.project) {
    // With local edge lengths the reach grows with the vertex's edges.
    float reach = sr.scale / 2;
    if (sr.local_reach) {
      float spread = 0;
      for (uint32_t u : nb) spread += (O.col(u) - p).norm();
      reach = std::max(reach, spread / static_cast<float>(nb.size()));
    }
    uint32_t idx;
    float tPlus = std::numeric_limits<float>::infinity(), tMinus = std::numeric_limits<float>::infinity(), t;
    const Vector3f* way = sr.facing ? &n : nullptr;
    if (sr.bvh->ray_intersect(Ray(p, n, 0, reach), idx, t, nullptr, way)) tPlus = t;
    if (sr.bvh->ray_intersect(Ray(p, -n, 0, reach), idx, t, nullptr, way)) tMinus = t;
    if (std::min(tPlus, tMinus) < reach) p = tPlus < tMinus ? Vector3f(p + tPlus * n) : Vector3f(p - tMinus * n);
  }
  p_out = p;
  n_out = n;
}

void smooth_and_reproject(const MatrixXu& F, MatrixXf& O, MatrixXf& N, const std::set<uint32_t>& crease,
                          bool pure_quad, const BVH* bvh, int smooth_iterations, float scale, bool local_reach) {
  const uint32_t nVerts = static_cast<uint32_t>(O.cols());
  const std::vector<std::set<uint32_t>> neighbours = face_side_neighbours(F, nVerts, pure_quad);
  SmoothingReach sr;
  sr.bvh = bvh;
  sr.project = bvh != nullptr && !bvh->nodes().empty();
  // Pieces of the input may lie closer than the reach (the walls of a
  // hollow part): each vertex goes only onto surface facing its way.
  sr.facing = sr.project && bvh->several_pieces();
  sr.local_reach = local_reach;
  sr.scale = scale;
  for (int it = 0; it < smooth_iterations; ++it) {
    remesh_log::part() << ".";
    MatrixXf O_new = O, N_new = N;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, nVerts, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& r) {
      for (uint32_t v = r.begin(); v != r.end(); ++v) {
        const std::set<uint32_t>& nb = neighbours[v];
        if (nb.empty() || crease.count(v)) continue;
        Vector3f p, n;
        smoothed_vertex(O, N, nb, v, sr, p, n);
        O_new.col(v) = p;
        N_new.col(v) = n;
      }
    });
    O.swap(O_new);
    N.swap(N_new);
  }
}

// Face normals fitted to the corners; each fan gets the normal fitted to
// its rim.
void fit_face_normals(const MatrixXu& F, const MatrixXf& O, const MatrixXf& N,
                      const std::vector<std::vector<uint32_t>>* fans, MatrixXf& Nf) {
  Nf.resize(3, F.cols());
  const int rows = static_cast<int>(F.rows());
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    Vector3f p = Vector3f::Zero(), s = Vector3f::Zero();
    for (int k = 0; k < rows; ++k) {
      p += O.col(F(k, f));
      s += N.col(F(k, f));
    }
    p /= static_cast<float>(rows);
    Eigen::Matrix3f C = Eigen::Matrix3f::Zero();
    for (int k = 0; k < rows; ++k) {
      Vector3f d = O.col(F(k, f)) - p;
      C += d * d.transpose();
    }
    Nf.col(f) = fit_normal(C, s);
  }
  if (!fans) return;
  for (const std::vector<uint32_t>& fan : *fans) {
    Vector3f p = Vector3f::Zero(), s = Vector3f::Zero();
    for (uint32_t f : fan) {
      p += O.col(F(0, f));
      s += N.col(F(0, f));
    }
    p /= static_cast<float>(fan.size());
    Eigen::Matrix3f C = Eigen::Matrix3f::Zero();
    for (uint32_t f : fan) {
      Vector3f d = O.col(F(0, f)) - p;
      C += d * d.transpose();
    }
    Vector3f n = fit_normal(C, s);
    for (uint32_t f : fan) Nf.col(f) = n;
  }
}

}  // namespace

void extract_faces(std::vector<std::vector<TaggedLink>>& adj, MatrixXf& O, MatrixXf& N, MatrixXf& Nf, MatrixXu& F,
                   int face_size, float scale, std::set<uint32_t>& crease, bool fill_holes, bool pure_quad,
                   const BVH* bvh, int smooth_iterations, const std::function<bool(const Vector3f&)>& on_border,
                   bool local_reach) {
  const uint32_t nV = static_cast<uint32_t>(O.cols());
  F.resize(face_size, face_size == 4 ? nV : 2 * nV);
  Context ctx{face_size, 0, nV, F, O, N};
  TracedFaces traced;

  Timer timer;
  remesh_log::part() << "Step 7: Extracting faces .. ";
  const uint32_t nFaces = trace_walk_faces(ctx, adj, traced);
  remesh_log::info() << "done. (" << nFaces << " faces, took " << time_string(timer.reset_value()) << ")";

  if (fill_holes) {
    remesh_log::part() << "Step 8: Filling holes .. ";
    const uint32_t nHoles = fill_traced_holes(ctx, adj, on_border, traced);
    remesh_log::info() << "done. (" << nHoles << " holes, took " << time_string(timer.reset_value()) << ")";
  }
  log_degree_histogram(traced.histogram);

  auto trim = [&]() {
    F.conservativeResize(F.rows(), ctx.nFaces);
    O.conservativeResize(3, ctx.nVertices);
    N.conservativeResize(3, ctx.nVertices);
  };

  if (face_size == 4) {
    trim();
    std::vector<std::vector<uint32_t>> polygons = traced_polygons(ctx, traced.fans);
    remesh_log::part() << "Step 8b: Repairing the traced faces .. ";
    std::vector<char> flat;
    const RepairCounts repaired = repair_polygons(ctx, polygons, on_border, crease, flat);
    remesh_log::info() << "done. (dropped " << repaired.dropped << " faces, closed " << repaired.closed
                       << " holes, left " << repaired.open << " border loops open, " << repaired.flat
                       << " flat pieces, split " << repaired.split << " vertices)";
    if (!pure_quad) {
      remesh_log::part() << "Step 9: Quads and triangles of the repaired faces .. ";
      split_into_quads_and_triangles(ctx, polygons, flat, traced.fans);
    } else {
      remesh_log::part() << "Step 9: Regular subdivision into pure quad mesh .. ";
      subdivide_into_pure_quads(ctx, polygons, flat, crease);
    }
    remesh_log::info() << "done. (took " << time_string(timer.reset_value()) << ")";
  }
  trim();

  if (smooth_iterations > 0) {
    remesh_log::part() << "Step 10: Running " << smooth_iterations << " smoothing & reprojection steps ..";
    smooth_and_reproject(F, O, N, crease, pure_quad, bvh, smooth_iterations, scale, local_reach);
    remesh_log::info() << " done. (took " << time_string(timer.reset_value()) << ")";
  }

  fit_face_normals(F, O, N, face_size == 4 && !pure_quad ? &traced.fans : nullptr, Nf);

  remesh_log::part() << "Step 12: Reordering mesh for efficient access .. ";
  std::vector<MatrixXf> vertexAttr{std::move(O), std::move(N)}, faceAttr{std::move(Nf)};
  reorder_mesh(F, vertexAttr, faceAttr);
  O = std::move(vertexAttr[0]);
  N = std::move(vertexAttr[1]);
  Nf = std::move(faceAttr[0]);
  remesh_log::info() << "done. (took " << time_string(timer.reset_value()) << ")";
}

}  // namespace InstantMeshes
