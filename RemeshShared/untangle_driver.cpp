/*
 * Edits a caller's positions and faces in place and decides from the crossing pairs still
 * unexplained which repair to run next. A change goes through a fixed cycle: the mesh is altered,
 * `pairs` is brought up to date, and `own` is filtered from it, since the following step takes its
 * work list from `own`. A caller has to fill both with find_pairs first, as remedies and widen
 * return at once while `own` is empty.
 */
#include "untangle_driver.h"

#include <algorithm>

namespace remesh_tools {

// Compares vertex indices, not places, so two corners at one point with different indices count as
// unshared.
bool share_no_corner(const std::vector<CrossFace>& faces, const std::pair<int, int>& pair) {
  const CrossFace& p = faces[static_cast<size_t>(pair.first)];
  const CrossFace& q = faces[static_cast<size_t>(pair.second)];
  return std::none_of(p.begin(), p.end(), [&q](int v) { return std::find(q.begin(), q.end(), v) != q.end(); });
}

size_t pairs_apart(const std::vector<CrossFace>& faces, const CrossPairs& list) {
  return static_cast<size_t>(
      std::count_if(list.begin(), list.end(), [&faces](const std::pair<int, int>& pr) { return share_no_corner(faces, pr); }));
}

// `setup` is kept by reference as well, so a temporary passed here would be gone at the first
// call.
Untangler::Untangler(const UntangleSetup& setup, std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                     crossing_detail::SurfaceSearch* search)
    : setup_(setup), pos_(pos), faces_(faces), search_(search) {}

void Untangler::find_pairs() {
  pairs = find_crossing_faces(pos_, faces_);
  update_own();
}

void Untangler::update_own() { own = setup_.own_of(pos_, faces_, pairs); }

bool Untangler::apart() const {
  return std::any_of(own.begin(), own.end(), [this](const std::pair<int, int>& pr) { return share_no_corner(faces_, pr); });
}

std::vector<char> Untangler::held() const {
  return setup_.held_of ? setup_.held_of(pos_, faces_) : std::vector<char>();
}

CrossPairs Untangler::free_pairs() const {
  if (!setup_.held_of) return own;
  const std::vector<char> fixed = held();
  CrossPairs list;
  for (const auto& pr : own) {
    bool free = true;
    for (int f : {pr.first, pr.second})
      for (int v : faces_[static_cast<size_t>(f)]) free = free && !fixed[static_cast<size_t>(v)];
    if (free) list.push_back(pr);
  }
  return list;
}

void Untangler::relocate(double reach, int rounds) {
  // The own pairs seed the search; where none is inherited every pair left
  // is tracked, otherwise what crosses afterwards is searched again in full.
  const bool all_own = own.size() == pairs.size();
  const std::vector<char> fixed = held();
  relocate_crossing_vertices(pos_, faces_, *setup_.points, *setup_.triangles, reach * mean_face_edge(pos_, faces_),
                             rounds, &own, &own, fixed.empty() ? nullptr : &fixed, search_);
  pairs = all_own ? own : find_crossing_faces(pos_, faces_);
  update_own();
}

bool Untangler::open_tips() {
  const std::vector<CrossVec> pos_was = pos_;
  const std::vector<CrossFace> faces_was = faces_;
  std::vector<char> tips;
  if (setup_.tips_at_pairs) {
    std::vector<char> fixed = held();
    // held() is empty when no vertex is held, and the list needs an entry per vertex.
    fixed.resize(pos_.size(), 0);
    tips = free_corners_of(pos_.size(), faces_, own, fixed);
  }
  if (open_valence_two_tips(pos_, faces_, *setup_.points, *setup_.triangles, setup_.tips_at_pairs ? &tips : nullptr,
                            search_) == 0)
    return false;
  // Only the faces the tips changed are searched again.
  retest_crossing_faces(pos_, faces_, true, pos_was, faces_was, pairs);
  update_own();
  if (!own.empty()) relocate();
  return true;
}

void Untangler::remedies() {
  if (own.empty()) return;
  relocate();
  if (!own.empty()) open_tips();
  if (own.empty()) return;
  const size_t collapsed =
      collapse_folded_diagonals(pos_, faces_, *setup_.points, *setup_.triangles, free_pairs(), search_);
  // Collapsing alters the faces, so the pairs are searched anew before free_pairs picks the quads
  // to rotate.
  if (collapsed > 0) find_pairs();
  const size_t rotated = own.empty() ? 0 : rotate_folded_edges(pos_, faces_, free_pairs());
  if (rotated > 0) find_pairs();
  if (collapsed + rotated > 0 && !own.empty()) relocate();
}

bool Untangler::widen() {
  if (own.empty() || apart()) return false;
  // The faces need no copy, as relocate moves vertices and leaves the connectivity alone.
  const std::vector<CrossVec> pos_was = pos_;
  const CrossPairs pairs_was = pairs, own_was = own;
  relocate(2.0, 8);
  // With 5 own pairs before, 4 that share corners are kept; 5, or 4 with one apart, are undone.
  if (!apart() && own.size() < own_was.size()) return true;
  pos_ = pos_was;
  pairs = pairs_was;
  own = own_was;
  return false;
}

}  // namespace remesh_tools
