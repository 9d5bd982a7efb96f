/*
 * Finds the winding numbers in front of and behind the faces of a triangulation, then writes the
 * faces where the number passes a level. Compute builds flat face and edge tables, groups faces
 * joined by edges, sets the numbers of one seed face per group and spreads them edge by edge
 * through _info. The exports read _info, so Compute has to come first: until then all numbers are
 * 0 and no face is selected. TB_SelectNextFace gives the angular order around an edge, both for
 * the spreading and for pairing faces in the export.
 */
#include "Unit_TB_WindingNumbers.h"

#include <climits>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_Exceptions.h"
#include "Unit_TB_Exception.h"
#include "Unit_ParallelBlocks.h"

namespace {

constexpr const char* kUnit = "Unit_TB_WindingNumbers";

int Sign64(std::int64_t V) { return V > 0 ? 1 : (V < 0 ? -1 : 0); }

// The comparison is strict, so a tie keeps the lower axis: (3, -3, 1) gives 0. A zero vector gives
// 0 as well, so the caller has to test the chosen component itself.
int DominantAxis64(const std::array<std::int64_t, 3>& V) {
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (std::llabs(V[k]) > std::llabs(V[axis])) axis = k;
  return axis;
}

// TB_FaceHasDirectedEdge with the face's corners found once.
bool RunsAlong(const TTB_TriangulationEdge* Edge, const std::array<PTB_TriangulationNode, 3>& Corners) {
  // The last step wraps round and compares corner 2 with corner 0. An edge that the face passes
  // from Nodes[1] to Nodes[0] gives false; this tells the two orientations apart.
  for (std::size_t k = 0; k < 3; ++k)
    if (Edge->Nodes[0] == Corners[k] && Edge->Nodes[1] == Corners[(k + 1) % 3]) return true;
  return false;
}

}  // namespace

std::vector<PTB_TriangulationFace> TB_FacesAtEdge(const TTB_TriangulationTopology& Topology, std::int32_t Edge) {
  std::vector<PTB_TriangulationFace> faces;
  for (auto* link = Topology.FacesOfEdge(Edge); link; link = link->Next) faces.push_back(link->Face);
  return faces;
}


// Mirrors all three vectors until R points left or up, so that one table of cross product signs
// serves every direction of R. Example: R = (-1, 0), P = (0, 1), Q = (1, 0) needs no mirror; s1 =
// 1, s2 = 0, s3 = -1 give 1, as turning clockwise from left meets up before right.
int TB_CompareAroundEdge(std::array<std::int64_t, 2> P, std::array<std::int64_t, 2> Q,
                         std::array<std::int64_t, 2> R) {
  // A mirror swaps clockwise and counterclockwise, so an odd number of them negates the result at
  // the end, while two cancel out.
  int reflections = 0;
  if (R[1] < 0) {
    P[1] = -P[1];
    Q[1] = -Q[1];
    R[1] = -R[1];
    ++reflections;
  }
  if (R[0] >= 0) {
    P[0] = -P[0];
    Q[0] = -Q[0];
    R[0] = -R[0];
    ++reflections;
  }
  auto cross = [](const std::array<std::int64_t, 2>& x, const std::array<std::int64_t, 2>& y) {
    return Sign64(x[0] * y[1] - x[1] * y[0]);
  };
  // A positive s1 or s2 puts P or Q in the first half turn clockwise from R, a negative one in the
  // second half. If both lie in the same half, s3 decides between them; a zero means parallel to
  // R, and s3 then tells whether it points the opposite way.
  const int s1 = cross(P, R), s2 = cross(Q, R), s3 = cross(P, Q);
  int result = 0;
  if (s1 > 0) {
    if (s2 < 0 || (s2 == 0 && s3 < 0) || (s2 > 0 && s3 < 0)) result = 1;
    else if (s2 > 0 && s3 > 0) result = -1;
  } else if (s1 == 0) {
    if (s2 < 0 && s3 < 0) result = 1;
    else if (s2 > 0 && s3 > 0) result = -1;
  } else {
    if (s2 > 0 || (s2 == 0 && s3 > 0) || (s2 < 0 && s3 > 0)) result = -1;
    else if (s2 < 0 && s3 < 0) result = 1;
  }
  // No order exists when P and Q point the same way, or when one of them points the same way as R.
  // Faces that lie on top of each other at the edge end here.
  if (result == 0) throw ETBException(19);
  return (reflections % 2) ? -result : result;
}

TTB_WindingNumbers_Implementation::TTB_WindingNumbers_Implementation(TTB_Triangulation* Triangulation,
                                                                     TTB_SeedFinderNU* SeedFinder)
    : _triangulation(Triangulation), _seedFinder(SeedFinder) {
  LUM_ASSERT(Triangulation != nullptr && SeedFinder != nullptr, kUnit);
  // These tables are indexed by face and edge index and sized once, so the triangulation must keep
  // its faces and edges unchanged from here on.
  _components = std::make_unique<TTB_WindingNumberComponentList>(Triangulation->GetFaceCount());
  _info.assign(static_cast<std::size_t>(Triangulation->GetFaceCount()), {0, 0});
  _edgeDone.assign(static_cast<std::size_t>(Triangulation->GetEdgeCount()), 0);
}

const TTB_WindingNumberFaceInfo& TTB_WindingNumbers_Implementation::GetWindingNumbers(std::int32_t Face) const {
  LUM_ASSERT(Face >= 0 && Face < static_cast<std::int32_t>(_info.size()), kUnit);
  return _info[static_cast<std::size_t>(Face)];
}

void TTB_WindingNumbers_Implementation::BuildAdjacency() {
  const std::int32_t faces = _triangulation->GetFaceCount();
  const std::int32_t edges = _triangulation->GetEdgeCount();
  _faceEdges.resize(static_cast<std::size_t>(faces));
  _forward.resize(static_cast<std::size_t>(faces));
  _step.resize(static_cast<std::size_t>(faces));
  // Blocks can run side by side without a lock: face i writes slot i of the tables, and these got
  // their full size before the loop.
  ForBlocks(faces, 8192, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End; ++i) {
      const PTB_TriangulationFace face = _triangulation->GetFace(i);
      const auto corners = TB_GetFaceNodes(face);
      std::uint8_t forward = 0;
      for (int k = 0; k < 3; ++k) {
        _faceEdges[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = face->Edges[k]->Index;
        // Bit k is set when the face passes its edge k from Nodes[0] to Nodes[1]. A face running
        // along edges 0 and 2 but against edge 1 gets 1 + 4 = 5.
        if (RunsAlong(face->Edges[k], corners)) forward |= static_cast<std::uint8_t>(1u << k);
      }
      _forward[static_cast<std::size_t>(i)] = forward;
      _step[static_cast<std::size_t>(i)] = face->Data.WindingStep;
    }
  });
  // The faces of each edge straight from the face edges, in the order of
  // a triangulation topology: faces from the highest index down, a face's
  // edges from the last down.
  _edgeFirst.assign(static_cast<std::size_t>(edges) + 1, 0);
  // This is a counting sort. The count of edge e goes into slot e + 1, so that the running sum
  // turns the counts into start positions: three edges with 2, 1 and 3 faces give 0, 2, 3, 6.
  for (const auto& faceEdges : _faceEdges)
    for (const std::int32_t e : faceEdges) {
      LUM_ASSERT(e >= 0 && e < edges, kUnit);
      ++_edgeFirst[static_cast<std::size_t>(e) + 1];
    }
  for (std::size_t e = 1; e < _edgeFirst.size(); ++e) _edgeFirst[e] += _edgeFirst[e - 1];
  // The entries hold 2 x face + 1 in 32 bits, which the largest face index must not overflow.
  LUM_ASSERT(faces <= INT32_MAX / 2, kUnit);
  _edgeFaces.resize(static_cast<std::size_t>(_edgeFirst.back()));
  // A separate write position per edge leaves the starts in _edgeFirst untouched. The final
  // element is the total and starts no edge, so it is not copied.
  std::vector<std::int32_t> next(_edgeFirst.begin(), _edgeFirst.end() - 1);
  for (std::int32_t f = faces - 1; f >= 0; --f) {
    const std::uint8_t forward = _forward[static_cast<std::size_t>(f)];
    for (int k = 2; k >= 0; --k) {
      const auto e = static_cast<std::size_t>(_faceEdges[static_cast<std::size_t>(f)][static_cast<std::size_t>(k)]);
      // Face 5 running along the edge is stored as 11, and FaceAt gets 11 >> 1 = 5 back while
      // RunsAlongAt reads the low bit.
      _edgeFaces[static_cast<std::size_t>(next[e]++)] = 2 * f + static_cast<std::int32_t>((forward >> k) & 1u);
    }
  }
}

bool TTB_WindingNumbers_Implementation::HasDirectedEdge(std::int32_t Edge, std::int32_t Face) const {
  const auto& edges = _faceEdges[static_cast<std::size_t>(Face)];
  for (int k = 0; k < 3; ++k)
    if (edges[static_cast<std::size_t>(k)] == Edge) return (_forward[static_cast<std::size_t>(Face)] >> k) & 1u;
  return TB_FaceHasDirectedEdge(_triangulation->GetEdge(Edge), _triangulation->GetFace(Face));
}

void TTB_WindingNumbers_Implementation::BuildComponents() {
  // Faces sharing an edge are joined (union-find, edge by edge); components
  // are then numbered in the order of their lowest face, which starts each.
  const std::int32_t count = _triangulation->GetFaceCount();
  std::vector<std::int32_t> parent(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) parent[static_cast<std::size_t>(i)] = i;
  // On the way up every face passed is hung onto its grandparent, which shortens the path for
  // later searches. A parent never has a higher index than its child, so the walk ends at the
  // lowest face of the group.
  auto root = [&parent](std::int32_t f) {
    while (parent[static_cast<std::size_t>(f)] != f) {
      const std::int32_t up = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(f)])];
      parent[static_cast<std::size_t>(f)] = up;
      f = up;
    }
    return f;
  };
  const auto edges = static_cast<std::int32_t>(_edgeFirst.size()) - 1;
  for (std::int32_t e = 0; e < edges; ++e) {
    const std::int32_t first = _edgeFirst[static_cast<std::size_t>(e)];
    const std::int32_t end = _edgeFirst[static_cast<std::size_t>(e) + 1];
    // An edge with fewer than two entries joins nothing.
    if (end - first < 2) continue;
    std::int32_t a = root(FaceAt(first));
    for (std::int32_t at = first + 1; at < end; ++at) {
      std::int32_t b = root(FaceAt(at));
      if (a == b) continue;
      // The lower face stays the root.
      if (b < a) std::swap(a, b);
      // a stays the root of everything merged so far at this edge. With faces 4, 2, 1 listed, 4 is
      // hung onto 2 first, then 2 onto 1, and a ends as 1.
      parent[static_cast<std::size_t>(b)] = a;
    }
  }
  // A root is its component's lowest face: it is met before the others.
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t r = root(i);
    // For a face that is no root, r is below i, so the component of r was already set in an
    // earlier pass.
    const std::int32_t id = r == i ? _components->Add(_triangulation->GetFace(i))->Index
                                   : _components->ComponentOf(r);
    _components->SetComponentOf(i, id);
  }
}

// Each pass closes one component: it asks for a seed, derives that face's two numbers and spreads
// them over the whole component. On cancel the exception leaves the remaining components without
// numbers.
void TTB_WindingNumbers_Implementation::Compute(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  BuildAdjacency();
  BuildComponents();
  // Components share no face: one mark per face serves every propagation.
  _visited.assign(_info.size(), 0);
  std::map<std::int32_t, TTB_WindingNumberComponent*> open;
  for (std::int32_t c = 0; c < _components->Count(); ++c) open[c] = _components->Get(c);
  const auto total = static_cast<std::int64_t>(open.size());
  auto isOpen = [this](const TTB_TriangulationFace* face) {
    return !_components->Get(_components->ComponentOf(face->Index))->IsDone();
  };
  while (!open.empty()) {
    const std::int64_t done = total - static_cast<std::int64_t>(open.size());
    // A pass closes exactly one component, so done hits each multiple of 100, including 0. With
    // 200 of 800 closed the progress is 25. The total cannot be 0 inside the loop.
    if (done % 100 == 0) {
      if (Progress) Progress->SetProgress(static_cast<std::int32_t>(done * 100 / total), "");
      if (Cancel && Cancel()) throw ECalculationTerminated();
    }
    TTB_WindingNumberComponent* component = open.begin()->second;
    // The seed may belong to another open component than the one asked about. The asked one then
    // stays in the map and is tried again in a later pass.
    const TTB_Seed seed = _seedFinder->FindSeed(component->Face, isOpen);
    LUM_ASSERT(seed.Face != nullptr && isOpen(seed.Face), kUnit);
    const std::int32_t s = seed.Face->Data.WindingStep;
    TTB_WindingNumberFaceInfo& info = _info[static_cast<std::size_t>(seed.Face->Index)];
    const TTB_WindingNumberFaceInfo next =
        seed.Next ? _info[static_cast<std::size_t>(seed.Next->Index)] : TTB_WindingNumberFaceInfo{0, 0};
    // The kind tells which side of the seed takes over a known number: Front in the even kinds,
    // Back in the odd ones. The known number is 0 for kinds 0 and 1, next.Front for 2 and 3,
    // next.Back for the rest. The other side follows from Back - Front = s: kind 3 with next.Front
    // = 1 and s = 1 gives Front 0, Back 1.
    switch (seed.Kind) {
      case 0: info = {0, s}; break;
      case 1: info = {-s, 0}; break;
      case 2: info = {next.Front, next.Front + s}; break;
      case 3: info = {next.Front - s, next.Front}; break;
      case 4: info = {next.Back, next.Back + s}; break;
      default: info = {next.Back - s, next.Back}; break;
    }
    PropagateComponent(seed.Face);
    // The component closed is that of the seed face, which need not be the first in the map. The
    // check below keeps the loop from running forever if nothing was removed.
    const std::int32_t id = _components->ComponentOf(seed.Face->Index);
    _components->Get(id)->MarkDone();
    const std::size_t before = open.size();
    open.erase(id);
    LUM_ASSERT(open.size() < before, kUnit);
  }
}

// Depth-first walk over the component. The numbers of the seed must be set before the call, and a
// face gets its own from PropagateAroundEdge before it goes on the stack. Marking a face when it
// is pushed, not when it is popped, keeps it from being stacked twice.
void TTB_WindingNumbers_Implementation::PropagateComponent(PTB_TriangulationFace Seed) {
  std::vector<std::int32_t> stack{Seed->Index};
  _visited[static_cast<std::size_t>(Seed->Index)] = 1;
  while (!stack.empty()) {
    const std::int32_t face = stack.back();
    stack.pop_back();
    for (const std::int32_t edge : _faceEdges[static_cast<std::size_t>(face)]) {
      // A finished edge's faces were all reached when it was finished.
      if (_edgeDone[static_cast<std::size_t>(edge)]) continue;
      PropagateAroundEdge(edge, face);
      const std::int32_t end = _edgeFirst[static_cast<std::size_t>(edge) + 1];
      for (std::int32_t at = _edgeFirst[static_cast<std::size_t>(edge)]; at < end; ++at) {
        const auto j = static_cast<std::size_t>(FaceAt(at));
        if (_visited[j]) continue;
        _visited[j] = 1;
        stack.push_back(static_cast<std::int32_t>(j));
      }
    }
  }
}

// Face must already have its numbers; they are carried to the other faces at the edge. The space
// between two neighbouring faces has one winding number, so the sides that look at each other get
// the same value.
void TTB_WindingNumbers_Implementation::PropagateAroundEdge(std::int32_t EdgeIndex, std::int32_t FaceIndex) {
  const auto e = static_cast<std::size_t>(EdgeIndex);
  if (_edgeDone[e]) return;
  // Most edges have two faces: the turn below then steps once, from Face's
  // back to the other face, which is all that is done here.
  const std::int32_t first = _edgeFirst[e];
  if (_edgeFirst[e + 1] - first == 2) {
    const std::int32_t a = FaceAt(first);
    const std::int32_t b = FaceAt(first + 1);
    // If the same face fills both entries, g equals FaceIndex and the general turn below handles
    // the edge.
    const std::int32_t g = a == FaceIndex ? b : (b == FaceIndex ? a : -1);
    if (g >= 0 && g != FaceIndex) {
      // Neighbours that pass the edge in opposite directions are oriented alike, so back looks at
      // back. Example: Face has Back 1 and g has step 1; opposite directions give g Front 0, Back
      // 1, equal directions give Front 1, Back 2.
      const int nextSide = RunsAlongAt(first) == RunsAlongAt(first + 1) ? 0 : 1;
      const std::int32_t w = _info[static_cast<std::size_t>(FaceIndex)].Back;
      const std::int32_t s = _step[static_cast<std::size_t>(g)];
      _info[static_cast<std::size_t>(g)] =
          nextSide == 1 ? TTB_WindingNumberFaceInfo{w - s, w} : TTB_WindingNumberFaceInfo{w, w + s};
      _edgeDone[e] = 1;
      return;
    }
  }
  const PTB_TriangulationEdge Edge = _triangulation->GetEdge(EdgeIndex);
  const PTB_TriangulationFace Face = _triangulation->GetFace(FaceIndex);
  // Both lists are kept between calls so that no edge allocates.
  std::vector<PTB_TriangulationFace>& all = _aroundEdge;
  all.clear();
  for (std::int32_t at = _edgeFirst[e]; at < _edgeFirst[e + 1]; ++at)
    all.push_back(_triangulation->GetFace(FaceAt(at)));
  // The result refers to _otherFaces and is overwritten by the next call, so it must be used up
  // before that.
  auto others = [&](PTB_TriangulationFace f) -> const std::vector<PTB_TriangulationFace>& {
    _otherFaces.clear();
    for (PTB_TriangulationFace g : all)
      if (g != f) _otherFaces.push_back(g);
    return _otherFaces;
  };
  PTB_TriangulationFace cur = Face;
  int side = 1;
  int nextSide = 0;
  PTB_TriangulationFace next = SelectNextFace(cur, Edge, others(cur), side, nextSide);
  std::size_t steps = 0;
  // The turn ends on coming back to Face, whose numbers are not written again. The step count
  // stops it if the order found never leads back there. An edge with one face returns Face at once
  // and skips the loop.
  while (next != Face && steps++ <= all.size()) {
    const TTB_WindingNumberFaceInfo& c = _info[static_cast<std::size_t>(cur->Index)];
    const std::int32_t w = side == 1 ? c.Back : c.Front;
    const std::int32_t s = next->Data.WindingStep;
    _info[static_cast<std::size_t>(next->Index)] = nextSide == 1 ? TTB_WindingNumberFaceInfo{w - s, w}
                                                                   : TTB_WindingNumberFaceInfo{w, w + s};
    cur = next;
    // The turn passes through the face just reached and goes on from its other side.
    side = nextSide == 1 ? 0 : 1;
    next = SelectNextFace(cur, Edge, others(cur), side, nextSide);
  }
  _edgeDone[e] = 1;
}

// Compares projected plane normals instead of angles. With no candidate or just one, no geometry
// is needed and nothing is thrown for the order.
PTB_TriangulationFace TB_SelectNextFace(const TTB_Triangulation& Triangulation, PTB_TriangulationFace Face,
                                        PTB_TriangulationEdge Edge,
                                        const std::vector<PTB_TriangulationFace>& Candidates, int Side,
                                        int& NextSide) {
  if (Candidates.empty()) {
    NextSide = 1 - Side;
    return Face;
  }
  const bool fForward = TB_FaceHasDirectedEdge(Edge, Face);
  if (Candidates.size() == 1) {
    PTB_TriangulationFace g = Candidates.front();
    // Normals follow the corner order, so faces passing the edge in the same direction show
    // opposite sides to each other, and faces passing it in opposite directions show the same
    // side.
    NextSide = TB_FaceHasDirectedEdge(Edge, g) == fForward ? 1 - Side : Side;
    return g;
  }
  const TTB_Scene* scene = Triangulation.GetScene();
  const TInt32Vector& nf = scene->GetPlane(Face->Plane)->Normal;
  // The cross product of two plane normals runs along their common line, here the edge, and its
  // largest component gives the axis to project along. The second candidate is tried because the
  // first may be parallel to Face, which gives a zero product. At least two candidates exist at
  // this point.
  int axis = -1;
  for (std::size_t i = 0; i < 2 && axis < 0; ++i) {
    const TInt32Vector& ng = scene->GetPlane(Candidates[i]->Plane)->Normal;
    const std::array<std::int64_t, 3> c = {
        static_cast<std::int64_t>(nf[1]) * ng[2] - static_cast<std::int64_t>(nf[2]) * ng[1],
        static_cast<std::int64_t>(nf[2]) * ng[0] - static_cast<std::int64_t>(nf[0]) * ng[2],
        static_cast<std::int64_t>(nf[0]) * ng[1] - static_cast<std::int64_t>(nf[1]) * ng[0]};
    const int k = DominantAxis64(c);
    if (c[static_cast<std::size_t>(k)] != 0) axis = k;
  }
  if (axis < 0) throw ETBException(18);
  // Taking the axes cyclically keeps the handedness the same for all three choices: axis 1 gives u
  // = 2, v = 0.
  const int u = (axis + 1) % 3, v = (axis + 2) % 3;
  // Seen along the axis, the turn reverses with the direction of the edge. Leaving from the back
  // instead of the front, or a Face that runs against the edge, reverses it too, so the three
  // signs are multiplied below.
  const int dirSign =
      Triangulation.GetPredicates()->CompareVertexCoordinate(Edge->Nodes[0]->Point, Edge->Nodes[1]->Point, axis) < 0
          ? 1
          : -1;
  const int sideSign = Side == 0 ? 1 : -1;
  const int fSign = fForward ? 1 : -1;
  // Normals of faces that run against the edge are negated, as if all faces ran along it. They
  // then follow each other around the edge in the same order as the faces.
  auto vectorOf = [&](const TTB_TriangulationFace* g, bool negate) {
    const TInt32Vector& n = scene->GetPlane(g->Plane)->Normal;
    std::array<std::int64_t, 2> w = {n[u], n[v]};
    if (negate) w = {-w[0], -w[1]};
    return w;
  };
  const std::array<std::int64_t, 2> r = vectorOf(Face, fSign < 0);
  PTB_TriangulationFace best = nullptr;
  std::array<std::int64_t, 2> bestW{};
  for (PTB_TriangulationFace g : Candidates) {
    if (g == Face) continue;
    const auto w = vectorOf(g, !TB_FaceHasDirectedEdge(Edge, g));
    // Finds the nearest face in one pass. With a sign product of 1, a comparison of -1 means that
    // bestW comes before w clockwise; the turn goes the other way, so g is nearer and replaces it.
    if (!best || fSign * dirSign * sideSign * TB_CompareAroundEdge(w, bestW, r) < 0) {
      best = g;
      bestW = w;
    }
  }
  NextSide = TB_FaceHasDirectedEdge(Edge, best) == fForward ? 1 - Side : Side;
  return best;
}

PTB_TriangulationFace TTB_WindingNumbers_Implementation::SelectNextFace(
    PTB_TriangulationFace Face, PTB_TriangulationEdge Edge, const std::vector<PTB_TriangulationFace>& Candidates,
    int Side, int& NextSide) const {
  return TB_SelectNextFace(*_triangulation, Face, Edge, Candidates, Side, NextSide);
}

bool TTB_WindingNumbers_Implementation::IsSelected(const TTB_TriangulationFace* Face, bool& Flip) const {
  return IsSelected(Face->Index, Flip);
}

// The test is half open: a number equal to the level counts as outside. At level 0, Front 0 and
// Back 1 is selected with Flip false, while Front 1 and Back 2 is not selected. Flip is set in
// either case.
bool TTB_WindingNumbers_Implementation::IsSelected(std::int32_t Face, bool& Flip) const {
  const TTB_WindingNumberFaceInfo& i = _info[static_cast<std::size_t>(Face)];
  Flip = i.Back < i.Front;
  return (i.Back <= _level && _level < i.Front) || (i.Front <= _level && _level < i.Back);
}

void TTB_WindingNumbers_Implementation::ExportUnion(TQGM_VirtualMesh* Target, float Scale, bool UsedNodesOnly) {
  _level = 0;
  ExportToMesh(Target, Scale, UsedNodesOnly);
}

void TTB_WindingNumbers_Implementation::ExportLevel(TQGM_VirtualMesh* Target, std::uint32_t Count, float Scale,
                                                    bool UsedNodesOnly) {
  // Count 2 gives level 1, so the kept faces separate numbers up to 1 from numbers of 2 and more.
  _level = static_cast<std::int32_t>(Count) - 1;
  ExportToMesh(Target, Scale, UsedNodesOnly);
}

void TTB_WindingNumbers_Implementation::ExportToMesh(TQGM_VirtualMesh* Target, float Scale, bool UsedNodesOnly) {
  LUM_ASSERT(Target != nullptr, kUnit);
  if (_edgeFirst.empty()) BuildAdjacency();
  TTB_TriangulationExportMap map;
  // The selected faces around each edge are paired in blocks of edges side
  // by side; the pairs are then written in edge order, so that the output
  // edges are numbered as one pass would number them. A block stops at its
  // first error; the error of the first such block is raised (the one a
  // single pass would meet first).
  struct TPair {
    std::int32_t Edge;
    std::int32_t G, H;  // faces
  };
  constexpr std::int32_t blockSize = 4096;
  const std::int32_t edgeCount = _triangulation->GetEdgeCount();
  // Rounds up, so 10000 edges make 3 blocks, the last one shorter.
  const std::int32_t blocks = (edgeCount + blockSize - 1) / blockSize;
  std::vector<std::vector<TPair>> pairs(static_cast<std::size_t>(blocks));
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(blocks));
  ForBlocks(edgeCount, blockSize, [&](std::int32_t Begin, std::int32_t End) {
    const auto block = static_cast<std::size_t>(Begin / blockSize);
    std::vector<TPair>& found = pairs[block];
    found.reserve(static_cast<std::size_t>(End - Begin));
    // The selected faces of one edge and whether each is paired yet.
    std::vector<std::pair<PTB_TriangulationFace, bool>> listed;
    std::vector<PTB_TriangulationFace> rest;
    try {
      for (std::int32_t e = Begin; e < End; ++e) {
        bool flip = false;
        // One or two selected faces pair without a turn around the edge:
        // a single face with itself, two faces the later listed first.
        std::int32_t selected[2];
        std::int32_t count = 0;
        const auto first = static_cast<std::size_t>(_edgeFirst[static_cast<std::size_t>(e)]);
        const auto end = static_cast<std::size_t>(_edgeFirst[static_cast<std::size_t>(e) + 1]);
        // Stops at the third selected face, since from there on the exact count no longer matters.
        for (std::size_t at = first; at < end && count <= 2; ++at) {
          const std::int32_t face = FaceAt(static_cast<std::int32_t>(at));
          if (!IsSelected(face, flip)) continue;
          if (count < 2) selected[count] = face;
          ++count;
        }
        if (count == 0) continue;
        if (count <= 2) {
          found.push_back({e, selected[count - 1], selected[0]});
          continue;
        }
        PTB_TriangulationEdge edge = _triangulation->GetEdge(e);
        listed.clear();
        for (std::size_t at = first; at < end; ++at) {
          const PTB_TriangulationFace face = _triangulation->GetFace(FaceAt(static_cast<std::int32_t>(at)));
          if (IsSelected(face, flip)) listed.emplace_back(face, false);
        }
        // A face listed twice is paired once for both entries.
        auto markPaired = [&](PTB_TriangulationFace f) {
          for (auto& [face, paired] : listed)
            if (face == f) paired = true;
        };
        // Works from the last entry down, so the partners on offer are the unpaired entries before
        // g. If none is left, SelectNextFace returns g and it is paired with itself.
        for (std::size_t top = listed.size(); top > 0; --top) {
          PTB_TriangulationFace g = listed[top - 1].first;
          if (listed[top - 1].second) continue;
          if (!IsSelected(g, flip)) throw EGeneralException("invalid face in windingnumbers");
          rest.clear();
          for (std::size_t k = 0; k + 1 < top; ++k)
            if (!listed[k].second) rest.push_back(listed[k].first);
          int nextSide = 0;
          // The turn leaves g on the side with the lower number: the back when flip is set,
          // otherwise the front. Two faces are thus joined across space outside the exported
          // region.
          PTB_TriangulationFace h = SelectNextFace(g, edge, rest, flip ? 1 : 0, nextSide);
          bool hFlip = false;
          if (!IsSelected(h, hFlip)) throw EGeneralException("invalid face in windingnumbers");
          found.push_back({e, g->Index, h->Index});
          markPaired(g);
          markPaired(h);
        }
      }
    } catch (...) {
      // The exception is kept for the calling thread, and the pairs found before it stay in the
      // block's list.
      failures[block] = std::current_exception();
    }
  });
  map.ReserveFaces(_triangulation->GetFaceCount());
  for (std::size_t block = 0; block < pairs.size(); ++block) {
    for (const TPair& pair : pairs[block]) {
      PTB_TriangulationEdge edge = _triangulation->GetEdge(pair.Edge);
      // Every pair gets an output edge of its own, so four selected faces at one edge give two
      // separate output edges. Target has not been touched yet if an error is raised in this loop.
      const std::int32_t out = map.AddEdge(edge->Nodes[0]->Index, edge->Nodes[1]->Index);
      map.SetFaceEdge(pair.Edge, pair.G, out);
      map.SetFaceEdge(pair.Edge, pair.H, out);
    }
    if (failures[block]) std::rethrow_exception(failures[block]);
  }
  for (std::int32_t i = 0; i < _triangulation->GetFaceCount(); ++i) {
    bool flip = false;
    if (!IsSelected(i, flip)) continue;
    const std::array<std::int32_t, 3>& edges = _faceEdges[static_cast<std::size_t>(i)];
    // Swapping the first two edges reverses the orientation, which puts the higher number behind
    // the written face.
    if (flip)
      map.AddFace(i, edges[1], edges[0], edges[2], 0);
    else
      map.AddFace(i, edges[0], edges[1], edges[2], 0);
  }
  // The faces around the edges are not needed to write the mesh: their
  // lists go before the target grows (built again on a later call).
  _faceEdges = {};
  _forward = {};
  _step = {};
  // An empty _edgeFirst makes the next export call BuildAdjacency again. The numbers in _info
  // stay, so another level can be exported without a new Compute.
  _edgeFirst = {};
  _edgeFaces = {};
  _triangulation->ExportToMesh(Target, Scale, &map, UsedNodesOnly);
}
