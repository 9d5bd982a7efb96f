// MNMesh topology: edges and per-vertex lists from the faces, fan order,
// removal of dead structures and detaching of flagged faces.
#include <algorithm>
#include <vector>

#include "orb_mnmesh.h"

namespace {

// Rebuilds the edge table and the per-vertex edge and face lists from the corners of the faces,
// and keeps them in step when parts of the mesh die or are copied out. Face corners are the
// source: FillInMesh derives everything else from them and sets the filled-in flag that the other
// methods test before they trust edges or lists. OrderVerts then sorts those lists into fans and
// sets its own flag, which a later fill clears. Removal takes two stages: elements are first
// flagged dead, and CollapseDeadStructs later packs the arrays and renumbers every reference.
// Detaching builds a second mesh from flagged faces and can flag the originals dead.
bool live_vertex(const MNMesh& m, int i) { return i >= 0 && i < m.numv && !m.v[i].GetFlag(MN_DEAD); }

}  // namespace

// Works in counting-sort style: one pass counts the edge walks per lower vertex, a prefix sum
// turns the counts into bucket offsets, and a second pass pairs the walks into edges. The edges
// are built from nothing, so edge indices and edge flags held from before the call do not survive
// it.
void MNMesh::FillInMesh() {
  freeEdges();
  // Corners bucketed by their edge's lower vertex; an edge with one face
  // so far is "open" and takes the next face that walks it.
  std::vector<int> start(static_cast<std::size_t>(numv) + 1, 0);
  for (int i = 0; i < numf; ++i) {
    MNFace& fc = f[i];
    if (fc.edg.Count() < fc.deg) fc.SetAlloc(fc.deg);
    int* edg = fc.edg.data();
    // Slots of dead faces, and of corners whose edge has an out-of-range vertex, keep this -1, so
    // readers must test for it.
    for (int j = 0; j < fc.edg.Count(); ++j) edg[j] = -1;
    if (fc.GetFlag(MN_DEAD)) continue;
    const int deg = std::min(fc.deg, fc.vtx.Count());
    const int* vtx = fc.vtx.data();
    for (int j = 0; j < deg; ++j) {
      const int a = vtx[j], b = vtx[(j + 1) % deg];
      if (a < 0 || a >= numv || b < 0 || b >= numv) continue;
      // Counts walks, not edges. A walk either opens an edge or closes one, so the count is an
      // upper bound and the bucket cannot overflow.
      ++start[static_cast<std::size_t>(std::min(a, b)) + 1];
    }
  }
  // With three vertices and walk counts 2, 1, 0 the array goes from 0,2,1,0 to 0,2,3,3: vertex 0
  // owns slots 0 and 1, vertex 1 owns slot 2, and vertex 2 owns none.
  for (int i = 0; i < numv; ++i) start[i + 1] += start[i];
  std::vector<int> fill(static_cast<std::size_t>(numv), 0);
  std::vector<std::pair<int, int>> bucket(static_cast<std::size_t>(start[numv]));  // (upper vertex, edge)
  std::vector<MNEdge> edges;
  edges.reserve(static_cast<std::size_t>(start[numv]) / 2 + 16);
  for (int i = 0; i < numf; ++i) {
    MNFace& fc = f[i];
    if (fc.GetFlag(MN_DEAD)) continue;
    const int deg = std::min(fc.deg, fc.vtx.Count());
    const int* vtx = fc.vtx.data();
    int* edg = fc.edg.data();
    for (int j = 0; j < deg; ++j) {
      const int a = vtx[j], b = vtx[(j + 1) % deg];
      if (a < 0 || a >= numv || b < 0 || b >= numv) continue;
      const int lo = std::min(a, b), hi = std::max(a, b);
      std::pair<int, int>* first = bucket.data() + start[lo];
      const int n = fill[lo];
      int found = -1;
      for (int k = 0; k < n; ++k) {
        const int id = first[k].second;
        // An edge holds at most two faces, and they must differ. If three faces walk the pair 2-5,
        // the second closes the first one's edge and the third opens a new edge on the same
        // vertices. Either walking direction matches, because the key is the lower and upper
        // vertex.
        if (first[k].first == hi && edges[static_cast<std::size_t>(id)].f2 < 0 &&
            edges[static_cast<std::size_t>(id)].f1 != i) {
          found = id;
          break;
        }
      }
      if (found >= 0) {
        edges[static_cast<std::size_t>(found)].f2 = i;
        edg[j] = found;
        continue;
      }
      MNEdge ed;
      // v1 to v2 follows the winding of f1, the face that opened the edge.
      ed.v1 = a;
      ed.v2 = b;
      ed.f1 = i;
      ed.f2 = -1;
      const int id = static_cast<int>(edges.size());
      edges.push_back(ed);
      edg[j] = id;
      first[n] = {hi, id};
      ++fill[lo];
    }
  }
  setNumEdges(static_cast<int>(edges.size()));
  std::copy(edges.begin(), edges.end(), e.data());
  // Per-vertex lists, sized before they are filled.
  std::vector<int> ecount(static_cast<std::size_t>(numv), 0), fcount(static_cast<std::size_t>(numv), 0);
  for (const MNEdge& ed : edges) {
    ++ecount[ed.v1];
    // An edge between two equal corners is counted once, matching the single append below.
    if (ed.v2 != ed.v1) ++ecount[ed.v2];
  }
  for (int i = 0; i < numf; ++i) {
    const MNFace& fc = f[i];
    if (fc.GetFlag(MN_DEAD)) continue;
    const int deg = std::min(fc.deg, fc.vtx.Count());
    for (int j = 0; j < deg; ++j) {
      const int a = fc.vtx.data()[j];
      // A vertex repeated in a face is counted at each corner, so this can exceed the final list
      // length but never fall short of it.
      if (a >= 0 && a < numv) ++fcount[a];
    }
  }
  VEdgeAlloc();
  VFaceAlloc();
  IntList* ve = vedg.data();
  IntList* vf = vfac.data();
  for (int i = 0; i < numv; ++i) {
    ve[i].Resize(ecount[i]);
    vf[i].Resize(fcount[i]);
  }
  for (int i = 0; i < nume; ++i) {
    const MNEdge& ed = edges[static_cast<std::size_t>(i)];
    ve[ed.v1].Append(i);
    if (ed.v2 != ed.v1) ve[ed.v2].Append(i);
  }
  for (int i = 0; i < numf; ++i) {
    const MNFace& fc = f[i];
    if (fc.GetFlag(MN_DEAD)) continue;
    const int deg = std::min(fc.deg, fc.vtx.Count());
    const int* vtx = fc.vtx.data();
    for (int j = 0; j < deg; ++j) {
      const int a = vtx[j];
      if (a < 0 || a >= numv) continue;
      // A vertex repeated in a face lists the face once.
      bool seen = false;
      for (int k = 0; k < j && !seen; ++k) seen = vtx[k] == a;
      if (!seen) vf[a].Append(i);
    }
  }
  SetFlag(MN_MESH_FILLED_IN);
  // The lists were just filled in index order, so any earlier fan order is gone.
  ClearFlag(MN_MESH_VERTS_ORDERED);
}

void MNMesh::MakePolyMesh(int /*maxdeg*/, bool /*elimCollinear*/) {
  for (int i = 0; i < numf; ++i)
    if (!f[i].GetFlag(MN_DEAD) && f[i].deg > 3) SetFlag(MN_MESH_NONTRI);
  if (!GetFlag(MN_MESH_FILLED_IN)) FillInMesh();
}

// For each live vertex, walks from face to face across the edge that leaves the vertex, which in a
// consistently wound mesh is the edge entering it in the next face. Vertices without faces are
// skipped.
void MNMesh::OrderVerts() {
  if (!GetFlag(MN_MESH_FILLED_IN)) FillInMesh();
  for (int vi = 0; vi < numv; ++vi) {
    if (v[vi].GetFlag(MN_DEAD)) continue;
    IntList& faces = vfac[vi];
    IntList& edges = vedg[vi];
    const int n = faces.Count();
    if (n == 0) continue;
    // Corner of vi in each face; the edge leaving and entering vi there.
    auto leaving = [&](int face) {
      const MNFace& fc = f[face];
      const int k = fc.VertIndex(vi);
      return k < 0 ? -1 : fc.edg[k];
    };
    auto entering = [&](int face) {
      const MNFace& fc = f[face];
      const int k = fc.VertIndex(vi);
      // Slot k leaves corner k, so the entering edge sits one slot back, wrapping round: corner 0
      // of a four-sided face gives slot 3.
      return k < 0 ? -1 : fc.edg[(k + fc.deg - 1) % fc.deg];
    };
    std::vector<char> used(static_cast<std::size_t>(n), 0);
    auto slot_of = [&](int face) {
      // Only unused slots match, which is what stops the walk round a closed fan when it gets back
      // to its first face.
      for (int t = 0; t < n; ++t)
        if (!used[t] && faces[t] == face) return t;
      return -1;
    };
    std::vector<int> ordered_faces, ordered_edges;
    // Each round uses up at least one face, so the loop ends. More than one round is needed when
    // the faces at the vertex form several separate fans.
    while (static_cast<int>(ordered_faces.size()) < n) {
      // Start a fan at a face whose entering edge is a boundary, else at the
      // first unused face.
      int start = -1;
      for (int t = 0; t < n && start < 0; ++t) {
        if (used[t]) continue;
        const int in = entering(faces[t]);
        // Starting at the boundary lets one walk cover the whole open fan; a start in the middle
        // would miss the faces behind it.
        if (in < 0 || e[in].f2 < 0) start = t;
      }
      for (int t = 0; t < n && start < 0; ++t)
        if (!used[t]) start = t;
      int t = start;
      while (t >= 0) {
        used[t] = 1;
        const int face = faces[t];
        ordered_faces.push_back(face);
        const int out = leaving(face);
        if (out >= 0) ordered_edges.push_back(out);
        if (out < 0) break;
        const int next = e[out].OtherFace(face);
        t = next >= 0 ? slot_of(next) : -1;
      }
      // A boundary fan ends with the edge that enters vi in its first face.
      const int first_in = entering(faces[start]);
      // An open fan has one more edge than faces: three faces give three leaving edges plus this
      // one. In a closed fan the first entering edge has two faces and is not added here.
      if (first_in >= 0 && e[first_in].f2 < 0 &&
          std::find(ordered_edges.begin(), ordered_edges.end(), first_in) == ordered_edges.end())
        ordered_edges.push_back(first_in);
    }
    // Edges that no walk reached are kept at the end, so reordering never drops an entry from the
    // list.
    for (int k = 0; k < edges.Count(); ++k)
      if (std::find(ordered_edges.begin(), ordered_edges.end(), edges[k]) == ordered_edges.end())
        ordered_edges.push_back(edges[k]);
    for (int k = 0; k < n; ++k) faces[k] = ordered_faces[static_cast<std::size_t>(k)];
    edges.ZeroCount();
    for (int x : ordered_edges) edges.Append(x);
  }
  SetFlag(MN_MESH_VERTS_ORDERED);
}

// Runs in a fixed order: clean the edges, build old-to-new index maps, move survivors down, then
// shrink the arrays. The old counts are needed until the last step, so the arrays must not be
// shrunk earlier.
void MNMesh::CollapseDeadStructs() {
  const bool filled = GetFlag(MN_MESH_FILLED_IN);
  // Edges lose their references to dead faces; edges without faces die.
  if (filled) {
    for (int i = 0; i < nume; ++i) {
      MNEdge& ed = e[i];
      if (ed.GetFlag(MN_DEAD)) continue;
      auto dead_face = [&](int x) { return x < 0 || x >= numf || f[x].GetFlag(MN_DEAD); };
      if (ed.f2 >= 0 && dead_face(ed.f2)) ed.f2 = -1;
      if (dead_face(ed.f1)) {
        ed.f1 = ed.f2;
        ed.f2 = -1;
        // The remaining face walked the edge as its second face, so the ends are swapped to keep
        // v1 to v2 along the winding of f1.
        if (ed.f1 >= 0) std::swap(ed.v1, ed.v2);
      }
      if (ed.f1 < 0 || !live_vertex(*this, ed.v1) || !live_vertex(*this, ed.v2)) ed.SetFlag(MN_DEAD);
    }
  } else {
    freeEdges();
  }
  std::vector<int> vmap(static_cast<std::size_t>(numv), -1), fmap(static_cast<std::size_t>(numf), -1),
      emap(static_cast<std::size_t>(nume), -1);
  int nv = 0, nf = 0, ne = 0;
  // Survivors keep their order, so a new index is never above the old one and moving down in place
  // overwrites nothing still to be read. With vertex 1 of five dead, the map is 0,-1,1,2,3.
  for (int i = 0; i < numv; ++i)
    if (!v[i].GetFlag(MN_DEAD)) vmap[i] = nv++;
  for (int i = 0; i < numf; ++i)
    if (!f[i].GetFlag(MN_DEAD)) fmap[i] = nf++;
  for (int i = 0; i < nume; ++i)
    if (!e[i].GetFlag(MN_DEAD)) emap[i] = ne++;
  auto remap = [](const std::vector<int>& m, int x) { return x >= 0 && x < int(m.size()) ? m[x] : -1; };

  for (int i = 0; i < numv; ++i) {
    const int to = vmap[i];
    if (to < 0) continue;
    v[to] = v[i];
    if (filled && i < vedg.Count() && i < vfac.Count()) {
      // Built in temporaries because the target can be the very list being read, when nothing
      // before it was removed.
      IntList el, fl;
      for (int x : vedg[i])
        if (remap(emap, x) >= 0) el.Append(remap(emap, x));
      for (int x : vfac[i])
        if (remap(fmap, x) >= 0) fl.Append(remap(fmap, x));
      vedg[to] = el;
      vfac[to] = fl;
    }
  }
  for (int i = 0; i < numf; ++i) {
    const int to = fmap[i];
    if (to < 0) continue;
    MNFace fc = f[i];
    for (int j = 0; j < fc.vtx.Count(); ++j) {
      // Corners on removed or invalid vertices become -1.
      fc.vtx[j] = remap(vmap, fc.vtx[j]);
    }
    for (int j = 0; j < fc.edg.Count(); ++j) fc.edg[j] = filled ? remap(emap, fc.edg[j]) : -1;
    f[to] = fc;
  }
  for (int i = 0; i < nume; ++i) {
    const int to = emap[i];
    if (to < 0) continue;
    MNEdge ed = e[i];
    ed.v1 = remap(vmap, ed.v1);
    ed.v2 = remap(vmap, ed.v2);
    ed.f1 = remap(fmap, ed.f1);
    ed.f2 = remap(fmap, ed.f2);
    e[to] = ed;
  }
  // Map and normal faces run parallel to the faces.
  for (int mp = -2; mp < numm; ++mp) {
    MNMap* map = M(mp);
    if (map == nullptr || map->f.Count() == 0) continue;
    int k = 0;
    // Uses the face map, so it must cover the old face count. Only faces are packed; the map
    // vertices and the indices to them stay as they are.
    for (int i = 0; i < numf && i < map->f.Count(); ++i)
      if (fmap[i] >= 0) map->f[k++] = map->f[i];
    map->setNumFaces(k);
  }
  if (MNNormalSpec* ns = GetSpecifiedNormals()) {
    int k = 0;
    for (int i = 0; i < numf && i < ns->faces.Count(); ++i)
      if (fmap[i] >= 0) ns->faces[k++] = ns->faces[i];
    ns->faces.SetCount(k);
  }
  setNumVerts(nv);
  setNumFaces(nf);
  setNumEdges(filled ? ne : 0);
  if (filled) {
    vedg.SetCount(nv);
    vfac.SetCount(nv);
  }
}

// Copies the live faces that carry the given flag, with their vertices, map channels and normals.
// The target is cleared first, so it must not be this mesh. If no face matches, this mesh is left
// unchanged.
void MNMesh::DetachElementToObject(MNMesh& out, DWORD fl, bool delDetached) {
  out.Clear();
  std::vector<int> vmap(static_cast<std::size_t>(numv), -1);
  std::vector<int> faces;
  for (int i = 0; i < numf; ++i) {
    const MNFace& fc = f[i];
    if (fc.GetFlag(MN_DEAD) || !fc.GetFlag(fl)) continue;
    faces.push_back(i);
    for (int j = 0; j < fc.deg && j < fc.vtx.Count(); ++j) {
      const int x = fc.vtx[j];
      if (x >= 0 && x < numv) vmap[x] = 0;
    }
  }
  int nv = 0;
  // The mark 0 becomes a running number in vertex order: used vertices 2, 5 and 7 become 0, 1 and
  // 2, and unused ones stay at -1.
  for (int i = 0; i < numv; ++i)
    if (vmap[i] == 0) vmap[i] = nv++;
  out.setNumVerts(nv);
  for (int i = 0; i < numv; ++i)
    if (vmap[i] >= 0) out.v[vmap[i]] = v[i];
  out.setNumFaces(static_cast<int>(faces.size()));
  for (std::size_t k = 0; k < faces.size(); ++k) {
    MNFace fc = f[faces[k]];
    for (int j = 0; j < fc.vtx.Count(); ++j) {
      const int x = fc.vtx[j];
      fc.vtx[j] = x >= 0 && x < numv ? vmap[x] : -1;
    }
    for (int j = 0; j < fc.edg.Count(); ++j) fc.edg[j] = -1;
    out.f[int(k)] = fc;
  }
  // Channels: the used map vertices of the detached faces.
  out.SetMapNum(numm);
  for (int mp = -2; mp < numm; ++mp) {
    const MNMap* src = M(mp);
    MNMap* dst = out.M(mp);
    dst->flags = src->flags;
    if (src->GetFlag(MN_DEAD) || src->f.Count() < numf || !src->HasVerts()) {
      dst->ClearAndFree();
      // A dead channel, or one with fewer faces than the mesh, ends up dead in the copy; one that
      // merely has no vertices stays live but empty.
      dst->SetFlag(MN_DEAD, src->GetFlag(MN_DEAD) || src->f.Count() < numf);
      continue;
    }
    std::vector<int> tmap(static_cast<std::size_t>(src->v.Count()), -1);
    int nt = 0;
    dst->setNumFaces(static_cast<int>(faces.size()));
    for (std::size_t k = 0; k < faces.size(); ++k) {
      MNMapFace mf = src->f[faces[k]];
      for (int j = 0; j < mf.tv.Count(); ++j) {
        const int t = mf.tv[j];
        if (t < 0 || t >= src->v.Count()) continue;
        // Map vertices are numbered in the order the faces meet them, so corners 7,3,7 become
        // 0,1,0. Corners that shared a map vertex still share it.
        if (tmap[t] < 0) tmap[t] = nt++;
        mf.tv[j] = tmap[t];
      }
      dst->f[int(k)] = mf;
    }
    dst->setNumVerts(nt);
    for (int t = 0; t < src->v.Count(); ++t)
      if (tmap[t] >= 0) dst->v[tmap[t]] = src->v[t];
  }
  if (const MNNormalSpec* ns = GetSpecifiedNormals()) {
    MNNormalSpec* dn = out.SpecifyNormals();
    dn->flags = ns->flags;
    // The whole normal table is copied, so the normal indices in the copied faces remain valid
    // without renumbering.
    dn->normals = ns->normals;
    dn->faces.SetCount(static_cast<int>(faces.size()));
    for (std::size_t k = 0; k < faces.size(); ++k)
      if (faces[k] < ns->faces.Count()) dn->faces[int(k)] = ns->faces[faces[k]];
  }
  // Must come before the fill, which sets the filled-in flag that this assignment would otherwise
  // wipe.
  out.flags = flags & MN_MESH_NONTRI;
  out.FillInMesh();
  // Edge flags (the edge selection among them) follow the edges: corner j of
  // a copied face runs along the same edge in both meshes.
  if (GetFlag(MN_MESH_FILLED_IN)) {
    for (std::size_t k = 0; k < faces.size(); ++k) {
      const MNFace& src = f[faces[k]];
      const MNFace& dst = out.f[int(k)];
      for (int j = 0; j < src.deg && j < src.edg.Count() && j < dst.edg.Count(); ++j) {
        const int se = src.edg[j], de = dst.edg[j];
        if (se < 0 || se >= nume || de < 0 || de >= out.nume) continue;
        // Must run before the originals are deleted below, since that step rebuilds this mesh's
        // edges. The dead bit is masked out so that the new edges stay live.
        out.e[de].flags |= e[se].flags & ~static_cast<DWORD>(MN_DEAD);
      }
    }
  }
  if (delDetached && !faces.empty()) {
    for (int i : faces) f[i].SetFlag(MN_DEAD);
    std::vector<char> used(static_cast<std::size_t>(numv), 0);
    for (int i = 0; i < numf; ++i) {
      if (f[i].GetFlag(MN_DEAD)) continue;
      for (int j = 0; j < f[i].deg && j < f[i].vtx.Count(); ++j) {
        const int x = f[i].vtx[j];
        if (x >= 0 && x < numv) used[x] = 1;
      }
    }
    for (int i = 0; i < numv; ++i)
      if (vmap[i] >= 0 && !used[i]) v[i].SetFlag(MN_DEAD);
    // Rebuilds edges and lists without the detached faces. The dead faces and vertices keep their
    // places until CollapseDeadStructs packs them away.
    if (GetFlag(MN_MESH_FILLED_IN)) FillInMesh();
  }
}
