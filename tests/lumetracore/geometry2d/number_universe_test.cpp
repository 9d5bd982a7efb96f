// Number universe: pooled storage, widths of results, exact integer and
// rational arithmetic (checked against native 128-bit arithmetic and
// against each other), and the assertions on misuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_NU_Universe64.h"

namespace {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
constexpr std::uint64_t kOnes = ~std::uint64_t{0};

class NumberUniverse : public ::testing::Test {
 protected:
  // A number with the given magnitude words (least significant first).
  TNumberUniverseZ& ZW(const std::vector<std::uint64_t>& words, int sign = 1) {
    TNumberUniverseZ z;
    u.InitZ(z);
    // The size comes first because SetWordZ asserts on an index at or beyond the count. The list
    // needs at least one word, and high zero words are kept, so tests can build untrimmed
    // operands.
    u.SetSizeZ(z, static_cast<int>(words.size()));
    for (std::size_t i = 0; i < words.size(); ++i) u.SetWordZ(z, words[i], static_cast<int>(i));
    // The sign is kept apart from the magnitude; zero is expected to carry sign 1.
    z.sign = static_cast<std::int16_t>(sign);
    return Own(z);
  }
  TNumberUniverseZ& Z(Int128 v) {
    // The magnitude is formed in unsigned arithmetic, since the most negative value has no
    // positive counterpart. The number always gets two words, even for small values, so operands
    // often have a zero high word.
    const UInt128 m = v < 0 ? -static_cast<UInt128>(v) : static_cast<UInt128>(v);
    return ZW({static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(m >> 64)}, v < 0 ? -1 : 1);
  }
  // An initialised number without words. It serves as a result, which the operations size
  // themselves, but is refused as an operand.
  TNumberUniverseZ Empty() {
    TNumberUniverseZ z;
    u.InitZ(z);
    return z;
  }
  TNumberUniverseQ Q(std::int32_t a, std::int32_t b) {
    TNumberUniverseQ q;
    u.InitQ(q);
    u.SetQFromInts(q, a, b);
    return q;
  }
  TNumberUniverseZ& Own(const TNumberUniverseZ& z) {
    // Tests hold several of these references at once, and one call may build two operands; adding
    // to the end of a deque leaves earlier references valid.
    owned.push_back(z);
    return owned.back();
  }
  // Value of a number that fits in 127 bits.
  Int128 Value(const TNumberUniverseZ& z) {
    UInt128 m = 0;
    for (int i = z.count - 1; i >= 0; --i) {
      // Words beyond the second may exist, as results can be wider than their value, but they must
      // be zero for the value to fit.
      EXPECT_TRUE(i < 2 || z.words[i] == 0);
      if (i < 2) m = (m << 64) | z.words[i];
    }
    // The magnitude must stay below 2^127 for this conversion and negation to be exact.
    return z.sign < 0 ? -static_cast<Int128>(m) : static_cast<Int128>(m);
  }
  std::vector<std::uint64_t> Words(const TNumberUniverseZ& z) {
    // High zero words are dropped so that only the value is compared, but one word always stays:
    // zero is {0}.
    std::vector<std::uint64_t> w(z.words, z.words + z.count);
    while (w.size() > 1 && w.back() == 0) w.pop_back();
    return w;
  }

  TNumberUniverse64 u;
  std::deque<TNumberUniverseZ> owned;  // stable references; words freed with the universe
};

TEST_F(NumberUniverse, PoolsOpenBlocksAndRecycleLastReleasedFirst) {
  EXPECT_EQ(u.BlockCount(3), 0);
  std::vector<std::uint64_t*> arrays;
  // This fills the first block exactly, so the next request has to open a second one. Blocks are
  // counted per array size, and size 2 stays at 0.
  for (int i = 0; i < TNumberUniverse64::kArraysPerBlock; ++i) arrays.push_back(u.AllocWords(3));
  EXPECT_EQ(u.BlockCount(3), 1);
  arrays.push_back(u.AllocWords(3));
  EXPECT_EQ(u.BlockCount(3), 2);
  EXPECT_EQ(u.BlockCount(2), 0);
  // Arrays of one block are disjoint and consecutive.
  EXPECT_EQ(arrays[1] - arrays[0], 3);

  // Release everything (crossing a page of the free list), then get it
  // back in reverse order without opening a block.
  for (auto* a : arrays) u.FreeWords(3, a);
  EXPECT_EQ(u.FreeCount(3), static_cast<std::int64_t>(arrays.size()));
  // The last array released is the first to come back, so walking the list backwards must return
  // the same addresses.
  for (std::size_t i = arrays.size(); i-- > 0;) ASSERT_EQ(u.AllocWords(3), arrays[i]);
  EXPECT_EQ(u.FreeCount(3), 0);
  EXPECT_EQ(u.BlockCount(3), 2);
  // With nothing free, PopFreeWords returns null, whereas AllocWords would open a new block.
  EXPECT_EQ(u.PopFreeWords(3), nullptr);

  // A released number hands its words to the next number of its size.
  TNumberUniverseZ a = Empty();
  // The number takes one word, so after ReleaseZ its array is the next one handed out for size 1.
  u.SetZFromUInt64(a, 42);
  std::uint64_t* words = a.words;
  u.ReleaseZ(a);
  EXPECT_EQ(a.words, nullptr);
  EXPECT_EQ(a.count, 0);
  u.ReleaseZ(a);  // releasing an empty number does nothing
  EXPECT_EQ(u.AllocWords(1), words);
}

TEST_F(NumberUniverse, SizesOfResults) {
  TNumberUniverseZ& a = ZW({5, 0, 0});
  u.SetSizeZ(a, 3);  // same count: words are still zeroed
  EXPECT_TRUE(u.IsZeroZ(a));

  TNumberUniverseZ &r = Own(Empty()), &x = ZW({3}), &y = ZW({4});
  u.AddZ(r, x, y);
  EXPECT_EQ(r.count, 2);  // widened by one word though nothing carries
  EXPECT_EQ(Value(r), 7);
  u.TrimZ(r);
  EXPECT_EQ(r.count, 1);

  TNumberUniverseZ& m = Own(Empty());
  u.MulZ(m, ZW({kOnes}), ZW({kOnes}));
  EXPECT_EQ(Words(m), (std::vector<std::uint64_t>{1, kOnes - 1}));
  // The operands have four and two words but the values 3 and 5. Sized by word counts the product
  // would take six words; it must end up with one.
  u.MulZ(m, ZW({3, 0, 0, 0}), ZW({5, 0}));
  EXPECT_EQ(m.count, 1);  // sized from significant words, then trimmed

  TNumberUniverseZ& zero = Own(Empty());
  u.MulZ(zero, Z(0), Z(-5));
  EXPECT_TRUE(u.IsZeroZ(zero));
  // Zero times a negative number must not become a negative zero, otherwise sign checks and
  // comparisons would tell two zeros apart.
  EXPECT_EQ(zero.sign, 1);
  // Z(0) has two words, so the comparison must go by value and not by word count.
  EXPECT_EQ(u.CompareZ(zero, Z(0)), 0);

  TNumberUniverseZ& e = ZW({kOnes, kOnes});
  u.ExtendZ(e, 4);
  EXPECT_EQ(e.count, 4);
  EXPECT_EQ(Words(e), (std::vector<std::uint64_t>{kOnes, kOnes}));
  // e is 2^128 - 1 with two spare zero words above it; the carry runs through both full words and
  // sets the third, giving 2^128.
  u.IncZ(e);
  EXPECT_EQ(Words(e), (std::vector<std::uint64_t>{0, 0, 1}));
}

TEST_F(NumberUniverse, ProductsAtCarryAndWidthBoundaries) {
  // Top-word bit lengths summing to 64, 65 and 66 decide whether the
  // product needs its last word; all-ones operands carry everywhere.
  const std::uint64_t o = kOnes;
  struct Case {
    std::vector<std::uint64_t> a, b, product;
  } cases[] = {
      {{o, o}, {o, o}, {1, 0, o - 1, o}},
      {{o, o, o}, {o, o}, {1, 0, o, o - 1, o}},
      {{o, o, o}, {o}, {1, o, o, o - 1}},
      {{o, o, o, o}, {o, o, o}, {1, 0, 0, o, o - 1, o, o}},
      {{std::uint64_t{1} << 31}, {std::uint64_t{1} << 32}, {kTop}},      // 32 + 33 bits, fits
      {{std::uint64_t{1} << 32}, {std::uint64_t{1} << 32}, {0, 1}},      // 33 + 33 bits
      {{0, std::uint64_t{1} << 31}, {0, std::uint64_t{1} << 32}, {0, 0, kTop}},
      {{5, std::uint64_t{1} << 32}, {7, std::uint64_t{1} << 32}, {0x23, 0xc00000000u, 0, 1}},
      {{0, 0, 0}, {o, o}, {0}},
  };
  TNumberUniverseZ& r = Own(Empty());
  for (const auto& c : cases) {
    // One result is reused for products of different lengths, so MulZ must set its size afresh.
    // The first operand is negative, which makes every product negative except the zero one.
    u.MulZ(r, ZW(c.a, -1), ZW(c.b));
    EXPECT_EQ(Words(r), c.product);
    EXPECT_EQ(r.count, static_cast<int>(c.product.size()));  // stored trimmed
    EXPECT_EQ(r.sign, c.product == std::vector<std::uint64_t>{0} ? 1 : -1);
  }
}

TEST_F(NumberUniverse, SettersAndIncrements) {
  TNumberUniverseZ& z = Own(Empty());
  // The magnitude 2^31 does not fit a signed 32-bit integer, so the setter cannot simply negate
  // its argument; the 64-bit minimum below is the same case.
  u.SetZFromInt(z, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(Value(z), -(Int128{1} << 31));
  u.SetZFromInt64(z, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Value(z), -(Int128{1} << 63));
  // The high word comes first here: 7 and 9 mean 7 * 2^64 + 9.
  u.SetZFromWords(z, 7, 9);
  EXPECT_EQ(Value(z), (Int128{7} << 64) + 9);
  u.AbsZ(z);
  EXPECT_EQ(z.sign, 1);

  struct Case {
    Int128 start;
    int step;  // +1 IncZ, -1 DecZ
    Int128 result;
  } cases[] = {
      {0, -1, -1}, {-1, 1, 0}, {1, -1, 0}, {-5, -1, -6}, {5, 1, 6},
      {static_cast<Int128>(kOnes), 1, static_cast<Int128>(kOnes) + 1},
      {-static_cast<Int128>(kOnes), -1, -static_cast<Int128>(kOnes) - 1},
  };
  for (const auto& c : cases) {
    // The start value gets a single word, so stepping away from zero at 2^64 - 1 must also add a
    // word. A step moves the magnitude up or down depending on the sign: IncZ on -1 shrinks it to
    // 0, DecZ on 0 turns it into -1.
    TNumberUniverseZ& v = ZW({static_cast<std::uint64_t>(c.start < 0 ? -c.start : c.start)},
                            c.start < 0 ? -1 : 1);
    if (c.step > 0) u.IncZ(v); else u.DecZ(v);
    EXPECT_EQ(Value(v), c.result);
    // -1 + 1 arrives at zero from the negative side and must drop the negative sign.
    if (c.result == 0) {
      EXPECT_EQ(v.sign, 1);
    }
  }
}

TEST_F(NumberUniverse, ArithmeticMatchesNativeIntegers) {
  std::mt19937_64 rng(11);
  auto random = [&]() -> Int128 {
    const int bits = static_cast<int>(rng() % 126);
    // bits is 0 to 125, so the shift is 2 to 127 and always defined. It leaves at most 126 bits,
    // which keeps a + b and a - b below 2^127 and the native reference free of overflow.
    const UInt128 m = ((static_cast<UInt128>(rng()) << 64) | rng()) >> (127 - bits);
    const Int128 v = static_cast<Int128>(m);
    return (rng() & 1) ? -v : v;
  };
  TNumberUniverseZ &r = Own(Empty()), &q = Own(Empty()), &rem = Own(Empty());
  for (int i = 0; i < 20000; ++i) {
    const Int128 a = random(), b = random();
    TNumberUniverseZ &za = Z(a), &zb = Z(b);
    u.AddZ(r, za, zb);
    ASSERT_EQ(Value(r), a + b);
    u.SubZ(r, za, zb);
    ASSERT_EQ(Value(r), a - b);
    // The difference of the two truth values is -1, 0 or 1, the three results of CompareZ.
    ASSERT_EQ(u.CompareZ(za, zb), (a > b) - (a < b));
    if (b != 0) {
      u.DivModZ(q, za, zb, rem);
      // Native division also truncates toward zero and gives the remainder the sign of a, so both
      // results can be compared directly.
      ASSERT_EQ(Value(q), a / b) << static_cast<double>(a) << '/' << static_cast<double>(b);
      ASSERT_EQ(Value(rem), a % b);
    }
    const Int128 small = static_cast<std::int64_t>(rng()) >> (rng() % 64);
    // Taking the top half bounds this factor by 2^62, so the product with a signed 64-bit value
    // stays within 2^125 and fits the reference.
    const Int128 half = static_cast<std::int64_t>(a >> 64);
    u.MulZ(r, Z(small), Z(half));
    ASSERT_EQ(Value(r), small * half);
    // Hands the words of the two operands back to the pool, so that the next round can use them
    // again.
    u.ReleaseZ(za);
    u.ReleaseZ(zb);
  }
}

TEST_F(NumberUniverse, DivisionTable) {
  struct Case {
    std::vector<std::uint64_t> a;
    int signA;
    std::vector<std::uint64_t> b;
    int signB;
    std::vector<std::uint64_t> q;
    int signQ;
    std::vector<std::uint64_t> rem;
    int signRem;
  } cases[] = {
      {{7}, -1, {2}, 1, {3}, -1, {1}, -1},
      {{7}, 1, {2}, -1, {3}, -1, {1}, 1},
      {{6}, -1, {2}, 1, {3}, -1, {0}, 1},
      // A dividend shorter than the divisor: quotient 0, remainder itself.
      {{9}, -1, {0, 1}, 1, {0}, 1, {9}, -1},
      // The two-word estimate is one too large and needs the add-back.
      {{0, 0, kTop, 0x7fffffffffffffffu}, 1, {1, 0, kTop}, 1,
       {0xfffffffffffffffeu}, 1, {2, kOnes, 0x7fffffffffffffffu}, 1},
      // The estimate is corrected before the subtraction.
      {{0, 0, kTop, 0x7fffffffffffffffu}, 1, {kOnes, 0x7fffffffffffffffu}, 1,
       {1, kOnes}, 1, {1, 0x7fffffffffffffffu}, 1},
      {{0, 0xfffffffffffffffeu, 0, kTop}, 1, {kOnes, kTop}, 1,
       {7, 0xfffffffffffffffeu}, 1, {7, 0x7ffffffffffffff5u}, 1},
  };
  // The same two results serve all cases, so each division must reset size and sign left by the
  // one before. A zero quotient or remainder must come out with sign 1, as for -6 / 2, where the
  // remainder is 0.
  TNumberUniverseZ &q = Own(Empty()), &rem = Own(Empty());
  for (const auto& c : cases) {
    u.DivModZ(q, ZW(c.a, c.signA), ZW(c.b, c.signB), rem);
    EXPECT_EQ(Words(q), c.q);
    EXPECT_EQ(q.sign, c.signQ);
    EXPECT_EQ(Words(rem), c.rem);
    EXPECT_EQ(rem.sign, c.signRem);
  }
}

TEST_F(NumberUniverse, RandomMultiWordDivisionsRecompose) {
  std::mt19937_64 rng(5);
  TNumberUniverseZ &q = Own(Empty()), &rem = Own(Empty()), &p = Own(Empty()), &s = Own(Empty());
  for (int i = 0; i < 3000; ++i) {
    const int m = 1 + static_cast<int>(rng() % 12), n = 1 + static_cast<int>(rng() % 8);
    std::vector<std::uint64_t> a(m), b(n);
    // About a quarter of the words are either all zeros or all ones, which random 64-bit values
    // would practically never be; these drive long carries and borrows.
    for (auto& w : a) w = (rng() & 3) == 0 ? kOnes * (rng() & 1) : rng();
    for (auto& w : b) w = (rng() & 3) == 0 ? kOnes * (rng() & 1) : rng();
    // Divisors with top word 0x8000... force estimate corrections.
    if (rng() & 1) b.back() = kTop;
    // A nonzero top word keeps the divisor from being zero and makes its length exactly n words.
    if (b.back() == 0) b.back() = 1;
    TNumberUniverseZ &za = ZW(a), &zb = ZW(b, (rng() & 1) ? 1 : -1);
    // A zero dividend keeps sign 1, because zero is never stored as negative.
    if ((rng() & 1) && !u.IsZeroZ(za)) za.sign = -1;
    u.DivModZ(q, za, zb, rem);
    // No native type is wide enough here, so the result is checked by q * b + rem = a. Together
    // with |rem| < |b| and the remainder's sign this allows only one answer.
    u.MulZ(p, q, zb);
    u.AddZ(s, p, rem);
    ASSERT_EQ(u.CompareZ(s, za), 0) << i;
    TNumberUniverseZ &absRem = Own(Empty()), &absB = Own(Empty());
    // AbsZ changes its argument, so it is applied to copies; the sign of rem is still needed
    // below.
    u.AssignZ(absRem, rem);
    u.AbsZ(absRem);
    u.AssignZ(absB, zb);
    u.AbsZ(absB);
    ASSERT_LT(u.CompareZ(absRem, absB), 0);
    if (!u.IsZeroZ(rem)) {
      ASSERT_EQ(rem.sign, za.sign);
    }
  }
}

TEST_F(NumberUniverse, GcdMatchesEuclid) {
  TNumberUniverseZ& g = Own(Empty());
  // 2^70 * 3 and 2^65 * 9 give 2^65 * 3.
  u.GcdZ(g, ZW({0, 3 << 6}), ZW({0, 9 << 1}));
  EXPECT_EQ(Words(g), (std::vector<std::uint64_t>{0, 6}));
  // Whole-word shifts: 2^192 * 5 and 2^128 * 10 give 2^129 * 5.
  u.GcdZ(g, ZW({0, 0, 0, 5}), ZW({0, 0, 10}));
  EXPECT_EQ(Words(g), (std::vector<std::uint64_t>{0, 0, 10}));
  // g may be an operand.
  TNumberUniverseZ& a = Z(84);
  u.GcdZ(a, a, Z(36));
  EXPECT_EQ(Value(a), 12);

  std::mt19937_64 rng(9);
  TNumberUniverseZ &x = Own(Empty()), &y = Own(Empty()), &q = Own(Empty()), &r = Own(Empty());
  for (int i = 0; i < 500; ++i) {
    std::vector<std::uint64_t> common(1 + rng() % 3), wa(1 + rng() % 4), wb(1 + rng() % 4);
    for (auto* v : {&common, &wa, &wb})
      for (auto& w : *v) w = rng() >> (rng() % 64);
    // Shifting may leave a word 0. Setting the lowest bit makes the factor odd and above all
    // nonzero, since GcdZ asserts on zero.
    common[0] |= 1;
    wa[0] |= 1;
    wb[0] |= 1;
    TNumberUniverseZ &za = Own(Empty()), &zb = Own(Empty());
    u.MulZ(za, ZW(common), ZW(wa));
    u.MulZ(zb, ZW(common), ZW(wb));
    // The result is at least the common factor but may be larger when wa and wb share a divisor,
    // so it is compared with Euclid's answer and not with common.
    u.GcdZ(g, za, zb);
    // Euclid by repeated division.
    u.AssignZ(x, za);
    u.AssignZ(y, zb);
    while (!u.IsZeroZ(y)) {
      // The remainder goes to a number of its own and is copied afterwards, because x and y are
      // operands of this call. The loop ends with y = 0 and the divisor in x; 84 and 36 would pass
      // through 36, 12 and 0.
      u.DivModZ(q, x, y, r);
      u.AssignZ(x, y);
      u.AssignZ(y, r);
    }
    ASSERT_EQ(u.CompareZ(g, x), 0) << i;
  }
}

TEST_F(NumberUniverse, Rationals) {
  TNumberUniverseQ r;
  u.InitQ(r);
  u.AddQ(r, Q(1, 2), Q(1, 3));
  // CompareQ goes by value, so these checks hold whether or not the result is stored in lowest
  // terms.
  EXPECT_EQ(u.CompareQ(r, Q(5, 6)), 0);
  u.SubQ(r, Q(1, 3), Q(1, 2));
  EXPECT_EQ(u.CompareQ(r, Q(-1, 6)), 0);
  EXPECT_EQ(u.SignQ(r), -1);
  u.SubQ(r, Q(-1, 3), Q(-1, 3));
  EXPECT_EQ(u.SignQ(r), 0);
  // Subtracting equal negative numbers gives a zero with sign 1.
  EXPECT_EQ(r.sign, 1);
  u.AddQ(r, Q(-2, 3), Q(1, 4));
  EXPECT_EQ(u.CompareQ(r, Q(-5, 12)), 0);
  // A negative denominator given to SetQFromInts becomes part of the overall sign: -2/3 times 3/-4
  // is 6/12, a positive half.
  u.MulQ(r, Q(-2, 3), Q(3, -4));
  EXPECT_EQ(u.CompareQ(r, Q(1, 2)), 0);
  u.MulQ(r, Q(0, 3), Q(-3, 4));
  EXPECT_EQ(r.sign, 1);
  // Dividing multiplies by the reciprocal, whose sign must follow: 1/2 * 4/-3 = -4/6, which equals
  // -2/3.
  u.DivQ(r, Q(1, 2), Q(-3, 4));
  EXPECT_EQ(u.CompareQ(r, Q(-2, 3)), 0);

  EXPECT_EQ(u.CompareQ(Q(1, 2), Q(2, 4)), 0);
  EXPECT_EQ(u.CompareQ(Q(-1, 2), Q(0, 4)), -1);
  // Both magnitudes are compared the other way round for negative numbers: 1/2 > 1/3, so -1/2 <
  // -1/3.
  EXPECT_EQ(u.CompareQ(Q(-1, 2), Q(-1, 3)), -1);
  EXPECT_EQ(u.CompareQ(Q(2, 3), Q(3, 5)), 1);

  // The most negative 32-bit value has a magnitude of 2^31.
  TNumberUniverseQ m = Q(std::numeric_limits<std::int32_t>::min(), -1);
  EXPECT_EQ(m.sign, 1);
  EXPECT_EQ(Value(m.num), Int128{1} << 31);
  EXPECT_EQ(u.QToDouble(m), 2147483648.0);

  TNumberUniverseZ &n = Z(-6), &d = Z(-4);
  TNumberUniverseQ fromZ;
  u.InitQ(fromZ);
  u.SetQFromZ(fromZ, n, d);
  // The signs of -6 and -4 combine into the sign of the rational, and the numerator itself is
  // stored without one.
  EXPECT_EQ(fromZ.sign, 1);
  EXPECT_EQ(fromZ.num.sign, 1);
  EXPECT_EQ(u.CompareQ(fromZ, Q(3, 2)), 0);
  TNumberUniverseQ copy;
  u.InitQ(copy);
  u.AssignQ(copy, Q(-7, 9));
  EXPECT_EQ(u.CompareQ(copy, Q(-7, 9)), 0);
}

TEST_F(NumberUniverse, ReduceAndConvert) {
  struct Case {
    std::int32_t a, b;
    Int128 num, den;
    int sign;
  } cases[] = {
      {6, 4, 3, 2, 1}, {-6, 4, 3, 2, -1}, {0, 7, 0, 1, 1}, {1, 9, 1, 9, 1}, {9, 1, 9, 1, 1},
      {-100, 75, 4, 3, -1},
  };
  for (const auto& c : cases) {
    TNumberUniverseQ q = Q(c.a, c.b);
    // Works in place: 100/75 has the divisor 25 and becomes 4/3 with the sign kept apart. Zero
    // reduces to 0/1 whatever its denominator, here 7.
    u.ReduceQ(q);
    EXPECT_EQ(Value(q.num), c.num);
    EXPECT_EQ(Value(q.den), c.den);
    EXPECT_EQ(q.sign, c.sign);
  }

  EXPECT_EQ(u.QToDouble(Q(1, 3)), 1.0 / 3.0);
  EXPECT_EQ(u.QToDouble(Q(-7, 2)), -3.5);
  // Parts beyond 64 bits keep only their top 64 bits: the +1 is dropped.
  TNumberUniverseQ big;
  u.InitQ(big);
  u.SetQFromZ(big, ZW({1025, 1}), Z(1));
  EXPECT_EQ(u.QToDouble(big), 18446744073709552640.0);  // 2^64 + 1024
  // Parts of more than 1024 bits overflow to infinity.
  u.SetQFromZ(big, ZW(std::vector<std::uint64_t>(17, kOnes)), Z(3));
  EXPECT_TRUE(std::isinf(u.QToDouble(big)));
  // Exact coordinates carry their approximation.
  TNUCoordType c;
  u.InitQ(c.exact);
  u.SetQFromInts(c.exact, 22, 7);
  c.approx = u.QToDouble(c.exact);
  EXPECT_DOUBLE_EQ(c.approx, 22.0 / 7.0);
}

TEST_F(NumberUniverse, MisuseIsAnAssertionFailure) {
  TNumberUniverseZ& r = Own(Empty());
  TNumberUniverseQ q;
  u.InitQ(q);
  // AddZ sizes its result one word wider than the operands before it knows whether anything
  // carries. Two numbers of the maximum length therefore fail even though these words of value 1
  // produce no carry.
  const std::vector<std::uint64_t> full(TNumberUniverse64::kMaxWords, 1);
  // The calls are wrapped in functions so that they run only inside EXPECT_THROW below. They
  // capture by reference and share r and q.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"sum of two 31-word numbers", [&] { u.AddZ(r, ZW(full), ZW(full)); }},
      {"empty operand", [&] { u.AddZ(r, Empty(), Z(1)); }},
      {"result aliases an operand", [&] { TNumberUniverseZ& a = Z(1); u.AddZ(a, a, Z(2)); }},
      {"division by zero", [&] { TNumberUniverseZ& rem = Own(Empty()); u.DivModZ(r, Z(5), Z(0), rem); }},
      {"rational division by zero", [&] { u.DivQ(q, Q(1, 2), Q(0, 5)); }},
      {"zero denominator from ints", [&] { u.SetQFromInts(q, 1, 0); }},
      {"zero denominator from numbers", [&] { u.SetQFromZ(q, Z(1), Z(0)); }},
      {"double of a zero denominator", [&] {
         TNumberUniverseQ bad;
         u.InitQ(bad);
         // The parts are set one by one because SetQFromInts and SetQFromZ already refuse a zero
         // denominator, and the check in QToDouble would never be reached.
         u.SetZFromUInt64(bad.num, 1);
         u.SetZFromUInt64(bad.den, 0);
         Own(bad.num);
         Own(bad.den);
         u.QToDouble(bad);
       }},
      {"gcd of a negative number", [&] { u.GcdZ(r, Z(-4), Z(6)); }},
      {"gcd of zero", [&] { u.GcdZ(r, Z(0), Z(6)); }},
      {"word index past the count", [&] { u.SetWordZ(ZW({1}), 5, 1); }},
      {"word count 32", [&] { u.AllocWords(32); }},
      {"word count 0", [&] { u.SetSizeZ(r, 0); }},
      {"assign from an empty rational", [&] { TNumberUniverseQ e; u.InitQ(e); u.AssignQ(q, e); }},
  };
  // The name is printed on failure, since the line reported would be the same for every case.
  for (const auto& [name, run] : cases) EXPECT_THROW(run(), EAssertionFailed) << name;
}

}  // namespace
