// OBJ reading and writing of the host mesh classes: "v", "vt" (map
// channel 1), "f" with 1-based or negative "v/vt/vn" corners; a UTF-8 byte
// order mark at the start is skipped. Reading checks every index; a bad file yields false and a message, never a
// partial mesh. Cost: linear. Thread safety: reentrant.
#pragma once

#include <string>

#include "orb_export.h"
#include "orb_mnmesh.h"
#include "orb_trimesh.h"

namespace OrbSDK::ObjIO {

ORBSDK_API bool ReadObj(const std::string& path, MNMesh& mesh, std::string* error = nullptr);
ORBSDK_API bool ReadObjText(const std::string& text, MNMesh& mesh, std::string* error = nullptr);
ORBSDK_API bool WriteObj(const std::string& path, const MNMesh& mesh);
ORBSDK_API bool ReadObj(const std::string& path, Mesh& mesh, std::string* error = nullptr);
ORBSDK_API bool WriteObj(const std::string& path, const Mesh& mesh);
// Triangle mesh from polygon mesh (fan per face diagonals) and back.
ORBSDK_API void ToTriMesh(const MNMesh& poly, Mesh& tri);
ORBSDK_API void ToPolyMesh(const Mesh& tri, MNMesh& poly);

}  // namespace OrbSDK::ObjIO
