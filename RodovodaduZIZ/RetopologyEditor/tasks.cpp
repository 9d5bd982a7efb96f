// tasks: the editor's five jobs, run on the task managers' workers.
#include "tasks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Programming/message.h"
#include "RemeshShared/border_stray.h"
#include "RemeshShared/crossing_faces.h"
#include "RemeshShared/inherited_crossings.h"
#include "RemeshShared/result_check.h"
#include "RemeshShared/retry_budget.h"
#include "RemeshShared/retry_policy.h"
#include "RemeshShared/turned_remedy.h"
#include "RetopologyEngines/kalvor_engine.h"
#include "retopology_proxy.h"

namespace Nomo {

using Result = RetopologyEngineBase::Result;

namespace {

// The triangles and quads of `quads` (a triangle with its last corner
// repeated) and its vertices, as the crossing and distance tools take them.
void quad_faces(const MeshTopology& quads, std::vector<remesh_tools::CrossFace>& faces,
                std::vector<remesh_tools::CrossVec>& pos) {
  for (const std::vector<int>& f : quads.faces())
    if (f.size() == 3 || f.size() == 4) faces.push_back({f[0], f[1], f[2], f[f.size() - 1]});
  pos.resize(static_cast<size_t>(quads.num_vertices()));
  for (int i = 0; i < quads.num_vertices(); ++i)
    pos[static_cast<size_t>(i)] = {quads.vertex(i).x, quads.vertex(i).y, quads.vertex(i).z};
}

// Vertices of the mapped quads farther than their mean edge from
// `surface` (quads closing a hole across a part narrower than they are); on
// an open surface only those of quads away from the quads' border.
size_t mapped_off_input(const MeshTopology& surface, const MeshTopology& quads) {
  std::vector<remesh_tools::CrossFace> faces;
  std::vector<remesh_tools::CrossVec> pos;
  quad_faces(quads, faces, pos);
  std::vector<remesh_tools::CrossVec> points(static_cast<size_t>(surface.num_vertices()));
  for (int i = 0; i < surface.num_vertices(); ++i)
    points[static_cast<size_t>(i)] = {surface.vertex(i).x, surface.vertex(i).y, surface.vertex(i).z};
  std::vector<std::array<int, 3>> triangles;
  std::map<std::pair<int, int>, int> sides;
  for (const std::vector<int>& f : surface.faces()) {
    for (size_t k = 2; k < f.size(); ++k) triangles.push_back({f[0], f[k - 1], f[k]});
    for (size_t k = 0; k < f.size(); ++k) ++sides[std::minmax(f[k], f[(k + 1) % f.size()])];
  }
  const bool open = std::any_of(sides.begin(), sides.end(), [](const auto& e) { return e.second == 1; });
  return remesh_tools::vertices_off_surface(pos, faces, points, triangles, open);
}

// How far the border of the mapped quads strays from the border of
// `surface` (see remesh_tools::border_stray). Nothing for a closed input.
remesh_tools::BorderStray border_stray(const MeshTopology& surface, const MeshTopology& quads) {
  auto segments = [](const MeshTopology& m, double& mean_length) {
    const std::vector<std::vector<int>>& faces = m.faces();
    return remesh_tools::border_segments(
        faces.size(), [&](size_t f) { return static_cast<int>(faces[f].size()); },
        [&](size_t f, int k) { return faces[f][static_cast<size_t>(k)]; },
        [&](int v) {
          const auto p = m.vertex(v);
          return remesh_tools::CrossVec{p.x, p.y, p.z};
        },
        mean_length);
  };
  double input_edge = 0, border_edge = 0;
  const std::vector<remesh_tools::BorderSegment> input = segments(surface, input_edge);
  if (input.empty()) return {};
  std::vector<remesh_tools::CrossFace> faces;
  std::vector<remesh_tools::CrossVec> pos;
  quad_faces(quads, faces, pos);
  return remesh_tools::border_stray(input, input_edge, segments(quads, border_edge),
                                    remesh_tools::mean_face_edge(pos, faces));
}

// The vertices of `surface` and its faces as fans of triangles, as the
// shared result check takes them.
void surface_triangles(const MeshTopology& surface, std::vector<remesh_tools::CrossVec>& points,
                       std::vector<std::array<int, 3>>& triangles) {
  points.resize(static_cast<size_t>(surface.num_vertices()));
  for (int i = 0; i < surface.num_vertices(); ++i)
    points[static_cast<size_t>(i)] = {surface.vertex(i).x, surface.vertex(i).y, surface.vertex(i).z};
  for (const std::vector<int>& f : surface.faces())
    for (size_t k = 2; k < f.size(); ++k) triangles.push_back({f[0], f[k - 1], f[k]});
}

// The shared result check's measure of what `quads` leave out of `surface`
// (see remesh_tools::widest_lost_part), on the quads as stored.
remesh_tools::ResultFaults mapped_lost_part(const MeshTopology& surface, const MeshTopology& quads) {
  std::vector<remesh_tools::CrossFace> faces;
  std::vector<remesh_tools::CrossVec> pos;
  quad_faces(quads, faces, pos);
  std::vector<remesh_tools::CrossVec> points;
  std::vector<std::array<int, 3>> triangles;
  surface_triangles(surface, points, triangles);
  return remesh_tools::check_result(pos, faces, points, triangles, true, remesh_tools::kCheckLostParts);
}

std::string one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string point_text(const remesh_tools::CrossVec& p) {
  char text[96];
  std::snprintf(text, sizeof text, "(%.6g, %.6g, %.6g)", p[0], p[1], p[2]);
  return text;
}

// Faces of `quads` that cross each other after the mapping onto `surface`
// are moved apart on it (see remesh_tools::untangle_faces, around the
// quads' centroids only: splits by a diagonal would move vertices the
// engine put on hard edges). Pairs a reader splitting the quads by a
// diagonal would see, away from where `surface` crosses itself (within one
// mean quad edge counts as there), then get the further remedy
// (remesh_tools::relocate_crossing_vertices), vertices on an edge of
// `surface` (hard edges among them) staying where they are; it is kept only
// when fewer such pairs remain and no more around the centroids. Then
// valence-two tips are opened, and quads folded along a short diagonal or
// across an edge are collapsed or rotated (see below), also for pairs that
// cross only when a quad is split by a diagonal. Returns what stays crossed
// (see MappedCrossings; counted with both splits where such pairs stay);
// report_crossings writes the warning. Only triangles and quads are
// handled: faces with more corners leave the mesh as mapped, with a line in
// the log. `input` holds where `surface` crosses itself, found on the first
// call that needs it and kept for later calls on the same surface.
struct MappedCrossings {
  size_t pairs = 0;  // crossing pairs left
  size_t own = 0;    // of them away from where `surface` crosses itself
  size_t apart = 0;  // of those, pairs of faces that share no corner
};
MappedCrossings untangle_mapped(const MeshTopology& surface, MeshTopology& quads,
                                std::optional<remesh_tools::InputCrossings>& input) {
  std::vector<remesh_tools::CrossFace> faces;
  for (const std::vector<int>& f : quads.faces()) {
    if (f.empty()) continue;  // deleted
    if (f.size() != 3 && f.size() != 4) {
      Message::print_error("quad mapping: a face has %d corners; crossing faces are not looked for\n",
                           static_cast<int>(f.size()));
      return {};
    }
    faces.push_back({f[0], f[1], f[2], f[f.size() - 1]});
  }
  std::vector<remesh_tools::CrossVec> pos(static_cast<size_t>(quads.num_vertices()));
  for (int i = 0; i < quads.num_vertices(); ++i) pos[static_cast<size_t>(i)] = {quads.vertex(i).x, quads.vertex(i).y, quads.vertex(i).z};
  std::vector<remesh_tools::CrossVec> points(static_cast<size_t>(surface.num_vertices()));
  for (int i = 0; i < surface.num_vertices(); ++i)
    points[static_cast<size_t>(i)] = {surface.vertex(i).x, surface.vertex(i).y, surface.vertex(i).z};
  std::vector<std::array<int, 3>> triangles;
  for (const std::vector<int>& f : surface.faces())
    for (size_t k = 2; k < f.size(); ++k) triangles.push_back({f[0], f[k - 1], f[k]});
  const std::vector<remesh_tools::CrossVec> before = pos;
  std::vector<std::pair<int, int>> pairs;
  remesh_tools::untangle_faces(pos, faces, points, triangles, false, &pairs);
  auto own = [&](const std::vector<std::pair<int, int>>& found) {
    if (found.empty()) return std::vector<std::pair<int, int>>();
    if (!input) input.emplace(points, triangles);
    return remesh_tools::own_crossing_pairs(pos, faces, found, *input, remesh_tools::mean_face_edge(pos, faces));
  };
  size_t own_left = own(pairs).size();
  const std::vector<std::pair<int, int>> split = own(remesh_tools::find_crossing_faces(pos, faces, true));
  std::vector<std::pair<remesh_tools::CrossVec, remesh_tools::CrossVec>> edges;
  if (!split.empty()) {
    for (const std::vector<int>& f : surface.faces())
      for (size_t k = 0; k < f.size(); ++k)  // (inner edges twice, border edges once)
        edges.push_back({points[static_cast<size_t>(f[k])], points[static_cast<size_t>(f[(k + 1) % f.size()])]});
  }
  if (!split.empty()) {
    const double edge = remesh_tools::mean_face_edge(pos, faces);
    const std::vector<char> held = remesh_tools::points_on_segments(pos, edges, 1e-4 * edge, edge);
    const std::vector<remesh_tools::CrossVec> was = pos;
    remesh_tools::relocate_crossing_vertices(pos, faces, points, triangles, edge, 4, nullptr, &split, &held);
    const size_t split_after = own(remesh_tools::find_crossing_faces(pos, faces, true)).size();
    std::vector<std::pair<int, int>> after = remesh_tools::find_crossing_faces(pos, faces, false);
    const size_t own_after = own(after).size();
    if (split_after < split.size() && own_after <= own_left) {
      pairs = std::move(after);
      own_left = own_after;
    } else {
      pos = was;
    }
  }
  // A vertex of valence two left on a tip folds its two quads onto each
  // other wherever it lies: where quads still cross on two sides of a part
  // away from where `surface` crosses itself, a small quad takes the place
  // of such a vertex (not of one on an edge of `surface`) and what crosses
  // is moved again; kept on the same terms as above. Quads only.
  const bool all_quads = std::all_of(quads.faces().begin(), quads.faces().end(),
                                     [](const std::vector<int>& f) { return f.empty() || f.size() == 4; });
  std::vector<std::pair<int, int>> tip_pairs;
  if (all_quads && !split.empty()) tip_pairs = own(remesh_tools::find_crossing_faces(pos, faces, true));
  bool opened = false;
  if (!tip_pairs.empty()) {
    const double edge = remesh_tools::mean_face_edge(pos, faces);
    std::vector<char> held = remesh_tools::points_on_segments(pos, edges, 1e-4 * edge, edge);
    const std::vector<char> tips = remesh_tools::free_corners_of(pos.size(), faces, tip_pairs, held);
    const std::vector<remesh_tools::CrossVec> was = pos;
    const std::vector<remesh_tools::CrossFace> was_faces = faces;
    if (remesh_tools::open_valence_two_tips(pos, faces, points, triangles, &tips) > 0) {
      held.resize(pos.size(), 0);
      const double opened_edge = remesh_tools::mean_face_edge(pos, faces);
      remesh_tools::relocate_crossing_vertices(pos, faces, points, triangles, opened_edge, 4, nullptr, nullptr, &held);
      const size_t split_after = own(remesh_tools::find_crossing_faces(pos, faces, true)).size();
      std::vector<std::pair<int, int>> after = remesh_tools::find_crossing_faces(pos, faces, false);
      const size_t own_after = own(after).size();
      opened = split_after < tip_pairs.size() && own_after <= own_left;
      if (opened) {
        pairs = std::move(after);
        own_left = own_after;
      } else {
        pos = was;
        faces = was_faces;
      }
    }
  }
  // Quads that still cross away from where `surface` crosses itself (on two
  // sides of a part, or folded onto a neighbour at a shared corner): a quad
  // folded along a short diagonal loses it and two quads folded across
  // their edge get it rotated (not for quads with a vertex on an edge of
  // `surface`), and what crosses is moved again; kept when fewer pairs on
  // two sides of a part remain and no more pairs away from where `surface`
  // crosses itself (with none on two sides of a part: when fewer pairs
  // remain and still none on two sides). Then, where only folds at a shared
  // corner are left, their corners get a wider reach (twice the mean edge,
  // more rounds), kept on the same terms. Quads only.
  auto apart = [&faces](const std::vector<std::pair<int, int>>& list) {
    return static_cast<size_t>(std::count_if(list.begin(), list.end(), [&faces](const std::pair<int, int>& pr) {
      const remesh_tools::CrossFace& fa = faces[static_cast<size_t>(pr.first)];
      const remesh_tools::CrossFace& fb = faces[static_cast<size_t>(pr.second)];
      return std::none_of(fa.begin(), fa.end(),
                          [&fb](int v) { return std::find(fb.begin(), fb.end(), v) != fb.end(); });
    }));
  };
  bool refolded = false;
  const size_t apart_left = own_left > 0 ? apart(own(pairs)) : 0;
  auto held = [&]() {
    if (edges.empty())
      for (const std::vector<int>& f : surface.faces())
        for (size_t k = 0; k < f.size(); ++k)
          edges.push_back({points[static_cast<size_t>(f[k])], points[static_cast<size_t>(f[(k + 1) % f.size()])]});
    const double edge = remesh_tools::mean_face_edge(pos, faces);
    return remesh_tools::points_on_segments(pos, edges, 1e-4 * edge, edge);
  };
  // Own pairs (split by either diagonal) whose quads have no held vertex.
  auto free_pairs = [&]() {
    const std::vector<char> fixed = held();
    std::vector<std::pair<int, int>> list;
    for (const auto& pr : own(remesh_tools::find_crossing_faces(pos, faces, true))) {
      bool free = true;
      for (int f : {pr.first, pr.second})
        for (int v : faces[static_cast<size_t>(f)]) free = free && !fixed[static_cast<size_t>(v)];
      if (free) list.push_back(pr);
    }
    return list;
  };
  if (all_quads && own_left > 0) {
    const std::vector<remesh_tools::CrossVec> was = pos;
    const std::vector<remesh_tools::CrossFace> was_faces = faces;
    size_t changed = remesh_tools::collapse_folded_diagonals(pos, faces, points, triangles, free_pairs());
    changed += remesh_tools::rotate_folded_edges(pos, faces, free_pairs());
    if (changed > 0) {
      const std::vector<char> fixed = held();
      remesh_tools::relocate_crossing_vertices(pos, faces, points, triangles, remesh_tools::mean_face_edge(pos, faces),
                                               4, nullptr, nullptr, &fixed);
      std::vector<std::pair<int, int>> after = remesh_tools::find_crossing_faces(pos, faces, false);
      const std::vector<std::pair<int, int>> own_after = own(after);
      refolded = apart_left > 0 ? apart(own_after) < apart_left && own_after.size() <= own_left
                                : apart(own_after) == 0 && own_after.size() < own_left;
      if (refolded) {
        pairs = std::move(after);
        own_left = own_after.size();
      } else {
        pos = was;
        faces = was_faces;
      }
    }
    if (own_left > 0 && apart(own(pairs)) == 0) {
      const std::vector<remesh_tools::CrossVec> was_wide = pos;
      const std::vector<char> fixed = held();
      const std::vector<std::pair<int, int>> found = own(remesh_tools::find_crossing_faces(pos, faces, true));
      remesh_tools::relocate_crossing_vertices(pos, faces, points, triangles,
                                               2 * remesh_tools::mean_face_edge(pos, faces), 8, nullptr, &found, &fixed);
      std::vector<std::pair<int, int>> after = remesh_tools::find_crossing_faces(pos, faces, false);
      const std::vector<std::pair<int, int>> own_after = own(after);
      if (apart(own_after) == 0 && own_after.size() < own_left) {
        pairs = std::move(after);
        own_left = own_after.size();
      } else {
        pos = was_wide;
      }
    }
  }
  // Pairs only a reader splitting the quads by a diagonal sees (a quad
  // folded along a diagonal, or onto a neighbour across one) get the same
  // remedies, judged with both splits: kept when fewer such pairs remain, no
  // more on two sides of a part and no more around the centroids. What
  // stays is counted with both splits. Not counted: such pairs whose shared
  // corners all lie on edges of `surface` (a quad laid along a bent hard
  // edge with a straight corner on it overlaps its neighbours by a sliver
  // when split there; its corners stay on the edge).
  auto split_own = [&]() {
    const std::vector<std::pair<int, int>> plain = own(remesh_tools::find_crossing_faces(pos, faces, false));
    const std::vector<char> fixed = held();
    std::vector<std::pair<int, int>> list;
    for (const auto& pr : own(remesh_tools::find_crossing_faces(pos, faces, true))) {
      if (std::find(plain.begin(), plain.end(), pr) == plain.end()) {
        const remesh_tools::CrossFace& fa = faces[static_cast<size_t>(pr.first)];
        const remesh_tools::CrossFace& fb = faces[static_cast<size_t>(pr.second)];
        bool shared = false, all_held = true;
        for (int v : fa)
          if (std::find(fb.begin(), fb.end(), v) != fb.end()) {
            shared = true;
            all_held = all_held && fixed[static_cast<size_t>(v)];
          }
        if (shared && all_held) continue;
      }
      list.push_back(pr);
    }
    return list;
  };
  std::vector<std::pair<int, int>> split_left;
  if (!split.empty()) split_left = split_own();
  if (all_quads && split_left.size() > own_left) {
    auto better = [&](const std::vector<std::pair<int, int>>& own_split,
                      const std::vector<std::pair<int, int>>& own_plain) {
      return own_split.size() < split_left.size() && apart(own_split) <= apart(split_left) &&
             own_plain.size() <= own_left;
    };
    const std::vector<remesh_tools::CrossVec> was = pos;
    const std::vector<remesh_tools::CrossFace> was_faces = faces;
    size_t changed = remesh_tools::collapse_folded_diagonals(pos, faces, points, triangles, free_pairs());
    changed += remesh_tools::rotate_folded_edges(pos, faces, free_pairs());
    if (changed > 0) {
      const std::vector<char> fixed = held();
      remesh_tools::relocate_crossing_vertices(pos, faces, points, triangles, remesh_tools::mean_face_edge(pos, faces),
                                               4, nullptr, nullptr, &fixed);
      std::vector<std::pair<int, int>> after = remesh_tools::find_crossing_faces(pos, faces, false);
      const std::vector<std::pair<int, int>> own_after = own(after);
      const std::vector<std::pair<int, int>> split_after = split_own();
      if (better(split_after, own_after)) {
        refolded = true;
        pairs = std::move(after);
        own_left = own_after.size();
        split_left = split_after;
      } else {
        pos = was;
        faces = was_faces;
      }
    }
    if (!split_left.empty() && apart(split_left) == 0) {
      const std::vector<remesh_tools::CrossVec> was_wide = pos;
      const std::vector<char> fixed = held();
      remesh_tools::relocate_crossing_vertices(pos, faces, points, triangles,
                                               2 * remesh_tools::mean_face_edge(pos, faces), 8, nullptr, &split_left,
                                               &fixed);
      std::vector<std::pair<int, int>> after = remesh_tools::find_crossing_faces(pos, faces, false);
      const std::vector<std::pair<int, int>> own_after = own(after);
      const std::vector<std::pair<int, int>> split_after = split_own();
      if (better(split_after, own_after)) {
        pairs = std::move(after);
        own_left = own_after.size();
        split_left = split_after;
      } else {
        pos = was_wide;
      }
    }
  }
  if (opened || refolded) {
    MeshTopology reshaped;
    for (const remesh_tools::CrossVec& p : pos)
      reshaped.add_vertex(
          GePoint3<float>(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])));
    for (const remesh_tools::CrossFace& f : faces) reshaped.add_face(4, f.data());
    quads = std::move(reshaped);
  } else {
    for (size_t i = 0; i < pos.size(); ++i)
      if (pos[i] != before[i])
        quads.set_vertex(static_cast<int>(i), GePoint3<float>(static_cast<float>(pos[i][0]),
                                                              static_cast<float>(pos[i][1]),
                                                              static_cast<float>(pos[i][2])));
  }
  if (split_left.size() > own_left) {
    const std::vector<std::pair<int, int>> all = remesh_tools::find_crossing_faces(pos, faces, true);
    return MappedCrossings{all.size(), split_left.size(), apart(split_left)};
  }
  return MappedCrossings{pairs.size(), own_left, own_left > 0 ? apart(own(pairs)) : 0};
}

// Vertices of `pos` (faces `faces`) that lie on a crease of the input
// (`points`/`triangles`): on an edge whose two triangles' normals part by
// more than kCreaseDegrees, within a thousandth of the mean face edge.
std::vector<char> crease_vertices(const std::vector<remesh_tools::CrossVec>& pos,
                                  const std::vector<remesh_tools::CrossFace>& faces,
                                  const std::vector<remesh_tools::CrossVec>& points,
                                  const std::vector<std::array<int, 3>>& triangles) {
  namespace geo = remesh_tools::crossing_detail;
  constexpr double kCreaseDegrees = 30;
  std::map<std::pair<int, int>, std::vector<size_t>> sides;
  for (size_t t = 0; t < triangles.size(); ++t)
    for (int k = 0; k < 3; ++k)
      sides[std::minmax(triangles[t][static_cast<size_t>(k)], triangles[t][static_cast<size_t>((k + 1) % 3)])]
          .push_back(t);
  auto normal = [&](size_t t) {
    const auto& tr = triangles[t];
    const remesh_tools::CrossVec a = points[static_cast<size_t>(tr[0])];
    const remesh_tools::CrossVec n = geo::cross(geo::sub(points[static_cast<size_t>(tr[1])], a),
                                                geo::sub(points[static_cast<size_t>(tr[2])], a));
    const double l = geo::norm(n);
    return l > 0 ? geo::mul(n, 1 / l) : n;
  };
  const double cos_limit = std::cos(kCreaseDegrees * M_PI / 180);
  std::vector<std::pair<int, int>> creases;
  for (const auto& [edge, at] : sides)
    if (at.size() == 2 && geo::dot(normal(at[0]), normal(at[1])) < cos_limit) creases.push_back(edge);
  std::vector<char> held(pos.size(), 0);
  if (creases.empty()) return held;
  const double reach = 1e-3 * remesh_tools::mean_face_edge(pos, faces);
  if (!(reach > 0) || !std::isfinite(reach)) return held;
  std::vector<geo::Box> boxes;
  for (const auto& [a, b] : creases) {
    geo::Box box{points[static_cast<size_t>(a)], points[static_cast<size_t>(a)]};
    for (size_t c = 0; c < 3; ++c) {
      box.lo[c] = std::min(box.lo[c], points[static_cast<size_t>(b)][c]);
      box.hi[c] = std::max(box.hi[c], points[static_cast<size_t>(b)][c]);
    }
    boxes.push_back(box);
  }
  geo::BoxGrid grid;
  grid.build(boxes, 1000 * reach);
  std::vector<size_t> near;
  for (size_t v = 0; v < pos.size(); ++v) {
    const remesh_tools::CrossVec r{reach, reach, reach};
    grid.query({geo::sub(pos[v], r), geo::add(pos[v], r)}, near);
    for (size_t e : near) {
      if (held[v]) break;
      const remesh_tools::CrossVec a = points[static_cast<size_t>(creases[e].first)];
      const remesh_tools::CrossVec ab = geo::sub(points[static_cast<size_t>(creases[e].second)], a);
      const double len = geo::dot(ab, ab);
      const double t = len > 0 ? std::clamp(geo::dot(geo::sub(pos[v], a), ab) / len, 0.0, 1.0) : 0.0;
      held[v] = geo::norm(geo::sub(geo::add(a, geo::mul(ab, t)), pos[v])) <= reach;
    }
  }
  return held;
}

// The vertices of `quads` whose place in `pos` differs from `was`, stored.
void store_moved(const std::vector<remesh_tools::CrossVec>& pos, const std::vector<remesh_tools::CrossVec>& was,
                 MeshTopology& quads) {
  for (size_t i = 0; i < pos.size(); ++i)
    if (pos[i] != was[i])
      quads.set_vertex(static_cast<int>(i), GePoint3<float>(static_cast<float>(pos[i][0]),
                                                            static_cast<float>(pos[i][1]),
                                                            static_cast<float>(pos[i][2])));
}

// The shared result check on the mapped quads (as stored, in float)
// against `surface`; quads turned against the input first get the shared
// local remedy: corners moved, and where that fails, turned quads taken
// out by merging two corners (vertices on the input's creases and border
// staying where they are); quads pleated flat onto a neighbour, with none
// turned, get the remedy by moves for pleats. What a remedy makes is
// stored when the check passes after it.
remesh_tools::ResultFaults mapped_faults(const MeshTopology& surface, MeshTopology& quads) {
  std::vector<remesh_tools::CrossFace> faces;
  std::vector<remesh_tools::CrossVec> pos;
  quad_faces(quads, faces, pos);
  std::vector<remesh_tools::CrossVec> points;
  std::vector<std::array<int, 3>> triangles;
  surface_triangles(surface, points, triangles);
  const remesh_tools::ResultFaults found = remesh_tools::check_result(pos, faces, points, triangles);
  const std::vector<remesh_tools::CrossVec> was = pos;
  if (found.turned.count == 0 && found.pleats.count > 0) {
    const remesh_tools::TurnedRemedy r =
        remesh_tools::remedy_pleats(pos, faces, points, triangles, found, true, remesh_tools::kCheckAll);
    if (!r.kept) return found;
    Message::print_error("quad mapping: moved %d vertices to unfold %d quads folded flat onto their neighbours\n",
                         static_cast<int>(r.moved), static_cast<int>(found.pleats.count));
    store_moved(pos, was, quads);
    return r.faults;
  }
  if (found.turned.count == 0) return found;
  const remesh_tools::TurnedRemedy r = remesh_tools::remedy_turned_faces(
      pos, faces, points, triangles, found, true, remesh_tools::kCheckAll);
  if (!r.kept) {
    const bool pure = std::all_of(faces.begin(), faces.end(), [](const remesh_tools::CrossFace& f) {
      return f[2] != f[3];
    });
    const std::vector<char> held = crease_vertices(pos, faces, points, triangles);
    const remesh_tools::TurnedCollapse c = remesh_tools::collapse_turned_faces(
        pos, faces, points, triangles, r.faults, true, remesh_tools::kCheckAll, !pure, {}, &held);
    if (!c.kept) return r.faults;
    if (c.collapsed == 0)
      Message::print_error("quad mapping: moved the corners of each group of the %d quads turned against the input "
                           "on its own to leave none turned\n",
                           static_cast<int>(c.turned));
    else
      Message::print_error("quad mapping: took out %d quads by merging corners to leave none of %d turned against "
                           "the input\n",
                           static_cast<int>(c.collapsed), static_cast<int>(c.turned));
    MeshTopology merged;
    for (const remesh_tools::CrossVec& p : pos)
      merged.add_vertex(GePoint3<float>(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])));
    for (const remesh_tools::CrossFace& f : faces) {
      const int n = f[2] == f[3] ? 3 : 4;
      merged.add_face(n, f.data());
    }
    quads = std::move(merged);
    return c.faults;
  }
  Message::print_error("quad mapping: moved %d vertices to turn %d quads folded against the input back\n",
                       static_cast<int>(r.moved), static_cast<int>(r.turned));
  store_moved(pos, was, quads);
  return r.faults;
}

// Why the outside engine's count lies far from `asked`, as measured on its
// quads: their mean edge against the edge of `asked` equal squares covering
// `surface`, and the share of quads smaller (or larger) than 0.7 (1.4) times
// that: most of them where the engine sized its lattice so everywhere, a few
// where only in places.
std::string outside_count_reason(const MeshTopology& surface, const MeshTopology& quads, int asked) {
  namespace geo = remesh_tools::crossing_detail;
  std::vector<remesh_tools::CrossFace> faces;
  std::vector<remesh_tools::CrossVec> pos;
  quad_faces(quads, faces, pos);
  double area = 0;
  for (const std::vector<int>& f : surface.faces())
    for (size_t k = 2; k < f.size(); ++k) {
      auto at = [&](int v) {
        const GePoint3<float>& p = surface.vertex(v);
        return remesh_tools::CrossVec{p.x, p.y, p.z};
      };
      const remesh_tools::CrossVec a = at(f[0]);
      area += 0.5 * geo::norm(geo::cross(geo::sub(at(f[k - 1]), a), geo::sub(at(f[k]), a)));
    }
  if (faces.empty() || asked <= 0 || !(area > 0)) return {};
  const double even = std::sqrt(area / asked);
  const bool smaller = static_cast<long long>(faces.size()) > asked;
  const double bound = (smaller ? 0.7 : 1.4) * even;
  size_t beyond = 0;
  for (const remesh_tools::CrossFace& f : faces) {
    int c[4];
    const int k = geo::face_corners(f, c);
    double sides = 0;
    for (int i = 0; i < k; ++i)
      sides += geo::norm(geo::sub(pos[static_cast<size_t>(c[(i + 1) % k])], pos[static_cast<size_t>(c[i])]));
    const double side = k > 0 ? sides / k : 0;
    beyond += smaller ? side < bound : side > bound;
  }
  const double share = static_cast<double>(beyond) / static_cast<double>(faces.size());
  char text[256];
  std::snprintf(text, sizeof text,
                "the outside engine made its quads %s than asked %s (%.0f %% of them with edges %s than %.3g; a mean "
                "edge of %.3g where %d quads of equal size would have %.3g on the input's area)",
                smaller ? "smaller" : "larger", share >= 0.5 ? "everywhere" : "in places", 100 * share,
                smaller ? "shorter" : "longer", bound, remesh_tools::mean_face_edge(pos, faces), asked, even);
  return text;
}

// The warning for what untangle_mapped left crossed.
void report_crossings(const MappedCrossings& left) {
  if (left.pairs == 0) return;
  Message::print_error("quad mapping: %s (%d of them away from where the input crosses itself)\n",
                       remesh_tools::crossing_warning(left.pairs).c_str(), static_cast<int>(left.own));
}

}  // namespace

// ---------------------------------------------------------------- decimation

DecimationTask::DecimationTask(StatusCallback* status_callback, const MeshTopology& input_mesh, int target_faces,
                               std::string cache_folder)
    : Task(DECIMATION, status_callback),
      _input_mesh(input_mesh),
      _cache_folder(std::move(cache_folder)),
      _target_faces(target_faces) {}

Result DecimationTask::run() {
  const bool created = RetopologyProxy::create_proxy(_input_mesh, _target_faces, _cache_folder, &interrupter(),
                                                     _proxy_mesh, _decimation_mapping);
  const bool interrupted = interrupter().interrupt_requested();
  if (created && !interrupted) {
    _proxy_mesh.build_bvh(5);
    _proxy_mesh.compute_vertex_normals();
  }
  const char* message = interrupted ? "aborted" : (created ? "Success creating proxy" : "Error creating proxy!");
  return Result{created ? 0 : 3, 0, message};
}

// ---------------------------------------------------------------- cross field

CrossFieldTask::CrossFieldTask(StatusCallback* status_callback, std::unique_ptr<RetopologyEngineBase> engine,
                               const RetopologyEngineBase::Parameters& parameters, const MeshTopology& input_mesh,
                               bool use_proxy, const MeshTopology& proxy_mesh,
                               const MeshDecimationMapping& decimation_mapping, std::vector<MeshPath> guide_curves,
                               std::vector<bool> closed, bool use_smoothing_group_curves, bool use_uv_seam_curves,
                               bool use_hard_edges, std::vector<int> move_sources, std::vector<int> move_targets)
    : Task(CROSS_FIELD, status_callback),
      _engine(std::move(engine)),
      _parameters(parameters),
      _use_proxy(use_proxy),
      _input_mesh(input_mesh),
      _proxy_mesh(proxy_mesh),
      _decimation_mapping(decimation_mapping),
      _guide_curves(std::move(guide_curves)),
      _closed(std::move(closed)),
      _use_smoothing_group_curves(use_smoothing_group_curves),
      _use_uv_seam_curves(use_uv_seam_curves),
      _use_hard_edges(use_hard_edges),
      _move_sources(std::move(move_sources)),
      _move_targets(std::move(move_targets)) {}

Result CrossFieldTask::run() {
  if (_engine == nullptr) return Result{3, 0, "CrossFieldTask: no engine"};
  if (_use_proxy) {
    return RetopologyProxy::compute_cross_field_on_proxy(
        *_engine, _parameters, _proxy_mesh, _decimation_mapping, _guide_curves, _closed, _use_smoothing_group_curves,
        _use_uv_seam_curves, _use_hard_edges, _move_sources, _move_targets, &interrupter(), _face_index, _cross_field,
        _singularities);
  }
  return RetopologyProxy::compute_cross_field_with_curves(
      *_engine, _parameters, _input_mesh, _guide_curves, _closed, _use_smoothing_group_curves, _use_uv_seam_curves,
      _use_hard_edges, _move_sources, _move_targets, &interrupter(), _face_index, _cross_field, _singularities);
}

std::vector<RetopologyEngineBase::SingularityMoveResult> CrossFieldTask::singularity_move_results() const {
  if (_engine == nullptr) return {};
  return _engine->singularity_move_results();
}

// ---------------------------------------------------------------- quad preview

QuadPreviewTask::QuadPreviewTask(StatusCallback* status_callback, const MeshTopology& input_mesh, bool use_proxy,
                                 const MeshTopology& proxy_mesh, std::vector<Cross> cross_field,
                                 std::vector<Singularity> singularities, double spacing, double singularity_radius)
    : Task(QUAD_PREVIEW, status_callback),
      _use_proxy(use_proxy),
      _input_mesh(input_mesh),
      _proxy_mesh(proxy_mesh),
      _spacing(spacing),
      _singularity_radius(singularity_radius),
      _cross_field(std::move(cross_field)),
      _singularities(std::move(singularities)) {}

Result QuadPreviewTask::run() {
  CrossFieldTracer tracer(_use_proxy ? _proxy_mesh : _input_mesh);
  tracer.set_singularities(_singularities);
  tracer.set_cross_field(_cross_field);
  tracer.set_singularity_radius(_singularity_radius);
  std::vector<CrossFieldTracer::Polyline> first, second;
  tracer.compute_quad_preview(_spacing, &interrupter(), first, second);
  _preview_lines = std::move(first);
  _preview_lines.insert(_preview_lines.end(), std::make_move_iterator(second.begin()),
                        std::make_move_iterator(second.end()));
  return Result{0, 0, "Quad Preview computation succeeded"};
}

// ---------------------------------------------------------------- retopology

RetopologyTask::RetopologyTask(StatusCallback* status_callback, RetopologyEngineBase& engine,
                               const RetopologyEngineBase::Parameters& parameters, const MeshTopology& input_mesh,
                               bool use_proxy, const MeshTopology& proxy_mesh,
                               const MeshDecimationMapping& decimation_mapping, RegionCurves region_curves,
                               std::vector<int> face_index, std::vector<std::pair<float, float>> face_scale_factors)
    : Task(RETOPOLOGY, status_callback),
      _engine(engine),
      _use_proxy(use_proxy),
      _input_mesh(input_mesh),
      _proxy_mesh(proxy_mesh),
      _decimation_mapping(decimation_mapping),
      _region_curves(std::move(region_curves)),
      _parameters(parameters),
      _face_index(std::move(face_index)),
      _face_scale_factors(std::move(face_scale_factors)) {}

Result RetopologyTask::run() {
  // The outside engine gets a private copy with the per-face scales.
  const RetopologyEngineBase::Parameters* parameters = &_parameters;
  std::unique_ptr<KalvorEngine::Parameters> kalvor_parameters;
  if (const auto* given = dynamic_cast<const KalvorEngine::Parameters*>(&_parameters)) {
    kalvor_parameters = std::make_unique<KalvorEngine::Parameters>(*given);
    std::vector<std::array<float, 2>>& scales = kalvor_parameters->face_edge_length_scales;
    if (!_face_scale_factors.empty()) {
      const std::size_t num_faces = static_cast<std::size_t>(_input_mesh.num_faces());
      Message::assert_condition(_face_scale_factors.size() == num_faces, "size(_face_scale_factors) == num_faces",
                                __FILE__, __LINE__);
      if (_face_scale_factors.size() != num_faces)
        return Result{3, 0, "RetopologyTask: face scale pairs do not match the faces of the input mesh"};
      scales.clear();
      for (const auto& [a, b] : _face_scale_factors) scales.push_back({a, b});
    }
    if (!_region_curves.paths.empty()) {
      std::vector<std::pair<float, float>> current;
      for (const auto& s : scales) current.emplace_back(s[0], s[1]);
      const std::vector<std::pair<float, float>> factors =
          RetopologyProxy::compute_face_scale_factors(_input_mesh, current, _region_curves.paths, _region_curves.closed,
                                                      _region_curves.side, _region_curves.scales);
      scales.clear();
      for (const auto& [a, b] : factors) scales.push_back({a, b});
    }
    parameters = kalvor_parameters.get();
  }

  // The engine's quads for `given`, mapped onto the input (outside engine)
  // with what crosses moved apart (untangle_mapped); where quads cross on
  // two sides of a thin part or fold onto each other, the engine's own
  // places (on the input itself when no proxy stands in for it) are tried
  // instead. `left` gets what stays crossed. Where the input crosses
  // itself is found once for all runs of the task.
  std::optional<remesh_tools::InputCrossings> input_crossings;
  auto quads_for = [&](const RetopologyEngineBase::Parameters& given, MeshTopology& out,
                       MappedCrossings& left) -> Result {
    MeshTopology quads;
    Result r = _use_proxy ? RetopologyProxy::compute_quads_on_proxy(_engine, _input_mesh, _decimation_mapping, given,
                                                                    _face_index, &interrupter(), quads)
                          : RetopologyProxy::compute_quads_on_input(_engine, given, _face_index, &interrupter(), quads);
    if (r.code != 0 || interrupter().interrupt_requested()) return r;
    if (kalvor_parameters == nullptr) {
      out = quads;
      return r;
    }
    int quad_subdiv_factor = 0;
    if (!RetopologyProxy::subdivide_quads_and_remap(_input_mesh, _use_proxy, _proxy_mesh, _decimation_mapping, quads,
                                                    quads.num_faces(), &interrupter(), out, quad_subdiv_factor))
      return Result{3, 0, "Error in RetopologyProxy::subdivide_quads_and_remap"};
    NOMO_ASSERT(quad_subdiv_factor == 1);
    left = untangle_mapped(_input_mesh, out, input_crossings);
    if (left.own > 0 && !_use_proxy) {
      MeshTopology engine_places = quads;
      const MappedCrossings other = untangle_mapped(_input_mesh, engine_places, input_crossings);
      if (other.apart < left.apart || (other.apart == left.apart && other.own < left.own)) {
        out = std::move(engine_places);
        left = other;
      }
    }
    return r;
  };
  // One time budget for the tries at other targets, set by the first run:
  // the engine's (shared with the rest of the caller's job) or one of its own.
  std::shared_ptr<remesh_tools::RetryBudget> own_budget;
  if (!_engine.retry_budget()) own_budget = std::make_shared<remesh_tools::RetryBudget>();
  remesh_tools::RetryBudget& budget = _engine.retry_budget() ? *_engine.retry_budget() : *own_budget;
  std::string budget_fault;  // the fault the budget ran out on
  MappedCrossings left;
  Result result = quads_for(*parameters, _result_mesh, left);
  budget.first_run_done();
  // Targets 2, 4 and 6 % lower and higher, nearest first: the first whose
  // quads cross nowhere the input does not, pass `sound`, leave out no part
  // of the input kLostWidth of their mean edges wide and miss the target by
  // no more than the tolerance (10 % when none is set) or than the first
  // count does replaces the result. `why` names the fault.
  // Once the engine fails at both targets of one step, the farther ones
  // are not tried: its lattice loses the part on either side, and each
  // engine run there may cost many of its own.
  // The farthest nearby targets tried below and above, in per cent.
  int lower_reach = 0, higher_reach = 0;
  auto try_nearby_targets = [&](const std::string& why, const std::function<bool(MeshTopology&)>& sound) {
    lower_reach = higher_reach = 0;
    const int target = kalvor_parameters->target_face_number;
    const double tolerance =
        (kalvor_parameters->use_face_number_tolerance ? kalvor_parameters->face_number_tolerance_percent : 10.0) / 100;
    const double allowed = std::max(tolerance * target, std::abs(_result_mesh.num_faces() - static_cast<double>(target)));
    bool engine_failed[2] = {false, false};  // at the lower and the higher target of the current step
    const std::span<const remesh_tools::RetryTry> tries = remesh_tools::outside_engine_tries();
    const auto ready = [&](const remesh_tools::RetryTry&) {
      return interrupter().interrupt_requested() ? remesh_tools::TryStart::kStop : remesh_tools::TryStart::kRun;
    };
    const auto run = [&](const remesh_tools::RetryTry& t) {
      const int k = static_cast<int>(&t - tries.data()) + 1;
      (k % 2 == 1 ? lower_reach : higher_reach) = 2 * ((k + 1) / 2);
      KalvorEngine::Parameters other_parameters = *kalvor_parameters;
      other_parameters.target_face_number = std::max(1, static_cast<int>(std::lround(target * (1 + t.value))));
      Message::print_error("quad mapping: %s; trying a target of %d\n", why.c_str(),
                           other_parameters.target_face_number);
      MeshTopology other;
      MappedCrossings other_left;
      const Result r = quads_for(other_parameters, other, other_left);
      engine_failed[(k - 1) % 2] = r.code != 0;
      if (k % 2 == 0 && engine_failed[0] && engine_failed[1]) {
        Message::print_error("quad mapping: the engine failed at both targets %d %% off; no farther ones tried\n",
                             higher_reach);
        return remesh_tools::TryResult::kEnd;
      }
      if (r.code != 0 || interrupter().interrupt_requested() || other_left.own > 0)
        return remesh_tools::TryResult::kNext;
      if (std::abs(other.num_faces() - static_cast<double>(target)) > allowed) {
        Message::print_error("quad mapping: that target gave %d quads\n", other.num_faces());
        return remesh_tools::TryResult::kNext;
      }
      if (!sound(other)) return remesh_tools::TryResult::kNext;
      const double lost_width = mapped_lost_part(_input_mesh, other).lost_width;
      if (lost_width >= remesh_tools::kLostWidth) {
        Message::print_error("quad mapping: that target left out a part of the input %s of its quads' mean edges wide\n",
                             one_decimal(lost_width).c_str());
        return remesh_tools::TryResult::kNext;
      }
      _result_mesh = std::move(other);
      left = other_left;
      return remesh_tools::TryResult::kKept;
    };
    // Out of time, the result stays and fails below, naming the budget.
    const remesh_tools::TriesOutcome outcome =
        remesh_tools::run_tries(tries, budget, remesh_tools::WhenSpent::kKeep, "", [] { return std::string(); },
                                ready, run);
    if (outcome == remesh_tools::TriesOutcome::kOutOfTime) budget_fault = why;
    return outcome == remesh_tools::TriesOutcome::kKept;
  };
  const bool by_target = kalvor_parameters != nullptr && kalvor_parameters->use_target_face_number &&
                         kalvor_parameters->target_face_number > 0;
  // Whether quads fold onto a neighbour they share a corner with turns on
  // how the lattice falls.
  bool nearby = false;
  if (result.code == 0 && !interrupter().interrupt_requested() && by_target && left.own > 0 && left.apart == 0) {
    nearby = true;
    try_nearby_targets(std::to_string(left.own) + " pairs of quads folded onto each other at a shared corner",
                       [](const MeshTopology&) { return true; });
  }
  // Quads closing a hole across a part narrower than they are leave
  // vertices off the input after the mapping (away from the border of an
  // open input): the first nearby target whose quads lie near the input is
  // kept; otherwise the element fails.
  size_t off = 0;
  bool off_nearby = false;
  if (result.code == 0 && !interrupter().interrupt_requested() && kalvor_parameters != nullptr && left.own == 0)
    off = mapped_off_input(_input_mesh, _result_mesh);
  if (off > 0 && by_target) {
    off_nearby = true;
    const bool kept = try_nearby_targets(
        std::to_string(off) + " vertices farther than their mean edge from the input", [&](const MeshTopology& m) {
          const size_t other_off = mapped_off_input(_input_mesh, m);
          if (other_off > 0)
            Message::print_error("quad mapping: that target left %d vertices off the input\n",
                                 static_cast<int>(other_off));
          return other_off == 0;
        });
    if (kept) off = 0;
  }
  // An open input whose quads' border stops short of its own, or runs
  // where it has none (a hole of the input bridged and one opened beside
  // it), fails: the engine has tried its lattice held to the border.
  remesh_tools::BorderStray stray;
  if (result.code == 0 && !interrupter().interrupt_requested() && kalvor_parameters != nullptr && left.own == 0 &&
      off == 0)
    stray = border_stray(_input_mesh, _result_mesh);
  // The shared result check on what the mapping's own checks pass. Quads
  // turned against the input or pleated flat onto a neighbour that its
  // local remedy leaves, then a part of the input the quads leave out (an
  // ear wrapped by quads back to back, a leg cut short): the first nearby
  // target whose quads pass the mapping's checks and have none of these is
  // kept; with none such the element fails.
  // What else it finds (crossings judged with quads split both ways) goes
  // to the log.
  remesh_tools::TurnedFaces turned;
  remesh_tools::PleatedFaces pleats;
  bool turned_nearby = false;
  remesh_tools::ResultFaults lost;  // the part left out, when it fails
  bool lost_nearby = false;
  if (result.code == 0 && !interrupter().interrupt_requested() && kalvor_parameters != nullptr && left.own == 0 &&
      off == 0 && stray.far == 0) {
    remesh_tools::ResultFaults faults = mapped_faults(_input_mesh, _result_mesh);
    // A nearby target's quads are kept when they pass the mapping's checks
    // and none is turned or pleated (try_nearby_targets asks for no
    // left-out part).
    remesh_tools::ResultFaults other_faults;
    const auto none_turned = [&](MeshTopology& m) {
      if (mapped_off_input(_input_mesh, m) > 0 || border_stray(_input_mesh, m).far > 0) return false;
      other_faults = mapped_faults(_input_mesh, m);
      if (other_faults.turned.count > 0)
        Message::print_error("quad mapping: that target gave %s\n",
                             remesh_tools::turned_faces_text(other_faults.turned).c_str());
      else if (other_faults.pleats.count > 0)
        Message::print_error("quad mapping: that target gave %s\n",
                             remesh_tools::pleated_faces_text(other_faults.pleats).c_str());
      return other_faults.turned.count == 0 && other_faults.pleats.count == 0;
    };
    turned_nearby = (faults.turned.count > 0 || faults.pleats.count > 0) && by_target;
    if (turned_nearby && try_nearby_targets(faults.turned.count > 0
                                                ? remesh_tools::turned_faces_text(faults.turned)
                                                : remesh_tools::pleated_faces_text(faults.pleats),
                                            none_turned))
      faults = std::move(other_faults);
    if (faults.turned.count == 0 && faults.pleats.count == 0 && faults.lost_width >= remesh_tools::kLostWidth &&
        by_target) {
      lost_nearby = true;
      lost.lost_width = faults.lost_width;
      if (try_nearby_targets(lost.text(), none_turned)) faults = std::move(other_faults);
    }
    turned = std::move(faults.turned);
    faults.turned = {};
    pleats = std::move(faults.pleats);
    faults.pleats = {};
    if (faults.lost_width >= remesh_tools::kLostWidth) {
      lost.lost_width = faults.lost_width;
      lost.lost_at = faults.lost_at;
      faults.lost_width = 0;
    } else {
      lost = {};
    }
    if (!faults.sound()) Message::print_error("quad mapping: warning: %s\n", faults.text().c_str());
  }
  // Only the targets that ran: the budget may stop the tries before any.
  // Names only the nearby targets that ran (the budget may stop them
  // between the lower and the higher one).
  auto tried_nearby = [&] {
    if (lower_reach == 0 && higher_reach == 0) return std::string();
    auto span = [](int r) { return std::string(r > 2 ? "2 to " : "") + std::to_string(r) + " %"; };
    if (lower_reach == higher_reach) return "also with targets " + span(lower_reach) + " lower and higher; ";
    const bool one = (lower_reach + higher_reach) / 2 == 1;
    std::string text = one ? "also with a target " : "also with targets ";
    if (lower_reach > 0) text += span(lower_reach) + " lower";
    if (lower_reach > 0 && higher_reach > 0) text += " and ";
    if (higher_reach > 0) text += span(higher_reach) + " higher";
    return text + "; ";
  };
  if (result.code == 0 && !interrupter().interrupt_requested() && kalvor_parameters != nullptr) {
    report_crossings(left);
    // A result whose quads cross each other where the input does not
    // fails: quads on two sides of a part thinner than they are, or folded
    // onto each other at a shared corner.
    if (left.apart > 0)
      result = Result{3, 0,
                      "quad mapping: " + std::to_string(left.apart) +
                          " pairs of faces of the quad mesh cross each other where the input does not (the part "
                          "is thinner than the quads; a higher target or another engine may help)."};
    else if (left.own > 0)
      result = Result{3, 0,
                      "quad mapping: " + std::to_string(left.own) +
                          " pairs of quads that share a corner are folded onto each other where the input does "
                          "not cross itself (the part is thinner than the quads or too few quads wrap it; " +
                          (nearby ? tried_nearby() : std::string()) +
                          "a higher target or another engine may help)."};
    else if (off > 0)
      result = Result{3, 0,
                      "quad mapping: " + std::to_string(off) +
                          " vertices of the quads lie farther than their mean edge from the input (quads closing a "
                          "hole across a part narrower than they are; " +
                          (off_nearby ? tried_nearby() : std::string()) +
                          "a higher target or another engine may help)."};
    else if (stray.far > 0)
      result = Result{3, 0,
                      "quad mapping: the quads' border lies " + one_decimal(stray.farthest) +
                          " mean edges inside the input's border (" + std::to_string(stray.far) + " of " +
                          std::to_string(stray.points) +
                          " points along the two borders farther than two mean edges (of the quads, or of the "
                          "input's border where longer) from the other: quads "
                          "stopping short of the border, or bridging a hole of the input and leaving one where it "
                          "has none; a higher target or another engine may help)."};
    else if (turned.count > 0)
      result = Result{3, 0,
                      "quad mapping: " + remesh_tools::turned_faces_text(turned) + " (the local remedy leaves them; " +
                          (turned_nearby ? tried_nearby() : std::string()) +
                          "a higher target or another engine may help)."};
    else if (pleats.count > 0)
      result = Result{3, 0,
                      "quad mapping: " + remesh_tools::pleated_faces_text(pleats) + " (the local remedy leaves them; " +
                          (turned_nearby ? tried_nearby() : std::string()) +
                          "a higher target or another engine may help)."};
    else if (lost.lost_width > 0)
      result = Result{3, 0,
                      "quad mapping: " + lost.text() + ", its point farthest from them near " + point_text(lost.lost_at) +
                          " (" + (lost_nearby ? tried_nearby() : std::string()) +
                          "a higher target or another engine may help)."};
    if (result.code != 0 && !budget_fault.empty())
      result.message += " (" + budget.failure("quad mapping: nearby targets stopped", budget_fault) + ")";
  }
  if (result.code == 0 && !interrupter().interrupt_requested()) {
    _result_mesh.compute_vertex_normals();
    _count_reason = _engine.count_reason();
    // The outside engine does not say why its count is far from the target:
    // the quads say what it did.
    const int asked = by_target ? kalvor_parameters->target_face_number : 0;
    if (_count_reason.empty() && asked > 0 &&
        std::abs(_result_mesh.num_faces() - static_cast<double>(asked)) > remesh_tools::kCountSlack * asked)
      _count_reason = outside_count_reason(_input_mesh, _result_mesh, asked);
  }
  return result;
}

// ---------------------------------------------------------------- curve smoothing

SmoothCurveTask::SmoothCurveTask(StatusCallback* status_callback, const MeshTopology& mesh,
                                 std::vector<GePoint3<float>> control_points, bool closed, bool geodesic, double angle,
                                 double spacing)
    : Task(CURVE_SMOOTHING, status_callback),
      _mesh(mesh),
      _control_points(std::move(control_points)),
      _closed(closed),
      _geodesic(geodesic),
      _angle(angle),
      _spacing(spacing) {}

Result SmoothCurveTask::run() {
  RetopologyProxy::shape_curve(_mesh, _control_points, _closed, _geodesic, _angle, _spacing, _shaped_points,
                               _shaped_path);
  return Result{0, 0, ""};
}

}  // namespace Nomo
