/*
 * Builds 256-bit two's complement arithmetic from 128-bit operations, carrying between the halves
 * by hand. Subtraction is negation followed by addition; multiplication works on magnitudes and
 * restores the sign last. Sums are formed in locals before r is written.
 */
#include "Unit_TB_Int256.h"

#include <cstdint>

namespace {

bool UInt128Less(const TInt128& a, const TInt128& b) { return a.Hi != b.Hi ? a.Hi < b.Hi : a.Lo < b.Lo; }

void Int128Abs(TInt128& r, const TInt128& a) {
  if (Int128Sign(a) < 0)
    Int128Negate(r, a);
  else
    r = a;
}

}  // namespace

void Int256Clear(TInt256& r) { r = TInt256{{0, 0}, {0, 0}}; }

void Int256FromInt128(TInt256& r, const TInt128& a) {
  const std::uint64_t fill = Int128Sign(a) < 0 ? ~std::uint64_t{0} : 0;
  r.Lo = a;
  r.Hi = TInt128{fill, fill};
}

void Int256Negate(TInt256& r, const TInt256& a) {
  std::uint64_t w[4] = {~a.Lo.Lo, ~a.Lo.Hi, ~a.Hi.Lo, ~a.Hi.Hi};  // least significant first
  // Adds one to the complement; the carry moves on only while a word wraps to 0, so zero passes
  // all four words and stays zero.
  for (std::uint64_t& word : w)
    if (++word != 0) break;
  r.Lo = TInt128{w[1], w[0]};
  r.Hi = TInt128{w[3], w[2]};
}

void Int256Add(TInt256& r, const TInt256& a, const TInt256& b) {
  TInt128 lo, hi;
  Int128Add(lo, a.Lo, b.Lo);
  Int128Add(hi, a.Hi, b.Hi);
  // An unsigned sum below its operand has wrapped: 2^128 - 1 plus 1 leaves lo = 0, and the carry
  // goes into hi.
  if (UInt128Less(lo, a.Lo)) Int128Increment(hi, hi);
  r.Lo = lo;
  r.Hi = hi;
}

void Int256Subtract(TInt256& r, const TInt256& a, const TInt256& b) {
  TInt256 negB;
  Int256Negate(negB, b);
  Int256Add(r, a, negB);
}

void Int256MultiplyInt128(TInt256& r, const TInt128& a, const TInt128& b) {
  const int s = Int128Sign(a) * Int128Sign(b);
  if (s == 0) {
    Int256Clear(r);
    return;
  }
  TInt128 ua, ub;
  Int128Abs(ua, a);
  Int128Abs(ub, b);
  TInt128 p0, p1, p2, p3, mid;
  Int128MultiplyUInt64(p0, ua.Lo, ub.Lo);
  Int128MultiplyUInt64(p1, ua.Hi, ub.Lo);
  Int128MultiplyUInt64(p2, ua.Lo, ub.Hi);
  Int128MultiplyUInt64(p3, ua.Hi, ub.Hi);
  Int128Add(mid, p1, p2);  // below 2^128: both high words are below 2^63
  // mid has weight 2^64 and straddles the halves: its high word joins p0's number, its low word
  // p3's.
  const TInt256 first{p0, TInt128{0, mid.Hi}};
  const TInt256 second{TInt128{mid.Lo, 0}, p3};
  TInt256 sum;
  Int256Add(sum, first, second);
  if (s < 0)
    Int256Negate(r, sum);
  else
    r = sum;
}

int Int256Sign(const TInt256& a) {
  const int hi = Int128Sign(a.Hi);
  if (hi != 0) return hi;
  // Under a zero upper half the lower half is unsigned: 2^127 gives 1, not -1.
  return (a.Lo.Hi != 0 || a.Lo.Lo != 0) ? 1 : 0;
}
