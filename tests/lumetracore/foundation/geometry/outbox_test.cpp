/*
 * Checks axis-aligned boxes: TMOutbox, which grows point by point and is copied out with
 * GetOutbox, and the plain TOutbox with its measures, moves, union, intersection and line test.
 * Both corners of a TOutbox have four components, but the fourth is no coordinate; the cases pin
 * whether a function sets it to 0 or 1 or keeps it. Faces belong to the box, so touching counts as
 * inside and as overlap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Unit_Matrix.h"

namespace {

// The corners are stored as given, not sorted, which the case with reversed corners depends on.
TOutbox Box(float x0, float y0, float z0, float x1, float y1, float z1) { return {{x0, y0, z0, 0}, {x1, y1, z1, 0}}; }

void ExpectBox(const TOutbox& b, const TVector4f& lower, const TVector4f& upper) {
  EXPECT_EQ(b.Lower, lower);
  EXPECT_EQ(b.Upper, upper);
}

}  // namespace

TEST(Outbox, GrowingBox) {
  TMOutbox box = TMOutbox::Create();
  TOutbox b{{9, 9, 9, 9}, {9, 9, 9, 9}};
  box.GetOutbox(b);
  ExpectBox(b, {0, 0, 0, 0}, {0, 0, 0, 0});  // nothing added: eight zeros

  box.AddPoint(1, 2, 3);
  EXPECT_EQ(box.Lower.AsVector3f(), (TVector3f{1, 2, 3}));
  EXPECT_EQ(box.Upper.AsVector3f(), (TVector3f{1, 2, 3}));
  box.AddPoint(0, 5, 3);
  box.GetOutbox(b);
  ExpectBox(b, {0, 2, 3, 0}, {1, 5, 3, 0});

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each axis is treated on its own: y = 7 still raises the upper corner.
  box.AddPoint(nan, 7, 3);  // the NaN axis is left alone
  box.GetOutbox(b);
  ExpectBox(b, {0, 2, 3, 0}, {1, 7, 3, 0});

  // A NaN first point must not poison the box.
  TMOutbox fresh;
  fresh.AddPoint(nan, 1, 1);
  // The point leaves nothing behind, not even its valid y and z: the next point alone makes the
  // box (2, 2, 2) to (2, 2, 2).
  EXPECT_TRUE(fresh.Empty);
  fresh.AddPoint(2, 2, 2);
  fresh.GetOutbox(b);
  ExpectBox(b, {2, 2, 2, 0}, {2, 2, 2, 0});

  const TMMatrix shift = TMMatrix::CreateTranslation(10, 0, 0);
  TMOutbox moved;
  moved.AddPoint(1, 1, 1, &shift);
  EXPECT_EQ(moved.Lower.AsVector3f(), (TVector3f{11, 1, 1}));

  TMOutbox sized;
  sized.AddPoint(0, 0, 0);
  sized.AddPoint(2, 3, 4);
  // 2 · (2 · 3 + 3 · 4 + 2 · 4) = 2 · 26 = 52.
  EXPECT_EQ(sized.SurfaceArea(), 52.0f);
  sized.GetOutbox(b);
  EXPECT_EQ(TOutboxFunctons::Volume(b), 24.0f);

  TOutbox ext = Box(0, 0, 0, 1, 1, 1);
  TMVector(-1, 0.5f, 3).ExtendOutbox(ext);
  ExpectBox(ext, {-1, 0, 0, 0}, {1, 1, 3, 0});
}

TEST(Outbox, MeasuresAndMoves) {
  const TOutbox b = Box(0, 0, 0, 2, 3, 4);
  EXPECT_EQ(TOutboxFunctons::Volume(b), 24.0f);
  EXPECT_EQ(TOutboxFunctons::BaseArea(b), 6.0f);
  EXPECT_EQ(TOutboxFunctons::Height(b), 4.0f);
  EXPECT_EQ(TOutboxFunctons::Size(b), (TVector3f{2, 3, 4}));
  EXPECT_EQ(TOutboxFunctons::Center(b), (TVector3f{1, 1.5f, 2}));
  EXPECT_EQ(OutboxCenter(b), (TVector3f{1, 1.5f, 2}));
  EXPECT_EQ(TOutboxFunctons::BaseSize2D(b), (TGF2DPoint{2, 3}));
  EXPECT_EQ(TOutboxFunctons::MinCorner(b), (TVector3f{0, 0, 0}));
  EXPECT_EQ(TOutboxFunctons::MaxCorner(b), (TVector3f{2, 3, 4}));
  EXPECT_FLOAT_EQ(OutboxDiagonal(b), std::sqrt(29.0f));
  // Reversed corners are accepted and measure negative.
  EXPECT_EQ(TOutboxFunctons::Volume(Box(2, 0, 0, 0, 3, 4)), -24.0f);

  // FromCorners does not sort and sets the fourth components to 1, while Enlarge below keeps the 5
  // and 6 it finds there.
  ExpectBox(TOutboxFunctons::FromCorners({3, 2, 1}, {0, 0, 0}), {3, 2, 1, 1}, {0, 0, 0, 1});
  TOutbox w = b;
  w.Lower[3] = 5;
  w.Upper[3] = 6;
  ExpectBox(TOutboxFunctons::Enlarge(w, 0.5f), {-0.5f, -0.5f, -0.5f, 5}, {2.5f, 3.5f, 4.5f, 6});
  TOutbox t = b;
  TOutboxFunctons::Translate(t, {1, 2, 3});
  TOutboxFunctons::TranslateXYZ(t, 1, 0, 0);
  TOutboxFunctons::TranslateAxis(t, 2, -3);
  // x moves by 1 + 1 = 2, y by 2 and z by 3 - 3 = 0.
  ExpectBox(t, {2, 2, 0, 0}, {4, 5, 4, 0});
  EXPECT_THROW(TOutboxFunctons::TranslateAxis(t, 3, 1), EGeneralException);

  struct Case {
    TVector3f p;
    bool inside;
  } cases[] = {{{1, 1, 1}, true}, {{0, 0, 0}, true}, {{2, 3, 4}, true}, {{2, 1, 1}, true}, {{2.001f, 1, 1}, false},
               {{1, -0.001f, 1}, false}};
  for (const auto& c : cases) EXPECT_EQ(OutboxContainsPoint(b, c.p), c.inside);
}

TEST(Outbox, UnionOverlapIntersect) {
  const std::vector<TOutbox> none;
  ExpectBox(TOutboxFunctons::Union(none, 0), {0, 0, 0, 1}, {0, 0, 0, 1});
  // The second argument limits how many boxes from the front are joined: 0 stands for all of them,
  // and 10 is cut down to the three present.
  const std::vector<TOutbox> boxes{Box(0, 0, 0, 1, 1, 1), Box(-1, 2, 0, 0, 3, 5), Box(5, 5, 5, 6, 6, 6)};
  ExpectBox(TOutboxFunctons::Union(boxes, 0), {-1, 0, 0, 1}, {6, 6, 6, 1});
  ExpectBox(TOutboxFunctons::Union(boxes, 1), {0, 0, 0, 1}, {1, 1, 1, 1});
  ExpectBox(TOutboxFunctons::Union(boxes, 2), {-1, 0, 0, 1}, {1, 3, 5, 1});
  ExpectBox(TOutboxFunctons::Union(boxes, 10), {-1, 0, 0, 1}, {6, 6, 6, 1});

  TOutbox a = Box(0, 0, 0, 1, 1, 1);
  ExtendOutbox(a, Box(-1, 0.5f, 0.5f, 0.5f, 0.6f, 2));
  ExpectBox(a, {-1, 0, 0, 0}, {1, 1, 2, 0});

  const TOutbox u = Box(0, 0, 0, 1, 1, 1), v = Box(1, 1, 1, 2, 2, 2);
  EXPECT_TRUE(TOutboxFunctons::Overlaps(u, v));  // touching at a corner
  ExpectBox(TOutboxFunctons::Intersect(u, v), {1, 1, 1, 0}, {1, 1, 1, 0});
  // Each axis takes the larger lower and the smaller upper bound: x runs from max(0, 1) = 1 to
  // min(2, 3) = 2.
  ExpectBox(TOutboxFunctons::Intersect(Box(0, 0, 0, 2, 2, 2), Box(1, -1, 1, 3, 1, 1.5f)), {1, 0, 1, 0}, {2, 1, 1.5f, 0});
  // A gap of 0.01 in x alone is enough to separate the boxes.
  const TOutbox far = Box(1.01f, 0, 0, 2, 1, 1);
  EXPECT_FALSE(TOutboxFunctons::Overlaps(u, far));
  EXPECT_THROW(TOutboxFunctons::Intersect(u, far), EGeneralException);  // broken precondition
}

TEST(Outbox, LineTests) {
  const TOutbox b = Box(0, 0, 0, 1, 1, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The sign of the direction does not matter, since the line runs both ways. On an axis without
  // movement the point itself must lie between the two faces, with a small allowance: 0.00005
  // beyond passes, 0.001 does not.
  struct Case {
    TVector3f p, d;
    bool hit;
  } cases[] = {
      {{0.5f, 0.5f, 5}, {0, 0, 1}, true},
      {{1.00005f, 0.5f, 5}, {0, 0, 1}, true},  // within the parallel-slab tolerance
      {{1.001f, 0.5f, 5}, {0, 0, 1}, false},
      {{0.5f, 0.5f, 5}, {0, 0, -1}, true},  // the line is infinite
      {{0.5f, 0.5f, -5}, {0, 0, 1}, true},
      {{-1, -1, -1}, {1, 1, 1}, true},
      {{-1, 0, 0.5f}, {1, 0.5f, 0}, true},  // slanted through two faces
      {{-1, 0, 0.5f}, {1, -1, 0}, false},  // passes the box
      {{3, 0.5f, 0.5f}, {1e-5f, 1e-5f, 1e-5f}, false},
      {{nan, 0.5f, 5}, {0, 0, 1}, false},
      {{0.5f, 0.5f, 5}, {nan, 0, 1}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LineIntersectsOutbox(b, c.p, c.d), c.hit) << c.p[0] << " " << c.p[1] << " " << c.p[2];
    // The double form must agree on the same cases, including those with NaN, which the conversion
    // from single keeps.
    EXPECT_EQ(LineIntersectsOutboxD(b, Vector3dFrom3f(c.p), Vector3dFrom3f(c.d)), c.hit);
  }
}
