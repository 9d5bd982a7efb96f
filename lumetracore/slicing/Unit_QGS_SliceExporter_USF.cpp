/*
 * Writes a USF file in two passes over its front part. The constructor reserves header and table
 * with provisional values, the layer calls append records at the end of the stream, and Finish
 * overwrites header and table with the final figures. Meanwhile _table collects each layer's
 * record chain and z, and _box the extent of the points written. SetLayerZ must come before the
 * records of a layer, since their z in the box is taken from what it stored.
 */
#include "Unit_QGS_SliceExporter_USF.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Unit_Assert.h"
#include "Unit_BufferedStreamWriter.h"
#include "Unit_QGS_SliceFileBytes.h"

namespace {

constexpr const char* kModule = "Unit_QGS_SliceExporter_USF";
constexpr const char kSignText[] = "USF Slice File (c) by lumetra";
constexpr std::int32_t kBufferSize = 65536;
constexpr std::int32_t kPointChunk = 1024;
constexpr std::int32_t kHatchChunk = 512;

// round(v / units) in single precision, ties to even; a value that does not
// fit an int32 cannot be stored.
std::int32_t ToUnits(float v, float units) {
  const float q = std::nearbyint(v / units);
  // The limit is the largest float below 2^31, so the cast cannot overflow. The negated comparison
  // also rejects NaN, which fails every comparison.
  if (!(std::fabs(q) <= 2147483520.0f)) throw EGeneralException("slice coordinate out of the USF range");
  return static_cast<std::int32_t>(q);
}

}  // namespace

TQGS_SliceExporter_USF::TQGS_SliceExporter_USF(TStream* stream, bool ownsStream, std::int32_t layerCount,
                                               float units, std::int32_t recordOrder)
    : _stream(stream), _ownsStream(ownsStream), _layerCount(layerCount), _units(units), _recordOrder(recordOrder) {
  LUM_ASSERT(_stream != nullptr, kModule);
  LUM_ASSERT(_units > 0.0f, kModule);
  LUM_ASSERT(_layerCount >= 1, kModule);
  _table.resize(static_cast<std::size_t>(_layerCount));
  // The order matters: the header fills bytes 0 to 247 and the table follows directly, so the
  // first record lands behind both. With 2 layers that is offset 248 + 2 * 48 = 344.
  WriteHeader();
  WriteTable();
}

// Does not complete the file; Finish has to be called before destruction.
TQGS_SliceExporter_USF::~TQGS_SliceExporter_USF() {
  if (_ownsStream) delete _stream;
}

void TQGS_SliceExporter_USF::WriteHeader() {
  unsigned char head[USF_HEADER_SIZE] = {};
  QGS_PutLE(head, USF_FILE_SIGN, 4);
  // Copies the text without its terminating zero; the unused bytes up to offset 44 stay zero from
  // the initialiser.
  std::memcpy(head + 4, kSignText, sizeof(kSignText) - 1);
  QGS_PutI32(head + 44, 1);
  QGS_PutF32(head + 48, _units);
  TOutbox box;
  _box.GetOutbox(box);
  QGS_PutF32(head + 52, box.Lower[0]);
  QGS_PutF32(head + 56, box.Upper[0]);
  QGS_PutF32(head + 60, box.Lower[1]);
  QGS_PutF32(head + 64, box.Upper[1]);
  QGS_PutF32(head + 68, box.Lower[2]);
  QGS_PutF32(head + 72, box.Upper[2]);
  QGS_PutI32(head + 76, _layerCount);
  QGS_PutI64(head + 80, USF_HEADER_SIZE);
  QGS_PutI32(head + 88, _recordOrder != 0 ? 1 : 0);
  _stream->SetPosition(0);
  _stream->WriteBuffer(head, USF_HEADER_SIZE);
  // Returns to the end, because record writers append at the current position and would otherwise
  // overwrite the front of the file.
  _stream->Seek(0, soEnd);
}

void TQGS_SliceExporter_USF::WriteTable() {
  std::vector<unsigned char> bytes(_table.size() * USF_TABLE_ENTRY_SIZE, 0);
  for (std::size_t i = 0; i < _table.size(); ++i) {
    // Only the first 16 of the 48 bytes carry values; the rest stay zero.
    unsigned char* e = bytes.data() + i * USF_TABLE_ENTRY_SIZE;
    QGS_PutI32(e, _table[i].RecordCount);
    QGS_PutI64(e + 4, _table[i].NewestOffset);
    QGS_PutF32(e + 12, _table[i].Z);
  }
  _stream->SetPosition(USF_HEADER_SIZE);
  _stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  _stream->Seek(0, soEnd);
}

void TQGS_SliceExporter_USF::SetLayerZ(float z) {
  _currentZ = z;
  _table[static_cast<std::size_t>(_currentLayer)].Z = z;
  // Layer 0 starts the z range afresh, so the initial zeros do not widen it when all layers lie
  // higher.
  if (_currentLayer == 0) {
    _lowestZ = z;
    _highestZ = z;
  } else {
    _lowestZ = std::min(_lowestZ, z);
    _highestZ = std::max(_highestZ, z);
  }
}

void TQGS_SliceExporter_USF::NextLayer() {
  // Stays on the last layer, which keeps _currentLayer a valid table index after the final layer
  // has been written.
  if (_currentLayer < _layerCount - 1) ++_currentLayer;
}

// Fills head for a record that the caller then writes at exactly this offset. In a 2-layer file a
// first record of 4 points at 344 takes 24 + 32 = 56 bytes; the layer's next record at 400 stores
// 344 as its predecessor. The first record of a layer stores 0, which ends the chain.
void TQGS_SliceExporter_USF::ChainRecord(std::int32_t layer, std::int64_t offset, unsigned char* head,
                                         std::int32_t count, std::int32_t type) {
  TQGS_USFLayerEntry& entry = _table[static_cast<std::size_t>(layer)];
  std::memset(head, 0, USF_RECORD_HEAD_SIZE);
  QGS_PutI32(head, count);
  QGS_PutI32(head + 4, type);
  QGS_PutI64(head + 16, entry.NewestOffset);
  entry.NewestOffset = offset;
  ++entry.RecordCount;
}

void TQGS_SliceExporter_USF::WritePolylines(std::int32_t layer, std::int32_t* points, const std::int32_t* counts,
                                            std::int32_t polylineCount, bool collectTwoPoint) {
  LUM_ASSERT(layer >= 0 && layer < _layerCount, kModule);
  LUM_ASSERT(polylineCount == 0 || (points != nullptr && counts != nullptr), kModule);
  const float z = _table[static_cast<std::size_t>(layer)].Z;
  // Tracked by hand, since the stream's own position lags behind while data waits in the buffer.
  std::int64_t position = _stream->Position();
  TBufferedStreamWriter out(_stream, kBufferSize);
  unsigned char head[USF_RECORD_HEAD_SIZE];
  auto writeRecord = [&](const std::int32_t* p, std::int32_t count, std::int32_t type) {
    ChainRecord(layer, position, head, count, type);
    out.WriteBuffer(head, USF_RECORD_HEAD_SIZE);
    out.WriteBuffer(p, static_cast<std::int64_t>(count) * 8);
    position += USF_RECORD_HEAD_SIZE + static_cast<std::int64_t>(count) * 8;
    for (std::int32_t i = 0; i < count; ++i)
      _box.AddPoint(static_cast<float>(p[2 * i]) * _units, static_cast<float>(p[2 * i + 1]) * _units, z);
  };
  static_assert(sizeof(std::int32_t) == 4, "points are int32 pairs");
  std::int64_t read = 0;       // first int32 of the current polyline
  std::int64_t collected = 0;  // int32 values of collected two-point polylines
  for (std::int32_t k = 0; k < polylineCount; ++k) {
    const std::int32_t count = counts[k];
    if (count <= 1) throw EGeneralException("invalid point count!");
    if (count == 2 && collectTwoPoint) {
      // Two-point polylines are packed at the front of the caller's array. The write index never
      // passes the read index, so unread points survive. With counts 2, 3, 2 the last pair moves
      // from values 10..13 to 4..7, over the triangle already written, and the final record has 8
      // / 2 = 4 points.
      std::copy(points + read, points + read + 4, points + collected);
      collected += 4;
    } else {
      writeRecord(points + read, count, 0);
    }
    read += 2 * static_cast<std::int64_t>(count);
  }
  if (collected > 0) writeRecord(points, static_cast<std::int32_t>(collected / 2), 1);
  // Needed before returning: the next call takes its offsets from the stream position, which must
  // include these records.
  out.Flush();
}

void TQGS_SliceExporter_USF::WriteSlice(const TQGS_Slice* slice) {
  LUM_ASSERT(slice != nullptr, kModule);
  const std::int32_t layer = _currentLayer;
  unsigned char head[USF_RECORD_HEAD_SIZE];
  std::vector<std::int32_t> chunk;
  for (std::int32_t c = 0; c < slice->GetContourCount(); ++c) {
    const TQGS_SlicePolyline* contour = slice->GetContour(c);
    // Empty contours are skipped, but a single point is written here, unlike in WritePolylines.
    if (contour->count < 1) continue;
    std::vector<std::int32_t> values;
    values.reserve(2 * static_cast<std::size_t>(contour->count));
    for (std::int32_t i = 0; i < contour->count; ++i) {
      const TQGS_SlicePoint* p = slice->GetContourPoint(contour, i);
      _box.AddPoint(p->x, p->y, _currentZ);
      values.push_back(ToUnits(p->x, _units));
      values.push_back(ToUnits(p->y, _units));
    }
    // Chained only after every coordinate has been converted, so a range error cannot leave a
    // table entry pointing at a record that was not written.
    ChainRecord(layer, _stream->Position(), head, contour->count, 0);
    _stream->WriteBuffer(head, USF_RECORD_HEAD_SIZE);
    // Written in pieces of at most 1024 points, or 8192 bytes; the hatch loop's 512 segments of 16
    // bytes come to the same size.
    for (std::int32_t i = 0; i < contour->count; i += kPointChunk) {
      const std::int32_t n = std::min(kPointChunk, contour->count - i);
      _stream->WriteBuffer(values.data() + 2 * static_cast<std::size_t>(i), static_cast<std::int64_t>(n) * 8);
    }
  }
  const std::int32_t hatches = slice->GetHatchCount();
  if (hatches <= 0) return;
  std::vector<std::int32_t> values;
  values.reserve(4 * static_cast<std::size_t>(hatches));
  for (std::int32_t i = 0; i < hatches; ++i) {
    const TQGS_SliceHatch* h = slice->GetHatch(i);
    _box.AddPoint(h->x1, h->y1, _currentZ);
    _box.AddPoint(h->x2, h->y2, _currentZ);
    for (float v : {h->x1, h->y1, h->x2, h->y2}) values.push_back(ToUnits(v, _units));
  }
  // The record counts points, two per hatch, and 2 * hatches must fit an int32.
  if (hatches > std::numeric_limits<std::int32_t>::max() / 2) throw EGeneralException("too many hatches for USF");
  ChainRecord(layer, _stream->Position(), head, 2 * hatches, 1);
  _stream->WriteBuffer(head, USF_RECORD_HEAD_SIZE);
  for (std::int32_t i = 0; i < hatches; i += kHatchChunk) {
    const std::int32_t n = std::min(kHatchChunk, hatches - i);
    _stream->WriteBuffer(values.data() + 4 * static_cast<std::size_t>(i), static_cast<std::int64_t>(n) * 16);
  }
}

void TQGS_SliceExporter_USF::ExportLayer(TQGS_SliceFile* sliceFile, std::int32_t index, float z) {
  LUM_ASSERT(sliceFile != nullptr, kModule);
  // Uses its own counter because _currentLayer stops at the last layer and cannot show that one
  // layer too many is being exported.
  if (_exported >= _layerCount) throw EGeneralException("Invalid LayerCount");
  TQGS_Slice slice;
  // Loaded before any state changes, so a failing load leaves the current layer's entry as it was.
  sliceFile->LoadLayer(index, &slice, true, nullptr, nullptr);
  SetLayerZ(z);
  WriteSlice(&slice);
  NextLayer();
  ++_exported;
}

void TQGS_SliceExporter_USF::Finish() {
  TOutbox box;
  _box.GetOutbox(box);
  // Widens the box in z to the full range of layer heights, including layers without points;
  // reusing the lower corner leaves x and y as they are.
  _box.AddPoint(box.Lower[0], box.Lower[1], _lowestZ);
  _box.AddPoint(box.Lower[0], box.Lower[1], _highestZ);
  WriteHeader();
  WriteTable();
}
