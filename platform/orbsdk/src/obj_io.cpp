// OBJ reading and writing of the host mesh classes.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "orb_obj.h"

namespace OrbSDK::ObjIO {

namespace {

// Zero-based positions in the lists parse has read so far. A t of -1 means the corner names no uv,
// and one such corner makes parse drop the uv map of the mesh.
struct Corner {
  int v = -1, t = -1;
};

// Returns false so that a caller can report and leave in one statement. A null error pointer just
// drops the text.
bool fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

// Resolves a 1-based or negative OBJ index against count; -1 when invalid.
// The magnitude is taken unsigned: strtol saturates to LONG_MIN, which has
// no negation.
int resolve(long index, std::size_t count) {
  const unsigned long magnitude = index < 0 ? 0UL - static_cast<unsigned long>(index) : static_cast<unsigned long>(index);
  // With count 8, index 3 gives 2, -1 gives 7 and -8 gives 0, while 0, 9 and -9 give -1.
  if (index == 0 || magnitude > count) return -1;
  return static_cast<int>(index > 0 ? magnitude - 1 : count - magnitude);
}

// Collects the records in local lists, builds a local mesh from them and moves it to out at the
// very end, so a failed read leaves out as it was. Records other than v, vt and f are ignored.
bool parse(std::istream& in, MNMesh& out, std::string* error) {
  std::vector<Point3> positions;
  std::vector<Point3> uvs;
  std::vector<std::vector<Corner>> faces;
  bool has_uv = true;
  std::string line;
  long line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    // A UTF-8 byte order mark is no part of the first line.
    if (line_no == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    std::istringstream ls(line);
    std::string tag;
    if (!(ls >> tag)) continue;
    if (tag == "v" || tag == "vt") {
      double c[3] = {0, 0, 0};
      int n = 0;
      while (n < 3 && (ls >> c[n])) ++n;
      // A v record needs three numbers and a vt record two; the third uv coordinate is 0 when
      // absent. Further numbers on the line are ignored.
      if (n < (tag == "v" ? 3 : 2))
        return fail(error, "line " + std::to_string(line_no) + ": bad " + tag + " record");
      if (tag == "v") positions.emplace_back(c[0], c[1], c[2]);
      else uvs.emplace_back(c[0], c[1], c[2]);
    } else if (tag == "f") {
      std::vector<Corner> face;
      std::string token;
      while (ls >> token) {
        Corner corner;
        char* end = nullptr;
        const long vi = std::strtol(token.c_str(), &end, 10);
        if (end == token.c_str()) return fail(error, "line " + std::to_string(line_no) + ": bad face corner");
        // The count is the one reached at this line, so a face can refer only to vertices above
        // it, and -1 means the latest one read.
        corner.v = resolve(vi, positions.size());
        if (corner.v < 0) return fail(error, "line " + std::to_string(line_no) + ": vertex index out of range");
        // "5/2/3" takes uv 2, while "5//3" and "5/" leave t at -1. The part after a second slash
        // is not read. Text that is no number, as in "5/x", parses as 0 and is refused by resolve.
        if (*end == '/' && end[1] != '/' && end[1] != '\0') {
          const long ti = std::strtol(end + 1, nullptr, 10);
          corner.t = resolve(ti, uvs.size());
          if (corner.t < 0) return fail(error, "line " + std::to_string(line_no) + ": uv index out of range");
        }
        face.push_back(corner);
      }
      if (face.size() < 3) return fail(error, "line " + std::to_string(line_no) + ": face with fewer than 3 corners");
      for (const Corner& c : face) has_uv = has_uv && c.t >= 0;
      faces.push_back(std::move(face));
    }
  }
  MNMesh m;
  m.setNumVerts(static_cast<int>(positions.size()));
  for (std::size_t i = 0; i < positions.size(); ++i) m.v[int(i)].p = positions[i];
  m.setNumFaces(static_cast<int>(faces.size()));
  std::vector<int> vv;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    vv.clear();
    for (const Corner& c : faces[i]) vv.push_back(c.v);
    m.f[int(i)].MakePoly(static_cast<int>(vv.size()), vv.data());
    // One polygon with more than three corners is enough to mark the whole mesh as not purely
    // triangles.
    if (vv.size() > 3) m.SetFlag(MN_MESH_NONTRI);
  }
  for (int i = 0; i < m.numf; ++i) m.RetriangulateFace(i);
  // has_uv starts true and is cleared by a corner without a uv, so it would still be true for a
  // file without faces; hence the tests for empty lists. The uvs go to map 1, and map 0 is marked
  // dead.
  if (has_uv && !uvs.empty() && !faces.empty()) {
    m.SetMapNum(2);
    m.M(0)->SetFlag(MN_DEAD);
    MNMap* map = m.M(1);
    map->ClearFlag(MN_DEAD);
    map->setNumVerts(static_cast<int>(uvs.size()));
    for (std::size_t i = 0; i < uvs.size(); ++i) map->v[int(i)] = uvs[i];
    // Map face i describes mesh face i, so both lists need the same length and order. Only the
    // corner indices differ: these point into uvs, not positions.
    map->setNumFaces(m.numf);
    for (std::size_t i = 0; i < faces.size(); ++i) {
      vv.clear();
      for (const Corner& c : faces[i]) vv.push_back(c.t);
      map->f[int(i)].MakePoly(static_cast<int>(vv.size()), vv.data());
    }
  }
  m.FillInMesh();
  out = std::move(m);
  return true;
}

// Dead vertices are left out, so the file numbers its vertices anew. vmap turns a mesh index into
// the 1-based file number: with vertex 1 of three dead it holds 1, -1, 2.
bool write(std::ostream& out, const MNMesh& m) {
  // Nine significant digits are enough to read a 32-bit float back unchanged.
  out.precision(9);
  std::vector<int> vmap(static_cast<std::size_t>(m.numv), -1);
  int nv = 0;
  for (int i = 0; i < m.numv; ++i) {
    if (m.v[i].GetFlag(MN_DEAD)) continue;
    vmap[i] = ++nv;
    const Point3& p = m.v[i].p;
    out << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
  }
  const MNMap* uv = m.numm > 1 ? m.M(1) : nullptr;
  const bool with_uv = uv != nullptr && !uv->GetFlag(MN_DEAD) && uv->f.Count() >= m.numf && uv->HasVerts();
  // The uvs are written without gaps, so their file number is simply the index plus 1 and they
  // need no table like vmap.
  if (with_uv)
    for (int i = 0; i < uv->v.Count(); ++i) out << "vt " << uv->v[i].x << ' ' << uv->v[i].y << '\n';
  for (int i = 0; i < m.numf; ++i) {
    const MNFace& fc = m.f[i];
    if (fc.GetFlag(MN_DEAD) || fc.deg < 3) continue;
    bool ok = true;
    // The range tests come before the lookup in vmap. One corner that is out of range or dead
    // drops the whole face.
    for (int j = 0; j < fc.deg; ++j) ok = ok && fc.vtx[j] >= 0 && fc.vtx[j] < m.numv && vmap[fc.vtx[j]] > 0;
    if (!ok) continue;
    out << 'f';
    const MNMapFace* mf = with_uv ? &uv->f[i] : nullptr;
    for (int j = 0; j < fc.deg; ++j) {
      out << ' ' << vmap[fc.vtx[j]];
      // A corner without a usable uv is written as a bare vertex number. Reading such a file back
      // gives a mesh without uvs, as parse wants them on each corner.
      if (mf != nullptr && mf->deg == fc.deg && mf->tv[j] >= 0 && mf->tv[j] < uv->v.Count()) out << '/' << mf->tv[j] + 1;
    }
    out << '\n';
  }
  return static_cast<bool>(out);
}

}  // namespace

bool ReadObjText(const std::string& text, MNMesh& mesh, std::string* error) {
  std::istringstream in(text);
  return parse(in, mesh, error);
}

bool ReadObj(const std::string& path, MNMesh& mesh, std::string* error) {
  std::ifstream in(path);
  if (!in) return fail(error, "cannot open " + path);
  return parse(in, mesh, error);
}

bool WriteObj(const std::string& path, const MNMesh& mesh) {
  std::ofstream out(path);
  return out && write(out, mesh);
}

// Works on a copy because dead elements must be collapsed first, and poly has to stay unchanged.
void ToTriMesh(const MNMesh& poly, Mesh& tri) {
  MNMesh p(poly);
  p.CollapseDeadStructs();
  int nt = 0;
  // A polygon of n corners splits into n - 2 triangles: 2 for a quad, 3 for a pentagon.
  for (int i = 0; i < p.numf; ++i) nt += p.f[i].deg >= 3 ? p.f[i].deg - 2 : 0;
  tri = Mesh();
  tri.setNumVerts(p.numv);
  for (int i = 0; i < p.numv; ++i) tri.verts[i] = p.v[i].p;
  tri.setNumFaces(nt);
  int k = 0;
  Tab<int> corners;
  for (int i = 0; i < p.numf; ++i) {
    const MNFace& fc = p.f[i];
    if (fc.deg < 3) continue;
    // The values in corners are places within the face, three per triangle, so they go through
    // fc.vtx to become vertex numbers.
    fc.GetTriangles(corners);
    for (int t = 0; t + 2 < corners.Count(); t += 3, ++k) {
      tri.faces[k].setVerts(fc.vtx[corners[t]], fc.vtx[corners[t + 1]], fc.vtx[corners[t + 2]]);
      tri.faces[k].smGroup = fc.smGroup;
      tri.faces[k].mat = fc.material;
    }
  }
}

// Triangle i becomes polygon i with the same vertex numbers, smoothing group and material.
// Whatever poly held before is cleared.
void ToPolyMesh(const Mesh& tri, MNMesh& poly) {
  poly.Clear();
  poly.setNumVerts(tri.numVerts);
  for (int i = 0; i < tri.numVerts; ++i) poly.v[i].p = tri.verts[i];
  poly.setNumFaces(tri.numFaces);
  for (int i = 0; i < tri.numFaces; ++i) {
    const int vv[3] = {int(tri.faces[i].v[0]), int(tri.faces[i].v[1]), int(tri.faces[i].v[2])};
    poly.f[i].MakePoly(3, vv);
    poly.f[i].smGroup = tri.faces[i].smGroup;
    poly.f[i].material = tri.faces[i].mat;
  }
  poly.FillInMesh();
}

bool ReadObj(const std::string& path, Mesh& mesh, std::string* error) {
  MNMesh poly;
  // On failure the function leaves before ToTriMesh, so mesh keeps its old content.
  if (!ReadObj(path, poly, error)) return false;
  ToTriMesh(poly, mesh);
  return true;
}

bool WriteObj(const std::string& path, const Mesh& mesh) {
  MNMesh poly;
  ToPolyMesh(mesh, poly);
  return WriteObj(path, poly);
}

}  // namespace OrbSDK::ObjIO
