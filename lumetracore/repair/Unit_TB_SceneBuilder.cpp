/*
 * Turns a collection of triangles into an indexed scene whose triangles are ordered by plane.
 * Build feeds the triangles and their planes into a graph, has it complete the edges, gives the
 * collection back and copies planes, vertices and triangles into a new scene. Plane and vertex
 * numbers are the graph's own, while triangle numbers come from the sort by plane. Build uses up
 * the collection, so it works once per builder; the scene then waits for ExtractScene.
 */
#include "Unit_TB_SceneBuilder.h"

#include <algorithm>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_ParallelBlocks.h"
#include "Unit_TB_SceneBuilder_Implementation.h"
#include "Unit_TB_TriangleCollectionGraph.h"

namespace {
constexpr const char* kUnit = "Unit_TB_SceneBuilder";
}

TTB_SceneBuilder::TTB_SceneBuilder(TTB_TriangleCollection* Collection, bool OwnsCollection)
    : _collection(Collection), _ownsCollection(OwnsCollection) {
  LUM_ASSERT(Collection != nullptr, kUnit);
}

TTB_SceneBuilder::~TTB_SceneBuilder() { ReleaseCollection(); }

// Build calls this early and the destructor calls it again, so both fields are reset: the second
// call finds nothing to delete.
void TTB_SceneBuilder::ReleaseCollection() {
  if (_ownsCollection) delete _collection;
  _collection = nullptr;
  _ownsCollection = false;
}

void TTB_SceneBuilder_Implementation::Build(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
  LUM_ASSERT(_collection != nullptr, kUnit);
  TTriangleCollectionGraph Graph;
  const std::int32_t count = _collection->GetCount();
  Graph.Reserve(count);
  // The planes of the valid triangles side by side; the triangles then go
  // into the graph in order (an invalid one raises there, as before). Mesh
  // node numbers tag the corners, so they bound the vertex numbers.
  std::vector<TTB_Plane> planes(static_cast<std::size_t>(count));
  // One char per triangle rather than std::vector<bool>: blocks running side by side write
  // neighbouring entries, and packed bits would share a byte.
  std::vector<char> valid(static_cast<std::size_t>(count), 0);
  ForBlocks(count, 4096, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End; ++i) {
      const TTB_Triangle& T = _collection->GetTriangle(i)->Triangle;
      if (!TTB_TriangleIsValid(&T)) continue;
      planes[static_cast<std::size_t>(i)] = TTB_PlaneFromTriangle(&T);
      valid[static_cast<std::size_t>(i)] = 1;
    }
  });
  // With no entry left at 0 (also for an empty collection) the triangles go in as one batch. A
  // single invalid one sends them all through the one-by-one path, so that the graph meets it at
  // its place in the order.
  if (std::find(valid.begin(), valid.end(), 0) == valid.end()) {
    std::vector<TTriangleCollectionGraph::TInput> inputs(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      TTB_TriangleCollectionRecord* R = _collection->GetTriangle(i);
      inputs[static_cast<std::size_t>(i)] = {&R->Triangle, &planes[static_cast<std::size_t>(i)], R->SourceFace,
                                             R->SourceFaceIndex};
    }
    Graph.AddTriangles(inputs, Mesh ? Mesh->GetNodeCount() : 0);
  } else {
    for (std::int32_t i = 0; i < count; ++i) {
      TTB_TriangleCollectionRecord* R = _collection->GetTriangle(i);
      if (valid[static_cast<std::size_t>(i)])
        Graph.AddTriangle(&R->Triangle, planes[static_cast<std::size_t>(i)], R->SourceFace, R->SourceFaceIndex);
      else
        Graph.AddTriangle(&R->Triangle, R->SourceFace, R->SourceFaceIndex);
    }
  }
  // Assigning empty vectors gives the memory back before the edges and the scene need theirs;
  // clear() would keep it.
  planes = std::vector<TTB_Plane>();
  valid = std::vector<char>();
  Graph.CompleteEdges();
  LUM_ASSERT(Graph.IsComplete(), kUnit);
  ReleaseCollection();

  auto Scene = std::make_unique<TTB_Scene>(Graph.PlaneCount(), Graph.NodeCount(), Graph.TriangleCount(),
                                           Mesh ? Mesh->GetNodeCount() : 0);
  if (Mesh) Scene->SetNodePositions(Mesh, Matrix);
  for (std::int32_t i = 0; i < Graph.PlaneCount(); ++i) *Scene->GetPlane(i) = Graph.GetPlane(i)->Plane;
  for (std::int32_t i = 0; i < Graph.NodeCount(); ++i) {
    const TTriangleCollectionNode* Node = Graph.GetNode(i);
    *Scene->GetVertex(i) = Node->Position;
    Scene->SetVertexNode(i, Node->Tag);
    Scene->AddToBox(Node->Position);
  }

  // The order of one plane's triangles carries no meaning; a stable sort
  // keeps scenes reproducible. Plane indices are dense: a counting sort.
  std::vector<TTriangleCollectionTriangle*> Sorted(static_cast<std::size_t>(Graph.TriangleCount()));
  {
    // Counts sit one slot ahead, so the running sum turns them into starts. Triangles on planes 1,
    // 0, 1 give start = {0, 1, 3}; the fill then puts them into slots 1, 0 and 2, which keeps the
    // two of plane 1 in graph order.
    std::vector<std::int32_t> start(static_cast<std::size_t>(Graph.PlaneCount()) + 1, 0);
    for (std::int32_t i = 0; i < Graph.TriangleCount(); ++i)
      ++start[static_cast<std::size_t>(Graph.GetTriangle(i)->Plane->Index) + 1];
    for (std::size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
    for (std::int32_t i = 0; i < Graph.TriangleCount(); ++i) {
      TTriangleCollectionTriangle* T = Graph.GetTriangle(i);
      Sorted[static_cast<std::size_t>(start[static_cast<std::size_t>(T->Plane->Index)]++)] = T;
    }
  }
  // Each scene triangle is filled from its own graph triangle: side by side.
  ForBlocks(static_cast<std::int32_t>(Sorted.size()), 8192, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End; ++i) {
      const TTriangleCollectionTriangle* G = Sorted[static_cast<std::size_t>(i)];
      TTB_SceneTriangle& T = *Scene->GetTriangle(i);
      T.Index = i;
      T.SourceFace = static_cast<TQGM_Face*>(G->Data);
      T.SourceFaceIndex = G->Value;
      T.Plane = G->Plane->Index;
      TTriangleCollectionNode* N[3];
      TTriangleCollectionGraph::TriangleNodes(G, N[0], N[1], N[2]);
      for (int k = 0; k < 3; ++k) {
        T.Vertices[k] = N[k]->Index;
        const TTriangleCollectionEdge* E = G->Edges[k];
        // CompleteEdges must have left two different planes here; if both were the triangle's own,
        // the choice below would make the triangle bound itself.
        LUM_ASSERT(E->FirstPlane != nullptr && E->SecondPlane != nullptr && E->FirstPlane != E->SecondPlane, kUnit);
        // Where more than two planes meet at an edge, any plane other than the
        // triangle's own bounds it.
        T.EdgePlanes[k] = (E->FirstPlane != G->Plane ? E->FirstPlane : E->SecondPlane)->Index;
      }
      T.NextOnPlane = -1;
    }
  });
  Scene->BuildPlaneLists();
  // Stored last, so an exception further up leaves no half-filled scene for ExtractScene.
  _scene = std::move(Scene);
}
