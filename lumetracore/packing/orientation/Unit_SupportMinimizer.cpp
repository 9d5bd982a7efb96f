/*
 * Searches for rotations of a part that need little support. A generator prices scattered
 * directions, sorts them by cost and joins neighbours into start simplices; the minimizer runs an
 * amoeba search from each simplex and adds the results to the shared position buffer. A point
 * buffer keeps priced directions and merges nearly equal ones. Generator and minimizer use the
 * same cost calculator, whose Mode and Smoothness are shared state, so Run sets the mode before
 * sampling and the smoothness before each amoeba run. In area mode with an unsupported bottom, a
 * last pass tries rotations derived from bottom faces.
 */
#include "Unit_SupportMinimizer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "Unit_Exceptions.h"
#include "Unit_RandomGenerator.h"

namespace {

constexpr TVector3f kDown{0.0f, 0.0f, -1.0f};
constexpr double kPi = 3.141592653589793;

// Between unit directions this is the chord 2 sin(angle / 2), which grows with the angle: 30
// degrees gives about 0.518.
float Distance(const TVector3f& A, const TVector3f& B) {
  const float dx = A[0] - B[0], dy = A[1] - B[1], dz = A[2] - B[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The vector must not be zero, as its length is the divisor.
TVector3f Normalized(double X, double Y, double Z) {
  const double l = std::sqrt(X * X + Y * Y + Z * Z);
  return {static_cast<float>(X / l), static_cast<float>(Y / l), static_cast<float>(Z / l)};
}

// The vertex directions of the regular icosahedron, then of its dual
// dodecahedron, normalised.
std::vector<TVector3f> PolyhedronDirections() {
  // p is the golden ratio, about 1.618, and q about 0.618. The two solids have different radii
  // (about 1.902 and 1.732), hence the normalising below.
  const double p = (1.0 + std::sqrt(5.0)) / 2.0, q = 1.0 / p;
  const double ico[12][3] = {{0, -1, -p}, {0, 1, -p}, {-p, 0, -1}, {p, 0, -1}, {-1, -p, 0}, {1, -p, 0},
                             {-1, p, 0},  {1, p, 0},  {-p, 0, 1},  {p, 0, 1},  {0, -1, p},  {0, 1, p}};
  const double dod[20][3] = {{-q, 0, -p}, {q, 0, -p},  {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1},
                             {1, 1, -1},  {0, -p, -q}, {0, p, -q},   {-p, -q, 0}, {p, -q, 0},
                             {-p, q, 0},  {p, q, 0},   {0, -p, q},   {0, p, q},   {-1, -1, 1},
                             {1, -1, 1},  {-1, 1, 1},  {1, 1, 1},    {-q, 0, p},  {q, 0, p}};
  std::vector<TVector3f> out;
  // The 12 icosahedron vertices must come first: AddSamples splits the list at index 12.
  for (const auto& v : ico) out.push_back(Normalized(v[0], v[1], v[2]));
  for (const auto& v : dod) out.push_back(Normalized(v[0], v[1], v[2]));
  return out;
}

// A rotation vector with each component (2r - 1) pi, drawn until not longer than pi.
TVector3f RandomRotation() {
  for (;;) {
    TVector3f r;
    for (float& c : r) c = static_cast<float>((2.0 * RandomSingle() - 1.0) * kPi);
    // Rejecting the corners of the cube leaves the ball inside it, so diagonal axes are not
    // favoured. With uniform draws about 52 percent pass, so the loop takes about two rounds on
    // average.
    if (std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) <= kPi) return r;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TSupportCostFunctionCalculator

TSupportCostFunctionCalculator::TSupportCostFunctionCalculator(TFaceOrientationData& FaceData)
    : _faceData(&FaceData) {}

// A simplex has one vertex more than the search has free parameters: two rotation components need
// 3 vertices, a single one needs 2.
std::int32_t TSupportCostFunctionCalculator::SimplexVertexCount() const {
  switch (Parameters().RotationAxisConstraint) {
    case 0: return 3;
    case 1:
    case 2: return 2;
    default: throw EGeneralException("Wrong rotation mode");
  }
}

TVector3f TSupportCostFunctionCalculator::PointToRotation(const TAmoebaPoint& Point) const {
  switch (Parameters().RotationAxisConstraint) {
    case 0: assert(Point.size() == 2); return {Point[0], Point[1], 0.0f};
    case 1: assert(Point.size() == 1); return {Point[0], 0.0f, 0.0f};
    case 2: assert(Point.size() == 1); return {0.0f, Point[0], 0.0f};
    default: throw EGeneralException("Wrong rotation mode");
  }
}

// Inverse of PointToRotation as long as the dropped components are zero; other rotations lose them
// here.
TAmoebaPoint TSupportCostFunctionCalculator::RotationToPoint(const TVector3f& Rotation) const {
  switch (Parameters().RotationAxisConstraint) {
    case 0: return {Rotation[0], Rotation[1]};
    case 1: return {Rotation[0]};
    case 2: return {Rotation[1]};
    default: throw EGeneralException("Wrong rotation mode");
  }
}

// SubtractBottom matters in area mode alone; the volume cost ignores it.
float TSupportCostFunctionCalculator::Cost(const TVector3f& Rotation, bool SubtractBottom) {
  switch (Mode) {
    case 0: return _faceData->SupportAreaCost(Rotation, SubtractBottom, Smoothness, true);
    case 1: return _faceData->SupportVolumeCost(Rotation, Smoothness);
    default: throw EGeneralException("Wtong support minimizer mode");
  }
}

// ---------------------------------------------------------------------------
// TSimplexPointBuffer

constexpr float kMergeDistance = 9.54e-7f;

// Cells are as wide as the merge distance, so two directions within that distance differ by at
// most one cell per axis. The offset of 2 moves unit components from -1..1 to 1..3 and keeps the
// indices positive.
std::int64_t TSimplexPointBuffer::CellOf(float C) {
  return static_cast<std::int64_t>(std::floor((static_cast<double>(C) + 2.0) / kMergeDistance));
}

// Indices of unit components reach about 3.1 million, more than 21 bits hold, so the fields
// overlap and different cells can share a key. Lookups must therefore recheck what they find:
// AddPoint by distance, Unfile by index.
std::uint64_t TSimplexPointBuffer::CellKey(std::int64_t X, std::int64_t Y, std::int64_t Z) {
  return (static_cast<std::uint64_t>(X) << 42) ^ (static_cast<std::uint64_t>(Y) << 21) ^ static_cast<std::uint64_t>(Z);
}

// Converting NaN or infinity to an integer in CellOf would be undefined, so such points stay in
// _points but out of the cells.
bool TSimplexPointBuffer::Filed(const TVector3f& D) {
  // A direction that is not finite is never close to another one.
  return std::isfinite(D[0]) && std::isfinite(D[1]) && std::isfinite(D[2]);
}

void TSimplexPointBuffer::File(std::int32_t Index) {
  const TVector3f& d = _points[Index].Direction;
  if (!Filed(d)) return;
  _cells.emplace(CellKey(CellOf(d[0]), CellOf(d[1]), CellOf(d[2])), Index);
}

// Recomputes the key from the stored direction, so it must run before that direction is
// overwritten.
void TSimplexPointBuffer::Unfile(std::int32_t Index) {
  const TVector3f& d = _points[Index].Direction;
  if (!Filed(d)) return;
  const auto range = _cells.equal_range(CellKey(CellOf(d[0]), CellOf(d[1]), CellOf(d[2])));
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == Index) {
      _cells.erase(it);
      return;
    }
}

void TSimplexPointBuffer::Clear() {
  _points.clear();
  _cells.clear();
}

// Keeps one record per merged direction, the one with the lowest value. A replacement keeps its
// index but gets State 0 again.
void TSimplexPointBuffer::AddPoint(const TVector3f& Direction, const TVector3f& Rotation, float Value) {
  // The nearest stored direction within the merge distance lies in one of
  // the 27 cells around the new one (the lowest index among equals).
  std::int32_t nearest = -1;
  float best = 0.0f;
  if (Filed(Direction)) {
    const std::int64_t cx = CellOf(Direction[0]), cy = CellOf(Direction[1]), cz = CellOf(Direction[2]);
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const auto range = _cells.equal_range(CellKey(cx + dx, cy + dy, cz + dz));
          for (auto it = range.first; it != range.second; ++it) {
            const float d = Distance(_points[it->second].Direction, Direction);
            // Drops entries from a neighbouring cell's far side and from cells that merely share
            // the key.
            if (d > kMergeDistance) continue;
            if (nearest < 0 || d < best || (d == best && it->second < nearest)) {
              nearest = it->second;
              best = d;
            }
          }
        }
  }
  if (nearest >= 0) {
    // On equal values the earlier record stays.
    if (Value < _points[nearest].Value) {
      Unfile(nearest);
      _points[nearest] = {Direction, Rotation, Value, 0};
      File(nearest);
    }
    return;
  }
  _points.push_back({Direction, Rotation, Value, 0});
  File(GetCount() - 1);
}

void TSimplexPointBuffer::AddRotation(const TVector3f& Rotation, float Value) {
  // The rotation's down direction, as the samples store it (DOWN turned by
  // the rotation itself would be its mirror image about z).
  AddPoint(TFaceOrientationData::DownDirection(Rotation), Rotation, Value);
}

void TSimplexPointBuffer::Sort() {
  std::stable_sort(_points.begin(), _points.end(),
                   [](const TSimplexPoint& A, const TSimplexPoint& B) { return A.Value < B.Value; });
  // Sorting changes the indices the cells refer to, so they are all filed again.
  _cells.clear();
  for (std::int32_t i = 0; i < GetCount(); ++i) File(i);
}

// Measures from record 0, the cheapest after Sort. For 12 directions 30 degrees apart, Near is
// about 0.518 and Next, at 60 degrees, about 1.0. With fewer than two points, or no second
// distance, the huge start values remain.
void TSimplexPointBuffer::GetMinDistances(float& Near, float& Next) const {
  Near = 3.4e38f;
  Next = 3.4e38f;
  if (GetCount() < 2) return;
  const TVector3f& d0 = _points[0].Direction;
  std::vector<float> distances;
  for (std::int32_t i = 1; i < GetCount(); ++i) distances.push_back(Distance(d0, _points[i].Direction));
  Near = *std::min_element(distances.begin(), distances.end());
  // The relative margin keeps neighbours that differ by rounding alone from counting as the next
  // ring.
  for (float d : distances)
    if (d > Near + 1.54e-5f * Near) Next = std::min(Next, d);
}

std::vector<std::int32_t> TSimplexPointBuffer::CollectNear(std::int32_t Index, float Radius) const {
  std::vector<std::int32_t> out;
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (i != Index && Distance(_points[i].Direction, _points[Index].Direction) <= Radius) out.push_back(i);
  return out;
}

// ---------------------------------------------------------------------------
// TSupportSimplexGenerator

void TSupportSimplexGenerator::AddSamples() {
  // The sample directions, in ranges of the progress: one list under an
  // axis constraint, else the icosahedron's then the dodecahedron's.
  std::vector<std::pair<std::vector<TVector3f>, float>> lists;
  const std::uint8_t constraint = _cost->Parameters().RotationAxisConstraint;
  if (constraint == 1 || constraint == 2) {
    const TVector3f axis = constraint == 1 ? TVector3f{1, 0, 0} : TVector3f{0, 1, 0};
    // A random phase in -pi..pi, so runs do not repeat the same directions.
    const float turn = static_cast<float>((RandomSingle() - 0.5) * 2.0 * kPi);
    std::vector<TVector3f> circle;
    for (int i = 0; i < 12; ++i) {
      const float angle = static_cast<float>(2.0 * kPi * i / 12.0) + turn;
      // Perpendicular to both possible axes, so turning it about either one sweeps the full circle
      // of directions that constraint can reach.
      TVector3f d{0, 0, 1};
      TMMatrix::RotateByRotationVector({axis[0] * angle, axis[1] * angle, axis[2] * angle}, d);
      circle.push_back(d);
    }
    lists.emplace_back(std::move(circle), 100.0f);
  } else if (constraint == 0) {
    const TVector3f turn = RandomRotation();
    std::vector<TVector3f> directions = PolyhedronDirections();
    // The same turn for all directions keeps their mutual distances, on which the simplex radii
    // depend.
    for (TVector3f& d : directions) TMMatrix::RotateByRotationVector(turn, d);
    lists.emplace_back(std::vector<TVector3f>(directions.begin(), directions.begin() + 12), 50.0f);
    lists.emplace_back(std::vector<TVector3f>(directions.begin() + 12, directions.end()), 100.0f);
  } else {
    throw EGeneralException("Wrong rotation mode");
  }
  for (const auto& [directions, end] : lists) {
    TProgressRange range(_progress, end);
    const auto count = static_cast<std::int32_t>(directions.size());
    for (std::int32_t i = 0; i < count; ++i) {
      _progress.SetProgressFraction(i, count);
      // Leaves the current list only; the next list asks again before pricing its first direction,
      // so a cancel ends both.
      if (_progress.IsCancelled()) break;
      const TVector3f& d = directions[static_cast<std::size_t>(i)];
      const TVector3f rotation = TMMatrix::RotationVectorBetween(kDown, d);
      _points->AddPoint(d, rotation, _cost->Cost(rotation, false));
    }
  }
}

void TSupportSimplexGenerator::Generate() {
  _points->Clear();
  _simplices.clear();
  {
    TProgressRange range(_progress, 90.0f);
    AddSamples();
  }
  TProgressRange simplices(_progress, 100.0f);
  // Needed before the radii and simplices: it makes record 0 the best sample and lets the loop
  // below start simplices from the cheapest directions.
  _points->Sort();
  float radius1 = 0.0f, radius2 = 0.0f;
  _points->GetMinDistances(radius1, radius2);
  for (std::int32_t i = 0; i < _points->GetCount(); ++i) BuildSimplex(i, radius1, radius2);
}

std::unique_ptr<TSimplexPointBuffer> TSupportSimplexGenerator::TakePoints() {
  // Leaves a new empty buffer behind, because Generate uses _points without a null check.
  return std::exchange(_points, std::make_unique<TSimplexPointBuffer>());
}

// State 0 is an untouched sample, 1 a neighbour of an earlier start point, 2 a vertex already
// used. Samples in state 1 start no simplex of their own, which spreads the starts, but can still
// serve as vertices.
void TSupportSimplexGenerator::BuildSimplex(std::int32_t Index, float Radius1, float Radius2) {
  TSimplexPoint& p = _points->GetRecord(Index);
  if (p.State != 0) return;
  p.State = 2;
  std::vector<TSimplexPoint> simplex{p};
  std::vector<std::int32_t> near = _points->CollectNear(Index, Radius1);
  // Used samples last, the others by rising value.
  std::stable_sort(near.begin(), near.end(), [&](std::int32_t A, std::int32_t B) {
    const TSimplexPoint &a = _points->GetRecord(A), &b = _points->GetRecord(B);
    if ((a.State == 2) != (b.State == 2)) return b.State == 2;
    return a.Value < b.Value;
  });
  for (std::int32_t i : near)
    if (_points->GetRecord(i).State == 0) _points->GetRecord(i).State = 1;
  // Past the end the answer is 2, so a missing neighbour and a used one are handled alike.
  auto stateAt = [&](const std::vector<std::int32_t>& list, std::size_t k) {
    return k < list.size() ? _points->GetRecord(list[k]).State : std::uint8_t{2};
  };
  auto take = [&](std::int32_t i) {
    _points->GetRecord(i).State = 2;
    simplex.push_back(_points->GetRecord(i));
  };
  // Used samples sort last, so a used first entry means no neighbour is free and no simplex is
  // built.
  if (stateAt(near, 0) == 2) return;
  take(near[0]);
  if (_cost->SimplexVertexCount() == 3) {
    if (stateAt(near, 1) != 2) {
      take(near[1]);
    } else {
      const std::vector<std::int32_t> wider = _points->CollectNear(Index, Radius2);
      if (stateAt(wider, 0) == 2) return;
      take(wider[0]);
    }
  }
  _simplices.push_back(std::move(simplex));
}

TAmoebaSimplex TSupportSimplexGenerator::GetSimplex(std::int32_t Index) const {
  TAmoebaSimplex simplex;
  for (const TSimplexPoint& p : _simplices[Index]) simplex.push_back(_cost->RotationToPoint(p.Rotation));
  return simplex;
}

// ---------------------------------------------------------------------------
// TSupportMinimizer

TSupportMinimizer::TSupportMinimizer(TSupportCostFunctionCalculator& CostCalculator,
                                     TAngularPositionBuffer& PositionBuffer)
    : _cost(&CostCalculator), _generator(CostCalculator), _positions(&PositionBuffer) {
  _progress.AddChild(&_generator.ProgressManager());
}

std::uint8_t TSupportMinimizer::KindOfMode() const {
  switch (_mode) {
    case 0: return 3;
    case 1: return 4;
    default: throw EGeneralException("Unknown support minimization mode");
  }
}

void TSupportMinimizer::Run(std::int32_t Mode) {
  _mode = Mode;
  _cost->Mode = Mode;
  // Also validates the mode, so an unknown one throws before any sampling.
  const std::uint8_t kind = KindOfMode();
  {
    TProgressRange range(_progress, 20.0f);
    _generator.Generate();
  }
  TAmoebaMinimizer amoeba([this](const TAmoebaPoint& P) { return _cost->Evaluate(P); }, 6.2831855f);
  // Besides saving repeated evaluations, the cache is the record from which the evaluated points
  // are collected below.
  amoeba.EnableEvaluationCache();
  const bool withBottom = Mode == 0 && !_cost->Parameters().SupportBottomSurface;
  {
    TProgressRange range(_progress, withBottom ? 80.0f : 100.0f);
    const std::int32_t count = _generator.GetSimplexCount();
    for (std::int32_t i = 0; i < count; ++i) {
      _progress.SetProgressFraction(i, count);
      if (_progress.IsCancelled()) break;
      const TAmoebaSimplex simplex = _generator.GetSimplex(i);
      TAmoebaPoint point;
      float value = 0.0f;
      std::uint8_t status = 0;
      _cost->Smoothness = 1.0f;
      amoeba.Minimize(simplex, point, value, status);
      // A first search that already reached the lowest possible cost cannot be improved. Otherwise
      // the search is repeated from the same simplex with less smoothing, and its result replaces
      // the first.
      if (value > _cost->GetMinimumValue()) {
        _cost->Smoothness = 0.1f;
        amoeba.Minimize(simplex, point, value, status);
      }
      const TVector3f rotation = _cost->PointToRotation(point);
      _positions->AddMinimum(rotation, _cost->Cost(rotation, false), kind);
    }
  }
  // The samples and every feasible evaluation of the amoeba, in order.
  _evaluatedPoints = _generator.TakePoints();
  TEvaluatedPointBuffer& cache = *amoeba.EvaluationCache();
  for (std::int32_t i = 0; i < cache.GetCount(); ++i) {
    const TEvaluatedPoint& e = *cache.GetRecord(i);
    if (e.Feasible) _evaluatedPoints->AddRotation(_cost->PointToRotation(e.Point), static_cast<float>(e.Value));
  }
  cache.Clear();
  if (withBottom) {
    TProgressRange range(_progress, 100.0f);
    RefineWithBottomFaces();
  }
}

void TSupportMinimizer::RefineWithBottomFaces() {
  // Candidates of this pass are priced without smoothing.
  _cost->Smoothness = 0.0f;
  // Accepted minima can remove positions: the count is read at every step.
  const std::int32_t before = _positions->GetCount();
  // The starting count also bounds the loop, so minima appended during the pass are not snapped in
  // turn.
  for (std::int32_t i = 0; i < before && i < _positions->GetCount(); ++i) {
    TVector3f rotation;
    _positions->SnapToBottom(rotation, i);
    const float value = _cost->Cost(rotation, true);
    // A tie is accepted, so a snapped rotation that costs no more than the position it came from
    // is still added.
    if (value <= _positions->GetPosition(i).Value) {
      _positions->AddMinimum(rotation, value, 3);
      if (_evaluatedPoints) _evaluatedPoints->AddRotation(rotation, value);
    }
  }
  TFaceOrientationDataBuffer* bottom = _cost->FaceData().BottomFaces();
  assert(bottom != nullptr);
  const float total = bottom->GetTotalArea();
  for (std::int32_t g = 0; g < bottom->GetCount(); ++g) {
    const TFaceOrientationRecord& r = bottom->GetRecord(g);
    // Groups below one twelfth of the total area are skipped: for a total of 1200 the limit is
    // 100. Ending the loop here relies on the records coming by falling area.
    if (r.Area < 0.083333336f * total) break;
    // Same convention as in AddSamples, with the group's normal in place of the sample direction.
    const TVector3f rotation = TMMatrix::RotationVectorBetween(kDown, r.Normal);
    _positions->AddMinimum(rotation, _cost->Cost(rotation, true), 3);
  }
}
