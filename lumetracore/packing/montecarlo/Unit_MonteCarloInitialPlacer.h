// TMonteCarloInitialPlacer: the first positions of the items of a
// Monte-Carlo run, before shaking. Items are drawn (at random while fewer
// than two thirds are placed, then in turn) and put into storeys whose
// average priority matches theirs within 0, 0.5, 1.0 or 1.5, else into a new
// storey; the storeys are ordered and stacked from the floor (or from the
// top of the kept and fixed items). The preselector then gives up elements
// beyond the region's volume; leftovers are lined up beside the region in
// +y and not-packable items are put in a row from 20 past the region's
// maximum x, 5 apart.
// PlaceInitially: the manager's entry (nothing when cancelled or placed).
// The platform is borrowed and must be voxelised (assertion).
// Threads: the caller's; draws from the library generator (SetDraw replaces
// it for this placer, for example to replay a fixed sequence).
#pragma once

#include <memory>
#include <utility>

#include "Unit_MonteCarloInitialPlacerStorey.h"
#include "Unit_MonteCarloPartPreselector.h"

class TMonteCarloPackerPlatform;
class TMonteCarloPackerItem;

class TMonteCarloInitialPlacer {
 public:
  explicit TMonteCarloInitialPlacer(TMonteCarloPackerPlatform* Platform);
  void SetPreselector(TMonteCarloPartPreselector* Preselector) { _preselector = Preselector; }
  void SetDraw(TMonteCarloDraw Draw) { _draw = std::move(Draw); }
  void Place();
  const TMonteCarloInitialPlacerStoreyList& Storeys() const { return _storeys; }

 private:
  void PlaceItem(TMonteCarloPackerItem* Item);
  void StackStoreys();
  void LineUpLeftovers();
  void PutOutside(TMonteCarloPackerItem* Item);

  TMonteCarloInitialPlacerStoreyList _storeys;
  TMonteCarloPackerPlatform* _platform;
  float _nextOutsideX = 0.0f;
  std::unique_ptr<TVoxelizedSpace> _space;
  TMonteCarloPartPreselector* _preselector = nullptr;
  TMonteCarloDraw _draw = RandomBelow;
};

void PlaceInitially(TMonteCarloPackerPlatform* Platform);
