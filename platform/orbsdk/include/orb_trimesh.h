// Mesh: the host's triangle mesh. Faces of three vertex indices with a
// flag word (FACE_MARKED_FOR_DELETION = 32), map channels -2..getNumMaps()-1,
// optional specified normals. Cost: DeleteFlaggedFaces and DeleteVertSet
// are O(size). Thread safety: concurrent readers only.
#pragma once

#include <optional>

#include "orb_bitarray.h"
#include "orb_export.h"
#include "orb_io.h"
#include "orb_math.h"
#include "orb_tab.h"

enum : DWORD { FACE_MARKED_FOR_DELETION = 32 };
enum : DWORD { MESHMAP_USED = 1 };

class ORBSDK_API Face {
 public:
  DWORD v[3] = {0, 0, 0};
  DWORD smGroup = 0;
  DWORD flags = 0;
  MtlID mat = 0;
  void setVerts(int a, int b, int c) { v[0] = DWORD(a); v[1] = DWORD(b); v[2] = DWORD(c); }
  DWORD getVert(int i) const { return v[i]; }
  MtlID getMatID() const { return mat; }
  void setMatID(MtlID m) { mat = m; }
  void setSmGroup(DWORD s) { smGroup = s; }
};

class ORBSDK_API TVFace {
 public:
  DWORD t[3] = {0, 0, 0};
  void setTVerts(int a, int b, int c) { t[0] = DWORD(a); t[1] = DWORD(b); t[2] = DWORD(c); }
};

// A map channel; arrays may be "missing" (Count() 0) while counts say more.
class ORBSDK_API MeshMap {
 public:
  DWORD flags = 0;
  int vnum = 0, fnum = 0;
  Tab<UVVert> tv;
  Tab<TVFace> tf;
  bool IsUsed() const { return (flags & MESHMAP_USED) != 0; }
  int getNumVerts() const { return vnum; }
  int getNumFaces() const { return fnum; }
  void setNumVerts(int n);
  void setNumFaces(int n);
  void Clear();
};

class ORBSDK_API MeshNormalFace {
 public:
  int normalID[3] = {-1, -1, -1};
  BYTE flags = 0;  // bits 0..2: corner specified
  int GetNormalID(int corner) const { return normalID[corner % 3]; }
  void SetNormalID(int corner, int id) { normalID[corner % 3] = id; }
  bool GetSpecified(int corner) const { return (flags >> (corner % 3)) & 1; }
  void SetSpecified(int corner, bool value = true);
};

class Mesh;
class ORBSDK_API MeshNormalSpec {
 public:
  DWORD flags = 0;
  Tab<MeshNormalFace> faces;
  Tab<Point3> normals;
  Mesh* owner = nullptr;

  int GetNumFaces() const { return faces.Count(); }
  int GetNumNormals() const { return normals.Count(); }
  void SetNumFaces(int n) { faces.SetCount(n); }
  void SetNumNormals(int n) { normals.SetCount(n); }
  MeshNormalFace& Face(int i) { return faces[i]; }
  Point3& Normal(int i) { return normals[i]; }
  void SetParent(Mesh* m) { owner = m; }
  void ClearAndFree();
  // Repairs out-of-range ids; unspecified corners get their face's normal.
  void CheckNormals();
};

class ORBSDK_API Mesh {
 public:
  int numVerts = 0, numFaces = 0;
  Tab<Point3> verts;
  Tab<Face> faces;
  BitArray vertSel, faceSel;
  DWORD selLevel = 0;  // sub-object selection level, 0 = object

  Mesh() = default;
  Mesh(const Mesh& o);
  Mesh& operator=(const Mesh& o);

  int getNumVerts() const { return numVerts; }
  int getNumFaces() const { return numFaces; }
  // keep: keep the existing items; keepSel: keep the selection in step.
  bool setNumVerts(int n, bool keep = false, bool keepSel = false);
  bool setNumFaces(int n, bool keep = false, bool keepSel = false);
  Point3& getVert(int i) { return verts[i]; }
  void setVert(int i, const Point3& p) { verts[i] = p; }

  int getNumMaps() const { return _maps.Count(); }
  void setNumMaps(int n, bool keep = true);
  bool mapSupport(int mp) const;
  void setMapSupport(int mp, bool support = true);
  MeshMap& Map(int mp);
  const MeshMap& Map(int mp) const;

  MeshNormalSpec* GetSpecifiedNormals();
  const MeshNormalSpec* GetSpecifiedNormals() const;
  MeshNormalSpec* SpecifyNormals();
  void ClearSpecifiedNormals();

  // Not normalised: the length is twice the face's area.
  Point3 FaceNormal(int face, bool normalize = false) const;
  Box3 getBoundingBox() const;
  // Deletes exactly the faces flagged FACE_MARKED_FOR_DELETION.
  void DeleteFlaggedFaces();
  // Deletes the marked vertices (and the faces that use them) and
  // renumbers the rest.
  void DeleteVertSet(const BitArray& set);
  void InvalidateGeomCache() {}
  void InvalidateTopologyCache() {}

  IOResult Save(ISave* isave) const;
  IOResult Load(ILoad* iload);

 private:
  void remove_faces(const std::vector<char>& drop);
  MeshMap _hidden[2];
  Tab<MeshMap> _maps;
  std::optional<MeshNormalSpec> _normals;
};
