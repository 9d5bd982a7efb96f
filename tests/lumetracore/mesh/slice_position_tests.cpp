// Slice position: planar map, z map, matrix round trip, text and XML forms.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <numbers>
#include <string>

#include "Unit_Conversions.h"
#include "Unit_QGS_Position.h"

namespace {

// Checks that a TQGS_Position turns, scales and then shifts points in the plane, maps heights on
// their own as z * ZScaling + TranslationZ, and survives the trip through a matrix, text or XML.
// Make builds the inputs, and mapped points are compared within a tolerance because of the
// trigonometry. ExpectSame is for cases where each field must match exactly. The text form has its
// own field order, which differs from the parameters of Make.
constexpr float kPi = std::numbers::pi_v<float>;
// The order is translation x, translation y, rotation, scaling, translation z, z scaling, so the
// two ones are the scalings.
const char* const kIdentityText =
    "0.00000000000000E+000 0.00000000000000E+000 0.00000000000000E+000 1.00000000000000E+000 "
    "0.00000000000000E+000 1.00000000000000E+000";

TQGS_Position Make(float rotation, float scaling, float tx, float ty, float tz = 0, float zs = 1) {
  TQGS_Position p;
  p.Rotation = rotation;
  p.Scaling = scaling;
  p.TranslationX = tx;
  p.TranslationY = ty;
  p.TranslationZ = tz;
  p.ZScaling = zs;
  return p;
}

void ExpectSame(const TQGS_Position& a, const TQGS_Position& b) {
  EXPECT_EQ(a.Rotation, b.Rotation);
  EXPECT_EQ(a.Scaling, b.Scaling);
  EXPECT_EQ(a.TranslationX, b.TranslationX);
  EXPECT_EQ(a.TranslationY, b.TranslationY);
  EXPECT_EQ(a.TranslationZ, b.TranslationZ);
  EXPECT_EQ(a.ZScaling, b.ZScaling);
}

}  // namespace

TEST(SlicePosition, MapsPointsAndHeights) {
  struct Case {
    TQGS_Position pos;
    float x, y, z;
    float ex, ey, ez;
  };
  // In the last case a half turn takes (1, 1) to (-1, -1), and the shift by 10 gives (9, -1). In
  // the third, z = 3 becomes 3 * 2 + 1 = 7.
  const Case cases[] = {
      {TQGS_Position(), 3, 4, 5, 3, 4, 5},
      {Make(kPi / 2, 2, 0, 0), 1, 0, 0, 0, 2, 0},
      {Make(0, 1, 1, -1, 1, 2), 3, 3, 3, 4, 2, 7},
      {Make(kPi, 1, 10, 0), 1, 1, 0, 9, -1, 0},
  };
  for (const Case& c : cases) {
    TVector3f r;
    c.pos.TransformPoint3(r, c.x, c.y, c.z);
    EXPECT_NEAR(r[0], c.ex, 1e-5);
    EXPECT_NEAR(r[1], c.ey, 1e-5);
    EXPECT_NEAR(r[2], c.ez, 1e-5);
  }
  const TQGS_Position z = Make(0, 1, 0, 0, 1, 2);
  EXPECT_EQ(z.GetZ(3), 7.0f);
  EXPECT_EQ(z.InverseTransformZ(7), 3.0f);
  // A z scaling of 0 maps all heights to one value, so there is no way back and the call throws.
  EXPECT_THROW(Make(0, 1, 0, 0, 0, 0).InverseTransformZ(1), EGeneralException);
}

TEST(SlicePosition, MatrixRoundTripGivesRotationInFullCircle) {
  // The angles reach past pi on purpose: an arctangent gives about -2.78 for 3.5, so a full turn
  // has to be added to get the angle back.
  for (float r : {0.0f, 0.5f, 2.0f, 3.5f, 5.5f}) {
    const TQGS_Position p = Make(r, 1.5f, 2, 3);
    TMatrix3f m;
    p.GetMatrix(m);
    TQGS_Position q;
    // The planar matrix carries no height, so this 9 must survive.
    q.TranslationZ = 9;
    q.SetFromMatrix(m);
    EXPECT_NEAR(q.Rotation, r, 1e-5);
    EXPECT_NEAR(q.Scaling, 1.5f, 1e-6);
    EXPECT_EQ(q.TranslationX, 2.0f);
    EXPECT_EQ(q.TranslationY, 3.0f);
    EXPECT_EQ(q.TranslationZ, 9.0f);
  }
  // A degenerate first column changes nothing.
  TQGS_Position p = Make(1, 2, 3, 4);
  // A zero column has no length or angle to read. The matrix is then ignored as a whole, including
  // its translation of 7.
  p.SetFromMatrix(TMatrix3f{0, 1, 7, 0, 1, 7, 0, 0, 1});
  ExpectSame(p, Make(1, 2, 3, 4));
}

TEST(SlicePosition, ConcatenateAddsRotationsAndMultipliesScalings) {
  TQGS_Position a = Make(3 * kPi / 2, 2, 1, 0, 5, 3);
  const TQGS_Position b = Make(kPi / 2, 3, 0, 1);
  a.Concatenate(&b);
  // The angles add up to a full turn. Rounding can leave the remainder just above 0 or just below
  // 2 pi, and both are right.
  const float r = std::fmod(a.Rotation, 2 * kPi);
  EXPECT_TRUE(r < 1e-5f || r > 2 * kPi - 1e-5f) << a.Rotation;
  EXPECT_NEAR(a.Scaling, 6.0f, 1e-5);
  EXPECT_EQ(a.TranslationZ, 5.0f);
  EXPECT_EQ(a.ZScaling, 3.0f);
  float x = 0, y = 0;
  a.TransformXY(x, y);
  // (0, 0) -> a: (1, 0) -> b: (0, 4).
  EXPECT_NEAR(x, 0.0f, 1e-4);
  // b turns (1, 0) to (0, 1), scales it to (0, 3) and shifts it by 1.
  EXPECT_NEAR(y, 4.0f, 1e-4);
  EXPECT_THROW(a.Concatenate(nullptr), EGeneralException);
}

TEST(SlicePosition, TransformOutboxBoundsTheTurnedCorners) {
  const TQGS_Position p = Make(kPi / 4, 1, 0, 0, 1, 2);
  TOutbox box{{0, 0, 0, 0}, {1, 1, 1, 0}};
  TOutbox r;
  // All four corners have to be turned. The lower and upper corners alone land on (0, 0) and (0,
  // 1.41), which would give a box without width.
  p.TransformOutbox(r, box);
  const float h = std::sqrt(0.5f);
  EXPECT_NEAR(r.Lower[0], -h, 1e-5);
  EXPECT_NEAR(r.Upper[0], h, 1e-5);
  EXPECT_NEAR(r.Lower[1], 0, 1e-5);
  EXPECT_NEAR(r.Upper[1], 2 * h, 1e-5);
  EXPECT_EQ(r.Lower[2], 1.0f);
  EXPECT_EQ(r.Upper[2], 3.0f);
}

TEST(SlicePosition, IdentityTextIgnoresTheProcessLocale) {
  // Copied into a string because later setlocale calls may overwrite the returned buffer.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* name : {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    // A locale that is not installed is skipped, so the test also runs on small systems.
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    EXPECT_EQ(TQGS_Position().ToText(), kIdentityText) << name;
    TQGS_Position p;
    p.FromText("1.5 2.5 0.25 2 1 3");
    EXPECT_EQ(p.TranslationX, 1.5f) << name;
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(SlicePosition, TextRoundTripIsExact) {
  // A float needs nine significant digits to come back exactly, and the text carries fifteen.
  const TQGS_Position p = Make(5.123456f, 0.001234f, -1e6f, 3.3f, -7.25e-9f, 1e20f);
  TQGS_Position q;
  q.FromText(p.ToText());
  ExpectSame(q, p);
}

TEST(SlicePosition, FromTextTakesTheFirstSixNumbers) {
  struct Case {
    const char* text;
    TQGS_Position expected;
  };
  const Case cases[] = {
      {"1 2 3 4 5", TQGS_Position()},
      {"", TQGS_Position()},
      {"1 2 3 4 5 6 7", Make(3, 4, 1, 2, 5, 6)},
      {"  1  2   3 4 5 6 junk", Make(3, 4, 1, 2, 5, 6)},
      {"\t1\t 2 3 4 5 6", Make(3, 4, 1, 2, 5, 6)},
      {"\n1 2 3 4 5 6\r\n", Make(3, 4, 1, 2, 5, 6)},
  };
  for (const Case& c : cases) {
    // Nines everywhere, so a field that FromText leaves alone shows up. Fewer than six numbers
    // give the identity, not a partly filled position.
    TQGS_Position p = Make(9, 9, 9, 9, 9, 9);
    p.FromText(c.text);
    ExpectSame(p, c.expected);
  }
}

TEST(SlicePosition, FromTextRefusesANonNumberAndLeavesTheIdentity) {
  for (const char* text : {"1 2 x 4 5 6", "1 2 3 4 5 1e99", "nan 2 3 4 5 6"}) {
    TQGS_Position p = Make(9, 9, 9, 9, 9, 9);
    try {
      p.FromText(text);
      ADD_FAILURE() << text;
    } catch (const EGeneralException& e) {
      EXPECT_NE(e.Message().find("is an invalid float"), std::string::npos) << e.Message();
    }
    // Neither the old nines nor the numbers read before the bad one may remain.
    ExpectSame(p, TQGS_Position());
  }
  TQGS_Position p;
  try {
    p.FromText("1 2 x 4 5 6");
  } catch (const EGeneralException& e) {
    EXPECT_EQ(e.Message(), "\"x\" is an invalid float");
  }
}

TEST(SlicePosition, XmlForms) {
  const TQGS_Position p = Make(0.5f, 2, 3, 4, 5, 6);
  TXMLNode node("member");
  p.SaveToXML(&node);
  p.SaveToXML(&node);  // the child is reused
  EXPECT_EQ(node.ChildCount(), 1);
  TQGS_Position q;
  q.LoadFromXML(&node);
  ExpectSame(q, p);

  TXMLNode values("values");
  p.SaveValuesToXML(&values);
  const char* const names[] = {"translationx", "translationy", "translationz", "scaling", "zscaling", "rotation"};
  ASSERT_EQ(values.ChildCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(values.GetChild(i)->Name, names[i]);
  EXPECT_EQ(values.GetChildText("scaling"), "2");
  EXPECT_EQ(values.GetChildText("rotation"), "0.5");

  TXMLNode empty("empty");
  TQGS_Position r = Make(1, 1, 1, 1);
  // Unlike FromText, a failed load leaves the old values in place.
  EXPECT_THROW(r.LoadFromXML(&empty), EGeneralException);
  ExpectSame(r, Make(1, 1, 1, 1));
}
