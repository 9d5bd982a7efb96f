#include "Unit_MarchingCube.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_FastIntegerList.h"
#include "Unit_QGM_BatchRepair.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_Mesh_Advanced.h"

namespace {
constexpr const char* kUnit = "Unit_MarchingCube";

// Corner offsets (x, y, z) and edges as corner pairs.
constexpr int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
constexpr int kEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Cube faces as corner cycles and their outward normals.
constexpr int kFace[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
constexpr int kFaceNormal[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};

constexpr int kRowLength = 32;

struct TTable {
  std::array<std::array<std::int8_t, kRowLength>, 256> Rows{};
  std::array<std::uint16_t, 256> Masks{};
};

int EdgeOf(int a, int b) {
  for (int e = 0; e < 12; ++e)
    if ((kEdge[e][0] == a && kEdge[e][1] == b) || (kEdge[e][0] == b && kEdge[e][1] == a)) return e;
  return -1;
}

std::array<double, 3> EdgeMid(int e) {
  std::array<double, 3> p{};
  for (int a = 0; a < 3; ++a) p[a] = 0.5 * (kCorner[kEdge[e][0]][a] + kCorner[kEdge[e][1]][a]);
  return p;
}

// The three edges lie in one face of the cube (all their corners share a
// coordinate).
bool InOneCubeFace(int a, int b, int c) {
  for (int axis = 0; axis < 3; ++axis) {
    const int v = kCorner[kEdge[a][0]][axis];
    bool same = true;
    for (int e : {a, b, c})
      for (int k = 0; k < 2; ++k) same = same && kCorner[kEdge[e][k]][axis] == v;
    if (same) return true;
  }
  return false;
}

// Builds the table: on every cube face the crossing edges are joined by
// segments (a face with two diagonal below corners cuts each of them off),
// each segment oriented so that the surface faces the below side; the
// segments chain into loops around the cube, each fanned into triangles
// from a start that puts no triangle into a face of the cube.
TTable BuildTable() {
  TTable table;
  for (int index = 0; index < 256; ++index) {
    auto below = [&](int c) { return ((index >> c) & 1) != 0; };
    int next[12];
    for (int& n : next) n = -1;
    std::uint16_t mask = 0;
    for (int f = 0; f < 6; ++f) {
      std::vector<std::array<int, 3>> segments;  // edge a, edge b, corner cut off (-1: none)
      std::vector<int> crossing;
      for (int k = 0; k < 4; ++k) {
        const int a = kFace[f][k], b = kFace[f][(k + 1) % 4];
        if (below(a) != below(b)) crossing.push_back(EdgeOf(a, b));
      }
      if (crossing.size() == 2) {
        segments.push_back({crossing[0], crossing[1], -1});
      } else if (crossing.size() == 4) {
        for (int k = 0; k < 4; ++k) {
          const int c = kFace[f][k];
          if (!below(c)) continue;
          segments.push_back({EdgeOf(kFace[f][(k + 3) % 4], c), EdgeOf(c, kFace[f][(k + 1) % 4]), c});
        }
      }
      for (const auto& s : segments) {
        // m: from the covered side toward the below side, within the face.
        double m[3] = {0, 0, 0};
        if (s[2] >= 0) {
          for (int a = 0; a < 3; ++a) {
            double centre = 0;
            for (int k = 0; k < 4; ++k) centre += 0.25 * kCorner[kFace[f][k]][a];
            m[a] = kCorner[s[2]][a] - centre;
          }
        } else {
          double sumBelow[3] = {0, 0, 0}, sumAbove[3] = {0, 0, 0};
          int nBelow = 0;
          for (int k = 0; k < 4; ++k) {
            const int c = kFace[f][k];
            double* sum = below(c) ? sumBelow : sumAbove;
            nBelow += below(c) ? 1 : 0;
            for (int a = 0; a < 3; ++a) sum[a] += kCorner[c][a];
          }
          for (int a = 0; a < 3; ++a) m[a] = sumBelow[a] / nBelow - sumAbove[a] / (4 - nBelow);
        }
        const int* n = kFaceNormal[f];
        const double d[3] = {m[1] * n[2] - m[2] * n[1], m[2] * n[0] - m[0] * n[2], m[0] * n[1] - m[1] * n[0]};
        const auto pa = EdgeMid(s[0]), pb = EdgeMid(s[1]);
        const double dot = (pb[0] - pa[0]) * d[0] + (pb[1] - pa[1]) * d[1] + (pb[2] - pa[2]) * d[2];
        const int from = dot > 0 ? s[0] : s[1], to = dot > 0 ? s[1] : s[0];
        next[from] = to;
        mask = static_cast<std::uint16_t>(mask | (1u << from) | (1u << to));
      }
    }
    table.Masks[static_cast<std::size_t>(index)] = mask;
    auto& row = table.Rows[static_cast<std::size_t>(index)];
    row.fill(-1);
    int used = 0;
    bool visited[12] = {};
    for (int start = 0; start < 12; ++start) {
      if (next[start] < 0 || visited[start]) continue;
      std::vector<int> loop;
      for (int e = start; !visited[e]; e = next[e]) {
        LUM_ASSERT(next[e] >= 0, kUnit);
        visited[e] = true;
        loop.push_back(e);
      }
      // A loop that crosses one cube face twice could fan a triangle into
      // that face; the neighbouring cube may fan the same triangle the other
      // way round (back-to-back faces). The fan starts where it makes none.
      const std::size_t n = loop.size();
      std::size_t first = 0;
      for (std::size_t s = 0; s < n; ++s) {
        bool flat = false;
        for (std::size_t i = 1; i + 1 < n && !flat; ++i)
          flat = InOneCubeFace(loop[s], loop[(s + i) % n], loop[(s + i + 1) % n]);
        if (!flat) {
          first = s;
          break;
        }
      }
      for (std::size_t i = 1; i + 1 < n; ++i) {
        LUM_ASSERT(used + 3 < kRowLength, kUnit);
        row[static_cast<std::size_t>(used++)] = static_cast<std::int8_t>(loop[first]);
        row[static_cast<std::size_t>(used++)] = static_cast<std::int8_t>(loop[(first + i) % n]);
        row[static_cast<std::size_t>(used++)] = static_cast<std::int8_t>(loop[(first + i + 1) % n]);
      }
    }
  }
  return table;
}

const TTable& Table() {
  static const TTable table = BuildTable();
  return table;
}
}  // namespace

const std::int8_t* TMarchingCube::TriangleRow(std::int32_t Index) {
  return Table().Rows.at(static_cast<std::size_t>(Index)).data();
}
std::uint16_t TMarchingCube::EdgeMask(std::int32_t Index) { return Table().Masks.at(static_cast<std::size_t>(Index)); }

TMarchingCube::TMarchingCube(TMQRaster* Raster_, float CellSize_)
    : MeshBuilder(std::make_unique<TMeshBuilder>()), Raster(Raster_), CellSize(CellSize_) {
  LUM_ASSERT(Raster != nullptr, kUnit);
  LUM_ASSERT(CellSize > 0.0f, kUnit);
}

TMarchingCube::~TMarchingCube() = default;

float TMarchingCube::Interpolate(float A, float B) const {
  const float d = B - A;
  if (d == 0.0f) return 0.5f;
  return (IsoLevel - A) / d;
}

void TMarchingCube::Calculate(const TProgressCallback& ProgressCallback, const TCancelQuery& CancelQuery,
                              bool CloseHoles) {
  Mesh.reset();
  MeshBuilder = std::make_unique<TMeshBuilder>();
  std::int32_t countX = 0, countY = 0;
  Raster->GetSize(countX, countY);
  std::int32_t lastPercent = -1;
  // Columns x and x + 1 of both layers, each value read once per window.
  const std::size_t rows = static_cast<std::size_t>(std::max(countY, 0));
  std::vector<float> column[2][2];
  for (auto& pair : column)
    for (auto& c : pair) c.resize(rows);
  auto ReadColumn = [&](std::int32_t x, std::vector<float>(&target)[2]) {
    for (std::int32_t y = 0; y < countY; ++y) {
      target[0][static_cast<std::size_t>(y)] = Raster->GetLowerValue(x, y);
      target[1][static_cast<std::size_t>(y)] = Raster->GetUpperValue(x, y);
    }
  };
  Raster->First();
  do {
    const std::int32_t layer = Raster->GetCurrentLayer();
    if (countX >= 2) ReadColumn(0, column[0]);
    for (std::int32_t x = 0; x + 1 < countX; ++x) {
      ReadColumn(x + 1, column[1]);
      for (std::int32_t y = 0; y + 1 < countY; ++y) {
        float values[8];
        for (int k = 0; k < 8; ++k)
          values[k] = column[kCorner[k][0]][k < 4 ? 0 : 1][static_cast<std::size_t>(y + kCorner[k][1])];
        ProcessCube(x, y, layer, values);
      }
      std::swap(column[0], column[1]);
    }
    const std::int32_t percent = Raster->GetProgressPercent();
    if (percent != lastPercent) {
      if (ProgressCallback) ProgressCallback(percent, nullptr);
      lastPercent = percent;
    }
    if (CancelQuery && CancelQuery()) return;
  } while (Raster->Next());

  Mesh = std::make_unique<TQGM_BasicMesh>();
  MeshBuilder->BuildMesh(Mesh.get(), nullptr);
  if (CloseHoles) {
    std::unique_ptr<TQGM_Mesh_Advanced> advanced = TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh.get(), false);
    TFastIntegerList newFaces;
    TQGM_BatchRepair(advanced.get()).CloseHoles(nullptr, TCancelQuery(), &newFaces, -1.0f, -1.0f);
  }
}

void TMarchingCube::ProcessCube(std::int32_t X, std::int32_t Y, std::int32_t Layer, const float (&Values)[8]) {
  std::int32_t index = 0;
  for (int k = 0; k < 8; ++k)
    if (IsBelowIsoLevel(Values[k])) index |= 1 << k;
  const std::uint16_t mask = EdgeMask(index);
  if (mask == 0) return;
  float vertex[12][3];
  for (int e = 0; e < 12; ++e) {
    if (((mask >> e) & 1) == 0) continue;
    // From the corner of lower coordinates, so that the cubes sharing the
    // edge compute the same point.
    int a = kEdge[e][0], b = kEdge[e][1];
    if (kCorner[a][0] + kCorner[a][1] + kCorner[a][2] > kCorner[b][0] + kCorner[b][1] + kCorner[b][2]) std::swap(a, b);
    // A corner exactly at the iso level counts as below and would put the
    // vertices of all its crossing edges on itself, where the mesh builder
    // merges them into one node shared by separate fans: each stays a
    // little way along its own edge.
    const float t = std::clamp(Interpolate(Values[a], Values[b]), LeastStep, 1.0f - LeastStep);
    const float cell[3] = {static_cast<float>(X), static_cast<float>(Y), static_cast<float>(Layer)};
    for (int c = 0; c < 3; ++c)
      vertex[e][c] = (cell[c] + static_cast<float>(kCorner[a][c]) + t * static_cast<float>(kCorner[b][c] - kCorner[a][c])) *
                     CellSize;
  }
  const std::int8_t* row = TriangleRow(index);
  for (int i = 0; row[i] >= 0; i += 3) {
    TSTLFacet facet{};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) facet.Vertex[k][c] = vertex[row[i + k]][c];
    MeshBuilder->AddSTLFacet(facet, nullptr);
  }
}
