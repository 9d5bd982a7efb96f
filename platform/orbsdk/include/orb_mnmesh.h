// MNMesh: the host's polygon mesh. Vertices, edges and faces carry flag
// words (MN_DEAD marks a removed element until CollapseDeadStructs). Edges
// and the per-vertex edge and face lists exist while MN_MESH_FILLED_IN is
// set (FillInMesh). Map channels -2..MNum()-1 through M(); optional
// specified normals. Faces keep deg - 3 triangulation diagonals as corner
// pairs. Element indices handed to the operations are checked: a bad index
// raises OrbSDK::Util::TabOutOfRangeException or makes the operation
// answer false, never corrupts the mesh.
// Cost: FillInMesh, OrderVerts, CollapseDeadStructs are O(size); WeldEdge
// and RemoveVertex are local. Thread safety: concurrent readers only;
// distinct elements may be written concurrently through V/E/F.
#pragma once

#include <optional>

#include "orb_bitarray.h"
#include "orb_export.h"
#include "orb_io.h"
#include "orb_math.h"
#include "orb_tab.h"

// Element flags.
enum : DWORD { MN_SEL = 1, MN_DEAD = 2, MN_TARG = 4, MN_USER = 0x100 };
// Mesh flags.
enum : DWORD {
  MN_MESH_NONTRI = 1,         // faces may have more than three corners
  MN_MESH_FILLED_IN = 2,      // edges and per-vertex lists are built
  MN_MESH_VERTS_ORDERED = 16  // per-vertex lists are in fan order
};

// Small lists of indices (face corners, per-vertex lists).
using IntList = SmallTab<int, 4>;

class ORBSDK_API MNVert {
 public:
  DWORD flags = 0;
  Point3 p;
  bool GetFlag(DWORD f) const { return (flags & f) != 0; }
  void SetFlag(DWORD f, bool on = true) { flags = on ? (flags | f) : (flags & ~f); }
  void ClearFlag(DWORD f) { flags &= ~f; }
};

class ORBSDK_API MNEdge {
 public:
  DWORD flags = 0;
  int v1 = -1, v2 = -1;  // v1 -> v2 follows the winding of f1
  int f1 = -1, f2 = -1;  // f2 is -1 on a boundary
  bool GetFlag(DWORD f) const { return (flags & f) != 0; }
  void SetFlag(DWORD f, bool on = true) { flags = on ? (flags | f) : (flags & ~f); }
  void ClearFlag(DWORD f) { flags &= ~f; }
  int OtherVert(int v) const { return v == v1 ? v2 : v1; }
  int OtherFace(int f) const { return f == f1 ? f2 : f1; }
};

class ORBSDK_API MNFace {
 public:
  DWORD flags = 0;
  int deg = 0;
  IntList vtx;   // corner vertices, at least deg entries
  IntList edg;   // corner edges (corner j -> j+1) while filled in
  IntList diag;  // 2 * (deg - 3) corner indices
  DWORD smGroup = 0;
  MtlID material = 0;

  bool GetFlag(DWORD f) const { return (flags & f) != 0; }
  void SetFlag(DWORD f, bool on = true) { flags = on ? (flags | f) : (flags & ~f); }
  void ClearFlag(DWORD f) { flags &= ~f; }
  void Init();
  // Room for n corners.
  void SetAlloc(int n);
  void SetDeg(int d);
  // Makes this face a polygon of the given corners (fan diagonals).
  void MakePoly(int fdeg, const int* vv, const bool* vis = nullptr, const bool* sel = nullptr);
  // Corner of vertex v, or -1.
  int VertIndex(int v) const;
  int EdgeIndex(int e) const;
  MtlID GetMatID() const { return material; }
  void SetMatID(MtlID m) { material = m; }
  // Corner triples (3 * (deg - 2) corner indices) from the diagonals.
  void GetTriangles(Tab<int>& tri) const;
  // The third corner of the triangle in which corner a is followed by
  // corner b, or -1.
  int FindTriPoint(int a, int b) const;
  // Sets fan diagonals from corner 0.
  void SetFanDiagonals();
};

class ORBSDK_API MNMapFace {
 public:
  int deg = 0;
  IntList tv;
  void SetAlloc(int n);
  void SetSize(int d) { SetAlloc(d); deg = d; }
  void MakePoly(int fdeg, const int* tt);
};

// A map channel: the face array is parallel to the mesh faces. An array
// that is "missing" has Count() 0 while its count says otherwise.
class ORBSDK_API MNMap {
 public:
  DWORD flags = 0;
  int numv = 0, numf = 0;
  Tab<UVVert> v;
  Tab<MNMapFace> f;

  bool GetFlag(DWORD fl) const { return (flags & fl) != 0; }
  void SetFlag(DWORD fl, bool on = true) { flags = on ? (flags | fl) : (flags & ~fl); }
  void ClearFlag(DWORD fl) { flags &= ~fl; }
  int VNum() const { return numv; }
  int FNum() const { return numf; }
  UVVert& V(int i) { return v[i]; }
  MNMapFace* F(int i) { return f.Addr(i); }
  bool HasFaces() const { return f.Count() > 0; }
  bool HasVerts() const { return v.Count() > 0; }
  void setNumVerts(int n);
  void setNumFaces(int n);
  void ClearAndFree();
};

class ORBSDK_API MNNormalFace {
 public:
  int deg = 0;
  IntList normalID;  // may be missing (Count() 0)
  BitArray specified;
  int GetDegree() const { return deg; }
  void SetDegree(int d);
  int GetNormalID(int corner) const { return corner < normalID.Count() ? normalID[corner] : -1; }
  void SetNormalID(int corner, int id);
  bool GetSpecified(int corner) const { return corner < specified.GetSize() && specified[corner]; }
  void SetSpecified(int corner, bool value = true);
};

enum : DWORD { MNNORMAL_NORMALS_BUILT = 1, MNNORMAL_NORMALS_COMPUTED = 2 };

class ORBSDK_API MNNormalSpec {
 public:
  DWORD flags = 0;
  Tab<MNNormalFace> faces;
  Tab<Point3> normals;

  int GetNumFaces() const { return faces.Count(); }
  int GetNumNormals() const { return normals.Count(); }
  void SetNumFaces(int n) { faces.SetCount(n); }
  void SetNumNormals(int n) { normals.SetCount(n); }
  MNNormalFace& Face(int i) { return faces[i]; }
  Point3& Normal(int i) { return normals[i]; }
  bool GetFlag(DWORD f) const { return (flags & f) != 0; }
  void SetFlag(DWORD f, bool on = true) { flags = on ? (flags | f) : (flags & ~f); }
  void ClearFlag(DWORD f) { flags &= ~f; }
  void ClearAndFree();
  // Repairs out-of-range ids and gives every unspecified corner of the
  // first faces of the owning mesh the unit normal of its face.
  void CheckNormals();
  class MNMesh* owner = nullptr;
};

class ORBSDK_API MNMesh {
 public:
  int numv = 0, nume = 0, numf = 0, numm = 0;
  Tab<MNVert> v;
  Tab<MNEdge> e;
  Tab<MNFace> f;
  Tab<IntList> vedg;  // per vertex edges, while filled in
  Tab<IntList> vfac;  // per vertex faces, while filled in
  DWORD flags = 0;
  int selLevel = 0;  // sub-object selection level, 0 = object

  MNMesh() { Init(); }
  MNMesh(const MNMesh& o);
  MNMesh(MNMesh&& o) noexcept;
  MNMesh& operator=(const MNMesh& o);
  MNMesh& operator=(MNMesh&& o) noexcept;
  // Appends another mesh (vertices, faces, channels, normals).
  MNMesh& operator+=(const MNMesh& o);

  void Init();
  void Clear();
  void ClearAndFree() { Clear(); }

  int VNum() const { return numv; }
  int ENum() const { return nume; }
  int FNum() const { return numf; }
  int MNum() const { return numm; }
  MNVert* V(int i) { return v.Addr(i); }
  const MNVert* V(int i) const { return v.Addr(i); }
  MNEdge* E(int i) { return e.Addr(i); }
  const MNEdge* E(int i) const { return e.Addr(i); }
  MNFace* F(int i) { return f.Addr(i); }
  const MNFace* F(int i) const { return f.Addr(i); }
  Point3& P(int i) { return v[i].p; }
  const Point3& P(int i) const { return v[i].p; }
  bool GetFlag(DWORD fl) const { return (flags & fl) != 0; }
  void SetFlag(DWORD fl, bool on = true) { flags = on ? (flags | fl) : (flags & ~fl); }
  void ClearFlag(DWORD fl) { flags &= ~fl; }

  void setNumVerts(int n);
  void setNumFaces(int n);
  void setNumEdges(int n);
  int NewVert(const Point3& p);
  int NewFace(int deg, const int* vv);
  void freeEdges();
  void freeVEdge() { vedg.ZeroCount(); }
  void freeVFace() { vfac.ZeroCount(); }
  void VEdgeAlloc();
  void VFaceAlloc();

  // Map channels: -2 and -1 are the hidden channels.
  void SetMapNum(int n);
  void InitMap(int mp);
  MNMap* M(int mp);
  const MNMap* M(int mp) const;
  void ClearMap(int mp);

  MNNormalSpec* GetSpecifiedNormals();
  const MNNormalSpec* GetSpecifiedNormals() const;
  // Creates empty specified normals when absent.
  MNNormalSpec* SpecifyNormals();
  void ClearSpecifiedNormals();

  // Face normal by Newell's sum: its length is twice the face's area
  // unless normalised.
  Point3 GetFaceNormal(int face, bool normalize = false) const;
  Box3 BBox() const;

  // Builds edges and per-vertex lists from the live faces.
  void FillInMesh();
  // Drops edges and per-vertex lists.
  void InvalidateTopoCache(bool clearCacheFlags = true);
  void InvalidateGeomCache() {}
  // Fills in the topology when needed; faces are kept as they are.
  void MakePolyMesh(int maxdeg = 0, bool elimCollinear = true);
  // Orders per-vertex lists in fan order (fills in first when needed).
  void OrderVerts();
  // Removes dead vertices, edges and faces and renumbers the rest.
  void CollapseDeadStructs();
  // Removes faces' corners that repeat the next corner; faces left with
  // fewer than three corners die.
  void EliminateNullEdges();
  // Flattens faces whose triangles bend more than the cosine threshold.
  void MakePlanar(float planarThresh, bool useSel = false);
  // Merges the edge's second vertex into its first; false when refused.
  bool WeldEdge(int edge);
  // Removes a vertex: its corners leave their faces, faces with fewer than
  // three corners die.
  bool RemoveVertex(int vertex);
  // Copies the faces flagged fl (and their vertices) into nmesh;
  // with delDetached they are removed from this mesh.
  void DetachElementToObject(MNMesh& nmesh, DWORD fl, bool delDetached);
  // Smoothing groups: faces joined through edges below the angle (radians)
  // share a group.
  void AutoSmooth(float angle, bool useSel, bool preventIndirectSmoothing);
  // Recomputes a face's diagonals by ear clipping.
  void RetriangulateFace(int face);

  IOResult Save(ISave* isave) const;
  IOResult Load(ILoad* iload);

 private:
  friend class MNMeshOps;
  MNMap _hidden[2];
  Tab<MNMap> _maps;
  std::optional<MNNormalSpec> _normals;
};
