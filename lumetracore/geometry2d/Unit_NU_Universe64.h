// Exact multi-word integers and rationals of the exact planar kernels.
//
// TNumberUniverse64 owns the storage of its numbers and does all their
// arithmetic. Word arrays of k words (k = 1..31) come from per-size pools
// of blocks of 65536 arrays and go back to per-size LIFO free lists in
// pages of 65536 entries, so that warm arithmetic never calls the heap.
// Nothing is returned to the system before the universe is destroyed;
// destroying it invalidates every number still holding words.
//
// Numbers are plain, naturally aligned records owned by their users:
// - TNumberUniverseZ: sign and magnitude, words least significant first.
//   Count is the allocated width (1..31, may carry high zero words; 0 when
//   empty). Zero always has sign +1.
// - TNumberUniverseQ: numerator and denominator magnitudes (sign +1 each)
//   and the sign of the value. Never reduced except by ReduceQ.
// - TNUCoordType: an exact rational and its double approximation.
//
// Sums widen by one word and stay untrimmed; products and quotients are
// sized from significant words; products are trimmed. Results come first
// in the argument lists and must be distinct from the operands, except for
// GcdZ, ReduceQ, IncZ, DecZ, TrimZ and ExtendZ.
//
// Every violated precondition (word count outside 1..31, an empty operand,
// a zero divisor or denominator, a non-positive Gcd operand) is an
// assertion failure naming Unit_NU_Universe64.
// Thread safety: none; one universe per thread, numbers never cross
// universes.
#pragma once

#include <cstdint>
#include <vector>

struct TNumberUniverseZ {
  std::uint64_t* words;  // magnitude, least significant first; nullptr when empty
  std::uint16_t count;   // allocated words, 0 when empty, else 1..31
  std::int16_t sign;     // +1 or -1, +1 for zero
};

struct TNumberUniverseQ {
  TNumberUniverseZ num;  // magnitude of the numerator, sign +1
  TNumberUniverseZ den;  // magnitude of the denominator, sign +1, non-zero
  std::int16_t sign;     // sign of the value, +1 for zero
};

struct TNUCoordType {
  double approx;  // QToDouble of exact
  TNumberUniverseQ exact;
};

using TNUCoordTypeArray = std::vector<TNUCoordType>;

class TNumberUniverse64 {
 public:
  static constexpr int kMaxWords = 31;
  static constexpr int kArraysPerBlock = 65536;
  static constexpr int kPointersPerPage = 65536;

  TNumberUniverse64();
  ~TNumberUniverse64();
  TNumberUniverse64(const TNumberUniverse64&) = delete;
  TNumberUniverse64& operator=(const TNumberUniverse64&) = delete;

  // Storage.
  std::uint64_t* AllocWords(int k);
  void FreeWords(int k, std::uint64_t* words);
  // Top of the free list of size k, nullptr when it is empty.
  std::uint64_t* PopFreeWords(int k);
  // Pool state per size, for callers that watch memory.
  int BlockCount(int k) const;
  std::int64_t FreeCount(int k) const;

  void InitZ(TNumberUniverseZ& z);
  void SetSizeZ(TNumberUniverseZ& z, int n);
  void ExtendZ(TNumberUniverseZ& z, int n);
  void TrimZ(TNumberUniverseZ& z);
  void ReleaseZ(TNumberUniverseZ& z);
  void InitQ(TNumberUniverseQ& q);
  void ReleaseQ(TNumberUniverseQ& q);

  // Integer setters and accessors.
  void SetZFromInt(TNumberUniverseZ& z, std::int32_t v);
  void SetZFromInt64(TNumberUniverseZ& z, std::int64_t v);
  void SetZFromUInt64(TNumberUniverseZ& z, std::uint64_t v);
  void SetZFromWords(TNumberUniverseZ& z, std::uint64_t high, std::uint64_t low);
  void SetWordZ(TNumberUniverseZ& z, std::uint64_t value, int index);
  void AssignZ(TNumberUniverseZ& dst, const TNumberUniverseZ& src);
  void AbsZ(TNumberUniverseZ& z);
  bool IsZeroZ(const TNumberUniverseZ& z);

  // Integer arithmetic, exact.
  void AddZ(TNumberUniverseZ& r, const TNumberUniverseZ& a, const TNumberUniverseZ& b);
  void SubZ(TNumberUniverseZ& r, const TNumberUniverseZ& a, const TNumberUniverseZ& b);
  void MulZ(TNumberUniverseZ& r, const TNumberUniverseZ& a, const TNumberUniverseZ& b);
  // q = a / b truncated toward zero, rem = a - q * b (sign of a); b != 0.
  void DivModZ(TNumberUniverseZ& q, const TNumberUniverseZ& a, const TNumberUniverseZ& b,
               TNumberUniverseZ& rem);
  // Greatest common divisor of two positive numbers; g may be a or b.
  void GcdZ(TNumberUniverseZ& g, const TNumberUniverseZ& a, const TNumberUniverseZ& b);
  void IncZ(TNumberUniverseZ& z);
  void DecZ(TNumberUniverseZ& z);
  int CompareZ(const TNumberUniverseZ& a, const TNumberUniverseZ& b);

  // Rationals.
  void SetQFromInts(TNumberUniverseQ& q, std::int32_t a, std::int32_t b);
  void SetQFromZ(TNumberUniverseQ& q, const TNumberUniverseZ& n, const TNumberUniverseZ& d);
  void AssignQ(TNumberUniverseQ& dst, const TNumberUniverseQ& src);
  void AddQ(TNumberUniverseQ& r, const TNumberUniverseQ& a, const TNumberUniverseQ& b);
  void SubQ(TNumberUniverseQ& r, const TNumberUniverseQ& a, const TNumberUniverseQ& b);
  void MulQ(TNumberUniverseQ& r, const TNumberUniverseQ& a, const TNumberUniverseQ& b);
  void DivQ(TNumberUniverseQ& r, const TNumberUniverseQ& a, const TNumberUniverseQ& b);
  int CompareQ(const TNumberUniverseQ& a, const TNumberUniverseQ& b);
  int SignQ(const TNumberUniverseQ& q);
  void ReduceQ(TNumberUniverseQ& q);
  // Each part from its top 64 bits (lower bits truncated), then divided.
  double QToDouble(const TNumberUniverseQ& q);

 private:
  struct TPool {
    std::uint64_t** blocks = nullptr;  // blockCapacity entries, unused ones nullptr
    int blockCapacity = 0;
    int blockCount = 0;
    std::uint64_t* current = nullptr;
    int used = kArraysPerBlock;  // arrays handed out of the current block
  };
  struct TFreeList {
    std::uint64_t*** pages = nullptr;  // pageCapacity entries
    int pageCapacity = 0;
    int pageCount = 0;
    int currentIndex = -1;
    std::uint64_t** current = nullptr;
    int fill = kPointersPerPage;
    std::int64_t total = 0;
  };

  void CheckZ(const TNumberUniverseZ& z) const;
  // SetSizeZ without zeroing, for results that are written in full.
  void ResizeZ(TNumberUniverseZ& z, int n);
  // r = sa * |a| + sb * |b|: widened by one word when the magnitudes add.
  void AddSigned(TNumberUniverseZ& r, const std::uint64_t* a, int na, int sa, const std::uint64_t* b,
                 int nb, int sb);
  // r = a * b on raw magnitudes, sized to its significant words.
  void MulWords(TNumberUniverseZ& r, const std::uint64_t* a, int na, const std::uint64_t* b, int nb);
  // r = a + b, or a - b when subtract is set, by cross products.
  void AddSubQ(TNumberUniverseQ& r, const TNumberUniverseQ& a, const TNumberUniverseQ& b,
               bool subtract);

  TPool fPools[kMaxWords + 1];
  TFreeList fFree[kMaxWords + 1];
};
