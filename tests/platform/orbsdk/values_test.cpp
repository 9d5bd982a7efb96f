// Value types of the SDK stand-in.
#include <gtest/gtest.h>

#include <orbsdk.h>

TEST(OrbValues, TabChecksEveryIndex) {
  Tab<int> t;
  t.Append(7);
  t.Append(8);
  EXPECT_EQ(t[1], 8);
  EXPECT_THROW(t[2], OrbSDK::Util::TabOutOfRangeException);
  EXPECT_THROW(t[-1], OrbSDK::Util::TabOutOfRangeException);
  // Only one entry lies at or after index 1, so deleting two must throw and remove nothing; the
  // count of 4 below depends on that.
  EXPECT_THROW(t.Delete(1, 2), OrbSDK::Util::TabOutOfRangeException);
  const int two[2] = {1, 2};
  t.Insert(0, 2, two);
  EXPECT_EQ(t.Count(), 4);
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[3], 8);
  // The table holds 1, 2, 7, 8 here, and only the 8 is left.
  t.Delete(0, 3);
  EXPECT_EQ(t.Count(), 1);
  EXPECT_EQ(t[0], 8);
}

TEST(OrbValues, BitArrayResizeKeepsBits) {
  BitArray b(70);
  b.Set(3);
  b.Set(69);
  EXPECT_EQ(b.NumberSet(), 2);
  b.SetSize(100, 1);
  EXPECT_TRUE(b[69]);
  EXPECT_FALSE(b[99]);
  const BitArray inv = ~b;
  // The complement counts just the 100 bits in range, less the two that are set.
  EXPECT_EQ(inv.NumberSet(), 98);
  // Bit 3 would fit in ten bits, so the zero count shows that a second argument of 0 drops the old
  // bits.
  b.SetSize(10, 0);
  EXPECT_EQ(b.NumberSet(), 0);
  EXPECT_THROW(b.Set(10), OrbSDK::Util::TabOutOfRangeException);
}

TEST(OrbValues, WStrPrintfAndUtf8) {
  WStr s;
  s.printf(L"FindSelfIntersections took %f ms\n", 1.5);
  EXPECT_EQ(s.str(), L"FindSelfIntersections took 1.500000 ms\n");
  const WStr u = WStr::FromUTF8("Gr\xC3\xBC\xC3\x9F");
  // Six bytes become four characters, because the last two characters take two bytes each.
  EXPECT_EQ(u.Length(), 4);
  EXPECT_EQ(u.ToUTF8(), "Gr\xC3\xBC\xC3\x9F");
  std::wstring captured;
  OrbSDK::Util::SetDebugPrintSink([&](const std::wstring& t) { captured += t; });
  DebugPrint(L"%ls=%d", L"n", 3);
  // The sink refers to a local string, so it is removed before that string goes away.
  OrbSDK::Util::SetDebugPrintSink(nullptr);
  EXPECT_EQ(captured, L"n=3");
}

TEST(OrbValues, IntervalEmptyAndIntersection) {
  Interval never = NEVER;
  EXPECT_TRUE(never.Empty());
  // NEVER has equal ends, so Empty cannot rest on the start lying after the end alone.
  EXPECT_EQ(never.Start(), static_cast<TimeValue>(0x80000000u));
  EXPECT_EQ(never.End(), static_cast<TimeValue>(0x80000000u));
  EXPECT_FALSE(never.InInterval(0));
  Interval iv = FOREVER;
  EXPECT_TRUE(iv.InInterval(123456));
  iv &= Interval(10, 20);
  EXPECT_EQ(iv, Interval(10, 20));
  iv &= Interval(30, 40);
  EXPECT_TRUE(iv.Empty());
}

TEST(OrbValues, MatrixIdentityFlagAndTransforms) {
  Matrix3 m;
  m.ValidateFlags();
  EXPECT_TRUE(m.GetIdentFlags() & MAT_IDENT);
  m.SetTrans(Point3(1.0f, 2.0f, 3.0f));
  EXPECT_FALSE(m.GetIdentFlags() & MAT_IDENT);
  EXPECT_TRUE(m.GetIdentFlags() & ROT_IDENT);
  // The turn is applied after the translation: (1, 0, 0) moves to (2, 2, 3), and a quarter turn
  // about z takes it to (-2, 2, 3).
  m.RotateZ(1.5707964f);
  const Point3 p = Point3(1.0f, 0.0f, 0.0f) * m;
  EXPECT_NEAR(p.x, -2.0f, 1e-5);
  EXPECT_NEAR(p.y, 2.0f, 1e-5);
  Matrix3 inv;
  ASSERT_TRUE(m.Inverse(inv));
  const Point3 back = p * inv;
  EXPECT_NEAR(back.x, 1.0f, 1e-5);
  EXPECT_NEAR(back.y, 0.0f, 1e-5);
  EXPECT_NEAR(Length(CrossProd(Point3::XAxis, Point3::YAxis) - Point3::ZAxis), 0.0f, 1e-7);
  Box3 box;
  EXPECT_TRUE(box.IsEmpty());
  box += Point3(1.0f, 2.0f, 3.0f);
  box += Point3(-1.0f, 0.0f, 1.0f);
  EXPECT_EQ(box.Center(), Point3(0.0f, 1.0f, 2.0f));
}
