// TQGM_BuildPlatformClassification: sorts the parts a packer is to pack into
// classes of copies. Parts of one class use the same mesh entry (compared by
// identity) and their matrices differ only by a turn about z and a
// translation (scales within 1e-6 of 1, or a half turn that the planar
// decomposition reports as the scales (-1, -1, 1)). Each class keeps its
// members in filing order with their matrices relative to the first member;
// a packer prepares the first member and hands the result to the others
// through ClassData, which the classification never reads or frees.
//
// Ownership: the classification owns its class lists, classes, entries and
// relative matrices; parts and ClassData objects are the caller's.
// Errors: a null part, mesh entry or relative matrix, and a class handed to
// the list of another mesh, are assertion failures naming this module.
// Cost: AddPart compares with the first member of each class of the part's
// mesh (one 4 x 4 inverse each); FindClassList scans all lists.
// Threads: none; one packing run on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_Matrix.h"
#include "Unit_QGM_PartTree.h"

class TQGM_BuildPlatformClassificationClassEntry {
 public:
  TQGM_BuildPlatformClassificationClassEntry(scanline::TQGM_Part* Part, const TMMatrix* RelativeMatrix);
  scanline::TQGM_Part* EntryPart;
  // The member's matrix times the inverse of the first member's matrix.
  TMMatrix RelativeMatrix;
};

class TQGM_BuildPlatformClassificationClass {
 public:
  std::int32_t EntryCount() const { return static_cast<std::int32_t>(_entries.size()); }
  TQGM_BuildPlatformClassificationClassEntry* GetEntry(std::int32_t Index) const {
    return _entries.at(static_cast<std::size_t>(Index)).get();
  }
  // Appends the part (required) with its relative matrix.
  TQGM_BuildPlatformClassificationClassEntry* AddPart(scanline::TQGM_Part* Part);
  // Same mesh entry as the first member and a matrix that differs from its
  // by a turn about z and a translation.
  bool Matches(const scanline::TQGM_Part* Part) const;

  // Free for the caller; never read or freed here.
  void* ClassData = nullptr;

 private:
  std::vector<std::unique_ptr<TQGM_BuildPlatformClassificationClassEntry>> _entries;
};

class TQGM_BuildPlatformClassificationClassList {
 public:
  explicit TQGM_BuildPlatformClassificationClassList(TQGM_MeshManagerEntry* MeshEntry);
  TQGM_MeshManagerEntry* MeshEntry;
  std::int32_t ClassCount() const { return static_cast<std::int32_t>(_classes.size()); }
  TQGM_BuildPlatformClassificationClass* GetClass(std::int32_t Index) const {
    return _classes.at(static_cast<std::size_t>(Index));
  }
  // The class's first member must use this list's mesh entry.
  void AddClass(TQGM_BuildPlatformClassificationClass* Class);

 private:
  std::vector<TQGM_BuildPlatformClassificationClass*> _classes;
};

class TQGM_BuildPlatformClassification {
 public:
  // Files the part (required) and returns the class it joined or opened.
  // NewClass opens a class and a class list of its own.
  TQGM_BuildPlatformClassificationClass* AddPart(scanline::TQGM_Part* Part, bool NewClass);
  std::int32_t ClassCount() const { return static_cast<std::int32_t>(_classes.size()); }
  // In opening order, across all meshes.
  TQGM_BuildPlatformClassificationClass* GetClass(std::int32_t Index) const {
    return _classes.at(static_cast<std::size_t>(Index)).get();
  }
  // The last list of that entry, null when none.
  TQGM_BuildPlatformClassificationClassList* FindClassList(const TQGM_MeshManagerEntry* MeshEntry) const;

 private:
  TQGM_BuildPlatformClassificationClass* OpenClass(scanline::TQGM_Part* Part, TQGM_BuildPlatformClassificationClassList* List);

  std::vector<std::unique_ptr<TQGM_BuildPlatformClassificationClassList>> _classLists;
  std::vector<std::unique_ptr<TQGM_BuildPlatformClassificationClass>> _classes;
};
