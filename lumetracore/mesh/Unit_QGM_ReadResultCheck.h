// QGM_CheckReadResult: the one check every mesh file reader runs on the mesh
// it made, so that a file is never taken for the empty mesh by mistake.
//
// A reader counts what its file declared: vertex records and face records
// (before any face is dropped for having no area). The mesh it made is
// refused (EGeneralException, "Invalid <Format> File: ...") when it holds no
// valid face although the file declared faces (every face had no area: a
// repeated corner, equal corners) or vertices (nodes no face uses). A file
// that declared neither (the file this library writes for an empty mesh)
// passes as the empty mesh.
// Cost: linear in the faces of the mesh (stops at the first valid one).
// Thread safety: reads the mesh only.
#pragma once

#include <cstdint>
#include <string_view>

#include "Unit_QGM_Mesh_Basic.h"

struct TQGM_ReadCounts {
  std::int64_t Vertices = 0;  // vertex records of the file
  std::int64_t Faces = 0;     // face records of the file (polygons, facets)
};

// Format: the name in the text ("STL", "OBJ", "PLY", "GTS", "VRML").
void QGM_CheckReadResult(TQGM_BasicMesh& Mesh, const TQGM_ReadCounts& Counts, std::string_view Format);

// Text readers: false when Text holds a byte no text file holds (a control
// byte other than tab, line feed, vertical tab, form feed and carriage
// return); Offset then receives its position.
bool QGM_IsPlainText(std::string_view Text, std::size_t& Offset);
