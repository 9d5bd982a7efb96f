// TQGM_MeshInformation_TexCoords: texture coordinates (information kind 1).
//
// Every face refers to one texture of the mesh by a small id (0 = none) and
// carries (u, v) at its three corners: a 26-byte record (uint16 id, then u, v
// of corners 0, 1, 2 as singles); the default record is zero. The
// information owns the mesh's texture list: texture infos that name a stored
// image of the texture stream manager by UUID (holding one reference while
// bound) and carry simple material values. Ids run 1..n as AddTexture gives
// them; AppendFrom maps the ids of a source onto this list by image UUID.
//
// Stream form: a 60-byte header (sign 0x62A9E52D, version 1, offset of the
// container 60 + 110 n, n, 60, zeros), n texture records of 110 bytes (see
// TQGM_MeshInformation_TexCoordTextureInfo), then the record container. The
// image bytes are stored apart (texture stream records) and must be loaded
// into the manager before; a stored UUID the manager lacks leaves the
// texture unbound. Reading refuses counts and offsets beyond the stream;
// faces naming an id without texture get an empty texture of that id.
// Splits interpolate through a triangle frame and clamp u and v into 0..1.
//
// Registered in MeshInformationFactory() for kind 1 when the module is
// loaded. Threads: one thread at a time per information.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_IntMapRBTree.h"
#include "Unit_IntObjectMap.h"
#include "Unit_QGM_MeshInformation.h"
#include "Unit_QGM_TextureSource.h"
#include "Unit_QGM_TextureStreamManager.h"

constexpr std::uint32_t QGM_TEXCOORDS_SIGN = 0x62A9E52Du;
constexpr std::uint32_t QGM_TEXCOORDS_HEADER_SIZE = 60;
constexpr std::int32_t QGM_TEXCOORDS_TEXTURE_RECORD_SIZE = 110;

#pragma pack(push, 1)
struct TQGM_TexCoordRecord {
  std::uint16_t TextureId;
  float UV[3][2];
};
#pragma pack(pop)
static_assert(sizeof(TQGM_TexCoordRecord) == 26, "texture coordinate records are 26 bytes");

class TQGM_MeshInformation_TexCoordTextureInfo : public TObject {
 public:
  // A fresh random UUID, all flags false, empty name.
  explicit TQGM_MeshInformation_TexCoordTextureInfo(std::int32_t Id);
  // Releases the stream of its UUID.
  ~TQGM_MeshInformation_TexCoordTextureInfo() override;
  TQGM_MeshInformation_TexCoordTextureInfo(const TQGM_MeshInformation_TexCoordTextureInfo&) = delete;
  TQGM_MeshInformation_TexCoordTextureInfo& operator=(const TQGM_MeshInformation_TexCoordTextureInfo&) = delete;

  // The 110-byte record: version 1, id, diffuse / specular / shininess flags,
  // diffuse and specular colours, Value1 and flag, shininess, Value2 and
  // flag, Color3 and flag, 32 zero bytes, the UUID (binary) at 94.
  static std::unique_ptr<TQGM_MeshInformation_TexCoordTextureInfo> CreateFromStream(TStream* Stream);
  void WriteToStream(TStream* Stream) const;

  TQGM_TextureStream* GetTextureStream() const;
  // Takes a reference on Stream (may be null), releases the old UUID's stream,
  // then shows Stream's UUID (a fresh one without stream).
  void SetTextureStream(TQGM_TextureStream* Stream);
  // Binds the image named Name through Source; true when a file of a known
  // image kind was loaded (see the module notes on the placeholder).
  bool LoadTexture(const std::string& Name, TQGM_TextureDataSource* Source);
  void CopyPropertiesFrom(const TQGM_MeshInformation_TexCoordTextureInfo& Other);
  bool HasMaterialData() const;
  const TUUID& GetUUID() const { return _uuid; }

  std::int32_t Id;
  bool DiffuseFlag = false;
  bool SpecularFlag = false;
  bool ShininessFlag = false;
  float Diffuse[3] = {0, 0, 0};
  float Specular[3] = {0, 0, 0};
  std::uint32_t Value1 = 0;
  bool Value1Flag = false;
  float Shininess = 0;
  std::uint32_t Value2 = 0;
  bool Value2Flag = false;
  float Color3[3] = {0, 0, 0};
  bool Color3Flag = false;
  std::string Name;  // not stored in streams

 private:
  TUUID _uuid;
};

class TQGM_MeshInformation_TexCoords : public TQGM_MeshInformation {
 public:
  static constexpr std::int32_t ClassKind() { return 1; }
  explicit TQGM_MeshInformation_TexCoords(std::int32_t FaceCount);

  std::int32_t GetTextureCount() const { return static_cast<std::int32_t>(_textures.size()); }
  TQGM_MeshInformation_TexCoordTextureInfo* GetTexture(std::int32_t Index);
  // None when unknown.
  TQGM_MeshInformation_TexCoordTextureInfo* FindTexture(std::int32_t Id);
  TQGM_MeshInformation_TexCoordTextureInfo* AddTexture();
  TQGM_MeshInformation_TexCoordTextureInfo* AddTextureWithID(std::int32_t Id);
  std::int32_t GetNextTextureId() const { return _nextId; }
  // The record of Face; null outside the records.
  TQGM_TexCoordRecord* GetRecord(std::int32_t Face);

  void AppendFrom(TQGM_MeshInformation* Source) override;
  void SetFaceDefault(std::int32_t Face) override;
  std::int32_t GetKind() const override { return ClassKind(); }
  void CopyFaceFrom(std::int32_t Face, TQGM_MeshInformation* Source, std::int32_t SourceFace) override;
  TQGM_MeshInformation* CreateEmpty(std::int32_t FaceCount) override;
  void PermuteFaceCorners(std::int32_t Face, std::int32_t I0, std::int32_t I1, std::int32_t I2) override;
  std::int64_t GetStreamSize() override;
  void WriteToStream(TStream* Stream) override;
  void ReadFromStream(TStream* Stream) override;
  std::int32_t GetRecordSize() override { return 26; }
  void SplitFace(std::int32_t Face, TQGM_MeshInformationBackupObject* Backup, const TQGM_BarycentricPosition& P0,
                 const TQGM_BarycentricPosition& P1, const TQGM_BarycentricPosition& P2) override;
  void SplitFaceAtEdge(std::int32_t Face, std::int32_t Corner, TQGM_MeshInformationBackupObject* Backup,
                       const TQGM_BarycentricPosition& P) override;
  void InitNewFace(TQGM_Face* FaceRecord) override;
  float GetFaceValue(std::int32_t Face) override;
  bool CornersEqual(std::int32_t FaceA, std::int32_t CornerA, std::int32_t FaceB, std::int32_t CornerB) override;

 private:
  TQGM_MeshInformation_TexCoordTextureInfo* Append(std::unique_ptr<TQGM_MeshInformation_TexCoordTextureInfo> Info);

  std::vector<std::unique_ptr<TQGM_MeshInformation_TexCoordTextureInfo>> _textures;
  TIntObjectMap _byId;
  std::int32_t _nextId = 1;
  TIntMapRBTree _translation;
};

// Makes sure the factory knows kind 1 (for libraries that link statically).
bool QGM_RegisterTexCoordsKind();
