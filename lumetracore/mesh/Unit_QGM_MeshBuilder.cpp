/*
 * Merges triangle corners into shared vertices while facets arrive, then converts the result into
 * linked nodes, edges and faces. AddSTLFacet turns each corner into a key, looks it up in the tree
 * and appends a vertex when the key is new; faces point straight at those vertices, which is why
 * the block storage must not move records. BuildMesh runs once the content is complete: it copies
 * vertices to nodes, groups face sides by vertex pair, and creates mesh edges on first use while
 * adding faces in order. Merge mode, finite scale and default colour affect facets as they are
 * added, so they are set beforehand.
 */
#include "Unit_QGM_MeshBuilder.h"

#include <algorithm>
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

// Growing the block list moves the block pointers but not the records, so addresses handed out
// earlier stay valid. A returned record holds indeterminate or stale values, because blocks are
// not initialised and RemoveLast and Clear just lower the count; the caller must assign every
// field.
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

// The member templates are defined in this source file, so each record type used elsewhere needs
// its instantiation here to link.
template class TMeshBuilderBlocks<TMeshBuilderVertex>;
template class TMeshBuilderBlocks<TMeshBuilderFace>;

// Bit 15 is ignored. Each 5-bit channel is scaled by 8, so the largest is 248: word 0x0421 has 1
// in every channel and gives 8 + 2048 + 524288 = 526344.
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
  *V = TMeshBuilderVertex{0.0f, 0.0f, 0.0f, _vertices.Count() - 1};
  return V;
}

TMeshBuilderFace* TMeshBuilder::AddFace() {
  TMeshBuilderFace* F = _faces.Add();
  *F = TMeshBuilderFace{{nullptr, nullptr, nullptr}, nullptr};
  return F;
}

TSTLKey TMeshBuilder::KeyOf(const float* P) const {
  if (_exactMerge) return TSTLKey{P[0], P[1], P[2]};
  // Rounding makes cells, not a distance test: 0.00006 and 0.00014 both get key 1 and merge, while
  // 0.00004 and 0.00006 get keys 0 and 1 and stay apart.
  return TSTLKey{GridKey(P[0]), GridKey(P[1]), GridKey(P[2])};
}

void TMeshBuilder::PrefetchCorners(const TSTLFacet& Facet) const {
  float V[3][3];
  std::memcpy(V, &Facet.Vertex, sizeof(V));  // facets in files are not aligned
  for (const auto& P : V) _tree.Prefetch(KeyOf(P));
}

bool TMeshBuilder::AddSTLFacet(const TSTLFacet& Facet, void* UserData) {
  const std::uint16_t Word = Facet.Attribute;
  const std::int32_t Color = (Word & 0x8000u) != 0 ? _defaultColor : QGM_DecodeSTLColor(Word);
  if (Word != 0) _allDefault = false;
  float V[3][3];
  std::memcpy(V, &Facet.Vertex, sizeof(V));  // facets in files are not aligned
  for (const auto& P : V) {
    // The scaled value is tested, so a finite coordinate of 1e10 with a scale of 1e30 is dropped
    // as well. NaN and infinity remain non-finite under any scale.
    if (!std::isfinite(P[0] * _finiteScale) || !std::isfinite(P[1] * _finiteScale) ||
        !std::isfinite(P[2] * _finiteScale)) {
      ++_nonFinite;
      return false;
    }
  }
  // Equal keys are one vertex: a facet that collapses is dropped before
  // its corners add vertices no face would use.
  TSTLKey Keys[3];
  for (std::size_t k = 0; k < 3; ++k) Keys[k] = KeyOf(V[k]);
  const auto SameKey = [&Keys](std::size_t a, std::size_t b) {
    return Keys[a].x == Keys[b].x && Keys[a].y == Keys[b].y && Keys[a].z == Keys[b].z;
  };
  if (SameKey(0, 1) || SameKey(1, 2) || SameKey(2, 0)) return false;
  TMeshBuilderVertex* Corners[3];
  for (std::size_t k = 0; k < 3; ++k) {
    const float* P = V[k];
    const TSTLKey& Key = Keys[k];
    // The tree stores the record's address, so the vertex must exist before the lookup. A null
    // result means the candidate was inserted and is filled in below; otherwise the key already
    // has a vertex and the candidate is taken back.
    TMeshBuilderVertex* Candidate = _vertices.Add();
    auto* Found = static_cast<TMeshBuilderVertex*>(_tree.FindOrInsert(Key, Candidate));
    if (Found != nullptr) {
      _vertices.RemoveLast();
      Corners[k] = Found;
    } else {
      *Candidate = TMeshBuilderVertex{P[0], P[1], P[2], _vertices.Count() - 1};
      Corners[k] = Candidate;
    }
  }
  if (Corners[0] == Corners[1] || Corners[1] == Corners[2] || Corners[2] == Corners[0]) return false;
  TMeshBuilderFace* F = _faces.Add();
  *F = TMeshBuilderFace{{Corners[0], Corners[1], Corners[2]}, UserData};
  // Entry e belongs to face e as long as facet faces come first: AddFace appends no colour, which
  // is also why BuildMesh checks the list's length.
  _colors.Add(Color);
  return true;
}

void TMeshBuilder::AddSTLFacets(const TSTLFacet* Facets, std::int64_t Count, const TProgressEvent& Progress) {
  LUM_ASSERT(Facets != nullptr || Count == 0, kModule);
  AddSTLFacetsFrom([Facets](std::int64_t I) -> const TSTLFacet& { return Facets[I]; }, Count, Progress);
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
    // Ends reads Index to number the side's endpoints, and callers can write to vertex records, so
    // it is set afresh here.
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
  // Face side h = 3 e + k runs from corner k to corner k + 1 of face e.
  const std::int32_t FaceCount = _faces.Count();
  const std::int64_t Sides = 3 * static_cast<std::int64_t>(FaceCount);
  // Side numbers are kept in 32 bits below, which limits a build to 1431655764 faces.
  if (Sides >= static_cast<std::int64_t>(UINT32_MAX)) throw EGeneralException("mesh builder: too many records");
  auto Ends = [this](std::int64_t H, std::uint32_t& From, std::uint32_t& To) {
    const TMeshBuilderFace& F = _faces[static_cast<std::int32_t>(H / 3)];
    const auto K = static_cast<std::size_t>(H % 3);
    LUM_ASSERT(F.Vertex[K] != nullptr && F.Vertex[(K + 1) % 3] != nullptr, kModule);
    From = static_cast<std::uint32_t>(F.Vertex[K]->Index);
    To = static_cast<std::uint32_t>(F.Vertex[(K + 1) % 3]->Index);
  };
  // Buckets by the smaller vertex of each side, sides in face order.
  std::vector<std::uint32_t> Start(static_cast<std::size_t>(VertexCount) + 1, 0);
  for (std::int64_t h = 0; h < Sides; ++h) {
    std::uint32_t From, To;
    Ends(h, From, To);
    LUM_ASSERT(From != To, kModule);
    // Counting one slot higher makes the running sum yield bucket starts. Faces (0,1,2) and
    // (2,1,3) have smaller ends 0,1,0,1,1,2, so Start becomes 0,2,5,6,6 and vertex 1 owns entries
    // 2 to 4.
    ++Start[std::min(From, To) + 1];
  }
  for (std::size_t v = 0; v < static_cast<std::size_t>(VertexCount); ++v) Start[v + 1] += Start[v];
  // Every entry of these two is written before it is read.
  std::unique_ptr<std::uint64_t[]> Bucketed(new std::uint64_t[static_cast<std::size_t>(Sides)]);
  {
    // Filling advances a copy, because Start is still needed as the bucket bounds when sorting.
    std::vector<std::uint32_t> Fill(Start.begin(), Start.end() - 1);
    for (std::int64_t h = 0; h < Sides; ++h) {
      std::uint32_t From, To;
      Ends(h, From, To);
      // With the larger vertex in the high half and the side number in the low half, sorting a
      // bucket puts equal pairs together with the lowest side first. That side becomes the leader.
      Bucketed[Fill[std::min(From, To)]++] =
          (static_cast<std::uint64_t>(std::max(From, To)) << 32) | static_cast<std::uint64_t>(h);
    }
  }
  // Sides on one vertex pair form a group led by its first side; the
  // leader's slot in Edge holds -1 (no mesh edge yet, at most two sides),
  // -2 (three or more sides: one edge per side) and then the mesh edge.
  std::unique_ptr<std::uint32_t[]> Leader(new std::uint32_t[static_cast<std::size_t>(Sides)]);
  std::vector<std::int32_t> Edge(static_cast<std::size_t>(Sides), -1);
  for (std::size_t v = 0; v < static_cast<std::size_t>(VertexCount); ++v) {
    std::uint64_t* const First = Bucketed.get() + Start[v];
    std::uint64_t* const Last = Bucketed.get() + Start[v + 1];
    std::sort(First, Last);
    for (auto Run = First; Run != Last;) {
      auto End = Run;
      while (End != Last && (*End >> 32) == (*Run >> 32)) ++End;
      const auto Lead = static_cast<std::uint32_t>(*Run);
      for (auto It = Run; It != End; ++It) Leader[static_cast<std::uint32_t>(*It)] = Lead;
      if (End - Run > 2) Edge[Lead] = -2;
      Run = End;
    }
  }
  Bucketed.reset();
  // Swapping with an empty vector releases the memory, which clear would keep, before the mesh
  // records grow.
  std::vector<std::uint32_t>().swap(Start);
  for (std::int32_t e = 0; e < FaceCount; ++e) {
    TQGM_Edge* MeshEdges[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      const std::uint32_t Lead = Leader[3 * static_cast<std::size_t>(e) + static_cast<std::size_t>(k)];
      std::int32_t& Known = Edge[Lead];
      if (Known >= 0) {
        MeshEdges[k] = Mesh->GetEdge(Known);
        continue;
      }
      std::uint32_t From, To;
      Ends(Lead, From, To);
      TQGM_Edge* E = Mesh->AllocEdge();
      E->node0 = Nodes[From];
      E->node1 = Nodes[To];
      // A slot of -2 is left alone, so every further side of that group gets an edge of its own
      // instead of finding this one.
      if (Known == -1) Known = E->index;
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
