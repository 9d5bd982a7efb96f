/*
 * Writes a mesh as a VRML scene, with one Shape for each part of an indexed view. WriteVRML
 * selects a part, and from then on the view's counts, values and indices refer to that part until
 * the next selection. Coordinates come from the mesh itself and are written once, in the first
 * Shape, so part-local vertex indices are translated to mesh node indices. Texture coordinates and
 * colours stay local to their part. _textureFiles remembers saved images for the life of the
 * writer.
 */
#include "Unit_QGM_MeshWriter_VRML.h"

#include <charconv>

#include "Unit_Assert.h"
#include "Unit_QGM_MeshInformation.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_MeshWriter_Preprocessor_Default.h"
#include "Unit_QGM_MeshWriter_Preprocessor_TexCoords.h"
#include "Unit_QGM_TextureStreamManager.h"
#include "Unit_UniCode.h"
#include "Unit_VRML.h"

namespace {

constexpr const char* kModule = "Unit_QGM_MeshWriter_VRML";

// Title and Count singles as " %.6f" each, locale-free.
std::string Values(const char* Title, const float* V, int Count) {
  std::string Text = Title;
  // 64 characters are enough, as the largest single takes 47 with sign, point and six decimals.
  // Each number brings its own leading blank, so "shininess " with 0.2 gives two blanks before
  // 0.200000.
  char Number[64];
  for (int i = 0; i < Count; ++i) {
    Text += ' ';
    Text.append(Number, std::to_chars(Number, Number + sizeof(Number), static_cast<double>(V[i]),
                                      std::chars_format::fixed, 6).ptr);
  }
  return Text;
}

}  // namespace

// _baseName is settled once because it enters both the image lookup key and the exported image
// names.
TQGM_MeshWriter_VRML::TQGM_MeshWriter_VRML(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                           const std::string& Name, const std::string& Folder)
    : TQGM_MeshWriter(Stream, OwnsStream, DirectWrite, Name, Folder), _baseName(StreamBaseName(Stream, Name)) {}

std::unique_ptr<TQGM_MeshWriter> TQGM_MeshWriter_VRML::Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                              const std::string& Name, const std::string& Folder) {
  return std::make_unique<TQGM_MeshWriter_VRML>(Stream, OwnsStream, DirectWrite, Name, Folder);
}

void TQGM_MeshWriter_VRML::WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress,
                                       const TCancelQuery& Cancel) {
  const TMeshOutput Output = [this](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) { WriteVRML(Mesh, Matrix); };
  RunEntryLoop(Container, Progress, Cancel, kModule, [&](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
    WriteDirectOrGathered(Mesh, Matrix, kModule, Output);
  });
}

void TQGM_MeshWriter_VRML::EndWrite(TProgressHandler*) {
  WriteGathered(kModule, [this](TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) { WriteVRML(Mesh, Matrix); });
}

void TQGM_MeshWriter_VRML::WriteVRML(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  TVRMLWriter W(GetStream(), false, false);
  W.WriteHeader();
  // Begin and End calls nest and must be closed in reverse order; the ends of "children" and
  // Transform come after the loop over the parts.
  W.BeginNode("NavigationInfo");
  W.WriteLine("type [ \"EXAMINE\", \"ANY\" ]");
  W.EndNode();
  W.BeginNode("Transform");
  W.WriteLine("scale 1 1 1");
  W.WriteLine("translation 0 0 0");
  W.BeginList("children");

  TQGM_MeshInformation_TexCoords* TexCoords = nullptr;
  TQGM_MeshInformation_ColoredNodes* Colors = nullptr;
  // Without a handler both pointers stay null, which leads to the default view below.
  if (TQGM_MeshInformationHandler* Handler = Mesh->GetInformationHandler()) {
    TexCoords = Handler->GetInformationOf<TQGM_MeshInformation_TexCoords>();
    Colors = Handler->GetInformationOf<TQGM_MeshInformation_ColoredNodes>();
  }
  // Split is a non-owning second pointer to the object that View owns, kept for GetSubMeshTexture.
  // It must be taken before the move, which empties P, and it is null for the default view.
  TQGM_Writer_Preprocessor_TexCoords* Split = nullptr;
  std::unique_ptr<TQGM_Writer_Preprocessor> View;
  if (TexCoords != nullptr || Colors != nullptr) {
    auto P = TQGM_Writer_Preprocessor_TexCoords::Create(Mesh, TexCoords, Colors);
    Split = P.get();
    View = std::move(P);
  } else {
    View = TQGM_Writer_Preprocessor_Default::Create(Mesh);
  }

  std::int32_t TextureCounter = 0;
  for (std::int32_t s = 0; s < View->GetSubMeshCount(); ++s) {
    // Must come before any other query of the part: the split view has counts of 0 and null arrays
    // until a part is selected.
    View->SelectSubMesh(s);
    W.BeginNode("Shape");
    W.BeginNode("geometry IndexedFaceSet");
    W.WriteLine("creaseAngle .5");
    W.WriteLine("solid FALSE");
    // Tests the mesh's information, not the part, so a part whose colours are all 0 has this line
    // but no color node. TRUE is also the VRML default.
    if (Colors != nullptr) W.WriteLine("colorPerVertex TRUE");
    // The list must be defined in the first Shape, since VRML needs DEF ahead of USE.
    if (s == 0) {
      W.BeginNode(Split == nullptr ? "coord Coordinate" : "coord DEF AllCoords Coordinate");
      W.BeginList("point");
      const std::int32_t Nodes = Mesh->GetNodeCount();
      // Nodes that no face uses are written too. Leaving one out would shift the later positions,
      // and coordIndex relies on list position being equal to node index.
      for (std::int32_t n = 0; n < Nodes; ++n) {
        const TQGM_Node* Node = Mesh->GetNode(n);
        float x = Node->x, y = Node->y, z = Node->z;
        // Works on the local copies, so the mesh keeps its own coordinates.
        if (Matrix != nullptr) Matrix->TransformPoint(x, y, z);
        W.WritePoint3({x, y, z}, n == Nodes - 1);
      }
      W.EndList();
      W.EndNode();
    } else {
      W.WriteLine("coord USE AllCoords");
    }
    if (View->HasTextureCoordinates()) {
      W.BeginNode("texCoord TextureCoordinate");
      W.BeginList("point");
      const std::int32_t Count = View->GetTextureCoordinateCount();
      for (std::int32_t i = 0; i < Count; ++i) {
        const float* UV = View->GetTextureCoordinate(i);
        LUM_ASSERT(UV != nullptr, kModule);
        W.WriteVector2(UV, i == Count - 1);
      }
      W.EndList();
      W.EndNode();
    }
    if (View->HasColors()) {
      W.BeginNode("color Color ");
      W.BeginList("color");
      const std::int32_t Count = View->GetColorCount();
      for (std::int32_t i = 0; i < Count; ++i) {
        const std::uint32_t C = View->GetColor(i);
        // Red is the low byte, then green and blue; the top byte is not written. 0xFF0080FF gives
        // 1, about 0.502 and 0.
        W.WriteVector3({static_cast<float>(C & 0xFF) / 255.0f, static_cast<float>((C >> 8) & 0xFF) / 255.0f,
                        static_cast<float>((C >> 16) & 0xFF) / 255.0f},
                       i == Count - 1);
      }
      W.EndList();
      W.EndNode();
    }
    const std::int32_t Faces = View->GetFaceCount();
    // Writes three indices and a closing -1 for each face. If part vertices 0, 1, 2 belong to mesh
    // nodes 7, 3, 9, the face appears in coordIndex as 7, 3, 9, -1. With ToNodes false the indices
    // go out unchanged, as they point into the part's own lists.
    auto WriteIndexList = [&](const char* Title, auto&& Entry, bool ToNodes) {
      // coordIndex entries become mesh node indices: the one coordinate list.
      W.BeginList(Title);
      for (std::int32_t f = 0; f < Faces; ++f) {
        const std::int32_t* I = Entry(f);
        LUM_ASSERT(I != nullptr, kModule);
        for (std::int32_t k = 0; k < 3; ++k) W.WriteInt(ToNodes ? View->GetVertexNodeIndex(I[k]) : I[k], false, true);
        W.WriteInt(-1, f == Faces - 1, true);
      }
      W.EndList();
    };
    WriteIndexList("coordIndex", [&](std::int32_t f) { return View->GetFaceVertexIndices(f); }, true);
    // The same condition guards the value list above, so values and indices appear together or not
    // at all.
    if (View->HasTextureCoordinates())
      WriteIndexList("texCoordIndex", [&](std::int32_t f) { return View->GetFaceTextureCoordinateIndices(f); }, false);
    if (View->HasColors())
      WriteIndexList("colorIndex", [&](std::int32_t f) { return View->GetFaceColorIndices(f); }, false);
    W.EndNode();  // geometry

    // Null for the default view and for the part without texture; such a Shape gets no appearance.
    TQGM_MeshInformation_TexCoordTextureInfo* Texture = Split != nullptr ? Split->GetSubMeshTexture() : nullptr;
    if (Texture != nullptr && Texture->HasMaterialData()) {
      W.BeginNode("appearance Appearance");
      if (TQGM_TextureStream* Image = Texture->GetTextureStream()) {
        // Parts whose images share a file name find the first one's entry here and reuse its file.
        const std::string Key = _baseName + "_" + Image->GetFileName();
        auto Known = _textureFiles.find(Key);
        if (Known == _textureFiles.end()) {
          const std::string File = Image->GetExportFileName(_baseName, TextureCounter);
          // Only a successful save is remembered and advances the counter. A failed image uses up
          // no number and is tried again if a later part needs it.
          if (Image->SaveToFile(GetFolder() + File)) {
            Known = _textureFiles.emplace(Key, File).first;
            ++TextureCounter;
          }
        }
        // Still at the end when the save failed; the texture node is then left out, but the
        // material below is written all the same.
        if (Known != _textureFiles.end()) {
          W.BeginNode("texture ImageTexture");
          // The url holds the file name without the folder, so it resolves relative to the scene
          // file.
          W.WriteLine("url \"" + Known->second + "\"");
          W.EndNode();
        }
      }
      // Each value has its own flag, and the node is left out when none is set.
      if (Texture->DiffuseFlag || Texture->SpecularFlag || Texture->ShininessFlag) {
        W.BeginNode("material Material");
        if (Texture->DiffuseFlag) W.WriteLine(Values("diffuseColor", Texture->Diffuse, 3));
        if (Texture->SpecularFlag) W.WriteLine(Values("specularColor", Texture->Specular, 3));
        if (Texture->ShininessFlag) W.WriteLine(Values("shininess ", &Texture->Shininess, 1));
        W.EndNode();
      }
      W.EndNode();  // appearance
    }
    W.EndNode();  // Shape
  }
  W.EndList();  // children
  W.EndNode();  // Transform
  // W is local to this call, so its text is pushed to the stream before returning.
  W.Flush();
}
