// Exact sweep-line segment intersection: predicates and crossings.
#include "Unit_NULineSegmentIntersection.h"

#include <cmath>

namespace {
constexpr const char* kUnit = "Unit_NULineSegmentIntersection";
}

TNULineSegmentIntersection::TNULineSegmentIntersection(TNumberUniverse64& universe) : fUniverse(universe) {
  for (TNumberUniverseQ* q : {&fDAx, &fDAy, &fDBx, &fDBy, &fDen, &fS0, &fS1, &fNum, &fT, &fM1, &fM2, &fX, &fY})
    fUniverse.InitQ(*q);
}

TNULineSegmentIntersection::~TNULineSegmentIntersection() {
  // Runs while the scratch rationals and the derived ReleaseEventCoords still exist; the base
  // destructor could no longer reach this class's override.
  TNULineSegmentIntersection::Reset();
  for (TNumberUniverseQ* q : {&fDAx, &fDAy, &fDBx, &fDBy, &fDen, &fS0, &fS1, &fNum, &fT, &fM1, &fM2, &fX, &fY})
    fUniverse.ReleaseQ(*q);
}

void TNULineSegmentIntersection::Reset() {
  // Crossings found but never applied still own their number words.
  for (TNULSIEventListNode* n = NewEvents(); n != nullptr; n = n->Next) ReleaseEventCoords(n->Event);
  // Must follow the loop: the base clears the list of new events and releases the heaps holding
  // them. After ApplyIntersections that list is already empty, so words handed to the graph are
  // not released here.
  TLineSegmentIntersectionImpl::Reset();
}

// Needed wherever a crossing's words find no new owner: the queue refuses the event, the graph
// already has an equal point, or a reset drops it.
void TNULineSegmentIntersection::ReleaseEventCoords(TNULSIEvent* e) {
  fUniverse.ReleaseQ(e->X.exact);
  fUniverse.ReleaseQ(e->Y.exact);
}

std::int32_t TNULineSegmentIntersection::IntersectionPointTag(std::int32_t, std::int32_t) { return -1; }

std::int32_t TNULineSegmentIntersection::CompareCoord(const TNUCoordType& a, const TNUCoordType& b) {
  return CompareNUCoord(fUniverse, a, b);
}

std::int32_t TNULineSegmentIntersection::PointLineSide(const TNUCoordType& x, const TNUCoordType& y,
                                                       std::int32_t line) {
  const TNUGraphLineData* d = LineData(line);
  const TNUGraphPoint& p1 = *d->PMin;
  const TNUGraphPoint& p2 = *d->PMax;
  // Cross product of the line's direction with the vector from PMin to the point, positive above
  // the line. For the line (0,0) to (4,0), the point (1,2) gives 4 * 2 - 0 * 1 = 8 and is decided
  // here, while (1,0.25) gives 1 and goes on to the rationals.
  const double side = (p2.X.approx - p1.X.approx) * (y.approx - p1.Y.approx) -
                      (p2.Y.approx - p1.Y.approx) * (x.approx - p1.X.approx);
  if (std::fabs(side) > 2.0) return side > 0 ? 1 : -1;
  // An end point lies on its line by definition, which saves the exact products.
  if (ComparePointCoords(x, y, p1.X, p1.Y) == 0 || ComparePointCoords(x, y, p2.X, p2.Y) == 0) return 0;
  // Overwrites fM1, fM2, fX and fY, so a caller must not hold values in them across a side test.
  // TestIntersection makes its side tests before it fills any scratch value.
  fUniverse.SubQ(fM1, p2.X.exact, p1.X.exact);
  fUniverse.SubQ(fM2, y.exact, p1.Y.exact);
  fUniverse.MulQ(fX, fM1, fM2);
  fUniverse.SubQ(fM1, p2.Y.exact, p1.Y.exact);
  fUniverse.SubQ(fM2, x.exact, p1.X.exact);
  fUniverse.MulQ(fY, fM1, fM2);
  return fUniverse.CompareQ(fX, fY);
}

void TNULineSegmentIntersection::SubReduced(TNumberUniverseQ& r, const TNumberUniverseQ& a,
                                            const TNumberUniverseQ& b) {
  fUniverse.SubQ(r, a, b);
  fUniverse.ReduceQ(r);
}

// r = a * b - c * d, reduced.
void TNULineSegmentIntersection::CrossReduced(TNumberUniverseQ& r, const TNumberUniverseQ& a,
                                              const TNumberUniverseQ& b, const TNumberUniverseQ& c,
                                              const TNumberUniverseQ& d) {
  // c and d must not be fM1, which this product overwrites before they are read.
  fUniverse.MulQ(fM1, a, b);
  fUniverse.MulQ(fM2, c, d);
  SubReduced(r, fM1, fM2);
}

bool TNULineSegmentIntersection::InOpenUnitInterval(const TNumberUniverseQ& n, const TNumberUniverseQ& d) {
  // A zero numerator means the crossing is at a line's start, and differing signs mean it lies
  // before it. With equal signs only magnitudes matter: -16 over -32 compares 16 < 32 and is
  // accepted, while n equal to d, the line's end, is refused.
  const int sn = fUniverse.SignQ(n);
  if (sn == 0 || sn != fUniverse.SignQ(d)) return false;
  // Compare the magnitudes through sign-free views of the same words.
  TNumberUniverseQ an = n, ad = d;
  an.sign = 1;
  ad.sign = 1;
  return fUniverse.CompareQ(an, ad) < 0;
}

void TNULineSegmentIntersection::TestIntersection(TStatusNode a, TStatusNode b) {
  TNULSIEvent* event = CurrentEvent();
  LUM_ASSERT(event != nullptr && a != nullptr && b != nullptr, kUnit);
  const std::int32_t lineA = EntryLine(a), lineB = EntryLine(b);
  TNUGraphContainer* graph = Graph();
  for (std::int32_t l : {lineA, lineB})
    LUM_ASSERT(l >= 0 && l < graph->LineCount() && (graph->GetLineFlags(l) & kGraphSlotInUse) != 0, kUnit);
  const TNUGraphLineData* da = LineData(lineA);
  const TNUGraphLineData* db = LineData(lineB);
  const TNUGraphPoint& a0 = *da->PMin;
  const TNUGraphPoint& b0 = *db->PMin;

  // A proper crossing needs the ends of each line strictly on both sides of
  // the other; the filtered side tests reject most pairs without rational
  // arithmetic and never reject a crossing the exact steps below accept.
  if (PointLineSide(b0.X, b0.Y, lineA) * PointLineSide(db->PMax->X, db->PMax->Y, lineA) >= 0) return;
  if (PointLineSide(a0.X, a0.Y, lineB) * PointLineSide(da->PMax->X, da->PMax->Y, lineB) >= 0) return;

  SubReduced(fDAx, da->PMax->X.exact, a0.X.exact);
  SubReduced(fDAy, da->PMax->Y.exact, a0.Y.exact);
  SubReduced(fDBx, db->PMax->X.exact, b0.X.exact);
  SubReduced(fDBy, db->PMax->Y.exact, b0.Y.exact);
  // Example: A from (0,0) to (4,4) and B from (0,4) to (4,0) give 4 * -4 - 4 * 4 = -32. With fS0 =
  // 0 and fS1 = -4, both numerators below are -16, so both parameters are 1/2 and the crossing is
  // (2,2).
  CrossReduced(fDen, fDAx, fDBy, fDAy, fDBx);
  if (fUniverse.SignQ(fDen) == 0) return;  // parallel or collinear

  SubReduced(fS0, a0.X.exact, b0.X.exact);
  SubReduced(fS1, a0.Y.exact, b0.Y.exact);
  CrossReduced(fNum, fS1, fDAx, fS0, fDAy);  // parameter on B times D
  if (!InOpenUnitInterval(fNum, fDen)) return;
  // This test comes second because fNum must hold A's numerator afterwards: the point is computed
  // from a0 along A's direction.
  CrossReduced(fNum, fS1, fDBx, fS0, fDBy);  // parameter on A times D
  if (!InOpenUnitInterval(fNum, fDen)) return;

  fUniverse.DivQ(fT, fNum, fDen);
  fUniverse.MulQ(fM1, fT, fDAx);
  fUniverse.AddQ(fX, a0.X.exact, fM1);
  fUniverse.MulQ(fM2, fT, fDAy);
  fUniverse.AddQ(fY, a0.Y.exact, fM2);
  // Only points after the current event in (x, y) order may enter the queue. Earlier events have
  // already been extracted, so an older point would send the sweep backwards.
  std::int32_t after = fUniverse.CompareQ(fX, event->X.exact);
  if (after == 0) after = fUniverse.CompareQ(fY, event->Y.exact);
  if (after <= 0) return;
  fUniverse.ReduceQ(fX);
  fUniverse.ReduceQ(fY);

  TNULSIEvent* e = NewEvent();
  e->PointIndex = -1;
  e->X.exact = fX;  // the event takes the words of the scratch values
  e->Y.exact = fY;
  // Gives the scratch values fresh state; otherwise the next computation or the destructor would
  // touch words the event now owns.
  fUniverse.InitQ(fX);
  fUniverse.InitQ(fY);
  // The approximations must be set before the event is offered, because the queue's comparison
  // reads them first.
  e->X.approx = fUniverse.QToDouble(e->X.exact);
  e->Y.approx = fUniverse.QToDouble(e->Y.exact);
  e->Tag = IntersectionPointTag(lineA, lineB);
  // Refused when an event already sits at this point, for example when a third line passes through
  // the same crossing. The words go back before the record that refers to them is freed.
  if (!OfferCrossing(e)) {
    ReleaseEventCoords(e);
    FreeEvent(e);
  }
}
