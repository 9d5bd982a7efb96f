// MNMesh editing: edge welds, vertex removal, null-edge elimination,
// flattening, smoothing groups and face triangulation.
#include <algorithm>
#include <cmath>
#include <vector>

#include "orb_mnmesh.h"

namespace {

// Removes corner k of face i, with the matching corners of every map
// channel and of the specified normals.
void remove_corner(MNMesh& m, int i, int k) {
  MNFace& fc = m.f[i];
  const int deg = fc.deg;
  if (k < 0 || k >= deg) return;
  fc.vtx.Delete(k, 1);
  if (k < fc.edg.Count()) fc.edg.Delete(k, 1);
  fc.deg = deg - 1;
  for (int mp = -2; mp < m.numm; ++mp) {
    MNMap* map = m.M(mp);
    if (map == nullptr || i >= map->f.Count()) continue;
    MNMapFace& mf = map->f[i];
    if (mf.deg == deg && k < mf.tv.Count()) {
      mf.tv.Delete(k, 1);
      mf.deg = deg - 1;
    }
  }
  if (MNNormalSpec* ns = m.GetSpecifiedNormals()) {
    if (i < ns->faces.Count()) {
      MNNormalFace& nf = ns->faces[i];
      if (nf.deg == deg) {
        if (k < nf.normalID.Count()) nf.normalID.Delete(k, 1);
        BitArray bits(std::max(0, deg - 1));
        for (int j = 0, t = 0; j < deg; ++j)
          if (j != k && t < bits.GetSize()) bits.Set(t++, nf.GetSpecified(j));
        nf.specified = bits;
        nf.deg = deg - 1;
      }
    }
  }
  if (fc.deg >= 3) m.RetriangulateFace(i);
  else fc.diag.ZeroCount();
}

void drop_from(IntList& list, int value) { list.RemoveValue(value); }

void add_unique(IntList& list, int value) {
  if (list.Find(value) < 0) list.Append(value);
}

bool in_range(int x, int n) { return x >= 0 && x < n; }

// Two live edges of vertex a to the same vertex (left by a weld when both
// ends had that neighbour): the later one's faces move to the earlier one,
// which keeps its direction, and the later one dies.
void merge_doubled_edges(MNMesh& m, int a) {
  IntList& around = m.vedg[a];
  for (int i = 0; i < around.Count(); ++i) {
    const int keep = around[i];
    if (m.e[keep].GetFlag(MN_DEAD)) continue;
    const int w = m.e[keep].OtherVert(a);
    for (int j = i + 1; j < around.Count(); ++j) {
      const int drop = around[j];
      MNEdge& d = m.e[drop];
      if (d.GetFlag(MN_DEAD) || d.OtherVert(a) != w) continue;
      MNEdge& k = m.e[keep];
      for (int fi : {d.f1, d.f2}) {
        if (!in_range(fi, m.numf) || m.f[fi].GetFlag(MN_DEAD)) continue;
        MNFace& fc = m.f[fi];
        for (int c = 0; c < fc.edg.Count(); ++c)
          if (fc.edg[c] == drop) fc.edg[c] = keep;
        if (k.f1 < 0) k.f1 = fi;
        else if (k.f2 < 0 && k.f1 != fi) k.f2 = fi;
      }
      d.SetFlag(MN_DEAD);
      drop_from(m.vedg[w], drop);
      around.Delete(j--, 1);
    }
  }
}

}  // namespace

bool MNMesh::WeldEdge(int ee) {
  if (!GetFlag(MN_MESH_FILLED_IN) || !in_range(ee, nume) || vedg.Count() < numv || vfac.Count() < numv) return false;
  MNEdge& edge = e[ee];
  if (edge.GetFlag(MN_DEAD)) return false;
  const int v1 = edge.v1, v2 = edge.v2;
  if (!in_range(v1, numv) || !in_range(v2, numv) || v1 == v2) return false;
  if (v[v1].GetFlag(MN_DEAD) || v[v2].GetFlag(MN_DEAD)) return false;
  // Refuse welds that would repeat a vertex in a face or double an edge.
  for (int x : vedg[v2]) {
    if (x == ee || e[x].GetFlag(MN_DEAD)) continue;
    if (e[x].OtherVert(v2) == v1) return false;
  }
  for (int fi : vfac[v2]) {
    if (fi == edge.f1 || fi == edge.f2 || f[fi].GetFlag(MN_DEAD)) continue;
    if (f[fi].VertIndex(v1) >= 0) return false;
  }
  const int faces_of_edge[2] = {edge.f1, edge.f2};
  // An edge v2-w next to an edge v1-w becomes its double and is merged into
  // it below; refuse when the two would hold more than two faces. Triangles
  // of the welded edge die and do not count.
  auto dying = [&](int fi) { return (fi == faces_of_edge[0] || fi == faces_of_edge[1]) && f[fi].deg <= 3; };
  auto live_faces = [&](const MNEdge& x) {
    int n = 0;
    for (int fi : {x.f1, x.f2})
      if (in_range(fi, numf) && !f[fi].GetFlag(MN_DEAD) && !dying(fi)) ++n;
    return n;
  };
  for (int x : vedg[v2]) {
    if (x == ee || e[x].GetFlag(MN_DEAD)) continue;
    const int w = e[x].OtherVert(v2);
    for (int y : vedg[v1])
      if (y != ee && !e[y].GetFlag(MN_DEAD) && e[y].OtherVert(v1) == w && live_faces(e[x]) + live_faces(e[y]) > 2)
        return false;
  }
  edge.SetFlag(MN_DEAD);
  drop_from(vedg[v1], ee);
  drop_from(vedg[v2], ee);
  // Rename v2 to v1 in its faces and edges.
  for (int fi : vfac[v2]) {
    MNFace& fc = f[fi];
    for (int j = 0; j < fc.deg && j < fc.vtx.Count(); ++j)
      if (fc.vtx[j] == v2) fc.vtx[j] = v1;
  }
  for (int x : vedg[v2]) {
    if (e[x].v1 == v2) e[x].v1 = v1;
    if (e[x].v2 == v2) e[x].v2 = v1;
  }
  // The faces of the welded edge lose the corner that was v2.
  for (int fi : faces_of_edge) {
    if (!in_range(fi, numf) || f[fi].GetFlag(MN_DEAD)) continue;
    MNFace& fc = f[fi];
    const int j = fc.EdgeIndex(ee);
    if (j < 0) continue;
    // After the rename both ends of slot j are v1: dropping corner j and
    // edge slot j leaves every other slot between its own two corners.
    remove_corner(*this, fi, j);
    if (fc.deg >= 3) continue;
    // A two-corner face: its two edges join the same vertices; keep one.
    fc.SetFlag(MN_DEAD);
    drop_from(vfac[v1], fi);
    drop_from(vfac[v2], fi);
    const int ea = fc.edg.Count() > 0 ? fc.edg[0] : -1;
    const int eb = fc.edg.Count() > 1 ? fc.edg[1] : -1;
    for (int j2 = 0; j2 < fc.deg && j2 < fc.vtx.Count(); ++j2)
      if (fc.vtx[j2] != v1) drop_from(vfac[fc.vtx[j2]], fi);
    if (!in_range(ea, nume) || !in_range(eb, nume)) continue;
    MNEdge& ka = e[ea];
    MNEdge& kb = e[eb];
    const int across = kb.OtherFace(fi);
    if (ka.f1 == fi) {
      ka.f1 = ka.f2;
      ka.f2 = -1;
      std::swap(ka.v1, ka.v2);
    } else if (ka.f2 == fi) {
      ka.f2 = -1;
    }
    if (across >= 0) {
      if (ka.f1 < 0) {
        ka.f1 = across;
        // Keep v1 -> v2 along the winding of the new first face.
        const MNFace& af = f[across];
        const int c = af.EdgeIndex(eb);
        if (c >= 0) {
          ka.v1 = af.vtx[c];
          ka.v2 = af.vtx[(c + 1) % af.deg];
        }
      } else {
        ka.f2 = across;
      }
      MNFace& af = f[across];
      for (int c = 0; c < af.edg.Count(); ++c)
        if (af.edg[c] == eb) af.edg[c] = ea;
    }
    if (ka.f1 < 0) ka.SetFlag(MN_DEAD);
    kb.SetFlag(MN_DEAD);
    for (int vv : {kb.v1, kb.v2})
      if (in_range(vv, numv)) drop_from(vedg[vv], eb);
    if (ka.GetFlag(MN_DEAD))
      for (int vv : {ka.v1, ka.v2})
        if (in_range(vv, numv)) drop_from(vedg[vv], ea);
  }
  // v1 takes over v2's lists.
  for (int x : vedg[v2])
    if (!e[x].GetFlag(MN_DEAD)) add_unique(vedg[v1], x);
  for (int fi : vfac[v2])
    if (!f[fi].GetFlag(MN_DEAD)) add_unique(vfac[v1], fi);
  vedg[v2].ZeroCount();
  vfac[v2].ZeroCount();
  v[v2].SetFlag(MN_DEAD);
  merge_doubled_edges(*this, v1);
  ClearFlag(MN_MESH_VERTS_ORDERED);
  return true;
}

bool MNMesh::RemoveVertex(int vertex) {
  if (!in_range(vertex, numv) || v[vertex].GetFlag(MN_DEAD)) return false;
  const bool filled = GetFlag(MN_MESH_FILLED_IN);
  for (int i = 0; i < numf; ++i) {
    MNFace& fc = f[i];
    if (fc.GetFlag(MN_DEAD)) continue;
    for (int k = std::min(fc.deg, fc.vtx.Count()) - 1; k >= 0; --k)
      if (fc.vtx[k] == vertex) remove_corner(*this, i, k);
    if (fc.deg < 3) fc.SetFlag(MN_DEAD);
  }
  v[vertex].SetFlag(MN_DEAD);
  if (filled) FillInMesh();
  return true;
}

void MNMesh::EliminateNullEdges() {
  bool changed = false;
  for (int i = 0; i < numf; ++i) {
    MNFace& fc = f[i];
    if (fc.GetFlag(MN_DEAD)) continue;
    bool again = true;
    while (again && fc.deg > 0) {
      again = false;
      for (int j = 0; j < fc.deg && j < fc.vtx.Count(); ++j) {
        if (fc.vtx[j] == fc.vtx[(j + 1) % fc.deg] && fc.deg > 1) {
          remove_corner(*this, i, (j + 1) % fc.deg);
          changed = again = true;
          break;
        }
      }
    }
    if (fc.deg < 3) {
      fc.SetFlag(MN_DEAD);
      changed = true;
    }
  }
  if (changed && GetFlag(MN_MESH_FILLED_IN)) FillInMesh();
}

void MNMesh::MakePlanar(float planarThresh, bool useSel) {
  bool changed = false;
  for (int i = 0; i < numf; ++i) {
    MNFace& fc = f[i];
    if (fc.GetFlag(MN_DEAD) || fc.deg <= 3 || (useSel && !fc.GetFlag(MN_SEL))) continue;
    bool bad = false;
    for (int x = 0; x < fc.deg; ++x)
      if (!in_range(fc.vtx[x], numv)) bad = true;
    if (bad) continue;
    bool planar = true;
    for (int k = 0; planar && 2 * k + 1 < fc.diag.Count(); ++k) {
      const int a = fc.diag[2 * k], b = fc.diag[2 * k + 1];
      const int p = fc.FindTriPoint(a, b), q = fc.FindTriPoint(b, a);
      if (p < 0 || q < 0) continue;
      const Point3 A = v[fc.vtx[a]].p, B = v[fc.vtx[b]].p, P = v[fc.vtx[p]].p, Q = v[fc.vtx[q]].p;
      const Point3 na = ((P - A) ^ (B - P)).Normalize(), nb = ((Q - B) ^ (A - Q)).Normalize();
      if (planarThresh > na % nb) planar = false;
    }
    if (planar) continue;
    // Project the corners onto the plane through their centroid.
    const Point3 n = GetFaceNormal(i, true);
    Point3 c;
    for (int j = 0; j < fc.deg; ++j) c += v[fc.vtx[j]].p;
    c = c / static_cast<float>(fc.deg);
    for (int j = 0; j < fc.deg; ++j) {
      Point3& p = v[fc.vtx[j]].p;
      p -= n * ((p - c) % n);
    }
    changed = true;
  }
  (void)changed;
}

void MNMesh::AutoSmooth(float angle, bool useSel, bool /*preventIndirectSmoothing*/) {
  if (!GetFlag(MN_MESH_FILLED_IN)) FillInMesh();
  const float cos_limit = std::cos(angle);
  std::vector<Point3> normals(static_cast<std::size_t>(numf));
  for (int i = 0; i < numf; ++i)
    if (!f[i].GetFlag(MN_DEAD)) normals[i] = GetFaceNormal(i, true);
  auto selected = [&](int i) { return !f[i].GetFlag(MN_DEAD) && (!useSel || f[i].GetFlag(MN_SEL)); };
  // Components of faces joined through smooth edges.
  std::vector<int> comp(static_cast<std::size_t>(numf), -1);
  int ncomp = 0;
  std::vector<int> stack;
  for (int s = 0; s < numf; ++s) {
    if (!selected(s) || comp[s] >= 0) continue;
    comp[s] = ncomp;
    stack.push_back(s);
    while (!stack.empty()) {
      const int fi = stack.back();
      stack.pop_back();
      const MNFace& fc = f[fi];
      for (int j = 0; j < fc.deg && j < fc.edg.Count(); ++j) {
        const int x = fc.edg[j];
        if (!in_range(x, nume)) continue;
        const int other = e[x].OtherFace(fi);
        if (!in_range(other, numf) || !selected(other) || comp[other] >= 0) continue;
        if (normals[fi] % normals[other] >= cos_limit) {
          comp[other] = ncomp;
          stack.push_back(other);
        }
      }
    }
    ++ncomp;
  }
  // Give each component the lowest group bit that no neighbouring
  // component across a hard edge uses.
  std::vector<std::vector<int>> adjacent(static_cast<std::size_t>(ncomp));
  for (int x = 0; x < nume; ++x) {
    const MNEdge& ed = e[x];
    if (ed.GetFlag(MN_DEAD) || !in_range(ed.f1, numf) || !in_range(ed.f2, numf)) continue;
    const int a = comp[ed.f1], b = comp[ed.f2];
    if (a >= 0 && b >= 0 && a != b) {
      adjacent[a].push_back(b);
      adjacent[b].push_back(a);
    }
  }
  std::vector<DWORD> bits(static_cast<std::size_t>(ncomp), 0);
  for (int c = 0; c < ncomp; ++c) {
    DWORD taken = 0;
    for (int o : adjacent[c]) taken |= bits[o];
    for (int b = 0; b < 32; ++b)
      if (!(taken & (DWORD(1) << b))) {
        bits[c] = DWORD(1) << b;
        break;
      }
  }
  for (int i = 0; i < numf; ++i)
    if (comp[i] >= 0) f[i].smGroup = bits[comp[i]];
}

void MNMesh::RetriangulateFace(int face) {
  MNFace& fc = f[face];
  const int deg = fc.deg;
  if (deg <= 3) {
    fc.diag.ZeroCount();
    return;
  }
  for (int j = 0; j < deg; ++j)
    if (j >= fc.vtx.Count() || !in_range(fc.vtx[j], numv)) {
      fc.SetFanDiagonals();
      return;
    }
  // Ear clipping in the plane of the face normal.
  const Point3 n = GetFaceNormal(face, true);
  Point3 ax = std::fabs(n.x) < 0.9f ? Point3::XAxis : Point3::YAxis;
  const Point3 u = (ax ^ n).Normalize(), w = n ^ u;
  std::vector<float> px(deg), py(deg);
  for (int j = 0; j < deg; ++j) {
    const Point3& p = v[fc.vtx[j]].p;
    px[j] = p % u;
    py[j] = p % w;
  }
  auto cross = [&](int a, int b, int c) {
    return (px[b] - px[a]) * (py[c] - py[a]) - (py[b] - py[a]) * (px[c] - px[a]);
  };
  std::vector<int> ring(deg);
  for (int j = 0; j < deg; ++j) ring[j] = j;
  std::vector<int> diags;
  int guard = deg * deg;
  while (ring.size() > 3 && guard-- > 0) {
    const int r = static_cast<int>(ring.size());
    bool clipped = false;
    for (int t = 0; t < r && !clipped; ++t) {
      const int a = ring[(t + r - 1) % r], b = ring[t], c = ring[(t + 1) % r];
      if (cross(a, b, c) <= 0) continue;
      bool inside = false;
      for (int o : ring) {
        if (o == a || o == b || o == c) continue;
        if (cross(a, b, o) >= 0 && cross(b, c, o) >= 0 && cross(c, a, o) >= 0) {
          inside = true;
          break;
        }
      }
      if (inside) continue;
      diags.push_back(a);
      diags.push_back(c);
      ring.erase(ring.begin() + t);
      clipped = true;
    }
    if (!clipped) break;
  }
  if (static_cast<int>(diags.size()) != 2 * (deg - 3)) {
    fc.SetFanDiagonals();
    return;
  }
  fc.diag.SetCount(2 * (deg - 3));
  for (int k = 0; k < 2 * (deg - 3); ++k) fc.diag[k] = diags[k];
}
