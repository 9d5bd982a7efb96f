/*
 * Turns an ordered ring of mesh edges into triangles handed out through callbacks. The constructor
 * does the geometry: it projects the nodes, walks the ring into a closed outline, loads the edges
 * as graph lines, refuses crossing ones, triangulates and selects the inside. Triangulate then
 * reads the kept triangles and maps their lines back to mesh edges by tag. The count of face edges
 * per graph line, gathered during loading, tells the selection where inside and outside meet.
 */
#include "Unit_QGM_PolygonFaceTriangulation.h"

#include <algorithm>
#include <array>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_QGM_PolygonFaceTriangulation";

// The three line indices of graph triangle t.
std::array<std::int32_t, 3> TriangleLines(const TDGraphContainer& graph, std::int32_t t) {
  const TGraphTriangle* tri = graph.GetTriangle(t);
  return {tri->Lines[0], tri->Lines[1], tri->Lines[2]};
}

// Twice the signed area of triangle o, a, b: positive when b lies left of the direction from o to
// a, zero when all three are in line.
double Cross(const TDGraphPoint& o, const TDGraphPoint& a, const TDGraphPoint& b) {
  return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
}
}  // namespace

TQGM_PolygonFaceTriangulation::TQGM_PolygonFaceTriangulation(TQGM_VirtualMesh* mesh, TFastPointerList* edges)
    : fMesh(mesh) {
  LUM_ASSERT(edges != nullptr && edges->Count() >= 4, kModule);
  LUM_ASSERT(mesh != nullptr, kModule);
  QGM_ChooseFaceProjection(edges, fDominant, fU, fV);
  const std::int32_t n = edges->Count();
  auto edge = [edges](std::int32_t i) { return static_cast<TQGM_Edge*>(edges->GetItem(i)); };

  fBoundary = std::make_unique<TGF2DPointList>(32);
  auto add = [this](const TQGM_Node* node) {
    fBoundary->AddPoint(QGM_NodeCoord(node, fU), QGM_NodeCoord(node, fV));
  };
  TQGM_Edge* e0 = edge(0);
  TQGM_Node* current;
  // An edge's stored direction need not follow the ring, so the second edge decides at which end
  // the first one is left. Starting from the wrong end would trip the assertion in the walk below.
  if (QGM_EdgeTouchesNode(edge(1), e0->node1)) {
    add(e0->node0);
    add(e0->node1);
    current = e0->node1;
  } else {
    LUM_ASSERT(QGM_EdgeTouchesNode(edge(1), e0->node0), kModule);
    add(e0->node1);
    add(e0->node0);
    current = e0->node0;
  }
  // Each edge leads from current to its other end. In a closed ring the last returns to the start,
  // so five edges give six points; InsideBoundary needs that repeated point for the closing
  // segment.
  for (std::int32_t i = 1; i < n; ++i) {
    TQGM_Edge* e = edge(i);
    if (e->node0 == current) {
      current = e->node1;
    } else {
      LUM_ASSERT(e->node1 == current, kModule);
      current = e->node0;
    }
    add(current);
  }
  fOrientation = fBoundary->Orientation(true);

  fGraph = std::make_unique<TDGraphContainer>(1e-5, true);
  fTria = std::make_unique<TDSeidelTria>();
  fTria->SetGraph(fGraph.get());
  for (std::int32_t i = 0; i < n; ++i) {
    TQGM_Edge* e = edge(i);
    std::int32_t p0, p1, line;
    fGraph->AddPoint(QGM_NodeCoord(e->node0, fU), QGM_NodeCoord(e->node0, fV), e->node0->tag, p0);
    fGraph->AddPoint(QGM_NodeCoord(e->node1, fU), QGM_NodeCoord(e->node1, fV), e->node1->tag, p1);
    fGraph->AddLine(p0, p1, e->index, line);
    if (line < 0) continue;
    if (line >= static_cast<std::int32_t>(fLineUses.size())) fLineUses.resize(static_cast<std::size_t>(line) + 1, 0);
    ++fLineUses[static_cast<std::size_t>(line)];
  }
  RejectCrossingLines();
  fTria->Triangulate();
  SelectInsideTriangles();
}

TQGM_PolygonFaceTriangulation::~TQGM_PolygonFaceTriangulation() {
  // The triangulator works on the graph through a raw pointer, so it goes first. If the
  // constructor throws, this body does not run, and the members' declaration order gives the same
  // sequence.
  fTria.reset();
  fGraph.reset();
  if (fBoundary) fBoundary->Clear();
}

// The triangulator needs lines that meet only at shared points. A sweep in
// u over the lines' extents finds proper crossings; touching and overlapping
// lines are left to the triangulator, which refuses them itself.
void TQGM_PolygonFaceTriangulation::RejectCrossingLines() {
  struct TSpan {
    double Min, Max;
    const TPlanarGraphLine* Line;
  };
  std::vector<TSpan> spans;
  spans.reserve(static_cast<std::size_t>(fGraph->LineCount()));
  for (std::int32_t i = 0; i < fGraph->LineCount(); ++i) {
    const TPlanarGraphLine* l = fGraph->GetLine(i);
    const double a = fGraph->GetPoint(l->P0)->X, b = fGraph->GetPoint(l->P1)->X;
    spans.push_back({std::min(a, b), std::max(a, b), l});
  }
  // Sorted by Min, the inner loop may stop at the first span beginning beyond the end of span i.
  std::sort(spans.begin(), spans.end(), [](const TSpan& a, const TSpan& b) { return a.Min < b.Min; });
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const TPlanarGraphLine* a = spans[i].Line;
    for (std::size_t j = i + 1; j < spans.size() && spans[j].Min <= spans[i].Max; ++j) {
      const TPlanarGraphLine* b = spans[j].Line;
      if (a->P0 == b->P0 || a->P0 == b->P1 || a->P1 == b->P0 || a->P1 == b->P1) continue;
      const TDGraphPoint &a0 = *fGraph->GetPoint(a->P0), &a1 = *fGraph->GetPoint(a->P1);
      const TDGraphPoint &b0 = *fGraph->GetPoint(b->P0), &b1 = *fGraph->GetPoint(b->P1);
      // A proper crossing has the ends of each line strictly on opposite sides of the other; a
      // zero does not count. For (0,0)-(2,2) and (0,2)-(2,0) the values are 4, -4, -4 and 4, so it
      // throws.
      const double d0 = Cross(a0, a1, b0), d1 = Cross(a0, a1, b1);
      const double d2 = Cross(b0, b1, a0), d3 = Cross(b0, b1, a1);
      if (((d0 > 0 && d1 < 0) || (d0 < 0 && d1 > 0)) && ((d2 > 0 && d3 < 0) || (d2 < 0 && d3 > 0)))
        throw ESTria("Lines cross");
    }
  }
}

bool TQGM_PolygonFaceTriangulation::InsideBoundary(double x, double y) const {
  bool inside = false;
  const std::int32_t n = fBoundary->Count() - 1;
  for (std::int32_t i = 0; i < n; ++i) {
    const TGF2DPoint& a = fBoundary->GetPoint(i);
    const TGF2DPoint& b = fBoundary->GetPoint(i + 1);
    // An edge counts only when exactly one end lies above y. This skips level edges, which would
    // make the divisor below zero, and counts a corner at height y once where the outline passes
    // through it.
    if ((a[1] > y) != (b[1] > y)) {
      const double t = (y - a[1]) / (static_cast<double>(b[1]) - a[1]);
      if (x < a[0] + t * (static_cast<double>(b[0]) - a[0])) inside = !inside;
    }
  }
  return inside;
}

// Triangles sharing a diagonal lie on the same side of the outline; one
// that crosses a face edge an odd number of times flips. One even-odd test
// per connected group of triangles fixes the side of the whole group.
void TQGM_PolygonFaceTriangulation::SelectInsideTriangles() {
  const std::int32_t count = fGraph->TriangleCount();
  std::vector<std::vector<std::int32_t>> byLine(static_cast<std::size_t>(fGraph->LineCount()));
  for (std::int32_t t = 0; t < count; ++t)
    for (std::int32_t l : TriangleLines(*fGraph, t)) byLine[static_cast<std::size_t>(l)].push_back(t);
  std::vector<std::int8_t> side(static_cast<std::size_t>(count), -1);
  std::vector<std::int32_t> stack;
  for (std::int32_t seed = 0; seed < count; ++seed) {
    if (side[static_cast<std::size_t>(seed)] >= 0) continue;
    const auto lines = TriangleLines(*fGraph, seed);
    const TPlanarGraphLine* l0 = fGraph->GetLine(lines[0]);
    const TPlanarGraphLine* l1 = fGraph->GetLine(lines[1]);
    const std::int32_t a = l0->P0, b = l0->P1, c = (l1->P0 == a || l1->P0 == b) ? l1->P1 : l1->P0;
    const TDGraphPoint &pa = *fGraph->GetPoint(a), &pb = *fGraph->GetPoint(b), &pc = *fGraph->GetPoint(c);
    side[static_cast<std::size_t>(seed)] = InsideBoundary((pa.X + pb.X + pc.X) / 3, (pa.Y + pb.Y + pc.Y) / 3) ? 1 : 0;
    stack.push_back(seed);
    while (!stack.empty()) {
      const std::int32_t t = stack.back();
      stack.pop_back();
      for (std::int32_t l : TriangleLines(*fGraph, t)) {
        // Diagonals carry no uses and may lie past the end of fLineUses, hence the range check.
        // Two face edges on one line cancel out, so the neighbour keeps the same side.
        const bool flip = l < static_cast<std::int32_t>(fLineUses.size()) && fLineUses[static_cast<std::size_t>(l)] % 2 == 1;
        for (std::int32_t o : byLine[static_cast<std::size_t>(l)]) {
          if (side[static_cast<std::size_t>(o)] >= 0) continue;
          side[static_cast<std::size_t>(o)] = static_cast<std::int8_t>(flip ? 1 - side[static_cast<std::size_t>(t)]
                                                                          : side[static_cast<std::size_t>(t)]);
          stack.push_back(o);
        }
      }
    }
  }
  for (std::int32_t t = 0; t < count; ++t)
    if (side[static_cast<std::size_t>(t)] == 1) fKept.push_back(t);
}

void TQGM_PolygonFaceTriangulation::Triangulate(const TQGM_FaceTriaEdgeCallback& edgeCallback,
                                                const TQGM_FaceTriaFaceCallback& faceCallback) {
  LUM_ASSERT(edgeCallback && faceCallback, kModule);
  for (std::int32_t t : fKept) {
    TQGM_Edge* e[3];
    const auto lines = TriangleLines(*fGraph, t);
    for (int k = 0; k < 3; ++k) {
      const std::int32_t line = lines[static_cast<std::size_t>(k)];
      const std::int32_t tag = fGraph->GetLineTag(line);
      TQGM_Edge* edge = nullptr;
      // The tag is the mesh edge index given to AddLine; a negative one leaves edge null. The face
      // count is read anew for each triangle, so faces added by earlier callbacks count too.
      if (tag >= 0) {
        edge = fMesh->GetEdge(tag);
        LUM_ASSERT(QGM_IsEdgeValid(edge), kModule);
        if (QGM_GetEdgeFaceCount(edge) >= 2) edge = nullptr;
      }
      if (edge == nullptr) {
        const TPlanarGraphLine* l = fGraph->GetLine(line);
        const std::int32_t n0 = fGraph->GetPointTag(l->P0), n1 = fGraph->GetPointTag(l->P1);
        LUM_ASSERT(n0 != -1 && n1 != -1, kModule);
        edge = edgeCallback(fMesh->GetNode(n0), fMesh->GetNode(n1));
      }
      e[k] = edge;
    }
    // Orientation 0 takes the reversed order, as 1 does.
    if (fOrientation == 2)
      faceCallback(e[0], e[1], e[2]);
    else
      faceCallback(e[2], e[1], e[0]);
  }
}
