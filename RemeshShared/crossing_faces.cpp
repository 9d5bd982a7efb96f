// Out-of-line code of crossing_faces.h.
#include "RemeshShared/crossing_faces.h"

namespace remesh_tools {

namespace crossing_detail {

// Copies f's distinct indices to out in order of first appearance and returns how many there are,
// 1 to 4. A triangle stored with a repeated corner shrinks: {5, 6, 7, 7} gives 5, 6, 7 and a
// return of 3. Slots of out past the returned count are not written, so callers must not read
// them.
int face_corners(const CrossFace& f, int out[4]) {
  int n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = f[static_cast<size_t>(k)];
    bool seen = false;
    for (int j = 0; j < n; ++j) seen = seen || out[j] == v;
    if (!seen) out[n++] = v;
  }
  return n;
}

// Cuts face f into the triangles that stand for its shape. A face with three distinct corners
// gives itself, one with four gives a fan of four triangles around the mean of its corners, and
// one with fewer than three gives none. out needs room for four.
int face_triangles(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces, size_t f,
                   Tri out[4]) {
  int c[4];
  const int n = face_corners(faces[f], c);
  if (n < 3) return 0;
  if (n == 3) {
    for (int k = 0; k < 3; ++k) out[0].p[k] = pos[static_cast<size_t>(c[k])], out[0].id[k] = c[k];
    return 1;
  }
  CrossVec m{0, 0, 0};
  for (int k = 0; k < 4; ++k) m = add(m, pos[static_cast<size_t>(c[k])]);
  m = mul(m, 0.25);
  for (int k = 0; k < 4; ++k) {
    out[k].p[0] = m;
    // The fan's centre is no mesh vertex, so it gets a negative id of its own: -1 for face 0, -4
    // for face 3. The extra -1 keeps face 0's centre from taking id 0, which belongs to vertex 0.
    // The four fan triangles of one face thus match at the centre, while centres of different
    // faces do not match.
    out[k].id[0] = -static_cast<long long>(f) - 1;
    out[k].p[1] = pos[static_cast<size_t>(c[k])];
    out[k].id[1] = c[k];
    out[k].p[2] = pos[static_cast<size_t>(c[(k + 1) % 4])];
    out[k].id[2] = c[(k + 1) % 4];
  }
  return 4;
}

// Adds to the fan the two ways of cutting a quad along a diagonal, when asked to. Slots 0 to 3
// hold the fan, 4 and 5 the cut along corners 0-2, 6 and 7 the cut along 1-3. face_crosses_itself
// relies on this order to tell the cuts apart. Triangles and degenerate faces return what
// face_triangles gave.
int face_test_triangles(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces, size_t f,
                        Tri out[8], bool diagonals) {
  const int n = face_triangles(pos, faces, f, out);
  if (n != 4 || !diagonals) return n;
  int c[4];
  face_corners(faces[f], c);
  const int splits[4][3] = {{0, 1, 2}, {0, 2, 3}, {1, 2, 3}, {1, 3, 0}};
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 3; ++k) {
      out[4 + t].p[k] = pos[static_cast<size_t>(c[splits[t][k]])];
      out[4 + t].id[k] = c[splits[t][k]];
    }
  return 8;
}

// Expects x on the plane of t and n as t's normal by its own winding, not scaled to unit length.
// The three values of s then add up to nn, so s / nn is a barycentric weight of x. A weight down
// to -1e-12 still passes, which counts points on a side or corner as inside whatever the
// triangle's size.
bool in_triangle(const CrossVec& x, const CrossVec* t, const CrossVec& n) {
  const double nn = dot(n, n);
  for (int k = 0; k < 3; ++k) {
    const double s = dot(cross(sub(t[(k + 1) % 3], t[k]), sub(x, t[k])), n);
    if (s < -1e-12 * nn) return false;
  }
  return true;
}

// True when segments ab and cd cross or touch, overlapping on one line included. An orientation is
// an area, so the tolerance is built from squared lengths and scales with the segments.
bool segments2(const double* a, const double* b, const double* c, const double* d) {
  // Orientations within rounding of zero count as collinear.
  const double eps = 1e-12 * ((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                              (d[0] - c[0]) * (d[0] - c[0]) + (d[1] - c[1]) * (d[1] - c[1]));
  auto snap = [eps](double o) { return std::abs(o) <= eps ? 0.0 : o; };
  const double d1 = snap(orient2(c, d, a)), d2 = snap(orient2(c, d, b)), d3 = snap(orient2(a, b, c)),
               d4 = snap(orient2(a, b, d));
  // A proper crossing: the ends of each segment lie strictly on opposite sides of the other's
  // line. A snapped zero on any of the four fails here and is left to the touching test below.
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  auto on = [](const double* p, const double* q, const double* r, double o) {
    return o == 0 && std::min(p[0], q[0]) <= r[0] && r[0] <= std::max(p[0], q[0]) && std::min(p[1], q[1]) <= r[1] &&
           r[1] <= std::max(p[1], q[1]);
  };
  // Touching: an end that is collinear with the other segment counts when it also lies within that
  // segment's bounding box. For a point on the line, the box test is the same as lying between the
  // two ends.
  return on(c, d, a, d1) || on(c, d, b, d2) || on(a, b, c, d3) || on(a, b, d, d4);
}

// Tells whether two 2D triangles overlap or touch, in either winding. It works out all 18
// corner-against-side orientations once and reuses them for the nine pairs of sides, then for the
// containment test, where calling segments2 for each pair would compute them again.
bool overlap2(const double (*a)[2], const double (*b)[2]) {
  double oa[3][3], ob[3][3];  // oa[j][i]: a[i] against side j of b; ob[i][j]: b[j] against side i of a
  double qa[3][2], qb[3][2];  // squared x and y extents of each side
  for (int j = 0; j < 3; ++j) {
    const double* c = b[j];
    const double* d = b[(j + 1) % 3];
    // The row is the side of b and the column the corner of a. A side i of a therefore finds both
    // its ends against side j in oa[j][i] and oa[j][i + 1].
    for (int i = 0; i < 3; ++i) oa[j][i] = orient2(c, d, a[i]);
    qb[j][0] = (d[0] - c[0]) * (d[0] - c[0]);
    qb[j][1] = (d[1] - c[1]) * (d[1] - c[1]);
  }
  for (int i = 0; i < 3; ++i) {
    const double* p = a[i];
    const double* q = a[(i + 1) % 3];
    for (int j = 0; j < 3; ++j) ob[i][j] = orient2(p, q, b[j]);
    qa[i][0] = (q[0] - p[0]) * (q[0] - p[0]);
    qa[i][1] = (q[1] - p[1]) * (q[1] - p[1]);
  }
  auto on = [](const double* p, const double* q, const double* r, double o) {
    return o == 0 && std::min(p[0], q[0]) <= r[0] && r[0] <= std::max(p[0], q[0]) && std::min(p[1], q[1]) <= r[1] &&
           r[1] <= std::max(p[1], q[1]);
  };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (i + 1) % 3, j1 = (j + 1) % 3;
      // As segments2(a[i], a[i1], b[j], b[j1]).
      const double eps = 1e-12 * (qa[i][0] + qa[i][1] + qb[j][0] + qb[j][1]);
      // The tolerance depends on the pair of sides, so the stored orientations stay unsnapped and
      // are snapped here for each pair.
      auto snap = [eps](double o) { return std::abs(o) <= eps ? 0.0 : o; };
      const double d1 = snap(oa[j][i]), d2 = snap(oa[j][i1]), d3 = snap(ob[i][j]), d4 = snap(ob[i][j1]);
      if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
      if (on(b[j], b[j1], a[i], d1) || on(b[j], b[j1], a[i1], d2) || on(a[i], a[i1], b[j], d3) ||
          on(a[i], a[i1], b[j1], d4))
        return true;
    }
  // Accepts all signs nonnegative or all nonpositive, because the projected triangles may run
  // clockwise or counterclockwise.
  auto inside = [](double s0, double s1, double s2) {
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
  };
  // With no sides meeting, the triangles are either apart or one lies wholly within the other. One
  // corner of each, here corner 0, is then enough to decide.
  return inside(oa[0][0], oa[1][0], oa[2][0]) || inside(ob[0][0], ob[1][0], ob[2][0]);
}

// Works out once what the pair tests need of a triangle: its normal, its longest side and its
// bounding box. The normal is not scaled to unit length, and area holds its length, which is twice
// the triangle's area: legs of 1 and 1 at a right angle give 1, not 0.5. Tolerances built on area
// count on this.
TriGeo tri_geo(const CrossVec* p) {
  TriGeo g;
  g.n = cross(sub(p[1], p[0]), sub(p[2], p[0]));
  g.area = norm(g.n);
  for (int k = 0; k < 3; ++k) g.side = std::max(g.side, norm(sub(p[(k + 1) % 3], p[k])));
  for (size_t k = 0; k < 3; ++k) {
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (int c = 0; c < 3; ++c) lo = std::min(lo, p[c][k]);
    for (int c = 0; c < 3; ++c) hi = std::max(hi, p[c][k]);
    g.lo[k] = lo, g.hi[k] = hi;
  }
  return g;
}

// Tests two triangles with no corner in common, by the heights of each one's corners over the
// other's plane. If all three lie strictly on one side the triangles are apart. Coplanar pairs go
// to the 2D test, and the others are searched for an edge of one that reaches through the other.
bool triangles_meet(const CrossVec* a, const CrossVec* b, const TriGeo& ga, const TriGeo& gb) {
  const CrossVec& na = ga.n;
  const CrossVec& nb = gb.n;
  const double len = std::max(ga.side, gb.side);
  const double la = ga.area, lb = gb.area;
  // Compares each normal's length with the square of the longest side of the pair, so a sliver is
  // judged by its shape relative to its partner and not by absolute size. With no usable normal
  // the heights below would mean nothing.
  if (la <= 1e-14 * len * len || lb <= 1e-14 * len * len) return false;  // degenerate: not tested
  double db[3], da[3];
  // The heights carry the length of the normal as a factor. Multiplying by la or lb makes the
  // tolerance a true distance of 1e-12 times the longest side.
  const double ea = 1e-12 * la * len, eb = 1e-12 * lb * len;
  for (int k = 0; k < 3; ++k) {
    db[k] = dot(na, sub(b[k], a[0]));
    if (std::abs(db[k]) <= ea) db[k] = 0;
    da[k] = dot(nb, sub(a[k], b[0]));
    if (std::abs(da[k]) <= eb) da[k] = 0;
  }
  // The signs must be strict: a corner snapped to zero touches the plane, so that pair goes on to
  // the finer tests.
  if ((db[0] > 0 && db[1] > 0 && db[2] > 0) || (db[0] < 0 && db[1] < 0 && db[2] < 0)) return false;
  if ((da[0] > 0 && da[1] > 0 && da[2] > 0) || (da[0] < 0 && da[1] < 0 && da[2] < 0)) return false;
  if (db[0] == 0 && db[1] == 0 && db[2] == 0) {
    // Coplanar: 2D test on the plane of the largest normal component.
    int drop = 0;
    for (int k = 1; k < 3; ++k)
      if (std::abs(na[static_cast<size_t>(k)]) > std::abs(na[static_cast<size_t>(drop)])) drop = k;
    // Dropping the axis along which the normal is largest squashes the triangles the least. Both
    // must be projected on the same two axes, and the reversed winding this may cause does not
    // matter to overlap2.
    const int u = (drop + 1) % 3, v = (drop + 2) % 3;
    double pa[3][2], pb[3][2];
    for (int k = 0; k < 3; ++k) {
      pa[k][0] = a[k][static_cast<size_t>(u)], pa[k][1] = a[k][static_cast<size_t>(v)];
      pb[k][0] = b[k][static_cast<size_t>(u)], pb[k][1] = b[k][static_cast<size_t>(v)];
    }
    return overlap2(pa, pb);
  }
  // An edge of one reaching through (or touching) the other.
  auto pierce = [](const CrossVec* s, const double* d, const CrossVec* t, const CrossVec& n) {
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3;
      // A corner lying in the other plane is tested as it stands. The crossing test below wants
      // strictly opposite signs and would pass over it.
      if (d[k] == 0 && in_triangle(s[k], t, n)) return true;
      if ((d[k] > 0 && d[j] < 0) || (d[k] < 0 && d[j] > 0)) {
        // The height changes linearly along the edge, so heights of 3 and -1 meet the plane at 3 /
        // (3 + 1) = 0.75 of the way from s[k]. Strictly opposite signs keep the divisor from being
        // zero.
        const CrossVec x = lerp(s[k], s[j], d[k] / (d[k] - d[j]));
        if (in_triangle(x, t, n)) return true;
      }
    }
    return false;
  };
  // Both directions are needed: a small triangle may poke through the middle of a large one whose
  // own edges all pass it by.
  return pierce(b, db, a, na) || pierce(a, da, b, nb);
}

// Gives t without the part next to the corners it shares with o, as one or two triangles, and
// returns how many. Faces that are neighbours meet at their shared corners by nature, so a plain
// overlap test would report them all. With no shared corner, or with all three shared, t comes
// back whole.
int cut_back(const Tri& t, const Tri& o, CrossVec out[2][3]) {
  bool shared[3];
  int count = 0;
  for (int k = 0; k < 3; ++k) {
    shared[k] = t.id[k] == o.id[0] || t.id[k] == o.id[1] || t.id[k] == o.id[2];
    count += shared[k];
  }
  if (count == 0) {
    for (int k = 0; k < 3; ++k) out[0][k] = t.p[k];
    return 1;
  }
  if (count == 3) {
    for (int k = 0; k < 3; ++k) out[0][k] = t.p[k];
    return 1;  // the same triangle twice
  }
  if (count == 1) {
    int v = 0;
    while (!shared[v]) ++v;
    const CrossVec& p = t.p[v];
    const CrossVec& a = t.p[(v + 1) % 3];
    const CrossVec& b = t.p[(v + 2) % 3];
    // One shared corner: cutting the tip off at the fraction kCut of both sides that leave it
    // turns the triangle into the quad p1, a, b, p2.
    const CrossVec p1 = lerp(p, a, kCut), p2 = lerp(p, b, kCut);
    out[0][0] = p1, out[0][1] = a, out[0][2] = b;
    // The quad is split along p1-b. These two triangles together cover what is left of t.
    out[1][0] = p1, out[1][1] = b, out[1][2] = p2;
    return 2;
  }
  int w = 0;
  while (shared[w]) ++w;
  // Two shared corners: a is the unshared one. Both shared ends move toward it by kCut, which
  // pulls the piece off the common edge.
  const CrossVec& a = t.p[w];
  out[0][0] = a;
  out[0][1] = lerp(t.p[(w + 1) % 3], a, kCut);
  out[0][2] = lerp(t.p[(w + 2) % 3], a, kCut);
  return 1;
}

// A cheap filter before the full flat test. True means that the two triangles are clearly apart
// but for what they share; false means undecided, and the caller must go on. shared_s and shared_t
// hold -1 at unshared corners, and count is the number of shared ones.
bool flat_pair_apart(const double (*s)[2], const double (*t)[2], const int* shared_s, const int* shared_t,
                     int count) {
  constexpr double kSide = 0.15, kSine = 0.05;
  double longest = 0, shortest = std::numeric_limits<double>::max(), far = 0;
  for (const double(*x)[2] : {s, t})
    for (int k = 0; k < 3; ++k) {
      const double* p = x[k];
      const double* q = x[(k + 1) % 3];
      const double side = (q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]);
      longest = std::max(longest, side);
      shortest = std::min(shortest, side);
      far = std::max({far, std::abs(p[0]), std::abs(p[1])});
    }
  // Sides are compared squared, so kSide is squared too: a shortest side of 0.1 to a longest of 1
  // gives 0.01 < 0.0225 and is left undecided. The negated comparisons also send NaN to the
  // undecided result.
  if (!(shortest >= kSide * kSide * longest) || !(longest > 0)) return false;  // also not finite
  const double len = std::sqrt(longest);
  // The full test's verdict rests on a gap of about kCut times the triangle's size. Unless that
  // gap is well above the rounding of the coordinates, which grows with their distance from the
  // origin, the filter does not speak for it.
  if (!(kCut * kSide * kSine * len > 1e-9 * far)) return false;
  int i = 0, j = 0;
  // With a common edge p-q, the triangles are apart when their remaining corners, i in s and j in
  // t, lie on opposite sides of it.
  if (count == 2) {
    while (shared_s[i] >= 0) ++i;
    while (shared_t[j] >= 0) ++j;
    const double* p = s[(i + 1) % 3];
    const double* q = s[(i + 2) % 3];
    const double oa = orient2(p, q, s[i]), ob = orient2(p, q, t[j]);
    // An orientation equals the length of p-q times the height over it. The bound therefore asks
    // for a height of at least 0.05 of the longest side on both sides.
    const double bound = kSine * len * std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]));
    return ((oa > 0 && ob < 0) || (oa < 0 && ob > 0)) && std::abs(oa) >= bound && std::abs(ob) >= bound;
  }
  if (count != 1) return false;
  while (shared_s[i] < 0) ++i;
  const double* v = s[i];
  // Unit directions from the shared corner: s's two, then t's two.
  double dir[4][2];
  // Collects the directions of the sides leaving the shared corner, s's in slots 0 and 1 and t's
  // in 2 and 3. The pair is apart when a line through that corner has both of s's on one side and
  // both of t's on the other.
  int n = 0;
  for (const double(*x)[2] : {s, t})
    for (int k = 0; k < 3; ++k) {
      const double dx = x[k][0] - v[0], dy = x[k][1] - v[1];
      // This skips the shared corner itself, in both triangles, since its offset from v is zero.
      // Another corner lying on the same spot is skipped too; then fewer than four directions are
      // found and the pair stays undecided.
      if (dx == 0 && dy == 0) continue;
      if (n == 4) return false;
      const double r = std::sqrt(dx * dx + dy * dy);
      dir[n][0] = dx / r, dir[n][1] = dy / r;
      ++n;
    }
  if (n != 4) return false;
  // Lines along the bisectors of one of s's directions and one of t's.
  for (int a = 0; a < 2; ++a)
    for (int b = 2; b < 4; ++b) {
      const double d[2] = {dir[a][0] + dir[b][0], dir[a][1] + dir[b][1]};
      const double r = std::sqrt(d[0] * d[0] + d[1] * d[1]);
      // Opposite directions add up to almost nothing and have no usable bisector.
      if (!(r > 1e-3)) continue;
      double sine[4];
      // The sine of the angle from the line to each direction. With s at 0 and 60 degrees and t at
      // 120 and 180, the bisector of 60 and 120 points to 90; the sines are -1, -0.5, 0.5 and 1,
      // so s and t lie on opposite sides and the pair is apart.
      for (int k = 0; k < 4; ++k) sine[k] = (d[0] * dir[k][1] - d[1] * dir[k][0]) / r;
      if ((sine[0] >= kSine && sine[1] >= kSine && sine[2] <= -kSine && sine[3] <= -kSine) ||
          (sine[0] <= -kSine && sine[1] <= -kSine && sine[2] >= kSine && sine[3] >= kSine))
        return true;
    }
  return false;
}

// Decides whether two test triangles cross beyond what they share by id. No shared corner goes to
// triangles_meet. With one or two shared, nearly coplanar pairs are trimmed and compared in 2D,
// two shared corners out of plane cannot cross, and one shared corner is settled by the sides
// opposite to it. gs and gt must be the tri_geo results of s and t.
bool tri_pair_crosses(const Tri& s, const Tri& t, const TriGeo& gs, const TriGeo& gt) {
  int shared_s[3], shared_t[3], count = 0;
  for (int i = 0; i < 3; ++i) {
    shared_s[i] = shared_t[i] = -1;
  }
  // Without branches: which corners match is as good as random here.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // After the loops, shared_s[i] holds the corner of t that has the same id as corner i of s,
      // or -1, and shared_t the reverse.
      const bool same = s.id[i] == t.id[j];
      shared_s[i] = same ? j : shared_s[i];
      shared_t[j] = same ? i : shared_t[j];
      count += same;
    }
  if (count == 0) return triangles_meet(s.p, t.p, gs, gt);
  if (count == 3) return true;  // the same triangle twice
  const double len = std::max(gs.side, gt.side);
  const CrossVec& ns = gs.n;
  const CrossVec& nt = gt.n;
  const double ls = gs.area, lt = gt.area;
  if (ls <= 1e-14 * len * len || lt <= 1e-14 * len * len) return false;  // degenerate: not tested
  // Heights of the unshared corners over the other triangle's plane (not
  // unit): t's over s's in ht, s's over t's in hs.
  double hs[3] = {0, 0, 0}, ht[3] = {0, 0, 0};
  // Shared corners lie in both planes, so their heights stay at the exact zero set above and only
  // the others are measured. The pair counts as flat when every unshared corner is within 1e-6 of
  // the longest side from the other's plane, a much wider band than triangles_meet uses for
  // coplanar pairs.
  bool flat = true;
  for (int k = 0; k < 3; ++k) {
    if (shared_t[k] < 0) {
      ht[k] = dot(ns, sub(t.p[k], s.p[0]));
      if (std::abs(ht[k]) > 1e-6 * len * ls) flat = false;
    }
    if (shared_s[k] < 0) {
      hs[k] = dot(nt, sub(s.p[k], t.p[0]));
      if (std::abs(hs[k]) > 1e-6 * len * lt) flat = false;
    }
  }
  if (flat) {
    int drop = 0;
    for (int k = 1; k < 3; ++k)
      if (std::abs(ns[static_cast<size_t>(k)]) > std::abs(ns[static_cast<size_t>(drop)])) drop = k;
    // Both triangles are projected along the largest component of s's normal. As the pair is
    // nearly coplanar, this suits t as well.
    const size_t u = static_cast<size_t>((drop + 1) % 3), v = static_cast<size_t>((drop + 2) % 3);
    auto project = [u, v](const CrossVec* a, double (*out)[2]) {
      for (int k = 0; k < 3; ++k) out[k][0] = a[k][u], out[k][1] = a[k][v];
    };
    double s2[3][2], t2[3][2], piece[3][2];
    project(s.p, s2);
    project(t.p, t2);
    // The filter may only end the test early with "no crossing". Its false says nothing and falls
    // through to the trimmed pieces.
    if (flat_pair_apart(s2, t2, shared_s, shared_t, count)) return false;
    CrossVec ps[2][3], pt[2][3];
    // Trimmed pieces of s are tested against the whole of t, then the reverse. A neighbour that
    // lies properly beside the other no longer touches it once trimmed, while one folded back over
    // it still overlaps.
    const int np = cut_back(s, t, ps), nq = cut_back(t, s, pt);
    for (int i = 0; i < np; ++i) {
      project(ps[i], piece);
      if (overlap2(piece, t2)) return true;
    }
    for (int j = 0; j < nq; ++j) {
      project(pt[j], piece);
      if (overlap2(piece, s2)) return true;
    }
    return false;
  }
  // Two planes at an angle meet in one line, here the line of the shared edge. The triangles can
  // have nothing in common outside that edge.
  if (count == 2) return false;
  // One shared vertex: the opposite sides against the other triangle (the
  // heights of their ends as above).
  auto side_through = [](const Tri& a, const int* shared, const double* h, const CrossVec* b, const CrossVec& n) {
    // k becomes the shared corner, so i and j are the ends of the side opposite to it.
    int k = 0;
    while (shared[k] < 0) ++k;
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    const double dp = h[i], dq = h[j];
    // Both ends strictly on one side means that the side does not reach the other plane.
    if ((dp > 0 && dq > 0) || (dp < 0 && dq < 0)) return false;
    // Past the test above, equal heights can only both be zero: the whole side lies in the other
    // plane. There is no single crossing point, and the division below would be by zero.
    if (dp == dq) return false;
    const CrossVec x = lerp(a.p[i], a.p[j], dp / (dp - dq));
    return in_triangle(x, b, n);
  };
  // Both triangles meet the common line of their planes in a segment starting at the shared
  // corner. If the two run the same way, the shorter one ends inside the other triangle, so one of
  // the two calls finds it; if they run opposite ways, neither does.
  return side_through(s, shared_s, hs, t.p, nt) || side_through(t, shared_t, ht, s.p, ns);
}

// Looks for a fold within one face by comparing its own test triangles. Only triangles from the
// same way of cutting are compared, since different cuts cover the same area and would overlap by
// nature. With eight triangles that leaves 6 + 1 + 1 = 8 pairs; a triangle face has one and no
// pairs.
bool face_crosses_itself(const FaceTests& a) {
  const int na = a.n;
  auto split = [na](int i) { return na < 8 || i < 4 ? 0 : i < 6 ? 1 : 2; };
  for (int i = 0; i < na; ++i)
    for (int j = i + 1; j < na; ++j)
      if (split(i) == split(j) && tri_pair_crosses(a.t[i], a.t[j], a.g[i], a.g[j])) return true;
  return false;
}

// Tests every triangle of one face against every one of the other and stops at the first crossing.
// The triangles' stored boxes throw out most of the work before the costly test.
bool faces_cross(const FaceTests& a, const FaceTests& b) {
  for (int i = 0; i < a.n; ++i)
    for (int j = 0; j < b.n; ++j) {
      const TriGeo &p = a.g[i], &q = b.g[j];
      // The single bars evaluate all six comparisons without branching. The comparisons are
      // strict, so boxes that just touch still go on to the test.
      const bool apart = (p.hi[0] < q.lo[0]) | (q.hi[0] < p.lo[0]) | (p.hi[1] < q.lo[1]) | (q.hi[1] < p.lo[1]) |
                         (p.hi[2] < q.lo[2]) | (q.hi[2] < p.lo[2]);
      if (!apart && tri_pair_crosses(a.t[i], b.t[j], p, q)) return true;
    }
  return false;
}

// Does the same from the plain mesh, building the test triangles for the two faces first. With f
// equal to g it asks whether the face crosses itself.
bool faces_cross(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces, size_t f, size_t g,
                 bool diagonals) {
  FaceTests a;
  face_tests(pos, faces, f, diagonals, a);
  if (f == g) return face_crosses_itself(a);
  FaceTests b;
  face_tests(pos, faces, g, diagonals, b);
  return faces_cross(a, b);
}

// Returns the first corner at which the quad's two sides run on in nearly a straight line, within
// `degrees` of 180, or -1 if there is none. Such a corner makes the quad in effect a triangle. The
// normal is the sum of the cross products at the four corners.
int straight_corner(const std::array<CrossVec, 4>& p, double degrees) {
  CrossVec normal{0, 0, 0};
  for (int k = 0; k < 4; ++k) normal = add(normal, cross(sub(p[(k + 1) % 4], p[k]), sub(p[(k + 3) % 4], p[k])));
  // With degrees = 10 the limit is about 0.174: a corner of 175 degrees has a sine of 0.087 and is
  // returned, one of 165 has 0.259 and is not.
  const double flat = std::sin(degrees * 3.14159265358979323846 / 180.0);
  for (int k = 0; k < 4; ++k) {
    const CrossVec a = sub(p[(k + 1) % 4], p[k]), b = sub(p[(k + 3) % 4], p[k]);
    const double l = std::sqrt(dot(a, a) * dot(b, b) * dot(normal, normal));
    // The negative dot product is what tells a straight corner from a needle-sharp one, as both
    // have a sine near zero. Testing l > 0 leaves out corners with a side of no length and quads
    // with no normal.
    if (l > 0 && dot(a, b) < 0 && std::abs(dot(cross(a, b), normal)) < flat * l) return k;
  }
  return -1;
}

// Applies only to faces with four distinct corners, others give -1. Those come out of face_corners
// in their stored order, so the returned number is also the position within f.
int straight_corner(const std::vector<CrossVec>& pos, const CrossFace& f, double degrees) {
  int c[4];
  if (face_corners(f, c) != 4) return -1;
  std::array<CrossVec, 4> p;
  for (int k = 0; k < 4; ++k) p[static_cast<size_t>(k)] = pos[static_cast<size_t>(c[k])];
  return straight_corner(p, degrees);
}

// Fills out with the two triangles of the cut that starts at corner k, rather than all the cuts.
// For k = 1 they are corners 1, 2, 3 and 3, 0, 1. With n at 2, face_crosses_itself takes both as
// one cut and compares them.
void split_tests(const std::vector<CrossVec>& pos, const CrossFace& f, int k, FaceTests& out) {
  out.n = 2;
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 3; ++i) {
      const int c = f[static_cast<size_t>((k + 2 * t + i) % 4)];
      out.t[t].p[i] = pos[static_cast<size_t>(c)];
      out.t[t].id[i] = c;
    }
  for (int t = 0; t < 2; ++t) out.g[t] = tri_geo(out.t[t].p);
}

// Chooses the diagonal of a quad by cutting off an ear: 0 stands for corners 0-2, 1 for corners
// 1-3. It gives -1 for a face without four distinct corners, for a quad with no normal and
// whenever a turn it looks at is too close to straight to trust, where the margin is relative to
// the lengths of the two sides.
int ear_cut_diagonal(const std::vector<CrossVec>& pos, const CrossFace& f, double margin) {
  int c[4];
  if (face_corners(f, c) != 4) return -1;
  CrossVec p[4];
  for (int k = 0; k < 4; ++k) p[k] = pos[static_cast<size_t>(c[k])];
  CrossVec n{0, 0, 0};
  // Adding the cross products of successive corners around the closed loop gives its normal; the
  // dependence on where the origin lies cancels out.
  for (int k = 0; k < 4; ++k) n = add(n, cross(p[k], p[(k + 1) % 4]));
  const double ln = norm(n);
  if (!(ln > 0)) return -1;
  n = mul(n, 1 / ln);
  bool unsure = false;
  // The turn of a, b, c seen along n: 1 left, 0 right, and a tie marked.
  auto left = [&](int a, int b, int o) {
    const CrossVec u = sub(p[b], p[a]), v = sub(p[o], p[a]);
    const double t = dot(cross(u, v), n);
    // Sets a flag instead of returning, so the callers below must look at unsure after each group
    // of turns before they use the result.
    if (std::abs(t) <= margin * norm(u) * norm(v)) unsure = true;
    return t > 0;
  };
  for (int t = 0; t < 4; ++t) {
    const int a = (t + 3) % 4, b = t, c2 = (t + 1) % 4, o = (t + 2) % 4;
    // A corner that does not turn left is reflex as seen along the normal and cannot be an ear, so
    // the next one is tried.
    if (!left(a, b, c2)) {
      if (unsure) return -1;
      continue;
    }
    // The ear at b is usable only if the fourth corner lies outside the triangle a, b, c2;
    // otherwise the cut would run outside the quad.
    const bool inside = left(a, b, o) && left(b, c2, o) && left(c2, a, o);
    if (unsure) return -1;
    // The cut joins the two neighbours of corner t. Cutting off corner 0 joins 3 and 1, hence
    // diagonal 1 for even t, and cutting off corner 1 joins 0 and 2, hence diagonal 0.
    if (!inside) return t % 2 == 0 ? 1 : 0;
  }
  return 0;
}

// The box of the four stored corners, widened by grow on every side. A repeated corner changes
// nothing, so triangles need no special case, but all four indices must be valid. A grown box
// stays good while the corners move by no more than grow along any axis.
Box face_box(const std::vector<CrossVec>& pos, const CrossFace& f, double grow) {
  Box b;
  b.lo = b.hi = pos[static_cast<size_t>(f[0])];
  for (int k = 1; k < 4; ++k)
    for (size_t c = 0; c < 3; ++c) {
      b.lo[c] = std::min(b.lo[c], pos[static_cast<size_t>(f[static_cast<size_t>(k)])][c]);
      b.hi[c] = std::max(b.hi[c], pos[static_cast<size_t>(f[static_cast<size_t>(k)])][c]);
    }
  for (size_t c = 0; c < 3; ++c) b.lo[c] -= grow, b.hi[c] += grow;
  return b;
}

// Compares boxes with a margin of 1e-12 of the largest coordinate, 1e-9 for coordinates near 1000.
// Rounding thus errs toward "may touch", which costs an extra test but does not lose a pair.
bool face_boxes_may_touch(const Box& a, const Box& b) {
  double m = 0;
  for (size_t c = 0; c < 3; ++c)
    m = std::max({m, std::abs(a.lo[c]), std::abs(a.hi[c]), std::abs(b.lo[c]), std::abs(b.hi[c])});
  const double margin = 1e-12 * m;
  for (size_t c = 0; c < 3; ++c)
    if (a.hi[c] + margin < b.lo[c] || b.hi[c] + margin < a.lo[c]) return false;
  return true;
}

// The mean over the faces of the longest side of their boxes, used to choose grid cells. Faces
// with sizes that are not finite are left out, and with none left the result is 1. It can be 0
// when all faces are points.
double mean_face_size(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces) {
  double sum = 0;
  size_t n = 0;
  for (const CrossFace& f : faces) {
    const Box b = face_box(pos, f, 0);
    const double d = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
    if (std::isfinite(d)) sum += d, ++n;
  }
  return n ? sum / static_cast<double>(n) : 1.0;
}

}  // namespace crossing_detail

// Finds all pairs of faces that cross, the smaller index first, with (f, f) for a face that
// crosses itself. A grid of face boxes narrows down the candidates and the test triangles decide.
// The list comes out sorted, as the faces run upward and the grid returns candidates in ascending
// order.
std::vector<std::pair<int, int>> find_crossing_faces(const std::vector<CrossVec>& pos,
                                                     const std::vector<CrossFace>& faces,
                                                     bool diagonals) {
  using namespace crossing_detail;
  std::vector<Box> boxes(faces.size());
  for (size_t f = 0; f < faces.size(); ++f) boxes[f] = face_box(pos, faces[f], 0);
  BoxGrid grid;
  const double size = mean_face_size(pos, faces);
  // Cells twice the mean face size mean that a typical face falls in few cells while a cell still
  // holds few faces.
  grid.build(boxes, 2 * size);
  // Blocks of faces searched in parallel (with OpenMP), each into its own
  // list; the lists joined in block order give the serial order.
  const size_t n = faces.size(), block = 64;
  // Rounded up so that the last block may be short: 130 faces make three blocks, of 64, 64 and 2.
  const long long blocks = static_cast<long long>((n + block - 1) / block);
  std::vector<std::vector<std::pair<int, int>>> found(static_cast<size_t>(blocks));
#ifdef _OPENMP
#pragma omp parallel if (n > 2048)
#endif
  {
    // The marks and their stamp belong to one thread. Handing them to the query lets all threads
    // search the one grid at the same time without writing to it.
    std::vector<unsigned> seen(n, 0);
    unsigned stamp = 0;
    std::vector<size_t> near;
    FaceTests a, b;
#ifdef _OPENMP
#pragma omp for schedule(dynamic, 1)
#endif
    for (long long k = 0; k < blocks; ++k) {
      // A block is worked by a single thread and has its own list, so adding to it needs no lock.
      std::vector<std::pair<int, int>>& pairs = found[static_cast<size_t>(k)];
      const size_t end = std::min(n, static_cast<size_t>(k + 1) * block);
      for (size_t f = static_cast<size_t>(k) * block; f < end; ++f) {
        face_tests(pos, faces, f, diagonals, a);
        if (face_crosses_itself(a)) pairs.push_back({static_cast<int>(f), static_cast<int>(f)});
        grid.query(boxes[f], near, seen, stamp);
        for (size_t g : near) {
          // The query on f's box also returns f and smaller faces. Skipping those reports a pair
          // once, from its smaller face.
          if (g <= f) continue;
          face_tests(pos, faces, g, diagonals, b);
          if (faces_cross(a, b)) pairs.push_back({static_cast<int>(f), static_cast<int>(g)});
        }
      }
    }
  }
  std::vector<std::pair<int, int>> pairs;
  for (const auto& list : found) pairs.insert(pairs.end(), list.begin(), list.end());
  return pairs;
}

// Answers yes or no: do any two faces without a common corner cross? It returns at the first one
// found. It sorts a flat list of (cell, face) entries instead of building a BoxGrid, and keeps
// oversized faces out of that list.
bool crosses_apart(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces) {
  using namespace crossing_detail;
  const size_t n = faces.size();
  std::vector<Box> boxes(n);
  for (size_t f = 0; f < n; ++f) boxes[f] = face_box(pos, faces[f], 0);
  const double size = 2 * mean_face_size(pos, faces);
  const double cell = size > 0 && std::isfinite(size) ? size : 1.0;
  // Compares vertex indices, not positions, so two faces that merely touch at equal coordinates
  // still count as apart.
  auto share_corner = [&](size_t f, size_t g) {
    const CrossFace &p = faces[f], &q = faces[g];
    return std::any_of(p.begin(), p.end(), [&q](int v) { return std::find(q.begin(), q.end(), v) != q.end(); });
  };
  // Ordered from cheap to costly: boxes, then corner indices, then the triangle tests. The smaller
  // face goes first so that a pair is tested the same way whichever order it was found in.
  auto crosses = [&](size_t f, size_t g) {
    return boxes_touch(boxes[f], boxes[g]) && !share_corner(f, g) &&
           faces_cross(pos, faces, std::min(f, g), std::max(f, g));
  };
  auto cell_of = [cell](double x) { return static_cast<long long>(std::floor(x / cell)); };
  auto key = [](long long x, long long y, long long z) {
    // Packs the three cell numbers into 21 bits each. Cells 2097152 apart on an axis share a key,
    // which adds candidates that the box test throws out but loses none. The highest bit used is
    // 62, so keys are nonnegative.
    return ((x & 0x1fffff) << 42) | ((y & 0x1fffff) << 21) | (z & 0x1fffff);
  };
  std::vector<std::pair<long long, size_t>> entries;
  std::vector<char> large(n, 0);
  std::vector<size_t> large_list;
  std::vector<std::array<long long, 3>> low_cell(n);  // cell of each box's low corner
  for (size_t f = 0; f < n; ++f) {
    const Box& b = boxes[f];
    for (size_t c = 0; c < 3; ++c)
      if (!((b.hi[c] - b.lo[c]) / cell <= 16)) large[f] = 1;
    if (large[f]) {
      large_list.push_back(f);
      continue;
    }
    const long long x0 = cell_of(b.lo[0]), x1 = cell_of(b.hi[0]), y0 = cell_of(b.lo[1]), y1 = cell_of(b.hi[1]),
                    z0 = cell_of(b.lo[2]), z1 = cell_of(b.hi[2]);
    low_cell[f] = {x0, y0, z0};
    for (long long x = x0; x <= x1; ++x)
      for (long long y = y0; y <= y1; ++y)
        for (long long z = z0; z <= z1; ++z) entries.push_back({key(x, y, z), f});
  }
  // Large faces are tested against all faces, as they have no entries in the cells. A pair of two
  // large faces is taken once, from the smaller.
  for (size_t f : large_list)
    for (size_t g = 0; g < n; ++g)
      if (g != f && !(large[g] && g < f) && crosses(f, g)) return true;
  // Sorting brings the entries of one cell together, so each run of equal keys below is one cell's
  // faces.
  std::sort(entries.begin(), entries.end());
  for (size_t i = 0; i < entries.size();) {
    size_t j = i;
    while (j < entries.size() && entries[j].first == entries[i].first) ++j;
    for (size_t a = i; a < j; ++a)
      for (size_t b = a + 1; b < j; ++b) {
        // The overlap's low corner is the larger low corner on each axis.
        const auto &p = low_cell[entries[a].second], &q = low_cell[entries[b].second];
        // Two boxes may share many cells, and testing them in each would repeat the work. The pair
        // is taken only in the cell that holds the low corner of their overlap: boxes over cells 2
        // to 5 and 4 to 7 on an axis meet first in cell 4.
        const long long low = key(std::max(p[0], q[0]), std::max(p[1], q[1]), std::max(p[2], q[2]));
        if (low == entries[i].first && crosses(entries[a].second, entries[b].second)) return true;
      }
    i = j;
  }
  return false;
}

// Brings a list of crossing pairs up to date after some faces changed. It drops the pairs that
// touch a changed face and tests those faces anew. The list must have been right for the rest of
// the mesh beforehand, as pairs of two unchanged faces are taken over untested.
void retest_crossing_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                           bool diagonals, const std::vector<char>& changed,
                           std::vector<std::pair<int, int>>& pairs) {
  using namespace crossing_detail;
  // Flags that do not match the faces one to one cannot be used, so the whole mesh is searched.
  if (changed.size() != faces.size()) {
    pairs = find_crossing_faces(pos, faces, diagonals);
    return;
  }
  const std::vector<char>& moved = changed;
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                             [&](const std::pair<int, int>& pr) {
                               return moved[static_cast<size_t>(pr.first)] || moved[static_cast<size_t>(pr.second)];
                             }),
              pairs.end());
  std::vector<Box> boxes(faces.size());
  for (size_t f = 0; f < faces.size(); ++f) boxes[f] = face_box(pos, faces[f], 0);
  std::vector<size_t> moved_faces;
  for (size_t f = 0; f < faces.size(); ++f)
    if (moved[f]) moved_faces.push_back(f);
  // Which boxes touch each moved face's: a grid over all faces, or for a
  // few moved faces one scan over all boxes (same sets).
  const bool few = moved_faces.size() <= 64;
  std::vector<std::vector<size_t>> touching;
  BoxGrid grid;
  if (few) {
    touching.resize(moved_faces.size());
    // Faces are visited in ascending order, so each list of touching faces comes out sorted, the
    // order the grid would give.
    for (size_t g = 0; g < faces.size(); ++g)
      for (size_t i = 0; i < moved_faces.size(); ++i)
        if (boxes_touch(boxes[g], boxes[moved_faces[i]])) touching[i].push_back(g);
  } else {
    grid.build(boxes, 2 * mean_face_size(pos, faces));
  }
  std::vector<size_t> near;
  FaceTests a, b;
  for (size_t i = 0; i < moved_faces.size(); ++i) {
    const size_t f = moved_faces[i];
    face_tests(pos, faces, f, diagonals, a);
    if (face_crosses_itself(a)) pairs.push_back({static_cast<int>(f), static_cast<int>(f)});
    // Taking the prepared list by swap avoids a copy and empties touching[i], which is not needed
    // again.
    if (few)
      near.swap(touching[i]);
    else
      grid.query(boxes[f], near);
    for (size_t g : near) {
      if (g == f || (moved[g] && g < f)) continue;  // a pair of two moved faces once, from the smaller
      face_tests(pos, faces, g, diagonals, b);
      // The smaller face first, as the full search tests them.
      if (g > f ? faces_cross(a, b) : faces_cross(b, a))
        pairs.push_back({static_cast<int>(std::min(f, g)), static_cast<int>(std::max(f, g))});
    }
  }
  // Puts the kept and the new pairs into the order of a full search, so the result does not show
  // how it was reached.
  std::sort(pairs.begin(), pairs.end());
}

// Works out the changed faces by comparing with an earlier state of the mesh, then retests those.
// A face counts as changed if its corner indices differ or any corner has moved.
void retest_crossing_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                           bool diagonals, const std::vector<CrossVec>& pos_was,
                           const std::vector<CrossFace>& faces_was, std::vector<std::pair<int, int>>& pairs) {
  // All flags start at 1, so faces beyond the end of the earlier list, which have nothing to be
  // compared with, are tested as new.
  std::vector<char> changed(faces.size(), 1);
  for (size_t f = 0; f < faces_was.size() && f < faces.size(); ++f) {
    const CrossFace& q = faces[f];
    changed[f] = q != faces_was[f] || std::any_of(q.begin(), q.end(), [&](int v) {
                   const size_t i = static_cast<size_t>(v);
                   // A vertex the earlier mesh did not have counts as moved. Positions are
                   // compared byte by byte: the slightest move counts, and so does 0.0 turned into
                   // -0.0.
                   return i >= pos_was.size() || std::memcmp(pos[i].data(), pos_was[i].data(), sizeof(pos[i])) != 0;
                 });
  }
  retest_crossing_faces(pos, faces, diagonals, changed, pairs);
}

namespace crossing_detail {

// Keeps pairs in step with moving vertices. was holds the positions for which pairs was last
// right; vertices that differ from it mark their faces, and those alone are retested. It needs was
// to be as long as pos and vertex_faces to match faces, so the faces themselves may not change
// between calls.
void update_crossing_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                           bool diagonals, const std::vector<std::vector<int>>& vertex_faces,
                           std::vector<CrossVec>& was, std::vector<std::pair<int, int>>& pairs) {
  std::vector<char> moved(faces.size(), 0);
  bool any = false;
  for (size_t v = 0; v < pos.size(); ++v)
    if (std::memcmp(pos[v].data(), was[v].data(), sizeof(CrossVec)) != 0) {
      for (int f : vertex_faces[v]) moved[static_cast<size_t>(f)] = 1;
      any = true;
    }
  if (!any) return;
  // was and pairs have to change together. Updating one without the other would make the next call
  // miss moves or keep pairs that are out of date.
  was = pos;
  retest_crossing_faces(pos, faces, diagonals, moved, pairs);
}

// Returns the point of triangle abc nearest to p. The signs of dot products with the two sides at
// a place p in the region of a corner, of an edge or of the inside; corners are returned exactly
// as given, edges by interpolation.
CrossVec closest_on_triangle(const CrossVec& p, const CrossVec& a, const CrossVec& b, const CrossVec& c) {
  const CrossVec ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const CrossVec bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  // d1 - d3 equals the squared length of ab, so the quotient is the fraction of the way from a to
  // b. Asking for it to be above zero keeps an edge of no length from dividing by zero.
  if (vc <= 0 && d1 >= 0 && d3 <= 0 && d1 - d3 > 0) return add(a, mul(ab, d1 / (d1 - d3)));
  const CrossVec cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0 && d2 - d6 > 0) return add(a, mul(ac, d2 / (d2 - d6)));
  const double va = d3 * d6 - d5 * d4;
  // The two terms add up to the squared length of bc, and the first is the share of the way from b
  // toward c.
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0 && (d4 - d3) + (d5 - d6) > 0)
    return add(b, mul(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  // va, vb and vc are the unscaled weights of a, b and c. Dividing by their sum turns them into
  // barycentric weights, and a's follows from the other two.
  const double den = 1.0 / (va + vb + vc);
  return add(a, add(mul(ab, vb * den), mul(ac, vc * den)));
}

// Builds for each vertex the list of its faces, in ascending order, and the sorted list of
// vertices joined to it by a side. In quad 0, 1, 2, 3, vertex 0 gets 1 and 3 but not 2 across the
// diagonal. Vertices that no face uses get empty lists, which callers test before taking a mean.
void vertex_rings(size_t nv, const std::vector<CrossFace>& faces, std::vector<std::vector<int>>& vertex_faces,
                  std::vector<std::vector<int>>& neighbours) {
  vertex_faces.assign(nv, {});
  neighbours.assign(nv, {});
  for (size_t f = 0; f < faces.size(); ++f) {
    int c[4];
    const int n = face_corners(faces[f], c);
    for (int k = 0; k < n; ++k) {
      const size_t v = static_cast<size_t>(c[k]);
      vertex_faces[v].push_back(static_cast<int>(f));
      // n is the number of distinct corners, so in a triangle stored with a repeated corner the
      // last corner is followed by the first. Adding n before subtracting 1 keeps the remainder
      // from turning negative.
      neighbours[v].push_back(c[(k + 1) % n]);
      neighbours[v].push_back(c[(k + n - 1) % n]);
    }
  }
  for (auto& n : neighbours) {
    std::sort(n.begin(), n.end());
    n.erase(std::unique(n.begin(), n.end()), n.end());
  }
}

// Makes each point a box of no size, so the box grid can serve point searches and the numbers it
// returns are point indices.
BoxGrid point_grid(const std::vector<CrossVec>& points, double cell) {
  std::vector<Box> boxes(points.size());
  for (size_t i = 0; i < boxes.size(); ++i) boxes[i] = {points[i], points[i]};
  BoxGrid grid;
  grid.build(boxes, cell);
  return grid;
}

// Collects the corners of all faces in pairs, then widens the set by their edge neighbours `rings`
// times. The result is sorted and free of repeats.
std::vector<size_t> corners_with_rings(const std::vector<CrossFace>& faces,
                                       const std::vector<std::vector<int>>& neighbours,
                                       const std::vector<std::pair<int, int>>& pairs, int rings) {
  std::vector<size_t> group;
  for (const auto& pr : pairs)
    for (int fi : {pr.first, pr.second}) {
      int c[4];
      const int n = face_corners(faces[static_cast<size_t>(fi)], c);
      for (int k = 0; k < n; ++k) group.push_back(static_cast<size_t>(c[k]));
    }
  std::sort(group.begin(), group.end());
  group.erase(std::unique(group.begin(), group.end()), group.end());
  for (int ring = 0; ring < rings; ++ring) {
    // The loop adds to the list it walks over. Fixing the length first keeps a ring from running
    // on into the vertices it has just added, and indexing survives the list being moved in
    // memory.
    const size_t first = group.size();
    for (size_t i = 0; i < first; ++i)
      for (int w : neighbours[group[i]]) group.push_back(static_cast<size_t>(w));
    std::sort(group.begin(), group.end());
    group.erase(std::unique(group.begin(), group.end()), group.end());
  }
  return group;
}

// Lists the faces at any vertex of group, sorted and without repeats. Callers search the result by
// bisection, so the order matters.
std::vector<size_t> faces_at(const std::vector<std::vector<int>>& vertex_faces, const std::vector<size_t>& group) {
  std::vector<size_t> around;
  for (size_t v : group)
    for (int f : vertex_faces[v]) around.push_back(static_cast<size_t>(f));
  std::sort(around.begin(), around.end());
  around.erase(std::unique(around.begin(), around.end()), around.end());
  return around;
}

// Returns the distance from p to the nearest face, capped at reach: with nothing closer, reach
// itself comes back. A quad is measured by its fan of four triangles. near is left holding the
// faces the grid offered, and its length serves callers as a measure of the work done.
double distance_to_faces(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                         const BoxGrid& grid, const CrossVec& p, double reach, std::vector<size_t>& near) {
  // The nearest distance does not depend on the order the faces come in:
  // `near` gets them as they come.
  near.clear();
  double best = reach;
  grid.for_each_touching({sub(p, {reach, reach, reach}), add(p, {reach, reach, reach})}, [&](size_t f) {
    near.push_back(f);
    // The box is made from the current positions. The ones in the grid may be grown and date from
    // before the last moves.
    const Box b = face_box(pos, faces[f], 0);
    double gap = 0, far = 0;
    for (size_t c = 0; c < 3; ++c) {
      const double d = std::max({b.lo[c] - p[c], p[c] - b.hi[c], 0.0});
      gap += d * d;
      far = std::max({far, std::abs(p[c]), std::abs(b.lo[c]), std::abs(b.hi[c])});
    }
    // If the box alone is farther away than the best so far, its triangles cannot improve it. The
    // two small allowances keep rounding from skipping a face that ties.
    if (std::sqrt(gap) > best * (1 + 1e-9) + 1e-12 * far) return;
    Tri t[4];
    const int n = face_triangles(pos, faces, f, t);
    for (int k = 0; k < n; ++k)
      best = std::min(best, norm(sub(p, closest_on_triangle(p, t[k].p[0], t[k].p[1], t[k].p[2]))));
  });
  return best;
}

// Picks the surface points around the vertices of group whose distance to the mesh is to be
// watched. The search takes in a cube of half-width reach around each vertex. Distances are set to
// 0 here and are to be filled in by the caller before anything moves.
std::vector<Covered> points_near(const BoxGrid& points, const std::vector<CrossVec>& pos,
                                 const std::vector<size_t>& group, double reach, std::vector<size_t>& near) {
  std::vector<Covered> list;
  for (size_t v : group) {
    points.query({sub(pos[v], {reach, reach, reach}), add(pos[v], {reach, reach, reach})}, near);
    // Thins out crowded places evenly: 100 points near a vertex give a step of (100 + 31) / 32 = 4
    // and keep 25, while up to 32 points are all kept.
    const size_t stride = std::max<size_t>((near.size() + 31) / 32, 1);
    for (size_t i = 0; i < near.size(); i += stride) list.push_back({near[i], 0});
  }
  std::sort(list.begin(), list.end(), [](const Covered& a, const Covered& b) { return a.point < b.point; });
  list.erase(std::unique(list.begin(), list.end(), [](const Covered& a, const Covered& b) { return a.point == b.point; }),
             list.end());
  return list;
}

}  // namespace crossing_detail

// Moves vertices along the surface until no faces cross, or until the rounds or the work bound run
// out, and returns the number of pairs left. Only positions change, not faces. A round first moves
// single vertices toward the mean of their neighbours, then smooths the corners of a pair
// together. A move is kept only if the crossings around it allow it and the surface stays covered.
size_t resolve_crossing_faces(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                              const std::vector<CrossVec>& surface_vertices,
                              const std::vector<std::array<int, 3>>& surface_triangles, double edge,
                              int rounds, bool diagonals,
                              std::vector<std::pair<int, int>>* left,
                              crossing_detail::SurfaceSearch* search) {
  using namespace crossing_detail;
  std::vector<std::pair<int, int>> pairs = find_crossing_faces(pos, faces, diagonals);
  // Nothing to do, or no usable length to measure moves by. The negated test also catches an edge
  // that is not a number.
  if (pairs.empty() || !(edge > 0) || !std::isfinite(edge)) {
    if (left) *left = pairs;
    return pairs.size();
  }

  // Faces at each vertex, edge neighbours of each vertex.
  const size_t nv = pos.size();
  std::vector<std::vector<int>> vertex_faces, neighbours;
  vertex_rings(nv, faces, vertex_faces, neighbours);
  std::vector<CrossVec> searched = pos;  // where the vertices stood when `pairs` was found

  // The surface for the projection.
  std::optional<SurfaceTriangles> own_surface;
  // The caller's search structure is used if there is one; otherwise one is built here and kept in
  // own_surface for as long as the reference is in use.
  SurfaceTriangles& surface =
      search ? search->triangles(edge) : own_surface.emplace(surface_vertices, surface_triangles, edge);
  // closest returns a squared distance, and a huge one when nothing is near. So project succeeds
  // only for points within `edge` of the surface.
  auto project = [&](const CrossVec& p, CrossVec& out) { return surface.closest(p, edge, out) <= edge * edge; };

  // A bound on the work (face pair tests and point distances), so that a
  // badly tangled mesh costs at most a few hundred tests per face.
  const size_t budget = 400 * faces.size() + 100000;
  size_t work = 0;

  // Coverage of the surface: its vertices near a move (at most 32 per moved
  // vertex) keep a face within the larger of `edge` and their distance
  // before (distances capped at 2 `edge`), so smoothing does not pull faces
  // back from thin tips.
  std::optional<BoxGrid> own_points;
  const BoxGrid& points = search ? search->points(edge) : own_points.emplace(point_grid(surface_vertices, edge));
  const double reach = 2 * edge;
  std::vector<size_t> near_faces, near_points;
  auto distance_to = [&](const BoxGrid& face_grid, const CrossVec& p) {
    const double d = distance_to_faces(pos, faces, face_grid, p, reach, near_faces);
    // The faces looked at for distances count toward the same bound as the pair tests, since the
    // coverage checks can cost as much.
    work += near_faces.size();
    return d;
  };
  auto coverage_of = [&](const BoxGrid& face_grid, const std::vector<size_t>& group) {
    std::vector<Covered> list = points_near(points, pos, group, reach, near_points);
    for (Covered& c : list) c.distance = distance_to(face_grid, surface_vertices[c.point]);
    return list;
  };
  // A watched point fails only if it ends up farther than both `edge` and its distance from
  // before. Distances are capped at 2 `edge`, so a point that already was that far off cannot veto
  // a move.
  auto coverage_kept = [&](const BoxGrid& face_grid, const std::vector<Covered>& list) {
    for (const Covered& c : list)
      if (distance_to(face_grid, surface_vertices[c.point]) > std::max(c.distance, edge) * (1 + 1e-9))
        return false;
    return true;
  };

  for (int round = 0; round < rounds && !pairs.empty() && work <= budget; ++round) {
    // Grid of the face boxes grown by the largest move of a round.
    std::vector<Box> boxes(faces.size());
    // Boxes grown by `edge` stay valid for the round, because no vertex may end more than `edge`
    // from where the round began. The grid thus need not be rebuilt after each move.
    for (size_t f = 0; f < faces.size(); ++f) boxes[f] = face_box(pos, faces[f], edge);
    BoxGrid grid;
    grid.build(boxes, 2 * mean_face_size(pos, faces) + 2 * edge);
    std::vector<size_t> candidates;
    // Crossing pairs with a face at vertex v; each face's test triangles
    // are made once per count.
    FaceTests ta, tb;
    auto crossings_at = [&](size_t v) {
      const std::vector<int>& at = vertex_faces[v];
      auto in_list = [&](size_t g) { return std::find(at.begin(), at.end(), static_cast<int>(g)) != at.end(); };
      return crossings_with(pos, faces, diagonals, grid, at, in_list, std::numeric_limits<size_t>::max(), candidates, ta,
                            tb, work);
    };

    // Vertices to move: those of crossing faces, then their neighbours too.
    const std::vector<size_t> movers = corners_with_rings(faces, neighbours, pairs, round >= 2 ? 1 : 0);

    // Limits on moves are measured from here rather than from the last step. Otherwise several
    // small steps could carry a vertex out of the grown boxes.
    const std::vector<CrossVec> start = pos;
    for (size_t v : movers) {
      if (work > budget) break;
      // A vertex without neighbours has no mean to move to, and the division below would be by
      // zero.
      if (neighbours[v].empty()) continue;
      const size_t before = crossings_at(v);
      // In the first two rounds only vertices with a crossing move. Later rounds also smooth clean
      // neighbours, which makes room for the tangled ones.
      if (before == 0 && round < 2) continue;
      CrossVec mean{0, 0, 0};
      for (int w : neighbours[v]) mean = add(mean, pos[static_cast<size_t>(w)]);
      mean = mul(mean, 1.0 / static_cast<double>(neighbours[v].size()));
      const CrossVec old = pos[v];
      const std::vector<Covered> covered = coverage_of(grid, {v});
      // The full step to the mean is tried first, then a half and a quarter. The first one that
      // passes all tests is kept.
      for (double step : {1.0, 0.5, 0.25}) {
        CrossVec to;
        if (!project(lerp(old, mean, step), to)) continue;
        if (norm(sub(to, start[v])) > edge) continue;
        bool ok = true;
        for (int w : neighbours[v]) {
          const double now = norm(sub(to, pos[static_cast<size_t>(w)]));
          const double was = norm(sub(old, pos[static_cast<size_t>(w)]));
          // A move may not bring a neighbour closer than 0.1 `edge`, unless the edge was that
          // short already and does not get shorter. This keeps crossings from being removed by
          // squeezing faces to nothing.
          if (now < 0.1 * edge && now < was) ok = false;
        }
        if (!ok) continue;
        pos[v] = to;
        const size_t after = crossings_at(v);
        // A vertex that had crossings must end with fewer. One that had none may move if it still
        // has none. The costlier coverage check is made last, and only if that holds.
        ok = (after < before || (before == 0 && after == 0)) && coverage_kept(grid, covered);
        if (ok) break;
        pos[v] = old;
      }
    }
    // Then the vertices of each crossing pair (and rings around them in
    // later rounds) together: a few sweeps of projected smoothing, kept
    // only where the crossings around them go down.
    update_crossing_faces(pos, faces, diagonals, vertex_faces, searched, pairs);
    for (const auto& pr : pairs) {
      if (work > budget) break;
      // The group starts as the corners of the two faces and grows with the rounds: no ring in
      // rounds 0 and 1, one in 2 and 3, two in 4 and 5.
      const std::vector<size_t> group = corners_with_rings(faces, neighbours, {pr}, round / 2);
      const std::vector<size_t> around = faces_at(vertex_faces, group);
      auto crossings_around = [&]() {
        auto in_list = [&](size_t g) { return std::binary_search(around.begin(), around.end(), g); };
        return crossings_with(pos, faces, diagonals, grid, around, in_list, std::numeric_limits<size_t>::max(),
                              candidates, ta, tb, work);
      };
      const size_t before = crossings_around();
      // Moves made for an earlier pair may have cleared this one, as pairs is not refreshed within
      // this loop.
      if (before == 0) continue;
      std::vector<CrossVec> old(group.size());
      for (size_t i = 0; i < group.size(); ++i) old[i] = pos[group[i]];
      const std::vector<Covered> covered = coverage_of(grid, group);
      // These are alternatives, not a running total: the positions are put back after a failed
      // try, so four sweeps start from the old places and not from the result of two.
      for (int sweeps : {1, 2, 4, 8}) {
        bool ok = true;
        for (int s = 0; s < sweeps && ok; ++s) {
          // New places are gathered first and written together, so every vertex of a sweep sees
          // the same old neighbours and the order of the group has no effect.
          std::vector<CrossVec> next(group.size());
          for (size_t i = 0; i < group.size() && ok; ++i) {
            CrossVec mean{0, 0, 0};
            for (int w : neighbours[group[i]]) mean = add(mean, pos[static_cast<size_t>(w)]);
            mean = mul(mean, 1.0 / static_cast<double>(neighbours[group[i]].size()));
            // One vertex that cannot be projected, or that strays beyond `edge` from the round's
            // start, spoils the whole try. The flag then skips the remaining steps down to the
            // restoring loop.
            ok = project(mean, next[i]) && norm(sub(next[i], start[group[i]])) <= edge;
          }
          for (size_t i = 0; i < group.size() && ok; ++i) pos[group[i]] = next[i];
        }
        for (size_t i = 0; i < group.size() && ok; ++i)
          for (int w : neighbours[group[i]]) {
            const double now = norm(sub(pos[group[i]], pos[static_cast<size_t>(w)]));
            if (now < 0.1 * edge && now < norm(sub(old[i], start[static_cast<size_t>(w)])) * 0.999) ok = false;
          }
        if (ok) ok = crossings_around() < before && coverage_kept(grid, covered);
        if (ok) break;
        for (size_t i = 0; i < group.size(); ++i) pos[group[i]] = old[i];
      }
    }
    // The loop's condition and the next round's choice of movers read pairs, so it has to match
    // the positions before the round ends.
    update_crossing_faces(pos, faces, diagonals, vertex_faces, searched, pairs);
  }
  if (left) *left = pairs;
  return pairs.size();
}

namespace crossing_detail {

// Counts the folds among the given faces: quads with a corner that turns against the quad's own
// normal, and edges across which the surface doubles back. Used to compare before and after a
// change, so what matters is the difference rather than the number itself. The edge test relies on
// neighbours being wound alike.
size_t folds_among(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                   const std::vector<size_t>& around) {
  size_t count = 0;
  std::vector<CrossVec> normal(around.size());
  std::vector<std::pair<std::pair<int, int>, size_t>> edges;
  for (size_t i = 0; i < around.size(); ++i) {
    int c[4];
    const int k = face_corners(faces[around[i]], c);
    // A face of fewer than three distinct corners adds no edges, so its unset normal is never
    // read.
    if (k < 3) continue;
    auto at = [&](int j) { return pos[static_cast<size_t>(c[j % k])]; };
    // For a quad, the cross product of the two diagonals gives a normal that takes all four
    // corners into account.
    const CrossVec n = k == 4 ? cross(sub(at(2), at(0)), sub(at(3), at(1))) : cross(sub(at(1), at(0)), sub(at(2), at(0)));
    normal[i] = n;
    if (k == 4)
      for (int j = 0; j < 4; ++j)
        if (dot(cross(sub(at(j + 1), at(j)), sub(at(j + 2), at(j))), n) <= 0) {
          // A quad counts once however many of its corners turn back.
          ++count;
          break;
        }
    // Storing the smaller vertex first makes the two faces at an edge produce equal keys, which
    // sorting then puts side by side.
    for (int j = 0; j < k; ++j) edges.push_back({{std::min(c[j], c[(j + 1) % k]), std::max(c[j], c[(j + 1) % k])}, i});
  }
  std::sort(edges.begin(), edges.end());
  for (size_t e = 0; e + 1 < edges.size(); ++e)
    if (edges[e].first == edges[e + 1].first) {
      const CrossVec &a = normal[edges[e].second], &b = normal[edges[e + 1].second];
      // -0.7071 is the cosine of 135 degrees. Normals farther apart than that mean that one face
      // is folded back over the other.
      if (dot(a, b) < -0.7071 * norm(a) * norm(b)) ++count;
    }
  return count;
}

// Lists the faces at each vertex, and marks the faces with four distinct corners in quad. Faces
// that are not quads are listed too, so a caller that rewrites quads must look at the marks.
// Corners outside 0 to nv - 1 are left out of the lists.
void quads_at_vertices(size_t nv, const std::vector<CrossFace>& faces, std::vector<std::vector<int>>& at,
                       std::vector<char>& quad) {
  at.assign(nv, {});
  quad.assign(faces.size(), 0);
  for (size_t f = 0; f < faces.size(); ++f) {
    int c[4];
    const int n = face_corners(faces[f], c);
    quad[f] = n == 4 && faces[f][0] == c[0] && faces[f][1] == c[1] && faces[f][2] == c[2] && faces[f][3] == c[3];
    for (int k = 0; k < n; ++k)
      if (c[k] >= 0 && static_cast<size_t>(c[k]) < nv) at[static_cast<size_t>(c[k])].push_back(static_cast<int>(f));
  }
}

// Turns both faces to start at v and tells whether they are the two quads that close a ring around
// it. Both must contain v, as the turning goes on until v comes first. For v = 9, quads (9, 1, 2,
// 3) and (9, 3, 4, 1) pass: they share the sides 9-1 and 9-3, and their far corners 2 and 4
// differ.
bool valence_two_quads(const std::vector<CrossFace>& faces, int a, int b, int v, CrossFace& qa, CrossFace& qb) {
  auto rotated = [&](int f) {
    CrossFace q = faces[static_cast<size_t>(f)];
    while (q[0] != v) std::rotate(q.begin(), q.begin() + 1, q.end());
    return q;
  };
  qa = rotated(a);
  qb = rotated(b);
  return qb[1] == qa[3] && qb[3] == qa[1] && qb[2] != qa[2] && qb[2] != qa[1] && qb[2] != qa[3];
}

}  // namespace crossing_detail

// Removes vertices that lie between just two quads and makes one quad of the two. Vertices and
// faces are renumbered in their old order; if from is given, it receives for each remaining face
// its index before the call. Vertices marked in keep stay. Returns the number removed.
size_t merge_valence_two_vertices(std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                                  std::vector<int>* from, const std::vector<char>* keep) {
  constexpr double kMergeReach = 0.2;  // of the new quad's mean side
  const size_t nv = pos.size(), nf = faces.size();
  std::vector<std::vector<int>> at;
  std::vector<char> quad, alive(nf, 1);
  crossing_detail::quads_at_vertices(nv, faces, at, quad);
  auto same_corners = [](CrossFace a, CrossFace b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
  };
  std::vector<char> gone(nv, 0);
  std::vector<int> work;
  for (size_t v = 0; v < nv; ++v)
    if (at[v].size() == 2) work.push_back(static_cast<int>(v));
  size_t removed = 0;
  // Works through a stack rather than one pass, because a merge takes a face away from two
  // neighbours, which may then have only two quads themselves.
  while (!work.empty()) {
    const int v = work.back();
    work.pop_back();
    std::vector<int>& fv = at[static_cast<size_t>(v)];
    // A vertex may be on the stack more than once, or may have been removed or gained faces since
    // it was put there, so its state is looked at afresh.
    if (gone[static_cast<size_t>(v)] || fv.size() != 2) continue;
    if (keep && static_cast<size_t>(v) < keep->size() && (*keep)[static_cast<size_t>(v)]) continue;
    const int a = fv[0], b = fv[1];
    if (!quad[static_cast<size_t>(a)] || !quad[static_cast<size_t>(b)]) continue;
    CrossFace qa, qb;
    if (!crossing_detail::valence_two_quads(faces, a, b, v, qa, qb)) continue;
    // With (9, 1, 2, 3) and (9, 3, 4, 1) around vertex 9 the new quad is 1, 2, 3, 4, wound like
    // the two it replaces.
    const CrossFace merged{qa[1], qa[2], qa[3], qb[2]};
    // The vertex must lie near the new quad (not on a tip the two quads
    // wrap around).
    {
      using namespace crossing_detail;
      CrossVec m{0, 0, 0};
      double side = 0;
      for (int k = 0; k < 4; ++k) {
        const CrossVec& p = pos[static_cast<size_t>(merged[static_cast<size_t>(k)])];
        m = add(m, mul(p, 0.25));
        side += 0.25 * norm(sub(pos[static_cast<size_t>(merged[static_cast<size_t>((k + 1) % 4)])], p));
      }
      // The distance is taken to the new quad's fan around its middle, the same shape that
      // face_triangles gives the crossing tests.
      double near = std::numeric_limits<double>::max();
      for (int k = 0; k < 4; ++k)
        near = std::min(near, norm(sub(pos[static_cast<size_t>(v)],
                                       closest_on_triangle(pos[static_cast<size_t>(v)], m,
                                                           pos[static_cast<size_t>(merged[static_cast<size_t>(k)])],
                                                           pos[static_cast<size_t>(merged[static_cast<size_t>((k + 1) % 4)])]))));
      if (!(near <= kMergeReach * side)) continue;
    }
    bool repeats = false;
    // On a small closed piece the merged quad may exist already. Such a face would contain qa[1],
    // so looking through that vertex's faces is enough.
    for (int g : at[static_cast<size_t>(qa[1])])
      repeats = repeats || (g != a && g != b && same_corners(faces[static_cast<size_t>(g)], merged));
    if (repeats) continue;
    // The new quad takes over a's place and b is marked dead. The face list is packed only at the
    // end, so the indices in `at` stay valid during the loop.
    faces[static_cast<size_t>(a)] = merged;
    alive[static_cast<size_t>(b)] = 0;
    gone[static_cast<size_t>(v)] = 1;
    fv.clear();
    // qa[1] and qa[3] were in both quads and lose b. qb[2] was only in b and gets a in its place,
    // so its count stays the same, and qa[2] keeps a as it was.
    for (int w : {qa[1], qa[3], qb[2]}) {
      std::vector<int>& fw = at[static_cast<size_t>(w)];
      fw.erase(std::remove(fw.begin(), fw.end(), b), fw.end());
      if (w == qb[2]) fw.push_back(a);
      if (fw.size() == 2) work.push_back(w);
    }
    ++removed;
  }
  if (from) from->clear();
  // With nothing removed the mesh is left untouched, and from gets the identity.
  if (removed == 0) {
    if (from)
      for (size_t f = 0; f < nf; ++f) from->push_back(static_cast<int>(f));
    return 0;
  }
  std::vector<int> index(nv, -1);
  std::vector<CrossVec> kept;
  for (size_t v = 0; v < nv; ++v)
    if (!gone[v]) index[v] = static_cast<int>(kept.size()), kept.push_back(pos[v]);
  std::vector<CrossFace> out;
  for (size_t f = 0; f < nf; ++f) {
    if (!alive[f]) continue;
    CrossFace g = faces[f];
    // Corner numbers outside the vertex list are passed on as they are, since there is no new
    // index for them.
    for (int& c : g) c = c >= 0 && static_cast<size_t>(c) < nv ? index[static_cast<size_t>(c)] : c;
    out.push_back(g);
    if (from) from->push_back(static_cast<int>(f));
  }
  pos.swap(kept);
  faces.swap(out);
  return removed;
}

// Marks with 1 the corners of all faces in pairs, except the vertices set in held. held must cover
// every vertex those faces use.
std::vector<char> free_corners_of(size_t vertex_count, const std::vector<CrossFace>& faces,
                                  const std::vector<std::pair<int, int>>& pairs,
                                  const std::vector<char>& held) {
  std::vector<char> mask(vertex_count, 0);
  for (const auto& [a, b] : pairs)
    for (int f : {a, b})
      for (int v : faces[static_cast<size_t>(f)]) mask[static_cast<size_t>(v)] = !held[static_cast<size_t>(v)];
  return mask;
}

// Does the opposite of a merge: where just two quads meet around a vertex, it puts a small quad in
// place of the tip and four quads around that. Two faces become five and three vertices are added,
// so no corner of the new inner quad is left with two faces. Returns the number of tips treated.
size_t open_valence_two_tips(std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                             const std::vector<CrossVec>& surface_vertices,
                             const std::vector<std::array<int, 3>>& surface_triangles,
                             const std::vector<char>* only,
                             crossing_detail::SurfaceSearch* search) {
  using namespace crossing_detail;
  const size_t nv = pos.size();
  std::vector<std::vector<int>> at;
  std::vector<char> quad;
  quads_at_vertices(nv, faces, at, quad);
  std::optional<SurfaceTriangles> own_surface;
  SurfaceTriangles& surface = search ? search->triangles(mean_face_size(pos, faces))
                                     : own_surface.emplace(surface_vertices, surface_triangles, mean_face_size(pos, faces));
  // The closest surface point within `reach` of p, or p itself.
  auto project = [&](const CrossVec& p, double reach) {
    // out starts as p because closest writes to it only when it finds a triangle within its search
    // box.
    CrossVec out = p;
    surface.closest(p, reach, out);
    return out;
  };
  size_t replaced = 0;
  // The four vertices around a treated tip have faces that `at` no longer lists correctly. They
  // are passed over for the rest of this call. The loop ends at the old vertex count, so the added
  // vertices are not visited either.
  std::vector<char> touched(nv, 0);  // face lists out of date
  for (size_t v = 0; v < nv; ++v) {
    if (at[v].size() != 2 || touched[v] || (only && (v >= only->size() || !(*only)[v]))) continue;
    const int a = at[v][0], b = at[v][1];
    if (!quad[static_cast<size_t>(a)] || !quad[static_cast<size_t>(b)]) continue;
    const int vi = static_cast<int>(v);
    CrossFace qa, qb;
    if (!valence_two_quads(faces, a, b, vi, qa, qb)) continue;
    // The ring around v in the faces' order.
    const int ring[4] = {qa[1], qa[2], qa[3], qb[2]};
    for (int w : ring) touched[static_cast<size_t>(w)] = 1;
    int inner[4];
    // Copied, because pos[v] is overwritten in the first step and growing pos may move its
    // storage. The corner below is copied for the same reason.
    const CrossVec tip = pos[v];
    for (int k = 0; k < 4; ++k) {
      const CrossVec corner = pos[static_cast<size_t>(ring[k])];
      // The inner corner lies a quarter of the way from the tip to the ring corner, moved to the
      // nearest surface point found. The first one reuses v itself.
      const CrossVec q = project(lerp(tip, corner, 0.25), norm(sub(corner, tip)));
      if (k == 0) {
        inner[k] = vi;
        pos[v] = q;
      } else {
        inner[k] = static_cast<int>(pos.size());
        pos.push_back(q);
      }
    }
    // The inner quad and the first outer quad reuse the places of a and b, and the other three are
    // appended. Outer quads run along the ring in its order and back along the inner quad, so all
    // five are wound alike.
    faces[static_cast<size_t>(a)] = {inner[0], inner[1], inner[2], inner[3]};
    faces[static_cast<size_t>(b)] = {ring[0], ring[1], inner[1], inner[0]};
    for (int k = 1; k < 4; ++k)
      faces.push_back({ring[k], ring[(k + 1) % 4], inner[(k + 1) % 4], inner[k]});
    ++replaced;
  }
  return replaced;
}

// Closes quads that are squeezed along one diagonal by joining that diagonal's two ends, which
// removes one face and one vertex each. Only quads named in pairs are looked at, and the mesh is
// left alone if any face is not a quad. Vertices and faces are renumbered at the end. Returns the
// number of quads closed.
size_t collapse_folded_diagonals(std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                                 const std::vector<CrossVec>& surface_vertices,
                                 const std::vector<std::array<int, 3>>& surface_triangles,
                                 const std::vector<std::pair<int, int>>& pairs,
                                 crossing_detail::SurfaceSearch* search) {
  using namespace crossing_detail;
  constexpr double kShortDiagonal = 0.2;  // of the other diagonal
  const size_t nv = pos.size(), nf = faces.size();
  std::vector<std::vector<int>> at;
  std::vector<char> quad;
  quads_at_vertices(nv, faces, at, quad);
  for (size_t f = 0; f < nf; ++f)
    if (!quad[f]) return 0;  // quads only
  std::vector<int> folded;
  for (const auto& pr : pairs)
    for (int f : {pr.first, pr.second})
      if (f >= 0 && static_cast<size_t>(f) < nf) folded.push_back(f);
  std::sort(folded.begin(), folded.end());
  folded.erase(std::unique(folded.begin(), folded.end()), folded.end());
  std::vector<char> touched(nf, 0), face_gone(nf, 0), vertex_gone(nv, 0);
  std::optional<SurfaceTriangles> own_surface;
  SurfaceTriangles& surface = search ? search->triangles(mean_face_size(pos, faces))
                                     : own_surface.emplace(surface_vertices, surface_triangles, mean_face_size(pos, faces));
  // The corners of the faces at v (v among them).
  auto star_of = [&](int v) {
    // Holds all corners of the faces at v, those across a diagonal as well, sorted so that two
    // such sets can be intersected.
    std::vector<int> n;
    for (int g : at[static_cast<size_t>(v)]) n.insert(n.end(), faces[static_cast<size_t>(g)].begin(), faces[static_cast<size_t>(g)].end());
    std::sort(n.begin(), n.end());
    n.erase(std::unique(n.begin(), n.end()), n.end());
    return n;
  };
  size_t collapsed = 0;
  for (int fi : folded) {
    const size_t f = static_cast<size_t>(fi);
    // A neighbour closed earlier has moved a corner of this quad, so the pairs it was listed for
    // no longer describe it.
    if (touched[f]) continue;
    const CrossFace q = faces[f];
    if (std::any_of(q.begin(), q.end(), [nv](int v) { return v < 0 || static_cast<size_t>(v) >= nv; })) continue;
    const double d0 = norm(sub(pos[static_cast<size_t>(q[0])], pos[static_cast<size_t>(q[2])]));
    const double d1 = norm(sub(pos[static_cast<size_t>(q[1])], pos[static_cast<size_t>(q[3])]));
    // k = 0 picks the diagonal 0-2, k = 1 the diagonal 1-3. Lengths 0.1 and 1 give k = 0, while
    // 0.5 and 1 give -1, as neither is below a fifth of the other.
    const int k = d0 < kShortDiagonal * d1 ? 0 : d1 < kShortDiagonal * d0 ? 1 : -1;
    if (k < 0) continue;
    const int a = q[static_cast<size_t>(k)], b = q[static_cast<size_t>(k + 2)];
    const int s = q[static_cast<size_t>(k + 1)], t = q[static_cast<size_t>((k + 3) % 4)];
    // The two side corners s and t each lose this face. Asking for four keeps at least three, so
    // no vertex with two quads is created.
    if (at[static_cast<size_t>(s)].size() < 4 || at[static_cast<size_t>(t)].size() < 4) continue;
    // The faces around a and around b meet only in f: no corner of both
    // but f's (so the joined vertex's faces form one disc).
    std::vector<int> na = star_of(a), nb = star_of(b), common;
    std::set_intersection(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(common));
    std::vector<int> expected = {a, b, s, t};
    std::sort(expected.begin(), expected.end());
    // The quad itself puts a, b, s and t in both sets. A fifth common corner means that the
    // surfaces around a and b touch elsewhere, and joining them would pinch the mesh there.
    if (common != expected) continue;
    // The faces at a and b other than f: none may hold both ends.
    bool ok = true;
    for (int g : at[static_cast<size_t>(a)])
      ok = ok && (g == fi || std::find(faces[static_cast<size_t>(g)].begin(), faces[static_cast<size_t>(g)].end(), b) ==
                                 faces[static_cast<size_t>(g)].end());
    if (!ok) continue;
    const CrossVec mid = lerp(pos[static_cast<size_t>(a)], pos[static_cast<size_t>(b)], 0.5);
    // Starting from the midpoint leaves it in place if the search finds no triangle.
    CrossVec to = mid;
    surface.closest(mid, std::max(d0, d1), to);
    pos[static_cast<size_t>(a)] = to;
    // b's other faces now refer to a and join a's list. Keeping the lists right here lets the
    // later corner counts and star tests see the mesh as it has become.
    for (int g : at[static_cast<size_t>(b)]) {
      if (g == fi) continue;
      for (int& c : faces[static_cast<size_t>(g)])
        if (c == b) c = a;
      at[static_cast<size_t>(a)].push_back(g);
    }
    for (int w : {a, s, t}) {
      std::vector<int>& fw = at[static_cast<size_t>(w)];
      fw.erase(std::remove(fw.begin(), fw.end(), fi), fw.end());
    }
    at[static_cast<size_t>(b)].clear();
    // All faces at the joined vertex have changed shape and are not considered again in this call.
    for (int g : at[static_cast<size_t>(a)]) touched[static_cast<size_t>(g)] = 1;
    face_gone[f] = 1;
    vertex_gone[static_cast<size_t>(b)] = 1;
    ++collapsed;
  }
  if (collapsed == 0) return 0;
  std::vector<int> index(nv, -1);
  std::vector<CrossVec> kept;
  for (size_t v = 0; v < nv; ++v)
    if (!vertex_gone[v]) index[v] = static_cast<int>(kept.size()), kept.push_back(pos[v]);
  std::vector<CrossFace> out;
  for (size_t f = 0; f < nf; ++f) {
    if (face_gone[f]) continue;
    CrossFace g = faces[f];
    for (int& c : g) c = index[static_cast<size_t>(c)];
    out.push_back(g);
  }
  pos.swap(kept);
  faces.swap(out);
  return collapsed;
}

// Takes pairs of crossing quads that share an edge and turns that edge within the hexagon the two
// cover, if this leaves fewer crossings without adding folds. Vertices do not move and the number
// of faces stays the same. Returns the number of edges turned.
size_t rotate_folded_edges(const std::vector<CrossVec>& pos, std::vector<CrossFace>& faces,
                           const std::vector<std::pair<int, int>>& pairs) {
  using namespace crossing_detail;
  const size_t nv = pos.size(), nf = faces.size();
  std::vector<std::vector<int>> at;
  std::vector<char> quad;
  quads_at_vertices(nv, faces, at, quad);
  std::vector<Box> boxes(nf);
  for (size_t f = 0; f < nf; ++f) boxes[f] = face_box(pos, faces[f], 0);
  BoxGrid grid;
  grid.build(boxes, 2 * mean_face_size(pos, faces));
  std::vector<char> done(nf, 0);
  std::vector<size_t> near;
  FaceTests ta, tb;
  // Crossing pairs with f or g (the pair f, g once).
  auto crossings_at = [&](size_t f, size_t g) {
    size_t count = 0;
    Box hull = face_box(pos, faces[f], 0);
    const Box bg = face_box(pos, faces[g], 0);
    for (size_t c = 0; c < 3; ++c) hull.lo[c] = std::min(hull.lo[c], bg.lo[c]), hull.hi[c] = std::max(hull.hi[c], bg.hi[c]);
    // One query covers both quads. Turning the edge keeps the same six corners, so this joint box
    // is the same for each try, and the grid still finds all faces near it although it holds the
    // boxes from before.
    grid.query(hull, near);
    for (size_t h : {f, g}) {
      face_tests(pos, faces, h, true, ta);
      if (face_crosses_itself(ta)) ++count;
      const Box hb = face_box(pos, faces[h], 0);
      for (size_t o : near) {
        // The pair f, g would come up from both sides, so it is skipped when seen from g.
        if (o == h || (h == g && o == f)) continue;
        if (!boxes_touch(hb, face_box(pos, faces[o], 0))) continue;
        face_tests(pos, faces, o, true, tb);
        if (faces_cross(ta, tb)) ++count;
      }
    }
    return count;
  };
  // Tells whether some face already runs along a-b in either direction; a diagonal of a face does
  // not count.
  auto has_edge = [&](int a, int b) {
    for (int h : at[static_cast<size_t>(a)]) {
      const CrossFace& q = faces[static_cast<size_t>(h)];
      for (int k = 0; k < 4; ++k)
        if (q[static_cast<size_t>(k)] == a && (q[static_cast<size_t>((k + 1) % 4)] == b || q[static_cast<size_t>((k + 3) % 4)] == b))
          return true;
    }
    return false;
  };
  size_t rotated = 0;
  for (const auto& pr : pairs) {
    const size_t f = static_cast<size_t>(pr.first), g = static_cast<size_t>(pr.second);
    if (f == g || f >= nf || g >= nf || !quad[f] || !quad[g] || done[f] || done[g]) continue;
    // The shared edge, as f runs it: f = (a, b, c, d) with g = (b, a, e, h).
    CrossFace p = faces[f], q = faces[g];
    // The shared edge is looked for in opposite directions, as two neighbours wound alike run it.
    // After turning, both lists start at that edge, which the steps below rely on.
    bool shared = false;
    for (int k = 0; k < 4 && !shared; ++k) {
      const int a = p[static_cast<size_t>(k)], b = p[static_cast<size_t>((k + 1) % 4)];
      for (int j = 0; j < 4; ++j)
        if (q[static_cast<size_t>(j)] == b && q[static_cast<size_t>((j + 1) % 4)] == a) {
          std::rotate(p.begin(), p.begin() + k, p.end());
          std::rotate(q.begin(), q.begin() + j, q.end());
          shared = true;
          break;
        }
    }
    if (!shared) continue;
    auto outside = [nv](int v) { return v < 0 || static_cast<size_t>(v) >= nv; };
    if (std::any_of(p.begin(), p.end(), outside) || std::any_of(q.begin(), q.end(), outside)) continue;
    // Shares no other corner.
    if (p[2] == q[2] || p[2] == q[3] || p[3] == q[2] || p[3] == q[3]) continue;
    const int a = p[0], b = p[1];
    // The ends of the old edge each lose a face. Four or more beforehand leaves them at least
    // three.
    if (at[static_cast<size_t>(a)].size() < 4 || at[static_cast<size_t>(b)].size() < 4) continue;
    // The hexagon the two quads cover, in their order: b, p2, p3, a, q2, q3.
    const int hex[6] = {b, p[2], p[3], a, q[2], q[3]};
    const size_t before = crossings_at(f, g);
    const CrossFace was_f = faces[f], was_g = faces[g];
    std::vector<size_t> near_hex;  // faces at the hexagon, for folds
    for (int v : hex)
      for (int h : at[static_cast<size_t>(v)]) near_hex.push_back(static_cast<size_t>(h));
    std::sort(near_hex.begin(), near_hex.end());
    near_hex.erase(std::unique(near_hex.begin(), near_hex.end()), near_hex.end());
    // Counted over all faces at the six corners, with lists from before the turn. f and g are in
    // the set under either shape, so the counts before and after can be compared.
    const size_t folds = folds_among(pos, faces, near_hex);
    size_t best = before;
    CrossFace best_f = was_f, best_g = was_g;
    for (int s : {1, 2}) {  // the new edge joins hex[s] and hex[s + 3]
      // An edge that exists elsewhere would get further faces if it were added here.
      if (has_edge(hex[s], hex[s + 3])) continue;
      // The old edge joins hex[0] and hex[3]. For s = 2 the new one joins 2 and 5, and the quads
      // are 2, 3, 4, 5 and 5, 0, 1, 2; both follow the hexagon's direction, so the winding is
      // kept.
      faces[f] = {hex[s], hex[s + 1], hex[s + 2], hex[s + 3]};
      faces[g] = {hex[s + 3], hex[(s + 4) % 6], hex[(s + 5) % 6], hex[s]};
      const size_t after = crossings_at(f, g);
      if (after < best && folds_among(pos, faces, near_hex) <= folds) best = after, best_f = faces[f], best_g = faces[g];
      // The old faces go back after each try, so the second does not build on the first. The
      // better one is put in afterwards.
      faces[f] = was_f;
      faces[g] = was_g;
    }
    if (best >= before) continue;
    faces[f] = best_f;
    faces[g] = best_g;
    // Face lists and boxes again (a and b lose a face, the new edge's ends
    // gain one).
    quads_at_vertices(nv, faces, at, quad);
    boxes[f] = face_box(pos, faces[f], 0);
    boxes[g] = face_box(pos, faces[g], 0);
    // The two boxes have changed, and later pairs are tested against this grid.
    grid.build(boxes, 2 * mean_face_size(pos, faces));
    done[f] = done[g] = 1;
    ++rotated;
  }
  return rotated;
}

// The mean length of face sides, taken over distinct corners. A side shared by two faces counts
// twice. With no sides, or when all have no length, it returns 1 so that callers can divide by it
// or use it as a step.
double mean_face_edge(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces) {
  double sum = 0;
  size_t n = 0;
  for (const CrossFace& f : faces) {
    int c[4];
    const int k = crossing_detail::face_corners(f, c);
    for (int i = 0; i < k; ++i)
      sum += crossing_detail::norm(crossing_detail::sub(pos[static_cast<size_t>(c[i])], pos[static_cast<size_t>(c[(i + 1) % k])])), ++n;
  }
  return n && sum > 0 ? sum / static_cast<double>(n) : 1.0;
}

// Counts the vertices used by faces that lie farther than one mean edge length from the surface.
// With inner_only, all corners of faces along an open border are left out. An empty mesh or an
// empty surface gives 0.
size_t vertices_off_surface(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                            const std::vector<CrossVec>& points,
                            const std::vector<std::array<int, 3>>& triangles, bool inner_only) {
  if (faces.empty() || triangles.empty()) return 0;
  std::vector<char> used(pos.size(), 0);
  for (const CrossFace& f : faces)
    for (int v : f) used[static_cast<size_t>(v)] = 1;
  const double edge = mean_face_edge(pos, faces);
  if (!(edge > 0)) return 0;
  if (inner_only) {
    std::map<std::pair<int, int>, int> sides;
    auto each_edge = [&faces](auto&& visit) {
      for (size_t f = 0; f < faces.size(); ++f)
        for (size_t k = 0; k < 4; ++k) {
          const int a = faces[f][k], b = faces[f][(k + 1) % 4];
          // A repeated corner makes a side of no length, which is skipped and does not count as a
          // border. The smaller index comes first, so both faces at an edge add to the same entry.
          if (a != b) visit(f, std::minmax(a, b));
        }
    };
    // Edges have to be counted over all faces before any can be judged, hence two walks. An edge
    // with a count of 1 has a face on one side only and is a border.
    each_edge([&](size_t, std::pair<int, int> e) { ++sides[e]; });
    std::vector<char> at_border(faces.size(), 0);
    each_edge([&](size_t f, std::pair<int, int> e) { at_border[f] |= sides[e] == 1 ? 1 : 0; });
    // The whole face is left out, so its corners away from the border go too, even if inner faces
    // use them as well.
    for (size_t f = 0; f < faces.size(); ++f)
      if (at_border[f])
        for (int v : faces[f]) used[static_cast<size_t>(v)] = 0;
  }
  crossing_detail::SurfaceTriangles surface(points, triangles, edge);
  size_t off = 0;
  CrossVec q;
  // closest gives a huge value when no triangle is near, so a vertex far out is counted as well.
  for (size_t v = 0; v < pos.size(); ++v)
    if (used[v] && surface.closest(pos[v], edge, q) > edge * edge) ++off;
  return off;
}

// Marks with 1 the points within tolerance of at least one segment. cell only sets the size of the
// search grid.
std::vector<char> points_on_segments(const std::vector<CrossVec>& points,
                                     const std::vector<std::pair<CrossVec, CrossVec>>& segments,
                                     double tolerance, double cell) {
  using namespace crossing_detail;
  std::vector<char> on(points.size(), 0);
  if (segments.empty()) return on;
  std::vector<Box> boxes(segments.size());
  for (size_t i = 0; i < segments.size(); ++i)
    for (size_t k = 0; k < 3; ++k) {
      // With the tolerance built into the boxes, looking up the bare point finds every segment it
      // could be close enough to.
      boxes[i].lo[k] = std::min(segments[i].first[k], segments[i].second[k]) - tolerance;
      boxes[i].hi[k] = std::max(segments[i].first[k], segments[i].second[k]) + tolerance;
    }
  BoxGrid grid;
  grid.build(boxes, cell);
  std::vector<size_t> near;
  for (size_t v = 0; v < points.size(); ++v) {
    grid.query({points[v], points[v]}, near);
    for (size_t i : near) {
      const CrossVec& a = segments[i].first;
      const CrossVec d = sub(segments[i].second, a);
      const double dd = dot(d, d);
      // t is the place of the nearest point along the segment, held between its ends: a point
      // beyond the second end gets 1. A segment of no length is treated as its first point.
      const double t = dd > 0 ? std::clamp(dot(sub(points[v], a), d) / dd, 0.0, 1.0) : 0.0;
      if (norm(sub(points[v], add(a, mul(d, t)))) <= tolerance) {
        on[v] = 1;
        break;
      }
    }
  }
  return on;
}

// Runs resolve_crossing_faces for up to 8 rounds, with the mesh's own mean side length as the
// limit on moves.
size_t untangle_faces(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                      const std::vector<CrossVec>& surface_vertices,
                      const std::vector<std::array<int, 3>>& surface_triangles,
                      bool diagonals, std::vector<std::pair<int, int>>* left,
                      crossing_detail::SurfaceSearch* search) {
  return resolve_crossing_faces(pos, faces, surface_vertices, surface_triangles, mean_face_edge(pos, faces), 8,
                                diagonals, left, search);
}

namespace crossing_detail {

// Looks for a place for v from which the faces around it are unfolded. It flattens the ring of
// faces onto a plane through v, cuts away from a large square all that lies on the wrong side of
// the ring's edges, and takes the centre of what is left. False means that no such area remains.
// out lies on the plane, so callers still have to bring it to the surface.
bool kernel_place(const std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                  const std::vector<int>& faces_at_v, int v, double sign, CrossVec& out) {
  const CrossVec& o = pos[static_cast<size_t>(v)];
  CrossVec n{0, 0, 0};
  double reach = 0;
  for (int fi : faces_at_v) {
    int c[4];
    const int k = face_corners(faces[static_cast<size_t>(fi)], c);
    if (k < 3) continue;
    const CrossVec& p0 = pos[static_cast<size_t>(c[0])];
    // The normals are added unscaled, so large faces weigh more. Strongly folded faces can tip the
    // sum the wrong way, which is why callers may try both signs.
    n = add(n, k == 4 ? cross(sub(pos[static_cast<size_t>(c[2])], p0), sub(pos[static_cast<size_t>(c[3])], pos[static_cast<size_t>(c[1])]))
                      : cross(sub(pos[static_cast<size_t>(c[1])], p0), sub(pos[static_cast<size_t>(c[2])], p0)));
    for (int j = 0; j < k; ++j) reach = std::max(reach, norm(sub(pos[static_cast<size_t>(c[j])], o)));
  }
  const double nn = norm(n);
  if (!(nn > 0) || !(reach > 0) || !std::isfinite(nn + reach)) return false;
  // A sign of -1 turns the plane over, which swaps left and right in the cuts below.
  n = mul(n, sign / nn);
  // A basis of the plane, v at the origin.
  const CrossVec axis = std::abs(n[0]) < 0.6 ? CrossVec{1, 0, 0} : CrossVec{0, 1, 0};
  CrossVec u = cross(n, axis);
  u = mul(u, 1 / norm(u));
  // u, w and n form a right-handed basis, so "left" in the plane agrees with a counterclockwise
  // winding seen along n.
  const CrossVec w = cross(n, u);
  auto flat = [&](int i) {
    const CrossVec d = sub(pos[static_cast<size_t>(i)], o);
    return std::array<double, 2>{dot(d, u), dot(d, w)};
  };
  // The square reaches twice as far as the farthest ring corner. It gives the cuts a closed
  // polygon to start from, even when the ring's edges alone would leave it open.
  std::vector<std::array<double, 2>> poly = {{-2 * reach, -2 * reach}, {2 * reach, -2 * reach}, {2 * reach, 2 * reach},
                                             {-2 * reach, 2 * reach}};
  std::vector<std::array<double, 2>> next;
  // Keeps the part of the polygon left of a -> b.
  auto clip = [&](const std::array<double, 2>& a, const std::array<double, 2>& b) {
    next.clear();
    const size_t m = poly.size();
    for (size_t i = 0; i < m; ++i) {
      const auto& p = poly[i];
      const auto& q = poly[(i + 1) % m];
      const double sp = orient2(a.data(), b.data(), p.data()), sq = orient2(a.data(), b.data(), q.data());
      // Corners on the line are kept. A new corner is added where a side changes strictly from one
      // side to the other: values of 2 and -2 put it halfway, at t = 0.5.
      if (sp >= 0) next.push_back(p);
      if ((sp > 0 && sq < 0) || (sp < 0 && sq > 0)) {
        const double t = sp / (sp - sq);
        next.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
      }
    }
    poly.swap(next);
  };
  for (int fi : faces_at_v) {
    int c[4];
    const int k = face_corners(faces[static_cast<size_t>(fi)], c);
    int at = -1;
    for (int j = 0; j < k; ++j)
      if (c[j] == v) at = j;
    if (k < 3 || at < 0) continue;
    bool inside = true;
    for (int j = 0; j < k; ++j) inside = inside && c[j] >= 0 && static_cast<size_t>(c[j]) < pos.size();
    if (!inside) continue;
    // Seen from v, the face continues with a, b and, for a quad, d. Left of a-b is the side on
    // which v keeps the face's winding.
    const auto a = flat(c[(at + 1) % k]), b = flat(c[(at + 2) % k]);
    clip(a, b);
    if (k == 4) {
      const auto d = flat(c[(at + 3) % k]);
      // A quad needs two more cuts: left of its other far side b-d, and left of the diagonal a-d,
      // so that its corner at v does not turn inward.
      clip(b, d);
      clip(a, d);
    }
    if (poly.size() < 3) return false;
  }
  double area = 0, cx = 0, cy = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const auto& p = poly[i];
    const auto& q = poly[(i + 1) % poly.size()];
    // The usual shoelace sum: area ends up as twice the polygon's area, so dividing by 3 * area
    // gives the centroid.
    const double x = p[0] * q[1] - q[0] * p[1];
    area += x, cx += (p[0] + q[0]) * x, cy += (p[1] + q[1]) * x;
  }
  // Asks for an area of at least 1e-6 of the squared reach, as a sliver would leave v almost on an
  // edge. The negation also turns away values that are not numbers.
  if (!(area > 2e-6 * reach * reach)) return false;
  cx /= 3 * area, cy /= 3 * area;
  out = add(o, add(mul(u, cx), mul(w, cy)));
  return std::isfinite(out[0] + out[1] + out[2]);
}

}  // namespace crossing_detail

// Removes folds by moving vertices to the kernel places of their rings, first one at a time and
// then the corners of a pair together. A move must lower the crossings around it, add no folds,
// keep edges from collapsing and keep the surface covered. Vertices set in fixed stay. If found is
// given, it must list the crossing pairs of pos as it stands.
size_t move_folds_into_kernels(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                               const std::vector<CrossVec>& surface_vertices,
                               const std::vector<std::array<int, 3>>& surface_triangles, double edge,
                               int rounds, std::vector<std::pair<int, int>>* left,
                               const std::vector<std::pair<int, int>>* found,
                               const std::vector<char>* fixed,
                               crossing_detail::SurfaceSearch* search) {
  using namespace crossing_detail;
  // found is copied before anything is written, so a caller may pass one list as both found and
  // left, as relocate_crossing_vertices does.
  std::vector<std::pair<int, int>> pairs = found ? *found : find_crossing_faces(pos, faces);
  if (pairs.empty() || !(edge > 0) || !std::isfinite(edge)) {
    if (left) *left = pairs;
    return pairs.size();
  }
  std::vector<std::vector<int>> vertex_faces, neighbours;
  vertex_rings(pos.size(), faces, vertex_faces, neighbours);
  // Vertices beyond the end of fixed count as free.
  auto held = [fixed](size_t v) { return fixed && v < fixed->size() && (*fixed)[v]; };
  std::vector<CrossVec> searched = pos;
  std::optional<SurfaceTriangles> own_surface;
  SurfaceTriangles& surface =
      search ? search->triangles(edge) : own_surface.emplace(surface_vertices, surface_triangles, edge);
  std::optional<BoxGrid> own_points;
  const BoxGrid& points = search ? search->points(edge) : own_points.emplace(point_grid(surface_vertices, edge));
  auto project = [&](const CrossVec& p, CrossVec& out) { return surface.closest(p, edge, out) <= edge * edge; };
  const double reach = 2 * edge;
  // A vertex may cross a wide fold to reach its kernel: up to 4 `edge`.
  const double farthest = 4 * edge;
  // Taken once for the whole call and not per round, since the grid is built once and the limit of
  // `farthest` has to hold against the same places.
  const std::vector<CrossVec> start = pos;
  std::vector<Box> boxes(faces.size());
  for (size_t f = 0; f < faces.size(); ++f) boxes[f] = face_box(pos, faces[f], farthest);
  BoxGrid grid;  // valid while every vertex stays within `farthest` of `start`
  grid.build(boxes, 2 * mean_face_size(pos, faces) + 2 * farthest);
  std::vector<size_t> candidates, near_faces, near_points;
  FaceTests ta, tb;
  // A bound on the face pair tests, as in relocate_crossing_vertices.
  const size_t budget = 200 * faces.size() + 100000;
  size_t work = 0;
  // Crossing pairs with a face among `around` (sorted), each pair once.
  auto crossings_around = [&](const std::vector<size_t>& around) {
    auto in_list = [&](size_t g) { return std::binary_search(around.begin(), around.end(), g); };
    return crossings_with(pos, faces, true, grid, around, in_list, std::numeric_limits<size_t>::max(), candidates,
                          ta, tb, work);
  };
  auto distance_to = [&](const CrossVec& p) { return distance_to_faces(pos, faces, grid, p, reach, near_faces); };
  auto coverage_of = [&](const std::vector<size_t>& group) {
    std::vector<Covered> list = points_near(points, pos, group, reach, near_points);
    for (Covered& c : list) c.distance = distance_to(surface_vertices[c.point]);
    return list;
  };
  auto coverage_kept = [&](const std::vector<Covered>& list) {
    for (const Covered& c : list)
      if (distance_to(surface_vertices[c.point]) > std::max(c.distance, edge) * (1 + 1e-9)) return false;
    return true;
  };
  // No edge at a moved vertex shorter than 0.1 `edge` unless it was so.
  auto edges_kept = [&](const std::vector<size_t>& group, const std::vector<CrossVec>& old) {
    for (size_t i = 0; i < group.size(); ++i)
      for (int w : neighbours[group[i]]) {
        const double now = norm(sub(pos[group[i]], pos[static_cast<size_t>(w)]));
        if (now < 0.1 * edge && now < norm(sub(old[i], start[static_cast<size_t>(w)])) * 0.999) return false;
      }
    return true;
  };
  // v's kernel place on the surface (the side that gives one), or false.
  auto kernel_on_surface = [&](size_t v, CrossVec& out) {
    // Both sides of the plane are tried, because the faces' summed normal may point the wrong way
    // when many are folded. The first place that projects to the surface within the limit wins.
    for (double sign : {1.0, -1.0}) {
      CrossVec k;
      if (kernel_place(pos, faces, vertex_faces[v], static_cast<int>(v), sign, k) && project(k, out) &&
          norm(sub(out, start[v])) <= farthest)
        return true;
    }
    return false;
  };
  for (int round = 0; round < rounds && !pairs.empty() && work <= budget; ++round) {
    // One vertex at a time.
    for (size_t v : corners_with_rings(faces, neighbours, pairs, std::min(round, 1))) {
      if (work > budget) break;
      if (neighbours[v].empty() || held(v)) continue;
      const std::vector<size_t> one{v}, around = faces_at(vertex_faces, one);
      const size_t before = crossings_around(around);
      if (before == 0) continue;
      const CrossVec old = pos[v];
      CrossVec to;
      if (!kernel_on_surface(v, to)) continue;
      const std::vector<Covered> covered = coverage_of(one);
      std::vector<size_t> ring = {v};
      for (int w : neighbours[v]) ring.push_back(static_cast<size_t>(w));
      // Folds are counted over the faces of v and of its neighbours, so a fold pushed on to the
      // next ring of faces is noticed too.
      const std::vector<size_t> near = faces_at(vertex_faces, ring);
      const size_t folds = folds_among(pos, faces, near);
      for (double step : {1.0, 0.5}) {
        if (step == 1.0)
          pos[v] = to;
        else if (!project(lerp(old, to, step), pos[v]) || norm(sub(pos[v], start[v])) > farthest)
          continue;
        if (edges_kept(one, {old}) && folds_among(pos, faces, near) <= folds && crossings_around(around) < before &&
            coverage_kept(covered))
          break;
        pos[v] = old;
      }
    }
    update_crossing_faces(pos, faces, true, vertex_faces, searched, pairs);
    // The corners of each pair still crossing, with a ring, together.
    const std::vector<std::pair<int, int>> now = pairs;
    for (const auto& pr : now) {
      if (work > budget) break;
      std::vector<size_t> group = corners_with_rings(faces, neighbours, {pr}, 1);
      // Held vertices are dropped before the faces around the group are gathered. The smaller
      // group stays sorted.
      group.erase(std::remove_if(group.begin(), group.end(), held), group.end());
      if (group.empty()) continue;
      const std::vector<size_t> around = faces_at(vertex_faces, group);
      const size_t before = crossings_around(around);
      if (before == 0) continue;
      std::vector<CrossVec> old(group.size());
      for (size_t i = 0; i < group.size(); ++i) old[i] = pos[group[i]];
      const std::vector<Covered> covered = coverage_of(group);
      const size_t folds = folds_among(pos, faces, around);
      for (int sweeps : {1, 2, 4}) {
        // Each vertex is placed at once and the next one sees it there, unlike the smoothing in
        // resolve_crossing_faces. A vertex without a kernel place stays put, and a later sweep may
        // find one after its neighbours have moved.
        for (int s = 0; s < sweeps; ++s)
          for (size_t v : group) {
            CrossVec to;
            if (kernel_on_surface(v, to)) pos[v] = to;
          }
        if (edges_kept(group, old) && folds_among(pos, faces, around) <= folds && crossings_around(around) < before &&
            coverage_kept(covered))
          break;
        for (size_t i = 0; i < group.size(); ++i) pos[group[i]] = old[i];
      }
    }
    update_crossing_faces(pos, faces, true, vertex_faces, searched, pairs);
  }
  if (left) *left = pairs;
  return pairs.size();
}

// Looks for better places for the vertices of crossing faces by trying many: nearby surface
// vertices, points halfway to them and points toward the neighbours' mean. Corners of pairs that
// remain are then moved together, and what is still left goes to move_folds_into_kernels. Returns
// the number of pairs left; vertices set in fixed do not move.
size_t relocate_crossing_vertices(std::vector<CrossVec>& pos, const std::vector<CrossFace>& faces,
                                  const std::vector<CrossVec>& surface_vertices,
                                  const std::vector<std::array<int, 3>>& surface_triangles, double edge,
                                  int rounds, std::vector<std::pair<int, int>>* left,
                                  const std::vector<std::pair<int, int>>* found,
                                  const std::vector<char>* fixed,
                                  crossing_detail::SurfaceSearch* search) {
  using namespace crossing_detail;
  std::vector<std::pair<int, int>> pairs = found ? *found : find_crossing_faces(pos, faces);
  if (pairs.empty() || !(edge > 0) || !std::isfinite(edge)) {
    if (left) *left = pairs;
    return pairs.size();
  }
  const size_t nv = pos.size();
  std::vector<std::vector<int>> vertex_faces, neighbours;
  vertex_rings(nv, faces, vertex_faces, neighbours);
  auto held = [fixed](size_t v) { return fixed && v < fixed->size() && (*fixed)[v]; };
  std::vector<CrossVec> searched = pos;  // where the vertices stood when `pairs` was found
  std::optional<SurfaceTriangles> own_surface;
  SurfaceTriangles& surface =
      search ? search->triangles(edge) : own_surface.emplace(surface_vertices, surface_triangles, edge);
  std::optional<BoxGrid> own_points;
  const BoxGrid& points = search ? search->points(edge) : own_points.emplace(point_grid(surface_vertices, edge));
  auto project = [&](const CrossVec& p, CrossVec& out) { return surface.closest(p, edge, out) <= edge * edge; };
  const double reach = 2 * edge;
  std::vector<size_t> near_faces, near_points, candidates;
  // A bound on the face pair tests, so that a badly tangled mesh costs at
  // most a few hundred tests per face.
  const size_t budget = 200 * faces.size() + 100000;
  size_t work = 0;
  BoxGrid grid;
  std::vector<CrossVec> grid_at;  // where the vertices stood when the grid was built
  for (int round = 0; round < rounds && !pairs.empty() && work <= budget; ++round) {
    // Face boxes grown by the largest move, so the grid stays valid while
    // vertices move within `edge` of where the round began; built again
    // only when a vertex moved.
    if (round == 0 || std::memcmp(grid_at.data(), pos.data(), pos.size() * sizeof(CrossVec)) != 0) {
      std::vector<Box> boxes(faces.size());
      for (size_t f = 0; f < faces.size(); ++f) boxes[f] = face_box(pos, faces[f], edge);
      grid.build(boxes, 2 * mean_face_size(pos, faces) + 2 * edge);
      // Remembering the positions lets the next round see whether anything moved and keep the grid
      // if not. When nothing moved, the boxes in it are still centred on the right places.
      grid_at = pos;
    }
    const std::vector<CrossVec> start = pos;
    // Crossing pairs among the faces at v and with their neighbours; the
    // count stops at `cap` (a place with that many is not kept anyway).
    // Faces whose boxes do not touch cannot cross: skipped before the test.
    FaceTests ta, tb;
    auto crossings_at = [&](size_t v, size_t cap) {
      const std::vector<int>& at = vertex_faces[v];
      auto in_list = [&](size_t g) { return std::find(at.begin(), at.end(), static_cast<int>(g)) != at.end(); };
      return crossings_with(pos, faces, true, grid, at, in_list, cap, candidates, ta, tb, work);
    };
    auto distance_to = [&](const CrossVec& p) { return distance_to_faces(pos, faces, grid, p, reach, near_faces); };
    // Rounds 0, 1 and later take in no, one and two rings of neighbours, so clean vertices near a
    // tangle join in if its own corners were not enough.
    const std::vector<size_t> movers = corners_with_rings(faces, neighbours, pairs, std::min(round, 2));
    for (size_t v : movers) {
      if (work > budget) break;
      if (neighbours[v].empty() || held(v)) continue;
      const size_t before = crossings_at(v, std::numeric_limits<size_t>::max());
      if (before == 0) continue;
      const CrossVec old = pos[v];
      // Places to try.
      std::vector<CrossVec> tries;
      points.query({sub(old, {edge, edge, edge}), add(old, {edge, edge, edge})}, near_points);
      // At most 48 surface vertices are tried: 100 nearby give a step of (100 + 47) / 48 = 3,
      // which leaves 34.
      const size_t stride = std::max<size_t>((near_points.size() + 47) / 48, 1);
      for (size_t i = 0; i < near_points.size(); i += stride) {
        const CrossVec& p = surface_vertices[near_points[i]];
        tries.push_back(p);
        CrossVec half;
        if (project(lerp(old, p, 0.5), half)) tries.push_back(half);
      }
      CrossVec mean{0, 0, 0};
      for (int w : neighbours[v]) mean = add(mean, pos[static_cast<size_t>(w)]);
      mean = mul(mean, 1.0 / static_cast<double>(neighbours[v].size()));
      for (double step : {1.0, 0.5}) {
        CrossVec to;
        if (project(lerp(old, mean, step), to)) tries.push_back(to);
      }
      // Surface vertices near v whose distance to the faces must not grow
      // past `edge`, measured with v where it stands when a place is first
      // worth it.
      std::vector<Covered> covered;
      bool measured = false;
      // Measures the distances to compare with, but only when some place beats the start, as most
      // vertices never need them. v is put back to its old place for the measuring and then
      // returned to the one being tried.
      auto measure = [&]() {
        const CrossVec at = pos[v];
        pos[v] = old;
        covered = points_near(points, pos, {v}, reach, near_points);
        for (Covered& c : covered) c.distance = distance_to(surface_vertices[c.point]);
        pos[v] = at;
        measured = true;
      };
      size_t best = before;
      CrossVec best_at = old;
      double best_move = 0;
      for (const CrossVec& to : tries) {
        const double move = norm(sub(to, start[v]));
        if (move > edge) continue;
        bool ok = true;
        for (int w : neighbours[v]) {
          const double now = norm(sub(to, pos[static_cast<size_t>(w)]));
          if (now < 0.1 * edge && now < norm(sub(old, pos[static_cast<size_t>(w)]))) ok = false;
        }
        if (!ok) continue;
        pos[v] = to;
        // The count may stop one above the best so far. That is enough to tell fewer, equal and
        // more apart, and equal still matters for the tie below.
        const size_t after = crossings_at(v, best + 1);
        // Fewer crossings win. Among places that tie, the shorter move wins, but only if they also
        // beat the starting count, so v does not wander for no gain.
        if (after < best || (after == best && after < before && move < best_move)) {
          if (!measured) measure();
          bool kept = true;
          for (const Covered& c : covered)
            if (distance_to(surface_vertices[c.point]) > std::max(c.distance, edge) * (1 + 1e-9)) {
              kept = false;
              break;
            }
          if (kept) best = after, best_at = to, best_move = move;
        }
        // Every try is undone, so all are compared from the same start. The line after the loop
        // puts v at the best place, or back where it was if none passed.
        pos[v] = old;
      }
      pos[v] = best_at;
    }
    // Then the corners of each pair still crossing (with rings of
    // neighbours in later rounds) together: onto their closest surface
    // points, or pulled toward their one-ring's mean by 1/4, 1/2 or all of
    // the way and projected.
    update_crossing_faces(pos, faces, true, vertex_faces, searched, pairs);
    for (const auto& pr : pairs) {
      if (work > budget) break;
      // Rings grow with the rounds: none in round 0, one in rounds 1 and 2, two in rounds 3 and 4.
      std::vector<size_t> group = corners_with_rings(faces, neighbours, {pr}, (round + 1) / 2);
      group.erase(std::remove_if(group.begin(), group.end(), held), group.end());
      if (group.empty()) continue;
      const std::vector<size_t> around = faces_at(vertex_faces, group);
      // As crossings_at, for the faces at the group.
      auto crossings_around = [&](size_t cap) {
        auto in_list = [&](size_t g) { return std::binary_search(around.begin(), around.end(), g); };
        return crossings_with(pos, faces, true, grid, around, in_list, cap, candidates, ta, tb, work);
      };
      const size_t before = crossings_around(std::numeric_limits<size_t>::max());
      if (before == 0) continue;
      std::vector<CrossVec> old(group.size());
      for (size_t i = 0; i < group.size(); ++i) old[i] = pos[group[i]];
      std::vector<Covered> covered = points_near(points, pos, group, reach, near_points);
      for (Covered& c : covered) c.distance = distance_to(surface_vertices[c.point]);
      // A pull of 0 only brings the corners onto the surface and is tried first, as the smallest
      // change. The larger pulls also start from the old places.
      for (double pull : {0.0, 0.25, 0.5, 1.0}) {
        std::vector<CrossVec> next(group.size());
        bool ok = true;
        for (size_t i = 0; i < group.size() && ok; ++i) {
          CrossVec mean{0, 0, 0};
          for (int w : neighbours[group[i]]) mean = add(mean, pos[static_cast<size_t>(w)]);
          mean = mul(mean, 1.0 / static_cast<double>(std::max<size_t>(neighbours[group[i]].size(), 1)));
          ok = project(lerp(old[i], mean, pull), next[i]) && norm(sub(next[i], start[group[i]])) <= edge;
        }
        // pos has not been written yet at this point, so there is nothing to put back.
        if (!ok) continue;
        for (size_t i = 0; i < group.size(); ++i) pos[group[i]] = next[i];
        for (size_t i = 0; i < group.size() && ok; ++i)
          for (int w : neighbours[group[i]]) {
            const double now = norm(sub(pos[group[i]], pos[static_cast<size_t>(w)]));
            if (now < 0.1 * edge && now < norm(sub(old[i], start[static_cast<size_t>(w)])) * 0.999) ok = false;
          }
        // The count can stop at `before`, since all that matters is whether it is lower.
        if (ok) ok = crossings_around(before) < before;
        for (size_t i = 0; i < covered.size() && ok; ++i)
          ok = distance_to(surface_vertices[covered[i].point]) <= std::max(covered[i].distance, edge) * (1 + 1e-9);
        if (ok) break;
        for (size_t i = 0; i < group.size(); ++i) pos[group[i]] = old[i];
      }
    }
    update_crossing_faces(pos, faces, true, vertex_faces, searched, pairs);
  }
  // Folds onto neighbours left: their corners into the kernels of their rings.
  if (!pairs.empty())
    move_folds_into_kernels(pos, faces, surface_vertices, surface_triangles, edge, 3, &pairs, &pairs, fixed, search);
  // pairs already holds what the fold step left, because that step writes its result back into the
  // same list.
  if (left) *left = pairs;
  return pairs.size();
}

namespace crossing_detail {

// Sorts boxes into cubic cells for quick searches. A hash table leads from a cell's key to its
// number, and the items of all cells lie in one array, with cell_start_ marking where each begins.
// Boxes that are too large go on a separate list instead of into cells. Building again replaces
// the former contents.
void BoxGrid::build(const std::vector<Box>& boxes, double cell) {
  boxes_ = boxes;
  cell_ = cell > 0 && std::isfinite(cell) ? cell : 1.0;
  large_.clear();
  seen_.assign(boxes_.size(), 0);
  stamp_ = 0;
  // The table starts at twice the boxes and doubles whenever it is half full.
  size_t slots = 16;
  // The shift goes with the table size: 16 slots and 60, then one less for each doubling. 100
  // boxes need at least 200 slots and get 256 with a shift of 56. slot_of depends on the two
  // changing together.
  slot_shift_ = 60;
  while (slots < 2 * boxes_.size()) slots *= 2, --slot_shift_;
  // -1 marks an empty slot, so keys must not be negative.
  slot_keys_.assign(slots, -1);
  slot_cells_.assign(slots, 0);
  std::vector<size_t> count;  // items of each cell
  // Doubles the table. Every key has to be placed anew because its slot depends on the table's
  // size; the cell numbers stay the same, so entries collected so far remain valid.
  auto grow = [&] {
    std::vector<long long> keys(2 * slot_keys_.size(), -1);
    std::vector<unsigned> cells(keys.size(), 0);
    slot_keys_.swap(keys);
    slot_cells_.swap(cells);
    --slot_shift_;
    for (size_t s = 0; s < keys.size(); ++s) {
      if (keys[s] < 0) continue;
      size_t t = slot_of(keys[s]);
      while (slot_keys_[t] >= 0) t = (t + 1) & (slot_keys_.size() - 1);
      slot_keys_[t] = keys[s];
      slot_cells_[t] = cells[s];
    }
  };
  // Each (cell, item) as the boxes visit them: the items of a cell come
  // out ascending.
  std::vector<std::pair<unsigned, size_t>> entries;
  entries.reserve(boxes_.size());
  for (size_t i = 0; i < boxes_.size(); ++i) {
    if (too_large(boxes_[i])) {
      large_.push_back(i);
      continue;
    }
    visit(boxes_[i], [&](long long key) {
      // Looks from the key's own slot onward until it finds the key or an empty slot. The number
      // of slots is a power of two, so the mask wraps around at the end.
      size_t s = slot_of(key);
      while (slot_keys_[s] >= 0 && slot_keys_[s] != key) s = (s + 1) & (slot_keys_.size() - 1);
      if (slot_keys_[s] < 0) {
        slot_keys_[s] = key;
        slot_cells_[s] = static_cast<unsigned>(count.size());
        count.push_back(0);
        // Keeping the table at most half full leaves empty slots, without which the search for a
        // new key would not end.
        if (2 * count.size() > slot_keys_.size()) {
          grow();
          // Growing has moved the key, so its slot is looked up again before it is used.
          s = slot_of(key);
          while (slot_keys_[s] != key) s = (s + 1) & (slot_keys_.size() - 1);
        }
      }
      ++count[slot_cells_[s]];
      entries.emplace_back(slot_cells_[s], i);
    });
  }
  // Running totals turn the counts into starting places: counts 2, 1, 3 give 0, 2, 3, 6, and a
  // cell's items end where the next cell's begin.
  cell_start_.assign(count.size() + 1, 0);
  for (size_t c = 0; c < count.size(); ++c) cell_start_[c + 1] = cell_start_[c] + count[c];
  items_.resize(entries.size());
  // The counts are no longer needed and are reused as the next free place of each cell. Filling in
  // entry order keeps the items ascending.
  for (size_t c = 0; c < count.size(); ++c) count[c] = cell_start_[c];
  for (const auto& [c, i] : entries) items_[count[c]++] = i;
}

// Replaces out with the boxes that touch b, in ascending order; the visit itself has no set order.
// The marks and stamp come from the caller, which lets several threads query one grid when each
// brings its own.
void BoxGrid::query(const Box& b, std::vector<size_t>& out, std::vector<unsigned>& seen, unsigned& stamp) const {
  out.clear();
  for_each_touching(b, seen, stamp, [&](size_t i) { out.push_back(i); });
  std::sort(out.begin(), out.end());
}

// Puts the triangles' boxes into a grid. A triangle is passed to face_box as a face with its last
// corner repeated, which leaves the box unchanged.
SurfaceTriangles::SurfaceTriangles(const std::vector<CrossVec>& vertices, const std::vector<std::array<int, 3>>& triangles,
                 double cell)
    : vertices_(vertices), triangles_(triangles) {
  std::vector<Box> boxes(triangles.size());
  for (size_t t = 0; t < triangles.size(); ++t) {
    const auto& tr = triangles[t];
    boxes[t] = face_box(vertices, {tr[0], tr[1], tr[2], tr[2]}, 0);
  }
  grid_.build(boxes, cell);
}

// Writes the surface point nearest to p into out and returns its squared distance. reach only
// chooses which boxes are looked at: the result can be farther away than reach, so callers compare
// it with their own limit. With no box near, out is left as it was and the largest double is
// returned.
double SurfaceTriangles::closest(const CrossVec& p, double reach, CrossVec& out) {
  // The triangles come in no set order: of equally near points the one
  // on the lowest triangle is taken.
  double best = std::numeric_limits<double>::max();
  size_t best_t = 0;
  grid_.for_each_touching({sub(p, {reach, reach, reach}), add(p, {reach, reach, reach})}, [&](size_t t) {
    const auto& tr = triangles_[t];
    const CrossVec q = closest_on_triangle(p, vertices_[static_cast<size_t>(tr[0])],
                                           vertices_[static_cast<size_t>(tr[1])], vertices_[static_cast<size_t>(tr[2])]);
    const double d = dot(sub(q, p), sub(q, p));
    if (d < best || (d == best && t < best_t)) best = d, best_t = t, out = q;
  });
  return best;
}

}  // namespace crossing_detail

}  // namespace remesh_tools
