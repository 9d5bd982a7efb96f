// MNMesh storage: elements, faces and their triangulation, map channels,
// specified normals, append and the stream form of the polygon mesh.
#include <cmath>

#include "orb_mnmesh.h"
#include "stream_values.h"

// ---- MNFace ----
void MNFace::Init() {
  flags = 0;
  deg = 0;
  vtx.ZeroCount();
  edg.ZeroCount();
  diag.ZeroCount();
  smGroup = 0;
  material = 0;
}

// Storage only grows here and deg is left alone, so the arrays may hold more entries than the face
// has corners. New edge slots get -1, the mark for no edge.
void MNFace::SetAlloc(int n) {
  if (n > vtx.Count()) vtx.SetCount(n);
  if (n > edg.Count()) {
    const int old = edg.Count();
    edg.SetCount(n);
    for (int i = old; i < n; ++i) edg[i] = -1;
  }
}

// Shrinking keeps the surplus corner entries in storage, so readers must stop at deg and not at
// Count(). Custom diagonals are replaced by a fan, because the old pairs may name corners that no
// longer exist.
void MNFace::SetDeg(int d) {
  if (d < 0) d = 0;
  SetAlloc(d);
  deg = d;
  SetFanDiagonals();
}

void MNFace::SetFanDiagonals() {
  // A polygon of deg corners needs deg - 3 diagonals, stored as pairs of corner positions. With
  // deg 5 that gives four entries, (0,2) and (0,3); triangles and smaller faces get none.
  diag.SetCount(deg > 3 ? 2 * (deg - 3) : 0);
  for (int k = 0; k < deg - 3; ++k) {
    diag[2 * k] = 0;
    diag[2 * k + 1] = k + 2;
  }
}

// Replaces the corners and drops the edge ids, but leaves flags, smGroup and material as they
// were. A null vv gives corners of -1, to be filled in later; the last two arguments have no
// effect.
void MNFace::MakePoly(int fdeg, const int* vv, const bool* /*vis*/, const bool* /*sel*/) {
  if (fdeg < 0) fdeg = 0;
  vtx.SetCount(fdeg);
  edg.SetCount(fdeg);
  for (int j = 0; j < fdeg; ++j) {
    vtx[j] = vv != nullptr ? vv[j] : -1;
    edg[j] = -1;
  }
  deg = fdeg;
  SetFanDiagonals();
}

// Returns the corner position of a vertex id, or -1. If the vertex occurs twice, the first corner
// wins.
int MNFace::VertIndex(int vert) const {
  for (int j = 0; j < deg && j < vtx.Count(); ++j)
    if (vtx[j] == vert) return j;
  return -1;
}

int MNFace::EdgeIndex(int edge) const {
  for (int j = 0; j < deg && j < edg.Count(); ++j)
    if (edg[j] == edge) return j;
  return -1;
}

// The result holds corner positions from 0 to deg - 1, three per triangle, not vertex ids; callers
// map them through vtx. A face with fewer than three corners gives an empty list.
void MNFace::GetTriangles(Tab<int>& tri) const {
  tri.ZeroCount();
  if (deg < 3) return;
  // Split the corner polygon along each diagonal; fall back to a fan when
  // the diagonals do not describe a triangulation.
  std::vector<std::vector<int>> polys{{}};
  for (int j = 0; j < deg; ++j) polys[0].push_back(j);
  // For a triangle this asks for zero entries, so the starting polygon goes straight to the
  // output.
  bool ok = diag.Count() >= 2 * (deg - 3);
  for (int k = 0; ok && k < deg - 3; ++k) {
    const int a = diag[2 * k], b = diag[2 * k + 1];
    bool split = false;
    // Look for the piece that still holds both ends of this diagonal. When none does, it crosses
    // an earlier cut and the fan is used instead.
    for (std::size_t p = 0; p < polys.size() && !split; ++p) {
      auto& poly = polys[p];
      int ia = -1, ib = -1;
      for (std::size_t i = 0; i < poly.size(); ++i) {
        if (poly[i] == a) ia = int(i);
        if (poly[i] == b) ib = int(i);
      }
      if (ia < 0 || ib < 0) continue;
      if (ia > ib) std::swap(ia, ib);
      // Ends that are equal or next to each other cannot cut the piece. The second test catches
      // the first and last entries, which are neighbours across the wrap. A repeated diagonal
      // fails here too, since its ends became neighbours in the first cut.
      if (ib - ia < 2 || (ia == 0 && ib == int(poly.size()) - 1)) { ok = false; break; }
      // Both halves keep the two ends. Cutting 0 1 2 3 4 along 1-3 gives 1 2 3 and 0 1 3 4, so the
      // winding is preserved.
      std::vector<int> first(poly.begin() + ia, poly.begin() + ib + 1);
      std::vector<int> second(poly.begin(), poly.begin() + ia + 1);
      second.insert(second.end(), poly.begin() + ib, poly.end());
      // Overwrite the piece only after both halves are built from it, and before push_back, which
      // may reallocate polys and leave the reference poly dangling.
      poly = std::move(first);
      polys.push_back(std::move(second));
      split = true;
    }
    if (!split) ok = false;
  }
  if (ok) {
    for (const auto& poly : polys) ok = ok && poly.size() == 3;
  }
  if (!ok) {
    for (int j = 1; j + 1 < deg; ++j) {
      tri.Append(0);
      tri.Append(j);
      tri.Append(j + 1);
    }
    return;
  }
  for (const auto& poly : polys)
    for (int c : poly) tri.Append(c);
}

// Takes corner positions and respects direction: it finds the triangle that runs from a to b and
// returns its third corner. In a quad cut along 0-2, (0,2) gives 3 and (2,0) gives 1. An outer
// edge asked for backwards gives -1.
int MNFace::FindTriPoint(int a, int b) const {
  if (deg < 3) return -1;
  if (deg == 3) {
    for (int j = 0; j < 3; ++j)
      if (j == a && (j + 1) % 3 == b) return (j + 2) % 3;
    return -1;
  }
  Tab<int> tri;
  GetTriangles(tri);
  for (int t = 0; t + 2 < tri.Count(); t += 3) {
    for (int j = 0; j < 3; ++j) {
      if (tri[t + j] == a && tri[t + (j + 1) % 3] == b) return tri[t + (j + 2) % 3];
    }
  }
  return -1;
}

// ---- map channels ----
void MNMapFace::SetAlloc(int n) {
  if (n > tv.Count()) tv.SetCount(n);
}
// A null tt points the corners at map vertex 0, unlike MNFace::MakePoly, which uses -1.
void MNMapFace::MakePoly(int fdeg, const int* tt) {
  if (fdeg < 0) fdeg = 0;
  tv.SetCount(fdeg);
  for (int j = 0; j < fdeg; ++j) tv[j] = tt != nullptr ? tt[j] : 0;
  deg = fdeg;
}

void MNMap::setNumVerts(int n) {
  if (n < 0) n = 0;
  v.SetCount(n);
  numv = n;
}
void MNMap::setNumFaces(int n) {
  if (n < 0) n = 0;
  f.SetCount(n);
  numf = n;
}
void MNMap::ClearAndFree() {
  v.ZeroCount();
  f.ZeroCount();
  numv = numf = 0;
}

// ---- specified normals ----
void MNNormalFace::SetDegree(int d) {
  if (d < 0) d = 0;
  deg = d;
  const int old = normalID.Count();
  if (old < d) {
    normalID.SetCount(d);
    for (int i = old; i < d; ++i) normalID[i] = -1;
  }
  if (specified.GetSize() < d) specified.SetSize(d, 1);
}
// Storing an id does not mark the corner as specified; SetSpecified does that. Writing past the
// end raises the degree as well: corner 4 on a three-corner face makes it 5.
void MNNormalFace::SetNormalID(int corner, int id) {
  if (corner >= normalID.Count()) SetDegree(std::max(deg, corner + 1));
  normalID[corner] = id;
}
// Unlike SetNormalID, this grows only the bits and leaves deg and normalID alone.
void MNNormalFace::SetSpecified(int corner, bool value) {
  if (corner >= specified.GetSize()) specified.SetSize(corner + 1, 1);
  specified.Set(corner, value);
}

void MNNormalSpec::ClearAndFree() {
  faces.ZeroCount();
  normals.ZeroCount();
  flags = 0;
}

// Brings the normal faces in line with the mesh and gives corners without a usable specified
// normal a computed one. Corners with a valid specified id are left untouched.
void MNNormalSpec::CheckNormals() {
  const int nn = normals.Count();
  for (int i = 0; i < faces.Count(); ++i) {
    MNNormalFace& nf = faces[i];
    // The owning mesh decides the degree; nf.deg counts only when there is no owner or it has no
    // such face.
    const int deg = owner != nullptr && i < owner->numf ? owner->f[i].deg : nf.deg;
    if (nf.deg != deg) nf.SetDegree(deg);
    if (nf.normalID.Count() < deg) nf.SetDegree(deg);
    bool needs_face_normal = false;
    for (int j = 0; j < deg; ++j) {
      const int id = nf.normalID[j];
      const bool valid = id >= 0 && id < nn;
      // A mark whose id points outside the normal list is dropped, so the corner falls back to the
      // face normal below.
      if (nf.GetSpecified(j) && !valid) nf.SetSpecified(j, false);
      if (!nf.GetSpecified(j)) needs_face_normal = true;
    }
    if (!needs_face_normal) continue;
    Point3 n = owner != nullptr && i < owner->numf ? owner->GetFaceNormal(i, true) : Point3::ZAxis;
    // The unspecified corners of a face share one appended normal. They stay unspecified, so a
    // later call computes them anew.
    const int id = normals.Append(n);
    for (int j = 0; j < deg; ++j)
      if (!nf.GetSpecified(j)) nf.normalID[j] = id;
  }
  flags |= MNNORMAL_NORMALS_BUILT | MNNORMAL_NORMALS_COMPUTED;
}

// ---- MNMesh basics ----
MNMesh::MNMesh(const MNMesh& o) { *this = o; }
MNMesh::MNMesh(MNMesh&& o) noexcept { *this = std::move(o); }

MNMesh& MNMesh::operator=(MNMesh&& o) noexcept {
  if (this == &o) return *this;
  numv = o.numv;
  nume = o.nume;
  numf = o.numf;
  numm = o.numm;
  v = std::move(o.v);
  e = std::move(o.e);
  f = std::move(o.f);
  vedg = std::move(o.vedg);
  vfac = std::move(o.vfac);
  flags = o.flags;
  selLevel = o.selLevel;
  _hidden[0] = std::move(o._hidden[0]);
  _hidden[1] = std::move(o._hidden[1]);
  _maps = std::move(o._maps);
  _normals = std::move(o._normals);
  // The normals carry a pointer back to their mesh, which would still name the source here.
  // CheckNormals reads degrees and positions through it.
  if (_normals) _normals->owner = this;
  // Moving the arrays does not reset the plain counts, so Clear makes the source a consistent
  // empty mesh again.
  o.Clear();
  return *this;
}

MNMesh& MNMesh::operator=(const MNMesh& o) {
  if (this == &o) return *this;
  numv = o.numv;
  nume = o.nume;
  numf = o.numf;
  numm = o.numm;
  v = o.v;
  e = o.e;
  f = o.f;
  vedg = o.vedg;
  vfac = o.vfac;
  flags = o.flags;
  selLevel = o.selLevel;
  _hidden[0] = o._hidden[0];
  _hidden[1] = o._hidden[1];
  _maps = o._maps;
  _normals = o._normals;
  if (_normals) _normals->owner = this;
  return *this;
}

void MNMesh::Init() {
  Clear();
}

void MNMesh::Clear() {
  numv = nume = numf = numm = 0;
  v.ZeroCount();
  e.ZeroCount();
  f.ZeroCount();
  vedg.ZeroCount();
  vfac.ZeroCount();
  flags = 0;
  selLevel = 0;
  // Channels are dead until set up (InitMap), as in the host.
  _hidden[0] = MNMap();
  _hidden[1] = MNMap();
  _hidden[0].SetFlag(MN_DEAD);
  _hidden[1].SetFlag(MN_DEAD);
  _maps.ZeroCount();
  _normals.reset();
}

void MNMesh::setNumVerts(int n) {
  if (n < 0) n = 0;
  v.SetCount(n);
  numv = n;
  // The per-vertex tables are either empty or as long as the vertex list; an empty one means it
  // has not been built and stays so.
  if (vedg.Count() > 0) vedg.SetCount(n);
  if (vfac.Count() > 0) vfac.SetCount(n);
}

void MNMesh::setNumFaces(int n) {
  if (n < 0) n = 0;
  f.SetCount(n);
  numf = n;
}

void MNMesh::setNumEdges(int n) {
  if (n < 0) n = 0;
  e.SetCount(n);
  nume = n;
}

int MNMesh::NewVert(const Point3& p) {
  setNumVerts(numv + 1);
  v[numv - 1].p = p;
  return numv - 1;
}

// Returns the index of the new face. Its edge ids start at -1, so the edge list does not know it
// until the topology is rebuilt.
int MNMesh::NewFace(int deg, const int* vv) {
  setNumFaces(numf + 1);
  f[numf - 1].MakePoly(deg, vv);
  if (deg > 3) SetFlag(MN_MESH_NONTRI);
  return numf - 1;
}

// The edg entries of the faces are not touched; InvalidateTopoCache resets those as well.
void MNMesh::freeEdges() {
  e.ZeroCount();
  nume = 0;
}

void MNMesh::VEdgeAlloc() {
  vedg.ZeroCount();
  vedg.SetCount(numv);
}

void MNMesh::VFaceAlloc() {
  vfac.ZeroCount();
  vfac.SetCount(numv);
}

void MNMesh::SetMapNum(int n) {
  if (n < 0) n = 0;
  const int old = _maps.Count();
  _maps.SetCount(n);
  // Added channels stay dead until InitMap sets them up.
  for (int mp = old; mp < n; ++mp) _maps[mp].SetFlag(MN_DEAD);
  numm = n;
}

// Starts the channel as a copy of the mesh: one map vertex per mesh vertex at the same position,
// and map faces that reuse the corner ids. Earlier content is lost. A missing channel from 0 up is
// created, while numbers below -2 do nothing.
void MNMesh::InitMap(int mp) {
  MNMap* map = M(mp);
  if (map == nullptr) {
    if (mp < 0) return;
    SetMapNum(mp + 1);
    // Fetch the channel again, as it did not exist before SetMapNum.
    map = M(mp);
  }
  map->ClearAndFree();
  map->ClearFlag(MN_DEAD);
  map->setNumVerts(numv);
  for (int i = 0; i < numv; ++i) map->v[i] = v[i].p;
  map->setNumFaces(numf);
  for (int i = 0; i < numf; ++i) map->f[i].MakePoly(f[i].deg, f[i].vtx.data());
}

// Channels -2 and -1 live in _hidden[0] and _hidden[1], the rest in _maps. Dead channels are
// returned too, so callers must test MN_DEAD, and a pointer into _maps should not be kept across
// SetMapNum.
MNMap* MNMesh::M(int mp) {
  if (mp == -2 || mp == -1) return &_hidden[mp + 2];
  if (mp >= 0 && mp < numm && mp < _maps.Count()) return _maps.Addr(mp);
  return nullptr;
}

const MNMap* MNMesh::M(int mp) const { return const_cast<MNMesh*>(this)->M(mp); }

// The slot stays and numm does not change, so the other channels keep their numbers.
void MNMesh::ClearMap(int mp) {
  if (MNMap* map = M(mp)) {
    map->ClearAndFree();
    map->SetFlag(MN_DEAD);
  }
}

MNNormalSpec* MNMesh::GetSpecifiedNormals() { return _normals ? &*_normals : nullptr; }
const MNNormalSpec* MNMesh::GetSpecifiedNormals() const { return _normals ? &*_normals : nullptr; }

// Creates the normals on first use and returns the existing ones afterwards.
MNNormalSpec* MNMesh::SpecifyNormals() {
  if (!_normals) _normals.emplace();
  _normals->owner = this;
  return &*_normals;
}

void MNMesh::ClearSpecifiedNormals() { _normals.reset(); }

// Sums the cross products of neighbouring corners around the outline, so concave faces work and no
// diagonals are needed. Without normalize the length is twice the area of a flat face: a unit
// square in the XY plane gives (0,0,2).
Point3 MNMesh::GetFaceNormal(int face, bool normalize) const {
  const MNFace& fc = f[face];
  Point3 n;
  const int deg = std::min(fc.deg, fc.vtx.Count());
  for (int j = 0; j < deg; ++j) {
    const int a = fc.vtx[j], b = fc.vtx[(j + 1) % deg];
    if (a < 0 || a >= numv || b < 0 || b >= numv) continue;
    n += v[a].p ^ v[b].p;
  }
  return normalize ? n.Normalize() : n;
}

Box3 MNMesh::BBox() const {
  Box3 box;
  for (int i = 0; i < numv; ++i)
    if (!v[i].GetFlag(MN_DEAD)) box += v[i].p;
  return box;
}

// Drops what can be derived from the face corners. The edge ids in the faces must go with the edge
// list, or they would index edges that are gone.
void MNMesh::InvalidateTopoCache(bool /*clearCacheFlags*/) {
  freeEdges();
  vedg.ZeroCount();
  vfac.ZeroCount();
  for (int i = 0; i < numf; ++i) {
    MNFace& fc = f[i];
    for (int j = 0; j < fc.edg.Count(); ++j) fc.edg[j] = -1;
  }
  ClearFlag(MN_MESH_FILLED_IN | MN_MESH_VERTS_ORDERED);
}

MNMesh& MNMesh::operator+=(const MNMesh& o) {
  // Appending to itself needs a copy, because growing this mesh would also change the counts and
  // arrays being read.
  if (&o == this) {
    const MNMesh copy(o);
    return *this += copy;
  }
  // Read this before numf changes. An empty target counts as filled, so appending to it ends with
  // built topology.
  const bool filled = GetFlag(MN_MESH_FILLED_IN) || numf == 0;
  const int v0 = numv, f0 = numf;
  setNumVerts(numv + o.numv);
  for (int i = 0; i < o.numv; ++i) v[v0 + i] = o.v[i];
  setNumFaces(numf + o.numf);
  for (int i = 0; i < o.numf; ++i) {
    MNFace fc = o.f[i];
    // Corner ids move up by the old vertex count: with v0 = 8, corner 3 becomes 11. Edge ids refer
    // to the other mesh's edge list and are reset.
    for (int j = 0; j < fc.vtx.Count(); ++j) fc.vtx[j] += v0;
    for (int j = 0; j < fc.edg.Count(); ++j) fc.edg[j] = -1;
    f[f0 + i] = fc;
  }
  // Channels: a channel present in either mesh covers all faces.
  if (o.numm > numm) SetMapNum(o.numm);
  for (int mp = -2; mp < numm; ++mp) {
    MNMap* mine = M(mp);
    const MNMap* theirs = o.M(mp);
    const bool theirs_live = theirs != nullptr && !theirs->GetFlag(MN_DEAD);
    // A channel that is dead in both meshes stays dead; one that is live only in the other mesh is
    // revived empty.
    if (mine->GetFlag(MN_DEAD)) {
      if (!theirs_live) continue;
      mine->ClearAndFree();
      mine->ClearFlag(MN_DEAD);
    }
    const int mv0 = mine->numv;
    // Map face i must belong to mesh face i. Older faces without map data get entries of degree 0,
    // so the appended ones start at f0.
    if (mine->f.Count() < f0) {
      mine->setNumFaces(f0);
      for (int i = 0; i < f0; ++i) mine->f[i].MakePoly(0, nullptr);
    }
    mine->setNumFaces(f0 + o.numf);
    if (theirs_live && theirs->HasFaces()) {
      mine->setNumVerts(mv0 + theirs->numv);
      // Both limits are needed, since load_map reads numv and the length of v as separate values
      // that may differ.
      for (int i = 0; i < theirs->numv && i < theirs->v.Count(); ++i) mine->v[mv0 + i] = theirs->v[i];
      for (int i = 0; i < o.numf && i < theirs->f.Count(); ++i) {
        MNMapFace mf = theirs->f[i];
        for (int j = 0; j < mf.tv.Count(); ++j) mf.tv[j] += mv0;
        mine->f[f0 + i] = mf;
      }
    }
  }
  if (o._normals || _normals) {
    MNNormalSpec* ns = SpecifyNormals();
    const int n0 = ns->normals.Count();
    // Cut off entries past the old faces first, then make room for the appended ones.
    ns->faces.SetCount(f0);
    ns->faces.SetCount(f0 + o.numf);
    if (o._normals) {
      for (int i = 0; i < o._normals->normals.Count(); ++i) ns->normals.Append(o._normals->normals[i]);
      for (int i = 0; i < o.numf && i < o._normals->faces.Count(); ++i) {
        MNNormalFace nf = o._normals->faces[i];
        // Shift ids past the existing normals, so with n0 = 10 id 2 becomes 12, while -1 keeps
        // meaning no normal.
        for (int j = 0; j < nf.normalID.Count(); ++j)
          if (nf.normalID[j] >= 0) nf.normalID[j] += n0;
        ns->faces[f0 + i] = nf;
      }
    }
  }
  if (o.GetFlag(MN_MESH_NONTRI)) SetFlag(MN_MESH_NONTRI);
  if (filled) FillInMesh();
  else InvalidateTopoCache();
  return *this;
}

// ---- stream form ----
namespace {

constexpr std::uint32_t kMNMeshMagic = 0x4D4E4D31;  // "MNM1"

using orbstream::get;
using orbstream::get_count;
using orbstream::get_point;
using orbstream::put;
using orbstream::put_point;

// Writes the counts and the real array lengths side by side, and the flags too, so a dead channel
// comes back dead.
bool save_map(ISave* s, const MNMap& m) {
  bool ok = put(s, m.flags) && put(s, std::int32_t(m.numv)) && put(s, std::int32_t(m.numf)) &&
            put(s, std::int32_t(m.v.Count())) && put(s, std::int32_t(m.f.Count()));
  for (int i = 0; ok && i < m.v.Count(); ++i) ok = put_point(s, m.v[i]);
  for (int i = 0; ok && i < m.f.Count(); ++i) {
    const MNMapFace& mf = m.f[i];
    const int deg = std::min(mf.deg, mf.tv.Count());
    ok = put(s, std::int32_t(deg));
    for (int j = 0; ok && j < deg; ++j) ok = put(s, std::int32_t(mf.tv[j]));
  }
  return ok;
}

// Must read the fields in the order save_map writes them. On failure m may be half filled; Load
// then discards the whole mesh.
bool load_map(ILoad* l, MNMap& m) {
  std::int32_t numv = 0, numf = 0, nv = 0, nf = 0;
  if (!get(l, m.flags) || !get(l, numv) || !get(l, numf) || !get_count(l, nv, 12) || !get_count(l, nf, 4)) return false;
  if (numv < 0 || numf < 0) return false;
  m.v.SetCount(nv);
  for (int i = 0; i < nv; ++i)
    if (!get_point(l, m.v[i])) return false;
  m.f.SetCount(nf);
  for (int i = 0; i < nf; ++i) {
    std::int32_t deg = 0;
    if (!get_count(l, deg, 4)) return false;
    m.f[i].tv.SetCount(deg);
    m.f[i].deg = deg;
    for (int j = 0; j < deg; ++j) {
      std::int32_t t = 0;
      if (!get(l, t)) return false;
      m.f[i].tv[j] = t;
    }
  }
  m.numv = numv;
  m.numf = numf;
  return true;
}

}  // namespace

// Edges, the per-vertex tables and selLevel are not written. The mesh flags are, and they tell
// Load which topology to rebuild. Any change in field order here needs the same change in Load.
IOResult MNMesh::Save(ISave* s) const {
  if (s == nullptr) return IO_ERROR;
  bool ok = put(s, kMNMeshMagic) && put(s, flags) && put(s, std::int32_t(numv));
  for (int i = 0; ok && i < numv; ++i) ok = put(s, v[i].flags) && put_point(s, v[i].p);
  ok = ok && put(s, std::int32_t(numf));
  for (int i = 0; ok && i < numf; ++i) {
    const MNFace& fc = f[i];
    const int deg = std::min(fc.deg, fc.vtx.Count());
    ok = put(s, fc.flags) && put(s, fc.smGroup) && put(s, fc.material) && put(s, std::int32_t(deg));
    for (int j = 0; ok && j < deg; ++j) ok = put(s, std::int32_t(fc.vtx[j]));
    // Diagonals are written only as a complete set, six values for a six-corner face. Otherwise
    // the count is 0 and Load keeps the fan from MakePoly.
    const int nd = deg > 3 && fc.diag.Count() >= 2 * (deg - 3) ? 2 * (deg - 3) : 0;
    ok = ok && put(s, std::int32_t(nd));
    for (int j = 0; ok && j < nd; ++j) ok = put(s, std::int32_t(fc.diag[j]));
  }
  ok = ok && put(s, std::int32_t(numm));
  // Hidden channels come first, and dead ones are written as well, so that the position in the
  // stream gives the channel number.
  for (int mp = -2; ok && mp < numm; ++mp) ok = save_map(s, *M(mp));
  const std::uint8_t has_normals = _normals ? 1 : 0;
  ok = ok && put(s, has_normals);
  if (ok && _normals) {
    ok = put(s, _normals->flags) && put(s, std::int32_t(_normals->normals.Count()));
    for (int i = 0; ok && i < _normals->normals.Count(); ++i) ok = put_point(s, _normals->normals[i]);
    ok = ok && put(s, std::int32_t(_normals->faces.Count()));
    for (int i = 0; ok && i < _normals->faces.Count(); ++i) {
      const MNNormalFace& nf = _normals->faces[i];
      ok = put(s, std::int32_t(nf.deg)) && put(s, std::int32_t(nf.normalID.Count()));
      for (int j = 0; ok && j < nf.normalID.Count(); ++j)
        ok = put(s, std::int32_t(nf.normalID[j])) && put(s, std::uint8_t(nf.GetSpecified(j) ? 1 : 0));
    }
  }
  return ok ? IO_OK : IO_ERROR;
}

IOResult MNMesh::Load(ILoad* l) {
  if (l == nullptr) return IO_ERROR;
  // Everything is read into a local mesh and moved over at the end, so a failed load leaves this
  // mesh as it was.
  MNMesh m;
  std::uint32_t magic = 0;
  std::int32_t nv = 0, nf = 0, nm = 0;
  if (!get(l, magic) || magic != kMNMeshMagic || !get(l, m.flags) || !get_count(l, nv, 16)) return IO_ERROR;
  m.setNumVerts(nv);
  for (int i = 0; i < nv; ++i)
    if (!get(l, m.v[i].flags) || !get_point(l, m.v[i].p)) return IO_ERROR;
  if (!get_count(l, nf, 14)) return IO_ERROR;
  m.setNumFaces(nf);
  for (int i = 0; i < nf; ++i) {
    MNFace& fc = m.f[i];
    std::int32_t deg = 0, nd = 0;
    if (!get(l, fc.flags) || !get(l, fc.smGroup) || !get(l, fc.material) || !get_count(l, deg, 4)) return IO_ERROR;
    std::vector<int> vv(static_cast<std::size_t>(deg));
    for (int j = 0; j < deg; ++j) {
      std::int32_t x = 0;
      if (!get(l, x) || x < 0 || x >= nv) return IO_ERROR;
      vv[j] = x;
    }
    const DWORD fl = fc.flags;
    fc.MakePoly(deg, vv.data());
    fc.flags = fl;
    if (!get_count(l, nd, 4)) return IO_ERROR;
    // MakePoly has already sized diag for this degree, so a full set fits exactly. Below three
    // corners the product is negative and only 0 passes.
    if (nd != 0 && nd != 2 * (deg - 3)) return IO_ERROR;
    for (int j = 0; j < nd; ++j) {
      std::int32_t x = 0;
      // Each end must be a corner of this face. Whether the set forms a triangulation is left to
      // GetTriangles, which falls back to a fan.
      if (!get(l, x) || x < 0 || x >= deg) return IO_ERROR;
      fc.diag[j] = x;
    }
  }
  if (!get_count(l, nm, 20)) return IO_ERROR;
  // Create the slots first so that M(mp) finds them; load_map then replaces their dead mark with
  // the stored flags.
  m.SetMapNum(nm);
  for (int mp = -2; mp < nm; ++mp)
    if (!load_map(l, *m.M(mp))) return IO_ERROR;
  std::uint8_t has_normals = 0;
  if (!get(l, has_normals)) return IO_ERROR;
  if (has_normals) {
    MNNormalSpec* ns = m.SpecifyNormals();
    std::int32_t nn = 0, nnf = 0;
    if (!get(l, ns->flags) || !get_count(l, nn, 12)) return IO_ERROR;
    ns->normals.SetCount(nn);
    for (int i = 0; i < nn; ++i)
      if (!get_point(l, ns->normals[i])) return IO_ERROR;
    if (!get_count(l, nnf, 8)) return IO_ERROR;
    ns->faces.SetCount(nnf);
    for (int i = 0; i < nnf; ++i) {
      std::int32_t deg = 0, nid = 0;
      // The degree and the number of ids are separate because SetDegree can leave more ids than
      // corners. One id entry takes five bytes, four for the id and one for its mark.
      if (!get(l, deg) || deg < 0 || !get_count(l, nid, 5)) return IO_ERROR;
      MNNormalFace& nf2 = ns->faces[i];
      nf2.deg = deg;
      nf2.normalID.SetCount(nid);
      nf2.specified.SetSize(nid);
      for (int j = 0; j < nid; ++j) {
        std::int32_t id = 0;
        std::uint8_t sp = 0;
        if (!get(l, id) || !get(l, sp)) return IO_ERROR;
        nf2.normalID[j] = id;
        nf2.specified.Set(j, sp != 0);
      }
    }
  }
  const bool filled = m.GetFlag(MN_MESH_FILLED_IN);
  const bool ordered = m.GetFlag(MN_MESH_VERTS_ORDERED);
  // The stored flags describe topology that the stream does not carry. Clear them, then rebuild
  // the edges before the vertices are ordered.
  m.ClearFlag(MN_MESH_FILLED_IN | MN_MESH_VERTS_ORDERED);
  if (filled) m.FillInMesh();
  if (ordered) m.OrderVerts();
  *this = std::move(m);
  return IO_OK;
}
