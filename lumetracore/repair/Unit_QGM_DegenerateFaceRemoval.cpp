/*
 * Removes zero-area faces by moving a mesh onto an integer grid and back. The constructor chooses
 * what the integer mesh is built from, the given mesh or a refined copy with shorter edges, and
 * records the positions of that same mesh node by node. Execute then cleans the integer mesh,
 * writes it into a new mesh and, if the node counts agree, puts the recorded positions back by
 * index. Both steps therefore depend on one node order, from the recording to the written result.
 */
#include "Unit_QGM_DegenerateFaceRemoval.h"

#include "Unit_Assert.h"
#include "Unit_MeshRefiner.h"
#include "Unit_QGM_MeshInformation.h"
#include "Unit_QGM_Mesh_Advanced.h"

namespace {
constexpr const char* kModule = "Unit_QGM_DegenerateFaceRemoval";

// Every node (used or not, in order), the valid edges and the valid faces
// with their information.
std::unique_ptr<TQGM_BasicMesh> CopyMesh(TQGM_BasicMesh& Source) {
  auto Copy = std::make_unique<TQGM_BasicMesh>();
  std::vector<TQGM_Node*> NodeOf;
  for (std::int32_t i = 0; i < Source.GetNodeCount(); ++i) {
    const TQGM_Node* N = Source.GetNode(i);
    TQGM_Node* C = Copy->AddNode();
    C->x = N->x;
    C->y = N->y;
    C->z = N->z;
    NodeOf.push_back(C);
  }
  // A node's tag serves as its index in Source, and so in NodeOf, which was filled in that order;
  // a tag outside the table throws instead of being read.
  auto NodeFor = [&](const TQGM_Node* N) {
    if (N->tag < 0 || N->tag >= static_cast<std::int32_t>(NodeOf.size()))
      throw EGeneralException("topology is not sane");
    return NodeOf[static_cast<std::size_t>(N->tag)];
  };
  std::vector<TQGM_Edge*> EdgeOf(static_cast<std::size_t>(Source.GetEdgeCount()), nullptr);
  for (std::int32_t i = 0; i < Source.GetEdgeCount(); ++i) {
    const TQGM_Edge* E = Source.GetEdge(i);
    // Invalid edges keep a null entry, so positions in EdgeOf stay those of Source even where the
    // copy numbers its edges differently; a face that uses such an edge makes EdgeFor throw.
    if (QGM_IsEdgeValid(E)) EdgeOf[static_cast<std::size_t>(i)] = Copy->AddEdge(NodeFor(E->node0), NodeFor(E->node1));
  }
  auto EdgeFor = [&](const TQGM_Edge* E) {
    if (E->index < 0 || E->index >= static_cast<std::int32_t>(EdgeOf.size()) ||
        EdgeOf[static_cast<std::size_t>(E->index)] == nullptr)
      throw EGeneralException("topology is not sane");
    return EdgeOf[static_cast<std::size_t>(E->index)];
  };
  TQGM_MeshInformationHandler* SourceHandler = Source.GetInformationHandler();
  TQGM_MeshInformationHandler* Handler = nullptr;
  if (SourceHandler != nullptr) {
    Handler = Copy->GetOrCreateInformationHandler();
    Handler->AppendFrom(SourceHandler, 0);
  }
  for (std::int32_t i = 0; i < Source.GetFaceCount(); ++i) {
    const TQGM_Face* F = Source.GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    TQGM_Face* C = Copy->AddFace(EdgeFor(F->edge0), EdgeFor(F->edge1), EdgeFor(F->edge2));
    // The two indices can differ: with source face 1 invalid and skipped, source face 2 may become
    // the copy's face 1 and must still bring its own records.
    if (Handler != nullptr) Handler->CopyFace(C->index, SourceHandler, F->index);
  }
  return Copy;
}

// True when the refiner would split an edge: a valid edge of finite length
// MaximumLength or longer, or one whose length is not finite.
bool NeedsRefinement(TQGM_BasicMesh& Mesh, float MaximumLength) {
  for (std::int32_t i = 0; i < Mesh.GetEdgeCount(); ++i) {
    const TQGM_Edge* E = Mesh.GetEdge(i);
    if (!QGM_IsEdgeValid(E)) continue;
    const float Length = QGM_GetEdgeLength(E);
    if (!(Length < MaximumLength)) return true;
  }
  return false;
}
}  // namespace

TDegenerateFaceRemoval::TDegenerateFaceRemoval(TQGM_BasicMesh* Mesh, float MinEdgeLength)
    : _minEdgeLength(MinEdgeLength) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  // NaN fails the comparison and is raised to the floor as well.
  if (!(static_cast<double>(_minEdgeLength) >= 0.0001)) _minEdgeLength = 0.0001f;
  // Needs the length after the floor: with zero, every valid edge would count as too long. A
  // minimum of 0.01 gives 0.01 x 0.95 x 32000 = 304; the floor of 0.0001 gives 3.04.
  const float MaximumLength = static_cast<float>(static_cast<double>(_minEdgeLength) * 0.95 * 32000);
  // Without an edge to split, the refined copy would equal the mesh: the
  // integer mesh is then built from the mesh itself.
  if (!NeedsRefinement(*Mesh, MaximumLength)) {
    _refinedPositions.reserve(static_cast<std::size_t>(Mesh->GetNodeCount()));
    for (std::int32_t i = 0; i < Mesh->GetNodeCount(); ++i)
      _refinedPositions.push_back(QGM_NodePosition(Mesh->GetNode(i)));
    _integerMesh = std::make_unique<TIntegerMesh>(Mesh, _minEdgeLength);
    return;
  }
  _refined = true;
  auto Copy = CopyMesh(*Mesh);
  auto Advanced = TQGM_Mesh_Advanced::CreateFromBasicMesh(Copy.release(), true);
  {
    TMeshRefiner Refiner(Advanced.get());
    Refiner.Refine(MaximumLength, nullptr);
  }
  TQGM_BasicMesh* Refined = Advanced->GetBasicMesh();
  _refinedPositions.reserve(static_cast<std::size_t>(Refined->GetNodeCount()));
  // Read after the refinement, because splitting edges adds nodes; the integer mesh below is built
  // from the same nodes, so index i means the same node in both.
  for (std::int32_t i = 0; i < Refined->GetNodeCount(); ++i)
    _refinedPositions.push_back(QGM_NodePosition(Refined->GetNode(i)));
  _integerMesh = std::make_unique<TIntegerMesh>(Refined, _minEdgeLength);
}

void TDegenerateFaceRemoval::Execute() {
  LUM_ASSERT(_integerMesh != nullptr, kModule);
  _result = std::make_unique<TQGM_BasicMesh>();
  _integerMesh->RemoveDegenerateFaces();
  LUM_ASSERT(_integerMesh->IsTopologySane() && !_integerMesh->HasDegenerateFaces(), kModule);
  _integerMesh->SeparateMultipleEdges(5);
  LUM_ASSERT(_integerMesh->IsTopologySane(), kModule);
  _integerMesh->WriteToMesh(_result.get());
  // Equal counts are taken as the same nodes in the same order. The test also keeps the index
  // inside the recorded positions.
  if (_result->GetNodeCount() == static_cast<std::int32_t>(_refinedPositions.size())) {
    for (std::int32_t i = 0; i < _result->GetNodeCount(); ++i) {
      TQGM_Node* N = _result->GetNode(i);
      const TVector3f& P = _refinedPositions[static_cast<std::size_t>(i)];
      N->x = P[0];
      N->y = P[1];
      N->z = P[2];
    }
  }
  // Has to be worked out before the positions are cleared below, because it compares against their
  // count.
  _kept = !_refined && !_integerMesh->HasChanged() &&
          _result->GetNodeCount() == static_cast<std::int32_t>(_refinedPositions.size());
  _refinedPositions.clear();
  _refinedPositions.shrink_to_fit();
}
