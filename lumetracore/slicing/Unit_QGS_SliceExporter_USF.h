// TQGS_SliceExporter_USF: writes a USF slice file into a seekable stream.
//
// File: a 248-byte header at stream position 0 (sign 0x7561DE32, the text
// "USF Slice File (c) by lumetra", version 1, units, box, layer count, table
// offset 248, record-order flag), a table of 48 bytes per layer (record
// count, offset of the newest record, z) and records appended behind it. A
// record is a 24-byte head (point count, type 0 polyline / 1 hatch pairs,
// offset of the layer's previous record) and the points as int32 pairs in
// units; a layer's records form a chain backwards from its newest one.
//
// Use: construct (writes the provisional header and a zeroed table), then per
// layer SetLayerZ, WritePolylines / WriteSlice, NextLayer (or ExportLayer for
// all three), then Finish (final box, header and table). Without Finish the
// table and the box stay zero.
// Input: Stream not null, Units > 0, LayerCount >= 1 (assertions); a layer
// index outside the table is an assertion. A polyline of fewer than 2 points
// given to WritePolylines raises "invalid point count!"; ExportLayer beyond
// the announced layer count raises "Invalid LayerCount".
// Cost: linear in the points written; polylines pass a 64 KiB buffer.
// Thread safety: none; one writer per stream.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_QGS_SliceExporter.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_Stream.h"

constexpr std::uint32_t USF_FILE_SIGN = 0x7561DE32;
constexpr std::int32_t USF_HEADER_SIZE = 248;
constexpr std::int32_t USF_TABLE_ENTRY_SIZE = 48;
constexpr std::int32_t USF_RECORD_HEAD_SIZE = 24;
constexpr std::int32_t USF_WRITER_ID = 14;

struct TQGS_USFLayerEntry {
  std::int32_t RecordCount = 0;
  std::int64_t NewestOffset = 0;
  float Z = 0.0f;
};

class TQGS_SliceExporter_USF : public TQGS_SliceExporter {
 public:
  TQGS_SliceExporter_USF(TStream* stream, bool ownsStream, std::int32_t layerCount, float units,
                         std::int32_t recordOrder);
  ~TQGS_SliceExporter_USF() override;
  TQGS_SliceExporter_USF(const TQGS_SliceExporter_USF&) = delete;
  TQGS_SliceExporter_USF& operator=(const TQGS_SliceExporter_USF&) = delete;

  std::int32_t GetWriterID() const override { return USF_WRITER_ID; }
  std::int32_t GetLayerCount() const override { return _layerCount; }
  void ExportLayer(TQGS_SliceFile* sliceFile, std::int32_t index, float z) override;
  void Finish() override;

  void SetLayerZ(float z);
  // Advances unless the current layer is the last one.
  void NextLayer();
  // Points: 2 x (sum of Counts) int32 values in units; may be rearranged.
  // With CollectTwoPoint the two-point polylines go into one hatch record
  // written after the other records of the call.
  void WritePolylines(std::int32_t layer, std::int32_t* points, const std::int32_t* counts,
                      std::int32_t polylineCount, bool collectTwoPoint);
  // Writes Slice's contours and hatches as records of the current layer.
  void WriteSlice(const TQGS_Slice* slice);

  std::int32_t CurrentLayer() const { return _currentLayer; }
  float Units() const { return _units; }

 private:
  void WriteHeader();
  void WriteTable();
  // Chains a record of Count points at Offset into Layer.
  void ChainRecord(std::int32_t layer, std::int64_t offset, unsigned char* head, std::int32_t count,
                   std::int32_t type);

  TStream* _stream;
  bool _ownsStream;
  std::int32_t _layerCount;
  float _units;
  std::int32_t _recordOrder;
  std::vector<TQGS_USFLayerEntry> _table;
  TMOutbox _box;
  std::int32_t _currentLayer = 0;
  std::int32_t _exported = 0;
  float _currentZ = 0.0f;
  float _lowestZ = 0.0f;
  float _highestZ = 0.0f;
};
