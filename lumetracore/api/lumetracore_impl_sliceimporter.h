// TLumetraCoreSliceImporter: reads a USF file into a slice object. The file
// is opened read-only and stays open while its slice file lives: the slice
// file is filed in the context's slice manager, which keeps it until the
// context is released. Header errors ("invalid USF file sign", ...) and open
// failures end the call with 6 and their text; nothing is filed then.
// Thread safety: one call at a time per context.
#pragma once

#include <memory>
#include <string>

#include "lumetracore_impl_base.h"

class TLumetraCoreSliceImporter : public TLumetraCoreBase, public ILumetraCoreSliceImporter {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;

  std::unique_ptr<TLumetraCoreBase> LoadUSF(const std::string& fileName);
};
