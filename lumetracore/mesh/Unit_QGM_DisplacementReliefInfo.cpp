/*
 * Keeps a mesh relief tied to its texture stream through the stream's UUID and saves that tie as a
 * small binary record. The create functions all end in the constructor, which copies the UUID and
 * takes a reference at the stream manager; the destructor gives it back through SetUsed. Reading a
 * record therefore needs the stream to be known to the manager beforehand. TReliefInfoIDMap
 * translates relief ids separately, with no reference counting.
 */
#include "Unit_QGM_DisplacementReliefInfo.h"

#include <cstring>

#include "Unit_Assert.h"
#include "Unit_QGM_MeshInformation.h"

namespace {
constexpr const char* kModule = "Unit_QGM_DisplacementReliefInfo";
}  // namespace

TQGM_DisplacementReliefInfo::TQGM_DisplacementReliefInfo(TQGM_TextureStream* Stream) {
  if (Stream == nullptr) throw EGeneralException("ATextureStream is not assigned");
  // The UUID has to be in place before SetUsed, because the reference is taken through _uuid.
  _uuid.Assign(&Stream->GetUUID());
  SetUsed(true);
}

TQGM_DisplacementReliefInfo::~TQGM_DisplacementReliefInfo() { SetUsed(false); }

std::unique_ptr<TQGM_DisplacementReliefInfo> TQGM_DisplacementReliefInfo::CreateFromUUID(const TUUID* UUID) {
  if (UUID == nullptr) throw EGeneralException("AUUID is not assigned");
  return std::make_unique<TQGM_DisplacementReliefInfo>(GetTextureStreamManager()->FindTextureStreamByUUID(UUID));
}

std::unique_ptr<TQGM_DisplacementReliefInfo> TQGM_DisplacementReliefInfo::CreateCopy(
    const TQGM_DisplacementReliefInfo* Other) {
  if (Other == nullptr) throw EGeneralException("AReliefInfo is not assigned");
  // The copy looks the stream up again and takes its own reference, so either relief can be
  // destroyed first. Id is not carried over and stays -1.
  return CreateFromUUID(&Other->_uuid);
}

std::unique_ptr<TQGM_DisplacementReliefInfo> TQGM_DisplacementReliefInfo::CreateFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  const std::int64_t Start = Stream->Position();
  unsigned char Header[QGM_RELIEF_INFO_HEADER_SIZE];
  Stream->ReadBuffer(Header, sizeof(Header));
  if (QGM_GetField<std::uint32_t>(Header, 0) != QGM_RELIEF_INFO_SIGN) {
    throw EGeneralException("invalid displacement relief info file sign");
  }
  if (QGM_GetField<std::uint32_t>(Header, 4) != 1) {
    throw EGeneralException("invalid displacement relief info file header version");
  }
  const std::int64_t HeaderSize = QGM_GetField<std::int64_t>(Header, 12);
  if (HeaderSize < QGM_RELIEF_INFO_HEADER_SIZE) throw EGeneralException("invalid displacement relief info file header size");
  // A longer header is skipped as a whole. With HeaderSize 64 the stream moves to Start + 64 and
  // the UUID is read there; with 60 it already stands at the right place.
  if (HeaderSize != QGM_RELIEF_INFO_HEADER_SIZE) Stream->SetPosition(Start + HeaderSize);
  const std::unique_ptr<TUUID> UUID = TUUID::CreateFromStream(Stream);
  auto Relief = CreateFromUUID(UUID.get());
  Relief->Id = QGM_GetField<std::int32_t>(Header, 8);
  return Relief;
}

void TQGM_DisplacementReliefInfo::WriteToStream(TStream* Stream) const {
  LUM_ASSERT(Stream != nullptr, kModule);
  // The fields fill bytes 0 to 19; the zero initialisation gives bytes 20 to 59 a defined value in
  // the record.
  unsigned char Header[QGM_RELIEF_INFO_HEADER_SIZE] = {};
  QGM_PutField<std::uint32_t>(Header, 0, QGM_RELIEF_INFO_SIGN);
  QGM_PutField<std::uint32_t>(Header, 4, 1);
  QGM_PutField<std::int32_t>(Header, 8, Id);
  QGM_PutField<std::int64_t>(Header, 12, QGM_RELIEF_INFO_HEADER_SIZE);
  Stream->WriteBuffer(Header, sizeof(Header));
  _uuid.SaveToStream(Stream);
}

void TQGM_DisplacementReliefInfo::SetUsed(bool Flag) {
  // Only a change of state reaches the manager, so repeated calls with the same flag leave the
  // reference count alone.
  if (Flag && !_used) GetTextureStreamManager()->AddReference(&_uuid);
  if (!Flag && _used) GetTextureStreamManager()->ReleaseReference(&_uuid);
  _used = Flag;
}

std::unique_ptr<TReliefInfoIDMap> TReliefInfoIDMap::CreateForList(const TReliefInfoList* List) {
  LUM_ASSERT(List != nullptr, kModule);
  return std::make_unique<TReliefInfoIDMap>(static_cast<std::int32_t>(List->size()), List);
}

void TReliefInfoIDMap::SetEntry(std::int32_t Index, std::int32_t Value) {
  if (Index >= 1 && Index <= _n) _entries[Index] = Value;
}

std::int32_t TReliefInfoIDMap::GetEntry(std::int32_t Index) const {
  const auto It = _entries.find(Index);
  return It != _entries.end() ? It->second : 0;
}

bool TReliefInfoIDMap::IsRemapping() const {
  std::int32_t Same = 0;
  // Missing entries count as remapped: with _n = 3 and entries 1->1 and 2->2, Same is 2 and the
  // result is true. With _n = 0 it is false.
  for (const auto& [Index, Value] : _entries) Same += Index == Value ? 1 : 0;
  return Same < _n;
}
