// Fuzz entries of the mesh-dx record and of the Base64 text of support XML.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_Mime.h"
#include "Unit_MeshDX_ImplementationUtil.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "outside_fuzz_entries.h"

namespace {

// std::abort raises no C++ exception, so a finding reported inside one of the try blocks below
// cannot be swallowed by the catch clauses there.
[[noreturn]] void MeshDxFinding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

// The caller's side of the record: answers taken from the input in order;
// at its end every call fails.
struct TMeshDxAnswers {
  const std::uint8_t* At;
  const std::uint8_t* End;
  // A request is met whole or not at all. With 10 bytes left, a 12-byte position fails without
  // moving At or touching out, and the next status byte is still taken from those 10.
  bool Take(void* out, std::size_t n) {
    if (static_cast<std::size_t>(End - At) < n) return false;
    std::memcpy(out, At, n);
    At += n;
    return true;
  }
  // A status byte: 0xFF or the end of the input fails the call.
  bool Ok() {
    std::uint8_t status = 0xFF;
    return Take(&status, 1) && status != 0xFF;
  }
};

TMeshDxAnswers& AnswersOf(void* record) {
  return *static_cast<TMeshDxAnswers*>(static_cast<TMeshDXRecord*>(record)->Handle);
}

// Serves as both the vertex and the triangle count callback. The && stops after a failed status,
// so the value bytes stay unread and become the next call's answer. The count is passed on as it
// comes, so it may be negative or huge.
std::int32_t DxCount(void* record, std::int32_t* count) {
  TMeshDxAnswers& a = AnswersOf(record);
  return a.Ok() && a.Take(count, 4) ? 0 : 1;
}
std::int32_t DxPosition(void* record, std::int32_t, float* position) {
  TMeshDxAnswers& a = AnswersOf(record);
  return a.Ok() && a.Take(position, 12) ? 0 : 1;
}
std::int32_t DxTriangle(void* record, std::int32_t, std::int32_t* vertices) {
  TMeshDxAnswers& a = AnswersOf(record);
  return a.Ok() && a.Take(vertices, 12) ? 0 : 1;
}

void CheckMeshDxResult(TQGM_BasicMesh& mesh) {
  for (std::int32_t i = 0; i < mesh.GetNodeCount(); ++i) {
    const TQGM_Node* n = mesh.GetNode(i);
    // Positions are raw input bytes and can hold any bit pattern, NaN and infinity included, so
    // the reader has to keep those out of the mesh.
    if (!std::isfinite(n->x) || !std::isfinite(n->y) || !std::isfinite(n->z)) MeshDxFinding("non-finite node");
  }
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    const TQGM_Face* f = mesh.GetFace(i);
    if (QGM_IsFaceValid(f) && !QGM_IsFaceSane(f)) MeshDxFinding("insane face");
  }
}

}  // namespace

int MeshDxFuzzOne(const std::uint8_t* data, std::size_t size) {
  // The record points at this local through Handle, and the callbacks advance it, so it has to
  // live until MeshDX_ReadMesh returns.
  TMeshDxAnswers answers{data, data + size};
  TMeshDXTable table{};
  TMeshDXRecord record{};
  if (!answers.Take(&record.Signature, 4) || !answers.Take(&table.Version, 4)) return 0;
  table.GetVertexCount = DxCount;
  table.GetTriangleCount = DxCount;
  table.GetVertexPosition = DxPosition;
  table.GetTriangle = DxTriangle;
  record.Handle = &answers;
  record.Table = &table;
  if (MeshDX_CheckInterface(&record, kMeshDXCapability, false) != 0) return 0;
  // Created outside the try block so that the handler can still look at what a refused read left
  // in it.
  auto mesh = std::make_unique<TQGM_BasicMesh>();
  try {
    MeshDX_ReadMesh(mesh.get(), &record);
  } catch (const EAssertionFailed& e) {
    std::fprintf(stderr, "%s\n", e.what());
    MeshDxFinding("assertion");
  } catch (const EGeneralException&) {
    if (mesh->GetNodeCount() != 0 || mesh->GetFaceCount() != 0) MeshDxFinding("a refused record left a mesh");
    return 0;
  }
  CheckMeshDxResult(*mesh);
  return 0;
}

int Base64FuzzOne(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    // The constructor argument is the text size plus one, held between 4096 and 65536: 100
    // characters give 4096, 10000 give 10001 and 100000 give 65536.
    TFastMemoryStream stream(static_cast<std::int32_t>(std::clamp<std::size_t>(size + 1, 4096, 65536)));
    Base64DecodeString(text, &stream);
    // Four characters give at most three bytes.
    if (stream.Size() > static_cast<std::int64_t>(size / 4 * 3)) MeshDxFinding("more bytes than the text holds");
    stream.SetPosition(0);
    std::unique_ptr<TQGM_BasicMesh> mesh = TQGM_BasicMesh::CreateFromQCMStream(&stream);
    // A null mesh is an accepted outcome and ends the input without a finding.
    if (mesh != nullptr) CheckMeshDxResult(*mesh);
  } catch (const EAssertionFailed& e) {
    std::fprintf(stderr, "%s\n", e.what());
    MeshDxFinding("assertion");
  } catch (const EGeneralException&) {
  }
  return 0;
}
