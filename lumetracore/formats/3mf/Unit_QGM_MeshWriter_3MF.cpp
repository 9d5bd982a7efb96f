#include "Unit_QGM_MeshWriter_3MF.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "Unit_3MFFunctions.h"
#include "Unit_Assert.h"
#include "Unit_QGM_MeshInformation_BaseMaterial.h"
#include "Unit_QGM_MeshInformation_LoadCases.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"

namespace {

constexpr const char* kModule = "Unit_QGM_MeshWriter_3MF";

std::uint32_t WritePackageBytes(const std::uint8_t* Data, std::uint32_t Count, void* UserData) {
  if (Data == nullptr || UserData == nullptr) return 1;
  try {
    static_cast<TStream*>(UserData)->WriteBuffer(Data, Count);
    return 0;
  } catch (...) {
    return 1;  // the library reports the failed write
  }
}

std::uint32_t SeekPackage(std::uint64_t Position, void* UserData) {
  if (UserData == nullptr) return 1;
  try {
    static_cast<TStream*>(UserData)->SetPosition(static_cast<std::int64_t>(Position));
    return 0;
  } catch (...) {
    return 1;
  }
}

TLib3MFTransform TransformOf(const TMMatrix* Matrix) {
  TLib3MFTransform t{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) t.Fields[r][c] = Matrix ? Matrix->m[r][c] : (r == c ? 1.0f : 0.0f);
  return t;
}

std::string LowerCase(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char c) { return std::tolower(c); });
  return Text;
}

std::string ObjectUUIDText(const TMeshContainerEntry* Entry) {
  const TQGM_MeshManagerEntry* meshEntry = Entry->GetMeshEntry();
  if (IsValidUUIDString(meshEntry->Name)) return meshEntry->Name;
  return meshEntry->GetUUID()->ToString();
}

TLib3MFColor Rgb(std::uint32_t Packed) {
  return {static_cast<std::uint8_t>(Packed & 0xFF), static_cast<std::uint8_t>((Packed >> 8) & 0xFF),
          static_cast<std::uint8_t>((Packed >> 16) & 0xFF), 255};
}

}  // namespace

TQGM_MeshWriter_3MF::TQGM_MeshWriter_3MF(TStream* Stream, bool OwnsStream, bool DirectWrite, const std::string& Name,
                                         const std::string& Folder)
    : TQGM_MeshWriter(Stream, OwnsStream, DirectWrite, Name, Folder) {
  _library = &GetLib3MF();
  _library->CheckInterfaceVersion();
  const TLib3MFResult r = _library->createmodel(&_model);
  if (r != 0) {
    _model = nullptr;
    throw E3MFException(r, 0xA006, "Could not create model");
  }
}

TQGM_MeshWriter_3MF::~TQGM_MeshWriter_3MF() {
  if (_model != nullptr && _library != nullptr) _library->release(_model);
  for (TLib3MFHandle object : _meshObjects) _library->release(object);
}

std::unique_ptr<TQGM_MeshWriter> TQGM_MeshWriter_3MF::Create(TStream* Stream, bool OwnsStream, bool DirectWrite,
                                                             const std::string& Name, const std::string& Folder) {
  return std::make_unique<TQGM_MeshWriter_3MF>(Stream, OwnsStream, DirectWrite, Name, Folder);
}

void TQGM_MeshWriter_3MF::CheckResult(TLib3MFResult Result, TLib3MFHandle Instance) const {
  LUM_ASSERT(Instance != nullptr, kModule);
  if (Result == 0) return;
  std::uint32_t code = 0;
  const char* text = nullptr;
  _library->getlasterror(Instance, &code, &text);
  throw E3MFException(Result, code, text != nullptr && *text != '\0' ? text : "unknown error");
}

void TQGM_MeshWriter_3MF::WriteMeshes(TMeshContainer* Container, TProgressHandler* Progress,
                                      const TCancelQuery& Cancel) {
  LUM_ASSERT(Container != nullptr, kModule);
  const std::int32_t n = Container->GetEntryCount();
  TMeshContainerGroup* root = Container->GetRootGroup();
  const bool fill = root != nullptr && n > 0 && root->GetEntryIDCount() == 0 && root->GetSubGroupCount() == 0;
  struct TClearAtExit {
    TMeshContainerGroup* Group;
    ~TClearAtExit() {
      if (Group != nullptr) Group->Clear();
    }
  } clear{fill ? root : nullptr};
  for (std::int32_t i = 0; i < n; ++i) {
    if (Progress != nullptr) Progress->PushInterval(static_cast<float>((i + 1.0) * 100.0 / n));
    TMeshContainerEntry* entry = Container->GetEntry(i);
    WriteEntry(entry, Progress, Cancel);
    if (fill) root->AddEntryID(entry->GetID());
    if (Progress != nullptr) Progress->PopInterval();
    RaiseIfCancelled(Cancel);
  }
  WriteBuildItems(root);
}

void TQGM_MeshWriter_3MF::WriteEntry(TMeshContainerEntry* Entry, TProgressHandler* Progress,
                                     const TCancelQuery& Cancel) {
  _entries[Entry->GetID()] = Entry;
  _currentName = Entry->Name;
  AddEntryMesh(Entry, Progress, Cancel);
  RaiseIfCancelled(Cancel);
}

TLib3MFHandle TQGM_MeshWriter_3MF::AddEntryMesh(TMeshContainerEntry* Entry, TProgressHandler*,
                                                const TCancelQuery& Cancel) {
  TQGM_MeshManagerEntry* meshEntry = Entry->GetMeshEntry();
  auto found = _meshObjectIndex.find(meshEntry->GetID());
  if (found != _meshObjectIndex.end()) return _meshObjects[found->second];
  LUM_ASSERT(_model != nullptr, kModule);
  TLib3MFHandle object = nullptr;
  CheckResult(_library->model_addmeshobject(_model, &object), _model);
  _meshObjects.push_back(object);
  _meshObjectIndex[meshEntry->GetID()] = _meshObjects.size() - 1;
  FillMeshObject(object, meshEntry->GetMesh(), ObjectUUIDText(Entry), Cancel);
  return object;
}

void TQGM_MeshWriter_3MF::FillMeshObject(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh, std::string UUIDText,
                                         const TCancelQuery& Cancel) {
  LUM_ASSERT(Mesh != nullptr && _model != nullptr, kModule);
  std::unique_ptr<TQGM_BasicMesh> copy = TQGM_BasicMesh::CreateFromMesh(Mesh);
  {
    std::unique_ptr<TQGM_Mesh_Advanced> editing = TQGM_Mesh_Advanced::CreateFromBasicMesh(copy.get(), false);
    editing->SeparateMultipleEdges();
    editing->SplitNonManifoldNodes();
  }
  RaiseIfCancelled(Cancel);

  const std::int32_t nodeCount = copy->GetNodeCount();
  // At least one element each: the library refuses null arrays, also empty ones.
  std::vector<TLib3MFVertex> vertices(std::max<std::size_t>(static_cast<std::size_t>(nodeCount), 1));
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    TQGM_Node* node = copy->GetNode(i);
    node->tag = i;
    vertices[i] = {{node->x, node->y, node->z}};
  }
  RaiseIfCancelled(Cancel);

  const std::int32_t faceCount = copy->GetFaceCount();
  std::vector<TLib3MFTriangle> triangles(std::max<std::size_t>(static_cast<std::size_t>(faceCount), 1));
  for (std::int32_t f = 0; f < faceCount; ++f) {
    const TQGM_FaceNodes corners = QGM_GetFaceNodes(copy->GetFace(f));
    for (int k = 0; k < 3; ++k) triangles[f].Indices[k] = static_cast<std::uint32_t>(corners[k]->tag);
  }
  RaiseIfCancelled(Cancel);

  CheckResult(_library->meshobject_setgeometry(Object, vertices.data(), static_cast<std::uint32_t>(nodeCount),
                                               triangles.data(), static_cast<std::uint32_t>(faceCount)),
              Object);
  WriteMeshProperties(Object, copy.get());
  if (!UUIDText.empty()) SetObjectUUID(UUIDText, Object);
  RaiseIfCancelled(Cancel);
  if (copy->GetInformationHandler() != nullptr) WriteLoadCases(Object, copy.get());
  CheckResult(_library->object_setnameutf8(Object, _currentName.c_str()), Object);
}

void TQGM_MeshWriter_3MF::SetObjectUUID(std::string& Text, TLib3MFHandle Object) {
  LUM_ASSERT(Object != nullptr, kModule);
  try {
    CheckResult(_library->object_setuuidutf8(Object, Text.c_str()), Object);
  } catch (const E3MFException&) {
    Text = NewUUIDString();
    CheckResult(_library->object_setuuidutf8(Object, Text.c_str()), Object);
  }
  CheckResult(_library->object_setpartnumberutf8(Object, Text.c_str()), Object);
}

void TQGM_MeshWriter_3MF::WriteMeshProperties(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  TQGM_MeshInformationHandler* info = Mesh->GetInformationHandler();
  const std::int32_t faceCount = Mesh->GetFaceCount();
  // Without faces there is no face 0 to take the defaults from: nothing to write.
  if (info == nullptr || faceCount == 0) return;
  auto* colors = WriteNodeColors ? info->GetInformationOf<TQGM_MeshInformation_ColoredNodes>() : nullptr;
  auto* texCoords = WriteTexCoords ? info->GetInformationOf<TQGM_MeshInformation_TexCoords>() : nullptr;
  auto* materials = WriteBaseMaterials ? info->GetInformationOf<TQGM_MeshInformation_BaseMaterial>() : nullptr;

  TLib3MFHandleGuard handler(*_library), defaults(*_library);
  CheckResult(_library->meshobject_createpropertyhandler(Object, handler.Out()), Object);
  CheckResult(_library->object_createdefaultpropertyhandler(Object, defaults.Out()), Object);
  bool defaultSet = false;
  const std::size_t n = static_cast<std::size_t>(faceCount);

  if (materials != nullptr) {
    std::set<std::int32_t> groupIds;
    for (std::int32_t f = 0; f < faceCount; ++f)
      if (const TQGM_BaseMaterialRecord* r = materials->GetRecord(f)) groupIds.insert(r->GroupId);
    std::map<std::int32_t, std::uint32_t> groupMap;
    for (std::int32_t id : groupIds) {
      const TQGM_MeshInformation_BaseMaterialGroup* group = materials->GetGroup(id);
      if (group == nullptr) continue;
      TLib3MFHandleGuard handle(*_library);
      CheckResult(_library->model_addbasematerialgroup(_model, handle.Out()), _model);
      LUM_ASSERT(handle.Get() != nullptr, kModule);
      for (std::int32_t e = 0; e < group->GetEntryCount(); ++e) {
        const TQGM_MeshInformation_BaseMaterialEntry* entry = group->GetEntry(e);
        const std::uint32_t c = entry->GetColor();
        const std::uint8_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF, a = (c >> 24) & 0xFF;
        std::uint32_t index = 0;
        CheckResult(_library->basematerial_addmaterialutf8(handle.Get(), entry->GetName().c_str(), r, g, b, &index),
                    handle.Get());
        CheckResult(_library->basematerial_setdisplaycolorrgba(handle.Get(), index, r, g, b, a), handle.Get());
      }
      std::uint32_t resourceId = 0;
      CheckResult(_library->basematerial_getresourceid(handle.Get(), &resourceId), handle.Get());
      groupMap[id] = resourceId;
    }
    std::vector<std::uint32_t> ids(n), indices(n);
    for (std::int32_t f = 0; f < faceCount; ++f) {
      const TQGM_BaseMaterialRecord* r = materials->GetRecord(f);
      const std::int32_t group = r ? r->GroupId : 0;
      auto mapped = groupMap.find(group);
      ids[f] = mapped != groupMap.end() ? mapped->second : static_cast<std::uint32_t>(group);
      indices[f] = r ? static_cast<std::uint32_t>(r->EntryIndex) : 0;
    }
    CheckResult(_library->propertyhandler_setbasematerialarray(handler.Get(), ids.data(), indices.data()),
                handler.Get());
    if (!defaultSet) {
      CheckResult(_library->defaultpropertyhandler_setbasematerial(defaults.Get(), ids[0], indices[0]),
                  defaults.Get());
      defaultSet = true;
    }
  }

  if (colors != nullptr) {
    std::vector<TLib3MFTriangleColor> triangleColors(n);
    for (std::int32_t f = 0; f < faceCount; ++f) {
      const std::uint32_t* c = colors->GetColors(f);
      for (int k = 0; k < 3; ++k) triangleColors[f].Colors[k] = Rgb(c ? c[k] : QGM_DEFAULT_CORNER_COLOR);
    }
    CheckResult(_library->propertyhandler_setgradientcolorarray(handler.Get(), triangleColors.data()), handler.Get());
    if (!defaultSet) {
      CheckResult(_library->defaultpropertyhandler_setcolor(defaults.Get(), &triangleColors[0].Colors[0]),
                  defaults.Get());
      defaultSet = true;
    }
  }

  if (texCoords != nullptr) {
    std::map<std::string, std::uint32_t> textureMap;
    std::vector<TLib3MFTexture2D> records(n);
    std::uint32_t lastTexture = 0;
    for (std::int32_t f = 0; f < faceCount; ++f) {
      const TQGM_TexCoordRecord* r = texCoords->GetRecord(f);
      std::uint32_t id = 0;
      if (r != nullptr) {
        if (TQGM_MeshInformation_TexCoordTextureInfo* texture = texCoords->FindTexture(r->TextureId)) {
          const std::string key = texture->GetUUID().ToHex();
          auto known = textureMap.find(key);
          if (known != textureMap.end()) {
            id = known->second;
          } else if (TQGM_TextureStream* stream = texture->GetTextureStream()) {
            id = AddTexture(stream);
            textureMap[key] = id;
          }
        }
      }
      records[f].TextureID = id;
      for (int k = 0; k < 3; ++k) {
        records[f].U[k] = r ? r->UV[k][0] : 0.0f;
        records[f].V[k] = r ? r->UV[k][1] : 0.0f;
      }
      if (id != 0) lastTexture = id;
    }
    CheckResult(_library->propertyhandler_settexturearray(handler.Get(), records.data()), handler.Get());
    if (!defaultSet && lastTexture != 0) {
      CheckResult(_library->defaultpropertyhandler_settexture(defaults.Get(), lastTexture, 0.0f, 0.0f),
                  defaults.Get());
      defaultSet = true;
    }
  }
}

std::uint32_t TQGM_MeshWriter_3MF::AddTexture(TQGM_TextureStream* Texture) {
  LUM_ASSERT(_model != nullptr && Texture != nullptr, kModule);
  const char* extension = nullptr;
  int contentType = 0;
  switch (Texture->GetKind()) {
    case QGM_TEXTURE_PNG:
      extension = ".png";
      contentType = 1;
      break;
    case QGM_TEXTURE_JPG:
      extension = ".jpg";
      contentType = 2;
      break;
    default:
      throw E3MFException(LIB3MF_GENERIC_FAILURE, 0xA007, "Invalid texture type");
  }
  const std::string part = "/3D/Textures/" + LowerCase(Texture->GetUUID().ToHex()) + extension;
  TLib3MFHandleGuard texture(*_library);
  CheckResult(_library->model_addtexture2dutf8(_model, part.c_str(), texture.Out()), _model);
  LUM_ASSERT(texture.Get() != nullptr, kModule);
  CheckResult(_library->texture2d_setcontenttype(texture.Get(), contentType), texture.Get());
  TStream* data = Texture->GetData();
  data->SetPosition(0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(data->GetSize(), 0)));
  data->ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  CheckResult(_library->texture2d_readfrombuffer(texture.Get(), bytes.data(), bytes.size()), texture.Get());
  std::uint32_t id = 0;
  CheckResult(_library->resource_getresourceid(texture.Get(), &id), texture.Get());
  return id;
}

void TQGM_MeshWriter_3MF::WriteLoadCases(TLib3MFHandle Object, TQGM_VirtualMesh* Mesh) {
  CheckResult(_library->model_addcustomcontenttypeutf8(_model, "xml", "application/xml"), _model);
  auto* loadCases = Mesh->GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_LoadCases>();
  if (loadCases == nullptr || loadCases->GetLoadCaseCount() == 0) return;
  _library->RequireLoadCases();
  const std::int32_t faceCount = Mesh->GetFaceCount();
  for (std::int32_t i = 0; i < loadCases->GetLoadCaseCount(); ++i) {
    const TQGM_MeshInformation_LoadCaseEntry* loadCase = loadCases->GetLoadCase(i);
    TLib3MFHandleGuard handler(*_library);
    CheckResult(_library->meshobject_createloadcasehandlerutf8(Object, loadCase->GetName().c_str(),
                                                               loadCase->GetIdentifier().c_str(), handler.Out()),
                Object);
    TLib3MFHandle h = handler.Get();
    for (std::int32_t j = 0; j < faceCount; ++j) {
      const TQGM_LoadCaseRecord* r = loadCase->GetRecord(j);
      if (r == nullptr) continue;
      const TQGM_Face* face = Mesh->GetFace(j);
      const std::uint32_t uj = static_cast<std::uint32_t>(j);
      // The record is packed: its doubles are read by value, never through pointers.
      auto load = [&](double x, double y, double z, double magnitude) {
        const TLoadVector v = TransformFaceLocalVector(face, {x * magnitude, y * magnitude, z * magnitude}, true, nullptr);
        return std::array<float, 3>{SnapToLoadGrid(v.x), SnapToLoadGrid(v.y), SnapToLoadGrid(v.z)};
      };
      if (r->FaceDirectionFlag != 0) {
        const auto v = load(r->FaceDirection[0], r->FaceDirection[1], r->FaceDirection[2], r->FaceMagnitude);
        CheckResult(_library->loadcasehandler_setglobalpressure(h, uj, v[0], v[1], v[2]), h);
      }
      if (r->FaceScalarFlag != 0) CheckResult(_library->loadcasehandler_setnormalpressure(h, uj, r->FaceScalar), h);
      if (r->RegionFlag != 0) CheckResult(_library->loadcasehandler_settriangletag(h, uj, r->RegionTag), h);
      for (std::uint32_t k = 0; k < 3; ++k) {
        if (r->CornerDirectionFlags[k] != 0) {
          const auto v = load(r->CornerDirections[k][0], r->CornerDirections[k][1], r->CornerDirections[k][2],
                              r->CornerMagnitudes[k]);
          CheckResult(_library->loadcasehandler_settriangleforce(h, uj, k, v[0], v[1], v[2]), h);
        }
        for (std::uint32_t d = 0; d < 6; ++d)
          CheckResult(_library->loadcasehandler_settrianglerestraint(h, uj, k, d, r->CornerData[k][d]), h);
      }
    }
  }
}

TLib3MFHandle TQGM_MeshWriter_3MF::MeshObjectOf(TMeshContainerEntry* Entry) const {
  auto found = _meshObjectIndex.find(Entry->GetMeshEntry()->GetID());
  if (found == _meshObjectIndex.end()) throw EGeneralException("Mesh object not found");
  return _meshObjects[found->second];
}

void TQGM_MeshWriter_3MF::AddBuildItem(TMeshContainerEntry* Entry) {
  TLib3MFTransform transform = TransformOf(&Entry->GetMatrix());
  TLib3MFHandleGuard item(*_library);
  CheckResult(_library->model_addbuilditem(_model, MeshObjectOf(Entry), &transform, item.Out()), _model);
  CheckResult(_library->builditem_setpartnumberutf8(item.Get(), Entry->Name.c_str()), item.Get());
  CheckResult(_library->builditem_setuuidutf8(item.Get(), Entry->GetUUID()->ToString().c_str()), item.Get());
}

void TQGM_MeshWriter_3MF::WriteBuildItems(TMeshContainerGroup* Root) {
  if (Root == nullptr) return;
  // Groups are not written as components: each sub-group's entries become
  // plain build items, depth first.
  auto writeGroup = [&](auto& self, TMeshContainerGroup* Group) -> void {
    LUM_ASSERT(Group != nullptr, kModule);
    for (std::int32_t i = 0; i < Group->GetSubGroupCount(); ++i) self(self, Group->GetSubGroup(i));
    for (std::int32_t i = 0; i < Group->GetEntryIDCount(); ++i) {
      auto written = _entries.find(Group->GetEntryID(i));
      LUM_ASSERT(written != _entries.end(), kModule);
      AddBuildItem(written->second);
    }
  };
  for (std::int32_t i = 0; i < Root->GetSubGroupCount(); ++i) writeGroup(writeGroup, Root->GetSubGroup(i));
  for (std::int32_t i = 0; i < Root->GetEntryIDCount(); ++i) {
    auto written = _entries.find(Root->GetEntryID(i));
    LUM_ASSERT(written != _entries.end(), kModule);
    // An entry marked as a no-build zone keeps its object but gets no build item.
    if (!written->second->AttachmentFlag) AddBuildItem(written->second);
  }
}

void TQGM_MeshWriter_3MF::EndWrite(TProgressHandler*) {
  TLib3MFHandleGuard writer(*_library);
  CheckResult(_library->model_querywriter(_model, "3mf", writer.Out()), _model);
  CheckResult(_library->writer_writetocallback(writer.Get(), reinterpret_cast<void*>(&WritePackageBytes),
                                               reinterpret_cast<void*>(&SeekPackage), GetStream()),
              writer.Get());
}
