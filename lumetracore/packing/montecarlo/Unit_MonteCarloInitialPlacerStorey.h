// Storeys of the Monte-Carlo initial placement.
//
// TMonteCarloInitialPlacerStorey: a horizontal layer over the platform's
// working box, filled row by row from a start corner (Direction per axis)
// along PrimaryAxis, with one voxel of the placer's grid left free between
// rows. TryPlace moves an element (through its shifter; the element must be
// voxelised and checked out) to the cursor and answers its index in the
// storey, or -1 when the storey is full. An element larger than the storey
// on some axis fits only into an empty storey, aligned to the box minimum.
// Elements are borrowed. CreateRandom draws three times (x direction, y
// direction, primary axis; each below 2), from the library generator unless
// another draw is given.
// TMonteCarloInitialPlacerStoreyList: the owned storeys; Order sorts them by
// score so that the storey listed last is stacked lowest.
// Threads: the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Unit_MonteCarloPackerElement.h"
#include "Unit_RandomGenerator.h"
#include "Unit_VoxelizedSpace.h"

// A draw below N, in 0..N-1 (N > 0).
using TMonteCarloDraw = std::function<std::uint32_t(std::uint32_t N)>;

class TMonteCarloInitialPlacerStorey {
 public:
  TMonteCarloInitialPlacerStorey(const TOutbox& Box, const TVoxelizedSpace* Space, const std::int32_t Directions[2],
                                 std::int32_t PrimaryAxis);
  static std::unique_ptr<TMonteCarloInitialPlacerStorey> CreateRandom(const TOutbox& Box,
                                                                      const TVoxelizedSpace* Space,
                                                                      const TMonteCarloDraw& Draw = RandomBelow);

  std::int32_t TryPlace(IMonteCarloPackerMember* Element);
  void SetFloor(float Z);
  void MoveAll(const TVector3f& Vector);
  IMonteCarloPackerMember* GetElement(std::int32_t I) const { return _elements.at(static_cast<std::size_t>(I)); }
  std::int32_t GetCount() const { return static_cast<std::int32_t>(_elements.size()); }
  float GetHeight() const { return _extent.Upper[2] - _extent.Lower[2]; }
  float GetAveragePriority() const;
  const TOutbox& Extent() const { return _extent; }
  std::int32_t PrimaryAxis() const { return _primaryAxis; }
  std::int32_t Direction(std::int32_t Axis) const { return _direction[static_cast<std::size_t>(Axis)]; }
  float Score = 0.0f;

  // The priority option of an element (its first item's for a group).
  static float ElementPriority(IMonteCarloPackerMember* Element);

 private:
  float Start(std::int32_t Axis) const;
  float NextGridLine(std::int32_t Axis, float C) const;
  bool Fits(const float Far[2]) const;

  std::vector<IMonteCarloPackerMember*> _elements;
  TOutbox _box;
  const TVoxelizedSpace* _space;
  float _lower[2]{};
  float _upper[2]{};
  float _size[2]{};
  std::int32_t _direction[2]{1, 1};
  float _cursor[2]{};
  TOutbox _extent{};
  std::int32_t _primaryAxis = 0;
};

class TMonteCarloInitialPlacerStoreyList {
 public:
  void Add(std::unique_ptr<TMonteCarloInitialPlacerStorey> Storey) { _storeys.push_back(std::move(Storey)); }
  TMonteCarloInitialPlacerStorey* GetStorey(std::int32_t I) const { return _storeys.at(static_cast<std::size_t>(I)).get(); }
  std::int32_t GetCount() const { return static_cast<std::int32_t>(_storeys.size()); }
  void Order();

 private:
  std::vector<std::unique_ptr<TMonteCarloInitialPlacerStorey>> _storeys;
};
