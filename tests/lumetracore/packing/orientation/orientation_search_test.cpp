// Face data, formula parser, angular positions and the part orienter.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Unit_AngularPositionBuffer.h"
#include "Unit_FaceOrientationData.h"
#include "Unit_PartOrientationFormulaParser.h"
#include "Unit_PartOrienter.h"
#include "orientation_pipeline_support.h"
#include "orientation_test_support.h"

namespace {

constexpr float kPi = 3.14159265f;

TPartOrienterParameters Defaults() { return DefaultOrienterParameters(); }

// The search pipeline on a 20 mm cube.
struct CubePipeline : OrientationPipeline {
  explicit CubePipeline(const TPartOrienterParameters& P) : OrientationPipeline(BoxMesh({0, 0, 0}, {20, 20, 20}), P) {}
};

}  // namespace

TEST(PartOrienterParameters, DefaultsAndDerivedValues) {
  TPartOrienterParameters p = Defaults();
  EXPECT_EQ(p.SupportAngle, 45.0f);
  EXPECT_EQ(p.SmallestDistanceBetweenMinima, 90.0f);
  EXPECT_EQ(p.RotationAxisConstraint, 0);
  EXPECT_FALSE(p.SupportBottomSurface);
  EXPECT_TRUE(p.UseFastSupportVolume);
  EXPECT_EQ(p.GetSupportAngleRad(), 0.7853982f);
  p.DistanceFromPlatform = 3.0f;
  EXPECT_EQ(p.GetDistanceFromPlatform(), 0.0f);
  p.SupportBottomSurface = true;
  EXPECT_EQ(p.GetDistanceFromPlatform(), 3.0f);
}

TEST(FaceOrientationData, ACubeHasSixGroupsAndItsBottomNeedsNoSupport) {
  CubePipeline c(Defaults());
  TFaceOrientationDataBuffer& all = *c.faceData.AllFaces();
  ASSERT_EQ(all.GetCount(), 6);
  for (std::int32_t i = 0; i < 6; ++i) EXPECT_NEAR(all.GetRecord(i).Area, 400.0f, 1e-3f);
  EXPECT_NEAR(all.GetTotalArea(), 2400.0f, 1e-2f);
  ASSERT_NE(c.faceData.BottomFaces(), nullptr);
  EXPECT_EQ(c.faceData.BottomFaces()->GetCount(), 6);
  const TVector3f identity{0, 0, 0};
  EXPECT_NEAR(c.faceData.SupportAreaCost(identity, false, 0, false), 400.0f, 1e-3f);
  EXPECT_NEAR(c.faceData.SupportArea(identity, false), 0.0f, 1e-3f);
  EXPECT_NEAR(c.faceData.SupportVolume(identity), 0.0f, 1e-3f);
  // Upside down nothing changes; turned a quarter about x the bottom is another face.
  EXPECT_NEAR(c.faceData.SupportArea({kPi, 0, 0}, false), 0.0f, 1e-3f);
  EXPECT_NEAR(c.faceData.SupportArea({kPi / 2, 0, 0}, false), 0.0f, 1e-3f);
  // The down direction of a quarter turn about x is the face normal that ends at the bottom.
  const TVector3f d = TFaceOrientationData::DownDirection({kPi / 2, 0, 0});
  EXPECT_NEAR(d[0], 0.0f, 1e-6f);
  EXPECT_NEAR(std::fabs(d[1]), 1.0f, 1e-6f);
  // Weights at smoothness 0: straight down 1, vertical 0.
  EXPECT_EQ(c.faceData.SupportWeight(1.0f), 1.0f);
  EXPECT_EQ(c.faceData.SupportWeight(0.0f), 0.0f);
  EXPECT_EQ(MessageOf([&] { c.faceData.SetSmoothness(1.5f); }), "ASmoothness is out of range.");
  EXPECT_EQ(MessageOf([&] { c.faceData.SetSmoothness(-0.1f); }), "ASmoothness is out of range.");
  c.faceData.SetSmoothness(0.5f);
  EXPECT_GT(c.faceData.SupportWeight(1.0f), 0.9f);
}

TEST(FaceOrientationData, BottomCandidatesFollowTheSwitchAndTheAxisConstraint) {
  struct Case {
    std::uint8_t constraint;
    bool bottomSupported;
    std::int32_t candidates;  // -1: no bottom buffer
  };
  const Case cases[] = {{0, false, 6}, {1, false, 5}, {2, false, 5}, {0, true, -1}};
  for (const Case& k : cases) {
    TPartOrienterParameters p = Defaults();
    p.RotationAxisConstraint = k.constraint;
    p.SupportBottomSurface = k.bottomSupported;
    CubePipeline c(p);
    SCOPED_TRACE(int(k.constraint));
    if (k.candidates < 0) {
      EXPECT_EQ(c.faceData.BottomFaces(), nullptr);
      for (const TFaceOrientationRecord& r : c.faceData.Faces()) EXPECT_FALSE(r.BottomCandidate);
      // Nothing is subtracted: the bottom face needs support.
      EXPECT_NEAR(c.faceData.SupportArea({0, 0, 0}, false), 400.0f, 1e-3f);
    } else {
      EXPECT_EQ(c.faceData.BottomFaces()->GetCount(), k.candidates);
    }
  }
}

TEST(PartOrientationFormulaParser, EvaluatesTheBuiltInsAndRefusesUnknownNames) {
  struct Case {
    const char* expression;
    double expected;
  };
  const Case cases[] = {{"SA + SV", 2.0},     {"max(1, 2)", 2.0},  {"min(2, 1)", 1.0},   {"root(8, 3)", 2.0},
                        {"mod(7, 3)", 1.0},   {"mod(-7, 3)", -1.0}, {"avg(5)", 5.0},     {"e", 2.718281828459045},
                        {"pi * sqr(2)", 12.566370614359172}, {"pow(2, 10)", 1024.0}, {"AVG_SFSA + TFSA", 2.0},
                        {"int(-2.5) + frac(2.25)", -1.75}, {"round(2.5)", 2.0}};
  TPartOrientationFormulaParser parser;
  for (const Case& k : cases) {
    parser.SetExpression(k.expression);
    EXPECT_NEAR(parser.Evaluate(), k.expected, 1e-9) << k.expression;
  }
  for (const char* bad : {"mod(1, 0)", "sinh(1)", "XY + 1"}) {
    parser.SetExpression(bad);
    EXPECT_THROW(parser.Evaluate(), EGeneralException) << bad;
  }
  EXPECT_EQ(MessageOf([&] { parser.SetVariable("XY", 1.0f); }), "variable not found");
  parser.SetVariable("PH", 4.0f);
  parser.SetExpression("PH * 2");
  EXPECT_EQ(parser.Evaluate(), 8.0);
}

TEST(PartOrientationFormulaParser, NotifiesOncePerChangeToANonBlankExpression) {
  TPartOrientationFormulaParser parser;
  int calls = 0;
  parser.ExpressionChanged = [&] { ++calls; };
  parser.SetExpression("SA");
  parser.SetExpression("SA");
  EXPECT_EQ(calls, 1);
  parser.SetExpression("   ");
  EXPECT_EQ(calls, 1);
  parser.SetExpression("SV");
  EXPECT_EQ(calls, 2);
}

TEST(AngularPositionBuffer, CloseMinimaOfOneKindMergeIntoTheCheaper) {
  CubePipeline c(Defaults());
  TAngularPositionBuffer buffer(c.calculator);
  buffer.Init();
  ASSERT_EQ(buffer.GetCount(), 7);
  EXPECT_EQ(buffer.GetPosition(0).Kind, 1);
  for (std::int32_t i = 1; i < 7; ++i) EXPECT_EQ(buffer.GetPosition(i).Kind, 2);
  const TVector3f a{0.3f, 0, 0}, near{0.5f, 0.1f, 0}, far{0.3f + kPi, 0, 0};
  EXPECT_TRUE(buffer.AddMinimum(a, 5.0f, 3));
  EXPECT_FALSE(buffer.AddMinimum(near, 5.0f, 3));  // a tie keeps the older
  EXPECT_EQ(buffer.GetCount(), 8);
  EXPECT_TRUE(buffer.AddMinimum(near, 4.0f, 3));  // cheaper: replaces
  ASSERT_EQ(buffer.GetCount(), 8);
  EXPECT_EQ(buffer.GetPosition(7).Value, 4.0f);
  EXPECT_TRUE(buffer.AddMinimum(near, 9.0f, 4));  // another kind never merges
  EXPECT_TRUE(buffer.AddMinimum(far, 9.0f, 3));   // far apart
  EXPECT_EQ(buffer.GetCount(), 10);
}

TEST(AngularPositionBuffer, EvaluationGivesExactBoxesStatisticsAndARanking) {
  CubePipeline c(Defaults());
  TAngularPositionBuffer buffer(c.calculator);
  buffer.Init();
  buffer.AddMinimum({0.6f, 0.4f, 0}, 1.0f, 3);
  buffer.EvaluateAll(false);
  for (std::int32_t i = 0; i < buffer.GetCount(); ++i) {
    const TAngularPosition& p = buffer.GetPosition(i);
    if (p.Kind <= 2) {
      EXPECT_NEAR(p.PartHeight, 20.0f, 1e-3f) << i;
      EXPECT_NEAR(p.OutboxVolume, 8000.0f, 1.0f) << i;
      EXPECT_NEAR(p.CenterOfGravityHeight, 10.0f, 1e-3f) << i;
    }
    EXPECT_EQ(p.EquationResult, 0.0f);
  }
  // The turned minimum is taller than every axis turn; statistics see it.
  EXPECT_GT(buffer.StatMax().PartHeight, 20.5f);
  EXPECT_NEAR(buffer.StatMin().PartHeight, 20.0f, 1e-3f);
  EXPECT_GT(buffer.StatStdDev().PartHeight, 0.0f);
  // Without a formula the support area ranks first.
  const TAngularPosition& minimum = buffer.GetPosition(buffer.GetCount() - 1);
  EXPECT_GT(minimum.SupportedArea, 0.0f);
  EXPECT_EQ(minimum.Rank, buffer.GetCount() - 1);
}

// On a cube 5 above the platform the bottom face is the overhang: the plain
// support is that face extruded down to the platform plane (in the mesh's
// frame: from z = 0 down to z = -5); the fast one measures the same solid.
TEST(AngularPositionBuffer, SupportJobsBuildTheSupportUnderTheBottom) {
  TPartOrienterParameters p = Defaults();
  p.SupportBottomSurface = true;
  p.DistanceFromPlatform = 5.0f;
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    CubePipeline c(p);
    TAngularPositionBuffer buffer(c.calculator);
    buffer.Init();
    buffer.EvaluateAll(fast);
    for (std::int32_t i = 0; i < buffer.GetCount(); ++i) ASSERT_NE(buffer.GetPosition(i).SupportMesh, nullptr) << i;
    TQGM_BasicMesh& support = *buffer.GetPosition(0).SupportMesh;
    TOutbox box;
    support.GetOutbox(box, nullptr);
    EXPECT_NEAR(box.Lower[2], -5.0f, 1e-4f);
    EXPECT_NEAR(box.Upper[2], 0.0f, 1e-4f);
    // The cluster support keeps a small margin inside the overhang.
    EXPECT_NEAR(box.Upper[0] - box.Lower[0], 20.0f, fast ? 0.5f : 1e-4f);
    if (!fast) {
      EXPECT_EQ(support.GetNodeCount(), 8);
      EXPECT_EQ(support.GetFaceCount(), 12);
      EXPECT_NEAR(buffer.GetPosition(0).SupportVolume, 2000.0f, 0.2f);
    } else {
      EXPECT_NEAR(buffer.GetPosition(0).SupportVolume, 2000.0f, 20.0f);
    }
  }
}

TEST(PartOrienter, AFormulaReRanksTheSolutions) {
  auto mesh = TurnedBox();
  TPartOrienter orienter(TQGM_PlacedMesh::Create(mesh.get()));
  EXPECT_EQ(orienter.GetSolutionCount(), 0);
  EXPECT_EQ(orienter.GetParameters(), nullptr);
  const TPartOrienterParameters p = Defaults();
  orienter.Prepare(p);
  EXPECT_EQ(orienter.GetSolutionCount(), 7);
  orienter.CalculateFaceOrientations();
  orienter.MinimizeSupport();
  orienter.EvaluateAngularPositions();
  const std::int32_t n = orienter.GetSolutionCount();
  ASSERT_GE(n, 7);
  orienter.FormulaParser().SetExpression("-PH");
  float tallest = 0;
  for (std::int32_t i = 0; i < n; ++i) tallest = std::max(tallest, orienter.GetSolution(i)->PartHeight);
  for (std::int32_t i = 0; i < n; ++i) {
    const TAngularPosition& s = *orienter.GetSolution(i);
    EXPECT_EQ(s.EquationResult, -s.PartHeight);
    if (s.Rank == 0) {
      EXPECT_EQ(s.PartHeight, tallest);
    }
  }
}

TEST(PartOrienter, UnderAnAxisConstraintMinimaTurnAboutThatAxisOnly) {
  auto mesh = TurnedBox();
  for (std::uint8_t constraint : {1, 2}) {
    TPartOrienter orienter(TQGM_PlacedMesh::Create(mesh.get()));
    TPartOrienterParameters p = Defaults();
    p.RotationAxisConstraint = constraint;
    orienter.Prepare(p);
    orienter.CalculateFaceOrientations();
    orienter.MinimizeSupport();
    orienter.EvaluateAngularPositions();
    std::int32_t minima = 0;
    for (std::int32_t i = 0; i < orienter.GetSolutionCount(); ++i) {
      const TAngularPosition& s = *orienter.GetSolution(i);
      // Volume minima come from the constrained amoeba alone; area minima may
      // also rest on a bottom face (its signed test lets a -x normal pass).
      if (s.Kind != 4) continue;
      ++minima;
      // A turn about z keeps the down direction: it stays across the axis.
      const TVector3f d = TFaceOrientationData::DownDirection(s.Rotation);
      EXPECT_NEAR(d[constraint - 1], 0.0f, 1e-4f) << int(constraint) << " " << i;
    }
    EXPECT_GT(minima, 0);
  }
}
