#include "Unit_QGM_MeshHoleTria.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Unit_Assert.h"
#include "Unit_GeometryFunctions.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshHoleTria";
constexpr std::int32_t kCancelRowStride = 1000;
constexpr std::int64_t kCancelWorkStride = 400000;

// The smallest single whose double value is at least 1e-4: for a single L,
// L < kNearlyDegenerate exactly when (double) L < 1e-4.
const float kNearlyDegenerate = [] {
  float T = static_cast<float>(0.0001);
  while (static_cast<double>(T) < 0.0001) T = std::nextafter(T, 1.0f);
  while (static_cast<double>(std::nextafter(T, 0.0f)) >= 0.0001) T = std::nextafter(T, 0.0f);
  return T;
}();

// Weight of the triangle with legs D = Pa - Pc and V = Pb - Pc: half the
// length of D x V, or the penalty when that length is below 1e-4 (a NaN
// length keeps its half).
inline float TriangleWeightOf(float Dx, float Dy, float Dz, float Vx, float Vy, float Vz) {
  const float Cx = Dy * Vz - Dz * Vy;
  const float Cy = Dz * Vx - Dx * Vz;
  const float Cz = Dx * Vy - Dy * Vx;
  const float L = std::sqrt(Cz * Cz + (Cy * Cy + Cx * Cx));
  return L < kNearlyDegenerate ? TMeshHoleTria::kDegeneratePenalty : 0.5f * L;
}

// The apex m in (I, K) of least cost weight(I, m, K) + Left[m] + Right[m]
// and that cost: the first m wins among equal costs, and a candidate that is
// not a number never replaces (as a plain scan with "<" from m = I + 1).
// X, Y, Z are the loop's coordinates; Candidates is scratch of the loop's size.
std::int32_t BestApex(const float* X, const float* Y, const float* Z, const float* Left, const float* Right,
                      float* Candidates, std::int32_t I, std::int32_t K, float& Best) {
  const float Kx = X[K], Ky = Y[K], Kz = Z[K];
  const float Dx = X[I] - Kx, Dy = Y[I] - Ky, Dz = Z[I] - Kz;
  std::int32_t m = I + 1;
  float Lowest = std::numeric_limits<float>::infinity();
#if defined(__SSE2__)
  // Four candidates at a time; the same single operations in the same order.
  const __m128 dx = _mm_set1_ps(Dx), dy = _mm_set1_ps(Dy), dz = _mm_set1_ps(Dz);
  const __m128 kx = _mm_set1_ps(Kx), ky = _mm_set1_ps(Ky), kz = _mm_set1_ps(Kz);
  const __m128 threshold = _mm_set1_ps(kNearlyDegenerate);
  const __m128 penalty = _mm_set1_ps(TMeshHoleTria::kDegeneratePenalty);
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 lowest = _mm_set1_ps(Lowest);
  for (; m + 4 <= K; m += 4) {
    const __m128 vx = _mm_sub_ps(_mm_loadu_ps(X + m), kx);
    const __m128 vy = _mm_sub_ps(_mm_loadu_ps(Y + m), ky);
    const __m128 vz = _mm_sub_ps(_mm_loadu_ps(Z + m), kz);
    const __m128 cx = _mm_sub_ps(_mm_mul_ps(dy, vz), _mm_mul_ps(dz, vy));
    const __m128 cy = _mm_sub_ps(_mm_mul_ps(dz, vx), _mm_mul_ps(dx, vz));
    const __m128 cz = _mm_sub_ps(_mm_mul_ps(dx, vy), _mm_mul_ps(dy, vx));
    const __m128 l = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(cz, cz), _mm_add_ps(_mm_mul_ps(cy, cy), _mm_mul_ps(cx, cx))));
    const __m128 small = _mm_cmplt_ps(l, threshold);
    const __m128 w = _mm_or_ps(_mm_and_ps(small, penalty), _mm_andnot_ps(small, _mm_mul_ps(half, l)));
    const __m128 c = _mm_add_ps(_mm_add_ps(w, _mm_loadu_ps(Left + m)), _mm_loadu_ps(Right + m));
    _mm_storeu_ps(Candidates + m, c);
    // minps answers its second operand when either is NaN: NaNs drop out.
    lowest = _mm_min_ps(c, lowest);
  }
  float Lanes[4];
  _mm_storeu_ps(Lanes, lowest);
  for (float v : Lanes) Lowest = std::min(v, Lowest);
#endif
  for (; m < K; ++m) {
    const float c = TriangleWeightOf(Dx, Dy, Dz, X[m] - Kx, Y[m] - Ky, Z[m] - Kz) + Left[m] + Right[m];
    Candidates[m] = c;
    if (c < Lowest) Lowest = c;
  }
  std::int32_t Apex = I + 1;
  if (!std::isnan(Candidates[Apex])) {
    while (Candidates[Apex] != Lowest) ++Apex;
  }
  Best = Candidates[Apex];
  return Apex;
}

const TQGM_Node* LoopNode(const TMeshHole* Hole, std::int32_t Position) { return Hole->GetNode(Position)->node; }

// Cuts Polygon (increasing loop positions, more than Limit of them) along its
// shortest chord between two entries at least a quarter of it apart, and the
// parts again while they are larger than Limit. Parts come out in loop order
// of their first cut side; each keeps increasing positions.
void CutPolygon(const TMeshHole* Hole, std::vector<std::int32_t> Polygon, std::int32_t Limit,
                const TCancelQuery& Cancel, std::vector<std::vector<std::int32_t>>& Parts) {
  const auto M = static_cast<std::int32_t>(Polygon.size());
  if (M <= Limit) {
    Parts.push_back(std::move(Polygon));
    return;
  }
  const std::int32_t Quarter = M / 4;
  std::vector<TVector3d> P(static_cast<std::size_t>(M));
  std::vector<const TQGM_Node*> N(static_cast<std::size_t>(M));
  for (std::int32_t k = 0; k < M; ++k) {
    N[static_cast<std::size_t>(k)] = LoopNode(Hole, Polygon[static_cast<std::size_t>(k)]);
    P[static_cast<std::size_t>(k)] = Vector3dFrom3f(QGM_NodePosition(N[static_cast<std::size_t>(k)]));
  }
  double Best = std::numeric_limits<double>::infinity();
  std::int32_t BestI = -1, BestJ = -1;
  for (std::int32_t i = 0; i < M; ++i) {
    if (i % kCancelRowStride == 0) RaiseIfCancelled(Cancel);
    const TVector3d& A = P[static_cast<std::size_t>(i)];
    // j - i >= Quarter and M - (j - i) >= Quarter.
    const std::int32_t Last = std::min(M - 1, i + M - Quarter);
    for (std::int32_t j = i + Quarter; j <= Last; ++j) {
      // A node the loop passes twice would give a chord without length.
      if (N[static_cast<std::size_t>(j)] == N[static_cast<std::size_t>(i)]) continue;
      const TVector3d& B = P[static_cast<std::size_t>(j)];
      const double D = (A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) + (A[2] - B[2]) * (A[2] - B[2]);
      if (D < Best) {
        Best = D;
        BestI = i;
        BestJ = j;
      }
    }
  }
  if (BestI < 0) {
    // No chord has a length (positions that are not numbers, or one node
    // throughout): cut in the middle all the same, so the table stays bounded.
    BestI = 0;
    BestJ = M / 2;
  }
  std::vector<std::int32_t> Inner(Polygon.begin() + BestI, Polygon.begin() + BestJ + 1);
  std::vector<std::int32_t> Outer(Polygon.begin(), Polygon.begin() + BestI + 1);
  Outer.insert(Outer.end(), Polygon.begin() + BestJ, Polygon.end());
  Polygon.clear();
  Polygon.shrink_to_fit();
  CutPolygon(Hole, std::move(Inner), Limit, Cancel, Parts);
  CutPolygon(Hole, std::move(Outer), Limit, Cancel, Parts);
}
}  // namespace

void TMeshHoleTria::SetHole(TMeshHole* Hole) {
  _triangles.clear();
  _split.clear();
  _rowOffsets.clear();
  _largestTable = 0;
  _hole = Hole;
}

const TMeshHoleTria::TTriangle& TMeshHoleTria::GetTriangle(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < TriangleCount(), kModule);
  return _triangles[static_cast<std::size_t>(Index)];
}

float TMeshHoleTria::TriangleWeight(std::int32_t A, std::int32_t B, std::int32_t C) const {
  const TVector3f Pa = VectorScaled3f(QGM_NodePosition(LoopNode(_hole, A)), _enlargement);
  const TVector3f Pb = VectorScaled3f(QGM_NodePosition(LoopNode(_hole, B)), _enlargement);
  const TVector3f Pc = VectorScaled3f(QGM_NodePosition(LoopNode(_hole, C)), _enlargement);
  const TVector3f D = VectorSub3f(Pa, Pc);
  const TVector3f V = VectorSub3f(Pb, Pc);
  return TriangleWeightOf(D[0], D[1], D[2], V[0], V[1], V[2]);
}

void TMeshHoleTria::Triangulate(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  LUM_ASSERT(_hole != nullptr, kModule);
  const std::int32_t N = _hole->NodeCount();
  if (N < 3) return;
  std::vector<std::int32_t> Loop(static_cast<std::size_t>(N));
  for (std::int32_t p = 0; p < N; ++p) Loop[static_cast<std::size_t>(p)] = p;
  std::vector<std::vector<std::int32_t>> Parts;
  CutPolygon(_hole, std::move(Loop), kMaxTableNodes, Cancel, Parts);
  if (Parts.size() == 1) {
    TriangulatePolygon(Parts.front(), Progress, Cancel);
    return;
  }
  // Each part gets the share of the progress that its node count has.
  double Total = 0.0, Done = 0.0;
  for (const auto& Part : Parts) Total += static_cast<double>(Part.size());
  for (const auto& Part : Parts) {
    Done += static_cast<double>(Part.size());
    if (Progress != nullptr) Progress->PushInterval(static_cast<float>(Done * 100.0 / Total));
    TriangulatePolygon(Part, Progress, Cancel);
    if (Progress != nullptr) Progress->PopInterval();
  }
}

void TMeshHoleTria::TriangulatePolygon(const std::vector<std::int32_t>& Positions, TProgressHandler* Progress,
                                       const TCancelQuery& Cancel) {
  const auto N = static_cast<std::int32_t>(Positions.size());
  if (N < 3) return;
  _largestTable = std::max(_largestTable, N);
  ComputeTable(Positions, Progress, Cancel);
  ExtractTriangles(Positions, 0, N - 1);
  _split.clear();
  _split.shrink_to_fit();
}

std::int32_t& TMeshHoleTria::Split(std::int32_t Row, std::int32_t I) {
  return _split[static_cast<std::size_t>(_rowOffsets[static_cast<std::size_t>(Row)] + I)];
}

void TMeshHoleTria::ComputeTable(const std::vector<std::int32_t>& Positions, TProgressHandler* Progress,
                                 const TCancelQuery& Cancel) {
  const auto N = static_cast<std::int32_t>(Positions.size());
  const auto Nz = static_cast<std::size_t>(N);
  // The split table: row r (0 <= r <= n-2) holds the chords (i, i + r + 1),
  // n - 1 - r of them.
  _rowOffsets.assign(static_cast<std::size_t>(N - 1), 0);
  std::int64_t Size = 0;
  for (std::int32_t r = 0; r <= N - 2; ++r) {
    _rowOffsets[static_cast<std::size_t>(r)] = Size;
    Size += N - 1 - r;
  }
  _split.assign(static_cast<std::size_t>(Size), -1);
  // Costs of the chord (i, k) are kept twice, by rows (i, k) and by columns
  // (k, i), so that both halves of a candidate are read in sequence.
  std::vector<float> ByRow(Nz * Nz, -1.0f);
  std::vector<float> ByColumn(Nz * Nz, -1.0f);
  for (std::int32_t r = 0; r <= N - 2; r += kCancelRowStride) RaiseIfCancelled(Cancel);
  std::vector<float> X(Nz), Y(Nz), Z(Nz), Scratch(Nz);
  for (std::size_t k = 0; k < Nz; ++k) {
    const TQGM_Node* Node = LoopNode(_hole, Positions[k]);
    X[k] = Node->x * _enlargement;
    Y[k] = Node->y * _enlargement;
    Z[k] = Node->z * _enlargement;
  }
  auto SetCost = [&](std::int32_t I, std::int32_t K, float Value) {
    ByRow[static_cast<std::size_t>(I) * Nz + static_cast<std::size_t>(K)] = Value;
    ByColumn[static_cast<std::size_t>(K) * Nz + static_cast<std::size_t>(I)] = Value;
  };
  for (std::int32_t i = 0; i < N - 1; ++i) SetCost(i, i + 1, 0.0f);

  if (Progress != nullptr) Progress->PushInterval(20.0f);
  for (std::int32_t i = 0; i <= N - 3; ++i) {
    SetCost(i, i + 2, TriangleWeight(Positions[static_cast<std::size_t>(i)], Positions[static_cast<std::size_t>(i + 1)],
                                     Positions[static_cast<std::size_t>(i + 2)]));
    Split(1, i) = i + 1;
  }
  if (Progress != nullptr) {
    Progress->PopInterval();
    Progress->PushInterval(80.0f);
  }
  std::int64_t Work = 0;
  for (std::int32_t L = 3; L <= N - 1; ++L) {
    if (Progress != nullptr) {
      Progress->PushInterval(static_cast<float>(static_cast<double>(L - 2) * 100.0 / static_cast<double>(N - 3)));
    }
    for (std::int32_t i = 0; i <= N - L - 1; ++i) {
      const std::int32_t K = i + L;
      float Best = 0.0f;
      const std::int32_t Apex = BestApex(X.data(), Y.data(), Z.data(), &ByRow[static_cast<std::size_t>(i) * Nz],
                                         &ByColumn[static_cast<std::size_t>(K) * Nz], Scratch.data(), i, K, Best);
      SetCost(i, K, Best);
      Split(L - 1, i) = Apex;
      Work += L - 1;
      if (Work > kCancelWorkStride) {
        Work = 0;
        RaiseIfCancelled(Cancel);
      }
    }
    if (Progress != nullptr) Progress->PopInterval();
  }
  if (Progress != nullptr) Progress->PopInterval();
}

void TMeshHoleTria::ExtractTriangles(const std::vector<std::int32_t>& Positions, std::int32_t I, std::int32_t K) {
  LUM_ASSERT(I < K, kModule);
  auto Pos = [&](std::int32_t Local) { return Positions[static_cast<std::size_t>(Local)]; };
  if (K == I + 2) {
    _triangles.push_back({Pos(I), Pos(I + 1), Pos(K)});
    return;
  }
  const std::int32_t M = Split(K - I - 1, I);
  LUM_ASSERT(M > I && M < K, kModule);
  if (M != I + 1) ExtractTriangles(Positions, I, M);
  _triangles.push_back({Pos(I), Pos(M), Pos(K)});
  if (K != M + 1) ExtractTriangles(Positions, M, K);
}
