/*
 * Lays elements out in rows on a plane and ranks the resulting layers for stacking. A cursor
 * starts in one corner of the usable area, runs along the primary axis and jumps to a new row
 * beyond the current extent when an element no longer fits. Elements share one bottom height,
 * which stays provisional until SetFloor moves them together with the extent. Order turns element
 * count, height and priority into the score that decides the stacking sequence, so it has to run
 * before floors are assigned.
 */
#include "Unit_MonteCarloInitialPlacerStorey.h"

#include <algorithm>

#include "Unit_Assert.h"
#include "Unit_MonteCarloPackerGroup.h"
#include "Unit_MonteCarloPackerItem.h"
#include "Unit_MonteCarloPackerPlatform.h"
#include "Unit_MonteCarloPackerShifter.h"
#include "Unit_QGM_MeshTree.h"

namespace {

constexpr const char* kModule = "Unit_MonteCarloInitialPlacerStorey";

}  // namespace

TMonteCarloInitialPlacerStorey::TMonteCarloInitialPlacerStorey(const TOutbox& Box, const TVoxelizedSpace* Space,
                                                               const std::int32_t Directions[2],
                                                               std::int32_t PrimaryAxis)
    : _box(Box), _space(Space), _primaryAxis(PrimaryAxis) {
  LUM_ASSERT(Space != nullptr && (PrimaryAxis == 0 || PrimaryAxis == 1), kModule);
  for (std::int32_t a = 0; a < 2; ++a) {
    _direction[a] = Directions[a] < 1 ? -1 : 1;
    // The voxels holding the box limits are left out on both sides: if the limits fall into voxels
    // 0 and 99, the usable area runs from the lower edge of voxel 1 to the upper edge of voxel 98.
    _lower[a] = Space->AxisLower(a, Space->AxisIndexOf(a, Box.Lower[a]) + 1);
    _upper[a] = Space->AxisUpper(a, Space->AxisIndexOf(a, Box.Upper[a]) - 1);
    _size[a] = _upper[a] - _lower[a];
    _cursor[a] = Start(a);
  }
  _extent = TOutbox{{_cursor[0], _cursor[1], 0, 1}, {_cursor[0], _cursor[1], 0, 1}};
}

std::unique_ptr<TMonteCarloInitialPlacerStorey> TMonteCarloInitialPlacerStorey::CreateRandom(
    const TOutbox& Box, const TVoxelizedSpace* Space, const TMonteCarloDraw& Draw) {
  std::int32_t d[2];
  d[0] = 2 * static_cast<std::int32_t>(Draw(2)) - 1;
  d[1] = 2 * static_cast<std::int32_t>(Draw(2)) - 1;
  const auto axis = static_cast<std::int32_t>(Draw(2));
  return std::make_unique<TMonteCarloInitialPlacerStorey>(Box, Space, d, axis);
}

float TMonteCarloInitialPlacerStorey::Start(std::int32_t Axis) const {
  return _direction[Axis] < 0 ? _upper[Axis] : _lower[Axis];
}

float TMonteCarloInitialPlacerStorey::NextGridLine(std::int32_t Axis, float C) const {
  // One voxel stays free after the element, which ends at C. An end on a
  // voxel boundary (elements are whole voxels; rounding allowed for) leaves
  // the voxel above it free in +, the voxel below it in -.
  const float Slack = 1e-3f * _space->VoxelSize();
  std::int32_t k = _space->AxisIndexOf(Axis, C);
  // With voxel size 1 and lines at whole numbers, C = 5.0 gives 6 and C = 5.4 gives 7. A C of
  // 4.9999 lies in voxel 4, takes the k + 2 branch and also gives 6.
  if (_direction[Axis] > 0) return _space->AxisLower(Axis, C - _space->AxisLower(Axis, k) <= Slack ? k + 1 : k + 2);
  // An end just under a boundary is treated as lying on it: 4.9999 raises k from 4 to 5, so it
  // gives 4, the same as 5.0.
  if (_space->AxisUpper(Axis, k) - C <= Slack) ++k;
  return _space->AxisUpper(Axis, k - 2);
}

bool TMonteCarloInitialPlacerStorey::Fits(const float Far[2]) const {
  // Checking the far corner is enough because the element reaches from the cursor in the fill
  // direction. The negated form also rejects a NaN.
  for (std::int32_t a = 0; a < 2; ++a)
    if (!(_lower[a] <= Far[a] && Far[a] <= _upper[a])) return false;
  return true;
}

float TMonteCarloInitialPlacerStorey::ElementPriority(IMonteCarloPackerMember* Element) {
  std::vector<std::int32_t> indices;
  Element->GetMemberIndices(indices);
  TMonteCarloPackerPlatform* platform = Element->GetPlatform();
  if (indices.empty() || platform == nullptr) return 0.0f;
  return static_cast<float>(platform->GetMonteCarloItem(indices.front())->GetPart()->PackingOptions.Priority);
}

std::int32_t TMonteCarloInitialPlacerStorey::TryPlace(IMonteCarloPackerMember* Element) {
  LUM_ASSERT(Element != nullptr, kModule);
  TMonteCarloPackerShifter* shifter = Element->GetShifter();
  TOutbox b;
  shifter->GetOutboxAt(b, _space->VoxelSize());
  const float s[2] = {b.Upper[0] - b.Lower[0], b.Upper[1] - b.Lower[1]};
  float far[2];
  if (s[0] > _size[0] || s[1] > _size[1]) {
    // An oversized element skips the Fits check, so it is accepted only while the storey is empty.
    // The axis it exceeds becomes the primary one and is filled upwards from the box minimum.
    if (!_elements.empty()) return -1;
    for (std::int32_t a = 0; a < 2; ++a) {
      if (s[a] <= _size[a]) continue;
      _direction[a] = 1;
      _primaryAxis = a;
      _cursor[a] = _box.Lower[a];
    }
    for (std::int32_t a = 0; a < 2; ++a) far[a] = _cursor[a] + static_cast<float>(_direction[a]) * s[a];
  } else {
    for (std::int32_t a = 0; a < 2; ++a) far[a] = _cursor[a] + static_cast<float>(_direction[a]) * s[a];
    if (!Fits(far)) {
      const std::int32_t p = _primaryAxis;
      const std::int32_t o = 1 - p;
      float c[2];
      c[p] = Start(p);
      c[o] = NextGridLine(o, _direction[o] > 0 ? _extent.Upper[o] : _extent.Lower[o]);
      for (std::int32_t a = 0; a < 2; ++a) far[a] = c[a] + static_cast<float>(_direction[a]) * s[a];
      // The cursor is written only after this check, so a refused element leaves the storey
      // unchanged and a smaller one may still fit.
      if (!Fits(far)) return -1;
      _cursor[0] = c[0];
      _cursor[1] = c[1];
    }
  }
  // The side facing the start corner is put on the cursor: in direction -1 with the cursor at 99,
  // an element 20 wide has its upper side at 99 and its far side at 79.
  const float bx = _direction[0] > 0 ? b.Lower[0] : b.Upper[0];
  const float by = _direction[1] > 0 ? b.Lower[1] : b.Upper[1];
  shifter->MoveBy({_cursor[0] - bx, _cursor[1] - by, _extent.Lower[2] - b.Lower[2]});
  for (std::int32_t a = 0; a < 2; ++a) {
    if (far[a] < _extent.Lower[a])
      _extent.Lower[a] = far[a];
    else if (far[a] > _extent.Upper[a])
      _extent.Upper[a] = far[a];
  }
  const float h = b.Upper[2] - b.Lower[2];
  if (h > GetHeight()) _extent.Upper[2] = _extent.Lower[2] + h;
  _cursor[_primaryAxis] = NextGridLine(_primaryAxis, far[_primaryAxis]);
  _elements.push_back(Element);
  shifter->SetPlaced(true);
  return GetCount() - 1;
}

void TMonteCarloInitialPlacerStorey::MoveAll(const TVector3f& Vector) {
  for (IMonteCarloPackerMember* e : _elements) e->GetShifter()->MoveBy(Vector);
  // The extent has to move with the elements, since SetFloor and the stacking of the next storey
  // both read it.
  for (int k = 0; k < 3; ++k) {
    _extent.Lower[k] += Vector[static_cast<std::size_t>(k)];
    _extent.Upper[k] += Vector[static_cast<std::size_t>(k)];
  }
}

void TMonteCarloInitialPlacerStorey::SetFloor(float Z) { MoveAll({0.0f, 0.0f, Z - _extent.Lower[2]}); }

float TMonteCarloInitialPlacerStorey::GetAveragePriority() const {
  float sum = 0.0f;
  for (IMonteCarloPackerMember* e : _elements) sum += ElementPriority(e);
  return _elements.size() >= 2 ? sum / static_cast<float>(_elements.size()) : sum;
}

void TMonteCarloInitialPlacerStoreyList::Order() {
  const std::int32_t count = GetCount();
  if (count >= 2) {
    std::stable_sort(_storeys.begin(), _storeys.end(),
                     [](const auto& A, const auto& B) { return A->GetCount() < B->GetCount(); });
    // After the sort by element count, the first three quarters hold the sparser storeys and the
    // rest the fuller ones; of 8 storeys, 6 fall into the first part.
    const std::int32_t k = std::min(count * 3 / 4, count - 1);
    auto mean = [&](std::int32_t From, std::int32_t To) {
      float sum = 0.0f;
      for (std::int32_t i = From; i < To; ++i) sum += _storeys[static_cast<std::size_t>(i)]->GetHeight();
      return To > From ? sum / static_cast<float>(To - From) : 0.0f;
    };
    const float a = mean(0, k);
    for (std::int32_t i = 0; i < k; ++i) {
      TMonteCarloInitialPlacerStorey& s = *_storeys[static_cast<std::size_t>(i)];
      s.Score = (s.GetHeight() - a) + s.GetAveragePriority() * a;
    }
    const float b = mean(k, count);
    for (std::int32_t i = k; i < count; ++i) {
      TMonteCarloInitialPlacerStorey& s = *_storeys[static_cast<std::size_t>(i)];
      // Priority weighs ten times the mean height here and the sum is scaled by 100, which tends
      // to put fuller storeys last. With priority 2, height 30 and a mean of 20, this gives (400 +
      // 10) * 100 = 41000, while the formula above gives 10 + 40 = 50.
      s.Score = (s.GetAveragePriority() * 10.0f * b + (s.GetHeight() - b)) * 100.0f;
    }
  }
  std::stable_sort(_storeys.begin(), _storeys.end(), [](const auto& A, const auto& B) { return A->Score < B->Score; });
}
