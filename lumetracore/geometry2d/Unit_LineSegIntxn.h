// TLineSegIntxn: finds every point where two lines of a contour graph cross
// or touch, exactly, with a Bentley-Ottmann sweep over the points in
// ascending (x, y) order, and splits the lines there. Collinear overlapping
// lines travel as one bundle and are split at each other's end points, so
// their common pieces merge into single lines of summed weight. Crossings
// off the grid become mixed-fraction points (not reduced).
// With windings requested every piece gets the pair (left, right) of the
// regions beside it, counting every edge crossed from below with its weight:
// counter-clockwise outer contours have winding 1 inside.
// Boundary mode (the constructor with thresholds A < B): windings are
// computed and ApplyIntersections leaves in the graph only the pieces whose
// windings straddle the thresholds (GraphWindingsStraddle), with the lines
// and windings the full split gives them and their ids in the same order
// (renumbered from 0); crossing points become graph points only where such
// a piece, or a piece of a collinear bundle, ends. The other pieces are
// counted, never stored, so memory grows with the input and the result, not
// with the crossings.
// Input: graph not owned; every point integer and every line delta valid
//   (TGraphContainer::ComputeAllLineDeltas), point tree off, line tree on
//   (boundary mode: any; it is dropped). The graph must not change between
//   the sweep and ApplyIntersections.
// Use: Create (sweeps at once when graph is given), ApplyIntersections, free.
// Memory: the event and sweep trees are freed as the sweep ends, before
//   ApplyIntersections adds the pieces to the graph; processed events leave
//   the event tree at once.
// Cost: O((n + k) log n) for n lines and k crossings.
// Thread safety: none; one object serves one graph once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Unit_ElementStore.h"
#include "Unit_GraphContainer.h"
#include "Unit_LineSegIntxnSweepTree.h"
#include "Unit_Object.h"
#include "Unit_PointerRBTree.h"

class TEventStoreLSI : public TElementStore<TEventLSI> {
 public:
  TEventStoreLSI() : TElementStore(131072, 512) {}
};

class TEventLinkStoreLSI : public TElementStore<TEventLinkLSI> {
 public:
  TEventLinkStoreLSI() : TElementStore(131072, 512) {}
};

class TLineSegIntxn : public TObject {
 public:
  TLineSegIntxn(TGraphContainer* graph, bool computeWindings);
  // Boundary mode for outsideMax < insideMin (assertion).
  TLineSegIntxn(TGraphContainer* graph, std::int32_t outsideMax, std::int32_t insideMin);
  ~TLineSegIntxn() override;
  TLineSegIntxn(const TLineSegIntxn&) = delete;
  TLineSegIntxn& operator=(const TLineSegIntxn&) = delete;

  // The sweep: records the split points and, when requested, the windings.
  void FindIntersections();
  // Splits the graph's lines at the recorded points; a piece whose line had
  // weight 0 is dropped, pieces on an existing line merge into it. Once only:
  // a second call does nothing.
  void ApplyIntersections();

 private:
  using TNode = TSweepTreeLSI::TNodePtr;

  void GatherLinesAtEvent();
  // Walks up or down from n while the bundles pass through the event, drops
  // the lines ending there and widens the through range by every kept node;
  // returns the first node beyond.
  TNode WalkThroughEvent(TNode n, bool up);
  bool PassesThroughEvent(TNode node) const;
  void RemoveEndingLines(TNode node);
  void HandleEvent();
  void AddSplit(TGraphLine* line);
  TGraphLine* Representative(TNode node) const;
  void TestCrossing(const TGraphLine* a, const TGraphLine* b);
  TGraphNumber CrossingCoordinate(std::int64_t base, std::int64_t delta, std::int64_t ta, std::int64_t den);
  void ReturnFraction(const TGraphNumber& n);
  void AssignWindings();
  void AddPiece(std::uint32_t from, std::uint32_t right, std::int32_t weight, std::int32_t tag,
                const TGraphWNum& windings);
  // Boundary mode: the point of the current event, made when missing.
  std::uint32_t CurrentPointId();
  // Boundary mode: the piece of line that runs right from its last split
  // ends at point end; recorded when it bounds or may merge.
  void EndPiece(const TGraphLine* line, std::uint32_t end);
  void KeepBoundaryPieces();

  // The piece of a line that runs right from its last split (boundary mode).
  struct TPiece {
    std::uint32_t Start;    // its left end's point id; kGraphUnregisteredId when not recorded
    std::uint32_t Ordinal;  // splits left of it
    TGraphWNum Windings;
    std::uint32_t LastRecord;  // index of the line's newest record, or kGraphUnregisteredId
  };
  // A recorded piece: it bounds the result or may merge (its line shares a
  // bundle), so that it may equal another piece.
  struct TPieceRecord {
    std::uint32_t Line;
    std::uint32_t Ordinal;
    std::uint32_t P0;  // left end (the smaller point)
    std::uint32_t P1;
    TGraphWNum Windings;
    std::uint32_t Previous;  // the line's record before it, or kGraphUnregisteredId
    bool MayMerge;
  };

  TGraphContainer* _graph;
  bool _computeWindings;
  bool _boundaryOnly = false;
  bool _applied = false;
  std::int32_t _outsideMax = 0;
  std::int32_t _insideMin = 1;
  std::vector<TPiece> _pieces;
  std::vector<std::uint8_t> _lineFlags;  // kBundled, kPieceMayMerge
  std::vector<TPieceRecord> _records;
  // Both trees serve the sweep only and are freed when it ends.
  std::optional<TPointerRBTree> _eventTree;
  std::optional<TSweepTreeLSI> _sweepTree;
  TEventStoreLSI _eventStore;
  std::vector<TEventLSI*> _freeEvents;
  TEventLinkStoreLSI _splitStore;
  std::vector<TEventLSI> _pointEvents;
  TEventLSI* _current = nullptr;
  bool _currentIsCrossing = false;  // lines start only at graph points
  std::int32_t _throughCount = 0;
  std::vector<TLineLinkLSI> _lineLinks;
  std::vector<TLineLinkLSI*> _startLists;
  std::vector<TEventLinkLSI*> _splitLists;
  TNode _top = nullptr;
  TNode _bottom = nullptr;
  TNode _upper = nullptr;
  TNode _lower = nullptr;
};
