#include "Unit_QTC_TopologicalSlicer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory_resource>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_QGS_SliceExporter_USF.h"
#include "Unit_RDPAlgorithm_USFPointArray.h"

namespace {

constexpr const char* kModule = "Unit_QTC_TopologicalSlicer";
constexpr float kUSFUnits = 0.001f;
// Grid values stay within +-2^30 so that differences and the sub-step
// products of every layer fit an int32.
constexpr float kGridLimit = 1073741824.0f;
// Records per chunk of the parallel mesh passes.
constexpr std::int32_t kChunkSize = 4096;
// Chunks x sections of the crossing sort stay below this many counters.
constexpr std::int64_t kSortCounterLimit = std::int64_t{1} << 22;

[[noreturn]] void RangeExceeded() { throw EGeneralException("slicing range exceeded"); }

// std::nearbyint without the library call: below 2^23 adding and taking
// away 2^23 rounds in the current mode; larger values are whole already.
float RoundToWhole(float q) {
  if (!(std::fabs(q) < 8388608.0f)) return q;
  const float shift = std::copysign(8388608.0f, q);
  return (q + shift) - shift;
}

std::int32_t GridRound(float q) {
  const float r = RoundToWhole(q);
  if (!(std::fabs(r) <= kGridLimit)) RangeExceeded();
  return static_cast<std::int32_t>(r);
}

// Floor division by a fixed divisor D >= 2 through one multiplication by a
// 64-bit reciprocal (exact for every unsigned 32-bit dividend), for
// dividends within +-(2^30 + 1): they are first moved up by a multiple of D.
class TDivider {
 public:
  explicit TDivider(std::int32_t d)
      : _d(d),
        _magic(~std::uint64_t{0} / static_cast<std::uint32_t>(d) + 1),
        _offsetQuotient((std::int64_t{1} << 30) / d + 1) {
    LUM_ASSERT(d >= 2, kModule);
  }
  std::int32_t FloorDiv(std::int32_t a) const { return static_cast<std::int32_t>(Quotient(Moved(a)) - _offsetQuotient); }
  bool Divides(std::int32_t a) const {
    const std::uint32_t n = Moved(a);
    return n == Quotient(n) * static_cast<std::uint32_t>(_d);
  }

 private:
  std::uint32_t Moved(std::int32_t a) const { return static_cast<std::uint32_t>(a + _offsetQuotient * _d); }
  std::int64_t Quotient(std::uint32_t n) const {
    return static_cast<std::int64_t>((static_cast<unsigned __int128>(_magic) * n) >> 64);
  }
  std::int32_t _d;
  std::uint64_t _magic;
  std::int64_t _offsetQuotient;
};

struct TGridNode {
  std::int32_t x, y, zs;
};

// The node grid: x and y in units of the precision, z in sub-steps above z0.
struct TGrid {
  TGrid(float precision, float firstZ, float h, std::int32_t steps, const TMMatrix* m)
      : p(precision), z0(firstZ), step(h / static_cast<float>(steps)), subSteps(steps), matrix(m) {
#if defined(__SSE2__)
    divisors = _mm_set_ps(1.0f, step, p, p);
#endif
  }
  float p, z0, step;
  TDivider subSteps;
  const TMMatrix* matrix;
#if defined(__SSE2__)
  __m128 divisors;
#endif

  TGridNode Snap(const TQGM_Node* node) const {
    float x = node->x, y = node->y, z = node->z;
    if (matrix != nullptr) matrix->TransformPoint(x, y, z);
#if defined(__SSE2__)
    // The same as GridRound(x / p), GridRound(y / p), GridRound((z - z0) /
    // step) one at a time: packed division and rounding are the same
    // correctly rounded operations.
    const __m128 q = _mm_div_ps(_mm_set_ps(0.0f, z - z0, y, x), divisors);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 whole = _mm_set1_ps(8388608.0f);
    const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(sign, q), whole);
    const __m128 shift = _mm_or_ps(_mm_and_ps(q, sign), whole);
    const __m128 rounded = _mm_sub_ps(_mm_add_ps(q, shift), shift);
    const __m128 r = _mm_or_ps(_mm_and_ps(small, rounded), _mm_andnot_ps(small, q));
    const __m128 fits = _mm_cmple_ps(_mm_andnot_ps(sign, r), _mm_set1_ps(kGridLimit));
    if ((_mm_movemask_ps(fits) & 7) != 7) RangeExceeded();
    alignas(16) std::int32_t v[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), _mm_cvttps_epi32(r));
    TGridNode g{v[0], v[1], v[2]};
#else
    TGridNode g{GridRound(x / p), GridRound(y / p), GridRound((z - z0) / step)};
#endif
    // A node on a layer plane counts as one sub-step above it.
    if (subSteps.Divides(g.zs)) ++g.zs;
    return g;
  }
};

// Runs Body(c, t) for every chunk c in [0, Chunks) on up to Threads threads
// t (0: the caller's); rethrows the failure of the lowest chunk.
template <class Body>
void RunChunks(std::int32_t threads, std::int32_t chunks, Body&& body) {
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(chunks));
  std::atomic<std::int32_t> next{0};
  auto work = [&](std::int32_t thread) {
    for (std::int32_t c; (c = next.fetch_add(1)) < chunks;) {
      try {
        body(c, thread);
      } catch (...) {
        errors[static_cast<std::size_t>(c)] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  for (std::int32_t t = 1; t < std::min(threads, chunks); ++t) {
    try {
      pool.emplace_back(work, t);
    } catch (const std::system_error&) {
      break;  // fewer threads
    }
  }
  work(0);
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

std::int32_t ChunkCount(std::int64_t records) {
  return static_cast<std::int32_t>(std::max<std::int64_t>(1, (records + kChunkSize - 1) / kChunkSize));
}

}  // namespace

// Scratch memory of one slicing run: aligned pieces cut from blocks of at
// least 32 MiB, mapped on 2 MiB boundaries and marked for transparent huge
// pages, so that the first touch of fresh memory faults once per 2 MiB
// rather than once per 4 KiB (on some systems each fault costs tens of
// microseconds). Pieces are never given back; the region unmaps its blocks
// when it ends. Thread safe.
class TQTCTopologySlicer::TRegion final : public std::pmr::memory_resource {
 public:
  TRegion() = default;
  TRegion(const TRegion&) = delete;
  TRegion& operator=(const TRegion&) = delete;
  ~TRegion() override {
    for (const auto& [start, size] : _maps) munmap(start, size);
  }

 private:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kBlock = std::size_t{32} << 20;

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    std::lock_guard<std::mutex> guard(_lock);
    alignment = std::max<std::size_t>(alignment, 64);
    std::size_t pad = (alignment - reinterpret_cast<std::uintptr_t>(_next) % alignment) % alignment;
    if (_next == nullptr || pad + bytes > _left) {
      AddBlock(bytes + alignment);
      pad = 0;  // blocks start on a huge page
    }
    char* piece = _next + pad;
    _next += pad + bytes;
    _left -= pad + bytes;
    return piece;
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  void AddBlock(std::size_t bytes) {
    const std::size_t size = (std::max(bytes, kBlock) + kHugePage - 1) / kHugePage * kHugePage;
    void* map = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    _maps.emplace_back(map, size + kHugePage);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(map);
    _next = reinterpret_cast<char*>((at + kHugePage - 1) / kHugePage * kHugePage);
    _left = size;
#ifdef MADV_HUGEPAGE
    madvise(_next, size, MADV_HUGEPAGE);  // a hint: plain pages otherwise
#endif
  }

  std::mutex _lock;
  std::vector<std::pair<void*, std::size_t>> _maps;
  char* _next = nullptr;
  std::size_t _left = 0;
};

// The crossing point of an edge with the plane at sub-step z: grid x and y.
struct TQTCTopologySlicer::TEdgeLine {
  float baseX, baseY, slopeX, slopeY;
};

// A face between two levels: it cuts layers First .. Last in a segment from
// edge B's point to edge A's.
struct TQTCTopologySlicer::TCrossing {
  std::int32_t firstLayer, lastLayer, edgeA, edgeB;
  TEdgeLine lineA, lineB;
};

// Scratch of one thread: the per-layer crossing lists of a section, the
// edge links of a layer (found through a small hash of edge indices) and the
// reduction marks.
// Aligned apart, so that threads never write to one cache line.
struct alignas(128) TQTCTopologySlicer::TWorkspace {
  struct TLink {
    std::int32_t edge, next, prev, mark;
    const TEdgeLine* line;
  };
  explicit TWorkspace(std::pmr::memory_resource* memory)
      : found(memory), faces(memory), layerStarts(memory), fill(memory), sectionItems(memory), items(memory), links(memory),
        table(memory), marks(memory) {}
  std::pmr::vector<TCrossing> found;
  std::pmr::vector<const TQGM_Face*> faces;
  std::pmr::vector<std::int32_t> layerStarts, fill;
  // The face pass's count of crossing copies per section (one per layer cut).
  std::pmr::vector<std::int64_t> sectionItems;
  std::pmr::vector<TCrossing> items;
  std::pmr::vector<TLink> links;
  std::pmr::vector<std::int32_t> table;
  std::pmr::vector<std::int32_t> marks;
};

// The polylines of a section's layers: layer l has Counts[CountStarts[l] ..
// CountStarts[l + 1] - 1], its points start at PointStarts[l].
struct alignas(128) TQTCTopologySlicer::TSectionOutput {
  explicit TSectionOutput(std::pmr::memory_resource* memory)
      : points(memory), counts(memory), pointStarts(memory), countStarts(memory) {}
  std::pmr::vector<std::int32_t> points, counts;
  std::pmr::vector<std::size_t> pointStarts, countStarts;
  std::exception_ptr error;
  void Clear() {
    points.clear();
    counts.clear();
    pointStarts.clear();
    countStarts.clear();
    error = nullptr;
  }
};

TQTCTopologySlicer::TQTCTopologySlicer(float layerHeight, float precision, TQGM_VirtualMesh* mesh,
                                       const TMMatrix* matrix, float zStart, float zEnd)
    : TQTCTopologySlicer(layerHeight, precision, mesh, matrix, zStart, zEnd, 100, 5.0f * precision, 64) {}

TQTCTopologySlicer::TQTCTopologySlicer(float layerHeight, float precision, TQGM_VirtualMesh* mesh,
                                       const TMMatrix* matrix, float zStart, float zEnd, std::int32_t subSteps,
                                       float tolerance, std::int32_t sectionSize, std::int32_t threadCount)
    : _h(layerHeight),
      _p(precision),
      _tolerance(tolerance),
      _subSteps(subSteps),
      _sectionSize(sectionSize),
      _threadCount(threadCount),
      _mesh(mesh),
      _matrix(matrix) {
  LUM_ASSERT(_mesh != nullptr, kModule);
  LUM_ASSERT(_h > 0.0f, kModule);
  LUM_ASSERT(_p > 0.0f, kModule);
  LUM_ASSERT(_subSteps >= 2, kModule);
  LUM_ASSERT(_tolerance > 0.0f, kModule);
  LUM_ASSERT(_sectionSize >= 2, kModule);
  LUM_ASSERT(_threadCount >= 0, kModule);
  if (_threadCount == 0) _threadCount = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  // Layer placement; every layer's sub-step height g x S must fit an int32.
  const float quotient = (zEnd - zStart) / _h;
  const float maxLayers = static_cast<float>(std::numeric_limits<std::int32_t>::max() / _subSteps);
  if (std::isnan(quotient) || quotient > maxLayers) RangeExceeded();
  _layerCount = std::max(1, static_cast<std::int32_t>(std::ceil(std::max(quotient, 0.0f))));
  const double start = std::floor(static_cast<double>(zStart / _h) + 0.001);
  if (!std::isfinite(start)) RangeExceeded();
  _z0 = static_cast<float>(start) * _h;
  if (!std::isfinite(_z0)) RangeExceeded();
  _sectionCount = static_cast<std::int32_t>((static_cast<std::int64_t>(_layerCount) + _sectionSize - 1) / _sectionSize);
  // Every valid edge's nodes must fit the grid: the face pass snaps most of
  // them (and finds the crossings), the edge pass the rest.
  const std::int32_t edgeCount = _mesh->GetEdgeCount();
  const std::int32_t faceCount = _mesh->GetFaceCount();
  const std::int32_t edgeChunks = ChunkCount(edgeCount);
  // Fewer, larger face chunks when there are many sections: each chunk
  // keeps a start per section.
  _faceChunkSize = static_cast<std::int32_t>(std::max<std::int64_t>(
      kChunkSize, std::min<std::int64_t>(std::max(faceCount, 1),
                                         std::int64_t{faceCount} * (_sectionCount + 1) / kSortCounterLimit + 1)));
  const std::int32_t faceChunks =
      static_cast<std::int32_t>(std::max<std::int64_t>(1, (std::int64_t{faceCount} + _faceChunkSize - 1) / _faceChunkSize));
  _region = std::make_unique<TRegion>();
  _chunks.assign(static_cast<std::size_t>(faceChunks), TChunk{nullptr, 0});
  _chunkStarts.assign(static_cast<std::size_t>(faceChunks) * (static_cast<std::size_t>(_sectionCount) + 1), 0);
  std::vector<std::unique_ptr<TWorkspace>> work;
  for (std::int32_t t = 0; t < _threadCount; ++t) {
    work.push_back(std::make_unique<TWorkspace>(_region.get()));
    work.back()->sectionItems.assign(static_cast<std::size_t>(_sectionCount), 0);
  }
  const std::size_t edgeMarks = static_cast<std::size_t>(std::max(edgeCount, 0));
  std::uint8_t* snapped = static_cast<std::uint8_t*>(_region->allocate(edgeMarks, 64));
  std::fill(snapped, snapped + edgeMarks, 0);
  RunChunks(_threadCount, faceChunks, [&](std::int32_t chunk, std::int32_t thread) {
    FindCrossings(chunk, *work[static_cast<std::size_t>(thread)], snapped);
  });
  for (std::int32_t sec = 0; sec < _sectionCount; ++sec) {
    std::int64_t items = 0;
    for (const std::unique_ptr<TWorkspace>& w : work) items += w->sectionItems[static_cast<std::size_t>(sec)];
    _maxSectionItems = std::max(_maxSectionItems, static_cast<std::size_t>(items));
  }
  RunChunks(_threadCount, edgeChunks, [&](std::int32_t chunk, std::int32_t) {
    CheckEdges(chunk * kChunkSize,
               static_cast<std::int32_t>(std::min<std::int64_t>(edgeCount, (chunk + 1) * std::int64_t{kChunkSize})),
               snapped);
  });
}

TQTCTopologySlicer::~TQTCTopologySlicer() = default;

void TQTCTopologySlicer::CheckEdges(std::int32_t begin, std::int32_t end, const std::uint8_t* snapped) const {
  const TGrid grid{_p, _z0, _h, _subSteps, _matrix};
  for (std::int32_t i = begin; i < end; ++i) {
    const TQGM_Edge* e = _mesh->GetEdge(i);
    if (!QGM_IsEdgeValid(e)) continue;
    if (snapped[i] != 0 && e->index == i) continue;
    grid.Snap(e->node0);
    grid.Snap(e->node1);
  }
}

void TQTCTopologySlicer::FindCrossings(std::int32_t chunk, TWorkspace& work, std::uint8_t* snapped) {
  const TGrid grid{_p, _z0, _h, _subSteps, _matrix};
  const std::int32_t edgeCount = _mesh->GetEdgeCount();
  const std::int32_t faceCount = _mesh->GetFaceCount();
  const std::int32_t begin = chunk * _faceChunkSize;
  const std::int32_t end = static_cast<std::int32_t>(std::min<std::int64_t>(faceCount, std::int64_t{begin} + _faceChunkSize));
  // The sections a crossing cuts a layer of.
  const TDivider sections(_sectionSize);
  auto sectionsOf = [&](const TCrossing& c, std::int32_t& first, std::int32_t& last) {
    const std::int32_t a = std::max(c.firstLayer, 0), b = std::min(c.lastLayer, _layerCount - 1);
    first = sections.FloorDiv(a);
    last = a > b ? first - 1 : sections.FloorDiv(b);
  };
  // Counted in the workspace: neighbouring chunks' rows share cache lines.
  std::pmr::vector<std::int32_t>& starts = work.layerStarts;
  starts.assign(static_cast<std::size_t>(_sectionCount) + 1, 0);
  std::pmr::vector<TCrossing>& found = work.found;
  found.clear();
  // The records lie anywhere: fetch the edges of the face 16 ahead and the
  // nodes of the face 8 ahead while this one is worked on.
  std::pmr::vector<const TQGM_Face*>& faces = work.faces;
  faces.clear();
  for (std::int32_t f = begin; f < end; ++f) faces.push_back(_mesh->GetFace(f));
  const std::size_t chunkFaces = faces.size();
  for (std::size_t i = 0; i < chunkFaces; ++i) {
    if (i + 16 < chunkFaces && faces[i + 16] != nullptr) {
      const TQGM_Face* ahead = faces[i + 16];
      __builtin_prefetch(ahead->edge0);
      __builtin_prefetch(ahead->edge1);
      __builtin_prefetch(ahead->edge2);
    }
    if (i + 8 < chunkFaces && QGM_IsFaceValid(faces[i + 8])) {
      const TQGM_Face* ahead = faces[i + 8];
      __builtin_prefetch(ahead->edge0->node0);
      __builtin_prefetch(ahead->edge0->node1);
      __builtin_prefetch(ahead->edge1->node0);
      __builtin_prefetch(ahead->edge1->node1);
    }
    const TQGM_Face* face = faces[i];
    if (!QGM_IsFaceValid(face)) continue;
    const TQGM_FaceNodes corners = QGM_GetFaceNodes(face);
    const TQGM_Edge* edges[3];
    std::int32_t edge[3];
    TGridNode node[3];
    bool usable = true;
    for (std::int32_t k = 0; k < 3; ++k) {
      const TQGM_Edge* e = QGM_GetFaceEdge(face, k);
      edges[k] = e;
      edge[k] = e->index;
      if (!QGM_IsEdgeValid(e) || edge[k] < 0 || edge[k] >= edgeCount || !QGM_EdgeTouchesNode(e, corners[k])) {
        usable = false;
        break;
      }
      node[k] = grid.Snap(corners[k]);
    }
    if (!usable) continue;
    for (std::int32_t k = 0; k < 3; ++k) {
      const TQGM_Edge* e = edges[k];
      auto isCorner = [&](const TQGM_Node* n) { return n == corners[0] || n == corners[1] || n == corners[2]; };
      if (isCorner(e->node0) && isCorner(e->node1))
        std::atomic_ref<std::uint8_t>(snapped[edge[k]]).store(1, std::memory_order_relaxed);
    }
    // A face that repeats an edge has no section of its own.
    if (edge[0] == edge[1] || edge[1] == edge[2] || edge[0] == edge[2]) continue;
    std::int32_t level[3];
    for (std::int32_t k = 0; k < 3; ++k) level[k] = grid.subSteps.FloorDiv(node[k].zs);
    std::int32_t lo = 0, hi = 0;
    for (std::int32_t k = 1; k < 3; ++k) {
      if (level[k] < level[lo]) lo = k;
      if (level[k] > level[hi]) hi = k;
    }
    if (level[lo] == level[hi]) continue;
    // Edge K's line, from its own first node to its second.
    auto lineOf = [&](std::int32_t k) {
      const TQGM_Edge* e = edges[k];
      auto snapped = [&](const TQGM_Node* n) {
        for (std::int32_t j = 0; j < 3; ++j)
          if (corners[j] == n) return node[j];
        return grid.Snap(n);
      };
      const TGridNode a = snapped(e->node0);
      const TGridNode b = snapped(e->node1);
      const bool up = a.zs < b.zs;
      const std::int32_t dx = up ? b.x - a.x : a.x - b.x;
      const std::int32_t dy = up ? b.y - a.y : a.y - b.y;
      const std::int32_t dz = up ? b.zs - a.zs : a.zs - b.zs;
      TEdgeLine line{0, 0, 0, 0};
      if (dz == 0) return line;
      const float q = static_cast<float>(static_cast<double>(a.zs) / dz);
      line.slopeX = static_cast<float>(dx) / static_cast<float>(dz);
      line.slopeY = static_cast<float>(dy) / static_cast<float>(dz);
      line.baseX = static_cast<float>(a.x) - static_cast<float>(dx) * q;
      line.baseY = static_cast<float>(a.y) - static_cast<float>(dy) * q;
      return line;
    };
    auto add = [&](std::int32_t first, std::int32_t last, std::int32_t a, std::int32_t b) {
      TCrossing c{first, last, edge[a], edge[b], {}, {}};
      std::int32_t s0, s1;
      sectionsOf(c, s0, s1);
      if (s0 > s1) return;
      c.lineA = lineOf(a);
      c.lineB = lineOf(b);
      found.push_back(c);
      const std::int32_t a0 = std::max(first, 0), b0 = std::min(last, _layerCount - 1);
      for (std::int32_t s = s0; s <= s1; ++s) {
        ++starts[s + 1];
        work.sectionItems[static_cast<std::size_t>(s)] +=
            std::min<std::int64_t>(b0, (std::int64_t{s} + 1) * _sectionSize - 1) -
            std::max<std::int64_t>(a0, std::int64_t{s} * _sectionSize) + 1;
      }
    };
    const std::int32_t mid = 3 - lo - hi;
    if (level[lo] < level[mid]) add(level[lo] + 1, level[mid], lo, (lo + 2) % 3);
    if (level[mid] < level[hi]) add(level[mid] + 1, level[hi], (hi + 2) % 3, hi);
  }
  // Counting sort by section, stable in face order.
  for (std::int32_t s = 0; s < _sectionCount; ++s) starts[s + 1] += starts[s];
  const std::size_t total = static_cast<std::size_t>(starts[_sectionCount]);
  TCrossing* sorted = static_cast<TCrossing*>(_region->allocate(total * sizeof(TCrossing), alignof(TCrossing)));
  _chunks[static_cast<std::size_t>(chunk)] = TChunk{sorted, static_cast<std::int32_t>(total)};
  work.fill.assign(starts.begin(), starts.end() - 1);
  std::copy(starts.begin(), starts.end(),
            _chunkStarts.begin() + static_cast<std::ptrdiff_t>(chunk) * (static_cast<std::ptrdiff_t>(_sectionCount) + 1));
  for (const TCrossing& c : found) {
    std::int32_t s0, s1;
    sectionsOf(c, s0, s1);
    for (std::int32_t s = s0; s <= s1; ++s) sorted[work.fill[static_cast<std::size_t>(s)]++] = c;
  }
}

void TQTCTopologySlicer::SliceSection(std::int32_t s, TWorkspace& work, TSectionOutput& out) const {
  const std::int32_t start = s * _sectionSize;
  const std::int32_t count = std::min(_sectionSize, _layerCount - start);
  const std::int32_t end = start + count - 1;
  const std::size_t width = static_cast<std::size_t>(_sectionCount) + 1;
  // Per local layer, the section's crossings that cut it, in face order.
  auto eachCrossing = [&](auto&& visit) {
    for (std::size_t c = 0; c < _chunks.size(); ++c) {
      const TCrossing* list = _chunks[c].crossings;
      const std::int32_t* starts = _chunkStarts.data() + c * width + s;
      for (std::int32_t i = starts[0]; i < starts[1]; ++i) {
        const TCrossing& x = list[i];
        visit(x, std::max(x.firstLayer, start) - start, std::min(x.lastLayer, end) - start);
      }
    }
  };
  work.layerStarts.assign(static_cast<std::size_t>(count) + 1, 0);
  eachCrossing([&](const TCrossing&, std::int32_t a, std::int32_t b) {
    for (std::int32_t l = a; l <= b; ++l) ++work.layerStarts[static_cast<std::size_t>(l) + 1];
  });
  for (std::size_t l = 1; l < work.layerStarts.size(); ++l) work.layerStarts[l] += work.layerStarts[l - 1];
  // Room for the largest section at once: growing would copy and touch fresh memory again.
  work.items.reserve(_maxSectionItems);
  work.items.resize(static_cast<std::size_t>(work.layerStarts.back()));
  work.fill.assign(work.layerStarts.begin(), work.layerStarts.end() - 1);
  // Copies: each layer then reads its crossings in one run.
  eachCrossing([&](const TCrossing& x, std::int32_t a, std::int32_t b) {
    for (std::int32_t l = a; l <= b; ++l) work.items[static_cast<std::size_t>(work.fill[static_cast<std::size_t>(l)]++)] = x;
  });
  out.Clear();
  // Each crossing gives at most two points a layer, before reduction.
  out.points.reserve(3 * _maxSectionItems + 16);
  for (std::int32_t local = 0; local < count; ++local) {
    out.pointStarts.push_back(out.points.size());
    out.countStarts.push_back(out.counts.size());
    const std::int32_t begin = work.layerStarts[static_cast<std::size_t>(local)];
    ExtractLayer(work.items.data() + begin, work.layerStarts[static_cast<std::size_t>(local) + 1] - begin,
                 start + local, work, out);
  }
  out.pointStarts.push_back(out.points.size());
  out.countStarts.push_back(out.counts.size());
}

void TQTCTopologySlicer::ExtractLayer(const TCrossing* items, std::int32_t count, std::int32_t g,
                                      TWorkspace& work, TSectionOutput& out) const {
  const float scale = _p / kUSFUnits;
  const float tolerance = _tolerance / kUSFUnits;
  std::pmr::vector<TWorkspace::TLink>& links = work.links;
  links.clear();
  if (count == 0) return;
  // Edge index -> link, open addressing over a power-of-two table at most
  // half full (a layer's crossings touch at most two edges each); small, as
  // it is filled anew for every layer.
  std::int32_t bits = 4;
  while ((std::int64_t{1} << bits) < 4 * std::int64_t{count}) ++bits;
  const std::uint32_t mask = (1u << bits) - 1;
  work.table.assign(std::size_t{1} << bits, -1);
  auto touch = [&](std::int32_t edge, const TEdgeLine& line) {
    std::uint32_t at = (static_cast<std::uint32_t>(edge) * 0x9E3779B1u) >> (32 - bits);
    for (;; at = (at + 1) & mask) {
      std::int32_t& slot = work.table[at];
      if (slot < 0) {
        slot = static_cast<std::int32_t>(links.size());
        links.push_back({edge, -1, -1, 0, &line});
        return slot;
      }
      if (links[static_cast<std::size_t>(slot)].edge == edge) return slot;
    }
  };
  // Linking: each crossing runs from edge B's point to edge A's.
  for (std::int32_t k = count - 1; k >= 0; --k) {
    const TCrossing& c = items[k];
    const std::int32_t a = touch(c.edgeA, c.lineA);
    const std::int32_t b = touch(c.edgeB, c.lineB);
    TWorkspace::TLink& la = links[static_cast<std::size_t>(a)];
    TWorkspace::TLink& lb = links[static_cast<std::size_t>(b)];
    if (lb.next < 0 && la.prev < 0) {
      lb.next = a;
      la.prev = b;
    } else {
      la.next = b;
      lb.prev = a;
    }
  }

  // Chaining in touched order.
  const float zs = static_cast<float>(g * _subSteps);
  std::pmr::vector<std::int32_t>& points = out.points;
  auto emit = [&](std::int32_t link) {
    const TEdgeLine& line = *links[static_cast<std::size_t>(link)].line;
    const float x = line.baseX + line.slopeX * zs;
    const float y = line.baseY + line.slopeY * zs;
    points.push_back(GridRound(x * scale));
    points.push_back(GridRound(y * scale));
  };
  std::int32_t pass = 1;
  const std::int32_t touched = static_cast<std::int32_t>(links.size());
  for (std::int32_t t = 0; t < touched; ++t) {
    if (links[static_cast<std::size_t>(t)].mark != 0) continue;
    std::int32_t s = t;
    links[static_cast<std::size_t>(s)].mark = pass;
    for (std::int32_t p = links[static_cast<std::size_t>(s)].prev; p >= 0 && links[static_cast<std::size_t>(p)].mark == 0;
         p = links[static_cast<std::size_t>(s)].prev) {
      s = p;
      links[static_cast<std::size_t>(s)].mark = pass;
    }
    ++pass;
    const std::size_t first = points.size();
    for (std::int32_t cur = s;;) {
      emit(cur);
      links[static_cast<std::size_t>(cur)].mark = pass;
      const std::int32_t nx = links[static_cast<std::size_t>(cur)].next;
      if (nx < 0) break;
      if (links[static_cast<std::size_t>(nx)].mark == pass) {
        emit(s);  // closed: end on the first point
        break;
      }
      cur = nx;
    }
    ++pass;
    std::int32_t n = static_cast<std::int32_t>((points.size() - first) / 2);
    // A one-point chain (left by inconsistent face orientations) has no segment.
    if (n < 2) {
      points.resize(first);
      continue;
    }
    if (n > 2) {
      work.marks.assign(static_cast<std::size_t>(n), 0);
      TRDPAlgorithm_USFPointArray(points.data() + first, n, tolerance, work.marks.data(), 1).Run();
      std::size_t kept = first;
      for (std::int32_t i = 0; i < n; ++i) {
        if (work.marks[static_cast<std::size_t>(i)] != 1) continue;
        points[kept] = points[first + 2 * static_cast<std::size_t>(i)];
        points[kept + 1] = points[first + 2 * static_cast<std::size_t>(i) + 1];
        kept += 2;
      }
      points.resize(kept);
      n = static_cast<std::int32_t>((kept - first) / 2);
      LUM_ASSERT(n >= 1, kModule);
    }
    out.counts.push_back(n);
  }
}

void TQTCTopologySlicer::SliceToUSF(TStream* stream, TProgressHandler* progress, const TCancelQuery& cancel) {
  LUM_ASSERT(stream != nullptr, kModule);
  stream->SetPosition(0);
  TQGS_SliceExporter_USF writer(stream, false, _layerCount, kUSFUnits, 1);
  LUM_ASSERT(writer.Units() == kUSFUnits, kModule);

  // Sections are sliced ahead by the workers into a ring of outputs; the
  // caller's thread asks Cancel, writes them in order and reports progress.
  const std::int32_t workers = _threadCount > 1 && _sectionCount > 1 ? std::min(_threadCount, _sectionCount) : 0;
  const std::int32_t ring = workers > 0 ? 2 * workers : 1;
  TRegion region;
  std::vector<TSectionOutput> outputs;
  outputs.reserve(static_cast<std::size_t>(ring));
  for (std::int32_t i = 0; i < ring; ++i) outputs.emplace_back(&region);
  std::vector<char> ready(static_cast<std::size_t>(ring), 0);
  std::mutex lock;
  std::condition_variable sliced, written;
  std::int32_t next = 0, done = 0;
  bool stop = false;
  auto work = [&] {
    TWorkspace space(&region);
    for (;;) {
      std::int32_t s;
      {
        std::unique_lock<std::mutex> guard(lock);
        written.wait(guard, [&] { return stop || next >= _sectionCount || next < done + ring; });
        if (stop || next >= _sectionCount) return;
        s = next++;
      }
      TSectionOutput& out = outputs[static_cast<std::size_t>(s % ring)];
      try {
        SliceSection(s, space, out);
      } catch (...) {
        out.error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> guard(lock);
        ready[static_cast<std::size_t>(s % ring)] = 1;
      }
      sliced.notify_all();
    }
  };
  std::vector<std::thread> pool;
  struct TJoin {
    std::vector<std::thread>& pool;
    std::mutex& lock;
    bool& stop;
    std::condition_variable& written;
    ~TJoin() {
      {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
      }
      written.notify_all();
      for (std::thread& t : pool) t.join();
    }
  } join{pool, lock, stop, written};
  for (std::int32_t t = 0; t < workers; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads
    }
  }
  TWorkspace space(&region);  // without workers
  std::int32_t g = 0;
  for (std::int32_t s = 0; s < _sectionCount; ++s) {
    RaiseIfCancelled(cancel);
    const std::size_t slot = static_cast<std::size_t>(s % ring);
    TSectionOutput& out = outputs[slot];
    if (pool.empty()) {
      try {
        SliceSection(s, space, out);
      } catch (...) {
        out.error = std::current_exception();
      }
    } else {
      std::unique_lock<std::mutex> guard(lock);
      sliced.wait(guard, [&] { return ready[slot] != 0; });
    }
    if (out.error) std::rethrow_exception(out.error);
    const std::int32_t count = static_cast<std::int32_t>(out.countStarts.size()) - 1;
    LUM_ASSERT(g == s * _sectionSize, kModule);
    for (std::int32_t local = 0; local < count; ++local, ++g) {
      writer.SetLayerZ(static_cast<float>(g) * _h + _z0);
      const std::size_t c0 = out.countStarts[static_cast<std::size_t>(local)];
      const std::size_t c1 = out.countStarts[static_cast<std::size_t>(local) + 1];
      writer.WritePolylines(writer.CurrentLayer(), out.points.data() + out.pointStarts[static_cast<std::size_t>(local)],
                            out.counts.data() + c0, static_cast<std::int32_t>(c1 - c0), true);
      writer.NextLayer();
      if (progress != nullptr)
        progress->SetProgress(static_cast<std::int32_t>((static_cast<std::int64_t>(g) + 1) * 100 / _layerCount), "");
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      ready[slot] = 0;
      done = s + 1;
    }
    written.notify_all();
  }
  LUM_ASSERT(g == _layerCount, kModule);
  writer.Finish();
}
