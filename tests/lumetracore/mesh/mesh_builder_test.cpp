// The vertex-merging builder: keys on the 1e-4 grid, dropped facets, edge
// sharing, colour words, progress and the merge map.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_STLTree.h"
#include "stl_test_support.h"

namespace {

// A fresh mesh is made for each call because BuildMesh raises EAssertionFailed when its target
// already holds a node. The builder stays with the caller, who can still query its counts, and the
// caller owns the returned mesh.
std::unique_ptr<TQGM_BasicMesh> Build(TMeshBuilder& Builder, const TMMatrix* Matrix = nullptr) {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  Builder.BuildMesh(Mesh.get(), Matrix);
  return Mesh;
}

// The empty braces pass an empty progress callback. The builder is local and dies on return, so
// the mesh has to stand on its own without the builder's vertices and faces.
std::unique_ptr<TQGM_BasicMesh> BuildFacets(const std::vector<TSTLFacet>& Facets) {
  TMeshBuilder Builder;
  Builder.AddSTLFacets(Facets.data(), static_cast<std::int64_t>(Facets.size()), {});
  return Build(Builder);
}

TEST(MeshBuilder, CornersMergeOnTheRoundedGrid) {
  struct Case {
    float a;
    float b;
    bool merge;
  };
  const Case Cases[] = {
      {0.00015f, 0.00025f, true},                                // 1.5000001 and 2.5 (tie to even) both round to 2
      {0.00014f, 0.00016f, false},                               // keys 1 and 2
      {-0.0f, 0.0f, true},         {-0.00004f, 0.00004f, true},  // -0 and +0 keys
      {1.00004f, 1.00006f, false},
  };
  for (const Case& c : Cases) {
    // Two facets that share corners (0,1,0), (0,0,1) and whose x corners are a and b.
    const auto Mesh =
        BuildFacets({MakeFacet({c.a, 0, 0}, {0, 1, 0}, {0, 0, 1}), MakeFacet({0, 1, 0}, {c.b, 0, 0}, {0, 0, 1})});
    // The corners (0,1,0) and (0,0,1) are common to both facets, so the x corners decide the
    // count: 3 nodes when they share a key, 4 when they don't. For 1.00004 and 1.00006 the scaled
    // values 10000.4 and 10000.6 round to 10000 and 10001, which gives 4.
    EXPECT_EQ(Mesh->GetNodeCount(), c.merge ? 3 : 4) << c.a << " " << c.b;
    // The grid serves as a key and does not move the points: for 0.00015 the node keeps 0.00015,
    // not the rounded 0.0002. In the zero cases this comparison can't see the sign, because -0.0f
    // equals 0.0f.
    EXPECT_EQ(Mesh->GetNode(0)->x, c.a);  // the first corner's position is kept
  }
}

TEST(MeshBuilder, TwoFacetsShareTheirCommonEdgeAndKeepTheirCornerOrder) {
  const std::vector<TSTLFacet> Facets = {MakeFacet({0, 0, 0}, {1, 0, 0}, {1, 1, 0}),
                                         MakeFacet({0, 0, 0}, {1, 1, 0}, {0, 1, 0})};
  const auto Mesh = BuildFacets(Facets);
  // A unit square cut along the diagonal (0,0,0)-(1,1,0) has 4 nodes, and 3 + 3 - 1 = 5 edges
  // because the diagonal is counted once.
  ExpectCounts(*Mesh, 4, 5, 2);
  ExpectLinked(*Mesh);
  std::int32_t Shared = 0;
  // The comparison yields 0 or 1, so the sum counts the edges with two faces; the diagonal must be
  // the single one.
  for (std::int32_t e = 0; e < Mesh->GetEdgeCount(); ++e) Shared += QGM_GetEdgeFaceCount(Mesh->GetEdge(e)) == 2;
  EXPECT_EQ(Shared, 1);
  for (std::int32_t f = 0; f < 2; ++f) {
    for (std::int32_t k = 0; k < 3; ++k) {
      const TVector3f C = Corner(Mesh->GetFace(f), k);
      EXPECT_EQ(C, (TVector3f{Facets[f].Vertex[k][0], Facets[f].Vertex[k][1], Facets[f].Vertex[k][2]}));
    }
  }
  // After a build each node's tag holds its index. The next test relies on this to recognise nodes
  // by tag.
  for (std::int32_t n = 0; n < Mesh->GetNodeCount(); ++n) EXPECT_EQ(Mesh->GetNode(n)->tag, n);
  // The first facet runs the diagonal from (1,1,0) to (0,0,0), the second from (0,0,0) to (1,1,0).
  // Opposite directions mean that the two facets agree on their orientation.
  EXPECT_FALSE(Mesh->HasOrientationConflict());
}

TEST(MeshBuilder, EdgesOfThreeOrMoreFacetsBecomeSeparateBorderEdges) {
  // Three fins on the node pair (0,0,0)-(1,0,0).
  const auto Three =
      BuildFacets({MakeFacet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), MakeFacet({1, 0, 0}, {0, 0, 0}, {0, -1, 0}),
                   MakeFacet({0, 0, 0}, {1, 0, 0}, {0, 0, 1})});
  // The nodes are the two ends of the pair and three tips. The 9 edges are 3 for each facet, so
  // nothing is shared, not even between two of the three fins.
  ExpectCounts(*Three, 5, 9, 3);
  ExpectLinked(*Three);
  std::int32_t OnPair = 0;
  for (std::int32_t e = 0; e < Three->GetEdgeCount(); ++e) {
    const TQGM_Edge* E = Three->GetEdge(e);
    // The pair's corners come first in the first facet and so carry the tags 0 and 1. No other two
    // distinct tags add up to 1, which makes the sum enough to find the edges on this pair in
    // either direction.
    if (E->node0->tag + E->node1->tag == 1) {
      ++OnPair;
      EXPECT_EQ(QGM_GetEdgeFaceCount(E), 1);
    }
  }
  EXPECT_EQ(OnPair, 3);
  // Two facets on the pair share one edge.
  const auto Two =
      BuildFacets({MakeFacet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), MakeFacet({1, 0, 0}, {0, 0, 0}, {0, -1, 0})});
  ExpectCounts(*Two, 4, 5, 2);
}

TEST(MeshBuilder, CollapsedAndNonFiniteFacetsAreDropped) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  const float Inf = std::numeric_limits<float>::infinity();
  TMeshBuilder Builder;
  // 0.00004 rounds to key 0, so two corners fall together and the facet is refused. It carries a
  // colour word that must not turn up in the mesh later.
  EXPECT_FALSE(Builder.AddSTLFacet(MakeFacet({0, 0, 0}, {0.00004f, 0, 0}, {0, 1, 0}, 0x001F), nullptr));
  EXPECT_FALSE(Builder.AddSTLFacet(MakeFacet({NaN, 0, 0}, {5, 0, 0}, {5, 1, 0}), nullptr));
  // The bad value sits in the last corner, after two good ones. The vertex count checked below
  // shows that the good corners of a refused facet leave nothing behind.
  EXPECT_FALSE(Builder.AddSTLFacet(MakeFacet({7, 0, 0}, {8, 0, 0}, {8, Inf, 0}), nullptr));
  // A NaN in the normal does not matter: corners alone decide whether a facet is kept, and this
  // one is neither refused nor counted as non-finite.
  TSTLFacet NaNNormal = MakeFacet({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0x03E0);
  NaNNormal.Normal[0] = NaN;
  EXPECT_TRUE(Builder.AddSTLFacet(NaNNormal, nullptr));
  // The NaN corner and the infinite corner make 2; the collapsed facet is refused without being
  // counted here.
  EXPECT_EQ(Builder.NonFiniteCount(), 2);
  EXPECT_EQ(Builder.GetVertexCount(), 3);  // a collapsed facet adds no vertex
  EXPECT_EQ(Builder.GetFaceCount(), 1);
  const auto Mesh = Build(Builder);
  ExpectCounts(*Mesh, 3, 3, 1);
  auto* Colors = static_cast<TQGM_MeshInformation_ColoredNodes*>(Mesh->GetInformation(2));
  ASSERT_NE(Colors, nullptr);
  // Word 0x03E0 has its middle five bits set; 31 shifted left by 3 is 0xF8, placed in the second
  // byte. If colours were stored for refused facets too, face 0 would show 0xF8 from word 0x001F
  // instead.
  EXPECT_EQ(Colors->GetColors(0)[0], 0x0000F800u);  // the kept facet's own colour
}

TEST(MeshBuilder, AttributeWordsGiveCornerColors) {
  struct Case {
    std::uint16_t word;
    std::uint32_t color;  // 0 with no colour information expected
  };
  // Each 5-bit field becomes a byte by a left shift of 3: 0x0421 holds 1 in all three fields and
  // gives 0x08 in each byte.
  const Case Cases[] = {
      {0x7C00, 0x00F80000}, {0x001F, 0x000000F8}, {0x0421, 0x00080808},
      {0x8000, 0x00123456}, {0xFFFF, 0x00123456},  // bit 15: the default colour whatever the low bits
      {0x0000, 0},
  };
  for (const Case& c : Cases) {
    TMeshBuilder Builder;
    Builder.SetDefaultColor(0x00123456);
    Builder.AddSTLFacet(MakeFacet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c.word), nullptr);
    // A word with bit 15 set takes the default colour, yet still counts as not default; zero is
    // the one word here that leaves the flag true.
    EXPECT_EQ(Builder.AllDefault(), c.word == 0);
    const auto Mesh = Build(Builder);
    auto* Colors = static_cast<TQGM_MeshInformation_ColoredNodes*>(Mesh->GetInformation(2));
    if (c.color == 0) {
      // With zero words alone the mesh gets no information handler at all, rather than an empty
      // colour table.
      EXPECT_EQ(Mesh->GetInformationHandler(), nullptr);
      continue;
    }
    ASSERT_NE(Colors, nullptr) << c.word;
    for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(Colors->GetColors(0)[k], c.color) << c.word;
  }
}

TEST(MeshBuilder, ProgressIsReportedAHundredTimesOrAfterEveryFacet) {
  struct Case {
    std::int64_t facets;
    std::size_t calls;
  };
  // 250 facets give 125 reports, one for every two facets, as a step of 250 / 100 rounded down to
  // 2 does; the count can therefore pass 100. With 10 facets each one reports. With none the
  // callback stays silent, and the data pointer may be null.
  for (const Case& c : {Case{10, 10}, Case{250, 125}, Case{0, 0}}) {
    std::vector<TSTLFacet> Facets;
    for (std::int64_t i = 0; i < c.facets; ++i) {
      const auto X = static_cast<float>(i);
      Facets.push_back(MakeFacet({X, 0, 0}, {X + 1, 0, 0}, {X, 1, 0}));
    }
    std::vector<std::int32_t> Reports;
    TMeshBuilder Builder;
    Builder.AddSTLFacets(Facets.data(), c.facets, [&](std::int32_t P, const std::string& Text) {
      Reports.push_back(P);
      EXPECT_TRUE(Text.empty());
    });
    ASSERT_EQ(Reports.size(), c.calls) << c.facets;
    if (c.facets == 10) {
      // The value is the facet's index as a percentage, so ten facets end at 90 and 100 is not
      // reported.
      EXPECT_EQ(Reports, (std::vector<std::int32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    }
  }
}

TEST(MeshBuilder, DirectVerticesAndFacesWithAMatrix) {
  TMeshBuilder Builder;
  for (const TVector3f& P : TetraPoints()) {
    TMeshBuilderVertex* V = Builder.AddVertex();
    V->x = P[0];
    V->y = P[1];
    V->z = P[2];
  }
  const TTriangle Faces[] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  int UserData = 0;
  for (const TTriangle& T : Faces) {
    TMeshBuilderFace* F = Builder.AddFace();
    // Faces refer to vertices by pointer, so all four vertices are added before the first face
    // looks one up by index.
    for (std::size_t k = 0; k < 3; ++k) F->Vertex[k] = Builder.GetVertex(T[k]);
    F->UserData = &UserData;
  }
  EXPECT_EQ(Builder.GetFace(3)->UserData, &UserData);
  EXPECT_THROW(Builder.GetVertex(4), EGeneralException);
  const TMMatrix Scale = TMMatrix::CreateScaling(2, 2, 2);
  const auto Mesh = Build(Builder, &Scale);
  ExpectCounts(*Mesh, 4, 6, 4);
  EXPECT_TRUE(Mesh->IsOK());
  float Volume = 0, Area = 0;
  Mesh->CalcVolumeAndArea(Volume, Area, nullptr);
  // The unit tetrahedron has volume 1/6. Doubling each axis multiplies it by 8, which shows that
  // the matrix reached the node positions.
  EXPECT_NEAR(Volume, 8.0f / 6.0f, 1e-5);
  auto NotEmpty = std::make_unique<TQGM_BasicMesh>();
  NotEmpty->AddNode();
  EXPECT_THROW(Builder.BuildMesh(NotEmpty.get(), nullptr), EAssertionFailed);
}

TEST(MergeMap, FindInsertAndGrowth) {
  TSTLBinaryTree Tree;
  int Values[3];
  EXPECT_EQ(Tree.Find({1, 2, 3}), nullptr);
  Tree.Insert({1, 2, 3}, &Values[0]);
  EXPECT_EQ(Tree.Find({1, 2, 3}), &Values[0]);
  Tree.Insert({1, 2, 3}, &Values[1]);  // the value is replaced
  EXPECT_EQ(Tree.Find({1, 2, 3}), &Values[1]);
  // Looked up before a zero key exists, so the hit after the next insertion can't come from an
  // earlier entry.
  EXPECT_EQ(Tree.Find({-0.0f, 0, 0}), nullptr);
  Tree.Insert({0, -0.0f, 0}, &Values[2]);
  // Both signs of zero form one key, in whichever coordinate they occur.
  EXPECT_EQ(Tree.Find({-0.0f, 0.0f, -0.0f}), &Values[2]);
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  Tree.Insert({NaN, 0, 0}, &Values[0]);
  EXPECT_EQ(Tree.Find({NaN, 0, 0}), nullptr);
  // The replaced value added no entry and the NaN key is not counted, which leaves (1,2,3) and the
  // zero key.
  EXPECT_EQ(Tree.Count(), 2);
  // Many keys across several growths, all still found.
  for (int i = 1; i <= 20000; ++i) {
    const auto F = static_cast<float>(i);
    // A null result means that the key was new. The second coordinate is negative here, so no key
    // meets the two already stored.
    EXPECT_EQ(Tree.FindOrInsert({F, -F, 0.5f * F}, &Values[i % 3]), nullptr);
  }
  // Since 7 leaves remainder 1 when divided by 3, the sampled keys run through all three values,
  // and a lookup that returned a neighbour's value would show.
  for (int i = 1; i <= 20000; i += 7) {
    const auto F = static_cast<float>(i);
    EXPECT_EQ(Tree.Find({F, -F, 0.5f * F}), &Values[i % 3]);
  }
  EXPECT_EQ(Tree.Count(), 20002);
}

}  // namespace
