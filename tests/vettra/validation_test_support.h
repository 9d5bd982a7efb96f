// Small meshes and list helpers of the check-engine tests.
#pragma once

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <string>
#include <utility>
#include <vector>

#include "orbsdk.h"
#include "orb_obj.h"
#include "validation_model.h"

namespace validationtest {

// Plain triples, so that mixed int and float literals need no casts.
struct Pt {
  float x, y, z;
  operator Point3() const { return Point3(x, y, z); }
};
using Points = std::vector<Pt>;
using Faces = std::vector<std::vector<int>>;
using ET = MeshValidationResults;

// Polygon mesh with fan diagonals and its topology filled in. Faces with a
// corner outside the vertices are stored as given; the topology is then
// built from the good faces only (the host's FillInMesh needs valid ones).
inline MNMesh MakePoly(const Points& pts, const Faces& faces) {
  MNMesh m;
  m.setNumVerts(static_cast<int>(pts.size()));
  for (int i = 0; i < m.numv; ++i) m.v[i].p = pts[static_cast<std::size_t>(i)];
  bool allValid = true;
  for (const auto& f : faces) {
    m.NewFace(static_cast<int>(f.size()), f.data());
    for (int v : f) allValid = allValid && v >= 0 && v < m.numv;
    allValid = allValid && f.size() >= 3;
  }
  if (allValid) m.FillInMesh();
  return m;
}

inline Mesh MakeTri(const Points& pts, const Faces& faces) {
  Mesh m;
  m.setNumVerts(static_cast<int>(pts.size()));
  for (int i = 0; i < m.numVerts; ++i) m.verts[i] = pts[static_cast<std::size_t>(i)];
  m.setNumFaces(static_cast<int>(faces.size()));
  for (int i = 0; i < m.numFaces; ++i) {
    const auto& f = faces[static_cast<std::size_t>(i)];
    m.faces[i].setVerts(f[0], f[1], f[2]);
  }
  return m;
}

inline std::string DataPath(const char* name) { return std::string(TEST_DATA_DIR) + "/" + name; }

inline MNMesh LoadPoly(const char* name) {
  MNMesh m;
  std::string error;
  EXPECT_TRUE(OrbSDK::ObjIO::ReadObj(DataPath(name), m, &error)) << error;
  return m;
}

inline Mesh LoadTri(const char* name) {
  Mesh m;
  std::string error;
  EXPECT_TRUE(OrbSDK::ObjIO::ReadObj(DataPath(name), m, &error)) << error;
  return m;
}

// The mesh and a copy of it moved by `shift`, copy faces after the originals.
inline Mesh WithShiftedCopy(const Mesh& m, const Point3& shift) {
  Mesh out;
  const int nv = m.numVerts, nf = m.numFaces;
  out.setNumVerts(2 * nv);
  for (int i = 0; i < nv; ++i) {
    out.verts[i] = m.verts[i];
    out.verts[nv + i] = m.verts[i] + shift;
  }
  out.setNumFaces(2 * nf);
  for (int i = 0; i < nf; ++i) {
    const Face& f = m.faces[i];
    out.faces[i].setVerts(int(f.v[0]), int(f.v[1]), int(f.v[2]));
    out.faces[nf + i].setVerts(int(f.v[0]) + nv, int(f.v[1]) + nv, int(f.v[2]) + nv);
  }
  return out;
}

// The bunny and the bunny with a copy moved by a fifth of its width along
// x (copy faces after the originals); loaded once per process.
inline const Mesh& Bunny() {
  static const Mesh bunny = LoadTri("bunny.obj");
  return bunny;
}
inline const Mesh& BunnyWithShiftedCopy() {
  static const Mesh both = [] {
    const Box3 box = Bunny().getBoundingBox();
    return WithShiftedCopy(Bunny(), Point3((box.pmax.x - box.pmin.x) * 0.2f, 0.0f, 0.0f));
  }();
  return both;
}

inline std::vector<int> Types(const ValidationResultList& list) {
  std::vector<int> out;
  for (const auto& r : list) out.push_back(r.errorType);
  return out;
}

inline int CountOf(const ValidationResultList& list, ET::ErrorType type) {
  int n = 0;
  for (const auto& r : list) n += r.errorType == type ? 1 : 0;
  return n;
}

inline std::vector<ValidationResult> AsVector(const ValidationResultList& list) {
  return std::vector<ValidationResult>(list.begin(), list.end());
}

inline ValidationOptions EverySwitch() {
  ValidationOptions o;
  o.checkIsolatedVertices = o.checkCoincidentFaceVertices = o.checkIfManifold = true;
  o.checkSelfIntersections = o.checkSmallFaces = o.checkNonPlanarFaces = true;
  return o;
}

// Runs f with at most `threads` tbb workers.
template <typename F>
auto WithThreads(int threads, F&& f) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  return f();
}

}  // namespace validationtest
