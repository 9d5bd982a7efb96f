// TQGS_SliceFileList: the members of a grouped slice file, in order. Each
// TQGS_SliceFileListEntry names a slice file of the slice manager (holding
// one reference on its manager entry from creation to destruction), places
// it by its own position, may deliver its contours reversed (Invert) and
// carries the member's layer map (resolution 0.0001, built when the entry is
// made, so concurrent layer loads need no guard).
//
// XML: one "slicefile" element per member holding "name", "position",
// "position_v5", "uuid" (32 hex digits) and "invert". Reading needs the UUID
// lookup of the slice manager holding the members: an unknown UUID raises
// "slice file member not found: " + the UUID; a missing "name" or "uuid"
// raises the node's "Value <name> not found".
// Null manager entries, elements and lookups are assertion failures.
// Thread safety: none while the list changes; read-only use is safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Object.h"
#include "Unit_QGS_LayerMap.h"
#include "Unit_QGS_Position.h"
#include "Unit_QGS_SliceManager.h"
#include "Unit_XmlNode.h"

class TQGS_SliceFileListEntry : public TObject {
 public:
  // Position copied; identity when null.
  TQGS_SliceFileListEntry(TQGS_SliceManagerEntry* entry, const std::string& name, const TQGS_Position* position);
  static std::unique_ptr<TQGS_SliceFileListEntry> CreateCopy(const TQGS_SliceFileListEntry& source);
  static std::unique_ptr<TQGS_SliceFileListEntry> CreateFromXML(const TXMLNode* element, ISliceManagerLookup* lookup);
  ~TQGS_SliceFileListEntry() override;
  TQGS_SliceFileListEntry(const TQGS_SliceFileListEntry&) = delete;
  TQGS_SliceFileListEntry& operator=(const TQGS_SliceFileListEntry&) = delete;

  void SaveToXML(TXMLNode* element) const;
  const TQGS_LayerMap* GetLayerMap() const { return _layerMap.get(); }
  TQGS_SliceFile* SliceFile() const { return ManagerEntry->SliceFile.get(); }

  TQGS_SliceManagerEntry* const ManagerEntry;
  std::string Name;
  TQGS_Position Position;
  std::int32_t Invert = 0;
  std::int32_t Tag = 0;

 private:
  std::unique_ptr<TQGS_LayerMap> _layerMap;
};

class TQGS_SliceFileList : public TObject {
 public:
  TQGS_SliceFileList() = default;
  static std::unique_ptr<TQGS_SliceFileList> CreateCopy(const TQGS_SliceFileList& source);

  TQGS_SliceFileListEntry* AddEntry(TQGS_SliceManagerEntry* entry, const std::string& name,
                                    const TQGS_Position* position);
  std::int32_t GetCount() const { return static_cast<std::int32_t>(_entries.size()); }
  // "invalid array index" outside 0..count-1.
  TQGS_SliceFileListEntry* GetEntry(std::int32_t index) const;
  void Clear() { _entries.clear(); }
  // Appends one "slicefile" child per entry.
  void SaveToXML(TXMLNode* node) const;
  // Clears, then adds an entry per "slicefile" child; other children skipped.
  void LoadFromXML(const TXMLNode* node, ISliceManagerLookup* lookup);
  // The manager holding the first member; null when empty.
  ISliceManagerLookup* GetLookup() const;

 private:
  std::vector<std::unique_ptr<TQGS_SliceFileListEntry>> _entries;
};
