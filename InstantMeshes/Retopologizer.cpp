#include "Retopologizer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "RemeshShared/border_topology.h"
#include "RemeshShared/crossing_faces.h"
#include "RemeshShared/inherited_crossings.h"
#include "RemeshShared/log_sink.h"
#include "RemeshShared/result_check.h"
#include "RemeshShared/float_place.h"
#include "RemeshShared/retry_budget.h"
#include "RemeshShared/retry_policy.h"
#include "RemeshShared/thin_parts.h"
#include "RemeshShared/turned_remedy.h"
#include "adjacency.h"
#include "bvh.h"
#include "curve_snap.h"
#include "dedge.h"
#include "extract_faces.h"
#include "extract_graph.h"
#include "hierarchy.h"
#include "meshstats.h"
#include "near_cells.h"
#include "normals.h"
#include "optimizer.h"
#include "singularities.h"
#include "subdivide.h"

namespace InstantMeshes {

namespace {

// The columns of `V` as points of the crossing tests.
std::vector<remesh_tools::CrossVec> cross_points(const MatrixXf& V) {
  std::vector<remesh_tools::CrossVec> pos(static_cast<size_t>(V.cols()));
  for (size_t i = 0; i < pos.size(); ++i) {
    const auto c = V.col(static_cast<Eigen::Index>(i));
    pos[i] = {c[0], c[1], c[2]};
  }
  return pos;
}

// The faces of `F` (3 or 4 rows; a triangle repeats its last corner) as
// faces of the crossing tests.
std::vector<remesh_tools::CrossFace> cross_faces(const MatrixXu& F) {
  std::vector<remesh_tools::CrossFace> faces(static_cast<size_t>(F.cols()));
  for (size_t f = 0; f < faces.size(); ++f)
    for (Eigen::Index k = 0; k < 4; ++k)
      faces[f][static_cast<size_t>(k)] = static_cast<int>(F(k < F.rows() ? k : F.rows() - 1, static_cast<Eigen::Index>(f)));
  return faces;
}

// Optimiser with the facade's wait loop: forwards progress and ends the
// running phase when the caller asks to stop.
class IMOptimizer : public Optimizer {
 public:
  IMOptimizer(MultiResolutionHierarchy& mRes, bool interactive) : Optimizer(mRes, interactive) {}
  virtual ~IMOptimizer() = default;

  Retopologizer::UpdateCallback* callback = nullptr;
  bool interrupted = false;

  void request(bool orientations) {
    mRes.lock.lock();
    if (orientations)
      optimize_orientations(-1);
    else
      optimize_positions(-1);
    mRes.lock.unlock();
    notify();
  }

  void wait(int timeout_ms) {
    mRes.lock.lock();
    try {
      while (mRunning && (mOptimizeOrientations || mOptimizePositions)) {
        auto deadline = timeout_ms <= 0 ? std::chrono::steady_clock::time_point()
                                        : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        mCond.wait_until(mRes.lock, deadline);
        if (callback) {
          const double p = static_cast<double>(mProgress);
          callback->update_progress(mOptimizeOrientations ? 0.5 * p : 0.5 + 0.5 * p);
          if (callback->interrupt_requested()) {
            interrupted = true;
            stop_phase();
          }
        }
      }
    } catch (...) {
      mRes.lock.unlock();
      throw;
    }
    mRes.lock.unlock();
  }
};

// Physical memory a run may take, in bytes (0 when unknown): what the
// system can still hand out, at most half of all it has (a run that fits
// only while the machine is idle is refused).
double available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kb = 0, available = 0, total = 0;
  while (meminfo >> key >> kb) {
    if (key == "MemAvailable:") available = kb * 1024.0;
    if (key == "MemTotal:") total = kb * 1024.0;
    meminfo.ignore(256, '\n');
  }
  if (available <= 0) {
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    available = pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : 0.0;
  }
  return total > 0 && available > 0 ? std::min(available, 0.5 * total) : available;
}

// Triangles of the mesh once every edge is at most `maxLength` long: each
// triangle splits into pieces of about 0.16 maxLength squared (measured).
// With `factors` (one per vertex) and `cap`, a triangle's limit is the
// smaller of maxLength times its smallest corner factor and cap.
double estimated_triangles(const MatrixXu& F, const MatrixXf& V, float maxLength, const float* factors = nullptr,
                           float cap = 0) {
  const double piece = 0.16 * static_cast<double>(maxLength) * static_cast<double>(maxLength);
  double total = 0;
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    if (F(0, f) >= V.cols() || F(1, f) >= V.cols() || F(2, f) >= V.cols()) {
      total += 1;
      continue;
    }
    const Vector3f p0 = V.col(F(0, f)), p1 = V.col(F(1, f)), p2 = V.col(F(2, f));
    const double area = 0.5 * static_cast<double>((p1 - p0).cross(p2 - p0).norm());
    if (factors) {
      const float smallest = std::min({factors[F(0, f)], factors[F(1, f)], factors[F(2, f)]});
      const double limit = std::min(static_cast<double>(maxLength) * smallest, static_cast<double>(cap));
      total += std::max(1.0, area / (0.16 * limit * limit));
    } else {
      total += std::max(1.0, area / piece);
    }
  }
  return total;
}

// Points bucketed in cubes of side `radius`: near(p) tells whether one
// lies within `radius` of p. Without points nothing is near.
class NearPoints {
 public:
  explicit NearPoints(float radius) : _radius(radius) {}
  void add(const Vector3f& p) {
    if (_radius > 0) _cells[cell(p)].push_back(p);
  }
  bool empty() const { return _cells.empty(); }
  // Stops at the first point within reach: the cells of a coverage
  // check hold many thousands of points each, so the distance test is
  // (q - p).squaredNorm() written out on plain floats (its operations in
  // their order), which unoptimised builds do not turn into calls.
  bool near(const Vector3f& p) const {
    const std::array<int64_t, 3> c = cell(p);
    const float px = p.x(), py = p.y(), pz = p.z(), reach = _radius * _radius;
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          auto it = _cells.find({c[0] + dx, c[1] + dy, c[2] + dz});
          if (it == _cells.end()) continue;
          for (const Vector3f& q : it->second) {
            const float* d = q.data();
            const float x = d[0] - px, y = d[1] - py, z = d[2] - pz;
            if (x * x + (y * y + z * z) <= reach) return true;
          }
        }
    return false;
  }

 private:
  std::array<int64_t, 3> cell(const Vector3f& p) const {
    return {static_cast<int64_t>(std::floor(p.x() / _radius)), static_cast<int64_t>(std::floor(p.y() / _radius)),
            static_cast<int64_t>(std::floor(p.z() / _radius))};
  }
  float _radius;
  std::map<std::array<int64_t, 3>, std::vector<Vector3f>> _cells;
};

// Points of the input border (ends of edges without an opposite edge),
// within `radius` of which near() holds.
NearPoints border_points(const MatrixXu& F, const VectorXu& E2E, const MatrixXf& V, float radius) {
  NearPoints points(radius);
  for (uint32_t e = 0; e < static_cast<uint32_t>(E2E.size()); ++e) {
    if (E2E[e] != INVALID) continue;
    for (uint32_t k : {e % 3, (e + 1) % 3}) points.add(V.col(F(k, e / 3)));
  }
  return points;
}

// Euler characteristic (vertices used minus edges plus faces), border edges and loops,
// edges of more than two faces, faces with a repeated corner, vertices
// whose faces form several fans and separate pieces, of a face matrix (a
// face repeating its last corner counts that corner once).
struct Topology {
  long euler = 0, border_edges = 0, border_loops = 0, crowded_edges = 0, repeated_corners = 0, pinched_vertices = 0;
  long pieces = 0;
  long extra_fans = 0;  // fans beyond the first, over all vertices
  bool operator==(const Topology& o) const {
    return euler == o.euler && border_edges == o.border_edges && border_loops == o.border_loops &&
           crowded_edges == o.crowded_edges && repeated_corners == o.repeated_corners &&
           pinched_vertices == o.pinched_vertices && pieces == o.pieces;
  }
};

std::vector<uint32_t> pieces_of(const MatrixXu& F, uint32_t& count);

Topology topology_of(const MatrixXu& F) {
  const uint32_t nV = F.size() > 0 ? F.maxCoeff() + 1 : 0;
  std::vector<bool> used(nV, false);
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  auto corners = [&](Eigen::Index f) { return F.rows() == 4 && F(2, f) == F(3, f) ? 3 : static_cast<int>(F.rows()); };
  Topology t;
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    const int n = corners(f);
    bool repeated = false;
    for (int k = 0; k < n; ++k) {
      const uint32_t a = F(k, f), b = F((k + 1) % n, f);
      for (int j = k + 1; j < n; ++j) repeated = repeated || F(j, f) == a;
      used[a] = true;
      ++edges[{std::min(a, b), std::max(a, b)}];
    }
    t.repeated_corners += repeated ? 1 : 0;
  }
  t.euler = static_cast<long>(std::count(used.begin(), used.end(), true)) - static_cast<long>(edges.size()) +
            static_cast<long>(F.cols());
  for (const auto& [e, n] : edges) {
    t.border_edges += n == 1 ? 1 : 0;
    t.crowded_edges += n > 2 ? 1 : 0;
  }
  const remesh_tools::BorderTopology border = remesh_tools::border_topology(
      static_cast<size_t>(F.cols()), [&](size_t f) { return corners(static_cast<Eigen::Index>(f)); },
      [&](size_t f, int k) { return F(k, f); });
  t.border_loops = border.loops;
  t.pinched_vertices = border.pinched;
  t.extra_fans = border.extra_fans;
  uint32_t pieces = 0;
  pieces_of(F, pieces);
  t.pieces = pieces;
  return t;
}

// Vertices of the faces F over O farther than their mean edge from the
// triangles T over V (a hole the repair closed across a narrow part of the
// surface leaves its centre out there); with `inner_only`, vertices of faces
// at the border of F are not counted (they settle later).
size_t vertices_off_surface(const MatrixXf& O, const MatrixXu& F, const MatrixXf& V, const MatrixXu& T,
                            bool inner_only = false) {
  std::vector<remesh_tools::CrossVec> pos(static_cast<size_t>(O.cols()));
  for (Eigen::Index i = 0; i < O.cols(); ++i) pos[static_cast<size_t>(i)] = {O(0, i), O(1, i), O(2, i)};
  std::vector<remesh_tools::CrossFace> faces;
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    remesh_tools::CrossFace q{};
    for (int k = 0; k < 4; ++k) q[static_cast<size_t>(k)] = static_cast<int>(F(std::min<Eigen::Index>(k, F.rows() - 1), f));
    faces.push_back(q);
  }
  std::vector<remesh_tools::CrossVec> points(static_cast<size_t>(V.cols()));
  for (Eigen::Index i = 0; i < V.cols(); ++i) points[static_cast<size_t>(i)] = {V(0, i), V(1, i), V(2, i)};
  std::vector<std::array<int, 3>> triangles(static_cast<size_t>(T.cols()));
  for (Eigen::Index f = 0; f < T.cols(); ++f)
    triangles[static_cast<size_t>(f)] = {static_cast<int>(T(0, f)), static_cast<int>(T(1, f)), static_cast<int>(T(2, f))};
  return remesh_tools::vertices_off_surface(pos, faces, points, triangles, inner_only);
}

// Share of the area of the triangles T over V (each vertex standing for a
// third of its triangles) whose vertices lie within `radius` of the faces F
// over O (each sampled on a 5 x 5 grid); 1 without area.
double covered_share(const MatrixXf& O, const MatrixXu& F, const MatrixXf& V, const MatrixXu& T, float radius) {
  if (!(radius > 0)) return 1;
  NearPoints samples(radius);
  constexpr int kSteps = 4;
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    const Vector3f a = O.col(F(0, f)), b = O.col(F(1, f)), c = O.col(F(2, f));
    const Vector3f d = F.rows() == 4 ? Vector3f(O.col(F(3, f))) : c;
    for (int i = 0; i <= kSteps; ++i)
      for (int j = 0; j <= kSteps; ++j) {
        const float u = static_cast<float>(i) / kSteps, v = static_cast<float>(j) / kSteps;
        const Vector3f p = (1 - u) * (1 - v) * a + u * (1 - v) * b + u * v * c + (1 - u) * v * d;
        samples.add(p);
      }
  }
  std::vector<double> weight(static_cast<size_t>(V.cols()), 0.0);
  for (Eigen::Index f = 0; f < T.cols(); ++f) {
    const Vector3f p0 = V.col(T(0, f)), p1 = V.col(T(1, f)), p2 = V.col(T(2, f));
    const double area = 0.5 * static_cast<double>((p1 - p0).cross(p2 - p0).norm());
    for (int k = 0; k < 3; ++k) weight[T(k, f)] += area / 3;
  }
  double total = 0, covered = 0;
  for (Eigen::Index i = 0; i < V.cols(); ++i) {
    const double w = weight[static_cast<size_t>(i)];
    if (!(w > 0)) continue;
    total += w;
    if (samples.near(V.col(i))) covered += w;
  }
  return total > 0 ? covered / total : 1;
}

// Quads of the faces F over O stretched along one side: both sides of one
// opposite pair at least `least` times the mean edge of F long, and the quad
// less than a `ratio`-th as wide as it is long (its area over that length).
// Such a quad counts where a vertex of the triangles' points V within its
// length of its centre lies farther than `reach` mean edges from every face
// (a part thinner than the quads flattened into a pole or a bridge; a tip
// narrower than the quads pushed out into a pole keeps the input near it).
// Returns those quads and, over them, the longest such side in mean edges.
struct Stretched {
  size_t quads = 0;
  double longest = 0;
};

Stretched stretched_quads(const MatrixXf& O, const MatrixXu& F, const MatrixXf& V, float least, float ratio,
                          float reach) {
  Stretched out;
  if (F.rows() != 4 || F.cols() == 0) return out;
  auto corners = [&](Eigen::Index f) { return F(2, f) != F(3, f) ? 4 : 3; };
  double sum = 0;
  size_t edges = 0;
  for (Eigen::Index f = 0; f < F.cols(); ++f)
    for (int k = 0, n = corners(f); k < n; ++k) {
      sum += static_cast<double>((O.col(F(k, f)) - O.col(F((k + 1) % n, f))).norm());
      ++edges;
    }
  const float mean = static_cast<float>(sum / static_cast<double>(edges));
  if (!(mean > 0) || !std::isfinite(mean)) return out;
  struct Pole {
    Vector3f centre;
    float length;
  };
  std::vector<Pole> poles;
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    if (corners(f) != 4) continue;
    float side[4];
    for (int k = 0; k < 4; ++k) side[k] = (O.col(F(k, f)) - O.col(F((k + 1) % 4, f))).norm();
    const float length = std::max(std::min(side[0], side[2]), std::min(side[1], side[3]));
    if (!(length >= least * mean)) continue;
    const float area =
        0.5f * Vector3f(O.col(F(2, f)) - O.col(F(0, f))).cross(Vector3f(O.col(F(3, f)) - O.col(F(1, f)))).norm();
    if (!(area * ratio <= length * length)) continue;
    const Vector3f centre = 0.25f * (O.col(F(0, f)) + O.col(F(1, f)) + O.col(F(2, f)) + O.col(F(3, f)));
    poles.push_back({centre, length});
  }
  if (poles.empty()) return out;
  // Every face sampled about half a mean edge apart.
  NearPoints samples(reach * mean);
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    const Vector3f a = O.col(F(0, f)), b = O.col(F(1, f)), c = O.col(F(2, f)), d = O.col(F(3, f));
    const float ab = std::max((b - a).norm(), (c - d).norm()), ad = std::max((d - a).norm(), (c - b).norm());
    const int nu = static_cast<int>(std::clamp(std::ceil(2 * ab / mean), 1.0f, 64.0f));
    const int nv = static_cast<int>(std::clamp(std::ceil(2 * ad / mean), 1.0f, 64.0f));
    for (int i = 0; i <= nu; ++i)
      for (int j = 0; j <= nv; ++j) {
        const float u = static_cast<float>(i) / static_cast<float>(nu), v = static_cast<float>(j) / static_cast<float>(nv);
        samples.add((1 - u) * (1 - v) * a + u * (1 - v) * b + u * v * c + (1 - u) * v * d);
      }
  }
  for (const Pole& p : poles) {
    bool far = false;
    for (Eigen::Index i = 0; i < V.cols() && !far; ++i)
      far = (Vector3f(V.col(i)) - p.centre).squaredNorm() <= p.length * p.length && !samples.near(V.col(i));
    if (!far) continue;
    ++out.quads;
    out.longest = std::max(out.longest, static_cast<double>(p.length / mean));
  }
  return out;
}

// Why the triangles F over nV vertices cannot be given one orientation
// (empty when they can): neighbouring triangles that run the same way along
// their shared edge (edges of other than two triangles aside), and whether
// flipping some of them would mend that (the surface is orientable) or not
// (a Moebius strip).
std::string orientation_problem(const MatrixXu& F, Eigen::Index nV) {
  struct Use {
    uint64_t key;
    uint32_t face;
    bool forward;
  };
  std::vector<Use> uses;
  uses.reserve(static_cast<size_t>(F.size()));
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    if (F(0, f) >= nV || F(1, f) >= nV || F(2, f) >= nV) continue;
    for (int k = 0; k < 3; ++k) {
      const uint64_t a = F(k, f), b = F((k + 1) % 3, f);
      if (a == b) continue;
      uses.push_back({(std::min(a, b) << 32) | std::max(a, b), static_cast<uint32_t>(f), a < b});
    }
  }
  std::sort(uses.begin(), uses.end(), [](const Use& x, const Use& y) {
    return x.key != y.key ? x.key < y.key : x.face < y.face;
  });
  // Union-find over the triangles with the parity of a flip to the root
  // (union by size).
  std::vector<uint32_t> parent(static_cast<size_t>(F.cols())), size(parent.size(), 1);
  std::vector<uint8_t> flip(parent.size(), 0);
  for (uint32_t f = 0; f < parent.size(); ++f) parent[f] = f;
  auto root = [&](uint32_t f, uint8_t& parity) {
    parity = 0;
    uint32_t r = f;
    while (parent[r] != r) {
      parity ^= flip[r];
      r = parent[r];
    }
    return r;
  };
  size_t same = 0;
  bool orientable = true;
  std::string example;
  for (size_t i = 0; i < uses.size();) {
    size_t j = i;
    while (j < uses.size() && uses[j].key == uses[i].key) ++j;
    if (j - i == 2) {
      const uint8_t differ = uses[i].forward == uses[i + 1].forward ? 1 : 0;
      if (differ && same++ == 0)
        example = "triangles " + std::to_string(uses[i].face) + " and " + std::to_string(uses[i + 1].face) +
                  " along edge " + std::to_string(uses[i].key >> 32) + "-" + std::to_string(uses[i].key & 0xffffffffu);
      uint8_t pa = 0, pb = 0;
      const uint32_t ra = root(uses[i].face, pa), rb = root(uses[i + 1].face, pb);
      if (ra != rb) {
        // The smaller tree goes under the larger: paths stay short.
        const uint32_t low = size[ra] < size[rb] ? ra : rb, high = low == ra ? rb : ra;
        parent[low] = high;
        size[high] += size[low];
        flip[low] = pa ^ pb ^ differ;
      } else if ((pa ^ pb) != differ) {
        orientable = false;
      }
    }
    i = j;
  }
  if (same == 0) return std::string();
  if (!orientable)
    return "the input is not orientable (like a Moebius strip): its faces cannot all face one side; " +
           std::to_string(same) + " edges where neighbouring triangles run the same way (" + example + ")";
  return "the input's faces are inconsistently oriented: " + std::to_string(same) +
         " edges where neighbouring triangles run the same way (" + example + "); orient them consistently first";
}

// Piece of each face (faces joined through shared vertices); `count` is the
// number of pieces.
std::vector<uint32_t> pieces_of(const MatrixXu& F, uint32_t& count) {
  const uint32_t n = F.size() > 0 ? F.maxCoeff() + 1 : 0;
  std::vector<uint32_t> parent(n);
  for (uint32_t v = 0; v < n; ++v) parent[v] = v;
  auto root = [&](uint32_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (Eigen::Index f = 0; f < F.cols(); ++f)
    for (Eigen::Index k = 1; k < F.rows(); ++k) {
      const uint32_t a = root(F(0, f)), b = root(F(k, f));
      if (a != b) parent[a] = b;
    }
  std::vector<uint32_t> number(n, INVALID);
  std::vector<uint32_t> piece(static_cast<size_t>(F.cols()));
  count = 0;
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    uint32_t& p = number[root(F(0, f))];
    if (p == INVALID) p = count++;
    piece[static_cast<size_t>(f)] = p;
  }
  return piece;
}

// A candidate join of a small piece: its face `own` to face `other` of the
// rest, their centres `d2` apart (squared).
struct SmallPieceJoinPair {
  float d2;
  Eigen::Index own, other;
  bool operator<(const SmallPieceJoinPair& o) const {
    return d2 < o.d2 || (d2 == o.d2 && (own < o.own || (own == o.own && other < o.other)));
  }
};

// The state the joining of small pieces shares between its steps: the mesh
// and, for the piece joined in the current round, the pieces, the faces of
// the rest that fit bucketed by their centres and the faces as the crossing
// check sees them.
struct SmallPieceJoiner {
  using Cell = std::array<int64_t, 3>;
  using Tube = std::vector<std::array<uint32_t, 4>>;

  MatrixXu& F;
  MatrixXf& Nf;
  MatrixXf& O;
  const uint32_t keep;
  const double share;
  const float scale;
  std::vector<uint32_t> piece;
  uint32_t smallest = 0;
  int own = 4;
  std::map<Cell, std::vector<Eigen::Index>> grid;
  std::vector<remesh_tools::CrossVec> pos;
  std::vector<remesh_tools::CrossFace> faces;
  std::vector<remesh_tools::crossing_detail::Box> boxes;
  std::vector<remesh_tools::CrossFace> all;

  int corners(Eigen::Index f) const { return F(2, f) != F(3, f) ? 4 : 3; }
  Vector3f centre(Eigen::Index f) const {
    Vector3f c = Vector3f::Zero();
    const int n = corners(f);
    for (int k = 0; k < n; ++k) c += O.col(F(k, f));
    return Vector3f(c / static_cast<float>(n));
  }
  Vector3f normal(Eigen::Index f) const {
    const Vector3f n = Vector3f(O.col(F(2, f)) - O.col(F(0, f))).cross(Vector3f(O.col(F(3, f)) - O.col(F(1, f))));
    return n.squaredNorm() > 0 ? Vector3f(n.normalized()) : n;
  }
  Cell cell(const Vector3f& p) const {
    const float cellSize = 2 * scale;
    return Cell{static_cast<int64_t>(std::floor(p.x() / cellSize)), static_cast<int64_t>(std::floor(p.y() / cellSize)),
                static_cast<int64_t>(std::floor(p.z() / cellSize))};
  }

  // The smallest piece, when there are more than `keep` and it is small by
  // its faces or by its area (a thin part cut off from a run with shorter
  // edges there has more faces for its area); false when none is left.
  bool find_smallest_piece() {
    uint32_t count = 0;
    piece = pieces_of(F, count);
    if (count <= keep) return false;
    std::vector<size_t> size(count, 0), quads(count, 0);
    std::vector<double> area(count, 0.0);
    double totalArea = 0;
    for (Eigen::Index f = 0; f < F.cols(); ++f) {
      ++size[piece[static_cast<size_t>(f)]];
      quads[piece[static_cast<size_t>(f)]] += corners(f) == 4 ? 1 : 0;
      const double a = 0.5 * static_cast<double>(Vector3f(O.col(F(2, f)) - O.col(F(0, f)))
                                                     .cross(Vector3f(O.col(F(3, f)) - O.col(F(1, f))))
                                                     .norm());
      if (!std::isfinite(a)) continue;
      area[piece[static_cast<size_t>(f)]] += a;
      totalArea += a;
    }
    smallest = static_cast<uint32_t>(std::min_element(size.begin(), size.end()) - size.begin());
    if (static_cast<double>(size[smallest]) > share * static_cast<double>(F.cols()) &&
        !(area[smallest] <= share * totalArea))
      return false;
    // The piece joins through its quads, or its triangles when it has none.
    own = quads[smallest] > 0 ? 4 : 3;
    return true;
  }

  // Faces outside the piece that fit, bucketed by their centres; the faces
  // and the boxes of the present faces for the crossing check (found once
  // per piece, not per candidate).
  void index_faces() {
    grid.clear();
    for (Eigen::Index f = 0; f < F.cols(); ++f)
      if (piece[static_cast<size_t>(f)] != smallest && corners(f) >= own) grid[cell(centre(f))].push_back(f);
    pos = cross_points(O);
    faces = cross_faces(F);
    boxes.assign(faces.size(), remesh_tools::crossing_detail::Box{});
    for (size_t f = 0; f < faces.size(); ++f) boxes[f] = remesh_tools::crossing_detail::face_box(pos, faces[f], 0);
    all = faces;
  }

  // Whether faces `added` (over `at`, the positions with any new ones)
  // cross each other or a face that stays (not `gone`).
  bool added_cross(const std::vector<remesh_tools::CrossVec>& at, const Tube& added, const std::vector<char>& gone) {
    all.resize(faces.size());
    boxes.resize(faces.size());
    for (const auto& t : added) {
      all.push_back({static_cast<int>(t[0]), static_cast<int>(t[1]), static_cast<int>(t[2]), static_cast<int>(t[3])});
      boxes.push_back(remesh_tools::crossing_detail::face_box(at, all.back(), 0));
    }
    for (size_t i = faces.size(); i < all.size(); ++i)
      for (size_t g = 0; g <= i; ++g) {
        if (g < faces.size() && gone[g]) continue;
        if (!remesh_tools::crossing_detail::boxes_touch(boxes[i], boxes[g])) continue;
        if (remesh_tools::crossing_detail::faces_cross(at, all, i, g)) return true;
      }
    return false;
  }

  // Replaces the faces marked in `gone` by `added` (new vertices `extra`).
  void replace(const std::vector<char>& gone, const Tube& added, const std::vector<Vector3f>& extra) {
    const Eigen::Index oldVertices = O.cols();
    O.conservativeResize(3, oldVertices + static_cast<Eigen::Index>(extra.size()));
    for (size_t k = 0; k < extra.size(); ++k) O.col(oldVertices + static_cast<Eigen::Index>(k)) = extra[k];
    Eigen::Index kept = 0;
    for (Eigen::Index f = 0; f < F.cols(); ++f) {
      if (gone[static_cast<size_t>(f)]) continue;
      F.col(kept) = F.col(f);
      Nf.col(kept) = Nf.col(f);
      ++kept;
    }
    F.conservativeResize(4, kept + static_cast<Eigen::Index>(added.size()));
    Nf.conservativeResize(3, F.cols());
    for (size_t k = 0; k < added.size(); ++k) {
      const Eigen::Index f = kept + static_cast<Eigen::Index>(k);
      F.col(f) << added[k][0], added[k][1], added[k][2], added[k][3];
      Nf.col(f) = normal(f);
    }
  }

  // A piece that crosses itself (a tip narrower than the quads crumpled
  // into a few faces) would keep its crossings when joined: a quad of the
  // rest that it lies in front of is pushed out to its farthest vertex
  // instead (four side quads and a small top quad there), so the tip
  // keeps its length. The nearest such quad whose new faces cross nothing
  // is taken; false without one (the piece is then joined as any other).
  bool push_out_to_tip() {
    std::vector<remesh_tools::CrossFace> own_faces;
    std::vector<char> gone(faces.size(), 0);
    for (Eigen::Index f = 0; f < F.cols(); ++f)
      if (piece[static_cast<size_t>(f)] == smallest) {
        own_faces.push_back(faces[static_cast<size_t>(f)]);
        gone[static_cast<size_t>(f)] = 1;
      }
    if (remesh_tools::find_crossing_faces(pos, own_faces).empty()) return false;
    Vector3f middle = Vector3f::Zero();
    std::set<uint32_t> tipVertices;
    for (const remesh_tools::CrossFace& f : own_faces)
      for (int v : f) tipVertices.insert(static_cast<uint32_t>(v));
    for (uint32_t v : tipVertices) middle += O.col(v);
    middle /= static_cast<float>(tipVertices.size());
    std::vector<std::pair<float, Eigen::Index>> bases;
    for (Eigen::Index g = 0; g < F.cols(); ++g) {
      if (piece[static_cast<size_t>(g)] == smallest || corners(g) != 4) continue;
      const Vector3f d = middle - centre(g);
      if (d.dot(normal(g)) > 0) bases.emplace_back(d.squaredNorm(), g);
    }
    const size_t n = std::min<size_t>(bases.size(), 24);
    std::partial_sort(bases.begin(), bases.begin() + static_cast<std::ptrdiff_t>(n), bases.end());
    for (size_t b = 0; b < n; ++b) {
      const Eigen::Index g = bases[b].second;
      const Vector3f c = centre(g);
      uint32_t tip = *tipVertices.begin();
      for (uint32_t v : tipVertices)
        if ((O.col(v) - c).squaredNorm() > (O.col(tip) - c).squaredNorm()) tip = v;
      const Vector3f far = O.col(tip);
      std::vector<Vector3f> top;
      std::vector<remesh_tools::CrossVec> at = pos;
      for (int k = 0; k < 4; ++k) {
        top.push_back(far + 0.25f * (Vector3f(O.col(F(k, g))) - c));
        at.push_back({top.back()[0], top.back()[1], top.back()[2]});
      }
      const uint32_t first = static_cast<uint32_t>(O.cols());
      Tube added{{first, first + 1, first + 2, first + 3}};
      for (uint32_t k = 0; k < 4; ++k) added.push_back({F(k, g), F((k + 1) % 4, g), first + (k + 1) % 4, first + k});
      std::vector<char> without = gone;
      without[static_cast<size_t>(g)] = 1;
      if (added_cross(at, added, without)) continue;
      replace(without, added, top);
      return true;
    }
    return false;
  }

  // Candidate joins, nearest first: pairs facing each other, then the
  // others (at most 24 of each kind).
  std::vector<SmallPieceJoinPair> candidate_joins() const {
    std::vector<SmallPieceJoinPair> facing, others;
    for (Eigen::Index f = 0; f < F.cols(); ++f) {
      if (piece[static_cast<size_t>(f)] != smallest || corners(f) != own) continue;
      const Vector3f c = centre(f), n = normal(f);
      const Cell k = cell(c);
      visit_near_cells(grid, k, [&](Eigen::Index g) {
        const Vector3f d = centre(g) - c;
        (d.dot(n) > 0 && d.dot(normal(g)) < 0 ? facing : others).push_back(SmallPieceJoinPair{d.squaredNorm(), f, g});
      });
    }
    constexpr size_t kCandidates = 24;
    for (std::vector<SmallPieceJoinPair>* list : {&facing, &others}) {
      const size_t n = std::min(list->size(), kCandidates);
      std::partial_sort(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(n), list->end());
      list->resize(n);
    }
    std::vector<SmallPieceJoinPair> candidates = facing;
    candidates.insert(candidates.end(), others.begin(), others.end());
    return candidates;
  }

  // The tube runs a_i -> a_i+1 as the removed face of the piece did and
  // c_k+1 -> c_k, with c_k = b_(s-k), as the other removed face did; where
  // the other face has a corner more, the last side of the tube is a quad
  // and a triangle.
  Tube tube_of(Eigen::Index ownFace, Eigen::Index otherFace) const {
    const int m = corners(ownFace), n = corners(otherFace);
    uint32_t A[4], B[4];
    for (int k = 0; k < 4; ++k) {
      A[k] = F(k, ownFace);
      B[k] = F(k, otherFace);
    }
    int s = 0;
    float fit = std::numeric_limits<float>::infinity();
    for (int t = 0; t < n; ++t) {
      float sum = 0;
      for (int k = 0; k < m; ++k) sum += (O.col(A[k]) - O.col(B[(t + 2 * n - k) % n])).squaredNorm();
      if (sum < fit) {
        fit = sum;
        s = t;
      }
    }
    auto c = [&](int k) { return B[(s + 2 * n - k) % n]; };
    Tube tube;
    for (int i = 0; i + 1 < m; ++i) tube.push_back({A[i], A[i + 1], c(i + 1), c(i)});
    if (n == m) {
      tube.push_back({A[m - 1], A[0], c(0), c(m - 1)});
    } else {
      tube.push_back({A[m - 1], A[0], c(0), c(m)});
      tube.push_back({A[m - 1], c(m), c(m - 1), c(m - 1)});
    }
    return tube;
  }

  // Joins by the first candidate whose tube crosses neither itself nor a
  // face that stays (a tube through the surface would make crossing faces),
  // else by the nearest (counted in `crossing`).
  void join_by_tube(const std::vector<SmallPieceJoinPair>& candidates, uint32_t* crossing) {
    auto tube_crosses = [&](const SmallPieceJoinPair& j, const Tube& tube) {
      std::vector<char> without(faces.size(), 0);
      without[static_cast<size_t>(j.own)] = without[static_cast<size_t>(j.other)] = 1;
      return added_cross(pos, tube, without);
    };
    const SmallPieceJoinPair* chosen = nullptr;
    Tube tube;
    for (const SmallPieceJoinPair& j : candidates) {
      Tube t = tube_of(j.own, j.other);
      if (!tube_crosses(j, t)) {
        chosen = &j;
        tube = std::move(t);
        break;
      }
    }
    if (chosen == nullptr) {
      ++*crossing;
      chosen = &candidates.front();
      tube = tube_of(chosen->own, chosen->other);
    }
    const Eigen::Index bestOwn = chosen->own, bestOther = chosen->other;
    std::vector<Eigen::Index> keepFaces;
    keepFaces.reserve(static_cast<size_t>(F.cols()));
    for (Eigen::Index f = 0; f < F.cols(); ++f)
      if (f != bestOwn && f != bestOther) keepFaces.push_back(f);
    MatrixXu G(4, static_cast<Eigen::Index>(keepFaces.size() + tube.size()));
    MatrixXf M(3, G.cols());
    for (size_t i = 0; i < keepFaces.size(); ++i) {
      G.col(static_cast<Eigen::Index>(i)) = F.col(keepFaces[i]);
      M.col(static_cast<Eigen::Index>(i)) = Nf.col(keepFaces[i]);
    }
    F.swap(G);
    Nf.swap(M);
    for (size_t i = 0; i < tube.size(); ++i) {
      const Eigen::Index f = static_cast<Eigen::Index>(keepFaces.size() + i);
      F.col(f) << tube[i][0], tube[i][1], tube[i][2], tube[i][3];
      Nf.col(f) = normal(f);
    }
  }

  // The vertices no face uses (those of pieces replaced by a pushed-out
  // quad) go.
  void drop_unused_vertices() {
    std::vector<uint32_t> index(static_cast<size_t>(O.cols()), INVALID);
    for (Eigen::Index i = 0; i < F.size(); ++i) index[F.data()[i]] = 0;
    uint32_t used = 0;
    for (uint32_t& i : index)
      if (i != INVALID) i = used++;
    MatrixXf P(3, used);
    for (Eigen::Index v = 0; v < O.cols(); ++v)
      if (index[static_cast<size_t>(v)] != INVALID) P.col(index[static_cast<size_t>(v)]) = O.col(v);
    for (Eigen::Index i = 0; i < F.size(); ++i) F.data()[i] = index[F.data()[i]];
    O.swap(P);
  }
};

// Joins each piece of the faces beyond the `keep` largest, when it holds at
// most `share` of the faces, to the rest by a short tube: the face of the
// piece and the face outside it with the nearest centres (among centres in
// neighbouring cells of twice the edge length, facing each other where such
// a pair exists) are removed and their corners joined by quads. A piece with
// quads is joined through a quad to a quad (four quads); a piece of
// triangles only (a repeated last corner; quad-dominant output) through a
// triangle to a triangle (three quads) or to a quad (three quads and a
// triangle). Each join keeps the Euler characteristic of the two closed
// pieces together and makes one piece of them. Of the nearest 24 pairs
// facing each other, then the nearest 24 others, the first whose tube
// crosses no face is taken; when every one crosses, the nearest pair (the
// crossing check after the untangling decides about it; `crossing` counts
// such joins). A piece whose faces cross each other (a tip narrower than
// the quads, crumpled into a few faces) goes where a quad of the rest can
// be pushed out to its tip instead (the vertices only it used go too);
// `pushed` counts them. Returns the number of pieces joined.
uint32_t join_small_pieces(MatrixXu& F, MatrixXf& Nf, MatrixXf& O, uint32_t keep, double share, float scale,
                           uint32_t* crossing, uint32_t* pushed) {
  uint32_t joined = 0;
  *crossing = 0;
  *pushed = 0;
  SmallPieceJoiner joiner{F, Nf, O, keep, share, scale, {}, 0, 4, {}, {}, {}, {}, {}};
  while (joiner.find_smallest_piece()) {
    joiner.index_faces();
    if (joiner.push_out_to_tip()) {
      ++*pushed;
      continue;
    }
    const std::vector<SmallPieceJoinPair> candidates = joiner.candidate_joins();
    if (candidates.empty()) break;  // nothing within reach
    joiner.join_by_tube(candidates, crossing);
    ++joined;
  }
  if (*pushed > 0) joiner.drop_unused_vertices();
  return joined;
}

// The repeated runs of one extraction reached their limit.
class RunsSpent : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Forwards stop requests only: the progress of a repeated run would go back.
class StopOnly : public Retopologizer::UpdateCallback {
 public:
  explicit StopOnly(Retopologizer::UpdateCallback* callback) : _callback(callback) {}
  void update_progress(double) override {}
  bool interrupt_requested() override { return _callback != nullptr && _callback->interrupt_requested(); }

 private:
  Retopologizer::UpdateCallback* _callback;
};

// Crease edges of a triangle mesh: edges whose two faces meet at more than
// `degrees` (the test of the crease normals), each once as a pair of
// vertices. Faces without area make no crease.
std::vector<std::pair<int, int>> crease_edges(const MatrixXu& F, const MatrixXf& V, const VectorXu& E2E,
                                              double degrees) {
  std::vector<std::pair<int, int>> edges;
  if (!(degrees >= 0)) return edges;
  const float t = static_cast<float>(std::cos(degrees * 3.141592653589793 / 180.0));
  auto normal = [&](uint32_t f) {
    const Vector3f p0 = V.col(F(0, f)), p1 = V.col(F(1, f)), p2 = V.col(F(2, f));
    const Vector3f n = (p1 - p0).cross(p2 - p0);
    const float l = n.norm();
    return l > 0 ? Vector3f(n / l) : Vector3f::Zero();
  };
  for (uint32_t e = 0; e < static_cast<uint32_t>(E2E.size()); ++e) {
    const uint32_t o = E2E[e];
    if (o == INVALID || o < e) continue;
    const Vector3f a = normal(e / 3), b = normal(o / 3);
    if (a.isZero() || b.isZero() || a.dot(b) >= t) continue;
    edges.emplace_back(static_cast<int>(F(e % 3, e / 3)), static_cast<int>(F((e + 1) % 3, e / 3)));
  }
  return edges;
}

}  // namespace

struct Retopologizer::Private {
  // The input as given, and as worked on: divided by the largest power of
  // two not above half the largest side of its bounding box (`unit`, in the
  // caller's unit: the floats of the input scaled exactly, in any unit
  // without overflow or underflow; a part farther from the origin than 16
  // times its half side is moved to its centre first), or with `grid`
  // moved and scaled into
  // the box -1..1 around its centre (`unit` that half side) and rounded to
  // a grid of 2^-22, so that the same model in another unit or place gives
  // the same floats and the same quads.
  Eigen::Matrix<double, 3, Eigen::Dynamic> input;
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  double unit = 1;
  bool grid = false;
  MatrixXf V;
  MatrixXi F;
  std::vector<float> vertexScales;  // empty: one edge length everywhere
  MeshStats stats;
  UpdateCallback* callback = nullptr;
  double scale = 0;
  bool extrinsic = true, deterministic = false, alignToBoundaries = false;
  int smoothIterations = 2;
  MultiResolutionHierarchy mRes;
  std::set<uint32_t> creases;
  std::unique_ptr<BVH> bvh;
  std::map<uint32_t, Vector2i> posSingularities;
  MatrixXf O_extr, N_extr, Nf_extr;
  MatrixXu F_extr;
  bool preprocessed = false;
  std::size_t memoryLimit = 0;
  bool openTips = true;
  uint64_t fieldStream = 0;  // of the random start of the fields (0: the default)
  bool thinRetries = false;
  bool openSurfaceCheck = true;
  bool pinholesClosed = false;
  // Whether the faces as handed out must leave out no part of the input
  // whatever the open-surface check says: a closed input (its pinholes
  // closed or none).
  bool lost_parts_checked() const { return pinholesClosed || topology_of(mRes.faces).border_loops == 0; }
  // What the last extract's runs did to the face count (empty: nothing).
  std::string countReason;
  bool failCrossing = true;
  // The time budget of an extraction's repeated runs: the caller's, or
  // one from the public preprocess on (the first run sets it).
  std::shared_ptr<remesh_tools::RetryBudget> budget, givenBudget;
  // What a repeated run at a finer resolution needs: the crease angle and
  // the constraints of the last optimisation with the points they sit on.
  double creaseAngle = -1;
  std::vector<VertexConstraint> constraints;
  std::vector<Vector3f> constraintPoints;
  int finerRuns = 0;  // of the last extract
  // The length the last extract kept only where the input is thin (0: none).
  double thinKeptScale = 0;
  // Crease lines hold the field (true after a preprocess; an extract that
  // loses the topology with them held runs again with them free), and
  // whether the last optimisation held any.
  bool holdCreases = true, creasesHeld = false;

  bool extract_once(bool pure_quad, UpdateCallback* callback);
  remesh_tools::ResultFaults handed_out_faults(bool diagonals, unsigned parts) const;
  void handed_out_turned(remesh_tools::ResultFaults& found) const;
  void handed_out_arrays(std::vector<remesh_tools::CrossVec>& pos, std::vector<remesh_tools::CrossFace>& faces,
                         std::vector<remesh_tools::CrossVec>& points) const;
  remesh_tools::ResultFaults remedy_turned_faces(const remesh_tools::ResultFaults& found, bool diagonals,
                                                 unsigned parts, const std::vector<std::pair<int, int>>& creased,
                                                 bool triangles);
  remesh_tools::ResultFaults remedy_pleats(const remesh_tools::ResultFaults& found, bool diagonals, unsigned parts,
                                           const std::vector<std::pair<int, int>>& creased);
  std::vector<char> held_vertices(const std::vector<std::pair<int, int>>& creased) const;
  // The faces as handed out as the shared remedies take them: positions,
  // faces, the input's points, the vertices held and the hand-out rounding.
  struct RemedyInput {
    std::vector<remesh_tools::CrossVec> pos, points;
    std::vector<remesh_tools::CrossFace> faces;
    std::vector<char> held;
    remesh_tools::HandOut hand_out;
  };
  bool remedy_input(const std::vector<std::pair<int, int>>& creased, RemedyInput& in) const;
  void take_remedied(const std::vector<remesh_tools::CrossVec>& pos, const std::vector<int>* from,
                     const std::vector<int>* face_from, const std::vector<remesh_tools::CrossFace>& faces);
  void snap_to_creases();
  void fit_unit_box();
  std::string float_place_problem(double boxEdge) const;
  Vector3f to_box(const Eigen::Vector3d& p) const;
  Point3 from_box(const Vector3f& q) const {
    const Eigen::Vector3d p = centre + unit * q.cast<double>();
    return {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())};
  }
  std::vector<VertexConstraint> constraints_on_current_mesh(uint32_t inputVertices) const;
  std::string count_reason_of(double firstScale, const std::vector<float>& callerScales) const;
  struct ExtractRuns;
};

Retopologizer::Retopologizer() : d(new Private) {}

Retopologizer::~Retopologizer() { delete d; }

bool Retopologizer::set_num_vertices(int n) {
  if (n < 1) return false;
  d->input.resize(3, n);
  d->V.resize(3, n);
  d->vertexScales.clear();
  return true;
}

bool Retopologizer::set_vertex_scales(const std::vector<float>& factors) {
  if (!factors.empty() && static_cast<Eigen::Index>(factors.size()) != d->V.cols()) return false;
  for (float f : factors)
    if (!(f > 0) || !std::isfinite(f)) return false;
  d->vertexScales = factors;
  return true;
}

bool Retopologizer::set_vertex(int i, double x, double y, double z) {
  if (i < 0 || i >= d->input.cols()) return false;
  d->input.col(i) << x, y, z;
  return true;
}

bool Retopologizer::set_num_faces(int n) {
  if (n < 1) return false;
  d->F.resize(3, n);
  return true;
}

bool Retopologizer::set_face(int i, int a, int b, int c) {
  if (i < 0 || i >= d->F.cols()) return false;
  d->F.col(i) << a, b, c;
  return true;
}

double Retopologizer::target_edge_length() const { return d->scale * d->unit; }

int Retopologizer::finer_runs() const { return d->finerRuns; }

void Retopologizer::set_memory_limit(std::size_t bytes) { d->memoryLimit = bytes; }

void Retopologizer::set_tip_opening(bool on) { d->openTips = on; }
void Retopologizer::set_open_surface_check(bool on) { d->openSurfaceCheck = on; }
void Retopologizer::set_pinholes_closed(bool on) { d->pinholesClosed = on; }
std::string Retopologizer::count_reason() const { return d->countReason; }
void Retopologizer::set_unit_grid(bool on) { d->grid = on; }
void Retopologizer::set_crossing_failure(bool on) { d->failCrossing = on; }
void Retopologizer::set_thin_part_retries(bool on) { d->thinRetries = on; }
void Retopologizer::set_retry_budget(std::shared_ptr<remesh_tools::RetryBudget> budget) {
  d->givenBudget = std::move(budget);
}

// The unit (and with `grid` the centre) of the input's box and the input
// moved into it. Refuses coordinates that are not finite as floats (the
// output could not hold them).
void Retopologizer::Private::fit_unit_box() {
  if (input.size() == 0 || F.size() == 0) throw std::runtime_error("Retopologizer: no input mesh");
  for (Eigen::Index i = 0; i < input.size(); ++i)
    if (!std::isfinite(static_cast<float>(input.data()[i])))
      throw std::runtime_error("Retopologizer: the input has non-finite vertex coordinates");
  const Eigen::Vector3d lo = input.rowwise().minCoeff(), hi = input.rowwise().maxCoeff();
  unit = (0.5 * hi - 0.5 * lo).maxCoeff();
  // A part far from the origin for its size is worked on around its
  // centre: floats out there are too coarse for its edges (a midpoint would
  // round onto an end). The input's own floats still come back unchanged.
  constexpr double kFarSizes = 16;
  const Eigen::Vector3d middle = 0.5 * lo + 0.5 * hi;
  centre = grid || middle.cwiseAbs().maxCoeff() > kFarSizes * unit ? middle : Eigen::Vector3d::Zero();
  if (!(unit > 0) || !std::isfinite(unit)) unit = 1;  // a single point: no area, refused later
  if (!grid) unit = std::ldexp(1.0, std::ilogb(unit));
  V.resize(3, input.cols());
  for (Eigen::Index i = 0; i < input.cols(); ++i) V.col(i) = to_box(input.col(i));
}

// Whether quads of `boxEdge` (in the box's unit) fit between the floats
// handed out where the input lies (remesh_tools::float_place_problem).
std::string Retopologizer::Private::float_place_problem(double boxEdge) const {
  const Eigen::Vector3d lo = input.rowwise().minCoeff(), hi = input.rowwise().maxCoeff();
  const double area = stats.mSurfaceArea * unit * unit;
  return remesh_tools::float_place_problem({lo.x(), lo.y(), lo.z()}, {hi.x(), hi.y(), hi.z()}, boxEdge * unit, area);
}

Vector3f Retopologizer::Private::to_box(const Eigen::Vector3d& p) const {
  // The same model in another unit normalises to coordinates that differ in
  // their last bits, which the optimisation grows into other quads: on a
  // grid of 2^-22 of the box (exact in floats) they are equal but where one
  // lies within a few bits of a rounding boundary. The boundaries sit 0.15
  // of a step below the grid points, where no coordinate with few bits
  // (integers, dyadic fractions) lies.
  constexpr double kGrid = 4194304.0;  // 2^22
  constexpr double kOffset = 0.15;
  Vector3f q;
  if (!grid) {
    for (int k = 0; k < 3; ++k) q[k] = static_cast<float>((p[k] - centre[k]) / unit);
    return q;
  }
  for (int k = 0; k < 3; ++k)
    q[k] = static_cast<float>(std::floor((p[k] - centre[k]) / unit * kGrid + kOffset) / kGrid);
  return q;
}

bool Retopologizer::preprocess(double target_edge_length, int target_face_count, int target_vertex_count,
                               double crease_angle, bool extrinsic, bool align_to_boundaries,
                               int smoothing_iterations, bool deterministic, UpdateCallback* callback,
                               std::vector<Point3>& out_vertices, std::vector<int>& out_faces) {
  d->preprocessed = false;
  d->budget = d->givenBudget ? d->givenBudget : std::make_shared<remesh_tools::RetryBudget>();
  d->fit_unit_box();
  const bool done = preprocess_in_box(target_edge_length > 0 ? target_edge_length / d->unit : target_edge_length,
                                      target_face_count, target_vertex_count, crease_angle, extrinsic,
                                      align_to_boundaries, smoothing_iterations, deterministic, callback, out_vertices,
                                      out_faces);
  for (Point3& p : out_vertices) p = d->from_box(Vector3f(p[0], p[1], p[2]));
  return done;
}

bool Retopologizer::preprocess_in_box(double target_edge_length, int target_face_count, int target_vertex_count,
                                      double crease_angle, bool extrinsic, bool align_to_boundaries,
                                      int smoothing_iterations, bool deterministic, UpdateCallback* callback,
                                      std::vector<Point3>& out_vertices, std::vector<int>& out_faces) {
  d->extrinsic = extrinsic;
  d->deterministic = deterministic;
  d->alignToBoundaries = align_to_boundaries;
  d->smoothIterations = smoothing_iterations;
  d->callback = callback;
  d->creaseAngle = crease_angle;
  d->holdCreases = true;
  // Nothing of an earlier mesh survives a new preprocessing.
  d->preprocessed = false;
  d->bvh.reset();
  d->creases.clear();
  d->posSingularities.clear();

  if (d->V.size() == 0 || d->F.size() == 0) throw std::runtime_error("Retopologizer: no input mesh");
  if (!d->V.allFinite()) throw std::runtime_error("Retopologizer: the input has non-finite vertex coordinates");
  if (const std::string problem = orientation_problem(d->F.cast<uint32_t>(), d->V.cols()); !problem.empty())
    throw std::runtime_error("Retopologizer: " + problem + ".");

  // compute_target_scale
  MatrixXu F = d->F.cast<uint32_t>();  // negative indices become out-of-range values
  d->stats = compute_mesh_stats(F, d->V, deterministic);
  if (target_edge_length < 0 && target_vertex_count < 0 && target_face_count < 0)
    target_vertex_count = static_cast<int>(d->V.cols() / 16);
  // Local factors: a count target spreads over the area each face takes at
  // its factor, and the mesh is subdivided for the shortest local length.
  const bool local = !d->vertexScales.empty() && static_cast<Eigen::Index>(d->vertexScales.size()) == d->V.cols();
  double scaledArea = d->stats.mSurfaceArea;
  float smallestFactor = 1.0f;
  if (local) {
    smallestFactor = *std::min_element(d->vertexScales.begin(), d->vertexScales.end());
    scaledArea = 0;
    for (Eigen::Index f = 0; f < F.cols(); ++f) {
      if (F(0, f) >= d->V.cols() || F(1, f) >= d->V.cols() || F(2, f) >= d->V.cols()) continue;
      const Vector3f p0 = d->V.col(F(0, f)), p1 = d->V.col(F(1, f)), p2 = d->V.col(F(2, f));
      const double s = (static_cast<double>(d->vertexScales[F(0, f)]) + d->vertexScales[F(1, f)] +
                        d->vertexScales[F(2, f)]) / 3.0;
      scaledArea += 0.5 * static_cast<double>((p1 - p0).cross(p2 - p0).norm()) / (s * s);
    }
  }
  double scale = target_edge_length;
  if (!(scale > 0)) {
    double divisor = 0;
    if (target_face_count > 0)
      divisor = target_face_count;
    else if (target_vertex_count > 0)
      divisor = target_vertex_count;
    if (divisor > 0)
      scale = local ? std::sqrt(scaledArea / divisor)
                    : static_cast<double>(std::sqrt(static_cast<float>(d->stats.mSurfaceArea / divisor)));
  }
  if (!(scale > 0) || !std::isfinite(scale))
    throw std::runtime_error("Retopologizer: cannot choose a positive target edge length (mesh without area?)");
  d->scale = scale;

  // run_preprocessing
  if (callback) callback->update_progress(0.0);
  const float edgeLength = static_cast<float>(scale);
  const float finestLength = local ? edgeLength * smallestFactor : edgeLength;
  const MeshStats& stats = d->stats;
  const bool subdivide =
      2 * stats.mMaximumEdgeLength > finestLength || stats.mMaximumEdgeLength > 2 * stats.mAverageEdgeLength;
  const float maxLength = std::min(0.5f * finestLength, 2.0f * static_cast<float>(stats.mAverageEdgeLength));
  // Pure quads halve the edge: the shortest quads this run can hand out.
  if (const std::string problem = d->float_place_problem(0.5 * finestLength); !problem.empty())
    throw std::runtime_error("Retopologizer: " + problem + ".");

  // Refuse a target whose subdivided mesh cannot fit, before allocating it.
  if (subdivide) {
    double limit = available_memory();
    if (d->memoryLimit > 0)
      limit = limit > 0 ? std::min(limit, static_cast<double>(d->memoryLimit)) : static_cast<double>(d->memoryLimit);
    // Face indices of the subdivided mesh must stay within 32 bits.
    const double indexCap = static_cast<double>(INVALID / 3 - 1);
    const double usable = limit > 0 ? std::min(limit, indexCap * kBytesPerTriangle) : indexCap * kBytesPerTriangle;
    const float averageEdge = static_cast<float>(stats.mAverageEdgeLength);
    auto bytesFor = [&](double edge) {
      if (local)
        return estimated_triangles(F, d->V, 0.5f * static_cast<float>(edge), d->vertexScales.data(),
                                   2.0f * averageEdge) *
               kBytesPerTriangle;
      const float limitLength = std::min(0.5f * static_cast<float>(edge), 2.0f * averageEdge);
      return estimated_triangles(F, d->V, limitLength) * kBytesPerTriangle;
    };
    const double bytes = bytesFor(scale);
    if (bytes > usable) {
      // Smallest edge length that fits (bisection on the logarithm), then
      // the target of the kind given that yields it.
      double lo = scale, hi = scale;
      while (bytesFor(hi) > usable && hi < 1e30) hi *= 2;
      for (int i = 0; i < 40; ++i) {
        const double mid = std::sqrt(lo * hi);
        (bytesFor(mid) > usable ? lo : hi) = mid;
      }
      std::ostringstream message;
      message.precision(3);
      double largest = 0;
      if (target_edge_length > 0) {
        largest = hi * d->unit;
        message << "Retopologizer: the target edge length " << scale * d->unit;
      } else {
        largest = std::floor(d->stats.mSurfaceArea / (hi * hi));
        if (target_face_count > 0)
          message << "Retopologizer: the target of " << target_face_count << " faces";
        else
          message << "Retopologizer: the target of " << target_vertex_count << " vertices";
      }
      message << " needs a subdivided mesh of about " << bytes / kBytesPerTriangle << " triangles (" << bytes / 1e9
              << " GB), more than the " << usable / 1e9 << " GB that can be used; the largest target that fits is ";
      if (target_edge_length > 0)
        message << "an edge length of " << largest;
      else
        message << std::fixed << std::setprecision(0) << largest;
      throw TargetTooLarge(message.str(), largest, bytes, usable);
    }
  }

  UpdateCallback* cb = callback;
  const std::function<bool()> stop = [cb]() { return cb != nullptr && cb->interrupt_requested(); };
  auto interrupted = [&]() {
    if (!stop()) return false;
    remesh_log::info() << "Preprocessing interrupted.";
    return true;
  };
  // The subdivision also stops, and fails, once it has spent the budget
  // before the first run (asked from its second poll on: the first comes
  // before any split).
  const remesh_tools::RetryBudget* budget = d->budget.get();
  const std::function<bool()> stopSplitting = [&stop, budget, polls = 0]() mutable {
    return stop() || (++polls > 1 && budget != nullptr && budget->preparation_spent());
  };
  if (interrupted()) return false;

  MatrixXf V = d->V;
  remesh_log::info() << "Output mesh goals (approximate)";
  remesh_log::info() << "   Edge length            = " << edgeLength * d->unit;

  VectorXu V2E, E2E;
  VectorXb boundary, nonManifold;
  VectorXf factors;
  if (local) factors = Eigen::Map<const VectorXf>(d->vertexScales.data(), d->V.cols());
  if (subdivide) {
    remesh_log::info() << "Input mesh is too coarse for the desired output edge length (max input mesh edge length="
                       << stats.mMaximumEdgeLength * d->unit << "), subdividing ..";
    build_directed_edges(F, V, V2E, E2E, boundary, nonManifold);
    if (interrupted()) return false;
    // With local factors each edge is held to half its local length.
    const bool ok = local ? subdivide_mesh(F, V, V2E, E2E, boundary, nonManifold, 0.5f * edgeLength, deterministic,
                                           ProgressCallback(), stopSplitting, &factors,
                                           2.0f * static_cast<float>(stats.mAverageEdgeLength))
                          : subdivide_mesh(F, V, V2E, E2E, boundary, nonManifold, maxLength, deterministic,
                                           ProgressCallback(), stopSplitting);
    if (!ok && budget != nullptr && budget->preparation_spent())
      throw std::runtime_error(budget->preparation_failure("Retopologizer: subdividing the input"));
    if (!ok) return false;
  }
  if (interrupted()) return false;
  build_directed_edges(F, V, V2E, E2E, boundary, nonManifold);
  if (interrupted()) return false;
  AdjacencyMatrix adj = generate_adjacency_matrix(F, V2E, E2E, nonManifold);
  MatrixXf N;
  VectorXf A;
  try {
    if (crease_angle >= 0)
      crease_aware_normals(F, V, V2E, E2E, boundary, nonManifold, static_cast<float>(crease_angle), N, d->creases);
    else
      angle_weighted_normals(F, V, V2E, E2E, nonManifold, N);
    compute_dual_vertex_areas(F, V, V2E, E2E, nonManifold, A);
  } catch (...) {
    free_adjacency_matrix(adj);
    throw;
  }
  d->mRes.set_level0(std::move(F), std::move(E2E), std::move(V), std::move(N), std::move(A), adj, edgeLength);
  if (interrupted()) return false;
  if (!d->mRes.build(deterministic, stop)) return false;
  if (interrupted()) return false;
  if (local) d->mRes.set_scales(std::move(factors));
  d->mRes.set_random_solution(d->fieldStream);
  d->preprocessed = true;

  const MatrixXf& V0 = d->mRes.vertices[0];
  const MatrixXu& F0 = d->mRes.faces;
  out_vertices.resize(static_cast<size_t>(V0.cols()));
  for (Eigen::Index i = 0; i < V0.cols(); ++i) out_vertices[static_cast<size_t>(i)] = {V0(0, i), V0(1, i), V0(2, i)};
  out_faces.resize(static_cast<size_t>(F0.size()));
  for (Eigen::Index i = 0; i < F0.size(); ++i) out_faces[static_cast<size_t>(i)] = static_cast<int>(F0.data()[i]);
  return true;
}

bool Retopologizer::optimize(const std::vector<VertexConstraint>& constraints) {
  if (!d->preprocessed) return false;
  std::vector<VertexConstraint> inBox = constraints;
  for (VertexConstraint& c : inBox) {
    if (!c.has_position) continue;
    const Vector3f q = d->to_box(Eigen::Vector3d(c.position[0], c.position[1], c.position[2]));
    for (int k = 0; k < 3; ++k) c.position[k] = q[k];
  }
  return optimize_in_box(inBox);
}

bool Retopologizer::optimize_in_box(const std::vector<VertexConstraint>& constraints) {
  if (!d->preprocessed) return false;
  MultiResolutionHierarchy& mRes = d->mRes;
  const Eigen::Index nV = mRes.vertices[0].cols();
  for (const VertexConstraint& c : constraints)
    if (c.vertex < 0 || c.vertex >= nV) return false;
  d->constraints = constraints;
  d->constraintPoints.clear();
  for (const VertexConstraint& c : constraints) d->constraintPoints.push_back(mRes.vertices[0].col(c.vertex));

  Timer timer;
  UpdateCallback* callback = d->callback;
  if (callback) callback->update_progress(0.0);

  bool constrained = false;
  if (d->alignToBoundaries) {
    mRes.reset_constraints();
    constrained = true;
    const MatrixXu& F = mRes.faces;
    const MatrixXf& V = mRes.vertices[0];
    for (uint32_t e = 0; e < 3 * F.cols(); ++e) {
      if (mRes.opposite_edges[e] != INVALID) continue;
      const uint32_t i0 = F(e % 3, e / 3), i1 = F((e + 1) % 3, e / 3);
      const Vector3f p0 = V.col(i0), p1 = V.col(i1);
      Vector3f edge = p1 - p0;
      if (edge.squaredNorm() > 0) {
        edge.normalize();
        mRes.position_constraints[0].col(i0) = p0;
        mRes.position_constraints[0].col(i1) = p1;
        mRes.orientation_constraints[0].col(i1) = mRes.orientation_constraints[0].col(i0) = edge;
        mRes.position_constraint_weights[0][i1] = mRes.position_constraint_weights[0][i0] =
            mRes.orientation_constraint_weights[0][i1] = mRes.orientation_constraint_weights[0][i0] = 1.0f;
      }
    }
  }
  // Crease lines hold the field as the border does: at every vertex on a
  // crease line (one crease edge, or two that turn by less than 30 degrees)
  // the field follows the line and the lattice passes through the vertex, so
  // that chains of quad edges run along it. Vertices where crease edges meet
  // or bend (everywhere on a mesh with creases nearly everywhere) have no
  // single direction and stay free.
  const std::vector<std::pair<int, int>> creaseEdges =
      crease_edges(mRes.faces, mRes.vertices[0], mRes.opposite_edges, d->creaseAngle);
  d->creasesHeld = false;
  if (d->holdCreases && !creaseEdges.empty()) {
    const MatrixXf& V = mRes.vertices[0];
    const float kCosStraight = static_cast<float>(std::cos(30.0 * 3.141592653589793 / 180.0));
    std::map<int, std::vector<int>> along;
    for (const auto& [a, b] : creaseEdges) {
      along[a].push_back(b);
      along[b].push_back(a);
    }
    for (const auto& [v, ends] : along) {
      if (ends.size() > 2) continue;
      const Vector3f p = V.col(v);
      Vector3f direction = V.col(ends[0]) - p;
      if (ends.size() == 2) {
        const Vector3f in = p - V.col(ends[0]), out = V.col(ends[1]) - p;
        if (!(in.dot(out) >= kCosStraight * in.norm() * out.norm())) continue;
        direction = in + out;
      }
      if (!(direction.squaredNorm() > 0)) continue;
      direction.normalize();
      if (!constrained) mRes.reset_constraints();
      constrained = true;
      mRes.position_constraints[0].col(v) = p;
      mRes.orientation_constraints[0].col(v) = direction;
      mRes.position_constraint_weights[0][v] = mRes.orientation_constraint_weights[0][v] = 1.0f;
      d->creasesHeld = true;
    }
  }
  if (!constraints.empty()) {
    if (!constrained) mRes.reset_constraints();
    constrained = true;
    for (const VertexConstraint& c : constraints) {
      mRes.orientation_constraints[0].col(c.vertex) = Vector3f(c.direction[0], c.direction[1], c.direction[2]);
      mRes.orientation_constraint_weights[0][c.vertex] = 1.0f;
      if (c.has_position) {
        mRes.position_constraints[0].col(c.vertex) = Vector3f(c.position[0], c.position[1], c.position[2]);
        mRes.position_constraint_weights[0][c.vertex] = 1.0f;
      }
    }
  }
  if (constrained) mRes.propagate_constraints(4, 4);

  if (callback && callback->interrupt_requested()) return false;
  if (d->bvh) {
    d->bvh->update_references(&mRes.faces, &mRes.vertices[0], &mRes.normals[0]);
  } else if (d->smoothIterations > 0) {
    d->bvh = std::make_unique<BVH>(&mRes.faces, &mRes.vertices[0], &mRes.normals[0],
                                   AABB(d->stats.mAABBMin, d->stats.mAABBMax));
    d->bvh->build();
    if (callback && callback->interrupt_requested()) return false;
  }
  remesh_log::info() << "Preprocessing is done. (total time excluding file I/O: " << time_string(timer.reset_value())
                     << ")";

  bool interrupted = false;
  {
    // Interactive runs push the coarse levels down to every finer one each
    // half second, at whatever iteration the clock says: not for
    // deterministic runs.
    IMOptimizer optimizer(mRes, !d->deterministic);
    optimizer.callback = callback;
    optimizer.set_rosy(4);
    optimizer.set_posy(4);
    optimizer.set_extrinsic(d->extrinsic);

    remesh_log::part() << "Optimizing orientation field .. ";
    optimizer.request(true);
    optimizer.wait(100);
    remesh_log::info() << "done. (took " << time_string(timer.reset_value()) << ")";
    if (optimizer.failed()) {
      optimizer.shutdown();
      optimizer.rethrow_error();
    }

    std::map<uint32_t, uint32_t> orientationSingularities;
    compute_orientation_singularities(mRes, orientationSingularities, d->extrinsic, 4);
    remesh_log::info() << "Orientation field has " << orientationSingularities.size() << " singularities.";

    // A stop request during the orientation phase also skips the position phase.
    interrupted = optimizer.interrupted;
    if (!interrupted) {
      remesh_log::part() << "Optimizing position field .. ";
      optimizer.request(false);
      optimizer.wait(100);
      remesh_log::info() << "done. (took " << time_string(timer.reset_value()) << ")";
      if (optimizer.failed()) {
        optimizer.shutdown();
        optimizer.rethrow_error();
      }
      interrupted = optimizer.interrupted;
    }

    if (!interrupted && !(callback && callback->interrupt_requested())) {
      compute_position_singularities(mRes, std::map<uint32_t, uint32_t>(), d->posSingularities, d->extrinsic, 4, 4);
    } else {
      interrupted = true;
    }
    optimizer.shutdown();
    optimizer.rethrow_error();
  }
  return !interrupted;
}

bool Retopologizer::get_singularities(std::vector<Singularity>& singularities) {
  singularities.clear();
  if (!d->preprocessed) return false;
  const MatrixXu& F = d->mRes.faces;
  const MatrixXf& V = d->mRes.vertices[0];
  for (const auto& [f, shift] : d->posSingularities) {
    if (f >= F.cols()) continue;
    Vector3f c = (V.col(F(1, f)) + V.col(F(0, f))) + V.col(F(2, f));
    c /= 3.0f;
    const Point3 p = d->from_box(c);
    Singularity s;
    s.position[0] = p[0];
    s.position[1] = p[1];
    s.position[2] = p[2];
    s.valence = (std::abs(shift.x()) > 1 || std::abs(shift.y()) > 1) ? 5 : 3;
    singularities.push_back(s);
  }
  return true;
}

// The constraints of the last optimisation on the current preprocessed mesh:
// input vertices keep their index (the subdivision only appends), others go
// to the nearest vertex within one edge length.
std::vector<Retopologizer::VertexConstraint> Retopologizer::Private::constraints_on_current_mesh(
    uint32_t inputVertices) const {
  const MatrixXf& V = mRes.vertices[0];
  const float cellSize = static_cast<float>(mRes.scale);
  auto cell = [&](const Vector3f& p) {
    return std::array<int64_t, 3>{static_cast<int64_t>(std::floor(p.x() / cellSize)),
                                  static_cast<int64_t>(std::floor(p.y() / cellSize)),
                                  static_cast<int64_t>(std::floor(p.z() / cellSize))};
  };
  std::map<std::array<int64_t, 3>, std::vector<uint32_t>> grid;
  bool gridBuilt = false;
  std::vector<VertexConstraint> result;
  for (size_t i = 0; i < constraints.size(); ++i) {
    VertexConstraint c = constraints[i];
    if (static_cast<uint32_t>(c.vertex) >= inputVertices) {
      if (!gridBuilt) {
        for (uint32_t v = 0; v < static_cast<uint32_t>(V.cols()); ++v) grid[cell(V.col(v))].push_back(v);
        gridBuilt = true;
      }
      const Vector3f p = constraintPoints[i];
      const std::array<int64_t, 3> k = cell(p);
      float best = cellSize * cellSize;
      int nearest = -1;
      visit_near_cells(grid, k, [&](uint32_t v) {
        const float d2 = (V.col(v) - p).squaredNorm();
        if (d2 <= best) {
          best = d2;
          nearest = static_cast<int>(v);
        }
      });
      if (nearest < 0) continue;
      c.vertex = nearest;
    }
    result.push_back(c);
  }
  return result;
}

bool Retopologizer::Private::extract_once(bool pure_quad, UpdateCallback* callback) {
  std::vector<std::vector<TaggedLink>> adj;
  MatrixXf N;
  std::set<uint32_t> extractedCreases;
  extract_graph(mRes, 4, 4, adj, O_extr, N, creases, extractedCreases, deterministic, true, true);

  if (callback) {
    callback->update_progress(0.5);
    if (callback->interrupt_requested()) return false;
  }
  // Holes of the extracted mesh are closed unless they follow the input border.
  const NearPoints border = border_points(mRes.faces, mRes.opposite_edges, mRes.vertices[0], mRes.scale);
  std::function<bool(const Vector3f&)> onBorder;
  if (!border.empty()) onBorder = [&border](const Vector3f& p) { return border.near(p); };
  extract_faces(adj, O_extr, N, Nf_extr, F_extr, 4, mRes.scale, extractedCreases, true, pure_quad, bvh.get(),
                smoothIterations, onBorder, !mRes.scales.empty());
  return true;
}

// The quad lattice runs along the creases; its vertices near them go onto
// them. Positions only.
void Retopologizer::Private::snap_to_creases() {
  const std::vector<std::pair<int, int>> edges =
      crease_edges(mRes.faces, mRes.vertices[0], mRes.opposite_edges, creaseAngle);
  if (edges.empty() || F_extr.rows() != 4) return;
  const MatrixXf& V = mRes.vertices[0];
  const std::vector<float> points(V.data(), V.data() + V.size());
  std::vector<double> positions(O_extr.data(), O_extr.data() + O_extr.size());
  std::vector<int> faces(F_extr.data(), F_extr.data() + F_extr.size());
  const Eigen::Index oldFaces = F_extr.cols();
  snap_to_curves(points, edges, positions, faces);
  const std::vector<int> snapped = faces;
  lay_quads_along_curves(points, edges, positions, faces);
  // The snapping may add vertices and quads (splits along the creases), and
  // the quads laid along them rewrite some.
  O_extr.conservativeResize(3, static_cast<Eigen::Index>(positions.size() / 3));
  for (Eigen::Index i = 0; i < O_extr.size(); ++i) O_extr.data()[i] = static_cast<float>(positions[static_cast<size_t>(i)]);
  F_extr.resize(4, static_cast<Eigen::Index>(faces.size() / 4));
  for (Eigen::Index i = 0; i < F_extr.size(); ++i)
    F_extr.data()[i] = static_cast<uint32_t>(faces[static_cast<size_t>(i)]);
  Nf_extr.conservativeResize(3, F_extr.cols());
  for (Eigen::Index f = 0; f < F_extr.cols(); ++f) {
    if (f < oldFaces && std::equal(snapped.begin() + 4 * f, snapped.begin() + 4 * f + 4, faces.begin() + 4 * f))
      continue;
    const Vector3f n = Vector3f(O_extr.col(F_extr(2, f)) - O_extr.col(F_extr(0, f)))
                           .cross(Vector3f(O_extr.col(F_extr(3, f)) - O_extr.col(F_extr(1, f))));
    Nf_extr.col(f) = n.squaredNorm() > 0 ? Vector3f(n.normalized()) : n;
  }
}

namespace {

// Whether two faces share no corner.
bool share_no_corner(const remesh_tools::CrossFace& p, const remesh_tools::CrossFace& q) {
  return std::none_of(p.begin(), p.end(), [&q](int v) { return std::find(q.begin(), q.end(), v) != q.end(); });
}

// The input's triangles (those with valid corners).
std::vector<std::array<int, 3>> input_triangles(const MatrixXf& V, const MatrixXi& F) {
  std::vector<std::array<int, 3>> triangles;
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    if ((F.col(f).array() < 0).any() || (F.col(f).array() >= V.cols()).any()) continue;
    triangles.push_back({F(0, f), F(1, f), F(2, f)});
  }
  return triangles;
}

// Whether two triangles of the input without a shared corner cross each
// other.
bool input_crosses_itself(const MatrixXf& V, const MatrixXi& F) {
  const std::vector<remesh_tools::CrossVec> pos = cross_points(V);
  std::vector<remesh_tools::CrossFace> faces;
  for (const std::array<int, 3>& t : input_triangles(V, F)) faces.push_back({t[0], t[1], t[2], t[2]});
  for (const auto& [a, b] : remesh_tools::find_crossing_faces(pos, faces)) {
    if (share_no_corner(faces[static_cast<size_t>(a)], faces[static_cast<size_t>(b)])) return true;
  }
  return false;
}

}  // namespace

namespace retopologizer_runs {

// The input's triangles that cross, tested where a run leaves crossing
// faces near them (each once per extraction).
class InputCrossingsOnce {
 public:
  InputCrossingsOnce(const MatrixXf& V, const MatrixXi& F) : V_(V), F_(F) {}
  const remesh_tools::InputCrossingsOnDemand& get() {
    if (!made_) {
      points_ = cross_points(V_);
      made_.emplace(points_, input_triangles(V_, F_));
    }
    return *made_;
  }

 private:
  const MatrixXf& V_;
  const MatrixXi& F_;
  std::vector<remesh_tools::CrossVec> points_;  // read by made_
  std::optional<remesh_tools::InputCrossingsOnDemand> made_;
};

}  // namespace retopologizer_runs

namespace {

using retopologizer_runs::InputCrossingsOnce;

// The pairs of `pairs` (faces `faces` over `pos`) away from where the input
// crosses itself (within one mean edge of the faces counts as there).
std::vector<std::pair<int, int>> own_pairs(InputCrossingsOnce& input, const std::vector<remesh_tools::CrossVec>& pos,
                                           const std::vector<remesh_tools::CrossFace>& faces,
                                           const std::vector<std::pair<int, int>>& pairs) {
  if (pairs.empty()) return {};
  return remesh_tools::own_crossing_pairs(pos, faces, pairs, input.get(), remesh_tools::mean_face_edge(pos, faces));
}

// How many of `pairs` join faces that share no corner.
size_t pairs_apart(const std::vector<remesh_tools::CrossFace>& faces, const std::vector<std::pair<int, int>>& pairs) {
  return static_cast<size_t>(std::count_if(pairs.begin(), pairs.end(), [&faces](const std::pair<int, int>& pr) {
    return share_no_corner(faces[static_cast<size_t>(pr.first)], faces[static_cast<size_t>(pr.second)]);
  }));
}

// Vertices of `pos` held on curves: within 1e-4 `edge` of a crease edge of
// the prepared mesh (they were put onto it), or within 0.6 `edge` of a
// position the caller imposed (the caller's curves pass through those
// positions and it puts the vertices that near onto them afterwards).
std::vector<char> held_vertices(const MatrixXf& V, const std::vector<std::pair<int, int>>& creases,
                                const std::vector<Retopologizer::VertexConstraint>& constraints,
                                const std::vector<remesh_tools::CrossVec>& pos, double edge) {
  using remesh_tools::CrossVec;
  std::vector<std::pair<CrossVec, CrossVec>> segments, points;
  auto point = [&V](int v) { return CrossVec{V(0, v), V(1, v), V(2, v)}; };
  for (const auto& [a, b] : creases) segments.push_back({point(a), point(b)});
  for (const Retopologizer::VertexConstraint& c : constraints) {
    const CrossVec p{c.position[0], c.position[1], c.position[2]};
    if (c.has_position) points.push_back({p, p});
  }
  std::vector<char> held = remesh_tools::points_on_segments(pos, segments, 1e-4 * edge, edge);
  const std::vector<char> near = remesh_tools::points_on_segments(pos, points, 0.6 * edge, edge);
  for (size_t v = 0; v < held.size(); ++v) held[v] = held[v] || near[v];
  return held;
}

// Factors of the edge length for the vertices of `V`: `factor` at the
// triangles of `F` within `inner` of a point of `points`, rising smoothly to
// 1 at `outer` (all three corners of a triangle take the factor of the
// triangle's distance to its nearest point, so a coarse input is refined
// over whole triangles), each multiplied with `base` (empty: 1). Lengths
// are in the model's unit. `growth` gets the factor by which the face count
// grows (the area weighted mean of 1 / factor^2 of the triangles). Cost
// O(triangles + points) for points spread over the surface.
std::vector<float> local_factors(const MatrixXf& V, const MatrixXi& F, const std::vector<float>& base,
                                 const std::vector<remesh_tools::CrossVec>& points, double inner, double outer,
                                 double factor, double& growth) {
  using namespace remesh_tools::crossing_detail;
  std::vector<float> out(static_cast<size_t>(V.cols()), 1.0f);
  const std::vector<remesh_tools::CrossVec> pos = cross_points(V);
  const std::vector<std::array<int, 3>> triangles = input_triangles(V, F);
  const BoxGrid grid = point_grid(points, outer);
  std::vector<size_t> near;
  for (const std::array<int, 3>& t : triangles) {
    const remesh_tools::CrossVec& a = pos[static_cast<size_t>(t[0])];
    const remesh_tools::CrossVec& b = pos[static_cast<size_t>(t[1])];
    const remesh_tools::CrossVec& c = pos[static_cast<size_t>(t[2])];
    grid.query(face_box(pos, {t[0], t[1], t[2], t[2]}, outer), near);
    double nearest = outer;
    for (size_t i : near) nearest = std::min(nearest, norm(sub(closest_on_triangle(points[i], a, b, c), points[i])));
    if (nearest >= outer) continue;
    const double x = std::clamp((nearest - inner) / (outer - inner), 0.0, 1.0);
    const float f = static_cast<float>(factor + (1 - factor) * x * x * (3 - 2 * x));
    for (int v : t) out[static_cast<size_t>(v)] = std::min(out[static_cast<size_t>(v)], f);
  }
  remesh_tools::finish_factors(
      triangles,
      [&pos](const std::array<int, 3>& t) {
        return 0.5 * norm(cross(sub(pos[static_cast<size_t>(t[1])], pos[static_cast<size_t>(t[0])]),
                                sub(pos[static_cast<size_t>(t[2])], pos[static_cast<size_t>(t[0])])));
      },
      base, out, growth);
  return out;
}

// The thin measure's rays (remesh_tools::thin_factors) through the BVH of
// the input's triangles.
remesh_tools::RaySearch bvh_rays(const MatrixXf& V) {
  return [&V](const std::vector<std::array<int, 3>>& triangles, const std::vector<remesh_tools::ThinPoint>& normals,
              double) -> remesh_tools::RayHit {
    auto T = std::make_shared<MatrixXu>(3, static_cast<Eigen::Index>(triangles.size()));
    auto N = std::make_shared<MatrixXf>(3, T->cols());
    AABB box;
    for (Eigen::Index f = 0; f < T->cols(); ++f)
      for (int k = 0; k < 3; ++k) {
        const int v = triangles[static_cast<size_t>(f)][static_cast<size_t>(k)];
        (*T)(k, f) = static_cast<uint32_t>(v);
        (*N)(k, f) = normals[static_cast<size_t>(f)][static_cast<size_t>(k)];
        box.expand_by(V.col(v));
      }
    auto bvh = std::make_shared<BVH>(T.get(), &V, N.get(), box);
    bvh->build();
    return [T, N, bvh](const remesh_tools::ThinPoint& o, const remesh_tools::ThinPoint& d, float mint, float maxt,
                       uint32_t& hit, float& t) {
      return bvh->ray_intersect(Ray(Vector3f(o[0], o[1], o[2]), Vector3f(d[0], d[1], d[2]), mint, maxt), hit, t);
    };
  };
}

// remesh_tools::thin_factors on the input's triangles.
std::vector<float> thin_factors(const MatrixXf& V, const MatrixXi& F, const std::vector<float>& base, double edge,
                                double reach, double least, double slope, bool holes, double hole_edge,
                                double& growth, size_t& loops) {
  return remesh_tools::thin_factors(V.data(), static_cast<size_t>(V.cols()), input_triangles(V, F), base, edge, reach,
                                    least, slope, holes, hole_edge, growth, loops, bvh_rays(V));
}

// remesh_tools::refined_near_thin on the input's triangles.
std::vector<float> refined_near_thin(const MatrixXf& V, const MatrixXi& F, const std::vector<float>& base, double edge,
                                     double ratio, double reach, double slope, double& growth) {
  return remesh_tools::refined_near_thin(V.data(), static_cast<size_t>(V.cols()), input_triangles(V, F), base, edge,
                                         ratio, reach, slope, growth, bvh_rays(V));
}

// Crossing pairs as a reader that cuts ears sees them: each quad split by
// its ear_cut_diagonal (by both where rounding may take either way), a quad
// with a straight corner (obtuse, within 10 degrees of straight, as quads
// laid along a curve have on it) through that corner: split the other way
// it has a flat triangle along the curve, which touches the neighbour there.
// `pairs` were found with quads split both ways (find_crossing_faces), so
// they hold every such pair. Quads are turned by one corner (the same face,
// split by the other diagonal) where the reader would split them the other
// way: a quad with a straight corner whose flat triangle lies over a
// neighbour across a curve bent toward it, and a quad of a crossing pair
// where that leaves none of its pairs crossing. Returns the pairs that
// cross as read.
std::vector<std::pair<int, int>> split_as_read(const std::vector<remesh_tools::CrossVec>& pos,
                                               std::vector<remesh_tools::CrossFace>& faces,
                                               const std::vector<std::pair<int, int>>& pairs) {
  using remesh_tools::crossing_detail::FaceTests;
  namespace detail = remesh_tools::crossing_detail;
  std::map<int, int> diagonal, straight;
  auto cached = [&](std::map<int, int>& cache, int f, auto&& make) {
    auto it = cache.find(f);
    if (it == cache.end()) it = cache.emplace(f, make(faces[static_cast<size_t>(f)])).first;
    return it->second;
  };
  auto split_of = [&](int f) {
    return cached(diagonal, f, [&](const remesh_tools::CrossFace& q) { return detail::ear_cut_diagonal(pos, q); });
  };
  auto straight_of = [&](int f) {
    return cached(straight, f, [&](const remesh_tools::CrossFace& q) { return detail::straight_corner(pos, q); });
  };
  auto is_quad = [&](int f) {
    int c[4];
    return detail::face_corners(faces[static_cast<size_t>(f)], c) == 4;
  };
  // The diagonal the quad is judged by (0: 0-2, 1: 1-3, -1: both).
  auto judged = [&](int f) { return straight_of(f) >= 0 ? straight_of(f) % 2 : split_of(f); };
  auto tests = [&](int f, int d, FaceTests& out) {
    if (!is_quad(f)) {
      detail::face_tests(pos, faces, static_cast<size_t>(f), false, out);
    } else if (d >= 0) {
      detail::split_tests(pos, faces[static_cast<size_t>(f)], d, out);
    } else {
      FaceTests other;
      detail::split_tests(pos, faces[static_cast<size_t>(f)], 0, out);
      detail::split_tests(pos, faces[static_cast<size_t>(f)], 1, other);
      for (int t = 0; t < 2; ++t) {
        out.t[2 + t] = other.t[t];
        out.g[2 + t] = other.g[t];
      }
      out.n = 4;
    }
  };
  FaceTests a, b;
  auto crosses = [&](int f, int g) {
    if (f != g) {
      tests(f, judged(f), a);
      tests(g, judged(g), b);
      return detail::faces_cross(a, b);
    }
    if (!is_quad(f)) return false;
    for (int d : {0, 1}) {
      if (judged(f) >= 0 && judged(f) != d) continue;
      detail::split_tests(pos, faces[static_cast<size_t>(f)], d, a);
      if (detail::face_crosses_itself(a)) return true;
    }
    return false;
  };
  // Starts quad f one corner earlier (`back`: later again).
  auto turn = [&](int f, bool back = false) {
    remesh_tools::CrossFace& q = faces[static_cast<size_t>(f)];
    std::rotate(q.begin(), back ? q.begin() + 1 : q.begin() + 3, q.end());
    diagonal.erase(f);
    straight.erase(f);
  };
  std::vector<std::pair<int, int>> left;
  std::vector<int> flat;
  for (const auto& [f, g] : pairs) {
    if (crosses(f, g)) {
      left.push_back({f, g});
      continue;
    }
    for (const auto& [s, o] : {std::pair<int, int>{f, g}, std::pair<int, int>{g, f}}) {
      if (s == o || straight_of(s) < 0 || split_of(s) < 0 || split_of(s) == judged(s)) continue;
      tests(s, split_of(s), a);
      tests(o, judged(o), b);
      if (detail::faces_cross(a, b)) flat.push_back(s);
    }
  }
  std::sort(flat.begin(), flat.end());
  flat.erase(std::unique(flat.begin(), flat.end()), flat.end());
  for (int f : flat) {
    turn(f);
    if (split_of(f) != judged(f)) turn(f, true);
  }
  if (left.empty()) return left;
  std::map<int, std::vector<std::pair<int, int>>> of;
  for (const auto& pr : pairs) {
    of[pr.first].push_back(pr);
    if (pr.second != pr.first) of[pr.second].push_back(pr);
  }
  std::vector<int> crossing;
  for (const auto& [f, g] : left) crossing.insert(crossing.end(), {f, g});
  std::sort(crossing.begin(), crossing.end());
  crossing.erase(std::unique(crossing.begin(), crossing.end()), crossing.end());
  bool turned = false;
  for (int f : crossing) {
    if (!is_quad(f) || straight_of(f) >= 0 || split_of(f) < 0) continue;
    const int was = split_of(f);
    turn(f);
    bool clean = straight_of(f) < 0 && split_of(f) == was;  // the other diagonal, turned
    for (const auto& [g, h] : of[f])
      if (clean && crosses(g, h)) clean = false;
    if (clean)
      turned = true;
    else
      turn(f, true);
  }
  if (turned) {
    left.clear();
    for (const auto& [f, g] : pairs)
      if (crosses(f, g)) left.push_back({f, g});
  }
  return left;
}

}  // namespace

// Types an extraction keeps between its runs (named: they outlive one function).
namespace retopologizer_runs {

// Faces that stay crossed: their positions, the faces and the pairs.
struct Crossings {
  std::vector<remesh_tools::CrossVec> pos;
  std::vector<remesh_tools::CrossFace> faces;
  std::vector<std::pair<int, int>> pairs;
};

}  // namespace retopologizer_runs

namespace {

using retopologizer_runs::Crossings;

// Vertices of valence two go (merge_valence_two_vertices; not those put on
// creases, whose two quads lie on either side of the crease), then faces
// that cross each other are moved apart on the (subdivided) input (see
// untangle_faces; quads also split by their diagonals unless `centroids`).
// Pairs left away from where the input crosses itself then get further
// remedies: relocate_crossing_vertices, which tests quads split both ways as
// a reader may split them and keeps the vertices held on curves where they
// are, and with `open_tips` open_valence_two_tips for the vertices of such
// pairs. Their changes are kept only when a reader then sees fewer such
// pairs and this run's test finds no more. Where the pairs left away from
// where the input crosses itself all share a corner (quads folded onto a
// neighbour), collapse_folded_diagonals, rotate_folded_edges and a
// relocation with twice the reach follow, kept when fewer such pairs are
// left and none that shares no corner (only with `folds`; without it
// `folded` is 0). Returns the number of pairs that
// stay crossed, in `apart` how many of them lie away from where the input
// crosses itself and share no corner (faces on two sides of a thin part,
// which shorter edges may part), in `folded` how many of them away from it
// share a corner, and in `left` the pairs with the faces and positions they
// refer to.
size_t untangle(const MultiResolutionHierarchy& mRes, MatrixXu& F, MatrixXf& O, MatrixXf& Nf, bool centroids,
                const std::vector<std::pair<int, int>>& creases,
                const std::vector<Retopologizer::VertexConstraint>& constraints, bool open_tips,
                InputCrossingsOnce& input, bool folds, size_t& apart, size_t& folded, Crossings& left) {
  std::vector<remesh_tools::CrossVec> pos = cross_points(O);
  std::vector<remesh_tools::CrossFace> faces = cross_faces(F);
  std::vector<int> from;
  // Vertices put on creases stay: where one has valence two, its two quads
  // lie on either side of the crease, which runs along their shared edges.
  std::vector<char> on_crease;
  if (!creases.empty())
    on_crease = held_vertices(mRes.vertices[0], creases, {}, pos, remesh_tools::mean_face_edge(pos, faces));
  if (remesh_tools::merge_valence_two_vertices(pos, faces, &from, on_crease.empty() ? nullptr : &on_crease) > 0) {
    const MatrixXu oldF = F;
    const MatrixXf oldNf = Nf;
    F.resize(oldF.rows(), static_cast<Eigen::Index>(faces.size()));
    Nf.resize(3, static_cast<Eigen::Index>(faces.size()));
    for (Eigen::Index f = 0; f < F.cols(); ++f) {
      for (Eigen::Index k = 0; k < F.rows(); ++k) F(k, f) = static_cast<uint32_t>(faces[static_cast<size_t>(f)][static_cast<size_t>(k)]);
      const Eigen::Index old = from[static_cast<size_t>(f)];
      Nf.col(f) = old < oldNf.cols() ? Vector3f(oldNf.col(old)) : Vector3f::Zero();
    }
    O.resize(3, static_cast<Eigen::Index>(pos.size()));
    for (size_t i = 0; i < pos.size(); ++i)
      for (Eigen::Index k = 0; k < 3; ++k) O(k, static_cast<Eigen::Index>(i)) = static_cast<float>(pos[i][static_cast<size_t>(k)]);
  }
  const std::vector<remesh_tools::CrossVec> surface = cross_points(mRes.vertices[0]);
  std::vector<std::array<int, 3>> triangles(static_cast<size_t>(mRes.faces.cols()));
  for (size_t t = 0; t < triangles.size(); ++t)
    for (Eigen::Index k = 0; k < 3; ++k)
      triangles[t][static_cast<size_t>(k)] = static_cast<int>(mRes.faces(k, static_cast<Eigen::Index>(t)));
  const std::vector<remesh_tools::CrossVec> before = pos;
  std::vector<std::pair<int, int>> pairs;
  remesh_tools::untangle_faces(pos, faces, surface, triangles, !centroids, &pairs);
  std::vector<std::pair<int, int>> own = own_pairs(input, pos, faces, pairs);
  // With vertices snapped onto creases, pairs a reader splitting quads by a
  // diagonal sees get the further remedies too (the crease vertices held).
  if (!own.empty() || (centroids && !creases.empty())) {
    const std::vector<std::pair<int, int>> split =
        centroids ? own_pairs(input, pos, faces, remesh_tools::find_crossing_faces(pos, faces, true)) : own;
    const std::vector<remesh_tools::CrossVec> untangled = pos;
    const std::vector<remesh_tools::CrossFace> untangled_faces = faces;
    const double edge = remesh_tools::mean_face_edge(pos, faces);
    const std::vector<char> held = held_vertices(mRes.vertices[0], creases, constraints, pos, edge);
    std::vector<std::pair<int, int>> now;
    remesh_tools::relocate_crossing_vertices(pos, faces, surface, triangles, edge, 4, &now, &split, &held);
    // A vertex of valence two left on a tip folds its two quads onto each
    // other wherever it lies: where such quads still cross away from where
    // the input crosses itself, a small quad takes the vertex's place (not
    // for a vertex held on a curve), and what crosses is moved again.
    now = open_tips ? own_pairs(input, pos, faces, now) : std::vector<std::pair<int, int>>();
    const std::vector<char> tips = remesh_tools::free_corners_of(pos.size(), faces, now, held);
    const std::vector<remesh_tools::CrossVec> pos_tip = pos;
    const std::vector<remesh_tools::CrossFace> faces_tip = faces;
    if (!now.empty() && remesh_tools::open_valence_two_tips(pos, faces, surface, triangles, &tips) > 0) {
      std::vector<char> held_now = held;
      held_now.resize(pos.size(), 0);
      remesh_tools::retest_crossing_faces(pos, faces, true, pos_tip, faces_tip, now);
      remesh_tools::relocate_crossing_vertices(pos, faces, surface, triangles, remesh_tools::mean_face_edge(pos, faces),
                                               4, nullptr, &now, &held_now);
    }
    std::vector<std::pair<int, int>> after = remesh_tools::find_crossing_faces(pos, faces, true);
    const std::vector<std::pair<int, int>> split_after = own_pairs(input, pos, faces, after);
    if (centroids) after = remesh_tools::find_crossing_faces(pos, faces, false);
    std::vector<std::pair<int, int>> own_after = centroids ? own_pairs(input, pos, faces, after) : split_after;
    if (split_after.size() < split.size() && own_after.size() <= own.size()) {
      pairs = std::move(after);
      own = std::move(own_after);
    } else {
      pos = untangled;
      faces = untangled_faces;
    }
  }
  if (folds && !own.empty() && pairs_apart(faces, own) == 0) {
    // Quads still folded onto a neighbour they share a corner with: quads
    // folded along a short diagonal lose it, quads folded across an edge
    // get it rotated (neither with a vertex held on a curve), and the
    // corners of what folds get a wider reach (twice the mean edge, more
    // rounds); kept when fewer such pairs are left and none that shares no
    // corner.
    const std::vector<remesh_tools::CrossVec> pos_was = pos;
    const std::vector<remesh_tools::CrossFace> faces_was = faces;
    auto held_now = [&]() {
      return held_vertices(mRes.vertices[0], creases, constraints, pos, remesh_tools::mean_face_edge(pos, faces));
    };
    auto free_of = [&](const std::vector<std::pair<int, int>>& list) {
      const std::vector<char> fixed = held_now();
      std::vector<std::pair<int, int>> out;
      for (const auto& pr : list) {
        bool free = true;
        for (int f : {pr.first, pr.second})
          for (int v : faces[static_cast<size_t>(f)]) free = free && !fixed[static_cast<size_t>(v)];
        if (free) out.push_back(pr);
      }
      return out;
    };
    // (The remedies take the pairs as a reader splitting quads by a
    // diagonal sees them.)
    std::vector<std::pair<int, int>> now =
        centroids ? own_pairs(input, pos, faces, remesh_tools::find_crossing_faces(pos, faces, true)) : own;
    if (remesh_tools::collapse_folded_diagonals(pos, faces, surface, triangles, free_of(now)) > 0)
      now = own_pairs(input, pos, faces, remesh_tools::find_crossing_faces(pos, faces, true));
    if (!now.empty() && remesh_tools::rotate_folded_edges(pos, faces, free_of(now)) > 0)
      now = own_pairs(input, pos, faces, remesh_tools::find_crossing_faces(pos, faces, true));
    if (!now.empty()) {
      const std::vector<char> fixed = held_now();
      std::vector<std::pair<int, int>> found = now;
      remesh_tools::relocate_crossing_vertices(pos, faces, surface, triangles,
                                               2 * remesh_tools::mean_face_edge(pos, faces), 8, nullptr, &found, &fixed);
    }
    std::vector<std::pair<int, int>> after = remesh_tools::find_crossing_faces(pos, faces, !centroids);
    std::vector<std::pair<int, int>> own_after = own_pairs(input, pos, faces, after);
    if (own_after.size() < own.size() && pairs_apart(faces, own_after) == 0) {
      pairs = std::move(after);
      own = std::move(own_after);
    } else {
      pos = pos_was;
      faces = faces_was;
    }
  }
  // The positions are kept as floats: what crosses is judged on them as
  // rounded (a fold a few units in the last place wide may flip).
  bool moved = pos.size() != before.size();
  for (size_t i = 0; i < pos.size() && !moved; ++i) moved = pos[i] != before[i];
  if (moved) {
    for (remesh_tools::CrossVec& p : pos)
      for (double& x : p) x = static_cast<float>(x);
    pairs = remesh_tools::find_crossing_faces(pos, faces, !centroids);
    own = own_pairs(input, pos, faces, pairs);
  }
  if (centroids) {
    // Quads as a reader splits them by a diagonal: pairs that cross so count
    // as crossing too (away from where the input crosses itself).
    const std::vector<std::pair<int, int>> split = remesh_tools::find_crossing_faces(pos, faces, true);
    if (!split.empty()) {
      const std::vector<std::pair<int, int>> crossed = own_pairs(input, pos, faces, split_as_read(pos, faces, split));
      auto join = [&crossed](std::vector<std::pair<int, int>>& list) {
        std::vector<std::pair<int, int>> all = crossed;
        all.insert(all.end(), list.begin(), list.end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        list = std::move(all);
      };
      if (!crossed.empty()) {
        join(pairs);
        join(own);
      }
    }
  }
  apart = pairs_apart(faces, own);
  folded = folds ? own.size() - apart : 0;
  // Opened tips change faces and add vertices: their normals are made again.
  const Eigen::Index oldFaces = F.cols();
  F.conservativeResize(F.rows(), static_cast<Eigen::Index>(faces.size()));
  Nf.conservativeResize(3, F.cols());
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    const remesh_tools::CrossFace& q = faces[static_cast<size_t>(f)];
    bool same = f < oldFaces;
    for (Eigen::Index k = 0; k < F.rows() && same; ++k) same = F(k, f) == static_cast<uint32_t>(q[static_cast<size_t>(k)]);
    if (same) continue;
    for (Eigen::Index k = 0; k < F.rows(); ++k) F(k, f) = static_cast<uint32_t>(q[static_cast<size_t>(k)]);
    auto at = [&pos](int v) {
      const remesh_tools::CrossVec& p = pos[static_cast<size_t>(v)];
      return Eigen::Vector3d(p[0], p[1], p[2]);
    };
    const Eigen::Vector3d n = (at(q[2]) - at(q[0])).cross(at(q[3]) - at(q[1]));
    Nf.col(f) = n.squaredNorm() > 0 ? Vector3f(n.normalized().cast<float>()) : Vector3f::Zero();
  }
  O.conservativeResize(3, static_cast<Eigen::Index>(pos.size()));
  for (size_t i = 0; i < pos.size(); ++i)
    if (i >= before.size() || pos[i] != before[i])
      for (Eigen::Index k = 0; k < 3; ++k) O(k, static_cast<Eigen::Index>(i)) = static_cast<float>(pos[i][static_cast<size_t>(k)]);
  const size_t count = pairs.size();
  if (count > 0) left = Crossings{std::move(pos), std::move(faces), std::move(pairs)};
  return count;
}

// The corners of the pairs of `left` that lie away from where the input
// crosses itself and share no corner (with `folds` also those folded onto
// each other at a shared corner), added to `points`.
void add_own_corners(InputCrossingsOnce& input, const Crossings& left, bool folds,
                     std::vector<remesh_tools::CrossVec>& points) {
  for (const auto& [a, b] : own_pairs(input, left.pos, left.faces, left.pairs)) {
    const remesh_tools::CrossFace& p = left.faces[static_cast<size_t>(a)];
    const remesh_tools::CrossFace& q = left.faces[static_cast<size_t>(b)];
    if (!folds && !share_no_corner(p, q)) continue;
    for (const remesh_tools::CrossFace* f : {&p, &q})
      for (int v : *f) points.push_back(left.pos[static_cast<size_t>(v)]);
  }
}

}  // namespace

// What the shared result check (the `parts` of it) finds on the extracted
// faces in the caller's frame, rounded as handed out, against the input as
// given. Quads split by their diagonals too unless `diagonals` is false.
void Retopologizer::Private::handed_out_arrays(std::vector<remesh_tools::CrossVec>& pos,
                                               std::vector<remesh_tools::CrossFace>& faces,
                                               std::vector<remesh_tools::CrossVec>& points) const {
  pos.resize(static_cast<size_t>(O_extr.cols()));
  for (Eigen::Index i = 0; i < O_extr.cols(); ++i) {
    const Point3 p = from_box(O_extr.col(i));
    pos[static_cast<size_t>(i)] = {p[0], p[1], p[2]};
  }
  faces.clear();
  const Eigen::Index last = F_extr.rows() - 1;
  if (last >= 2) {
    faces.resize(static_cast<size_t>(F_extr.cols()));
    for (Eigen::Index f = 0; f < F_extr.cols(); ++f)
      faces[static_cast<size_t>(f)] = {static_cast<int>(F_extr(0, f)), static_cast<int>(F_extr(1, f)),
                                       static_cast<int>(F_extr(2, f)), static_cast<int>(F_extr(last, f))};
  }
  points.resize(static_cast<size_t>(input.cols()));
  for (Eigen::Index i = 0; i < input.cols(); ++i)
    points[static_cast<size_t>(i)] = {input(0, i), input(1, i), input(2, i)};
}

remesh_tools::ResultFaults Retopologizer::Private::handed_out_faults(bool diagonals, unsigned parts) const {
  std::vector<remesh_tools::CrossVec> pos, points;
  std::vector<remesh_tools::CrossFace> faces;
  handed_out_arrays(pos, faces, points);
  if (faces.empty()) return {};
  return remesh_tools::check_result(pos, faces, points, input_triangles(V, F), diagonals, parts);
}

// The turned and pleated faces of the faces as handed out, into `found`.
void Retopologizer::Private::handed_out_turned(remesh_tools::ResultFaults& found) const {
  std::vector<remesh_tools::CrossVec> pos, points;
  std::vector<remesh_tools::CrossFace> faces;
  handed_out_arrays(pos, faces, points);
  found.turned = {};
  found.pleats = {};
  if (faces.empty()) return;
  const std::vector<remesh_tools::CrossVec> handed = remesh_tools::rounded_to_float(pos);
  const std::vector<std::array<int, 3>> triangles = input_triangles(V, F);
  found.turned = remesh_tools::turned_faces(handed, faces, points, triangles);
  found.pleats = remesh_tools::pleated_faces(handed, faces, points, triangles, found.turned.faces);
}

// The shared remedy of pleats (quads folded flat onto a neighbour) on the
// faces as handed out, by moves as for turned faces (`found` their check,
// with no face turned); kept as remedy_turned_faces keeps its moves.
remesh_tools::ResultFaults Retopologizer::Private::remedy_pleats(const remesh_tools::ResultFaults& found,
                                                                 bool diagonals, unsigned parts,
                                                                 const std::vector<std::pair<int, int>>& creased) {
  if (found.pleats.count == 0) return found;
  RemedyInput in;
  if (!remedy_input(creased, in)) return found;
  const remesh_tools::TurnedRemedy r = remesh_tools::remedy_pleats(in.pos, in.faces, in.points, input_triangles(V, F),
                                                                   found, diagonals, parts, in.hand_out, &in.held);
  if (!r.kept) {
    remesh_log::info() << "Moving the corners of " << found.pleats.count
                       << " quads folded flat onto their neighbours does not unfold them";
    return found;
  }
  remesh_log::info() << "Moved " << r.moved << " vertices to unfold " << found.pleats.count
                     << " quads folded flat onto their neighbours";
  take_remedied(in.pos, nullptr, nullptr, in.faces);
  return r.faults;
}

// The shared remedies of faces turned against the input on the faces as
// handed out (`found` their check): moving corners, then taking turned
// faces out by merging two of their corners (quads' diagonals; with
// `triangles`, also sides). Vertices on crease lines (`creased`, edges of
// the hierarchy's finest level) and at held constraint points stay where
// they are. A remedy that passes the check moves the vertices in O_extr
// (and, for merges, renews F_extr) and renews the normals of the faces
// it touches.
remesh_tools::ResultFaults Retopologizer::Private::remedy_turned_faces(const remesh_tools::ResultFaults& found,
                                                                       bool diagonals, unsigned parts,
                                                                       const std::vector<std::pair<int, int>>& creased,
                                                                       bool triangles) {
  if (found.turned.count == 0) return found;
  RemedyInput in;
  if (!remedy_input(creased, in)) return found;
  const std::vector<std::array<int, 3>> triangles_in = input_triangles(V, F);
  const remesh_tools::TurnedRemedy r =
      remesh_tools::remedy_turned_faces(in.pos, in.faces, in.points, triangles_in, found, diagonals, parts,
                                        in.hand_out, &in.held);
  if (r.kept) {
    remesh_log::info() << "Moved " << r.moved << " vertices to turn " << r.turned
                       << " faces folded against the input back";
    take_remedied(in.pos, nullptr, nullptr, in.faces);
    return r.faults;
  }
  remesh_log::info() << "Moving the corners of " << r.turned << " faces turned against the input does not make "
                     << "them sound (" << r.rounds << " patches tried)";
  const remesh_tools::TurnedCollapse c = remesh_tools::collapse_turned_faces(
      in.pos, in.faces, in.points, triangles_in, r.faults, diagonals, parts, triangles, in.hand_out, &in.held);
  if (!c.kept) {
    remesh_log::info() << "Merging corners of the " << c.turned << " faces turned against the input does not "
                       << "make them sound either";
    return r.faults;
  }
  if (c.collapsed == 0)
    remesh_log::info() << "Moved the corners of each group of the " << c.turned
                       << " faces turned against the input on its own to leave none turned";
  else
    remesh_log::info() << "Took out " << c.collapsed << " faces by merging corners to leave none of " << c.turned
                       << " faces turned against the input";
  take_remedied(in.pos, &c.from, &c.face_from, in.faces);
  return c.faults;
}

// Vertices held where they are: on a crease segment (`creased`) or at a
// constraint point (box frame).
// False when no face is handed out.
bool Retopologizer::Private::remedy_input(const std::vector<std::pair<int, int>>& creased, RemedyInput& in) const {
  handed_out_arrays(in.pos, in.faces, in.points);
  if (in.faces.empty()) return false;
  in.held = held_vertices(creased);
  in.hand_out = [this](const remesh_tools::CrossVec& p) {
    const Point3 q = from_box(to_box(Eigen::Vector3d(p[0], p[1], p[2])));
    return remesh_tools::CrossVec{q[0], q[1], q[2]};
  };
  return true;
}

std::vector<char> Retopologizer::Private::held_vertices(const std::vector<std::pair<int, int>>& creased) const {
  std::vector<char> held(static_cast<size_t>(O_extr.cols()), 0);
  const MatrixXf& fine = mRes.vertices[0];
  constexpr float kOnLine = 1e-5f;  // of the unit box
  for (Eigen::Index i = 0; i < O_extr.cols(); ++i) {
    const Vector3f o = O_extr.col(i);
    bool on = false;
    for (const auto& [a, b] : creased) {
      const Vector3f pa = fine.col(a), ab = Vector3f(fine.col(b)) - pa;
      const float len = ab.squaredNorm();
      const float t = len > 0 ? std::clamp((o - pa).dot(ab) / len, 0.0f, 1.0f) : 0.0f;
      if ((pa + t * ab - o).norm() <= kOnLine) {
        on = true;
        break;
      }
    }
    for (size_t c = 0; !on && c < constraints.size(); ++c)
      if (constraints[c].has_position && c < constraintPoints.size() && (constraintPoints[c] - o).norm() <= kOnLine)
        on = true;
    held[static_cast<size_t>(i)] = on;
  }
  return held;
}

// The remedied result into O_extr, F_extr and Nf_extr: `pos` (handed-out
// coordinates), with `from`/`face_from` the index each vertex and face had
// before (null: the same). Vertices whose handed-out coordinates did not
// change keep their box coordinates; faces at a changed vertex get their
// normals anew.
void Retopologizer::Private::take_remedied(const std::vector<remesh_tools::CrossVec>& pos, const std::vector<int>* from,
                                           const std::vector<int>* face_from,
                                           const std::vector<remesh_tools::CrossFace>& faces) {
  const Eigen::Index nv = static_cast<Eigen::Index>(pos.size());
  MatrixXf O(3, nv);
  std::vector<char> moved(pos.size(), 0);
  for (Eigen::Index i = 0; i < nv; ++i) {
    const Eigen::Index was = from ? (*from)[static_cast<size_t>(i)] : i;
    const Vector3f q = to_box(Eigen::Vector3d(pos[static_cast<size_t>(i)][0], pos[static_cast<size_t>(i)][1],
                                              pos[static_cast<size_t>(i)][2]));
    O.col(i) = O_extr.col(was);
    if (from_box(O_extr.col(was)) == from_box(q)) continue;
    O.col(i) = q;
    moved[static_cast<size_t>(i)] = 1;
  }
  O_extr = std::move(O);
  if (face_from) {
    const Eigen::Index nf = static_cast<Eigen::Index>(faces.size());
    MatrixXu Fn(F_extr.rows(), nf);
    MatrixXf Nn(3, nf);
    for (Eigen::Index f = 0; f < nf; ++f) {
      const remesh_tools::CrossFace& g = faces[static_cast<size_t>(f)];
      for (Eigen::Index k = 0; k < Fn.rows(); ++k)
        Fn(k, f) = static_cast<uint32_t>(g[std::min<size_t>(static_cast<size_t>(k), 3)]);
      Nn.col(f) = Nf_extr.col((*face_from)[static_cast<size_t>(f)]);
    }
    F_extr = std::move(Fn);
    Nf_extr = std::move(Nn);
  }
  for (Eigen::Index f = 0; f < F_extr.cols(); ++f) {
    bool touched = false;
    for (Eigen::Index k = 0; k < F_extr.rows(); ++k) touched = touched || moved[F_extr(k, f)];
    if (!touched || F_extr.rows() < 4) continue;
    const Vector3f n = Vector3f(O_extr.col(F_extr(2, f)) - O_extr.col(F_extr(0, f)))
                           .cross(Vector3f(O_extr.col(F_extr(3, f)) - O_extr.col(F_extr(1, f))));
    Nf_extr.col(f) = n.squaredNorm() > 0 ? Vector3f(n.normalized()) : n;
  }
}

// The runs of one extract and what they share. The runs after the first
// are the tries of engine 1 in the shared retry policy
// (remesh_tools::instant_meshes_tries), each group run by the policy's one
// loop, which asks the time budget before every try. Where thin parts or
// narrow holes are lost (or nothing comes out), the run is repeated
// (kImLostTopology: thin runs, then shorter edges everywhere), and fails
// when that does not keep them either. After a shorter run that keeps
// them, lengths between it and the last one that lost them are tried,
// longest first, so that the face count stays near the target
// (kImLengthsBetween). Faces that stay crossed make the whole run repeat
// at nearby lengths (kImCrossingApart, kImFolded; see search_crossing_runs).
struct Retopologizer::Private::ExtractRuns {
  static constexpr double kSmallPiece = 0.05;  // share of the faces
  static constexpr double kLeastCovered = 0.5;  // share of the input area near the faces
  static constexpr float kCoverReach = 0.1f;    // of the input's box diagonal
  // Stretched quads (see stretched_quads): at least 4 mean edges long, less
  // than an eighth as wide, with input more than 3 mean edges from the faces
  // near them (a flattened blade leaves its input 3 to 4 edges off at
  // lower targets; tips pushed out into poles keep it within about 3).
  static constexpr float kStretchLength = 4, kStretchRatio = 8, kStretchReach = 3;
  // Before shorter edges everywhere, shorter edges only where the input is
  // thinner than the quads (through a thin part or across a narrow gap; see
  // thin_factors) with longer edges elsewhere so that the face count stays.
  // Whether that keeps the topology turns on how the lattice falls (the
  // longer edges elsewhere lose it too), so runs with the same factors and
  // edges elsewhere closer to the first run's follow, for 15, 30 and 50 %
  // more faces, each also from other random starts of the fields; then at
  // the first run's length when that adds few faces (the policy's thin
  // edges tries; without set_thin_part_retries only the first and the
  // last).
  static constexpr double kThinReach = 0.8;  // of the first run's edge length
  static constexpr double kThinLeast = 0.5;  // smallest factor
  static constexpr double kThinSlope = 0.3;   // rise of the factors per edge length
  static constexpr double kThinGrowth = 2.5;  // most face count growth of the factors
  static constexpr double kThinAdded = 1.3;   // most growth of a run at the first run's length
  // Where only edges shorter everywhere kept the topology, runs with that
  // length only where the input is thin (kImCountFar): the factors rise by
  // at most kKeptSlope per edge length, the edges elsewhere are at most
  // kKeptLongest times the first run's, and a run is made only for fewer
  // than kKeptWorth times the kept run's faces.
  static constexpr double kKeptSlope = 1.0;
  static constexpr double kKeptLongest = 1.4;
  static constexpr double kKeptWorth = 0.8;
  // One extract runs the whole run at most this often again (see rerun).
  static constexpr int kMostRuns = 16;
  // Faces that stay crossed after the untangling away from where the input
  // crosses itself (apart from each other: quads longer than a thin part is
  // thick; or, with set_crossing_failure on, folded onto a neighbour at a
  // shared corner; a caller that turns it off judges those itself) make
  // the whole run repeat: first at the first run's length with edges
  // shorter near such faces of every run so far (within 1.5 first-run
  // edges, rising to the full length at 4), so that the face count stays
  // near the target; then with shorter edges everywhere (a repeated run
  // that loses the topology does not count). Where the first run's own
  // pairs all share a corner (folds), whether quads fold turns on how the
  // lattice falls: edges 2, 4 and 6 % shorter and longer are tried
  // instead, nearest first. The first run without crossing faces is kept;
  // when none is, the first run stays (the repeated ones have more faces)
  // and its crossing pairs are reported in the log, with how many of them
  // lie away from where the input crosses itself. When there are such
  // pairs (sharing no corner, or folded at a shared one), extract fails
  // instead unless set_crossing_failure turned that off; with the failure
  // on, the runs repeat also on an input that crosses itself, and the
  // first repeated run without such pairs is kept (with a warning for the
  // rest).
  static constexpr double kLocalGrowth = 1.12;  // most face count growth of a local run
  // What extract's failures start with.
  static constexpr char kWhat[] = "Instant Meshes extract";
  // A group of thin runs that is over (none fits in memory, or none helps).
  static constexpr size_t kNoThin = static_cast<size_t>(-1);
  // The first run with crossing faces, kept in case no later one parts them.
  struct Kept {
    MatrixXu F;
    MatrixXf O, Nf;
    double scale = 0;
    size_t crossing = 0;
    size_t apart = 0;
    size_t folded = 0;
    Crossings left;
    std::string fault;  // what the shared result check found, when that is the fault
    bool coverage = false;  // only a part left out or a border that strays
  };
  // What the check of a run's faces leaves to the search.
  enum class Next { kStop, kRun };

  Retopologizer& self;
  Private* d;
  const bool pure_quad;
  UpdateCallback* const callback;
  // The caller's factors of the edge length come back on every path; those
  // of a thin run that kept the topology hold for the later runs.
  const std::vector<float>& callerScales;
  std::vector<float> baseScales;
  // The thin runs: whether their factors were made (after the first run
  // that lost the topology), the row of the topology group the next one
  // may take (kNoThin: none), the first run's length (0 once the runs
  // with shorter edges everywhere start) and the factors with their growth.
  bool thinStarted = false;
  size_t nextThin = 0;
  double thinLength = 0;
  std::vector<float> thinScales;
  double thinGrowth = 1;
  // The length the first run with shorter edges everywhere starts from.
  double finerFrom = 0;
  bool interrupted = false;
  // The time budget ran out before a run for crossing faces: the first
  // run's failure names it.
  bool outOfTime = false;
  bool releaseCreases = false;
  // The last run lost the topology with crease lines held: its try runs
  // once more with them free.
  bool releasePending = false;
  // What the last run that lost the topology lost.
  std::string problem;
  int reruns = 0;
  std::vector<remesh_tools::CrossVec> apartCorners;
  std::optional<Kept> first;
  InputCrossingsOnce inputCrossings;
  // A border of the faces that strays from the input's: the first run's
  // length again with the lattice held to the border (when it is not),
  // before the runs at nearby lengths.
  bool strayBorder = false;
  size_t apart = 0;   // faces that stay crossed away from input crossings and share no corner
  size_t folded = 0;  // those that share a corner
  // With the thin-part retries, a thin run whose faces keep the topology but
  // stay crossed where failing is the outcome makes way for the next thin
  // run (or for the runs with shorter edges everywhere), as one that lost
  // the topology does.
  std::string crossedThin;
  // Runs for crossing faces of the current search (0: its first run), and
  // whether one changed the edge length or held the lattice to the border.
  int crossingRun = 0;
  bool crossingLengths = false, crossingBorderHeld = false;
  // A run for crossing faces ended the search (the first run kept, or
  // stopped).
  bool searchEnded = false;
  bool retryLost = false;
  double lostAt = 0;  // the last edge length whose faces lost the topology (creases free)
  std::string lostAtProblem;  // what the last run before the first shorter one lost

  ExtractRuns(Retopologizer& self_, Private* d_, bool pure_quad_, UpdateCallback* callback_,
              const std::vector<float>& caller)
      : self(self_), d(d_), pure_quad(pure_quad_), callback(callback_), callerScales(caller), baseScales(caller),
        inputCrossings(d_->V, d_->F) {}

  static std::span<const remesh_tools::RetryTry> tries(const char* group) {
    return remesh_tools::tries_of(remesh_tools::instant_meshes_tries(), group);
  }
  void join_cut_off_pieces();
  std::string off_surface_problem(bool closed) const;
  std::string uncovered_problem() const;
  std::string stretched_problem() const;
  std::string lost();
  bool rerun(double length, const std::string& problem);
  void keep_first();
  bool rerun_for_crossings(double length);
  bool thin_run_crossed();
  std::vector<float> thin_scales(double length, double& growth) const;
  void clear_faces();
  remesh_tools::TryResult after_run();
  bool thin_run_ready(const remesh_tools::RetryTry& t, size_t row, bool first_thin);
  remesh_tools::TryResult thin_run(const remesh_tools::RetryTry& t, size_t row);
  remesh_tools::TryResult topology_try(const remesh_tools::RetryTry& t, size_t row);
  void run_until_topology_kept();
  std::vector<float> kept_near_thin(const remesh_tools::RetryTry& t, double kept, double& length,
                                    double& count) const;
  bool refine_near_thin();
  void try_lengths_between();
  Next check_handed_out_faces();
  remesh_tools::TryResult crossing_try(const remesh_tools::RetryTry& t, bool folds_only, std::vector<float>& factors,
                                       double growth);
  bool search_crossing_runs();
  void search();
};
// Thin parts (horns, tails) that come off as small separate pieces are
// joined back by short tubes.
void Retopologizer::Private::ExtractRuns::join_cut_off_pieces() {
  if (d->F_extr.rows() == 4) {
    uint32_t inputPieces = 0, crossing = 0, pushed = 0;
    pieces_of(d->mRes.faces, inputPieces);
    const uint32_t joined = join_small_pieces(d->F_extr, d->Nf_extr, d->O_extr, inputPieces, kSmallPiece,
                                              static_cast<float>(d->mRes.scale), &crossing, &pushed);
    if (pushed > 0)
      remesh_log::info() << "Replaced " << pushed
                         << " small separate pieces of the quad mesh that cross themselves (tips "
                         << "narrower than quads of edge length " << d->mRes.scale * d->unit
                         << ") by quads pushed out to their tips";
    if (joined > 0)
      remesh_log::info() << "Joined " << joined
                         << " small separate pieces of the quad mesh to the rest (thin parts that "
                         << "quads of edge length " << d->mRes.scale * d->unit << " cut off)";
    if (crossing > 0)
      remesh_log::info() << crossing << " of them by tubes that cross the surface (every short tube would)";
  }
}

// Every vertex of the faces of a closed input lies within their mean edge
// of it; on an open input those of faces away from the border do (the
// border vertices settle later).
std::string Retopologizer::Private::ExtractRuns::off_surface_problem(bool closed) const {
  const size_t off = vertices_off_surface(d->O_extr, d->F_extr, d->mRes.vertices[0], d->mRes.faces, !closed);
  if (off == 0) return std::string();
  return "the quad mesh at edge length " + std::to_string(d->mRes.scale * d->unit) + " has " +
         std::to_string(off) + " vertices" + (closed ? "" : " away from its border") +
         " farther than its mean edge from the input (faces closing a hole "
         "across a part narrower than the quads)";
}

// Most of the input lies near the faces (a tenth of its box diagonal): at
// long edges the faces can close into a small blob on one side of it that
// keeps the topology.
std::string Retopologizer::Private::ExtractRuns::uncovered_problem() const {
  const MatrixXf& W = d->mRes.vertices[0];
  const float diagonal = (W.rowwise().maxCoeff() - W.rowwise().minCoeff()).norm();
  const double share = covered_share(d->O_extr, d->F_extr, W, d->mRes.faces, kCoverReach * diagonal);
  if (share >= kLeastCovered) return std::string();
  return "the quad mesh at edge length " + std::to_string(d->mRes.scale * d->unit) + " covers only " +
         std::to_string(std::lround(100 * share)) + " % of the input (a higher target may help)";
}

// Quads several mean edges long and less than an eighth as wide where input
// lies far from every face: a part thinner than the quads (a blade, a plate)
// came out as a pole or a bridge that keeps the topology.
std::string Retopologizer::Private::ExtractRuns::stretched_problem() const {
  const Stretched s =
      stretched_quads(d->O_extr, d->F_extr, d->mRes.vertices[0], kStretchLength, kStretchRatio, kStretchReach);
  if (s.quads == 0) return std::string();
  std::ostringstream text;
  text << s.quads << " quads of the quad mesh at edge length " << d->mRes.scale * d->unit << " are stretched "
       << std::lround(s.longest) << " times their mean edge where a part thinner than the quads was flattened "
       << "(a higher target may help)";
  return text.str();
}

// Joins small pieces and states what the faces lost (empty when nothing).
// The faces of an input without border (pure quads or quad-dominant) must
// come out closed, manifold, without repeated corners and of its Euler
// characteristic; those of an open input manifold, without repeated
// corners, with its border loops and Euler characteristic; any input must
// give faces.
std::string Retopologizer::Private::ExtractRuns::lost() {
  join_cut_off_pieces();
  const bool closed = border_points(d->mRes.faces, d->mRes.opposite_edges, d->mRes.vertices[0], d->mRes.scale).empty();
  const Topology before = topology_of(d->mRes.faces), after = topology_of(d->F_extr);
  Topology wanted;
  wanted.euler = before.euler;
  wanted.pieces = before.pieces;
  const std::string pieces =
      after.pieces == before.pieces
          ? std::string()
          : ", " + std::to_string(after.pieces) + " separate pieces where the input has " +
                std::to_string(before.pieces);
  std::ostringstream problem;
  if (d->F_extr.cols() == 0) {
    problem << "the quad mesh at edge length " << d->mRes.scale * d->unit << " has no faces";
  } else if (!closed) {
    // (Holes narrower than the lattice get bridged or merged.)
    if (after.crowded_edges == 0 && after.repeated_corners == 0 && after.pinched_vertices == 0 &&
        after.border_loops == before.border_loops && after.euler == before.euler + before.extra_fans &&
        after.pieces == before.pieces)
    {
      const std::string off = d->openSurfaceCheck ? off_surface_problem(closed) : std::string();
      if (!off.empty()) return off;
      const std::string flat = d->openSurfaceCheck ? stretched_problem() : std::string();
      return flat.empty() ? uncovered_problem() : flat;
    }
    problem << "the input is open with " << before.border_loops << " border loops and Euler characteristic "
            << before.euler + before.extra_fans << " (pinched vertices split) but the quad mesh at edge length "
            << d->mRes.scale * d->unit << " came out with "
            << after.border_loops << " border loops, " << after.crowded_edges << " edges in more than two faces, "
            << after.repeated_corners << " faces with a repeated corner, " << after.pinched_vertices
            << " vertices joining separate fans" << pieces << " and Euler characteristic " << after.euler;
  } else {
    if (after == wanted) {
      const std::string off = off_surface_problem(closed);
      if (!off.empty()) return off;
      const std::string flat = stretched_problem();
      return flat.empty() ? uncovered_problem() : flat;
    }
    problem << "the input is closed with Euler characteristic " << before.euler
            << " but the quad mesh at edge length " << d->mRes.scale * d->unit << " came out with " << after.border_edges
            << " border edges, " << after.crowded_edges << " edges in more than two faces, "
            << after.repeated_corners << " faces with a repeated corner, " << after.pinched_vertices
            << " vertices joining separate fans" << pieces << " and Euler characteristic " << after.euler;
  }
  return problem.str();
}

// No faces are left (a failed extraction hands none out).
void Retopologizer::Private::ExtractRuns::clear_faces() {
  d->F_extr.resize(4, 0);
  d->Nf_extr.resize(3, 0);
  d->O_extr.resize(3, 0);
  d->bvh.reset();
}

// Preprocesses and optimises again at `length` with the same settings (a
// try of the retry policy: the budget was asked); false when stopped.
// Throws RunsSpent on the run after kMostRuns (each costs about as much as
// the first): a run that lost the topology fails with it, one with
// crossing faces keeps the first run's (or fails as it does).
bool Retopologizer::Private::ExtractRuns::rerun(double length, const std::string& problem) {
  if (++reruns > kMostRuns) {
    clear_faces();
    throw RunsSpent("Instant Meshes extract: " + problem + ", also after " + std::to_string(kMostRuns) +
                    " runs with other edge lengths (parts thinner than the quads are lost or cross; another target "
                    "or another engine may help).");
  }
  StopOnly stopOnly(callback);
  std::vector<Point3> vertices;
  std::vector<int> faces;
  bool done = false;
  try {
    done = self.preprocess_in_box(length, -1, -1, d->creaseAngle, d->extrinsic, d->alignToBoundaries,
                                  d->smoothIterations, d->deterministic, &stopOnly, vertices, faces);
  } catch (const TargetTooLarge&) {
    d->preprocessed = false;
    throw std::runtime_error("Instant Meshes extract: " + problem +
                             " and a run with shorter edges does not fit in memory (thin parts or holes smaller "
                             "than the quads are lost).");
  }
  if (!done) return false;
  d->holdCreases = !releaseCreases;
  done = self.optimize_in_box(d->constraints_on_current_mesh(static_cast<uint32_t>(d->V.cols())));
  d->callback = callback;
  return done;
}

// The first run's faces come back, with a warning for their crossing pairs
// or the failure.
void Retopologizer::Private::ExtractRuns::keep_first() {
  d->F_extr = std::move(first->F);
  d->O_extr = std::move(first->O);
  d->Nf_extr = std::move(first->Nf);
  d->scale = first->scale;
  remesh_log::warning() << remesh_tools::crossing_warning(first->crossing) << " ("
                        << own_pairs(inputCrossings, first->left.pos, first->left.faces, first->left.pairs).size()
                        << " of them away from where the input crosses itself)";
  // The result is dropped and the extraction fails with `what` (out of
  // time: with the budget's failure, `fault` the last fault).
  auto fail = [&](size_t pairs, const char* what, const char* fault = "") {
    d->F_extr.resize(4, 0);
    d->Nf_extr.resize(3, 0);
    d->O_extr.resize(3, 0);
    if (outOfTime) throw std::runtime_error(d->budget->failure("Instant Meshes extract", std::to_string(pairs) + fault));
    throw std::runtime_error("Instant Meshes extract: " + std::to_string(pairs) + what);
  };
  if (d->failCrossing && first->apart > 0)
    fail(first->apart,
         " pairs of faces of the quad mesh cross each other where the input does not (the part is thinner than the "
         "quads; a higher target or another engine may help).",
         " pairs of faces of the quad mesh cross each other where the input does not");
  if (d->failCrossing && !first->fault.empty()) {
    d->F_extr.resize(4, 0);
    d->Nf_extr.resize(3, 0);
    d->O_extr.resize(3, 0);
    if (outOfTime) throw std::runtime_error(d->budget->failure("Instant Meshes extract", first->fault));
    // (Runs at other lengths made only for the topology do not count.)
    const char* tried = crossingLengths      ? " (also after runs with other edge lengths; "
                        : crossingBorderHeld ? " (at the edge length that kept the topology, also with the lattice "
                                               "held to the border; "
                                             : " (at the edge length that kept the topology; ";
    throw std::runtime_error("Instant Meshes extract: " + first->fault + tried +
                             "another target or another engine may help).");
  }
  if (d->failCrossing && first->folded > 0)
    fail(first->folded,
         " pairs of quads that share a corner are folded onto each other where the input does not cross itself (the "
         "part is thinner than the quads or too few quads wrap it; also after runs with shorter edges; a higher "
         "target or another engine may help).",
         " pairs of quads that share a corner are folded onto each other where the input does not cross itself");
}

// A run again for crossing faces; false where the search ends: the first
// run kept (too large for the memory, or no runs left) or interrupted.
bool Retopologizer::Private::ExtractRuns::rerun_for_crossings(double length) {
  try {
    interrupted = !rerun(length, "faces that cross each other");
  } catch (const std::runtime_error&) {
    outOfTime = d->budget->spent();
    keep_first();
    return false;
  }
  if (interrupted) {
    d->F_extr.resize(4, 0);
    d->Nf_extr.resize(3, 0);
    return false;
  }
  return true;
}

// Whether a thin run's faces stay crossed where failing is the outcome:
// the search for crossing faces then starts over (see crossedThin).
bool Retopologizer::Private::ExtractRuns::thin_run_crossed() {
  if (!(d->thinRetries && d->failCrossing && thinLength > 0 && d->finerRuns == 0 && first && !first->coverage &&
        (first->apart > 0 || first->folded > 0)))
    return false;
  crossedThin = "the quad mesh at edge length " + std::to_string(first->scale * d->unit) + " has " +
                std::to_string(first->apart + first->folded) +
                " pairs of faces crossing each other where the input does not";
  first.reset();
  apartCorners.clear();
  apart = folded = 0;
  d->vertexScales = baseScales = callerScales;
  return true;
}

// The factors of the thin runs for a run at `length` and the growth of the
// face count they give; the holes' factors hold for the longest thin run
// (whose edges elsewhere grow with the factors).
std::vector<float> Retopologizer::Private::ExtractRuns::thin_scales(double length, double& growth) const {
  std::vector<float> factors;
  double holeLength = length;
  for (int pass = 0; pass < 3; ++pass) {
    size_t loops = 0;
    factors = thin_factors(d->V, d->F, callerScales, length, kThinReach, kThinLeast, kThinSlope, d->thinRetries,
                           holeLength, growth, loops);
    const double longest = length * std::sqrt(std::max(growth, 1.0));
    if (loops == 0 || !(longest > holeLength * 1.01)) break;
    holeLength = longest;
  }
  return factors;
}

// The run just made: extracted and checked. kKept: its faces keep the
// topology; kEnd: stopped; kAgain: they lost it with crease lines held
// (the same try runs again with them free); kNext: they lost it (`problem`
// says what).
remesh_tools::TryResult Retopologizer::Private::ExtractRuns::after_run() {
  interrupted = !d->extract_once(pure_quad, callback);
  d->budget->first_run_done();
  if (interrupted) return remesh_tools::TryResult::kEnd;
  problem = lost();
  if (problem.empty()) return remesh_tools::TryResult::kKept;
  if (d->creasesHeld) {
    releasePending = true;
    return remesh_tools::TryResult::kAgain;
  }
  return remesh_tools::TryResult::kNext;
}

// Whether thin run `t` (row `row` of the topology group) is worth a run.
// The first one asked makes the factors (none where nothing is thin or too
// much is). Counts at or above that of the first run's length are not worth
// a run; without the thin-part retries only the first thin run and the one
// at the first run's length are made.
bool Retopologizer::Private::ExtractRuns::thin_run_ready(const remesh_tools::RetryTry& t, size_t row,
                                                         bool first_thin) {
  if (!thinStarted) {
    thinStarted = true;
    thinLength = d->mRes.scale;
    thinScales = thin_scales(thinLength, thinGrowth);
    if (!(thinGrowth > 1.001 && thinGrowth <= kThinGrowth)) {
      nextThin = kNoThin;
      thinScales.clear();
    }
  }
  if (t.value == 0) return thinLength > 0 && !thinScales.empty() && thinGrowth <= kThinAdded;
  if (row < nextThin) return false;  // (kNoThin: every row)
  if (!d->thinRetries && !first_thin) return false;
  return t.value < thinGrowth;
}

// Thin run `t`: shorter edges where the input is thin, the edges elsewhere
// set for `t.value` times the first run's face count (0: the first run's
// length), from random start `t.start`. One whose finer parts do not fit in
// memory makes way for the runs with shorter edges everywhere.
remesh_tools::TryResult Retopologizer::Private::ExtractRuns::thin_run(const remesh_tools::RetryTry& t, size_t row) {
  const double faces = t.value > 0 ? t.value : thinGrowth;
  const double length = thinLength * std::sqrt(thinGrowth / faces);
  nextThin = row + 1;
  d->fieldStream = t.start;
  remesh_log::warning() << "Warning: " << problem << "; running again with edge length " << length * d->unit
                        << ", shorter where the input is thinner than " << kThinReach * thinLength * d->unit
                        << " (about " << std::lround(100 * (faces - 1)) << " % more faces"
                        << (t.start != 0 ? ", another start of the fields" : "") << ")";
  d->vertexScales = baseScales = thinScales;
  if (t.value == 0) thinScales.clear();
  try {
    interrupted = !rerun(length, problem);
  } catch (const RunsSpent&) {
    throw;
  } catch (const std::runtime_error&) {
    nextThin = kNoThin;
    thinScales.clear();
    return remesh_tools::TryResult::kNext;
  }
  if (interrupted) return remesh_tools::TryResult::kEnd;
  return after_run();
}

// A try of the topology group (row `row`): the same length with the
// creases free (also where the try before lost the topology with them
// held), a thin run, or shorter edges everywhere.
remesh_tools::TryResult Retopologizer::Private::ExtractRuns::topology_try(const remesh_tools::RetryTry& t,
                                                                          size_t row) {
  using remesh_tools::TryChange;
  if (releasePending || t.change == TryChange::kCreasesFree) {
    // Held crease lines can force a lattice that loses the topology: the
    // run is repeated at the same edge length with them free (not counted
    // as a finer run); later runs keep them free.
    releasePending = false;
    releaseCreases = true;
    remesh_log::warning() << "Warning: " << problem << "; running again with the creases free";
    interrupted = !rerun(d->mRes.scale, problem);
  } else if (t.change == TryChange::kThinEdges) {
    return thin_run(t, row);
  } else {
    const double at = d->finerRuns == 0 ? finerFrom : d->mRes.scale;
    lostAt = at;
    lostAtProblem = problem;
    const double finer = at * t.value;
    remesh_log::warning() << "Warning: " << problem << "; running again with edge length " << finer * d->unit;
    ++d->finerRuns;
    interrupted = !rerun(finer, problem);
  }
  if (interrupted) return remesh_tools::TryResult::kEnd;
  return after_run();
}

// Runs (the first, then the tries of the topology group) until the faces
// keep the topology; throws when none does. A search that starts over
// after a thin run whose faces stay crossed resumes at the next thin run.
// A repeated run for crossing faces is only run: one that loses the
// topology sets retryLost. Sets lostAt.
void Retopologizer::Private::ExtractRuns::run_until_topology_kept() {
  using remesh_tools::TryChange;
  using remesh_tools::TryResult;
  using remesh_tools::TryStart;
  retryLost = false;
  lostAt = 0;
  problem = std::move(crossedThin);
  crossedThin.clear();
  const bool crossed = !problem.empty();
  if (!crossed) {
    releasePending = false;
    const TryResult result = after_run();
    releasePending = false;
    if (result == TryResult::kKept || result == TryResult::kEnd) return;
    if (crossingRun > 0) {
      // A repeated run for crossing faces that loses the topology
      // counts as one that did not help.
      remesh_log::warning() << "Warning: " << problem;
      retryLost = true;
      return;
    }
  }
  const bool releaseFirst = !crossed && d->creasesHeld;
  const std::span<const remesh_tools::RetryTry> group = tries(remesh_tools::kImLostTopology);
  const remesh_tools::RetryTry* firstThin = nullptr;
  size_t finer = 0;
  for (const remesh_tools::RetryTry& t : group) {
    if (t.change == TryChange::kThinEdges && !firstThin) firstThin = &t;
    finer += t.change == TryChange::kLengthStep;
  }
  const auto ready = [&](const remesh_tools::RetryTry& t) {
    const size_t row = static_cast<size_t>(&t - group.data());
    if (t.change == TryChange::kCreasesFree) return releaseFirst ? TryStart::kRun : TryStart::kSkip;
    if (t.change == TryChange::kThinEdges) return thin_run_ready(t, row, &t == firstThin) ? TryStart::kRun : TryStart::kSkip;
    if (d->finerRuns == 0) {
      // Shorter edges everywhere from the first run's length.
      finerFrom = d->mRes.scale;
      if (thinLength > 0) {
        d->vertexScales = baseScales = callerScales;
        d->fieldStream = 0;
        finerFrom = thinLength;
        thinLength = 0;
      }
    }
    return TryStart::kRun;
  };
  const auto run = [&](const remesh_tools::RetryTry& t) {
    return topology_try(t, static_cast<size_t>(&t - group.data()));
  };
  const remesh_tools::TriesOutcome outcome = remesh_tools::run_tries(
      group, *d->budget, remesh_tools::WhenSpent::kKeep, kWhat, [] { return std::string(); }, ready, run);
  if (outcome == remesh_tools::TriesOutcome::kOutOfTime) {
    clear_faces();
    throw RunsSpent(d->budget->failure(kWhat, problem));
  }
  if (interrupted || outcome == remesh_tools::TriesOutcome::kKept) return;
  clear_faces();
  throw std::runtime_error(std::string(kWhat) + ": " + problem + ", also after " + std::to_string(finer) +
                           " runs with shorter edges (thin parts or holes smaller than the quads are lost; more "
                           "faces may help).");
}

// The factors and the length elsewhere of try `t` of kImCountFar: the kept
// length `kept` where the input is thin (as at the first run's length),
// elsewhere the length that gives `t.value` times the first run's face
// count (by bisection, at most kKeptLongest times the first run's length;
// 0: the first run's length). `count` gets the face count against the first
// run's.
std::vector<float> Retopologizer::Private::ExtractRuns::kept_near_thin(const remesh_tools::RetryTry& t, double kept,
                                                                       double& length, double& count) const {
  const double first = finerFrom;
  double growth = 1;
  auto at = [&](double l) {
    std::vector<float> f =
        refined_near_thin(d->V, d->F, callerScales, l, kept / l, kThinReach * first / l, kKeptSlope, growth);
    count = growth * (first / l) * (first / l);
    return f;
  };
  return remesh_tools::factors_for_count(at, count, t.value, first, first * kKeptLongest, length);
}

// Where only a run at less than the first finer run's length kept the
// topology (the faces at d->scale), the tries of kImCountFar: that length
// only where the input is thin, longer elsewhere (see kept_near_thin). The
// first whose faces keep the topology and pass the checks as handed out is
// the result (true; also when stopped). Otherwise the kept faces come back
// (false) and the lengths between follow. Only with the thin-part
// retries, and where the runs left leave room for the lengths between.
bool Retopologizer::Private::ExtractRuns::refine_near_thin() {
  using remesh_tools::TryResult;
  using remesh_tools::TryStart;
  const std::span<const remesh_tools::RetryTry> group = tries(remesh_tools::kImCountFar);
  const size_t between = tries(remesh_tools::kImLengthsBetween).size();
  // Each try counts as one run after the kept one (the runs for its
  // crossing faces after it); none counts against the lengths between.
  if (!d->thinRetries || !(finerFrom > 0) || !(lostAt < finerFrom * 0.999) ||
      reruns + static_cast<int>(between) >= kMostRuns)
    return false;
  const int keptReruns = reruns;
  const double keptLostAt = lostAt;
  const bool align = d->alignToBoundaries;
  const MatrixXu keptF = d->F_extr;
  const MatrixXf keptO = d->O_extr, keptNf = d->Nf_extr;
  const double keptScale = d->scale;
  const double keptCount = (finerFrom / keptScale) * (finerFrom / keptScale);
  std::vector<float> factors;
  double length = 0, count = 0, lastLength = 0;
  bool done = false;
  const auto ready = [&](const remesh_tools::RetryTry& t) {
    factors = kept_near_thin(t, keptScale, length, count);
    // Not worth a run: the same run as the try before, or about the kept count.
    if (std::abs(length - lastLength) <= 1e-3 * length || !(count < kKeptWorth * keptCount)) return TryStart::kSkip;
    lastLength = length;
    return TryStart::kRun;
  };
  const auto run = [&](const remesh_tools::RetryTry&) {
    remesh_log::warning() << "Warning: faces of edge length " << keptScale * d->unit
                          << " keep the topology, about " << std::lround(100 * keptCount)
                          << " % of the first run's count; running again with edge length " << length * d->unit
                          << ", " << keptScale * d->unit << " where the input is thinner than "
                          << kThinReach * finerFrom * d->unit << " (about " << std::lround(100 * count) << " %)";
    d->vertexScales = baseScales = factors;
    d->fieldStream = 0;
    reruns = keptReruns;
    try {
      interrupted = !rerun(length, lostAtProblem) || !d->extract_once(pure_quad, callback);
    } catch (const std::runtime_error&) {
      return TryResult::kEnd;  // (does not fit in memory)
    }
    if (interrupted) return TryResult::kEnd;
    const std::string lostHere = lost();
    if (!lostHere.empty()) {
      remesh_log::info() << "Edge length " << length * d->unit << " with " << keptScale * d->unit
                         << " where the input is thin loses the topology: " << lostHere;
      return TryResult::kNext;
    }
    d->bvh.reset();
    // Its faces as handed out, with the runs for faces that stay crossed;
    // where those fail, the kept faces stay.
    try {
      if (check_handed_out_faces() == Next::kRun) search_crossing_runs();
    } catch (const std::runtime_error& e) {
      remesh_log::info() << "Its faces do not pass the checks (" << e.what() << "); the faces of edge length "
                         << keptScale * d->unit << " stay";
      first.reset();
      apartCorners.clear();
      apart = folded = 0;
      strayBorder = outOfTime = false;
      crossingRun = 0;
      crossingLengths = crossingBorderHeld = false;
      d->alignToBoundaries = align;
      lostAt = keptLostAt;
      return TryResult::kNext;
    }
    done = true;
    if (!interrupted) d->thinKeptScale = keptScale;
    return TryResult::kKept;
  };
  remesh_tools::run_tries(group, *d->budget, remesh_tools::WhenSpent::kKeep, kWhat, [] { return std::string(); },
                          ready, run);
  if (done || interrupted) return true;
  // The runs made here do not count against the runs of the lengths between.
  reruns = keptReruns;
  d->vertexScales = baseScales = callerScales;
  d->fieldStream = 0;
  d->F_extr = keptF;
  d->O_extr = keptO;
  d->Nf_extr = keptNf;
  d->scale = keptScale;
  return false;
}

// After runs with shorter edges, lengths between the kept faces' and the
// last one that lost the topology; the kept faces and their length stay
// unless a longer run keeps the topology too.
void Retopologizer::Private::ExtractRuns::try_lengths_between() {
  using remesh_tools::TryResult;
  using remesh_tools::TryStart;
  const MatrixXu keptF = d->F_extr;
  const MatrixXf keptO = d->O_extr, keptNf = d->Nf_extr;
  const double keptScale = d->scale;
  bool found = false;
  // What the last run lost (first the one at lostAt).
  std::string lastLost = lostAtProblem;
  const auto ready = [&](const remesh_tools::RetryTry& t) {
    const double length = lostAt * t.value;
    return length <= keptScale * 1.001 || reruns >= kMostRuns ? TryStart::kEnd : TryStart::kRun;
  };
  const auto run = [&](const remesh_tools::RetryTry& t) {
    const double length = lostAt * t.value;
    remesh_log::info() << "Trying edge length " << length * d->unit << " between " << keptScale * d->unit << " and "
                       << lostAt * d->unit;
    interrupted = !rerun(length, lastLost) || !d->extract_once(pure_quad, callback);
    if (interrupted) return TryResult::kEnd;
    std::string lostHere = lost();
    if (lostHere.empty()) {
      found = true;
      return TryResult::kKept;
    }
    lastLost = std::move(lostHere);
    remesh_log::info() << "Edge length " << length * d->unit << " loses the topology too";
    return TryResult::kNext;
  };
  const remesh_tools::TriesOutcome outcome =
      remesh_tools::run_tries(tries(remesh_tools::kImLengthsBetween), *d->budget, remesh_tools::WhenSpent::kKeep,
                              kWhat, [] { return std::string(); }, ready, run);
  if (outcome == remesh_tools::TriesOutcome::kOutOfTime) {
    clear_faces();
    throw RunsSpent(d->budget->failure(kWhat, lastLost));
  }
  if (!interrupted && !found) {
    remesh_log::info() << "Keeping the faces of edge length " << keptScale * d->unit;
    d->F_extr = keptF;
    d->O_extr = keptO;
    d->Nf_extr = keptNf;
    d->scale = keptScale;
  }
}

// The faces of a run that kept the topology onto the creases, untangled
// and checked as handed out. kStop: these faces are the result (or there
// are none); kRun: the search for crossing faces goes on.
Retopologizer::Private::ExtractRuns::Next Retopologizer::Private::ExtractRuns::check_handed_out_faces() {
  if (d->F_extr.cols() > 0) d->snap_to_creases();
  if (d->F_extr.cols() == 0) return Next::kStop;
  // Lattice points held on curves (guide curves, hard edges, creases)
  // would be moved off them to part quads split by a diagonal: with
  // such points, quads are tested around their centroids only.
  const std::vector<std::pair<int, int>> creased =
      crease_edges(d->mRes.faces, d->mRes.vertices[0], d->mRes.opposite_edges, d->creaseAngle);
  const bool held = !creased.empty() || std::any_of(d->constraints.begin(), d->constraints.end(),
                                                    [](const VertexConstraint& c) { return c.has_position; });
  Crossings left;
  size_t crossing = untangle(d->mRes, d->F_extr, d->O_extr, d->Nf_extr, held, creased, d->constraints,
                             d->openTips, inputCrossings, d->failCrossing, apart, folded, left);
  // The shared result check on the faces as handed out: crossings it
  // finds are treated as folds (runs at nearby lengths, then the
  // failure). Faces turned against the input (small pleats of quads at
  // tips pushed out) get the shared local remedy first, also beside
  // crossings kept where the input crosses itself; those it leaves are
  // a fault like the crossings. Quads folded flat onto a neighbour where
  // the input is smooth (pleats) get the same remedy by moves after it.
  // The faces as handed out also leave out no part of a closed input, nor
  // of an open one (away from the border), whose border they follow.
  std::string fault;
  strayBorder = false;
  bool coverage = false;
  if (crossing == 0 && d->failCrossing) {
    const bool open = d->openSurfaceCheck && topology_of(d->mRes.faces).border_loops > 0;
    const unsigned parts = remesh_tools::kCheckCrossings |
                           (open || d->lost_parts_checked() ? remesh_tools::kCheckLostParts : 0u) |
                           (open ? remesh_tools::kCheckBorder : 0u);
    remesh_tools::ResultFaults found = d->handed_out_faults(!held, parts);
    if (found.turned.count > 0) found = d->remedy_turned_faces(found, !held, parts, creased, !pure_quad);
    if (found.turned.count == 0 && found.pleats.count > 0) found = d->remedy_pleats(found, !held, parts, creased);
    strayBorder = found.border.far > 0;
    coverage = found.crossing.empty() && !found.covered();
    fault = found.text();
  } else if (d->failCrossing && apart == 0 && folded == 0) {
    // Beside crossings only where the input crosses itself. (Faces crossing
    // apart or folded are retried or fail on their own, and these faces are
    // then never handed out: what stays turned is left to that failure, with
    // no remedy run for it.) On a closed input (or one whose pinholes were
    // closed) a part left out is a fault here too.
    const unsigned lost = d->lost_parts_checked() ? remesh_tools::kCheckLostParts : 0u;
    const unsigned parts = remesh_tools::kCheckCrossings | lost;
    remesh_tools::ResultFaults found = lost ? d->handed_out_faults(!held, lost) : remesh_tools::ResultFaults();
    d->handed_out_turned(found);
    if (found.turned.count > 0) found = d->remedy_turned_faces(found, !held, parts, creased, !pure_quad);
    if (found.turned.count == 0 && found.pleats.count > 0) found = d->remedy_pleats(found, !held, parts, creased);
    coverage = found.turned.count == 0 && !found.covered();
    if (found.turned.count > 0 || found.pleats.count > 0 || coverage) fault = found.text();
  }
  if (crossing == 0 && fault.empty()) return Next::kStop;
  if (crossing == 0) {
    remesh_log::warning() << "Warning: " << fault;
    crossing = folded = 1;
  }
  remesh_log::warning() << "Warning: " << crossing << " pairs of faces cross each other after the untangling";
  add_own_corners(inputCrossings, left, d->failCrossing, apartCorners);
  if (crossingRun == 0) {
    first = Kept{d->F_extr, d->O_extr, d->Nf_extr, d->scale, crossing, apart, folded, std::move(left), fault, coverage};
  } else if (apart == 0 && folded == 0 && fault.empty() && d->failCrossing) {
    // A repeated run that parts the faces across thin parts is kept
    // when failing is the other choice.
    remesh_log::warning() << remesh_tools::crossing_warning(crossing) << " ("
                          << own_pairs(inputCrossings, left.pos, left.faces, left.pairs).size()
                          << " of them away from where the input crosses itself)";
    return Next::kStop;
  }
  return Next::kRun;
}

// A try for faces that stay crossed (`factors` and `growth` those its
// `ready` made): the first run's length with the lattice held to the
// border, a thin run, shorter edges near the crossing faces or another
// length everywhere; then that run's topology and the checks of its faces.
// kKept: its faces are the result; kEnd: the search ended (the first run
// kept, or stopped).
remesh_tools::TryResult Retopologizer::Private::ExtractRuns::crossing_try(const remesh_tools::RetryTry& t,
                                                                          bool folds_only, std::vector<float>& factors,
                                                                          double growth) {
  using remesh_tools::TryChange;
  using remesh_tools::TryResult;
  // A try's own field start holds for its run only.
  struct RestoreStream {
    Private* d;
    uint64_t was;
    ~RestoreStream() { d->fieldStream = was; }
  } restoreStream{d, d->fieldStream};
  ++crossingRun;
  double length = first->scale;
  (t.change == TryChange::kBorderRings ? crossingBorderHeld : crossingLengths) = true;
  if (t.change == TryChange::kBorderRings) {
    d->alignToBoundaries = true;
  } else if (t.change == TryChange::kThinEdges) {
    length = first->scale * std::sqrt(growth);
    d->vertexScales = std::move(factors);
    remesh_log::info() << "Running again with edge length " << length * d->unit
                       << ", shorter where the input is thinner "
                       << "than " << kThinReach * first->scale * d->unit << ", for the crossing faces";
  } else if (t.change == TryChange::kLocalEdges) {
    d->vertexScales = std::move(factors);
    if (t.start != 0) d->fieldStream = t.start;
    remesh_log::info() << "Running again with edge length " << length * d->unit << ", "
                       << length * t.value * d->unit << " near the faces crossing apart (about "
                       << std::lround(100 * (growth - 1)) << " % more faces"
                       << (t.start != 0 ? ", field start " + std::to_string(t.start) : std::string()) << ")";
  } else {
    length = first->scale * t.value;
    d->vertexScales = baseScales;
    remesh_log::info() << "Running again with edge length " << length * d->unit
                       << (folds_only ? " for the faces folded at a shared corner" : " for the crossing faces");
  }
  if (!rerun_for_crossings(length)) {
    searchEnded = true;
    return TryResult::kEnd;
  }
  run_until_topology_kept();
  if (interrupted) {
    d->F_extr.resize(4, 0);
    d->Nf_extr.resize(3, 0);
  }
  d->bvh.reset();
  if (interrupted) {
    searchEnded = true;
    return TryResult::kEnd;
  }
  if (!retryLost && check_handed_out_faces() == Next::kStop) return TryResult::kKept;
  return TryResult::kNext;
}

// The runs for faces that stay crossed on the first run that kept the
// topology (kept in `first`): the tries of kImCrossingApart where some of
// its pairs share no corner, else those of kImFolded; at the end the first
// run's faces come back (or the failure). Only faces apart from each other
// are worth a repeated run, and not where the input crosses itself (the
// faces cross where it does, however short the edges). True: the search
// starts over (a thin run's faces stay crossed).
bool Retopologizer::Private::ExtractRuns::search_crossing_runs() {
  using remesh_tools::TryChange;
  using remesh_tools::TryStart;
  if (apart == 0 && folded == 0) {
    keep_first();
    return false;
  }
  if (!d->failCrossing && input_crosses_itself(d->V, d->F)) {
    remesh_log::info() << "The input crosses itself: no runs with shorter edges for the crossing faces";
    keep_first();
    return false;
  }
  const bool foldsOnly = first->apart == 0;
  std::vector<float> factors;
  double growth = 1;
  searchEnded = false;
  const auto ready = [&](const remesh_tools::RetryTry& t) {
    // A border that strays: the same length with the lattice held to it.
    if (t.change == TryChange::kBorderRings)
      return crossingRun == 0 && strayBorder && !d->alignToBoundaries ? TryStart::kRun : TryStart::kSkip;
    // With the thin-part retries, faces crossing apart or folded on a run
    // that kept the topology (tips thinner than the quads cut off and
    // pushed out, quads across a thin part) first get one run at about
    // the same face count with shorter edges where the input is thin and
    // longer ones elsewhere, before the runs near the crossing faces.
    if (t.change == TryChange::kThinEdges) {
      if (!(crossingRun == 0 && d->thinRetries && !thinStarted && d->finerRuns == 0)) return TryStart::kSkip;
      growth = 1;
      factors = thin_scales(first->scale, growth);
      return growth > 1.001 && growth <= kThinGrowth ? TryStart::kRun : TryStart::kSkip;
    }
    // A thin run is itself the remedy for quads longer than the input is
    // thick: one whose faces cross makes way for the next at once.
    if (d->thinRetries && d->failCrossing && thinLength > 0 && d->finerRuns == 0) return TryStart::kEnd;
    // A local run whose finer edges would cover much of the surface is
    // skipped (the faces cross almost everywhere).
    if (t.change == TryChange::kLocalEdges) {
      factors = local_factors(d->V, d->F, baseScales, apartCorners, 1.5 * first->scale, 4 * first->scale, t.value,
                              growth);
      return growth <= kLocalGrowth ? TryStart::kRun : TryStart::kSkip;
    }
    return TryStart::kRun;
  };
  const auto run = [&](const remesh_tools::RetryTry& t) { return crossing_try(t, foldsOnly, factors, growth); };
  const remesh_tools::TriesOutcome outcome =
      remesh_tools::run_tries(tries(foldsOnly ? remesh_tools::kImFolded : remesh_tools::kImCrossingApart), *d->budget,
                              remesh_tools::WhenSpent::kKeep, kWhat, [] { return std::string(); }, ready, run);
  if (outcome == remesh_tools::TriesOutcome::kOutOfTime) {
    // The first run's failure names the budget.
    outOfTime = true;
    keep_first();
    return false;
  }
  if (outcome == remesh_tools::TriesOutcome::kKept || searchEnded) return false;
  if (thin_run_crossed()) {
    remesh_log::warning() << "Warning: " << crossedThin;
    return true;
  }
  keep_first();
  return false;
}

// The whole search: a run that keeps the topology (with the lengths
// between), then the checks of its faces and the runs for crossing faces.
void Retopologizer::Private::ExtractRuns::search() {
  for (;;) {
    crossingRun = 0;
    crossingLengths = crossingBorderHeld = false;
    run_until_topology_kept();
    bool refined = false;
    if (!interrupted && d->finerRuns > 0 && lostAt > 0) {
      refined = refine_near_thin();
      if (!refined) try_lengths_between();
    }
    if (interrupted) {
      // Faces of an earlier extraction would name vertices that no longer exist.
      d->F_extr.resize(4, 0);
      d->Nf_extr.resize(3, 0);
    }
    if (refined && !interrupted) break;  // checked as handed out
    d->bvh.reset();
    if (interrupted) break;
    if (check_handed_out_faces() == Next::kStop) break;
    if (!search_crossing_runs()) break;
  }
}

bool Retopologizer::extract(bool pure_quad, UpdateCallback* callback, std::vector<Point3>& out_vertices,
                            std::vector<int>& out_faces) {
  out_vertices.clear();
  out_faces.clear();
  if (!d->preprocessed) return false;
  if (d->givenBudget) d->budget = d->givenBudget;
  if (!d->budget) d->budget = std::make_shared<remesh_tools::RetryBudget>();
  if (callback) callback->update_progress(0.0);
  d->countReason.clear();
  const double firstScale = d->scale;
  d->finerRuns = 0;
  d->thinKeptScale = 0;
  const std::vector<float> callerScales = d->vertexScales;
  struct RestoreScales {
    Private* d;
    const std::vector<float>& scales;
    ~RestoreScales() {
      d->vertexScales = scales;
      d->fieldStream = 0;
    }
  } restoreScales{d, callerScales};
  struct RestoreAlign {
    Private* d;
    bool was;
    ~RestoreAlign() { d->alignToBoundaries = was; }
  } restoreAlign{d, d->alignToBoundaries};
  Private::ExtractRuns runs(*this, d, pure_quad, callback, callerScales);
  runs.search();
  const bool interrupted = runs.interrupted;
  if (callback) callback->update_progress(1.0);
  if (!interrupted && d->F_extr.cols() > 0) d->countReason = d->count_reason_of(firstScale, callerScales);

  out_vertices.resize(static_cast<size_t>(d->O_extr.cols()));
  for (Eigen::Index i = 0; i < d->O_extr.cols(); ++i) out_vertices[static_cast<size_t>(i)] = d->from_box(d->O_extr.col(i));
  out_faces.resize(static_cast<size_t>(d->F_extr.size()));
  for (Eigen::Index i = 0; i < d->F_extr.size(); ++i)
    out_faces[static_cast<size_t>(i)] = static_cast<int>(d->F_extr.data()[i]);
  return !interrupted;
}

// What the last extract's runs did to the face count, against the first
// run's length and the caller's factors.
std::string Retopologizer::Private::count_reason_of(double firstScale, const std::vector<float>& callerScales) const {
  std::ostringstream why;
  if (thinKeptScale > 0)
    why << "parts or holes thinner than quads of edge length " << firstScale * unit
        << " lose the topology; edge length " << thinKeptScale * unit << " keeps them where the input is thin ("
        << scale * unit << " elsewhere)";
  else if (finerRuns > 0)
    why << "parts or holes thinner than quads of edge length " << firstScale * unit
        << " lose the topology; edge length " << scale * unit << " keeps them";
  else if (vertexScales != callerScales)
    why << "parts thinner than quads of edge length " << firstScale * unit
        << " need shorter edges there to keep the topology";
  else if (scale < firstScale * 0.999)
    why << "faces crossing each other at edge length " << firstScale * unit << " are parted at edge length "
        << scale * unit << " (a part thinner than the quads)";
  return why.str();
}

}  // namespace InstantMeshes
