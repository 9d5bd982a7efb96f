// 128- and 192-bit fixed-width integers: carries, signed products and the
// truncating division, checked against tables and against native 128-bit
// arithmetic on random operands.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "Unit_Assert.h"
#include "Unit_Int192.h"

namespace {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

constexpr std::uint64_t kOnes = ~std::uint64_t{0};
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

// The cast to unsigned keeps the two's complement bit pattern and makes the shift fill with zeros:
// -1 becomes two words of ones. The braces list the high word first.
TInt128 From(Int128 v) {
  const auto u = static_cast<UInt128>(v);
  return {static_cast<std::uint64_t>(u >> 64), static_cast<std::uint64_t>(u)};
}

Int128 To(const TInt128& v) {
  // The words are joined in unsigned arithmetic, because shifting a negative high word left in a
  // signed type is not reliably defined. To(From(v)) gives v back.
  return static_cast<Int128>((static_cast<UInt128>(v.Hi) << 64) | v.Lo);
}

// 2^e as a 192-bit value, negated when negative is set.
TInt192 Pow2(int e, bool negative = false) {
  // The words are listed high, middle, low, so this is the value 1.
  TInt192 one{0, 0, 1}, r;
  Int192ShiftLeft(r, one, e);
  // Result and operand are the same object, so Int192Negate has to work in place.
  if (negative) Int192Negate(r, r);
  return r;
}

TInt192 Wide(Int128 v) {
  TInt192 r;
  Int192FromInt128(r, From(v));
  return r;
}

bool Equal(const TInt192& a, const TInt192& b) { return a.Hi == b.Hi && a.Mid == b.Mid && a.Lo == b.Lo; }

// q * b modulo 2^192, for checking divisions.
TInt192 MulMod(const TInt192& q, const TInt128& b) {
  // b is sign-extended to 192 bits. Modulo 2^192 signed and unsigned products have the same bits,
  // so the loops below need no sign handling: with q = -3 and b = 2 they yield the pattern of -6.
  TInt192 bb;
  Int192FromInt128(bb, b);
  const std::uint64_t x[3] = {q.Lo, q.Mid, q.Hi};
  const std::uint64_t y[3] = {bb.Lo, bb.Mid, bb.Hi};
  std::uint64_t r[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::uint64_t carry = 0;
    // Pairs with i + j >= 3 have weight 2^192 or more and vanish in the modulus; the carry left
    // after the last column is dropped for the same reason.
    for (int j = 0; i + j < 3; ++j) {
      // This cannot overflow: the largest case is (2^64 - 1)^2 + 2 * (2^64 - 1) = 2^128 - 1.
      const UInt128 t = static_cast<UInt128>(x[i]) * y[j] + r[i + j] + carry;
      r[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
  }
  return {r[2], r[1], r[0]};
}

TEST(FixedWidthInt, Int128ProductsAndWrapping) {
  TInt128 r;
  Int128MultiplyInt64(r, kMin64, kMin64);
  EXPECT_EQ(To(r), static_cast<Int128>(1) << 126);
  Int128MultiplyInt64(r, -1, kMin64);
  EXPECT_EQ(To(r), static_cast<Int128>(1) << 63);
  Int128MultiplyInt64(r, 0, kMin64);
  EXPECT_EQ(Int128Sign(r), 0);
  Int128MultiplyUInt64(r, kOnes, kOnes);
  // (2^64 - 1)^2 = 2^128 - 2^65 + 1, so the high word is 2^64 - 2 and the low word is 1.
  EXPECT_EQ(r.Hi, kOnes - 1);
  EXPECT_EQ(r.Lo, 1u);

  // 0 - 1 borrows from the high word and gives all ones, which is -1; the increment then has to
  // carry through both words to reach 0.
  Int128Subtract(r, TInt128{0, 0}, TInt128{0, 1});
  EXPECT_EQ(r.Hi, kOnes);
  EXPECT_EQ(r.Lo, kOnes);
  EXPECT_EQ(Int128Sign(r), -1);
  Int128Increment(r, r);
  EXPECT_EQ(Int128Sign(r), 0);
  Int128FromInt64(r, -5);
  EXPECT_EQ(To(r), -5);
  // The low word carries into the high word.
  Int128Add(r, TInt128{0, kOnes}, TInt128{0, 1});
  EXPECT_EQ(r.Hi, 1u);
  EXPECT_EQ(r.Lo, 0u);
}

TEST(FixedWidthInt, Int192Carries) {
  struct Case {
    TInt192 a, b, sum;
  } cases[] = {
      // The low word overflows into a middle word of 2^63 - 1: one carry, none above.
      {{0, 0x7fffffffffffffffu, kOnes}, {0, 0, 1}, {0, 0x8000000000000000u, 0}},
      // Middle and low all ones plus one carries into the high word once.
      {{0, kOnes, kOnes}, {0, 0, 1}, {1, 0, 0}},
      // Both additions into the middle word carry: still one carry up.
      {{0, kOnes, kOnes}, {0, kOnes, 1}, {1, kOnes, 0}},
      // Wraps modulo 2^192.
      {{kOnes, kOnes, kOnes}, {0, 0, 2}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    TInt192 r;
    Int192Add(r, c.a, c.b);
    EXPECT_TRUE(Equal(r, c.sum)) << std::hex << r.Hi << ' ' << r.Mid << ' ' << r.Lo;
    TInt192 back;
    // Subtracting b again must borrow through the same words the sum carried through. In the last
    // case 1 - 2 wraps back to all ones.
    Int192Subtract(back, r, c.b);
    EXPECT_TRUE(Equal(back, c.a));
  }
  EXPECT_EQ(Int192Sign(TInt192{kOnes, 0, 0}), -1);
  EXPECT_EQ(Int192Sign(TInt192{0, 0, 0}), 0);
  // Only the middle word is set, so a sign taken from the high word alone would wrongly report
  // zero.
  EXPECT_EQ(Int192Sign(TInt192{0, 1, 0}), 1);
}

TEST(FixedWidthInt, Int192ProductTable) {
  struct Case {
    Int128 a;
    std::int64_t b;
    TInt192 product;
  } cases[] = {
      {static_cast<Int128>(1) << 100, -(std::int64_t{1} << 60), Pow2(160, true)},
      {static_cast<Int128>(1) << 100, std::int64_t{1} << 60, Pow2(160)},
      {0, kMin64, TInt192{0, 0, 0}},
      {static_cast<Int128>(static_cast<UInt128>(1) << 127), kMin64, Pow2(190)},  // -2^127 * -2^63
      {-3, 5, Wide(-15)},
  };
  for (const auto& c : cases) {
    TInt192 r;
    Int192MultiplyInt128ByInt64(r, From(c.a), c.b);
    EXPECT_TRUE(Equal(r, c.product)) << std::hex << r.Hi << ' ' << r.Mid << ' ' << r.Lo;
  }
}

// The quotient truncates toward zero and the remainder takes the dividend's sign: -7 / 2 gives -3
// and -1, since -3 * 2 - 1 = -7. A floor division would give -4 and 1.
TEST(FixedWidthInt, Int192DivisionTable) {
  struct Case {
    TInt192 a;
    Int128 b;
    TInt192 q;
    Int128 rem;
  } cases[] = {
      {Wide(-7), 2, Wide(-3), -1},
      {Wide(7), -2, Wide(-3), 1},
      {Wide(-7), -2, Wide(3), -1},
      {Wide(0), 5, Wide(0), 0},
      {Pow2(130), static_cast<Int128>(1) << 65, Pow2(65), 0},
      {Pow2(191, true), -1, Pow2(191), 0},  // -2^191 / -1 wraps to itself
      {Wide(5), static_cast<Int128>(1) << 100, Wide(0), 5},
  };
  for (const auto& c : cases) {
    TInt192 q;
    TInt128 rem;
    Int192DivModInt128(q, c.a, From(c.b), rem);
    EXPECT_TRUE(Equal(q, c.q)) << std::hex << q.Hi << ' ' << q.Mid << ' ' << q.Lo;
    EXPECT_EQ(To(rem), c.rem);
  }
  TInt192 q;
  TInt128 rem;
  // A zero divisor must be refused by an assertion, not produce some quotient.
  EXPECT_THROW(Int192DivModInt128(q, Wide(1), TInt128{0, 0}, rem), EAssertionFailed);
}

TEST(FixedWidthInt, RandomOperandsMatchNativeArithmetic) {
  std::mt19937_64 rng(7);
  auto randomBits = [&](int bits) -> std::uint64_t {
    // Width 64 is handled apart because shifting a 64-bit value by 64 is undefined. Width 0 gives
    // an empty mask and so the value 0.
    return bits >= 64 ? rng() : rng() & ((std::uint64_t{1} << bits) - 1);
  };
  for (int i = 0; i < 20000; ++i) {
    // Products that fit in 128 bits.
    const auto a = static_cast<std::int64_t>(rng());
    // Widths run from 1 to 64, so small factors are met as well as full ones; b can be negative
    // only at width 64.
    const auto b = static_cast<std::int64_t>(randomBits(1 + static_cast<int>(rng() % 64)));
    TInt128 p;
    Int128MultiplyInt64(p, a, b);
    EXPECT_EQ(To(p), static_cast<Int128>(a) * b);
    TInt192 p192;
    // A 32-bit factor keeps small * a within 2^31 * 2^63 = 2^94, so the native product used as the
    // reference cannot overflow.
    const Int128 small = static_cast<std::int32_t>(rng());
    Int192MultiplyInt128ByInt64(p192, From(small), a);
    EXPECT_TRUE(Equal(p192, Wide(small * a)));

    // Divisions of random widths: q * b + rem = a, |rem| < |b|, rem has the sign of a.
    TInt192 x{randomBits(static_cast<int>(rng() % 65)), rng(), rng()};
    Int192ShiftRight(x, x, static_cast<int>(rng() % 190));
    if (rng() & 1) Int192Negate(x, x);
    // The high word has at most 63 bits, so the divisor starts non-negative and the negation below
    // cannot overflow.
    TInt128 d{randomBits(static_cast<int>(rng() % 64)), rng()};
    Int128 dv = To(d);
    if (dv == 0) continue;
    if (rng() & 1) dv = -dv;
    TInt192 q;
    TInt128 rem;
    Int192DivModInt128(q, x, From(dv), rem);
    // The identity is checked modulo 2^192. It alone would also accept a quotient off by one with
    // a matching remainder, so the bound and sign checks after it are what pin down the truncating
    // result.
    TInt192 check = MulMod(q, From(dv));
    TInt192 r192;
    Int192FromInt128(r192, rem);
    Int192Add(check, check, r192);
    ASSERT_TRUE(Equal(check, x)) << i;
    const Int128 rv = To(rem);
    // Magnitudes are taken in unsigned arithmetic, where negating the most negative value is also
    // defined.
    const UInt128 ar = rv < 0 ? -static_cast<UInt128>(rv) : static_cast<UInt128>(rv);
    const UInt128 ad = dv < 0 ? -static_cast<UInt128>(dv) : static_cast<UInt128>(dv);
    ASSERT_LT(ar, ad);
    // A zero remainder is not negative even when x is, so its sign is not compared.
    if (rv != 0) {
      ASSERT_EQ(rv < 0, Int192Sign(x) < 0);
    }
  }
}

}  // namespace
