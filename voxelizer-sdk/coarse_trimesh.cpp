// Edge-collapse decimation: quadrics, edge costs, the heap and the passes.
#include "coarse_trimesh.h"

#include <algorithm>
#include <cmath>

namespace {

// A vertex's edges sit in one block of vertexEdges and end with this value. Edge numbers are
// stored as they are, and a negative entry -v means that the list runs on in the block of vertex
// v. Vertex 0 can't be linked to, because -0 would read as edge 0.
constexpr int32_t kListEnd = 0x7FFFFFFF;
// Walks stop at any value from here up, so an edge number must stay below it.
constexpr int32_t kListMarker = 0x7FFFFFFE;

bool ValidNonNegative(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace

// ---- quadric --------------------------------------------------------------------

void Quadric::AddPlane(const MPoint& n, double d, double w) {
  // Expands w * (n.p + d)^2. The mixed terms are doubled here, so Evaluate takes them once. For n
  // = (0,0,1), d = -2, w = 3 this adds zz = 3, dd = 12, zd = -12, and at z = 5 Evaluate gives 75 +
  // 12 - 60 = 27 = 3 * 3^2.
  xx += w * n.x * n.x;
  yy += w * n.y * n.y;
  zz += w * n.z * n.z;
  dd += w * d * d;
  xy += 2 * w * n.x * n.y;
  xz += 2 * w * n.x * n.z;
  yz += 2 * w * n.y * n.z;
  xd += 2 * w * n.x * d;
  yd += 2 * w * n.y * d;
  zd += 2 * w * n.z * d;
  // The sum of the weights is the divisor with which EvaluateEdge turns the quadric into a mean
  // squared distance.
  area += w;
}

Quadric& Quadric::operator+=(const Quadric& o) {
  xx += o.xx;
  yy += o.yy;
  zz += o.zz;
  dd += o.dd;
  xy += o.xy;
  xz += o.xz;
  yz += o.yz;
  xd += o.xd;
  yd += o.yd;
  zd += o.zd;
  area += o.area;
  return *this;
}

double Quadric::Evaluate(const MPoint& p) const {
  return xx * p.x * p.x + yy * p.y * p.y + zz * p.z * p.z + dd + xy * p.x * p.y + xz * p.x * p.z +
         yz * p.y * p.z + xd * p.x + yd * p.y + zd * p.z;
}

// ---- heap ------------------------------------------------------------------------

void EdgeHeap::Reset(int edgeCount) {
  items_.clear();
  items_.reserve(static_cast<std::size_t>(std::max(edgeCount, 0)));
  positions_.assign(static_cast<std::size_t>(std::max(edgeCount, 0)), -1);
}

// Gives back only capacity beyond the current size, so call Reset(0) first to drop the storage.
void EdgeHeap::Release() {
  items_.shrink_to_fit();
  positions_.shrink_to_fit();
}

// Items must be moved through here, since positions_ has to name the slot of an item for Remove
// and ChangeKey to find it.
void EdgeHeap::Place(int slot, const AscendingHeapIterm& item) {
  items_[slot] = item;
  positions_[item.index] = slot;
}

void EdgeHeap::Up(int slot) {
  const AscendingHeapIterm item = items_[slot];
  while (slot > 0) {
    const int parent = (slot - 1) / 2;
    if (!(item.key < items_[parent].key)) break;
    Place(slot, items_[parent]);
    slot = parent;
  }
  // Needed even when the item did not move: for a freshly pushed item this is what first records
  // its slot.
  Place(slot, item);
}

void EdgeHeap::Down(int slot) {
  const int n = static_cast<int>(items_.size());
  const AscendingHeapIterm item = items_[slot];
  for (;;) {
    int child = 2 * slot + 1;
    if (child >= n) break;
    if (child + 1 < n && items_[child + 1].key < items_[child].key) ++child;
    if (!(item.key > items_[child].key)) break;
    Place(slot, items_[child]);
    slot = child;
  }
  Place(slot, item);
}

// The edge must not be in the heap yet, or it would be listed twice with one position. BuildHeap
// pushes each number once after a Reset, and ChangeKey checks first.
void EdgeHeap::Push(int edge, double key) {
  if (static_cast<std::size_t>(edge) >= positions_.size()) positions_.resize(static_cast<std::size_t>(edge) + 1000, -1);
  items_.push_back({key, edge});
  Up(static_cast<int>(items_.size()) - 1);
}

// Needs a heap that is not empty; Run tests Empty() before it calls this.
AscendingHeapIterm EdgeHeap::Pop() {
  const AscendingHeapIterm top = items_.front();
  Remove(top.index);
  return top;
}

void EdgeHeap::Remove(int edge) {
  if (!Contains(edge)) return;
  const int slot = positions_[edge];
  positions_[edge] = -1;
  const AscendingHeapIterm last = items_.back();
  items_.pop_back();
  // The removed item was the last one. Going on would put it back into a slot that no longer
  // exists.
  if (slot == static_cast<int>(items_.size())) return;
  Place(slot, last);
  // The item moved in from the end may come from another subtree, so its key can be too large or
  // too small for this slot. Both directions are tried, and at most one of them moves it.
  Down(slot);
  Up(positions_[last.index]);
}

// An absent edge is pushed. That is how an edge that Run popped without collapsing, or that
// UpdateEdge removed as too costly, becomes a candidate again after a collapse next to it.
void EdgeHeap::ChangeKey(int edge, double key) {
  if (!Contains(edge)) {
    Push(edge, key);
    return;
  }
  const int slot = positions_[edge];
  const double old = items_[slot].key;
  items_[slot].key = key;
  if (key < old) Up(slot);
  else
    Down(slot);
}

// ---- parameters and edge lists -------------------------------------------------

void CoarseTriMeshEC::Setup(int count, double length, double b, double featureAngle) {
  // Invalid values leave all parameters as they were, the target count included.
  if (!ValidSetup(length, b, featureAngle)) return;
  targetCount = count;
  edgeLength = length;
  bound = b;
  angle = featureAngle;
  // Scales the length penalty to the squared bound: an edge of exactly the target length whose
  // collapse leaves a longest edge of that length costs 1.5 * b * b, well under the limit of 10 *
  // b * b at which Run ends a pass.
  lengthWeight = b * 1.5 * b / length;
}

void CoarseTriMeshEC::SetBound(double b) {
  if (!ValidNonNegative(b)) return;
  bound = b;
  lengthWeight = b * 1.5 * b / edgeLength;
}

void CoarseTriMeshEC::ReleaseSpare() {
  edges.clear();
  edges.shrink_to_fit();
  edgeStart.clear();
  edgeStart.shrink_to_fit();
  vertexEdges.clear();
  vertexEdges.shrink_to_fit();
  heap.Reset(0);
  heap.Release();
}

void CoarseTriMeshEC::BuildEdges() {
  std::vector<std::pair<int32_t, int32_t>> list;
  std::vector<int32_t> start, numbers;
  mesh->EdgeList(list, start, numbers);
  edges.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) edges[i] = {list[i].first, list[i].second, 0.5, 0.0, 0.0};
  const int nv = static_cast<int>(start.size()) - 1;
  edgeStart.assign(start.size(), 0);
  // One slot more than the vertex has edges, for the end marker that ApplyCollapse may turn into a
  // link. Vertices with 3 and 2 edges get blocks starting at 0 and 4, with the markers in slots 3
  // and 6.
  for (int v = 0; v < nv; ++v) edgeStart[v + 1] = edgeStart[v] + (start[v + 1] - start[v]) + 1;
  vertexEdges.assign(static_cast<std::size_t>(nv > 0 ? edgeStart[nv] : 0), kListEnd);
  for (int v = 0; v < nv; ++v) std::copy(numbers.begin() + start[v], numbers.begin() + start[v + 1], vertexEdges.begin() + edgeStart[v]);
  heap.Reset(static_cast<int>(edges.size()));
}

template <typename Keep>
void CoarseTriMeshEC::FilterEdges(int v, Keep keep) {
  // Kept entries slide towards the start of their own block and freed slots become end markers.
  // keep is called once per entry reached and may have side effects, which ApplyCollapse uses. The
  // guard ends the walk even if links formed a cycle.
  int block = v;
  int read = edgeStart[block], write = read;
  std::size_t guard = vertexEdges.size() + 1;
  while (guard-- > 0) {
    const int end = edgeStart[block + 1];
    const int32_t val = read < end ? vertexEdges[read] : kListEnd;
    if (val >= kListMarker) {
      for (int s = write; s < std::min(read + 1, end); ++s) vertexEdges[s] = kListEnd;
      return;
    }
    if (val < 0) {
      // The link has to follow the last kept entry directly, because a walk would stop at an end
      // marker before it. Dropping 9 from 5, 9, -7 gives 5, -7, end, and filtering goes on in
      // block 7.
      vertexEdges[write] = val;
      for (int s = write + 1; s <= read; ++s) vertexEdges[s] = kListEnd;
      block = -val;
      read = write = edgeStart[block];
      continue;
    }
    if (keep(val)) vertexEdges[write++] = val;
    ++read;
  }
}

// Joins b's edge list to a's, whichever end the position came from. The end points of record k
// stay readable, because MergeQuadrics still needs them afterwards.
void CoarseTriMeshEC::ApplyCollapse(int k) {
  const int a = edges[k].lowVertex, b = edges[k].highVertex;
  edges[k].error = -1.0;
  FilterEdges(a, [k](int32_t m) { return m != k; });
  std::vector<int32_t> aOthers;
  ForEachEdge(a, [&](int32_t m) {
    aOthers.push_back(edges[m].lowVertex == a ? edges[m].highVertex : edges[m].lowVertex);
  });
  FilterEdges(b, [&](int32_t m) {
    if (m == k || Deleted(m)) return false;
    EdgeRecord& e = edges[m];
    const int other = e.lowVertex == b ? e.highVertex : e.lowVertex;
    // The neighbour already has an edge to a, so this one would be a duplicate. It may remain on
    // the neighbour's list, which is why UpdateEdge and Run test Deleted.
    if (other == a || std::find(aOthers.begin(), aOthers.end(), other) != aOthers.end()) {
      e.error = -1.0;
      heap.Remove(m);
      return false;
    }
    // a can become the higher end: with a = 2 and b = 7, edge (1,7) turns into (1,2).
    e.lowVertex = std::min(a, other);
    e.highVertex = std::max(a, other);
    return true;
  });
  // a's list runs on into b's block: its end marker becomes the link.
  std::size_t pos = edgeStart[a];
  std::size_t guard = vertexEdges.size() + 1;
  while (pos < vertexEdges.size() && guard-- > 0) {
    const int32_t val = vertexEdges[pos];
    if (val >= kListMarker) {
      vertexEdges[pos] = -b;
      return;
    }
    pos = val < 0 ? static_cast<std::size_t>(edgeStart[-val]) : pos + 1;
  }
}

// ---- run -------------------------------------------------------------------------

void CoarseTriMeshEC::Run() {
  if (mesh == nullptr || mesh->locator == nullptr || mesh->faces.empty()) return;
  TriMesh& m = *mesh;
  // Faces a client deleted without compacting would leave ring entries.
  if (m.deletedFaceCount > 0) m.Compact(false);
  m.ringPadding = 1;
  const double half = angle / 2.0;
  // The cosine of half the feature angle, 0.966 for 30 degrees. Half angles outside the open range
  // 0 to 45 use the cosine of 45 degrees.
  m.normalTolerance = half > 0.0 && half < 45.0 ? std::cos(half * 3.1415926 / 180.0) : 0.7071067811865476;
  m.cleanTolerance = bound;
  // Must come before InitQuadrics, which reads the face normals.
  m.ComputeFaceNormals();
  const double b2 = bound * bound;
  rejectCost = 1000.0 * b2;
  // Must come before ClassifyEdges, which adds planes to the quadrics and raises the classes that
  // are reset here. Both run once; later passes carry the accumulated quadrics along.
  InitQuadrics();
  {
    std::vector<std::pair<int32_t, int32_t>> list;
    std::vector<int32_t> start, numbers;
    m.EdgeList(list, start, numbers);
    ClassifyEdges(list);
  }
  int passTarget = targetCount;
  // Far from the target, a pass at most halves the mesh before edges and costs are rebuilt. With a
  // target of 1000 and 10000 faces the passes aim at 5000, 2500 and then 1000. The 64-bit factor
  // keeps the product from overflowing.
  if (3LL * targetCount < m.GetLiveFaceCount()) passTarget = m.GetLiveFaceCount() / 2;
  std::vector<int32_t> vertexMap;
  for (;;) {
    BuildEdges();
    BuildHeap();
    int collapsed = 0;
    bool stop = false;
    while (m.GetLiveFaceCount() > passTarget && !heap.Empty()) {
      const AscendingHeapIterm top = heap.Pop();
      const int k = top.index;
      if (Deleted(k)) continue;
      // The heap gives the cheapest edge first, so the others cost at least as much and the pass
      // can end.
      if (top.key > 10.0 * b2) {
        stop = collapsed == 0;
        break;
      }
      // The cost also contains the length penalty, so the quadric error is tested against the
      // squared bound on its own.
      if (!(edges[k].error < b2)) continue;
      const int low = edges[k].lowVertex, high = edges[k].highVertex;
      const MPoint at = m.Vertex(low) * (1.0 - edges[k].t) + m.Vertex(high) * edges[k].t;
      bool merged = m.MergeVertices(low, high, &at, false);
      // A refused merge gets a second try only if IsBoundaryEdge holds, after the two ends have
      // been made ring neighbours.
      if (!merged && IsBoundaryEdge(k)) {
        if (!m.AreNeighbors(low, high)) m.AppendRingVertex(low, high);
        merged = m.MergeVertices(low, high, &at, false);
      }
      if (!merged) continue;
      // Must precede MergeQuadrics, which re-evaluates the edges on the low vertex's list and so
      // needs those taken over from the high vertex.
      ApplyCollapse(k);
      MergeQuadrics(k);
      ++collapsed;
    }
    // A pass without a collapse ends the run as well: nothing would change
    // in the next one.
    if (stop || collapsed == 0 || collapsed < m.GetLiveFaceCount() / 5000) break;
    m.Compact(false, vertexMap);
    // The quadrics and classes are indexed by vertex and must follow the renumbering before the
    // next pass uses them.
    CompactVertices(vertexMap);
    const int live = m.GetLiveFaceCount();
    if (3LL * targetCount < live) {
      passTarget = live / 2;
    } else {
      passTarget = targetCount;
      if (live <= 1.1 * targetCount) break;
    }
  }
  m.Compact(false, vertexMap);
  CompactVertices(vertexMap);
  m.ImproveQuality(false, 0);
  ReleaseSpare();
}

// ---- quadrics and costs -----------------------------------------------------------

void CoarseTriMeshGarLandEdge::ReleaseSpare() {
  CoarseTriMeshEC::ReleaseSpare();
  quadrics.shrink_to_fit();
  vertexClass.shrink_to_fit();
}

void CoarseTriMeshGarLandEdge::InitQuadrics() {
  const TriMesh& m = *mesh;
  quadrics.assign(static_cast<std::size_t>(m.vertexCount), Quadric());
  vertexClass.assign(static_cast<std::size_t>(m.vertexCount), 0);
  const int nf = static_cast<int>(m.faces.size() / 3);
  for (int f = 0; f < nf; ++f) {
    if (m.IsFaceDeleted(f)) continue;
    const int32_t* c = m.GetFace(f);
    const MPoint p0 = m.Vertex(c[0]), p1 = m.Vertex(c[1]), p2 = m.Vertex(c[2]);
    const double area = 0.5 * (p2 - p0).Cross(p1 - p0).Length();
    // A degenerate face has no usable normal; the negated test also skips a NaN area.
    if (!(area > 0.0)) continue;
    const MPoint& n = m.faceNormals[f];
    const double d = -n.Dot(p0);
    for (int k = 0; k < 3; ++k) quadrics[c[k]].AddPlane(n, d, area);
  }
}

void CoarseTriMeshGarLandEdge::ClassifyEdges(const std::vector<std::pair<int32_t, int32_t>>& edgeList) {
  const TriMesh& m = *mesh;
  std::vector<int32_t> around;
  // Unit normal and area of a face from its corners.
  auto faceFrame = [&](int f, MPoint& n) {
    const int32_t* c = m.GetFace(f);
    const MPoint p0 = m.Vertex(c[0]);
    n = (m.Vertex(c[1]) - p0).Cross(m.Vertex(c[2]) - p0);
    return 0.5 * n.Normalize();
  };
  const double foldLimit = -std::cos(angle * 3.1415926 / 180.0);
  for (const auto& edge : edgeList) {
    const int p = edge.first, q = edge.second;
    const double cosine = m.EdgeDihedral(p, q, around);
    const MPoint pp = m.Vertex(p);
    const MPoint e = m.Vertex(q) - pp;
    if (around.size() == 1) {
      vertexClass[p] = vertexClass[q] = 5;
      MPoint n;
      const double area = faceFrame(around[0], n);
      if (area > 0.0) {
        // The plane contains the edge and stands upright on the face, so moving along a straight
        // border costs nothing and moving off it does. For a face in z = 0 with its edge on the x
        // axis the normal is (0,1,0), and a shift of 0.1 in y adds 0.01 times the area.
        MPoint normal = n.Cross(e);
        normal.Normalize();
        const double d = -normal.Dot(pp);
        quadrics[p].AddPlane(normal, d, area);
        quadrics[q].AddPlane(normal, d, area);
      }
      continue;
    }
    if (vertexClass[p] < 4) vertexClass[p] = 4;
    if (vertexClass[q] < 4) vertexClass[q] = 5;
    // The size test must come first because around[1] is read after it. Thin faces are left out,
    // as their normals are unreliable.
    if (around.size() >= 2 && cosine < foldLimit && m.FaceAspect(around[0]) < 10.0 && m.FaceAspect(around[1]) < 10.0) {
      MPoint n1, n2;
      const double a1 = faceFrame(around[0], n1), a2 = faceFrame(around[1], n2);
      // The edge is perpendicular to both normals, so this is parallel to n1 + n2. The difference
      // stays well conditioned when the normals nearly oppose and their sum almost cancels.
      MPoint normal = (n1 - n2).Cross(e);
      normal.Normalize();
      const double d = -normal.Dot(pp);
      quadrics[p].AddPlane(normal, d, 0.5 * (a1 + a2));
      quadrics[q].AddPlane(normal, d, 0.5 * (a1 + a2));
    }
  }
}

bool CoarseTriMeshGarLandEdge::IsBoundaryEdge(int k) const {
  return vertexClass[edges[k].lowVertex] == 5 && vertexClass[edges[k].highVertex] == 5;
}

double CoarseTriMeshGarLandEdge::LengthPenalty(int k, double x) const {
  const EdgeRecord& e = edges[k];
  const MPoint high = mesh->Vertex(e.highVertex);
  const double len = mesh->Vertex(e.lowVertex).DistanceToPoint(&high);
  const double reference = ReferenceLength(k);
  if (x <= reference) {
    if (len < 2.0 * bound) return (len * 0.5 / bound - 1.0) * e.error;
    // With bound 0.01 and target length 1, Setup gives a weight of 0.00015, so len = 0.4 and x =
    // 0.8 cost 0.00009. With x = 1.2 the same edge gets rejectCost, 0.1.
    return lengthWeight * (0.5 * len + 0.5 * x);
  }
  // Only an edge shorter than twice the bound may leave a longest edge above the reference, and
  // then below twice the reference.
  if (len < 2.0 * bound && x < 2.0 * reference) return lengthWeight * (0.9 * len + 0.1 * x);
  return rejectCost;
}

// Writes nothing but edges[k] and the ring buffer, so BuildHeap can run it in parallel with one
// buffer per thread.
void CoarseTriMeshGarLandEdge::EvaluateEdge(int k, std::vector<int32_t>& ring) {
  EdgeRecord& edge = edges[k];
  const TriMesh& m = *mesh;
  const int a = edge.lowVertex, b = edge.highVertex;
  const MPoint pa = m.Vertex(a), pb = m.Vertex(b);
  const double len = pa.DistanceToPoint(&pb);
  Quadric q = quadrics[a];
  q += quadrics[b];
  const double w = q.area;
  // Largest distances from pa and from pb to a vertex on v's ring.
  auto reach = [&](int v, double& fromA, double& fromB) {
    fromA = fromB = 0.0;
    m.RingNeighbors(v, ring);
    for (int32_t x : ring) {
      const MPoint px = m.Vertex(x);
      fromA = std::max(fromA, pa.DistanceToPoint(&px));
      fromB = std::max(fromB, pb.DistanceToPoint(&px));
    }
  };
  double ra, sb, sa, rb;  // ra, sb: over a's ring; sa, rb: over b's ring
  reach(a, ra, sb);
  reach(b, sa, rb);
  const double largest = std::max(ra, rb);
  auto error = [&](const MPoint& p) {
    // Without any face area there is no plane to measure against, and the error counts as zero.
    if (!(w > 0.0)) return 0.0;
    const double e = q.Evaluate(p) / w;
    return e > 0.0 ? e : 0.0;
  };
  const double ea = error(pa), eb = error(pb);
  double ma = std::max(ra, sa);
  // A collapse that makes no edge longer than the longest one already at either end is charged by
  // the edge's own length. With ra = 1 and rb = 1.2, sa = 1.1 gives x = len, while sa = 1.5 gives
  // x = 1.5.
  if (ma <= largest) ma = len;
  double mb = std::max(sb, rb);
  if (mb <= largest) mb = len;
  const double ca = LengthPenalty(k, ma), cb = LengthPenalty(k, mb);
  // On a tie the edge collapses onto its high vertex.
  if (cb + eb <= ca + ea) {
    edge.t = 1.0;
    edge.error = eb;
    edge.cost = cb + eb;
  } else {
    edge.t = 0.0;
    edge.error = ea;
    edge.cost = ca + ea;
  }
}

void CoarseTriMeshGarLandEdge::BuildHeap() {
  const int ne = static_cast<int>(edges.size());
#pragma omp parallel
  {
    std::vector<int32_t> ring;
#pragma omp for schedule(static)
    for (int k = 0; k < ne; ++k) EvaluateEdge(k, ring);
  }
  // Pushing serially in edge order keeps the order of equal keys independent of the thread count.
  for (int k = 0; k < ne; ++k) heap.Push(k, edges[k].cost);
}

void CoarseTriMeshGarLandEdge::UpdateEdge(int k) {
  if (Deleted(k)) return;
  EvaluateEdge(k, scratch_);
  if (edges[k].cost < rejectCost) heap.ChangeKey(k, edges[k].cost);
  else
    heap.Remove(k);
}

void CoarseTriMeshGarLandEdge::MergeQuadrics(int k) {
  const int a = edges[k].lowVertex, b = edges[k].highVertex;
  // The surviving vertex keeps the planes of both ends, so errors add up over successive
  // collapses. Only the edges on its list are costed again; others nearby keep their old cost
  // until the next pass rebuilds the heap.
  quadrics[a] += quadrics[b];
  quadrics[b] = Quadric();
  std::vector<int32_t> list;
  ForEachEdge(a, [&](int32_t m) { list.push_back(m); });
  for (int32_t m : list) UpdateEdge(m);
}

void CoarseTriMeshGarLandEdge::CompactVertices(const std::vector<int32_t>& vertexMap) {
  if (vertexMap.empty()) return;
  int kept = 0;
  for (std::size_t i = 0; i < vertexMap.size() && i < quadrics.size(); ++i) {
    if (vertexMap[i] < 0) continue;
    // Copying in place in ascending order relies on the map never giving a vertex a higher number
    // than it had. For the map 0, -1, 1 entry 2 moves to 1 and two entries remain.
    quadrics[vertexMap[i]] = quadrics[i];
    vertexClass[vertexMap[i]] = vertexClass[i];
    kept = std::max(kept, vertexMap[i] + 1);
  }
  quadrics.resize(static_cast<std::size_t>(kept));
  vertexClass.resize(static_cast<std::size_t>(kept));
}
