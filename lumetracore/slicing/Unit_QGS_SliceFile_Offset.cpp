/*
 * Offsets the contours of grouped member layers by a fixed distance, outwards or inwards. Create
 * checks and converts the parameters and writes them beside the member list into an XML stream,
 * from which the stream constructor reads them back. LoadLayer lets the grouped base fill a
 * temporary slice, offsets that into the target and then adds its open contours and hatches. The
 * parameters are set during construction and only read afterwards, so concurrent loads share them
 * without a lock.
 */
#include "Unit_QGS_SliceFile_Offset.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_Offset2D.h"
#include "Unit_QGS_SingleSlice_Offset2D.h"

namespace {
constexpr const char* kModule = "Unit_QGS_SliceFile_Offset";
constexpr float kGrid = 0.001f;

// Roundness is written in radians, as it is held, so LoadParameters must not convert it again. The
// child names have to match those read there.
void SaveParameters(const TQGS_SliceFile_Offset::TParameters& p, TXMLNode* root) {
  root->WriteChildFloat("offset", p.Offset);
  root->WriteChildFloat("roundness", p.Roundness);
  root->WriteChildInt("isinneroffset", p.Inner ? 1 : 0);
}

// The tests below are negated comparisons so that NaN, for which every comparison is false, is
// refused along with zero and negative values. Infinity is caught by isfinite.
void LoadParameters(TQGS_SliceFile_Offset::TParameters& p, const TXMLNode* root) {
  LUM_ASSERT(root != nullptr, kModule);
  p.Offset = static_cast<float>(root->GetChildFloat("offset"));
  p.Roundness = static_cast<float>(root->GetChildFloat("roundness"));
  p.Inner = root->GetChildInt("isinneroffset") != 0;
  // The offset calculations assert on these: refuse a damaged stream here.
  if (!(p.Offset > 0.0f) || !std::isfinite(p.Offset) || !(p.Roundness > 0.0f) || !std::isfinite(p.Roundness)) {
    throw EGeneralException("invalid offset slice file parameters");
  }
}
}  // namespace

TQGS_SliceFile_Offset::TQGS_SliceFile_Offset(TStream* stream, bool ownsStream, void* /*reserved*/,
                                             ISliceManagerLookup* lookup)
    : TQGS_SliceFile_Offset(stream, ownsStream, lookup, TParameters()) {}

// The base constructor calls the lambda, which fills read; _parameters copies it afterwards.
// Writing to _parameters from the lambda would touch a field that is not yet initialized.
TQGS_SliceFile_Offset::TQGS_SliceFile_Offset(TStream* stream, bool ownsStream, ISliceManagerLookup* lookup,
                                             TParameters read)
    : TQGS_SliceFile_Grouped(stream, ownsStream, lookup, [&read](const TXMLNode* root) { LoadParameters(read, root); }),
      _parameters(read) {}

TQGS_SliceFile_Offset::TQGS_SliceFile_Offset(std::unique_ptr<TStream> stream, const TQGS_SliceFileList& list,
                                             TParameters parameters)
    : TQGS_SliceFile_Grouped(std::move(stream), list), _parameters(parameters) {}

std::unique_ptr<TQGS_SliceFile_Offset> TQGS_SliceFile_Offset::Create(TQGS_SliceManagerEntry* entry,
                                                                     const std::string& name,
                                                                     const TQGS_Position* position, float offset,
                                                                     float roundnessDegrees, bool inner) {
  LUM_ASSERT(entry != nullptr && offset > 0.0f && std::isfinite(offset), kModule);
  TParameters p;
  p.Offset = std::fabs(offset);
  // Degrees become radians and the sign is dropped: 5 and -5 both give about 0.0873. Zero is
  // stopped by the assertion below.
  p.Roundness = static_cast<float>(std::fabs(static_cast<double>(roundnessDegrees) * M_PI / 180.0));
  p.Inner = inner;
  LUM_ASSERT(p.Roundness > 0.0f && std::isfinite(p.Roundness), kModule);
  TQGS_SliceFileList list;
  list.AddEntry(entry, name, position);
  auto stream = WriteListStream(list, [&p](TXMLNode* root) { SaveParameters(p, root); });
  // The list is local to this call; the base constructor copies its entries, so nothing refers to
  // it afterwards.
  return std::unique_ptr<TQGS_SliceFile_Offset>(new TQGS_SliceFile_Offset(std::move(stream), list, p));
}

void TQGS_SliceFile_Offset::GetOutbox(TOutbox& box) {
  TQGS_SliceFile_Grouped::GetOutbox(box);
  if (_parameters.Inner) return;
  // Only x and y grow, as the offset works within a layer: x from 10 to 20 with Offset 0.5 becomes
  // 9.5 to 20.5. For an inner offset the base box is kept.
  for (int k = 0; k < 2; ++k) {
    box.Lower[k] -= _parameters.Offset;
    box.Upper[k] += _parameters.Offset;
  }
}

void TQGS_SliceFile_Offset::LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute,
                                      const TQGS_Position* position, TProgressHandler* progress) {
  LUM_ASSERT(layer != nullptr, kModule);
  // The caller's position goes into the base load, so the offset acts on contours that are already
  // placed. An index out of range leaves merged empty.
  TQGS_Slice merged;
  TQGS_SliceFile_Grouped::LoadLayer(index, &merged, compute, position, progress);
  if (compute) {
    TQGS_SingleSliceOffset2D(&merged, false, layer, false, _parameters.Offset, _parameters.Roundness,
                             _parameters.Inner)
        .Calculate();
  } else {
    TRawOffset2D::CreateFromSlice(kGrid, &merged, _parameters.Offset, _parameters.Offset, _parameters.Roundness,
                                  _parameters.Inner)
        .WriteToSlice(layer);
  }
  // These come from merged rather than from the offset result, so merged has to live until both
  // calls are done.
  merged.CopyOpenContoursTo(layer, kGrid);
  layer->AddHatchesFrom(&merged);
}

void QGS_RegisterOffsetKind() {
  TQGS_SliceFileClassRegistrator* registry = SliceFileRegistry();
  LUM_ASSERT(registry != nullptr, kModule);
  registry->RegisterClass(SliceFileClassOf<TQGS_SliceFile_Offset>());
}
