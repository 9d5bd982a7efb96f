// TQGS_SliceFile_ExportPreparation (class id 30): a grouped slice file whose
// layer loads differ from the plain grouped kind in three ways: each member
// may be switched off through the property of its property key (the list
// entry's Tag; property objects are made on first use, enabled), the
// caller's placement also maps the z looked up in the member (through its
// inverse z map), and the caller's progress goes to the members unchanged.
// Layer count, box, layer z, IsComputed and IsLayerEmpty are the grouped
// kind's. A member without a layer at the looked-up z adds nothing; an
// inverted member's layer arrives with reversed point order.
// Created through the slice-file registry by its id (QGS_RegisterExport-
// PreparationKind at library start-up).
// Errors: a null target is an assertion failure; members' errors pass out.
// Threads: layer loads from several threads are safe (property creation
// is locked).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Unit_QGS_SliceFile_Grouped.h"

class TQGS_SliceFile_ExportPreparationProperty : public TObject {
 public:
  explicit TQGS_SliceFile_ExportPreparationProperty(std::int32_t key) : Key(key) {}
  std::int32_t Key;
  bool Enabled = true;
};

class TQGS_SliceFile_ExportPreparation : public TQGS_SliceFile_Grouped {
 public:
  TQGS_SliceFile_ExportPreparation(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup);

  static std::int32_t ClassID() { return 30; }
  std::int32_t GetClassID() const override { return ClassID(); }
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute, const TQGS_Position* position,
                 TProgressHandler* progress) override;

  // The property of Key, made (enabled) when the key is new.
  TQGS_SliceFile_ExportPreparationProperty* GetProperty(std::int32_t key);
  std::int32_t PropertyCount() const;

 private:
  mutable std::mutex _propertyLock;
  std::vector<std::unique_ptr<TQGS_SliceFile_ExportPreparationProperty>> _properties;
  std::map<std::int32_t, TQGS_SliceFile_ExportPreparationProperty*> _propertyMap;
};

// Registers the kind with the slice-file registry.
void QGS_RegisterExportPreparationKind();
