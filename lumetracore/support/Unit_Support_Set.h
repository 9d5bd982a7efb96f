// Value sets: 3D grids of numbers over a box that scale bar widths, and the
// handler that owns them for one support generator.
//
// A point is mapped into grid space by Matrix; the cell index on each axis is
// Count x (q - BoxMin) / (BoxMax - BoxMin) rounded half-even and clamped, so
// points outside the box read the nearest border cell. An axis whose box
// extent is zero (or not finite) counts as one cell: index 0 on that axis.
// An empty set (a zero count or fewer values than cells) reads 1.0.
// Threads: lookups are const and safe from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_GeometryFunctions.h"
#include "Unit_Matrix.h"
#include "Unit_Object.h"

class TEntityHandler;

class TValueSet : public TObject {
 public:
  TMMatrix Matrix;
  std::int32_t CountX = 0;
  std::int32_t CountY = 0;
  std::int32_t CountZ = 0;
  // Index i + CountX * (j + CountY * k).
  std::vector<float> Values;
  TVector3f BoxMin{0, 0, 0};
  TVector3f BoxMax{0, 0, 0};

  // Sets the counts and fills every cell with Value.
  void Resize(std::int32_t X, std::int32_t Y, std::int32_t Z, float Value);
};

float ValueSetGetValue(const TValueSet* Set, std::int32_t I, std::int32_t J, std::int32_t K);
float ValueSetLookup(const TValueSet* Set, const TVector3f& Point);

class TValueSetHandler : public TObject {
 public:
  explicit TValueSetHandler(TEntityHandler* Owner) : Owner(Owner) {}

  // Takes ownership; returns the set.
  TValueSet* Add(std::unique_ptr<TValueSet> Set);
  std::int32_t Count() const { return static_cast<std::int32_t>(_sets.size()); }
  // Null when out of range.
  TValueSet* Get(std::int32_t Index) const;
  void Clear() { _sets.clear(); }

  TEntityHandler* Owner;

 private:
  std::vector<std::unique_ptr<TValueSet>> _sets;
};
