// Texture images and relief data, stored once per process as byte streams.
//
// TQGM_TextureStream: one stored image (its file's bytes, never decoded),
// known by a UUID and by its content key: the SHA-1 digest of the bytes as
// 40 upper-case hexadecimal digits. Kinds (one byte): 0 unknown, 1 placeholder
// without data, 2 png, 3 bmp, 4 jpg, 5 tiff, 6 tga, 7 disp (relief data).
// Stream record (GetStreamSize = data size + 104): version 1, kind (int32),
// data size (int64), 88 (int64), zeros to byte 88, the UUID's 16 bytes,
// the data.
//
// TQGM_TextureStreamManager: the process-wide store (GetTextureStreamManager,
// made on first use, freed at exit with its streams and their temporary
// files). Streams are filed by UUID and by content key; adding bytes that are
// already stored answers the stored stream. Users hold reference counts
// (AddReference / ReleaseReference); a release that leaves a stream below 1
// drops that stream, unless a stream handed out by AddTextureStream is still
// waiting to be bound: every add counts one pending binding that the next
// AddReference takes, so a stream another thread has just been handed is
// never freed under it, and streams added but not yet bound stay.
// Outside data: LoadTextureStreamFromStream refuses a negative data size and
// reads the data in pieces, so memory grows only with the bytes that arrive;
// a record cut short raises "Stream read error".
// Threads: the manager's maps, list and counts are guarded by one mutex; a
// stream pointer stays valid while its user holds a reference.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Unit_Object.h"
#include "Unit_Stream.h"
#include "Unit_StringObjMapRBTree.h"
#include "Unit_UUIDGenerator.h"

constexpr std::uint8_t QGM_TEXTURE_UNKNOWN = 0;
constexpr std::uint8_t QGM_TEXTURE_PLACEHOLDER = 1;
constexpr std::uint8_t QGM_TEXTURE_PNG = 2;
constexpr std::uint8_t QGM_TEXTURE_BMP = 3;
constexpr std::uint8_t QGM_TEXTURE_JPG = 4;
constexpr std::uint8_t QGM_TEXTURE_TIFF = 5;
constexpr std::uint8_t QGM_TEXTURE_TGA = 6;
constexpr std::uint8_t QGM_TEXTURE_DISP = 7;
constexpr std::int64_t QGM_TEXTURE_RECORD_HEADER_SIZE = 88;
constexpr std::int64_t QGM_TEXTURE_RECORD_OVERHEAD = 104;

// The kind of a file name from its extension (lower-cased; the whole name
// when it has none).
std::uint8_t QGM_TextureKindFromFileName(const std::string& Name);
// "unknown", "png", "bmp", "jpg", "tiff", "tga" or "disp"; kinds beyond 7 are unknown.
const char* QGM_TextureKindExtension(std::uint8_t Kind);
// SHA-1 of the bytes from Data's current position to its end, 40 upper-case digits.
std::string QGM_TextureContentKey(TStream* Data);

class TQGM_TextureStreamManager;

class TQGM_TextureStream : public TObject {
 public:
  // Manager and Data required; takes ownership of Data. UUID copied, or a
  // fresh one when null. Hashes Data from position 0 and leaves it at 0.
  TQGM_TextureStream(TQGM_TextureStreamManager* Manager, TStream* Data, std::uint8_t Kind, std::string Name,
                     const TUUID* UUID);

  const TUUID& GetUUID() const { return _uuid; }
  TStream* GetData() const { return _data.get(); }
  std::uint8_t GetKind() const { return _kind; }
  const std::string& GetName() const { return _name; }
  const std::string& GetContentKey() const { return _contentKey; }
  std::int32_t GetReferenceCount() const { return _references; }
  TQGM_TextureStreamManager* GetManager() const { return _manager; }

  // The UUID's hex digits in lower case, ".", the kind's extension.
  std::string GetFileName() const;
  // BaseName + "_tex_" + Number + "." + the kind's extension.
  std::string GetExportFileName(const std::string& BaseName, std::int32_t Number) const;
  // Writes the bytes to a new file (replacing one); nothing and false for a placeholder.
  bool SaveToFile(const std::string& FileName);
  std::int64_t GetStreamSize() const;
  void WriteToStream(TStream* Stream);

 private:
  friend class TQGM_TextureStreamManager;
  TQGM_TextureStreamManager* _manager;
  TUUID _uuid;
  std::unique_ptr<TStream> _data;
  std::uint8_t _kind;
  std::string _name;
  std::string _contentKey;
  std::int32_t _references = 0;
  std::int32_t _pending = 0;  // adds not yet followed by a reference
};

class TQGM_TextureStreamManager : public TObject {
 public:
  TQGM_TextureStreamManager();
  ~TQGM_TextureStreamManager() override;
  TQGM_TextureStreamManager(const TQGM_TextureStreamManager&) = delete;
  TQGM_TextureStreamManager& operator=(const TQGM_TextureStreamManager&) = delete;

  // The stream of UUID (when given) or of Data's content; else a new one on
  // Data itself (TakeOwnership) or on a temporary-file copy of it, with
  // reference count 0. Data is freed when owned and not kept.
  TQGM_TextureStream* AddTextureStream(TStream* Data, std::uint8_t Kind, const std::string& Name, bool TakeOwnership,
                                       const TUUID* UUID);
  TQGM_TextureStream* FindTextureStreamByUUID(const TUUID* UUID);
  // Hashes Data from position 0 and leaves it at 0.
  TQGM_TextureStream* FindTextureStreamByContent(TStream* Data);
  void AddReference(const TUUID* UUID);
  // Count - 1; the stream is dropped when it falls below 1. Unknown: nothing.
  void ReleaseReference(const TUUID* UUID);
  // Reads one stream record (see above) and adds its data under its UUID.
  TQGM_TextureStream* LoadTextureStreamFromStream(TStream* Stream);
  std::int32_t GetStreamCount();

 private:
  TQGM_TextureStream* FindByKey(TStringObjMapRBTree& Map, const std::string& Key);

  std::mutex _lock;
  TStringObjMapRBTree _byUUID;
  TStringObjMapRBTree _byContent;
  std::vector<std::unique_ptr<TQGM_TextureStream>> _streams;
};

TQGM_TextureStreamManager* GetTextureStreamManager();
