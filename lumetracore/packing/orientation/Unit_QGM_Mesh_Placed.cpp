/*
 * Places a borrowed mesh in space by editing a matrix and caches the box and centre of the result.
 * Edits either shift the cache or mark it dirty, and the next GetOutbox or GetCenter recomputes it
 * through Refresh. Box and centre share one dirty flag, so they must be updated together.
 */
#include "Unit_QGM_Mesh_Placed.h"

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_QGM_Mesh_Placed";
}

TQGM_PlacedMesh::TQGM_PlacedMesh(TQGM_VirtualMesh* Mesh, TMMatrix* Matrix, bool OwnsMatrix)
    : _mesh(Mesh), _matrix(Matrix), _ownsMatrix(OwnsMatrix) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  if (_matrix == nullptr) {
    _matrix = new TMMatrix();
    // Overrides the caller's flag, since nobody else could free the matrix made here.
    _ownsMatrix = true;
  }
}

std::unique_ptr<TQGM_PlacedMesh> TQGM_PlacedMesh::Create(TQGM_VirtualMesh* Mesh, TMMatrix* Matrix, bool OwnsMatrix) {
  return std::make_unique<TQGM_PlacedMesh>(Mesh, Matrix, OwnsMatrix);
}

std::unique_ptr<TQGM_PlacedMesh> TQGM_PlacedMesh::CreateWithRotation(TQGM_VirtualMesh* Mesh,
                                                                     const TVector3f& RotationVector) {
  auto matrix = std::make_unique<TMMatrix>(TMMatrix::CreateRotationVector(RotationVector));
  auto placed = std::make_unique<TQGM_PlacedMesh>(Mesh, matrix.get(), true);
  // Released only once the placed mesh exists. If its construction throws, its destructor never
  // runs and the local pointer still frees the matrix.
  matrix.release();
  return placed;
}

TQGM_PlacedMesh::~TQGM_PlacedMesh() {
  if (_ownsMatrix) delete _matrix;
}

void TQGM_PlacedMesh::GetTransformedNode(std::int32_t Index, TVector3f& Point) const {
  const TQGM_Node* node = _mesh->GetNode(Index);
  LUM_ASSERT(node != nullptr, kModule);
  Point = {node->x, node->y, node->z};
  _matrix->TransformVector3f(Point);
}

void TQGM_PlacedMesh::Translate(float Dx, float Dy, float Dz) {
  _matrix->AddTranslation(Dx, Dy, Dz);
  // A dirty box stays dirty; shifting it would move stale numbers.
  if (_outboxDirty) return;
  TOutboxFunctons::TranslateXYZ(_outbox, Dx, Dy, Dz);
  _center = {_center[0] + Dx, _center[1] + Dy, _center[2] + Dz};
}

// Adds the offset Pivot - R * Pivot to the turn, so the pivot maps to itself: a half turn about z
// takes (1, 0, 0) to (-1, 0, 0), and the offset (2, 0, 0) brings it back.
void TQGM_PlacedMesh::Rotate(const TVector3f& RotationVector, const TVector3f& Pivot) {
  TMMatrix r = TMMatrix::CreateRotationVector(RotationVector);
  TVector3f turned = Pivot;
  r.TransformVector3f(turned);
  r.SetField(0, 3, -(turned[0] - Pivot[0]));
  r.SetField(1, 3, -(turned[1] - Pivot[1]));
  r.SetField(2, 3, -(turned[2] - Pivot[2]));
  _matrix->MultiplyLeft(r);
  // Turning changes the extents of an axis-aligned box, so it cannot be shifted as in Translate.
  _outboxDirty = true;
}

void TQGM_PlacedMesh::SetMatrix(const TMMatrix& M) {
  _matrix->Assign(M);
  _outboxDirty = true;
}

void TQGM_PlacedMesh::ApplyMatrix(const TMMatrix& M) {
  _matrix->MultiplyLeft(M);
  _outboxDirty = true;
}

std::unique_ptr<TQGM_BasicMesh> TQGM_PlacedMesh::CreateTransformedMesh() const {
  std::unique_ptr<TQGM_BasicMesh> copy = TQGM_BasicMesh::CreateFromMesh(_mesh);
  copy->Transform(_matrix);
  return copy;
}

void TQGM_PlacedMesh::GetOutbox(TOutbox& Box) {
  if (_outboxDirty) Refresh();
  Box = _outbox;
}

void TQGM_PlacedMesh::GetCenter(TVector3f& Point) {
  if (_outboxDirty) Refresh();
  Point = _center;
}

void TQGM_PlacedMesh::Refresh() {
  _mesh->GetOutbox(_outbox, _matrix);
  _outbox.Lower[3] = 1.0f;
  _outbox.Upper[3] = 1.0f;
  _center = TOutboxFunctons::Center(_outbox);
  _outboxDirty = false;
}
