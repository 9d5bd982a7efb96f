// Number universe: pooled word arrays and exact sign-magnitude arithmetic.
#include "Unit_NU_Universe64.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Unit_Assert.h"

namespace {

// Wide enough for a full word product plus a carry: (2^64 - 1)^2 + (2^64 - 1) is still below
// 2^128.
__extension__ typedef unsigned __int128 UInt128;
using Word = std::uint64_t;

constexpr const char* kUnit = "Unit_NU_Universe64";
constexpr int kListGrowth = 256;

// ---- Kernels over little-endian word arrays with explicit lengths ----

// r[0..n) = a + b; n >= max(na, nb). Words past the longer operand receive
// the final carry, then zeros.
void NUWordsAdd(Word* r, int n, const Word* a, int na, const Word* b, int nb) {
  // After the swap a is the longer operand, so the second loop only has to run the carry through
  // the rest of a.
  if (na < nb) {
    std::swap(a, b);
    std::swap(na, nb);
  }
  Word carry = 0;
  int i = 0;
  for (; i < nb; ++i) {
    const UInt128 s = static_cast<UInt128>(a[i]) + b[i] + carry;
    r[i] = static_cast<Word>(s);
    carry = static_cast<Word>(s >> 64);
  }
  for (; i < na; ++i) {
    const Word s = a[i] + carry;
    // The sum wrapped exactly when it came out smaller than the carry, that is for a[i] = 2^64 - 1
    // with carry 1.
    carry = s < carry ? 1 : 0;
    r[i] = s;
  }
  for (; i < n; ++i) {
    r[i] = carry;
    carry = 0;
  }
}

int NUWordsSignificant(const Word* a, int n);
int NUWordsCompare(const Word* a, int na, const Word* b, int nb);

// r[0..n) = |a - b| over n >= max(na, nb) words; -1 when b > a, else +1
// (+1 for a zero difference). The larger magnitude is found first, so one
// pass suffices.
int NUWordsSub(Word* r, int n, const Word* a, int na, const Word* b, int nb) {
  int sign = 1;
  // The comparison skips leading zero words, so na may still be the smaller count even though |a|
  // is the larger value.
  if (NUWordsCompare(a, na, b, nb) < 0) {
    std::swap(a, b);
    std::swap(na, nb);
    sign = -1;
  }
  nb = NUWordsSignificant(b, nb);  // |a| >= |b|, so nb <= na from here on
  Word borrow = 0;
  int i = 0;
  for (; i < nb; ++i) {
    const Word ai = a[i], bi = b[i];
    const Word d = ai - bi;
    const Word b1 = ai < bi ? 1 : 0;
    r[i] = d - borrow;
    // At most one of the two borrows can occur: if ai < bi, d is at least 1, so taking off the old
    // borrow cannot wrap again.
    borrow = b1 | (d < borrow ? 1 : 0);
  }
  for (; i < na; ++i) {
    r[i] = a[i] - borrow;
    // Reads a[i] again after r[i] was written, so r must not share storage with the operands. For
    // a[i] = 0 and borrow 1 an aliased read would see 2^64 - 1 and lose the borrow.
    borrow = a[i] < borrow ? 1 : 0;
  }
  for (; i < n; ++i) r[i] = 0;
  return sign;
}

// r[0..n) = a * b with n = na + nb, or na + nb - 1 when the caller knows
// the top word of the product is zero. r need not be cleared. Products of
// one or two words, the common case of the exact predicates, go straight.
__attribute__((always_inline)) inline void NUWordsMul(Word* r, int n, const Word* a, int na,
                                                      const Word* b, int nb) {
  if (na < nb) {
    std::swap(a, b);
    std::swap(na, nb);
  }
  if (nb == 1) {
    const Word b0 = b[0];
    Word carry = 0;
    for (int i = 0; i < na; ++i) {
      const UInt128 t = static_cast<UInt128>(a[i]) * b0 + carry;
      r[i] = static_cast<Word>(t);
      carry = static_cast<Word>(t >> 64);
    }
    // With n = na the caller has promised a zero top word, so the carry is zero here and there is
    // no slot for it.
    if (na < n) r[na] = carry;
    return;
  }
  if (na == 2) {  // 2 x 2
    const UInt128 p00 = static_cast<UInt128>(a[0]) * b[0];
    const UInt128 p01 = static_cast<UInt128>(a[0]) * b[1];
    const UInt128 p10 = static_cast<UInt128>(a[1]) * b[0];
    const UInt128 p11 = static_cast<UInt128>(a[1]) * b[1];
    // Sums three values below 2^64, so up to two carries collect in the upper half and pass into
    // high.
    const UInt128 mid = (p00 >> 64) + static_cast<Word>(p01) + static_cast<Word>(p10);
    const UInt128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<Word>(p11);
    r[0] = static_cast<Word>(p00);
    r[1] = static_cast<Word>(mid);
    r[2] = static_cast<Word>(high);
    if (n > 3) r[3] = static_cast<Word>((high >> 64) + static_cast<Word>(p11 >> 64));
    return;
  }
  // Column by column: each result word is written once; the column sum is
  // kept in three words (acc and accTop).
  UInt128 acc = 0;
  Word accTop = 0;
  const int last = na + nb - 1;
  for (int k = 0; k < last; ++k) {
    // lo and hi keep both i and k - i inside their arrays. For na = 3, nb = 2 and k = 2, i runs
    // from 1 to 2, pairing a[1] with b[1] and a[2] with b[0].
    const int lo = k < nb ? 0 : k - nb + 1;
    const int hi = k < na ? k : na - 1;
    for (int i = lo; i <= hi; ++i) {
      const UInt128 p = static_cast<UInt128>(a[i]) * b[k - i];
      // A column can add up several products of nearly 128 bits, so the overflow out of acc is
      // counted in accTop.
      accTop += __builtin_add_overflow(acc, p, &acc) ? 1 : 0;
    }
    r[k] = static_cast<Word>(acc);
    // Moves the column sum down one word, so what is left is the carry into the next column, with
    // accTop as its upper half.
    acc = (acc >> 64) | (static_cast<UInt128>(accTop) << 64);
    accTop = 0;
  }
  if (last < n) r[last] = static_cast<Word>(acc);
}

// q[0..n) = a / d, returns a mod d.
Word NUWordsDivByWord(Word* q, const Word* a, int n, Word d) {
  Word rem = 0;
  for (int i = n - 1; i >= 0; --i) {
    const UInt128 t = (static_cast<UInt128>(rem) << 64) | a[i];
    q[i] = static_cast<Word>(t / d);
    rem = static_cast<Word>(t % d);
  }
  return rem;
}

bool NUWordsIsZero(const Word* a, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != 0) return false;
  return true;
}

// Leading zero words are not counted, but the result is never below 1: zero has one significant
// word. Callers can therefore index a[n - 1] without a check.
int NUWordsSignificant(const Word* a, int n) {
  while (n > 1 && a[n - 1] == 0) --n;
  return n;
}

// Operands may carry different amounts of leading zeros: {5, 0} and {5} compare equal. After
// trimming, the longer one is larger.
int NUWordsCompare(const Word* a, int na, const Word* b, int nb) {
  na = NUWordsSignificant(a, na);
  nb = NUWordsSignificant(b, nb);
  if (na != nb) return na < nb ? -1 : 1;
  for (int i = na - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Zero is handled apart because __builtin_clzll is undefined for it.
int NUWordBitLength(Word w) { return w == 0 ? 0 : 64 - __builtin_clzll(w); }

// Position of the lowest set bit counted from 1; 0 for zero.
int NUWordsLowestSetBit(const Word* a, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != 0) return i * 64 + __builtin_ctzll(a[i]) + 1;
  return 0;
}

// In place, by 0..63 bits; bits leaving the array are lost.
void NUWordsShiftLeft(Word* a, int n, int s) {
  // Needed for correctness: with s = 0 the code below would shift by 64, which is undefined for a
  // 64-bit word.
  if (s == 0) return;
  // Runs from the top down so that a[i - 1] still holds its old value when its high bits are
  // taken.
  for (int i = n - 1; i > 0; --i) a[i] = (a[i] << s) | (a[i - 1] >> (64 - s));
  a[0] <<= s;
}

void NUWordsShiftRight(Word* a, int n, int s) {
  if (s == 0) return;
  // Runs from the bottom up, since each word takes bits from the still unshifted word above it.
  for (int i = 0; i + 1 < n; ++i) a[i] = (a[i] >> s) | (a[i + 1] << (64 - s));
  a[n - 1] >>= s;
}

// True on a carry out of the top word.
bool NUWordsIncrement(Word* a, int n) {
  for (int i = 0; i < n; ++i)
    if (++a[i] != 0) return false;
  return true;
}

// True on a borrow out of the top word.
bool NUWordsDecrement(Word* a, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i]-- != 0) return false;
  return true;
}

void NUWordsClear(Word* a, int n) { std::memset(a, 0, sizeof(Word) * static_cast<std::size_t>(n)); }

// Shift right by any number of bits (whole words first).
void ShiftRightBits(Word* a, int n, int bits) {
  const int words = bits / 64;
  if (words > 0) {
    // Reads at or above the index being written, so the ascending order works in place; words
    // pulled in from beyond the end are zero.
    for (int i = 0; i < n; ++i) a[i] = i + words < n ? a[i + words] : 0;
  }
  NUWordsShiftRight(a, n, bits % 64);
}

// Looks at the magnitude only; the sign is ignored and leading zero words do not matter.
bool IsOne(const TNumberUniverseZ& z) {
  return NUWordsSignificant(z.words, z.count) == 1 && z.words[0] == 1;
}

// Converts a magnitude through its top 64 bits and scales by the bits dropped. For {0, 1}, which
// is 2^64, top is 1, bits is 65, high64 is 2^63, and ldexp by 1 gives 2^64 back.
double PartToDouble(const Word* w, int count) {
  const int n = NUWordsSignificant(w, count);
  if (n == 1) return static_cast<double>(w[0]);
  const int top = NUWordBitLength(w[n - 1]);
  const int bits = 64 * (n - 1) + top;
  // n is at least 2 here, so w[n - 2] exists. The leading bit of window is at position 64 + top,
  // so a shift by top, from 1 to 64, leaves exactly 64 bits.
  const UInt128 window = (static_cast<UInt128>(w[n - 1]) << 64) | w[n - 2];
  const Word high64 = static_cast<Word>(window >> top);  // lower bits truncated
  return std::ldexp(static_cast<double>(high64), bits - 64);
}

template <typename T>
void GrowList(T*& list, int& capacity) {
  // The trailing parentheses zero the new slots, so unused pointers are null. The old capacity,
  // not a fill count, is copied, hence capacity must describe the list exactly.
  T* grown = new T[static_cast<std::size_t>(capacity) + kListGrowth]();
  if (list != nullptr) std::copy(list, list + capacity, grown);
  delete[] list;
  list = grown;
  capacity += kListGrowth;
}

}  // namespace

// ---- Storage ----

TNumberUniverse64::TNumberUniverse64() {
  // Width k indexes the pools directly, so entry 0 stays without lists.
  for (int k = 1; k <= kMaxWords; ++k) {
    GrowList(fPools[k].blocks, fPools[k].blockCapacity);
    GrowList(fFree[k].pages, fFree[k].pageCapacity);
  }
}

// Frees whole blocks, so each word array handed out dies with the universe, released or not. The
// free lists only hold pointers into these blocks, so just their pages are deleted.
TNumberUniverse64::~TNumberUniverse64() {
  for (int k = 1; k <= kMaxWords; ++k) {
    for (int i = 0; i < fPools[k].blockCount; ++i) delete[] fPools[k].blocks[i];
    delete[] fPools[k].blocks;
    for (int i = 0; i < fFree[k].pageCount; ++i) delete[] fFree[k].pages[i];
    delete[] fFree[k].pages;
  }
}

// Takes a recycled array first, then the next slice of the current block, and opens a new block
// only when that is used up. The words are not cleared: they hold stale or indeterminate values,
// so the caller must write them all.
std::uint64_t* TNumberUniverse64::AllocWords(int k) {
  LUM_ASSERT(k >= 1 && k <= kMaxWords, kUnit);
  if (Word* w = PopFreeWords(k)) return w;
  TPool& pool = fPools[k];
  if (pool.used == kArraysPerBlock) {
    if (pool.blockCount == pool.blockCapacity) GrowList(pool.blocks, pool.blockCapacity);
    pool.current = new Word[static_cast<std::size_t>(kArraysPerBlock) * static_cast<std::size_t>(k)];
    pool.blocks[pool.blockCount++] = pool.current;
    pool.used = 0;
  }
  return pool.current + static_cast<std::size_t>(pool.used++) * static_cast<std::size_t>(k);
}

// Pushes the array on the stack of free pointers for its width. k must be the width it was
// allocated with, because a later AllocWords(k) hands it out as k words.
void TNumberUniverse64::FreeWords(int k, std::uint64_t* words) {
  LUM_ASSERT(k >= 1 && k <= kMaxWords, kUnit);
  LUM_ASSERT(words != nullptr, kUnit);
  TFreeList& f = fFree[k];
  if (f.fill == kPointersPerPage) {
    ++f.currentIndex;
    // Pages emptied by earlier pops are kept and used again; a new one is made only past the last
    // existing page.
    if (f.currentIndex == f.pageCount) {
      if (f.pageCount == f.pageCapacity) GrowList(f.pages, f.pageCapacity);
      f.pages[f.pageCount++] = new Word*[kPointersPerPage];
    }
    f.current = f.pages[f.currentIndex];
    f.fill = 0;
  }
  f.current[f.fill++] = words;
  ++f.total;
  // The full pages below the current one plus its fill must equal the total; both push and pop
  // keep this.
  LUM_ASSERT(static_cast<std::int64_t>(f.currentIndex) * kPointersPerPage + f.fill == f.total, kUnit);
}

std::uint64_t* TNumberUniverse64::PopFreeWords(int k) {
  LUM_ASSERT(k >= 1 && k <= kMaxWords, kUnit);
  TFreeList& f = fFree[k];
  if (f.total == 0) return nullptr;
  // The current page is empty but total is not zero, so the page below is full. With currentIndex
  // 1 and fill 0, the last pointer of page 0 is returned next.
  if (f.fill == 0) {
    --f.currentIndex;
    f.current = f.pages[f.currentIndex];
    f.fill = kPointersPerPage;
  }
  Word* w = f.current[--f.fill];
  --f.total;
  LUM_ASSERT(static_cast<std::int64_t>(f.currentIndex) * kPointersPerPage + f.fill == f.total, kUnit);
  return w;
}

int TNumberUniverse64::BlockCount(int k) const {
  LUM_ASSERT(k >= 1 && k <= kMaxWords, kUnit);
  return fPools[k].blockCount;
}

std::int64_t TNumberUniverse64::FreeCount(int k) const {
  LUM_ASSERT(k >= 1 && k <= kMaxWords, kUnit);
  return fFree[k].total;
}

void TNumberUniverse64::CheckZ(const TNumberUniverseZ& z) const {
  LUM_ASSERT(z.words != nullptr && z.count >= 1 && z.count <= kMaxWords, kUnit);
}

void TNumberUniverse64::InitZ(TNumberUniverseZ& z) {
  z.words = nullptr;
  z.count = 0;
  z.sign = 1;
}

// Sets the width without keeping the value: after a change of width the words are undefined, and
// sign is untouched either way. At equal width the storage is kept, which spares the pool during
// repeated arithmetic on the same result.
void TNumberUniverse64::ResizeZ(TNumberUniverseZ& z, int n) {
  LUM_ASSERT(n >= 1 && n <= kMaxWords, kUnit);
  if (z.count != n) {
    if (z.words != nullptr) FreeWords(z.count, z.words);
    z.words = AllocWords(n);
    z.count = static_cast<std::uint16_t>(n);
  }
}

void TNumberUniverse64::SetSizeZ(TNumberUniverseZ& z, int n) {
  ResizeZ(z, n);
  NUWordsClear(z.words, n);
}

// Widens while keeping value and sign; it never narrows. The old array is returned only after its
// words were copied, since the pool may hand it out again.
void TNumberUniverse64::ExtendZ(TNumberUniverseZ& z, int n) {
  LUM_ASSERT(n >= 1 && n <= kMaxWords, kUnit);
  CheckZ(z);
  if (z.count >= n) return;
  Word* w = AllocWords(n);
  std::memcpy(w, z.words, sizeof(Word) * z.count);
  NUWordsClear(w + z.count, n - z.count);
  FreeWords(z.count, z.words);
  z.words = w;
  z.count = static_cast<std::uint16_t>(n);
}

// Drops leading zero words by moving to a narrower array, because the width decides which pool an
// array belongs to. Zero keeps one word.
void TNumberUniverse64::TrimZ(TNumberUniverseZ& z) {
  CheckZ(z);
  if (z.count < 2) return;
  const int n = NUWordsSignificant(z.words, z.count);
  if (n == z.count) return;
  Word* w = AllocWords(n);
  std::memcpy(w, z.words, sizeof(Word) * static_cast<std::size_t>(n));
  FreeWords(z.count, z.words);
  z.words = w;
  z.count = static_cast<std::uint16_t>(n);
}

void TNumberUniverse64::ReleaseZ(TNumberUniverseZ& z) {
  // An initialised or already released integer owns nothing, so releasing it again has no effect.
  if (z.words == nullptr && z.count == 0) return;
  CheckZ(z);
  FreeWords(z.count, z.words);
  InitZ(z);
}

void TNumberUniverse64::InitQ(TNumberUniverseQ& q) {
  InitZ(q.num);
  InitZ(q.den);
  q.sign = 1;
}

void TNumberUniverse64::ReleaseQ(TNumberUniverseQ& q) {
  ReleaseZ(q.num);
  ReleaseZ(q.den);
}

// ---- Integer setters and accessors ----

void TNumberUniverse64::SetZFromInt(TNumberUniverseZ& z, std::int32_t v) { SetZFromInt64(z, v); }

void TNumberUniverse64::SetZFromInt64(TNumberUniverseZ& z, std::int64_t v) {
  const Word u = static_cast<Word>(v);
  // Negation is done on the unsigned word, where it cannot overflow: the most negative value gives
  // the magnitude 2^63.
  SetZFromUInt64(z, v < 0 ? ~u + 1 : u);
  // Must follow the call above, which sets the sign to 1.
  z.sign = v < 0 ? -1 : 1;
}

void TNumberUniverse64::SetZFromUInt64(TNumberUniverseZ& z, std::uint64_t v) {
  SetSizeZ(z, 1);
  z.words[0] = v;
  z.sign = 1;
}

// Keeps two words even when high is zero, so the result can have a leading zero word.
void TNumberUniverse64::SetZFromWords(TNumberUniverseZ& z, std::uint64_t high, std::uint64_t low) {
  SetSizeZ(z, 2);
  z.words[0] = low;
  z.words[1] = high;
  z.sign = 1;
}

// Replaces one word of the magnitude; the sign stays, and neither widening nor trimming takes
// place.
void TNumberUniverse64::SetWordZ(TNumberUniverseZ& z, std::uint64_t value, int index) {
  CheckZ(z);
  LUM_ASSERT(index >= 0 && index < z.count, kUnit);
  z.words[index] = value;
}

void TNumberUniverse64::AssignZ(TNumberUniverseZ& dst, const TNumberUniverseZ& src) {
  CheckZ(src);
  // Without this exit SetSizeZ would clear the words before they are copied.
  if (&dst == &src) return;
  SetSizeZ(dst, src.count);
  std::memcpy(dst.words, src.words, sizeof(Word) * src.count);
  dst.sign = src.sign;
}

void TNumberUniverse64::AbsZ(TNumberUniverseZ& z) { z.sign = 1; }

bool TNumberUniverse64::IsZeroZ(const TNumberUniverseZ& z) {
  CheckZ(z);
  return NUWordsIsZero(z.words, z.count);
}

// ---- Integer arithmetic ----

void TNumberUniverse64::AddSigned(TNumberUniverseZ& r, const std::uint64_t* a, int na, int sa,
                                  const std::uint64_t* b, int nb, int sb) {
  if (sa == sb) {
    // One word more than the longer operand takes the final carry; often it is zero and stays as a
    // leading zero word.
    ResizeZ(r, std::max(na, nb) + 1);
    NUWordsAdd(r.words, r.count, a, na, b, nb);
    r.sign = static_cast<std::int16_t>(sa);
  } else {
    ResizeZ(r, std::max(na, nb));
    // |a| - |b| when a is the positive one, else |b| - |a|.
    const int s = sa > 0 ? NUWordsSub(r.words, r.count, a, na, b, nb)
                         : NUWordsSub(r.words, r.count, b, nb, a, na);
    r.sign = static_cast<std::int16_t>(s);
  }
}

void TNumberUniverse64::AddZ(TNumberUniverseZ& r, const TNumberUniverseZ& a,
                             const TNumberUniverseZ& b) {
  CheckZ(a);
  CheckZ(b);
  LUM_ASSERT(&r != &a && &r != &b, kUnit);
  AddSigned(r, a.words, a.count, a.sign, b.words, b.count, b.sign);
}

void TNumberUniverse64::SubZ(TNumberUniverseZ& r, const TNumberUniverseZ& a,
                             const TNumberUniverseZ& b) {
  CheckZ(a);
  CheckZ(b);
  LUM_ASSERT(&r != &a && &r != &b, kUnit);
  // Subtraction is addition with the sign of b flipped; b itself is not changed.
  AddSigned(r, a.words, a.count, a.sign, b.words, b.count, -b.sign);
}

// Multiplies magnitudes and leaves r.sign alone, so the caller has to set it. The limit is checked
// on the sum of the significant lengths, even when the product would need one word less.
void TNumberUniverse64::MulWords(TNumberUniverseZ& r, const std::uint64_t* a, int na,
                                 const std::uint64_t* b, int nb) {
  na = NUWordsSignificant(a, na);
  nb = NUWordsSignificant(b, nb);
  LUM_ASSERT(na + nb <= kMaxWords, kUnit);
  // The result is stored at its significant width (the same as sizing it
  // to na + nb and trimming). The bit lengths of the top words tell that
  // width in advance except when they sum to 65.
  const int bits = NUWordBitLength(a[na - 1]) + NUWordBitLength(b[nb - 1]);
  // Keeps zero at one word; otherwise zero times a long operand would be stored as several zero
  // words.
  if ((na == 1 && a[0] == 0) || (nb == 1 && b[0] == 0)) {
    SetSizeZ(r, 1);
  } else if (bits > 65) {
    ResizeZ(r, na + nb);
    NUWordsMul(r.words, na + nb, a, na, b, nb);
  } else if (bits <= 64) {
    ResizeZ(r, na + nb - 1);
    NUWordsMul(r.words, na + nb - 1, a, na, b, nb);
  } else {
    Word product[kMaxWords];
    NUWordsMul(product, na + nb, a, na, b, nb);
    const int n = NUWordsSignificant(product, na + nb);
    ResizeZ(r, n);
    for (int i = 0; i < n; ++i) r.words[i] = product[i];
  }
}

void TNumberUniverse64::MulZ(TNumberUniverseZ& r, const TNumberUniverseZ& a,
                             const TNumberUniverseZ& b) {
  CheckZ(a);
  CheckZ(b);
  LUM_ASSERT(&r != &a && &r != &b, kUnit);
  const int sign = a.sign * b.sign;
  MulWords(r, a.words, a.count, b.words, b.count);
  // Zero gets sign 1 whatever the operands, because the comparisons look at the signs first.
  r.sign = static_cast<std::int16_t>(r.count == 1 && r.words[0] == 0 ? 1 : sign);
}

// Truncates toward zero, and the remainder takes the sign of a: -7 divided by 2 gives -3 and -1. q
// can keep a leading zero word, while rem is trimmed on the long division path.
void TNumberUniverse64::DivModZ(TNumberUniverseZ& q, const TNumberUniverseZ& a,
                                const TNumberUniverseZ& b, TNumberUniverseZ& rem) {
  CheckZ(a);
  CheckZ(b);
  LUM_ASSERT(&q != &a && &q != &b && &rem != &a && &rem != &b && &q != &rem, kUnit);
  LUM_ASSERT(!NUWordsIsZero(b.words, b.count), kUnit);  // division by zero
  const int m = NUWordsSignificant(a.words, a.count);
  const int n = NUWordsSignificant(b.words, b.count);
  // With fewer significant words |a| is surely below |b|, so the quotient is 0 and a itself is the
  // remainder.
  if (m < n) {
    SetSizeZ(q, 1);
    q.sign = 1;
    AssignZ(rem, a);
    if (NUWordsIsZero(rem.words, rem.count)) rem.sign = 1;
    return;
  }
  SetSizeZ(q, m - n + 1);
  SetSizeZ(rem, n);
  if (n == 1) {
    rem.words[0] = NUWordsDivByWord(q.words, a.words, m, b.words[0]);
  } else {
    // Knuth's Algorithm D on normalised copies.
    Word u[kMaxWords + 1];
    Word v[kMaxWords];
    std::memcpy(u, a.words, sizeof(Word) * static_cast<std::size_t>(m));
    u[m] = 0;
    std::memcpy(v, b.words, sizeof(Word) * static_cast<std::size_t>(n));
    // Moves the top bit of the divisor to bit 63, which keeps the quotient estimates close. s is 0
    // to 63 because the top significant word is not zero. The dividend is shifted equally, with
    // the extra word u[m] taking its overflow, so the quotient is unchanged.
    const int s = 64 - NUWordBitLength(v[n - 1]);
    NUWordsShiftLeft(u, m + 1, s);
    NUWordsShiftLeft(v, n, s);
    const Word vTop = v[n - 1];
    const Word vNext = v[n - 2];
    for (int j = m - n; j >= 0; --j) {
      const UInt128 top = (static_cast<UInt128>(u[j + n]) << 64) | u[j + n - 1];
      // Estimates a quotient word from the top two words of the current remainder and the top
      // divisor word. The estimate is never too small but can exceed one word.
      UInt128 qhat = top / vTop;
      UInt128 rhat = top % vTop;
      for (;;) {
        if ((qhat >> 64) == 0) {
          // Once rhat needs more than a word, the test below can no longer fail, and shifting rhat
          // would lose bits.
          if ((rhat >> 64) != 0) break;
          // Brings in the second divisor word, which leaves the estimate at most one too large.
          if (qhat * vNext <= ((rhat << 64) | u[j + n - 2])) break;
        }
        --qhat;
        rhat += vTop;
      }
      Word qw = static_cast<Word>(qhat);
      // u[j..j+n] -= qw * v
      Word carry = 0;
      Word borrow = 0;
      for (int i = 0; i < n; ++i) {
        const UInt128 p = static_cast<UInt128>(qw) * v[i] + carry;
        carry = static_cast<Word>(p >> 64);
        const Word pl = static_cast<Word>(p);
        const Word d = u[i + j] - pl;
        const Word b1 = u[i + j] < pl ? 1 : 0;
        u[i + j] = d - borrow;
        borrow = b1 | (d < borrow ? 1 : 0);
      }
      // Takes the last product carry and the last borrow from the top word; a borrow left after
      // this means the difference became negative.
      const Word d = u[j + n] - carry;
      const Word b1 = u[j + n] < carry ? 1 : 0;
      u[j + n] = d - borrow;
      if ((b1 | (d < borrow ? 1 : 0)) != 0) {
        // The estimate was one too large: add the divisor back once.
        --qw;
        Word c = 0;
        for (int i = 0; i < n; ++i) {
          const UInt128 t = static_cast<UInt128>(u[i + j]) + v[i] + c;
          u[i + j] = static_cast<Word>(t);
          c = static_cast<Word>(t >> 64);
        }
        // The carry out of this addition is dropped on purpose: it cancels the borrow of the
        // subtraction.
        u[j + n] += c;
      }
      q.words[j] = qw;
    }
    // Undoes the normalisation, since the remainder was scaled by 2^s together with the operands.
    NUWordsShiftRight(u, n, s);
    std::memcpy(rem.words, u, sizeof(Word) * static_cast<std::size_t>(n));
    TrimZ(rem);
  }
  const int signA = a.sign, signB = b.sign;
  q.sign = static_cast<std::int16_t>(NUWordsIsZero(q.words, q.count) ? 1 : signA * signB);
  rem.sign = static_cast<std::int16_t>(NUWordsIsZero(rem.words, rem.count) ? 1 : signA);
}

// Takes out the common powers of two, then repeats subtracting and halving. For 12 and 18, k is 1,
// leaving 6 and 9; u becomes 3, then 3 - 9 makes v 3, the difference is 0, and 3 shifted back by 1
// gives 6.
void TNumberUniverse64::GcdZ(TNumberUniverseZ& g, const TNumberUniverseZ& a,
                             const TNumberUniverseZ& b) {
  CheckZ(a);
  CheckZ(b);
  LUM_ASSERT(a.sign > 0 && b.sign > 0, kUnit);
  LUM_ASSERT(!NUWordsIsZero(a.words, a.count) && !NUWordsIsZero(b.words, b.count), kUnit);
  // Knuth's binary Algorithm B on copies.
  const int la = NUWordsSignificant(a.words, a.count);
  const int lb = NUWordsSignificant(b.words, b.count);
  const int len = std::max(la, lb);
  Word u[kMaxWords] = {};
  Word v[kMaxWords] = {};
  Word t[kMaxWords];
  std::memcpy(u, a.words, sizeof(Word) * static_cast<std::size_t>(la));
  std::memcpy(v, b.words, sizeof(Word) * static_cast<std::size_t>(lb));
  int wordShift = 0;
  // Ends because both operands are nonzero. Afterwards one low word is nonzero, so k lies between
  // 0 and 63, as the in-place shifts require.
  while (u[0] == 0 && v[0] == 0) {
    ShiftRightBits(u, len, 64);
    ShiftRightBits(v, len, 64);
    ++wordShift;
  }
  const int k = std::min(NUWordsLowestSetBit(u, len), NUWordsLowestSetBit(v, len)) - 1;
  NUWordsShiftRight(u, len, k);
  NUWordsShiftRight(v, len, k);
  // At least one value is odd now. t starts as the one that may still be even, with tNegative
  // telling that it stands for v.
  bool tNegative = (u[0] & 1) != 0;
  std::memcpy(t, tNegative ? v : u, sizeof(Word) * static_cast<std::size_t>(len));
  while (!NUWordsIsZero(t, len)) {
    // Factors of two in t cannot belong to the common divisor, because the other value is odd.
    ShiftRightBits(t, len, NUWordsLowestSetBit(t, len) - 1);
    // t replaces the larger of the two values, so u and v shrink until they are equal and the
    // difference is zero.
    std::memcpy(tNegative ? v : u, t, sizeof(Word) * static_cast<std::size_t>(len));
    tNegative = NUWordsSub(t, len, u, len, v, len) < 0;
  }
  // The extra word takes the bits that the left shift by k pushes up. At the cap nothing is lost,
  // because the divisor is no larger than either operand.
  const int n = std::min(kMaxWords, NUWordsSignificant(u, len) + wordShift + 1);
  SetSizeZ(g, n);
  std::memcpy(g.words + wordShift, u,
              sizeof(Word) * static_cast<std::size_t>(std::min(len, n - wordShift)));
  NUWordsShiftLeft(g.words, n, k);
  g.sign = 1;
  TrimZ(g);
}

void TNumberUniverse64::IncZ(TNumberUniverseZ& z) {
  CheckZ(z);
  if (z.sign > 0) {
    // All words wrapped to zero, as for 2^64 - 1 in one word, so a new top word of 1 completes the
    // value.
    if (NUWordsIncrement(z.words, z.count)) {
      const int c = z.count;
      ExtendZ(z, c + 1);
      z.words[c] = 1;
    }
  } else {
    NUWordsDecrement(z.words, z.count);
    // -1 has just become zero, which must carry sign 1.
    if (NUWordsIsZero(z.words, z.count)) z.sign = 1;
  }
}

void TNumberUniverse64::DecZ(TNumberUniverseZ& z) {
  CheckZ(z);
  // Zero is taken first, because decrementing its magnitude would wrap; the result is -1. For
  // negative values the magnitude grows instead.
  if (NUWordsIsZero(z.words, z.count)) {
    z.words[0] = 1;
    z.sign = -1;
  } else if (z.sign > 0) {
    NUWordsDecrement(z.words, z.count);
  } else if (NUWordsIncrement(z.words, z.count)) {
    const int c = z.count;
    ExtendZ(z, c + 1);
    z.words[c] = 1;
  }
}

int TNumberUniverse64::CompareZ(const TNumberUniverseZ& a, const TNumberUniverseZ& b) {
  CheckZ(a);
  CheckZ(b);
  if (a.sign < 0 && b.sign > 0) return -1;
  if (a.sign > 0 && b.sign < 0) return 1;
  const int c = NUWordsCompare(a.words, a.count, b.words, b.count);
  // For two negatives the larger magnitude is the smaller number, so the result is turned around.
  return a.sign < 0 ? -c : c;
}

// ---- Rationals ----

void TNumberUniverse64::SetQFromInts(TNumberUniverseQ& q, std::int32_t a, std::int32_t b) {
  LUM_ASSERT(b != 0, kUnit);
  // Magnitudes in 64 bits: the most negative value gives 2^31.
  const std::int64_t wa = a, wb = b;
  SetZFromUInt64(q.num, static_cast<Word>(wa < 0 ? -wa : wa));
  SetZFromUInt64(q.den, static_cast<Word>(wb < 0 ? -wb : wb));
  q.sign = static_cast<std::int16_t>(a == 0 ? 1 : ((a < 0) != (b < 0) ? -1 : 1));
}

void TNumberUniverse64::SetQFromZ(TNumberUniverseQ& q, const TNumberUniverseZ& n,
                                  const TNumberUniverseZ& d) {
  CheckZ(n);
  CheckZ(d);
  LUM_ASSERT(!NUWordsIsZero(d.words, d.count), kUnit);
  const bool zero = NUWordsIsZero(n.words, n.count);
  // Taken before the parts lose their own signs below. A zero numerator gives 1 even with a
  // negative denominator.
  const int sign = zero ? 1 : (n.sign != d.sign ? -1 : 1);
  AssignZ(q.num, n);
  AssignZ(q.den, d);
  q.num.sign = 1;
  q.den.sign = 1;
  q.sign = static_cast<std::int16_t>(sign);
}

void TNumberUniverse64::AssignQ(TNumberUniverseQ& dst, const TNumberUniverseQ& src) {
  LUM_ASSERT(src.num.words != nullptr && src.den.words != nullptr, kUnit);
  AssignZ(dst.num, src.num);
  AssignZ(dst.den, src.den);
  dst.sign = src.sign;
}

namespace {

// Significant product of two magnitudes into a stack buffer; returns its
// significant length.
int ProductWords(Word* out, const TNumberUniverseZ& a, const TNumberUniverseZ& b) {
  const int na = NUWordsSignificant(a.words, a.count);
  const int nb = NUWordsSignificant(b.words, b.count);
  LUM_ASSERT(na + nb <= TNumberUniverse64::kMaxWords, kUnit);
  NUWordsMul(out, na + nb, a.words, na, b.words, nb);
  return NUWordsSignificant(out, na + nb);
}

}  // namespace

// Cross-multiplies over the common denominator a.den * b.den without reducing: 1/2 - 1/3 gives 3 -
// 2 over 6, and 1/2 + 1/2 gives 4/4. Word counts therefore grow along a chain of operations until
// ReduceQ is called, up to the kMaxWords limit.
void TNumberUniverse64::AddSubQ(TNumberUniverseQ& r, const TNumberUniverseQ& a,
                                const TNumberUniverseQ& b, bool subtract) {
  CheckZ(a.num);
  CheckZ(a.den);
  CheckZ(b.num);
  CheckZ(b.den);
  LUM_ASSERT(&r != &a && &r != &b, kUnit);
  Word t1[kMaxWords], t2[kMaxWords];
  const int n1 = ProductWords(t1, a.num, b.den);
  const int n2 = ProductWords(t2, b.num, a.den);
  const int signA = a.sign, signB = subtract ? -b.sign : b.sign;
  MulWords(r.den, a.den.words, a.den.count, b.den.words, b.den.count);
  r.den.sign = 1;
  AddSigned(r.num, t1, n1, signA, t2, n2, signB);
  // Moves the sign from the numerator to the rational, so num and den are plain magnitudes again,
  // as ReduceQ requires through GcdZ.
  r.sign = NUWordsIsZero(r.num.words, r.num.count) ? 1 : r.num.sign;
  r.num.sign = 1;
}

void TNumberUniverse64::AddQ(TNumberUniverseQ& r, const TNumberUniverseQ& a,
                             const TNumberUniverseQ& b) {
  AddSubQ(r, a, b, false);
}

void TNumberUniverse64::SubQ(TNumberUniverseQ& r, const TNumberUniverseQ& a,
                             const TNumberUniverseQ& b) {
  AddSubQ(r, a, b, true);
}

void TNumberUniverse64::MulQ(TNumberUniverseQ& r, const TNumberUniverseQ& a,
                             const TNumberUniverseQ& b) {
  MulZ(r.num, a.num, b.num);
  MulZ(r.den, a.den, b.den);
  // The sign comes from the rationals, not from their parts, and a zero product is made positive.
  r.sign = static_cast<std::int16_t>(NUWordsIsZero(r.num.words, r.num.count) ? 1 : a.sign * b.sign);
}

void TNumberUniverse64::DivQ(TNumberUniverseQ& r, const TNumberUniverseQ& a,
                             const TNumberUniverseQ& b) {
  CheckZ(b.num);
  LUM_ASSERT(!NUWordsIsZero(b.num.words, b.num.count), kUnit);  // division by zero
  // Multiplies by the reciprocal of b, whose numerator must therefore be nonzero.
  MulZ(r.num, a.num, b.den);
  MulZ(r.den, a.den, b.num);
  r.num.sign = 1;
  r.den.sign = 1;
  r.sign = static_cast<std::int16_t>(NUWordsIsZero(r.num.words, r.num.count) ? 1 : a.sign * b.sign);
}

// Compares a.num * b.den with a.den * b.num on the stack, so nothing is allocated and unreduced
// fractions compare by value: 1/2 equals 2/4. For -1/2 and -1/3 the products are 3 and 2, and the
// negative sign turns 1 into -1.
int TNumberUniverse64::CompareQ(const TNumberUniverseQ& a, const TNumberUniverseQ& b) {
  CheckZ(a.num);
  CheckZ(a.den);
  CheckZ(b.num);
  CheckZ(b.den);
  if (a.sign < 0 && b.sign > 0) return -1;
  if (a.sign > 0 && b.sign < 0) return 1;
  Word t1[kMaxWords], t2[kMaxWords];
  const int n1 = ProductWords(t1, a.num, b.den);
  const int n2 = ProductWords(t2, a.den, b.num);
  const int c = NUWordsCompare(t1, n1, t2, n2);
  return a.sign < 0 ? -c : c;
}

int TNumberUniverse64::SignQ(const TNumberUniverseQ& q) {
  // Relies on zero always having sign 1, so a negative sign alone proves a negative value.
  if (q.sign < 0) return -1;
  CheckZ(q.num);
  return NUWordsIsZero(q.num.words, q.num.count) ? 0 : 1;
}

// Divides both parts by their greatest common divisor, so 12/18 becomes 2/3.
void TNumberUniverse64::ReduceQ(TNumberUniverseQ& q) {
  CheckZ(q.num);
  CheckZ(q.den);
  // GcdZ does not accept zero, so zero is brought to the form 0/1 here.
  if (NUWordsIsZero(q.num.words, q.num.count)) {
    SetZFromUInt64(q.num, 0);
    SetZFromUInt64(q.den, 1);
    q.sign = 1;
    return;
  }
  // With a 1 in either part there is no common factor left to remove.
  if (IsOne(q.den) || IsOne(q.num)) return;
  TNumberUniverseZ g, quotient, rem;
  InitZ(g);
  InitZ(quotient);
  InitZ(rem);
  GcdZ(g, q.num, q.den);
  for (TNumberUniverseZ* part : {&q.num, &q.den}) {
    DivModZ(quotient, *part, g, rem);
    LUM_ASSERT(NUWordsIsZero(rem.words, rem.count), kUnit);
    // The part takes over the quotient's array, and quotient keeps the old one for the next round.
    // Each array thus has one owner throughout.
    std::swap(*part, quotient);
  }
  // These integers have no destructor call to rely on here; their arrays return to the pool only
  // through ReleaseZ.
  ReleaseZ(g);
  ReleaseZ(quotient);
  ReleaseZ(rem);
}

double TNumberUniverse64::QToDouble(const TNumberUniverseQ& q) {
  CheckZ(q.num);
  CheckZ(q.den);
  LUM_ASSERT(!NUWordsIsZero(q.den.words, q.den.count), kUnit);  // zero denominator
  const double n = PartToDouble(q.num.words, q.num.count);
  const double d = PartToDouble(q.den.words, q.den.count);
  // Both parts were converted as magnitudes, so the sign is applied last. The result is an
  // approximation, since long parts are truncated and the division rounds.
  return n / d * q.sign;
}
