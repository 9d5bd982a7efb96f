/*
 * Builds, copies and measures layers of contour points and hatches, and gives slice-file kinds
 * their stream locking and a lookup by class id. A contour or hatch group is a descriptor with a
 * start and a count into one flat store, so it can grow only at the end of that store. Filling
 * ends in AddContourPoint or AddHatch, and copies append to their target through the same calls.
 * The closedness test decides which contours the area and inside queries count. Readers take the
 * slice file's recursive lock around stream access, and a kind must be registered before its id
 * can be found.
 */
#include "Unit_QGS_SliceFile.h"

#include <cmath>
#include <numbers>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {

constexpr std::int32_t kBlock = 1024;
// Above this many segments a circle is taken for bad input.
constexpr double kMaxCircleSegments = 16777216.0;

float Distance(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

// Normalised when longer than 1e-4, else unchanged.
TGF2DPoint Normalized(TGF2DPoint v) {
  Point2DNormalize(v);
  return v;
}

}  // namespace

TQGS_Slice::TQGS_Slice()
    : _points(sizeof(TQGS_SlicePoint), kBlock),
      _hatches(sizeof(TQGS_SliceHatch), kBlock),
      _polylines(sizeof(TQGS_SlicePolyline), kBlock),
      _contours(kBlock),
      _hatchGroups(kBlock) {}

// The open group pointer refers to a record in the descriptor store, so it has to be dropped
// together with that store. Otherwise the next AddHatch would write to a cleared descriptor.
void TQGS_Slice::Clear() {
  _points.Clear();
  _hatches.Clear();
  _polylines.Clear();
  _contours.Clear();
  _hatchGroups.Clear();
  _openHatchGroup = nullptr;
}

TQGS_SlicePolyline* TQGS_Slice::GetContour(std::int32_t index) const {
  return static_cast<TQGS_SlicePolyline*>(_contours.GetItem(index));
}

// The index is checked against the contour's own count, because an index past its end could still
// hit a valid record of the next contour. The start refers to this layer's point store, so the
// descriptor must come from this layer.
TQGS_SlicePoint* TQGS_Slice::GetContourPoint(const TQGS_SlicePolyline* contour, std::int32_t index) const {
  LUM_ASSERT(contour != nullptr, "Unit_QGS_SliceFile");
  if (index < 0 || index >= contour->count) throw EGeneralException("invalid point index");
  return static_cast<TQGS_SlicePoint*>(_points.GetRecord(contour->start + index));
}

TQGS_SliceHatch* TQGS_Slice::GetHatch(std::int32_t index) const {
  return static_cast<TQGS_SliceHatch*>(_hatches.GetRecord(index));
}

// The list keeps the bare record pointer, which works only because records in the store do not
// move.
TQGS_SlicePolyline* TQGS_Slice::NewDescriptor(std::int32_t type, TFastPointerList& list) {
  auto* d = static_cast<TQGS_SlicePolyline*>(_polylines.NewRecord());
  *d = TQGS_SlicePolyline{type, PolylineTag, 0, 0};
  list.Add(d);
  return d;
}

TQGS_SlicePolyline* TQGS_Slice::AddContour() { return NewDescriptor(QGS_CONTOUR_TOLERANCECLOSED, _contours); }

TQGS_SlicePoint* TQGS_Slice::AddContourPoint(TQGS_SlicePolyline* contour, float x, float y) {
  LUM_ASSERT(contour != nullptr, "Unit_QGS_SliceFile");
  // The start is fixed by the first point, not by AddContour. Several contours may therefore be
  // created up front, as long as each is then filled without interruption.
  if (contour->count == 0) contour->start = _points.Count;
  // With start 10 and count 3 the next point must become record 13. If another contour has added a
  // point since, the store already holds 14 and the call is refused before anything is written.
  if (contour->start + contour->count != _points.Count)
    throw EGeneralException("tried to add slice point at an already finished contour");
  auto* p = static_cast<TQGS_SlicePoint*>(_points.NewRecord());
  ++contour->count;
  *p = TQGS_SlicePoint{x, y, PointTag};
  return p;
}

TQGS_SlicePoint* TQGS_Slice::AddPoint(TQGS_SlicePolyline* contour, float x, float y, const TQGS_Position* position) {
  // The coordinates are by-value parameters, so mapping them in place does not touch the caller's
  // data.
  if (position != nullptr) position->TransformXY(x, y);
  return AddContourPoint(contour, x, y);
}

TQGS_SliceHatch* TQGS_Slice::AddHatch(float x1, float y1, float x2, float y2, const TQGS_Position* position) {
  if (position != nullptr) {
    position->TransformXY(x1, y1);
    position->TransformXY(x2, y2);
  }
  // The group is created with the first hatch, so a layer without hatches has no group descriptor.
  if (_openHatchGroup == nullptr) _openHatchGroup = NewDescriptor(QGS_HATCHGROUP, _hatchGroups);
  TQGS_SlicePolyline* group = _openHatchGroup;
  if (group->count == 0) group->start = _hatches.Count;
  if (group->start + group->count != _hatches.Count)
    throw EGeneralException("tried to add slice point at an already finished hatch group");
  auto* h = static_cast<TQGS_SliceHatch*>(_hatches.NewRecord());
  ++group->count;
  *h = TQGS_SliceHatch{x1, y1, x2, y2, HatchTag};
  return h;
}

// The segment count comes from the unmapped radius, so a scaling in the position also scales the
// real segment length. Radius 1 with segment length 0.5 gives 12.57, rounded up to 13 segments and
// 14 points.
void TQGS_Slice::AddCircle(float centerX, float centerY, float radius, float segmentLength,
                           const TQGS_Position* position, bool clockwise) {
  LUM_ASSERT(segmentLength > 0.0f, "Unit_QGS_SliceFile");
  // The negated comparison also catches a radius that is not a number, which a plain "less than"
  // would let through.
  if (!(radius >= 0.01f)) return;
  const double segments = std::ceil(static_cast<double>(radius) * 2.0 * std::numbers::pi / segmentLength);
  // The limit is tested on the double, before the cast, since converting a value outside the
  // integer range is undefined. The negated form also rejects a result that is not a number.
  if (!(segments <= kMaxCircleSegments)) throw EGeneralException("invalid circle segment count");
  const std::int32_t n = std::max(4, static_cast<std::int32_t>(segments));
  TQGS_SlicePolyline* contour = AddContour();
  AddPoint(contour, centerX + radius, centerY, position);
  for (std::int32_t i = 1; i < n; ++i) {
    const float a = static_cast<float>(static_cast<double>(i) / n * 2.0 * std::numbers::pi);
    const float c = static_cast<float>(std::cos(static_cast<double>(a)));
    const float s = static_cast<float>(std::sin(static_cast<double>(a)));
    AddPoint(contour, centerX + radius * c, clockwise ? centerY - radius * s : centerY + radius * s, position);
  }
  // The start point is computed again by the same expression instead of from the angle 2 pi, so
  // first and last point match without any rounding gap from sine and cosine.
  AddPoint(contour, centerX + radius, centerY, position);
}

// The copy is created by AddContour, so it is of the tolerance-closed type whatever the type of
// the source. Reversal reads the points from n - 1 down to 0.
void TQGS_Slice::CopyContour(const TQGS_SlicePolyline* contour, TQGS_Slice* target, bool reversed) const {
  TQGS_SlicePolyline* copy = target->AddContour();
  const std::int32_t n = contour->count;
  for (std::int32_t i = 0; i < n; ++i) {
    const TQGS_SlicePoint* p = GetContourPoint(contour, reversed ? n - 1 - i : i);
    target->AddPoint(copy, p->x, p->y, nullptr);
  }
}

template <class Keep>
void TQGS_Slice::CopySelected(TQGS_Slice* target, bool reversed, Keep keep) const {
  // The count is taken once, before anything is appended. When the target is this layer, a live
  // count would make the loop chase its own copies.
  const std::int32_t count = GetContourCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const TQGS_SlicePolyline* c = GetContour(i);
    if (keep(c)) CopyContour(c, target, reversed);
  }
}

void TQGS_Slice::CopyTo(TQGS_Slice* target, bool reversed) const {
  LUM_ASSERT(target != nullptr, "Unit_QGS_SliceFile");
  // Reversal applies to contours only; hatches keep their order and direction. The count is fixed
  // here so that copying into the same layer ends.
  const std::int32_t hatches = GetHatchCount();
  CopyContoursTo(target, reversed);
  for (std::int32_t i = 0; i < hatches; ++i) {
    const TQGS_SliceHatch* h = GetHatch(i);
    target->AddHatch(h->x1, h->y1, h->x2, h->y2, nullptr);
  }
}

void TQGS_Slice::CopyContoursTo(TQGS_Slice* target, bool reversed) const {
  LUM_ASSERT(target != nullptr, "Unit_QGS_SliceFile");
  CopySelected(target, reversed, [](const TQGS_SlicePolyline*) { return true; });
}

// The condition is the exact opposite of the one in CopyClosedContoursTo. At equal tolerance each
// contour goes to one of the two, and empty contours land here.
void TQGS_Slice::CopyOpenContoursTo(TQGS_Slice* target, float tolerance) const {
  if (target == nullptr) return;
  CopySelected(target, false,
               [&](const TQGS_SlicePolyline* c) { return !IsContourClosed(c, tolerance) || c->count <= 2; });
}

void TQGS_Slice::CopyClosedContoursTo(TQGS_Slice* target, float tolerance) const {
  if (target == nullptr) return;
  CopySelected(target, false,
               [&](const TQGS_SlicePolyline* c) { return IsContourClosed(c, tolerance) && c->count > 2; });
}

void TQGS_Slice::CopyClosedContoursReversedTo(TQGS_Slice* target, float tolerance) const {
  if (target == nullptr) return;
  CopySelected(target, true,
               [&](const TQGS_SlicePolyline* c) { return IsContourClosed(c, tolerance) && c->count > 2; });
}

void TQGS_Slice::AddHatchesFrom(const TQGS_Slice* source) {
  LUM_ASSERT(source != nullptr, "Unit_QGS_SliceFile");
  const std::int32_t n = source->GetHatchCount();
  for (std::int32_t i = 0; i < n; ++i) {
    const TQGS_SliceHatch* h = source->GetHatch(i);
    AddHatch(h->x1, h->y1, h->x2, h->y2, nullptr);
  }
}

// A contour of m points yields m - 1 hatches. The source may be this layer, since adding hatches
// changes neither its contours nor its points.
void TQGS_Slice::AddContourEdgesAsHatches(const TQGS_Slice* source) {
  LUM_ASSERT(source != nullptr, "Unit_QGS_SliceFile");
  const std::int32_t contours = source->GetContourCount();
  for (std::int32_t c = 0; c < contours; ++c) {
    const TQGS_SlicePolyline* contour = source->GetContour(c);
    for (std::int32_t i = 1; i < contour->count; ++i) {
      const TQGS_SlicePoint* a = source->GetContourPoint(contour, i - 1);
      const TQGS_SlicePoint* b = source->GetContourPoint(contour, i);
      AddHatch(a->x, a->y, b->x, b->y, nullptr);
    }
  }
}

bool TQGS_Slice::IsContourClosed(const TQGS_SlicePolyline* contour, float tolerance) const {
  LUM_ASSERT(contour != nullptr, "Unit_QGS_SliceFile");
  switch (contour->type) {
    case QGS_CONTOUR_TOLERANCECLOSED: {
      if (contour->count == 0) return false;
      const TQGS_SlicePoint* first = GetContourPoint(contour, 0);
      const TQGS_SlicePoint* last = GetContourPoint(contour, contour->count - 1);
      // The comparison is strict, so a tolerance of 0 rejects even identical end points. A single
      // point counts as closed at any positive tolerance.
      return Distance(first->x, first->y, last->x, last->y) < tolerance;
    }
    case QGS_CONTOUR_CLOSED:
      return contour->count > 0;
    case QGS_CONTOUR_OPEN:
      return false;
    default:
      throw EGeneralException("invalid contour type");
  }
}

// The direction follows from the order in which the leftmost, topmost and rightmost points occur:
// left, top, right in cyclic order is clockwise. For (0,0), (0,1), (1,1), (1,0), (0,0) they are
// points 0, 1 and 2, so the result is true. Among equal extremes the first one counts.
bool TQGS_Slice::IsContourClockwise(const TQGS_SlicePolyline* contour) const {
  LUM_ASSERT(contour != nullptr, "Unit_QGS_SliceFile");
  const std::int32_t n = contour->count;
  if (n == 0) return false;
  const auto P = [&](std::int32_t i) {
    const TQGS_SlicePoint* p = GetContourPoint(contour, i);
    return TGF2DPoint{p->x, p->y};
  };
  std::int32_t left = 0, right = 0, top = 0;
  TGF2DPoint l = P(0), r = l, t = l;
  double angleSum = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    const TGF2DPoint p = P(i);
    if (p[0] < l[0]) l = p, left = i;
    if (p[0] > r[0]) r = p, right = i;
    if (p[1] > t[1]) t = p, top = i;
    // The contour repeats its first point at the end.
    const TGF2DPoint in = Normalized(Point2DSub(p, P(i == 0 ? n - 2 : i - 1)));
    // The neighbours skip the repeated point, as it would give an edge of zero length. The seam
    // corner is visited twice, but on a simple outline this adds a turn below pi to a total of 2
    // pi either way, so the sign holds.
    const TGF2DPoint out = Normalized(Point2DSub(P(i == n - 1 ? 1 : i + 1), p));
    const double angle = SafeArcCos(static_cast<double>(Point2DDot(in, out)));
    angleSum += in[0] * out[1] - in[1] * out[0] < 0.0f ? -angle : angle;
  }
  // In (0,1), (1,0), (0,0), (0,1) point 0 is both leftmost and topmost, so the order says nothing
  // and the sum of turns decides; right turns count as negative.
  if (left == top || top == right || left == right) return angleSum < 0.0;
  if (left < right) return left < top && top < right;
  // Here the order wraps past the end of the list. With left 3 and right 1, top 0 is clockwise and
  // top 2 is not.
  return left < top || top < right;
}

bool TQGS_Slice::IsPointInside(float x, float y) const {
  float sum = 0.0f;
  const std::int32_t contours = GetContourCount();
  for (std::int32_t c = 0; c < contours; ++c) {
    const TQGS_SlicePolyline* contour = GetContour(c);
    if (!IsContourClosed(contour, 0.01f)) continue;
    for (std::int32_t i = 0; i + 1 < contour->count; ++i) {
      const TQGS_SlicePoint* a = GetContourPoint(contour, i);
      const TQGS_SlicePoint* b = GetContourPoint(contour, i + 1);
      double angle = std::atan2(static_cast<double>(b->y - y), static_cast<double>(b->x - x)) -
                     std::atan2(static_cast<double>(a->y - y), static_cast<double>(a->x - x));
      // Brings the difference back to the short way round. An edge seen from 170 to -170 degrees
      // gives -340, which becomes 20.
      if (angle > std::numbers::pi)
        angle -= 2.0 * std::numbers::pi;
      else if (angle < -std::numbers::pi)
        angle += 2.0 * std::numbers::pi;
      sum += static_cast<float>(angle);
    }
  }
  // One turn sums to about 6.28 and none to about 0, so 1 leaves wide room for rounding. A hole
  // wound against its outer contour cancels it, which makes points in the hole count as outside.
  return std::fabs(sum) > 1.0f;
}

float TQGS_Slice::GetContourArea(const TQGS_SlicePolyline* contour) const {
  LUM_ASSERT(contour != nullptr, "Unit_QGS_SliceFile");
  if (contour->count <= 1 || !IsContourClosed(contour, 0.01f)) return 0.0f;
  float area = 0.0f;
  for (std::int32_t i = 1; i < contour->count; ++i) {
    const TQGS_SlicePoint* a = GetContourPoint(contour, i - 1);
    const TQGS_SlicePoint* b = GetContourPoint(contour, i);
    // Trapezoid between the edge and the x axis, positive when the edge runs towards smaller x. In
    // the counter-clockwise unit square only the top edge contributes: (1 + 1) * (1 - 0) * 0.5 =
    // 1.
    area += (b->y + a->y) * (a->x - b->x) * 0.5f;
  }
  return area;
}

// Areas are signed, so clockwise holes are subtracted from counter-clockwise outlines.
float TQGS_Slice::GetTotalArea() const {
  float total = 0.0f;
  for (std::int32_t c = 0; c < GetContourCount(); ++c) total += GetContourArea(GetContour(c));
  return total;
}

float TQGS_Slice::GetContourLength(const TQGS_SlicePolyline* contour) const {
  LUM_ASSERT(contour != nullptr, "Unit_QGS_SliceFile");
  float length = 0.0f;
  for (std::int32_t i = 1; i < contour->count; ++i) {
    const TQGS_SlicePoint* a = GetContourPoint(contour, i - 1);
    const TQGS_SlicePoint* b = GetContourPoint(contour, i);
    length += Distance(a->x, a->y, b->x, b->y);
  }
  return length;
}

float TQGS_Slice::GetTotalContourLength() const {
  float total = 0.0f;
  for (std::int32_t c = 0; c < GetContourCount(); ++c) total += GetContourLength(GetContour(c));
  return total;
}

float TQGS_Slice::GetTotalHatchLength() const {
  float total = 0.0f;
  for (std::int32_t i = 0; i < GetHatchCount(); ++i) {
    const TQGS_SliceHatch* h = GetHatch(i);
    total += Distance(h->x1, h->y1, h->x2, h->y2);
  }
  return total;
}

namespace {

void AddMapped(TMOutbox& box, float x, float y, const TQGS_Position* position) {
  if (position != nullptr) position->TransformXY(x, y);
  box.AddPoint(x, y, 0.0f);
}

}  // namespace

void TQGS_Slice::GetContourOutbox(TOutbox& box, const TQGS_SlicePolyline* contour,
                                  const TQGS_Position* position) const {
  LUM_ASSERT(contour != nullptr, "Unit_QGS_SliceFile");
  TMOutbox grown;
  for (std::int32_t i = 0; i < contour->count; ++i) {
    const TQGS_SlicePoint* p = GetContourPoint(contour, i);
    AddMapped(grown, p->x, p->y, position);
  }
  grown.GetOutbox(box);
}

// Each point is mapped before the box grows, which gives a tight box under rotation; mapping the
// corners of a finished box could give a larger one.
void TQGS_Slice::GetOutbox(TOutbox& box, const TQGS_Position* position) const {
  TMOutbox grown;
  for (std::int32_t i = 0; i < _points.Count; ++i) {
    const auto* p = static_cast<const TQGS_SlicePoint*>(_points.GetRecord(i));
    AddMapped(grown, p->x, p->y, position);
  }
  for (std::int32_t i = 0; i < GetHatchCount(); ++i) {
    const TQGS_SliceHatch* h = GetHatch(i);
    AddMapped(grown, h->x1, h->y1, position);
    AddMapped(grown, h->x2, h->y2, position);
  }
  grown.GetOutbox(box);
}

std::int32_t TQGS_Slice::CollectLineIntersections(const TVector3f& origin, const TVector3f& direction,
                                                  TGenericRecordBuffer& points) const {
  // Results are written through a cast to TVector3f, so a buffer with another record size would be
  // corrupted.
  LUM_ASSERT(points.RecordSize == static_cast<std::int32_t>(sizeof(TVector3f)), "Unit_QGS_SliceFile");
  const TVector3f l1{origin[0], origin[1], 0.0f};
  const TVector3f l2{origin[0] + direction[0], origin[1] + direction[1], 0.0f};
  for (std::int32_t c = 0; c < GetContourCount(); ++c) {
    const TQGS_SlicePolyline* contour = GetContour(c);
    for (std::int32_t i = 0; i < contour->count; ++i) {
      const TQGS_SlicePoint* a = GetContourPoint(contour, i);
      // The modulo adds the edge from the last point back to the first. Edges are tested one by
      // one, so a line through a shared corner may be recorded for both of its edges.
      const TQGS_SlicePoint* b = GetContourPoint(contour, (i + 1) % contour->count);
      TVector3f onLine, onSegment;
      const double d = SegmentLineDistance3f({a->x, a->y, 0.0f}, {b->x, b->y, 0.0f}, l1, l2, onLine, onSegment);
      if (d < 1e-4) *static_cast<TVector3f*>(points.NewRecord()) = onLine;
    }
  }
  return points.Count;
}

// ---------------------------------------------------------------------------
// Slice file

TQGS_SliceFile::TQGS_SliceFile(TStream* stream, bool ownsStream, void*, ISliceManagerLookup*)
    : _stream(stream), _ownsStream(ownsStream) {
  if (_stream != nullptr) _streamSize = _stream->Size();
}

// A kind's own destructor runs before this one, so it can still use the stream.
TQGS_SliceFile::~TQGS_SliceFile() {
  if (_ownsStream) delete _stream;
}

bool TQGS_SliceFile::IsLayerEmpty(std::int32_t index) { return index < 0 || index >= GetLayerCount(); }

float TQGS_SliceFile::GetLayerHeight() {
  const std::int32_t n = GetLayerCount();
  if (n < 2) return 0.01f;
  // There is one gap fewer than there are layers: 5 layers from 0.05 to 0.25 give 0.2 / 4 = 0.05.
  return (GetLayerZ(n - 1) - GetLayerZ(0)) / static_cast<float>(n - 1);
}

TStream* TQGS_SliceFile::LockStream() {
  // The check precedes the lock because a throw here also aborts the constructor of
  // TQGS_SliceStreamLock, whose destructor would then never release it.
  if (_stream == nullptr) throw EGeneralException("slice stream not assigned!");
  Lock();
  return _stream;
}

void TQGS_SliceFile::UnlockStream() { Unlock(); }

void TQGS_SliceFile::Lock() {
  _lock.lock();
  _owner.store(std::this_thread::get_id());
  ++_depth;
}

void TQGS_SliceFile::Unlock() {
  // The owner is atomic because a thread without the lock may read it here. The depth is read only
  // after the owner matches, so it can stay a plain integer.
  LUM_ASSERT(_owner.load() == std::this_thread::get_id() && _depth > 0, "Unit_QGS_SliceFile");
  // The owner is cleared while the mutex is still held. After the unlock, another thread could
  // already have stored its id, and clearing would erase it.
  if (--_depth == 0) _owner.store(std::thread::id());
  _lock.unlock();
}

// ---------------------------------------------------------------------------
// Registry

TQGS_SliceFileClassEntry::TQGS_SliceFileClassEntry(const TQGS_SliceFileClass* sliceFileClass)
    : SliceFileClass(sliceFileClass) {
  LUM_ASSERT(sliceFileClass != nullptr, "Unit_QGS_SliceFile");
}

void TQGS_SliceFileClassRegistrator::RegisterClass(const TQGS_SliceFileClass* sliceFileClass) {
  LUM_ASSERT(sliceFileClass != nullptr, "Unit_QGS_SliceFile");
  const std::int32_t id = sliceFileClass->ClassID();
  if (FindClass(id) != nullptr)
    throw EGeneralException("slice class " + std::to_string(id) + " already registered!");
  // Entries are held by pointer, so those handed out earlier stay valid when the vector grows. The
  // class description itself is not copied and must outlive the registry.
  _entries.push_back(std::make_unique<TQGS_SliceFileClassEntry>(sliceFileClass));
}

// Scans the whole list, so the last match would win; RegisterClass keeps ids unique, which leaves
// at most one.
TQGS_SliceFileClassEntry* TQGS_SliceFileClassRegistrator::FindClass(std::int32_t classID) const {
  TQGS_SliceFileClassEntry* found = nullptr;
  for (const auto& e : _entries)
    if (e->SliceFileClass->ClassID() == classID) found = e.get();
  return found;
}

TQGS_SliceFileClassEntry* TQGS_SliceFileClassRegistrator::GetEntry(std::int32_t index) const {
  if (index < 0 || index >= GetCount()) throw EGeneralException("invalid array index");
  return _entries[static_cast<std::size_t>(index)].get();
}

TQGS_SliceFileClassRegistrator* SliceFileRegistry() {
  static TQGS_SliceFileClassRegistrator registry;
  return &registry;
}
