/*
 * Turns a mesh into face records and prices a rotation by the support area or volume its downward
 * faces need. Calculate must run first: it copies the node points, builds the projection tree and
 * support node table, measures the faces, then merges faces of nearly equal normal into groups.
 * The cost methods express the platform's down direction in the mesh's frame and sum over the
 * groups, so the mesh itself is not turned. They also set the smoothness state that SupportWeight
 * reads, so calls with different smoothness must not overlap.
 */
#include "Unit_FaceOrientationData.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <utility>

#include "Unit_CalculationThread.h"
#include "Unit_Exceptions.h"
#include "Unit_GeometryFunctions.h"
#include "Unit_System.h"
#include "Unit_ThreadPool.h"

namespace {

constexpr TVector3f kDown{0.0f, 0.0f, -1.0f};
constexpr float kGroupRadius = 3.82e-6f;
constexpr int kCubeMapSide = 8;  // cells per side of a cube-map face

float Dot(const TVector3f& A, const TVector3f& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }

float Distance(const TVector3f& A, const TVector3f& B) {
  const float dx = A[0] - B[0], dy = A[1] - B[1], dz = A[2] - B[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The sort is stable, so records of equal area keep their input order and the grouping built on it
// is repeatable.
void SortByFallingArea(std::vector<TFaceOrientationRecord>& Records) {
  std::stable_sort(Records.begin(), Records.end(),
                   [](const TFaceOrientationRecord& A, const TFaceOrientationRecord& B) { return A.Area > B.Area; });
}

// Buckets of unit normals on a grid of cells 2.5 group radii wide: the
// normals within the radius of a query (with a quarter radius to spare for
// rounding) lie in the 2 x 2 x 2 cells around the query's nearest cell corner. Each cell keeps a chain of
// record indices (head in a hash map, links in one array).
class TNormalGrid {
 public:
  explicit TNormalGrid(const std::vector<TFaceOrientationRecord>& Records)
      : _records(Records), _next(Records.size(), -1) {
    _heads.reserve(Records.size());
    // Filling from the last index down and inserting at the head leaves each chain in ascending
    // order.
    for (std::int32_t i = static_cast<std::int32_t>(Records.size()) - 1; i >= 0; --i) {
      const TVector3f& n = Records[i].Normal;
      const auto [it, added] = _heads.try_emplace(Key(Cell(n[0]), Cell(n[1]), Cell(n[2])), i);
      if (!added) {
        _next[i] = it->second;
        it->second = i;
      }
    }
  }

  // Indices of the records whose normal lies within Radius of N (boundary
  // included), ascending.
  void Collect(const TVector3f& N, std::vector<std::int32_t>& Out) const {
    Out.clear();
    std::int64_t low[3];
    // Picks the lower of the two cells to search on each axis: x = 10.3 lies nearer corner 10 and
    // gives cells 9 and 10, x = 10.7 gives cells 10 and 11. At least half a cell, 1.25 radii, is
    // covered on either side.
    for (int a = 0; a < 3; ++a) {
      const double x = Scaled(N[a]);
      const double c = std::floor(x);
      low[a] = static_cast<std::int64_t>(c) - (x - c < 0.5 ? 1 : 0);
    }
    for (std::int64_t dx = 0; dx <= 1; ++dx)
      for (std::int64_t dy = 0; dy <= 1; ++dy)
        for (std::int64_t dz = 0; dz <= 1; ++dz) {
          const auto it = _heads.find(Key(low[0] + dx, low[1] + dy, low[2] + dz));
          if (it == _heads.end()) continue;
          for (std::int32_t i = it->second; i >= 0; i = _next[i])
            if (Distance(_records[i].Normal, N) <= kGroupRadius) Out.push_back(i);
        }
    // The hits come from up to eight chains, so they are sorted once more to give the caller
    // record order, which is falling area.
    std::sort(Out.begin(), Out.end());
  }

 private:
  // Adding 2 keeps the scaled component of a unit normal positive: -1 to 1 maps to cells of about
  // 104,700 to 314,100. These fit in 21 bits, so the three fields in Key do not overlap and
  // different cells get different keys.
  static double Scaled(float C) { return (static_cast<double>(C) + 2.0) / (2.5 * kGroupRadius); }
  static std::int64_t Cell(float C) { return static_cast<std::int64_t>(std::floor(Scaled(C))); }
  static std::uint64_t Key(std::int64_t X, std::int64_t Y, std::int64_t Z) {
    return (static_cast<std::uint64_t>(X) << 42) ^ (static_cast<std::uint64_t>(Y) << 21) ^ static_cast<std::uint64_t>(Z);
  }

  // Borrowed: the vector must outlive the grid and keep its order, because the chains store
  // indices into it.
  const std::vector<TFaceOrientationRecord>& _records;
  std::vector<std::int32_t> _next;
  std::unordered_map<std::uint64_t, std::int32_t> _heads;
};

// One range of faces measured on a pool worker.
class TJob_MeasureFaces : public TJob {
 public:
  TJob_MeasureFaces(std::function<void(std::int32_t, std::int32_t)> Measure, std::int32_t First, std::int32_t End)
      : _measure(std::move(Measure)), _first(First), _end(End) {}
  void Execute() override { _measure(_first, _end); }

 private:
  std::function<void(std::int32_t, std::int32_t)> _measure;
  std::int32_t _first, _end;
};

// Below this many faces the pool costs more than it saves.
constexpr std::int32_t kParallelFaceCount = 16384;
constexpr std::int32_t kRangeCount = 64;

}  // namespace

// ---------------------------------------------------------------------------
// TFaceOrientationDataBuffer

TFaceOrientationDataBuffer::TFaceOrientationDataBuffer(const std::vector<TFaceOrientationRecord>& Faces,
                                                       std::int32_t High, bool BottomOnly)
    : _bottomOnly(BottomOnly) {
  // High is the last face index, inclusive, so the loop runs one past a usual count and -1 gives
  // an empty buffer.
  std::vector<TFaceOrientationRecord> waiting;
  waiting.reserve(static_cast<std::size_t>(High + 1));
  for (std::int32_t i = 0; i <= High; ++i)
    if (!BottomOnly || Faces[i].BottomCandidate) waiting.push_back(Faces[i]);
  // With the largest faces first, each group is seeded by the largest face not yet taken, and its
  // radius is centred on that face's normal.
  SortByFallingArea(waiting);
  std::vector<bool> grouped(waiting.size(), false);
  const TNormalGrid grid(waiting);
  std::vector<std::int32_t> members;
  _records.reserve(waiting.size());
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (grouped[i]) continue;
    // Only the distance to the seed counts, so groups do not chain. With normals at offsets 0,
    // 3e-6 and 6e-6 and the seed at 0, the second joins, while the third starts its own group
    // although it is near the second.
    grid.Collect(waiting[i].Normal, members);
    // Sums are kept in double so that many small faces are not lost against a large running total.
    double area = 0.0;
    double normal[3] = {0, 0, 0}, centre[3] = {0, 0, 0}, weight = 0.0;
    bool mark = false;
    for (std::int32_t m : members) {
      if (grouped[m]) continue;
      grouped[m] = true;
      const TFaceOrientationRecord& r = waiting[m];
      area += r.Area;
      for (int k = 0; k < 3; ++k) {
        normal[k] += static_cast<double>(r.Area) * r.Normal[k];
        centre[k] += static_cast<double>(r.Area) * r.Centre[k];
      }
      weight += static_cast<double>(r.Area) * r.Weight;
      mark = mark || r.Mark;
    }
    TFaceOrientationRecord group;
    group.Area = static_cast<float>(area);
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // Normal and centre are area-weighted means: areas 3 and 1 with centres at 0 and 4 give (3 * 0
    // + 1 * 4) / 4 = 1. A group without area would divide by zero, so it takes the seed's values
    // instead.
    for (int k = 0; k < 3; ++k) {
      group.Normal[k] = length > 0.0 ? static_cast<float>(normal[k] / length) : waiting[i].Normal[k];
      group.Centre[k] = area > 0.0 ? static_cast<float>(centre[k] / area) : waiting[i].Centre[k];
    }
    group.Weight = area > 0.0 ? static_cast<float>(weight / area) : waiting[i].Weight;
    group.Mark = mark;
    group.BottomCandidate = BottomOnly;
    _records.push_back(group);
  }
  // Merging can break the falling order: a seed of 5 comes before three faces of 3 that merge to
  // 9. The records therefore count as unsorted until Update runs.
  _upToDate = false;
  if (BottomOnly) Update();
}

// The append may move the records and the next Update reorders them, so pointers and references
// handed out earlier must not be kept across this call.
void TFaceOrientationDataBuffer::Add(const TFaceOrientationRecord& Record) {
  _records.push_back(Record);
  _upToDate = false;
}

// Sorts lazily, on the first read after a change. The sort must come before _significant is
// filled, since that list holds positions in the sorted records.
void TFaceOrientationDataBuffer::Update() {
  if (_upToDate) return;
  _upToDate = true;
  SortByFallingArea(_records);
  double total = 0.0;
  for (const TFaceOrientationRecord& r : _records) total += r.Area;
  _totalArea = static_cast<float>(total);
  _significant.clear();
  // Only groups above 4 percent of the total area can be found by Find: of a total of 100, a group
  // of 5 qualifies and one of 3 does not.
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (_records[i].Area > 0.04f * _totalArea) _significant.push_back(i);
}

const TFaceOrientationRecord& TFaceOrientationDataBuffer::GetRecord(std::int32_t Index) {
  Update();
  if (Index < 0 || Index >= GetCount()) throw EGeneralException("invalid array index");
  return _records[Index];
}

const std::vector<TFaceOrientationRecord>& TFaceOrientationDataBuffer::Records() {
  Update();
  return _records;
}

float TFaceOrientationDataBuffer::GetTotalArea() {
  Update();
  return _totalArea;
}

// Scans the significant groups for the nearest normal. There is no distance limit, so a caller
// that needs a real match must test the closeness itself. On a tie the larger group wins, as it
// comes first; the result is null when no group is significant.
const TFaceOrientationRecord* TFaceOrientationDataBuffer::Find(const TVector3f& Direction) {
  Update();
  TVector3f d;
  VectorNormalizedRobust3f(Direction, d);
  const TFaceOrientationRecord* best = nullptr;
  float bestDistance = 0.0f;
  for (std::int32_t i : _significant) {
    const float distance = Distance(_records[i].Normal, d);
    if (best == nullptr || distance < bestDistance) {
      best = &_records[i];
      bestDistance = distance;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// TFaceOrientationData

TFaceOrientationData::TFaceOrientationData(const TPartOrienterParameters& Parameters, TQGM_PlacedMesh& PlacedMesh)
    : _parameters(&Parameters),
      _meshCopy(PlacedMesh.CreateTransformedMesh()),
      _inverseMatrix(TMMatrix::CreateInverse(PlacedMesh.Matrix())),
      _cosSupportAngle(static_cast<float>(std::cos(static_cast<double>(Parameters.GetSupportAngleRad())))) {
  // One record per face slot, matched by index. The cosine of the support angle is fixed at
  // construction, whereas the platform distance is read at each volume cost, so a later change of
  // the angle in Parameters does not reach this object.
  _faces.resize(std::max<std::int32_t>(_meshCopy->GetFaceCount(), 0));
  _cutOff = _cosSupportAngle - 16.0f / _slope;
}

void TFaceOrientationData::Calculate() {
  const std::int32_t nodeCount = _meshCopy->GetNodeCount();
  const std::int32_t faceCount = _meshCopy->GetFaceCount();
  if (nodeCount <= 0 || faceCount <= 0) throw EGeneralException("The mesh has no faces to orient");
  const bool bottomSupported = _parameters->SupportBottomSurface;
  // End percents of the node tree, the faces, the groups, all groups, bottom groups.
  const float stepEnd[5] = {bottomSupported ? 30.0f : 20.0f, 50.0f, 100.0f, bottomSupported ? 100.0f : 70.0f,
                            bottomSupported ? 0.0f : 100.0f};
  if (!_progress.IsCancelled()) {
    TProgressRange range(_progress, stepEnd[0]);
    _nodePoints.resize(nodeCount);
    for (std::int32_t i = 0; i < nodeCount; ++i) {
      // A NaN compares false with everything and would slip silently through the maximum searches
      // below, so bad coordinates are refused here.
      const TQGM_Node* n = _meshCopy->GetNode(i);
      if (!std::isfinite(n->x) || !std::isfinite(n->y) || !std::isfinite(n->z))
        throw EGeneralException("The mesh has a non-finite coordinate");
      _nodePoints[i] = {n->x, n->y, n->z};
    }
    // IsBottomCandidate reads both the tree and the support node table, so both must be ready
    // before MeasureFaces runs.
    _nodeTree = std::make_unique<TMaxProjectionTree>(_nodePoints);
    FindSupportNodes();
  }
  if (!_progress.IsCancelled()) {
    TProgressRange range(_progress, stepEnd[1]);
    MeasureFaces();
  }
  if (!_progress.IsCancelled()) {
    TProgressRange range(_progress, stepEnd[2]);
    {
      TProgressRange all(_progress, stepEnd[3]);
      _allFaces = std::make_unique<TFaceOrientationDataBuffer>(_faces, faceCount - 1, false);
    }
    // The bottom groups exist only when the bottom surface goes unsupported; otherwise
    // _bottomFaces is left unset and SupportAreaCost has nothing to subtract.
    if (!bottomSupported) {
      TProgressRange bottom(_progress, stepEnd[4]);
      _bottomFaces = std::make_unique<TFaceOrientationDataBuffer>(_faces, faceCount - 1, true);
    }
  }
  // After a cancel the object stays marked as not computed, whichever steps were finished.
  _computed = !_progress.IsCancelled();
}

void TFaceOrientationData::MeasureFaces() {
  const std::int32_t faceCount = _meshCopy->GetFaceCount();
  // Each face is measured on its own: large meshes are cut into ranges on
  // the job pool; the records are the same for any number of workers.
  const auto measure = [this](std::int32_t First, std::int32_t End) {
    for (std::int32_t i = First; i < End; ++i) {
      TQGM_Face* face = _meshCopy->GetFace(i);
      TFaceOrientationRecord& r = _faces[i];
      if (!QGM_IsFaceValid(face)) continue;  // a deleted slot weighs nothing
      r.Area = QGM_GetFaceArea(face);
      // The mesh's face normal stays unscaled below a length of 1e-4: small
      // faces (parts modelled in metres) would group and test by length.
      VectorNormalizedRobust3f(QGM_GetFaceNormal(face), r.Normal);
      r.Centre = QGM_GetFaceCenter(face);
      r.BottomCandidate = _parameters->SupportBottomSurface ? false : IsBottomCandidate(face, r.Normal);
    }
  };
  const std::int32_t workers = TSystemInformation::NumberOfProcessors();
  if (faceCount < kParallelFaceCount || workers < 2) {
    for (std::int32_t i = 0; i < faceCount; ++i) {
      _progress.SetProgressFraction(i, faceCount);
      if (_progress.IsCancelled()) return;
      measure(i, i + 1);
    }
    return;
  }
  TThreadPool pool(workers, 200);
  // Rounds up so that no face is left over: 20,000 faces give a step of 313, which makes 63 full
  // ranges and a last one of 281. The ranges do not overlap, so the workers write _faces without a
  // lock.
  const std::int32_t step = (faceCount + kRangeCount - 1) / kRangeCount;
  for (std::int32_t first = 0; first < faceCount; first += step)
    pool.AddJob(new TJob_MeasureFaces(measure, first, std::min(faceCount, first + step)));
  try {
    pool.WaitForAll(_progress.GetHandler(), _progress.GetCancelCallback());
  } catch (const ECalculationTerminated&) {
    // Cancelled: the pool has stopped its workers; Calculate ends unfinished.
  }
}

// Maps a direction of any length to one of 6 * 8 * 8 = 384 cube-map cells: the largest component
// picks the face, the other two divided by it pick the cell. Straight down, (0, 0, -1), gives face
// 5 and cells 4 and 4, so (5 * 8 + 4) * 8 + 4 = 356. A zero vector answers cell 0.
std::int32_t TFaceOrientationData::DirectionCell(const TVector3f& Direction) {
  std::int32_t axis = 0;
  for (std::int32_t a = 1; a < 3; ++a)
    if (std::fabs(Direction[a]) > std::fabs(Direction[axis])) axis = a;
  const float major = std::fabs(Direction[axis]);
  if (!(major > 0.0f)) return 0;
  const std::int32_t face = 2 * axis + (Direction[axis] < 0.0f ? 1 : 0);
  auto cell = [&](float c) {
    const auto k = static_cast<std::int32_t>((c / major + 1.0f) * 0.5f * kCubeMapSide);
    // A component equal to the major one gives 8, one past the last cell, and is pulled back to 7.
    return std::clamp(k, 0, kCubeMapSide - 1);
  };
  return (face * kCubeMapSide + cell(Direction[(axis + 1) % 3])) * kCubeMapSide + cell(Direction[(axis + 2) % 3]);
}

// Stores for each cell the node lying farthest along the cell's centre direction. For other
// directions in the cell that node is only a good guess, but its projection is still a lower bound
// of the maximum, so the table speeds up searches without deciding their result. The index layout
// must match DirectionCell.
void TFaceOrientationData::FindSupportNodes() {
  _supportNodes.assign(6 * kCubeMapSide * kCubeMapSide, 0);
  for (std::int32_t face = 0; face < 6; ++face)
    for (std::int32_t u = 0; u < kCubeMapSide; ++u)
      for (std::int32_t v = 0; v < kCubeMapSide; ++v) {
        const std::int32_t axis = face / 2;
        TVector3f d;
        d[axis] = face % 2 == 0 ? 1.0f : -1.0f;
        // Centre of the cell in -1..1, the inverse of the mapping in DirectionCell: u = 4 gives 9
        // / 8 - 1 = 0.125. The vector is left unnormalized, since only projections on the same
        // vector are compared.
        d[(axis + 1) % 3] = (2.0f * u + 1.0f) / kCubeMapSide - 1.0f;
        d[(axis + 2) % 3] = (2.0f * v + 1.0f) / kCubeMapSide - 1.0f;
        std::int32_t best = 0;
        float bestValue = -3.4e38f;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(_nodePoints.size()); ++i) {
          const float value = Dot(d, _nodePoints[i]);
          if (value > bestValue) {
            bestValue = value;
            best = i;
          }
        }
        _supportNodes[(face * kCubeMapSide + u) * kCubeMapSide + v] = best;
      }
}

// A face can lie on the platform only if no node of the mesh sticks out beyond its plane by more
// than 1e-5. On a block with its top at z = 1, the top face passes with a limit of 1.00001, while
// an upward face in a recess at z = 0.5 fails. Constraints 1 and 2 first drop normals whose x or y
// component is 0.05 or more.
bool TFaceOrientationData::IsBottomCandidate(TQGM_Face* Face, const TVector3f& Normal) const {
  const std::uint8_t constraint = _parameters->RotationAxisConstraint;
  if (constraint == 1 && !(Normal[0] < 0.05f)) return false;
  if (constraint == 2 && !(Normal[1] < 0.05f)) return false;
  float m = -2147483648.0f;
  for (const TQGM_Node* n : QGM_GetFaceNodes(Face)) m = std::max(m, Dot(Normal, {n->x, n->y, n->z}));
  // A node of the mesh beyond the plane settles it without the tree.
  const float limit = m + 1e-5f;
  if (Dot(Normal, _nodePoints[_supportNodes[DirectionCell(Normal)]]) > limit) return false;
  // Starting at the limit itself prunes every cell that cannot pass it.
  return limit >= _nodeTree->MaxProjection(Normal, limit);
}

// Applies the inverse rotation to the down vector: comparing face normals with this one direction
// is the same as turning all of them by Rot and comparing with down. For a half turn about x the
// result points up, so the upward faces become the ones to support.
TVector3f TFaceOrientationData::DownDirection(const TVector3f& Rot) {
  TVector3f d = kDown;
  TMMatrix::CreateRotationVector({-Rot[0], -Rot[1], -Rot[2]}).TransformVector3f(d);
  return d;
}

void TFaceOrientationData::SetSmoothness(float S) {
  if (S == _smoothness) return;
  // Written as a negated range test so that NaN is refused too; the throw comes before any field
  // changes.
  if (!(S >= 0.0f && S <= 1.0f)) throw EGeneralException("ASmoothness is out of range.");
  _smoothScale = S * 0.01f;
  // The slope grows as S shrinks, and S = 0 stands for a hard step. For a cosine of 0.7071 and S =
  // 0.5 it is 100 / 0.2929 / 0.5, about 683, so the cut-off lies at 0.7071 - 16 / 683, about
  // 0.684. The floor of 0.01 keeps the division finite when the support angle is near zero.
  _slope = S <= 0.0f ? 3.4e38f : (100.0f / std::max(1.0f - _cosSupportAngle, 0.01f)) / S;
  _cutOff = _cosSupportAngle - 16.0f / _slope;
  _smoothness = S;
}

// X is the cosine between a face normal and down. Without smoothing the weight jumps from 0 to 1
// just above the support angle's cosine; with smoothing it follows a logistic curve that passes
// about one half there.
float TFaceOrientationData::SupportWeight(float X) const {
  if (X <= _cutOff) return 0.0f;
  if (_smoothness <= 0.0f) return 1.0f;
  // This small quadratic term keeps the weight rising towards X = 1, where the logistic curve
  // alone is practically flat.
  float w = 1.0f - (1.0f - X) * (1.0f - X) * _smoothScale;
  const float t = (X - _cosSupportAngle) * _slope;
  // From t = 16 on, exp(-t) is about 1e-7 or less and would hardly change a float, so the
  // exponential is skipped.
  if (t < 16.0f) w = w / (std::exp(-t) + 1.0f);
  return w;
}

float TFaceOrientationData::SupportAreaCost(const TVector3f& Rot, bool SubtractBottom, float Smoothness,
                                            bool Weighted) {
  SetSmoothness(Smoothness);
  const TVector3f d = DownDirection(Rot);
  auto term = [&](const TFaceOrientationRecord& r) {
    const float w = SupportWeight(Dot(d, r.Normal));
    if (w <= 0.0f) return 0.0f;
    return r.Area * (Weighted ? r.Weight : 1.0f) * w;
  };
  float sum = 0.0f;
  for (const TFaceOrientationRecord& r : _allFaces->Records()) sum += term(r);
  // A bottom face lying on the platform needs no support, so its group's term is taken out again.
  // Find answers the nearest group however far it is, hence the test: a cosine gap of 3.82e-6
  // allows a tilt of about 0.16 degrees.
  if (SubtractBottom && _bottomFaces) {
    const TFaceOrientationRecord* b = _bottomFaces->Find(d);
    if (b != nullptr && 1.0f - Dot(d, b->Normal) < kGroupRadius) sum -= term(*b);
  }
  // The bottom group's own term can exceed what it added to the sum by a
  // rounding step: an area is never below zero.
  return std::max(sum, 0.0f);
}

// The exact area rather than a smoothed one: smoothness 0 gives the hard step, and this call
// leaves that setting in place until the next cost call.
float TFaceOrientationData::SupportArea(const TVector3f& Rot, bool Weighted) {
  return SupportAreaCost(Rot, !_parameters->SupportBottomSurface, 0.0f, Weighted);
}

// Adds up one prism per group: the height from the group's centre to the platform, times the area
// projected on it. The bottom group is not subtracted here; lying on the lowest level, it costs
// its area times the platform distance.
float TFaceOrientationData::SupportVolumeCost(const TVector3f& Rot, float Smoothness) {
  SetSmoothness(Smoothness);
  const TVector3f d = DownDirection(Rot);
  // A node's own projection is a lower bound close to the maximum: the tree
  // then visits only the cells that may beat it.
  const float start = Dot(d, _nodePoints[_supportNodes[DirectionCell(d)]]);
  // Level of the platform along d: the part's lowest point plus the gap below it.
  const float top = _nodeTree->MaxProjection(d, start) + _parameters->GetDistanceFromPlatform();
  float sum = 0.0f;
  for (const TFaceOrientationRecord& r : _allFaces->Records()) {
    const float x = Dot(d, r.Normal);
    const float w = SupportWeight(x);
    // With the lowest point at 10 and a gap of 5, top is 15; a group of area 2 facing straight
    // down with its centre at 3 adds (15 - 3) * 2 * 1 * 1 = 24.
    if (w > 0.0f) sum += (top - Dot(d, r.Centre)) * r.Area * x * w;
  }
  // A face on the lowest level can project a rounding step below the top
  // point's level: a volume is never below zero.
  return std::max(sum, 0.0f);
}

// Needs a finished Calculate with SupportBottomSurface off, as only then are there bottom groups
// to search. The new rotation is built from the nearest group's normal alone, so the turn about
// the vertical that Rot held is not carried over.
void TFaceOrientationData::SnapToBottom(TVector3f& Rot) {
  assert(!_parameters->SupportBottomSurface && _computed && _bottomFaces);
  const TFaceOrientationRecord* b = _bottomFaces->Find(DownDirection(Rot));
  const TVector3f n = b != nullptr ? b->Normal : TVector3f{0.0f, 0.0f, 0.0f};
  Rot = TMMatrix::RotationVectorBetween(kDown, n);
}
