/*
 * Trims the placed elements to a volume budget: the box volume of the packing region times
 * VolumeFactor is the limit, and each element that would push the running sum past it is set to
 * psLeftover.
 */
#include "Unit_MonteCarloPartPreselector.h"

#include "Unit_Assert.h"
#include "Unit_MonteCarloPackerPlatform.h"

namespace {

float Volume(const TOutbox& B) {
  return (B.Upper[0] - B.Lower[0]) * (B.Upper[1] - B.Lower[1]) * (B.Upper[2] - B.Lower[2]);
}

}  // namespace

TMonteCarloPartPreselector::TMonteCarloPartPreselector(TMonteCarloPackerPlatform* Platform) : _platform(Platform) {
  LUM_ASSERT(Platform != nullptr, "Unit_MonteCarloPartPreselector");
}

void TMonteCarloPartPreselectorOutboxVolume::Preselect(TMonteCarloInitialPlacerStoreyList& Storeys) {
  const float limit = Volume(_platform->GetPackingRegion()) * VolumeFactor;
  float sum = 0.0f;
  for (std::int32_t s = Storeys.GetCount() - 1; s >= 0; --s) {
    TMonteCarloInitialPlacerStorey* storey = Storeys.GetStorey(s);
    for (std::int32_t i = 0; i < storey->GetCount(); ++i) {
      IMonteCarloPackerMember* e = storey->GetElement(i);
      const float v = Volume(e->GetPartOutbox());
      // A refused element adds nothing to the sum, so a smaller one met later can still stay: with
      // limit 100 and volumes 60, 50 and 30, the 50 is given up and 90 is kept.
      if (sum + v <= limit)
        sum += v;
      else
        e->SetState(psLeftover);
    }
  }
}
