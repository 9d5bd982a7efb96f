#include "lumetracore_impl_sliceoperator.h"

#include <cmath>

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

std::unique_ptr<TLumetraCoreBase> TLumetraCoreSliceOperator::SliceMesh(TLumetraCoreMesh& mesh, float layerHeight) {
  TQGM_Mesh_Advanced& source = mesh.Mesh();
  float zStart = ZStart, zEnd = ZEnd;
  if (AdjustZRange) {
    TOutbox box;
    source.GetOutbox(box, nullptr);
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
