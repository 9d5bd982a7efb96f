#include "Unit_ShellCalculation.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "Unit_CalculationThread.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"

namespace {

struct TVec {
  double x, y, z;
};
TVec Sub(const TVec& a, const TVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const TVec& a, const TVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
TVec Add(const TVec& a, const TVec& b, double s) { return {a.x + s * b.x, a.y + s * b.y, a.z + s * b.z}; }

// Squared distance from P to triangle ABC (closest point by Voronoi regions).
double SquaredDistanceToTriangle(const TVec& p, const TVec& a, const TVec& b, const TVec& c) {
  const TVec ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
  const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  TVec q;
  if (d1 <= 0 && d2 <= 0) {
    q = a;
  } else {
    const TVec bp = Sub(p, b);
    const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    const TVec cp = Sub(p, c);
    const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
    if (d3 >= 0 && d4 <= d3) {
      q = b;
    } else if (d6 >= 0 && d5 <= d6) {
      q = c;
    } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
      q = Add(a, ab, d1 / (d1 - d3));
    } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
      q = Add(a, ac, d2 / (d2 - d6));
    } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
      q = Add(b, Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    } else {
      const double denom = va + vb + vc;
      if (!(denom > 0)) {
        q = a;  // degenerate triangle: its edges are handled by the neighbours
      } else {
        q = Add(Add(a, ab, vb / denom), ac, vc / denom);
      }
    }
  }
  const TVec d = Sub(p, q);
  return Dot(d, d);
}

int Clamp(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (v > hi) return hi;
  return static_cast<int>(v);
}

constexpr std::int64_t kMaxLayerSamples = std::int64_t{1} << 26;
constexpr std::int64_t kMaxSamples = std::int64_t{1} << 28;

}  // namespace

TShellCalculation::TShellCalculation(float Thickness, std::uint8_t Mode, bool UseExplicitRasterSettings)
    : _thickness(Thickness), _mode(Mode), _useExplicitRasterSettings(UseExplicitRasterSettings) {
  assert(Thickness > 0.0f);
  assert(Mode <= 3);
  (void)_useExplicitRasterSettings;
  (void)_explicitResolution;
  (void)_baseResolution;
}

TShellCalculation::~TShellCalculation() = default;

void TShellCalculation::PrepareRawOffset(TQGM_BasicMesh* Mesh, const TMMatrix* Matrix, TProgressHandler*,
                                         const TCancelQuery& CancelQuery) {
  assert(Mesh != nullptr);
  _prepared = false;
  _triangles.clear();
  {
    std::unique_ptr<TQGM_Mesh_Advanced> wrapper = TQGM_Mesh_Advanced::CreateFromBasicMesh(Mesh, false);
    wrapper->SplitNonManifoldNodes();
  }
  RaiseIfCancelled(CancelQuery);
  if (!Mesh->IsClosed()) throw EGeneralException("could not fix raw offset");
  const std::int32_t faceCount = Mesh->GetFaceCount();
  _triangles.reserve(static_cast<std::size_t>(faceCount));
  for (std::int32_t i = 0; i < faceCount; ++i) {
    const TQGM_Face* face = Mesh->GetFace(i);
    if (!QGM_IsFaceValid(face)) continue;
    const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
    TTriangle t;
    for (int k = 0; k < 3; ++k) {
      const TQGM_Node* node = nodes[static_cast<std::size_t>(k)];
      float p[3] = {node->x, node->y, node->z};
      if (Matrix != nullptr) Matrix->TransformPoint(p[0], p[1], p[2]);
      for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(p[c])) throw EGeneralException("mesh has non-finite coordinates");
        t.p[k][c] = p[c];
      }
    }
    _triangles.push_back(t);
  }
  if (_triangles.empty()) throw EGeneralException("could not fix raw offset");
  RaiseIfCancelled(CancelQuery);
  _prepared = true;
}

std::unique_ptr<TQGM_BasicMesh> TShellCalculation::Calculate(float Accuracy, bool, std::int32_t Subsampling,
                                                             TProgressHandler* ProgressHandler,
                                                             const TCancelQuery& CancelQuery) {
  if (!_prepared) throw EGeneralException("shell calculation: the raw offset is not prepared");
  _prepared = false;
  const std::vector<TTriangle> triangles = std::move(_triangles);
  _triangles.clear();
  if (!std::isfinite(Accuracy) || !(Accuracy > 0.0f))
    throw EGeneralException("shell calculation: the cell size must be finite and above 0");
  if (Subsampling < 1 || Subsampling > 127)
    throw EGeneralException("shell calculation: the sub-sampling must be 1 to 127");

  const double h = Accuracy;
  const double t = _thickness;
  const double margin = t + 2.0 * h;
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const TTriangle& tri : triangles)
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], tri.p[k][c]);
        hi[c] = std::max(hi[c], tri.p[k][c]);
      }
  std::int64_t n[3];
  for (int c = 0; c < 3; ++c) {
    lo[c] -= margin;
    const double cells = std::ceil((hi[c] + margin - lo[c]) / h);
    if (!(cells < 1e9)) throw EGeneralException("shell calculation: too many raster cells");
    n[c] = static_cast<std::int64_t>(cells) + 1;
  }
  if (n[0] * n[1] > kMaxLayerSamples || n[0] * n[1] * n[2] > kMaxSamples)
    throw EGeneralException("shell calculation: too many raster cells");
  const int nx = static_cast<int>(n[0]), ny = static_cast<int>(n[1]), nz = static_cast<int>(n[2]);
  const std::int64_t layer = n[0] * n[1];
  auto Index = [&](int i, int j, int k) { return i + n[0] * (j + n[1] * static_cast<std::int64_t>(k)); };
  auto Position = [&](int i, int j, int k) { return TVec{lo[0] + i * h, lo[1] + j * h, lo[2] + k * h}; };

  if (ProgressHandler) ProgressHandler->SetProgress(0, "");
  // Unsigned distance, clamped where no triangle is near.
  const double reach = t + 2.0 * h;
  std::vector<float> value(static_cast<std::size_t>(layer * n[2]), static_cast<float>(reach * reach));
  for (std::size_t f = 0; f < triangles.size(); ++f) {
    if ((f & 1023) == 0) RaiseIfCancelled(CancelQuery);
    const TTriangle& tri = triangles[f];
    const TVec a{tri.p[0][0], tri.p[0][1], tri.p[0][2]};
    const TVec b{tri.p[1][0], tri.p[1][1], tri.p[1][2]};
    const TVec c{tri.p[2][0], tri.p[2][1], tri.p[2][2]};
    int from[3], to[3];
    for (int d = 0; d < 3; ++d) {
      const double mn = std::min({tri.p[0][d], tri.p[1][d], tri.p[2][d]}) - reach;
      const double mx = std::max({tri.p[0][d], tri.p[1][d], tri.p[2][d]}) + reach;
      from[d] = Clamp(std::ceil((mn - lo[d]) / h), 0, static_cast<int>(n[d]) - 1);
      to[d] = Clamp(std::floor((mx - lo[d]) / h), 0, static_cast<int>(n[d]) - 1);
    }
    for (int k = from[2]; k <= to[2]; ++k)
      for (int j = from[1]; j <= to[1]; ++j)
        for (int i = from[0]; i <= to[0]; ++i) {
          float& v = value[static_cast<std::size_t>(Index(i, j, k))];
          const double d2 = SquaredDistanceToTriangle(Position(i, j, k), a, b, c);
          if (d2 < v) v = static_cast<float>(d2);
        }
  }
  if (ProgressHandler) ProgressHandler->SetProgress(30, "");

  // Winding along +x rows (lines shifted off the grid so they miss edges and
  // corners), then the signed field: solid where positive.
  std::vector<std::vector<std::int32_t>> byLayer(static_cast<std::size_t>(nz));
  for (std::size_t f = 0; f < triangles.size(); ++f) {
    const TTriangle& tri = triangles[f];
    const double mn = std::min({tri.p[0][2], tri.p[1][2], tri.p[2][2]});
    const double mx = std::max({tri.p[0][2], tri.p[1][2], tri.p[2][2]});
    const int k0 = Clamp(std::floor((mn - lo[2]) / h), 0, nz - 1);
    const int k1 = Clamp(std::ceil((mx - lo[2]) / h), 0, nz - 1);
    for (int k = k0; k <= k1; ++k) byLayer[static_cast<std::size_t>(k)].push_back(static_cast<std::int32_t>(f));
  }
  const double shiftY = h * 7.31e-4, shiftZ = h * 3.17e-4;
  const bool inner = Inner();
  std::vector<std::vector<std::pair<double, int>>> rows(static_cast<std::size_t>(ny));
  for (int k = 0; k < nz; ++k) {
    RaiseIfCancelled(CancelQuery);
    for (auto& row : rows) row.clear();
    const double z = lo[2] + k * h + shiftZ;
    for (std::int32_t f : byLayer[static_cast<std::size_t>(k)]) {
      const TTriangle& tri = triangles[static_cast<std::size_t>(f)];
      const double y0 = tri.p[0][1], z0 = tri.p[0][2], y1 = tri.p[1][1], z1 = tri.p[1][2], y2 = tri.p[2][1],
                   z2 = tri.p[2][2];
      const double area = (y1 - y0) * (z2 - z0) - (z1 - z0) * (y2 - y0);
      if (area == 0.0) continue;
      const double ymn = std::min({y0, y1, y2}), ymx = std::max({y0, y1, y2});
      const int j0 = Clamp(std::floor((ymn - lo[1]) / h), 0, ny - 1);
      const int j1 = Clamp(std::ceil((ymx - lo[1]) / h), 0, ny - 1);
      for (int j = j0; j <= j1; ++j) {
        const double y = lo[1] + j * h + shiftY;
        const double w0 = (y1 - y) * (z2 - z) - (z1 - z) * (y2 - y);
        const double w1 = (y2 - y) * (z0 - z) - (z2 - z) * (y0 - y);
        const double w2 = (y0 - y) * (z1 - z) - (z0 - z) * (y1 - y);
        const bool inside = area > 0 ? (w0 > 0 && w1 > 0 && w2 > 0) : (w0 < 0 && w1 < 0 && w2 < 0);
        if (!inside) continue;
        const double x = (w0 * tri.p[0][0] + w1 * tri.p[1][0] + w2 * tri.p[2][0]) / area;
        rows[static_cast<std::size_t>(j)].push_back({x, area > 0 ? 1 : -1});
      }
    }
    for (int j = 0; j < ny; ++j) {
      auto& row = rows[static_cast<std::size_t>(j)];
      std::sort(row.begin(), row.end());
      int winding = 0;
      std::size_t next = row.size();
      for (int i = nx - 1; i >= 0; --i) {
        const double x = lo[0] + i * h;
        while (next > 0 && row[next - 1].first > x) winding += row[--next].second;
        float& v = value[static_cast<std::size_t>(Index(i, j, k))];
        const double d = std::min(std::sqrt(static_cast<double>(v)), reach);
        const double signedDistance = winding > 0 ? -d : d;
        v = static_cast<float>(inner ? -signedDistance - t : t - signedDistance);
      }
    }
  }
  if (ProgressHandler) ProgressHandler->SetProgress(60, "");

  // Marching tetrahedra: six per cell around the main diagonal 0-7.
  static constexpr int kTets[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7},
                                      {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};
  std::vector<double> positions;
  std::vector<std::array<std::int32_t, 3>> faces;
  std::unordered_map<std::uint64_t, std::int32_t> edgeVertex;
  const std::uint64_t total = static_cast<std::uint64_t>(layer * n[2]);
  auto Vertex = [&](std::int64_t ga, std::int64_t gb) {
    if (ga > gb) std::swap(ga, gb);
    const std::uint64_t key = static_cast<std::uint64_t>(ga) * total + static_cast<std::uint64_t>(gb);
    auto it = edgeVertex.find(key);
    if (it != edgeVertex.end()) return it->second;
    const double va = value[static_cast<std::size_t>(ga)], vb = value[static_cast<std::size_t>(gb)];
    const double s = std::clamp(va / (va - vb), 1e-3, 1.0 - 1e-3);
    const auto Coord = [&](std::int64_t g) {
      const std::int64_t k = g / layer, r = g % layer;
      return Position(static_cast<int>(r % n[0]), static_cast<int>(r / n[0]), static_cast<int>(k));
    };
    const TVec pa = Coord(ga), pb = Coord(gb);
    const TVec p = Add(pa, Sub(pb, pa), s);
    const std::int32_t id = static_cast<std::int32_t>(positions.size() / 3);
    positions.insert(positions.end(), {p.x, p.y, p.z});
    edgeVertex.emplace(key, id);
    return id;
  };
  // Orientation of a tetrahedron from the cell corner bits (x 1, y 2, z 4).
  auto Orient = [](const int (&c)[4]) {
    auto P = [](int b) { return std::array<int, 3>{b & 1, (b >> 1) & 1, (b >> 2) & 1}; };
    const auto a = P(c[0]), b = P(c[1]), d = P(c[2]), e = P(c[3]);
    const int u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const int v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    const int w[3] = {e[0] - a[0], e[1] - a[1], e[2] - a[2]};
    return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
           u[2] * (v[0] * w[1] - v[1] * w[0]);
  };
  for (int k = 0; k + 1 < nz; ++k) {
    RaiseIfCancelled(CancelQuery);
    if (ProgressHandler) ProgressHandler->SetProgress(60 + static_cast<std::int32_t>(35LL * k / nz), "");
    for (int j = 0; j + 1 < ny; ++j)
      for (int i = 0; i + 1 < nx; ++i) {
        std::int64_t g[8];
        int insideCount = 0;
        for (int b = 0; b < 8; ++b) {
          g[b] = Index(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1));
          if (value[static_cast<std::size_t>(g[b])] > 0) ++insideCount;
        }
        if (insideCount == 0 || insideCount == 8) continue;
        for (const auto& tet : kTets) {
          int in[4], out[4], ni = 0, no = 0;
          for (int q = 0; q < 4; ++q) {
            if (value[static_cast<std::size_t>(g[tet[q]])] > 0)
              in[ni++] = tet[q];
            else
              out[no++] = tet[q];
          }
          if (ni == 0 || no == 0) continue;
          if (ni == 2) {
            int c[4] = {in[0], in[1], out[0], out[1]};
            if (Orient(c) < 0) std::swap(c[2], c[3]);
            const std::int32_t ac = Vertex(g[c[0]], g[c[2]]), ad = Vertex(g[c[0]], g[c[3]]);
            const std::int32_t bd = Vertex(g[c[1]], g[c[3]]), bc = Vertex(g[c[1]], g[c[2]]);
            faces.push_back({ac, ad, bd});
            faces.push_back({ac, bd, bc});
          } else {
            const bool loneInside = ni == 1;
            int c[4] = {loneInside ? in[0] : out[0], 0, 0, 0};
            for (int q = 0; q < 3; ++q) c[q + 1] = loneInside ? out[q] : in[q];
            const std::int32_t ab = Vertex(g[c[0]], g[c[1]]), ac = Vertex(g[c[0]], g[c[2]]),
                               ad = Vertex(g[c[0]], g[c[3]]);
            // (ab, ac, ad) faces away from the lone corner when the tetrahedron is positive.
            if ((Orient(c) > 0) == loneInside)
              faces.push_back({ab, ac, ad});
            else
              faces.push_back({ab, ad, ac});
          }
        }
      }
  }
  if (positions.size() / 3 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2) ||
      faces.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
    throw EGeneralException("shell calculation: the result is too large");

  TMeshBuilder builder;
  std::vector<TMeshBuilderVertex*> vertices(positions.size() / 3);
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    TMeshBuilderVertex* r = builder.AddVertex();
    r->x = static_cast<float>(positions[3 * v]);
    r->y = static_cast<float>(positions[3 * v + 1]);
    r->z = static_cast<float>(positions[3 * v + 2]);
    r->Index = static_cast<std::int32_t>(v);
    vertices[v] = r;
  }
  for (const auto& f : faces) {
    TMeshBuilderFace* r = builder.AddFace();
    for (int q = 0; q < 3; ++q) r->Vertex[q] = vertices[static_cast<std::size_t>(f[static_cast<std::size_t>(q)])];
    r->UserData = nullptr;
  }
  auto result = std::make_unique<TQGM_BasicMesh>();
  builder.BuildMesh(result.get(), nullptr);
  if (_mode == 0 || _mode == 3) result->InvertAllFaces();
  if (ProgressHandler) ProgressHandler->SetProgress(100, "");
  return result;
}
