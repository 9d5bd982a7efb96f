// The slice data model: one layer of contours and hatches (TQGS_Slice), the
// abstract layered slice store (TQGS_SliceFile) and the process-wide registry
// of slice-file kinds by class id.
//
// TQGS_Slice: append-only stores of points, hatches and descriptors in
// blocks of 1024 records that never move (a returned record pointer stays
// valid until Clear or destruction). A contour grows only while its points
// are the newest of the layer ("tried to add slice point at an already
// finished contour"); the single hatch group of a layer likewise ("tried to
// add slice point at an already finished hatch group"). A failing call
// changes nothing. Contour types: 1 closed when first and last point lie
// closer than a tolerance, 2 always closed, 3 always open, 4 hatch group.
// Coordinates are singles in the producer's unit; geometry is single
// precision except where a function says double. Null contours, targets and
// sources and a SegmentLength <= 0 are assertion failures.
//
// TQGS_SliceFile: layers 0..count-1, each with a height, handed out by
// filling a caller's layer. Units start at 0.001. A kind that reads the
// shared stream does so between LockStream and UnlockStream (a re-entrant
// lock per slice file; use TQGS_SliceStreamLock), so several threads may load
// layers of one slice file at once. The base frees the stream only when it
// owns it. A kind is described by a TQGS_SliceFileClass (its id and its
// constructor) and listed in SliceFileRegistry(); the library registers its
// kinds by explicit calls at start-up ("slice class %d already registered!"
// refuses a second class with a known id and keeps the first).
//
// Thread safety: a layer is used by one thread at a time; LoadLayer of the
// file-backed kinds is safe from several threads; the registry is written
// only at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Unit_FastPointerList.h"
#include "Unit_GenericRecordBuffer.h"
#include "Unit_Matrix.h"
#include "Unit_Object.h"
#include "Unit_Progress.h"
#include "Unit_QGS_Position.h"
#include "Unit_Stream.h"

struct TQGS_SlicePoint {
  float x;
  float y;
  std::int32_t tag;
};

struct TQGS_SliceHatch {
  float x1;
  float y1;
  float x2;
  float y2;
  std::int32_t tag;
};

// A contour or the hatch group: its elements are Count consecutive records
// from Start of the point (or hatch) store.
struct TQGS_SlicePolyline {
  std::int32_t type;
  std::int32_t tag;
  std::int32_t count;
  std::int32_t start;
};

constexpr std::int32_t QGS_CONTOUR_TOLERANCECLOSED = 1;
constexpr std::int32_t QGS_CONTOUR_CLOSED = 2;
constexpr std::int32_t QGS_CONTOUR_OPEN = 3;
constexpr std::int32_t QGS_HATCHGROUP = 4;

class TQGS_Slice : public TObject {
 public:
  TQGS_Slice();

  // Empties every store; the next hatch starts a new group; tags stay.
  void Clear();

  std::int32_t GetPointCount() const { return _points.Count; }
  std::int32_t GetContourCount() const { return _contours.Count(); }
  // "invalid array index" outside 0..count-1.
  TQGS_SlicePolyline* GetContour(std::int32_t index) const;
  // "invalid point index" outside 0..contour count-1.
  TQGS_SlicePoint* GetContourPoint(const TQGS_SlicePolyline* contour, std::int32_t index) const;
  std::int32_t GetHatchCount() const { return _hatches.Count; }
  // Null outside 0..count-1.
  TQGS_SliceHatch* GetHatch(std::int32_t index) const;

  TQGS_SlicePolyline* AddContour();
  TQGS_SlicePoint* AddContourPoint(TQGS_SlicePolyline* contour, float x, float y);
  // (X, Y) mapped through Position when given.
  TQGS_SlicePoint* AddPoint(TQGS_SlicePolyline* contour, float x, float y, const TQGS_Position* position);
  TQGS_SliceHatch* AddHatch(float x1, float y1, float x2, float y2, const TQGS_Position* position);
  // A closed contour of n + 1 points (first = last), n = ceil(2 pi r / s) and
  // at least 4; a radius below 0.01 (or not a number) adds nothing. A count
  // above 2^24 segments raises "invalid circle segment count".
  void AddCircle(float centerX, float centerY, float radius, float segmentLength, const TQGS_Position* position,
                 bool clockwise);

  // Copies take the target's tags. Copying a layer into itself copies what
  // it held when the call began.
  void CopyTo(TQGS_Slice* target, bool reversed) const;
  void CopyContoursTo(TQGS_Slice* target, bool reversed) const;
  // Null Target: nothing happens. Open means not closed at Tolerance or at
  // most 2 points.
  void CopyOpenContoursTo(TQGS_Slice* target, float tolerance) const;
  void CopyClosedContoursTo(TQGS_Slice* target, float tolerance) const;
  void CopyClosedContoursReversedTo(TQGS_Slice* target, float tolerance) const;
  void AddHatchesFrom(const TQGS_Slice* source);
  // Edges (i-1, i) of every contour of Source; no closing edge.
  void AddContourEdgesAsHatches(const TQGS_Slice* source);

  // "invalid contour type" for a hatch group (or a type outside 1..4).
  bool IsContourClosed(const TQGS_SlicePolyline* contour, float tolerance) const;
  // y up; "invalid point index" for a one-point contour.
  bool IsContourClockwise(const TQGS_SlicePolyline* contour) const;
  // Winding angle sum over contours closed at 0.01 exceeds 1 radian.
  bool IsPointInside(float x, float y) const;
  // Signed, counter-clockwise positive; 0 unless closed at 0.01 with > 1 point.
  float GetContourArea(const TQGS_SlicePolyline* contour) const;
  float GetTotalArea() const;
  float GetContourLength(const TQGS_SlicePolyline* contour) const;
  float GetTotalContourLength() const;
  float GetTotalHatchLength() const;
  // z = 0; all corners zero without points.
  void GetContourOutbox(TOutbox& box, const TQGS_SlicePolyline* contour, const TQGS_Position* position) const;
  void GetOutbox(TOutbox& box, const TQGS_Position* position) const;
  // Appends to Points (records of TVector3f) where the line through Origin
  // along Direction (z ignored) meets a contour edge, the closing edge from
  // the last point to the first included; returns Points' count.
  std::int32_t CollectLineIntersections(const TVector3f& origin, const TVector3f& direction,
                                        TGenericRecordBuffer& points) const;

  std::int32_t PointTag = 0;
  std::int32_t HatchTag = 0;
  std::int32_t PolylineTag = 0;

 private:
  TQGS_SlicePolyline* NewDescriptor(std::int32_t type, TFastPointerList& list);
  void CopyContour(const TQGS_SlicePolyline* contour, TQGS_Slice* target, bool reversed) const;
  template <class Keep>
  void CopySelected(TQGS_Slice* target, bool reversed, Keep keep) const;

  TGenericRecordBuffer _points;
  TGenericRecordBuffer _hatches;
  TGenericRecordBuffer _polylines;
  mutable TFastPointerList _contours;
  mutable TFastPointerList _hatchGroups;
  TQGS_SlicePolyline* _openHatchGroup = nullptr;
};

class TQGS_SliceManagerEntry;

// How kinds that refer to other slice files find them by UUID text.
class ISliceManagerLookup {
 public:
  virtual TQGS_SliceManagerEntry* FindEntry(const std::string& uuidText) = 0;

 protected:
  ~ISliceManagerLookup() = default;
};

class TQGS_SliceFile : public TObject {
 public:
  // Keeps Stream (its size taken when not null) and OwnsStream; Reserved and
  // Lookup serve the kinds only. A kind's constructor calls this first.
  TQGS_SliceFile(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup);
  ~TQGS_SliceFile() override;
  TQGS_SliceFile(const TQGS_SliceFile&) = delete;
  TQGS_SliceFile& operator=(const TQGS_SliceFile&) = delete;

  virtual std::int32_t GetLayerCount() = 0;
  virtual void GetOutbox(TOutbox& box) = 0;
  // Appends layer Index to Layer (not cleared first), mapped through Position.
  virtual void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute, const TQGS_Position* position,
                         TProgressHandler* progress) = 0;
  virtual float GetLayerZ(std::int32_t index) = 0;
  virtual std::int32_t GetClassID() const = 0;
  virtual bool IsComputed() { return false; }
  // Base: true exactly outside 0..count-1.
  virtual bool IsLayerEmpty(std::int32_t index);
  // Mean layer distance; 0.01 below two layers.
  virtual float GetLayerHeight();

  // "slice stream not assigned!" without a stream (nothing locked).
  TStream* LockStream();
  // Releasing a lock the calling thread does not hold is an assertion failure.
  void UnlockStream();
  void Lock();
  void Unlock();

  TStream* Stream() const { return _stream; }
  std::int64_t StreamSize() const { return _streamSize; }
  bool OwnsStream() const { return _ownsStream; }
  float Units = 0.001f;

 private:
  TStream* _stream;
  std::int64_t _streamSize = 0;
  bool _ownsStream;
  std::recursive_mutex _lock;
  std::atomic<std::thread::id> _owner{};
  std::int32_t _depth = 0;  // written by the holder only
};

// Holds a slice file's stream lock for one scope.
class TQGS_SliceStreamLock {
 public:
  explicit TQGS_SliceStreamLock(TQGS_SliceFile& file) : Stream(file.LockStream()), _file(file) {}
  ~TQGS_SliceStreamLock() { _file.UnlockStream(); }
  TQGS_SliceStreamLock(const TQGS_SliceStreamLock&) = delete;
  TQGS_SliceStreamLock& operator=(const TQGS_SliceStreamLock&) = delete;

  TStream* const Stream;

 private:
  TQGS_SliceFile& _file;
};

// A kind: its class id (without an instance) and its constructor.
struct TQGS_SliceFileClass {
  std::int32_t (*ClassID)();
  std::unique_ptr<TQGS_SliceFile> (*Create)(TStream* stream, bool ownsStream, void* reserved,
                                            ISliceManagerLookup* lookup);
};

// The class of a kind T with a static ClassID() and the base's constructor.
template <class T>
const TQGS_SliceFileClass* SliceFileClassOf() {
  static const TQGS_SliceFileClass cls{
      &T::ClassID,
      [](TStream* stream, bool ownsStream, void* reserved,
         ISliceManagerLookup* lookup) -> std::unique_ptr<TQGS_SliceFile> {
        return std::make_unique<T>(stream, ownsStream, reserved, lookup);
      }};
  return &cls;
}

class TQGS_SliceFileClassEntry : public TObject {
 public:
  explicit TQGS_SliceFileClassEntry(const TQGS_SliceFileClass* sliceFileClass);
  const TQGS_SliceFileClass* const SliceFileClass;
};

class TQGS_SliceFileClassRegistrator : public TObject {
 public:
  void RegisterClass(const TQGS_SliceFileClass* sliceFileClass);
  // Null when no class has that id.
  TQGS_SliceFileClassEntry* FindClass(std::int32_t classID) const;
  std::int32_t GetCount() const { return static_cast<std::int32_t>(_entries.size()); }
  // "invalid array index" outside 0..count-1.
  TQGS_SliceFileClassEntry* GetEntry(std::int32_t index) const;

 private:
  std::vector<std::unique_ptr<TQGS_SliceFileClassEntry>> _entries;
};

// The process-wide registry, made on first use and freed when the library unloads.
TQGS_SliceFileClassRegistrator* SliceFileRegistry();
