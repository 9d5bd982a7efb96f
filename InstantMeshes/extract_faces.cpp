#include "extract_faces.h"

#include <Eigen/SVD>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>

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

// Smallest principal direction of the points, oriented along `s`.
inline Vector3f fit_normal(const Eigen::Matrix3f& C, const Vector3f& s) {
  Eigen::JacobiSVD<Eigen::Matrix3f> svd(C, Eigen::ComputeFullU);
  Vector3f n = svd.matrixU().col(2);
  n.normalize();
  return n * std::copysign(1.0f, n.dot(s));
}

}  // namespace

void extract_faces(std::vector<std::vector<TaggedLink>>& adj, MatrixXf& O, MatrixXf& N, MatrixXf& Nf, MatrixXu& F,
                   int face_size, float scale, std::set<uint32_t>& crease, bool fill_holes, bool pure_quad,
                   const BVH* bvh, int smooth_iterations) {
  const uint32_t nV = static_cast<uint32_t>(O.cols());
  F.resize(face_size, face_size == 4 ? nV : 2 * nV);
  Context ctx{face_size, 0, nV, F, O, N};
  std::vector<uint32_t> histogram(10, 0);
  std::vector<std::vector<uint32_t>> fans;
  auto count_degree = [&](size_t d) {
    if (d >= histogram.size()) histogram.resize(d + 1, 0);
    histogram[d]++;
  };
  size_t totalLinks = 0;
  for (const auto& list : adj) totalLinks += list.size();

  Timer timer;
  std::cout << "Step 7: Extracting faces .. " << std::flush;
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
        count_degree(walk.size());
        std::vector<uint32_t> fan = fill_hole(ctx, walk);
        if (!fan.empty()) fans.push_back(std::move(fan));
        ++nFaces;
      }
    }
  }
  std::cout << "done. (" << nFaces << " faces, took " << time_string(timer.reset_value()) << ")" << std::endl;

  if (fill_holes) {
    std::cout << "Step 8: Filling holes .. " << std::flush;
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
          std::cout << "Internal error" << std::endl;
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
          std::cout << "Not trying to fill a hole of degree " << walk.size() << std::endl;
          continue;
        }
        count_degree(walk.size());
        std::vector<uint32_t> fan = fill_hole(ctx, walk);
        if (!fan.empty()) fans.push_back(std::move(fan));
        ++nHoles;
      }
    }
    std::cout << "done. (" << nHoles << " holes, took " << time_string(timer.reset_value()) << ")" << std::endl;
  }

  std::cout << "Intermediate mesh statistics: ";
  bool first = true;
  for (size_t d = 0; d < histogram.size(); ++d) {
    if (histogram[d] == 0) continue;
    if (!first) std::cout << ", ";
    first = false;
    std::cout << "degree " << d << ": " << histogram[d] << (histogram[d] == 1 ? " face" : " faces");
  }
  std::cout << std::endl;

  auto trim = [&]() {
    F.conservativeResize(F.rows(), ctx.nFaces);
    O.conservativeResize(3, ctx.nVertices);
    N.conservativeResize(3, ctx.nVertices);
  };

  if (face_size == 4 && pure_quad) {
    std::cout << "Step 9: Regular subdivision into pure quad mesh .. " << std::flush;
    trim();
    VectorXu V2E, E2E;
    VectorXb boundary, nonManifold;
    build_directed_edges(F, O, V2E, E2E, boundary, nonManifold, ProgressCallback(), true);
    const uint32_t nF0 = ctx.nFaces;
    std::vector<int64_t> cache(4 * static_cast<size_t>(nF0), -1);
    auto midpoint = [&](uint32_t f, uint32_t l) -> uint32_t {
      const uint32_t e = 4 * f + l, o = E2E[e];
      if (o != INVALID && cache[o] >= 0) return static_cast<uint32_t>(cache[o]);
      const uint32_t a = F(l, f), b = F((l + 1) % 4, f);
      Vector3f n = N.col(a) + N.col(b);
      const uint32_t v = ctx.add_vertex(0.5f * (O.col(a) + O.col(b)), n.normalized());
      if (crease.count(a) && crease.count(b)) crease.insert(v);
      cache[e] = v;
      return v;
    };
    for (uint32_t f = 0; f < nF0; ++f) {
      if (F(2, f) == F(3, f)) continue;
      uint32_t corners[4];
      Vector3f p = Vector3f::Zero(), n = Vector3f::Zero();
      bool allCrease = true;
      for (int k = 0; k < 4; ++k) {
        corners[k] = F(k, f);
        p += O.col(corners[k]);
        n += N.col(corners[k]);
        allCrease = allCrease && crease.count(corners[k]);
      }
      const uint32_t centre = ctx.add_vertex(p / 4.0f, n.normalized());
      if (allCrease) crease.insert(centre);
      int64_t mids[4];
      for (uint32_t l = 0; l < 4; ++l) mids[l] = corners[l] != corners[(l + 1) % 4] ? midpoint(f, l) : -1;
      bool replaced = false;
      for (int l = 0; l < 4; ++l) {
        const int ln = (l + 1) % 4;
        if (mids[l] < 0 || mids[ln] < 0) continue;
        const uint32_t target = replaced ? ctx.add_face() : f;
        replaced = true;
        F.col(target) << static_cast<uint32_t>(mids[l]), corners[ln], static_cast<uint32_t>(mids[ln]), centre;
      }
    }
    for (const std::vector<uint32_t>& fan : fans) {
      const size_t n = fan.size();
      const uint32_t centre = F(3, fan[0]);
      std::vector<uint32_t> c(n), m(n);
      for (size_t k = 0; k < n; ++k) {
        c[k] = F(0, fan[k]);
        m[k] = midpoint(fan[k], 0);
      }
      for (size_t k = 0; k < n; ++k) F.col(fan[k]) << m[k], c[(k + 1) % n], m[(k + 1) % n], centre;
    }
    std::cout << "done. (took " << time_string(timer.reset_value()) << ")" << std::endl;
  }
  trim();

  if (smooth_iterations > 0) {
    std::cout << "Step 10: Running " << smooth_iterations << " smoothing & reprojection steps .." << std::flush;
    const uint32_t nVerts = static_cast<uint32_t>(O.cols());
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
    const bool project = bvh != nullptr && !bvh->nodes().empty();
    for (int it = 0; it < smooth_iterations; ++it) {
      std::cout << "." << std::flush;
      MatrixXf O_new = O, N_new = N;
      tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, nVerts, GRAIN_SIZE), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t v = r.begin(); v != r.end(); ++v) {
          const std::set<uint32_t>& nb = neighbours[v];
          if (nb.empty() || crease.count(v)) continue;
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
          if (project) {
            uint32_t idx;
            float tPlus = std::numeric_limits<float>::infinity(), tMinus = std::numeric_limits<float>::infinity(), t;
            if (bvh->ray_intersect(Ray(p, n, 0, scale / 2), idx, t)) tPlus = t;
            if (bvh->ray_intersect(Ray(p, -n, 0, scale / 2), idx, t)) tMinus = t;
            if (std::min(tPlus, tMinus) < scale / 2) p = tPlus < tMinus ? Vector3f(p + tPlus * n) : Vector3f(p - tMinus * n);
          }
          O_new.col(v) = p;
          N_new.col(v) = n;
        }
      });
      O.swap(O_new);
      N.swap(N_new);
    }
    std::cout << " done. (took " << time_string(timer.reset_value()) << ")" << std::endl;
  }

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
  if (face_size == 4 && !pure_quad) {
    for (const std::vector<uint32_t>& fan : fans) {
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

  std::cout << "Step 12: Reordering mesh for efficient access .. " << std::flush;
  std::vector<MatrixXf> vertexAttr{std::move(O), std::move(N)}, faceAttr{std::move(Nf)};
  reorder_mesh(F, vertexAttr, faceAttr);
  O = std::move(vertexAttr[0]);
  N = std::move(vertexAttr[1]);
  Nf = std::move(faceAttr[0]);
  std::cout << "done. (took " << time_string(timer.reset_value()) << ")" << std::endl;
}

}  // namespace InstantMeshes
