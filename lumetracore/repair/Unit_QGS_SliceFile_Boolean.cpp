/*
 * Computes a layer by feeding every member's layer at that height, with its invert flag, into one
 * TBoolOpsSlice and writing the combined contours into the caller's layer at the end. Hatches
 * bypass the boolean, and plain loads go straight to the grouped base class, which also holds the
 * members.
 */
#include "Unit_QGS_SliceFile_Boolean.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_BoolOpsSlice.h"

namespace {
constexpr const char* kModule = "Unit_QGS_SliceFile_Boolean";
constexpr double kGrid = 0.001;
}  // namespace

TQGS_SliceFile_Boolean::TQGS_SliceFile_Boolean(TStream* stream, bool ownsStream, void* reserved,
                                               ISliceManagerLookup* lookup)
    : TQGS_SliceFile_Grouped(stream, ownsStream, reserved, lookup) {}

TQGS_SliceFile_Boolean::TQGS_SliceFile_Boolean(std::unique_ptr<TStream> stream, const TQGS_SliceFileList& list)
    : TQGS_SliceFile_Grouped(std::move(stream), list) {}

std::unique_ptr<TQGS_SliceFile_Boolean> TQGS_SliceFile_Boolean::CreateFromList(const TQGS_SliceFileList& list) {
  auto stream = WriteListStream(list, [](TXMLNode*) {});
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<TQGS_SliceFile_Boolean>(new TQGS_SliceFile_Boolean(std::move(stream), list));
}

void TQGS_SliceFile_Boolean::LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute,
                                       const TQGS_Position* position, TProgressHandler* progress) {
  if (!compute) {
    TQGS_SliceFile_Grouped::LoadLayer(index, layer, compute, position, progress);
    return;
  }
  LUM_ASSERT(layer != nullptr, kModule);
  // An index out of range leaves the layer untouched and raises nothing.
  if (index < 0 || index >= GetLayerCount()) return;
  TBoolOpsSlice boolean(kGrid);
  const std::int32_t count = Members().GetCount();
  // Three members report 33, 67 and 100: the sum stays a float and only the reported value is
  // rounded, so rounding errors do not add up.
  const float step = count > 0 ? static_cast<float>(100.0 / count) : 0.0f;
  float accumulated = 0.0f;
  for (std::int32_t i = 0; i < count; ++i) {
    const TQGS_SliceFileListEntry* e = Members().GetEntry(i);
    LUM_ASSERT(e != nullptr, kModule);
    // The member's layer at the group layer's z, as the grouped merge finds it.
    TQGS_Slice temporary;
    LoadMemberLayer(i, index, &temporary, compute, position, progress, false);
    // Hatches of inverted members are added as well, not subtracted.
    layer->AddHatchesFrom(&temporary);
    boolean.AddSlice(&temporary, e->Invert != 0, 0);
    if (progress != nullptr) {
      accumulated += step;
      progress->SetProgress(static_cast<std::int32_t>(std::nearbyint(accumulated)), "");
    }
  }
  // Runs once after the loop, because the result depends on all members together.
  boolean.Execute(layer, 0, 1);
}

void QGS_RegisterBooleanKind() {
  TQGS_SliceFileClassRegistrator* registry = SliceFileRegistry();
  LUM_ASSERT(registry != nullptr, kModule);
  registry->RegisterClass(SliceFileClassOf<TQGS_SliceFile_Boolean>());
}
