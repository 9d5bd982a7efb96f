// TQGS_SliceFile_Offset (class id 15): every layer of one member slice file
// offset outwards (or inwards) by Offset with corner arcs of Roundness
// radians. Computed loads give the clean offset contours; plain loads the
// raw offset polygons (grid 0.001, no clean-up). Open and two-point contours
// and hatches of the member layer are appended unchanged. The box is the
// member's placed box, widened by Offset in x and y unless inner.
// Stored parameters: "offset", "roundness" (radians), "isinneroffset".
//
// Create: Offset > 0 and Roundness != 0, both finite (assertions; callers
// refuse such input first). A stream whose parameters are not positive and
// finite raises "invalid offset slice file parameters".
// Thread safety: LoadLayer from several threads is safe.
#pragma once

#include <memory>
#include <string>

#include "Unit_QGS_SliceFile_Grouped.h"

class TQGS_SliceFile_Offset : public TQGS_SliceFile_Grouped {
 public:
  struct TParameters {
    float Offset = 0.0f;
    float Roundness = 0.0f;
    bool Inner = false;
  };

  TQGS_SliceFile_Offset(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup);
  // One member (Entry placed by Position, null: identity); Roundness in degrees.
  static std::unique_ptr<TQGS_SliceFile_Offset> Create(TQGS_SliceManagerEntry* entry, const std::string& name,
                                                       const TQGS_Position* position, float offset,
                                                       float roundnessDegrees, bool inner);

  static std::int32_t ClassID() { return 15; }
  std::int32_t GetClassID() const override { return ClassID(); }
  void GetOutbox(TOutbox& box) override;
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute, const TQGS_Position* position,
                 TProgressHandler* progress) override;

  const TParameters& Parameters() const { return _parameters; }

 private:
  TQGS_SliceFile_Offset(TStream* stream, bool ownsStream, ISliceManagerLookup* lookup, TParameters read);
  TQGS_SliceFile_Offset(std::unique_ptr<TStream> stream, const TQGS_SliceFileList& list, TParameters parameters);

  TParameters _parameters;
};

// Registers the offset kind with the slice-file registry.
void QGS_RegisterOffsetKind();
