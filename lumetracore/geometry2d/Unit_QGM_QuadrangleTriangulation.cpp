/*
 * Chooses the coordinate plane for a ring of edges and splits a four-edged ring along a diagonal
 * in that plane. The constructor stores edges and plane; Triangulate then compares the turns at
 * opposite corners, requests the diagonal once and passes it to both faces.
 */
#include "Unit_QGM_QuadrangleTriangulation.h"

#include <cmath>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_QGM_QuadrangleTriangulation";
}

void QGM_ChooseFaceProjection(TFastPointerList* edges, std::int32_t& dominant, std::int32_t& u, std::int32_t& v) {
  LUM_ASSERT(edges != nullptr, kModule);
  const std::int32_t n = edges->Count();
  float nx = 0, ny = 0, nz = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    auto* e = static_cast<TQGM_Edge*>(edges->GetItem(i));
    auto* next = static_cast<TQGM_Edge*>(edges->GetItem((i + 1) % n));
    // The walk along an edge ends at the node shared with the next, whatever its stored direction.
    // A unit square in z = 0 walked counter-clockwise gives nz = 2, twice its area, hence dominant
    // 2, u 0 and v 1.
    const bool forward = QGM_EdgeTouchesNode(next, e->node1);
    const TQGM_Node* c = forward ? e->node0 : e->node1;
    const TQGM_Node* d = forward ? e->node1 : e->node0;
    nx += (c->z + d->z) * (c->y - d->y);
    ny += (c->x + d->x) * (c->z - d->z);
    nz += (c->y + d->y) * (c->x - d->x);
  }
  const float a[3] = {std::fabs(nx), std::fabs(ny), std::fabs(nz)};
  dominant = 0;
  if (a[1] > a[dominant]) dominant = 1;
  if (a[2] > a[dominant]) dominant = 2;
  u = (dominant + 1) % 3;
  v = (dominant + 2) % 3;
}

TQGM_QuadrangleTriangulation::TQGM_QuadrangleTriangulation(TQGM_VirtualMesh* mesh, TFastPointerList* edges)
    : fMesh(mesh) {
  LUM_ASSERT(edges != nullptr && edges->Count() == 4, kModule);
  LUM_ASSERT(mesh != nullptr, kModule);
  for (std::int32_t i = 0; i < 4; ++i) fEdges[i] = static_cast<TQGM_Edge*>(edges->GetItem(i));
  QGM_ChooseFaceProjection(edges, fDominant, fU, fV);
}

std::uint8_t TQGM_QuadrangleTriangulation::CornerOrientation(TQGM_Edge* a, TQGM_Edge* b, TQGM_Node*& p,
                                                             TQGM_Node*& q) const {
  TQGM_Node* s;
  if (a->node1 == b->node0) {
    s = a->node1, p = a->node0, q = b->node1;
  } else if (a->node1 == b->node1) {
    s = a->node1, p = a->node0, q = b->node0;
  } else if (a->node0 == b->node0) {
    s = a->node0, p = a->node1, q = b->node1;
  } else {
    LUM_ASSERT(a->node0 == b->node1, kModule);
    s = a->node0, p = a->node1, q = b->node0;
  }
  const double su = QGM_NodeCoord(s, fU), sv = QGM_NodeCoord(s, fV);
  const double c = (QGM_NodeCoord(p, fU) - su) * (QGM_NodeCoord(q, fV) - sv) -
                   (QGM_NodeCoord(p, fV) - sv) * (QGM_NodeCoord(q, fU) - su);
  // A left turn gives a negative product, as p - s points backwards: (0,0), (1,0), (1,1) yields
  // -1, so 2.
  if (c > 0) return 1;
  if (c < 0) return 2;
  return 0;
}

void TQGM_QuadrangleTriangulation::Triangulate(const TQGM_FaceTriaEdgeCallback& edgeCallback,
                                               const TQGM_FaceTriaFaceCallback& faceCallback) {
  LUM_ASSERT(edgeCallback && faceCallback, kModule);
  TQGM_Edge* const* e = fEdges;
  TQGM_Node *p, *q, *p2, *q2;
  const std::uint8_t o1 = CornerOrientation(e[0], e[1], p, q);
  const std::uint8_t o2 = CornerOrientation(e[2], e[3], p2, q2);
  // p and q are the diagonal's ends; equal turns mean the two corners lie on opposite sides of it.
  if (o1 != 0 && o1 == o2) {
    TQGM_Edge* d = edgeCallback(p, q);
    faceCallback(e[0], e[1], d);
    faceCallback(e[2], e[3], d);
    return;
  }
  // A dent at the first corner leads here: (4,0), (1,1), (0,4), (0,0) gives o1 = 1 but o2 = 2,
  // then o3 = o4 = 2, so the cut runs from (1,1) to (0,0).
  const std::uint8_t o3 = CornerOrientation(e[1], e[2], p, q);
  const std::uint8_t o4 = CornerOrientation(e[3], e[0], p2, q2);
  if (o3 != 0 && o3 == o4) {
    TQGM_Edge* d = edgeCallback(p, q);
    faceCallback(e[1], e[2], d);
    faceCallback(e[3], e[0], d);
  }
}
