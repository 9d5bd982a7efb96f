/*
 * Builds triangle meshes from caller arrays and lets a client measure, read, transform, copy and
 * annotate them through C functions. Both array factories take the same path: find an enlargement
 * factor, feed scaled facets to the builder, shrink its vertices, then make the mesh. The
 * transforms end in TransformChecked, which tests the outcome before it touches a node. The
 * methods reach the mesh through Mesh(), which raises once the mesh has been taken out of the
 * instance. The exports check their pointers and handle, then forward to these methods.
 */
#include "lumetracore_impl_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_Matrix.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_MeshInformation.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_QGM_Mesh_Basic.h"

namespace {

// A facet of three corners given as three singles each.
// Corners are multiplied by Factor, a power of two (exact).
TSTLFacet FacetOf(const float* a, const float* b, const float* c, float factor) {
  // The empty braces give the facet's other fields a defined start value, as only the corners are
  // filled below.
  TSTLFacet facet{};
  const float* corners[3] = {a, b, c};
  for (std::size_t k = 0; k < 3; ++k)
    for (std::size_t i = 0; i < 3; ++i) facet.Vertex[k][i] = corners[k][i] * factor;
  return facet;
}

// The builder merges corners on a fixed 1e-4 grid. A model whose box
// diagonal is below 1 is merged enlarged by a power of two that brings the
// diagonal to at least 1 (so the grid follows the model's size), and shrunk
// back exactly afterwards; larger models are merged as given.
// Corner (i) gives the i-th corner of Count corners.
template <typename TCornerAt>
float MergeEnlargement(const TCornerAt& corner, std::uint64_t count) {
  // The bounds start inverted, so the first finite corner sets both. Doubles keep the squared
  // extents in range: 1e-30 squared would underflow to zero in a single, and 1e30 squared would
  // overflow.
  double lower[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double upper[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (std::uint64_t i = 0; i < count; ++i) {
    const float* p = corner(i);
    // A corner with a NaN or infinite coordinate must not spoil the box. It is only skipped here;
    // BuildMesh refuses the call later through the builder's count.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    for (std::size_t a = 0; a < 3; ++a) {
      lower[a] = std::min(lower[a], static_cast<double>(p[a]));
      upper[a] = std::max(upper[a], static_cast<double>(p[a]));
    }
  }
  // Still inverted means there was no finite corner, or no corner at all, so there is no size to
  // follow.
  if (!(lower[0] <= upper[0])) return 1.0f;
  double squared = 0.0;
  double extent = 0.0;
  for (std::size_t a = 0; a < 3; ++a) {
    squared += (upper[a] - lower[a]) * (upper[a] - lower[a]);
    // The largest distance of a coordinate from zero, which can be far greater than the diagonal
    // when a small model lies away from the origin.
    extent = std::max({extent, std::fabs(lower[a]), std::fabs(upper[a])});
  }
  const double diagonal = std::sqrt(squared);
  // With all corners on one point no factor could bring the diagonal to 1, and the loop below
  // would run on to its other limits.
  if (!(diagonal > 0.0)) return 1.0f;
  // A diagonal of 0.3 doubles to 0.6 and then 1.2, so the factor is 4 and the 1e-4 grid acts like
  // 2.5e-5 on the original model. The limit on extent keeps enlarged coordinates far below the
  // largest single, and the factor itself ends at 2 to the power 100 at most.
  float factor = 1.0f;
  while (diagonal * factor < 1.0 && extent * factor < 1e30 && factor < 0x1p100f) factor *= 2.0f;
  return factor;
}

// Undoes MergeEnlargement on the builder's vertices (exact: they are
// corners multiplied by Factor).
void ShrinkVertices(TMeshBuilder& builder, float factor) {
  if (factor == 1.0f) return;
  // The reciprocal of a power of two is itself exact, so multiplying by it adds no rounding. The
  // vertices are changed in place inside the builder, so this must run after all facets are added
  // and before BuildMesh reads them.
  const float inverse = 1.0f / factor;
  for (std::int32_t i = 0; i < builder.GetVertexCount(); ++i) {
    TMeshBuilderVertex* v = builder.GetVertex(i);
    v->x *= inverse;
    v->y *= inverse;
    v->z *= inverse;
  }
}

// The builder drops facets with a non-finite corner and counts them: any
// such facet refuses the whole call (3) before a mesh is made. Node edge
// lists are made on their first use, as for read meshes.
std::unique_ptr<TQGM_Mesh_Advanced> BuildMesh(TMeshBuilder& builder) {
  if (builder.NonFiniteCount() != 0) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  // The unique_ptr holds the basic mesh while the builder fills it, so an exception there frees
  // it; release then passes it on to the advanced mesh.
  auto basic = std::make_unique<TQGM_BasicMesh>();
  builder.BuildMesh(basic.get(), nullptr);
  return TQGM_Mesh_Advanced::CreateFromBasicMeshLazily(basic.release(), true);
}

}  // namespace

TLumetraCoreMesh::TLumetraCoreMesh(std::shared_ptr<TQCContext> context, std::unique_ptr<TQGM_Mesh_Advanced> mesh)
    : TLumetraCoreBase(std::move(context)), _mesh(std::move(mesh)) {
  LUM_ASSERT(_mesh != nullptr, "lumetracore_impl_mesh");
}

std::unique_ptr<TLumetraCoreMesh> TLumetraCoreMesh::Create(std::shared_ptr<TQCContext> context,
                                                           std::unique_ptr<TQGM_Mesh_Advanced> mesh) {
  return std::make_unique<TLumetraCoreMesh>(std::move(context), std::move(mesh));
}

std::unique_ptr<TLumetraCoreMesh> TLumetraCoreMesh::CreateEmpty(std::shared_ptr<TQCContext> context) {
  // Gives an instance with a mesh object that has no content yet, so Mesh() works on it from the
  // start.
  return Create(std::move(context), TQGM_Mesh_Advanced::Create());
}

std::unique_ptr<TLumetraCoreMesh> TLumetraCoreMesh::CreateFromArrays(
    std::shared_ptr<TQCContext> context, std::uint32_t vertexCount, std::uint32_t triangleCount,
    std::uint64_t vertexBufferSize, const float* vertices, std::uint64_t triangleBufferSize,
    const std::uint32_t* triangles) {
  // Sizes in 64 bits: 3 x a uint32 count cannot overflow there.
  if (vertexBufferSize < 3 * std::uint64_t{vertexCount} || triangleBufferSize < 3 * std::uint64_t{triangleCount})
    RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  // Every index is checked before the first vertex is read, because the lambdas below use it for
  // pointer arithmetic without a test. With a vertex count of 0 any index is refused; with no
  // triangles the loop does not run. Larger buffers than needed are accepted.
  for (std::uint64_t i = 0; i < 3 * std::uint64_t{triangleCount}; ++i)
    if (triangles[i] >= vertexCount) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  // Only corners that triangles refer to are measured, and only those reach the builder, so an
  // unused vertex affects neither the factor nor the mesh.
  const float factor = MergeEnlargement(
      [&](std::uint64_t i) { return vertices + 3 * std::uint64_t{triangles[i]}; }, 3 * std::uint64_t{triangleCount});
  TMeshBuilder builder;
  builder.Reserve(triangleCount);
  builder.AddSTLFacetsFrom(
      [&](std::int64_t t) {
        const std::uint32_t* corner = triangles + 3 * t;
        return FacetOf(vertices + 3 * std::uint64_t{corner[0]}, vertices + 3 * std::uint64_t{corner[1]},
                       vertices + 3 * std::uint64_t{corner[2]}, factor);
      },
      triangleCount, TProgressEvent());
  // Merging is done by now, so the original size can come back; BuildMesh must see the shrunk
  // vertices.
  ShrinkVertices(builder, factor);
  return Create(std::move(context), BuildMesh(builder));
}

std::unique_ptr<TLumetraCoreMesh> TLumetraCoreMesh::CreateFromTriangles(std::shared_ptr<TQCContext> context,
                                                                        std::uint64_t floatCount,
                                                                        const float* floats) {
  // Nine floats are three corners of three coordinates: 18 floats give 2 triangles and 6 corners
  // to measure, 10 are refused. Zero passes this test.
  if (floatCount % 9 != 0) RaiseCode(LUMETRACORE_ERROR_INVALIDTRIANGLEARRAY);
  const std::uint64_t triangleCount = floatCount / 9;
  const float factor = MergeEnlargement([floats](std::uint64_t i) { return floats + 3 * i; }, 3 * triangleCount);
  TMeshBuilder builder;
  builder.Reserve(static_cast<std::int64_t>(triangleCount));
  // Facets are made on the fly (no copy of the caller's array); the builder
  // prefetches the merge map ahead of them.
  builder.AddSTLFacetsFrom(
      [floats, factor](std::int64_t t) {
        const float* f = floats + 9 * t;
        return FacetOf(f, f + 3, f + 6, factor);
      },
      static_cast<std::int64_t>(triangleCount), TProgressEvent());
  ShrinkVertices(builder, factor);
  return Create(std::move(context), BuildMesh(builder));
}

TQGM_Mesh_Advanced& TLumetraCoreMesh::Mesh() const {
  // The pointer is null after ExtractMesh, until ReplaceMesh supplies a new mesh.
  if (_mesh == nullptr) throw EGeneralException("mesh instance holds no mesh");
  return *_mesh;
}

void TLumetraCoreMesh::ReplaceMesh(std::unique_ptr<TQGM_Mesh_Advanced> mesh) {
  LUM_ASSERT(mesh != nullptr, "lumetracore_impl_mesh");
  // The assignment destroys the mesh held before, so references obtained earlier from Mesh() must
  // not be used after this call.
  _mesh = std::move(mesh);
}

std::uint32_t TLumetraCoreMesh::GetVertexCount() { return static_cast<std::uint32_t>(Mesh().GetNodeCount()); }
std::uint32_t TLumetraCoreMesh::GetEdgeCount() { return static_cast<std::uint32_t>(Mesh().GetEdgeCount()); }
std::uint32_t TLumetraCoreMesh::GetFaceCount() { return static_cast<std::uint32_t>(Mesh().GetFaceCount()); }

void TLumetraCoreMesh::GetVertices(std::uint64_t bufferSize, std::uint64_t* needed, float* buffer) {
  TQGM_Mesh_Advanced& mesh = Mesh();
  const std::int32_t count = mesh.GetNodeCount();
  std::vector<float> data;
  // A size of 0 is the query for the needed length: no coordinates are copied, and WriteArrayOut
  // gets an empty array together with the full element count, 12 for 4 nodes. With any other size
  // the whole array is collected first, even if the caller's buffer turns out too short.
  if (bufferSize != 0) {
    data.reserve(3 * static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      const TQGM_Node* node = mesh.GetNode(i);
      data.insert(data.end(), {node->x, node->y, node->z});
    }
  }
  WriteArrayOut(data.data(), 3 * static_cast<std::uint64_t>(count), bufferSize, needed, buffer);
}

void TLumetraCoreMesh::GetFaces(std::uint64_t bufferSize, std::uint64_t* needed, std::uint32_t* buffer) {
  TQGM_Mesh_Advanced& mesh = Mesh();
  const std::int32_t count = mesh.GetFaceCount();
  std::vector<std::uint32_t> data;
  // Same size query as in GetVertices. The values written are node tags, which a client can use as
  // indices into the GetVertices array as long as each tag equals its node's index.
  if (bufferSize != 0) {
    data.reserve(3 * static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
      for (const TQGM_Node* node : QGM_GetFaceNodes(mesh.GetFace(i)))
        data.push_back(static_cast<std::uint32_t>(node->tag));
  }
  WriteArrayOut(data.data(), 3 * static_cast<std::uint64_t>(count), bufferSize, needed, buffer);
}

bool TLumetraCoreMesh::IsOK() { return Mesh().IsOK(); }

namespace {

// A measure that does not fit a single (coordinates too large) is refused.
float FiniteMeasure(float value) {
  // Catches NaN as well as both infinities; a negative value passes.
  if (!std::isfinite(value)) {
    ELumetraCoreException e(LUMETRACORE_ERROR_NUMERICAL);
    e.SupplementaryMessage = "the result is not a finite number (coordinates too large)";
    throw e;
  }
  return value;
}

// Transform arguments must be finite numbers (3 otherwise).
void CheckFinite(const float* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
}

}  // namespace

float TLumetraCoreMesh::Area() {
  float volume = 0.0f, area = 0.0f;
  // One call yields both measures, but only the requested one is tested. A cube with an edge of
  // 1e15 has an area of 6e30, which fits a single, while its volume of 1e45 does not, so a volume
  // out of range does not block the area.
  Mesh().CalcVolumeAndArea(volume, area, nullptr);
  return FiniteMeasure(area);
}

float TLumetraCoreMesh::Volume() {
  float volume = 0.0f, area = 0.0f;
  Mesh().CalcVolumeAndArea(volume, area, nullptr);
  return FiniteMeasure(volume);
}

void TLumetraCoreMesh::Outbox(float* minimum, float* maximum) {
  // Works on a local box, so the caller's arrays are written only after GetOutbox has returned.
  TOutbox box{};
  Mesh().GetOutbox(box, nullptr);
  for (int i = 0; i < 3; ++i) {
    minimum[i] = box.Lower[i];
    maximum[i] = box.Upper[i];
  }
}

// Works in three stages: compute all moved positions aside, test them for overflow and collapsed
// edges, and only then change the mesh. A new check belongs before the call to Transform, or a
// refusal would leave the mesh altered.
void TLumetraCoreMesh::TransformChecked(const TMMatrix& matrix) {
  TQGM_Mesh_Advanced& mesh = Mesh();
  for (const auto& row : matrix.m)
    for (const float element : row)
      if (!std::isfinite(element)) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  // Checked on the moved positions first, so a refusal changes nothing.
  const std::int32_t count = mesh.GetNodeCount();
  // Indexed by node position here and by node tag in the face check below, so the two must agree.
  std::vector<TVector3f> moved(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const TQGM_Node* node = mesh.GetNode(i);
    // TransformPoint overwrites its arguments, so it gets copies and the node keeps its old
    // position.
    float x = node->x, y = node->y, z = node->z;
    matrix.TransformPoint(x, y, z);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
      ELumetraCoreException e(LUMETRACORE_ERROR_NUMERICAL);
      e.SupplementaryMessage = "the transform moves nodes beyond the finite numbers";
      throw e;
    }
    moved[static_cast<std::size_t>(i)] = {x, y, z};
  }
  // Single precision cannot hold the result when two distinct corners of a
  // face land on one position (a move by 1e30 flattens the model).
  const std::int32_t faces = mesh.GetFaceCount();
  for (std::int32_t f = 0; f < faces; ++f) {
    const TQGM_Face* face = mesh.GetFace(f);
    if (!QGM_IsFaceValid(face)) continue;
    const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
    // Visits the edges 0-1, 1-2 and 2-0; the modulo closes the triangle.
    for (std::size_t k = 0; k < 3; ++k) {
      const TQGM_Node* a = nodes[k];
      const TQGM_Node* b = nodes[(k + 1) % 3];
      // Keeps the lookups in moved within bounds: a corner that is missing or has a tag outside
      // the node range is passed over.
      if (a == nullptr || b == nullptr || a->tag < 0 || b->tag < 0 || a->tag >= count || b->tag >= count) continue;
      // Corners that already coincided are not blamed on the transform. Near 1e8 neighbouring
      // singles are 8 apart, so a move by 1e8 puts corners at x 0 and 1 on the same value and is
      // refused. Scaling z by 0 is refused likewise if a face has an edge parallel to z.
      const bool apart = a->x != b->x || a->y != b->y || a->z != b->z;
      if (apart && moved[static_cast<std::size_t>(a->tag)] == moved[static_cast<std::size_t>(b->tag)]) {
        ELumetraCoreException e(LUMETRACORE_ERROR_NUMERICAL);
        e.SupplementaryMessage = "the transform collapses faces (face " + std::to_string(f) +
                                 "): single precision cannot hold the result";
        throw e;
      }
    }
  }
  // The first change to the mesh; every refusal raised in this method comes before it.
  mesh.Transform(&matrix);
  // Scaling by (-1, 1, 1) mirrors and needs the faces reversed below, while (-1, -1, 1) is a half
  // turn and leaves their order alone.
  if (!matrix.Mirrors()) return;
  TQGM_MeshInformationHandler* handler = mesh.GetInformationHandler();
  for (std::int32_t f = 0; f < faces; ++f) {
    TQGM_Face* face = mesh.GetFace(f);
    // The handler goes along so that data stored per face corner can be reversed together with the
    // corners.
    if (QGM_IsFaceValid(face)) QGM_InvertFaceRecord(face, handler);
  }
}

void TLumetraCoreMesh::Scale(const float* factors) {
  // Refuses bad factors with the parameter error before a matrix is built. There is no centre
  // argument: scaling is about the origin, so a node at x 10 scaled by 2 goes to 20.
  CheckFinite(factors, 3);
  TransformChecked(TMMatrix::CreateScaling(factors[0], factors[1], factors[2]));
}

void TLumetraCoreMesh::Move(const float* offset) {
  CheckFinite(offset, 3);
  TransformChecked(TMMatrix::CreateTranslation(offset[0], offset[1], offset[2]));
}

void TLumetraCoreMesh::MovesToOrigin() {
  // A mesh without faces is left where it is, and no box is asked for.
  if (Mesh().GetFaceCount() == 0) return;
  float minimum[3], maximum[3];
  Outbox(minimum, maximum);
  // A box whose minimum is (5, -2, 1) is moved by (-5, 2, -1). Rounding applies as in any move, so
  // TransformChecked can refuse this one too.
  TransformChecked(TMMatrix::CreateTranslation(-minimum[0], -minimum[1], -minimum[2]));
}

void TLumetraCoreMesh::Rotate(const float* axis, float angle) {
  CheckFinite(axis, 3);
  CheckFinite(&angle, 1);
  // The axis is made a unit vector in double: its squared length overflows
  // or underflows a single for huge or tiny axes. An axis that is exactly
  // zero keeps the vector error.
  const double x = axis[0], y = axis[1], z = axis[2];
  // The axis length has no effect on the rotation: (0, 0, 2) becomes (0, 0, 1). Even the smallest
  // nonzero single has a square that a double can hold, so length is 0 only for an axis of zeros.
  const double length = std::sqrt(x * x + y * y + z * z);
  const TMVector unit = length > 0 ? TMVector(static_cast<float>(x / length), static_cast<float>(y / length),
                                              static_cast<float>(z / length))
                                   : TMVector(0, 0, 0);
  TransformChecked(TMMatrix::CreateRotationAxis(unit, angle));
}

void TLumetraCoreMesh::Apply4x4Matrix(const float* elements) {
  CheckFinite(elements, 16);
  TMMatrix matrix;
  // Elements are read row by row: element 7 goes to row 1, column 3.
  for (int i = 0; i < 16; ++i) matrix.m[i / 4][i % 4] = elements[i];
  TransformChecked(matrix);
}

std::unique_ptr<TLumetraCoreBase> TLumetraCoreMesh::Duplicate() {
  // The copy's node edge lists are made on their first use.
  std::unique_ptr<TQGM_BasicMesh> copy = TQGM_BasicMesh::CreateFromMesh(&Mesh());
  // The copy gets its own mesh but shares the context of its source. It is returned as the base
  // type, which the export passes to HandOut.
  return Create(Context, TQGM_Mesh_Advanced::CreateFromBasicMeshLazily(copy.release(), true));
}

void TLumetraCoreMesh::AddSupportInfo(const std::string& text) {
  TQGM_Mesh_Advanced& mesh = Mesh();
  TQGM_MeshInformationHandler* handler = mesh.GetOrCreateInformationHandler();
  using TSupport = TQGM_MeshInformation_SupportInformation;
  // Existing support information is reused, so repeated calls do not add further entries to the
  // handler.
  TSupport* support = handler->GetInformationOf<TSupport>();
  if (support == nullptr) {
    auto created = std::make_unique<TSupport>(mesh.GetFaceCount());
    // The plain pointer is taken before release, because the unique_ptr is empty afterwards while
    // support is still needed below.
    support = created.get();
    handler->AddInformation(created.release());
  }
  // Both streams are cleared before the new text goes in, so auxiliary data stored with an earlier
  // text does not stay behind.
  support->ResetSupportStream();
  support->ResetAuxiliaryStream();
  TFastMemoryStream source;
  // Writes the characters without a terminating zero; an empty text writes nothing.
  source.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  support->LoadSupportStream(&source);
}

// ---------------------------------------------------------------------------
// Exports

namespace {

// Checks run before the handle's; then Body gets the mesh.
template <class Checks, class Body>
LumetraCoreResult MeshCall(void* handle, Checks&& checks, Body&& body) noexcept {
  // The checks run inside InstanceCall, so what they raise takes the same way as errors from the
  // body. This function is noexcept: an exception that got past InstanceCall would end the
  // program.
  return InstanceCall(handle, [&] {
    checks();
    body(RequireInstance<TLumetraCoreMesh>(handle));
  });
}

template <class T, class Read>
LumetraCoreResult MeshQuery(void* handle, T* out, Read&& read) noexcept {
  return InstanceQuery<TLumetraCoreMesh>(handle, out, read);
}

// Only null can be detected here, not the length: the caller must supply 3 floats for scale, move
// and rotate, and 16 for the matrix.
template <class Body>
LumetraCoreResult MeshWithVector(void* handle, const float* vector, Body&& body) noexcept {
  return MeshCall(handle, [&] { CheckPointer(vector); }, [&](TLumetraCoreMesh& m) { body(m); });
}

}  // namespace

LumetraCoreResult lumetracore_mesh_getvertexcount(LumetraCore_Mesh pMesh, uint32_t* pCount) {
  return MeshQuery(pMesh, pCount, [](TLumetraCoreMesh& m) { return m.GetVertexCount(); });
}
LumetraCoreResult lumetracore_mesh_getedgecount(LumetraCore_Mesh pMesh, uint32_t* pCount) {
  return MeshQuery(pMesh, pCount, [](TLumetraCoreMesh& m) { return m.GetEdgeCount(); });
}
LumetraCoreResult lumetracore_mesh_getfacecount(LumetraCore_Mesh pMesh, uint32_t* pCount) {
  return MeshQuery(pMesh, pCount, [](TLumetraCoreMesh& m) { return m.GetFaceCount(); });
}
LumetraCoreResult lumetracore_mesh_getvertices(LumetraCore_Mesh pMesh, uint64_t nBufferSize, uint64_t* pNeeded,
                                               float* pBuffer) {
  // Either pointer may be null, but not both, since the call would then have nowhere to put a
  // result.
  return MeshCall(
      pMesh, [&] { if (pNeeded == nullptr && pBuffer == nullptr) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM); },
      [&](TLumetraCoreMesh& m) { m.GetVertices(nBufferSize, pNeeded, pBuffer); });
}
LumetraCoreResult lumetracore_mesh_getfaces(LumetraCore_Mesh pMesh, uint64_t nBufferSize, uint64_t* pNeeded,
                                            uint32_t* pBuffer) {
  // The same rule as for the vertices: at least one of the two outputs must be given.
  return MeshCall(
      pMesh, [&] { if (pNeeded == nullptr && pBuffer == nullptr) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM); },
      [&](TLumetraCoreMesh& m) { m.GetFaces(nBufferSize, pNeeded, pBuffer); });
}
LumetraCoreResult lumetracore_mesh_isok(LumetraCore_Mesh pMesh, uint8_t* pIsOK) {
  // The flag crosses the C boundary as one byte holding exactly 0 or 1.
  return MeshQuery(pMesh, pIsOK, [](TLumetraCoreMesh& m) { return static_cast<uint8_t>(m.IsOK() ? 1 : 0); });
}
LumetraCoreResult lumetracore_mesh_area(LumetraCore_Mesh pMesh, float* pArea) {
  return MeshQuery(pMesh, pArea, [](TLumetraCoreMesh& m) { return m.Area(); });
}
LumetraCoreResult lumetracore_mesh_volume(LumetraCore_Mesh pMesh, float* pVolume) {
  return MeshQuery(pMesh, pVolume, [](TLumetraCoreMesh& m) { return m.Volume(); });
}
LumetraCoreResult lumetracore_mesh_outbox(LumetraCore_Mesh pMesh, float* pMinimum, float* pMaximum) {
  return MeshCall(
      pMesh,
      [&] {
        // Both pointers are checked before the box is computed, so a null maximum cannot leave the
        // minimum already written.
        CheckPointer(pMinimum);
        CheckPointer(pMaximum);
      },
      [&](TLumetraCoreMesh& m) { m.Outbox(pMinimum, pMaximum); });
}
LumetraCoreResult lumetracore_mesh_scale(LumetraCore_Mesh pMesh, const float* pFactors) {
  return MeshWithVector(pMesh, pFactors, [&](TLumetraCoreMesh& m) { m.Scale(pFactors); });
}
LumetraCoreResult lumetracore_mesh_move(LumetraCore_Mesh pMesh, const float* pOffset) {
  return MeshWithVector(pMesh, pOffset, [&](TLumetraCoreMesh& m) { m.Move(pOffset); });
}
LumetraCoreResult lumetracore_mesh_movestoorigin(LumetraCore_Mesh pMesh) {
  // There is no argument besides the handle, so the check step is empty.
  return MeshCall(pMesh, [] {}, [](TLumetraCoreMesh& m) { m.MovesToOrigin(); });
}
LumetraCoreResult lumetracore_mesh_rotate(LumetraCore_Mesh pMesh, const float* pAxis, float fAngle) {
  return MeshWithVector(pMesh, pAxis, [&](TLumetraCoreMesh& m) { m.Rotate(pAxis, fAngle); });
}
LumetraCoreResult lumetracore_mesh_apply4times4matrix(LumetraCore_Mesh pMesh, const float* pMatrix) {
  return MeshWithVector(pMesh, pMatrix, [&](TLumetraCoreMesh& m) { m.Apply4x4Matrix(pMatrix); });
}
LumetraCoreResult lumetracore_mesh_duplicate(LumetraCore_Mesh pMesh, LumetraCore_Mesh* pDuplicate) {
  // HandOut receives the unique_ptr, so ownership of the copy leaves this function as a handle.
  return MeshQuery(pMesh, pDuplicate, [](TLumetraCoreMesh& m) { return HandOut(m.Duplicate()); });
}
LumetraCoreResult lumetracore_mesh_addsupportinfo(LumetraCore_Mesh pMesh, const char* pSupportInfo) {
  // The text becomes a std::string only in the body, after the null check. It must end with a
  // zero, and anything behind the first zero is not stored.
  return MeshCall(pMesh, [&] { CheckPointer(pSupportInfo); },
                  [&](TLumetraCoreMesh& m) { m.AddSupportInfo(pSupportInfo); });
}
