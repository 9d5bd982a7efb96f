/*
 * Keeps additional data per mesh face, one information object per kind, and saves and loads it as
 * a block. The handler owns the informations and forwards face operations to them, mostly through
 * a table by kind; an information keeps its records in a container whose record index is the face
 * index. Faces are added one at a time so that containers stay in step with the mesh. On reading,
 * the factory supplies kinds the handler lacks, and data that contradicts its own sizes raises
 * EGeneralException.
 */
#include "Unit_QGM_MeshInformation.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"

// Put and Get copy raw bytes without swapping, so a big-endian build has to stop here instead of
// writing reversed fields.
static_assert(std::endian::native == std::endian::little, "stream forms are written in memory order");

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation";

// Copies bytewise because fields may be unaligned, such as the 64-bit offset at byte 4 of a table
// entry. The caller guarantees that Offset plus the size of T fits the buffer.
template <typename T>
void Put(unsigned char* Buffer, std::size_t Offset, T Value) {
  std::memcpy(Buffer + Offset, &Value, sizeof(T));
}

// The type argument must be written out at the call and sets how many bytes are read.
template <typename T>
T Get(const unsigned char* Buffer, std::size_t Offset) {
  T Value;
  std::memcpy(&Value, Buffer + Offset, sizeof(T));
  return Value;
}

// Does not return, so code after a failed check can rely on the checked value.
[[noreturn]] void Damaged(const std::string& What) { throw EGeneralException("mesh information " + What); }

// Value, after checking a constructor's precondition.
std::int32_t Checked(std::int32_t Value, bool Precondition) {
  // Being a function, the check can run inside a member initialiser list, before the member is
  // built from the value.
  LUM_ASSERT(Precondition, kModule);
  return Value;
}

// A position behind the end counts as nothing left, not as a negative amount.
std::int64_t BytesLeft(TStream* Stream) { return std::max<std::int64_t>(0, Stream->Size() - Stream->Position()); }

// A read-only view of Size bytes of Parent from Start on: an information
// reads its stream form through it and cannot read past its own entry.
class TStreamWindow : public TStream {
 public:
  TStreamWindow(TStream* Parent, std::int64_t Start, std::int64_t Size) : _parent(Parent), _start(Start), _size(Size) {}
  std::int32_t Read(void* Buffer, std::int32_t Count) override {
    // With 100 bytes, position 90 and Count 50 this yields 10; a negative Count yields 0. The
    // result is at most Count, so the cast below loses nothing.
    const std::int64_t n = std::clamp<std::int64_t>(_size - _position, 0, std::max(Count, 0));
    if (n == 0) return 0;
    // The parent is positioned anew for each read, so the view keeps its place even if the parent
    // was moved in between. The parent does not get its old position back.
    _parent->SetPosition(_start + _position);
    const std::int32_t Got = _parent->Read(Buffer, static_cast<std::int32_t>(n));
    _position += std::max(Got, 0);
    return Got;
  }
  std::int32_t Write(const void*, std::int32_t) override { throw EWriteError(); }
  std::int64_t Seek(std::int64_t Offset, int Origin) override {
    // An origin other than soBeginning or soCurrent counts from the end. Targets outside the view
    // are clamped: in a view of 100 bytes, moving to 130 gives 100.
    const std::int64_t Base = Origin == soBeginning ? 0 : (Origin == soCurrent ? _position : _size);
    _position = std::clamp<std::int64_t>(Base + Offset, 0, _size);
    return _position;
  }
  std::int64_t GetSize() override { return _size; }
  std::int64_t GetPosition() override { return _position; }
  void SetSize(std::int64_t) override { throw EWriteError(); }

 private:
  TStream* _parent;
  std::int64_t _start;
  std::int64_t _size;
  std::int64_t _position = 0;
};
}  // namespace

// ---------------------------------------------------------------------------
// Containers

std::int32_t TQGM_MeshInformationContainer::GetCount() { return 0; }
// Null stands for "no record for this face"; the base BackupFace and RestoreFace test for it and
// then copy nothing.
void* TQGM_MeshInformationContainer::AppendFace(std::int32_t) { return nullptr; }
void* TQGM_MeshInformationContainer::GetFaceData(std::int32_t) { return nullptr; }
// Has to agree with WriteToStream, which writes nothing here: the handler asserts that the
// announced and the written sizes match.
std::int64_t TQGM_MeshInformationContainer::GetStreamSize() { return 0; }
void TQGM_MeshInformationContainer::WriteToStream(TStream*) {}
void TQGM_MeshInformationContainer::ReadFromStream(TStream*) {}
void TQGM_MeshInformationContainer::Clear() {}

TQGM_MeshInformationContainer_CompleteFaces::TQGM_MeshInformationContainer_CompleteFaces(std::int32_t FaceCount,
                                                                                         std::int32_t RecordSize)
    : _records(Checked(RecordSize, FaceCount >= 0 && RecordSize >= 1), 32) {
  // Gives each existing face its record at once, so a later AppendFace can continue with FaceCount
  // + 1.
  for (std::int32_t i = 0; i < FaceCount; ++i) _records.NewRecord();
}

std::int32_t TQGM_MeshInformationContainer_CompleteFaces::GetCount() { return _records.Count; }

// NewCount is the count after the call: with 5 records it must be 6. This catches a container that
// has fallen out of step with the mesh.
void* TQGM_MeshInformationContainer_CompleteFaces::AppendFace(std::int32_t NewCount) {
  void* Record = _records.NewRecord();
  LUM_ASSERT(NewCount == _records.Count, kModule);
  return Record;
}

void* TQGM_MeshInformationContainer_CompleteFaces::GetFaceData(std::int32_t Index) {
  return _records.GetRecord(Index);
}

std::int64_t TQGM_MeshInformationContainer_CompleteFaces::GetStreamSize() {
  return QGM_INFORMATION_CONTAINER_HEADER_SIZE +
         static_cast<std::int64_t>(_records.Count) * static_cast<std::int64_t>(_records.RecordSize);
}

// Writes a header with sign, record count, record size and its own length, then the raw records.
// Header bytes that are not set stay zero.
void TQGM_MeshInformationContainer_CompleteFaces::WriteToStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  unsigned char Header[QGM_INFORMATION_CONTAINER_HEADER_SIZE] = {};
  Put<std::uint32_t>(Header, 0, QGM_INFORMATION_CONTAINER_SIGN);
  Put<std::uint32_t>(Header, 4, 1);
  Put<std::int32_t>(Header, 8, _records.Count);
  Put<std::int32_t>(Header, 12, _records.RecordSize);
  Put<std::uint32_t>(Header, 16, QGM_INFORMATION_CONTAINER_HEADER_SIZE);
  Stream->WriteBuffer(Header, sizeof(Header));
  _records.SaveToStream(Stream);
}

// All header checks come before the first change, so a damaged header leaves the present records
// as they were.
void TQGM_MeshInformationContainer_CompleteFaces::ReadFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  const std::int64_t Start = Stream->Position();
  const std::int64_t Left = BytesLeft(Stream);
  unsigned char Header[QGM_INFORMATION_CONTAINER_HEADER_SIZE];
  if (Left < static_cast<std::int64_t>(sizeof(Header))) Damaged("container: truncated header");
  Stream->ReadBuffer(Header, sizeof(Header));
  const std::uint32_t HeaderSize = Get<std::uint32_t>(Header, 16);
  const std::int32_t Count = Get<std::int32_t>(Header, 8);
  if (Get<std::uint32_t>(Header, 0) != QGM_INFORMATION_CONTAINER_SIGN) Damaged("container: wrong sign");
  if (Get<std::int32_t>(Header, 12) != _records.RecordSize) Damaged("container: wrong record size");
  // A longer header than the one known here is accepted; the jump to Start + HeaderSize below
  // skips its extra bytes.
  if (HeaderSize < sizeof(Header) || static_cast<std::int64_t>(HeaderSize) > Left) {
    Damaged("container: wrong header size");
  }
  const std::int64_t DataLeft = Left - static_cast<std::int64_t>(HeaderSize);
  // With 100 bytes left and 12-byte records at most 8 fit, so a count of 9 is refused before any
  // record is loaded. The constructor's check keeps the divisor at 1 or more.
  if (Count < 0 || static_cast<std::int64_t>(Count) > DataLeft / _records.RecordSize) {
    Damaged("container: record count beyond the stream");
  }
  Stream->SetPosition(Start + HeaderSize);
  _records.Clear();
  _records.LoadFromStream(Stream, Count);
}

void TQGM_MeshInformationContainer_CompleteFaces::Clear() { _records.Clear(); }

void TQGM_MeshInformationContainer_Multi::AddContainer(TQGM_MeshInformationContainer* Container) {
  LUM_ASSERT(Container != nullptr, kModule);
  // Takes ownership before the count check, so a refused container is freed when the exception
  // leaves.
  std::unique_ptr<TQGM_MeshInformationContainer> Owned(Container);
  // The first container sets the count. Without the empty test it would be compared with 0, and
  // one that already has records would be refused.
  if (!_containers.empty() && Container->GetCount() != GetCount()) {
    throw EGeneralException("multi information container count mismatch");
  }
  _containers.push_back(std::move(Owned));
}

TQGM_MeshInformationContainer* TQGM_MeshInformationContainer_Multi::GetContainer(std::int32_t Index) {
  LUM_ASSERT(Index >= 0 && Index < GetContainerCount(), kModule);
  return _containers[static_cast<std::size_t>(Index)].get();
}

// Compares all containers again on each call, because they can be changed one by one through
// GetContainer.
std::int32_t TQGM_MeshInformationContainer_Multi::GetCount() {
  if (_containers.empty()) return 0;
  const std::int32_t Count = _containers.front()->GetCount();
  for (const auto& C : _containers) {
    if (C->GetCount() != Count) throw EGeneralException("multi information container count mismatch");
  }
  return Count;
}

// Null because a face has one record per container here, so no single pointer could stand for it.
void* TQGM_MeshInformationContainer_Multi::AppendFace(std::int32_t NewCount) {
  for (const auto& C : _containers) C->AppendFace(NewCount);
  return nullptr;
}

// The base BackupFace and RestoreFace call this without asking, so an information on this
// container cannot use them as they are.
void* TQGM_MeshInformationContainer_Multi::GetFaceData(std::int32_t) {
  throw EGeneralException("multi information container called getfacedata");
}

// Multiplies the first container's size, so the containers must agree in record size as well as in
// count: three of 120 bytes give 360.
std::int64_t TQGM_MeshInformationContainer_Multi::GetStreamSize() {
  if (_containers.empty()) return 0;
  return static_cast<std::int64_t>(_containers.size()) * _containers.front()->GetStreamSize();
}

void TQGM_MeshInformationContainer_Multi::WriteToStream(TStream* Stream) {
  for (const auto& C : _containers) C->WriteToStream(Stream);
}

// The stream form holds no number of containers. The same containers, in the same order, must have
// been added before reading.
void TQGM_MeshInformationContainer_Multi::ReadFromStream(TStream* Stream) {
  for (const auto& C : _containers) C->ReadFromStream(Stream);
}

void TQGM_MeshInformationContainer_Multi::Clear() {
  for (const auto& C : _containers) C->Clear();
}

// ---------------------------------------------------------------------------
// Information base

TQGM_MeshInformation::TQGM_MeshInformation(TQGM_MeshInformationContainer* Container) : _container(Container) {
  LUM_ASSERT(Container != nullptr, kModule);
}

void TQGM_MeshInformation::AppendFrom(TQGM_MeshInformation* Source) { LUM_ASSERT(Source != nullptr, kModule); }

// Kinds with face data have to override this: the handler calls it for each information when a
// face is added, and ClearFace ends here by default.
void TQGM_MeshInformation::SetFaceDefault(std::int32_t) {
  throw EGeneralException("mesh information does not support face data");
}

void TQGM_MeshInformation::CopyFaceFrom(std::int32_t, TQGM_MeshInformation*, std::int32_t) {}
void TQGM_MeshInformation::PermuteFaceCorners(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void TQGM_MeshInformation::ClearFace(std::int32_t Face) { SetFaceDefault(Face); }

// Only a complete-faces container has a record size. With 0 the information gets an empty backup
// area, and the handler does not fill up missing records after reading.
std::int32_t TQGM_MeshInformation::GetRecordSize() {
  auto* Complete = dynamic_cast<TQGM_MeshInformationContainer_CompleteFaces*>(_container.get());
  return Complete != nullptr ? Complete->GetRecordSize() : 0;
}

// The handler sized the area with the same GetRecordSize, so the copy fits. A kind without an area
// is skipped silently.
void TQGM_MeshInformation::BackupFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup) {
  LUM_ASSERT(Backup != nullptr, kModule);
  void* Area = Backup->GetRecord(GetKind());
  const void* Record = _container->GetFaceData(Face);
  if (Area != nullptr && Record != nullptr) std::memcpy(Area, Record, static_cast<std::size_t>(GetRecordSize()));
}

// Use it only for kinds that were selected for the backup: the handler reserves areas for the
// others too, but those hold zeros.
void TQGM_MeshInformation::RestoreFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup) {
  LUM_ASSERT(Backup != nullptr, kModule);
  const void* Area = Backup->GetRecord(GetKind());
  void* Record = _container->GetFaceData(Face);
  if (Area != nullptr && Record != nullptr) std::memcpy(Record, Area, static_cast<std::size_t>(GetRecordSize()));
}

// The default leaves the face data alone, so kinds whose data depends on the position in the face
// need their own version.
void TQGM_MeshInformation::SplitFace(std::int32_t, TQGM_MeshInformationBackupObject*, const TQGM_BarycentricPosition&,
                                     const TQGM_BarycentricPosition&, const TQGM_BarycentricPosition&) {}
void TQGM_MeshInformation::InitNewFace(TQGM_Face*) {}
float TQGM_MeshInformation::GetFaceValue(std::int32_t) { return 0.0f; }
// Without knowledge of the data, corners count as different.
bool TQGM_MeshInformation::CornersEqual(std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return false; }
void TQGM_MeshInformation::SplitFaceAtEdge(std::int32_t, std::int32_t, TQGM_MeshInformationBackupObject*,
                                           const TQGM_BarycentricPosition&) {}

// ---------------------------------------------------------------------------
// Backup object

TQGM_MeshInformationBackupObject::TQGM_MeshInformationBackupObject(std::int32_t Size)
    : _buffer(static_cast<std::size_t>(Checked(Size, Size >= 0)), 0) {
  // -1 marks a kind without an area, since 0 is a valid offset.
  std::fill(std::begin(_offsets), std::end(_offsets), -1);
}

// The pointer leads into the backup's own buffer and is valid only as long as the backup lives.
void* TQGM_MeshInformationBackupObject::GetRecord(std::int32_t Kind) {
  if (Kind < 0 || Kind >= QGM_INFORMATION_KIND_COUNT || _offsets[Kind] < 0) return nullptr;
  return _buffer.data() + _offsets[Kind];
}

// An offset equal to the size is allowed: with record sizes 24 and 0, the second kind's empty area
// starts at 24, the end of the buffer.
void TQGM_MeshInformationBackupObject::SetArea(std::int32_t Kind, std::int32_t Offset) {
  LUM_ASSERT(Kind >= 0 && Kind < QGM_INFORMATION_KIND_COUNT && Offset >= 0 && Offset <= GetSize(), kModule);
  _offsets[Kind] = Offset;
}

// ---------------------------------------------------------------------------
// Handler

TQGM_MeshInformationHandler::TQGM_MeshInformationHandler() {
  // Kinds 0 to 4 form the first group, which decides the table an information is written to.
  for (std::int32_t k = 0; k <= 4; ++k) _firstGroupKinds.Insert(k, 1);
}

TQGM_MeshInformationHandler::~TQGM_MeshInformationHandler() = default;

// Takes ownership. A second information of the same kind replaces the first in the kind table
// only: the first is still owned, grown and written, but calls by kind no longer reach it. A kind
// outside the range is reachable by index alone.
void TQGM_MeshInformationHandler::AddInformation(TQGM_MeshInformation* Info) {
  LUM_ASSERT(Info != nullptr, kModule);
  _informations.emplace_back(Info);
  const std::int32_t Kind = Info->GetKind();
  if (Kind >= 0 && Kind < QGM_INFORMATION_KIND_COUNT) _kinds[Kind] = Info;
}

TQGM_MeshInformation* TQGM_MeshInformationHandler::GetInformationByIndex(std::int32_t I) {
  LUM_ASSERT(I >= 0 && I < GetInformationCount(), kModule);
  return _informations[static_cast<std::size_t>(I)].get();
}

TQGM_MeshInformation* TQGM_MeshInformationHandler::GetInformation(std::int32_t Kind) {
  if (Kind < 0 || Kind >= QGM_INFORMATION_KIND_COUNT) return nullptr;
  return _kinds[Kind];
}

bool TQGM_MeshInformationHandler::IsFirstGroupKind(std::int32_t Kind) {
  std::int32_t Value = 0;
  return _firstGroupKinds.Find(Kind, Value);
}

// Grows by exactly one face: going from 5 to 6 appends a record and sets the defaults of face 5.
// It walks the full list, not the kind table, so that replaced informations keep the same count.
void TQGM_MeshInformationHandler::SetFaceCount(std::int32_t NewCount) {
  for (const auto& Info : _informations) {
    Info->GetContainer()->AppendFace(NewCount);
    Info->SetFaceDefault(NewCount - 1);
  }
}

// Resets the face's data but keeps its record, so the other faces keep their indices.
void TQGM_MeshInformationHandler::DeleteFace(std::int32_t Face) {
  for (const auto& Info : _informations) Info->ClearFace(Face);
}

void TQGM_MeshInformationHandler::PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1,
                                                     std::int32_t I2) {
  for (TQGM_MeshInformation* Info : _kinds) {
    if (Info != nullptr) Info->PermuteFaceCorners(Face, I0, I1, I2);
  }
}

// Copies only kinds present on both sides; a kind that the source lacks keeps what it has for
// Face.
void TQGM_MeshInformationHandler::CopyFace(std::int32_t Face, TQGM_MeshInformationHandler* SourceHandler,
                                           std::int32_t SourceFace) {
  LUM_ASSERT(SourceHandler != nullptr, kModule);
  for (std::int32_t k = 0; k < QGM_INFORMATION_KIND_COUNT; ++k) {
    if (_kinds[k] != nullptr && SourceHandler->_kinds[k] != nullptr) {
      _kinds[k]->CopyFaceFrom(Face, SourceHandler->_kinds[k], SourceFace);
    }
  }
}

void TQGM_MeshInformationHandler::AppendFrom(TQGM_MeshInformationHandler* SourceHandler, std::int32_t FaceCount) {
  LUM_ASSERT(SourceHandler != nullptr, kModule);
  for (std::int32_t k = 0; k < QGM_INFORMATION_KIND_COUNT; ++k) {
    TQGM_MeshInformation* Source = SourceHandler->_kinds[k];
    if (Source == nullptr) continue;
    // FaceCount matters only for kinds created here. The slot is tested again afterwards because
    // AddInformation files the new object under the kind it reports itself.
    if (_kinds[k] == nullptr) AddInformation(Source->CreateEmpty(FaceCount));
    if (_kinds[k] != nullptr) _kinds[k]->AppendFrom(Source);
  }
}

float TQGM_MeshInformationHandler::GetFaceValue(std::int32_t Face) {
  float Sum = 0.0f;
  for (TQGM_MeshInformation* Info : _kinds) {
    if (Info != nullptr) Sum += Info->GetFaceValue(Face);
  }
  return Sum;
}

// Bit k of Kinds selects kind k, so 5 means kinds 0 and 2, and 0 means all. The caller owns the
// result.
TQGM_MeshInformationBackupObject* TQGM_MeshInformationHandler::BackupFace(std::int32_t Face,
                                                                          TQGM_InformationKindSet Kinds) {
  // The buffer cannot grow later, so the sizes are summed first. Record sizes 24, 0 and 12 give 36
  // bytes with offsets 0, 24 and 24.
  std::int32_t Size = 0;
  for (TQGM_MeshInformation* Info : _kinds) {
    if (Info != nullptr) Size += Info->GetRecordSize();
  }
  auto* Backup = new TQGM_MeshInformationBackupObject(Size);
  std::int32_t Offset = 0;
  for (std::int32_t k = 0; k < QGM_INFORMATION_KIND_COUNT; ++k) {
    if (_kinds[k] == nullptr) continue;
    Backup->SetArea(k, Offset);
    Offset += _kinds[k]->GetRecordSize();
  }
  for (std::int32_t k = 0; k < QGM_INFORMATION_KIND_COUNT; ++k) {
    // The shift requires kind numbers below the bit width of unsigned int.
    if (_kinds[k] != nullptr && (Kinds == 0 || (Kinds & (1u << k)) != 0)) _kinds[k]->BackupFace(Face, Backup);
  }
  return Backup;
}

// The backup is only passed through, not freed, so the caller can use it for several faces of the
// same split.
void TQGM_MeshInformationHandler::SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup,
                                            const TQGM_BarycentricPosition& P0, const TQGM_BarycentricPosition& P1,
                                            const TQGM_BarycentricPosition& P2) {
  LUM_ASSERT(Backup != nullptr, kModule);
  for (TQGM_MeshInformation* Info : _kinds) {
    if (Info != nullptr) Info->SplitFace(Face, Backup, P0, P1, P2);
  }
}

void TQGM_MeshInformationHandler::InitNewFace(TQGM_Face* FaceRecord) {
  LUM_ASSERT(FaceRecord != nullptr, kModule);
  for (TQGM_MeshInformation* Info : _kinds) {
    if (Info != nullptr) Info->InitNewFace(FaceRecord);
  }
}

// Must match WriteToStream: one block header, then for each information a table entry and its
// data, whichever group it is in.
std::int64_t TQGM_MeshInformationHandler::GetStreamSize() {
  std::int64_t Size = QGM_INFORMATION_BLOCK_HEADER_SIZE;
  for (const auto& Info : _informations) Size += QGM_INFORMATION_ENTRY_SIZE + Info->GetStreamSize();
  return Size;
}

// Writes the block header, then for each group that is not empty its table followed by its data.
// Offsets count from the start of the block, so the block can stand anywhere in a stream.
void TQGM_MeshInformationHandler::WriteToStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  std::vector<TQGM_MeshInformation*> Groups[2];
  for (const auto& Info : _informations) Groups[IsFirstGroupKind(Info->GetKind()) ? 0 : 1].push_back(Info.get());
  const std::int64_t Start = Stream->Position();
  unsigned char Header[QGM_INFORMATION_BLOCK_HEADER_SIZE] = {};
  Put<std::uint32_t>(Header, 0, QGM_INFORMATION_BLOCK_SIGN);
  Put<std::uint32_t>(Header, 4, 1);
  Put<std::int32_t>(Header, 8, static_cast<std::int32_t>(Groups[0].size()));
  Put<std::uint32_t>(Header, 12, QGM_INFORMATION_BLOCK_HEADER_SIZE);
  Put<std::int32_t>(Header, 16, static_cast<std::int32_t>(Groups[1].size()));
  Stream->WriteBuffer(Header, sizeof(Header));
  std::int64_t Position = QGM_INFORMATION_BLOCK_HEADER_SIZE;
  for (const auto& Group : Groups) {
    if (Group.empty()) continue;
    std::vector<unsigned char> Table(Group.size() * QGM_INFORMATION_ENTRY_SIZE, 0);
    Position += static_cast<std::int64_t>(Table.size());
    std::vector<std::int64_t> Offsets;
    std::vector<std::int64_t> Sizes;
    for (std::size_t i = 0; i < Group.size(); ++i) {
      const std::int32_t Kind = Group[i]->GetKind();
      // The size is asked for before the data is written, because the table comes first. An
      // information must therefore announce exactly the bytes it will write.
      const std::int64_t Size = Group[i]->GetStreamSize();
      const std::size_t At = i * QGM_INFORMATION_ENTRY_SIZE;
      Put<std::int32_t>(Table.data(), At, Kind);
      // If the table ends at 100 and two informations take 40 and 60 bytes, their offsets are 100
      // and 140, and the next group's table starts at 200.
      Put<std::int64_t>(Table.data(), At + 4, Position);
      Put<std::int64_t>(Table.data(), At + 12, Size);
      // 1 for the information registered for its kind, 0 for one that was replaced or has a kind
      // outside the range.
      Put<std::int32_t>(Table.data(), At + 20, GetInformation(Kind) == Group[i] ? 1 : 0);
      Offsets.push_back(Position);
      Sizes.push_back(Size);
      Position += Size;
    }
    Stream->WriteBuffer(Table.data(), static_cast<std::int64_t>(Table.size()));
    for (std::size_t i = 0; i < Group.size(); ++i) {
      // Checks before and after the data that the table already written tells the truth; a wrong
      // size would otherwise show only on reading.
      LUM_ASSERT(Stream->Position() == Start + Offsets[i], kModule);
      Group[i]->WriteToStream(Stream);
      LUM_ASSERT(Stream->Position() == Start + Offsets[i] + Sizes[i], kModule);
    }
  }
}

// Reads what WriteToStream wrote into present informations or newly created ones, then brings them
// to FaceCount records. Position never passes Total, so the differences below cannot become
// negative.
void TQGM_MeshInformationHandler::ReadFromStream(TStream* Stream, std::int32_t FaceCount) {
  LUM_ASSERT(Stream != nullptr && FaceCount >= 0, kModule);
  const std::int64_t Start = Stream->Position();
  const std::int64_t Total = BytesLeft(Stream);
  unsigned char Header[QGM_INFORMATION_BLOCK_HEADER_SIZE];
  if (Total < static_cast<std::int64_t>(sizeof(Header))) Damaged("block: truncated header");
  Stream->ReadBuffer(Header, sizeof(Header));
  const std::int32_t GroupCounts[2] = {Get<std::int32_t>(Header, 8), Get<std::int32_t>(Header, 16)};
  std::int64_t Position = QGM_INFORMATION_BLOCK_HEADER_SIZE;
  for (const std::int32_t Count : GroupCounts) {
    // An empty group has no table, just as in the writer.
    if (Count <= 0) {
      if (Count < 0) Damaged("block: negative information count");
      continue;
    }
    if (Count > (Total - Position) / QGM_INFORMATION_ENTRY_SIZE) Damaged("block: table beyond the stream");
    std::vector<unsigned char> Table(static_cast<std::size_t>(Count) * QGM_INFORMATION_ENTRY_SIZE);
    Stream->SetPosition(Start + Position);
    Stream->ReadBuffer(Table.data(), static_cast<std::int64_t>(Table.size()));
    Position += static_cast<std::int64_t>(Table.size());
    std::int64_t DataSize = 0;
    for (std::int32_t i = 0; i < Count; ++i) {
      const std::size_t At = static_cast<std::size_t>(i) * QGM_INFORMATION_ENTRY_SIZE;
      const std::int32_t Kind = Get<std::int32_t>(Table.data(), At);
      const std::int64_t Offset = Get<std::int64_t>(Table.data(), At + 4);
      const std::int64_t Size = Get<std::int64_t>(Table.data(), At + 12);
      // Offset is tested against Total first, and the end is checked by subtraction because Offset
      // + Size could overflow. With Total 200 and Offset 150, a size of 60 exceeds the 50 left.
      // The last test keeps the group's summed sizes within the stream.
      if (Offset < 0 || Size < 0 || Offset > Total || Size > Total - Offset || Size > Total - Position - DataSize) {
        Damaged("block: entry beyond the stream");
      }
      // Counted before the kind is looked at, so the data of a skipped entry is still stepped over
      // when the next table is sought.
      DataSize += Size;
      if (Kind < 0 || Kind >= QGM_INFORMATION_KIND_COUNT) continue;
      TQGM_MeshInformation* Info = _kinds[Kind];
      // Holds a new information until it has been read completely: if reading throws, it is freed
      // and the handler never sees it. A present one is read in place.
      std::unique_ptr<TQGM_MeshInformation> Created;
      if (Info == nullptr) {
        Created.reset(MeshInformationFactory()->CreateInformation(Kind, FaceCount));
        // No maker is registered for this kind, so its data is passed over.
        if (!Created) continue;
        Info = Created.get();
      }
      TStreamWindow Window(Stream, Start + Offset, Size);
      Info->ReadFromStream(&Window);
      const std::int32_t Records = Info->GetContainer()->GetCount();
      if (Records > FaceCount) Damaged("block: more records than the mesh has faces");
      // Faces without a stored record get defaults: with 7 records and 10 faces, AppendFace
      // receives 8, 9 and 10, and faces 7, 8 and 9 are set.
      if (Info->GetRecordSize() > 0) {
        for (std::int32_t f = Records; f < FaceCount; ++f) {
          Info->GetContainer()->AppendFace(f + 1);
          Info->SetFaceDefault(f);
        }
      }
      if (Created) AddInformation(Created.release());
    }
    Position += DataSize;
  }
  // Ends directly behind the last group's data, wherever the windows left the stream.
  Stream->SetPosition(Start + Position);
}

// ---------------------------------------------------------------------------
// Factory

TQGM_MeshInformation* TQGM_MeshInformationFactory::CreateInformation(std::int32_t Kind, std::int32_t FaceCount) {
  // Null tells the reader to skip the kind, so makers have to be registered before a block is
  // read.
  if (Kind < 0 || Kind >= QGM_INFORMATION_KIND_COUNT || !_makers[Kind]) return nullptr;
  return _makers[Kind](FaceCount);
}

TQGM_MeshInformationFactory::TCreateFunction TQGM_MeshInformationFactory::RegisterKind(std::int32_t Kind,
                                                                                      TCreateFunction Create) {
  LUM_ASSERT(Kind >= 0 && Kind < QGM_INFORMATION_KIND_COUNT, kModule);
  // Returns the previous maker so that the caller can put it back later; an empty function
  // switches the kind off.
  return std::exchange(_makers[Kind], std::move(Create));
}

TQGM_MeshInformationFactory* MeshInformationFactory() {
  // Created on the first call and never deleted, so it can still be used while other static
  // objects are destroyed.
  static TQGM_MeshInformationFactory* const Instance = new TQGM_MeshInformationFactory();
  return Instance;
}

// ---------------------------------------------------------------------------
// Kind headers

void QGM_WriteInformationHeader(TStream* Stream, std::uint32_t Sign, std::uint32_t Version,
                                std::uint32_t HeaderSize) {
  // The three fields take 12 bytes, hence the minimum; the rest is filled with zeros, 20 bytes for
  // a header of 32.
  LUM_ASSERT(Stream != nullptr && HeaderSize >= 12, kModule);
  std::vector<unsigned char> Header(HeaderSize, 0);
  Put<std::uint32_t>(Header.data(), 0, Sign);
  Put<std::uint32_t>(Header.data(), 4, Version);
  Put<std::uint32_t>(Header.data(), 8, HeaderSize);
  Stream->WriteBuffer(Header.data(), HeaderSize);
}

// Unlike the container header, the stored length must match exactly. The stream ends up behind the
// whole header, although only the first 12 bytes are read.
void QGM_ReadInformationHeader(TStream* Stream, std::uint32_t Sign, std::uint32_t HeaderSize) {
  LUM_ASSERT(Stream != nullptr && HeaderSize >= 12, kModule);
  const std::int64_t Start = Stream->Position();
  if (BytesLeft(Stream) < static_cast<std::int64_t>(HeaderSize)) Damaged("kind header: truncated");
  unsigned char Fields[12];
  Stream->ReadBuffer(Fields, sizeof(Fields));
  if (Get<std::uint32_t>(Fields, 0) != Sign) Damaged("kind header: wrong sign");
  if (Get<std::uint32_t>(Fields, 8) != HeaderSize) Damaged("kind header: wrong header size");
  Stream->SetPosition(Start + HeaderSize);
}

// ---------------------------------------------------------------------------
// Helpers of the kinds

void QGM_ReadStreamBytes(TStream* Source, std::int64_t Size, TStream* Target) {
  LUM_ASSERT(Source != nullptr && Target != nullptr, kModule);
  if (Size < 0) Damaged("data: negative size");
  // The buffer is at most 65536 bytes whatever Size claims, so a false size costs no large
  // allocation. 150000 bytes pass in pieces of 65536, 65536 and 18928.
  std::vector<unsigned char> Piece(static_cast<std::size_t>(std::min<std::int64_t>(Size, 65536)));
  for (std::int64_t Left = Size; Left > 0;) {
    const auto N = static_cast<std::int32_t>(std::min<std::int64_t>(Left, 65536));
    std::int32_t Got = 0;
    // A stream may deliver less than asked, so reading goes on until the piece is full. Zero or a
    // negative result means the data ended early; pieces already written stay in Target.
    while (Got < N) {
      const std::int32_t R = Source->Read(Piece.data() + Got, N - Got);
      if (R <= 0) Damaged("data: size beyond the stream");
      Got += R;
    }
    Target->WriteBuffer(Piece.data(), N);
    Left -= N;
  }
}

std::unique_ptr<TXMLFile> QGM_ReadXMLBytes(TStream* Source, std::int64_t Size) {
  // The parser takes a 32-bit length, so larger sizes must stop before the cast. Negative ones are
  // caught by QGM_ReadStreamBytes.
  if (Size > INT32_MAX) Damaged("data: XML text too large");
  TFastMemoryStream Text;
  QGM_ReadStreamBytes(Source, Size, &Text);
  // Writing left the position at the end; parsing has to start at the first byte.
  Text.SetPosition(0);
  return TXMLFile::CreateFromStream(&Text, static_cast<std::int32_t>(Size), false);
}

// Calls Visit with the own corner, the neighbour's index and the neighbour's corner for each pair
// on the same node. For nodes A B C and a neighbour 7 with C B D, the calls are (1, 7, 1) and (2,
// 7, 0). A neighbour across an edge is thus visited once for each shared end.
void QGM_ForEachSharedCorner(const TQGM_Face* FaceRecord,
                             const std::function<void(std::int32_t, std::int32_t, std::int32_t)>& Visit) {
  LUM_ASSERT(FaceRecord != nullptr, kModule);
  const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(FaceRecord);
  for (const TQGM_Face* N : QGM_GetFaceNeighbours(FaceRecord)) {
    if (N == nullptr) continue;
    const TQGM_FaceNodes Other = QGM_GetFaceNodes(N);
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        if (Nodes[i] == Other[j]) Visit(static_cast<std::int32_t>(i), N->index, static_cast<std::int32_t>(j));
      }
    }
  }
}
