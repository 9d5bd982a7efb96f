/*
 * Keeps a two-byte record per mesh face together with two optional in-memory streams, and saves
 * and loads all of it as one block. Record access, restoring after a split and neighbour lookup go
 * through the record base class; this code adds the streams, which belong to the whole mesh and
 * not to a face. Writing puts header, records, support bytes and auxiliary bytes one after
 * another, and reading takes them in that same order, so the two must change together.
 */
#include "Unit_QGM_MeshInformation_SupportInformation.h"

#include <cstring>

namespace {
constexpr const char* kModule = "Unit_QGM_MeshInformation_SupportInformation";

// Null in gives null out, so a copy keeps the difference between an absent stream and an empty
// one. The position of Source is moved and not put back.
std::unique_ptr<TFastMemoryStream> CopyOf(TStream* Source) {
  if (Source == nullptr) return nullptr;
  auto Copy = std::make_unique<TFastMemoryStream>();
  Source->SetPosition(0);
  Copy->CopyFrom(*Source, 0);
  Copy->SetPosition(0);
  return Copy;
}

std::int64_t SizeOf(TStream* Stream) { return Stream != nullptr ? Stream->Size() : 0; }

// Absent and empty streams both write nothing, which agrees with the size 0 that SizeOf gives the
// header for either. After reading back, both are therefore absent.
void WriteWhole(TStream* Source, TStream* Target) {
  if (Source == nullptr || Source->Size() == 0) return;
  Source->SetPosition(0);
  Target->CopyFrom(*Source, Source->Size());
}

// A new stream holding the next Size bytes of Source.
std::unique_ptr<TFastMemoryStream> ReadData(TStream* Source, std::int64_t Size) {
  auto Data = std::make_unique<TFastMemoryStream>();
  QGM_ReadStreamBytes(Source, Size, Data.get());
  Data->SetPosition(0);
  return Data;
}
}  // namespace

bool QGM_RegisterSupportInformationKind() {
  MeshInformationFactory()->RegisterKind(TQGM_MeshInformation_SupportInformation::ClassKind(),
                                         [](std::int32_t FaceCount) {
                                           return new TQGM_MeshInformation_SupportInformation(FaceCount);
                                         });
  return true;
}

TQGM_MeshInformation_SupportInformation::TQGM_MeshInformation_SupportInformation(std::int32_t FaceCount)
    : TQGM_RecordInformation(FaceCount) {}

// The old stream is destroyed here, so a pointer obtained earlier from GetSupportStream must not
// be used afterwards.
void TQGM_MeshInformation_SupportInformation::ResetSupportStream() {
  _supportStream = std::make_unique<TFastMemoryStream>();
}

void TQGM_MeshInformation_SupportInformation::ResetAuxiliaryStream() {
  _auxiliaryStream = std::make_unique<TFastMemoryStream>();
}

void TQGM_MeshInformation_SupportInformation::LoadSupportStream(TStream* Source) {
  LUM_ASSERT(Source != nullptr, kModule);
  ResetSupportStream();
  Source->SetPosition(0);
  _supportStream->CopyFrom(*Source, 0);
  _supportStream->SetPosition(0);
}

void TQGM_MeshInformation_SupportInformation::SetFaceDefault(std::int32_t Face) {
  if (TQGM_SupportRecord* R = GetRecord(Face)) *R = {0, 0};
}

void TQGM_MeshInformation_SupportInformation::CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source,
                                                           std::int32_t SourceFace) {
  CopyRecord<TQGM_MeshInformation_SupportInformation>(Face, Source, SourceFace);
}

TQGM_MeshInformation* TQGM_MeshInformation_SupportInformation::CreateEmpty(std::int32_t FaceCount) {
  auto* Info = new TQGM_MeshInformation_SupportInformation(FaceCount);
  // Deep copies, so each information owns its streams alone and may reset them without touching
  // the other. The records are not copied; they start as defaults.
  Info->_supportStream = CopyOf(_supportStream.get());
  Info->_auxiliaryStream = CopyOf(_auxiliaryStream.get());
  return Info;
}

std::int64_t TQGM_MeshInformation_SupportInformation::GetStreamSize() {
  if (_supportStream) _supportStream->SetPosition(0);
  if (_auxiliaryStream) _auxiliaryStream->SetPosition(0);
  return QGM_SUPPORT_INFORMATION_HEADER_SIZE + GetContainer()->GetStreamSize() + SizeOf(_supportStream.get()) +
         SizeOf(_auxiliaryStream.get());
}

void TQGM_MeshInformation_SupportInformation::WriteToStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  unsigned char Header[QGM_SUPPORT_INFORMATION_HEADER_SIZE] = {};
  QGM_PutField<std::uint32_t>(Header, 0, QGM_SUPPORT_INFORMATION_SIGN);
  QGM_PutField<std::uint32_t>(Header, 4, 2);
  // With a container of 100 bytes this offset is 152; a support stream of 30 bytes then puts the
  // auxiliary bytes at 182. ReadFromStream does not use this field but relies on the parts
  // following each other directly.
  QGM_PutField<std::int64_t>(Header, 8, QGM_SUPPORT_INFORMATION_HEADER_SIZE + GetContainer()->GetStreamSize());
  QGM_PutField<std::int64_t>(Header, 16, SizeOf(_supportStream.get()));
  QGM_PutField<std::int64_t>(Header, 24, SizeOf(_auxiliaryStream.get()));
  Stream->WriteBuffer(Header, sizeof(Header));
  GetContainer()->WriteToStream(Stream);
  WriteWhole(_supportStream.get(), Stream);
  WriteWhole(_auxiliaryStream.get(), Stream);
}

void TQGM_MeshInformation_SupportInformation::ReadFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  unsigned char Header[QGM_SUPPORT_INFORMATION_HEADER_SIZE];
  Stream->ReadBuffer(Header, sizeof(Header));
  // Dropped before the form is known, so neither the older form nor a size of 0 can leave streams
  // from earlier content behind.
  _supportStream.reset();
  _auxiliaryStream.reset();
  if (QGM_GetField<std::uint32_t>(Header, 0) != QGM_SUPPORT_INFORMATION_SIGN) {
    // The older form: a bare record container whose header was just read.
    const std::int32_t Count = QGM_GetField<std::int32_t>(Header, 8);
    // The header bytes are already consumed, so the form is put together again in memory and the
    // container can read it from its beginning without seeking in Stream. With 10 faces of 2 bytes
    // that is 52 + 20 = 72 bytes.
    TFastMemoryStream Form;
    Form.WriteBuffer(Header, sizeof(Header));
    QGM_ReadStreamBytes(Stream, static_cast<std::int64_t>(Count) * GetRecordSize(), &Form);
    Form.SetPosition(0);
    GetContainer()->ReadFromStream(&Form);
    return;
  }
  const std::uint32_t Version = QGM_GetField<std::uint32_t>(Header, 4);
  const std::int64_t SupportSize = QGM_GetField<std::int64_t>(Header, 16);
  const std::int64_t AuxiliarySize = QGM_GetField<std::int64_t>(Header, 24);
  GetContainer()->ReadFromStream(Stream);
  if (SupportSize > 0) _supportStream = ReadData(Stream, SupportSize);
  // Version 1 has no auxiliary stream, so its bytes at offset 24 are ignored whatever they hold.
  if (Version >= 2 && AuxiliarySize > 0) _auxiliaryStream = ReadData(Stream, AuxiliarySize);
}

void TQGM_MeshInformation_SupportInformation::SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup,
                                                        const TQGM_BarycentricPosition&,
                                                        const TQGM_BarycentricPosition&,
                                                        const TQGM_BarycentricPosition&) {
  // The record does not depend on the position within the face, so a piece takes the old face's
  // record whole and the barycentric positions are not needed.
  RestoreBackedUp(Face, Backup);
}

void TQGM_MeshInformation_SupportInformation::InitNewFace(TQGM_Face* FaceRecord) {
  TakeLastNeighbourRecord(FaceRecord, {0, 0});
}

// Tells only whether the face has a record; the entity type and flags do not enter.
float TQGM_MeshInformation_SupportInformation::GetFaceValue(std::int32_t Face) {
  return GetRecord(Face) != nullptr ? 1.0f : 0.0f;
}

bool TQGM_MeshInformation_SupportInformation::CornersEqual(std::int32_t FaceA, std::int32_t, std::int32_t FaceB,
                                                           std::int32_t) {
  return RecordsEqual(FaceA, FaceB);
}
