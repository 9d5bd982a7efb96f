// TQGS_USFFile: the USF slice-file kind (class id 5), read from a stream
// holding a file of TQGS_SliceExporter_USF. The header may sit at any stream
// position: every offset counts from it.
//
// Construction reads and checks the header ("invalid USF file sign",
// "invalid USF file version", "invalid USF file layer count!", "invalid USF
// file units!" also for units so large that a coordinate overflows,
// "invalid USF file layer table" when the table does not fit in the stream
// or holds a non-finite height, "invalid USF file index" when a layer with
// records has its newest record outside the part behind the table, "invalid
// USF point count" when the record with the largest offset does not end
// inside the stream: a truncated file is refused at construction) and keeps
// the table. LoadLayer walks the layer's record
// chain under the file's stream lock and appends its contours and hatch
// segments (times the units, through Position) to the target; records come
// in the order written when the header's record-order flag is set, newest
// first otherwise. A broken chain raises "invalid USF file index" (an offset
// outside the file or not below the one before: records are only appended)
// or "invalid USF point count" (a count of 0 or less, or more points than
// the bytes left); the target keeps nothing of that layer. An index outside
// 0..count-1 loads nothing. GetLayerZ outside raises "invalid usf file
// layer: " and the index.
// Cost: a load reads the layer's records once. Thread safety: loads are
// serialised by the file's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_QGS_SliceExporter_USF.h"
#include "Unit_QGS_SliceFile.h"

constexpr std::int32_t USF_CLASS_ID = 5;

class TQGS_USFFile : public TQGS_SliceFile {
 public:
  TQGS_USFFile(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup);
  // Opens FileName (UTF-8) for reading and owns that stream.
  static std::unique_ptr<TQGS_USFFile> CreateFromFile(const std::string& fileName);

  static std::int32_t ClassID() { return USF_CLASS_ID; }
  std::int32_t GetClassID() const override { return USF_CLASS_ID; }
  std::int32_t GetLayerCount() override { return _layerCount; }
  void GetOutbox(TOutbox& box) override { box = _box; }
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute, const TQGS_Position* position,
                 TProgressHandler* progress) override;
  float GetLayerZ(std::int32_t index) override;

  bool RecordOrder() const { return _recordOrder; }

 private:
  std::int64_t _start = 0;
  std::int32_t _layerCount = 0;
  std::int64_t _tableOffset = 0;
  bool _recordOrder = false;
  TOutbox _box{};
  std::vector<TQGS_USFLayerEntry> _table;
};

// Enters the USF kind in the slice-file registry (at library start-up).
void QGS_RegisterUSFKind();
