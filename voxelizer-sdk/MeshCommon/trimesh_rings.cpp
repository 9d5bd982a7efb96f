// Vertex rings of the triangle mesh: construction, in-place edits and the
// queries built on them.
//
// Each vertex owns a block of slots in ringVertices and ringFaces. A list
// ends at a marker (RING_FREE or RING_DELETED); a negative value -k
// continues the list at the block of vertex k.
#include <algorithm>
#include <cmath>

#include "trimesh.h"

namespace {

// One comparison covers both markers because they lie above the range of real entries. Vertex and
// face numbers must therefore stay below RING_DELETED, or they would end a list early.
inline bool IsMarker(int32_t v) { return v >= RING_DELETED; }

}  // namespace

// Each face edge is stored once, at its start corner: face 5 = (2, 7, 9) puts 7 in the list of 2,
// 9 in that of 7 and 2 in that of 9, each with face 5. Every corner of such a face thus knows the
// face, but a border vertex may lack the neighbour whose edge runs towards it.
void TriMesh::BuildTopology(int p) {
  if (p < 0) p = 0;
  std::vector<int32_t> next = PrepareRings(p, 7);
  const int nv = vertexCount;
  const int nf = static_cast<int>(faces.size() / 3);
  auto put = [&](int v, int w, int face) {
    if (v < 0 || v >= nv) return;
    // Both arrays share ringStart, so after a build the same slot names a neighbour and the face
    // that brought it. Later edits filter and append to the arrays separately, so don't rely on
    // this pairing afterwards.
    ringVertices[next[v]] = w;
    ringFaces[next[v]] = face;
    ++next[v];
  };
  for (int i = 0; i < nf; ++i) {
    int c0 = faces[3 * i], c1 = faces[3 * i + 1], c2 = faces[3 * i + 2];
    // An edge whose ends coincide is dropped, so a face with three equal corners leaves no entry
    // at all.
    if (c0 != c1) put(c0, c1, i);
    if (c1 != c2) put(c1, c2, i);
    if (c0 != c2) put(c2, c0, i);
  }
  topologyStale = 0;
}

namespace {

// Walks the list of vertex v; calls f(value) for each entry.
template <typename F>
void WalkRing(const std::vector<int32_t>& ring, const std::vector<int32_t>& ringStart, int v, F f) {
  if (ring.empty() || v < 0 || v + 1 >= static_cast<int>(ringStart.size())) return;
  std::size_t pos = ringStart[v];
  // Bounds the number of steps, so that links forming a loop cannot keep the walk running for
  // ever.
  std::size_t guard = ring.size() + 1;
  while (pos < ring.size() && guard-- > 0) {
    int32_t val = ring[pos];
    if (IsMarker(val)) return;
    if (val < 0) {
      int k = -val;
      if (k + 1 >= static_cast<int>(ringStart.size())) return;
      pos = ringStart[k];
      continue;
    }
    f(val);
    ++pos;
  }
}

// Filters the list of vertex v in place, block by block: keep(value)
// decides; kept values may be rewritten through the reference.
template <typename Keep>
bool FilterRing(std::vector<int32_t>& ring, const std::vector<int32_t>& ringStart, int v, Keep keep) {
  if (ring.empty() || v < 0 || v + 1 >= static_cast<int>(ringStart.size())) return false;
  bool removed = false;
  int block = v;
  int read = ringStart[block], write = read;
  std::size_t guard = ring.size() + 1;
  while (guard-- > 0) {
    const int end = ringStart[block + 1];
    // Unlike WalkRing, the filter stops at the block's end even without a marker, so it never
    // edits the neighbour's slots.
    if (read >= end || read >= static_cast<int>(ring.size())) {
      for (int s = write; s < std::min(read, end); ++s) ring[s] = RING_FREE;
      break;
    }
    int32_t val = ring[read];
    if (IsMarker(val)) {
      // The marker itself is left as it was, which lets a RING_DELETED at the end survive the
      // filtering.
      for (int s = write; s < read; ++s) ring[s] = RING_FREE;
      break;
    }
    if (val < 0) {
      int k = -val;
      ring[write] = val;
      for (int s = write + 1; s < read; ++s) ring[s] = RING_FREE;
      if (k + 1 >= static_cast<int>(ringStart.size())) break;
      block = k;
      read = write = ringStart[block];
      continue;
    }
    // keep may change the value in its slot before the copy, so a renamed entry moves down with
    // its new value.
    if (keep(ring[read])) {
      ring[write++] = ring[read];
    } else {
      removed = true;
    }
    ++read;
  }
  return removed;
}

// Position of the marker that ends v's list, with the block it lies in.
bool RingEnd(const std::vector<int32_t>& ring, const std::vector<int32_t>& ringStart, int v, int& pos, int& block) {
  if (ring.empty() || v < 0 || v + 1 >= static_cast<int>(ringStart.size())) return false;
  block = v;
  pos = ringStart[v];
  std::size_t guard = ring.size() + 1;
  while (pos < static_cast<int>(ring.size()) && guard-- > 0) {
    int32_t val = ring[pos];
    if (IsMarker(val)) return true;
    if (val < 0) {
      block = -val;
      if (block + 1 >= static_cast<int>(ringStart.size())) return false;
      pos = ringStart[block];
      continue;
    }
    ++pos;
    if (pos >= ringStart[block + 1]) return false;
  }
  return false;
}

// Writes over the end marker and lets the next slot take its role. In a block of slots 12 to 15
// with the end at 14, the value goes to 14 and 15 ends the list; one more append finds no slot
// behind 15, so the value is not stored and stale is set, which asks for a rebuild.
void AppendToRing(std::vector<int32_t>& ring, const std::vector<int32_t>& ringStart, int v, int value,
                  uint8_t& stale) {
  int pos, block;
  if (!RingEnd(ring, ringStart, v, pos, block)) {
    stale = 1;
    return;
  }
  // Room only when the slot after the end still belongs to the same block
  // and is free as well, so that no list runs into its neighbour's block.
  if (pos + 1 < ringStart[block + 1] && IsMarker(ring[pos + 1]) && ring[pos] == RING_FREE) {
    ring[pos] = value;
  } else {
    stale = 1;
  }
}

}  // namespace

int TriMesh::RingFaceList(int v, std::vector<int32_t>& out) const {
  out.clear();
  WalkRing(ringFaces, ringStart, v, [&](int32_t f) { out.push_back(f); });
  return static_cast<int>(out.size());
}

// Drops every occurrence of w from v's list and leaves w's own list alone. The owner of the list
// comes first here, but second in RemoveRingFace.
bool TriMesh::RemoveRingVertex(int v, int w) {
  return FilterRing(ringVertices, ringStart, v, [w](int32_t& x) { return x != w; });
}

bool TriMesh::RemoveRingFace(int face, int v) {
  return FilterRing(ringFaces, ringStart, v, [face](int32_t& x) { return x != face; });
}

// The corners lead to the three lists to clean, so they are read before DeleteFace is called. Only
// face lists change: the corners remain neighbours in ringVertices.
void TriMesh::DetachFace(int face) {
  const int32_t* c = GetFace(face);
  int a = c[0], b = c[1], d = c[2];
  RemoveRingFace(face, a);
  RemoveRingFace(face, b);
  RemoveRingFace(face, d);
  DeleteFace(face);
}

void TriMesh::AppendRingVertex(int v, int w) { AppendToRing(ringVertices, ringStart, v, w, topologyStale); }

void TriMesh::AppendRingFace(int v, int face) { AppendToRing(ringFaces, ringStart, v, face, topologyStale); }

// Looks in both lists because an edge is stored at its start corner only; on a border, just one of
// the two vertices names the other. A deleted vertex has no neighbours here, even if entries for
// it remain.
bool TriMesh::AreNeighbors(int a, int b) const {
  if (IsVertexDeleted(a) || IsVertexDeleted(b)) return false;
  bool found = false;
  WalkRing(ringVertices, ringStart, a, [&](int32_t x) { found = found || x == b; });
  if (found) return true;
  WalkRing(ringVertices, ringStart, b, [&](int32_t x) { found = found || x == a; });
  return found;
}

// Joins the list of gone to that of keep without copying. With keep 3 listing 5, 8 and gone 4
// listing 8, 9, vertex 8 is dropped from the list of 4 as 3 already has it, 9 has its entry 4
// renamed to 3, and a link then makes the list of 3 read 5, 8, 9.
void TriMesh::MergeRings(int keep, int gone) {
  // The two vertices forget each other first; otherwise the merged vertex would end up listing
  // itself.
  RemoveRingVertex(keep, gone);
  RemoveRingVertex(gone, keep);
  FilterRing(ringVertices, ringStart, gone, [&](int32_t& a) {
    // A shared neighbour loses its entry for gone instead of having it renamed, since renaming
    // could leave keep in its list twice.
    if (AreNeighbors(a, keep)) {
      RemoveRingVertex(a, gone);
      return false;
    }
    FilterRing(ringVertices, ringStart, a, [&](int32_t& x) {
      if (x == gone) x = keep;
      return true;
    });
    return true;
  });
  int pos, block;
  // Vertex 0 cannot be linked to, as -0 is 0 and would read as an entry. An end that is
  // RING_DELETED is not overwritten either, because that would erase the mark of a deleted vertex.
  // Both cases leave the merge to a rebuild.
  if (gone > 0 && RingEnd(ringVertices, ringStart, keep, pos, block) && ringVertices[pos] == RING_FREE) {
    ringVertices[pos] = -gone;
  } else {
    topologyStale = 1;
  }
}

void TriMesh::ReplaceRingVertex(int v, int from, int to) {
  FilterRing(ringVertices, ringStart, v, [&](int32_t& x) {
    if (x == from) x = to;
    return true;
  });
}

// The face counterpart of the last step of MergeRings. Nothing is filtered here, so a face still
// present in both lists would be met twice in the joined one; detach such faces first.
void TriMesh::LinkFaceList(int keep, int gone) {
  int pos, block;
  if (gone > 0 && RingEnd(ringFaces, ringStart, keep, pos, block) && ringFaces[pos] == RING_FREE) {
    ringFaces[pos] = -gone;
  } else {
    topologyStale = 1;
  }
}

namespace {

// The entries of v's list and the blocks it runs through, in order.
void GatherChain(const std::vector<int32_t>& ring, const std::vector<int32_t>& ringStart, int v,
                 std::vector<int32_t>& entries, std::vector<int>& blocks) {
  entries.clear();
  blocks.assign(1, v);
  std::size_t pos = ringStart[v];
  std::size_t guard = ring.size() + 1;
  while (pos < ring.size() && guard-- > 0) {
    int32_t val = ring[pos];
    if (IsMarker(val)) break;
    if (val < 0) {
      int k = -val;
      if (k + 1 >= static_cast<int>(ringStart.size())) break;
      blocks.push_back(k);
      pos = ringStart[k];
      continue;
    }
    entries.push_back(val);
    ++pos;
  }
}

// Writes entries back through the blocks, each block full before a link
// in its last usable slot leads on; a deleted block keeps its mark, which
// also ends the list. False when the blocks cannot hold every entry.
bool WriteChain(std::vector<int32_t>& ring, const std::vector<int32_t>& ringStart,
                const std::vector<int32_t>& entries, const std::vector<int>& blocks) {
  std::size_t e = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const int s = ringStart[blocks[b]];
    int end = ringStart[blocks[b] + 1];
    const bool marked = ring[end - 1] == RING_DELETED;
    // The mark occupies the last slot and doubles as the end of the list, so a marked block needs
    // no free slot for a marker: 4 slots with a mark hold 3 entries, just as 4 slots without one
    // do.
    if (marked) --end;
    const bool last = b + 1 == blocks.size();
    const std::size_t left = entries.size() - e;
    const std::size_t room = static_cast<std::size_t>(end - s);
    int w = s;
    if (last || left + (marked ? 0 : 1) <= room) {
      while (e < entries.size() && w < end - (marked ? 0 : 1)) ring[w++] = entries[e++];
      for (int x = w; x < end; ++x) ring[x] = RING_FREE;
      return e == entries.size();
    }
    while (w < end - 1) ring[w++] = entries[e++];
    ring[w] = -blocks[b + 1];
  }
  return e == entries.size();
}

}  // namespace

// ring must be ringVertices or ringFaces, as both are laid out by ringStart. Moves entries forward
// across blocks, which FilterRing never does, and so gathers the free slots at the end of the
// chain where AppendToRing can use them. On failure, entries that did not fit are lost until the
// next build.
bool TriMesh::CompactRing(int v, std::vector<int32_t>& ring) {
  if (ring.empty() || v < 0 || v + 1 >= static_cast<int>(ringStart.size())) return true;
  std::vector<int32_t> entries;
  std::vector<int> blocks;
  GatherChain(ring, ringStart, v, entries, blocks);
  if (WriteChain(ring, ringStart, entries, blocks)) return true;
  topologyStale = 1;
  return false;
}

// The mark lives in the last slot of v's block in ringVertices. After MergeRings that block may be
// part of another vertex's list, so listOwner names the vertex whose list runs through it. Call
// once per vertex: each marking raises deletedVertexCount.
void TriMesh::MarkVertexDeleted(int v, int listOwner) {
  if (ringVertices.empty() || v < 0 || v + 1 >= static_cast<int>(ringStart.size())) return;
  const int lastSlot = ringStart[v + 1] - 1;
  if (IsMarker(ringVertices[lastSlot]) || listOwner < 0 || listOwner + 1 >= static_cast<int>(ringStart.size())) {
    ringVertices[lastSlot] = RING_DELETED;
    ++deletedVertexCount;
    return;
  }
  // The slot holds part of a list (a link, when v's block was chained on):
  // take the list out, mark, and write it back around the mark.
  std::vector<int32_t> entries;
  std::vector<int> blocks;
  // Gathering has to come before the mark is set: if the last slot holds a link, marking first
  // would cut off all blocks behind it.
  GatherChain(ringVertices, ringStart, listOwner, entries, blocks);
  ringVertices[lastSlot] = RING_DELETED;
  ++deletedVertexCount;
  if (!WriteChain(ringVertices, ringStart, entries, blocks)) topologyStale = 1;
}

void TriMesh::CompactAllRings() {
  for (int v = 0; v + 1 < static_cast<int>(ringStart.size()); ++v) {
    // The block of a deleted vertex may lie in the middle of a live vertex's chain. Compacting it
    // from its own start would rewrite part of that list; the owner's pass takes care of it.
    if (IsVertexDeleted(v)) continue;
    CompactRing(v, ringVertices);
    CompactRing(v, ringFaces);
  }
}

// Reports v's own list only. In a lone triangle (0, 1, 2), vertex 0 yields 1 but not 2, because
// the edge between 2 and 0 is stored at 2.
int TriMesh::RingNeighbors(int v, std::vector<int32_t>& out) const {
  out.clear();
  WalkRing(ringVertices, ringStart, v, [&](int32_t w) {
    if (!IsVertexDeleted(w)) out.push_back(w);
  });
  return static_cast<int>(out.size());
}

int TriMesh::FacesAroundEdge(int v, int w, std::vector<int32_t>& out) const {
  out.clear();
  const int nf = static_cast<int>(faces.size() / 3);
  WalkRing(ringFaces, ringStart, v, [&](int32_t f) {
    // Entries beyond the current face array are skipped, so a list older than the faces does not
    // cause a read past their end.
    if (f >= nf) return;
    const int32_t* c = GetFace(f);
    if (c[0] == w || c[1] == w || c[2] == w) out.push_back(f);
  });
  return static_cast<int>(out.size());
}

// Returns the dot product of the face normals, which is the cosine of the bend for unit normals.
// Without exactly two faces the value means something else: the smallest product over all pairs
// for three or more, and 0.0 for fewer than two. Check the size of list before reading it as an
// angle.
double TriMesh::EdgeDihedral(int v, int w, std::vector<int32_t>& list) const {
  FacesAroundEdge(v, w, list);
  auto normal = [&](int f) { return static_cast<std::size_t>(f) < faceNormals.size() ? faceNormals[f] : MPoint(); };
  if (list.size() == 2) {
    double d = normal(list[0]).Dot(normal(list[1]));
    auto follows = [&](int f) {
      const int32_t* c = GetFace(f);
      for (int k = 0; k < 3; ++k)
        if (c[k] == v) return c[(k + 1) % 3] == w;
      return false;
    };
    auto precedes = [&](int f) {
      const int32_t* c = GetFace(f);
      for (int k = 0; k < 3; ++k)
        if (c[k] == v) return c[(k + 2) % 3] == w;
      return false;
    };
    // Consistently wound neighbours run along their shared edge in opposite directions. Faces (0,
    // 1, 2) and (0, 1, 3) both run from 0 to 1, so one normal points the wrong way and the sign is
    // turned: a flat pair gives -1 and is returned as 1.
    bool same = (follows(list[0]) && follows(list[1])) || (precedes(list[0]) && precedes(list[1]));
    return same ? -d : d;
  }
  if (list.size() >= 3) {
    double best = 1.0;
    for (std::size_t i = 0; i < list.size(); ++i)
      for (std::size_t j = i + 1; j < list.size(); ++j) best = std::min(best, normal(list[i]).Dot(normal(list[j])));
    return best;
  }
  return 0.0;
}

// Matches only when b runs along the shared edge against a. For a = (0, 1, 2) and b = (0, 2, 3),
// quad becomes 0, 1, 2, 3: the outline of the pair in order, with the shared edge between its
// first and third entries. quad is untouched on failure.
bool TriMesh::FindEdgeNeighbor(int a, int b, std::array<int32_t, 4>& quad) const {
  const int32_t* fa = GetFace(a);
  const int32_t* fb = GetFace(b);
  for (int r = 0; r < 3; ++r) {
    // Rotation r of face a: (d, e, f) with the shared edge f -> d.
    int d = fa[r], e = fa[(r + 1) % 3], f = fa[(r + 2) % 3];
    for (int k = 0; k < 3; ++k) {
      if (fb[k] == d && fb[(k + 1) % 3] == f) {
        quad = {d, e, f, fb[(k + 2) % 3]};
        return true;
      }
    }
  }
  return false;
}

// Looks across the edge opposite the given corner, whatever the winding of the other face. Where
// several faces share the edge, the first in the list wins; -1 means a border.
int TriMesh::EdgeNeighborFace(int face, int corner) const {
  const int32_t* c = GetFace(face);
  int first = c[(corner + 2) % 3];
  int second = c[(corner + 1) % 3];
  const int nf = static_cast<int>(faces.size() / 3);
  int result = -1;
  WalkRing(ringFaces, ringStart, first, [&](int32_t g) {
    if (result >= 0 || g == face || g >= nf) return;
    const int32_t* d = GetFace(g);
    bool hasFirst = d[0] == first || d[1] == first || d[2] == first;
    bool hasSecond = d[0] == second || d[1] == second || d[2] == second;
    if (hasFirst && hasSecond) result = g;
  });
  return result;
}

// angle is taken in the neighbour, at its corner facing the shared edge. It is 0.0 when there is
// no neighbour, so test the returned face first.
int TriMesh::EdgeNeighborFace(int face, int corner, double& angle) const {
  int g = EdgeNeighborFace(face, corner);
  angle = 0.0;
  if (g < 0) return g;
  const int32_t* c = GetFace(face);
  int first = c[(corner + 2) % 3], second = c[(corner + 1) % 3];
  const int32_t* d = GetFace(g);
  for (int k = 0; k < 3; ++k)
    if (d[k] != first && d[k] != second) {
      angle = CornerAngle(g, k);
      break;
    }
  return g;
}

double TriMesh::CornerAngle(int face, int corner) const {
  MPoint e;
  EdgeLengthsSquared(face, e);
  const double len[3] = {e.x, e.y, e.z};  // opposite corner 0, 1, 2
  double o = len[corner], a = len[(corner + 1) % 3], b = len[(corner + 2) % 3];
  // The law of cosines on squared lengths. A 3-4-5 triangle gives 9, 16 and 25; at the corner
  // facing 25 the numerator is 9 + 16 - 25 = 0, hence 90 degrees. An adjacent side of zero length
  // would divide by zero and takes the fixed result below.
  if (a * b > 0.0) return AcosDegrees((a + b - o) / (2.0 * std::sqrt(a * b)));
  return 180.0;
}

void TriMesh::CornerAngles(int face, MPoint& out) const {
  out = MPoint(CornerAngle(face, 0), CornerAngle(face, 1), CornerAngle(face, 2));
}

// On return, the edge numbers of vertex v are edgeNumbers[edgeStart[v]] up to but excluding
// edgeNumbers[edgeStart[v + 1]], and each edge appears once, with the smaller vertex first.
void TriMesh::EdgeList(std::vector<std::pair<int32_t, int32_t>>& edges, std::vector<int32_t>& edgeStart,
                       std::vector<int32_t>& edgeNumbers) {
  // Rebuilds from the faces, so ring edits made in place are replaced.
  BuildTopology(ringPadding);
  const int nv = vertexCount;
  edges.clear();
  // Incident edges of a vertex: at most its outgoing plus incoming ring entries.
  std::vector<int32_t> degree(static_cast<std::size_t>(nv), 0);
  for (int v = 0; v < nv; ++v)
    WalkRing(ringVertices, ringStart, v, [&](int32_t w) {
      // Only an upper bound: an edge between two consistently wound faces is stored at both ends
      // and counts twice for each, though it gets one number. The surplus is trimmed at the end.
      ++degree[v];
      if (w < nv) ++degree[w];
    });
  edgeStart.assign(static_cast<std::size_t>(nv) + 1, 0);
  for (int v = 0; v < nv; ++v) edgeStart[v + 1] = edgeStart[v] + degree[v];
  std::vector<int32_t> fill(edgeStart.begin(), edgeStart.end() - 1);
  edgeNumbers.assign(static_cast<std::size_t>(edgeStart[nv]), RING_FREE);
  for (int v = 0; v < nv; ++v) {
    WalkRing(ringVertices, ringStart, v, [&](int32_t w) {
      if (w >= nv || w == v) return;
      // Searching v's numbers is enough to spot a repeat, because a new edge is entered at both of
      // its ends straight away.
      for (int s = edgeStart[v]; s < fill[v]; ++s) {
        const auto& e = edges[edgeNumbers[s]];
        if (e.first == w || e.second == w) return;
      }
      int number = static_cast<int>(edges.size());
      edges.emplace_back(std::min(v, static_cast<int>(w)), std::max(v, static_cast<int>(w)));
      edgeNumbers[fill[v]++] = number;
      edgeNumbers[fill[w]++] = number;
    });
  }
  // Trim each vertex's list: compact into a dense layout.
  std::vector<int32_t> dense;
  dense.reserve(edges.size() * 2);
  std::vector<int32_t> denseStart(static_cast<std::size_t>(nv) + 1, 0);
  for (int v = 0; v < nv; ++v) {
    for (int s = edgeStart[v]; s < fill[v]; ++s) dense.push_back(edgeNumbers[s]);
    denseStart[v + 1] = static_cast<int32_t>(dense.size());
  }
  edgeNumbers.swap(dense);
  edgeStart.swap(denseStart);
}

// Bit 8 selects border edges and bit 16 edges with three or more faces. For two faces at 30
// degrees, c is about 0.866: a bend of 60 degrees (cosine 0.5) passes when bit 4 is clear, flags
// equal to 4 keeps only bends above 150 degrees, and bit 4 with other bits takes both ranges.
void TriMesh::FeatureEdges(std::vector<std::pair<int32_t, int32_t>>& edges, double angleDegrees, int flags) {
  std::vector<int32_t> edgeStart, edgeNumbers;
  EdgeList(edges, edgeStart, edgeNumbers);
  // Must precede the loop, since EdgeDihedral reads the stored normals.
  ComputeFaceNormals();
  const double c = std::cos(angleDegrees * 3.1415926 / 180.0);
  std::vector<int32_t> around;
  std::size_t out = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    auto e = edges[i];
    double cosine = EdgeDihedral(e.first, e.second, around);
    bool selected;
    if (around.size() == 1) {
      selected = (flags & 8) != 0;
    } else if (around.size() >= 3) {
      selected = (flags & 16) != 0;
    } else if (!(cosine < c)) {
      selected = false;
    } else if (flags == 4) {
      selected = cosine < -c;
    } else if (!(flags & 4)) {
      selected = cosine > -c;
    } else {
      selected = true;
    }
    // out never passes i, so the kept edges can be packed into the array being read.
    if (selected) edges[out++] = e;
  }
  edges.resize(out);
}

// Appends three numbers per hit: the far vertex, the face at v and the face across its edge
// opposite v. For v = 0 and face (0, 1, 2), the neighbour (2, 1, 3) gives far vertex 3. Faces with
// a border there add nothing.
void TriMesh::OppositeFaces(int v, std::vector<int32_t>& out) const {
  out.clear();
  const int nf = static_cast<int>(faces.size() / 3);
  std::vector<int32_t> around;
  RingFaceList(v, around);
  for (int32_t a : around) {
    if (a >= nf) continue;
    const int32_t* fa = GetFace(a);
    int k = fa[0] == v ? 0 : fa[1] == v ? 1 : fa[2] == v ? 2 : -1;
    if (k < 0) continue;
    int b = fa[(k + 1) % 3];
    int found = -1, far = -1;
    WalkRing(ringFaces, ringStart, b, [&](int32_t cface) {
      if (found >= 0 || cface == a || cface >= nf) return;
      const int32_t* fc = GetFace(cface);
      int shared = 0;
      for (int i = 0; i < 3; ++i)
        if (fc[i] == fa[0] || fc[i] == fa[1] || fc[i] == fa[2]) ++shared;
      if (shared < 2) return;
      int kb = fc[0] == b ? 0 : fc[1] == b ? 1 : fc[2] == b ? 2 : -1;
      // The neighbour across the edge from v to b also shares two corners, but with consistent
      // winding it runs from b back to v, as (1, 0, 4) does for b = 1. This test rejects it.
      if (kb < 0 || fc[(kb + 1) % 3] == v) return;
      found = cface;
      far = fc[(kb + 1) % 3];
    });
    if (found >= 0) {
      out.push_back(far);
      out.push_back(a);
      out.push_back(found);
    }
  }
}

// Replaces one corner at a time by the centroid m, giving (m, c1, c2), (c0, m, c2) and (c0, c1,
// m), all wound like the original. The part numbered keepSlot, from 0 to 2, reuses the old face
// number; out[i] is the part that lost corner i.
void TriMesh::SplitFace(int face, int out[3], int keepSlot) {
  MPoint centre;
  FaceCentroid(face, centre);
  const int before = locator->PointCount();
  const int m = locator->InsertPoint(centre.x, centre.y, centre.z);
  // The locator may answer with an existing point; only an index equal to the old count means a
  // new vertex.
  const bool newVertex = m == before;
  vertices = locator->Points();
  vertexCount = locator->PointCount();
  // Corners, tag, normal and area are copied up front, as the loop overwrites the face and appends
  // to the arrays.
  const int32_t c[3] = {faces[3 * face], faces[3 * face + 1], faces[3 * face + 2]};
  const int tag = static_cast<std::size_t>(face) < faceTags.size() ? faceTags[face] : face;
  const MPoint normal = static_cast<std::size_t>(face) < faceNormals.size() ? faceNormals[face] : MPoint();
  const double doubleArea = static_cast<std::size_t>(face) < faceDoubleAreas.size() ? faceDoubleAreas[face] : 0.0;
  // Normals and areas are extended only if they match the faces one to one; otherwise appended
  // values would land at the wrong index.
  const bool hadNormals = faceNormals.size() == faces.size() / 3;
  const bool hadAreas = faceDoubleAreas.size() == faces.size() / 3;
  for (int i = 0; i < 3; ++i) {
    int32_t corners[3] = {c[0], c[1], c[2]};
    corners[i] = m;
    if (i == keepSlot) {
      faces[3 * face] = corners[0];
      faces[3 * face + 1] = corners[1];
      faces[3 * face + 2] = corners[2];
      out[i] = face;
    } else {
      out[i] = AddTaggedTriangle(corners[0], corners[1], corners[2], tag);
      if (hadNormals) faceNormals.push_back(normal);
      // The centroid cuts a triangle into three equal areas, so 6.0 becomes 2.0 for each part; the
      // parts are coplanar and share the normal.
      if (hadAreas) faceDoubleAreas.push_back(doubleArea / 3.0);
    }
  }
  if (hadAreas) faceDoubleAreas[face] = doubleArea / 3.0;
  // The updates below add a block for m at the end of the lists, which fits only a new vertex; a
  // reused one already has its block.
  if (ringVertices.empty() || !newVertex) {
    topologyStale = 1;
    return;
  }
  // The reused face has m in place of this corner, so this vertex alone stops touching it. The
  // other two keep their entry.
  RemoveRingFace(face, c[keepSlot]);
  for (int i = 0; i < 3; ++i) {
    if (i == keepSlot) continue;
    for (int k = 0; k < 3; ++k)
      if (k != i) AppendRingFace(c[k], out[i]);
  }
  for (int k = 0; k < 3; ++k) AppendRingVertex(c[k], m);
  for (int k = 0; k < 3; ++k) {
    ringVertices.push_back(c[k]);
    ringFaces.push_back(out[k]);
  }
  // One free slot ends the list and the other leaves room for a single append, as AppendToRing
  // needs two free slots in a row.
  for (int k = 0; k < 2; ++k) {
    ringVertices.push_back(RING_FREE);
    ringFaces.push_back(RING_FREE);
  }
  // Closes the block of m. It gets the right number only if ringStart already covered exactly the
  // vertices before m.
  ringStart.push_back(static_cast<int32_t>(ringVertices.size()));
}
