// Integer vector routines: widths (exact 64-bit products, wrapping 32-bit
// arithmetic), orderings, box overlap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>

#include "Unit_GridPointMap.h"
#include "Unit_IntegerGeometry.h"

namespace {

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

TEST(IntegerGeometry, CrossProductWidths) {
  const TInt32Vector x{1 << 16, 0, 0}, y{0, 1 << 16, 0};
  TInt64Vector wide;
  GI3D_Cross(x, y, wide);
  EXPECT_EQ(wide, (TInt64Vector{0, 0, std::int64_t{1} << 32}));
  TInt32Vector narrow;
  // The z component is 2^16 * 2^16 = 2^32, whose low 32 bits are zero, so the narrow form returns
  // the zero vector where the wide one is exact.
  GI3D_Cross32(x, y, narrow);
  EXPECT_EQ(narrow, (TInt32Vector{0, 0, 0}));

  // Extreme coordinates stay exact in 64 bits.
  GI3D_Cross(TInt32Vector{kMin32, kMin32, kMin32}, TInt32Vector{kMax32, kMin32, kMax32}, wide);
  // The limits are widened first so that the expected products below are computed in 64 bits. The
  // largest component, m * m - m * M, is 2^63 - 2^31 and just fits.
  const std::int64_t m = kMin32, M = kMax32;
  EXPECT_EQ(wide, (TInt64Vector{m * M - m * m, m * M - m * M, m * m - m * M}));

  // The 64-bit forms wrap instead of overflowing.
  const std::int64_t big = std::int64_t{1} << 62;
  TInt64Vector w;
  // 2^62 * 4 = 2^64, which wraps to 0. The dot product below reaches the same 2^64 by adding 2^63
  // twice.
  GI3D_CrossWide(TInt64Vector{big, 0, 0}, TInt64Vector{0, 4, 0}, w);
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(GI3D_DotWide(TInt64Vector{big, big, 0}, TInt32Vector{2, 2, 0}), 0);
  EXPECT_EQ(GI3D_Dot(TInt32Vector{kMin32, 0, 3}, TInt32Vector{kMin32, 5, -2}),
            (std::int64_t{1} << 62) - 6);
}

TEST(IntegerGeometry, WrappingDifferences) {
  TInt32Vector r;
  // The first component, -2^31 - 1, wraps to the largest value, and the last, 2^31 - 1 + 1, wraps
  // to the smallest.
  GI3D_Subtract(r, TInt32Vector{kMin32, 5, kMax32}, TInt32Vector{1, 7, -1});
  EXPECT_EQ(r, (TInt32Vector{kMax32, -2, kMin32}));
  TGI2D_Int32Vector d;
  GI2D_Subtract(d, TGI2D_Int32Vector{kMax32, 0}, TGI2D_Int32Vector{-1, 0});
  EXPECT_EQ(d[0], kMin32);
}

TEST(IntegerGeometry, Lengths) {
  EXPECT_FLOAT_EQ(IntDistance2D(TGI2D_Int32Vector{0, 0}, TGI2D_Int32Vector{3, 4}), 5.0f);
  EXPECT_FLOAT_EQ(IntDistance2D(TGI2D_Int32Vector{3, 4}, TGI2D_Int32Vector{0, 0}), 5.0f);
  EXPECT_DOUBLE_EQ(GI3D_Length(TInt32Vector{2, 3, 6}), 7.0);
  // Squares summed past 2^63 still give the true length.
  EXPECT_FLOAT_EQ(GI2D_Length(TGI2D_Int32Vector{kMin32, kMin32}), static_cast<float>(2147483648.0 * std::sqrt(2.0)));
  EXPECT_DOUBLE_EQ(GI3D_Length(TInt32Vector{kMin32, kMin32, kMin32}), 2147483648.0 * std::sqrt(3.0));
}

// Points with a zero cross product count as collinear, so two coincident points are collinear with
// any third. In the case near kMax32 the products are close to 2^62 and differ by only 2147483647,
// which needs exact arithmetic.
TEST(IntegerGeometry, CollinearAndParallel) {
  struct Case {
    TInt32Vector a, b, c;
    bool collinear;
  } cases[] = {
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, true},
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, false},
      {{5, 5, 5}, {5, 5, 5}, {-3, 8, 1}, true},
      {{0, 0, 0}, {kMax32, kMax32, 0}, {kMax32 - 1, kMax32, 0}, false},
      {{-1000000, 0, 7}, {0, 1000000, 7}, {1000000, 2000000, 7}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(GI3D_Collinear(c.a, c.b, c.c), c.collinear);
  EXPECT_TRUE(GI3D_IsParallel(TInt32Vector{2, 4, 6}, TInt32Vector{-1, -2, -3}));
  // The zero vector has a zero cross product with any vector and therefore counts as parallel.
  EXPECT_TRUE(GI3D_IsParallel(TInt32Vector{0, 0, 0}, TInt32Vector{1, 2, 3}));
  EXPECT_FALSE(GI3D_IsParallel(TInt32Vector{1, 0, 0}, TInt32Vector{0, 1, 0}));
  EXPECT_TRUE(GI3D_IsZero(TInt32Vector{0, 0, 0}));
  EXPECT_FALSE(GI3D_IsZero(TInt32Vector{0, 0, 1}));
}

TEST(IntegerGeometry, SignsAndOrders) {
  EXPECT_EQ(IntSign(kMin32), -1);
  EXPECT_EQ(IntSign(0), 0);
  EXPECT_EQ(GI_Sign(std::numeric_limits<std::int64_t>::max()), 1);
  // A comparison by 32-bit subtraction would fail here: kMin32 - kMax32 wraps to 1 and has the
  // wrong sign.
  EXPECT_EQ(IntCompare(kMin32, kMax32), -1);
  EXPECT_EQ(Int64Compare(5, 5), 0);

  struct Case {
    std::int32_t a, b, c;
    TInt32Vector sorted;
  } cases[] = {
      {3, 1, 2, {1, 2, 3}}, {2, 2, 1, {1, 2, 2}}, {1, 2, 3, {1, 2, 3}},
      {3, 2, 1, {1, 2, 3}}, {7, 7, 7, {7, 7, 7}}, {kMax32, kMin32, 0, {kMin32, 0, kMax32}},
  };
  // The table has both sorted and reversed input, ties at the low and high end, three equal values
  // and the extremes of the range.
  for (const auto& c : cases) {
    TInt32Vector r;
    GI_OrderThree(r, c.a, c.b, c.c);
    EXPECT_EQ(r, c.sorted) << c.a << ' ' << c.b << ' ' << c.c;
  }

  EXPECT_EQ(GI3D_CompareLex(TInt32Vector{1, 5, 9}, TInt32Vector{2, 0, 0}), -1);
  // The first components tie and 5 > 4 decides; the third component, where 9 < 100, must not be
  // looked at.
  EXPECT_EQ(GI3D_CompareLex(TInt32Vector{1, 5, 9}, TInt32Vector{1, 4, 100}), 1);
  std::mt19937 rng(3);
  for (int i = 0; i < 10000; ++i) {
    // Small ranges so that equal components occur often.
    auto comp = [&] { return static_cast<std::int32_t>(rng() % 5) - 2; };
    const TInt32Vector a{comp(), comp(), comp()}, b{comp(), comp(), comp()};
    ASSERT_EQ(GI3D_CompareWide(a, b), GI3D_CompareLex(a, b));
    // Swapping the operands must flip the sign, which also forces 0 for equal vectors.
    ASSERT_EQ(GI3D_CompareLex(a, b), -GI3D_CompareLex(b, a));
  }
}

TEST(IntegerGeometry, BoxOverlap) {
  // The bounds are inclusive: boxes that merely touch overlap, while on integer coordinates a
  // distance of one unit separates them.
  const TInt32Outbox unit{{0, 0, 0}, {10, 10, 10}};
  struct Case {
    TInt32Outbox other;
    bool overlap;
  } cases[] = {
      {{{10, 0, 0}, {20, 10, 10}}, true},      // shared face
      {{{10, 10, 0}, {20, 20, 10}}, true},     // shared edge
      {{{10, 10, 10}, {11, 11, 11}}, true},    // shared corner
      {{{11, 0, 0}, {20, 10, 10}}, false},     // one unit apart on x
      {{{0, 0, -5}, {10, 10, -1}}, false},     // one unit apart on z
      {{{-5, -5, -5}, {20, 20, 20}}, true},    // contains
      {{{2, 2, 2}, {3, 3, 3}}, true},          // contained
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GI3D_BoxesOverlap(unit, c.other), c.overlap);
    // The test must not depend on which box comes first; containment in particular is tried both
    // ways.
    EXPECT_EQ(GI3D_BoxesOverlap(c.other, unit), c.overlap);
  }

  TInt32Outbox box;
  GI3D_BoxOfTriangle(box, TInt32Vector{5, -1, 3}, TInt32Vector{-2, 4, 3}, TInt32Vector{0, 0, 9});
  EXPECT_EQ(box.Lower, (TInt32Vector{-2, -1, 3}));
  EXPECT_EQ(box.Upper, (TInt32Vector{5, 4, 9}));
  TInt32Vector p;
  GI3D_Set(p, 6, 0, 0);
  // The point (6,0,0) raises the upper x from 5 to 6 and lowers the lower z from 3 to 0. Its y
  // lies inside the box and changes nothing.
  GI3D_BoxAddPoint(box, p);
  EXPECT_EQ(box.Lower, (TInt32Vector{-2, -1, 0}));
  EXPECT_EQ(box.Upper, (TInt32Vector{6, 4, 9}));
}

// The grid-point map against std::map: clustered and extreme points, the
// table growing from empty and from a reserve, the first value kept by
// TryEmplace, the last by Assign, and Clear.
TEST(IntegerGeometry, GridPointMapAgreesWithAnOrderedMap) {
  std::mt19937 random(7);
  // The near range offers only 7 * 7 * 7 = 343 points, so most of those insertions meet an
  // existing key, while full-range points are almost always new.
  std::uniform_int_distribution<std::int32_t> near(-3, 3), any(kMin32, kMax32);
  // Without a reserve the table has to grow while it is being filled; with 5000 it starts larger
  // but still receives more entries than that.
  for (const std::size_t reserve : {std::size_t{0}, std::size_t{5000}}) {
    TGridPointMap<std::int32_t> map;
    map.Reserve(reserve);
    std::map<TInt32Vector, std::int32_t> reference;
    for (std::int32_t i = 0; i < 20000; ++i) {
      const TInt32Vector p = i % 3 == 0 ? TInt32Vector{any(random), any(random), any(random)}
                                        : TInt32Vector{near(random), near(random), near(random) * 1000};
      // Strides of 3 and 5 have no common factor, so Assign and TryEmplace both meet clustered and
      // extreme points.
      if (i % 5 == 0) {
        map.Assign(p, i);
        reference[p] = i;
      } else {
        // The returned pointer leads to the stored value whether or not this call added it, so a
        // refused insertion must show the earlier value.
        const auto [value, added] = map.TryEmplace(p, i);
        const auto [it, referenceAdded] = reference.try_emplace(p, i);
        EXPECT_EQ(added, referenceAdded);
        EXPECT_EQ(*value, it->second);
      }
    }
    ASSERT_EQ(map.Size(), reference.size());
    for (const auto& [p, value] : reference) {
      const std::int32_t* found = map.Find(p);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, value);
      // Flipping the top bit of z gives a key that differs from a stored one in a single bit. It
      // could be in the map by chance, so presence is compared with the reference instead of being
      // assumed false.
      EXPECT_EQ(map.Find({p[0], p[1], p[2] ^ kMin32}) != nullptr, reference.count({p[0], p[1], p[2] ^ kMin32}) != 0);
    }
    EXPECT_EQ(map.Find({kMax32, kMin32, 1}) != nullptr, reference.count({kMax32, kMin32, 1}) != 0);
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    // The reference still holds the old keys, so one of them can show that Clear removes entries
    // and does not just reset the size.
    EXPECT_EQ(map.Find(reference.begin()->first), nullptr);
  }
}

}  // namespace
