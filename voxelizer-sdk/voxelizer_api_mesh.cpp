// Function-table entries of the mesh passes and the decimators.
#include "voxelizer_api_mesh.h"

#include <cmath>

#include "api_guard.h"
#include "coarse_trimesh_vd.h"
#include "trimesh.h"

namespace {

using api_guard::Guarded;
using api_guard::GuardedVoid;

// Gives null unless the handle is a triangle mesh, and each caller tests for that before touching
// the mesh.
TriMesh* Mesh(const void* handle) { return api_guard::As<TriMesh>(handle, HandleKind::TriMesh); }

// Decimator handles come in two kinds, one per creator slot, so a single-kind lookup is not
// enough. Both kinds share the base CoarseTriMesh, which is all the entries below need.
CoarseTriMesh* Decimator(const void* handle) {
  ApiObject* object = api_guard::Live(handle);
  if (object == nullptr) return nullptr;
  const HandleKind kind = object->Kind();
  if (kind != HandleKind::EdgeDecimator && kind != HandleKind::VertexDataDecimator) return nullptr;
  // The static cast does no check at run time; the kind test above is what makes it valid. A new
  // decimator kind must be added to that test and must derive from CoarseTriMesh.
  return static_cast<CoarseTriMesh*>(object);
}

// Runs op on the mesh behind handle, if it is one.
template <typename Op>
void OnMesh(OZI_TriMesh* handle, Op op) {
  // The lookup and op both run inside the guard, so an exception from either stops here. These
  // slots return nothing, so a client cannot tell a rejected handle from a completed call.
  GuardedVoid([&] {
    if (TriMesh* mesh = Mesh(handle)) op(*mesh);
  });
}

template <typename Op>
void OnDecimator(OZI_Decimator* handle, Op op) {
  GuardedVoid([&] {
    if (CoarseTriMesh* decimator = Decimator(handle)) op(*decimator);
  });
}

}  // namespace

namespace mesh_slots {

void MeshClean(OZI_TriMesh* handle, double tolerance) {
  OnMesh(handle, [&](TriMesh& mesh) {
    // NaN or infinity leaves both the mesh and its stored tolerance as they were.
    if (!std::isfinite(tolerance)) return;
    // The tolerance travels as mesh state, not as an argument, so it is set before the pass and
    // stays on the mesh afterwards.
    mesh.cleanTolerance = tolerance;
    mesh.ImproveQuality(false, 0);
  });
}

void MeshOrientFaces(OZI_TriMesh* handle) {
  OnMesh(handle, [](TriMesh& mesh) { mesh.OrientFaces(); });
}

// With a wrong handle the three outputs are never written and keep whatever the client had in
// them.
int32_t MeshAnalyzeTopology(OZI_TriMesh* handle, int32_t* boundaryEdges, int32_t* nonManifoldEdges,
                            int32_t* foldedEdges, double angleDegrees) {
  return Guarded<int32_t>(0, [&] {
    TriMesh* mesh = Mesh(handle);
    return mesh != nullptr ? mesh->Analyze(boundaryEdges, nonManifoldEdges, foldedEdges, angleDegrees) : 0;
  });
}

int32_t MeshAnalyzeWithValues(OZI_TriMesh* handle, double* stats, int32_t thresholdCount, const double* thresholds) {
  return Guarded<int32_t>(0, [&] {
    TriMesh* mesh = Mesh(handle);
    return mesh != nullptr ? mesh->AnalyzeQuality(stats, thresholdCount, thresholds) : 0;
  });
}

int32_t MeshSegmentPatches(OZI_TriMesh* handle, double angleDegrees) {
  return Guarded<int32_t>(0, [&] {
    TriMesh* mesh = Mesh(handle);
    return mesh != nullptr ? mesh->SegmentPatches(angleDegrees) : 0;
  });
}

const int32_t* MeshLabelComponents(OZI_TriMesh* handle) {
  return Guarded<const int32_t*>(nullptr, [&]() -> const int32_t* {
    TriMesh* mesh = Mesh(handle);
    return mesh != nullptr ? mesh->LabelComponents() : nullptr;
  });
}

int32_t MeshRemoveInnerShells(OZI_TriMesh* handle) {
  return Guarded<int32_t>(0, [&] {
    TriMesh* mesh = Mesh(handle);
    return mesh != nullptr ? mesh->RemoveInnerShells() : 0;
  });
}

void MeshDeleteFace(OZI_TriMesh* handle, int32_t face) {
  OnMesh(handle, [&](TriMesh& mesh) {
    // A face index out of range is ignored.
    if (face < 0 || static_cast<std::size_t>(face) >= mesh.faces.size() / 3 || mesh.IsFaceDeleted(face)) return;
    // A face takes three entries in faces, so 12 entries accept indices 0 to 3. The count is
    // raised here, and the deleted test above keeps a repeated call from counting one face twice.
    mesh.DeleteFace(face);
    ++mesh.deletedFaceCount;
  });
}

// The mask is kept on the mesh between calls: the grow and keep entries take no mask of their own.
void MeshSetFaceMask(OZI_TriMesh* handle, const uint8_t* mask) {
  OnMesh(handle, [&](TriMesh& mesh) { mesh.SetFaceMask(mask); });
}

void MeshGrowFaceMask(OZI_TriMesh* handle) {
  OnMesh(handle, [](TriMesh& mesh) { mesh.GrowFaceMask(); });
}

void MeshKeepMaskedFaces(OZI_TriMesh* handle) {
  OnMesh(handle, [](TriMesh& mesh) { mesh.KeepMaskedFaces(); });
}

void MeshAddTriangles(OZI_TriMesh* handle, int32_t count, const int32_t* corners, int32_t vertexCount,
                      const double* coordinates, const int32_t* tags) {
  OnMesh(handle, [&](TriMesh& mesh) { mesh.AddTriangles(count, corners, vertexCount, coordinates, tags); });
}

OZI_Decimator* CreateEdgeDecimator(OZI_TriMesh* handle) {
  // The return type is spelled out because the lambda returns both nullptr and a typed pointer,
  // which deduction would reject.
  return Guarded<OZI_Decimator*>(nullptr, [&]() -> OZI_Decimator* {
    TriMesh* mesh = Mesh(handle);
    if (mesh == nullptr) return nullptr;
    // Converting to ApiObject first makes the handle hold the address of that base, the type that
    // Decimator() casts back from.
    return reinterpret_cast<OZI_Decimator*>(static_cast<ApiObject*>(new CoarseTriMeshGarLandEdge(mesh)));
  });
}

OZI_Decimator* CreateVertexDataDecimator(OZI_TriMesh* handle) {
  return Guarded<OZI_Decimator*>(nullptr, [&]() -> OZI_Decimator* {
    TriMesh* mesh = Mesh(handle);
    if (mesh == nullptr) return nullptr;
    return reinterpret_cast<OZI_Decimator*>(static_cast<ApiObject*>(new CoarseTriMeshVD(mesh)));
  });
}

// Serves slots 56 and 103, so the handle's kind picks the action. Slot 103 passes no values, hence
// the mesh branch must not read them.
void SetValuesOrMeasure(void* handle, const double* values) {
  GuardedVoid([&] {
    if (TriMesh* mesh = Mesh(handle)) mesh->ComputeMeasures();
    else if (CoarseTriMesh* decimator = Decimator(handle))
      decimator->SetVertexValues(values);
  });
}

void DecimatorGetVertexValues(OZI_Decimator* handle, double* out) {
  OnDecimator(handle, [&](CoarseTriMesh& d) { d.GetVertexValues(out); });
}

void DecimatorComputeSizing(OZI_Decimator* handle, double gradation) {
  OnDecimator(handle, [&](CoarseTriMesh& d) { d.ComputeSizing(gradation); });
}

void DecimatorClampValues(OZI_Decimator* handle, const double* values) {
  OnDecimator(handle, [&](CoarseTriMesh& d) { d.ClampValues(values); });
}

void DestroyDecimator(OZI_Decimator* handle) {
  // A null result is harmless to delete, so a null handle or a mesh passed by mistake frees
  // nothing.
  GuardedVoid([&] { delete Decimator(handle); });
}

void DecimatorSetup(OZI_Decimator* handle, int32_t targetCount, double edgeLength, double bound, double angle) {
  OnDecimator(handle, [&](CoarseTriMesh& d) { d.Setup(targetCount, edgeLength, bound, angle); });
}

void DecimatorSetBound(OZI_Decimator* handle, double bound) {
  OnDecimator(handle, [&](CoarseTriMesh& d) { d.SetBound(bound); });
}

// Takes no settings, so limits and vertex values must be given through the other decimator entries
// beforehand.
void DecimatorRun(OZI_Decimator* handle) {
  OnDecimator(handle, [](CoarseTriMesh& d) { d.Run(); });
}

}  // namespace mesh_slots
