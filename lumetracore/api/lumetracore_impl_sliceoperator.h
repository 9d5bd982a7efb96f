// TLumetraCoreSliceOperator: slices a mesh instance into a slice object.
//
// Settings: adjust z range (on by default: the z range is the mesh's box and
// the two z fields are neither used nor changed), z start 0 and z end 100
// (stored as given), precision 0.001 (the planar grid of the slicer).
// SliceMesh cuts the mesh with the topological slicer into a USF file kept
// in a 64 KiB-block memory stream, reopens it as a USF slice file, files that
// in the context's slice manager and returns a slice object over the entry.
// Progress goes to the context's status callback; nothing cancels it.
// Refused with 3 and a text, nothing filed: a layer height, z start or z end
// that is not a finite number, or more than SLICE_MAX_LAYER_COUNT layers.
// A layer height of 0 or less fails the slicer's check (6). A mesh that
// reaches across more than a layer height of the range yet leaves every
// layer empty (no hatch of some length, no contour enclosing area: too
// small for the planar grid of Precision) fails with 6 and a text; nothing
// is filed.
// Cost: the slicer's. Thread safety: one call at a time per context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lumetracore_impl_base.h"

class TLumetraCoreMesh;

// The most layers a slicing or a USF export makes.
constexpr float SLICE_MAX_LAYER_COUNT = 1000000.0f;

// Ends the call with 3 and Text as the instance's error text.
[[noreturn]] void RaiseInvalidSliceParameter(const std::string& text);

class TLumetraCoreSliceOperator : public TLumetraCoreBase, public ILumetraCoreSliceOperator {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;

  std::unique_ptr<TLumetraCoreBase> SliceMesh(TLumetraCoreMesh& mesh, float layerHeight);

  bool AdjustZRange = true;
  float ZStart = 0.0f;
  float ZEnd = 100.0f;
  const float Precision = 0.001f;
};
