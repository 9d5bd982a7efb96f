// Fixed-width 128- and 192-bit integers: word arithmetic on unsigned words,
// products through the 64 x 64 -> 128-bit multiplication.
#include "Unit_Int192.h"

#include "Unit_Assert.h"

namespace {

__extension__ typedef unsigned __int128 UInt128;

constexpr const char* kUnit = "Unit_Int192";

// Magnitude of a 64-bit value; the most negative value gives 2^63.
std::uint64_t Magnitude64(std::int64_t v) {
  // Negating as unsigned avoids the signed overflow of the most negative value.
  const auto u = static_cast<std::uint64_t>(v);
  return v < 0 ? ~u + 1 : u;
}

bool IsNegative(std::uint64_t topWord) { return (topWord >> 63) != 0; }

// Unsigned 192-bit compare.
int CompareUnsigned(const TInt192& a, const TInt192& b) {
  if (a.Hi != b.Hi) return a.Hi < b.Hi ? -1 : 1;
  if (a.Mid != b.Mid) return a.Mid < b.Mid ? -1 : 1;
  if (a.Lo != b.Lo) return a.Lo < b.Lo ? -1 : 1;
  return 0;
}

}  // namespace

void Int128FromInt64(TInt128& r, std::int64_t v) {
  r.Lo = static_cast<std::uint64_t>(v);
  // Copies the sign into the upper word, so -1 becomes all ones in both words.
  r.Hi = v < 0 ? ~std::uint64_t{0} : 0;
}

void Int128Add(TInt128& r, const TInt128& a, const TInt128& b) {
  const std::uint64_t lo = a.Lo + b.Lo;
  // An unsigned sum smaller than an operand has wrapped, which is the carry into the upper word.
  const std::uint64_t carry = lo < a.Lo ? 1 : 0;
  r.Hi = a.Hi + b.Hi + carry;
  r.Lo = lo;
}

void Int128Subtract(TInt128& r, const TInt128& a, const TInt128& b) {
  // The negated operand goes to a local, so r may be a or b.
  TInt128 nb;
  Int128Negate(nb, b);
  Int128Add(r, a, nb);
}

void Int128Negate(TInt128& r, const TInt128& a) {
  const TInt128 c{~a.Hi, ~a.Lo};
  Int128Increment(r, c);
}

void Int128Increment(TInt128& r, const TInt128& a) {
  // Hi is written first: with r and a the same record, storing Lo first would turn all ones into 0
  // and lose the carry.
  r.Hi = a.Lo == ~std::uint64_t{0} ? a.Hi + 1 : a.Hi;
  r.Lo = a.Lo + 1;
}

int Int128Sign(const TInt128& a) {
  if (IsNegative(a.Hi)) return -1;
  return (a.Hi | a.Lo) != 0 ? 1 : 0;
}

void Int128MultiplyUInt64(TInt128& r, std::uint64_t a, std::uint64_t b) {
  const UInt128 p = static_cast<UInt128>(a) * b;
  r.Hi = static_cast<std::uint64_t>(p >> 64);
  r.Lo = static_cast<std::uint64_t>(p);
}

void Int128MultiplyInt64(TInt128& r, std::int64_t a, std::int64_t b) {
  // Magnitudes are at most 2^63, so the product is at most 2^126 and leaves room for the sign.
  Int128MultiplyUInt64(r, Magnitude64(a), Magnitude64(b));
  if ((a < 0) != (b < 0)) Int128Negate(r, r);
}

void Int192FromInt128(TInt192& r, const TInt128& a) {
  const std::uint64_t hi = a.Hi;
  r.Lo = a.Lo;
  r.Mid = hi;
  r.Hi = IsNegative(hi) ? ~std::uint64_t{0} : 0;
}

void Int192Add(TInt192& r, const TInt192& a, const TInt192& b) {
  const std::uint64_t lo = a.Lo + b.Lo;
  const std::uint64_t c0 = lo < a.Lo ? 1 : 0;
  const std::uint64_t mid1 = a.Mid + b.Mid;
  const std::uint64_t c1 = mid1 < a.Mid ? 1 : 0;
  const std::uint64_t mid = mid1 + c0;
  const std::uint64_t c2 = mid < mid1 ? 1 : 0;
  // At most one of c1 and c2 is set: a middle sum that wrapped is at most 2^64 - 2, so adding c0
  // cannot wrap it again.
  r.Hi = a.Hi + b.Hi + c1 + c2;
  r.Mid = mid;
  r.Lo = lo;
}

void Int192Subtract(TInt192& r, const TInt192& a, const TInt192& b) {
  TInt192 nb;
  Int192Negate(nb, b);
  Int192Add(r, a, nb);
}

void Int192Negate(TInt192& r, const TInt192& a) {
  const TInt192 c{~a.Hi, ~a.Mid, ~a.Lo};
  Int192Increment(r, c);
}

void Int192Increment(TInt192& r, const TInt192& a) {
  const std::uint64_t ones = ~std::uint64_t{0};
  const bool carryLo = a.Lo == ones;
  const bool carryMid = carryLo && a.Mid == ones;
  r.Hi = carryMid ? a.Hi + 1 : a.Hi;
  r.Mid = carryLo ? a.Mid + 1 : a.Mid;
  r.Lo = a.Lo + 1;
}

int Int192Sign(const TInt192& a) {
  if (IsNegative(a.Hi)) return -1;
  return (a.Hi | a.Mid | a.Lo) != 0 ? 1 : 0;
}

void Int192MultiplyInt128ByInt64(TInt192& r, const TInt128& a, std::int64_t b) {
  // The sign is taken before the magnitudes replace the operands. A zero product may be marked
  // negative, which is harmless because negating zero gives zero.
  const bool negative = (Int128Sign(a) < 0) != (b < 0);
  TInt128 ma = a;
  if (Int128Sign(a) < 0) Int128Negate(ma, a);  // 2^127 stays a valid magnitude
  const std::uint64_t mb = Magnitude64(b);
  const UInt128 low = static_cast<UInt128>(ma.Lo) * mb;
  // The largest word product plus the carried word still fits in 128 bits. The whole magnitude is
  // at most 2^190, so the sign bit stays free.
  const UInt128 high = static_cast<UInt128>(ma.Hi) * mb + static_cast<std::uint64_t>(low >> 64);
  r.Lo = static_cast<std::uint64_t>(low);
  r.Mid = static_cast<std::uint64_t>(high);
  r.Hi = static_cast<std::uint64_t>(high >> 64);
  if (negative) Int192Negate(r, r);
}

void Int192ShiftLeft(TInt192& r, const TInt192& a, int bits) {
  // Works on a copy, so r may be a. A count outside 0 to 191, negative ones included, leaves the
  // zeros in o.
  std::uint64_t w[3] = {a.Lo, a.Mid, a.Hi};
  std::uint64_t o[3] = {0, 0, 0};
  if (bits >= 0 && bits < 192) {
    const int words = bits / 64;
    const int s = bits % 64;
    for (int i = 2; i >= words; --i) {
      o[i] = w[i - words] << s;
      // The test for s = 0 is needed because shifting a 64-bit word by 64 is undefined. For 70
      // bits, words is 1 and s is 6: the top word takes Mid << 6 joined with Lo >> 58.
      if (s != 0 && i - words - 1 >= 0) o[i] |= w[i - words - 1] >> (64 - s);
    }
  }
  r = TInt192{o[2], o[1], o[0]};
}

void Int192ShiftRight(TInt192& r, const TInt192& a, int bits) {
  std::uint64_t w[3] = {a.Lo, a.Mid, a.Hi};
  std::uint64_t o[3] = {0, 0, 0};
  if (bits >= 0 && bits < 192) {
    const int words = bits / 64;
    const int s = bits % 64;
    // Zeros enter at the top, whatever the sign bit, as the division needs for its unsigned
    // magnitudes.
    for (int i = 0; i + words < 3; ++i) {
      o[i] = w[i + words] >> s;
      if (s != 0 && i + words + 1 < 3) o[i] |= w[i + words + 1] << (64 - s);
    }
  }
  r = TInt192{o[2], o[1], o[0]};
}

int Int192BitLength(const TInt192& a) {
  // The builtin is undefined for 0, so each word is tested before its leading zeros are counted.
  // The value 5 has length 3.
  if (a.Hi != 0) return 128 + 64 - __builtin_clzll(a.Hi);
  if (a.Mid != 0) return 64 + 64 - __builtin_clzll(a.Mid);
  if (a.Lo != 0) return 64 - __builtin_clzll(a.Lo);
  return 0;
}

bool Int192TestBit(const TInt192& a, int bit) {
  if (bit < 1 || bit > 192) return false;
  const int i = bit - 1;
  const std::uint64_t w = i < 64 ? a.Lo : (i < 128 ? a.Mid : a.Hi);
  return ((w >> (i % 64)) & 1) != 0;
}

void Int192DivModInt128(TInt192& q, const TInt192& a, const TInt128& b, TInt128& rem) {
  LUM_ASSERT(Int128Sign(b) != 0, kUnit);
  if (Int192Sign(a) == 0) {
    q = TInt192{0, 0, 0};
    rem = TInt128{0, 0};
    return;
  }
  const bool negA = Int192Sign(a) < 0;
  const bool negB = Int128Sign(b) < 0;
  TInt192 ua = a;  // magnitudes, read as unsigned (2^191 is valid)
  if (negA) Int192Negate(ua, a);
  TInt128 ub128 = b;
  if (negB) Int128Negate(ub128, b);
  // The divisor's magnitude is at most 2^127, so its top word is 0.
  const TInt192 ub{0, ub128.Hi, ub128.Lo};

  TInt192 uq{0, 0, 0};
  TInt192 ur{0, 0, 0};
  const std::uint64_t limit63 = std::uint64_t{1} << 63;
  // When both magnitudes fit in 63 bits, one machine division gives quotient and remainder.
  if (ua.Hi == 0 && ua.Mid == 0 && ua.Lo < limit63 && ub.Mid == 0 && ub.Lo < limit63) {
    uq.Lo = ua.Lo / ub.Lo;
    ur.Lo = ua.Lo % ub.Lo;
  } else {
    const int d = Int192BitLength(ua) - Int192BitLength(ub);
    // A dividend with fewer bits than the divisor is smaller: the quotient stays 0 and the
    // dividend is the remainder.
    if (d < 0) {
      ur = ua;
    } else {
      // Restoring binary long division, one quotient bit per step.
      Int192ShiftRight(ur, ua, d);
      // The remainder starts with the dividend's leading bits, as many as the divisor has, and
      // takes in one more bit per step. The scheme on small numbers, 13 / 3: d is 2 and ur starts
      // at 3; the steps give quotient bits 1, 0, 0 and leave ur = 1, so 4 remainder 1.
      for (int step = d; step >= 0; --step) {
        Int192ShiftLeft(uq, uq, 1);
        // The remainder stays below twice the divisor at each step, so one subtraction is enough.
        if (CompareUnsigned(ur, ub) >= 0) {
          TInt192 diff;
          Int192Subtract(diff, ur, ub);
          ur = diff;
          uq.Lo |= 1;
        }
        if (step > 0) {
          Int192ShiftLeft(ur, ur, 1);
          if (Int192TestBit(ua, step)) ur.Lo |= 1;
        }
      }
    }
  }
  q = uq;
  // Signs are restored last: -7 / 2 gives -3 with remainder -1. The remainder is smaller than the
  // divisor's magnitude, so its lower two words hold it.
  if (negA != negB) Int192Negate(q, q);
  rem = TInt128{ur.Mid, ur.Lo};
  if (negA) Int128Negate(rem, rem);
}
