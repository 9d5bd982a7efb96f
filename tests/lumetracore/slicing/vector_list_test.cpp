// Vector lists: presets, circles, transforms, bounds and extreme vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Vector3fList.h"

namespace {

// Compares whole vector lists with expected tables, and probes single vectors where a property
// matters more than exact values. The helper asserts the count first; that assertion returns from
// the helper alone, so a mismatch skips the component loop but the calling test goes on. Preset
// and circle lists are built fresh for each check. The transform and bounds tests instead change
// one list step by step, so an expectation there depends on the calls before it.
void ExpectVectors(const TVector3fList& list, const std::vector<TVector3f>& want, float tol, const char* name) {
  ASSERT_EQ(list.Count, static_cast<std::int32_t>(want.size())) << name;
  for (std::size_t i = 0; i < want.size(); ++i)
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR((*list.GetVector(static_cast<std::int32_t>(i)))[a], want[i][a], tol) << name << " " << i << " " << a;
}

}  // namespace

TEST(Vector3fList, PresetDirectionSets) {
  ExpectVectors(*TVector3fList::CreatePreset(1), {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                0, "axes");
  // A cube corner (1, 1, 1) has length sqrt(3), so this factor makes it a unit vector. In the
  // expected order the sign of x changes fastest, then y, then z.
  const float s = 1.0f / std::sqrt(3.0f);
  ExpectVectors(*TVector3fList::CreatePreset(0),
                {{-s, -s, -s}, {s, -s, -s}, {-s, s, -s}, {s, s, -s}, {-s, -s, s}, {s, -s, s}, {-s, s, s}, {s, s, s}},
                1e-6f, "cube");
  struct Count {
    std::uint8_t kind;
    std::int32_t count;
  };
  // Kinds 2 and 3 are checked by count and unit length alone. Kinds 4 and 255 must give an empty
  // list, not null, because the list is dereferenced straight away.
  for (const Count c : {Count{2, 12}, Count{3, 20}, Count{4, 0}, Count{255, 0}}) {
    const auto list = TVector3fList::CreatePreset(c.kind);
    ASSERT_EQ(list->Count, c.count) << int(c.kind);
    for (std::int32_t i = 0; i < list->Count; ++i) EXPECT_NEAR(VectorLength3f(*list->GetVector(i)), 1.0f, 1e-6f);
  }
  // Six axes have indices 0 to 5, so 6 is the first index past the end.
  EXPECT_EQ(TVector3fList::CreatePreset(1)->GetVector(6), nullptr);
  EXPECT_EQ(TVector3fList::CreatePreset(1)->GetVector(-1), nullptr);
}

TEST(Vector3fList, CirclesAboutEachAxis) {
  // Quarter steps: each vector is perpendicular to the one before, the third
  // opposite the first, all on the circle round the axis (the sense of the
  // turn is the matrix library's).
  struct Case {
    std::int32_t axis;
    TVector3f start;
  };
  for (const Case c : {Case{2, {1, 0, 0}}, Case{0, {0, 0, 1}}, Case{1, {0, 0, 1}}}) {
    const auto list = TVector3fList::CreateCircle(4, c.axis);
    ASSERT_EQ(list->Count, 4);
    // The comparison is exact: the first vector must be the start vector itself, not one turned by
    // a rounded angle.
    EXPECT_EQ(*list->GetVector(0), c.start);
    for (std::int32_t i = 0; i < 4; ++i) {
      const TVector3f& v = *list->GetVector(i);
      EXPECT_NEAR(VectorLength3f(v), 1.0f, 1e-6f);
      EXPECT_NEAR(v[static_cast<std::size_t>(c.axis)], 0.0f, 1e-6f);
      if (i > 0) {
        EXPECT_NEAR(VectorDot3f(v, *list->GetVector(i - 1)), 0.0f, 1e-6f) << c.axis << " " << i;
      }
    }
    EXPECT_NEAR(VectorDot3f(*list->GetVector(2), c.start), -1.0f, 1e-6f);
  }
  ExpectVectors(*TVector3fList::CreateCircle(2, 0), {{0, 0, 1}, {0, 0, -1}}, 1e-6f, "half turns about x");
  EXPECT_EQ(TVector3fList::CreateCircle(1, 1)->Count, 1);
  // A circle needs at least one vector and an axis from 0 to 2.
  EXPECT_THROW(TVector3fList::CreateCircle(0, 2), EAssertionFailed);
  EXPECT_THROW(TVector3fList::CreateCircle(4, 3), EAssertionFailed);
  EXPECT_THROW(TVector3fList::CreateCircle(4, -1), EAssertionFailed);
}

TEST(Vector3fList, TransformsRotationAndNormalisation) {
  TVector3fList list;
  list.AddArray(std::vector<TVector3f>{{1, 2, 3}, {0, 0, 0}, {0, 3, 4}});
  const TMMatrix shift = TMMatrix::CreateTranslation(1, 0, -1);
  // Adding (1, 0, -1) turns (1, 2, 3) into (2, 2, 2). Small whole numbers are exact in float,
  // hence the zero tolerance. The plain copy that follows also proves that the source list was
  // left alone.
  ExpectVectors(*TVector3fList::CreateCopy(list, &shift), {{2, 2, 2}, {1, 0, -1}, {1, 3, 3}}, 0, "copy");
  ExpectVectors(*TVector3fList::CreateCopy(list, nullptr), {{1, 2, 3}, {0, 0, 0}, {0, 3, 4}}, 0, "plain copy");
  list.Rotate({0, 0, 0});
  ExpectVectors(list, {{1, 2, 3}, {0, 0, 0}, {0, 3, 4}}, 0, "zero rotation");
  const TVector3f quarter{0, 0, static_cast<float>(M_PI / 2)};
  // The expected vectors come from the matrix for the same rotation vector, so the sense of the
  // turn stays open. The later check on x therefore takes the absolute value: 2, the former y.
  const TMMatrix turn = TMMatrix::CreateRotationVector(quarter);
  std::vector<TVector3f> turned = {{1, 2, 3}, {0, 0, 0}, {0, 3, 4}};
  for (TVector3f& v : turned) turn.TransformPoint(v[0], v[1], v[2]);
  list.Rotate(quarter);
  ExpectVectors(list, turned, 1e-6f, "quarter turn about z");
  EXPECT_NEAR(std::fabs((*list.GetVector(0))[0]), 2.0f, 1e-5f);
  list.NormalizeAll();
  for (TVector3f& v : turned) VectorNormalizeRobust3f(v);
  ExpectVectors(list, turned, 1e-6f, "normalised");
  EXPECT_NEAR(VectorLength3f(*list.GetVector(2)), 1.0f, 1e-6f);
  EXPECT_EQ(*list.GetVector(1), (TVector3f{0, 0, 0}));
  // The zero vector survived rotation and normalising, so the shift puts its x at exactly 1.
  // Unlike CreateCopy, Transform refuses a null matrix.
  list.Transform(&shift);
  EXPECT_NEAR((*list.GetVector(1))[0], 1.0f, 0);
  EXPECT_THROW(list.Transform(nullptr), EAssertionFailed);
}

TEST(Vector3fList, BoundsAndExtremeVectors) {
  float b[6];
  TVector3fList empty;
  // An empty list gives inverted bounds, lower values huge and upper values hugely negative.
  empty.GetBounds(b);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(b[a], 3.4e38f);
    EXPECT_EQ(b[a + 3], -3.4e38f);
  }
  auto cube = TVector3fList::CreatePreset(0);
  // Scaling by sqrt(3) undoes the unit length and puts the corners at about 1 and -1 on each axis.
  // GetVector gives access to the stored vector, so this changes the list itself.
  for (std::int32_t i = 0; i < cube->Count; ++i) VectorScale3f(*cube->GetVector(i), std::sqrt(3.0f));
  TVector3fList other;
  // Inside, beyond on all three axes, on the bound (a tie), beyond on -y.
  other.AddArray(std::vector<TVector3f>{{0, 0, 0}, {2, 2, 2}, {1, 0, 0}, {0, -5, 0}});
  cube->AddExtremeVectors(b, other, nullptr);
  ASSERT_EQ(cube->Count, 10);
  EXPECT_NEAR((*cube->GetVector(8))[0], 2.0f, 1e-6f);
  EXPECT_NEAR((*cube->GetVector(9))[1], -5.0f, 1e-6f);
  const float want[6] = {-1, -5, -1, 2, 2, 2};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(b[i], want[i], 1e-5f) << i;
  // Nothing lies beyond now; with a matrix the bounds move, added vectors do not.
  TVector3fList again;
  again.AddArray(std::vector<TVector3f>{{0, 0, 0}, {1, 1, 1}});
  cube->AddExtremeVectors(b, again, nullptr);
  EXPECT_EQ(cube->Count, 10);
  TVector3fList single;
  single.Add({0, 0, 0});
  TVector3fList far;
  far.Add({3, 0, 0});
  const TMMatrix shift = TMMatrix::CreateTranslation(10, 0, 0);
  // The x values 0 and 3 give bounds of 10 and 13 after the shift, while the list stores the
  // unshifted 3.
  single.AddExtremeVectors(b, far, &shift);
  ASSERT_EQ(single.Count, 2);
  EXPECT_EQ((*single.GetVector(1))[0], 3.0f);
  EXPECT_EQ(b[0], 10.0f);
  EXPECT_EQ(b[3], 13.0f);
}
