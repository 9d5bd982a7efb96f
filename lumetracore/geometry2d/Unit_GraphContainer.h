// TGraphContainer: the exact planar graph of slice contours. Points on an
// integer grid (crossing points as mixed fractions, see Unit_GraphTypes) and
// lines between them; a record's id equals its position in the graph's index
// (ids run from 0 to count - 1, freed ids hold nil and come back first-freed
// first). An optional point tree keeps points unique (equal coordinates
// merge) and an optional line tree lines unique (the same pair of end points
// merges, the weights add). Both are hash tables of ids (points with a
// fractional coordinate go to a search tree: fractions are not reduced).
// Input: coordinates within +-2^41 (fraction wholes within [-2^41, 2^41),
//   denominators up to 2^42); a line's deltas within 2^20 grid units per axis
//   when they are computed. Violations are assertion failures: the callers cut
//   and check their input before it gets here.
// Lifetime: every record, fraction and id lives until the graph is destroyed;
//   there is no clear operation. Records are recycled through free lists.
// Cost: AddPoint, AddLine, RemoveLine O(1) (expected, with the trees);
//   O(log n) for a point with a fractional coordinate and the point tree.
// Thread safety: none; a graph serves one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_GraphStores.h"
#include "Unit_GraphTypes.h"
#include "Unit_Object.h"
#include "Unit_PointerRBTree.h"

class TGraphContainer : public TObject {
 public:
  TGraphContainer(bool pointTreeOn, bool lineTreeOn);
  ~TGraphContainer() override;
  TGraphContainer(const TGraphContainer&) = delete;
  TGraphContainer& operator=(const TGraphContainer&) = delete;

  // A fraction record: the oldest freed one first, else a new one.
  TGraphFraction* AllocFraction();
  void FreeFraction(TGraphFraction* f);

  // True when a new point was registered; false when the point tree holds an
  // equal point (id is then that point's id).
  bool AddPoint(std::uint32_t& id, const TGraphNumber& x, const TGraphNumber& y, std::int32_t tag);
  // Nil for a freed id; id below PointCount() (assertion).
  TGraphPt* GetPoint(std::uint32_t id) const;
  // Off frees the point tree, on creates an empty one (existing points stay out).
  void SetPointTreeEnabled(bool on);
  bool PointTreeEnabled() const { return _pointTreeOn; }
  static std::int32_t ComparePoints(const TGraphPt* a, const TGraphPt* b);

  bool AddLine(std::uint32_t& id, std::uint32_t a, std::uint32_t b) { return AddLineTagged(id, a, b, -1); }
  // A line from point a to point b: p0 the smaller point, weight +1 when a is
  // it, else -1. True for a new line; false when merged into the line with the
  // same end points (its weight takes the new weight, id is its id).
  bool AddLineTagged(std::uint32_t& id, std::uint32_t a, std::uint32_t b, std::int32_t tag);
  TGraphLine* GetLine(std::uint32_t id) const;
  // Frees the line tree for good, once no more lines will be added: lines
  // added later no longer merge with equal ones.
  void DropLineTree();
  bool LineTreeEnabled() const { return _lineTreeOn; }
  // Replaces every line by lines[i] with id i, reusing the line records;
  // frees the line tree (lines added later no longer merge). End points
  // registered and P0 the smaller (assertions); deltas not computed.
  void SetLines(const std::vector<TGraphLineSpec>& lines);
  void ComputeLineDelta(TGraphLine* line);
  void ComputeAllLineDeltas();
  TGraphWNum GetLineWindings(std::uint32_t id) const;
  // Stores the pair and sets the weight to Left - Right.
  void SetLineWindings(std::uint32_t id, const TGraphWNum& windings);
  void RemoveLine(std::uint32_t id);

  std::uint32_t PointCount() const { return _pointCount; }
  std::uint32_t LineCount() const { return _lineCount; }

 private:
  void ReleasePoint(TGraphPt* p);
  void ReleaseLine(TGraphLine* l);
  std::uint32_t RegisterPoint(TGraphPt* p);
  std::uint32_t RegisterLine(TGraphLine* l);

  TGraphFractStore _fractionStore;
  TGraphPointerStack _freeFractions;
  std::uint32_t _pointCount = 0;
  TGraphPointStore _pointStore;
  std::vector<TGraphPt*> _pointIndex;
  TGraphIdStack _freePointIds;
  TGraphPointerStack _freePoints;
  bool _pointTreeOn = false;
  std::unique_ptr<TPointerRBTree> _pointTree;  // points with a fractional coordinate
  // Integer points by coordinates, as the line slots below.
  std::vector<std::uint32_t> _pointSlots;
  std::size_t _pointSlotsUsed = 0;
  std::size_t PointHome(std::int64_t x, std::int64_t y) const;
  std::size_t FindPointSlot(std::int64_t x, std::int64_t y) const;
  void RehashPoints(std::size_t slotCount);
  std::uint32_t _lineCount = 0;
  TGraphLineStore _lineStore;
  std::vector<TGraphLine*> _lineIndex;
  TGraphIdStack _freeLineIds;
  TGraphPointerStack _freeLines;
  bool _lineTreeOn = false;
  // The line tree: line ids by end point ids, open addressing with linear
  // probing (kGraphUnregisteredId marks a free slot), at most half full.
  std::vector<std::uint32_t> _lineSlots;
  std::size_t _lineSlotsUsed = 0;
  std::size_t LineHome(std::uint32_t p0, std::uint32_t p1) const;
  // The slot of the line from p0 to p1, or the free slot where it would go.
  std::size_t FindLineSlot(std::uint32_t p0, std::uint32_t p1) const;
  void RehashLines(std::size_t slotCount);
  void EraseLineSlot(std::size_t slot);
  TGraphTriaStore _triaStore;
};
