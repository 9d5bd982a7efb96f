/*
 * Builds a triangle mesh from the records a TPlyFileLoader delivers. ReadStream drives the import
 * in the order of the file: header checks, vertex records to nodes, intermediate elements skipped,
 * face records in batches, trailing elements, then a sweep over edges left without a face.
 * TReadState holds what the steps share, above all the node table indexed by vertex number and the
 * edge table. BuildFace turns a polygon into edges and passes them, directly or through a
 * triangulator's callbacks, to AddFaceFromEdges, which makes the triangle and its colour and
 * texture records. Nodes must all exist before the first face, and their tags must stay the vertex
 * numbers, because edge, colour and texture lookups go through them.
 */
#include "Unit_QGM_Mesh_PLY.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_CrashLogger.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_ReadResultCheck.h"
#include "Unit_FastPointerList.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_NodePairEdges.h"
#include "Unit_QGM_PLYLoader.h"
#include "Unit_QGM_PolygonFaceTriangulation.h"
#include "Unit_QGM_QuadrangleTriangulation.h"
#include "Unit_StringResources.h"
#include "Unit_UniCode.h"

namespace {

constexpr const char* kModule = "Unit_QGM_Mesh_PLY";
constexpr const char* kBigEndianKey = "MESSAGE_OPEN_BIGENDIAN_ERROR";
constexpr std::int32_t kLogCode = 4096;
constexpr std::int32_t kLogSeverity = 3;

// An integer property value; a value no int32 holds (or not a number) is
// refused before it is converted.
std::int32_t IntegerValue(double v, const char* what) {
  // The test is negated so that not-a-number, which fails both comparisons, is refused too. The
  // upper bound is exclusive because 2147483648 is one past the largest int32. Fractions pass and
  // are cut towards zero, so 254.9 gives 254.
  if (!(v >= -2147483648.0 && v < 2147483648.0)) throw EGeneralException(std::string("invalid PLY ") + what);
  return static_cast<std::int32_t>(v);
}

// Keeps the low 8 bits instead of clamping: 256 becomes 0 and -1 becomes 255.
std::uint32_t Channel(double v) { return static_cast<std::uint32_t>(IntegerValue(v, "colour value") & 0xFF); }

// The three arguments are value positions from ValuePositions, not property indices. Red goes into
// the lowest byte: 255, 128, 0 gives 0x0080FF.
std::uint32_t ColorOf(const std::vector<double>& values, std::int32_t red, std::int32_t green, std::int32_t blue) {
  return Channel(values[static_cast<std::size_t>(red)]) | (Channel(values[static_cast<std::size_t>(green)]) << 8) |
         (Channel(values[static_cast<std::size_t>(blue)]) << 16);
}

// Value position of each property in a record (lists take their count and
// items); Positions[i] is the position of property i.
void ValuePositions(const TPlyElement& e, const std::vector<double>& values, std::vector<std::int32_t>& positions) {
  positions.clear();
  std::size_t at = 0;
  for (const TPlyProperty& p : e.Properties) {
    positions.push_back(static_cast<std::int32_t>(at));
    // A list moves everything behind it. For a vertex list followed by red and the values 3 7 8 9
    // 255, the list is at position 0, at grows by the count 3 and then by 1, and red is at
    // position 4.
    if (p.IsList && at < values.size()) at += static_cast<std::size_t>(values[at]);
    ++at;
  }
}

}  // namespace

std::string PLY_BigEndianMessage() {
  // In key mode the bare key is returned, before any text is looked up.
  if (StringResourceHandler().ReturnKeys()) return kBigEndianKey;
  const std::string text = GetResourceText(kBigEndianKey);
  // rfind with start 0 tests the prefix alone. A text beginning with "%%%%" counts as not found,
  // and the built-in English sentence is used instead.
  if (text.rfind("%%%%", 0) != 0) return text;
  return "Binary big-endian PLY files cannot be opened; save the file as ascii or binary little-endian PLY.";
}

// Working state of one ReadStream call. It is a local there, so its tables go away when the import
// ends or throws; the mesh, the lists and the information objects are merely pointed to and are
// not deleted here.
struct TQGM_Mesh_PLYFile::TReadState {
  TQGM_Mesh_PLYFile* Mesh = nullptr;
  TQGM_NodeEdgeLists* Lists = nullptr;
  TQGM_NodePairEdges Edges;
  // Scratch list that BuildFace clears and refills for each polygon; entry i joins corner i to the
  // next one, and the last entry closes the outline.
  TFastPointerList FaceEdges{32};
  // Entry i is the node of vertex record i. Corner numbers are checked against its size in
  // ReadStream before they are used as an index.
  std::vector<TQGM_Node*> Nodes;
  // Stays empty without vertex colours, and that emptiness is what makes AddFaceFromEdges fall
  // back to FaceColor.
  std::vector<std::uint32_t> VertexColors;
  std::uint32_t FaceColor = 0;
  TQGM_MeshInformation_ColoredNodes* ColorInfo = nullptr;
  // Texture coordinates of the face being built: its corner vertices and
  // u, v per corner.
  TQGM_MeshInformation_TexCoords* TexInfo = nullptr;
  std::vector<std::int32_t> Corners;
  std::vector<float> CornerUV;
  std::int32_t FaceTexNumber = 0;
  std::map<std::int32_t, std::int32_t> TextureIds;
  std::int32_t LastTextureId = 0;

  // Gives the texture id for a number and assigns the next free one at first sight. The numbers 5,
  // -1, 2, 5 give 1, 0, 2, 1; -1 does not use up an id, because LastTextureId is raised only in
  // the other branch.
  std::int32_t TextureIdOf(std::int32_t number) {
    auto it = TextureIds.find(number);
    if (it == TextureIds.end()) it = TextureIds.emplace(number, number == -1 ? 0 : ++LastTextureId).first;
    return it->second;
  }

  void RegisterTextures(TQGM_MeshInformation_TexCoords* info, const std::vector<std::string>& files,
                        TQGM_TextureDataSource* source) {
    for (const std::string& file : files) {
      // The entry is added before the source is tested and the image loaded, so a file without an
      // image still has its entry and the ids of later files do not shift.
      TQGM_MeshInformation_TexCoordTextureInfo* texture = info->AddTexture();
      if (source == nullptr) continue;
      try {
        texture->LoadTexture(file, source);
      } catch (const std::exception& e) {
        // A failed image is logged and the import goes on with the next file.
        CrashLogException(&e, kLogCode, kLogSeverity);
      }
    }
  }

  // A new edge between nodes A and B (vertex numbers IA and IB), linked
  // into the node edge lists when they are made.
  TQGM_Edge* NewEdge(TQGM_Node* a, TQGM_Node* b, std::int32_t ia, std::int32_t ib) {
    TQGM_Edge* e = Mesh->AddEdge(a, b);
    if (Lists != nullptr) Lists->LinkEdge(e, ia, ib);
    return e;
  }

  // Looks the pair up by node tags. An edge that already has two faces is replaced in its slot by
  // a new one on the same nodes, so a third face on the pair 4, 9 starts a second edge there and a
  // fourth face can share it.
  TQGM_Edge* GetOrCreateEdge(TQGM_Node* a, TQGM_Node* b) {
    if (Edges.Empty()) Edges.Reserve(3 * static_cast<std::int64_t>(Nodes.size()));
    TQGM_Edge*& slot = Edges.Slot(a->tag, b->tag);
    if (slot != nullptr && QGM_GetEdgeFaceCount(slot) < 2) return slot;
    slot = NewEdge(a, b, a->tag, b->tag);
    return slot;
  }

  // The same for the nodes of vertices A and B (node tags are the vertex
  // numbers), without reading the node records.
  TQGM_Edge* GetOrCreateEdgeAt(std::int32_t a, std::int32_t b) {
    if (Edges.Empty()) Edges.Reserve(3 * static_cast<std::int64_t>(Nodes.size()));
    TQGM_Edge*& slot = Edges.Slot(a, b);
    if (slot != nullptr && QGM_GetEdgeFaceCount(slot) < 2) return slot;
    slot = NewEdge(Nodes[static_cast<std::size_t>(a)], Nodes[static_cast<std::size_t>(b)], a, b);
    return slot;
  }

  // Makes one triangle from three edges and fills its colour and texture records. Two equal edges
  // cannot bound a triangle, so such input returns without a face; counting that drop is left to
  // BuildFace.
  void AddFaceFromEdges(TQGM_Edge* ea, TQGM_Edge* eb, TQGM_Edge* ec) {
    LUM_ASSERT(ea != nullptr && eb != nullptr && ec != nullptr, kModule);
    if (ea == eb || eb == ec || ea == ec) return;
    TQGM_Edge* e[3] = {ea, eb, ec};
    // The edges were fetched before this triangle is attached, so one may have received its second
    // face since, for example when a polygon runs over the same node pair twice. The substitute
    // made here is not entered in the edge table; the next lookup of the pair finds the full edge
    // and replaces it.
    for (TQGM_Edge*& edge : e)
      if (QGM_GetEdgeFaceCount(edge) >= 2) edge = NewEdge(edge->node0, edge->node1, edge->node0->tag, edge->node1->tag);
    TQGM_Face* face = Mesh->AddFace(e[0], e[1], e[2]);
    if (ColorInfo != nullptr) {
      if (!VertexColors.empty()) {
        // Colours are matched through the nodes of the finished face, since the corner order of a
        // triangulated polygon need not be that of the file.
        const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
        std::uint32_t c[3] = {0, 0, 0};
        for (std::size_t k = 0; k < 3; ++k)
          if (nodes[k] != nullptr) c[k] = VertexColors[static_cast<std::size_t>(nodes[k]->tag)];
        ColorInfo->SetColors(face->index, c[0], c[1], c[2]);
      } else {
        ColorInfo->SetColors(face->index, FaceColor, FaceColor, FaceColor);
      }
    }
    if (TexInfo != nullptr) {
      if (TQGM_TexCoordRecord* r = TexInfo->GetRecord(face->index)) {
        *r = {};
        // Uses find instead of TextureIdOf so that a number not registered by ReadStream gets id 0
        // and does not create a new one.
        const auto found = TextureIds.find(FaceTexNumber);
        r->TextureId = static_cast<std::uint16_t>(found == TextureIds.end() ? 0 : found->second);
        const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
        for (std::size_t k = 0; k < 3; ++k) {
          // Searches the polygon's corners for this node. With corners 4 7 9 2 and a node tagged
          // 9, j is 2 and u, v are entries 4 and 5 of CornerUV. A vertex listed twice gets the
          // coordinates of its first occurrence; a node not found keeps the reset values.
          std::size_t j = 0;
          while (nodes[k] != nullptr && j < Corners.size() && Corners[j] != nodes[k]->tag) ++j;
          if (nodes[k] == nullptr || j >= Corners.size() || 2 * j + 1 >= CornerUV.size()) continue;
          r->UV[k][0] = CornerUV[2 * j];
          r->UV[k][1] = CornerUV[2 * j + 1];
        }
      }
    }
    // The test needs the linked face, so a bad triangle is made first and taken back here.
    // Unlinking comes before the edges are overwritten, while the face still names them. The face
    // is marked by the deleted edge and not erased, and edges left bare are swept at the end of
    // ReadStream.
    if (!QGM_IsFaceSane(face)) {
      for (std::int32_t k = 0; k < 3; ++k) Mesh->UnlinkFaceFromEdge(face, QGM_GetFaceEdge(face, k));
      face->edge0 = face->edge1 = face->edge2 = QGM_DeletedEdge();
      if (TQGM_MeshInformationHandler* h = Mesh->GetInformationHandler()) h->DeleteFace(face->index);
    }
  }

  // Fetches what the pairs of a face built soon need from the edge table
  // (stages of TQGM_NodePairEdges::Prefetch). Always inlined (a call
  // holding only prefetches is dropped).
  [[gnu::always_inline]] void PrefetchFace(const std::int32_t* corners, std::size_t n, int Stage) const {
    for (std::size_t k = 0; k < n; ++k) {
      // The same pairs that BuildFace will ask for: corners 5 6 8 give 5-6, 6-8 and 8-5.
      Edges.Prefetch(corners[k], corners[k + 1 < n ? k + 1 : 0], Stage);
      if (Stage == 0 && Lists != nullptr) Lists->Prefetch(corners[k]);
    }
  }

  // Turns one polygon of n vertex numbers into triangles. The caller must have checked the numbers
  // against Nodes and set FaceColor or the texture fields for this face beforehand.
  void BuildFace(const std::int32_t* corners, std::size_t n) {
    FaceEdges.Clear();
    if (n < 3) {
      ++Mesh->fDroppedFaces;
      return;
    }
    for (std::size_t k = 0; k < n; ++k) FaceEdges.Add(GetOrCreateEdgeAt(corners[k], corners[k + 1 < n ? k + 1 : 0]));
    auto edge = [this](std::int32_t i) { return static_cast<TQGM_Edge*>(FaceEdges.GetItem(i)); };
    if (n == 3) {
      // A repeated corner shows up as a repeated edge, because pairs are unordered: corners 3 3 5
      // give the pairs 3-3, 3-5 and 5-3, and the last two are one edge. The drop is counted here,
      // and AddFaceFromEdges then returns without a face.
      if (edge(0) == edge(1) || edge(1) == edge(2) || edge(0) == edge(2)) ++Mesh->fDroppedFaces;
      AddFaceFromEdges(edge(0), edge(1), edge(2));
      return;
    }
    // Inner diagonals go through the same table as the outline edges, so the two triangles beside
    // a diagonal share it.
    const TQGM_FaceTriaEdgeCallback onEdge = [this](TQGM_Node* a, TQGM_Node* b) { return GetOrCreateEdge(a, b); };
    const TQGM_FaceTriaFaceCallback onFace = [this](TQGM_Edge* a, TQGM_Edge* b, TQGM_Edge* c) {
      AddFaceFromEdges(a, b, c);
    };
    try {
      if (n == 4)
        TQGM_QuadrangleTriangulation(Mesh, &FaceEdges).Triangulate(onEdge, onFace);
      else
        TQGM_PolygonFaceTriangulation(Mesh, &FaceEdges).Triangulate(onEdge, onFace);
    } catch (const std::exception& e) {
      // An exception costs this polygon and not the import. It is counted and logged, and
      // ReadStream goes on with the next face.
      ++Mesh->fDroppedFaces;
      CrashLogException(&e, kLogCode, kLogSeverity);
    }
  }
};

TQGM_Mesh_PLYFile::TQGM_Mesh_PLYFile() = default;
TQGM_Mesh_PLYFile::~TQGM_Mesh_PLYFile() = default;

std::unique_ptr<TQGM_Mesh_PLYFile> TQGM_Mesh_PLYFile::CreateFromFile(const std::string& FileName,
                                                                     TProgressHandler* Progress,
                                                                     TQGM_NodeEdgeLists* Lists) {
  TUniCodeFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  const std::size_t slash = FileName.find_last_of('/');
  // Textures are looked up beside the mesh file: "a/b/mesh.ply" gives the folder "a/b/", with its
  // slash.
  TQGM_TextureDataSource_File source(slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1));
  // Held by the unique_ptr from the start, so a partly filled mesh is freed when ReadStream
  // throws.
  std::unique_ptr<TQGM_Mesh_PLYFile> mesh(new TQGM_Mesh_PLYFile());
  mesh->ReadStream(&stream, Progress, &source, Lists);
  return mesh;
}

std::unique_ptr<TQGM_Mesh_PLYFile> TQGM_Mesh_PLYFile::CreateFromStream(TStream* Stream, TProgressHandler* Progress,
                                                                       TQGM_TextureDataSource* Source) {
  LUM_ASSERT(Stream != nullptr, kModule);
  std::unique_ptr<TQGM_Mesh_PLYFile> mesh(new TQGM_Mesh_PLYFile());
  mesh->ReadStream(Stream, Progress, Source, nullptr);
  return mesh;
}

void TQGM_Mesh_PLYFile::ReadStream(TStream* Stream, TProgressHandler* Progress, TQGM_TextureDataSource* Source,
                                   TQGM_NodeEdgeLists* Lists) {
  TReadState state;
  state.Mesh = this;
  TPlyFileLoader loader(Stream, false);
  loader.ReadHeader();
  if (loader.Format() == pfBinaryBigEndian) throw EGeneralException(PLY_BigEndianMessage());
  const auto& elements = loader.Elements();
  // A header that gives no mesh is refused with what it lacks.
  const auto declares = [&](TPlyElementKind kind) {
    return std::any_of(elements.begin(), elements.end(), [kind](const auto& e) { return e->Kind == kind; });
  };
  if (!declares(pekVertex)) throw EGeneralException("PLY header declares no vertex element");
  if (!declares(pekFace)) throw EGeneralException("PLY header declares no face element");
  if (elements.front()->Kind != pekVertex) throw EGeneralException("Vertex isnot the first element");
  const TPlyElement& vertices = *elements.front();
  const std::int32_t px = vertices.IndexOfName("x"), py = vertices.IndexOfName("y"), pz = vertices.IndexOfName("z");
  // HeaderValid counts three coordinate properties but not which ones: x, x, y passes it, and the
  // missing z is caught by the name lookup.
  if (!loader.HeaderValid() || px < 0 || py < 0 || pz < 0)
    throw EGeneralException("PLY vertex element lacks the coordinates x, y and z");
  std::size_t faceAt = 1;
  while (faceAt < elements.size() && elements[faceAt]->Kind != pekFace) ++faceAt;
  if (faceAt == elements.size()) throw EGeneralException("element face not found");
  const TPlyElement& faces = *elements[faceAt];
  if (faces.FirstListIndex < 0) throw EGeneralException("Cannot read Facelist");
  // Vertices without a face are no mesh; 0 vertices and 0 faces is the
  // empty mesh.
  if (faces.Count == 0 && vertices.Count > 0) throw EGeneralException("PLY file holds vertices but no faces");

  // Counts are checked against what the data can hold before anything is
  // made for them.
  if (loader.MinRecordBytes(vertices) * vertices.Count + loader.MinRecordBytes(faces) * faces.Count > loader.DataSize())
    throw EGeneralException("PLY element counts exceed the file");

  // Colours are read by name; a flag whose three names are not all present
  // leaves the colours out.
  const std::int32_t vr = vertices.IndexOfName("red"), vg = vertices.IndexOfName("green"), vb = vertices.IndexOfName("blue");
  const std::int32_t fr = faces.IndexOfName("red"), fg = faces.IndexOfName("green"), fb = faces.IndexOfName("blue");
  const bool vertexColors = loader.VertexColors() && vr >= 0 && vg >= 0 && vb >= 0;
  // Vertex colours win: face colours are left unused when the vertices bring their own.
  const bool faceColors = loader.FaceColors() && !vertexColors && fr >= 0 && fg >= 0 && fb >= 0;
  const std::int32_t faceTexCoords = loader.FaceTexCoords() ? faces.IndexOf(ppkTexCoordList) : -1;
  if (vertexColors || faceColors) {
    // Must be added before the first face, since AddFaceFromEdges writes the colours by face index
    // as the faces are made.
    state.ColorInfo = new TQGM_MeshInformation_ColoredNodes(GetFaceCount());
    AddInformation(state.ColorInfo);
  }
  if (faceTexCoords >= 0) {
    state.TexInfo = new TQGM_MeshInformation_TexCoords(GetFaceCount());
    AddInformation(state.TexInfo);
    state.RegisterTextures(state.TexInfo, loader.TextureFiles(), Source);
  }
  const std::int32_t vu = loader.VertexTexCoords() ? vertices.IndexOf(ppkVertexTexCoord) : -1;
  const std::int32_t vt = loader.VertexTexNumber() ? vertices.IndexOf(ppkTexNumber) : -1;
  // The second coordinate is taken from the property right after the first one, so that property
  // must exist.
  if (vu >= 0 && vu + 1 >= static_cast<std::int32_t>(vertices.Properties.size()))
    throw EGeneralException("Missing vertex property");
  std::vector<float> vertexUV;
  std::vector<std::int32_t> vertexTexNumbers;

  // At least 1, so that the percentage never divides by zero.
  const std::int64_t size = std::max<std::int64_t>(Stream->Size(), 1);
  std::int32_t lastPercent = -1;
  const auto report = [&] {
    if (Progress == nullptr) return;
    const auto percent = static_cast<std::int32_t>(loader.StreamPosition() * 100 / size);
    // Called for each record, but passes on a percentage only when it has changed.
    if (percent != lastPercent) Progress->SetProgress(percent, std::string());
    lastPercent = percent;
  };
  if (Progress != nullptr) Progress->PushInterval(100);

  std::vector<double> values;
  std::vector<std::int32_t> positions, corners;
  for (std::int32_t i = 0; i < vertices.Count; ++i) {
    report();
    loader.ReadRecord(vertices, values);
    ValuePositions(vertices, values, positions);
    const auto value = [&](std::int32_t p) { return values[static_cast<std::size_t>(positions[static_cast<std::size_t>(p)])]; };
    const double x = value(px), y = value(py), z = value(pz);
    // Narrowed before the finite test, because a double such as 1e300 is finite and turns infinite
    // as a float.
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fz))
      throw EGeneralException("invalid PLY coordinate in vertex " + std::to_string(i));
    TQGM_Node* node = AddNode();
    node->x = fx, node->y = fy, node->z = fz;
    node->tag = i;
    state.Nodes.push_back(node);
    if (vu >= 0) {
      vertexUV.push_back(static_cast<float>(value(vu)));
      vertexUV.push_back(static_cast<float>(value(vu + 1)));
    }
    if (vt >= 0) {
      vertexTexNumbers.push_back(IntegerValue(value(vt), "texture number"));
      // Registered while the vertices are read, so ids follow the order of the vertex records and
      // not that of the faces.
      state.TextureIdOf(vertexTexNumbers.back());
    }
    if (vertexColors)
      state.VertexColors.push_back(ColorOf(values, positions[static_cast<std::size_t>(vr)],
                                           positions[static_cast<std::size_t>(vg)], positions[static_cast<std::size_t>(vb)]));
  }
  for (std::size_t e = 1; e < faceAt; ++e) loader.SkipRecords(*elements[e], elements[e]->Count);
  if (Lists != nullptr) {
    // Room for the edges of a closed triangle mesh: one block for them.
    Lists->Start(GetNodeCount(), 3 * static_cast<std::int64_t>(faces.Count) / 2);
    // Set once the nodes are known and the lists started, and before the first edge, because
    // NewEdge links into the lists as soon as this pointer is there.
    state.Lists = Lists;
  }

  // Faces are read in batches, so that the edge table can be fetched ahead
  // of the face being built; one at a time with texture coordinates (their
  // state is per face).
  const std::size_t batch = state.TexInfo != nullptr ? 1 : 1024;
  std::vector<std::size_t> batchStart;
  std::vector<std::uint32_t> batchColor;
  state.Edges.Reserve(3 * static_cast<std::int64_t>(state.Nodes.size()));
  for (std::int32_t i = 0; i < faces.Count;) {
    corners.clear();
    batchStart.clear();
    batchColor.clear();
    for (; i < faces.Count && batchStart.size() < batch; ++i) {
      report();
      loader.ReadRecord(faces, values);
      ValuePositions(faces, values, positions);
      const auto at = static_cast<std::size_t>(positions[static_cast<std::size_t>(faces.FirstListIndex)]);
      const double n = values[at];
      const std::size_t first = corners.size();
      batchStart.push_back(first);
      for (std::size_t k = 1; k <= static_cast<std::size_t>(n); ++k) {
        const double v = values[at + k];
        // Negated so that not-a-number is refused; the floor test refuses fractions such as 2.5.
        // With 4 nodes, 0 to 3 pass.
        if (!(v >= 0 && v < static_cast<double>(state.Nodes.size())) || v != std::floor(v))
          throw EGeneralException("invalid PLY vertex index in face " + std::to_string(i));
        corners.push_back(static_cast<std::int32_t>(v));
      }
      if (state.TexInfo != nullptr) {
        const std::int32_t ti = faceTexCoords;
        const auto tat = static_cast<std::size_t>(positions[static_cast<std::size_t>(ti)]);
        const double m = values[tat];
        if (m != 2 * n) throw EGeneralException("texture coordinates do not match with face nodes");
        state.Corners.assign(corners.begin() + static_cast<std::ptrdiff_t>(first), corners.end());
        state.CornerUV.assign(values.begin() + static_cast<std::ptrdiff_t>(tat) + 1,
                              values.begin() + static_cast<std::ptrdiff_t>(tat) + 1 + static_cast<std::ptrdiff_t>(m));
        if (loader.FaceTexNumber()) {
          // The texture number must be declared directly after the coordinate list.
          const auto next = static_cast<std::size_t>(ti) + 1;
          if (next >= faces.Properties.size() || faces.Properties[next].Kind != ppkTexNumber)
            throw EGeneralException("cannot read texture number in face");
          state.FaceTexNumber = IntegerValue(values[static_cast<std::size_t>(positions[next])], "texture number");
          state.TextureIdOf(state.FaceTexNumber);
        } else {
          state.FaceTexNumber = 0;
          state.TextureIds.emplace(0, 1);
        }
      }
      if (faceColors)
        batchColor.push_back(ColorOf(values, positions[static_cast<std::size_t>(fr)],
                                     positions[static_cast<std::size_t>(fg)], positions[static_cast<std::size_t>(fb)]));
    }
    // A closing entry, so that sizes are plain differences: faces of 3, 4 and 3 corners give 0 3 7
    // 10, and face 1 has 7 - 3 = 4 corners.
    batchStart.push_back(corners.size());
    const std::size_t count = batchStart.size() - 1;
    const auto face = [&](std::size_t j) { return corners.data() + batchStart[j]; };
    const auto size = [&](std::size_t j) { return batchStart[j + 1] - batchStart[j]; };
    // Face 30 of a batch gets stage 0 at j = 6, stage 1 at j = 18 and stage 2 at j = 26, and is
    // built at j = 30. Faces near the start of a batch miss the early stages, which affects speed
    // and not the result.
    constexpr std::size_t kAhead[3] = {24, 12, 4};
    for (std::size_t j = 0; j < count; ++j) {
      for (int stage = 0; stage < 3; ++stage) {
        const std::size_t ahead = j + kAhead[stage];
        if (ahead < count) state.PrefetchFace(face(ahead), size(ahead), stage);
      }
      if (faceColors) state.FaceColor = batchColor[j];
      state.BuildFace(face(j), size(j));
    }
  }
  // Records of the elements declared after the faces are skipped; nothing
  // may follow them.
  for (std::size_t e = faceAt + 1; e < elements.size(); ++e) loader.SkipRecords(*elements[e], elements[e]->Count);
  loader.CheckDataEnd();
  if (vu >= 0) {
    // Made after the last face, so the face count is final and one pass can fill the records;
    // faces taken back as not sane are passed over.
    auto* info = new TQGM_MeshInformation_TexCoords(GetFaceCount());
    AddInformation(info);
    state.RegisterTextures(info, loader.TextureFiles(), Source);
    for (std::int32_t f = 0; f < GetFaceCount(); ++f) {
      TQGM_Face* face = GetFace(f);
      TQGM_TexCoordRecord* r = QGM_IsFaceValid(face) ? info->GetRecord(f) : nullptr;
      if (r == nullptr) continue;
      const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
      for (std::size_t k = 0; k < 3; ++k) {
        r->UV[k][0] = vertexUV[2 * static_cast<std::size_t>(nodes[k]->tag)];
        r->UV[k][1] = vertexUV[2 * static_cast<std::size_t>(nodes[k]->tag) + 1];
      }
      // A face has one texture id, so the number of its first node decides when its vertices
      // differ. Without texture numbers, the first texture is used.
      r->TextureId = static_cast<std::uint16_t>(
          vt >= 0 ? state.TextureIdOf(vertexTexNumbers[static_cast<std::size_t>(nodes[0]->tag)]) : 1);
    }
  }
  if (Progress != nullptr) Progress->PopInterval();
  for (std::int32_t i = 0; i < GetEdgeCount(); ++i) {
    TQGM_Edge* e = GetEdge(i);
    // Such edges stem from dropped or removed faces, as BuildFace makes the outline before it is
    // known whether a triangle survives. They are marked deleted in place.
    if (QGM_IsEdgeValid(e) && QGM_GetEdgeFaceCount(e) == 0) {
      e->node0 = e->node1 = QGM_DeletedNode();
      e->face0 = e->face1 = nullptr;
      // The lists hold the deleted edge: the editing layer builds its own.
      if (Lists != nullptr) Lists->Discard();
    }
  }
  QGM_CheckReadResult(*this, {vertices.Count, faces.Count}, "PLY");
}
