/*
 * Builds a thickened surface around a triangle mesh. The constructor does all the work in a fixed
 * order: it numbers the source mesh, grows patches of similarly facing triangles from the largest
 * face down, copies each patch shifted along its seed normal, joins neighbouring patches with
 * rounded wedges, and finally closes the corners where wedges meet. Patches, wedges and corners
 * all add to OutputMesh and find each other through the tags and indices written into the source
 * mesh, so these must stay unchanged while it runs. Corners that cannot be capped get closing fans
 * and a sphere in SphereCollection instead.
 */
#include "Unit_AdvancedOuterOffset.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_SphereTriangulation.h"

namespace {
constexpr const char* kUnit = "Unit_AdvancedOuterOffset";

// An empty query counts as not cancelled, so callers may pass TCancelQuery().
bool Cancelled(const TCancelQuery& query) { return query && query(); }

// Both vectors must have unit length. Rounding can push the dot product slightly past 1, for which
// acos would give NaN, hence the clamp. The result is in radians, 0 to pi.
float AngleBetween(const TVector3f& a, const TVector3f& b) {
  const float c = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0f, 1.0f);
  return std::fabs(std::acos(c));
}

TVector3f Cross(const TVector3f& a, const TVector3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

TVector3f Normalised(const TVector3f& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector is returned as it is instead of being divided by 0; the negated test catches a
  // NaN length too.
  if (!(length > 0.0f)) return v;
  return {v[0] / length, v[1] / length, v[2] / length};
}

TQGM_Node* NewNode(TQGM_VirtualMesh* mesh, const TVector3f& p) {
  TQGM_Node* node = mesh->AddNode();
  node->x = p[0];
  node->y = p[1];
  node->z = p[2];
  return node;
}

// Finds the face that was on the edge before a and b were added; null when the edge carries no
// face besides them.
TQGM_Face* OtherFace(const TQGM_Edge* edge, const TQGM_Face* a, const TQGM_Face* b) {
  for (TQGM_Face* f : {edge->face0, edge->face1})
    if (f != nullptr && f != a && f != b) return f;
  return nullptr;
}

// Turns the new faces so that they run Reference against the face it had.
void OrientAgainst(TQGM_Edge* reference, TQGM_Face* a, TQGM_Face* b) {
  const TQGM_Face* old = OtherFace(reference, a, b);
  // Only one of the two new triangles holds the reference edge, and the direction test has to use
  // that one. b may be null for a single triangle, a may not.
  const bool inA = a->edge0 == reference || a->edge1 == reference || a->edge2 == reference;
  TQGM_Face* added = inA ? a : b;
  if (old == nullptr || added == nullptr) return;
  // Neighbouring faces are consistently oriented when they run their shared edge in opposite
  // directions. Differing directions therefore need no change; equal ones mean that the new faces
  // are inside out.
  if (QGM_IsEdgeForwardInFace(reference, old) != QGM_IsEdgeForwardInFace(reference, added)) return;
  // Both triangles are turned together, since turning only one would break their agreement along
  // the diagonal.
  QGM_InvertFaceRecord(a, nullptr);
  if (b != nullptr) QGM_InvertFaceRecord(b, nullptr);
}

// The quad (E0, E1, E2, E3), turned to run Reference against its old face.
void AddQuadAgainst(TQGM_VirtualMesh* mesh, TQGM_Edge* e0, TQGM_Edge* e1, TQGM_Edge* e2, TQGM_Edge* e3,
                    TQGM_Edge* reference) {
  TQGM_Face* f1 = nullptr;
  TQGM_Face* f2 = nullptr;
  // Without faces there is nothing to orient.
  if (QGM_AddQuadFaces(mesh, e0, e1, e2, e3, f1, f2) == nullptr) return;
  OrientAgainst(reference, f1, f2);
}

void AddFaceAgainst(TQGM_VirtualMesh* mesh, TQGM_Edge* e0, TQGM_Edge* e1, TQGM_Edge* e2, TQGM_Edge* reference) {
  TQGM_Face* face = mesh->AddFace(e0, e1, e2);
  OrientAgainst(reference, face, nullptr);
}
}  // namespace

// ---------------------------------------------------------------------------
// Patches

TAdvancedOuterOffsetPatch::TAdvancedOuterOffsetPatch(TAdvancedOuterOffset* Owner_, std::int32_t Id_, TQGM_Face* Seed,
                                                     float MaxAngle, bool Inner)
    : Id(Id_), Owner(Owner_) {
  // Tag 0 marks a face no patch has claimed, so patch ids start at 1 and the seed must still be
  // unclaimed.
  LUM_ASSERT(Owner != nullptr && Id >= 1 && Seed != nullptr && Seed->tag == 0, kUnit);
  // For an inner offset every normal is negated, which moves the copy to the other side of the
  // surface.
  const float sign = Inner ? -1.0f : 1.0f;
  const TVector3f seedNormal = QGM_GetFaceNormalTransformed(Seed, &Owner->Matrix);
  Normal = {seedNormal[0] * sign, seedNormal[1] * sign, seedNormal[2] * sign};
  std::vector<TQGM_Face*> faces;
  std::vector<TQGM_Edge*> border;
  std::vector<TQGM_Face*> stack;
  Seed->tag = Id;
  stack.push_back(Seed);
  faces.push_back(Seed);
  // Flood fill over edge neighbours. Faces are tagged when pushed, so none is entered twice.
  while (!stack.empty()) {
    TQGM_Face* face = stack.back();
    stack.pop_back();
    for (std::int32_t k = 0; k < 3; ++k) {
      TQGM_Edge* edge = QGM_GetFaceEdge(face, k);
      bool isBorder = false;
      for (TQGM_Face* other : {edge->face0, edge->face1}) {
        if (other != nullptr && other->tag == 0) {
          const TVector3f n = QGM_GetFaceNormalTransformed(other, &Owner->Matrix);
          // Each face is compared with the seed normal, not with the neighbour it was reached
          // from, so a gently curved surface cannot drift: with a limit of 10 degrees and faces
          // turning 4 degrees each, those at 4 and 8 join and the one at 12 does not.
          if (AngleBetween({n[0] * sign, n[1] * sign, n[2] * sign}, Normal) < MaxAngle) {
            other->tag = Id;
            stack.push_back(other);
            faces.push_back(other);
          }
        }
        // A side that is empty, refused or owned by an earlier patch makes the edge a border. This
        // is final although the fill is still running, because a refused face fails the same seed
        // comparison from any other side.
        if (other == nullptr || other->tag != Id) isBorder = true;
      }
      if (isBorder) border.push_back(edge);
    }
  }
  std::unique_ptr<TMeshHoleList> holes = Owner->SourceMesh->GetBasicMesh()->TraceTaggedBorderLoops(Id, border);
  holes->SplitHoles(TCancelQuery());
  // The side walls look up the copies in OffsetNodes and OffsetEdges, so the offset faces have to
  // be built first.
  BuildOffsetFaces(faces);
  BuildSideWalls(*holes, Inner);
}

TQGM_Node* TAdvancedOuterOffsetPatch::FindOffsetNode(std::int32_t NodeIndex) const {
  // The key is the source node's tag, which the owner has set to the node's index. A miss raises
  // instead of returning null.
  const auto it = OffsetNodes.find(NodeIndex);
  if (it == OffsetNodes.end()) throw EGeneralException("node not found");
  return it->second;
}

TQGM_Edge* TAdvancedOuterOffsetPatch::FindOffsetEdge(std::int32_t EdgeIndex, const char* Missing) const {
  const auto it = OffsetEdges.find(EdgeIndex);
  if (it == OffsetEdges.end()) throw EGeneralException(Missing);
  return it->second;
}

void TAdvancedOuterOffsetPatch::BuildOffsetFaces(const std::vector<TQGM_Face*>& Faces) {
  TQGM_VirtualMesh* out = Owner->OutputMesh.get();
  // One vector serves the whole patch, so the copy keeps its shape and faces that differ from the
  // seed normal are not offset along their own normals.
  const TVector3f offset{Normal[0] * Owner->Thickness, Normal[1] * Owner->Thickness, Normal[2] * Owner->Thickness};
  for (TQGM_Face* face : Faces) {
    TQGM_Edge* copies[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      TQGM_Edge* edge = QGM_GetFaceEdge(face, k);
      // An edge shared by two faces of the patch is copied once, which keeps the copied faces
      // connected.
      auto found = OffsetEdges.find(edge->index);
      if (found != OffsetEdges.end()) {
        copies[k] = found->second;
        continue;
      }
      TQGM_Node* ends[2];
      for (int n = 0; n < 2; ++n) {
        TQGM_Node* node = n == 0 ? edge->node0 : edge->node1;
        // The map belongs to this patch: a source node where three patches meet gets three offset
        // nodes, one per patch, and the gaps between them are left to wedges and walls.
        auto [it, added] = OffsetNodes.try_emplace(node->tag, nullptr);
        if (added) {
          const TVector3f p = Owner->Position(node);
          it->second = NewNode(out, {p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]});
        }
        ends[n] = it->second;
      }
      copies[k] = out->AddEdge(ends[0], ends[1]);
      OffsetEdges.emplace(edge->index, copies[k]);
    }
    out->AddFace(copies[0], copies[1], copies[2]);
  }
}

void TAdvancedOuterOffsetPatch::BuildSideWalls(const TMeshHoleList& Holes, bool Inner) {
  TQGM_VirtualMesh* out = Owner->OutputMesh.get();
  // Wall edges are stored per hole node record, not per source node, so a node that occurs in
  // several records has a separate entry for each.
  std::vector<TQGM_Edge*> walls(static_cast<std::size_t>(Holes.NodeRecordCount()), nullptr);
  for (std::int32_t h = 0; h < Holes.Count(); ++h) {
    const TMeshHole* hole = Holes.GetHole(h);
    for (std::int32_t i = 0; i < hole->NodeCount(); ++i) {
      const TMeshHoleNode* record = hole->GetNode(i);
      LUM_ASSERT(record->index >= 0 && record->index < Holes.NodeRecordCount(), kUnit);
      walls[static_cast<std::size_t>(record->index)] =
          out->AddEdge(Owner->GetBaseNode(record->node->tag), FindOffsetNode(record->node->tag));
    }
    for (std::int32_t i = 0; i < hole->EdgeCount(); ++i) {
      const TMeshHoleEdge* record = hole->GetEdge(i);
      // These edges get a rounded wedge later. The test works before the neighbour has been
      // claimed, as its tag 0 differs from this patch's id too.
      if (Owner->IsOffsetWedgeEdge(record->edge, Inner)) continue;
      LUM_ASSERT(record->start->index < Holes.NodeRecordCount() && record->end->index < Holes.NodeRecordCount(),
                 kUnit);
      TQGM_Edge* offsetEdge = FindOffsetEdge(record->edge->index, "edge not found");
      // The offset edge already carries its patch face, which gives the wall its orientation. Base
      // edges are cached by the owner, so the walls of two patches along one source edge meet in
      // the same base edge.
      AddQuadAgainst(out, Owner->GetBaseEdge(record->edge->index), walls[static_cast<std::size_t>(record->start->index)],
                     offsetEdge, walls[static_cast<std::size_t>(record->end->index)], offsetEdge);
    }
  }
}

// ---------------------------------------------------------------------------
// Wedge fans

void TAdvancedOuterOffsetWedge::CloseStartWithFan(TQGM_VirtualMesh* Mesh, TQGM_Node* Base) {
  // Every arc node is joined to Base and each arc edge then closes one triangle: 4 arc nodes give
  // 4 spokes and 3 triangles. The arc edges must already carry their wedge quads, because the
  // triangles are oriented against those.
  std::vector<TQGM_Edge*> spokes;
  for (TQGM_Node* node : StartArcNodes) spokes.push_back(Mesh->AddEdge(node, Base));
  for (std::size_t i = 0; i + 1 < spokes.size(); ++i)
    AddFaceAgainst(Mesh, spokes[i + 1], StartArcEdges[i], spokes[i], StartArcEdges[i]);
}

void TAdvancedOuterOffsetWedge::CloseEndWithFan(TQGM_VirtualMesh* Mesh, TQGM_Node* Base) {
  // Same construction for the node1 end, with the spokes passed in reverse order; the orientation
  // again comes from the quad on the arc edge.
  std::vector<TQGM_Edge*> spokes;
  for (TQGM_Node* node : EndArcNodes) spokes.push_back(Mesh->AddEdge(node, Base));
  for (std::size_t i = 0; i + 1 < spokes.size(); ++i)
    AddFaceAgainst(Mesh, spokes[i], EndArcEdges[i], spokes[i + 1], EndArcEdges[i]);
}

// ---------------------------------------------------------------------------
// The offset

TAdvancedOuterOffset::TAdvancedOuterOffset(TQGM_Mesh_Advanced* SourceMesh_, const TMMatrix* Matrix_, float Thickness_,
                                           float PatchAngle, float CreaseStepAngle, float Resolution, bool Inner,
                                           const TCancelQuery& CancelQuery)
    : SourceMesh(SourceMesh_), Thickness(Thickness_), Matrix(Matrix_ != nullptr ? *Matrix_ : TMMatrix()) {
  LUM_ASSERT(SourceMesh != nullptr, kUnit);
  LUM_ASSERT(Thickness > 0.0f, kUnit);
  LUM_ASSERT(PatchAngle > 0.0f, kUnit);
  LUM_ASSERT(CreaseStepAngle > 0.0f, kUnit);
  // Every cancelled exit leaves OutputMesh null, which is how a caller can tell that there is no
  // result.
  if (Cancelled(CancelQuery)) return;
  const std::int32_t nodeCount = SourceMesh->GetNodeCount();
  const std::int32_t edgeCount = SourceMesh->GetEdgeCount();
  const std::int32_t faceCount = SourceMesh->GetFaceCount();
  EdgeWedges.resize(static_cast<std::size_t>(edgeCount));
  BaseEdges.assign(static_cast<std::size_t>(edgeCount), nullptr);
  BaseNodes.assign(static_cast<std::size_t>(nodeCount), nullptr);
  SphereCollection = std::make_unique<TSphereCollection>(CreaseStepAngle, Resolution, Inner);
  // From here on a node's tag and an edge's index are positions in the source mesh; they index
  // BaseNodes, BaseEdges and EdgeWedges and are the keys of the patch maps.
  for (std::int32_t i = 0; i < nodeCount; ++i) SourceMesh->GetNode(i)->tag = i;
  for (std::int32_t i = 0; i < edgeCount; ++i) {
    SourceMesh->GetEdge(i)->tag = -1;
    SourceMesh->GetEdge(i)->index = i;
  }
  for (std::int32_t i = 0; i < faceCount; ++i) SourceMesh->GetFace(i)->index = i;
  if (Cancelled(CancelQuery)) return;
  OutputMesh = std::make_unique<TQGM_BasicMesh>();

  std::vector<std::pair<float, TQGM_Face*>> byArea;
  for (std::int32_t i = 0; i < faceCount; ++i) {
    TQGM_Face* face = SourceMesh->GetFace(i);
    // Invalid faces are left out and so never become a seed.
    if (QGM_IsFaceValid(face)) byArea.emplace_back(QGM_GetFaceArea(face), face);
  }
  if (Cancelled(CancelQuery)) {
    OutputMesh.reset();
    return;
  }
  // Largest first; equal areas by face index.
  std::stable_sort(byArea.begin(), byArea.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Must come before the first patch, whose constructor insists on an untagged seed and treats any
  // other tag as a claimed face.
  SourceMesh->SetAllFaceTags(0);
  SourceMesh->SetAllEdgeTags(0);
  const float patchRadians = PatchAngle / 180.0f * std::numbers::pi_v<float>;
  for (const auto& entry : byArea) {
    if (Cancelled(CancelQuery)) {
      OutputMesh.reset();
      return;
    }
    // Already taken in by the patch of an earlier seed, whose area was at least as large.
    if (entry.second->tag != 0) continue;
    // The id is the position in Patches plus 1, which PatchOf reverses.
    const std::int32_t id = static_cast<std::int32_t>(Patches.size()) + 1;
    Patches.push_back(std::make_unique<TAdvancedOuterOffsetPatch>(this, id, entry.second, patchRadians, Inner));
  }
  const float stepRadians = CreaseStepAngle / 180.0f * std::numbers::pi_v<float>;
  // A wedge borrows offset nodes and edges from the patches on both sides, so it has to wait until
  // all patches exist.
  for (std::int32_t i = 0; i < edgeCount; ++i) {
    TQGM_Edge* edge = SourceMesh->GetEdge(i);
    if (IsOffsetWedgeEdge(edge, Inner)) BuildEdgeWedge(edge, stepRadians);
  }
  // Corners come last because their boundary consists of the arcs of all wedges ending at the
  // node.
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    if (Cancelled(CancelQuery)) {
      OutputMesh.reset();
      return;
    }
    TQGM_Node* node = SourceMesh->GetNode(i);
    const std::uint8_t kind = BuildNodeWedge(node);
    if (kind == kCapped) ++CappedCornerCount;
    // The corner has no rounded cap, so a sphere with the offset thickness as radius is recorded
    // for it. A node without wedges returns 0 and gets neither.
    if (kind == kCapNotPossible || kind == kOpenLoop) {
      SphereCollection->AddSphere(Position(node), Thickness);
      ++SphereCount;
    }
  }
}

TAdvancedOuterOffset::~TAdvancedOuterOffset() = default;

TVector3f TAdvancedOuterOffset::Position(const TQGM_Node* Node) const {
  float x = Node->x, y = Node->y, z = Node->z;
  // Works on copies of the coordinates, so the source mesh keeps its untransformed positions.
  Matrix.TransformPoint(x, y, z);
  return {x, y, z};
}

std::int32_t TAdvancedOuterOffset::GetWedgeCount() const {
  return static_cast<std::int32_t>(
      std::count_if(EdgeWedges.begin(), EdgeWedges.end(), [](const auto& w) { return w != nullptr; }));
}

std::int32_t TAdvancedOuterOffset::GetWedgeSteps(std::int32_t EdgeIndex) const {
  // -1 stands for an index out of range or an edge without a wedge; 0 is a real wedge that has no
  // intermediate rungs.
  if (EdgeIndex < 0 || static_cast<std::size_t>(EdgeIndex) >= EdgeWedges.size()) return -1;
  const auto& wedge = EdgeWedges[static_cast<std::size_t>(EdgeIndex)];
  return wedge ? wedge->Steps : -1;
}

TQGM_Node* TAdvancedOuterOffset::GetBaseNode(std::int32_t Index) {
  LUM_ASSERT(Index >= 0 && static_cast<std::size_t>(Index) < BaseNodes.size(), kUnit);
  // Created on first use and bound by reference, so the new node is stored in the table and every
  // later request for this source node shares it.
  TQGM_Node*& node = BaseNodes[static_cast<std::size_t>(Index)];
  if (node == nullptr) node = NewNode(OutputMesh.get(), Position(SourceMesh->GetNode(Index)));
  return node;
}

TQGM_Edge* TAdvancedOuterOffset::GetBaseEdge(std::int32_t Index) {
  LUM_ASSERT(Index >= 0 && static_cast<std::size_t>(Index) < BaseEdges.size(), kUnit);
  TQGM_Edge*& edge = BaseEdges[static_cast<std::size_t>(Index)];
  if (edge == nullptr) {
    const TQGM_Edge* source = SourceMesh->GetEdge(Index);
    // Relies on node tags still being source indices. Both ends come from the shared base nodes,
    // so neighbouring base edges connect.
    edge = OutputMesh->AddEdge(GetBaseNode(source->node0->tag), GetBaseNode(source->node1->tag));
  }
  return edge;
}

bool TAdvancedOuterOffset::IsOffsetWedgeEdge(const TQGM_Edge* Edge, bool Inner) const {
  if (!QGM_IsEdgeValid(Edge) || Edge->face0 == nullptr || Edge->face1 == nullptr) return false;
  // Equal tags mean the edge lies inside one patch, where the copies are already joined.
  if (Edge->face0->tag == Edge->face1->tag) return false;
  // An outer offset opens a gap at convex edges, an inner one at concave edges; the remaining
  // patch borders are given side walls.
  return QGM_IsEdgeConvex(Edge) != Inner;
}

TAdvancedOuterOffsetPatch* TAdvancedOuterOffset::PatchOf(const TQGM_Face* Face) const {
  LUM_ASSERT(Face != nullptr && Face->tag >= 1 && static_cast<std::size_t>(Face->tag) <= Patches.size(), kUnit);
  return Patches[static_cast<std::size_t>(Face->tag - 1)].get();
}

void TAdvancedOuterOffset::BuildEdgeWedge(TQGM_Edge* Edge, float Step) {
  LUM_ASSERT(Step > 0.0f && Edge->face0 != nullptr && Edge->face1 != nullptr, kUnit);
  auto& slot = EdgeWedges[static_cast<std::size_t>(Edge->index)];
  LUM_ASSERT(slot == nullptr, kUnit);
  const TVector3f p0 = Position(Edge->node0), p1 = Position(Edge->node1);
  const TAdvancedOuterOffsetPatch* a = PatchOf(Edge->face0);
  const TAdvancedOuterOffsetPatch* b = PatchOf(Edge->face1);
  const float angle = AngleBetween(a->Normal, b->Normal);
  // m is the number of extra rungs between the two patches. An angle of 90 degrees with a step of
  // 20 gives floor(4.5) = 4 rungs and 5 strips of 18 degrees, so a strip is never wider than the
  // step.
  const std::int32_t m = std::max(0, static_cast<std::int32_t>(std::floor(angle / Step)));
  slot = std::make_unique<TAdvancedOuterOffsetWedge>();
  TAdvancedOuterOffsetWedge& w = *slot;
  w.Edge = Edge;
  w.Steps = m;
  const std::size_t n = static_cast<std::size_t>(m) + 2;
  w.StartArcNodes.assign(n, nullptr);
  w.EndArcNodes.assign(n, nullptr);
  std::vector<TQGM_Edge*> rungs(n, nullptr);
  // The outer arc nodes and rungs are the patches' own, not copies, so the wedge is joined to both
  // patches without a seam.
  w.StartArcNodes[0] = a->FindOffsetNode(Edge->node0->tag);
  w.StartArcNodes[n - 1] = b->FindOffsetNode(Edge->node0->tag);
  w.EndArcNodes[0] = a->FindOffsetNode(Edge->node1->tag);
  w.EndArcNodes[n - 1] = b->FindOffsetNode(Edge->node1->tag);
  rungs[0] = a->FindOffsetEdge(Edge->index, "node not found");
  rungs[n - 1] = b->FindOffsetEdge(Edge->index, "node not found");
  const TVector3f u = Normalised(a->Normal);
  // (a x b) x a is perpendicular to a and points towards b, so cos(phi) * u + sin(phi) * v swings
  // from a's normal to b's.
  const TVector3f v = Normalised(Cross(Cross(a->Normal, b->Normal), a->Normal));
  TQGM_VirtualMesh* out = OutputMesh.get();
  for (std::int32_t k = 1; k <= m; ++k) {
    // Dividing by m + 1 leaves out both ends, which already exist: in the 90 degree example k =
    // 1..4 gives 18, 36, 54 and 72 degrees.
    const float phi = static_cast<float>(k) * angle / static_cast<float>(m + 1);
    const float cu = Thickness * std::cos(phi), sv = Thickness * std::sin(phi);
    const TVector3f d{u[0] * cu + v[0] * sv, u[1] * cu + v[1] * sv, u[2] * cu + v[2] * sv};
    w.StartArcNodes[static_cast<std::size_t>(k)] = NewNode(out, {p0[0] + d[0], p0[1] + d[1], p0[2] + d[2]});
    w.EndArcNodes[static_cast<std::size_t>(k)] = NewNode(out, {p1[0] + d[0], p1[1] + d[1], p1[2] + d[2]});
    rungs[static_cast<std::size_t>(k)] =
        out->AddEdge(w.StartArcNodes[static_cast<std::size_t>(k)], w.EndArcNodes[static_cast<std::size_t>(k)]);
  }
  // With m = 0 this is a single flat quad between the patches.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    w.StartArcEdges.push_back(out->AddEdge(w.StartArcNodes[k], w.StartArcNodes[k + 1]));
    w.EndArcEdges.push_back(out->AddEdge(w.EndArcNodes[k], w.EndArcNodes[k + 1]));
    // Orientation is passed along the strip: the first quad is turned against patch a's face on
    // rung 0, each later one against the quad before it. The strips must therefore be added in
    // ascending order.
    AddQuadAgainst(out, w.StartArcEdges[k], rungs[k + 1], w.EndArcEdges[k], rungs[k], rungs[k]);
  }
}

std::uint8_t TAdvancedOuterOffset::BuildNodeWedge(TQGM_Node* Node) {
  LUM_ASSERT(Node != nullptr, kUnit);
  std::vector<TAdvancedOuterOffsetWedge*> wedges;
  for (TQGM_NodeEdgeEntry* e = SourceMesh->GetNodeEdges(Node); e != nullptr; e = e->next) {
    if (!QGM_IsEdgeValid(e->edge)) continue;
    TAdvancedOuterOffsetWedge* w = EdgeWedges[static_cast<std::size_t>(e->edge->index)].get();
    // The search keeps a wedge from entering the cap boundary twice.
    if (w != nullptr && std::find(wedges.begin(), wedges.end(), w) == wedges.end()) wedges.push_back(w);
  }
  if (wedges.empty()) return 0;
  // The arc nodes lie at distance Thickness from the source node, so the cap is a piece of that
  // sphere.
  TSphereTriangulation cap(Position(Node), Thickness, OutputMesh.get());
  for (TAdvancedOuterOffsetWedge* w : wedges) {
    LUM_ASSERT(w->Edge->node0 == Node || w->Edge->node1 == Node, kUnit);
    // A wedge touches this node with one end only, and just that end's arc belongs to the
    // boundary.
    for (TQGM_Edge* arc : w->Edge->node0 == Node ? w->StartArcEdges : w->EndArcEdges) {
      // So far the arc carries only its wedge quad; the second side is reserved for the cap or the
      // fan.
      LUM_ASSERT(QGM_GetEdgeFaceCount(arc) == 1, kUnit);
      TQGM_Face* face = arc->face0 != nullptr ? arc->face0 : arc->face1;
      // The boundary runs opposite to the existing face, so that the cap's triangles agree with
      // the wedge in orientation.
      cap.AddBoundaryEdge(arc, !QGM_IsEdgeForwardInFace(arc, face));
    }
  }
  std::uint8_t kind = kOpenLoop;
  if (cap.IsClosedLoop()) {
    kind = kCapNotPossible;
    // The loop has to be projected before it can be tested for crossings, and it is triangulated
    // only if both steps succeed.
    if (cap.Project() && cap.IsSimple()) {
      cap.Triangulate();
      kind = kCapped;
    }
  }
  // An open loop or an unusable projection leaves the wedge ends open, so they are closed with
  // fans here, before the caller adds the sphere.
  if (kind != kCapped) CloseWedgesAtNode(Node);
  return kind;
}

void TAdvancedOuterOffset::CloseWedgesAtNode(TQGM_Node* Node) {
  // All fans at this corner share one base node, the same one the side walls use.
  TQGM_Node* base = GetBaseNode(Node->tag);
  for (TQGM_NodeEdgeEntry* e = SourceMesh->GetNodeEdges(Node); e != nullptr; e = e->next) {
    if (!QGM_IsEdgeValid(e->edge)) continue;
    TAdvancedOuterOffsetWedge* w = EdgeWedges[static_cast<std::size_t>(e->edge->index)].get();
    if (w == nullptr) continue;
    LUM_ASSERT(w->Edge->node0 == Node || w->Edge->node1 == Node, kUnit);
    // The end at Node decides which arc is closed; the other end is handled when its own node is
    // visited.
    if (w->Edge->node0 == Node)
      w->CloseStartWithFan(OutputMesh.get(), base);
    else
      w->CloseEndWithFan(OutputMesh.get(), base);
  }
}
