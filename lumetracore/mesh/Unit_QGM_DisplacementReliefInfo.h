// TQGM_DisplacementReliefInfo: one displacement relief, naming by UUID a
// texture stream of the texture stream manager (meant for "disp" data; the
// kind is not checked). While in use a relief holds one reference on its
// stream, so the stream stays in the manager.
//
// Record (76 bytes, GetRecordSize): sign 0x856B237A, version 1, relief id
// (int32), header size 60 (int64), zeros, then the UUID's 16 bytes at 60.
// Reading checks sign and version ("invalid displacement relief info file
// sign" / "... header version") and needs the stream in the manager
// ("ATextureStream is not assigned" otherwise).
//
// TReliefInfoIDMap: relief id translation 1..n -> new id (0 = none); kept
// sparse, so a damaged n costs no memory.
// Threads: one thread at a time per relief; the manager guards itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Unit_QGM_TextureStreamManager.h"
#include "Unit_UUIDGenerator.h"

constexpr std::uint32_t QGM_RELIEF_INFO_SIGN = 0x856B237Au;
constexpr std::uint32_t QGM_RELIEF_INFO_HEADER_SIZE = 60;

class TQGM_DisplacementReliefInfo : public TObject {
 public:
  // Stream required ("ATextureStream is not assigned"); takes a reference,
  // id -1, in use.
  explicit TQGM_DisplacementReliefInfo(TQGM_TextureStream* Stream);
  // SetUsed(false).
  ~TQGM_DisplacementReliefInfo() override;
  TQGM_DisplacementReliefInfo(const TQGM_DisplacementReliefInfo&) = delete;
  TQGM_DisplacementReliefInfo& operator=(const TQGM_DisplacementReliefInfo&) = delete;

  // UUID required ("AUUID is not assigned"); the manager's stream of it.
  static std::unique_ptr<TQGM_DisplacementReliefInfo> CreateFromUUID(const TUUID* UUID);
  // Other required ("AReliefInfo is not assigned"); a relief on Other's stream.
  static std::unique_ptr<TQGM_DisplacementReliefInfo> CreateCopy(const TQGM_DisplacementReliefInfo* Other);
  static std::unique_ptr<TQGM_DisplacementReliefInfo> CreateFromStream(TStream* Stream);
  void WriteToStream(TStream* Stream) const;
  static constexpr std::int32_t GetRecordSize() { return 76; }

  // Taking use adds a reference on the stream, giving it up releases it.
  void SetUsed(bool Flag);
  bool IsUsed() const { return _used; }
  const TUUID& GetUUID() const { return _uuid; }

  std::int32_t Id = -1;

 private:
  TUUID _uuid;
  bool _used = false;
};

using TReliefInfoList = std::vector<std::unique_ptr<TQGM_DisplacementReliefInfo>>;

class TReliefInfoIDMap : public TObject {
 public:
  explicit TReliefInfoIDMap(std::int32_t N, const TReliefInfoList* List = nullptr) : _n(N), _list(List) {}
  static std::unique_ptr<TReliefInfoIDMap> CreateForList(const TReliefInfoList* List);
  // Indices outside 1..n are ignored.
  void SetEntry(std::int32_t Index, std::int32_t Value);
  // 0 for an index outside 1..n or without entry.
  std::int32_t GetEntry(std::int32_t Index) const;
  // Some entry i in 1..n differs from i.
  bool IsRemapping() const;
  const TReliefInfoList* GetList() const { return _list; }
  std::int32_t GetCount() const { return _n; }

 private:
  std::int32_t _n;
  const TReliefInfoList* _list;
  std::map<std::int32_t, std::int32_t> _entries;
};
