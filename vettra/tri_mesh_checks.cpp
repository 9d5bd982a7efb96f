// Triangle-mesh checks and ValidationOptions::ValidateTriMesh. A face that
// a check finds bad carries the deletion mark (flag 32) and later checks
// skip it; validation clears every mark at its end.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "check_reduction.h"
#include "manifold_analyzer.h"
#include "manifold_analyzer_work.h"
#include "mesh_checks.h"
#include "mesh_repair.h"
#include "orb_trimesh.h"

using vettra_detail::AppendAll;
using vettra_detail::IsFinite;
using vettra_detail::Reduce;
using ET = MeshValidationResults;

namespace {

constexpr int kGrain = 10000;
// Used by the two checks that compute lengths or areas from positions; passes over flags and
// indices use kGrain.
constexpr int kGeometryGrain = 8000;

bool Marked(const Face& f) { return (f.flags & FACE_MARKED_FOR_DELETION) != 0; }
void Mark(Face& f) { f.flags |= FACE_MARKED_FOR_DELETION; }

// The stated count and the array's length may differ, so the smaller one bounds the loops: 8
// stated with 5 stored gives 5. A negative count gives 0.
int VertexRange(const Mesh& m) { return std::max(0, std::min(m.numVerts, m.verts.Count())); }
int FaceRange(const Mesh& m) { return std::max(0, std::min(m.numFaces, m.faces.Count())); }

// Corner indices are unsigned, so a stored -1 becomes a huge value and fails the same comparison.
// Needed before any position is looked up through a face.
bool Readable(const Mesh& m, const Face& f) {
  const unsigned n = static_cast<unsigned>(VertexRange(m));
  return f.v[0] < n && f.v[1] < n && f.v[2] < n;
}

// The channels the map checks look at: in use, -2 upward.
template <typename Visit>
void ForUsedChannels(Mesh& mesh, Visit&& visit) {
  for (int c = -2; c < mesh.getNumMaps(); ++c) {
    MeshMap& map = mesh.Map(c);
    if (map.IsUsed()) visit(c, map);
  }
}

}  // namespace

void ClearTriDeletionMarks(Mesh& mesh) {
  Mesh* m = &mesh;
  vettra_detail::ParallelFor(FaceRange(mesh), kGrain,
                             [m](int i) { m->faces[i].flags &= ~DWORD(FACE_MARKED_FOR_DELETION); });
}

void CheckTriMapChannels(Mesh& mesh, bool validateOnly, ValidationResultList& results) {
  if (mesh.numFaces <= 0) return;
  ForUsedChannels(mesh, [&](int c, MeshMap& map) {
    const bool found = vettra_detail::CheckMapChannelHeader(c, map.tf.Count() > 0, map.fnum, map.tv.Count() > 0,
                                                             map.vnum, mesh.numFaces, results);
    // The flag goes together with the data, so that an emptied channel is not left declared as
    // used.
    if (!validateOnly && found) {
      map.Clear();
      map.flags &= ~DWORD(MESHMAP_USED);
    }
  });
}

namespace {

std::vector<InvalidTriVertex> CollectInvalidTriVertices(const Mesh& mesh, bool validateOnly) {
  std::vector<InvalidTriVertex> records;
  // Maps a vertex to its record, or to -1 when its position is finite, so that the face pass finds
  // the record without a search.
  std::vector<int> recordOf(static_cast<std::size_t>(VertexRange(mesh)), -1);
  for (int v = 0; v < VertexRange(mesh); ++v) {
    if (IsFinite(mesh.verts[v])) continue;
    recordOf[static_cast<std::size_t>(v)] = static_cast<int>(records.size());
    records.push_back(InvalidTriVertex{v, {}});
  }
  // Reporting needs only the vertex numbers; the face pairs serve the repair.
  if (validateOnly || records.empty()) return records;
  // The faces around each bad vertex, in face order, from one pass.
  std::vector<std::vector<int>> around(records.size());
  for (int f = 0; f < FaceRange(mesh); ++f) {
    const Face& face = mesh.faces[f];
    if (Marked(face)) continue;
    for (int j = 0; j < 3; ++j) {
      const DWORD v = face.v[j];
      if (v >= recordOf.size() || recordOf[v] < 0) continue;
      std::vector<int>& list = around[static_cast<std::size_t>(recordOf[v])];
      // Faces arrive in ascending order, so looking at the last entry is enough to keep a face
      // that names the vertex twice from being listed twice.
      if (list.empty() || list.back() != f) list.push_back(f);
    }
  }
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::vector<int>& faces = around[r];
    for (std::size_t a = 0; a < faces.size(); ++a)
      for (std::size_t b = a + 1; b < faces.size(); ++b) {
        const Face& fa = mesh.faces[faces[a]];
        const Face& fb = mesh.faces[faces[b]];
        int shared = 0;
        for (int i = 0; i < 3; ++i)
          shared += (fa.v[i] == fb.v[0] || fa.v[i] == fb.v[1] || fa.v[i] == fb.v[2]) ? 1 : 0;
        // Both faces contain the bad vertex, so a second shared corner means they meet along an
        // edge there. Around vertex 5, {5,1,2} and {5,2,3} form a pair, while {5,1,2} and {5,3,4}
        // do not.
        if (shared >= 2) records[r].facePairs.emplace_back(faces[a], faces[b]);
      }
  }
  return records;
}

}  // namespace

void CheckTriVertices(Mesh& mesh, bool validateOnly, ValidationResultList& results) {
  std::vector<InvalidTriVertex> records = CollectInvalidTriVertices(mesh, validateOnly);
  for (const InvalidTriVertex& r : records) results.Append(ValidationResult::OfVertex(ET::VertexPositionInvalid, r.vertex));
  // The findings are already in the list at this point, so a failed repair adds one mesh-level
  // entry and loses nothing.
  if (!validateOnly && !records.empty() && !RepairTriVertexPositions(mesh, records))
    results.Append(ValidationResult::OfMesh(ET::Unknown));
}

// Marks faces in both modes and removes none. The count returned lets ValidateTriMesh decide
// whether the manifold analysis may run.
int CheckTriDegenerateFaces(Mesh& mesh, bool /*validateOnly*/, ValidationResultList& results) {
  Mesh* m = &mesh;
  auto test = [m](int i, ValidationResultList& found, Tab<int>&) {
    Face& f = m->faces[i];
    if (Marked(f)) return;
    if (f.v[0] != f.v[1] && f.v[1] != f.v[2] && f.v[0] != f.v[2]) return;
    Mark(f);
    found.Append(ValidationResult::OfFace(ET::FaceDegenerate, i));
  };
  const auto reducer = Reduce(FaceRange(mesh), kGrain, test);
  AppendAll(results, reducer.found);
  return reducer.found.Count();
}

// The returned number includes map channel findings as well as those on mesh corners, so a bad map
// index alone also makes ValidateTriMesh skip the manifold check.
int CheckTriFaces(Mesh& mesh, bool validateOnly, ValidationResultList& results) {
  const int before = results.Count();
  Mesh* m = &mesh;
  const unsigned numv = static_cast<unsigned>(std::max(mesh.numVerts, 0));
  auto faceTest = [m, numv](int i, ValidationResultList& found, Tab<int>&) {
    Face& f = m->faces[i];
    if (Marked(f) || (f.v[0] < numv && f.v[1] < numv && f.v[2] < numv)) return;
    Mark(f);
    found.Append(ValidationResult::OfFace(ET::FaceVertexIndexInvalid, i));
  };
  const int numf = FaceRange(mesh);
  AppendAll(results, Reduce(numf, kGrain, faceTest).found);
  if (numf > 0) {
    ForUsedChannels(mesh, [&](int c, MeshMap& map) {
      // The test below reads tf[i] for every face, so a channel with too few map faces, a
      // mismatched face count or missing arrays is passed over; its header is CheckTriMapChannels'
      // concern.
      if (map.tf.Count() == 0 || map.tv.Count() == 0 || map.fnum != mesh.numFaces || map.tf.Count() < numf) return;
      MeshMap* mp = &map;
      const unsigned mapv = static_cast<unsigned>(std::max(map.vnum, 0));
      auto mapTest = [m, mp, mapv, c, validateOnly](int i, ValidationResultList& found, Tab<int>& kill) {
        // A face marked for its mesh corners is not reported again for its map corners. A bad map
        // corner does not mark the face, so each channel is judged separately.
        if (Marked(m->faces[i])) return;
        TVFace& tf = mp->tf[i];
        if (tf.t[0] < mapv && tf.t[1] < mapv && tf.t[2] < mapv) return;
        // Map vertex 0 must exist for the fix to store valid indices.
        if (!validateOnly) {
          if (mapv > 0)
            tf.t[0] = tf.t[1] = tf.t[2] = 0;
          else
            kill.Append(i);
        }
        found.Append(ValidationResult::OfFace(ET::FaceVertexIndexInvalid, i, c));
      };
      const auto reducer = Reduce(numf, kGrain, mapTest);
      AppendAll(results, reducer.found);
      // Clearing waits until the pass is over, because the test reads the channel's faces while it
      // runs. One entry is enough to drop the whole channel, since without map vertices no index
      // can be valid.
      if (reducer.marks.Count() > 0) {
        map.Clear();
        map.flags &= ~DWORD(MESHMAP_USED);
      }
    });
  }
  return results.Count() - before;
}

void CheckTriCoincidentVertices(Mesh& mesh, float distance, bool validateOnly, ValidationResultList& results) {
  // Squared once so that the edges need no square root. A distance of 0.1 gives about 0.01, and an
  // edge of 0.05 with square 0.0025 is reported. The comparison is strict, so a distance of 0
  // reports nothing.
  const float t2 = distance * distance;
  const Mesh* m = &mesh;
  auto test = [m, t2](int i, ValidationResultList& found, Tab<int>&) {
    const Face& f = m->faces[i];
    if (Marked(f) || !Readable(*m, f)) return;
    const Point3& p0 = m->verts[int(f.v[0])];
    const Point3& p1 = m->verts[int(f.v[1])];
    const Point3& p2 = m->verts[int(f.v[2])];
    if (t2 > (p1 - p0).LengthSquared() || t2 > (p2 - p1).LengthSquared() || t2 > (p2 - p0).LengthSquared())
      found.Append(ValidationResult::OfFace(ET::FaceVerticesCoincident, i));
  };
  const auto reducer = Reduce(FaceRange(mesh), kGeometryGrain, test);
  AppendAll(results, reducer.found);
  if (!validateOnly && reducer.found.Count() > 0 && !MergeCoincidentTriVertices(mesh, t2, reducer.found))
    results.Append(ValidationResult::OfMesh(ET::Unknown));
}

void CheckTriIsolatedVertices(Mesh& mesh, bool validateOnly, ValidationResultList& results) {
  const int numv = std::max(mesh.numVerts, 0);
  BitArray isolated(numv);
  // Starts with every vertex isolated and clears those that a face names. Marked faces count as
  // users too, so a vertex used only by a bad face is not isolated.
  isolated.SetAll();
  for (int f = 0; f < FaceRange(mesh); ++f)
    for (int j = 0; j < 3; ++j) {
      const DWORD v = mesh.faces[f].v[j];
      if (v < static_cast<unsigned>(numv)) isolated.Clear(int(v));
    }
  // Deletes from a copy, so that the loop below can still read the set. It reports with the vertex
  // count taken before the deletion, one mesh-level entry per vertex.
  if (!validateOnly && isolated.AnyBitSet()) mesh.DeleteVertSet(BitArray(isolated));
  for (int v = 0; v < numv; ++v)
    if (isolated[v]) results.Append(ValidationResult::OfMesh(ET::MeshVertexIsolated));
}

void CheckTriManifold(Mesh& mesh, bool validateOnly, ValidationResultList& results) {
  int numf = FaceRange(mesh);
  // A face with two equal corners or a corner outside the vertices (the face
  // checks report it) stops the analysis, which cannot take it.
  const unsigned numv = static_cast<unsigned>(std::max(mesh.numVerts, 0));
  for (int f = 0; f < numf; ++f) {
    const Face& face = mesh.faces[f];
    if (face.v[0] >= numv || face.v[1] >= numv || face.v[2] >= numv || face.v[0] == face.v[1] ||
        face.v[1] == face.v[2] || face.v[0] == face.v[2])
      return;
  }
  if (!validateOnly) {
    // As on polygon meshes: repeated, flipped and crowded faces first.
    std::vector<std::vector<int>> lists(static_cast<std::size_t>(numf));
    for (int f = 0; f < numf; ++f)
      lists[std::size_t(f)] = {int(mesh.faces[f].v[0]), int(mesh.faces[f].v[1]), int(mesh.faces[f].v[2])};
    // The plan works on plain corner lists, which is why the faces were copied out first. Their
    // indices were verified by the loop above.
    const EdgeRepairPlan plan = PlanEdgeRepair(lists, mesh.numVerts);
    if (!plan.Empty()) {
      // Reports the mesh as it stood before the plan alters it, since the analysis further down
      // sees only the altered mesh. With validateOnly set the nested call skips this branch, so it
      // goes one level deep.
      CheckTriManifold(mesh, true, results);
      ApplyEdgeRepairPlan(mesh, plan);
      // The plan may change the number of faces, so the count is read again before the arrays
      // below are sized.
      numf = FaceRange(mesh);
    }
  }
  Tab<int> corners, offsets;
  // offsets[f] is where face f starts in corners, with one extra entry as the end. Two triangles
  // give offsets 0, 3, 6 and six corners.
  corners.SetCount(3 * numf);
  offsets.SetCount(numf + 1);
  // Vertices that no face uses. The set is gathered after the repair plan was applied and handed
  // to the rebuild along with the analyzer.
  BitArray unused(std::max(mesh.numVerts, 0));
  unused.SetAll();
  for (int f = 0; f < numf; ++f) {
    offsets[f] = 3 * f;
    for (int j = 0; j < 3; ++j) {
      const DWORD v = mesh.faces[f].v[j];
      corners[3 * f + j] = int(v);
      if (v < static_cast<unsigned>(unused.GetSize())) unused.Clear(int(v));
    }
  }
  offsets[numf] = 3 * numf;
  ManifoldAnalyzer analyzer(corners, offsets, mesh.numVerts);
  std::int64_t vertices = 0, edges = 0;
  if (validateOnly) {
    AppendAll(results, analyzer.Validate(vertices, edges));
    return;
  }
  const ValidationResultList found = analyzer.Repair(vertices, edges);
  const bool rebuilt = RebuildTriMeshFromTopology(mesh, analyzer, unused, vertices != 0 || edges != 0);
  // The analyzer's findings are appended whether or not the rebuild worked; a failure adds one
  // more entry behind them.
  AppendAll(results, found);
  if (!rebuilt) results.Append(ValidationResult::OfMesh(ET::Unknown));
}

void CheckTriSpecifiedNormals(Mesh& mesh, bool validateOnly, ValidationResultList& results) {
  MeshNormalSpec* ns = mesh.GetSpecifiedNormals();
  if (ns == nullptr || ns->GetNumFaces() <= 0) return;
  const int m = ns->GetNumFaces();
  // With fewer normal faces than mesh faces some faces have no entry at all, so the repair drops
  // the specified normals as a whole and the index checks are not reached.
  if (m < mesh.numFaces) {
    if (!validateOnly) ns->ClearAndFree();
    results.Append(ValidationResult::OfMesh(ET::NormalFacesUnderAllocated));
    return;
  }
  const int numNormals = ns->GetNumNormals();
  // A corner without a specified normal has no index to judge. The casts turn a negative index
  // into a huge one, so one comparison catches both ends of the range.
  auto badCorner = [numNormals](const MeshNormalFace& nf, int j) {
    return nf.GetSpecified(j) && static_cast<unsigned>(nf.GetNormalID(j)) >= static_cast<unsigned>(numNormals);
  };
  const Mesh* mp = &mesh;
  // Normal faces beyond the mesh's faces carry no mark; they are examined.
  auto faceTest = [mp, ns, badCorner](int i, ValidationResultList& found, Tab<int>&) {
    // The range test has to come first, since i can run past the mesh's own faces.
    if (i < FaceRange(*mp) && Marked(mp->faces[i])) return;
    const MeshNormalFace& nf = ns->faces[i];
    if (badCorner(nf, 0) || badCorner(nf, 1) || badCorner(nf, 2))
      found.Append(ValidationResult::OfFace(ET::NormalFaceIndexInvalid, i));
  };
  const auto faces = Reduce(m, kGrain, faceTest);
  AppendAll(results, faces.found);
  // Only the bad corners lose their specified normal; the face's other corners keep theirs.
  if (!validateOnly)
    for (const ValidationResult& r : faces.found) {
      MeshNormalFace& nf = ns->faces[r.faceIndex[0]];
      for (int j = 0; j < 3; ++j)
        if (badCorner(nf, j)) nf.SetSpecified(j, false);
    }
  vettra_detail::CheckNormalValues(ns->normals, validateOnly, results);
}

void CheckTriSmallFaces(Mesh& mesh, float area, bool validateOnly, ValidationResultList& results,
                        float minEdge) {
  const Mesh* m = &mesh;
  auto test = [m, area](int i, ValidationResultList& found, Tab<int>&) {
    const Face& f = m->faces[i];
    if (Marked(f) || !Readable(*m, f)) return;
    // The face normal's length is twice the area: legs of 0.2 and 0.1 at a right angle give 0.02,
    // hence an area of 0.01. An area equal to the limit is reported too.
    const float a = 0.5f * Length(m->FaceNormal(i));
    if (area >= a) found.Append(ValidationResult::OfFace(ET::FaceSmall, i));
  };
  const auto reducer = Reduce(FaceRange(mesh), kGeometryGrain, test);
  AppendAll(results, reducer.found);
  // The edge limit is passed squared, while the area goes on as it is.
  if (!validateOnly && reducer.found.Count() > 0)
    CollapseSmallTriFaces(mesh, reducer.found, area, minEdge * minEdge, results);
}

// Every check runs with validateOnly set, so the mesh is reported on and not repaired. Degenerate
// and out-of-range faces are looked for early because the later checks skip the faces they mark.
// The result is true whatever was found; callers must read the list.
bool ValidationOptions::ValidateTriMesh(Mesh& mesh, ValidationResultList& results) const {
  results.ZeroCount();
  CheckTriMapChannels(mesh, true, results);
  // Marks left over from earlier work would make the checks skip those faces.
  ClearTriDeletionMarks(mesh);
  CheckTriVertices(mesh, true, results);
  const int degenerate = CheckTriDegenerateFaces(mesh, true, results);
  const int badFaces = CheckTriFaces(mesh, true, results);
  if (checkCoincidentFaceVertices)
    CheckTriCoincidentVertices(mesh, static_cast<float>(coincidentOverlapThreshold), true, results);
  if (checkIsolatedVertices) CheckTriIsolatedVertices(mesh, true, results);
  // The manifold analysis cannot take repeated or out-of-range corners, so it runs only when both
  // counts are zero.
  if (checkIfManifold && degenerate == 0 && badFaces == 0) CheckTriManifold(mesh, true, results);
  CheckTriSpecifiedNormals(mesh, true, results);
  if (checkSmallFaces) CheckTriSmallFaces(mesh, static_cast<float>(smallFaceAreaThreshold), true, results);
  if (checkSelfIntersections) RunTimedSelfIntersectionSearch(mesh, *this, results);
  ClearTriDeletionMarks(mesh);
  return true;
}
