// TQGS_SLIFile: the SLI slice-file kind (class id 1), read only. The file
// starts at stream position 0: a 48-byte header ("EOS 1993 SLI FILE" padded
// with blanks to 40 characters, 103, 1, header size H >= 48), at H an offsets
// block (description block, layer lookup table; offsets from H), the
// description (layer count, units >= 0.0001 and small enough that a
// coordinate stays finite, box) and per layer a 6-byte
// lookup entry (z in units, data offset). Layer data: a 12-byte layer entry
// (first byte 1, last byte 0), then commands 3 (polyline of n uint16
// points), 4 (h hatch segments, 2h points) and 2 (end).
//
// Construction refuses, in this order: "Invalid SLI File (size < 48
// bytes)", "Invalid SLI File (invalid file sign)", "Unknown SLI Format",
// "Invalid SLI File (size < N)", "Invalid Units", "Invalid SLI Lookup Table
// (size < N)" (sizes formed in 64 bits), then for the first layer whose
// 12-byte entry does not fit in the file "Invalid SLI File (size < N)" and
// for one that is malformed "invalid layer entry". LoadLayer raises
// "invalid layer data" (the target keeps what came before); an index
// outside 0..count-1 loads nothing. GetLayerZ outside raises "invalid layer
// index". IsLayerEmpty reads counts only; an index outside counts as empty.
// Cost: a load reads the layer once. Thread safety: reads hold the file's
// stream lock.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_QGS_SliceFile.h"

constexpr std::int32_t SLI_CLASS_ID = 1;

class TQGS_SLIFile : public TQGS_SliceFile {
 public:
  TQGS_SLIFile(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup);

  static std::int32_t ClassID() { return SLI_CLASS_ID; }
  std::int32_t GetClassID() const override { return SLI_CLASS_ID; }
  std::int32_t GetLayerCount() override { return _layerCount; }
  void GetOutbox(TOutbox& box) override { box = _box; }
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute, const TQGS_Position* position,
                 TProgressHandler* progress) override;
  float GetLayerZ(std::int32_t index) override;
  bool IsLayerEmpty(std::int32_t index) override;

 private:
  struct TLookupEntry {
    std::uint16_t Z;
    std::uint32_t Offset;
  };
  // Positions Stream at the layer's commands; false for a malformed entry.
  bool OpenLayer(TStream& stream, std::int32_t index) const;

  std::uint32_t _headerSize = 0;
  std::int32_t _layerCount = 0;
  std::vector<TLookupEntry> _lookup;
  TOutbox _box{};
};

// Enters the SLI kind in the slice-file registry (at library start-up).
void QGS_RegisterSLIKind();
