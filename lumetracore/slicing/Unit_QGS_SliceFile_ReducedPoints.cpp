/*
 * Thins out contour points when a layer is loaded computed, and otherwise passes the grouped layer
 * on. The tolerance travels as one child of the XML root, beside the member list that the base
 * writes and reads. A computed load takes the first member through LoadMemberLayer, reduces its
 * contours into the target and adds its hatches.
 */
#include "Unit_QGS_SliceFile_ReducedPoints.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_QGS_SingleSlice_PointReduction.h"

namespace {
constexpr const char* kModule = "Unit_QGS_SliceFile_ReducedPoints";

// Zero is accepted. The negated comparison refuses NaN as well as negative values such as -0.01,
// and isfinite refuses infinity.
void LoadTolerance(float& tolerance, const TXMLNode* root) {
  LUM_ASSERT(root != nullptr, kModule);
  tolerance = static_cast<float>(root->GetChildFloat("tolerance"));
  if (!(tolerance >= 0.0f) || !std::isfinite(tolerance)) {
    throw EGeneralException("invalid reduced points slice file parameters");
  }
}
}  // namespace

TQGS_SliceFile_ReducedPoints::TQGS_SliceFile_ReducedPoints(TStream* stream, bool ownsStream, void* /*reserved*/,
                                                           ISliceManagerLookup* lookup)
    : TQGS_SliceFile_ReducedPoints(stream, ownsStream, lookup, 0.0f) {}

// The lambda fills read while the base is being constructed, and _tolerance copies it afterwards.
// The 0.0f handed in by the public constructor is only a starting value.
TQGS_SliceFile_ReducedPoints::TQGS_SliceFile_ReducedPoints(TStream* stream, bool ownsStream,
                                                           ISliceManagerLookup* lookup, float read)
    : TQGS_SliceFile_Grouped(stream, ownsStream, lookup, [&read](const TXMLNode* root) { LoadTolerance(read, root); }),
      _tolerance(read) {}

TQGS_SliceFile_ReducedPoints::TQGS_SliceFile_ReducedPoints(std::unique_ptr<TStream> stream,
                                                           const TQGS_SliceFileList& list, float tolerance)
    : TQGS_SliceFile_Grouped(std::move(stream), list), _tolerance(tolerance) {}

std::unique_ptr<TQGS_SliceFile_ReducedPoints> TQGS_SliceFile_ReducedPoints::CreateFromList(
    const TQGS_SliceFileList& list, float tolerance) {
  auto stream = WriteListStream(list, [tolerance](TXMLNode* root) { root->WriteChildFloat("tolerance", tolerance); });
  return std::unique_ptr<TQGS_SliceFile_ReducedPoints>(
      new TQGS_SliceFile_ReducedPoints(std::move(stream), list, tolerance));
}

void TQGS_SliceFile_ReducedPoints::LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute,
                                             const TQGS_Position* position, TProgressHandler* progress) {
  if (!compute) {
    // The base asserts on layer itself. Here all members take part and their invert flags apply,
    // unlike in the computed path below.
    TQGS_SliceFile_Grouped::LoadLayer(index, layer, compute, position, progress);
    return;
  }
  LUM_ASSERT(layer != nullptr, kModule);
  // LoadMemberLayer checks neither the member number nor the group index, so both are checked
  // first.
  if (Members().GetCount() == 0 || index < 0 || index >= GetLayerCount()) return;
  TQGS_Slice member;
  // The index counts the layers of the whole group, so the first member may have none at this z;
  // the slice then stays empty.
  LoadMemberLayer(0, index, &member, compute, position, progress, false);
  TQGS_SingleSlicePointReduction(&member, false, layer, false, _tolerance).Calculate();
  layer->AddHatchesFrom(&member);
}

void QGS_RegisterReducedPointsKind() {
  TQGS_SliceFileClassRegistrator* registry = SliceFileRegistry();
  LUM_ASSERT(registry != nullptr, kModule);
  registry->RegisterClass(SliceFileClassOf<TQGS_SliceFile_ReducedPoints>());
}
