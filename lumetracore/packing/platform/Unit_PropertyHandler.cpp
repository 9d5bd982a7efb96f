/*
 * Looks up display properties by linear scan and creates them on first request, so each kind has
 * at most one entry and an entry's address stays valid while the handler lives.
 */
#include "Unit_PropertyHandler.h"

TPropertyEntry* TPropertyHandler::Find(std::int32_t Kind) const {
  for (const auto& Entry : _entries)
    if (Entry->GetKind() == Kind) return Entry.get();
  return nullptr;
}

TPropertyEntry* TPropertyHandler::GetOrCreate(std::int32_t Kind) {
  if (TPropertyEntry* Found = Find(Kind)) return Found;
  std::unique_ptr<TPropertyEntry> Entry;
  switch (Kind) {
    case 1: Entry = std::make_unique<TPropertyEntryColor>(); break;
    case 2: Entry = std::make_unique<TPropertyEntryName>(); break;
    case 3: Entry = std::make_unique<TPropertyEntryShowTriangleMesh>(); break;
    case 4: Entry = std::make_unique<TPropertyEntryExportGroup>(); break;
    case 5: Entry = std::make_unique<TPropertyEntryPartNumber>(); break;
    // Returns before the push, so an unsupported kind leaves the list unchanged.
    default: return nullptr;
  }
  _entries.push_back(std::move(Entry));
  return _entries.back().get();
}
