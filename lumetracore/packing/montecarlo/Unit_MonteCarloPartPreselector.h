// TMonteCarloPartPreselector: decides, after the initial placement, which
// placed elements are given up as leftover before shaking.
// TMonteCarloPartPreselectorOutboxVolume walks the storeys from the lowest
// and keeps elements while the sum of their part outbox volumes stays
// within the packing region's volume times VolumeFactor; the others become
// leftover. The platform is borrowed. Threads: the caller's.
#pragma once

#include "Unit_MonteCarloInitialPlacerStorey.h"

class TMonteCarloPackerPlatform;

class TMonteCarloPartPreselector {
 public:
  explicit TMonteCarloPartPreselector(TMonteCarloPackerPlatform* Platform);
  virtual ~TMonteCarloPartPreselector() = default;
  virtual void Preselect(TMonteCarloInitialPlacerStoreyList& Storeys) = 0;

 protected:
  TMonteCarloPackerPlatform* _platform;
};

class TMonteCarloPartPreselectorOutboxVolume : public TMonteCarloPartPreselector {
 public:
  explicit TMonteCarloPartPreselectorOutboxVolume(TMonteCarloPackerPlatform* Platform)
      : TMonteCarloPartPreselector(Platform) {}
  void Preselect(TMonteCarloInitialPlacerStoreyList& Storeys) override;
  float VolumeFactor = 1.0f;
};
