/*
 * Fills planar contours with triangles at height Z by the even-odd rule. TSliceToMesh serves a
 * slice's contours to the converter, which reads the source's outbox at construction and does the
 * rest in Execute. The order there is fixed: snap the points to an integer grid, surround them
 * with a frame, enter all lines in a graph, split them at crossings, triangulate, label the
 * triangles from the frame inwards and build the mesh from those labelled 1. Line tags link these
 * steps: a contour index marks a line that separates inside from outside, a negative tag one that
 * does not.
 */
#include "Unit_2DToMeshConverter.h"

#include <cmath>
#include <limits>
#include <stack>

#include "Unit_Assert.h"
#include "Unit_NUGraphContainer.h"
#include "Unit_NULineSegmentIntersection.h"
#include "Unit_NUSeidelTria.h"
#include "Unit_NU_Universe64.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGS_SliceFile.h"

namespace {

constexpr const char* kModule = "Unit_2DToMeshConverter";
// Grid steps per model unit: 1.23456 becomes 12346.
constexpr float kGrid = 10000.0f;
// Negative, so it cannot collide with the contour indices that tag the contour lines.
constexpr std::int32_t kFrameTag = -2;

// The grid integer of a single-precision product, halves to even; the
// frame adds 1 on either side, so the range keeps a margin of 2.
std::int32_t GridValue(double Product) {
  // A NaN compares false with the limit, so finiteness needs its own test.
  if (!std::isfinite(Product) || std::fabs(Product) > double(std::numeric_limits<std::int32_t>::max()) - 2)
    throw E2DToMeshConverter("planar contour to mesh: a coordinate lies outside the supported range (|x|, |y| up to "
                             "about 214748)");
  return static_cast<std::int32_t>(std::nearbyint(Product));
}

}  // namespace

// ---------------------------------------------------------------------------
// Slice source

const TQGS_SlicePolyline* TSliceToMesh::Contour(std::int32_t Index) const {
  LUM_ASSERT(Slice != nullptr, kModule);
  LUM_ASSERT(Index >= 0 && Index < Slice->GetContourCount(), kModule);
  const TQGS_SlicePolyline* C = Slice->GetContour(Index);
  LUM_ASSERT(C != nullptr, kModule);
  return C;
}

void TSliceToMesh::AddFrameContour(const TOutbox& Box) {
  LUM_ASSERT(Slice != nullptr, kModule);
  // A box from 0 to 10 gives a rectangle from -5 to 15, run clockwise with y pointing up; its
  // fifth point repeats the first to close it.
  const float x0 = Box.Lower[0] - 5, y0 = Box.Lower[1] - 5, x1 = Box.Upper[0] + 5, y1 = Box.Upper[1] + 5;
  TQGS_SlicePolyline* C = Slice->AddContour();
  const float P[5][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
  for (const auto& Q : P) Slice->AddPoint(C, Q[0], Q[1], nullptr);
}

void TSliceToMesh::GetContourPoint(std::int32_t Index, std::int32_t Point, TVector3f& Result) {
  const TQGS_SlicePolyline* C = Contour(Index);
  LUM_ASSERT(Point >= 0 && Point < C->count, kModule);
  const TQGS_SlicePoint* P = Slice->GetContourPoint(C, Point);
  Result = {P->x, P->y, 0};
}

std::int32_t TSliceToMesh::ContourPointCount(std::int32_t Index) { return Contour(Index)->count; }

std::int32_t TSliceToMesh::ContourCount() {
  LUM_ASSERT(Slice != nullptr, kModule);
  return Slice->GetContourCount();
}

void TSliceToMesh::GetContourOutbox(TOutbox& Box, std::int32_t Index) {
  Slice->GetContourOutbox(Box, Contour(Index), nullptr);
}

bool TSliceToMesh::IsContourClosed(std::int32_t Index) { return Slice->IsContourClosed(Contour(Index), 1e-4f); }

bool TSliceToMesh::IsPointInside(float X, float Y) {
  LUM_ASSERT(Slice != nullptr, kModule);
  return Slice->IsPointInside(X, Y);
}

void TSliceToMesh::GetOutbox(TOutbox& Box) {
  LUM_ASSERT(Slice != nullptr, kModule);
  Slice->GetOutbox(Box, nullptr);
}

// ---------------------------------------------------------------------------
// Converter

T2DToMeshConverter::T2DToMeshConverter(I2DMeshSource* Source, float Z) : Z(Z), _source(Source) {
  LUM_ASSERT(Source != nullptr, kModule);
  // Execute places its frame from this copy, so the source must not grow past it in between.
  _source->GetOutbox(_outbox);
}

T2DToMeshConverter::~T2DToMeshConverter() = default;

std::unique_ptr<TQGM_BasicMesh> T2DToMeshConverter::Execute() {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  const std::int32_t Contours = _source->ContourCount();
  // Snap every point first: an out-of-range point stops before any graph work.
  std::vector<std::vector<std::array<std::int32_t, 2>>> Snapped(static_cast<std::size_t>(std::max(Contours, 0)));
  std::vector<std::vector<TVector3f>> Points(Snapped.size());
  bool Any = false;
  for (std::int32_t c = 0; c < Contours; ++c) {
    const std::int32_t n = _source->ContourPointCount(c);
    if (n == 0) continue;
    LUM_ASSERT(_source->IsContourClosed(c), kModule);
    for (std::int32_t i = 0; i < n; ++i) {
      TVector3f P;
      _source->GetContourPoint(c, i, P);
      Points[c].push_back(P);
      Snapped[c].push_back({GridValue(P[0] * kGrid), GridValue(P[1] * kGrid)});
      Any = true;
    }
  }
  // Leaving here keeps the outbox of a source without points out of GridValue.
  if (!Any) return Mesh;
  // Rounding outwards and going one step further keeps the frame strictly outside the contours: a
  // lowest x of -1.23456 snaps to -12346, while the frame goes to -12347.
  const std::int32_t xa = GridValue(std::floor(_outbox.Lower[0] * kGrid)) - 1;
  const std::int32_t ya = GridValue(std::floor(_outbox.Lower[1] * kGrid)) - 1;
  const std::int32_t xb = GridValue(std::ceil(_outbox.Upper[0] * kGrid)) + 1;
  const std::int32_t yb = GridValue(std::ceil(_outbox.Upper[1] * kGrid)) + 1;

  TNumberUniverse64 Universe;
  TNUGraphContainer Graph(Universe, true);
  TNUSeidelTria Tria(Universe);
  auto AddPoint = [&](std::int32_t x, std::int32_t y, std::int32_t Tag) {
    std::int32_t Index = -1;
    Graph.AddPointFromInts(x, y, Tag, Index);
    return Index;
  };
  auto AddLine = [&](std::int32_t a, std::int32_t b, std::int32_t Tag) {
    std::int32_t Index = -1;
    Graph.AddLine(a, b, Tag, Index);
  };
  const std::int32_t Frame[4] = {AddPoint(xa, ya, kFrameTag), AddPoint(xb, ya, kFrameTag),
                                 AddPoint(xb, yb, kFrameTag), AddPoint(xa, yb, kFrameTag)};
  for (int k = 0; k < 4; ++k) AddLine(Frame[k], Frame[(k + 1) % 4], kFrameTag);

  for (std::int32_t c = 0; c < Contours; ++c) {
    const auto& P = Points[static_cast<std::size_t>(c)];
    const auto& S = Snapped[static_cast<std::size_t>(c)];
    if (P.empty()) continue;
    const std::int32_t First = AddPoint(S[0][0], S[0][1], c);
    std::int32_t Prev = First;
    bool ClosedAtEnd = false;
    for (std::size_t i = 1; i < P.size(); ++i) {
      // A return to the start reuses its graph point: a square given as five points makes four
      // points and four lines, and ClosedAtEnd then prevents a second closing line.
      if (std::fabs(P[i][0] - P[0][0]) < 1e-4f && std::fabs(P[i][1] - P[0][1]) < 1e-4f) {
        AddLine(Prev, First, c);
        ClosedAtEnd = true;
        continue;
      }
      const std::int32_t Q = AddPoint(S[i][0], S[i][1], c);
      AddLine(Prev, Q, c);
      Prev = Q;
      ClosedAtEnd = false;
    }
    // A contour that never returns to its first point is closed here.
    if (!ClosedAtEnd && Prev != First) AddLine(Prev, First, c);
  }

  {
    // Crossing lines must be split before the triangulation, which needs lines that meet at end
    // points only.
    TNULineSegmentIntersection Crossings(Universe);
    Crossings.SetGraph(&Graph);
    Crossings.FindIntersections();
    Crossings.ApplyIntersections();
  }
  Tria.SetGraph(&Graph);
  Tria.SetRandomized(false);
  Tria.Triangulate();

  // Triangles on each line, then the flood from the frame.
  const std::int32_t TriangleCount = Graph.TriangleCount();
  // The up to two triangles beside each line, -1 for none; the flood uses this as its neighbour
  // table.
  std::vector<std::array<std::int32_t, 2>> OnLine(static_cast<std::size_t>(Graph.LineCount()), {-1, -1});
  std::int32_t Seed = -1;
  for (std::int32_t t = 0; t < TriangleCount; ++t) {
    const TGraphTriangle* T = Graph.GetTriangle(t);
    for (int k = 0; k < 3; ++k) {
      const std::int32_t l = T->Lines[k];
      LUM_ASSERT(l >= 0 && l < Graph.LineCount(), kModule);
      auto& Slot = OnLine[static_cast<std::size_t>(l)];
      LUM_ASSERT(Slot[1] < 0, kModule);
      (Slot[0] < 0 ? Slot[0] : Slot[1]) = t;
      // The frame touches no contour, so a triangle on one of its lines lies outside them all and
      // can start with label 0.
      if (Seed < 0 && Graph.GetLineTag(l) == kFrameTag) Seed = t;
    }
  }
  if (TriangleCount == 0) return Mesh;
  LUM_ASSERT(Seed >= 0, kModule);
  std::vector<std::int32_t> Label(static_cast<std::size_t>(TriangleCount), -1);
  Label[static_cast<std::size_t>(Seed)] = 0;
  std::stack<std::int32_t, std::vector<std::int32_t>> Stack;
  Stack.push(Seed);
  while (!Stack.empty()) {
    const std::int32_t t = Stack.top();
    Stack.pop();
    const std::int32_t L = Label[static_cast<std::size_t>(t)];
    const TGraphTriangle* T = Graph.GetTriangle(t);
    for (int k = 0; k < 3; ++k) {
      const std::int32_t g = Graph.GetLineTag(T->Lines[k]);
      for (std::int32_t n : OnLine[static_cast<std::size_t>(T->Lines[k])]) {
        // Skipping labelled triangles, t itself included, pushes each triangle at most once, so
        // the loop ends.
        if (n < 0 || Label[static_cast<std::size_t>(n)] != -1) continue;
        // Crossing a contour line flips the label: 0 at the frame, 1 inside an outer contour, 0
        // again inside a hole within it. The direction of the contours therefore does not matter.
        Label[static_cast<std::size_t>(n)] = g < 0 ? L : 1 - L;
        Stack.push(n);
      }
    }
  }

  TMeshBuilder Builder;
  for (std::int32_t t = 0; t < TriangleCount; ++t) {
    // Drops the outside and also any triangle the flood did not reach (-1).
    if (Label[static_cast<std::size_t>(t)] != 1) continue;
    std::int32_t Corner[3];
    Graph.GetTriangleCorners(t, Corner[0], Corner[1], Corner[2]);
    TSTLFacet Facet{};
    for (int k = 0; k < 3; ++k) {
      const TNUGraphPoint* P = Graph.GetPoint(Corner[k]);
      // Crossing points need not lie on the grid, so the coordinates come back from the graph as
      // approximations, not from Snapped.
      Facet.Vertex[k][0] = static_cast<float>(P->X.approx / 10000.0);
      Facet.Vertex[k][1] = static_cast<float>(P->Y.approx / 10000.0);
      Facet.Vertex[k][2] = Z;
    }
    Builder.AddSTLFacet(Facet, nullptr);
  }
  Builder.BuildMesh(Mesh.get(), nullptr);
  // Turns over faces that look up, so the flat mesh faces -z whatever corner order the graph gave.
  for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) {
    TQGM_Face* F = Mesh->GetFace(f);
    if (QGM_IsFaceValid(F) && QGM_GetFaceNormal(F)[2] > 0) Mesh->InvertFace(F);
  }
  return Mesh;
}
