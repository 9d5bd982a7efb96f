/*
 * Writes triangle meshes as ASCII PLY text with optional vertex colours, texture coordinates and
 * texture numbers. WriteMeshes and EndWrite both pass the base class a callback that ends in
 * SavePLY, which writes one complete PLY text per call. SavePLY first scans the mesh information
 * and counts the valid faces, because the header has to announce properties and counts before any
 * data; the vertex and face loops must then follow exactly what the header declared. Texture
 * images are saved during that scan, and _textureNames remembers them so that a later call on the
 * same writer can reuse a saved file.
 */
#include "Unit_QGM_MeshWriter_PLY.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_CoordinateText.h"
#include "Unit_BufferedStreamWriter.h"
#include "Unit_Matrix.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_MeshInformation.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_TextureStreamManager.h"
#include "Unit_UniCode.h"

namespace {

constexpr const char* kModule = "Unit_QGM_MeshWriter_PLY";
constexpr std::int32_t kProgressStride = 10000;

// Collects the text in a 1024-byte buffer in front of the stream and ends lines with CR LF; Flush
// has to be called after the last line.
class TPlyText {
 public:
  explicit TPlyText(TStream* Target) : _out(Target, 1024) {}
  ~TPlyText() = default;
  template <class... T>
  void Line(const char* format, T... values) {
    char line[256];
    const int n = std::snprintf(line, sizeof line, format, values...);
    // snprintf returns the length the full text would have had, so the count is limited to the 255
    // characters that fit; a longer text is cut but still gets its line end.
    _out.Write(line, std::min<int>(n, static_cast<int>(sizeof line) - 1));
    _out.Write("\r\n", 2);
  }
  void Part(const char* text, int length) { _out.Write(text, length); }
  void Flush() { _out.Flush(); }

 private:
  TBufferedStreamWriter _out;
};

}  // namespace

TQGM_MeshWriter_PLY::TQGM_MeshWriter_PLY(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                                         const std::string& Folder)
    : TQGM_MeshWriter(Stream, OwnsStream, DirectWrite, Name, Folder), _baseName(StreamBaseName(Stream, Name)) {}

std::unique_ptr<TQGM_MeshWriter> TQGM_MeshWriter_PLY::Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                             const std::string& Name, const std::string& Folder) {
  return std::make_unique<TQGM_MeshWriter_PLY>(Stream, OwnsStream, DirectWrite, Name, Folder);
}

void TQGM_MeshWriter_PLY::WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress,
                                      const TCancelQuery& Cancel) {
  // The callback signature has no room for a progress handler, so it travels in the member and
  // must be set before the loop starts.
  _progress = Progress;
  const TMeshOutput Output = [this](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
    SavePLY(GetStream(), Mesh, Matrix, _progress);
  };
  RunEntryLoop(Container, Progress, Cancel, kModule, [&](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
    WriteDirectOrGathered(Mesh, Matrix, kModule, Output);
  });
}

void TQGM_MeshWriter_PLY::EndWrite(TProgressHandler* Progress) {
  // This callback captures the handler given to EndWrite, not the one stored by WriteMeshes.
  WriteGathered(kModule, [this, Progress](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
    SavePLY(GetStream(), Mesh, Matrix, Progress);
  });
}

void TQGM_MeshWriter_PLY::SavePLY(TStream* Stream, TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix,
                                  TProgressHandler* Progress) {
  LUM_ASSERT(Stream != nullptr && Mesh != nullptr, kModule);
  TPlyText out(Stream);
  out.Line("ply");
  out.Line("format ascii 1.0");
  out.Line("comment ####################################");
  out.Line("comment # lumetra PLY export               #");
  out.Line("comment ####################################");

  TQGM_MeshInformation_ColoredNodes* colors = nullptr;
  TQGM_MeshInformation_TexCoords* tex = nullptr;
  bool texCoords = false;
  std::int32_t textureCount = 0;
  if (TQGM_MeshInformationHandler* handler = Mesh->GetInformationHandler()) {
    for (std::int32_t i = 0; i < handler->GetInformationCount(); ++i) {
      TQGM_MeshInformation* info = handler->GetInformationByIndex(i);
      if (info == nullptr) continue;
      if (info->GetKind() == TQGM_MeshInformation_ColoredNodes::ClassKind()) {
        // The kind comparison is what justifies the static_cast. With several colour sets on a
        // mesh, the last one is used.
        colors = static_cast<TQGM_MeshInformation_ColoredNodes*>(info);
      } else if (info->GetKind() == TQGM_MeshInformation_TexCoords::ClassKind()) {
        tex = static_cast<TQGM_MeshInformation_TexCoords*>(info);
        // Counts the images newly saved from this information and numbers their export names; a
        // failed save does not use up a number.
        std::int32_t saved = 0;
        for (std::int32_t t = 0; t < tex->GetTextureCount(); ++t) {
          TQGM_MeshInformation_TexCoordTextureInfo* texture = tex->GetTexture(t);
          if (texture == nullptr || !texture->HasMaterialData()) continue;
          // Material data alone is enough to switch on the texture columns, so a texture without
          // an image is counted too and there may be fewer TextureFile comments than textures.
          texCoords = true;
          ++textureCount;
          TQGM_TextureStream* image = texture->GetTextureStream();
          if (image == nullptr) continue;
          const std::string key = _baseName + "_" + image->GetFileName();
          auto known = _textureNames.find(key);
          if (known == _textureNames.end()) {
            const std::string name = image->GetExportFileName(_baseName, saved);
            // An image that could not be saved is not named in the file.
            if (!image->SaveToFile(GetFolder() + name)) continue;
            known = _textureNames.emplace(key, name).first;
            ++saved;
          }
          out.Line("comment TextureFile %s", known->second.c_str());
        }
      }
    }
  }
  // Progress has three stages: the one up to 33 is closed at once, the vertices report inside the
  // one up to 66, and the faces take the rest without intermediate steps.
  if (Progress != nullptr) {
    Progress->PushInterval(33);
    Progress->PopInterval();
    Progress->PushInterval(66);
  }
  const std::int32_t nodeCount = Mesh->GetNodeCount();
  std::int32_t validFaces = 0;
  // Faces must be counted with the same test the face loop uses to skip them, or the header count
  // would not match the lines that follow. Nodes are all written, even those without a face.
  for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) validFaces += QGM_IsFaceValid(Mesh->GetFace(f)) ? 1 : 0;
  out.Line("element vertex %d", nodeCount);
  out.Line("property float x");
  out.Line("property float y");
  out.Line("property float z");
  if (colors != nullptr) {
    out.Line("property uchar red");
    out.Line("property uchar green");
    out.Line("property uchar blue");
  }
  out.Line("element face %d", validFaces);
  out.Line("property list uchar int vertex_index");
  if (texCoords) out.Line("property list uchar float texcoord");
  if (textureCount > 0) out.Line("property int texnumber");
  out.Line("end_header");

  // Node numbers by position in the node list (tags may be scratch marks).
  std::unordered_map<const TQGM_Node*, std::int32_t> number;
  number.reserve(static_cast<std::size_t>(nodeCount));
  for (std::int32_t i = 0; i < nodeCount; ++i) number.emplace(Mesh->GetNode(i), i);
  std::vector<std::uint32_t> nodeColors;
  if (colors != nullptr) {
    // Nodes that no coloured face touches stay 0, which is written as black.
    nodeColors.assign(static_cast<std::size_t>(nodeCount), 0);
    for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) {
      TQGM_Face* face = Mesh->GetFace(f);
      const std::uint32_t* c = QGM_IsFaceValid(face) ? colors->GetColors(f) : nullptr;
      if (c == nullptr) continue;
      const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
      // Colours are stored per face corner, but PLY vertices here carry one each, so the last face
      // wins: a node shared by faces 3 and 7 gets its corner colour from face 7.
      for (std::size_t k = 0; k < 3; ++k)
        if (nodes[k] != nullptr) nodeColors[static_cast<std::size_t>(number.at(nodes[k]))] = c[k];
    }
  }
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    // The product is formed in 64 bits because i * 100 leaves the Int32 range from node 21474837
    // on. Node 20000 of 50000 reports 40.
    if (Progress != nullptr && i % kProgressStride == 0 && nodeCount > 0)
      Progress->SetProgress(static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 100 / nodeCount), std::string());
    const TQGM_Node* n = Mesh->GetNode(i);
    float x = n->x, y = n->y, z = n->z;
    // The matrix works on the local copies, so the mesh keeps its own coordinates.
    if (Matrix != nullptr) Matrix->TransformPoint(x, y, z);
    // Five decimals where they read back exactly, else enough digits.
    char position[3 * kCoordinateTextSize + 8];
    // Each call returns the position just behind its text, where the separator or the final zero
    // goes.
    char* p = QGM_CoordinateText(position, x, 5);
    *p++ = ' ';
    p = QGM_CoordinateText(p, y, 5);
    *p++ = ' ';
    p = QGM_CoordinateText(p, z, 5);
    *p = '\0';
    if (colors != nullptr) {
      const std::uint32_t c = nodeColors[static_cast<std::size_t>(i)];
      // Red sits in the lowest byte: 0x102030 is written as "48 32 16", in the order of the
      // header's red, green and blue.
      out.Line("%s %d %d %d", position, static_cast<int>(c & 255), static_cast<int>((c >> 8) & 255),
               static_cast<int>((c >> 16) & 255));
    } else {
      out.Line("%s", position);
    }
  }
  if (Progress != nullptr) {
    Progress->PopInterval();
    Progress->PushInterval(100);
  }
  for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) {
    TQGM_Face* face = Mesh->GetFace(f);
    if (!QGM_IsFaceValid(face)) continue;
    const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
    // PLY indices count from 0 in vertex order, which is the numbering of the map. A corner that
    // is not in the node list makes at() throw std::out_of_range.
    const int a = number.at(nodes[0]), b = number.at(nodes[1]), c = number.at(nodes[2]);
    if (!texCoords) {
      out.Line("3 %d %d %d", a, b, c);
      continue;
    }
    // A face without a stored record keeps this value-initialised one, since the header promises
    // the same columns for each face. tex cannot be null here, because texCoords is set only while
    // tex points to an information.
    TQGM_TexCoordRecord r{};
    if (const TQGM_TexCoordRecord* stored = tex->GetRecord(f)) r = *stored;
    char line[256];
    // The 6 is the list length: u and v for three corners, in the same order as the node numbers.
    int n = std::snprintf(line, sizeof line, "3 %d %d %d 6 %.5f %.5f %.5f %.5f %.5f %.5f", a, b, c, r.UV[0][0],
                          r.UV[0][1], r.UV[1][0], r.UV[1][1], r.UV[2][0], r.UV[2][1]);
    // Texture ids start at 1 and the file's numbers at 0, so id 1 is written as 0 and an id of 0
    // as -1. The header declares texnumber under the same condition.
    if (textureCount > 0)
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %d", static_cast<int>(r.TextureId) - 1);
    out.Part(line, n);
    out.Part("\r\n", 2);
  }
  if (Progress != nullptr) Progress->PopInterval();
  // The last lines may still be in the buffer, and out ends with this method.
  out.Flush();
}
