// The tetrahedral step of the point-cloud wrap: the decimated wrap and the
// cloud go through TetGen; the output becomes the faces of the tetrahedra
// that separate cloud-spanned tetrahedra from the rest (variant 0) or the
// faces spanned by cloud points next to the surface (variant 1).
#include <tetgen.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "coarse_trimesh.h"
#include "wrap_point_clouds.h"

namespace {

// Corners of face k of a tetrahedron; face k lies opposite corner k.
constexpr int kTetraFaces[4][3] = {{2, 1, 3}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
// Edges of a tetrahedron and the two faces sharing each (those opposite the
// two other corners).
constexpr int kTetraEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
// Edge 0 joins corners 0 and 1 and lists faces 2 and 3, which are {0, 3, 1} and {0, 1, 2} and hold
// both corners. The rows must stay in the order of kTetraEdges, since one edge number indexes both
// tables.
constexpr int kEdgeFaces[6][2] = {{2, 3}, {1, 3}, {1, 2}, {0, 3}, {0, 2}, {0, 1}};

// The void pointers must refer to tetgenio objects. A rejected switch string throws, and
// TetraSurface turns that into its retry or an early return.
void RunTetGen(const char* switches, void* in, void* out, void* addin) {
  tetgenbehavior b;
  // parse_commandline takes a writable string, so the switches are copied together with their
  // terminator.
  std::vector<char> text(switches, switches + std::strlen(switches) + 1);
  if (!b.parse_commandline(text.data()))
    throw std::runtime_error("An input error was detected. Program stopped.\n");
  tetrahedralize(&b, static_cast<tetgenio*>(in), static_cast<tetgenio*>(out), static_cast<tetgenio*>(addin),
                 nullptr);
}

// Fills a TetGen point list (new[] arrays: TetGen frees them).
void SetPoints(tetgenio& io, const std::vector<double>& coords, const std::vector<double>& attributes) {
  // The attribute count sets the number of points, so coords must hold three values for each
  // attribute. An empty set leaves the lists as they were.
  const std::size_t n = attributes.size();
  io.firstnumber = 0;
  io.numberofpoints = static_cast<int>(n);
  io.numberofpointattributes = 1;
  if (n == 0) return;
  io.pointlist = new REAL[3 * n];
  io.pointattributelist = new REAL[n];
  std::copy(coords.begin(), coords.begin() + static_cast<std::ptrdiff_t>(3 * n), io.pointlist);
  std::copy(attributes.begin(), attributes.end(), io.pointattributelist);
}

// What the step reads back from TetGen, copied out of its structure.
struct Tetrahedra {
  std::vector<double> points;
  std::vector<double> attributes;
  std::vector<int32_t> corners;
  // Entry 4 * t + k is the tetrahedron across face k of tetrahedron t, or -1 on the hull.
  std::vector<int32_t> neighbours;
  int32_t count() const { return static_cast<int32_t>(corners.size() / 4); }
};

// A failure can leave t partly filled, which is why TetraSurface resets it before the second
// attempt.
bool ReadTetrahedra(const tetgenio& out, Tetrahedra& t) {
  const int np = out.numberofpoints, nt = out.numberoftetrahedra;
  if (np <= 0 || nt <= 0 || out.pointlist == nullptr || out.tetrahedronlist == nullptr ||
      out.neighborlist == nullptr || out.numberofcorners < 4 || out.numberofpointattributes < 1 ||
      out.pointattributelist == nullptr)
    return false;
  t.points.assign(out.pointlist, out.pointlist + 3 * static_cast<std::size_t>(np));
  t.attributes.resize(static_cast<std::size_t>(np));
  // Only the first attribute of a point is read, with the stride TetGen reports.
  for (int i = 0; i < np; ++i)
    t.attributes[static_cast<std::size_t>(i)] =
        out.pointattributelist[static_cast<std::size_t>(i) * static_cast<std::size_t>(out.numberofpointattributes)];
  t.corners.resize(4 * static_cast<std::size_t>(nt));
  t.neighbours.resize(4 * static_cast<std::size_t>(nt));
  for (int k = 0; k < nt; ++k)
    for (int c = 0; c < 4; ++c) {
      // The stride may exceed 4 when tetrahedra carry extra nodes; the first four entries are the
      // corners.
      const int32_t v = out.tetrahedronlist[static_cast<std::size_t>(k) * out.numberofcorners + c];
      const int32_t m = out.neighborlist[4 * static_cast<std::size_t>(k) + c];
      if (v < 0 || v >= np) return false;
      t.corners[4 * static_cast<std::size_t>(k) + c] = v;
      // Whatever is not a valid tetrahedron index becomes -1, so later code has a single value to
      // test for the hull.
      t.neighbours[4 * static_cast<std::size_t>(k) + c] = (m >= 0 && m < nt) ? m : -1;
    }
  return true;
}

// Selection of faces of the tetrahedra into the output.
class FaceSelection {
 public:
  // Both arguments are kept as references and must outlive the selection.
  FaceSelection(WrapPointClouds& wrap, const Tetrahedra& t) : w_(wrap), t_(t) {}

  MPoint Corner(int32_t tet, int c) const {
    const int32_t v = t_.corners[4 * static_cast<std::size_t>(tet) + c];
    return MPoint(&t_.points[3 * static_cast<std::size_t>(v)]);
  }
  double Attribute(int32_t tet, int c) const {
    return t_.attributes[static_cast<std::size_t>(t_.corners[4 * static_cast<std::size_t>(tet) + c])];
  }
  int32_t Neighbour(int32_t tet, int k) const { return t_.neighbours[4 * static_cast<std::size_t>(tet) + k]; }

  MPoint FaceNormal(int32_t tet, int k) const {
    const MPoint a = Corner(tet, kTetraFaces[k][0]), b = Corner(tet, kTetraFaces[k][1]), c = Corner(tet, kTetraFaces[k][2]);
    MPoint n = (b - a).Cross(c - a);
    const double l = n.Length();
    // A degenerate face keeps a zero normal. Its dot products are then 0, so it fails the positive
    // thresholds used below.
    if (l > 0.0) n = n * (1.0 / l);
    return n;
  }

  void Emit(int32_t tet, int k) {
    // The normal comes from the same corner order as the triangle, so the two agree.
    const MPoint n = FaceNormal(tet, k);
    w_.output.AddTriangleByPoints(Corner(tet, kTetraFaces[k][0]), Corner(tet, kTetraFaces[k][1]),
                                  Corner(tet, kTetraFaces[k][2]), &n, 0);
  }

  // ---- variant 0 ----
  bool KeepTest(int32_t tet) const {
    const MeshGrid& g = w_.grid;
    const double s = g.spacing;
    double longest = 0.0;
    for (int i = 0; i < 3; ++i) {
      // The sample point drifts as it is averaged with further corners: from corner 0 it visits
      // (p0 + p1) / 2, then (p0 + p1) / 4 + p2 / 2, and so on. The distances are measured from
      // this moving point.
      MPoint run = Corner(tet, i);
      for (int j = i + 1; j < 4; ++j) {
        const MPoint cj = Corner(tet, j);
        longest = std::max(longest, (cj - run).Length());
        run = (run + cj) * 0.5;
        bool inside = true;
        const double c[3] = {run.x, run.y, run.z};
        for (int a = 0; a < 3; ++a) inside = inside && g.origin[a] <= c[a] && c[a] <= g.upper[a];
        if (!inside || g.data == nullptr) continue;
        const int32_t v = g.PointToIndex(run.x, run.y, run.z);
        // One sample in a clear or released voxel is enough to keep the tetrahedron. Index 0 and
        // the -1 for points outside are ignored.
        if (v > 0 && v < g.count && g.data[v] <= 1) return true;
      }
    }
    // With no such sample, the tetrahedron is kept only if a measured distance reaches two voxels.
    return longest >= 2.0 * s;
  }

  void SelectByAttributes() {
    const int32_t n = t_.count();
    std::vector<uint8_t> out(static_cast<std::size_t>(n), 0);
    for (int32_t k = 0; k < n; ++k) {
      bool has1 = false, has2 = false;
      for (int c = 0; c < 4; ++c) {
        const double a = Attribute(k, c);
        if (a == -1.0) has1 = true;
        else if (a == -2.0) has2 = true;
      }
      // A corner marked -1 rules a tetrahedron out at once, while a corner marked -2 leaves the
      // decision to KeepTest. One with neither mark stays in.
      if (has1 || (has2 && !KeepTest(k))) out[static_cast<std::size_t>(k)] = 1;
    }
    for (int32_t k = 0; k < n; ++k) {
      if (out[static_cast<std::size_t>(k)]) continue;
      for (int f = 0; f < 4; ++f) {
        const int32_t m = Neighbour(k, f);
        // Emitting only from the kept side yields each separating face once. Hull faces have no
        // neighbour and are not emitted.
        if (m >= 0 && out[static_cast<std::size_t>(m)]) Emit(k, f);
      }
    }
  }

  // ---- variant 1 ----
  int State(int32_t tet) const { return tet >= 0 ? state_[static_cast<std::size_t>(tet)] : 0; }
  void SetState(int32_t tet, int value) {
    if (tet >= 0) state_[static_cast<std::size_t>(tet)] = value;
  }

  // Handles a tetrahedron of four cloud points without a neighbour of that kind. Faces whose
  // normals differ by less than about 75 degrees are taken as lying on the same side. A regular
  // tetrahedron has no such pair, as its normals have a dot product of -1/3, and emits nothing.
  void IsolatedTetraFaces(int32_t a) {
    MPoint n[4];
    for (int k = 0; k < 4; ++k) n[k] = FaceNormal(a, k);
    int agreeing[6], q = 0;
    for (int e = 0; e < 6; ++e)
      if (n[kEdgeFaces[e][0]].Dot(n[kEdgeFaces[e][1]]) > 0.25) agreeing[q++] = e;
    if (q == 1) {
      Emit(a, kEdgeFaces[agreeing[0]][0]);
      Emit(a, kEdgeFaces[agreeing[0]][1]);
    } else if (q == 2) {
      // Two agreeing edges offer two ways to split the same patch into triangles; the pair of
      // faces along the shorter edge is used.
      auto length = [&](int e) { return (Corner(a, kTetraEdges[e][1]) - Corner(a, kTetraEdges[e][0])).Length(); };
      const int e = length(agreeing[0]) < length(agreeing[1]) ? agreeing[0] : agreeing[1];
      Emit(a, kEdgeFaces[e][0]);
      Emit(a, kEdgeFaces[e][1]);
    } else if (q == 3) {
      // Three agreeing edges around one corner involve three faces, and the single face opposite
      // that corner is emitted. If the three edges touch all four faces, nothing is.
      bool used[4] = {false, false, false, false};
      for (int i = 0; i < 3; ++i) used[kEdgeFaces[agreeing[i]][0]] = used[kEdgeFaces[agreeing[i]][1]] = true;
      for (int k = 0; k < 4; ++k)
        if (!used[k]) Emit(a, k);
    }
  }

  // Face o of a and face K of e are the same shared triangle, which is emitted from a's side only.
  // Further faces follow when they lie within about 81 degrees of it, measured against each
  // tetrahedron's own normal for the shared face.
  void PairTetraFaces(int32_t a, int32_t e, int o, int K) {
    Emit(a, o);
    const MPoint no = FaceNormal(a, o), nk = FaceNormal(e, K);
    for (int k = 0; k < 4; ++k)
      if (k != o && FaceNormal(a, k).Dot(no) > 0.15) Emit(a, k);
    for (int k = 0; k < 4; ++k)
      if (k != K && FaceNormal(e, k).Dot(nk) > 0.15) Emit(e, k);
  }

  // Returns false when the case is left to the normals in SelectByCloudCorners: two or three full
  // neighbours, or one that has further full neighbours itself. Results depend on the visiting
  // order, because states change along the way.
  bool ResolveFullTetra(int32_t a) {
    if (State(a) != 4) return true;
    int f = 0, o = -1;
    // The absolute value makes tetrahedra already marked -4 count as full as well.
    for (int k = 0; k < 4; ++k)
      if (std::abs(State(Neighbour(a, k))) == 4) ++f, o = k;
    if (f == 0) {
      IsolatedTetraFaces(a);
      SetState(a, -1);
      // Retiring the neighbours stops three-point tetrahedra among them from emitting a face over
      // the same patch later.
      for (int k = 0; k < 4; ++k) SetState(Neighbour(a, k), -1);
      return true;
    }
    if (f == 1) {
      const int32_t e = Neighbour(a, o);
      int g = 0, K = -1;
      for (int k = 0; k < 4; ++k)
        if (std::abs(State(Neighbour(e, k))) == 4) ++g, K = k;
      // Since a is full and borders e, a count of 1 means that K is the face towards a.
      if (g != 1) return false;
      PairTetraFaces(a, e, o, K);
      for (int k = 0; k < 4; ++k) {
        SetState(Neighbour(a, k), -1);
        SetState(Neighbour(e, k), -1);
      }
      return true;
    }
    if (f == 4) {
      // Surrounded by full tetrahedra on its four sides, this one emits no face itself, but it
      // still counts as full for its neighbours.
      SetState(a, -4);
      return true;
    }
    return false;
  }

  bool FaceAgainstNormals(int32_t tet, int k) const {
    MPoint sum(0.0, 0.0, 0.0);
    for (int c = 0; c < 3; ++c) {
      const double attr = Attribute(tet, kTetraFaces[k][c]);
      const std::size_t i = static_cast<std::size_t>(attr) - 1;
      if (!(attr > 0.0) || 3 * i + 2 >= w_.normals.size()) continue;
      sum += MPoint(&w_.normals[3 * i]);
    }
    // True when the summed normals of the cloud corners point away from the face normal. A sum of
    // zero gives false.
    return sum.Dot(FaceNormal(tet, k)) < 0.0;
  }

  void SelectByCloudCorners(double limit) {
    const int32_t n = t_.count();
    // Tetrahedra with fewer than three cloud corners start as -1 and take no part in the
    // selection.
    state_.assign(static_cast<std::size_t>(n), -1);
    for (int32_t k = 0; k < n; ++k) {
      int cloud = 0;
      for (int c = 0; c < 4; ++c) cloud += Attribute(k, c) > 0.0 ? 1 : 0;
      if (cloud >= 3) state_[static_cast<std::size_t>(k)] = cloud;
    }
    std::vector<int32_t> unresolved;
    for (int32_t k = 0; k < n; ++k)
      if (std::abs(State(k)) == 4 && !ResolveFullTetra(k)) unresolved.push_back(k);
    if (w_.NormalsComplete())
      for (int32_t k : unresolved)
        for (int f = 0; f < 4; ++f)
          if (State(Neighbour(k, f)) == 3 && FaceAgainstNormals(k, f)) Emit(k, f);
    // States are retired only after the loop above has finished; doing it there would hide
    // three-point neighbours from the other unresolved tetrahedra.
    for (int32_t k : unresolved) {
      SetState(k, -1);
      for (int f = 0; f < 4; ++f) SetState(Neighbour(k, f), -1);
    }
    for (int32_t k = 0; k < n; ++k) {
      if (State(k) != 3) continue;
      for (int j = 0; j < 4; ++j) {
        // The corner with a negative attribute belongs to the wrap, so the face opposite it is
        // spanned by the three cloud points.
        if (!(Attribute(k, j) < 0.0)) continue;
        const int32_t m = Neighbour(k, j);
        if (State(m) == 4) {
          double longest = 0.0;
          for (int c = 0; c < 3; ++c) {
            const MPoint d = Corner(k, kTetraFaces[j][(c + 1) % 3]) - Corner(k, kTetraFaces[j][c]);
            longest = std::max(longest, d.SquaredLength());
          }
          if (longest < limit * limit) Emit(k, j);
        } else {
          Emit(k, j);
          // If the tetrahedron across also has three cloud points, it would emit the same triangle
          // from its side; retiring it prevents the duplicate.
          SetState(m, -1);
        }
      }
    }
  }

 private:
  WrapPointClouds& w_;
  const Tetrahedra& t_;
  // One state per tetrahedron: 3 or 4 cloud corners still open, -4 for a full one enclosed by full
  // ones, -1 for retired or not taking part.
  std::vector<int> state_;
};

}  // namespace

// Returns a reference to a single static hook, so assigning to it replaces the tetrahedralizer for
// later calls on any wrap object.
WrapPointClouds::Tetrahedralizer& WrapPointClouds::TetrahedralizerHook() {
  static Tetrahedralizer hook = RunTetGen;
  return hook;
}

void WrapPointClouds::TetraSurface() {
  const double s = grid.spacing;
  {
    CoarseTriMeshGarLandEdge decimator(&output);
    decimator.Setup(200, s, s * 0.1, 30.0);
    decimator.Run();
  }
  output.Smooth(30.0, s * 0.1);
  output.ImproveQuality(true, 0);
  output.Compact(false);
  if (output.locator == nullptr) return;

  // The decimated surface: its vertices (attribute -1) and faces as facets.
  tetgenio in, addin;
  const int32_t nv = output.locator->PointCount();
  const double* pv = output.locator->Points();
  {
    std::vector<double> coords(pv, pv + 3 * static_cast<std::size_t>(std::max(0, nv)));
    SetPoints(in, coords, std::vector<double>(static_cast<std::size_t>(std::max(0, nv)), -1.0));
  }
  std::vector<int32_t> facets;
  const int32_t nf = output.GetFaceCount();
  for (int32_t f = 0; f < nf; ++f) {
    if (output.IsFaceDeleted(f)) continue;
    const int32_t* c = &output.faces[3 * static_cast<std::size_t>(f)];
    // Facets refer to points by index, so a face with a corner outside the point list is dropped
    // before TetGen can read it.
    if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= nv || c[1] >= nv || c[2] >= nv) continue;
    facets.insert(facets.end(), c, c + 3);
  }
  in.numberoffacets = static_cast<int>(facets.size() / 3);
  if (in.numberoffacets > 0) {
    in.facetlist = new tetgenio::facet[static_cast<std::size_t>(in.numberoffacets)];
    for (int f = 0; f < in.numberoffacets; ++f) {
      tetgenio::facet& facet = in.facetlist[f];
      // init clears the counts and pointers, so the facet has no holes and its destructor sees no
      // stray pointers.
      tetgenio::init(&facet);
      facet.numberofpolygons = 1;
      facet.polygonlist = new tetgenio::polygon[1];
      tetgenio::init(facet.polygonlist);
      facet.polygonlist[0].numberofvertices = 3;
      facet.polygonlist[0].vertexlist = new int[3];
      for (int c = 0; c < 3; ++c) facet.polygonlist[0].vertexlist[c] = facets[3 * static_cast<std::size_t>(f) + c];
    }
  }

  // Extra points first, then the cloud points (attribute i + 1).
  std::vector<double> coords, attributes;
  if (tetraVariant == 0) {
    int32_t c = 0;
    const double* extra = GetPoints(&c);
    // With complete normals the extra points get -2, so KeepTest decides about their tetrahedra;
    // otherwise -1 rules those out.
    const double mark = NormalsComplete() ? -2.0 : -1.0;
    if (extra != nullptr && c > 0) {
      coords.assign(extra, extra + 3 * static_cast<std::size_t>(c));
      attributes.assign(static_cast<std::size_t>(c), mark);
    }
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    coords.insert(coords.end(), {points[i].x, points[i].y, points[i].z});
    // Positive values identify cloud points and carry their index: point 0 gets 1.0, and
    // FaceAgainstNormals subtracts 1 again to find its normal.
    attributes.push_back(static_cast<double>(i) + 1.0);
  }
  SetPoints(addin, coords, attributes);

  Tetrahedra tets;
  bool read = false;
  // TetGen reports failures by throwing, and not only standard exceptions, so everything is
  // caught.
  try {
    auto out = std::make_unique<tetgenio>();
    // The n switch requests the neighbour list that ReadTetrahedra insists on, z numbers from
    // zero, i inserts the added points and Y forbids new points on the boundary.
    TetrahedralizerHook()("piznY", &in, out.get(), &addin);
    read = ReadTetrahedra(*out, tets);
  } catch (...) {
    read = false;
  }
  if (!read) {
    tets = Tetrahedra();
    try {
      auto out = std::make_unique<tetgenio>();
      // The second attempt drops the added points and lets TetGen split the boundary, which makes
      // the input easier to mesh.
      TetrahedralizerHook()("pizn", &in, out.get(), nullptr);
      ReadTetrahedra(*out, tets);
    } catch (...) {
      // The decimated surface stays.
      return;
    }
  }

  // The decimated surface is cleared only now, so the early return above still leaves a usable
  // output.
  output.Clear();
  output.CreateLocator(MPoint(boxMin), MPoint(boxMax), static_cast<int>(tets.attributes.size()));
  // The cloud points go in before any face, so they are present even where no selected face uses
  // them.
  for (const CloudPoint& p : points) output.locator->InsertPoint(p.x, p.y, p.z);
  FaceSelection selection(*this, tets);
  if (tetraVariant == 1) selection.SelectByCloudCorners(1.25 * s);
  else selection.SelectByAttributes();
  output.RefreshCounts();
  if (tetraVariant == 1) {
    output.RepairNonManifold();
    output.RepairNonManifold();
  } else {
    output.ImproveQuality(false, 0);
  }
  output.RefreshCounts();
}
