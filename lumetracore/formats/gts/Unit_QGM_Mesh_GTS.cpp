/*
 * Builds a triangle mesh from a GTS file: TGtsFileLoader supplies the numbers, ReadStream checks
 * them and creates nodes, edges and faces. The records have to be read in this order, since an
 * edge line names nodes and a face line names edges that must already exist. Unused edges are
 * removed only after the last face, which might still need them. A failure leaves as an exception,
 * which frees the half-built mesh held by CreateFromStream.
 */
#include "Unit_QGM_Mesh_GTS.h"

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_GTSLoader.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_ReadResultCheck.h"
#include "Unit_UniCode.h"

namespace {

constexpr const char* kModule = "Unit_QGM_Mesh_GTS";
constexpr std::int32_t kProgressStride = 1000;

void Report(TProgressHandler* progress, std::int32_t i, std::int32_t count) {
  if (progress != nullptr && i % kProgressStride == 0 && count > 0)
    progress->SetProgress(static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 100 / count), std::string());
}

// True when the three edges run around one triangle: three distinct nodes,
// each the end of exactly two of the edges.
bool ClosesTriangle(const TQGM_Edge* a, const TQGM_Edge* b, const TQGM_Edge* c) {
  // Edges 1-2, 2-3 and 3-1 give the ends 1, 2, 2, 3, 3, 1, each used twice; the direction of an
  // edge does not matter. Edges 1-2, 1-3 and 1-4 use node 1 three times and fail.
  const TQGM_Node* ends[6] = {a->node0, a->node1, b->node0, b->node1, c->node0, c->node1};
  for (const TQGM_Node* n : ends) {
    int uses = 0;
    for (const TQGM_Node* m : ends) uses += (m == n) ? 1 : 0;
    if (uses != 2) return false;
  }
  // The count alone lets an edge with equal ends through: 1-1, 2-3 and 2-3 also use each node
  // twice.
  return a->node0 != a->node1 && b->node0 != b->node1 && c->node0 != c->node1;
}

}  // namespace

TQGM_Mesh_GTSFile::TQGM_Mesh_GTSFile() = default;
TQGM_Mesh_GTSFile::~TQGM_Mesh_GTSFile() = default;

std::unique_ptr<TQGM_Mesh_GTSFile> TQGM_Mesh_GTSFile::CreateFromFile(const std::string& FileName,
                                                                     TProgressHandler* Progress) {
  TUniCodeFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  return CreateFromStream(&stream, Progress);
}

std::unique_ptr<TQGM_Mesh_GTSFile> TQGM_Mesh_GTSFile::CreateFromStream(TStream* Stream, TProgressHandler* Progress) {
  LUM_ASSERT(Stream != nullptr, kModule);
  std::unique_ptr<TQGM_Mesh_GTSFile> mesh(new TQGM_Mesh_GTSFile());
  mesh->ReadStream(Stream, Progress);
  return mesh;
}

void TQGM_Mesh_GTSFile::ReadStream(TStream* Stream, TProgressHandler* Progress) {
  TGtsFileLoader loader(Stream, false);
  loader.ReadHeader();
  const std::int32_t nv = loader.VertexCount();
  const std::int32_t ne = loader.EdgeCount();
  const std::int32_t nf = loader.FaceCount();

  if (Progress != nullptr) Progress->PushInterval(33);
  for (std::int32_t i = 0; i < nv; ++i) {
    float x = 0, y = 0, z = 0;
    loader.ReadVertex(x, y, z);
    TQGM_Node* node = AddNode();
    node->x = x, node->y = y, node->z = z;
    node->tag = i;
    Report(Progress, i, nv);
  }
  if (Progress != nullptr) {
    Progress->PopInterval();
    Progress->PushInterval(66);
  }
  for (std::int32_t i = 0; i < ne; ++i) {
    std::int32_t a = 0, b = 0;
    loader.ReadEdge(a, b);
    // Tested before GetNode, because the file counts from 1 and a 0 would become index -1.
    if (a < 1 || a > nv || b < 1 || b > nv) throw EGeneralException("invalid GTS node index");
    AddEdge(GetNode(a - 1), GetNode(b - 1));
    Report(Progress, i, ne);
  }
  if (Progress != nullptr) {
    Progress->PopInterval();
    Progress->PushInterval(100);
  }
  for (std::int32_t i = 0; i < nf; ++i) {
    std::int32_t numbers[3] = {0, 0, 0};
    loader.ReadFace(numbers[0], numbers[1], numbers[2]);
    TQGM_Edge* edges[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
      if (numbers[k] < 1 || numbers[k] > GetEdgeCount()) throw EGeneralException("invalid GTS edge index");
      edges[k] = GetEdge(numbers[k] - 1);
    }
    if (!ClosesTriangle(edges[0], edges[1], edges[2])) throw EGeneralException("invalid GTS face");
    // e refers into edges, so a replacement reaches AddFace. The number in the file still means
    // the old, full edge, so a fourth face naming it gets another edge of its own.
    for (TQGM_Edge*& e : edges)
      if (QGM_GetEdgeFaceCount(e) >= 2) e = AddEdge(e->node0, e->node1);
    AddFace(edges[0], edges[1], edges[2]);
    Report(Progress, i, nf);
  }
  if (Progress != nullptr) Progress->PopInterval();
  // Records beyond the header's counts would be lost (a header "0 0 0"
  // before a whole model): the file is refused.
  const std::string rest = loader.ReadContentLine();
  // ReadContentLine skips empty lines and comments but not a line of blanks, which is no record
  // and may end the file.
  if (rest.find_first_not_of(" \t\f\v") != std::string::npos)
    throw EGeneralException("Invalid GTS File: more lines follow the " + std::to_string(nv) + " vertices, " +
                            std::to_string(ne) + " edges and " + std::to_string(nf) + " faces of its header");
  TQGM_Mesh_Advanced::CreateFromBasicMesh(this, false)->DeleteUnusedEdges();
  QGM_CheckReadResult(*this, {nv, nf}, "GTS");
}
