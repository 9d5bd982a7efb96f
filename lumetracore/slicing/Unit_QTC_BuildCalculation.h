// TQTC_BuildCalculation: computes the layers of a build job one by one from
// its input containers. TQTC_BuildCalculation_SingleTarget adds the output
// container that computed layers are stored in.
// A request method, when given, is called for an input container before its
// layer is read (with the container's owner and the layer index), so that
// the owner can compute that layer first.
// Errors: CalculatePreviewLayer of a kind without preview raises
// "<class name> does not support real time preview!".
// Thread safety: none; one calculation serves one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Unit_QTC_BuildCalculationContainer.h"
#include "Unit_QTC_BuildLayer.h"

using TQTC_LayerRequest = std::function<void(void* owner, std::int32_t layerIndex)>;

class TQTC_BuildCalculation : public TObject {
 public:
  virtual void CalculateLayer(std::int32_t layerIndex, const TQTC_LayerRequest& request) = 0;
  virtual void CalculatePreviewLayer(std::int32_t layerIndex, const TQTC_LayerRequest& request,
                                     TQTC_BuildLayer* buildLayer);
  virtual bool SupportsPreview() const { return false; }
  // True when every input container holds the layer (an index outside a
  // container counts as held).
  virtual bool CanCalculateLayer(std::int32_t layerIndex) const;
  virtual std::string ClassName() const { return "TQTC_BuildCalculation"; }

  // Takes ownership; returns the container.
  TQTC_BuildCalculationContainer* AddInput(std::unique_ptr<TQTC_BuildCalculationContainer> container);
  std::int32_t InputCount() const { return static_cast<std::int32_t>(_inputs.size()); }

 private:
  std::vector<std::unique_ptr<TQTC_BuildCalculationContainer>> _inputs;
};

class TQTC_BuildCalculation_SingleTarget : public TQTC_BuildCalculation {
 public:
  // Output: the container computed layers go to (owned, required: assertion).
  explicit TQTC_BuildCalculation_SingleTarget(std::unique_ptr<TQTC_BuildCalculationContainer> output);
  std::string ClassName() const override { return "TQTC_BuildCalculation_SingleTarget"; }

  TQTC_BuildCalculationContainer* Output() const { return _output.get(); }

 private:
  std::unique_ptr<TQTC_BuildCalculationContainer> _output;
};
