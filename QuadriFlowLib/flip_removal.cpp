// Flip removal on the integer edge graph: local vertex shifts and region
// re-solving with the outside SAT solver.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "RemeshShared/log_sink.h"
#include "directed_edges.h"
#include "field_math.h"
#include "hierarchy.h"
#include "local_sat.h"

namespace qflow {

namespace {

// The most one region's solve may take. With a budget, this is the amount requested from it for
// each region.
constexpr int SAT_TIME_LIMIT = 8;  // seconds per region

void check_level(const Hierarchy& h, int level, const char* operation) {
  if (level < 0 || level >= static_cast<int>(h.edge_values.size()))
    throw std::invalid_argument(std::string("hierarchy ") + operation + " error : no edge-graph level " +
                                std::to_string(level) + ".\n");
}

// Cross product of the face's first two edges after each is turned into the face's frame: twice
// the signed area. The third edge is not read, since the three turned edges of a face sum to zero.
// (1,0) then (0,1) gives 1, and the swapped order gives -1, a flip. A collapsed face gives 0 and
// does not count as flipped. The products are formed in 64 bits so that large edge values cannot
// overflow int.
long long face_area(const Hierarchy& h, int level, int f) {
  const Eigen::Vector3i& ids = h.face_edge_ids[level][f];
  const Eigen::Vector3i& orients = h.face_edge_orients[level][f];
  const Eigen::Vector2i a = rotate_int_pair(h.edge_values[level][ids[0]], orients[0]);
  const Eigen::Vector2i b = rotate_int_pair(h.edge_values[level][ids[1]], orients[1]);
  return static_cast<long long>(a.x()) * b.y() - static_cast<long long>(a.y()) * b.x();
}

// Level-0 vertices joined into one lattice vertex (by zero edges and kept
// shifts) with the bounding box of their positions, and for each face of the
// current coarsest level the level-0 face it stands for.
class Clusters {
 public:
  // Keeps a reference to `limit`, so the limit and the arrays it points to must outlive this
  // object. Every vertex starts as its own cluster with a box of one point.
  Clusters(const Hierarchy& h, const Hierarchy::ShiftLimit& limit) : limit_(limit) {
    const Eigen::MatrixXi& F = *limit.faces;
    const Eigen::MatrixXd& P = *limit.positions;
    const std::vector<Eigen::Vector3i>& ids = h.face_edge_ids[0];
    // Face f and its corners are looked up by edge-graph face index, so the two face lists must
    // have the same length and order.
    if (F.rows() != 3 || F.cols() != static_cast<Eigen::Index>(ids.size()) || P.rows() != 3)
      throw std::invalid_argument("hierarchy FixFlipsLocally error : the faces do not fit the edge graph.\n");
    if (F.size() > 0 && (F.minCoeff() < 0 || F.maxCoeff() >= P.cols()))
      throw std::invalid_argument("hierarchy FixFlipsLocally error : a face names a missing vertex.\n");
    const int n = static_cast<int>(P.cols());
    parent_.resize(n);
    lo_.resize(n);
    hi_.resize(n);
    for (int v = 0; v < n; ++v) {
      parent_[v] = v;
      lo_[v] = hi_[v] = P.col(v);
    }
    origin_.resize(ids.size());
    // Edge k of a face runs from corner k to corner (k + 1) % 3. A zero edge already puts both
    // ends on one lattice point, so their extents count together from the start. The extent limit
    // is not applied to these first joins.
    for (size_t f = 0; f < ids.size(); ++f) {
      origin_[f] = static_cast<int>(f);
      for (int k = 0; k < 3; ++k)
        if (h.edge_values[0][ids[f][k]] == Eigen::Vector2i::Zero()) join(F(k, f), F((k + 1) % 3, f));
    }
    Follow(h);
  }

  // `h` was built from the current coarsest level: carry the face origins
  // to its own coarsest level.
  void Follow(const Hierarchy& h) {
    // On entry `origin_` must be indexed by the level-0 faces of `h`. Each step re-indexes it to
    // the next level. Faces with a negative coarse index vanish there, and if several fine faces
    // map to one coarse face, the last one supplies the origin.
    for (size_t L = 0; L + 1 < h.face_edge_ids.size(); ++L) {
      std::vector<int> next(h.face_edge_ids[L + 1].size(), -1);
      for (size_t f = 0; f < h.face_to_coarse[L].size(); ++f)
        if (h.face_to_coarse[L][f] >= 0) next[h.face_to_coarse[L][f]] = origin_[f];
      origin_.swap(next);
    }
  }

  // Level-0 vertex at corner `k` (0 start, 1 end) of coarsest slot `slot`.
  int Corner(int slot, int k) const { return (*limit_.faces)((slot % 3 + k) % 3, origin_[slot / 3]); }

  // Joins `vertices` into one cluster unless its box would exceed the limit.
  bool JoinWithin(const std::vector<int>& vertices) {
    // `vertices` must not be empty. The combined box is measured before anything is joined, so a
    // refusal leaves the clusters unchanged. Boxes (0,0,0)-(1,0,0) and (1,2,2) combine to a
    // diagonal of 3, which an extent of 3 still accepts, because only a larger one is refused.
    Eigen::Vector3d lo = lo_[find(vertices[0])], hi = hi_[find(vertices[0])];
    for (int v : vertices) {
      lo = lo.cwiseMin(lo_[find(v)]);
      hi = hi.cwiseMax(hi_[find(v)]);
    }
    if ((hi - lo).norm() > limit_.extent) return false;
    for (int v : vertices) join(vertices[0], v);
    return true;
  }

 private:
  // Each step links a vertex to its grandparent, which shortens the path for later lookups without
  // changing any root.
  int find(int v) {
    while (parent_[v] != v) v = parent_[v] = parent_[parent_[v]];
    return v;
  }
  void join(int a, int b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (b < a) std::swap(a, b);
    // The smaller index stays the root. Only a root's box is kept up to date, so boxes must be
    // read through find().
    parent_[b] = a;
    lo_[a] = lo_[a].cwiseMin(lo_[b]);
    hi_[a] = hi_[a].cwiseMax(hi_[b]);
  }

  const Hierarchy::ShiftLimit& limit_;
  std::vector<int> parent_, origin_;
  std::vector<Eigen::Vector3d> lo_, hi_;
};

// TryVertexShift with bound 1; with `clusters`, undone when the lattice
// vertices it joins span more than the limit.
bool shift_within(Hierarchy& h, int level, const std::vector<int>& opposite, int s, Clusters* clusters) {
  if (!clusters) return h.TryVertexShift(level, opposite, s, 1);
  const std::vector<Eigen::Vector3i>& ids = h.face_edge_ids[level];
  std::vector<Eigen::Vector2i>& values = h.edge_values[level];
  auto edge_of = [&](int slot) { return ids[slot / 3][slot % 3]; };
  std::vector<int> fan;
  // Collects the slots leaving the start vertex of `s`, in the same order as TryVertexShift walks
  // them. These are the only edges that call can change, so saving them is enough to undo it. At a
  // boundary the list is partial, but then the shift itself is refused.
  for (int slot = s, steps = 0; steps <= static_cast<int>(opposite.size()); ++steps) {
    fan.push_back(slot);
    const int o = opposite[slot];
    if (o == -1) break;
    slot = next_corner_edge(o);
    if (slot == s) break;
  }
  std::vector<std::pair<int, Eigen::Vector2i>> old;
  // Must run before the shift. An edge met twice in the fan is stored twice with the same old
  // value, so the order of restoring does not matter.
  for (int slot : fan) old.emplace_back(edge_of(slot), values[edge_of(slot)]);
  if (!h.TryVertexShift(level, opposite, s, 1)) return false;
  // The shifted vertex now coincides with the far end of every fan edge whose value is zero, so
  // all of these must fit in one cluster.
  std::vector<int> joined{clusters->Corner(s, 0)};
  for (int slot : fan)
    if (values[edge_of(slot)] == Eigen::Vector2i::Zero()) joined.push_back(clusters->Corner(slot, 1));
  if (clusters->JoinWithin(joined)) return true;
  for (const auto& [e, v] : old) values[e] = v;
  return false;
}

// One pass of vertex shifts over the flipped faces of `level`; true when any
// shift was kept.
bool shift_flipped_faces(Hierarchy& h, int level, Clusters* clusters) {
  // Shifts change edge values but not connectivity, so one table serves the whole pass.
  const std::vector<int> opposite = h.OppositeSlots(level);
  const int F = static_cast<int>(h.face_edge_ids[level].size());
  std::vector<int> queue;
  for (int f = 0; f < F; ++f)
    if (face_area(h, level, f) < 0) queue.push_back(f);
  bool shifted = false;
  for (int f : queue) {
    // An earlier shift in this pass may already have unflipped this face.
    if (face_area(h, level, f) >= 0) continue;
    for (int j = 0; j < 3; ++j) {
      const int s = 3 * f + j;
      // Slot `s` tries to move the vertex where the edge starts; its opposite slot runs the other
      // way and so tries the vertex at the other end. The first kept shift ends the work on this
      // face for this pass.
      if (shift_within(h, level, opposite, s, clusters) ||
          (opposite[s] != -1 && shift_within(h, level, opposite, opposite[s], clusters))) {
        shifted = true;
        break;
      }
    }
  }
  return shifted;
}

// Variable index and sign of component `c` (0 = x, 1 = y) of an edge value
// turned by `orient` quarter turns, the value's variables at base, base + 1.
std::pair<int, int> rotated_component(int base, int orient, int c) {
  // One quarter turn maps (x, y) to (-y, x). With base 4 and orient 1, component 0 is therefore
  // variable 5 with sign -1, and component 1 is variable 4 with sign 1.
  static const int pick[2][4] = {{0, 1, 0, 1}, {1, 0, 1, 0}};
  static const int sign[2][4] = {{1, -1, -1, 1}, {1, 1, -1, -1}};
  return {base + pick[c][orient], sign[c][orient]};
}

}  // namespace

std::vector<int> Hierarchy::OppositeSlots(int level) const {
  check_level(*this, level, "OppositeSlots");
  const std::vector<Eigen::Vector3i>& ids = face_edge_ids[level];
  const std::vector<Eigen::Vector2i>& faces_of = edge_faces[level];
  std::vector<int> opposite(3 * ids.size(), -1);
  for (size_t e = 0; e < faces_of.size(); ++e) {
    const int g = faces_of[e][0], h = faces_of[e][1];
    if (g == -1 || h == -1) continue;
    // The two searches run from opposite ends so that an edge used twice by one face pairs two
    // different slots. With edge ids (5, 5, 7) and both sides naming that face, edge 5 gives k = 0
    // and k2 = 1.
    int k = 0, k2 = 2;
    while (k < 3 && ids[g][k] != static_cast<int>(e)) ++k;
    while (k2 >= 0 && ids[h][k2] != static_cast<int>(e)) --k2;
    if (k == 3 || k2 < 0) continue;
    opposite[3 * g + k] = 3 * h + k2;
    opposite[3 * h + k2] = 3 * g + k;
  }
  return opposite;
}

int Hierarchy::CountFlippedFaces(int level) const {
  check_level(*this, level, "CountFlippedFaces");
  int count = 0;
  for (size_t f = 0; f < face_edge_ids[level].size(); ++f)
    if (face_area(*this, level, static_cast<int>(f)) < 0) ++count;
  return count;
}

// Moves the vertex where slot `s` starts by the value of that slot's edge, which brings the edge
// to zero. The change is kept only if it leaves fewer flips around the vertex; otherwise the
// values are as before and the result is false. `opposite` must come from OppositeSlots for the
// same level.
bool Hierarchy::TryVertexShift(int level, const std::vector<int>& opposite, int s, int bound) {
  check_level(*this, level, "TryVertexShift");
  const int slots = static_cast<int>(opposite.size());
  if (slots != 3 * static_cast<int>(face_edge_ids[level].size()))
    throw std::invalid_argument("hierarchy TryVertexShift error : opposite slots do not fit the level.\n");
  if (s < 0 || s >= slots) return false;
  const std::vector<Eigen::Vector3i>& ids = face_edge_ids[level];
  const std::vector<Eigen::Vector3i>& orients = face_edge_orients[level];
  std::vector<Eigen::Vector2i>& values = edge_values[level];
  const std::vector<int>& allow = edge_allow_change[level];
  auto edge_of = [&](int slot) { return ids[slot / 3][slot % 3]; };
  auto orient_of = [&](int slot) { return orients[slot / 3][slot % 3]; };

  // Walk the fan around the vertex where s starts; a boundary ends the try.
  std::vector<std::pair<Eigen::Vector2i, int>> records;
  Eigen::Vector2i t = values[edge_of(s)];
  int slot = s;
  for (int steps = 0;; ++steps) {
    if (steps > slots) return false;
    records.emplace_back(t, slot);
    const int o = opposite[slot];
    if (o == -1) return false;
    // `t` is the same displacement expressed in the current edge's own frame. Turning it by the
    // opposite slot's orient brings it into the neighbouring face; the sign changes because that
    // slot runs towards the vertex. The inverse turn below then takes it into the next edge's
    // frame.
    t = -rotate_int_pair(t, orient_of(o));
    slot = next_corner_edge(o);
    t = rotate_int_pair(t, (4 - orient_of(slot)) % 4);
    if (slot == s) break;
  }
  if (t != records[0].first) return false;  // singular vertex

  std::map<int, Eigen::Matrix<long long, 2, 1>> next;
  for (const auto& [shift, sl] : records) {
    const int e = edge_of(sl);
    // Only components the shift really changes need permission, so an edge locked in x can still
    // move in y.
    if ((shift.x() != 0 && allow[2 * e] == 0) || (shift.y() != 0 && allow[2 * e + 1] == 0)) return false;
    // An edge with both ends at this vertex appears twice in the fan, and both displacements must
    // be subtracted from the one value.
    auto it = next.find(e);
    if (it == next.end()) it = next.emplace(e, values[e].cast<long long>()).first;
    it->second -= shift.cast<long long>();
  }
  for (const auto& [e, v] : next) {
    const long long x = std::llabs(v.x()), y = std::llabs(v.y());
    // Besides the bound, an edge of length 2 or more must be axis-aligned: with bound 2, (2,0) and
    // (1,1) pass but (2,1) is refused.
    if (x > bound || y > bound || (x >= 2 && y != 0) || (y >= 2 && x != 0)) return false;
  }

  auto count_flips = [&] {
    int c = 0;
    for (const auto& r : records)
      if (face_area(*this, level, r.second / 3) < 0) ++c;
    return c;
  };
  const int before = count_flips();
  std::map<int, Eigen::Vector2i> old;
  for (const auto& [e, v] : next) {
    old.emplace(e, values[e]);
    values[e] = v.cast<int>();
  }
  // Strictly fewer flips are required, so a zero shift, or one that only trades one flip for
  // another, is undone and cannot keep the caller looping.
  if (count_flips() < before) return true;
  for (const auto& [e, v] : old) values[e] = v;
  return false;
}

void Hierarchy::FixFlipsLocally(const ShiftLimit* limit) {
  if (edge_values.empty()) throw std::logic_error("hierarchy FixFlipsLocally error : no edge graph.\n");
  std::unique_ptr<Clusters> clusters;
  if (limit && limit->faces && limit->positions) clusters = std::make_unique<Clusters>(*this, *limit);
  // Each new edge graph is built from the coarsest level of the previous one
  // while shifts succeed; every success lowers the flip count, so the chain
  // is at most as long as the first count.
  std::vector<std::unique_ptr<Hierarchy>> chain;
  Hierarchy* current = this;
  const int rounds = CountFlippedFaces(static_cast<int>(edge_values.size()) - 1) + 1;
  for (;;) {
    const int T = static_cast<int>(current->edge_values.size()) - 1;
    // The pass runs before the round check, and its shifts remain in `current` even when no
    // further graph is built.
    if (!shift_flipped_faces(*current, T, clusters.get()) || static_cast<int>(chain.size()) >= rounds) break;
    auto next = std::make_unique<Hierarchy>();
    next->DownsampleEdgeGraph(current->face_edge_orients[T], current->face_edge_ids[T], current->edge_values[T],
                              current->edge_allow_change[T], -1);
    // Must come before the next pass, which looks up corners by slots of the new coarsest level.
    if (clusters) clusters->Follow(*next);
    chain.push_back(std::move(next));
    // The chain owns the graphs through pointers, so `current` stays valid when the vector
    // reallocates.
    current = chain.back().get();
  }
  // Unwinds from the newest graph to the oldest. Each child first brings its values down to its
  // own level 0, which corresponds to its parent's coarsest level, and then hands its tables over
  // to that level.
  while (!chain.empty()) {
    Hierarchy& child = *chain.back();
    Hierarchy& parent = chain.size() > 1 ? *chain[chain.size() - 2] : *this;
    child.PushValuesToFinest();
    const int T = static_cast<int>(parent.edge_values.size()) - 1;
    child.MoveEdgeGraphOut(parent.face_edge_orients[T], parent.face_edge_ids[T], parent.edge_values[T]);
    chain.pop_back();
  }
  PushValuesToFinest();
}

// Collects edges near flipped faces, splits them into independent components and solves each with
// its surroundings held fixed. Returns the number of flipped faces left on the level, but also
// returns 0, without counting, when no solver is available.
int Hierarchy::ResolveFlipsWithSat(int level, int depth, SatBudget* budget) {
  check_level(*this, level, "ResolveFlipsWithSat");
  if (!SatSolverAvailable()) return 0;
  const std::vector<int> opposite = OppositeSlots(level);
  const std::vector<Eigen::Vector3i>& ids = face_edge_ids[level];
  const std::vector<Eigen::Vector3i>& orients = face_edge_orients[level];
  const std::vector<Eigen::Vector2i>& faces_of = edge_faces[level];
  const std::vector<int>& allow = edge_allow_change[level];
  std::vector<Eigen::Vector2i>& values = edge_values[level];
  const int F = static_cast<int>(ids.size());
  const int E = static_cast<int>(values.size());
  const int slots = 3 * F;
  auto edge_of = [&](int slot) { return ids[slot / 3][slot % 3]; };

  // Region growth around the flipped faces.
  std::vector<char> visited(slots, 0);
  std::deque<std::pair<int, int>> queue;
  for (int f = 0; f < F; ++f) {
    if (face_area(*this, level, f) >= 0) continue;
    for (int j = 0; j < 3; ++j)
      if (!visited[3 * f + j]) {
        visited[3 * f + j] = 1;
        queue.emplace_back(3 * f + j, 0);
      }
  }
  while (!queue.empty()) {
    const auto [s, d] = queue.front();
    queue.pop_front();
    // The first circle follows zero edges, which cost nothing and go to the front of the queue;
    // the second follows longer edges and adds their length. With depth 2 and d = 1, edge (1,0)
    // reaches 2 and is taken, while (1,1) would reach 3 and is not.
    for (int circle = 0; circle < 2; ++circle) {
      int cur = s;
      for (int steps = 0; steps <= slots; ++steps) {
        const int o = opposite[cur];
        if (o == -1) break;
        const Eigen::Vector2i& v = values[edge_of(o)];
        if (!visited[o]) {
          const long long length = std::llabs(v.x()) + std::llabs(v.y());
          if (circle == 0 && length == 0) {
            visited[o] = 1;
            queue.emplace_front(o, d);
          } else if (circle == 1 && length > 0 && d + length <= depth) {
            visited[o] = 1;
            queue.emplace_back(o, d + static_cast<int>(length));
          }
        }
        cur = next_corner_edge(o);
        if (cur == s) break;
        // This slot leaves the vertex being circled, so its edge joins the region, but it needs no
        // queue entry of its own.
        visited[cur] = 1;
      }
    }
  }

  // Region edges: free in both components and between two different faces.
  std::vector<char> in_region(E, 0);
  for (int s = 0; s < slots; ++s) {
    if (!visited[s]) continue;
    const int e = edge_of(s);
    if (faces_of[e][0] == faces_of[e][1] || allow[2 * e] == 0 || allow[2 * e + 1] == 0) continue;
    in_region[e] = 1;
  }

  // Components through shared faces.
  std::vector<int> component(E, -1);
  int components = 0;
  for (int e0 = 0; e0 < E; ++e0) {
    if (!in_region[e0] || component[e0] != -1) continue;
    std::vector<int> edges{e0};
    component[e0] = components;
    // `edges` grows while it is scanned, hence the index loop. Afterwards no face holds region
    // edges of two components, so solving one component cannot disturb the closure of another's
    // faces.
    for (size_t i = 0; i < edges.size(); ++i)
      for (int side = 0; side < 2; ++side) {
        const int f = faces_of[edges[i]][side];
        if (f == -1) continue;
        for (int k = 0; k < 3; ++k) {
          const int e = ids[f][k];
          if (in_region[e] && component[e] == -1) {
            component[e] = components;
            edges.push_back(e);
          }
        }
      }
    std::sort(edges.begin(), edges.end());
    std::vector<int> faces;
    for (int e : edges)
      for (int side = 0; side < 2; ++side)
        if (faces_of[e][side] != -1) faces.push_back(faces_of[e][side]);
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    ++components;

    // Variables: the region edges (free), then the other edges of its faces.
    std::map<int, int> base;
    std::vector<int> value;
    std::vector<bool> flexible;
    // The first call for an edge decides whether it is free, so region edges must be added before
    // the faces' remaining edges. Each edge takes two consecutive variables: the third one added
    // gets 4 and 5.
    auto add_edge = [&](int e, bool free) {
      if (base.count(e)) return;
      base[e] = static_cast<int>(value.size());
      value.push_back(values[e].x());
      value.push_back(values[e].y());
      flexible.push_back(free);
      flexible.push_back(free);
    };
    for (int e : edges) add_edge(e, true);
    for (int f : faces)
      for (int k = 0; k < 3; ++k) add_edge(ids[f][k], false);
    // Components holding a value outside -1..1 are left as they are; the others are still tried.
    if (std::any_of(value.begin(), value.end(), [](int v) { return v < -1 || v > 1; })) continue;

    std::vector<Eigen::Vector3i> eq_vars, eq_coeffs;
    std::vector<Eigen::Vector4i> ineq_vars;
    std::vector<Eigen::Vector2i> ineq_coeffs;
    for (int f : faces) {
      std::pair<int, int> r[3][2];
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 2; ++c) r[k][c] = rotated_component(base[ids[f][k]], orients[f][k], c);
      // The three turned edges of a face must sum to zero, separately in x and in y.
      for (int c = 0; c < 2; ++c) {
        eq_vars.emplace_back(r[0][c].first, r[1][c].first, r[2][c].first);
        eq_coeffs.emplace_back(r[0][c].second, r[1][c].second, r[2][c].second);
      }
      // The terms of face_area: first a.x and b.y, then b.x and a.y. The second coefficient is the
      // plain sign of the product that face_area subtracts; the minus is not included here.
      ineq_vars.emplace_back(r[0][0].first, r[1][1].first, r[1][0].first, r[0][1].first);
      ineq_coeffs.emplace_back(r[0][0].second * r[1][1].second, r[0][1].second * r[1][0].second);
    }
    const int limit = budget ? budget->take(SAT_TIME_LIMIT) : SAT_TIME_LIMIT;
    // With no time left, this component and all later ones keep their current values.
    if (limit == 0) break;
    SolveLocalSat(static_cast<int>(value.size()), value, flexible, eq_vars, eq_coeffs, ineq_vars, ineq_coeffs,
                  limit);
    for (int e : edges) values[e] = Eigen::Vector2i(value[base[e]], value[base[e] + 1]);
  }
  return CountFlippedFaces(level);
}

void Hierarchy::PushDownwardFlip(int d) {
  if (d < 1 || d >= static_cast<int>(edge_values.size()))
    throw std::invalid_argument("hierarchy PushDownwardFlip error : no level " + std::to_string(d) + ".\n");
  const std::vector<int>& to_coarse_edge = edge_to_coarse[d - 1];
  const std::vector<int>& rotation = edge_to_coarse_rotation[d - 1];
  std::vector<Eigen::Vector2i>& fine = edge_values[d - 1];
  for (size_t e = 0; e < fine.size(); ++e) {
    const int c = to_coarse_edge[e];
    // Edges without a coarse counterpart collapsed and become zero. The others undo the stored
    // turn: with rotation 1, coarse (0,1) is turned three more quarters to (1,0). The modulo maps
    // rotation 0 to 0 instead of 4.
    fine[e] = c < 0 ? Eigen::Vector2i::Zero() : rotate_int_pair(edge_values[d][c], (4 - rotation[e]) % 4);
  }
  const std::vector<Eigen::Vector3i>& ids = face_edge_ids[d - 1];
  const std::vector<Eigen::Vector3i>& orients = face_edge_orients[d - 1];
  for (size_t f = 0; f < ids.size(); ++f) {
    // Each fine face must still close after the push. By the time a failure throws, all values of
    // level d - 1 have already been overwritten.
    Eigen::Vector2i sum = Eigen::Vector2i::Zero();
    for (int k = 0; k < 3; ++k) sum += rotate_int_pair(fine[ids[f][k]], orients[f][k]);
    if (sum == Eigen::Vector2i::Zero()) continue;
    remesh_log::error() << "Fail!!!!!!! " << f;
    for (int k = 0; k < 3; ++k) {
      const int e = ids[f][k];
      const Eigen::Vector2i r = rotate_int_pair(fine[e], orients[f][k]);
      remesh_log::error() << "<" << e << " " << orients[f][k] << " " << rotation[e] << ">";
      remesh_log::error() << r.x() << " " << r.y();
      remesh_log::error() << e << " -> " << to_coarse_edge[e];
    }
    remesh_log::error() << f << " -> " << face_to_coarse[d - 1][f];
    throw std::runtime_error("hierarchy PushDownwardFlip error : consecutive edge.\n");
  }
}

}  // namespace qflow
