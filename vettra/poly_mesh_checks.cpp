// Polygon-mesh checks and ValidationOptions::ValidatePolyMesh.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "check_reduction.h"
#include "manifold_analyzer.h"
#include "mesh_checks.h"
#include "mesh_repair.h"
#include "orb_mnmesh.h"

using vettra_detail::AppendAll;
using vettra_detail::IsFinite;
using vettra_detail::Reduce;
using ET = MeshValidationResults;

namespace {

// Grain handed to Reduce by the checks that mostly compare indices and flags; the two checks that
// work out face normals pass the smaller kGeometryGrain instead.
constexpr int kGrain = 10000;
constexpr int kGeometryGrain = 8000;

bool Dead(const MNFace& f) { return f.GetFlag(MN_DEAD); }

// Clamps the stated degree to the corners really stored, so loops over it cannot read past vtx: a
// stated degree of 5 with 4 stored corners gives 4, and a negative one gives 0.
int Degree(const MNFace& f) { return std::max(0, std::min(f.deg, f.vtx.Count())); }

// Every corner index of the face (of its stated degree) lies below numv.
bool CornersInRange(const MNFace& f, int numv) {
  // Must come first, as the loop below reads f.deg entries of vtx.
  if (f.vtx.Count() < f.deg) return false;
  // The unsigned comparison catches negative indices too: -1 becomes 4294967295, which is not
  // below numv. A face of degree 0 passes without a look, so callers that need a real polygon test
  // the degree themselves.
  for (int j = 0; j < f.deg; ++j)
    if (static_cast<unsigned>(f.vtx[j]) >= static_cast<unsigned>(numv)) return false;
  return true;
}

// Positions of the face can be read: corners in range of the stored vertices.
bool Readable(const MNMesh& m, const MNFace& f) { return CornersInRange(f, std::min(m.numv, m.v.Count())); }

// One vertex at two corners that are not neighbours ("f 1 2 1 3"): the face
// passes the null-edge test but is not a simple polygon.
bool RepeatsAtNonNeighbours(const MNFace& f) {
  const int k = Degree(f);
  // With three corners or fewer each pair is a pair of neighbours.
  if (k < 4) return false;
  // Starting b at a + 2 skips the next corner, and the pair (0, k - 1) is left out because the
  // closing edge joins it. For corners 1 2 1 3, a = 0 and b = 2 match. Repeats between neighbours
  // are left to CheckPolyNullEdges.
  for (int a = 0; a < k; ++a)
    for (int b = a + 2; b < k; ++b)
      if (f.vtx[a] == f.vtx[b] && !(a == 0 && b == k - 1)) return true;
  return false;
}

// Sorted check for large faces, same answer as above.
bool RepeatsAtNonNeighboursLarge(const MNFace& f) {
  const int k = Degree(f);
  std::vector<std::pair<int, int>> byVertex(static_cast<std::size_t>(k));
  for (int j = 0; j < k; ++j) byVertex[j] = {f.vtx[j], j};
  // Sorting by vertex and then by corner puts the corners of one vertex into one run, in rising
  // order, so the gap taken below is positive.
  std::sort(byVertex.begin(), byVertex.end());
  for (int i = 0; i + 1 < k;) {
    int e = i + 1;
    while (e < k && byVertex[e].first == byVertex[i].first) ++e;
    if (e - i >= 3) return true;  // three corners of a cycle of four or more: two are apart
    if (e - i == 2) {
      // Neighbours lie 1 apart, or k - 1 apart across the closing edge. With k = 40, corners 0 and
      // 39 pass, while corners 3 and 10 have a gap of 7 and make the face not simple.
      const int gap = byVertex[i + 1].second - byVertex[i].second;
      if (gap != 1 && gap != k - 1) return true;
    }
    i = e;
  }
  return false;
}

// Up to 32 corners the pairwise test needs at most 465 comparisons and no allocation; beyond that
// the sorted one grows more slowly.
bool IsNotSimple(const MNFace& f) { return Degree(f) > 32 ? RepeatsAtNonNeighboursLarge(f) : RepeatsAtNonNeighbours(f); }

// The topology analysis takes faces of three or more corners in range with
// no vertex twice.
bool AnalysisTakes(const MNFace& f, int numv) {
  // The order matters: once CornersInRange has passed, f.deg does not exceed the stored corners,
  // so the loop below may run to f.deg.
  if (f.deg < 3 || !CornersInRange(f, numv) || IsNotSimple(f)) return false;
  // Catches the neighbour repeats that IsNotSimple lets through, the closing edge included.
  for (int j = 0; j < f.deg; ++j)
    if (f.vtx[j] == f.vtx[(j + 1) % f.deg]) return false;
  return true;
}

// The isolated-vertex test and the repairs of positions, coincident edges and small faces run only
// on a mesh with this flag; without it those repairs are skipped and the findings are still
// reported.
bool FilledIn(const MNMesh& m) { return m.GetFlag(MN_MESH_FILLED_IN); }

// The smaller of the stated and the stored count, so an index below it can be read from the array:
// numv = 8 with 6 stored vertices gives 6.
int VertexRange(const MNMesh& m) { return std::max(0, std::min(m.numv, m.v.Count())); }
int FaceRange(const MNMesh& m) { return std::max(0, std::min(m.numf, m.f.Count())); }

// Mesh faces, channel -1000.
struct IllegalPolyMeshFaceTest {
  MNMesh* mesh;
  bool validateOnly;
  void operator()(int i, ValidationResultList& found, Tab<int>&) const {
    // Each call changes no face but its own, so the result for one face does not depend on the
    // order in which faces are tested.
    MNFace& f = mesh->f[i];
    if (Dead(f)) return;
    const bool invalid = !CornersInRange(f, mesh->numv);
    if (f.deg < 3 || IsNotSimple(f)) {
      // A face that is not simple is reported but kept: the host has no
      // repair for it, and dropping it would lose the surface.
      if (!validateOnly && f.deg < 3) f.SetFlag(MN_DEAD);
      found.Append(ValidationResult::OfFace(ET::FaceDegenerate, i));
    }
    // A face can fail both tests: two corners with one out of range give two results, and both
    // count in the total that CheckPolyFaces returns.
    if (invalid) {
      if (!validateOnly) f.SetFlag(MN_DEAD);
      found.Append(ValidationResult::OfFace(ET::FaceVertexIndexInvalid, i));
    }
  }
};

// Map faces of one channel; marks the faces whose fix would need map
// vertices the channel does not have (the channel is then killed).
struct IllegalPolyMapFaceTest {
  MNMesh* mesh;
  MNMap* map;
  int channel;
  bool validateOnly;
  void operator()(int i, ValidationResultList& found, Tab<int>& marks) const {
    // One index serves both arrays; CheckPolyFaces makes sure beforehand that the map stores at
    // least as many faces as are tested.
    if (Dead(mesh->f[i])) return;
    MNMapFace& mf = map->f[i];
    // A corner list shorter than the degree counts as invalid at once, which also keeps the loop
    // below from reading past its end.
    bool invalid = mf.tv.Count() < mf.deg;
    for (int j = 0; j < mf.deg && !invalid; ++j)
      invalid = static_cast<unsigned>(mf.tv[j]) >= static_cast<unsigned>(map->numv);
    bool kill = false;
    if (mf.deg < 3) {
      if (!validateOnly) {
        // The replacement is a triangle on map vertices 0, 1 and 2, so the channel needs at least
        // three of them.
        if (map->numv >= 3) {
          mf.SetAlloc(3);
          mf.deg = 3;
          for (int j = 0; j < 3; ++j) mf.tv[j] = j;
        } else {
          kill = true;
        }
      }
      found.Append(ValidationResult::OfFace(ET::FaceDegenerate, i, channel));
    }
    // The verdict dates from before the reset above, so a face with both faults is reported twice.
    // When it was reset, its degree is now 3 and this branch writes 0, 1, 2 again.
    if (invalid) {
      if (!validateOnly && !kill) {
        // Corner j gets map vertex j, valid only with as many map vertices as corners: a face of 5
        // corners in a channel of 4 map vertices condemns the channel instead.
        if (map->numv >= mf.deg) {
          // Room comes before the writes, since tv may hold fewer entries than the degree.
          mf.SetAlloc(mf.deg);
          for (int j = 0; j < mf.deg; ++j) mf.tv[j] = j;
        } else {
          kill = true;
        }
      }
      found.Append(ValidationResult::OfFace(ET::FaceVertexIndexInvalid, i, channel));
    }
    // Only a mark is left here; the caller frees the channel once the reduction is over, because
    // the tests of other faces still read this map.
    if (kill) marks.Append(i);
  }
};

void KillMap(MNMap& map) {
  map.ClearAndFree();
  // Both channel loops skip a map with this flag, so a killed channel is not examined again.
  map.SetFlag(MN_DEAD);
}

}  // namespace

void CheckPolyMapChannels(MNMesh& mesh, bool validateOnly, ValidationResultList& results) {
  if (mesh.numf <= 0) return;
  // Channels -2 and -1 are visited as well as 0 to MNum() - 1.
  for (int c = -2; c < mesh.MNum(); ++c) {
    MNMap* map = mesh.M(c);
    if (map == nullptr || map->GetFlag(MN_DEAD)) continue;
    const bool found = vettra_detail::CheckMapChannelHeader(c, map->HasFaces(), map->numf, map->HasVerts(),
                                                             map->numv, mesh.numf, results);
    // A finding in the header costs the whole channel in a repair; no single face is mended here.
    if (!validateOnly && found) KillMap(*map);
  }
}

void CheckPolyVertices(MNMesh& mesh, bool validateOnly, ValidationResultList& results) {
  MNMesh* m = &mesh;
  auto test = [m](int i, ValidationResultList& found, Tab<int>&) {
    const MNVert& v = m->v[i];
    if (!v.GetFlag(MN_DEAD) && !IsFinite(v.p)) found.Append(ValidationResult::OfVertex(ET::VertexPositionInvalid, i));
  };
  const auto reducer = Reduce(VertexRange(mesh), kGrain, test);
  AppendAll(results, reducer.found);
  // The repair waits for the end of the reduction and gets the whole list in one call. The
  // findings are already in results, so a failed repair only adds an Unknown entry after them.
  if (!validateOnly && FilledIn(mesh) && reducer.found.Count() > 0 &&
      !RepairPolyVertexPositions(mesh, reducer.found))
    results.Append(ValidationResult::OfMesh(ET::Unknown));
}

// Returns the number of results added, not of faces: one face may add several, and map channels
// count as well.
int CheckPolyFaces(MNMesh& mesh, bool validateOnly, ValidationResultList& results) {
  const int before = results.Count();
  const int numf = FaceRange(mesh);
  // Mesh faces go first: those a repair marks dead here are then skipped by the map face test.
  AppendAll(results, Reduce(numf, kGrain, IllegalPolyMeshFaceTest{&mesh, validateOnly}).found);
  if (numf > 0) {
    for (int c = -2; c < mesh.MNum(); ++c) {
      MNMap* map = mesh.M(c);
      if (map == nullptr || map->GetFlag(MN_DEAD) || !map->HasFaces() || !map->HasVerts()) continue;
      // Map faces are looked up by mesh face number, so a channel with another face count or a
      // shorter array cannot be tested this way.
      if (map->numf != mesh.numf || map->f.Count() < numf) continue;
      const auto reducer = Reduce(numf, kGrain, IllegalPolyMapFaceTest{&mesh, map, c, validateOnly});
      AppendAll(results, reducer.found);
      // One marked face is enough to drop the channel.
      if (!validateOnly && reducer.marks.Count() > 0) KillMap(*map);
    }
  }
  return results.Count() - before;
}

int CheckPolyNullEdges(MNMesh& mesh, ValidationResultList& results) {
  const MNMesh* m = &mesh;
  auto test = [m](int i, ValidationResultList& found, Tab<int>&) {
    const MNFace& f = m->f[i];
    if (Dead(f)) return;
    const int k = Degree(f);
    // With k = 0 the loop does not run, so the remainder is never taken by zero. Each null edge
    // adds its own result: corners 4 4 7 give one, 4 4 4 give three.
    for (int j = 0; j < k; ++j)
      if (f.vtx[j] == f.vtx[(j + 1) % k]) found.Append(ValidationResult::OfFace(ET::FaceEdgeIsNull, i));
  };
  const auto reducer = Reduce(FaceRange(mesh), kGrain, test);
  AppendAll(results, reducer.found);
  return reducer.found.Count();
}

void CheckPolyManifold(MNMesh& mesh, bool validateOnly, ValidationResultList& results) {
  // A live face the analysis cannot take (the face checks report it) stops
  // the analysis here too, in validation as in repair; the face is kept.
  for (int i = 0; i < FaceRange(mesh); ++i)
    if (!Dead(mesh.f[i]) && !AnalysisTakes(mesh.f[i], mesh.numv)) return;
  if (!validateOnly) {
    // Repeated directed edges: repeated faces go, flipped faces turn back and
    // the faces of crowded edges pair up before the analysis splits the rest;
    // the list tells what was found before.
    std::vector<std::vector<int>> lists(static_cast<std::size_t>(FaceRange(mesh)));
    // Lists keep the mesh's face numbers, with an empty list for a dead face, so the plan can be
    // applied to the mesh by index.
    for (int i = 0; i < FaceRange(mesh); ++i)
      if (!Dead(mesh.f[i])) lists[std::size_t(i)].assign(mesh.f[i].vtx.begin(), mesh.f[i].vtx.begin() + mesh.f[i].deg);
    const EdgeRepairPlan plan = PlanEdgeRepair(lists, mesh.numv);
    if (!plan.Empty()) {
      // The call in validation mode records the state before the plan changes the mesh; after
      // ApplyEdgeRepairPlan those defects could no longer be found.
      CheckPolyManifold(mesh, true, results);
      ApplyEdgeRepairPlan(mesh, plan);
    }
  }
  // Flat form of the live faces: faces[k] is the mesh face number, and its corners run from
  // offsets[k] up to offsets[k + 1]. A live triangle 0, a dead face 1 and a live quad 2 give faces
  // {0, 2} and offsets {0, 3, 7}. It is built after the plan so that it describes the changed
  // mesh.
  Tab<int> faces, corners, offsets;
  BitArray unused(mesh.numv);
  // Starts with every vertex set and clears those a live face uses; the rebuild needs to know
  // which ones no face refers to.
  unused.SetAll();
  for (int i = 0; i < FaceRange(mesh); ++i) {
    const MNFace& f = mesh.f[i];
    if (Dead(f)) continue;
    faces.Append(i);
    offsets.Append(corners.Count());
    for (int j = 0; j < Degree(f); ++j) {
      corners.Append(f.vtx[j]);
      if (static_cast<unsigned>(f.vtx[j]) < static_cast<unsigned>(mesh.numv)) unused.Clear(f.vtx[j]);
    }
  }
  // The closing entry gives the last face its end.
  offsets.Append(corners.Count());
  ManifoldAnalyzer analyzer(corners, offsets, mesh.numv);
  std::int64_t vertices = 0, edges = 0;
  if (validateOnly) {
    AppendAll(results, analyzer.Validate(vertices, edges));
    return;
  }
  const ValidationResultList found = analyzer.Repair(vertices, edges);
  const bool rebuilt = RebuildPolyMeshFromTopology(mesh, analyzer, faces, unused, vertices != 0 || edges != 0);
  AppendAll(results, found);
  if (!rebuilt) results.Append(ValidationResult::OfMesh(ET::Unknown));
}

void CheckPolyCoincidentEdges(MNMesh& mesh, float distance, bool validateOnly, ValidationResultList& results) {
  // Compares squared lengths to save the root. The test below is strict, so a distance of 0 finds
  // nothing, not even edges of length zero.
  const float t2 = distance * distance;
  const MNMesh* m = &mesh;
  auto test = [m, t2, validateOnly](int i, ValidationResultList& found, Tab<int>& welds) {
    const MNFace& f = m->f[i];
    if (Dead(f) || !Readable(*m, f)) return;
    const int k = f.deg;
    bool any = false;
    for (int j = 0; j < k; ++j) {
      const Point3 d = m->v[f.vtx[(j + 1) % k]].p - m->v[f.vtx[j]].p;
      if (d.LengthSquared() < t2) {
        // Edge j of the face runs from corner j to corner j + 1. An edge between two faces is met
        // from both, so its number may be marked twice.
        if (!validateOnly && j < f.edg.Count()) welds.Append(f.edg[j]);
        found.Append(ValidationResult::OfFace(ET::MeshEdgeCoincident, i));
        any = true;
      }
    }
    // One more result for the face as a whole: a quad with two short edges adds three results.
    if (any) found.Append(ValidationResult::OfFace(ET::FaceVerticesCoincident, i));
  };
  const auto reducer = Reduce(FaceRange(mesh), kGrain, test);
  // Whatever the weld reports comes before the findings in results, since they are appended last.
  if (!validateOnly && FilledIn(mesh) && reducer.marks.Count() > 0 && !WeldPolyEdges(mesh, reducer.marks, results))
    results.Append(ValidationResult::OfMesh(ET::Unknown));
  AppendAll(results, reducer.found);
}

void CheckPolyIsolatedVertices(MNMesh& mesh, bool validateOnly, ValidationResultList& results) {
  if (!FilledIn(mesh)) return;
  MNMesh* m = &mesh;
  auto test = [m, validateOnly](int i, ValidationResultList& found, Tab<int>&) {
    MNVert& v = m->v[i];
    if (v.GetFlag(MN_DEAD)) return;
    // A vertex beyond the end of the table counts as having no entries; it is isolated only if it
    // has neither edges nor faces.
    const bool noEdges = i >= m->vedg.Count() || m->vedg[i].Count() == 0;
    const bool noFaces = i >= m->vfac.Count() || m->vfac[i].Count() == 0;
    if (!noEdges || !noFaces) return;
    if (!validateOnly) v.SetFlag(MN_DEAD);
    found.Append(ValidationResult::OfMesh(ET::MeshVertexIsolated));
  };
  AppendAll(results, Reduce(VertexRange(mesh), kGrain, test).found);
}

bool IsPolyFacePlanar(const MNMesh& mesh, int face, float cosThreshold) {
  const MNFace& f = mesh.f[face];
  // A triangle is flat by nature. An unreadable face also passes, which keeps the code below from
  // reading positions out of range.
  if (f.deg <= 3 || !Readable(mesh, f)) return true;
  // A polygon of n corners is cut by n - 3 diagonals, stored as pairs of corners: one for a quad,
  // three for a hexagon. A short list only shortens the test.
  const int numDiagonals = std::min(f.deg - 3, f.diag.Count() / 2);
  auto at = [&](int corner) { return mesh.v[f.vtx[corner]].p; };
  for (int d = 0; d < numDiagonals; ++d) {
    const int a = f.diag[2 * d], b = f.diag[2 * d + 1];
    if (a < 0 || a >= f.deg || b < 0 || b >= f.deg) continue;
    // Swapping the ends asks for the third corner of the triangle on the other side of the
    // diagonal; a negative answer skips this diagonal.
    const int p = f.FindTriPoint(a, b);
    const int q = f.FindTriPoint(b, a);
    if (p < 0 || q < 0) continue;
    const Point3 A = at(a), B = at(b), P = at(p), Q = at(q);
    // The two products are ordered so that both normals point the same way when the face is flat:
    // in a unit square in the xy plane both are (0, 0, 1) and their dot product is 1.
    const Point3 nA = Normalize((P - A) ^ (B - P));
    const Point3 nB = Normalize((Q - B) ^ (A - Q));
    // A larger fold gives a smaller cosine: at a limit of 5 degrees the threshold is about 0.9962,
    // and a fold of 10 degrees gives 0.9848 and fails.
    if (cosThreshold > nA % nB) return false;
  }
  return true;
}

void CheckPolyNonPlanarFaces(MNMesh& mesh, float angle, ValidationResultList& results) {
  // The angle is in radians; its cosine is taken once, here, for all faces.
  const float c = std::cos(angle);
  const MNMesh* m = &mesh;
  auto test = [m, c](int i, ValidationResultList& found, Tab<int>&) {
    if (!Dead(m->f[i]) && !IsPolyFacePlanar(*m, i, c)) found.Append(ValidationResult::OfFace(ET::FaceNonPlanar, i));
  };
  AppendAll(results, Reduce(FaceRange(mesh), kGeometryGrain, test).found);
}

void CheckPolySpecifiedNormals(MNMesh& mesh, bool validateOnly, ValidationResultList& results) {
  MNNormalSpec* ns = mesh.GetSpecifiedNormals();
  if (ns == nullptr || ns->GetNumFaces() <= 0) return;
  const int m = ns->GetNumFaces();
  // With fewer normal faces than mesh faces, some faces have no entry, so a repair drops all
  // specified normals and nothing else is tested.
  if (m < mesh.numf) {
    if (!validateOnly) ns->ClearAndFree();
    results.Append(ValidationResult::OfMesh(ET::NormalFacesUnderAllocated));
    return;
  }
  const int numNormals = ns->GetNumNormals();
  const MNMesh* mp = &mesh;
  // Corners 0..2 specified with a normal index outside the normals.
  auto badCorner = [numNormals](const MNNormalFace& nf, int j) {
    // The length tests stand before the reads of specified[j] and normalID[j], so short arrays are
    // not read past their end.
    return nf.normalID.Count() > 0 && j < nf.deg && j < nf.specified.GetSize() && j < nf.normalID.Count() &&
           nf.specified[j] && static_cast<unsigned>(nf.normalID[j]) >= static_cast<unsigned>(numNormals);
  };
  // Normal faces beyond the mesh's faces have no dead flag; they are examined.
  auto faceTest = [mp, ns, badCorner](int i, ValidationResultList& found, Tab<int>&) {
    if (i < FaceRange(*mp) && Dead(mp->f[i])) return;
    const MNNormalFace& nf = ns->faces[i];
    for (int j = 0; j < 3; ++j)
      if (badCorner(nf, j)) {
        // One result per face, however many of its corners are bad.
        found.Append(ValidationResult::OfFace(ET::NormalFaceIndexInvalid, i));
        return;
      }
  };
  const auto faces = Reduce(m, kGrain, faceTest);
  AppendAll(results, faces.found);
  if (!validateOnly)
    for (const ValidationResult& r : faces.found) {
      MNNormalFace& nf = ns->faces[r.faceIndex[0]];
      // Clears the specified bit and leaves the index as it is; without the bit the corner no
      // longer counts as bad.
      for (int j = 0; j < 3; ++j)
        if (badCorner(nf, j)) nf.specified.Clear(j);
    }
  vettra_detail::CheckNormalValues(ns->normals, validateOnly, results);
}

void CheckPolySmallFaces(MNMesh& mesh, float area, bool validateOnly, ValidationResultList& results,
                         float minEdge) {
  const MNMesh* m = &mesh;
  auto test = [m, area](int i, ValidationResultList& found, Tab<int>&) {
    const MNFace& f = m->f[i];
    if (Dead(f) || !Readable(*m, f)) return;
    // The length of this normal is taken as twice the area: a 1 by 2 rectangle gives 4 and so an
    // area of 2.
    const float a = 0.5f * Length(m->GetFaceNormal(i));
    // An area equal to the limit counts as small, so a limit of 0 still finds faces without area.
    if (area >= a) found.Append(ValidationResult::OfFace(ET::FaceSmall, i));
  };
  const auto reducer = Reduce(FaceRange(mesh), kGeometryGrain, test);
  AppendAll(results, reducer.found);
  if (!validateOnly && FilledIn(mesh) && reducer.found.Count() > 0)
    CollapseSmallPolyFaces(mesh, reducer.found, area, minEdge * minEdge, results);
}

bool ValidationOptions::ValidatePolyMesh(MNMesh& mesh, ValidationResultList& results) const {
  results.ZeroCount();
  CheckPolyMapChannels(mesh, true, results);
  CheckPolyVertices(mesh, true, results);
  // Map face findings are part of this count, so a bad map face also holds back the manifold test
  // below.
  const int badFaces = CheckPolyFaces(mesh, true, results);
  const int nullEdges = CheckPolyNullEdges(mesh, results);
  if (checkIfManifold && badFaces == 0 && nullEdges == 0) CheckPolyManifold(mesh, true, results);
  if (checkCoincidentFaceVertices)
    CheckPolyCoincidentEdges(mesh, static_cast<float>(coincidentOverlapThreshold), true, results);
  if (checkIsolatedVertices) CheckPolyIsolatedVertices(mesh, true, results);
  // The option is in degrees and the check takes radians: 5 becomes about 0.0873.
  if (checkNonPlanarFaces)
    CheckPolyNonPlanarFaces(mesh, static_cast<float>(nonPlanarThreshold) * 0.017453292f, results);
  if (checkSelfIntersections) RunTimedSelfIntersectionSearch(mesh, *this, results);
  CheckPolySpecifiedNormals(mesh, true, results);
  if (checkSmallFaces) CheckPolySmallFaces(mesh, static_cast<float>(smallFaceAreaThreshold), true, results);
  // The answer lies in results; the return value does not tell whether anything was found.
  return true;
}
