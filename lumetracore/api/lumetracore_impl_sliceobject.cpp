/*
 * Gives the client access to one slice file filed in the context's slice manager, and exposes that
 * access as C functions. Layer heights and layers are read through the manager entry after a
 * shared index check. A loaded layer becomes an independent TLumetraCoreSliceLayer, while an
 * offset becomes a new slice file that goes through FileInContext and returns as another slice
 * object. Objects made here receive the same shared context, which keeps the manager behind their
 * entries alive.
 */
#include "lumetracore_impl_sliceobject.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_QGS_SliceFile_Offset.h"
#include "lumetracore_impl_slicelayer.h"

TLumetraCoreSliceObject::TLumetraCoreSliceObject(std::shared_ptr<TQCContext> context, TQGS_SliceManagerEntry* entry)
    : TLumetraCoreBase(std::move(context)), _entry(entry) {
  // This has to come before the next assertion, which reads the slice manager through Context.
  LUM_ASSERT(Context != nullptr, "lumetracore_impl_sliceobject");
  // The entry is kept as a plain pointer, so it must belong to the manager that this object's
  // context keeps alive. An entry of another context could vanish while this object still uses it.
  LUM_ASSERT(_entry != nullptr && _entry->Manager == Context->SliceManager.get() && _entry->SliceFile != nullptr,
             "lumetracore_impl_sliceobject");
}

std::unique_ptr<TLumetraCoreSliceObject> TLumetraCoreSliceObject::FileInContext(
    std::shared_ptr<TQCContext> context, std::unique_ptr<TQGS_SliceFile> sliceFile) {
  LUM_ASSERT(context != nullptr && sliceFile != nullptr, "lumetracore_impl_sliceobject");
  // The slice file moves into the manager here; from now on it is reached only through the
  // returned entry.
  TQGS_SliceManagerEntry* entry = context->SliceManager->AddSliceFile(std::move(sliceFile));
  // The context is moved only now, because the line above still needed it to reach the manager.
  return std::make_unique<TLumetraCoreSliceObject>(std::move(context), entry);
}

std::int32_t TLumetraCoreSliceObject::LayerCount() { return SliceFile().GetLayerCount(); }

void TLumetraCoreSliceObject::CheckLayerIndex(std::int32_t index) {
  // With 5 layers the indices 0 to 4 return here, while -1 and 5 go on to the error. A file
  // without layers refuses every index.
  if (index >= 0 && index < SliceFile().GetLayerCount()) return;
  // A kind with its own error for the index (a file's layer table) raises it here.
  SliceFile().GetLayerZ(index);
  // Reached when GetLayerZ answered for the bad index instead of raising, so an index out of range
  // never returns to the caller.
  throw EGeneralException("invalid layer index");
}

float TLumetraCoreSliceObject::LayerHeight(std::int32_t index) {
  CheckLayerIndex(index);
  return SliceFile().GetLayerZ(index);
}

std::unique_ptr<TLumetraCoreBase> TLumetraCoreSliceObject::Layer(std::int32_t index) {
  CheckLayerIndex(index);
  auto layer = std::make_unique<TQGS_Slice>();
  // LoadLayer fills the slice through a plain pointer while the unique_ptr keeps ownership, so the
  // slice is freed if loading raises.
  SliceFile().LoadLayer(index, layer.get(), true, &_placement, Context->ProgressHandler.get());
  return std::make_unique<TLumetraCoreSliceLayer>(Context, std::move(layer));
}

std::unique_ptr<TLumetraCoreBase> TLumetraCoreSliceObject::CreateOffset(float offset, float roundness,
                                                                        bool innerOffset) {
  // The offset calculations assert on these: refuse them before anything is filed.
  if (!std::isfinite(offset) || !std::isfinite(roundness)) throw EGeneralException("offset values must be finite");
  // Zero and negative offsets both end here. The direction is chosen by innerOffset and not by the
  // sign of the offset.
  if (!(offset > 0.0f)) throw EGeneralException("offset must be greater than 0");
  // Only zero is refused; a negative roundness passes on to the offset file.
  if (roundness == 0.0f) throw EGeneralException("roundness must not be 0");
  // The offset file is built over this object's manager entry, so it has to be filed in the same
  // context's manager, as the next step does.
  std::unique_ptr<TQGS_SliceFile> file =
      TQGS_SliceFile_Offset::Create(_entry, Name, &_placement, offset, roundness, innerOffset);
  return FileInContext(Context, std::move(file));
}

// ---------------------------------------------------------------------------
// Exports

LumetraCoreResult lumetracore_sliceobject_layercount(LumetraCore_SliceObject pSliceObject, int32_t* pCount) {
  return InstanceQuery<ILumetraCoreSliceObject>(pSliceObject, pCount, [](auto& o) { return o.LayerCount(); });
}

LumetraCoreResult lumetracore_sliceobject_layerheight(LumetraCore_SliceObject pSliceObject, float* pHeight,
                                                      int32_t nLayerIndex) {
  return InstanceQuery<ILumetraCoreSliceObject>(pSliceObject, pHeight,
                                                [&](auto& o) { return o.LayerHeight(nLayerIndex); });
}

LumetraCoreResult lumetracore_sliceobject_layer(LumetraCore_SliceObject pSliceObject,
                                                LumetraCore_SliceLayer* pSliceLayer, int32_t nLayerIndex) {
  return InstanceQuery<ILumetraCoreSliceObject>(pSliceObject, pSliceLayer,
                                                [&](auto& o) { return HandOut(o.Layer(nLayerIndex)); });
}

LumetraCoreResult lumetracore_sliceobject_createoffset(LumetraCore_SliceObject pSliceObject,
                                                       LumetraCore_SliceObject* pOffsetObject, float fOffset,
                                                       float fRoundness, uint8_t bInnerOffset) {
  return InstanceQuery<ILumetraCoreSliceObject>(pSliceObject, pOffsetObject, [&](auto& o) {
    // Any non-zero byte counts as true, not just 1.
    return HandOut(o.CreateOffset(fOffset, fRoundness, bInnerOffset != 0));
  });
}
