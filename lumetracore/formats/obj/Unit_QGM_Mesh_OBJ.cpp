/*
 * Builds a triangle mesh from OBJ text. ReadStream takes statements from the loader one at a time
 * and keeps what they add up to in a TReadState: nodes, texture coordinates, the current material
 * and the optional texture, colour and group tables. A face passes through BuildFace, which
 * resolves its indices, gets its sides from the edge map and hands triangles to MakeTriangle,
 * directly or through a triangulator. It takes the material and vertices known at its point in the
 * text, so statement order matters. After the last statement, edges without a face are marked
 * deleted and the result is checked.
 */
#include "Unit_QGM_Mesh_OBJ.h"

#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <string_view>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_BufferedASCIIReader.h"
#include "Unit_CrashLogger.h"
#include "Unit_QGM_MeshInformation_FaceGroups.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_OBJLoader.h"
#include "Unit_QGM_PolygonFaceTriangulation.h"
#include "Unit_QGM_QuadrangleTriangulation.h"
#include "Unit_QGM_ReadResultCheck.h"
#include "Unit_UUIDGenerator.h"
#include "Unit_UniCode.h"

namespace {

constexpr const char* kModule = "Unit_QGM_Mesh_OBJ";
constexpr std::uint32_t kNoMaterialColor = 0x080808;
constexpr std::int32_t kLogCode = 4096;
constexpr std::int32_t kLogSeverity = 3;

// Node pair -> edge: per node (the smaller index of the pair) a list of
// its edges, newest first, so an entry made later for the same pair hides
// the older one. Lists are short (the node's degree) and the arrays are
// indexed by node and entry, which keeps lookups local.
class TEdgeMap {
 public:
  // Pairs are ordered, so (7, 3) and (3, 7) both search the list of node 3 for 7.
  TQGM_Edge* Find(std::int32_t a, std::int32_t b) const {
    if (a > b) std::swap(a, b);
    if (static_cast<std::size_t>(a) >= fHead.size()) return nullptr;
    for (std::int32_t i = fHead[static_cast<std::size_t>(a)]; i >= 0; i = fEntries[static_cast<std::size_t>(i)].Next)
      if (fEntries[static_cast<std::size_t>(i)].Other == b) return fEntries[static_cast<std::size_t>(i)].Edge;
    return nullptr;
  }
  void Add(std::int32_t a, std::int32_t b, TQGM_Edge* edge) {
    if (a > b) std::swap(a, b);
    if (static_cast<std::size_t>(a) >= fHead.size()) fHead.resize(static_cast<std::size_t>(a) + 1, -1);
    // The entry links to the old head before the head moves to it; links are indices, so growing
    // the vector does not break them.
    fEntries.push_back({b, fHead[static_cast<std::size_t>(a)], edge});
    fHead[static_cast<std::size_t>(a)] = static_cast<std::int32_t>(fEntries.size() - 1);
  }
  void ReserveNodes(std::size_t n) {
    if (n > fHead.size()) fHead.resize(n, -1);
  }

 private:
  struct TEntry {
    std::int32_t Other;
    std::int32_t Next;
    TQGM_Edge* Edge;
  };
  std::vector<std::int32_t> fHead;
  std::vector<TEntry> fEntries;
};

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string WithoutQuotes(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c != '"' && c != '\'') r.push_back(c);
  return r;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Cuts at the last slash of either kind: "maps\wood.png" and "maps/wood.png" both give "wood.png".
std::string FileNamePart(const std::string& name) {
  const std::size_t p = name.find_last_of("/\\");
  return p == std::string::npos ? name : name.substr(p + 1);
}

std::int64_t ColorChannel(float c) { return static_cast<std::int64_t>(std::nearbyint(c * 255.0f)); }

}  // namespace

struct TQGM_Mesh_OBJFile::TReadState {
  TQGM_Mesh_OBJFile* Mesh;
  TQGM_TextureDataSource* Source;
  TQGM_NodeEdgeLists* Lists = nullptr;
  TEdgeMap Edges;
  std::vector<TQGM_Node*> Nodes;

  // The face being built.
  TFastPointerList FaceEdges{64};
  std::vector<std::int32_t> VertexIndices, TexIndices;
  std::vector<std::int32_t> CornerVertices, CornerTex;
  bool FaceHasTex = false;
  std::int32_t QuadNumber = 0;  // 0: the face is not a quad

  std::vector<std::array<float, 2>> TexCoords;
  // Material library content.
  std::vector<std::string> TextureFiles;
  // Material name to texture id; id n belongs to TextureFiles[n - 1].
  std::map<std::string, std::int32_t> MaterialTexture;
  std::vector<std::pair<std::string, std::array<float, 3>>> MaterialColors;
  bool AnyColor = false;
  std::string Material;

  TQGM_MeshInformation_TexCoords* TexInfo = nullptr;
  std::int32_t TexturesLoaded = 0;
  TQGM_MeshInformation_ColoredNodes* ColorInfo = nullptr;
  TQGM_MeshInformation_FaceGroups* GroupInfo = nullptr;
  std::int32_t QuadGroup = 0;
  std::int32_t NextQuad = 1;

  // A new edge, linked into the node edge lists when they are made (node
  // tags are the node indices).
  TQGM_Edge* NewEdge(TQGM_Node* a, TQGM_Node* b) {
    TQGM_Edge* edge = Mesh->AddEdge(a, b);
    if (Lists != nullptr) Lists->LinkEdge(edge, a->tag, b->tag);
    return edge;
  }

  // An edge holds at most two faces. When the known one is full, a second edge between the same
  // nodes is made and, being entered last, is what the next lookup finds: a third triangle on a
  // side starts it, a fourth completes it.
  TQGM_Edge* GetOrCreateEdge(TQGM_Node* a, TQGM_Node* b) {
    TQGM_Edge* edge = Edges.Find(a->tag, b->tag);
    if (edge != nullptr && QGM_GetEdgeFaceCount(edge) < 2) return edge;
    edge = NewEdge(a, b);
    Edges.Add(a->tag, b->tag, edge);
    return edge;
  }

  void MakeTriangle(TQGM_Edge* e0, TQGM_Edge* e1, TQGM_Edge* e2);
  void TexCoordsOf(TQGM_Face* face);
  std::uint32_t FaceColor() const;
  void BuildFace(TObjFileLoader& loader);
  bool ReadMaterialLibrary(const std::string& name);
  void UseMaterialLibrary(const std::string& name, TObjFileLoader& loader);
};

void TQGM_Mesh_OBJFile::TReadState::MakeTriangle(TQGM_Edge* e0, TQGM_Edge* e1, TQGM_Edge* e2) {
  LUM_ASSERT(e0 != nullptr && e1 != nullptr && e2 != nullptr, kModule);
  if (e0 == e1 || e1 == e2 || e0 == e2) return;
  TQGM_Edge* e[3] = {e0, e1, e2};
  // The edges were looked up before earlier triangles of the same polygon were made, so one may
  // have filled up since. Its replacement is not entered in the map, so later faces do not find it
  // there.
  for (TQGM_Edge*& edge : e)
    if (QGM_GetEdgeFaceCount(edge) >= 2) edge = NewEdge(edge->node0, edge->node1);
  TQGM_Face* face = Mesh->AddFace(e[0], e[1], e[2]);
  if (TexInfo != nullptr) TexCoordsOf(face);
  if (ColorInfo != nullptr) {
    const std::uint32_t c = FaceColor();
    ColorInfo->SetColors(face->index, c, c, c);
  }
  // The triangles of one quad get the same three numbers, and the running quad number sets them
  // apart from other quads; TMeshQuadStructure pairs them again by this.
  if (QuadNumber > 0 && GroupInfo != nullptr) *GroupInfo->GetRecord(face->index) = {QuadGroup, 1, QuadNumber};
  if (!QGM_IsFaceSane(face)) {
    // Unlinking reads the face's edges, so it must come before they are overwritten. The face
    // stays in the mesh, marked deleted, and the handler is told so that the attached information
    // can follow.
    for (std::int32_t k = 0; k < 3; ++k) Mesh->UnlinkFaceFromEdge(face, QGM_GetFaceEdge(face, k));
    face->edge0 = face->edge1 = face->edge2 = QGM_DeletedEdge();
    if (TQGM_MeshInformationHandler* h = Mesh->GetInformationHandler()) h->DeleteFace(face->index);
  }
}

void TQGM_Mesh_OBJFile::TReadState::TexCoordsOf(TQGM_Face* face) {
  TQGM_TexCoordRecord* r = TexInfo->GetRecord(face->index);
  if (r == nullptr) return;
  *r = {};
  // A material without an image leaves the cleared record, so the face has no texture.
  const auto it = MaterialTexture.find(Material);
  if (it == MaterialTexture.end()) return;
  r->TextureId = static_cast<std::uint16_t>(it->second);
  const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
  for (std::size_t k = 0; k < 3; ++k) {
    if (!FaceHasTex || CornerTex.size() < 3 || nodes[k] == nullptr) continue;
    // Triangulation may reorder corners, so each is found by its node index, not its position; a
    // node named twice in the face takes the texture index of its first mention.
    std::size_t p = 0;
    while (p < CornerVertices.size() && CornerVertices[p] != nodes[k]->tag) ++p;
    if (p >= CornerVertices.size() || p >= CornerTex.size()) continue;
    const std::int32_t t = CornerTex[p];
    // An index outside the list leaves the corner at 0, 0 and does not reject the face, unlike a
    // bad vertex index.
    if (t < 0 || t >= static_cast<std::int32_t>(TexCoords.size())) continue;
    r->UV[k][0] = TexCoords[static_cast<std::size_t>(t)][0];
    r->UV[k][1] = TexCoords[static_cast<std::size_t>(t)][1];
  }
}

std::uint32_t TQGM_Mesh_OBJFile::TReadState::FaceColor() const {
  // The first entry of a name wins, so a later Kd for the same material has no effect.
  for (const auto& m : MaterialColors) {
    if (m.first != Material) continue;
    // Red goes into the lowest byte: 1, 0.5, 0 gives 255 + 128 * 256 = 33023, as 127.5 rounds to
    // the even 128.
    const std::int64_t c = ColorChannel(m.second[0]) + ColorChannel(m.second[1]) * 256 + ColorChannel(m.second[2]) * 65536;
    return static_cast<std::uint32_t>(c & 0xFFFFFF);
  }
  return kNoMaterialColor;
}

void TQGM_Mesh_OBJFile::TReadState::BuildFace(TObjFileLoader& loader) {
  const auto nodeCount = static_cast<std::int64_t>(Nodes.size());
  // Negative values count back from the nodes read so far: with 10 nodes -2 gives 9, the last one,
  // and -1 gives 10, which the range test below refuses. Anything reaching before the first node
  // becomes -1 and is refused as well.
  for (std::int32_t& v : VertexIndices)
    if (v < 0) v = static_cast<std::int32_t>(std::max<std::int64_t>(-1, nodeCount + 1 + v));
  if (TexInfo != nullptr && FaceHasTex) {
    const auto texCount = static_cast<std::int64_t>(TexCoords.size());
    for (std::int32_t& t : TexIndices)
      if (t < 0) t = static_cast<std::int32_t>(std::max<std::int64_t>(-1, texCount + 1 + t));
  }
  for (std::int32_t v : VertexIndices)
    if (v < 0 || v >= nodeCount) throw EGeneralException("wavefront parse error in line " + std::to_string(loader.LineNumber()));
  CornerVertices.clear();
  CornerTex.clear();
  // Copied before repeats are removed from VertexIndices; taken later, the vertex positions would
  // no longer match the texture indices.
  if (!TextureFiles.empty() && !TexCoords.empty()) {
    CornerVertices = VertexIndices;
    if (FaceHasTex) CornerTex = TexIndices;
  }
  // A corner repeating its predecessor adds no side ("f 1 2 2 3" is a
  // triangle).
  std::vector<std::int32_t>& corners = VertexIndices;
  // Compacts in place, kept never passing i. Corners at the end that equal the first go too, since
  // the last side closes the ring: 1 2 3 1 becomes 1 2 3.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < corners.size(); ++i)
    if (kept == 0 || corners[i] != corners[kept - 1]) corners[kept++] = corners[i];
  while (kept > 1 && corners[kept - 1] == corners[0]) --kept;
  corners.resize(kept);

  FaceEdges.Clear();
  const std::size_t n = corners.size();
  // Such a face is skipped silently before any edge is made; it does not count in fDroppedFaces.
  if (n < 3) return;
  for (std::size_t i = 0; i < n; ++i)
    FaceEdges.Add(GetOrCreateEdge(Nodes[static_cast<std::size_t>(corners[i])],
                                  Nodes[static_cast<std::size_t>(corners[(i + 1) % n])]));
  auto edge = [this](std::int32_t i) { return static_cast<TQGM_Edge*>(FaceEdges.GetItem(i)); };
  QuadNumber = 0;
  if (n == 3) {
    MakeTriangle(edge(0), edge(1), edge(2));
    return;
  }
  // Inner edges made by a triangulator go through the same lookup as the sides, and its triangles
  // through MakeTriangle, so they get texture and colour like single triangles.
  const TQGM_FaceTriaEdgeCallback onEdge = [this](TQGM_Node* a, TQGM_Node* b) { return GetOrCreateEdge(a, b); };
  const TQGM_FaceTriaFaceCallback onFace = [this](TQGM_Edge* a, TQGM_Edge* b, TQGM_Edge* c) { MakeTriangle(a, b, c); };
  try {
    if (n == 4) {
      if (GroupInfo == nullptr) {
        GroupInfo = new TQGM_MeshInformation_FaceGroups(Mesh->GetFaceCount());
        Mesh->AddInformation(GroupInfo);
        QuadGroup = GroupInfo->AddGroup("quads" + NewUUIDString());
      }
      // Numbers start at 1 because 0 means no quad in MakeTriangle.
      QuadNumber = NextQuad++;
      TQGM_QuadrangleTriangulation(Mesh, &FaceEdges).Triangulate(onEdge, onFace);
    } else {
      TQGM_PolygonFaceTriangulation(Mesh, &FaceEdges).Triangulate(onEdge, onFace);
    }
  } catch (const std::exception& e) {
    // A polygon that cannot be triangulated does not stop the import: it is counted and logged,
    // and reading goes on. Sides it leaves without a face are marked deleted at the end of
    // ReadStream.
    ++Mesh->fDroppedFaces;
    CrashLogException(&e, kLogCode, kLogSeverity);
  }
  QuadNumber = 0;
}

bool TQGM_Mesh_OBJFile::TReadState::ReadMaterialLibrary(const std::string& name) {
  if (Source == nullptr) return false;
  std::unique_ptr<TStream> stream = Source->OpenTextureStream(name);
  if (stream == nullptr) return false;
  TBufferedASCIIReader reader(stream.get());
  std::string line, current;
  // The next free id; it goes on from libraries read before, so ids stay unique across them.
  std::int32_t counter = static_cast<std::int32_t>(TextureFiles.size()) + 1;
  bool answer = false;
  while (reader.ReadLine(line)) {
    const std::string_view s = Trimmed(line);
    if (s.substr(0, 6) == "newmtl") {
      current.assign(s.size() > 7 ? s.substr(7) : std::string_view());
    } else if (s.substr(0, 6) == "map_Kd") {
      if (s.size() <= 6) continue;
      const std::string file = FileNamePart(WithoutQuotes(s.size() > 7 ? s.substr(7) : std::string_view()));
      std::size_t p = 0;
      while (p < TextureFiles.size() && Lower(TextureFiles[p]) != Lower(file)) ++p;
      // File names are compared without case, so "Wood.png" and "wood.PNG" share one texture id.
      if (p == TextureFiles.size()) {
        answer = true;
        TextureFiles.push_back(file);
        MaterialTexture[current] = counter++;
      } else {
        MaterialTexture[current] = static_cast<std::int32_t>(p) + 1;
      }
    } else if (s.substr(0, 2) == "Kd") {
      std::string_view rest = s.substr(2);
      std::array<float, 3> rgb{};
      for (float& c : rgb) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view token = rest.substr(0, end);
        // Not caught anywhere in this reader, so one unreadable colour ends the whole import.
        if (!ObjParseFloat(token, c)) throw EGeneralException("'" + std::string(token) + "' is not a valid floating point value");
        rest.remove_prefix(end);
      }
      MaterialColors.emplace_back(current, rgb);
      AnyColor = true;
    }
  }
  return answer;
}

void TQGM_Mesh_OBJFile::TReadState::UseMaterialLibrary(const std::string& name, TObjFileLoader& loader) {
  // Only a name ending in lower-case ".mtl" is used: in "box.mtl" it is found at 3 and 3 + 4 is
  // the length, while "box.mtl.bak" is ignored.
  const std::size_t at = name.find(".mtl");
  if (at == std::string::npos || at + 4 != name.size()) return;
  loader.SetTextureCoordinatesEnabled(ReadMaterialLibrary(name));
  if (!TextureFiles.empty()) {
    if (TexInfo == nullptr) {
      TexInfo = new TQGM_MeshInformation_TexCoords(Mesh->GetFaceCount());
      Mesh->AddInformation(TexInfo);
    }
    // Each image loads on its own: one that fails stays an empty texture.
    for (; TexturesLoaded < static_cast<std::int32_t>(TextureFiles.size()); ++TexturesLoaded) {
      // TexturesLoaded goes on from earlier libraries, so each image is requested once and its id
      // equals its place in TextureFiles plus one.
      TQGM_MeshInformation_TexCoordTextureInfo* info = TexInfo->AddTextureWithID(TexturesLoaded + 1);
      try {
        info->LoadTexture(TextureFiles[static_cast<std::size_t>(TexturesLoaded)], Source);
      } catch (const std::exception& e) {
        CrashLogException(&e, kLogCode, kLogSeverity);
      }
    }
  }
  if (AnyColor && ColorInfo == nullptr) {
    ColorInfo = new TQGM_MeshInformation_ColoredNodes(Mesh->GetFaceCount());
    Mesh->AddInformation(ColorInfo);
  }
}

TQGM_Mesh_OBJFile::TQGM_Mesh_OBJFile() = default;
TQGM_Mesh_OBJFile::~TQGM_Mesh_OBJFile() = default;

std::unique_ptr<TQGM_Mesh_OBJFile> TQGM_Mesh_OBJFile::CreateFromFile(const std::string& fileName,
                                                                     TProgressHandler* progress,
                                                                     TQGM_NodeEdgeLists* lists) {
  TUniCodeFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  const std::size_t slash = fileName.find_last_of('/');
  TQGM_TextureDataSource_File source(slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1));
  std::unique_ptr<TQGM_Mesh_OBJFile> mesh(new TQGM_Mesh_OBJFile());
  mesh->ReadStream(&stream, &source, progress, lists);
  return mesh;
}

std::unique_ptr<TQGM_Mesh_OBJFile> TQGM_Mesh_OBJFile::CreateFromStream(TStream* stream, TQGM_TextureDataSource* source,
                                                                       TProgressHandler* progress) {
  LUM_ASSERT(stream != nullptr, kModule);
  std::unique_ptr<TQGM_Mesh_OBJFile> mesh(new TQGM_Mesh_OBJFile());
  mesh->ReadStream(stream, source, progress, nullptr);
  return mesh;
}

void TQGM_Mesh_OBJFile::ReadStream(TStream* stream, TQGM_TextureDataSource* source, TProgressHandler* progress,
                                   TQGM_NodeEdgeLists* lists) {
  TReadState state;
  state.Mesh = this;
  state.Source = source;
  if (lists != nullptr) {
    lists->Start(GetNodeCount());
    state.Lists = lists;
  }
  TObjFileLoader loader(stream);
  if (progress != nullptr) progress->PushInterval(100);
  const std::int64_t size = stream->Size();
  const std::int64_t start = stream->Position();
  std::int32_t lastPercent = -1;
  std::array<float, 3> point{};
  std::string name;
  std::uint32_t statements = 0;
  std::int64_t faceRecords = 0;
  // An empty stream is skipped, which also keeps the percentage below from dividing by zero.
  if (size > start) {
    while (!loader.EndOfFile()) {
      if (progress != nullptr && (statements++ & 1023) == 0) {
        const auto percent = static_cast<std::int32_t>((stream->Position() - start) * 100 / (size - start));
        if (percent != lastPercent) progress->SetProgress(percent, std::string());
        lastPercent = percent;
      }
      state.VertexIndices.clear();
      state.TexIndices.clear();
      switch (loader.ReadStatement(point, &state.VertexIndices, &state.TexIndices, name)) {
        case oskVertex: {
          TQGM_Node* node = AddNode();
          node->x = point[0], node->y = point[1], node->z = point[2];
          // The tag is the node's index; the edge map, the lists and the corner search in
          // TexCoordsOf depend on it staying so until reading ends.
          node->tag = GetNodeCount() - 1;
          state.Nodes.push_back(node);
          if (lists != nullptr) lists->AddNode();
          break;
        }
        case oskTexCoord:
          state.TexCoords.push_back({point[0], point[1]});
          break;
        case oskUseMaterial:
          state.Material = name;
          break;
        case oskMaterialLibrary:
          state.UseMaterialLibrary(name, loader);
          break;
        case oskFace:
          ++faceRecords;
          state.FaceHasTex = loader.FaceHasTextureIndices();
          state.BuildFace(loader);
          break;
        default:
          break;
      }
    }
  }
  if (progress != nullptr) progress->PopInterval();
  // Edges without a face are left, for example, by polygons that failed and by triangles taken
  // back as not sane. They are marked deleted, not removed, so edge indices hold.
  for (std::int32_t i = 0; i < GetEdgeCount(); ++i) {
    TQGM_Edge* e = GetEdge(i);
    if (QGM_IsEdgeValid(e) && QGM_GetEdgeFaceCount(e) == 0) {
      e->node0 = e->node1 = QGM_DeletedNode();
      e->face0 = e->face1 = nullptr;
      // The lists hold the deleted edge: the editing layer builds its own.
      if (lists != nullptr) lists->Discard();
    }
  }
  // Text without a vertex, a face or an OBJ statement is some other file.
  if (state.Nodes.empty() && faceRecords == 0 && loader.FirstForeignLine() > 0)
    throw EGeneralException("Invalid OBJ File: line " + std::to_string(loader.FirstForeignLine()) +
                            " holds no OBJ statement");
  // Passes the counts of the text, not of the mesh: faceRecords includes faces that were skipped
  // or dropped.
  QGM_CheckReadResult(*this, {static_cast<std::int64_t>(state.Nodes.size()), faceRecords}, "OBJ");
}
