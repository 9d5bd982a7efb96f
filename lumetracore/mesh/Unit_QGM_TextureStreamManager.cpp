/*
 * Keeps texture bytes in streams found by UUID or by a SHA-1 of their content, and counts their
 * users. Data enters through AddTextureStream, either directly or after
 * LoadTextureStreamFromStream has parsed a record. An add leaves a pending mark, AddReference
 * turns it into a reference, and ReleaseReference drops the stream once neither is left. The two
 * maps hold plain pointers to objects owned by _streams, so map entries must go before their
 * object is freed.
 */
#include "Unit_QGM_TextureStreamManager.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <cstring>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_Hex.h"
#include "Unit_TempFileStream.h"
#include "Unit_UniCode.h"

namespace {
constexpr const char* kModule = "Unit_QGM_TextureStreamManager";

std::string LowerAscii(std::string Text) {
  for (char& C : Text) {
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  }
  return Text;
}

// Copies bytes, so the offset needs no alignment; values are stored in the machine's own byte
// order, which the loader expects as well.
template <typename T>
void Put(unsigned char* Buffer, std::size_t Offset, T Value) {
  std::memcpy(Buffer + Offset, &Value, sizeof(T));
}
}  // namespace

std::uint8_t QGM_TextureKindFromFileName(const std::string& Name) {
  const std::size_t Dot = Name.find_last_of('.');
  const std::size_t Slash = Name.find_last_of("/\\");
  // A dot counts only behind the last separator. "dir.png/wood" therefore has no extension, and
  // the whole name is compared with the table. The table entries start with a dot, so a bare "png"
  // gives unknown too.
  const bool HasExtension = Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash);
  const std::string Ext = LowerAscii(HasExtension ? Name.substr(Dot) : Name);
  struct TEntry {
    const char* Ext;
    std::uint8_t Kind;
  };
  static const TEntry kEntries[] = {{".png", QGM_TEXTURE_PNG},  {".bmp", QGM_TEXTURE_BMP},  {".jpg", QGM_TEXTURE_JPG},
                                    {".jpeg", QGM_TEXTURE_JPG}, {".jpe", QGM_TEXTURE_JPG},  {".tiff", QGM_TEXTURE_TIFF},
                                    {".tif", QGM_TEXTURE_TIFF}, {".tga", QGM_TEXTURE_TGA},  {".disp", QGM_TEXTURE_DISP}};
  for (const TEntry& E : kEntries) {
    if (Ext == E.Ext) return E.Kind;
  }
  return QGM_TEXTURE_UNKNOWN;
}

const char* QGM_TextureKindExtension(std::uint8_t Kind) {
  // Indexed by the kind's value, so the order must follow the QGM_TEXTURE constants; placeholder
  // shares the text of unknown.
  static const char* const kTexts[8] = {"unknown", "unknown", "png", "bmp", "jpg", "tiff", "tga", "disp"};
  return Kind < 8 ? kTexts[Kind] : kTexts[0];
}

std::string QGM_TextureContentKey(TStream* Data) {
  LUM_ASSERT(Data != nullptr, kModule);
  sha1_ctx Context;
  sha1_init(&Context);
  unsigned char Piece[1024];
  for (;;) {
    // A short read does not end the loop, only a result of 0 or less does. The position is left
    // behind the last byte read, so callers that go on using Data must rewind it.
    const std::int32_t Got = Data->Read(Piece, sizeof(Piece));
    if (Got <= 0) break;
    sha1_update(&Context, static_cast<std::size_t>(Got), Piece);
  }
  unsigned char Digest[SHA1_DIGEST_SIZE];
  sha1_digest(&Context, SHA1_DIGEST_SIZE, Digest);
  return BytesToHex(Digest, SHA1_DIGEST_SIZE);
}

// ---------------------------------------------------------------------------
// Texture stream

TQGM_TextureStream::TQGM_TextureStream(TQGM_TextureStreamManager* Manager, TStream* Data, std::uint8_t Kind,
                                       std::string Name, const TUUID* UUID)
    : _manager(Manager), _data(Data), _kind(Kind), _name(std::move(Name)) {
  LUM_ASSERT(Manager != nullptr && Data != nullptr, kModule);
  if (UUID != nullptr) {
    _uuid.Assign(UUID);
  } else {
    _uuid.Assign(TUUID::CreateNew().get());
  }
  // The key function hashes from wherever the stream stands, so without this rewind equal bytes
  // could get different keys.
  _data->SetPosition(0);
  _contentKey = QGM_TextureContentKey(_data.get());
  _data->SetPosition(0);
}

std::string TQGM_TextureStream::GetFileName() const {
  return LowerAscii(_uuid.ToHex()) + "." + QGM_TextureKindExtension(_kind);
}

std::string TQGM_TextureStream::GetExportFileName(const std::string& BaseName, std::int32_t Number) const {
  return BaseName + "_tex_" + std::to_string(Number) + "." + QGM_TextureKindExtension(_kind);
}

bool TQGM_TextureStream::SaveToFile(const std::string& FileName) {
  // Tested before the file is created, so a placeholder neither makes a file nor empties an
  // existing one.
  if (_kind == QGM_TEXTURE_PLACEHOLDER) return false;
  TUniCodeFileStream File(FileName, fmCreate);
  _data->SetPosition(0);
  File.CopyFrom(*_data, _data->Size());
  _data->SetPosition(0);
  return true;
}

// The overhead is the 88-byte header plus 16 UUID bytes, so 1000 data bytes give 1104. It must
// stay in step with WriteToStream.
std::int64_t TQGM_TextureStream::GetStreamSize() const { return _data->Size() + QGM_TEXTURE_RECORD_OVERHEAD; }

void TQGM_TextureStream::WriteToStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  // Zeroed first because only bytes 0 to 23 and the UUID are filled in below; bytes 24 to 87 go
  // out as zeros.
  unsigned char Header[QGM_TEXTURE_RECORD_OVERHEAD] = {};
  const std::int64_t Size = _data->Size();
  Put<std::int32_t>(Header, 0, 1);
  Put<std::int32_t>(Header, 4, _kind);
  Put<std::int64_t>(Header, 8, Size);
  Put<std::int64_t>(Header, 16, QGM_TEXTURE_RECORD_HEADER_SIZE);
  _uuid.GetBytes(Header + QGM_TEXTURE_RECORD_HEADER_SIZE);
  Stream->WriteBuffer(Header, sizeof(Header));
  _data->SetPosition(0);
  if (Size > 0) Stream->CopyFrom(*_data, Size);
  _data->SetPosition(0);
}

// ---------------------------------------------------------------------------
// Manager

TQGM_TextureStreamManager::TQGM_TextureStreamManager() = default;
TQGM_TextureStreamManager::~TQGM_TextureStreamManager() = default;

// Takes no lock itself: callers must already hold _lock, and locking here again would be an error,
// as std::mutex is not recursive. The cast holds because AddTextureStream files nothing but
// texture streams in both maps.
TQGM_TextureStream* TQGM_TextureStreamManager::FindByKey(TStringObjMapRBTree& Map, const std::string& Key) {
  TObject* Found = nullptr;
  return Map.Find(Key, Found) ? static_cast<TQGM_TextureStream*>(Found) : nullptr;
}

TQGM_TextureStream* TQGM_TextureStreamManager::AddTextureStream(TStream* Data, std::uint8_t Kind,
                                                                const std::string& Name, bool TakeOwnership,
                                                                const TUUID* UUID) {
  LUM_ASSERT(Data != nullptr, kModule);
  // Takes hold of Data at once, so an owned stream is freed when a stored one is returned or
  // something throws. Being declared before the guard, it is destroyed after the mutex is
  // released.
  std::unique_ptr<TStream> Owned(TakeOwnership ? Data : nullptr);
  std::lock_guard<std::mutex> Guard(_lock);
  TQGM_TextureStream* Found = nullptr;
  // A given UUID decides alone. Bytes already stored under another UUID then become a second
  // stream with the same content key.
  if (UUID != nullptr) {
    Found = FindByKey(_byUUID, UUID->ToHex());
  } else {
    Data->SetPosition(0);
    Found = FindByKey(_byContent, QGM_TextureContentKey(Data));
  }
  if (Found != nullptr) {
    // Counted under the same lock as the lookup, so no release can drop the stream between finding
    // it and handing it out.
    ++Found->_pending;
    return Found;
  }
  // Hashing has left the position at the end, and with a UUID it is wherever the caller had it;
  // the copy below must start at 0.
  Data->SetPosition(0);
  std::unique_ptr<TStream> Stored;
  if (TakeOwnership) {
    Stored = std::move(Owned);
  } else {
    Stored = std::make_unique<TTempFileStream>();
    const std::int64_t Size = Data->Size();
    if (Size > 0) Stored->CopyFrom(*Data, Size);
    Data->SetPosition(0);
  }
  auto Stream = std::make_unique<TQGM_TextureStream>(this, Stored.release(), Kind, Name, UUID);
  TQGM_TextureStream* Result = Stream.get();
  Result->_pending = 1;
  _byUUID.Insert(Result->_uuid.ToHex(), Result);
  _byContent.Insert(Result->_contentKey, Result);
  _streams.push_back(std::move(Stream));
  return Result;
}

TQGM_TextureStream* TQGM_TextureStreamManager::FindTextureStreamByUUID(const TUUID* UUID) {
  LUM_ASSERT(UUID != nullptr, kModule);
  std::lock_guard<std::mutex> Guard(_lock);
  return FindByKey(_byUUID, UUID->ToHex());
}

TQGM_TextureStream* TQGM_TextureStreamManager::FindTextureStreamByContent(TStream* Data) {
  LUM_ASSERT(Data != nullptr, kModule);
  Data->SetPosition(0);
  // Hashed before the lock is taken, as this touches only the caller's stream; a long read does
  // not hold up other threads.
  const std::string Key = QGM_TextureContentKey(Data);
  Data->SetPosition(0);
  std::lock_guard<std::mutex> Guard(_lock);
  return FindByKey(_byContent, Key);
}

void TQGM_TextureStreamManager::AddReference(const TUUID* UUID) {
  LUM_ASSERT(UUID != nullptr, kModule);
  std::lock_guard<std::mutex> Guard(_lock);
  if (TQGM_TextureStream* S = FindByKey(_byUUID, UUID->ToHex())) {
    ++S->_references;
    // After two adds the pending count is 2; the first reference makes it 1 reference and 1
    // pending. The test keeps a reference without a preceding add from going below 0.
    if (S->_pending > 0) --S->_pending;
  }
}

void TQGM_TextureStreamManager::ReleaseReference(const TUUID* UUID) {
  LUM_ASSERT(UUID != nullptr, kModule);
  std::lock_guard<std::mutex> Guard(_lock);
  TQGM_TextureStream* S = FindByKey(_byUUID, UUID->ToHex());
  if (S == nullptr) return;
  // With 1 reference and 0 pending the count reaches 0 and the stream is dropped; with 1 pending
  // it stays for the user still to bind it.
  if (--S->_references >= 1 || S->_pending > 0) return;
  _byUUID.Remove(S->_uuid.ToHex(), false);
  // Another stream of equal content may be filed under the key (added with its own UUID).
  if (FindByKey(_byContent, S->_contentKey) == S) _byContent.Remove(S->_contentKey, false);
  auto It = std::find_if(_streams.begin(), _streams.end(), [S](const auto& P) { return P.get() == S; });
  // Erasing frees S, so its UUID and content key have to be used for the maps before this.
  if (It != _streams.end()) _streams.erase(It);
}

TQGM_TextureStream* TQGM_TextureStreamManager::LoadTextureStreamFromStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  unsigned char Header[QGM_TEXTURE_RECORD_HEADER_SIZE];
  Stream->ReadBuffer(Header, sizeof(Header));
  std::int32_t Kind = 0;
  std::int64_t Size = 0;
  // The offsets mirror WriteToStream: kind in bytes 4 to 7, data size in bytes 8 to 15.
  std::memcpy(&Kind, Header + 4, 4);
  std::memcpy(&Size, Header + 8, 8);
  if (Size < 0) throw EGeneralException("texture stream record: negative data size");
  // The UUID lies between header and data, so it must be read before the loop below.
  const std::unique_ptr<TUUID> UUID = TUUID::CreateFromStream(Stream);
  auto Data = std::make_unique<TFastMemoryStream>();
  unsigned char Piece[65536];
  for (std::int64_t Left = Size; Left > 0;) {
    // A size of 150000 is read as 65536, 65536 and 18928 bytes; a size of 0 skips the loop and
    // gives an empty stream.
    const auto N = static_cast<std::int32_t>(std::min<std::int64_t>(Left, sizeof(Piece)));
    Stream->ReadBuffer(Piece, N);
    Data->WriteBuffer(Piece, N);
    Left -= N;
  }
  // Checked as int32 before narrowing; otherwise a kind of 258 would be cut to 2 and pass as png.
  const auto StoredKind = static_cast<std::uint8_t>(Kind >= 0 && Kind <= 7 ? Kind : QGM_TEXTURE_UNKNOWN);
  const std::string Name = UUID->ToHex() + "." + QGM_TextureKindExtension(StoredKind);
  // Data stands at its end after the writes, and AddTextureStream rewinds it. If the UUID is
  // already stored, the bytes just read are freed and the stored stream is returned.
  return AddTextureStream(Data.release(), StoredKind, Name, true, UUID.get());
}

std::int32_t TQGM_TextureStreamManager::GetStreamCount() {
  std::lock_guard<std::mutex> Guard(_lock);
  return static_cast<std::int32_t>(_streams.size());
}

TQGM_TextureStreamManager* GetTextureStreamManager() {
  // Built on the first call; the language makes that initialisation happen once even when threads
  // call together.
  static TQGM_TextureStreamManager Instance;
  return &Instance;
}
