/*
 * Splits a mesh by texture id into parts, each with its own compact vertex, texture-coordinate and
 * colour lists. The TexCoords constructor first counts the valid faces per id, then builds one
 * SubMesh for each id that has faces and is either 0 or listed as a texture. Each SubMesh walks
 * the mesh again, picks its faces and fills three index lists in step. SelectSubMesh then sets the
 * current part, and the getters for counts, flags, records and arrays answer from it, so it must
 * be called before reading and again for each further part.
 */
#include "Unit_QGM_MeshWriter_Preprocessor_TexCoords.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"

namespace {

constexpr const char* kModule = "Unit_QGM_MeshWriter_Preprocessor_TexCoords";
// Sets the merge grid: coordinates closer than about 0.00001 can share a key. For example 0.5 and
// 0.500001 both give 51200.
constexpr float kTexCoordScale = 102400.0f;
// Size of the per-id face count table, so the ids that can index it run from 0 to 65535.
constexpr std::int32_t kTextureIds = 65536;

// The merge key of one coordinate: the product in single precision rounded to
// nearest; NaN counts as 0 and values beyond int32 are clamped.
std::int32_t TexCoordKey(float Value) {
  const float Scaled = std::nearbyint(Value * kTexCoordScale);
  if (std::isnan(Scaled)) return 0;
  // 2147483520 is 2^31 - 128, the largest single below 2^31. Clamping comes before the cast
  // because converting a value outside int32 is undefined.
  if (Scaled >= 2147483520.0f) return INT32_MAX;
  if (Scaled <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(Scaled);
}

// A face without a record, or a mesh without texture information, counts as id 0 and so falls into
// the part without texture.
std::int32_t TextureIdOf(TQGM_MeshInformation_TexCoords* Info, std::int32_t Face) {
  if (Info == nullptr) return 0;
  const TQGM_TexCoordRecord* Record = Info->GetRecord(Face);
  return Record != nullptr ? Record->TextureId : 0;
}

const std::int32_t* Entry(const std::vector<std::int32_t>& Array, std::int32_t I) {
  // With two faces the array holds 8 values, so I = 2 fails on 8 < 8 and gives null.
  return I >= 0 && 4 * static_cast<std::size_t>(I) < Array.size() ? Array.data() + 4 * static_cast<std::size_t>(I)
                                                                  : nullptr;
}

}  // namespace

// FaceCount must be the number of valid faces with this TextureID, as counted by the caller with
// the same two tests. It sizes the lists, and a face beyond it is an assertion.
TQGM_Writer_Preprocessor_SubMesh::TQGM_Writer_Preprocessor_SubMesh(
    TQGM_VirtualMesh* Mesh, TQGM_MeshInformation_TexCoords* TexCoordsInfo, TQGM_MeshInformation_ColoredNodes* ColorInfo,
    std::int32_t TextureID, TQGM_MeshInformation_TexCoordTextureInfo* Texture, std::int32_t FaceCount)
    : Mesh(Mesh), Texture(Texture) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  // Maps a mesh node index to its vertex number in this part; -1 means that no face of the part
  // has used the node yet.
  std::vector<std::int32_t> NodeToVertex(static_cast<std::size_t>(Mesh->GetNodeCount()), -1);
  if (FaceCount > 0) {
    const std::size_t Size = 4 * static_cast<std::size_t>(FaceCount);
    VertexIndices.reserve(Size);
    TexCoordIndices.reserve(Size);
    ColorIndices.reserve(Size);
    _faces.reserve(static_cast<std::size_t>(FaceCount));
    // Puts the pair (0, 0) at index 0 before any face is read. Corners without a record use index
    // 0, so they need this entry to exist.
    StoreTexCoord(0, 0);
  }
  const std::int32_t Count = Mesh->GetFaceCount();
  for (std::int32_t f = 0; f < Count; ++f) {
    TQGM_Face* Face = Mesh->GetFace(f);
    if (!QGM_IsFaceValid(Face) || TextureIdOf(TexCoordsInfo, f) != TextureID) continue;
    LUM_ASSERT(GetFaceCount() < FaceCount, kModule);
    _faces.push_back(Face);
    const std::uint32_t* Colors = ColorInfo != nullptr ? ColorInfo->GetColors(f) : nullptr;
    const TQGM_TexCoordRecord* Record = TexCoordsInfo != nullptr ? TexCoordsInfo->GetRecord(f) : nullptr;
    const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(Face);
    for (std::int32_t k = 0; k < 3; ++k) {
      std::int32_t ColorIndex = 0;
      if (ColorInfo != nullptr) {
        // A face without colours stores colour 0 for its corners, which keeps the colour indices
        // in step with the other lists but does not by itself make the part coloured.
        const std::uint32_t Color = Colors != nullptr ? Colors[k] : 0;
        ColorIndex = StoreColor(Color);
        if (Color != 0) {
          HasColors = true;
          // The top byte decides transparency: 0xFF102030 is opaque, 0x80102030 sets the flag.
          // Colour 0 is left out by the test above, although its top byte is 0 too.
          if ((Color >> 24) != 255) HasTransparentColors = true;
        }
      }
      std::int32_t TexIndex = 0;
      if (Record != nullptr) {
        TexIndex = StoreTexCoord(Record->UV[k][0], Record->UV[k][1]);
        // Index 0 is the preset (0, 0), so a part whose coordinates all merge into it reports no
        // texture coordinates.
        if (TexIndex != 0) HasTexCoords = true;
      }
      const std::int32_t Node = QGM_WriterNodeIndex(Mesh, Nodes[static_cast<std::size_t>(k)], kModule);
      std::int32_t& Vertex = NodeToVertex[static_cast<std::size_t>(Node)];
      // Vertices are numbered in order of first use. Corners at nodes 7, 2, 5 and then 2, 7, 9
      // become 0, 1, 2 and 1, 0, 3.
      if (Vertex < 0) {
        Vertex = GetVertexCount();
        _vertices.push_back(Nodes[static_cast<std::size_t>(k)]);
      }
      VertexIndices.push_back(Vertex);
      TexCoordIndices.push_back(TexIndex);
      ColorIndices.push_back(ColorIndex);
    }
    VertexIndices.push_back(-1);
    TexCoordIndices.push_back(-1);
    ColorIndices.push_back(-1);
  }
}

std::int32_t TQGM_Writer_Preprocessor_SubMesh::StoreTexCoord(float U, float V) {
  const auto Key = std::make_pair(TexCoordKey(U), TexCoordKey(V));
  // The current count is the index a new pair will get. For a known key emplace changes nothing
  // and the earlier index is returned, so the first U and V stored under a key stand for all later
  // ones.
  const auto [It, Added] = _texCoordTree.emplace(Key, GetTextureCoordinateCount());
  if (Added) _texCoords.push_back({U, V});
  return It->second;
}

std::int32_t TQGM_Writer_Preprocessor_SubMesh::StoreColor(std::uint32_t Color) {
  // Colours merge only when all 32 bits are equal, unlike texture coordinates, which merge by
  // rounded key.
  const auto [It, Added] = _colorTree.emplace(Color, GetColorCount());
  if (Added) _colors.push_back(Color);
  return It->second;
}

TQGM_Writer_Preprocessor_TexCoords::TQGM_Writer_Preprocessor_TexCoords(TQGM_VirtualMesh* Mesh,
                                                                       TQGM_MeshInformation_TexCoords* TexCoordsInfo,
                                                                       TQGM_MeshInformation_ColoredNodes* ColorInfo) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  // Counting first tells which ids need a part and how much room each part must reserve.
  std::vector<std::int32_t> PerId(kTextureIds, 0);
  const std::int32_t Count = Mesh->GetFaceCount();
  for (std::int32_t f = 0; f < Count; ++f)
    if (QGM_IsFaceValid(Mesh->GetFace(f))) ++PerId[static_cast<std::size_t>(TextureIdOf(TexCoordsInfo, f))];
  auto Add = [&](std::int32_t Id, TQGM_MeshInformation_TexCoordTextureInfo* Texture) {
    // Each part's constructor passes over all faces of the mesh, so the cost grows with faces
    // times parts.
    _subMeshes.push_back(std::make_unique<TQGM_Writer_Preprocessor_SubMesh>(
        Mesh, TexCoordsInfo, ColorInfo, Id, Texture, PerId[static_cast<std::size_t>(Id)]));
  };
  // The part without texture comes first when it has faces, so part 0 is not always untextured.
  if (PerId[0] > 0) Add(0, nullptr);
  if (TexCoordsInfo == nullptr) return;
  for (std::int32_t t = 0; t < TexCoordsInfo->GetTextureCount(); ++t) {
    TQGM_MeshInformation_TexCoordTextureInfo* Texture = TexCoordsInfo->GetTexture(t);
    // Id 0 is the part without texture, written above; a second part of the
    // same faces would write them twice.
    if (Texture->Id > 0 && Texture->Id < kTextureIds && PerId[static_cast<std::size_t>(Texture->Id)] > 0) {
      Add(Texture->Id, Texture);
      PerId[static_cast<std::size_t>(Texture->Id)] = 0;  // two textures of one id: the faces go to the first
    }
  }
}

TQGM_Writer_Preprocessor_TexCoords::~TQGM_Writer_Preprocessor_TexCoords() = default;

std::unique_ptr<TQGM_Writer_Preprocessor_TexCoords> TQGM_Writer_Preprocessor_TexCoords::Create(
    TQGM_VirtualMesh* Mesh, TQGM_MeshInformation_TexCoords* TexCoordsInfo, TQGM_MeshInformation_ColoredNodes* ColorInfo) {
  return std::make_unique<TQGM_Writer_Preprocessor_TexCoords>(Mesh, TexCoordsInfo, ColorInfo);
}

TQGM_MeshInformation_TexCoordTextureInfo* TQGM_Writer_Preprocessor_TexCoords::GetSubMeshTexture() const {
  return _current != nullptr ? _current->Texture : nullptr;
}

std::int32_t TQGM_Writer_Preprocessor_TexCoords::GetVertexCount() {
  return _current != nullptr ? _current->GetVertexCount() : 0;
}
std::int32_t TQGM_Writer_Preprocessor_TexCoords::GetFaceCount() {
  return _current != nullptr ? _current->GetFaceCount() : 0;
}
bool TQGM_Writer_Preprocessor_TexCoords::HasTextureCoordinates() {
  return _current != nullptr && _current->HasTexCoords;
}
bool TQGM_Writer_Preprocessor_TexCoords::HasColors() { return _current != nullptr && _current->HasColors; }
std::int32_t TQGM_Writer_Preprocessor_TexCoords::GetTextureCoordinateCount() {
  return _current != nullptr ? _current->GetTextureCoordinateCount() : 0;
}
std::int32_t TQGM_Writer_Preprocessor_TexCoords::GetColorCount() {
  return _current != nullptr ? _current->GetColorCount() : 0;
}
bool TQGM_Writer_Preprocessor_TexCoords::HasTransparentColors() {
  return _current != nullptr && _current->HasTransparentColors;
}

TQGM_Face* TQGM_Writer_Preprocessor_TexCoords::GetFace(std::int32_t I) {
  if (_current == nullptr || I < 0 || I >= _current->GetFaceCount()) return nullptr;
  return _current->_faces[static_cast<std::size_t>(I)];
}

TQGM_Node* TQGM_Writer_Preprocessor_TexCoords::GetVertex(std::int32_t I) {
  // Throws where GetFace returns null. GetVertexNodeIndex relies on this, as it uses the result
  // without a test.
  if (_current == nullptr || I < 0 || I >= _current->GetVertexCount()) throw EGeneralException("invalid array index");
  return _current->_vertices[static_cast<std::size_t>(I)];
}

std::int32_t TQGM_Writer_Preprocessor_TexCoords::GetVertexNodeIndex(std::int32_t I) { return GetVertex(I)->tag; }

const std::int32_t* TQGM_Writer_Preprocessor_TexCoords::GetFaceVertexIndices(std::int32_t I) {
  return _current != nullptr ? Entry(_current->VertexIndices, I) : nullptr;
}

const std::int32_t* TQGM_Writer_Preprocessor_TexCoords::GetFaceTextureCoordinateIndices(std::int32_t I) {
  // Entry 0 is stored for every part with faces, so indices are returned even when
  // HasTextureCoordinates is false.
  return _current != nullptr && _current->GetTextureCoordinateCount() > 0 ? Entry(_current->TexCoordIndices, I)
                                                                          : nullptr;
}

const std::int32_t* TQGM_Writer_Preprocessor_TexCoords::GetFaceColorIndices(std::int32_t I) {
  // Without colour information the index list still holds zeros, but no colour is stored; the
  // count test keeps those zeros from being handed out.
  return _current != nullptr && _current->GetColorCount() > 0 ? Entry(_current->ColorIndices, I) : nullptr;
}

const float* TQGM_Writer_Preprocessor_TexCoords::GetTextureCoordinate(std::int32_t I) {
  if (_current == nullptr || I < 0 || I >= _current->GetTextureCoordinateCount()) return nullptr;
  return _current->_texCoords[static_cast<std::size_t>(I)].data();
}

const std::int32_t* TQGM_Writer_Preprocessor_TexCoords::GetFaceVertexIndexArray() {
  return _current != nullptr && !_current->VertexIndices.empty() ? _current->VertexIndices.data() : nullptr;
}

std::uint32_t TQGM_Writer_Preprocessor_TexCoords::GetColor(std::int32_t I) {
  if (_current == nullptr || I < 0 || I >= _current->GetColorCount()) return 0;
  return _current->_colors[static_cast<std::size_t>(I)];
}

void TQGM_Writer_Preprocessor_TexCoords::SelectSubMesh(std::int32_t I) {
  // An index out of range leaves the earlier selection in place and raises nothing. Pointers taken
  // from another part stay valid, since the parts are kept and not rebuilt.
  if (I >= 0 && I < GetSubMeshCount()) _current = _subMeshes[static_cast<std::size_t>(I)].get();
}

const std::int32_t* TQGM_Writer_Preprocessor_TexCoords::GetFaceTextureCoordinateIndexArray() {
  return _current != nullptr && _current->GetTextureCoordinateCount() > 0 && !_current->TexCoordIndices.empty()
             ? _current->TexCoordIndices.data()
             : nullptr;
}

const std::int32_t* TQGM_Writer_Preprocessor_TexCoords::GetFaceColorIndexArray() {
  return _current != nullptr && _current->GetColorCount() > 0 ? _current->ColorIndices.data() : nullptr;
}
