// TQTC_BuildLayer: one computed layer of a build calculation; owns its slice,
// empty at construction. Thread safety: none.
#pragma once

#include <memory>

#include "Unit_QGS_SliceFile.h"

class TQTC_BuildLayer : public TObject {
 public:
  TQTC_BuildLayer() : Slice(std::make_unique<TQGS_Slice>()) {}
  const std::unique_ptr<TQGS_Slice> Slice;
};
