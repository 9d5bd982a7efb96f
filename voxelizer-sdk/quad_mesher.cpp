// Triangle pairing into quads: patch trees, centroid splits, quad clean-up
// and smoothing projected onto the triangles.
#include "quad_mesher.h"

#include <algorithm>
#include <cmath>

#include "mmesh_exception.h"

namespace {

// The flags are compared by size: clean-up passes over vertices above 2 and smoothing over those
// at 3 or more, so a border vertex at 4 is neither removed nor moved.
constexpr int kFreeFlag = 2;
constexpr int kBorderFlag = 4;

// Gives -1 when v is not a corner. Callers that use the result directly as an index rely on v
// being one.
int CornerIndex(const int32_t* q, int n, int v) {
  for (int k = 0; k < n; ++k)
    if (q[k] == v) return k;
  return -1;
}

void EraseValue(std::vector<int32_t>& list, int32_t value) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

// Throws when the input cannot be copied, so a constructed mesher has its own mesh to change. The
// result is a member handed out by address, hence not client owned.
QuadMesher::QuadMesher(const TriMesh& source) : ApiObject(HandleKind::QuadMesher) {
  if (!work.CopyFrom(source)) throw MMeshException(__FILE__, __LINE__);
  result.SetClientOwned(false);
}

// Gets each corner angle from squared side and diagonal lengths by the law of cosines. Angles of
// 60, 120, 60 and 120 degrees are at worst 30 off, giving 1 - 30/90 = 0.67. A zero-length side
// counts as 180 degrees, which brings the quality down to 0.
double QuadMesher::QuadQuality(const TriMesh& mesh, const std::array<int32_t, 4>& q) {
  MPoint p[4];
  for (int k = 0; k < 4; ++k) p[k] = mesh.Vertex(q[k]);
  const double s01 = (p[1] - p[0]).SquaredLength(), s12 = (p[2] - p[1]).SquaredLength();
  const double s23 = (p[3] - p[2]).SquaredLength(), s30 = (p[0] - p[3]).SquaredLength();
  const double d02 = (p[2] - p[0]).SquaredLength(), d13 = (p[3] - p[1]).SquaredLength();
  auto angle = [](double a, double b, double opposite) {
    const double product = a * b;
    return product > 0.0 ? AcosDegrees((a + b - opposite) / 2.0 / std::sqrt(product)) : 180.0;
  };
  const double angles[4] = {angle(s30, s01, d13), angle(s01, s12, d02), angle(s12, s23, d13), angle(s23, s30, d02)};
  double worst = 0.0;
  for (double a : angles) worst = std::max(worst, std::fabs(90.0 - a));
  return 1.0 - worst / 90.0;
}

// Exactly two common corners are required, so a doubled face, which has all three in common, does
// not count as a neighbour.
bool QuadMesher::SharesEdge(const TriMesh& mesh, int a, int b) {
  if (a == b) return false;
  const int32_t* fa = mesh.GetFace(a);
  const int32_t* fb = mesh.GetFace(b);
  int common = 0;
  for (int k = 0; k < 3; ++k) common += CornerIndex(fb, 3, fa[k]) >= 0;
  return common == 2;
}

// The passes hand over through members and must run in this order: pairing fills `pairs`,
// BuildQuads turns them into `result`, and FinishQuads cleans and smooths what is there.
QuadMesh* QuadMesher::Run() {
  PairTriangles();
  BuildQuads();
  FinishQuads();
  return &result;
}

// ---- pass 1: pairing ------------------------------------------------------

void QuadMesher::PairTriangles() {
  // Each run pairs afresh: nothing of an earlier run's pairs or trees stays.
  pairs.clear();
  nodes.clear();
  work.RefreshCounts();
  vertexFlags.resize(static_cast<std::size_t>(work.vertexCount), kFreeFlag);
  work.ringPadding = 1;
  const int patches = work.SegmentPatches(60.0);
  work.BuildTopology(work.ringPadding);
  work.ComputeFaceNormals();
  const int nf = static_cast<int>(work.faces.size() / 3);
  paired_.assign(static_cast<std::size_t>(nf), 0);

  // Patch p owns the entries of patchFaces from patchStart[p] up to, but not including,
  // patchStart[p + 1]. A face in no patch stays at -1.
  std::vector<int32_t> patchOf(static_cast<std::size_t>(nf), -1);
  for (int p = 0; p < patches; ++p)
    for (int i = work.patchStart[p]; i < work.patchStart[p + 1]; ++i) patchOf[work.patchFaces[i]] = p;

  // Neighbours across the three edges within the patch, else -1 (a border).
  std::vector<int32_t> entry(3 * static_cast<std::size_t>(nf), -1);
  std::vector<double> score(3 * static_cast<std::size_t>(nf), 2.0);
  for (int f = 0; f < nf; ++f) {
    if (work.IsFaceDeleted(f)) continue;
    const int32_t* c = work.GetFace(f);
    for (int k = 0; k < 3; ++k) {
      const int e = work.EdgeNeighborFace(f, k);
      if (e >= 0 && patchOf[e] == patchOf[f] && !work.IsFaceDeleted(e)) {
        entry[3 * f + k] = e;
      } else {
        // Edge k lies opposite corner k, so for k = 0 the border edge runs between corners 1 and
        // 2.
        vertexFlags[c[(k + 1) % 3]] = kBorderFlag;
        vertexFlags[c[(k + 2) % 3]] = kBorderFlag;
      }
    }
  }
  for (int f = 0; f < nf; ++f) {
    int32_t* e = &entry[3 * static_cast<std::size_t>(f)];
    double* s = &score[3 * static_cast<std::size_t>(f)];
    for (int k = 0; k < 3; ++k) {
      // Each pair is scored once, from its lower-numbered face. The same test skips the -1 of a
      // border.
      if (e[k] <= f) continue;
      std::array<int32_t, 4> quad;
      if (!work.FindEdgeNeighbor(f, e[k], quad)) continue;
      // Lower is better: a flat pair forming a square scores (2 - 1) - 1 = 0, and a flat pair of
      // quality 0.67 scores 0.33. A fold lowers the dot product and so raises the score.
      const double value = (2.0 - QuadQuality(work, quad)) - work.faceNormals[e[k]].Dot(work.faceNormals[f]);
      s[k] = value;
      for (int m = 0; m < 3; ++m)
        if (entry[3 * static_cast<std::size_t>(e[k]) + m] == f) {
          // The neighbour has the higher number, so its entries are not sorted yet and already
          // hold this score when its own turn comes.
          score[3 * static_cast<std::size_t>(e[k]) + m] = value;
          break;
        }
    }
    // Insertion sort of the three neighbours, best first, moving scores and faces together.
    // Afterwards a position in `entry` no longer tells which edge of the face it belongs to.
    for (int i = 1; i < 3; ++i)
      for (int j = i; j > 0 && s[j - 1] > s[j]; --j) {
        std::swap(s[j - 1], s[j]);
        std::swap(e[j - 1], e[j]);
      }
  }

  std::vector<int32_t> depth(static_cast<std::size_t>(nf), -1);
  std::vector<int32_t> levelStarts;
  for (int p = 0; p < patches; ++p) {
    int seed = -1;
    double best = 0.0;
    for (int i = work.patchStart[p]; i < work.patchStart[p + 1]; ++i) {
      const int f = work.patchFaces[i];
      // Missing neighbours count 2.0 each, so the seed tends to lie at a patch border: two border
      // edges and one perfect neighbour sum to 4.
      const double sum = score[3 * f] + score[3 * f + 1] + score[3 * f + 2];
      if (sum > best) {
        best = sum;
        seed = f;
      }
    }
    if (seed < 0) continue;  // no face worth a tree
    depth[seed] = 0;
    nodes.clear();
    nodes.push_back({seed, -1, -1, -1});
    levelStarts.clear();
    int level = 0;
    // The list grows while it is walked, which makes the tree breadth-first. Nodes are reached by
    // index throughout because push_back may move the array.
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      const int face = nodes[n].face;
      if (depth[face] + 1 > level) {
        level = depth[face] + 1;
        // Entry i is the index of the first node at depth i + 1. A seed with two children gives 1,
        // and the first of those children then adds 3 as the end of that level.
        levelStarts.push_back(static_cast<int32_t>(nodes.size()));
      }
      for (int k = 0; k < 3; ++k) {
        const int e = entry[3 * static_cast<std::size_t>(face) + k];
        if (e < 0 || depth[e] != -1) continue;
        const int32_t child = static_cast<int32_t>(nodes.size());
        nodes.push_back({e, static_cast<int32_t>(n), -1, -1});
        if (nodes[n].child1 < 0) nodes[n].child1 = child;
        else if (nodes[n].child2 < 0)
          nodes[n].child2 = child;
        depth[e] = level;
      }
    }
    // The last entry must equal the node count, because the matching loop reads levelStarts[r + 1]
    // as the end of level r.
    if (levelStarts.empty() || levelStarts.back() < static_cast<int32_t>(nodes.size()))
      levelStarts.push_back(static_cast<int32_t>(nodes.size()));
    // Deepest level first, so that leaves are matched before the nodes above them. Nodes already
    // taken out of the tree have no parent and are skipped.
    for (int r = static_cast<int>(levelStarts.size()) - 2; r >= 0; --r)
      for (int n = levelStarts[r]; n < levelStarts[r + 1]; ++n)
        if (nodes[n].parent >= 0) MatchNode(n);
  }
  work.RefreshCounts();
  // Centroid splits may have added vertices. They start as free, while marks already set stay as
  // they are.
  vertexFlags.resize(static_cast<std::size_t>(work.vertexCount), kFreeFlag);
}

// Counts tree links, from 0 to 3. Three means a parent and two children.
int QuadMesher::Degree(int n) const {
  const Node& x = nodes[n];
  return (x.parent >= 0) + (x.child1 >= 0) + (x.child2 >= 0);
}

// Moves child2 into the gap when child1 leaves, so a node with one child has it in child1.
// MatchNode relies on this.
void QuadMesher::Detach(int n) {
  if (n < 0) return;
  Node& x = nodes[n];
  if (x.parent >= 0) {
    Node& p = nodes[x.parent];
    if (p.child1 == n) {
      p.child1 = p.child2;
      p.child2 = -1;
    } else if (p.child2 == n) {
      p.child2 = -1;
    }
  }
  x.parent = -1;
}

// Children cut loose keep their own subtrees but have no parent, so the level loop passes over
// them. An index of -1 is ignored.
void QuadMesher::Consume(int n) {
  if (n < 0) return;
  Detach(n);
  for (int32_t* slot : {&nodes[n].child1, &nodes[n].child2}) {
    if (*slot >= 0) nodes[*slot].parent = -1;
    *slot = -1;
  }
}

// The one place that records pairs. Callers try candidates freely, including -1, and rely on false
// to move on to the next.
bool QuadMesher::Pair(int f, int g) {
  if (f < 0 || g < 0 || f == g || paired_[f] || paired_[g] || !SharesEdge(work, f, g)) return false;
  pairs.emplace_back(f, g);
  paired_[f] = paired_[g] = 1;
  return true;
}

// Gives -1 when child is the only child.
int QuadMesher::OtherChild(int parent, int child) const {
  const Node& p = nodes[parent];
  return p.child1 != child ? p.child1 : p.child2;
}

bool QuadMesher::Split(int face, int keep, int out[3]) {
  if (face < 0 || paired_[face]) return false;
  work.SplitFace(face, out, keep);
  const std::size_t nf = work.faces.size() / 3;
  // The split adds faces, and Pair indexes `paired_` with them, so the array must grow first. The
  // new faces start unpaired.
  paired_.resize(nf, 0);
  return true;
}

// Takes n out of the tree, pairing it where it can. A parent with spare links is simply paired
// with n; one with three links needs a split, either of itself or of the grandparent, depending on
// how many links the grandparent and the sibling s have.
void QuadMesher::MatchNode(int n) {
  const int p = nodes[n].parent;
  if (p < 0) return;
  // If p still has a parent, two links mean that n is its only child, so taking both away leaves
  // no sibling behind.
  if (Degree(p) <= 2) {
    Pair(nodes[n].face, nodes[p].face);
    Consume(n);
    Consume(p);
    return;
  }
  const int g = nodes[p].parent;
  if (g < 0 || Degree(g) <= 2) {
    SplitParent(n, p, g);
    return;
  }
  const int s = OtherChild(g, p);
  if (s < 0) {
    SplitParent(n, p, g);
    return;
  }
  switch (Degree(s)) {
    case 1:
      SplitGrandparent(n, p, g, s, false);
      break;
    case 2:
      // Here s has one child and therefore two links, so this call pairs the child with s and
      // removes both. That frees a link of g, and p can then be split with g as a partner.
      if (nodes[s].child1 >= 0) MatchNode(nodes[s].child1);
      SplitParent(n, p, g);
      break;
    default:
      SplitGrandparent(n, p, g, s, true);
      break;
  }
}

// Cutting p into three turns p, g, n and c into six faces, enough for three pairs, one piece to
// each neighbour. All four nodes leave the tree even if a piece finds no partner.
void QuadMesher::SplitParent(int n, int p, int g) {
  const int c = OtherChild(p, n);
  int sub[3];
  if (Split(nodes[p].face, 0, sub)) {
    const int candidates[3] = {FaceOf(g), FaceOf(n), FaceOf(c)};
    for (int i = 0; i < 3; ++i)
      for (int candidate : candidates)
        if (Pair(sub[i], candidate)) break;
  }
  Consume(g);
  Consume(c);
  Consume(p);
  Consume(n);
}

void QuadMesher::SplitGrandparent(int n, int p, int g, int s, bool sHasChildren) {
  const int gFace = nodes[g].face;
  const int above = nodes[g].parent;
  int keep = 0;
  // Finds the edge of g that faces its tree parent. The piece on that edge is kept back for the
  // parent; without a parent, piece 0 is kept.
  for (int k = 0; above >= 0 && k < 3; ++k)
    if (work.EdgeNeighborFace(gFace, k) == nodes[above].face) {
      keep = k;
      break;
    }
  int sub[3];
  if (!Split(gFace, keep, sub)) {
    Consume(n);
    return;
  }
  // Looks for the piece bordering the given face, leaving out the kept one. The -1 for no match is
  // turned down by the pairing calls.
  auto firstSharing = [&](int face) {
    for (int i = 0; i < 3; ++i)
      if (i != keep && Shares(sub[i], face)) return sub[i];
    return -1;
  };
  const int sFace = nodes[s].face;
  if (sHasChildren) {
    PairAroundSplit(firstSharing(sFace), sFace, FaceOf(nodes[s].child1), FaceOf(nodes[s].child2));
  } else {
    Pair(firstSharing(sFace), sFace);
  }
  Consume(s);
  // The other child has to be read while p still has its links, so this comes before p is
  // consumed.
  const int c = OtherChild(p, n);
  const int pFace = nodes[p].face;
  PairAroundSplit(firstSharing(pFace), pFace, FaceOf(n), FaceOf(c));
  Consume(p);
  Consume(n);
  Consume(c);
  // Both children of g are gone, so g stays in the tree as a leaf standing for the kept piece and
  // is matched when its own level is reached.
  nodes[g].face = sub[keep];
}

// Both a and b border f, and s borders only f of the three, so as they stand just one of them
// could be paired. Flipping the edge between s and f lets each of the two faces touch one child,
// and the four faces can form two pairs.
void QuadMesher::PairAroundSplit(int s, int f, int a, int b) {
  if (s < 0 || f < 0 || paired_[s] || paired_[f]) return;
  std::array<int32_t, 4> quad;
  if (work.FindEdgeNeighbor(s, f, quad)) work.FlipEdge(s, f, quad);
  if (Shares(a, f)) {
    if (Pair(a, f) && Shares(b, s)) Pair(b, s);
  } else if (Shares(b, f)) {
    if (Pair(b, f) && Shares(a, s)) Pair(a, s);
  }
}

// ---- pass 2: quads ----------------------------------------------------------

void QuadMesher::BuildQuads() {
  result.Clear();
  // The quads use vertex numbers of `work`, so both meshes must refer to the same points.
  if (work.locator != nullptr && work.locator->referenceCount > 0) result.ShareVertices(work.locator);
  result.ReserveFaces(static_cast<int>(pairs.size()));
  for (const auto& [f, g] : pairs) {
    std::array<int32_t, 4> quad;
    // Faces sharing no edge, or a doubled face folding onto its twin, give no quad.
    if (!work.FindEdgeNeighbor(f, g, quad) || quad[1] == quad[3]) continue;
    // The quad takes the tag of the pair's first face, or that face's index when it has no tag.
    const int tag = static_cast<std::size_t>(f) < work.faceTags.size() ? work.faceTags[f] : f;
    result.AddQuad(quad[0], quad[1], quad[2], quad[3], tag);
  }
  result.RefreshCounts();
}

// ---- pass 3: clean-up and smoothing -------------------------------------

void QuadMesher::BuildQuadLists(std::vector<std::vector<int32_t>>& around) const {
  around.assign(static_cast<std::size_t>(result.vertexCount), {});
  const int nq = result.GetLiveFaceCount();
  for (int i = 0; i < nq; ++i) {
    if (result.IsQuadDeleted(i)) continue;
    for (int k = 0; k < 4; ++k) around[result.GetFace(i)[k]].push_back(i);
  }
}

// Merges two quads that meet at a free vertex with no other quad. With a = (i, 1, 2, 3) and b =
// (i, 3, 4, 1), both hold edges i-1 and i-3; a becomes (4, 1, 2, 3) and b is dropped by setting
// its corners equal.
void QuadMesher::RemoveDoublets() {
  std::vector<std::vector<int32_t>> around;
  BuildQuadLists(around);
  for (int i = 0; i < static_cast<int>(around.size()); ++i) {
    if (vertexFlags[i] > kFreeFlag || around[i].size() != 2) continue;
    const int b = around[i][0], a = around[i][1];
    int32_t* qa = &result.faces[4 * static_cast<std::size_t>(a)];
    int32_t* qb = &result.faces[4 * static_cast<std::size_t>(b)];
    const int ka = CornerIndex(qa, 4, i), kb = CornerIndex(qb, 4, i);
    // A true doublet: both quads hold the same two edges at i.
    const int32_t na[2] = {qa[(ka + 1) % 4], qa[(ka + 3) % 4]};
    if (!(na[0] == qb[(kb + 3) % 4] && na[1] == qb[(kb + 1) % 4])) continue;
    const int opposite = qb[(kb + 2) % 4];
    // Quad a would otherwise hold the same corner twice.
    if (CornerIndex(qa, 4, opposite) >= 0) continue;
    // The lists are kept current so that later vertices in this loop see their new quad counts.
    for (int k = 0; k < 4; ++k)
      if (qb[k] != i) EraseValue(around[qb[k]], b);
    qa[ka] = opposite;
    around[opposite].push_back(a);
    around[i].clear();
    qb[0] = qb[1] = qb[2] = qb[3] = i;
  }
}

// Collapses quad a along the diagonal from i to b when three quads meet at each end. Both lose a,
// and b takes over the two left at i, so it ends with 2 + 2 = 4.
void QuadMesher::CollapseValenceThreePairs() {
  std::vector<std::vector<int32_t>> around;
  BuildQuadLists(around);
  double* v = result.vertices;
  for (int i = 0; i < static_cast<int>(around.size()); ++i) {
    if (vertexFlags[i] > kFreeFlag || around[i].size() != 3) continue;
    for (int a : around[i]) {
      int32_t* qa = &result.faces[4 * static_cast<std::size_t>(a)];
      const int b = qa[(CornerIndex(qa, 4, i) + 2) % 4];
      if (b == i || around[b].size() != 3) continue;
      bool clash = false;
      // Another quad holding both i and b would have b twice after the merge.
      for (int other : around[i])
        if (other != a && CornerIndex(result.GetFace(other), 4, b) >= 0) clash = true;
      if (clash) continue;
      // A free b moves to the midpoint, so x values 0 and 2 give 1. A border b stays in place.
      if (vertexFlags[b] <= kFreeFlag)
        for (int d = 0; d < 3; ++d) v[3 * b + d] = 0.5 * (v[3 * i + d] + v[3 * b + d]);
      for (int k = 0; k < 4; ++k) EraseValue(around[qa[k]], a);
      qa[0] = qa[1] = qa[2] = qa[3];
      for (int other : around[i]) {
        int32_t* q = &result.faces[4 * static_cast<std::size_t>(other)];
        q[CornerIndex(q, 4, i)] = b;
        around[b].push_back(other);
      }
      around[i].clear();
      // The list being walked has just been emptied, so the loop must end here.
      break;
    }
  }
}

// Moves the point along the vertex normal of v until it meets one of the triangles around v, and
// takes the first hit. Without a usable normal or a hit, the point comes back unchanged.
MPoint QuadMesher::ProjectOntoWork(int v, const MPoint& point) const {
  if (static_cast<std::size_t>(v) >= work.vertexNormals.size()) return point;
  const MPoint& n = work.vertexNormals[v];
  if (n.SquaredLength() == 0.0) return point;
  for (int f : workFaces_[v]) {
    const int32_t* c = work.GetFace(f);
    const MPoint p0 = work.Vertex(c[0]), p1 = work.Vertex(c[1]), p2 = work.Vertex(c[2]);
    const MPoint normal = (p1 - p0).Cross(p2 - p0);
    const double along = normal.Dot(n);
    if (along == 0.0) continue;
    // The length of `normal` cancels out. For the plane z = 0, an upward n and a point at z = 0.3,
    // the factor is -0.3 and the hit lies at z = 0.
    const MPoint hit = point + n * (normal.Dot(p0 - point) / along);
    MPoint weights;
    if (hit.IsInTriangle(&p0, &p1, &p2, &weights)) return hit;
  }
  return point;
}

// Moves vertices in place, so each average uses the new positions of vertices visited earlier. The
// result depends on the order, which is why FinishQuads sweeps once each way.
void QuadMesher::SmoothSweep(bool ascending) {
  std::vector<std::vector<int32_t>> around;
  BuildQuadLists(around);
  double* v = result.vertices;
  const int nv = static_cast<int>(around.size());
  for (int step = 0; step < nv; ++step) {
    const int i = ascending ? step : nv - 1 - step;
    if (vertexFlags[i] >= 3 || around[i].empty()) continue;
    MPoint sum(v + 3 * static_cast<std::size_t>(i));
    int count = 1;
    for (int q : around[i]) {
      const int32_t* c = result.GetFace(q);
      // Taking just the next corner of each quad counts an edge neighbour once when the quads
      // around i are wound alike. Four quads then give four neighbours plus the vertex itself, a
      // count of 5.
      sum += MPoint(v + 3 * static_cast<std::size_t>(c[(CornerIndex(c, 4, i) + 1) % 4]));
      ++count;
    }
    const MPoint moved = ProjectOntoWork(i, sum * (1.0 / count));
    v[3 * i] = moved.x;
    v[3 * i + 1] = moved.y;
    v[3 * i + 2] = moved.z;
  }
}

void QuadMesher::FinishQuads() {
  result.BuildTopology(1);
  vertexFlags.resize(static_cast<std::size_t>(result.vertexCount), kFreeFlag);
  // A collapse takes a quad from the two side corners of the diagonal. One that drops from three
  // quads to two may be a new doublet, which the second round can remove.
  for (int round = 0; round < 2; ++round) {
    RemoveDoublets();
    CollapseValenceThreePairs();
  }
  // Normals come after the clean-up, since collapses may have moved shared points. Both they and
  // `workFaces_` must be ready before the sweeps, which project through them.
  work.ComputeVertexNormals();
  workFaces_.assign(static_cast<std::size_t>(work.vertexCount), {});
  const int nf = static_cast<int>(work.faces.size() / 3);
  for (int f = 0; f < nf; ++f) {
    if (work.IsFaceDeleted(f)) continue;
    for (int k = 0; k < 3; ++k) workFaces_[work.GetFace(f)[k]].push_back(f);
  }
  SmoothSweep(true);
  SmoothSweep(false);
  workFaces_.clear();
  result.Compact(false);
  // The shared points moved: file them again for the next run's lookups.
  if (work.locator != nullptr) work.locator->Refile();
  // Neighbour data, area and volume were worked out before the points moved, so they must not be
  // taken as current.
  work.topologyStale = 1;
  work.area = work.volume = -1.0;
}
