/*
 * Builds running unions of the layers of a slice file from the top down, then rewrites them
 * point-reduced in ascending order. AggregateTopDown has to come first, since ReduceBottomUp reads
 * the file it leaves in _streamA. _writer serves both passes, first on _streamA and then on
 * _streamB, and GetResult hands _streamB to the reader it returns.
 */
#include "Unit_QGS_SliceLayerAggregator.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_BoolOpsSlice.h"
#include "Unit_QGS_SingleSlice_Offset2D.h"
#include "Unit_QGS_SingleSlice_PointReduction.h"

namespace {
constexpr const char* kModule = "Unit_QGS_SliceLayerAggregator";
constexpr float kUnits = 0.001f;
constexpr double kUnionGrid = 0.001;
// Radians between arc points: no corner turns that far, so corners are cut
// straight without arc points.
constexpr float kRoundness = 45.0f;
}  // namespace

TQGS_SliceLayerAggregator::TQGS_SliceLayerAggregator(TQGS_SliceFile* source, float offset, float tolerance)
    : _source(source), _offset(offset), _tolerance(tolerance > 0.0f ? tolerance : 0.0f) {
  LUM_ASSERT(source != nullptr && offset > 0.0f && std::isfinite(offset), kModule);
  _layerCount = source->GetLayerCount();
  if (_layerCount < 1) throw EGeneralException("slice file without layers");
  _layerHeight = source->GetLayerHeight();
  _streamA = std::make_unique<TTempFileStream>();
  _streamB = std::make_unique<TTempFileStream>();
  _writer = std::make_unique<TQGS_SliceExporter_USF>(_streamA.get(), false, _layerCount, kUnits, 1);
}

TQGS_SliceLayerAggregator::~TQGS_SliceLayerAggregator() {
  // The readers and writers go before the streams they work on.
  _intermediate.reset();
  _writer.reset();
}

void TQGS_SliceLayerAggregator::Run(TProgressHandler* progress) {
  LUM_ASSERT(!_ran, kModule);
  _ran = true;
  AggregateTopDown(progress);
  ReduceBottomUp();
}

// Starts from the top layer as it is. Only the newly loaded layer is offset, not the running
// union, so the growth does not add up from layer to layer. With n = 4 the file receives the
// unions of layers 3 to 2, 3 to 1 and 3 to 0, in this order.
void TQGS_SliceLayerAggregator::AggregateTopDown(TProgressHandler* progress) {
  const std::int32_t n = _layerCount;
  auto accumulated = std::make_unique<TQGS_Slice>();
  _source->LoadLayer(n - 1, accumulated.get(), true, nullptr, nullptr);
  for (std::int32_t i = n - 2, k = 0; i >= 0; --i, ++k) {
    TQGS_Slice layer;
    _source->LoadLayer(i, &layer, true, nullptr, nullptr);
    TQGS_Slice grown;
    TQGS_SingleSliceOffset2D(&layer, false, &grown, false, _offset, kRoundness, false).Calculate();
    auto united = std::make_unique<TQGS_Slice>();
    TBoolOpsSlice boolean(kUnionGrid);
    boolean.AddSlice(accumulated.get(), false, 0);
    boolean.AddSlice(&grown, false, 0);
    boolean.Execute(united.get(), 0, 1);
    // This height counts from the top and stays in the intermediate file; ReduceBottomUp writes
    // the z of the source layer instead.
    _writer->SetLayerZ(static_cast<float>(k) * _layerHeight);
    _writer->WriteSlice(united.get());
    _writer->NextLayer();
    accumulated = std::move(united);
    if (progress != nullptr)
      progress->SetProgress(static_cast<std::int32_t>(std::lround(100.0 * (k + 1) / (n - 1))), "");
  }
  // One layer: it is its own aggregate.
  if (n == 1) {
    _writer->SetLayerZ(0.0f);
    _writer->WriteSlice(accumulated.get());
  }
  _writer->Finish();
  _writer.reset();
  // The USF reader expects the header at the current position, so the stream is rewound before
  // ReduceBottomUp opens it.
  _streamA->SetPosition(0);
}

void TQGS_SliceLayerAggregator::ReduceBottomUp() {
  const std::int32_t n = _layerCount;
  const std::int32_t resultCount = n > 1 ? n - 1 : 1;
  _writer = std::make_unique<TQGS_SliceExporter_USF>(_streamB.get(), false, resultCount, kUnits, 1);
  _intermediate = std::make_unique<TQGS_USFFile>(_streamA.get(), false, nullptr, nullptr);
  for (std::int32_t i = 0; i < resultCount; ++i) {
    TQGS_Slice united;
    // The intermediate file runs from the top down and is therefore read backwards: with n = 4,
    // result layer 0 comes from its layer 2, the union over all four layers.
    _intermediate->LoadLayer(resultCount - 1 - i, &united, true, nullptr, nullptr);
    TQGS_Slice reduced;
    TQGS_SingleSlicePointReduction(&united, false, &reduced, false, _tolerance).Calculate();
    _writer->SetLayerZ(_source->GetLayerZ(i));
    _writer->WriteSlice(&reduced);
    _writer->NextLayer();
  }
  _writer->Finish();
}

std::unique_ptr<TQGS_USFFile> TQGS_SliceLayerAggregator::GetResult() {
  LUM_ASSERT(_writer != nullptr && _streamB != nullptr, kModule);
  _streamB->SetPosition(0);
  // release leaves _streamB null, so a second call fails the assertion above.
  return std::make_unique<TQGS_USFFile>(_streamB.release(), true, nullptr, nullptr);
}
