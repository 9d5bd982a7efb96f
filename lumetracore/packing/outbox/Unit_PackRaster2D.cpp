/*
 * Holds one height per cell of a U x V map and finds the cheapest spot where a box can rest on
 * what is already there. A box rests on the highest cell under its footprint, and its price is the
 * resulting extent along the cost axis plus the variance of the heights below it. The search gets
 * maxima and sums from sliding windows and passes them to the same pricing that the test of a
 * single place uses. Marking raises the cells and widens the used extents, which in turn bound the
 * next search.
 */
#include "Unit_PackRaster2D.h"

#include <algorithm>
#include <type_traits>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_PackRaster2D";
}

TPackRaster2D::TPackRaster2D(std::int32_t CountU, std::int32_t CountV, std::int32_t HeightLimit,
                             std::int32_t CostAxis, std::int32_t Step)
    : _countU(CountU), _countV(CountV), _heightLimit(HeightLimit), _costAxis(CostAxis), _step(Step) {
  LUM_ASSERT(CountU >= 1 && CountV >= 1 && HeightLimit >= 1, kModule);
  LUM_ASSERT(CostAxis >= 0 && CostAxis <= 2, kModule);
  // Cells are stored row by row with U running fastest, and 0 means that nothing has been marked
  // there.
  _cells.assign(static_cast<std::size_t>(CountU) * static_cast<std::size_t>(CountV), 0);
}

std::int32_t TPackRaster2D::GetCell(std::int32_t U, std::int32_t V) const {
  LUM_ASSERT(U >= 0 && U < _countU && V >= 0 && V < _countV, kModule);
  return _cells[static_cast<std::size_t>(V) * static_cast<std::size_t>(_countU) + static_cast<std::size_t>(U)];
}

// Works from the footprint's maximum, sum and sum of squares alone. Heights 0, 0, 2, 2 give mean 1
// and variance 8 / 4 - 1 = 1; with D = 4 the top is 2 + 4 = 6, so on cost axis 2 the cost is 7 if
// nothing marked is higher. Height and Cost stay unwritten when the place is refused.
bool TPackRaster2D::Price(std::int64_t Max, double Sum, double Squares, std::int32_t U, std::int32_t V,
                          std::int32_t W, std::int32_t H, std::int32_t D, std::int32_t& Height, float& Cost,
                          bool FloorOnly) const {
  const double N = static_cast<double>(W) * static_cast<double>(H);
  const float Mean = static_cast<float>(Sum / N);
  const float Variance = static_cast<float>(Squares / N) - Mean * Mean;
  if (Max + D > _heightLimit) return false;
  if (FloorOnly && Max > 0) return false;
  Height = static_cast<std::int32_t>(Max);
  // These are the extents after placing the box; one that stays inside the used extent adds
  // nothing to this part of the cost.
  const std::int64_t Extent[3] = {std::max<std::int64_t>(_usedU, static_cast<std::int64_t>(U) + W),
                                  std::max<std::int64_t>(_usedV, static_cast<std::int64_t>(V) + H),
                                  std::max<std::int64_t>(_maxTop, Max + D)};
  Cost = static_cast<float>(Extent[_costAxis]) + Variance;
  return true;
}

// Reads each cell of the footprint directly, so the effort grows with W x H. The caller has to
// keep the footprint inside the map.
bool TPackRaster2D::TestPlace(std::int32_t U, std::int32_t V, std::int32_t W, std::int32_t H, std::int32_t D,
                              std::int32_t& Height, float& Cost, bool FloorOnly) const {
  LUM_ASSERT(U >= 0 && V >= 0 && W >= 1 && H >= 1 && D >= 1, kModule);
  LUM_ASSERT(static_cast<std::int64_t>(U) + W <= _countU && static_cast<std::int64_t>(V) + H <= _countV, kModule);
  std::int64_t Max = 0;
  std::int64_t Sum = 0;
  TSquareSum Squares = 0;
  for (std::int32_t J = V; J < V + H; ++J)
    for (std::int32_t I = U; I < U + W; ++I) {
      const std::int64_t Cell = GetCell(I, J);
      Max = std::max(Max, Cell);
      Sum += Cell;
      Squares += static_cast<TSquareSum>(Cell * Cell);
    }
  return Price(Max, static_cast<double>(Sum), static_cast<double>(Squares), U, V, W, H, D, Height, Cost, FloorOnly);
}

bool TPackRaster2D::FindPlace(std::int32_t W, std::int32_t H, std::int32_t D, std::int32_t& U, std::int32_t& V,
                              std::int32_t& Height, float& Cost, bool FloorOnly) const {
  LUM_ASSERT(W >= 1 && H >= 1 && D >= 1, kModule);
  if (W > _countU || H > _countV) return false;
  // Cells past the used extent are still 0, so a start beyond it can only match or raise the cost
  // and is not tried. With 100 cells, 30 used and W = 20 the starts are 0 to 30; with W = 80 they
  // end at 20.
  const std::int32_t LastU = std::min(std::max(_usedU, 0), _countU - W);
  const std::int32_t LastV = std::min(std::max(_usedV, 0), _countV - H);
  const std::int32_t SpanU = LastU + W;  // cells any start can reach
  const std::int32_t SpanV = LastV + H;
  auto Cell = [this](std::int32_t I, std::int32_t J) -> std::int64_t {
    return _cells[static_cast<std::size_t>(J) * static_cast<std::size_t>(_countU) + static_cast<std::size_t>(I)];
  };

  // Footprint maxima: W wide along each row, then H high down each column,
  // written over the row maxima (a row is overwritten once out of the window).
  const std::size_t Starts = static_cast<std::size_t>(LastU) + 1;
  // The buffers are members reused between calls and written by a const method, so two searches on
  // one map must not overlap.
  _windowMax.resize(Starts * static_cast<std::size_t>(SpanV));
  _queue.resize(static_cast<std::size_t>(std::max(SpanU, SpanV)));
  for (std::int32_t J = 0; J < SpanV; ++J) {
    std::size_t Head = 0, Tail = 0;
    for (std::int32_t I = 0; I < SpanU; ++I) {
      // The queue holds column indices whose heights fall from head to tail, so the head is the
      // window's maximum. Heights 3, 1, 2 with W = 2 give 3 and 2. Each index enters once and
      // leaves at most once, which keeps a row linear whatever W is.
      if (Tail > Head && _queue[Head] <= I - W) ++Head;
      while (Tail > Head && Cell(_queue[Tail - 1], J) <= Cell(I, J)) --Tail;
      _queue[Tail++] = I;
      if (I >= W - 1)
        _windowMax[static_cast<std::size_t>(J) * Starts + static_cast<std::size_t>(I - W + 1)] =
            static_cast<std::int32_t>(Cell(_queue[Head], J));
    }
  }
  for (std::size_t I = 0; I < Starts; ++I) {
    auto At = [&](std::int32_t J) -> std::int32_t& { return _windowMax[static_cast<std::size_t>(J) * Starts + I]; };
    std::size_t Head = 0, Tail = 0;
    for (std::int32_t J = 0; J < SpanV; ++J) {
      // The expired row must leave the queue before the comparison below, because its entry was
      // overwritten with a result in the previous step.
      if (Tail > Head && _queue[Head] <= J - H) ++Head;
      while (Tail > Head && At(_queue[Tail - 1]) <= At(J)) --Tail;
      _queue[Tail++] = J;
      if (J >= H - 1) At(J - H + 1) = At(_queue[Head]);
    }
  }

  // Sums of heights and squares over the footprint: column sums over the H
  // rows of the start row, then a window of W columns (exact integers; the
  // squares in 64 bits where no footprint can overflow them).
  float Best = 2147483648.0f;
  bool Found = false;
  auto Scan = [&](auto& ColumnSquares) {
    using TSquares = typename std::decay_t<decltype(ColumnSquares)>::value_type;
    _columnSums.assign(static_cast<std::size_t>(SpanU), 0);
    ColumnSquares.assign(static_cast<std::size_t>(SpanU), 0);
    // Sign is 1 to add a row and -1 to take it out. Integer sums make the removal exact, so no
    // error builds up from row to row.
    auto AddRow = [&](std::int32_t J, std::int64_t Sign) {
      for (std::int32_t I = 0; I < SpanU; ++I) {
        const std::int64_t C = Cell(I, J);
        _columnSums[static_cast<std::size_t>(I)] += Sign * C;
        ColumnSquares[static_cast<std::size_t>(I)] += static_cast<TSquares>(Sign * C * C);
      }
    };
    for (std::int32_t J = 0; J < H; ++J) AddRow(J, 1);
    for (std::int32_t J = 0; J <= LastV; ++J) {
      if (J > 0) {
        AddRow(J - 1, -1);
        AddRow(J + H - 1, 1);
      }
      std::int64_t Sum = 0;
      TSquares Squares = 0;
      for (std::int32_t I = 0; I < W; ++I) {
        Sum += _columnSums[static_cast<std::size_t>(I)];
        Squares += ColumnSquares[static_cast<std::size_t>(I)];
      }
      // Moving one column to the right adds the entering column and subtracts the leaving one, so
      // a start costs the same for any W.
      for (std::int32_t I = 0; I <= LastU; ++I) {
        if (I > 0) {
          const auto In = static_cast<std::size_t>(I + W - 1), Out = static_cast<std::size_t>(I - 1);
          Sum += _columnSums[In] - _columnSums[Out];
          Squares += ColumnSquares[In] - ColumnSquares[Out];
        }
        const std::int64_t Max = _windowMax[static_cast<std::size_t>(J) * Starts + static_cast<std::size_t>(I)];
        std::int32_t Rest = 0;
        float Price = 0;
        if (this->Price(Max, static_cast<double>(Sum), static_cast<double>(Squares), I, J, W, H, D, Rest, Price,
                        FloorOnly) &&
            Price < Best) {
          // The strict comparison keeps the first of equal prices, which is the lowest V and then
          // the lowest U.
          U = I;
          V = J;
          Height = Rest;
          Cost = Price;
          Best = Price;
          Found = true;
        }
      }
    }
  };
  const double Limit = _heightLimit;
  // The product bounds the sum of squares, since no height exceeds the limit. A 4096 x 4096
  // footprint under limit 4096 reaches 2^48 and takes the 64-bit sums; under limit 2^20 it could
  // reach 2^64 and takes the other type.
  if (static_cast<double>(W) * H * Limit * Limit < 0x1p62)
    Scan(_columnSquares64);
  else
    Scan(_columnSquares);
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
      // A cell only ever rises. Room left under a raised box is therefore lost to this map, and
      // marking a lower box there changes nothing.
      Cell = std::max(Cell, Top);
    }
  // The extents must cover every marked cell, because FindPlace relies on the cells beyond them
  // being 0.
  _usedU = std::max(_usedU, U + W);
  _usedV = std::max(_usedV, V + H);
  _maxTop = std::max(_maxTop, Top);
}
