/*
 * Carries a straight line over a triangle mesh by unfolding face after face into the plane of the
 * start face. Start s, direction d and goal g are fixed once in that plane, while c holds the
 * plane corners of the current face and B the side it was entered through. Each round places the
 * third corner, finds which of the other two sides the line leaves by, and then ends or hands the
 * shared side to the neighbour. The parameter t counts lengths of d from s, so it compares
 * directly with the requested distance.
 */
#include "mesh_path_tools.h"

#include <algorithm>
#include <cmath>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"

namespace Nomo {

namespace {

using P2 = GePoint2<double>;
using P3d = GePoint3<double>;

// A walk can pass the same faces again and again, so the size of the mesh does not bound the loop.
constexpr int kStepCap = 10000;

double cross(const P2& a, const P2& b) { return a.x * b.y - a.y * b.x; }

P3d widen(const GePoint3<float>& p) { return P3d(p.x, p.y, p.z); }

// Barycentric coordinates pulled into the triangle (u, v >= 0, u + v <= 1).
void clamp_barycentric(double& u, double& v) {
  // The negated test also turns NaN into 0. For (0.9, 0.3) the sum 1.2 is divided out, giving
  // (0.75, 0.25).
  if (!(u >= 0.0)) u = 0.0;
  if (!(v >= 0.0)) v = 0.0;
  const double s = u + v;
  if (s > 1.0) {
    u /= s;
    v /= s;
  }
}

GePoint3<float> face_point(const MeshTopology& mesh, int f, double u, double v) {
  const std::vector<int>& F = mesh.face(f);
  return GeomUtils::interpolate_in_triangle(mesh.vertex(F[0]), mesh.vertex(F[1]), mesh.vertex(F[2]), u, v);
}

int face_across(const MeshTopology& mesh, int f, int side) {
  const auto& table = mesh.face_neighbours();
  if (f < static_cast<int>(table.size()) && side < static_cast<int>(table[f].size())) return table[f][side];
  return mesh.get_adjacent_face(f, side);
}

}  // namespace

TriangleInterpolant walk_on_surface(const MeshTopology& mesh, const TriangleInterpolant& start, double dx, double dy,
                                    double distance, bool record, std::vector<GePoint3<float>>& track) {
  // A vertex or edge start becomes a position in one face here, and that face fixes the frame in
  // which dx and dy are read.
  const TriangleInterpolant origin = start.to_triangle_position(mesh);
  const TriangleInterpolant& triangle_origin = origin;
  Message::assert_condition(triangle_origin.type() == TriangleInterpolant::TRIANGLE,
                            "triangle_origin.type() == TriangleInterpolant::TRIANGLE", __FILE__, __LINE__);
  if (origin.type() != TriangleInterpolant::TRIANGLE || origin.face() >= mesh.num_faces())
    return TriangleInterpolant::invalid();
  int current_face = origin.face();
  Message::assert_condition(mesh.face_size(current_face) == 3, "mesh.face_size(current_face) == 3", __FILE__,
                            __LINE__);
  if (mesh.face_size(current_face) < 3) return TriangleInterpolant::invalid();

  // Frame of the start face: the frame of the whole walk.
  P2 c[3];
  {
    const std::vector<int>& F = mesh.face(current_face);
    const GePoint3<float>& P0 = mesh.vertex(F[0]);
    const GePoint3<float>& P1 = mesh.vertex(F[1]);
    const GePoint3<float>& P2f = mesh.vertex(F[2]);
    const double length = (P1 - P0).length();
    const GeVector3<double> e1 = widen(P1) - widen(P0), e2 = widen(P2f) - widen(P0);
    const double edge_length2 = e1.length_squared();
    // Corner 2 sits at its projection x on the first axis, at the height Pythagoras leaves. With
    // length 4, e2.dot(e1) = 4 and a squared length of 10 for e2, x = 1 and y2 = 9, so c[2] = (1,
    // 3).
    const double x = length > 0.0 ? e2.dot(e1) / length : 0.0;
    const double y2 = e2.length_squared() - x * x;
    // Rounding only: bounded by the squared lengths involved.
    Message::assert_condition(y2 > -1.0e-6 * std::max(edge_length2, e2.length_squared()),
                              "y2 > -1.0e-6 * std::max(edge_length2, e2.length_squared())", __FILE__, __LINE__);
    c[0] = P2(0.0, 0.0);
    c[1] = P2(length, 0.0);
    c[2] = P2(x, y2 > 0.0 ? std::sqrt(y2) : 0.0);
  }
  const double u0 = origin.face_u(), v0 = origin.face_v();
  const P2 s = c[1] * u0 + c[2] * v0;
  const P2 d(dx, dy);
  const P2 g = s + d * distance;

  if (record) track.push_back(start.get_position(mesh));

  // A zero direction goes nowhere.
  if (dx == 0.0 && dy == 0.0) {
    if (record) track.push_back(face_point(mesh, current_face, u0, v0));
    return origin;
  }

  // Picks a side the direction does not leave through, so the exit is one of the other two. Apart
  // from rounding the three cross products sum to zero, so one is at least 0. For corners (0, 0),
  // (1, 0), (0, 1) and d = (0, -1), side 0 gives -1 and side 1 gives 1: B = 1.
  int B = 0;
  for (int i = 0; i < 3; ++i)
    if (cross(c[(i + 1) % 3] - c[i], d) >= 0.0) {
      B = i;
      break;
    }

  // Ends the walk in the current face at walk parameter t, pulled into the face.
  auto end_inside = [&](double t) {
    double u, v;
    GeomUtils::barycentric_coordinates_2d(c[0], c[1], c[2], s + d * t, u, v);
    if (!std::isfinite(u) || !std::isfinite(v)) u = v = 1.0 / 3.0;  // collapsed face
    clamp_barycentric(u, v);
    if (record) track.push_back(face_point(mesh, current_face, u, v));
    return TriangleInterpolant(current_face, u, v);
  };

  double entry_t = 0.0;
  for (int step = 1;; ++step) {
    Message::assert_condition(mesh.face_size(current_face) == 3, "mesh.face_size(current_face) == 3", __FILE__,
                              __LINE__);
    const std::vector<int>& F = mesh.face(current_face);
    if (F.size() < 3) return end_inside(entry_t);
    const int b1 = (B + 1) % 3, b2 = (B + 2) % 3;
    const P2 A = c[B], C = c[b1];

    // Unfold corner B + 2 onto the left of A -> C.
    const GeVector3<double> e = widen(mesh.vertex(F[b1])) - widen(mesh.vertex(F[B]));
    const GeVector3<double> q = widen(mesh.vertex(F[b2])) - widen(mesh.vertex(F[B]));
    const double h = e.length_squared();
    const double j = h != 0.0 ? q.dot(e) / h : 0.0;
    // k is the length of the cross product of q and e; j and k / h are the corner's offsets along
    // and across the side, as fractions of its length. For e = (2, 0) and q = (1, 3), h = 4, j =
    // 0.5 and k = 6, so k / h = 1.5.
    const double k2 = q.length_squared() * h - q.dot(e) * q.dot(e);
    const double k = k2 > 0.0 ? std::sqrt(k2) : 0.0;
    const P2 AC = C - A;
    const P2 D = A + AC * j + P2(-AC.y, AC.x) * (h != 0.0 ? k / h : 0.0);

    if (step == kStepCap) {
      // Step cap: stop where the walk entered this face.
      Message::assert_condition(false, "false", __FILE__, __LINE__);
      // end_inside reads all three corners, so D has to be stored first.
      c[b2] = D;
      return end_inside(entry_t);
    }

    // Each crossing solves t * denom = num, with the side's midpoint as a point on its line. The
    // face lies to the left of its sides, so a positive denominator means the line leaves through
    // that side.
    const double denom_12 = cross(d, D - C), num_12 = cross((C + D) * 0.5 - s, D - C);
    const double denom_20 = cross(d, A - D), num_20 = cross((A + D) * 0.5 - s, A - D);
    bool exit_12;
    double t;
    if (denom_12 != 0.0 || denom_20 != 0.0) {
      Message::assert_condition(denom_12 > 0.0 || denom_20 > 0.0, "denom_12 > 0.0 || denom_20 > 0.0", __FILE__,
                                __LINE__);
      if (!(denom_12 > 0.0 || denom_20 > 0.0)) {
        c[b2] = D;
        return end_inside(entry_t);
      }
      // Takes the side reached first, comparing the quotients without dividing, which holds
      // because both denominators are positive there. Crossings at 2/4 and 3/4 compare as 12 >= 8
      // and pick side 12.
      exit_12 = denom_20 <= 0.0 || (denom_12 > 0.0 && num_20 * denom_12 >= denom_20 * num_12);
      t = exit_12 ? num_12 / denom_12 : num_20 / denom_20;
    } else {
      // Parallel to the face (degenerate): leave past the farthest corner.
      const double dd = d.length_squared();
      const double tA = (A - s).dot(d) / dd, tC = (C - s).dot(d) / dd, tD = (D - s).dot(d) / dd;
      t = tA;
      int at = 0;
      if (tC > t) {
        t = tC;
        at = 1;
      }
      if (tD > t) {
        const double t2 = tD;
        t = tD;
        at = 2;
        Message::assert_condition(t2 == t, "t2 == t", __FILE__, __LINE__);
      }
      exit_12 = at != 0;
    }
    c[b2] = D;
    const int V = exit_12 ? b1 : b2;
    const int X = F[V], Y = F[(V + 1) % 3];
    const P2 WX = c[V], WY = c[(V + 1) % 3];
    const int n = face_across(mesh, current_face, V);

    // Tested before the boundary check, so a walk whose goal lies in this face ends at the goal
    // even when the side ahead has no neighbour.
    if (distance <= t) {
      double u, v;
      GeomUtils::barycentric_coordinates_2d(c[0], c[1], c[2], g, u, v);
      if (!std::isfinite(u) || !std::isfinite(v)) u = v = 1.0 / 3.0;  // collapsed face
      if (record) track.push_back(face_point(mesh, current_face, u, v));
      return TriangleInterpolant(current_face, u, v);
    }
    if (n < 0) return end_inside(t);  // boundary: stop on the side

    if (record) {
      const P2 side = WY - WX;
      const double len2 = side.length_squared();
      double tau = len2 > 0.0 ? (s + d * t - WX).dot(side) / len2 : 0.0;
      tau = std::clamp(tau, 0.0, 1.0);
      const float w0 = static_cast<float>(1.0 - tau), w1 = static_cast<float>(tau);
      const GePoint3<float>& PX = mesh.vertex(X);
      const GePoint3<float>& PY = mesh.vertex(Y);
      track.push_back(GePoint3<float>(w0 * PX.x + w1 * PY.x, w0 * PX.y + w1 * PY.y, w0 * PX.z + w1 * PY.z));
    }

    if (mesh.face_size(n) != 3) {
      Message::assert_condition(false, "mesh.face_size(current_face) == 3", __FILE__, __LINE__);
      return end_inside(t);
    }
    const int nb = mesh.face_edge_index(n, X, Y);
    if (nb < 0) return end_inside(t);
    const std::vector<int>& N = mesh.face(n);
    // The shared vertices keep their plane points. With consistent winding the neighbour runs the
    // side from Y to X, so corner nb takes WY and the third corner unfolds beyond the side.
    if (N[nb] == X) {
      c[nb] = WX;
      c[(nb + 1) % 3] = WY;
    } else {
      c[nb] = WY;
      c[(nb + 1) % 3] = WX;
    }
    B = nb;
    current_face = n;
    entry_t = t;
  }
}

TriangleInterpolant walk_on_surface(const MeshTopology& mesh, const TriangleInterpolant& start, double dx, double dy,
                                    double distance) {
  // Only fills the track parameter; it stays empty because record is false.
  std::vector<GePoint3<float>> scratch;
  return walk_on_surface(mesh, start, dx, dy, distance, false, scratch);
}

}  // namespace Nomo
