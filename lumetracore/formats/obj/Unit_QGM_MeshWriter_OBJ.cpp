/*
 * Turns one mesh into OBJ text. WriteMeshes and EndWrite both lead to WriteOBJ, the first for
 * direct output, the second for meshes gathered before. WriteOBJ puts node indices into the node
 * tags, then takes one of two paths: with texture coordinates or colours it builds a material
 * table, sorts the faces by it and writes vertices, normals, texture coordinates, faces and the
 * library; otherwise it writes all nodes and plain triangles or quads. The number tables are
 * filled as the lines go out, so vertices and normals must precede the faces that look them up.
 */
#include "Unit_QGM_MeshWriter_OBJ.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_BufferedStreamWriter.h"
#include "Unit_CoordinateText.h"
#include "Unit_QGM_MeshInformation.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_MeshQuadStructure.h"
#include "Unit_QGM_TextureStreamManager.h"
#include "Unit_ReplacingFileStream.h"
#include "Unit_UniCode.h"

namespace {

constexpr const char* kModule = "Unit_QGM_MeshWriter_OBJ";
const std::string kRule(36, '#');
const char* const kBanner = "# lumetra Wavefront export         #";

// Text lines into a 1024-byte buffered writer, numbers locale-free.
class TLineWriter {
 public:
  explicit TLineWriter(TStream* Target) : _out(Target, 1024) {}
  ~TLineWriter() = default;

  TLineWriter& Text(const std::string& S) {
    _line += S;
    return *this;
  }
  TLineWriter& Fixed(double V, int Digits) {
    char Buf[64];
    _line += ' ';
    _line.append(Buf, std::to_chars(Buf, Buf + sizeof Buf, V, std::chars_format::fixed, Digits).ptr);
    return *this;
  }
  // A position single: five decimals where they read back exactly, else
  // enough digits.
  TLineWriter& Coordinate(float V) {
    char Buf[kCoordinateTextSize];
    _line += ' ';
    _line.append(Buf, QGM_CoordinateText(Buf, V, 5));
    return *this;
  }
  TLineWriter& Int(std::int64_t V) {
    char Buf[24];
    _line.append(Buf, std::to_chars(Buf, Buf + sizeof Buf, V).ptr);
    return *this;
  }
  void End() {
    _line += "\r\n";
    _out.WriteBuffer(_line.data(), static_cast<std::int64_t>(_line.size()));
    _line.clear();
  }
  void Line(const std::string& S) { Text(S).End(); }
  void Banner() {
    Line(kRule);
    Line(kBanner);
    Line(kRule);
  }
  void Flush() { _out.Flush(); }

 private:
  TBufferedStreamWriter _out;
  std::string _line;
};

struct TMaterial {
  std::string Name;
  std::string TextureFile;
  std::int32_t Color = -1;
  float Rgb[3] = {-1, -1, -1};
  // Zero means no texture; an id n refers to texture n - 1 of the mesh.
  std::int32_t TextureId = 0;
  std::int32_t Number = 0;
};

// Node tags hold node indices while the mesh is written; the caller's tags
// come back afterwards.
class TNodeIndexTags {
 public:
  // Saves each tag before overwriting it; the destructor puts them back also when writing raises,
  // so the node count must not change in between.
  explicit TNodeIndexTags(TQGM_VirtualMesh* Mesh) : _mesh(Mesh) {
    _saved.resize(static_cast<std::size_t>(Mesh->GetNodeCount()));
    for (std::int32_t i = 0; i < Mesh->GetNodeCount(); ++i) {
      _saved[static_cast<std::size_t>(i)] = Mesh->GetNode(i)->tag;
      Mesh->GetNode(i)->tag = i;
    }
  }
  ~TNodeIndexTags() {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(_saved.size()); ++i)
      _mesh->GetNode(i)->tag = _saved[static_cast<std::size_t>(i)];
  }

 private:
  TQGM_VirtualMesh* _mesh;
  std::vector<std::int32_t> _saved;
};

void Position(const TQGM_Node* N, const TMMatrix* Matrix, float (&P)[3]) {
  P[0] = N->x, P[1] = N->y, P[2] = N->z;
  if (Matrix != nullptr) Matrix->TransformPoint(P[0], P[1], P[2]);
}

// round(x / 0.0001) with ties to even; a sentinel for values without one.
std::int64_t TexKey(float X) {
  // Coordinates that round to the same step of 0.0001 share one key: 0.50001 and 0.50003 both give
  // 5000. NaN, infinity and values too big for 64 bits get INT64_MIN, because converting them
  // would be undefined.
  const double K = std::nearbyint(static_cast<double>(X) / 0.0001);
  return std::isfinite(K) && std::fabs(K) < 9e18 ? static_cast<std::int64_t>(K) : INT64_MIN;
}

}  // namespace

// The base name is fixed once, since the mtllib line, the library file and the image names must
// agree on it.
TQGM_MeshWriter_OBJ::TQGM_MeshWriter_OBJ(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                                         const std::string& Folder)
    : TQGM_MeshWriter(Stream, OwnsStream, DirectWrite, Name, Folder), _baseName(StreamBaseName(Stream, Name)) {}

std::unique_ptr<TQGM_MeshWriter> TQGM_MeshWriter_OBJ::Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                             const std::string& Name, const std::string& Folder) {
  return std::make_unique<TQGM_MeshWriter_OBJ>(Stream, OwnsStream, DirectWrite, Name, Folder);
}

void TQGM_MeshWriter_OBJ::WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress,
                                      const TCancelQuery& Cancel) {
  // WriteOBJ is reached through callbacks that carry only mesh and matrix, so the progress handler
  // travels in this member.
  _progress = Progress;
  const TMeshOutput Output = [this](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) { WriteOBJ(Mesh, Matrix); };
  RunEntryLoop(Container, Progress, Cancel, kModule, [&](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
    WriteDirectOrGathered(Mesh, Matrix, kModule, Output);
  });
  _progress = nullptr;
}

void TQGM_MeshWriter_OBJ::EndWrite(TProgressHandler* Progress) {
  _progress = Progress;
  WriteGathered(kModule, [this](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) { WriteOBJ(Mesh, Matrix); });
  _progress = nullptr;
}

void TQGM_MeshWriter_OBJ::WriteOBJ(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
  LUM_ASSERT(GetStream() != nullptr && Mesh != nullptr, kModule);
  TProgressHandler* Progress = _progress;
  // Reports every 10000 items. The product is formed in 64 bits because 30,000,000 * 100 exceeds a
  // 32-bit integer; N > 0 keeps the division defined.
  auto report = [Progress](std::int32_t I, std::int32_t N) {
    if (Progress != nullptr && I % 10000 == 0 && N > 0)
      Progress->SetProgress(static_cast<std::int32_t>(static_cast<std::int64_t>(I) * 100 / N), std::string());
  };
  // Closes the open interval and opens the next, so one stays open throughout and the single
  // PopInterval at the end balances them.
  auto range = [Progress](float End) {
    if (Progress != nullptr) {
      Progress->PopInterval();
      Progress->PushInterval(End);
    }
  };
  // Must stay alive until the last face line: the vertex lookups below go through the tags.
  TNodeIndexTags Tags(Mesh);
  TLineWriter W(GetStream());
  W.Banner();
  if (Progress != nullptr) Progress->PushInterval(20);

  auto* Tex = _exportTextures && Mesh->GetInformationHandler() != nullptr
                  ? static_cast<TQGM_MeshInformation_TexCoords*>(Mesh->GetInformation(1))
                  : nullptr;
  auto* Colors = _exportColors && Mesh->GetInformationHandler() != nullptr
                     ? static_cast<TQGM_MeshInformation_ColoredNodes*>(Mesh->GetInformation(2))
                     : nullptr;
  const std::int32_t FaceCount = Mesh->GetFaceCount();
  // Zero-based number of each face's vn line. Deleted faces get no line, so numbers and face
  // indices drift apart: with face 1 of 0, 1, 2 deleted, face 2 has number 1.
  std::vector<std::int32_t> NormalNumber(static_cast<std::size_t>(FaceCount), 0);
  auto writeNormals = [&] {
    std::int32_t Count = 0;
    for (std::int32_t i = 0; i < FaceCount; ++i) {
      TQGM_Face* F = Mesh->GetFace(i);
      if (!QGM_IsFaceValid(F)) continue;
      const TVector3f N = Matrix != nullptr ? QGM_GetFaceNormalTransformed(F, Matrix) : QGM_GetFaceNormal(F);
      W.Text("vn").Fixed(N[0], 3).Fixed(N[1], 3).Fixed(N[2], 3).End();
      NormalNumber[static_cast<std::size_t>(i)] = Count++;
    }
  };
  // Uses tag + 1 as the vertex number, which holds only where every node was written in index
  // order, as in the plain path.
  auto faceLine = [&](const TQGM_Node* const* Nodes, int Corners, std::int32_t Normal) {
    W.Text("f");
    for (int k = 0; k < Corners; ++k) W.Text(" ").Int(Nodes[k]->tag + 1).Text("//").Int(Normal + 1);
    W.End();
  };

  if (Tex != nullptr || Colors != nullptr) {
    // Materials by (texture id, colour) in face order; numbers kept here,
    // never in the faces' tags.
    std::vector<TMaterial> Materials;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> ByKey;
    std::vector<std::int32_t> MaterialOf(static_cast<std::size_t>(FaceCount), 0);
    std::vector<TQGM_Face*> Sorted;
    std::int32_t ImageCount = 0;
    for (std::int32_t i = 0; i < FaceCount; ++i) {
      report(i, FaceCount);
      TQGM_Face* F = Mesh->GetFace(i);
      if (!QGM_IsFaceValid(F)) continue;
      const TQGM_TexCoordRecord* R = Tex != nullptr ? Tex->GetRecord(i) : nullptr;
      const std::int32_t TexId = R != nullptr ? R->TextureId : 0;
      std::int32_t Color = 0;
      if (Colors != nullptr) {
        if (const std::uint32_t* C = Colors->GetCorners(i))
          Color = static_cast<std::int32_t>(TQGM_MeshInformation_ColoredNodes::MeanColor(C[0], C[1], C[2]) & 0xFFFFFF);
      }
      // The number offered is the table size plus one and is taken only for a new key; the
      // push_back below then puts the material at index Number - 1.
      auto [It, Added] = ByKey.emplace(std::make_pair(TexId, Color), static_cast<std::int32_t>(Materials.size()) + 1);
      if (Added) {
        TMaterial M;
        M.Number = It->second;
        M.Name = "material_" + std::to_string(M.Number);
        M.TextureId = TexId;
        if (TexId >= 1 && Tex != nullptr && TexId <= Tex->GetTextureCount()) {
          TQGM_MeshInformation_TexCoordTextureInfo* Texture = Tex->GetTexture(TexId - 1);
          if (TQGM_TextureStream* Image = Texture != nullptr ? Texture->GetTextureStream() : nullptr) {
            // The map lives as long as the writer, so an image shared by several materials or
            // meshes is saved once. Only a successful save is entered; after a failure the next
            // material with that image tries again.
            const std::string Key = _baseName + "_" + Image->GetFileName();
            auto Known = _textureFiles.find(Key);
            if (Known == _textureFiles.end()) {
              const std::string File = Image->GetExportFileName(_baseName, ImageCount);
              if (Image->SaveToFile(GetFolder() + File)) {
                Known = _textureFiles.emplace(Key, File).first;
                ++ImageCount;
              }
            }
            if (Known != _textureFiles.end()) M.TextureFile = Known->second;
          }
        }
        if (Colors != nullptr) {
          M.Color = Color;
          // The lowest byte is red: 0x0080FF gives 1, 128 / 255 and 0.
          for (int c = 0; c < 3; ++c) M.Rgb[c] = static_cast<float>(((Color >> (8 * c)) & 255) / 255.0);
        }
        Materials.push_back(M);
      }
      MaterialOf[static_cast<std::size_t>(i)] = It->second;
      Sorted.push_back(F);
    }
    std::stable_sort(Sorted.begin(), Sorted.end(), [&MaterialOf](const TQGM_Face* A, const TQGM_Face* B) {
      return MaterialOf[static_cast<std::size_t>(A->index)] < MaterialOf[static_cast<std::size_t>(B->index)];
    });
    // Only for faces in Sorted: a deleted face keeps 0 in MaterialOf, which would index before the
    // table.
    auto materialOf = [&](const TQGM_Face* F) -> const TMaterial& {
      return Materials[static_cast<std::size_t>(MaterialOf[static_cast<std::size_t>(F->index)] - 1)];
    };
    W.Line("mtllib " + _baseName + ".mtl");

    range(40);
    // Vertices are numbered at first use in sorted face order, so nodes without a valid face are
    // left out and the numbers can differ from the node indices; -1 marks a node not yet written.
    std::vector<std::int32_t> VertexNumber(static_cast<std::size_t>(Mesh->GetNodeCount()), -1);
    std::int32_t Vertices = 0;
    for (std::size_t s = 0; s < Sorted.size(); ++s) {
      report(static_cast<std::int32_t>(s), FaceCount);
      for (TQGM_Node* N : QGM_GetFaceNodes(Sorted[s])) {
        std::int32_t& Number = VertexNumber[static_cast<std::size_t>(N->tag)];
        if (Number >= 0) continue;
        Number = Vertices++;
        float P[3];
        Position(N, Matrix, P);
        W.Text("v").Coordinate(P[0]).Coordinate(P[1]).Coordinate(P[2]).End();
      }
    }
    range(66);
    writeNormals();

    std::map<std::pair<std::int64_t, std::int64_t>, std::int32_t> TexNumber;
    // The record is packed: read its coordinates by value.
    auto texKey = [Tex](std::int32_t Face, int k) {
      const TQGM_TexCoordRecord* R = Tex->GetRecord(Face);
      const float U = R->UV[k][0], V = R->UV[k][1];
      return std::make_pair(TexKey(U), TexKey(V));
    };
    if (Tex != nullptr) {
      for (const TQGM_Face* F : Sorted) {
        if (materialOf(F).TextureId < 1) continue;
        const TQGM_TexCoordRecord* R = Tex->GetRecord(F->index);
        for (int k = 0; k < 3; ++k) {
          // The size is read before the insertion, so the first key gets 0. Corners falling on a
          // known key write no line and reuse the first corner's values.
          const auto [It, Added] = TexNumber.emplace(texKey(F->index, k), static_cast<std::int32_t>(TexNumber.size()));
          if (Added) W.Text("vt").Fixed(R->UV[k][0], 5).Fixed(R->UV[k][1], 5).Text(" 0.00000").End();
        }
      }
    }

    range(100);
    std::int32_t Current = 0;
    for (std::size_t s = 0; s < Sorted.size(); ++s) {
      report(static_cast<std::int32_t>(s), FaceCount);
      const TQGM_Face* F = Sorted[s];
      const TMaterial& M = materialOf(F);
      // Sorted faces bring rising material numbers, so each usemtl line appears once, starting
      // with number 1 against the initial 0.
      if (M.Number > Current) {
        Current = M.Number;
        W.Line("usemtl " + M.Name);
      }
      const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(F);
      const std::int32_t Normal = NormalNumber[static_cast<std::size_t>(F->index)] + 1;
      W.Text("f");
      for (int k = 0; k < 3; ++k) {
        W.Text(" ").Int(VertexNumber[static_cast<std::size_t>(Nodes[static_cast<std::size_t>(k)]->tag)] + 1);
        // Must match the test of the vt loop: the map's operator would insert a missing key with
        // number 0 and point the corner at the first vt line.
        if (M.TextureId >= 1 && Tex != nullptr)
          W.Text("/").Int(TexNumber[texKey(F->index, k)] + 1).Text("/");
        else
          W.Text("//");
        W.Int(Normal);
      }
      W.End();
    }

    // The material library beside the file, replaced only when complete.
    {
      TReplacingFileStream File(GetFolder() + _baseName + ".mtl");
      {
        // The line writer buffers, so it is flushed and closed in its own scope before Commit; a
        // commit made earlier would miss the tail of the text.
        TLineWriter L(&File);
        L.Banner();
        for (const TMaterial& M : Materials) {
          L.Line("newmtl " + M.Name);
          if (Colors != nullptr) {
            L.Line("Ka 0.2 0.2 0.2");
            L.Text("Kd").Fixed(M.Rgb[0], 5).Fixed(M.Rgb[1], 5).Fixed(M.Rgb[2], 5).End();
            L.Line("Ks 1.0 1.0 1.0");
          }
          if (M.TextureId >= 1 && !M.TextureFile.empty()) L.Line("map_Kd " + M.TextureFile);
          L.Line("");
        }
        L.Flush();
      }
      File.Commit();
    }
  } else {
    range(33);
    const std::int32_t NodeCount = Mesh->GetNodeCount();
    // Nodes without a face are written too, because faceLine relies on the vertex number being the
    // node index plus one.
    for (std::int32_t i = 0; i < NodeCount; ++i) {
      report(i, NodeCount);
      float P[3];
      Position(Mesh->GetNode(i), Matrix, P);
      W.Text("v").Coordinate(P[0]).Coordinate(P[1]).Coordinate(P[2]).End();
    }
    W.Line(kRule);
    range(66);
    writeNormals();
    W.Line(kRule);
    range(100);
    if (!_exportQuads) {
      for (std::int32_t i = 0; i < FaceCount; ++i) {
        const TQGM_Face* F = Mesh->GetFace(i);
        if (!QGM_IsFaceValid(F)) continue;
        const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(F);
        faceLine(Nodes.data(), 3, NormalNumber[static_cast<std::size_t>(i)]);
      }
    } else {
      const TMeshQuadStructure Quads(Mesh);
      for (std::int32_t i = 0; i < Quads.GetTriangleCount(); ++i) {
        const TQGM_Face* F = Quads.GetTriangle(i);
        const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(F);
        faceLine(Nodes.data(), 3, NormalNumber[static_cast<std::size_t>(F->index)]);
      }
      for (std::int32_t i = 0; i < Quads.GetQuadCount(); ++i) {
        const TMeshQuad* Q = Quads.GetQuad(i);
        // The quad takes the normal of its first triangle; the vn line of the second was written
        // too, but no face refers to it.
        faceLine(Q->Corners.data(), 4, NormalNumber[static_cast<std::size_t>(Q->First->index)]);
      }
    }
  }
  W.Line(kRule);
  // Pushes out the buffered tail while a stream error can still reach the caller as an exception.
  W.Flush();
  if (Progress != nullptr) Progress->PopInterval();
}
