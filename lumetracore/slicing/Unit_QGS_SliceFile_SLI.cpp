/*
 * Reads layers from a binary SLI stream, loading contours and hatches only when a layer is asked
 * for. The constructor checks the header, takes units, box and layer count from the description
 * block, and keeps a table of z and offset per layer. LoadLayer and IsLayerEmpty both use
 * OpenLayer to seek to a layer and then walk its commands: 2 ends the layer, 3 is a contour, 4 is
 * a block of hatches. They share one stream position, so each holds the stream lock for the whole
 * walk.
 */
#include "Unit_QGS_SliceFile_SLI.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "Unit_Assert.h"
#include "Unit_QGS_SliceFileBytes.h"

namespace {

constexpr const char* kModule = "Unit_QGS_SliceFile_SLI";
// The trailing blanks belong to the sign, as 40 bytes are compared. The terminating zero is not
// part of it.
constexpr const char kSign[] = "EOS 1993 SLI FILE                       ";
static_assert(sizeof(kSign) - 1 == 40, "the sign fills 40 characters");
constexpr std::int32_t kPointChunk = 256;

std::uint8_t ReadByte(TStream& s) {
  std::uint8_t b;
  s.ReadBuffer(&b, 1);
  return b;
}
std::uint16_t ReadU16(TStream& s) {
  unsigned char b[2];
  s.ReadBuffer(b, 2);
  return QGS_GetU16(b);
}

// Reads Count uint16 (x, y) points in chunks and hands each to Add.
template <class Add>
void ReadPoints(TStream& s, std::int64_t count, float units, Add&& add) {
  // Chunks keep the buffer at 1024 bytes whatever the count is: 600 points are read as 256, 256
  // and 88. Each point takes four bytes, x before y.
  unsigned char buffer[kPointChunk * 4];
  while (count > 0) {
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(count, kPointChunk));
    s.ReadBuffer(buffer, static_cast<std::int64_t>(n) * 4);
    for (std::int32_t i = 0; i < n; ++i)
      add(static_cast<float>(QGS_GetU16(buffer + 4 * i)) * units, static_cast<float>(QGS_GetU16(buffer + 4 * i + 2)) * units);
    count -= n;
  }
}

}  // namespace

TQGS_SLIFile::TQGS_SLIFile(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup)
    : TQGS_SliceFile(stream, ownsStream, reserved, lookup) {
  LUM_ASSERT(stream != nullptr, kModule);
  stream->SetPosition(0);
  const std::int64_t size = stream->Size();
  if (size < 48) throw EGeneralException("Invalid SLI File (size < 48 bytes)");
  unsigned char head[48];
  stream->ReadBuffer(head, 48);
  if (std::memcmp(head, kSign, 40) != 0) throw EGeneralException("Invalid SLI File (invalid file sign)");
  _headerSize = QGS_GetU32(head + 44);
  if (QGS_GetU16(head + 40) != 103 || QGS_GetU16(head + 42) != 1 || _headerSize < 48)
    throw EGeneralException("Unknown SLI Format");
  const std::int64_t h = _headerSize;
  // Sums are made in 64 bits, so 32-bit values from the file cannot wrap. With h 48 and a
  // description offset of 16, the description needs 48 + 16 + 112 = 176 bytes, and a shorter file
  // raises "(size < 176)".
  auto needSize = [&](std::int64_t needed, const char* what) {
    if (size < needed) throw EGeneralException(std::string(what) + std::to_string(needed) + ")");
  };
  needSize(h + 16, "Invalid SLI File (size < ");
  unsigned char offsets[16];
  stream->SetPosition(h);
  stream->ReadBuffer(offsets, 16);
  // Offsets stored in the file count from the end of the header, so h is added wherever one is
  // used.
  const std::int64_t descriptionOffset = QGS_GetU32(offsets);
  const std::int64_t lookupOffset = QGS_GetU32(offsets + 12);
  needSize(h + descriptionOffset + 112, "Invalid SLI File (size < ");
  unsigned char description[112];
  stream->SetPosition(h + descriptionOffset);
  stream->ReadBuffer(description, 112);
  // NaN fails the range test that follows and is refused like a value out of range.
  Units = QGS_GetF32(description + 84);
  // Coordinates are uint16 times the units: larger units would overflow a float.
  if (!(Units >= 0.0001f && Units <= std::numeric_limits<float>::max() / 65536.0f))
    throw EGeneralException("Invalid Units");
  const std::uint32_t layerCount = QGS_GetU32(description + 40);
  // The bounds are stored in pairs per axis, lower before upper: x at 88 and 92, y at 96 and 100,
  // z at 104 and 108.
  _box.Lower = {QGS_GetF32(description + 88), QGS_GetF32(description + 96), QGS_GetF32(description + 104), 0.0f};
  _box.Upper = {QGS_GetF32(description + 92), QGS_GetF32(description + 100), QGS_GetF32(description + 108), 0.0f};
  // Checked before the table is allocated, so a huge count in a short file is refused without
  // claiming the memory. 1000 layers need 6000 bytes, a 16-bit z and a 32-bit offset each.
  needSize(h + lookupOffset + 6 * static_cast<std::int64_t>(layerCount), "Invalid SLI Lookup Table (size < ");
  if (layerCount > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    throw EGeneralException("Invalid SLI Lookup Table (layer count)");
  _layerCount = static_cast<std::int32_t>(layerCount);
  std::vector<unsigned char> table(6 * static_cast<std::size_t>(layerCount));
  stream->SetPosition(h + lookupOffset);
  stream->ReadBuffer(table.data(), static_cast<std::int64_t>(table.size()));
  _lookup.resize(layerCount);
  for (std::size_t i = 0; i < _lookup.size(); ++i)
    _lookup[i] = {QGS_GetU16(table.data() + 6 * i), QGS_GetU32(table.data() + 6 * i + 2)};
  // Every layer entry must lie inside the file and be well formed, so that
  // loading a layer and asking whether it is empty agree on every layer.
  for (std::int32_t i = 0; i < _layerCount; ++i) {
    needSize(h + _lookup[static_cast<std::size_t>(i)].Offset + 12, "Invalid SLI File (size < ");
    // Only the 12-byte entry is checked here; the commands behind it are checked when they are
    // walked.
    if (!OpenLayer(*stream, i)) throw EGeneralException("invalid layer entry");
  }
}

// A stored z of 250 with Units 0.01 gives 2.5. An index out of range throws here, while LoadLayer
// ignores it and IsLayerEmpty returns true.
float TQGS_SLIFile::GetLayerZ(std::int32_t index) {
  if (index < 0 || index >= _layerCount) throw EGeneralException("invalid layer index");
  return static_cast<float>(_lookup[static_cast<std::size_t>(index)].Z) * Units;
}

// Leaves the stream just behind the entry, at the first command, which is where both callers go on
// reading. The index must already be in range.
bool TQGS_SLIFile::OpenLayer(TStream& stream, std::int32_t index) const {
  stream.SetPosition(static_cast<std::int64_t>(_headerSize) + _lookup[static_cast<std::size_t>(index)].Offset);
  unsigned char entry[12];
  stream.ReadBuffer(entry, 12);
  return entry[0] == 1 && entry[11] == 0;
}

void TQGS_SLIFile::LoadLayer(std::int32_t index, TQGS_Slice* layer, bool, const TQGS_Position* position,
                             TProgressHandler*) {
  LUM_ASSERT(layer != nullptr, kModule);
  TQGS_SliceStreamLock lock(*this);
  if (index < 0 || index >= _layerCount) return;
  TStream& s = *lock.Stream;
  if (!OpenLayer(s, index)) throw EGeneralException("invalid layer entry");
  for (;;) {
    const std::uint8_t command = ReadByte(s);
    if (command == 2) return;
    if (command == 3) {
      ReadByte(s);
      const std::uint16_t n = ReadU16(s);
      // Tested before AddContour, so a contour without points leaves no empty entry in layer.
      if (n == 0) continue;
      TQGS_SlicePolyline* contour = layer->AddContour();
      ReadPoints(s, n, Units, [&](float x, float y) { layer->AddPoint(contour, x, y, position); });
    } else if (command == 4) {
      ReadByte(s);
      // 2h points: held in 32 bits, so 32768 segments or more read whole.
      const std::int64_t points = 2 * static_cast<std::int64_t>(ReadU16(s));
      float first[2] = {0.0f, 0.0f};
      bool odd = false;
      // Points arrive singly, so the first of each pair is held until the second completes the
      // hatch. A count of 2 gives four points: the first joins the second, the third joins the
      // fourth.
      ReadPoints(s, points, Units, [&](float x, float y) {
        if (!odd) {
          first[0] = x;
          first[1] = y;
        } else {
          layer->AddHatch(first[0], first[1], x, y, position);
        }
        odd = !odd;
      });
    } else {
      throw EGeneralException("invalid layer data");
    }
  }
}

// Follows the same commands as LoadLayer without building anything. Contours and hatch blocks with
// a count of zero are passed over, so a layer made only of those is empty, in line with LoadLayer
// adding nothing for them.
bool TQGS_SLIFile::IsLayerEmpty(std::int32_t index) {
  TQGS_SliceStreamLock lock(*this);
  if (index < 0 || index >= _layerCount) return true;
  TStream& s = *lock.Stream;
  if (!OpenLayer(s, index)) throw EGeneralException("invalid layer entry");
  for (;;) {
    const std::uint8_t command = ReadByte(s);
    if (command == 2) return true;
    if (command != 3 && command != 4) throw EGeneralException("invalid layer data");
    ReadByte(s);
    const std::uint16_t n = ReadU16(s);
    // The points need not be skipped, because the walk ends here; after a zero count the next
    // command follows directly.
    if (n != 0) return false;
  }
}

void QGS_RegisterSLIKind() {
  TQGS_SliceFileClassRegistrator* registry = SliceFileRegistry();
  // The registry has to exist before this is called.
  LUM_ASSERT(registry != nullptr, kModule);
  registry->RegisterClass(SliceFileClassOf<TQGS_SLIFile>());
}
