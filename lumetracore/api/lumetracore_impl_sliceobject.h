// TLumetraCoreSliceObject: the client's handle on one slice file filed in
// the slice manager of its library context (a sliced mesh, an imported slice
// file, an offset of another slice object).
//
// The object refers to its manager entry without owning or counting it. The
// entry must belong to the object's own library context: that context is
// shared by the object (and by every layer it hands out), so the manager and
// the entry outlive the object whatever the client releases first.
// Name: "LumetraCoreSlice" for every slice object (the name under which its
// slice file is listed as the member of a derived slice file).
// Placement: the identity, handed to the slice file on every layer load.
//
// Operations (in the order of the exports):
// - LayerCount: the slice file's layer count.
// - LayerHeight (index): the z of that layer, not a thickness.
// - Layer (index): a new slice layer holding a copy of that layer, loaded
//   with compute on, the placement and the context's progress handler (so a
//   computed layer reports to the client's status callback). A failed load
//   frees the layer; nothing is handed out.
// - CreateOffset: an offset slice file over this object's entry (name and
//   placement passed on), filed in the context's slice manager, as a new
//   slice object. Offset <= 0, roundness 0 and non-finite values are refused
//   (6) and nothing is filed.
// LayerHeight and Layer refuse an index outside 0..count-1 with the slice
// file's own error for it when its GetLayerZ raises one for that index,
// else with "invalid layer index" (6 at the boundary). A kind's GetLayerZ
// must therefore answer or refuse any index without reading past its table.
// Cost: what the slice file's calls cost. Thread safety: one call at a time
// per object and per context (the slice manager has no lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit_QGS_Position.h"
#include "Unit_QGS_SliceManager.h"
#include "lumetracore_impl_base.h"

class ILumetraCoreSliceObject : public virtual ILumetraCoreBase {
 public:
  virtual std::int32_t LayerCount() = 0;
  virtual float LayerHeight(std::int32_t index) = 0;
  virtual std::unique_ptr<TLumetraCoreBase> Layer(std::int32_t index) = 0;
  virtual std::unique_ptr<TLumetraCoreBase> CreateOffset(float offset, float roundness, bool innerOffset) = 0;
};

class TLumetraCoreSliceObject : public TLumetraCoreBase, public ILumetraCoreSliceObject {
 public:
  // Entry: an entry of Context's slice manager (asserted).
  TLumetraCoreSliceObject(std::shared_ptr<TQCContext> context, TQGS_SliceManagerEntry* entry);

  // Files SliceFile (not null) in Context's slice manager and makes a slice
  // object over the new entry; the manager owns the slice file from then on.
  static std::unique_ptr<TLumetraCoreSliceObject> FileInContext(std::shared_ptr<TQCContext> context,
                                                                std::unique_ptr<TQGS_SliceFile> sliceFile);

  std::int32_t LayerCount() override;
  float LayerHeight(std::int32_t index) override;
  std::unique_ptr<TLumetraCoreBase> Layer(std::int32_t index) override;
  std::unique_ptr<TLumetraCoreBase> CreateOffset(float offset, float roundness, bool innerOffset) override;

  TQGS_SliceManagerEntry& Entry() const { return *_entry; }
  TQGS_SliceFile& SliceFile() const { return *_entry->SliceFile; }
  const TQGS_Position& Placement() const { return _placement; }

  const std::string Name = "LumetraCoreSlice";

 private:
  // Raises the slice file's error for Index or "invalid layer index" when
  // Index lies outside 0..count-1.
  void CheckLayerIndex(std::int32_t index);

  TQGS_SliceManagerEntry* const _entry;
  TQGS_Position _placement;
};
