/*
 * Grows a closed shell of voxels outward from a part, one layer per pass over a private grid of
 * cell marks. The constructor writes the part into the cells and finds one seed for each connected
 * piece, which has to happen before Execute empties the borrowed list and reuses it for output.
 * GrowLayer and VisitFront compare cells with three consecutive marks that Execute advances
 * between passes. Only the last pass stores voxels, which are then pulled towards the box.
 */
#include "Unit_MonteCarloPackerShellMaker.h"

#include <cmath>
#include <limits>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {

constexpr const char* kModule = "Unit_MonteCarloPackerShellMaker";

// The in-space voxels of the 3 x 3 x 3 block around L (L included), x offset
// outermost, then y, then z.
template <typename Visit>
void ForBlock(const TVoxelizedSpace& Space, std::int32_t L, Visit&& Visitor) {
  const TVector3i p = Space.SplitLinearIndex(L);
  const TVector3i& s = Space.Size();
  for (std::int32_t dx = -1; dx <= 1; ++dx) {
    const std::int32_t x = p[0] + dx;
    if (x < 0 || x >= s[0]) continue;
    for (std::int32_t dy = -1; dy <= 1; ++dy) {
      const std::int32_t y = p[1] + dy;
      if (y < 0 || y >= s[1]) continue;
      for (std::int32_t dz = -1; dz <= 1; ++dz) {
        const std::int32_t z = p[2] + dz;
        if (z < 0 || z >= s[2]) continue;
        Visitor((z * s[1] + y) * s[0] + x);
      }
    }
  }
}

std::int32_t LayerCountOf(float Distance, float VoxelSize) {
  if (!std::isfinite(Distance) || Distance < 0.0f)
    throw EGeneralException("The shell distance must be finite and not negative.");
  // A voxel size of zero gives infinity or NaN here, and the negated comparison below rejects
  // both.
  const double q = std::trunc(static_cast<double>(Distance / VoxelSize));
  // Marks of the last pass reach LayerCount + 1 in a 16-bit cell.
  if (!(q < std::numeric_limits<std::int16_t>::max() - 2.0))
    throw EGeneralException("The shell distance spans too many voxels.");
  auto n = static_cast<std::int32_t>(q);
  // The float product decides the rounding up: distance 2.5 with voxel size 1 gives q = 2, and 2 <
  // 2.5 makes n 3 and the result 4, which Execute turns into three passes.
  if (static_cast<float>(n) * VoxelSize < Distance) ++n;
  return n + 1;
}

}  // namespace

TShellMaker::TShellMaker(TVoxelList* VoxelList, float Distance, const TOutbox& Box)
    : _voxelList(VoxelList), _box(Box) {
  LUM_ASSERT(VoxelList != nullptr && VoxelList->GetVoxelizedSpace() != nullptr, kModule);
  CopyGeometry(*VoxelList->GetVoxelizedSpace());
  InitCells();
  _layerCount = LayerCountOf(Distance, VoxelSize());
  CheckIn(VoxelList, 1);
  FindComponents();
}

void TShellMaker::FindComponents() {
  _seeds.Clear();
  const std::int32_t count = _voxelList->Count();
  for (std::int32_t k = 0; k < count; ++k) {
    const std::int32_t v = _voxelList->GetVoxel(k);
    if (GetCell(v) != 1) continue;
    // The flood below turns the whole component from 1 to 0, so its later voxels are skipped, and
    // 0 is the previous mark that the first layer looks for.
    _seeds.Add(v);
    _queue.Clear();
    _queue.Add(v);
    SetCell(v, 0);
    for (std::int32_t head = 0; head < _queue.Count(); ++head) {
      ForBlock(*this, _queue.GetItem(head), [this](std::int32_t n) {
        if (GetCell(n) != 1) return;
        _queue.Add(n);
        SetCell(n, 0);
      });
    }
  }
  _queue.Clear();
}

void TShellMaker::Execute() {
  _voxelList->Clear();
  do {
    GrowLayer();
    _previousMark = _currentMark;
    _currentMark = _nextMark;
    ++_nextMark;
  } while (_currentMark < _layerCount);
  PullInsideBox();
}

void TShellMaker::GrowLayer() {
  for (std::int32_t k = 0; k < _seeds.Count(); ++k) {
    TVector3i p = SplitLinearIndex(_seeds.GetItem(k));
    // With a sorted list the seed starts at the component's lowest z, so after k moves it lies
    // exactly k voxels from the component, where layer k passes.
    for (std::int32_t a = 0; a < 3; ++a) --p[a];
    LUM_ASSERT(Contains(p), kModule);
    const std::int32_t c = LinearIndex(p);
    _seeds.SetItem(k, c);
    if (!IsOpen(GetCell(c))) continue;
    _queue.Clear();
    _queue.Add(c);
    for (_queueHead = 0; _queueHead < _queue.Count(); ++_queueHead) VisitFront(_queue.GetItem(_queueHead));
  }
  _queue.Clear();
  _queueHead = -1;
}

void TShellMaker::VisitFront(std::int32_t I) {
  if (!IsOpen(GetCell(I))) return;
  _neighbours.Clear();
  bool touches = false;
  ForBlock(*this, I, [this, &touches](std::int32_t n) {
    _neighbours.Add(n);
    if (GetCell(n) == _previousMark) touches = true;
  });
  if (!touches) {
    // Too far out for this layer, so the front stops here, but just for this pass. With _nextMark
    // 2 the cell becomes -2 and fails -2 > -2; the next pass asks -2 > -3 and finds it open again.
    SetCell(I, static_cast<std::int16_t>(-_nextMark));
    return;
  }
  SetCell(I, static_cast<std::int16_t>(_currentMark));
  for (std::int32_t k = 0; k < _neighbours.Count(); ++k) {
    const std::int32_t n = _neighbours.GetItem(k);
    if (IsOpen(GetCell(n))) _queue.Add(n);
  }
  if (_nextMark == _layerCount) _voxelList->AddVoxel(I);
}

void TShellMaker::PullInsideBox() {
  const std::int32_t count = _voxelList->Count();
  for (std::int32_t k = 0; k < count; ++k) {
    TVector3i p = SplitLinearIndex(_voxelList->GetVoxel(k));
    bool moved = false;
    for (std::int32_t a = 0; a < 3; ++a) {
      std::int32_t d = 0;
      if (AxisUpper(a, p[a]) <= _box.Lower[a])
        d = 1;
      else if (AxisLower(a, p[a]) >= _box.Upper[a])
        d = -1;
      if (d != 0) {
        p[a] += d;
        moved = true;
      }
    }
    if (moved) _voxelList->SetVoxel(k, LinearIndex(p));
  }
  // Pulling can put two voxels in the same place or break the order.
  _voxelList->SortUnique();
}

void TShellMaker::MakeShell(TVoxelList* VoxelList, float Distance, const TOutbox& Box) {
  if (Distance == 0.0f) return;
  TShellMaker maker(VoxelList, Distance, Box);
  maker.Execute();
}
