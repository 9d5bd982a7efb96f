// TQGS_SliceLayerAggregator: turns a slice file into a USF slice file in
// which every layer holds what is covered, seen from above, at and above its
// height: result layer i (0 <= i <= n - 2, at the source's z of layer i) is
// the point-reduced union of source layer n - 1 and of source layers i to
// n - 2, each grown outwards by Offset (single-slice offset, corners cut
// straight). A one-layer source gives one result layer: that layer,
// point-reduced. Unions on the grid 0.001 (TBoolOpsSlice, winding 0 / 1).
//
// Two passes: top down into a temporary file A (the running unions), bottom
// up from A into a temporary file B (point reduction); the result file owns
// B. Use: construct, Run once, GetResult once (assertions).
// Input: Source not null, stays the caller's and unchanged until Run ends;
// Offset > 0 and finite (assertion); Tolerance in slice units, <= 0 (or not a
// number) taken as 0. A source without layers raises
// "slice file without layers". Failures of reading, offsetting, the union
// and writing pass through unchanged.
// Cost: n offsets and unions of the growing union; two temporary files.
// Thread safety: none; one aggregator per thread.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_Progress.h"
#include "Unit_QGS_SliceExporter_USF.h"
#include "Unit_QGS_SliceFile_USF.h"
#include "Unit_TempFileStream.h"

class TQGS_SliceLayerAggregator {
 public:
  TQGS_SliceLayerAggregator(TQGS_SliceFile* source, float offset, float tolerance);
  ~TQGS_SliceLayerAggregator();
  TQGS_SliceLayerAggregator(const TQGS_SliceLayerAggregator&) = delete;
  TQGS_SliceLayerAggregator& operator=(const TQGS_SliceLayerAggregator&) = delete;

  // Progress (optional) grows by 100 / (n - 1) per union, without a text.
  void Run(TProgressHandler* progress);
  // The aggregated file, owning temporary file B.
  std::unique_ptr<TQGS_USFFile> GetResult();

  float LayerHeight() const { return _layerHeight; }

 private:
  void AggregateTopDown(TProgressHandler* progress);
  void ReduceBottomUp();

  TQGS_SliceFile* _source;
  std::int32_t _layerCount;
  float _layerHeight;
  float _offset;
  float _tolerance;
  std::unique_ptr<TTempFileStream> _streamA;
  std::unique_ptr<TTempFileStream> _streamB;
  std::unique_ptr<TQGS_SliceExporter_USF> _writer;
  std::unique_ptr<TQGS_USFFile> _intermediate;
  bool _ran = false;
};
