/*
 * Answers the client's questions about one loaded slice layer and exposes them as C functions.
 * Each export hands its handle to InstanceQuery or InstanceCall, reaches the object through
 * ILumetraCoreSliceLayer and lets the virtual method read the owned TQGS_Slice. Counts, lengths
 * and points are read from the slice on each call. The bounding box alone is kept between calls,
 * which holds because no method here alters the slice after construction.
 */
#include "lumetracore_impl_slicelayer.h"

#include "Unit_Assert.h"

TLumetraCoreSliceLayer::TLumetraCoreSliceLayer(std::shared_ptr<TQCContext> context, std::unique_ptr<TQGS_Slice> layer)
    : TLumetraCoreBase(std::move(context)), _layer(std::move(layer)) {
  // The methods below dereference _layer without a test of their own, so a null layer has to stop
  // here. The test reads the member because the parameter has already been moved from.
  LUM_ASSERT(_layer != nullptr, "lumetracore_impl_slicelayer");
}

std::int32_t TLumetraCoreSliceLayer::ContourCount() { return _layer->GetContourCount(); }

std::int32_t TLumetraCoreSliceLayer::HatchCount() { return _layer->GetHatchCount(); }

float TLumetraCoreSliceLayer::ContourLength() { return _layer->GetTotalContourLength(); }

float TLumetraCoreSliceLayer::HatchLength() { return _layer->GetTotalHatchLength(); }

std::int32_t TLumetraCoreSliceLayer::GetPointCount(std::int32_t contourIndex) {
  return _layer->GetContour(contourIndex)->count;
}

TLumetraCorePoint2D TLumetraCoreSliceLayer::GetPointPos(std::int32_t contourIndex, std::int32_t pointIndex) {
  // The inner GetContour call must finish before GetContourPoint can start, so with both indices
  // wrong the contour's error is the one raised.
  const TQGS_SlicePoint* p = _layer->GetContourPoint(_layer->GetContour(contourIndex), pointIndex);
  return {p->x, p->y};
}

void TLumetraCoreSliceLayer::GetSize(TLumetraCorePoint2D& minimum, TLumetraCorePoint2D& maximum) {
  // The box is stored only after GetOutbox has returned. If that call raises, _extent stays empty
  // and the next call computes it again.
  if (!_extent) {
    TOutbox box{};
    _layer->GetOutbox(box, nullptr);
    _extent = box;
  }
  // Only the x and y entries of the box are passed on; its third coordinate is dropped.
  minimum = {_extent->Lower[0], _extent->Lower[1]};
  maximum = {_extent->Upper[0], _extent->Upper[1]};
}

// ---------------------------------------------------------------------------
// Exports

namespace {

// The caller's array must have room for two floats: x goes to out[0] and y to out[1].
void WritePoint(const TLumetraCorePoint2D& point, float* out) {
  out[0] = point.X;
  out[1] = point.Y;
}

}  // namespace

LumetraCoreResult lumetracore_slicelayer_contourcount(LumetraCore_SliceLayer pSliceLayer, int32_t* pCount) {
  return InstanceQuery<ILumetraCoreSliceLayer>(pSliceLayer, pCount, [](auto& l) { return l.ContourCount(); });
}

LumetraCoreResult lumetracore_slicelayer_hatchcount(LumetraCore_SliceLayer pSliceLayer, int32_t* pCount) {
  return InstanceQuery<ILumetraCoreSliceLayer>(pSliceLayer, pCount, [](auto& l) { return l.HatchCount(); });
}

LumetraCoreResult lumetracore_slicelayer_contourlength(LumetraCore_SliceLayer pSliceLayer, float* pLength) {
  return InstanceQuery<ILumetraCoreSliceLayer>(pSliceLayer, pLength, [](auto& l) { return l.ContourLength(); });
}

LumetraCoreResult lumetracore_slicelayer_hatchlength(LumetraCore_SliceLayer pSliceLayer, float* pLength) {
  return InstanceQuery<ILumetraCoreSliceLayer>(pSliceLayer, pLength, [](auto& l) { return l.HatchLength(); });
}

LumetraCoreResult lumetracore_slicelayer_getpointcount(LumetraCore_SliceLayer pSliceLayer, int32_t* pCount,
                                                       int32_t nContourIndex) {
  return InstanceQuery<ILumetraCoreSliceLayer>(pSliceLayer, pCount,
                                               [&](auto& l) { return l.GetPointCount(nContourIndex); });
}

LumetraCoreResult lumetracore_slicelayer_getpointpos(LumetraCore_SliceLayer pSliceLayer, float* pPoint,
                                                     int32_t nContourIndex, int32_t nPointIndex) {
  return InstanceCall(pSliceLayer, [&] {
    // WritePoint stores through this pointer without a test, so it is checked before the point is
    // looked up.
    CheckPointer(pPoint);
    WritePoint(RequireInstance<ILumetraCoreSliceLayer>(pSliceLayer).GetPointPos(nContourIndex, nPointIndex), pPoint);
  });
}

LumetraCoreResult lumetracore_slicelayer_getsize(LumetraCore_SliceLayer pSliceLayer, float* pMinimum,
                                                 float* pMaximum) {
  return InstanceCall(pSliceLayer, [&] {
    CheckPointer(pMinimum);
    CheckPointer(pMaximum);
    // Both corners go to locals first. The client's arrays are written only once GetSize has
    // succeeded, so a failing call leaves neither of them half filled.
    TLumetraCorePoint2D minimum{}, maximum{};
    RequireInstance<ILumetraCoreSliceLayer>(pSliceLayer).GetSize(minimum, maximum);
    WritePoint(minimum, pMinimum);
    WritePoint(maximum, pMaximum);
  });
}
