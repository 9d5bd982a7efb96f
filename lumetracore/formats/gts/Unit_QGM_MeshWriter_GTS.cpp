/*
 * Turns a mesh into GTS text, where faces refer to edges and edges to nodes by their position in
 * the file. Meshes come in through WriteMeshes, which either writes them directly or gathers them
 * for EndWrite; both ways end in SaveGTS, which does the formatting. SaveGTS numbers the nodes and
 * valid edges and collects the valid faces before it writes anything, because the counts line
 * comes first and later lines look their numbers up in the two maps.
 */
#include "Unit_QGM_MeshWriter_GTS.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_BufferedStreamWriter.h"
#include "Unit_CoordinateText.h"
#include "Unit_Matrix.h"
#include "Unit_QGM_Mesh.h"

namespace {

constexpr const char* kModule = "Unit_QGM_MeshWriter_GTS";
constexpr std::int32_t kProgressStride = 10000;

void WriteLine(TBufferedStreamWriter& out, const char* text, int length) {
  out.Write(text, length);
  out.Write("\r\n", 2);
}

void Report(TProgressHandler* progress, std::int32_t i, std::int32_t count) {
  // The product is formed in 64 bits: at i = 30,000,000 it is 3,000,000,000, beyond a 32-bit
  // integer. At 20,000 of 50,000 the handler gets 40.
  if (progress != nullptr && i % kProgressStride == 0 && count > 0)
    progress->SetProgress(static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 100 / count), std::string());
}

}  // namespace

std::unique_ptr<TQGM_MeshWriter> TQGM_MeshWriter_GTS::Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                             const std::string& Name, const std::string& Folder) {
  return std::make_unique<TQGM_MeshWriter_GTS>(Stream, OwnsStream, DirectWrite, Name, Folder);
}

void TQGM_MeshWriter_GTS::WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress,
                                      const TCancelQuery& Cancel) {
  // Output captures only this and reads the handler from _progress, so it has to be set before the
  // entry loop runs.
  _progress = Progress;
  const TMeshOutput Output = [this](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
    SaveGTS(GetStream(), Mesh, Matrix, _progress);
  };
  RunEntryLoop(Container, Progress, Cancel, kModule, [&](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
    WriteDirectOrGathered(Mesh, Matrix, kModule, Output);
  });
}

void TQGM_MeshWriter_GTS::EndWrite(TProgressHandler* Progress) {
  WriteGathered(kModule, [this, Progress](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
    SaveGTS(GetStream(), Mesh, Matrix, Progress);
  });
}

void TQGM_MeshWriter_GTS::SaveGTS(TStream* Stream, TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix,
                                  TProgressHandler* Progress) {
  LUM_ASSERT(Stream != nullptr && Mesh != nullptr, kModule);
  TBufferedStreamWriter out(Stream, 1024);
  const std::int32_t nodeCount = Mesh->GetNodeCount();
  std::unordered_map<const TQGM_Node*, std::int32_t> nodeNumber;
  nodeNumber.reserve(static_cast<std::size_t>(nodeCount));
  // Numbers follow GetNode order, which is also the order of the node lines, so GetNode(0) is
  // number 1.
  for (std::int32_t i = 0; i < nodeCount; ++i) nodeNumber.emplace(Mesh->GetNode(i), i + 1);
  std::unordered_map<const TQGM_Edge*, std::int32_t> edgeNumber;
  std::vector<TQGM_Edge*> edges;
  for (std::int32_t i = 0; i < Mesh->GetEdgeCount(); ++i) {
    TQGM_Edge* e = Mesh->GetEdge(i);
    if (!QGM_IsEdgeValid(e)) continue;
    edges.push_back(e);
    // Taken after push_back, the size is the 1-based number: with the second of three edges
    // deleted, the first gets 1 and the third 2.
    edgeNumber.emplace(e, static_cast<std::int32_t>(edges.size()));
  }
  std::vector<TQGM_Face*> faces;
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i)
    if (QGM_IsFaceValid(Mesh->GetFace(i))) faces.push_back(Mesh->GetFace(i));
  const auto edgeCount = static_cast<std::int32_t>(edges.size());
  const auto faceCount = static_cast<std::int32_t>(faces.size());

  // snprintf returns the full length even when it cuts the text short, so this has to hold the
  // longest line or WriteLine would read past it.
  char line[3 * kCoordinateTextSize + 8];
  WriteLine(out, line, std::snprintf(line, sizeof line, "%d %d %d", nodeCount, edgeCount, faceCount));
  if (Progress != nullptr) Progress->PushInterval(33);
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    const TQGM_Node* n = Mesh->GetNode(i);
    float x = n->x, y = n->y, z = n->z;
    // Works on copies, so the mesh keeps its own coordinates.
    if (Matrix != nullptr) Matrix->TransformPoint(x, y, z);
    // Three decimals where they read back exactly, else enough digits.
    char* p = QGM_CoordinateText(line, x, 3);
    *p++ = ' ';
    p = QGM_CoordinateText(p, y, 3);
    *p++ = ' ';
    p = QGM_CoordinateText(p, z, 3);
    WriteLine(out, line, static_cast<int>(p - line));
    Report(Progress, i, nodeCount);
  }
  if (Progress != nullptr) {
    Progress->PopInterval();
    Progress->PushInterval(66);
  }
  for (std::int32_t i = 0; i < edgeCount; ++i) {
    const TQGM_Edge* e = edges[static_cast<std::size_t>(i)];
    WriteLine(out, line, std::snprintf(line, sizeof line, "%d %d", nodeNumber.at(e->node0), nodeNumber.at(e->node1)));
    Report(Progress, i, edgeCount);
  }
  if (Progress != nullptr) {
    Progress->PopInterval();
    Progress->PushInterval(100);
  }
  for (std::int32_t i = 0; i < faceCount; ++i) {
    const TQGM_Face* f = faces[static_cast<std::size_t>(i)];
    // An edge that was filtered out has no number; at then throws std::out_of_range instead of
    // letting a wrong number into the file.
    WriteLine(out, line,
              std::snprintf(line, sizeof line, "%d %d %d", edgeNumber.at(f->edge0), edgeNumber.at(f->edge1),
                            edgeNumber.at(f->edge2)));
    Report(Progress, i, faceCount);
  }
  if (Progress != nullptr) Progress->PopInterval();
  out.Flush();
}
