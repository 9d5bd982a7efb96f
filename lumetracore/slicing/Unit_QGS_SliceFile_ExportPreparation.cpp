/*
 * Loads a group's layer from its member slice files while letting members be switched off by key.
 * LoadLayer asks GetProperty for each member's Tag, looks the layer up through the caller's
 * inverse z map and appends the placed result to the target. The properties live as long as the
 * object, so a flag changed through GetProperty applies to later loads.
 */
#include "Unit_QGS_SliceFile_ExportPreparation.h"

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_QGS_SliceFile_ExportPreparation";
}  // namespace

TQGS_SliceFile_ExportPreparation::TQGS_SliceFile_ExportPreparation(TStream* stream, bool ownsStream, void* reserved,
                                                                   ISliceManagerLookup* lookup)
    : TQGS_SliceFile_Grouped(stream, ownsStream, reserved, lookup) {}

// The lock spans search and insertion, so two threads asking for a new key get one object. The
// vector holds pointers, which keeps returned addresses valid while it grows. Keys 7, 7 and 3
// leave PropertyCount at 2.
TQGS_SliceFile_ExportPreparationProperty* TQGS_SliceFile_ExportPreparation::GetProperty(std::int32_t key) {
  std::lock_guard<std::mutex> guard(_propertyLock);
  auto it = _propertyMap.find(key);
  if (it != _propertyMap.end()) return it->second;
  _properties.push_back(std::make_unique<TQGS_SliceFile_ExportPreparationProperty>(key));
  _propertyMap[key] = _properties.back().get();
  return _properties.back().get();
}

std::int32_t TQGS_SliceFile_ExportPreparation::PropertyCount() const {
  std::lock_guard<std::mutex> guard(_propertyLock);
  return static_cast<std::int32_t>(_properties.size());
}

void TQGS_SliceFile_ExportPreparation::LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute,
                                                 const TQGS_Position* position, TProgressHandler* progress) {
  LUM_ASSERT(layer != nullptr, kModule);
  if (index < 0 || index >= GetLayerCount()) return;
  const TQGS_SliceFileList& members = Members();
  for (std::int32_t i = 0; i < members.GetCount(); ++i) {
    const TQGS_SliceFileListEntry* e = members.GetEntry(i);
    const float z = LayerMap().GetLayerZ(index);
    // Members with equal Tags share one property, so one flag switches them all off.
    if (!GetProperty(e->Tag)->Enabled) continue;
    const float lookupZ = position != nullptr ? position->InverseTransformZ(z) : z;
    const TQGS_LayerMap* map = e->GetLayerMap();
    const std::int32_t k = map->FindLayerIndex(lookupZ);
    if (k < 0 || k >= map->GetCount()) continue;
    TQGS_Position placement;
    placement.Assign(&e->Position);
    if (position != nullptr) placement.Concatenate(position);
    if (e->Invert == 0) {
      e->SliceFile()->LoadLayer(k, layer, compute, &placement, progress);
    } else {
      // Reversal needs a separate slice, since layer may already hold the contours of earlier
      // members.
      TQGS_Slice temporary;
      e->SliceFile()->LoadLayer(k, &temporary, compute, &placement, progress);
      temporary.CopyTo(layer, true);
    }
  }
}

void QGS_RegisterExportPreparationKind() {
  TQGS_SliceFileClassRegistrator* registry = SliceFileRegistry();
  LUM_ASSERT(registry != nullptr, kModule);
  registry->RegisterClass(SliceFileClassOf<TQGS_SliceFile_ExportPreparation>());
}
