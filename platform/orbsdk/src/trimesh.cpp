// Mesh: the triangle mesh with map channels, specified normals, deletion of
// flagged faces and vertex sets, and its stream form.
#include <algorithm>

#include "orb_trimesh.h"
#include "stream_values.h"

void MeshMap::setNumVerts(int n) {
  if (n < 0) n = 0;
  tv.SetCount(n);
  vnum = n;
}
void MeshMap::setNumFaces(int n) {
  if (n < 0) n = 0;
  tf.SetCount(n);
  fnum = n;
}
void MeshMap::Clear() {
  tv.ZeroCount();
  tf.ZeroCount();
  vnum = fnum = 0;
}

// Each corner has one bit: corner 2 is bit value 4, so setting it on flags 1 gives 5, and clearing
// it gives 1 again.
void MeshNormalFace::SetSpecified(int corner, bool value) {
  const BYTE bit = static_cast<BYTE>(1u << (corner % 3));
  flags = value ? BYTE(flags | bit) : BYTE(flags & ~bit);
}

void MeshNormalSpec::ClearAndFree() {
  faces.ZeroCount();
  normals.ZeroCount();
  flags = 0;
}

// Makes every corner's normalID usable. A specified corner whose ID is out of range loses its
// flag, and all unspecified corners of a face then share one newly appended face normal. With 5
// normals and a corner specified as 7, that corner is unflagged and pointed at the new entry.
void MeshNormalSpec::CheckNormals() {
  const int nn = normals.Count();
  for (int i = 0; i < faces.Count(); ++i) {
    MeshNormalFace& nf = faces[i];
    bool needs = false;
    for (int j = 0; j < 3; ++j) {
      const bool valid = nf.normalID[j] >= 0 && nf.normalID[j] < nn;
      if (nf.GetSpecified(j) && !valid) nf.SetSpecified(j, false);
      if (!nf.GetSpecified(j)) needs = true;
    }
    if (!needs) continue;
    // A spec without an owner, or with more faces than its owner has, falls back to the Z axis for
    // the faces it cannot compute.
    const Point3 n = owner != nullptr && i < owner->numFaces ? owner->FaceNormal(i, true) : Point3::ZAxis;
    const int id = normals.Append(n);
    for (int j = 0; j < 3; ++j)
      if (!nf.GetSpecified(j)) nf.normalID[j] = id;
  }
}

Mesh::Mesh(const Mesh& o) { *this = o; }

Mesh& Mesh::operator=(const Mesh& o) {
  if (this == &o) return *this;
  numVerts = o.numVerts;
  numFaces = o.numFaces;
  verts = o.verts;
  faces = o.faces;
  vertSel = o.vertSel;
  faceSel = o.faceSel;
  selLevel = o.selLevel;
  _hidden[0] = o._hidden[0];
  _hidden[1] = o._hidden[1];
  _maps = o._maps;
  _normals = o._normals;
  // The copied spec still points at the source mesh; without this, CheckNormals would compute face
  // normals from that other mesh.
  if (_normals) _normals->owner = this;
  return *this;
}

// Resizes the vertex array and its selection together so that they stay the same length. A
// negative count is refused and changes nothing; faces and maps are not adjusted.
bool Mesh::setNumVerts(int n, bool keep, bool keepSel) {
  if (n < 0) return false;
  if (!keep) verts.ZeroCount();
  verts.SetCount(n);
  numVerts = n;
  vertSel.SetSize(n, keepSel ? 1 : 0);
  return true;
}

bool Mesh::setNumFaces(int n, bool keep, bool keepSel) {
  if (n < 0) return false;
  if (!keep) faces.ZeroCount();
  faces.SetCount(n);
  numFaces = n;
  faceSel.SetSize(n, keepSel ? 1 : 0);
  return true;
}

void Mesh::setNumMaps(int n, bool keep) {
  if (n < 0) n = 0;
  if (!keep) _maps.ZeroCount();
  _maps.SetCount(n);
}

bool Mesh::mapSupport(int mp) const {
  if (mp < -2 || mp >= _maps.Count()) return false;
  return Map(mp).IsUsed();
}

// Turning support on for an unused channel gives it a copy of the mesh's vertices and faces, so
// its face indices equal the mesh's own. A channel already in use keeps its data. Turning support
// off empties the channel and clears the flag.
void Mesh::setMapSupport(int mp, bool support) {
  if (mp < -2) return;
  // Growing comes before the reference is taken, since resizing the array may move its elements.
  // Asking for channel 3 makes the count 4.
  if (mp >= _maps.Count()) setNumMaps(mp + 1);
  MeshMap& m = Map(mp);
  if (support) {
    if (!m.IsUsed()) {
      m.flags |= MESHMAP_USED;
      m.setNumVerts(numVerts);
      for (int i = 0; i < numVerts; ++i) m.tv[i] = verts[i];
      m.setNumFaces(numFaces);
      for (int i = 0; i < numFaces; ++i) m.tf[i].setTVerts(int(faces[i].v[0]), int(faces[i].v[1]), int(faces[i].v[2]));
    }
  } else {
    m.Clear();
    m.flags &= ~MESHMAP_USED;
  }
}

MeshMap& Mesh::Map(int mp) {
  // The two hidden channels live outside the counted array: -2 is _hidden[0] and -1 is _hidden[1],
  // so setNumMaps does not affect them.
  if (mp == -2 || mp == -1) return _hidden[mp + 2];
  return _maps[mp];
}
const MeshMap& Mesh::Map(int mp) const { return const_cast<Mesh*>(this)->Map(mp); }

MeshNormalSpec* Mesh::GetSpecifiedNormals() { return _normals ? &*_normals : nullptr; }
const MeshNormalSpec* Mesh::GetSpecifiedNormals() const { return _normals ? &*_normals : nullptr; }
MeshNormalSpec* Mesh::SpecifyNormals() {
  if (!_normals) _normals.emplace();
  _normals->owner = this;
  return &*_normals;
}
void Mesh::ClearSpecifiedNormals() { _normals.reset(); }

// Crosses two successive edges, so the vertex order decides the side: (0,0,0), (1,0,0), (0,1,0)
// gives (0,0,1). Unnormalized, the length is twice the triangle's area. A face with an index
// outside the mesh gets a default Point3 instead of reading past the vertices.
Point3 Mesh::FaceNormal(int face, bool normalize) const {
  const Face& fc = faces[face];
  for (int j = 0; j < 3; ++j)
    if (fc.v[j] >= static_cast<DWORD>(numVerts)) return Point3();
  const Point3 &a = verts[int(fc.v[0])], &b = verts[int(fc.v[1])], &c = verts[int(fc.v[2])];
  const Point3 n = (b - a) ^ (c - b);
  return normalize ? n.Normalize() : n;
}

Box3 Mesh::getBoundingBox() const {
  Box3 box;
  for (int i = 0; i < numVerts; ++i) box += verts[i];
  return box;
}

// Compacts the faces, their selection, each map's faces and the normal faces by one shared
// old-to-new table, so that face i means the same triangle in all of them. Dropping faces 1 and 3
// of four gives the table {0, -1, 1, -1} and k = 2. Vertices, map vertices and normals stay, so
// the indices inside the kept faces remain valid.
void Mesh::remove_faces(const std::vector<char>& drop) {
  std::vector<int> fmap(static_cast<std::size_t>(numFaces), -1);
  int k = 0;
  for (int i = 0; i < numFaces; ++i)
    if (!drop[i]) fmap[i] = k++;
  BitArray sel(k);
  for (int i = 0; i < numFaces; ++i) {
    if (fmap[i] < 0) continue;
    // A new index is never above the old one, so copying in ascending order overwrites no face
    // that is still to be read.
    faces[fmap[i]] = faces[i];
    if (i < faceSel.GetSize() && faceSel[i]) sel.Set(fmap[i]);
  }
  faces.SetCount(k);
  faceSel = sel;
  for (int mp = -2; mp < _maps.Count(); ++mp) {
    MeshMap& m = Map(mp);
    if (m.tf.Count() == 0) continue;
    int t = 0;
    for (int i = 0; i < numFaces && i < m.tf.Count(); ++i)
      if (fmap[i] >= 0) m.tf[t++] = m.tf[i];
    m.setNumFaces(t);
  }
  if (_normals) {
    int t = 0;
    for (int i = 0; i < numFaces && i < _normals->faces.Count(); ++i)
      if (fmap[i] >= 0) _normals->faces[t++] = _normals->faces[i];
    _normals->faces.SetCount(t);
  }
  // Updated last because the loops above need the old count.
  numFaces = k;
}

void Mesh::DeleteFlaggedFaces() {
  std::vector<char> drop(static_cast<std::size_t>(numFaces), 0);
  bool any = false;
  for (int i = 0; i < numFaces; ++i)
    if (faces[i].flags & FACE_MARKED_FOR_DELETION) drop[i] = any = true;
  if (any) remove_faces(drop);
}

// Removes the vertices in the set and every face that uses one, then renumbers the rest. Deleting
// vertex 1 of four gives the table {0, -1, 1, 2}, so face (0, 2, 3) becomes (0, 1, 2). Vertices
// beyond the end of a shorter set are kept, and map vertices are not touched.
void Mesh::DeleteVertSet(const BitArray& set) {
  std::vector<int> vmap(static_cast<std::size_t>(numVerts), -1);
  int k = 0;
  for (int i = 0; i < numVerts; ++i)
    if (!(i < set.GetSize() && set[i])) vmap[i] = k++;
  if (k == numVerts) return;
  // Faces on deleted vertices go with them.
  std::vector<char> drop(static_cast<std::size_t>(numFaces), 0);
  bool any = false;
  for (int i = 0; i < numFaces; ++i)
    for (int j = 0; j < 3; ++j) {
      const DWORD x = faces[i].v[j];
      if (x < static_cast<DWORD>(numVerts) && vmap[x] < 0) drop[i] = any = true;
    }
  // Must come before the renumbering: once these faces are gone, no remaining in-range index maps
  // to -1.
  if (any) remove_faces(drop);
  BitArray sel(k);
  for (int i = 0; i < numVerts; ++i) {
    if (vmap[i] < 0) continue;
    verts[vmap[i]] = verts[i];
    if (i < vertSel.GetSize() && vertSel[i]) sel.Set(vmap[i]);
  }
  for (int i = 0; i < numFaces; ++i)
    for (int j = 0; j < 3; ++j) {
      const DWORD x = faces[i].v[j];
      // Indices that were already outside the mesh stay outside it.
      faces[i].v[j] = x < static_cast<DWORD>(numVerts) ? DWORD(vmap[x]) : DWORD(0xFFFFFFFFu);
    }
  verts.SetCount(k);
  vertSel = sel;
  numVerts = k;
}

namespace {
constexpr std::uint32_t kMeshMagic = 0x54524931;  // "TRI1"
using orbstream::get;
using orbstream::get_count;
using orbstream::get_point;
using orbstream::put;
using orbstream::put_point;
}  // namespace

// Load reads the fields in exactly this order, so a change here needs the same change there. The
// first failed write turns ok false and skips everything after it. Selections and selLevel are not
// written.
IOResult Mesh::Save(ISave* s) const {
  if (s == nullptr) return IO_ERROR;
  bool ok = put(s, kMeshMagic) && put(s, std::int32_t(numVerts));
  for (int i = 0; ok && i < numVerts; ++i) ok = put_point(s, verts[i]);
  ok = ok && put(s, std::int32_t(numFaces));
  for (int i = 0; ok && i < numFaces; ++i) {
    const Face& fc = faces[i];
    ok = put(s, fc.v[0]) && put(s, fc.v[1]) && put(s, fc.v[2]) && put(s, fc.smGroup) && put(s, fc.flags) &&
         put(s, fc.mat);
  }
  // The count covers the ordinary channels only; the two hidden ones are written ahead of them
  // without being counted.
  ok = ok && put(s, std::int32_t(_maps.Count()));
  for (int mp = -2; ok && mp < _maps.Count(); ++mp) {
    const MeshMap& m = Map(mp);
    // vnum and fnum are written beside the real array lengths because Clear, setNumVerts and
    // setNumFaces are not the only ways to size those arrays.
    ok = put(s, m.flags) && put(s, std::int32_t(m.vnum)) && put(s, std::int32_t(m.fnum)) &&
         put(s, std::int32_t(m.tv.Count())) && put(s, std::int32_t(m.tf.Count()));
    for (int i = 0; ok && i < m.tv.Count(); ++i) ok = put_point(s, m.tv[i]);
    for (int i = 0; ok && i < m.tf.Count(); ++i) ok = put(s, m.tf[i].t[0]) && put(s, m.tf[i].t[1]) && put(s, m.tf[i].t[2]);
  }
  ok = ok && put(s, std::uint8_t(_normals ? 1 : 0));
  if (ok && _normals) {
    ok = put(s, _normals->flags) && put(s, std::int32_t(_normals->normals.Count()));
    for (int i = 0; ok && i < _normals->normals.Count(); ++i) ok = put_point(s, _normals->normals[i]);
    ok = ok && put(s, std::int32_t(_normals->faces.Count()));
    for (int i = 0; ok && i < _normals->faces.Count(); ++i) {
      const MeshNormalFace& nf = _normals->faces[i];
      ok = put(s, std::int32_t(nf.normalID[0])) && put(s, std::int32_t(nf.normalID[1])) &&
           put(s, std::int32_t(nf.normalID[2])) && put(s, nf.flags);
    }
  }
  return ok ? IO_OK : IO_ERROR;
}

IOResult Mesh::Load(ILoad* l) {
  if (l == nullptr) return IO_ERROR;
  // Everything is read into a local mesh that replaces this one only at the end, so a failed load
  // leaves the current mesh unchanged. That final assignment also points the normals' owner at
  // this mesh.
  Mesh m;
  std::uint32_t magic = 0;
  std::int32_t nv = 0, nf = 0, nm = 0;
  if (!get(l, magic) || magic != kMeshMagic || !get_count(l, nv, 12)) return IO_ERROR;
  m.setNumVerts(nv);
  for (int i = 0; i < nv; ++i)
    if (!get_point(l, m.verts[i])) return IO_ERROR;
  // The count is refused when fewer than 22 bytes per face remain: with 100 bytes left, 4 faces
  // pass and 5 do not.
  if (!get_count(l, nf, 22)) return IO_ERROR;
  m.setNumFaces(nf);
  for (int i = 0; i < nf; ++i) {
    Face& fc = m.faces[i];
    if (!get(l, fc.v[0]) || !get(l, fc.v[1]) || !get(l, fc.v[2]) || !get(l, fc.smGroup) || !get(l, fc.flags) ||
        !get(l, fc.mat))
      return IO_ERROR;
  }
  if (!get_count(l, nm, 20)) return IO_ERROR;
  m.setNumMaps(nm, false);
  for (int mp = -2; mp < nm; ++mp) {
    MeshMap& map = m.Map(mp);
    std::int32_t vnum = 0, fnum = 0, ntv = 0, ntf = 0;
    if (!get(l, map.flags) || !get(l, vnum) || !get(l, fnum) || vnum < 0 || fnum < 0 || !get_count(l, ntv, 12) ||
        !get_count(l, ntf, 12))
      return IO_ERROR;
    // Each count was checked alone, but both arrays must fit together: with 24 bytes left, 2
    // vertices and 2 faces pass separately yet need 48.
    if (static_cast<std::size_t>(ntv) * 12 + static_cast<std::size_t>(ntf) * 12 > l->Remaining()) return IO_ERROR;
    map.tv.SetCount(ntv);
    for (int i = 0; i < ntv; ++i)
      if (!get_point(l, map.tv[i])) return IO_ERROR;
    map.tf.SetCount(ntf);
    for (int i = 0; i < ntf; ++i)
      if (!get(l, map.tf[i].t[0]) || !get(l, map.tf[i].t[1]) || !get(l, map.tf[i].t[2])) return IO_ERROR;
    map.vnum = vnum;
    map.fnum = fnum;
  }
  std::uint8_t has = 0;
  if (!get(l, has)) return IO_ERROR;
  if (has) {
    MeshNormalSpec* ns = m.SpecifyNormals();
    std::int32_t nn = 0, nnf = 0;
    if (!get(l, ns->flags) || !get_count(l, nn, 12)) return IO_ERROR;
    ns->normals.SetCount(nn);
    for (int i = 0; i < nn; ++i)
      if (!get_point(l, ns->normals[i])) return IO_ERROR;
    // A stored normal face takes 13 bytes: three 4-byte IDs and one byte of flags.
    if (!get_count(l, nnf, 13)) return IO_ERROR;
    ns->faces.SetCount(nnf);
    for (int i = 0; i < nnf; ++i) {
      std::int32_t a = 0, b = 0, c = 0;
      BYTE fl = 0;
      if (!get(l, a) || !get(l, b) || !get(l, c) || !get(l, fl)) return IO_ERROR;
      ns->faces[i].normalID[0] = a;
      ns->faces[i].normalID[1] = b;
      ns->faces[i].normalID[2] = c;
      ns->faces[i].flags = fl;
    }
  }
  *this = m;
  return IO_OK;
}
