#include "Unit_QGM_MeshBuilder.h"

#include <cmath>
#include <cstring>

#include "Unit_Assert.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_Mesh_Basic.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshBuilder";

// round(10000 x) in single precision, ties to even.
float GridKey(float X) { return std::nearbyint(X * 10000.0f); }
}  // namespace

template <typename TRecord>
TRecord* TMeshBuilderBlocks<TRecord>::Add() {
  if (_count == INT32_MAX) throw EGeneralException("mesh builder: too many records");
  if (_count == static_cast<std::int32_t>(_blocks.size()) * kBlockSize) _blocks.emplace_back(new TRecord[kBlockSize]);
  const std::int32_t Index = _count++;
  return &(*this)[Index];
}

template <typename TRecord>
TRecord* TMeshBuilderBlocks<TRecord>::Get(std::int32_t Index) const {
  if (Index < 0 || Index >= _count) throw EGeneralException("invalid array index");
  return &(*this)[Index];
}

template class TMeshBuilderBlocks<TMeshBuilderVertex>;
template class TMeshBuilderBlocks<TMeshBuilderEdge>;
template class TMeshBuilderBlocks<TMeshBuilderFace>;

std::int32_t QGM_DecodeSTLColor(std::uint16_t Word) {
  const std::int32_t C0 = (Word & 31) * 8;
  const std::int32_t C1 = ((Word >> 5) & 31) * 8;
  const std::int32_t C2 = ((Word >> 10) & 31) * 8;
  return C0 + 256 * C1 + 65536 * C2;
}

TMeshBuilder::TMeshBuilder() = default;
TMeshBuilder::~TMeshBuilder() = default;

TMeshBuilderVertex* TMeshBuilder::AddVertex() {
  TMeshBuilderVertex* V = _vertices.Add();
  *V = TMeshBuilderVertex{0.0f, 0.0f, 0.0f, _vertices.Count() - 1, -1};
  return V;
}

TMeshBuilderFace* TMeshBuilder::AddFace() {
  TMeshBuilderFace* F = _faces.Add();
  *F = TMeshBuilderFace{{nullptr, nullptr, nullptr}, {-1, -1, -1}, nullptr};
  return F;
}

void TMeshBuilder::PrefetchCorners(const TSTLFacet& Facet) const {
  float V[3][3];
  std::memcpy(V, &Facet.Vertex, sizeof(V));  // facets in files are not aligned
  for (const auto& P : V) _tree.Prefetch({GridKey(P[0]), GridKey(P[1]), GridKey(P[2])});
}

bool TMeshBuilder::AddSTLFacet(const TSTLFacet& Facet, void* UserData) {
  const std::uint16_t Word = Facet.Attribute;
  const std::int32_t Color = (Word & 0x8000u) != 0 ? _defaultColor : QGM_DecodeSTLColor(Word);
  if (Word != 0) _allDefault = false;
  float V[3][3];
  std::memcpy(V, &Facet.Vertex, sizeof(V));  // facets in files are not aligned
  for (const auto& P : V) {
    if (!std::isfinite(P[0]) || !std::isfinite(P[1]) || !std::isfinite(P[2])) {
      ++_nonFinite;
      return false;
    }
  }
  TMeshBuilderVertex* Corners[3];
  for (std::size_t k = 0; k < 3; ++k) {
    const float* P = V[k];
    const TSTLKey Key{GridKey(P[0]), GridKey(P[1]), GridKey(P[2])};
    TMeshBuilderVertex* Candidate = _vertices.Add();
    auto* Found = static_cast<TMeshBuilderVertex*>(_tree.FindOrInsert(Key, Candidate));
    if (Found != nullptr) {
      _vertices.RemoveLast();
      Corners[k] = Found;
    } else {
      *Candidate = TMeshBuilderVertex{P[0], P[1], P[2], _vertices.Count() - 1, -1};
      Corners[k] = Candidate;
    }
  }
  if (Corners[0] == Corners[1] || Corners[1] == Corners[2] || Corners[2] == Corners[0]) return false;
  TMeshBuilderFace* F = _faces.Add();
  *F = TMeshBuilderFace{{Corners[0], Corners[1], Corners[2]}, {-1, -1, -1}, UserData};
  _colors.Add(Color);
  return true;
}

void TMeshBuilder::AddSTLFacets(const TSTLFacet* Facets, std::int64_t Count, const TProgressEvent& Progress) {
  LUM_ASSERT(Facets != nullptr || Count == 0, kModule);
  AddSTLFacetsFrom([Facets](std::int64_t I) -> const TSTLFacet& { return Facets[I]; }, Count, Progress);
}

TMeshBuilderEdge* TMeshBuilder::FindOrAddEdge(TMeshBuilderVertex* A, TMeshBuilderVertex* B) {
  return &_edges[FindOrAddEdgeIndex(A, B)];
}

std::int32_t TMeshBuilder::FindOrAddEdgeIndex(TMeshBuilderVertex* A, TMeshBuilderVertex* B) {
  LUM_ASSERT(A != nullptr && B != nullptr, kModule);
  for (std::int32_t e = A->FirstEdge; e >= 0; e = _edges[e].NextEdge) {
    TMeshBuilderEdge& G = _edges[e];
    LUM_ASSERT(G.VertexA == A, kModule);
    if (G.VertexB == B) {
      ++G.UseCount;
      return e;
    }
  }
  for (std::int32_t e = B->FirstEdge; e >= 0; e = _edges[e].NextEdge) {
    TMeshBuilderEdge& G = _edges[e];
    LUM_ASSERT(G.VertexA == B, kModule);
    if (G.VertexB == A) {
      ++G.UseCount;
      return e;
    }
  }
  TMeshBuilderEdge* G = _edges.Add();
  *G = TMeshBuilderEdge{A, B, -1, 1, A->FirstEdge};
  A->FirstEdge = _edges.Count() - 1;
  return A->FirstEdge;
}

void TMeshBuilder::BuildMesh(TQGM_BasicMesh* Mesh, const TMMatrix* Matrix) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  LUM_ASSERT(Mesh->GetNodeCount() == 0 && Mesh->GetEdgeCount() == 0 && Mesh->GetFaceCount() == 0, kModule);
  TQGM_MeshInformation_ColoredNodes* Colors = nullptr;
  if (!_allDefault) {
    Colors = new TQGM_MeshInformation_ColoredNodes(0);
    Mesh->AddInformation(Colors);
  }
  const std::int32_t VertexCount = _vertices.Count();
  std::vector<TQGM_Node*> Nodes(static_cast<std::size_t>(VertexCount));
  for (std::int32_t i = 0; i < VertexCount; ++i) {
    TMeshBuilderVertex& V = _vertices[i];
    V.FirstEdge = -1;
    V.Index = i;
    TQGM_Node* N = Mesh->AddNode();
    float X = V.x, Y = V.y, Z = V.z;
    if (Matrix != nullptr) Matrix->TransformPoint(X, Y, Z);
    N->x = X;
    N->y = Y;
    N->z = Z;
    N->tag = i;
    Nodes[static_cast<std::size_t>(i)] = N;
  }
  _edges.Clear();
  const std::int32_t FaceCount = _faces.Count();
  for (std::int32_t e = 0; e < FaceCount; ++e) {
    TMeshBuilderFace& F = _faces[e];
    LUM_ASSERT(F.Vertex[0] != nullptr && F.Vertex[1] != nullptr && F.Vertex[2] != nullptr, kModule);
    for (std::int32_t k = 0; k < 3; ++k) F.Edge[k] = FindOrAddEdgeIndex(F.Vertex[k], F.Vertex[(k + 1) % 3]);
  }
  for (std::int32_t e = 0; e < FaceCount; ++e) {
    TMeshBuilderFace& F = _faces[e];
    TQGM_Edge* MeshEdges[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      TMeshBuilderEdge& G = _edges[F.Edge[k]];
      if (G.MeshEdge >= 0) {
        MeshEdges[k] = Mesh->GetEdge(G.MeshEdge);
        continue;
      }
      TQGM_Edge* E = Mesh->AllocEdge();
      E->node0 = Nodes[static_cast<std::size_t>(G.VertexA->Index)];
      E->node1 = Nodes[static_cast<std::size_t>(G.VertexB->Index)];
      if (G.UseCount <= 2) G.MeshEdge = E->index;
      MeshEdges[k] = E;
    }
    LUM_ASSERT(MeshEdges[0] != MeshEdges[1] && MeshEdges[1] != MeshEdges[2] && MeshEdges[2] != MeshEdges[0], kModule);
    TQGM_Face* Face = Mesh->AddFace(MeshEdges[0], MeshEdges[1], MeshEdges[2]);
    if (Colors != nullptr && e < _colors.Count()) {
      const auto C = static_cast<std::uint32_t>(_colors.GetItem(e));
      Colors->SetColors(Face->index, C, C, C);
    }
  }
}
