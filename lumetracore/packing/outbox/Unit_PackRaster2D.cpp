#include "Unit_PackRaster2D.h"

#include <algorithm>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_PackRaster2D";
}

TPackRaster2D::TPackRaster2D(std::int32_t CountU, std::int32_t CountV, std::int32_t HeightLimit,
                             std::int32_t CostAxis, std::int32_t Step)
    : _countU(CountU), _countV(CountV), _heightLimit(HeightLimit), _costAxis(CostAxis), _step(Step) {
  LUM_ASSERT(CountU >= 1 && CountV >= 1 && HeightLimit >= 1, kModule);
  LUM_ASSERT(CostAxis >= 0 && CostAxis <= 2, kModule);
  _cells.assign(static_cast<std::size_t>(CountU) * static_cast<std::size_t>(CountV), 0);
}

std::int32_t TPackRaster2D::GetCell(std::int32_t U, std::int32_t V) const {
  LUM_ASSERT(U >= 0 && U < _countU && V >= 0 && V < _countV, kModule);
  return _cells[static_cast<std::size_t>(V) * static_cast<std::size_t>(_countU) + static_cast<std::size_t>(U)];
}

bool TPackRaster2D::TestPlace(std::int32_t U, std::int32_t V, std::int32_t W, std::int32_t H, std::int32_t D,
                              std::int32_t& Height, float& Cost, bool FloorOnly) const {
  LUM_ASSERT(U >= 0 && V >= 0 && W >= 1 && H >= 1 && D >= 1, kModule);
  LUM_ASSERT(static_cast<std::int64_t>(U) + W <= _countU && static_cast<std::int64_t>(V) + H <= _countV, kModule);
  std::int64_t Max = 0;
  double Sum = 0;
  double Squares = 0;
  for (std::int32_t J = V; J < V + H; ++J)
    for (std::int32_t I = U; I < U + W; ++I) {
      const double Cell = GetCell(I, J);
      Max = std::max<std::int64_t>(Max, static_cast<std::int64_t>(Cell));
      Sum += Cell;
      Squares += Cell * Cell;
    }
  const double N = static_cast<double>(W) * static_cast<double>(H);
  const float Mean = static_cast<float>(Sum / N);
  const float Variance = static_cast<float>(Squares / N) - Mean * Mean;
  if (Max + D > _heightLimit) return false;
  if (FloorOnly && Max > 0) return false;
  Height = static_cast<std::int32_t>(Max);
  const std::int64_t Extent[3] = {std::max<std::int64_t>(_usedU, static_cast<std::int64_t>(U) + W),
                                  std::max<std::int64_t>(_usedV, static_cast<std::int64_t>(V) + H),
                                  std::max<std::int64_t>(_maxTop, Max + D)};
  Cost = static_cast<float>(Extent[_costAxis]) + Variance;
  return true;
}

bool TPackRaster2D::FindPlace(std::int32_t W, std::int32_t H, std::int32_t D, std::int32_t& U, std::int32_t& V,
                              std::int32_t& Height, float& Cost, bool FloorOnly) const {
  LUM_ASSERT(W >= 1 && H >= 1 && D >= 1, kModule);
  if (W > _countU || H > _countV) return false;
  float Best = 2147483648.0f;
  bool Found = false;
  const std::int32_t LastU = std::min(std::max(_usedU, 0), _countU - W);
  const std::int32_t LastV = std::min(std::max(_usedV, 0), _countV - H);
  for (std::int32_t J = 0; J <= LastV; ++J)
    for (std::int32_t I = 0; I <= LastU; ++I) {
      std::int32_t Rest = 0;
      float Price = 0;
      if (TestPlace(I, J, W, H, D, Rest, Price, FloorOnly) && Price < Best) {
        U = I;
        V = J;
        Height = Rest;
        Cost = Price;
        Best = Price;
        Found = true;
      }
    }
  return Found;
}

void TPackRaster2D::MarkBox(std::int32_t U, std::int32_t V, std::int32_t Base, std::int32_t W, std::int32_t H,
                            std::int32_t D) {
  LUM_ASSERT(U >= 0 && V >= 0 && W >= 1 && H >= 1 && D >= 1, kModule);
  LUM_ASSERT(static_cast<std::int64_t>(U) + W <= _countU && static_cast<std::int64_t>(V) + H <= _countV, kModule);
  LUM_ASSERT(static_cast<std::int64_t>(Base) + D <= _heightLimit, kModule);
  const std::int32_t Top = Base + D;
  for (std::int32_t J = V; J < V + H; ++J)
    for (std::int32_t I = U; I < U + W; ++I) {
      std::int32_t& Cell =
          _cells[static_cast<std::size_t>(J) * static_cast<std::size_t>(_countU) + static_cast<std::size_t>(I)];
      Cell = std::max(Cell, Top);
    }
  _usedU = std::max(_usedU, U + W);
  _usedV = std::max(_usedV, V + H);
  _maxTop = std::max(_maxTop, Top);
}
