// Integer constraint solving on the edge-graph levels.
#include "field_math.h"
#include "flow.h"
#include "optimizer.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

namespace qflow {

namespace {

constexpr int AUGMENTING_PATH_LIMIT = 20;  // defect totals below use ECMaxFlowHelper
constexpr int FINEST_LEVEL_ATTEMPTS = 10;

// One place where a variable appears: constraint 2f is the x component of face f's rotated sum, 2f
// + 1 its y component. A constraint of -1 marks an entry that is still unused.
struct Occurrence {
  int constraint = -1;
  int sign = 0;
};

// Clamps from below as well, because a capacity can come out negative: u = 3 with bound 2 gives
// bound - u = -1, which becomes 0.
int clamp_capacity(long long c) { return static_cast<int>(std::clamp<long long>(c, 0, INT_MAX)); }

// One attempt on one level; returns true when every face closes.
bool solve_level(Hierarchy& h, int level, int bound, bool min_cost) {
  const std::vector<Eigen::Vector3i>& ids = h.face_edge_ids[level];
  const std::vector<Eigen::Vector3i>& orients = h.face_edge_orients[level];
  const std::vector<int>& allow = h.edge_allow_change[level];
  std::vector<Eigen::Vector2i>& values = h.edge_values[level];
  const int F = static_cast<int>(ids.size());
  const int E = static_cast<int>(h.edge_faces[level].size());

  // Where each variable 2e + k enters the face constraints, and with which
  // sign: rotation t of (x, y) gives (x, y), (-y, x), (-x, -y), (y, -x).
  std::vector<Occurrence> slots(4 * static_cast<size_t>(E));
  std::vector<long long> residual(2 * static_cast<size_t>(F), 0);
  for (int f = 0; f < F; ++f) {
    for (int k = 0; k < 3; ++k) {
      const int e = ids[f][k], t = orients[f][k];
      // An odd rotation swaps the components, so the y variable feeds the x constraint. With e = 4
      // and t = 1, variable 9 enters constraint 2f with sign -1 and variable 8 enters 2f + 1 with
      // sign 1.
      const int var_first = (t % 2 == 0) ? 2 * e : 2 * e + 1;
      const int var_second = (t % 2 == 0) ? 2 * e + 1 : 2 * e;
      const int sign_first = (t == 1 || t == 2) ? -1 : 1;
      const int sign_second = (t >= 2) ? -1 : 1;
      const int entries[2][3] = {{var_first, 2 * f, sign_first}, {var_second, 2 * f + 1, sign_second}};
      for (const auto& entry : entries) {
        Occurrence* s = &slots[2 * static_cast<size_t>(entry[0])];
        // The first use fills s[0] and the second s[1]. On a border edge s[1] stays at -1, which
        // later keeps the variable out of the flow network.
        Occurrence& slot = s[0].constraint == -1 ? s[0] : s[1];
        slot = {entry[1], entry[2]};
        residual[entry[1]] += static_cast<long long>(entry[2]) * values[entry[0] / 2][entry[0] % 2];
      }
    }
  }

  // The defect total picks the solver; the arcs then go straight to it:
  // first one pair per variable joining its two constraints, then the
  // supply and demand arcs.
  const int sink = 2 * F + 1;
  long long total = 0;
  int supply_arcs = 0;
  for (int i = 0; i < 2 * F; ++i) {
    const long long r = residual[i];
    // The lower limit is -INT_MAX, not INT_MIN, because a negative defect is negated and cast to
    // int for its sink arc.
    if (r > INT_MAX || r < -static_cast<long long>(INT_MAX))
      throw std::overflow_error("optimizer solve_integer_constraints error : face defect out of range.\n");
    if (r > 0) total += r;
    supply_arcs += r != 0;
  }
  if (total > INT_MAX) throw std::overflow_error("optimizer solve_integer_constraints error : defect total out of range.\n");

  // An arc needs opposite signs: changing the variable by one then takes one from one sum and adds
  // one to the other. With equal signs both sums would move the same way, which no flow can
  // express.
  auto joins = [&](int v) {
    const Occurrence& a = slots[2 * v];
    const Occurrence& b = slots[2 * v + 1];
    return allow[v] != 0 && a.constraint != -1 && b.constraint != -1 && a.sign != b.sign;
  };
  int variable_arcs = 0;
  for (int v = 0; v < 2 * E; ++v) variable_arcs += joins(v);

  std::unique_ptr<MaxFlowHelper> helper;
  if (min_cost)
    helper = std::make_unique<NetworkSimplexFlowHelper>();
  else if (total >= AUGMENTING_PATH_LIMIT)
    helper = std::make_unique<BoykovMaxFlowHelper>();
  else
    helper = std::make_unique<ECMaxFlowHelper>();
  helper->set_size(2 * F + 2, variable_arcs + supply_arcs);
  for (int v = 0; v < 2 * E; ++v) {
    if (!joins(v)) continue;
    const Occurrence& a = slots[2 * v];
    const Occurrence& b = slots[2 * v + 1];
    const long long u = values[v / 2][v % 2];
    long long cap, rcap;
    // Flow from plus to minus stands for lowering the variable. Flag 1 allows -bound..bound: u = 1
    // with bound 2 gives 3 down and 1 up. Another nonzero flag keeps a nonzero value on its side
    // of zero: with bound 2, u = 2 can only fall to 1 and u = -2 only rise to -1. For u = 0 the
    // upward capacity is clamped to 0, so it can only go down.
    if (allow[v] == 1) {
      cap = u + bound;
      rcap = bound - u;
    } else if (u <= 0) {
      cap = u + bound;
      rcap = -u - 1;
    } else {
      cap = u - 1;
      rcap = bound - u;
    }
    const Occurrence& plus = a.sign > 0 ? a : b;
    const Occurrence& minus = a.sign > 0 ? b : a;
    helper->add_edge(plus.constraint + 1, minus.constraint + 1, clamp_capacity(cap), clamp_capacity(rcap), v, 1);
  }
  slots = {};
  for (int i = 0; i < 2 * F; ++i) {
    const long long r = residual[i];
    if (r > 0)
      helper->add_edge(0, i + 1, static_cast<int>(r), 0, -1, 1);
    else if (r < 0)
      helper->add_edge(i + 1, sink, static_cast<int>(-r), 0, -1, 1);
  }
  residual = {};
  const int flow = helper->solve();
  // Values are written back even when some supply stayed unrouted, so a following attempt computes
  // its residuals from this partial result.
  helper->write_back(values);
  return flow == total;
}

}  // namespace

void Optimizer::solve_integer_constraints(Hierarchy& h, int min_cost_flow) {
  const int levels = static_cast<int>(h.edge_values.size());
  if (static_cast<int>(h.face_edge_ids.size()) != levels || static_cast<int>(h.face_edge_orients.size()) != levels ||
      static_cast<int>(h.edge_faces.size()) != levels || static_cast<int>(h.edge_allow_change.size()) != levels ||
      static_cast<int>(h.edge_to_coarse.size()) + 1 < levels)
    throw std::logic_error("optimizer solve_integer_constraints error : edge graph not built.\n");

  int bound = 2;
  bool solved = false;
  for (int c = levels - 1; c >= 0; --c) {
    if (!solved) {
      const bool min_cost = min_cost_flow != 0 && c == levels - 1;
      for (int attempt = 1;; ++attempt) {
        if (solve_level(h, c, bound, min_cost)) {
          solved = true;
          break;
        }
        // A coarse level gets one attempt with bound 2 and hands even an unsolved result down.
        // Only level 0 retries, with a wider bound each time, so its ten attempts use bounds 2 to
        // 11.
        if (c > 0 || attempt == FINEST_LEVEL_ATTEMPTS) break;
        ++bound;
      }
    }
    if (c > 0) {
      const std::vector<int>& to_coarse_edge = h.edge_to_coarse[c - 1];
      const std::vector<int>& rotation = h.edge_to_coarse_rotation[c - 1];
      std::vector<Eigen::Vector2i>& fine = h.edge_values[c - 1];
      for (size_t i = 0; i < fine.size(); ++i) {
        const int k = to_coarse_edge[i];
        // Going down needs the inverse of the stored rotation: 1 becomes 3, and 0 stays 0. A fine
        // edge without a coarse counterpart (k < 0) keeps its own value.
        if (k >= 0) fine[i] = rotate_int_pair(h.edge_values[c][k], (4 - rotation[i]) % 4);
      }
    }
  }
}

}  // namespace qflow
