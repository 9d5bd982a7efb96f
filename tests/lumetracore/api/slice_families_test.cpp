// Slice objects and slice layers through their exports, over slice files of
// two test kinds made through the kinds registry: a stored kind read from a
// stream, and a computed kind whose layers are its member's layers moved in x.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "lumetracore_impl_context.h"
#include "lumetracore_impl_slicelayer.h"
#include "lumetracore_impl_sliceobject.h"

namespace {

// One layer as plain values. The same struct feeds TStoredKind::Write and receives what the
// constructor reads back, so a test can state its expected numbers from the value it wrote.
struct TTestLayer {
  float Z;
  // Points are x then y. A closed contour has to repeat its first point at the end, as kSquare
  // does, because nothing here adds a closing point.
  std::vector<std::vector<std::pair<float, float>>> Contours;
  std::vector<std::array<float, 4>> Hatches;
};

// Stored kind. Stream: int32 layer count; per layer its z, int32 contour
// count, per contour an int32 point count and x y pairs, an int32 hatch count
// and x1 y1 x2 y2 per hatch.
class TStoredKind : public TQGS_SliceFile {
 public:
  // Reads the whole stream into _layers, so the later queries work from memory and need neither
  // the stream nor its lock.
  TStoredKind(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup)
      : TQGS_SliceFile(stream, ownsStream, reserved, lookup) {
    TQGS_SliceStreamLock lock(*this);
    // The stream may arrive positioned behind its last written byte, so reading has to start by
    // going back to 0.
    lock.Stream->SetPosition(0);
    const std::int32_t layers = ReadCount(*lock.Stream);
    for (std::int32_t l = 0; l < layers; ++l) {
      TTestLayer layer{};
      lock.Stream->ReadBuffer(&layer.Z, sizeof layer.Z);
      layer.Contours.resize(static_cast<std::size_t>(ReadCount(*lock.Stream)));
      for (auto& contour : layer.Contours) {
        contour.resize(static_cast<std::size_t>(ReadCount(*lock.Stream)));
        // Takes x and y in one read as the raw bytes of the pair, the same image that Write
        // stores. A change to the point type has to be made for both directions at once.
        for (auto& p : contour) lock.Stream->ReadBuffer(&p, sizeof p);
      }
      layer.Hatches.resize(static_cast<std::size_t>(ReadCount(*lock.Stream)));
      for (auto& h : layer.Hatches) lock.Stream->ReadBuffer(h.data(), sizeof h);
      _layers.push_back(std::move(layer));
    }
  }
  static std::int32_t ClassID() { return 91; }
  std::int32_t GetClassID() const override { return ClassID(); }
  std::int32_t GetLayerCount() override { return static_cast<std::int32_t>(_layers.size()); }
  void GetOutbox(TOutbox& box) override { box = TOutbox{}; }
  float GetLayerZ(std::int32_t index) override { return At(index).Z; }
  // Copies the kept layer into the given one, contours first and then hatches, with the caller's
  // position on each point and hatch. The compute flag and the progress handler are ignored
  // because nothing has to be computed. A bad index throws in At before anything is added.
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool, const TQGS_Position* position,
                 TProgressHandler*) override {
    const TTestLayer& source = At(index);
    for (const auto& contour : source.Contours) {
      TQGS_SlicePolyline* c = layer->AddContour();
      for (const auto& p : contour) layer->AddPoint(c, p.first, p.second, position);
    }
    for (const auto& h : source.Hatches) layer->AddHatch(h[0], h[1], h[2], h[3], position);
  }

  // Mirror of the constructor: each count stands directly before its items, and z, contours and
  // hatches follow in that order. An empty list gives a stream that holds just the count 0.
  static std::unique_ptr<TStream> Write(const std::vector<TTestLayer>& layers) {
    auto s = std::make_unique<TFastMemoryStream>(256);
    WriteCount(*s, layers.size());
    for (const TTestLayer& layer : layers) {
      s->WriteBuffer(&layer.Z, sizeof layer.Z);
      WriteCount(*s, layer.Contours.size());
      for (const auto& contour : layer.Contours) {
        WriteCount(*s, contour.size());
        for (const auto& p : contour) s->WriteBuffer(&p, sizeof p);
      }
      WriteCount(*s, layer.Hatches.size());
      for (const auto& h : layer.Hatches) s->WriteBuffer(h.data(), sizeof h);
    }
    return s;
  }

 private:
  static std::int32_t ReadCount(TStream& s) {
    std::int32_t n = 0;
    s.ReadBuffer(&n, sizeof n);
    // Each counted item takes at least four bytes in the stream, even a contour without points, so
    // a well-formed count cannot exceed the stream size. The check stops a damaged count before it
    // reaches resize as a huge or negative number.
    if (n < 0 || n > s.GetSize()) throw EGeneralException("invalid test slice count");
    return n;
  }
  static void WriteCount(TStream& s, std::size_t n) {
    // Narrowed to 32 bits because ReadCount reads exactly that width; writing a size_t would shift
    // everything that follows.
    const auto count = static_cast<std::int32_t>(n);
    s.WriteBuffer(&count, sizeof count);
  }
  // Shared range check for GetLayerZ and LoadLayer. The tests compare its text word for word: with
  // three layers, index 3 gives "invalid test slice layer: 3". The check comes before the cast,
  // which would turn -1 into a huge index.
  const TTestLayer& At(std::int32_t index) const {
    if (index < 0 || index >= static_cast<std::int32_t>(_layers.size()))
      throw EGeneralException("invalid test slice layer: " + std::to_string(index));
    return _layers[static_cast<std::size_t>(index)];
  }

  std::vector<TTestLayer> _layers;
};

// Computed kind. Stream: the key of its member, a blank, the shift in x, and
// optionally " fail" (every computation fails after its first contour). It
// counts a reference on the member while it lives; outside its range it
// answers z 0 without an error, as derived kinds do.
class TShiftedKind : public TQGS_SliceFile {
 public:
  // Parses the text and binds to the member. AddRef comes last on purpose: if the lookup or the
  // number parsing throws, the destructor of this class does not run, so a reference taken earlier
  // would not be given back.
  TShiftedKind(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup)
      : TQGS_SliceFile(stream, ownsStream, reserved, lookup) {
    std::string text(static_cast<std::size_t>(StreamSize()), ' ');
    {
      // The inner scope holds the lock just for the read; parsing and the lookup of the member
      // work on the copied text.
      TQGS_SliceStreamLock lock(*this);
      lock.Stream->SetPosition(0);
      lock.Stream->ReadBuffer(text.data(), StreamSize());
    }
    // The first blank ends the key, so a key must not contain one. In "KEY 1 fail" the key is
    // "KEY" and the rest starts at "1".
    const std::size_t blank = text.find(' ');
    _member = lookup != nullptr ? lookup->FindEntry(text.substr(0, blank)) : nullptr;
    if (_member == nullptr) throw EGeneralException("member not found");
    // stof stops at the first character that is not part of the number, so "1 fail" gives 1 and
    // the failure mark is searched for separately.
    _shift = std::stof(text.substr(blank + 1));
    _fail = text.find(" fail") != std::string::npos;
    _member->AddRef();
  }
  ~TShiftedKind() override { _member->Release(); }
  static std::int32_t ClassID() { return 92; }
  std::int32_t GetClassID() const override { return ClassID(); }
  bool IsComputed() override { return true; }
  // Asks the member each time, so the valid index range here is that of the member.
  std::int32_t GetLayerCount() override { return _member->SliceFile->GetLayerCount(); }
  void GetOutbox(TOutbox& box) override { box = TOutbox{}; }
  float GetLayerZ(std::int32_t index) override {
    return index >= 0 && index < GetLayerCount() ? _member->SliceFile->GetLayerZ(index) : 0.0f;
  }
  // Loads the member's layer into a scratch slice and adds its contours, moved in x, to the
  // target. The member gets no position; the caller's position goes on the moved points. In this
  // computed path hatches are not carried over, so a layer with hatches alone comes out empty.
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool compute, const TQGS_Position* position,
                 TProgressHandler* progress) override {
    // Recorded before any work, so the values are there even if the load throws later. The
    // position is kept as a pointer, not a copy, and a test that reads it after the call depends
    // on the caller's object still being alive.
    LastCompute = compute;
    LastPosition = position;
    TQGS_Slice source;
    _member->SliceFile->LoadLayer(index, &source, compute, nullptr, progress);
    // Without compute the member's layer is passed on unshifted, and this kind neither reports
    // progress nor reaches the deliberate failure.
    if (!compute) return source.CopyTo(layer, false);
    if (progress != nullptr) progress->SetProgress(50, "moving layer");
    for (std::int32_t c = 0; c < source.GetContourCount(); ++c) {
      const TQGS_SlicePolyline* contour = source.GetContour(c);
      TQGS_SlicePolyline* moved = layer->AddContour();
      for (std::int32_t i = 0; i < contour->count; ++i) {
        const TQGS_SlicePoint* p = source.GetContourPoint(contour, i);
        // With a shift of 10 the point (2, 2) becomes (12, 2); y stays as it is.
        layer->AddPoint(moved, p->x + _shift, p->y, position);
      }
      // Sits inside the loop, after the first contour is complete, so the target is already partly
      // filled when the error leaves. A layer without contours does not get here.
      if (_fail) throw EGeneralException("layer computation failed");
    }
    if (progress != nullptr) progress->SetProgress(100, "");
  }

  // Static because the tests hold handles, not the slice file itself. They are shared by all
  // objects of this kind, and the latest load overwrites them.
  static bool LastCompute;
  static const TQGS_Position* LastPosition;

 private:
  // Plain pointer, kept valid by the reference that the constructor counts and the destructor
  // releases.
  TQGS_SliceManagerEntry* _member = nullptr;
  float _shift = 0.0f;
  bool _fail = false;
};
bool TShiftedKind::LastCompute = false;
const TQGS_Position* TShiftedKind::LastPosition = nullptr;

// The library registers its kinds when it starts; the test kinds join them.
const bool kRegistered = [] {
  // Runs while the namespace's variables are initialised, before the tests start, so that
  // FindClass already knows the ids 91 and 92 when TClient::SliceObject asks for them.
  SliceFileRegistry()->RegisterClass(SliceFileClassOf<TStoredKind>());
  SliceFileRegistry()->RegisterClass(SliceFileClassOf<TShiftedKind>());
  return true;
}();

// Writes the characters without a terminating zero, so the stream size equals the text length,
// which is what the TShiftedKind constructor reads.
std::unique_ptr<TStream> TextStream(const std::string& text) {
  auto s = std::make_unique<TFastMemoryStream>(64);
  s->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  return s;
}

// A client context made through the export, with its library context.
struct TClient {
  // Uses EXPECT rather than ASSERT because ASSERT returns from the function and cannot be used in
  // a constructor. The reference cast throws if the handle is of another type.
  TClient() {
    EXPECT_EQ(lumetracore_createcontext(&Handle), 0);
    Library = dynamic_cast<TLumetraCoreContext&>(*FindLiveInstance(Handle)).Context;
  }
  ~TClient() {
    // Handles are released in the order they were made, so a slice object goes before the layers
    // taken from it, and the context handle goes last. Library is dropped after this body, as a
    // member.
    for (void* h : Owned) lumetracore_releaseinstance(h);
    if (Handle != nullptr) lumetracore_releaseinstance(Handle);
  }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  // A slice object over a slice file of the registered kind ClassID.
  void* SliceObject(std::int32_t classID, std::unique_ptr<TStream> stream) {
    const TQGS_SliceFileClassEntry* kind = SliceFileRegistry()->FindClass(classID);
    EXPECT_NE(kind, nullptr);
    // release() gives up the stream because the true beside it passes ownership to the slice file.
    // The slice manager is the lookup through which a computed kind finds its member.
    auto file = kind->SliceFileClass->Create(stream.release(), true, nullptr, Library->SliceManager.get());
    return Keep(HandOut(TLumetraCoreSliceObject::FileInContext(Library, std::move(file))));
  }
  void* Stored(const std::vector<TTestLayer>& layers) {
    return SliceObject(TStoredKind::ClassID(), TStoredKind::Write(layers));
  }
  // Builds the text that TShiftedKind parses: the member's key, a blank, then rest, for example
  // "10" or "1 fail". The member has to come from this same client, as the key is looked up in
  // this client's slice manager.
  void* Shifted(void* member, const std::string& rest) {
    const auto& object = dynamic_cast<TLumetraCoreSliceObject&>(*FindLiveInstance(member));
    return SliceObject(TShiftedKind::ClassID(), TextStream(TQGS_SliceManager::KeyOf(*object.Entry().UUID) + " " + rest));
  }
  void* Layer(void* sliceObject, std::int32_t index) {
    void* layer = nullptr;
    EXPECT_EQ(lumetracore_sliceobject_layer(sliceObject, &layer, index), 0);
    return Keep(layer);
  }
  // Hands the handle to the destructor for release. A test that releases a kept handle itself has
  // to take it out of Owned first, or it would be released twice.
  void* Keep(void* handle) {
    Owned.push_back(handle);
    return handle;
  }

  void* Handle = nullptr;
  std::shared_ptr<TQCContext> Library;
  std::vector<void*> Owned;
};

// Expects the flag to be 1 even where the text is empty, as in ArgumentChecks. The string is cut
// at the returned length, so comparisons hold only if that length leaves out the terminating zero.
// Texts have to fit the 128 bytes.
std::string LastErrorText(void* handle) {
  uint8_t has = 0;
  uint32_t needed = 0;
  char buffer[128] = {};
  EXPECT_EQ(lumetracore_getlasterror(&has, handle, sizeof buffer, &needed, buffer), 0);
  EXPECT_EQ(has, 1);
  return std::string(buffer, needed);
}

const std::vector<std::pair<float, float>> kSquare{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}};

// z 0.1: the 2 x 2 square; z 0.2: the square (1, 2)-(3, 4) and an open
// contour of length 1 inside it; z 0.4: hatches of lengths 3 and 4 only.
const std::vector<TTestLayer> kThreeLayers{
    {0.1f, {kSquare}, {}},
    {0.2f, {{{1, 2}, {3, 2}, {3, 4}, {1, 4}, {1, 2}}, {{1.5f, 3}, {2.5f, 3}}}, {}},
    {0.4f, {}, {{-1, 0, 2, 0}, {0, -1, 0, 3}}},
};

}  // namespace

TEST(LumetraCoreSliceObject, LayerCountAndHeights) {
  TClient client;
  void* object = client.Stored(kThreeLayers);
  int32_t count = -1;
  EXPECT_EQ(lumetracore_sliceobject_layercount(object, &count), 0);
  EXPECT_EQ(count, 3);
  const float heights[] = {0.1f, 0.2f, 0.4f};
  for (int32_t i = 0; i < 3; ++i) {
    float z = -1;
    EXPECT_EQ(lumetracore_sliceobject_layerheight(object, &z, i), 0);
    // Exact comparison is right here: the heights pass through the stream as raw bytes and are not
    // recalculated.
    EXPECT_EQ(z, heights[i]);
  }
  void* empty = client.Stored({});
  EXPECT_EQ(lumetracore_sliceobject_layercount(empty, &count), 0);
  EXPECT_EQ(count, 0);
}

// Both exports have to refuse a bad index with 6, keep the text on the slice object and leave the
// caller's result alone, whether or not the kind itself reports an error.
TEST(LumetraCoreSliceObject, IndexOutsideTheLayersFails) {
  TClient client;
  void* stored = client.Stored(kThreeLayers);
  void* computed = client.Shifted(stored, "10");
  void* empty = client.Stored({});
  struct Case {
    void* object;
    int32_t index;
    std::string text;
  };
  const int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  const Case cases[] = {
      // A kind with its own error for the index keeps its text.
      {stored, -1, "invalid test slice layer: -1"},
      {stored, 3, "invalid test slice layer: 3"},
      {stored, kMin, "invalid test slice layer: " + std::to_string(kMin)},
      // A kind that answers z 0 outside its range: no stand-in height or layer.
      {computed, -1, "invalid layer index"},
      {computed, 3, "invalid layer index"},
      {computed, kMax, "invalid layer index"},
      {empty, 0, "invalid test slice layer: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 7 is none of the heights and not the 0 a computed kind answers, so any write to z would
    // show.
    float z = 7;
    EXPECT_EQ(lumetracore_sliceobject_layerheight(c.object, &z, c.index), 6);
    EXPECT_EQ(LastErrorText(c.object), c.text);
    EXPECT_EQ(z, 7);
    void* layer = nullptr;
    EXPECT_EQ(lumetracore_sliceobject_layer(c.object, &layer, c.index), 6);
    // For the computed rows this also shows that the index is refused before LoadLayer: the member
    // would otherwise have thrown its own "invalid test slice layer" text.
    EXPECT_EQ(LastErrorText(c.object), c.text);
    EXPECT_EQ(layer, nullptr);
  }
}

TEST(LumetraCoreSliceLayer, CountsLengthsAndExtents) {
  TClient client;
  void* object = client.Stored(kThreeLayers);
  void* empty = client.Stored({{0.3f, {}, {}}});
  struct Case {
    void* layer;
    int32_t contours, hatches;
    float contourLength, hatchLength;
    float minimum[2], maximum[2];
  };
  // In the second row the square's perimeter 8 and the open contour's 1 add up to 9, and the inner
  // contour does not widen the extent. In the third the hatches give 3 + 4 = 7 and span x -1 to 2,
  // y -1 to 3. The empty layer has to answer zeros.
  const Case cases[] = {
      {client.Layer(object, 0), 1, 0, 8, 0, {0, 0}, {2, 2}},
      {client.Layer(object, 1), 2, 0, 9, 0, {1, 2}, {3, 4}},
      {client.Layer(object, 2), 0, 2, 0, 7, {-1, -1}, {2, 3}},
      {client.Layer(empty, 0), 0, 0, 0, 0, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    // The pointer difference is the row's index in the table, which names the failing row.
    SCOPED_TRACE(&c - cases);
    int32_t n = -1;
    float length = -1;
    EXPECT_EQ(lumetracore_slicelayer_contourcount(c.layer, &n), 0);
    EXPECT_EQ(n, c.contours);
    EXPECT_EQ(lumetracore_slicelayer_hatchcount(c.layer, &n), 0);
    EXPECT_EQ(n, c.hatches);
    EXPECT_EQ(lumetracore_slicelayer_contourlength(c.layer, &length), 0);
    EXPECT_FLOAT_EQ(length, c.contourLength);
    EXPECT_EQ(lumetracore_slicelayer_hatchlength(c.layer, &length), 0);
    EXPECT_FLOAT_EQ(length, c.hatchLength);
    // Twice: the second answer comes from the kept extent.
    for (int round = 0; round < 2; ++round) {
      // Set to 9 anew in each round, a value in no expected extent, so the second call has to
      // write all four numbers again.
      float minimum[2] = {9, 9}, maximum[2] = {9, 9};
      EXPECT_EQ(lumetracore_slicelayer_getsize(c.layer, minimum, maximum), 0);
      EXPECT_EQ(minimum[0], c.minimum[0]);
      EXPECT_EQ(minimum[1], c.minimum[1]);
      EXPECT_EQ(maximum[0], c.maximum[0]);
      EXPECT_EQ(maximum[1], c.maximum[1]);
    }
  }
}

TEST(LumetraCoreSliceLayer, ContourPoints) {
  TClient client;
  void* layer = client.Layer(client.Stored(kThreeLayers), 0);
  int32_t count = -1;
  EXPECT_EQ(lumetracore_slicelayer_getpointcount(layer, &count, 0), 0);
  EXPECT_EQ(count, 5);
  for (int32_t i = 0; i < 5; ++i) {
    float point[2] = {9, 9};
    EXPECT_EQ(lumetracore_slicelayer_getpointpos(layer, point, 0, i), 0);
    EXPECT_EQ(point[0], kSquare[static_cast<std::size_t>(i)].first);
    EXPECT_EQ(point[1], kSquare[static_cast<std::size_t>(i)].second);
  }
  struct Case {
    int32_t contour, point;
    const char* text;
  };
  // Layer 0 has one contour of five points, so point 5 and contour 1 are the first indices
  // outside. A bad contour has its own text, different from that of a bad point.
  const Case cases[] = {
      {0, 5, "invalid point index"},  {0, -1, "invalid point index"},
      {1, 0, "invalid array index"},  {-1, 0, "invalid array index"},
      {std::numeric_limits<int32_t>::max(), 0, "invalid array index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.contour) + ", " + std::to_string(c.point));
    float point[2] = {9, 9};
    EXPECT_EQ(lumetracore_slicelayer_getpointpos(layer, point, c.contour, c.point), 6);
    EXPECT_EQ(LastErrorText(layer), c.text);
    EXPECT_EQ(point[0], 9);
    EXPECT_EQ(point[1], 9);
    // getpointcount takes no point index. The rows with point 0 are those with a bad contour, so
    // they are the ones that must fail here too.
    if (c.point == 0) {
      count = -1;
      EXPECT_EQ(lumetracore_slicelayer_getpointcount(layer, &count, c.contour), 6);
      EXPECT_EQ(LastErrorText(layer), c.text);
      EXPECT_EQ(count, -1);
    }
  }
}

TEST(LumetraCoreSliceLayer, OutlivesItsSliceObjectAndContext) {
  auto client = std::make_unique<TClient>();
  void* object = client->Stored(kThreeLayers);
  void* first = nullptr;
  void* second = nullptr;
  // Taken directly through the export and not through TClient::Layer, so the client does not own
  // these handles and they can be used after it is gone.
  ASSERT_EQ(lumetracore_sliceobject_layer(object, &first, 0), 0);
  ASSERT_EQ(lumetracore_sliceobject_layer(object, &second, 1), 0);
  EXPECT_NE(first, second);
  // Releasing the slice object leaves its slice file filed in the context.
  EXPECT_EQ(lumetracore_releaseinstance(object), 0);
  // The list holds just the object released above; clearing it keeps the client's destructor from
  // releasing it again.
  client->Owned.clear();
  EXPECT_EQ(client->Library->SliceManager->GetEntryCount(), 1);
  client.reset();  // the context goes too
  int32_t count = -1;
  float length = 0;
  EXPECT_EQ(lumetracore_slicelayer_getpointcount(first, &count, 0), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(lumetracore_slicelayer_contourlength(first, &length), 0);
  EXPECT_FLOAT_EQ(length, 8);
  EXPECT_EQ(lumetracore_slicelayer_contourcount(second, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(lumetracore_releaseinstance(second), 0);
  EXPECT_EQ(lumetracore_releaseinstance(first), 0);
}

namespace {

// RecordStatus gets no user data, so its target has to be global. Null means that reports are
// dropped.
std::vector<std::pair<double, std::string>>* gReports = nullptr;

// A null message is stored as "(null)": a std::string cannot be built from a null pointer, and the
// test can then tell null from an empty text.
void RecordStatus(double progress, const char* message) {
  if (gReports != nullptr) gReports->emplace_back(progress, message != nullptr ? message : "(null)");
}

}  // namespace

// Follows one computed layer from the export through TShiftedKind::LoadLayer to the client's
// callback. The callback is set after both objects exist, and the vector is declared before the
// client so that it outlives it.
TEST(LumetraCoreSliceObject, ComputedLayerReportsToTheStatusCallback) {
  std::vector<std::pair<double, std::string>> reports;
  gReports = &reports;
  TClient client;
  void* stored = client.Stored(kThreeLayers);
  void* computed = client.Shifted(stored, "10");
  ASSERT_EQ(lumetracore_context_setstatuscallback(client.Handle, &RecordStatus), 0);

  void* layer = client.Layer(computed, 0);
  // Stops recording before the checks; the pointer would otherwise still lead to a local vector
  // after the test ends.
  gReports = nullptr;
  EXPECT_TRUE(TShiftedKind::LastCompute);
  ASSERT_NE(TShiftedKind::LastPosition, nullptr);
  // The export passes a real position even though the caller gave none, and its text equals that
  // of a default one.
  EXPECT_EQ(TShiftedKind::LastPosition->ToText(), TQGS_Position().ToText());
  // LoadLayer reports 50 and 100, which arrive as the fractions 0.5 and 1. Its empty final text
  // arrives as a null message.
  const std::vector<std::pair<double, std::string>> expected{{static_cast<double>(0.5f), "moving layer"},
                                                             {1.0, "(null)"}};
  EXPECT_EQ(reports, expected);
  float point[2] = {};
  EXPECT_EQ(lumetracore_slicelayer_getpointpos(layer, point, 0, 2), 0);
  // Point 2 of the square is (2, 2), moved by the shift of 10.
  EXPECT_EQ(point[0], 12);
  EXPECT_EQ(point[1], 2);
  float z = 0;
  EXPECT_EQ(lumetracore_sliceobject_layerheight(computed, &z, 2), 0);
  EXPECT_EQ(z, 0.4f);
}

TEST(LumetraCoreSliceObject, FailedComputationHandsOutNoLayer) {
  TClient client;
  void* computed = client.Shifted(client.Stored(kThreeLayers), "1 fail");
  void* layer = nullptr;
  EXPECT_EQ(lumetracore_sliceobject_layer(computed, &layer, 0), 6);
  EXPECT_EQ(layer, nullptr);
  EXPECT_EQ(LastErrorText(computed), "layer computation failed");
  // A layer without contours is computed without reaching the failure.
  EXPECT_NE(client.Layer(computed, 2), nullptr);
}

// A refused offset must leave no trace: no handle, and no slice file added to the context. The
// value 0 for the first number is refused with 6, a null result pointer with 3.
TEST(LumetraCoreSliceObject, OffsetRefusesBadValuesAndFilesNothing) {
  TClient client;
  void* object = client.Stored(kThreeLayers);
  void* offset = nullptr;
  EXPECT_EQ(lumetracore_sliceobject_createoffset(object, &offset, 0.0f, 45.0f, 0), 6);
  EXPECT_EQ(offset, nullptr);
  EXPECT_EQ(lumetracore_sliceobject_createoffset(object, nullptr, 0.5f, 45.0f, 0), 3);
  // The one entry is the stored file made at the start.
  EXPECT_EQ(client.Library->SliceManager->GetEntryCount(), 1);
}

// Every export of both families: a null result pointer (3) comes before the
// instance checks; then a null instance 3, another kind 4, a released one 4.
TEST(LumetraCoreSliceFamilies, ArgumentChecks) {
  TClient client;
  void* object = client.Stored(kThreeLayers);
  void* layer = client.Layer(object, 0);
  void* releasedObject = client.Stored(kThreeLayers);
  void* releasedLayer = client.Layer(object, 1);
  // The last two kept handles are the pair released by hand below, so the client must forget them.
  // This depends on the order in which the four were made.
  client.Owned.resize(client.Owned.size() - 2);
  ASSERT_EQ(lumetracore_releaseinstance(releasedLayer), 0);
  ASSERT_EQ(lumetracore_releaseinstance(releasedObject), 0);

  struct Row {
    const char* name;
    bool onObject;
    // Calls the export; Valid selects valid out pointers, else null ones.
    int32_t (*call)(void* handle, bool valid);
  };
  static float f[2];
  static int32_t n;
  static void* out;
  const Row rows[] = {
      {"layercount", true, [](void* h, bool v) { return lumetracore_sliceobject_layercount(h, v ? &n : nullptr); }},
      {"layerheight", true, [](void* h, bool v) { return lumetracore_sliceobject_layerheight(h, v ? f : nullptr, 0); }},
      {"layer", true, [](void* h, bool v) { return lumetracore_sliceobject_layer(h, v ? &out : nullptr, 0); }},
      {"createoffset", true,
       [](void* h, bool v) { return lumetracore_sliceobject_createoffset(h, v ? &out : nullptr, 1, 0, 0); }},
      {"contourcount", false, [](void* h, bool v) { return lumetracore_slicelayer_contourcount(h, v ? &n : nullptr); }},
      {"hatchcount", false, [](void* h, bool v) { return lumetracore_slicelayer_hatchcount(h, v ? &n : nullptr); }},
      {"contourlength", false,
       [](void* h, bool v) { return lumetracore_slicelayer_contourlength(h, v ? f : nullptr); }},
      {"hatchlength", false, [](void* h, bool v) { return lumetracore_slicelayer_hatchlength(h, v ? f : nullptr); }},
      {"getpointcount", false,
       [](void* h, bool v) { return lumetracore_slicelayer_getpointcount(h, v ? &n : nullptr, 0); }},
      {"getpointpos", false,
       [](void* h, bool v) { return lumetracore_slicelayer_getpointpos(h, v ? f : nullptr, 0, 0); }},
      {"getsize minimum", false,
       [](void* h, bool v) { return lumetracore_slicelayer_getsize(h, v ? f : nullptr, f); }},
      {"getsize maximum", false,
       [](void* h, bool v) { return lumetracore_slicelayer_getsize(h, f, v ? f : nullptr); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    void* own = row.onObject ? object : layer;
    void* other = row.onObject ? layer : object;
    void* released = row.onObject ? releasedObject : releasedLayer;
    // Whatever the handle is, valid, of another kind, released or null, the null result pointer
    // decides the answer.
    for (void* h : {own, other, client.Handle, released, static_cast<void*>(nullptr)})
      EXPECT_EQ(row.call(h, false), 3);
    // The refused null pointer leaves no error text on the instance. In the layer rows, the layer
    // has already been passed to the object exports as the wrong kind, so that must not have left
    // a text either.
    EXPECT_EQ(LastErrorText(own), "");
    out = nullptr;
    EXPECT_EQ(row.call(nullptr, true), 3);
    EXPECT_EQ(row.call(other, true), 4);
    EXPECT_EQ(row.call(client.Handle, true), 4);
    EXPECT_EQ(row.call(released, true), 4);
    // None of the refused calls may have written a handle.
    EXPECT_EQ(out, nullptr);
  }
}
