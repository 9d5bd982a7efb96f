// The integer edge-graph levels of the hierarchy.
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "RemeshShared/log_sink.h"
#include "field_math.h"
#include "hierarchy.h"

namespace qflow {

namespace {

constexpr int MAX_EDGE_LEVELS = 100;

// True when the three edge values, each turned by the face's rotation for it, sum to zero. The
// sums are long long so that large values cannot overflow. Faces that fail are treated as
// singular.
bool closes(const std::vector<Eigen::Vector2i>& values, const Eigen::Vector3i& ids, const Eigen::Vector3i& orients) {
  long long x = 0, y = 0;
  for (int k = 0; k < 3; ++k) {
    const Eigen::Vector2i r = rotate_int_pair(values[ids[k]], orients[k]);
    x += r.x();
    y += r.y();
  }
  return x == 0 && y == 0;
}

[[noreturn]] void bad_edge_graph(const std::string& what) {
  throw std::invalid_argument("hierarchy DownsampleEdgeGraph error : " + what + ".\n");
}

}  // namespace

// Builds coarser copies of the edge graph by collapsing zero-valued edges level by level. Input
// that fails the checks throws before the caller's lists are touched; once they pass, the three
// non-const lists are moved into level 0 and come back empty. The maps stored per level let
// PushValuesToFinest carry coarse values back down.
void Hierarchy::DownsampleEdgeGraph(std::vector<Eigen::Vector3i>& orients_in, std::vector<Eigen::Vector3i>& ids_in,
                                    std::vector<Eigen::Vector2i>& values_in, const std::vector<int>& allow_in,
                                    int levels) {
  // Check everything before taking the caller's lists.
  if (levels == -1) levels = MAX_EDGE_LEVELS;
  if (levels < 1) bad_edge_graph("level count " + std::to_string(levels));
  const int E = static_cast<int>(values_in.size());
  const int F = static_cast<int>(ids_in.size());
  if (static_cast<int>(orients_in.size()) != F) bad_edge_graph("face rotation and face edge lists differ in size");
  if (static_cast<int>(allow_in.size()) != 2 * E) bad_edge_graph("allow flags are not two per edge");
  // INT_MIN has no positive counterpart in int, so a rotation that negates a component would
  // overflow.
  for (const Eigen::Vector2i& v : values_in)
    if (v.x() == INT_MIN || v.y() == INT_MIN) bad_edge_graph("edge value out of range");
  for (int f = 0; f < F; ++f)
    for (int k = 0; k < 3; ++k) {
      if (ids_in[f][k] < 0 || ids_in[f][k] >= E) bad_edge_graph("face " + std::to_string(f) + " names a missing edge");
      if (orients_in[f][k] < 0 || orients_in[f][k] > 3) bad_edge_graph("face " + std::to_string(f) + " rotation outside 0..3");
    }

  // Slots fill in face order, so a border edge has its face in slot 0 and -1 in slot 1.
  std::vector<Eigen::Vector2i> faces_of_edge(E, Eigen::Vector2i(-1, -1));
  for (int f = 0; f < F; ++f)
    for (int k = 0; k < 3; ++k) {
      Eigen::Vector2i& slots = faces_of_edge[ids_in[f][k]];
      if (slots[0] == -1)
        slots[0] = f;
      else if (slots[1] == -1)
        slots[1] = f;
    }

  face_edge_orients.assign(levels, {});
  face_edge_ids.assign(levels, {});
  edge_faces.assign(levels, {});
  edge_values.assign(levels, {});
  edge_allow_change.assign(levels, {});
  singular_faces.assign(levels, {});
  // These maps link a level to the next coarser one, so there is one fewer of them than levels.
  edge_to_coarse.assign(levels - 1, {});
  edge_to_coarse_rotation.assign(levels - 1, {});
  face_to_coarse.assign(levels - 1, {});

  // Must run before the moves below, which empty the lists it reads.
  for (int f = 0; f < F; ++f)
    if (!closes(values_in, ids_in[f], orients_in[f])) singular_faces[0].push_back(f);
  face_edge_orients[0] = std::move(orients_in);
  face_edge_ids[0] = std::move(ids_in);
  edge_values[0] = std::move(values_in);
  orients_in.clear();
  ids_in.clear();
  values_in.clear();
  edge_allow_change[0] = allow_in;
  edge_faces[0] = std::move(faces_of_edge);

  int level_count = levels;
  for (int L = 0; L < level_count - 1; ++L) {
    // These references stay valid while level L + 1 is written, because the outer vectors got
    // their full size above and are not resized inside the loop.
    const std::vector<Eigen::Vector3i>& ids = face_edge_ids[L];
    const std::vector<Eigen::Vector3i>& orients = face_edge_orients[L];
    const std::vector<Eigen::Vector2i>& efaces = edge_faces[L];
    const std::vector<Eigen::Vector2i>& values = edge_values[L];
    const std::vector<int>& allow = edge_allow_change[L];
    const int nf = static_cast<int>(ids.size());
    const int ne = static_cast<int>(values.size());

    // a. face states: 0 free, 1 next to a collapse or singular, 2 collapsed.
    std::vector<int> state(nf, 0);
    // Starting at 1 keeps the edges of singular faces from collapsing, so these faces survive to
    // the next level.
    for (int f : singular_faces[L]) state[f] = 1;
    std::vector<int>& to_coarse_edge = edge_to_coarse[L];
    std::vector<int>& rotation = edge_to_coarse_rotation[L];
    to_coarse_edge.assign(ne, -1);
    rotation.assign(ne, 0);

    // b. collapse the zero edges whose faces are all free.
    for (int e = 0; e < ne; ++e) {
      if (values[e] != Eigen::Vector2i::Zero()) continue;
      bool all_free = true;
      for (int s = 0; s < 2; ++s)
        if (efaces[e][s] != -1 && state[efaces[e][s]] != 0) all_free = false;
      if (!all_free) continue;
      // Faces around the collapse become 1, which blocks further collapses beside it in this pass;
      // the edge's own faces then become 2.
      for (int s = 0; s < 2; ++s) {
        const int f = efaces[e][s];
        if (f == -1) continue;
        for (int k = 0; k < 3; ++k)
          for (int t = 0; t < 2; ++t) {
            const int g = efaces[ids[f][k]][t];
            if (g != -1 && state[g] == 0) state[g] = 1;
          }
      }
      for (int s = 0; s < 2; ++s)
        if (efaces[e][s] != -1) state[efaces[e][s]] = 2;
      // Marks in the map: -1 is not yet assigned, -2 is collapsed, and -3 has no uncollapsed face
      // on either side. PushValuesToFinest gives zero to any edge whose entry is still negative.
      to_coarse_edge[e] = -2;
    }

    // c. edges enclosed by collapsed faces.
    auto collapsed = [&](int f) { return f == -1 || state[f] >= 2; };
    for (int e = 0; e < ne; ++e)
      if (to_coarse_edge[e] != -2 && collapsed(efaces[e][0]) && collapsed(efaces[e][1])) to_coarse_edge[e] = -3;

    // d. coarse edges; chains of edges through collapsed faces become one.
    std::vector<Eigen::Vector2i> coarse_faces_of_edge;
    int m = 0;
    std::vector<std::pair<int, int>> chain;
    for (int z = 0; z < ne; ++z) {
      if (to_coarse_edge[z] != -1) continue;
      const int f0 = efaces[z][0], f1 = efaces[z][1];
      const bool f0_collapsed = f0 != -1 && state[f0] >= 2, f1_collapsed = f1 != -1 && state[f1] >= 2;
      if (!f0_collapsed && !f1_collapsed) {
        to_coarse_edge[z] = m;
        rotation[z] = 0;
        coarse_faces_of_edge.push_back(efaces[z]);
        ++m;
        continue;
      }
      // Step c has marked edges with no uncollapsed face, so here one side is collapsed and the
      // other is an existing uncollapsed face. The chain starts from that outer face.
      const int start = (f0 == -1 || state[f0] < 2 || f1 == -1) ? f0 : f1;
      // Each entry holds an edge and its rotation relative to the entry before it.
      chain.assign(1, {z, 0});
      int current = z, face = start;
      bool closed = false;
      int steps = 0;
      for (;;) {
        const int other = efaces[current][0] == face ? efaces[current][1] : efaces[current][0];
        if (other == -1 || state[other] < 2) {
          face = other;
          break;
        }
        // A chain that enters more faces than exist must be going round in a loop.
        if (++steps > nf) bad_edge_graph("a chain of collapsed faces does not end");
        int slot = 0;
        while (slot < 3 && ids[other][slot] != current) ++slot;
        if (slot == 3) bad_edge_graph("face " + std::to_string(other) + " does not hold edge " + std::to_string(current));
        int next_slot = -1;
        // Picks the remaining edge of the collapsed face. An edge marked -3, such as a border
        // edge, is accepted too and has its mark overwritten below.
        for (int k = 0; k < 3 && next_slot < 0; ++k)
          if (ids[other][k] != current && to_coarse_edge[ids[other][k]] != -2) next_slot = k;
        // No edge is left to continue through. This is accepted only for a zero value; the whole
        // chain then gets rotation 0 and the coarse edge has the start face on both sides.
        if (next_slot < 0) {
          if (values[current] != Eigen::Vector2i::Zero()) {
            remesh_log::error() << "Unsatisfied !!!...";
            remesh_log::error() << ids[other][0] << " " << ids[other][1] << " " << ids[other][2] << ": " << current
                                << " " << current;
            throw std::runtime_error("hierarchy DownsampleEdgeGraph error : consecutive edge.\n");
          }
          closed = true;
          break;
        }
        // With the collapsed edge at zero, the other two turned values must cancel, which adds a
        // half turn: 6 is 2 for that plus 4 to keep the result positive. Rotations 1 (next) and 2
        // (current) give 5 % 4 = 1.
        chain.emplace_back(ids[other][next_slot], (orients[other][next_slot] - orients[other][slot] + 6) % 4);
        current = ids[other][next_slot];
        face = other;
      }
      int sum = 0;
      for (const auto& [edge, r] : chain) {
        // Summing the steps makes each rotation relative to the chain's first edge, whose own
        // rotation is 0.
        sum = closed ? 0 : (sum + r) % 4;
        to_coarse_edge[edge] = m;
        rotation[edge] = sum;
      }
      // These are still fine face numbers; step f translates them once the coarse faces are
      // numbered.
      coarse_faces_of_edge.emplace_back(start, closed ? start : face);
      ++m;
    }

    // e. coarse values and the carried allow flags.
    std::vector<Eigen::Vector2i> coarse_values(m, Eigen::Vector2i::Zero());
    std::vector<int> coarse_allow(2 * m, 1);
    for (int e = 0; e < ne; ++e) {
      const int c = to_coarse_edge[e];
      if (c < 0) continue;
      const int r = rotation[e];
      // An edge with rotation 0 has the coarse value directly; each chain has at least one, its
      // first edge.
      if (r == 0) coarse_values[c] = values[e];
      // An odd rotation swaps the axes: with r = 1 the coarse x flag comes from the fine y flag.
      // Flags 0 and 2 replace the default 1, and where edges of a chain disagree the highest edge
      // index wins.
      const int p = r % 2;
      const int fx = allow[2 * e + p], fy = allow[2 * e + 1 - p];
      if (fx == 0 || fx == 2) coarse_allow[2 * c] = fx;
      if (fy == 0 || fy == 2) coarse_allow[2 * c + 1] = fy;
    }

    // f. coarse faces.
    std::vector<int>& face_map = face_to_coarse[L];
    face_map.assign(nf, -1);
    std::vector<Eigen::Vector3i> coarse_ids, coarse_orients;
    for (int f = 0; f < nf; ++f) {
      bool kept = true;
      for (int k = 0; k < 3; ++k)
        if (to_coarse_edge[ids[f][k]] < 0) kept = false;
      if (!kept) continue;
      Eigen::Vector3i cid, cor;
      for (int k = 0; k < 3; ++k) {
        cid[k] = to_coarse_edge[ids[f][k]];
        // Removes the turn already held in the edge map, so the turned value stays the same:
        // rotation 1 with edge rotation 3 gives (1 - 3 + 4) % 4 = 2.
        cor[k] = (orients[f][k] - rotation[ids[f][k]] + 4) % 4;
      }
      face_map[f] = static_cast<int>(coarse_ids.size());
      coarse_ids.push_back(cid);
      coarse_orients.push_back(cor);
    }
    for (Eigen::Vector2i& fs : coarse_faces_of_edge)
      for (int s = 0; s < 2; ++s) fs[s] = fs[s] == -1 ? -1 : face_map[fs[s]];
    for (int f : singular_faces[L])
      if (face_map[f] >= 0) singular_faces[L + 1].push_back(face_map[f]);

    face_edge_ids[L + 1] = std::move(coarse_ids);
    face_edge_orients[L + 1] = std::move(coarse_orients);
    edge_faces[L + 1] = std::move(coarse_faces_of_edge);
    edge_values[L + 1] = std::move(coarse_values);
    edge_allow_change[L + 1] = std::move(coarse_allow);

    // g. nothing collapsed: the new level repeats this one.
    if (m == ne) {
      level_count = L + 1;
      break;
    }
  }

  face_edge_orients.resize(level_count);
  face_edge_ids.resize(level_count);
  edge_faces.resize(level_count);
  edge_values.resize(level_count);
  edge_allow_change.resize(level_count);
  singular_faces.resize(level_count);
  edge_to_coarse.resize(level_count - 1);
  edge_to_coarse_rotation.resize(level_count - 1);
  face_to_coarse.resize(level_count - 1);
}

// Carries values and face rotations from the coarsest level down to level 0. The order matters,
// since each level reads the one above after that has been updated. With no edge graph the start
// index is -2 and nothing runs.
void Hierarchy::PushValuesToFinest() {
  for (int L = static_cast<int>(edge_values.size()) - 2; L >= 0; --L) {
    const std::vector<Eigen::Vector2i>& coarse_values = edge_values[L + 1];
    for (size_t e = 0; e < edge_values[L].size(); ++e) {
      const int c = edge_to_coarse[L][e];
      // Undoes the stored rotation: an edge with rotation 3 is turned by 1 more quarter.
      edge_values[L][e] = c >= 0 ? rotate_int_pair(coarse_values[c], (4 - edge_to_coarse_rotation[L][e]) % 4)
                                 : Eigen::Vector2i::Zero();
    }
    for (size_t f = 0; f < face_edge_ids[L].size(); ++f) {
      const int g = face_to_coarse[L][f];
      // Faces dropped on the way up have no coarse partner and keep their rotations.
      if (g < 0) continue;
      for (int k = 0; k < 3; ++k) {
        // Reverses the subtraction made when the coarse face was built: coarse 2 and edge rotation
        // 3 give 5 % 4 = 1.
        int r = (face_edge_orients[L + 1][g][k] + edge_to_coarse_rotation[L][face_edge_ids[L][f][k]]) % 4;
        face_edge_orients[L][f][k] = (r + 4) % 4;
      }
    }
  }
}

// Moves the three level 0 lists to the caller, so PushValuesToFinest has to run before it for
// coarse changes to be included. The coarser levels and the maps stay in place.
void Hierarchy::MoveEdgeGraphOut(std::vector<Eigen::Vector3i>& orients_out, std::vector<Eigen::Vector3i>& ids_out,
                                 std::vector<Eigen::Vector2i>& values_out) {
  if (edge_values.empty()) throw std::logic_error("hierarchy MoveEdgeGraphOut error : no edge graph.\n");
  orients_out = std::move(face_edge_orients[0]);
  ids_out = std::move(face_edge_ids[0]);
  values_out = std::move(edge_values[0]);
}

}  // namespace qflow
