// Slice files, the kinds registry and the slice manager, with small test kinds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_QGS_SliceManager.h"

namespace {

// Layers at fixed heights computed on request (no stream).
class TFixedKind : public TQGS_SliceFile {
 public:
  using TQGS_SliceFile::TQGS_SliceFile;
  // Static so that the id can be asked for without an instance. The virtual GetClassID has to
  // return the same number.
  static std::int32_t ClassID() { return 90; }
  std::int32_t GetClassID() const override { return ClassID(); }
  std::int32_t GetLayerCount() override { return static_cast<std::int32_t>(Heights.size()); }
  void GetOutbox(TOutbox& box) override { box = TOutbox{}; }
  // Gives the same single hatch for whatever index is asked, so tests of this kind depend on
  // heights and not on content.
  void LoadLayer(std::int32_t, TQGS_Slice* layer, bool, const TQGS_Position* position, TProgressHandler*) override {
    layer->AddHatch(0, 0, 1, 0, position);
  }
  // A negative index becomes a huge unsigned one, so at() throws for it just as for one past the
  // end.
  float GetLayerZ(std::int32_t index) override { return Heights.at(static_cast<std::size_t>(index)); }
  std::vector<float> Heights;
};

// Layers stored in a stream: per layer a z, a point count, then x y pairs.
// Layer i holds a closed polygon of 3 + i points of radius i + 1.
class TStreamKind : public TQGS_SliceFile {
 public:
  // Scans the layer headers once and keeps just the offset and height of each layer; points are
  // read later by LoadLayer. The rewind is needed because MakeStream leaves the position at the
  // end of what it wrote.
  TStreamKind(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup)
      : TQGS_SliceFile(stream, ownsStream, reserved, lookup) {
    TQGS_SliceStreamLock lock(*this);
    lock.Stream->SetPosition(0);
    std::int32_t count = 0;
    lock.Stream->ReadBuffer(&count, sizeof count);
    for (std::int32_t i = 0; i < count; ++i) {
      _offsets.push_back(lock.Stream->Position());
      float z = 0;
      std::int32_t n = 0;
      lock.Stream->ReadBuffer(&z, sizeof z);
      lock.Stream->ReadBuffer(&n, sizeof n);
      _heights.push_back(z);
      // Skips the points: two floats of 4 bytes each, so 8 bytes per point.
      lock.Stream->Seek(8 * static_cast<std::int64_t>(n), soCurrent);
    }
  }
  static std::int32_t ClassID() { return 5; }
  std::int32_t GetClassID() const override { return ClassID(); }
  std::int32_t GetLayerCount() override { return static_cast<std::int32_t>(_heights.size()); }
  void GetOutbox(TOutbox& box) override { box = TOutbox{}; }
  float GetLayerZ(std::int32_t index) override { return _heights.at(static_cast<std::size_t>(index)); }
  void LoadLayer(std::int32_t index, TQGS_Slice* layer, bool, const TQGS_Position* position,
                 TProgressHandler*) override {
    // Held for the whole load because all callers share one stream position. If another thread
    // moved it between SetPosition and the last read, this layer would get foreign points.
    TQGS_SliceStreamLock lock(*this);
    // The stored offset points at the layer's z. The 4 bytes skip it, as its value is already in
    // _heights.
    lock.Stream->SetPosition(_offsets.at(static_cast<std::size_t>(index)) + 4);
    std::int32_t n = 0;
    lock.Stream->ReadBuffer(&n, sizeof n);
    TQGS_SlicePolyline* c = layer->AddContour();
    for (std::int32_t i = 0; i < n; ++i) {
      float xy[2];
      lock.Stream->ReadBuffer(xy, sizeof xy);
      std::this_thread::yield();  // invite interleaving
      layer->AddPoint(c, xy[0], xy[1], position);
    }
  }

  static std::unique_ptr<TFastMemoryStream> MakeStream(int layers) {
    auto s = std::make_unique<TFastMemoryStream>(256);
    const std::int32_t count = layers;
    s->WriteBuffer(&count, sizeof count);
    for (int l = 0; l < layers; ++l) {
      const float z = 0.1f * static_cast<float>(l + 1);
      // Corner count plus one for the repeated first point: layer 0 is a triangle stored as 4
      // points, layer 1 a square stored as 5.
      const std::int32_t n = 3 + l + 1;
      s->WriteBuffer(&z, sizeof z);
      s->WriteBuffer(&n, sizeof n);
      for (int i = 0; i < n; ++i) {
        // The modulo brings the last point back to angle 0, so it equals the first exactly. For n
        // = 4 the angles are 0, 120, 240 and 0 degrees.
        const double a = 2 * 3.141592653589793 * (i % (n - 1)) / (n - 1);
        const float xy[2] = {static_cast<float>((l + 1) * std::cos(a)), static_cast<float>((l + 1) * std::sin(a))};
        s->WriteBuffer(xy, sizeof xy);
      }
    }
    return s;
  }

 private:
  std::vector<std::int64_t> _offsets;
  std::vector<float> _heights;
};

// Counts how many of its kind are alive and records the order of freeing.
std::vector<std::string>* gFreed = nullptr;

// Stands in for a plain file or for a group: with a member it holds one reference from
// construction to destruction, and it logs its name when freed.
class TTracedKind : public TFixedKind {
 public:
  TTracedKind(std::string name, TQGS_SliceManagerEntry* member)
      : TFixedKind(nullptr, false, nullptr, nullptr), _name(std::move(name)), _member(member) {
    if (_member) _member->AddRef();
  }
  ~TTracedKind() override {
    // Logged before the member is released, because that release may free the member, which then
    // logs itself. Outside tests that watch the order, gFreed is null and nothing is logged.
    if (gFreed) gFreed->push_back(_name);
    if (_member) _member->Release();
  }

 private:
  std::string _name;
  TQGS_SliceManagerEntry* _member;
};

// A group kind: its stream holds the key of one member, found through the
// lookup handed to its constructor and counted while the group lives.
class TGroupKind : public TFixedKind {
 public:
  // Treats the whole stream as the member's key, without trimming or changing case, and leaves
  // that to the lookup. The reference is taken last, once the member is known to exist.
  TGroupKind(TStream* stream, bool ownsStream, void* reserved, ISliceManagerLookup* lookup)
      : TFixedKind(stream, ownsStream, reserved, lookup) {
    std::string key(static_cast<std::size_t>(StreamSize()), ' ');
    TQGS_SliceStreamLock lock(*this);
    lock.Stream->SetPosition(0);
    lock.Stream->ReadBuffer(key.data(), StreamSize());
    _member = lookup != nullptr ? lookup->FindEntry(key) : nullptr;
    // At this point the base part is built but the group is not. Unwinding gives up the lock and
    // then runs the base destructor, while ~TGroupKind is skipped, so no null member is released.
    if (_member == nullptr) throw EGeneralException("member not found: " + key);
    _member->AddRef();
  }
  ~TGroupKind() override {
    // The member's UUID has to be read before Release, which may free the entry.
    if (gFreed) gFreed->push_back("group of " + _member->UUID->ToHex().substr(0, 4));
    _member->Release();
  }
  static std::int32_t ClassID() { return 6; }
  std::int32_t GetClassID() const override { return ClassID(); }

 private:
  TQGS_SliceManagerEntry* _member = nullptr;
};

// The position is left behind the text, so a reader has to rewind first, as TGroupKind does.
std::unique_ptr<TFastMemoryStream> TextStream(const std::string& text) {
  auto s = std::make_unique<TFastMemoryStream>(64);
  s->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  return s;
}

std::unique_ptr<TFixedKind> Fixed(std::vector<float> heights) {
  auto f = std::make_unique<TFixedKind>(nullptr, false, nullptr, nullptr);
  f->Heights = std::move(heights);
  return f;
}

std::string Lower(std::string s) {
  // The cast to unsigned char is required: tolower is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(SliceFile, LayerHeightUnitsAndEmptyLayers) {
  struct Case {
    std::vector<float> heights;
    float height;
  };
  // The layer height is the average step: (0.4 - 0.1) / 2 = 0.15. With fewer than two layers there
  // is no step, and 0.01 is expected instead.
  for (const Case& c : {Case{{}, 0.01f}, Case{{0.3f}, 0.01f}, Case{{0.1f, 0.2f, 0.4f}, 0.15f}}) {
    const auto f = Fixed(c.heights);
    EXPECT_FLOAT_EQ(f->GetLayerHeight(), c.height);
    EXPECT_EQ(f->Units, 0.001f);
    const auto n = static_cast<std::int32_t>(c.heights.size());
    // Indices on either side of the valid range count as empty layers and do not throw.
    EXPECT_TRUE(f->IsLayerEmpty(-1));
    EXPECT_TRUE(f->IsLayerEmpty(n));
    if (n > 0) {
      EXPECT_FALSE(f->IsLayerEmpty(0));
    }
  }
}

TEST(SliceFile, LockStreamWithoutAStreamIsRefused) {
  const auto f = Fixed({});
  try {
    f->LockStream();
    ADD_FAILURE();
  } catch (const EGeneralException& e) {
    EXPECT_EQ(e.Message(), "slice stream not assigned!");
  }
  EXPECT_THROW(f->UnlockStream(), EGeneralException);  // nothing was locked
}

TEST(SliceFile, StreamOwnership) {
  auto stream = TStreamKind::MakeStream(2);
  {
    TStreamKind file(stream.get(), false, nullptr, nullptr);
    EXPECT_EQ(file.StreamSize(), stream->Size());
    EXPECT_EQ(file.GetLayerCount(), 2);
  }
  // The slice file is gone by now. Reading the count again shows that its destructor left a stream
  // it did not own alone.
  stream->SetPosition(0);  // still usable by its owner
  std::int32_t count = 0;
  stream->ReadBuffer(&count, sizeof count);
  EXPECT_EQ(count, 2);
  // An owning slice file frees its stream (the sanitizer build checks the leak).
  TStreamKind owning(stream.release(), true, nullptr, nullptr);
  EXPECT_EQ(owning.GetLayerCount(), 2);
}

TEST(SliceFile, ThreadsLoadingOneStreamGetIdenticalLayers) {
  constexpr int kLayers = 6;
  constexpr int kThreads = 8;
  auto stream = TStreamKind::MakeStream(kLayers);
  std::unique_ptr<TQGS_SliceFile> file =
      SliceFileClassOf<TStreamKind>()->Create(stream.release(), true, nullptr, nullptr);
  // Loaded by one thread before the others start and only read afterwards, so it needs no lock.
  std::vector<std::vector<float>> reference(kLayers);
  for (int l = 0; l < kLayers; ++l) {
    TQGS_Slice layer;
    file->LoadLayer(l, &layer, true, nullptr, nullptr);
    ASSERT_EQ(layer.GetPointCount(), 3 + l + 1);
    for (int i = 0; i < layer.GetPointCount(); ++i) {
      const TQGS_SlicePoint* p = layer.GetContourPoint(layer.GetContour(0), i);
      reference[l].push_back(p->x);
      reference[l].push_back(p->y);
    }
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Spreads the threads over different offsets: in round 0, thread 1 wants layer 1 while
        // thread 2 wants layer 2. With 8 threads and 6 layers, some also want the same layer at
        // once.
        const int l = (t + round) % kLayers;
        // Each load fills a layer of its own, so the slice file and its stream are what the
        // threads share while loading.
        TQGS_Slice layer;
        file->LoadLayer(l, &layer, true, nullptr, nullptr);
        std::vector<float> got;
        for (int i = 0; i < layer.GetPointCount(); ++i) {
          const TQGS_SlicePoint* p = layer.GetContourPoint(layer.GetContour(0), i);
          got.push_back(p->x);
          got.push_back(p->y);
        }
        // An exact comparison is right here, since the same bytes must give the same floats.
        // Threads just count, and the check follows after the join.
        if (got != reference[l]) ++mismatches;
      }
    });
  // Joining comes before the count is read and before the locals captured by reference go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(SliceFileRegistry, DuplicateIdIsRefusedAndTheFirstKept) {
  // A registry of its own, so the test kinds do not end up in the shared one that
  // SliceFileRegistry returns.
  TQGS_SliceFileClassRegistrator registry;
  registry.RegisterClass(SliceFileClassOf<TStreamKind>());
  registry.RegisterClass(SliceFileClassOf<TFixedKind>());
  // Another class reporting id 5.
  static const TQGS_SliceFileClass other{[] { return 5; }, SliceFileClassOf<TFixedKind>()->Create};
  try {
    registry.RegisterClass(&other);
    ADD_FAILURE();
  } catch (const EGeneralException& e) {
    EXPECT_EQ(e.Message(), "slice class 5 already registered!");
  }
  // The refused class leaves no trace, and id 5 still leads to the first class.
  EXPECT_EQ(registry.GetCount(), 2);
  EXPECT_EQ(registry.FindClass(5)->SliceFileClass, SliceFileClassOf<TStreamKind>());
  EXPECT_EQ(registry.FindClass(90)->SliceFileClass, SliceFileClassOf<TFixedKind>());
  // An unknown id is a normal answer and gives null, while an index past the end throws.
  EXPECT_EQ(registry.FindClass(1), nullptr);
  // Entries keep the order of registration, so index 1 is the second class.
  EXPECT_EQ(registry.GetEntry(1)->SliceFileClass, SliceFileClassOf<TFixedKind>());
  EXPECT_THROW(registry.GetEntry(2), EGeneralException);
  EXPECT_THROW(registry.RegisterClass(nullptr), EGeneralException);
  EXPECT_NE(SliceFileRegistry(), nullptr);
  EXPECT_EQ(SliceFileRegistry(), SliceFileRegistry());
}

TEST(SliceManager, KeysAreDistinctAndFoundInAnyCaseWithBlanks) {
  TQGS_SliceManager manager;
  TQGS_SliceManagerEntry* a = manager.AddSliceFile(Fixed({0.1f}));
  TQGS_SliceManagerEntry* b = manager.AddSliceFile(Fixed({0.2f}));
  const std::string keyA = TQGS_SliceManager::KeyOf(*a->UUID);
  const std::string keyB = TQGS_SliceManager::KeyOf(*b->UUID);
  EXPECT_NE(keyA, keyB);
  // Two hex digits for each of the 16 bytes of the UUID, without braces or dashes.
  EXPECT_EQ(keyA.size(), 32u);
  EXPECT_EQ(a->Manager, &manager);
  EXPECT_EQ(manager.FindEntry(keyA), a);
  EXPECT_EQ(manager.FindEntry(Lower(keyB) + " "), b);
  EXPECT_EQ(manager.FindEntry("\t " + keyB + "\n"), b);
  EXPECT_EQ(manager.FindEntry(TQGS_SliceManager::KeyOf(*TUUID::CreateNew())), nullptr);
  // Case and surrounding blanks are forgiven, other spellings of the same UUID are not.
  EXPECT_EQ(manager.FindEntry("{" + keyA + "}"), nullptr);
  EXPECT_EQ(manager.FindEntry(a->UUID->ToString()), nullptr);
  // Asks through the interface, which is all that a group's constructor gets to see.
  ISliceManagerLookup& lookup = manager;
  EXPECT_EQ(lookup.FindEntry(keyA), a);
}

TEST(SliceManager, CountedEntryIsFreedByTheLastRelease) {
  std::vector<std::string> freed;
  gFreed = &freed;
  {
    TQGS_SliceManager manager;
    TQGS_SliceManagerEntry* e = manager.AddSliceFile(std::make_unique<TTracedKind>("counted", nullptr));
    // Taken now because e dangles after the last Release, and the lookup below still needs the
    // key.
    const std::string key = TQGS_SliceManager::KeyOf(*e->UUID);
    // A new entry starts at count 0. Two calls make it 2, the first Release leaves 1 and the entry
    // lives on, and the second one frees the file and removes the entry.
    e->AddRef();
    e->AddRef();
    e->Release();
    EXPECT_EQ(manager.FindEntry(key), e);
    EXPECT_TRUE(freed.empty());
    e->Release();
    EXPECT_EQ(freed, std::vector<std::string>{"counted"});
    EXPECT_EQ(manager.FindEntry(key), nullptr);
    EXPECT_EQ(manager.GetEntryCount(), 0);
  }
  // The manager is gone as well by now and must not have freed the file a second time.
  EXPECT_EQ(freed.size(), 1u);
  // The list is a local of this test, so the global pointer must not outlive it.
  gFreed = nullptr;
}

TEST(SliceManager, DestructionFreesNewestFirstEachOnce) {
  std::vector<std::string> freed;
  gFreed = &freed;
  {
    TQGS_SliceManager manager;
    TQGS_SliceManagerEntry* member = manager.AddSliceFile(std::make_unique<TTracedKind>("member", nullptr));
    TQGS_SliceManagerEntry* middle = manager.AddSliceFile(std::make_unique<TTracedKind>("middle", nullptr));
    manager.AddSliceFile(std::make_unique<TTracedKind>("group", member));
    // A second group releases the middle file when it is freed.
    manager.AddSliceFile(std::make_unique<TTracedKind>("group2", middle));
  }
  // Dropping to count 0 does not free an entry while the manager is being destroyed. group2 lets
  // go of middle first, yet group is freed before middle because it was added later.
  EXPECT_EQ(freed, (std::vector<std::string>{"group2", "group", "middle", "member"}));
  gFreed = nullptr;
}

TEST(SliceManager, NullSliceFileIsAProgrammingError) {
  TQGS_SliceManager manager;
  // Refused before an entry is made, so the count below stays 0.
  EXPECT_THROW(manager.AddSliceFile(nullptr), EGeneralException);
  EXPECT_EQ(manager.GetEntryCount(), 0);
}

TEST(SliceManager, GroupMadeThroughItsClassFindsAndCountsItsMember) {
  std::vector<std::string> freed;
  gFreed = &freed;
  {
    TQGS_SliceManager manager;
    TQGS_SliceManagerEntry* member = manager.AddSliceFile(std::make_unique<TTracedKind>("member", nullptr));
    const std::string key = TQGS_SliceManager::KeyOf(*member->UUID);
    const TQGS_SliceFileClass* group = SliceFileClassOf<TGroupKind>();
    // The key is given in lower case with a leading blank to show that a group finds its member
    // through the same lenient lookup. The released stream then belongs to the group.
    TQGS_SliceManagerEntry* g =
        manager.AddSliceFile(group->Create(TextStream(" " + Lower(key)).release(), true, nullptr, &manager));
    // Adding a file does not count as a reference, so this 1 comes from the group's constructor.
    EXPECT_EQ(member->RefCount, 1);
    EXPECT_EQ(g->SliceFile->GetClassID(), 6);
    // A group whose member is unknown is not made (and leaks nothing).
    EXPECT_THROW(group->Create(TextStream("00").release(), true, nullptr, &manager), EGeneralException);
    // Releasing the group's last reference frees it and, with it, the member.
    g->AddRef();
    // The count goes from 1 to 0, which frees the group. Its destructor releases the member, whose
    // count also reaches 0, so one call empties the manager.
    g->Release();
    EXPECT_EQ(manager.GetEntryCount(), 0);
    // The group comes first because it logs itself before it releases the member.
    EXPECT_EQ(freed, (std::vector<std::string>{"group of " + key.substr(0, 4), "member"}));
  }
  gFreed = nullptr;
}
