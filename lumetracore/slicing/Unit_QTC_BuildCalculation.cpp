/*
 * Holds the input containers of a layer calculation and tells from their caches whether a layer
 * can be computed, with a preview that throws unless a derived class overrides it.
 */
#include "Unit_QTC_BuildCalculation.h"

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

void TQTC_BuildCalculation::CalculatePreviewLayer(std::int32_t, const TQTC_LayerRequest&, TQTC_BuildLayer*) {
  throw EGeneralException(ClassName() + " does not support real time preview!");
}

bool TQTC_BuildCalculation::CanCalculateLayer(std::int32_t layerIndex) const {
  for (const auto& c : _inputs)
    if (layerIndex >= 0 && layerIndex < c->LayerCount() && !c->IsCached(layerIndex)) return false;
  return true;
}

// The returned pointer stays valid when more inputs follow, because a growing vector moves the
// owning pointers and not the containers.
TQTC_BuildCalculationContainer* TQTC_BuildCalculation::AddInput(
    std::unique_ptr<TQTC_BuildCalculationContainer> container) {
  LUM_ASSERT(container != nullptr, "Unit_QTC_BuildCalculation");
  _inputs.push_back(std::move(container));
  return _inputs.back().get();
}

TQTC_BuildCalculation_SingleTarget::TQTC_BuildCalculation_SingleTarget(
    std::unique_ptr<TQTC_BuildCalculationContainer> output)
    : _output(std::move(output)) {
  LUM_ASSERT(_output != nullptr, "Unit_QTC_BuildCalculation");
}
