/*
 * Reads layers back out of a USF stream. The constructor checks the header, the layer table and
 * the furthest record, and keeps the table in memory. Each table entry points at the newest record
 * of its layer, and each record head holds the offset of the next older one. LoadLayer follows
 * that chain backwards, then turns the integer points into contours and hatches scaled by Units.
 * Offsets count from _start, the stream position at construction, so the stream must stand on the
 * header by then.
 */
#include "Unit_QGS_SliceFile_USF.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "Unit_Assert.h"
#include "Unit_QGS_SliceFileBytes.h"
#include "Unit_UniCode.h"

namespace {

constexpr const char* kModule = "Unit_QGS_SliceFile_USF";

// Remembers where the points of a record lie, so that the whole chain can be checked before any
// point is read. DataPosition is an absolute stream position with _start already added.
struct TRecordRef {
  std::int64_t DataPosition;
  std::int32_t Type;
  std::int32_t Count;
};

}  // namespace

TQGS_USFFile::TQGS_USFFile(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup)
    : TQGS_SliceFile(stream, ownsStream, reserved, lookup) {
  LUM_ASSERT(stream != nullptr, kModule);
  _start = stream->Position();
  unsigned char head[USF_HEADER_SIZE];
  stream->ReadBuffer(head, USF_HEADER_SIZE);
  if (QGS_GetU32(head) != USF_FILE_SIGN) throw EGeneralException("invalid USF file sign");
  if (QGS_GetI32(head + 44) != 1) throw EGeneralException("invalid USF file version");
  _layerCount = QGS_GetI32(head + 76);
  if (_layerCount < 1) throw EGeneralException("invalid USF file layer count!");
  // The test below is negated so that a NaN, for which both comparisons are false, is refused as
  // well.
  Units = QGS_GetF32(head + 48);
  // Units so large that an int32 coordinate would overflow a float count as invalid too.
  if (!(Units > 0.0f && Units <= std::numeric_limits<float>::max() / 2147483648.0f))
    throw EGeneralException("invalid USF file units!");
  _box.Lower = {QGS_GetF32(head + 52), QGS_GetF32(head + 60), QGS_GetF32(head + 68), 0.0f};
  _box.Upper = {QGS_GetF32(head + 56), QGS_GetF32(head + 64), QGS_GetF32(head + 72), 0.0f};
  _tableOffset = QGS_GetI64(head + 80);
  _recordOrder = QGS_GetI32(head + 88) != 0;
  // The table must lie inside the stream before anything is allocated for it.
  const std::int64_t available = stream->Size() - _start;
  // The product is formed in 64 bits because a large layer count times the entry size can exceed
  // an int32. The check then subtracts instead of adding, so a huge _tableOffset cannot overflow a
  // sum.
  const std::int64_t tableBytes = static_cast<std::int64_t>(_layerCount) * USF_TABLE_ENTRY_SIZE;
  if (_tableOffset < 0 || _tableOffset > available || tableBytes > available - _tableOffset)
    throw EGeneralException("invalid USF file layer table");
  std::vector<unsigned char> bytes(static_cast<std::size_t>(tableBytes));
  stream->SetPosition(_start + _tableOffset);
  stream->ReadBuffer(bytes.data(), tableBytes);
  _table.resize(static_cast<std::size_t>(_layerCount));
  for (std::size_t i = 0; i < _table.size(); ++i) {
    const unsigned char* e = bytes.data() + i * USF_TABLE_ENTRY_SIZE;
    _table[i].RecordCount = QGS_GetI32(e);
    _table[i].NewestOffset = QGS_GetI64(e + 4);
    _table[i].Z = QGS_GetF32(e + 12);
    if (!std::isfinite(_table[i].Z)) throw EGeneralException("invalid USF file layer table");
  }
  // Records are appended behind the table: every layer's newest record must
  // start there, and the last record of the file (the largest offset) must
  // end inside it, so that a cut file is refused here and not layer by layer.
  const std::int64_t tableEnd = _tableOffset + tableBytes;
  std::int64_t last = 0;
  for (const TQGS_USFLayerEntry& entry : _table) {
    // A layer without records has no newest record, so whatever offset its entry holds is ignored.
    if (entry.RecordCount == 0) continue;
    if (entry.NewestOffset < tableEnd || entry.NewestOffset > available - USF_RECORD_HEAD_SIZE)
      throw EGeneralException("invalid USF file index");
    last = std::max(last, entry.NewestOffset);
  }
  // last stays 0 only when no layer has records, because an accepted offset is at least tableEnd,
  // which is above 0.
  if (last > 0) {
    unsigned char record[USF_RECORD_HEAD_SIZE];
    stream->SetPosition(_start + last);
    stream->ReadBuffer(record, USF_RECORD_HEAD_SIZE);
    const std::int32_t count = QGS_GetI32(record);
    if (count <= 0 || count > (available - last - USF_RECORD_HEAD_SIZE) / 8)
      throw EGeneralException("invalid USF point count");
  }
}

std::unique_ptr<TQGS_USFFile> TQGS_USFFile::CreateFromFile(const std::string& fileName) {
  // The reader owns the stream from construction on (also when it fails).
  return std::make_unique<TQGS_USFFile>(new TUniCodeFileStream(fileName, fmOpenRead | fmShareDenyWrite), true,
                                        nullptr, nullptr);
}

float TQGS_USFFile::GetLayerZ(std::int32_t index) {
  if (index < 0 || index >= _layerCount) throw EGeneralException("invalid usf file layer: " + std::to_string(index));
  return _table[static_cast<std::size_t>(index)].Z;
}

// Works in two passes: the first collects and checks the record heads, the second reads the
// points. The target is first touched in the second pass, which is why a broken chain leaves it
// unchanged.
void TQGS_USFFile::LoadLayer(std::int32_t index, TQGS_Slice* layer, bool, const TQGS_Position* position,
                             TProgressHandler*) {
  LUM_ASSERT(layer != nullptr, kModule);
  TQGS_SliceStreamLock lock(*this);
  if (index < 0 || index >= _layerCount) return;
  TStream& stream = *lock.Stream;
  const std::int64_t size = stream.Size() - _start;
  const TQGS_USFLayerEntry& entry = _table[static_cast<std::size_t>(index)];
  // Every record takes at least a head and one point.
  if (entry.RecordCount < 0 || entry.RecordCount > size / (USF_RECORD_HEAD_SIZE + 8))
    throw EGeneralException("invalid USF file index");
  std::vector<TRecordRef> records;
  records.reserve(static_cast<std::size_t>(entry.RecordCount));
  std::int64_t offset = entry.NewestOffset;
  std::int64_t above = size;  // offsets strictly decrease along the chain
  unsigned char head[USF_RECORD_HEAD_SIZE];
  for (std::int32_t r = 0; r < entry.RecordCount; ++r) {
    // Offsets must fall at every step, which also rules out a chain that runs in a circle. After a
    // record at 1000, a link to 1000 or 1400 is refused, while 600 is followed.
    if (offset <= 0 || offset >= above || offset > size - USF_RECORD_HEAD_SIZE)
      throw EGeneralException("invalid USF file index");
    stream.SetPosition(_start + offset);
    stream.ReadBuffer(head, USF_RECORD_HEAD_SIZE);
    const std::int32_t count = QGS_GetI32(head);
    const std::int64_t left = size - offset - USF_RECORD_HEAD_SIZE;
    // A point takes 8 bytes, two int32 values. Dividing the bytes left avoids a product that might
    // overflow: 20 bytes left admit 2 points, not 3.
    if (count <= 0 || count > left / 8) throw EGeneralException("invalid USF point count");
    records.push_back({_start + offset + USF_RECORD_HEAD_SIZE, QGS_GetI32(head + 4), count});
    above = offset;
    // The link of the oldest record is read too but never checked, since RecordCount ends the
    // walk.
    offset = QGS_GetI64(head + 16);
  }
  if (_recordOrder) std::reverse(records.begin(), records.end());
  static_assert(std::endian::native == std::endian::little, "record points are read in place");
  std::vector<std::int32_t> points;
  for (const TRecordRef& rec : records) {
    points.resize(2 * static_cast<std::size_t>(rec.Count));
    stream.SetPosition(rec.DataPosition);
    stream.ReadBuffer(points.data(), static_cast<std::int64_t>(rec.Count) * 8);
    // Point i has its x at index 2i and its y at 2i + 1. With Units of 0.001, a stored 12500
    // becomes 12.5.
    auto at = [&](std::size_t i) { return static_cast<float>(points[i]) * Units; };
    // The lowest bit of Type marks hatches, whose points are taken in pairs. An odd point at the
    // end is left out: a count of 5 gives two segments, from points 0 and 1 and from points 2 and
    // 3.
    if ((rec.Type & 1) != 0) {
      for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(rec.Count); i += 2)
        layer->AddHatch(at(2 * i), at(2 * i + 1), at(2 * i + 2), at(2 * i + 3), position);
    } else {
      TQGS_SlicePolyline* contour = layer->AddContour();
      for (std::size_t i = 0; i < static_cast<std::size_t>(rec.Count); ++i)
        layer->AddPoint(contour, at(2 * i), at(2 * i + 1), position);
    }
  }
}

void QGS_RegisterUSFKind() {
  TQGS_SliceFileClassRegistrator* registry = SliceFileRegistry();
  LUM_ASSERT(registry != nullptr, kModule);
  registry->RegisterClass(SliceFileClassOf<TQGS_USFFile>());
}
