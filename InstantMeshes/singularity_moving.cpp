/*
 * Moves a singularity between two adjacent faces by editing the integers stored on level-0 links,
 * leaving the direction and position fields untouched. Each move measures the defect of the
 * starting face, then changes one integer on the shared edge, so the face on the other side is
 * affected too. An edge is stored as two links, with ivar[0] for the link's owner and ivar[1] for
 * its neighbour; every edit must therefore be mirrored, swapped, in the opposite link. A face
 * without a defect gives a warning and false, while faces that do not share an edge throw.
 */
#include "singularity_moving.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

#include "RemeshShared/log_sink.h"
#include "field.h"
#include "smoothing.h"

namespace InstantMeshes {

namespace {

// The low two bits hold a rotation from 0 to 3, and the setter keeps all higher bits. A field of
// 13 has rotation 1; setting rotation 2 makes it 14.
inline int rotation_bits(uint16_t field) { return field & 3; }
inline uint16_t with_rotation(uint16_t field, int k) {
  return static_cast<uint16_t>((field & ~3u) | (static_cast<unsigned>(k) & 3u));
}
// Gives 0 to 3 for negative input as well: -1 becomes 3.
inline int mod4(int x) { return ((x % 4) + 4) % 4; }

// Default column-vector format: right-aligned to the wider component.
std::string shift_text(const Vector2i& v) {
  std::string a = std::to_string(v.x()), b = std::to_string(v.y());
  size_t w = std::max(a.size(), b.size());
  return std::string(w - a.size(), ' ') + a + "\n" + std::string(w - b.size(), ' ') + b;
}

// Best common rotation of the three corners' directions.
void rotation_choice(const Vector3f q[3], const Vector3f n[3], int c[3]) {
  // Scores all 64 combinations by their worst pair of directions; on a tie the earliest one stays.
  float best = -std::numeric_limits<float>::infinity();
  c[0] = c[1] = c[2] = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) {
        Vector3f r0 = rotate_steps_4(q[0], n[0], i), r1 = rotate_steps_4(q[1], n[1], j),
                 r2 = rotate_steps_4(q[2], n[2], k);
        float score = std::min(std::min(r1.dot(r0), r2.dot(r1)), r2.dot(r0));
        if (score > best) {
          best = score;
          c[0] = i;
          c[1] = j;
          c[2] = k;
        }
      }
}

Vector2i face_shift(AdjacencyMatrix adj, const MatrixXu& F, uint32_t f, const int c[3]) {
  Vector2i shift(0, 0);
  for (int m = 0; m < 3; ++m) {
    int mn = (m + 1) % 3;
    Link& l = search_adjacency(adj, F(m, f), F(mn, f));
    // Offsets are stored in each corner's own axes. Turning them back by the corner's choice
    // brings them into common axes, where they can be subtracted; a choice of 1 becomes a turn of
    // 3.
    Vector2i a = rotate_coords_4(link_offset(l.ivar[0]), mod4(-c[m]));
    Vector2i b = rotate_coords_4(link_offset(l.ivar[1]), mod4(-c[mn]));
    shift += b - a;
  }
  return shift;
}

}  // namespace

Link& search_adjacency(AdjacencyMatrix adj, uint32_t i, uint32_t j) {
  // Scans the neighbours of i, which end where those of vertex i + 1 begin. The result refers to
  // the stored link, so writing through it changes the hierarchy.
  for (Link* l = adj[i]; l != adj[i + 1]; ++l)
    if (l->id == j) return *l;
  throw std::runtime_error("search_adjacency: failure!");
}

bool move_orientation_singularity(MultiResolutionHierarchy& mRes, uint32_t f_from, uint32_t f_to) {
  remesh_log::info() << "Moving orientation singularity from face " << f_from << " to " << f_to;
  const MatrixXu& F = mRes.faces;
  const MatrixXf& N = mRes.normals[0];
  const MatrixXf& Q = mRes.orientations[0];
  AdjacencyMatrix adj = mRes.adjacency[0];
  if (f_from >= F.cols() || f_to >= F.cols()) throw std::runtime_error("move_orientation_singularity: invalid argument");

  std::vector<uint32_t> shared;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (F(i, f_from) == F(j, f_to)) shared.push_back(F(i, f_from));
  // Exactly two common corners make a shared edge. Passing the same face twice finds three and
  // throws as well.
  if (shared.size() != 2) throw std::runtime_error("move_orientation_singularity: invalid argument");
  const uint32_t g = shared[0], h = shared[1];

  int index = 0;
  for (int k = 0; k < 3; ++k) {
    Link& l = search_adjacency(adj, F(k, f_from), F((k + 1) % 3, f_from));
    // Sums the stored rotation differences around the face; a multiple of four means the
    // directions close up.
    index += rotation_bits(l.ivar[1]) - rotation_bits(l.ivar[0]);
  }
  index = mod4(index);
  if (index == 0) {
    remesh_log::warning() << "Warning: Starting point was not a singularity!";
    return false;
  }
  remesh_log::info() << "Singularity index is " << index;

  Link& forward = search_adjacency(adj, g, h);
  Link& reverse = search_adjacency(adj, h, g);
  // Makes the reverse link agree with the forward one before either is changed, with the two ends
  // swapped.
  reverse.ivar[0] = with_rotation(reverse.ivar[0], rotation_bits(forward.ivar[1]));
  reverse.ivar[1] = with_rotation(reverse.ivar[1], rotation_bits(forward.ivar[0]));

  int kg = rotation_bits(forward.ivar[0]), kh = rotation_bits(forward.ivar[1]);
  Vector3f ng = N.col(g), nh = N.col(h);
  Vector3f A = rotate_steps_4(Q.col(g).normalized(), ng, kg);
  Vector3f B = rotate_steps_4(Q.col(h).normalized(), nh, kh);
  // Each value measures how far one matched direction leans towards the quarter turn of the other.
  // The end with the larger magnitude is turned by one step and the sign picks the way; on a tie
  // it is h.
  float u = ng.cross(A).dot(B), w = nh.cross(B).dot(A);
  if (std::abs(u) > std::abs(w)) {
    // The step wraps around, so 3 + 1 gives 0 and 0 - 1 gives 3.
    kg = mod4(kg + (u > 0 ? 1 : -1));
    forward.ivar[0] = with_rotation(forward.ivar[0], kg);
    reverse.ivar[1] = with_rotation(reverse.ivar[1], kg);
  } else {
    kh = mod4(kh + (w > 0 ? 1 : -1));
    forward.ivar[1] = with_rotation(forward.ivar[1], kh);
    reverse.ivar[0] = with_rotation(reverse.ivar[0], kh);
  }
  return true;
}

bool move_position_singularity(MultiResolutionHierarchy& mRes, uint32_t f_from, uint32_t f_to) {
  remesh_log::info() << "Moving position singularity from face " << f_from << " to " << f_to;
  const MatrixXu& F = mRes.faces;
  const MatrixXf& N = mRes.normals[0];
  const MatrixXf& Q = mRes.orientations[0];
  AdjacencyMatrix adj = mRes.adjacency[0];
  if (f_from >= F.cols() || f_to >= F.cols()) throw std::runtime_error("Internal error!");

  Vector3f q[3], n[3];
  for (int m = 0; m < 3; ++m) {
    q[m] = Q.col(F(m, f_from)).normalized();
    n[m] = N.col(F(m, f_from));
  }
  int c[3];
  rotation_choice(q, n, c);

  Vector2i shift = face_shift(adj, F, f_from, c);
  if (shift == Vector2i::Zero()) {
    remesh_log::warning() << "Warning: Starting point was not a singularity!";
    return false;
  }
  // Only a single lattice step can be moved: (0, -1) passes, while (1, 1) adds up to 2 and is
  // refused.
  if (std::abs(shift.x()) + std::abs(shift.y()) != 1) {
    remesh_log::warning() << "Warning: Starting point is a high-degree singularity " << shift_text(shift);
    return false;
  }
  remesh_log::info() << "Singularity index is " << shift_text(shift);

  std::vector<int> corners;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      if (F(k, f_from) == F(j, f_to)) {
        corners.push_back(k);
        break;
      }
  if (corners.size() != 2) throw std::runtime_error("Internal error!");
  int s = corners[0], e = corners[1];
  // Corners are collected in ascending order, but the face runs its third edge from 2 to 0. The
  // swap matters because the corrections below rely on the direction in which face_shift walks the
  // edge.
  if (s == 0 && e == 2) {
    s = 2;
    e = 0;
  }
  Link& P = search_adjacency(adj, F(s, f_from), F(e, f_from));
  Link& R = search_adjacency(adj, F(e, f_from), F(s, f_from));
  // Both links must already mirror each other, or updating one end in each would leave them
  // contradictory. Nothing has been changed yet when this throws.
  if (link_offset(R.ivar[0]) != link_offset(P.ivar[1]) || link_offset(P.ivar[0]) != link_offset(R.ivar[1]))
    throw std::runtime_error("Non-symmetry detected!");

  // face_shift subtracts the start offset and adds the end offset, so raising the first by the
  // shift or lowering the second by it cancels the defect. Either change alone is enough: for a
  // shift of (1, 0) the sum becomes (0, 0). Turning by c converts the correction back into the
  // corner's own axes.
  Vector2i hs = rotate_coords_4(shift, c[s]), he = rotate_coords_4(-shift, c[e]);
  Vector2i first = link_offset(P.ivar[0]) + hs, second = link_offset(P.ivar[1]) + he;
  // Takes the change that leaves the smaller largest component, which keeps the stored offsets
  // short. For (2, 0) against (1, 1) the second is used, as it is on a tie.
  if (first.cwiseAbs().maxCoeff() < second.cwiseAbs().maxCoeff()) {
    P.ivar[0] = with_link_offset(P.ivar[0], first);
    R.ivar[1] = with_link_offset(R.ivar[1], first);
  } else {
    P.ivar[1] = with_link_offset(P.ivar[1], second);
    R.ivar[0] = with_link_offset(R.ivar[0], second);
  }

  // The new sum is computed for the log only and does not affect the return value.
  shift = face_shift(adj, F, f_from, c);
  remesh_log::info() << "Afterwards = " << shift_text(shift);
  return true;
}

}  // namespace InstantMeshes
