// Host mesh conversion of RetopologyComponentData: the input split into
// centred elements, the edge angles and hard-edge sources of every element,
// the element areas, and the conversions between host element meshes and
// toolkit meshes.
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <Mesh/mesh_topology.h>

#include "retopology_component_data.h"

namespace {

// Marks the faces of one element while it is detached; a flag of its own,
// so that the input's face selection neither leaks into other elements nor
// gets lost.
constexpr DWORD kDetachMark = MN_USER;
// Tolerance of a Boolean seam point, relative to the element's diagonal.
constexpr float kSeamTolerance = 1.1920929e-6f;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kPi = 3.1415927f;
// The angle recorded for an edge with one face.
constexpr float kNoAngle = -FLT_MAX;

// Converts the source to a plain integer, the index into the per-source lists of indices, pairs
// and starts.
int source_index(HardEdgeSource s) { return static_cast<int>(s); }

// Accepts a face index only when it is in range and the face is not dead. Edges with no second
// face hold a negative index, so this test also tells border edges from shared ones.
bool valid_face(const MNMesh& m, int f) { return f >= 0 && f < m.numf && !m.f[f].GetFlag(MN_DEAD); }

// Bounding box of the vertices that belong to at least one live face.
Box3 used_vertex_box(const MNMesh& m) {
  // The box starts out empty and stays empty when no live face names an existing vertex.
  // SplitInput and ExtractHardEdges both test for that case before using its centre or diagonal.
  Box3 box;
  for (int f = 0; f < m.numf; ++f) {
    const MNFace& face = m.f[f];
    if (face.GetFlag(MN_DEAD)) continue;
    for (int j = 0; j < face.deg && j < face.vtx.Count(); ++j) {
      const int v = face.vtx[j];
      if (v >= 0 && v < m.numv) box += m.v[v].p;
    }
  }
  return box;
}

// Connected pieces of the faces of p: faces that share an edge with two
// faces are neighbours. Labels in face order; returns the piece count.
int label_elements(const MNMesh& p, std::vector<int>& label) {
  // A label of -1 means not reached yet. Dead faces keep it for good, since they neither start a
  // piece nor join one.
  label.assign(static_cast<std::size_t>(p.numf), -1);
  int pieces = 0;
  std::vector<int> frontier, next;
  for (int seed = 0; seed < p.numf; ++seed) {
    if (label[static_cast<std::size_t>(seed)] >= 0 || p.f[seed].GetFlag(MN_DEAD)) continue;
    label[static_cast<std::size_t>(seed)] = pieces;
    frontier.assign(1, seed);
    // Breadth-first spread: each round visits the faces found by the last one. A face is labelled
    // when it is found, not when it is visited, so it enters the frontier once even if several
    // neighbours lead to it.
    while (!frontier.empty()) {
      next.clear();
      for (int f : frontier) {
        const MNFace& face = p.f[f];
        for (int j = 0; j < face.edg.Count() && j < face.deg; ++j) {
          const int x = face.edg[j];
          if (x < 0 || x >= p.nume) continue;
          const MNEdge& edge = p.e[x];
          // A border edge has no face on its other side, so nothing can spread across it. Pieces
          // that touch only at a vertex therefore stay separate.
          if (edge.f1 < 0 || edge.f2 < 0) continue;
          const int other = edge.OtherFace(f);
          if (!valid_face(p, other) || label[static_cast<std::size_t>(other)] >= 0) continue;
          label[static_cast<std::size_t>(other)] = pieces;
          next.push_back(other);
        }
      }
      frontier.swap(next);
    }
    ++pieces;
  }
  return pieces;
}

// For each live face of m, the earlier live face with the same corners (in
// any order), or -1. Faces are compared by their sorted corners, so the cost
// is that of one sort of the faces.
std::vector<int> repeated_faces(const MNMesh& m) {
  std::vector<std::vector<int>> key(static_cast<std::size_t>(m.numf));
  std::vector<int> order;
  for (int f = 0; f < m.numf; ++f) {
    const MNFace& face = m.f[f];
    if (face.GetFlag(MN_DEAD)) continue;
    std::vector<int>& k = key[static_cast<std::size_t>(f)];
    // Sorting the corners makes the key independent of the starting corner and of the winding:
    // faces 4 7 9 and 9 7 4 both give 4 7 9 and count as repeats.
    for (int j = 0; j < face.deg && j < face.vtx.Count(); ++j) k.push_back(face.vtx[j]);
    std::sort(k.begin(), k.end());
    order.push_back(f);
  }
  // The stable sort keeps equal keys in ascending face order, so the first of a group is the
  // earliest face, which the loop below relies on.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return key[static_cast<std::size_t>(a)] < key[static_cast<std::size_t>(b)]; });
  std::vector<int> first(static_cast<std::size_t>(m.numf), -1);
  for (std::size_t i = 1; i < order.size(); ++i) {
    const auto a = static_cast<std::size_t>(order[i - 1]), b = static_cast<std::size_t>(order[i]);
    // Passing on first[a] makes each repeat point at the earliest face of its group instead of its
    // direct predecessor. With faces 2, 5 and 9 alike, both 5 and 9 get 2, and 2 itself keeps -1.
    if (key[a] == key[b]) first[b] = first[a] >= 0 ? first[a] : static_cast<int>(a);
  }
  return first;
}

// Map vertex of a face corner in channel mp, -1 when the channel lacks it.
int map_vertex(const MNMesh& m, int mp, int face, int corner) {
  // Only the upper bound of the face index is tested, so callers must pass a face that exists. A
  // corner of -1, meaning the vertex is not in the face, gives -1 as well.
  const MNMap* map = m.M(mp);
  if (map == nullptr || corner < 0 || face >= map->f.Count()) return -1;
  const MNMapFace& mf = map->f[face];
  return corner < mf.tv.Count() && corner < mf.deg ? mf.tv[corner] : -1;
}

// Gives the normal ID of a face corner, or -1 when the corner is missing or the specified normals
// do not reach this face. As in map_vertex, the face index must not be negative.
int normal_id(const MNNormalSpec& spec, int face, int corner) {
  if (corner < 0 || face >= spec.faces.Count()) return -1;
  return spec.faces[face].GetNormalID(corner);
}

// Puts the smaller vertex first, so an edge gives the same pair whichever way it runs: 8, 3
// becomes 3, 8.
EdgePair ordered(int a, int b) { return a < b ? EdgePair(a, b) : EdgePair(b, a); }

// Lengths, areas and normals in double: in float their squares overflow for
// models stored near 1e19 and vanish for models near 1e-20.
double distance(const Point3& a, const Point3& b) {
  return std::hypot(double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z);
}

// |(a - c) x (b - c)|
double cross_length(const Point3& a, const Point3& b, const Point3& c) {
  // Working relative to c turns the corners into edge vectors, so the result depends on the
  // triangle's shape and not on its distance from the origin.
  const double u[3] = {double(a.x) - c.x, double(a.y) - c.y, double(a.z) - c.z};
  const double v[3] = {double(b.x) - c.x, double(b.y) - c.y, double(b.z) - c.z};
  return std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
}

// The host's face normal (the sum of the cross products of the corners
// taken in turn, unit length; unchanged when it vanishes), in double.
Point3 unit_face_normal(const MNMesh& m, int face) {
  const MNFace& fc = m.f[face];
  double n[3] = {0, 0, 0};
  const int deg = std::min(fc.deg, fc.vtx.Count());
  // Sums p x q over consecutive corners, wrapping at the last one. For (0,0,0), (1,0,0), (0,1,0)
  // only the middle pair contributes, giving (0,0,1). A pair that names a missing vertex is
  // skipped.
  for (int j = 0; j < deg; ++j) {
    const int a = fc.vtx[j], b = fc.vtx[(j + 1) % deg];
    if (a < 0 || a >= m.numv || b < 0 || b >= m.numv) continue;
    const Point3 &p = m.v[a].p, &q = m.v[b].p;
    n[0] += double(p.y) * q.z - double(p.z) * q.y;
    n[1] += double(p.z) * q.x - double(p.x) * q.z;
    n[2] += double(p.x) * q.y - double(p.y) * q.x;
  }
  const double length = std::hypot(n[0], n[1], n[2]);
  return length > 0 ? Point3(n[0] / length, n[1] / length, n[2] / length) : Point3(n[0], n[1], n[2]);
}

}  // namespace

// Copies the input and cleans the copy, sets repeated faces aside, labels the connected pieces and
// stores one mesh per piece, moved to its own centre on request. The cleaned copy is kept as the
// combined original and still contains the repeated faces, while the elements do not.
void RetopologyComponentData::SplitInput(const MNMesh& input, bool split, bool centre) {
  auto* p = new MNMesh(input);
  p->MakePolyMesh(0, true);
  if (!p->GetFlag(MN_MESH_VERTS_ORDERED)) p->OrderVerts();
  // Dead faces and vertices go before anything is indexed, so the face numbers used by repeatOf,
  // label and the repeat records all refer to this collapsed mesh.
  p->CollapseDeadStructs();

  // Repeated faces are left out of the elements: the split works on a copy
  // without them, their edges joined anew.
  const std::vector<int> repeatOf = repeated_faces(*p);
  const bool anyRepeat = std::any_of(repeatOf.begin(), repeatOf.end(), [](int r) { return r >= 0; });
  MNMesh withoutRepeats;
  if (anyRepeat) {
    withoutRepeats = *p;
    for (int f = 0; f < p->numf; ++f)
      if (repeatOf[static_cast<std::size_t>(f)] >= 0) withoutRepeats.f[f].SetFlag(MN_DEAD);
    withoutRepeats.FillInMesh();
    withoutRepeats.OrderVerts();
  }
  // The copy only marks its repeats as dead and is not collapsed here, so face f is the same face
  // in q and in p. The repeat records below depend on that when they look up p's face numbers in
  // label.
  MNMesh& q = anyRepeat ? withoutRepeats : *p;

  std::vector<int> label;
  // Without a split, or with no faces at all, there is one element and label stays empty, so label
  // may be read only when k is greater than 1.
  const int k = split && q.numf > 0 ? label_elements(q, label) : 1;

  Invalidate(MeshKind::Original, k < _numElements, kNumMeshKinds);
  GrowElements(k);
  _combinedMeshes[static_cast<int>(MeshKind::Original)] = p;
  Tab<MNMesh*>& originals = Meshes(MeshKind::Original);
  if (k == 1) {
    originals[0] = new MNMesh(q);
    // Needed only when repeats were marked dead; otherwise q is p, which has been collapsed
    // already.
    if (anyRepeat) originals[0]->CollapseDeadStructs();
  } else {
    for (int e = 0; e < k; ++e) {
      for (int f = 0; f < q.numf; ++f)
        if (label[static_cast<std::size_t>(f)] == e) q.f[f].SetFlag(kDetachMark);
      auto* m = new MNMesh;
      // The last argument leaves the detached faces in q, so its face numbers, and with them
      // label, stay valid for the next element.
      q.DetachElementToObject(*m, kDetachMark, false);
      m->SetFlag(MN_MESH_VERTS_ORDERED);
      m->CollapseDeadStructs();
      for (int f = 0; f < m->numf; ++f) m->f[f].ClearFlag(kDetachMark);
      // q may be the very mesh kept as the combined original, and its marks would otherwise add
      // up, so that element 1 would also take the faces of element 0.
      for (int f = 0; f < q.numf; ++f) q.f[f].ClearFlag(kDetachMark);
      originals[e] = m;
    }
  }
  _repeatedFaces.assign(static_cast<std::size_t>(k), RepeatedFaces());
  for (int f = 0; f < p->numf; ++f) {
    const int r = repeatOf[static_cast<std::size_t>(f)];
    if (r < 0) continue;
    // A repeat belongs to the element of the face it repeats, because the repeat itself was dead
    // during labelling and has no label.
    const int e = k == 1 ? 0 : label[static_cast<std::size_t>(r)];
    if (e < 0) continue;
    RepeatedFaces& record = _repeatedFaces[static_cast<std::size_t>(e)];
    // Counts every repeat but keeps the face numbers of the first one only. With 5 and 9 repeating
    // 2, the record ends as count 2, face 5, repeats 2.
    if (record.count++ == 0) {
      record.face = f;
      record.repeats = r;
    }
  }
  if (centre) {
    for (int e = 0; e < k; ++e) {
      MNMesh& m = *originals[e];
      const Box3 box = used_vertex_box(m);
      if (box.IsEmpty()) continue;
      // The offset is what was added to the vertices, so subtracting it restores object
      // coordinates. A box from 10 to 14 in x gives -12 and vertices from -2 to 2. Vertices
      // without a live face do not influence the centre but are moved too.
      const Point3 offset = -box.Center();
      _elementOffsets[e] = offset;
      for (int v = 0; v < m.numv; ++v) m.v[v].p += offset;
    }
  }
  for (int e = 0; e < k; ++e) SetOkWhenWorking(e, originals[e]);
}

// Goes through the edges of each working mesh once, storing an angle per edge and appending the
// edge to the list of each source that makes it hard. All elements share these lists; element e
// owns the entries from start[e] up to start[e + 1]. The list for the specified angle is filled
// last, from the stored angles.
void RetopologyComponentData::ExtractHardEdges(const LinearShape* seams, float degrees) {
  const int n = _numElements;
  int highestChannels = 0;
  for (int e = 0; e < n; ++e)
    if (const MNMesh* w = GetWorkingMesh(e)) highestChannels = std::max(highestChannels, w->MNum());
  // Each element gets one row of this length, with an extra entry so that the highest channel also
  // has an end. All rows are equally long, which lets e * stride + c address them directly.
  const int stride = highestChannels + 1;
  if (static_cast<long long>(n) * stride > INT_MAX) throw std::length_error("too many map channels");
  _uvSeamChannelStart.SetCount(n * stride);
  for (int i = 0; i < n * stride; ++i) _uvSeamChannelStart[i] = 0;
  for (int s = 0; s < kNumHardEdgeSources; ++s) {
    _hardEdgeIndices[s].ZeroCount();
    _hardEdgePairs[s].clear();
    _hardEdgeStart[s].SetCount(n + 1);
  }
  _edgeAngles.ZeroCount();
  _edgeAngleStart.SetCount(n + 1);

  const int uvSource = source_index(HardEdgeSource::UVSeams);
  // One char per vertex, not vector<bool>, whose packed bits would make parallel writes to
  // neighbouring vertices collide.
  std::vector<char> seamVertex;
  std::vector<Point3> faceNormal;
  std::vector<std::vector<int>> kept;  // UV seams per channel
  for (int e = 0; e < n; ++e) {
    for (int s = 0; s < kNumHardEdgeSources; ++s) _hardEdgeStart[s][e] = _hardEdgeIndices[s].Count();
    _edgeAngleStart[e] = _edgeAngles.Count();
    MNMesh* wp = GetWorkingMesh(e);
    if (wp == nullptr) continue;
    MNMesh& w = *wp;
    if (!w.GetFlag(MN_MESH_FILLED_IN)) w.FillInMesh();
    const int channels = w.MNum();
    std::vector<int> live;
    for (int c = 0; c < channels; ++c)
      if (!w.M(c)->GetFlag(MN_DEAD)) live.push_back(c);

    // Vertices on a Boolean seam, compared in object coordinates.
    seamVertex.assign(static_cast<std::size_t>(w.numv), 0);
    if (seams != nullptr) {
      const Box3 box = used_vertex_box(w);
      // The comparison below is strict, so a tolerance of 0, from an empty or pointlike element,
      // matches nothing. A diagonal of 100 gives about 0.00012.
      const double tol = box.IsEmpty() ? 0.0 : kSeamTolerance * distance(box.pmax, box.pmin);
      const Point3 offset = _elementOffsets[e];
      const PolyShape& shape = seams->shape;
      // Leaves two processors free but uses at least one thread: 8 processors give 6 threads, 2
      // give 1. The setting also holds for later parallel regions started from this thread.
      omp_set_num_threads(std::max(1, omp_get_num_procs() - 2));
#pragma omp parallel for schedule(static)
      for (int v = 0; v < w.numv; ++v) {
        // Undoes the centring done by SplitInput, since the seam points are compared in object
        // coordinates.
        const Point3 p = w.v[v].p - offset;
        bool hit = false;
        for (int l = 0; l < shape.lines.Count() && !hit; ++l) {
          const PolyLine& line = shape.lines[l];
          for (int q = 0; q < line.pts.Count() && !hit; ++q) hit = distance(p, line.pts[q]) < tol;
        }
        seamVertex[static_cast<std::size_t>(v)] = hit ? 1 : 0;
      }
    }

    faceNormal.assign(static_cast<std::size_t>(w.numf), Point3());
    // Computed once per face, because each face is needed again for every one of its edges.
    for (int f = 0; f < w.numf; ++f) faceNormal[static_cast<std::size_t>(f)] = unit_face_normal(w, f);

    const MNNormalSpec* normals = w.GetSpecifiedNormals();
    kept.assign(static_cast<std::size_t>(channels), {});
    std::vector<char> channelHit(static_cast<std::size_t>(channels), 0);
    for (int x = 0; x < w.nume; ++x) {
      const MNEdge& edge = w.e[x];
      const bool twoFaces = valid_face(w, edge.f1) && valid_face(w, edge.f2);
      if (!twoFaces) {
        // Border edges get an entry as well, so that the position in the element's angle run
        // equals the edge index.
        _edgeAngles.Append(kNoAngle);
      } else {
        const float d = faceNormal[static_cast<std::size_t>(edge.f1)] % faceNormal[static_cast<std::size_t>(edge.f2)];
        // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
        // return NaN. Coplanar faces give 0, the faces at a cube's edge about 1.571.
        _edgeAngles.Append(std::acos(std::clamp(d, -1.0f, 1.0f)));
      }
      const EdgePair pair = ordered(edge.v1, edge.v2);
      auto record = [&](HardEdgeSource s) {
        _hardEdgeIndices[source_index(s)].Append(x);
        _hardEdgePairs[source_index(s)].push_back(pair);
      };
      // Tested before the check for two faces, so a selected border edge is recorded; the other
      // sources compare two faces and need both.
      if (edge.GetFlag(MN_SEL)) record(HardEdgeSource::Selection);
      if (!twoFaces) continue;
      const MNFace& f1 = w.f[edge.f1];
      const MNFace& f2 = w.f[edge.f2];
      // Hard when the faces share no group, unless neither has one. Groups 1 and 2 are hard, 1 and
      // 3 share a bit and are not, 0 and 4 are hard, 0 and 0 are not.
      if ((f1.smGroup & f2.smGroup) == 0 && (f1.smGroup | f2.smGroup) != 0) record(HardEdgeSource::SmoothingGroups);
      if (f1.material != f2.material) record(HardEdgeSource::MaterialID);
      const bool onSeam = [&] {
        const bool a = edge.v1 >= 0 && edge.v1 < w.numv && seamVertex[static_cast<std::size_t>(edge.v1)];
        const bool b = edge.v2 >= 0 && edge.v2 < w.numv && seamVertex[static_cast<std::size_t>(edge.v2)];
        return a && b;
      }();
      if (onSeam) record(HardEdgeSource::BooleanSeams);
      // Map and normal discontinuities, at the first vertex, then the second.
      std::fill(channelHit.begin(), channelHit.end(), 0);
      std::size_t channelsFound = 0;
      bool normalFound = false;
      for (int vertex : {edge.v1, edge.v2}) {
        // Once every live channel and the normals have shown a break at the first vertex, the
        // second cannot add anything.
        if (channelsFound == live.size() && (normals == nullptr || normalFound)) break;
        // The same vertex sits at different corners in the two faces, so each face needs its own
        // lookup.
        const int c1 = f1.VertIndex(vertex), c2 = f2.VertIndex(vertex);
        for (int c : live) {
          if (channelHit[static_cast<std::size_t>(c)]) continue;
          // When both faces lack the channel, both sides are -1 and there is no seam; when only
          // one has it, the values differ and the edge counts as a seam.
          if (map_vertex(w, c, edge.f1, c1) != map_vertex(w, c, edge.f2, c2)) {
            channelHit[static_cast<std::size_t>(c)] = 1;
            ++channelsFound;
          }
        }
        if (normals != nullptr && !normalFound)
          normalFound = normal_id(*normals, edge.f1, c1) != normal_id(*normals, edge.f2, c2);
      }
      for (int c : live)
        if (channelHit[static_cast<std::size_t>(c)]) kept[static_cast<std::size_t>(c)].push_back(x);
      if (normalFound) record(HardEdgeSource::SpecifiedNormals);
    }

    // UV seams channel after channel, with where each channel begins.
    const int runStart = _hardEdgeIndices[uvSource].Count();
    for (int c = 0; c < channels; ++c) {
      // Starts count from the beginning of this element's run, not of the whole list. With 5 seams
      // in channel 0, 2 in channel 1 and a stride of 4, the row reads 0, 5, 7, 7.
      _uvSeamChannelStart[e * stride + c] = _hardEdgeIndices[uvSource].Count() - runStart;
      for (int x : kept[static_cast<std::size_t>(c)]) {
        _hardEdgeIndices[uvSource].Append(x);
        _hardEdgePairs[uvSource].push_back(ordered(w.e[x].v1, w.e[x].v2));
      }
    }
    // Channels this element lacks get the end of the run as their start, which makes them empty
    // and closes its last real channel.
    for (int c = channels; c < stride; ++c)
      _uvSeamChannelStart[e * stride + c] = _hardEdgeIndices[uvSource].Count() - runStart;
  }
  for (int s = 0; s < kNumHardEdgeSources; ++s) _hardEdgeStart[s][n] = _hardEdgeIndices[s].Count();
  _edgeAngleStart[n] = _edgeAngles.Count();
  // Has to come last, because it reads the angles and their starts completed just above.
  ComputeAngleHardEdges(degrees);
}

// Rebuilds only the list for the specified angle from the stored angles, so a new threshold needs
// no second pass over the mesh faces. The limit is clamped to 0 up to pi: 30 degrees becomes about
// 0.524, and at 180 no edge can exceed it.
void RetopologyComponentData::ComputeAngleHardEdges(float degrees) {
  // NaN selects nothing, like 180 degrees.
  const float threshold = std::isnan(degrees) ? kPi : std::clamp(degrees * kDegreesToRadians, 0.0f, kPi);
  const int s = source_index(HardEdgeSource::SpecifiedAngle);
  _hardEdgeIndices[s].ZeroCount();
  _hardEdgePairs[s].clear();
  _hardEdgeStart[s].SetCount(_numElements + 1);
  for (int e = 0; e < _numElements; ++e) {
    _hardEdgeStart[s][e] = _hardEdgeIndices[s].Count();
    const MNMesh* w = GetWorkingMesh(e);
    if (w == nullptr || _edgeAngleStart.Count() <= e + 1) continue;
    const float* angles = nullptr;
    int count = 0;
    GetEdgeAngles(e, angles, count);
    for (int x = 0; x < count && x < w->nume; ++x) {
      // Strictly greater, so at a threshold of 0 coplanar faces are still left out, and so are
      // edges with one face, whose recorded angle lies far below 0.
      if (!(angles[x] > threshold)) continue;
      _hardEdgeIndices[s].Append(x);
      _hardEdgePairs[s].push_back(ordered(w->e[x].v1, w->e[x].v2));
    }
  }
  _hardEdgeStart[s][_numElements] = _hardEdgeIndices[s].Count();
}

// Sums the triangle areas of each original element after applying tm, so scaling counts: a uniform
// scale of 2 gives four times the area. Centring an element does not alter the result, as it only
// shifts it.
void RetopologyComponentData::ComputeElementAreas(const Matrix3& tm) {
  Matrix3 t = tm;
  // The identity test reads the matrix's flags, so they are brought up to date first, on a copy
  // because tm is const.
  t.ValidateFlags();
  const bool identity = (t.GetIdentFlags() & MAT_IDENT) != 0;
  _elementAreas.SetCount(_numElements);
  Tab<int> tri;
  for (int e = 0; e < _numElements; ++e) {
    _elementAreas[e] = 0.0;
    const MNMesh* m = GetElementMesh(MeshKind::Original, e, false);
    if (m == nullptr) continue;
    auto position = [&](const MNFace& face, int corner) {
      const int v = corner >= 0 && corner < face.vtx.Count() ? face.vtx[corner] : -1;
      const Point3 p = v >= 0 && v < m->numv ? m->v[v].p : Point3();
      return identity ? p : t.PointTransform(p);
    };
    double area = 0.0;
    for (int f = 0; f < m->numf; ++f) {
      const MNFace& face = m->f[f];
      if (face.GetFlag(MN_DEAD)) continue;
      tri.ZeroCount();
      // Yields three corner positions within the face per triangle, not vertex numbers; position()
      // turns them into points.
      face.GetTriangles(tri);
      for (int i = 0; i + 2 < tri.Count(); i += 3) {
        const Point3 p0 = position(face, tri[i]), p1 = position(face, tri[i + 1]), p2 = position(face, tri[i + 2]);
        // Half the cross product's length is the triangle's area: legs of 3 and 4 at a right angle
        // give 6. Being a length, it is unaffected by winding or a mirroring tm.
        area += 0.5 * cross_length(p2, p1, p0);
      }
    }
    _elementAreas[e] = area;
  }
}

void RetopologyComponentData::SetElementMesh(const Nomo::MeshTopology& mesh, MeshKind kind, int element,
                                             bool dropHigher) {
  const int k = static_cast<int>(kind);
  if (k < 0 || k >= kNumMeshKinds) return;
  CheckNewElement(element);
  GrowElements(element + 1);
  // Bound after GrowElements, as growing the table could move its entries. Being a reference, it
  // also stores a newly created mesh in the table.
  MNMesh*& slot = _elementMeshes[k][element];
  if (slot == nullptr) slot = new MNMesh;
  MNMesh& m = *slot;
  // A full replacement: nothing of an earlier mesh in the slot survives.
  m.Clear();
  const int nv = mesh.num_vertices();
  m.setNumVerts(nv);
  for (int v = 0; v < nv; ++v) {
    m.v[v].flags = 0;
    if (!mesh.vertex_active(v)) {
      // Inactive vertices are kept as dead entries for now, so the face corners can be used
      // without renumbering; CollapseDeadStructs removes them at the end.
      m.v[v].SetFlag(MN_DEAD);
      continue;
    }
    const auto& p = mesh.vertex(v);
    m.v[v].p = Point3(p.x, p.y, p.z);
  }
  const int nf = mesh.num_faces();
  m.setNumFaces(nf);
  for (int f = 0; f < nf; ++f) {
    const std::vector<int>& corners = mesh.face(f);
    // Empty faces, and faces that name a missing vertex, are dropped.
    const bool usable = corners.size() >= 3 && std::all_of(corners.begin(), corners.end(), [&](int v) {
      return v >= 0 && v < nv && mesh.vertex_active(v);
    });
    m.f[f].Init();
    if (!usable) {
      m.f[f].SetFlag(MN_DEAD);
      continue;
    }
    m.f[f].MakePoly(static_cast<int>(corners.size()), corners.data());
  }
  m.SetFlag(MN_MESH_NONTRI);
  m.InvalidateGeomCache();
  m.InvalidateTopoCache(true);
  m.OrderVerts();
  m.CollapseDeadStructs();
  if (kind == MeshKind::Original) ResetOriginalRecord(element);
  if (dropHigher) {
    // Frees this element's meshes of every later kind and clears the pointers, so no stale result
    // stays beside the new mesh. Other elements are not touched.
    for (int h = k + 1; h < kNumMeshKinds; ++h) {
      delete _elementMeshes[h][element];
      _elementMeshes[h][element] = nullptr;
    }
  }
  SetOkWhenWorking(element, slot);
}

// Copies vertices and live faces into a new toolkit mesh. Coordinates are taken as stored, so a
// centred element stays centred.
Nomo::MeshTopology ElementMeshToTopology(const MNMesh& mesh) {
  Nomo::MeshTopology m;
  // Every vertex is added, dead ones included, so corner numbers carry over unchanged. Faces can
  // be left out, so face numbers may shift.
  for (int v = 0; v < mesh.numv; ++v) {
    const Point3& p = mesh.v[v].p;
    m.add_vertex(Nomo::GePoint3<float>(p.x, p.y, p.z));
  }
  std::vector<int> corners;
  for (int f = 0; f < mesh.numf; ++f) {
    const MNFace& face = mesh.f[f];
    if (face.GetFlag(MN_DEAD)) continue;
    // A face that names a missing vertex is corrupt: left out.
    corners.clear();
    for (int j = 0; j < face.deg && j < face.vtx.Count(); ++j) corners.push_back(face.vtx[j]);
    // Fewer corners than the degree means the corner list is too short for the face, so it is left
    // out too.
    if (static_cast<int>(corners.size()) != face.deg ||
        std::any_of(corners.begin(), corners.end(), [&](int v) { return v < 0 || v >= mesh.numv; }))
      continue;
    m.add_face(face.deg, corners.data());
  }
  return m;
}
