/*
 * Turns the three exported calls into one run of the library's outbox minimizer on a placed
 * wrapper around the caller's mesh. The type text picks a row of a small fixed table; the setter
 * keeps that row's text, and Minimize looks the text up again for the number the library takes.
 * The caller's matrix is written last, so a failure raised by the node check or the search leaves
 * its sixteen floats as they were.
 */
#include "lumetracore_impl_outboxminimizer.h"

#include <cmath>
#include <cstdint>

#include "Unit_OutboxMinimizer.h"
#include "Unit_QGM_Mesh_Placed.h"

namespace {

struct TMinimizingType {
  const char* Text;
  std::int32_t Type;
};

constexpr TMinimizingType kTypes[] = {{"Volume", 0}, {"VolumeFlat", 1}, {"HeightBase", 4}};

const TMinimizingType* FindType(const std::string& text) {
  for (const TMinimizingType& t : kTypes)
    if (text == t.Text) return &t;
  return nullptr;
}

// Every node record must be finite, and there must be one.
void RequireMeasurableMesh(TQGM_VirtualMesh& mesh) {
  // An empty mesh is refused up front, because the loop below would let it through without looking
  // at anything.
  const std::int32_t count = mesh.GetNodeCount();
  if (count <= 0) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  for (std::int32_t i = 0; i < count; ++i) {
    const TQGM_Node* n = mesh.GetNode(i);
    // The loop goes over node records, not faces, so one NaN or infinite coordinate refuses the
    // mesh even on a node that no face uses.
    if (!std::isfinite(n->x) || !std::isfinite(n->y) || !std::isfinite(n->z)) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  }
}

}  // namespace

void TLumetraCoreOutboxMinimizer::SetMinimizingType(const char* type) {
  CheckPointer(type);
  const TMinimizingType* found = FindType(type);
  if (found == nullptr) RaiseCode(LUMETRACORE_ERROR_INVALIDPARAM);
  _minimizingType = found->Text;
}

void TLumetraCoreOutboxMinimizer::Minimize(TLumetraCoreMesh& mesh, float* matrix) {
  // Not null here: the member starts as "Volume" and the setter stores nothing but texts from
  // kTypes. Renaming or removing the "Volume" row without changing that default would make
  // type->Type below read through null.
  const TMinimizingType* type = FindType(_minimizingType);
  TQGM_BasicMesh* basic = mesh.Mesh().GetBasicMesh();
  RequireMeasurableMesh(*basic);
  std::unique_ptr<TQGM_PlacedMesh> placed = TQGM_PlacedMesh::Create(basic);
  TOutboxMinimizer::MinimizeOutbox(*placed, type->Type, false);
  // Rows come first: r = 1, c = 3 lands in matrix[7], the translation along y.
  for (std::int32_t r = 0; r < 4; ++r)
    for (std::int32_t c = 0; c < 4; ++c) matrix[4 * r + c] = placed->Matrix().GetField(r, c);
}

// ---------------------------------------------------------------------------
// Exports

LumetraCoreResult lumetracore_outboxminimizer_setminimizingtype(LumetraCore_OutboxMinimizer pOutboxMinimizer,
                                                                const char* pType) {
  return InstanceCall(pOutboxMinimizer, [&] {
    CheckPointer(pType);
    RequireInstance<TLumetraCoreOutboxMinimizer>(pOutboxMinimizer).SetMinimizingType(pType);
  });
}

LumetraCoreResult lumetracore_outboxminimizer_getminimizingtype(LumetraCore_OutboxMinimizer pOutboxMinimizer,
                                                                uint32_t nBufferSize, uint32_t* pNeeded,
                                                                char* pBuffer) {
  return InstanceCall(pOutboxMinimizer, [&] {
    CheckTextOut(pNeeded, pBuffer);
    const TLumetraCoreOutboxMinimizer& m = RequireInstance<TLumetraCoreOutboxMinimizer>(pOutboxMinimizer);
    WriteTextOut(m.GetMinimizingType(), nBufferSize, pNeeded, pBuffer);
  });
}

LumetraCoreResult lumetracore_outboxminimizer_minimize(LumetraCore_OutboxMinimizer pOutboxMinimizer, float* pMatrix,
                                                       LumetraCore_Mesh pMesh) {
  return InstanceCall(pOutboxMinimizer, [&] {
    CheckPointer(pMatrix);
    TLumetraCoreMesh& mesh = RequireHandle<TLumetraCoreMesh>(pMesh);
    RequireInstance<TLumetraCoreOutboxMinimizer>(pOutboxMinimizer).Minimize(mesh, pMatrix);
  });
}
