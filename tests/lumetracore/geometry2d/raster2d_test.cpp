// Footprint raster of a placed mesh: small plates and triangles with known
// cells, the real bunny sample under a placement, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_Assert.h"
#include "Unit_QGM_Raster2D.h"
#include "test_support.h"

namespace {

using TCellSet = std::set<std::pair<std::int32_t, std::int32_t>>;

std::unique_ptr<TQGM_BasicMesh> MakeMesh(const std::vector<TVector3f>& Points, const std::vector<TTriangle>& Triangles) {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Mesh, Points, Triangles);
  return Mesh;
}

// The square (x, y) .. (x + 10, y + 10) at z = 0, two triangles, facing up
// (counter-clockwise from +z) or down.
// A sample's corners in single precision and its faces fanned into triangles.
void ReadSample(const char* Name, std::vector<TVector3f>& Points, std::vector<TTriangle>& Triangles) {
  const testsupport::SampleMesh Sample = testsupport::read_obj(testsupport::data_path(Name));
  for (const auto& V : Sample.vertices)
    Points.push_back({static_cast<float>(V[0]), static_cast<float>(V[1]), static_cast<float>(V[2])});
  for (const auto& F : Sample.faces)
    for (std::size_t i = 1; i + 1 < F.size(); ++i) Triangles.push_back({F[0], F[i], F[i + 1]});
}

std::unique_ptr<TQGM_BasicMesh> Plate(float X, float Y, bool Up) {
  const std::vector<TVector3f> P = {{X, Y, 0}, {X + 10, Y, 0}, {X + 10, Y + 10, 0}, {X, Y + 10, 0}};
  if (Up) return MakeMesh(P, {{0, 1, 2}, {0, 2, 3}});
  return MakeMesh(P, {{0, 2, 1}, {0, 3, 2}});
}

TOutbox Box(float X0, float Y0, float X1, float Y1) { return TOutbox{{X0, Y0, 0, 0}, {X1, Y1, 0, 0}}; }

TOutbox MeshBox(TQGM_VirtualMesh& Mesh, const TMMatrix* Placement = nullptr) {
  TOutbox B;
  Mesh.GetOutbox(B, Placement);
  return B;
}

TCellSet Marked(const TRaster2D& R) {
  TCellSet S;
  for (std::int32_t r = 0; r < R.Height(); ++r)
    for (std::int32_t c = 0; c < R.Width(); ++c)
      if (R.GetValue(c, r) != 0) S.insert({c, r});
  return S;
}

TCellSet Rectangle(std::int32_t C0, std::int32_t R0, std::int32_t C1, std::int32_t R1) {
  TCellSet S;
  for (std::int32_t r = R0; r <= R1; ++r)
    for (std::int32_t c = C0; c <= C1; ++c) S.insert({c, r});
  return S;
}

TEST(Raster2D, PlatesGiveTheirInnerCells) {
  struct Case {
    const char* name;
    float x, y;
    bool up;
    std::int32_t originX, originY, width, height;
    TCellSet cells;
  };
  const Case Cases[] = {
      // Subdivided faces leave the outermost ring free.
      {"up", 0, 0, true, 0, 0, 11, 11, Rectangle(1, 1, 9, 9)},
      {"down", 0, 0, false, 0, 0, 11, 11, {}},
      {"moved by whole cells", 20, 30, true, 20, 30, 11, 11, Rectangle(1, 1, 9, 9)},
      // Negative cell indices are not represented: the origin is raised to 0.
      {"half at negative x", -5, 0, true, 0, 0, 6, 11, Rectangle(1, 1, 4, 9)},
      // Wholly at negative x or y: an empty grid.
      {"wholly at negative x", -30, 0, true, 0, 0, 0, 0, {}},
      {"wholly at negative y", 0, -30, true, 0, 0, 0, 0, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    auto Mesh = Plate(C.x, C.y, C.up);
    TRaster2D R(Mesh.get(), nullptr, 1.0f, MeshBox(*Mesh), nullptr, 0, false);
    EXPECT_EQ(R.OriginX(), C.originX);
    EXPECT_EQ(R.OriginY(), C.originY);
    ASSERT_EQ(R.Width(), C.width);
    ASSERT_EQ(R.Height(), C.height);
    EXPECT_EQ(R.CellCount(), C.width * C.height);
    EXPECT_EQ(R.CellSize(), 1.0f);
    EXPECT_EQ(Marked(R), C.cells);
    EXPECT_EQ(R.Cells() == nullptr, C.width == 0);
    // Outside the grid every value is 0.
    for (std::int32_t r : {-1, 0, 5, R.Height()}) {
      EXPECT_EQ(R.GetValue(-1, r), 0);
      EXPECT_EQ(R.GetValue(R.Width(), r), 0);
    }
    EXPECT_EQ(R.GetValue(5, -1), 0);
    EXPECT_EQ(R.GetValue(5, R.Height()), 0);
  }
  // The up plate's centre cell, through the placement and a finer cell size.
  auto Mesh = Plate(0, 0, true);
  const TMMatrix Move = TMMatrix::CreateTranslation(3, 4, 0);
  TRaster2D R(Mesh.get(), &Move, 0.5f, MeshBox(*Mesh, &Move), nullptr, 0, false);
  EXPECT_EQ(R.OriginX(), 6);
  EXPECT_EQ(R.OriginY(), 8);
  EXPECT_EQ(R.GetValue(10, 10), 1);  // world (8, 9)
  EXPECT_EQ(Marked(R), Rectangle(1, 1, 19, 19));
}

TEST(Raster2D, FaceOrderDoesNotMatter) {
  const std::vector<TVector3f> P = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {5, 5, 2}};
  auto A = MakeMesh(P, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}, {0, 2, 1}, {0, 3, 2}});
  auto B = MakeMesh(P, {{0, 3, 2}, {3, 0, 4}, {1, 2, 4}, {0, 2, 1}, {2, 3, 4}, {0, 1, 4}});
  for (std::int32_t Border : {0, 1}) {
    TRaster2D RA(A.get(), nullptr, 0.7f, MeshBox(*A), nullptr, Border, false);
    TRaster2D RB(B.get(), nullptr, 0.7f, MeshBox(*B), nullptr, Border, false);
    EXPECT_FALSE(Marked(RA).empty());
    EXPECT_EQ(Marked(RA), Marked(RB));
  }
}

// Triangles smaller than a cell inside the frame (0, 0) .. (10, 10).
TEST(Raster2D, SmallTrianglesBordersAndInnerOnly) {
  struct Case {
    const char* name;
    std::vector<TVector3f> corners;
    std::int32_t border;
    bool innerOnly;
    std::int32_t width;
    std::function<bool(std::int32_t, std::int32_t)> expected;
  };
  auto Chebyshev = [](std::int32_t c, std::int32_t r) { return std::max(std::abs(c - 5), std::abs(r - 5)); };
  const Case Cases[] = {
      // Across the corner of cells 4 and 5: the 2 x 2 cells around it.
      {"across a corner", {{4.8f, 4.8f, 0}, {5.2f, 4.8f, 0}, {5.0f, 5.2f, 0}}, 0, false, 11,
       [](std::int32_t c, std::int32_t r) { return (c == 4 || c == 5) && (r == 4 || r == 5); }},
      {"inside one cell", {{5.2f, 5.2f, 0}, {5.8f, 5.2f, 0}, {5.5f, 5.8f, 0}}, 0, false, 11,
       [](std::int32_t c, std::int32_t r) { return c == 5 && r == 5; }},
      // Border 2: the cell and the ring of the 5 x 5 square; distance 1 free.
      {"border 2", {{5.2f, 5.2f, 0}, {5.8f, 5.2f, 0}, {5.5f, 5.8f, 0}}, 2, false, 13,
       [&](std::int32_t c, std::int32_t r) { return Chebyshev(c, r) == 0 || Chebyshev(c, r) == 2; }},
      {"border 1", {{5.2f, 5.2f, 0}, {5.8f, 5.2f, 0}, {5.5f, 5.8f, 0}}, 1, false, 12,
       [&](std::int32_t c, std::int32_t r) { return Chebyshev(c, r) <= 1; }},
      // A ring reaching past the grid is clipped there.
      {"border clipped", {{0.2f, 5.2f, 0}, {0.8f, 5.2f, 0}, {0.5f, 5.8f, 0}}, 3, false, 14,
       [](std::int32_t c, std::int32_t r) {
         return (c == 0 && r == 5) || (c == 3 && std::abs(r - 5) <= 3) || (c <= 3 && std::abs(r - 5) == 3);
       }},
      {"column 0", {{0.2f, 5.2f, 0}, {0.8f, 5.2f, 0}, {0.5f, 5.8f, 0}}, 0, false, 11,
       [](std::int32_t c, std::int32_t r) { return c == 0 && r == 5; }},
      {"column 0 inner only", {{0.2f, 5.2f, 0}, {0.8f, 5.2f, 0}, {0.5f, 5.8f, 0}}, 0, true, 11,
       [](std::int32_t, std::int32_t) { return false; }},
      {"facing down", {{5.2f, 5.2f, 0}, {5.5f, 5.8f, 0}, {5.8f, 5.2f, 0}}, 2, false, 13,
       [](std::int32_t, std::int32_t) { return false; }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    auto Mesh = MakeMesh(C.corners, {{0, 1, 2}});
    TRaster2D R(Mesh.get(), nullptr, 1.0f, Box(0, 0, 10, 10), nullptr, C.border, C.innerOnly);
    ASSERT_EQ(R.Width(), C.width);
    ASSERT_EQ(R.Height(), C.width);
    for (std::int32_t r = 0; r < R.Height(); ++r)
      for (std::int32_t c = 0; c < R.Width(); ++c)
        EXPECT_EQ(R.GetValue(c, r), C.expected(c, r) ? 1 : 0) << "cell " << c << ", " << r;
  }
}

TEST(Raster2D, InnerOnlyLeavesTheOutermostRingFree) {
  // A fan of small triangles covering the whole frame (0, 0) .. (10, 10).
  std::vector<TVector3f> P;
  std::vector<TTriangle> T;
  for (std::int32_t y = 0; y < 20; ++y) {
    for (std::int32_t x = 0; x < 20; ++x) {
      const auto B = static_cast<std::int32_t>(P.size());
      const float X = 0.5f * static_cast<float>(x), Y = 0.5f * static_cast<float>(y);
      P.insert(P.end(), {{X, Y, 0}, {X + 0.5f, Y, 0}, {X + 0.5f, Y + 0.5f, 0}, {X, Y + 0.5f, 0}});
      T.push_back({B, B + 1, B + 2});
      T.push_back({B, B + 2, B + 3});
    }
  }
  auto Mesh = MakeMesh(P, T);
  TRaster2D All(Mesh.get(), nullptr, 1.0f, MeshBox(*Mesh), nullptr, 0, false);
  TRaster2D Inner(Mesh.get(), nullptr, 1.0f, MeshBox(*Mesh), nullptr, 0, true);
  EXPECT_EQ(Marked(All), Rectangle(0, 0, 10, 10));
  EXPECT_EQ(Marked(Inner), Rectangle(1, 1, 9, 9));
}

// A cell first reached by a subdivided face (outermost ring left free) and
// then by a small face still gets the small face's full ring.
TEST(Raster2D, RingOfASmallFaceAfterASubdividedOne) {
  auto Mesh = MakeMesh({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {1.2f, 5.2f, 0}, {1.8f, 5.2f, 0}, {1.5f, 5.8f, 0}},
                       {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}});
  TRaster2D R(Mesh.get(), nullptr, 1.0f, Box(0, 0, 10, 10), nullptr, 1, false);
  ASSERT_EQ(R.Width(), 12);
  for (std::int32_t r = 0; r < R.Height(); ++r)
    EXPECT_EQ(R.GetValue(0, r), (r >= 4 && r <= 6) ? 1 : 0) << "row " << r;
  EXPECT_EQ(R.GetValue(11, 5), 0);
}

TEST(Raster2D, ProgressEveryTenFacesWhenItChanges) {
  // 100 tiny up-facing triangles in a row.
  std::vector<TVector3f> P;
  std::vector<TTriangle> T;
  for (std::int32_t i = 0; i < 100; ++i) {
    const float X = 0.1f * static_cast<float>(i);
    const auto B = static_cast<std::int32_t>(P.size());
    P.insert(P.end(), {{X, 0, 0}, {X + 0.05f, 0, 0}, {X, 0.05f, 0}});
    T.push_back({B, B + 1, B + 2});
  }
  auto Mesh = MakeMesh(P, T);
  std::vector<std::int32_t> Reports;
  TRaster2D R(
      Mesh.get(), nullptr, 1.0f, MeshBox(*Mesh),
      [&](std::int32_t Percent, const std::string& Text) {
        EXPECT_TRUE(Text.empty());
        Reports.push_back(Percent);
      },
      0, false);
  EXPECT_EQ(Reports, (std::vector<std::int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
  EXPECT_EQ(Marked(R), Rectangle(0, 0, 9, 0));
}

TEST(Raster2D, BadInput) {
  auto Mesh = Plate(0, 0, true);
  const float NaN = std::nanf("");
  const float Inf = INFINITY;
  EXPECT_THROW(TRaster2D(nullptr, nullptr, 1.0f, Box(0, 0, 10, 10), nullptr, 0, false), EAssertionFailed);
  for (float CellSize : {0.0f, -1.0f, NaN})
    EXPECT_THROW(TRaster2D(Mesh.get(), nullptr, CellSize, Box(0, 0, 10, 10), nullptr, 0, false), EAssertionFailed);

  struct Case {
    const char* name;
    TOutbox box;
    float cellSize;
  };
  const Case Cases[] = {
      {"NaN outbox", Box(0, 0, NaN, 10), 1.0f},
      {"infinite outbox", Box(-Inf, 0, 10, 10), 1.0f},
      {"origin beyond 32 bits", Box(0, 0, 10, 1e12f), 1.0f},
      {"too many cells", Box(0, 0, 1e5f, 1e5f), 1.0f},
      {"too many cells at a fine cell size", Box(0, 0, 10, 10), 1e-4f},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    EXPECT_THROW(TRaster2D(Mesh.get(), nullptr, C.cellSize, C.box, nullptr, 0, false), ERaster2D);
  }

  // A node with a non-finite coordinate, and a face far larger than the
  // outbox the caller claims.
  Mesh->GetNode(2)->y = NaN;
  EXPECT_THROW(TRaster2D(Mesh.get(), nullptr, 1.0f, Box(0, 0, 10, 10), nullptr, 0, false), ERaster2D);
  Mesh->GetNode(2)->y = 1e30f;
  EXPECT_THROW(TRaster2D(Mesh.get(), nullptr, 1.0f, Box(0, 0, 10, 10), nullptr, 0, false), ERaster2D);

  // An empty box (as a mesh without valid faces reports) gives an empty grid.
  TRaster2D Empty(Mesh.get(), nullptr, 1.0f, Box(1e20f, 1e20f, -1e20f, -1e20f), nullptr, 0, false);
  EXPECT_EQ(Empty.CellCount(), 0);
  EXPECT_EQ(Empty.GetValue(0, 0), 0);
}

// The bunny placed by a rotation about z and a translation, at a cell size
// of 1% of its placed width, checked against the faces computed here in
// double precision from the placement's entries.
TEST(Raster2D, BunnyFootprint) {
  std::vector<TVector3f> Points;
  std::vector<TTriangle> Triangles;
  ReadSample("bunny.obj", Points, Triangles);
  auto Mesh = MakeMesh(Points, Triangles);

  TMMatrix Placement = TMMatrix::CreateRotationXYZAngle(0, 0, 1, 0.6f);
  Placement.MultiplyLeft(TMMatrix::CreateTranslation(40, 25, 3));
  const TOutbox Placed = MeshBox(*Mesh, &Placement);
  ASSERT_GT(Placed.Lower[0], 0.0f);
  ASSERT_GT(Placed.Lower[1], 0.0f);
  const float CellSize = 0.01f * (Placed.Upper[0] - Placed.Lower[0]);

  TRaster2D R(Mesh.get(), &Placement, CellSize, Placed, nullptr, 0, false);
  ASSERT_GE(R.Width(), 100);

  auto Grid = [&](const TVector3f& P, double& X, double& Y) {
    const auto& m = Placement.m;
    X = (m[0][0] * double(P[0]) + m[0][1] * double(P[1]) + m[0][2] * double(P[2]) + m[0][3]) / CellSize;
    Y = (m[1][0] * double(P[0]) + m[1][1] * double(P[1]) + m[1][2] * double(P[2]) + m[1][3]) / CellSize;
  };
  std::vector<char> Near(static_cast<std::size_t>(R.CellCount()), 0);
  std::int64_t Corners = 0;
  for (const TTriangle& T : Triangles) {
    double X[3], Y[3];
    for (int k = 0; k < 3; ++k) Grid(Points[static_cast<std::size_t>(T[k])], X[k], Y[k]);
    const double D = (Y[2] - Y[0]) * (X[1] - X[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    const double L2 = (X[1] - X[0]) * (X[1] - X[0]) + (Y[1] - Y[0]) * (Y[1] - Y[0]);
    if (D < -1e-6 * L2) continue;
    // Cells within one cell of the face's box (faces at the edge of facing
    // up count too).
    const auto C0 = static_cast<std::int32_t>(std::floor(std::min({X[0], X[1], X[2]}))) - R.OriginX() - 1;
    const auto C1 = static_cast<std::int32_t>(std::floor(std::max({X[0], X[1], X[2]}))) - R.OriginX() + 1;
    const auto R0 = static_cast<std::int32_t>(std::floor(std::min({Y[0], Y[1], Y[2]}))) - R.OriginY() - 1;
    const auto R1 = static_cast<std::int32_t>(std::floor(std::max({Y[0], Y[1], Y[2]}))) - R.OriginY() + 1;
    for (std::int32_t r = std::max(R0, 0); r <= std::min(R1, R.Height() - 1); ++r)
      for (std::int32_t c = std::max(C0, 0); c <= std::min(C1, R.Width() - 1); ++c)
        Near[static_cast<std::size_t>(c + r * R.Width())] = 1;
    if (D <= 1e-6 * L2) continue;
    // Every corner cell of a clearly up-facing face is marked, outside the
    // outermost ring and away from cell lines.
    for (int k = 0; k < 3; ++k) {
      if (std::abs(X[k] - std::round(X[k])) < 1e-3 || std::abs(Y[k] - std::round(Y[k])) < 1e-3) continue;
      const auto c = static_cast<std::int32_t>(std::floor(X[k])) - R.OriginX();
      const auto r = static_cast<std::int32_t>(std::floor(Y[k])) - R.OriginY();
      if (c <= 0 || r <= 0 || c >= R.Width() - 1 || r >= R.Height() - 1) continue;
      ++Corners;
      ASSERT_EQ(R.GetValue(c, r), 1) << "corner cell " << c << ", " << r;
    }
  }
  EXPECT_GT(Corners, 10000);
  std::int64_t Count = 0;
  for (std::int32_t r = 0; r < R.Height(); ++r) {
    for (std::int32_t c = 0; c < R.Width(); ++c) {
      if (R.GetValue(c, r) == 0) continue;
      ++Count;
      ASSERT_TRUE(Near[static_cast<std::size_t>(c + r * R.Width())]) << "stray cell " << c << ", " << r;
    }
  }
  // The footprint fills a good share of its box.
  EXPECT_GT(Count, R.CellCount() / 4);

  // With border 2 each of these cells is marked together with its ring at
  // distance 2 (away from the wider grid's outermost ring).
  TRaster2D W(Mesh.get(), &Placement, CellSize, Placed, nullptr, 2, false);
  const std::int32_t DX = R.OriginX() - W.OriginX(), DY = R.OriginY() - W.OriginY();
  auto Expect = [&](std::int32_t c, std::int32_t r) {
    if (c <= 0 || r <= 0 || c >= W.Width() - 1 || r >= W.Height() - 1) return;
    ASSERT_EQ(W.GetValue(c, r), 1) << "cell " << c << ", " << r;
  };
  for (std::int32_t r = 0; r < R.Height(); ++r) {
    for (std::int32_t c = 0; c < R.Width(); ++c) {
      if (R.GetValue(c, r) == 0) continue;
      const std::int32_t wc = c + DX, wr = r + DY;
      ASSERT_EQ(W.GetValue(wc, wr), 1);
      for (std::int32_t k = -2; k <= 2; ++k) {
        Expect(wc + k, wr - 2);
        Expect(wc + k, wr + 2);
        Expect(wc - 2, wr + k);
        Expect(wc + 2, wr + k);
      }
    }
  }
}

}  // namespace

// The raster from faces copied out once equals the one read from the mesh,
// cell for cell, under turns about z, borders and the inner-only mode.
TEST(Raster2D, FacesCopiedOutGiveTheMeshRaster) {
  std::vector<TVector3f> Points;
  std::vector<TTriangle> Triangles;
  ReadSample("cow.obj", Points, Triangles);
  auto Mesh = MakeMesh(Points, Triangles);
  const TRaster2D::TFaceList Faces = TRaster2D::FaceList(Mesh.get());
  ASSERT_EQ(Faces.Corners.size(), 3 * static_cast<std::size_t>(Mesh->GetFaceCount()));
  ASSERT_EQ(Faces.Points.size(), 3 * static_cast<std::size_t>(Mesh->GetNodeCount()));  // shared nodes once
  for (const float Angle : {0.0f, 0.7f, 2.9f})
    for (const std::int32_t Border : {0, 2})
      for (const bool InnerOnly : {false, true}) {
        SCOPED_TRACE(testing::Message() << Angle << " " << Border << " " << InnerOnly);
        TMMatrix Placement = TMMatrix::CreateRotationXYZAngle(0, 0, 1, Angle);
        Placement.MultiplyLeft(TMMatrix::CreateTranslation(5, 5, 0));
        TOutbox Placed = MeshBox(*Mesh, &Placement);
        for (int a = 0; a < 2; ++a) Placed.Lower[a] = std::max(Placed.Lower[a], 0.0f);
        const float CellSize = 0.02f * (Placed.Upper[0] - Placed.Lower[0]);
        const TRaster2D FromMesh(Mesh.get(), &Placement, CellSize, Placed, nullptr, Border, InnerOnly);
        const TRaster2D FromCorners(Faces, &Placement, CellSize, Placed, Border, InnerOnly);
        ASSERT_EQ(FromCorners.Width(), FromMesh.Width());
        ASSERT_EQ(FromCorners.Height(), FromMesh.Height());
        EXPECT_EQ(FromCorners.OriginX(), FromMesh.OriginX());
        EXPECT_FALSE(Marked(FromMesh).empty());
        EXPECT_EQ(Marked(FromCorners), Marked(FromMesh));
      }
  // Node tags used as scratch marks (-1 here) are no indices: every face gets points
  // of its own, and the raster stays the same.
  Mesh->SetAllNodeTags(-1);
  const TRaster2D::TFaceList Unshared = TRaster2D::FaceList(Mesh.get());
  ASSERT_EQ(Unshared.Points.size(), 9 * static_cast<std::size_t>(Mesh->GetFaceCount()));
  const TOutbox Box = MeshBox(*Mesh, nullptr);
  const float CellSize = 0.02f * (Box.Upper[0] - Box.Lower[0]);
  const TRaster2D FromMesh(Mesh.get(), nullptr, CellSize, Box, nullptr, 1, false);
  EXPECT_EQ(Marked(TRaster2D(Unshared, nullptr, CellSize, Box, 1, false)), Marked(FromMesh));
}
