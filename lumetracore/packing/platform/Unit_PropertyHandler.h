// TPropertyHandler: the display properties of tree parts and groups (colour,
// name, show-triangle-mesh, export group, part number), one entry per kind.
// Kinds: 0 base, 1 colour, 2 name, 3 show triangle mesh, 4 export group,
// 5 part number. An entry's Level decides inheritance in the tree: a
// parent's entry of level 2, or of a higher level than the own one, wins.
// Thread safety: none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Object.h"

class TPropertyEntry : public TObject {
 public:
  virtual std::int32_t GetKind() const { return 0; }
  std::int32_t Level = 0;
};

class TPropertyEntryColor : public TPropertyEntry {
 public:
  std::int32_t GetKind() const override { return 1; }
  std::int32_t Color = 0;  // 0x00BBGGRR
};

class TPropertyEntryName : public TPropertyEntry {
 public:
  std::int32_t GetKind() const override { return 2; }
  std::string Name;
};

class TPropertyEntryShowTriangleMesh : public TPropertyEntry {
 public:
  std::int32_t GetKind() const override { return 3; }
  bool Show = true;
};

class TPropertyEntryExportGroup : public TPropertyEntry {
 public:
  std::int32_t GetKind() const override { return 4; }
  std::string Group;
};

class TPropertyEntryPartNumber : public TPropertyEntry {
 public:
  std::int32_t GetKind() const override { return 5; }
  std::int32_t PartNumber = 0;
};

class TPropertyHandler : public TObject {
 public:
  // The first entry of that kind, or null.
  TPropertyEntry* Find(std::int32_t Kind) const;
  // Find, or a new entry for kinds 1 to 5; null for other kinds.
  TPropertyEntry* GetOrCreate(std::int32_t Kind);
  std::int32_t Count() const { return static_cast<std::int32_t>(_entries.size()); }

 private:
  std::vector<std::unique_ptr<TPropertyEntry>> _entries;
};
