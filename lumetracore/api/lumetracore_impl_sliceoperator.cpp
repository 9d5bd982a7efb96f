#include "lumetracore_impl_sliceoperator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGS_SliceFile_USF.h"
#include "Unit_QTC_TopologicalSlicer.h"
#include "lumetracore_impl_mesh.h"
#include "lumetracore_impl_sliceobject.h"

void RaiseInvalidSliceParameter(const std::string& text) {
  ELumetraCoreException e(LUMETRACORE_ERROR_INVALIDPARAM);
  e.SupplementaryMessage = text;
  throw e;
}

namespace {

// Twice the area enclosed by a contour (its last point joined to its
// first), in double around its first point.
double TwiceContourArea(const TQGS_Slice& layer, const TQGS_SlicePolyline* contour) {
  if (contour->count < 3) return 0.0;
  const TQGS_SlicePoint* o = layer.GetContourPoint(contour, 0);
  double twice = 0.0;
  for (std::int32_t i = 1; i + 1 < contour->count; ++i) {
    const TQGS_SlicePoint* a = layer.GetContourPoint(contour, i);
    const TQGS_SlicePoint* b = layer.GetContourPoint(contour, i + 1);
    twice += (static_cast<double>(a->x) - o->x) * (static_cast<double>(b->y) - o->y) -
             (static_cast<double>(a->y) - o->y) * (static_cast<double>(b->x) - o->x);
  }
  return twice;
}

// True when no layer of File holds a hatch of some length or a contour with
// area (stops at the first one that does): a model the slicer's grid of
// Precision cannot resolve leaves hatches of length 0 and contours on one
// line. A polygon on that grid encloses half a grid cell or more, or
// nothing: half of that tells rounding from area.
bool SlicingLeftEveryLayerEmpty(TQGS_SliceFile& file, float precision) {
  const double least = 0.5 * static_cast<double>(precision) * precision;
  for (std::int32_t i = 0; i < file.GetLayerCount(); ++i) {
    TQGS_Slice layer;
    file.LoadLayer(i, &layer, true, nullptr, nullptr);
    if (layer.GetTotalHatchLength() > 0.0f) return false;
    for (std::int32_t c = 0; c < layer.GetContourCount(); ++c)
      if (std::fabs(TwiceContourArea(layer, layer.GetContour(c))) >= least) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TLumetraCoreBase> TLumetraCoreSliceOperator::SliceMesh(TLumetraCoreMesh& mesh, float layerHeight) {
  TQGM_Mesh_Advanced& source = mesh.Mesh();
  TOutbox box;
  source.GetOutbox(box, nullptr);
  float zStart = ZStart, zEnd = ZEnd;
  if (AdjustZRange) {
    zStart = box.Lower[2];
    zEnd = box.Upper[2];
  }
  if (!std::isfinite(layerHeight)) RaiseInvalidSliceParameter("invalid layer height");
  // A height of 0 or below is a plain error (6), not the slicer's assertion.
  if (!(layerHeight > 0.0f)) throw EGeneralException("layer height must be positive");
  if (!std::isfinite(zStart) || !std::isfinite(zEnd)) RaiseInvalidSliceParameter("invalid z range");
  if (layerHeight > 0.0f && (zEnd - zStart) / layerHeight > SLICE_MAX_LAYER_COUNT)
    RaiseInvalidSliceParameter("too many layers (more than 1000000)");

  auto stream = std::make_unique<TFastMemoryStream>(65536);
  const TMMatrix identity = TMMatrix::Create();
  {
    TQTCTopologySlicer slicer(layerHeight, Precision, &source, &identity, zStart, zEnd);
    slicer.SliceToUSF(stream.get(), Context->ProgressHandler.get(), TCancelQuery());
  }
  stream->SetPosition(0);
  // The slice file owns the stream from here on, also when its check fails.
  auto file = std::make_unique<TQGS_USFFile>(stream.release(), true, nullptr, nullptr);
  // The slicer's planar grid is Precision whatever the model's size: a model
  // only a few grid steps wide collapses to nothing. A mesh that reaches
  // across more than a layer height of the range yet leaves every layer
  // empty is refused rather than handed out as an empty slicing.
  const double reach = std::min<double>(box.Upper[2], zEnd) - std::max<double>(box.Lower[2], zStart);
  if (source.GetFaceCount() != 0 && reach > layerHeight && SlicingLeftEveryLayerEmpty(*file, Precision)) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "slicing: every layer is empty: the model (%g by %g in x and y) is too small for the slicer's "
                  "grid of %g",
                  static_cast<double>(box.Upper[0]) - box.Lower[0], static_cast<double>(box.Upper[1]) - box.Lower[1],
                  static_cast<double>(Precision));
    throw EGeneralException(text);
  }
  return TLumetraCoreSliceObject::FileInContext(Context, std::move(file));
}

// ---------------------------------------------------------------------------
// Exports

namespace {

template <class Body>
LumetraCoreResult OperatorSet(void* handle, Body&& body) noexcept {
  return InstanceCall(handle, [&] { body(RequireInstance<TLumetraCoreSliceOperator>(handle)); });
}

}  // namespace

LumetraCoreResult lumetracore_sliceoperator_setzstart(LumetraCore_SliceOperator pSliceOperator, float fZStart) {
  return OperatorSet(pSliceOperator, [&](TLumetraCoreSliceOperator& o) { o.ZStart = fZStart; });
}
LumetraCoreResult lumetracore_sliceoperator_getzstart(LumetraCore_SliceOperator pSliceOperator, float* pZStart) {
  return InstanceQuery<TLumetraCoreSliceOperator>(pSliceOperator, pZStart, [](auto& o) { return o.ZStart; });
}
LumetraCoreResult lumetracore_sliceoperator_setzend(LumetraCore_SliceOperator pSliceOperator, float fZEnd) {
  return OperatorSet(pSliceOperator, [&](TLumetraCoreSliceOperator& o) { o.ZEnd = fZEnd; });
}
LumetraCoreResult lumetracore_sliceoperator_getzend(LumetraCore_SliceOperator pSliceOperator, float* pZEnd) {
  return InstanceQuery<TLumetraCoreSliceOperator>(pSliceOperator, pZEnd, [](auto& o) { return o.ZEnd; });
}
LumetraCoreResult lumetracore_sliceoperator_setadjustzrange(LumetraCore_SliceOperator pSliceOperator,
                                                            uint8_t bAdjust) {
  return OperatorSet(pSliceOperator, [&](TLumetraCoreSliceOperator& o) { o.AdjustZRange = bAdjust != 0; });
}
LumetraCoreResult lumetracore_sliceoperator_getadjustzrange(LumetraCore_SliceOperator pSliceOperator,
                                                            uint8_t* pAdjust) {
  return InstanceQuery<TLumetraCoreSliceOperator>(pSliceOperator, pAdjust,
                                                  [](auto& o) { return static_cast<uint8_t>(o.AdjustZRange ? 1 : 0); });
}
LumetraCoreResult lumetracore_sliceoperator_slicemesh(LumetraCore_SliceOperator pSliceOperator,
                                                      LumetraCore_SliceObject* pSliceObject, LumetraCore_Mesh pMesh,
                                                      float fLayerHeight) {
  return InstanceCall(pSliceOperator, [&] {
    CheckPointer(pSliceObject);
    TLumetraCoreMesh& mesh = RequireHandle<TLumetraCoreMesh>(pMesh);
    TLumetraCoreSliceOperator& op = RequireInstance<TLumetraCoreSliceOperator>(pSliceOperator);
    *pSliceObject = HandOut(op.SliceMesh(mesh, fLayerHeight));
  });
}
