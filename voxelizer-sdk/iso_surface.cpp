// Iso-surface extraction of a bound surface's field (marching cubes).
//
// The cube's corners and edges follow the usual numbering (corner 0 at the
// minimum, 1..3 counter-clockwise in z = 0, 4..7 above them; edges 0..3 and
// 4..7 around the bottom and top faces, 8..11 upright). The triangles of a
// cube are generated from its sign pattern: on every face the crossing
// edges are joined so that the part below the level lies on one side, and
// a face with two opposite corners below is decided by the mean of its own
// four corners. Neighbouring cubes share their faces' corners and so decide
// alike: the extracted surface has no cracks. Triangles face away from the
// solid (the nodes below the level) at every level.
// The grid runs in 32 fixed slabs in parallel; their triangles are merged in
// slab order through the output's point locator, so the output, vertex
// numbering included, never depends on the thread count.
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "bound_surfaces.h"

namespace {

constexpr int kCornerOffset[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
constexpr int kEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6},
                                     {6, 7}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Faces, corners counter-clockwise seen from outside the cube.
constexpr int kFaceCorners[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                    {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
// The same corners in increasing (z, y, x) order, so that two cubes sharing a
// face sum its values in the same order.
constexpr int kFaceSumOrder[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 4, 5},
                                     {3, 2, 7, 6}, {0, 3, 4, 7}, {1, 2, 5, 6}};
constexpr int kMaxCubeTriangles = 12;

struct CubeCase {
  int8_t count = 0;
  std::array<int8_t, 3 * kMaxCubeTriangles> edges{};
};

int EdgeBetween(int a, int b) {
  for (int e = 0; e < 12; ++e)
    if ((kEdgeCorners[e][0] == a && kEdgeCorners[e][1] == b) || (kEdgeCorners[e][0] == b && kEdgeCorners[e][1] == a))
      return e;
  return -1;
}

// True when the three edges all bound one face of the cube.
bool OnOneFace(int a, int b, int c) {
  for (const auto& face : kFaceCorners) {
    int hits = 0;
    for (int k = 0; k < 4; ++k) {
      const int e = EdgeBetween(face[k], face[(k + 1) % 4]);
      hits += (e == a || e == b || e == c) ? 1 : 0;
    }
    if (hits == 3) return true;
  }
  return false;
}

// Triangles of a sign pattern (bit c: corner c below) with the given face
// decisions (bit f: the centre of face f lies below).
CubeCase MakeCase(int pattern, int faceBelow) {
  int next[12];
  std::fill(next, next + 12, -1);
  for (int f = 0; f < 6; ++f) {
    bool below[4];
    for (int k = 0; k < 4; ++k) below[k] = (pattern >> kFaceCorners[f][k]) & 1;
    int crossings = 0;
    for (int k = 0; k < 4; ++k) crossings += below[k] != below[(k + 1) % 4] ? 1 : 0;
    auto edgeAt = [&](int k) { return EdgeBetween(kFaceCorners[f][k], kFaceCorners[f][(k + 1) % 4]); };
    for (int k = 0; k < 4; ++k) {
      if (!(below[k] && !below[(k + 1) % 4])) continue;  // leaving the part below
      int entry = -1;
      if (crossings == 2) {
        for (int s = 1; s < 4 && entry < 0; ++s) {
          const int q = (k + s) % 4;
          if (!below[q] && below[(q + 1) % 4]) entry = q;
        }
      } else {
        entry = (faceBelow >> f) & 1 ? (k + 1) % 4 : (k + 3) % 4;
      }
      next[edgeAt(k)] = edgeAt(entry);
    }
  }
  CubeCase out;
  bool used[12] = {};
  for (int start = 0; start < 12; ++start) {
    if (next[start] < 0 || used[start]) continue;
    int loop[12];
    int n = 0;
    for (int e = start; !used[e]; e = next[e]) {
      used[e] = true;
      loop[n++] = e;
    }
    // The loop runs with the part below on its left seen from outside; its
    // triangles, reversed, face away from it. A triangle whose corners all
    // lie on one cube face lies in that face, and the neighbour sharing the
    // face may produce it reversed: such triangles are avoided (the fan from
    // the loop's first edge where it has none, else the triangulation with
    // the fewest, which the case table always finds free of them).
    const auto emit = [&](int a, int b, int c) {
      const int base = 3 * out.count++;
      out.edges[base] = static_cast<int8_t>(loop[a]);
      out.edges[base + 1] = static_cast<int8_t>(loop[c]);
      out.edges[base + 2] = static_cast<int8_t>(loop[b]);
    };
    bool fanFlat = false;
    for (int t = 1; t + 1 < n; ++t) fanFlat = fanFlat || OnOneFace(loop[0], loop[t], loop[t + 1]);
    if (!fanFlat) {
      for (int t = 1; t + 1 < n; ++t) emit(0, t, t + 1);
      continue;
    }
    // cost[i][j]: fewest flat triangles of the sub-polygon loop[i..j]; split[i][j] its apex.
    int cost[12][12] = {}, split[12][12] = {};
    for (int len = 2; len < n; ++len)
      for (int i = 0; i + len < n; ++i) {
        const int j = i + len;
        cost[i][j] = 1 << 20;
        for (int k = i + 1; k < j; ++k) {
          const int c = cost[i][k] + cost[k][j] + (OnOneFace(loop[i], loop[k], loop[j]) ? 1 : 0);
          if (c < cost[i][j]) {
            cost[i][j] = c;
            split[i][j] = k;
          }
        }
      }
    int stack[2 * 12], top = 0;
    stack[top++] = 0;
    stack[top++] = n - 1;
    while (top > 0) {
      const int j = stack[--top], i = stack[--top];
      if (j - i < 2) continue;
      const int k = split[i][j];
      emit(i, k, j);
      stack[top++] = i;
      stack[top++] = k;
      stack[top++] = k;
      stack[top++] = j;
    }
  }
  return out;
}

// Faces with two opposite corners below and two above.
int AmbiguousFaces(int pattern) {
  int mask = 0;
  for (int f = 0; f < 6; ++f) {
    const int* c = kFaceCorners[f];
    const bool b0 = (pattern >> c[0]) & 1, b1 = (pattern >> c[1]) & 1, b2 = (pattern >> c[2]) & 1,
               b3 = (pattern >> c[3]) & 1;
    if (b0 == b2 && b1 == b3 && b0 != b1) mask |= 1 << f;
  }
  return mask;
}

struct CaseTable {
  std::vector<CubeCase> cases;  // 256 patterns x 64 face decisions
  int ambiguous[256];
  CaseTable() : cases(256 * 64) {
    for (int p = 0; p < 256; ++p) {
      ambiguous[p] = AmbiguousFaces(p);
      for (int d = 0; d < 64; ++d)
        if ((d & ~ambiguous[p]) == 0) cases[static_cast<std::size_t>(p * 64 + d)] = MakeCase(p, d);
    }
  }
};

const CaseTable& Table() {
  static const CaseTable table;
  return table;
}

// Part of the cube below the level, from the corner values minus the level.
double CubeDensity(const double dm[8], bool atOrBelow) {
  double neg = 0.0, pos = 0.0;
  int n = 0;
  for (int m = 0; m < 8; ++m) {
    if (dm[m] < 0.0 || (atOrBelow && dm[m] == 0.0)) {
      if (dm[m] < 0.0) neg -= dm[m];
      ++n;
    } else {
      pos += dm[m];
    }
  }
  switch (n) {
    case 1: return 0.5 * neg * neg;
    case 2: return 0.25 * neg * neg;
    case 3: case 4: case 5: return pos + neg > 0.0 ? neg / (pos + neg) : 0.5;
    case 6: return 1.0 - 0.25 * pos * pos;
    case 7: return 1.0 - 0.5 * pos * pos;
    default: return 1.0;
  }
}

uint8_t DensityByte(double p) { return p < 0.01 ? 0 : static_cast<uint8_t>(std::min(255.0, std::trunc(p * 127.0 + 128.0))); }

struct SlabLists {
  std::vector<double> points;   // nine per triangle, grid coordinates
  std::vector<double> normals;  // three per triangle
  std::vector<int32_t> tags;
};

bool IsNormalNumber(double x) { return std::isnormal(x); }

}  // namespace

void BoundSurfaces::BuildISOSurface(double L) {
  const int32_t n = nodeCount, slice = grid.slice, nx = grid.nx, ny = grid.ny, nz = grid.nz;
  if (n <= 0 || distances.size() != static_cast<std::size_t>(n) || nx < 2 || ny < 2 || nz < 2) return;
  if (L >= 0) {
    while (true) {
      int32_t r = RemoveNarrowGaps(L, false);
      if (r == 0) break;
      r = RemoveNarrowGaps(L, true);
      if (r <= 0) break;
    }
  }
  double* f = distances.data();
#pragma omp parallel for schedule(static)
  for (int32_t v = slice; v < n - slice; ++v)
    if (std::fabs(f[v] - L) < 0.01) f[v] = L < f[v] ? L + 0.01 : L - 0.01;
  if (output.locator == nullptr) PrepareOutputLocator();
  output.locator->matchTolerance = 1e-5;

  const CaseTable& table = Table();
  uint8_t* state = grid.data;
  const bool density = state != nullptr && grid.densityMode != 0;
  const int32_t cornerNode[8] = {0, 1, nx + 1, nx, slice, slice + 1, slice + nx + 1, slice + nx};
  const double outsideValue = band;
  std::vector<SlabLists> slabs(32);
  const int32_t S = (n - slice) / 32;
#pragma omp parallel for schedule(static)
  for (int s = 0; s < 32; ++s) {
    SlabLists& out = slabs[static_cast<std::size_t>(s)];
    const int32_t begin = slice + s * S, end = std::min(n - slice, slice + (s + 1) * S);
    double c[8], dm[8], points[12][3];
    for (int32_t v = begin; v < end; ++v) {
      const int32_t i = v % nx, j = (v % slice) / nx, k = v / slice;
      if (i <= 1 || j <= 1 || k <= 1 || i >= nx - 2 || j >= ny - 2 || k >= nz - 2) {
        if (state != nullptr) state[v] = density ? 0 : kVoxelReleased;
        continue;
      }
      int pattern = 0;
      for (int m = 0; m < 8; ++m) {
        c[m] = f[v + cornerNode[m]];
        if (!std::isfinite(c[m])) c[m] = outsideValue;
        dm[m] = c[m] - L;
        if (c[m] < L) pattern |= 1 << m;
      }
      if (pattern == 0 || pattern == 255) {
        if (state != nullptr) {
          if (c[0] >= L) {
            if (density) state[v] = 0;
            else if (!(state[v] & kVoxelBorder)) state[v] = kVoxelReleased;
          } else {
            if (density) state[v] = 255;
            else if (!(state[v] & kVoxelBorder)) state[v] = kVoxelFilledDeep;
          }
        }
        continue;
      }
      int decisions = 0;
      const int ambiguous = table.ambiguous[pattern];
      for (int face = 0; face < 6; ++face) {
        if (!((ambiguous >> face) & 1)) continue;
        const int* o = kFaceSumOrder[face];
        const double sum = (dm[o[0]] + dm[o[1]]) + (dm[o[2]] + dm[o[3]]);
        if (sum < 0.0) decisions |= 1 << face;
      }
      const CubeCase& cube = table.cases[static_cast<std::size_t>(pattern * 64 + decisions)];
      bool needed[12] = {};
      for (int t = 0; t < 3 * cube.count; ++t) needed[cube.edges[static_cast<std::size_t>(t)]] = true;
      for (int e = 0; e < 12; ++e) {
        if (!needed[e]) continue;
        const int a = kEdgeCorners[e][0], b = kEdgeCorners[e][1];
        const double ca = c[a], cb = c[b];
        double mu;
        if (std::fabs(cb - ca) < 1e-7) mu = 0.5;
        else if (std::fabs(ca - L) < 1e-7) mu = 0.0;
        else if (std::fabs(cb - L) < 1e-7) mu = 1.0;
        else mu = (L - ca) / (cb - ca);
        const double base[3] = {static_cast<double>(i), static_cast<double>(j), static_cast<double>(k)};
        for (int x = 0; x < 3; ++x)
          points[e][x] = base[x] + (1.0 - mu) * kCornerOffset[a][x] + mu * kCornerOffset[b][x];
      }
      int32_t tag = CellLabel(v);
      for (int m = 0; m < 26 && tag < 0; ++m) {
        const int32_t w = v + grid.offsets[m];
        if (w >= 0 && w < n) tag = CellLabel(w);
      }
      for (int t = 0; t < cube.count; ++t) {
        const double* p[3];
        for (int q = 0; q < 3; ++q) p[q] = points[cube.edges[static_cast<std::size_t>(3 * t + q)]];
        for (int q = 0; q < 3; ++q) out.points.insert(out.points.end(), p[q], p[q] + 3);
        const MPoint p0(p[0][0], p[0][1], p[0][2]), p1(p[1][0], p[1][1], p[1][2]), p2(p[2][0], p[2][1], p[2][2]);
        MPoint normal = (p1 - p0).Cross(p2 - p1);
        const double len = normal.Length();
        if (len > 0.0) normal = normal * (1.0 / len);
        out.normals.insert(out.normals.end(), {normal.x, normal.y, normal.z});
        out.tags.push_back(tag);
      }
      if (state != nullptr) state[v] = density ? DensityByte(CubeDensity(dm, false)) : kVoxelFilledBorder;
    }
  }
  if (density) {
    std::fill(state, state + slice, uint8_t{0});
    std::fill(state + (n - slice), state + n, uint8_t{0});
  }
  for (const SlabLists& slab : slabs) {
    if (slab.tags.empty()) continue;
    if (!std::all_of(slab.points.begin(), slab.points.end(), IsNormalNumber)) continue;
    for (std::size_t t = 0; t < slab.tags.size(); ++t) {
      const double* p = &slab.points[9 * t];
      const MPoint normal(slab.normals[3 * t], slab.normals[3 * t + 1], slab.normals[3 * t + 2]);
      output.AddTriangleByPoints(MPoint(p[0], p[1], p[2]), MPoint(p[3], p[4], p[5]), MPoint(p[6], p[7], p[8]),
                                 &normal, slab.tags[t]);
    }
  }
  output.RefreshCounts();
}

void BoundSurfaces::UpdateGridDensities() {
  uint8_t* state = grid.data;
  const int32_t n = nodeCount, slice = grid.slice, nx = grid.nx;
  if (grid.densityMode != 1 || state == nullptr || n <= 0 || distances.size() != static_cast<std::size_t>(n))
    return;
  std::fill(state, state + std::min(slice, n), uint8_t{0});
  std::fill(state + std::max(0, n - slice - nx - 1), state + n, uint8_t{0});
  const double* f = distances.data();
  const int32_t* off = grid.offsets;
#pragma omp parallel for schedule(static)
  for (int32_t v = slice; v < n - slice - nx - 1; ++v) {
    double dm[8];
    int below = 0;
    for (int m = 0; m < 8; ++m) {
      dm[m] = f[v + off[27 + m]];
      if (!std::isfinite(dm[m])) dm[m] = band;
      below += dm[m] <= 0.0 ? 1 : 0;
    }
    if (below == 8) state[v] = 255;
    else if (below == 0) state[v] = 0;
    else state[v] = DensityByte(CubeDensity(dm, true));
  }
}
