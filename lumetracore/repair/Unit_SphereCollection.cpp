/*
 * Collects balls in memory blocks and converts them to and from a byte stream. AddSphere fills the
 * current block and opens a new one when it is full, and the other methods reach the records by
 * index through GetSphere. Saving and loading build each field byte by byte, and loading checks
 * the header and each record before passing it to AddSphere, so bad input ends in an exception
 * rather than an assertion.
 */
#include "Unit_SphereCollection.h"

#include <cmath>
#include <cstring>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_SphereCollection";

void PutU32(unsigned char* p, std::uint32_t v) {
  // Shifting fixes the byte order whatever the machine's own is: 0x2346DE53 becomes the bytes 53
  // DE 46 23.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t GetU32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}
void PutF32(unsigned char* p, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(p, v);
}
float GetF32(const unsigned char* p) {
  const std::uint32_t v = GetU32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
bool Positive(float v) { return std::isfinite(v) && v > 0.0f; }
}  // namespace

TSphereCollection::TSphereCollection(float accuracy, float layerSize, bool inner)
    : _accuracy(accuracy), _layerSize(layerSize), _inner(inner) {
  LUM_ASSERT(Positive(accuracy), kModule);
  LUM_ASSERT(Positive(layerSize), kModule);
}

TSphereRecord* TSphereCollection::AddSphere(const TVector3f& centre, float radius) {
  LUM_ASSERT(Positive(radius), kModule);
  // The count starts at kBlockRecords with no block present, so the first call allocates one; the
  // 129th sphere opens the second.
  if (_currentBlockCount > kBlockRecords - 1) {
    // Growth of the vector moves only the owning pointers, so record addresses handed out earlier
    // stay valid.
    _blocks.emplace_back(new TSphereRecord[kBlockRecords]());
    _currentBlock = _blocks.back().get();
    _currentBlockCount = 0;
  }
  TSphereRecord* r = &_currentBlock[_currentBlockCount];
  r->X = centre[0];
  r->Y = centre[1];
  r->Z = centre[2];
  r->Radius = radius;
  ++_currentBlockCount;
  ++_count;
  return r;
}

TSphereRecord* TSphereCollection::GetSphere(std::int32_t index) const {
  if (index < 0 || index >= _count) return nullptr;
  // Every block but the last is full, so division finds the record: index 300 is slot 44 of block
  // 2.
  return &_blocks[index / kBlockRecords][index % kBlockRecords];
}

void TSphereCollection::GetOutbox(TOutbox& box) const {
  TMOutbox b = TMOutbox::Create();
  for (std::int32_t i = 0; i < _count; ++i) {
    const TSphereRecord* s = GetSphere(i);
    for (int c = 0; c < 8; ++c) {
      // The bits of c choose the corner's signs: c = 5 gives +X, -Y, +Z.
      b.AddPoint(s->X + ((c & 1) ? s->Radius : -s->Radius), s->Y + ((c & 2) ? s->Radius : -s->Radius),
                 s->Z + ((c & 4) ? s->Radius : -s->Radius));
    }
  }
  b.GetOutbox(box);
}

void TSphereCollection::SaveToStream(TStream* stream) const {
  LUM_ASSERT(stream != nullptr, kModule);
  unsigned char header[kHeaderSize] = {};
  PutU32(header + 0, kMagic);
  PutU32(header + 4, static_cast<std::uint32_t>(kVersion));
  PutU32(header + 8, static_cast<std::uint32_t>(_count));
  PutU32(header + 12, static_cast<std::uint32_t>(kHeaderSize));
  PutF32(header + 16, _accuracy);
  PutF32(header + 20, _layerSize);
  PutU32(header + 24, _inner ? 0xFFFFFFFFu : 0u);
  stream->WriteBuffer(header, kHeaderSize);
  if (_count < 1) return;
  // The zero fill supplies the unused second half of each record, as only 16 of its 32 bytes are
  // written below.
  std::vector<unsigned char> records(static_cast<std::size_t>(_count) * kRecordSize, 0);
  for (std::int32_t i = 0; i < _count; ++i) {
    const TSphereRecord* s = GetSphere(i);
    unsigned char* p = records.data() + static_cast<std::size_t>(i) * kRecordSize;
    PutF32(p + 0, s->X);
    PutF32(p + 4, s->Y);
    PutF32(p + 8, s->Z);
    PutF32(p + 12, s->Radius);
  }
  stream->WriteBuffer(records.data(), static_cast<std::int64_t>(records.size()));
}

std::unique_ptr<TSphereCollection> TSphereCollection::CreateFromStream(TStream* stream) {
  LUM_ASSERT(stream != nullptr, kModule);
  // Offsets count from here, so a collection may start in the middle of a larger stream.
  const std::int64_t start = stream->Position();
  unsigned char header[kHeaderSize];
  stream->ReadBuffer(header, kHeaderSize);
  if (GetU32(header) != kMagic) throw EGeneralException("invalid header");
  if (static_cast<std::int32_t>(GetU32(header + 4)) != kVersion) {
    throw EGeneralException("invalid sphere collection file version");
  }
  const std::int32_t count = static_cast<std::int32_t>(GetU32(header + 8));
  const std::int32_t offset = static_cast<std::int32_t>(GetU32(header + 12));
  const float accuracy = GetF32(header + 16);
  const float layerSize = GetF32(header + 20);
  const bool inner = GetU32(header + 24) != 0;
  // The records must lie after the header and inside the stream.
  if (offset < kHeaderSize) throw EGeneralException("invalid header");
  if (count < 0) throw EGeneralException("invalid sphere count");
  // Computed in 64 bits, because a large count times 32 would overflow a 32-bit integer and could
  // slip past the size check.
  const std::int64_t end = start + offset + static_cast<std::int64_t>(count) * kRecordSize;
  if (count > 0 && end > stream->Size()) throw EGeneralException("invalid sphere count");
  if (!Positive(accuracy)) throw EGeneralException("invalid sphere accuracy");
  if (!Positive(layerSize)) throw EGeneralException("invalid sphere layersize");
  auto result = std::make_unique<TSphereCollection>(accuracy, layerSize, inner);
  if (count < 1) return result;
  // Seeking, rather than reading on, honours a record offset larger than the header size.
  stream->SetPosition(start + offset);
  std::vector<unsigned char> records(static_cast<std::size_t>(count) * kRecordSize);
  stream->ReadBuffer(records.data(), static_cast<std::int64_t>(records.size()));
  for (std::int32_t i = 0; i < count; ++i) {
    const unsigned char* p = records.data() + static_cast<std::size_t>(i) * kRecordSize;
    const TVector3f centre{GetF32(p), GetF32(p + 4), GetF32(p + 8)};
    const float radius = GetF32(p + 12);
    if (!std::isfinite(centre[0]) || !std::isfinite(centre[1]) || !std::isfinite(centre[2]) || !Positive(radius)) {
      throw EGeneralException("invalid sphere record");
    }
    result->AddSphere(centre, radius);
  }
  return result;
}
